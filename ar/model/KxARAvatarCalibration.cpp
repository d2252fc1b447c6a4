// The head's calibration: its scale, the scale found from a front and a side
// view, and the texture coordinates of the shadow layer on the skin.
#include "KxARAvatar.h"

#include "KxLogHandler.h"

#include "Wm4Math.h"
#include "Wm4Renderer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace KxWm4
{

namespace
{

// Every component must be finite and strictly positive. For example, (1, 0, 1) fails on y, and (1,
// NaN, 1) fails the isfinite test because NaN <= 0 is false.
bool IsValidScale(const Wm4::Vector3f& rkScale)
{
    for (int i = 0; i < 3; i++)
    {
        if (!std::isfinite(rkScale[i]) || rkScale[i] <= 0.0f)
        {
            return false;
        }
    }
    return true;
}

// Width of the viewport the shadow coordinates are projected into.
const int SHADOW_VIEWPORT = 1024;

}

// ---------------------------------------------------------------------------
// Scale
// ---------------------------------------------------------------------------

void ARAvatar::UpdateBonesScale()
{
    // Each bone's position becomes its local translation times the pose's scale. Configure's
    // result is ignored, so unlike in BuildCache a bone failing its graph check stays in the list.
    for (ARBone& rkBone : m_kHeadBones)
    {
        rkBone.Configure(m_kPose.GetScale());
    }
}

bool ARAvatar::SetScale(const Wm4::Vector3f& rkScale, bool bAlsoDefault)
{
    // Checked before anything changes, so a refused scale leaves the pose, bones, frames and
    // DEFAULT as they were.
    if (!IsValidScale(rkScale))
    {
        LogToCurrent(3, "Invalid head scale (%g, %g, %g) - ignored", rkScale[0], rkScale[1],
            rkScale[2]);
        return false;
    }
    // The pose's scale is set first because UpdateBonesScale reads it back from m_kPose.
    m_kPose.SetScale(rkScale);
    UpdateBonesScale();
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->EditPose().SetScale(rkScale);
        }
    }
    // ARPose::DEFAULT is static, so this reaches every pose made from it afterwards, e.g. by
    // ARAvatar() or ARKeyFrame().
    if (bAlsoDefault)
    {
        ARPose::DEFAULT.SetScale(rkScale);
    }
    return true;
}

void ARAvatar::ResetScale(bool bAlsoDefault)
{
    // (1, 1, 1) always passes IsValidScale, so the result is not checked.
    SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f), bAlsoDefault);
}

// ---------------------------------------------------------------------------
// Shadow texture coordinates
// ---------------------------------------------------------------------------

