// The whole road of the mirror on a generated clip, at 320 x 240 and
// 640 x 480: the synthetic head wearing a face photograph moves and turns,
// slides out on the right, is gone for a while and comes back elsewhere.
// Against the clip's truth: the frames with the whole head in view are
// held, the glasses are drawn where the truth puts them, nothing is held
// while the head is gone, and the head is found again soon after its
// return. The window's pictures (every tenth frame) and its video go to
// build/artefacts/mirror/<size>/, and each picture is checked against the
// clip's frame: the glasses show where the mirror says it drew them, and
// nothing shows while the head is not held.
#include "MirrorRun.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace KxMirrorTesting;

namespace
{

struct Size
{
    int Width, Height;
};

std::string Name(const Size& rkSize)
{
    return std::to_string(rkSize.Width) + "x" + std::to_string(rkSize.Height);
}

class Road : public ::testing::TestWithParam<Size>
{
};

// What differs between a picture the window showed and the clip's frame
// (both top row first, BGR): how many pixels, and their centre.
struct Difference
{
    int Pixels = 0;
    double X = 0.0, Y = 0.0;
};

Difference Compare(const cv::Mat& rkShown, const cv::Mat& rkFrame)
{
    Difference kD;
    for (int y = 0; y < rkShown.rows; y++)
    {
        for (int x = 0; x < rkShown.cols; x++)
        {
            const cv::Vec3b kA = rkShown.at<cv::Vec3b>(y, x), kB = rkFrame.at<cv::Vec3b>(y, x);
            const int iDiff = std::abs(kA[0] - kB[0]) + std::abs(kA[1] - kB[1])
                + std::abs(kA[2] - kB[2]);
            if (iDiff > 60)
            {
                kD.Pixels++;
                kD.X += x;
                kD.Y += y;
            }
        }
    }
    if (kD.Pixels > 0)
    {
        kD.X /= kD.Pixels;
        kD.Y /= kD.Pixels;
    }
    return kD;
}

}

TEST_P(Road, HoldsTheHeadLosesItAndFindsItAgainWithTheGlassesOnTheFace)
{
    const Size kSize = GetParam();
    std::string kError;
    const Clip& rkClip = ClipOf(kSize.Width, kSize.Height, kError);
    ASSERT_TRUE(rkClip.Valid) << kError;
    const std::string kPictures = std::string(KX_ARTEFACT_DIR) + "/" + Name(kSize);
    QDir(QString::fromStdString(kPictures)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kPictures)));

    KxMirror::Settings kSettings;
    kSettings.Video = rkClip.Video;
    kSettings.DataFolder = KX_MIRROR_DATA_DIR;
    kSettings.SaveFolder = kPictures;
    MirrorRun kRun;
    ASSERT_TRUE(kRun.Start(kSettings, kError)) << kError;
    const int iFrames = (int)rkClip.Frames.size();
    kRun.RunToEnd(4 * iFrames);
    const std::vector<KxMirror::FrameReport>& rkReports = kRun.Mirror().GetReports();
    const KxMirrorClip::Figures kF = KxMirrorClip::Score(rkClip.Frames, rkReports);
    std::printf("%s", KxMirrorClip::Describe(kF, kSize.Width, kSize.Height).c_str());

    // Every frame of the file, each once and in order.
    ASSERT_EQ((int)rkReports.size(), iFrames);
    for (int i = 0; i < iFrames; i++)
    {
        ASSERT_EQ(rkReports[i].Frame, i);
    }
    const KxMirrorClip::ClipPlan kPlan;
    ASSERT_GT(kF.Visible, kPlan.InView);
    ASSERT_GE(kF.GoneFrames, kPlan.Gone);
    EXPECT_GE(kF.VisibleHeld, (int)std::ceil(0.95 * kF.Visible));
    EXPECT_LE(kF.GlassesMedian, 1.0);
    EXPECT_LE(kF.Glasses95, 3.0);
    std::string kFar;
    for (int i : kF.FarFrames)
        kFar += " " + std::to_string(i);
    EXPECT_TRUE(kF.FarFrames.empty()) << "held more than 8 px off, or while gone:" << kFar;
    EXPECT_EQ(kF.GoneHeld, 0);
    // Back elsewhere: a quarter of the picture or more from where it was
    // last seen.
    ASSERT_GE(kF.ReturnFrame, kPlan.ReturnFrame());
    const KxMirrorClip::TrueFrame& rkBack = rkClip.Frames[kF.ReturnFrame];
    int iLastSeen = kPlan.InView;
    while (iLastSeen + 1 < iFrames && !rkClip.Frames[iLastSeen + 1].Gone)
        iLastSeen++;
    const KxMirrorClip::TrueFrame& rkLeft = rkClip.Frames[iLastSeen];
    EXPECT_GT(std::hypot(rkBack.Pose[3] - rkLeft.Pose[3], rkBack.Pose[4] - rkLeft.Pose[4]),
        0.25 * kSize.Width);
    EXPECT_GE(kF.RefindDelay, 0) << "never found again";
    EXPECT_LE(kF.RefindDelay, 5);
    // Found again from the face rectangle, facing the camera: the start
    // pose lies near the true one.
    int iStarts = 0;
    for (int i = kF.ReturnFrame; i < iFrames && i <= kF.ReturnFrame + 5; i++)
    {
        const KxMirror::FrameReport& rkR = rkReports[i];
        if (!rkR.StartedFromFace)
            continue;
        iStarts++;
        const float* afTrue = rkClip.Frames[i].Pose;
        EXPECT_LT(std::hypot(rkR.Start[3] - afTrue[3], rkR.Start[4] - afTrue[4]),
            0.015 * kSize.Width) << "frame " << i;
        EXPECT_LT(std::fabs(rkR.Start[2] - afTrue[2]), 0.03 * afTrue[2]) << "frame " << i;
    }
    EXPECT_GT(iStarts, 0) << "not started from the face after its return";
    // The filter ran only while the head was not held.
    for (size_t i = 1; i < rkReports.size(); i++)
    {
        EXPECT_EQ(rkReports[i].FilterRan, !rkReports[i - 1].Held) << "frame " << i;
    }

    // What the window showed against the clip's frames.
    cv::VideoCapture kClip(rkClip.Video);
    ASSERT_TRUE(kClip.isOpened());
    int iChecked = 0, iHeldChecked = 0;
    cv::Mat kFrame;
    for (int i = 0; i < iFrames && kClip.read(kFrame); i++)
    {
        char acName[64];
        std::snprintf(acName, sizeof(acName), "/mirror-%04d.png", i);
        const cv::Mat kShown = cv::imread(kPictures + acName, cv::IMREAD_COLOR);
        if (kShown.empty())
        {
            continue;
        }
        ASSERT_EQ(kShown.size(), kFrame.size());
        iChecked++;
        const Difference kD = Compare(kShown, kFrame);
        const KxMirror::FrameReport& rkR = rkReports[i];
        if (!rkR.Held)
        {
            // No glasses while the head is not held.
            EXPECT_LT(kD.Pixels, kSize.Width * kSize.Height / 500) << "frame " << i;
            continue;
        }
        if (!rkClip.Frames[i].Visible())
        {
            // Partly out of the picture: so are the glasses.
            continue;
        }
        iHeldChecked++;
        // The glasses: a frame about a sixth of the picture wide, around
        // the bridge where the mirror says it drew it (the temples and the
        // turn move the centre of what shows a little).
        EXPECT_GT(kD.Pixels, kSize.Width * kSize.Height / 400) << "frame " << i;
        const double dOff = std::hypot(kD.X - rkR.GlassesX,
            kD.Y - ((double)kSize.Height - 1.0 - rkR.GlassesY));
        EXPECT_LT(dOff, 0.04 * kSize.Width) << "frame " << i << ": the glasses show around ("
                                            << kD.X << ", " << kD.Y << ")";
    }
    EXPECT_GE(iChecked, iFrames / 10);
    EXPECT_GE(iHeldChecked, iChecked / 2);
    EXPECT_FALSE(QDir(QString::fromStdString(kPictures)).entryList({"mirror.avi"}).isEmpty());
}

