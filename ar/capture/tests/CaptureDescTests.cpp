// Reading capture descriptions: which texts are valid, which fields they
// give, and which fall back.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "CaptureTestSupport.h"
#include "KxCaptureDesc.h"
#include "KxCaptureLocale.h"

using namespace KxCapture;

namespace
{
// Wraps a body in the XML declaration and the kxvid_input root. For example, Doc("<camera/>")
// gives "<?xml version=\"1.0\"?><kxvid_input><camera/></kxvid_input>".
std::string Doc(const std::string& rkBody)
{
    return "<?xml version=\"1.0\"?><kxvid_input>" + rkBody + "</kxvid_input>";
}

// Builds a camera source with a pixel_format child so that the description passes the pixel-format
// check. RGB32 is the default format. With empty attributes the tag becomes "<camera >", and the
// trailing space is still valid XML.
std::string Camera(const std::string& rkAttributes, const std::string& rkPixel = "<RGB32/>")
{
    return Doc("<camera " + rkAttributes + "><pixel_format>" + rkPixel + "</pixel_format></camera>");
}

// A description whose root holds the given number of nested elements.
std::string Nested(int iDepth)
{
    // Each level adds 7 bytes: 3 for "<a>" and 4 for "</a>". Depth 40000 therefore adds 280,000
    // bytes. No camera or file element is written, so even a successful parse finds no source.
    std::string kText = "<?xml version=\"1.0\"?><kxvid_input>";
    for (int i = 0; i < iDepth; ++i)
    {
        kText += "<a>";
    }
    for (int i = 0; i < iDepth; ++i)
    {
        kText += "</a>";
    }
    return kText + "</kxvid_input>";
}

// A valid camera description padded with a comment to exactly the size.
std::string PaddedTo(size_t uiSize)
{
    std::string kText = Camera("friendly_name=\"cam\"");
    const std::string kOpen = "<!--";
    const std::string kClose = "-->";
    // uiUsed counts the description plus the 4 bytes of "<!--" and the 3 bytes of "-->". The
    // spaces fill the remainder, so the result is exactly uiSize bytes long. If uiSize is below
    // uiUsed, no spaces are added and the text comes out longer than asked.
    size_t uiUsed = kText.size() + kOpen.size() + kClose.size();
    return kText + kOpen + std::string(uiSize > uiUsed ? uiSize - uiUsed : 0, ' ') + kClose;
}

// acName becomes the test's name through the generator lambda, so each acName must be a unique
// identifier.
struct MalformedCase
{
    const char* acName;
    std::string kText;
};

class MalformedDesc : public ::testing::TestWithParam<MalformedCase>
{
};

// kName and iWidth are seeded with values a parse would not produce. Checking them afterwards
// shows that a rejected text writes nothing into the output.
TEST_P(MalformedDesc, IsRejectedWithoutTouchingTheDescription)
{
    CaptureDesc kDesc;
    kDesc.kName = "kept";
    kDesc.iWidth = 77;
    EXPECT_EQ(E_INVALIDARG, ParseCaptureDescText(GetParam().kText.c_str(), kDesc));
    EXPECT_EQ("kept", kDesc.kName);
    EXPECT_EQ(77, kDesc.iWidth);
}

// The cases cover several groups: syntax errors, a root name compared case-sensitively, a missing
// source or pixel format, and text or a comment where the format element should be. Further cases
// cover a zero or unreadable rate, truncated UTF-8, size limits, and a 10,000-character name that
// is refused outright rather than cut to 259. The lambda names each instance after acName.
INSTANTIATE_TEST_SUITE_P(Table, MalformedDesc, ::testing::Values(
    MalformedCase{"Empty", ""},
    MalformedCase{"NotXml", "camera please"},
    MalformedCase{"Unclosed", "<kxvid_input><camera><pixel_format><RGB32/></pixel_format>"},
    MalformedCase{"MismatchedTag", "<kxvid_input><camera><pixel_format><RGB32/></camera></pixel_format></kxvid_input>"},
    MalformedCase{"WrongRoot", "<kxvid><camera><pixel_format><RGB32/></pixel_format></camera></kxvid>"},
    MalformedCase{"RootCaseMatters", "<KXVID_INPUT><camera><pixel_format><RGB32/></pixel_format></camera></KXVID_INPUT>"},
    MalformedCase{"NoSource", Doc("<webcam><pixel_format><RGB32/></pixel_format></webcam>")},
    MalformedCase{"NoPixelFormat", Doc("<camera/>")},
    MalformedCase{"EmptyPixelFormat", Doc("<camera><pixel_format/></camera>")},
    MalformedCase{"PixelFormatText", Doc("<camera><pixel_format>RGB32</pixel_format></camera>")},
    MalformedCase{"PixelFormatComment", Doc("<camera><pixel_format><!-- RGB32 --><RGB32/></pixel_format></camera>")},
    MalformedCase{"NegativeWidth", Camera("frame_width=\"-1\"")},
    MalformedCase{"NegativeHeight", Camera("frame_height=\"-480\"")},
    MalformedCase{"ZeroRate", Camera("frame_rate=\"0\"")},
    MalformedCase{"NegativeRate", Camera("frame_rate=\"-30\"")},
    MalformedCase{"RateNoNumber", Camera("frame_rate=\"fast\"")},
    MalformedCase{"RateNotANumber", Camera("frame_rate=\"nan\"")},
    MalformedCase{"FileWithoutPixelFormat", Doc("<avi_file file_name=\"a.avi\"/>")},
    MalformedCase{"CameraTextNode", "<kxvid_input>camera</kxvid_input>"},
    // Hostile sizes are refused before the parser sees them.
    MalformedCase{"DeeplyNested", Nested(40000)},
    MalformedCase{"OneByteTooLong", PaddedTo(MAX_DESCRIPTION_BYTES + 1)},
    // A text ending inside a UTF-8 sequence would lead the parser past its
    // end.
    MalformedCase{"EndsInsideUtf8Sequence", "<?xml?><kxvid_input><camera device_name=\"/d/\xb4\xb4\xffmera></kxvi\x9c\xa0\x96\x91\x8f\x8a\x8b\xc6"},
    MalformedCase{"EndsInsideFourByteSequence", Camera("friendly_name=\"cam\"") + "\xf0\x9f\x98"},
    MalformedCase{"LongName", Camera("friendly_name=\"" + std::string(10000, 'a') + "\"")}),
    [](const ::testing::TestParamInfo<MalformedCase>& rkInfo) { return std::string(rkInfo.param.acName); });

TEST(CaptureDesc, NullTextIsInvalid)
{
    CaptureDesc kDesc;
    // A null pointer is refused with the same code as a malformed text.
    EXPECT_EQ(E_INVALIDARG, ParseCaptureDescText(nullptr, kDesc));
}

TEST(CaptureDesc, TextsUpToTheSizeLimitAreRead)
{
    // The limit leaves room for any real description, and the deepest
    // nesting that fits in it parses without harm.
    ASSERT_EQ(MAX_DESCRIPTION_BYTES, PaddedTo(MAX_DESCRIPTION_BYTES).size());
    CaptureDesc kDesc;
    // A text exactly MAX_DESCRIPTION_BYTES long is still accepted, so the size limit is inclusive.
    ASSERT_EQ(S_OK, ParseCaptureDescText(PaddedTo(MAX_DESCRIPTION_BYTES).c_str(), kDesc));
    EXPECT_EQ("cam", kDesc.kName);

    // Each nesting level costs 7 bytes, and the declaration with both root tags takes 48 bytes.
    // Reserving 100 bytes therefore keeps the deepest text under the limit, which the next
    // assertion confirms.
    const int iDepth = static_cast<int>((MAX_DESCRIPTION_BYTES - 100) / 7);
    std::string kDeep = Nested(iDepth);
    ASSERT_LE(kDeep.size(), MAX_DESCRIPTION_BYTES);
    // This text is within the size limit, so the failure is the missing source. kName still
    // holding "cam" from the previous parse shows again that a failure leaves the output alone.
    EXPECT_EQ(E_INVALIDARG, ParseCaptureDescText(kDeep.c_str(), kDesc)) << "parsed, but no source";
    EXPECT_EQ("cam", kDesc.kName);
}

TEST(CaptureDesc, DefaultDescriptionIsFirstCameraRgb32FlippedVertically)
{
    const char* acText = GetDefaultCaptureDescText();
    // compare returns 0 only when the first five characters equal "<?xml".
    ASSERT_EQ(0, std::string(acText).compare(0, 5, "<?xml"));
    EXPECT_NE(std::string::npos, std::string(acText).find("encoding=\"UTF-8\""));
    CaptureDesc kDesc;
    ASSERT_EQ(S_OK, ParseCaptureDescText(acText, kDesc));
    EXPECT_EQ(CaptureDesc::SOURCE_CAMERA, kDesc.eSource);
    EXPECT_TRUE(kDesc.bHasName);
    EXPECT_FALSE(kDesc.bMatchDisplayName);
    // The default names a camera with an empty name, so bHasName is true while kName stays "".
    EXPECT_EQ("", kDesc.kName);
    EXPECT_TRUE(kDesc.bShowFormatDialog);
    EXPECT_FALSE(kDesc.bFormatRequest);
    EXPECT_EQ(PIXELFORMAT_RGB32, kDesc.ePixelFormat);
    EXPECT_FALSE(kDesc.bFlipH);
    EXPECT_TRUE(kDesc.bFlipV);
}

TEST(CaptureDesc, CameraFirstThenFileAndFirstElementWins)
{
    CaptureDesc kDesc;
    // Both sources: the camera wins, whatever the order.
    ASSERT_EQ(S_OK, ParseCaptureDescText(Doc(
        "<avi_file file_name=\"a.avi\"><pixel_format><RGB24/></pixel_format></avi_file>"
        "<camera friendly_name=\"first\"><pixel_format><RGB32/></pixel_format></camera>"
        "<camera friendly_name=\"second\"><pixel_format><RGB24/></pixel_format></camera>").c_str(), kDesc));
    // The camera is chosen even though the avi_file comes first, and the first camera beats the
    // second.
    EXPECT_EQ(CaptureDesc::SOURCE_CAMERA, kDesc.eSource);
    EXPECT_EQ("first", kDesc.kName);
    EXPECT_EQ(PIXELFORMAT_RGB32, kDesc.ePixelFormat);

    // Only the first pixel_format child counts.
    ASSERT_EQ(S_OK, ParseCaptureDescText(Doc(
        "<avi_file file_name=\"a.avi\"><pixel_format><RGB24/><RGB32/></pixel_format>"
        "<pixel_format><RGB32/></pixel_format></avi_file>").c_str(), kDesc));
    EXPECT_EQ(CaptureDesc::SOURCE_FILE, kDesc.eSource);
    // Of the first pixel_format, only its first child is read, so RGB24 wins over the RGB32
    // written after it.
    EXPECT_EQ(PIXELFORMAT_RGB24, kDesc.ePixelFormat);

    // The first kxvid_input root.
    ASSERT_EQ(S_OK, ParseCaptureDescText(
        "<kxvid_input><avi_file file_name=\"one.avi\"><pixel_format><RGB24/></pixel_format></avi_file></kxvid_input>"
        "<kxvid_input><camera><pixel_format><RGB24/></pixel_format></camera></kxvid_input>", kDesc));
    // Two roots back to back are accepted, and only the first is read. The file source one.avi is
    // therefore taken, although the second root holds a camera.
    EXPECT_EQ(CaptureDesc::SOURCE_FILE, kDesc.eSource);
    EXPECT_EQ("one.avi", kDesc.kFileName);
}

TEST(CaptureDesc, DeviceNameWinsOverFriendlyNameEvenWhenEmpty)
{
    CaptureDesc kDesc;
    ASSERT_EQ(S_OK, ParseCaptureDescText(Camera("device_name=\"\" friendly_name=\"Logi\"").c_str(), kDesc));
    EXPECT_TRUE(kDesc.bHasName);
    // An empty device_name still takes precedence: bMatchDisplayName is set and the friendly name
    // "Logi" is dropped.
    EXPECT_TRUE(kDesc.bMatchDisplayName);
    EXPECT_EQ("", kDesc.kName);

    ASSERT_EQ(S_OK, ParseCaptureDescText(Camera("friendly_name=\"Logi\" ieee1394id=\"8000ABC\"").c_str(), kDesc));
    EXPECT_FALSE(kDesc.bMatchDisplayName);
    EXPECT_EQ("Logi", kDesc.kName);
    // ieee1394id is read alongside the name, and its own presence flag is set.
    EXPECT_TRUE(kDesc.bHasIeee1394Id);
    EXPECT_EQ("8000ABC", kDesc.kIeee1394Id);

    ASSERT_EQ(S_OK, ParseCaptureDescText(Camera("").c_str(), kDesc));
    // kDesc is reused here, so this shows that each parse clears the name flags rather than
    // keeping the previous parse's values.
    EXPECT_FALSE(kDesc.bHasName);
    EXPECT_FALSE(kDesc.bHasIeee1394Id);
}

TEST(CaptureDesc, NamesAreCutTo259Characters)
{
    std::string kLong(300, 'a');
    // Multi-byte characters count once.
    std::string kWide;
    for (int i = 0; i < 270; ++i)
    {
        // Each append is a two-byte UTF-8 sequence, so the name is 270 characters in 540 bytes.
        kWide += "\xC3\xA9";
    }
    CaptureDesc kDesc;
    ASSERT_EQ(S_OK, ParseCaptureDescText(Camera("friendly_name=\"" + kLong + "\"").c_str(), kDesc));
    EXPECT_EQ(std::string(259, 'a'), kDesc.kName);
    ASSERT_EQ(S_OK, ParseCaptureDescText(Doc("<avi_file file_name=\"" + kWide
        + "\"><pixel_format><RGB24/></pixel_format></avi_file>").c_str(), kDesc));
    // The cut is made at 259 characters, not 259 bytes: 259 two-byte characters leave 518 bytes.
    EXPECT_EQ(259u * 2u, kDesc.kFileName.size());
}

struct FormatRequestCase
{
    const char* acAttributes;
    bool bRequest;
    int iWidth;
    int iHeight;
    double dRate;
};

class FormatRequest : public ::testing::TestWithParam<FormatRequestCase>
{
};

// Any frame_* attribute sets bFormatRequest, even when its value reads as zero.
TEST_P(FormatRequest, ReadsSizeAndRate)
{
    const FormatRequestCase& rkCase = GetParam();
    CaptureDesc kDesc;
    ASSERT_EQ(S_OK, ParseCaptureDescText(Camera(rkCase.acAttributes).c_str(), kDesc));
    EXPECT_EQ(rkCase.bRequest, kDesc.bFormatRequest);
    EXPECT_EQ(rkCase.iWidth, kDesc.iWidth);
    EXPECT_EQ(rkCase.iHeight, kDesc.iHeight);
    EXPECT_DOUBLE_EQ(rkCase.dRate, kDesc.dRate);
}

// Numbers are read from their leading digits. A leading space is skipped, a trailing unit such as
// "px" or "fps" is ignored, and non-numeric text gives 0. A width past the int range is clamped to
// 2147483647.
INSTANTIATE_TEST_SUITE_P(Table, FormatRequest, ::testing::Values(
    FormatRequestCase{"", false, 0, 0, 0.0},
    FormatRequestCase{"frame_width=\"640\" frame_height=\"480\"", true, 640, 480, 0.0},
    FormatRequestCase{"frame_width=\"0\"", true, 0, 0, 0.0},
    FormatRequestCase{"frame_width=\"wide\"", true, 0, 0, 0.0},
    FormatRequestCase{"frame_width=\"640px\" frame_height=\" 480\"", true, 640, 480, 0.0},
    FormatRequestCase{"frame_rate=\"29.97\"", true, 0, 0, 29.97},
    FormatRequestCase{"frame_rate=\"15fps\"", true, 0, 0, 15.0},
    FormatRequestCase{"frame_width=\"99999999999\"", true, 2147483647, 0, 0.0}));

TEST(CaptureDesc, FlagsReadTheFirstFourCharacters)
{
    // ReadFlag compares only the first four characters with "true", ignoring case. "truely" counts
    // as true, "tru" is too short, and null or empty text gives false.
    EXPECT_TRUE(ReadFlag("true"));
    EXPECT_TRUE(ReadFlag("TRUE"));
    EXPECT_TRUE(ReadFlag("True"));
    EXPECT_TRUE(ReadFlag("truely"));
    EXPECT_FALSE(ReadFlag("tru"));
    EXPECT_FALSE(ReadFlag("yes"));
    EXPECT_FALSE(ReadFlag("1"));
    EXPECT_FALSE(ReadFlag(""));
    EXPECT_FALSE(ReadFlag(nullptr));

    // ReadReferenceClock is false only for text starting with "false" (five characters, any case).
    // Anything else, including "fals", empty text and null, leaves the reference clock on.
    EXPECT_FALSE(ReadReferenceClock("false"));
    EXPECT_FALSE(ReadReferenceClock("FALSE"));
    EXPECT_FALSE(ReadReferenceClock("falsey"));
    EXPECT_TRUE(ReadReferenceClock("no"));
    EXPECT_TRUE(ReadReferenceClock("fals"));
    EXPECT_TRUE(ReadReferenceClock(""));
    EXPECT_TRUE(ReadReferenceClock(nullptr));
}

TEST(CaptureDesc, FileAttributes)
{
    CaptureDesc kDesc;
    ASSERT_EQ(S_OK, ParseCaptureDescText(Doc(
        "<avi_file file_name=\"a &amp; b.avi\" use_reference_clock=\"FALSE\" loop_avi=\"True\" "
        "render_secondary=\"yes\"><pixel_format><RGB32 flip_h=\"TRUE\"/></pixel_format></avi_file>").c_str(), kDesc));
    EXPECT_EQ(CaptureDesc::SOURCE_FILE, kDesc.eSource);
    // The &amp; entity is decoded in the file name.
    EXPECT_EQ("a & b.avi", kDesc.kFileName);
    EXPECT_FALSE(kDesc.bUseReferenceClock);
    EXPECT_TRUE(kDesc.bLoop);
    // render_secondary reads "yes", which ReadFlag takes as false.
    EXPECT_FALSE(kDesc.bRenderSecondary);
    EXPECT_TRUE(kDesc.bFlipH);
    EXPECT_FALSE(kDesc.bFlipV);

    ASSERT_EQ(S_OK, ParseCaptureDescText(Doc(
        "<avi_file><pixel_format><RGB24/></pixel_format></avi_file>").c_str(), kDesc));
    // With no attributes, the file name is empty, the reference clock is on and looping is off.
    // These defaults replace the values from the previous parse.
    EXPECT_EQ("", kDesc.kFileName);
    EXPECT_TRUE(kDesc.bUseReferenceClock);
    EXPECT_FALSE(kDesc.bLoop);
}

TEST(CaptureDesc, PixelFormatsAndFlips)
{
    struct Case
    {
        const char* acElement;
        PixelFormat eFormat;
        bool bFlipH;
        bool bFlipV;
    };
    // Element names are matched case-sensitively, and unknown names map to PIXELFORMAT_UNKNOWN.
    // flip_h and flip_v take effect only on RGB32; on RGB24 and UNKNOWN they are dropped.
    const Case akCases[] =
    {
        {"<UNKNOWN flip_v=\"true\"/>", PIXELFORMAT_UNKNOWN, false, false},
        {"<UYVY/>", PIXELFORMAT_UYVY, false, false},
        {"<YUY2/>", PIXELFORMAT_YUY2, false, false},
        {"<RGB565/>", PIXELFORMAT_RGB565, false, false},
        {"<RGB555/>", PIXELFORMAT_RGB555, false, false},
        {"<RGB24 flip_h=\"true\" flip_v=\"true\"/>", PIXELFORMAT_RGB24, false, false},
        {"<RGB32 flip_h=\"true\" flip_v=\"true\"/>", PIXELFORMAT_RGB32, true, true},
        {"<RGB32 flip_v=\"TRUE\"/>", PIXELFORMAT_RGB32, false, true},
        {"<INVALID/>", PIXELFORMAT_INVALID, false, false},
        {"<QUERY/>", PIXELFORMAT_QUERY, false, false},
        {"<BGR32 flip_v=\"true\"/>", PIXELFORMAT_UNKNOWN, false, false},
        {"<rgb32 flip_v=\"true\"/>", PIXELFORMAT_UNKNOWN, false, false},
        {"<PIXELFORMAT_RGB32/>", PIXELFORMAT_UNKNOWN, false, false},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acElement);
        CaptureDesc kDesc;
        ASSERT_EQ(S_OK, ParseCaptureDescText(Camera("", rkCase.acElement).c_str(), kDesc));
        EXPECT_EQ(rkCase.eFormat, kDesc.ePixelFormat);
        EXPECT_EQ(rkCase.bFlipH, kDesc.bFlipH);
        EXPECT_EQ(rkCase.bFlipV, kDesc.bFlipV);
    }
    // These three values name no concrete layout, and only they satisfy IsAnyPixelFormat here.
    EXPECT_TRUE(IsAnyPixelFormat(PIXELFORMAT_UNKNOWN));
    EXPECT_TRUE(IsAnyPixelFormat(PIXELFORMAT_INVALID));
    EXPECT_TRUE(IsAnyPixelFormat(PIXELFORMAT_QUERY));
    EXPECT_FALSE(IsAnyPixelFormat(PIXELFORMAT_YUY2));
}

