/*
 * Implements the interior scene-graph node: an array of child slots, any of which may be empty,
 * with parent links kept in step. Attaching, detaching and setting a slot all go through CanAdopt
 * and SetParent, so a child has this node as its parent exactly while it holds a slot. Updates,
 * state passing, culling and lookups recurse through the non-empty slots in slot order. Culling
 * wraps the children in one culler start and one end per effect. Streaming writes one link per
 * slot, empty or not, so slot positions survive Load and Link.
 */
#include "Wm4Node.h"

#include "Wm4Culler.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Node, Spatial);
WM4_IMPLEMENT_STREAM(Node);
WM4_IMPLEMENT_DEFAULT_FACTORY(Node);

Node::Node()
{
}

Node::~Node()
{
    // Children are not destroyed here; only their parent pointer is cleared, so none keeps
    // pointing at this node.
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            rkChild->SetParent(nullptr);
        }
    }
}

int Node::GetUsed() const
{
    // Only filled slots are counted, so the result can be less than the slot count.
    int iUsed = 0;
    for (const SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            iUsed++;
        }
    }
    return iUsed;
}

bool Node::CanAdopt(const Spatial* pkChild) const
{
    if (!pkChild)
    {
        return false;
    }
    // A child with another parent is refused. A child already parented here passes, and
    // AttachChild then returns its slot.
    if (pkChild->GetParent() && pkChild->GetParent() != this)
    {
        return false;
    }
    // The walk goes from this node up through its ancestors; refusing a child that is this node or
    // an ancestor prevents a cycle.
    for (const Spatial* pkSearch = this; pkSearch; pkSearch = pkSearch->GetParent())
    {
        if (pkSearch == pkChild)
        {
            return false;
        }
    }
    return true;
}

int Node::AttachChild(Spatial* pkChild)
{
    if (!CanAdopt(pkChild))
    {
        return -1;
    }
    // The first empty slot is remembered while searching for the child.
    int iEmpty = -1;
    for (int i = 0; i < (int)m_kChild.size(); i++)
    {
        if (m_kChild[i] == pkChild)
        {
            // A child that is already attached keeps its slot, and that index is returned.
            return i;
        }
        if (!m_kChild[i] && iEmpty < 0)
        {
            iEmpty = i;
        }
    }

    pkChild->SetParent(this);
    // With slots [A, empty, B], attaching C fills slot 1; with [A, B], C is appended at slot 2.
    if (iEmpty >= 0)
    {
        m_kChild[iEmpty] = pkChild;
        return iEmpty;
    }
    m_kChild.push_back(SpatialPtr(pkChild));
    return (int)m_kChild.size() - 1;
}

int Node::DetachChild(Spatial* pkChild)
{
    if (!pkChild)
    {
        return -1;
    }
    for (int i = 0; i < (int)m_kChild.size(); i++)
    {
        if (m_kChild[i] == pkChild)
        {
            pkChild->SetParent(nullptr);
            // The slot is left empty and other indices do not move. A null or absent child returns
            // -1.
            m_kChild[i] = nullptr;
            return i;
        }
    }
    return -1;
}

SpatialPtr Node::DetachChildAt(int i)
{
    if (i < 0 || i >= (int)m_kChild.size())
    {
        return SpatialPtr();
    }
    // The returned pointer keeps the child referenced after its slot is cleared. An out-of-range
    // index gives an empty pointer.
    SpatialPtr spkChild = m_kChild[i];
    if (spkChild)
    {
        spkChild->SetParent(nullptr);
        m_kChild[i] = nullptr;
    }
    return spkChild;
}

