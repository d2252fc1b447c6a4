// The head model's calibration routines: the two-view head-scale solver and
// the shadow texture coordinates.
#include "ModelTestSupport.h"

#include "Wm4NullRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace KxWm4;

namespace
{

// Copies ARPose::DEFAULT when built and writes the copy back when destroyed. The solver overwrites
// that shared default pose (the first test reads its new scale and translate), so without the
// guard a solved value would reach later tests.
struct DefaultPoseGuard
{
    // Filled by the default member initializer, before any constructor body runs, so it holds the
    // default pose as it was before the fixture did anything; the refusal test compares DEFAULT's
    // scale against it.
    ARPose Saved = ARPose::DEFAULT;
    ~DefaultPoseGuard() { ARPose::DEFAULT = Saved; }
};

// A camera at the origin looking along +Y with up +Z, 640 x 480 pixels.
Wm4::Camera* MakeCamera(float fCx = 320.0f, float fCy = 240.0f)
{
    Wm4::Camera* pkCamera = new Wm4::Camera;
    // SetFrame takes the location, then the view direction +Y, up +Z and right +X, where right is
    // direction cross up.
    pkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
        Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    // The focal lengths 600 and 620 are the same numbers ProjectView divides by, so its synthetic
    // clicks fit this camera whenever cx and cy are at the centre 320, 240.
    Wm4::Camera::KParam kK;
    kK.fx = 600.0f;
    kK.fy = 620.0f;
    kK.cx = fCx;
    kK.cy = fCy;
    kK.width = 640;
    kK.height = 480;
    // Near plane 1 and far plane 1000 enclose every depth used here, which stays close to 60.
    pkCamera->SetFrustumFromK(kK, 1.0f, 1000.0f, 640, 480, false);
    return pkCamera;
}

// The solver head's six bones; the fixture asserts that all six become head bones, and ProjectView
// takes these positions as the true, unscaled model points.
std::vector<KxModelTest::BoneSpec> SolverBones()
{
    return {{"lEye", Wm4::Vector3f(3.0f, -9.0f, 3.0f)},
        {"rEye", Wm4::Vector3f(-3.0f, -9.0f, 3.0f)},
        {"nose", Wm4::Vector3f(0.0f, -10.0f, 0.0f)},
        {"chin", Wm4::Vector3f(0.0f, -8.0f, -6.0f)},
        {"lEar", Wm4::Vector3f(9.0f, 0.0f, 1.0f)},
        {"rEar", Wm4::Vector3f(-9.0f, 1.0f, 0.5f)}};
}

// The image points of the bones of a head with scale s turned by the view's
// rotation, moved by (tx, ty, tz) in front of the centred 640 x 480 camera;
// plus one landmark that is no bone.
std::vector<ARRefPoint> ProjectView(const std::vector<KxModelTest::BoneSpec>& rkBones,
    const Wm4::Matrix3f& rkRotate, const Wm4::Vector3f& rkScale, float fTx, float fTy,
    float fTz)
{
    std::vector<ARRefPoint> kPoints;
    for (const KxModelTest::BoneSpec& rkBone : rkBones)
    {
        // The scale is applied per axis before the rotation, so each view sees the head already
        // stretched in model space.
        Wm4::Vector3f kP(rkBone.Position[0] * rkScale[0], rkBone.Position[1] * rkScale[1],
            rkBone.Position[2] * rkScale[2]);
        Wm4::Vector3f kQ = rkRotate * kP;
        // With the camera at the origin looking along +Y, depth is the rotated y plus the view's y
        // offset, and the x and z offsets shift the point sideways. The centre stays at 320, 240
        // whatever the camera's principal point is. Example: the nose (0, -10, 0) at scale 1, with
        // no rotation and offsets 2, 60, -1, has depth 50 and lands at u = 320 + 600*2/50 = 344, v
        // = 240 + 620*(-1)/50 = 227.6.
        float fDepth = kQ[1] + fTy;
        kPoints.push_back(ARRefPoint(rkBone.Name,
            Wm4::Vector2f(320.0f + 600.0f * (kQ[0] + fTx) / fDepth,
                240.0f + 620.0f * (kQ[2] + fTz) / fDepth)));
    }
    // Added last at an arbitrary position. It names no bone, so the solver must leave it alone,
    // and the refusal test's erase calls keep it by stopping one short of the end.
    kPoints.push_back(ARRefPoint("mouth", Wm4::Vector2f(1.0f, 2.0f)));
    return kPoints;
}

// The solver's head in a head model with its bones found; the default pose
// is put back after each test.
class HeadScaleSolver : public ::testing::Test
{
protected:
    HeadScaleSolver()
    {
        // kBones is already filled here because members are initialized before the constructor
        // body. BuildCache comes after SetHead so the cache finds the head's bones.
        kAvatar.SetHead(KxModelTest::MakeHead(kBones));
        kAvatar.BuildCache();
    }