void ARAvatar::UpdateShadowTexCoord(float fOffset, float fStretch, float fPivot)
{
    // Does nothing until BuildCache has found a skin and its controller.
    if (!m_spkSkin || !m_spkSkinController || !m_spkSkin->VBuffer)
    {
        return;
    }
    Wm4::VertexBuffer* pkVBuffer = m_spkSkin->VBuffer;
    const int iQuantity = pkVBuffer->GetVertexQuantity();
    // Unit 0 needs exactly two texture channels, since the second loop writes TCoord2.
    if (iQuantity <= 0 || pkVBuffer->GetAttributes().GetTChannels(0) != 2)
    {
        LogToCurrent(3, "Shadow texture coordinates: the skin has no 2D texture unit 0");
        return;
    }

    // The rest shape.
    m_spkSkinController->Active = false;
    m_spkSkin->UpdateGS();
    // Switched back on at once, so only this single update runs without the controller; the
    // positions read below come from it.
    m_spkSkinController->Active = true;

    // The bounding box covers X and Z only, because Y is the projection direction and drops out.
    float fMinX = Wm4::Mathf::MAX_REAL, fMaxX = -Wm4::Mathf::MAX_REAL;
    float fMinZ = Wm4::Mathf::MAX_REAL, fMaxZ = -Wm4::Mathf::MAX_REAL;
    for (int i = 0; i < iQuantity; i++)
    {
        const Wm4::Vector3f kP = pkVBuffer->Position3(i);
        fMinX = std::min(fMinX, kP[0]);
        fMaxX = std::max(fMaxX, kP[0]);
        fMinZ = std::min(fMinZ, kP[2]);
        fMaxZ = std::max(fMaxZ, kP[2]);
    }
    const float fW = fMaxX - fMinX, fH = fMaxZ - fMinZ;
    // Written as !(x > 0) so that NaN fails too. Example: a skin whose vertices all share one Z
    // has fH = 0 and stops here, before a zero-height frustum is built.
    if (!(fW > 0.0f) || !(fH > 0.0f) || !std::isfinite(fW) || !std::isfinite(fH))
    {
        LogToCurrent(3, "Shadow texture coordinates: the skin is flat (%g x %g)", fW, fH);
        return;
    }

    // An orthographic camera at the box's centre in X and Z, looking along +Y with +Z up and +X
    // right. Its extents are half the box's height and width on each side of that centre.
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    spkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
        Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    spkCamera->SetLocation(
        Wm4::Vector3f(0.5f * (fMinX + fMaxX), 0.0f, 0.5f * (fMinZ + fMaxZ)));
    spkCamera->SetFrustum(1000.0f, 1.0f, -0.5f * fH, 0.5f * fH, -0.5f * fW, 0.5f * fW);
    spkCamera->SetPerspective(false);

    const float fInvViewport = 1.0f / (float)SHADOW_VIEWPORT;
    for (int i = 0; i < iQuantity; i++)
    {
        const Wm4::Vector3f kP = pkVBuffer->Position3(i);
        // Example: offset 0.1, stretch 0.5, pivot 0.2 and z 0.3 give 1.5 × 0.2 − 0.5 × 0.2 = 0.2.
        // A stretch of 0 gives z − offset, the same as any negative stretch.
        float fZ = fStretch < 0.0f ? kP[2] - fOffset
                                   : (1.0f + fStretch) * (kP[2] - fOffset) - fStretch * fPivot;
        Wm4::Vector2f kPixel(0.0f, 0.0f);
        // Every vertex is placed at Y = 500, in front of the camera; under orthographic projection
        // that depth does not move the pixel. Vertices that Project refuses keep their old
        // coordinates.
        if (spkCamera->Project(Wm4::Vector3f(kP[0], 500.0f, fZ), kPixel, SHADOW_VIEWPORT,
                SHADOW_VIEWPORT, false, false))
        {
            // Dividing by the viewport size maps pixels to 0..1. For example, pixel (512, 256)
            // gives (0.5, 0.25).
            pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(kPixel[0] * fInvViewport,
                kPixel[1] * fInvViewport);
        }
    }
    // Releases the buffer from the renderer so the changed coordinates are loaded again on the
    // next draw.
    pkVBuffer->Release();
}

// ---------------------------------------------------------------------------
// Head scale from two views
// ---------------------------------------------------------------------------

void ARAvatar::InternalGlobalHeadScaleFRPLinearSolver(const Wm4::Matrix4f& rkM,
    const Wm4::Camera::KParam& rkK, float fTy, const std::vector<ARRefPoint>& rkPoints,
    int iRow, int iColumn, float* afA, float* afB)
{
    // Each point gives two rows, the pinhole equations r·depth = fx·x and s·depth = fy·y
    // multiplied out so they are linear in the unknowns. Here x = Σ s_j P_j M(j,0) + first offset,
    // y uses column 1 and the second offset, and depth = Σ s_j P_j M(j,2) + ty. Moving the ty
    // terms to the right gives these coefficients. Columns 0–2 hold the three scales, and all
    // other columns keep the caller's zeros.
    const int iN = (int)rkPoints.size();
    for (int i = 0; i < iN; i++)
    {
        const ARRefPoint& rkPoint = rkPoints[i];
        const float afP[3] = {rkPoint.m_afPosition[0], rkPoint.m_afPosition[1],
            rkPoint.m_afPosition[2]};
        // r and s are the image point measured from the principal point.
        const float fR = rkPoint.m_kPoint[0] - rkK.cx;
        const float fS = rkPoint.m_kPoint[1] - rkK.cy;

        // afA is read as contiguous rows of 7 floats. Example with 3 front and 2 side points:
        // front horizontal rows 0–2 and vertical rows 3–5, then side horizontal rows 6–7 and
        // vertical rows 8–9.
        float* afH = afA + 7 * (iRow + i);
        float* afV = afA + 7 * (iRow + iN + i);
        for (int j = 0; j < 3; j++)
        {
            afH[j] = afP[j] * (fR * rkM(j, 2) - rkK.fx * rkM(j, 0));
            afV[j] = afP[j] * (fS * rkM(j, 2) - rkK.fy * rkM(j, 1));
        }
        afH[iColumn] = -rkK.fx;
        afV[iColumn + 1] = -rkK.fy;
        afB[iRow + i] = -fTy * fR;
        afB[iRow + iN + i] = -fTy * fS;
    }
}

