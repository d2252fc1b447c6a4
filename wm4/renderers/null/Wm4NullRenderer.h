// A renderer without a graphics device, for headless use and tests: its
// name, type and capabilities are configurable, texture locks are served
// from CPU memory that keeps its contents, and every draw is recorded.
#pragma once

#include "Wm4AlphaState.h"
#include "Wm4Renderer.h"

#include <string>
#include <vector>

namespace Wm4
{

// The capability values the renderer records when it is created.
struct NullRendererCapabilities
{
    bool TextureRectangle = true;
    bool PixelBufferObject = false;
    bool FrameBufferObject = true;
    int MaxLights = 8;
    int MaxColors = 2;
    int MaxTCoords = 8;
    int MaxVShaderImages = 4;
    int MaxPShaderImages = 16;
    int MaxStencilIndices = 8;
    int MaxUserClipPlanes = 6;
    int MaxMultiSampling = 4;
    float MaxAnisotropy = 16.0f;
    int VertexShaderVersion = 2;
    int PixelShaderVersion = 2;
    bool VertexProgram = true;
    bool FragmentProgram = true;
};

struct NullRendererSettings
{
    std::string Name = "ogl";
    int Type = 0;
    char CommentCharacter = '#';
    NullRendererCapabilities Caps;
    FrameBuffer::FormatType Format = FrameBuffer::FT_FORMAT_RGBA;
    FrameBuffer::DepthType Depth = FrameBuffer::DT_DEPTH_24;
    FrameBuffer::StencilType Stencil = FrameBuffer::ST_STENCIL_8;
    FrameBuffer::BufferingType Buffering = FrameBuffer::BT_BUFFERED_DOUBLE;
    FrameBuffer::MultisamplingType Multisampling = FrameBuffer::MT_SAMPLING_NONE;
};

class NullRenderer : public Renderer
{
public:
    typedef NullRendererCapabilities Capabilities;
    typedef NullRendererSettings Settings;

    NullRenderer(int iWidth = 640, int iHeight = 480, const Settings& rkSettings = Settings());
    virtual ~NullRenderer();

    virtual const char* GetName() const override { return m_kSettings.Name.c_str(); }
    virtual int GetType() const override { return m_kSettings.Type; }
    virtual char GetCommentCharacter() const override { return m_kSettings.CommentCharacter; }

    virtual void Activate() override { m_iActivations++; }
    virtual void ClearBackBuffer() override { m_iBackClears++; }
    virtual void ClearZBuffer() override { m_iZClears++; }
    virtual void ClearStencilBuffer() override { m_iStencilClears++; }
    virtual void ClearBuffers() override;
    virtual bool BeginScene() override;
    virtual void EndScene() override;
    virtual void DisplayBackBuffer() override { m_iDisplays++; }

    using Renderer::Draw;
    virtual void Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText) override;

    // One entry per DrawElements: what was drawn and with which state.
    struct DrawRecord
    {
        Geometry* Object;        // not owned: compare, do not keep
        Effect* DrawEffect;      // null for a geometry without effects
        int Pass;
        AlphaStatePtr Alpha;     // the alpha state in force
        bool ColorWrite;
        bool InScene;            // between BeginScene and EndScene
        FrameBuffer* Target;     // the enabled frame buffer, if any
        int TargetWidth, TargetHeight;
    };
    struct TextRecord
    {
        int X, Y;
        ColorRGBA Color;
        std::string Text;
    };
    const std::vector<DrawRecord>& GetDraws() const { return m_kDraws; }
    const std::vector<TextRecord>& GetTexts() const { return m_kTexts; }
    void ClearRecords();

    // Counters.
    int GetActivations() const { return m_iActivations; }
    int GetBackClears() const { return m_iBackClears; }
    int GetZClears() const { return m_iZClears; }
    int GetStencilClears() const { return m_iStencilClears; }
    int GetBufferClears() const { return m_iBufferClears; }
    int GetScenes() const { return m_iScenes; }
    int GetDisplays() const { return m_iDisplays; }
    // Device copies made so far (every load, not only the live ones).
    int GetLoadCount() const { return m_iLoads; }
    int GetReleaseCount() const { return m_iReleases; }

    // Bytes of the CPU copy of a texture; -1 when the renderer holds none.
    int GetTexelQuantity(const Texture* pkTexture) const;

    // BeginScene answers this (true by default).
    void SetBeginSceneResult(bool bResult) { m_bBeginSceneResult = bResult; }

protected:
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

    Settings m_kSettings;
    std::vector<DrawRecord> m_kDraws;
    std::vector<TextRecord> m_kTexts;
    bool m_bInScene;
    bool m_bBeginSceneResult;
    int m_iActivations, m_iBackClears, m_iZClears, m_iStencilClears, m_iBufferClears;
    int m_iScenes, m_iDisplays, m_iLoads, m_iReleases;
};

// The frame buffer of the null renderer: CopyToTexture fills the texture's
// image with the renderer's clear colour (nothing is rasterised).
class NullFrameBuffer : public FrameBuffer
{
public:
    NullFrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
        BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
        Texture* pkTarget, bool bCopyOnDisable);
    virtual ~NullFrameBuffer();

    virtual void CopyToTexture() override;
    int GetCopyCount() const { return m_iCopies; }

private:
    int m_iCopies;
};

}
