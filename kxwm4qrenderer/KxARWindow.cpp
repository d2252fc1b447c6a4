/*
 * Runs an augmented-reality view: frames from a video stream are written into a background screen
 * polygon drawn with a fixed parallel camera, and a scene is culled and drawn over it with a 3D
 * camera framed from the stored K parameters; an optional foreground polygon can also be shown.
 * Each idle call applies pending scene and camera changes, pulls a frame, lends the locked texels
 * to the decorator, then draws, unless an attached decorator takes over idle and input handling.
 * The tracker context's pointers are refreshed whenever the background, cameras or renderer
 * change, and are cleared when the renderer goes and on destruction. A decorator keeps a copy of
 * the window's shared alive cell, which the window's destructor empties.
 */
#include "KxARWindow.h"

#include "KxARAvatar.h"
#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxStringUtils.h"
#include "KxTracker.h"

#include "Wm4Math.h"
#include "Wm4Renderer.h"
#include "Wm4RendererMgr.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"
#include "Wm4ZBufferState.h"

#include <QCloseEvent>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Kx
{

namespace
{

// Zero or a negative value returns at once, so a settle time of 0 removes the pause in OpenStream.
void SleepMs(int iMilliseconds)
{
    if (iMilliseconds > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(iMilliseconds));
    }
}

}

// ------------------------------------------------------------ decorator

ARWindowDecorator::ARWindowDecorator(ARWindow& rkWindow)
    : m_rkWindow(rkWindow), m_spkWindowAlive(rkWindow.m_spkAlive)
{
}

// Detaches only if it is still the window's current decorator. Destroying a stopped or replaced
// decorator leaves the other one attached.
ARWindowDecorator::~ARWindowDecorator()
{
    if (HasWindow() && m_rkWindow.GetDecorator() == this)
    {
        m_rkWindow.SetDecorator(nullptr);
    }
}

// Default hooks do nothing. The input hooks return true, the same answer ARWindow gives when no
// decorator is attached.
void ARWindowDecorator::OnInitializeRenderer(int, Wm4::Camera*) {}
void ARWindowDecorator::OnTerminateRenderer(int) {}
void ARWindowDecorator::OnIdle() {}
void ARWindowDecorator::OnResize() {}
bool ARWindowDecorator::OnKeyDown(unsigned char, int, int, unsigned int) { return true; }
bool ARWindowDecorator::OnSpecialKeyDown(int, int, int, unsigned int) { return true; }
bool ARWindowDecorator::OnSpecialKeyUp(int, int, int, unsigned int) { return true; }
bool ARWindowDecorator::OnMouseClick(int, int, int, int, unsigned int) { return true; }
bool ARWindowDecorator::OnMotion(int, int, int, unsigned int) { return true; }
void ARWindowDecorator::ProcessStream(unsigned char*) {}

// Replaces any decorator already attached.
void ARWindowDecorator::Start()
{
    if (HasWindow())
    {
        m_rkWindow.SetDecorator(this);
    }
}

// Clears the window's slot whichever decorator is in it, unlike the destructor, which checks
// first.
void ARWindowDecorator::Stop()
{
    if (HasWindow())
    {
        m_rkWindow.SetDecorator(nullptr);
    }
}

// --------------------------------------------------------------- window

