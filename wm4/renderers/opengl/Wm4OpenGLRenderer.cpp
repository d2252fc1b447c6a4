#include "Wm4OpenGLRenderer.h"

#include "Wm4AlphaState.h"
#include "Wm4CullState.h"
#include "Wm4DynamicTexture.h"
#include "Wm4GLFrameBuffer.h"
#include "Wm4Geometry.h"
#include "Wm4MaterialState.h"
#include "Wm4PixelProgram.h"
#include "Wm4PixelShader.h"
#include "Wm4ShaderConstants.h"
#include "Wm4ShaderEffect.h"
#include "Wm4VertexProgram.h"
#include "Wm4VertexShader.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

#include <algorithm>
#include <cstring>

namespace Wm4
{

namespace
{

// Clears the pending OpenGL errors. Bounded: a lost context can report an
// error on every call.
void DrainErrors()
{
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++)
    {
    }
}


// Device records of the resources.
class GLBufferID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    // Vertex buffers: the layout and count the copy was made with.
    Attributes Layout;
    int VertexQuantity = 0;
    // Index buffers: the count and the largest index.
    int IndexQuantity = 0;
    int MaxIndex = -1;
};

class GLTextureID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    GLenum Target = GL_TEXTURE_2D;
    bool Mipmapped = false;
    int Format = 0;
    int Width = 0;
    int Height = 0;
    int LockMode = -1;
};

class GLProgramID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    GLenum Target = 0;
};

struct TextureFormat
{
    GLint Internal;
    GLenum Format;
    GLenum Type;
};

// By Image::FormatMode.
const TextureFormat gs_akTextureFormat[Image::IT_QUANTITY] = {
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},                        // IT_RGB888
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                      // IT_RGBA8888
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},  // IT_DEPTH16
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},    // IT_DEPTH24
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},    // IT_DEPTH32
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},                        // IT_CUBE_RGB888
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                      // IT_CUBE_RGBA8888
    {GL_RGB32F_ARB, GL_RGB, GL_FLOAT},                          // IT_RGB32F
    {GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT},                        // IT_RGBA32F
    {GL_RGB16F_ARB, GL_RGB, GL_HALF_FLOAT_ARB},                 // IT_RGB16F
    {GL_RGBA16F_ARB, GL_RGBA, GL_HALF_FLOAT_ARB},               // IT_RGBA16F
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},                      // IT_RGB16I
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},                    // IT_RGBA16I
    {GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE},            // IT_INTENSITY8I
    {GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT},          // IT_INTENSITY16I
    {GL_INTENSITY16F_ARB, GL_LUMINANCE, GL_HALF_FLOAT_ARB},     // IT_INTENSITY16F
    {GL_INTENSITY32F_ARB, GL_LUMINANCE, GL_FLOAT},              // IT_INTENSITY32F
};

const GLenum gs_aeMinFilter[Texture::MAX_FILTER_TYPES] = {
    GL_NEAREST,
    GL_LINEAR,
    GL_NEAREST_MIPMAP_NEAREST,
    GL_NEAREST_MIPMAP_LINEAR,
    GL_LINEAR_MIPMAP_NEAREST,
    GL_LINEAR_MIPMAP_LINEAR,
};

const GLenum gs_aeMagFilter[Texture::MAX_FILTER_TYPES] = {
    GL_NEAREST, GL_LINEAR, GL_NEAREST, GL_NEAREST, GL_LINEAR, GL_LINEAR};

const GLenum gs_aeWrap[Texture::MAX_WRAP_TYPES] = {
    GL_CLAMP, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE};

const GLenum gs_aeSrcBlend[AlphaState::SBF_QUANTITY] = {
    GL_ZERO,
    GL_ONE,
    GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_SRC_ALPHA_SATURATE,
    GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR,
    GL_CONSTANT_ALPHA,
    GL_ONE_MINUS_CONSTANT_ALPHA,
};

const GLenum gs_aeDstBlend[AlphaState::DBF_QUANTITY] = {
    GL_ZERO,
    GL_ONE,
    GL_SRC_COLOR,
    GL_ONE_MINUS_SRC_COLOR,
    GL_SRC_ALPHA,
    GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA,
    GL_ONE_MINUS_DST_ALPHA,
    GL_CONSTANT_COLOR,
    GL_ONE_MINUS_CONSTANT_COLOR,
    GL_CONSTANT_ALPHA,
    GL_ONE_MINUS_CONSTANT_ALPHA,
};

const GLenum gs_aeCompare[8] = {
    GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};

template <class T>
T Pick(const T* akTable, int iQuantity, int iIndex, T kDefault)
{
    return (iIndex >= 0 && iIndex < iQuantity) ? akTable[iIndex] : kDefault;
}

}

// Makes the renderer's context current for the scope (and gives back what
// was current before).
class OpenGLRenderer::ContextScope
{
public:
    explicit ContextScope(OpenGLRenderer* pkRenderer)
        : m_pkRenderer(pkRenderer), m_pvToken(pkRenderer->PushContext())
    {
    }
    ~ContextScope() { m_pkRenderer->PopContext(m_pvToken); }

private:
    OpenGLRenderer* m_pkRenderer;
    void* m_pvToken;
};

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
    std::memset(m_aiGlyphX, 0, sizeof(m_aiGlyphX));
    std::memset(m_aiGlyphAdvance, 0, sizeof(m_aiGlyphAdvance));
}

OpenGLRenderer::~OpenGLRenderer()
{
}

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

