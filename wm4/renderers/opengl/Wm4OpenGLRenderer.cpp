// The OpenGL renderer's life on its context: construction, capabilities,
// the multisampled surface buffer of its own, clearing, the viewport and
// reading back what was drawn.
#include "Wm4OpenGLRenderer.h"

#include "Wm4GLFrameBuffer.h"
#include "Wm4OpenGLRendererDetail.h"

#include <algorithm>
#include <cstring>

namespace Wm4
{

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

OpenGLRenderer::OpenGLRenderer(FrameBuffer::FormatType eFormat, FrameBuffer::DepthType eDepth,
    FrameBuffer::StencilType eStencil, FrameBuffer::BufferingType eBuffering,
    FrameBuffer::MultisamplingType eMultisampling, int iWidth, int iHeight)
    : Renderer(eFormat, eDepth, eStencil, eBuffering, eMultisampling, iWidth, iHeight),
      m_bValid(false), m_iSamples(0), m_iMaxTCoords(0), m_iMaxTextureUnits(0),
      m_iMaxSamples(0), m_fMaxAnisotropy(0.0f), m_aiMaxLocalParameters{0, 0},
      m_uiSurfaceFBO(0), m_uiSurfaceColor(0), m_uiSurfaceDepth(0), m_iSurfaceBufferSamples(0),
      m_bOwnSurface(false), m_bProgramsEnabled(false), m_uiFontTexture(0), m_iFontWidth(0),
      m_iFontHeight(0), m_iFontAscent(0)
{
    // A renderer that cannot be made must not report what an earlier one
    // supported.
    ResetCapabilities();
    // The glyph tables read as zero until a font fills them, so glyph positions and advances are
    // defined from the start.
    std::memset(m_aiGlyphX, 0, sizeof(m_aiGlyphX));
    std::memset(m_aiGlyphAdvance, 0, sizeof(m_aiGlyphAdvance));
}

// Empty: the GL objects are released by TerminateGL or AbandonGL, which the derived destructor
// calls, and not here.
OpenGLRenderer::~OpenGLRenderer()
{
}

// These statics are shared by every OpenGL renderer. The constructor clears them, so if
// InitializeGL returns before its queries, nothing is reported as supported.
void OpenGLRenderer::ResetCapabilities()
{
    ms_bIsTextureRectangleSupported = false;
    ms_bIsPixelBufferObjectSupported = false;
    ms_bIsFrameBufferObjectSupported = false;
    ms_iMaxLights = 0;
    ms_iMaxColors = 0;
    ms_iMaxTCoords = 0;
    ms_iMaxVShaderImages = 0;
    ms_iMaxPShaderImages = 0;
    ms_iMaxStencilIndices = 0;
    ms_iMaxUserClipPlanes = 0;
    ms_iMaxMultiSampling = 0;
    ms_fMaxAnisotropy = 0.0f;
    ms_iVertexShaderVersion = 0;
    ms_iPixelShaderVersion = 0;
    ms_bIsVertexProgramSupported = false;
    ms_bIsFragmentProgramSupported = false;
}

// The order matters: entry points first, then the surface buffer, then the limits, then the
// initial state. m_bValid is set before the state calls because SetClearColor and OnViewportChange
// skip their GL work while the renderer is invalid.
bool OpenGLRenderer::InitializeGL(const GLFunctions::Resolver& rkResolver, int iSurfaceSamples,
    int iRequestedSamples, bool bOwnSurface)
{
    // Without the OpenGL 1.5 core functions the renderer stays invalid, and the capability statics
    // stay as the constructor cleared them.
    m_kGL.Load(rkResolver);
    if (!m_kGL.Core15)
    {
        return false;
    }
    m_bValid = true;
    // Discards errors left by earlier work on the context, so the glGetError checks below see only
    // the calls they follow.
    DrainErrors();

    // Reads an integer limit. A query the driver rejects (its enum unknown) reads 0, so an absent
    // feature counts as zero.
    auto kGetInt = [](GLenum eName) {
        GLint iValue = 0;
        glGetIntegerv(eName, &iValue);
        if (glGetError() != GL_NO_ERROR)
        {
            iValue = 0;
        }
        return (int)iValue;
    };

    // A negative sample count from the window system is taken as 0.
    m_iSamples = iSurfaceSamples > 0 ? iSurfaceSamples : 0;
    if (bOwnSurface)
    {
        // Off screen: single-sampled; frame buffers multisample on request.
        m_iSamples = 0;
        // An off-screen surface always gets a single-sampled buffer of its own. m_bOwnSurface is
        // true only when framebuffer objects exist and that buffer came out complete.
        m_bOwnSurface = m_kGL.Framebuffer && CreateSurfaceBuffer(0);
    }
    else if (iRequestedSamples > m_iSamples && m_kGL.FramebufferMultisample)
    {
        // Example: the surface has 0 samples, 8 are requested and GL_MAX_SAMPLES is 4. Then
        // iSamples is 4 and a 4-sample buffer is made, and m_iSamples takes the count the driver
        // actually gave. If the buffer fails, m_iSamples keeps the surface's own count.
        int iMax = kGetInt(GL_MAX_SAMPLES);
        int iSamples = std::min(iRequestedSamples, iMax);
        if (iSamples > m_iSamples && CreateSurfaceBuffer(iSamples))
        {
            m_iSamples = m_iSurfaceBufferSamples;
        }
    }

    ms_bIsVertexProgramSupported = m_kGL.VertexProgram;
    ms_bIsFragmentProgramSupported = m_kGL.FragmentProgram;
    // Texture rectangles count as supported through any of the three extension forms.
    ms_bIsTextureRectangleSupported = m_kGL.HasExtension("GL_ARB_texture_rectangle")
        || m_kGL.HasExtension("GL_EXT_texture_rectangle")
        || m_kGL.HasExtension("GL_NV_texture_rectangle");
    ms_bIsPixelBufferObjectSupported = m_kGL.HasExtension("GL_ARB_pixel_buffer_object")
        || m_kGL.HasExtension("GL_EXT_pixel_buffer_object");
    ms_bIsFrameBufferObjectSupported = m_kGL.Framebuffer;
    ms_iMaxLights = kGetInt(GL_MAX_LIGHTS);
    ms_iMaxColors = 2;
    ms_iMaxTCoords = kGetInt(GL_MAX_TEXTURE_COORDS);
    // When the texture-coordinate query reads 0, the fixed-function texture unit count is used.
    if (ms_iMaxTCoords <= 0)
    {
        ms_iMaxTCoords = kGetInt(GL_MAX_TEXTURE_UNITS);
    }
    ms_iMaxVShaderImages = kGetInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    ms_iMaxPShaderImages = kGetInt(GL_MAX_TEXTURE_IMAGE_UNITS);
    int iStencilBits = kGetInt(GL_STENCIL_BITS);
    // The number of distinct stencil values: 8 bits give 1 << 8 = 256. Limiting the bits to 1..30
    // keeps the shift inside an int; 0 bits give 0.
    ms_iMaxStencilIndices = (iStencilBits > 0 && iStencilBits < 31) ? (1 << iStencilBits) : 0;
    ms_iMaxUserClipPlanes = kGetInt(GL_MAX_CLIP_PLANES);
    // Without multisampled framebuffer support, the most samples available is what the surface
    // itself has.
    ms_iMaxMultiSampling = m_kGL.FramebufferMultisample ? kGetInt(GL_MAX_SAMPLES) : m_iSamples;
    if (m_kGL.HasExtension("GL_EXT_texture_filter_anisotropic"))
    {
        GLfloat fValue = 0.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &fValue);
        // An anisotropy query that errors leaves 0. LoadTextureImage applies anisotropy only above
        // 1.
        ms_fMaxAnisotropy = (glGetError() == GL_NO_ERROR) ? fValue : 0.0f;
    }
    // Our enumeration: 0 none, 1 the ARB assembly programs (version 1.0).
    ms_iVertexShaderVersion = m_kGL.VertexProgram ? 1 : 0;
    ms_iPixelShaderVersion = m_kGL.FragmentProgram ? 1 : 0;

