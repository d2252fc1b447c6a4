/*
 * Keeps one vertex shader, one pixel shader and one alpha state per pass in three parallel vectors
 * whose length is always m_iPassQuantity, so any index that passes IsPass is valid in all three.
 * Programs load lazily through the shaders, and LoadResources hands the loaded programs and
 * textures to the renderer, which ReleaseResources takes back. SetGlobalState and
 * RestoreGlobalState must come in pairs around each pass, because the replaced renderer alpha
 * state is held in a single member. Streaming writes the pass count and then three links per pass;
 * Load reads them, Link resolves them in the same order, and PostLink fills in any missing alpha
 * states.
 */
#include "Wm4ShaderEffect.h"

#include "Wm4Geometry.h"
#include "Wm4Renderer.h"
#include "Wm4StringTree.h"

#include <cstdio>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, ShaderEffect, Effect);
WM4_IMPLEMENT_STREAM(ShaderEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(ShaderEffect);

namespace
{
// A namespace-scope object, so the image-name getters can return a reference that stays valid
// after the call when a pass has no shader.
const std::string s_kEmpty;
}

// With zero passes, IsPass rejects every index, so every getter returns null until Load sets the
// quantity.
ShaderEffect::ShaderEffect() : m_iPassQuantity(0)
{
}

// m_iPassQuantity starts at 0 so IsPass rejects everything until SetPassQuantity succeeds; an
// out-of-range request such as 0 or 65 falls back to a single pass.
ShaderEffect::ShaderEffect(int iPassQuantity) : m_iPassQuantity(0)
{
    if (!SetPassQuantity(iPassQuantity))
    {
        SetPassQuantity(1);
    }
}

ShaderEffect::~ShaderEffect()
{
}

bool ShaderEffect::SetPassQuantity(int iPassQuantity)
{
    if (iPassQuantity < 1 || iPassQuantity > MAX_PASSES)
    {
        return false;
    }
    // resize keeps the shaders of passes below the new count and adds null slots above it, but
    // SetDefaultAlphaState replaces the alpha state of every pass, so blending must be set after
    // this call.
    m_iPassQuantity = iPassQuantity;
    m_kVShader.resize(iPassQuantity);
    m_kPShader.resize(iPassQuantity);
    SetDefaultAlphaState();
    return true;
}

void ShaderEffect::SetDefaultAlphaState()
{
    // Every slot, old or new, gets a fresh object, so no pass keeps an earlier alpha state or
    // shares one with another pass.
    m_kAlphaState.resize(m_iPassQuantity);
    for (AlphaStatePtr& rspkState : m_kAlphaState)
    {
        rspkState = new AlphaState;
    }
}

bool ShaderEffect::SetVShader(int iPass, VertexShader* pkVShader)
{
    if (!IsPass(iPass))
    {
        return false;
    }
    m_kVShader[iPass] = pkVShader;
    return true;
}

bool ShaderEffect::SetPShader(int iPass, PixelShader* pkPShader)
{
    if (!IsPass(iPass))
    {
        return false;
    }
    m_kPShader[iPass] = pkPShader;
    return true;
}

VertexShader* ShaderEffect::GetVShader(int iPass) const
{
    return IsPass(iPass) ? m_kVShader[iPass].Get() : nullptr;
}

PixelShader* ShaderEffect::GetPShader(int iPass) const
{
    return IsPass(iPass) ? m_kPShader[iPass].Get() : nullptr;
}

VertexProgram* ShaderEffect::GetVProgram(int iPass)
{
    VertexShader* pkShader = GetVShader(iPass);
    // LoadProgram loads the program on demand; a missing shader yields null instead of a call
    // through a null pointer.
    return pkShader ? pkShader->LoadProgram() : nullptr;
}

PixelProgram* ShaderEffect::GetPProgram(int iPass)
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader ? pkShader->LoadProgram() : nullptr;
}

void ShaderEffect::ReleasePrograms()
{
    // Passes without a shader are skipped; the shaders themselves stay, so the next GetVProgram or
    // GetPProgram loads again.
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        if (m_kVShader[iPass])
        {
            m_kVShader[iPass]->ReleaseProgram();
        }
        if (m_kPShader[iPass])
        {
            m_kPShader[iPass]->ReleaseProgram();
        }
    }
}

bool ShaderEffect::SetVTexture(int iPass, int i, const std::string& rkName)
{
    VertexShader* pkShader = GetVShader(iPass);
    // The && short-circuits, so a missing shader or a pass out of range gives false and
    // Shader::SetTexture is never called.
    return pkShader && pkShader->SetTexture(i, rkName);
}

