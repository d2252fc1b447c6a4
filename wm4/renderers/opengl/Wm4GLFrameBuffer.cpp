/*
 * Builds and drives an OpenGL frame buffer object that renders into a texture. Create checks that
 * the target image suits the requested format. Build then loads the texture, attaches it with an
 * optional depth/stencil renderbuffer, and adds a multisampled buffer when asked for and
 * available. Drawing goes to the multisampled buffer when one exists, and Resolve blits its colour
 * into the texture's buffer; Disable and CopyToTexture do this before the texture is used or read
 * back. Build, Resolve, Disable and CopyToTexture finish by rebinding the renderer's own target
 * with BindTargetFramebuffer.
 */
#include "Wm4GLFrameBuffer.h"

#include "Wm4OpenGLRenderer.h"
#include "Wm4OpenGLRendererDetail.h"

#include <algorithm>

namespace Wm4
{

namespace
{

bool IsColorFormat(int iFormat)
{
    // Relies on the formats from IT_RGB32F to IT_RGBA16I being consecutive in Image's enumeration;
    // with RGB888 and RGBA8888 these are the formats ColorStorage and ReadFormat map.
    return iFormat == Image::IT_RGB888 || iFormat == Image::IT_RGBA8888
        || (iFormat >= Image::IT_RGB32F && iFormat <= Image::IT_RGBA16I);
}

GLenum DepthStorage(FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil)
{
    // An 8-bit stencil always takes the packed 24/8 format, whatever depth was asked for:
    // DT_DEPTH_16 with ST_STENCIL_8 gives GL_DEPTH24_STENCIL8. That one renderbuffer then serves
    // as both the depth and the stencil attachment.
    if (eStencil == FrameBuffer::ST_STENCIL_8)
    {
        return GL_DEPTH24_STENCIL8;
    }
    switch (eDepth)
    {
    case FrameBuffer::DT_DEPTH_16:
        return GL_DEPTH_COMPONENT16;
    case FrameBuffer::DT_DEPTH_32:
        return GL_DEPTH_COMPONENT32;
    // Any other depth type, DT_DEPTH_NONE included, gets 24 bits; Build only asks for storage when
    // depth or stencil is wanted.
    default:
        return GL_DEPTH_COMPONENT24;
    }
}

GLenum ColorStorage(int iFormat)
{
    switch (iFormat)
    {
    case Image::IT_RGB888:
        return GL_RGB8;
    case Image::IT_RGB32F:
        return GL_RGB32F_ARB;
    case Image::IT_RGBA32F:
        return GL_RGBA32F_ARB;
    case Image::IT_RGB16F:
        return GL_RGB16F_ARB;
    case Image::IT_RGBA16F:
        return GL_RGBA16F_ARB;
    case Image::IT_RGB16I:
        return GL_RGB16;
    case Image::IT_RGBA16I:
        return GL_RGBA16;
    // IT_RGBA8888 and any unlisted format use GL_RGBA8.
    default:
        return GL_RGBA8;
    }
}

void ReadFormat(int iFormat, GLenum& reFormat, GLenum& reType)
{
    // Chooses the format and type that glReadPixels writes into the image's data, so the pair must
    // match how the image stores its texels.
    switch (iFormat)
    {
    case Image::IT_RGB888:
        reFormat = GL_RGB;
        reType = GL_UNSIGNED_BYTE;
        break;
    case Image::IT_DEPTH16:
        reFormat = GL_DEPTH_COMPONENT;
        reType = GL_UNSIGNED_SHORT;
        break;
    case Image::IT_DEPTH24:
    case Image::IT_DEPTH32:
        reFormat = GL_DEPTH_COMPONENT;
        reType = GL_UNSIGNED_INT;
        break;
    case Image::IT_RGB32F:
        reFormat = GL_RGB;
        reType = GL_FLOAT;
        break;
    case Image::IT_RGBA32F:
        reFormat = GL_RGBA;
        reType = GL_FLOAT;
        break;
    case Image::IT_RGB16F:
        reFormat = GL_RGB;
        reType = GL_HALF_FLOAT_ARB;
        break;
    case Image::IT_RGBA16F:
        reFormat = GL_RGBA;
        reType = GL_HALF_FLOAT_ARB;
        break;
    case Image::IT_RGB16I:
        reFormat = GL_RGB;
        reType = GL_UNSIGNED_SHORT;
        break;
    case Image::IT_RGBA16I:
        reFormat = GL_RGBA;
        reType = GL_UNSIGNED_SHORT;
        break;
    // RGBA8888 and unlisted formats are read as 8-bit RGBA.
    default:
        reFormat = GL_RGBA;
        reType = GL_UNSIGNED_BYTE;
        break;
    }
}

}

GLFrameBuffer::GLFrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
    BufferingType eBuffering, MultisamplingType eMultisampling, OpenGLRenderer* pkRenderer,
    Texture* pkTarget, bool bCopyOnDisable)
    : FrameBuffer(eFormat, eDepth, eStencil, eBuffering, eMultisampling, pkRenderer, pkTarget,
          bCopyOnDisable),
      m_uiFramebuffer(0), m_uiDepthBuffer(0), m_uiMultisampleFramebuffer(0),
      m_uiMultisampleColor(0), m_uiMultisampleDepth(0), m_iSamples(0)
{
}

