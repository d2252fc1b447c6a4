#include "KxBundle.h"

#include "KxCaptureLocale.h"
#include "KxLogHandler.h"

#include "Wm4Matrix3.h"

#include <cmath>
#include <cstdio>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlin.h>
#include <gsl/gsl_vector.h>

using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

namespace Kx
{

namespace
{

const int MAX_ITERATIONS = 500;
const double EPS_ABS = 1e-4;
const double EPS_REL = 1e-4;
const double HALF_PI = 1.57079632679489661923;

// GSL's default handler aborts the process; errors come back as statuses.
void SwitchOffGslHandler()
{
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
    BundlePose& rkB = *(BundlePose*)pvParams;
    (rkB.*pfFill)(pkX);
    return (rkB.*pfCompute)(pkOut) ? GSL_SUCCESS : GSL_EDOM;
}

// Residuals, then the Jacobian unless they failed.
int EvaluateBoth(int (*pfF)(const gsl_vector*, void*, gsl_vector*),
    int (*pfDF)(const gsl_vector*, void*, gsl_matrix*), const gsl_vector* pkX,
    void* pvParams, gsl_vector* pkF, gsl_matrix* pkJ)
{
    const int iStatus = pfF(pkX, pvParams, pkF);
    return iStatus != GSL_SUCCESS ? iStatus : pfDF(pkX, pvParams, pkJ);
}

}

// ---------------------------------------------------------------------------
// BundleLandmark
// ---------------------------------------------------------------------------

BundleLandmark::BundleLandmark()
    : Side(SIDE_AXIS), Mirror(nullptr)
{
    Position[0] = Position[1] = Position[2] = 0.0f;
    ParameterIndex[0] = ParameterIndex[1] = -1;
}

// ---------------------------------------------------------------------------
// IBundle
// ---------------------------------------------------------------------------

IBundle::IBundle()
    : m_iParametersPerPose(-1), m_dWidth(0.0), m_dHeight(0.0), m_dFx(-1.0), m_dFy(-1.0),
      m_dDepth(-1.0)
{
    static const char* const s_aacLeft[] = {"p1", "p2", "p5", "p7", "p9", "p10", "p13",
        "p14", "p15", "c1", "c2", "c3", "c4", "c5"};
    static const char* const s_aacRight[] = {"p3", "p4", "p6", "p8", "p11", "p12", "p16",
        "p17", "p18", "c6", "c7", "c8", "c9", "c10"};
    static const char* const s_aacAxis[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8",
        "s9", "s10", "s11"};
    static const char* const s_aacPairs[][2] = {{"p1", "p4"}, {"p2", "p3"}, {"p5", "p6"},
        {"p7", "p8"}, {"p9", "p12"}, {"p10", "p11"}, {"p13", "p16"}, {"p14", "p17"},
        {"p15", "p18"}, {"c1", "c6"}, {"c2", "c7"}, {"c3", "c8"}, {"c4", "c9"},
        {"c5", "c10"}};
    for (const char* acName : s_aacLeft)
    {
        m_kLeftNames.insert(acName);
    }
    for (const char* acName : s_aacRight)
    {
        m_kRightNames.insert(acName);
    }
    for (const char* acName : s_aacAxis)
    {
        m_kAxisNames.insert(acName);
    }
    for (const auto& rkPair : s_aacPairs)
    {
        m_kMirrorPairs[rkPair[0]] = rkPair[1];
        m_kMirrorPairs[rkPair[1]] = rkPair[0];
    }
}

IBundle::IBundle(const IBundle& rkBundle)
    : m_iParametersPerPose(-1), m_dWidth(0.0), m_dHeight(0.0), m_dFx(-1.0), m_dFy(-1.0),
      m_dDepth(-1.0)
{
    CopyFrom(rkBundle);
}

IBundle& IBundle::operator=(const IBundle& rkBundle)
{
    if (this != &rkBundle)
    {
        CopyFrom(rkBundle);
    }
    return *this;
}

IBundle::~IBundle()
{
    ClearPoses();
}

void IBundle::CopyFrom(const IBundle& rkBundle)
{
    m_kLeftNames = rkBundle.m_kLeftNames;
    m_kRightNames = rkBundle.m_kRightNames;
    m_kAxisNames = rkBundle.m_kAxisNames;
    m_kMirrorPairs = rkBundle.m_kMirrorPairs;
    m_iParametersPerPose = rkBundle.m_iParametersPerPose;
    m_dWidth = rkBundle.m_dWidth;
    m_dHeight = rkBundle.m_dHeight;
    m_dFx = rkBundle.m_dFx;
    m_dFy = rkBundle.m_dFy;
    m_dDepth = rkBundle.m_dDepth;
    ClearPoses();
    for (const double* adPose : rkBundle.m_kPoseParameters)
    {
        double* adCopy = new double[6];
        for (int j = 0; j < 6; j++)
        {
            adCopy[j] = adPose[j];
        }
        m_kPoseParameters.push_back(adCopy);
    }
    m_kLandmarks = rkBundle.m_kLandmarks;
    // The mirror links of the copy point into the copy.
    for (size_t i = 0; i < m_kLandmarks.size(); i++)
    {
        const BundleLandmark* pkMirror = rkBundle.m_kLandmarks[i].Mirror;
        m_kLandmarks[i].Mirror =
            pkMirror ? &m_kLandmarks[(size_t)(pkMirror - rkBundle.m_kLandmarks.data())]
                     : nullptr;
    }
}

void IBundle::ClearPoses()
{
    for (double* adPose : m_kPoseParameters)
    {
        delete[] adPose;
    }
    m_kPoseParameters.clear();
}

void IBundle::Set(double dFx, double dFy, double dDepth, double dWidth, double dHeight)
{
    m_dFx = dFx;
    m_dFy = dFy;
    m_dDepth = dDepth;
    m_dWidth = dWidth;
    m_dHeight = dHeight;
}

const BundleLandmark* IBundle::FindLandmark(const std::string& rkName) const
{
    for (const BundleLandmark& rkLandmark : m_kLandmarks)
    {
        if (rkLandmark.Name == rkName)
        {
            return &rkLandmark;
        }
    }
    return nullptr;
}

BundleLandmark* IBundle::EditLandmark(const std::string& rkName)
{
    return const_cast<BundleLandmark*>(FindLandmark(rkName));
}

bool IBundle::PrintData(const char* acFileName) const
{
    if (!acFileName)
    {
        return false;
    }
    FILE* pkFile = std::fopen(acFileName, "wt");
    if (!pkFile)
    {
        KxWm4::LogToCurrent(3, "Bundle data: cannot write %s", acFileName);
        return false;
    }
    KxCapture::CNumericScope kC;
    bool bOk = true;
    for (size_t i = 0; i < m_kPoseParameters.size(); i++)
    {
        bOk = bOk && std::fprintf(pkFile, "-- pose %d\n", (int)i) >= 0;
        for (int j = 0; j < m_iParametersPerPose && j < 6; j++)
        {
            bOk = bOk && std::fprintf(pkFile, "\t%f\n", m_kPoseParameters[i][j]) >= 0;
        }
        bOk = bOk && std::fprintf(pkFile, "\t%f\n", m_dDepth) >= 0;
    }
    for (const BundleLandmark& rkLandmark : m_kLandmarks)
    {
        bOk = bOk && std::fprintf(pkFile, "\t%f %f %f\n", rkLandmark.Position[0],
            rkLandmark.Position[1], rkLandmark.Position[2]) >= 0;
    }
    bOk = (std::fclose(pkFile) == 0) && bOk;
    return bOk;
}

// ---------------------------------------------------------------------------
// BundlePose
// ---------------------------------------------------------------------------

const char* const BundlePose::CLIC_ORDER[10] = {"p1", "p2", "p3", "p4", "p7", "p8",
    "p13", "p16", "s5", "s11"};

BundlePose::BundlePose()
    : m_dSx(1.0), m_dSy(1.0), m_dSz(1.0), m_dVOffset(0.0), m_iParameterCount(0),
      m_iPoseCount(0), m_iLandmarkCount(0)
{
    m_kFixedNames.insert("p13");
    m_kFixedNames.insert("p16");
    m_kFixedNames.insert("s11");
}

BundlePose::BundlePose(const BundlePose& rkBundle)
    : IBundle(rkBundle), m_dSx(rkBundle.m_dSx), m_dSy(rkBundle.m_dSy),
      m_dSz(rkBundle.m_dSz), m_dVOffset(rkBundle.m_dVOffset),
      m_kKeyFrames(rkBundle.m_kKeyFrames), m_kDerived(rkBundle.m_kDerived),
      m_kFixedNames(rkBundle.m_kFixedNames), m_iParameterCount(rkBundle.m_iParameterCount),
      m_iPoseCount(rkBundle.m_iPoseCount), m_iLandmarkCount(rkBundle.m_iLandmarkCount),
      m_kReport(rkBundle.m_kReport), m_kPointParameters(rkBundle.m_kPointParameters)
{
}

BundlePose& BundlePose::operator=(const BundlePose& rkBundle)
{
    if (this != &rkBundle)
    {
        IBundle::operator=(rkBundle);
        m_dSx = rkBundle.m_dSx;
        m_dSy = rkBundle.m_dSy;
        m_dSz = rkBundle.m_dSz;
        m_dVOffset = rkBundle.m_dVOffset;
        m_kKeyFrames = rkBundle.m_kKeyFrames;
        m_kDerived = rkBundle.m_kDerived;
        m_kFixedNames = rkBundle.m_kFixedNames;
        m_iParameterCount = rkBundle.m_iParameterCount;
        m_iPoseCount = rkBundle.m_iPoseCount;
        m_iLandmarkCount = rkBundle.m_iLandmarkCount;
        m_kReport = rkBundle.m_kReport;
        m_kPointParameters = rkBundle.m_kPointParameters;
    }
    return *this;
}

BundlePose::~BundlePose()
{
}

int BundlePose::TestPose(int)
{
    return 0;
}

void BundlePose::CreateData(std::vector<Wm4::Pointer<ARKeyFrame>>& rkKeyFrames)
{
    m_kKeyFrames = rkKeyFrames;
    m_iParametersPerPose = 6;
    ClearPoses();
    m_kLandmarks.clear();
    const int iQuantity = (int)rkKeyFrames.size();
    for (int k = 0; k < iQuantity; k++)
    {
        double* adPose = new double[6];
        adPose[0] = 0.0;
        adPose[1] = iQuantity >= 2 ? k * HALF_PI / (iQuantity - 1) : 0.0;
        adPose[2] = adPose[3] = adPose[4] = adPose[5] = 0.0;
        m_kPoseParameters.push_back(adPose);
        if (!rkKeyFrames[k])
        {
            continue;
        }
        for (const ARRefPoint& rkPoint : rkKeyFrames[k]->GetRefPoints())
        {
            BundleLandmark::Observation kObservation;
            kObservation.Pose = k;
            kObservation.U = rkPoint.m_kPoint[0];
            kObservation.V = rkPoint.m_kPoint[1];
            BundleLandmark* pkLandmark = EditLandmark(rkPoint.m_kName);
            if (pkLandmark)
            {
                pkLandmark->Observations.push_back(kObservation);
                continue;
            }
            int iSide = -1;
            if (m_kLeftNames.count(rkPoint.m_kName))
            {
                iSide = BundleLandmark::SIDE_LEFT;
            }
            else if (m_kRightNames.count(rkPoint.m_kName))
            {
                iSide = BundleLandmark::SIDE_RIGHT;
            }
            else if (m_kAxisNames.count(rkPoint.m_kName))
            {
                iSide = BundleLandmark::SIDE_AXIS;
            }
            if (iSide < 0)
            {
                continue;
            }
            BundleLandmark kLandmark;
            kLandmark.Side = iSide;
            kLandmark.Name = rkPoint.m_kName;
            kLandmark.Position[0] = rkPoint.m_afPosition[0];
            kLandmark.Position[1] = -rkPoint.m_afPosition[2];
            kLandmark.Position[2] = rkPoint.m_afPosition[1];
            kLandmark.Observations.push_back(kObservation);
            m_kLandmarks.push_back(kLandmark);
        }
    }
    // Links once the list no longer grows.
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
        rkLandmark.Mirror = nullptr;
        if (rkLandmark.Side == BundleLandmark::SIDE_LEFT)
        {
            auto kIt = m_kMirrorPairs.find(rkLandmark.Name);
            if (kIt != m_kMirrorPairs.end())
            {
                rkLandmark.Mirror = EditLandmark(kIt->second);
            }
        }
    }
    if (!m_kPoseParameters.empty())
    {
        for (int j = 0; j < 5; j++)
        {
            m_kPoseParameters[0][j] = 0.0;
        }
    }
    m_iPoseCount = iQuantity;
}

