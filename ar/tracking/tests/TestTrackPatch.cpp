#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "KxLogHandler.h"
#include "KxTrackPatch.h"
#include "PrintVectors.h"

using Kx::ITrackPatch;
using Kx::TrackPatch;
using Kx::TrackPatchBuilder;
using Kx::TrackPatchPyramid;

namespace
{

const int W = 320, H = 240;

// Smoothed noise with a unique best match everywhere: a field larger than
// the image, blurred and stretched to 0..255.
cv::Mat MakeField(unsigned uiSeed)
{
    cv::Mat kField(H + 160, W + 160, CV_32FC1);
    cv::RNG kRng(uiSeed);
    kRng.fill(kField, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(kField, kField, cv::Size(0, 0), 2.0);
    cv::normalize(kField, kField, 0.0, 255.0, cv::NORM_MINMAX);
    return kField;
}

// A W x H buffer of the field seen with its content moved by (dx, dy):
// the sample at (x, y) is the field at (x - dx, y - dy). The matched
// sample (byte 1, or byte 0 at one byte per pixel) carries the picture;
// every other byte is noise the trackers must not read.
std::vector<unsigned char> MakeImage(const cv::Mat& rkField, int iBpp,
    int iDx, int iDy)
{
    std::vector<unsigned char> kImage((size_t)W * H * iBpp);
    std::mt19937 kRng(5);
    for (auto& rucByte : kImage)
    {
        rucByte = (unsigned char)(kRng() & 0xff);
    }
    const int iSample = iBpp > 1 ? 1 : 0;
    for (int y = 0; y < H; y++)
    {
        for (int x = 0; x < W; x++)
        {
            float fV = rkField.at<float>(y - iDy + 80, x - iDx + 80);
            kImage[(size_t)iBpp * (x + (size_t)W * y) + iSample] =
                (unsigned char)std::lround(fV);
        }
    }
    return kImage;
}

std::unique_ptr<ITrackPatch> MakeTracker(int iKind, int iBpp)
{
    std::unique_ptr<ITrackPatch> pkTracker(
        TrackPatchBuilder((TrackPatchBuilder::eType)iKind).Create());
    pkTracker->SetDataDimensions(W, H, iBpp);
    return pkTracker;
}

// A tracker with no Execute of its own.
class BareTracker : public ITrackPatch
{
public:
    void AddStartPoint(int, int, int) override {}
    void ClearStartPoints() override {}
    void SetRefImg(unsigned char*) override {}
    void SetWorkImg(unsigned char*) override {}
    void SetDataDimensions(int, int, int) override {}
    std::map<int, Wm4::Vector2f>* GetTrackedPoints() override { return &m_kPoints; }
    const std::map<int, double>& GetScores() override { return m_kScores; }
    void PostPrintPatch(int) override {}

private:
    std::map<int, Wm4::Vector2f> m_kPoints;
    std::map<int, double> m_kScores;
};

}

//----------------------------------------------------------------------------
// Configuration, interface defaults and builder.
//----------------------------------------------------------------------------
TEST(ZnccConfig, DefaultsSettersAndPrint)
{
    TrackPatch kTracker;
    testing::internal::CaptureStdout();
    kTracker.PrintConfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "DEFAULT:\nWP: 0 HP: 0\nWS: 0 HS: 0\nCUSTOM: 0\nOFFSETS: 0\n");

    kTracker.SetDefaultPatchDim(15, 17);
    kTracker.SetDefaultSearchDim(40, 42);
    kTracker.SetCustomPatchDim(7, 9, 11);
    kTracker.SetCustomPatchDim(3, 27, 27);
    kTracker.SetCustomPatchDim(3, 5, 5);  // kept: the first entry
    kTracker.SetCustomSearchDim(3, 21, 21);
    kTracker.SetCustomSearchDim(3, 1, 1);
    kTracker.SetCustomOffset(3, 13, 0);
    kTracker.SetCustomOffset(3, -4, 4);
    kTracker.SetCustomOffset(-2, -4, 4);
    testing::internal::CaptureStdout();
    kTracker.PrintConfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "DEFAULT:\n"
        "WP: 15 HP: 17\n"
        "WS: 40 HS: 42\n"
        "CUSTOM: 2\n"
        "3 WP: 27 HP: 27\n"
        "3 WS: 21 HS: 21\n"
        "7 WP: 9 HP: 11\n"
        "OFFSETS: 2\n"
        "-2 X: -4 Y: 4\n"
        "3 X: 13 Y: 0\n");
}

