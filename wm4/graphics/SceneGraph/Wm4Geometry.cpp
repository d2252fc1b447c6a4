/*
 * Implements the behaviour shared by leaf geometry. It recomputes the model bound from the vertex
 * positions and derives the world bound from the model bound and World. It takes render states and
 * lights from the stacks it is handed, inserts itself into the culler, and searches names and IDs
 * through its buffers. Streaming runs Load then Link: Load queues the vertex-buffer and
 * index-buffer links in that order, and Link takes them back in the same order. The normal and
 * tangent hooks do nothing here and are left to derived types.
 */
#include "Wm4Geometry.h"

#include "Wm4Culler.h"
#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Geometry, Spatial);

// Geometry is abstract: it has no factory of its own.
bool Geometry::ms_bStreamRegistered = false;

// RegisterFactory reports false and Factory yields null, so no Geometry is created directly from a
// stream.
bool Geometry::RegisterFactory()
{
    return false;
}

void Geometry::InitializeFactory()
{
}

Object* Geometry::Factory(Stream&)
{
    return nullptr;
}

Geometry::Geometry() : Type(GT_TRIMESH)
{
}

Geometry::Geometry(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer)
    : Type(GT_TRIMESH), VBuffer(pkVBuffer), IBuffer(pkIBuffer)
{
}

Geometry::~Geometry()
{
}

void Geometry::UpdateMS(bool bUpdateNormals, int iTangentSpaceType)
{
    // The bound is always updated first. The default tangent type of -2 skips tangents entirely.
    UpdateModelBound();
    if (bUpdateNormals)
    {
        UpdateModelNormals();
    }
    if (iTangentSpaceType >= 0)
    {
        UpdateModelTangentSpace(iTangentSpaceType);
    }
}

void Geometry::UpdateModelBound()
{
    // At least three position channels are required; otherwise the bound is reset to a default
    // BoundingVolume.
    if (VBuffer && VBuffer->GetAttributes().GetPChannels() >= 3)
    {
        // The call passes the vertex count, the channel count per vertex and the first position
        // tuple.
        ModelBound.ComputeFromData(VBuffer->GetVertexQuantity(), VBuffer->GetChannelQuantity(),
            VBuffer->PositionTuple(0));
    }
    else
    {
        ModelBound = BoundingVolume();
    }
}

void Geometry::UpdateModelNormals()
{
}

void Geometry::UpdateModelTangentSpace(int)
{
}

void Geometry::UpdateWorldBound()
{
    // The world bound is recomputed only when it is not marked current, by transforming the model
    // bound with World.
    if (!WorldBoundIsCurrent)
    {
        ModelBound.TransformBy(World, WorldBound);
    }
}

void Geometry::UpdateState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack)
{
    for (int i = 0; i < GlobalState::MAX_STATE_TYPE; i++)
    {
        // Each state type takes the top of its stack, which is the nearest setting pushed on the
        // way down. If nothing pushed type 3, for example, slot 3 gets the default.
        States[i] = akGStack[i].empty() ? GlobalState::GetDefault(i) : akGStack[i].back();
    }
    // Lights are cleared before the whole stack is copied in order, so repeated updates never
    // accumulate duplicates.
    Lights.clear();
    for (Light* pkLight : *pkLStack)
    {
        Lights.push_back(LightPtr(pkLight));
    }
}

void Geometry::GetVisibleSet(Culler& rkCuller, bool)
{
    // A leaf inserts itself with no global effect, so it opens no bracket in the culler.
    rkCuller.Insert(this, nullptr);
}

Object* Geometry::GetObjectByName(const std::string& rkName)
{
    // The search order is the Spatial part, then the vertex buffer, then the index buffer; the
    // first hit wins.
    Object* pkFound = Spatial::GetObjectByName(rkName);
    if (pkFound)
    {
        return pkFound;
    }
    if (VBuffer && (pkFound = VBuffer->GetObjectByName(rkName)) != nullptr)
    {
        return pkFound;
    }
    if (IBuffer && (pkFound = IBuffer->GetObjectByName(rkName)) != nullptr)
    {
        return pkFound;
    }
    return nullptr;
}

