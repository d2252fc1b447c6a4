// The augmented-reality view of the try-on: the live camera stream on a
// background screen polygon, the scene holding the head model and the
// glasses drawn over it with the calibrated camera, an optional foreground
// image and the frame rate. An application can take the whole frame over
// with a decorator, which then receives the window's renderer events, input
// and every stream frame and draws the frame itself.
//
// Drawing happens on the GUI thread on every repaint or Refresh; the window
// has no timer of its own.
#pragma once

#include "KxQWindow.h"

#include "KxARAvatar.h"
#include "KxARStream.h"
#include "KxScreenPolygon.h"
#include "KxWindowCallbacks.h"

#include "Wm4Camera.h"
#include "Wm4ColorRGBA.h"
#include "Wm4Culler.h"
#include "Wm4Image.h"
#include "Wm4Node.h"
#include "Wm4Pointer.h"

#include <memory>
#include <string>

namespace Kx
{

struct TrackerContext;

class ARWindow;

// Takes a window's frame over between Start and Stop. A decorator may
// outlive its window (a window closed by the user deletes itself): it then
// no longer touches it.
class ARWindowDecorator
{
public:
    explicit ARWindowDecorator(ARWindow& rkWindow);
    ARWindowDecorator(const ARWindowDecorator&) = default;
    ARWindowDecorator& operator=(const ARWindowDecorator&) = delete;
    // A decorator still installed in a living window leaves it first.
    virtual ~ARWindowDecorator();

    // A renderer came (iReset 1 when it replaces one during a context reset,
    // a parent change or a rebuild after resizes). By then the window has
    // rebuilt everything it draws with on it: the stream's background
    // polygon, the camera's frustum and any tracking context it keeps up to
    // date (SetTrackerContext). A decorator may build its tracker set-up
    // here from the window's objects.
    virtual void OnInitializeRenderer(int iReset, Wm4::Camera* pkCamera);
    // The renderer is about to go; a decorator lets go of what it made on
    // it.
    virtual void OnTerminateRenderer(int iReset);
    // Draws and presents the whole frame.
    virtual void OnIdle();
    virtual void OnResize();
    virtual bool OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnSpecialKeyUp(int iKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnMotion(int iButtons, int iX, int iY, unsigned int uiModifiers);
    // The newest stream frame, in the renderer's byte layout, inside the
    // locked background texture.
    virtual void ProcessStream(unsigned char* aucTexels);
    // Installs this decorator in its window.
    virtual void Start();
    // Removes the window's decorator.
    virtual void Stop();

    ARWindow& GetWindow() const { return m_rkWindow; }

protected:
    // False once the window has been destroyed: a decorator that may
    // outlive its window asks before it touches m_rkWindow.
    bool HasWindow() const { return m_spkWindowAlive && *m_spkWindowAlive; }

    ARWindow& m_rkWindow;

private:
    // The window's own record of itself, emptied when it is destroyed.
    std::shared_ptr<ARWindow*> m_spkWindowAlive;
};

class ARWindow : public KxWm4::QWindow, public IAvatarHolder
{
    Q_OBJECT

public:
    explicit ARWindow(QWidget* pkParent = nullptr, Qt::WindowFlags eFlags = Qt::WindowFlags());
    virtual ~ARWindow();

    // Configuration, before Initialize.
    void SetSettings(int iWindowWidth, int iWindowHeight, int iCaptureWidth, int iCaptureHeight,
        int iTextureWidth, int iTextureHeight, float fNear, float fFar,
        const Wm4::Camera::KParam& rkK, bool bWholeFrame);
    void SetForeGround(const std::string& rkFile) { m_kForegroundFile = rkFile; }
    void SetDecorator(ARWindowDecorator* pkDecorator) { m_pkDecorator = pkDecorator; }
    ARWindowDecorator* GetDecorator() const { return m_pkDecorator; }
    void SetResizable(IOnRunTimeResizable* pkListener) { m_pkResizable = pkListener; }
    void SetWindowToClose(IWindowToClose* pkListener) { m_pkWindowToClose = pkListener; }
    // The window owns the key listener and deletes it when it goes (or
    // when another one replaces it).
    void SetKeyEvent(IKeyEvent* pkListener);
    // The head model whose skin the window loads into a rebuilt renderer and
    // releases from a departing one. The window holds a reference on it:
    // the caller may let go of its own at any time.
    void SetAvatar(KxWm4::ARAvatar* pkAvatar) override;
    virtual KxWm4::ARAvatar* GetAvatar() { return m_spkAvatar; }
    void MeasureFPS(bool bMeasure) { m_bMeasureFrameRate = bMeasure; }
    bool IsMeasuringFPS() const { return m_bMeasureFrameRate; }

