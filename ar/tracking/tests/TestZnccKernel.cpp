// The direct ZNCC kernel against OpenCV's matchTemplate (TM_CCOEFF_NORMED),
// every path this processor can run.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "KxZncc.h"

using Kx::ZnccKernel;

namespace
{
// The placement found is inside OpenCV's result and scores as high there as
// OpenCV's best; it is OpenCV's own placement unless the picture has exact
// ties (the weak texture's few grey levels give some).
void ExpectOpenCvPlacement(const cv::Mat& rkExpected, double dExpectedMax,
    const cv::Point& rkExpectedLoc, int iX, int iY, bool bTies,
    const std::string& rkCase)
{
    // The result grid is (WW - TW + 1) by (WH - TH + 1). ASSERT ends this helper on a placement
    // outside it, so the at<float> read below stays in range.
    ASSERT_TRUE(iX >= 0 && iY >= 0 && iX < rkExpected.cols && iY < rkExpected.rows)
        << rkCase;
    // Reads OpenCV's own score at the kernel's chosen cell. Any cell that reaches OpenCV's maximum
    // within 1e-6 passes, whichever of several tied cells was picked.
    EXPECT_NEAR(rkExpected.at<float>(iY, iX), dExpectedMax, 1e-6) << rkCase;
    if (!bTies)
    {
        // Without ties the placement must be exactly OpenCV's. With ties, any of the equal cells
        // is accepted through the score check above.
        EXPECT_EQ(cv::Point(iX, iY), rkExpectedLoc) << rkCase;
    }
}


// Smoothed noise stretched to 0..255 and rounded to whole levels, as the
// trackers' samples are.
cv::Mat MakeTexture(int iW, int iH, unsigned uiSeed, double dSigma)
{
    cv::Mat kField(iH, iW, CV_32FC1);
    cv::RNG kRng(uiSeed);
    // Independent uniform values per sample; the blur below turns them into texture with a feature
    // size set by dSigma.
    kRng.fill(kField, cv::RNG::UNIFORM, 0.0, 1.0);
    // Size (0, 0) lets OpenCV derive the kernel size from dSigma.
    cv::GaussianBlur(kField, kField, cv::Size(0, 0), dSigma);
    // Stretches the field's minimum to 0 and its maximum to 255.
    cv::normalize(kField, kField, 0.0, 255.0, cv::NORM_MINMAX);
    cv::Mat kRounded;
    // The round trip through CV_8U rounds to whole levels, so the float image holds exactly the
    // values a byte image would.
    kField.convertTo(kRounded, CV_8U);
    kRounded.convertTo(kField, CV_32F);
    return kField;
}

// Pictures the tracker meets: strong texture; weak texture (a few grey
// levels, most of the value in the mean); texture with a flat patch, so
// that some windows are flat; and a pyramid level (fractional values).
std::vector<std::pair<std::string, cv::Mat>> Pictures()
{
    std::vector<std::pair<std::string, cv::Mat>> kOut;
    kOut.push_back({"texture", MakeTexture(160, 120, 1, 2.0)});
    // Values span 120 to about 127.65, so after rounding at most nine grey levels (120 to 128)
    // remain, and exact ties between placements become likely.
    cv::Mat kWeak = MakeTexture(160, 120, 2, 3.0) * 0.03 + 120.0;
    cv::Mat kWeakRounded;
    kWeak.convertTo(kWeakRounded, CV_8U);
    kWeakRounded.convertTo(kWeak, CV_32F);
    kOut.push_back({"weak texture", kWeak});
    cv::Mat kFlat = MakeTexture(160, 120, 3, 1.5);
    // A 70 x 60 block at (40, 30) is set to one value. Some template and window placements fall in
    // it, giving zero-variance windows.
    kFlat(cv::Rect(40, 30, 70, 60)).setTo(200.0f);
    kOut.push_back({"flat patch", kFlat});
    cv::Mat kLevel;
    // pyrDown halves 320 x 240 to 160 x 120 with Gaussian smoothing, so samples become fractional
    // like a real pyramid level.
    cv::pyrDown(MakeTexture(320, 240, 4, 2.0), kLevel);
    kOut.push_back({"pyramid level", kLevel});
    return kOut;
}

// Keeps only the float paths Available accepts, so each test runs every path this machine can
// execute and skips the rest without failing.
std::vector<ZnccKernel::ePath> Paths()
{
    std::vector<ZnccKernel::ePath> kPaths;
    for (ZnccKernel::ePath ePath : {ZnccKernel::PATH_SCALAR,
        ZnccKernel::PATH_AVX2, ZnccKernel::PATH_AVX512})
    {
        if (ZnccKernel::Available(ePath))
        {
            kPaths.push_back(ePath);
        }
    }
    return kPaths;
}

// The same filter for the byte kernel's paths.
std::vector<ZnccKernel::eBytePath> BytePaths()
{
    std::vector<ZnccKernel::eBytePath> kPaths;
    for (ZnccKernel::eBytePath ePath : {ZnccKernel::BYTES_SCALAR,
        ZnccKernel::BYTES_AVX2, ZnccKernel::BYTES_AVX_VNNI,
        ZnccKernel::BYTES_AVX512_VNNI})
    {
        if (ZnccKernel::Available(ePath))
        {
            kPaths.push_back(ePath);
        }
    }
    return kPaths;
}

// Template width and height, then window width and height.
struct Size
{
    int TW, TH, WW, WH;
};

// The trackers' sizes (template in window: 15 in 55, 27 in 48, 17 in 32,
// 31 in 34, the pyramid's 15 in 43 and 23, 31 in 39) and odd shapes: even,
// one row or column, template as large as the window, result widths around
// the vector width.
const Size gs_akSizes[] =
{
    {15, 15, 55, 55}, {27, 27, 48, 48}, {17, 17, 32, 32}, {31, 31, 34, 34},
    {15, 15, 43, 43}, {15, 15, 23, 23}, {31, 31, 39, 39}, {8, 10, 20, 13},
    {1, 7, 30, 9}, {9, 1, 17, 6}, {12, 12, 12, 12}, {5, 5, 12, 40},
    {5, 5, 13, 8}, {6, 4, 21, 21}, {3, 3, 40, 5}, {4, 4, 20, 6},
    {4, 4, 53, 7},
};

// Templates cut from a window of the image at known placements: for every
// size the first, the last (next to the window's right and bottom edges,
// the padded block tails) and an inner one.
struct Cut
{
    Size Dims;
    cv::Point At;
    cv::Mat Window, Template;
};

// Windows are views into rkImage at (60, 50), so their row step is longer than their width;
// templates are cloned and contiguous. For 15 in 55 there are 41 x 41 placements, and the cuts are
// at (0, 0), (40, 40) and (20, 13).
std::vector<Cut> CutsFrom(const cv::Mat& rkImage)
{
    std::vector<Cut> kCuts;
    for (const Size& rkSize : gs_akSizes)
    {
        const int iRW = rkSize.WW - rkSize.TW + 1;
        const int iRH = rkSize.WH - rkSize.TH + 1;
        // When the template is as large as the window (12 in 12) the result is 1 x 1, and all
        // three cuts are (0, 0).
        for (const cv::Point& rkAt : {cv::Point(0, 0),
            cv::Point(iRW - 1, iRH - 1), cv::Point(iRW / 2, iRH / 3)})
        {
            Cut kCut;
            kCut.Dims = rkSize;
            kCut.At = rkAt;
            kCut.Window = rkImage(cv::Rect(60, 50, rkSize.WW, rkSize.WH));
            kCut.Template = kCut.Window(cv::Rect(rkAt.x, rkAt.y, rkSize.TW,
                rkSize.TH)).clone();
            kCuts.push_back(kCut);
        }
    }
    return kCuts;
}

}

