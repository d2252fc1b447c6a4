/*
 * A one-pass ShaderEffect whose vertex and pixel shaders both use the "Texture" program, with
 * pixel texture slot 0 set by name or by object. It adds no state of its own, so streaming, disk
 * size and string output just forward to ShaderEffect.
 */
#include "Wm4TextureEffect.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, TextureEffect, ShaderEffect);
WM4_IMPLEMENT_STREAM(TextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(TextureEffect);

const char* const TextureEffect::ms_acProgram = "Texture";

// Stream construction: zero passes until ShaderEffect::Load reads the count.
TextureEffect::TextureEffect()
{
}

// ShaderEffect(1) has already made pass 0 with a default alpha state, so the shader slots can be
// filled directly; an empty name leaves texture slot 0 unset.
TextureEffect::TextureEffect(const std::string& rkBaseName) : ShaderEffect(1)
{
    m_kVShader[0] = new VertexShader(ms_acProgram);
    m_kPShader[0] = new PixelShader(ms_acProgram);
    if (!rkBaseName.empty())
    {
        m_kPShader[0]->SetTexture(0, rkBaseName);
    }
}

TextureEffect::TextureEffect(Texture* pkTexture) : ShaderEffect(1)
{
    m_kVShader[0] = new VertexShader(ms_acProgram);
    m_kPShader[0] = new PixelShader(ms_acProgram);
    // A null texture leaves slot 0 unset.
    if (pkTexture)
    {
        m_kPShader[0]->SetTexture(0, pkTexture);
    }
}

TextureEffect::~TextureEffect()
{
}

void TextureEffect::Load(Stream& rkStream, Stream::Link* pkLink)
{
    ShaderEffect::Load(rkStream, pkLink);
}

void TextureEffect::Link(Stream& rkStream, Stream::Link* pkLink)
{
    ShaderEffect::Link(rkStream, pkLink);
}

bool TextureEffect::Register(Stream& rkStream) const
{
    return ShaderEffect::Register(rkStream);
}

void TextureEffect::Save(Stream& rkStream) const
{
    ShaderEffect::Save(rkStream);
}

int TextureEffect::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return ShaderEffect::GetDiskUsed(rkVersion);
}

StringTree* TextureEffect::SaveStrings(const char* acTitle)
{
    return ShaderEffect::SaveStrings(acTitle);
}

}
