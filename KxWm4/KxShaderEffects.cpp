/*
 * Implements single-pass shader effects that give pass 0 a vertex and a pixel program of the same
 * name, attach textures to program units by name or object, and connect member arrays to named
 * shader constants. The argument constructors set the programs, textures and constants. The
 * default constructors leave the effect bare for the stream factory. In the stream protocol, Save
 * and Load handle the base data and then the effect's own fields in one order, GetDiskUsed counts
 * the same bytes, and PostLink reconnects the constants after the base links. The simplest effects
 * get their stream and global-state methods from two macros that only forward to ShaderEffect.
 * RegisterAllEffects registers the factory of each class here and of two pose effects.
 */
#include "KxShaderEffects.h"

#include "KxEffectSupport.h"
#include "KxPoseEffects.h"

#include <algorithm>
#include <cstdio>

namespace KxWm4
{

using namespace EffectSupport;

namespace
{

// Program names serve as both the vertex and the pixel program name through SetPrograms; the
// constant names are the names under which member storage is connected to program constants.
const char* const s_acBackProjectProgram = "BackProjectTexture";
const char* const s_acMultiBackProjectProgram = "MultiBackProjectTexture";
const char* const s_acEnvMappingProgram = "EnvMapping";
const char* const s_acFresnelReflectionProgram = "FresnelReflection";
const char* const s_acHistogramProgram = "Histogram_v1";
const char* const s_acVirtualWMatrix = "kVirtualWMatrix";
const char* const s_acFresnelConstants = "kFresnelConstants";
const char* const s_acRefractionFactor = "kRefractionFactor";

// GetTextureName returns a reference even for a bad index, so it needs an object that outlives the
// call; this static empty string is that object.
const std::string s_kEmpty;

// Pass 0 gets a vertex and a pixel program of that name.
void SetPrograms(Wm4::ShaderEffect* pkEffect, const std::string& rkProgram)
{
    // Only pass 0 is given programs, which matches the single pass that each argument constructor
    // asks of ShaderEffect.
    pkEffect->SetVShader(0, new Wm4::VertexShader(rkProgram));
    pkEffect->SetPShader(0, new Wm4::PixelShader(rkProgram));
}

// Sampling of a texture object that a pixel program reads.
void SetSampling(Wm4::Texture* pkTexture, Wm4::Texture::FilterType eFilter)
{
    // A null texture, as GetPTexture may return when no texture is set, is skipped. Wrap types are
    // set on axes 0 and 1 only.
    if (pkTexture)
    {
        pkTexture->SetFilterType(eFilter);
        pkTexture->SetWrapType(0, Wm4::Texture::MIRRORED_REPEAT);
        pkTexture->SetWrapType(1, Wm4::Texture::MIRRORED_REPEAT);
    }
}

// A ShaderEffect tree below the effect's own type-and-name line.
Wm4::StringTree* BeginTree(Wm4::Object* pkObject)
{
    // Callers append ShaderEffect::SaveStrings() below this line, so the base data appears as a
    // child of the effect's own entry.
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&pkObject->GetType(), pkObject->GetName()));
    return pkTree;
}

}

// ===========================================================================
// BackProjectTextureEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, BackProjectTextureEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(BackProjectTextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(BackProjectTextureEffect);

// Default-built effects come from the stream factory; Load then reads the matrix, and PostLink
// connects it.
BackProjectTextureEffect::BackProjectTextureEffect()
    : m_kVirtualWMatrix(true)
{
}

// The texture goes to pixel unit 0 of pass 0. Construct runs first, so the programs exist before a
// texture is attached.
BackProjectTextureEffect::BackProjectTextureEffect(const std::string& rkTextureName,
    Wm4::Camera* pkProjector, const char* acProgram)
    : ProjectorShaderEffect(1, pkProjector), m_kVirtualWMatrix(false)
{
    Construct(acProgram);
    SetBackProjectTexture(rkTextureName);
}

