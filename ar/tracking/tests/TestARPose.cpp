/*
 * Tests KxWm4::ARPose: its defaults and copies, the six-value pose vector, form conversion, the
 * transformations each form builds, string output and the stream form. The stream tests wrap the
 * pose in a PoseHolder written between two integer markers, so the pose bytes can be found in a
 * saved buffer, checked field by field and then cut or patched. PoseHolder::Load leaves what it
 * read and whether the stream failed in two file-scope globals, which the malformed-input test
 * reads after each load. Each stream test runs between Wm4::Main::Initialize and Terminate through
 * the ARPoseStream fixture.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KxARPose.h"
#include "PrintVectors.h"
#include "Wm4Main.h"
#include "Wm4Object.h"
#include "Wm4StringTree.h"

using KxWm4::ARPose;

namespace
{

const float PI = 3.14159265f;

// Checks each element separately so that a failure names its row and column.
void ExpectMatrixNear(const Wm4::Matrix3f& rkA, const Wm4::Matrix3f& rkB,
    float fTolerance)
{
    for (int r = 0; r < 3; r++)
    {
        for (int c = 0; c < 3; c++)
        {
            EXPECT_NEAR(rkA(r, c), rkB(r, c), fTolerance) << r << "," << c;
        }
    }
}

void ExpectVectorNear(const Wm4::Vector3f& rkA, const Wm4::Vector3f& rkB,
    float fTolerance)
{
    for (int i = 0; i < 3; i++)
    {
        EXPECT_NEAR(rkA[i], rkB[i], fTolerance) << i;
    }
}

// The tests pass a zero Y angle to build the rotation a pose vector describes, since the vector
// carries only the X and Z angles.
Wm4::Matrix3f Euler(float fX, float fY, float fZ)
{
    Wm4::Matrix3f kM;
    kM.FromEulerAnglesXYZ(fX, fY, fZ);
    return kM;
}

// A pose with every member away from its default.
ARPose MakeOddPose(ARPose::Form eForm)
{
    ARPose kPose(eForm);
    kPose.SetTranslate(Wm4::Vector3f(1.5f, -640.25f, 3.0f));
    kPose.SetRotate(Euler(0.2f, -0.1f, 0.7f));
    kPose.SetScale(Wm4::Vector3f(1.1f, 0.9f, 1.2f));
    // Component order as the tests read it: 2D x, 2D y, 2D angle, then a fourth value that Set
    // never writes.
    kPose.Set2DComponent(Wm4::Vector4f(161.5f, 118.0f, -0.05f, 2.0f));
    return kPose;
}

}

TEST(ARPose, DefaultsAndNames)
{
    ARPose kPose;
    EXPECT_EQ(kPose.GetForm(), ARPose::POSE_2DHALF);
    EXPECT_EQ(kPose.GetTranslate(), Wm4::Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(kPose.GetRotate(), Wm4::Matrix3f::IDENTITY);
    EXPECT_EQ(kPose.GetScale(), Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(kPose.Get2DComponent(),
        Wm4::Vector4f(320.0f, 240.0f, 0.0f, 1.3333334f));
    EXPECT_EQ(ARPose(ARPose::POSE_3D).GetForm(), ARPose::POSE_3D);
    EXPECT_STREQ(ARPose::ms_acFormNames[0], "2DHalf");
    EXPECT_STREQ(ARPose::ms_acFormNames[1], "3D");
    EXPECT_EQ(ARPose::DEFAULT.GetForm(), ARPose::POSE_2DHALF);
    EXPECT_EQ(ARPose::DEFAULT.Get2DComponent(), kPose.Get2DComponent());
    EXPECT_EQ(ARPose::DEFAULT.GetRotate(), Wm4::Matrix3f::IDENTITY);

    // A 3D pose is copy-constructed and then assigned over a default 2DHalf pose, so a member
    // skipped by either operation shows up as a mismatch.
    ARPose kCopy(MakeOddPose(ARPose::POSE_3D));
    ARPose kAssigned;
    kAssigned = kCopy;
    EXPECT_EQ(kAssigned.GetForm(), ARPose::POSE_3D);
    EXPECT_EQ(kAssigned.GetTranslate(), kCopy.GetTranslate());
    EXPECT_EQ(kAssigned.GetRotate(), kCopy.GetRotate());
    EXPECT_EQ(kAssigned.GetScale(), kCopy.GetScale());
    EXPECT_EQ(kAssigned.Get2DComponent(), kCopy.Get2DComponent());
}

TEST(ARPose, PoseVectorRoundTrip)
{
    // Each row is Rx, Rz, depth, 2D x, 2D y, 2D angle; the rows include a negative depth, a large
    // depth, and angles close to ±π/2 and ±π, and every one must come back from Get unchanged.
    const float aafVectors[][6] =
    {
        {0.0f, 0.0f, 0.0f, 320.0f, 240.0f, 0.0f},
        {0.3f, -0.7f, 650.0f, 170.0f, 113.0f, 0.1f},
        {-1.5f, 3.0f, -20.0f, -5.0f, 500.0f, -3.1f},
        {1.5f, -3.1f, 1e4f, 0.5f, 0.25f, 6.0f},
    };
    for (const auto& rafV : aafVectors)
    {
        // Starting from MakeOddPose makes the members Set must not touch differ from their
        // defaults, so any stray write is visible.
        ARPose kPose = MakeOddPose(ARPose::POSE_2DHALF);
        float afIn[6], afOut[6];
        std::memcpy(afIn, rafV, sizeof(afIn));
        kPose.Set(afIn);
        kPose.Get(afOut);
        for (int j = 0; j < 6; j++)
        {
            // The tolerance grows with the value: a depth of 1e4 may differ by 0.02, and a value
            // of 0.3 by only 2e-6.
            EXPECT_NEAR(afOut[j], afIn[j], 2e-6f * std::fmax(1.0f,
                std::fabs(afIn[j]))) << j;
        }
        // Set wrote the rotation, the depth and three 2D components only.
        ExpectMatrixNear(kPose.GetRotate(), Euler(afIn[0], 0.0f, afIn[1]),
            1e-6f);
        EXPECT_EQ(kPose.GetTranslate(), Wm4::Vector3f(0.0f, afIn[2], 0.0f));
        EXPECT_EQ(kPose.GetScale(), Wm4::Vector3f(1.1f, 0.9f, 1.2f));
        EXPECT_EQ(kPose.Get2DComponent()[3], 2.0f);
        EXPECT_EQ(kPose.GetForm(), ARPose::POSE_2DHALF);
    }

    // The Y angle of a rotation set directly is lost by Get.
    ARPose kPose;
    kPose.EditRotate() = Euler(0.3f, 0.4f, 0.5f);
    float afV[6];
    kPose.Get(afV);
    EXPECT_NEAR(afV[0], 0.3f, 1e-5f);
    EXPECT_NEAR(afV[1], 0.5f, 1e-5f);
    // GetRxRz must give exactly the first two values of Get, not merely close ones.
    float fRx = 0.0f, fRz = 0.0f;
    kPose.GetRxRz(fRx, fRz);
    EXPECT_EQ(fRx, afV[0]);
    EXPECT_EQ(fRz, afV[1]);
    // Writing the vector back rebuilds the rotation with a zero Y angle, so it no longer equals
    // the rotation set through EditRotate.
    kPose.Set(afV);
    ExpectMatrixNear(kPose.GetRotate(), Euler(0.3f, 0.0f, 0.5f), 1e-5f);

    // SetTy clears x and z.
    kPose.SetTranslate(Wm4::Vector3f(4.0f, 5.0f, 6.0f));
    kPose.SetTy(7.0f);
    EXPECT_EQ(kPose.GetTranslate(), Wm4::Vector3f(0.0f, 7.0f, 0.0f));
    EXPECT_EQ(kPose.GetTy(), 7.0f);
    // SetRxRz builds the same X-then-Z Euler rotation as Set, to within 1e-7.
    kPose.SetRxRz(0.25f, -0.5f);
    ExpectMatrixNear(kPose.GetRotate(), Euler(0.25f, 0.0f, -0.5f), 1e-7f);
}

TEST(ARPose, FormConversionKeepsOnlyTheRotation)
{
    // 2DHalf -> 3D with conversion.
    ARPose kPose;
    kPose.SetTy(5.0f);
    kPose.SetScale(Wm4::Vector3f(2.0f, 2.0f, 2.0f));
    kPose.Set2DComponent(Wm4::Vector4f(10.0f, 20.0f, 0.3f, 1.0f));
    kPose.SetRxRz(0.4f, -0.2f);
    const Wm4::Matrix3f kRotate = kPose.GetRotate();

    ARPose kConverted = kPose;
    // The conversion resets translation, scale and 2D components to their defaults, dropping the
    // depth of 5, the scale of 2 and the 2D values; only the rotation is kept.
    kConverted.SetForm(ARPose::POSE_3D, true);
    EXPECT_EQ(kConverted.GetForm(), ARPose::POSE_3D);
    EXPECT_EQ(kConverted.GetTranslate(), Wm4::Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(kConverted.GetRotate(), kRotate);
    EXPECT_EQ(kConverted.GetScale(), Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(kConverted.Get2DComponent(),
        Wm4::Vector4f(320.0f, 240.0f, 0.0f, 4.0f / 3.0f));

    // Back to 2DHalf: again only the rotation survives.
    kConverted.SetTranslate(Wm4::Vector3f(1.0f, 2.0f, 3.0f));
    kConverted.SetForm(ARPose::POSE_2DHALF, true);
    EXPECT_EQ(kConverted.GetForm(), ARPose::POSE_2DHALF);
    EXPECT_EQ(kConverted.GetTranslate(), Wm4::Vector3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(kConverted.GetRotate(), kRotate);

    // Without conversion only the form changes; the same form changes
    // nothing even with conversion.
    ARPose kRelabelled = kPose;
    // Without conversion the 2DHalf translation, scale and 2D components carry over into the 3D
    // pose as they are.
    kRelabelled.SetForm(ARPose::POSE_3D, false);
    EXPECT_EQ(kRelabelled.GetForm(), ARPose::POSE_3D);
    EXPECT_EQ(kRelabelled.GetTranslate(), kPose.GetTranslate());
    EXPECT_EQ(kRelabelled.GetScale(), kPose.GetScale());
    EXPECT_EQ(kRelabelled.Get2DComponent(), kPose.Get2DComponent());
    ARPose kSame = kPose;
    kSame.SetForm(ARPose::POSE_2DHALF, true);
    EXPECT_EQ(kSame.GetTranslate(), kPose.GetTranslate());
    EXPECT_EQ(kSame.GetScale(), kPose.GetScale());
}

TEST(ARPose, TransformationsAndScaleRule)
{
    const Wm4::Vector3f akPoints[] = {Wm4::Vector3f(10.0f, -20.0f, 30.0f),
        Wm4::Vector3f(-70.0f, 5.0f, -90.0f)};
    struct Row
    {
        Wm4::Vector3f Scale;
        bool ScaleSet, Uniform;
    };
    // The rows cover scale never set (which must read back as 1,1,1), a uniform scale of 2, and a
    // non-uniform scale that IsUniformScale must report as false.
    const Row akRows[] =
    {
        {Wm4::Vector3f(1.0f, 1.0f, 1.0f), false, true},
        {Wm4::Vector3f(2.0f, 2.0f, 2.0f), true, true},
        {Wm4::Vector3f(2.0f, 2.0f, 3.0f), true, false},
    };
    for (const Row& rkRow : akRows)
    {
        const Wm4::Matrix3f kR = Euler(0.2f, 0.0f, -0.6f);
        const Wm4::Vector3f kT(3.0f, 600.0f, -4.0f);
        const float fAngle = 0.35f;
        auto Scaled = [&](const Wm4::Vector3f& rkP)
        {
            return Wm4::Vector3f(rkP[0] * rkRow.Scale[0],
                rkP[1] * rkRow.Scale[1], rkP[2] * rkRow.Scale[2]);
        };

        ARPose k3D(ARPose::POSE_3D);
        k3D.SetRotate(kR);
        k3D.SetTranslate(kT);
        k3D.SetScale(rkRow.Scale);
        // The copy is relabelled without conversion, so both poses hold the same rotation,
        // translation and scale and differ only in form and 2D components.
        ARPose k2D = k3D;
        k2D.SetForm(ARPose::POSE_2DHALF, false);
        k2D.Set2DComponent(Wm4::Vector4f(150.0f, 100.0f, fAngle, 1.5f));

        Wm4::Transformation kT3, kT2, kT4;
        k3D.GetTransformation3D(kT3);
        float fX = 0.0f, fY = 0.0f;
        k2D.GetTransformation2DHalf(kT2, fX, fY);
        Wm4::Vector4f kC;
        // The Vector4f overload returns all four 2D components; the float overload returns only
        // the 2D position.
        k2D.GetTransformation2DHalf(kT4, kC);
        EXPECT_EQ(fX, 150.0f);
        EXPECT_EQ(fY, 100.0f);
        EXPECT_EQ(kC, Wm4::Vector4f(150.0f, 100.0f, fAngle, 1.5f));

        // Each of the three transformations must carry the row's scale and its uniform flag.
        for (const Wm4::Transformation* pkT : {&kT3, &kT2, &kT4})
        {
            EXPECT_EQ(pkT->IsUniformScale(), rkRow.Uniform);
            ExpectVectorNear(pkT->GetScale(), rkRow.ScaleSet ? rkRow.Scale :
                Wm4::Vector3f(1.0f, 1.0f, 1.0f), 1e-6f);
        }
        for (const Wm4::Vector3f& rkP : akPoints)
        {
            // Scaled, rotated, translated.
            ExpectVectorNear(kT3.ApplyForward(rkP), kR * Scaled(rkP) + kT,
                1e-3f);
            // Scaled, rotated, turned about Y by the 2D angle, translated.
            ExpectVectorNear(kT2.ApplyForward(rkP),
                Euler(0.0f, fAngle, 0.0f) * (kR * Scaled(rkP)) + kT, 1e-3f);
            // The same without the turn.
            ExpectVectorNear(kT4.ApplyForward(rkP), kR * Scaled(rkP) + kT,
                1e-3f);
        }

        // Each form's transformation of the other form works on the
        // conversion: rotation only, default 2D components.
        Wm4::Transformation kFrom2D, kFrom3D;
        // Asking a pose for the other form's transformation works on a converted copy, so
        // translation and scale drop out and only kR applies; the 2DHalf one reports the default
        // 2D position 320, 240.
        k2D.GetTransformation3D(kFrom2D);
        k3D.GetTransformation2DHalf(kFrom3D, fX, fY);
        EXPECT_EQ(fX, 320.0f);
        EXPECT_EQ(fY, 240.0f);
        for (const Wm4::Vector3f& rkP : akPoints)
        {
            ExpectVectorNear(kFrom2D.ApplyForward(rkP), kR * rkP, 1e-3f);
            ExpectVectorNear(kFrom3D.ApplyForward(rkP), kR * rkP, 1e-3f);
        }
    }
}

TEST(ARPose, SaveStrings)
{
    Wm4::StringTree kTree3D, kTree2D;
    // A 3D pose writes four lines and a 2DHalf pose five; rfind(label, 0) == 0 checks that each
    // line starts with its label.
    MakeOddPose(ARPose::POSE_3D).SaveStrings(&kTree3D);
    MakeOddPose(ARPose::POSE_2DHALF).SaveStrings(&kTree2D);
    const char* aacLabels3D[] = {"pose form = 3D", "pose trans =",
        "pose rotate =", "pose scale ="};
    const char* aacLabels2D[] = {"pose form = 2DHalf", "pose transY =",
        "pose rotateXZ =", "pose scale =", "pose 2D components ="};
    ASSERT_EQ(kTree3D.GetStringQuantity(), 4);
    ASSERT_EQ(kTree2D.GetStringQuantity(), 5);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(std::string(kTree3D.GetString(i)).rfind(aacLabels3D[i], 0),
            0u) << kTree3D.GetString(i);
    }
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(std::string(kTree2D.GetString(i)).rfind(aacLabels2D[i], 0),
            0u) << kTree2D.GetString(i);
    }
    // 161.5 is the 2D x that MakeOddPose sets, so the last line must hold the component values
    // themselves.
    EXPECT_NE(std::string(kTree2D.GetString(4)).find("161.5"),
        std::string::npos);
    // A null tree is passed to check that the call returns without writing anything.
    MakeOddPose(ARPose::POSE_3D).SaveStrings(nullptr);
}

//----------------------------------------------------------------------------
// Stream form, through a small streamed object that carries a pose between
// two markers.
//----------------------------------------------------------------------------
namespace
{

// The markers bracket the pose bytes in a saved buffer so FindInt can locate them.
const int MARK_BEFORE = 0x5041534b;  // "KSAP"
const int MARK_AFTER = 0x444e4521;

// What the last load of a PoseHolder saw.
ARPose gs_kLoaded(ARPose::POSE_3D);
// Cleared by the test before each load and set by Load from HasFailed.
bool gs_bLoadFailed = false;

// A minimal streamed object: Save writes the base object, a marker, the pose and a second marker,
// and Load reads them back in the same order.
class PoseHolder : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(PoseHolder);

public:
    PoseHolder() = default;
    ARPose Pose;
};
WM4_REGISTER_STREAM(PoseHolder);

WM4_IMPLEMENT_RTTI(KxTest, PoseHolder, Wm4::Object);
WM4_IMPLEMENT_STREAM(PoseHolder);
WM4_IMPLEMENT_DEFAULT_FACTORY(PoseHolder);

void PoseHolder::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Load(rkStream, pkLink);
    int iMark = 0;
    // The leading marker is read only to move past it; its value is not checked.
    rkStream.Read(iMark);
    // Loaded into a pose that already holds values: a failed read must
    // leave it as it was.
    gs_kLoaded = MakeOddPose(ARPose::POSE_3D);
    gs_kLoaded.Read(rkStream);
    // Sampled straight after the pose read, before the closing marker is read.
    gs_bLoadFailed = rkStream.HasFailed();
    // The holder takes the global whether the read failed or not.
    Pose = gs_kLoaded;
    rkStream.Read(iMark);
}

void PoseHolder::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::Object::Link(rkStream, pkLink);
}

bool PoseHolder::Register(Wm4::Stream& rkStream) const
{
    return Wm4::Object::Register(rkStream);
}

void PoseHolder::Save(Wm4::Stream& rkStream) const
{
    Wm4::Object::Save(rkStream);
    rkStream.Write(MARK_BEFORE);
    Pose.Write(rkStream);
    rkStream.Write(MARK_AFTER);
}

// Base object size plus the two marker ints plus the pose's STREAM_SIZE, matching what Save
// writes.
int PoseHolder::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return Wm4::Object::GetDiskUsed(rkVersion) + 2 * Wm4::Stream::INT_SIZE +
        ARPose::STREAM_SIZE;
}

Wm4::StringTree* PoseHolder::SaveStrings(const char* acTitle)
{
    Wm4::StringTree* pkTree = Wm4::Object::SaveStrings(acTitle);
    Pose.SaveStrings(pkTree);
    return pkTree;
}

// Scans byte by byte in native byte order and returns the first offset where the value's four
// bytes match, or npos when none do.
size_t FindInt(const std::vector<char>& rkBytes, int iValue)
{
    for (size_t i = 0; i + 4 <= rkBytes.size(); i++)
    {
        if (std::memcmp(&rkBytes[i], &iValue, 4) == 0)
        {
            return i;
        }
    }
    return std::string::npos;
}

// Streams a fresh holder to memory and copies out the bytes; the buffer from SaveToMemory is freed
// here with delete[].
std::vector<char> SaveHolder(const ARPose& rkPose)
{
    Wm4::Stream kStream;
    Wm4::Pointer<PoseHolder> spkHolder = new PoseHolder;
    spkHolder->Pose = rkPose;
    EXPECT_TRUE(kStream.Insert(spkHolder));
    char* acBuffer = nullptr;
    int iSize = 0;
    EXPECT_TRUE(kStream.SaveToMemory(acBuffer, iSize));
    std::vector<char> kBytes(acBuffer, acBuffer + iSize);
    delete[] acBuffer;
    return kBytes;
}

class ARPoseStream : public ::testing::Test
{
protected:
    void SetUp() override { Wm4::Main::Initialize(); }
    void TearDown() override { Wm4::Main::Terminate(); }
};

}

TEST_F(ARPoseStream, EightyBytesRoundTrip)
{
    for (ARPose::Form eForm : {ARPose::POSE_2DHALF, ARPose::POSE_3D})
    {
        ARPose kPose = MakeOddPose(eForm);
        std::vector<char> kBytes = SaveHolder(kPose);
        size_t uiBefore = FindInt(kBytes, MARK_BEFORE);
        size_t uiAfter = FindInt(kBytes, MARK_AFTER);
        ASSERT_NE(uiBefore, std::string::npos);
        ASSERT_NE(uiAfter, std::string::npos);
        // 80 bytes are 19 floats (3 translate, 9 rotate, 3 scale, 4 2D components) at 4 bytes each
        // plus a 4-byte form; the 4 subtracted is the leading marker, which uiAfter - uiBefore
        // still includes.
        ASSERT_EQ(uiAfter - uiBefore - 4, 80u);

        // Layout: translate, rotate row by row, scale, 2D components, form.
        const char* acPose = kBytes.data() + uiBefore + 4;
        float afValues[19];
        std::memcpy(afValues, acPose, sizeof(afValues));
        int iForm = -1;
        // The form follows the 19 floats, at byte 76 = 19 × 4.
        std::memcpy(&iForm, acPose + 76, 4);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(afValues[i], kPose.GetTranslate()[i]);
            EXPECT_EQ(afValues[12 + i], kPose.GetScale()[i]);
        }
        for (int i = 0; i < 9; i++)
        {
            // Row-major: float 3 + i holds row i / 3, column i % 3, so float 4 is row 0, column 1.
            EXPECT_EQ(afValues[3 + i], kPose.GetRotate()(i / 3, i % 3));
        }
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(afValues[15 + i], kPose.Get2DComponent()[i]);
        }
        EXPECT_EQ(iForm, (int)eForm);

        Wm4::Stream kIn;
        // The reload must give back exactly one object, the holder, with every pose member equal
        // to what was saved.
        ASSERT_TRUE(kIn.LoadFromMemory(kBytes.data(), (int)kBytes.size()));
        ASSERT_EQ(kIn.GetObjectCount(), 1);
        PoseHolder* pkHolder = Wm4::DynamicCast<PoseHolder>(kIn.GetObjectAt(0));
        ASSERT_NE(pkHolder, nullptr);
        EXPECT_EQ(pkHolder->Pose.GetForm(), eForm);
        EXPECT_EQ(pkHolder->Pose.GetTranslate(), kPose.GetTranslate());
        EXPECT_EQ(pkHolder->Pose.GetRotate(), kPose.GetRotate());
        EXPECT_EQ(pkHolder->Pose.GetScale(), kPose.GetScale());
        EXPECT_EQ(pkHolder->Pose.Get2DComponent(), kPose.Get2DComponent());
    }
}

TEST_F(ARPoseStream, MalformedInputLeavesThePoseAlone)
{
    const ARPose kPose = MakeOddPose(ARPose::POSE_2DHALF);
    const std::vector<char> kGood = SaveHolder(kPose);
    // First byte of the pose, just past the leading marker.
    const size_t uiPose = FindInt(kGood, MARK_BEFORE) + 4;
    const float fNaN = std::nanf("");
    // A form value that matches neither of the two forms.
    const int iBadForm = 7;

    struct Case
    {
        const char* Name;
        size_t Offset;        // where to patch (or cut) the bytes
        const void* Patch;    // null: cut the data at Offset
    };
    // Offsets inside the pose: bytes 0–11 are the translation (5 falls there), 12–47 the rotation
    // (30), 76–79 the form; 16 is the second rotation float, row 0 column 1, and 64 is float 16,
    // the 2D y.
    const Case akCases[] =
    {
        {"cut inside the translation", uiPose + 5, nullptr},
        {"cut inside the rotation", uiPose + 30, nullptr},
        {"cut before the form", uiPose + 76, nullptr},
        {"cut inside the form", uiPose + 78, nullptr},
        {"unknown form", uiPose + 76, &iBadForm},
        {"NaN in the rotation", uiPose + 16, &fNaN},
        {"NaN in the 2D components", uiPose + 64, &fNaN},
    };
    // Load fills the global with this same pose before reading, so a read that changes nothing
    // leaves every member equal to it.
    const ARPose kUntouched = MakeOddPose(ARPose::POSE_3D);
    for (const Case& rkCase : akCases)
    {
        std::vector<char> kBytes = kGood;
        if (rkCase.Patch)
        {
            std::memcpy(&kBytes[rkCase.Offset], rkCase.Patch, 4);
        }
        else
        {
            // Cutting also drops the closing marker and everything after the cut.
            kBytes.resize(rkCase.Offset);
        }
        gs_bLoadFailed = false;
        Wm4::Stream kIn;
        // The load as a whole must report failure, and the pose must still hold every value it had
        // before the read.
        EXPECT_FALSE(kIn.LoadFromMemory(kBytes.data(), (int)kBytes.size()))
            << rkCase.Name;
        EXPECT_TRUE(gs_bLoadFailed) << rkCase.Name;
        EXPECT_EQ(gs_kLoaded.GetForm(), kUntouched.GetForm()) << rkCase.Name;
        EXPECT_EQ(gs_kLoaded.GetTranslate(), kUntouched.GetTranslate())
            << rkCase.Name;
        EXPECT_EQ(gs_kLoaded.GetRotate(), kUntouched.GetRotate())
            << rkCase.Name;
        EXPECT_EQ(gs_kLoaded.GetScale(), kUntouched.GetScale()) << rkCase.Name;
        EXPECT_EQ(gs_kLoaded.Get2DComponent(), kUntouched.Get2DComponent())
            << rkCase.Name;
    }
}
