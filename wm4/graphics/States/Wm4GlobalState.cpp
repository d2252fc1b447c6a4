/*
 * The base of the render states and the keeper of one default state per StateType. A never-freed
 * table of smart pointers is filled with new Alpha, Cull, Material, Wireframe and ZBuffer states.
 * Filling happens when Main runs its initializers, or when GetDefault finds an empty slot. Main's
 * terminators clear the table. The streaming methods only forward to Object.
 */
#include "Wm4GlobalState.h"

#include "Wm4AlphaState.h"
#include "Wm4CullState.h"
#include "Wm4MaterialState.h"
#include "Wm4StringTree.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, GlobalState, Object);

// GlobalState is abstract: it has no factory of its own.
bool GlobalState::ms_bStreamRegistered = false;

// Registers nothing and returns false.
bool GlobalState::RegisterFactory()
{
    return false;
}

void GlobalState::InitializeFactory()
{
}

Object* GlobalState::Factory(Stream&)
{
    return nullptr;
}

namespace
{
// Never destroyed (the states themselves go in Main::Terminate), so it is
// usable during the process' static destruction.
GlobalStatePtr* Defaults()
{
    static GlobalStatePtr* s_aspkDefault = new GlobalStatePtr[GlobalState::MAX_STATE_TYPE];
    return s_aspkDefault;
}
}

// Runs during static initialization and queues the set-up and tear-down of the defaults with Main.
bool GlobalState::ms_bDefaultsRegistered = []()
{
    Main::AddInitializer(GlobalState::InitializeDefaults);
    Main::AddTerminator(GlobalState::TerminateDefaults);
    return true;
}();

GlobalState::GlobalState()
{
}

GlobalState::~GlobalState()
{
}

void GlobalState::InitializeDefaults()
{
    GlobalStatePtr* aspkDefault = Defaults();
    // Only empty slots are filled, so calling this again keeps the defaults already present.
    if (!aspkDefault[ALPHA])
    {
        aspkDefault[ALPHA] = new AlphaState;
    }
    if (!aspkDefault[CULL])
    {
        aspkDefault[CULL] = new CullState;
    }
    if (!aspkDefault[MATERIAL])
    {
        aspkDefault[MATERIAL] = new MaterialState;
    }
    if (!aspkDefault[WIREFRAME])
    {
        aspkDefault[WIREFRAME] = new WireframeState;
    }
    if (!aspkDefault[ZBUFFER])
    {
        aspkDefault[ZBUFFER] = new ZBufferState;
    }
}

void GlobalState::TerminateDefaults()
{
    GlobalStatePtr* aspkDefault = Defaults();
    for (int i = 0; i < MAX_STATE_TYPE; i++)
    {
        // Assigning null drops the table's references. The table itself stays, so a later
        // GetDefault refills it.
        aspkDefault[i] = nullptr;
    }
}

GlobalState* GlobalState::GetDefault(int eType)
{
    // Types outside the table give null rather than reading past it.
    if (eType < 0 || eType >= MAX_STATE_TYPE)
    {
        return nullptr;
    }
    GlobalStatePtr* aspkDefault = Defaults();
    // A slot still empty, before Main's initializers or after termination, makes
    // InitializeDefaults fill every empty slot.
    if (!aspkDefault[eType])
    {
        InitializeDefaults();
    }
    return aspkDefault[eType];
}

void GlobalState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
}

void GlobalState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool GlobalState::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void GlobalState::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
}

int GlobalState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Object::GetDiskUsed(rkVersion);
}

StringTree* GlobalState::SaveStrings(const char* acTitle)
{
    return Object::SaveStrings(acTitle);
}

}
