/*
 * Checks the string, path, identifier, table-lookup, image-copy and attribute-format helpers
 * against expected results. Most tests walk a table of cases and tag each failed expectation with
 * its input, so one run reports every bad row. Output-parameter helpers get a non-empty target
 * first ("kept", "id=", "x:", "unchanged"). Their expectations therefore also prove that the
 * helpers append, or leave the target alone when they report failure.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "KxStringUtils.h"
#include "Wm4Attributes.h"
#include "Wm4System.h"

using namespace KxWm4;

TEST(StringUtils, LowerAndUpperCase)
{
    // Only ASCII letters are expected to change; the digits, dot, space and the byte above 127
    // stay as they are in both directions.
    std::string kText = "Head.KXOF 12 \xE9";
    StringToLower(kText);
    EXPECT_EQ("head.kxof 12 \xE9", kText);
    StringToUpper(kText);
    EXPECT_EQ("HEAD.KXOF 12 \xE9", kText);
}

TEST(StringUtils, SplitTable)
{
    const struct
    {
        const char* acText;
        const char* acSeparator;
        std::vector<std::string> kPieces;
    } akCases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,,b", "", {"a,,b"}},
        {"", ",", {}},
        {"", "", {}},
        {"abc", ",", {"abc"}},
        {",a,", ",", {"", "a", ""}},
        {"a::b::::c", "::", {"a", "b", "", "c"}},
        {"::", "::", {"", ""}},
    };
    for (const auto& rkCase : akCases)
    {
        // The vector starts with "kept", so the expectation proves StringSplit appends after
        // existing content. Each separator ends a piece, so ",a," gives empty first and last
        // pieces and "::" by "::" gives two empty pieces. Empty text gives no piece at all, and an
        // empty separator keeps the text whole. In "a::b::::c" the four colons are two separators,
        // leaving one empty piece between "b" and "c".
        std::vector<std::string> kOut = {"kept"};
        StringSplit(rkCase.acText, rkCase.acSeparator, kOut);
        std::vector<std::string> kExpected = {"kept"};
        kExpected.insert(kExpected.end(), rkCase.kPieces.begin(), rkCase.kPieces.end());
        EXPECT_EQ(kExpected, kOut) << '"' << rkCase.acText << "\" by \"" << rkCase.acSeparator << '"';
    }
}

TEST(StringUtils, IntToStringAppendsDecimalText)
{
    std::string kOut = "id=";
    // The two-argument form appends to the given string. INT_MIN is the one int whose magnitude
    // has no positive int, so its text is checked on its own.
    IntToString(-42, kOut);
    EXPECT_EQ("id=-42", kOut);
    EXPECT_EQ("0", IntToString(0));
    EXPECT_EQ("2147483647", IntToString(INT_MAX));
    EXPECT_EQ("-2147483648", IntToString(INT_MIN));
}

TEST(StringUtils, ReplaceTable)
{
    // Rows show a left-to-right scan that never rescans inserted text or overlaps matches.
    // Replacing each "a" in "aa" by "aa" gives "aaaa" instead of growing forever, and replacing
    // "aa" in "aaa" by "b" matches once at the start, giving "ba". An empty search text changes
    // nothing.
    const struct
    {
        const char* acText;
        const char* acWhat;
        const char* acWith;
        const char* acExpected;
    } akCases[] = {
        {"a,b", ",", " *.", "a *.b"},
        {"a,b,,c", ",", "", "abc"},
        {"aa", "a", "aa", "aaaa"},
        {"abc", "x", "y", "abc"},
        {"abc", "", "", "abc"},
        {"abc", "", "z", "abc"},
        {"", "a", "b", ""},
        {"aaa", "aa", "b", "ba"},
    };
    for (const auto& rkCase : akCases)
    {
        std::string kText = rkCase.acText;
        StringReplace(kText, rkCase.acWhat, rkCase.acWith);
        EXPECT_EQ(rkCase.acExpected, kText) << rkCase.acText << " / " << rkCase.acWhat;
    }
}

TEST(StringUtils, ExtractFileLowerExtensionTable)
{
    const struct
    {
        const char* acPath;
        bool bFound;
        const char* acExtension;
    } akCases[] = {
        {"Head.KXOF", true, "kxof"},
        {"data/models/glasses.Wmof", true, "wmof"},
        {"archive.tar.GZ", true, "gz"},
        {"C:\\Data.v2\\face.PNG", true, "png"},
        {"name.", true, ""},
        {"Head", false, ""},
        {"", false, ""},
        {"../data/head", false, ""},
        {"./head", false, ""},
        {"models.d/head", false, ""},
        {"C:\\dir.x\\head", false, ""},
    };
    for (const auto& rkCase : akCases)
    {
        std::string kExtension = "unchanged";
        EXPECT_EQ(rkCase.bFound, ExtractFileLowerExtension(rkCase.acPath, kExtension))
            << rkCase.acPath;
        EXPECT_EQ(rkCase.bFound ? rkCase.acExtension : "unchanged", kExtension)
            << rkCase.acPath;
    }
}

TEST(StringUtils, SearchFolderQueries)
{
    // Clearing the directory list before and after keeps this test from seeing or leaving entries
    // for other tests.
    Wm4::System::RemoveAllDirectories();
    ASSERT_TRUE(Wm4::System::InsertDirectory("/tmp/kx/data"));
    // Lookup is by exact text: a trailing slash or the parent folder does not match the registered
    // entry, and a null path is simply false.
    EXPECT_TRUE(IsDirectoryExist("/tmp/kx/data"));
    EXPECT_FALSE(IsDirectoryExist("/tmp/kx/data/"));
    EXPECT_FALSE(IsDirectoryExist("/tmp/kx"));
    EXPECT_FALSE(IsDirectoryExist(nullptr));

    EXPECT_TRUE(SafeRemoveDirectory("/tmp/kx/data"));
    EXPECT_FALSE(IsDirectoryExist("/tmp/kx/data"));
    EXPECT_FALSE(SafeRemoveDirectory("/tmp/kx/data"));
    EXPECT_FALSE(SafeRemoveDirectory(nullptr));
    Wm4::System::RemoveAllDirectories();
}

TEST(StringUtils, UniqueIdsCountFromZero)
{
    // The only test of this program that draws identifiers; a repeated run
    // continues the process-wide counter.
    static unsigned long long s_ullBase = 0;
    std::string kFirst = GetUniqueStringId();
    std::string kSecond = GetUniqueStringId();
    std::string kThird = GetUniqueStringId("tex_");
    // Each id is expected to be the prefix, the counter, a '-' and digits; rfind at position 0
    // only tests for a leading match. On a first run the three ids start with "0-", "1-" and
    // "tex_2-".
    EXPECT_EQ(0u, kFirst.rfind(std::to_string(s_ullBase) + "-", 0)) << kFirst;
    EXPECT_EQ(0u, kSecond.rfind(std::to_string(s_ullBase + 1) + "-", 0)) << kSecond;
    EXPECT_EQ(0u, kThird.rfind("tex_" + std::to_string(s_ullBase + 2) + "-", 0)) << kThird;
    s_ullBase += 3;
    for (const std::string& rkId : {kFirst, kSecond, kThird})
    {
        // The part after the first '-' must be non-empty and all decimal digits; in "tex_2-..."
        // the first '-' is the one after the counter.
        std::string kRand = rkId.substr(rkId.find('-') + 1);
        ASSERT_FALSE(kRand.empty());
        EXPECT_EQ(std::string::npos, kRand.find_first_not_of("0123456789")) << rkId;
    }
    int iRandom = GetRandom();
    EXPECT_GE(iRandom, 0);
    EXPECT_LE(iRandom, RAND_MAX);
}

TEST(StringUtils, StringIndexFromTable)
{
    const char* aacLanguages[] = {"en", "it", "fr", "it"};
    // The count limits the search: with 2, only "en" and "it" are seen, so "fr" at index 2 is
    // found only once the count is 4. Matching is case-sensitive, and empty or null text, a count
    // of zero or less, or a null table all give -1.
    EXPECT_EQ(1, GetStringIndexFromTable("it", aacLanguages, 2));
    EXPECT_EQ(-1, GetStringIndexFromTable("IT", aacLanguages, 2));
    EXPECT_EQ(-1, GetStringIndexFromTable("fr", aacLanguages, 2));
    EXPECT_EQ(2, GetStringIndexFromTable("fr", aacLanguages, 4));
    EXPECT_EQ(-1, GetStringIndexFromTable("", aacLanguages, 4));
    EXPECT_EQ(-1, GetStringIndexFromTable(nullptr, aacLanguages, 4));
    EXPECT_EQ(-1, GetStringIndexFromTable("en", aacLanguages, 0));
    EXPECT_EQ(-1, GetStringIndexFromTable("en", aacLanguages, -3));
    EXPECT_EQ(-1, GetStringIndexFromTable("en", nullptr, 4));
    const char* aacWithHole[] = {nullptr, "de"};
    EXPECT_EQ(1, GetStringIndexFromTable("de", aacWithHole, 2));
}

namespace
{
// Pixels numbered 1, 2, 3, ... in row order, each byte of a pixel holding
// the pixel number plus 50 times the byte index.
std::vector<unsigned char> Numbered(int iWidth, int iHeight, int iBpp)
{
    // Byte b of pixel p holds p + 1 + 50 * b. The last byte of pixel 6 in a four-byte image is 6 +
    // 150 = 156, so every case here fits in a byte.
    std::vector<unsigned char> kImage((size_t)(iWidth * iHeight * iBpp));
    for (int p = 0; p < iWidth * iHeight; p++)
    {
        for (int b = 0; b < iBpp; b++)
        {
            kImage[(size_t)(p * iBpp + b)] = (unsigned char)(p + 1 + 50 * b);
        }
    }
    return kImage;
}

// The destination as pixel numbers (0 = untouched), checking that every
// byte of a pixel came from the same source pixel.
std::vector<int> PixelNumbers(const std::vector<unsigned char>& rkImage, int iBpp)
{
    std::vector<int> kNumbers;
    for (size_t p = 0; p < rkImage.size() / (size_t)iBpp; p++)
    {
        // The first byte names the source pixel; zero means the pixel was never written, and then
        // every other byte of it must be zero too.
        int iNumber = rkImage[p * (size_t)iBpp];
        for (int b = 1; b < iBpp; b++)
        {
            int iExpected = iNumber == 0 ? 0 : iNumber + 50 * b;
            EXPECT_EQ(iExpected, rkImage[p * (size_t)iBpp + (size_t)b]) << "pixel " << p;
        }
        kNumbers.push_back(iNumber);
    }
    return kNumbers;
}
}

TEST(StringUtils, CopyCSFTable)
{
    // Rows expect the source to be centred on the destination, cropped where larger and left over
    // untouched zeros where smaller, with offset (larger - smaller) / 2 rounded down. For 5x5 into
    // 2x2 the offset is 1, so source rows and columns 1 to 2 give pixels 7, 8, 12 and 13. For 3x3
    // into 4x4 the offset is 0, so the image sits top-left. For 2x3 into 4x1 the width pads by 1
    // and the height crops to row 1, giving pixels 3 and 4.
    const struct
    {
        const char* acName;
        int iSrcW, iSrcH, iDstW, iDstH, iBpp;
        std::vector<int> kExpected;
    } akCases[] = {
        {"4x4 into 2x2", 4, 4, 2, 2, 1, {6, 7, 10, 11}},
        {"2x2 into 4x4", 2, 2, 4, 4, 1,
            {0, 0, 0, 0,
             0, 1, 2, 0,
             0, 3, 4, 0,
             0, 0, 0, 0}},
        {"3x3 into 4x4", 3, 3, 4, 4, 1,
            {1, 2, 3, 0,
             4, 5, 6, 0,
             7, 8, 9, 0,
             0, 0, 0, 0}},
        {"4x2 into 2x2, 3 bytes", 4, 2, 2, 2, 3, {2, 3, 6, 7}},
        {"2x2 into 4x4, 3 bytes", 2, 2, 4, 4, 3,
            {0, 0, 0, 0,
             0, 1, 2, 0,
             0, 3, 4, 0,
             0, 0, 0, 0}},
        {"5x5 into 2x2", 5, 5, 2, 2, 1, {7, 8, 12, 13}},
        {"2x3 into 4x1, 4 bytes", 2, 3, 4, 1, 4, {0, 3, 4, 0}},
        {"same size", 2, 2, 2, 2, 2, {1, 2, 3, 4}},
    };
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acName);
        std::vector<unsigned char> kSrc = Numbered(rkCase.iSrcW, rkCase.iSrcH, rkCase.iBpp);
        std::vector<unsigned char> kDst((size_t)(rkCase.iDstW * rkCase.iDstH * rkCase.iBpp), 0);
        CopyCSF(kSrc.data(), rkCase.iSrcW, rkCase.iSrcH, kDst.data(), rkCase.iDstW,
            rkCase.iDstH, rkCase.iBpp);
        EXPECT_EQ(rkCase.kExpected, PixelNumbers(kDst, rkCase.iBpp));
    }
}

TEST(StringUtils, CopyCSFIgnoresEmptyOrMissingImages)
{
    std::vector<unsigned char> kSrc = Numbered(2, 2, 1);
    std::vector<unsigned char> kDst(4, 0);
    // A null image, a zero or negative size, or zero bytes per pixel must make each call do
    // nothing, so the destination stays all zero.
    CopyCSF(nullptr, 2, 2, kDst.data(), 2, 2, 1);
    CopyCSF(kSrc.data(), 2, 2, nullptr, 2, 2, 1);
    CopyCSF(kSrc.data(), 0, 2, kDst.data(), 2, 2, 1);
    CopyCSF(kSrc.data(), 2, 2, kDst.data(), 2, -1, 1);
    CopyCSF(kSrc.data(), 2, 2, kDst.data(), 2, 2, 0);
    EXPECT_EQ(std::vector<unsigned char>(4, 0), kDst);
}

TEST(StringUtils, AttributeFormatCodes)
{
    Wm4::Attributes kNone;
    std::string kOut = "x:";
    GetAttributeFormat(kNone, kOut);
    EXPECT_EQ("x:", kOut);

    Wm4::Attributes kQuad;
    kQuad.SetPChannels(3);
    kQuad.SetTChannels(0, 2);
    kQuad.SetCChannels(0, 4);
    kOut.clear();
    GetAttributeFormat(kQuad, kOut);
    EXPECT_EQ("PT0C0", kOut);

    Wm4::Attributes kAll;
    kAll.SetPChannels(3);
    kAll.SetNChannels(3);
    kAll.SetTChannels(2, 2);
    kAll.SetTChannels(0, 3);
    kAll.SetCChannels(1, 3);
    kAll.SetFChannels(1);
    kAll.SetPsChannels(1);
    kAll.SetBwChannels(4);
    kAll.SetBiChannels(4);
    kAll.SetTgChannels(3);
    kAll.SetBtChannels(3);
    kOut.clear();
    GetAttributeFormat(kAll, kOut);
    // The code order is fixed rather than that of the calls: T2 is set before T0 but T0 comes
    // first. The last code, for the channels set by SetBtChannels, is expected as "Tg2".
    EXPECT_EQ("PNT0T2C1FPsBwBiTgTg2", kOut);
}
