// 3x3 matrix, stored row by row. Products with vectors use the column
// convention M*v; v*M is the row-vector product.
#pragma once

#include "Wm4Vector3.h"

namespace Wm4
{

// Holds a 3x3 matrix of Real in one row-major array of nine entries. It supplies construction,
// arithmetic, inversion, Gram-Schmidt repair and Euler-angle conversion. Products with a vector
// follow the column convention M*v, and the free operator gives v*M. Rotations built by
// FromAxisAngle, RotationX, RotationY and RotationZ turn a column vector counterclockwise about
// their axis. The ToEulerAngles methods undo the matching FromEulerAngles compositions by reading
// specific entries back. Inverse relies on Adjoint and Determinant and returns the zero matrix
// when the determinant is within ZERO_TOLERANCE of zero.
template <class Real>
class Matrix3
{
public:
    // Zero matrix when bZero is true, identity otherwise.
    explicit Matrix3(bool bZero = true)
        : m_afEntry{(Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0,
              (Real)0, (Real)0}
    {
        // The entries are already zero here, and MakeIdentity then sets the diagonal through
        // MakeDiagonal.
        if (!bZero)
        {
            MakeIdentity();
        }
    }

    // Arguments are fMRC for row R and column C. Being constexpr, this constructor lets ZERO and
    // IDENTITY be built as constants.
    constexpr Matrix3(Real fM00, Real fM01, Real fM02, Real fM10, Real fM11, Real fM12,
        Real fM20, Real fM21, Real fM22)
        : m_afEntry{fM00, fM01, fM02, fM10, fM11, fM12, fM20, fM21, fM22}
    {
    }

    // Entries row by row (bRowMajor) or column by column.
    Matrix3(const Real afEntry[9], bool bRowMajor)
    {
        // In column-major input, entry (row 1, column 2) is read from afEntry[1 + 3*2] =
        // afEntry[7]. Row-major input is copied index for index.
        for (int iRow = 0; iRow < 3; iRow++)
        {
            for (int iCol = 0; iCol < 3; iCol++)
            {
                m_afEntry[3 * iRow + iCol] =
                    bRowMajor ? afEntry[3 * iRow + iCol] : afEntry[iRow + 3 * iCol];
            }
        }
    }

    // The three vectors as columns (bColumns) or as rows.
    Matrix3(const Vector3<Real>& rkU, const Vector3<Real>& rkV, const Vector3<Real>& rkW,
        bool bColumns)
    {
        // Pointers let one loop index the three vectors without copying them.
        const Vector3<Real>* apkVector[3] = {&rkU, &rkV, &rkW};
        for (int i = 0; i < 3; i++)
        {
            for (int j = 0; j < 3; j++)
            {
                if (bColumns)
                {
                    // Vector i fills column i, so rkU = (1,2,3) lands in entries 0, 3 and 6.
                    m_afEntry[3 * j + i] = (*apkVector[i])[j];
                }
                else
                {
                    m_afEntry[3 * i + j] = (*apkVector[i])[j];
                }
            }
        }
    }

    // Diagonal matrix.
    Matrix3(Real fM00, Real fM11, Real fM22) { MakeDiagonal(fM00, fM11, fM22); }

    // Rotation about a unit axis by an angle in radians (right-hand rule).
    Matrix3(const Vector3<Real>& rkAxis, Real fAngle) { FromAxisAngle(rkAxis, fAngle); }

    Matrix3& MakeZero()
    {
        for (int i = 0; i < 9; i++)
        {
            m_afEntry[i] = (Real)0;
        }
        return *this;
    }
    Matrix3& MakeIdentity() { return MakeDiagonal((Real)1, (Real)1, (Real)1); }
    // Zeroing first clears the off-diagonal entries, so the result never keeps stale values.
    Matrix3& MakeDiagonal(Real fM00, Real fM11, Real fM22)
    {
        MakeZero();
        m_afEntry[0] = fM00;
        m_afEntry[4] = fM11;
        m_afEntry[8] = fM22;
        return *this;
    }

    // Rotation about a unit axis by an angle in radians (right-hand rule).
    Matrix3& FromAxisAngle(const Vector3<Real>& rkAxis, Real fAngle)
    {
        // Builds cos*I + (1-cos)*a*a^T + sin*[a]x. For axis (0,0,1) and angle pi/2, column 0
        // becomes (0,1,0), so M*(1,0,0) = (0,1,0). A non-unit axis scales the a*a^T and sin terms,
        // and the result is then not a pure rotation.
        Real fCos = Math<Real>::Cos(fAngle);
        Real fSin = Math<Real>::Sin(fAngle);
        Real fOneMinusCos = ((Real)1.0) - fCos;
        Real fX = rkAxis[0], fY = rkAxis[1], fZ = rkAxis[2];
        m_afEntry[0] = fX * fX * fOneMinusCos + fCos;
        m_afEntry[1] = fX * fY * fOneMinusCos - fZ * fSin;
        m_afEntry[2] = fX * fZ * fOneMinusCos + fY * fSin;
        m_afEntry[3] = fX * fY * fOneMinusCos + fZ * fSin;
        m_afEntry[4] = fY * fY * fOneMinusCos + fCos;
        m_afEntry[5] = fY * fZ * fOneMinusCos - fX * fSin;
        m_afEntry[6] = fX * fZ * fOneMinusCos - fY * fSin;
        m_afEntry[7] = fY * fZ * fOneMinusCos + fX * fSin;
        m_afEntry[8] = fZ * fZ * fOneMinusCos + fCos;
        return *this;
    }

    // Entry access.
    operator const Real*() const { return m_afEntry; }
    // Exposes the row-major array, so m[3*r + c] is entry (r, c).
    operator Real*() { return m_afEntry; }
    const Real* operator[](int iRow) const { return &m_afEntry[3 * iRow]; }
    Real* operator[](int iRow) { return &m_afEntry[3 * iRow]; }
    // No index is checked; rows and columns must be in [0, 2].
    Real operator()(int iRow, int iCol) const { return m_afEntry[3 * iRow + iCol]; }
    Real& operator()(int iRow, int iCol) { return m_afEntry[3 * iRow + iCol]; }

    void SetRow(int iRow, const Vector3<Real>& rkV)
    {
        for (int i = 0; i < 3; i++)
        {
            m_afEntry[3 * iRow + i] = rkV[i];
        }
    }
    Vector3<Real> GetRow(int iRow) const
    {
        return Vector3<Real>(m_afEntry[3 * iRow], m_afEntry[3 * iRow + 1],
            m_afEntry[3 * iRow + 2]);
    }
    void SetColumn(int iCol, const Vector3<Real>& rkV)
    {
        for (int i = 0; i < 3; i++)
        {
            m_afEntry[3 * i + iCol] = rkV[i];
        }
    }
    // Column entries are three apart in row-major storage.
    Vector3<Real> GetColumn(int iCol) const
    {
        return Vector3<Real>(m_afEntry[iCol], m_afEntry[3 + iCol], m_afEntry[6 + iCol]);
    }
    // Entries column by column.
    void GetColumnMajor(Real* afCMajor) const
    {
        // afCMajor must hold nine values. Entry (0, 1) goes to afCMajor[3].
        for (int iRow = 0; iRow < 3; iRow++)
        {
            for (int iCol = 0; iCol < 3; iCol++)
            {
                afCMajor[iRow + 3 * iCol] = m_afEntry[3 * iRow + iCol];
            }
        }
    }

    // Exact comparison.
    bool operator==(const Matrix3& rkM) const
    {
        // No tolerance is used: any difference, even by one rounding step, makes the matrices
        // unequal, and a NaN entry never compares equal.
        for (int i = 0; i < 9; i++)
        {
            if (m_afEntry[i] != rkM.m_afEntry[i])
            {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const Matrix3& rkM) const { return !operator==(rkM); }

    Matrix3 operator+(const Matrix3& rkM) const
    {
        // The default constructor gives a zero matrix whose entries are then all overwritten.
        Matrix3 kSum;
        for (int i = 0; i < 9; i++)
        {
            kSum.m_afEntry[i] = m_afEntry[i] + rkM.m_afEntry[i];
        }
        return kSum;
    }
    Matrix3 operator-(const Matrix3& rkM) const
    {
        Matrix3 kDiff;
        for (int i = 0; i < 9; i++)
        {
            kDiff.m_afEntry[i] = m_afEntry[i] - rkM.m_afEntry[i];
        }
        return kDiff;
    }
    Matrix3 operator*(Real fScalar) const
    {
        Matrix3 kProd;
        for (int i = 0; i < 9; i++)
        {
            kProd.m_afEntry[i] = fScalar * m_afEntry[i];
        }
        return kProd;
    }
    // Negates by scaling with -1, so a zero entry becomes -0.
    Matrix3 operator-() const { return *this * (Real)-1; }
    Matrix3 operator*(const Matrix3& rkM) const
    {
        Matrix3 kProd;
        for (int iRow = 0; iRow < 3; iRow++)
        {
            for (int iCol = 0; iCol < 3; iCol++)
            {
                Real fSum = (Real)0;
                for (int k = 0; k < 3; k++)
                {
                    // Entry (r, c) is row r of this matrix dotted with column c of rkM, so the
                    // product applies rkM first to a column vector.
                    fSum += m_afEntry[3 * iRow + k] * rkM.m_afEntry[3 * k + iCol];
                }
                kProd.m_afEntry[3 * iRow + iCol] = fSum;
            }
        }
        return kProd;
    }
    // Each compound operator builds the full result in a temporary before assigning, so aliasing
    // such as M *= M would still be correct.
    Matrix3& operator+=(const Matrix3& rkM) { return *this = *this + rkM; }
    Matrix3& operator-=(const Matrix3& rkM) { return *this = *this - rkM; }
    Matrix3& operator*=(Real fScalar) { return *this = *this * fScalar; }

    // M * v
    Vector3<Real> operator*(const Vector3<Real>& rkV) const
    {
        Vector3<Real> kProd;
        for (int iRow = 0; iRow < 3; iRow++)
        {
            // Each output component is one row of the matrix dotted with rkV.
            kProd[iRow] = m_afEntry[3 * iRow] * rkV[0] + m_afEntry[3 * iRow + 1] * rkV[1]
                + m_afEntry[3 * iRow + 2] * rkV[2];
        }
        return kProd;
    }

    // Swaps (r, c) with (c, r) by handing the constructor the entries in column order.
    Matrix3 Transpose() const
    {
        return Matrix3(m_afEntry[0], m_afEntry[3], m_afEntry[6], m_afEntry[1], m_afEntry[4],
            m_afEntry[7], m_afEntry[2], m_afEntry[5], m_afEntry[8]);
    }
    // M^T * N
    Matrix3 TransposeTimes(const Matrix3& rkM) const { return Transpose() * rkM; }
    // M * N^T
    Matrix3 TimesTranspose(const Matrix3& rkM) const { return *this * rkM.Transpose(); }

    // Each entry is the cofactor of the transposed position, so M * Adjoint() = Determinant() * I.
    // For example, entry 0 is m4*m8 - m5*m7, the cofactor of (0, 0).
    Matrix3 Adjoint() const
    {
        const Real* m = m_afEntry;
        return Matrix3(m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8],
            m[1] * m[5] - m[2] * m[4], m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6],
            m[2] * m[3] - m[0] * m[5], m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7],
            m[0] * m[4] - m[1] * m[3]);
    }
    Real Determinant() const
    {
        const Real* m = m_afEntry;
        // Expands along row 0, reusing the same 2x2 minors that appear in the Adjoint.
        return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6])
            + m[2] * (m[3] * m[7] - m[4] * m[6]);
    }
    // The zero matrix when the determinant is at most ZERO_TOLERANCE.
    Matrix3 Inverse() const
    {
        Real fDet = Determinant();
        // The test is absolute, not relative to the matrix scale. In float, diag(0.01, 0.01, 0.01)
        // has determinant 1e-6 and is therefore reported singular, even though it is invertible.
        if (Math<Real>::FAbs(fDet) <= Math<Real>::ZERO_TOLERANCE)
        {
            // Matrix3(true) is the zero matrix, which is the failure signal callers must check
            // for.
            return Matrix3(true);
        }
        // A nonzero determinant gives adj(M)/det(M), the exact inverse apart from rounding.
        return Adjoint() * (((Real)1.0) / fDet);
    }

    // u^T * M * v
    Real QForm(const Vector3<Real>& rkU, const Vector3<Real>& rkV) const
    {
        // Forms M*v first and then dots with u, so only one matrix-vector product is needed.
        return rkU.Dot((*this) * rkV);
    }

    // Gram-Schmidt on the columns: column 0 is normalised, column 1 made
    // perpendicular to it and normalised, column 2 likewise to both.
    void Orthonormalize()
    {
        Vector3<Real> kC0 = GetColumn(0), kC1 = GetColumn(1), kC2 = GetColumn(2);
        kC0.Normalize();
        // Removes the part of column 1 along the already normalised column 0, which keeps column
        // 0's direction and leaves column 1 in the plane of the first two columns.
        kC1 -= kC0 * kC0.Dot(kC1);
        kC1.Normalize();
        // Subtracts the projections onto both finished columns. This step must come after column 1
        // is normalised, or the projection onto it would be scaled wrongly.
        kC2 -= kC0 * kC0.Dot(kC2) + kC1 * kC1.Dot(kC2);
        kC2.Normalize();
        SetColumn(0, kC0);
        SetColumn(1, kC1);
        SetColumn(2, kC2);
    }

    // Rx(x) * Ry(y) * Rz(z) with Rx(a) = [[1,0,0],[0,c,-s],[0,s,c]],
    // Ry(a) = [[c,0,s],[0,1,0],[-s,0,c]], Rz(a) = [[c,-s,0],[s,c,0],[0,0,1]].
    Matrix3& FromEulerAnglesXYZ(Real fXAngle, Real fYAngle, Real fZAngle)
    {
        *this = RotationX(fXAngle) * (RotationY(fYAngle) * RotationZ(fZAngle));
        // A column vector is rotated about Z first, then Y, then X.
        return *this;
    }
    // Rx(x) * Rz(z) * Ry(y).
    Matrix3& FromEulerAnglesXZY(Real fXAngle, Real fZAngle, Real fYAngle)
    {
        *this = RotationX(fXAngle) * (RotationZ(fZAngle) * RotationY(fYAngle));
        return *this;
    }

    // Inverse of FromEulerAnglesXYZ. True when the factorisation is unique;
    // at the gimbal poles (r02 = +-1) Z is 0 and false is returned.
    bool ToEulerAnglesXYZ(Real& rfXAngle, Real& rfYAngle, Real& rfZAngle) const
    {
        // For M = Rx*Ry*Rz, entry r02 equals sin(Y), r12 equals -sin(X)cos(Y) and r01 equals
        // -cos(Y)sin(Z). For RotationX(0.3) this gives X = atan2(sin 0.3, cos 0.3) = 0.3, Y = 0
        // and Z = atan2(0, 1) = 0. The pole tests compare r02 exactly, so 0.9999999 still takes
        // the general branch.
        const Real* m = m_afEntry;
        if (m[2] < (Real)1.0)
        {
            if (m[2] > -(Real)1.0)
            {
                rfXAngle = Math<Real>::ATan2(-m[5], m[8]);
                // ASin clamps, so an r02 pushed just past 1 by rounding still gives a finite
                // angle.
                rfYAngle = Math<Real>::ASin(m[2]);
                rfZAngle = Math<Real>::ATan2(-m[1], m[0]);
                return true;
            }
            // r02 <= -1: only Z - X is determined.
            rfXAngle = -Math<Real>::ATan2(m[3], m[4]);
            // At Y = -pi/2, cos(Y) is 0 and the remaining entries mix X and Z. Z is therefore
            // fixed at 0 and the combined angle is given to X.
            rfYAngle = -Math<Real>::HALF_PI;
            rfZAngle = (Real)0.0;
            return false;
        }
        // r02 >= 1: only X + Z is determined.
        rfXAngle = Math<Real>::ATan2(m[3], m[4]);
        rfYAngle = Math<Real>::HALF_PI;
        rfZAngle = (Real)0.0;
        return false;
    }

    // Inverse of FromEulerAnglesXZY. True when the factorisation is unique;
    // at the gimbal poles (r01 = +-1) Y is 0 and false is returned.
    bool ToEulerAnglesXZY(Real& rfXAngle, Real& rfZAngle, Real& rfYAngle) const
    {
        // For M = Rx*Rz*Ry, row 0 is (cosZ cosY, -sinZ, cosZ sinY) and entries r11 and r21 are
        // cosX cosZ and sinX cosZ. For RotationY(0.5), r01 = 0 gives Z = 0, atan2(sin 0.5, cos
        // 0.5) gives Y = 0.5, and atan2(0, 1) gives X = 0.
        const Real* m = m_afEntry;
        if (m[1] < (Real)1.0)
        {
            if (m[1] > -(Real)1.0)
            {
                rfZAngle = Math<Real>::ASin(-m[1]);
                rfXAngle = Math<Real>::ATan2(m[7], m[4]);
                rfYAngle = Math<Real>::ATan2(m[2], m[0]);
                return true;
            }
            // r01 <= -1: only X - Y is determined.
            rfZAngle = Math<Real>::HALF_PI;
            // At Z = pi/2, Y is fixed at 0 and the angle read from the bottom-right entries is
            // given to X.
            rfXAngle = -Math<Real>::ATan2(-m[6], m[8]);
            rfYAngle = (Real)0.0;
            return false;
        }
        // r01 >= 1: only X + Y is determined.
        rfZAngle = -Math<Real>::HALF_PI;
        rfXAngle = Math<Real>::ATan2(-m[6], m[8]);
        rfYAngle = (Real)0.0;
        return false;
    }

    // These two statics are defined below with the constexpr entry constructor.
    static const Matrix3 ZERO;
    static const Matrix3 IDENTITY;