bool BundlePose::Projectf(const double adP[3], const double adPose[6], double& rdU,
    double& rdV) const
{
    Wm4::Matrix3d kR;
    kR.FromEulerAnglesXYZ(-adPose[0], adPose[1], -adPose[2]);
    const Wm4::Vector3d kQ(m_dSx * adP[0], m_dSy * adP[1], m_dSz * adP[2]);
    const Wm4::Vector3d kR3 = kR * kQ;
    const double dZ = kR3[2] + adPose[5];
    if (!(dZ > 0.0))
    {
        return false;
    }
    rdU = adPose[3] + m_dFx * kR3[0] / dZ;
    rdV = adPose[4] + m_dFy * kR3[1] / dZ;
    return Finite(rdU) && Finite(rdV);
}

bool BundlePose::Computef(const double adP[3], const double adPose[6], double& rdU,
    double& rdV) const
{
    const double dQx = m_dSx * adP[0], dQy = m_dSy * adP[1], dQz = m_dSz * adP[2];
    const double dCa = std::cos(adPose[0]), dSa = std::sin(adPose[0]);
    const double dCb = std::cos(adPose[1]), dSb = std::sin(adPose[1]);
    const double dCg = std::cos(adPose[2]), dSg = std::sin(adPose[2]);
    const double dQ1 = dQx * dCb + dQz * dSb;
    const double dQ2 = -dQx * dSb + dQz * dCb;
    const double dY = dQy * dCa + dQ2 * dSa;
    const double dZ = -dQy * dSa + dQ2 * dCa + adPose[5];
    if (!(dZ > 0.0))
    {
        return false;
    }
    const double dA = m_dFx * dQ1 / dZ;
    const double dB = m_dFy * dY / dZ;
    rdU = dA * dCg - dB * dSg + adPose[3];
    rdV = dA * dSg + dB * dCg + adPose[4];
    return Finite(rdU) && Finite(rdV);
}

