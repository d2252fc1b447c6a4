// The kxo text-mesh grammar, on byte buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "KxModelStream.h"

namespace
{

// Lifts ModelStream's parse data type and parse function into public view, so the grammar can be
// driven straight from memory buffers.
class Parser : public KxWm4::ModelStream
{
public:
    using KxWm4::ModelStream::KXOData;
    using KxWm4::ModelStream::ParseKXO;
};

bool Parse(const std::string& rkText, Parser::KXOData& rkData, std::string& rkReason)
{
    // The length is passed explicitly, and the tests below show the parser reads no further than
    // it.
    return Parser::ParseKXO(rkText.data(), (int)rkText.size(), rkData, rkReason);
}

// Every line ends in CR LF. A "tf" record holds a triangle index followed by three texture
// coordinate indices, one per corner, as the refusal cases below show.
const char* const gs_acTriangle =
    "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\n"
    "f {\r\n0 1 2\r\n}\r\n"
    "tv {\r\n0 0\r\n1 0\r\n0 1\r\n}\r\n"
    "tf {\r\n0 0 1 2\r\n}\r\n";

}

TEST(KxoParse, ReadsTheTexturedTriangleExample)
{
    Parser::KXOData kData;
    std::string kReason;
    ASSERT_TRUE(Parse(gs_acTriangle, kData, kReason)) << kReason;
    ASSERT_EQ(3u, kData.m_kPositions.size());
    EXPECT_EQ(Wm4::Vector3f(1, 0, 0), kData.m_kPositions[1]);
    ASSERT_EQ(1u, kData.m_kTriangles.size());
    EXPECT_EQ(Wm4::Vector3i(0, 1, 2), kData.m_kTriangles[0]);
    ASSERT_EQ(3u, kData.m_kTCoords.size());
    EXPECT_EQ(Wm4::Vector2f(0, 1), kData.m_kTCoords[2]);
    ASSERT_EQ(1u, kData.m_kTFaces.size());
    EXPECT_EQ(Wm4::Vector4i(0, 0, 1, 2), kData.m_kTFaces[0]);
}

TEST(KxoParse, BlockRules)
{
    // Repeated blocks append; other keywords outside blocks are ignored; a
    // keyword line needs no brace; the last block may run to the end; a
    // record followed by a brace only closes; blank lines hold no record;
    // numbers take the usual printf forms.
    const std::string kText =
        "# a comment\r\n"
        "v {\r\n-1.5 2e1 +3\r\n\r\n   \r\n}\r\n"
        "name head\r\n"
        "f {\r\n0 0 0\r\n}\r\n"
        "v\r\n.5 0 -0\r\n4 5 6 }\r\n"
        "extra {\r\n7 8 9\r\n}\r\n"
        "v { ignored 1 2 3\r\n\t7 8 9 trailing words\r\n}\r\n"
        "f {\r\n1 2 0\r\n2 1 0";
    Parser::KXOData kData;
    std::string kReason;
    // Traced: the first block gives (-1.5, 20, 3) from "2e1" and "+3". The keyword-only "v" block
    // gives (.5, 0, -0), while "4 5 6 }" adds nothing. The block opened by "v { ignored 1 2 3"
    // skips the rest of that line and reads 7 8 9, past the trailing words. "extra" contributes
    // nothing. The triangles (0,0,0), (1,2,0) and (2,1,0) come from the first and last "f" blocks,
    // the last one unclosed.
    ASSERT_TRUE(Parse(kText, kData, kReason)) << kReason;
    ASSERT_EQ(3u, kData.m_kPositions.size());
    EXPECT_EQ(Wm4::Vector3f(-1.5f, 20.0f, 3.0f), kData.m_kPositions[0]);
    EXPECT_EQ(Wm4::Vector3f(0.5f, 0.0f, 0.0f), kData.m_kPositions[1]);
    // The text "-0" keeps its sign bit, though it compares equal to 0.
    EXPECT_TRUE(std::signbit(kData.m_kPositions[1][2]));
    EXPECT_EQ(Wm4::Vector3f(7, 8, 9), kData.m_kPositions[2]);
    ASSERT_EQ(3u, kData.m_kTriangles.size());
    EXPECT_EQ(Wm4::Vector3i(2, 1, 0), kData.m_kTriangles[2]);
    EXPECT_TRUE(kData.m_kTCoords.empty());
    EXPECT_TRUE(kData.m_kTFaces.empty());
}

