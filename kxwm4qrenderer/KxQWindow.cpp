/*
 * Hosts an engine renderer in a Qt widget: the renderer draws on a child surface window wrapped in
 * a window container, and the widget routes that surface's input and expose events, as well as its
 * own paint, resize and key events, to virtual On* hooks that derived windows override. Initialize
 * records size, clear colour and frame-buffer settings and builds the renderer through
 * InitializeRenderer, which may rebuild surface and renderer once more for multisampling. The
 * renderer is torn down and rebuilt from a saved RendererCtx around a parent change and, with
 * m_bResetOnResize, once after a burst of resizes through a posted ResetContextEvent. closeEvent
 * and Terminate release the renderer and run OnTerminate once per Initialize.
 */
#include "KxQWindow.h"

#include "KxLogHandler.h"
#include "Wm4OpenGLRenderer.h"
#include "Wm4Program.h"
#include "Wm4RendererMgr.h"
#include "Wm4WglCompat.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWindow>

namespace KxWm4
{

// ---------------------------------------------------------------------------
// QWindowContext
// ---------------------------------------------------------------------------

QWindowContext::QWindowContext(Wm4::FrameBuffer::FormatType eFormat,
    Wm4::FrameBuffer::DepthType eDepth, Wm4::FrameBuffer::StencilType eStencil,
    Wm4::FrameBuffer::BufferingType eBuffering, Wm4::FrameBuffer::MultisamplingType eMultisampling)
    : m_eFormat(eFormat), m_eDepth(eDepth), m_eStencil(eStencil), m_eBuffering(eBuffering),
      m_eMultisampling(eMultisampling)
{
}

bool QWindowContext::operator==(const QWindowContext& rkContext) const
{
    return m_eFormat == rkContext.m_eFormat && m_eDepth == rkContext.m_eDepth
        && m_eStencil == rkContext.m_eStencil && m_eBuffering == rkContext.m_eBuffering
        && m_eMultisampling == rkContext.m_eMultisampling;
}

// ---------------------------------------------------------------------------
// QWindow
// ---------------------------------------------------------------------------

const QEvent::Type QWindow::ResetContextEvent = static_cast<QEvent::Type>(1100);

QWindow::QWindow(QWidget* pkParent, Qt::WindowFlags eFlags)
    : QWidget(pkParent, eFlags), m_bResetOnResize(false), m_bAutoUpdate(true),
      m_bRefreshLocked(false), m_pkNativeWindow(nullptr), m_pkRenderer(nullptr),
      m_iPendingResets(0), m_pkContainer(nullptr), m_bParentChangePending(false),
      m_bTerminated(false)
{
    // A window closed by the user is deleted after closeEvent; that has already released the
    // renderer, so the destructor finds m_pkRenderer null.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_NoSystemBackground);
    // The renderer draws on the child surface window, never on the widget;
    // painting the widget on screen would only make Qt look for its paint
    // engine.
    setAttribute(Qt::WA_PaintOnScreen, false);
    setBackgroundRole(QPalette::NoRole);
    setAutoFillBackground(false);
    // The widget takes keyboard focus itself; the container is kept out of the focus chain in
    // CreateNativeWindow.
    setFocusPolicy(Qt::StrongFocus);
}

QWindow::~QWindow()
{
    // A window deleted without being closed still gives its renderer back
    // (the surface it draws on is deleted with the widget's children).
    if (m_pkRenderer)
    {
        // The hook and the renderer's deletion run with the renderer's context current.
        MakeContextCurrent();
        // Qualified call: only the base hook runs, since the derived parts of the object are
        // already gone in this destructor.
        QWindow::OnTerminateRenderer(RC_NONE);
        delete m_pkRenderer;
        m_pkRenderer = nullptr;
    }
    if (m_pkNativeWindow)
    {
        // The surface is deleted later with the widget's children; from here on it no longer
        // forwards events to this widget.
        m_pkNativeWindow->removeEventFilter(this);
    }
    // Drops the camera reference a pending parent change may still hold.
    m_kSavedState.m_spkCamera = nullptr;
}

bool QWindow::Initialize(const QString& rkTitle, int iX, int iY, int iWidth, int iHeight,
    const Wm4::ColorRGBA& rkClearColor, const QWindowContext& rkContext)
{
    // A second Initialize replaces the renderer of the first.
    TerminateRenderer(RC_NONE);
    // Clears the flag, so a later close runs OnTerminate again for this Initialize.
    m_bTerminated = false;

    setWindowTitle(rkTitle);
    move(iX, iY);
    setBaseSize(iWidth, iHeight);
    resize(iWidth, iHeight);

    RendererCtx kState;
    kState.m_iWidth = iWidth;
    kState.m_iHeight = iHeight;
    kState.m_kClearColor = rkClearColor;
    kState.m_eFormat = rkContext.m_eFormat;
    kState.m_eDepth = rkContext.m_eDepth;
    kState.m_eStencil = rkContext.m_eStencil;
    kState.m_eBuffering = rkContext.m_eBuffering;
    kState.m_eMultisampling = rkContext.m_eMultisampling;
    // A renderer made without vertex or fragment programs also fails here; it stays in
    // m_pkRenderer, but OnInitialize is skipped.
    if (!InitializeRenderer(kState, false, RC_NONE))
    {
        return false;
    }
    return OnInitialize();
}

void QWindow::Terminate()
{
    // The widget itself is neither closed nor deleted; only the renderer goes and OnTerminate
    // runs, once.
    closeEvent(nullptr);
}

// Returns an empty list unless 2 or 4 samples are asked, and an empty list makes
// InitializeRenderer skip the format search. Example: RGBA, 24-bit depth, 8-bit stencil, double
// buffering, 4 samples give the 16 base ints, then depth 24, stencil 8, double buffer 1, sample
// buffers 1, samples 4 and the closing 0, 27 ints in all.
std::vector<int> QWindow::GetPixelFormatAttributes(const QWindowContext& rkContext)
{
    std::vector<int> kAttributes;
    int iSamples = 0;
    switch (rkContext.m_eMultisampling)
    {
    case Wm4::FrameBuffer::MT_SAMPLING_2:
        iSamples = 2;
        break;
    case Wm4::FrameBuffer::MT_SAMPLING_4:
        iSamples = 4;
        break;
    default:
        // None, or a type out of range: no multisampling.
        return kAttributes;
    }
    kAttributes = {WGL_SUPPORT_OPENGL_ARB, 1, WGL_DRAW_TO_WINDOW_ARB, 1, WGL_ACCELERATION_ARB,
        WGL_FULL_ACCELERATION_ARB, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB, WGL_RED_BITS_ARB, 8,
        WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8};
    if (rkContext.m_eDepth != Wm4::FrameBuffer::DT_DEPTH_NONE)
    {
        // Any depth type besides none, 16 and 24 asks for 32 bits.
        int iBits = rkContext.m_eDepth == Wm4::FrameBuffer::DT_DEPTH_16 ? 16
            : rkContext.m_eDepth == Wm4::FrameBuffer::DT_DEPTH_24       ? 24
                                                                          : 32;
        kAttributes.insert(kAttributes.end(), {WGL_DEPTH_BITS_ARB, iBits});
    }
    if (rkContext.m_eStencil == Wm4::FrameBuffer::ST_STENCIL_8)
    {
        kAttributes.insert(kAttributes.end(), {WGL_STENCIL_BITS_ARB, 8});
    }
    if (rkContext.m_eBuffering == Wm4::FrameBuffer::BT_BUFFERED_DOUBLE)
    {
        kAttributes.insert(kAttributes.end(), {WGL_DOUBLE_BUFFER_ARB, 1});
    }
    // The trailing 0 ends the attribute list for the WGL format query.
    kAttributes.insert(kAttributes.end(),
        {WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, iSamples, 0});
    return kAttributes;
}

void QWindow::CreateNativeWindow(int iPixelFormat)
{
    m_pkNativeWindow = new ::QWindow;
    m_pkNativeWindow->setSurfaceType(QSurface::OpenGLSurface);
    // The pixel format is chosen before the surface can be made (a shown
    // container makes it at once). The surface is single-sampled whatever
    // the format: the renderer multisamples into a buffer of its own and
    // presents the resolved picture (see Wm4::QtGLRenderer).
    (void)iPixelFormat;
    m_pkNativeWindow->setFormat(Wm4::QtGLRenderer::GetSurfaceFormat(m_kContext.m_eFormat,
        m_kContext.m_eDepth, m_kContext.m_eStencil, m_kContext.m_eBuffering, 0));
    m_pkNativeWindow->installEventFilter(this);
    // The container is a child of this widget and takes the surface window with it; it covers the
    // widget's whole rectangle.
    m_pkContainer = QWidget::createWindowContainer(m_pkNativeWindow, this);
    // Keeps keyboard focus on this widget; the surface's key events reach it through the event
    // filter anyway.
    m_pkContainer->setFocusPolicy(Qt::NoFocus);
    m_pkContainer->setGeometry(rect());
    m_pkContainer->show();
}

void QWindow::DestroyNativeWindow()
{
    // Safe with no surface: deleting a null container does nothing.
    if (m_pkNativeWindow)
    {
        m_pkNativeWindow->removeEventFilter(this);
    }
    // The container owns the surface window.
    delete m_pkContainer;
    m_pkContainer = nullptr;
    m_pkNativeWindow = nullptr;
}

bool QWindow::InitializeRenderer(const RendererCtx& rkState, bool bNewNativeWindow,
    ResetContext eReset)
{
    m_kContext = QWindowContext(rkState.m_eFormat, rkState.m_eDepth, rkState.m_eStencil,
        rkState.m_eBuffering, rkState.m_eMultisampling);
    m_kBackgroundColor = rkState.m_kClearColor;

    // The surface outlives a renderer rebuild unless a new one is asked for (SetContext) or none
    // exists yet.
    if (bNewNativeWindow || !m_pkNativeWindow)
    {
        DestroyNativeWindow();
        CreateNativeWindow();
    }
    // Widget, container and surface take the saved size before the renderer is made on the
    // surface.
    resize(rkState.m_iWidth, rkState.m_iHeight);
    m_pkContainer->setGeometry(0, 0, rkState.m_iWidth, rkState.m_iHeight);
    m_pkNativeWindow->resize(rkState.m_iWidth, rkState.m_iHeight);

    // The first renderer has no chosen pixel format (0); the format search below runs through this
    // live renderer.
    m_pkRenderer = CreateRenderer(m_pkNativeWindow, rkState, 0);
    if (!m_pkRenderer)
    {
        return false;
    }

    std::vector<int> kAttributes = GetPixelFormatAttributes(m_kContext);
    int iPixelFormat = 0;
    // Rebuilds only when multisampling was asked and the driver picked a format with a positive
    // index.
    if (!kAttributes.empty() && ChoosePixelFormat(m_pkRenderer, kAttributes.data(), iPixelFormat)
        && iPixelFormat > 0)
    {
        // A pixel format belongs to its surface: a new one for the
        // multisampled renderer.
        delete m_pkRenderer;
        m_pkRenderer = nullptr;
        DestroyNativeWindow();
        CreateNativeWindow(iPixelFormat);
        m_pkNativeWindow->resize(rkState.m_iWidth, rkState.m_iHeight);
        m_pkRenderer = CreateRenderer(m_pkNativeWindow, rkState, iPixelFormat);
        // A multisampled renderer without vertex or fragment programs counts as failed as well.
        if (!m_pkRenderer || !Wm4::Renderer::IsVertexProgramSupported()
            || !Wm4::Renderer::IsFragmentProgramSupported())
        {
            // The multisampled renderer failed: back to one without.
            delete m_pkRenderer;
            m_pkRenderer = nullptr;
            DestroyNativeWindow();
            CreateNativeWindow();
            m_pkNativeWindow->resize(rkState.m_iWidth, rkState.m_iHeight);
            m_pkRenderer = CreateRenderer(m_pkNativeWindow, rkState, 0);
            if (!m_pkRenderer)
            {
                return false;
            }
        }
        else if (Wm4::OpenGLRenderer* pkGL = dynamic_cast<Wm4::OpenGLRenderer*>(m_pkRenderer))
        {
            // The driver may give more samples than asked (or none): said,
            // not hidden.
            if (pkGL->GetSampleQuantity() != iPixelFormat)
            {
                KxWm4::LogToCurrent(2, "Multisampling: %d samples per pixel asked, %d given",
                    iPixelFormat, pkGL->GetSampleQuantity());
            }
        }
    }

    // The hook runs whether or not programs are supported, with the camera carried in the state
    // (the saved one on a rebuild).
    OnInitializeRenderer(eReset, rkState.m_spkCamera);
    // False for a renderer without vertex or fragment programs, although it is kept and the hook
    // has already run.
    return Wm4::Renderer::IsVertexProgramSupported()
        && Wm4::Renderer::IsFragmentProgramSupported();
}

// Does nothing without a renderer; otherwise derived windows release what they made on it before
// it is deleted.
void QWindow::TerminateRenderer(ResetContext eReset)
{
    if (!m_pkRenderer)
    {
        return;
    }
    MakeContextCurrent();
    OnTerminateRenderer(eReset);
    delete m_pkRenderer;
    m_pkRenderer = nullptr;
}

// Needs a renderer: size, clear colour and camera come from it, the frame-buffer settings from
// m_kContext.
void QWindow::SaveRendererState(RendererCtx& rkState) const
{
    rkState.m_iWidth = m_pkRenderer->GetWidth();
    rkState.m_iHeight = m_pkRenderer->GetHeight();
    rkState.m_kClearColor = m_pkRenderer->GetClearColor();
    rkState.m_spkCamera = m_pkRenderer->GetCamera();
    rkState.m_eFormat = m_kContext.m_eFormat;
    rkState.m_eDepth = m_kContext.m_eDepth;
    rkState.m_eStencil = m_kContext.m_eStencil;
    rkState.m_eBuffering = m_kContext.m_eBuffering;
    rkState.m_eMultisampling = m_kContext.m_eMultisampling;
}

void QWindow::SetContext(const QWindowContext& rkContext, ResetContext eReset)
{
    if (!m_pkRenderer)
    {
        // Never initialised, or closed: nothing to rebuild.
        m_kContext = rkContext;
        return;
    }
    // GetCamera is virtual, so a derived window's own camera may differ from the renderer's; it
    // goes on the renderer first so the saved state carries it into the rebuilt one.
    Wm4::Camera* pkCamera = GetCamera();
    if (pkCamera != m_pkRenderer->GetCamera())
    {
        m_pkRenderer->SetCamera(pkCamera);
    }
    RendererCtx kState;
    SaveRendererState(kState);
    kState.m_eFormat = rkContext.m_eFormat;
    kState.m_eDepth = rkContext.m_eDepth;
    kState.m_eStencil = rkContext.m_eStencil;
    kState.m_eBuffering = rkContext.m_eBuffering;
    kState.m_eMultisampling = rkContext.m_eMultisampling;
    // The rebuild takes a new surface (true), since a pixel format belongs to its surface.
    TerminateRenderer(eReset);
    InitializeRenderer(kState, true, eReset);
    // Lets go of the saved camera reference at once.
    kState.m_spkCamera = nullptr;
}

int QWindow::GetWidth() const
{
    // 0 without a renderer (before Initialize or after a close).
    return m_pkRenderer ? m_pkRenderer->GetWidth() : 0;
}

int QWindow::GetHeight() const
{
    return m_pkRenderer ? m_pkRenderer->GetHeight() : 0;
}

void QWindow::SetBackgroundColor(const Wm4::ColorRGBA& rkColor)
{
    // Kept so that a rebuilt renderer gets the colour again in OnInitializeRenderer.
    m_kBackgroundColor = rkColor;
    if (m_pkRenderer)
    {
        MakeContextCurrent();
        m_pkRenderer->SetClearColor(rkColor);
    }
}

void QWindow::Refresh()
{
    // Draws at once through OnIdle rather than queueing a repaint; nothing while refresh is locked
    // or without a renderer.
    if (!m_bRefreshLocked && m_pkRenderer)
    {
        OnIdle();
    }
}

void QWindow::MakeContextCurrent()
{
    if (m_pkRenderer)
    {
        m_pkRenderer->Activate();
    }
}

int QWindow::GetCharacterWidth(char cCharacter) const
{
    Wm4::OpenGLRenderer* pkRenderer = dynamic_cast<Wm4::OpenGLRenderer*>(m_pkRenderer);
    // The renderer's font metrics are used only when it has a font (height above 0), otherwise the
    // widget's Qt font.
    if (pkRenderer && pkRenderer->GetFontHeight() > 0)
    {
        return pkRenderer->GetCharacterWidth(cCharacter);
    }
    return QFontMetrics(font()).horizontalAdvance(QChar::fromLatin1(cCharacter));
}

int QWindow::GetFontHeight() const
{
    Wm4::OpenGLRenderer* pkRenderer = dynamic_cast<Wm4::OpenGLRenderer*>(m_pkRenderer);
    if (pkRenderer && pkRenderer->GetFontHeight() > 0)
    {
        return pkRenderer->GetFontHeight();
    }
    return QFontMetrics(font()).height();
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

Wm4::Camera* QWindow::GetCamera()
{
    // The base camera is the renderer's; null without one.
    return m_pkRenderer ? m_pkRenderer->GetCamera() : nullptr;
}

bool QWindow::OnInitialize()
{
    return true;
}

void QWindow::OnTerminate()
{
}

void QWindow::OnIdle()
{
    // The base only makes the context current; derived windows draw and present here.
    MakeContextCurrent();
}

void QWindow::OnResize(int iWidth, int iHeight)
{
    // Zero or negative sizes are ignored altogether.
    if (iWidth <= 0 || iHeight <= 0)
    {
        return;
    }
    // Each real size change with reset-on-resize posts one event and counts it; the handler
    // rebuilds only when the count is back to 0, so ten resize steps in a drag post ten events and
    // rebuild once, after the last.
    if (m_bResetOnResize && m_pkRenderer
        && (iWidth != m_pkRenderer->GetWidth() || iHeight != m_pkRenderer->GetHeight()))
    {
        m_iPendingResets++;
        QCoreApplication::postEvent(this, new QEvent(ResetContextEvent));
    }
    // The renderer follows the new size now, so drawing goes on until any rebuild.
    if (m_pkRenderer)
    {
        MakeContextCurrent();
        m_pkRenderer->Resize(iWidth, iHeight);
        InternalOnResize();
    }
}

bool QWindow::OnKeyDown(unsigned char, int, int, unsigned int)
{
    // Default hooks handle nothing, so no repaint follows.
    return false;
}

bool QWindow::OnKeyUp(unsigned char, int, int, unsigned int)
{
    return false;
}

bool QWindow::OnSpecialKeyDown(int, int, int, unsigned int)
{
    return false;
}

bool QWindow::OnSpecialKeyUp(int, int, int, unsigned int)
{
    return false;
}

bool QWindow::OnMouseClick(int, int, int, int, unsigned int)
{
    return false;
}

bool QWindow::OnMotion(int, int, int, unsigned int)
{
    return false;
}

void QWindow::OnInitializeRenderer(ResetContext, Wm4::Camera*)
{
    if (!m_pkRenderer)
    {
        return;
    }
    m_pkRenderer->SetClearColor(m_kBackgroundColor);
    // Program type and comment character are shared by all renderers; they are set only while the
    // renderer manager counts at most one renderer.
    if (Wm4::RendererMgr::Get().GetQuantity() <= 1)
    {
        Wm4::Program::RendererType = m_pkRenderer->GetName();
        Wm4::Program::CommentChar = m_pkRenderer->GetCommentCharacter();
    }
}

void QWindow::OnTerminateRenderer(ResetContext)
{
    // Cleared under the same count rule, so a remaining renderer keeps its values.
    if (Wm4::RendererMgr::Get().GetQuantity() <= 1)
    {
        Wm4::Program::RendererType = "";
        Wm4::Program::CommentChar = 0;
    }
}

void QWindow::InternalOnResize()
{
}

Wm4::Renderer* QWindow::CreateRenderer(::QWindow* pkSurface, const RendererCtx& rkState,
    int iPixelFormat)
{
    // A pixel format of 0 leaves the choice to the renderer.
    Wm4::WglRenderer* pkRenderer = new Wm4::WglRenderer(pkSurface, rkState.m_eFormat,
        rkState.m_eDepth, rkState.m_eStencil, rkState.m_eBuffering, rkState.m_eMultisampling,
        rkState.m_iWidth, rkState.m_iHeight, iPixelFormat);
    // A shader program the driver refuses is reported once, with the
    // driver's words.
    pkRenderer->SetProgramErrorHandler(
        [](const std::string& rkProgram, const std::string& rkError)
        {
            KxWm4::LogToCurrent(3, "Shader program %s does not compile: %s", rkProgram.c_str(),
                rkError.c_str());
        });
    return pkRenderer;
}

bool QWindow::ChoosePixelFormat(Wm4::Renderer* pkRenderer, const int* aiAttributes,
    int& riPixelFormat)
{
    // Only a Qt GL renderer can run the query; one format is asked for.
    Wm4::QtGLRenderer* pkGLRenderer = dynamic_cast<Wm4::QtGLRenderer*>(pkRenderer);
    int iFormat = 0;
    unsigned int uiCount = 0;
    if (!pkGLRenderer
        || !GTwglChoosePixelFormatARB(pkGLRenderer, aiAttributes, nullptr, 1, &iFormat, &uiCount)
        || uiCount < 1)
    {
        // riPixelFormat stays untouched when nothing matched or the query failed.
        return false;
    }
    riPixelFormat = iFormat;
    return true;
}

// ---------------------------------------------------------------------------
// Qt events
// ---------------------------------------------------------------------------

bool QWindow::event(QEvent* pkEvent)
{
    if (pkEvent->type() == QEvent::ParentAboutToChange)
    {
        // Qt lets the default handling run first; the renderer is then saved and released before
        // reparenting takes the surface's native resources.
        QWidget::event(pkEvent);
        SaveAndTerminateForParentChange();
        return true;
    }
    if (pkEvent->type() == QEvent::ParentChange)
    {
        QWidget::event(pkEvent);
        // Qt announces the change only for a widget whose native window
        // exists; otherwise nothing was destroyed and the renderer is
        // replaced now.
        SaveAndTerminateForParentChange();
        // Only a window that had a renderer before the change gets one
        // again (a window added to a layout before Initialize has none).
        if (m_bParentChangePending)
        {
            // The saved state is consumed once; the surface is made anew only if none is left.
            m_bParentChangePending = false;
            InitializeRenderer(m_kSavedState, false, RC_NONE);
            // Lets go of the saved camera reference.
            m_kSavedState.m_spkCamera = nullptr;
        }
        return true;
    }
    if (pkEvent->type() == ResetContextEvent)
    {
        QWidget::event(pkEvent);
        // The count never goes below 0.
        if (m_iPendingResets > 0)
        {
            m_iPendingResets--;
        }
        // Only the last pending event rebuilds, and only with a renderer still there.
        if (m_iPendingResets == 0 && m_pkRenderer)
        {
            // The focused widget is remembered (null if deleted meanwhile) and this widget takes
            // no focus during the rebuild; policy and focus are restored after it.
            QPointer<QWidget> spkFocus = QApplication::focusWidget();
            Qt::FocusPolicy eFocusPolicy = focusPolicy();
            setFocusPolicy(Qt::NoFocus);
            // Same settings: the renderer is rebuilt at its current size on a new surface.
            SetContext(m_kContext, RC_RESET);
            setFocusPolicy(eFocusPolicy);
            if (spkFocus)
            {
                spkFocus->setFocus(Qt::OtherFocusReason);
            }
        }
        return true;
    }
    return QWidget::event(pkEvent);
}

bool QWindow::eventFilter(QObject* pkWatched, QEvent* pkEvent)
{
    // Input that reaches the surface window belongs to the widget.
    if (pkWatched == m_pkNativeWindow && m_pkNativeWindow)
    {
        switch (pkEvent->type())
        {
        case QEvent::MouseButtonPress:
            mousePressEvent(static_cast<QMouseEvent*>(pkEvent));
            return true;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent(static_cast<QMouseEvent*>(pkEvent));
            return true;
        case QEvent::MouseMove:
            mouseMoveEvent(static_cast<QMouseEvent*>(pkEvent));
            return true;
        case QEvent::KeyPress:
            keyPressEvent(static_cast<QKeyEvent*>(pkEvent));
            return true;
        case QEvent::KeyRelease:
            keyReleaseEvent(static_cast<QKeyEvent*>(pkEvent));
            return true;
        case QEvent::Expose:
            // Draws at once when the surface is shown, under the same guards as paintEvent; the
            // event then still goes to the base filter.
            if (m_pkNativeWindow->isExposed() && !m_bRefreshLocked && m_pkRenderer)
            {
                OnIdle();
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(pkWatched, pkEvent);
}

void QWindow::SaveAndTerminateForParentChange()
{
    // The second call for one change finds no renderer and returns, keeping the state and flag of
    // the first.
    if (!m_pkRenderer)
    {
        return;
    }
    Wm4::Camera* pkCamera = GetCamera();
    if (pkCamera != m_pkRenderer->GetCamera())
    {
        m_pkRenderer->SetCamera(pkCamera);
    }
    SaveRendererState(m_kSavedState);
    TerminateRenderer(RC_NONE);
    // Tells the ParentChange handling to rebuild from m_kSavedState.
    m_bParentChangePending = true;
}

QPoint QWindow::CursorPosition() const
{
    // Key events carry no position, so the cursor's, in widget coordinates, stands in.
    return mapFromGlobal(QCursor::pos());
}

void QWindow::mousePressEvent(QMouseEvent* pkEvent)
{
    // State 2 is a press, 3 a release; the repaint follows only when the hook handled the click
    // and auto-update is on.
    if (OnMouseClick((int)pkEvent->button(), 2, pkEvent->pos().x(), pkEvent->pos().y(),
            (unsigned int)pkEvent->modifiers())
        && m_bAutoUpdate)
    {
        update();
    }
}

void QWindow::mouseReleaseEvent(QMouseEvent* pkEvent)
{
    if (OnMouseClick((int)pkEvent->button(), 3, pkEvent->pos().x(), pkEvent->pos().y(),
            (unsigned int)pkEvent->modifiers())
        && m_bAutoUpdate)
    {
        update();
    }
}

void QWindow::mouseMoveEvent(QMouseEvent* pkEvent)
{
    // Motion carries the mask of held buttons, not a single button.
    if (OnMotion((int)pkEvent->buttons(), pkEvent->pos().x(), pkEvent->pos().y(),
            (unsigned int)pkEvent->modifiers())
        && m_bAutoUpdate)
    {
        update();
    }
}

void QWindow::KeyEvent(QKeyEvent* pkEvent, bool bDown)
{
    QPoint kPosition = CursorPosition();
    unsigned int uiModifiers = (unsigned int)pkEvent->modifiers();
    // The special-key hook always gets the Qt key code.
    bool bHandled = bDown
        ? OnSpecialKeyDown(pkEvent->key(), kPosition.x(), kPosition.y(), uiModifiers)
        : OnSpecialKeyUp(pkEvent->key(), kPosition.x(), kPosition.y(), uiModifiers);
    QString kText = pkEvent->text();
    // The character as one byte: Latin-1 (ASCII included); characters
    // beyond it have no single byte and go to the special-key hook only.
    if (!kText.isEmpty() && kText.at(0).unicode() < 256)
    {
        unsigned char ucKey = (unsigned char)kText.at(0).unicode();
        bool bKeyHandled = bDown ? OnKeyDown(ucKey, kPosition.x(), kPosition.y(), uiModifiers)
                                 : OnKeyUp(ucKey, kPosition.x(), kPosition.y(), uiModifiers);
        // Both hooks have run already; either one handling the key asks for a repaint.
        bHandled = bHandled || bKeyHandled;
    }
    if (bHandled && m_bAutoUpdate)
    {
        update();
    }
}

void QWindow::keyPressEvent(QKeyEvent* pkEvent)
{
    KeyEvent(pkEvent, true);
}

void QWindow::keyReleaseEvent(QKeyEvent* pkEvent)
{
    KeyEvent(pkEvent, false);
}

void QWindow::paintEvent(QPaintEvent*)
{
    // Draws directly, not through a paint engine (paintEngine is null).
    if (!m_bRefreshLocked && m_pkRenderer)
    {
        OnIdle();
    }
}

void QWindow::resizeEvent(QResizeEvent* pkEvent)
{
    if (m_pkContainer)
    {
        // The container, and with it the surface, follows the widget's new size.
        m_pkContainer->setGeometry(0, 0, pkEvent->size().width(), pkEvent->size().height());
    }
    OnResize(pkEvent->size().width(), pkEvent->size().height());
    if (m_bAutoUpdate)
    {
        update();
    }
}

void QWindow::closeEvent(QCloseEvent* pkEvent)
{
    TerminateRenderer(RC_NONE);
    // Cancels any rebuild still pending from a parent change.
    m_bParentChangePending = false;
    m_kSavedState.m_spkCamera = nullptr;
    // OnTerminate runs at most once until the next Initialize.
    if (!m_bTerminated)
    {
        m_bTerminated = true;
        OnTerminate();
    }
    // Null when called from Terminate.
    if (pkEvent)
    {
        pkEvent->accept();
    }
}

QPaintEngine* QWindow::paintEngine() const
{
    // Qt has no engine to paint this widget with; all drawing goes through the renderer.
    return nullptr;
}

}
