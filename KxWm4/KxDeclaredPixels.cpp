#include "KxDeclaredPixels.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace KxWm4
{
namespace DeclaredPixels
{

namespace
{

typedef unsigned long long Bytes;

// Sizes of forged headers can pass any integer: they stop at the largest.
Bytes Times(Bytes ullA, Bytes ullB)
{
    Bytes ullProduct = 0;
    return __builtin_mul_overflow(ullA, ullB, &ullProduct) ? std::numeric_limits<Bytes>::max()
                                                             : ullProduct;
}

Bytes Plus(Bytes ullA, Bytes ullB)
{
    Bytes ullSum = 0;
    return __builtin_add_overflow(ullA, ullB, &ullSum) ? std::numeric_limits<Bytes>::max()
                                                        : ullSum;
}

unsigned Get16(const unsigned char* aucData, size_t uiAt)
{
    return (unsigned)aucData[uiAt] | ((unsigned)aucData[uiAt + 1] << 8);
}

uint32_t Get32(const unsigned char* aucData, size_t uiAt)
{
    return (uint32_t)aucData[uiAt] | ((uint32_t)aucData[uiAt + 1] << 8)
        | ((uint32_t)aucData[uiAt + 2] << 16) | ((uint32_t)aucData[uiAt + 3] << 24);
}

// TGA: an 18-byte header, the image id, the colour map, then the pixels,
// rows of width pixels of whole bytes (15-bit pixels take two).
Bytes TgaPixelsEnd(const unsigned char* aucData, size_t uiSize)
{
    const size_t uiHeader = 18;
    if (uiSize < uiHeader)
    {
        return 0;
    }
    const unsigned uiType = aucData[2];
    if (uiType != 1 && uiType != 2 && uiType != 3)
    {
        return 0;
    }
    const unsigned uiDepth = aucData[16];
    if (uiDepth != 8 && uiDepth != 15 && uiDepth != 16 && uiDepth != 24 && uiDepth != 32)
    {
        return 0;
    }
    // The colour map as its bits add up (a reader that rounds each entry up
    // to whole bytes starts the pixels later).
    const Bytes ullMap = aucData[1] != 0 ? (Bytes)Get16(aucData, 5) * aucData[7] / 8 : 0;
    const Bytes ullStart = uiHeader + aucData[0] + ullMap;
    const Bytes ullPixels =
        (Bytes)Get16(aucData, 12) * Get16(aucData, 14) * ((uiDepth + 7) / 8);
    return ullStart + ullPixels;
}

// BMP: a 14-byte file header holding the pixels' offset, an info header,
// then rows padded to four bytes, as many as the height says (negative for
// rows stored top first).
Bytes BmpPixelsEnd(const unsigned char* aucData, size_t uiSize)
{
    const size_t uiFileHeader = 14;
    if (uiSize < uiFileHeader + 12 || aucData[0] != 'B' || aucData[1] != 'M')
    {
        return 0;
    }
    const Bytes ullOffset = Get32(aucData, 10);
    const uint32_t uiInfo = Get32(aucData, 14);
    Bytes ullWidth = 0, ullHeight = 0;
    unsigned uiBits = 0;
    bool bWindows = false;
    if (uiInfo == 12)
    {
        // OS/2 1.x: 16-bit sizes, never compressed.
        ullWidth = Get16(aucData, 18);
        ullHeight = Get16(aucData, 20);
        uiBits = Get16(aucData, 24);
    }
    else if (uiInfo >= 40 && uiSize >= uiFileHeader + 40)
    {
        const int32_t iWidth = (int32_t)Get32(aucData, 18);
        const int32_t iHeight = (int32_t)Get32(aucData, 22);
        if (iWidth < 0 || iHeight == INT32_MIN)
        {
            return 0;
        }
        ullWidth = (Bytes)iWidth;
        ullHeight = (Bytes)(iHeight < 0 ? -(int64_t)iHeight : iHeight);
        uiBits = Get16(aucData, 28);
        const uint32_t uiCompression = Get32(aucData, 30);
        bWindows = uiInfo == 40 || uiInfo == 52 || uiInfo == 56 || uiInfo == 108 || uiInfo == 124;
        // Bit fields (3) and alpha bit fields (6) are uncompressed in a
        // Windows header; an OS/2 2.x header gives 3 another meaning.
        const bool bPlain = uiCompression == 0
            || (bWindows && (uiCompression == 3 || uiCompression == 6));
        if (!bPlain)
        {
            return 0;
        }
    }
    else
    {
        return 0;
    }
    if (uiBits != 1 && uiBits != 4 && uiBits != 8 && uiBits != 16 && uiBits != 24 && uiBits != 32)
    {
        return 0;
    }
    // Windows bitmaps are read from the offset the file header gives; OS/2
    // ones may also be read right after their palette.
    const Bytes ullStart = bWindows ? ullOffset : std::min(ullOffset, (Bytes)uiFileHeader + uiInfo);
    const Bytes ullPitch = (ullWidth * uiBits + 31) / 32 * 4;
    return Plus(ullStart, Times(ullPitch, ullHeight));
}

// PNM: "P" and the kind, then decimal numbers (width, height and, but for
// bitmaps, the largest sample value) separated by anything else, with "#"
// comments to the end of the line; the one character after the last number
// ends the header.
bool ReadPnmNumber(const unsigned char* aucData, size_t uiSize, size_t& ruiAt, Bytes& rullValue)
{
    while (ruiAt < uiSize && (aucData[ruiAt] < '0' || aucData[ruiAt] > '9'))
    {
        if (aucData[ruiAt] == '#')
        {
            while (ruiAt < uiSize && aucData[ruiAt] != '\n')
            {
                ruiAt++;
            }
        }
        if (ruiAt < uiSize)
        {
            ruiAt++;
        }
    }
    if (ruiAt >= uiSize)
    {
        return false;
    }
    rullValue = 0;
    while (ruiAt < uiSize && aucData[ruiAt] >= '0' && aucData[ruiAt] <= '9')
    {
        rullValue = rullValue * 10 + (Bytes)(aucData[ruiAt] - '0');
        if (rullValue > 0x7fffffffull)
        {
            return false;
        }
        ruiAt++;
    }
    // The character after the number belongs to the header.
    if (ruiAt >= uiSize)
    {
        return false;
    }
    ruiAt++;
    return true;
}

Bytes PnmPixelsEnd(const unsigned char* aucData, size_t uiSize)
{
    if (uiSize < 2 || aucData[0] != 'P' || aucData[1] < '4' || aucData[1] > '6')
    {
        return 0;
    }
    const char cKind = (char)aucData[1];
    size_t uiAt = 2;
    Bytes ullWidth = 0, ullHeight = 0, ullMax = 1;
    if (!ReadPnmNumber(aucData, uiSize, uiAt, ullWidth)
        || !ReadPnmNumber(aucData, uiSize, uiAt, ullHeight)
        || (cKind != '4' && !ReadPnmNumber(aucData, uiSize, uiAt, ullMax)))
    {
        return 0;
    }
    const Bytes ullSample = ullMax > 255 ? 2 : 1;
    Bytes ullRow = 0;
    switch (cKind)
    {
    case '4':
        ullRow = (ullWidth + 7) / 8;
        break;
    case '5':
        ullRow = Times(ullWidth, ullSample);
        break;
    default:
        ullRow = Times(ullWidth, 3 * ullSample);
        break;
    }
    return Plus(uiAt, Times(ullRow, ullHeight));
}

}

unsigned long long GetPixelsEnd(FileKind eKind, const unsigned char* aucData, size_t uiSize)
{
    if (!aucData)
    {
        return 0;
    }
    switch (eKind)
    {
    case FK_TGA:
        return TgaPixelsEnd(aucData, uiSize);
    case FK_BMP:
        return BmpPixelsEnd(aucData, uiSize);
    case FK_PNM:
        return PnmPixelsEnd(aucData, uiSize);
    }
    return 0;
}

}
}
