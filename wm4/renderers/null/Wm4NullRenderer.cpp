/*
 * Implements the device-free renderer. Scene, clear and display calls only count or set flags.
 * DrawElements appends a DrawRecord of the current geometry, effect, pass and target, and text
 * draws append a TextRecord. Each resource gets a NullResource whose CPU copy of texture texels
 * OnLockTexture hands out, keeping what callers write. Frame buffers are NullFrameBuffers that
 * fill the target image from the clear colour.
 */
#include "Wm4NullRenderer.h"

#include "Wm4Geometry.h"
#include "Wm4Texture.h"

#include <cstring>

namespace Wm4
{

namespace
{
// The CPU copy of a resource; textures keep their texels here.
class NullResource : public ResourceIdentifier
{
public:
    // Empty for non-texture resources and for textures whose image has no size; a texture with a
    // size but no data gets zeros.
    std::vector<unsigned char> Texels;
};
}

NullRenderer::NullRenderer(int iWidth, int iHeight, const Settings& rkSettings)
    : Renderer(rkSettings.Format, rkSettings.Depth, rkSettings.Stencil, rkSettings.Buffering,
          rkSettings.Multisampling, iWidth, iHeight),
      m_kSettings(rkSettings), m_bInScene(false), m_bBeginSceneResult(true), m_iActivations(0),
      m_iBackClears(0), m_iZClears(0), m_iStencilClears(0), m_iBufferClears(0), m_iScenes(0),
      m_iDisplays(0), m_iLoads(0), m_iReleases(0)
{
    // Each configured capability is copied into the matching inherited member here, so editing
    // m_kSettings.Caps later does not change them.
    const Capabilities& rkCaps = m_kSettings.Caps;
    ms_bIsTextureRectangleSupported = rkCaps.TextureRectangle;
    ms_bIsPixelBufferObjectSupported = rkCaps.PixelBufferObject;
    ms_bIsFrameBufferObjectSupported = rkCaps.FrameBufferObject;
    ms_iMaxLights = rkCaps.MaxLights;
    ms_iMaxColors = rkCaps.MaxColors;
    ms_iMaxTCoords = rkCaps.MaxTCoords;
    ms_iMaxVShaderImages = rkCaps.MaxVShaderImages;
    ms_iMaxPShaderImages = rkCaps.MaxPShaderImages;
    ms_iMaxStencilIndices = rkCaps.MaxStencilIndices;
    ms_iMaxUserClipPlanes = rkCaps.MaxUserClipPlanes;
    ms_iMaxMultiSampling = rkCaps.MaxMultiSampling;
    ms_fMaxAnisotropy = rkCaps.MaxAnisotropy;
    ms_iVertexShaderVersion = rkCaps.VertexShaderVersion;
    ms_iPixelShaderVersion = rkCaps.PixelShaderVersion;
    ms_bIsVertexProgramSupported = rkCaps.VertexProgram;
    ms_bIsFragmentProgramSupported = rkCaps.FragmentProgram;
}

NullRenderer::~NullRenderer()
{
    ReleaseAllResourceCopies();
}

void NullRenderer::ClearBuffers()
{
    m_iBufferClears++;
}

bool NullRenderer::BeginScene()
{
    // When a test has set false, the call fails without entering the scene or counting it.
    if (!m_bBeginSceneResult)
    {
        return false;
    }
    m_bInScene = true;
    m_iScenes++;
    return true;
}

void NullRenderer::EndScene()
{
    // Leaves the scene unconditionally, even after a BeginScene that failed.
    m_bInScene = false;
}

void NullRenderer::Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText)
{
    // A null string is stored as empty text.
    m_kTexts.push_back(TextRecord{iX, iY, rkColor, acText ? acText : ""});
}

void NullRenderer::ClearRecords()
{
    // Counters are kept; only the two record lists are emptied.
    m_kDraws.clear();
    m_kTexts.clear();
}

void NullRenderer::DrawElements()
{
    DrawRecord kRecord;
    kRecord.Object = m_pkGeometry;
    kRecord.DrawEffect = m_pkEffect;
    kRecord.Pass = m_iPass;
    kRecord.Alpha = GetAlphaState();
    kRecord.ColorWrite = m_bColorWrite;
    // Lets a test spot draws made outside BeginScene and EndScene.
    kRecord.InScene = m_bInScene;
    kRecord.Target = m_pkActiveFrameBuffer;
    kRecord.TargetWidth = GetTargetWidth();
    kRecord.TargetHeight = GetTargetHeight();
    m_kDraws.push_back(kRecord);
}

