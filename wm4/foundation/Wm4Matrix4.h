// 4x4 matrix, stored row by row. Homogeneous matrices of this layer use the
// row-vector convention: [x y z 1] * H.
#pragma once

#include "Wm4Vector4.h"

namespace Wm4
{

// Holds a 4x4 matrix of Real in one row-major array of sixteen entries, with the same interface
// style as Matrix3. Homogeneous transforms are applied as row vectors through the free v*M
// operator, while the member M*v gives the column product. A private Cofactors routine builds all
// sixteen cofactors and the determinant from twelve 2x2 minors. Determinant, Adjoint and Inverse
// all rely on that routine, and Inverse returns the zero matrix when the determinant is within
// ZERO_TOLERANCE of zero.
template <class Real>
class Matrix4
{
public:
    // Zero matrix when bZero is true, identity otherwise.
    explicit Matrix4(bool bZero = true)
    {
        // Starts from zero so that both the zero and the identity paths leave no entry unset.
        MakeZero();
        if (!bZero)
        {
            MakeIdentity();
        }
    }

    // Arguments are fMRC for row R and column C; being constexpr, this lets ZERO and IDENTITY be
    // built as constants.
    constexpr Matrix4(Real fM00, Real fM01, Real fM02, Real fM03, Real fM10, Real fM11,
        Real fM12, Real fM13, Real fM20, Real fM21, Real fM22, Real fM23, Real fM30,
        Real fM31, Real fM32, Real fM33)
        : m_afEntry{fM00, fM01, fM02, fM03, fM10, fM11, fM12, fM13, fM20, fM21, fM22, fM23,
              fM30, fM31, fM32, fM33}
    {
    }

    // Entries row by row (bRowMajor) or column by column.
    Matrix4(const Real afEntry[16], bool bRowMajor)
    {
        // In column-major input, entry (row 1, column 2) is read from afEntry[1 + 4*2] =
        // afEntry[9].
        for (int iRow = 0; iRow < 4; iRow++)
        {
            for (int iCol = 0; iCol < 4; iCol++)
            {
                m_afEntry[4 * iRow + iCol] =
                    bRowMajor ? afEntry[4 * iRow + iCol] : afEntry[iRow + 4 * iCol];
            }
        }
    }

    Matrix4& MakeZero()
    {
        for (int i = 0; i < 16; i++)
        {
            m_afEntry[i] = (Real)0;
        }
        return *this;
    }
    Matrix4& MakeIdentity()
    {
        MakeZero();
        // Diagonal entry (i, i) sits at index 5*i, which gives 0, 5, 10 and 15.
        m_afEntry[0] = m_afEntry[5] = m_afEntry[10] = m_afEntry[15] = (Real)1;
        return *this;
    }

    // Entry access.
    operator const Real*() const { return m_afEntry; }
    operator Real*() { return m_afEntry; }
    // No index is checked; rows and columns must be in [0, 3].
    const Real* operator[](int iRow) const { return &m_afEntry[4 * iRow]; }
    Real* operator[](int iRow) { return &m_afEntry[4 * iRow]; }
    Real operator()(int iRow, int iCol) const { return m_afEntry[4 * iRow + iCol]; }
    Real& operator()(int iRow, int iCol) { return m_afEntry[4 * iRow + iCol]; }

    void SetRow(int iRow, const Vector4<Real>& rkV)
    {
        for (int i = 0; i < 4; i++)
        {
            m_afEntry[4 * iRow + i] = rkV[i];
        }
    }
    // Passes a pointer to four consecutive entries, which is exactly one row in row-major storage.
    Vector4<Real> GetRow(int iRow) const { return Vector4<Real>(&m_afEntry[4 * iRow]); }
    void SetColumn(int iCol, const Vector4<Real>& rkV)
    {
        for (int i = 0; i < 4; i++)
        {
            m_afEntry[4 * i + iCol] = rkV[i];
        }
    }
    Vector4<Real> GetColumn(int iCol) const
    {
        // Column entries are four apart in row-major storage.
        return Vector4<Real>(m_afEntry[iCol], m_afEntry[4 + iCol], m_afEntry[8 + iCol],
            m_afEntry[12 + iCol]);
    }
    // Entries column by column.
    void GetColumnMajor(Real* afCMajor) const
    {
        // afCMajor must hold sixteen values; entry (0, 3) goes to afCMajor[12].
        for (int iRow = 0; iRow < 4; iRow++)
        {
            for (int iCol = 0; iCol < 4; iCol++)
            {
                afCMajor[iRow + 4 * iCol] = m_afEntry[4 * iRow + iCol];
            }
        }
    }

    // Exact comparison.
    bool operator==(const Matrix4& rkM) const
    {
        // Bitwise-value equality with no tolerance; a NaN entry never compares equal.
        for (int i = 0; i < 16; i++)
        {
            if (m_afEntry[i] != rkM.m_afEntry[i])
            {
                return false;
            }
        }
        return true;
    }
    bool operator!=(const Matrix4& rkM) const { return !operator==(rkM); }