TEST(ITrackPatch, ExecuteWithoutOverrideSaysSoAndFails)
{
    BareTracker kBare;
    std::map<int, Wm4::Vector2f> kReference;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kBare.Execute());
    EXPECT_FALSE(kBare.Execute(kReference));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "error bool Execute() is not implemented\n"
        "error bool Execute(map<int, Wm4::Vector2f>) is not implemented\n");

    TrackPatchPyramid kPyramid;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kPyramid.Execute(kReference));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TrackPatchBuilder, CreateAndToggle)
{
    KxWm4::LogHandler::Initialize();
    KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
    ASSERT_NE(pkLog, nullptr);
    pkLog->SetMinLevel(0);
    pkLog->SetConsoleOutputEnabled(false);

    TrackPatchBuilder kBuilder;
    EXPECT_EQ(kBuilder.GetType(), TrackPatchBuilder::TRACKPATCH_PYRAMID);
    std::unique_ptr<ITrackPatch> pkA(kBuilder.Create());
    EXPECT_NE(dynamic_cast<TrackPatchPyramid*>(pkA.get()), nullptr);

    pkLog->Flush(-1);
    kBuilder.Toggle();
    EXPECT_EQ(kBuilder.GetType(), TrackPatchBuilder::TRACKPATCH_NORMAL);
    EXPECT_EQ(pkLog->GetLastLog(1), "Normal patch tracker");
    std::unique_ptr<ITrackPatch> pkB(kBuilder.Create());
    EXPECT_NE(dynamic_cast<TrackPatch*>(pkB.get()), nullptr);

    kBuilder.Toggle();
    EXPECT_EQ(pkLog->GetLastLog(1), "Pyramid patch tracker");
    EXPECT_EQ(kBuilder.GetType(), TrackPatchBuilder::TRACKPATCH_PYRAMID);

    kBuilder.SetType((TrackPatchBuilder::eType)2);
    EXPECT_EQ(kBuilder.Create(), nullptr);
    KxWm4::LogHandler::Terminate();
}

//----------------------------------------------------------------------------
// Integer shifts are found exactly, plainly and through the pyramid, at 1,
// 3 and 4 bytes per pixel, for the sizes the trackers use.
//----------------------------------------------------------------------------
TEST(TrackPatchShift, FindsIntegerShiftsExactly)
{
    const cv::Mat kField = MakeField(1);
    struct Size
    {
        int PW, PH, SW, SH;
    };
    const Size akSizes[] = {{15, 15, 40, 40}, {27, 27, 21, 21},
        {17, 17, 15, 15}};
    const int aiShift[][2] = {{0, 0}, {3, -2}, {-5, 4}, {6, 6}};
    // Far enough from the border for the 27 x 27 template to fit on the
    // coarsest pyramid level.
    const int aiPoints[][2] = {{60, 50}, {160, 120}, {250, 190}, {101, 61},
        {262, 41}};

    for (int iKind : {0, 1})
    {
        for (int iBpp : {1, 3, 4})
        {
            for (const Size& rkSize : akSizes)
            {
                for (const auto& riShift : aiShift)
                {
                    // Shifts beyond the window of the plain tracker are
                    // not asked for.
                    if (iKind == 0 && (std::abs(riShift[0]) > rkSize.SW / 2 ||
                        std::abs(riShift[1]) > rkSize.SH / 2))
                    {
                        continue;
                    }
                    auto kRef = MakeImage(kField, iBpp, 0, 0);
                    auto kWork = MakeImage(kField, iBpp, riShift[0],
                        riShift[1]);
                    auto pkTracker = MakeTracker(iKind, iBpp);
                    pkTracker->SetDefaultPatchDim(rkSize.PW, rkSize.PH);
                    pkTracker->SetDefaultSearchDim(rkSize.SW, rkSize.SH);
                    for (int i = 0; i < 5; i++)
                    {
                        pkTracker->AddStartPoint(i, aiPoints[i][0],
                            aiPoints[i][1]);
                    }
                    pkTracker->SetRefImg(kRef.data());
                    pkTracker->SetWorkImg(kWork.data());
                    ASSERT_TRUE(pkTracker->Execute());
                    auto& rkPoints = *pkTracker->GetTrackedPoints();
                    for (int i = 0; i < 5; i++)
                    {
                        SCOPED_TRACE(testing::Message() << "kind " << iKind
                            << " bpp " << iBpp << " patch " << rkSize.PW
                            << " search " << rkSize.SW << " shift "
                            << riShift[0] << "," << riShift[1] << " point "
                            << i);
                        ASSERT_EQ(rkPoints.count(i), 1u);
                        EXPECT_EQ(rkPoints[i][0],
                            (float)(aiPoints[i][0] + riShift[0]));
                        EXPECT_EQ(rkPoints[i][1],
                            (float)(aiPoints[i][1] + riShift[1]));
                        EXPECT_GT(pkTracker->GetScores().at(i), 0.99);
                    }
                }
            }
        }
    }
}

