/*
 * Implements two shader effects that pass a four-float 2D-half pose to their vertex programs. Each
 * effect keeps the pose in a member array whose address is connected as a vertex constant, so the
 * Set and Edit accessors change what the next draw reads without reconnecting. ConnectConstants
 * must run again whenever shaders are created or loaded, which is why Construct, Configure and
 * PostLink all end with it. The back-projection effect builds its single pass at construction,
 * while the lighting effect builds one pass per attached light in Configure. Save, Load and
 * GetDiskUsed must agree on field order and size.
 */
#include "KxPoseEffects.h"

#include "KxEffectSupport.h"

#include "Wm4AlphaState.h"

#include <algorithm>

namespace KxWm4
{

using namespace EffectSupport;

namespace
{

// Program names are used for both the vertex and the pixel shader of a pass where a class sets the
// two together.
const char* const s_acBackProjectProgram = "Pose2DHalfBackProjectTexture";
const char* const s_acMaterialProgram = "Pose2DHalfMaterial";
const char* const s_acPassThroughProgram = "Pose2DHalfMVPassThrough4";
// The last character is replaced by the light type's letter.
const char* const s_acLightProgram = "Pose2DHalfMVL1$";
// Indexed by the light's Type, so Type must be 0 to 3; index 2, for example, gives 'p' and the
// program "Pose2DHalfMVL1p".
const char* const s_acLightLetters = "adps";
// Vertex-constant names that the programs must declare; ConnectVShaderConstant binds each one to a
// member array.
const char* const s_acPose = "kTuTvTheta";
const char* const s_acVirtualPose = "kVirtualTuTvTheta";
const char* const s_acVirtualWMatrix = "kVirtualWMatrix";

// Every four-float pose here uses this layout: [0] tu, [1] tv, [2] theta, [3] scale tv, and the
// shaders receive the array in this order.
void SetPose(float* afPose, float fTu, float fTv, float fTheta, float fScaleTv)
{
    afPose[0] = fTu;
    afPose[1] = fTv;
    afPose[2] = fTheta;
    afPose[3] = fScaleTv;
}

void GetPose(const float* afPose, float& rfTu, float& rfTv, float& rfTheta, float& rfScaleTv)
{
    rfTu = afPose[0];
    rfTv = afPose[1];
    rfTheta = afPose[2];
    rfScaleTv = afPose[3];
}

// Adds one line per pose value, the prefix joined to its label and formatted by Wm4::Format; the
// prefix "virtual pose " gives the label "virtual pose theta =".
void AppendPose(Wm4::StringTree* pkTree, const char* acPrefix, const float* afPose)
{
    static const char* const s_aacLabel[4] = {"tu =", "tv =", "theta =", "scale tv ="};
    for (int i = 0; i < 4; i++)
    {
        std::string kLabel = std::string(acPrefix) + s_aacLabel[i];
        pkTree->Append(Wm4::Format(kLabel.c_str(), afPose[i]));
    }
}

}

// ===========================================================================
// Pose2DHalfBackProjectTextureEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, Pose2DHalfBackProjectTextureEffect, Wm4::ShaderEffect);
WM4_IMPLEMENT_STREAM(Pose2DHalfBackProjectTextureEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Pose2DHalfBackProjectTextureEffect);

// Used for stream construction only: no shaders or constants are set up here, because Load fills
// the members and PostLink connects them.
Pose2DHalfBackProjectTextureEffect::Pose2DHalfBackProjectTextureEffect()
{
    SetDefaultConstantValue();
}

Pose2DHalfBackProjectTextureEffect::Pose2DHalfBackProjectTextureEffect(
    const std::string& rkTextureName, Wm4::Camera* pkProjector)
    : ProjectorShaderEffect(1, pkProjector)
{
    // Construct runs first so that pass 0 has its shaders before texture 0 of its pixel program is
    // set.
    Construct();
    SetBackProjectTexture(rkTextureName);
}

Pose2DHalfBackProjectTextureEffect::Pose2DHalfBackProjectTextureEffect(
    Wm4::Texture* pkTexture, Wm4::Camera* pkProjector)
    : ProjectorShaderEffect(1, pkProjector)
{
    Construct();
    SetBackProjectTexture(pkTexture);
}

Pose2DHalfBackProjectTextureEffect::~Pose2DHalfBackProjectTextureEffect()
{
}

// Constants are connected only after both programs exist, because ConnectVShaderConstant targets
// pass 0's vertex program.
void Pose2DHalfBackProjectTextureEffect::Construct()
{
    SetDefaultConstantValue();
    SetVShader(0, new Wm4::VertexShader(s_acBackProjectProgram));
    SetPShader(0, new Wm4::PixelShader(s_acBackProjectProgram));
    ConnectConstants();
}

void Pose2DHalfBackProjectTextureEffect::SetDefaultConstantValue()
{
    // Both poses default to scale tv 1 with the other three values 0.
    SetPose(m_afPose, 0.0f, 0.0f, 0.0f, 1.0f);
    SetPose(m_afVirtualPose, 0.0f, 0.0f, 0.0f, 1.0f);
    m_kVirtualWMatrix.MakeIdentity();
}

void Pose2DHalfBackProjectTextureEffect::ConnectConstants()
{
    ConnectVShaderConstant(0, s_acPose, m_afPose);
    ConnectVShaderConstant(0, s_acVirtualPose, m_afVirtualPose);
    ConnectVShaderConstant(0, s_acVirtualWMatrix, &m_kVirtualWMatrix[0][0]);
}

void Pose2DHalfBackProjectTextureEffect::SetPose2DHalf(float fTu, float fTv, float fTheta,
    float fScaleTv)
{
    SetPose(m_afPose, fTu, fTv, fTheta, fScaleTv);
}

void Pose2DHalfBackProjectTextureEffect::GetPose2DHalf(float& rfTu, float& rfTv,
    float& rfTheta, float& rfScaleTv) const
{
    GetPose(m_afPose, rfTu, rfTv, rfTheta, rfScaleTv);
}

void Pose2DHalfBackProjectTextureEffect::SetVirtualPose2DHalf(float fTu, float fTv,
    float fTheta, float fScaleTv)
{
    SetPose(m_afVirtualPose, fTu, fTv, fTheta, fScaleTv);
}

void Pose2DHalfBackProjectTextureEffect::GetVirtualPose2DHalf(float& rfTu, float& rfTv,
    float& rfTheta, float& rfScaleTv) const
{
    GetPose(m_afVirtualPose, rfTu, rfTv, rfTheta, rfScaleTv);
}

bool Pose2DHalfBackProjectTextureEffect::SetBackProjectTexture(const std::string& rkTextureName)
{
    // Pass 0, texture slot 0; returns whatever SetPTexture reports.
    return SetPTexture(0, 0, rkTextureName);
}

bool Pose2DHalfBackProjectTextureEffect::SetBackProjectTexture(Wm4::Texture* pkTexture)
{
    return SetPTexture(0, 0, pkTexture);
}






// Reads in the order Save writes: the base data with the projector link, then the pose, the
// virtual pose and the matrix.
void Pose2DHalfBackProjectTextureEffect::Load(Wm4::Stream& rkStream,
    Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Load(rkStream, pkLink);
    rkStream.Read(4, m_afPose);
    rkStream.Read(4, m_afVirtualPose);
    rkStream.Read(m_kVirtualWMatrix);
}

void Pose2DHalfBackProjectTextureEffect::Link(Wm4::Stream& rkStream,
    Wm4::Stream::Link* pkLink)
{
    ProjectorShaderEffect::Link(rkStream, pkLink);
}

bool Pose2DHalfBackProjectTextureEffect::PostLink()
{
    if (!ProjectorShaderEffect::PostLink())
    {
        return false;
    }
    // Shaders created while loading start unconnected, so the three constants are bound here,
    // after the base has linked.
    ConnectConstants();
    return HasUserConstant(this, true);
}

bool Pose2DHalfBackProjectTextureEffect::Register(Wm4::Stream& rkStream) const
{
    return ProjectorShaderEffect::Register(rkStream);
}

void Pose2DHalfBackProjectTextureEffect::Save(Wm4::Stream& rkStream) const
{
    ProjectorShaderEffect::Save(rkStream);
    rkStream.Write(4, m_afPose);
    rkStream.Write(4, m_afVirtualPose);
    rkStream.Write(m_kVirtualWMatrix);
}

int Pose2DHalfBackProjectTextureEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // Two four-float poses plus one 4x4 matrix, matching exactly what Save writes after the base's
    // data.
    return ProjectorShaderEffect::GetDiskUsed(rkVersion)
        + 8 * Wm4::Stream::FLOAT_SIZE + Wm4::Stream::MATRIX4_SIZE;
}

