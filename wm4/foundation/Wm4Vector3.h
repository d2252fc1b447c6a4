// Three-component vector (float, double and int variants).
#pragma once

#include "Wm4Math.h"

namespace Wm4
{

// Three-component vector over a fixed array of three Real values, with componentwise arithmetic,
// exact comparison, length, dot and cross products. The binary operators return new vectors, while
// the compound operators change the vector in place. operator/= goes through operator/, so
// dividing by zero gives MAX_REAL components in both forms. Normalize, and UnitCross through it,
// turn a vector of near-zero length into the zero vector instead of dividing by its length. The
// static constants and the float, double and int typedefs are defined after the class.
template <class Real>
class Vector3
{
public:
    // The default vector is zero.
    constexpr Vector3() : m_afTuple{(Real)0, (Real)0, (Real)0} {}
    constexpr Vector3(Real fX, Real fY, Real fZ) : m_afTuple{fX, fY, fZ} {}
    // Reads exactly three elements from the pointer, so the caller must supply at least three.
    explicit Vector3(const Real* afTuple)
        : m_afTuple{afTuple[0], afTuple[1], afTuple[2]}
    {
    }

    // Coordinate access.
    operator const Real*() const { return m_afTuple; }
    // Both conversions expose the three contiguous components. The pointer is valid only while the
    // vector lives.
    operator Real*() { return m_afTuple; }
    // The index is not checked and must be 0, 1 or 2.
    Real operator[](int i) const { return m_afTuple[i]; }
    Real& operator[](int i) { return m_afTuple[i]; }
    Real X() const { return m_afTuple[0]; }
    Real& X() { return m_afTuple[0]; }
    Real Y() const { return m_afTuple[1]; }
    Real& Y() { return m_afTuple[1]; }
    Real Z() const { return m_afTuple[2]; }
    Real& Z() { return m_afTuple[2]; }

    // Exact comparisons; the ordering is lexicographic (for sorted containers).
    bool operator==(const Vector3& rkV) const
    {
        return m_afTuple[0] == rkV.m_afTuple[0] && m_afTuple[1] == rkV.m_afTuple[1]
            && m_afTuple[2] == rkV.m_afTuple[2];
    }
    bool operator!=(const Vector3& rkV) const { return !operator==(rkV); }
    // Compares component by component and decides at the first difference, so (1,5,0) < (2,0,0).
    // Equal vectors give false.
    bool operator<(const Vector3& rkV) const
    {
        for (int i = 0; i < 3; i++)
        {
            if (m_afTuple[i] != rkV.m_afTuple[i])
            {
                return m_afTuple[i] < rkV.m_afTuple[i];
            }
        }
        return false;
    }

    Vector3 operator+(const Vector3& rkV) const
    {
        return Vector3(m_afTuple[0] + rkV.m_afTuple[0], m_afTuple[1] + rkV.m_afTuple[1],
            m_afTuple[2] + rkV.m_afTuple[2]);
    }
    Vector3 operator-(const Vector3& rkV) const
    {
        return Vector3(m_afTuple[0] - rkV.m_afTuple[0], m_afTuple[1] - rkV.m_afTuple[1],
            m_afTuple[2] - rkV.m_afTuple[2]);
    }
    Vector3 operator*(Real fScalar) const
    {
        return Vector3(fScalar * m_afTuple[0], fScalar * m_afTuple[1], fScalar * m_afTuple[2]);
    }
    // Division by zero gives MAX_REAL components instead of infinities.
    Vector3 operator/(Real fScalar) const
    {
        // Only an exact zero takes the MAX_REAL branch. A tiny nonzero divisor still divides.
        if (fScalar != (Real)0)
        {
            return Vector3(m_afTuple[0] / fScalar, m_afTuple[1] / fScalar,
                m_afTuple[2] / fScalar);
        }
        // For example, (1,2,3)/0 gives (MAX_REAL, MAX_REAL, MAX_REAL) whatever the signs of the
        // components.
        return Vector3(Math<Real>::MAX_REAL, Math<Real>::MAX_REAL, Math<Real>::MAX_REAL);
    }
    Vector3 operator-() const { return Vector3(-m_afTuple[0], -m_afTuple[1], -m_afTuple[2]); }

