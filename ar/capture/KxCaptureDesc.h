// The capture description: a small XML document with the root
// "kxvid_input" that names a camera or an AVI file, the pixel format the
// consumer wants and optional flips. Reading it is kept apart from building
// the capture graph, so a text can be checked on its own.
#pragma once

#include <string>

#include "KxCaptureResult.h"

class TiXmlDocument;

namespace KxCapture
{

enum PixelFormat
{
    PIXELFORMAT_UNKNOWN = 0,
    PIXELFORMAT_UYVY = 1,
    PIXELFORMAT_YUY2 = 2,
    PIXELFORMAT_RGB565 = 3,
    PIXELFORMAT_RGB555 = 4,
    PIXELFORMAT_RGB24 = 5,
    PIXELFORMAT_RGB32 = 6,
    PIXELFORMAT_INVALID = 7,
    PIXELFORMAT_QUERY = 8,
    PIXELFORMAT_QUANTITY = 9
};

// "PIXELFORMAT_UNKNOWN" ... "PIXELFORMAT_QUERY", in value order.
extern const char* const g_aacPixelFormatNames[PIXELFORMAT_QUANTITY];

// The value of an element name under "pixel_format" ("RGB32" gives
// PIXELFORMAT_RGB32); a name outside the table gives PIXELFORMAT_UNKNOWN.
PixelFormat PixelFormatFromElementName(const char* acName);

// Whether a requested format leaves the choice to the capture layer
// (unknown, invalid and query do).
bool IsAnyPixelFormat(PixelFormat eFormat);

// Bytes per pixel of a delivered sample: 3 for RGB24, 4 for RGB32, 2 for the
// 16-bit formats, 0 for the formats that name no layout.
int GetPixelFormatBytes(PixelFormat eFormat);

// A flag is true when its first four characters are "true", ignoring case.
// Null is false.
bool ReadFlag(const char* acValue);

// The reference-clock option: only a value beginning with "false" (any
// case) drops the clock; anything else, and no value, keeps it.
bool ReadReferenceClock(const char* acValue);

// Frame rates are compared at 3 decimals, halves away from zero: the rate
// in thousandths of a frame per second.
long long RateInThousandths(double dRate);
// The rate rounded to 3 decimals.
double RoundRate(double dRate);
// Frames per second of a frame duration in 100 ns units, taken to 3
// decimals; 0 for a zero or negative duration.
double RateFromFrameTime(long long llFrameTime);

struct CaptureDesc
{
    enum SourceType
    {
        SOURCE_CAMERA,
        SOURCE_FILE
    };

    CaptureDesc();

    SourceType eSource;

    // Camera: the name pattern (at most 259 characters) and how it is
    // matched: against the display name (device path) when it came from
    // "device_name", else against the friendly name (card name).
    bool bHasName;
    std::string kName;
    bool bMatchDisplayName;
    bool bShowFormatDialog;
    bool bHasIeee1394Id;
    std::string kIeee1394Id;
    // Any of width, height, rate given; 0 means any.
    bool bFormatRequest;
    int iWidth;
    int iHeight;
    double dRate;

    // File.
    std::string kFileName;
    bool bUseReferenceClock;
    bool bLoop;
    bool bRenderSecondary;

    // Both sources.
    PixelFormat ePixelFormat;
    bool bFlipH;
    bool bFlipV;
};

// Reads a parsed document into the description. E_INVALIDARG for a missing
// root, source or pixel-format element, a pixel-format node that is not an
// element, a negative width or height or a rate that is not above 0; S_OK
// otherwise. The description is changed only on success.
HRESULT ReadCaptureDesc(const TiXmlDocument& rkDocument, CaptureDesc& rkDesc);

// The largest description text or file read, in bytes. A description needs
// far less; larger input is refused before parsing, since the XML parser
// recurses once per nesting level and deep nesting would exhaust the stack.
const size_t MAX_DESCRIPTION_BYTES = 8192;

// Whether the first uiLength bytes end inside a multi-byte UTF-8 sequence:
// a lead byte among the last three whose sequence would run past the end.
// The XML parser steps over a whole sequence at once and would read on past
// the text's terminator; no well-formed document ends that way.
bool EndsInsideUtf8Sequence(const char* acText, size_t uiLength);

// Parses an XML text into the document; a null text, a text longer than
// MAX_DESCRIPTION_BYTES, a text that ends inside a multi-byte UTF-8
// sequence or a parse error is E_INVALIDARG.
HRESULT ParseXmlText(const char* acText, TiXmlDocument& rkDocument);

// Parses an XML text and reads it; a null text, a text longer than
// MAX_DESCRIPTION_BYTES or a parse error is E_INVALIDARG.
HRESULT ParseCaptureDescText(const char* acText, CaptureDesc& rkDesc);

// The description used when none is given: the first camera with its format
// dialog, RGB32, flipped vertically.
const char* GetDefaultCaptureDescText();

}
