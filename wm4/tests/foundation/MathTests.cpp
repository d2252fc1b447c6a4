// Vectors, matrices, Euler factorisations and transformations.
#include "Wm4Matrix3.h"
#include "Wm4Matrix4.h"
#include "Wm4Memory.h"
#include "Wm4Transformation.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

#include <gtest/gtest.h>

using namespace Wm4;

namespace
{
// Index i is split into row i / 3 and column i % 3, so a failure names the flat entry. For
// example, entry 5 is row 1, column 2.
void ExpectNear(const Matrix3f& rkA, const Matrix3f& rkB, float fTolerance, const char* acWhat)
{
    for (int i = 0; i < 9; i++)
    {
        EXPECT_NEAR(rkA[i / 3][i % 3], rkB[i / 3][i % 3], fTolerance) << acWhat << " entry " << i;
    }
}

void ExpectNear(const Vector3f& rkA, const Vector3f& rkB, float fTolerance, const char* acWhat)
{
    for (int i = 0; i < 3; i++)
    {
        EXPECT_NEAR(rkA[i], rkB[i], fTolerance) << acWhat << " component " << i;
    }
}

// Rx, Ry and Rz are right-handed rotations written row by row. Their products are the reference
// that the library's Euler builders must match.
Matrix3f Rx(float fA)
{
    return Matrix3f(1, 0, 0, 0, cosf(fA), -sinf(fA), 0, sinf(fA), cosf(fA));
}

Matrix3f Ry(float fA)
{
    return Matrix3f(cosf(fA), 0, sinf(fA), 0, 1, 0, -sinf(fA), 0, cosf(fA));
}

Matrix3f Rz(float fA)
{
    return Matrix3f(cosf(fA), -sinf(fA), 0, sinf(fA), cosf(fA), 0, 0, 0, 1);
}
}

TEST(Math, EulerXYZProductAndEveryBranchRoundTrips)
{
    const float fHalfPi = Mathf::HALF_PI;
    struct Case
    {
        float X, Y, Z;
        bool Unique;
        // Expected angles after the round trip (the poles fold Z into X).
        float EX, EY, EZ;
    };
    // Y = ±pi/2 puts sin Y, which is entry [0][2] of Rx*Ry*Rz, exactly at ±1. There the
    // factorisation reports a non-unique result.
    const Case akCases[] = {
        {0.3f, -0.4f, 1.1f, true, 0.3f, -0.4f, 1.1f},
        {-1.2f, 0.9f, -2.5f, true, -1.2f, 0.9f, -2.5f},
        {0.0f, 0.0f, 0.0f, true, 0.0f, 0.0f, 0.0f},
        // r02 = +1: only X + Z is determined.
        {0.2f, fHalfPi, 0.3f, false, 0.5f, fHalfPi, 0.0f},
        // r02 = -1: only Z - X is determined; X = -(Z - X) with Z = 0.
        {0.2f, -fHalfPi, 0.5f, false, -0.3f, -fHalfPi, 0.0f},
    };
    for (const Case& rkCase : akCases)
    {
        Matrix3f kM;
        kM.FromEulerAnglesXYZ(rkCase.X, rkCase.Y, rkCase.Z);
        // A 1e-6 match against Rx*Ry*Rz fixes the factor order: a column vector is turned about Z
        // first and about X last.
        ExpectNear(Rx(rkCase.X) * Ry(rkCase.Y) * Rz(rkCase.Z), kM, 1e-6f, "XYZ product");

        float fX, fY, fZ;
        if (!rkCase.Unique)
        {
            // Force the pole exactly; rounding may leave r02 just inside.
            kM[0][2] = rkCase.Y > 0 ? 1.0f : -1.0f;
        }
        // The return value must be true only away from the poles. Rebuilding from the returned
        // angles must then give kM back, even at a pole where the angles differ from the inputs.
        EXPECT_EQ(rkCase.Unique, kM.ToEulerAnglesXYZ(fX, fY, fZ)) << rkCase.X;
        EXPECT_NEAR(rkCase.EX, fX, 2e-3f) << rkCase.X;
        EXPECT_NEAR(rkCase.EY, fY, 2e-3f) << rkCase.X;
        EXPECT_NEAR(rkCase.EZ, fZ, 2e-3f) << rkCase.X;
        Matrix3f kBack;
        kBack.FromEulerAnglesXYZ(fX, fY, fZ);
        ExpectNear(kM, kBack, 2e-3f, "XYZ rebuilt");
    }
}