GLFrameBuffer* GLFrameBuffer::Create(OpenGLRenderer* pkRenderer, FormatType eFormat,
    DepthType eDepth, StencilType eStencil, BufferingType eBuffering,
    MultisamplingType eMultisampling, Texture* pkTarget, bool bCopyOnDisable)
{
    Image* pkImage = pkTarget ? pkTarget->GetImage() : nullptr;
    // Cube images, a missing renderer or image, and FT_FORMAT_NONE are refused before any GL
    // object exists.
    if (!pkRenderer || !pkImage || pkImage->IsCubeImage() || eFormat == FT_FORMAT_NONE)
    {
        return nullptr;
    }
    bool bDepthTarget = (eFormat == FT_FORMAT_DEPTH);
    // A depth frame buffer needs a depth image, and a colour one needs a format IsColorFormat
    // accepts; otherwise the result is null.
    if (bDepthTarget ? !pkImage->IsDepthImage() : !IsColorFormat(pkImage->GetFormat()))
    {
        return nullptr;
    }
    GLFrameBuffer* pkBuffer = new GLFrameBuffer(eFormat, eDepth, eStencil, eBuffering,
        eMultisampling, pkRenderer, pkTarget, bCopyOnDisable);
    if (!pkBuffer->Build())
    {
        // Build may have made some GL names before failing. ReleaseGL deletes them and zeroes the
        // fields, so the destructor's own ReleaseGL has nothing left to delete.
        pkBuffer->ReleaseGL();
        delete pkBuffer;
        return nullptr;
    }
    return pkBuffer;
}

GLFrameBuffer::~GLFrameBuffer()
{
    ReleaseGL();
}

OpenGLRenderer* GLFrameBuffer::GetGLRenderer() const
{
    return static_cast<OpenGLRenderer*>(m_pkRenderer);
}

