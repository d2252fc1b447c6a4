/*
 * Stores a mesh's vertices as one interleaved float array: vertex i occupies channel-quantity
 * floats starting at i times that quantity, and the Attributes layout tells at what offset and
 * with how many channels each attribute sits inside a vertex. Raw accessors return a pointer into
 * that array or null; the typed accessors view such a pointer as a vector or colour when the
 * attribute has enough channels, and otherwise fall back to a shared scratch value or a default
 * copy. Streaming writes the layout, the vertex count and the floats, and Load checks each count
 * before it sizes the array.
 */
#include "Wm4VertexBuffer.h"

#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, VertexBuffer, Object);
WM4_IMPLEMENT_STREAM(VertexBuffer);
WM4_IMPLEMENT_DEFAULT_FACTORY(VertexBuffer);

namespace
{
// Returned by the typed accessors when the request cannot be served, so a
// caller error never writes outside the buffer.
template <class T>
T& Scratch()
{
    // One shared value per type, reset on each call so that a reader gets T() and not whatever the
    // previous bad request wrote; writes into it are lost.
    static T s_kValue;
    s_kValue = T();
    return s_kValue;
}

// How many floats a T spans in the channel.
template <class T>
constexpr int FloatCount()
{
    static_assert(sizeof(T) % sizeof(float) == 0, "a tuple type holds floats only");
    // A type of three floats spans 3 channels; float itself spans 1, which TCoord1 relies on.
    return (int)(sizeof(T) / sizeof(float));
}

// The tuple seen as a T when its channel has room for one; the scratch
// value otherwise.
template <class T>
T& TupleAs(int iChannels, float* afTuple)
{
    // A 2-channel position asked for as a Vector3f needs 3 floats and gets the scratch value, as
    // does a null tuple from a bad vertex index.
    return iChannels >= FloatCount<T>() && afTuple ? *reinterpret_cast<T*>(afTuple)
                                                  : Scratch<T>();
}

// A copy of the tuple as a T, or the default when its channel has no room
// for one.
template <class T>
T TupleCopy(int iChannels, const float* afTuple, const T& rkDefault)
{
    return iChannels >= FloatCount<T>() && afTuple ? T(afTuple) : rkDefault;
}
}

VertexBuffer::VertexBuffer() : m_iVertexQuantity(0)
{
}

VertexBuffer::VertexBuffer(const Attributes& rkAttributes, int iVertexQuantity)
    : m_kAttributes(rkAttributes), m_iVertexQuantity(iVertexQuantity > 0 ? iVertexQuantity : 0)
{
    // Zero-filled; 4 vertices of 8 channels each give 32 floats.
    m_kChannel.assign((size_t)m_iVertexQuantity * (size_t)m_kAttributes.GetChannelQuantity(),
        0.0f);
}

VertexBuffer::VertexBuffer(const VertexBuffer* pkVBuffer) : m_iVertexQuantity(0)
{
    // Copies the layout, vertex count and floats; a null source leaves an empty buffer.
    if (pkVBuffer)
    {
        m_kAttributes = pkVBuffer->m_kAttributes;
        m_iVertexQuantity = pkVBuffer->m_iVertexQuantity;
        m_kChannel = pkVBuffer->m_kChannel;
    }
}

VertexBuffer::~VertexBuffer()
{
    // Drop the renderer copies while the object is still a vertex buffer.
    Release();
}

float* VertexBuffer::Tuple(int iOffset, int i)
{
    // A negative offset or a vertex index outside [0, vertex quantity) gives null, which the typed
    // accessors turn into their fallback.
    if (iOffset < 0 || i < 0 || i >= m_iVertexQuantity)
    {
        return nullptr;
    }
    // With 8 channels per vertex, offset 3 of vertex 2 is element 2 * 8 + 3 = 19.
    return &m_kChannel[(size_t)i * (size_t)m_kAttributes.GetChannelQuantity() + (size_t)iOffset];
}

