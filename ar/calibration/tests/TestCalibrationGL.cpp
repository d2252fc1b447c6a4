// Offline tracking and calibration on the synthetic head under OpenGL:
// key frames with wrong poses tracked back, the turned views picked, the
// clicks carried along the sequence, and the whole calibration of a head
// scaled per axis.
#include "KxBundleCommand.h"
#include "KxOfflineTracker.h"
#include "KxTrackerForBundle.h"
#include "TrackingRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

using namespace KxTrackingRig;
using KxWm4::ARKeyFrame;
using KxWm4::ARPose;
using KxWm4::ARRefPoint;
using KxSynthetic::SyntheticScene;

namespace
{

class Environment : public ::testing::Environment
{
public:
    void SetUp() override { KxSynthetic::StartEngine(); }
    void TearDown() override { KxSynthetic::StopEngine(); }
};

const ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

struct Listener : public Kx::IProgressListener
{
    void Begin(int iFirst, int iCount) override { Calls.push_back({-1, iFirst, iCount}); }
    void Step(int iIndex) override { Calls.push_back({iIndex, 0, 0}); }
    struct Call
    {
        int Index, First, Count;
    };
    std::vector<Call> Calls;
};

// A key frame of the rig's head at the pose vector (the image of the head
// over the rig's background), added to the head model.
ARKeyFrame* AddKeyFrame(Rig& rkRig, const float afV[6], int iType,
    const Wm4::Vector3f& rkScale = Wm4::Vector3f(1.0f, 1.0f, 1.0f))
{
    ARPose kPose = SyntheticScene::MakePose(afV[0], afV[1], afV[2], afV[3], afV[4], afV[5]);
    kPose.SetScale(rkScale);
    ARKeyFrame* pkFrame = rkRig.Scene->MakeKeyFrame(kPose, iType);
    if (!pkFrame)
    {
        return nullptr;
    }
    // The head over the background, as a camera sees it.
    unsigned char* aucPixels = pkFrame->GetImage()->GetData();
    for (size_t i = 0; i < (size_t)W * H; i++)
    {
        if (aucPixels[i * 4 + 3] == 0)
        {
            std::memcpy(&aucPixels[i * 4], &rkRig.BackgroundPixels[i * 4], 4);
        }
    }
    pkFrame->ComputeVisibleBones(rkRig.Avatar->GetHeadBones(),
        rkRig.Scene->GetCamera()->GetLocation());
    rkRig.Avatar->AddKeyFrame(pkFrame);
    rkRig.Avatar->BuildUsedKeyFrameCache();
    return pkFrame;
}

// The video window shows the rig's background, as the camera saw it when
// the key frames were taken.
void ShowBackground(Rig& rkRig)
{
    unsigned char* aucTexels = rkRig.Background->LockDTextureSafe();
    if (aucTexels)
    {
        std::memcpy(aucTexels, rkRig.BackgroundPixels.data(), rkRig.BackgroundPixels.size());
        rkRig.Background->UnLockDTexture();
    }
}

void Vector(const ARPose& rkPose, float afV[6])
{
    rkPose.Get(afV);
}

TEST(OfflineTrackerGL, PerturbedKeyFramesAreTrackedBack)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    ShowBackground(kRig);
    // References at exact poses and, between them, key frames whose poses
    // are wrong (as a live tracker may have left them); the references are
    // the ones the tracker renders.
    std::vector<std::vector<float>> kTruth;
    for (int i = 0; i < 9; i++)
    {
        const float fRz = -0.6f + 0.15f * (float)i;
        const bool bReference = i % 2 == 0;
        float afV[6] = {0.05f, fRz, DEPTH, 0.5f * W + 6.0f, 0.5f * H - 4.0f, 0.02f};
        kTruth.push_back(std::vector<float>(afV, afV + 6));
        ARKeyFrame* pkFrame = AddKeyFrame(kRig, afV,
            bReference ? ARKeyFrame::FT_ONLINE : ARKeyFrame::FT_UNUSED);
        ASSERT_TRUE(pkFrame);
        if (!bReference)
        {
            float afWrong[6] = {afV[0] + 0.06f, afV[1] - 0.08f, afV[2] * 1.05f, afV[3] + 5.0f,
                afV[4] - 4.0f, afV[5] - 0.03f};
            pkFrame->EditPose().Set(afWrong);
        }
    }
    // A key frame whose image is too small is skipped.
    ARKeyFrame* pkSmall = new ARKeyFrame(kRig.Avatar->GetKeyFrames()[8]->GetPose());
    pkSmall->SetImage(new Wm4::Image(Wm4::Image::IT_RGBA8888, 16, 16,
        new unsigned char[16 * 16 * 4](), "SmallKeyFrame"));
    kRig.Avatar->AddKeyFrame(pkSmall);