SpatialPtr Node::SetChild(int i, Spatial* pkChild)
{
    // A negative index is refused, while an index past the end grows the array.
    if (i < 0)
    {
        return SpatialPtr();
    }
    if (pkChild)
    {
        if (!CanAdopt(pkChild))
        {
            return SpatialPtr();
        }
        // A child's parent is this node exactly while the child holds one of
        // its slots: a child of this node that is not in slot i is in
        // another one.
        if (pkChild->GetParent() == this
            && (i >= (int)m_kChild.size() || m_kChild[i] != pkChild))
        {
            return SpatialPtr();
        }
    }

    if (i >= (int)m_kChild.size())
    {
        // With 2 slots, SetChild(5, C) yields 6 slots, with slots 2 to 4 empty; a null child grows
        // the array the same way.
        m_kChild.resize((size_t)i + 1);
    }
    SpatialPtr spkPrevious = m_kChild[i];
    // Setting the child a slot already holds, or null on an empty slot, changes nothing.
    if (spkPrevious == pkChild)
    {
        return spkPrevious;
    }
    if (spkPrevious)
    {
        // The displaced child loses its parent and is returned, so the caller can keep it alive.
        spkPrevious->SetParent(nullptr);
    }
    if (pkChild)
    {
        pkChild->SetParent(this);
    }
    m_kChild[i] = pkChild;
    return spkPrevious;
}

SpatialPtr Node::GetChild(int i) const
{
    return i >= 0 && i < (int)m_kChild.size() ? m_kChild[i] : SpatialPtr();
}

void Node::Compress()
{
    // Empty slots are dropped and order is kept, so later indices shift: [A, empty, B] becomes [A,
    // B], and B moves from 2 to 1.
    std::vector<SpatialPtr> kKept;
    kKept.reserve(m_kChild.size());
    for (const SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            kKept.push_back(rkChild);
        }
    }
    m_kChild.swap(kKept);
}

// ---------------------------------------------------------------------------
// Updates and culling
// ---------------------------------------------------------------------------

void Node::UpdateWorldData(double dAppTime)
{
    // This node's own world data is updated before any child's UpdateGS runs.
    Spatial::UpdateWorldData(dAppTime);
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            rkChild->UpdateGS(dAppTime, false);
        }
    }
}

void Node::UpdateWorldBound()
{
    // A bound already marked current is left as it is.
    if (WorldBoundIsCurrent)
    {
        return;
    }
    // The first non-empty child's bound is copied, and each later one is grown in.
    bool bFound = false;
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            if (bFound)
            {
                WorldBound.GrowToContain(rkChild->WorldBound);
            }
            else
            {
                WorldBound = rkChild->WorldBound;
                bFound = true;
            }
        }
    }
    if (!bFound)
    {
        // With no children, the bound has zero radius at the node's world translation.
        WorldBound = BoundingVolume(World.GetTranslate(), 0.0f);
    }
}

void Node::UpdateState(std::vector<GlobalState*>* akGStack, std::vector<Light*>* pkLStack)
{
    // Each child's UpdateRS receives the same stacks that this node was given.
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            rkChild->UpdateRS(akGStack, pkLStack);
        }
    }
}

void Node::BeginEffects(Culler& rkCuller)
{
    // There is one bracket start per effect, each carrying this node and that effect.
    for (int i = 0; i < GetEffectQuantity(); i++)
    {
        rkCuller.Insert(this, GetEffect(i));
    }
}

void Node::EndEffects(Culler& rkCuller)
{
    // One end, given as (null, null), per effect. The count must equal BeginEffects' so the
    // culler's bracket stack stays balanced.
    for (int i = 0; i < GetEffectQuantity(); i++)
    {
        rkCuller.Insert(nullptr, nullptr);
    }
}

void Node::GetVisibleSet(Culler& rkCuller, bool bNoCull)
{
    // Children are visited between the brackets, and bNoCull is passed down unchanged.
    BeginEffects(rkCuller);
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            rkChild->OnGetVisibleSet(rkCuller, bNoCull);
        }
    }
    EndEffects(rkCuller);
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

