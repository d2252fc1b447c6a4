/*
 * Adds a 3D scene layer to the Qt renderer window: a scene root, a camera shared by the renderer
 * and the culler, keyboard navigation of the camera, keyboard and trackball rotation of one chosen
 * object, and a frame-rate counter. Changing the scene, camera or frustum always ends with the
 * camera's frustum refitted to the renderer's viewport and the visible set recomputed. Key hooks
 * only set held-key flags and roll/yaw/pitch directions; MoveCamera and MoveObject turn those
 * flags into one step of motion per call. Renderer rebuilds go through the initialize/terminate
 * renderer hooks, which reattach the camera and release scene resources.
 */
#include "KxQWindow3.h"

#include "Wm4Math.h"
#include "Wm4Renderer.h"
#include "Wm4RendererMgr.h"
#include "Wm4System.h"

#include <cmath>
#include <cstdio>

namespace KxWm4
{

// The culler starts without a camera; m_dLastTime of -1 marks the frame timer as not yet started,
// so the first MeasureTime call sets it up.
QWindow3::QWindow3(QWidget* pkParent, Qt::WindowFlags eFlags)
    : QWindow(pkParent, eFlags),
      m_bKeepAspectRatio(true),
      m_kCuller(0, 0, nullptr),
      m_fTrnSpeed(0.0f), m_fTrnSpeedFactor(0.0f),
      m_fRotSpeed(0.0f), m_fRotSpeedFactor(0.0f),
      m_bUArrowPressed(false), m_bDArrowPressed(false),
      m_bLArrowPressed(false), m_bRArrowPressed(false),
      m_bPgUpPressed(false), m_bPgDnPressed(false),
      m_bHomePressed(false), m_bEndPressed(false),
      m_bInsertPressed(false), m_bDeletePressed(false),
      m_bCameraMoveable(false),
      m_iDoRoll(0), m_iDoYaw(0), m_iDoPitch(0),
      m_fXTrack0(0.0f), m_fYTrack0(0.0f), m_fXTrack1(0.0f), m_fYTrack1(0.0f),
      m_kSaveRotate(Wm4::Matrix3f::ZERO),
      m_bUseTrackBall(true), m_bTrackBallDown(false),
      m_bObjectMoveable(false),
      m_dLastTime(-1.0), m_dAccumulatedTime(0.0), m_dFrameRate(0.0),
      m_iFrameCount(0), m_iAccumulatedFrameCount(0), m_iTimer(30), m_iMaxTimer(30)
{
    // The navigation axes stay zero until InitializeCameraMotion copies them from a camera.
    for (int i = 0; i < 3; i++)
    {
        m_akWorldAxis[i] = Wm4::Vector3f::ZERO;
    }
}

// The culler is detached before the camera reference is dropped, so it is not left pointing at a
// camera this window no longer holds.
QWindow3::~QWindow3()
{
    m_spkMotionObject = nullptr;
    m_kCuller.SetCamera(nullptr);
    m_spkCamera = nullptr;
    m_spkScene = nullptr;
}

// ---------------------------------------------------------------- scene

void QWindow3::RefreshVisibleSet()
{
    // The culler is always given the current camera, even a null one; the visible set is computed
    // only when both a camera and a scene exist.
    m_kCuller.SetCamera(m_spkCamera);
    if (m_spkCamera && m_spkScene)
    {
        m_kCuller.ComputeVisibleSet(m_spkScene);
    }
}

void QWindow3::SetScene(Wm4::Pointer<Wm4::Node> spkScene)
{
    // The old scene's GPU resources are released under this window's context before the reference
    // is replaced, since the renderer would otherwise keep them for a scene that may be gone.
    MakeContextCurrent();
    if (m_pkRenderer && m_spkScene)
    {
        m_pkRenderer->ReleaseAllResources(m_spkScene);
    }
    m_spkScene = spkScene;
    if (m_spkScene)
    {
        // Geometric state is updated before render state, then the frustum is refitted and the
        // visible set recomputed; a null scene just clears the reference.
        m_spkScene->UpdateGS();
        m_spkScene->UpdateRS();
        KeepCameraAspectRatio(GetCamera());
        RefreshVisibleSet();
    }
}

void QWindow3::OnSceneChanged()
{
    // To be called after the caller edits the scene or its transforms; without it the culler works
    // from stale world bounds.
    if (m_spkScene)
    {
        m_spkScene->UpdateGS();
        m_spkScene->UpdateRS();
    }
    if (m_spkCamera)
    {
        KeepCameraAspectRatio(m_spkCamera);
        RefreshVisibleSet();
    }
}

void QWindow3::SetCamera(Wm4::Camera* pkCamera)
{
    // The camera is fitted to the current viewport straight away, so a camera built for another
    // window size is reshaped here.
    m_spkCamera = pkCamera;
    KeepCameraAspectRatio(m_spkCamera);
    RefreshVisibleSet();
}

Wm4::Camera* QWindow3::GetCamera()
{
    return m_spkCamera;
}

void QWindow3::OnCameraChanged(bool bKeepAspect)
{
    // Pass false to keep a frustum the caller set deliberately; the visible set is recomputed
    // either way.
    if (bKeepAspect)
    {
        KeepCameraAspectRatio(m_spkCamera);
    }
    RefreshVisibleSet();
}

void QWindow3::LoadAllResources(Wm4::Spatial* pkObject)
{
    // Loading needs this window's context current, which is why it comes before the renderer call.
    MakeContextCurrent();
    if (m_pkRenderer && pkObject)
    {
        m_pkRenderer->LoadAllResources(pkObject);
    }
}

void QWindow3::ReleaseAllResources(Wm4::Spatial* pkObject)
{
    MakeContextCurrent();
    if (m_pkRenderer && pkObject)
    {
        m_pkRenderer->ReleaseAllResources(pkObject);
    }
}

// ------------------------------------------------------------ life cycle

bool QWindow3::OnInitialize()
{
    // Every initialization makes a fresh camera and attaches it to the renderer; the motion object
    // is cleared so earlier object motion does not carry over.
    m_spkCamera = new Wm4::Camera;
    MakeContextCurrent();
    if (m_pkRenderer)
    {
        m_pkRenderer->SetCamera(m_spkCamera);
    }
    KeepCameraAspectRatio(m_spkCamera);
    m_spkMotionObject = nullptr;
    return true;
}

void QWindow3::OnTerminate()
{
    // The culler's camera is cleared before the camera reference is dropped, matching the
    // destructor's order.
    m_kCuller.SetCamera(nullptr);
    m_spkCamera = nullptr;
    m_spkMotionObject = nullptr;
    m_spkScene = nullptr;
}

void QWindow3::OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera)
{
    // On a rebuild the camera passed in, not necessarily m_spkCamera, is attached to the new
    // renderer and refitted to its size.
    QWindow::OnInitializeRenderer(eReset, pkCamera);
    if (m_pkRenderer && pkCamera)
    {
        m_pkRenderer->SetCamera(pkCamera);
        KeepCameraAspectRatio(pkCamera);
    }
}

