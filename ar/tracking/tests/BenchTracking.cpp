// Speed of the pose solvers (per solve, against OpenCV's iterative PnP on
// the same points and camera) and of ZNCC patch tracking (per point,
// against one cv::matchTemplate call on the same window).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "KxTrackPatch.h"
#include "SolverFixture.h"

using namespace KxTest;

namespace
{

void BM_PoseSolver(benchmark::State& rkState)
{
    const int iKind = (int)rkState.range(0);
    const int iPoints = (int)rkState.range(1);
    PinholeProjector kProjector(MakeHead(iPoints, 3), FX, FY);
    Kx::PoseSolverBuilder kBuilder((Kx::PoseSolverBuilder::eType)iKind);
    rkState.SetLabel(Kx::PoseSolverBuilder::GetName(iKind));
    int iFailures = 0;
    for (auto _ : rkState)
    {
        std::unique_ptr<Kx::IPoseSolver> pkSolver(kBuilder.Create());
        Fill(*pkSolver, kProjector, DEEPER_START);
        if (!pkSolver->Solve())
        {
            iFailures++;
        }
        benchmark::DoNotOptimize(pkSolver->m_afPose);
    }
    rkState.counters["failures"] = iFailures;
}
BENCHMARK(BM_PoseSolver)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {20, 40}})
    ->Unit(benchmark::kMicrosecond);

// The same observations for cv::solvePnP: OpenCV's camera looks along +Z
// with y down, so an image row counted from the bottom becomes 2 cy - v
// with the principal point fixed at (cx, cy); the head's translation then
// carries what the pose vector's 2D position carries.
void BM_SolvePnP(benchmark::State& rkState)
{
    const int iPoints = (int)rkState.range(0);
    PinholeProjector kProjector(MakeHead(iPoints, 3), FX, FY);
    std::vector<Wm4::Vector2f> kImage;
    kProjector.Project(TRUTH, &kImage);
    std::vector<cv::Point3f> kObject;
    std::vector<cv::Point2f> kPixels;
    for (size_t i = 0; i < kImage.size(); i++)
    {
        const Wm4::Vector3f& rkP = kProjector.Model[i];
        // Model (right X, depth Y, up Z) in OpenCV's (right, down, depth).
        kObject.push_back(cv::Point3f(rkP[0], -rkP[2], rkP[1]));
        kPixels.push_back(cv::Point2f(kImage[i][0], 2.0f * CY - kImage[i][1]));
    }
    cv::Matx33d kK(FX, 0.0, CX, 0.0, FY, CY, 0.0, 0.0, 1.0);
    for (auto _ : rkState)
    {
        cv::Mat kR, kT;
        bool bOk = cv::solvePnP(kObject, kPixels, kK, cv::noArray(), kR, kT,
            false, cv::SOLVEPNP_ITERATIVE);
        benchmark::DoNotOptimize(bOk);
    }
    rkState.SetLabel("cv::solvePnP iterative");
}
BENCHMARK(BM_SolvePnP)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond);

//----------------------------------------------------------------------------
const int W = 320, H = 240, POINTS = 20;

