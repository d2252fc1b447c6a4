// Bundle adjustment of the head calibration.
//
// The user (or the calibration tracker) marks named facial landmarks in a
// key frame. BundlePose turns those clicks into a head pose, a per-axis
// head scale and corrected landmark positions by two nonlinear least-squares
// passes (GSL's scaled Levenberg-Marquardt solver lmsder): the first fits
// the pose and the horizontal and vertical scales to a few derived points
// (the eye centres, the outer face points and the chin) with the depth held
// at its estimate; the second moves every landmark that is not fixed across
// the image plane onto its click.
//
// Bundle axes: a head-model position (x, y, z) (y along the viewing axis,
// z up) is held as (X, Y, Z) = (x, -z, y), so X points right, Y down and Z
// away from the camera; the results are turned back with
// (X, Y, Z) -> (X, Z, -Y). Clicks are reference points of the key frame
// (pixels, y from the bottom row) and are used centred as
// (u - width/2, height/2 - v), which points the same way as the bundle's
// Y for a positive fy.
#pragma once

#include "KxARAvatar.h"

#include "Wm4Vector2.h"

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <map>
#include <set>
#include <string>
#include <vector>


namespace Kx
{

// One landmark of the bundle.
struct BundleLandmark
{
    struct Observation
    {
        int Pose;  // key-frame index
        float U, V;  // clicked image position (pixels, y from the bottom row)
    };

    enum Side
    {
        SIDE_AXIS = 0,
        SIDE_RIGHT = 1,
        SIDE_LEFT = 2
    };

    BundleLandmark();

    // One per key frame that has the landmark, in key-frame order.
    std::vector<Observation> Observations;
    int Side;
    std::string Name;
    // Bundle axes during the adjustment, head-model axes after Process.
    float Position[3];
    // The landmark of the mirror name (left landmarks whose mirror exists),
    // else null. Points into the same bundle's landmark list.
    BundleLandmark* Mirror;
    // Indices of X and Y in the second pass's parameter vector, -1 when the
    // landmark does not take part.
    int ParameterIndex[2];
};

class IBundle
{
public:
    IBundle();
    // Every member is copied; the copy owns its own pose arrays and its
    // mirror links point into its own landmarks.
    IBundle(const IBundle& rkBundle);
    IBundle& operator=(const IBundle& rkBundle);
    virtual ~IBundle();

    virtual bool Process(std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames) = 0;

    // Camera constants: focal lengths in pixels, head distance along the
    // viewing axis (model units) and image size in pixels.
    void Set(double dFx, double dFy, double dDepth, double dWidth, double dHeight);

    const std::set<std::string>& GetLeftNames() const { return m_kLeftNames; }
    const std::set<std::string>& GetRightNames() const { return m_kRightNames; }
    const std::set<std::string>& GetAxisNames() const { return m_kAxisNames; }
    const std::map<std::string, std::string>& GetMirrorPairs() const { return m_kMirrorPairs; }

    int GetParametersPerPose() const { return m_iParametersPerPose; }
    double GetFx() const { return m_dFx; }
    double GetFy() const { return m_dFy; }
    double GetDepth() const { return m_dDepth; }
    double GetWidth() const { return m_dWidth; }
    double GetHeight() const { return m_dHeight; }

    int GetPoseQuantity() const { return (int)m_kPoseParameters.size(); }
    // (alpha, beta, gamma, u offset, v offset, depth) of the key frame.
    const double* GetPoseParameters(int i) const { return m_kPoseParameters[i]; }
    const std::vector<BundleLandmark>& GetLandmarks() const { return m_kLandmarks; }
    // The landmark of that name, or null.
    const BundleLandmark* FindLandmark(const std::string& rkName) const;

protected:
    BundleLandmark* EditLandmark(const std::string& rkName);
    void ClearPoses();
    void CopyFrom(const IBundle& rkBundle);
    // Per pose "-- pose %d", its parameters and the depth, then every
    // landmark's position, numbers in the C locale. False when the file
    // cannot be written.
    bool PrintData(const char* acFileName) const;

    std::set<std::string> m_kLeftNames;
    std::set<std::string> m_kRightNames;
    std::set<std::string> m_kAxisNames;
    std::map<std::string, std::string> m_kMirrorPairs;
    int m_iParametersPerPose;
    double m_dWidth, m_dHeight;
    double m_dFx, m_dFy;
    double m_dDepth;
    std::vector<double*> m_kPoseParameters;
    std::vector<BundleLandmark> m_kLandmarks;
};

class BundlePose : public IBundle
{
public:
    // The first pass's parameter vector.
    enum FirstPassParameter
    {
        FP_ALPHA = 0,
        FP_GAMMA,
        FP_CU,
        FP_CV,
        FP_DEPTH,
        FP_SX,
        FP_SY,
        FP_QUANTITY
    };

    // A derived point of the first pass: bundle-axis position and centred
    // observation.
    struct Derived
    {
        std::string Name;
        double X, Y, Z;
        double U, V;
    };

