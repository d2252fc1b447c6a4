// Four-component vector (float, double and int variants).
#pragma once

#include "Wm4Math.h"

namespace Wm4
{

// Four-component vector over a fixed array of four Real values, with componentwise arithmetic,
// exact comparison, lexicographic ordering, dot product, length and normalization. The binary
// operators build a default (zero) result and fill each component in a loop. The compound
// operators assign the result of the matching binary operator back to *this. Normalize turns a
// vector of near-zero length into the zero vector. The static constants and the float, double and
// int typedefs follow the class.
template <class Real>
class Vector4
{
public:
    // The default vector is zero.
    constexpr Vector4() : m_afTuple{(Real)0, (Real)0, (Real)0, (Real)0} {}
    constexpr Vector4(Real fX, Real fY, Real fZ, Real fW) : m_afTuple{fX, fY, fZ, fW} {}
    // Reads exactly four elements from the pointer, so the caller must supply at least four.
    explicit Vector4(const Real* afTuple)
        : m_afTuple{afTuple[0], afTuple[1], afTuple[2], afTuple[3]}
    {
    }

    // Coordinate access.
    operator const Real*() const { return m_afTuple; }
    operator Real*() { return m_afTuple; }
    // The index is not checked and must be in 0..3.
    Real operator[](int i) const { return m_afTuple[i]; }
    Real& operator[](int i) { return m_afTuple[i]; }
    Real X() const { return m_afTuple[0]; }
    Real& X() { return m_afTuple[0]; }
    Real Y() const { return m_afTuple[1]; }
    Real& Y() { return m_afTuple[1]; }
    Real Z() const { return m_afTuple[2]; }
    Real& Z() { return m_afTuple[2]; }
    Real W() const { return m_afTuple[3]; }
    Real& W() { return m_afTuple[3]; }

    // Exact comparisons; the ordering is lexicographic (for sorted containers).
    bool operator==(const Vector4& rkV) const
    {
        // Returns false at the first component that differs.
        for (int i = 0; i < 4; i++)
        {
            if (m_afTuple[i] != rkV.m_afTuple[i])
            {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const Vector4& rkV) const { return !operator==(rkV); }
    // Returns at the first differing component, so (0,0,1,9) < (0,0,2,0). Equal vectors give
    // false.
    bool operator<(const Vector4& rkV) const
    {
        for (int i = 0; i < 4; i++)
        {
            if (m_afTuple[i] != rkV.m_afTuple[i])
            {
                return m_afTuple[i] < rkV.m_afTuple[i];
            }
        }
        return false;
    }

    Vector4 operator+(const Vector4& rkV) const
    {
        // kSum starts as zero, and every component is then overwritten.
        Vector4 kSum;
        for (int i = 0; i < 4; i++)
        {
            kSum.m_afTuple[i] = m_afTuple[i] + rkV.m_afTuple[i];
        }
        return kSum;
    }
    Vector4 operator-(const Vector4& rkV) const
    {
        Vector4 kDiff;
        for (int i = 0; i < 4; i++)
        {
            kDiff.m_afTuple[i] = m_afTuple[i] - rkV.m_afTuple[i];
        }
        return kDiff;
    }
    Vector4 operator*(Real fScalar) const
    {
        Vector4 kProd;
        for (int i = 0; i < 4; i++)
        {
            kProd.m_afTuple[i] = fScalar * m_afTuple[i];
        }
        return kProd;
    }
    // Division by zero gives MAX_REAL components instead of infinities.
    Vector4 operator/(Real fScalar) const
    {
        Vector4 kQuot;
        for (int i = 0; i < 4; i++)
        {
            // The divisor is tested once per component, so a zero divisor makes all four
            // components MAX_REAL.
            kQuot.m_afTuple[i] =
                fScalar != (Real)0 ? m_afTuple[i] / fScalar : Math<Real>::MAX_REAL;
        }
        return kQuot;
    }
    Vector4 operator-() const
    {
        return Vector4(-m_afTuple[0], -m_afTuple[1], -m_afTuple[2], -m_afTuple[3]);
    }

    // This and the other compound operators build a temporary through the binary operator and copy
    // it back.
    Vector4& operator+=(const Vector4& rkV)
    {
        *this = *this + rkV;
        return *this;
    }
    Vector4& operator-=(const Vector4& rkV)
    {
        *this = *this - rkV;
        return *this;
    }
    Vector4& operator*=(Real fScalar)
    {
        *this = *this * fScalar;
        return *this;
    }
    Vector4& operator/=(Real fScalar)
    {
        *this = *this / fScalar;
        return *this;
    }

    Real Length() const { return Math<Real>::Sqrt(SquaredLength()); }
    // The squared length is the dot product of the vector with itself, so (1,2,2,4) gives 1+4+4+16
    // = 25.
    Real SquaredLength() const { return Dot(*this); }
    Real Dot(const Vector4& rkV) const
    {
        Real fDot = (Real)0;
        for (int i = 0; i < 4; i++)
        {
            fDot += m_afTuple[i] * rkV.m_afTuple[i];
        }
        return fDot;
    }

    // Makes the vector unit length and returns its former length. A vector
    // whose length is at most ZERO_TOLERANCE becomes zero and 0 is returned.
    Real Normalize()
    {
        Real fLength = Length();
        // For example, (1,1,1,1) has length 2 and becomes (0.5,0.5,0.5,0.5), and 2 is returned.
        if (fLength > Math<Real>::ZERO_TOLERANCE)
        {
            Real fInv = ((Real)1.0) / fLength;
            for (int i = 0; i < 4; i++)
            {
                m_afTuple[i] *= fInv;
            }
        }
        else
        {
            fLength = (Real)0.0;
            for (int i = 0; i < 4; i++)
            {
                m_afTuple[i] = (Real)0.0;
            }
        }
        return fLength;
    }

    static const Vector4 ZERO;
    static const Vector4 UNIT_X;
    static const Vector4 UNIT_Y;
    static const Vector4 UNIT_Z;
    static const Vector4 UNIT_W;
    static const Vector4 ONE;

private:
    Real m_afTuple[4];
};

template <class Real>
inline Vector4<Real> operator*(Real fScalar, const Vector4<Real>& rkV)
{
    // Delegates to the member operator, so both argument orders give the same components.
    return rkV * fScalar;
}

template <class Real>
const Vector4<Real> Vector4<Real>::ZERO((Real)0, (Real)0, (Real)0, (Real)0);
template <class Real>
const Vector4<Real> Vector4<Real>::UNIT_X((Real)1, (Real)0, (Real)0, (Real)0);
template <class Real>
const Vector4<Real> Vector4<Real>::UNIT_Y((Real)0, (Real)1, (Real)0, (Real)0);
template <class Real>
const Vector4<Real> Vector4<Real>::UNIT_Z((Real)0, (Real)0, (Real)1, (Real)0);
template <class Real>
const Vector4<Real> Vector4<Real>::UNIT_W((Real)0, (Real)0, (Real)0, (Real)1);
template <class Real>
const Vector4<Real> Vector4<Real>::ONE((Real)1, (Real)1, (Real)1, (Real)1);

typedef Vector4<float> Vector4f;
typedef Vector4<double> Vector4d;
typedef Vector4<int> Vector4i;

}