bool GLFrameBuffer::Build()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    const GLFunctions& rkGL = pkRenderer->GetFunctions();
    Texture* pkTarget = GetTarget();
    // Set before LoadTexture, which must succeed to give the texture name attached below; a failed
    // load returns before any framebuffer is generated.
    pkTarget->SetOffscreenTexture(true);
    if (!pkRenderer->LoadTexture(pkTarget))
    {
        return false;
    }
    GLuint uiTexture = pkRenderer->GetTextureName(pkTarget);
    Image* pkImage = pkTarget->GetImage();
    int iWidth = pkImage->GetWidth();
    int iHeight = pkImage->GetHeight();
    bool bDepthTarget = (m_eFormat == FT_FORMAT_DEPTH);
    // A separate depth renderbuffer is made only for a colour target that wants depth or stencil;
    // a depth target is itself the depth attachment.
    bool bDepthBuffer = !bDepthTarget
        && (m_eDepth != DT_DEPTH_NONE || m_eStencil != ST_STENCIL_NONE);
    // Clears pending GL errors so the glGetError checks below reflect only this build.
    DrainErrors();

    rkGL.GenFramebuffers(1, &m_uiFramebuffer);
    rkGL.BindFramebuffer(GL_FRAMEBUFFER, m_uiFramebuffer);
    if (bDepthTarget)
    {
        rkGL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, uiTexture,
            0);
        // With no colour attachment, the draw and read buffers are set to none so the frame buffer
        // can be complete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    else
    {
        rkGL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
            uiTexture, 0);
        if (bDepthBuffer)
        {
            rkGL.GenRenderbuffers(1, &m_uiDepthBuffer);
            rkGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiDepthBuffer);
            rkGL.RenderbufferStorage(GL_RENDERBUFFER, DepthStorage(m_eDepth, m_eStencil),
                iWidth, iHeight);
            rkGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                m_uiDepthBuffer);
            if (m_eStencil == ST_STENCIL_8)
            {
                rkGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                    GL_RENDERBUFFER, m_uiDepthBuffer);
            }
            rkGL.BindRenderbuffer(GL_RENDERBUFFER, 0);
        }
    }
    // Completeness is judged on the single-sampled buffer alone; the multisampled part below never
    // changes this result.
    bool bComplete = (rkGL.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
        && glGetError() == GL_NO_ERROR;

    // The multisampled buffer, when asked for and offered.
    int iSamples = (m_eMultisampling == MT_SAMPLING_4) ? 4
        : (m_eMultisampling == MT_SAMPLING_2)          ? 2
                                                       : 0;
    // Only for colour targets, and only when the multisample entry point was loaded.
    if (bComplete && iSamples > 0 && !bDepthTarget && rkGL.FramebufferMultisample)
    {
        GLint iMax = 0;
        glGetIntegerv(GL_MAX_SAMPLES, &iMax);
        // Clamped to the implementation limit: asking for 4 when GL_MAX_SAMPLES is 2 gives 2; a
        // limit of 0 skips multisampling.
        iSamples = std::min(iSamples, (int)iMax);
        if (iSamples > 0)
        {
            rkGL.GenFramebuffers(1, &m_uiMultisampleFramebuffer);
            rkGL.BindFramebuffer(GL_FRAMEBUFFER, m_uiMultisampleFramebuffer);
            rkGL.GenRenderbuffers(1, &m_uiMultisampleColor);
            rkGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiMultisampleColor);
            rkGL.RenderbufferStorageMultisample(GL_RENDERBUFFER, iSamples,
                ColorStorage(pkImage->GetFormat()), iWidth, iHeight);
            rkGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                m_uiMultisampleColor);
            if (bDepthBuffer)
            {
                rkGL.GenRenderbuffers(1, &m_uiMultisampleDepth);
                rkGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiMultisampleDepth);
                rkGL.RenderbufferStorageMultisample(GL_RENDERBUFFER, iSamples,
                    DepthStorage(m_eDepth, m_eStencil), iWidth, iHeight);
                rkGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                    GL_RENDERBUFFER, m_uiMultisampleDepth);
                if (m_eStencil == ST_STENCIL_8)
                {
                    rkGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                        GL_RENDERBUFFER, m_uiMultisampleDepth);
                }
            }
            rkGL.BindRenderbuffer(GL_RENDERBUFFER, 0);
            GLint iSamplesGot = 0;
            // GL_SAMPLES of the bound multisampled buffer is the count actually granted, and it
            // becomes m_iSamples.
            glGetIntegerv(GL_SAMPLES, &iSamplesGot);
            bool bMultisampled =
                rkGL.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE
                && glGetError() == GL_NO_ERROR && iSamplesGot > 0;
            if (bMultisampled)
            {
                m_iSamples = iSamplesGot;
            }
            else
            {
                // Silently single-sampled.
                rkGL.BindFramebuffer(GL_FRAMEBUFFER, 0);
                // Everything made for multisampling is deleted and zeroed, so BindForDrawing and
                // Resolve fall back to m_uiFramebuffer; DrainErrors keeps these failures out of
                // later checks.
                rkGL.DeleteFramebuffers(1, &m_uiMultisampleFramebuffer);
                rkGL.DeleteRenderbuffers(1, &m_uiMultisampleColor);
                if (m_uiMultisampleDepth)
                {
                    rkGL.DeleteRenderbuffers(1, &m_uiMultisampleDepth);
                }
                m_uiMultisampleFramebuffer = m_uiMultisampleColor = m_uiMultisampleDepth = 0;
                DrainErrors();
            }
        }
    }
    // Restores the renderer's own frame buffer, leaving nothing from this build bound.
    pkRenderer->BindTargetFramebuffer();
    return bComplete;
}

void GLFrameBuffer::ReleaseGL()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    if (!pkRenderer || !pkRenderer->IsValid() || !pkRenderer->HasContext())
    {
        // Nothing to delete in (or the objects went with the context).
        m_uiFramebuffer = m_uiDepthBuffer = 0;
        m_uiMultisampleFramebuffer = m_uiMultisampleColor = m_uiMultisampleDepth = 0;
        return;
    }
    const GLFunctions& rkGL = pkRenderer->GetFunctions();
    void* pvToken = pkRenderer->PushContext();
    // Copied into locals so each name is deleted once by value; zero entries were never created
    // and are skipped.
    GLuint auiFramebuffer[2] = {m_uiFramebuffer, m_uiMultisampleFramebuffer};
    GLuint auiRenderbuffer[3] = {m_uiDepthBuffer, m_uiMultisampleColor, m_uiMultisampleDepth};
    for (GLuint uiName : auiFramebuffer)
    {
        if (uiName)
        {
            rkGL.DeleteFramebuffers(1, &uiName);
        }
    }
    for (GLuint uiName : auiRenderbuffer)
    {
        if (uiName)
        {
            rkGL.DeleteRenderbuffers(1, &uiName);
        }
    }
    m_uiFramebuffer = m_uiDepthBuffer = 0;
    m_uiMultisampleFramebuffer = m_uiMultisampleColor = m_uiMultisampleDepth = 0;
    pkRenderer->PopContext(pvToken);
}