void QWindow3::OnTerminateRenderer(ResetContext eReset)
{
    // Scene resources belong to the renderer about to end, so they are released before the base
    // tears it down.
    if (m_pkRenderer && m_spkScene)
    {
        m_pkRenderer->ReleaseAllResources(m_spkScene);
    }
    QWindow::OnTerminateRenderer(eReset);
}

void QWindow3::InternalOnResize()
{
    // Called by the base after a resize so the frustum follows the new window shape.
    KeepCameraAspectRatio(GetCamera());
}

// --------------------------------------------------------------- frustum

void QWindow3::GetViewportSize(float& rfWidth, float& rfHeight) const
{
    // Both outputs are zero without a renderer or a renderer camera, which callers treat as no
    // size.
    rfWidth = 0.0f;
    rfHeight = 0.0f;
    if (!m_pkRenderer || !m_pkRenderer->GetCamera())
    {
        return;
    }
    float fLeft, fRight, fTop, fBottom;
    m_pkRenderer->GetCamera()->GetViewport(fLeft, fRight, fTop, fBottom);
    // Viewport edges are fractions of the renderer size: left 0, right 0.5 on an 800-pixel-wide
    // renderer give 400 pixels.
    rfWidth = (fRight - fLeft) * (float)m_pkRenderer->GetWidth();
    rfHeight = (fTop - fBottom) * (float)m_pkRenderer->GetHeight();
}