TEST(ZnccKernel, ScoresEqualMatchTemplate)
{
    for (const auto& rkPicture : Pictures())
    {
        const cv::Mat& rkImage = rkPicture.second;
        for (const Size& rkSize : gs_akSizes)
        {
            // Template and window from different places, both sub-matrices
            // (rows longer than the block), as the pyramid hands them.
            cv::Mat kTemplate = rkImage(cv::Rect(33, 41, rkSize.TW,
                rkSize.TH));
            // The window's corner moves with its size, so every size fits inside the 160 x 120
            // picture; 55 x 55 starts at (37, 25). The template need not lie inside the window
            // here, since only scores are compared.
            cv::Mat kWindow = rkImage(cv::Rect(50 - rkSize.WW / 4,
                38 - rkSize.WH / 4, rkSize.WW, rkSize.WH));
            cv::Mat kExpected;
            // OpenCV's result is the reference: one normalised score per placement.
            cv::matchTemplate(kWindow, kTemplate, kExpected,
                cv::TM_CCOEFF_NORMED);
            double dExpectedMax = 0.0;
            cv::Point kExpectedLoc;
            cv::minMaxLoc(kExpected, nullptr, &dExpectedMax, nullptr,
                &kExpectedLoc);

            for (ZnccKernel::ePath ePath : Paths())
            {
                const std::string kCase = rkPicture.first + " " +
                    std::to_string(rkSize.TW) + "x" +
                    std::to_string(rkSize.TH) + " in " +
                    std::to_string(rkSize.WW) + "x" +
                    std::to_string(rkSize.WH) + " " +
                    ZnccKernel::PathName(ePath);
                // Prefilled with -9, far from any score OpenCV gives here, so a cell Scores leaves
                // unwritten fails the 1e-4 check.
                std::vector<float> kScores((size_t)kExpected.total(), -9.0f);
                // The float API takes strides in elements (step1), while the byte API below takes
                // bytes (step).
                ASSERT_TRUE(ZnccKernel::Scores(kWindow.ptr<float>(),
                    kWindow.step1(), kWindow.cols, kWindow.rows,
                    kTemplate.ptr<float>(), kTemplate.step1(), kTemplate.cols,
                    kTemplate.rows, kScores.data(), ePath)) << kCase;
                // The worst absolute difference over every placement, so one bad cell fails the
                // case.
                double dWorst = 0.0;
                for (int y = 0; y < kExpected.rows; y++)
                {
                    for (int x = 0; x < kExpected.cols; x++)
                    {
                        dWorst = std::max(dWorst, std::fabs(
                            (double)kScores[(size_t)y * kExpected.cols + x] -
                            (double)kExpected.at<float>(y, x)));
                    }
                }
                EXPECT_LE(dWorst, 1e-4) << kCase;

                double dMax = 0.0;
                int iX = -1, iY = -1;
                ASSERT_TRUE(ZnccKernel::BestMatch(kWindow.ptr<float>(),
                    kWindow.step1(), kWindow.cols, kWindow.rows,
                    kTemplate.ptr<float>(), kTemplate.step1(), kTemplate.cols,
                    kTemplate.rows, dMax, iX, iY, ePath)) << kCase;
                // BestMatch's maximum must equal OpenCV's within the same tolerance as the score
                // grid.
                EXPECT_NEAR(dMax, dExpectedMax, 1e-4) << kCase;
                ExpectOpenCvPlacement(kExpected, dExpectedMax, kExpectedLoc, iX, iY,
                    rkPicture.first == "weak texture", kCase);
            }
        }
    }
}

