// One pass that draws one texture with the "Texture" programs.
#pragma once

#include "Wm4ShaderEffect.h"

namespace Wm4
{

class TextureEffect : public ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TextureEffect);

public:
    // Pixel texture 0 of pass 0 is the named texture (none for an empty
    // name) or the given texture.
    explicit TextureEffect(const std::string& rkBaseName);
    explicit TextureEffect(Texture* pkTexture);
    virtual ~TextureEffect();

    static const char* const ms_acProgram;  // "Texture"

protected:
    TextureEffect();
};

typedef Pointer<TextureEffect> TextureEffectPtr;

WM4_REGISTER_STREAM(TextureEffect);

}
