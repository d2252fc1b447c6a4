// The avatar modifier drawing the synthetic head with the OpenGL renderer:
// the back-projected head against its key frame, the lit head and the
// invisible occluder.
#include "KxARAvatarModifier.h"
#include "KxSyntheticHead.h"

#include <gtest/gtest.h>

using namespace KxSynthetic;
using Kx::ARAvatarModifier;

namespace
{

class Environment : public ::testing::Environment
{
public:
    void SetUp() override { StartEngine(); }
    void TearDown() override { StopEngine(); }
};

::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

int CountNotBackground(const Frame& rkFrame)
{
    int iCount = 0;
    for (size_t i = 0; i < rkFrame.Pixels.size(); i += 4)
    {
        if (rkFrame.Pixels[i] > 8 || rkFrame.Pixels[i + 1] > 8 || rkFrame.Pixels[i + 2] > 8)
        {
            iCount++;
        }
    }
    return iCount;
}

// The head model's skin drawn at the pose with what the modifier attached.
bool DrawAt(SyntheticScene& rkScene, ARAvatarModifier& rkModifier, const KxWm4::ARPose& rkPose,
    Frame& rkFrame)
{
    Wm4::Transformation kT;
    rkModifier.SetPose(rkPose, kT, rkScene.GetCamera(), false);
    rkScene.GetHead().GetHead()->Local = kT;
    rkScene.GetHead().GetHead()->UpdateGS();
    return rkScene.Draw(rkFrame, false);
}

}

TEST(ARAvatarModifierGL, BackProjectedHeadReproducesItsKeyFrame)
{
    SyntheticHead kHead;
    SyntheticScene kScene(kHead);
    ASSERT_TRUE(kScene.IsValid());
    Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = kHead.CreateAvatar();
    Wm4::Renderer* pkRenderer = kScene.GetRenderer();

    const KxWm4::ARPose kKeyPose = SyntheticScene::MakePose(0.05f, 0.3f, 45.0f, 330.0f, 235.0f, 0.05f);
    KxWm4::ARKeyFramePtr spkKey = kScene.MakeKeyFrame(kKeyPose);
    ASSERT_TRUE(spkKey);
    Frame kKeyFrame;
    ASSERT_TRUE(kScene.Render(kKeyPose, kKeyFrame));

    ARAvatarModifier kModifier(*spkAvatar);
    ASSERT_TRUE(kModifier.IsValid());
    pkRenderer->Activate();
    // The 640 x 480 key frames sit centred in a 1024 x 512 texture.
    ASSERT_TRUE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, 1024, 512,
        kScene.GetCamera(), pkRenderer, kScene.GetK(), 1.0f, 1000.0f, false));
    kModifier.EndInitialize(ARAvatarModifier::BACK_PROJ_EFFECT);

    Wm4::Transformation kT;
    kModifier.SetKeyFrame(*spkKey, *pkRenderer, kT, kScene.GetCamera(), 1024, 512);
    kHead.GetHead()->Local = kT;
    kHead.GetHead()->UpdateGS();
    Frame kProjected;
    ASSERT_TRUE(kScene.Draw(kProjected, false));

    // At the key frame's own pose each drawn pixel looks its own position
    // up in the key frame, so only the outline and rounding can differ
    // (measured: about 0.015 levels per channel value). The threshold is set
    // by what a misregistration costs on this texture: moving the projector
    // by a quarter of a pixel gives 0.30, by half a pixel 0.59; 0.2 catches
    // both.
    const double dSame = Frame::MeanAbsoluteDifference(kProjected, kKeyFrame);
    EXPECT_GE(dSame, 0.0);
    EXPECT_LT(dSame, 0.2);
    RecordProperty("same_pose_mad", std::to_string(dSame));
    EXPECT_GT(CountNotBackground(kProjected), 20000);

    // At a pose 0.1 rad away the key frame is carried onto the turned
    // head: much closer to the head drawn there than the key frame itself.
    const KxWm4::ARPose kNearPose = SyntheticScene::MakePose(0.05f, 0.4f, 45.0f, 330.0f, 235.0f, 0.05f);
    Frame kNear, kNearProjected;
    ASSERT_TRUE(kScene.Render(kNearPose, kNear));
    kModifier.ActivateKeyFrame(*spkKey, *pkRenderer, 1024, 512);
    ASSERT_TRUE(DrawAt(kScene, kModifier, kNearPose, kNearProjected));
    const double dNear = Frame::MeanAbsoluteDifference(kNearProjected, kNear);
    const double dKeyToNear = Frame::MeanAbsoluteDifference(kKeyFrame, kNear);
    EXPECT_LT(dNear, 0.5 * dKeyToNear) << dNear << " vs " << dKeyToNear;
    RecordProperty("near_pose_mad", std::to_string(dNear) + " vs " + std::to_string(dKeyToNear));

    // A key frame of the wrong size is refused and the texture kept: the
    // head still reproduces the key frame.
    KxWm4::ARKeyFramePtr spkSmall = new KxWm4::ARKeyFrame(kKeyPose);
    spkSmall->SetImage(new Wm4::Image(Wm4::Image::IT_RGB888, 1024, 512, nullptr));
    spkSmall->GetImage()->AllocateData();
    EXPECT_FALSE(kModifier.CopyToDTexture(pkRenderer, spkSmall->GetImage(), 1024, 512));
    Frame kAgain;
    kModifier.ActivateKeyFrame(*spkKey, *pkRenderer, 1024, 512);
    ASSERT_TRUE(DrawAt(kScene, kModifier, kKeyPose, kAgain));
    EXPECT_LT(Frame::MeanAbsoluteDifference(kAgain, kKeyFrame), 0.2);
}