TEST(ZnccKernel, FindsTheTemplateWhereItWasCut)
{
    // The exact placement scores 1 and is found on every path, also next
    // to the window's right and bottom edges (the padded block tails).
    const cv::Mat kImage = MakeTexture(160, 120, 7, 2.0);
    // Each cut's template is a copy of the window at rkCut.At, so that placement correlates
    // perfectly.
    for (ZnccKernel::ePath ePath : Paths())
    {
        for (const Cut& rkCut : CutsFrom(kImage))
        {
            double dMax = 0.0;
            int iX = -1, iY = -1;
            ASSERT_TRUE(ZnccKernel::BestMatch(rkCut.Window.ptr<float>(),
                rkCut.Window.step1(), rkCut.Window.cols, rkCut.Window.rows,
                rkCut.Template.ptr<float>(), rkCut.Template.step1(),
                rkCut.Template.cols, rkCut.Template.rows, dMax, iX, iY,
                ePath));
            EXPECT_EQ(cv::Point(iX, iY), rkCut.At) << ZnccKernel::PathName(ePath)
                << " " << rkCut.Dims.TW << " in " << rkCut.Dims.WW;
            // A perfect copy should score 1 to within 1e-5 in float arithmetic.
            EXPECT_NEAR(dMax, 1.0, 1e-5);
        }
    }
}

