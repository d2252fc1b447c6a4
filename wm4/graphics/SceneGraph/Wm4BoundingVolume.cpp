/*
 * Implements the bounding sphere's operations: building it from a strided array of points,
 * carrying it through a transformation, merging another sphere into it, classifying it against a
 * plane and testing whether a point is inside. Every method reads or writes only the centre and
 * the radius. ComputeFromData and TransformBy write a whole new sphere, GrowToContain edits this
 * one in place, and WhichSide and Contains only read it.
 */
#include "Wm4BoundingVolume.h"

#include <cstddef>

namespace Wm4
{

void BoundingVolume::ComputeFromData(int iQuantity, int iStride, const float* afData)
{
    // Reset before the checks so that any early return leaves the empty sphere. A stride below 3
    // could not hold x, y and z.
    m_kCenter = Vector3f::ZERO;
    m_fRadius = 0.0f;
    if (iQuantity <= 0 || iStride < 3 || !afData)
    {
        return;
    }

    // Accumulate in double so large meshes keep their centre.
    double adSum[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < iQuantity; i++)
    {
        // The size_t product keeps i * iStride from overflowing int on very large buffers.
        const float* afPoint = afData + (std::size_t)i * (std::size_t)iStride;
        for (int j = 0; j < 3; j++)
        {
            adSum[j] += afPoint[j];
        }
    }
    // The centre is the mean of the points. For example (0,0,0) and (2,0,0) give the centre
    // (1,0,0) and then the radius 1.
    m_kCenter = Vector3f((float)(adSum[0] / iQuantity), (float)(adSum[1] / iQuantity),
        (float)(adSum[2] / iQuantity));

    // Comparing squared lengths needs only one square root, taken after the loop.
    float fMaxSqr = 0.0f;
    for (int i = 0; i < iQuantity; i++)
    {
        const float* afPoint = afData + (std::size_t)i * (std::size_t)iStride;
        Vector3f kDiff = Vector3f(afPoint[0], afPoint[1], afPoint[2]) - m_kCenter;
        float fSqr = kDiff.SquaredLength();
        if (fSqr > fMaxSqr)
        {
            fMaxSqr = fSqr;
        }
    }
    m_fRadius = Mathf::Sqrt(fMaxSqr);
}

void BoundingVolume::TransformBy(const Transformation& rkTransform,
    BoundingVolume& rkResult) const
{
    float fStretch;
    // A rotation-scale transformation stretches by at most its largest absolute scale. For example
    // the scale (1, -3, 2) gives a stretch of 3.
    if (rkTransform.IsRSMatrix())
    {
        const Vector3f& rkScale = rkTransform.GetScale();
        fStretch = Mathf::FAbs(rkScale[0]);
        for (int i = 1; i < 3; i++)
        {
            if (Mathf::FAbs(rkScale[i]) > fStretch)
            {
                fStretch = Mathf::FAbs(rkScale[i]);
            }
        }
    }
    else
    {
        // The Frobenius norm bounds the largest stretch of any matrix.
        const Matrix3f& rkM = rkTransform.GetMatrix();
        float fSum = 0.0f;
        for (int i = 0; i < 9; i++)
        {
            fSum += rkM[i / 3][i % 3] * rkM[i / 3][i % 3];
        }
        fStretch = Mathf::Sqrt(fSum);
    }
    // ApplyForward moves the centre, including translation. Translation does not change the
    // radius.
    rkResult.m_kCenter = rkTransform.ApplyForward(m_kCenter);
    rkResult.m_fRadius = fStretch * m_fRadius;
}

void BoundingVolume::GrowToContain(const BoundingVolume& rkInput)
{
    Vector3f kDiff = rkInput.m_kCenter - m_kCenter;
    float fLength = kDiff.Length();
    float fRadiusDiff = rkInput.m_fRadius - m_fRadius;

    // The input encloses this sphere when its radius exceeds this one by at least the distance
    // between centres. For example this sphere of radius 1 at the origin lies inside radius 3 at
    // (1,0,0), since 1 <= 2.
    if (fRadiusDiff >= 0.0f && fLength <= fRadiusDiff)
    {
        // The input contains this sphere.
        *this = rkInput;
        return;
    }
    if (fRadiusDiff <= 0.0f && fLength <= -fRadiusDiff)
    {
        // This sphere contains the input.
        return;
    }

    // The new diameter runs from the far side of one sphere to the far side of the other. For
    // example radius 1 at the origin and radius 1 at (4,0,0) give a length of 4 and a new radius
    // of 3. The centre moves by (3 - 1) / 4 of the offset to (2,0,0).
    float fNewRadius = 0.5f * (fLength + m_fRadius + rkInput.m_fRadius);
    // This skips the division when the centres nearly coincide, and the centre then stays where it
    // is.
    if (fLength > Mathf::ZERO_TOLERANCE)
    {
        m_kCenter += kDiff * ((fNewRadius - m_fRadius) / fLength);
    }
    m_fRadius = fNewRadius;
}

int BoundingVolume::WhichSide(const Plane3f& rkPlane) const
{
    float fDistance = rkPlane.DistanceTo(m_kCenter);
    // DistanceTo is N.X - C, which is a true distance only for a unit normal, so comparing it with
    // the radius takes Normal to be unit length.
    if (fDistance < -m_fRadius)
    {
        return -1;
    }
    if (fDistance > m_fRadius)
    {
        return +1;
    }
    return 0;
}

bool BoundingVolume::Contains(const Vector3f& rkPoint) const
{
    // Comparing squared values needs no square root. A point on the surface counts as inside.
    return (rkPoint - m_kCenter).SquaredLength() <= m_fRadius * m_fRadius;
}

}
