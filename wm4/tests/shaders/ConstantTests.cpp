// Renderer-constant values: matrices, camera and projector frames, the
// projector matrix against Camera::Project, material and the lighting rule.
#include "ShaderTestSupport.h"

#include "Wm4Camera.h"
#include "Wm4LightingShaderEffect.h"
#include "Wm4Main.h"
#include "Wm4MaterialState.h"
#include "Wm4ShaderConstants.h"
#include "Wm4TriMesh.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Wm4;
using Wm4Test::RecordingRenderer;

namespace
{

// Absolute tolerance for the float comparisons in this file; the pixel checks in the projector
// test use their own wider bound.
const float TOLERANCE = 1e-4f;

// Compares the 16 floats against the matrix's float storage in the same order, naming the matrix
// and the element index on failure.
void ExpectMatrix(const float* afActual, const Matrix4f& rkExpected, const char* acWhat)
{
    for (int i = 0; i < 16; i++)
    {
        EXPECT_NEAR(afActual[i], ((const float*)rkExpected)[i], TOLERANCE) << acWhat << " " << i;
    }
}

void ExpectVector(const float* afActual, float fX, float fY, float fZ, float fW, const char* acWhat)
{
    EXPECT_NEAR(afActual[0], fX, TOLERANCE) << acWhat;
    EXPECT_NEAR(afActual[1], fY, TOLERANCE) << acWhat;
    EXPECT_NEAR(afActual[2], fZ, TOLERANCE) << acWhat;
    EXPECT_NEAR(afActual[3], fW, TOLERANCE) << acWhat;
}

// [x y z 1] * M.
Vector4f TimesPoint(const Vector3f& rkP, const float* afM)
{
    Vector4f kOut;
    for (int j = 0; j < 4; j++)
    {
        // Reads afM as four rows of four: output j sums column j weighted by the point, and the
        // implicit w of 1 adds row 3; for example, the point (1,0,0) yields row 0 plus row 3.
        kOut[j] = rkP[0] * afM[j] + rkP[1] * afM[4 + j] + rkP[2] * afM[8 + j] + afM[12 + j];
    }
    return kOut;
}

// Each test starts from a fresh Main, a camera at (0,1,10) looking down -z with up +y and right +x
// on a frustum from 1 to 100 with half-extents 0.5, and a one-triangle mesh whose local transform
// is a translation of (1,2,3) with uniform scale 2.
class ShaderConstantValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Main::Initialize();
        m_spkCamera = new Camera;
        m_spkCamera->SetFrame(Vector3f(0, 1, 10), Vector3f(0, 0, -1), Vector3f(0, 1, 0),
            Vector3f(1, 0, 0));
        m_spkCamera->SetFrustum(1.0f, 100.0f, -0.5f, 0.5f, -0.5f, 0.5f);
        m_kRenderer.SetCamera(m_spkCamera);

        Attributes kAttr;
        kAttr.SetPChannels(3);
        IndexBuffer* pkIBuffer = new IndexBuffer(3);
        for (int i = 0; i < 3; i++)
        {
            pkIBuffer->GetData()[i] = i;
        }
        m_spkMesh = new TriMesh(new VertexBuffer(kAttr, 3), pkIBuffer, false, -2);
        m_spkMesh->Local.SetTranslate(Vector3f(1, 2, 3));
        m_spkMesh->Local.SetUniformScale(2.0f);
    }

    void TearDown() override
    {
        m_spkMesh = nullptr;
        m_kRenderer.SetCamera(nullptr);
        m_kRenderer.SetProjector(nullptr);
        Main::Terminate();
    }

    // Computes a constant while the renderer draws the mesh with pkEffect.
    void Compute(RendererConstant::Type eType, ShaderEffect* pkEffect, int iPass, float* afData)
    {
        // The hook runs during Draw and computes only on pass iPass, so the constant is computed
        // while the renderer is drawing that pass rather than outside any draw.
        m_kRenderer.OnDraw = [&]()
        {
            if (m_kRenderer.GetPass() == iPass)
            {
                ShaderConstants::Compute(eType, &m_kRenderer, pkEffect, iPass, m_spkMesh, afData);
            }
        };
        m_kRenderer.Draw(m_spkMesh.Get());
        // The lambda captures this call's arguments by reference, so it is cleared before they go
        // out of scope and a later Draw cannot reach them.
        m_kRenderer.OnDraw = nullptr;
    }

    RecordingRenderer m_kRenderer;
    CameraPtr m_spkCamera;
    TriMeshPtr m_spkMesh;
};