bool OpenGLRenderer::InitializeGL(const GLFunctions::Resolver& rkResolver, int iSurfaceSamples,
    int iRequestedSamples, bool bOwnSurface)
{
    m_kGL.Load(rkResolver);
    if (!m_kGL.Core15)
    {
        return false;
    }
    m_bValid = true;
    DrainErrors();

    auto kGetInt = [](GLenum eName) {
        GLint iValue = 0;
        glGetIntegerv(eName, &iValue);
        if (glGetError() != GL_NO_ERROR)
        {
            iValue = 0;
        }
        return (int)iValue;
    };

    m_iSamples = iSurfaceSamples > 0 ? iSurfaceSamples : 0;
    if (bOwnSurface)
    {
        // Off screen: single-sampled; frame buffers multisample on request.
        m_iSamples = 0;
        m_bOwnSurface = m_kGL.Framebuffer && CreateSurfaceBuffer(0);
    }
    else if (iRequestedSamples > m_iSamples && m_kGL.FramebufferMultisample)
    {
        int iMax = kGetInt(GL_MAX_SAMPLES);
        int iSamples = std::min(iRequestedSamples, iMax);
        if (iSamples > m_iSamples && CreateSurfaceBuffer(iSamples))
        {
            m_iSamples = m_iSurfaceBufferSamples;
        }
    }

    ms_bIsVertexProgramSupported = m_kGL.VertexProgram;
    ms_bIsFragmentProgramSupported = m_kGL.FragmentProgram;
    ms_bIsTextureRectangleSupported = m_kGL.HasExtension("GL_ARB_texture_rectangle")
        || m_kGL.HasExtension("GL_EXT_texture_rectangle")
        || m_kGL.HasExtension("GL_NV_texture_rectangle");
    ms_bIsPixelBufferObjectSupported = m_kGL.HasExtension("GL_ARB_pixel_buffer_object")
        || m_kGL.HasExtension("GL_EXT_pixel_buffer_object");
    ms_bIsFrameBufferObjectSupported = m_kGL.Framebuffer;
    ms_iMaxLights = kGetInt(GL_MAX_LIGHTS);
    ms_iMaxColors = 2;
    ms_iMaxTCoords = kGetInt(GL_MAX_TEXTURE_COORDS);
    if (ms_iMaxTCoords <= 0)
    {
        ms_iMaxTCoords = kGetInt(GL_MAX_TEXTURE_UNITS);
    }
    ms_iMaxVShaderImages = kGetInt(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    ms_iMaxPShaderImages = kGetInt(GL_MAX_TEXTURE_IMAGE_UNITS);
    int iStencilBits = kGetInt(GL_STENCIL_BITS);
    ms_iMaxStencilIndices = (iStencilBits > 0 && iStencilBits < 31) ? (1 << iStencilBits) : 0;
    ms_iMaxUserClipPlanes = kGetInt(GL_MAX_CLIP_PLANES);
    ms_iMaxMultiSampling = m_kGL.FramebufferMultisample ? kGetInt(GL_MAX_SAMPLES) : m_iSamples;
    if (m_kGL.HasExtension("GL_EXT_texture_filter_anisotropic"))
    {
        GLfloat fValue = 0.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &fValue);
        ms_fMaxAnisotropy = (glGetError() == GL_NO_ERROR) ? fValue : 0.0f;
    }
    // Our enumeration: 0 none, 1 the ARB assembly programs (version 1.0).
    ms_iVertexShaderVersion = m_kGL.VertexProgram ? 1 : 0;
    ms_iPixelShaderVersion = m_kGL.FragmentProgram ? 1 : 0;

    m_iMaxTCoords = ms_iMaxTCoords;
    m_iMaxTextureUnits = std::max(ms_iMaxPShaderImages, 1);
    m_fMaxAnisotropy = ms_fMaxAnisotropy;
    m_iMaxSamples = ms_iMaxMultiSampling;
    GLenum aeTarget[2] = {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB};
    bool abSupported[2] = {m_kGL.VertexProgram, m_kGL.FragmentProgram};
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
    SetClearColor(m_kClearColor);
    OnViewportChange();
    DrainErrors();
    return true;
}

void OpenGLRenderer::TerminateGL()
{
    if (!m_bValid)
    {
        AbandonGL();
        return;
    }
    for (FrameBuffer* pkBuffer : m_kFrameBuffers)
    {
        static_cast<GLFrameBuffer*>(pkBuffer)->ReleaseGL();
    }
    ReleaseAllResourceCopies();
    if (m_uiFontTexture)
    {
        glDeleteTextures(1, &m_uiFontTexture);
        m_uiFontTexture = 0;
    }
    DestroySurfaceBuffer();
    m_bValid = false;
}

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
    DestroySurfaceBuffer();
    if (!m_kGL.Framebuffer || iSamples < 0 || (iSamples > 0 && !m_kGL.FramebufferMultisample))
    {
        return false;
    }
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
    int iWidth = std::max(m_iWidth, 1);
    int iHeight = std::max(m_iHeight, 1);
    m_kGL.GenFramebuffers(1, &m_uiSurfaceFBO);
    m_kGL.BindFramebuffer(GL_FRAMEBUFFER, m_uiSurfaceFBO);
    m_kGL.GenRenderbuffers(1, &m_uiSurfaceColor);
    m_kGL.BindRenderbuffer(GL_RENDERBUFFER, m_uiSurfaceColor);
    kStorage(GL_RGBA8, iWidth, iHeight);
    m_kGL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
        m_uiSurfaceColor);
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
    glGetIntegerv(GL_SAMPLES, &iSamplesGot);
    if (!bComplete || glGetError() != GL_NO_ERROR || (iSamples > 0 && iSamplesGot <= 0))
    {
        DestroySurfaceBuffer();
        return false;
    }
    m_iSurfaceBufferSamples = iSamples > 0 ? iSamplesGot : 0;
    return true;
}