TEST(ARAvatarModifierGL, LitHeadShowsAndTheBareSkinOnlyOccludes)
{
    SyntheticHead kHead;
    SyntheticScene kScene(kHead);
    ASSERT_TRUE(kScene.IsValid());
    Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = kHead.CreateAvatar();
    const KxWm4::ARPose kPose = SyntheticScene::MakePose(0.0f, 0.2f);

    Frame kEmpty;
    kEmpty.Width = kScene.GetWidth();
    kEmpty.Height = kScene.GetHeight();
    kEmpty.Pixels.assign((size_t)kEmpty.Width * kEmpty.Height * 4, 0);

    ARAvatarModifier kModifier(*spkAvatar);
    std::string kTexture = "SyntheticSkinTexture";
    kModifier.InitializeLightingEffect(Wm4::Vector3f(0.0f, 1.0f, 0.0f), kTexture);
    kModifier.EndInitialize(ARAvatarModifier::LIGHTING_EFFECT);
    Frame kLit;
    ASSERT_TRUE(DrawAt(kScene, kModifier, kPose, kLit));
    EXPECT_GT(CountNotBackground(kLit), 20000);
    // The head covers about a sixth of the frame, lit mostly in red.
    EXPECT_GT(Frame::MeanAbsoluteDifference(kLit, kEmpty), 2.0);
    // Lit through a red material at 70 % over black: red dominates.
    double adSum[3] = {0.0, 0.0, 0.0};
    for (size_t i = 0; i < kLit.Pixels.size(); i += 4)
    {
        for (int c = 0; c < 3; c++)
        {
            adSum[c] += kLit.Pixels[i + c];
        }
    }
    EXPECT_GT(adSum[0], 2.0 * adSum[1]);

    // No effect: the skin writes depth only, nothing shows.
    kModifier.UnsetCurrentEffect();
    Frame kBare;
    ASSERT_TRUE(DrawAt(kScene, kModifier, kPose, kBare));
    EXPECT_EQ(CountNotBackground(kBare), 0);

    // Back to lighting: the same picture again.
    kModifier.SetCurrentEffect(ARAvatarModifier::LIGHTING_EFFECT);
    Frame kLitAgain;
    ASSERT_TRUE(DrawAt(kScene, kModifier, kPose, kLitAgain));
    EXPECT_EQ(Frame::MeanAbsoluteDifference(kLit, kLitAgain), 0.0);
}