void QWindow3::KeepCameraAspectRatio(Wm4::Camera* pkCamera)
{
    if (!pkCamera || !m_pkRenderer)
    {
        return;
    }
    float fWidth, fHeight;
    GetViewportSize(fWidth, fHeight);
    // A window shrunk to nothing has no aspect ratio to follow.
    if (fWidth < 1.0f || fHeight < 1.0f)
    {
        return;
    }
    // A calibrated camera rebuilds its frustum from its own calibration for the new pixel size;
    // the keep-aspect flag is passed through instead of tested here.
    if (pkCamera->IsCalibrated())
    {
        pkCamera->SetFrustumFromK(pkCamera->GetK(), pkCamera->GetDMin(), pkCamera->GetDMax(),
            (int)fWidth, (int)fHeight, m_bKeepAspectRatio);
        return;
    }
    float fFov, fAspect, fDMin, fDMax;
    // Otherwise only the aspect is replaced, keeping field of view and depth range, and only when
    // GetFrustum reports a frustum to read; a viewport 800 by 600 gives aspect 1.333.
    if (m_bKeepAspectRatio && pkCamera->GetFrustum(fFov, fAspect, fDMin, fDMax))
    {
        pkCamera->SetFrustum(fFov, fWidth / fHeight, fDMin, fDMax);
    }
}

void QWindow3::SetPerspectiveFrustum(float fDMin, float fDMax, float fFov)
{
    if (!m_spkCamera)
    {
        return;
    }
    float fWidth, fHeight;
    GetViewportSize(fWidth, fHeight);
    // fFov is a full vertical angle in radians: with fDMin 1 and fFov pi/2, fUp = tan(pi/4) = 1,
    // and on an 800 by 600 viewport fRight = 1.333.
    const float fUp = fDMin * std::tan(0.5f * fFov);
    // A zero-height viewport falls back to a square frustum rather than dividing by zero.
    const float fAspect = fHeight > 0.0f ? fWidth / fHeight : 1.0f;
    const float fRight = fAspect * fUp;
    MakeContextCurrent();
    m_spkCamera->SetPerspective(true);
    m_spkCamera->SetFrustum(fDMin, fDMax, -fUp, fUp, -fRight, fRight);
    KeepCameraAspectRatio(m_spkCamera);
    RefreshVisibleSet();
}

void QWindow3::SetOrthographicFrustum(float fDMin, float fDMax)
{
    if (!m_spkCamera)
    {
        return;
    }
    float fWidth, fHeight;
    GetViewportSize(fWidth, fHeight);
    // Orthographic extents are in pixels: an 800 by 600 viewport gives up ±300 and right ±400.
    const float fUp = 0.5f * fHeight;
    const float fRight = 0.5f * fWidth;
    MakeContextCurrent();
    m_spkCamera->SetPerspective(false);
    m_spkCamera->SetFrustum(fDMin, fDMax, -fUp, fUp, -fRight, fRight);
    KeepCameraAspectRatio(m_spkCamera);
    RefreshVisibleSet();
}

void QWindow3::ZoomTo(Wm4::Spatial* pkObject, float fZoom)
{
    if (!pkObject || !m_spkCamera)
    {
        return;
    }
    // Example: radius 2 and zoom 3 put the camera at (0, -6, 0), looking along +Y with +Z up and
    // +X right.
    const float fRadius = pkObject->WorldBound.GetRadius();
    MakeContextCurrent();
    // The position is measured from the world origin, not from the
    // object's centre.
    m_spkCamera->SetFrame(Wm4::Vector3f(0.0f, -fZoom * fRadius, 0.0f), Wm4::Vector3f::UNIT_Y,
        Wm4::Vector3f::UNIT_Z, Wm4::Vector3f::UNIT_X);
    KeepCameraAspectRatio(m_spkCamera);
    RefreshVisibleSet();
    // Repaints only when auto update is on; otherwise the caller must refresh.
    if (m_bAutoUpdate)
    {
        update();
    }
}

// ----------------------------------------------------------- navigation

void QWindow3::InitializeCameraMotion(float fTrnSpeed, float fRotSpeed, float fTrnSpeedFactor,
    float fRotSpeedFactor)
{
    m_fTrnSpeed = fTrnSpeed;
    m_fRotSpeed = fRotSpeed;
    m_fTrnSpeedFactor = fTrnSpeedFactor;
    m_fRotSpeedFactor = fRotSpeedFactor;
    m_bCameraMoveable = true;
    // The camera's current direction, up and right become the navigation axes; without a camera
    // the axes keep their previous values.
    if (m_spkCamera)
    {
        m_akWorldAxis[0] = m_spkCamera->GetDVector();
        m_akWorldAxis[1] = m_spkCamera->GetUVector();
        m_akWorldAxis[2] = m_spkCamera->GetRVector();
    }
}

