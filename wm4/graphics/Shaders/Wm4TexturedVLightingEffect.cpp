/*
 * Builds one pass per light, in the order GroupByType returns and capped at MAX_PASSES. Each pass
 * gets a vertex program picked by the light's type and a pass-through pixel program, and passes
 * after the first blend additively (ONE, ONE). With no lights, a single pass uses the "Texture"
 * programs. When m_kLights is empty, LoadResources compares the geometry's grouped lights with the
 * configured ones and rebuilds the passes on any difference before loading programs. The texture
 * name is streamed after the lighting effect's data.
 */
#include "Wm4TexturedVLightingEffect.h"

#include "Wm4Geometry.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, TexturedVLightingEffect, LightingShaderEffect);
WM4_IMPLEMENT_STREAM(TexturedVLightingEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(TexturedVLightingEffect);

const char* const TexturedVLightingEffect::ms_acVertexProgram = "TVL1$";
const char* const TexturedVLightingEffect::ms_acPixelProgram = "TVPassThrough4";
const char* const TexturedVLightingEffect::ms_acUnlitProgram = "Texture";

TexturedVLightingEffect::TexturedVLightingEffect()
{
}

TexturedVLightingEffect::TexturedVLightingEffect(const std::string& rkTextureName)
    : m_kTextureName(rkTextureName)
{
    Configure();
}

TexturedVLightingEffect::~TexturedVLightingEffect()
{
}

void TexturedVLightingEffect::Configure()
{
    Configure(GetAttachedLights());
}

void TexturedVLightingEffect::Configure(const std::vector<Light*>& rkLights)
{
    std::vector<Light*> kOrdered = GroupByType(rkLights);
    if ((int)kOrdered.size() > MAX_PASSES)
    {
        // Extra lights are dropped; for example, 70 lights give 64 passes.
        kOrdered.resize(MAX_PASSES);
    }

    // Keep the texture of the current first pass when it still has the
    // effect's texture name (it may have been set by object).
    TexturePtr spkTexture = GetPTexture(0, 0);
    if (spkTexture && spkTexture->GetName() != m_kTextureName)
    {
        spkTexture = nullptr;
    }

    m_kPassLights.clear();
    // Zero lights still give one unlit pass.
    const int iQuantity = kOrdered.empty() ? 1 : (int)kOrdered.size();
    // This also resets every alpha state to the default, so pass 0 never blends and the blend
    // settings below start fresh.
    SetPassQuantity(iQuantity);
    for (int iPass = 0; iPass < iQuantity; iPass++)
    {
        if (kOrdered.empty())
        {
            SetVShader(iPass, new VertexShader(ms_acUnlitProgram));
            SetPShader(iPass, new PixelShader(ms_acUnlitProgram));
        }
        else
        {
            // Indexed by light type; the last character of "TVL1$" is replaced, so a light whose
            // Type is 1 gives 'd' and the program "TVL1d".
            static const char s_acLetter[Light::LT_QUANTITY + 1] = "adps";
            std::string kProgram(ms_acVertexProgram);
            kProgram.back() = s_acLetter[kOrdered[iPass]->Type];
            SetVShader(iPass, new VertexShader(kProgram));
            SetPShader(iPass, new PixelShader(ms_acPixelProgram));
            SetConfiguredLight(iPass, kOrdered[iPass]);
        }
        // After the first pass loads the texture by name, later passes reuse that same object
        // instead of naming it again; if loading by name yields null, the next pass tries the name
        // again.
        if (spkTexture)
        {
            SetPTexture(iPass, 0, spkTexture);
        }
        else if (!m_kTextureName.empty())
        {
            SetPTexture(iPass, 0, m_kTextureName);
            spkTexture = GetPTexture(iPass, 0);
        }
        // Passes after the first add their lit result to what earlier passes drew.
        if (iPass > 0)
        {
            m_kAlphaState[iPass]->BlendEnabled = true;
            m_kAlphaState[iPass]->SrcBlend = AlphaState::SBF_ONE;
            m_kAlphaState[iPass]->DstBlend = AlphaState::DBF_ONE;
        }
    }
}

void TexturedVLightingEffect::LoadResources(Renderer* pkRenderer, Geometry* pkGeometry)
{
    // Rebuilds only when the effect has no lights of its own and a geometry is given.
    if (m_kLights.empty() && pkGeometry)
    {
        std::vector<Light*> kLights;
        for (const LightPtr& rspkLight : pkGeometry->Lights)
        {
            kLights.push_back(rspkLight);
        }
        std::vector<Light*> kWanted = GroupByType(kLights);
        std::vector<Light*> kCurrent;
        // Passes without a configured light, such as the unlit pass, contribute nothing, so a
        // geometry without lights matches an unlit effect.
        for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
        {
            if (GetConfiguredLight(iPass))
            {
                kCurrent.push_back(GetConfiguredLight(iPass));
            }
        }
        // Element-wise pointer comparison, so a rebuild happens only when the set of lights or
        // their grouped order has changed, not on every draw.
        if (kWanted != kCurrent)
        {
            Configure(kLights);
        }
    }
    LightingShaderEffect::LoadResources(pkRenderer, pkGeometry);
}

// ---------------------------------------------------------------------------
// Streaming: the texture name after the lighting effect's data.
// ---------------------------------------------------------------------------

void TexturedVLightingEffect::Load(Stream& rkStream, Stream::Link* pkLink)
{
    LightingShaderEffect::Load(rkStream, pkLink);
    // The texture name follows the lighting data, mirroring Save.
    rkStream.Read(m_kTextureName);
}

void TexturedVLightingEffect::Link(Stream& rkStream, Stream::Link* pkLink)
{
    LightingShaderEffect::Link(rkStream, pkLink);
}

bool TexturedVLightingEffect::Register(Stream& rkStream) const
{
    return LightingShaderEffect::Register(rkStream);
}

void TexturedVLightingEffect::Save(Stream& rkStream) const
{
    LightingShaderEffect::Save(rkStream);
    rkStream.Write(m_kTextureName);
}

int TexturedVLightingEffect::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // The lighting effect's size plus the stored size of the texture name.
    return LightingShaderEffect::GetDiskUsed(rkVersion) + Stream::GetStringSize(m_kTextureName);
}

StringTree* TexturedVLightingEffect::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&GetType(), GetName()));
    pkTree->Append(Format("texture name =", m_kTextureName));
    pkTree->Append(LightingShaderEffect::SaveStrings());
    return pkTree;
}

}
