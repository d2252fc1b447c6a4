/*
 * Holds a three-part version number plus a timestamp, and converts it to and from the text form
 * "major.minor.revision-yyyyMMddhhmmss". Every constructor fills the same four fields, and IsValid
 * checks their ranges and that the timestamp parsed. Comparison and every relational operator go
 * through one integer key built from the numbers alone, so two values that differ only in their
 * timestamp compare equal.
 */
#include "KxQDatedVersion.h"

#include "KxVersion.h"

#include <QLocale>
#include <QStringList>

namespace KxWm4
{

namespace
{
// A number part of the text form: base 10, leading zeros allowed. A part
// that does not convert (empty, not a number, out of range) gives 0.
int ParseNumber(const QString& rkPart)
{
    // Qt reports a failed conversion through the flag and returns 0; the 0 is returned explicitly
    // so the result does not rely on that.
    bool bOk = false;
    const int iValue = rkPart.toInt(&bOk, 10);
    return bOk ? iValue : 0;
}
}

// All -1 marks an unset value; IsValid rejects it and its key, -101001, sorts below every valid
// version.
QDatedVersion::QDatedVersion()
    : m_iMajor(-1), m_iMinor(-1), m_iRevision(-1)
{
}

QDatedVersion::QDatedVersion(int iMajor, int iMinor, int iRevision,
    const QDateTime& rkDateTime)
    : m_iMajor(iMajor), m_iMinor(iMinor), m_iRevision(iRevision),
      m_kDateTime(rkDateTime)
{
}

QDatedVersion::QDatedVersion(int iMajor, int iMinor, int iRevision,
    const QString& rkDate)
    : m_iMajor(iMajor), m_iMinor(iMinor), m_iRevision(iRevision),
      m_kDateTime(QDateTime::fromString(rkDate, GetDateTimeFormat()))
{
}

QDatedVersion::QDatedVersion(const QString& rkText)
    : m_iMajor(-1), m_iMinor(-1), m_iRevision(-1)
{
    // Exactly one '-' is required; "1.2.3" or "1.2.3-a-b" leaves the value unset at -1.
    const QStringList kParts = rkText.split(QLatin1Char('-'),
        Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (kParts.size() != 2)
    {
        return;
    }
    const QStringList kNumbers = kParts[0].split(QLatin1Char('.'),
        Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Exactly three dot-separated parts, so "1.2-..." is rejected, while empty parts are kept and
    // later read as 0.
    if (kNumbers.size() != 3)
    {
        return;
    }
    // Non-numeric parts become 0, so "a.b.c-<timestamp>" gives 0.0.0, which IsValid still accepts
    // if the timestamp parses.
    m_iMajor = ParseNumber(kNumbers[0]);
    m_iMinor = ParseNumber(kNumbers[1]);
    m_iRevision = ParseNumber(kNumbers[2]);
    // A timestamp that does not match the format gives a null QDateTime, which makes IsValid
    // false.
    m_kDateTime = QDateTime::fromString(kParts[1], GetDateTimeFormat());
}

QDatedVersion::QDatedVersion(const QDatedVersion& rkVersion) = default;

QDatedVersion& QDatedVersion::operator=(const QDatedVersion& rkVersion) = default;

QDatedVersion::~QDatedVersion() = default;

bool QDatedVersion::IsValid() const
{
    // The upper bounds fit the decimal slots of GetCombined, so each valid triple maps to a
    // distinct key.
    return m_iMajor >= 0
        && m_iMinor >= 0 && m_iMinor <= 99
        && m_iRevision >= 0 && m_iRevision <= 999
        && !m_kDateTime.isNull();
}

int QDatedVersion::GetMajor() const
{
    return m_iMajor;
}

int QDatedVersion::GetMinor() const
{
    return m_iMinor;
}

int QDatedVersion::GetRevision() const
{
    return m_iRevision;
}

const QDateTime& QDatedVersion::GetDateTime() const
{
    return m_kDateTime;
}

Version QDatedVersion::toVersion() const
{
    return Version(m_iMajor, m_iMinor, m_iRevision);
}

QString QDatedVersion::toString() const
{
    if (!IsValid())
    {
        // Invalid values print as "null" instead of partial numbers.
        return QStringLiteral("null");
    }
    return QString::number(m_iMajor) + QLatin1Char('.')
        + QString::number(m_iMinor) + QLatin1Char('.')
        + QString::number(m_iRevision) + QLatin1Char('-')
        // ASCII digits whatever the user's locale: the text is stored and
        // read back by other programs.
        + QLocale::c().toString(m_kDateTime, GetDateTimeFormat());
}

QString QDatedVersion::GetDateTimeFormat()
{
    return QStringLiteral("yyyyMMddhhmmss");
}

long long QDatedVersion::GetCombined() const
{
    // Example: 1.2.3 gives (1*100+2)*1000+3 = 102003; the long long keeps a major of 30000
    // (3,000,000,000) from overflowing int.
    return ((long long)m_iMajor * 100 + m_iMinor) * 1000 + m_iRevision;
}

int QDatedVersion::Compare(const QDatedVersion& rkVersion) const
{
    // The key alone decides, for valid and invalid values alike.
    const long long lA = GetCombined();
    const long long lB = rkVersion.GetCombined();
    return lA < lB ? -1 : (lA > lB ? 1 : 0);
}

bool QDatedVersion::operator==(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) == 0;
}

bool QDatedVersion::operator!=(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) != 0;
}

bool QDatedVersion::operator<(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) < 0;
}

bool QDatedVersion::operator<=(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) <= 0;
}

bool QDatedVersion::operator>(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) > 0;
}

bool QDatedVersion::operator>=(const QDatedVersion& rkVersion) const
{
    return Compare(rkVersion) >= 0;
}

}
