/*
 * Shared pieces of the pose solvers: an input check, the residuals and analytic Jacobian of the
 * reprojection error for the six-value pose vector (Rx, Rz, Ty, x, y, angle), a Tukey-style robust
 * weighting and a factory that builds a solver by type. Evaluate projects the model points through
 * the projector at the trial pose, forms each point's 2D error, optionally reweights it robustly
 * and fills two Jacobian rows per point from the same camera geometry. A pose reaches m_afPose
 * only through WritePose, which refuses non-finite values.
 */
#include "KxPoseSolver.h"

#include <cmath>
#include <cstdio>

namespace Kx
{

namespace
{

bool Finite2(const Wm4::Vector2f& rkV)
{
    return std::isfinite(rkV[0]) && std::isfinite(rkV[1]);
}

bool Finite3(const Wm4::Vector3f& rkV)
{
    return std::isfinite(rkV[0]) && std::isfinite(rkV[1]) &&
        std::isfinite(rkV[2]);
}

// Depth below which a model point counts as lying in the camera's plane.
const double MIN_DEPTH = 1e-9;

}

//----------------------------------------------------------------------------
IPoseSolver::IPoseSolver()
    : m_pkProjector(nullptr),
      m_afPose{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      m_fFx(0.0f), m_fFy(0.0f), m_fCx(0.0f), m_fCy(0.0f),
      m_afUncertainty{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      m_afScales{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
      m_iIterations(0), m_iResidualEvaluations(0), m_iJacobianEvaluations(0),
      m_dRobustScale(10.0), m_bRobust(false)
{
}

IPoseSolver::~IPoseSolver()
{
}

// Tukey's biweight (1 - a^2)^2 with a = r / c, 0 once |r| exceeds c. Example with c = 10: r = 5
// gives 0.75^2 = 0.5625, r = 12 gives 0.
float IPoseSolver::RobustWeight(const float& rfResidual)
{
    const float fC = (float)m_dRobustScale;
    const float fA = rfResidual / fC;
    if (std::fabs(fA) <= 1.0f)
    {
        const float fT = 1.0f - fA * fA;
        return fT * fT;
    }
    return 0.0f;
}

bool IPoseSolver::InputsUsable() const
{
    const size_t uiK = m_kImagePoints.size();
    // Each point gives two residuals for six unknowns, so at least three points are needed: two
    // points give 4 <= 5 and are rejected.
    if (m_kModelPoints.size() != uiK || 2 * uiK <= 5)
    {
        return false;
    }
    for (size_t i = 0; i < uiK; i++)
    {
        if (!Finite2(m_kImagePoints[i]) || !Finite3(m_kModelPoints[i]))
        {
            return false;
        }
    }
    // Weights of another count are not checked here, and Evaluate then weighs every point 1.
    if (m_kWeights.size() == uiK)
    {
        for (float fW : m_kWeights)
        {
            if (!std::isfinite(fW))
            {
                return false;
            }
        }
    }
    for (int j = 0; j < 6; j++)
    {
        if (!std::isfinite(m_afPose[j]))
        {
            return false;
        }
    }
    return std::isfinite(m_fFx) && std::isfinite(m_fFy);
}

// All six values are converted before any is stored, so a non-finite one leaves the pose
// unchanged.
bool IPoseSolver::WritePose(const double adX[6])
{
    float afPose[6];
    for (int j = 0; j < 6; j++)
    {
        afPose[j] = (float)adX[j];
        if (!std::isfinite(afPose[j]))
        {
            return false;
        }
    }
    for (int j = 0; j < 6; j++)
    {
        m_afPose[j] = afPose[j];
    }
    return true;
}

// adF needs 2K doubles and adJ, when given, 12K: rows 2i and 2i + 1, six columns each. Any false
// return leaves m_kRobustWeights as it was.
bool IPoseSolver::Evaluate(const double adX[6], bool bRobust, double* adF,
    double* adJ, bool bStoreWeights, bool bReport)
{
    if (!m_pkProjector)
    {
        if (bReport)
        {
            std::fputs("error in CompCostJac A\n", stdout);
            std::fflush(stdout);
        }
        return false;
    }

    float afPose[6];
    for (int j = 0; j < 6; j++)
    {
        afPose[j] = (float)adX[j];
        if (!std::isfinite(afPose[j]))
        {
            return false;
        }
    }

    const size_t uiK = m_kImagePoints.size();
    m_kProjected.clear();
    m_pkProjector->Project(afPose, &m_kProjected);
    if (m_kProjected.size() != uiK || m_kModelPoints.size() != uiK)
    {
        if (bReport)
        {
            std::fputs("error in CompCostJac B\n", stdout);
            std::fflush(stdout);
        }
        return false;
    }

    const bool bData = m_kWeights.size() == uiK;
    // Rounded through float like the scale RobustWeight uses, so the stored weights and the
    // residuals agree on c.
    const double dC = (double)(float)m_dRobustScale;
    const double dFx = m_fFx, dFy = m_fFy;
    // adX is (Rx, Rz, Ty, x, y, angle); x and y reach the residuals only through the projector and
    // the constant Jacobian entries.
    const double dC1 = std::cos(adX[0]), dS1 = std::sin(adX[0]);
    const double dC3 = std::cos(adX[1]), dS3 = std::sin(adX[1]);
    const double dTy = adX[2];
    const double dCt = std::cos(adX[5]), dSt = std::sin(adX[5]);

    // The weights of this evaluation, handed over when it succeeds; the
    // buffer of the previous ones comes back for the next evaluation, so a
    // fit allocates none after its first two.
    thread_local std::vector<float> tl_kWeights;
    std::vector<float>& kWeights = tl_kWeights;
    kWeights.clear();
    if (bRobust && bStoreWeights)
    {
        kWeights.reserve(uiK);
    }

    for (size_t i = 0; i < uiK; i++)
    {
        const Wm4::Vector2f& rkP = m_kProjected[i];
        const Wm4::Vector2f& rkO = m_kImagePoints[i];
        const double dEx = (double)rkP[0] - (double)rkO[0];
        // The y error is negated; its Jacobian row below carries the same sign, -1 for the y
        // position and -fy on the up coordinate.
        const double dEy = -((double)rkP[1] - (double)rkO[1]);
        if (!std::isfinite(dEx) || !std::isfinite(dEy))
        {
            return false;
        }

        // Geometry of the model point under the pose.
        const double dX = m_kModelPoints[i][0];
        const double dY = m_kModelPoints[i][1];
        const double dZ = m_kModelPoints[i][2];
        // Rz turns the point about the vertical axis, then Rx tilts it: B is right, Q depth before
        // Ty and Up vertical. With both angles 0, B = X, Q = Y, Up = Z and D = Y + Ty.
        const double dB = dX * dC3 - dY * dS3;
        const double dA = dX * dS3 + dY * dC3;
        const double dQ = dA * dC1 - dZ * dS1;
        const double dUp = dA * dS1 + dZ * dC1;
        const double dD = dQ + dTy;
        // A point at or behind the camera's plane fails the whole evaluation instead of dividing
        // by a depth near 0.
        if (!(dD > MIN_DEPTH))
        {
            return false;
        }

        const double dData = bData ? (double)m_kWeights[i] : 1.0;
        // Plain fit: the residual is d * e. Robust fit: d * phi(|e|) * e,
        // with phi chosen so that the squared residual is Tukey's loss,
        // rho(s) = s^2 (1 - a^2 + a^4 / 3) for a = s / c <= 1 and c^2 / 3
        // beyond: small residuals count in full, large ones less, and a
        // point beyond c adds a constant, so its pull on the fit is 0.
        double dPhi = 1.0, dK = 0.0;
        if (bRobust)
        {
            const double dS = std::sqrt(dEx * dEx + dEy * dEy);
            if (bStoreWeights)
            {
                // The stored weight is the biweight of the error length times the data weight,
                // kept for callers; the residual itself uses phi.
                const float fNorm = (float)dS;
                kWeights.push_back((float)((double)RobustWeight(fNorm) *
                    dData));
            }
            if (!(dC > 0.0))
            {
                // No scale (0, negative or not a number): nothing counts.
                dPhi = 0.0;
            }
            else if (std::isinf(dC))
            {
                // An unbounded scale weighs every point fully: the plain
                // fit.
                dPhi = 1.0;
            }
            else if (dS < dC)
            {
                const double dA2 = (dS / dC) * (dS / dC);
                // Example with c = 10 and s = 5: a^2 = 0.25, phi^2 = 1 - 0.25 + 0.0625 / 3 =
                // 0.771, phi = 0.878. At s = c both branches give phi = 1 / sqrt(3), so the
                // residual is continuous.
                dPhi = std::sqrt(1.0 - dA2 + dA2 * dA2 / 3.0);
                // (dphi/ds) / s
                dK = (-1.0 + 2.0 * dA2 / 3.0) / (dPhi * dC * dC);
            }
            else
            {
                // phi s stays c / sqrt(3), a constant residual length, so these points contribute
                // no gradient.
                dPhi = dC / (std::sqrt(3.0) * dS);
                dK = -dC / (std::sqrt(3.0) * dS * dS * dS);
            }
        }
        adF[2 * i] = dData * dPhi * dEx;
        adF[2 * i + 1] = dData * dPhi * dEy;

        if (!adJ)
        {
            continue;
        }

        // Derivatives of the camera coordinates (right, up, depth) with
        // respect to Rx, Rz, Ty and the 2D angle.
        const double dR = dCt * dB + dSt * dUp;
        const double dU = -dSt * dB + dCt * dUp;
        const double adDR[4] = {dSt * dQ, -dCt * dA + dSt * dS1 * dB, 0.0, dU};
        const double adDU[4] = {dCt * dQ, dSt * dA + dCt * dS1 * dB, 0.0, -dR};
        const double adDD[4] = {-dUp, dC1 * dB, 1.0, 0.0};
        static const int aiColumn[4] = {0, 1, 2, 5};

        // The x and y columns are constant: moving the 2D position shifts the x error by +1 and
        // the negated y error by -1.
        double adJx[6] = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0};
        double adJy[6] = {0.0, 0.0, 0.0, 0.0, -1.0, 0.0};
        const double dInvD2 = 1.0 / (dD * dD);
        for (int c = 0; c < 4; c++)
        {
            // Quotient rule on f R / D and f U / D.
            adJx[aiColumn[c]] = dFx * (adDR[c] * dD - dR * adDD[c]) * dInvD2;
            adJy[aiColumn[c]] = -dFy * (adDU[c] * dD - dU * adDD[c]) * dInvD2;
        }

        // The robust factor's own change: d(phi) = (dphi/ds) (e . de) / s.
        double* adRowX = adJ + 12 * i;
        double* adRowY = adRowX + 6;
        // In the plain fit dPhi is 1 and dK 0, leaving the data weight times the projection
        // Jacobian.
        for (int c = 0; c < 6; c++)
        {
            const double dDot = dEx * adJx[c] + dEy * adJy[c];
            adRowX[c] = dData * (dPhi * adJx[c] + dK * dEx * dDot);
            adRowY[c] = dData * (dPhi * adJy[c] + dK * dEy * dDot);
        }
    }

    if (bRobust && bStoreWeights)
    {
        m_kRobustWeights.swap(kWeights);
    }
    return true;
}

// Counts points whose error is below the robust scale and whose data weight, if any, is nonzero;
// true when they give more than five residuals, that is three or more points. The pose is not
// checked for finite values here.
bool IPoseSolver::RobustSupport(const double adX[6])
{
    float afPose[6];
    for (int j = 0; j < 6; j++)
    {
        afPose[j] = (float)adX[j];
    }
    if (!m_pkProjector)
    {
        return false;
    }
    const size_t uiK = m_kImagePoints.size();
    m_kProjected.clear();
    m_pkProjector->Project(afPose, &m_kProjected);
    if (m_kProjected.size() != uiK)
    {
        return false;
    }
    const bool bData = m_kWeights.size() == uiK;
    const double dC = (double)(float)m_dRobustScale;
    size_t uiInside = 0;
    for (size_t i = 0; i < uiK; i++)
    {
        const Wm4::Vector2f kE = m_kProjected[i] - m_kImagePoints[i];
        const double dS = std::sqrt((double)kE[0] * kE[0] +
            (double)kE[1] * kE[1]);
        if (dS < dC && (!bData || m_kWeights[i] != 0.0f))
        {
            uiInside++;
        }
    }
    return 2 * uiInside > 5;
}

//----------------------------------------------------------------------------
PoseSolverBuilder::PoseSolverBuilder(eType eKind)
    : m_eType(eKind)
{
}

IPoseSolver* PoseSolverBuilder::Create() const
{
    IPoseSolver* pkSolver = nullptr;
    // Plain types get scale 10; MINPACK and ALGLIB robust get 20 with m_bRobust set, while
    // LM_GSL_ROBUST picks its own class and leaves m_bRobust false. An unknown type gives null;
    // the solver is allocated with new and not kept here.
    switch (m_eType)
    {
    case LM_GSL:
        pkSolver = new PoseSolverLMGSL;
        pkSolver->m_dRobustScale = 10.0;
        break;
    case LM_GSL_ROBUST:
        pkSolver = new PoseSolverLMRobustGSL;
        pkSolver->m_dRobustScale = 10.0;
        break;
    case LM_MINPACK:
        pkSolver = new PoseSolverLMMINPACK;
        pkSolver->m_dRobustScale = 10.0;
        break;
    case LM_MINPACK_ROBUST:
        pkSolver = new PoseSolverLMMINPACK;
        pkSolver->m_dRobustScale = 20.0;
        pkSolver->m_bRobust = true;
        break;
    case LM_ALGLIB:
        pkSolver = new PoseSolverALGLIB;
        pkSolver->m_dRobustScale = 10.0;
        break;
    case LM_ALGLIB_ROBUST:
        pkSolver = new PoseSolverALGLIB;
        pkSolver->m_dRobustScale = 20.0;
        pkSolver->m_bRobust = true;
        break;
    default:
        break;
    }
    return pkSolver;
}

const char* PoseSolverBuilder::GetName(int iKind)
{
    // Indexed by eType, so the order must match the enum; an out-of-range kind gives an empty
    // name.
    static const char* const s_aacName[TYPE_QUANTITY] =
    {
        "GSL solver",
        "GSL solver robust",
        "MinPack solver",
        "MinPack solver robust",
        "ALGLIB solver",
        "ALGLIB solver robust"
    };
    return iKind >= 0 && iKind < TYPE_QUANTITY ? s_aacName[iKind] : "";
}

}