void BundlePose::ComputeMove(const double adP[3], const double adPose[6],
    const double adDQ[3], double dDT, double& rdDU, double& rdDV) const
{
    const double dQx = m_dSx * adP[0], dQy = m_dSy * adP[1], dQz = m_dSz * adP[2];
    const double dCa = std::cos(adPose[0]), dSa = std::sin(adPose[0]);
    const double dCb = std::cos(adPose[1]), dSb = std::sin(adPose[1]);
    const double dCg = std::cos(adPose[2]), dSg = std::sin(adPose[2]);
    const double dQ1 = dQx * dCb + dQz * dSb;
    const double dQ2 = -dQx * dSb + dQz * dCb;
    const double dY = dQy * dCa + dQ2 * dSa;
    const double dZ = -dQy * dSa + dQ2 * dCa + adPose[5];
    const double dDQ1 = adDQ[0] * dCb + adDQ[2] * dSb;
    const double dDQ2 = -adDQ[0] * dSb + adDQ[2] * dCb;
    const double dDY = adDQ[1] * dCa + dDQ2 * dSa;
    const double dDZ = -adDQ[1] * dSa + dDQ2 * dCa + dDT;
    const double dZ2 = dZ * dZ;
    const double dDA = m_dFx * (dDQ1 * dZ - dQ1 * dDZ) / dZ2;
    const double dDB = m_dFy * (dDY * dZ - dY * dDZ) / dZ2;
    rdDU = dDA * dCg - dDB * dSg;
    rdDV = dDA * dSg + dDB * dCg;
}