BackProjectTextureEffect::BackProjectTextureEffect(Wm4::Texture* pkTexture,
    Wm4::Camera* pkProjector, const char* acProgram)
    : ProjectorShaderEffect(1, pkProjector), m_kVirtualWMatrix(false)
{
    Construct(acProgram);
    SetBackProjectTexture(pkTexture);
}

BackProjectTextureEffect::~BackProjectTextureEffect()
{
}

void BackProjectTextureEffect::Construct(const char* acProgram)
{
    // A null program selects the default. Any other program is connected through the same constant
    // name kVirtualWMatrix.
    SetPrograms(this, acProgram ? acProgram : s_acBackProjectProgram);
    // Starting at identity makes the virtual matrix neutral until the owner sets another value.
    m_kVirtualWMatrix.MakeIdentity();
    ConnectConstants();
}

void BackProjectTextureEffect::ConnectConstants()
{
    // The shader reads the 16 floats at this address, so later writes to m_kVirtualWMatrix reach
    // the program without reconnecting.
    ConnectVShaderConstant(0, s_acVirtualWMatrix, &m_kVirtualWMatrix[0][0]);
}

bool BackProjectTextureEffect::SetBackProjectTexture(const std::string& rkTextureName)
{
    // Returns whatever SetPTexture reports for pass 0, unit 0.
    return SetPTexture(0, 0, rkTextureName);
}

bool BackProjectTextureEffect::SetBackProjectTexture(Wm4::Texture* pkTexture)
{
    return SetPTexture(0, 0, pkTexture);
}






// The matrix is read after the base data, in the order Save writes it; GetDiskUsed counts it as
// MATRIX4_SIZE.
void BackProjectTextureEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Load(rkStream, pkLink);
    rkStream.Read(m_kVirtualWMatrix);
}

void BackProjectTextureEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Link(rkStream, pkLink);
}

// A streamed effect was built by the default constructor, which connects nothing, so the constant
// is connected here once the base has linked. The result then depends on HasUserConstant.
bool BackProjectTextureEffect::PostLink()
{
    if (!ProjectorShaderEffect::PostLink())
    {
        return false;
    }
    ConnectConstants();
    return HasUserConstant(this, true);
}

// The only extra field is a matrix value, so there are no further objects to register.
bool BackProjectTextureEffect::Register(Wm4::Stream& rkStream) const
{
    return ProjectorShaderEffect::Register(rkStream);
}

void BackProjectTextureEffect::Save(Wm4::Stream& rkStream) const
{
    ProjectorShaderEffect::Save(rkStream);
    rkStream.Write(m_kVirtualWMatrix);
}

// Must equal the bytes Save writes: the base data plus one 4x4 matrix.
int BackProjectTextureEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return ProjectorShaderEffect::GetDiskUsed(rkVersion)
        + Wm4::Stream::MATRIX4_SIZE;
}

// Unlike the other effects, this appends its matrix to the projector base's own tree instead of
// nesting that tree under a new line.
Wm4::StringTree* BackProjectTextureEffect::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = ProjectorShaderEffect::SaveStrings();
    pkTree->Append(Wm4::Format("VirtualWMatrix =", m_kVirtualWMatrix));
    return pkTree;
}

// ===========================================================================
// MultiBackProjectTextureEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, MultiBackProjectTextureEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(MultiBackProjectTextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(MultiBackProjectTextureEffect);

// The four matrices are not part of the stream data, so after a load they stay zero until
// SetVirtualWMatrix sets them.
MultiBackProjectTextureEffect::MultiBackProjectTextureEffect()
{
    for (Wm4::Matrix4f& rkMatrix : m_akVirtualWMatrix)
    {
        rkMatrix.MakeZero();
    }
}

