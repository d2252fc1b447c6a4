#include "KxTgaCheck.h"

#include <cstdint>
#include <cstring>

namespace KxWm4
{
namespace TgaCheck
{

namespace
{

const size_t gs_uiHeaderBytes = 18;
const size_t gs_uiFooterBytes = 26;
const size_t gs_uiExtensionBytes = 495;
const size_t gs_uiPostageStampField = 486;
const char gs_acSignature[] = "TRUEVISION-XFILE.";

uint32_t ReadU16(const unsigned char* pucAt)
{
    return (uint32_t)pucAt[0] | ((uint32_t)pucAt[1] << 8);
}

uint32_t ReadU32(const unsigned char* pucAt)
{
    return ReadU16(pucAt) | (ReadU16(pucAt + 2) << 16);
}

}

bool HeaderFits(const unsigned char* pucData, size_t uiSize)
{
    if (uiSize < gs_uiHeaderBytes)
    {
        return false;
    }
    const size_t uiIdLength = pucData[0];
    const bool bColourMap = pucData[1] != 0;
    const size_t uiMapLength = ReadU16(pucData + 5);
    const size_t uiMapBits = pucData[7];
    const size_t uiMapBytes = bColourMap ? uiMapLength * ((uiMapBits + 7) / 8) : 0;
    return gs_uiHeaderBytes + uiIdLength + uiMapBytes <= uiSize;
}

bool RunLengthDataFits(const unsigned char* pucData, size_t uiSize)
{
    const int iRunLength = 8;
    if (uiSize < gs_uiHeaderBytes)
    {
        return false;
    }
    if ((pucData[2] & iRunLength) == 0)
    {
        return true;
    }
    const unsigned uiDepth = pucData[16];
    const size_t uiPixelBytes = uiDepth == 8 ? 1
        : (uiDepth == 15 || uiDepth == 16) ? 2
        : uiDepth == 24 ? 3
        : uiDepth == 32 ? 4 : 0;
    if (uiPixelBytes == 0)
    {
        // The reader refuses other depths itself.
        return true;
    }
    // The reader skips a colour map only before pixels of one or two bytes
    // (it takes one before larger pixels for pixel data), and counts its
    // length two ways that agree only for whole bytes per entry.
    size_t uiMapBytes = 0;
    if (pucData[1] != 0)
    {
        const size_t uiMapBits = pucData[7];
        if (uiPixelBytes > 2 || uiMapBits % 8 != 0)
        {
            return false;
        }
        uiMapBytes = ReadU16(pucData + 5) * (uiMapBits / 8);
    }
    const size_t uiStart = gs_uiHeaderBytes + pucData[0] + uiMapBytes;
    const size_t uiColumns = ReadU16(pucData + 12);
    const size_t uiRows = ReadU16(pucData + 14);
    if (uiColumns == 0 || uiRows == 0 || uiStart > uiSize)
    {
        return false;
    }
    if ((uiSize - uiStart) / uiRows <= uiPixelBytes)
    {
        return false;
    }
    // Every run must lie within the file and end within the picture: the
    // reader checks a run against the end of the bitmap as if rows had no
    // padding, so a last run going past the last pixel is written past the
    // bitmap when rows are padded.
    const size_t uiPixels = uiColumns * uiRows;
    size_t uiDone = 0;
    size_t uiAt = uiStart;
    while (uiDone < uiPixels)
    {
        if (uiAt >= uiSize)
        {
            return false;
        }
        const unsigned char ucPacket = pucData[uiAt++];
        const size_t uiCount = (size_t)(ucPacket & 0x7f) + 1;
        const size_t uiBytes = (ucPacket & 0x80) != 0 ? uiPixelBytes : uiCount * uiPixelBytes;
        if (uiCount > uiPixels - uiDone || uiBytes > uiSize - uiAt)
        {
            return false;
        }
        uiAt += uiBytes;
        uiDone += uiCount;
    }
    return true;
}

bool FooterFits(const unsigned char* pucData, size_t uiSize)
{
    const size_t uiSignature = sizeof(gs_acSignature);
    if (uiSize < uiSignature
        || std::memcmp(pucData + uiSize - uiSignature, gs_acSignature, uiSignature) != 0)
    {
        return true;
    }
    if (uiSize < gs_uiHeaderBytes + gs_uiFooterBytes)
    {
        return false;
    }
    const size_t uiFooter = uiSize - gs_uiFooterBytes;
    const size_t uiExtension = ReadU32(pucData + uiFooter);
    if (uiExtension == 0)
    {
        return true;
    }
    if (uiExtension < gs_uiHeaderBytes || uiExtension > uiFooter
        || uiFooter - uiExtension < gs_uiExtensionBytes)
    {
        return false;
    }
    // The reader decodes a postage stamp that starts before the footer: two
    // bytes of width and height, then its pixels of the image's depth.
    const size_t uiStamp = ReadU32(pucData + uiExtension + gs_uiPostageStampField);
    if (uiStamp == 0 || uiStamp >= uiFooter)
    {
        return true;
    }
    if (uiFooter - uiStamp < 2)
    {
        return false;
    }
    const size_t uiStampBytes =
        (size_t)pucData[16] * pucData[uiStamp] / 8 * pucData[uiStamp + 1];
    return uiStampBytes <= uiFooter - uiStamp - 2;
}

}
}