Wm4::StringTree* Pose2DHalfBackProjectTextureEffect::SaveStrings(const char*)
{
    // The base tree already holds the type line, the shader effect's tree and the projector; the
    // pose lines follow them.
    Wm4::StringTree* pkTree = ProjectorShaderEffect::SaveStrings();
    AppendPose(pkTree, "pose ", m_afPose);
    AppendPose(pkTree, "virtual pose ", m_afVirtualPose);
    pkTree->Append(Wm4::Format("virtual world matrix =", m_kVirtualWMatrix));
    return pkTree;
}

// ===========================================================================
// Pose2DHalfMaterialVLightingEffect
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, Pose2DHalfMaterialVLightingEffect, Wm4::LightingShaderEffect);
WM4_IMPLEMENT_STREAM(Pose2DHalfMaterialVLightingEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Pose2DHalfMaterialVLightingEffect);

Pose2DHalfMaterialVLightingEffect::Pose2DHalfMaterialVLightingEffect()
{
    SetDefaultConstantValue();
}

Pose2DHalfMaterialVLightingEffect::~Pose2DHalfMaterialVLightingEffect()
{
}

void Pose2DHalfMaterialVLightingEffect::SetDefaultConstantValue()
{
    SetPose(m_afPose, 0.0f, 0.0f, 0.0f, 1.0f);
}

