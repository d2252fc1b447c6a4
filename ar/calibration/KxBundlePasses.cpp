// The two least-squares passes of the bundle adjustment: parameter vectors
// in and out of the bundle, residuals and Jacobians, and the lmsder runs.
#include "KxBundle.h"

#include <cmath>
#include <string>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlin.h>
#include <gsl/gsl_vector.h>

namespace Kx
{

namespace
{

// lmsder stops a pass after 500 iterations; the tolerances feed the step test in RunPass.
const int MAX_ITERATIONS = 500;
const double EPS_ABS = 1e-4;
const double EPS_REL = 1e-4;

// GSL's default handler aborts the process; errors come back as statuses.
void SwitchOffGslHandler()
{
    // The static initialiser runs only on the first call. The handler is process-wide, so every
    // GSL caller afterwards gets statuses too.
    static const bool s_bOff = (gsl_set_error_handler_off(), true);
    (void)s_bOff;
}

bool Finite(double d)
{
    return std::isfinite(d);
}

// One evaluation for lmsder: the parameter vector into the bundle, then the
// pass's residuals or Jacobian (GSL_EDOM where they cannot be computed).
template <typename OUT>
int Evaluate(const gsl_vector* pkX, void* pvParams, OUT* pkOut,
    void (BundlePose::*pfFill)(const gsl_vector*),
    bool (BundlePose::*pfCompute)(OUT*) const)
{
    // pvParams is the BundlePose that RunPass puts in params. Each evaluation writes the trial
    // point into its members, which is why RunPass restores the best point afterwards.
    BundlePose& rkB = *(BundlePose*)pvParams;
    (rkB.*pfFill)(pkX);
    return (rkB.*pfCompute)(pkOut) ? GSL_SUCCESS : GSL_EDOM;
}

// Residuals, then the Jacobian unless they failed.
int EvaluateBoth(int (*pfF)(const gsl_vector*, void*, gsl_vector*),
    int (*pfDF)(const gsl_vector*, void*, gsl_matrix*), const gsl_vector* pkX,
    void* pvParams, gsl_vector* pkF, gsl_matrix* pkJ)
{
    // A failed residual returns its status without touching the Jacobian.
    const int iStatus = pfF(pkX, pvParams, pkF);
    return iStatus != GSL_SUCCESS ? iStatus : pfDF(pkX, pvParams, pkJ);
}

}

void BundlePose::FillParameters(const gsl_vector* pkX)
{
    // Only pose 0 is fitted; its entries 1 and 5 keep what they held, and Sz is pinned to 1 so
    // only Sx and Sy scale the model.
    double* adPose0 = m_kPoseParameters[0];
    adPose0[0] = gsl_vector_get(pkX, FP_ALPHA);
    adPose0[2] = gsl_vector_get(pkX, FP_GAMMA);
    adPose0[3] = gsl_vector_get(pkX, FP_CU);
    adPose0[4] = gsl_vector_get(pkX, FP_CV);
    // The depth entry does not feed the model: the depth stays at its
    // estimate (pose 0's sixth value).
    m_dSx = gsl_vector_get(pkX, FP_SX);
    m_dSy = gsl_vector_get(pkX, FP_SY);
    m_dSz = 1.0;
}

void BundlePose::FillParametersPts(const gsl_vector* pkX)
{
    // The vector holds the free landmark coordinates; this double copy is what PointPosition
    // reads, while the landmarks keep floats.
    m_kPointParameters.resize(pkX->size);
    for (size_t j = 0; j < pkX->size; j++)
    {
        m_kPointParameters[j] = gsl_vector_get(pkX, j);
    }
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
        // A negative first index marks a fixed landmark that keeps its position; each free one
        // owns the two slots its indices name.
        if (rkLandmark.ParameterIndex[0] >= 0)
        {
            rkLandmark.Position[0] = (float)gsl_vector_get(pkX, rkLandmark.ParameterIndex[0]);
            rkLandmark.Position[1] = (float)gsl_vector_get(pkX, rkLandmark.ParameterIndex[1]);
        }
    }
}

