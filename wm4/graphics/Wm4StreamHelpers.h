// Stream helpers shared by the graphics classes.
#pragma once

#include "Wm4BoundingVolume.h"
#include "Wm4Stream.h"

namespace Wm4
{

// Reads an int32 enumeration value; a value outside [0, iQuantity) fails the
// stream and gives eFallback.
template <class E>
E ReadEnum(Stream& rkStream, int iQuantity, E eFallback)
{
    int iValue = 0;
    rkStream.Read(iValue);
    if (iValue < 0 || iValue >= iQuantity)
    {
        rkStream.SetFailed();
        return eFallback;
    }
    return (E)iValue;
}

// A bounding sphere: centre (3 float32), radius (float32).
inline void ReadBound(Stream& rkStream, BoundingVolume& rkBound)
{
    Vector3f kCenter;
    float fRadius = 0.0f;
    rkStream.Read(kCenter);
    rkStream.Read(fRadius);
    rkBound.SetCenter(kCenter);
    rkBound.SetRadius(fRadius);
}

inline void WriteBound(Stream& rkStream, const BoundingVolume& rkBound)
{
    rkStream.Write(rkBound.GetCenter());
    rkStream.Write(rkBound.GetRadius());
}

constexpr int BOUND_SIZE = 4 * Stream::FLOAT_SIZE;

}