TEST(TrackPatchShift, PyramidFindsLargeShifts)
{
    const cv::Mat kField = MakeField(2);
    auto kRef = MakeImage(kField, 3, 0, 0);
    auto kWork = MakeImage(kField, 3, 19, -14);
    auto pkTracker = MakeTracker(1, 3);
    pkTracker->SetDefaultPatchDim(15, 15);
    pkTracker->SetDefaultSearchDim(40, 40);
    pkTracker->AddStartPoint(1, 150, 110);
    pkTracker->AddStartPoint(2, 90, 170);
    pkTracker->SetRefImg(kRef.data());
    pkTracker->SetWorkImg(kWork.data());
    ASSERT_TRUE(pkTracker->Execute());
    auto& rkPoints = *pkTracker->GetTrackedPoints();
    ASSERT_EQ(rkPoints.size(), 2u);
    EXPECT_EQ(rkPoints[1], Wm4::Vector2f(169.0f, 96.0f));
    EXPECT_EQ(rkPoints[2], Wm4::Vector2f(109.0f, 156.0f));
}

TEST(TrackPatchShift, OffsetsMoveTheTemplateOrTheWindowOnly)
{
    const cv::Mat kField = MakeField(3);
    auto kRef = MakeImage(kField, 4, 0, 0);
    auto kWork = MakeImage(kField, 4, 4, -3);
    // The plain tracker matches the template around start + offset and
    // takes the offset off again; the pyramid only moves its search window
    // by the offset (unscaled, at every level), so its offsets stay within
    // the reach of its finest search.
    const int aiOffset[2][2] = {{13, 0}, {3, -2}};
    for (int iKind : {0, 1})
    {
        auto pkTracker = MakeTracker(iKind, 4);
        pkTracker->SetDefaultPatchDim(15, 15);
        pkTracker->SetDefaultSearchDim(40, 40);
        pkTracker->SetCustomOffset(5, aiOffset[iKind][0], aiOffset[iKind][1]);
        pkTracker->AddStartPoint(5, 140, 100);
        pkTracker->SetRefImg(kRef.data());
        pkTracker->SetWorkImg(kWork.data());
        ASSERT_TRUE(pkTracker->Execute());
        // The reported point is the start point's match in both trackers.
        EXPECT_EQ(pkTracker->GetTrackedPoints()->at(5),
            Wm4::Vector2f(144.0f, 97.0f)) << iKind;
    }

    // With the template moved onto a flat region, only the offset makes
    // the point trackable.
    auto kFlatRef = kRef, kFlatWork = kWork;
    for (int y = 80; y < 120; y++)
    {
        for (int x = 120; x < 150; x++)
        {
            kFlatRef[4 * (x + (size_t)W * y) + 1] = 90;
            kFlatWork[4 * (x + (size_t)W * y) + 1] = 90;
        }
    }
    TrackPatch kPlain;
    kPlain.SetDataDimensions(W, H, 4);
    kPlain.SetDefaultPatchDim(15, 15);
    kPlain.SetDefaultSearchDim(20, 20);
    kPlain.AddStartPoint(5, 135, 100);
    kPlain.AddStartPoint(6, 135, 100);
    kPlain.SetCustomOffset(6, 28, 0);
    kPlain.SetRefImg(kFlatRef.data());
    kPlain.SetWorkImg(kFlatWork.data());
    ASSERT_TRUE(kPlain.Execute());
    EXPECT_EQ(kPlain.GetTrackedPoints()->count(5), 0u);
    EXPECT_EQ(kPlain.GetTrackedPoints()->at(6), Wm4::Vector2f(139.0f, 97.0f));
}

