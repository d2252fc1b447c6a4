/*
 * Stores an affine map Y = M*X + T, where M is either a rotation times a per-axis scale or a
 * general 3x3 matrix, and uses flags to pick cheaper paths. The setters keep the identity,
 * rotation-scale and uniform-scale flags up to date, and the apply, invert, compose and norm code
 * branches on those flags. MatrixPart turns either form into one plain matrix, and the general
 * paths work on that matrix.
 */
#include "Wm4Transformation.h"

namespace Wm4
{

const Transformation Transformation::IDENTITY;

void Transformation::MakeIdentity()
{
    *this = Transformation();
}

// Leaves the identity flag unchanged.
void Transformation::MakeUnitScale()
{
    m_kScale = Vector3f(1.0f, 1.0f, 1.0f);
    m_bIsUniformScale = true;
}

// Keeps the stored scale, so a scale set earlier still applies after the new rotation.
void Transformation::SetRotate(const Matrix3f& rkRotate)
{
    m_kMatrix = rkRotate;
    m_bIsIdentity = false;
    m_bIsRSMatrix = true;
}

// A general matrix cannot carry a separate scale, so scale is reset to one and every shortcut flag
// is cleared.
void Transformation::SetMatrix(const Matrix3f& rkMatrix)
{
    m_kMatrix = rkMatrix;
    m_kScale = Vector3f(1.0f, 1.0f, 1.0f);
    m_bIsIdentity = false;
    m_bIsRSMatrix = false;
    m_bIsUniformScale = false;
}

void Transformation::SetTranslate(const Vector3f& rkTranslate)
{
    m_kTranslate = rkTranslate;
    m_bIsIdentity = false;
}

void Transformation::SetScale(const Vector3f& rkScale)
{
    m_kScale = rkScale;
    m_bIsIdentity = false;
    // Scales must match exactly: (2,2,2) is uniform, while (2,2,2.0001) is not.
    m_bIsUniformScale = rkScale[0] == rkScale[1] && rkScale[1] == rkScale[2];
}

void Transformation::SetUniformScale(float fScale)
{
    m_kScale = Vector3f(fScale, fScale, fScale);
    m_bIsIdentity = false;
    m_bIsUniformScale = true;
}

float Transformation::GetNorm() const
{
    float fMax = 0.0f;
    for (int iRow = 0; iRow < 3; iRow++)
    {
        float fRowSum = 0.0f;
        for (int iCol = 0; iCol < 3; iCol++)
        {
            float fEntry = m_kMatrix(iRow, iCol);
            if (m_bIsRSMatrix)
            {
                fEntry *= m_kScale[iCol];
            }
            fRowSum += Mathf::FAbs(fEntry);
        }
        if (fRowSum > fMax)
        {
            fMax = fRowSum;
        }
    }
    return fMax;
}

Vector3f Transformation::ApplyForward(const Vector3f& rkInput) const
{
    if (m_bIsIdentity)
    {
        return rkInput;
    }
    if (m_bIsRSMatrix)
    {
        Vector3f kScaled(m_kScale[0] * rkInput[0], m_kScale[1] * rkInput[1],
            m_kScale[2] * rkInput[2]);
        return m_kMatrix * kScaled + m_kTranslate;
    }
    return m_kMatrix * rkInput + m_kTranslate;
}

void Transformation::ApplyForward(int iQuantity, const Vector3f* akInput,
    Vector3f* akOutput) const
{
    for (int i = 0; i < iQuantity; i++)
    {
        akOutput[i] = ApplyForward(akInput[i]);
    }
}

Vector3f Transformation::InvertVector(const Vector3f& rkInput) const
{
    if (m_bIsIdentity)
    {
        return rkInput;
    }
    if (m_bIsRSMatrix)
    {
        // S^{-1} * R^T * V
        Vector3f kRotated = rkInput * m_kMatrix;
        for (int i = 0; i < 3; i++)
        {
            // An axis with zero scale gives 0 on that axis instead of dividing by zero.
            kRotated[i] = m_kScale[i] != 0.0f ? kRotated[i] / m_kScale[i] : 0.0f;
        }
        return kRotated;
    }
    return m_kMatrix.Inverse() * rkInput;
}

Vector3f Transformation::ApplyInverse(const Vector3f& rkInput) const
{
    if (m_bIsIdentity)
    {
        return rkInput;
    }
    // Undoes the translation first, then the matrix part, which is the reverse of the order in
    // ApplyForward.
    return InvertVector(rkInput - m_kTranslate);
}

void Transformation::ApplyInverse(int iQuantity, const Vector3f* akInput,
    Vector3f* akOutput) const
{
    for (int i = 0; i < iQuantity; i++)
    {
        akOutput[i] = ApplyInverse(akInput[i]);
    }
}

namespace
{
// The matrix part M of a transformation (R*S or the general matrix).
Matrix3f MatrixPart(const Transformation& rkT)
{
    if (!rkT.IsRSMatrix())
    {
        return rkT.GetMatrix();
    }
    const Vector3f& rkScale = rkT.GetScale();
    // Multiplies R on the right by the diagonal scale matrix, so each column of R is scaled by its
    // axis.
    return rkT.GetRotate() * Matrix3f(rkScale[0], rkScale[1], rkScale[2]);
}
}

void Transformation::Product(const Transformation& rkA, const Transformation& rkB)
{
    if (rkA.IsIdentity())
    {
        *this = rkB;
        return;
    }
    if (rkB.IsIdentity())
    {
        *this = rkA;
        return;
    }

    // The result can only stay in rotation-scale form when A's scale is uniform, because then it
    // commutes with B's rotation. For example, a = 2 and B.S = (1,3,1) give a scale of (2,6,2),
    // whose uniformity follows B.
    if (rkA.m_bIsRSMatrix && rkB.m_bIsRSMatrix && rkA.m_bIsUniformScale)
    {
        // A.R*a*B.R*B.S = (A.R*B.R)*(a*B.S): still rotation times scale.
        float fScaleA = rkA.m_kScale[0];
        Vector3f kTranslate = rkA.m_kMatrix * (rkB.m_kTranslate * fScaleA) + rkA.m_kTranslate;
        Vector3f kScale = rkB.m_kScale * fScaleA;
        bool bUniform = rkB.m_bIsUniformScale;
        Matrix3f kRotate = rkA.m_kMatrix * rkB.m_kMatrix;
        m_kMatrix = kRotate;
        m_kTranslate = kTranslate;
        m_kScale = kScale;
        m_bIsIdentity = false;
        m_bIsRSMatrix = true;
        m_bIsUniformScale = bUniform;
        return;
    }

    // General case: M = MA*MB, T = MA*TB + TA.
    Matrix3f kMA = MatrixPart(rkA);
    Matrix3f kMB = MatrixPart(rkB);
    Vector3f kTranslate = kMA * rkB.m_kTranslate + rkA.m_kTranslate;
    m_kMatrix = kMA * kMB;
    m_kTranslate = kTranslate;
    m_kScale = Vector3f(1.0f, 1.0f, 1.0f);
    m_bIsIdentity = false;
    m_bIsRSMatrix = false;
    m_bIsUniformScale = false;
}

void Transformation::Inverse(Transformation& rkInverse) const
{
    if (m_bIsIdentity)
    {
        rkInverse = *this;
        return;
    }
    // The inverse is always stored in general-matrix form, even when this transformation is
    // rotation-scale. Its translation is -M^-1*T.
    Matrix3f kInverse = MatrixPart(*this).Inverse();
    rkInverse.SetMatrix(kInverse);
    rkInverse.SetTranslate(-(kInverse * m_kTranslate));
}

void Transformation::GetHomogeneous(Matrix4f& rkHMatrix) const
{
    Matrix3f kM = MatrixPart(*this);
    for (int iRow = 0; iRow < 3; iRow++)
    {
        for (int iCol = 0; iCol < 3; iCol++)
        {
            // The upper block holds M transposed and the bottom row holds T, which fits row
            // vectors multiplied on the left.
            rkHMatrix(iRow, iCol) = kM(iCol, iRow);
        }
        rkHMatrix(iRow, 3) = 0.0f;
        rkHMatrix(3, iRow) = m_kTranslate[iRow];
    }
    rkHMatrix(3, 3) = 1.0f;
}

bool Transformation::operator==(const Transformation& rkT) const
{
    // Compares floats exactly and also compares the flags, so the same map held in different forms
    // compares unequal.
    return m_kMatrix == rkT.m_kMatrix && m_kTranslate == rkT.m_kTranslate
        && m_kScale == rkT.m_kScale && m_bIsIdentity == rkT.m_bIsIdentity
        && m_bIsRSMatrix == rkT.m_bIsRSMatrix && m_bIsUniformScale == rkT.m_bIsUniformScale;
}

}
