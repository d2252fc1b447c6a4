// Three-part version number (major.minor.revision).
#pragma once

#include <string>

namespace KxWm4
{

class Version
{
public:
    Version(int iMajor = -1, int iMinor = -1, int iRevision = -1);
    // Reads "%d.%d.%d"; parts that are not read stay -1. A null text gives
    // the default value.
    Version(const char* acText);

    Version(const Version&) = default;
    Version& operator=(const Version&) = default;

    // "null" when not valid, otherwise "major.minor.revision".
    std::string toString() const;

    // major >= 0, 0 <= minor < 100, 0 <= revision < 1000.
    bool IsValid() const;
    int GetMajor() const;
    int GetMinor() const;
    int GetRevision() const;

    // Ordering and equality compare the combined keys only.
    bool operator==(const Version& rkVersion) const;
    bool operator!=(const Version& rkVersion) const;
    bool operator<(const Version& rkVersion) const;
    bool operator<=(const Version& rkVersion) const;
    bool operator>(const Version& rkVersion) const;
    bool operator>=(const Version& rkVersion) const;

protected:
    // (major * 100 + minor) * 1000 + revision as a 32-bit signed value
    // (wrapping, never undefined, for out-of-range numbers).
    int GetCombined() const;

    int m_iMajor;
    int m_iMinor;
    int m_iRevision;
};

}