TEST(TrackPatch, ExecuteWithReferencePositions)
{
    const cv::Mat kField = MakeField(4);
    auto kRef = MakeImage(kField, 3, 0, 0);
    auto kWork = MakeImage(kField, 3, 5, 2);
    TrackPatch kTracker;
    kTracker.SetDataDimensions(W, H, 3);
    kTracker.SetDefaultPatchDim(27, 27);
    kTracker.SetDefaultSearchDim(21, 21);
    kTracker.SetCustomOffset(1, 13, 0);     // not used by this form
    kTracker.AddStartPoint(1, 103, 62);     // window centre: near the match
    kTracker.AddStartPoint(2, 200, 150);    // no reference: no result
    kTracker.AddStartPoint(3, 40, 40);      // reference template outside
    kTracker.SetRefImg(kRef.data());
    kTracker.SetWorkImg(kWork.data());
    kTracker.PostPrintPatch(5);
    std::map<int, Wm4::Vector2f> kReference = {{1, Wm4::Vector2f(100.7f, 60.2f)},
        {3, Wm4::Vector2f(5.0f, 100.0f)}, {9, Wm4::Vector2f(50.0f, 50.0f)}};
    ASSERT_TRUE(kTracker.Execute(kReference));
    auto& rkPoints = *kTracker.GetTrackedPoints();
    ASSERT_EQ(rkPoints.size(), 1u);
    EXPECT_EQ(rkPoints[1], Wm4::Vector2f(105.0f, 62.0f));
    EXPECT_GT(kTracker.GetScores().at(1), 0.99);
    EXPECT_EQ(kTracker.GetScores().size(), 1u);
    EXPECT_EQ(kTracker.GetPrintCounter(), 5);

    // The plain form lowers the counter once per matched point.
    kTracker.AddStartPoint(4, 150, 100);
    ASSERT_TRUE(kTracker.Execute());
    EXPECT_EQ(kTracker.GetPrintCounter(), 1);
}