MultiBackProjectTextureEffect::MultiBackProjectTextureEffect(const std::string& rkName0,
    const std::string& rkName1, const std::string& rkName2, const std::string& rkName3,
    Wm4::Camera* pkProjector)
    : ProjectorShaderEffect(1, pkProjector)
{
    SetPrograms(this, s_acMultiBackProjectProgram);
    // The four names go to pixel units 0 to 3 in argument order, and each unit's matrix starts at
    // identity.
    const std::string* apkName[TEXTURE_QUANTITY] = {&rkName0, &rkName1, &rkName2, &rkName3};
    for (int i = 0; i < TEXTURE_QUANTITY; i++)
    {
        SetPTexture(0, i, *apkName[i]);
        m_akVirtualWMatrix[i].MakeIdentity();
    }
    ConnectConstants();
}

MultiBackProjectTextureEffect::~MultiBackProjectTextureEffect()
{
}

void MultiBackProjectTextureEffect::ConnectConstants()
{
    for (int i = 0; i < TEXTURE_QUANTITY; i++)
    {
        char acName[32];
        // For example, i = 2 gives "kVirtualWMatrix2"; that is 16 characters plus the terminator,
        // well inside 32.
        std::snprintf(acName, sizeof(acName), "%s%d", s_acVirtualWMatrix, i);
        ConnectVShaderConstant(0, acName, &m_akVirtualWMatrix[i][0][0]);
    }
}

bool MultiBackProjectTextureEffect::SetBackProjectTexture(int i,
    const std::string& rkTextureName)
{
    // A bad index short-circuits to false before SetPTexture runs, so no unit changes.
    return i >= 0 && i < TEXTURE_QUANTITY && SetPTexture(0, i, rkTextureName);
}

// An index outside the texture range is silently ignored.
void MultiBackProjectTextureEffect::SetVirtualWMatrix(int i, const Wm4::Matrix4f& rkMatrix)
{
    if (i >= 0 && i < TEXTURE_QUANTITY)
    {
        m_akVirtualWMatrix[i] = rkMatrix;
    }
}

const Wm4::Matrix4f& MultiBackProjectTextureEffect::GetVirtualWMatrix(int i) const
{
    // A bad index yields the engine's static identity matrix, so the returned reference stays
    // valid.
    return i >= 0 && i < TEXTURE_QUANTITY ? m_akVirtualWMatrix[i] : Wm4::Matrix4f::IDENTITY;
}






// Only the base data is streamed; the texture names and matrices beyond it are not.
void MultiBackProjectTextureEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Load(rkStream, pkLink);
}

void MultiBackProjectTextureEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Link(rkStream, pkLink);
}

// Reconnects all four per-texture constants, which default construction left unconnected.
bool MultiBackProjectTextureEffect::PostLink()
{
    if (!ProjectorShaderEffect::PostLink())
    {
        return false;
    }
    ConnectConstants();
    return HasUserConstant(this, true);
}

bool MultiBackProjectTextureEffect::Register(Wm4::Stream& rkStream) const
{
    return ProjectorShaderEffect::Register(rkStream);
}

void MultiBackProjectTextureEffect::Save(Wm4::Stream& rkStream) const
{
    ProjectorShaderEffect::Save(rkStream);
}

int MultiBackProjectTextureEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return ProjectorShaderEffect::GetDiskUsed(rkVersion);
}

Wm4::StringTree* MultiBackProjectTextureEffect::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = ProjectorShaderEffect::SaveStrings();
    return pkTree;
}

// ===========================================================================
// EnvMappingEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, EnvMappingEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(EnvMappingEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(EnvMappingEffect);

// Gives a default-built effect defined constants; Load overwrites both arrays afterwards.
EnvMappingEffect::EnvMappingEffect()
{
    SetDefaultConstants();
}

// Both images use linear filtering and mirrored repeat on units 0 and 1. The constants are
// connected last, after the programs exist.
EnvMappingEffect::EnvMappingEffect(const std::string& rkImage0, const std::string& rkImage1)
    : Wm4::ShaderEffect(1)
{
    SetDefaultConstants();
    SetPrograms(this, s_acEnvMappingProgram);
    SetPTexture(0, 0, rkImage0);
    SetPTexture(0, 1, rkImage1);
    SetSampling(GetPTexture(0, 0), Wm4::Texture::LINEAR);
    SetSampling(GetPTexture(0, 1), Wm4::Texture::LINEAR);
    ConnectConstants();
}

