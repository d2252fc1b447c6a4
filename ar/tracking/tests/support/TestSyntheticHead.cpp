// The synthetic head: its mesh, bones and skin, and its off-screen frames
// with the bones' image positions (OpenGL under Xvfb).
#include "KxSyntheticHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace KxSynthetic;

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

bool IsBackground(const Frame& rkFrame, int iX, int iY)
{
    const unsigned char* aucPixel = rkFrame.PixelAt(iX, iY);
    return aucPixel[0] < 8 && aucPixel[1] < 8 && aucPixel[2] < 8;
}

}

TEST(SyntheticHead, MeshBonesAndSkinAreHeadLike)
{
    SyntheticHead kHead;
    EXPECT_GE(kHead.GetTriangleQuantity(), 2000);
    const std::vector<std::string>& rkNames = SyntheticHead::GetLandmarkNames();
    EXPECT_EQ(rkNames.size(), 39u);
    EXPECT_EQ(std::set<std::string>(rkNames.begin(), rkNames.end()).size(), 39u);

    // Every bone is valid and carries its landmark name.
    Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = kHead.CreateAvatar();
    ASSERT_EQ(spkAvatar->GetHeadBones().size(), rkNames.size());
    for (size_t i = 0; i < rkNames.size(); i++)
    {
        EXPECT_EQ(spkAvatar->GetHeadBones()[i].GetName(), rkNames[i]);
    }
    ASSERT_TRUE(spkAvatar->GetSkin());
    ASSERT_TRUE(spkAvatar->GetSkinController());

    // Relief: the nose stands out of the face, the eyes sit in sockets, the
    // brow and the chin stand out of the ellipsoid under them.
    Wm4::Vector3f kP, kN, kEye, kTip, kCheek;
    ASSERT_TRUE(kHead.GetBone("s5", kTip, kN));
    ASSERT_TRUE(kHead.GetBone("p2", kEye, kN));
    ASSERT_TRUE(kHead.GetBone("c1", kCheek, kN));
    EXPECT_LT(kTip[1], kEye[1] - 2.0f);
    EXPECT_LT(kTip[1], kCheek[1] - 2.0f);
    ASSERT_TRUE(kHead.GetBone("s11", kP, kN));
    EXPECT_LT(kP[2], kEye[2] - 8.0f);
    EXPECT_LT(kN[1], -0.3f);  // the chin looks forward and down
    EXPECT_LT(kN[2], 0.0f);
    ASSERT_TRUE(kHead.GetBone("p4", kP, kN));
    EXPECT_GT(kP[0], 0.0f);  // right landmarks at +X
    EXPECT_FALSE(kHead.GetBone("ear", kP, kN));

    // The skin follows its bones rigidly: placed anywhere, it keeps its
    // shape in model space.
    Wm4::Node* pkHead = kHead.GetHead();
    Wm4::VertexBuffer* pkVB = kHead.GetSkin()->VBuffer;
    std::vector<Wm4::Vector3f> kRest;
    for (int i = 0; i < pkVB->GetVertexQuantity(); i++)
    {
        kRest.push_back(pkVB->Position3(i));
    }
    pkHead->Local.SetRotate(Wm4::Matrix3f().FromEulerAnglesXYZ(0.3f, 0.0f, -0.5f));
    pkHead->Local.SetTranslate(Wm4::Vector3f(1.0f, 50.0f, -2.0f));
    pkHead->UpdateGS();
    float fMaxMove = 0.0f;
    for (int i = 0; i < pkVB->GetVertexQuantity(); i++)
    {
        fMaxMove = std::max(fMaxMove, (pkVB->Position3(i) - kRest[i]).Length());
    }
    EXPECT_LT(fMaxMove, 1e-3f);

    // Built from fixed formulas: a second head is the same.
    SyntheticHead kOther;
    Wm4::Image* pkA = kHead.GetTexture()->GetImage();
    Wm4::Image* pkB = kOther.GetTexture()->GetImage();
    ASSERT_EQ(pkA->GetDataSize(), pkB->GetDataSize());
    EXPECT_EQ(0, std::memcmp(pkA->GetData(), pkB->GetData(), pkA->GetDataSize()));
}

