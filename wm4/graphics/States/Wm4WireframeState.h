// Draws polygons as their edges.
#pragma once

#include "Wm4GlobalState.h"

namespace Wm4
{

class WireframeState : public GlobalState
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(WireframeState);

public:
    // Puts this state in the WIREFRAME slot of the per-type states.
    virtual StateType GetStateType() const override { return WIREFRAME; }

    // Disabled.
    WireframeState();
    virtual ~WireframeState();

    // Saved and loaded as one bool after the GlobalState part.
    bool Enabled;
};

typedef Pointer<WireframeState> WireframeStatePtr;

WM4_REGISTER_STREAM(WireframeState);

}
