/*
 * Turns a capture-description text into a CaptureDesc. ParseXmlText bounds the text's length,
 * refuses a text cut inside a UTF-8 character and has TinyXML parse it; ReadCaptureDesc then walks
 * the "kxvid_input" root into a local description that is copied out only on success.
 * ParseCaptureDescText chains the two. Small helpers turn attribute strings into flags, clamped
 * integers and length-limited names, map pixel-format element names through the name table, and
 * round frame rates to thousandths so that rates can be compared.
 */
#include "KxCaptureDesc.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <tinyxml.h>

#include "KxCaptureLocale.h"

namespace KxCapture
{

// The order must follow the PixelFormat values, since PixelFormatFromElementName returns the
// matching index as the format.
const char* const g_aacPixelFormatNames[PIXELFORMAT_QUANTITY] =
{
    "PIXELFORMAT_UNKNOWN",
    "PIXELFORMAT_UYVY",
    "PIXELFORMAT_YUY2",
    "PIXELFORMAT_RGB565",
    "PIXELFORMAT_RGB555",
    "PIXELFORMAT_RGB24",
    "PIXELFORMAT_RGB32",
    "PIXELFORMAT_INVALID",
    "PIXELFORMAT_QUERY"
};

namespace
{
const char gs_acDefaultDesc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kxvid_input>\n"
    "  <camera show_format_dialog=\"true\" friendly_name=\"\">\n"
    "    <pixel_format>\n"
    "      <RGB32 flip_h=\"false\" flip_v=\"true\"/>\n"
    "    </pixel_format>\n"
    "  </camera>\n"
    "</kxvid_input>\n";

const size_t gs_uiMaxNameLength = 259;

// At most 259 characters of a UTF-8 text, never cutting a character.
std::string LimitName(const char* acValue)
{
    std::string kValue(acValue ? acValue : "");
    // Counts characters by their lead bytes: bytes of the form 10xxxxxx continue a character and
    // are not counted.
    size_t uiChars = 0;
    for (size_t i = 0; i < kValue.size(); ++i)
    {
        unsigned char ucByte = static_cast<unsigned char>(kValue[i]);
        if ((ucByte & 0xC0) != 0x80)
        {
            // On reaching a 260th character the text is cut just before its lead byte, so 260
            // ASCII characters keep 259 and a multi-byte character is never split.
            if (uiChars == gs_uiMaxNameLength)
            {
                kValue.resize(i);
                break;
            }
            ++uiChars;
        }
    }
    return kValue;
}

// Base-10 conversion as strtol does (leading number, 0 when none), held to
// the int range.
int ReadInteger(const char* acValue)
{
    errno = 0;
    // strtol gives LONG_MAX or LONG_MIN on overflow; both clamp below, so "99999999999" gives
    // INT_MAX and "12abc" gives 12.
    long lValue = strtol(acValue, nullptr, 10);
    if (lValue > INT_MAX)
    {
        return INT_MAX;
    }
    if (lValue < INT_MIN)
    {
        return INT_MIN;
    }
    return static_cast<int>(lValue);
}
}

PixelFormat PixelFormatFromElementName(const char* acName)
{
    if (!acName)
    {
        return PIXELFORMAT_UNKNOWN;
    }
    // The prefix lets "RGB32" match "PIXELFORMAT_RGB32"; the element names "INVALID" and "QUERY"
    // match their entries too.
    std::string kFull = std::string("PIXELFORMAT_") + acName;
    for (int i = 0; i < PIXELFORMAT_QUANTITY; ++i)
    {
        if (kFull == g_aacPixelFormatNames[i])
        {
            return static_cast<PixelFormat>(i);
        }
    }
    return PIXELFORMAT_UNKNOWN;
}

bool IsAnyPixelFormat(PixelFormat eFormat)
{
    // The range checks also catch values cast from outside the enum.
    return eFormat == PIXELFORMAT_UNKNOWN || eFormat == PIXELFORMAT_INVALID
        || eFormat == PIXELFORMAT_QUERY || eFormat < 0
        || eFormat >= PIXELFORMAT_QUANTITY;
}

int GetPixelFormatBytes(PixelFormat eFormat)
{
    switch (eFormat)
    {
    case PIXELFORMAT_UYVY:
    case PIXELFORMAT_YUY2:
    case PIXELFORMAT_RGB565:
    case PIXELFORMAT_RGB555:
        return 2;
    case PIXELFORMAT_RGB24:
        return 3;
    case PIXELFORMAT_RGB32:
        return 4;
    default:
        return 0;
    }
}

bool ReadFlag(const char* acValue)
{
    // Only the first four characters count: "TRUE" and "trueish" are true, "1" and "yes" are
    // false.
    return acValue && strncasecmp(acValue, "true", 4) == 0;
}

bool ReadReferenceClock(const char* acValue)
{
    return !(acValue && strncasecmp(acValue, "false", 5) == 0);
}

long long RateInThousandths(double dRate)
{
    double dScaled = dRate * 1000.0;
    // 9.0e18 keeps llround below LLONG_MAX (about 9.22e18); NaN fails dScaled < 0 and gives
    // LLONG_MAX. Example: 29.97002997 becomes 29970.03 and rounds to 29970.
    if (!std::isfinite(dScaled) || std::fabs(dScaled) > 9.0e18)
    {
        return dScaled < 0.0 ? LLONG_MIN : LLONG_MAX;
    }
    return std::llround(dScaled);
}

double RoundRate(double dRate)
{
    if (!std::isfinite(dRate))
    {
        return dRate;
    }
    return static_cast<double>(RateInThousandths(dRate)) / 1000.0;
}

double RateFromFrameTime(long long llFrameTime)
{
    if (llFrameTime <= 0)
    {
        return 0.0;
    }
    // A frame time of 333667 gives 29.97002997, rounded to 29.970.
    return RoundRate(10000000.0 / static_cast<double>(llFrameTime));
}

CaptureDesc::CaptureDesc()
    : eSource(SOURCE_CAMERA),
      bHasName(false),
      bMatchDisplayName(false),
      bShowFormatDialog(false),
      bHasIeee1394Id(false),
      bFormatRequest(false),
      iWidth(0),
      iHeight(0),
      dRate(0.0),
      bUseReferenceClock(true),
      bLoop(false),
      bRenderSecondary(false),
      ePixelFormat(PIXELFORMAT_UNKNOWN),
      bFlipH(false),
      bFlipV(false)
{
}

HRESULT ReadCaptureDesc(const TiXmlDocument& rkDocument, CaptureDesc& rkDesc)
{
    const TiXmlNode* pkRoot = rkDocument.FirstChild("kxvid_input");
    if (!pkRoot)
    {
        return E_INVALIDARG;
    }

    CaptureDesc kDesc;
    const TiXmlElement* pkSource = nullptr;
    // A camera element wins when both a camera and an avi_file are present.
    const TiXmlNode* pkCamera = pkRoot->FirstChild("camera");
    if (pkCamera && pkCamera->ToElement())
    {
        pkSource = pkCamera->ToElement();
        kDesc.eSource = CaptureDesc::SOURCE_CAMERA;
    }
    else
    {
        const TiXmlNode* pkFile = pkRoot->FirstChild("avi_file");
        if (!pkFile || !pkFile->ToElement())
        {
            return E_INVALIDARG;
        }
        pkSource = pkFile->ToElement();
        kDesc.eSource = CaptureDesc::SOURCE_FILE;
    }

    if (kDesc.eSource == CaptureDesc::SOURCE_CAMERA)
    {
        const char* acDevice = pkSource->Attribute("device_name");
        // "device_name" takes precedence over "friendly_name"; with neither, bHasName stays false.
        if (acDevice)
        {
            kDesc.bHasName = true;
            kDesc.bMatchDisplayName = true;
            kDesc.kName = LimitName(acDevice);
        }
        else
        {
            const char* acFriendly = pkSource->Attribute("friendly_name");
            if (acFriendly)
            {
                kDesc.bHasName = true;
                kDesc.kName = LimitName(acFriendly);
            }
        }

        kDesc.bShowFormatDialog = ReadFlag(pkSource->Attribute("show_format_dialog"));

        const char* acIeee = pkSource->Attribute("ieee1394id");
        if (acIeee)
        {
            kDesc.bHasIeee1394Id = true;
            kDesc.kIeee1394Id = LimitName(acIeee);
        }

        const char* acWidth = pkSource->Attribute("frame_width");
        if (acWidth)
        {
            kDesc.bFormatRequest = true;
            kDesc.iWidth = ReadInteger(acWidth);
        }
        const char* acHeight = pkSource->Attribute("frame_height");
        if (acHeight)
        {
            kDesc.bFormatRequest = true;
            kDesc.iHeight = ReadInteger(acHeight);
        }
        const char* acRate = pkSource->Attribute("frame_rate");
        if (acRate)
        {
            kDesc.bFormatRequest = true;
            kDesc.dRate = CStringToDouble(acRate);
            // Written as a negated comparison so that a NaN rate is refused as well as zero and
            // negative rates.
            if (!(kDesc.dRate > 0.0))
            {
                return E_INVALIDARG;
            }
        }
        // Zero means any size, so only negative values are refused.
        if (kDesc.iWidth < 0 || kDesc.iHeight < 0)
        {
            return E_INVALIDARG;
        }
    }
    else
    {
        // A missing file_name becomes an empty name, since LimitName treats null as empty.
        kDesc.kFileName = LimitName(pkSource->Attribute("file_name"));
        kDesc.bUseReferenceClock = ReadReferenceClock(pkSource->Attribute("use_reference_clock"));
        kDesc.bLoop = ReadFlag(pkSource->Attribute("loop_avi"));
        kDesc.bRenderSecondary = ReadFlag(pkSource->Attribute("render_secondary"));
    }

    const TiXmlNode* pkPixel = pkSource->FirstChild("pixel_format");
    if (!pkPixel)
    {
        return E_INVALIDARG;
    }
    // Only the first child counts: a comment or text placed before the format element fails
    // ToElement and the description is refused.
    const TiXmlNode* pkFormatNode = pkPixel->FirstChild();
    if (!pkFormatNode || !pkFormatNode->ToElement())
    {
        return E_INVALIDARG;
    }
    const TiXmlElement* pkFormat = pkFormatNode->ToElement();
    kDesc.ePixelFormat = PixelFormatFromElementName(pkFormat->Value());
    // Flips are read only for RGB32; every other format keeps both flips false.
    if (kDesc.ePixelFormat == PIXELFORMAT_RGB32)
    {
        kDesc.bFlipH = ReadFlag(pkFormat->Attribute("flip_h"));
        kDesc.bFlipV = ReadFlag(pkFormat->Attribute("flip_v"));
    }

    // The whole description is replaced at once, so a failed read leaves the caller's description
    // untouched.
    rkDesc = kDesc;
    return S_OK;
}

bool EndsInsideUtf8Sequence(const char* acText, size_t uiLength)
{
    // Only the last three bytes can start a sequence that runs past the end. Example: a text
    // ending in E2 82 has a three-byte lead at uiLength-2, and 2 + 3 exceeds 3, so the result is
    // true.
    for (size_t i = uiLength >= 3 ? uiLength - 3 : 0; i < uiLength; ++i)
    {
        const unsigned char ucByte = static_cast<unsigned char>(acText[i]);
        const size_t uiSequence = ucByte < 0xC0 ? 1 : ucByte < 0xE0 ? 2 : ucByte < 0xF0 ? 3 : 4;
        if (i + uiSequence > uiLength)
        {
            return true;
        }
    }
    return false;
}

HRESULT ParseXmlText(const char* acText, TiXmlDocument& rkDocument)
{
    if (!acText)
    {
        return E_INVALIDARG;
    }
    // strnlen stops scanning at MAX_DESCRIPTION_BYTES + 1, so a length of 8193 marks any text that
    // is too long.
    const size_t uiLength = strnlen(acText, MAX_DESCRIPTION_BYTES + 1);
    if (uiLength > MAX_DESCRIPTION_BYTES || EndsInsideUtf8Sequence(acText, uiLength))
    {
        return E_INVALIDARG;
    }
    rkDocument.Parse(acText);
    return rkDocument.Error() ? E_INVALIDARG : S_OK;
}

HRESULT ParseCaptureDescText(const char* acText, CaptureDesc& rkDesc)
{
    TiXmlDocument kDocument;
    HRESULT hr = ParseXmlText(acText, kDocument);
    // The document is read only when parsing succeeded; otherwise the parse error is returned and
    // rkDesc is not touched.
    return Failed(hr) ? hr : ReadCaptureDesc(kDocument, rkDesc);
}

const char* GetDefaultCaptureDescText()
{
    return gs_acDefaultDesc;
}

}