ARWindow::ARWindow(QWidget* pkParent, Qt::WindowFlags eFlags)
    : KxWm4::QWindow(pkParent, eFlags),
      m_bScenePending(true), m_bRenderStatePending(true), m_bCullingPending(true),
      m_pkStream(new KxWm4::ARStream),
      m_pkDecorator(nullptr),
      m_kCuller(0, 0, nullptr),
      m_dMeasureStart(-1.0), m_dMeasuredTime(0.0), m_dFrameRate(0.0),
      m_iFramesSinceMeasure(0), m_iFramesMeasured(0),
      m_iMeasureCountdown(30), m_iMeasurePeriod(30),
      m_bMeasureFrameRate(false),
      m_iWindowWidth(0), m_iWindowHeight(0), m_iCaptureWidth(0), m_iCaptureHeight(0),
      m_iTextureWidth(0), m_iTextureHeight(0),
      m_fNear(0.0f), m_fFar(0.0f),
      m_bWholeFrame(false),
      m_pkTrackerContext(nullptr),
      m_pkWindowToClose(nullptr), m_pkResizable(nullptr), m_pkKeyEvent(nullptr),
      m_iSettleMs(1000),
      m_spkAlive(std::make_shared<ARWindow*>(this)),
      m_bUpdatingStream(false),
      m_bFrameSizeReported(false),
      m_bBackgroundBlank(false)
{
    // The root carries a z-buffer state for everything below it. The screen camera is a parallel
    // view spanning 0 to 1 on each axis, at the origin looking along +Z with +Y up; the background
    // and foreground polygons are drawn with it.
    m_spkScene = new Wm4::Node;
    m_spkScene->SetName("Scene");
    m_spkScene->AttachGlobalState(new Wm4::ZBufferState);

    m_spkScreenCamera = new Wm4::Camera;
    m_spkScreenCamera->SetPerspective(false);
    m_spkScreenCamera->SetFrustum(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
    m_spkScreenCamera->SetFrame(Wm4::Vector3f::ZERO, Wm4::Vector3f::UNIT_Z,
        Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_X);
}

ARWindow::~ARWindow()
{
    // The renderer goes first (it may still hold the polygons' textures);
    // its decorator may still take part. From here on decorators that
    // outlive the window leave it alone.
    Terminate();
    // A tracker that outlives the window finds nothing to draw with.
    if (m_pkTrackerContext)
    {
        Kx::TrackerContext& rkC = *m_pkTrackerContext;
        rkC.m_pkBackground = nullptr;
        rkC.m_pkScreenCamera = nullptr;
        rkC.m_pkCamera3D = nullptr;
        rkC.m_pkRenderer = nullptr;
        rkC.m_pkCuller = nullptr;
        rkC.m_pkSceneRoot = nullptr;
        m_pkTrackerContext = nullptr;
    }
    *m_spkAlive = nullptr;
    // Polygons, cameras and the scene are dropped only after the renderer has gone and the tracker
    // context no longer points at them.
    m_spkBackground = nullptr;
    m_spkForeground = nullptr;
    delete m_pkStream;
    m_pkStream = nullptr;
    delete m_pkKeyEvent;
    m_pkKeyEvent = nullptr;
    if (m_pkDecorator)
    {
        m_pkDecorator = nullptr;
    }
    m_spkScreenCamera = nullptr;
    m_kCuller.SetCamera(nullptr);
    m_spkCamera = nullptr;
    m_spkScene = nullptr;
    m_spkAvatar = nullptr;
}

// Only stores the values. OpenStream reads the capture size, new screen textures take the texture
// size, and UpdateCameraFrustum uses K, near, far and whole frame. So call this before
// OnInitialize, or these take effect only when next used.
void ARWindow::SetSettings(int iWindowWidth, int iWindowHeight, int iCaptureWidth,
    int iCaptureHeight, int iTextureWidth, int iTextureHeight, float fNear, float fFar,
    const Wm4::Camera::KParam& rkK, bool bWholeFrame)
{
    m_iWindowWidth = iWindowWidth;
    m_iWindowHeight = iWindowHeight;
    m_iCaptureWidth = iCaptureWidth;
    m_iCaptureHeight = iCaptureHeight;
    m_iTextureWidth = iTextureWidth;
    m_iTextureHeight = iTextureHeight;
    m_fNear = fNear;
    m_fFar = fFar;
    m_kK = rkK;
    m_bWholeFrame = bWholeFrame;
}

// The avatar's skin is loaded on a renderer reset and released when the renderer terminates.
void ARWindow::SetAvatar(KxWm4::ARAvatar* pkAvatar)
{
    m_spkAvatar = pkAvatar;
}

// The caller owns the context; the window only writes pointers and sizes into it, filling them at
// once.
void ARWindow::SetTrackerContext(Kx::TrackerContext* pkContext)
{
    m_pkTrackerContext = pkContext;
    RefreshTrackerContext();
}

// bRendererGoing is true only from OnTerminateRenderer, so the tracker stops seeing a renderer
// about to be destroyed. The video size is read from the background image: with a 640x480
// background it is 640 and 480, and 0 and 0 without one.
void ARWindow::RefreshTrackerContext(bool bRendererGoing)
{
    if (!m_pkTrackerContext)
    {
        return;
    }
    Kx::TrackerContext& rkC = *m_pkTrackerContext;
    rkC.m_pkBackground = m_spkBackground;
    rkC.m_pkScreenCamera = m_spkScreenCamera;
    rkC.m_pkCamera3D = m_spkCamera;
    rkC.m_pkRenderer = bRendererGoing ? nullptr : m_pkRenderer;
    rkC.m_pkCuller = &m_kCuller;
    rkC.m_pkSceneRoot = m_spkScene;
    // ProcessStream hands out the background's texels.
    Wm4::Image* pkImage = m_spkBackground ? m_spkBackground->GetImage() : nullptr;
    rkC.m_iVideoWidth = pkImage ? pkImage->GetWidth() : 0;
    rkC.m_iVideoHeight = pkImage ? pkImage->GetHeight() : 0;
}

// The window owns the listener and deletes the previous one. Passing the current listener again
// does nothing, so it is not deleted while still in use.
void ARWindow::SetKeyEvent(IKeyEvent* pkListener)
{
    if (m_pkKeyEvent != pkListener)
    {
        delete m_pkKeyEvent;
        m_pkKeyEvent = pkListener;
    }
}

// ---------------------------------------------------------------- scene

void ARWindow::OnSceneChange(bool bNow)
{
    // With bNow, geometry and render state are updated at once. Otherwise both are only flagged
    // for the next ReflectChange.
    if (bNow)
    {
        m_spkScene->UpdateGS(-Wm4::Mathd::MAX_REAL);
        m_spkScene->UpdateRS();
        m_bScenePending = false;
        m_bRenderStatePending = false;
    }
    else
    {
        m_bScenePending = true;
        m_bRenderStatePending = true;
    }
}

void ARWindow::OnCameraChange(bool bNow)
{
    // Deferred: the next ReflectChange recomputes the visible set.
    if (!bNow)
    {
        m_bCullingPending = true;
        return;
    }
    if (m_pkRenderer && m_spkCamera && m_pkRenderer->GetCamera() != m_spkCamera)
    {
        m_pkRenderer->SetCamera(m_spkCamera);
    }
    m_kCuller.SetCamera(m_spkCamera);
    // Without a 3D camera the visible set is not recomputed, yet the pending flag is still
    // cleared.
    if (m_spkCamera)
    {
        m_kCuller.ComputeVisibleSet(m_spkScene);
    }
    m_bCullingPending = false;
}

void ARWindow::ReflectChange()
{
    // Order matters: world transforms and bounds come from UpdateGS, the render state pass
    // follows, and culling uses the updated bounds.
    if (m_bScenePending)
    {
        m_spkScene->UpdateGS(-Wm4::Mathd::MAX_REAL);
        m_bScenePending = false;
    }
    if (m_bRenderStatePending)
    {
        m_spkScene->UpdateRS();
        m_bRenderStatePending = false;
    }
    if (m_bCullingPending)
    {
        OnCameraChange(true);
    }
}

void ARWindow::LoadAllResources(Wm4::Spatial* pkObject)
{
    // The context is made current before any GPU call. Without a renderer or an object nothing
    // happens.
    MakeContextCurrent();
    if (m_pkRenderer && pkObject)
    {
        m_pkRenderer->LoadAllResources(pkObject);
    }
}

void ARWindow::ReleaseAllResources(Wm4::Spatial* pkObject)
{
    MakeContextCurrent();
    if (m_pkRenderer && pkObject)
    {
        m_pkRenderer->ReleaseAllResources(pkObject);
    }
}

void ARWindow::ToggleFullScreen()
{
    // A maximised window returns to normal size; any other is resized to the configured window
    // size rather than maximised.
    if (isMaximized())
    {
        showNormal();
    }
    else
    {
        resize(m_iWindowWidth, m_iWindowHeight);
    }
}

void ARWindow::UpdateCameraFrustum(Wm4::Camera* pkCamera)
{
    // Called from OnInitialize, from renderer initialisation and on resize. It uses the renderer's
    // current pixel size, so it does nothing before a renderer exists.
    if (!pkCamera || !m_pkRenderer)
    {
        return;
    }
    // The camera refuses a window without pixels and keeps its frustum. A
    // frame shown one texel per pixel in the middle of the window keeps the
    // pixel scale; a frame stretched over the window fills it.
    pkCamera->SetFrustumFromK(m_kK, m_fNear, m_fFar, m_pkRenderer->GetWidth(),
        m_pkRenderer->GetHeight(), !m_bWholeFrame);
}

// ------------------------------------------------------------- polygons

void ARWindow::SetPolygon(Wm4::Pointer<KxWm4::ScreenPolygon>& rspkSlot,
    KxWm4::ScreenPolygon* pkPolygon)
{
    // A new background starts blank, so UpdateStream writes the current frame into it even if that
    // frame is not new. The tracker context is refreshed because it holds the background and reads
    // the video size from its image.
    rspkSlot = pkPolygon;
    if (&rspkSlot == &m_spkBackground)
    {
        m_bBackgroundBlank = pkPolygon != nullptr;
        RefreshTrackerContext();
    }
}

KxWm4::ScreenPolygon* ARWindow::CreateBackgroundSP(Wm4::Image* pkImage,
    const char* acTextureName, bool bDynamic)
{
    // Any previous background is released through the slot. The polygon is built on the current
    // renderer, and the window keeps the reference that the returned raw pointer relies on.
    SetPolygon(m_spkBackground, new KxWm4::ScreenPolygon(m_pkRenderer,
        KxWm4::ScreenPolygon::SPT_BACKGROUND, pkImage, acTextureName, bDynamic,
        IsAntiAliasBugged()));
    return m_spkBackground;
}

KxWm4::ScreenPolygon* ARWindow::CreateForegroundSP(Wm4::Image* pkImage,
    const char* acTextureName, bool bDynamic)
{
    SetPolygon(m_spkForeground, new KxWm4::ScreenPolygon(m_pkRenderer,
        KxWm4::ScreenPolygon::SPT_FOREGROUND, pkImage, acTextureName, bDynamic,
        IsAntiAliasBugged()));
    return m_spkForeground;
}

void ARWindow::DestroyBackgroundSP()
{
    SetPolygon(m_spkBackground, nullptr);
}

void ARWindow::DestroyForegroundSP()
{
    // The foreground is not in the tracker context, so plain assignment is enough.
    m_spkForeground = nullptr;
}

void ARWindow::SetBackgroundSPEnabled(bool bEnabled)
{
    if (m_spkBackground)
    {
        m_spkBackground->m_bEnabled = bEnabled;
    }
}

bool ARWindow::IsBackgroundSPEnabled(KxWm4::ScreenPolygon::SPType) const
{
    return m_spkBackground && m_spkBackground->m_bEnabled;
}

void ARWindow::SetForegroundSPEnabled(bool bEnabled)
{
    if (m_spkForeground)
    {
        m_spkForeground->m_bEnabled = bEnabled;
    }
}

bool ARWindow::IsForegroundSPEnabled(KxWm4::ScreenPolygon::SPType) const
{
    return m_spkForeground && m_spkForeground->m_bEnabled;
}

void ARWindow::CopyImageToPolygon(KxWm4::ScreenPolygon* pkPolygon, Wm4::Image* pkImage)
{
    if (!pkPolygon || !pkImage || !pkImage->GetData())
    {
        return;
    }
    Wm4::Image* pkTarget = pkPolygon->GetImage();
    if (!pkTarget || pkTarget->GetFormat() != pkImage->GetFormat())
    {
        // Bytes of another layout would be read past their end or shown
        // scrambled.
        KxWm4::LogToCurrent(3, "Image %s does not have the format of the screen texture",
            pkImage->GetName().c_str());
        return;
    }
    MakeContextCurrent();
    unsigned char* aucTexels = pkPolygon->LockDTexture();
    if (!aucTexels)
    {
        return;
    }
    // Equal bounds allow one straight copy: a 640x480 image at 4 bytes per pixel copies 307200 × 4
    // = 1228800 bytes. Other bounds go through CopyCSF, which is given both sizes.
    if (pkImage->GetBound(0) == pkTarget->GetBound(0)
        && pkImage->GetBound(1) == pkTarget->GetBound(1))
    {
        std::memcpy(aucTexels, pkImage->GetData(),
            (size_t)pkImage->GetQuantity() * (size_t)pkImage->GetBytesPerPixel());
    }
    else
    {
        KxWm4::CopyCSF(pkImage->GetData(), pkImage->GetBound(0), pkImage->GetBound(1), aucTexels,
            pkTarget->GetBound(0), pkTarget->GetBound(1), pkImage->GetBytesPerPixel());
    }
    pkPolygon->UnLockDTexture();
}

void ARWindow::SetBackgroundImage(Wm4::Pointer<Wm4::Image> spkImage)
{
    CopyImageToPolygon(m_spkBackground, spkImage);
}

void ARWindow::SetDynamicForegroundImage(Wm4::Pointer<Wm4::Image> spkImage)
{
    CopyImageToPolygon(m_spkForeground, spkImage);
}

void ARWindow::FillWhite(KxWm4::ScreenPolygon* pkPolygon, unsigned char ucAlpha)
{
    // Without a renderer nothing is filled. Otherwise the lockable texture is set to white, with
    // the given alpha.
    if (!pkPolygon || !m_pkRenderer)
    {
        return;
    }
    MakeContextCurrent();
    if (Wm4::Renderer::IsPixelBufferObjectSupported() && pkPolygon->GetTexture())
    {
        m_pkRenderer->LoadResources(pkPolygon->GetMesh());
    }
    if (unsigned char* aucTexels = pkPolygon->LockDTexture())
    {
        pkPolygon->ResetDeviceDataToWhite(aucTexels, ucAlpha);
        pkPolygon->UnLockDTexture();
    }
}

void ARWindow::InitializeStreamBackground()
{
    // Drops the old background first; the new image and texture get fresh unique names on each
    // call. Without whole frame, fit mode 1 with unit scale shows the frame one texel per pixel,
    // matching UpdateCameraFrustum. The texture stays opaque white until the first frame is
    // written.
    MakeContextCurrent();
    DestroyBackgroundSP();
    Wm4::Image* pkImage = new Wm4::Image(Wm4::Image::IT_RGBA8888, m_iTextureWidth,
        m_iTextureHeight, nullptr, KxWm4::GetUniqueStringId("WCamImage").c_str());
    KxWm4::ScreenPolygon* pkPolygon = CreateBackgroundSP(pkImage,
        KxWm4::GetUniqueStringId("WCam").c_str(), true);
    if (!m_bWholeFrame)
    {
        pkPolygon->m_iFitMode = 1;
        pkPolygon->m_fScaleX = 1.0f;
        pkPolygon->m_fScaleY = 1.0f;
    }
    FillWhite(pkPolygon, 255);
}

void ARWindow::InitializeDynamicForeground()
{
    MakeContextCurrent();
    DestroyForegroundSP();
    Wm4::Image* pkImage = new Wm4::Image(Wm4::Image::IT_RGBA8888, m_iTextureWidth,
        m_iTextureHeight, nullptr, KxWm4::GetUniqueStringId("DForegroundImage").c_str());
    KxWm4::ScreenPolygon* pkPolygon = CreateForegroundSP(pkImage,
        KxWm4::GetUniqueStringId("DForegroundImage").c_str(), true);
    if (!m_bWholeFrame)
    {
        pkPolygon->m_iFitMode = 1;
        pkPolygon->m_fScaleX = 1.0f;
        pkPolygon->m_fScaleY = 1.0f;
    }
    // Without whole frame the foreground starts fully transparent (alpha 0) so the video shows
    // through; with whole frame it starts opaque white.
    FillWhite(pkPolygon, m_bWholeFrame ? 255 : 0);
}

// --------------------------------------------------------------- stream

void ARWindow::OpenStream()
{
    // A stream that is already open is left as is, without the settle pause.
    if (m_pkStream->IsOpen())
    {
        return;
    }
    // The renderer size is passed only when a renderer exists; otherwise the context keeps
    // whatever it held before.
    if (m_pkRenderer)
    {
        m_kOpenContext.m_iRendererWidth = m_pkRenderer->GetWidth();
        m_kOpenContext.m_iRendererHeight = m_pkRenderer->GetHeight();
    }
    m_kOpenContext.m_iWidth = m_iCaptureWidth;
    m_kOpenContext.m_iHeight = m_iCaptureHeight;
    if (m_pkStream->Open(m_kOpenContext))
    {
        // A successful open re-arms the one-time frame-size log in WriteFrame and rebuilds the
        // background at the texture size.
        m_bFrameSizeReported = false;
        InitializeStreamBackground();
        Wm4::Image* pkImage = m_spkBackground ? m_spkBackground->GetImage() : nullptr;
        KxWm4::LogToCurrent(1, "Video stream open: %s %d x %d",
            pkImage ? pkImage->GetFormatName() : "", m_pkStream->GetWidth(),
            m_pkStream->GetHeight());
    }
    else
    {
        KxWm4::LogToCurrent(3, "Fail to open video stream");
    }
    // The pause runs whether or not the open succeeded, blocking the calling thread for
    // m_iSettleMs (1000 by default).
    SleepMs(m_iSettleMs);
}

void ARWindow::CloseStream()
{
    if (m_pkStream->IsOpen())
    {
        m_pkStream->Close();
        KxWm4::LogToCurrent(1, "Video stream closed");
    }
}

bool ARWindow::UpdateStream()
{
    // Returns true only when a new frame was read.
    if (!m_pkStream->IsOpen())
    {
        return false;
    }
    const unsigned char* aucFrame = m_pkStream->GetFrame();
    if (!aucFrame)
    {
        // With no frame ready, the 2 ms pause keeps idle calls from spinning.
        SleepMs(2);
        return false;
    }
    // A repeated frame is already in the texture and was processed; only a
    // texture made since (a reopened stream, a rebuilt renderer) needs it.
    const bool bNew = m_pkStream->IsNewFrame();
    if (m_spkBackground && (bNew || m_bBackgroundBlank))
    {
        MakeContextCurrent();
        unsigned char* aucTexels = m_spkBackground->LockDTexture();
        if (aucTexels)
        {
            WriteFrame(aucFrame, aucTexels);
            m_bBackgroundBlank = false;
            if (bNew)
            {
                m_bUpdatingStream = true;
                ProcessStream(aucTexels);
                m_bUpdatingStream = false;
            }
            m_spkBackground->UnLockDTexture();
        }
    }
    // The next capture is requested after every frame read, whether or not it was written.
    // Example: after a renderer rebuild a repeated frame is written into the blank texture but not
    // processed, and the call returns false.
    m_pkStream->CaptureNext();
    return bNew;
}

void ARWindow::WriteFrame(const unsigned char* aucFrame, unsigned char* aucTexels)
{
    // The frame holds the stream's size, which need not be the texture's: a
    // file keeps its own size, and a camera may deliver another size than
    // asked. Only a frame of the texture's size fills it row for row; any
    // other is centred in it, cropped or framed in black, as without whole
    // frame.
    const int iWidth = m_pkStream->GetWidth();
    const int iHeight = m_pkStream->GetHeight();
    // Fewer than four channels is treated as 3-byte BGR; otherwise the four-channel writers are
    // used.
    const bool bThree = m_pkStream->GetNbChannels() < 4;
    const Wm4::Image* pkImage = m_spkBackground->GetImage();
    const bool bTextureSize =
        pkImage && pkImage->GetWidth() == iWidth && pkImage->GetHeight() == iHeight;
    if (m_bWholeFrame && bTextureSize)
    {
        if (bThree)
            m_spkBackground->SetDeviceDataBGR(aucFrame, iWidth, iHeight, aucTexels);
        else
            m_spkBackground->SetDeviceDataBGRS(aucFrame, iWidth, iHeight, aucTexels);
        return;
    }
    // Example: with whole frame on, a 1280x720 stream in a 640x480 texture is centred and cropped,
    // and this is logged once per open.
    if (m_bWholeFrame && !m_bFrameSizeReported && pkImage)
    {
        KxWm4::LogToCurrent(2, "Video frames of %d x %d shown centred in a texture of %d x %d",
            iWidth, iHeight, pkImage->GetWidth(), pkImage->GetHeight());
        m_bFrameSizeReported = true;
    }
    if (bThree)
        m_spkBackground->SetSubCenteredDeviceDataBGR(aucFrame, iWidth, iHeight, aucTexels);
    else
        m_spkBackground->SetSubCenteredDeviceDataBGRS(aucFrame, iWidth, iHeight, aucTexels,
            false);
}

void ARWindow::ProcessStream(unsigned char* aucTexels)
{
    // The texels are only valid while locked; UpdateStream unlocks the texture right after this
    // returns.
    if (m_pkDecorator)
    {
        m_pkDecorator->ProcessStream(aucTexels);
    }
}

// ----------------------------------------------------------- frame rate

void ARWindow::MeasureTime()
{
    // m_dMeasureStart of -1 means measuring has not started; the first call starts it. The
    // countdown then reaches zero after m_iMeasurePeriod calls.
    if (m_dMeasureStart == -1.0)
    {
        m_dMeasureStart = Wm4::System::GetTime();
        m_dMeasuredTime = 0.0;
        m_dFrameRate = 0.0;
        m_iFramesSinceMeasure = 0;
        m_iFramesMeasured = 0;
        m_iMeasureCountdown = m_iMeasurePeriod;
    }
    // At each checkpoint the frames counted since the last one, and the elapsed time, are added to
    // the totals. Example: 30 frames in 0.5 s gives 60.0 in DrawFrameRate.
    if (--m_iMeasureCountdown <= 0)
    {
        const double dNow = Wm4::System::GetTime();
        m_iFramesMeasured += m_iFramesSinceMeasure;
        m_dMeasuredTime += dNow - m_dMeasureStart;
        m_dMeasureStart = dNow;
        m_iFramesSinceMeasure = 0;
        m_iMeasureCountdown = m_iMeasurePeriod;
    }
}

void ARWindow::DrawFrameRate(int iX, int iY, const Wm4::ColorRGBA& rkColor)
{
    // Shows 0 until the first checkpoint has measured some time.
    m_dFrameRate = m_dMeasuredTime > 0.0 ? (double)m_iFramesMeasured / m_dMeasuredTime : 0.0;
    char acMessage[256];
    std::snprintf(acMessage, sizeof(acMessage), "fps: %.1lf", m_dFrameRate);
    if (m_pkRenderer)
    {
        m_pkRenderer->Draw(iX, iY, rkColor, acMessage);
    }
}

// ------------------------------------------------------------ life cycle

bool ARWindow::OnInitialize()
{
    // All pending flags are set so the first ReflectChange updates and culls everything.
    m_bScenePending = m_bRenderStatePending = m_bCullingPending = true;

    // A new 3D camera is made on each initialisation. It reaches the renderer before its frustum
    // is computed, because UpdateCameraFrustum needs the renderer's size.
    m_spkCamera = new Wm4::Camera;
    MakeContextCurrent();
    if (m_pkRenderer)
    {
        m_pkRenderer->SetCamera(m_spkCamera);
    }
    UpdateCameraFrustum(m_spkCamera);
    m_spkCamera->SetFrame(Wm4::Vector3f::ZERO, Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_Z,
        Wm4::Vector3f::UNIT_X);

    // ReflectChange gives the culler the new camera before the tracker context copies it. The
    // stream is opened last.
    ReflectChange();
    RefreshTrackerContext();
    OpenStream();

    // A foreground image that loads becomes a half-transparent, disabled foreground polygon; if
    // the load fails there is none.
    if (!m_kForegroundFile.empty())
    {
        Wm4::Image* pkImage = KxWm4::ImageCodec::Load(m_kForegroundFile, true);
        if (pkImage)
        {
            KxWm4::ScreenPolygon* pkPolygon = CreateForegroundSP(pkImage, nullptr, false);
            pkPolygon->m_fAlpha = 0.5f;
            pkPolygon->m_bEnabled = false;
        }
    }
    return true;
}

void ARWindow::OnTerminate()
{
    // Stops the stream before the 3D camera is dropped, and the tracker context is then refreshed
    // without that camera.
    CloseStream();
    // The window stays after Terminate and may be initialised again: the
    // scene and the screen camera stay with it (the destructor drops them);
    // the 3D camera is made again by the next OnInitialize.
    m_kCuller.SetCamera(nullptr);
    m_spkCamera = nullptr;
    RefreshTrackerContext();
}

void ARWindow::OnIdle()
{
    if (!m_pkRenderer || !m_spkScene)
    {
        return;
    }
    MakeContextCurrent();
    if (m_bMeasureFrameRate)
    {
        MeasureTime();
    }
    ReflectChange();

    // An attached decorator replaces the stream update and all drawing here and must do them
    // itself.
    if (m_pkDecorator)
    {
        m_pkDecorator->OnIdle();
    }
    else
    {
        UpdateStream();
        m_pkRenderer->ClearBuffers();
        if (m_pkRenderer->BeginScene())
        {
            if (m_spkBackground && m_spkScreenCamera)
            {
                m_pkRenderer->SetCamera(m_spkScreenCamera);
                m_spkBackground->Draw();
            }
            m_pkRenderer->SetCamera(m_spkCamera);
            m_pkRenderer->DrawScene(m_kCuller.GetVisibleSet());
            // The overlay set is drawn after clearing depth, so it always lands on top of the
            // scene.
            if (m_kCuller.GetOverlayVisibleSet().GetQuantity() > 0)
            {
                m_pkRenderer->ClearZBuffer();
                m_pkRenderer->DrawScene(m_kCuller.GetOverlayVisibleSet());
            }
            if (m_bMeasureFrameRate)
            {
                m_pkRenderer->SetCamera(m_spkCamera);
                DrawFrameRate(8, GetHeight() - 8, Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
            }
            m_pkRenderer->EndScene();
        }
        // The back buffer is shown even when BeginScene fails.
        m_pkRenderer->DisplayBackBuffer();
    }
    // Counted even when a decorator drew the frame.
    if (m_bMeasureFrameRate)
    {
        UpdateFrameCount();
    }
}

void ARWindow::OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera)
{
    KxWm4::QWindow::OnInitializeRenderer(eReset, pkCamera);
    if (m_pkRenderer && std::strcmp(m_pkRenderer->GetName(), "dx9") == 0)
    {
        SetResetOnResize(true);
    }
    // Everything the window draws with is rebuilt on the new renderer
    // before the decorator hears of it, so that a decorator building its
    // tracker set-up in its hook finds the objects that stay.
    if (m_pkStream && m_pkStream->IsOpen())
    {
        // An open stream gets a new background texture on this renderer. Otherwise an existing
        // background is rebound, filled white and marked blank so the next frame is written into
        // it.
        InitializeStreamBackground();
    }
    else if (m_spkBackground)
    {
        m_spkBackground->OnInitializeRenderer(m_pkRenderer);
        FillWhite(m_spkBackground, 255);
        m_bBackgroundBlank = true;
    }
    if (m_spkForeground)
    {
        m_spkForeground->OnInitializeRenderer(m_pkRenderer);
    }
    if (pkCamera && m_pkRenderer)
    {
        m_pkRenderer->SetCamera(pkCamera);
        UpdateCameraFrustum(pkCamera);
    }
    // Only a reset reloads the avatar's skin and lets the resizable object rebuild for the
    // renderer.
    if (eReset == RC_RESET)
    {
        if (m_spkAvatar && m_spkAvatar->GetSkin() && m_pkRenderer)
        {
            m_pkRenderer->LoadAllResources(m_spkAvatar->GetSkin());
        }
        if (m_pkResizable)
        {
            m_pkResizable->OnRunTimeResize(m_pkRenderer, true);
        }
    }
    // The tracker context is refreshed and the decorator told only after everything the window
    // draws with exists on the new renderer.
    RefreshTrackerContext();
    if (m_pkDecorator)
    {
        m_pkDecorator->OnInitializeRenderer((int)eReset, pkCamera);
    }
}

void ARWindow::OnTerminateRenderer(ResetContext eReset)
{
    // The polygons give up their device data first, then the decorator hears of it, then the scene
    // and the avatar's skin are released while the renderer still exists.
    if (m_spkBackground)
    {
        m_spkBackground->OnTerminateRenderer();
    }
    if (m_spkForeground)
    {
        m_spkForeground->OnTerminateRenderer();
    }
    if (m_pkDecorator)
    {
        m_pkDecorator->OnTerminateRenderer((int)eReset);
    }
    if (m_pkRenderer)
    {
        if (m_spkScene)
        {
            m_pkRenderer->ReleaseAllResources(m_spkScene);
        }
        if (m_spkAvatar && m_spkAvatar->GetSkin())
        {
            m_pkRenderer->ReleaseAllResources(m_spkAvatar->GetSkin());
        }
    }
    if (eReset == RC_RESET && m_pkResizable)
    {
        m_pkResizable->OnRunTimeResize(m_pkRenderer, false);
    }
    // The tracker context loses the renderer before the base class terminates it.
    RefreshTrackerContext(true);
    KxWm4::QWindow::OnTerminateRenderer(eReset);
}

void ARWindow::InternalOnResize()
{
    // Screen polygons and the 3D frustum follow the new size, and the stream is told the
    // renderer's size.
    if (m_spkBackground)
    {
        m_spkBackground->OnResizeRenderer();
    }
    if (m_spkForeground)
    {
        m_spkForeground->OnResizeRenderer();
    }
    UpdateCameraFrustum(m_spkCamera);
    if (m_pkRenderer && m_pkStream)
    {
        m_pkStream->SetRendererSize(m_pkRenderer->GetWidth(), m_pkRenderer->GetHeight());
    }
    if (m_pkDecorator)
    {
        m_pkDecorator->OnResize();
    }
}

void ARWindow::closeEvent(QCloseEvent* pkEvent)
{
    // Closed from inside ProcessStream: the frame is still lent and its
    // texture locked. Close once they are given back.
    if (m_bUpdatingStream)
    {
        if (pkEvent)
        {
            pkEvent->ignore();
            QMetaObject::invokeMethod(this, [this]() { close(); }, Qt::QueuedConnection);
        }
        else
        {
            // Without an event the window's Terminate is queued instead.
            QMetaObject::invokeMethod(this, [this]() { Terminate(); }, Qt::QueuedConnection);
        }
        return;
    }

    // A close asked of the window (not Terminate) is the listener's to
    // allow.
    if (pkEvent && m_pkWindowToClose)
    {
        if (!m_pkWindowToClose->CanClose())
        {
            pkEvent->ignore();
            return;
        }
        m_pkWindowToClose->OnClose();
    }
    // Only reached when not inside ProcessStream and, if a close listener exists, after it allowed
    // the close.
    KxWm4::QWindow::closeEvent(pkEvent);
}

// ---------------------------------------------------------------- input

bool ARWindow::OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers)
{
    // The key listener is told first, and its answer is ignored; the decorator's answer is
    // returned, or true without one.
    if (m_pkKeyEvent)
    {
        m_pkKeyEvent->OnKeyDown(ucKey, iX, iY, uiModifiers);
    }
    return m_pkDecorator ? m_pkDecorator->OnKeyDown(ucKey, iX, iY, uiModifiers) : true;
}

bool ARWindow::OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers)
{
    if (m_pkKeyEvent)
    {
        m_pkKeyEvent->OnSpecialKeyDown(iKey, iX, iY, uiModifiers);
    }
    return m_pkDecorator ? m_pkDecorator->OnSpecialKeyDown(iKey, iX, iY, uiModifiers) : true;
}

bool ARWindow::OnSpecialKeyUp(int iKey, int iX, int iY, unsigned int uiModifiers)
{
    // Key-up and mouse input go only to the decorator; the key listener is not told.
    return m_pkDecorator ? m_pkDecorator->OnSpecialKeyUp(iKey, iX, iY, uiModifiers) : true;
}

bool ARWindow::OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int uiModifiers)
{
    return m_pkDecorator ? m_pkDecorator->OnMouseClick(iButton, iState, iX, iY, uiModifiers)
                         : true;
}

bool ARWindow::OnMotion(int iButtons, int iX, int iY, unsigned int uiModifiers)
{
    return m_pkDecorator ? m_pkDecorator->OnMotion(iButtons, iX, iY, uiModifiers) : true;
}

}