    // How the last Process ended.
    struct Report
    {
        int FirstIterations = 0;
        int SecondIterations = 0;
        int FirstStatus = 0;   // last GSL status of the pass
        int SecondStatus = 0;
        double FirstCost = 0.0;   // final sum of squared residuals
        double SecondCost = 0.0;
        std::string Failure;  // empty after a successful run
    };

    BundlePose();
    BundlePose(const BundlePose& rkBundle);
    BundlePose& operator=(const BundlePose& rkBundle);
    virtual ~BundlePose();

    // The adjustment on exactly one key frame. False, with a log line and
    // the reason in the report, for zero or several key frames, a needed
    // landmark that was not marked, degenerate clicks or positions (a zero
    // divisor of the estimates), and a pass that fails or ends on values
    // that are not finite.
    virtual bool Process(std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames) override;

    // Whether the clicks made up to the step (1-based, in the order p1, p2,
    // p3, p4, p7, p8, p13, p16, s5, s11) form a plausible face.
    static bool ValidateClic(Wm4::Pointer<KxWm4::ARKeyFrame> spkKeyFrame, int iStep);

    int TestPose(int iKeyFrameIndex);

    double GetSx() const { return m_dSx; }
    double GetSy() const { return m_dSy; }
    double GetSz() const { return m_dSz; }
    const std::vector<Derived>& GetDerived() const { return m_kDerived; }
    const std::set<std::string>& GetFixedNames() const { return m_kFixedNames; }
    const Report& GetReport() const { return m_kReport; }

    // The names of the ten clicks ValidateClic checks, in click order.
    static const char* const CLIC_ORDER[10];

protected:
    // Builds poses and landmarks from the key frames.
    void CreateData(std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames);

    // Initial-estimate projection (no in-plane turn); false when the point
    // does not lie in front of the camera.
    bool Projectf(const double adP[3], const double adPose[6], double& rdU,
        double& rdV) const;
    // The camera model of the adjustment at the current scales; false when
    // the point does not lie in front of the camera.
    bool Computef(const double adP[3], const double adPose[6], double& rdU,
        double& rdV) const;
    // The camera model's steps for a point at the current scales: cosines
    // and sines of the three angles, the scaled position turned by beta (Q1)
    // and alpha (Y, and Z with the depth added), and the image-plane point
    // before the in-plane turn (A, B; meaningless unless Z > 0).
    struct Turned
    {
        double Ca, Sa, Cb, Sb, Cg, Sg;
        double Q1, Y, Z;
        double A, B;
    };
    Turned Turn(const double adP[3], const double adPose[6]) const;
    // Derivative of the model point (u, v) when Q = scaled position moves by
    // dQ and the depth by dT.
    void ComputeMove(const double adP[3], const double adPose[6], const double adDQ[3],
        double dDT, double& rdDU, double& rdDV) const;
    // First pass: Jacobian rows of the derived points at the current values.
    bool ComputeJ(gsl_matrix* pkJ) const;
    // Second pass: the block-diagonal Jacobian at the current values.
    bool ComputeJPts(gsl_matrix* pkJ) const;
    // Parameter vectors into the members.
    void FillParameters(const gsl_vector* pkX);
    void FillParametersPts(const gsl_vector* pkX);
    // Residuals of the two passes at the current values.
    bool ComputeResidual(gsl_vector* pkF) const;
    bool ComputeResidualPts(gsl_vector* pkF) const;

    static int FunBundle_f(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF);
    static int FunBundle_df(const gsl_vector* pkX, void* pvParams, gsl_matrix* pkJ);
    static int FunBundle_fdf(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF,
        gsl_matrix* pkJ);
    static int FunBundlePts_f(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF);
    static int FunBundlePts_df(const gsl_vector* pkX, void* pvParams, gsl_matrix* pkJ);
    static int FunBundlePts_fdf(const gsl_vector* pkX, void* pvParams, gsl_vector* pkF,
        gsl_matrix* pkJ);

    // Centred observation of a landmark in pose 0.
    void Centred(const BundleLandmark& rkLandmark, double& rdA, double& rdB) const;
    // The initial estimates and the derived points; false with the failure
    // noted when a needed landmark is missing or a divisor is zero.
    bool Estimate();
    // Runs one lmsder pass from x (updated in place); false when the pass
    // fails or diverges.
    bool RunPass(bool bPoints, std::vector<double>& rkX, int iResiduals);
    bool Fail(const std::string& rkWhy);
    // Numbers the second pass's parameters (X, Y of each landmark that is
    // not fixed, in landmark order); returns their count.
    int AssignPointParameters();
    // A landmark's bundle-axis position as the second pass sees it.
    void PointPosition(const BundleLandmark& rkLandmark, double adP[3]) const;

    double m_dSx, m_dSy, m_dSz;
    double m_dVOffset;
    std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>> m_kKeyFrames;
    std::vector<Derived> m_kDerived;
    std::set<std::string> m_kFixedNames;
    int m_iParameterCount;
    int m_iPoseCount;
    int m_iLandmarkCount;
    Report m_kReport;
    // The second pass's parameters in double precision.
    std::vector<double> m_kPointParameters;
};

}
