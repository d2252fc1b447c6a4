// MINPACK back end: lmder1 with an analytic Jacobian.
#include "KxPoseSolver.h"

#include <cstdio>
#include <vector>

#include <cminpack.h>

namespace Kx
{

namespace
{

const double MINPACK_TOLERANCE = 1e-4;

struct MinpackFit
{
    IPoseSolver* Solver;
    bool Failed;
    std::vector<double> F;
    std::vector<double> J;
};

// Residuals (iflag 1) or the column-major Jacobian (iflag 2); a negative
// answer stops lmder1 when an evaluation is impossible.
int EvalMinpack(void* pvParams, int iM, int, const double* adX,
    double* adFvec, double* adFjac, int iLdFjac, int iFlag)
{
    MinpackFit& rkFit = *(MinpackFit*)pvParams;
    IPoseSolver& rkSolver = *rkFit.Solver;
    const bool bRobust = rkSolver.m_bRobust;
    if (iFlag == 2)
    {
        if (!rkSolver.Evaluate(adX, bRobust, rkFit.F.data(), rkFit.J.data(),
            false, true))
        {
            rkFit.Failed = true;
            return -1;
        }
        for (int r = 0; r < iM; r++)
        {
            for (int c = 0; c < 6; c++)
            {
                adFjac[r + (size_t)iLdFjac * c] = rkFit.J[6 * (size_t)r + c];
            }
        }
        rkSolver.m_iJacobianEvaluations++;
    }
    else if (iFlag == 1)
    {
        if (!rkSolver.Evaluate(adX, bRobust, rkFit.F.data(), nullptr,
            bRobust, true))
        {
            rkFit.Failed = true;
            return -1;
        }
        for (int r = 0; r < iM; r++)
        {
            adFvec[r] = rkFit.F[r];
        }
        rkSolver.m_iResidualEvaluations++;
    }
    return 0;
}

}

bool IPoseSolver::RunMinpack()
{
    const int iK = (int)m_kImagePoints.size();
    const int iM = 2 * iK;
    const int iN = 6;
    if (iM < iN)
    {
        std::fputs("error: n < p in PoseSolverLMMINPACK::Solve \n", stdout);
        std::fflush(stdout);
        return false;
    }
    if (!InputsUsable())
    {
        return false;
    }

    MinpackFit kFit;
    kFit.Solver = this;
    kFit.Failed = false;
    kFit.F.resize(iM);
    kFit.J.resize(6 * (size_t)iM);

    double adX[6];
    for (int j = 0; j < 6; j++)
    {
        adX[j] = m_afPose[j];
    }
    // One work array of m*n + 5n + m doubles: the Jacobian first, then
    // lmder1's own work space.
    const int iWork = iM * iN + 5 * iN + iM;
    std::vector<double> kWork(iWork);
    std::vector<double> kFvec(iM);
    std::vector<int> kPivots(iN);
    double* adFjac = kWork.data();
    double* adWa = kWork.data() + (size_t)iM * iN;
    const int iLwa = 5 * iN + iM;

    int iInfo = lmder1(EvalMinpack, &kFit, iM, iN, adX, kFvec.data(), adFjac,
        iM, MINPACK_TOLERANCE, kPivots.data(), adWa, iLwa);

    bool bFinite = WritePose(adX);
    // 1 to 4: a tolerance was met; 6 and 7: no further improvement is
    // possible at machine precision. 0 (bad input), 5 (evaluation limit)
    // and a stopped evaluation are failures.
    bool bConverged = (iInfo >= 1 && iInfo <= 4) || iInfo == 6 || iInfo == 7;
    return bConverged && !kFit.Failed && bFinite &&
        (!m_bRobust || RobustSupport(adX));
}

bool PoseSolverLMMINPACK::Solve()
{
    return RunMinpack();
}

}