// The plain road through what the window does under it: a renderer
// rebuilt by a context reset, then the stream closed and opened again (a
// camera switched; a file starts again). The mirror takes no step; the
// glasses stay on the face and no frame is held off it.
TEST(RoadThrough, ARendererResetAndAReopenedStream)
{
    std::string kError;
    const Clip& rkClip = ClipOf(320, 240, kError);
    ASSERT_TRUE(rkClip.Valid) << kError;
    KxMirror::Settings kSettings;
    kSettings.Video = rkClip.Video;
    kSettings.DataFolder = KX_MIRROR_DATA_DIR;
    MirrorRun kRun;
    ASSERT_TRUE(kRun.Start(kSettings, kError)) << kError;
    const std::vector<KxMirror::FrameReport>& rkReports = kRun.Mirror().GetReports();
    auto kRunFrames = [&](int iFrames) {
        const size_t uiTo = rkReports.size() + (size_t)iFrames;
        for (int i = 0; i < 20 * iFrames && rkReports.size() < uiTo && kRun.Step(); i++)
        {
        }
    };
    kRunFrames(25);
    ASSERT_TRUE(rkReports.back().Held);
    kRun.Window().SetContext(KxWm4::QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA,
        Wm4::FrameBuffer::DT_DEPTH_16), KxWm4::QWindow::RC_RESET);
    const size_t uiReset = rkReports.size();
    kRunFrames(15);
    kRun.Window().CloseStream();
    kRun.Window().OpenStream();
    const size_t uiReopen = rkReports.size();
    kRunFrames(30);
    ASSERT_GE(rkReports.size(), uiReopen + 30);

    const KxMirrorClip::Figures kF = KxMirrorClip::Score(rkClip.Frames, rkReports);
    std::printf("%s", KxMirrorClip::Describe(kF, 320, 240).c_str());
    std::string kFar;
    for (int i : kF.FarFrames)
        kFar += " " + std::to_string(i);
    EXPECT_TRUE(kFar.empty()) << "held more than 8 px off, or while gone:" << kFar;
    EXPECT_GE(kF.VisibleHeld, (int)std::ceil(0.9 * kF.Visible));
    // Held again right after each.
    EXPECT_TRUE(rkReports[uiReset + 2].Held);
    EXPECT_TRUE(rkReports[uiReopen + 2].Held);
    EXPECT_LT(rkReports[uiReopen].Frame, 5) << "the file did not start again";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Road, ::testing::Values(Size{320, 240}, Size{640, 480}),
    [](const ::testing::TestParamInfo<Size>& rkInfo) { return Name(rkInfo.param); });
