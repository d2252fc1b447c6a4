/*
 * Implements the camera: its frame, its frustum and viewport, a frustum derived from pinhole
 * intrinsics K, the projection matrix, the projection of world points to pixels, and streaming.
 * m_afFrustum is the frustum in use. m_bCalibrated marks that it was derived from m_kK for the
 * target size in m_iKTargetWidth x m_iKTargetHeight. The plain frustum setters and orthographic
 * mode clear that mark, SetFrustumFromK sets it, and SetKCenter and SetKCentered recompute the
 * frustum through UpdateFrustumFromK. Every setter ends in an On*Change call, which forwards to
 * m_pkRenderer only when that renderer's current camera is this one. Load, Save and GetDiskUsed
 * must agree on one field order.
 */
#include "Wm4Camera.h"

#include "Wm4Renderer.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Camera, Object);
WM4_IMPLEMENT_STREAM(Camera);
WM4_IMPLEMENT_DEFAULT_FACTORY(Camera);

Camera::Camera()
    : m_kLocation(Vector3f::ZERO), m_kDVector(-Vector3f::UNIT_Z), m_kUVector(Vector3f::UNIT_Y),
      m_kRVector(Vector3f::UNIT_X), m_afFrustum{1.0f, 10000.0f, -1.0f, 1.0f, -1.0f, 1.0f},
      m_bPerspective(true), m_fPortL(0.0f), m_fPortR(1.0f), m_fPortT(1.0f), m_fPortB(0.0f),
      m_bCalibrated(false), m_iKTargetWidth(0), m_iKTargetHeight(0), m_bKeepPixelScale(false),
      m_pkRenderer(nullptr)
{
    // At 90 degrees tan(45) is 1, so uMax = rMax = dMin = 1, matching the initializer.
    // m_pkRenderer is still null, so the notification does nothing.
    SetFrustum(90.0f, 1.0f, 1.0f, 10000.0f);
}

Camera::~Camera()
{
    // The renderer recorded by the last SetCamera is the only one this camera can notify.
    if (m_pkRenderer)
    {
        m_pkRenderer->ForgetCamera(this);
    }
}

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------

void Camera::SetFrame(const Vector3f& rkLocation, const Vector3f& rkDVector,
    const Vector3f& rkUVector, const Vector3f& rkRVector)
{
    // The axes are stored as given. GetViewMatrix and Project treat them as an orthonormal frame,
    // so callers should pass one.
    m_kLocation = rkLocation;
    m_kDVector = rkDVector;
    m_kUVector = rkUVector;
    m_kRVector = rkRVector;
    OnFrameChange();
}

void Camera::SetLocation(const Vector3f& rkLocation)
{
    m_kLocation = rkLocation;
    OnFrameChange();
}

void Camera::SetAxes(const Vector3f& rkDVector, const Vector3f& rkUVector,
    const Vector3f& rkRVector)
{
    m_kDVector = rkDVector;
    m_kUVector = rkUVector;
    m_kRVector = rkRVector;
    OnFrameChange();
}

void Camera::GetViewMatrix(Matrix4f& rkMatrix) const
{
    // Column 0 holds R, column 1 holds U and column 2 holds D. Row 3 subtracts each axis's dot
    // with E, so [P 1] * V gives R.(P-E), U.(P-E) and D.(P-E). For example a camera at (0,0,5)
    // looking along -Z sees the origin at depth 5.
    rkMatrix.MakeIdentity();
    for (int i = 0; i < 3; i++)
    {
        rkMatrix[i][0] = m_kRVector[i];
        rkMatrix[i][1] = m_kUVector[i];
        rkMatrix[i][2] = m_kDVector[i];
    }
    rkMatrix[3][0] = -m_kRVector.Dot(m_kLocation);
    rkMatrix[3][1] = -m_kUVector.Dot(m_kLocation);
    rkMatrix[3][2] = -m_kDVector.Dot(m_kLocation);
}

// ---------------------------------------------------------------------------
// Frustum and viewport
// ---------------------------------------------------------------------------