TEST(KxoParse, EndsAtTheSizeOrAFirstZeroByte)
{
    std::string kText = std::string(gs_acTriangle) + "v {\r\n9 9 9\r\n}\r\n";
    Parser::KXOData kData;
    std::string kReason;

    // Only the first bytes count, and nothing past them is read.
    ASSERT_TRUE(Parser::ParseKXO(kText.data(), (int)std::string(gs_acTriangle).size(), kData,
        kReason));
    // The appended block with 9 9 9 lies past the size given, so only the triangle's three
    // positions count.
    EXPECT_EQ(3u, kData.m_kPositions.size());

    std::string kZero = std::string(gs_acTriangle) + '\0' + "v {\r\n9 9 9\r\n}\r\n";
    // kData still holds the first result. The count stays 3, not 6, so a successful parse replaces
    // earlier content rather than appending to it.
    ASSERT_TRUE(Parse(kZero, kData, kReason)) << kReason;
    EXPECT_EQ(3u, kData.m_kPositions.size());
}

TEST(KxoParse, ToleratesWhiteSpaceAfterABareLineEnd)
{
    // A stray LF that ends a line adds nothing and hides nothing.
    const std::string kText =
        "v {\n\r\n0 0 0\n\r\n1 0 0\r\n0 1 0 \n \r\n}\n\r\n"
        "f {\r\n0 1 2\r\n}\n";
    Parser::KXOData kData;
    std::string kReason;
    // A bare LF before a CR LF, with or without spaces, makes an extra line that holds no record.
    // Records are neither duplicated nor lost.
    ASSERT_TRUE(Parse(kText, kData, kReason)) << kReason;
    EXPECT_EQ(3u, kData.m_kPositions.size());
    EXPECT_EQ(1u, kData.m_kTriangles.size());
}

TEST(KxoParse, LineEndedByABareLFOutsideBlocksIsIgnored)
{
    // A tool's note written with a bare LF in front of CR LF lines, one
    // between two blocks, and a block opening line ended by a bare LF: each
    // is a line of its own.
    const std::string akTexts[] = {
        std::string("exported by tool\n") + gs_acTriangle,
        std::string("exported by tool\nunits: mm\r\n") + gs_acTriangle,
        std::string("v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nnote\n"
                    "f {\r\n0 1 2\r\n}\r\n"),
        std::string("v {\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\n0 1 2\r\n}\r\n"),
    };
    // Every variant must yield the same three positions and one triangle as the plain example.
    for (const std::string& rkText : akTexts)
    {
        Parser::KXOData kData;
        std::string kReason;
        ASSERT_TRUE(Parse(rkText, kData, kReason)) << rkText << ": " << kReason;
        ASSERT_EQ(3u, kData.m_kPositions.size()) << rkText;
        EXPECT_EQ(Wm4::Vector3<float>(1.0f, 0.0f, 0.0f), kData.m_kPositions[1]) << rkText;
        EXPECT_EQ(1u, kData.m_kTriangles.size()) << rkText;
    }
}

