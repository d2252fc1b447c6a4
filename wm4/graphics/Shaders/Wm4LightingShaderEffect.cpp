/*
 * Keeps two lists of shared light pointers: the attached lights, which callers edit, and one light
 * per pass, which a derived Configure records through SetConfiguredLight and GetPassLight hands
 * out as Light0. Lookups search the base effect first, then the attached lights. Load, Link,
 * Register and Save all walk the attached list first, then the pass list.
 */
#include "Wm4LightingShaderEffect.h"

#include "Wm4StringTree.h"

#include <algorithm>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, LightingShaderEffect, ShaderEffect);
WM4_IMPLEMENT_STREAM(LightingShaderEffect);
WM4_IMPLEMENT_DEFAULT_FACTORY(LightingShaderEffect);

LightingShaderEffect::LightingShaderEffect() : ShaderEffect(1)
{
}

LightingShaderEffect::~LightingShaderEffect()
{
}

bool LightingShaderEffect::AttachLight(Light* pkLight)
{
    // Refusing null and duplicates keeps m_kLights free of both, and SaveStrings dereferences
    // every entry without a check.
    if (!pkLight || std::find(m_kLights.begin(), m_kLights.end(), pkLight) != m_kLights.end())
    {
        return false;
    }
    m_kLights.push_back(pkLight);
    return true;
}

bool LightingShaderEffect::DetachLight(Light* pkLight)
{
    std::vector<LightPtr>::iterator pkIter = std::find(m_kLights.begin(), m_kLights.end(), pkLight);
    if (!pkLight || pkIter == m_kLights.end())
    {
        return false;
    }
    m_kLights.erase(pkIter);
    return true;
}

void LightingShaderEffect::DetachAllLights()
{
    m_kLights.clear();
}

Light* LightingShaderEffect::GetLight(int i) const
{
    return i >= 0 && i < (int)m_kLights.size() ? m_kLights[i].Get() : nullptr;
}

void LightingShaderEffect::Configure()
{
}

Light* LightingShaderEffect::GetConfiguredLight(int iPass) const
{
    // The list only reaches as far as SetConfiguredLight has gone, so a valid pass past its end
    // has no light yet.
    return IsPass(iPass) && iPass < (int)m_kPassLights.size() ? m_kPassLights[iPass].Get()
                                                               : nullptr;
}

void LightingShaderEffect::SetConfiguredLight(int iPass, Light* pkLight)
{
    if (!IsPass(iPass))
    {
        return;
    }
    // Growing fills the gap with nulls: pass 2 into an empty list gives three slots, with passes 0
    // and 1 lightless.
    if (iPass >= (int)m_kPassLights.size())
    {
        m_kPassLights.resize(iPass + 1);
    }
    m_kPassLights[iPass] = pkLight;
}

Light* LightingShaderEffect::GetPassLight(int iPass, int iLight, const Geometry* pkGeometry)
{
    if (!ReplaceDefaultLighting())
    {
        return ShaderEffect::GetPassLight(iPass, iLight, pkGeometry);
    }
    // Only Light0 is replaced; every higher light index of the pass gets null.
    return iLight == 0 ? GetConfiguredLight(iPass) : nullptr;
}

std::vector<Light*> LightingShaderEffect::GroupByType(const std::vector<Light*>& rkLights)
{
    std::vector<Light*> kOrdered;
    // One sweep over the input per type keeps input order within a type: types 2,0,2 for A,B,C
    // give B,A,C. A light whose type lies outside 0..LT_QUANTITY-1 never matches, so it is
    // dropped.
    for (int iType = 0; iType < Light::LT_QUANTITY; iType++)
    {
        for (Light* pkLight : rkLights)
        {
            if (pkLight && (int)pkLight->Type == iType)
            {
                kOrdered.push_back(pkLight);
            }
        }
    }
    return kOrdered;
}