void BundlePose::Centred(const BundleLandmark& rkLandmark, double& rdA, double& rdB) const
{
    const BundleLandmark::Observation& rkO = rkLandmark.Observations.front();
    rdA = (double)rkO.U - m_dWidth / 2.0;
    rdB = m_dHeight / 2.0 - (double)rkO.V;
}

bool BundlePose::Fail(const std::string& rkWhy)
{
    m_kReport.Failure = rkWhy;
    KxWm4::LogToCurrent(3, "BundlePose: %s", rkWhy.c_str());
    return false;
}

bool BundlePose::Estimate()
{
    static const char* const s_aacNeeded[] = {"p1", "p2", "p3", "p4", "p7", "p8", "p13",
        "p16", "s11"};
    for (const char* acName : s_aacNeeded)
    {
        const BundleLandmark* pkLandmark = FindLandmark(acName);
        if (!pkLandmark || pkLandmark->Observations.empty())
        {
            return Fail(std::string("landmark ") + acName + " was not marked");
        }
    }
    if (!(m_dFx > 0.0) || !(m_dFy != 0.0) || !Finite(m_dFx) || !Finite(m_dFy)
        || !Finite(m_dWidth) || !Finite(m_dHeight))
    {
        return Fail("invalid camera constants");
    }
    // Every landmark feeds one of the two passes: a click or a model
    // position that is not a number would otherwise pass for a degenerate
    // face below.
    for (const BundleLandmark& rkLandmark : m_kLandmarks)
    {
        for (const BundleLandmark::Observation& rkO : rkLandmark.Observations)
        {
            if (!Finite(rkO.U) || !Finite(rkO.V))
            {
                return Fail("landmark " + rkLandmark.Name
                    + " was clicked at a position that is not a finite number");
            }
        }
        for (float fValue : rkLandmark.Position)
        {
            if (!Finite(fValue))
            {
                return Fail("landmark " + rkLandmark.Name
                    + " has a model position that is not a finite number");
            }
        }
    }

    struct Point
    {
        double X, Y, Z, A, B;
    };
    auto kGet = [this](const char* acName)
    {
        const BundleLandmark& rkL = *FindLandmark(acName);
        Point kP;
        kP.X = rkL.Position[0];
        kP.Y = rkL.Position[1];
        kP.Z = rkL.Position[2];
        Centred(rkL, kP.A, kP.B);
        return kP;
    };
    const Point kP1 = kGet("p1"), kP2 = kGet("p2"), kP3 = kGet("p3"), kP4 = kGet("p4");
    const Point kP7 = kGet("p7"), kP8 = kGet("p8");
    const Point kP13 = kGet("p13"), kP16 = kGet("p16"), kS11 = kGet("s11");

    auto kMean = [](const Point& rkA, const Point& rkB)
    {
        return Point{(rkA.X + rkB.X) / 2, (rkA.Y + rkB.Y) / 2, (rkA.Z + rkB.Z) / 2,
            (rkA.A + rkB.A) / 2, (rkA.B + rkB.B) / 2};
    };
    const Point kLEye = kMean(kP1, kP2), kREye = kMean(kP3, kP4);
    m_kDerived.clear();
    m_kDerived.push_back({"lEye", kLEye.X, kLEye.Y, kLEye.Z, kLEye.A, kLEye.B});
    m_kDerived.push_back({"rEye", kREye.X, kREye.Y, kREye.Z, kREye.A, kREye.B});
    m_kDerived.push_back({"p13", kP13.X, kP13.Y, kP13.Z, kP13.A, kP13.B});
    m_kDerived.push_back({"p16", kP16.X, kP16.Y, kP16.Z, kP16.A, kP16.B});
    m_kDerived.push_back({"s11", kS11.X, kS11.Y, kS11.Z, kS11.A, kS11.B});

    auto kD2 = [](double dA0, double dB0, double dA1, double dB1)
    { return std::sqrt((dA1 - dA0) * (dA1 - dA0) + (dB1 - dB0) * (dB1 - dB0)); };

    const double dDX = kREye.X - kLEye.X;
    const double dDA = kREye.A - kLEye.A, dDB = kREye.B - kLEye.B;
    const double dE2 = std::sqrt(dDA * dDA + dDB * dDB);
    const double dMA = (kP2.A + kP3.A) / 2, dMB = (kP2.B + kP3.B) / 2;
    const double dGamma0 = 0.7 * std::atan2(dDB, dDA)
        + 0.3 * std::atan2(dMA - kS11.A, std::fabs(kS11.B - dMB));
    if (!(dE2 > 0.0))
    {
        return Fail("the two eyes were clicked at the same place");
    }
    const double dT0 = m_dFx * dDX / dE2 - kREye.Z;
    const double dWidthDivisor = (std::fabs(kP16.X - kP13.X) - 0.5) * m_dFx;
    const double dYBar = (kP1.Y + kP2.Y + kP3.Y + kP4.Y) / 4;
    const double dHeightDivisor = std::fabs(m_dFy) * std::fabs(dYBar - kS11.Y);
    if (dWidthDivisor == 0.0 || dHeightDivisor == 0.0 || !Finite(dWidthDivisor)
        || !Finite(dHeightDivisor))
    {
        return Fail("coincident landmarks: the face width or height is zero");
    }
    const double dSx0 = kD2(kP13.A, kP13.B, kP16.A, kP16.B) * ((kP13.Z + kP16.Z) / 2 + dT0)
        / dWidthDivisor;
    const double dSy0 = kD2(dMA, dMB, kS11.A, kS11.B) * (dT0 + kS11.Z) / dHeightDivisor;
    m_dDepth = dT0;
    m_dSx = dSx0;
    m_dSy = dSy0;
    m_dSz = 1.0;
    const double dCu = (kP2.A + kP3.A + kP7.A + kP8.A) / 4;
    double* adPose0 = m_kPoseParameters[0];
    const double adProbe[6] = {adPose0[1], 0.0, 0.0, 0.0, 0.0, dT0};
    const double adCentre[3] = {(kP2.X + kP3.X) / 2, dYBar, (kP3.Z + kP4.Z) / 2};
    double dU = 0.0, dV = 0.0;
    if (!Projectf(adCentre, adProbe, dU, dV))
    {
        return Fail("the estimated depth puts the face behind the camera");
    }
    const double dCv = dMB - dV;
    m_dVOffset = dCv;
    adPose0[0] = 0.0;
    adPose0[1] = 0.0;
    adPose0[2] = dGamma0;
    adPose0[3] = dCu;
    adPose0[4] = dCv;
    adPose0[5] = dT0;
    for (int j = 0; j < 6; j++)
    {
        if (!Finite(adPose0[j]))
        {
            return Fail("the initial estimates are not finite");
        }
    }
    if (!Finite(dSx0) || !Finite(dSy0) || !(dSx0 > 0.0) || !(dSy0 > 0.0))
    {
        return Fail("the initial scales are not positive finite numbers");
    }
    return true;
}