    m_iMaxTCoords = ms_iMaxTCoords;
    // At least one texture unit, even when the driver reports 0 pixel-shader image units.
    m_iMaxTextureUnits = std::max(ms_iMaxPShaderImages, 1);
    m_fMaxAnisotropy = ms_fMaxAnisotropy;
    m_iMaxSamples = ms_iMaxMultiSampling;
    GLenum aeTarget[2] = {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB};
    bool abSupported[2] = {m_kGL.VertexProgram, m_kGL.FragmentProgram};
    // Reads the local-parameter limit for the vertex target, then the fragment target. An
    // unsupported target skips the query, and any pending error makes the limit 0.
    for (int i = 0; i < 2; i++)
    {
        GLint iValue = 0;
        if (abSupported[i])
        {
            m_kGL.GetProgramivARB(aeTarget[i], GL_MAX_PROGRAM_LOCAL_PARAMETERS_ARB, &iValue);
        }
        m_aiMaxLocalParameters[i] = (glGetError() == GL_NO_ERROR) ? (int)iValue : 0;
    }

    // Initial state: the engine's images are unpadded.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glClearDepth(1.0);
    glClearStencil(0);
    SetAlphaState(nullptr);
    SetCullState(nullptr);
    SetMaterialState(nullptr);
    SetWireframeState(nullptr);
    SetZBufferState(nullptr);
    // Sends the clear colour stored in the base class. Earlier SetClearColor calls skipped
    // glClearColor because no context was valid then.
    SetClearColor(m_kClearColor);
    OnViewportChange();
    // Drops any errors from the setup, so the first draw's error checks start clean.
    DrainErrors();
    return true;
}