bool QWindow3::OnKeyDown(unsigned char ucKey, int, int, unsigned int)
{
    // Speed keys change step sizes only once camera motion is set up, but still report the key as
    // handled. Example: speed 0.1 with factor 2 becomes 0.2 after 'T' and back to 0.1 after 't'.
    switch (ucKey)
    {
    case '?':
        ResetTime();
        return true;
    case 'T':
        if (m_bCameraMoveable)
            m_fTrnSpeed *= m_fTrnSpeedFactor;
        return true;
    case 't':
        // Division is skipped for a zero factor.
        if (m_bCameraMoveable && m_fTrnSpeedFactor != 0.0f)
            m_fTrnSpeed /= m_fTrnSpeedFactor;
        return true;
    case 'R':
        if (m_bCameraMoveable)
            m_fRotSpeed *= m_fRotSpeedFactor;
        return true;
    case 'r':
        if (m_bCameraMoveable && m_fRotSpeedFactor != 0.0f)
            m_fRotSpeed /= m_fRotSpeedFactor;
        return true;
    default:
        return false;
    }
}

bool QWindow3::OnSpecialKeyDown(int iKey, int, int, unsigned int)
{
    // Camera keys are checked first; a key that is neither a camera key nor an enabled object key
    // returns false so other handling can see it.
    if (m_bCameraMoveable)
    {
        switch (iKey)
        {
        case Qt::Key_Up: m_bUArrowPressed = true; return true;
        case Qt::Key_Down: m_bDArrowPressed = true; return true;
        case Qt::Key_Left: m_bLArrowPressed = true; return true;
        case Qt::Key_Right: m_bRArrowPressed = true; return true;
        case Qt::Key_PageUp: m_bPgUpPressed = true; return true;
        case Qt::Key_PageDown: m_bPgDnPressed = true; return true;
        case Qt::Key_Home: m_bHomePressed = true; return true;
        case Qt::Key_End: m_bEndPressed = true; return true;
        case Qt::Key_Insert: m_bInsertPressed = true; return true;
        case Qt::Key_Delete: m_bDeletePressed = true; return true;
        default: break;
        }
    }
    if (m_bObjectMoveable)
    {
        switch (iKey)
        {
        // Each pair sets a direction of -1 or 1 for one axis; a later press of the other key of a
        // pair overrides the first.
        case Qt::Key_F1: m_iDoRoll = -1; return true;
        case Qt::Key_F2: m_iDoRoll = 1; return true;
        case Qt::Key_F3: m_iDoYaw = -1; return true;
        case Qt::Key_F4: m_iDoYaw = 1; return true;
        case Qt::Key_F5: m_iDoPitch = -1; return true;
        case Qt::Key_F6: m_iDoPitch = 1; return true;
        default: break;
        }
    }
    return false;
}

bool QWindow3::OnSpecialKeyUp(int iKey, int, int, unsigned int)
{
    if (m_bCameraMoveable)
    {
        switch (iKey)
        {
        case Qt::Key_Up: m_bUArrowPressed = false; return true;
        case Qt::Key_Down: m_bDArrowPressed = false; return true;
        case Qt::Key_Left: m_bLArrowPressed = false; return true;
        case Qt::Key_Right: m_bRArrowPressed = false; return true;
        case Qt::Key_PageUp: m_bPgUpPressed = false; return true;
        case Qt::Key_PageDown: m_bPgDnPressed = false; return true;
        case Qt::Key_Home: m_bHomePressed = false; return true;
        case Qt::Key_End: m_bEndPressed = false; return true;
        case Qt::Key_Insert: m_bInsertPressed = false; return true;
        case Qt::Key_Delete: m_bDeletePressed = false; return true;
        default: break;
        }
    }
    if (m_bObjectMoveable)
    {
        switch (iKey)
        {
        // Releasing either key of a pair stops that axis, even if the other key of the pair is
        // still held.
        case Qt::Key_F1:
        case Qt::Key_F2: m_iDoRoll = 0; return true;
        case Qt::Key_F3:
        case Qt::Key_F4: m_iDoYaw = 0; return true;
        case Qt::Key_F5:
        case Qt::Key_F6: m_iDoPitch = 0; return true;
        default: break;
        }
    }
    return false;
}