TEST(CaptureDesc, RatesCompareAtThreeDecimals)
{
    // 10,000,000 / 333667 = 29.97000003.
    EXPECT_DOUBLE_EQ(29.97, RateFromFrameTime(333667));
    // Both DOUBLE_EQ checks hold only if the rate is rounded to thousandths. The raw quotients
    // 29.97000003 and 30.00003 lie farther from 29.97 and 30.0 than DOUBLE_EQ's few-ULP tolerance.
    EXPECT_EQ(RateInThousandths(29.97), RateInThousandths(RateFromFrameTime(333667)));
    EXPECT_DOUBLE_EQ(30.0, RateFromFrameTime(333333));
    // A zero or negative frame time gives a rate of 0 instead of a division.
    EXPECT_EQ(0.0, RateFromFrameTime(0));
    EXPECT_EQ(0.0, RateFromFrameTime(-5));
    // Halves away from zero.
    EXPECT_EQ(12346, RateInThousandths(12.3455));
    // A difference of one thousandth, 29970 against 29971, still tells rates apart.
    EXPECT_NE(RateInThousandths(29.97), RateInThousandths(29.971));
}

// Numbers are read in the C locale whatever the process locale says. The
// test builds a German locale (decimal comma) when the system can.
TEST(CaptureDesc, RateIgnoresTheProcessLocale)
{
    CaptureTest::TempFolder kFolder;
    // localedef compiles the locale into the temporary folder, so nothing outside the test's
    // folder is changed.
    std::string kCommand = "localedef -i de_DE -f UTF-8 " + kFolder.File("de_DE.UTF-8")
        + " >/dev/null 2>&1";
    if (std::system(kCommand.c_str()) != 0)
    {
        GTEST_SKIP() << "cannot build a German locale here";
    }
    // LOCPATH makes setlocale look for the locale in the temporary folder.
    setenv("LOCPATH", kFolder.Path().c_str(), 1);
    const char* acOld = setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the C standard lets the next setlocale call overwrite the string
    // it returned.
    std::string kOld = acOld ? acOld : "C";
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "German locale not usable";
    }
    // atof stops at the '.', so a result of 29 proves that the decimal comma is in force.
    ASSERT_DOUBLE_EQ(29.0, std::atof("29.97")); // the locale really reads a comma

    CaptureDesc kDesc;
    // The parse and CFormat run while the German locale is active. Their results are checked only
    // after the old locale is restored, so a failing ASSERT, which returns at once, does not leave
    // the process in the changed locale.
    HRESULT hr = ParseCaptureDescText(Camera("frame_rate=\"29.97\"").c_str(), kDesc);
    std::string kFormatted = CFormat(64, "%f", 29.97);

    setlocale(LC_NUMERIC, kOld.c_str());
    unsetenv("LOCPATH");
    ASSERT_EQ(S_OK, hr);
    EXPECT_DOUBLE_EQ(29.97, kDesc.dRate);
    EXPECT_EQ("29.970000", kFormatted);
}
}