bool BundlePose::ComputeResidual(gsl_vector* pkF) const
{
    const double* adPose0 = m_kPoseParameters[0];
    // Two rows per observation, at 2i and 2i+1: projected u and v minus the observed ones. One
    // failed projection fails the whole evaluation with GSL_EDOM.
    for (size_t i = 0; i < m_kDerived.size(); i++)
    {
        const Derived& rkD = m_kDerived[i];
        const double adP[3] = {rkD.X, rkD.Y, rkD.Z};
        double dU = 0.0, dV = 0.0;
        if (!Computef(adP, adPose0, dU, dV))
        {
            return false;
        }
        gsl_vector_set(pkF, 2 * i, dU - rkD.U);
        gsl_vector_set(pkF, 2 * i + 1, dV - rkD.V);
    }
    return true;
}

bool BundlePose::ComputeJ(gsl_matrix* pkJ) const
{
    const double* adPose = m_kPoseParameters[0];
    for (size_t i = 0; i < m_kDerived.size(); i++)
    {
        const Derived& rkD = m_kDerived[i];
        const double adP[3] = {rkD.X, rkD.Y, rkD.Z};
        const Turned kT = Turn(adP, adPose);
        const double dCg = kT.Cg, dSg = kT.Sg;
        const double dQ1 = kT.Q1, dY = kT.Y, dZ = kT.Z;
        // A point at or behind the camera has no derivative; the negated test also rejects NaN.
        if (!(dZ > 0.0))
        {
            return false;
        }
        const double dA = kT.A, dB = kT.B;
        double adRow[2][FP_QUANTITY];
        // alpha: y' and z' turn about the X axis.
        const double dDY = dZ - adPose[5], dDZ = -dY;
        // Quotient rule on Fx·Q1/z' and Fy·y'/z' with dy'/dalpha = z' − depth and dz'/dalpha =
        // −y'; the pair is then turned by gamma like the projection.
        const double dDA = -m_dFx * dQ1 * dDZ / (dZ * dZ);
        const double dDB = m_dFy * (dDY * dZ - dY * dDZ) / (dZ * dZ);
        adRow[0][FP_ALPHA] = dDA * dCg - dDB * dSg;
        adRow[1][FP_ALPHA] = dDA * dSg + dDB * dCg;
        // gamma: the in-plane turn.
        adRow[0][FP_GAMMA] = -dA * dSg - dB * dCg;
        adRow[1][FP_GAMMA] = dA * dCg - dB * dSg;
        // The offsets add straight to u and v, so their columns are unit vectors.
        adRow[0][FP_CU] = 1.0;
        adRow[1][FP_CU] = 0.0;
        adRow[0][FP_CV] = 0.0;
        adRow[1][FP_CV] = 1.0;
        // The residual holds the depth: its entry has no effect.
        adRow[0][FP_DEPTH] = 0.0;
        adRow[1][FP_DEPTH] = 0.0;
        // ComputeMove is given the point's change per unit Sx, (x, 0, 0), and per unit Sy, (0, y,
        // 0).
        const double adDSx[3] = {adP[0], 0.0, 0.0};
        ComputeMove(adP, adPose, adDSx, 0.0, adRow[0][FP_SX], adRow[1][FP_SX]);
        const double adDSy[3] = {0.0, adP[1], 0.0};
        ComputeMove(adP, adPose, adDSy, 0.0, adRow[0][FP_SY], adRow[1][FP_SY]);
        // Rows 2i and 2i+1, the same layout as ComputeResidual.
        for (int r = 0; r < 2; r++)
        {
            for (int c = 0; c < FP_QUANTITY; c++)
            {
                gsl_matrix_set(pkJ, 2 * i + r, c, adRow[r][c]);
            }
        }
    }
    return true;
}

void BundlePose::PointPosition(const BundleLandmark& rkLandmark, double adP[3]) const
{
    // X and Y in double precision while the pass runs.
    const int iX = rkLandmark.ParameterIndex[0], iY = rkLandmark.ParameterIndex[1];
    // The working double copy is used only for a free landmark whose slots exist in it; otherwise
    // the stored float position is used.
    const bool bWork = iX >= 0 && iY < (int)m_kPointParameters.size();
    adP[0] = bWork ? m_kPointParameters[iX] : rkLandmark.Position[0];
    adP[1] = bWork ? m_kPointParameters[iY] : rkLandmark.Position[1];
    adP[2] = rkLandmark.Position[2];
}