void Camera::SetFrustum(float fDMin, float fDMax, float fUMin, float fUMax, float fRMin,
    float fRMax)
{
    // A frustum written directly no longer comes from K, so the calibrated mark is dropped.
    m_afFrustum[VF_DMIN] = fDMin;
    m_afFrustum[VF_DMAX] = fDMax;
    m_afFrustum[VF_UMIN] = fUMin;
    m_afFrustum[VF_UMAX] = fUMax;
    m_afFrustum[VF_RMIN] = fRMin;
    m_afFrustum[VF_RMAX] = fRMax;
    m_bCalibrated = false;
    OnFrustumChange();
}

void Camera::SetFrustum(const float* afFrustum)
{
    // A null array leaves the camera unchanged.
    if (afFrustum)
    {
        SetFrustum(afFrustum[VF_DMIN], afFrustum[VF_DMAX], afFrustum[VF_UMIN],
            afFrustum[VF_UMAX], afFrustum[VF_RMIN], afFrustum[VF_RMAX]);
    }
}

void Camera::SetFrustum(float fUpFovDegrees, float fAspectRatio, float fDMin, float fDMax)
{
    // For example 90 degrees, aspect 2 and dMin 1 give a half angle of 45 degrees, uMax = 1 and
    // rMax = 2, so u spans [-1, 1] and r spans [-2, 2].
    float fHalfAngle = 0.5f * fUpFovDegrees * Mathf::DEG_TO_RAD;
    float fUMax = fDMin * Mathf::Tan(fHalfAngle);
    float fRMax = fAspectRatio * fUMax;
    SetFrustum(fDMin, fDMax, -fUMax, fUMax, -fRMax, fRMax);
}

bool Camera::GetFrustum(float& rfUpFovDegrees, float& rfAspectRatio, float& rfDMin,
    float& rfDMax) const
{
    // Only a symmetric frustum has a single field of view. A zero uMax or dMin would divide by
    // zero below.
    if (m_afFrustum[VF_RMIN] != -m_afFrustum[VF_RMAX]
        || m_afFrustum[VF_UMIN] != -m_afFrustum[VF_UMAX] || m_afFrustum[VF_UMAX] == 0.0f
        || m_afFrustum[VF_DMIN] == 0.0f)
    {
        return false;
    }
    // This inverts SetFrustum: uMax / dMin = 1 gives atan 45 degrees, so the field of view is 90
    // degrees.
    float fTmp = m_afFrustum[VF_UMAX] / m_afFrustum[VF_DMIN];
    rfUpFovDegrees = 2.0f * Mathf::ATan(fTmp) * Mathf::RAD_TO_DEG;
    rfAspectRatio = m_afFrustum[VF_RMAX] / m_afFrustum[VF_UMAX];
    rfDMin = m_afFrustum[VF_DMIN];
    rfDMax = m_afFrustum[VF_DMAX];
    return true;
}

void Camera::SetPerspective(bool bPerspective)
{
    m_bPerspective = bPerspective;
    // Turning perspective back on does not restore the mark. SetFrustumFromK has to be called
    // again.
    if (!bPerspective)
    {
        m_bCalibrated = false;
    }
    OnFrustumChange();
}

void Camera::SetViewport(float fLeft, float fRight, float fTop, float fBottom)
{
    m_fPortL = fLeft;
    m_fPortR = fRight;
    m_fPortT = fTop;
    m_fPortB = fBottom;
    OnViewportChange();
}

void Camera::GetViewport(float& rfLeft, float& rfRight, float& rfTop, float& rfBottom) const
{
    rfLeft = m_fPortL;
    rfRight = m_fPortR;
    rfTop = m_fPortT;
    rfBottom = m_fPortB;
}

// ---------------------------------------------------------------------------
// Intrinsics
// ---------------------------------------------------------------------------