TEST_F(ShaderConstantValues, MatricesAndCameraFrame)
{
    ShaderEffectPtr spkEffect = new ShaderEffect(1);
    m_spkMesh->AttachEffect(spkEffect);
    m_spkMesh->UpdateGS();
    m_spkMesh->UpdateRS();

    Matrix4f kW, kV, kP;
    m_spkMesh->World.GetHomogeneous(kW);
    m_spkCamera->GetViewMatrix(kV);
    m_spkCamera->GetProjectionMatrix(m_kRenderer.GetWidth(), m_kRenderer.GetHeight(), kP);

    float afData[16];
    Compute(RendererConstant::WVP_MATRIX, spkEffect, 0, afData);
    // Row-vector order: world first, then view, then projection.
    ExpectMatrix(afData, kW * kV * kP, "WVP");
    Compute(RendererConstant::WV_MATRIX_T, spkEffect, 0, afData);
    ExpectMatrix(afData, (kW * kV).Transpose(), "WV^T");
    Compute(RendererConstant::W_MATRIX_I, spkEffect, 0, afData);
    // Inverses are checked by product: the inverse times W must come out as Matrix4f(false), which
    // serves here as the identity.
    ExpectMatrix(Matrix4f(afData, true) * kW, Matrix4f(false), "W^-1 W");
    Compute(RendererConstant::VP_MATRIX_IT, spkEffect, 0, afData);
    // Transposing the inverse-transpose back and multiplying by VP must also give the identity.
    ExpectMatrix(Matrix4f(afData, true).Transpose() * (kV * kP), Matrix4f(false), "(VP)^-T");

    // The camera in world and in model space (model = (world - t) / s).
    Compute(RendererConstant::CAMERA_WORLD_POSITION, spkEffect, 0, afData);
    ExpectVector(afData, 0, 1, 10, 1, "camera world position");
    Compute(RendererConstant::CAMERA_MODEL_POSITION, spkEffect, 0, afData);
    // Worked: ((0,1,10) - (1,2,3)) / 2 = (-1,-1,7) / 2 = (-0.5,-0.5,3.5), with w 1 for a point.
    ExpectVector(afData, -0.5f, -0.5f, 3.5f, 1, "camera model position");
    Compute(RendererConstant::CAMERA_MODEL_DIRECTION, spkEffect, 0, afData);
    // Directions take no translation and come back at unit length despite the scale of 2, with w
    // 0.
    ExpectVector(afData, 0, 0, -1, 0, "camera model direction");
    Compute(RendererConstant::CAMERA_WORLD_RIGHT, spkEffect, 0, afData);
    ExpectVector(afData, 1, 0, 0, 0, "camera world right");

    // Material: the geometry's state, else the default one.
    Compute(RendererConstant::MATERIAL_DIFFUSE, spkEffect, 0, afData);
    // With no material state attached, diffuse reads 0.8 grey with alpha 1.
    ExpectVector(afData, 0.8f, 0.8f, 0.8f, 1.0f, "default diffuse");
    MaterialStatePtr spkMaterial = new MaterialState;
    spkMaterial->Diffuse = ColorRGB(0.1f, 0.2f, 0.3f);
    spkMaterial->Alpha = 0.7f;
    spkMaterial->Specular = ColorRGB(1, 1, 1);
    spkMaterial->Shininess = 32.0f;
    m_spkMesh->AttachGlobalState(spkMaterial);
    // UpdateRS is needed so the newly attached material reaches the mesh's render state before the
    // next draw.
    m_spkMesh->UpdateRS();
    Compute(RendererConstant::MATERIAL_DIFFUSE, spkEffect, 0, afData);
    // The diffuse colour fills xyz and the material's Alpha fills w; specular below carries
    // Shininess in w the same way.
    ExpectVector(afData, 0.1f, 0.2f, 0.3f, 0.7f, "diffuse and alpha");
    Compute(RendererConstant::MATERIAL_SPECULAR, spkEffect, 0, afData);
    ExpectVector(afData, 1, 1, 1, 32, "specular and shininess");
}

