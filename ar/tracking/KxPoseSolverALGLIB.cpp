// ALGLIB back end: the minlm Levenberg-Marquardt optimiser with an
// analytic Jacobian.
#include "KxPoseSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <optimization.h>

namespace Kx
{

namespace
{

const double ALGLIB_EPSX = 1e-5;
const int ALGLIB_MAX_ITERATIONS = 100;

struct AlglibFit
{
    IPoseSolver* Solver;
    alglib::minlmstate* State;
    bool Failed;
    std::vector<double>* F;
    std::vector<double>* J;
};

void Fail(AlglibFit& rkFit, alglib::real_1d_array& rkFi)
{
    // NaN residuals make the optimiser stop; the request ends it at once.
    rkFit.Failed = true;
    for (alglib::ae_int_t i = 0; i < rkFi.length(); i++)
    {
        rkFi[i] = std::numeric_limits<double>::quiet_NaN();
    }
    alglib::minlmrequesttermination(*rkFit.State);
}

void EvalAlglibF(const alglib::real_1d_array& rkX, alglib::real_1d_array& rkFi,
    void* pvParams)
{
    AlglibFit& rkFit = *(AlglibFit*)pvParams;
    IPoseSolver& rkSolver = *rkFit.Solver;
    double adX[6];
    for (int j = 0; j < 6; j++)
    {
        adX[j] = rkX[j];
    }
    rkSolver.m_iResidualEvaluations++;
    if (!rkSolver.Evaluate(adX, rkSolver.m_bRobust, rkFit.F->data(), nullptr,
        rkSolver.m_bRobust))
    {
        Fail(rkFit, rkFi);
        return;
    }
    for (size_t i = 0; i < rkFit.F->size(); i++)
    {
        rkFi[(alglib::ae_int_t)i] = (*rkFit.F)[i];
    }
}

void EvalAlglibJ(const alglib::real_1d_array& rkX, alglib::real_1d_array& rkFi,
    alglib::real_2d_array& rkJac, void* pvParams)
{
    AlglibFit& rkFit = *(AlglibFit*)pvParams;
    IPoseSolver& rkSolver = *rkFit.Solver;
    double adX[6];
    for (int j = 0; j < 6; j++)
    {
        adX[j] = rkX[j];
    }
    rkSolver.m_iJacobianEvaluations++;
    if (!rkSolver.Evaluate(adX, rkSolver.m_bRobust, rkFit.F->data(),
        rkFit.J->data(), rkSolver.m_bRobust))
    {
        Fail(rkFit, rkFi);
        for (alglib::ae_int_t i = 0; i < rkJac.rows(); i++)
        {
            for (alglib::ae_int_t j = 0; j < rkJac.cols(); j++)
            {
                rkJac[i][j] = 0.0;
            }
        }
        return;
    }
    for (size_t i = 0; i < rkFit.F->size(); i++)
    {
        rkFi[(alglib::ae_int_t)i] = (*rkFit.F)[i];
        for (int j = 0; j < 6; j++)
        {
            rkJac[(alglib::ae_int_t)i][j] = (*rkFit.J)[6 * i + j];
        }
    }
}

// The optimiser's state, kept between solves of the same size on each
// thread: creating it allocates some forty arrays, while a restart from a
// new point only resets it.
struct AlglibCache
{
    alglib::minlmstate State;
    alglib::minlmreport Report;
    alglib::real_1d_array X;
    alglib::real_1d_array Scales;
    alglib::ae_int_t M = -1;
    std::vector<double> F;
    std::vector<double> J;
};

thread_local std::unique_ptr<AlglibCache> gs_pkAlglibCache;

// Typical sizes of the pose parameters, which the optimiser uses for its
// damping and its step test: a radian for the angles, the depth for the
// depth, a focal length in pixels for the 2D position (a pixel there
// weighs about what a radian of turn weighs).
void AlglibScales(const double adStart[6], double dFx, double dFy,
    double adScale[6])
{
    adScale[0] = 1.0;
    adScale[1] = 1.0;
    adScale[2] = std::max(std::fabs(adStart[2]), 1.0);
    adScale[3] = std::max(std::fabs(dFx), 1.0);
    adScale[4] = std::max(std::fabs(dFy), 1.0);
    adScale[5] = 1.0;
}

}

bool IPoseSolver::RunAlglib()
{
    if (!InputsUsable())
    {
        return false;
    }
    const alglib::ae_int_t iM = 2 * (alglib::ae_int_t)m_kImagePoints.size();

    double adStart[6], adScale[6];
    for (int j = 0; j < 6; j++)
    {
        adStart[j] = m_afPose[j];
    }
    AlglibScales(adStart, m_fFx, m_fFy, adScale);

    try
    {
        if (!gs_pkAlglibCache)
        {
            gs_pkAlglibCache.reset(new AlglibCache);
        }
        AlglibCache& rkCache = *gs_pkAlglibCache;
        rkCache.X.setcontent(6, adStart);
        if (rkCache.M != iM)
        {
            rkCache.M = -1;
            alglib::minlmcreatevj(6, iM, rkCache.X, rkCache.State);
            alglib::minlmsetcond(rkCache.State, ALGLIB_EPSX,
                ALGLIB_MAX_ITERATIONS);
            rkCache.F.assign((size_t)iM, 0.0);
            rkCache.J.assign(6 * (size_t)iM, 0.0);
            rkCache.Scales.setlength(6);
            rkCache.M = iM;
        }
        else
        {
            alglib::minlmrestartfrom(rkCache.State, rkCache.X);
        }
        for (int j = 0; j < 6; j++)
        {
            rkCache.Scales[j] = adScale[j];
        }
        alglib::minlmsetscale(rkCache.State, rkCache.Scales);

        AlglibFit kFit;
        kFit.Solver = this;
        kFit.State = &rkCache.State;
        kFit.Failed = false;
        kFit.F = &rkCache.F;
        kFit.J = &rkCache.J;
        alglib::minlmoptimize(rkCache.State, EvalAlglibF, EvalAlglibJ,
            nullptr, &kFit);
        alglib::minlmresultsbuf(rkCache.State, rkCache.X, rkCache.Report);
        if (kFit.Failed)
        {
            // A stopped run leaves the state to be made afresh.
            rkCache.M = -1;
        }

        double adX[6];
        for (int j = 0; j < 6; j++)
        {
            adX[j] = rkCache.X[j];
        }
        bool bFinite = WritePose(adX);
        // 2: the step fell below epsx; 7: no further improvement is
        // possible. 5 (iteration limit), 8 (stopped) and negative codes
        // are failures.
        const alglib::ae_int_t iType = rkCache.Report.terminationtype;
        bool bConverged = iType > 0 && iType != 5 && iType != 8;
        return bConverged && !kFit.Failed && bFinite &&
            (!m_bRobust || RobustSupport(adX));
    }
    catch (const alglib::ap_error&)
    {
        gs_pkAlglibCache.reset();
        return false;
    }
}

bool PoseSolverALGLIB::Solve()
{
    return RunAlglib();
}

}