TEST(ZnccKernel, RefusesFlatTemplatesAndSmallWindows)
{
    const cv::Mat kImage = MakeTexture(80, 60, 9, 2.0);
    // A constant template has zero variance, so no score is defined and BestMatch must return
    // false.
    const cv::Mat kFlat(9, 9, CV_32FC1, cv::Scalar(77.0f));
    double dMax = 0.0;
    int iX = 0, iY = 0;
    for (ZnccKernel::ePath ePath : Paths())
    {
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr<float>(),
            kImage.step1(), 30, 30, kFlat.ptr<float>(), kFlat.step1(), 9, 9,
            dMax, iX, iY, ePath));
        // A window 8 wide cannot hold a 9-wide template, so there are no placements.
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr<float>(),
            kImage.step1(), 8, 30, kImage.ptr<float>(), kImage.step1(), 9, 9,
            dMax, iX, iY, ePath));
        // A template width of 0 must be refused too.
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr<float>(),
            kImage.step1(), 30, 30, kImage.ptr<float>(), kImage.step1(), 0, 9,
            dMax, iX, iY, ePath));
    }
    // The scalar path is expected everywhere, and BestPath must name a path this machine can run.
    EXPECT_TRUE(ZnccKernel::Available(ZnccKernel::PATH_SCALAR));
    EXPECT_TRUE(ZnccKernel::Available(ZnccKernel::BestPath()));
}

// The 8-bit kernel: the same pictures as bytes (the pyramid level rounded),
// every byte path against matchTemplate on the same samples as floats. The
// sizes add result widths around the 8- and 16-lane blocks, template widths
// around the 2- and 4-sample groups, and a template too large for 32-bit
// sums (the float route).
TEST(ZnccKernel, ByteScoresEqualMatchTemplate)
{
    // The shared sizes plus extras for the byte kernel's block and group widths.
    std::vector<Size> kSizes(std::begin(gs_akSizes), std::end(gs_akSizes));
    for (const Size& rkExtra : {Size{27, 27, 48, 48}, Size{7, 5, 23, 9},
        Size{13, 3, 30, 12}, Size{2, 2, 19, 19}, Size{11, 6, 44, 17},
        Size{30, 2, 62, 8}})
    {
        kSizes.push_back(rkExtra);
    }
    auto kPictures = Pictures();
    // Rounds each picture through bytes in place, so the float reference sees exactly the samples
    // the byte kernel gets. Only the pyramid level changes; the others already hold whole values.
    for (auto& rkPicture : kPictures)
    {
        cv::Mat kBytes;
        rkPicture.second.convertTo(kBytes, CV_8U);
        kBytes.convertTo(rkPicture.second, CV_32F);
    }
    cv::Mat kLarge = MakeTexture(200, 200, 5, 2.0);
    kPictures.push_back({"large", kLarge});

    for (const auto& rkPicture : kPictures)
    {
        const cv::Mat& rkImage = rkPicture.second;
        cv::Mat kImage8;
        rkImage.convertTo(kImage8, CV_8U);
        std::vector<Size> kOwnSizes = kSizes;
        if (rkPicture.first == "large")
        {
            // 190 x 181 = 34,390 samples. Their squared sum can reach 34,390 * 255^2 ≈ 2.24e9,
            // above 2^31 - 1, which forces the float route.
            kOwnSizes = {Size{190, 181, 196, 190}, Size{150, 150, 160, 151}};
        }
        for (const Size& rkSize : kOwnSizes)
        {
            const bool bLarge = rkPicture.first == "large";
            // Corners near the top left so the large sizes fit in 200 x 200; 190 x 181 at (3, 5)
            // ends at (193, 186).
            const cv::Rect kTRect(bLarge ? 3 : 33, bLarge ? 5 : 41,
                rkSize.TW, rkSize.TH);
            const cv::Rect kWRect(bLarge ? 2 : 50 - rkSize.WW / 4,
                bLarge ? 4 : 38 - rkSize.WH / 4, rkSize.WW, rkSize.WH);
            cv::Mat kExpected;
            cv::matchTemplate(rkImage(kWRect), rkImage(kTRect), kExpected,
                cv::TM_CCOEFF_NORMED);
            double dExpectedMax = 0.0;
            cv::Point kExpectedLoc;
            cv::minMaxLoc(kExpected, nullptr, &dExpectedMax, nullptr,
                &kExpectedLoc);
            // The byte window and template are views of the same rectangles the reference used,
            // with the same row steps as the picture.
            const cv::Mat kWindow = kImage8(kWRect), kTemplate = kImage8(kTRect);

            for (ZnccKernel::eBytePath ePath : BytePaths())
            {
                const std::string kCase = rkPicture.first + " " +
                    std::to_string(rkSize.TW) + "x" +
                    std::to_string(rkSize.TH) + " in " +
                    std::to_string(rkSize.WW) + "x" +
                    std::to_string(rkSize.WH) + " " +
                    ZnccKernel::PathName(ePath);
                std::vector<float> kScores((size_t)kExpected.total(), -9.0f);
                // Byte strides are in bytes, and a byte sample is one byte, so step gives samples
                // per row here.
                ASSERT_TRUE(ZnccKernel::Scores(kWindow.ptr(), kWindow.step,
                    kWindow.cols, kWindow.rows, kTemplate.ptr(),
                    kTemplate.step, kTemplate.cols, kTemplate.rows,
                    kScores.data(), ePath)) << kCase;
                double dWorst = 0.0;
                for (int y = 0; y < kExpected.rows; y++)
                {
                    for (int x = 0; x < kExpected.cols; x++)
                    {
                        dWorst = std::max(dWorst, std::fabs(
                            (double)kScores[(size_t)y * kExpected.cols + x] -
                            (double)kExpected.at<float>(y, x)));
                    }
                }
                EXPECT_LE(dWorst, 1e-4) << kCase;

                double dMax = 0.0;
                int iX = -1, iY = -1;
                ASSERT_TRUE(ZnccKernel::BestMatch(kWindow.ptr(), kWindow.step,
                    kWindow.cols, kWindow.rows, kTemplate.ptr(),
                    kTemplate.step, kTemplate.cols, kTemplate.rows, dMax, iX,
                    iY, ePath)) << kCase;
                // The float reference on the same whole-number samples must give the same maximum.
                EXPECT_NEAR(dMax, dExpectedMax, 1e-4) << kCase;
                ExpectOpenCvPlacement(kExpected, dExpectedMax, kExpectedLoc, iX, iY,
                    rkPicture.first == "weak texture", kCase);
            }
        }
    }
}

