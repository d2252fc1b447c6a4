/*
 * Three test object types plug into the Wm4 RTTI, stream and factory macros so tests can save,
 * load and dump small object graphs. Each Save writes its fields after Object::Save, and Load
 * reads them back in the same order. Object references are written as link IDs, queued on the Link
 * during Load, and turned back into objects in Link through the stream's map. GetDiskUsed adds up
 * the bytes Save writes. Constructors and destructors keep one shared live-object counter so tests
 * can spot leaks, and PostLink calls are counted across all nodes.
 */
#include "TestClasses.h"

#include "Wm4StringTree.h"

using namespace Wm4;

namespace Wm4Test
{

// A function-local static is built on first use, so the counter is ready even for objects created
// during static initialisation. Callers change it through the returned reference.
int& LiveObjects()
{
    static int s_iLive = 0;
    return s_iLive;
}

// Counts PostLink calls across every TestNode, alongside each node's own m_iPostLinkCalls.
int& PostLinkCalls()
{
    static int s_iCalls = 0;
    return s_iCalls;
}

// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(Wm4Test, TestController, Wm4::Object);
WM4_IMPLEMENT_STREAM(TestController);
WM4_IMPLEMENT_DEFAULT_FACTORY(TestController);

// Each constructor of the three types adds one and each destructor takes one away, so a count back
// at its starting value means none of these objects leaked.
TestController::TestController() { LiveObjects()++; }
TestController::~TestController() { LiveObjects()--; }

void TestController::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    rkStream.Read(m_iFrequency);
}

void TestController::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool TestController::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void TestController::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_iFrequency);
}

int TestController::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // INT_SIZE covers the single m_iFrequency that Save writes after the base data.
    return Object::GetDiskUsed(rkVersion) + Stream::INT_SIZE;
}

StringTree* TestController::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("frequency =", m_iFrequency));
    return pkTree;
}

// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(Wm4Test, TestNode, Wm4::Object);
WM4_IMPLEMENT_STREAM(TestNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(TestNode);

TestNode::TestNode() { LiveObjects()++; }

TestNode::TestNode(const std::string& rkName)
{
    SetName(rkName);
    LiveObjects()++;
}

TestNode::~TestNode() { LiveObjects()--; }

void TestNode::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    rkStream.Read(m_iValue);
    rkStream.Read(m_uiValue);
    rkStream.Read(m_fValue);
    rkStream.Read(m_dValue);
    rkStream.Read(m_bFlag);
    rkStream.Read(m_kText);
    rkStream.Read(m_kV2);
    rkStream.Read(m_kV3);
    rkStream.Read(m_kV4);
    rkStream.Read(m_kM3);
    rkStream.Read(m_kM4);
    rkStream.Read(m_kRGB);
    rkStream.Read(m_kRGBA);
    rkStream.Read(m_kTransform);
    // m_kChildren is only sized here and filled in Link. Link calls GetLinkID once per child, so
    // the IDs added in this loop must line up with the child slots one to one.
    int iQuantity = 0;
    rkStream.ReadQuantity(iQuantity, Stream::LINK_SIZE);
    m_kChildren.resize((size_t)iQuantity);
    for (int i = 0; i < iQuantity; i++)
    {
        Object* pkLinkID = nullptr;
        rkStream.Read(pkLinkID);
        pkLink->Add(pkLinkID);
    }
    // m_bFailPostLink follows the child IDs, matching the order in Save.
    rkStream.Read(m_bFailPostLink);
}

void TestNode::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
    for (Pointer<TestNode>& rspkChild : m_kChildren)
    {
        rspkChild = rkStream.GetFromMap<TestNode>(pkLink->GetLinkID());
    }
}

// Returns false when m_bFailPostLink was loaded as true, which lets a test make the post-link step
// fail.
bool TestNode::PostLink()
{
    m_iPostLinkCalls++;
    PostLinkCalls()++;
    return !m_bFailPostLink;
}

bool TestNode::Register(Stream& rkStream) const
{
    // Children are visited only after the base call returns true; null children are skipped, and
    // their results are ignored.
    if (!Object::Register(rkStream))
    {
        return false;
    }
    for (const Pointer<TestNode>& rspkChild : m_kChildren)
    {
        if (rspkChild)
        {
            rspkChild->Register(rkStream);
        }
    }
    return true;
}

