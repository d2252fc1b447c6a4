// The trackers on a realistic scene (OpenGL): the synthetic head wearing a
// face photograph over a photograph, a motion with fast stretches, another
// photograph covering the head for ten frames while it moves, light blur
// and sensor noise, at 320 x 240 and 640 x 480; and passes that take up to
// a third of the head out of the frame. A few frames are saved
// under build/artefacts/tracking with the bones where the tracker put them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "RealFaceScene.h"

using namespace KxTrackingRig;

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

const int FRAMES = 200;
const int COVER_FROM = 150;
const float SIGMA = 2.0f;

struct Case
{
    int Width, Height;
    // No accepted frame may be farther from the truth (mean bone
    // distance), and the mixed tracker's median 2D error before the cover.
    double MaxAcceptedError;
    double MedianPosition;
};

// A frame (RGBA, bottom row first) with the bones of a pose marked in
// green, saved for a person to look at.
void SaveFrame(Rig& rkRig, const std::vector<unsigned char>& rkFrame, const float afPose[6],
    const std::string& rkName)
{
    const int iW = rkRig.Width, iH = rkRig.Height;
    QImage kImage(iW, iH, QImage::Format_RGB888);
    for (int y = 0; y < iH; y++)
    {
        for (int x = 0; x < iW; x++)
        {
            const unsigned char* aucP = &rkFrame[((size_t)(iH - 1 - y) * iW + x) * 4];
            kImage.setPixel(x, y, qRgb(aucP[0], aucP[1], aucP[2]));
        }
    }
    for (const Wm4::Vector2f& rkP : rkRig.BonePixels(afPose))
    {
        const int iX = (int)std::lround(rkP.X()), iY = iH - 1 - (int)std::lround(rkP.Y());
        if (iX >= 0 && iX < iW && iY >= 0 && iY < iH)
        {
            kImage.setPixel(iX, iY, qRgb(0, 255, 0));
        }
    }
    QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
    kImage.save(QString::fromStdString(std::string(KX_ARTEFACT_DIR) + "/" + rkName));
}

std::string SizeName(const Case& rkC)
{
    return std::to_string(rkC.Width) + "x" + std::to_string(rkC.Height);
}

// The frames of a list, for a failure message.
std::string List(const std::vector<int>& rkFrames)
{
    std::string kText;
    for (int i : rkFrames)
    {
        kText += " " + std::to_string(i);
    }
    return kText.empty() ? " none" : kText;
}

class RealFace : public ::testing::TestWithParam<Case>
{
};

// The refined tracker with the pose of each frame's key-frame pass kept:
// its first solve of the frame.
class PassKeeper : public Kx::TrackerKFR
{
public:
    using Kx::TrackerKFR::TrackerKFR;
    virtual bool Process() override
    {
        m_bPassSolved = false;
        return Kx::TrackerKFR::Process();
    }
    virtual bool RunSolver(Kx::IPoseSolver* pkSolver) override
    {
        const bool bSolved = Kx::TrackerKFR::RunSolver(pkSolver);
        if (!m_bPassSolved)
        {
            m_bPassSolved = true;
            m_bPassApplied = bSolved;
            std::copy(pkSolver->m_afPose, pkSolver->m_afPose + 6, Pass);
        }
        return bSolved;
    }
    bool PassApplied() const { return m_bPassSolved && m_bPassApplied; }
    float Pass[6];

private:
    bool m_bPassSolved = false;
    bool m_bPassApplied = false;
};

}

