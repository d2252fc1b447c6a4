// Off-screen target of the OpenGL renderer: a frame-buffer object drawing
// into the target texture (its colour, or its depth for the depth format),
// with a depth (and stencil) buffer of its own as requested. A multisampled
// request draws into a multisampled buffer that is resolved into the
// texture when drawing ends (or silently single-sampled when the driver
// offers no multisampled buffers). Buffering does not apply off screen.
#pragma once

#include "Wm4FrameBuffer.h"

namespace Wm4
{

class OpenGLRenderer;

class GLFrameBuffer : public FrameBuffer
{
public:
    // Null when the texture's image format does not suit the format type or
    // the driver refuses the combination.
    static GLFrameBuffer* Create(OpenGLRenderer* pkRenderer, FormatType eFormat, DepthType eDepth,
        StencilType eStencil, BufferingType eBuffering, MultisamplingType eMultisampling,
        Texture* pkTarget, bool bCopyOnDisable);

    virtual ~GLFrameBuffer();

    virtual void Enable() override;
    virtual void Disable() override;
    // Copies the target's pixels into the texture's image (bottom row
    // first), allocating them when the image has none.
    virtual void CopyToTexture() override;

    // Samples per pixel drawn with (0 when single-sampled).
    int GetSampleQuantity() const { return m_iSamples; }

private:
    friend class OpenGLRenderer;

    GLFrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
        BufferingType eBuffering, MultisamplingType eMultisampling, OpenGLRenderer* pkRenderer,
        Texture* pkTarget, bool bCopyOnDisable);

    bool Build();
    OpenGLRenderer* GetGLRenderer() const;
    // Makes what was drawn so far visible in the texture.
    void Resolve();
    void BindForDrawing();
    void BindForReading();
    // Frees the device objects (the renderer is going away).
    void ReleaseGL();

    unsigned int m_uiFramebuffer;
    unsigned int m_uiDepthBuffer;
    unsigned int m_uiMultisampleFramebuffer;
    unsigned int m_uiMultisampleColor;
    unsigned int m_uiMultisampleDepth;
    int m_iSamples;
};

}