void BundlePose::FillParameters(const gsl_vector* pkX)
{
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
    m_kPointParameters.resize(pkX->size);
    for (size_t j = 0; j < pkX->size; j++)
    {
        m_kPointParameters[j] = gsl_vector_get(pkX, j);
    }
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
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
    const double dCa = std::cos(adPose[0]), dSa = std::sin(adPose[0]);
    const double dCb = std::cos(adPose[1]), dSb = std::sin(adPose[1]);
    const double dCg = std::cos(adPose[2]), dSg = std::sin(adPose[2]);
    for (size_t i = 0; i < m_kDerived.size(); i++)
    {
        const Derived& rkD = m_kDerived[i];
        const double adP[3] = {rkD.X, rkD.Y, rkD.Z};
        const double dQx = m_dSx * adP[0], dQy = m_dSy * adP[1], dQz = m_dSz * adP[2];
        const double dQ1 = dQx * dCb + dQz * dSb;
        const double dQ2 = -dQx * dSb + dQz * dCb;
        const double dY = dQy * dCa + dQ2 * dSa;
        const double dZ = -dQy * dSa + dQ2 * dCa + adPose[5];
        if (!(dZ > 0.0))
        {
            return false;
        }
        const double dA = m_dFx * dQ1 / dZ, dB = m_dFy * dY / dZ;
        double adRow[2][FP_QUANTITY];
        // alpha: y' and z' turn about the X axis.
        const double dDY = dZ - adPose[5], dDZ = -dY;
        const double dDA = -m_dFx * dQ1 * dDZ / (dZ * dZ);
        const double dDB = m_dFy * (dDY * dZ - dY * dDZ) / (dZ * dZ);
        adRow[0][FP_ALPHA] = dDA * dCg - dDB * dSg;
        adRow[1][FP_ALPHA] = dDA * dSg + dDB * dCg;
        // gamma: the in-plane turn.
        adRow[0][FP_GAMMA] = -dA * dSg - dB * dCg;
        adRow[1][FP_GAMMA] = dA * dCg - dB * dSg;
        adRow[0][FP_CU] = 1.0;
        adRow[1][FP_CU] = 0.0;
        adRow[0][FP_CV] = 0.0;
        adRow[1][FP_CV] = 1.0;
        // The residual holds the depth: its entry has no effect.
        adRow[0][FP_DEPTH] = 0.0;
        adRow[1][FP_DEPTH] = 0.0;
        const double adDSx[3] = {adP[0], 0.0, 0.0};
        ComputeMove(adP, adPose, adDSx, 0.0, adRow[0][FP_SX], adRow[1][FP_SX]);
        const double adDSy[3] = {0.0, adP[1], 0.0};
        ComputeMove(adP, adPose, adDSy, 0.0, adRow[0][FP_SY], adRow[1][FP_SY]);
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
        Centred(rkLandmark, dA, dB);
        gsl_vector_set(pkF, rkLandmark.ParameterIndex[0], dU - dA);
        gsl_vector_set(pkF, rkLandmark.ParameterIndex[1], dV - dB);
    }
    return true;
}

