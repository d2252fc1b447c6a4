#include "KxGlassesIBRBlend.h"

#include "KxGlassesIBRSupport.h"

#include "Wm4Math.h"

#include <algorithm>
#include <cmath>

namespace KxWm4
{
namespace IBRSupport
{

namespace
{

// How far outside a triangle (in barycentric terms) a pose may lie and
// still count as inside it: rounding on a shared edge.
const float s_fInside = 1e-5f;

// Barycentric coordinates of P in the triangle (A, B, C): the engine's
// formula on the differences to C, scaled so that the triangle's largest
// difference is 1 (the coordinates do not depend on the scale, the test of
// the determinant then does not depend on the grid's spacing). False for a
// triangle whose corners lie on one line, or coordinates that are not
// numbers.
bool Barycentric(const Wm4::Vector2f& rkP, const Wm4::Vector2f& rkA, const Wm4::Vector2f& rkB,
    const Wm4::Vector2f& rkC, float afBary[3])
{
    Wm4::Vector2f kD0 = rkA - rkC;
    Wm4::Vector2f kD1 = rkB - rkC;
    Wm4::Vector2f kD2 = rkP - rkC;
    float fMax = 0.0f;
    for (int j = 0; j < 2; j++)
    {
        fMax = std::max(fMax, std::max(std::fabs(kD0[j]), std::fabs(kD1[j])));
    }
    if (!(fMax > 0.0f) || !std::isfinite(fMax))
    {
        return false;
    }
    const float fInvMax = 1.0f / fMax;
    kD0 *= fInvMax;
    kD1 *= fInvMax;
    kD2 *= fInvMax;
    const float fDet = kD0.DotPerp(kD1);
    if (!(std::fabs(fDet) > Wm4::Mathf::ZERO_TOLERANCE))
    {
        return false;
    }
    const float fInvDet = 1.0f / fDet;
    afBary[0] = kD2.DotPerp(kD1) * fInvDet;
    afBary[1] = kD0.DotPerp(kD2) * fInvDet;
    afBary[2] = 1.0f - afBary[0] - afBary[1];
    return std::isfinite(afBary[0]) && std::isfinite(afBary[1]) && std::isfinite(afBary[2]);
}

float Smallest(const float afValue[3])
{
    return std::min(afValue[0], std::min(afValue[1], afValue[2]));
}

// The triangle of the lattice that holds the pose (or the one it is least
// outside of). False when no triangle can be used.
bool FindTriangle(const Wm4::Vector2f* akAngles, int iCols, int iRows,
    const Wm4::Vector2f& rkPose, int aiCorner[3], float afWeight[3])
{
    float fBest = -Wm4::Mathf::MAX_REAL;
    bool bFound = false;
    for (int iRow = 0; iRow + 1 < iRows; iRow++)
    {
        for (int iCol = 0; iCol + 1 < iCols; iCol++)
        {
            const int iA = iRow * iCols + iCol;
            // (r, c), (r, c + 1), (r + 1, c + 1) and (r, c), (r + 1, c + 1),
            // (r + 1, c): the square cut along its diagonal.
            const int aaiTriangle[2][3] = {
                {iA, iA + 1, iA + iCols + 1}, {iA, iA + iCols + 1, iA + iCols}};
            for (const int* aiTriangle : aaiTriangle)
            {
                float afBary[3];
                if (!Barycentric(rkPose, akAngles[aiTriangle[0]], akAngles[aiTriangle[1]],
                        akAngles[aiTriangle[2]], afBary))
                {
                    continue;
                }
                const float fSmallest = Smallest(afBary);
                if (fSmallest > fBest)
                {
                    fBest = fSmallest;
                    bFound = true;
                    for (int k = 0; k < 3; k++)
                    {
                        aiCorner[k] = aiTriangle[k];
                        afWeight[k] = afBary[k];
                    }
                }
                if (fSmallest >= -s_fInside)
                {
                    return true;
                }
            }
        }
    }
    return bFound;
}

// The segment of a one-row or one-column table nearest to the pose, and
// where along it the pose lies (two corners). False when no segment can be
// used.
bool FindSegment(const Wm4::Vector2f* akAngles, int iSize, const Wm4::Vector2f& rkPose,
    int aiCorner[2], float afWeight[2])
{
    float fBest = Wm4::Mathf::MAX_REAL;
    bool bFound = false;
    for (int k = 0; k + 1 < iSize; k++)
    {
        const Wm4::Vector2f& rkA = akAngles[k];
        const Wm4::Vector2f kEdge = akAngles[k + 1] - rkA;
        const float fLength = kEdge.SquaredLength();
        float fT = fLength > 0.0f ? (rkPose - rkA).Dot(kEdge) / fLength : 0.0f;
        fT = fT < 0.0f ? 0.0f : (fT > 1.0f ? 1.0f : fT);
        const float fDistance = (rkPose - (rkA + fT * kEdge)).SquaredLength();
        if (fDistance < fBest)
        {
            fBest = fDistance;
            bFound = true;
            aiCorner[0] = k;
            aiCorner[1] = k + 1;
            afWeight[0] = 1.0f - fT;
            afWeight[1] = fT;
        }
    }
    return bFound;
}

// Distances that are not numbers sort last.
bool Before(float fDistanceA, int iIndexA, float fDistanceB, int iIndexB)
{
    const bool bNumberA = fDistanceA == fDistanceA;
    const bool bNumberB = fDistanceB == fDistanceB;
    if (bNumberA != bNumberB)
    {
        return bNumberA;
    }
    if (bNumberA && fDistanceA != fDistanceB)
    {
        return fDistanceA < fDistanceB;
    }
    return iIndexA < iIndexB;
}

}

void BlendFromLattice(const Wm4::Vector2f* akAngles, int iCols, int iRows,
    const Wm4::Vector2f& rkPose, const std::vector<Wm4::Vector3f>& rkDirections,
    const Wm4::Vector3f& rkProbe, ViewBlend& rkBlend)
{
    const long long iSize = (long long)iCols * iRows;
    int aiCorner[3] = {0, 0, 0};
    float afWeight[3] = {1.0f, 0.0f, 0.0f};
    int iCorners = 0;
    if (akAngles && iCols > 0 && iRows > 0 && iSize <= (long long)rkDirections.size())
    {
        if (iRows >= 2 && iCols >= 2)
        {
            iCorners = FindTriangle(akAngles, iCols, iRows, rkPose, aiCorner, afWeight) ? 3 : 0;
        }
        else if (iSize >= 2)
        {
            iCorners = FindSegment(akAngles, (int)iSize, rkPose, aiCorner, afWeight) ? 2 : 0;
        }
    }
    if (iCorners > 0)
    {
        // A pose outside its triangle: the negative weights are dropped.
        float fSum = 0.0f;
        for (int k = 0; k < iCorners; k++)
        {
            afWeight[k] = afWeight[k] > 0.0f ? afWeight[k] : 0.0f;
            fSum += afWeight[k];
        }
        if (!(fSum > 0.0f) || !std::isfinite(fSum))
        {
            iCorners = 0;
        }
        for (int k = 0; k < iCorners; k++)
        {
            afWeight[k] /= fSum;
        }
    }
    if (iCorners == 0)
    {
        const int iNearest = Nearest(rkDirections, rkProbe);
        aiCorner[0] = iNearest >= 0 ? iNearest : 0;
        afWeight[0] = 1.0f;
        iCorners = 1;
    }

    // Nearest first; a missing corner repeats the last one, weighing 0.
    float afDistance[3];
    for (int k = 0; k < iCorners; k++)
    {
        afDistance[k] = aiCorner[k] < (int)rkDirections.size()
            ? (rkDirections[aiCorner[k]] - rkProbe).Length()
            : Wm4::Mathf::MAX_REAL;
    }
    int aiOrder[3] = {0, 1, 2};
    for (int i = 1; i < iCorners; i++)
    {
        for (int j = i; j > 0; j--)
        {
            const int iA = aiOrder[j - 1], iB = aiOrder[j];
            if (!Before(afDistance[iB], aiCorner[iB], afDistance[iA], aiCorner[iA]))
            {
                break;
            }
            aiOrder[j - 1] = iB;
            aiOrder[j] = iA;
        }
    }
    for (int k = 0; k < 3; k++)
    {
        const int iFrom = aiOrder[k < iCorners ? k : iCorners - 1];
        rkBlend.Index[k] = aiCorner[iFrom];
        rkBlend.Distance[k] = afDistance[iFrom];
        rkBlend.Weight[k] = k < iCorners ? afWeight[iFrom] : 0.0f;
    }
}

}
}