EnvMappingEffect::~EnvMappingEffect()
{
}

void EnvMappingEffect::SetDefaultConstants()
{
    // Following the labels in SaveStrings, element 0 is bias, 1 is scale and 2 is power. Element 3
    // is only carried along to fill four floats.
    m_afFresnelConstants[0] = 0.0f;
    m_afFresnelConstants[1] = 1.0f;
    m_afFresnelConstants[2] = 0.0f;
    m_afFresnelConstants[3] = 0.0f;
    // Only element 0 of the refraction array is used in SaveStrings; the other three pad it to
    // four floats.
    m_afRefractionFactor[0] = 0.6668667f;
    m_afRefractionFactor[1] = 0.0f;
    m_afRefractionFactor[2] = 0.0f;
    m_afRefractionFactor[3] = 0.0f;
}

void EnvMappingEffect::ConnectConstants()
{
    // Both arrays are connected by address, so later SetFresnelConstant calls reach the program
    // directly.
    ConnectPShaderConstant(0, s_acFresnelConstants, m_afFresnelConstants);
    ConnectPShaderConstant(0, s_acRefractionFactor, m_afRefractionFactor);
}

void EnvMappingEffect::SetFresnelConstant(int i, float fValue)
{
    // Indices outside 0 to 3 are ignored here, and GetFresnelConstant returns 0 for them.
    if (i >= 0 && i < 4)
    {
        m_afFresnelConstants[i] = fValue;
    }
}

float EnvMappingEffect::GetFresnelConstant(int i) const
{
    return i >= 0 && i < 4 ? m_afFresnelConstants[i] : 0.0f;
}

bool EnvMappingEffect::PostLink()
{
    if (!Wm4::ShaderEffect::PostLink())
    {
        return false;
    }
    ConnectConstants();
    return HasUserConstant(this, false);
}

void EnvMappingEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Load(rkStream, pkLink);
    // Reads the eight floats in the order Save writes them; GetDiskUsed counts them as 8 *
    // FLOAT_SIZE.
    rkStream.Read(4, m_afFresnelConstants);
    rkStream.Read(4, m_afRefractionFactor);
}

void EnvMappingEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Link(rkStream, pkLink);
}

bool EnvMappingEffect::Register(Wm4::Stream& rkStream) const
{
    return Wm4::ShaderEffect::Register(rkStream);
}

void EnvMappingEffect::Save(Wm4::Stream& rkStream) const
{
    Wm4::ShaderEffect::Save(rkStream);
    rkStream.Write(4, m_afFresnelConstants);
    rkStream.Write(4, m_afRefractionFactor);
}

int EnvMappingEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return Wm4::ShaderEffect::GetDiskUsed(rkVersion) + 8 * Wm4::Stream::FLOAT_SIZE;
}

Wm4::StringTree* EnvMappingEffect::SaveStrings(const char*)
{
    // Prints bias, scale, power and the first refraction value, then nests the base tree. Fresnel
    // element 3 and refraction elements 1 to 3 are not listed.
    Wm4::StringTree* pkTree = BeginTree(this);
    pkTree->Append(Wm4::Format("fresnel bias =", m_afFresnelConstants[0]));
    pkTree->Append(Wm4::Format("fresnel scale =", m_afFresnelConstants[1]));
    pkTree->Append(Wm4::Format("fresnel power =", m_afFresnelConstants[2]));
    pkTree->Append(Wm4::Format("refraction factor =", m_afRefractionFactor[0]));
    pkTree->Append(Wm4::ShaderEffect::SaveStrings());
    return pkTree;
}

// ===========================================================================
// FresnelReflectionEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, FresnelReflectionEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(FresnelReflectionEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(FresnelReflectionEffect);

