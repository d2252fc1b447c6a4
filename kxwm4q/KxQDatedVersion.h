// Version number of programs, data modules and editions: major, minor and
// revision with the date and time of the build, written as text such as
// "1.2.2-20080916174700".
#pragma once

#include <QDateTime>
#include <QString>

namespace KxWm4
{

class Version;

class QDatedVersion
{
public:
    QDatedVersion();
    QDatedVersion(int iMajor, int iMinor, int iRevision, const QDateTime& rkDateTime);
    // The date is read with GetDateTimeFormat(); a text that does not match
    // gives a null date-time.
    QDatedVersion(int iMajor, int iMinor, int iRevision, const QString& rkDate);
    // Parses "major.minor.revision-yyyyMMddhhmmss". Text of another shape
    // leaves the default (invalid) value; a number that does not convert
    // gives 0 for that component.
    explicit QDatedVersion(const QString& rkText);
    QDatedVersion(const QDatedVersion& rkVersion);
    QDatedVersion& operator=(const QDatedVersion& rkVersion);
    ~QDatedVersion();

    // major >= 0, 0 <= minor <= 99, 0 <= revision <= 999 and a date-time.
    bool IsValid() const;
    int GetMajor() const;
    int GetMinor() const;
    int GetRevision() const;
    const QDateTime& GetDateTime() const;

    // The numbers without the date.
    Version toVersion() const;
    // "null" when not valid.
    QString toString() const;

    static QString GetDateTimeFormat();

    // Ordering and equality compare the combined key alone, whether the
    // values are valid or not. The date-time takes no part, so two builds of
    // the same numbers are equal; out-of-range numbers can share a key
    // (1.100.0 equals 2.0.0).
    bool operator==(const QDatedVersion& rkVersion) const;
    bool operator!=(const QDatedVersion& rkVersion) const;
    bool operator<(const QDatedVersion& rkVersion) const;
    bool operator<=(const QDatedVersion& rkVersion) const;
    bool operator>(const QDatedVersion& rkVersion) const;
    bool operator>=(const QDatedVersion& rkVersion) const;

protected:
    // (major * 100 + minor) * 1000 + revision, in 64-bit arithmetic so that
    // large numbers from outside cannot overflow.
    long long GetCombined() const;
    // -1, 0 or 1.
    int Compare(const QDatedVersion& rkVersion) const;

    int m_iMajor;
    int m_iMinor;
    int m_iRevision;
    QDateTime m_kDateTime;
};

}