void OpenGLRenderer::DestroySurfaceBuffer()
{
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
    if (!m_bValid || !m_uiSurfaceFBO || m_bOwnSurface)
    {
        return;
    }
    m_kGL.BindFramebuffer(GL_READ_FRAMEBUFFER, m_uiSurfaceFBO);
    m_kGL.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    m_kGL.BlitFramebuffer(0, 0, m_iWidth, m_iHeight, 0, 0, m_iWidth, m_iHeight,
        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The window's own framebuffer stays bound: it is what is presented.
    m_kGL.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OpenGLRenderer::RestoreTarget()
{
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
    Renderer::Resize(iWidth, iHeight);
    if (m_bValid && m_uiSurfaceFBO)
    {
        ContextScope kContextScope(this);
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
    float fLeft = 0.0f, fRight = 1.0f, fTop = 1.0f, fBottom = 0.0f;
    if (m_spkCamera)
    {
        m_spkCamera->GetViewport(fLeft, fRight, fTop, fBottom);
    }
    int iWidth = GetTargetWidth();
    int iHeight = GetTargetHeight();
    ContextScope kContextScope(this);
    glViewport((GLint)(fLeft * iWidth), (GLint)(fBottom * iHeight),
        (GLsizei)((fRight - fLeft) * iWidth), (GLsizei)((fTop - fBottom) * iHeight));
}

bool OpenGLRenderer::ReadColor(int iX, int iY, int iWidth, int iHeight, unsigned char* aucRGBA)
{
    if (!m_bValid || !aucRGBA || iX < 0 || iY < 0 || iWidth <= 0 || iHeight <= 0
        || iX + iWidth > GetTargetWidth() || iY + iHeight > GetTargetHeight())
    {
        return false;
    }
    ContextScope kContextScope(this);
    GLFrameBuffer* pkActive = static_cast<GLFrameBuffer*>(m_pkActiveFrameBuffer);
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
    glReadPixels(iX, iY, iWidth, iHeight, GL_RGBA, GL_UNSIGNED_BYTE, aucRGBA);
    bool bOk = (glGetError() == GL_NO_ERROR);
    BindTargetFramebuffer();
    return bOk;
}

// ---------------------------------------------------------------------------
// Render states
// ---------------------------------------------------------------------------

void OpenGLRenderer::SetAlphaState(AlphaState* pkState)
{
    Renderer::SetAlphaState(pkState);
    AlphaState* pkAlpha = GetAlphaState();
    if (!m_bValid || !pkAlpha)
    {
        return;
    }
    if (pkAlpha->BlendEnabled)
    {
        glEnable(GL_BLEND);
        glBlendFunc(
            Pick(gs_aeSrcBlend, AlphaState::SBF_QUANTITY, pkAlpha->SrcBlend, (GLenum)GL_ONE),
            Pick(gs_aeDstBlend, AlphaState::DBF_QUANTITY, pkAlpha->DstBlend, (GLenum)GL_ZERO));
        const ColorRGBA& rkC = pkAlpha->ConstantColor;
        m_kGL.BlendColor(rkC.R(), rkC.G(), rkC.B(), rkC.A());
    }
    else
    {
        glDisable(GL_BLEND);
    }
    if (pkAlpha->TestEnabled)
    {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(Pick(gs_aeCompare, 8, pkAlpha->Test, (GLenum)GL_ALWAYS), pkAlpha->Reference);
    }
    else
    {
        glDisable(GL_ALPHA_TEST);
    }
}

void OpenGLRenderer::SetCullState(CullState* pkState)
{
    Renderer::SetCullState(pkState);
    CullState* pkCull = GetCullState();
    if (!m_bValid || !pkCull)
    {
        return;
    }
    if (pkCull->Enabled)
    {
        glEnable(GL_CULL_FACE);
        glFrontFace(pkCull->FrontFace == CullState::FT_CW ? GL_CW : GL_CCW);
        glCullFace(pkCull->CullFace == CullState::CT_FRONT ? GL_FRONT : GL_BACK);
    }
    else
    {
        glDisable(GL_CULL_FACE);
    }
}

void OpenGLRenderer::SetMaterialState(MaterialState* pkState)
{
    // The material only feeds program constants.
    Renderer::SetMaterialState(pkState);
}

void OpenGLRenderer::SetWireframeState(WireframeState* pkState)
{
    Renderer::SetWireframeState(pkState);
    WireframeState* pkWireframe = GetWireframeState();
    if (!m_bValid || !pkWireframe)
    {
        return;
    }
    glPolygonMode(GL_FRONT_AND_BACK, pkWireframe->Enabled ? GL_LINE : GL_FILL);
}

void OpenGLRenderer::SetZBufferState(ZBufferState* pkState)
{
    Renderer::SetZBufferState(pkState);
    ZBufferState* pkZBuffer = GetZBufferState();
    if (!m_bValid || !pkZBuffer)
    {
        return;
    }
    // OpenGL writes no depth while its test is off, so a disabled compare
    // is an enabled test that always passes.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(pkZBuffer->Enabled
            ? Pick(gs_aeCompare, 8, pkZBuffer->Compare, (GLenum)GL_LEQUAL)
            : (GLenum)GL_ALWAYS);
    glDepthMask(pkZBuffer->Writable ? GL_TRUE : GL_FALSE);
}

void OpenGLRenderer::SetColorWrite(bool bEnabled)
{
    Renderer::SetColorWrite(bEnabled);
    if (m_bValid)
    {
        GLboolean bMask = bEnabled ? GL_TRUE : GL_FALSE;
        glColorMask(bMask, bMask, bMask, bMask);
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void OpenGLRenderer::ApplyEffect(Effect* pkEffect, bool& rbPrimaryEffect)
{
    ShaderEffect* pkShaderEffect = DynamicCast<ShaderEffect>(pkEffect);
    if (!pkShaderEffect || !m_bValid)
    {
        Renderer::ApplyEffect(pkEffect, rbPrimaryEffect);
        return;
    }

    m_pkEffect = pkEffect;
    int iPassQuantity = pkShaderEffect->GetPassQuantity();
    for (int iPass = 0; iPass < iPassQuantity; iPass++)
    {
        m_iPass = iPass;
        pkShaderEffect->SetGlobalState(iPass, this, rbPrimaryEffect);
        VertexProgram* pkVProgram = pkShaderEffect->GetVProgram(iPass);
        PixelProgram* pkPProgram = pkShaderEffect->GetPProgram(iPass);
        // A pass whose programs cannot be used draws nothing.
        if (pkVProgram && pkPProgram
            && EnablePrograms(pkShaderEffect, iPass, pkVProgram, pkPProgram))
        {
            EnableTextures(pkPProgram, pkShaderEffect->GetPShader(iPass));
            DrawElements();
            DisableTextures();
            DisablePrograms();
        }
        pkShaderEffect->RestoreGlobalState(iPass, this, rbPrimaryEffect);
    }
    m_pkEffect = nullptr;
    m_iPass = -1;
    rbPrimaryEffect = false;
}

bool OpenGLRenderer::EnablePrograms(ShaderEffect* pkEffect, int iPass, VertexProgram* pkVProgram,
    PixelProgram* pkPProgram)
{
    if (!m_kGL.VertexProgram || !m_kGL.FragmentProgram)
    {
        return false;
    }
    if (!LoadResource(pkVProgram) || !LoadResource(pkPProgram))
    {
        return false;
    }
    GLProgramID* pkVID = static_cast<GLProgramID*>(pkVProgram->GetIdentifier(this));
    GLProgramID* pkPID = static_cast<GLProgramID*>(pkPProgram->GetIdentifier(this));
    glEnable(GL_VERTEX_PROGRAM_ARB);
    m_kGL.BindProgramARB(GL_VERTEX_PROGRAM_ARB, pkVID->Name);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    m_kGL.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, pkPID->Name);
    m_bProgramsEnabled = true;
    SetProgramConstants(GL_VERTEX_PROGRAM_ARB, pkVProgram, pkEffect->GetVShader(iPass), pkEffect,
        iPass);
    SetProgramConstants(GL_FRAGMENT_PROGRAM_ARB, pkPProgram, pkEffect->GetPShader(iPass),
        pkEffect, iPass);
    return true;
}

void OpenGLRenderer::DisablePrograms()
{
    if (!m_bProgramsEnabled)
    {
        return;
    }
    m_kGL.BindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
    glDisable(GL_VERTEX_PROGRAM_ARB);
    m_kGL.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, 0);
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    m_bProgramsEnabled = false;
}

void OpenGLRenderer::SetProgramConstants(unsigned int uiTarget, Program* pkProgram,
    Shader* pkShader, ShaderEffect* pkEffect, int iPass)
{
    GLenum eTarget = (GLenum)uiTarget;
    int iMaxParameters = m_aiMaxLocalParameters[eTarget == GL_VERTEX_PROGRAM_ARB ? 0 : 1];

    auto kUpload = [&](int iBase, int iCount, const float* afData) {
        for (int i = 0; i < iCount; i++)
        {
            if (iBase + i >= 0 && iBase + i < iMaxParameters)
            {
                m_kGL.ProgramLocalParameter4fvARB(eTarget, (GLuint)(iBase + i), afData + 4 * i);
            }
        }
    };

    for (int i = 0; i < pkProgram->GetNumericalConstantQuantity(); i++)
    {
        const NumericalConstant* pkConstant = pkProgram->GetNumericalConstant(i);
        kUpload(pkConstant->GetRegister(), 1, pkConstant->GetData());
    }
    // The renderer constants of the pass: matrices, camera, projector,
    // material and the pass' lights.
    ShaderConstants::Update(pkProgram, this, pkEffect, iPass, m_pkGeometry);
    for (int i = 0; i < pkProgram->GetRendererConstantQuantity(); i++)
    {
        const RendererConstant* pkConstant = pkProgram->GetRendererConstant(i);
        kUpload(pkConstant->GetBaseRegister(),
            std::min(pkConstant->GetRegisterQuantity(), (int)RendererConstant::MAX_REGISTERS),
            pkConstant->GetData());
    }
    if (pkShader)
    {
        for (int i = 0; i < pkProgram->GetUserConstantQuantity(); i++)
        {
            const UserConstant* pkConstant = pkProgram->GetUserConstant(i);
            const float* afData = pkShader->GetUserConstantData(i);
            if (afData)
            {
                kUpload(pkConstant->GetBaseRegister(), pkConstant->GetRegisterQuantity(), afData);
            }
        }
    }
}

void OpenGLRenderer::EnableTextures(PixelProgram* pkPProgram, Shader* pkPShader)
{
    m_kBoundUnits.clear();
    if (!pkPShader)
    {
        return;
    }
    int iMaxUnits = m_iMaxTextureUnits;
    for (int i = 0; i < pkPProgram->GetSamplerInformationQuantity(); i++)
    {
        const SamplerInformation* pkSampler = pkPProgram->GetSamplerInformation(i);
        int iUnit = pkSampler->GetTextureUnit();
        if (iUnit < 0 || iUnit >= iMaxUnits)
        {
            continue;
        }
        Texture* pkTexture = pkPShader->GetTexture(i);
        GLuint uiName = 0;
        GLenum eTarget = (pkSampler->GetType() == SamplerInformation::SAMPLER_CUBE)
            ? GL_TEXTURE_CUBE_MAP
            : GL_TEXTURE_2D;
        if (pkTexture && LoadTexture(pkTexture))
        {
            GLTextureID* pkID = static_cast<GLTextureID*>(pkTexture->GetIdentifier(this));
            uiName = pkID->Name;
            eTarget = pkID->Target;
        }
        m_kGL.ActiveTexture(GL_TEXTURE0 + iUnit);
        glBindTexture(eTarget, uiName);
        m_kBoundUnits.push_back(iUnit);
    }
    m_kGL.ActiveTexture(GL_TEXTURE0);
}

void OpenGLRenderer::DisableTextures()
{
    for (int iUnit : m_kBoundUnits)
    {
        m_kGL.ActiveTexture(GL_TEXTURE0 + iUnit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    m_kBoundUnits.clear();
    m_kGL.ActiveTexture(GL_TEXTURE0);
}

bool OpenGLRenderer::EnableArrays()
{
    if (!m_pkGeometry || !m_pkGeometry->VBuffer || !m_pkGeometry->IBuffer)
    {
        return false;
    }
    GLBufferID* pkVID = static_cast<GLBufferID*>(m_pkGeometry->VBuffer->GetIdentifier(this));
    GLBufferID* pkIID = static_cast<GLBufferID*>(m_pkGeometry->IBuffer->GetIdentifier(this));
    if (!pkVID || !pkIID || !pkVID->Layout.HasPosition() || pkIID->IndexQuantity <= 0
        || pkIID->MaxIndex >= pkVID->VertexQuantity)
    {
        // Nothing to draw, or indices that leave the vertices.
        return false;
    }

    const Attributes& rkLayout = pkVID->Layout;
    GLsizei iStride = (GLsizei)(rkLayout.GetChannelQuantity() * sizeof(float));
    auto kOffset = [](int iFloats) {
        return reinterpret_cast<const void*>((size_t)iFloats * sizeof(float));
    };

    m_kGL.BindBuffer(GL_ARRAY_BUFFER, pkVID->Name);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(rkLayout.GetPChannels() >= 2 ? rkLayout.GetPChannels() : 2, GL_FLOAT, iStride,
        kOffset(rkLayout.GetPOffset()));

    if (rkLayout.GetNChannels() == 3)
    {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, iStride, kOffset(rkLayout.GetNOffset()));
    }
    else
    {
        glNormal3f(0.0f, 0.0f, 1.0f);
    }

    if (rkLayout.GetCChannels(0) >= 3)
    {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(rkLayout.GetCChannels(0), GL_FLOAT, iStride,
            kOffset(rkLayout.GetCOffset(0)));
    }
    else
    {
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    if (rkLayout.GetCChannels(1) >= 3)
    {
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        m_kGL.SecondaryColorPointer(3, GL_FLOAT, iStride, kOffset(rkLayout.GetCOffset(1)));
    }

    m_kEnabledTCoordUnits.clear();
    int iUnits = std::min(rkLayout.GetMaxTCoords(), m_iMaxTCoords);
    for (int iUnit = 0; iUnit < iUnits; iUnit++)
    {
        if (rkLayout.HasTCoord(iUnit))
        {
            m_kGL.ClientActiveTexture(GL_TEXTURE0 + iUnit);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(rkLayout.GetTChannels(iUnit), GL_FLOAT, iStride,
                kOffset(rkLayout.GetTOffset(iUnit)));
            m_kEnabledTCoordUnits.push_back(iUnit);
        }
    }
    m_kGL.ClientActiveTexture(GL_TEXTURE0);
    m_kGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, pkIID->Name);
    return true;
}

void OpenGLRenderer::DisableArrays()
{
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    for (int iUnit : m_kEnabledTCoordUnits)
    {
        m_kGL.ClientActiveTexture(GL_TEXTURE0 + iUnit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    m_kEnabledTCoordUnits.clear();
    m_kGL.ClientActiveTexture(GL_TEXTURE0);
    m_kGL.BindBuffer(GL_ARRAY_BUFFER, 0);
    m_kGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void OpenGLRenderer::LoadFixedFunctionMatrices()
{
    // The engine's row-vector matrices, stored row by row, are OpenGL's
    // column-major matrices of the column-vector convention.
    Matrix4f kModelView = m_kWorldMatrix * m_kViewMatrix;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf((const float*)m_kProjectionMatrix);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf((const float*)kModelView);
}

void OpenGLRenderer::DrawElements()
{
    if (!m_bValid || !m_pkGeometry)
    {
        return;
    }
    if (!m_bProgramsEnabled)
    {
        LoadFixedFunctionMatrices();
    }
    if (!EnableArrays())
    {
        DisableArrays();
        return;
    }
    GLenum eMode = GL_TRIANGLES;
    int iQuantity = m_pkGeometry->IBuffer->GetIndexQuantity();
    GLBufferID* pkIID = static_cast<GLBufferID*>(m_pkGeometry->IBuffer->GetIdentifier(this));
    iQuantity = pkIID->IndexQuantity;
    switch (m_pkGeometry->Type)
    {
    case Geometry::GT_POLYPOINT:
        eMode = GL_POINTS;
        break;
    case Geometry::GT_POLYLINE_SEGMENTS:
        eMode = GL_LINES;
        iQuantity -= iQuantity % 2;
        break;
    case Geometry::GT_POLYLINE_OPEN:
        eMode = GL_LINE_STRIP;
        break;
    case Geometry::GT_POLYLINE_CLOSED:
        eMode = GL_LINE_LOOP;
        break;
    default:
        eMode = GL_TRIANGLES;
        iQuantity -= iQuantity % 3;
        break;
    }
    if (iQuantity > 0)
    {
        glDrawElements(eMode, iQuantity, GL_UNSIGNED_INT, nullptr);
    }
    DisableArrays();
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

bool OpenGLRenderer::LoadFont(const unsigned char* aucCoverage, int iWidth, int iHeight,
    const int* aiX, const int* aiAdvance, int iAscent)
{
    if (!m_bValid || !aucCoverage || iWidth <= 0 || iHeight <= 0 || !aiX || !aiAdvance)
    {
        return false;
    }
    if (!m_uiFontTexture)
    {
        glGenTextures(1, &m_uiFontTexture);
    }
    glBindTexture(GL_TEXTURE_2D, m_uiFontTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, iWidth, iHeight, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
        aucCoverage);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_iFontWidth = iWidth;
    m_iFontHeight = iHeight;
    m_iFontAscent = std::min(std::max(iAscent, 0), iHeight);
    for (int i = 0; i < 95; i++)
    {
        m_aiGlyphX[i] = std::min(std::max(aiX[i], 0), iWidth);
        m_aiGlyphAdvance[i] = std::min(std::max(aiAdvance[i], 0), iWidth - m_aiGlyphX[i]);
    }
    return glGetError() == GL_NO_ERROR;
}

int OpenGLRenderer::GetCharacterWidth(char cCharacter) const
{
    unsigned char ucCharacter = (unsigned char)cCharacter;
    if (ucCharacter < 32 || ucCharacter > 126)
    {
        ucCharacter = '?';
    }
    return m_aiGlyphAdvance[ucCharacter - 32];
}

int OpenGLRenderer::GetTextWidth(const char* acText) const
{
    int iWidth = 0;
    for (const char* pc = acText; pc && *pc; pc++)
    {
        iWidth += GetCharacterWidth(*pc);
    }
    return iWidth;
}

void OpenGLRenderer::Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText)
{
    if (!m_bValid || !m_uiFontTexture || !acText || !*acText)
    {
        return;
    }
    int iWidth = GetTargetWidth();
    int iHeight = GetTargetHeight();

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    if (m_kGL.VertexProgram)
    {
        glDisable(GL_VERTEX_PROGRAM_ARB);
    }
    if (m_kGL.FragmentProgram)
    {
        glDisable(GL_FRAGMENT_PROGRAM_ARB);
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, (double)iWidth, 0.0, (double)iHeight, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, iWidth, iHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_kGL.ActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_uiFontTexture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(rkColor.R(), rkColor.G(), rkColor.B(), rkColor.A());

    float fTop = (float)(iHeight - iY + m_iFontAscent);
    float fBottom = fTop - (float)m_iFontHeight;
    float fPen = (float)iX;
    float fInvWidth = 1.0f / (float)m_iFontWidth;
    glBegin(GL_QUADS);
    for (const char* pc = acText; *pc; pc++)
    {
        unsigned char ucCharacter = (unsigned char)*pc;
        if (ucCharacter < 32 || ucCharacter > 126)
        {
            ucCharacter = '?';
        }
        int iGlyph = ucCharacter - 32;
        float fAdvance = (float)m_aiGlyphAdvance[iGlyph];
        float fS0 = m_aiGlyphX[iGlyph] * fInvWidth;
        float fS1 = (m_aiGlyphX[iGlyph] + m_aiGlyphAdvance[iGlyph]) * fInvWidth;
        // The coverage image is stored top row first: t = 0 is the top.
        glTexCoord2f(fS0, 1.0f);
        glVertex2f(fPen, fBottom);
        glTexCoord2f(fS1, 1.0f);
        glVertex2f(fPen + fAdvance, fBottom);
        glTexCoord2f(fS1, 0.0f);
        glVertex2f(fPen + fAdvance, fTop);
        glTexCoord2f(fS0, 0.0f);
        glVertex2f(fPen, fTop);
        fPen += fAdvance;
    }
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------

ResourceIdentifier* OpenGLRenderer::OnLoadResource(Bindable* pkResource)
{
    if (!m_bValid || !pkResource)
    {
        return nullptr;
    }
    ContextScope kContextScope(this);
    if (VertexBuffer* pkVBuffer = dynamic_cast<VertexBuffer*>(pkResource))
    {
        return LoadVertexBuffer(pkVBuffer);
    }
    if (IndexBuffer* pkIBuffer = dynamic_cast<IndexBuffer*>(pkResource))
    {
        return LoadIndexBuffer(pkIBuffer);
    }
    if (Texture* pkTexture = dynamic_cast<Texture*>(pkResource))
    {
        return LoadTextureImage(pkTexture);
    }
    if (Program* pkProgram = dynamic_cast<Program*>(pkResource))
    {
        return LoadProgram(pkProgram);
    }
    return nullptr;
}

ResourceIdentifier* OpenGLRenderer::LoadVertexBuffer(VertexBuffer* pkVBuffer)
{
    GLBufferID* pkID = new GLBufferID;
    pkID->Layout = pkVBuffer->GetAttributes();
    pkID->VertexQuantity = pkVBuffer->GetVertexQuantity();
    m_kGL.GenBuffers(1, &pkID->Name);
    m_kGL.BindBuffer(GL_ARRAY_BUFFER, pkID->Name);
    m_kGL.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(pkVBuffer->GetDataQuantity() * sizeof(float)),
        pkVBuffer->GetData(), GL_STATIC_DRAW);
    m_kGL.BindBuffer(GL_ARRAY_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        m_kGL.DeleteBuffers(1, &pkID->Name);
        delete pkID;
        return nullptr;
    }
    return pkID;
}

ResourceIdentifier* OpenGLRenderer::LoadIndexBuffer(IndexBuffer* pkIBuffer)
{
    GLBufferID* pkID = new GLBufferID;
    pkID->IndexQuantity = pkIBuffer->GetIndexQuantity();
    const int* aiIndex = pkIBuffer->GetData();
    for (int i = 0; i < pkID->IndexQuantity; i++)
    {
        if (aiIndex[i] < 0)
        {
            // Unusable: would be read as a huge unsigned index.
            pkID->MaxIndex = INT32_MAX;
            break;
        }
        pkID->MaxIndex = std::max(pkID->MaxIndex, aiIndex[i]);
    }
    m_kGL.GenBuffers(1, &pkID->Name);
    m_kGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, pkID->Name);
    m_kGL.BufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(pkID->IndexQuantity * sizeof(int)),
        aiIndex, GL_STATIC_DRAW);
    m_kGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        m_kGL.DeleteBuffers(1, &pkID->Name);
        delete pkID;
        return nullptr;
    }
    return pkID;
}

ResourceIdentifier* OpenGLRenderer::LoadTextureImage(Texture* pkTexture)
{
    Image* pkImage = pkTexture->GetImage();
    if (!pkImage || pkImage->GetWidth() <= 0 || pkImage->GetHeight() <= 0)
    {
        return nullptr;
    }
    GLTextureID* pkID = new GLTextureID;
    pkID->Format = pkImage->GetFormat();
    pkID->Width = pkImage->GetWidth();
    pkID->Height = pkImage->GetHeight();
    pkID->Target = pkImage->IsCubeImage() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    int iFilter = pkTexture->GetFilterType();
    pkID->Mipmapped = (iFilter >= Texture::NEAREST_NEAREST && m_kGL.GenerateMipmap != nullptr
        && !pkImage->IsDepthImage());
    if (!pkID->Mipmapped && iFilter >= Texture::NEAREST_NEAREST)
    {
        // Without mipmaps, the base level's filter.
        iFilter = (iFilter == Texture::NEAREST_NEAREST || iFilter == Texture::NEAREST_LINEAR)
            ? Texture::NEAREST
            : Texture::LINEAR;
    }

    glGenTextures(1, &pkID->Name);
    glBindTexture(pkID->Target, pkID->Name);
    glTexParameteri(pkID->Target, GL_TEXTURE_MIN_FILTER,
        Pick(gs_aeMinFilter, Texture::MAX_FILTER_TYPES, iFilter, (GLenum)GL_LINEAR));
    glTexParameteri(pkID->Target, GL_TEXTURE_MAG_FILTER,
        Pick(gs_aeMagFilter, Texture::MAX_FILTER_TYPES, iFilter, (GLenum)GL_LINEAR));
    glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_S,
        Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(0),
            (GLenum)GL_CLAMP_TO_EDGE));
    glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_T,
        Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(1),
            (GLenum)GL_CLAMP_TO_EDGE));
    if (pkID->Target == GL_TEXTURE_CUBE_MAP)
    {
        glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_R,
            Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(2),
                (GLenum)GL_CLAMP_TO_EDGE));
    }
    glTexParameterfv(pkID->Target, GL_TEXTURE_BORDER_COLOR,
        (const float*)pkTexture->GetBorderColor());
    if (m_fMaxAnisotropy > 1.0f && pkTexture->GetAnisotropyValue() > 1.0f)
    {
        glTexParameterf(pkID->Target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
            std::min(pkTexture->GetAnisotropyValue(), m_fMaxAnisotropy));
    }
    DrainErrors();
    UploadTextureImage(pkTexture, pkID);
    glBindTexture(pkID->Target, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteTextures(1, &pkID->Name);
        delete pkID;
        return nullptr;
    }
    return pkID;
}

