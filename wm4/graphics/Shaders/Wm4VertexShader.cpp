/*
 * The vertex stage of a shader. Every streaming and string method only forwards to Shader, so a
 * VertexShader is stored exactly as a Shader. The one behaviour it adds is LoadNamedProgram, which
 * loads the name as a VertexProgram, that is, from a "v_" file.
 */
#include "Wm4VertexShader.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, VertexShader, Shader);
WM4_IMPLEMENT_STREAM(VertexShader);
WM4_IMPLEMENT_DEFAULT_FACTORY(VertexShader);

// Protected and empty. The default factory uses it, and Load then fills the object from the
// stream.
VertexShader::VertexShader()
{
}

VertexShader::VertexShader(const std::string& rkShaderName) : Shader(rkShaderName)
{
}

VertexShader::~VertexShader()
{
}

Program* VertexShader::LoadNamedProgram(const std::string& rkShaderName)
{
    // Null when VertexProgram::Load cannot find or parse the program.
    return VertexProgram::Load(rkShaderName);
}

void VertexShader::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Shader::Load(rkStream, pkLink);
}

void VertexShader::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Shader::Link(rkStream, pkLink);
}

bool VertexShader::Register(Stream& rkStream) const
{
    return Shader::Register(rkStream);
}

void VertexShader::Save(Stream& rkStream) const
{
    Shader::Save(rkStream);
}

int VertexShader::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Shader::GetDiskUsed(rkVersion);
}

StringTree* VertexShader::SaveStrings(const char* acTitle)
{
    return Shader::SaveStrings(acTitle);
}

}