// Each held key applies one step, so several keys combine in one call; the result tells whether
// the camera changed.
bool QWindow3::MoveCamera()
{
    if (!m_bCameraMoveable || !m_spkCamera)
    {
        return false;
    }
    bool bMoved = false;
    if (m_bUArrowPressed) { MoveForward(); bMoved = true; }
    if (m_bDArrowPressed) { MoveBackward(); bMoved = true; }
    if (m_bHomePressed) { MoveUp(); bMoved = true; }
    if (m_bEndPressed) { MoveDown(); bMoved = true; }
    if (m_bLArrowPressed) { TurnLeft(); bMoved = true; }
    if (m_bRArrowPressed) { TurnRight(); bMoved = true; }
    if (m_bPgUpPressed) { LookUp(); bMoved = true; }
    if (m_bPgDnPressed) { LookDown(); bMoved = true; }
    if (m_bInsertPressed) { MoveRight(); bMoved = true; }
    if (m_bDeletePressed) { MoveLeft(); bMoved = true; }
    return bMoved;
}

void QWindow3::MoveForward()
{
    // Steps use the saved navigation axes, not the camera's current direction, so looking up or
    // down does not tilt forward motion.
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() + m_fTrnSpeed * m_akWorldAxis[0]);
}

void QWindow3::MoveBackward()
{
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() - m_fTrnSpeed * m_akWorldAxis[0]);
}

void QWindow3::MoveUp()
{
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() + m_fTrnSpeed * m_akWorldAxis[1]);
}

void QWindow3::MoveDown()
{
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() - m_fTrnSpeed * m_akWorldAxis[1]);
}

void QWindow3::MoveRight()
{
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() + m_fTrnSpeed * m_akWorldAxis[2]);
}

void QWindow3::MoveLeft()
{
    m_spkCamera->SetLocation(m_spkCamera->GetLocation() - m_fTrnSpeed * m_akWorldAxis[2]);
}

void QWindow3::RotateCameraAxes(const Wm4::Matrix3f& rkRotate, bool bWorldAxes)
{
    // Turning rotates the saved direction and right axes about the saved up axis, which is left
    // alone; looking up or down turns only the camera's own axes.
    if (bWorldAxes)
    {
        m_akWorldAxis[0] = rkRotate * m_akWorldAxis[0];
        m_akWorldAxis[2] = rkRotate * m_akWorldAxis[2];
    }
    m_spkCamera->SetAxes(rkRotate * m_spkCamera->GetDVector(),
        rkRotate * m_spkCamera->GetUVector(), rkRotate * m_spkCamera->GetRVector());
}

void QWindow3::TurnLeft()
{
    // Turning rotates about the saved up axis by m_fRotSpeed radians per step; right turns use the
    // negated angle.
    RotateCameraAxes(Wm4::Matrix3f(m_akWorldAxis[1], m_fRotSpeed), true);
}

void QWindow3::TurnRight()
{
    RotateCameraAxes(Wm4::Matrix3f(m_akWorldAxis[1], -m_fRotSpeed), true);
}

void QWindow3::LookUp()
{
    // Looking up or down turns about the saved right axis and leaves the saved axes alone.
    RotateCameraAxes(Wm4::Matrix3f(m_akWorldAxis[2], m_fRotSpeed), false);
}

void QWindow3::LookDown()
{
    RotateCameraAxes(Wm4::Matrix3f(m_akWorldAxis[2], -m_fRotSpeed), false);
}

// ------------------------------------------------------- object motion

void QWindow3::InitializeObjectMotion(Wm4::Spatial* pkMotionObject)
{
    m_bObjectMoveable = true;
    m_spkMotionObject = pkMotionObject;
}