bool Camera::FrustumFromK(int iWidth, int iHeight, float fDMin, float fDMax,
    float afFrustum[VF_QUANTITY]) const
{
    // This reads the member K, so SetFrustumFromK stores the new K before calling here.
    const KParam& rkK = m_kK;
    // Written so that NaN values are refused as well.
    if (!(rkK.fx > 0.0f) || !(rkK.fy > 0.0f) || !(fDMin > 0.0f) || rkK.width <= 0
        || rkK.height <= 0)
    {
        return false;
    }

    // The K-pixel rectangle that the target shows.
    float fU0, fU1, fV0, fV1;
    // With pixel scale kept, the target shows the centred crop of the K image. For example K
    // 1920x1080 on a 1280x720 target gives offsets (320, 180), so u spans [320, 1600] and v spans
    // [180, 900]. The offsets use integer division toward zero.
    if (m_bKeepPixelScale)
    {
        if (iWidth <= 0 || iHeight <= 0)
        {
            return false;
        }
        int iOffsetX = (rkK.width - iWidth) / 2;
        int iOffsetY = (rkK.height - iHeight) / 2;
        fU0 = (float)iOffsetX;
        fU1 = (float)(iOffsetX + iWidth);
        fV0 = (float)iOffsetY;
        fV1 = (float)(iOffsetY + iHeight);
    }
    else
    {
        fU0 = 0.0f;
        fU1 = (float)rkK.width;
        fV0 = 0.0f;
        fV1 = (float)rkK.height;
    }

    // Each pixel edge becomes a camera-space extent on the near plane by r = dMin (u - cx) / fx.
    // For example fx = 1000, cx = 960, width 1920 and dMin 0.1 give r in [-0.096, 0.096]. Because
    // v counts from the bottom, v0 maps to uMin.
    afFrustum[VF_DMIN] = fDMin;
    afFrustum[VF_DMAX] = fDMax;
    afFrustum[VF_RMIN] = fDMin * (fU0 - rkK.cx) / rkK.fx;
    afFrustum[VF_RMAX] = fDMin * (fU1 - rkK.cx) / rkK.fx;
    afFrustum[VF_UMIN] = fDMin * (fV0 - rkK.cy) / rkK.fy;
    afFrustum[VF_UMAX] = fDMin * (fV1 - rkK.cy) / rkK.fy;
    return true;
}

bool Camera::SetFrustumFromK(const KParam& rkK, float fDMin, float fDMax, int iWidth,
    int iHeight, bool bKeepPixelScale)
{
    // The old K and flag are kept so that a failure can restore them and leave the camera
    // unchanged.
    KParam kSavedK = m_kK;
    bool bSavedKeep = m_bKeepPixelScale;
    m_kK = rkK;
    m_bKeepPixelScale = bKeepPixelScale;

    float afFrustum[VF_QUANTITY];
    // The size test is made here because FrustumFromK checks the target size only when pixel scale
    // is kept.
    if (iWidth <= 0 || iHeight <= 0
        || !FrustumFromK(iWidth, iHeight, fDMin, fDMax, afFrustum))
    {
        m_kK = kSavedK;
        m_bKeepPixelScale = bSavedKeep;
        return false;
    }

    for (int i = 0; i < VF_QUANTITY; i++)
    {
        m_afFrustum[i] = afFrustum[i];
    }
    // The target size is remembered so that UpdateFrustumFromK can rebuild the frustum after the
    // principal point moves.
    m_iKTargetWidth = iWidth;
    m_iKTargetHeight = iHeight;
    m_bPerspective = true;
    m_bCalibrated = true;
    OnFrustumChange();
    return true;
}

void Camera::UpdateFrustumFromK()
{
    // On an uncalibrated camera only m_kK changes, and the frustum stays as it was set.
    if (!m_bCalibrated)
    {
        return;
    }
    float afFrustum[VF_QUANTITY];
    // The current depth range is kept. The frustum changes only if the stored K still passes
    // FrustumFromK's checks.
    if (FrustumFromK(m_iKTargetWidth, m_iKTargetHeight, m_afFrustum[VF_DMIN],
            m_afFrustum[VF_DMAX], afFrustum))
    {
        for (int i = 0; i < VF_QUANTITY; i++)
        {
            m_afFrustum[i] = afFrustum[i];
        }
        OnFrustumChange();
    }
}