void Geometry::GetAllObjectsByName(const std::string& rkName, std::vector<Object*>& rkObjects)
{
    // Matches are appended to rkObjects in the same order: own part, vertex buffer, index buffer.
    Spatial::GetAllObjectsByName(rkName, rkObjects);
    if (VBuffer)
    {
        VBuffer->GetAllObjectsByName(rkName, rkObjects);
    }
    if (IBuffer)
    {
        IBuffer->GetAllObjectsByName(rkName, rkObjects);
    }
}

Object* Geometry::GetObjectByID(unsigned int uiID)
{
    Object* pkFound = Spatial::GetObjectByID(uiID);
    if (pkFound)
    {
        return pkFound;
    }
    if (VBuffer && (pkFound = VBuffer->GetObjectByID(uiID)) != nullptr)
    {
        return pkFound;
    }
    if (IBuffer && (pkFound = IBuffer->GetObjectByID(uiID)) != nullptr)
    {
        return pkFound;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Streaming: the Spatial part, int32 geometry type, vertex buffer link,
// index buffer link, model bound. States and lights come from UpdateRS.
// ---------------------------------------------------------------------------

void Geometry::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Spatial::Load(rkStream, pkLink);
    // ReadEnum is given the GT_MAX_QUANTITY bound and GT_TRIMESH as the fallback.
    Type = ReadEnum(rkStream, GT_MAX_QUANTITY, GT_TRIMESH);
    Object* pkLinkID = nullptr;
    // The link ID is read even when pkLink is null, so the stream position stays in step.
    rkStream.Read(pkLinkID);
    if (pkLink)
    {
        pkLink->Add(pkLinkID);
    }
    rkStream.Read(pkLinkID);
    if (pkLink)
    {
        pkLink->Add(pkLinkID);
    }
    ReadBound(rkStream, ModelBound);
}

void Geometry::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Spatial::Link(rkStream, pkLink);
    // These GetLinkID calls must run in the order of the Add calls in Load: vertex buffer first,
    // then index buffer.
    VBuffer = pkLink ? rkStream.GetFromMap<VertexBuffer>(pkLink->GetLinkID()) : nullptr;
    IBuffer = pkLink ? rkStream.GetFromMap<IndexBuffer>(pkLink->GetLinkID()) : nullptr;
}

bool Geometry::Register(Stream& rkStream) const
{
    // When the Spatial part's registration returns false, the buffers are not registered and false
    // is passed on.
    if (!Spatial::Register(rkStream))
    {
        return false;
    }
    if (VBuffer)
    {
        VBuffer->Register(rkStream);
    }
    if (IBuffer)
    {
        IBuffer->Register(rkStream);
    }
    return true;
}

void Geometry::Save(Stream& rkStream) const
{
    Spatial::Save(rkStream);
    rkStream.Write((int)Type);
    // A missing buffer is written as a null link, so Load always finds two links.
    rkStream.Write(VBuffer.Get());
    rkStream.Write(IBuffer.Get());
    WriteBound(rkStream, ModelBound);
}

int Geometry::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // The total is the type int, two links and the bound, matching what Save writes after the
    // Spatial part.
    return Spatial::GetDiskUsed(rkVersion) + Stream::INT_SIZE + 2 * Stream::LINK_SIZE
        + BOUND_SIZE;
}

StringTree* Geometry::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    // The tree lists the name, the model bound, the Spatial part and then each buffer that is
    // present.
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("model bound center =", ModelBound.GetCenter()));
    pkTree->Append(Format("model bound radius =", ModelBound.GetRadius()));
    pkTree->Append(Spatial::SaveStrings());
    if (VBuffer)
    {
        pkTree->Append(VBuffer->SaveStrings());
    }
    if (IBuffer)
    {
        pkTree->Append(IBuffer->SaveStrings());
    }
    return pkTree;
}

}