void OpenGLRenderer::TerminateGL()
{
    // A renderer that never became valid has no GL objects to delete, so only the records are
    // dropped.
    if (!m_bValid)
    {
        AbandonGL();
        return;
    }
    for (FrameBuffer* pkBuffer : m_kFrameBuffers)
    {
        static_cast<GLFrameBuffer*>(pkBuffer)->ReleaseGL();
    }
    // m_bValid stays true until the end because OnReleaseResource deletes device objects only
    // while it is true.
    ReleaseAllResourceCopies();
    if (m_uiFontTexture)
    {
        glDeleteTextures(1, &m_uiFontTexture);
        m_uiFontTexture = 0;
    }
    // DestroySurfaceBuffer also binds framebuffer 0, leaving the window's framebuffer current.
    DestroySurfaceBuffer();
    m_bValid = false;
}

// Every object name is set to 0 here, so a later DestroySurfaceBuffer or TerminateGL finds nothing
// to delete. The pass bookkeeping is also emptied.
void OpenGLRenderer::AbandonGL()
{
    m_bValid = false;
    // Invalid now: the frame buffers and the resource records are dropped
    // without OpenGL calls.
    for (FrameBuffer* pkBuffer : m_kFrameBuffers)
    {
        static_cast<GLFrameBuffer*>(pkBuffer)->ReleaseGL();
    }
    ReleaseAllResourceCopies();
    m_uiFontTexture = 0;
    m_uiSurfaceFBO = m_uiSurfaceColor = m_uiSurfaceDepth = 0;
    m_iSurfaceBufferSamples = 0;
    m_bOwnSurface = false;
    m_bProgramsEnabled = false;
    m_kBoundUnits.clear();
    m_kEnabledTCoordUnits.clear();
}

// ---------------------------------------------------------------------------
// The renderer's own multisampled surface buffer
// ---------------------------------------------------------------------------

bool OpenGLRenderer::CreateSurfaceBuffer(int iSamples)
{
    // The call replaces any earlier buffer. When it fails, no buffer remains (m_uiSurfaceFBO is
    // 0). A sample count of 0 needs only framebuffer objects; a positive count also needs
    // multisampled storage.
    DestroySurfaceBuffer();
    if (!m_kGL.Framebuffer || iSamples < 0 || (iSamples > 0 && !m_kGL.FramebufferMultisample))
    {
        return false;
    }
    // Uses the multisample entry point only for a positive sample count, so single-sampled buffers
    // work without it.
    auto kStorage = [&](GLenum eInternal, int iWidth, int iHeight) {
        if (iSamples > 0)
        {
            m_kGL.RenderbufferStorageMultisample(GL_RENDERBUFFER, iSamples, eInternal, iWidth,
                iHeight);
        }
        else
        {
            m_kGL.RenderbufferStorage(GL_RENDERBUFFER, eInternal, iWidth, iHeight);
        }
    };
    // A renderer sized 0 x 0 still gets a 1 x 1 buffer, because a renderbuffer attachment of zero
    // size leaves the framebuffer incomplete.
    int iWidth = std::max(m_iWidth, 1);
    int iHeight = std::max(m_iHeight, 1);
    m_kGL.GenFramebuffers(1, &m_uiSurfaceFBO);
    // On success this framebuffer stays bound and becomes the current drawing target.
    m_kGL.BindFramebuffer(GL_FRAMEBUFFER, m_uiSurfaceFBO);
    m_kGL.GenRenderbuffers(1, &m_uiSurfaceColor);
    m_kGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiSurfaceColor);
    kStorage(GL_RGBA8, iWidth, iHeight);
    m_kGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
        m_uiSurfaceColor);
    // One packed depth-stencil renderbuffer fills both attachments whenever either one is asked
    // for. So a depth-only request also gets 8 stencil bits.
    if (m_eDepth != FrameBuffer::DT_DEPTH_NONE || m_eStencil != FrameBuffer::ST_STENCIL_NONE)
    {
        m_kGL.GenRenderbuffers(1, &m_uiSurfaceDepth);
        m_kGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiSurfaceDepth);
        kStorage(GL_DEPTH24_STENCIL8, iWidth, iHeight);
        m_kGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
            m_uiSurfaceDepth);
        m_kGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
            m_uiSurfaceDepth);
    }
    m_kGL.BindRenderbuffer(GL_RENDERBUFFER, 0);
    bool bComplete = (m_kGL.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
    GLint iSamplesGot = 0;
    // GL_SAMPLES of the bound framebuffer gives the count the driver chose, which may be more than
    // requested.
    glGetIntegerv(GL_SAMPLES, &iSamplesGot);
    // Failure means an incomplete framebuffer, any GL error, or a multisampled request that
    // produced no samples.
    if (!bComplete || glGetError() != GL_NO_ERROR || (iSamples > 0 && iSamplesGot <= 0))
    {
        DestroySurfaceBuffer();
        return false;
    }
    // A single-sampled buffer records 0 samples.
    m_iSurfaceBufferSamples = iSamples > 0 ? iSamplesGot : 0;
    return true;
}

