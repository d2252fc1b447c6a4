// Pose solvers: fit the six-float pose vector (Rx, Rz, Ty, 2D x, 2D y,
// 2D angle) of a head so that its projected model points land on observed
// image points, by Levenberg-Marquardt on GSL, MINPACK or ALGLIB.
//
// Camera model shared by the solvers' Jacobians and by every projector
// handed to them: the camera sits at the origin and looks along +Y, with
// +X to the right and +Z up. A model point P is placed at
//     W = Ry(angle) * Rx(Rx) * Rz(Rz) * P + (0, Ty, 0)
// (the head turned by the pose rotation, then by the 2D angle about the
// viewing axis, then pushed to depth Ty) and seen at the pixel
//     u = x2D + fx * W.x / W.y,    v = y2D + fy * W.z / W.y,
// (x2D, y2D) being the principal point the pose moves the camera to, and v
// counted from the bottom row of the image. Image points handed to a
// solver use the same convention.
#pragma once

#include <vector>

#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

namespace Kx
{

// Projects the model points of a solve for a candidate pose vector.
class IProjector
{
public:
    // Appends one image point per model point, in model-point order. A
    // projector that cannot project a point may leave it out: the solve
    // then fails.
    virtual void Project(const float afPose[6],
        std::vector<Wm4::Vector2f>* pkOut) = 0;

protected:
    // Never deleted through this interface.
    ~IProjector() = default;
};

class IPoseSolver
{
public:
    IPoseSolver();
    IPoseSolver(const IPoseSolver&) = delete;
    IPoseSolver& operator=(const IPoseSolver&) = delete;

    // Fits the pose from its current value and writes the result into it.
    // True only when the fit converged to a finite pose.
    virtual bool Solve() = 0;

    // Tukey's biweight of a residual norm with the robust scale c (rounded
    // to float): (1 - a^2)^2 with a = r / c when |a| <= 1, else 0.
    virtual float RobustWeight(const float& rfResidual);

    virtual ~IPoseSolver();

    // Inputs, filled by the client before Solve.
    IProjector* m_pkProjector;
    std::vector<Wm4::Vector3f> m_kModelPoints;
    std::vector<Wm4::Vector2f> m_kImagePoints;
    // Per-point data weights; used only with exactly one per image point.
    std::vector<float> m_kWeights;
    // Start value in, result out.
    float m_afPose[6];
    // Focal lengths and principal point of the camera, in pixels.
    float m_fFx, m_fFy, m_fCx, m_fCy;
    // Diagonal of the covariance of the fit divided by the scales (GSL
    // kinds only).
    float m_afUncertainty[6];
    float m_afScales[6];
    // Iterations run (GSL kinds only) and evaluation counts.
    int m_iIterations;
    int m_iResidualEvaluations;
    int m_iJacobianEvaluations;
    // Tukey constant c, and robust weighting in the MINPACK and ALGLIB
    // solvers.
    double m_dRobustScale;
    bool m_bRobust;
    // Per-point weights of the last evaluation of a robust fit.
    std::vector<float> m_kRobustWeights;

    // Residuals and Jacobian of the fit at the pose vector x (shared by all
    // back ends). With e = (u - ox, -(v - oy)) the error of point i and d
    // its data weight, rows 2i and 2i + 1 of f receive d * e; in a robust
    // fit d * phi(|e|) * e, where phi makes the squared residual Tukey's
    // loss with the robust scale c (a point farther than c adds a
    // constant and no pull). J (optional) receives the exact derivatives
    // of f, 2k rows of 6, row-major. With bStoreWeights a robust fit
    // stores each point's Tukey weight times its data weight in
    // m_kRobustWeights. Returns false, writing nothing, when there is no
    // projector, when the projector answers another count than the image
    // points (both after their messages on standard output, if bReport),
    // or when a value is not finite or a point lies at or behind the
    // camera's plane.
    bool Evaluate(const double adX[6], bool bRobust, double* adF,
        double* adJ, bool bStoreWeights, bool bReport = false);

protected:
    // True when every input the fit reads is finite and the counts fit.
    bool InputsUsable() const;
    // Copies a fitted pose back when all six values are finite.
    bool WritePose(const double adX[6]);

    // A robust fit holds only with at least 3 points inside the robust
    // scale (and of non-zero data weight) at the pose vector x.
    bool RobustSupport(const double adX[6]);

    // The back ends' runs (one source file each).
    bool RunGsl(bool bRobust);
    bool RunMinpack();
    bool RunAlglib();

    std::vector<Wm4::Vector2f> m_kProjected;
};

// GSL's scaled Levenberg-Marquardt (lmsder) with data weights.
class PoseSolverLMGSL : public IPoseSolver
{
public:
    virtual bool Solve() override;
};

// lmsder with robust weights (Tukey, c = the robust scale).
class PoseSolverLMRobustGSL : public IPoseSolver
{
public:
    virtual bool Solve() override;
};

// MINPACK's lmder1; robust when m_bRobust is set.
class PoseSolverLMMINPACK : public IPoseSolver
{
public:
    virtual bool Solve() override;
};

// ALGLIB's Levenberg-Marquardt (minlm); robust when m_bRobust is set.
class PoseSolverALGLIB : public IPoseSolver
{
public:
    virtual bool Solve() override;
};

class PoseSolverBuilder
{
public:
    // Fixed underlying type: a builder may hold any int; values outside
    // the list create nothing.
    enum eType : int
    {
        LM_GSL = 0,
        LM_GSL_ROBUST = 1,
        LM_MINPACK = 2,
        LM_MINPACK_ROBUST = 3,
        LM_ALGLIB = 4,
        LM_ALGLIB_ROBUST = 5,
        TYPE_QUANTITY = 6
    };

    explicit PoseSolverBuilder(eType eKind = LM_GSL_ROBUST);

    // A new solver of the kind, owned by the caller; null for any value
    // outside 0 to 5.
    IPoseSolver* Create() const;

    eType GetType() const { return m_eType; }
    void SetType(eType eKind) { m_eType = eKind; }

    // Display name of a kind ("GSL solver", ...); empty for another value.
    static const char* GetName(int iKind);

protected:
    eType m_eType;
};

}