std::vector<unsigned char> MakeNoiseImage(int iW, int iH, int iBpp,
    int iDx, int iDy)
{
    cv::Mat kField(iH + 80, iW + 80, CV_32FC1);
    cv::RNG kRng(1);
    kRng.fill(kField, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(kField, kField, cv::Size(0, 0), 2.0);
    cv::normalize(kField, kField, 0.0, 255.0, cv::NORM_MINMAX);
    std::vector<unsigned char> kImage((size_t)iW * iH * iBpp, 0);
    for (int y = 0; y < iH; y++)
    {
        for (int x = 0; x < iW; x++)
        {
            kImage[(size_t)iBpp * (x + (size_t)iW * y) + 1] =
                (unsigned char)kField.at<float>(y - iDy + 40, x - iDx + 40);
        }
    }
    return kImage;
}

// Patch and search sizes: the trackers' defaults (15/40), the calibration
// tracker's (27/21) and two bone settings (17/15, 31/3).
const int gs_aiSizes[][2] = {{15, 40}, {27, 21}, {17, 15}, {31, 3}};

void AddGrid(Kx::ITrackPatch& rkTracker)
{
    for (int i = 0; i < POINTS; i++)
    {
        rkTracker.AddStartPoint(i, 70 + 45 * (i % 5), 60 + 40 * (i / 5));
    }
}

// Dimensions and square sizes, then the images: the pyramid builds its
// levels as the images come, so the dimensions go first.
void Prepare(Kx::ITrackPatch& rkTracker, const int* aiSize,
    std::vector<unsigned char>& rkRef, std::vector<unsigned char>& rkWork)
{
    rkTracker.SetDataDimensions(W, H, 3);
    rkTracker.SetDefaultPatchDim(aiSize[0], aiSize[0]);
    rkTracker.SetDefaultSearchDim(aiSize[1], aiSize[1]);
    rkTracker.SetRefImg(rkRef.data());
    rkTracker.SetWorkImg(rkWork.data());
}

void BM_TrackPatch(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    Kx::TrackPatch kTracker;
    Prepare(kTracker, aiSize, kRef, kWork);
    AddGrid(kTracker);
    for (auto _ : rkState)
    {
        kTracker.Execute();
        benchmark::DoNotOptimize(kTracker.GetTrackedPoints());
    }
    rkState.SetItemsProcessed(rkState.iterations() * POINTS);
    rkState.SetLabel("per point: patch " + std::to_string(aiSize[0]) +
        " search " + std::to_string(aiSize[1]));
}
BENCHMARK(BM_TrackPatch)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_TrackPatchPyramid(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    Kx::TrackPatchPyramid kTracker;
    Prepare(kTracker, aiSize, kRef, kWork);
    for (auto _ : rkState)
    {
        // The start points are consumed by Execute: added again each time,
        // as the trackers do.
        kTracker.ClearStartPoints();
        AddGrid(kTracker);
        kTracker.Execute();
        benchmark::DoNotOptimize(kTracker.GetTrackedPoints());
    }
    rkState.SetItemsProcessed(rkState.iterations() * POINTS);
    rkState.SetLabel("per point, pyramids built: patch " +
        std::to_string(aiSize[0]) + " search " + std::to_string(aiSize[1]));
}
BENCHMARK(BM_TrackPatchPyramid)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_PyramidBuild(benchmark::State& rkState)
{
    const int iW = (int)rkState.range(0), iH = (int)rkState.range(1);
    auto kImage = MakeNoiseImage(iW, iH, 4, 0, 0);
    Kx::TrackPatchPyramid kTracker;
    kTracker.SetDataDimensions(iW, iH, 4);
    for (auto _ : rkState)
    {
        kTracker.SetWorkImg(kImage.data());
        benchmark::DoNotOptimize(kTracker.GetWorkPyramid().data());
    }
    rkState.SetLabel("one image, three levels");
}
BENCHMARK(BM_PyramidBuild)->Args({320, 240})->Args({640, 480})
    ->Unit(benchmark::kMicrosecond);

// One matchTemplate on the window a TrackPatch point searches, template and
// window already in float matrices.
void BM_MatchTemplateOnly(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    const int iPW = aiSize[0], iWW = aiSize[0] + aiSize[1];
    cv::Mat kTemplate, kWindow, kResult;
    Kx::ITrackPatch::GetSubRect(kRef.data(), W, 3, 150 - iPW / 2,
        120 - iPW / 2, iPW, iPW, kTemplate);
    Kx::ITrackPatch::GetSubRect(kWork.data(), W, 3, 150 - iWW / 2,
        120 - iWW / 2, iWW, iWW, kWindow);
    for (auto _ : rkState)
    {
        cv::matchTemplate(kWindow, kTemplate, kResult, cv::TM_CCOEFF_NORMED);
        double dMax = 0.0;
        cv::Point kLoc;
        cv::minMaxLoc(kResult, nullptr, &dMax, nullptr, &kLoc);
        benchmark::DoNotOptimize(dMax);
    }
    rkState.SetItemsProcessed(rkState.iterations());
    rkState.SetLabel("cv::matchTemplate: patch " + std::to_string(aiSize[0]) +
        " search " + std::to_string(aiSize[1]));
}
BENCHMARK(BM_MatchTemplateOnly)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