bool BundlePose::ComputeJPts(gsl_matrix* pkJ) const
{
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
        const double adDX[3] = {m_dSx, 0.0, 0.0};
        ComputeMove(adP, adPose0, adDX, 0.0, dDU, dDV);
        gsl_matrix_set(pkJ, iX, iX, dDU);
        gsl_matrix_set(pkJ, iY, iX, dDV);
        const double adDY[3] = {0.0, m_dSy, 0.0};
        ComputeMove(adP, adPose0, adDY, 0.0, dDU, dDV);
        gsl_matrix_set(pkJ, iX, iY, dDU);
        gsl_matrix_set(pkJ, iY, iY, dDV);
    }
    return true;
}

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
    kF.n = (size_t)iResiduals;
    kF.p = uiP;
    kF.params = this;
    gsl_vector* pkX = gsl_vector_alloc(uiP);
    for (size_t j = 0; j < uiP; j++)
    {
        gsl_vector_set(pkX, j, rkX[j]);
    }
    gsl_multifit_fdfsolver* pkSolver =
        gsl_multifit_fdfsolver_alloc(gsl_multifit_fdfsolver_lmsder, kF.n, kF.p);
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
        rkX[j] = gsl_vector_get(pkSolver->x, j);
        bFinite = bFinite && Finite(rkX[j]);
    }
    double dCost = 0.0;
    for (size_t i = 0; i < kF.n; i++)
    {
        const double dF = gsl_vector_get(pkSolver->f, i);
        dCost += dF * dF;
    }
    bFinite = bFinite && Finite(dCost);
    // The members hold the solver's last trial: put its best point back.
    gsl_vector_view kView = gsl_vector_view_array(rkX.data(), uiP);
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
    gsl_multifit_fdfsolver_free(pkSolver);
    gsl_vector_free(pkX);
    const char* acPass = bPoints ? "second pass" : "first pass";
    if (!bFinite)
    {
        return Fail(std::string(acPass) + " ended on values that are not finite");
    }
    if (!bConverged && !bStalled)
    {
        return Fail(std::string(acPass) + (iIterations >= MAX_ITERATIONS
            ? " did not converge" : std::string(" failed: ") + gsl_strerror(iStatus)));
    }
    return true;
}

