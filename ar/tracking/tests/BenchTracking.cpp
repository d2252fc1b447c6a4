// Speed of the pose solvers (per solve, against OpenCV's iterative PnP on
// the same points, camera and start) and of ZNCC patch tracking (per point,
// against one cv::matchTemplate call on the same window).
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "KxTrackPatch.h"
#include "SolverFixture.h"

using namespace KxTest;

namespace
{

// Pose solving. The data are such that both camera models fit them
// exactly: the head's 2D position is the principal point, where the pose
// vector's image shift and OpenCV's fixed principal point agree. A second
// set adds 0.5 px of Gaussian noise to the same observations. Both solvers
// start from the same pose (the truth pushed 20 units deeper; OpenCV gets it
// as its extrinsic guess), and every result is checked: the exact set must
// give the true rotation within 1e-4 rad, the noisy set the rotation of the
// least-squares optimum of the noisy data within 1e-4 rad (the truth itself
// is not the optimum there; it is checked within a noise-sized 2e-2 rad).
// A result outside counts as a failure, and a run with failures reports an
// error instead of a time.
const float FAIR_TRUTH[6] = {0.12f, -0.25f, 650.0f, CX, CY, 0.07f};
const float FAIR_START[6] = {FAIR_TRUTH[0], FAIR_TRUTH[1],
    FAIR_TRUTH[2] + 20.0f, FAIR_TRUTH[3], FAIR_TRUTH[4], FAIR_TRUTH[5]};
const double ANGLE_TOLERANCE = 1e-4;
const double NOISY_TRUTH_TOLERANCE = 2e-2;

// Rotation of the pose vector in the solvers' frame (right X, depth Y, up
// Z): Ry(angle) Rx(Rx) Rz(Rz).
cv::Matx33d PoseRotation(const double adPose[6])
{
    const double c1 = std::cos(adPose[0]), s1 = std::sin(adPose[0]);
    const double c3 = std::cos(adPose[1]), s3 = std::sin(adPose[1]);
    const double ct = std::cos(adPose[5]), st = std::sin(adPose[5]);
    cv::Matx33d kRz(c3, -s3, 0, s3, c3, 0, 0, 0, 1);
    cv::Matx33d kRx(1, 0, 0, 0, c1, -s1, 0, s1, c1);
    cv::Matx33d kRy(ct, 0, st, 0, 1, 0, -st, 0, ct);
    return kRy * kRx * kRz;
}

// The solvers' frame in OpenCV's camera frame (right, down, depth).
const cv::Matx33d TO_CV(1, 0, 0, 0, 0, -1, 0, 1, 0);

cv::Matx33d RotationOfPose(const float afPose[6])
{
    double adPose[6];
    for (int j = 0; j < 6; j++)
    {
        adPose[j] = afPose[j];
    }
    return TO_CV * PoseRotation(adPose) * TO_CV.t();
}

cv::Matx33d RotationOfVector(const cv::Mat& rkR)
{
    cv::Matx33d kR;
    cv::Rodrigues(rkR, kR);
    return kR;
}

// Angle of the rotation between two rotations, in radians.
double AngleBetween(const cv::Matx33d& rkA, const cv::Matx33d& rkB)
{
    cv::Mat kVector;
    cv::Rodrigues(cv::Mat(rkA.t() * rkB), kVector);
    return cv::norm(kVector);
}

struct PoseData
{
    std::vector<Wm4::Vector3f> Model;
    std::vector<Wm4::Vector2f> Image;      // solvers' convention, v up
    std::vector<cv::Point3f> Object;       // OpenCV's frame
    std::vector<cv::Point2f> Pixels;       // OpenCV's convention, v down
    cv::Matx33d Truth;                     // rotation, OpenCV's frame
    cv::Matx33d OursOptimum, CvOptimum;    // least-squares optima
};

PoseData MakePoseData(int iPoints, bool bNoisy)
{
    PoseData kData;
    kData.Model = MakeHead(iPoints, 3);
    PinholeProjector kProjector(kData.Model, FX, FY);
    kProjector.Project(FAIR_TRUTH, &kData.Image);
    if (bNoisy)
    {
        std::mt19937 kRng(11);
        std::normal_distribution<float> kNoise(0.0f, 0.5f);
        for (Wm4::Vector2f& rkP : kData.Image)
        {
            rkP[0] += kNoise(kRng);
            rkP[1] += kNoise(kRng);
        }
    }
    for (size_t i = 0; i < kData.Image.size(); i++)
    {
        const Wm4::Vector3f& rkP = kData.Model[i];
        kData.Object.push_back(cv::Point3f(rkP[0], -rkP[2], rkP[1]));
        kData.Pixels.push_back(cv::Point2f(kData.Image[i][0],
            2.0f * CY - kData.Image[i][1]));
    }
    kData.Truth = RotationOfPose(FAIR_TRUTH);
    kData.OursOptimum = kData.CvOptimum = kData.Truth;
    if (bNoisy)
    {
        // Our model's optimum: GSL's fit from the truth, run until it no
        // longer moves.
        Kx::PoseSolverLMGSL kSolver;
        kSolver.m_pkProjector = &kProjector;
        kSolver.m_kModelPoints = kData.Model;
        kSolver.m_kImagePoints = kData.Image;
        kSolver.m_fFx = FX;
        kSolver.m_fFy = FY;
        kSolver.m_fCx = CX;
        kSolver.m_fCy = CY;
        for (int j = 0; j < 6; j++)
        {
            kSolver.m_afPose[j] = FAIR_TRUTH[j];
        }
        for (int i = 0; i < 3; i++)
        {
            kSolver.Solve();
        }
        kData.OursOptimum = RotationOfPose(kSolver.m_afPose);
        // OpenCV's optimum: its own refinement from the truth, to a tight
        // tolerance.
        cv::Mat kR, kT(cv::Vec3d(0.0, 0.0, FAIR_TRUTH[2]));
        cv::Rodrigues(cv::Mat(kData.Truth), kR);
        cv::Matx33d kK(FX, 0.0, CX, 0.0, FY, CY, 0.0, 0.0, 1.0);
        cv::solvePnPRefineLM(kData.Object, kData.Pixels, kK, cv::noArray(),
            kR, kT, cv::TermCriteria(cv::TermCriteria::COUNT +
            cv::TermCriteria::EPS, 200, 1e-14));
        kData.CvOptimum = RotationOfVector(kR);
    }
    return kData;
}

bool RotationAccepted(const PoseData& rkData, const cv::Matx33d& rkOptimum,
    const cv::Matx33d& rkResult, bool bNoisy)
{
    if (AngleBetween(rkResult, rkOptimum) > ANGLE_TOLERANCE)
    {
        return false;
    }
    return !bNoisy ||
        AngleBetween(rkResult, rkData.Truth) <= NOISY_TRUTH_TOLERANCE;
}

void ReportFailures(benchmark::State& rkState, int iFailures)
{
    rkState.counters["failures"] = iFailures;
    if (iFailures > 0)
    {
        rkState.SkipWithError("a solve missed the optimum");
    }
}

// Arguments: solver kind, point count, noisy (0 or 1).
void BM_PoseSolver(benchmark::State& rkState)
{
    const int iKind = (int)rkState.range(0);
    const bool bNoisy = rkState.range(2) != 0;
    const PoseData kData = MakePoseData((int)rkState.range(1), bNoisy);
    PinholeProjector kProjector(kData.Model, FX, FY);
    Kx::PoseSolverBuilder kBuilder((Kx::PoseSolverBuilder::eType)iKind);
    rkState.SetLabel(std::string(Kx::PoseSolverBuilder::GetName(iKind)) +
        (bNoisy ? ", 0.5 px noise" : ", exact"));
    int iFailures = 0;
    for (auto _ : rkState)
    {
        // A solver per fit, as the trackers make them.
        std::unique_ptr<Kx::IPoseSolver> pkSolver(kBuilder.Create());
        pkSolver->m_pkProjector = &kProjector;
        pkSolver->m_kModelPoints = kData.Model;
        pkSolver->m_kImagePoints = kData.Image;
        pkSolver->m_fFx = FX;
        pkSolver->m_fFy = FY;
        pkSolver->m_fCx = CX;
        pkSolver->m_fCy = CY;
        for (int j = 0; j < 6; j++)
        {
            pkSolver->m_afPose[j] = FAIR_START[j];
        }
        bool bOk = pkSolver->Solve();
        benchmark::DoNotOptimize(pkSolver->m_afPose);
        rkState.PauseTiming();
        if (!bOk || !RotationAccepted(kData, kData.OursOptimum,
            RotationOfPose(pkSolver->m_afPose), bNoisy))
        {
            iFailures++;
        }
        rkState.ResumeTiming();
    }
    ReportFailures(rkState, iFailures);
}
BENCHMARK(BM_PoseSolver)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {20, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The same observations for cv::solvePnP (iterative), started from the same
// pose as its extrinsic guess. Arguments: point count, noisy.
void BM_SolvePnP(benchmark::State& rkState)
{
    const bool bNoisy = rkState.range(1) != 0;
    const PoseData kData = MakePoseData((int)rkState.range(0), bNoisy);
    cv::Matx33d kK(FX, 0.0, CX, 0.0, FY, CY, 0.0, 0.0, 1.0);
    cv::Mat kStartR;
    cv::Rodrigues(cv::Mat(RotationOfPose(FAIR_START)), kStartR);
    const cv::Mat kStartT(cv::Vec3d(0.0, 0.0, FAIR_START[2]));
    int iFailures = 0;
    for (auto _ : rkState)
    {
        cv::Mat kR = kStartR.clone(), kT = kStartT.clone();
        bool bOk = cv::solvePnP(kData.Object, kData.Pixels, kK,
            cv::noArray(), kR, kT, true, cv::SOLVEPNP_ITERATIVE);
        benchmark::DoNotOptimize(bOk);
        rkState.PauseTiming();
        if (!bOk || !RotationAccepted(kData, kData.CvOptimum,
            RotationOfVector(kR), bNoisy))
        {
            iFailures++;
        }
        rkState.ResumeTiming();
    }
    ReportFailures(rkState, iFailures);
    rkState.SetLabel(std::string("cv::solvePnP iterative, same start") +
        (bNoisy ? ", 0.5 px noise" : ", exact"));
}
BENCHMARK(BM_SolvePnP)->ArgsProduct({{20, 40}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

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
