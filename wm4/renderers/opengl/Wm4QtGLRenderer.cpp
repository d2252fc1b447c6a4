#include "Wm4QtGLRenderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QThread>
#include <QWindow>

#include <vector>

namespace Wm4
{

namespace
{

// What was current before a renderer made its own context current.
struct SavedContext
{
    QOpenGLContext* Context;
    QSurface* Surface;
};

}

QSurfaceFormat QtGLRenderer::GetSurfaceFormat(FrameBuffer::FormatType eFormat,
    FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
    FrameBuffer::BufferingType eBuffering, int iSamples)
{
    QSurfaceFormat kFormat;
    kFormat.setRenderableType(QSurfaceFormat::OpenGL);
    kFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
    kFormat.setVersion(2, 1);
    kFormat.setRedBufferSize(8);
    kFormat.setGreenBufferSize(8);
    kFormat.setBlueBufferSize(8);
    kFormat.setAlphaBufferSize(eFormat == FrameBuffer::FT_FORMAT_RGB ? 0 : 8);
    switch (eDepth)
    {
    case FrameBuffer::DT_DEPTH_NONE:
        kFormat.setDepthBufferSize(0);
        break;
    case FrameBuffer::DT_DEPTH_16:
        kFormat.setDepthBufferSize(16);
        break;
    case FrameBuffer::DT_DEPTH_24:
        kFormat.setDepthBufferSize(24);
        break;
    default:
        kFormat.setDepthBufferSize(32);
        break;
    }
    kFormat.setStencilBufferSize(eStencil == FrameBuffer::ST_STENCIL_8 ? 8 : 0);
    kFormat.setSwapBehavior(eBuffering == FrameBuffer::BT_BUFFERED_DOUBLE
            ? QSurfaceFormat::DoubleBuffer
            : QSurfaceFormat::SingleBuffer);
    kFormat.setSamples(iSamples > 0 ? iSamples : 0);
    return kFormat;
}

QtGLRenderer::QtGLRenderer(QWindow* pkWindow, FrameBuffer::FormatType eFormat,
    FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
    FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
    int iWidth, int iHeight, int iPixelFormat)
    : OpenGLRenderer(eFormat, eDepth, eStencil, eBuffering, eMultisampling, iWidth, iHeight),
      m_pkWindow(pkWindow), m_pkOffscreen(nullptr), m_pkContext(nullptr),
      m_iPixelFormat(iPixelFormat > 0 ? iPixelFormat : 0)
{
    if (Create())
    {
        BuildFont();
    }
}

bool QtGLRenderer::Create()
{
    // Qt's OpenGL needs the GUI application, on its thread.
    QGuiApplication* pkApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!pkApp || QThread::currentThread() != pkApp->thread())
    {
        return false;
    }
    // The surface itself is never multisampled: the samples asked for are
    // drawn into a multisampled buffer of the renderer's own and resolved
    // into the surface when presenting. Window systems that hand out
    // multisampled surfaces do not all present them (a software X server
    // shows such a window black).
    QSurfaceFormat kFormat =
        GetSurfaceFormat(m_eFormat, m_eDepth, m_eStencil, m_eBuffering, 0);
    if (m_pkWindow && m_pkWindow->handle())
    {
        // A window made already keeps its pixel format: the context must
        // match it.
        if (m_pkWindow->surfaceType() != QSurface::OpenGLSurface)
        {
            return false;
        }
        QSurfaceFormat kWindowFormat = m_pkWindow->requestedFormat();
        kWindowFormat.setRenderableType(QSurfaceFormat::OpenGL);
        kWindowFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
        kWindowFormat.setVersion(2, 1);
        kFormat = kWindowFormat;
    }

    // The context first: without one (no display, no OpenGL on the
    // platform) nothing else is made.
    m_pkContext = new QOpenGLContext;
    m_pkContext->setFormat(kFormat);
    if (!m_pkContext->create())
    {
        delete m_pkContext;
        m_pkContext = nullptr;
        return false;
    }

    if (m_pkWindow)
    {
        if (!m_pkWindow->handle())
        {
            m_pkWindow->setSurfaceType(QSurface::OpenGLSurface);
            m_pkWindow->setFormat(kFormat);
            m_pkWindow->create();
        }
        if (!m_pkWindow->handle() || m_pkWindow->surfaceType() != QSurface::OpenGLSurface)
        {
            return false;
        }
    }
    else
    {
        m_pkOffscreen = new QOffscreenSurface;
        m_pkOffscreen->setFormat(kFormat);
        m_pkOffscreen->create();
        if (!m_pkOffscreen->isValid())
        {
            return false;
        }
    }
    if (!m_pkContext->makeCurrent(GetSurface()))
    {
        return false;
    }

    GLint iSurfaceSamples = 0;
    glGetIntegerv(GL_SAMPLES, &iSurfaceSamples);
    QOpenGLContext* pkContext = m_pkContext;
    return InitializeGL(
        [pkContext](const char* acName) {
            return reinterpret_cast<void*>(pkContext->getProcAddress(acName));
        },
        (int)iSurfaceSamples, m_iPixelFormat, m_pkWindow.isNull());
}