    // Declared first, so it is destroyed last, after kAvatar, and the default pose is restored
    // once nothing else can change it.
    DefaultPoseGuard kGuard;
    const std::vector<KxModelTest::BoneSpec> kBones = SolverBones();
    ARAvatar kAvatar;
};

}

TEST_F(HeadScaleSolver, RecoversPerAxisScaleAndOffsetsExactly)
{
    ASSERT_EQ(kAvatar.GetHeadBones().size(), 6u);
    // A scale set before is replaced, not compounded.
    kAvatar.SetScale(Wm4::Vector3f(2.0f, 2.0f, 2.0f), false);

    // The scale differs on each axis, so each axis must be solved on its own. The side view turns
    // the head a quarter turn about Z and swaps model x and y, so the y scale, which the front
    // view sees only through depth, spreads the points horizontally there.
    const Wm4::Vector3f kScale(1.1f, 0.9f, 1.25f);
    const float fTy = 60.0f;
    // spkOther carries no points, yet the loop below expects the solved scale and depth on it too,
    // so the result goes to every key frame of the avatar and not only to the two views passed in.
    ARKeyFramePtr spkFront = new ARKeyFrame, spkSide = new ARKeyFrame, spkOther = new ARKeyFrame;
    spkFront->EditRefPoints() =
        ProjectView(kBones, Wm4::Matrix3f(true).MakeIdentity(), kScale, 2.0f, fTy, -1.0f);
    spkSide->EditRefPoints() = ProjectView(kBones,
        Wm4::Matrix3f().FromEulerAnglesXYZ(0.0f, 0.0f, -Wm4::Mathf::HALF_PI), kScale, -1.5f,
        fTy, 0.5f);
    kAvatar.AddKeyFrame(spkFront);
    kAvatar.AddKeyFrame(spkSide);
    kAvatar.AddKeyFrame(spkOther);

    // The principal point starts off centre; the solver centres it.
    Wm4::CameraPtr spkCamera = MakeCamera(300.0f, 250.0f);
    Wm4::NullRenderer kRenderer(640, 480);
    // The depth 60 is handed to the solver rather than solved; both views were projected with it.
    ASSERT_TRUE(kAvatar.GlobalHeadScaleFRPLinearSolver(spkCamera, &kRenderer, *spkFront,
        *spkSide, fTy, true));

    for (const ARKeyFrame* pkFrame : {spkFront.Get(), spkSide.Get(), spkOther.Get()})
    {
        const Wm4::Vector3f& rkFound = pkFrame->GetPose().GetScale();
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(rkFound[i], kScale[i], 1e-4f);
        }
        // The translate keeps only the depth; each view's sideways offset ends up in its 2D
        // component, checked below.
        EXPECT_EQ(pkFrame->GetPose().GetTranslate(), Wm4::Vector3f(0.0f, fTy, 0.0f));
    }
    EXPECT_NEAR(kAvatar.GetPose().GetScale()[2], kScale[2], 1e-4f);
    // The shared default pose also takes the solved scale and depth; the guard undoes this after
    // the test.
    EXPECT_NEAR(ARPose::DEFAULT.GetScale()[0], kScale[0], 1e-4f);
    EXPECT_EQ(ARPose::DEFAULT.GetTranslate(), Wm4::Vector3f(0.0f, fTy, 0.0f));
    // The bones are rescaled from their unscaled positions: -10 * 0.9 = -9, with no extra factor
    // from the earlier scale of 2.
    EXPECT_NEAR(kAvatar.GetHeadBonesByName("nose")->GetPosition()[1], -10.0f * kScale[1], 1e-3f);

    // The views' image positions are the projected offsets.
    EXPECT_NEAR(spkFront->GetPose().Get2DComponent()[0], 320.0f + 600.0f * 2.0f / fTy, 1e-2f);
    // These are each view's offset projected at depth 60 through the centred camera. Front: 320 +
    // 600*2/60 = 340 and 240 - 620/60 ≈ 229.67. Side: 320 - 600*1.5/60 = 305 and 240 + 620*0.5/60
    // ≈ 245.17.
    EXPECT_NEAR(spkFront->GetPose().Get2DComponent()[1], 240.0f - 620.0f * 1.0f / fTy, 1e-2f);
    EXPECT_NEAR(spkSide->GetPose().Get2DComponent()[0], 320.0f - 600.0f * 1.5f / fTy, 1e-2f);
    EXPECT_NEAR(spkSide->GetPose().Get2DComponent()[1], 240.0f + 620.0f * 0.5f / fTy, 1e-2f);
    // Tolerance zero: the principal point set to 300 must become exactly 320.
    EXPECT_NEAR(spkCamera->GetK().cx, 320.0f, 0.0f);
    // Both start at 1, so a call that wrote nothing would fail the rotation check.
    float fRx = 1.0f, fRz = 1.0f;
    spkSide->GetPose().GetRxRz(fRx, fRz);
    // The side view's quarter turn about Z comes back as its Rz.
    EXPECT_NEAR(fRz, -Wm4::Mathf::HALF_PI, 1e-6f);

    // The landmarks that are not bones stay in the key frames.
    ASSERT_EQ(spkFront->GetRefPoints().size(), 7u);
    // Six bone points plus the mouth: the extra landmark is neither dropped nor moved from last
    // place.
    EXPECT_EQ(spkFront->GetRefPoints().back().m_kName, "mouth");
}