// Same defaults as EnvMappingEffect: bias 0, scale 1, power 0.
FresnelReflectionEffect::FresnelReflectionEffect()
    : m_afFresnelConstants{0.0f, 1.0f, 0.0f, 0.0f}
{
}

FresnelReflectionEffect::FresnelReflectionEffect(const std::string& rkTextureName)
    : Wm4::ShaderEffect(1), m_afFresnelConstants{0.0f, 1.0f, 0.0f, 0.0f}
{
    // Construct sets the programs and connects the constant before SetTexture attaches the texture
    // and sets its sampling.
    Construct();
    SetTexture(rkTextureName);
}

FresnelReflectionEffect::FresnelReflectionEffect(Wm4::Texture* pkTexture)
    : Wm4::ShaderEffect(1), m_afFresnelConstants{0.0f, 1.0f, 0.0f, 0.0f}
{
    Construct();
    SetTexture(pkTexture);
}

FresnelReflectionEffect::~FresnelReflectionEffect()
{
}

void FresnelReflectionEffect::Construct()
{
    SetPrograms(this, s_acFresnelReflectionProgram);
    ConnectConstants();
}

void FresnelReflectionEffect::ConnectConstants()
{
    ConnectPShaderConstant(0, s_acFresnelConstants, m_afFresnelConstants);
}

bool FresnelReflectionEffect::SetTexture(const std::string& rkTextureName)
{
    // Sampling is applied to whatever texture unit 0 now holds, even when SetPTexture returned
    // false; SetSampling skips a null texture.
    bool bSet = SetPTexture(0, 0, rkTextureName);
    SetSampling(GetPTexture(0, 0), Wm4::Texture::LINEAR_LINEAR);
    return bSet;
}

bool FresnelReflectionEffect::SetTexture(Wm4::Texture* pkTexture)
{
    bool bSet = SetPTexture(0, 0, pkTexture);
    SetSampling(GetPTexture(0, 0), Wm4::Texture::LINEAR_LINEAR);
    return bSet;
}

Wm4::Texture* FresnelReflectionEffect::GetTexture() const
{
    return GetPTexture(0, 0);
}

void FresnelReflectionEffect::SetFresnelConstant(int i, float fValue)
{
    if (i >= 0 && i < 4)
    {
        m_afFresnelConstants[i] = fValue;
    }
}

float FresnelReflectionEffect::GetFresnelConstant(int i) const
{
    return i >= 0 && i < 4 ? m_afFresnelConstants[i] : 0.0f;
}

bool FresnelReflectionEffect::PostLink()
{
    if (!Wm4::ShaderEffect::PostLink())
    {
        return false;
    }
    ConnectConstants();
    return HasUserConstant(this, false);
}

void FresnelReflectionEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Load(rkStream, pkLink);
    rkStream.Read(4, m_afFresnelConstants);
}

void FresnelReflectionEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Link(rkStream, pkLink);
}

bool FresnelReflectionEffect::Register(Wm4::Stream& rkStream) const
{
    return Wm4::ShaderEffect::Register(rkStream);
}

void FresnelReflectionEffect::Save(Wm4::Stream& rkStream) const
{
    Wm4::ShaderEffect::Save(rkStream);
    rkStream.Write(4, m_afFresnelConstants);
}

int FresnelReflectionEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // Must match Save: the base data plus four floats.
    return Wm4::ShaderEffect::GetDiskUsed(rkVersion) + 4 * Wm4::Stream::FLOAT_SIZE;
}

Wm4::StringTree* FresnelReflectionEffect::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = BeginTree(this);
    // All four constants are listed with their index, for example "Fresnel constant 2 =".
    for (int i = 0; i < 4; i++)
    {
        char acLabel[32];
        std::snprintf(acLabel, sizeof(acLabel), "Fresnel constant %d =", i);
        pkTree->Append(Wm4::Format(acLabel, m_afFresnelConstants[i]));
    }
    pkTree->Append(Wm4::ShaderEffect::SaveStrings());
    return pkTree;
}

