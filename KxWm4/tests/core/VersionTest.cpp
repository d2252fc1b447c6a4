/*
 * Checks that Version parses "major.minor.revision" text, reports validity, prints itself and
 * orders values. Rows give the text, the expected parts and the expected string, where "null" also
 * means IsValid must be false.
 */
#include <gtest/gtest.h>

#include <climits>

#include "KxVersion.h"

using KxWm4::Version;

namespace
{
struct ParseCase
{
    const char* acText;
    int iMajor, iMinor, iRevision;
    const char* acString;
};
}

TEST(Version, ParsesTextTable)
{
    // Parsing drops leading zeros and spaces before a number and ignores text after the revision.
    // It stops at the first part it cannot read and leaves the rest -1, as in "2.x.3". Validity
    // needs non-negative parts, a minor below 100 and a revision below 1000. An oversized major is
    // clamped to INT_MAX and stays valid.
    const ParseCase akCases[] = {
        {"01.02.0002", 1, 2, 2, "1.2.2"},
        {"1.2.30", 1, 2, 30, "1.2.30"},
        {"abc", -1, -1, -1, "null"},
        {"", -1, -1, -1, "null"},
        {"2.5", 2, 5, -1, "null"},
        {"2", 2, -1, -1, "null"},
        {"2.x.3", 2, -1, -1, "null"},
        {"1.2.3-20080916174700", 1, 2, 3, "1.2.3"},
        {" 4. 5.6", 4, 5, 6, "4.5.6"},
        {"1 .2.3", 1, -1, -1, "null"},
        {"-1.2.3", -1, 2, 3, "null"},
        {"0.100.0", 0, 100, 0, "null"},
        {"0.99.999", 0, 99, 999, "0.99.999"},
        {"0.0.1000", 0, 0, 1000, "null"},
        // Numbers beyond the int range are clamped, never undefined.
        {"99999999999.1.1", INT_MAX, 1, 1, "2147483647.1.1"},
        {"1.-99999999999.1", 1, INT_MIN, 1, "null"},
    };
    for (const ParseCase& rkCase : akCases)
    {
        Version kVersion(rkCase.acText);
        EXPECT_EQ(rkCase.iMajor, kVersion.GetMajor()) << rkCase.acText;
        EXPECT_EQ(rkCase.iMinor, kVersion.GetMinor()) << rkCase.acText;
        EXPECT_EQ(rkCase.iRevision, kVersion.GetRevision()) << rkCase.acText;
        EXPECT_EQ(std::string(rkCase.acString), kVersion.toString()) << rkCase.acText;
        EXPECT_EQ(std::string(rkCase.acString) != "null", kVersion.IsValid()) << rkCase.acText;
    }

    // A null text gives the same -1 parts as the default constructor.
    Version kNull((const char*)nullptr);
    EXPECT_EQ(-1, kNull.GetMajor());
    EXPECT_EQ("null", kNull.toString());
}

TEST(Version, DefaultsAndAssignment)
{
    Version kDefault;
    EXPECT_EQ(-1, kDefault.GetMajor());
    EXPECT_EQ(-1, kDefault.GetMinor());
    EXPECT_EQ(-1, kDefault.GetRevision());
    EXPECT_FALSE(kDefault.IsValid());

    Version kCopy;
    kCopy = Version(3, 4, 5);
    EXPECT_EQ("3.4.5", kCopy.toString());
    EXPECT_EQ(7, Version(7).GetMajor());
    EXPECT_EQ(-1, Version(7).GetMinor());
}

TEST(Version, OrderingUsesTheCombinedKey)
{
    // Comparisons use one key, and the rows fit major * 100000 + minor * 1000 + revision. So
    // 1.100.0 and 2.0.0 both give 200000, the default gives -101001, and 21475 * 100000 passes
    // INT_MAX and wraps below zero.
    EXPECT_TRUE(Version(1, 2, 3) < Version(1, 10, 0));
    EXPECT_TRUE(Version(2, 0, 0) > Version(1, 99, 999));
    EXPECT_TRUE(Version(1, 2, 3) == Version("1.2.3"));
    EXPECT_TRUE(Version(1, 2, 3) != Version(1, 2, 4));
    EXPECT_TRUE(Version(1, 2, 3) <= Version(1, 2, 3));
    EXPECT_TRUE(Version(1, 2, 3) >= Version(1, 2, 3));
    EXPECT_FALSE(Version(1, 2, 4) <= Version(1, 2, 3));
    EXPECT_FALSE(Version(1, 2, 3) >= Version(1, 2, 4));
    EXPECT_FALSE(Version(1, 2, 3) < Version(1, 2, 3));
    EXPECT_FALSE(Version(1, 2, 3) > Version(1, 2, 3));

    // Only the key counts: invalid values with the same key are equal.
    EXPECT_TRUE(Version(1, 100, 0) == Version(2, 0, 0));
    EXPECT_TRUE(Version() == Version());
    EXPECT_TRUE(Version() < Version(0, 0, 0));

    // Huge majors wrap around in 32 bits like the stored key always did,
    // without undefined arithmetic.
    EXPECT_TRUE(Version(21475, 0, 0) < Version(0, 0, 0));
    EXPECT_TRUE(Version(INT_MAX, 99, 999) == Version(INT_MAX, 99, 999));
}
