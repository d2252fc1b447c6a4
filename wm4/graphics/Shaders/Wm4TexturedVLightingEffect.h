// A texture lit per vertex: one pass per light, each light with the
// vertex program of its type ("TVL1a", "TVL1d", "TVL1p", "TVL1s") and the
// pixel program "TVPassThrough4" (texture times the lit colour plus the
// specular colour). Passes after the first add to what is drawn.
//
// The effect lights with its own attached lights; without any, it lights
// each geometry with the geometry's lights (rebuilding its passes when
// they change, see LoadResources). Without any light at all it draws the
// plain texture.
#pragma once

#include "Wm4LightingShaderEffect.h"

namespace Wm4
{

class TexturedVLightingEffect : public LightingShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TexturedVLightingEffect);

public:
    explicit TexturedVLightingEffect(const std::string& rkTextureName);
    virtual ~TexturedVLightingEffect();

    const std::string& GetTextureName() const { return m_kTextureName; }

    // Passes from the attached lights.
    virtual void Configure() override;

    // Lights come from the effect's passes.
    virtual bool ReplaceDefaultLighting() override { return true; }

    // Called before each draw of a geometry: without attached lights the
    // passes are rebuilt from the geometry's lights when those differ from
    // the passes' lights. Then the programs are loaded.
    virtual void LoadResources(Renderer* pkRenderer, Geometry* pkGeometry) override;

    // Builds the passes for a list of lights.
    void Configure(const std::vector<Light*>& rkLights);

    static const char* const ms_acVertexProgram;  // "TVL1$", $ = a, d, p or s
    static const char* const ms_acPixelProgram;   // "TVPassThrough4"
    static const char* const ms_acUnlitProgram;   // "Texture"

protected:
    TexturedVLightingEffect();

    std::string m_kTextureName;
};

typedef Pointer<TexturedVLightingEffect> TexturedVLightingEffectPtr;

WM4_REGISTER_STREAM(TexturedVLightingEffect);

}
