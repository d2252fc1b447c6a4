/*
 * Tests QDatedVersion, a "major.minor.revision-yyyyMMddhhmmss" version value, against tables of
 * cases. It checks parsing, the constructors, copying, and the conversions to text and to a plain
 * version. It also checks ordering, which uses only the three numbers: dates never decide a
 * comparison. The expected equalities show that one minor counts as 1000 revisions and one major
 * as 100 minors, so out-of-range numbers can share another value's key.
 */
#include "KxQDatedVersion.h"
#include "KxVersion.h"

#include <gtest/gtest.h>

using KxWm4::QDatedVersion;

namespace
{
// Built when asked, after the test main fixed the time zone.
QDateTime Build()
{
    // A QDateTime built without a time spec is local time, so the date parsed from the text is
    // expected to be read as local 17:47 as well.
    return QDateTime(QDate(2008, 9, 16), QTime(17, 47, 0));
}

// One parsing row: the input text, the expected major, minor and revision, whether a date-time
// came out, the expected validity and the expected toString text. Every row whose value is not
// valid expects "null".
struct ParseCase
{
    const char* acText;
    int iMajor, iMinor, iRevision;
    bool bDate;
    bool bValid;
    const char* acString;
};

// Grouped from well-formed input, through wrong shapes and bad dates, to numbers that do not
// convert or are out of range. For those last rows a minor above 99 or a revision above 999 makes
// the value invalid even with a good date.
const ParseCase gs_akParseCases[] =
{
    { "01.02.0002-20080916174700", 1, 2, 2, true, true, "1.2.2-20080916174700" },
    { "0.0.0-20080916174700", 0, 0, 0, true, true, "0.0.0-20080916174700" },
    { "7.99.999-20081231235959", 7, 99, 999, true, true, "7.99.999-20081231235959" },
    // Wrong shape: the default value.
    { "1.2.3", -1, -1, -1, false, false, "null" },
    { "1.2-20080916174700", -1, -1, -1, false, false, "null" },
    { "1.2.3.4-20080916174700", -1, -1, -1, false, false, "null" },
    { "1.2.3-2008-09-16", -1, -1, -1, false, false, "null" },
    { "", -1, -1, -1, false, false, "null" },
    { "-", -1, -1, -1, false, false, "null" },
    // Right shape, bad date: numbers kept, no date-time.
    { "1.2.3-", 1, 2, 3, false, false, "null" },
    { "1.2.3-abc", 1, 2, 3, false, false, "null" },
    { "1.2.3-20081316174700", 1, 2, 3, false, false, "null" },
    { "1.2.3-200809161747", 1, 2, 3, false, false, "null" },
    // A number that does not convert is 0; with a good date the value is valid.
    { "abc.def.ghi-20080916174700", 0, 0, 0, true, true, "0.0.0-20080916174700" },
    { "1..3-20080916174700", 1, 0, 3, true, true, "1.0.3-20080916174700" },
    { "1.2.x-20080916174700", 1, 2, 0, true, true, "1.2.0-20080916174700" },
    { "99999999999.0.0-20080916174700", 0, 0, 0, true, true, "0.0.0-20080916174700" },
    { "abc.def.ghi-", 0, 0, 0, false, false, "null" },
    // Out of the valid ranges.
    { "1.100.0-20080916174700", 1, 100, 0, true, false, "null" },
    { "1.2.1000-20080916174700", 1, 2, 1000, true, false, "null" },
    // Large but valid major (its key does not fit 32 bits).
    { "21475.0.0-20080916174700", 21475, 0, 0, true, true, "21475.0.0-20080916174700" },
};
}

TEST(QDatedVersion, ParsesTextForms)
{
    for (const ParseCase& rkCase : gs_akParseCases)
    {
        // Prints the input text with any failure inside this loop.
        SCOPED_TRACE(rkCase.acText);
        const QDatedVersion kVersion{QString::fromLatin1(rkCase.acText)};
        EXPECT_EQ(kVersion.GetMajor(), rkCase.iMajor);
        EXPECT_EQ(kVersion.GetMinor(), rkCase.iMinor);
        EXPECT_EQ(kVersion.GetRevision(), rkCase.iRevision);
        // Only whether a date-time exists is compared here; its value is checked once after the
        // loop.
        EXPECT_EQ(!kVersion.GetDateTime().isNull(), rkCase.bDate);
        EXPECT_EQ(kVersion.IsValid(), rkCase.bValid);
        EXPECT_EQ(kVersion.toString().toStdString(), rkCase.acString);
    }
    // Leading zeros in the numbers are dropped, as the first table row shows, and the date must
    // match Build() exactly, not just be present.
    const QDatedVersion kParsed(QStringLiteral("01.02.0002-20080916174700"));
    EXPECT_EQ(kParsed.GetDateTime(), Build());
}