TEST_F(HeadScaleSolver, NoisyClicksGiveACloseScale)
{
    const Wm4::Vector3f kScale(1.05f, 0.95f, 1.1f);
    const Wm4::Matrix3f kSide = Wm4::Matrix3f().FromEulerAnglesXYZ(0.0f, 0.0f, -Wm4::Mathf::HALF_PI);
    Wm4::CameraPtr spkCamera = MakeCamera();
    Wm4::NullRenderer kRenderer(640, 480);

    // Clicks off by a pixel or so (sigma 0.7 px), ten seeds: the scale
    // stays within a few per cent.
    float fWorst = 0.0f;
    for (unsigned int uiSeed = 1; uiSeed <= 10; uiSeed++)
    {
        // A fresh engine for each seed, so each of the ten trials can be repeated on its own.
        std::mt19937 kEngine(uiSeed);
        std::normal_distribution<float> kNoise(0.0f, 0.7f);
        // New frames each trial, not added to the avatar. The scale is read back from the front
        // frame's pose, which the solver writes.
        ARKeyFramePtr spkFront = new ARKeyFrame, spkSideFrame = new ARKeyFrame;
        spkFront->EditRefPoints() =
            ProjectView(kBones, Wm4::Matrix3f(true).MakeIdentity(), kScale, 1.0f, 60.0f, 0.5f);
        spkSideFrame->EditRefPoints() = ProjectView(kBones, kSide, kScale, -0.5f, 60.0f, 1.0f);
        for (ARKeyFrame* pkFrame : {spkFront.Get(), spkSideFrame.Get()})
        {
            for (ARRefPoint& rkPoint : pkFrame->EditRefPoints())
            {
                // Both coordinates of every point, the mouth included, get independent noise.
                rkPoint.m_kPoint[0] += kNoise(kEngine);
                rkPoint.m_kPoint[1] += kNoise(kEngine);
            }
        }
        ASSERT_TRUE(kAvatar.GlobalHeadScaleFRPLinearSolver(spkCamera, &kRenderer, *spkFront,
            *spkSideFrame, 60.0f, false));
        for (int i = 0; i < 3; i++)
        {
            // Relative error per axis: for example, a found x scale of 1.0815 against 1.05 counts
            // as 0.03.
            fWorst = std::max(fWorst,
                std::fabs(spkFront->GetPose().GetScale()[i] / kScale[i] - 1.0f));
        }
    }
    EXPECT_LT(fWorst, 0.05f);
    // Stored as a property of the test in gtest's report.
    RecordProperty("worst_relative_scale_error", std::to_string(fWorst));
}