//----------------------------------------------------------------------------
// Border and degenerate cases: a defined result, nothing read outside the
// image.
//----------------------------------------------------------------------------
TEST(TrackPatch, BorderRules)
{
    const cv::Mat kField = MakeField(5);
    auto kRef = MakeImage(kField, 3, 0, 0);
    auto kWork = MakeImage(kField, 3, 0, 0);
    // MATCHED: found in place. EDGE: matched, but the window never holds
    // the last column or row, so a template touching the right or bottom
    // edge is matched one pixel short. LOST: reported at the start point
    // with score 0.5. NONE: no result.
    enum Result { MATCHED, EDGE, LOST, NONE };
    struct Case
    {
        const char* Name;
        int X, Y, PW, PH, SW, SH;
        Result Expected;
    };
    const Case akCases[] =
    {
        // Template 15 wide: left = x - 7; right edge touched at x = W - 8.
        {"template touches the right edge", W - 8, 100, 15, 15, 6, 6, EDGE},
        {"one pixel further", W - 7, 100, 15, 15, 6, 6, LOST},
        {"template touches the bottom edge", 100, H - 8, 15, 15, 6, 6, EDGE},
        {"one pixel below", 100, H - 7, 15, 15, 6, 6, LOST},
        {"template touches the left edge", 7, 100, 15, 15, 6, 6, MATCHED},
        {"one pixel left", 6, 100, 15, 15, 6, 6, LOST},
        {"start point far outside", W + 40, -30, 15, 15, 6, 6, LOST},
        // Window = template + 0: at x = W - 8 it would end on the edge and
        // loses a column, leaving it narrower than the template.
        {"window loses the last column", W - 8, 100, 15, 15, 0, 0, NONE},
        {"window one pixel inside", W - 9, 100, 15, 15, 0, 0, MATCHED},
        {"window loses the last row", 100, H - 8, 15, 15, 0, 0, NONE},
        {"empty template", 100, 100, 0, 15, 6, 6, NONE},
        {"negative search", 100, 100, 15, 15, -40, 6, NONE},
    };
    for (const Case& rkCase : akCases)
    {
        TrackPatch kTracker;
        kTracker.SetDataDimensions(W, H, 3);
        kTracker.SetDefaultPatchDim(rkCase.PW, rkCase.PH);
        kTracker.SetDefaultSearchDim(rkCase.SW, rkCase.SH);
        kTracker.AddStartPoint(1, rkCase.X, rkCase.Y);
        kTracker.SetRefImg(kRef.data());
        kTracker.SetWorkImg(kWork.data());
        ASSERT_TRUE(kTracker.Execute()) << rkCase.Name;
        auto& rkPoints = *kTracker.GetTrackedPoints();
        const auto& rkScores = kTracker.GetScores();
        const Wm4::Vector2f kStart((float)rkCase.X, (float)rkCase.Y);
        switch (rkCase.Expected)
        {
        case MATCHED:
            ASSERT_EQ(rkPoints.count(1), 1u) << rkCase.Name;
            EXPECT_EQ(rkPoints[1], kStart) << rkCase.Name;
            EXPECT_GT(rkScores.at(1), 0.99) << rkCase.Name;
            break;
        case EDGE:
            ASSERT_EQ(rkPoints.count(1), 1u) << rkCase.Name;
            EXPECT_EQ((rkPoints[1] - kStart).Length(), 1.0f) << rkCase.Name;
            EXPECT_LT(rkScores.at(1), 0.99) << rkCase.Name;
            break;
        case LOST:
            ASSERT_EQ(rkPoints.count(1), 1u) << rkCase.Name;
            EXPECT_EQ(rkPoints[1], kStart) << rkCase.Name;
            EXPECT_EQ(rkScores.at(1), 0.5) << rkCase.Name;
            break;
        case NONE:
            EXPECT_EQ(rkPoints.count(1), 0u) << rkCase.Name;
            EXPECT_EQ(rkScores.count(1), 0u) << rkCase.Name;
            break;
        }
    }
}

TEST(TrackPatchPyramid, StartPointsAndLevels)
{
    TrackPatchPyramid kPyramid;
    kPyramid.AddStartPoint(1, 100, 60);
    kPyramid.AddStartPoint(1, 8, 8);  // kept: the first point
    kPyramid.AddStartPoint(2, 101, 61);
    Wm4::Vector2f kStart, kEstimate;
    ASSERT_TRUE(kPyramid.GetStartPoint(1, kStart, kEstimate));
    EXPECT_EQ(kStart, Wm4::Vector2f(25.0f, 15.0f));
    EXPECT_EQ(kEstimate, Wm4::Vector2f(25.0f, 15.0f));
    ASSERT_TRUE(kPyramid.GetStartPoint(2, kStart, kEstimate));
    EXPECT_EQ(kStart, Wm4::Vector2f(25.25f, 15.25f));
    kPyramid.ClearStartPoints();
    EXPECT_FALSE(kPyramid.GetStartPoint(1, kStart, kEstimate));

    // Level sizes halve with integer division.
    const int iW = 161, iH = 123;
    std::vector<unsigned char> kImage((size_t)iW * iH * 4, 77);
    kPyramid.SetDataDimensions(iW, iH, 4);
    kPyramid.SetWorkImg(kImage.data());
    const auto& rkLevels = kPyramid.GetWorkPyramid();
    ASSERT_EQ(rkLevels.size(), 3u);
    EXPECT_EQ(rkLevels[0].size(), cv::Size(161, 123));
    EXPECT_EQ(rkLevels[1].size(), cv::Size(80, 61));
    EXPECT_EQ(rkLevels[2].size(), cv::Size(40, 30));
    EXPECT_EQ(rkLevels[2].at<float>(10, 10), 77.0f);

    // An image too small to halve twice keeps the levels it can make.
    std::vector<unsigned char> kTiny(3 * 2 * 3, 9);
    kPyramid.SetDataDimensions(3, 2, 3);
    kPyramid.SetRefImg(kTiny.data());
    EXPECT_EQ(kPyramid.GetRefPyramid().size(), 2u);
    kPyramid.SetRefImg(nullptr);
    EXPECT_TRUE(kPyramid.GetRefPyramid().empty());
}