// ===========================================================================
// Effects that add nothing to the ShaderEffect's stream data
// ===========================================================================

#define KX_IMPLEMENT_PLAIN_STREAM(classname) \
    void classname::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) \
    { \
        Wm4::ShaderEffect::Load(rkStream, pkLink); \
    } \
    void classname::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink) \
    { \
        Wm4::ShaderEffect::Link(rkStream, pkLink); \
    } \
    bool classname::Register(Wm4::Stream& rkStream) const \
    { \
        return Wm4::ShaderEffect::Register(rkStream); \
    } \
    void classname::Save(Wm4::Stream& rkStream) const \
    { \
        Wm4::ShaderEffect::Save(rkStream); \
    } \
    int classname::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const \
    { \
        return Wm4::ShaderEffect::GetDiskUsed(rkVersion); \
    } \
    Wm4::StringTree* classname::SaveStrings(const char*) \
    { \
        Wm4::StringTree* pkTree = BeginTree(this); \
        pkTree->Append(Wm4::ShaderEffect::SaveStrings()); \
        return pkTree; \
    }

// Forwards both global-state calls unchanged to ShaderEffect; a class using it adds no state of
// its own.
#define KX_IMPLEMENT_PLAIN_GLOBAL_STATE(classname) \
    void classname::SetGlobalState(int iPass, Wm4::Renderer* pkRenderer, bool bPrimaryEffect) \
    { \
        Wm4::ShaderEffect::SetGlobalState(iPass, pkRenderer, bPrimaryEffect); \
    } \
    void classname::RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer, \
        bool bPrimaryEffect) \
    { \
        Wm4::ShaderEffect::RestoreGlobalState(iPass, pkRenderer, bPrimaryEffect); \
    }

// ---------------------------------------------------------------------------
// Histogram effects
// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(KxWm4, Histogram1DEffect, Wm4::ShaderEffect);
// Histogram effects use both forwarding macros, so their stream data is exactly the ShaderEffect
// data.
WM4_IMPLEMENT_STREAM(Histogram1DEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Histogram1DEffect);
KX_IMPLEMENT_PLAIN_STREAM(Histogram1DEffect)
KX_IMPLEMENT_PLAIN_GLOBAL_STATE(Histogram1DEffect)

Histogram1DEffect::Histogram1DEffect()
{
}

// The image is bound to vertex-program unit 0 through SetVTexture, not to a pixel unit.
Histogram1DEffect::Histogram1DEffect(const std::string& rkImage) : Wm4::ShaderEffect(1)
{
    SetPrograms(this, s_acHistogramProgram);
    SetTexture(rkImage);
}

Histogram1DEffect::~Histogram1DEffect()
{
}

bool Histogram1DEffect::SetTexture(const std::string& rkImage)
{
    return SetVTexture(0, 0, rkImage);
}