TEST_F(HeadScaleSolver, RefusesTooFewPointsAndChangesNothing)
{
    // The bones are scaled 1.5, so the nose sits at -15; every case checks that this survives the
    // refused call.
    kAvatar.SetScale(Wm4::Vector3f(1.5f, 1.5f, 1.5f), false);
    Wm4::CameraPtr spkCamera = MakeCamera();
    Wm4::NullRenderer kRenderer(640, 480);

    struct Case
    {
        const char* What;
        // Each count keeps that many bone points from the start of the list; the mouth is always
        // kept.
        int FrontPoints, SidePoints;  // bone points kept from each view
        bool Camera, Renderer;
    };
    // Two cases starve the solver of points (none, and two front plus one side). The other two
    // withhold the camera or the renderer while giving all six points.
    const Case akCase[] = {
        {"no points", 0, 0, true, true},
        {"three points", 2, 1, true, true},
        {"no camera", 6, 6, false, true},
        {"no renderer", 6, 6, true, false},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.What);
        ARKeyFramePtr spkFront = new ARKeyFrame, spkSide = new ARKeyFrame;
        std::vector<ARRefPoint> kFront = ProjectView(kBones, Wm4::Matrix3f(true).MakeIdentity(),
            Wm4::Vector3f(1.0f, 1.0f, 1.0f), 0.0f, 60.0f, 0.0f);
        std::vector<ARRefPoint> kSide = kFront;
        // Erasing from the kept count up to one before the end keeps the mouth. With 0 only the
        // mouth is left; with 2, lEye, rEye and the mouth are left.
        kFront.erase(kFront.begin() + rkCase.FrontPoints, kFront.end() - 1);
        kSide.erase(kSide.begin() + rkCase.SidePoints, kSide.end() - 1);
        spkFront->EditRefPoints() = kFront;
        spkSide->EditRefPoints() = kSide;
        // A rotation that is not the default, so a solver that reset or rewrote the front pose
        // would show in the comparisons below.
        spkFront->EditPose().SetRxRz(0.2f, 0.3f);
        const ARPose kFrontPose = spkFront->GetPose();

        KxWm4Test::LogCapture kLog;
        EXPECT_FALSE(kAvatar.GlobalHeadScaleFRPLinearSolver(rkCase.Camera ? spkCamera.Get() : nullptr,
            rkCase.Renderer ? &kRenderer : nullptr, *spkFront, *spkSide, 60.0f, true));
        // Every refusal must log, at level 3, a message containing "Head scale"; the captured log
        // is printed if it does not.
        EXPECT_TRUE(kLog->Has(3, "Head scale")) << kLog->Dump();
        EXPECT_EQ(spkFront->GetPose().GetRotate(), kFrontPose.GetRotate());
        EXPECT_EQ(spkFront->GetPose().GetScale(), kFrontPose.GetScale());
        EXPECT_EQ(spkFront->GetRefPoints().size(), kFront.size());
        EXPECT_EQ(kAvatar.GetPose().GetScale(), Wm4::Vector3f(1.5f, 1.5f, 1.5f));
        // The shared default pose keeps the scale it had when the fixture was built.
        EXPECT_EQ(ARPose::DEFAULT.GetScale(), kGuard.Saved.GetScale());
        EXPECT_EQ(kAvatar.GetHeadBonesByName("nose")->GetPosition()[1], -15.0f);
    }
}

