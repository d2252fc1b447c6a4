/*
 * Implements the base scene-graph object: world transformation and bound updates, render-state
 * gathering, attached global states, lights and effects, the culling entry point, name and ID
 * lookups, and streaming. UpdateGS computes World from the parent's World and Local, asks the
 * derived class for its bound, and as initiator carries bounds up the parent chain. UpdateRS
 * either works on the caller's stacks (push, UpdateState, pop) or, as initiator, builds its own
 * stacks seeded root first with the ancestors' states and lights. Loading runs Load (counts and
 * empty slots), then Link (IDs resolved and re-attached), then PostLink (controllers bound); Save
 * writes the layout Load reads. m_kLights and m_kLightSet must always hold the same lights.
 */
#include "Wm4Spatial.h"

#include "Wm4Controller.h"
#include "Wm4Culler.h"
#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Spatial, Object);

// Spatial is abstract: it has no factory of its own.
bool Spatial::ms_bStreamRegistered = false;

bool Spatial::RegisterFactory()
{
    return false;
}

void Spatial::InitializeFactory()
{
}

Object* Spatial::Factory(Stream&)
{
    return nullptr;
}

const char* Spatial::ms_aacCullingMode[MAX_CULLING_MODE] = {
    "CULL_DYNAMIC",
    "CULL_ALWAYS",
    "CULL_NEVER"
};

Spatial::Spatial()
    : WorldIsCurrent(false), WorldBoundIsCurrent(false), Culling(CULL_DYNAMIC),
      m_pkParent(nullptr), m_iDrawLayer(DL_NORMAL)
{
}

Spatial::~Spatial()
{
}

// Walks from this object through each parent and returns the nearest non-zero layer. Example:
// object 0, parent 2, grandparent 1 gives 2, because the parent is reached first.
int Spatial::GetInheritedDrawLayer() const
{
    for (const Spatial* pkSearch = this; pkSearch; pkSearch = pkSearch->m_pkParent)
    {
        if (pkSearch->m_iDrawLayer != DL_NORMAL)
        {
            return pkSearch->m_iDrawLayer;
        }
    }
    return DL_NORMAL;
}

// ---------------------------------------------------------------------------
// Geometric state
// ---------------------------------------------------------------------------

void Spatial::UpdateGS(double dAppTime, bool bInitiator)
{
    // World data first, so the bound is computed from the new World.
    UpdateWorldData(dAppTime);
    UpdateWorldBound();
    // With bInitiator false the ancestors' bounds are not touched here.
    if (bInitiator)
    {
        PropagateBoundToRoot();
    }
}

// Leaves controllers and transformations alone; only this bound and those of the ancestors are
// recomputed.
void Spatial::UpdateBS()
{
    UpdateWorldBound();
    PropagateBoundToRoot();
}

void Spatial::UpdateWorldData(double dAppTime)
{
    // Controllers first: they may change the local transformation.
    UpdateControllers(dAppTime);

    // The parent's World is used as it stands, so it must already be current for this update.
    if (!WorldIsCurrent)
    {
        if (m_pkParent)
        {
            World.Product(m_pkParent->World, Local);
        }
        else
        {
            World = Local;
        }
    }
}

// Each ancestor recomputes its bound in turn, nearest first, so a grandparent works from the
// parent's new bound. The cost grows with the depth of the object.
void Spatial::PropagateBoundToRoot()
{
    if (m_pkParent)
    {
        m_pkParent->UpdateWorldBound();
        m_pkParent->PropagateBoundToRoot();
    }
}

// ---------------------------------------------------------------------------
// Render state
// ---------------------------------------------------------------------------

void Spatial::UpdateRS(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack)
{
    // Null stacks mark the initiator; if only one pointer is null, the given stack is ignored and
    // local ones are used. The local array has one stack per state type, indexed by
    // GlobalState::StateType.
    if (!akGStack || !pkLStack)
    {
        // Initiator: collect what the ancestors hand down, then this subtree.
        std::vector<GlobalState*> akLocalGStack[GlobalState::MAX_STATE_TYPE];
        std::vector<Light*> kLocalLStack;
        if (m_pkParent)
        {
            // Pushes root first, so each stack ends with the states and lights of the nearest
            // ancestor.
            m_pkParent->PropagateStateFromRoot(akLocalGStack, &kLocalLStack);
        }
        // No PopState on this path: the local stacks are discarded on return.
        PushState(akLocalGStack, &kLocalLStack);
        UpdateState(akLocalGStack, &kLocalLStack);
        return;
    }

    PushState(akGStack, pkLStack);
    UpdateState(akGStack, pkLStack);
    // Pops exactly what PushState added, so siblings visited after this subtree do not see its
    // states or lights.
    PopState(akGStack, pkLStack);
}

