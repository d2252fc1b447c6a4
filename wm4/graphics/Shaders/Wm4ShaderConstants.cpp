/*
 * Computes the value of every renderer constant a program uses from the renderer's current world,
 * view and projection matrices, its camera and projector, the geometry's material and the lights
 * of the effect pass. Update walks a program's renderer constants and calls Compute for each one.
 * Compute zeroes the storage and then picks a branch by ranges of the Type enumeration, relying on
 * its order: matrices, material, camera, projector and then lights. Positions and directions go
 * through local helpers that leave them in world space or move them into the geometry's model
 * space by the inverse world matrix. Row vectors multiply matrices from the left, so products read
 * left to right as world, view, projection.
 */
#include "Wm4ShaderConstants.h"

#include "Wm4Camera.h"
#include "Wm4Geometry.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4Program.h"
#include "Wm4Renderer.h"
#include "Wm4ShaderEffect.h"

#include <cmath>
#include <cstring>

namespace Wm4
{

namespace
{

void SetVector(float* afData, float fX, float fY, float fZ, float fW)
{
    afData[0] = fX;
    afData[1] = fY;
    afData[2] = fZ;
    afData[3] = fW;
}

void SetMatrix(float* afData, const Matrix4f& rkMatrix)
{
    // Copies 16 floats in the order the matrix's float-pointer conversion exposes them.
    std::memcpy(afData, (const float*)rkMatrix, 16 * sizeof(float));
}

// [x y z w] * M.
void Transform(const Matrix4f& rkM, const float afIn[4], float afOut[4])
{
    for (int iCol = 0; iCol < 4; iCol++)
    {
        // Component iCol of the result is the dot product of the row vector with column iCol of M.
        afOut[iCol] = afIn[0] * rkM(0, iCol) + afIn[1] * rkM(1, iCol) + afIn[2] * rkM(2, iCol)
            + afIn[3] * rkM(3, iCol);
    }
}

void Normalize3(float* afData)
{
    float fLength = std::sqrt(afData[0] * afData[0] + afData[1] * afData[1] + afData[2] * afData[2]);
    // A near-zero vector is left as it is rather than divided by almost nothing.
    if (fLength > 1e-8f)
    {
        afData[0] /= fLength;
        afData[1] /= fLength;
        afData[2] /= fLength;
    }
}

// A world position (w = 1) or direction (w = 0) as the constant wants it:
// in world space, or in the model space of the geometry (through the
// inverse world matrix).
void SetPoint(float* afData, const Vector3f& rkWorld, float fW, bool bModel,
    const Matrix4f& rkWorldInverse)
{
    float afIn[4] = {rkWorld[0], rkWorld[1], rkWorld[2], fW};
    if (bModel)
    {
        Transform(rkWorldInverse, afIn, afData);
        // w is restored after the transform, so a direction keeps w = 0 and a point keeps w = 1
        // whatever the inverse's last column holds.
        afData[3] = fW;
    }
    else
    {
        std::memcpy(afData, afIn, sizeof(afIn));
    }
    // Only directions are normalized, because the inverse world matrix can rescale them; a world
    // scale of 2 halves a direction's length in model space.
    if (fW == 0.0f)
    {
        Normalize3(afData);
    }
}

// The camera frame values: position, direction, up, right; model or world.
void SetFrame(float* afData, const Camera* pkCamera, int iValue, bool bModel,
    const Matrix4f& rkWorldInverse)
{
    if (!pkCamera)
    {
        return;
    }
    // iValue 0 is the position, 1 the direction, 2 up and anything else right, matching the
    // enumeration's order.
    switch (iValue)
    {
    case 0:
        SetPoint(afData, pkCamera->GetLocation(), 1.0f, bModel, rkWorldInverse);
        break;
    case 1:
        SetPoint(afData, pkCamera->GetDVector(), 0.0f, bModel, rkWorldInverse);
        break;
    case 2:
        SetPoint(afData, pkCamera->GetUVector(), 0.0f, bModel, rkWorldInverse);
        break;
    default:
        SetPoint(afData, pkCamera->GetRVector(), 0.0f, bModel, rkWorldInverse);
        break;
    }
}

}

bool ShaderConstants::Invert(const Matrix4f& rkMatrix, Matrix4f& rkInverse)
{
    // Gauss-Jordan elimination in double on [M | I]: once the left half becomes I, the right half
    // holds the inverse.
    double aadA[4][8];
    for (int iRow = 0; iRow < 4; iRow++)
    {
        for (int iCol = 0; iCol < 4; iCol++)
        {
            aadA[iRow][iCol] = rkMatrix(iRow, iCol);
            aadA[iRow][iCol + 4] = (iRow == iCol ? 1.0 : 0.0);
        }
    }
    for (int iCol = 0; iCol < 4; iCol++)
    {
        // Partial pivoting takes the row with the largest magnitude in this column, which keeps
        // the division below well scaled.
        int iPivot = iCol;
        for (int iRow = iCol + 1; iRow < 4; iRow++)
        {
            if (std::fabs(aadA[iRow][iCol]) > std::fabs(aadA[iPivot][iCol]))
            {
                iPivot = iRow;
            }
        }
        // No usable pivot means the matrix is singular or nearly so; the result is all zeros and
        // false, and Compute ignores the flag, so a singular matrix yields a zero inverse.
        if (std::fabs(aadA[iPivot][iCol]) < 1e-12)
        {
            rkInverse.MakeZero();
            return false;
        }
        if (iPivot != iCol)
        {
            for (int k = 0; k < 8; k++)
            {
                double dSwap = aadA[iCol][k];
                aadA[iCol][k] = aadA[iPivot][k];
                aadA[iPivot][k] = dSwap;
            }
        }
        // Scales the pivot row so its pivot becomes 1.
        double dInvPivot = 1.0 / aadA[iCol][iCol];
        for (int k = 0; k < 8; k++)
        {
            aadA[iCol][k] *= dInvPivot;
        }
        // Clears this column in every other row, above and below, so no back-substitution is
        // needed.
        for (int iRow = 0; iRow < 4; iRow++)
        {
            if (iRow != iCol && aadA[iRow][iCol] != 0.0)
            {
                double dFactor = aadA[iRow][iCol];
                for (int k = 0; k < 8; k++)
                {
                    aadA[iRow][k] -= dFactor * aadA[iCol][k];
                }
            }
        }
    }
    for (int iRow = 0; iRow < 4; iRow++)
    {
        for (int iCol = 0; iCol < 4; iCol++)
        {
            rkInverse(iRow, iCol) = (float)aadA[iRow][iCol + 4];
        }
    }
    return true;
}

void ShaderConstants::GetProjectorMatrix(const Camera* pkProjector, int iWidth, int iHeight,
    Matrix4f& rkMatrix)
{
    if (!pkProjector)
    {
        rkMatrix.MakeZero();
        return;
    }
    // A calibrated projector takes the image size from its K, overriding the render target size
    // passed in.
    if (pkProjector->IsCalibrated())
    {
        iWidth = pkProjector->GetK().width;
        iHeight = pkProjector->GetK().height;
    }
    Matrix4f kView, kProjection;
    pkProjector->GetViewMatrix(kView);
    // A zero or negative size becomes 1 before it reaches the projection.
    pkProjector->GetProjectionMatrix(iWidth > 0 ? iWidth : 1, iHeight > 0 ? iHeight : 1,
        kProjection);
    // Clip [-w, w] to texture [0, w].
    const Matrix4f kBias(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f,
        0.5f, 0.5f, 0.5f, 1.0f);
    // Applied left to right to a row vector: view, projection, then bias; the bias's last row adds
    // 0.5w, so clip x = -w maps to 0 and x = w maps to w.
    rkMatrix = kView * kProjection * kBias;
}

void ShaderConstants::Compute(RendererConstant::Type eType, const Renderer* pkRenderer,
    ShaderEffect* pkEffect, int iPass, const Geometry* pkGeometry,
    float afData[4 * RendererConstant::MAX_REGISTERS])
{
    // Everything starts at zero, so each early return below leaves zeros, for example for a
    // switched-off light.
    std::memset(afData, 0, 4 * RendererConstant::MAX_REGISTERS * sizeof(float));

    const Matrix4f kIdentity(false);
    const Matrix4f& rkW = pkRenderer ? pkRenderer->GetWorldMatrix() : kIdentity;
    const Matrix4f& rkV = pkRenderer ? pkRenderer->GetViewMatrix() : kIdentity;
    const Matrix4f& rkP = pkRenderer ? pkRenderer->GetProjectionMatrix() : kIdentity;

    // This test relies on the matrix kinds being the first 24 enumerators.
    if (eType <= RendererConstant::WVP_MATRIX_IT)
    {
        // Six products, each plain, transposed, inverse, inverse-transposed.
        int iProduct = (int)eType % 6;
        // For example, WV_MATRIX_IT is 21, so iProduct = 21 % 6 = 3 (W * V) and iVariant = 21 / 6
        // = 3 (inverse, then transpose).
        int iVariant = (int)eType / 6;
        Matrix4f kM;
        switch (iProduct)
        {
        case 0:
            kM = rkW;
            break;
        case 1:
            kM = rkV;
            break;
        case 2:
            kM = rkP;
            break;
        case 3:
            kM = rkW * rkV;
            break;
        case 4:
            kM = rkV * rkP;
            break;
        default:
            kM = rkW * rkV * rkP;
            break;
        }
        // Variants 2 and 3 invert; inverting before transposing gives the same matrix as
        // transposing first.
        if (iVariant >= 2)
        {
            Matrix4f kInverse;
            Invert(kM, kInverse);
            kM = kInverse;
        }
        if (iVariant == 1 || iVariant == 3)
        {
            kM = kM.Transpose();
        }
        SetMatrix(afData, kM);
        return;
    }

    // Every model-space value below needs the inverse world matrix, so it is computed once here
    // per call.
    Matrix4f kWInverse;
    Invert(rkW, kWInverse);

    if (eType <= RendererConstant::MATERIAL_SPECULAR)
    {
        const MaterialState* pkMaterial = nullptr;
        if (pkGeometry)
        {
            // The geometry's own material state wins; otherwise the global default material is
            // used.
            pkMaterial = DynamicCast<MaterialState>(pkGeometry->States[GlobalState::MATERIAL].Get());
        }
        if (!pkMaterial)
        {
            pkMaterial = DynamicCast<MaterialState>(GlobalState::GetDefault(GlobalState::MATERIAL));
        }
        if (!pkMaterial)
        {
            return;
        }
        switch (eType)
        {
        case RendererConstant::MATERIAL_EMISSIVE:
            SetVector(afData, pkMaterial->Emissive[0], pkMaterial->Emissive[1],
                pkMaterial->Emissive[2], 1.0f);
            break;
        case RendererConstant::MATERIAL_AMBIENT:
            SetVector(afData, pkMaterial->Ambient[0], pkMaterial->Ambient[1],
                pkMaterial->Ambient[2], 1.0f);
            break;
        case RendererConstant::MATERIAL_DIFFUSE:
            // Only diffuse carries alpha in w; emissive and ambient put 1 there, and specular puts
            // the shininess.
            SetVector(afData, pkMaterial->Diffuse[0], pkMaterial->Diffuse[1],
                pkMaterial->Diffuse[2], pkMaterial->Alpha);
            break;
        default:
            SetVector(afData, pkMaterial->Specular[0], pkMaterial->Specular[1],
                pkMaterial->Specular[2], pkMaterial->Shininess);
            break;
        }
        return;
    }

    if (eType <= RendererConstant::CAMERA_WORLD_RIGHT)
    {
        // For example, CAMERA_WORLD_UP is 34, so the index is 34 - 28 = 6, the value is 6 % 4 = 2
        // (up), and it is in world space because 6 is not below 4.
        int iIndex = (int)eType - (int)RendererConstant::CAMERA_MODEL_POSITION;
        SetFrame(afData, pkRenderer ? pkRenderer->GetCamera() : nullptr, iIndex % 4, iIndex < 4,
            kWInverse);
        return;
    }

    if (eType <= RendererConstant::PROJECTOR_MATRIX)
    {
        const Camera* pkProjector = pkRenderer ? pkRenderer->GetProjector() : nullptr;
        if (eType == RendererConstant::PROJECTOR_MATRIX)
        {
            Matrix4f kMatrix;
            GetProjectorMatrix(pkProjector, pkRenderer ? pkRenderer->GetTargetWidth() : 1,
                pkRenderer ? pkRenderer->GetTargetHeight() : 1, kMatrix);
            // Without a projector the storage keeps its zeros, so the copy is skipped.
            if (pkProjector)
            {
                SetMatrix(afData, kMatrix);
            }
            return;
        }
        // The projector's frame values use the same index layout as the camera's.
        int iIndex = (int)eType - (int)RendererConstant::PROJECTOR_MODEL_POSITION;
        SetFrame(afData, pkProjector, iIndex % 4, iIndex < 4, kWInverse);
        return;
    }

    // Lights.
    int iLight = RendererConstant::GetLight(eType);
    if (iLight < 0 || !pkEffect)
    {
        return;
    }
    // The effect chooses the light for this pass, light index and geometry; a missing or
    // switched-off light leaves zeros.
    const Light* pkLight = pkEffect->GetPassLight(iPass, iLight, pkGeometry);
    if (!pkLight || !pkLight->On)
    {
        return;
    }
    // For example, LIGHT3_SPOTCUTOFF is 45 + 27 + 7 = 79, and (79 - 45) % 9 = 7 selects the spot
    // values.
    int iValue = ((int)eType - (int)RendererConstant::LIGHT0_MODEL_POSITION)
        % RendererConstant::LIGHT_VALUES;
    switch (iValue)
    {
    case 0:
        // Values 0 and 1 are in model space and 2 and 3 in world space, following the name order
        // ModelPosition, ModelDirection, WorldPosition, WorldDirection.
        SetPoint(afData, pkLight->Position, 1.0f, true, kWInverse);
        break;
    case 1:
        SetPoint(afData, pkLight->DVector, 0.0f, true, kWInverse);
        break;
    case 2:
        SetPoint(afData, pkLight->Position, 1.0f, false, kWInverse);
        break;
    case 3:
        SetPoint(afData, pkLight->DVector, 0.0f, false, kWInverse);
        break;
    case 4:
        SetVector(afData, pkLight->Ambient[0], pkLight->Ambient[1], pkLight->Ambient[2], 1.0f);
        break;
    case 5:
        SetVector(afData, pkLight->Diffuse[0], pkLight->Diffuse[1], pkLight->Diffuse[2], 1.0f);
        break;
    case 6:
        SetVector(afData, pkLight->Specular[0], pkLight->Specular[1], pkLight->Specular[2], 1.0f);
        break;
    case 7:
        // Packs the spot values as angle, its cosine, its sine and the exponent.
        SetVector(afData, pkLight->Angle, pkLight->CosAngle, pkLight->SinAngle, pkLight->Exponent);
        break;
    default:
        if (pkLight->Attenuate)
        {
            SetVector(afData, pkLight->Constant, pkLight->Linear, pkLight->Quadratic,
                pkLight->Intensity);
        }
        else
        {
            // A light without attenuation gets constant 1 with no linear or quadratic term;
            // intensity stays in w either way.
            SetVector(afData, 1.0f, 0.0f, 0.0f, pkLight->Intensity);
        }
        break;
    }
}

void ShaderConstants::Update(Program* pkProgram, const Renderer* pkRenderer,
    ShaderEffect* pkEffect, int iPass, const Geometry* pkGeometry)
{
    if (!pkProgram)
    {
        return;
    }
    // Writes straight into each renderer constant's own storage; the program's user constants are
    // not touched here.
    for (int i = 0; i < pkProgram->GetRendererConstantQuantity(); i++)
    {
        RendererConstant* pkConstant = pkProgram->GetRendererConstant(i);
        Compute(pkConstant->GetType(), pkRenderer, pkEffect, iPass, pkGeometry,
            pkConstant->GetData());
    }
}

}
