// Speed of the pose solvers (per solve, against OpenCV's iterative PnP on
// the same points, camera and start) and of ZNCC patch tracking (all points
// of a grid, against cv::matchTemplate on the same windows).
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "KxTrackPatch.h"
#include "KxZncc.h"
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

// The references. Each point of the grid is matched by cv::matchTemplate
// (TM_CCOEFF_NORMED, then cv::minMaxLoc) on exactly the template and window
// the tracker uses for it, already in float matrices (the trackers' own
// times include taking the samples out of the byte images). One iteration
// matches all 20 points, as one Execute does.
struct MatchPair
{
    cv::Mat Window, Template;
};

double MatchAll(const std::vector<MatchPair>& rkPairs)
{
    double dSum = 0.0;
    cv::Mat kResult;
    for (const MatchPair& rkPair : rkPairs)
    {
        if (rkPair.Window.empty())
        {
            continue;
        }
        cv::matchTemplate(rkPair.Window, rkPair.Template, kResult,
            cv::TM_CCOEFF_NORMED);
        double dMax = 0.0;
        cv::Point kLoc;
        cv::minMaxLoc(kResult, nullptr, &dMax, nullptr, &kLoc);
        dSum += dMax + kLoc.x;
    }
    return dSum;
}

// The single-level tracker's pairs: template pw x pw around the point in
// the reference image, window of pw + sw around it in the work image, kept
// off the last column and row.
std::vector<MatchPair> PlainPairs(const int* aiSize,
    const std::vector<unsigned char>& rkRef,
    const std::vector<unsigned char>& rkWork)
{
    std::vector<MatchPair> kPairs;
    const int iPW = aiSize[0];
    for (int i = 0; i < POINTS; i++)
    {
        const int iX = 70 + 45 * (i % 5), iY = 60 + 40 * (i / 5);
        int iWW = aiSize[0] + aiSize[1], iWH = iWW;
        const int iWL = std::max(0, iX - iWW / 2);
        const int iWT = std::max(0, iY - iWH / 2);
        iWW = std::min(iWW, W - iWL - 1);
        iWH = std::min(iWH, H - iWT - 1);
        MatchPair kPair;
        Kx::ITrackPatch::GetSubRect(rkRef.data(), W, 3, iX - iPW / 2,
            iY - iPW / 2, iPW, iPW, kPair.Template);
        Kx::ITrackPatch::GetSubRect(rkWork.data(), W, 3, iWL, iWT, iWW, iWH,
            kPair.Window);
        kPairs.push_back(kPair);
    }
    return kPairs;
}

// The pyramid's pairs: for every point the three levels' template and
// window, found by following the tracker's own level geometry (template of
// 2 (pw / 2) + 1 around the start point, window of odd half size around
// the estimate, the estimate moved to the best match and doubled).
std::vector<MatchPair> PyramidPairs(const int* aiSize,
    std::vector<unsigned char>& rkRef, std::vector<unsigned char>& rkWork)
{
    Kx::TrackPatchPyramid kTracker;
    Prepare(kTracker, aiSize, rkRef, rkWork);
    const std::vector<cv::Mat>& rkR = kTracker.GetRefPyramid();
    const std::vector<cv::Mat>& rkW = kTracker.GetWorkPyramid();
    std::vector<MatchPair> kPairs;
    const int iPW = aiSize[0], iHalf = iPW / 2;
    for (int i = 0; i < POINTS; i++)
    {
        float fSX = (float)(70 + 45 * (i % 5)) / 4.0f;
        float fSY = (float)(60 + 40 * (i / 5)) / 4.0f;
        float fEX = fSX, fEY = fSY;
        for (int iLevel = 2; iLevel >= 0; iLevel--)
        {
            const int iCols = rkW[iLevel].cols, iRows = rkW[iLevel].rows;
            const int iSX = (int)fSX, iSY = (int)fSY;
            const int iEX = (int)fEX, iEY = (int)fEY;
            const int iSearch = std::max(iPW + 5, aiSize[1] >> (2 - iLevel));
            int iK = iSearch / 2;
            if (iK % 2 == 0)
            {
                iK++;
            }
            const int iWL = std::max(0, std::min(iEX - iK, iCols - iK));
            const int iWT = std::max(0, std::min(iEY - iK, iRows - iK));
            const int iWR = std::min(iEX + iK, iCols - 1);
            const int iWB = std::min(iEY + iK, iRows - 1);
            MatchPair kPair;
            const cv::Rect kTemplateRect(iSX - iHalf, iSY - iHalf,
                2 * iHalf + 1, 2 * iHalf + 1);
            const cv::Rect kWindowRect(iWL, iWT, iWR - iWL + 1,
                iWB - iWT + 1);
            if ((kTemplateRect & cv::Rect(0, 0, iCols, iRows)) !=
                kTemplateRect || kWindowRect.width < kTemplateRect.width ||
                kWindowRect.height < kTemplateRect.height)
            {
                // Cut by the border: the tracker matches nothing at this
                // level and only doubles the estimate.
                kPairs.push_back(kPair);
                if (iLevel > 0)
                {
                    fEX *= 2.0f;
                    fEY *= 2.0f;
                }
                fSX *= 2.0f;
                fSY *= 2.0f;
                continue;
            }
            kPair.Template = rkR[iLevel](kTemplateRect);
            kPair.Window = rkW[iLevel](kWindowRect);
            kPairs.push_back(kPair);
            cv::Mat kResult;
            cv::matchTemplate(kPair.Window, kPair.Template, kResult,
                cv::TM_CCOEFF_NORMED);
            cv::Point kLoc;
            cv::minMaxLoc(kResult, nullptr, nullptr, nullptr, &kLoc);
            fEX += (float)(iWL + kLoc.x + iHalf - iEX);
            fEY += (float)(iWT + kLoc.y + iHalf - iEY);
            if (iLevel > 0)
            {
                fEX *= 2.0f;
                fEY *= 2.0f;
            }
            fSX *= 2.0f;
            fSY *= 2.0f;
        }
    }
    return kPairs;
}