void OpenGLRenderer::DestroySurfaceBuffer()
{
    // Without framebuffer entry points no buffer could have been created, so there is nothing to
    // delete.
    if (!m_kGL.Framebuffer)
    {
        return;
    }
    if (m_uiSurfaceFBO)
    {
        m_kGL.BindFramebuffer(GL_FRAMEBUFFER, 0);
        m_kGL.DeleteFramebuffers(1, &m_uiSurfaceFBO);
    }
    if (m_uiSurfaceColor)
    {
        m_kGL.DeleteRenderbuffers(1, &m_uiSurfaceColor);
    }
    if (m_uiSurfaceDepth)
    {
        m_kGL.DeleteRenderbuffers(1, &m_uiSurfaceDepth);
    }
    m_uiSurfaceFBO = m_uiSurfaceColor = m_uiSurfaceDepth = 0;
    m_iSurfaceBufferSamples = 0;
}

void OpenGLRenderer::BindTargetFramebuffer()
{
    if (!m_kGL.Framebuffer)
    {
        return;
    }
    // Draws into the enabled frame buffer if there is one. Otherwise it draws into the surface
    // buffer, and name 0 there means the window's framebuffer.
    GLFrameBuffer* pkActive = static_cast<GLFrameBuffer*>(m_pkActiveFrameBuffer);
    if (pkActive)
    {
        pkActive->BindForDrawing();
    }
    else
    {
        m_kGL.BindFramebuffer(GL_FRAMEBUFFER, m_uiSurfaceFBO);
    }
}

