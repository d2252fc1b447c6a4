/*
 * Stream support for the wireframe switch. After the GlobalState part, Load and Save move the
 * single Enabled flag, GetDiskUsed adds one bool to match, and SaveStrings shows it; Link and
 * Register only forward to the base.
 */
#include "Wm4WireframeState.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, WireframeState, GlobalState);
WM4_IMPLEMENT_STREAM(WireframeState);
WM4_IMPLEMENT_DEFAULT_FACTORY(WireframeState);

WireframeState::WireframeState() : Enabled(false)
{
}

WireframeState::~WireframeState()
{
}

void WireframeState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Load(rkStream, pkLink);
    rkStream.Read(Enabled);
}

void WireframeState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Link(rkStream, pkLink);
}

bool WireframeState::Register(Stream& rkStream) const
{
    return GlobalState::Register(rkStream);
}

void WireframeState::Save(Stream& rkStream) const
{
    GlobalState::Save(rkStream);
    rkStream.Write(Enabled);
}

int WireframeState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // One BOOL_SIZE for Enabled; keep this equal to the bytes Save writes so the computed size
    // matches the stream.
    return GlobalState::GetDiskUsed(rkVersion) + Stream::BOOL_SIZE;
}

StringTree* WireframeState::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("enabled =", Enabled));
    pkTree->Append(GlobalState::SaveStrings());
    return pkTree;
}

}