// Recursing before pushing yields root-first order. Example: root with light L1, parent with L2
// gives the light stack [L1, L2].
void Spatial::PropagateStateFromRoot(std::vector<GlobalState*>* akGStack,
    std::vector<Light*>* pkLStack)
{
    if (m_pkParent)
    {
        m_pkParent->PropagateStateFromRoot(akGStack, pkLStack);
    }
    PushState(akGStack, pkLStack);
}

void Spatial::PushState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack)
{
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        int eType = rkState->GetStateType();
        // akGStack must have an entry for every state type.
        akGStack[eType].push_back(rkState);
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        pkLStack->push_back(rkLight);
    }
}

// Removes one entry per own state and one per own light; the empty checks stop a mismatched pop
// from underflowing.
void Spatial::PopState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack)
{
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        int eType = rkState->GetStateType();
        if (!akGStack[eType].empty())
        {
            akGStack[eType].pop_back();
        }
    }
    for (size_t i = 0; i < m_kLights.size() && !pkLStack->empty(); i++)
    {
        pkLStack->pop_back();
    }
}

// ---------------------------------------------------------------------------
// States, lights, effects
// ---------------------------------------------------------------------------

GlobalState* Spatial::GetGlobalState(int i) const
{
    // Negative or too-large indices give null.
    return i >= 0 && i < (int)m_kGlobalStates.size() ? m_kGlobalStates[i].Get() : nullptr;
}

GlobalState* Spatial::GetGlobalState(GlobalState::StateType eType) const
{
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        if (rkState->GetStateType() == eType)
        {
            return rkState;
        }
    }
    return nullptr;
}

void Spatial::AttachGlobalState(GlobalState* pkState)
{
    if (!pkState)
    {
        return;
    }
    // Replacing in place keeps the state's position in attach order; null is ignored above.
    for (GlobalStatePtr& rkState : m_kGlobalStates)
    {
        if (rkState->GetStateType() == pkState->GetStateType())
        {
            rkState = pkState;
            return;
        }
    }
    m_kGlobalStates.push_back(GlobalStatePtr(pkState));
}

void Spatial::DetachGlobalState(GlobalState::StateType eType)
{
    // At most one state per type exists, so the first match is the only one.
    for (size_t i = 0; i < m_kGlobalStates.size(); i++)
    {
        if (m_kGlobalStates[i]->GetStateType() == eType)
        {
            m_kGlobalStates.erase(m_kGlobalStates.begin() + (long)i);
            return;
        }
    }
}

Light* Spatial::GetLight(int i) const
{
    return i >= 0 && i < (int)m_kLights.size() ? m_kLights[i].Get() : nullptr;
}

void Spatial::AttachLight(Light* pkLight)
{
    // The set's insert reports a light already present, which is then ignored without scanning the
    // vector.
    if (!pkLight || !m_kLightSet.insert(pkLight).second)
    {
        return;
    }
    m_kLights.push_back(LightPtr(pkLight));
}

void Spatial::DetachLight(Light* pkLight)
{
    // A light absent from the set is absent from the vector too, so the scan is skipped.
    if (!pkLight || m_kLightSet.erase(pkLight) == 0)
    {
        return;
    }
    for (size_t i = 0; i < m_kLights.size(); i++)
    {
        if (m_kLights[i] == pkLight)
        {
            m_kLights.erase(m_kLights.begin() + (long)i);
            return;
        }
    }
}

void Spatial::DetachAllLights()
{
    m_kLights.clear();
    m_kLightSet.clear();
}

Effect* Spatial::GetEffect(int i) const
{
    return i >= 0 && i < (int)m_kEffects.size() ? m_kEffects[i].Get() : nullptr;
}

void Spatial::AttachEffect(Effect* pkEffect)
{
    if (!pkEffect)
    {
        return;
    }
    // Duplicate effects are found by a linear scan, unlike lights.
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        if (rkEffect == pkEffect)
        {
            return;
        }
    }
    m_kEffects.push_back(EffectPtr(pkEffect));
}