TEST(TrackPatchPyramid, PointFailingAtCoarseLevelsStillTracked)
{
    // With a 3 x 3 patch a point 2 pixels from the left edge has its
    // template cut at level 2 (x = 0.5); it fails there, its estimate is
    // doubled, and levels 1 and 0 match it.
    const cv::Mat kField = MakeField(6);
    auto kRef = MakeImage(kField, 3, 0, 0);
    auto kWork = MakeImage(kField, 3, 1, 1);
    auto pkTracker = MakeTracker(1, 3);
    pkTracker->SetDefaultPatchDim(3, 3);
    pkTracker->SetDefaultSearchDim(12, 12);
    pkTracker->AddStartPoint(1, 2, 100);
    pkTracker->SetRefImg(kRef.data());
    pkTracker->SetWorkImg(kWork.data());
    ASSERT_TRUE(pkTracker->Execute());
    auto& rkPoints = *pkTracker->GetTrackedPoints();
    ASSERT_EQ(rkPoints.count(1), 1u);
    EXPECT_EQ(rkPoints[1], Wm4::Vector2f(3.0f, 101.0f));
    // The start point was doubled at every level: twice its full size.
    Wm4::Vector2f kStart, kEstimate;
    auto* pkPyramid = dynamic_cast<TrackPatchPyramid*>(pkTracker.get());
    ASSERT_TRUE(pkPyramid->GetStartPoint(1, kStart, kEstimate));
    EXPECT_EQ(kStart, Wm4::Vector2f(4.0f, 200.0f));
}

TEST(TrackPatchPyramid, MatchesNextToTheBorder)
{
    // Points whose search windows are clamped by the border: the match is
    // still reported at its true place.
    const cv::Mat kField = MakeField(7);
    const int aiShift[][2] = {{3, 2}, {-3, -2}};
    for (const auto& riShift : aiShift)
    {
        auto kRef = MakeImage(kField, 4, 0, 0);
        auto kWork = MakeImage(kField, 4, riShift[0], riShift[1]);
        auto pkTracker = MakeTracker(1, 4);
        pkTracker->SetDefaultPatchDim(9, 9);
        pkTracker->SetDefaultSearchDim(40, 40);
        const int aiPoints[][2] = {{W - 12, 120}, {12, 120}, {160, H - 12},
            {160, 12}, {W - 14, H - 14}};
        for (int i = 0; i < 5; i++)
        {
            pkTracker->AddStartPoint(i, aiPoints[i][0], aiPoints[i][1]);
        }
        pkTracker->SetRefImg(kRef.data());
        pkTracker->SetWorkImg(kWork.data());
        ASSERT_TRUE(pkTracker->Execute());
        auto& rkPoints = *pkTracker->GetTrackedPoints();
        for (int i = 0; i < 5; i++)
        {
            ASSERT_EQ(rkPoints.count(i), 1u) << i;
            EXPECT_EQ(rkPoints[i], Wm4::Vector2f(
                (float)(aiPoints[i][0] + riShift[0]),
                (float)(aiPoints[i][1] + riShift[1]))) << "point " << i
                << " shift " << riShift[0];
        }
    }
}

