// A render window for looking at a scene with a free camera: it owns a
// scene root, a camera and a culler, keeps the camera's frustum matched to
// the viewport, and offers keyboard navigation, keyboard and trackball
// rotation of one chosen object, camera placement around an object and a
// frame-rate counter. It draws nothing itself: a subclass draws the visible
// set and calls MoveCamera, MoveObject, MeasureTime, UpdateFrameCount and
// DrawFrameRate from its OnIdle.
#pragma once

#include "KxQWindow.h"

#include "Wm4Camera.h"
#include "Wm4ColorRGBA.h"
#include "Wm4Culler.h"
#include "Wm4Matrix3.h"
#include "Wm4Node.h"
#include "Wm4Pointer.h"
#include "Wm4Spatial.h"
#include "Wm4Vector3.h"

namespace KxWm4
{

class QWindow3 : public QWindow
{
    Q_OBJECT

public:
    explicit QWindow3(QWidget* pkParent = nullptr, Qt::WindowFlags eFlags = Qt::WindowFlags());
    virtual ~QWindow3();

    Wm4::Pointer<Wm4::Node> GetScene() const { return m_spkScene; }
    void SetScene(Wm4::Pointer<Wm4::Node> spkScene);
    // Call after changing the scene's content.
    void OnSceneChanged();

    void SetCamera(Wm4::Camera* pkCamera);
    Wm4::Camera* GetCamera() override;

    // fFov: the full vertical field of view in radians.
    void SetPerspectiveFrustum(float fDMin, float fDMax, float fFov);
    // One world unit per pixel.
    void SetOrthographicFrustum(float fDMin, float fDMax);
    void GetViewportSize(float& rfWidth, float& rfHeight) const;
    // Looks at the object along +Y from zoom times its bounding radius.
    void ZoomTo(Wm4::Spatial* pkObject, float fZoom);

    void LoadAllResources(Wm4::Spatial* pkObject);
    void ReleaseAllResources(Wm4::Spatial* pkObject);
    void ResetTime() { m_dLastTime = -1.0; }

    bool GetKeepAspectRatio() const { return m_bKeepAspectRatio; }
    void SetKeepAspectRatio(bool bKeep) { m_bKeepAspectRatio = bKeep; }
    const Wm4::Culler& GetCuller() const { return m_kCuller; }
    Wm4::Culler& GetCuller() { return m_kCuller; }
    float GetTranslationSpeed() const { return m_fTrnSpeed; }
    float GetRotationSpeed() const { return m_fRotSpeed; }
    Wm4::Spatial* GetMotionObject() const { return m_spkMotionObject; }
    bool GetUseTrackBall() const { return m_bUseTrackBall; }
    void SetUseTrackBall(bool bUse) { m_bUseTrackBall = bUse; }
    double GetFrameRate() const { return m_dFrameRate; }
    int GetFrameCount() const { return m_iFrameCount; }
    int GetAccumulatedFrameCount() const { return m_iAccumulatedFrameCount; }
    double GetAccumulatedTime() const { return m_dAccumulatedTime; }
    int GetMaxTimer() const { return m_iMaxTimer; }
    void SetMaxTimer(int iMaxTimer) { m_iMaxTimer = iMaxTimer > 0 ? iMaxTimer : 1; }

    bool OnInitialize() override;
    void OnTerminate() override;
    bool OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnSpecialKeyUp(int iKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int uiModifiers) override;
    bool OnMotion(int iButtons, int iX, int iY, unsigned int uiModifiers) override;

protected:
    virtual bool MoveCamera();
    virtual void MoveForward();
    virtual void MoveBackward();
    virtual void MoveUp();
    virtual void MoveDown();
    virtual void MoveLeft();
    virtual void MoveRight();
    virtual void TurnLeft();
    virtual void TurnRight();
    virtual void LookUp();
    virtual void LookDown();

    void OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera) override;
    void OnTerminateRenderer(ResetContext eReset) override;
    void InternalOnResize() override;

    void OnCameraChanged(bool bKeepAspect);
    void MeasureTime();
    void UpdateFrameCount() { m_iFrameCount++; }
    void DrawFrameRate(int iX, int iY, const Wm4::ColorRGBA& rkColor);
    void InitializeCameraMotion(float fTrnSpeed, float fRotSpeed, float fTrnSpeedFactor,
        float fRotSpeedFactor);
    void InitializeObjectMotion(Wm4::Spatial* pkMotionObject);
    bool MoveObject();
    void RotateTrackBall(float fX0, float fY0, float fX1, float fY1);

    bool m_bKeepAspectRatio;
    Wm4::Pointer<Wm4::Node> m_spkScene;
    Wm4::Culler m_kCuller;
    Wm4::Pointer<Wm4::Camera> m_spkCamera;

    Wm4::Vector3f m_akWorldAxis[3];  // direction, up, right
    float m_fTrnSpeed, m_fTrnSpeedFactor;
    float m_fRotSpeed, m_fRotSpeedFactor;
    bool m_bUArrowPressed, m_bDArrowPressed, m_bLArrowPressed, m_bRArrowPressed;
    bool m_bPgUpPressed, m_bPgDnPressed, m_bHomePressed, m_bEndPressed;
    bool m_bInsertPressed, m_bDeletePressed;
    bool m_bCameraMoveable;

    Wm4::Pointer<Wm4::Spatial> m_spkMotionObject;
    int m_iDoRoll, m_iDoYaw, m_iDoPitch;
    float m_fXTrack0, m_fYTrack0, m_fXTrack1, m_fYTrack1;
    Wm4::Matrix3f m_kSaveRotate;
    bool m_bUseTrackBall, m_bTrackBallDown;
    bool m_bObjectMoveable;

    double m_dLastTime, m_dAccumulatedTime, m_dFrameRate;
    int m_iFrameCount, m_iAccumulatedFrameCount, m_iTimer, m_iMaxTimer;

private:
    void KeepCameraAspectRatio(Wm4::Camera* pkCamera);
    void RefreshVisibleSet();
    void RotateCameraAxes(const Wm4::Matrix3f& rkRotate, bool bWorldAxes);
    // The cursor position on the trackball, from the renderer's size.
    bool TrackBallPoint(int iX, int iY, float& rfX, float& rfY) const;
};

}
