/*
 * Draws only one child of a Node: GetVisibleSet looks up the active slot, brackets that child with
 * the node's effect entries and culls it as usual. Streaming adds the active index after the Node
 * data.
 */
#include "Wm4SwitchNode.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, SwitchNode, Node);
WM4_IMPLEMENT_STREAM(SwitchNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(SwitchNode);

SwitchNode::SwitchNode() : m_iActiveChild(SN_INVALID_CHILD)
{
}

SwitchNode::~SwitchNode()
{
}

void SwitchNode::GetVisibleSet(Culler& rkCuller, bool bNoCull)
{
    // GetChild gives null for -1, out-of-range indices and empty slots, so nothing is added, not
    // even the effect entries.
    SpatialPtr spkChild = GetChild(m_iActiveChild);
    if (!spkChild)
    {
        return;
    }
    BeginEffects(rkCuller);
    spkChild->OnGetVisibleSet(rkCuller, bNoCull);
    EndEffects(rkCuller);
}

// Streaming: the Node part, then the int32 active child.

void SwitchNode::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Node::Load(rkStream, pkLink);
    int iActiveChild = SN_INVALID_CHILD;
    rkStream.Read(iActiveChild);
    // Negative stored values become SN_INVALID_CHILD.
    SetActiveChild(iActiveChild);
}

void SwitchNode::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Node::Link(rkStream, pkLink);
}

bool SwitchNode::Register(Stream& rkStream) const
{
    return Node::Register(rkStream);
}

void SwitchNode::Save(Stream& rkStream) const
{
    Node::Save(rkStream);
    rkStream.Write(m_iActiveChild);
}

int SwitchNode::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Node::GetDiskUsed(rkVersion) + Stream::INT_SIZE;
}

StringTree* SwitchNode::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("active child =", m_iActiveChild));
    pkTree->Append(Node::SaveStrings());
    return pkTree;
}

}