TEST(TrackPatchPyramid, LevelMatchMovesTheEstimateWithTheContent)
{
    // Work level = reference level with its content moved by (6, 4): the
    // moved estimate is the start point plus that displacement, also when
    // the border cuts one column or row off an even template (which then
    // holds the start point less than a half size in) or clamps the window.
    const cv::Mat kField = MakeField(9);
    const cv::Mat kR = kField(cv::Rect(80, 80, 100, 80)).clone();
    const cv::Mat kW = kField(cv::Rect(74, 76, 100, 80)).clone();
    struct Case
    {
        const char* Name;
        int X, Y, Patch, Search;
        bool Matched;
    };
    const Case akCases[] =
    {
        {"odd template inside", 50, 40, 9, 10, true},
        {"even template inside", 50, 40, 8, 10, true},
        {"odd template at the left edge", 4, 40, 9, 10, true},
        {"odd template cut on the left", 3, 40, 9, 10, false},
        {"even template cut by one on the left", 3, 40, 8, 10, true},
        {"even template cut by one on the top", 50, 3, 8, 10, true},
        {"even template cut on both, window clamped", 3, 3, 8, 30, true},
        {"even template cut by two", 2, 40, 8, 10, false},
    };
    for (const Case& rkCase : akCases)
    {
        Wm4::Vector2f kEstimate((float)rkCase.X + 6.0f, (float)rkCase.Y + 4.0f);
        const Wm4::Vector2f kStart((float)rkCase.X, (float)rkCase.Y);
        const Wm4::Vector2f kSize((float)rkCase.Patch, (float)rkCase.Patch);
        const Wm4::Vector2f kSearch((float)rkCase.Search,
            (float)rkCase.Search);
        double dScore = 0.0;
        ASSERT_EQ(TrackPatchPyramid::MatchLevel(kStart, kR, kW, kSize,
            kSearch, kEstimate, dScore), rkCase.Matched) << rkCase.Name;
        if (rkCase.Matched)
        {
            EXPECT_EQ(kEstimate, Wm4::Vector2f((float)rkCase.X + 6.0f,
                (float)rkCase.Y + 4.0f)) << rkCase.Name;
            EXPECT_GT(dScore, 0.99) << rkCase.Name;
        }
    }
}

TEST(TrackPatchDegenerate, DefinedResultsWithoutCrash)
{
    std::vector<unsigned char> kFlat((size_t)W * H * 3, 128);
    const cv::Mat kField = MakeField(8);
    auto kNoise = MakeImage(kField, 3, 0, 0);
    for (int iKind : {0, 1})
    {
        // No start points: true and empty results.
        auto pkTracker = MakeTracker(iKind, 3);
        pkTracker->SetDefaultPatchDim(15, 15);
        pkTracker->SetDefaultSearchDim(40, 40);
        pkTracker->SetRefImg(kNoise.data());
        pkTracker->SetWorkImg(kNoise.data());
        EXPECT_TRUE(pkTracker->Execute());
        EXPECT_TRUE(pkTracker->GetTrackedPoints()->empty());
        EXPECT_TRUE(pkTracker->GetScores().empty());

        // A flat template has nothing to find: no result (OpenCV alone
        // would score it 1 anywhere). A flat window: a finite score.
        pkTracker->SetRefImg(kFlat.data());
        pkTracker->AddStartPoint(1, 160, 120);
        EXPECT_TRUE(pkTracker->Execute());
        EXPECT_TRUE(pkTracker->GetScores().empty()) << iKind;
        pkTracker->SetRefImg(kNoise.data());
        pkTracker->SetWorkImg(kFlat.data());
        EXPECT_TRUE(pkTracker->Execute());
        for (const auto& rkScore : pkTracker->GetScores())
        {
            EXPECT_TRUE(std::isfinite(rkScore.second)) << iKind;
            EXPECT_LE(rkScore.second, 1e-3) << iKind;
        }
        pkTracker->SetWorkImg(kNoise.data());

        // Start points at and past every border.
        pkTracker->SetRefImg(kNoise.data());
        pkTracker->ClearStartPoints();
        const int aiPoints[][2] = {{0, 0}, {W - 1, H - 1}, {W, H},
            {-1, 120}, {W + 500, -700}, {160, H + 3}};
        for (int i = 0; i < 6; i++)
        {
            pkTracker->AddStartPoint(i, aiPoints[i][0], aiPoints[i][1]);
        }
        EXPECT_TRUE(pkTracker->Execute());
        for (const auto& rkPoint : *pkTracker->GetTrackedPoints())
        {
            EXPECT_TRUE(std::isfinite(rkPoint.second[0]));
            EXPECT_EQ(pkTracker->GetScores().count(rkPoint.first), 1u);
        }

        // Sizes never set (0 x 0), no dimensions or no images: no results.
        std::unique_ptr<ITrackPatch> pkBare(
            TrackPatchBuilder((TrackPatchBuilder::eType)iKind).Create());
        pkBare->AddStartPoint(1, 160, 120);
        EXPECT_TRUE(pkBare->Execute());
        EXPECT_TRUE(pkBare->GetTrackedPoints()->empty());
        pkBare->SetDataDimensions(W, H, 3);
        pkBare->SetRefImg(kNoise.data());
        pkBare->SetWorkImg(kNoise.data());
        pkBare->ClearStartPoints();
        pkBare->AddStartPoint(1, 160, 120);
        EXPECT_TRUE(pkBare->Execute());
        EXPECT_TRUE(pkBare->GetTrackedPoints()->empty()) << iKind;
        EXPECT_TRUE(pkBare->GetScores().empty()) << iKind;
    }
}

