// The .wmsp parser: good lines give the right records, bad lines and texts
// fail with the line number and leave the program untouched.
#include "Wm4PixelProgram.h"
#include "Wm4VertexProgram.h"
#include "Wm4WmspParser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace Wm4;

namespace
{

// A program object the tests can create directly.
class TestProgram : public Program
{
};

// Exercises WmspParser::Parse, which splits a text into lines, turns each line that begins with
// the comment character into a record on a Program, and copies every other line into the program
// text. Each test builds a fresh TestProgram, parses, and reads the results back through the
// Program getters. A failed parse must report "line N: " plus a message and leave the program as
// it was. The shared sample feeds the record, line-ending and no-comment-character tests. The last
// test switches the process numeric locale and restores it before asserting.
const char* const s_acSample =
    "!!ARBvp1.0\n"
    "# cgc version 3.1, build date\n"
    "#program v_Sample\n"
    "#semantic WVPMatrix\n"
    "#var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1\n"
    "#var float2 kModelTCoord : $vin.TEXCOORD0 : TEXCOORD0 : 1 : 1\n"
    "#var float4 kPixelColor : $vout.COLOR : COL : 1 : 1\n"
    "#var float4x4 WVPMatrix :  : c[1], 4 : 2 : 1\n"
    "#var float3 CameraModelPosition :  : c[9] : 9 : 1\n"
    "#var float4 kFresnelConstants :  : c[5] : 3 : 1\n"
    "#var float4 kUnused :  :  : -1 : 0\n"
    "#var sampler2D BaseSampler :  : texunit 0 : 2 : 1\n"
    "#var sampler2D EnvMap1 :  : texunit 1 : 4 : 1\n"
    "#var sampler2D UnusedSampler :  :  : -1 : 0\n"
    "#const c[0] = 0 1\n"
    "#const c[6] = 1 2 0.25 0.5\n"
    "PARAM c[10] = { program.local[0..9] };\n"
    "\n"
    "DP4 result.position.x, vertex.position, c[1];\n"
    "END\n"
    "# 4 instructions, 1 R-regs\n";

// Two names, WVPMatrix and CameraModelPosition, become renderer constants; kFresnelConstants
// becomes a user constant; there are two samplers and two #const records. Both lines ending in "-1
// : 0" add nothing.
TEST(WmspParser, SampleTextGivesEveryRecord)
{
    TestProgram kProgram;
    std::string kError;
    ASSERT_TRUE(WmspParser::Parse(std::string(s_acSample), '#', &kProgram, &kError)) << kError;

    // Only the lines without a leading '#' remain, each ending in '\n', so the blank line survives
    // as a bare "\n".
    EXPECT_EQ(kProgram.GetProgramText(),
        "!!ARBvp1.0\n"
        "PARAM c[10] = { program.local[0..9] };\n"
        "\n"
        "DP4 result.position.x, vertex.position, c[1];\n"
        "END\n");

    const Attributes& rkIn = kProgram.GetInputAttributes();
    // The float3 POSITION input gives 3 position channels and the float2 TEXCOORD0 gives 2
    // channels on unit 0. $vout.COLOR sets output color 0, so the input set has no colors.
    EXPECT_EQ(rkIn.GetPChannels(), 3);
    EXPECT_EQ(rkIn.GetTChannels(0), 2);
    EXPECT_EQ(rkIn.GetMaxColors(), 0);
    EXPECT_EQ(kProgram.GetOutputAttributes().GetCChannels(0), 4);
    EXPECT_EQ(kProgram.GetOutputAttributes().GetPChannels(), 0);

    // Records keep the order of their lines. "c[1], 4" gives base 1 with 4 registers, and "c[9]"
    // with no count gives a float3 one register.
    ASSERT_EQ(kProgram.GetRendererConstantQuantity(), 2);
    RendererConstant* pkWVP = kProgram.GetRendererConstant(0);
    EXPECT_EQ(pkWVP->GetType(), RendererConstant::WVP_MATRIX);
    EXPECT_EQ(pkWVP->GetBaseRegister(), 1);
    EXPECT_EQ(pkWVP->GetRegisterQuantity(), 4);
    RendererConstant* pkCamera = kProgram.GetRendererConstant(1);
    EXPECT_EQ(pkCamera->GetType(), RendererConstant::CAMERA_MODEL_POSITION);
    EXPECT_EQ(pkCamera->GetBaseRegister(), 9);
    EXPECT_EQ(pkCamera->GetRegisterQuantity(), 1);

    // The register count follows the type here: a float4 at c[5] takes a single register.
    ASSERT_EQ(kProgram.GetUserConstantQuantity(), 1);
    EXPECT_EQ(kProgram.GetUserConstant(0)->GetName(), "kFresnelConstants");
    EXPECT_EQ(kProgram.GetUserConstant(0)->GetBaseRegister(), 5);
    EXPECT_EQ(kProgram.GetUserConstant(0)->GetRegisterQuantity(), 1);

    ASSERT_EQ(kProgram.GetSamplerInformationQuantity(), 2);
    EXPECT_EQ(kProgram.GetSamplerInformation(0)->GetName(), "BaseSampler");
    EXPECT_EQ(kProgram.GetSamplerInformation(0)->GetType(), SamplerInformation::SAMPLER_2D);
    EXPECT_EQ(kProgram.GetSamplerInformation(0)->GetTextureUnit(), 0);
    EXPECT_EQ(kProgram.GetSamplerInformation(1)->GetName(), "EnvMap1");
    EXPECT_EQ(kProgram.GetSamplerInformation(1)->GetTextureUnit(), 1);

    // "#const c[0] = 0 1" lists two values, so the last two of the four floats are zero.
    ASSERT_EQ(kProgram.GetNumericalConstantQuantity(), 2);
    const NumericalConstant* pkC0 = kProgram.GetNumericalConstant(0);
    EXPECT_EQ(pkC0->GetRegister(), 0);
    EXPECT_EQ(pkC0->GetData()[0], 0.0f);
    EXPECT_EQ(pkC0->GetData()[1], 1.0f);
    EXPECT_EQ(pkC0->GetData()[2], 0.0f);
    EXPECT_EQ(pkC0->GetData()[3], 0.0f);
    const NumericalConstant* pkC6 = kProgram.GetNumericalConstant(1);
    EXPECT_EQ(pkC6->GetRegister(), 6);
    EXPECT_EQ(pkC6->GetData()[2], 0.25f);
    EXPECT_EQ(pkC6->GetData()[3], 0.5f);
}

// Inserts '\r' before every '\n'. A trailing blank makes a #const line bad (see the bad-line
// cases), so the parser must drop a line-ending '\r' before reading a directive, or the sample
// would fail here.
TEST(WmspParser, CrLfLinesGiveTheSameProgram)
{
    std::string kCrLf;
    for (const char* ac = s_acSample; *ac; ac++)
    {
        if (*ac == '\n')
        {
            kCrLf += '\r';
        }
        kCrLf += *ac;
    }
    TestProgram kLf, kWindows;
    ASSERT_TRUE(WmspParser::Parse(std::string(s_acSample), '#', &kLf));
    ASSERT_TRUE(WmspParser::Parse(kCrLf, '#', &kWindows));
    EXPECT_EQ(kWindows.GetProgramText(), kLf.GetProgramText());
    // Attributes compare with ==, so every channel count of both sets must match.
    EXPECT_EQ(kWindows.GetInputAttributes(), kLf.GetInputAttributes());
    EXPECT_EQ(kWindows.GetOutputAttributes(), kLf.GetOutputAttributes());
    EXPECT_EQ(kWindows.GetRendererConstantQuantity(), kLf.GetRendererConstantQuantity());
    EXPECT_EQ(kWindows.GetUserConstantQuantity(), kLf.GetUserConstantQuantity());
    EXPECT_EQ(kWindows.GetSamplerInformationQuantity(), kLf.GetSamplerInformationQuantity());
    ASSERT_EQ(kWindows.GetNumericalConstantQuantity(), 2);
    // The last #const value sits right before a '\r' in this text, so this checks the strip
    // reached the number.
    EXPECT_EQ(kWindows.GetNumericalConstant(1)->GetData()[3], 0.5f);
}

// One good line, parsed alone, and what it must add.
struct GoodLine
{
    // Parsed on its own, with no line feed unless the string holds one.
    const char* Line;
    int Renderer, User, Samplers, Numerical;  // records added
    // -1 where no constant is added; checked only when Renderer or User is nonzero.
    int Base, Registers;                        // of the constant added
    const char* Text;                           // program text
};

// Renderer constants are chosen by name; other names give user constants. A float4x4 at c[252]
// fits, since it ends at c[255], while c[253] is a bad line. Lines that are not directives gain a
// '\n' and keep their trailing blanks.
TEST(WmspParser, GoodLines)
{
    const GoodLine akCases[] = {
        {"#var float4x4 WVPMatrix :  : c[1], 4 : 2 : 1", 1, 0, 0, 0, 1, 4, ""},
        {"#var float3 CameraModelPosition :  : c[9] : 9 : 1", 1, 0, 0, 0, 9, 1, ""},
        {"#var float kRefractionFactor :  : c[3] : 1 : 1", 0, 1, 0, 0, 3, 1, ""},
        {"#var float4x4 kVirtualWMatrix :  : c[252] : 1 : 1", 0, 1, 0, 0, 252, 4, ""},
        // Arrays take every register they are given.
        {"#var float4 kArray[0] :  : c[4], 3 : 1 : 1", 0, 1, 0, 0, 4, 3, ""},
        {"#var float4 kNotUsed :  :  : -1 : 0", 0, 0, 0, 0, -1, -1, ""},
        {"#var sampler2D EnvMap1 :  : texunit 1 : 4 : 1", 0, 0, 1, 0, -1, -1, ""},
        {"#var sampler2D Last :  : texunit 15 : 4 : 1", 0, 0, 1, 0, -1, -1, ""},
        {"#var samplerCUBE NotUsed :  :  : -1 : 0", 0, 0, 0, 0, -1, -1, ""},
        {"#const c[0] = 0 1", 0, 0, 0, 1, -1, -1, ""},
        {"#const c[255] = -1.5e2 +2 .5 7.", 0, 0, 0, 1, -1, -1, ""},
        {"#program v_Default", 0, 0, 0, 0, -1, -1, ""},
        {"# 4 instructions, 1 R-regs", 0, 0, 0, 0, -1, -1, ""},
        {"#", 0, 0, 0, 0, -1, -1, ""},
        {"\n", 0, 0, 0, 0, -1, -1, "\n"},
        {"MOV result.color, c[0];  ", 0, 0, 0, 0, -1, -1, "MOV result.color, c[0];  \n"},
        {" #var is text when it does not start the line", 0, 0, 0, 0, -1, -1,
            " #var is text when it does not start the line\n"},
    };
    // A fresh program per case, so every count starts at zero.
    for (const GoodLine& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Line);
        TestProgram kProgram;
        std::string kError;
        ASSERT_TRUE(WmspParser::Parse(std::string(rkCase.Line), '#', &kProgram, &kError))
            << kError;
        EXPECT_EQ(kProgram.GetRendererConstantQuantity(), rkCase.Renderer);
        EXPECT_EQ(kProgram.GetUserConstantQuantity(), rkCase.User);
        EXPECT_EQ(kProgram.GetSamplerInformationQuantity(), rkCase.Samplers);
        EXPECT_EQ(kProgram.GetNumericalConstantQuantity(), rkCase.Numerical);
        EXPECT_EQ(kProgram.GetProgramText(), rkCase.Text);
        // Base and Registers describe whichever single constant the case adds.
        if (rkCase.Renderer)
        {
            EXPECT_EQ(kProgram.GetRendererConstant(0)->GetBaseRegister(), rkCase.Base);
            EXPECT_EQ(kProgram.GetRendererConstant(0)->GetRegisterQuantity(), rkCase.Registers);
        }
        if (rkCase.User)
        {
            EXPECT_EQ(kProgram.GetUserConstant(0)->GetBaseRegister(), rkCase.Base);
            EXPECT_EQ(kProgram.GetUserConstant(0)->GetRegisterQuantity(), rkCase.Registers);
        }
    }
}

