// The calibration command on the synthetic head (headless): the fitted pose
// placed in the key frame and on the head reproduces the clicks through a
// plain pinhole camera, the bones move to the fitted face, the derived
// bones, the glasses node and a failed adjustment.
#include "CalibrationTestSupport.h"
#include "KxBundleCommand.h"
#include "KxSyntheticHead.h"

#include "Wm4Transformation.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace KxCalibrationTest;
using Kx::BundleCommand;
using KxWm4::ARAvatar;
using KxWm4::ARBone;
using KxWm4::ARKeyFrame;
using KxWm4::ARPose;
using KxWm4::ARRefPoint;

namespace
{

const char* const CLICKED[] = {"p1", "p2", "p3", "p4", "p7", "p8", "p13", "p16", "s5", "s11",
    "p5", "p6", "c2", "c7"};

class BundleCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pkHead.reset(new KxSynthetic::SyntheticHead());
        Wm4::Node* pkGlasses = new Wm4::Node;
        pkGlasses->SetName("GlassesSlot");
        m_pkHead->GetHead()->AttachChild(pkGlasses);
        m_spkAvatar = m_pkHead->CreateAvatar();
        ASSERT_TRUE(m_spkAvatar->PrepareGlassesAttach("GlassesSlot"));
        m_spkAvatar->GetGlassesAttach()->Local.SetTranslate(Wm4::Vector3f(0.5f, -9.0f, 2.0f));
        m_pkModifier.reset(new Kx::ARAvatarModifier(*m_spkAvatar));
        m_spkCamera = new Wm4::Camera;
        m_spkHeadNode = new Wm4::Node;
    }

    // The key frame of the user's face: clicks of the truth with noise,
    // positions of the model's bones.
    Wm4::Pointer<ARKeyFrame> MakeClicks(const Truth& rkT, float fNoise, unsigned int uiSeed)
    {
        std::mt19937 kRng(uiSeed);
        std::normal_distribution<float> kNoise(0.0f, fNoise);
        Wm4::Pointer<ARKeyFrame> spkFrame = new ARKeyFrame();
        for (const char* acName : CLICKED)
        {
            Wm4::Vector3f kP, kN;
            EXPECT_TRUE(m_pkHead->GetBone(acName, kP, kN));
            Wm4::Vector2f kClick = ProjectTruth(rkT, kP);
            kClick += Wm4::Vector2f(kNoise(kRng), kNoise(kRng));
            spkFrame->EditRefPoints().push_back(ARRefPoint(acName, kClick));
            m_kClicks[acName] = kClick;
        }
        m_spkAvatar->AdjustHeadRefPoints(spkFrame->EditRefPoints());
        return spkFrame;
    }

    BundleCommand MakeCommand(Wm4::Pointer<ARKeyFrame> spkFrame)
    {
        std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
        BundleCommand kCommand;
        kCommand.Set(m_spkCamera, kFrames, m_pkModifier.get(), m_spkHeadNode);
        kCommand.SetParams((float)FX, (float)FY, 50.0f, (float)WIDTH, (float)HEIGHT);
        return kCommand;
    }

    Wm4::Vector3f BonePosition(const char* acName) const
    {
        const ARBone* pkBone = m_spkAvatar->GetHeadBonesByName(acName);
        EXPECT_TRUE(pkBone) << acName;
        return pkBone ? pkBone->GetPosition() : Wm4::Vector3f::ZERO;
    }

    std::unique_ptr<KxSynthetic::SyntheticHead> m_pkHead;
    KxWm4::ARAvatarPtr m_spkAvatar;
    std::unique_ptr<Kx::ARAvatarModifier> m_pkModifier;
    Wm4::CameraPtr m_spkCamera;
    Wm4::NodePtr m_spkHeadNode;
    std::map<std::string, Wm4::Vector2f> m_kClicks;
};

// A pinhole camera at the origin looking along +y with up +z, its
// principal point at the pose's image position (y from the bottom row).
Wm4::Vector2f Pinhole(const ARPose& rkPose, const Wm4::Vector3f& rkBone)
{
    Wm4::Transformation kT;
    float fX = 0.0f, fY = 0.0f;
    rkPose.GetTransformation2DHalf(kT, fX, fY);
    const Wm4::Vector3f kW = kT.ApplyForward(rkBone);
    return Wm4::Vector2f(fX + (float)FX * kW[0] / kW[1], fY + (float)FY * kW[2] / kW[1]);
}

