// The OpenGL renderer: draws the scene graph on an OpenGL 2.x compatibility
// context with ARB vertex and fragment programs (the ".wmsp" programs of
// renderer type "ogl", comment character '#'), frame-buffer objects for
// off-screen targets and a bitmap font for text. The context itself comes
// from a derived class (QtGLRenderer), which makes it current, presents
// the back buffer and builds the font.
//
// Program constants. A constant of n registers fills program-local
// parameters base .. base + n - 1 with 4 floats each. Matrices are written
// row by row as the engine stores them (row-vector convention,
// [x y z 1] * M), so a program transforms with MUL / MAD over the rows;
// user matrices (an effect's Matrix4f connected to a constant) arrive the
// same way. Renderer constants (matrices, camera, projector, material and
// the pass' lights) take the values ShaderConstants computes for the pass
// being drawn, with the projection of the current target's size.
// Texture i of a pass' pixel shader is bound to the unit of the pixel
// program's i-th sampler.
//
// Dynamic textures: a lock hands out the texture image's own pixel memory
// (allocated on first use), so what was written stays from one lock to the
// next; unlocking after a write uploads it. Images are drawn bottom row first
// (texture coordinate t = 0 is the image's first row).
#pragma once

#include "Wm4GLFunctions.h"
#include "Wm4Renderer.h"
#include "Wm4RendererConstant.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Wm4
{

class GLFrameBuffer;
class PixelProgram;
class Program;
class Shader;
class ShaderEffect;
class VertexProgram;

class OpenGLRenderer : public Renderer
{
public:
    virtual ~OpenGLRenderer();

    virtual const char* GetName() const override { return "ogl"; }
    virtual int GetType() const override { return 0; }
    virtual char GetCommentCharacter() const override { return '#'; }

    // True when the context was made and the renderer can draw.
    bool IsValid() const { return m_bValid; }

    // Samples per pixel of the surface drawn on (0 without multisampling).
    // When the window system gives fewer samples than were asked for, the
    // renderer draws into a multisampled buffer of its own and resolves it
    // when presenting.
    int GetSampleQuantity() const { return m_iSamples; }
    // Most samples per pixel the driver offers this renderer.
    int GetMaxSampleQuantity() const { return m_iMaxSamples; }
    const GLFunctions& GetFunctions() const { return m_kGL; }

    virtual void Resize(int iWidth, int iHeight) override;
    virtual void SetClearColor(const ColorRGBA& rkClearColor) override;

    virtual void ClearBackBuffer() override;
    virtual void ClearZBuffer() override;
    virtual void ClearStencilBuffer() override;
    virtual void ClearBuffers() override;
    virtual bool BeginScene() override;
    virtual void EndScene() override;

    // Text with the built-in font: (x, y) is the left end of the base line,
    // in pixels from the top left of the target. Bytes outside printable
    // ASCII draw as '?'.
    using Renderer::Draw;
    virtual void Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText) override;
    // Font metrics in pixels (0 before a font is loaded).
    int GetFontHeight() const { return m_iFontHeight; }
    int GetFontAscent() const { return m_iFontAscent; }
    int GetCharacterWidth(char cCharacter) const;
    int GetTextWidth(const char* acText) const;

    // Reads the colour of the current target (the enabled frame buffer or
    // the surface's back buffer): iWidth x iHeight pixels from (iX, iY),
    // counted from the bottom left, as R, G, B, A bytes, bottom row first.
    // False when the renderer is not valid or the rectangle leaves the
    // target.
    bool ReadColor(int iX, int iY, int iWidth, int iHeight, unsigned char* aucRGBA);

    virtual void SetAlphaState(AlphaState* pkState) override;
    virtual void SetCullState(CullState* pkState) override;
    virtual void SetMaterialState(MaterialState* pkState) override;
    virtual void SetWireframeState(WireframeState* pkState) override;
    virtual void SetZBufferState(ZBufferState* pkState) override;
    virtual void SetColorWrite(bool bEnabled) override;

    // The GL texture name of a loaded texture (0 when not loaded).
    unsigned int GetTextureName(Texture* pkTexture) const;

    // Called once for each shader program the driver refuses, with the
    // program's name (its file name when it has none) and the driver's
    // error text. Such a program is not
    // given to the driver again: passes that use it draw nothing.
    typedef std::function<void(const std::string& rkProgram, const std::string& rkError)>
        ProgramErrorHandler;
    void SetProgramErrorHandler(const ProgramErrorHandler& rkHandler)
    {
        m_kProgramErrorHandler = rkHandler;
    }
    // Programs refused so far.
    int GetFailedProgramQuantity() const { return (int)m_kFailedPrograms.size(); }

    // Capability statics: all cleared (nothing supported), as before any
    // renderer was made. Each new renderer clears them before it records
    // its own.
    static void ResetCapabilities();

protected:
    OpenGLRenderer(FrameBuffer::FormatType eFormat, FrameBuffer::DepthType eDepth,
        FrameBuffer::StencilType eStencil, FrameBuffer::BufferingType eBuffering,
        FrameBuffer::MultisamplingType eMultisampling, int iWidth, int iHeight);

    // Called by the derived class with its context current: resolves the
    // entry points, records the capabilities and sets the initial state.
    // iSurfaceSamples is what the surface has, iRequestedSamples what was
    // asked for (a multisampled buffer of the renderer's own makes up the
    // difference when the driver allows). With bOwnSurface (a surface that
    // is never shown) the renderer always draws into a buffer of its own of
    // the renderer's size. False (the renderer stays invalid) when the
    // context lacks what the renderer needs to draw.
    bool InitializeGL(const GLFunctions::Resolver& rkResolver, int iSurfaceSamples,
        int iRequestedSamples, bool bOwnSurface);
    // Called by the derived destructor with its context current: releases
    // every device copy, the frame buffers' objects and the renderer's own.
    void TerminateGL();
    // Called by the derived destructor instead when its context cannot be
    // made current (its surface is gone): the objects go with the context,
    // so the renderer only forgets their names and becomes invalid. No
    // OpenGL call is made (another renderer's context may be current).
    void AbandonGL();

    // The glyphs of printable ASCII (32 to 126) in one row of an 8-bit
    // coverage image (iWidth x iHeight, top row first); glyph c starts at
    // aiX[c - 32] and advances aiAdvance[c - 32] pixels; iAscent pixels lie
    // above the base line.
    bool LoadFont(const unsigned char* aucCoverage, int iWidth, int iHeight,
        const int* aiX, const int* aiAdvance, int iAscent);

    // Context switching around work done outside drawing (releasing a
    // resource while another context is current): make this renderer's
    // context current and give back what was current before.
    virtual void* PushContext() { return nullptr; }
    virtual void PopContext(void*) {}
    // True while the context exists.
    virtual bool HasContext() const { return m_bValid; }

    // The framebuffer the surface is drawn through: 0, or the renderer's
    // own multisampled buffer.
    unsigned int GetSurfaceFramebuffer() const { return m_uiSurfaceFBO; }
    // Resolves the renderer's multisampled buffer into the window's back
    // buffer (nothing without one) and leaves the window's framebuffer
    // bound, as presenting needs it. Presenting calls it, then
    // RestoreTarget, which binds the current drawing target again.
    void ResolveSurface();
    void RestoreTarget();
    bool HasOwnSurface() const { return m_bOwnSurface; }

    // Renderer hooks.
    virtual void OnViewportChange() override;
    virtual void ApplyEffect(Effect* pkEffect, bool& rbPrimaryEffect) override;
    virtual void DrawElements() override;
    virtual ResourceIdentifier* OnLoadResource(Bindable* pkResource) override;
    virtual void OnReleaseResource(ResourceIdentifier* pkID) override;
    virtual unsigned char* OnLockTexture(Texture* pkTexture, ResourceIdentifier* pkID,
        int iMode) override;
    virtual void OnUnlockTexture(Texture* pkTexture, ResourceIdentifier* pkID) override;
    virtual FrameBuffer* OnCreateFrameBuffer(FrameBuffer::FormatType eFormat,
        FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
        FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
        Texture* pkTarget, bool bCopyOnDisable) override;

private:
    friend class GLFrameBuffer;
    class ContextScope;

    bool CreateSurfaceBuffer(int iSamples);
    void DestroySurfaceBuffer();
    void BindTargetFramebuffer();

    // Shader passes.
    bool EnablePrograms(ShaderEffect* pkEffect, int iPass, VertexProgram* pkVProgram,
        PixelProgram* pkPProgram);
    void DisablePrograms();
    void SetProgramConstants(unsigned int uiTarget, Program* pkProgram, Shader* pkShader,
        ShaderEffect* pkEffect, int iPass);
    void EnableTextures(PixelProgram* pkPProgram, Shader* pkPShader);
    void DisableTextures();

    // Geometry arrays.
    bool EnableArrays();
    void DisableArrays();

    // Fixed-function state for drawing without programs.
    void LoadFixedFunctionMatrices();

    // Device copies.
    ResourceIdentifier* LoadVertexBuffer(VertexBuffer* pkVBuffer);
    ResourceIdentifier* LoadIndexBuffer(IndexBuffer* pkIBuffer);
    ResourceIdentifier* LoadTextureImage(Texture* pkTexture);
    ResourceIdentifier* LoadProgram(Program* pkProgram);
    void UploadTextureImage(Texture* pkTexture, ResourceIdentifier* pkID);

    bool m_bValid;
    GLFunctions m_kGL;
    int m_iSamples;

    // This renderer's own limits (the capability statics follow the newest
    // renderer, which may be another one).
    int m_iMaxTCoords;
    int m_iMaxTextureUnits;
    int m_iMaxSamples;
    float m_fMaxAnisotropy;
    int m_aiMaxLocalParameters[2];

    // The renderer's own multisampled surface buffer (0 when none).
    unsigned int m_uiSurfaceFBO;
    unsigned int m_uiSurfaceColor;
    unsigned int m_uiSurfaceDepth;
    int m_iSurfaceBufferSamples;
    bool m_bOwnSurface;

    // What the current pass enabled.
    bool m_bProgramsEnabled;
    std::vector<int> m_kBoundUnits;
    std::vector<int> m_kEnabledTCoordUnits;

    // Shader programs the driver refused (by object ID), and who hears of it.
    std::set<unsigned int> m_kFailedPrograms;
    ProgramErrorHandler m_kProgramErrorHandler;

    // Font.
    unsigned int m_uiFontTexture;
    int m_iFontWidth, m_iFontHeight, m_iFontAscent;
    int m_aiGlyphX[95];
    int m_aiGlyphAdvance[95];
};

}