void OpenGLRenderer::UploadTextureImage(Texture* pkTexture, ResourceIdentifier* pkResourceID)
{
    GLTextureID* pkID = static_cast<GLTextureID*>(pkResourceID);
    Image* pkImage = pkTexture->GetImage();
    const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
    const unsigned char* aucData = pkImage->GetData();
    size_t uiFaceBytes = (size_t)pkImage->GetBytesPerPixel() * pkID->Width * pkID->Height;
    glBindTexture(pkID->Target, pkID->Name);
    if (pkID->Target == GL_TEXTURE_CUBE_MAP)
    {
        for (int iFace = 0; iFace < 6; iFace++)
        {
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + iFace, 0, rkFormat.Internal, pkID->Width,
                pkID->Height, 0, rkFormat.Format, rkFormat.Type,
                aucData ? aucData + iFace * uiFaceBytes : nullptr);
        }
    }
    else
    {
        glTexImage2D(GL_TEXTURE_2D, 0, rkFormat.Internal, pkID->Width, pkID->Height, 0,
            rkFormat.Format, rkFormat.Type, aucData);
    }
    if (pkID->Mipmapped)
    {
        m_kGL.GenerateMipmap(pkID->Target);
    }
}

ResourceIdentifier* OpenGLRenderer::LoadProgram(Program* pkProgram)
{
    GLenum eTarget = 0;
    if (DynamicCast<VertexProgram>(pkProgram))
    {
        eTarget = m_kGL.VertexProgram ? GL_VERTEX_PROGRAM_ARB : 0;
    }
    else if (DynamicCast<PixelProgram>(pkProgram))
    {
        eTarget = m_kGL.FragmentProgram ? GL_FRAGMENT_PROGRAM_ARB : 0;
    }
    const std::string& rkText = pkProgram->GetProgramText();
    if (!eTarget || rkText.empty())
    {
        return nullptr;
    }
    // A program the driver refused once is not compiled again on every
    // draw that asks for it.
    if (m_kFailedPrograms.count(pkProgram->GetID()) > 0)
    {
        return nullptr;
    }
    GLProgramID* pkID = new GLProgramID;
    pkID->Target = eTarget;
    DrainErrors();
    m_kGL.GenProgramsARB(1, &pkID->Name);
    m_kGL.BindProgramARB(eTarget, pkID->Name);
    m_kGL.ProgramStringARB(eTarget, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)rkText.size(),
        rkText.data());
    GLint iErrorPosition = -1;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &iErrorPosition);
    bool bOk = (glGetError() == GL_NO_ERROR && iErrorPosition == -1);
    std::string kError;
    if (!bOk)
    {
        const GLubyte* aucError = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        kError = aucError ? (const char*)aucError : "";
        if (kError.empty())
        {
            kError = "error at position " + std::to_string(iErrorPosition);
        }
    }
    m_kGL.BindProgramARB(eTarget, 0);
    if (!bOk)
    {
        m_kGL.DeleteProgramsARB(1, &pkID->Name);
        delete pkID;
        DrainErrors();
        m_kFailedPrograms.insert(pkProgram->GetID());
        if (m_kProgramErrorHandler)
        {
            m_kProgramErrorHandler(pkProgram->GetName().empty() ? pkProgram->GetFilename()
                : pkProgram->GetName(), kError);
        }
        return nullptr;
    }
    return pkID;
}

