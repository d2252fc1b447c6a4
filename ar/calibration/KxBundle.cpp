/*
 * Fits a head pose and per-axis head scales to the named landmark clicks of one key frame, then
 * refines the landmark positions. IBundle holds the name tables (left, right, axis, mirror pairs)
 * and the camera constants. It also owns heap-allocated pose arrays and a landmark list whose
 * Mirror pointers point into that same list, so copying rebuilds both. BundlePose::Process fixes
 * the order: CreateData builds poses and landmarks, Estimate checks the clicks and writes the
 * initial depth, scales and pose 0, two RunPass calls fit first the pose and scales and then X and
 * Y of each landmark that is not fixed, and the positions finally return to head-model axes. Turn,
 * Computef and ComputeMove share one camera model, read at the current m_dSx, m_dSy and m_dSz.
 */
#include "KxBundle.h"

#include "KxCaptureLocale.h"
#include "KxLogHandler.h"

#include "Wm4Matrix3.h"

#include <cmath>
#include <cstdio>

using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

namespace Kx
{

namespace
{

// Quarter turn in radians; CreateData spreads the initial beta of the key frames from zero up to
// this value.
const double HALF_PI = 1.57079632679489661923;

// False for NaN and for both infinities; estimates, projections and clicks must pass it before
// they are accepted.
bool Finite(double d)
{
    return std::isfinite(d);
}

}

// ---------------------------------------------------------------------------
// BundleLandmark
// ---------------------------------------------------------------------------

BundleLandmark::BundleLandmark()
    : Side(SIDE_AXIS), Mirror(nullptr)
{
    Position[0] = Position[1] = Position[2] = 0.0f;
    // -1 marks a landmark outside the second pass's parameter vector until AssignPointParameters
    // numbers it.
    ParameterIndex[0] = ParameterIndex[1] = -1;
}

// ---------------------------------------------------------------------------
// IBundle
// ---------------------------------------------------------------------------

IBundle::IBundle()
    : m_iParametersPerPose(-1), m_dWidth(0.0), m_dHeight(0.0), m_dFx(-1.0), m_dFy(-1.0),
      m_dDepth(-1.0)
{
    // These tables classify each reference point of a key frame: CreateData keeps only names found
    // in one of the three sets and gives the landmark that set's side.
    static const char* const s_aacLeft[] = {"p1", "p2", "p5", "p7", "p9", "p10", "p13",
        "p14", "p15", "c1", "c2", "c3", "c4", "c5"};
    static const char* const s_aacRight[] = {"p3", "p4", "p6", "p8", "p11", "p12", "p16",
        "p17", "p18", "c6", "c7", "c8", "c9", "c10"};
    static const char* const s_aacAxis[] = {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8",
        "s9", "s10", "s11"};
    // Each pair is stored in both directions below, so the map holds 28 entries and either name
    // finds its partner.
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

// Members start at the default constructor's values, so CopyFrom's ClearPoses runs on an empty
// pose list.
IBundle::IBundle(const IBundle& rkBundle)
    : m_iParametersPerPose(-1), m_dWidth(0.0), m_dHeight(0.0), m_dFx(-1.0), m_dFy(-1.0),
      m_dDepth(-1.0)
{
    CopyFrom(rkBundle);
}

IBundle& IBundle::operator=(const IBundle& rkBundle)
{
    // Without this test, self-assignment would have ClearPoses free the very arrays the copy loop
    // then reads.
    if (this != &rkBundle)
    {
        CopyFrom(rkBundle);
    }
    return *this;
}

IBundle::~IBundle()
{
    // The pose arrays come from new[] and are owned by the bundle, so the destructor releases
    // them.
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
    // Old arrays are freed before the deep copy; each pose is copied as six doubles whatever
    // m_iParametersPerPose holds.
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
        // Turns the source's Mirror into an index and points at the same index here: a Mirror at
        // data()+3 becomes &m_kLandmarks[3]. The copied raw pointer would still point into the
        // other bundle.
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
    // Leaves an empty list, so the next push_back becomes pose 0.
    m_kPoseParameters.clear();
}

// Stores the values as given; Estimate is where fx > 0, fy != 0 and finite values are required.
void IBundle::Set(double dFx, double dFy, double dDepth, double dWidth, double dHeight)
{
    m_dFx = dFx;
    m_dFy = dFy;
    m_dDepth = dDepth;
    m_dWidth = dWidth;
    m_dHeight = dHeight;
}

// Linear search in list order, and the first match wins; CreateData never makes two landmarks with
// one name, because it appends observations instead.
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
    // The cast only shares the search code; the landmark belongs to this non-const bundle.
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
    // The scope lives until the function returns, so every fprintf below formats under it.
    KxCapture::CNumericScope kC;
    bool bOk = true;
    for (size_t i = 0; i < m_kPoseParameters.size(); i++)
    {
        // Once a write fails, && skips every later fprintf, but the file is still closed below.
        bOk = bOk && std::fprintf(pkFile, "-- pose %d\n", (int)i) >= 0;
        // At most six values per pose, and none while m_iParametersPerPose is still -1 from the
        // constructor.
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
    // fclose runs before the test of bOk, so the file closes even after a write error; a failing
    // close also makes the result false.
    bOk = (std::fclose(pkFile) == 0) && bOk;
    return bOk;
}

// ---------------------------------------------------------------------------
// BundlePose
// ---------------------------------------------------------------------------

BundlePose::BundlePose()
    : m_dSx(1.0), m_dSy(1.0), m_dSz(1.0), m_dVOffset(0.0), m_iParameterCount(0),
      m_iPoseCount(0), m_iLandmarkCount(0)
{
    // These three names get no second-pass parameters (see AssignPointParameters), so the second
    // pass never moves them.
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
    // Keeps the key-frame pointers; poses and landmarks from an earlier call are discarded below.
    m_kKeyFrames = rkKeyFrames;
    m_iParametersPerPose = 6;
    ClearPoses();
    m_kLandmarks.clear();
    const int iQuantity = (int)rkKeyFrames.size();
    for (int k = 0; k < iQuantity; k++)
    {
        double* adPose = new double[6];
        adPose[0] = 0.0;
        // Spreads the initial beta evenly: three frames start at 0, pi/4 and pi/2, and a single
        // frame gets 0.
        adPose[1] = iQuantity >= 2 ? k * HALF_PI / (iQuantity - 1) : 0.0;
        adPose[2] = adPose[3] = adPose[4] = adPose[5] = 0.0;
        m_kPoseParameters.push_back(adPose);
        // A null key frame still gets a pose, so pose indices stay equal to key-frame indices; it
        // adds no landmarks.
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
            // A name already seen only gains an observation; its model position stays the one from
            // its first key frame.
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
            // A name in none of the three tables never becomes a landmark.
            if (iSide < 0)
            {
                continue;
            }
            BundleLandmark kLandmark;
            kLandmark.Side = iSide;
            kLandmark.Name = rkPoint.m_kName;
            // Model (x, y, z) becomes bundle (x, -z, y), so (1, 2, 3) is stored as (1, -3, 2).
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
        // push_back may reallocate the list and move every landmark, so pointers taken during the
        // loop above could dangle. Only left landmarks get a link; right and axis ones keep null.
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
    // Pose 0 is the reference, so its angles and offsets are zeroed; its depth, index 5, is
    // already zero from the loop above.
    if (!m_kPoseParameters.empty())
    {
        for (int j = 0; j < 5; j++)
        {
            m_kPoseParameters[0][j] = 0.0;
        }
    }
    // Counts every key frame, null ones included.
    m_iPoseCount = iQuantity;
}

bool BundlePose::Projectf(const double adP[3], const double adPose[6], double& rdU,
    double& rdV) const
{
    Wm4::Matrix3d kR;
    kR.FromEulerAnglesXYZ(-adPose[0], adPose[1], -adPose[2]);
    // Scales apply before the turn, so a model point projects differently once the first pass has
    // changed m_dSx and m_dSy.
    const Wm4::Vector3d kQ(m_dSx * adP[0], m_dSy * adP[1], m_dSz * adP[2]);
    const Wm4::Vector3d kR3 = kR * kQ;
    const double dZ = kR3[2] + adPose[5];
    // Written as !(dZ > 0) so that a NaN depth also fails; a point on or behind the camera plane
    // gets no projection.
    if (!(dZ > 0.0))
    {
        return false;
    }
    // Pinhole projection plus offsets: fx 800, turned X 10, depth 400 and u offset 5 give u = 5 +
    // 800*10/400 = 25.
    rdU = adPose[3] + m_dFx * kR3[0] / dZ;
    rdV = adPose[4] + m_dFy * kR3[1] / dZ;
    return Finite(rdU) && Finite(rdV);
}

BundlePose::Turned BundlePose::Turn(const double adP[3], const double adPose[6]) const
{
    Turned kT;
    const double dQx = m_dSx * adP[0], dQy = m_dSy * adP[1], dQz = m_dSz * adP[2];
    kT.Ca = std::cos(adPose[0]);
    kT.Sa = std::sin(adPose[0]);
    kT.Cb = std::cos(adPose[1]);
    kT.Sb = std::sin(adPose[1]);
    kT.Cg = std::cos(adPose[2]);
    kT.Sg = std::sin(adPose[2]);
    // First the turn by beta, which mixes X and Z into Q1 and the intermediate depth dQ2.
    kT.Q1 = dQx * kT.Cb + dQz * kT.Sb;
    const double dQ2 = -dQx * kT.Sb + dQz * kT.Cb;
    // Then the turn by alpha, which mixes Y and dQ2; the pose depth is added only after both
    // turns.
    kT.Y = dQy * kT.Ca + dQ2 * kT.Sa;
    kT.Z = -dQy * kT.Sa + dQ2 * kT.Ca + adPose[5];
    // Perspective division; Z may be zero or negative here, so every caller checks Z before it
    // uses A and B.
    kT.A = m_dFx * kT.Q1 / kT.Z;
    kT.B = m_dFy * kT.Y / kT.Z;
    return kT;
}

bool BundlePose::Computef(const double adP[3], const double adPose[6], double& rdU,
    double& rdV) const
{
    const Turned kT = Turn(adP, adPose);
    if (!(kT.Z > 0.0))
    {
        return false;
    }
    // In-plane turn of (A, B) by gamma, then the offsets; with gamma 0 this is u = A + u offset
    // and v = B + v offset.
    rdU = kT.A * kT.Cg - kT.B * kT.Sg + adPose[3];
    rdV = kT.A * kT.Sg + kT.B * kT.Cg + adPose[4];
    return Finite(rdU) && Finite(rdV);
}

void BundlePose::ComputeMove(const double adP[3], const double adPose[6],
    const double adDQ[3], double dDT, double& rdDU, double& rdDV) const
{
    const Turned kT = Turn(adP, adPose);
    // The turns are linear, so dQ goes through the same beta and alpha turns as Q; dDT adds only
    // to the depth.
    const double dDQ1 = adDQ[0] * kT.Cb + adDQ[2] * kT.Sb;
    const double dDQ2 = -adDQ[0] * kT.Sb + adDQ[2] * kT.Cb;
    const double dDY = adDQ[1] * kT.Ca + dDQ2 * kT.Sa;
    const double dDZ = -adDQ[1] * kT.Sa + dDQ2 * kT.Ca + dDT;
    const double dZ2 = kT.Z * kT.Z;
    // Quotient rule on A = fx*Q1/Z: dA = fx*(dQ1*Z - Q1*dZ)/Z^2, and likewise for B with Y.
    const double dDA = m_dFx * (dDQ1 * kT.Z - kT.Q1 * dDZ) / dZ2;
    const double dDB = m_dFy * (dDY * kT.Z - kT.Y * dDZ) / dZ2;
    // The offsets are constant and drop out, and the gamma turn is linear, so it applies directly
    // to (dA, dB).
    rdDU = dDA * kT.Cg - dDB * kT.Sg;
    rdDV = dDA * kT.Sg + dDB * kT.Cg;
}

void BundlePose::Centred(const BundleLandmark& rkLandmark, double& rdA, double& rdB) const
{
    // Reads the first observation, which is pose 0 for the one-frame adjustment; the landmark must
    // have at least one.
    const BundleLandmark::Observation& rkO = rkLandmark.Observations.front();
    // Centres the click and flips v: with width 640 and height 480, a click at (400, 100) gives A
    // = 80 and B = 140.
    rdA = (double)rkO.U - m_dWidth / 2.0;
    rdB = m_dHeight / 2.0 - (double)rkO.V;
}

bool BundlePose::Fail(const std::string& rkWhy)
{
    // Keeps the reason in the report and logs it; the false result lets callers write return
    // Fail(...).
    m_kReport.Failure = rkWhy;
    KxWm4::LogToCurrent(3, "BundlePose: %s", rkWhy.c_str());
    return false;
}

bool BundlePose::Estimate()
{
    // These nine landmarks feed the derived points and the estimates; the check stops Estimate
    // before any missing one could be dereferenced below.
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
    // fx must be positive, while fy only has to be nonzero; the height divisor takes its absolute
    // value.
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
        // No null test is needed here, because the needed-names loop above has already found these
        // names.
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
    // Each eye centre is the mean of its two corners, in both model and image coordinates: corners
    // at A = -60 and -20 give -40.
    const Point kLEye = kMean(kP1, kP2), kREye = kMean(kP3, kP4);
    m_kDerived.clear();
    // Five derived points give ten residuals for the seven first-pass parameters.
    m_kDerived.push_back({"lEye", kLEye.X, kLEye.Y, kLEye.Z, kLEye.A, kLEye.B});
    m_kDerived.push_back({"rEye", kREye.X, kREye.Y, kREye.Z, kREye.A, kREye.B});
    m_kDerived.push_back({"p13", kP13.X, kP13.Y, kP13.Z, kP13.A, kP13.B});
    m_kDerived.push_back({"p16", kP16.X, kP16.Y, kP16.Z, kP16.A, kP16.B});
    m_kDerived.push_back({"s11", kS11.X, kS11.Y, kS11.Z, kS11.A, kS11.B});

    auto kD2 = [](double dA0, double dB0, double dA1, double dB1)
    { return std::sqrt((dA1 - dA0) * (dA1 - dA0) + (dB1 - dB0) * (dB1 - dB0)); };

    const double dDX = kREye.X - kLEye.X;
    const double dDA = kREye.A - kLEye.A, dDB = kREye.B - kLEye.B;
    // Image distance between the eye centres: an A difference of 80 and a B difference of 60 give
    // 100.
    const double dE2 = std::sqrt(dDA * dDA + dDB * dDB);
    const double dMA = (kP2.A + kP3.A) / 2, dMB = (kP2.B + kP3.B) / 2;
    // Initial in-plane angle: 0.7 of the eye line's slope plus 0.3 of the chin's (s11) sideways
    // lean from the midpoint of p2 and p3.
    const double dGamma0 = 0.7 * std::atan2(dDB, dDA)
        + 0.3 * std::atan2(dMA - kS11.A, std::fabs(kS11.B - dMB));
    if (!(dE2 > 0.0))
    {
        return Fail("the two eyes were clicked at the same place");
    }
    // Model eye distance times fx over image eye distance gives the eye depth, less the eyes' own
    // Z: fx 800, dDX 60, distance 100 and Z 10 give 470.
    const double dT0 = m_dFx * dDX / dE2 - kREye.Z;
    // Divisors of the horizontal scale (p13 to p16) and the vertical scale (mean eye height dYBar
    // to s11), tested before any division.
    const double dWidthDivisor = (std::fabs(kP16.X - kP13.X) - 0.5) * m_dFx;
    const double dYBar = (kP1.Y + kP2.Y + kP3.Y + kP4.Y) / 4;
    const double dHeightDivisor = std::fabs(m_dFy) * std::fabs(dYBar - kS11.Y);
    if (dWidthDivisor == 0.0 || dHeightDivisor == 0.0 || !Finite(dWidthDivisor)
        || !Finite(dHeightDivisor))
    {
        return Fail("coincident landmarks: the face width or height is zero");
    }
    // Each scale is image length times depth over its divisor: an image width of 200 at depth 500
    // with divisor 100000 gives 1.
    const double dSx0 = kD2(kP13.A, kP13.B, kP16.A, kP16.B) * ((kP13.Z + kP16.Z) / 2 + dT0)
        / dWidthDivisor;
    const double dSy0 = kD2(dMA, dMB, kS11.A, kS11.B) * (dT0 + kS11.Z) / dHeightDivisor;
    // The estimates go into the members before the probe, because Projectf reads m_dSx, m_dSy and
    // m_dSz.
    m_dDepth = dT0;
    m_dSx = dSx0;
    m_dSy = dSy0;
    m_dSz = 1.0;
    // Horizontal offset: the mean centred A of p2, p3, p7 and p8.
    const double dCu = (kP2.A + kP3.A + kP7.A + kP8.A) / 4;
    double* adPose0 = m_kPoseParameters[0];
    // Probe pose with beta, gamma and the offsets at zero and the estimated depth; alpha comes
    // from pose 0, which is zero after CreateData.
    const double adProbe[6] = {adPose0[1], 0.0, 0.0, 0.0, 0.0, dT0};
    const double adCentre[3] = {(kP2.X + kP3.X) / 2, dYBar, (kP3.Z + kP4.Z) / 2};
    double dU = 0.0, dV = 0.0;
    if (!Projectf(adCentre, adProbe, dU, dV))
    {
        return Fail("the estimated depth puts the face behind the camera");
    }
    // The vertical offset that moves the projected centre of the eye line onto the clicked
    // midpoint of p2 and p3.
    const double dCv = dMB - dV;
    m_dVOffset = dCv;
    // Pose 0 starts with zero alpha and beta, in the order alpha, beta, gamma, u offset, v offset,
    // depth.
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
    // The members were already written above, so a failure here leaves these estimates in m_dSx
    // and m_dSy.
    if (!Finite(dSx0) || !Finite(dSy0) || !(dSx0 > 0.0) || !(dSy0 > 0.0))
    {
        return Fail("the initial scales are not positive finite numbers");
    }
    return true;
}

int BundlePose::AssignPointParameters()
{
    // Fixed landmarks are skipped: landmarks p1, p13 and p2 get indices (0, 1), (-1, -1) and (2,
    // 3), and a count of 4.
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
    // Resets the report, so no failure or iteration count from a previous run survives.
    m_kReport = Report();
    if (rkKeyFrames.size() != 1)
    {
        return Fail("the adjustment needs exactly one key frame");
    }
    if (!rkKeyFrames[0])
    {
        return Fail("the key frame is missing");
    }
    // CreateData must run before Estimate, which reads the landmarks and pose 0.
    CreateData(rkKeyFrames);
    if (!Estimate())
    {
        return false;
    }

    // First pass: pose and scales on the derived points.
    m_iPoseCount = 1;
    // Seven parameters, in the FirstPassParameter order.
    m_iParameterCount = FP_QUANTITY;
    m_iLandmarkCount = (int)m_kDerived.size();
    // Each derived point gives two residuals; five points give 10, which is at least the 7
    // parameters.
    if (2 * m_iLandmarkCount < m_iParameterCount)
    {
        return Fail("too few derived points for the first pass");
    }
    const double* adPose0 = m_kPoseParameters[0];
    // Starting values in FirstPassParameter order; alpha starts at zero, and the rest come from
    // Estimate.
    std::vector<double> kX = {0.0, adPose0[2], adPose0[3], adPose0[4], adPose0[5], m_dSx,
        m_dSy};
    if (!RunPass(false, kX, 2 * m_iLandmarkCount))
    {
        return false;
    }
    // Reads the scales the pass left in the members; a scale that is not positive ends the run.
    if (!(m_dSx > 0.0) || !(m_dSy > 0.0))
    {
        return Fail("the first pass ended on a scale that is not positive");
    }
    // The Z scale stays 1 for the second pass.
    m_dSz = 1.0;

    // Second pass: X and Y of every landmark that is not fixed.
    const int iIndex = AssignPointParameters();
    // Cleared so that values from a previous run do not survive when the second pass is skipped.
    m_kPointParameters.clear();
    // The second pass covers the whole landmark list, not the five derived points.
    m_iLandmarkCount = (int)m_kLandmarks.size();
    // When every landmark is fixed there are no parameters, and the second pass is skipped.
    if (iIndex > 0)
    {
        // Starting values are each landmark's current bundle X and Y, placed at the indices just
        // assigned.
        std::vector<double> kPts((size_t)iIndex);
        for (const BundleLandmark& rkLandmark : m_kLandmarks)
        {
            if (rkLandmark.ParameterIndex[0] >= 0)
            {
                kPts[rkLandmark.ParameterIndex[0]] = rkLandmark.Position[0];
                kPts[rkLandmark.ParameterIndex[1]] = rkLandmark.Position[1];
            }
        }
        // Runs with as many residuals as parameters, iIndex.
        if (!RunPass(true, kPts, iIndex))
        {
            return false;
        }
    }

    // Back to head-model axes.
    for (BundleLandmark& rkLandmark : m_kLandmarks)
    {
        // Inverse of CreateData's mapping, applied to every landmark, fixed or not: bundle (1, -3,
        // 2) returns to (1, 2, 3).
        const float fX = rkLandmark.Position[0], fY = rkLandmark.Position[1],
                    fZ = rkLandmark.Position[2];
        rkLandmark.Position[0] = fX;
        rkLandmark.Position[1] = fZ;
        rkLandmark.Position[2] = -fY;
    }
    return true;
}

}
