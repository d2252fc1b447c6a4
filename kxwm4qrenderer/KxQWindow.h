// A Qt widget hosting the engine's OpenGL renderer.
//
// The renderer draws on a child surface window of the widget (a Qt window
// embedded through a window container), which plays the part of the
// widget's native window: a new pixel format, a change of parent or a
// context reset replace the renderer (and, for a new pixel format, the
// surface). Qt's paint, resize, close, key and mouse events become the
// window's virtual hooks, which the AR window, the 3D viewer and the
// capability probe refine.
#pragma once

#include "Wm4Camera.h"
#include "Wm4ColorRGB.h"
#include "Wm4FrameBuffer.h"

#include <QEvent>
#include <QWidget>

#include <vector>

class QWindow;

namespace Wm4
{
class Renderer;
}

namespace KxWm4
{

// The frame-buffer request of a renderer.
class QWindowContext
{
public:
    QWindowContext(Wm4::FrameBuffer::FormatType eFormat = Wm4::FrameBuffer::FT_FORMAT_RGBA,
        Wm4::FrameBuffer::DepthType eDepth = Wm4::FrameBuffer::DT_DEPTH_24,
        Wm4::FrameBuffer::StencilType eStencil = Wm4::FrameBuffer::ST_STENCIL_8,
        Wm4::FrameBuffer::BufferingType eBuffering = Wm4::FrameBuffer::BT_BUFFERED_DOUBLE,
        Wm4::FrameBuffer::MultisamplingType eMultisampling =
            Wm4::FrameBuffer::MT_SAMPLING_NONE);

    bool operator==(const QWindowContext& rkContext) const;
    bool operator!=(const QWindowContext& rkContext) const { return !operator==(rkContext); }

    Wm4::FrameBuffer::FormatType m_eFormat;
    Wm4::FrameBuffer::DepthType m_eDepth;
    Wm4::FrameBuffer::StencilType m_eStencil;
    Wm4::FrameBuffer::BufferingType m_eBuffering;
    Wm4::FrameBuffer::MultisamplingType m_eMultisampling;
};

class QWindow : public QWidget
{
    Q_OBJECT

public:
    // Why a renderer starts or ends.
    enum ResetContext
    {
        RC_NONE = 0,   // an ordinary start or end
        RC_RESET = 1   // rebuilt during a context reset
    };

    // What is needed to build a renderer again.
    struct RendererCtx
    {
        int m_iWidth = 0;
        int m_iHeight = 0;
        Wm4::ColorRGBA m_kClearColor;
        // One reference held while stored.
        Wm4::CameraPtr m_spkCamera;
        Wm4::FrameBuffer::FormatType m_eFormat = Wm4::FrameBuffer::FT_FORMAT_RGBA;
        Wm4::FrameBuffer::DepthType m_eDepth = Wm4::FrameBuffer::DT_DEPTH_24;
        Wm4::FrameBuffer::StencilType m_eStencil = Wm4::FrameBuffer::ST_STENCIL_8;
        Wm4::FrameBuffer::BufferingType m_eBuffering = Wm4::FrameBuffer::BT_BUFFERED_DOUBLE;
        Wm4::FrameBuffer::MultisamplingType m_eMultisampling =
            Wm4::FrameBuffer::MT_SAMPLING_NONE;
    };

    // The event posted to rebuild the renderer after resizes.
    static const QEvent::Type ResetContextEvent;

    // Deleted on close, no system background, no automatic background
    // fill, strong focus; no renderer yet.
    explicit QWindow(QWidget* pkParent = nullptr, Qt::WindowFlags eFlags = Qt::WindowFlags());
    // Releases the saved camera and a renderer that is still there.
    virtual ~QWindow();

    // Title, position and size, then a renderer of that size with the clear
    // colour and frame-buffer request. False when the renderer lacks vertex
    // or fragment programs (the window then draws nothing); otherwise
    // OnInitialize's answer.
    bool Initialize(const QString& rkTitle, int iX, int iY, int iWidth, int iHeight,
        const Wm4::ColorRGBA& rkClearColor, const QWindowContext& rkContext);
    // The same as closing the window (without deleting it).
    void Terminate();

    // Rebuilds the renderer with a new frame-buffer request (only the
    // request is kept while there is no renderer).
    void SetContext(const QWindowContext& rkContext, ResetContext eReset);
    const QWindowContext& GetContext() const { return m_kContext; }

    // The renderer's size (0 without renderer).
    int GetWidth() const;
    int GetHeight() const;
    void SetBackgroundColor(const Wm4::ColorRGBA& rkColor);
    const Wm4::ColorRGBA& GetBackgroundColor() const { return m_kBackgroundColor; }