WM4_IMPLEMENT_RTTI(KxWm4, Histogram1DAlphaEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(Histogram1DAlphaEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Histogram1DAlphaEffect);
KX_IMPLEMENT_PLAIN_STREAM(Histogram1DAlphaEffect)
KX_IMPLEMENT_PLAIN_GLOBAL_STATE(Histogram1DAlphaEffect)

Histogram1DAlphaEffect::Histogram1DAlphaEffect()
{
}

Histogram1DAlphaEffect::Histogram1DAlphaEffect(const std::string& rkImage0,
    const std::string& rkImage1)
    : Wm4::ShaderEffect(1)
{
    SetPrograms(this, s_acHistogramProgram);
    SetTexture(rkImage0, rkImage1);
}

Histogram1DAlphaEffect::~Histogram1DAlphaEffect()
{
}

bool Histogram1DAlphaEffect::SetTexture(const std::string& rkImage0,
    const std::string& rkImage1)
{
    // Both calls run before their results are combined, so unit 1 is set even when unit 0 fails.
    // The result is true only when both succeed.
    bool bSet0 = SetVTexture(0, 0, rkImage0);
    bool bSet1 = SetVTexture(0, 1, rkImage1);
    return bSet0 && bSet1;
}

WM4_IMPLEMENT_RTTI(KxWm4, Histogram2DEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(Histogram2DEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Histogram2DEffect);
KX_IMPLEMENT_PLAIN_STREAM(Histogram2DEffect)
KX_IMPLEMENT_PLAIN_GLOBAL_STATE(Histogram2DEffect)

Histogram2DEffect::Histogram2DEffect()
{
}

Histogram2DEffect::Histogram2DEffect(const std::string& rkImage0, const std::string& rkImage1)
    : Wm4::ShaderEffect(1)
{
    // Uses the same program name as Histogram1DEffect; only the two vertex textures differ.
    SetPrograms(this, s_acHistogramProgram);
    SetTexture(rkImage0, rkImage1);
}

Histogram2DEffect::~Histogram2DEffect()
{
}

bool Histogram2DEffect::SetTexture(const std::string& rkImage0, const std::string& rkImage1)
{
    bool bSet0 = SetVTexture(0, 0, rkImage0);
    bool bSet1 = SetVTexture(0, 1, rkImage1);
    return bSet0 && bSet1;
}

// ---------------------------------------------------------------------------
// XTextureEffect
// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(KxWm4, XTextureEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(XTextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(XTextureEffect);
KX_IMPLEMENT_PLAIN_STREAM(XTextureEffect)

const char* const XTextureEffect::ms_acDefaultProgram = "Texture";

XTextureEffect::XTextureEffect()
{
}

XTextureEffect::XTextureEffect(const std::string& rkProgram, const std::string& rkTextureName)
    : Wm4::ShaderEffect(1)
{
    // An empty name skips the texture but still sets the programs.
    SetPrograms(this, rkProgram);
    if (!rkTextureName.empty())
    {
        SetPTexture(0, 0, rkTextureName);
    }
}

XTextureEffect::~XTextureEffect()
{
}

// ===========================================================================
// XMultiTextureEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, XMultiTextureEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(XMultiTextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(XMultiTextureEffect);

XMultiTextureEffect::XMultiTextureEffect()
{
}

XMultiTextureEffect::XMultiTextureEffect(int iTextureQuantity) : Wm4::ShaderEffect(1)
{
    // The result is ignored here; a quantity outside 1 to MAX_TEXTURES leaves no names and no
    // alpha states.
    SetTextureQuantity(iTextureQuantity);
}

XMultiTextureEffect::~XMultiTextureEffect()
{
}

bool XMultiTextureEffect::SetTextureQuantity(int iTextureQuantity)
{
    // Valid quantities run from 1 to MAX_TEXTURES; other values change nothing.
    if (iTextureQuantity < 1 || iTextureQuantity > MAX_TEXTURES)
    {
        return false;
    }
    // Every existing name is replaced by an empty one, so names must be set again after a change
    // of quantity.
    m_kTextureNames.assign(iTextureQuantity, std::string());
    // One default alpha state per texture, and never fewer than passes.
    m_kAlphaState.resize(std::max(iTextureQuantity, m_iPassQuantity));
    // Each slot gets a fresh AlphaState, replacing any state set earlier. For example, 2 textures
    // with 3 passes give 3 states.
    for (Wm4::AlphaStatePtr& rspkState : m_kAlphaState)
    {
        rspkState = new Wm4::AlphaState;
    }
    return true;
}

void XMultiTextureEffect::SetTextureName(int i, const std::string& rkName)
{
    // An index outside the current name count is ignored.
    if (i >= 0 && i < (int)m_kTextureNames.size())
    {
        m_kTextureNames[i] = rkName;
    }
}

const std::string& XMultiTextureEffect::GetTextureName(int i) const
{
    return i >= 0 && i < (int)m_kTextureNames.size() ? m_kTextureNames[i] : s_kEmpty;
}

// Programs are set first, then each stored name is attached to pixel unit i. The quantity and
// names must be set before this call, and Load does not call it.
void XMultiTextureEffect::Configure(const std::string& rkProgram)
{
    SetPrograms(this, rkProgram);
    for (int i = 0; i < (int)m_kTextureNames.size(); i++)
    {
        SetPTexture(0, i, m_kTextureNames[i]);
    }
}

void XMultiTextureEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Load(rkStream, pkLink);
    int iQuantity = 0;
    // The texture count follows the base data. If it cannot be read, the names stay as they were.
    if (!rkStream.ReadQuantity(iQuantity, Wm4::Stream::INT_SIZE))
    {
        LogToCurrent(3, "%s: bad texture quantity", TYPE.GetName());
        return;
    }
    // An out-of-range count marks the stream failed, so the load as a whole reports it.
    if (!SetTextureQuantity(iQuantity))
    {
        LogToCurrent(3, "%s: texture quantity %d outside 1 to %d", TYPE.GetName(), iQuantity,
            (int)MAX_TEXTURES);
        rkStream.SetFailed();
        return;
    }
    // Reads exactly iQuantity names into the vector that SetTextureQuantity just sized.
    rkStream.Read(iQuantity, m_kTextureNames.data());
    if (rkStream.HasFailed())
    {
        LogToCurrent(3, "%s: bad texture names", TYPE.GetName());
    }
}

void XMultiTextureEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::ShaderEffect::Link(rkStream, pkLink);
}