TEST_P(RealFace, MixedTrackerNeverReportsACoveredOrMisplacedHead)
{
    const Case kCase = GetParam();
    RealFaceScenery kScenery(kCase.Width, kCase.Height);
    ASSERT_TRUE(kScenery.Valid) << "pictures in " << KX_TRACKING_TEST_DATA_DIR;
    Rig kRig(kScenery.Options);
    ASSERT_TRUE(kRig.IsValid());
    const std::vector<TruePose> kTruth =
        MakeRealMotion(FRAMES, kCase.Width, kCase.Height, COVER_FROM);
    Kx::TrackerMix kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    const Errors kE = RunSequence(kRig, kTracker, kTruth, SIGMA, 11u);
    ASSERT_EQ(kE.PerFrame.size(), kTruth.size());

    std::vector<int> kCoveredAccepted, kMisplaced;
    Errors kBefore;
    for (int i = 0; i < FRAMES; i++)
    {
        const FrameResult& rkR = kE.PerFrame[i];
        if (rkR.Accepted && kTruth[i].Covered)
        {
            kCoveredAccepted.push_back(i);
        }
        if (rkR.Accepted && rkR.Reprojection > kCase.MaxAcceptedError)
        {
            kMisplaced.push_back(i);
        }
        if (i < COVER_FROM)
        {
            kBefore.Add(rkR.Found, kTruth[i].V);
            kBefore.Accepted += rkR.Accepted ? 1 : 0;
        }
    }
    const double dRx = Errors::Quantile(kBefore.Component[0], 0.5);
    const double dRz = Errors::Quantile(kBefore.Component[1], 0.5);
    const double dAngle = Errors::Quantile(kBefore.Component[5], 0.5);
    const double d2D = Errors::Quantile(kBefore.Position2D, 0.5);
    const double dTy = Errors::Quantile(kBefore.TyRelative, 0.5);
    std::printf("TrackerMix %s: %d of %d frames accepted (%d before the cover); medians before the"
                " cover |dRx| %.4f |dRz| %.4f |dAngle| %.4f, 2D %.3f px, Ty %.3f%%\n",
        SizeName(kCase).c_str(), kE.Accepted, FRAMES, kBefore.Accepted, dRx, dRz, dAngle, d2D,
        100.0 * dTy);

    EXPECT_TRUE(kCoveredAccepted.empty()) << "covered frames accepted:" << List(kCoveredAccepted);
    EXPECT_TRUE(kMisplaced.empty()) << "accepted more than " << kCase.MaxAcceptedError
                                    << " px off:" << List(kMisplaced);
    EXPECT_EQ(kE.NonFiniteAccepted, 0);
    // Lost frames would also be misplaced ones: the head is held all along.
    EXPECT_GE(kBefore.Accepted, COVER_FROM * 95 / 100);
    EXPECT_LT(dRx, 0.03);
    EXPECT_LT(dRz, 0.03);
    EXPECT_LT(dAngle, 0.03);
    EXPECT_LT(d2D, kCase.MedianPosition);
    EXPECT_LT(dTy, 0.02);

    // What a person sees: the first frame, a fast one, a covered one and
    // the first after the cover, with the bones where the tracker has them.
    std::mt19937 kRng(3u);
    for (int i : {0, 45, COVER_FROM + 5, COVER_FROM + 10})
    {
        std::vector<unsigned char> kFrame;
        kRig.MakeFrame(kTruth[i], SIGMA, kRng, kFrame);
        SaveFrame(kRig, kFrame, kE.PerFrame[i].Found,
            "real-face-mix-" + SizeName(kCase) + "-" + std::to_string(i) + ".png");
    }
}

TEST_P(RealFace, RefinementIsNeverWorseThanTheKeyFramePass)
{
    const Case kCase = GetParam();
    RealFaceScenery kScenery(kCase.Width, kCase.Height);
    ASSERT_TRUE(kScenery.Valid) << "pictures in " << KX_TRACKING_TEST_DATA_DIR;
    Rig kRig(kScenery.Options);
    ASSERT_TRUE(kRig.IsValid());
    std::vector<TruePose> kTruth = MakeRealMotion(FRAMES, kCase.Width, kCase.Height, COVER_FROM);
    // No acceptance test: without the head in view there is nothing to
    // refine toward.
    kTruth.resize(COVER_FROM);

    PassKeeper kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    std::mt19937 kRng(11u);
    kRig.PlaceAvatar(kTruth[0].V);
    std::vector<unsigned char> kFrame;
    Errors kE;
    std::vector<double> kPassError, kFinalError;
    std::vector<int> kWorse;
    for (int i = 0; i < (int)kTruth.size(); i++)
    {
        kRig.MakeFrame(kTruth[i], SIGMA, kRng, kFrame);
        kTracker.SetData(kFrame.data());
        kTracker.Process();
        float afFound[6];
        kRig.GetAvatarPose(afFound);
        kE.Add(afFound, kTruth[i].V);
        if (!kTracker.PassApplied())
        {
            continue;
        }
        // Mean bone distance to the truth of the key-frame pass's pose and
        // of the pose the refinement leaves.
        const std::vector<Wm4::Vector2f> kTrue = kRig.BonePixels(kTruth[i].V);
        const std::vector<Wm4::Vector2f> kPass = kRig.BonePixels(kTracker.Pass);
        const std::vector<Wm4::Vector2f> kFinal = kRig.BonePixels(afFound);
        double dPass = 0.0, dFinal = 0.0;
        for (size_t b = 0; b < kTrue.size(); b++)
        {
            dPass += (kPass[b] - kTrue[b]).Length() / (double)kTrue.size();
            dFinal += (kFinal[b] - kTrue[b]).Length() / (double)kTrue.size();
        }
        kPassError.push_back(dPass);
        kFinalError.push_back(dFinal);
        // A refinement step may land a little either side of the pass's
        // pose; never clearly farther from the head.
        if (dFinal > dPass + 0.25)
        {
            kWorse.push_back(i);
        }
    }
    const double dPassMedian = Errors::Quantile(kPassError, 0.5);
    const double dFinalMedian = Errors::Quantile(kFinalError, 0.5);
    std::printf("TrackerKFR %s: key-frame pass median %.3f px, refined %.3f px (mean bone"
                " distance); medians |dRx| %.4f |dRz| %.4f, 2D %.3f px, Ty %.3f%%\n",
        SizeName(kCase).c_str(), dPassMedian, dFinalMedian,
        Errors::Quantile(kE.Component[0], 0.5), Errors::Quantile(kE.Component[1], 0.5),
        Errors::Quantile(kE.Position2D, 0.5), 100.0 * Errors::Quantile(kE.TyRelative, 0.5));

    ASSERT_GE(kPassError.size(), kTruth.size() / 2);
    EXPECT_TRUE(kWorse.empty()) << "refined pose farther from the head than the key-frame"
                                   " pass's:" << List(kWorse);
    EXPECT_LE(dFinalMedian, dPassMedian + 0.02);
    if (kCase.Width == W)
    {
        EXPECT_LT(Errors::Quantile(kE.Component[0], 0.5), 0.05);
        EXPECT_LT(Errors::Quantile(kE.Component[1], 0.5), 0.05);
        EXPECT_LT(Errors::Quantile(kE.Position2D, 0.5), 2.5);
    }
}