void Camera::SetKCenter(float fX, float fY, bool bFromTop)
{
    m_kK.cx = fX;
    // For example with height 480, y = 0 counted from the top gives cy = 479.
    m_kK.cy = bFromTop ? (float)(m_kK.height - 1) - fY : fY;
    UpdateFrustumFromK();
}

void Camera::SetKCentered()
{
    // For example 640x480 gives (320, 240).
    m_kK.cx = 0.5f * (float)m_kK.width;
    m_kK.cy = 0.5f * (float)m_kK.height;
    UpdateFrustumFromK();
}

bool Camera::ComputeFrustumFromK(int iWidth, int iHeight, float afFrustum[VF_QUANTITY]) const
{
    if (!m_bCalibrated || iWidth <= 0 || iHeight <= 0)
    {
        return false;
    }
    return FrustumFromK(iWidth, iHeight, m_afFrustum[VF_DMIN], m_afFrustum[VF_DMAX], afFrustum);
}

void Camera::GetProjectionMatrix(int iWidth, int iHeight, Matrix4f& rkMatrix) const
{
    float afF[VF_QUANTITY];
    // When the camera is uncalibrated or the size is not positive, the stored frustum is used as
    // it is.
    if (!ComputeFrustumFromK(iWidth, iHeight, afF))
    {
        for (int i = 0; i < VF_QUANTITY; i++)
        {
            afF[i] = m_afFrustum[i];
        }
    }

    float fDMin = afF[VF_DMIN], fDMax = afF[VF_DMAX];
    float fRDiff = afF[VF_RMAX] - afF[VF_RMIN];
    float fUDiff = afF[VF_UMAX] - afF[VF_UMIN];
    float fDDiff = fDMax - fDMin;
    // A zero-width range gives zero entries instead of infinities.
    float fInvR = fRDiff != 0.0f ? 1.0f / fRDiff : 0.0f;
    float fInvU = fUDiff != 0.0f ? 1.0f / fUDiff : 0.0f;
    float fInvD = fDDiff != 0.0f ? 1.0f / fDDiff : 0.0f;
    float fRSum = afF[VF_RMAX] + afF[VF_RMIN];
    float fUSum = afF[VF_UMAX] + afF[VF_UMIN];

    rkMatrix.MakeZero();
    if (m_bPerspective)
    {
        // x_clip = 2 dMin r - (rMax + rMin) d, w_clip = d, and so on.
        rkMatrix[0][0] = 2.0f * fDMin * fInvR;
        rkMatrix[2][0] = -fRSum * fInvR;
        rkMatrix[1][1] = 2.0f * fDMin * fInvU;
        rkMatrix[2][1] = -fUSum * fInvU;
        // Depth dMin maps to z = -w and dMax to z = +w. At d = dMin the z entries give (dMin^2 -
        // dMax dMin) / (dMax - dMin) = -dMin, with w = dMin.
        rkMatrix[2][2] = (fDMax + fDMin) * fInvD;
        rkMatrix[3][2] = -2.0f * fDMax * fDMin * fInvD;
        rkMatrix[2][3] = 1.0f;
    }
    else
    {
        // The orthographic case maps each range linearly onto [-1, 1] with w = 1. For example r in
        // [-2, 2] gives x = r / 2.
        rkMatrix[0][0] = 2.0f * fInvR;
        rkMatrix[3][0] = -fRSum * fInvR;
        rkMatrix[1][1] = 2.0f * fInvU;
        rkMatrix[3][1] = -fUSum * fInvU;
        rkMatrix[2][2] = 2.0f * fInvD;
        rkMatrix[3][2] = -(fDMax + fDMin) * fInvD;
        rkMatrix[3][3] = 1.0f;
    }
}