void TestNode::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_iValue);
    rkStream.Write(m_uiValue);
    rkStream.Write(m_fValue);
    rkStream.Write(m_dValue);
    rkStream.Write(m_bFlag);
    rkStream.Write(m_kText);
    rkStream.Write(m_kV2);
    rkStream.Write(m_kV3);
    rkStream.Write(m_kV4);
    rkStream.Write(m_kM3);
    rkStream.Write(m_kM4);
    rkStream.Write(m_kRGB);
    rkStream.Write(m_kRGBA);
    rkStream.Write(m_kTransform);
    rkStream.Write((int)m_kChildren.size());
    for (const Pointer<TestNode>& rspkChild : m_kChildren)
    {
        rkStream.Write(rspkChild);
    }
    rkStream.Write(m_bFailPostLink);
    // m_iUncountedBytes zero bytes are written here, but GetDiskUsed does not count them and Load
    // does not read them.
    for (int i = 0; i < m_iUncountedBytes; i++)
    {
        rkStream.Write((unsigned char)0);
    }
}

bool TestNode::PostSave()
{
    m_iPostSaveCalls++;
    return !m_bFailPostSave;
}

int TestNode::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // The terms are: int 4, unsigned 4, float 4, double 8, bool 1, the string, Vector2f 8,
    // Vector3f 12, Vector4f 16, both matrices, RGB 12, RGBA 16, the transform, an int child count
    // 4, one link per child and the final bool 1. For example, two children add 2 * LINK_SIZE.
    return Object::GetDiskUsed(rkVersion) + 4 + 4 + 4 + 8 + 1
        + Stream::GetStringSize(m_kText) + 8 + 12 + 16 + Stream::MATRIX3_SIZE
        + Stream::MATRIX4_SIZE + 12 + 16 + Stream::TRANSFORMATION_SIZE + 4
        + (int)m_kChildren.size() * Stream::LINK_SIZE + 1;
}

Object* TestNode::GetObjectByName(const std::string& rkName)
{
    // Searches this node first, then each non-null child depth-first in order, stopping at the
    // first match.
    Object* pkFound = Object::GetObjectByName(rkName);
    for (size_t i = 0; !pkFound && i < m_kChildren.size(); i++)
    {
        if (m_kChildren[i])
        {
            pkFound = m_kChildren[i]->GetObjectByName(rkName);
        }
    }
    return pkFound;
}

StringTree* TestNode::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("value =", m_iValue));
    pkTree->Append(Format("text =", m_kText));
    for (const Pointer<TestNode>& rspkChild : m_kChildren)
    {
        if (rspkChild)
        {
            // A child becomes a nested subtree, while an empty slot becomes the line "empty
            // child", so slot positions stay visible in the dump.
            pkTree->Append(rspkChild->SaveStrings());
        }
        else
        {
            pkTree->Append("empty child");
        }
    }
    return pkTree;
}

// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(Wm4Test, TestLeaf, Wm4::Object);
WM4_IMPLEMENT_STREAM(TestLeaf);
WM4_IMPLEMENT_DEFAULT_FACTORY(TestLeaf);

TestLeaf::TestLeaf() { LiveObjects()++; }
TestLeaf::~TestLeaf() { LiveObjects()--; }

void TestLeaf::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    rkStream.Read(m_kLabel);
    Object* pkLinkID = nullptr;
    rkStream.Read(pkLinkID);
    // A single ID is queued, and Link resolves it untyped through GetFromMap into m_spkOther.
    pkLink->Add(pkLinkID);
    rkStream.Read(m_kMatrix);
}

void TestLeaf::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
    m_spkOther = rkStream.GetFromMap(pkLink->GetLinkID());
}

bool TestLeaf::Register(Stream& rkStream) const
{
    if (!Object::Register(rkStream))
    {
        return false;
    }
    if (m_spkOther)
    {
        m_spkOther->Register(rkStream);
    }
    return true;
}

void TestLeaf::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_kLabel);
    rkStream.Write(m_spkOther);
    rkStream.Write(m_kMatrix);
}

int TestLeaf::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Object::GetDiskUsed(rkVersion) + Stream::GetStringSize(m_kLabel) + Stream::LINK_SIZE
        + Stream::MATRIX3_SIZE;
}

StringTree* TestLeaf::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    // The base Object's strings go in as a nested subtree between the type line and the label.
    pkTree->Append(Object::SaveStrings());
    pkTree->Append(Format("label =", m_kLabel));
    pkTree->Append(Format("matrix =", m_kMatrix));
    // The referenced object is dumped as a nested subtree only when it is set.
    if (m_spkOther)
    {
        pkTree->Append(m_spkOther->SaveStrings());
    }
    return pkTree;
}

}