TEST(QDatedVersion, ConstructorsAndConversions)
{
    const QDatedVersion kDefault;
    EXPECT_EQ(kDefault.GetMajor(), -1);
    EXPECT_EQ(kDefault.GetMinor(), -1);
    EXPECT_EQ(kDefault.GetRevision(), -1);
    EXPECT_TRUE(kDefault.GetDateTime().isNull());
    EXPECT_EQ(kDefault.toString(), QStringLiteral("null"));

    const QDatedVersion kFromDate(1, 2, 2, Build());
    EXPECT_EQ(kFromDate.toString(), QStringLiteral("1.2.2-20080916174700"));
    // The text is read with GetDateTimeFormat, checked below.
    const QDatedVersion kFromText(1, 2, 2, QStringLiteral("20080916174700"));
    EXPECT_EQ(kFromText.GetDateTime(), Build());
    // A date in any other layout leaves no date-time, and that alone makes the value invalid.
    const QDatedVersion kBadDate(1, 2, 2, QStringLiteral("16.09.2008"));
    EXPECT_TRUE(kBadDate.GetDateTime().isNull());
    EXPECT_FALSE(kBadDate.IsValid());

    QDatedVersion kCopy(kFromDate);
    EXPECT_EQ(kCopy.toString(), kFromDate.toString());
    kCopy = kDefault;
    EXPECT_EQ(kCopy.toString(), QStringLiteral("null"));

    // toVersion drops the date and keeps only the three numbers.
    EXPECT_EQ(kFromDate.toVersion().toString(), "1.2.2");
    EXPECT_EQ(QDatedVersion::GetDateTimeFormat(), QStringLiteral("yyyyMMddhhmmss"));
}

TEST(QDatedVersion, Ordering)
{
    struct OrderCase
    {
        QDatedVersion kA;
        QDatedVersion kB;
        // -1, 0 or 1, checked against all six operators so that they agree with one another.
        int iSign;  // sign of a compared with b
        const char* acWhat;
    };
    // Thirty days later, so that pairs that differ only in their dates show that dates are
    // ignored.
    const QDateTime kLater = Build().addDays(30);
    const OrderCase akCases[] =
    {
        { QDatedVersion(1, 2, 3, Build()), QDatedVersion(1, 2, 3, kLater), 0,
            "dates take no part" },
        { QDatedVersion(1, 2, 3, Build()), QDatedVersion(1, 2, 2, kLater), 1,
            "numbers decide, not dates" },
        { QDatedVersion(1, 10, 0, Build()), QDatedVersion(1, 9, 999, Build()), 1,
            "minor before revision" },
        { QDatedVersion(2, 0, 0, Build()), QDatedVersion(1, 99, 999, Build()), 1,
            "major before minor" },
        { QDatedVersion(), QDatedVersion(), 0, "two defaults" },
        { QDatedVersion(), QDatedVersion(0, 0, 0, Build()), -1,
            "default below every valid value" },
        { QDatedVersion(1, 2, 3, QDateTime()), QDatedVersion(0, 0, 1, Build()), 1,
            "an invalid value is ordered by its key" },
        { QDatedVersion(QStringLiteral("1.2.3-")),
            QDatedVersion(QStringLiteral("1.2.2-20080916174700")), 1,
            "no date, greater numbers" },
        { QDatedVersion(1, 2, 3, QDateTime()), QDatedVersion(1, 2, 3, Build()), 0,
            "same numbers, one without a date" },
        { QDatedVersion(1, 100, 0, Build()), QDatedVersion(2, 0, 0, Build()), 0,
            "1.100.0 shares the key of 2.0.0" },
        { QDatedVersion(0, 0, 1000, QDateTime()), QDatedVersion(0, 1, 0, QDateTime()), 0,
            "revision 1000 shares the key of 0.1.0" },
        { QDatedVersion(-5, 0, 0, Build()), QDatedVersion(), -1,
            "a negative major is below the default" },
        { QDatedVersion(21475, 0, 0, Build()), QDatedVersion(21474, 99, 999, Build()), 1,
            "keys beyond 32 bits" },
        { QDatedVersion(2000000, 0, 0, Build()), QDatedVersion(1, 0, 0, Build()), 1,
            "very large major" },
    };
    for (const OrderCase& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        const QDatedVersion& a = rkCase.kA;
        const QDatedVersion& b = rkCase.kB;
        EXPECT_EQ(a == b, rkCase.iSign == 0);
        EXPECT_EQ(a != b, rkCase.iSign != 0);
        EXPECT_EQ(a < b, rkCase.iSign < 0);
        EXPECT_EQ(a <= b, rkCase.iSign <= 0);
        EXPECT_EQ(a > b, rkCase.iSign > 0);
        EXPECT_EQ(a >= b, rkCase.iSign >= 0);
        // The reverse comparison agrees.
        EXPECT_EQ(b < a, rkCase.iSign > 0);
        EXPECT_EQ(b > a, rkCase.iSign < 0);
    }
}