    kRig.Modifier->SetCurrentEffect(Kx::ARAvatarModifier::NONE_EFFECT);
    Kx::OfflineTracker kOffline(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    Listener kListener;
    kOffline.SetProgressListener(&kListener);
    kOffline.Execute();
    EXPECT_EQ(kRig.Modifier->GetCurrentEffect(), Kx::ARAvatarModifier::NONE_EFFECT);

    ASSERT_EQ(kListener.Calls.size(), 11u);
    EXPECT_EQ(kListener.Calls[0].Index, -1);
    EXPECT_EQ(kListener.Calls[0].Count, 10);
    EXPECT_EQ(kListener.Calls[10].Index, 9);
    ASSERT_EQ(kOffline.GetAccepted().size(), 10u);
    EXPECT_FALSE(kOffline.GetAccepted()[9]);
    // The trackers' accuracy on the synthetic head, as medians over the
    // key frames; no key frame stays near its wrong pose (0.08 rad off in
    // Rz, 6.4 px in the image, 5% in depth).
    Errors kE;
    for (int i = 0; i < 9; i++)
    {
        EXPECT_TRUE(kOffline.GetAccepted()[i]) << i;
        float afV[6];
        Vector(kRig.Avatar->GetKeyFrames()[i]->GetPose(), afV);
        std::printf("key frame %d: dRx %+.4f dRz %+.4f dTy %+.3f dx %+.2f dy %+.2f da %+.4f "
                    "score %.3f\n", i, afV[0] - kTruth[i][0], afV[1] - kTruth[i][1],
            afV[2] - kTruth[i][2], afV[3] - kTruth[i][3], afV[4] - kTruth[i][4],
            afV[5] - kTruth[i][5], kOffline.GetBestScores()[i]);
        kE.Add(afV, kTruth[i].data());
    }
    EXPECT_LT(Errors::Quantile(kE.Component[0], 0.5), 0.03);
    EXPECT_LT(Errors::Quantile(kE.Component[1], 0.5), 0.03);
    EXPECT_LT(Errors::Quantile(kE.Position2D, 0.5), 1.5);
    EXPECT_LT(Errors::Quantile(kE.TyRelative, 0.5), 0.02);
    EXPECT_LT(Errors::Quantile(kE.Component[0], 1.0), 0.05);
    EXPECT_LT(Errors::Quantile(kE.Component[1], 1.0), 0.05);
    EXPECT_LT(Errors::Quantile(kE.Position2D, 1.0), 3.5);
    EXPECT_LT(Errors::Quantile(kE.TyRelative, 1.0), 0.025);

    // Reset: every key frame at key frame 0's pose vector, results gone.
    kOffline.Reset();
    EXPECT_TRUE(kOffline.GetAccepted().empty());
    EXPECT_TRUE(kOffline.GetPoses().empty());
    float afFirst[6], afV[6];
    Vector(kRig.Avatar->GetKeyFrames()[0]->GetPose(), afFirst);
    for (const KxWm4::ARKeyFramePtr& rspkFrame : kRig.Avatar->GetKeyFrames())
    {
        Vector(rspkFrame->GetPose(), afV);
        for (int j = 0; j < 6; j++)
        {
            EXPECT_EQ(afV[j], afFirst[j]);
        }
    }
}

TEST(OfflineTrackerGL, NoKeyFrames)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    ShowBackground(kRig);
    Kx::OfflineTracker kOffline(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    Listener kListener;
    kOffline.SetProgressListener(&kListener);
    kOffline.Execute();
    ASSERT_EQ(kListener.Calls.size(), 1u);
    EXPECT_EQ(kListener.Calls[0].First, 0);
    EXPECT_EQ(kListener.Calls[0].Count, 0);
    // Without a node nothing runs at all.
    kOffline.Execute(nullptr);
    EXPECT_EQ(kListener.Calls.size(), 1u);
}

TEST(TrackerForBundleGL, TurnedViewsAreTheEndsOfTheRamp)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    ShowBackground(kRig);
    // Steps the mixed tracker follows: from one view to the next the head
    // turns 0.1 rad. At 0.2 rad it falls behind, 15 to 25 pixels and a
    // quarter of the depth off by the last views, and must not accept them.
    for (int i = 0; i < 9; i++)
    {
        float afV[6] = {0.0f, -0.4f + 0.1f * (float)i, DEPTH, 0.5f * W, 0.5f * H, 0.0f};
        ASSERT_TRUE(AddKeyFrame(kRig, afV, ARKeyFrame::FT_ONLINE));
    }
    const Kx::PoseSolverBuilder::eType eSolver = Kx::TrackerBase::ms_kSolverBuilder.GetType();
    Kx::TrackerForBundle kTracker(&kRig.Context, kRig.Modifier.get());
    kTracker.Execute(kRig.Head->GetHead());
    for (size_t i = 0; i < kTracker.GetScores().size(); i++)
    {
        std::printf("key frame %zu: result %d score %.3f\n", i, (int)kTracker.GetResults()[i],
            kTracker.GetScores()[i]);
    }
    EXPECT_EQ(kTracker.GetRightKeyFrame(), 8);
    EXPECT_EQ(kTracker.GetLeftKeyFrame(), 0);
    EXPECT_EQ(kRig.Avatar->GetKeyFrames()[8]->GetFrameType(), ARKeyFrame::FT_OFFLINE);
    EXPECT_EQ(kRig.Avatar->GetKeyFrames()[0]->GetFrameType(), ARKeyFrame::FT_OFFLINE);
    EXPECT_EQ(kRig.Avatar->GetKeyFrames()[4]->GetFrameType(), ARKeyFrame::FT_ONLINE);
    // The solver kind is left on the robust MINPACK solver.
    EXPECT_EQ(Kx::TrackerBase::ms_kSolverBuilder.GetType(),
        Kx::PoseSolverBuilder::LM_MINPACK_ROBUST);
    Kx::TrackerBase::ms_kSolverBuilder.SetType(eSolver);
}