bool Camera::Project(const Vector3f& rkWorld, Vector2f& rkPixel, int iWidth, int iHeight,
    bool bKCrop, bool bMustBeInside) const
{
    // These are the same camera coordinates that GetViewMatrix produces.
    Vector3f kDiff = rkWorld - m_kLocation;
    float fRight = m_kRVector.Dot(kDiff);
    float fUp = m_kUVector.Dot(kDiff);
    float fDepth = m_kDVector.Dot(kDiff);

    float fX, fY;
    if (m_bPerspective)
    {
        // Points on or behind the eye plane have no perspective pixel.
        if (fDepth <= 0.0f)
        {
            return false;
        }
        if (bKCrop && m_bCalibrated)
        {
            // The crop offset is divided as an integer before the cast, matching FrustumFromK, so
            // these pixels line up with a frustum built with pixel scale kept.
            fX = m_kK.cx + m_kK.fx * fRight / fDepth - (float)((m_kK.width - iWidth) / 2);
            fY = m_kK.cy + m_kK.fy * fUp / fDepth - (float)((m_kK.height - iHeight) / 2);
        }
        else
        {
            float afF[VF_QUANTITY];
            // A calibrated camera projected without bKCrop uses its intrinsics' frustum at W x H;
            // other cameras use the stored frustum.
            const float* afUse = ComputeFrustumFromK(iWidth, iHeight, afF) ? afF : m_afFrustum;
            float fRDiff = afUse[VF_RMAX] - afUse[VF_RMIN];
            float fUDiff = afUse[VF_UMAX] - afUse[VF_UMIN];
            if (fRDiff == 0.0f || fUDiff == 0.0f)
            {
                return false;
            }
            // The point is scaled onto the near plane, then placed within the frustum's extent.
            // For example r in [-1, 1], dMin 1, right 0.5 and depth 2 give 0.25, so fX = 0.625 W.
            float fScale = afUse[VF_DMIN] / fDepth;
            fX = (fScale * fRight - afUse[VF_RMIN]) / fRDiff * (float)iWidth;
            fY = (fScale * fUp - afUse[VF_UMIN]) / fUDiff * (float)iHeight;
        }
    }
    else
    {
        float fRDiff = m_afFrustum[VF_RMAX] - m_afFrustum[VF_RMIN];
        float fUDiff = m_afFrustum[VF_UMAX] - m_afFrustum[VF_UMIN];
        if (fRDiff == 0.0f || fUDiff == 0.0f)
        {
            return false;
        }
        // Orthographic projection does not divide by depth, so the depth sign does not matter.
        fX = (fRight - m_afFrustum[VF_RMIN]) / fRDiff * (float)iWidth;
        fY = (fUp - m_afFrustum[VF_UMIN]) / fUDiff * (float)iHeight;
    }

    // The pixel is written even when the bMustBeInside test below returns false.
    rkPixel = Vector2f(fX, fY);
    if (bMustBeInside
        && (fX < 0.0f || fX >= (float)iWidth || fY < 0.0f || fY >= (float)iHeight))
    {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Renderer notifications: only the renderer currently using this camera
// needs to hear of changes.
// ---------------------------------------------------------------------------

void Camera::OnFrameChange()
{
    // Another renderer may hold this camera in m_pkRenderer without using it, so it is notified
    // only when this camera is that renderer's current one.
    if (m_pkRenderer && m_pkRenderer->GetCamera() == this)
    {
        m_pkRenderer->OnFrameChange();
    }
}

void Camera::OnFrustumChange()
{
    if (m_pkRenderer && m_pkRenderer->GetCamera() == this)
    {
        m_pkRenderer->OnFrustumChange();
    }
}

void Camera::OnViewportChange()
{
    if (m_pkRenderer && m_pkRenderer->GetCamera() == this)
    {
        m_pkRenderer->OnViewportChange();
    }
}

// ---------------------------------------------------------------------------
// Streaming: the Object part; location, D, U, R; six frustum floats;
// perspective flag; viewport (4 floats); calibrated flag; K (fx, fy, cx, cy
// as float32, width, height as int32); K target width and height (int32);
// keep-pixel-scale flag.
// ---------------------------------------------------------------------------

void Camera::Load(Stream& rkStream, Stream::Link* pkLink)
{
    // Fields are read in exactly the order Save writes them.
    Object::Load(rkStream, pkLink);
    rkStream.Read(m_kLocation);
    rkStream.Read(m_kDVector);
    rkStream.Read(m_kUVector);
    rkStream.Read(m_kRVector);
    rkStream.Read(VF_QUANTITY, m_afFrustum);
    rkStream.Read(m_bPerspective);
    rkStream.Read(m_fPortL);
    rkStream.Read(m_fPortR);
    rkStream.Read(m_fPortT);
    rkStream.Read(m_fPortB);
    rkStream.Read(m_bCalibrated);
    rkStream.Read(m_kK.fx);
    rkStream.Read(m_kK.fy);
    rkStream.Read(m_kK.cx);
    rkStream.Read(m_kK.cy);
    rkStream.Read(m_kK.width);
    rkStream.Read(m_kK.height);
    rkStream.Read(m_iKTargetWidth);
    rkStream.Read(m_iKTargetHeight);
    rkStream.Read(m_bKeepPixelScale);
}

void Camera::Link(Stream& rkStream, Stream::Link* pkLink)
{
    // The camera has no streamed object links of its own, and m_pkRenderer is not streamed.
    Object::Link(rkStream, pkLink);
}

bool Camera::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void Camera::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_kLocation);
    rkStream.Write(m_kDVector);
    rkStream.Write(m_kUVector);
    rkStream.Write(m_kRVector);
    rkStream.Write(VF_QUANTITY, m_afFrustum);
    rkStream.Write(m_bPerspective);
    rkStream.Write(m_fPortL);
    rkStream.Write(m_fPortR);
    rkStream.Write(m_fPortT);
    rkStream.Write(m_fPortB);
    rkStream.Write(m_bCalibrated);
    rkStream.Write(m_kK.fx);
    rkStream.Write(m_kK.fy);
    rkStream.Write(m_kK.cx);
    rkStream.Write(m_kK.cy);
    rkStream.Write(m_kK.width);
    rkStream.Write(m_kK.height);
    rkStream.Write(m_iKTargetWidth);
    rkStream.Write(m_iKTargetHeight);
    rkStream.Write(m_bKeepPixelScale);
}