int BundlePose::AssignPointParameters()
{
    int iIndex = 0;
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
        if (m_kFixedNames.count(rkLandmark.Name))
        {
            rkLandmark.ParameterIndex[0] = rkLandmark.ParameterIndex[1] = -1;
            continue;
        }
        rkLandmark.ParameterIndex[0] = iIndex++;
        rkLandmark.ParameterIndex[1] = iIndex++;
    }
    m_iParameterCount = iIndex;
    return iIndex;
}

bool BundlePose::Process(std::vector<Wm4::Pointer<ARKeyFrame>>& rkKeyFrames)
{
    m_kReport = Report();
    if (rkKeyFrames.size() != 1)
    {
        return Fail("the adjustment needs exactly one key frame");
    }
    if (!rkKeyFrames[0])
    {
        return Fail("the key frame is missing");
    }
    CreateData(rkKeyFrames);
    if (!Estimate())
    {
        return false;
    }

    // First pass: pose and scales on the derived points.
    m_iPoseCount = 1;
    m_iParameterCount = FP_QUANTITY;
    m_iLandmarkCount = (int)m_kDerived.size();
    if (2 * m_iLandmarkCount < m_iParameterCount)
    {
        return Fail("too few derived points for the first pass");
    }
    const double* adPose0 = m_kPoseParameters[0];
    std::vector<double> kX = {0.0, adPose0[2], adPose0[3], adPose0[4], adPose0[5], m_dSx,
        m_dSy};
    if (!RunPass(false, kX, 2 * m_iLandmarkCount))
    {
        return false;
    }
    if (!(m_dSx > 0.0) || !(m_dSy > 0.0))
    {
        return Fail("the first pass ended on a scale that is not positive");
    }
    m_dSz = 1.0;

    // Second pass: X and Y of every landmark that is not fixed.
    const int iIndex = AssignPointParameters();
    m_kPointParameters.clear();
    m_iLandmarkCount = (int)m_kLandmarks.size();
    if (iIndex > 0)
    {
        std::vector<double> kPts((size_t)iIndex);
        for (const BundleLandmark& rkLandmark : m_kLandmarks)
        {
            if (rkLandmark.ParameterIndex[0] >= 0)
            {
                kPts[rkLandmark.ParameterIndex[0]] = rkLandmark.Position[0];
                kPts[rkLandmark.ParameterIndex[1]] = rkLandmark.Position[1];
            }
        }
        if (!RunPass(true, kPts, iIndex))
        {
            return false;
        }
    }

    // Back to head-model axes.
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
        const float fX = rkLandmark.Position[0], fY = rkLandmark.Position[1],
                    fZ = rkLandmark.Position[2];
        rkLandmark.Position[0] = fX;
        rkLandmark.Position[1] = fZ;
        rkLandmark.Position[2] = -fY;
    }
    return true;
}