    // OnIdle, unless refresh is locked or there is no renderer.
    void Refresh();
    void LockRefresh() { m_bRefreshLocked = true; }
    void UnLockRefresh() { m_bRefreshLocked = false; }
    bool IsRefreshLocked() const { return m_bRefreshLocked; }

    // Makes the renderer's context current (nothing without renderer).
    void MakeContextCurrent();
    bool IsAntiAliasBugged() const { return false; }

    // Metrics of the font text is drawn with: the renderer's, or the
    // widget's font without a renderer.
    int GetCharacterWidth(char cCharacter) const;
    int GetFontHeight() const;

    Wm4::Renderer* GetRenderer() const { return m_pkRenderer; }
    // The surface window the renderer draws on (null before the first
    // renderer).
    ::QWindow* GetNativeWindow() const { return m_pkNativeWindow; }
    int GetPendingResets() const { return m_iPendingResets; }
    void SetResetOnResize(bool bReset) { m_bResetOnResize = bReset; }
    bool GetResetOnResize() const { return m_bResetOnResize; }
    void SetAutoUpdate(bool bAutoUpdate) { m_bAutoUpdate = bAutoUpdate; }
    bool GetAutoUpdate() const { return m_bAutoUpdate; }

    // The attribute list (name, value pairs ended by 0) asking for a
    // multisampled pixel format for a request; empty without multisampling
    // (and for multisampling types out of range).
    static std::vector<int> GetPixelFormatAttributes(const QWindowContext& rkContext);

    // Hooks.
    virtual Wm4::Camera* GetCamera();
    virtual bool OnInitialize();
    virtual void OnTerminate();
    virtual void OnIdle();
    virtual void OnResize(int iWidth, int iHeight);
    virtual bool OnKeyDown(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnKeyUp(unsigned char ucKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnSpecialKeyDown(int iKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnSpecialKeyUp(int iKey, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int uiModifiers);
    virtual bool OnMotion(int iButtons, int iX, int iY, unsigned int uiModifiers);

protected:
    // The base gives the renderer the background colour and, while it is
    // the only renderer, sets the engine's program renderer type and
    // comment character from it.
    virtual void OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera);
    // The base clears the program renderer type and comment character while
    // at most one renderer exists.
    virtual void OnTerminateRenderer(ResetContext eReset);
    virtual void InternalOnResize();

    // Makes a renderer on the surface (the OpenGL renderer; tests may
    // substitute one). iPixelFormat 0 lets the renderer choose.
    virtual Wm4::Renderer* CreateRenderer(::QWindow* pkSurface, const RendererCtx& rkState,
        int iPixelFormat);
    // Asks the renderer's driver for a pixel format meeting the attribute
    // list; false when there is none.
    virtual bool ChoosePixelFormat(Wm4::Renderer* pkRenderer, const int* aiAttributes,
        int& riPixelFormat);

    virtual bool event(QEvent* pkEvent) override;
    virtual void mousePressEvent(QMouseEvent* pkEvent) override;
    virtual void mouseReleaseEvent(QMouseEvent* pkEvent) override;
    virtual void mouseMoveEvent(QMouseEvent* pkEvent) override;
    virtual void keyPressEvent(QKeyEvent* pkEvent) override;
    virtual void keyReleaseEvent(QKeyEvent* pkEvent) override;
    virtual void paintEvent(QPaintEvent* pkEvent) override;
    virtual void resizeEvent(QResizeEvent* pkEvent) override;
    // With a null event (Terminate) the same, without the event.
    virtual void closeEvent(QCloseEvent* pkEvent) override;
    virtual QPaintEngine* paintEngine() const override;
    virtual bool eventFilter(QObject* pkWatched, QEvent* pkEvent) override;

    bool m_bResetOnResize;
    bool m_bAutoUpdate;
    bool m_bRefreshLocked;
    ::QWindow* m_pkNativeWindow;
    QWindowContext m_kContext;
    Wm4::ColorRGBA m_kBackgroundColor;
    Wm4::Renderer* m_pkRenderer;
    RendererCtx m_kSavedState;
    int m_iPendingResets;

private:
    bool InitializeRenderer(const RendererCtx& rkState, bool bNewNativeWindow,
        ResetContext eReset);
    void TerminateRenderer(ResetContext eReset);
    void SaveRendererState(RendererCtx& rkState) const;
    void SaveAndTerminateForParentChange();
    void CreateNativeWindow(int iPixelFormat = 0);
    void DestroyNativeWindow();
    void KeyEvent(QKeyEvent* pkEvent, bool bDown);
    QPoint CursorPosition() const;

    QWidget* m_pkContainer;
    // A renderer state was saved by a parent change that is still to come.
    bool m_bParentChangePending;
    bool m_bTerminated;
};

}
