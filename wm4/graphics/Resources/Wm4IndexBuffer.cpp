/*
 * Keeps a mesh's indices in a vector of int and streams them as an int32 count followed by the
 * indices; GetDiskUsed must match that layout, and IsValidFor checks every index against a vertex
 * count.
 */
#include "Wm4IndexBuffer.h"

#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, IndexBuffer, Object);
WM4_IMPLEMENT_STREAM(IndexBuffer);
WM4_IMPLEMENT_DEFAULT_FACTORY(IndexBuffer);

IndexBuffer::IndexBuffer()
{
}

IndexBuffer::IndexBuffer(int iIndexQuantity)
{
    // A negative quantity, say -3, gives an empty buffer rather than being cast to a huge size_t.
    m_kIndex.assign(iIndexQuantity > 0 ? (size_t)iIndexQuantity : 0, 0);
}

IndexBuffer::IndexBuffer(const IndexBuffer* pkIBuffer)
{
    if (pkIBuffer)
    {
        m_kIndex = pkIBuffer->m_kIndex;
    }
}

IndexBuffer::~IndexBuffer()
{
    Release();
}

bool IndexBuffer::IsValidFor(int iVertexQuantity) const
{
    for (int iIndex : m_kIndex)
    {
        // An empty buffer passes for any count; a vertex count of 0 fails any index, and {0, 2, 3}
        // fails against 3 vertices at the index 3.
        if (iIndex < 0 || iIndex >= iVertexQuantity)
        {
            return false;
        }
    }
    return true;
}

// Streaming: the Object part, int32 count, the indices.

void IndexBuffer::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    int iQuantity = 0;
    rkStream.ReadQuantity(iQuantity, Stream::INT_SIZE);
    m_kIndex.assign((size_t)iQuantity, 0);
    rkStream.Read(iQuantity, m_kIndex.data());
}

void IndexBuffer::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool IndexBuffer::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void IndexBuffer::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    // The count goes first because Load reads it before the indices.
    rkStream.Write((int)m_kIndex.size());
    rkStream.Write((int)m_kIndex.size(), m_kIndex.data());
}

int IndexBuffer::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Object::GetDiskUsed(rkVersion) + Stream::INT_SIZE
        + Stream::INT_SIZE * (int)m_kIndex.size();
}

StringTree* IndexBuffer::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("index quantity =", (int)m_kIndex.size()));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
