/*
 * Checks the six solver kinds that PoseSolverBuilder creates, each fitting a six-value pose to
 * image points. Each test makes a solver with Make, loads it from a projector and a start pose
 * through the fixture's Fill, may spoil some inputs, then calls Solve and reads the pose, counts,
 * weights or uncertainty back from the solver's public members. The projector both produces the
 * observations and serves the solver during the fit, so FailingProjector can break a fit part way
 * through. Recovery is judged by ExpectRecovered against the fixture's TRUTH pose; bad input must
 * give false, keep or finitely rewrite the pose, and print only the MINPACK kinds' messages.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KxPoseSolver.h"
#include "SolverFixture.h"

using namespace KxTest;
using Kx::IPoseSolver;
using Kx::PoseSolverBuilder;

namespace
{

// Casts the integer straight to the builder's type and gives whatever Create returns to a
// unique_ptr; the builder test expects an empty pointer for kinds outside 0 to 5.
std::unique_ptr<IPoseSolver> Make(int iKind)
{
    return std::unique_ptr<IPoseSolver>(
        PoseSolverBuilder((PoseSolverBuilder::eType)iKind).Create());
}

// True for the three robust kinds, which the other tests also list as 1, 3 and 5.
bool IsRobustKind(int iKind)
{
    return iKind == PoseSolverBuilder::LM_GSL_ROBUST ||
        iKind == PoseSolverBuilder::LM_MINPACK_ROBUST ||
        iKind == PoseSolverBuilder::LM_ALGLIB_ROBUST;
}

// The angles at indices 0, 1 and 5 must match within 1e-3; the depth and the two offsets are
// judged only through MaxReprojection against the truth, which must stay under 0.05 pixel.
void ExpectRecovered(Kx::IProjector& rkProjector, const float afPose[6],
    const float afTruth[6])
{
    EXPECT_NEAR(afPose[0], afTruth[0], 1e-3);
    EXPECT_NEAR(afPose[1], afTruth[1], 1e-3);
    EXPECT_NEAR(afPose[5], afTruth[5], 1e-3);
    EXPECT_LT(MaxReprojection(rkProjector, afPose, afTruth), 0.05f);
}

// Parameterised by kind number; the instantiation further down runs every TEST_P of this fixture
// for kinds 0 to 5.
class SolverKind : public ::testing::TestWithParam<int>
{
};

}

//----------------------------------------------------------------------------
// Builder, names and the robust weight.
//----------------------------------------------------------------------------
TEST(PoseSolverBuilder, KindsNamesAndRobustSettings)
{
    // One row per kind: its builder name and the robust scale and flag a fresh solver starts with.
    // The robust GSL kind keeps scale 10 and a false flag, while the robust MINPACK and ALGLIB
    // kinds start at 20 with the flag set.
    struct Row
    {
        int Kind;
        const char* Name;
        double Scale;
        bool Flag;
    };
    const Row akRows[] =
    {
        {0, "GSL solver", 10.0, false},
        {1, "GSL solver robust", 10.0, false},
        {2, "MinPack solver", 10.0, false},
        {3, "MinPack solver robust", 20.0, true},
        {4, "ALGLIB solver", 10.0, false},
        {5, "ALGLIB solver robust", 20.0, true},
    };
    for (const Row& rkRow : akRows)
    {
        auto pkSolver = Make(rkRow.Kind);
        ASSERT_TRUE(pkSolver) << rkRow.Kind;
        EXPECT_STREQ(PoseSolverBuilder::GetName(rkRow.Kind), rkRow.Name);
        EXPECT_EQ(pkSolver->m_dRobustScale, rkRow.Scale) << rkRow.Kind;
        EXPECT_EQ(pkSolver->m_bRobust, rkRow.Flag) << rkRow.Kind;
        for (int j = 0; j < 6; j++)
        {
            EXPECT_EQ(pkSolver->m_afScales[j], 1.0f);
        }
    }
    // Robust GSL has its own class, but the robust MINPACK and ALGLIB kinds are instances of
    // PoseSolverLMMINPACK and PoseSolverALGLIB.
    EXPECT_NE(dynamic_cast<Kx::PoseSolverLMGSL*>(Make(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<Kx::PoseSolverLMRobustGSL*>(Make(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<Kx::PoseSolverLMMINPACK*>(Make(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<Kx::PoseSolverALGLIB*>(Make(5).get()), nullptr);
    // Kinds past the last one or below 0 give no solver, and GetName gives no name for kind 6.
    EXPECT_FALSE(Make(6));
    EXPECT_FALSE(Make(-1));
    EXPECT_STREQ(PoseSolverBuilder::GetName(6), "");
    // A builder made without a kind picks the robust GSL kind.
    EXPECT_EQ(PoseSolverBuilder().GetType(), PoseSolverBuilder::LM_GSL_ROBUST);
}

// The rows follow the Tukey biweight (1 - (r/c)^2)^2 inside the scale c and 0 from |r| = c on,
// whatever the sign: r = 5 with c = 10 gives (1 - 0.25)^2 = 0.5625, and r = 10 with c = 20 gives
// the same. Kind 0 only gives access to RobustWeight, which reads the scale set per row.
TEST(PoseSolverRobustWeight, TukeyBiweight)
{
    auto pkSolver = Make(0);
    struct Row
    {
        double Scale;
        float Residual;
        float Weight;
    };
    const Row akRows[] =
    {
        {10.0, 0.0f, 1.0f},
        {10.0, 5.0f, 0.5625f},
        {10.0, -5.0f, 0.5625f},
        {10.0, 10.0f, 0.0f},
        {10.0, 10.5f, 0.0f},
        {20.0, 10.0f, 0.5625f},
        {20.0, 20.0f, 0.0f},
        {20.0, 1000.0f, 0.0f},
    };
    for (const Row& rkRow : akRows)
    {
        pkSolver->m_dRobustScale = rkRow.Scale;
        EXPECT_FLOAT_EQ(pkSolver->RobustWeight(rkRow.Residual), rkRow.Weight)
            << rkRow.Scale << " " << rkRow.Residual;
    }
}

//----------------------------------------------------------------------------
// Jacobians against finite differences, for every kind, at a pose where
// the residuals are not zero (so robust weights vary) and the 2D angle is
// not zero.
//----------------------------------------------------------------------------
// dStepScale widens the difference steps for projectors that round more.
template <class P>
void CheckJacobian(int iKind, P& kProjector, double dStepScale)
{
    auto pkSolver = Make(iKind);
    // A pose with every angle away from 0 and the principal point near the
    // origin, so that the projector's float pixels keep a fine resolution.
    const float afX[6] = {0.2f, -0.3f, 640.0f, 4.0f, -3.0f, 0.3f};
    // Fill loads the solver at afX; the observations are then rebuilt from the projector's own
    // output at afX, so only the added noise separates them from the model.
    Fill(*pkSolver, kProjector, afX);
    pkSolver->m_kImagePoints.clear();
    kProjector.Project(afX, &pkSolver->m_kImagePoints);
    // Observations up to 6 pixels off (robust weights vary between points)
    // and uneven data weights.
    std::mt19937 kRng(11);
    std::uniform_real_distribution<float> kNoise(-6.0f, 6.0f);
    for (auto& rkP : pkSolver->m_kImagePoints)
    {
        rkP = rkP + Wm4::Vector2f(kNoise(kRng), kNoise(kRng));
    }
    // Weights 0.5, 0.55, 0.6 and so on, exactly one per point, the length the solver needs for
    // data weights to count at all.
    for (size_t i = 0; i < pkSolver->m_kImagePoints.size(); i++)
    {
        pkSolver->m_kWeights.push_back(0.5f + 0.05f * (float)i);
    }

    // The robust flag passed to Evaluate follows the kind, so the robust kinds' Jacobians are
    // compared with their weighting applied.
    const bool bRobust = IsRobustKind(iKind);
    double adX[6];
    for (int j = 0; j < 6; j++)
    {
        adX[j] = afX[j];
    }
    // Two residuals per point, u then v; the Jacobian is stored row by row with six columns, entry
    // (r, c) at index 6 r + c.
    const size_t uiN = 2 * pkSolver->m_kImagePoints.size();
    std::vector<double> kF(uiN), kJ(6 * uiN), kFp(uiN), kFm(uiN);
    ASSERT_TRUE(pkSolver->Evaluate(adX, bRobust, kF.data(), kJ.data(), false));

    // Central differences, Richardson-extrapolated, with steps large
    // enough to rise above the projector's float rounding.
    double adStep[6] = {4e-3, 4e-3, 1.0, 0.05, 0.05, 4e-3};
    // Base steps are 4e-3 for the angles, 1 for the depth and 0.05 for each offset, before
    // scaling.
    for (double& rdStep : adStep)
    {
        rdStep *= dStepScale;
    }
    // Central difference of residual r along parameter c with half-width dH. Both evaluations
    // write the shared kFp and kFm buffers, so every call recomputes all residuals to use a single
    // row.
    auto Difference = [&](int c, double dH, size_t r) -> double
    {
        double adP[6], adM[6];
        for (int j = 0; j < 6; j++)
        {
            adP[j] = adM[j] = adX[j];
        }
        adP[c] += dH;
        adM[c] -= dH;
        EXPECT_TRUE(pkSolver->Evaluate(adP, bRobust, kFp.data(), nullptr,
            false));
        EXPECT_TRUE(pkSolver->Evaluate(adM, bRobust, kFm.data(), nullptr,
            false));
        return (kFp[r] - kFm[r]) / (2.0 * dH);
    };
    for (int c = 0; c < 6; c++)
    {
        for (size_t r = 0; r < uiN; r++)
        {
            // The central difference errs by a term in h squared; 4 D(h/2) minus D(h), over 3,
            // cancels it. For an angle at scale 1 the two differences use half-widths 2e-3 and
            // 4e-3.
            double dNumeric = (4.0 * Difference(c, 0.5 * adStep[c], r) -
                Difference(c, adStep[c], r)) / 3.0;
            double dAnalytic = kJ[6 * r + c];
            // Tolerance 2e-3 absolute for derivatives smaller than 1 and relative above: a
            // derivative of 500 may be off by 1.
            EXPECT_NEAR(dAnalytic, dNumeric,
                2e-3 * std::fmax(1.0, std::fabs(dNumeric)))
                << "kind " << iKind << " row " << r << " column " << c;
        }
    }
}

TEST_P(SolverKind, JacobianMatchesFiniteDifferences)
{
    PinholeProjector kPinhole(MakeHead(20, 7), FX, FY);
    // The pinhole projector keeps the base steps; the single-precision ARPoseProjector rounds
    // more, so its steps are tripled, an angle step becoming 1.2e-2.
    CheckJacobian(GetParam(), kPinhole, 1.0);
    // The same camera reached through the head pose's transformation (all
    // in single precision).
    ARPoseProjector kThroughPose(MakeHead(20, 7), FX, FY);
    CheckJacobian(GetParam(), kThroughPose, 3.0);
}

TEST_P(SolverKind, RecoversPoseThroughHeadPoseProjector)
{
    // The same recovery as the pinhole tests, but the fit reaches the camera through the head
    // pose's transformation.
    ARPoseProjector kProjector(MakeHead(20, 12), FX, FY);
    auto pkSolver = Make(GetParam());
    Fill(*pkSolver, kProjector, DEEPER_START);
    ASSERT_TRUE(pkSolver->Solve());
    ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);
}

// Range leaves out its end, so kinds 0 to 5 run.
INSTANTIATE_TEST_SUITE_P(AllKinds, SolverKind, ::testing::Range(0, 6));

//----------------------------------------------------------------------------
// Recovery of a known pose.
//----------------------------------------------------------------------------
TEST_P(SolverKind, RecoversPoseAfterDepthDisplacement)
{
    const int iKind = GetParam();
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    auto pkSolver = Make(iKind);
    Fill(*pkSolver, kProjector, DEEPER_START);
    ASSERT_TRUE(pkSolver->Solve());
    ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);
    // Every kind must count residual and Jacobian evaluations; only the GSL kinds, numbered up to
    // LM_GSL_ROBUST, are held to an iteration count here.
    EXPECT_GT(pkSolver->m_iResidualEvaluations, 0);
    EXPECT_GT(pkSolver->m_iJacobianEvaluations, 0);
    if (iKind <= PoseSolverBuilder::LM_GSL_ROBUST)
    {
        EXPECT_GT(pkSolver->m_iIterations, 0);
    }
}

TEST_P(SolverKind, RecoversPoseAfterRandomDisplacements)
{
    const int iKind = GetParam();
    PinholeProjector kProjector(MakeHead(20, 5), FX, FY);
    // Seeded with 100 plus the kind: each kind draws its own starts, the same ones on every run.
    std::mt19937 kRng(100 + iKind);
    std::uniform_real_distribution<float> kUnit(-1.0f, 1.0f);
    // Half-widths of the start's spread around TRUTH: 0.05 on the first two angles, 30 in depth, 6
    // on each offset and 0.04 on the last angle.
    const float afRange[6] = {0.05f, 0.05f, 30.0f, 6.0f, 6.0f, 0.04f};
    for (int iTrial = 0; iTrial < 5; iTrial++)
    {
        // A fresh solver per trial, so no trial starts from another's result or state.
        auto pkSolver = Make(iKind);
        float afStart[6];
        for (int j = 0; j < 6; j++)
        {
            afStart[j] = TRUTH[j] + afRange[j] * kUnit(kRng);
        }
        Fill(*pkSolver, kProjector, afStart);
        ASSERT_TRUE(pkSolver->Solve()) << "trial " << iTrial;
        ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);
    }
}

TEST(PoseSolverConcurrency, SolversOnDifferentObjectsRunTogether)
{
    // Every kind reaches its solver through the library's user pointer and
    // keeps no process-wide state: two solves of each kind at once each
    // recover the pose.
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    // Two solvers per kind, each with its own projector copy, so no projector object is shared
    // between threads.
    std::vector<std::unique_ptr<IPoseSolver>> kSolvers;
    std::vector<std::unique_ptr<PinholeProjector>> kProjectors;
    for (int iCopy = 0; iCopy < 2; iCopy++)
    {
        for (int iKind = 0; iKind < PoseSolverBuilder::TYPE_QUANTITY; iKind++)
        {
            kProjectors.emplace_back(new PinholeProjector(kProjector));
            kSolvers.push_back(Make(iKind));
            Fill(*kSolvers.back(), *kProjectors.back(), DEEPER_START);
        }
    }
    // char rather than bool: std::vector<bool> packs entries into shared bits, so threads writing
    // neighbouring entries would race, whereas char entries are separate objects.
    std::vector<char> kSolved(kSolvers.size(), 0);
    std::vector<std::thread> kThreads;
    for (size_t i = 0; i < kSolvers.size(); i++)
    {
        kThreads.emplace_back([&, i]()
        {
            for (int iRun = 0; iRun < 5; iRun++)
            {
                for (int j = 0; j < 6; j++)
                {
                    // The pose goes back to DEEPER_START before each of five runs, so every run is
                    // a full fit; the first failure ends the loop with its slot left at 0.
                    kSolvers[i]->m_afPose[j] = DEEPER_START[j];
                }
                kSolved[i] = kSolvers[i]->Solve() ? 1 : 0;
                if (!kSolved[i])
                {
                    break;
                }
            }
        });
    }
    for (std::thread& rkThread : kThreads)
    {
        rkThread.join();
    }
    for (size_t i = 0; i < kSolvers.size(); i++)
    {
        SCOPED_TRACE(testing::Message() << "solver " << i);
        ASSERT_TRUE(kSolved[i]);
        // Judged against the original projector, which the copies duplicate.
        ExpectRecovered(kProjector, kSolvers[i]->m_afPose, TRUTH);
    }
}

TEST(PoseSolverRobust, RecoversPoseDespiteOutliers)
{
    for (int iKind : {1, 3, 5})
    {
        PinholeProjector kProjector(MakeHead(20, 9), FX, FY);
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kProjector, DEEPER_START);
        // 20% of the points moved by 25 to 40 pixels.
        std::mt19937 kRng(21);
        std::uniform_real_distribution<float> kLength(25.0f, 40.0f);
        std::uniform_real_distribution<float> kAngle(0.0f, 6.2831853f);
        // Points 0, 5, 10 and 15, four of twenty; moves of 25 to 40 pixels lie beyond both robust
        // scales, 10 and 20.
        for (size_t i = 0; i < 20; i += 5)
        {
            float fL = kLength(kRng), fA = kAngle(kRng);
            pkSolver->m_kImagePoints[i] = pkSolver->m_kImagePoints[i] +
                Wm4::Vector2f(fL * std::cos(fA), fL * std::sin(fA));
        }
        ASSERT_TRUE(pkSolver->Solve()) << "kind " << iKind;
        ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);
        // The weights of the last evaluation: the outliers dropped out.
        ASSERT_EQ(pkSolver->m_kRobustWeights.size(), 20u) << iKind;
        for (size_t i = 0; i < 20; i++)
        {
            if (i % 5 == 0)
            {
                EXPECT_EQ(pkSolver->m_kRobustWeights[i], 0.0f) << iKind;
            }
            else
            {
                EXPECT_GT(pkSolver->m_kRobustWeights[i], 0.99f) << iKind;
            }
        }
    }
}

TEST(PoseSolverWeights, DataWeightsUsedOnlyWithOnePerPoint)
{
    // The plain kinds have no robust weighting, so only the data weight can remove the corrupted
    // point.
    for (int iKind : {0, 2, 4})
    {
        PinholeProjector kProjector(MakeHead(20, 3), FX, FY);

        // One weight per point: a zero weight removes a corrupted point.
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kProjector, DEEPER_START);
        // A move of (60, -45), 75 pixels.
        pkSolver->m_kImagePoints[4] = pkSolver->m_kImagePoints[4] +
            Wm4::Vector2f(60.0f, -45.0f);
        pkSolver->m_kWeights.assign(20, 1.0f);
        pkSolver->m_kWeights[4] = 0.0f;
        ASSERT_TRUE(pkSolver->Solve()) << iKind;
        ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);

        // Weights of the wrong length are ignored (not truncated): the
        // corrupted point counts again and pulls the pose off.
        auto pkShort = Make(iKind);
        Fill(*pkShort, kProjector, DEEPER_START);
        // Copies the already moved point from the first solver, so both fits see the same
        // corruption.
        pkShort->m_kImagePoints[4] = pkSolver->m_kImagePoints[4];
        pkShort->m_kWeights.assign(19, 1.0f);
        pkShort->m_kWeights[4] = 0.0f;
        // Solve's result is not checked; only that the pose ends more than 1 pixel off somewhere.
        pkShort->Solve();
        EXPECT_GT(MaxReprojection(kProjector, pkShort->m_afPose, TRUTH), 1.0f)
            << iKind;
    }
}

TEST(PoseSolverGsl, UncertaintyIsCovarianceDiagonalOverScales)
{
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    float afUnit[6], afScaled[6];
    for (int iPass = 0; iPass < 2; iPass++)
    {
        // The generator is reseeded with 3 on each pass, so both passes fit identical observations
        // and differ only in their scales.
        auto pkSolver = Make(0);
        Fill(*pkSolver, kProjector, TRUTH);
        // Noise so that the fit has a residual.
        std::mt19937 kRng(3);
        std::uniform_real_distribution<float> kNoise(-0.5f, 0.5f);
        for (auto& rkP : pkSolver->m_kImagePoints)
        {
            rkP = rkP + Wm4::Vector2f(kNoise(kRng), kNoise(kRng));
        }
        for (int j = 0; j < 6; j++)
        {
            // Second pass scales 2 to 7 by index.
            pkSolver->m_afScales[j] = iPass == 0 ? 1.0f : 2.0f + (float)j;
        }
        ASSERT_TRUE(pkSolver->Solve());
        for (int j = 0; j < 6; j++)
        {
            (iPass == 0 ? afUnit : afScaled)[j] = pkSolver->m_afUncertainty[j];
        }
    }
    for (int j = 0; j < 6; j++)
    {
        EXPECT_GT(afUnit[j], 0.0f);
        // Each uncertainty divides by its scale: index 3 has scale 5, so a fifth of the unscaled
        // value, within a relative 1e-4.
        EXPECT_NEAR(afScaled[j], afUnit[j] / (2.0f + (float)j),
            1e-4f * afUnit[j]);
    }
}

//----------------------------------------------------------------------------
// Bad input and failures: a defined false, no crash.
//----------------------------------------------------------------------------
namespace
{

// Projects a fixed number of times, then leaves one point out (a bone the
// camera can no longer see).
class FailingProjector : public Kx::IProjector
{
public:
    // Holds a pointer to the inner projector, which must outlive this object.
    FailingProjector(PinholeProjector& rkInner, int iGoodCalls, bool bNaN)
        : m_pkInner(&rkInner), m_iGoodCalls(iGoodCalls), m_bNaN(bNaN)
    {
    }
    virtual ~FailingProjector() = default;
    virtual void Project(const float afPose[6],
        std::vector<Wm4::Vector2f>* pkOut) override
    {
        m_pkInner->Project(afPose, pkOut);
        // Post-decrement: with 2 good calls the first two results stay intact (the counter reads
        // 2, then 1), and the third and every later call is spoiled.
        if (m_iGoodCalls-- > 0)
        {
            return;
        }
        if (m_bNaN)
        {
            (*pkOut)[0] = Wm4::Vector2f(std::nanf(""), 0.0f);
        }
        else
        {
            // One point fewer than the model has.
            pkOut->pop_back();
        }
    }

private:
    PinholeProjector* m_pkInner;
    int m_iGoodCalls;
    bool m_bNaN;
};

}

TEST_P(SolverKind, BadInputGivesFalse)
{
    const int iKind = GetParam();
    const bool bMinpack = iKind == PoseSolverBuilder::LM_MINPACK ||
        iKind == PoseSolverBuilder::LM_MINPACK_ROBUST;
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    // A two-point head gives 4 residuals for 6 parameters, the n < p case.
    PinholeProjector kTwo(MakeHead(2, 3), FX, FY);
    FailingProjector kDropsLater(kProjector, 2, false);
    FailingProjector kNaNLater(kProjector, 2, true);

    struct Case
    {
        const char* Name;
        std::function<void(IPoseSolver&)> Spoil;
        // Text expected on standard output (MINPACK kinds only).
        const char* MinpackMessage;
        // The start pose must come back untouched.
        bool PoseKept;
    };
    // PoseKept is false only for the NaN start and the failures during the fit, where the solver
    // may already have written a pose back.
    const std::vector<Case> akCases =
    {
        {"two points", [&](IPoseSolver& s)
            {
                s.m_pkProjector = &kTwo;
                s.m_kModelPoints = kTwo.Model;
                s.m_kImagePoints.resize(2);
            }, "error: n < p in PoseSolverLMMINPACK::Solve \n", true},
        {"model and image counts differ", [](IPoseSolver& s)
            { s.m_kModelPoints.pop_back(); }, "", true},
        {"no projector", [](IPoseSolver& s) { s.m_pkProjector = nullptr; },
            "error in CompCostJac A\n", true},
        {"NaN image point", [&](IPoseSolver& s)
            { s.m_kImagePoints[3] = Wm4::Vector2f(fNaN, 1.0f); }, "", true},
        {"NaN model point", [&](IPoseSolver& s)
            { s.m_kModelPoints[3] = Wm4::Vector3f(0.0f, fNaN, 0.0f); }, "", true},
        {"NaN start pose", [&](IPoseSolver& s) { s.m_afPose[1] = fNaN; }, "",
            false},
        {"infinite weight", [&](IPoseSolver& s)
            {
                s.m_kWeights.assign(20, 1.0f);
                s.m_kWeights[2] = std::numeric_limits<float>::infinity();
            }, "", true},
        {"NaN focal length", [&](IPoseSolver& s) { s.m_fFx = fNaN; }, "", true},
        {"head behind the camera", [](IPoseSolver& s)
            { s.m_afPose[2] = -650.0f; }, "error in CompCostJac B\n", true},
        {"zero depth", [](IPoseSolver& s) { s.m_afPose[2] = 0.0f; },
            "error in CompCostJac B\n", true},
        {"projector loses a point during the fit", [&](IPoseSolver& s)
            { s.m_pkProjector = &kDropsLater; }, "error in CompCostJac B\n",
            false},
        {"projector answers NaN during the fit", [&](IPoseSolver& s)
            { s.m_pkProjector = &kNaNLater; }, "", false},
    };

    for (const Case& rkCase : akCases)
    {
        // Copy-assigned fresh for each case: the lambdas refer to these very objects, and an
        // earlier case's solve may have used up their good calls, leaving them failing from the
        // first call.
        kDropsLater = FailingProjector(kProjector, 2, false);
        kNaNLater = FailingProjector(kProjector, 2, true);
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kProjector, DEEPER_START);
        rkCase.Spoil(*pkSolver);
        float afBefore[6];
        for (int j = 0; j < 6; j++)
        {
            afBefore[j] = pkSolver->m_afPose[j];
        }

        // Captures standard output so the MINPACK messages can be checked and the other kinds held
        // to silence.
        testing::internal::CaptureStdout();
        bool bSolved = pkSolver->Solve();
        std::string kOut = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(bSolved) << rkCase.Name;
        for (int j = 0; j < 6; j++)
        {
            // A fit that could not start has no uncertainty to report.
            if (rkCase.PoseKept && iKind <= PoseSolverBuilder::LM_GSL_ROBUST)
            {
                EXPECT_EQ(pkSolver->m_afUncertainty[j], 0.0f) << rkCase.Name;
            }
            // A kept pose is compared bit for bit, so even 0 against -0 fails; otherwise each
            // written value must be finite, except index 1 when the start itself held NaN there.
            if (rkCase.PoseKept)
            {
                EXPECT_EQ(std::memcmp(&pkSolver->m_afPose[j], &afBefore[j],
                    sizeof(float)), 0) << rkCase.Name;
            }
            else if (j != 1 || std::isfinite(afBefore[1]))
            {
                // Whatever was written back is a finite pose.
                EXPECT_TRUE(std::isfinite(pkSolver->m_afPose[j]))
                    << rkCase.Name;
            }
        }
        if (bMinpack)
        {
            // std::string::find of an empty message succeeds at position 0, so cases with no
            // MINPACK text accept any output.
            EXPECT_NE(kOut.find(rkCase.MinpackMessage), std::string::npos)
                << rkCase.Name << ": " << kOut;
        }
        else
        {
            EXPECT_EQ(kOut, "") << rkCase.Name;
        }
    }
}

TEST(PoseSolverGsl, ThreePointsRunTwoDoNot)
{
    for (int iKind : {0, 1})
    {
        // Three points give 6 residuals for 6 parameters, the fewest the GSL kinds accept; the fit
        // starts at TRUTH.
        PinholeProjector kThree(MakeHead(3, 4), FX, FY);
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kThree, TRUTH);
        EXPECT_TRUE(pkSolver->Solve()) << iKind;
        EXPECT_GT(pkSolver->m_iResidualEvaluations, 0) << iKind;
    }
}

TEST(PoseSolverGsl, RunawayFitIsNotConverged)
{
    // Every observation on one pixel: the fit shrinks the head by pushing
    // it away for ever, and stops at the iteration limit.
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    for (int iKind : {0, 1})
    {
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kProjector, TRUTH);
        for (auto& rkP : pkSolver->m_kImagePoints)
        {
            // Every observation on the pixel (TRUTH[3], TRUTH[4]).
            rkP = Wm4::Vector2f(TRUTH[3], TRUTH[4]);
        }
        // Not converged, yet the pose written back must be finite.
        EXPECT_FALSE(pkSolver->Solve()) << iKind;
        for (int j = 0; j < 6; j++)
        {
            EXPECT_TRUE(std::isfinite(pkSolver->m_afPose[j]));
        }
    }
}

TEST(PoseSolverAlglib, IterationLimitIsNotConverged)
{
    // Observations without any consistent pose (uniform noise); with this
    // set ALGLIB runs into its 100-iteration limit.
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    auto pkSolver = Make(PoseSolverBuilder::LM_ALGLIB);
    Fill(*pkSolver, kProjector, TRUTH);
    // Seed 284 gives a set that reaches ALGLIB's limit; another seed might converge.
    std::mt19937 kRng(284);
    std::uniform_real_distribution<float> kU(0.0f, 320.0f), kV(0.0f, 240.0f);
    for (auto& rkP : pkSolver->m_kImagePoints)
    {
        rkP = Wm4::Vector2f(kU(kRng), kV(kRng));
    }
    EXPECT_FALSE(pkSolver->Solve());
    // At least 100 Jacobian evaluations show the run went to its iteration limit.
    EXPECT_GE(pkSolver->m_iJacobianEvaluations, 100);
}

TEST(PoseSolverRobust, RobustScaleLimits)
{
    // An unbounded scale weighs every point fully (the plain fit); a scale
    // of 0, below 0 or not a number leaves no point inside it: not solved.
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    struct Row
    {
        double Scale;
        bool Solved;
    };
    const Row akRows[] =
    {
        {std::numeric_limits<double>::infinity(), true},
        {0.0, false},
        {-20.0, false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (int iKind : {1, 3, 5})
    {
        for (const Row& rkRow : akRows)
        {
            auto pkSolver = Make(iKind);
            Fill(*pkSolver, kProjector, DEEPER_START);
            // Set after Fill, replacing the kind's starting scale of 10 or 20 before the solve.
            pkSolver->m_dRobustScale = rkRow.Scale;
            EXPECT_EQ(pkSolver->Solve(), rkRow.Solved)
                << "kind " << iKind << " scale " << rkRow.Scale;
            if (rkRow.Solved)
            {
                ExpectRecovered(kProjector, pkSolver->m_afPose, TRUTH);
            }
        }
    }
}

TEST(PoseSolverRobust, NoPointLeftInsideTheScaleIsNotSolved)
{
    // Every observation 50 pixels off: every robust weight is 0 from the
    // start, so the fit has nothing to stand on.
    PinholeProjector kProjector(MakeHead(20, 3), FX, FY);
    for (int iKind : {1, 3, 5})
    {
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kProjector, TRUTH);
        for (auto& rkP : pkSolver->m_kImagePoints)
        {
            // A (30, 40) move is 50 pixels, beyond both robust scales, so every weight is 0 from
            // the first evaluation.
            rkP = rkP + Wm4::Vector2f(30.0f, 40.0f);
        }
        EXPECT_FALSE(pkSolver->Solve()) << iKind;
    }
}

TEST(PoseSolverAlglib, KeptStateGivesTheSameFitAfterOtherSolves)
{
    // The optimiser's state is kept between solves: a solve must give the
    // same pose and counts whatever ran before it (another point count, a
    // fit stopped by a failing projector, a robust fit).
    PinholeProjector kHead20(MakeHead(20, 3), FX, FY);
    PinholeProjector kHead7(MakeHead(7, 5), FX, FY);
    // Fresh solver on the 20-point head from DEEPER_START; records its pose and its residual and
    // Jacobian counts.
    auto Solve20 = [&](int iKind, float* afPose, int* aiCounts) {
        auto pkSolver = Make(iKind);
        Fill(*pkSolver, kHead20, DEEPER_START);
        EXPECT_TRUE(pkSolver->Solve()) << iKind;
        for (int j = 0; j < 6; j++)
        {
            afPose[j] = pkSolver->m_afPose[j];
        }
        aiCounts[0] = pkSolver->m_iResidualEvaluations;
        aiCounts[1] = pkSolver->m_iJacobianEvaluations;
    };
    for (int iKind : {4, 5})
    {
        float afFirst[6], afAgain[6];
        int aiFirst[2], aiAgain[2];
        Solve20(iKind, afFirst, aiFirst);

        auto pkSmall = Make(iKind);
        Fill(*pkSmall, kHead7, DEEPER_START);
        EXPECT_TRUE(pkSmall->Solve()) << iKind;
        Solve20(iKind, afAgain, aiAgain);
        for (int j = 0; j < 6; j++)
        {
            // Exact equality: any state kept from the 7-point solve would change the bits of the
            // pose or the counts.
            EXPECT_EQ(afFirst[j], afAgain[j]) << iKind << " " << j;
        }
        EXPECT_EQ(aiFirst[0], aiAgain[0]);
        EXPECT_EQ(aiFirst[1], aiAgain[1]);

        // Three good calls, then a point goes missing, stopping that fit part way through.
        FailingProjector kFailing(kHead20, 3, false);
        auto pkFailing = Make(iKind);
        Fill(*pkFailing, kHead20, DEEPER_START);
        pkFailing->m_pkProjector = &kFailing;
        EXPECT_FALSE(pkFailing->Solve()) << iKind;
        // 9 minus the kind is the other ALGLIB kind, 5 for 4 and 4 for 5, so a plain and a robust
        // fit run in between.
        Solve20(9 - iKind, afAgain, aiAgain);
        Solve20(iKind, afAgain, aiAgain);
        for (int j = 0; j < 6; j++)
        {
            EXPECT_EQ(afFirst[j], afAgain[j]) << iKind << " " << j;
        }
        EXPECT_EQ(aiFirst[0], aiAgain[0]);
        EXPECT_EQ(aiFirst[1], aiAgain[1]);
    }
}
