/*
 * Reads and orders three-part version numbers. The text constructor starts all three parts at -1
 * and fills them in order, stopping at the first part it cannot read, so the parts after that stay
 * -1. Every comparison goes through the single combined key from GetCombined, never through the
 * parts one by one.
 */
#include "KxVersion.h"

#include <cstdint>
#include <climits>
#include <cstdlib>

namespace KxWm4
{

Version::Version(int iMajor, int iMinor, int iRevision)
    : m_iMajor(iMajor),
      m_iMinor(iMinor),
      m_iRevision(iRevision)
{
}

Version::Version(const char* acText)
    : m_iMajor(-1),
      m_iMinor(-1),
      m_iRevision(-1)
{
    // A null text leaves all three parts at -1, the same as the default constructor.
    if (!acText)
    {
        return;
    }

    // The "%d.%d.%d" reading, with numbers beyond the int range clamped
    // instead of left undefined.
    int* apiPart[3] = {&m_iMajor, &m_iMinor, &m_iRevision};
    const char* pcNext = acText;
    for (int i = 0; i < 3; i++)
    {
        if (i > 0)
        {
            // Every part after the first must follow a '.': "1,2" keeps major 1 and leaves minor
            // and revision at -1.
            if (*pcNext != '.')
            {
                return;
            }
            pcNext++;
        }
        char* pcEnd = nullptr;
        // strtol skips leading spaces and takes a sign, so " -1" reads as -1, which IsValid then
        // refuses.
        long lValue = std::strtol(pcNext, &pcEnd, 10);
        if (pcEnd == pcNext)
        {
            return;
        }
        // The clamp only takes effect where long is wider than int.
        if (lValue > INT_MAX)
        {
            lValue = INT_MAX;
        }
        else if (lValue < INT_MIN)
        {
            lValue = INT_MIN;
        }
        *apiPart[i] = (int)lValue;
        pcNext = pcEnd;
    }
}

std::string Version::toString() const
{
    if (!IsValid())
    {
        return "null";
    }
    return std::to_string(m_iMajor) + "." + std::to_string(m_iMinor) + "." +
        std::to_string(m_iRevision);
}

bool Version::IsValid() const
{
    return m_iMajor >= 0 && m_iMinor >= 0 && m_iMinor < 100 &&
        m_iRevision >= 0 && m_iRevision < 1000;
}

int Version::GetMajor() const
{
    return m_iMajor;
}

int Version::GetMinor() const
{
    return m_iMinor;
}

int Version::GetRevision() const
{
    return m_iRevision;
}

int Version::GetCombined() const
{
    // Computed in 32-bit two's-complement arithmetic; the unsigned type
    // makes the wrap-around of huge numbers defined.
    uint32_t uKey = ((uint32_t)m_iMajor * 100u + (uint32_t)m_iMinor) * 1000u +
        (uint32_t)m_iRevision;
    return (int32_t)uKey;
}

// Parts out of IsValid's ranges can collide: 1.2.3 gives (100 + 2) * 1000 + 3 = 102003, but
// 1.2.1000 and 1.3.0 both give 103000 and compare equal.
bool Version::operator==(const Version& rkVersion) const
{
    return GetCombined() == rkVersion.GetCombined();
}

bool Version::operator!=(const Version& rkVersion) const
{
    return GetCombined() != rkVersion.GetCombined();
}

bool Version::operator<(const Version& rkVersion) const
{
    return GetCombined() < rkVersion.GetCombined();
}

bool Version::operator<=(const Version& rkVersion) const
{
    return GetCombined() <= rkVersion.GetCombined();
}

bool Version::operator>(const Version& rkVersion) const
{
    return GetCombined() > rkVersion.GetCombined();
}

bool Version::operator>=(const Version& rkVersion) const
{
    return GetCombined() >= rkVersion.GetCombined();
}

}
