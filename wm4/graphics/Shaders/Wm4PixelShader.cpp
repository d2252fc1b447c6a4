/*
 * Adds no data to Shader: every stream method delegates to it unchanged. Only LoadNamedProgram
 * differs, so a shader name resolves to a pixel program file.
 */
#include "Wm4PixelShader.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, PixelShader, Shader);
WM4_IMPLEMENT_STREAM(PixelShader);
WM4_IMPLEMENT_DEFAULT_FACTORY(PixelShader);

PixelShader::PixelShader()
{
}

PixelShader::PixelShader(const std::string& rkShaderName) : Shader(rkShaderName)
{
}

PixelShader::~PixelShader()
{
}

Program* PixelShader::LoadNamedProgram(const std::string& rkShaderName)
{
    // The name goes through PixelProgram::Load, so the "p_" prefix and the program cache apply;
    // null when no such program loads.
    return PixelProgram::Load(rkShaderName);
}

void PixelShader::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Shader::Load(rkStream, pkLink);
}

void PixelShader::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Shader::Link(rkStream, pkLink);
}

bool PixelShader::Register(Stream& rkStream) const
{
    return Shader::Register(rkStream);
}

void PixelShader::Save(Stream& rkStream) const
{
    Shader::Save(rkStream);
}

int PixelShader::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Shader::GetDiskUsed(rkVersion);
}

StringTree* PixelShader::SaveStrings(const char* acTitle)
{
    return Shader::SaveStrings(acTitle);
}

}
