// The OpenGL renderer on a Qt 5 OpenGL context (compatibility profile).
// It draws on a Qt window (OpenGL surface), or, without one, on a surface
// that is never shown (into a buffer of its own of the renderer's size).
// The renderer owns its context and presents its own back buffer.
#pragma once

#include "Wm4OpenGLRenderer.h"

#include <QPointer>
#include <QSurfaceFormat>
#include <QWindow>

class QOffscreenSurface;
class QOpenGLContext;
class QSurface;

namespace Wm4
{

class QtGLRenderer : public OpenGLRenderer
{
public:
    // pkWindow: the window drawn on (not owned; it is given the renderer's
    // surface format and created when it has no native window yet), or null
    // for a surface that is never shown. iPixelFormat: 0 lets the renderer
    // choose (no multisampling); a positive value is the samples per pixel
    // wanted (see GTwglChoosePixelFormatARB), drawn into a multisampled
    // buffer of the renderer's own (the surface it makes is single-sampled). When the context cannot be
    // made the renderer exists but is not valid, and the capability statics
    // say that nothing is supported.
    QtGLRenderer(QWindow* pkWindow, FrameBuffer::FormatType eFormat,
        FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
        FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
        int iWidth, int iHeight, int iPixelFormat = 0);
    virtual ~QtGLRenderer();

    // Makes the context current on the renderer's surface.
    virtual void Activate() override;
    // Presents what was drawn (swaps the buffers of a window that is
    // exposed; otherwise only finishes the drawing).
    virtual void DisplayBackBuffer() override;

    QOpenGLContext* GetContext() const { return m_pkContext; }
    QWindow* GetWindow() const { return m_pkWindow; }
    int GetPixelFormat() const { return m_iPixelFormat; }

    // The surface format of a frame-buffer request: 8 bits per colour
    // channel and alpha; depth 16, 24 or 32 bits for depth types 1, 2, 3
    // (none for 0); 8 stencil bits for stencil type 1; double buffering for
    // buffering type 1; iSamples samples per pixel (0 for none);
    // compatibility profile of OpenGL 2.1 or later.
    static QSurfaceFormat GetSurfaceFormat(FrameBuffer::FormatType eFormat,
        FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
        FrameBuffer::BufferingType eBuffering, int iSamples);

protected:
    virtual void* PushContext() override;
    virtual void PopContext(void* pvToken) override;
    virtual bool HasContext() const override;

private:
    bool Create();
    bool BuildFont();
    QSurface* GetSurface() const;

    QPointer<QWindow> m_pkWindow;
    QOffscreenSurface* m_pkOffscreen;
    QOpenGLContext* m_pkContext;
    int m_iPixelFormat;
};

}
