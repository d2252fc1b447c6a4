// ALGLIB back end: the minlm Levenberg-Marquardt optimiser with an
// analytic Jacobian.
#include "KxPoseSolver.h"

#include <limits>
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
    std::vector<double> F;
    std::vector<double> J;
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
    if (!rkSolver.Evaluate(adX, rkSolver.m_bRobust, rkFit.F.data(), nullptr,
        rkSolver.m_bRobust))
    {
        Fail(rkFit, rkFi);
        return;
    }
    for (size_t i = 0; i < rkFit.F.size(); i++)
    {
        rkFi[(alglib::ae_int_t)i] = rkFit.F[i];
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
    if (!rkSolver.Evaluate(adX, rkSolver.m_bRobust, rkFit.F.data(),
        rkFit.J.data(), rkSolver.m_bRobust))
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
    for (size_t i = 0; i < rkFit.F.size(); i++)
    {
        rkFi[(alglib::ae_int_t)i] = rkFit.F[i];
        for (int j = 0; j < 6; j++)
        {
            rkJac[(alglib::ae_int_t)i][j] = rkFit.J[6 * i + j];
        }
    }
}

}

bool IPoseSolver::RunAlglib()
{
    if (!InputsUsable())
    {
        return false;
    }
    const alglib::ae_int_t iM = 2 * (alglib::ae_int_t)m_kImagePoints.size();

    double adStart[6];
    for (int j = 0; j < 6; j++)
    {
        adStart[j] = m_afPose[j];
    }

    try
    {
        alglib::real_1d_array kX;
        kX.setcontent(6, adStart);
        alglib::minlmstate kState;
        alglib::minlmreport kReport;
        alglib::minlmcreatevj(6, iM, kX, kState);
        alglib::minlmsetcond(kState, ALGLIB_EPSX, ALGLIB_MAX_ITERATIONS);

        AlglibFit kFit;
        kFit.Solver = this;
        kFit.State = &kState;
        kFit.Failed = false;
        kFit.F.resize((size_t)iM);
        kFit.J.resize(6 * (size_t)iM);
        alglib::minlmoptimize(kState, EvalAlglibF, EvalAlglibJ, nullptr,
            &kFit);
        alglib::minlmresults(kState, kX, kReport);

        double adX[6];
        for (int j = 0; j < 6; j++)
        {
            adX[j] = kX[j];
        }
        bool bFinite = WritePose(adX);
        // 2: the step fell below epsx; 7: no further improvement is
        // possible. 5 (iteration limit), 8 (stopped) and negative codes
        // are failures.
        const alglib::ae_int_t iType = kReport.terminationtype;
        bool bConverged = iType > 0 && iType != 5 && iType != 8;
        return bConverged && !kFit.Failed && bFinite &&
            (!m_bRobust || RobustSupport(adX));
    }
    catch (const alglib::ap_error&)
    {
        return false;
    }
}

bool PoseSolverALGLIB::Solve()
{
    return RunAlglib();
}

}