void Spatial::DetachEffect(Effect* pkEffect)
{
    for (size_t i = 0; i < m_kEffects.size(); i++)
    {
        if (m_kEffects[i] == pkEffect)
        {
            m_kEffects.erase(m_kEffects.begin() + (long)i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Culling
// ---------------------------------------------------------------------------

void Spatial::OnGetVisibleSet(Culler& rkCuller, bool bNoCull)
{
    // CULL_ALWAYS drops this object and everything below it.
    if (Culling == CULL_ALWAYS)
    {
        return;
    }
    if (Culling == CULL_NEVER)
    {
        // The forced flag is passed to GetVisibleSet, so nothing below is culled either.
        bNoCull = true;
    }

    // The culler's plane state is restored after the test and the subtree, so the next sibling
    // starts from the same state.
    unsigned int uiSavePlaneState = rkCuller.GetPlaneState();
    if (bNoCull || rkCuller.IsVisible(WorldBound))
    {
        GetVisibleSet(rkCuller, bNoCull);
    }
    rkCuller.SetPlaneState(uiSavePlaneState);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

Object* Spatial::GetObjectByName(const std::string& rkName)
{
    // First match wins, in this order: the Object part, then states, lights, effects.
    Object* pkFound = Object::GetObjectByName(rkName);
    if (pkFound)
    {
        return pkFound;
    }
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        if ((pkFound = rkState->GetObjectByName(rkName)) != nullptr)
        {
            return pkFound;
        }
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        if ((pkFound = rkLight->GetObjectByName(rkName)) != nullptr)
        {
            return pkFound;
        }
    }
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        if ((pkFound = rkEffect->GetObjectByName(rkName)) != nullptr)
        {
            return pkFound;
        }
    }
    return nullptr;
}

void Spatial::GetAllObjectsByName(const std::string& rkName, std::vector<Object*>& rkObjects)
{
    // Appends every match to rkObjects; it does not clear the vector.
    Object::GetAllObjectsByName(rkName, rkObjects);
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        rkState->GetAllObjectsByName(rkName, rkObjects);
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        rkLight->GetAllObjectsByName(rkName, rkObjects);
    }
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        rkEffect->GetAllObjectsByName(rkName, rkObjects);
    }
}

Object* Spatial::GetObjectByID(unsigned int uiID)
{
    Object* pkFound = Object::GetObjectByID(uiID);
    if (pkFound)
    {
        return pkFound;
    }
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        if ((pkFound = rkState->GetObjectByID(uiID)) != nullptr)
        {
            return pkFound;
        }
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        if ((pkFound = rkLight->GetObjectByID(uiID)) != nullptr)
        {
            return pkFound;
        }
    }
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        if ((pkFound = rkEffect->GetObjectByID(uiID)) != nullptr)
        {
            return pkFound;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Streaming: the Object part; Local, World, WorldIsCurrent; WorldBound,
// WorldBoundIsCurrent; int32 culling mode; int32 draw layer; then the
// global states, lights and effects, each as an int32 count and links.
// ---------------------------------------------------------------------------

namespace
{
// Reads a count and that many link IDs; with pkLink null the IDs are still read and discarded so
// the stream stays in step.
void ReadLinks(Stream& rkStream, Stream::Link* pkLink, int& riQuantity)
{
    rkStream.ReadQuantity(riQuantity, Stream::LINK_SIZE);
    for (int i = 0; i < riQuantity; i++)
    {
        Object* pkLinkID = nullptr;
        rkStream.Read(pkLinkID);
        if (pkLink)
        {
            pkLink->Add(pkLinkID);
        }
    }
}
}

void Spatial::Load(Stream& rkStream, Stream::Link* pkLink)
{
    // Field order must match Save exactly.
    Object::Load(rkStream, pkLink);

    rkStream.Read(Local);
    rkStream.Read(World);
    rkStream.Read(WorldIsCurrent);
    ReadBound(rkStream, WorldBound);
    rkStream.Read(WorldBoundIsCurrent);
    Culling = ReadEnum(rkStream, MAX_CULLING_MODE, CULL_DYNAMIC);
    rkStream.Read(m_iDrawLayer);

    // The lists hold empty slots until Link resolves them.
    int iQuantity = 0;
    ReadLinks(rkStream, pkLink, iQuantity);
    // Null slots whose count tells Link how many IDs belong to this list.
    m_kGlobalStates.assign((size_t)iQuantity, GlobalStatePtr());
    ReadLinks(rkStream, pkLink, iQuantity);
    m_kLights.assign((size_t)iQuantity, LightPtr());
    // Cleared so the AttachLight calls in Link start from an empty set.
    m_kLightSet.clear();
    ReadLinks(rkStream, pkLink, iQuantity);
    m_kEffects.assign((size_t)iQuantity, EffectPtr());
}

void Spatial::Link(Stream& rkStream, Stream::Link* pkLink)
{
    // The sizes left by Load give each list's count; GetLinkID is called once per slot, kept or
    // not, in the order Load read the lists.
    Object::Link(rkStream, pkLink);

    // Links that do not resolve to an object of the right type are dropped.
    size_t uiQuantity = m_kGlobalStates.size();
    // Each entry goes through Attach*, so unresolved or wrongly typed links (null), duplicate
    // lights or effects, and repeated state types are not kept twice. Example: three light IDs,
    // one unresolved, leave two lights.
    m_kGlobalStates.clear();
    for (size_t i = 0; i < uiQuantity; i++)
    {
        GlobalState* pkState =
            pkLink ? rkStream.GetFromMap<GlobalState>(pkLink->GetLinkID()) : nullptr;
        AttachGlobalState(pkState);
    }
    uiQuantity = m_kLights.size();
    // Clears both the vector and the set.
    DetachAllLights();
    for (size_t i = 0; i < uiQuantity; i++)
    {
        AttachLight(pkLink ? rkStream.GetFromMap<Light>(pkLink->GetLinkID()) : nullptr);
    }
    uiQuantity = m_kEffects.size();
    m_kEffects.clear();
    for (size_t i = 0; i < uiQuantity; i++)
    {
        AttachEffect(pkLink ? rkStream.GetFromMap<Effect>(pkLink->GetLinkID()) : nullptr);
    }
}

bool Spatial::PostLink()
{
    for (int i = 0; i < GetControllerQuantity(); i++)
    {
        Controller* pkController = GetController<Controller>(i);
        if (pkController)
        {
            // Null controller slots are skipped.
            pkController->SetObject(this);
        }
    }
    return Object::PostLink();
}

bool Spatial::Register(Stream& rkStream) const
{
    // When the Object part returns false, the states, lights and effects are not visited.
    if (!Object::Register(rkStream))
    {
        return false;
    }
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        rkState->Register(rkStream);
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        rkLight->Register(rkStream);
    }
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        rkEffect->Register(rkStream);
    }
    return true;
}