bool BundlePose::ComputeResidualPts(gsl_vector* pkF) const
{
    const double* adPose0 = m_kPoseParameters[0];
    for (const BundleLandmark& rkLandmark : m_kLandmarks)
    {
        // Fixed landmarks give no residual; a free one's residual rows reuse its own parameter
        // indices.
        if (rkLandmark.ParameterIndex[0] < 0)
        {
            continue;
        }
        double adP[3];
        PointPosition(rkLandmark, adP);
        double dU = 0.0, dV = 0.0, dA = 0.0, dB = 0.0;
        if (!Computef(adP, adPose0, dU, dV))
        {
            return false;
        }
        // The clicked point in the same centred frame as the projection.
        Centred(rkLandmark, dA, dB);
        gsl_vector_set(pkF, rkLandmark.ParameterIndex[0], dU - dA);
        gsl_vector_set(pkF, rkLandmark.ParameterIndex[1], dV - dB);
    }
    return true;
}

bool BundlePose::ComputeJPts(gsl_matrix* pkJ) const
{
    // Zeroed first because each landmark writes only the 2x2 block at its own indices; every other
    // entry must be zero.
    gsl_matrix_set_zero(pkJ);
    const double* adPose0 = m_kPoseParameters[0];
    for (const BundleLandmark& rkLandmark : m_kLandmarks)
    {
        const int iX = rkLandmark.ParameterIndex[0], iY = rkLandmark.ParameterIndex[1];
        if (iX < 0)
        {
            continue;
        }
        double adP[3];
        PointPosition(rkLandmark, adP);
        double dU = 0.0, dV = 0.0;
        if (!Computef(adP, adPose0, dU, dV))
        {
            return false;
        }
        double dDU = 0.0, dDV = 0.0;
        // Per unit of the free x the point moves by (Sx, 0, 0), and per unit of y by (0, Sy, 0),
        // since those scales multiply the coordinates.
        const double adDX[3] = {m_dSx, 0.0, 0.0};
        ComputeMove(adP, adPose0, adDX, 0.0, dDU, dDV);
        // Column iX takes du and dv at rows iX and iY; column iY is filled the same way below.
        gsl_matrix_set(pkJ, iX, iX, dDU);
        gsl_matrix_set(pkJ, iY, iX, dDV);
        const double adDY[3] = {0.0, m_dSy, 0.0};
        ComputeMove(adP, adPose0, adDY, 0.0, dDU, dDV);
        gsl_matrix_set(pkJ, iX, iY, dDU);
        gsl_matrix_set(pkJ, iY, iY, dDV);
    }
    return true;
}

// Plain functions for GSL: the FunBundle trio drives the pose-and-scale pass, the FunBundlePts
// trio the landmark pass, and RunPass picks one trio.
int BundlePose::FunBundle_f(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF)
{
    return Evaluate(pkX, pvParams, pkF, &BundlePose::FillParameters,
        &BundlePose::ComputeResidual);
}

int BundlePose::FunBundle_df(const gsl_vector* pkX, void* pvParams, gsl_matrix* pkJ)
{
    return Evaluate(pkX, pvParams, pkJ, &BundlePose::FillParameters,
        &BundlePose::ComputeJ);
}

int BundlePose::FunBundle_fdf(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF,
    gsl_matrix* pkJ)
{
    return EvaluateBoth(&FunBundle_f, &FunBundle_df, pkX, pvParams, pkF, pkJ);
}

int BundlePose::FunBundlePts_f(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF)
{
    return Evaluate(pkX, pvParams, pkF, &BundlePose::FillParametersPts,
        &BundlePose::ComputeResidualPts);
}

int BundlePose::FunBundlePts_df(const gsl_vector* pkX, void* pvParams, gsl_matrix* pkJ)
{
    return Evaluate(pkX, pvParams, pkJ, &BundlePose::FillParametersPts,
        &BundlePose::ComputeJPts);
}

int BundlePose::FunBundlePts_fdf(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF,
    gsl_matrix* pkJ)
{
    return EvaluateBoth(&FunBundlePts_f, &FunBundlePts_df, pkX, pvParams, pkF, pkJ);
}