ResourceIdentifier* NullRenderer::OnLoadResource(Bindable* pkResource)
{
    // Every bindable gets a NullResource, which is what OnLockTexture's static_cast relies on.
    NullResource* pkID = new NullResource;
    Texture* pkTexture = dynamic_cast<Texture*>(pkResource);
    if (pkTexture)
    {
        Image* pkImage = pkTexture->GetImage();
        int iSize = pkImage ? pkImage->GetDataSize() : 0;
        // Sized from GetDataSize and zero-filled first; a data size of 64 gives 64 zero bytes,
        // overwritten by the memcpy only when the image has data.
        pkID->Texels.assign((size_t)iSize, 0);
        if (iSize > 0 && pkImage->GetData())
        {
            std::memcpy(pkID->Texels.data(), pkImage->GetData(), (size_t)iSize);
        }
    }
    m_iLoads++;
    return pkID;
}

void NullRenderer::OnReleaseResource(ResourceIdentifier*)
{
    // Only counts; the identifier is not deleted here.
    m_iReleases++;
}

unsigned char* NullRenderer::OnLockTexture(Texture*, ResourceIdentifier* pkID, int)
{
    NullResource* pkResource = static_cast<NullResource*>(pkID);
    // Writes through this pointer stay in Texels, since OnUnlockTexture does nothing; an empty
    // copy gives null.
    return pkResource->Texels.empty() ? nullptr : pkResource->Texels.data();
}

int NullRenderer::GetTexelQuantity(const Texture* pkTexture) const
{
    // -1 for a null texture or one this renderer has not loaded; otherwise the byte count of the
    // copy, which may be 0.
    ResourceIdentifier* pkID = pkTexture ? pkTexture->GetIdentifier(this) : nullptr;
    return pkID ? (int)static_cast<NullResource*>(pkID)->Texels.size() : -1;
}

void NullRenderer::OnUnlockTexture(Texture*, ResourceIdentifier*)
{
}

FrameBuffer* NullRenderer::OnCreateFrameBuffer(FrameBuffer::FormatType eFormat,
    FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
    FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
    Texture* pkTarget, bool bCopyOnDisable)
{
    // No frame buffer when the capabilities deny frame buffer objects or the format is
    // FT_FORMAT_NONE.
    if (!m_kSettings.Caps.FrameBufferObject || eFormat == FrameBuffer::FT_FORMAT_NONE)
    {
        return nullptr;
    }
    return new NullFrameBuffer(eFormat, eDepth, eStencil, eBuffering, eMultisampling, this,
        pkTarget, bCopyOnDisable);
}

// ---------------------------------------------------------------------------
// NullFrameBuffer
// ---------------------------------------------------------------------------

NullFrameBuffer::NullFrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
    BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
    Texture* pkTarget, bool bCopyOnDisable)
    : FrameBuffer(eFormat, eDepth, eStencil, eBuffering, eMultisampling, pkRenderer, pkTarget,
          bCopyOnDisable),
      m_iCopies(0)
{
}

NullFrameBuffer::~NullFrameBuffer()
{
}

void NullFrameBuffer::CopyToTexture()
{
    Image* pkImage = m_spkTarget ? m_spkTarget->GetImage() : nullptr;
    // Nothing is written or counted when the target has no image or its data cannot be allocated.
    if (!pkImage || !pkImage->AllocateData())
    {
        return;
    }
    m_iCopies++;

    // Only 8-bit colour images take the clear colour; others are zeroed.
    ColorRGBA kColor = m_pkRenderer ? m_pkRenderer->GetClearColor() : ColorRGBA::BLACK;
    unsigned char* aucData = pkImage->GetData();
    int iBytes = pkImage->GetBytesPerPixel();
    // Channel j reads kColor[j], so RGB888 takes red, green and blue, and RGBA8888 takes alpha as
    // well.
    bool bColor = pkImage->GetFormat() == Image::IT_RGB888
        || pkImage->GetFormat() == Image::IT_RGBA8888;
    int iQuantity = pkImage->GetDataSize() / iBytes;
    for (int i = 0; i < iQuantity; i++)
    {
        for (int j = 0; j < iBytes; j++)
        {
            float fValue = bColor ? kColor[j] : 0.0f;
            // Clamped into [0, 1]; NaN counts as 0.
            fValue = !(fValue > 0.0f) ? 0.0f : (fValue > 1.0f ? 1.0f : fValue);
            // Rounds to nearest: 0.5 gives 0.5 * 255 + 0.5 = 128; 1.2 clamps to 1 and gives 255;
            // -0.3 gives 0.
            aucData[i * iBytes + j] = (unsigned char)(fValue * 255.0f + 0.5f);
        }
    }
    m_spkTarget->Release();
}

}