void Spatial::Save(Stream& rkStream) const
{
    Object::Save(rkStream);

    rkStream.Write(Local);
    rkStream.Write(World);
    rkStream.Write(WorldIsCurrent);
    WriteBound(rkStream, WorldBound);
    rkStream.Write(WorldBoundIsCurrent);
    rkStream.Write((int)Culling);
    rkStream.Write(m_iDrawLayer);

    // Each list is an int count followed by one link per entry, matching ReadLinks.
    rkStream.Write((int)m_kGlobalStates.size());
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        rkStream.Write(rkState.Get());
    }
    rkStream.Write((int)m_kLights.size());
    for (const LightPtr& rkLight : m_kLights)
    {
        rkStream.Write(rkLight.Get());
    }
    rkStream.Write((int)m_kEffects.size());
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        rkStream.Write(rkEffect.Get());
    }
}

int Spatial::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Terms in stream order: Local and World, WorldIsCurrent, the bound, WorldBoundIsCurrent,
    // culling and draw layer, three list counts, then one link per entry. Example: one state, two
    // lights, no effects add 3 * LINK_SIZE.
    return Object::GetDiskUsed(rkVersion) + 2 * Stream::TRANSFORMATION_SIZE
        + Stream::BOOL_SIZE + BOUND_SIZE + Stream::BOOL_SIZE + 2 * Stream::INT_SIZE
        + 3 * Stream::INT_SIZE
        + Stream::LINK_SIZE
            * (int)(m_kGlobalStates.size() + m_kLights.size() + m_kEffects.size());
}

StringTree* Spatial::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("local =", Local));
    pkTree->Append(Format("world =", World));
    pkTree->Append(Format("world bound center =", WorldBound.GetCenter()));
    pkTree->Append(Format("world bound radius =", WorldBound.GetRadius()));
    // Indexes the name table by mode, so Culling must be below MAX_CULLING_MODE.
    pkTree->Append(Format("culling =", ms_aacCullingMode[Culling]));
    pkTree->Append(Format("draw layer =", m_iDrawLayer));
    pkTree->Append(Object::SaveStrings());
    for (const GlobalStatePtr& rkState : m_kGlobalStates)
    {
        pkTree->Append(rkState->SaveStrings());
    }
    for (const LightPtr& rkLight : m_kLights)
    {
        pkTree->Append(rkLight->SaveStrings());
    }
    for (const EffectPtr& rkEffect : m_kEffects)
    {
        pkTree->Append(rkEffect->SaveStrings());
    }
    return pkTree;
}

}