// One text with five #const lines and four samplers; numerical constants are indexed by line
// order, so c[2] is index 0.
TEST(WmspParser, ConstantValuesAndSamplerTypes)
{
    TestProgram kProgram;
    ASSERT_TRUE(WmspParser::Parse(std::string("#const c[2] = -1.5e2 +2 .5 7.\n"
                                              "#const c[3] = 1x abc 2\n"
                                              "#const c[4] = 1 2 3 4 5\n"
                                              "#const c[5] = 1e-50 -1e-400 0.0001e-42 1.5e-40\n"
                                              "#const c[6] = 1e-400000000000000000000000 7\n"
                                              "#var sampler1D S1 :  : texunit 2 : 0 : 1\n"
                                              "#var sampler3D S3 :  : texunit 3 : 0 : 1\n"
                                              "#var samplerCUBE SC :  : texunit 4 : 0 : 1\n"
                                              "#var samplerPROJ SP :  : texunit 5 : 0 : 1\n"),
        '#', &kProgram));
    // "-1.5e2" is -150, "+2" takes a sign, and ".5" and "7." allow no digits on one side of the
    // point.
    const float* afC2 = kProgram.GetNumericalConstant(0)->GetData();
    EXPECT_EQ(afC2[0], -150.0f);
    EXPECT_EQ(afC2[1], 2.0f);
    EXPECT_EQ(afC2[2], 0.5f);
    EXPECT_EQ(afC2[3], 7.0f);
    // The longest valid leading part of each word, 0 when there is none.
    const float* afC3 = kProgram.GetNumericalConstant(1)->GetData();
    EXPECT_EQ(afC3[0], 1.0f);
    EXPECT_EQ(afC3[1], 0.0f);
    EXPECT_EQ(afC3[2], 2.0f);
    EXPECT_EQ(afC3[3], 0.0f);
    // Reading stops after the fourth value.
    EXPECT_EQ(kProgram.GetNumericalConstant(2)->GetData()[3], 4.0f);
    // Values too small for a float read as zero (a denormal stays).
    const float* afC5 = kProgram.GetNumericalConstant(3)->GetData();
    EXPECT_EQ(afC5[0], 0.0f);
    EXPECT_EQ(afC5[1], 0.0f);
    EXPECT_TRUE(std::signbit(afC5[1]));
    EXPECT_EQ(afC5[2], 0.0f);
    EXPECT_FLOAT_EQ(afC5[3], 1.5e-40f);
    // An exponent too long for any integer still underflows to 0 rather than failing; the same
    // size of positive exponent is a bad line.
    EXPECT_EQ(kProgram.GetNumericalConstant(4)->GetData()[0], 0.0f);
    EXPECT_EQ(kProgram.GetNumericalConstant(4)->GetData()[1], 7.0f);

    // In the order of the sampler lines; their texunits run from 2 to 5, hence i + 2.
    const SamplerInformation::Type aeTypes[4] = {SamplerInformation::SAMPLER_1D,
        SamplerInformation::SAMPLER_3D, SamplerInformation::SAMPLER_CUBE,
        SamplerInformation::SAMPLER_PROJ};
    ASSERT_EQ(kProgram.GetSamplerInformationQuantity(), 4);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(kProgram.GetSamplerInformation(i)->GetType(), aeTypes[i]);
        EXPECT_EQ(kProgram.GetSamplerInformation(i)->GetTextureUnit(), i + 2);
    }
}