    // The stream's opening description, set up by OpenStream; callers may
    // change the source (an AVI file, flips) before Initialize.
    KxWm4::ARStream::OContext& EditOpenContext() { return m_kOpenContext; }
    KxWm4::ARStream& GetStream() { return *m_pkStream; }
    // How long OpenStream lets a new stream settle (1000 ms).
    void SetStreamSettleTime(int iMilliseconds) { m_iSettleMs = iMilliseconds; }

    // Scene and drawing.
    Wm4::Pointer<Wm4::Node> GetScene() const { return m_spkScene; }
    Wm4::Camera* GetCamera() override { return m_spkCamera; }
    Wm4::Renderer* EditRenderer() { return m_pkRenderer; }
    const Wm4::Culler& GetCuller() const { return m_kCuller; }
    void OnSceneChange(bool bNow);
    void OnCameraChange(bool bNow);
    void ReflectChange();
    void LoadAllResources(Wm4::Spatial* pkObject);
    void ReleaseAllResources(Wm4::Spatial* pkObject);
    void ToggleFullScreen();

    // Screen polygons.
    KxWm4::ScreenPolygon* CreateBackgroundSP(Wm4::Image* pkImage, const char* acTextureName,
        bool bDynamic);
    KxWm4::ScreenPolygon* CreateForegroundSP(Wm4::Image* pkImage, const char* acTextureName,
        bool bDynamic);
    void DestroyBackgroundSP();
    void DestroyForegroundSP();
    KxWm4::ScreenPolygon* EditBackgroundSP() { return m_spkBackground; }
    KxWm4::ScreenPolygon* EditForegroundSP() { return m_spkForeground; }
    void SetBackgroundSPEnabled(bool bEnabled);
    bool IsBackgroundSPEnabled(KxWm4::ScreenPolygon::SPType eType) const;
    void SetForegroundSPEnabled(bool bEnabled);
    void SetTextBackgroundEnabled(bool bEnabled) { SetForegroundSPEnabled(bEnabled); }
    bool IsForegroundSPEnabled(KxWm4::ScreenPolygon::SPType eType) const;
    void SetBackgroundImage(Wm4::Pointer<Wm4::Image> spkImage);
    void SetDynamicForegroundImage(Wm4::Pointer<Wm4::Image> spkImage);
    void InitializeDynamicForeground();

    // Stream.
    void OpenStream();
    void CloseStream();
    // Takes the stream's newest frame: a frame not seen before is written
    // into the background texture and handed to ProcessStream (the
    // decorator's); a frame handed out before (a file at its end, a camera
    // slower than the repaints) is given back untouched, as the texture
    // already shows it. True when a new frame went through.
    bool UpdateStream();
    void ProcessStream(unsigned char* aucTexels);

    // Tracking. The window fills the fields of the context that name its
    // own objects: the background polygon (m_pkBackground), the screen
    // camera, the 3D camera, the renderer, the culler, the scene root, and
    // the video size (the size of the texels ProcessStream hands out, which
    // SetData takes). It keeps them up to date whenever it replaces one of
    // them: a stream closed and reopened, a renderer rebuilt (before the
    // decorator's OnInitializeRenderer), a renderer gone or the window
    // terminated (null then, which trackers refuse). A tracker made once on
    // the context therefore goes on tracking through all of them. The
    // other fields (patch sizes, tracking size, camera constants, bone
    // settings) stay the caller's. The context must outlive the window or
    // be handed back with SetTrackerContext(nullptr); the window keeps one.
    void SetTrackerContext(Kx::TrackerContext* pkContext);
    Kx::TrackerContext* GetTrackerContext() const { return m_pkTrackerContext; }