bool QWindow3::MoveObject()
{
    if (!m_bCameraMoveable || !m_spkMotionObject)
    {
        return false;
    }
    // While a trackball drag is active, keyboard rotation is suspended but the object still counts
    // as moved.
    if (m_bTrackBallDown)
    {
        return true;
    }
    int iAxis;
    int iDirection;
    // Only one axis turns per call, with roll taking priority over yaw and yaw over pitch.
    if (m_iDoRoll != 0) { iAxis = 0; iDirection = m_iDoRoll; }
    else if (m_iDoYaw != 0) { iAxis = 1; iDirection = m_iDoYaw; }
    else if (m_iDoPitch != 0) { iAxis = 2; iDirection = m_iDoPitch; }
    else return false;

    const float fAngle = m_fRotSpeed * (float)iDirection;
    Wm4::Spatial* pkParent = m_spkMotionObject->GetParent();
    Wm4::Vector3f kAxis;
    if (pkParent)
    {
        // The rotation axis is a column of the parent's world rotation, so roll, yaw and pitch
        // follow the parent's frame; a root object uses world X, Y and Z.
        kAxis = pkParent->World.GetRotate().GetColumn(iAxis);
    }
    else
    {
        kAxis = iAxis == 0 ? Wm4::Vector3f::UNIT_X
              : iAxis == 1 ? Wm4::Vector3f::UNIT_Y : Wm4::Vector3f::UNIT_Z;
    }
    Wm4::Matrix3f kRotate = Wm4::Matrix3f(kAxis, fAngle) * m_spkMotionObject->Local.GetRotate();
    // Repeated small rotations accumulate rounding, so the matrix is re-orthonormalized before it
    // is stored.
    kRotate.Orthonormalize();
    m_spkMotionObject->Local.SetRotate(kRotate);
    return true;
}

// Maps pixels to a square centred on the window, scaled by the smaller side. Example: 800 by 600
// and pixel (700, 300) give x = (1400 - 800) / 600 = 1 and y = -2 / 600.
bool QWindow3::TrackBallPoint(int iX, int iY, float& rfX, float& rfY) const
{
    if (!m_pkRenderer)
    {
        return false;
    }
    const float fWidth = (float)m_pkRenderer->GetWidth();
    const float fHeight = (float)m_pkRenderer->GetHeight();
    const float fMin = fWidth < fHeight ? fWidth : fHeight;
    if (fMin <= 0.0f)
    {
        return false;
    }
    const float fMult = 1.0f / fMin;
    rfX = (2.0f * (float)iX - fWidth) * fMult;
    rfY = (fHeight - 2.0f * (float)iY - 2.0f) * fMult;
    return true;
}

bool QWindow3::OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int)
{
    if (!m_bUseTrackBall || iButton != (int)Qt::LeftButton || !m_spkMotionObject)
    {
        return false;
    }
    // State 2 starts a drag and saves the object's rotation and start point; any other state ends
    // the drag.
    if (iState == 2)
    {
        float fX, fY;
        if (!TrackBallPoint(iX, iY, fX, fY))
        {
            return false;
        }
        m_bTrackBallDown = true;
        // Drags are measured from this saved rotation, so each motion event replaces the previous
        // drag rotation rather than adding to it.
        m_kSaveRotate = m_spkMotionObject->Local.GetRotate();
        m_fXTrack0 = fX;
        m_fYTrack0 = fY;
    }
    else
    {
        m_bTrackBallDown = false;
    }
    return true;
}

bool QWindow3::OnMotion(int iButtons, int iX, int iY, unsigned int)
{
    if (!m_bUseTrackBall || !(iButtons & (int)Qt::LeftButton) || !m_bTrackBallDown
        || !m_spkMotionObject)
    {
        return false;
    }
    float fX, fY;
    if (!TrackBallPoint(iX, iY, fX, fY))
    {
        return false;
    }
    // The start point stays fixed for the whole drag; only the end point moves.
    m_fXTrack1 = fX;
    m_fYTrack1 = fY;
    RotateTrackBall(m_fXTrack0, m_fYTrack0, m_fXTrack1, m_fYTrack1);
    return true;
}