    Matrix4 operator+(const Matrix4& rkM) const
    {
        // The default constructor gives a zero matrix whose entries are then overwritten.
        Matrix4 kSum;
        for (int i = 0; i < 16; i++)
        {
            kSum.m_afEntry[i] = m_afEntry[i] + rkM.m_afEntry[i];
        }
        return kSum;
    }
    Matrix4 operator-(const Matrix4& rkM) const
    {
        Matrix4 kDiff;
        for (int i = 0; i < 16; i++)
        {
            kDiff.m_afEntry[i] = m_afEntry[i] - rkM.m_afEntry[i];
        }
        return kDiff;
    }
    Matrix4 operator*(Real fScalar) const
    {
        Matrix4 kProd;
        for (int i = 0; i < 16; i++)
        {
            kProd.m_afEntry[i] = fScalar * m_afEntry[i];
        }
        return kProd;
    }
    Matrix4 operator-() const { return *this * (Real)-1; }
    // Under the row-vector convention, p*(A*B) applies A first and then B.
    Matrix4 operator*(const Matrix4& rkM) const
    {
        Matrix4 kProd;
        for (int iRow = 0; iRow < 4; iRow++)
        {
            for (int iCol = 0; iCol < 4; iCol++)
            {
                Real fSum = (Real)0;
                for (int k = 0; k < 4; k++)
                {
                    fSum += m_afEntry[4 * iRow + k] * rkM.m_afEntry[4 * k + iCol];
                }
                kProd.m_afEntry[4 * iRow + iCol] = fSum;
            }
        }
        return kProd;
    }
    // Each compound operator builds the result in a temporary, so A += A is correct.
    Matrix4& operator+=(const Matrix4& rkM) { return *this = *this + rkM; }
    Matrix4& operator-=(const Matrix4& rkM) { return *this = *this - rkM; }
    Matrix4& operator*=(Real fScalar) { return *this = *this * fScalar; }

    // M * v
    Vector4<Real> operator*(const Vector4<Real>& rkV) const
    {
        Vector4<Real> kProd;
        for (int iRow = 0; iRow < 4; iRow++)
        {
            Real fSum = (Real)0;
            for (int k = 0; k < 4; k++)
            {
                // Row iRow dotted with rkV, the column-vector product.
                fSum += m_afEntry[4 * iRow + k] * rkV[k];
            }
            kProd[iRow] = fSum;
        }
        return kProd;
    }

    Matrix4 Transpose() const
    {
        Matrix4 kTranspose;
        for (int iRow = 0; iRow < 4; iRow++)
        {
            for (int iCol = 0; iCol < 4; iCol++)
            {
                // Entry (r, c) of the result takes entry (c, r) of this matrix.
                kTranspose.m_afEntry[4 * iRow + iCol] = m_afEntry[4 * iCol + iRow];
            }
        }
        return kTranspose;
    }
    // M^T * N
    Matrix4 TransposeTimes(const Matrix4& rkM) const { return Transpose() * rkM; }
    // M * N^T
    Matrix4 TimesTranspose(const Matrix4& rkM) const { return *this * rkM.Transpose(); }

    Real Determinant() const
    {
        Real afCofactor[16];
        // The cofactors are computed and thrown away; only the determinant is kept.
        Real fDet = Cofactors(afCofactor);
        return fDet;
    }

    Matrix4 Adjoint() const
    {
        Real afCofactor[16];
        Cofactors(afCofactor);
        // The adjoint is the transposed cofactor matrix.
        Matrix4 kAdjoint;
        for (int iRow = 0; iRow < 4; iRow++)
        {
            for (int iCol = 0; iCol < 4; iCol++)
            {
                // Transposes the cofactor matrix, so M * Adjoint() = Determinant() * I.
                kAdjoint.m_afEntry[4 * iRow + iCol] = afCofactor[4 * iCol + iRow];
            }
        }
        return kAdjoint;
    }

    // The zero matrix when the determinant is at most ZERO_TOLERANCE.
    Matrix4 Inverse() const
    {
        Real fDet = Determinant();
        // The test is absolute. In float, diag(0.01, 0.01, 0.01, 1) has determinant 1e-6 and
        // yields the zero matrix, while diag(0.1, 0.1, 0.1, 1) has determinant 1e-3 and inverts
        // normally.
        if (Math<Real>::FAbs(fDet) <= Math<Real>::ZERO_TOLERANCE)
        {
            return Matrix4(true);
        }
        // A nonzero determinant gives adj(M)/det(M).
        return Adjoint() * (((Real)1.0) / fDet);
    }

    // u^T * M * v
    Real QForm(const Vector4<Real>& rkU, const Vector4<Real>& rkV) const
    {
        // Forms M*v first and then dots with u.
        return rkU.Dot((*this) * rkV);
    }

