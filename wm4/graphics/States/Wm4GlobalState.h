// Render states that a spatial object passes down to the geometry below it.
// The geometry gathers, per type, the state nearest to it (UpdateRS); types
// without one use the default states.
#pragma once

#include "Wm4Object.h"

namespace Wm4
{

class GlobalState : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(GlobalState);

public:
    virtual ~GlobalState();

    enum StateType
    {
        ALPHA,
        CULL,
        MATERIAL,
        WIREFRAME,
        ZBUFFER,
        MAX_STATE_TYPE
    };

    virtual StateType GetStateType() const = 0;

    // The default state of each type. Built by the stock initialiser in
    // Main::Initialize (and on first use), released in Main::Terminate.
    static GlobalState* GetDefault(int eType);
    static void InitializeDefaults();
    static void TerminateDefaults();

protected:
    GlobalState();

private:
    static bool ms_bDefaultsRegistered;
};

typedef Pointer<GlobalState> GlobalStatePtr;

}
