// Affine transformation Y = M*X + T where M is either R*S (rotation times a
// per-axis scale, the usual case) or a general 3x3 matrix.
#pragma once

#include "Wm4Matrix3.h"
#include "Wm4Matrix4.h"

namespace Wm4
{

class Transformation
{
public:
    // The identity.
    constexpr Transformation()
        : m_kMatrix(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f),
          m_kTranslate(0.0f, 0.0f, 0.0f),
          m_kScale(1.0f, 1.0f, 1.0f),
          m_bIsIdentity(true),
          m_bIsRSMatrix(true),
          m_bIsUniformScale(true)
    {
    }

    void MakeIdentity();
    // Scale back to (1, 1, 1); rotation and translation are kept.
    void MakeUnitScale();

    bool IsIdentity() const { return m_bIsIdentity; }
    // True when the matrix part is rotation times scale.
    bool IsRSMatrix() const { return m_bIsRSMatrix; }
    bool IsUniformScale() const { return m_bIsRSMatrix && m_bIsUniformScale; }

    // Rotation part (the transformation becomes R*S).
    void SetRotate(const Matrix3f& rkRotate);
    const Matrix3f& GetRotate() const { return m_kMatrix; }
    // General matrix part (the transformation is no longer R*S; the scale is
    // reset to one).
    void SetMatrix(const Matrix3f& rkMatrix);
    const Matrix3f& GetMatrix() const { return m_kMatrix; }
    void SetTranslate(const Vector3f& rkTranslate);
    const Vector3f& GetTranslate() const { return m_kTranslate; }
    // Per-axis scale; only meaningful for an R*S transformation.
    void SetScale(const Vector3f& rkScale);
    const Vector3f& GetScale() const { return m_kScale; }
    void SetUniformScale(float fScale);
    float GetUniformScale() const { return m_kScale[0]; }

    // Largest absolute row sum of the matrix part (an upper bound for how
    // much the transformation stretches a length).
    float GetNorm() const;

    // Y = M*X + T
    Vector3f ApplyForward(const Vector3f& rkInput) const;
    void ApplyForward(int iQuantity, const Vector3f* akInput, Vector3f* akOutput) const;

    // X = M^{-1}*(Y - T)
    Vector3f ApplyInverse(const Vector3f& rkInput) const;
    void ApplyInverse(int iQuantity, const Vector3f* akInput, Vector3f* akOutput) const;

    // M^{-1}*V (directions: no translation).
    Vector3f InvertVector(const Vector3f& rkInput) const;

    // *this = A*B, that is B applied first, then A.
    void Product(const Transformation& rkA, const Transformation& rkB);

    // The inverse transformation.
    void Inverse(Transformation& rkInverse) const;

    // Homogeneous matrix in the row-vector convention: [X 1] * H = [Y 1].
    // Rows 0..2 hold the transposed matrix part, row 3 the translation.
    void GetHomogeneous(Matrix4f& rkHMatrix) const;

    bool operator==(const Transformation& rkT) const;
    bool operator!=(const Transformation& rkT) const { return !operator==(rkT); }

    static const Transformation IDENTITY;

private:
    friend class Stream;

    Matrix3f m_kMatrix;
    Vector3f m_kTranslate;
    Vector3f m_kScale;
    bool m_bIsIdentity, m_bIsRSMatrix, m_bIsUniformScale;
};

}