// Attribute semantics in both directions (float3: three channels).
TEST(WmspParser, AttributeSemantics)
{
    // One binding tried alone; Channels picks the getter for the slot it should fill and is null
    // for bindings that must fail.
    struct Case
    {
        const char* Binding;
        bool Good;
        int (*Channels)(const Attributes&);
        int Expected;
    };
    // BLENDWEIGHT, FOGCOORD and BLENDINDICES are accepted only as input, and FOG only as output.
    // TEXCOORD needs a unit digit (7 passes, 12 fails), semantics are case-sensitive, and a bare
    // COLOR fills color 0 like COLOR0.
    const Case akCases[] = {
        {"$vin.POSITION", true, [](const Attributes& a) { return a.GetPChannels(); }, 3},
        {"$vout.POSITION", true, [](const Attributes& a) { return a.GetPChannels(); }, 3},
        {"$vin.BLENDWEIGHT", true, [](const Attributes& a) { return a.GetBwChannels(); }, 3},
        {"$vout.BLENDWEIGHT", false, nullptr, 0},
        {"$vin.NORMAL", true, [](const Attributes& a) { return a.GetNChannels(); }, 3},
        {"$vin.COLOR", true, [](const Attributes& a) { return a.GetCChannels(0); }, 3},
        {"$vout.COLOR0", true, [](const Attributes& a) { return a.GetCChannels(0); }, 3},
        {"$vout.COLOR1", true, [](const Attributes& a) { return a.GetCChannels(1); }, 3},
        {"$vin.FOGCOORD", true, [](const Attributes& a) { return a.GetFChannels(); }, 1},
        {"$vout.FOGCOORD", false, nullptr, 0},
        {"$vout.FOG", true, [](const Attributes& a) { return a.GetFChannels(); }, 1},
        {"$vin.FOG", false, nullptr, 0},
        {"$vin.PSIZE", true, [](const Attributes& a) { return a.GetPsChannels(); }, 1},
        {"$vin.BLENDINDICES", true, [](const Attributes& a) { return a.GetBiChannels(); }, 3},
        {"$vout.BLENDINDICES", false, nullptr, 0},
        {"$vin.TANGENT", true, [](const Attributes& a) { return a.GetTgChannels(); }, 3},
        {"$vout.BINORMAL", true, [](const Attributes& a) { return a.GetBtChannels(); }, 3},
        {"$vin.TEXCOORD7", true, [](const Attributes& a) { return a.GetTChannels(7); }, 3},
        {"$vout.TEXCOORD1", true, [](const Attributes& a) { return a.GetTChannels(1); }, 3},
        {"$vin.TEXCOORD", false, nullptr, 0},
        {"$vin.TEXCOORDX", false, nullptr, 0},
        {"$vin.TEXCOORD12", false, nullptr, 0},
        {"$vin.position", false, nullptr, 0},
        {"$vin.WEIRD", false, nullptr, 0},
        {"$vin", false, nullptr, 0},
        {"$", false, nullptr, 0},
    };
    for (const Case& rkCase : akCases)
    {
        // The register field "X" is neither c[] nor texunit, yet good semantics still parse, so an
        // attribute line does not need a register binding.
        std::string kLine = std::string("#var float3 kValue : ") + rkCase.Binding + " : X : 0 : 1";
        SCOPED_TRACE(kLine);
        TestProgram kProgram;
        ASSERT_EQ(WmspParser::Parse(kLine, '#', &kProgram), rkCase.Good);
        if (rkCase.Good)
        {
            // Only "$vin" bindings go to the input set; every other good binding here starts with
            // "$vout".
            bool bIn = std::string(rkCase.Binding).compare(0, 4, "$vin") == 0;
            const Attributes& rkSet =
                bIn ? kProgram.GetInputAttributes() : kProgram.GetOutputAttributes();
            const Attributes& rkOther =
                bIn ? kProgram.GetOutputAttributes() : kProgram.GetInputAttributes();
            EXPECT_EQ(rkCase.Channels(rkSet), rkCase.Expected);
            // A default Attributes has no channels, so the other direction must be left untouched.
            EXPECT_EQ(rkOther, Attributes());
        }
    }
}