bool BundlePose::RunPass(bool bPoints, std::vector<double>& rkX, int iResiduals)
{
    SwitchOffGslHandler();
    const size_t uiP = rkX.size();
    gsl_multifit_function_fdf kF;
    kF.f = bPoints ? &FunBundlePts_f : &FunBundle_f;
    kF.df = bPoints ? &FunBundlePts_df : &FunBundle_df;
    kF.fdf = bPoints ? &FunBundlePts_fdf : &FunBundle_fdf;
    // lmsder needs at least as many residuals as parameters, so iResiduals must be at least
    // rkX.size().
    kF.n = (size_t)iResiduals;
    kF.p = uiP;
    // Makes Evaluate's cast of pvParams back to BundlePose valid.
    kF.params = this;
    gsl_vector* pkX = gsl_vector_alloc(uiP);
    for (size_t j = 0; j < uiP; j++)
    {
        gsl_vector_set(pkX, j, rkX[j]);
    }
    gsl_multifit_fdfsolver* pkSolver =
        gsl_multifit_fdfsolver_alloc(gsl_multifit_fdfsolver_lmsder, kF.n, kF.p);
    // If the first evaluation fails, for instance GSL_EDOM from a point behind the camera, no
    // iteration runs and that status is reported.
    int iStatus = gsl_multifit_fdfsolver_set(pkSolver, &kF, pkX);
    int iIterations = 0;
    bool bConverged = false;
    if (iStatus == GSL_SUCCESS)
    {
        do
        {
            iIterations++;
            iStatus = gsl_multifit_fdfsolver_iterate(pkSolver);
            if (iStatus != GSL_SUCCESS)
            {
                break;
            }
            // Convergence means a small step, not a small cost: the test passes when each step is
            // within 1e-4 plus 1e-4 times the parameter.
            if (gsl_multifit_test_delta(pkSolver->dx, pkSolver->x, EPS_ABS, EPS_REL)
                != GSL_CONTINUE)
            {
                bConverged = true;
                break;
            }
        } while (iIterations < MAX_ITERATIONS);
    }
    // lmsder says it can make no further progress when it already sits at
    // the minimum (an exact fit, or the noise floor): that is an end, not a
    // failure. Anything else that stopped the pass is one.
    const bool bStalled = iStatus == GSL_ENOPROG || iStatus == GSL_ETOLF
        || iStatus == GSL_ETOLX || iStatus == GSL_ETOLG;
    bool bFinite = true;
    for (size_t j = 0; j < uiP; j++)
    {
        // The solver's current point is copied out even when the pass fails, so rkX holds the last
        // accepted parameters.
        rkX[j] = gsl_vector_get(pkSolver->x, j);
        bFinite = bFinite && Finite(rkX[j]);
    }
    double dCost = 0.0;
    // Sum of squared residuals at that point; residuals (3, 4) give 25.
    for (size_t i = 0; i < kF.n; i++)
    {
        const double dF = gsl_vector_get(pkSolver->f, i);
        dCost += dF * dF;
    }
    bFinite = bFinite && Finite(dCost);
    // The members hold the solver's last trial: put its best point back.
    gsl_vector_view kView = gsl_vector_view_array(rkX.data(), uiP);
    // FillParametersPts also rewrites the landmark floats, so after the second pass the landmarks
    // hold the fitted coordinates.
    if (bPoints)
    {
        FillParametersPts(&kView.vector);
    }
    else
    {
        FillParameters(&kView.vector);
    }
    (bPoints ? m_kReport.SecondIterations : m_kReport.FirstIterations) = iIterations;
    (bPoints ? m_kReport.SecondStatus : m_kReport.FirstStatus) = iStatus;
    (bPoints ? m_kReport.SecondCost : m_kReport.FirstCost) = dCost;
    // Freed before any Fail, so neither the success nor the failure paths keep them.
    gsl_multifit_fdfsolver_free(pkSolver);
    gsl_vector_free(pkX);
    const char* acPass = bPoints ? "second pass" : "first pass";
    if (!bFinite)
    {
        return Fail(std::string(acPass) + " ended on values that are not finite");
    }
    // A non-finite result wins over the other checks. Otherwise the pass fails after the iteration
    // cap, or on any error other than the stall statuses.
    if (!bConverged && !bStalled)
    {
        return Fail(std::string(acPass) + (iIterations >= MAX_ITERATIONS
            ? " did not converge" : std::string(" failed: ") + gsl_strerror(iStatus)));
    }
    return true;
}

}