TEST_F(ShaderConstantValues, ProjectorMatrixAgreesWithProject)
{
    CameraPtr spkProjector = new Camera;
    spkProjector->SetFrame(Vector3f(0.2f, -0.1f, 5), Vector3f(0, 0, -1), Vector3f(0, 1, 0),
        Vector3f(1, 0, 0));
    Camera::KParam kK;
    kK.fx = 500.0f;
    kK.fy = 480.0f;
    kK.cx = 300.0f;
    kK.cy = 260.0f;
    kK.width = 640;
    kK.height = 480;
    ASSERT_TRUE(spkProjector->SetFrustumFromK(kK, 0.1f, 100.0f, 640, 480, false));
    m_kRenderer.SetProjector(spkProjector);
    ShaderEffectPtr spkEffect = new ShaderEffect(1);

    float afData[16];
    // No mesh is passed and no draw runs, since this constant depends only on the renderer's
    // projector.
    ShaderConstants::Compute(RendererConstant::PROJECTOR_MATRIX, &m_kRenderer, spkEffect, 0,
        nullptr, afData);
    const Vector3f akPoints[3] = {Vector3f(0, 0, 0), Vector3f(0.7f, 0.4f, -1), Vector3f(-1, 0.5f, 2)};
    for (const Vector3f& rkPoint : akPoints)
    {
        Vector2f kPixel;
        ASSERT_TRUE(spkProjector->Project(rkPoint, kPixel, 640, 480, false, false));
        // The constant maps a world point to homogeneous texture coordinates; dividing by w and
        // scaling by 640 and 480 must land within 0.01 pixel of the point Project returns.
        Vector4f kTexture = TimesPoint(rkPoint, afData);
        // A positive w means the point lies in front of the projector; the origin, for example,
        // sits 5 units ahead of it along -z.
        ASSERT_GT(kTexture[3], 0.0f);
        EXPECT_NEAR(640.0f * kTexture[0] / kTexture[3], kPixel[0], 1e-2f);
        EXPECT_NEAR(480.0f * kTexture[1] / kTexture[3], kPixel[1], 1e-2f);
    }

    ShaderConstants::Compute(RendererConstant::PROJECTOR_WORLD_POSITION, &m_kRenderer, spkEffect,
        0, nullptr, afData);
    ExpectVector(afData, 0.2f, -0.1f, 5, 1, "projector position");

    // No projector: zeros.
    m_kRenderer.SetProjector(nullptr);
    ShaderConstants::Compute(RendererConstant::PROJECTOR_MATRIX, &m_kRenderer, spkEffect, 0,
        nullptr, afData);
    // With no projector the first four floats read zero, and only those are checked.
    ExpectVector(afData, 0, 0, 0, 0, "no projector");
}

