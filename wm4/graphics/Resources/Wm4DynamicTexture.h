// A texture whose renderer copy the application writes directly through
// Renderer::Lock and Renderer::Unlock.
#pragma once

#include "Wm4Texture.h"

namespace Wm4
{

class DynamicTexture : public Texture
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(DynamicTexture);

public:
    DynamicTexture(const std::string& rkName = std::string(), Image* pkImage = nullptr);
    virtual ~DynamicTexture();
};

typedef Pointer<DynamicTexture> DynamicTexturePtr;

WM4_REGISTER_STREAM(DynamicTexture);

}
