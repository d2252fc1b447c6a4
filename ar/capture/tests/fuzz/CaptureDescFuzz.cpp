// Fuzz target: capture descriptions ("kxvid_input" XML texts). A text that
// reads is checked the way the capture graph then uses it: sizes not
// negative, a rate that is 0 or above 0, a pixel format inside the table
// with a known byte count, a camera name within its bound of characters; the same text
// read through a parsed document gives the same description.
#include "FuzzSupport.h"

#include "KxCaptureDesc.h"

#include <tinyxml.h>

#include <cmath>
#include <string>

using namespace KxCapture;

namespace
{

// Characters of a UTF-8 text (bytes that do not continue a character).
size_t Utf8Characters(const std::string& rkText)
{
    size_t uiChars = 0;
    for (char c : rkText)
    {
        uiChars += ((unsigned char)c & 0xC0) != 0x80;
    }
    return uiChars;
}

bool SameDesc(const CaptureDesc& rkA, const CaptureDesc& rkB)
{
    return rkA.eSource == rkB.eSource && rkA.bHasName == rkB.bHasName && rkA.kName == rkB.kName
        && rkA.bMatchDisplayName == rkB.bMatchDisplayName
        && rkA.bShowFormatDialog == rkB.bShowFormatDialog && rkA.kIeee1394Id == rkB.kIeee1394Id
        && rkA.iWidth == rkB.iWidth && rkA.iHeight == rkB.iHeight
        && (rkA.dRate == rkB.dRate || (std::isnan(rkA.dRate) && std::isnan(rkB.dRate)))
        && rkA.kFileName == rkB.kFileName && rkA.bUseReferenceClock == rkB.bUseReferenceClock
        && rkA.bLoop == rkB.bLoop && rkA.bRenderSecondary == rkB.bRenderSecondary
        && rkA.ePixelFormat == rkB.ePixelFormat && rkA.bFlipH == rkB.bFlipH
        && rkA.bFlipV == rkB.bFlipV;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    const std::string kText(reinterpret_cast<const char*>(aucData), uiSize);
    ReadFlag(kText.c_str());
    ReadReferenceClock(kText.c_str());
    PixelFormatFromElementName(kText.c_str());

    CaptureDesc kDesc;
    if (ParseCaptureDescText(kText.c_str(), kDesc) != S_OK)
    {
        return 0;
    }
    KX_FUZZ_CHECK(kDesc.eSource == CaptureDesc::SOURCE_CAMERA
        || kDesc.eSource == CaptureDesc::SOURCE_FILE);
    KX_FUZZ_CHECK(kDesc.iWidth >= 0 && kDesc.iHeight >= 0);
    KX_FUZZ_CHECK(kDesc.dRate >= 0.0);
    KX_FUZZ_CHECK(Utf8Characters(kDesc.kName) <= 259);
    KX_FUZZ_CHECK(kDesc.ePixelFormat >= PIXELFORMAT_UNKNOWN
        && kDesc.ePixelFormat < PIXELFORMAT_QUANTITY);
    const int iBytes = GetPixelFormatBytes(kDesc.ePixelFormat);
    KX_FUZZ_CHECK(iBytes >= 0 && iBytes <= 4);
    KX_FUZZ_CHECK(IsAnyPixelFormat(kDesc.ePixelFormat) || iBytes > 0);
    if (std::isfinite(kDesc.dRate) && kDesc.dRate < 1e12)
    {
        RateInThousandths(kDesc.dRate);
        RoundRate(kDesc.dRate);
    }

    TiXmlDocument kDocument;
    KX_FUZZ_CHECK(ParseXmlText(kText.c_str(), kDocument) == S_OK);
    CaptureDesc kAgain;
    KX_FUZZ_CHECK(ReadCaptureDesc(kDocument, kAgain) == S_OK);
    KX_FUZZ_CHECK(SameDesc(kDesc, kAgain));
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-default.xml", GetDefaultCaptureDescText());
    KxFuzz::WriteSeed(acFolder, "seed-camera.xml",
        "<?xml version=\"1.0\"?><kxvid_input><camera device_name=\"/dev/video*\" "
        "frame_width=\"640\" frame_height=\"480\" frame_rate=\"29.97\" ieee1394id=\"8000ABC\">"
        "<pixel_format><RGB24 flip_h=\"TRUE\"/></pixel_format></camera></kxvid_input>");
    KxFuzz::WriteSeed(acFolder, "seed-file.xml",
        "<?xml version=\"1.0\"?>\n<kxvid_input>\n <file file_name=\"clip.avi\" "
        "use_reference_clock=\"false\" loop_avi=\"true\" render_secondary=\"false\">\n"
        "  <pixel_format><YUY2 flip_v=\"true\"/></pixel_format>\n </file>\n</kxvid_input>\n");
}
