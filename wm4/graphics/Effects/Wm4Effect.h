// Base of the effects that geometry carries and the culler hands to the
// renderer. A plain effect draws its geometry once with the renderer's
// current state; shader effects refine the pass hooks.
#pragma once

#include "Wm4Object.h"

namespace Wm4
{

class Geometry;
class Renderer;
class Spatial;
class VisibleObject;

class Effect : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Effect);

public:
    Effect();
    virtual ~Effect();

    // True when the effect lights the geometry itself (its own lights)
    // instead of the geometry's lights.
    virtual bool ReplaceDefaultLighting();

    // Draws the visible objects akVisible[iMin..iMax] that a node with this
    // effect brought into the visible set (pkGlobalObject is that node):
    // each geometry is drawn with Renderer::Draw.
    virtual void Draw(Renderer* pkRenderer, Spatial* pkGlobalObject, int iMin, int iMax,
        VisibleObject* akVisible);

    // Loads and releases the renderer resources the effect needs for the
    // geometry (nothing for the plain effect).
    virtual void LoadResources(Renderer* pkRenderer, Geometry* pkGeometry);
    virtual void ReleaseResources(Renderer* pkRenderer, Geometry* pkGeometry);

    // Called by the renderer around each pass. bPrimaryEffect is true for
    // the first effect of the geometry. The plain effect changes nothing.
    virtual void SetGlobalState(int iPass, Renderer* pkRenderer, bool bPrimaryEffect);
    virtual void RestoreGlobalState(int iPass, Renderer* pkRenderer, bool bPrimaryEffect);

    // Passes the renderer draws the geometry with (1 for the plain effect).
    virtual int GetPassQuantity() const;
};

typedef Pointer<Effect> EffectPtr;

WM4_REGISTER_STREAM(Effect);

}