bool ShaderEffect::SetVTexture(int iPass, int i, Texture* pkTexture)
{
    VertexShader* pkShader = GetVShader(iPass);
    return pkShader && pkShader->SetTexture(i, pkTexture);
}

bool ShaderEffect::SetPTexture(int iPass, int i, const std::string& rkName)
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader && pkShader->SetTexture(i, rkName);
}

bool ShaderEffect::SetPTexture(int iPass, int i, Texture* pkTexture)
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader && pkShader->SetTexture(i, pkTexture);
}

Texture* ShaderEffect::GetVTexture(int iPass, int i) const
{
    VertexShader* pkShader = GetVShader(iPass);
    return pkShader ? pkShader->GetTexture(i) : nullptr;
}

Texture* ShaderEffect::GetPTexture(int iPass, int i) const
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader ? pkShader->GetTexture(i) : nullptr;
}

const std::string& ShaderEffect::GetVImageName(int iPass, int i) const
{
    VertexShader* pkShader = GetVShader(iPass);
    // Returns the shared empty string when the pass is out of range or has no vertex shader.
    return pkShader ? pkShader->GetImageName(i) : s_kEmpty;
}

const std::string& ShaderEffect::GetPImageName(int iPass, int i) const
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader ? pkShader->GetImageName(i) : s_kEmpty;
}

bool ShaderEffect::ConnectVShaderConstant(int iPass, const std::string& rkName, float* afData)
{
    VertexShader* pkShader = GetVShader(iPass);
    return pkShader && pkShader->ConnectConstant(rkName, afData);
}

bool ShaderEffect::ConnectPShaderConstant(int iPass, const std::string& rkName, float* afData)
{
    PixelShader* pkShader = GetPShader(iPass);
    return pkShader && pkShader->ConnectConstant(rkName, afData);
}

AlphaState* ShaderEffect::GetBlending(int iPass) const
{
    return IsPass(iPass) ? m_kAlphaState[iPass].Get() : nullptr;
}

Light* ShaderEffect::GetPassLight(int iPass, int iLight, const Geometry* pkGeometry)
{
    // Null when the pass is out of range, when there is no geometry, when the effect supplies its
    // own lights (ReplaceDefaultLighting), or when the index is outside the geometry's list; for
    // example, with two lights, iLight 2 gives null.
    if (!IsPass(iPass) || !pkGeometry || ReplaceDefaultLighting() || iLight < 0
        || iLight >= (int)pkGeometry->Lights.size())
    {
        return nullptr;
    }
    return pkGeometry->Lights[iLight];
}

void ShaderEffect::SetGlobalState(int iPass, Renderer* pkRenderer, bool bPrimaryEffect)
{
    // Same test as in RestoreGlobalState, so a restore happens only where a matching save was
    // made; pass 0 of the primary effect keeps the geometry's alpha state.
    if (!pkRenderer || !IsPass(iPass) || (bPrimaryEffect && iPass == 0))
    {
        // The geometry's own alpha state stays in force.
        return;
    }
    // Only one saved state is held, so a second SetGlobalState before RestoreGlobalState would
    // lose the first saved state.
    m_spkSavedAlphaState = pkRenderer->GetAlphaState();
    pkRenderer->SetAlphaState(m_kAlphaState[iPass]);
}

void ShaderEffect::RestoreGlobalState(int iPass, Renderer* pkRenderer, bool bPrimaryEffect)
{
    if (!pkRenderer || !IsPass(iPass) || (bPrimaryEffect && iPass == 0))
    {
        return;
    }
    pkRenderer->SetAlphaState(m_spkSavedAlphaState);
    // Clearing drops this effect's reference to the renderer's state once it has been handed back.
    m_spkSavedAlphaState = nullptr;
}

void ShaderEffect::LoadResources(Renderer* pkRenderer, Geometry*)
{
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        // Vertex and pixel shader are handled alike through their common Shader base; null slots
        // are skipped below.
        Shader* apkShader[2] = {m_kVShader[iPass], m_kPShader[iPass]};
        for (Shader* pkShader : apkShader)
        {
            if (!pkShader)
            {
                continue;
            }
            // The program loads even without a renderer, so a null renderer still triggers program
            // loading but hands nothing over.
            Program* pkProgram = pkShader->LoadProgram();
            if (!pkRenderer)
            {
                continue;
            }
            if (pkProgram)
            {
                pkRenderer->LoadResource(pkProgram);
            }
            // Null texture slots are skipped; each texture present in a slot is passed on.
            for (int i = 0; i < pkShader->GetTextureQuantity(); i++)
            {
                if (pkShader->GetTexture(i))
                {
                    pkRenderer->LoadTexture(pkShader->GetTexture(i));
                }
            }
        }
    }
}