TEST(WmspParser, BadLinesFailWithTheirLineNumber)
{
    // The cases cover truncated lines, unknown types, registers that are empty, non-numeric,
    // negative, trailing junk or beyond 255, and counts that run past c[255] (250 + 7). Also a
    // WVPMatrix given five registers, texunits past 15, #const lines with no values or a trailing
    // blank, and floats past the float maximum (1e39, and 0.000001e45, which is also 1e39).
    const char* const aacCases[] = {
        // Comments that contain the keywords are declarations.
        "# invariant: the position is not changed",
        "# a remark about a variable",
        "# constant folding happened here",
        // Variable lines.
        "#var",
        "#var float4",
        "#var float4 kName",
        "#var float4 kName   ",
        "#var float5 kName :  : c[0] : 1 : 1",
        "#var half4 kName :  : c[0] : 1 : 1",
        "#var float4 kName :  : c[",
        "#var float4 kName :  : c[] : 1 : 1",
        "#var float4 kName :  : c[x] : 1 : 1",
        "#var float4 kName :  : c[-1] : 1 : 1",
        "#var float4 kName :  : c[1x] : 1 : 1",
        "#var float4 kName :  : c[256] : 1 : 1",
        "#var float4 kName :  : c[99999999999999999999] : 1 : 1",
        "#var float4x4 kName :  : c[253] : 1 : 1",
        "#var float4 kName :  : c[250], 7 : 1 : 1",
        "#var float4 WVPMatrix :  : c[0], 5 : 1 : 1",
        "#var sampler2D S :  : texunit 16 : 2 : 1",
        "#var sampler2D S :  : texunit 99999999999999999999 : 2 : 1",
        "#var sampler2D S :  : texunit : 2 : 1",
        "#var sampler2D S :  : texunit",
        "#var sampler2D S :  : texunit0 : 2 : 1",
        "#var float3 kPos : $vin.WEIRD : X : 0 : 1",
        // Constant lines.
        "#const",
        "#const c[0]",
        "#const c[0] =",
        "#const c[0] =   ",
        "#const c[0] = 1 ",
        "#const c[0] = 0 1 ",
        "#const c[0] = 1 2 3 4 ",
        "#const c[256] = 1",
        "#const c[a] = 1",
        "#const c[0 = 1",
        "#const c[0] = 1e39",
        "#const c[0] = 1 -1e39",
        "#const c[0] = 0.000001e45",
        "#const c[0] = 1e400000000000000000000000",
    };
    for (const char* acCase : aacCases)
    {
        SCOPED_TRACE(acCase);
        TestProgram kProgram;
        std::string kText = std::string("!!ARBfp1.0\n") + acCase + "\nEND\n";
        std::string kError;
        EXPECT_FALSE(WmspParser::Parse(kText, '#', &kProgram, &kError));
        // The message must go past the prefix, not just name the line.
        EXPECT_EQ(kError.compare(0, 8, "line 2: "), 0) << kError;
        EXPECT_GT(kError.size(), 8u);
    }
}