TEST(ShadowTexCoord, MatchHandComputedValues)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);

    // Without a cache nothing happens.
    kAvatar.UpdateShadowTexCoord(0.0f, -1.0f, 0.0f);
    kAvatar.BuildCache();
    // The skin's vertex buffer receives the texture coordinates; its positions are also compared
    // with the rest shape below.
    Wm4::VertexBuffer* pkVB = kAvatar.GetSkin()->VBuffer;
    const int iQuantity = pkVB->GetVertexQuantity();
    const std::vector<Wm4::Vector3f> kRest = kAvatar.GetSkinController()->GetBindPose();
    ASSERT_EQ((int)kRest.size(), iQuantity);
    // The rest shape's range in x and z is the normalisation that both texture coordinates use.
    float fMinX = 1e9f, fMaxX = -1e9f, fMinZ = 1e9f, fMaxZ = -1e9f;
    for (int i = 0; i < iQuantity; i++)
    {
        fMinX = std::min(fMinX, kRest[i][0]);
        fMaxX = std::max(fMaxX, kRest[i][0]);
        fMinZ = std::min(fMinZ, kRest[i][2]);
        fMaxZ = std::max(fMaxZ, kRest[i][2]);
    }
    // The head built from DefaultBones spans -10 to 10 in z; the worked examples below use this.
    ASSERT_NEAR(fMinZ, -10.0f, 1e-5f);
    ASSERT_NEAR(fMaxZ, 10.0f, 1e-5f);

    // The skin is deformed: the coordinates still come from its rest shape.
    Wm4::Node* pkNose = Wm4::StaticCast<Wm4::Node>(spkHead->GetObjectByName("nose"));
    // Moving a bone and updating deforms the skin. The expected values still use the rest
    // positions, and the buffer's positions are checked to equal those rest positions.
    pkNose->Local.SetTranslate(Wm4::Vector3f(7.0f, -20.0f, 4.0f));
    spkHead->UpdateGS();

    struct Case
    {
        float Offset, Stretch, Pivot;
    };
    // Negative stretch (offset only); zero stretch with a large pivot that must have no effect;
    // and two positive stretches about a pivot.
    const Case akCase[] = {{2.0f, -1.0f, 5.0f}, {2.0f, 0.0f, 123.0f}, {1.0f, 0.5f, 3.0f},
        {-4.0f, 2.0f, -1.0f}};
    for (const Case& rkCase : akCase)
    {
        // The four stretches differ, so the trace identifies the case.
        SCOPED_TRACE(rkCase.Stretch);
        kAvatar.UpdateShadowTexCoord(rkCase.Offset, rkCase.Stretch, rkCase.Pivot);
        for (int i = 0; i < iQuantity; i++)
        {
            const Wm4::Vector3f& rkP = kRest[i];
            // A negative stretch only shifts z by the offset; otherwise z - offset is scaled by 1
            // + stretch and moved by stretch times pivot. For {1, 0.5, 3}, z = 10 gives 1.5*9 -
            // 1.5 = 12, so v = (12 + 10)/20 = 1.1. For {-4, 2, -1}, z = -10 gives 3*(-6) + 2 =
            // -16, so v = -0.3.
            float fZ = rkCase.Stretch < 0.0f
                ? rkP[2] - rkCase.Offset
                : (1.0f + rkCase.Stretch) * (rkP[2] - rkCase.Offset)
                    - rkCase.Stretch * rkCase.Pivot;
            // Both coordinates are divided by the unmodified rest ranges, so v can fall outside
            // 0..1, as the examples show.
            Wm4::Vector2f kExpected((rkP[0] - fMinX) / (fMaxX - fMinX),
                (fZ - fMinZ) / (fMaxZ - fMinZ));
            EXPECT_NEAR(pkVB->TCoord2(0, i)[0], kExpected[0], 1e-5f) << i;
            EXPECT_NEAR(pkVB->TCoord2(0, i)[1], kExpected[1], 1e-5f) << i;
            EXPECT_EQ(pkVB->Position3(i), rkP) << i;
        }
    }
    // By hand: the north pole (0, 0, 10) with a = 2, b < 0 lands at
    // (0.5, (10 - 2 + 10) / 20).
    kAvatar.UpdateShadowTexCoord(2.0f, -1.0f, 0.0f);
    // u is 0.5 because x = 0 lies midway in the rest x range; v is 18/20 = 0.9.
    EXPECT_NEAR(pkVB->TCoord2(0, 0)[0], 0.5f, 1e-5f);
    EXPECT_NEAR(pkVB->TCoord2(0, 0)[1], 0.9f, 1e-5f);
}

TEST(ShadowTexCoord, FlatSkinIsRefusedAndLeftAlone)
{
    // A skin squashed to the plane z = 0 has no height to map.
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();
    // Every vertex of this radius-10 sphere gets z = 0, so the z range the normalisation divides
    // by is 0.
    Wm4::TriMesh* pkFlat = KxModelTest::MakeSphere(10.0f, 6, 8);
    for (int i = 0; i < pkFlat->VBuffer->GetVertexQuantity(); i++)
    {
        pkFlat->VBuffer->Position3(i)[2] = 0.0f;
    }
    // A skin controller whose vertex count matches the flat mesh and which has no bones.
    Wm4::SkinController* pkFlatController =
        new Wm4::SkinController(pkFlat->VBuffer->GetVertexQuantity(), 0);
    pkFlat->AttachController(pkFlatController);
    // The original skin is detached and the flat mesh attached in its place; BuildCache runs again
    // to pick it up, as the assertion confirms.
    spkHead->DetachChild(kAvatar.GetSkin());
    spkHead->Compress();
    spkHead->AttachChild(pkFlat);
    kAvatar.BuildCache();
    ASSERT_EQ(kAvatar.GetSkin(), pkFlat);
    for (int i = 0; i < pkFlat->VBuffer->GetVertexQuantity(); i++)
    {
        // Marker coordinates that a refused call must leave in place.
        pkFlat->VBuffer->TCoord2(0, i) = Wm4::Vector2f(0.25f, 0.75f);
    }

    KxWm4Test::LogCapture kLog;
    kAvatar.UpdateShadowTexCoord(0.0f, -1.0f, 0.0f);
    // The refusal is logged at level 3 with the word "flat".
    EXPECT_TRUE(kLog->Has(3, "flat")) << kLog->Dump();
    for (int i = 0; i < pkFlat->VBuffer->GetVertexQuantity(); i++)
    {
        EXPECT_EQ(pkFlat->VBuffer->TCoord2(0, i), Wm4::Vector2f(0.25f, 0.75f));
    }
}
