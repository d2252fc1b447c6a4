// Pose solvers on realistic data: exact fits that end with a zero residual,
// and noisy observations of random head poses from starts well away.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "KxPoseSolver.h"
#include "SolverFixture.h"

using namespace KxTest;
using Kx::IPoseSolver;
using Kx::PoseSolverBuilder;

namespace
{

const float DEGREE = 3.14159265f / 180.0f;

std::unique_ptr<IPoseSolver> MakeSolver(int iKind)
{
    return std::unique_ptr<IPoseSolver>(
        PoseSolverBuilder((PoseSolverBuilder::eType)iKind).Create());
}

class SolverAccuracy : public ::testing::TestWithParam<int>
{
};

struct NoisyRun
{
    int iSolved = 0;
    int iAccurate = 0;
    std::vector<float> kAngleErrors;   // degrees, largest of the three angles
    std::vector<float> kPixelErrors;   // RMS distance of the projections to the truth's
};

// Largest of the three angle errors of a pose, in degrees.
float AngleError(const float afPose[6], const float afTruth[6])
{
    return std::max({std::fabs(afPose[0] - afTruth[0]), std::fabs(afPose[1] - afTruth[1]),
        std::fabs(afPose[5] - afTruth[5])}) / DEGREE;
}

float RmsReprojection(Kx::IProjector& rkProjector, const float afA[6], const float afB[6])
{
    std::vector<Wm4::Vector2f> kA, kB;
    rkProjector.Project(afA, &kA);
    rkProjector.Project(afB, &kB);
    if (kA.size() != kB.size() || kA.empty())
    {
        return INFINITY;
    }
    double dSum = 0.0;
    for (size_t i = 0; i < kA.size(); i++)
    {
        dSum += (kA[i] - kB[i]).SquaredLength();
    }
    return (float)std::sqrt(dSum / kA.size());
}

float Median(std::vector<float> kValues)
{
    std::sort(kValues.begin(), kValues.end());
    return kValues.empty() ? INFINITY : kValues[kValues.size() / 2];
}

NoisyRun RunNoisy(int iKind, int iTrials)
{
    NoisyRun kRun;
    std::mt19937 kRng(2024 + iKind);
    std::uniform_real_distribution<float> kUnit(-1.0f, 1.0f);
    std::normal_distribution<float> kNoise(0.0f, 0.5f);
    for (int iTrial = 0; iTrial < iTrials; iTrial++)
    {
        PinholeProjector kProjector(MakeHead(30, 500 + iTrial), FX, FY);
        // A head turned up to 30 degrees each way, at a usual distance,
        // near the middle of a 320 x 240 image.
        float afTruth[6] = {30.0f * DEGREE * kUnit(kRng), 30.0f * DEGREE * kUnit(kRng),
            650.0f + 100.0f * kUnit(kRng), CX + 20.0f * kUnit(kRng), CY + 20.0f * kUnit(kRng),
            30.0f * DEGREE * kUnit(kRng)};
        // Starts up to 10 degrees away in each angle, 40 units in depth and
        // 10 pixels in position.
        float afStart[6] = {afTruth[0] + 10.0f * DEGREE * kUnit(kRng),
            afTruth[1] + 10.0f * DEGREE * kUnit(kRng), afTruth[2] + 40.0f * kUnit(kRng),
            afTruth[3] + 10.0f * kUnit(kRng), afTruth[4] + 10.0f * kUnit(kRng),
            afTruth[5] + 10.0f * DEGREE * kUnit(kRng)};

        auto pkSolver = MakeSolver(iKind);
        pkSolver->m_pkProjector = &kProjector;
        pkSolver->m_kModelPoints = kProjector.Model;
        kProjector.Project(afTruth, &pkSolver->m_kImagePoints);
        for (Wm4::Vector2f& rkPoint : pkSolver->m_kImagePoints)
        {
            rkPoint = rkPoint + Wm4::Vector2f(kNoise(kRng), kNoise(kRng));
        }
        pkSolver->m_fFx = FX;
        pkSolver->m_fFy = FY;
        pkSolver->m_fCx = CX;
        pkSolver->m_fCy = CY;
        std::copy(afStart, afStart + 6, pkSolver->m_afPose);

        if (!pkSolver->Solve())
        {
            continue;
        }
        kRun.iSolved++;
        const float fAngle = AngleError(pkSolver->m_afPose, afTruth);
        const float fPixels = RmsReprojection(kProjector, pkSolver->m_afPose, afTruth);
        kRun.kAngleErrors.push_back(fAngle);
        kRun.kPixelErrors.push_back(fPixels);
        if (fAngle < 3.0f && fPixels < 1.0f)
        {
            kRun.iAccurate++;
        }
    }
    return kRun;
}

}

// 30 points seen with 0.5 pixel Gaussian noise, 100 random poses, starts
// up to 10 degrees away. Bounds:
// - A least-squares fit of 6 values to 60 noisy coordinates leaves its
//   projections sigma * sqrt(6 / 30) = 0.22 pixels RMS from the true ones;
//   the median is held to 0.3 (the kinds measure 0.20 to 0.22). A solver
//   that stops short of the minimum, or whose weights bias it, lands farther.
// - The head spans about 110 pixels, so that error turns the angles by about
//   a quarter degree; the median is held to 0.6 degrees (measured 0.27 to
//   0.32), well below the 10 degrees the starts are off.
// - Every trial here converges; at least 97 of 100 must solve to within 3
//   degrees and 1 pixel RMS.
TEST_P(SolverAccuracy, NoisyObservationsOfRandomPoses)
{
    const int iKind = GetParam();
    const int iTrials = 100;
    NoisyRun kRun = RunNoisy(iKind, iTrials);
    EXPECT_GE(kRun.iAccurate, 97) << kRun.iSolved << " solved";
    EXPECT_LT(Median(kRun.kPixelErrors), 0.3f);
    EXPECT_LT(Median(kRun.kAngleErrors), 0.6f);
}

// Exact observations: a fit whose residual reaches zero has converged.
// About one exact solve in 200 used to end that way (GSL kinds).
TEST_P(SolverAccuracy, ExactFitsAreConverged)
{
    const int iKind = GetParam();
    std::mt19937 kRng(5);
    std::uniform_real_distribution<float> kUnit(-1.0f, 1.0f);
    const float afRange[6] = {0.05f, 0.05f, 30.0f, 6.0f, 6.0f, 0.04f};
    int iFailed = 0;
    for (int iTrial = 0; iTrial < 1000; iTrial++)
    {
        PinholeProjector kProjector(MakeHead(20, 1000 + iTrial), FX, FY);
        auto pkSolver = MakeSolver(iKind);
        float afStart[6];
        for (int j = 0; j < 6; j++)
        {
            afStart[j] = TRUTH[j] + afRange[j] * kUnit(kRng);
        }
        Fill(*pkSolver, kProjector, afStart);
        if (!pkSolver->Solve() || MaxReprojection(kProjector, pkSolver->m_afPose, TRUTH) > 0.05f)
        {
            iFailed++;
        }
    }
    EXPECT_EQ(0, iFailed);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SolverAccuracy, ::testing::Range(0, 6));
