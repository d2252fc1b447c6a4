// The trackers on the synthetic head under OpenGL: the key-frame rendering
// lines up with the camera frame, and the mixed and iterative trackers
// follow a short noisy sequence.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <gtest/gtest.h>

#include "KxLogHandler.h"
#include "TrackingRig.h"

using namespace KxTrackingRig;

namespace
{

// One rig for all the tests (its key frames take a while to render).
Rig* gs_pkRig = nullptr;

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        KxSynthetic::StartEngine();
        gs_pkRig = new Rig;
    }
    void TearDown() override
    {
        delete gs_pkRig;
        gs_pkRig = nullptr;
        KxSynthetic::StopEngine();
    }
};

const ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Frames the test follows: the start of the long sequence, with its first
// fast stretch.
const int SHORT_SEQUENCE = 90;

class KeyFrameView : public Kx::TrackerKFC
{
public:
    using Kx::TrackerKFC::TrackerKFC;
    unsigned char* Current() { return m_aucCurrentFrame; }
};

// Counts the log lines that contain a text while it is installed.
class CountingLog : public KxWm4::LogHandler
{
public:
    explicit CountingLog(const char* acText) : m_acText(acText) {}
    int Count = 0;

protected:
    virtual void ProcessLog(int, const std::string& rkMessage) override
    {
        Count += rkMessage.find(m_acText) != std::string::npos ? 1 : 0;
    }

private:
    const char* m_acText;
};

void Report(const char* acName, const Errors& rkE)
{
    std::printf("%s: %d frames, %d accepted; median |dRx| %.4f |dRz| %.4f, median 2D %.3f px,"
                " median Ty %.4f%%, median reprojection %.3f px, max |dRz| %.4f\n",
        acName, rkE.Frames, rkE.Accepted, Errors::Quantile(rkE.Component[0], 0.5),
        Errors::Quantile(rkE.Component[1], 0.5), Errors::Quantile(rkE.Position2D, 0.5),
        100.0 * Errors::Quantile(rkE.TyRelative, 0.5), Errors::Quantile(rkE.Reprojection, 0.5),
        Errors::Quantile(rkE.Component[1], 1.0));
}

}

TEST(TrackerGL, KeyFrameRenderingLinesUpWithTheCameraFrame)
{
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    // At a key frame's own pose the rendering of that key frame is the
    // camera frame; both are compared in the tracker's row order.
    const float afPose[6] = {0.0f, 0.2f, DEPTH, 0.5f * W, 0.5f * H, 0.0f};
    TruePose kTruth;
    std::copy(afPose, afPose + 6, kTruth.V);
    std::mt19937 kRng(1u);
    std::vector<unsigned char> kFrame;
    kRig.PlaceAvatar(afPose);
    kRig.MakeFrame(kTruth, 0.0f, kRng, kFrame);

    KeyFrameView kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    ASSERT_NE(kTracker.GetRenderTarget(), nullptr);
    kTracker.SetData(kFrame.data());
    KxWm4::ARKeyFrame* pkKeyFrame = kRig.Avatar->EditUsedKeyFramesCache()[4];
    float fRx = 0.0f, fRz = 0.0f;
    pkKeyFrame->GetPose().GetRxRz(fRx, fRz);
    ASSERT_NEAR(fRz, 0.2f, 1e-5f);
    kRig.Modifier->ActivateKeyFrame(*pkKeyFrame, *kRig.Scene->GetRenderer(), W, H);
    ASSERT_TRUE(kTracker.RenderKeyFrameToTexture());

    const unsigned char* aucRendered = kTracker.GetKeyFrameImage();
    const unsigned char* aucLive = kTracker.Current();
    double dHead = 0.0, dBack = 0.0;
    int iHead = 0, iBack = 0;
    for (int r = 0; r < H; r++)
    {
        for (int c = 0; c < W; c++)
        {
            size_t uiI = ((size_t)r * W + c) * 4 + 1;
            double dDiff = std::fabs((double)aucRendered[uiI] - aucLive[uiI]);
            // The live frame's row r is the camera's row H - 1 - r from the
            // bottom: inside the head where the frame differs from the
            // background.
            size_t uiB = ((size_t)(H - 1 - r) * W + c) * 4 + 1;
            bool bHead = kFrame[uiB] != kRig.BackgroundPixels[uiB];
            (bHead ? dHead : dBack) += dDiff;
            (bHead ? iHead : iBack)++;
        }
    }
    ASSERT_GT(iHead, 2000);
    // Resampling through the projector blurs the skin a little; an
    // upside-down or shifted picture differs by tens of grey levels.
    EXPECT_LT(dHead / iHead, 12.0) << "head";
    EXPECT_LT(dBack / iBack, 3.0) << "background";
}