std::vector<Light*> LightingShaderEffect::GetAttachedLights() const
{
    std::vector<Light*> kLights;
    for (const LightPtr& rspkLight : m_kLights)
    {
        kLights.push_back(rspkLight);
    }
    return kLights;
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

Object* LightingShaderEffect::GetObjectByName(const std::string& rkName)
{
    Object* pkFound = ShaderEffect::GetObjectByName(rkName);
    // The base result wins; otherwise the attached lights are tried in order until one matches.
    // Pass lights are not searched.
    for (size_t i = 0; !pkFound && i < m_kLights.size(); i++)
    {
        pkFound = m_kLights[i]->GetObjectByName(rkName);
    }
    return pkFound;
}

void LightingShaderEffect::GetAllObjectsByName(const std::string& rkName,
    std::vector<Object*>& rkObjects)
{
    ShaderEffect::GetAllObjectsByName(rkName, rkObjects);
    for (const LightPtr& rspkLight : m_kLights)
    {
        rspkLight->GetAllObjectsByName(rkName, rkObjects);
    }
}

Object* LightingShaderEffect::GetObjectByID(unsigned int uiID)
{
    Object* pkFound = ShaderEffect::GetObjectByID(uiID);
    for (size_t i = 0; !pkFound && i < m_kLights.size(); i++)
    {
        pkFound = m_kLights[i]->GetObjectByID(uiID);
    }
    return pkFound;
}

// ---------------------------------------------------------------------------
// Streaming: the attached lights, then the light of each pass (links).
// ---------------------------------------------------------------------------

void LightingShaderEffect::Load(Stream& rkStream, Stream::Link* pkLink)
{
    ShaderEffect::Load(rkStream, pkLink);
    // iList 0 reads the attached lights and iList 1 the pass lights; a pass-light count above the
    // pass quantity fails the stream and reads none. Slots start empty, and Link fills them from
    // the IDs added here, in the same order.
    for (int iList = 0; iList < 2; iList++)
    {
        int iQuantity = 0;
        rkStream.ReadQuantity(iQuantity, Stream::LINK_SIZE);
        if (iList == 1 && iQuantity > m_iPassQuantity)
        {
            rkStream.SetFailed();
            iQuantity = 0;
        }
        (iList == 0 ? m_kLights : m_kPassLights).assign(iQuantity, LightPtr());
        for (int i = 0; i < iQuantity; i++)
        {
            Object* pkLightID = nullptr;
            rkStream.Read(pkLightID);
            if (pkLink)
            {
                pkLink->Add(pkLightID);
            }
        }
    }
}

void LightingShaderEffect::Link(Stream& rkStream, Stream::Link* pkLink)
{
    ShaderEffect::Link(rkStream, pkLink);
    // Takes link IDs in Load's order, attached list first, so each lands in its own slot.
    // Unresolved pass lights stay null, which keeps the pass indices aligned.
    for (std::vector<LightPtr>* pkList : {&m_kLights, &m_kPassLights})
    {
        for (LightPtr& rspkLight : *pkList)
        {
            rspkLight = rkStream.GetFromMap<Light>(pkLink ? pkLink->GetLinkID() : nullptr);
        }
    }
    // Links that did not resolve leave no empty attached slot.
    m_kLights.erase(std::remove(m_kLights.begin(), m_kLights.end(), LightPtr()), m_kLights.end());
}

bool LightingShaderEffect::Register(Stream& rkStream) const
{
    // Null pass-light slots have nothing to register.
    if (!ShaderEffect::Register(rkStream))
    {
        return false;
    }
    for (const std::vector<LightPtr>* pkList : {&m_kLights, &m_kPassLights})
    {
        for (const LightPtr& rspkLight : *pkList)
        {
            if (rspkLight)
            {
                rspkLight->Register(rkStream);
            }
        }
    }
    return true;
}

void LightingShaderEffect::Save(Stream& rkStream) const
{
    ShaderEffect::Save(rkStream);
    // An int count, then one link per entry with nulls included, which is what Load reads back.
    for (const std::vector<LightPtr>* pkList : {&m_kLights, &m_kPassLights})
    {
        rkStream.Write((int)pkList->size());
        for (const LightPtr& rspkLight : *pkList)
        {
            rkStream.Write(rspkLight.Get());
        }
    }
}

int LightingShaderEffect::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Example: 3 attached and 2 pass lights add 2*INT_SIZE + 5*LINK_SIZE to the base size.
    return ShaderEffect::GetDiskUsed(rkVersion) + 2 * Stream::INT_SIZE
        + (int)(m_kLights.size() + m_kPassLights.size()) * Stream::LINK_SIZE;
}

StringTree* LightingShaderEffect::SaveStrings(const char*)
{
    // Shows only the attached lights, each as a subtree, before the base effect's strings.
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&GetType(), GetName()));
    pkTree->Append(Format("light quantity =", (int)m_kLights.size()));
    for (const LightPtr& rspkLight : m_kLights)
    {
        pkTree->Append(rspkLight->SaveStrings());
    }
    pkTree->Append(ShaderEffect::SaveStrings());
    return pkTree;
}

}
