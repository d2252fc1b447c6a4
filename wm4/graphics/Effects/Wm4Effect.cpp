/*
 * The plain effect. As a global effect, its Draw sends each Geometry entry in a visible-set range
 * to Renderer::Draw. As a geometry effect, it gives the renderer one pass with no state changes,
 * no resources and no lighting of its own. Streaming and string output only forward to Object.
 */
#include "Wm4Effect.h"

#include "Wm4Geometry.h"
#include "Wm4Renderer.h"
#include "Wm4StringTree.h"
#include "Wm4VisibleSet.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Effect, Object);
WM4_IMPLEMENT_STREAM(Effect);
WM4_IMPLEMENT_DEFAULT_FACTORY(Effect);

Effect::Effect()
{
}

Effect::~Effect()
{
}

bool Effect::ReplaceDefaultLighting()
{
    return false;
}

void Effect::Draw(Renderer* pkRenderer, Spatial*, int iMin, int iMax, VisibleObject* akVisible)
{
    if (!pkRenderer || !akVisible)
    {
        return;
    }
    // The range is inclusive: DrawScene passes i + 1 to j - 1, the entries between a bracket's
    // opening entry and its end marker.
    for (int i = iMin; i <= iMax; i++)
    {
        Geometry* pkGeometry = DynamicCast<Geometry>(akVisible[i].Object);
        // Entries whose object is not a Geometry, such as the nodes that open nested brackets, are
        // skipped, but the geometry inside those brackets is still drawn here.
        if (pkGeometry)
        {
            pkRenderer->Draw(pkGeometry);
        }
    }
}

void Effect::LoadResources(Renderer*, Geometry*)
{
}

void Effect::ReleaseResources(Renderer*, Geometry*)
{
}

int Effect::GetPassQuantity() const
{
    return 1;
}

void Effect::SetGlobalState(int, Renderer*, bool)
{
}

void Effect::RestoreGlobalState(int, Renderer*, bool)
{
}

void Effect::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
}

void Effect::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool Effect::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void Effect::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
}

int Effect::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Object::GetDiskUsed(rkVersion);
}

StringTree* Effect::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