void OpenGLRenderer::ResolveSurface()
{
    // Does nothing without a buffer of its own, and nothing for an off-screen surface, since that
    // is never shown.
    if (!m_bValid || !m_uiSurfaceFBO || m_bOwnSurface)
    {
        return;
    }
    m_kGL.BindFramebuffer(GL_READ_FRAMEBUFFER, m_uiSurfaceFBO);
    m_kGL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Copies the whole surface at equal size, which also resolves the multisampled pixels into the
    // window's back buffer.
    m_kGL.BlitFramebuffer(0, 0, m_iWidth, m_iHeight, 0, 0, m_iWidth, m_iHeight,
        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The window's own framebuffer stays bound: it is what is presented.
    m_kGL.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OpenGLRenderer::RestoreTarget()
{
    // ResolveSurface leaves framebuffer 0 bound; this binds the active frame buffer or the surface
    // buffer again.
    if (m_bValid)
    {
        BindTargetFramebuffer();
    }
}

// ---------------------------------------------------------------------------
// Surface, clearing, scene
// ---------------------------------------------------------------------------

void OpenGLRenderer::Resize(int iWidth, int iHeight)
{
    // The base class records the new size first, and the buffer is rebuilt from it. If rebuilding
    // fails, the renderer draws straight to the window with no samples of its own.
    Renderer::Resize(iWidth, iHeight);
    if (m_bValid && m_uiSurfaceFBO)
    {
        ContextScope kContextScope(this);
        // Copied first because CreateSurfaceBuffer begins with DestroySurfaceBuffer, which zeroes
        // m_iSurfaceBufferSamples.
        int iSamples = m_iSurfaceBufferSamples;
        if (!CreateSurfaceBuffer(iSamples))
        {
            m_iSamples = 0;
            m_bOwnSurface = false;
        }
        BindTargetFramebuffer();
    }
}

void OpenGLRenderer::SetClearColor(const ColorRGBA& rkClearColor)
{
    // The base class keeps the colour even while invalid, so InitializeGL can send it once a
    // context exists.
    Renderer::SetClearColor(rkClearColor);
    if (m_bValid)
    {
        ContextScope kContextScope(this);
        glClearColor(rkClearColor.R(), rkClearColor.G(), rkClearColor.B(), rkClearColor.A());
    }
}

void OpenGLRenderer::ClearBackBuffer()
{
    if (!m_bValid)
    {
        return;
    }
    // The attribute push lets the clear cover the whole target whatever the caller's scissor
    // rectangle or colour mask. Both settings are restored by the pop.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT);
    glPopAttrib();
}

void OpenGLRenderer::ClearZBuffer()
{
    if (!m_bValid)
    {
        return;
    }
    // Depth writes are forced on for the clear, since a disabled depth mask would leave the depth
    // buffer untouched.
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glPopAttrib();
}

void OpenGLRenderer::ClearStencilBuffer()
{
    if (!m_bValid)
    {
        return;
    }
    glPushAttrib(GL_STENCIL_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    // ~0u enables every stencil bit for the clear.
    glStencilMask(~0u);
    glClear(GL_STENCIL_BUFFER_BIT);
    glPopAttrib();
}

void OpenGLRenderer::ClearBuffers()
{
    if (!m_bValid)
    {
        return;
    }
    // Clears all three buffers in one call, with every write mask opened and the scissor test off
    // for the clear only.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT
        | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(~0u);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glPopAttrib();
}

bool OpenGLRenderer::BeginScene()
{
    // False without a context, which tells the caller to skip drawing.
    return m_bValid;
}

void OpenGLRenderer::EndScene()
{
}

void OpenGLRenderer::OnViewportChange()
{
    Renderer::OnViewportChange();
    if (!m_bValid)
    {
        return;
    }
    // Viewport fractions of the current target. Without a camera the viewport is the whole target.
    float fLeft = 0.0f, fRight = 1.0f, fTop = 1.0f, fBottom = 0.0f;
    if (m_spkCamera)
    {
        m_spkCamera->GetViewport(fLeft, fRight, fTop, fBottom);
    }
    int iWidth = GetTargetWidth();
    int iHeight = GetTargetHeight();
    ContextScope kContextScope(this);
    // Example: target 800 x 600 with left 0.25, right 0.75, bottom 0, top 0.5 gives
    // glViewport(200, 0, 400, 300). The casts truncate toward zero.
    glViewport((GLint)(fLeft * iWidth), (GLint)(fBottom * iHeight),
        (GLsizei)((fRight - fLeft) * iWidth), (GLsizei)((fTop - fBottom) * iHeight));
}

bool OpenGLRenderer::ReadColor(int iX, int iY, int iWidth, int iHeight, unsigned char* aucRGBA)
{
    // The rectangle must lie inside the target. With a target 640 wide, iX 600 and iWidth 50 reach
    // 650 and are refused.
    if (!m_bValid || !aucRGBA || iX < 0 || iY < 0 || iWidth <= 0 || iHeight <= 0
        || iX + iWidth > GetTargetWidth() || iY + iHeight > GetTargetHeight())
    {
        return false;
    }
    ContextScope kContextScope(this);
    GLFrameBuffer* pkActive = static_cast<GLFrameBuffer*>(m_pkActiveFrameBuffer);
    // There are three read sources: the enabled frame buffer, the colour attachment of an
    // off-screen surface, or the window. For the window, the multisampled buffer is resolved first
    // so the read sees what was drawn.
    if (pkActive)
    {
        pkActive->BindForReading();
    }
    else if (m_bOwnSurface)
    {
        m_kGL.BindFramebuffer(GL_READ_FRAMEBUFFER, m_uiSurfaceFBO);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    else
    {
        if (m_uiSurfaceFBO)
        {
            ResolveSurface();
        }
        if (m_kGL.Framebuffer)
        {
            m_kGL.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        glReadBuffer(m_eBuffering == FrameBuffer::BT_BUFFERED_DOUBLE ? GL_BACK : GL_FRONT);
    }
    // The pack alignment of 1 set in InitializeGL makes rows tight: iWidth * 4 bytes each.
    glReadPixels(iX, iY, iWidth, iHeight, GL_RGBA, GL_UNSIGNED_BYTE, aucRGBA);
    bool bOk = (glGetError() == GL_NO_ERROR);
    // The read paths change the framebuffer binding (ResolveSurface leaves 0 bound), so the
    // drawing target is bound again.
    BindTargetFramebuffer();
    return bOk;
}

}
