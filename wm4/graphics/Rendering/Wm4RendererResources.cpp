// The renderer's bookkeeping of device copies: loading and releasing
// the resources of geometry and scenes, and texture locks.
#include "Wm4Renderer.h"

#include "Wm4DynamicTexture.h"
#include "Wm4Geometry.h"
#include "Wm4Node.h"

#include <algorithm>

namespace Wm4
{

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------

bool Renderer::LoadResource(Bindable* pkResource)
{
    if (!pkResource)
    {
        return false;
    }
    // A renderer that already holds a record counts as loaded, so the device hook is not called
    // again and m_kResources never gets the resource twice.
    if (pkResource->GetIdentifier(this))
    {
        return true;
    }
    // The concrete renderer builds the device copy. A null record means it could not, and nothing
    // is recorded, so the bindable keeps no entry for this renderer.
    ResourceIdentifier* pkID = OnLoadResource(pkResource);
    if (!pkID)
    {
        return false;
    }
    // The record goes to the bindable first, then the resource joins m_kResources so that
    // ReleaseAllResourceCopies can find it later.
    pkResource->OnLoad(this, pkID);
    m_kResources.insert(pkResource);
    return true;
}

void Renderer::ReleaseResource(Bindable* pkResource)
{
    if (!pkResource)
    {
        return;
    }
    ResourceIdentifier* pkID = pkResource->GetIdentifier(this);
    // A locked texture is unlocked at the device before its copy is freed; the lock entry is
    // dropped even without a record, so a later Lock can start afresh.
    std::map<const Bindable*, Texture*>::iterator kLocked = m_kLocked.find(pkResource);
    if (kLocked != m_kLocked.end())
    {
        if (pkID)
        {
            OnUnlockTexture(kLocked->second, pkID);
        }
        m_kLocked.erase(kLocked);
    }
    // OnReleaseResource frees what the record holds, then the base deletes the record itself;
    // without a record only the bookkeeping below runs.
    if (pkID)
    {
        OnReleaseResource(pkID);
        delete pkID;
    }
    // After OnRelease, GetIdentifier(this) returns null, so the next LoadResource builds a new
    // copy.
    pkResource->OnRelease(this);
    m_kResources.erase(pkResource);
}

void Renderer::OnReleaseResource(ResourceIdentifier*)
{
}

void Renderer::ReleaseAllResourceCopies()
{
    // Release the locks first, while their textures are known.
    std::map<const Bindable*, Texture*> kLocked;
    // Both containers are swapped into locals first, so the members are already empty while the
    // loops below run the hooks.
    kLocked.swap(m_kLocked);
    for (auto& rkEntry : kLocked)
    {
        ResourceIdentifier* pkID = rkEntry.first->GetIdentifier(this);
        if (pkID)
        {
            OnUnlockTexture(rkEntry.second, pkID);
        }
    }
    std::set<Bindable*> kResources;
    kResources.swap(m_kResources);
    // The swapped-out set is walked whole and then discarded, instead of being erased entry by
    // entry as ReleaseResource does.
    for (Bindable* pkResource : kResources)
    {
        ResourceIdentifier* pkID = pkResource->GetIdentifier(this);
        if (pkID)
        {
            OnReleaseResource(pkID);
            delete pkID;
        }
        pkResource->OnRelease(this);
    }
}

bool Renderer::LoadVBuffer(VertexBuffer* pkVBuffer)
{
    return LoadResource(pkVBuffer);
}

void Renderer::ReleaseVBuffer(VertexBuffer* pkVBuffer)
{
    ReleaseResource(pkVBuffer);
}

bool Renderer::LoadIBuffer(IndexBuffer* pkIBuffer)
{
    return LoadResource(pkIBuffer);
}

void Renderer::ReleaseIBuffer(IndexBuffer* pkIBuffer)
{
    ReleaseResource(pkIBuffer);
}

bool Renderer::LoadTexture(Texture* pkTexture)
{
    // A texture without image has nothing to copy, so it is refused before the device hook sees
    // it.
    if (!pkTexture || !pkTexture->GetImage())
    {
        return false;
    }
    return LoadResource(pkTexture);
}

void Renderer::ReleaseTexture(Texture* pkTexture)
{
    ReleaseResource(pkTexture);
}

void Renderer::LoadResources(Geometry* pkGeometry)
{
    if (!pkGeometry)
    {
        return;
    }
    // LoadResource ignores null, so a geometry without an index buffer still gets its vertex
    // buffer and effect resources loaded.
    LoadVBuffer(pkGeometry->VBuffer);
    LoadIBuffer(pkGeometry->IBuffer);
    for (int i = 0; i < pkGeometry->GetEffectQuantity(); i++)
    {
        Effect* pkEffect = pkGeometry->GetEffect(i);
        if (pkEffect)
        {
            // Each effect loads what it needs for this geometry; null effect slots are skipped.
            pkEffect->LoadResources(this, pkGeometry);
        }
    }
}

void Renderer::ReleaseResources(Geometry* pkGeometry)
{
    if (!pkGeometry)
    {
        return;
    }
    // Mirrors LoadResources: buffers first, then the resources of each effect.
    ReleaseVBuffer(pkGeometry->VBuffer);
    ReleaseIBuffer(pkGeometry->IBuffer);
    for (int i = 0; i < pkGeometry->GetEffectQuantity(); i++)
    {
        Effect* pkEffect = pkGeometry->GetEffect(i);
        if (pkEffect)
        {
            pkEffect->ReleaseResources(this, pkGeometry);
        }
    }
}

namespace
{
// Calls rkVisit with the scene when it is a geometry, else with every
// geometry below it.
template <class F>
void ForEachGeometry(Spatial* pkScene, const F& rkVisit)
{
    // A geometry is visited as a leaf. Spatial objects that are neither geometry nor node are
    // skipped.
    Geometry* pkGeometry = DynamicCast<Geometry>(pkScene);
    if (pkGeometry)
    {
        rkVisit(pkGeometry);
        return;
    }
    Node* pkNode = DynamicCast<Node>(pkScene);
    if (pkNode)
    {
        for (int i = 0; i < pkNode->GetQuantity(); i++)
        {
            ForEachGeometry(pkNode->GetChild(i), rkVisit);
        }
    }
}
}

void Renderer::LoadAllResources(Spatial* pkScene)
{
    ForEachGeometry(pkScene, [this](Geometry* pkGeometry) { LoadResources(pkGeometry); });
}

void Renderer::ReleaseAllResources(Spatial* pkScene)
{
    ForEachGeometry(pkScene, [this](Geometry* pkGeometry) { ReleaseResources(pkGeometry); });
}

// ---------------------------------------------------------------------------
// Texture locks
// ---------------------------------------------------------------------------

unsigned char* Renderer::Lock(Texture* pkTexture, int iMode)
{
    // Only dynamic textures can be locked, and only with a mode from 0 to 2; for example, mode 3
    // returns null without touching the device.
    if (!pkTexture || !DynamicCast<DynamicTexture>(pkTexture) || iMode < LOCK_READ_ONLY
        || iMode > LOCK_READ_WRITE)
    {
        return nullptr;
    }
    Image* pkImage = pkTexture->GetImage();
    // An image whose size computes to 0 (a zero bound, for instance) has nothing to map.
    if (!pkImage || pkImage->GetDataSize() <= 0)
    {
        return nullptr;
    }
    const Bindable* pkKey = pkTexture;
    // A second lock on the same texture fails before LoadTexture runs; otherwise the texture is
    // loaded on demand, so Lock also works on a texture that has never been drawn.
    if (m_kLocked.find(pkKey) != m_kLocked.end() || !LoadTexture(pkTexture))
    {
        return nullptr;
    }
    // When the hook returns null the texture stays unlocked, but the copy made by LoadTexture
    // above stays loaded.
    unsigned char* aucMemory =
        OnLockTexture(pkTexture, pkTexture->GetIdentifier(this), iMode);
    if (aucMemory)
    {
        m_kLocked[pkKey] = pkTexture;
    }
    return aucMemory;
}

void Renderer::Unlock(Texture* pkTexture)
{
    if (!pkTexture)
    {
        return;
    }
    // The key is the Bindable address, which is the same key ReleaseResource looks up.
    std::map<const Bindable*, Texture*>::iterator kIter =
        m_kLocked.find(static_cast<const Bindable*>(pkTexture));
    if (kIter == m_kLocked.end())
    {
        return;
    }
    // The entry is erased before the device hook runs, and the hook is skipped when the copy has
    // already been released.
    m_kLocked.erase(kIter);
    ResourceIdentifier* pkID = pkTexture->GetIdentifier(this);
    if (pkID)
    {
        OnUnlockTexture(pkTexture, pkID);
    }
}

bool Renderer::IsLocked(const Texture* pkTexture) const
{
    return pkTexture
        && m_kLocked.find(static_cast<const Bindable*>(pkTexture)) != m_kLocked.end();
}

}
