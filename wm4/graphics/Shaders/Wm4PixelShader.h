// The pixel stage of a shader-effect pass.
#pragma once

#include "Wm4Shader.h"
#include "Wm4PixelProgram.h"

namespace Wm4
{

// A shader whose program loads as a pixel program; the typed accessors below narrow Shader's
// program to that kind.
class PixelShader : public Shader
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(PixelShader);

public:
    explicit PixelShader(const std::string& rkShaderName);
    virtual ~PixelShader();

    // The cast relies on the held program being a PixelProgram, which is what LoadNamedProgram
    // yields.
    PixelProgram* GetProgram() const { return StaticCast<PixelProgram>(m_spkProgram.Get()); }
    PixelProgram* LoadProgram() { return StaticCast<PixelProgram>(Shader::LoadProgram()); }

protected:
    PixelShader();
    virtual Program* LoadNamedProgram(const std::string& rkShaderName) override;
};

typedef Pointer<PixelShader> PixelShaderPtr;

WM4_REGISTER_STREAM(PixelShader);

}