    // Frame rate.
    void ResetTime() { m_dMeasureStart = -1.0; }
    void MeasureTime();
    void UpdateFrameCount() { m_iFramesSinceMeasure++; }
    void DrawFrameRate(int iX, int iY, const Wm4::ColorRGBA& rkColor);
    double GetFrameRate() const { return m_dFrameRate; }

    bool OnInitialize() override;
    void OnTerminate() override;
    void OnIdle() override;
    bool OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnSpecialKeyUp(int iKey, int iX, int iY, unsigned int uiModifiers) override;
    bool OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int uiModifiers) override;
    bool OnMotion(int iButtons, int iX, int iY, unsigned int uiModifiers) override;

protected:
    void OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera) override;
    void OnTerminateRenderer(ResetContext eReset) override;
    void InternalOnResize() override;
    void closeEvent(QCloseEvent* pkEvent) override;

private:
    void InitializeStreamBackground();
    // Copies a stream frame into the locked background texels.
    void WriteFrame(const unsigned char* aucFrame, unsigned char* aucTexels);
    void UpdateCameraFrustum(Wm4::Camera* pkCamera);
    void CopyImageToPolygon(KxWm4::ScreenPolygon* pkPolygon, Wm4::Image* pkImage);
    void FillWhite(KxWm4::ScreenPolygon* pkPolygon, unsigned char ucAlpha);
    void SetPolygon(Wm4::Pointer<KxWm4::ScreenPolygon>& rspkSlot, KxWm4::ScreenPolygon* pkPolygon);
    // Brings the tracking context's window fields up to date; with
    // bRendererGoing the renderer (about to be deleted) is left out.
    void RefreshTrackerContext(bool bRendererGoing = false);

    bool m_bScenePending, m_bRenderStatePending, m_bCullingPending;
    KxWm4::ARStream::OContext m_kOpenContext;
    KxWm4::ARStream* m_pkStream;
    ARWindowDecorator* m_pkDecorator;
    Wm4::Pointer<Wm4::Node> m_spkScene;
    Wm4::Pointer<Wm4::Camera> m_spkCamera;
    Wm4::Culler m_kCuller;
    Wm4::Pointer<KxWm4::ScreenPolygon> m_spkBackground;
    Wm4::Pointer<KxWm4::ScreenPolygon> m_spkForeground;
    Wm4::Pointer<Wm4::Camera> m_spkScreenCamera;

    double m_dMeasureStart, m_dMeasuredTime, m_dFrameRate;
    int m_iFramesSinceMeasure, m_iFramesMeasured;
    int m_iMeasureCountdown, m_iMeasurePeriod;
    bool m_bMeasureFrameRate;

    int m_iWindowWidth, m_iWindowHeight, m_iCaptureWidth, m_iCaptureHeight;
    int m_iTextureWidth, m_iTextureHeight;
    float m_fNear, m_fFar;
    Wm4::Camera::KParam m_kK;
    bool m_bWholeFrame;

    Wm4::Pointer<KxWm4::ARAvatar> m_spkAvatar;
    Kx::TrackerContext* m_pkTrackerContext;
    std::string m_kForegroundFile;
    IWindowToClose* m_pkWindowToClose;
    IOnRunTimeResizable* m_pkResizable;
    IKeyEvent* m_pkKeyEvent;
    int m_iSettleMs;
    // Points at this window until its destructor has let the renderer go;
    // decorators share it to know whether the window still exists.
    std::shared_ptr<ARWindow*> m_spkAlive;
    friend class ARWindowDecorator;
    // A frame is lent and its texture locked (UpdateStream is running).
    bool m_bUpdatingStream;
    // Whole frame with frames of another size than the texture has been
    // reported for the open stream.
    bool m_bFrameSizeReported;
    // The background texture was made after the last frame was written into
    // it: the next frame goes in even when it is a repeated one.
    bool m_bBackgroundBlank;
};

}
