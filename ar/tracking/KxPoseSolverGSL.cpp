// GSL back ends: the scaled Levenberg-Marquardt solver lmsder.
#include "KxPoseSolver.h"

#include <cmath>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_multifit_nlin.h>
#include <gsl/gsl_vector.h>

namespace Kx
{

namespace
{

const int GSL_MAX_ITERATIONS = 500;
const double GSL_EPS_ABS = 1e-4;
const double GSL_EPS_REL = 1e-4;

struct GslFit
{
    IPoseSolver* Solver;
    bool Robust;
    // An evaluation was impossible (the projector failed).
    bool Failed;
    std::vector<double> F;
    std::vector<double> J;
};

void ReadX(const gsl_vector* pkX, double adX[6])
{
    for (size_t j = 0; j < 6; j++)
    {
        adX[j] = gsl_vector_get(pkX, j);
    }
}

int EvalF(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF)
{
    GslFit& rkFit = *(GslFit*)pvParams;
    double adX[6];
    ReadX(pkX, adX);
    rkFit.Solver->m_iResidualEvaluations++;
    // The robust kind keeps the weights of its residual evaluations.
    if (!rkFit.Solver->Evaluate(adX, rkFit.Robust, rkFit.F.data(), nullptr,
        rkFit.Robust))
    {
        rkFit.Failed = true;
        return GSL_EBADFUNC;
    }
    for (size_t i = 0; i < rkFit.F.size(); i++)
    {
        gsl_vector_set(pkF, i, rkFit.F[i]);
    }
    return GSL_SUCCESS;
}

int EvalDF(const gsl_vector* pkX, void* pvParams, gsl_matrix* pkJ)
{
    GslFit& rkFit = *(GslFit*)pvParams;
    double adX[6];
    ReadX(pkX, adX);
    rkFit.Solver->m_iJacobianEvaluations++;
    if (!rkFit.Solver->Evaluate(adX, rkFit.Robust, rkFit.F.data(),
        rkFit.J.data(), false))
    {
        rkFit.Failed = true;
        return GSL_EBADFUNC;
    }
    for (size_t i = 0; i < rkFit.F.size(); i++)
    {
        for (size_t j = 0; j < 6; j++)
        {
            gsl_matrix_set(pkJ, i, j, rkFit.J[6 * i + j]);
        }
    }
    return GSL_SUCCESS;
}

int EvalFDF(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF,
    gsl_matrix* pkJ)
{
    int iStatus = EvalF(pkX, pvParams, pkF);
    if (iStatus != GSL_SUCCESS)
    {
        return iStatus;
    }
    return EvalDF(pkX, pvParams, pkJ);
}

}

namespace
{

// The fit is exact: every residual is zero and the data determine the pose
// there (the Jacobian has full rank). A fit that shrank the head to a point
// by pushing it away can also end with zero residuals once the float pixels
// round onto the observations; its Jacobian has all but lost its depth and
// angle columns, and it is no solution.
bool IsExactFit(gsl_multifit_fdfsolver* pkGsl, size_t uiN, size_t uiP)
{
    const gsl_vector* pkF = gsl_multifit_fdfsolver_residual(pkGsl);
    for (size_t i = 0; i < pkF->size; i++)
    {
        if (gsl_vector_get(pkF, i) != 0.0)
        {
            return false;
        }
    }
    if (uiN < uiP)
    {
        return false;
    }
    gsl_matrix* pkJ = gsl_matrix_alloc(uiN, uiP);
    gsl_matrix* pkV = gsl_matrix_alloc(uiP, uiP);
    gsl_vector* pkS = gsl_vector_alloc(uiP);
    gsl_vector* pkWork = gsl_vector_alloc(uiP);
    bool bFullRank = false;
    if (pkJ && pkV && pkS && pkWork
        && gsl_multifit_fdfsolver_jac(pkGsl, pkJ) == GSL_SUCCESS
        && gsl_linalg_SV_decomp(pkJ, pkV, pkS, pkWork) == GSL_SUCCESS)
    {
        // Singular values come in decreasing order.
        const double dLargest = gsl_vector_get(pkS, 0);
        const double dSmallest = gsl_vector_get(pkS, uiP - 1);
        bFullRank = dLargest > 0.0 && dSmallest > 1e-8 * dLargest;
    }
    if (pkWork)
    {
        gsl_vector_free(pkWork);
    }
    if (pkS)
    {
        gsl_vector_free(pkS);
    }
    if (pkV)
    {
        gsl_matrix_free(pkV);
    }
    if (pkJ)
    {
        gsl_matrix_free(pkJ);
    }
    return bFullRank;
}

bool StepWithinTolerance(gsl_multifit_fdfsolver* pkGsl, size_t uiN,
    size_t uiP)
{
    gsl_matrix* pkJ = gsl_matrix_alloc(uiN, uiP);
    gsl_matrix* pkCov = gsl_matrix_alloc(uiP, uiP);
    gsl_vector* pkStep = gsl_vector_alloc(uiP);
    gsl_multifit_linear_workspace* pkWork = gsl_multifit_linear_alloc(uiN,
        uiP);
    bool bWithin = false;
    if (pkJ && pkCov && pkStep && pkWork &&
        gsl_multifit_fdfsolver_jac(pkGsl, pkJ) == GSL_SUCCESS)
    {
        size_t uiRank = 0;
        double dChiSq = 0.0;
        // Least-squares step J * step = f (its sign does not matter).
        if (gsl_multifit_linear_tsvd(pkJ, gsl_multifit_fdfsolver_residual(
            pkGsl), 1e-12, pkStep, pkCov, &dChiSq, &uiRank, pkWork)
            == GSL_SUCCESS)
        {
            bWithin = gsl_multifit_test_delta(pkStep, pkGsl->x, GSL_EPS_ABS,
                GSL_EPS_REL) == GSL_SUCCESS;
        }
    }
    if (pkWork)
    {
        gsl_multifit_linear_free(pkWork);
    }
    if (pkStep)
    {
        gsl_vector_free(pkStep);
    }
    if (pkCov)
    {
        gsl_matrix_free(pkCov);
    }
    if (pkJ)
    {
        gsl_matrix_free(pkJ);
    }
    return bWithin;
}

}

// The lmsder run shared by both GSL kinds.
bool IPoseSolver::RunGsl(bool bRobust)
{
    IPoseSolver& rkSolver = *this;
    if (!InputsUsable())
    {
        return false;
    }
    // GSL's default handler aborts the process on any error. Switched off
    // once: solves on different solver objects may run concurrently.
    static const bool s_bHandlerOff = (gsl_set_error_handler_off(), true);
    (void)s_bHandlerOff;

    const size_t uiN = 2 * rkSolver.m_kImagePoints.size();
    const size_t uiP = 6;
    rkSolver.m_iResidualEvaluations = 0;
    rkSolver.m_iJacobianEvaluations = 0;
    for (int j = 0; j < 6; j++)
    {
        rkSolver.m_afUncertainty[j] = 0.0f;
    }

    GslFit kFit;
    kFit.Solver = &rkSolver;
    kFit.Robust = bRobust;
    kFit.Failed = false;
    kFit.F.resize(uiN);
    kFit.J.resize(uiN * uiP);

    gsl_multifit_function_fdf kFunction;
    kFunction.f = EvalF;
    kFunction.df = EvalDF;
    kFunction.fdf = EvalFDF;
    kFunction.n = uiN;
    kFunction.p = uiP;
    kFunction.params = &kFit;

    double adStart[6];
    for (int j = 0; j < 6; j++)
    {
        adStart[j] = rkSolver.m_afPose[j];
    }
    gsl_vector_view kStart = gsl_vector_view_array(adStart, uiP);

    gsl_multifit_fdfsolver* pkGsl = gsl_multifit_fdfsolver_alloc(
        gsl_multifit_fdfsolver_lmsder, uiN, uiP);
    if (!pkGsl)
    {
        return false;
    }

    int iStatus = gsl_multifit_fdfsolver_set(pkGsl, &kFunction,
        &kStart.vector);
    // Without a first evaluation the solver holds no Jacobian to take the
    // uncertainty from.
    const bool bStarted = iStatus == GSL_SUCCESS;
    int iIterations = 0;
    if (bStarted)
    {
        do
        {
            iStatus = gsl_multifit_fdfsolver_iterate(pkGsl);
            iIterations++;
            if (iStatus != GSL_SUCCESS)
            {
                break;
            }
            // An exact fit: lmsder leaves x and its last step unchanged
            // once the residual is zero, so the delta test would never
            // pass. Nothing is left to improve.
            if (IsExactFit(pkGsl, uiN, uiP))
            {
                break;
            }
            iStatus = gsl_multifit_test_delta(pkGsl->dx, pkGsl->x,
                GSL_EPS_ABS, GSL_EPS_REL);
        }
        while (iStatus == GSL_CONTINUE && iIterations < GSL_MAX_ITERATIONS);
    }
    rkSolver.m_iIterations = iIterations;

    // lmsder answers "no progress" when no trial step lowers the cost any
    // more, which is also what happens once the fit sits on its minimum
    // within the precision of the projected points. Such a point counts
    // as converged when the Gauss-Newton step from it passes the same
    // delta test as the iterations.
    if (iStatus == GSL_ENOPROG && !kFit.Failed && IsExactFit(pkGsl, uiN, uiP))
    {
        iStatus = GSL_SUCCESS;
    }
    if (iStatus == GSL_ENOPROG && !kFit.Failed)
    {
        iStatus = StepWithinTolerance(pkGsl, uiN, uiP) ? GSL_SUCCESS
            : GSL_ENOPROG;
    }

    double adX[6];
    ReadX(pkGsl->x, adX);
    bool bFinite = WritePose(adX);

    // Uncertainty: diagonal of (J^T J)^-1 at the result, over the scales.
    gsl_matrix* pkJ = gsl_matrix_alloc(uiN, uiP);
    gsl_matrix* pkCovar = gsl_matrix_alloc(uiP, uiP);
    if (bStarted && pkJ && pkCovar &&
        gsl_multifit_fdfsolver_jac(pkGsl, pkJ) == GSL_SUCCESS
        && gsl_multifit_covar(pkJ, 0.0, pkCovar) == GSL_SUCCESS)
    {
        for (size_t j = 0; j < uiP; j++)
        {
            rkSolver.m_afUncertainty[j] = (float)(gsl_matrix_get(pkCovar, j, j)
                / rkSolver.m_afScales[j]);
        }
    }
    if (pkJ)
    {
        gsl_matrix_free(pkJ);
    }
    if (pkCovar)
    {
        gsl_matrix_free(pkCovar);
    }
    gsl_multifit_fdfsolver_free(pkGsl);

    // A robust fit that dropped all but two points has nothing left to
    // stand on.
    return iStatus == GSL_SUCCESS && bFinite &&
        (!bRobust || RobustSupport(adX));
}

bool PoseSolverLMGSL::Solve()
{
    return RunGsl(false);
}

bool PoseSolverLMRobustGSL::Solve()
{
    return RunGsl(true);
}

}
