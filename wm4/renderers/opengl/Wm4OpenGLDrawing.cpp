// The OpenGL renderer's drawing: render states, shader passes (programs,
// their constants and textures), geometry arrays and text.
#include "Wm4OpenGLRenderer.h"

#include "Wm4AlphaState.h"
#include "Wm4CullState.h"
#include "Wm4Geometry.h"
#include "Wm4MaterialState.h"
#include "Wm4OpenGLRendererDetail.h"
#include "Wm4PixelProgram.h"
#include "Wm4PixelShader.h"
#include "Wm4ShaderConstants.h"
#include "Wm4ShaderEffect.h"
#include "Wm4VertexProgram.h"
#include "Wm4VertexShader.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

#include <algorithm>

namespace Wm4
{

namespace
{

// Indexed by the state's SrcBlend value, so the order must match AlphaState's source-factor
// enumeration; SetAlphaState passes GL_ONE to Pick as the fallback.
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

// Indexed by DstBlend in the order of AlphaState's destination-factor enumeration; GL_ZERO is the
// fallback passed at the call.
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

// Shared by the alpha test and the depth test; both index it with their compare value, and each
// supplies its own fallback.
const GLenum gs_aeCompare[8] = {
    GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};

}

// ---------------------------------------------------------------------------
// Render states
// ---------------------------------------------------------------------------

void OpenGLRenderer::SetAlphaState(AlphaState* pkState)
{
    // The base class records the state first, and the GL calls then use the state it reports back
    // rather than the argument. Nothing reaches OpenGL when the renderer is invalid or holds no
    // alpha state.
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
        // The constant colour is what the CONSTANT_COLOR and CONSTANT_ALPHA factors of either
        // table read.
        m_kGL.BlendColor(rkC.R(), rkC.G(), rkC.B(), rkC.A());
    }
    else
    {
        glDisable(GL_BLEND);
    }
    if (pkAlpha->TestEnabled)
    {
        glEnable(GL_ALPHA_TEST);
        // Fragments pass when their alpha compares true against Reference under the chosen
        // function.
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
        // Only FT_CW selects clockwise front faces and only CT_FRONT culls front faces; every
        // other value gives counter-clockwise fronts and back-face culling.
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
    // Applies to both faces, so wireframe also shows faces that culling has not removed.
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
    // The depth mask is set separately from the compare, so a state can test depth without writing
    // it or write it with the compare off.
    glDepthMask(pkZBuffer->Writable ? GL_TRUE : GL_FALSE);
}

void OpenGLRenderer::SetColorWrite(bool bEnabled)
{
    Renderer::SetColorWrite(bEnabled);
    if (m_bValid)
    {
        GLboolean bMask = bEnabled ? GL_TRUE : GL_FALSE;
        // The same flag masks all four channels, alpha included.
        glColorMask(bMask, bMask, bMask, bMask);
    }
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void OpenGLRenderer::ApplyEffect(Effect* pkEffect, bool& rbPrimaryEffect)
{
    ShaderEffect* pkShaderEffect = DynamicCast<ShaderEffect>(pkEffect);
    // Effects other than shader effects, and any effect while the renderer is invalid, are handled
    // by the base class.
    if (!pkShaderEffect || !m_bValid)
    {
        Renderer::ApplyEffect(pkEffect, rbPrimaryEffect);
        return;
    }

    // The effect and pass are recorded only while the passes run and are reset afterwards.
    // rbPrimaryEffect is cleared so that effects applied later to the same geometry are treated as
    // secondary.
    m_pkEffect = pkEffect;
    int iPassQuantity = pkShaderEffect->GetPassQuantity();
    for (int iPass = 0; iPass < iPassQuantity; iPass++)
    {
        m_iPass = iPass;
        // Each pass's global state is restored even when the pass draws nothing, so every
        // SetGlobalState has a matching RestoreGlobalState.
        pkShaderEffect->SetGlobalState(iPass, this, rbPrimaryEffect);
        VertexProgram* pkVProgram = pkShaderEffect->GetVProgram(iPass);
        PixelProgram* pkPProgram = pkShaderEffect->GetPProgram(iPass);
        // A pass whose programs cannot be used draws nothing.
        if (pkVProgram && pkPProgram
            && EnablePrograms(pkShaderEffect, iPass, pkVProgram, pkPProgram))
        {
            // Bindings are undone in reverse order after the draw, leaving no program or texture
            // bound for the next pass.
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
    // Both program extensions are required, even though each pass binds one program of each kind.
    if (!m_kGL.VertexProgram || !m_kGL.FragmentProgram)
    {
        return false;
    }
    // Each program must be loaded before GetIdentifier can return its GLProgramID.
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
    // This flag makes DrawElements skip the fixed-function matrices and gives DisablePrograms work
    // to do.
    m_bProgramsEnabled = true;
    // Constants are uploaded after binding because program-local parameters go to the program
    // currently bound to each target.
    SetProgramConstants(GL_VERTEX_PROGRAM_ARB, pkVProgram, pkEffect->GetVShader(iPass), pkEffect,
        iPass);
    SetProgramConstants(GL_FRAGMENT_PROGRAM_ARB, pkPProgram, pkEffect->GetPShader(iPass),
        pkEffect, iPass);
    return true;
}

void OpenGLRenderer::DisablePrograms()
{
    // Does nothing when no programs are enabled, so calling it twice has no further effect.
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
    // Slot 0 holds the vertex-program register limit and slot 1 the fragment-program limit.
    int iMaxParameters = m_aiMaxLocalParameters[eTarget == GL_VERTEX_PROGRAM_ARB ? 0 : 1];

    // Writes iCount consecutive four-float registers starting at iBase and skips any outside [0,
    // iMaxParameters). For example, base 94, count 4 and limit 96 write registers 94 and 95 from
    // the first eight floats.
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
        // The register count is capped at MAX_REGISTERS.
        kUpload(pkConstant->GetBaseRegister(),
            std::min(pkConstant->GetRegisterQuantity(), (int)RendererConstant::MAX_REGISTERS),
            pkConstant->GetData());
    }
    // User constants take their data from the shader, pairing the i-th constant with the shader's
    // i-th data block; constants without data are not uploaded, and none are uploaded without a
    // shader.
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
    // The unit list is cleared first, so with no pixel shader DisableTextures has nothing to undo.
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
        // Units outside [0, m_iMaxTextureUnits) are skipped and left unrecorded.
        if (iUnit < 0 || iUnit >= iMaxUnits)
        {
            continue;
        }
        // The i-th sampler is paired with the shader's i-th texture.
        Texture* pkTexture = pkPShader->GetTexture(i);
        GLuint uiName = 0;
        // If the texture is missing or fails to load, name 0 is bound to the sampler's own target.
        // A loaded texture supplies both its name and its target.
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
    // Unit 0 is left active for the GL calls that follow.
    m_kGL.ActiveTexture(GL_TEXTURE0);
}

void OpenGLRenderer::DisableTextures()
{
    // Both targets are unbound, because the list records units but not which target each one used.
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
    // Indices must stay below the vertex count. For example, four vertices with a largest index of
    // 4 are rejected. Because this check returns before any array is touched, DisableArrays only
    // resets state after a failure.
    if (!pkVID || !pkIID || !pkVID->Layout.HasPosition() || pkIID->IndexQuantity <= 0
        || pkIID->MaxIndex >= pkVID->VertexQuantity)
    {
        // Nothing to draw, or indices that leave the vertices.
        return false;
    }

    const Attributes& rkLayout = pkVID->Layout;
    // Vertices are interleaved floats. Three position, three normal and two texture-coordinate
    // channels give eight channels and a stride of 32 bytes.
    GLsizei iStride = (GLsizei)(rkLayout.GetChannelQuantity() * sizeof(float));
    // With a vertex buffer bound, the pointer arguments are byte offsets into that buffer.
    auto kOffset = [](int iFloats) {
        return reinterpret_cast<const void*>((size_t)iFloats * sizeof(float));
    };

    m_kGL.BindBuffer(GL_ARRAY_BUFFER, pkVID->Name);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Positions with fewer than two channels are read as two.
    glVertexPointer(rkLayout.GetPChannels() >= 2 ? rkLayout.GetPChannels() : 2, GL_FLOAT, iStride,
        kOffset(rkLayout.GetPOffset()));

    // Only three-channel normals become an array; otherwise every vertex gets the constant normal
    // (0, 0, 1).
    if (rkLayout.GetNChannels() == 3)
    {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, iStride, kOffset(rkLayout.GetNOffset()));
    }
    else
    {
        glNormal3f(0.0f, 0.0f, 1.0f);
    }

    // A colour array needs at least three channels; otherwise the current colour is set to opaque
    // white. The secondary colour always reads three components.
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
    // Coordinate units are capped at the smaller of the layout's count and m_iMaxTCoords. The
    // units enabled are recorded so that DisableArrays can switch off exactly those.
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
    // The element buffer is bound last, so glDrawElements with a null offset reads from its start.
    m_kGL.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, pkIID->Name);
    return true;
}

void OpenGLRenderer::DisableArrays()
{
    // Every client array is switched off whether or not it was enabled.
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
        // The fixed-function matrices are loaded only when no programs are bound, since programs
        // take their matrices as constants.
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
    // The count actually drawn is the one stored with the loaded index buffer.
    iQuantity = pkIID->IndexQuantity;
    switch (m_pkGeometry->Type)
    {
    case Geometry::GT_POLYPOINT:
        eMode = GL_POINTS;
        break;
    case Geometry::GT_POLYLINE_SEGMENTS:
        eMode = GL_LINES;
        // Counts are trimmed to whole primitives: seven segment indices become six (three lines),
        // and eight triangle indices become six (two triangles).
        iQuantity -= iQuantity % 2;
        break;
    case Geometry::GT_POLYLINE_OPEN:
        eMode = GL_LINE_STRIP;
        break;
    case Geometry::GT_POLYLINE_CLOSED:
        eMode = GL_LINE_LOOP;
        break;
    // Every type not listed above is drawn as a triangle list.
    default:
        eMode = GL_TRIANGLES;
        iQuantity -= iQuantity % 3;
        break;
    }
    if (iQuantity > 0)
    {
        // Reads 32-bit unsigned indices from the bound element buffer.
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
    // The font texture is created once; later calls replace its image.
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
    // The ascent is clamped to [0, iHeight].
    m_iFontAscent = std::min(std::max(iAscent, 0), iHeight);
    // There are 95 glyphs for characters 32 to 126, so aiX and aiAdvance must each hold 95
    // entries. X is clamped to [0, iWidth], and the advance is clamped so the glyph stays inside
    // the image: width 100, x 98 and advance 5 give an advance of 2.
    for (int i = 0; i < 95; i++)
    {
        m_aiGlyphX[i] = std::min(std::max(aiX[i], 0), iWidth);
        m_aiGlyphAdvance[i] = std::min(std::max(aiAdvance[i], 0), iWidth - m_aiGlyphX[i]);
    }
    // Failure is reported if any GL error is pending, including one raised before this call.
    return glGetError() == GL_NO_ERROR;
}

int OpenGLRenderer::GetCharacterWidth(char cCharacter) const
{
    unsigned char ucCharacter = (unsigned char)cCharacter;
    // Characters outside 32 to 126 are measured, and drawn, as '?'.
    if (ucCharacter < 32 || ucCharacter > 126)
    {
        ucCharacter = '?';
    }
    return m_aiGlyphAdvance[ucCharacter - 32];
}

int OpenGLRenderer::GetTextWidth(const char* acText) const
{
    int iWidth = 0;
    // Null text measures 0.
    for (const char* pc = acText; pc && *pc; pc++)
    {
        iWidth += GetCharacterWidth(*pc);
    }
    return iWidth;
}

void OpenGLRenderer::Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText)
{
    // Nothing is drawn without a loaded font or with empty text.
    if (!m_bValid || !m_uiFontTexture || !acText || !*acText)
    {
        return;
    }
    int iWidth = GetTargetWidth();
    int iHeight = GetTargetHeight();

    // The attribute and matrix pushes are matched by the pops at the end, so every change made
    // here (viewport, enables, blending, texture binding) is undone.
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
    // One unit equals one pixel, with the origin at the bottom left.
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
    // With an alpha texture, modulation keeps the given colour and multiplies its alpha by the
    // glyph's coverage.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(rkColor.R(), rkColor.G(), rkColor.B(), rkColor.A());

    // iY is the baseline's distance from the top. For example, height 600, iY 20, ascent 12 and
    // font height 16 give a top of 592 and a bottom of 576.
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
        // s spans the glyph's columns: x 10, advance 8 and width 100 give 0.1 to 0.18.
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
        // The pen moves by the glyph's advance, with no kerning.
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

}