TEST(Math, EulerXZYProductAndEveryBranchRoundTrips)
{
    const float fHalfPi = Mathf::HALF_PI;
    struct Case
    {
        float X, Z, Y;
        bool Unique;
        float EX, EZ, EY;
    };
    // Entry [0][1] of Rx*Rz*Ry is -sin Z, so Z = +pi/2 gives -1. For example, the +pi/2 case keeps
    // X - Y = 0.7 - 0.2 = 0.5 and reports Y = 0.
    const Case akCases[] = {
        {0.3f, -0.4f, 1.1f, true, 0.3f, -0.4f, 1.1f},
        {-2.0f, 1.0f, -0.5f, true, -2.0f, 1.0f, -0.5f},
        // r01 = -1 (Z = +pi/2): only X - Y is determined.
        {0.7f, fHalfPi, 0.2f, false, 0.5f, fHalfPi, 0.0f},
        // r01 = +1 (Z = -pi/2): only X + Y is determined.
        {0.7f, -fHalfPi, 0.2f, false, 0.9f, -fHalfPi, 0.0f},
    };
    for (const Case& rkCase : akCases)
    {
        Matrix3f kM;
        kM.FromEulerAnglesXZY(rkCase.X, rkCase.Z, rkCase.Y);
        ExpectNear(Rx(rkCase.X) * Rz(rkCase.Z) * Ry(rkCase.Y), kM, 1e-6f, "XZY product");

        float fX, fZ, fY;
        if (!rkCase.Unique)
        {
            // The sign is opposite to Z because the entry is -sin Z.
            kM[0][1] = rkCase.Z > 0 ? -1.0f : 1.0f;
        }
        EXPECT_EQ(rkCase.Unique, kM.ToEulerAnglesXZY(fX, fZ, fY)) << rkCase.X;
        EXPECT_NEAR(rkCase.EX, fX, 2e-3f) << rkCase.X;
        EXPECT_NEAR(rkCase.EZ, fZ, 2e-3f) << rkCase.X;
        EXPECT_NEAR(rkCase.EY, fY, 2e-3f) << rkCase.X;
        Matrix3f kBack;
        kBack.FromEulerAnglesXZY(fX, fZ, fY);
        ExpectNear(kM, kBack, 2e-3f, "XZY rebuilt");
    }

    // The probe of the glasses selection: XYZ(x, y, 0) and XZY(x, 0, y)
    // carry UNIT_Z to the same direction (sin y, -sin x cos y, cos x cos y).
    Matrix3f kA, kB;
    // With the zero angle, both orders reduce to Rx(0.4)*Ry(-0.3). Column 2 of Ry is (sin y, 0,
    // cos y), and Rx turns it into the expected vector.
    kA.FromEulerAnglesXYZ(0.4f, -0.3f, 0.0f);
    kB.FromEulerAnglesXZY(0.4f, 0.0f, -0.3f);
    Vector3f kExpected(sinf(-0.3f), -sinf(0.4f) * cosf(-0.3f), cosf(0.4f) * cosf(-0.3f));
    ExpectNear(kExpected, kA * Vector3f::UNIT_Z, 1e-6f, "XYZ probe");
    ExpectNear(kExpected, kB * Vector3f::UNIT_Z, 1e-6f, "XZY probe");
}

