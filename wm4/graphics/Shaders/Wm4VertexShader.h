// The vertex stage of a shader-effect pass.
#pragma once

#include "Wm4Shader.h"
#include "Wm4VertexProgram.h"

namespace Wm4
{

// A Shader whose program is always loaded through VertexProgram::Load, so its program is typed as
// a VertexProgram.
class VertexShader : public Shader
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(VertexShader);

public:
    explicit VertexShader(const std::string& rkShaderName);
    virtual ~VertexShader();

    // Returns the Shader's stored program viewed as a VertexProgram.
    VertexProgram* GetProgram() const { return StaticCast<VertexProgram>(m_spkProgram.Get()); }
    VertexProgram* LoadProgram() { return StaticCast<VertexProgram>(Shader::LoadProgram()); }

protected:
    VertexShader();
    // Overrides Shader's hook so that named programs are looked up as vertex programs.
    virtual Program* LoadNamedProgram(const std::string& rkShaderName) override;
};

typedef Pointer<VertexShader> VertexShaderPtr;

// Registers the class with the stream system so saved VertexShaders can be read back.
WM4_REGISTER_STREAM(VertexShader);

}