// Distances of the carried points to their bones' true pixels in a key
// frame; those of bones facing the camera squarely (cosine at least 0.7,
// away from the silhouette) also go to the second list.
void CarriedErrors(Rig& rkRig, int iFrame, const std::vector<std::vector<float>>& rkTruth,
    std::vector<double>& rkAll, std::vector<double>& rkFacing)
{
    KxSynthetic::Frame kFrame;
    const std::vector<float>& rkV = rkTruth[iFrame];
    ASSERT_TRUE(rkRig.Scene->Render(SyntheticScene::MakePose(rkV[0], rkV[1], rkV[2], rkV[3],
        rkV[4], rkV[5]), kFrame));
    for (const ARRefPoint& rkPoint : rkRig.Avatar->GetKeyFrames()[iFrame]->GetRefPoints())
    {
        const KxSynthetic::BonePixel* pkTrue = kFrame.FindBone(rkPoint.m_kName);
        ASSERT_TRUE(pkTrue) << rkPoint.m_kName;
        const double dError = (double)(rkPoint.m_kPoint - pkTrue->Pixel).Length();
        rkAll.push_back(dError);
        if (pkTrue->Cosine >= 0.7f)
        {
            rkFacing.push_back(dError);
        }
    }
}

TEST(TrackerForBundleGL, ClicksAreCarriedAlongTheSequence)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    ShowBackground(kRig);
    std::vector<std::vector<float>> kTruth;
    for (int i = 0; i < 8; i++)
    {
        float afV[6] = {0.01f * (float)i, 0.025f * (float)i, DEPTH, 0.5f * W + (float)i,
            0.5f * H - 0.5f * (float)i, 0.0f};
        kTruth.push_back(std::vector<float>(afV, afV + 6));
        ARKeyFrame* pkFrame = AddKeyFrame(kRig, afV, ARKeyFrame::FT_ONLINE);
        ASSERT_TRUE(pkFrame);
        // The user clicked the first key frame only: on the face.
        std::vector<ARRefPoint>& rkPoints = pkFrame->EditRefPoints();
        if (i > 0)
        {
            rkPoints.clear();
        }
        else
        {
            rkPoints.erase(std::remove_if(rkPoints.begin(), rkPoints.end(),
                [](const ARRefPoint& rkP) { return rkP.m_kName[0] == 'c'; }), rkPoints.end());
        }
    }
    const size_t uiClicks = kRig.Avatar->GetKeyFrames()[0]->GetRefPoints().size();
    ASSERT_GE(uiClicks, 20u);
    Kx::TrackerForBundle kTracker(&kRig.Context, kRig.Modifier.get());
    int iStop = -1;
    testing::internal::CaptureStdout();
    kTracker.TrackFromBegin(false, 0.9f, iStop);
    const std::string kPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(kPrinted.find("WP: 27 HP: 27"), std::string::npos) << kPrinted;
    EXPECT_EQ(iStop, 7);
    for (int i = 1; i < 8; i++)
    {
        std::vector<double> kAll, kFacing;
        CarriedErrors(kRig, i, kTruth, kAll, kFacing);
        std::printf("key frame %d: %zu points, median %.2f px, worst %.2f px; %zu facing, "
                    "worst %.2f px\n", i, kAll.size(), Errors::Quantile(kAll, 0.5),
            Errors::Quantile(kAll, 1.0), kFacing.size(), Errors::Quantile(kFacing, 1.0));
        EXPECT_EQ(kAll.size(), uiClicks) << i;
        // Every target is matched against the first key frame's patches:
        // points near the silhouette of the turning face (the outer points)
        // and on the nose drift as the view changes, by 10 px and more
        // after a turn of 0.15 rad; the face seen squarely follows within a
        // few pixels (whole-pixel matching of patches taken 0.18 rad
        // away). A flipped row order or a lost point is tens of pixels off.
        EXPECT_LT(Errors::Quantile(kAll, 0.5), 1.5) << i;
        EXPECT_GE(kFacing.size(), uiClicks / 2) << i;
        EXPECT_LT(Errors::Quantile(kFacing, 1.0), 3.5) << i;
    }
    // The last step's points are drawn white (or grey) into the picture
    // that shows its key frame.
    const ARRefPoint& rkPoint = kRig.Avatar->GetKeyFrames()[7]->GetRefPoints()[0];
    ASSERT_TRUE(kRig.Avatar->GetKeyFrames()[7]->GetMarkedImage());
    const unsigned char* aucPixel = kRig.Avatar->GetKeyFrames()[7]->GetShownImage()->GetData()
        + ((size_t)rkPoint.m_kPoint[1] * W + (size_t)rkPoint.m_kPoint[0]) * 4;
    EXPECT_GE(aucPixel[0], 204);
    EXPECT_EQ(aucPixel[0], aucPixel[2]);

    // Too few key frames.
    Rig kSmall(0);
    ASSERT_TRUE(kSmall.IsValid());
    Kx::TrackerForBundle kNone(&kSmall.Context, kSmall.Modifier.get());
    testing::internal::CaptureStdout();
    kNone.TrackFromBegin(false, 0.5f, iStop);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error \n"), std::string::npos);
}

