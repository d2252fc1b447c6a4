// Two-component vector (float, double and int variants).
#pragma once

#include "Wm4Math.h"

namespace Wm4
{

template <class Real>
class Vector2
{
public:
    // The default vector is zero.
    constexpr Vector2() : m_afTuple{(Real)0, (Real)0} {}
    constexpr Vector2(Real fX, Real fY) : m_afTuple{fX, fY} {}
    explicit Vector2(const Real* afTuple) : m_afTuple{afTuple[0], afTuple[1]} {}

    // Coordinate access.
    operator const Real*() const { return m_afTuple; }
    operator Real*() { return m_afTuple; }
    Real operator[](int i) const { return m_afTuple[i]; }
    Real& operator[](int i) { return m_afTuple[i]; }
    Real X() const { return m_afTuple[0]; }
    Real& X() { return m_afTuple[0]; }
    Real Y() const { return m_afTuple[1]; }
    Real& Y() { return m_afTuple[1]; }

    // Exact comparisons; the ordering is lexicographic (for sorted containers).
    bool operator==(const Vector2& rkV) const
    {
        return m_afTuple[0] == rkV.m_afTuple[0] && m_afTuple[1] == rkV.m_afTuple[1];
    }
    bool operator!=(const Vector2& rkV) const { return !operator==(rkV); }
    bool operator<(const Vector2& rkV) const
    {
        if (m_afTuple[0] != rkV.m_afTuple[0])
        {
            return m_afTuple[0] < rkV.m_afTuple[0];
        }
        return m_afTuple[1] < rkV.m_afTuple[1];
    }

    Vector2 operator+(const Vector2& rkV) const
    {
        return Vector2(m_afTuple[0] + rkV.m_afTuple[0], m_afTuple[1] + rkV.m_afTuple[1]);
    }
    Vector2 operator-(const Vector2& rkV) const
    {
        return Vector2(m_afTuple[0] - rkV.m_afTuple[0], m_afTuple[1] - rkV.m_afTuple[1]);
    }
    Vector2 operator*(Real fScalar) const
    {
        return Vector2(fScalar * m_afTuple[0], fScalar * m_afTuple[1]);
    }
    // Division by zero gives MAX_REAL components instead of infinities.
    Vector2 operator/(Real fScalar) const
    {
        if (fScalar != (Real)0)
        {
            return Vector2(m_afTuple[0] / fScalar, m_afTuple[1] / fScalar);
        }
        return Vector2(Math<Real>::MAX_REAL, Math<Real>::MAX_REAL);
    }
    Vector2 operator-() const { return Vector2(-m_afTuple[0], -m_afTuple[1]); }

    Vector2& operator+=(const Vector2& rkV)
    {
        m_afTuple[0] += rkV.m_afTuple[0];
        m_afTuple[1] += rkV.m_afTuple[1];
        return *this;
    }
    Vector2& operator-=(const Vector2& rkV)
    {
        m_afTuple[0] -= rkV.m_afTuple[0];
        m_afTuple[1] -= rkV.m_afTuple[1];
        return *this;
    }
    Vector2& operator*=(Real fScalar)
    {
        m_afTuple[0] *= fScalar;
        m_afTuple[1] *= fScalar;
        return *this;
    }
    Vector2& operator/=(Real fScalar)
    {
        *this = *this / fScalar;
        return *this;
    }

    Real Length() const { return Math<Real>::Sqrt(SquaredLength()); }
    Real SquaredLength() const
    {
        return m_afTuple[0] * m_afTuple[0] + m_afTuple[1] * m_afTuple[1];
    }
    Real Dot(const Vector2& rkV) const
    {
        return m_afTuple[0] * rkV.m_afTuple[0] + m_afTuple[1] * rkV.m_afTuple[1];
    }

    // Makes the vector unit length and returns its former length. A vector
    // whose length is at most ZERO_TOLERANCE becomes zero and 0 is returned.
    Real Normalize()
    {
        Real fLength = Length();
        if (fLength > Math<Real>::ZERO_TOLERANCE)
        {
            Real fInv = ((Real)1.0) / fLength;
            m_afTuple[0] *= fInv;
            m_afTuple[1] *= fInv;
        }
        else
        {
            fLength = (Real)0.0;
            m_afTuple[0] = (Real)0.0;
            m_afTuple[1] = (Real)0.0;
        }
        return fLength;
    }

    // (y, -x): the vector turned a quarter turn clockwise.
    Vector2 Perp() const { return Vector2(m_afTuple[1], -m_afTuple[0]); }
    Vector2 UnitPerp() const
    {
        Vector2 kPerp(m_afTuple[1], -m_afTuple[0]);
        kPerp.Normalize();
        return kPerp;
    }
    // x0*y1 - x1*y0
    Real DotPerp(const Vector2& rkV) const
    {
        return m_afTuple[0] * rkV.m_afTuple[1] - m_afTuple[1] * rkV.m_afTuple[0];
    }