TEST(TrackerGL, MixedTrackerFollowsTheHead)
{
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeTrajectory(300);
    kTruth.resize(SHORT_SEQUENCE);
    Kx::TrackerMix kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    Errors kE = RunSequence(kRig, kTracker, kTruth, 2.0f, 11u);
    Report("TrackerMix", kE);
    EXPECT_EQ(kE.NonFiniteAccepted, 0);
    EXPECT_GE(kE.Accepted, SHORT_SEQUENCE * 9 / 10);
    EXPECT_LT(Errors::Quantile(kE.Component[0], 0.5), 0.03);
    EXPECT_LT(Errors::Quantile(kE.Component[1], 0.5), 0.03);
    EXPECT_LT(Errors::Quantile(kE.Position2D, 0.5), 1.5);
    EXPECT_LT(Errors::Quantile(kE.TyRelative, 0.5), 0.02);
}

TEST(TrackerGL, IterativeTrackerFollowsTheHead)
{
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeTrajectory(300);
    kTruth.resize(SHORT_SEQUENCE);
    Kx::TrackerIt kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    testing::internal::CaptureStdout();
    Errors kE = RunSequence(kRig, kTracker, kTruth, 2.0f, 11u);
    std::string kPrinted = testing::internal::GetCapturedStdout();
    Report("TrackerIt", kE);
    // One mean score per frame.
    EXPECT_EQ(std::count(kPrinted.begin(), kPrinted.end(), '\n'), SHORT_SEQUENCE);
    EXPECT_EQ(kE.NonFiniteAccepted, 0);
    // Frame to frame only, it drifts: the patch tracker matches whole
    // pixels, and with the head moving a fraction of a pixel per frame the
    // rounding of every frame's motion adds up (and bones near the
    // silhouette hold some still background). It must stay on the head.
    EXPECT_LT(Errors::Quantile(kE.Component[0], 0.5), 0.15);
    EXPECT_LT(Errors::Quantile(kE.Component[1], 0.5), 0.15);
    EXPECT_LT(Errors::Quantile(kE.Reprojection, 0.5), 15.0);
    EXPECT_LT(Errors::Quantile(kE.TyRelative, 0.5), 0.05);
}

TEST(TrackerGL, RefinedKeyFrameTrackerFollowsTheHead)
{
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeTrajectory(300);
    kTruth.resize(40);
    Kx::TrackerKFR kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    Errors kE = RunSequence(kRig, kTracker, kTruth, 2.0f, 11u);
    Report("TrackerKFR", kE);
    // The previous frame kept as a key frame, with the image of the frame.
    ASSERT_NE(kTracker.GetMagicKeyFrame(), nullptr);
    Wm4::Image* pkImage = kTracker.GetMagicKeyFrame()->GetImage();
    ASSERT_NE(pkImage, nullptr);
    EXPECT_EQ(pkImage->GetName(), "TheMagicKeyFrameOffline");
    EXPECT_EQ(pkImage->GetWidth(), W);
    EXPECT_EQ(pkImage->GetHeight(), H);
    // No acceptance test and no frame-to-frame pass: a little looser than
    // the mixed tracker.
    EXPECT_LT(Errors::Quantile(kE.Component[0], 0.5), 0.04);
    EXPECT_LT(Errors::Quantile(kE.Component[1], 0.5), 0.04);
    EXPECT_LT(Errors::Quantile(kE.Position2D, 0.5), 2.0);
    EXPECT_LT(Errors::Quantile(kE.TyRelative, 0.5), 0.02);
}