TEST(Math, NormalizeAtOrBelowZeroToleranceGivesZero)
{
    const float fTol = Mathf::ZERO_TOLERANCE;
    struct Case
    {
        float Scale;
        bool Zero;
    };
    // Lengths at or below ZERO_TOLERANCE, the boundary included, must give zero. A length of 4 *
    // ZERO_TOLERANCE must already normalise.
    const Case akCases[] = {{0.0f, true}, {0.5f * fTol, true}, {fTol, true}, {4.0f * fTol, false},
        {3.0f, false}};
    for (const Case& rkCase : akCases)
    {
        Vector2f kV2 = Vector2f::UNIT_X * rkCase.Scale;
        Vector3f kV3 = Vector3f::UNIT_Y * rkCase.Scale;
        Vector4f kV4 = Vector4f::UNIT_W * rkCase.Scale;
        // Normalize returns the length it found before scaling. In the zero case it returns 0 and
        // leaves the vector at ZERO.
        float fL2 = kV2.Normalize(), fL3 = kV3.Normalize(), fL4 = kV4.Normalize();
        if (rkCase.Zero)
        {
            EXPECT_EQ(0.0f, fL2);
            EXPECT_EQ(0.0f, fL3);
            EXPECT_EQ(0.0f, fL4);
            EXPECT_EQ(Vector2f::ZERO, kV2);
            EXPECT_EQ(Vector3f::ZERO, kV3);
            EXPECT_EQ(Vector4f::ZERO, kV4);
        }
        else
        {
            // Only the 3-vector's returned length is compared with Scale. All three vectors must
            // come out with unit length.
            EXPECT_FLOAT_EQ(rkCase.Scale, fL3);
            EXPECT_FLOAT_EQ(1.0f, kV2.Length());
            EXPECT_FLOAT_EQ(1.0f, kV3.Length());
            EXPECT_FLOAT_EQ(1.0f, kV4.Length());
        }
    }
    // Double precision has its own tolerance.
    Vector3d kSmall(1e-9, 0.0, 0.0);
    // The double tolerance lies between 1e-9, which gives zero, and 1e-7, which is kept and
    // returned exactly.
    EXPECT_EQ(0.0, kSmall.Normalize());
    Vector3d kSmallOk(1e-7, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(1e-7, kSmallOk.Normalize());
}

TEST(Math, VectorProductsAndIntegerVariants)
{
    // The cross products follow the right-handed order X × Y = Z and Y × Z = X. The dot product is
    // 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(Vector3f::UNIT_Z, Vector3f::UNIT_X.Cross(Vector3f::UNIT_Y));
    EXPECT_EQ(Vector3f::UNIT_X, Vector3f::UNIT_Y.Cross(Vector3f::UNIT_Z));
    EXPECT_FLOAT_EQ(32.0f, Vector3f(1, 2, 3).Dot(Vector3f(4, 5, 6)));
    EXPECT_EQ(Vector3i(5, 7, 9), Vector3i(1, 2, 3) + Vector3i(4, 5, 6));
    EXPECT_EQ(Vector2i(2, 4), Vector2i(1, 2) * 2);
    // The first components tie at 1, so the second components decide: 2 < 3.
    EXPECT_TRUE(Vector2f(1, 2) < Vector2f(1, 3));
    // Division by zero does not produce infinities.
    EXPECT_EQ(Mathf::MAX_REAL, (Vector3f(1, 1, 1) / 0.0f).X());
}

TEST(Math, BarycentricsInteriorSliverAndPoint)
{
    struct Case
    {
        const char* Name;
        Vector2f V0, V1, V2, P;
        float B0, B1, B2;
    };
    // The weights satisfy P = B0*V0 + B1*V1 + B2*V2. For example, in the large case 0.25*(0,0) +
    // 0.5*(100,0) + 0.25*(0,100) = (50,25). In the point case all three vertices coincide, so any
    // P, here (5,5), gets equal thirds.
    const Case akCases[] = {
        {"interior", {0, 0}, {1, 0}, {0, 1}, {0.25f, 0.25f}, 0.5f, 0.25f, 0.25f},
        {"vertex", {0, 0}, {1, 0}, {0, 1}, {1, 0}, 0.0f, 1.0f, 0.0f},
        {"large", {0, 0}, {100, 0}, {0, 100}, {50, 25}, 0.25f, 0.5f, 0.25f},
        // V2 in the middle of V0-V1: the longest edge V0-V1 carries P.
        {"sliver", {0, 0}, {4, 0}, {2, 0}, {1, 0}, 0.75f, 0.25f, 0.0f},
        // V1 on V0-V2 with V2 furthest from V0: edge V0-V2.
        {"sliver 02", {0, 0}, {1, 0}, {4, 0}, {3, 0}, 0.25f, 0.0f, 0.75f},
        {"point", {1, 1}, {1, 1}, {1, 1}, {5, 5}, 1.0f / 3, 1.0f / 3, 1.0f / 3},
    };
    for (const Case& rkCase : akCases)
    {
        float afBary[3];
        rkCase.P.GetBarycentrics(rkCase.V0, rkCase.V1, rkCase.V2, afBary);
        EXPECT_NEAR(rkCase.B0, afBary[0], 1e-5f) << rkCase.Name;
        EXPECT_NEAR(rkCase.B1, afBary[1], 1e-5f) << rkCase.Name;
        EXPECT_NEAR(rkCase.B2, afBary[2], 1e-5f) << rkCase.Name;
    }
}

TEST(Math, AxisAngleOrthonormalizeAndInverses)
{
    Matrix3f kRot(Vector3f::UNIT_Z, Mathf::HALF_PI);
    // Right-hand rule: a quarter turn about Z carries X to Y.
    ExpectNear(Vector3f::UNIT_Y, kRot * Vector3f::UNIT_X, 1e-6f, "axis angle");
    ExpectNear(Rz(Mathf::HALF_PI), kRot, 1e-6f, "axis angle matrix");

    // The matrix is close to the identity but not orthogonal. After Orthonormalize, QᵀQ must be
    // the identity.
    Matrix3f kSkewed(1.0f, 0.1f, 0.0f, 0.05f, 1.0f, 0.2f, 0.0f, -0.1f, 0.9f);
    Matrix3f kOrtho = kSkewed;
    kOrtho.Orthonormalize();
    ExpectNear(Matrix3f::IDENTITY, kOrtho.TransposeTimes(kOrtho), 1e-6f, "orthonormal");
    // Gram-Schmidt keeps the direction of column 0.
    Vector3f kC0 = kSkewed.GetColumn(0);
    kC0.Normalize();
    ExpectNear(kC0, kOrtho.GetColumn(0), 1e-6f, "column 0");

    ExpectNear(Matrix3f::IDENTITY, kSkewed * kSkewed.Inverse(), 1e-5f, "inverse 3");
    // Row 1 is twice row 0, so the matrix is singular. Inverse must return ZERO in place of a
    // result.
    EXPECT_EQ(Matrix3f::ZERO, Matrix3f(1, 2, 3, 2, 4, 6, 0, 0, 1).Inverse());

    Matrix4f kM4(2, 0, 1, 0, 1, 3, 0, 1, 0, 1, 4, 0, 1, 0, 0, 5);
    Matrix4f kProduct = kM4 * kM4.Inverse();
    for (int i = 0; i < 16; i++)
    {
        EXPECT_NEAR(Matrix4f::IDENTITY[i / 4][i % 4], kProduct[i / 4][i % 4], 1e-5f) << i;
    }
    // Row-vector and column-vector products are transposes of each other.
    Vector4f kV(1, 2, 3, 1);
    Vector4f kRow = kV * kM4, kCol = kM4.Transpose() * kV;
    for (int i = 0; i < 4; i++)
    {
        EXPECT_FLOAT_EQ(kCol[i], kRow[i]);
    }
}

TEST(Math, HomogeneousMatrixAgreesWithApplyForward)
{
    Matrix3f kRot;
    kRot.FromEulerAnglesXYZ(0.3f, -0.7f, 1.2f);
    Transformation kIdentity;
    Transformation kRigid;
    kRigid.SetRotate(kRot);
    kRigid.SetTranslate(Vector3f(1, -2, 3));
    // The cases are a rigid transformation, the same with a uniform scale, the same with per-axis
    // scale, a general matrix, and both products of the scaled pair.
    Transformation kUniform = kRigid;
    kUniform.SetUniformScale(2.5f);
    Transformation kPerAxis = kRigid;
    kPerAxis.SetScale(Vector3f(1.0f, 2.0f, 0.5f));
    Transformation kGeneral;
    kGeneral.SetMatrix(Matrix3f(1.0f, 0.5f, 0.0f, 0.0f, 2.0f, 0.3f, 0.2f, 0.0f, 1.5f));
    kGeneral.SetTranslate(Vector3f(-1, 0, 4));
    Transformation kProduct;
    kProduct.Product(kPerAxis, kUniform);
    Transformation kProduct2;
    kProduct2.Product(kUniform, kPerAxis);

    struct Case
    {
        const char* Name;
        const Transformation* T;
    };
    const Case akCases[] = {{"identity", &kIdentity}, {"rigid", &kRigid},
        {"uniform", &kUniform}, {"per-axis", &kPerAxis}, {"general", &kGeneral},
        {"product per-axis*uniform", &kProduct}, {"product uniform*per-axis", &kProduct2}};
    const Vector3f akPoints[] = {{0, 0, 0}, {1, 0, 0}, {0.5f, -3.0f, 2.0f}};
    for (const Case& rkCase : akCases)
    {
        Matrix4f kH;
        rkCase.T->GetHomogeneous(kH);
        // Points enter as row vectors, so the translation sits in row 3. Column 3 must start with
        // 0 and end with 1.
        EXPECT_EQ(0.0f, kH(0, 3)) << rkCase.Name;
        EXPECT_EQ(1.0f, kH(3, 3)) << rkCase.Name;
        for (const Vector3f& rkP : akPoints)
        {
            Vector4f kRow = Vector4f(rkP[0], rkP[1], rkP[2], 1.0f) * kH;
            Vector3f kForward = rkCase.T->ApplyForward(rkP);
            ExpectNear(kForward, Vector3f(kRow[0], kRow[1], kRow[2]), 1e-4f, rkCase.Name);
            // ApplyInverse must undo ApplyForward for every case, the general matrix and both
            // products included.
            ExpectNear(rkP, rkCase.T->ApplyInverse(kForward), 1e-4f, rkCase.Name);
        }
    }

    // A product applies B first, then A.
    for (const Vector3f& rkP : akPoints)
    {
        ExpectNear(kPerAxis.ApplyForward(kUniform.ApplyForward(rkP)), kProduct.ApplyForward(rkP),
            1e-4f, "product order");
    }
    // A uniform scale commutes with a rotation, so uniform after per-axis reduces to one rotation
    // times a diagonal scale. Per-axis after uniform leaves the per-axis scale between two
    // rotations.
    EXPECT_TRUE(kProduct2.IsRSMatrix());
    EXPECT_FALSE(kProduct.IsRSMatrix());

    Transformation kInverse;
    kPerAxis.Inverse(kInverse);
    ExpectNear(akPoints[2], kInverse.ApplyForward(kPerAxis.ApplyForward(akPoints[2])), 1e-4f,
        "inverse");

    kPerAxis.MakeIdentity();
    EXPECT_TRUE(kPerAxis.IsIdentity());
    EXPECT_EQ(Transformation::IDENTITY, kPerAxis);
}

TEST(Math, TwoDimensionalAllocationIsOneBlock)
{
    float** aafTable = nullptr;
    // Row 0 ending where row 1 begins shows 2 rows of 3 in one block. The last entry, [1][2], must
    // read zero.
    Memory::Allocate(3, 2, aafTable);
    ASSERT_NE(nullptr, aafTable);
    EXPECT_EQ(&aafTable[0][3], &aafTable[1][0]);
    EXPECT_EQ(0.0f, aafTable[1][2]);
    Memory::Deallocate(aafTable);
    EXPECT_EQ(nullptr, aafTable);
    // Deallocate nulls the caller's pointer. Allocating with a zero count must also leave the
    // pointer null.
    Memory::Allocate(0, 2, aafTable);
    EXPECT_EQ(nullptr, aafTable);
}