    Vector3& operator+=(const Vector3& rkV)
    {
        for (int i = 0; i < 3; i++)
        {
            m_afTuple[i] += rkV.m_afTuple[i];
        }
        return *this;
    }
    Vector3& operator-=(const Vector3& rkV)
    {
        for (int i = 0; i < 3; i++)
        {
            m_afTuple[i] -= rkV.m_afTuple[i];
        }
        return *this;
    }
    Vector3& operator*=(Real fScalar)
    {
        for (int i = 0; i < 3; i++)
        {
            m_afTuple[i] *= fScalar;
        }
        return *this;
    }
    // Assigns through operator/, so a zero divisor leaves every component at MAX_REAL.
    Vector3& operator/=(Real fScalar)
    {
        *this = *this / fScalar;
        return *this;
    }

    Real Length() const { return Math<Real>::Sqrt(SquaredLength()); }
    Real SquaredLength() const
    {
        return m_afTuple[0] * m_afTuple[0] + m_afTuple[1] * m_afTuple[1]
            + m_afTuple[2] * m_afTuple[2];
    }
    Real Dot(const Vector3& rkV) const
    {
        return m_afTuple[0] * rkV.m_afTuple[0] + m_afTuple[1] * rkV.m_afTuple[1]
            + m_afTuple[2] * rkV.m_afTuple[2];
    }

    // Makes the vector unit length and returns its former length. A vector
    // whose length is at most ZERO_TOLERANCE becomes zero and 0 is returned.
    Real Normalize()
    {
        Real fLength = Length();
        // For example, (3,0,4) has length 5 and becomes (0.6,0,0.8), and 5 is returned.
        if (fLength > Math<Real>::ZERO_TOLERANCE)
        {
            Real fInv = ((Real)1.0) / fLength;
            for (int i = 0; i < 3; i++)
            {
                m_afTuple[i] *= fInv;
            }
        }
        else
        {
            // Returning 0 lets a caller detect a degenerate input without testing the components.
            fLength = (Real)0.0;
            for (int i = 0; i < 3; i++)
            {
                m_afTuple[i] = (Real)0.0;
            }
        }
        return fLength;
    }

    // Right-handed cross product.
    Vector3 Cross(const Vector3& rkV) const
    {
        // For example, UNIT_X.Cross(UNIT_Y) = (0*0-0*1, 0*0-1*0, 1*1-0*0) = (0,0,1) = UNIT_Z.
        return Vector3(m_afTuple[1] * rkV.m_afTuple[2] - m_afTuple[2] * rkV.m_afTuple[1],
            m_afTuple[2] * rkV.m_afTuple[0] - m_afTuple[0] * rkV.m_afTuple[2],
            m_afTuple[0] * rkV.m_afTuple[1] - m_afTuple[1] * rkV.m_afTuple[0]);
    }
    // Parallel or zero inputs give a near-zero cross product, which Normalize turns into the zero
    // vector.
    Vector3 UnitCross(const Vector3& rkV) const
    {
        Vector3 kCross = Cross(rkV);
        kCross.Normalize();
        return kCross;
    }

    static const Vector3 ZERO;
    static const Vector3 UNIT_X;
    static const Vector3 UNIT_Y;
    static const Vector3 UNIT_Z;
    static const Vector3 ONE;

private:
    Real m_afTuple[3];
};

template <class Real>
inline Vector3<Real> operator*(Real fScalar, const Vector3<Real>& rkV)
{
    // Scalar-on-the-left form. It gives the same components as rkV * fScalar.
    return Vector3<Real>(fScalar * rkV[0], fScalar * rkV[1], fScalar * rkV[2]);
}

template <class Real>
const Vector3<Real> Vector3<Real>::ZERO((Real)0, (Real)0, (Real)0);
template <class Real>
const Vector3<Real> Vector3<Real>::UNIT_X((Real)1, (Real)0, (Real)0);
template <class Real>
const Vector3<Real> Vector3<Real>::UNIT_Y((Real)0, (Real)1, (Real)0);
template <class Real>
const Vector3<Real> Vector3<Real>::UNIT_Z((Real)0, (Real)0, (Real)1);
template <class Real>
const Vector3<Real> Vector3<Real>::ONE((Real)1, (Real)1, (Real)1);

typedef Vector3<float> Vector3f;
typedef Vector3<double> Vector3d;
typedef Vector3<int> Vector3i;

}