    // Barycentric coordinates of this point with respect to the triangle
    // (V0, V1, V2): afBary[0]*V0 + afBary[1]*V1 + afBary[2]*V2 = *this.
    // The differences to V2 are scaled down by their largest magnitude when
    // that exceeds 1. When the triangle is degenerate (determinant at most
    // ZERO_TOLERANCE) the coordinates are taken along its longest edge; when
    // it is a single point the answer is (1/3, 1/3, 1/3).
    void GetBarycentrics(const Vector2& rkV0, const Vector2& rkV1,
        const Vector2& rkV2, Real afBary[3]) const;

    static const Vector2 ZERO;
    static const Vector2 UNIT_X;
    static const Vector2 UNIT_Y;
    static const Vector2 ONE;

private:
    Real m_afTuple[2];
};

template <class Real>
inline Vector2<Real> operator*(Real fScalar, const Vector2<Real>& rkV)
{
    return Vector2<Real>(fScalar * rkV[0], fScalar * rkV[1]);
}

template <class Real>
void Vector2<Real>::GetBarycentrics(const Vector2& rkV0, const Vector2& rkV1,
    const Vector2& rkV2, Real afBary[3]) const
{
    // Differences relative to V2.
    Vector2 akDiff[4] = {rkV0 - rkV2, rkV1 - rkV2, *this - rkV2, Vector2()};

    // Scale down large values to keep the determinant well conditioned.
    Real fMax = (Real)0.0;
    for (int i = 0; i < 3; i++)
    {
        for (int j = 0; j < 2; j++)
        {
            Real fValue = Math<Real>::FAbs(akDiff[i][j]);
            if (fValue > fMax)
            {
                fMax = fValue;
            }
        }
    }
    if (fMax > (Real)1.0)
    {
        Real fInvMax = ((Real)1.0) / fMax;
        for (int i = 0; i < 3; i++)
        {
            akDiff[i] *= fInvMax;
        }
    }

    Real fDet = akDiff[0].DotPerp(akDiff[1]);
    if (Math<Real>::FAbs(fDet) > Math<Real>::ZERO_TOLERANCE)
    {
        Real fInvDet = ((Real)1.0) / fDet;
        afBary[0] = akDiff[2].DotPerp(akDiff[1]) * fInvDet;
        afBary[1] = akDiff[0].DotPerp(akDiff[2]) * fInvDet;
        afBary[2] = (Real)1.0 - afBary[0] - afBary[1];
        return;
    }

    // The triangle is a sliver or a point: find its longest edge.
    Vector2 kE02 = rkV0 - rkV2;
    Vector2 kE12 = rkV1 - rkV2;
    Vector2 kE01 = rkV0 - rkV1;
    Real fMaxSqrLength = kE02.SquaredLength();
    int iMaxIndex = 2;  // edge V0-V2
    Real fSqrLength = kE12.SquaredLength();
    if (fSqrLength > fMaxSqrLength)
    {
        iMaxIndex = 1;  // edge V1-V2
        fMaxSqrLength = fSqrLength;
    }
    fSqrLength = kE01.SquaredLength();
    if (fSqrLength > fMaxSqrLength)
    {
        iMaxIndex = 0;  // edge V0-V1
        fMaxSqrLength = fSqrLength;
    }

    if (fMaxSqrLength > Math<Real>::ZERO_TOLERANCE)
    {
        Real fInvSqrLength = ((Real)1.0) / fMaxSqrLength;
        if (iMaxIndex == 0)
        {
            // P = V1 + t*(V0 - V1)
            afBary[0] = (*this - rkV1).Dot(kE01) * fInvSqrLength;
            afBary[1] = (Real)1.0 - afBary[0];
            afBary[2] = (Real)0.0;
        }
        else if (iMaxIndex == 1)
        {
            // P = V2 + t*(V1 - V2)
            afBary[0] = (Real)0.0;
            afBary[1] = (*this - rkV2).Dot(kE12) * fInvSqrLength;
            afBary[2] = (Real)1.0 - afBary[1];
        }
        else
        {
            // P = V2 + t*(V0 - V2)
            afBary[0] = (*this - rkV2).Dot(kE02) * fInvSqrLength;
            afBary[1] = (Real)0.0;
            afBary[2] = (Real)1.0 - afBary[0];
        }
    }
    else
    {
        afBary[0] = ((Real)1.0) / (Real)3.0;
        afBary[1] = afBary[0];
        afBary[2] = afBary[0];
    }
}

template <class Real>
const Vector2<Real> Vector2<Real>::ZERO((Real)0, (Real)0);
template <class Real>
const Vector2<Real> Vector2<Real>::UNIT_X((Real)1, (Real)0);
template <class Real>
const Vector2<Real> Vector2<Real>::UNIT_Y((Real)0, (Real)1);
template <class Real>
const Vector2<Real> Vector2<Real>::ONE((Real)1, (Real)1);

typedef Vector2<float> Vector2f;
typedef Vector2<double> Vector2d;
typedef Vector2<int> Vector2i;

}