void ShaderEffect::ReleaseResources(Renderer* pkRenderer, Geometry*)
{
    if (!pkRenderer)
    {
        return;
    }
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        Shader* apkShader[2] = {m_kVShader[iPass], m_kPShader[iPass]};
        for (Shader* pkShader : apkShader)
        {
            if (!pkShader)
            {
                continue;
            }
            // GetProgram, not LoadProgram, so a program that was never loaded is not loaded just
            // to be released.
            if (pkShader->GetProgram())
            {
                pkRenderer->ReleaseResource(pkShader->GetProgram());
            }
            for (int i = 0; i < pkShader->GetTextureQuantity(); i++)
            {
                if (pkShader->GetTexture(i))
                {
                    pkRenderer->ReleaseTexture(pkShader->GetTexture(i));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

Object* ShaderEffect::GetObjectByName(const std::string& rkName)
{
    // Search order is the base effect, then for each pass its vertex shader, pixel shader and
    // alpha state, then the vertex textures and then the pixel textures; the first match ends the
    // search.
    Object* pkFound = Effect::GetObjectByName(rkName);
    for (int iPass = 0; !pkFound && iPass < m_iPassQuantity; iPass++)
    {
        Object* apkOwned[3] = {m_kVShader[iPass], m_kPShader[iPass], m_kAlphaState[iPass]};
        for (Object* pkOwned : apkOwned)
        {
            if (pkOwned && !pkFound)
            {
                pkFound = pkOwned->GetObjectByName(rkName);
            }
        }
        Shader* apkShader[2] = {m_kVShader[iPass], m_kPShader[iPass]};
        for (Shader* pkShader : apkShader)
        {
            for (int i = 0; pkShader && !pkFound && i < pkShader->GetTextureQuantity(); i++)
            {
                if (pkShader->GetTexture(i))
                {
                    pkFound = pkShader->GetTexture(i)->GetObjectByName(rkName);
                }
            }
        }
    }
    return pkFound;
}

void ShaderEffect::GetAllObjectsByName(const std::string& rkName,
    std::vector<Object*>& rkObjects)
{
    // Unlike the single lookups, nothing stops early: every pass, owned object and texture adds
    // its matches to rkObjects.
    Effect::GetAllObjectsByName(rkName, rkObjects);
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        Object* apkOwned[3] = {m_kVShader[iPass], m_kPShader[iPass], m_kAlphaState[iPass]};
        for (Object* pkOwned : apkOwned)
        {
            if (pkOwned)
            {
                pkOwned->GetAllObjectsByName(rkName, rkObjects);
            }
        }
        Shader* apkShader[2] = {m_kVShader[iPass], m_kPShader[iPass]};
        for (Shader* pkShader : apkShader)
        {
            for (int i = 0; pkShader && i < pkShader->GetTextureQuantity(); i++)
            {
                if (pkShader->GetTexture(i))
                {
                    pkShader->GetTexture(i)->GetAllObjectsByName(rkName, rkObjects);
                }
            }
        }
    }
}

Object* ShaderEffect::GetObjectByID(unsigned int uiID)
{
    // Same search order and early stop as GetObjectByName.
    Object* pkFound = Effect::GetObjectByID(uiID);
    for (int iPass = 0; !pkFound && iPass < m_iPassQuantity; iPass++)
    {
        Object* apkOwned[3] = {m_kVShader[iPass], m_kPShader[iPass], m_kAlphaState[iPass]};
        for (Object* pkOwned : apkOwned)
        {
            if (pkOwned && !pkFound)
            {
                pkFound = pkOwned->GetObjectByID(uiID);
            }
        }
        Shader* apkShader[2] = {m_kVShader[iPass], m_kPShader[iPass]};
        for (Shader* pkShader : apkShader)
        {
            for (int i = 0; pkShader && !pkFound && i < pkShader->GetTextureQuantity(); i++)
            {
                if (pkShader->GetTexture(i))
                {
                    pkFound = pkShader->GetTexture(i)->GetObjectByID(uiID);
                }
            }
        }
    }
    return pkFound;
}

// ---------------------------------------------------------------------------
// Streaming: the pass quantity, then per pass the links to the vertex
// shader, the pixel shader and the alpha state.
// ---------------------------------------------------------------------------

void ShaderEffect::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Effect::Load(rkStream, pkLink);

    int iQuantity = 0;
    // The second argument is the size of one pass' record on disk, three links.
    rkStream.ReadQuantity(iQuantity, 3 * Stream::LINK_SIZE);
    // An out-of-range count marks the stream failed and loads zero passes, so no links are read
    // and the vectors stay empty.
    if (iQuantity < 1 || iQuantity > MAX_PASSES)
    {
        rkStream.SetFailed();
        iQuantity = 0;
    }
    m_iPassQuantity = iQuantity;
    // All slots start null; Link fills them from the stream's map.
    m_kVShader.assign(iQuantity, VertexShaderPtr());
    m_kPShader.assign(iQuantity, PixelShaderPtr());
    m_kAlphaState.assign(iQuantity, AlphaStatePtr());
    // Link IDs come in the order vertex shader, pixel shader, alpha state for each pass, which
    // Save writes and Link consumes in the same order.
    for (int i = 0; i < 3 * iQuantity; i++)
    {
        Object* pkLinkID = nullptr;
        rkStream.Read(pkLinkID);
        if (pkLink)
        {
            pkLink->Add(pkLinkID);
        }
    }
}

void ShaderEffect::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Effect::Link(rkStream, pkLink);
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        // GetLinkID must be called in the order Load added the IDs; without pkLink every slot
        // stays null, and PostLink then supplies default alpha states.
        Object* pkVShaderID = pkLink ? pkLink->GetLinkID() : nullptr;
        Object* pkPShaderID = pkLink ? pkLink->GetLinkID() : nullptr;
        Object* pkAlphaID = pkLink ? pkLink->GetLinkID() : nullptr;
        m_kVShader[iPass] = rkStream.GetFromMap<VertexShader>(pkVShaderID);
        m_kPShader[iPass] = rkStream.GetFromMap<PixelShader>(pkPShaderID);
        m_kAlphaState[iPass] = rkStream.GetFromMap<AlphaState>(pkAlphaID);
    }
}