//----------------------------------------------------------------------------
// The single-level tracker's matches are matchTemplate's on the same
// windows: a work frame moved by a fraction of a pixel, blurred and noisy,
// so that scores stay below 1 and the best placement is a near call; every
// pixel size, and sizes whose rows leave odd tails for the sample gather.
//----------------------------------------------------------------------------
TEST(TrackPatch, MatchesMatchTemplateOnNoisyFrames)
{
    const cv::Mat kField = MakeField(21);
    cv::Mat kMoved;
    const cv::Matx23f kShift(1.0f, 0.0f, 2.4f, 0.0f, 1.0f, -1.7f);
    cv::warpAffine(kField, kMoved, kShift, kField.size(), cv::INTER_LINEAR,
        cv::BORDER_REFLECT);
    cv::Mat kNoise(kMoved.size(), CV_32FC1);
    cv::RNG(8).fill(kNoise, cv::RNG::NORMAL, 0.0, 6.0);
    kMoved += kNoise;
    const int aaiSizes[][2] = {{15, 40}, {27, 21}, {17, 15}, {31, 3},
        {20, 9}, {9, 30}};
    for (int iBpp : {1, 3, 4})
    {
        auto kRef = MakeImage(kField, iBpp, 0, 0);
        auto kWork = MakeImage(kMoved, iBpp, 0, 0);
        for (const auto& raiSize : aaiSizes)
        {
            const int iPW = raiSize[0], iSW = raiSize[1];
            TrackPatch kTracker;
            kTracker.SetDataDimensions(W, H, iBpp);
            kTracker.SetDefaultPatchDim(iPW, iPW);
            kTracker.SetDefaultSearchDim(iSW, iSW);
            for (int i = 0; i < 12; i++)
            {
                kTracker.AddStartPoint(i, 50 + 43 * (i % 6), 60 + 55 * (i / 6));
            }
            kTracker.SetRefImg(kRef.data());
            kTracker.SetWorkImg(kWork.data());
            ASSERT_TRUE(kTracker.Execute());
            auto& rkPoints = *kTracker.GetTrackedPoints();
            for (int i = 0; i < 12; i++)
            {
                const int iX = 50 + 43 * (i % 6), iY = 60 + 55 * (i / 6);
                const int iWW = iPW + iSW;
                const int iWL = iX - iWW / 2, iWT = iY - iWW / 2;
                cv::Mat kTemplate, kWindow, kResult;
                ITrackPatch::GetSubRect(kRef.data(), W, iBpp, iX - iPW / 2,
                    iY - iPW / 2, iPW, iPW, kTemplate);
                ITrackPatch::GetSubRect(kWork.data(), W, iBpp, iWL, iWT, iWW,
                    iWW, kWindow);
                cv::matchTemplate(kWindow, kTemplate, kResult,
                    cv::TM_CCOEFF_NORMED);
                double dMax = 0.0;
                cv::Point kLoc;
                cv::minMaxLoc(kResult, nullptr, &dMax, nullptr, &kLoc);
                SCOPED_TRACE(testing::Message() << "bpp " << iBpp << " patch "
                    << iPW << " search " << iSW << " point " << i);
                ASSERT_EQ(rkPoints.count(i), 1u);
                EXPECT_EQ(rkPoints[i], Wm4::Vector2f(
                    (float)(iPW / 2 + kLoc.x + iWL),
                    (float)(iPW / 2 + kLoc.y + iWT)));
                EXPECT_NEAR(kTracker.GetScores().at(i), dMax, 1e-4);
                EXPECT_LT(dMax, 0.999);
            }
        }
    }
}
