// Layout of one vertex: how many float channels each attribute has.
// A count of 0 means the attribute is absent. The vertex is interleaved in
// this order: position, normal, colour units, texture-coordinate units, fog,
// point size, blend weight, blend indices, tangent, bitangent.
#pragma once

#include <vector>

namespace Wm4
{

class Attributes
{
public:
    // Most channels one attribute may have, and most colour or texture
    // units one vertex may carry.
    enum
    {
        MAX_CHANNELS = 4,
        MAX_UNITS = 16
    };

    Attributes();

    // Position.
    void SetPChannels(int iPChannels);
    int GetPChannels() const { return m_iPChannels; }
    bool HasPosition() const { return m_iPChannels > 0; }

    // Normal.
    void SetNChannels(int iNChannels);
    int GetNChannels() const { return m_iNChannels; }
    bool HasNormal() const { return m_iNChannels > 0; }

    // Colour units. Setting a unit grows the list; units in between stay
    // absent. An out-of-range unit is ignored.
    void SetCChannels(int iUnit, int iCChannels);
    int GetCChannels(int iUnit) const;
    bool HasColor(int iUnit) const { return GetCChannels(iUnit) > 0; }
    // Number of colour unit slots (highest unit present + 1).
    int GetMaxColors() const { return (int)m_kCChannels.size(); }

    // Texture-coordinate units.
    void SetTChannels(int iUnit, int iTChannels);
    int GetTChannels(int iUnit) const;
    bool HasTCoord(int iUnit) const { return GetTChannels(iUnit) > 0; }
    int GetMaxTCoords() const { return (int)m_kTChannels.size(); }

    // Fog coordinate.
    void SetFChannels(int iFChannels);
    int GetFChannels() const { return m_iFChannels; }
    bool HasFog() const { return m_iFChannels > 0; }

    // Point size.
    void SetPsChannels(int iPsChannels);
    int GetPsChannels() const { return m_iPsChannels; }
    bool HasPointSize() const { return m_iPsChannels > 0; }

    // Blend weight.
    void SetBwChannels(int iBwChannels);
    int GetBwChannels() const { return m_iBwChannels; }
    bool HasBlendWeight() const { return m_iBwChannels > 0; }

    // Blend indices.
    void SetBiChannels(int iBiChannels);
    int GetBiChannels() const { return m_iBiChannels; }
    bool HasBlendIndices() const { return m_iBiChannels > 0; }

    // Tangent.
    void SetTgChannels(int iTgChannels);
    int GetTgChannels() const { return m_iTgChannels; }
    bool HasTangent() const { return m_iTgChannels > 0; }

    // Bitangent.
    void SetBtChannels(int iBtChannels);
    int GetBtChannels() const { return m_iBtChannels; }
    bool HasBitangent() const { return m_iBtChannels > 0; }

    // Floats per vertex.
    int GetChannelQuantity() const { return m_iChannelQuantity; }

    // Offsets (in floats) of each attribute inside one vertex; -1 when the
    // attribute is absent.
    int GetPOffset() const { return m_iPOffset; }
    int GetNOffset() const { return m_iNOffset; }
    int GetCOffset(int iUnit) const;
    int GetTOffset(int iUnit) const;
    int GetFOffset() const { return m_iFOffset; }
    int GetPsOffset() const { return m_iPsOffset; }
    int GetBwOffset() const { return m_iBwOffset; }
    int GetBiOffset() const { return m_iBiOffset; }
    int GetTgOffset() const { return m_iTgOffset; }
    int GetBtOffset() const { return m_iBtOffset; }

    bool operator==(const Attributes& rkAttr) const;
    bool operator!=(const Attributes& rkAttr) const { return !operator==(rkAttr); }

private:
    static int Clamp(int iChannels);
    void UpdateOffsets();

    int m_iPChannels;
    int m_iNChannels;
    std::vector<int> m_kCChannels;
    std::vector<int> m_kTChannels;
    int m_iFChannels;
    int m_iPsChannels;
    int m_iBwChannels;
    int m_iBiChannels;
    int m_iTgChannels;
    int m_iBtChannels;

    int m_iChannelQuantity;
    int m_iPOffset;
    int m_iNOffset;
    std::vector<int> m_kCOffset;
    std::vector<int> m_kTOffset;
    int m_iFOffset;
    int m_iPsOffset;
    int m_iBwOffset;
    int m_iBiOffset;
    int m_iTgOffset;
    int m_iBtOffset;
};

}