namespace
{

class MixView : public Kx::TrackerMix
{
public:
    using Kx::TrackerMix::TrackerMix;
    bool Render() { return RenderKeyFrameToTexture(); }
};

}

TEST(TrackerGL, ShownPointsLandOnTheTrackedBonesOnScreen)
{
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeTrajectory(300);
    kTruth.resize(3);
    MixView kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    kTracker.SetShowPoints(true);
    RunSequence(kRig, kTracker, kTruth, 2.0f, 5u);
    const Kx::TrackerDataList& rkSets = kTracker.GetDataSets();
    ASSERT_GE(rkSets.size(), 2u);

    // The background as the screen shows it: drawn with the skin left out
    // (without an effect it only writes depth) and read back.
    kRig.Modifier->SetCurrentEffect(Kx::ARAvatarModifier::NONE_EFFECT);
    bool bRendered = kTracker.Render();
    kRig.Modifier->SetCurrentEffect(Kx::ARAvatarModifier::BACK_PROJ_EFFECT);
    ASSERT_TRUE(bRendered);
    const unsigned char* aucScreen = kTracker.GetKeyFrameImage();

    // The last set is drawn last: each of its points shows in its colour,
    // one pixel left of the point (the display's own shift).
    const size_t uiLast = rkSets.size() - 1;
    const unsigned char aucColor[3] = {0, (unsigned char)(uiLast == 1 ? 255 : 0),
        (unsigned char)(uiLast >= 2 ? 255 : 0)};
    int iShown = 0, iPoints = 0;
    for (const auto& rkP : rkSets[uiLast]->m_kTrackedPoints)
    {
        int iCol = (int)std::floor(rkP.second.X() + 0.5f - 1.0f);
        int iRow = (H - 1) - (int)std::floor(rkP.second.Y() + 0.5f);
        if (iCol < 0 || iCol >= W || iRow < 0 || iRow >= H)
        {
            continue;
        }
        const unsigned char* pucP = aucScreen + ((size_t)iRow * W + iCol) * 4;
        iPoints++;
        iShown += std::abs(pucP[0] - aucColor[0]) < 40 && std::abs(pucP[1] - aucColor[1]) < 40
                && std::abs(pucP[2] - aucColor[2]) < 40 ? 1 : 0;
    }
    ASSERT_GT(iPoints, 10);
    EXPECT_EQ(iShown, iPoints);
}

