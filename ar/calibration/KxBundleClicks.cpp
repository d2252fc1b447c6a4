// The plausibility check of the calibration clicks, made while the user
// marks the face, apart from the adjustment itself.
#include "KxBundle.h"

#include <cmath>
#include <map>
#include <string>

using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

namespace Kx
{

// Step n of ValidateClic needs the first n names of this list.
const char* const BundlePose::CLIC_ORDER[10] = {"p1", "p2", "p3", "p4", "p7", "p8",
    "p13", "p16", "s5", "s11"};

bool BundlePose::ValidateClic(Wm4::Pointer<ARKeyFrame> spkKeyFrame, int iStep)
{
    // The first two clicks have nothing to compare with, so they pass even without a key frame.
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
                // A name clicked twice is counted twice, but emplace keeps only its first
                // position.
                kPoints.emplace(rkPoint.m_kName, rkPoint.m_kPoint);
                break;
            }
        }
    }
    // Any step past 10 checks all ten clicks.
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
    // Writes the unit vector of rkV; false for a zero-length or non-finite vector.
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
    // The same test for p3 to p4, with a tighter length band of 0.5 to 1.5.
    if (!(kE12.Dot(kE34) >= 0.944f) || !(0.5f * fL12 <= fL34) || !(fL34 <= 1.5f * fL12))
    {
        return false;
    }
    if (iS < 5)
    {
        return true;
    }
    const Wm4::Vector2f kM = (kP2 + kP3) * 0.5f;
    // kD is the mean direction of the eye line; kP is kD turned a quarter turn, and drops are
    // measured along it.
    const Wm4::Vector2f kD = (kE12 + kE23 + kE34) / 3.0f;
    const Wm4::Vector2f kP(kD[1], -kD[0]);
    const float fL = (fL12 + fL34) / 2.0f;
    Wm4::Vector2f kU;
    auto kDirection = [&](const Wm4::Vector2f& rkV, float fMin)
    { return kUnit(rkV, kU) && kD.Dot(kU) >= fMin; };
    const Wm4::Vector2f kP7 = kPoints["p7"];
    const float fDrop7 = (kP7 - kP1).Dot(kP);
    // p7 must lie 1.5 to 3.5 mean eye widths from p1 along kP.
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
    // Along kD, p8 must lie past the midpoint and before p4, and the line from p7 to p8 must run
    // nearly parallel to the eye line.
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
    // p13 must lie against kD from p1, at 0.4 to 2 eye widths.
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
    // s5 must lie at least 0.3 eye widths past p1 and short of p7 along kP, and within 0.7 of the
    // midpoint along kD.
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
    // s11 must lie at least half an eye width past p7 along kP, and within 0.7 of the midpoint
    // along kD.
    return (kS11 - kP7).Dot(kP) >= 0.5f * fL && std::fabs((kS11 - kM).Dot(kD)) <= 0.7f * fL;
}

}