int Camera::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // The 12 floats are the four frame vectors, then come 6 frustum floats, the perspective flag
    // and 4 viewport floats. After that the calibrated flag, 4 K floats, 4 ints (K width and
    // height plus target width and height) and the keep flag. This total must change together with
    // Save.
    return Object::GetDiskUsed(rkVersion) + 12 * Stream::FLOAT_SIZE
        + VF_QUANTITY * Stream::FLOAT_SIZE + Stream::BOOL_SIZE + 4 * Stream::FLOAT_SIZE
        + Stream::BOOL_SIZE + 4 * Stream::FLOAT_SIZE + 4 * Stream::INT_SIZE
        + Stream::BOOL_SIZE;
}

StringTree* Camera::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("location =", m_kLocation));
    pkTree->Append(Format("d vector =", m_kDVector));
    pkTree->Append(Format("u vector =", m_kUVector));
    pkTree->Append(Format("r vector =", m_kRVector));
    pkTree->Append(Format("dmin =", m_afFrustum[VF_DMIN]));
    pkTree->Append(Format("dmax =", m_afFrustum[VF_DMAX]));
    pkTree->Append(Format("umin =", m_afFrustum[VF_UMIN]));
    pkTree->Append(Format("umax =", m_afFrustum[VF_UMAX]));
    pkTree->Append(Format("rmin =", m_afFrustum[VF_RMIN]));
    pkTree->Append(Format("rmax =", m_afFrustum[VF_RMAX]));
    pkTree->Append(Format("perspective =", m_bPerspective));
    pkTree->Append(Format("calibrated =", m_bCalibrated));
    // K values appear in the text only for a calibrated camera.
    if (m_bCalibrated)
    {
        pkTree->Append(Format("fx =", m_kK.fx));
        pkTree->Append(Format("fy =", m_kK.fy));
        pkTree->Append(Format("cx =", m_kK.cx));
        pkTree->Append(Format("cy =", m_kK.cy));
        pkTree->Append(Format("k width =", m_kK.width));
        pkTree->Append(Format("k height =", m_kK.height));
        pkTree->Append(Format("keep pixel scale =", m_bKeepPixelScale));
    }
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