void Pose2DHalfMaterialVLightingEffect::SetPose2DHalf(float fTu, float fTv, float fTheta,
    float fScaleTv)
{
    SetPose(m_afPose, fTu, fTv, fTheta, fScaleTv);
}

void Pose2DHalfMaterialVLightingEffect::GetPose2DHalf(float& rfTu, float& rfTv,
    float& rfTheta, float& rfScaleTv) const
{
    GetPose(m_afPose, rfTu, rfTv, rfTheta, rfScaleTv);
}

bool Pose2DHalfMaterialVLightingEffect::ReplaceDefaultLighting()
{
    return true;
}

void Pose2DHalfMaterialVLightingEffect::ConnectConstants()
{
    // Loops over the current pass count, so it must run after SetPassQuantity and the SetVShader
    // calls; the vertex program of every pass gets the same pose array.
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        ConnectVShaderConstant(iPass, s_acPose, m_afPose);
    }
}

void Pose2DHalfMaterialVLightingEffect::Configure()
{
    std::vector<Wm4::Light*> kLights = GroupByType(GetAttachedLights());
    // The pass-light list is emptied before the passes are rebuilt.
    m_kPassLights.clear();

    // Without lights there is a single unlit pass that uses the material program.
    if (kLights.empty())
    {
        SetPassQuantity(1);
        SetVShader(0, new Wm4::VertexShader(s_acMaterialProgram));
        SetPShader(0, new Wm4::PixelShader(s_acPassThroughProgram));
        ConnectConstants();
        return;
    }

    // Lights beyond MAX_PASSES get no pass: with MAX_PASSES + 1 lights, the last light in grouped
    // order is dropped.
    int iQuantity = std::min((int)kLights.size(), (int)MAX_PASSES);
    SetPassQuantity(iQuantity);
    for (int iPass = 0; iPass < iQuantity; iPass++)
    {
        Wm4::Light* pkLight = kLights[iPass];
        // Pass 0 is drawn without blending and so replaces what was there; with ONE/ONE on later
        // passes, the final colour is the sum of all the light passes.
        if (iPass > 0)
        {
            // Each further light adds its contribution.
            Wm4::AlphaState* pkAlpha = GetBlending(iPass);
            pkAlpha->BlendEnabled = true;
            pkAlpha->SrcBlend = Wm4::AlphaState::SBF_ONE;
            pkAlpha->DstBlend = Wm4::AlphaState::DBF_ONE;
        }
        std::string kProgram(s_acLightProgram);
        kProgram.back() = s_acLightLetters[(int)pkLight->Type];
        SetVShader(iPass, new Wm4::VertexShader(kProgram));
        SetPShader(iPass, new Wm4::PixelShader(s_acPassThroughProgram));
        SetConfiguredLight(iPass, pkLight);
    }
    // Called once, after all passes exist, so that each new vertex program is bound to the pose.
    ConnectConstants();
}

bool Pose2DHalfMaterialVLightingEffect::PostLink()
{
    if (!Wm4::LightingShaderEffect::PostLink())
    {
        return false;
    }
    // Every pass, so that a reloaded multi-light effect draws with its pose
    // before the next Configure.
    ConnectConstants();
    return HasUserConstant(this, true);
}

// The pose follows the lighting base's data, mirroring Save.
void Pose2DHalfMaterialVLightingEffect::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::LightingShaderEffect::Load(rkStream, pkLink);
    rkStream.Read(4, m_afPose);
}

void Pose2DHalfMaterialVLightingEffect::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::LightingShaderEffect::Link(rkStream, pkLink);
}

bool Pose2DHalfMaterialVLightingEffect::Register(Wm4::Stream& rkStream) const
{
    return Wm4::LightingShaderEffect::Register(rkStream);
}

void Pose2DHalfMaterialVLightingEffect::Save(Wm4::Stream& rkStream) const
{
    Wm4::LightingShaderEffect::Save(rkStream);
    rkStream.Write(4, m_afPose);
}

int Pose2DHalfMaterialVLightingEffect::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // One four-float pose added to the base's size.
    return Wm4::LightingShaderEffect::GetDiskUsed(rkVersion) + 4 * Wm4::Stream::FLOAT_SIZE;
}

Wm4::StringTree* Pose2DHalfMaterialVLightingEffect::SaveStrings(const char*)
{
    // Builds a new tree rather than extending the base's: a type-and-name line, then the base tree
    // as a single child, then the pose lines.
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&GetType(), GetName()));
    pkTree->Append(Wm4::LightingShaderEffect::SaveStrings());
    AppendPose(pkTree, "pose ", m_afPose);
    return pkTree;
}

}