// Starts from a good parse with one sampler at unit 3. Each bad text has valid records before its
// failing line, and none of them may reach the program.
TEST(WmspParser, FailureLeavesTheProgramAsItWas)
{
    TestProgram kProgram;
    ASSERT_TRUE(WmspParser::Parse(std::string("!!ARBfp1.0\n"
                                              "#var sampler2D S :  : texunit 3 : 2 : 1\n"
                                              "END\n"),
        '#', &kProgram));

    const std::string akBad[] = {
        "MOV r0, c[0];\n#var float4 WVPMatrix :  : c[0], 4 : 1 : 1\n#const c[1] = 1 \n",
        "#var sampler2D Other :  : texunit 2 : 2 : 1\n#var sampler2D S :  : texunit 16\n",
        std::string("TEXT\n\0\n", 7),
    };
    for (const std::string& rkBad : akBad)
    {
        // The same program is reused, so a failure that changed it would also break the next
        // iteration.
        EXPECT_FALSE(WmspParser::Parse(rkBad, '#', &kProgram));
        EXPECT_EQ(kProgram.GetProgramText(), "!!ARBfp1.0\nEND\n");
        ASSERT_EQ(kProgram.GetSamplerInformationQuantity(), 1);
        EXPECT_EQ(kProgram.GetSamplerInformation(0)->GetTextureUnit(), 3);
        EXPECT_EQ(kProgram.GetRendererConstantQuantity(), 0);
        EXPECT_EQ(kProgram.GetNumericalConstantQuantity(), 0);
    }
}

