// Interleaved vertex data laid out by Attributes.
#pragma once

#include "Wm4Attributes.h"
#include "Wm4Bindable.h"
#include "Wm4ColorRGB.h"
#include "Wm4Object.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

#include <vector>

namespace Wm4
{

class VertexBuffer : public Object, public Bindable
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(VertexBuffer);

public:
    // iVertexQuantity vertices of the layout, all channels zero. A negative
    // quantity gives an empty buffer.
    VertexBuffer(const Attributes& rkAttributes, int iVertexQuantity);
    // A copy of the data (not of the renderer copies).
    VertexBuffer(const VertexBuffer* pkVBuffer);
    virtual ~VertexBuffer();

    const Attributes& GetAttributes() const { return m_kAttributes; }
    int GetVertexQuantity() const { return m_iVertexQuantity; }
    // Floats per vertex.
    int GetChannelQuantity() const { return m_kAttributes.GetChannelQuantity(); }
    // All floats, vertex after vertex; null for an empty buffer.
    float* GetData() { return m_kChannel.empty() ? nullptr : m_kChannel.data(); }
    const float* GetData() const { return m_kChannel.empty() ? nullptr : m_kChannel.data(); }
    int GetDataQuantity() const { return (int)m_kChannel.size(); }

    // The first float of an attribute of vertex i; null when the attribute
    // is absent or i is out of range.
    float* PositionTuple(int i);
    const float* PositionTuple(int i) const;
    float* NormalTuple(int i);
    const float* NormalTuple(int i) const;
    float* ColorTuple(int iUnit, int i);
    const float* ColorTuple(int iUnit, int i) const;
    float* TCoordTuple(int iUnit, int i);
    const float* TCoordTuple(int iUnit, int i) const;
    float* FogTuple(int i);
    float* PointSizeTuple(int i);
    float* BlendWeightTuple(int i);
    float* BlendIndicesTuple(int i);
    float* TangentTuple(int i);
    const float* TangentTuple(int i) const;
    float* BitangentTuple(int i);
    const float* BitangentTuple(int i) const;

    // Typed access. The attribute must be present with at least that many
    // channels and i must be in range; otherwise a scratch value that is
    // not part of the buffer is returned.
    Vector3f& Position3(int i);
    Vector3f Position3(int i) const;
    Vector3f& Normal3(int i);
    Vector3f Normal3(int i) const;
    ColorRGB& Color3(int iUnit, int i);
    ColorRGBA& Color4(int iUnit, int i);
    ColorRGBA Color4(int iUnit, int i) const;
    float& TCoord1(int iUnit, int i);
    Vector2f& TCoord2(int iUnit, int i);
    Vector2f TCoord2(int iUnit, int i) const;
    Vector3f& TCoord3(int iUnit, int i);
    Vector4f& TCoord4(int iUnit, int i);
    Vector3f& Tangent3(int i);
    Vector3f& Bitangent3(int i);

protected:
    VertexBuffer();

    float* Tuple(int iOffset, int i);
    const float* Tuple(int iOffset, int i) const;

    Attributes m_kAttributes;
    int m_iVertexQuantity;
    std::vector<float> m_kChannel;
};

typedef Pointer<VertexBuffer> VertexBufferPtr;

WM4_REGISTER_STREAM(VertexBuffer);

}
