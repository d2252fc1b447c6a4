/*
 * Implements the vertex layout. Each setter clamps its channel count to 0..MAX_CHANNELS and then
 * recomputes every offset and the floats-per-vertex total from scratch, so the offsets match the
 * current counts after every call. Colour and texture units live in vectors that grow to the
 * highest unit set and shrink again when trailing units are set to 0. Equality compares only the
 * counts, because the offsets follow from them.
 */
#include "Wm4Attributes.h"

#include <cstddef>

namespace Wm4
{

Attributes::Attributes()
    : m_iPChannels(0), m_iNChannels(0), m_iFChannels(0), m_iPsChannels(0),
      m_iBwChannels(0), m_iBiChannels(0), m_iTgChannels(0), m_iBtChannels(0)
{
    // Every count is 0 here, so every offset comes out -1 and the channel quantity 0.
    UpdateOffsets();
}

int Attributes::Clamp(int iChannels)
{
    if (iChannels < 0)
    {
        return 0;
    }
    // Example: 7 becomes 4, -2 becomes 0, and 3 stays 3.
    return iChannels > MAX_CHANNELS ? MAX_CHANNELS : iChannels;
}

void Attributes::SetPChannels(int iPChannels)
{
    m_iPChannels = Clamp(iPChannels);
    UpdateOffsets();
}

void Attributes::SetNChannels(int iNChannels)
{
    m_iNChannels = Clamp(iNChannels);
    UpdateOffsets();
}

void Attributes::SetCChannels(int iUnit, int iCChannels)
{
    // A unit outside 0..MAX_UNITS-1 leaves the layout unchanged.
    if (iUnit < 0 || iUnit >= MAX_UNITS)
    {
        return;
    }
    if (iUnit >= (int)m_kCChannels.size())
    {
        // Units in between are filled with 0, which means absent.
        m_kCChannels.resize(iUnit + 1, 0);
    }
    m_kCChannels[iUnit] = Clamp(iCChannels);
    // Trailing absent units are trimmed so GetMaxColors reports the highest present unit + 1; for
    // example {2,0,3} with unit 2 set to 0 becomes {2,0,0} and then {2}.
    while (!m_kCChannels.empty() && m_kCChannels.back() == 0)
    {
        m_kCChannels.pop_back();
    }
    UpdateOffsets();
}

int Attributes::GetCChannels(int iUnit) const
{
    if (iUnit < 0 || iUnit >= (int)m_kCChannels.size())
    {
        return 0;
    }
    return m_kCChannels[iUnit];
}

void Attributes::SetTChannels(int iUnit, int iTChannels)
{
    if (iUnit < 0 || iUnit >= MAX_UNITS)
    {
        return;
    }
    if (iUnit >= (int)m_kTChannels.size())
    {
        m_kTChannels.resize(iUnit + 1, 0);
    }
    m_kTChannels[iUnit] = Clamp(iTChannels);
    // Same trimming as for colour units, so GetMaxTCoords reports the highest present unit + 1.
    while (!m_kTChannels.empty() && m_kTChannels.back() == 0)
    {
        m_kTChannels.pop_back();
    }
    UpdateOffsets();
}

int Attributes::GetTChannels(int iUnit) const
{
    if (iUnit < 0 || iUnit >= (int)m_kTChannels.size())
    {
        return 0;
    }
    return m_kTChannels[iUnit];
}

void Attributes::SetFChannels(int iFChannels)
{
    m_iFChannels = Clamp(iFChannels);
    UpdateOffsets();
}

void Attributes::SetPsChannels(int iPsChannels)
{
    m_iPsChannels = Clamp(iPsChannels);
    UpdateOffsets();
}

void Attributes::SetBwChannels(int iBwChannels)
{
    m_iBwChannels = Clamp(iBwChannels);
    UpdateOffsets();
}

void Attributes::SetBiChannels(int iBiChannels)
{
    m_iBiChannels = Clamp(iBiChannels);
    UpdateOffsets();
}

void Attributes::SetTgChannels(int iTgChannels)
{
    m_iTgChannels = Clamp(iTgChannels);
    UpdateOffsets();
}

void Attributes::SetBtChannels(int iBtChannels)
{
    m_iBtChannels = Clamp(iBtChannels);
    UpdateOffsets();
}

int Attributes::GetCOffset(int iUnit) const
{
    if (iUnit < 0 || iUnit >= (int)m_kCOffset.size())
    {
        // Returns -1 for units past the list; absent units inside it already hold -1 from
        // UpdateOffsets.
        return -1;
    }
    return m_kCOffset[iUnit];
}

int Attributes::GetTOffset(int iUnit) const
{
    if (iUnit < 0 || iUnit >= (int)m_kTOffset.size())
    {
        return -1;
    }
    return m_kTOffset[iUnit];
}

void Attributes::UpdateOffsets()
{
    int iOffset = 0;
    // kPlace gives a present attribute the running offset and advances it by its channel count; an
    // absent attribute gets -1 and takes no room.
    auto kPlace = [&iOffset](int iChannels)
    {
        if (iChannels <= 0)
        {
            return -1;
        }
        int iAt = iOffset;
        iOffset += iChannels;
        return iAt;
    };

    // The call order fixes the interleaved layout. Example: position 3, normal 3, colour unit 0
    // with 4, texture units {0, 2} gives offsets 0, 3, 6, T0 -1, T1 10, and 12 floats per vertex.
    m_iPOffset = kPlace(m_iPChannels);
    m_iNOffset = kPlace(m_iNChannels);
    m_kCOffset.resize(m_kCChannels.size());
    for (std::size_t i = 0; i < m_kCChannels.size(); i++)
    {
        m_kCOffset[i] = kPlace(m_kCChannels[i]);
    }
    m_kTOffset.resize(m_kTChannels.size());
    for (std::size_t i = 0; i < m_kTChannels.size(); i++)
    {
        m_kTOffset[i] = kPlace(m_kTChannels[i]);
    }
    m_iFOffset = kPlace(m_iFChannels);
    m_iPsOffset = kPlace(m_iPsChannels);
    m_iBwOffset = kPlace(m_iBwChannels);
    m_iBiOffset = kPlace(m_iBiChannels);
    m_iTgOffset = kPlace(m_iTgChannels);
    m_iBtOffset = kPlace(m_iBtChannels);
    m_iChannelQuantity = iOffset;
}

bool Attributes::operator==(const Attributes& rkAttr) const
{
    // Offsets are not compared because they derive from the counts; the trimmed unit vectors let
    // layouts built in different orders compare equal.
    return m_iPChannels == rkAttr.m_iPChannels
        && m_iNChannels == rkAttr.m_iNChannels
        && m_kCChannels == rkAttr.m_kCChannels
        && m_kTChannels == rkAttr.m_kTChannels
        && m_iFChannels == rkAttr.m_iFChannels
        && m_iPsChannels == rkAttr.m_iPsChannels
        && m_iBwChannels == rkAttr.m_iBwChannels
        && m_iBiChannels == rkAttr.m_iBiChannels
        && m_iTgChannels == rkAttr.m_iTgChannels
        && m_iBtChannels == rkAttr.m_iBtChannels;
}

}