TEST(ZnccKernel, BytesFindTheTemplateWhereItWasCut)
{
    cv::Mat kImage;
    // MakeTexture already returns whole values, so converting to bytes loses nothing.
    MakeTexture(160, 120, 7, 2.0).convertTo(kImage, CV_8U);
    for (ZnccKernel::eBytePath ePath : BytePaths())
    {
        for (const Cut& rkCut : CutsFrom(kImage))
        {
            double dMax = 0.0;
            int iX = -1, iY = -1;
            ASSERT_TRUE(ZnccKernel::BestMatch(rkCut.Window.ptr(),
                rkCut.Window.step, rkCut.Window.cols, rkCut.Window.rows,
                rkCut.Template.ptr(), rkCut.Template.step,
                rkCut.Template.cols, rkCut.Template.rows, dMax, iX, iY,
                ePath));
            EXPECT_EQ(cv::Point(iX, iY), rkCut.At) << ZnccKernel::PathName(ePath)
                << " " << rkCut.Dims.TW << " in " << rkCut.Dims.WW;
            // A tighter bound than the float test's 1e-5.
            EXPECT_NEAR(dMax, 1.0, 1e-6);
        }
    }
}

TEST(ZnccKernel, BytesRefuseFlatTemplatesAndSmallWindows)
{
    cv::Mat kImage;
    MakeTexture(80, 60, 9, 2.0).convertTo(kImage, CV_8U);
    // A constant byte template has zero variance and must be refused like the float one.
    const cv::Mat kFlat(9, 9, CV_8UC1, cv::Scalar(77));
    double dMax = 0.0;
    int iX = 0, iY = 0;
    for (ZnccKernel::eBytePath ePath : BytePaths())
    {
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr(), kImage.step, 30, 30,
            kFlat.ptr(), kFlat.step, 9, 9, dMax, iX, iY, ePath));
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr(), kImage.step, 8, 30,
            kImage.ptr(), kImage.step, 9, 9, dMax, iX, iY, ePath));
        EXPECT_FALSE(ZnccKernel::BestMatch(kImage.ptr(), kImage.step, 30, 30,
            kImage.ptr(), kImage.step, 0, 9, dMax, iX, iY, ePath));
    }
    // Likewise, the scalar byte path is expected everywhere, and BestBytePath must name a runnable
    // path.
    EXPECT_TRUE(ZnccKernel::Available(ZnccKernel::BYTES_SCALAR));
    EXPECT_TRUE(ZnccKernel::Available(ZnccKernel::BestBytePath()));
}
