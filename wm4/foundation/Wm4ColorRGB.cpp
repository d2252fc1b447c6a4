/*
 * Defines the constants and the comparison, arithmetic and range operations of ColorRGB and
 * ColorRGBA. Private helpers work on raw float arrays with a channel count, so both classes share
 * one implementation. The binary operators build a new colour channel by channel, and the compound
 * operators assign that result back. No arithmetic clamps, so results may leave [0, 1] until Clamp
 * or ScaleByMax is called.
 */
#include "Wm4ColorRGB.h"

namespace Wm4
{

const ColorRGB ColorRGB::BLACK(0.0f, 0.0f, 0.0f);
const ColorRGB ColorRGB::WHITE(1.0f, 1.0f, 1.0f);
const ColorRGB ColorRGB::INVALID(-1.0f, -1.0f, -1.0f);

// The alpha of this BLACK is 1, so it differs from a default-built ColorRGBA, which is transparent
// black.
const ColorRGBA ColorRGBA::BLACK(0.0f, 0.0f, 0.0f, 1.0f);
const ColorRGBA ColorRGBA::WHITE(1.0f, 1.0f, 1.0f, 1.0f);
const ColorRGBA ColorRGBA::INVALID(-1.0f, -1.0f, -1.0f, -1.0f);

namespace
{
// Compares exactly, with no tolerance. A NaN channel makes a colour unequal even to itself, and -0
// counts as equal to 0.
template <int N>
bool Equal(const float* afA, const float* afB)
{
    for (int i = 0; i < N; i++)
    {
        if (afA[i] != afB[i])
        {
            return false;
        }
    }
    return true;
}

// Orders lexicographically, so the first channel that differs decides. For example, (0.2, 0.9, 0)
// is less than (0.3, 0, 0) because red decides. Equal tuples give false, which suits sorting and
// ordered containers.
template <int N>
bool Less(const float* afA, const float* afB)
{
    for (int i = 0; i < N; i++)
    {
        if (afA[i] != afB[i])
        {
            return afA[i] < afB[i];
        }
    }
    return false;
}

// For example, 1.5 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons and stays NaN.
void ClampChannels(float* afTuple, int iQuantity)
{
    for (int i = 0; i < iQuantity; i++)
    {
        afTuple[i] = afTuple[i] < 0.0f ? 0.0f : (afTuple[i] > 1.0f ? 1.0f : afTuple[i]);
    }
}

// Looks only at the first three channels, even for RGBA. For example, (2, 1, 0.5) has a maximum of
// 2 and becomes (1, 0.5, 0.25). Colours whose maximum is at most 1, including those with negative
// channels, are left unchanged. Because the maximum is above 1 whenever the division runs, it
// never divides by zero.
void ScaleChannels(float* afTuple)
{
    float fMax = afTuple[0];
    for (int i = 1; i < 3; i++)
    {
        if (afTuple[i] > fMax)
        {
            fMax = afTuple[i];
        }
    }
    if (fMax > 1.0f)
    {
        float fInvMax = 1.0f / fMax;
        for (int i = 0; i < 3; i++)
        {
            afTuple[i] *= fInvMax;
        }
    }
}
}

bool ColorRGB::operator==(const ColorRGB& rkC) const { return Equal<3>(m_afTuple, rkC.m_afTuple); }
bool ColorRGB::operator<(const ColorRGB& rkC) const { return Less<3>(m_afTuple, rkC.m_afTuple); }

ColorRGB ColorRGB::operator+(const ColorRGB& rkC) const
{
    return ColorRGB(m_afTuple[0] + rkC[0], m_afTuple[1] + rkC[1], m_afTuple[2] + rkC[2]);
}

ColorRGB ColorRGB::operator-(const ColorRGB& rkC) const
{
    return ColorRGB(m_afTuple[0] - rkC[0], m_afTuple[1] - rkC[1], m_afTuple[2] - rkC[2]);
}

ColorRGB ColorRGB::operator*(const ColorRGB& rkC) const
{
    return ColorRGB(m_afTuple[0] * rkC[0], m_afTuple[1] * rkC[1], m_afTuple[2] * rkC[2]);
}

ColorRGB ColorRGB::operator*(float fScalar) const
{
    return ColorRGB(m_afTuple[0] * fScalar, m_afTuple[1] * fScalar, m_afTuple[2] * fScalar);
}

// Each compound operator goes through its binary operator, so the two forms always agree.
ColorRGB& ColorRGB::operator+=(const ColorRGB& rkC) { return *this = *this + rkC; }
ColorRGB& ColorRGB::operator-=(const ColorRGB& rkC) { return *this = *this - rkC; }
ColorRGB& ColorRGB::operator*=(const ColorRGB& rkC) { return *this = *this * rkC; }
ColorRGB& ColorRGB::operator*=(float fScalar) { return *this = *this * fScalar; }

void ColorRGB::Clamp() { ClampChannels(m_afTuple, 3); }
void ColorRGB::ScaleByMax() { ScaleChannels(m_afTuple); }

bool ColorRGBA::operator==(const ColorRGBA& rkC) const { return Equal<4>(m_afTuple, rkC.m_afTuple); }
bool ColorRGBA::operator<(const ColorRGBA& rkC) const { return Less<4>(m_afTuple, rkC.m_afTuple); }

ColorRGBA ColorRGBA::operator+(const ColorRGBA& rkC) const
{
    return ColorRGBA(m_afTuple[0] + rkC[0], m_afTuple[1] + rkC[1], m_afTuple[2] + rkC[2],
        m_afTuple[3] + rkC[3]);
}

ColorRGBA ColorRGBA::operator-(const ColorRGBA& rkC) const
{
    return ColorRGBA(m_afTuple[0] - rkC[0], m_afTuple[1] - rkC[1], m_afTuple[2] - rkC[2],
        m_afTuple[3] - rkC[3]);
}

ColorRGBA ColorRGBA::operator*(const ColorRGBA& rkC) const
{
    return ColorRGBA(m_afTuple[0] * rkC[0], m_afTuple[1] * rkC[1], m_afTuple[2] * rkC[2],
        m_afTuple[3] * rkC[3]);
}

ColorRGBA ColorRGBA::operator*(float fScalar) const
{
    return ColorRGBA(m_afTuple[0] * fScalar, m_afTuple[1] * fScalar, m_afTuple[2] * fScalar,
        m_afTuple[3] * fScalar);
}

ColorRGBA& ColorRGBA::operator+=(const ColorRGBA& rkC) { return *this = *this + rkC; }
ColorRGBA& ColorRGBA::operator-=(const ColorRGBA& rkC) { return *this = *this - rkC; }
ColorRGBA& ColorRGBA::operator*=(const ColorRGBA& rkC) { return *this = *this * rkC; }
ColorRGBA& ColorRGBA::operator*=(float fScalar) { return *this = *this * fScalar; }

void ColorRGBA::Clamp() { ClampChannels(m_afTuple, 4); }

// Alpha is left out of the maximum and is clamped on its own. For example, (2, 1, 0, 3) becomes
// (1, 0.5, 0, 1).
void ColorRGBA::ScaleByMax()
{
    ScaleChannels(m_afTuple);
    ClampChannels(&m_afTuple[3], 1);
}

}