TEST(TrackerGL, HeadModelReadFromAFileTracksWithNoOtherStep)
{
    // A head model as the calibration saves it (the head with its key
    // frames) and an application reads it back: the file holds neither the
    // used key frames nor their visible bones. Read, its cache built, given
    // a modifier and handed to a mixed tracker, it tracks the head from the
    // first frame, and nothing is logged as untrackable.
    Rig& kRig = *gs_pkRig;
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeTrajectory(300);
    kTruth.resize(60);
    std::vector<char> kBytes;
    {
        KxSynthetic::SyntheticHead kHead;
        KxWm4::ARAvatarPtr spkAvatar = kHead.CreateAvatar(kRig.Avatar->GetPose());
        for (const KxWm4::ARKeyFramePtr& rspkRigFrame : kRig.Avatar->GetKeyFrames())
        {
            KxWm4::ARKeyFrame* pkFrame = new KxWm4::ARKeyFrame(rspkRigFrame->GetPose());
            pkFrame->SetFrameType(rspkRigFrame->GetFrameType());
            pkFrame->SetImage(rspkRigFrame->GetImage());
            spkAvatar->AddKeyFrame(pkFrame);
        }
        Wm4::Stream kOut;
        kOut.Insert(spkAvatar);
        char* acBuffer = nullptr;
        int iSize = 0;
        ASSERT_TRUE(kOut.SaveKXOFToMemory(acBuffer, iSize));
        kBytes.assign(acBuffer, acBuffer + iSize);
        delete[] acBuffer;
    }
    Wm4::Stream kIn;
    ASSERT_TRUE(kIn.LoadKXOFFromMemory(kBytes.data(), (int)kBytes.size()));
    KxWm4::ARAvatarPtr spkLoaded = Wm4::DynamicCast<KxWm4::ARAvatar>(kIn.GetObjectAt(0));
    ASSERT_TRUE(spkLoaded);
    spkLoaded->BuildCache();
    ASSERT_FALSE(spkLoaded->GetHeadBones().empty());
    ASSERT_EQ(spkLoaded->GetUsedKeyFrameCacheQuantity(), (int)kRig.Avatar->GetKeyFrames().size());
    for (const KxWm4::ARKeyFramePtr& rspkFrame : spkLoaded->GetKeyFrames())
        EXPECT_TRUE(rspkFrame->GetVisibleBones().empty());

    Wm4::NodePtr spkRoot = new Wm4::Node;
    Wm4::NodePtr spkHead = spkLoaded->GetHead();
    spkRoot->AttachChild(spkHead);
    Wm4::Camera* pkCamera = kRig.Scene->GetCamera();
    Wm4::Camera::KParam kK;
    kK.fx = kK.fy = kRig.Focal;
    kK.cx = 0.5f * kRig.Width;
    kK.cy = 0.5f * kRig.Height;
    kK.width = kRig.Width;
    kK.height = kRig.Height;
    {
        Kx::ARAvatarModifier kModifier(*spkLoaded);
        ASSERT_TRUE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, kRig.Width,
            kRig.Height, pkCamera, kRig.Scene->GetRenderer(), kK, 1.0f, 1000.0f, true));
        kModifier.SetCurrentEffect(Kx::ARAvatarModifier::BACK_PROJ_EFFECT);
        Kx::TrackerContext kContext = kRig.Context;
        Wm4::Culler kCuller;
        kContext.m_pkSceneRoot = spkRoot;
        kContext.m_pkCuller = &kCuller;
        Wm4::Pointer<CountingLog> spkLog = new CountingLog("The tracker cannot track");
        KxWm4::LogHandler::Set(spkLog);
        Kx::TrackerMix kTracker(&kContext, &kModifier, spkHead);

        // The loaded head at the first frame's pose; the rig's own head
        // model (which renders the frames) moves the shared camera, so the
        // loaded one is put back before each frame.
        auto Place = [&](const float afV[6])
        {
            KxWm4::ARPose kPose = spkLoaded->GetPose();
            float afCopy[6];
            std::copy(afV, afV + 6, afCopy);
            kPose.Set(afCopy);
            kModifier.SetPose(kPose, spkHead->Local, pkCamera, false);
            spkRoot->UpdateGS();
        };
        Place(kTruth[0].V);
        std::mt19937 kRng(3u);
        std::vector<unsigned char> kFrame;
        int iAccepted = 0;
        double dWorst = 0.0;
        for (const TruePose& rkPose : kTruth)
        {
            float afNow[6];
            spkLoaded->GetPose().Get(afNow);
            kRig.MakeFrame(rkPose, 2.0f, kRng, kFrame);
            Place(afNow);
            kTracker.SetData(kFrame.data());
            if (!kTracker.Process())
                continue;
            iAccepted++;
            spkLoaded->GetPose().Get(afNow);
            dWorst = std::max(dWorst, std::hypot((double)afNow[3] - rkPose.V[3],
                (double)afNow[4] - rkPose.V[4]));
        }
        std::printf("read head model: %d of %zu frames accepted, the farthest %.2f px off\n",
            iAccepted, kTruth.size(), dWorst);
        EXPECT_GE(iAccepted, (int)kTruth.size() * 9 / 10);
        EXPECT_LT(dWorst, 4.0);
        KxWm4::LogHandler::Set(nullptr);
        EXPECT_EQ(spkLog->Count, 0);
        for (const KxWm4::ARKeyFramePtr& rspkFrame : spkLoaded->GetKeyFrames())
            EXPECT_FALSE(rspkFrame->GetVisibleBones().empty());
    }
    spkRoot->DetachChild(spkHead);
}