void QWindow3::RotateTrackBall(float fX0, float fY0, float fX1, float fY1)
{
    if ((fX0 == fX1 && fY0 == fY1) || !m_spkCamera || !m_spkMotionObject)
    {
        return;
    }

    // Lift both points onto the unit sphere (the height points away from
    // the viewer) and write them as (direction, up, right).
    auto lift = [](float fX, float fY)
    {
        // Points outside the unit disc are pulled onto its rim with zero height; (0.6, 0) inside
        // it gets height 0.8 and becomes (-0.8, 0, 0.6).
        float fLength = Wm4::Mathf::Sqrt(fX * fX + fY * fY);
        float fZ;
        if (fLength > 1.0f)
        {
            fX /= fLength;
            fY /= fLength;
            fZ = 0.0f;
        }
        else
        {
            const float fZSqr = 1.0f - fX * fX - fY * fY;
            fZ = fZSqr > 0.0f ? Wm4::Mathf::Sqrt(fZSqr) : 0.0f;
        }
        fZ *= -1.0f;
        return Wm4::Vector3f(fZ, fY, fX);
    };
    const Wm4::Vector3f kVec0 = lift(fX0, fY0);
    const Wm4::Vector3f kVec1 = lift(fX1, fY1);

    // The rotation turns the first lifted point onto the second: axis from their cross product,
    // angle from the arc cosine of their dot product.
    Wm4::Vector3f kAxis = kVec0.Cross(kVec1);
    const float fDot = kVec0.Dot(kVec1);
    float fAngle;
    if (kAxis.Normalize() > Wm4::Mathf::ZERO_TOLERANCE)
    {
        fAngle = Wm4::Mathf::ACos(fDot);
    }
    else if (fDot < 0.0f)
    {
        // Opposite points: any axis perpendicular to them.
        const float fInvLength = Wm4::Mathf::InvSqrt(fX0 * fX0 + fY0 * fY0);
        kAxis = Wm4::Vector3f(fY0 * fInvLength, -fX0 * fInvLength, 0.0f);
        fAngle = Wm4::Mathf::PI;
    }
    else
    {
        // Identical directions give no rotation.
        kAxis = Wm4::Vector3f::UNIT_X;
        fAngle = 0.0f;
    }

    // The axis is in camera coordinates (direction, up, right) and is turned into a world axis
    // with the camera's axes.
    const Wm4::Vector3f kWorldAxis = kAxis.X() * m_spkCamera->GetDVector()
        + kAxis.Y() * m_spkCamera->GetUVector() + kAxis.Z() * m_spkCamera->GetRVector();
    const Wm4::Matrix3f kTrackRotate(kWorldAxis, fAngle);

    Wm4::Matrix3f kLocalRotate;
    Wm4::Spatial* pkParent = m_spkMotionObject->GetParent();
    if (pkParent)
    {
        const Wm4::Matrix3f& rkP = pkParent->World.GetRotate();
        // For a child object the world rotation is conjugated by the parent's world rotation,
        // giving the same turn in the parent's frame before it is applied to the saved rotation.
        kLocalRotate = rkP.TransposeTimes(kTrackRotate) * rkP * m_kSaveRotate;
    }
    else
    {
        kLocalRotate = kTrackRotate * m_kSaveRotate;
    }
    // Re-orthonormalized to keep rounding from skewing the stored rotation.
    kLocalRotate.Orthonormalize();
    m_spkMotionObject->Local.SetRotate(kLocalRotate);
}

// ------------------------------------------------------------ frame rate

void QWindow3::MeasureTime()
{
    // The first call after the -1 marker starts the clock and clears all counters.
    if (m_dLastTime == -1.0)
    {
        m_dLastTime = Wm4::System::GetTime();
        m_dAccumulatedTime = 0.0;
        m_dFrameRate = 0.0;
        m_iFrameCount = 0;
        m_iAccumulatedFrameCount = 0;
        m_iTimer = m_iMaxTimer;
    }
    // Time is sampled only every m_iMaxTimer calls, 30 by default, and the frames counted since
    // are added to the totals then.
    if (--m_iTimer <= 0)
    {
        const double dCurrentTime = Wm4::System::GetTime();
        m_dAccumulatedTime += dCurrentTime - m_dLastTime;
        m_dLastTime = dCurrentTime;
        m_iAccumulatedFrameCount += m_iFrameCount;
        m_iFrameCount = 0;
        m_iTimer = m_iMaxTimer;
    }
}

void QWindow3::DrawFrameRate(int iX, int iY, const Wm4::ColorRGBA& rkColor)
{
    // The rate is frames over elapsed seconds: 600 frames in 10 seconds prints "fps: 60.0"; with
    // no time measured yet it shows 0.
    m_dFrameRate = m_dAccumulatedTime > 0.0
        ? (double)m_iAccumulatedFrameCount / m_dAccumulatedTime : 0.0;
    char acMessage[256];
    std::snprintf(acMessage, sizeof(acMessage), "fps: %.1lf", m_dFrameRate);
    if (m_pkRenderer)
    {
        // Without a renderer the rate is still computed but nothing is drawn.
        m_pkRenderer->Draw(iX, iY, rkColor, acMessage);
    }
}

}