TEST(WmspParser, NoCommentCharacterParsesNothing)
{
    TestProgram kProgram;
    std::string kError;
    // A comment character of 0 fails with a message and stores no text.
    EXPECT_FALSE(WmspParser::Parse(std::string(s_acSample), 0, &kProgram, &kError));
    EXPECT_FALSE(kError.empty());
    EXPECT_TRUE(kProgram.GetProgramText().empty());
    // The pointer-and-length form fails on a null text, and either form fails on a null program.
    EXPECT_FALSE(WmspParser::Parse(nullptr, 3, '#', &kProgram));
    EXPECT_FALSE(WmspParser::Parse(std::string("END\n"), '#', nullptr));
}

TEST(WmspParser, EmptyTextAndLastLineWithoutLineFeed)
{
    TestProgram kProgram;
    // An empty text is valid and gives empty program text.
    EXPECT_TRUE(WmspParser::Parse(std::string(), '#', &kProgram));
    EXPECT_TRUE(kProgram.GetProgramText().empty());
    // A last line without a '\n' still gets one, and its trailing '\r' is dropped. Each parse
    // replaces the text from the one before.
    EXPECT_TRUE(WmspParser::Parse(std::string("A\r\nB\r"), '#', &kProgram));
    EXPECT_EQ(kProgram.GetProgramText(), "A\nB\n");
    // A lone carriage return inside a line is kept.
    EXPECT_TRUE(WmspParser::Parse(std::string("A\rB\n"), '#', &kProgram));
    EXPECT_EQ(kProgram.GetProgramText(), "A\rB\n");
}

