/*
 * Supplies SharedThing's RTTI, stream and default-factory definitions. Load, Link, Register, Save
 * and GetDiskUsed only forward to Object, so the class streams exactly Object's data under its own
 * type.
 */
#include "SharedThing.h"

#include "Wm4StringTree.h"

namespace Wm4Test
{

WM4_IMPLEMENT_RTTI(Wm4Test, SharedThing, Wm4::Object);
WM4_IMPLEMENT_STREAM(SharedThing);
WM4_IMPLEMENT_DEFAULT_FACTORY(SharedThing);

void SharedThing::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
}

void SharedThing::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool SharedThing::Register(Wm4::Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void SharedThing::Save(Wm4::Stream& rkStream) const
{
    Object::Save(rkStream);
}

int SharedThing::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    return Object::GetDiskUsed(rkVersion);
}

Wm4::StringTree* SharedThing::SaveStrings(const char*)
{
    // The dump starts with a type-and-name line, then nests Object's own dump beneath it.
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