bool BundlePose::ValidateClic(Wm4::Pointer<ARKeyFrame> spkKeyFrame, int iStep)
{
    if (iStep < 3)
    {
        return true;
    }
    if (!spkKeyFrame)
    {
        return false;
    }
    std::map<std::string, Wm4::Vector2f> kPoints;
    int iCount = 0;
    for (const ARRefPoint& rkPoint : spkKeyFrame->GetRefPoints())
    {
        for (const char* acName : CLIC_ORDER)
        {
            if (rkPoint.m_kName == acName)
            {
                iCount++;
                kPoints.emplace(rkPoint.m_kName, rkPoint.m_kPoint);
                break;
            }
        }
    }
    const int iS = iStep > 10 ? 10 : iStep;
    if (iCount < iS)
    {
        return false;
    }
    // The landmarks each step needs.
    for (int i = 0; i < iS; i++)
    {
        if (!kPoints.count(CLIC_ORDER[i]))
        {
            return false;
        }
    }
    auto kUnit = [](const Wm4::Vector2f& rkV, Wm4::Vector2f& rkU)
    {
        const float fL = rkV.Length();
        if (!(fL > 0.0f) || !std::isfinite(fL))
        {
            return false;
        }
        rkU = rkV / fL;
        return true;
    };
    const Wm4::Vector2f kP1 = kPoints["p1"], kP2 = kPoints["p2"], kP3 = kPoints["p3"];
    Wm4::Vector2f kE12, kE23, kE34;
    if (!kUnit(kP2 - kP1, kE12) || !kUnit(kP3 - kP2, kE23))
    {
        return false;
    }
    const float fL12 = (kP2 - kP1).Length(), fL23 = (kP3 - kP2).Length();
    // Step 3: the second eye corner continues the line.
    if (!(kE12.Dot(kE23) >= 0.944f) || !(0.4f * fL12 <= fL23) || !(fL23 <= 2.1f * fL12))
    {
        return false;
    }
    if (iS < 4)
    {
        return true;
    }
    const Wm4::Vector2f kP4 = kPoints["p4"];
    if (!kUnit(kP4 - kP3, kE34))
    {
        return false;
    }
    const float fL34 = (kP4 - kP3).Length();
    if (!(kE12.Dot(kE34) >= 0.944f) || !(0.5f * fL12 <= fL34) || !(fL34 <= 1.5f * fL12))
    {
        return false;
    }
    if (iS < 5)
    {
        return true;
    }
    const Wm4::Vector2f kM = (kP2 + kP3) * 0.5f;
    const Wm4::Vector2f kD = (kE12 + kE23 + kE34) / 3.0f;
    const Wm4::Vector2f kP(kD[1], -kD[0]);
    const float fL = (fL12 + fL34) / 2.0f;
    Wm4::Vector2f kU;
    auto kDirection = [&](const Wm4::Vector2f& rkV, float fMin)
    { return kUnit(rkV, kU) && kD.Dot(kU) >= fMin; };
    const Wm4::Vector2f kP7 = kPoints["p7"];
    const float fDrop7 = (kP7 - kP1).Dot(kP);
    if (!kDirection(kP7 - kP1, -0.1f) || !(1.5f * fL <= fDrop7) || !(fDrop7 <= 3.5f * fL)
        || !kDirection(kM - kP7, -0.1f))
    {
        return false;
    }
    if (iS < 6)
    {
        return true;
    }
    const Wm4::Vector2f kP8 = kPoints["p8"];
    if (!kDirection(kP8 - kM, -0.1f) || !kDirection(kP4 - kP8, -0.1f)
        || !kDirection(kP8 - kP7, 0.944f))
    {
        return false;
    }
    if (iS < 7)
    {
        return true;
    }
    const Wm4::Vector2f kP13 = kPoints["p13"];
    const float fL13 = (kP13 - kP1).Length();
    if (!kUnit(kP13 - kP1, kU) || !(kD.Dot(kU) <= 0.0f) || !(0.4f * fL <= fL13)
        || !(fL13 <= 2.0f * fL))
    {
        return false;
    }
    if (iS < 8)
    {
        return true;
    }
    const Wm4::Vector2f kP16 = kPoints["p16"];
    const float fL16 = (kP16 - kP4).Length();
    if (!kUnit(kP16 - kP4, kU) || !(kD.Dot(kU) >= 0.0f) || !(0.4f * fL <= fL16)
        || !(fL16 <= 2.0f * fL))
    {
        return false;
    }
    if (iS < 9)
    {
        return true;
    }
    const Wm4::Vector2f kS5 = kPoints["s5"];
    if (!((kP7 - kS5).Dot(kP) >= 0.3f * fL) || !((kS5 - kP1).Dot(kP) >= 0.3f * fL)
        || !(std::fabs((kS5 - kM).Dot(kD)) <= 0.7f * fL))
    {
        return false;
    }
    if (iS < 10)
    {
        return true;
    }
    const Wm4::Vector2f kS11 = kPoints["s11"];
    return (kS11 - kP7).Dot(kP) >= 0.5f * fL && std::fabs((kS11 - kM).Dot(kD)) <= 0.7f * fL;
}

}