TEST(KxoParse, MalformedTextsAreRefusedWithAReason)
{
    const struct
    {
        const char* acName;
        std::string kText;
        const char* acReason;
    } akCases[] = {
        {"empty", "", "empty"},
        {"only a zero byte", std::string(1, '\0'), "no position"},
        {"unix line ends",
            "v {\n0 0 0\n1 0 0\n0 1 0\n}\nf {\n0 1 2\n}\n", "CR LF"},
        {"old mac line ends", "v {\r0 0 0\r1 0 0\r0 1 0\r}\rf {\r0 1 2\r}\r", "CR LF"},
        {"mixed line ends swallow records",
            "v {\r\n0 0 0\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 2\r\n}\r\n", "line 2"},
        {"no position", "f {\r\n0 1 2\r\n}\r\n", "no position"},
        {"no triangle", "v {\r\n0 0 0\r\n}\r\n", "no triangle"},
        {"texture faces without coordinates",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 2\r\n}\r\ntf {\r\n0 0 0 0\r\n}\r\n",
            "without texture coordinates"},
        {"position 3 of three",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 3\r\n}\r\n", "position 3 of 3"},
        {"negative position",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 -1 2\r\n}\r\n", "position -1"},
        {"texture face of a missing triangle",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 2\r\n}\r\ntv {\r\n0 0\r\n}\r\n"
            "tf {\r\n1 0 0 0\r\n}\r\n",
            "triangle 1 of 1"},
        {"texture face of a missing coordinate",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1 2\r\n}\r\ntv {\r\n0 0\r\n}\r\n"
            "tf {\r\n0 0 0 1\r\n}\r\n",
            "texture coordinate 1 of 1"},
        {"truncated record", "v {\r\n0 0 0\r\n1 0", "line 3"},
        {"letters in a record", "v {\r\n0 zero 0\r\n}\r\n", "\"v\" record needs 3"},
        {"fraction as an index",
            "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n}\r\nf {\r\n0 1.5 2\r\n}\r\n", "\"f\" record"},
        {"index beyond int",
            "v {\r\n0 0 0\r\n}\r\nf {\r\n0 0 99999999999\r\n}\r\n", "\"f\" record"},
        {"not a number", "v {\r\n0 nan 0\r\n}\r\n", "finite"},
        {"infinite", "v {\r\n0 1e999 0\r\n}\r\n", "finite"},
        {"binary bytes", std::string("\x89PNG\r\n\x1a\n\xff\xfe v {", 14), "no position"},
    };
    for (const auto& rkCase : akCases)
    {
        Parser::KXOData kData;
        // A position is placed beforehand and must be gone after each failure. A refused parse
        // therefore leaves both the position and triangle lists empty, not half filled or
        // untouched.
        kData.m_kPositions.emplace_back(1.0f, 2.0f, 3.0f);
        std::string kReason;
        EXPECT_FALSE(Parse(rkCase.kText, kData, kReason)) << rkCase.acName;
        // Only a fragment of each reason is matched. A one-byte text holding a zero byte is not
        // "empty"; it fails for lack of positions. An index equal to the count ("position 3 of 3")
        // is already out of range.
        EXPECT_NE(std::string::npos, kReason.find(rkCase.acReason))
            << rkCase.acName << ": " << kReason;
        EXPECT_TRUE(kData.m_kPositions.empty() && kData.m_kTriangles.empty())
            << rkCase.acName;
    }

    Parser::KXOData kData;
    std::string kReason;
    // A null buffer and a negative size are both refused. Their reasons are not checked.
    EXPECT_FALSE(Parser::ParseKXO(nullptr, 10, kData, kReason));
    EXPECT_FALSE(Parser::ParseKXO(gs_acTriangle, -1, kData, kReason));
}

TEST(KxoParse, VertexEqualityFollowsTheLeftTextureFlag)
{
    // Texture coordinates are compared only when the left operand's flag is set, so this operator
    // is not symmetric.
    KxWm4::ModelStream::Vertex kA, kB;
    kA.m_kPosition = kB.m_kPosition = Wm4::Vector3f(1, 2, 3);
    kB.m_kTCoord = Wm4::Vector2f(0.5f, 0.5f);
    kB.m_bHasTCoord = true;
    EXPECT_TRUE(kA == kB);   // the left one has no texture coordinate
    EXPECT_FALSE(kB == kA);
    // Only kB's normal changes, yet the pair becomes unequal, so normals take part in the
    // comparison here.
    kB.m_kNormal = Wm4::Vector3f(-0.0f, 0, 0);
    EXPECT_FALSE(kA == kB);  // normals compare bitwise: -0 is not 0
}