Object* Node::GetObjectByName(const std::string& rkName)
{
    // The search checks this node first, then each child depth-first in slot order; the first
    // match is returned.
    Object* pkFound = Spatial::GetObjectByName(rkName);
    if (pkFound)
    {
        return pkFound;
    }
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild && (pkFound = rkChild->GetObjectByName(rkName)) != nullptr)
        {
            return pkFound;
        }
    }
    return nullptr;
}

void Node::GetAllObjectsByName(const std::string& rkName, std::vector<Object*>& rkObjects)
{
    Spatial::GetAllObjectsByName(rkName, rkObjects);
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            rkChild->GetAllObjectsByName(rkName, rkObjects);
        }
    }
}

Object* Node::GetObjectByID(unsigned int uiID)
{
    Object* pkFound = Spatial::GetObjectByID(uiID);
    if (pkFound)
    {
        return pkFound;
    }
    for (SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild && (pkFound = rkChild->GetObjectByID(uiID)) != nullptr)
        {
            return pkFound;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Streaming: the Spatial part, int32 slot count, one link per slot (0 for an
// empty slot).
// ---------------------------------------------------------------------------

void Node::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Spatial::Load(rkStream, pkLink);

    int iQuantity = 0;
    // The quantity is read with LINK_SIZE given as the size of each element.
    rkStream.ReadQuantity(iQuantity, Stream::LINK_SIZE);
    // All slots start empty. IDs are queued in slot order, one per slot, including empty ones.
    m_kChild.assign((size_t)iQuantity, SpatialPtr());
    for (int i = 0; i < iQuantity; i++)
    {
        Object* pkChildID = nullptr;
        rkStream.Read(pkChildID);
        if (pkLink)
        {
            pkLink->Add(pkChildID);
        }
    }
}

void Node::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Spatial::Link(rkStream, pkLink);

    // A link that does not resolve, or a child that another node already
    // took, leaves its slot empty.
    size_t uiQuantity = m_kChild.size();
    // Clearing and then resizing leaves every slot empty, so SetChild sees no stale child and
    // fills slots by index.
    m_kChild.clear();
    m_kChild.resize(uiQuantity);
    for (size_t i = 0; i < uiQuantity; i++)
    {
        Spatial* pkChild =
            pkLink ? rkStream.GetFromMap<Spatial>(pkLink->GetLinkID()) : nullptr;
        if (pkChild)
        {
            // SetChild refuses a child that CanAdopt rejects, such as one already parented
            // elsewhere, and that slot stays empty.
            SetChild((int)i, pkChild);
        }
    }
}

bool Node::Register(Stream& rkStream) const
{
    if (!Spatial::Register(rkStream))
    {
        return false;
    }
    for (const SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            // Empty slots are skipped during registration.
            rkChild->Register(rkStream);
        }
    }
    return true;
}

void Node::Save(Stream& rkStream) const
{
    Spatial::Save(rkStream);
    rkStream.Write((int)m_kChild.size());
    for (const SpatialPtr& rkChild : m_kChild)
    {
        // Empty slots are written as null links, so the slot positions are preserved.
        rkStream.Write(rkChild.Get());
    }
}

int Node::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // With 3 slots, for example, this adds INT_SIZE plus 3 times LINK_SIZE to the Spatial part.
    return Spatial::GetDiskUsed(rkVersion) + Stream::INT_SIZE
        + Stream::LINK_SIZE * (int)m_kChild.size();
}

StringTree* Node::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("child quantity =", (int)m_kChild.size()));
    pkTree->Append(Spatial::SaveStrings());
    for (const SpatialPtr& rkChild : m_kChild)
    {
        if (rkChild)
        {
            pkTree->Append(rkChild->SaveStrings());
        }
        else
        {
            // The placeholder keeps the printed children aligned with their slot positions.
            StringTree* pkEmpty = new StringTree;
            pkEmpty->Append(Format("empty slot"));
            pkTree->Append(pkEmpty);
        }
    }
    return pkTree;
}

}