bool ARAvatar::GlobalHeadScaleFRPLinearSolver(Wm4::Camera* pkCamera,
    Wm4::Renderer* pkRenderer, ARKeyFrame& rkFront, ARKeyFrame& rkSide, float fTy,
    bool bAlsoDefault)
{
    if (!pkCamera || !pkRenderer || !std::isfinite(fTy))
    {
        LogToCurrent(3, "Head scale: no camera, no renderer or an invalid depth");
        return false;
    }

    // The reference points named after head bones, on copies: the key frames
    // keep all their landmarks.
    std::vector<ARRefPoint> akPoints[2] = {rkFront.GetRefPoints(), rkSide.GetRefPoints()};
    // This first pass only counts the usable points. Its positions still come from the old scale
    // and are redone below.
    AdjustHeadRefPoints(akPoints[0]);
    AdjustHeadRefPoints(akPoints[1]);
    const int iM = (int)akPoints[0].size(), iO = (int)akPoints[1].size();
    // There are seven unknowns: three scales plus two offsets per view. 2(iM + iO) < 7 means three
    // points or fewer, so 2 front and 1 side give 6 rows and are refused, while 4 points give 8.
    // One view may have no points, in which case SVD's minimum-norm solution leaves its offsets at
    // zero.
    if (2 * (iM + iO) < 7)
    {
        LogToCurrent(3, "Head scale: %d reference points on head bones, at least 4 needed",
            iM + iO);
        return false;
    }

    // Kept to undo a failed solve.
    const ARPose kOldPose = m_kPose;
    const ARPose akOldViews[2] = {rkFront.GetPose(), rkSide.GetPose()};

    // Set so that GetViewMatrix below returns this camera's view.
    pkRenderer->SetCamera(pkCamera);
    // With unit scale the bones hold their raw local translations. The points re-adjusted below
    // therefore carry unscaled positions P, and the solved scales multiply them directly.
    m_kPose.SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    UpdateBonesScale();
    akPoints[0] = rkFront.GetRefPoints();
    akPoints[1] = rkSide.GetRefPoints();
    AdjustHeadRefPoints(akPoints[0]);
    AdjustHeadRefPoints(akPoints[1]);

    ARKeyFrame* apkViews[2] = {&rkFront, &rkSide};
    const Wm4::Camera::KParam kK0 = pkCamera->GetK();
    // Both views are reset to fixed poses: the front with no rotation, the side turned −π/2 about
    // Z, both at the origin with unit scale. Their first two 2D components go to kK0's principal
    // point and the third to zero.
    for (int j = 0; j < 2; j++)
    {
        ARPose& rkPose = apkViews[j]->EditPose();
        Wm4::Matrix3f kRotate(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        if (j == SP_SIDE)
        {
            kRotate.FromEulerAnglesXYZ(0.0f, 0.0f, -Wm4::Mathf::HALF_PI);
        }
        rkPose.SetRotate(kRotate);
        rkPose.SetTranslate(Wm4::Vector3f(0.0f, 0.0f, 0.0f));
        rkPose.SetScale(Wm4::Vector3f(1.0f, 1.0f, 1.0f));
        Wm4::Vector4f k2D = rkPose.Get2DComponent();
        k2D[0] = kK0.cx;
        k2D[1] = kK0.cy;
        k2D[2] = 0.0f;
        rkPose.Set2DComponent(k2D);
    }

    const int iRows = 2 * (iM + iO);
    cv::Mat kA = cv::Mat::zeros(iRows, 7, CV_32F);
    cv::Mat kB = cv::Mat::zeros(iRows, 1, CV_32F);
    // Front rows start at 0 and side rows right after the front's 2·iM. The offsets go to columns
    // 3–4 for the front view and 5–6 for the side view.
    const int aiRow[2] = {0, 2 * iM};
    const int aiColumn[2] = {3, 5};
    Wm4::Camera::KParam kK = kK0;
    for (int j = 0; j < 2; j++)
    {
        Wm4::Transformation kT;
        float fX = 0.0f, fY = 0.0f;
        apkViews[j]->GetPose().GetTransformation2DHalf(kT, fX, fY);
        Wm4::Matrix4f kH;
        kT.GetHomogeneous(kH);
        // kK is read after SetKCentered and is what the rows and the final projection use; kK0 was
        // read before it.
        pkCamera->SetKCentered();
        kK = pkCamera->GetK();
        // The per-view model transform times the view matrix, which takes bone positions, as row
        // vectors, to camera coordinates.
        const Wm4::Matrix4f kM = kH * pkRenderer->GetViewMatrix();
        InternalGlobalHeadScaleFRPLinearSolver(kM, kK, fTy, akPoints[j], aiRow[j],
            aiColumn[j], kA.ptr<float>(0), kB.ptr<float>(0));
    }

    cv::Mat kX;
    // DECOMP_SVD gives the least-squares solution when there are more rows than columns.
    bool bSolved = cv::solve(kA, kB, kX, cv::DECOMP_SVD);
    Wm4::Vector3f kScale(0.0f, 0.0f, 0.0f);
    if (bSolved && kX.rows == 7)
    {
        kScale = Wm4::Vector3f(kX.at<float>(0), kX.at<float>(1), kX.at<float>(2));
    }
    // A failed or invalid solve restores the avatar pose, its bone positions and both views. No
    // other key frame has been touched yet.
    if (!bSolved || !IsValidScale(kScale))
    {
        LogToCurrent(3, "Head scale: no valid solution (%g, %g, %g)", kScale[0], kScale[1],
            kScale[2]);
        m_kPose = kOldPose;
        UpdateBonesScale();
        rkFront.SetPose(akOldViews[0]);
        rkSide.SetPose(akOldViews[1]);
        return false;
    }

    // The head is placed at depth fTy along +Y, the camera's viewing direction in model
    // coordinates.
    const Wm4::Vector3f kTranslate(0.0f, fTy, 0.0f);
    for (int j = 0; j < 2; j++)
    {
        ARPose& rkPose = apkViews[j]->EditPose();
        rkPose.SetScale(kScale);
        rkPose.SetTranslate(kTranslate);
        // The view's solved offsets at depth fTy give the head centre, and its projection becomes
        // the view's 2D centre. For example, offsets (0.01, −0.02) give the centre (0.01, fTy,
        // −0.02).
        const Wm4::Vector3f kCentre(kX.at<float>(aiColumn[j]), fTy,
            kX.at<float>(aiColumn[j] + 1));
        Wm4::Vector2f kPixel(0.0f, 0.0f);
        pkCamera->Project(kCentre, kPixel, kK.width, kK.height, false, false);
        Wm4::Vector4f k2D = rkPose.Get2DComponent();
        k2D[0] = kPixel[0];
        k2D[1] = kPixel[1];
        rkPose.Set2DComponent(k2D);
    }
    // Every key frame, front and side included, gets the same scale and translation.
    for (ARKeyFramePtr& rspkFrame : m_kKeyFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->EditPose().SetScale(kScale);
            rspkFrame->EditPose().SetTranslate(kTranslate);
        }
    }
    // The pose is set before UpdateBonesScale so the bones take the solved scale.
    m_kPose.SetScale(kScale);
    m_kPose.SetTranslate(kTranslate);
    UpdateBonesScale();
    if (bAlsoDefault)
    {
        ARPose::DEFAULT.SetScale(kScale);
        ARPose::DEFAULT.SetTranslate(kTranslate);
    }
    return true;
}

}
