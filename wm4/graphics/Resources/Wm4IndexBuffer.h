// Vertex indices of a mesh (three per triangle).
#pragma once

#include "Wm4Bindable.h"
#include "Wm4Object.h"

#include <vector>

namespace Wm4
{

class IndexBuffer : public Object, public Bindable
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(IndexBuffer);

public:
    // iIndexQuantity zero indices; a negative quantity gives an empty buffer.
    IndexBuffer(int iIndexQuantity);
    // A copy of the indices (not of the renderer copies).
    IndexBuffer(const IndexBuffer* pkIBuffer);
    virtual ~IndexBuffer();

    int GetIndexQuantity() const { return (int)m_kIndex.size(); }
    // Null for an empty buffer.
    int* GetData() { return m_kIndex.empty() ? nullptr : m_kIndex.data(); }
    const int* GetData() const { return m_kIndex.empty() ? nullptr : m_kIndex.data(); }

    // True when every index lies in [0, iVertexQuantity).
    bool IsValidFor(int iVertexQuantity) const;

protected:
    IndexBuffer();

    std::vector<int> m_kIndex;
};

typedef Pointer<IndexBuffer> IndexBufferPtr;

WM4_REGISTER_STREAM(IndexBuffer);

}