TEST(SyntheticHead, BonesLandOnTheRenderedHead)
{
    SyntheticHead kHead;
    SyntheticScene kScene(kHead);
    ASSERT_TRUE(kScene.IsValid());

    const KxWm4::ARPose akPoses[] = {SyntheticScene::MakePose(0.0f, 0.0f),
        SyntheticScene::MakePose(0.15f, 0.5f, 55.0f, 300.0f, 260.0f, 0.1f),
        SyntheticScene::MakePose(-0.2f, -0.6f, 45.0f, 340.0f, 220.0f, -0.2f)};
    for (const KxWm4::ARPose& rkPose : akPoses)
    {
        SCOPED_TRACE(rkPose.Get2DComponent()[0]);
        Frame kFrame;
        ASSERT_TRUE(kScene.Render(rkPose, kFrame));
        ASSERT_EQ(kFrame.Width, 640);
        ASSERT_EQ(kFrame.Height, 480);
        ASSERT_EQ(kFrame.Bones.size(), 39u);
        int iFacing = 0;
        for (const BonePixel& rkBone : kFrame.Bones)
        {
            if (!rkBone.Facing || !rkBone.Inside)
            {
                continue;
            }
            iFacing++;
            // The bone's own pixel is skin; so is most of the square
            // around it, unless the bone sits near the silhouette (at the
            // chin and the jaw the surface turns away right below the bone;
            // a bone seen at a grazing angle may fall a fraction of a pixel
            // off the drawn outline).
            const int iX = (int)std::floor(rkBone.Pixel[0]);
            const int iY = (int)std::floor(rkBone.Pixel[1]);
            EXPECT_TRUE(rkBone.Cosine < 0.1f || !IsBackground(kFrame, iX, iY))
                << rkBone.Name << " at " << rkBone.Pixel[0] << ", " << rkBone.Pixel[1]
                << " cos " << rkBone.Cosine;
            int iSkin = 0;
            for (int dy = -1; dy <= 1; dy++)
            {
                for (int dx = -1; dx <= 1; dx++)
                {
                    iSkin += IsBackground(kFrame, iX + dx, iY + dy) ? 0 : 1;
                }
            }
            EXPECT_GE(iSkin, rkBone.Cosine > 0.3f ? 6 : 1) << rkBone.Name;
        }
        EXPECT_GE(iFacing, 25);
        // The corners are background, and so is a point well above the
        // forehead (y grows upward).
        EXPECT_TRUE(IsBackground(kFrame, 2, 2));
        EXPECT_TRUE(IsBackground(kFrame, 637, 477));
        const BonePixel* pkForehead = kFrame.FindBone("s1");
        const BonePixel* pkChin = kFrame.FindBone("s11");
        ASSERT_TRUE(pkForehead && pkChin);
        EXPECT_GT(pkForehead->Pixel[1], pkChin->Pixel[1] + 100.0f);
        EXPECT_TRUE(IsBackground(kFrame, (int)pkForehead->Pixel[0],
            std::min(479, (int)(pkChin->Pixel[1] + 2.2f * (pkForehead->Pixel[1] - pkChin->Pixel[1])))));
    }

    // Turned far, the bones of the far side face away.
    Frame kTurned;
    ASSERT_TRUE(kScene.Render(SyntheticScene::MakePose(0.0f, 1.2f), kTurned));
    int iAway = 0;
    for (const BonePixel& rkBone : kTurned.Bones)
    {
        iAway += rkBone.Facing ? 0 : 1;
    }
    EXPECT_GE(iAway, 3);
}