bool XMultiTextureEffect::Register(Wm4::Stream& rkStream) const
{
    return Wm4::ShaderEffect::Register(rkStream);
}

void XMultiTextureEffect::Save(Wm4::Stream& rkStream) const
{
    Wm4::ShaderEffect::Save(rkStream);
    // The count comes before the names, as Load expects.
    rkStream.Write((int)m_kTextureNames.size());
    rkStream.Write((int)m_kTextureNames.size(), m_kTextureNames.data());
}

int XMultiTextureEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // One int for the count plus each name's stored string size, matching Save.
    int iSize = Wm4::ShaderEffect::GetDiskUsed(rkVersion) + Wm4::Stream::INT_SIZE;
    for (const std::string& rkName : m_kTextureNames)
    {
        iSize += Wm4::Stream::GetStringSize(rkName);
    }
    return iSize;
}

Wm4::StringTree* XMultiTextureEffect::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = BeginTree(this);
    pkTree->Append(Wm4::Format("texture quantity =", (int)m_kTextureNames.size()));
    for (int i = 0; i < (int)m_kTextureNames.size(); i++)
    {
        char acLabel[32];
        std::snprintf(acLabel, sizeof(acLabel), "texture[%d] =", i);
        pkTree->Append(Wm4::Format(acLabel, m_kTextureNames[i]));
    }
    pkTree->Append(Wm4::ShaderEffect::SaveStrings());
    return pkTree;
}

// ===========================================================================
// Registration of every effect
// ===========================================================================

bool RegisterAllEffects()
{
    // Building the array runs every registration even when an earlier one fails; the loop then
    // returns false if any of them failed.
    const bool abRegistered[] = {
        BackProjectTextureEffect::RegisterFactory(),
        MultiBackProjectTextureEffect::RegisterFactory(),
        EnvMappingEffect::RegisterFactory(),
        FresnelReflectionEffect::RegisterFactory(),
        Histogram1DEffect::RegisterFactory(),
        Histogram1DAlphaEffect::RegisterFactory(),
        Histogram2DEffect::RegisterFactory(),
        XTextureEffect::RegisterFactory(),
        XMultiTextureEffect::RegisterFactory(),
        Pose2DHalfBackProjectTextureEffect::RegisterFactory(),
        Pose2DHalfMaterialVLightingEffect::RegisterFactory(),
    };
    for (bool bRegistered : abRegistered)
    {
        if (!bRegistered)
        {
            return false;
        }
    }
    return true;
}

}