private:
    // Positive angles turn +Y toward +Z; RotationX(pi/2) maps (0,1,0) to (0,0,1). RotationY turns
    // +Z toward +X, and RotationZ turns +X toward +Y.
    static Matrix3 RotationX(Real fAngle)
    {
        Real fCos = Math<Real>::Cos(fAngle), fSin = Math<Real>::Sin(fAngle);
        return Matrix3((Real)1, (Real)0, (Real)0, (Real)0, fCos, -fSin, (Real)0, fSin, fCos);
    }
    static Matrix3 RotationY(Real fAngle)
    {
        Real fCos = Math<Real>::Cos(fAngle), fSin = Math<Real>::Sin(fAngle);
        return Matrix3(fCos, (Real)0, fSin, (Real)0, (Real)1, (Real)0, -fSin, (Real)0, fCos);
    }
    static Matrix3 RotationZ(Real fAngle)
    {
        Real fCos = Math<Real>::Cos(fAngle), fSin = Math<Real>::Sin(fAngle);
        return Matrix3(fCos, -fSin, (Real)0, fSin, fCos, (Real)0, (Real)0, (Real)0, (Real)1);
    }

    // Entry (r, c) is stored at index 3*r + c.
    Real m_afEntry[9];
};

// s * M
template <class Real>
inline Matrix3<Real> operator*(Real fScalar, const Matrix3<Real>& rkM)
{
    return rkM * fScalar;
}

// v^T * M (row-vector product)
template <class Real>
inline Vector3<Real> operator*(const Vector3<Real>& rkV, const Matrix3<Real>& rkM)
{
    // Equals Transpose() * v: component c is v dotted with column c.
    Vector3<Real> kProd;
    for (int iCol = 0; iCol < 3; iCol++)
    {
        kProd[iCol] = rkV[0] * rkM(0, iCol) + rkV[1] * rkM(1, iCol) + rkV[2] * rkM(2, iCol);
    }
    return kProd;
}

// The arguments are constant expressions and the constructor is constexpr, so ZERO and IDENTITY
// are constant-initialised and already hold their values during other static initialisation.
template <class Real>
const Matrix3<Real> Matrix3<Real>::ZERO(
    (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0);
template <class Real>
const Matrix3<Real> Matrix3<Real>::IDENTITY(
    (Real)1, (Real)0, (Real)0, (Real)0, (Real)1, (Real)0, (Real)0, (Real)0, (Real)1);

typedef Matrix3<float> Matrix3f;
typedef Matrix3<double> Matrix3d;

}