// The trackers' scores must be matchTemplate's on the same windows.
bool ScoresAgree(Kx::ITrackPatch& rkTracker,
    const std::vector<MatchPair>& rkPairs, int iStride, int iLast)
{
    const std::map<int, double>& rkScores = rkTracker.GetScores();
    for (int i = 0; i < POINTS; i++)
    {
        const MatchPair& rkPair = rkPairs[(size_t)(iStride * i + iLast)];
        if (rkPair.Window.empty())
        {
            if (rkScores.count(i) != 0)
            {
                return false;
            }
            continue;
        }
        cv::Mat kResult;
        cv::matchTemplate(rkPair.Window, rkPair.Template, kResult,
            cv::TM_CCOEFF_NORMED);
        double dMax = 0.0;
        cv::minMaxLoc(kResult, nullptr, &dMax);
        auto kIter = rkScores.find(i);
        if (kIter == rkScores.end() || std::fabs(kIter->second - dMax) > 1e-4)
        {
            return false;
        }
    }
    return true;
}

void BM_TrackPatch(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    Kx::TrackPatch kTracker;
    Prepare(kTracker, aiSize, kRef, kWork);
    AddGrid(kTracker);
    kTracker.Execute();
    if (!ScoresAgree(kTracker, PlainPairs(aiSize, kRef, kWork), 1, 0))
    {
        rkState.SkipWithError("scores differ from matchTemplate's");
        return;
    }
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
    AddGrid(kTracker);
    kTracker.Execute();
    if (!ScoresAgree(kTracker, PyramidPairs(aiSize, kRef, kWork), 3, 2))
    {
        rkState.SkipWithError("scores differ from matchTemplate's");
        return;
    }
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

// cv::matchTemplate on every pair the tracker cuts from two noise images:
// the single-level windows, or the pyramid's three windows per point.
void MatchTemplatePairs(benchmark::State& rkState, bool bPyramid,
    const char* acWindows)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    const std::vector<MatchPair> kPairs = bPyramid
        ? PyramidPairs(aiSize, kRef, kWork) : PlainPairs(aiSize, kRef, kWork);
    for (auto _ : rkState)
    {
        benchmark::DoNotOptimize(MatchAll(kPairs));
    }
    rkState.SetItemsProcessed(rkState.iterations() * POINTS);
    rkState.SetLabel(std::string("cv::matchTemplate per point, ") +
        acWindows + ": patch " + std::to_string(aiSize[0]) + " search " +
        std::to_string(aiSize[1]));
}

void BM_MatchTemplatePlain(benchmark::State& rkState)
{
    MatchTemplatePairs(rkState, false, "single-level windows");
}
BENCHMARK(BM_MatchTemplatePlain)->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);

void BM_MatchTemplatePyramid(benchmark::State& rkState)
{
    MatchTemplatePairs(rkState, true, "the pyramid's three windows");
}
BENCHMARK(BM_MatchTemplatePyramid)->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond);