bool QtGLRenderer::BuildFont()
{
    // A fixed-pitch system font rasterised once into a row of glyphs.
    QFont kFont(QStringLiteral("Monospace"));
    kFont.setStyleHint(QFont::TypeWriter);
    kFont.setPixelSize(13);
    QFontMetrics kMetrics(kFont);
    int aiX[95], aiAdvance[95];
    int iWidth = 0;
    for (int i = 0; i < 95; i++)
    {
        aiX[i] = iWidth;
        aiAdvance[i] = std::max(kMetrics.horizontalAdvance(QChar(32 + i)), 1);
        iWidth += aiAdvance[i];
    }
    int iHeight = std::max(kMetrics.height(), 1);
    QImage kImage(iWidth, iHeight, QImage::Format_ARGB32_Premultiplied);
    kImage.fill(Qt::transparent);
    {
        QPainter kPainter(&kImage);
        kPainter.setFont(kFont);
        kPainter.setPen(Qt::white);
        for (int i = 0; i < 95; i++)
        {
            kPainter.drawText(aiX[i], kMetrics.ascent(), QString(QChar(32 + i)));
        }
    }
    std::vector<unsigned char> kCoverage((size_t)iWidth * iHeight);
    for (int iY = 0; iY < iHeight; iY++)
    {
        const QRgb* akRow = reinterpret_cast<const QRgb*>(kImage.constScanLine(iY));
        for (int iX = 0; iX < iWidth; iX++)
        {
            kCoverage[(size_t)iY * iWidth + iX] = (unsigned char)qAlpha(akRow[iX]);
        }
    }
    return LoadFont(kCoverage.data(), iWidth, iHeight, aiX, aiAdvance, kMetrics.ascent());
}

QtGLRenderer::~QtGLRenderer()
{
    // The device objects are deleted one by one only in this renderer's own
    // context; without its surface (a window deleted first) they go with
    // the context, and whatever context is current stays untouched.
    QOpenGLContext* pkPrevious = QOpenGLContext::currentContext();
    QSurface* pkPreviousSurface = pkPrevious ? pkPrevious->surface() : nullptr;
    if (m_pkContext && IsValid() && HasContext() && m_pkContext->makeCurrent(GetSurface()))
    {
        TerminateGL();
        if (pkPrevious && pkPrevious != m_pkContext && pkPreviousSurface)
        {
            pkPrevious->makeCurrent(pkPreviousSurface);
        }
        else
        {
            m_pkContext->doneCurrent();
        }
    }
    else
    {
        AbandonGL();
    }
    delete m_pkContext;
    m_pkContext = nullptr;
    delete m_pkOffscreen;
    m_pkOffscreen = nullptr;
}

QSurface* QtGLRenderer::GetSurface() const
{
    if (m_pkOffscreen)
    {
        return m_pkOffscreen;
    }
    return m_pkWindow.data();
}

bool QtGLRenderer::HasContext() const
{
    // The window may be gone before the renderer.
    return m_pkContext && m_pkContext->isValid() && GetSurface() && GetSurface()->surfaceHandle();
}

void QtGLRenderer::Activate()
{
    if (IsValid() && HasContext() && QOpenGLContext::currentContext() != m_pkContext)
    {
        m_pkContext->makeCurrent(GetSurface());
    }
}

void* QtGLRenderer::PushContext()
{
    QOpenGLContext* pkCurrent = QOpenGLContext::currentContext();
    if (pkCurrent == m_pkContext || !IsValid() || !HasContext())
    {
        return nullptr;
    }
    SavedContext* pkSaved = new SavedContext{pkCurrent, pkCurrent ? pkCurrent->surface() : nullptr};
    m_pkContext->makeCurrent(GetSurface());
    return pkSaved;
}

void QtGLRenderer::PopContext(void* pvToken)
{
    SavedContext* pkSaved = static_cast<SavedContext*>(pvToken);
    if (!pkSaved)
    {
        return;
    }
    if (pkSaved->Context && pkSaved->Surface)
    {
        pkSaved->Context->makeCurrent(pkSaved->Surface);
    }
    else if (m_pkContext)
    {
        m_pkContext->doneCurrent();
    }
    delete pkSaved;
}

void QtGLRenderer::DisplayBackBuffer()
{
    if (!IsValid() || !HasContext())
    {
        return;
    }
    Activate();
    if (HasOwnSurface() || !m_pkWindow || !m_pkWindow->isExposed())
    {
        // Nothing on screen to present to.
        glFlush();
        return;
    }
    // What was drawn in the renderer's own buffer goes into the window's
    // back buffer, and the window's buffers are what is swapped; drawing
    // then goes on into the renderer's buffer.
    ResolveSurface();
    m_pkContext->swapBuffers(m_pkWindow);
    RestoreTarget();
}

}
