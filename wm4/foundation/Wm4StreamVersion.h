// Versions and header labels of the object files.
#pragma once

namespace Wm4
{

// The plain object file ("wmof").
class StreamVersion
{
public:
    static constexpr int MAJOR = 4;
    static constexpr int MINOR = 0;
    static constexpr const char* EXT = "wmof";
    // First bytes of the file (no terminator).
    static constexpr const char* LABEL = "Wm4 Object File 4.0\n";
    static constexpr int LENGTH = 20;

    constexpr StreamVersion(int iMajor = MAJOR, int iMinor = MINOR)
        : m_iMajor(iMajor), m_iMinor(iMinor)
    {
    }

    int GetMajor() const { return m_iMajor; }
    int GetMinor() const { return m_iMinor; }
    int GetCombined() const { return 65536 * m_iMajor + m_iMinor; }

    bool operator==(const StreamVersion& rkV) const { return GetCombined() == rkV.GetCombined(); }
    bool operator!=(const StreamVersion& rkV) const { return GetCombined() != rkV.GetCombined(); }
    bool operator<(const StreamVersion& rkV) const { return GetCombined() < rkV.GetCombined(); }
    bool operator<=(const StreamVersion& rkV) const { return GetCombined() <= rkV.GetCombined(); }
    bool operator>(const StreamVersion& rkV) const { return GetCombined() > rkV.GetCombined(); }
    bool operator>=(const StreamVersion& rkV) const { return GetCombined() >= rkV.GetCombined(); }

private:
    int m_iMajor, m_iMinor;
};

// This build's own object file: the same records as "wmof" behind its own
// header.
class KXOFVersion
{
public:
    static constexpr int MAJOR = 1;
    static constexpr int MINOR = 0;
    static constexpr const char* EXT = "kxof";
    static constexpr const char* LABEL = "KxWm4 Object File 1.0\n";
    static constexpr int LENGTH = 22;
};

// This build's own image file (read and written by Image).
class KXIFVersion
{
public:
    static constexpr int MAJOR = 1;
    static constexpr int MINOR = 0;
    static constexpr const char* EXT = "kxif";
    static constexpr const char* LABEL = "KxWm4 Image File 1.0\n";
    static constexpr int LENGTH = 21;
};

}