const float* VertexBuffer::Tuple(int iOffset, int i) const
{
    // Shares the non-const bounds check; the non-const version does not modify the buffer.
    return const_cast<VertexBuffer*>(this)->Tuple(iOffset, i);
}

float* VertexBuffer::PositionTuple(int i)
{
    return Tuple(m_kAttributes.GetPOffset(), i);
}

const float* VertexBuffer::PositionTuple(int i) const
{
    return Tuple(m_kAttributes.GetPOffset(), i);
}

float* VertexBuffer::NormalTuple(int i)
{
    return Tuple(m_kAttributes.GetNOffset(), i);
}

const float* VertexBuffer::NormalTuple(int i) const
{
    return Tuple(m_kAttributes.GetNOffset(), i);
}

float* VertexBuffer::ColorTuple(int iUnit, int i)
{
    return Tuple(m_kAttributes.GetCOffset(iUnit), i);
}

const float* VertexBuffer::ColorTuple(int iUnit, int i) const
{
    return Tuple(m_kAttributes.GetCOffset(iUnit), i);
}

float* VertexBuffer::TCoordTuple(int iUnit, int i)
{
    return Tuple(m_kAttributes.GetTOffset(iUnit), i);
}

const float* VertexBuffer::TCoordTuple(int iUnit, int i) const
{
    return Tuple(m_kAttributes.GetTOffset(iUnit), i);
}

float* VertexBuffer::FogTuple(int i)
{
    return Tuple(m_kAttributes.GetFOffset(), i);
}

float* VertexBuffer::PointSizeTuple(int i)
{
    return Tuple(m_kAttributes.GetPsOffset(), i);
}

float* VertexBuffer::BlendWeightTuple(int i)
{
    return Tuple(m_kAttributes.GetBwOffset(), i);
}

float* VertexBuffer::BlendIndicesTuple(int i)
{
    return Tuple(m_kAttributes.GetBiOffset(), i);
}

float* VertexBuffer::TangentTuple(int i)
{
    return Tuple(m_kAttributes.GetTgOffset(), i);
}

const float* VertexBuffer::TangentTuple(int i) const
{
    return Tuple(m_kAttributes.GetTgOffset(), i);
}

float* VertexBuffer::BitangentTuple(int i)
{
    return Tuple(m_kAttributes.GetBtOffset(), i);
}

const float* VertexBuffer::BitangentTuple(int i) const
{
    return Tuple(m_kAttributes.GetBtOffset(), i);
}

Vector3f& VertexBuffer::Position3(int i)
{
    // A reference into the array, so writes through it change the vertex.
    return TupleAs<Vector3f>(m_kAttributes.GetPChannels(), PositionTuple(i));
}

Vector3f VertexBuffer::Position3(int i) const
{
    // The const form copies, giving Vector3f::ZERO when the tuple is missing or too short.
    return TupleCopy<Vector3f>(m_kAttributes.GetPChannels(), PositionTuple(i), Vector3f::ZERO);
}

Vector3f& VertexBuffer::Normal3(int i)
{
    return TupleAs<Vector3f>(m_kAttributes.GetNChannels(), NormalTuple(i));
}

Vector3f VertexBuffer::Normal3(int i) const
{
    return TupleCopy<Vector3f>(m_kAttributes.GetNChannels(), NormalTuple(i), Vector3f::ZERO);
}

ColorRGB& VertexBuffer::Color3(int iUnit, int i)
{
    return TupleAs<ColorRGB>(m_kAttributes.GetCChannels(iUnit), ColorTuple(iUnit, i));
}

ColorRGBA& VertexBuffer::Color4(int iUnit, int i)
{
    // Color4 needs the unit to have as many channels as ColorRGBA holds floats; Color3 reads the
    // same channels with fewer required.
    return TupleAs<ColorRGBA>(m_kAttributes.GetCChannels(iUnit), ColorTuple(iUnit, i));
}