    static const Matrix4 ZERO;
    static const Matrix4 IDENTITY;

private:
    // Fills the cofactor matrix and returns the determinant (expansion along
    // row 0, through the 2x2 minors of rows 0-1 and 2-3).
    Real Cofactors(Real afCofactor[16]) const
    {
        // fA0 to fA5 are the 2x2 minors of rows 0 and 1 over column pairs (0,1), (0,2), (0,3),
        // (1,2), (1,3) and (2,3). fB0 to fB5 are the same minors for rows 2 and 3.
        const Real* m = m_afEntry;
        Real fA0 = m[0] * m[5] - m[1] * m[4];
        Real fA1 = m[0] * m[6] - m[2] * m[4];
        Real fA2 = m[0] * m[7] - m[3] * m[4];
        Real fA3 = m[1] * m[6] - m[2] * m[5];
        Real fA4 = m[1] * m[7] - m[3] * m[5];
        Real fA5 = m[2] * m[7] - m[3] * m[6];
        Real fB0 = m[8] * m[13] - m[9] * m[12];
        Real fB1 = m[8] * m[14] - m[10] * m[12];
        Real fB2 = m[8] * m[15] - m[11] * m[12];
        Real fB3 = m[9] * m[14] - m[10] * m[13];
        Real fB4 = m[9] * m[15] - m[11] * m[13];
        Real fB5 = m[10] * m[15] - m[11] * m[14];

        // The cofactors of rows 0 and 1 expand their 3x3 minors along the other row of the top
        // pair, using the bottom minors fB. Entry 0 is m5*fB5 - m6*fB4 + m7*fB3, the minor of rows
        // 1 to 3 and columns 1 to 3.
        afCofactor[0] = +m[5] * fB5 - m[6] * fB4 + m[7] * fB3;
        afCofactor[1] = -m[4] * fB5 + m[6] * fB2 - m[7] * fB1;
        afCofactor[2] = +m[4] * fB4 - m[5] * fB2 + m[7] * fB0;
        afCofactor[3] = -m[4] * fB3 + m[5] * fB1 - m[6] * fB0;
        afCofactor[4] = -m[1] * fB5 + m[2] * fB4 - m[3] * fB3;
        afCofactor[5] = +m[0] * fB5 - m[2] * fB2 + m[3] * fB1;
        afCofactor[6] = -m[0] * fB4 + m[1] * fB2 - m[3] * fB0;
        afCofactor[7] = +m[0] * fB3 - m[1] * fB1 + m[2] * fB0;
        // The cofactors of rows 2 and 3 mirror the top rows: they use the top minors fA and the
        // entries of the other bottom row.
        afCofactor[8] = +m[13] * fA5 - m[14] * fA4 + m[15] * fA3;
        afCofactor[9] = -m[12] * fA5 + m[14] * fA2 - m[15] * fA1;
        afCofactor[10] = +m[12] * fA4 - m[13] * fA2 + m[15] * fA0;
        afCofactor[11] = -m[12] * fA3 + m[13] * fA1 - m[14] * fA0;
        afCofactor[12] = -m[9] * fA5 + m[10] * fA4 - m[11] * fA3;
        afCofactor[13] = +m[8] * fA5 - m[10] * fA2 + m[11] * fA1;
        afCofactor[14] = -m[8] * fA4 + m[9] * fA2 - m[11] * fA0;
        afCofactor[15] = +m[8] * fA3 - m[9] * fA1 + m[10] * fA0;

        // Laplace expansion over complementary column pairs, for example fA0 (columns 0 and 1)
        // with fB5 (columns 2 and 3). For the identity, only fA0 and fB5 are nonzero, so the
        // determinant is 1.
        return fA0 * fB5 - fA1 * fB4 + fA2 * fB3 + fA3 * fB2 - fA4 * fB1 + fA5 * fB0;
    }

    // Entry (r, c) is stored at index 4*r + c.
    Real m_afEntry[16];
};

// s * M
template <class Real>
inline Matrix4<Real> operator*(Real fScalar, const Matrix4<Real>& rkM)
{
    return rkM * fScalar;
}

// v^T * M (row-vector product)
template <class Real>
inline Vector4<Real> operator*(const Vector4<Real>& rkV, const Matrix4<Real>& rkM)
{
    // This is the product homogeneous points use, as in [x y z 1] * H; component c is v dotted
    // with column c.
    Vector4<Real> kProd;
    for (int iCol = 0; iCol < 4; iCol++)
    {
        Real fSum = (Real)0;
        for (int k = 0; k < 4; k++)
        {
            fSum += rkV[k] * rkM(k, iCol);
        }
        kProd[iCol] = fSum;
    }
    return kProd;
}

// The constexpr constructor with constant arguments makes ZERO and IDENTITY constant-initialised.
template <class Real>
const Matrix4<Real> Matrix4<Real>::ZERO((Real)0, (Real)0, (Real)0, (Real)0, (Real)0,
    (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0, (Real)0,
    (Real)0);
template <class Real>
const Matrix4<Real> Matrix4<Real>::IDENTITY((Real)1, (Real)0, (Real)0, (Real)0, (Real)0,
    (Real)1, (Real)0, (Real)0, (Real)0, (Real)0, (Real)1, (Real)0, (Real)0, (Real)0, (Real)0,
    (Real)1);

typedef Matrix4<float> Matrix4f;
typedef Matrix4<double> Matrix4d;

}