void GLFrameBuffer::BindForDrawing()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    if (pkRenderer && pkRenderer->IsValid())
    {
        // Drawing goes to the multisampled buffer when Build kept one, otherwise straight into the
        // texture's buffer.
        pkRenderer->GetFunctions().BindFramebuffer(GL_FRAMEBUFFER,
            m_uiMultisampleFramebuffer ? m_uiMultisampleFramebuffer : m_uiFramebuffer);
    }
}

void GLFrameBuffer::BindForReading()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    if (pkRenderer && pkRenderer->IsValid())
    {
        // Resolve runs first because it ends by rebinding the renderer's target, which would undo
        // the read binding made next.
        Resolve();
        pkRenderer->GetFunctions().BindFramebuffer(GL_READ_FRAMEBUFFER, m_uiFramebuffer);
        // A depth target has no colour attachment to read from.
        glReadBuffer(m_eFormat == FT_FORMAT_DEPTH ? GL_NONE : GL_COLOR_ATTACHMENT0);
    }
}

void GLFrameBuffer::Resolve()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    if (!pkRenderer || !pkRenderer->IsValid() || !m_uiMultisampleFramebuffer)
    {
        return;
    }
    const GLFunctions& rkGL = pkRenderer->GetFunctions();
    Image* pkImage = GetTarget()->GetImage();
    rkGL.BindFramebuffer(GL_READ_FRAMEBUFFER, m_uiMultisampleFramebuffer);
    rkGL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_uiFramebuffer);
    // Only colour is copied, at the full image size with nearest filtering, since multisampling is
    // only set up for colour targets.
    rkGL.BlitFramebuffer(0, 0, pkImage->GetWidth(), pkImage->GetHeight(), 0, 0,
        pkImage->GetWidth(), pkImage->GetHeight(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    pkRenderer->BindTargetFramebuffer();
}

void GLFrameBuffer::Enable()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    // Does nothing when there is no renderer, no built frame buffer, or the buffer is already
    // enabled, so repeated Enable calls bind once.
    if (!pkRenderer || !pkRenderer->IsValid() || !m_uiFramebuffer || IsEnabled())
    {
        return;
    }
    void* pvToken = pkRenderer->PushContext();
    // Viewport and projection follow in the renderer for the target's size.
    FrameBuffer::Enable();
    BindForDrawing();
    pkRenderer->PopContext(pvToken);
}

void GLFrameBuffer::Disable()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    // A disabled buffer is left alone; with an invalid renderer only the base state is reset.
    if (!IsEnabled())
    {
        return;
    }
    if (!pkRenderer || !pkRenderer->IsValid())
    {
        FrameBuffer::Disable();
        return;
    }
    void* pvToken = pkRenderer->PushContext();
    // Resolving before the rebind puts the multisampled result into the texture before it is
    // sampled.
    Resolve();
    FrameBuffer::Disable();
    pkRenderer->BindTargetFramebuffer();
    // Mipmaps of the target follow what was drawn.
    Texture* pkTarget = GetTarget();
    // Mipmaps are regenerated only for filter types from NEAREST_NEAREST onward in Texture's
    // enumeration, only when GenerateMipmap was loaded, and never for depth images; the 2D binding
    // is left at 0 afterwards.
    if (pkTarget && pkTarget->GetFilterType() >= Texture::NEAREST_NEAREST
        && pkRenderer->GetFunctions().GenerateMipmap && !pkTarget->GetImage()->IsDepthImage())
    {
        glBindTexture(GL_TEXTURE_2D, pkRenderer->GetTextureName(pkTarget));
        pkRenderer->GetFunctions().GenerateMipmap(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    pkRenderer->PopContext(pvToken);
}

void GLFrameBuffer::CopyToTexture()
{
    OpenGLRenderer* pkRenderer = GetGLRenderer();
    Texture* pkTarget = GetTarget();
    Image* pkImage = pkTarget ? pkTarget->GetImage() : nullptr;
    if (!pkRenderer || !pkRenderer->IsValid() || !m_uiFramebuffer || !pkImage)
    {
        return;
    }
    // Allocates the image data only when none exists; if allocation fails nothing is read.
    if (!pkImage->GetData() && !pkImage->AllocateData())
    {
        return;
    }
    void* pvToken = pkRenderer->PushContext();
    // Resolves any multisampled content and binds the single-sampled buffer for reading.
    BindForReading();
    GLenum eFormat, eType;
    ReadFormat(pkImage->GetFormat(), eFormat, eType);
    // Reads the whole image from the origin into its data, in the format and type ReadFormat
    // picks.
    glReadPixels(0, 0, pkImage->GetWidth(), pkImage->GetHeight(), eFormat, eType,
        pkImage->GetData());
    pkRenderer->BindTargetFramebuffer();
    pkRenderer->PopContext(pvToken);
}

}
