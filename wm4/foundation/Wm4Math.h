// Scalar constants and helpers shared by the vector and matrix classes.
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

namespace Wm4
{

// Gives one templated home for the scalar constants and helpers that the vector and matrix classes
// of this layer use through Math<Real>. Most helpers forward to the <cmath> function of the same
// name. ACos, ASin, InvSqrt and Sign add range or sign handling so that callers near the edges of
// a domain get a defined value. Every member is static, so no instance is ever built, and the
// Mathf and Mathd aliases pick float or double.
template <class Real>
class Math
{
public:
    static constexpr Real EPSILON = std::numeric_limits<Real>::epsilon();
    // Lengths and determinants at or below this count as zero.
    static constexpr Real ZERO_TOLERANCE =
        sizeof(Real) == sizeof(float) ? (Real)1e-6f : (Real)1e-8;
    static constexpr Real MAX_REAL = std::numeric_limits<Real>::max();
    static constexpr Real PI = (Real)3.14159265358979323846;
    static constexpr Real TWO_PI = (Real)(2.0 * 3.14159265358979323846);
    static constexpr Real HALF_PI = (Real)(0.5 * 3.14159265358979323846);
    static constexpr Real INV_PI = (Real)(1.0 / 3.14159265358979323846);
    // Equals 1/(2*pi), folded into one constant instead of two divisions.
    static constexpr Real INV_TWO_PI = (Real)(0.5 / 3.14159265358979323846);
    static constexpr Real DEG_TO_RAD = (Real)(3.14159265358979323846 / 180.0);
    static constexpr Real RAD_TO_DEG = (Real)(180.0 / 3.14159265358979323846);

    // Clamped inverse trigonometry: arguments outside [-1, 1] give the
    // limit value instead of NaN.
    static Real ACos(Real fValue)
    {
        // The clamp also absorbs rounding drift, so a dot product of unit vectors that comes out
        // at -1.0000001 gives pi and not NaN. A NaN argument fails both tests and reaches
        // std::acos unchanged.
        if (fValue <= (Real)-1.0)
        {
            return PI;
        }
        if (fValue >= (Real)1.0)
        {
            return (Real)0.0;
        }
        return std::acos(fValue);
    }

    static Real ASin(Real fValue)
    {
        if (fValue <= (Real)-1.0)
        {
            return -HALF_PI;
        }
        if (fValue >= (Real)1.0)
        {
            return HALF_PI;
        }
        return std::asin(fValue);
    }

    static Real ATan(Real fValue) { return std::atan(fValue); }
    static Real ATan2(Real fY, Real fX) { return std::atan2(fY, fX); }
    static Real Ceil(Real fValue) { return std::ceil(fValue); }
    static Real Cos(Real fValue) { return std::cos(fValue); }
    static Real Exp(Real fValue) { return std::exp(fValue); }
    static Real FAbs(Real fValue) { return std::fabs(fValue); }
    static Real Floor(Real fValue) { return std::floor(fValue); }
    static Real FMod(Real fX, Real fY) { return std::fmod(fX, fY); }
    static Real Log(Real fValue) { return std::log(fValue); }
    static Real Pow(Real fBase, Real fExponent) { return std::pow(fBase, fExponent); }
    static Real Sin(Real fValue) { return std::sin(fValue); }
    static Real Sqr(Real fValue) { return fValue * fValue; }
    static Real Sqrt(Real fValue) { return std::sqrt(fValue); }
    static Real Tan(Real fValue) { return std::tan(fValue); }

    // 1/sqrt(x); 0 for x <= 0.
    static Real InvSqrt(Real fValue)
    {
        // Zero and negative inputs give 0 rather than infinity or NaN. A NaN input also fails the
        // comparison and gives 0.
        return fValue > (Real)0.0 ? (Real)1.0 / std::sqrt(fValue) : (Real)0.0;
    }

    // -1, 0 or +1.
    static Real Sign(Real fValue)
    {
        // A NaN input fails both comparisons and gives 0.
        if (fValue > (Real)0.0)
        {
            return (Real)1.0;
        }
        if (fValue < (Real)0.0)
        {
            return (Real)-1.0;
        }
        return (Real)0.0;
    }

    static int Sign(int iValue)
    {
        return iValue > 0 ? 1 : (iValue < 0 ? -1 : 0);
    }

    static Real Clamp(Real fValue, Real fMin, Real fMax)
    {
        // Expects fMin <= fMax. The lower bound is tested first, so Clamp(5, 0, 1) gives 1 and
        // Clamp(-2, 0, 1) gives 0.
        return fValue < fMin ? fMin : (fValue > fMax ? fMax : fValue);
    }
};

typedef Math<float> Mathf;
typedef Math<double> Mathd;

}