TEST_F(ShaderConstantValues, LightValuesFollowTheLightingRule)
{
    LightPtr spkPoint = new Light(Light::LT_POINT);
    spkPoint->Position = Vector3f(3, 4, 5);
    spkPoint->Diffuse = ColorRGB(0.5f, 0.25f, 1.0f);
    spkPoint->Intensity = 2.0f;
    spkPoint->Constant = 0.5f;
    spkPoint->Linear = 0.25f;
    spkPoint->Quadratic = 0.125f;
    LightPtr spkSpot = new Light(Light::LT_SPOT);
    spkSpot->SetDirection(Vector3f(0, 0, -2));
    spkSpot->SetAngle(0.5f);
    spkSpot->Exponent = 3.0f;
    m_spkMesh->AttachLight(spkPoint);
    m_spkMesh->AttachLight(spkSpot);

    ShaderEffectPtr spkPlain = new ShaderEffect(1);
    m_spkMesh->AttachEffect(spkPlain);
    m_spkMesh->UpdateGS();
    m_spkMesh->UpdateRS();

    float afData[16];
    Compute(RendererConstant::LIGHT0_WORLD_POSITION, spkPlain, 0, afData);
    ExpectVector(afData, 3, 4, 5, 1, "light 0 world position");
    Compute(RendererConstant::LIGHT0_MODEL_POSITION, spkPlain, 0, afData);
    // Worked: ((3,4,5) - (1,2,3)) / 2 = (1,1,1).
    ExpectVector(afData, 1, 1, 1, 1, "light 0 model position");
    Compute(RendererConstant::LIGHT0_DIFFUSE, spkPlain, 0, afData);
    ExpectVector(afData, 0.5f, 0.25f, 1.0f, 1.0f, "light 0 diffuse");
    Compute(RendererConstant::LIGHT0_ATTENUATION, spkPlain, 0, afData);
    // Without Attenuate the first three values read (1,0,0), so distance has no effect, and w
    // carries the Intensity of 2.
    ExpectVector(afData, 1, 0, 0, 2, "not attenuating");
    spkPoint->Attenuate = true;
    Compute(RendererConstant::LIGHT0_ATTENUATION, spkPlain, 0, afData);
    // With Attenuate on, the light's Constant, Linear and Quadratic factors appear, with Intensity
    // still in w.
    ExpectVector(afData, 0.5f, 0.25f, 0.125f, 2, "attenuating");
    Compute(RendererConstant::GetLightType(1, RendererConstant::LIGHT0_MODEL_DIRECTION), spkPlain,
        0, afData);
    // The spot direction (0,0,-2) is expected back at unit length.
    ExpectVector(afData, 0, 0, -1, 0, "light 1 model direction");
    Compute(RendererConstant::GetLightType(1, RendererConstant::LIGHT0_SPOTCUTOFF), spkPlain, 0,
        afData);
    // Spot values: the angle, its cosine and sine, and the Exponent in w.
    ExpectVector(afData, 0.5f, std::cos(0.5f), std::sin(0.5f), 3.0f, "light 1 spot");
    // No third light, and a switched-off light: zeros.
    Compute(RendererConstant::GetLightType(2, RendererConstant::LIGHT0_DIFFUSE), spkPlain, 0,
        afData);
    // Index 2 is past the mesh's two lights.
    ExpectVector(afData, 0, 0, 0, 0, "no light 2");
    spkPoint->On = false;
    Compute(RendererConstant::LIGHT0_DIFFUSE, spkPlain, 0, afData);
    // A light that is switched off reads zeros even though it stays attached.
    ExpectVector(afData, 0, 0, 0, 0, "light off");
}

// The vertex program declares two renderer constants by name in its #var lines, and Update must
// fill both from the draw in progress.
TEST_F(ShaderConstantValues, UpdateFillsEveryRendererConstantOfTheProgram)
{
    Wm4Test::MemoryPrograms kPrograms;
    kPrograms.Add("v_Two.ogl.wmsp",
        "!!ARBvp1.0\n"
        "#var float4x4 WMatrix :  : c[0], 4 : 1 : 1\n"
        "#var float3 CameraWorldPosition :  : c[4] : 2 : 1\n"
        "END\n");
    ShaderEffectPtr spkEffect = new ShaderEffect(1);
    // The shader name Two matches the in-memory entry registered above, and the assertion below
    // needs that program to load.
    spkEffect->SetVShader(0, new VertexShader("Two"));
    m_spkMesh->AttachEffect(spkEffect);
    m_spkMesh->UpdateGS();
    m_spkMesh->UpdateRS();
    VertexProgram* pkProgram = spkEffect->GetVProgram(0);
    ASSERT_NE(pkProgram, nullptr);

    m_kRenderer.OnDraw = [&]()
    { ShaderConstants::Update(pkProgram, &m_kRenderer, spkEffect, 0, m_spkMesh); };
    m_kRenderer.Draw(m_spkMesh.Get());
    m_kRenderer.OnDraw = nullptr;

    Matrix4f kW;
    m_spkMesh->World.GetHomogeneous(kW);
    ExpectMatrix(pkProgram->GetRendererConstant(RendererConstant::W_MATRIX)->GetData(), kW, "W");
    ExpectVector(pkProgram->GetRendererConstant(RendererConstant::CAMERA_WORLD_POSITION)->GetData(),
        0, 1, 10, 1, "camera");
}

TEST(ShaderConstantsInvert, SingularAndRegularMatrices)
{
    Matrix4f kInverse;
    // Matrix4f(true) is singular here: Invert returns false, and the output compares equal to that
    // same matrix.
    EXPECT_FALSE(ShaderConstants::Invert(Matrix4f(true), kInverse));
    EXPECT_EQ(kInverse, Matrix4f(true));
    // A regular matrix with a translation in its last row; its product with the computed inverse
    // must be the identity.
    const Matrix4f kM(2, 0, 0, 0, 0, 0, 3, 0, 0, -1, 0, 0, 5, 6, 7, 1);
    ASSERT_TRUE(ShaderConstants::Invert(kM, kInverse));
    ExpectMatrix(kM * kInverse, Matrix4f(false), "M M^-1");
}

}