TEST(SyntheticHead, NearbyPosesGiveDifferentFramesAndEqualPosesEqualOnes)
{
    SyntheticHead kHead;
    SyntheticScene kScene(kHead);
    ASSERT_TRUE(kScene.IsValid());
    Frame kA, kB, kC, kD;
    ASSERT_TRUE(kScene.Render(SyntheticScene::MakePose(0.0f, 0.0f), kA));
    ASSERT_TRUE(kScene.Render(SyntheticScene::MakePose(0.0f, 0.1f), kB));
    ASSERT_TRUE(kScene.Render(SyntheticScene::MakePose(0.1f, 0.0f), kC));
    ASSERT_TRUE(kScene.Render(SyntheticScene::MakePose(0.0f, 0.0f), kD));
    EXPECT_EQ(Frame::MeanAbsoluteDifference(kA, kD), 0.0);
    // The head covers about a sixth of the frame; a turn of 0.1 rad moves
    // its texture by several pixels, so the mean over the whole frame
    // changes by several grey levels.
    const double dTurnZ = Frame::MeanAbsoluteDifference(kA, kB);
    const double dTurnX = Frame::MeanAbsoluteDifference(kA, kC);
    EXPECT_GT(dTurnZ, 3.0);
    EXPECT_GT(dTurnX, 3.0);

    // The bones move with the head: turning about Z moves the nose tip
    // sideways in the image, turning about X moves it up or down.
    const BonePixel* pkA = kA.FindBone("s5");
    const BonePixel* pkB = kB.FindBone("s5");
    const BonePixel* pkC = kC.FindBone("s5");
    EXPECT_GT(std::fabs(pkB->Pixel[0] - pkA->Pixel[0]), 8.0f);
    EXPECT_LT(std::fabs(pkB->Pixel[1] - pkA->Pixel[1]), 2.0f);
    EXPECT_GT(std::fabs(pkC->Pixel[1] - pkA->Pixel[1]), 8.0f);

    // Camera noise: deterministic for a seed, zero mean, the set spread.
    Frame kNoisy = kA, kNoisyAgain = kA;
    kNoisy.AddNoise(4.0f, 7u);
    kNoisyAgain.AddNoise(4.0f, 7u);
    EXPECT_EQ(kNoisy.Pixels, kNoisyAgain.Pixels);
    const double dNoise = Frame::MeanAbsoluteDifference(kA, kNoisy);
    // Mean |N(0, 4)| is 3.2 on the head; on the black background half of
    // the noise is clipped away (1.6).
    EXPECT_GT(dNoise, 1.5);
    EXPECT_LT(dNoise, 3.3);

    // Frames convert to the capture layouts.
    std::vector<unsigned char> kBGR = kA.Convert(3, true);
    ASSERT_EQ(kBGR.size(), (size_t)640 * 480 * 3);
    const int iX = (int)pkA->Pixel[0], iY = (int)pkA->Pixel[1];
    const unsigned char* aucRGBA = kA.PixelAt(iX, iY);
    const unsigned char* aucBGR = &kBGR[3 * ((size_t)iY * 640 + iX)];
    EXPECT_EQ(aucBGR[0], aucRGBA[2]);
    EXPECT_EQ(aucBGR[2], aucRGBA[0]);
}

TEST(SyntheticHead, KeyFramesAtKnownPoses)
{
    SyntheticHead kHead;
    SyntheticScene kScene(kHead);
    ASSERT_TRUE(kScene.IsValid());
    Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = kHead.CreateAvatar();
    const std::vector<KxWm4::ARPose> kPoses = SyntheticScene::MakeRzSweep(5);
    ASSERT_EQ(kScene.AddKeyFrames(*spkAvatar, kPoses), 5);
    ASSERT_EQ(spkAvatar->GetKeyFrameQuantity(), 5);
    spkAvatar->BuildUsedKeyFrameCache();
    EXPECT_EQ(spkAvatar->GetUsedKeyFrameCacheQuantity(), 5);
    for (int i = 0; i < 5; i++)
    {
        SCOPED_TRACE(i);
        KxWm4::ARKeyFrame& rkFrame = spkAvatar->EditKeyFrame(i);
        float fRx = 0.0f, fRz = 0.0f;
        rkFrame.GetPose().GetRxRz(fRx, fRz);
        EXPECT_NEAR(fRz, -0.6f + 0.3f * (float)i, 1e-6f);
        EXPECT_EQ(rkFrame.GetFrameType(), KxWm4::ARKeyFrame::FT_OFFLINE);
        ASSERT_TRUE(rkFrame.GetImage());
        EXPECT_EQ(rkFrame.GetImage()->GetWidth(), 640);
        EXPECT_EQ(rkFrame.GetImage()->GetFormat(), Wm4::Image::IT_RGBA8888);
        EXPECT_GE(rkFrame.GetRefPoints().size(), 25u);
        // Every point names a head bone, so the head model can place it.
        std::vector<KxWm4::ARRefPoint> kPoints = rkFrame.GetRefPoints();
        spkAvatar->AdjustHeadRefPoints(kPoints);
        EXPECT_EQ(kPoints.size(), rkFrame.GetRefPoints().size());
    }
    // The frontal frame sees every landmark of the face.
    EXPECT_EQ(spkAvatar->EditKeyFrame(2).GetRefPoints().size(), 39u);
}