TEST_F(BundleCommandTest, FittedPoseAndBonesReproduceTheClicks)
{
    const Truth kT;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeClicks(kT, 0.3f, 5);
    const Wm4::Vector3f kS6 = BonePosition("s6"), kS3 = BonePosition("s3");
    const Wm4::Vector3f kGlasses0 = m_spkAvatar->GetGlassesAttach()->Local.GetTranslate();
    const Wm4::Vector2f kEye0 = [&]()
    {
        Wm4::Vector2f kM(0.0f, 0.0f);
        for (const char* acName : {"p1", "p2", "p3", "p4"})
        {
            kM += Wm4::Vector2f(BonePosition(acName)[0], BonePosition(acName)[2]) * 0.25f;
        }
        return kM;
    }();

    BundleCommand kCommand = MakeCommand(spkFrame);
    ASSERT_TRUE(kCommand.Exec());
    ASSERT_TRUE(kCommand.IsAdjusted()) << kCommand.GetBundle().GetReport().Failure;
    const Kx::BundlePose& rkB = kCommand.GetBundle();

    EXPECT_EQ(spkFrame->GetFrameType(), ARKeyFrame::FT_OFFLINE);
    const ARPose& rkPose = spkFrame->GetPose();
    float afV[6];
    rkPose.Get(afV);
    EXPECT_NEAR(afV[2], rkB.GetDepth(), 1e-4);
    EXPECT_NEAR(afV[3], WIDTH / 2 + kT.Cu, 1.0);
    EXPECT_NEAR(afV[4], HEIGHT / 2 - kT.Cv, 2.0);
    EXPECT_NEAR(afV[5], kT.Gamma, 0.005);
    // The head model, its node and the camera take the key frame's pose.
    float afHead[6];
    m_spkAvatar->GetPose().Get(afHead);
    for (int j = 0; j < 6; j++)
    {
        EXPECT_EQ(afHead[j], afV[j]) << j;
    }
    EXPECT_EQ(m_spkAvatar->GetPose().GetScale(), Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    Wm4::Transformation kT2D;
    float fX = 0.0f, fY = 0.0f;
    rkPose.GetTransformation2DHalf(kT2D, fX, fY);
    EXPECT_EQ(m_spkHeadNode->Local.GetTranslate(), kT2D.GetTranslate());

    // Every clicked bone, moved by the command, projects onto its click
    // through the key frame's pose: within 1 px (0.3 px noise, the pose
    // fitted on five points). p5, p6 and s5 are placed again afterwards
    // from other bones.
    for (const char* acName : CLICKED)
    {
        if (std::string(acName) == "p5" || std::string(acName) == "p6"
            || std::string(acName) == "s5")
        {
            continue;
        }
        const Wm4::Vector2f kPixel = Pinhole(rkPose, BonePosition(acName));
        EXPECT_NEAR(kPixel[0], m_kClicks[acName][0], 1.0) << acName;
        EXPECT_NEAR(kPixel[1], m_kClicks[acName][1], 1.0) << acName;
    }

    // Derived bones: x on the axis where listed, heights from the fitted
    // eye line and mouth.
    const Wm4::Vector3f kP2 = BonePosition("p2"), kP3 = BonePosition("p3");
    const Wm4::Vector3f kP7 = BonePosition("p7"), kP8 = BonePosition("p8");
    EXPECT_EQ(BonePosition("s3"), Wm4::Vector3f(0.0f, kS3[1], (kP2[2] + kP3[2]) / 2));
    EXPECT_FLOAT_EQ(BonePosition("p10")[2], (kP2[2] + kP3[2]) / 2 + 1.7f);
    EXPECT_FLOAT_EQ(BonePosition("p9")[0], BonePosition("p1")[0] - 0.7f);
    EXPECT_FLOAT_EQ(BonePosition("p12")[0], BonePosition("p4")[0] + 0.7f);
    EXPECT_EQ(BonePosition("s6"), Wm4::Vector3f(kS6[0], kS6[1], (kP7[2] + kP8[2]) / 2 + 2.0f));
    EXPECT_EQ(BonePosition("s8")[0], 0.0f);
    EXPECT_EQ(BonePosition("s4")[0], 0.0f);
    EXPECT_FLOAT_EQ(BonePosition("s5")[1], BonePosition("s4")[1] - 0.8f);
    EXPECT_FLOAT_EQ(BonePosition("p5")[2], BonePosition("s5")[2] - 0.5f);
    // The node of a bone moves with it.
    EXPECT_EQ(m_spkAvatar->GetHeadBonesByName("p13")->GetNode()->Local.GetTranslate(),
        BonePosition("p13"));

    // Glasses: moved with the eye line, widened with the head.
    Wm4::Vector2f kEye1(0.0f, 0.0f);
    for (const char* acName : {"p1", "p2", "p3", "p4"})
    {
        kEye1 += Wm4::Vector2f(BonePosition(acName)[0], BonePosition(acName)[2]) * 0.25f;
    }
    const Wm4::Transformation& rkAttach = m_spkAvatar->GetGlassesAttach()->Local;
    EXPECT_NEAR(rkAttach.GetTranslate()[0], kGlasses0[0] + kEye1[0] - kEye0[0], 1e-5);
    EXPECT_EQ(rkAttach.GetTranslate()[1], kGlasses0[1]);
    EXPECT_NEAR(rkAttach.GetTranslate()[2], kGlasses0[2] + kEye1[1] - kEye0[1], 1e-5);
    const float fK = ((float)rkB.GetSx() + 0.92f) / 2.0f;
    EXPECT_EQ(rkAttach.GetScale(), Wm4::Vector3f(fK, 1.0f, fK));
}

TEST_F(BundleCommandTest, FailedAdjustmentChangesNothing)
{
    const Truth kT;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeClicks(kT, 0.0f, 1);
    // p7 was never clicked.
    auto& rkPoints = spkFrame->EditRefPoints();
    rkPoints.erase(std::remove_if(rkPoints.begin(), rkPoints.end(),
        [](const ARRefPoint& rkP) { return rkP.m_kName == "p7"; }), rkPoints.end());
    const ARPose kFramePose = spkFrame->GetPose();
    std::map<std::string, Wm4::Vector3f> kBefore;
    for (const ARBone& rkBone : m_spkAvatar->GetHeadBones())
    {
        kBefore[rkBone.GetName()] = rkBone.GetPosition();
    }
    const Wm4::Vector3f kGlasses0 = m_spkAvatar->GetGlassesAttach()->Local.GetTranslate();
    BundleCommand kCommand = MakeCommand(spkFrame);
    EXPECT_TRUE(kCommand.Exec());
    EXPECT_FALSE(kCommand.IsAdjusted());
    EXPECT_EQ(spkFrame->GetFrameType(), ARKeyFrame::FT_UNUSED);
    float afA[6], afB[6];
    spkFrame->GetPose().Get(afA);
    kFramePose.Get(afB);
    for (int j = 0; j < 6; j++)
    {
        EXPECT_EQ(afA[j], afB[j]);
    }
    for (const ARBone& rkBone : m_spkAvatar->GetHeadBones())
    {
        EXPECT_EQ(rkBone.GetPosition(), kBefore[rkBone.GetName()]) << rkBone.GetName();
    }
    EXPECT_EQ(m_spkAvatar->GetGlassesAttach()->Local.GetTranslate(), kGlasses0);
    EXPECT_TRUE(m_spkHeadNode->Local.IsIdentity());
}

TEST_F(BundleCommandTest, HeadWithoutSomeBonesOrGlassesNode)
{
    // A head model that follows only some of the bones, and has no
    // glasses attach node: the missing ones are skipped.
    KxWm4::ARAvatarPtr spkAvatar = new ARAvatar();
    spkAvatar->SetHead(m_pkHead->GetHead());
    std::vector<std::string> kNames;
    for (const std::string& rkName : KxSynthetic::SyntheticHead::GetLandmarkNames())
    {
        if (rkName != "s3" && rkName != "p9" && rkName != "s6" && rkName != "s5"
            && rkName != "c2")
        {
            kNames.push_back(rkName);
        }
    }
    spkAvatar->BuildCache(&kNames);
    ASSERT_EQ(spkAvatar->GetHeadBones().size(), kNames.size());
    Kx::ARAvatarModifier kModifier(*spkAvatar);
    const Truth kT;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeClicks(kT, 0.0f, 2);
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    BundleCommand kCommand;
    kCommand.Set(m_spkCamera, kFrames, &kModifier, m_spkHeadNode);
    kCommand.SetParams((float)FX, (float)FY, 50.0f, (float)WIDTH, (float)HEIGHT);
    EXPECT_TRUE(kCommand.Exec());
    EXPECT_TRUE(kCommand.IsAdjusted()) << kCommand.GetBundle().GetReport().Failure;
    EXPECT_EQ(spkAvatar->GetHeadBonesByName("s3"), nullptr);
    // Bones whose placement needs no missing bone still move.
    EXPECT_EQ(spkAvatar->GetHeadBonesByName("s8")->GetPosition()[0], 0.0f);
}

}