ColorRGBA VertexBuffer::Color4(int iUnit, int i) const
{
    return TupleCopy<ColorRGBA>(m_kAttributes.GetCChannels(iUnit), ColorTuple(iUnit, i),
        ColorRGBA());
}

float& VertexBuffer::TCoord1(int iUnit, int i)
{
    return TupleAs<float>(m_kAttributes.GetTChannels(iUnit), TCoordTuple(iUnit, i));
}

Vector2f& VertexBuffer::TCoord2(int iUnit, int i)
{
    return TupleAs<Vector2f>(m_kAttributes.GetTChannels(iUnit), TCoordTuple(iUnit, i));
}

Vector2f VertexBuffer::TCoord2(int iUnit, int i) const
{
    return TupleCopy<Vector2f>(m_kAttributes.GetTChannels(iUnit), TCoordTuple(iUnit, i),
        Vector2f::ZERO);
}

Vector3f& VertexBuffer::TCoord3(int iUnit, int i)
{
    return TupleAs<Vector3f>(m_kAttributes.GetTChannels(iUnit), TCoordTuple(iUnit, i));
}

Vector4f& VertexBuffer::TCoord4(int iUnit, int i)
{
    return TupleAs<Vector4f>(m_kAttributes.GetTChannels(iUnit), TCoordTuple(iUnit, i));
}

Vector3f& VertexBuffer::Tangent3(int i)
{
    return TupleAs<Vector3f>(m_kAttributes.GetTgChannels(), TangentTuple(i));
}

Vector3f& VertexBuffer::Bitangent3(int i)
{
    return TupleAs<Vector3f>(m_kAttributes.GetBtChannels(), BitangentTuple(i));
}

// ---------------------------------------------------------------------------
// Streaming: the Object part; the layout as int32 channel counts (position,
// normal, colour unit count and each unit, texture unit count and each unit,
// fog, point size, blend weight, blend indices, tangent, bitangent); the
// vertex count; the floats.
// ---------------------------------------------------------------------------

namespace
{
bool ReadChannels(Stream& rkStream, int& riChannels)
{
    rkStream.Read(riChannels);
    // A count outside [0, MAX_CHANNELS] fails the stream and reads as 0, so a damaged file cannot
    // size the layout; reading goes on, and the failure is caught before the vertex array is
    // sized.
    if (riChannels < 0 || riChannels > Attributes::MAX_CHANNELS)
    {
        rkStream.SetFailed();
        riChannels = 0;
        return false;
    }
    return true;
}
}

void VertexBuffer::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);

    Attributes kAttr;
    int iChannels = 0;
    ReadChannels(rkStream, iChannels);
    kAttr.SetPChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetNChannels(iChannels);

    int iUnits = 0;
    rkStream.Read(iUnits);
    // A unit count outside [0, MAX_UNITS] fails the stream and is read as 0, so no unit loop runs
    // on it.
    if (iUnits < 0 || iUnits > Attributes::MAX_UNITS)
    {
        rkStream.SetFailed();
        iUnits = 0;
    }
    for (int iUnit = 0; iUnit < iUnits; iUnit++)
    {
        ReadChannels(rkStream, iChannels);
        kAttr.SetCChannels(iUnit, iChannels);
    }
    rkStream.Read(iUnits);
    if (iUnits < 0 || iUnits > Attributes::MAX_UNITS)
    {
        rkStream.SetFailed();
        iUnits = 0;
    }
    for (int iUnit = 0; iUnit < iUnits; iUnit++)
    {
        ReadChannels(rkStream, iChannels);
        kAttr.SetTChannels(iUnit, iChannels);
    }
    ReadChannels(rkStream, iChannels);
    kAttr.SetFChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetPsChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetBwChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetBiChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetTgChannels(iChannels);
    ReadChannels(rkStream, iChannels);
    kAttr.SetBtChannels(iChannels);
    // The layout is replaced only once all of it is read.
    m_kAttributes = kAttr;

    // Each vertex needs its floats in what is left of the data.
    int iBytesEach = Stream::FLOAT_SIZE * m_kAttributes.GetChannelQuantity();
    int iQuantity = 0;
    // With no channels a vertex has no bytes to check against what remains, so the count is read
    // plainly and only a negative value is rejected.
    if (iBytesEach > 0)
    {
        rkStream.ReadQuantity(iQuantity, iBytesEach);
    }
    else
    {
        rkStream.Read(iQuantity);
        if (iQuantity < 0)
        {
            rkStream.SetFailed();
            iQuantity = 0;
        }
    }
    // Any earlier failure, including a bad channel or unit count, leaves the buffer empty instead
    // of sizing it from damaged data.
    if (rkStream.HasFailed())
    {
        iQuantity = 0;
    }
    m_iVertexQuantity = iQuantity;
    m_kChannel.assign((size_t)iQuantity * (size_t)m_kAttributes.GetChannelQuantity(), 0.0f);
    // Reads exactly vertex count times channel quantity floats, the amount Save writes.
    rkStream.Read((int)m_kChannel.size(), m_kChannel.data());
}

