// Bounding sphere of spatial objects.
#pragma once

#include "Wm4Transformation.h"
#include "Wm4Vector3.h"

namespace Wm4
{

// The plane N.X = C; the positive side is where N.X > C.
class Plane3f
{
public:
    Plane3f() : Normal(Vector3f::ZERO), Constant(0.0f) {}
    Plane3f(const Vector3f& rkNormal, float fConstant) : Normal(rkNormal), Constant(fConstant) {}
    // Plane through rkPoint.
    Plane3f(const Vector3f& rkNormal, const Vector3f& rkPoint)
        : Normal(rkNormal), Constant(rkNormal.Dot(rkPoint))
    {
    }

    float DistanceTo(const Vector3f& rkPoint) const { return Normal.Dot(rkPoint) - Constant; }

    Vector3f Normal;
    float Constant;
};

class BoundingVolume
{
public:
    // An empty sphere at the origin (radius 0).
    BoundingVolume() : m_kCenter(Vector3f::ZERO), m_fRadius(0.0f) {}
    BoundingVolume(const Vector3f& rkCenter, float fRadius)
        : m_kCenter(rkCenter), m_fRadius(fRadius < 0.0f ? 0.0f : fRadius)
    {
    }

    void SetCenter(const Vector3f& rkCenter) { m_kCenter = rkCenter; }
    const Vector3f& GetCenter() const { return m_kCenter; }
    void SetRadius(float fRadius) { m_fRadius = fRadius < 0.0f ? 0.0f : fRadius; }
    float GetRadius() const { return m_fRadius; }

    // The sphere around iQuantity points read from afData, one point every
    // iStride floats (centre = average, radius = farthest point). No point
    // gives the empty sphere.
    void ComputeFromData(int iQuantity, int iStride, const float* afData);

    // The sphere carried by the transformation (radius scaled by the
    // transformation's largest stretch).
    void TransformBy(const Transformation& rkTransform, BoundingVolume& rkResult) const;

    // Smallest sphere containing this sphere and the other.
    void GrowToContain(const BoundingVolume& rkInput);

    // +1 when the sphere lies strictly on the positive side of the plane, -1
    // when strictly on the negative side, 0 when it touches or crosses it.
    int WhichSide(const Plane3f& rkPlane) const;

    bool Contains(const Vector3f& rkPoint) const;

    bool operator==(const BoundingVolume& rkBV) const
    {
        return m_kCenter == rkBV.m_kCenter && m_fRadius == rkBV.m_fRadius;
    }
    bool operator!=(const BoundingVolume& rkBV) const { return !operator==(rkBV); }

private:
    Vector3f m_kCenter;
    float m_fRadius;
};

}
