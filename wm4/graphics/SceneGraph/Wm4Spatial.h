// Base of the scene graph: a placed object with a bound, render states,
// lights and effects.
#pragma once

#include "Wm4BoundingVolume.h"
#include "Wm4Effect.h"
#include "Wm4GlobalState.h"
#include "Wm4Light.h"
#include "Wm4Math.h"
#include "Wm4Object.h"
#include "Wm4Transformation.h"

#include <unordered_set>
#include <vector>

namespace Wm4
{

class Culler;

class Spatial : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Spatial);

public:
    virtual ~Spatial();

    // Placement relative to the parent, and the result in world space.
    Transformation Local;
    Transformation World;
    // Set when the application gives World itself; UpdateGS then keeps it.
    bool WorldIsCurrent;

    // World bounding sphere; kept when WorldBoundIsCurrent is set.
    BoundingVolume WorldBound;
    bool WorldBoundIsCurrent;

    enum CullingMode
    {
        CULL_DYNAMIC,  // culled against the camera frustum
        CULL_ALWAYS,   // never drawn
        CULL_NEVER,    // drawn with everything below it, never culled
        MAX_CULLING_MODE
    };
    static const char* ms_aacCullingMode[MAX_CULLING_MODE];
    CullingMode Culling;

    // Draw layer, inherited by everything below unless set there too:
    // 0 normal; 1 overlay (the culler routes it to the overlay set, drawn
    // last after a depth clear); 2 early (drawn before layer 0 in culling
    // order; without an effect such geometry writes depth only).
    enum DrawLayer
    {
        DL_NORMAL = 0,
        DL_OVERLAY = 1,
        DL_EARLY = 2
    };
    void SetDrawLayer(int iLayer) { m_iDrawLayer = iLayer; }
    int GetDrawLayer() const { return m_iDrawLayer; }
    // The first non-zero layer from this object up to the root (0 if none).
    int GetInheritedDrawLayer() const;

    // Geometric update: controllers, world transformations and bounds of
    // this subtree; the initiator also carries its new bound up to the root.
    void UpdateGS(double dAppTime = -Mathd::MAX_REAL, bool bInitiator = true);
    // Bounds only.
    void UpdateBS();

    // Render-state update: every geometry below gathers, per state type, the
    // state nearest to it (else the default) and every light from the root
    // down, in attach order. Called without stacks, the states and lights of
    // the ancestors are collected first.
    virtual void UpdateRS(std::vector<GlobalState*>* akGStack = nullptr,
        std::vector<Light*>* pkLStack = nullptr);

protected:
    // The parts of the updates that derived classes refine.
    virtual void UpdateWorldData(double dAppTime);
    virtual void UpdateWorldBound() = 0;
    virtual void UpdateState(std::vector<GlobalState*>* akGStack,
        std::vector<Light*>* pkLStack) = 0;

public:

    Spatial* GetParent() const { return m_pkParent; }

    // Global states, at most one per type. Attaching a state of a type that
    // is present replaces it in place; otherwise it is appended.
    int GetGlobalStateQuantity() const { return (int)m_kGlobalStates.size(); }
    // In attach order; null when out of range.
    GlobalState* GetGlobalState(int i) const;
    // The state of that type; null when absent.
    GlobalState* GetGlobalState(GlobalState::StateType eType) const;
    void AttachGlobalState(GlobalState* pkState);
    void DetachGlobalState(GlobalState::StateType eType);
    void DetachAllGlobalStates() { m_kGlobalStates.clear(); }

    // Lights, in attach order (a light appears once; attaching one that is
    // present does nothing, in constant time).
    int GetLightQuantity() const { return (int)m_kLights.size(); }
    Light* GetLight(int i) const;
    void AttachLight(Light* pkLight);
    void DetachLight(Light* pkLight);
    void DetachAllLights();

    // Effects, in attach order (an effect appears once).
    int GetEffectQuantity() const { return (int)m_kEffects.size(); }
    Effect* GetEffect(int i) const;
    void AttachEffect(Effect* pkEffect);
    void DetachEffect(Effect* pkEffect);
    void DetachAllEffects() { m_kEffects.clear(); }

    // Culling: skips CULL_ALWAYS objects, tests the world bound against the
    // culler's planes (unless bNoCull or CULL_NEVER), then GetVisibleSet.
    void OnGetVisibleSet(Culler& rkCuller, bool bNoCull);
    virtual void GetVisibleSet(Culler& rkCuller, bool bNoCull) = 0;

    // Lookups: this object and its controllers, then its states, lights and
    // effects.
    virtual Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects) override;
    virtual Object* GetObjectByID(unsigned int uiID) override;

    // Sets the controlled object of every controller after loading.
    virtual bool PostLink() override;

protected:
    Spatial();

    void PropagateBoundToRoot();
    void PropagateStateFromRoot(std::vector<GlobalState*>* akGStack,
        std::vector<Light*>* pkLStack);
    void PushState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack);
    void PopState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack);

    // Set by Node when the object is attached or detached.
    friend class Node;
    void SetParent(Spatial* pkParent) { m_pkParent = pkParent; }

    Spatial* m_pkParent;
    std::vector<GlobalStatePtr> m_kGlobalStates;
    std::vector<LightPtr> m_kLights;
    // The lights of m_kLights, for the once-only test of AttachLight.
    std::unordered_set<const Light*> m_kLightSet;
    std::vector<EffectPtr> m_kEffects;
    int m_iDrawLayer;
};

typedef Pointer<Spatial> SpatialPtr;

}