void VertexBuffer::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
}

bool VertexBuffer::Register(Stream& rkStream) const
{
    return Object::Register(rkStream);
}

void VertexBuffer::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    // Each field must stay in the order Load reads it.
    rkStream.Write(m_kAttributes.GetPChannels());
    rkStream.Write(m_kAttributes.GetNChannels());
    rkStream.Write(m_kAttributes.GetMaxColors());
    for (int iUnit = 0; iUnit < m_kAttributes.GetMaxColors(); iUnit++)
    {
        rkStream.Write(m_kAttributes.GetCChannels(iUnit));
    }
    rkStream.Write(m_kAttributes.GetMaxTCoords());
    for (int iUnit = 0; iUnit < m_kAttributes.GetMaxTCoords(); iUnit++)
    {
        rkStream.Write(m_kAttributes.GetTChannels(iUnit));
    }
    rkStream.Write(m_kAttributes.GetFChannels());
    rkStream.Write(m_kAttributes.GetPsChannels());
    rkStream.Write(m_kAttributes.GetBwChannels());
    rkStream.Write(m_kAttributes.GetBiChannels());
    rkStream.Write(m_kAttributes.GetTgChannels());
    rkStream.Write(m_kAttributes.GetBtChannels());
    // The vertex count is written before the floats so that Load can size the array; the float
    // count itself follows from the layout.
    rkStream.Write(m_iVertexQuantity);
    rkStream.Write((int)m_kChannel.size(), m_kChannel.data());
}

int VertexBuffer::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Ints for position and normal (2), the colour unit count (1) and one per unit, the texture
    // unit count (1) and one per unit, and the six single attributes; then the vertex count and
    // the floats. One colour unit and two texture units give 13 ints before the vertex count.
    return Object::GetDiskUsed(rkVersion)
        + Stream::INT_SIZE * (2 + 1 + m_kAttributes.GetMaxColors() + 1
            + m_kAttributes.GetMaxTCoords() + 6)
        + Stream::INT_SIZE + Stream::FLOAT_SIZE * (int)m_kChannel.size();
}

StringTree* VertexBuffer::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("vertex quantity =", m_iVertexQuantity));
    pkTree->Append(Format("channels per vertex =", m_kAttributes.GetChannelQuantity()));
    pkTree->Append(Format("position channels =", m_kAttributes.GetPChannels()));
    pkTree->Append(Format("normal channels =", m_kAttributes.GetNChannels()));
    pkTree->Append(Format("color units =", m_kAttributes.GetMaxColors()));
    pkTree->Append(Format("texture units =", m_kAttributes.GetMaxTCoords()));
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