void OpenGLRenderer::OnReleaseResource(ResourceIdentifier* pkID)
{
    if (!m_bValid || !HasContext() || !pkID)
    {
        return;
    }
    ContextScope kContextScope(this);
    if (GLBufferID* pkBuffer = dynamic_cast<GLBufferID*>(pkID))
    {
        m_kGL.DeleteBuffers(1, &pkBuffer->Name);
    }
    else if (GLTextureID* pkTexture = dynamic_cast<GLTextureID*>(pkID))
    {
        glDeleteTextures(1, &pkTexture->Name);
    }
    else if (GLProgramID* pkProgram = dynamic_cast<GLProgramID*>(pkID))
    {
        m_kGL.DeleteProgramsARB(1, &pkProgram->Name);
    }
}

unsigned int OpenGLRenderer::GetTextureName(Texture* pkTexture) const
{
    GLTextureID* pkID =
        pkTexture ? dynamic_cast<GLTextureID*>(pkTexture->GetIdentifier(this)) : nullptr;
    return pkID ? pkID->Name : 0;
}

unsigned char* OpenGLRenderer::OnLockTexture(Texture* pkTexture, ResourceIdentifier* pkResourceID,
    int iMode)
{
    GLTextureID* pkID = dynamic_cast<GLTextureID*>(pkResourceID);
    Image* pkImage = pkTexture->GetImage();
    if (!m_bValid || !pkID || !pkImage || pkImage->GetWidth() != pkID->Width
        || pkImage->GetHeight() != pkID->Height || pkImage->GetFormat() != pkID->Format)
    {
        return nullptr;
    }
    // The image's own pixels are the lock memory, so they keep what was
    // written from one lock to the next.
    if (!pkImage->GetData() && !pkImage->AllocateData())
    {
        return nullptr;
    }
    if (iMode != LOCK_WRITE_ONLY && pkTexture->IsOffscreenTexture()
        && pkID->Target == GL_TEXTURE_2D)
    {
        // Drawn into by a frame buffer: read what was drawn.
        ContextScope kContextScope(this);
        const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
        glBindTexture(GL_TEXTURE_2D, pkID->Name);
        glGetTexImage(GL_TEXTURE_2D, 0, rkFormat.Format, rkFormat.Type, pkImage->GetData());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    pkID->LockMode = iMode;
    return pkImage->GetData();
}

void OpenGLRenderer::OnUnlockTexture(Texture* pkTexture, ResourceIdentifier* pkResourceID)
{
    GLTextureID* pkID = dynamic_cast<GLTextureID*>(pkResourceID);
    if (!pkID)
    {
        return;
    }
    int iMode = pkID->LockMode;
    pkID->LockMode = -1;
    if (!m_bValid || !HasContext() || iMode == LOCK_READ_ONLY || !pkTexture)
    {
        return;
    }
    Image* pkImage = pkTexture->GetImage();
    if (!pkImage || !pkImage->GetData() || pkImage->GetWidth() != pkID->Width
        || pkImage->GetHeight() != pkID->Height || pkImage->GetFormat() != pkID->Format)
    {
        return;
    }
    ContextScope kContextScope(this);
    const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
    glBindTexture(pkID->Target, pkID->Name);
    if (pkID->Target == GL_TEXTURE_2D)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pkID->Width, pkID->Height, rkFormat.Format,
            rkFormat.Type, pkImage->GetData());
        if (pkID->Mipmapped)
        {
            m_kGL.GenerateMipmap(GL_TEXTURE_2D);
        }
    }
    else
    {
        UploadTextureImage(pkTexture, pkID);
    }
    glBindTexture(pkID->Target, 0);
}

FrameBuffer* OpenGLRenderer::OnCreateFrameBuffer(FrameBuffer::FormatType eFormat,
    FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
    FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
    Texture* pkTarget, bool bCopyOnDisable)
{
    if (!m_bValid || !m_kGL.Framebuffer)
    {
        return nullptr;
    }
    ContextScope kContextScope(this);
    return GLFrameBuffer::Create(this, eFormat, eDepth, eStencil, eBuffering, eMultisampling,
        pkTarget, bCopyOnDisable);
}

}