// The head passes to the right edge and to the left until about a third
// of it is out of the frame, and comes back. While three quarters of it or
// more are in the frame it is tracked as in plain view; no accepted pose is
// farther from the truth than on the covered sequence.
TEST_P(RealFace, MixedTrackerKeepsAHeadPartlyOutOfTheFrame)
{
    const Case kCase = GetParam();
    RealFaceScenery kScenery(kCase.Width, kCase.Height);
    ASSERT_TRUE(kScenery.Valid) << "pictures in " << KX_TRACKING_TEST_DATA_DIR;
    Rig kRig(kScenery.Options);
    ASSERT_TRUE(kRig.IsValid());
    const std::vector<TruePose> kTruth = MakeEdgeMotion(kCase.Width, kCase.Height);
    const int iFrames = (int)kTruth.size();
    Kx::TrackerMix kTracker(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    const Errors kE = RunSequence(kRig, kTracker, kTruth, SIGMA, 13u);
    ASSERT_EQ(kE.PerFrame.size(), kTruth.size());

    // Frames in plain view, frames with at least three quarters of the
    // head inside, and the others.
    int aiFrames[3] = {0, 0, 0}, aiAccepted[3] = {0, 0, 0};
    std::vector<int> kPartlyLost, kMisplaced;
    double dLeast = 1.0, dWorst = 0.0;
    for (int i = 0; i < iFrames; i++)
    {
        const FrameResult& rkR = kE.PerFrame[i];
        const double dShare = kRig.HeadShareInside(kTruth[i].V);
        dLeast = std::min(dLeast, dShare);
        const int iKind = dShare >= 1.0 ? 0 : dShare >= 0.75 ? 1 : 2;
        aiFrames[iKind]++;
        aiAccepted[iKind] += rkR.Accepted ? 1 : 0;
        if (iKind == 1 && !rkR.Accepted)
        {
            kPartlyLost.push_back(i);
        }
        if (rkR.Accepted)
        {
            dWorst = std::max(dWorst, rkR.Reprojection);
            if (rkR.Reprojection > kCase.MaxAcceptedError)
            {
                kMisplaced.push_back(i);
            }
        }
    }
    auto kRate = [&](int iKind) {
        return aiFrames[iKind] > 0 ? (double)aiAccepted[iKind] / aiFrames[iKind] : 0.0;
    };
    std::printf("TrackerMix %s at the frame's edge: in plain view %d of %d frames accepted, with"
                " at least 75%% of the head inside %d of %d, with less %d of %d (least %.0f%%);"
                " worst accepted error %.2f px\n",
        SizeName(kCase).c_str(), aiAccepted[0], aiFrames[0], aiAccepted[1], aiFrames[1],
        aiAccepted[2], aiFrames[2], 100.0 * dLeast, dWorst);

    // The passes reach the frame's edge and go past three quarters.
    ASSERT_GE(aiFrames[1], iFrames / 10);
    ASSERT_GT(aiFrames[2], 0);
    EXPECT_GE(kRate(0), 0.95);
    // At the rate of the frames in plain view, give or take one frame (a
    // solve that does not converge).
    EXPECT_GE(aiAccepted[1] + 1, kRate(0) * aiFrames[1])
        << "frames lost with three quarters of the head in view:" << List(kPartlyLost);
    EXPECT_TRUE(kMisplaced.empty()) << "accepted more than " << kCase.MaxAcceptedError
                                    << " px off:" << List(kMisplaced);
    EXPECT_EQ(kE.NonFiniteAccepted, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFace,
    ::testing::Values(Case{320, 240, 10.0, 1.5}, Case{640, 480, 20.0, 3.0}),
    [](const ::testing::TestParamInfo<Case>& rkInfo) { return SizeName(rkInfo.param); });