bool ShaderEffect::PostLink()
{
    if (!Effect::PostLink())
    {
        return false;
    }
    // Passes whose alpha-state link resolved to null get a default state, which keeps GetBlending
    // non-null for every pass in range.
    for (AlphaStatePtr& rspkState : m_kAlphaState)
    {
        if (!rspkState)
        {
            rspkState = new AlphaState;
        }
    }
    return true;
}

bool ShaderEffect::Register(Stream& rkStream) const
{
    if (!Effect::Register(rkStream))
    {
        return false;
    }
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        // Owned objects are registered so that the links Save writes can be resolved when the data
        // is loaded.
        const Object* apkOwned[3] = {m_kVShader[iPass], m_kPShader[iPass], m_kAlphaState[iPass]};
        for (const Object* pkOwned : apkOwned)
        {
            if (pkOwned)
            {
                pkOwned->Register(rkStream);
            }
        }
    }
    return true;
}

void ShaderEffect::Save(Stream& rkStream) const
{
    Effect::Save(rkStream);
    // The count, then three pointers per pass; Load and Link read them back in this exact order.
    rkStream.Write(m_iPassQuantity);
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        rkStream.Write(m_kVShader[iPass].Get());
        rkStream.Write(m_kPShader[iPass].Get());
        rkStream.Write(m_kAlphaState[iPass].Get());
    }
}

int ShaderEffect::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // For example, two passes take the base size plus INT_SIZE plus 6 * LINK_SIZE.
    return Effect::GetDiskUsed(rkVersion) + Stream::INT_SIZE
        + 3 * m_iPassQuantity * Stream::LINK_SIZE;
}

StringTree* ShaderEffect::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&GetType(), GetName()));
    pkTree->Append(Format("pass quantity =", m_iPassQuantity));
    for (int iPass = 0; iPass < m_iPassQuantity; iPass++)
    {
        // 32 characters easily hold "pass[%d]" for any index below MAX_PASSES; snprintf truncates
        // anything longer.
        char acLabel[32];
        std::snprintf(acLabel, sizeof(acLabel), "pass[%d]", iPass);
        StringTree* pkPass = new StringTree;
        pkPass->Append(Format(acLabel));
        if (m_kVShader[iPass])
        {
            pkPass->Append(m_kVShader[iPass]->SaveStrings());
        }
        if (m_kPShader[iPass])
        {
            pkPass->Append(m_kPShader[iPass]->SaveStrings());
        }
        if (m_kAlphaState[iPass])
        {
            pkPass->Append(m_kAlphaState[iPass]->SaveStrings());
        }
        pkTree->Append(pkPass);
    }
    // The base effect's strings are appended after all passes.
    pkTree->Append(Effect::SaveStrings());
    return pkTree;
}

}