// A locale with a decimal comma: an installed one, else one compiled into a
// temporary folder with localedef (glibc reads LOCPATH on every setlocale).
bool SwitchToDecimalCommaLocale()
{
    // Installed names are tried first; setlocale returns null for a name that is not available.
    const char* const aacNames[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    for (const char* acName : aacNames)
    {
        if (std::setlocale(LC_NUMERIC, acName))
        {
            return true;
        }
    }
    // mkdtemp fills in the X characters in place and creates the folder, returning null on
    // failure.
    char acFolder[] = "/tmp/wm4-locale-XXXXXX";
    if (!mkdtemp(acFolder))
    {
        return false;
    }
    // A nonzero exit status, for instance when localedef is absent, means no locale can be made.
    std::string kCommand = std::string("localedef -i de_DE -f UTF-8 ") + acFolder
        + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(kCommand.c_str()) != 0)
    {
        return false;
    }
    // LOCPATH is set only around the one setlocale call, then the folder is removed.
    setenv("LOCPATH", acFolder, 1);
    bool bSwitched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + acFolder).c_str());
    return bSwitched;
}

TEST(WmspParser, NumbersIgnoreTheProcessLocale)
{
    // Copied into a string, because later setlocale calls may overwrite the buffer it returns.
    std::string kOld = std::setlocale(LC_NUMERIC, nullptr);
    if (!SwitchToDecimalCommaLocale())
    {
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    // Proves the switch worked: the C library now reads the comma as the decimal point.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);

    TestProgram kProgram;
    bool bParsed =
        WmspParser::Parse(std::string("#const c[0] = 0.25 1,5 2.5e-1\n"), '#', &kProgram);
    // Restored before any ASSERT, so an early return cannot leave the locale changed for later
    // tests.
    std::setlocale(LC_NUMERIC, kOld.c_str());

    ASSERT_TRUE(bParsed);
    const float* afData = kProgram.GetNumericalConstant(0)->GetData();
    // Both "0.25" and "2.5e-1" read with a point; the parser does not follow the process locale.
    EXPECT_EQ(afData[0], 0.25f);
    EXPECT_EQ(afData[1], 1.0f);  // "1,5": the comma ends the number
    EXPECT_EQ(afData[2], 0.25f);
}

}