TEST(TrackerForBundleGL, StopIndicesForwardAndBackward)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    for (int i = 0; i < 10; i++)
    {
        float afV[6] = {0.0f, 0.01f * (float)i, DEPTH, 0.5f * W, 0.5f * H, 0.0f};
        ASSERT_TRUE(AddKeyFrame(kRig, afV, ARKeyFrame::FT_ONLINE));
    }
    auto kClicksOnly = [&](int iClicked)
    {
        for (int i = 0; i < 10; i++)
        {
            if (i != iClicked)
            {
                kRig.Avatar->GetKeyFrames()[i]->EditRefPoints().clear();
            }
        }
    };
    auto kCarried = [&]()
    {
        std::vector<int> kHave;
        for (int i = 0; i < 10; i++)
        {
            kHave.push_back(kRig.Avatar->GetKeyFrames()[i]->GetRefPoints().empty() ? 0 : 1);
        }
        return kHave;
    };
    Kx::TrackerForBundle kTracker(&kRig.Context, kRig.Modifier.get());
    int iStop = -1;
    testing::internal::CaptureStdout();
    // Backward from the last key frame: targets 8, 7, 6 and 5.
    kClicksOnly(9);
    kTracker.TrackFromBegin(true, 0.5f, iStop);
    EXPECT_EQ(iStop, 5);
    EXPECT_EQ(kCarried(), std::vector<int>({0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    // Forward from the first: targets 1 to 5.
    kRig.Scene->ApplyPose(SyntheticScene::MakePose(0.0f, 0.0f, DEPTH, 0.5f * W, 0.5f * H));
    ARKeyFrame* pkFirst = kRig.Avatar->GetKeyFrames()[0];
    for (const char* acName : {"p1", "p2", "p3", "p4", "s3"})
    {
        const KxWm4::ARBone* pkBone = kRig.Avatar->GetHeadBonesByName(acName);
        ASSERT_TRUE(pkBone);
        Wm4::Vector2f kPixel;
        kRig.Scene->GetCamera()->Project(pkBone->GetWorldPosition(), kPixel, W, H, true, false);
        pkFirst->EditRefPoints().push_back(ARRefPoint(acName, kPixel));
    }
    kClicksOnly(0);
    kTracker.TrackFromBegin(false, 0.5f, iStop);
    EXPECT_EQ(iStop, 5);
    EXPECT_EQ(kCarried(), std::vector<int>({1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    // Both, as the calibration runs them.
    kTracker.Execute(0.9f, 0.85f);
    EXPECT_EQ(kTracker.GetForwardStopIndex(), 9);
    EXPECT_EQ(kTracker.GetBackwardStopIndex(), 1);
    testing::internal::GetCapturedStdout();
}

// The whole calibration: the user's head is the synthetic head scaled by
// 1.08 across, 1.03 in depth and 0.95 in height. One view fixes the head's
// size only up to its distance, and the adjustment holds the depth axis at
// the model's: the scale is recovered relative to the width (eye distance)
// and the depth in the same unit, which projects the same.
TEST(CalibrationGL, ScaledHeadIsFittedAndItsBonesLandOnTheFace)
{
    Rig kRig(0);
    ASSERT_TRUE(kRig.IsValid());
    ShowBackground(kRig);
    const Wm4::Vector3f kScale(1.08f, 1.03f, 0.95f);
    std::vector<std::vector<float>> kTruth;
    for (int i = 0; i < 6; i++)
    {
        float afV[6] = {0.04f, 0.1f * (float)i, DEPTH, 0.5f * W + 5.0f, 0.5f * H - 3.0f,
            0.03f};
        kTruth.push_back(std::vector<float>(afV, afV + 6));
        ARKeyFrame* pkFrame = AddKeyFrame(kRig, afV, ARKeyFrame::FT_ONLINE, kScale);
        ASSERT_TRUE(pkFrame);
        if (i > 0)
        {
            pkFrame->EditRefPoints().clear();
        }
    }
    // The true image of every bone of every view (the scaled head).
    std::vector<KxSynthetic::Frame> kFrames(kTruth.size());
    for (size_t i = 0; i < kTruth.size(); i++)
    {
        ARPose kPose = SyntheticScene::MakePose(kTruth[i][0], kTruth[i][1], kTruth[i][2],
            kTruth[i][3], kTruth[i][4], kTruth[i][5]);
        kPose.SetScale(kScale);
        ASSERT_TRUE(kRig.Scene->Render(kPose, kFrames[i]));
    }
    std::vector<KxWm4::ARKeyFramePtr> kKeyFrames = kRig.Avatar->GetKeyFrames();
    // Clicks of the first key frame at the true landmark images.
    kRig.Avatar->AdjustHeadRefPoints(kKeyFrames[0]->EditRefPoints());

    Kx::TrackerForBundle kPrepare(&kRig.Context, kRig.Modifier.get());
    kPrepare.Execute(kRig.Head->GetHead());
    int iStop = -1;
    testing::internal::CaptureStdout();
    kPrepare.TrackFromBegin(false, 5.0f / 6.0f, iStop);
    testing::internal::GetCapturedStdout();

    std::vector<KxWm4::ARKeyFramePtr> kClicked{kKeyFrames[0]};
    Kx::BundleCommand kCommand;
    kCommand.Set(kRig.Scene->GetCamera(), kClicked, kRig.Modifier.get(), kRig.Head->GetHead());
    kCommand.SetParams(FOCAL, FOCAL, DEPTH, (float)W, (float)H);
    ASSERT_TRUE(kCommand.Exec());
    ASSERT_TRUE(kCommand.IsAdjusted()) << kCommand.GetBundle().GetReport().Failure;
    const Kx::BundlePose& rkB = kCommand.GetBundle();
    std::printf("scale %.4f %.4f %.4f depth %.3f\n", rkB.GetSx(), rkB.GetSy(), rkB.GetSz(),
        rkB.GetDepth());
    // Height against width within 3%. The width itself follows once the
    // eyes' true distance from the camera is known: the fitted eyes lie at
    // the fitted depth plus their model depth, the true ones at 50 plus
    // theirs scaled by 1.03.
    EXPECT_NEAR(rkB.GetSy() / rkB.GetSx(), kScale[2] / kScale[0], 0.03 * kScale[2] / kScale[0]);
    float fEyeDepth = 0.0f;
    for (const char* acName : {"p1", "p2", "p3", "p4"})
    {
        Wm4::Vector3f kP, kN;
        ASSERT_TRUE(kRig.Head->GetBone(acName, kP, kN));
        fEyeDepth += 0.25f * kP[1];
    }
    const double dAbsoluteSx = rkB.GetSx() * (DEPTH + kScale[1] * fEyeDepth)
        / (rkB.GetDepth() + fEyeDepth);
    std::printf("width scale at the true eye distance %.4f\n", dAbsoluteSx);
    EXPECT_NEAR(dAbsoluteSx, kScale[0], 0.03 * kScale[0]);
    float afFitted[6];
    Vector(kKeyFrames[0]->GetPose(), afFitted);
    EXPECT_NEAR(afFitted[0], kTruth[0][0], 0.03);
    EXPECT_NEAR(afFitted[3], kTruth[0][3], 1.5);
    EXPECT_NEAR(afFitted[4], kTruth[0][4], 1.5);
    EXPECT_NEAR(afFitted[5], kTruth[0][5], 0.01);

    // Every fitted landmark bone, seen from each view's true turn and
    // image position at the fitted depth, lands on its true image.
    const std::set<std::string> kByRule = {"s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "p5",
        "p6", "p9", "p10", "p11", "p12"};
    for (size_t i = 0; i < kTruth.size(); i++)
    {
        std::vector<float> kPose = kTruth[i];
        kPose[2] = (float)rkB.GetDepth();
        if (i == 0)
        {
            kPose = std::vector<float>(afFitted, afFitted + 6);
        }
        std::vector<Wm4::Vector2f> kMoved = kRig.BonePixels(kPose.data());
        const std::vector<KxWm4::ARBone>& rkBones = kRig.Avatar->GetHeadBones();
        double dWorst = 0.0;
        int iCount = 0;
        for (size_t b = 0; b < rkBones.size(); b++)
        {
            const std::string& rkName = rkBones[b].GetName();
            const Kx::BundleLandmark* pkL = rkB.FindLandmark(rkName);
            const KxSynthetic::BonePixel* pkTrue = kFrames[i].FindBone(rkName);
            // Fitted bones only (the derived ones are placed by rule), and
            // those the view shows.
            if (!pkL || !pkTrue || !pkTrue->Facing || pkTrue->Cosine < 0.3f
                || kByRule.count(rkName))
            {
                continue;
            }
            dWorst = std::max(dWorst, (double)(kMoved[b] - pkTrue->Pixel).Length());
            iCount++;
        }
        std::printf("view %zu: %d bones, worst %.2f px\n", i, iCount, dWorst);
        EXPECT_GE(iCount, 10);
        EXPECT_LT(dWorst, 2.0) << "view " << i;
    }
}

}
