/*
 * Stream support for the depth state. Load and Save move Enabled, Writable, then Compare as an
 * int, after the GlobalState part, and GetDiskUsed counts those same three fields. SaveStrings
 * names the compare mode through ms_aacCompareMode.
 */
#include "Wm4ZBufferState.h"

#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, ZBufferState, GlobalState);
WM4_IMPLEMENT_STREAM(ZBufferState);
WM4_IMPLEMENT_DEFAULT_FACTORY(ZBufferState);

// Indexed by CompareMode, so the names must stay in the enumeration's order; CF_QUANTITY sizes the
// table.
const char* ZBufferState::ms_aacCompareMode[CF_QUANTITY] = {
    "CF_NEVER",
    "CF_LESS",
    "CF_EQUAL",
    "CF_LEQUAL",
    "CF_GREATER",
    "CF_NOTEQUAL",
    "CF_GEQUAL",
    "CF_ALWAYS"
};

ZBufferState::ZBufferState() : Enabled(true), Writable(true), Compare(CF_LEQUAL)
{
}

ZBufferState::~ZBufferState()
{
}

void ZBufferState::Load(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Load(rkStream, pkLink);
    rkStream.Read(Enabled);
    rkStream.Read(Writable);
    // A stored value outside [0, CF_QUANTITY), such as 8 or -1, fails the stream and leaves
    // Compare at CF_LEQUAL, so the name lookup in SaveStrings stays in range.
    Compare = ReadEnum(rkStream, CF_QUANTITY, CF_LEQUAL);
}

void ZBufferState::Link(Stream& rkStream, Stream::Link* pkLink)
{
    GlobalState::Link(rkStream, pkLink);
}

bool ZBufferState::Register(Stream& rkStream) const
{
    return GlobalState::Register(rkStream);
}

void ZBufferState::Save(Stream& rkStream) const
{
    GlobalState::Save(rkStream);
    rkStream.Write(Enabled);
    rkStream.Write(Writable);
    rkStream.Write((int)Compare);
}

int ZBufferState::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return GlobalState::GetDiskUsed(rkVersion) + 2 * Stream::BOOL_SIZE + Stream::INT_SIZE;
}

StringTree* ZBufferState::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("enabled =", Enabled));
    pkTree->Append(Format("writable =", Writable));
    pkTree->Append(Format("compare =", ms_aacCompareMode[Compare]));
    pkTree->Append(GlobalState::SaveStrings());
    return pkTree;
}

}