// The kernel alone on the single-level pairs, per path, with its best score
// checked against matchTemplate's.
void BM_ZnccKernel(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    const Kx::ZnccKernel::ePath ePath = (Kx::ZnccKernel::ePath)rkState.range(1);
    if (!Kx::ZnccKernel::Available(ePath))
    {
        rkState.SkipWithError("path not available on this processor");
        return;
    }
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    const std::vector<MatchPair> kPairs = PlainPairs(aiSize, kRef, kWork);
    for (const MatchPair& rkPair : kPairs)
    {
        cv::Mat kResult;
        cv::matchTemplate(rkPair.Window, rkPair.Template, kResult,
            cv::TM_CCOEFF_NORMED);
        double dExpected = 0.0, dMax = 0.0;
        cv::minMaxLoc(kResult, nullptr, &dExpected);
        int iX = 0, iY = 0;
        if (!Kx::ZnccKernel::BestMatch(rkPair.Window.ptr<float>(),
            rkPair.Window.step1(), rkPair.Window.cols, rkPair.Window.rows,
            rkPair.Template.ptr<float>(), rkPair.Template.step1(),
            rkPair.Template.cols, rkPair.Template.rows, dMax, iX, iY, ePath) ||
            std::fabs(dMax - dExpected) > 1e-4)
        {
            rkState.SkipWithError("kernel score differs from matchTemplate");
            return;
        }
    }
    for (auto _ : rkState)
    {
        double dSum = 0.0;
        for (const MatchPair& rkPair : kPairs)
        {
            double dMax = 0.0;
            int iX = 0, iY = 0;
            Kx::ZnccKernel::BestMatch(rkPair.Window.ptr<float>(),
                rkPair.Window.step1(), rkPair.Window.cols, rkPair.Window.rows,
                rkPair.Template.ptr<float>(), rkPair.Template.step1(),
                rkPair.Template.cols, rkPair.Template.rows, dMax, iX, iY,
                ePath);
            dSum += dMax + iX;
        }
        benchmark::DoNotOptimize(dSum);
    }
    rkState.SetItemsProcessed(rkState.iterations() * POINTS);
    rkState.SetLabel(std::string("kernel alone, ") +
        Kx::ZnccKernel::PathName(ePath) + ": patch " +
        std::to_string(aiSize[0]) + " search " + std::to_string(aiSize[1]));
}
BENCHMARK(BM_ZnccKernel)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// The 8-bit kernel alone on the same pairs' samples (as the single-level
// tracker hands them), per path, its best score checked the same way.
void BM_ZnccKernelBytes(benchmark::State& rkState)
{
    const int* aiSize = gs_aiSizes[rkState.range(0)];
    const Kx::ZnccKernel::eBytePath ePath =
        (Kx::ZnccKernel::eBytePath)rkState.range(1);
    if (!Kx::ZnccKernel::Available(ePath))
    {
        rkState.SkipWithError("path not available on this processor");
        return;
    }
    auto kRef = MakeNoiseImage(W, H, 3, 0, 0);
    auto kWork = MakeNoiseImage(W, H, 3, 2, -1);
    const std::vector<MatchPair> kPairs = PlainPairs(aiSize, kRef, kWork);
    std::vector<MatchPair> kBytes(kPairs.size());
    for (size_t i = 0; i < kPairs.size(); i++)
    {
        kPairs[i].Window.convertTo(kBytes[i].Window, CV_8U);
        kPairs[i].Template.convertTo(kBytes[i].Template, CV_8U);
        cv::Mat kResult;
        cv::matchTemplate(kPairs[i].Window, kPairs[i].Template, kResult,
            cv::TM_CCOEFF_NORMED);
        double dExpected = 0.0, dMax = 0.0;
        cv::minMaxLoc(kResult, nullptr, &dExpected);
        int iX = 0, iY = 0;
        const MatchPair& rkPair = kBytes[i];
        if (!Kx::ZnccKernel::BestMatch(rkPair.Window.ptr(),
            rkPair.Window.step, rkPair.Window.cols, rkPair.Window.rows,
            rkPair.Template.ptr(), rkPair.Template.step, rkPair.Template.cols,
            rkPair.Template.rows, dMax, iX, iY, ePath) ||
            std::fabs(dMax - dExpected) > 1e-4)
        {
            rkState.SkipWithError("kernel score differs from matchTemplate");
            return;
        }
    }
    for (auto _ : rkState)
    {
        double dSum = 0.0;
        for (const MatchPair& rkPair : kBytes)
        {
            double dMax = 0.0;
            int iX = 0, iY = 0;
            Kx::ZnccKernel::BestMatch(rkPair.Window.ptr(), rkPair.Window.step,
                rkPair.Window.cols, rkPair.Window.rows, rkPair.Template.ptr(),
                rkPair.Template.step, rkPair.Template.cols,
                rkPair.Template.rows, dMax, iX, iY, ePath);
            dSum += dMax + iX;
        }
        benchmark::DoNotOptimize(dSum);
    }
    rkState.SetItemsProcessed(rkState.iterations() * POINTS);
    rkState.SetLabel(std::string("kernel alone, ") +
        Kx::ZnccKernel::PathName(ePath) + ": patch " +
        std::to_string(aiSize[0]) + " search " + std::to_string(aiSize[1]));
}
BENCHMARK(BM_ZnccKernelBytes)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
