// Conversions between FreeImage bitmaps and engine images: the bitmaps the
// codec takes, palette bitmaps expanded, colours moved between FreeImage's
// byte order and the engine's.
#include "KxImageCodecFreeImage.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxPixelRows.h"

namespace KxWm4
{

namespace
{

// Copies iCount pixels between the engine's byte order (red, green, blue,
// alpha) and FreeImage's (the FI_RGBA_* positions); the mapping is its own
// inverse, so it serves loads and saves. A fourth output byte without a
// fourth input byte is 255.
void CopyPixels(const unsigned char* pucIn, int iInBytes, unsigned char* pucOut,
    int iOutBytes, int iCount)
{
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
    // FreeImage keeps blue first: the shared row converters swap.
    if (iOutBytes == 3 || (iInBytes == 4 && iOutBytes == 4))
    {
        // This path covers 3-byte output and 4-to-4 copies. The one case left to the loop below is
        // 3-byte input into 4-byte output, which needs the 255 alpha written.
        PixelRows::PickConversion(iInBytes, iOutBytes, true, true, false)(pucIn, pucOut, iCount);
        return;
    }
#endif
    // Reading FreeImage's positions and writing engine order swaps red and blue when FreeImage is
    // blue first. When FreeImage is in RGB order the positions are 0 to 3 and this is a plain
    // copy.
    for (int i = 0; i < iCount; i++, pucIn += iInBytes, pucOut += iOutBytes)
    {
        pucOut[0] = pucIn[FI_RGBA_RED];
        pucOut[1] = pucIn[FI_RGBA_GREEN];
        pucOut[2] = pucIn[FI_RGBA_BLUE];
        if (iOutBytes == 4)
        {
            pucOut[3] = iInBytes == 4 ? pucIn[FI_RGBA_ALPHA] : 255;
        }
    }
}

// Copies iRows rows of iCount pixels like CopyPixels, row r read from
// pucIn + r uiInPitch and written to pucOut + r iCount iOutBytes (rows
// packed). FreeImage's blue-first rows go through the shared frame
// converter in one call.
void CopyRows(const unsigned char* pucIn, size_t uiInPitch, int iInBytes, unsigned char* pucOut,
    int iOutBytes, int iCount, int iRows)
{
    // Output rows are packed with no padding, while FreeImage rows advance by their pitch. For
    // example, 5 pixels at 3 bytes give an output pitch of 15, while FreeImage's pitch is 16.
    const size_t uiOutPitch = (size_t)iCount * iOutBytes;
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
    if (iOutBytes == 3 || (iInBytes == 4 && iOutBytes == 4))
    {
        PixelRows::PickFrameConversion(iInBytes, iOutBytes, true, true, false)(pucIn,
            (std::ptrdiff_t)uiInPitch, pucOut, (std::ptrdiff_t)uiOutPitch, iCount, iRows);
        return;
    }
#endif
    for (int y = 0; y < iRows; y++)
    {
        // Without the frame converter, each row is converted separately at its own offsets.
        CopyPixels(pucIn + (size_t)y * uiInPitch, iInBytes, pucOut + (size_t)y * uiOutPitch,
            iOutBytes, iCount);
    }
}

// Index of pixel x in a row of a palette bitmap of 1, 4 or 8 bits.
inline unsigned PaletteIndex(const BYTE* aucRow, int iX, unsigned uiBpp)
{
    switch (uiBpp)
    {
    case 8:
        return aucRow[iX];
    case 4:
        // In the 4-bit case an even x reads the high nibble and an odd x the low one. At 1 bit the
        // most significant bit comes first: x = 5 reads byte 0 shifted right by 2.
        return (aucRow[iX >> 1] >> ((iX & 1) ? 0 : 4)) & 0x0F;
    default:
        return (aucRow[iX >> 3] >> (7 - (iX & 7))) & 0x01;
    }
}

}

namespace CodecFreeImage
{

bool ReadBitmap(FIBITMAP* pkBitmap, const char* acFile, BitmapPixels& rkPixels)
{
    // On success, rkPixels points into the bitmap's own bits, so the bitmap must outlive every use
    // of rkPixels.
    BITMAPINFOHEADER* pkHeader = pkBitmap ? FreeImage_GetInfoHeader(pkBitmap) : nullptr;
    if (!pkHeader)
    {
        LogToCurrent(3, "Cannot retrieve valid information for %s file: please check file format",
            acFile);
        return false;
    }

    const FREE_IMAGE_COLOR_TYPE eColorType = FreeImage_GetColorType(pkBitmap);
    const unsigned uiBpp = FreeImage_GetBPP(pkBitmap);
    Wm4::Image::FormatMode iFormat = Wm4::Image::IT_RGB888;
    // Grey, 16-bit and unknown colour types are rejected with a log. Palette images decide RGB or
    // RGBA only after their transparency is read, and RGBA needs 32 bits, which is checked further
    // down.
    switch (eColorType)
    {
    case FIC_MINISWHITE:
    case FIC_MINISBLACK:
        if (uiBpp == 1)
        {
            LogToCurrent(3, "L1 format not yet supported for %s file", acFile);
        }
        else if (uiBpp == 8)
        {
            LogToCurrent(3, "L8 format not yet supported for %s file", acFile);
        }
        else
        {
            LogToCurrent(3, "%u-bit grey format not supported for %s file", uiBpp, acFile);
        }
        return false;
    case FIC_RGB:
        if (uiBpp == 16)
        {
            LogToCurrent(3, "R5G6B5 format not yet supported for %s file", acFile);
            return false;
        }
        if (uiBpp != 24 && uiBpp != 32)
        {
            LogToCurrent(3, "%u-bit RGB format not supported for %s file", uiBpp, acFile);
            return false;
        }
        // A 32-bit FIC_RGB bitmap also becomes RGB888: 4 input bytes per pixel, 3 output bytes.
        iFormat = Wm4::Image::IT_RGB888;
        break;
    case FIC_PALETTE:
        iFormat = Wm4::Image::IT_RGB888;
        break;
    case FIC_RGBALPHA:
        iFormat = Wm4::Image::IT_RGBA8888;
        break;
    default:
        LogToCurrent(3, "Unknown format for %s file", acFile);
        return false;
    }

    const int iWidth = (int)pkHeader->biWidth;
    const int iHeight = (int)pkHeader->biHeight;
    const unsigned uiPitch = FreeImage_GetPitch(pkBitmap);
    const BYTE* aucBits = FreeImage_GetBits(pkBitmap);
    // The header sizes must agree with FreeImage's own width and height. The size check uses the
    // 4-byte format, the largest this file writes, so a negative ComputeDataSize there rejects the
    // bitmap.
    if (!aucBits || iWidth != (int)FreeImage_GetWidth(pkBitmap)
        || iHeight != (int)FreeImage_GetHeight(pkBitmap)
        || Wm4::Image::ComputeDataSize(Wm4::Image::IT_RGBA8888, iWidth, iHeight) < 0)
    {
        LogToCurrent(3, "Cannot retrieve valid image for %s file", acFile);
        return false;
    }

    rkPixels.m_iWidth = iWidth;
    rkPixels.m_iHeight = iHeight;
    rkPixels.m_uiBpp = uiBpp;
    rkPixels.m_uiPitch = uiPitch;
    rkPixels.m_aucBits = aucBits;
    rkPixels.m_bPalette = eColorType == FIC_PALETTE;
    rkPixels.m_bTransparent = false;
    rkPixels.m_uiColors = 0;
    rkPixels.m_uiAlphaCount = 0;
    if (rkPixels.m_bPalette)
    {
        const RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
        const unsigned uiColors = FreeImage_GetColorsUsed(pkBitmap);
        // Palette bitmaps need a palette, at least one colour and 1, 4 or 8 bits per pixel,
        // because PaletteIndex reads only those depths.
        if (!akPalette || uiColors == 0 || (uiBpp != 1 && uiBpp != 4 && uiBpp != 8))
        {
            LogToCurrent(3, "Cannot retrieve valid image for %s file", acFile);
            return false;
        }
        const BYTE* aucAlpha = FreeImage_GetTransparencyTable(pkBitmap);
        const unsigned uiAlphaCount = aucAlpha ? FreeImage_GetTransparencyCount(pkBitmap) : 0;
        // Indices of at most 8 bits reach the first 256 entries only.
        rkPixels.m_uiColors = uiColors < 256u ? uiColors : 256u;
        rkPixels.m_uiAlphaCount = uiAlphaCount < 256u ? uiAlphaCount : 256u;
        // Only the clamped counts are copied into the fixed arrays; a 4-bit bitmap with 16 colours
        // copies 16 entries.
        std::memcpy(rkPixels.m_akPalette, akPalette, rkPixels.m_uiColors * sizeof(RGBQUAD));
        if (rkPixels.m_uiAlphaCount > 0)
        {
            std::memcpy(rkPixels.m_aucAlpha, aucAlpha, rkPixels.m_uiAlphaCount);
        }
        rkPixels.m_bTransparent = FreeImage_IsTransparent(pkBitmap) != FALSE;
        // Transparency in the palette alone decides between 4-byte and 3-byte output.
        iFormat = rkPixels.m_bTransparent ? Wm4::Image::IT_RGBA8888 : Wm4::Image::IT_RGB888;
    }
    else if ((iFormat == Wm4::Image::IT_RGB888 && uiBpp != 24 && uiBpp != 32)
        || (iFormat == Wm4::Image::IT_RGBA8888 && uiBpp != 32))
    {
        LogToCurrent(3, "Cannot retrieve valid image for %s file", acFile);
        return false;
    }
    rkPixels.m_eFormat = iFormat;
    return true;
}

Wm4::Image* MakeImage(const BitmapPixels& rkPixels, const std::string& rkName,
    const char* acFile)
{
    const int iWidth = rkPixels.m_iWidth;
    const int iHeight = rkPixels.m_iHeight;
    const int iBytes = rkPixels.m_eFormat == Wm4::Image::IT_RGBA8888 ? 4 : 3;
    // The buffer is sized in size_t and owned by the unique_ptr until Image takes it. For example,
    // 1000 x 1000 at 4 bytes is 4,000,000 bytes.
    std::unique_ptr<unsigned char[]> spkData(new unsigned char[(size_t)iWidth * iHeight * iBytes]);
    if (rkPixels.m_bPalette)
    {
        const bool bTransparent = rkPixels.m_bTransparent;
        LogToCurrent(2, bTransparent ? "Paletted image %s converted into RGBA image"
                                     : "Paletted image %s converted into RGB image",
            acFile);
        unsigned char* pucOut = spkData.get();
        bool bWrongIndex = false;
        for (int y = 0; y < iHeight; y++)
        {
            const BYTE* aucRow = rkPixels.m_aucBits + (size_t)y * rkPixels.m_uiPitch;
            for (int x = 0; x < iWidth; x++)
            {
                unsigned uiIndex = PaletteIndex(aucRow, x, rkPixels.m_uiBpp);
                if (uiIndex >= rkPixels.m_uiColors)
                {
                    // An index past the palette uses entry 0. A single log is written after the
                    // whole image rather than one per pixel.
                    uiIndex = 0;
                    bWrongIndex = true;
                }
                const RGBQUAD& rkEntry = rkPixels.m_akPalette[uiIndex];
                *pucOut++ = rkEntry.rgbRed;
                *pucOut++ = rkEntry.rgbGreen;
                *pucOut++ = rkEntry.rgbBlue;
                if (bTransparent)
                {
                    // Entries past the transparency table are opaque.
                    *pucOut++ = uiIndex < rkPixels.m_uiAlphaCount
                        ? rkPixels.m_aucAlpha[uiIndex] : 255;
                }
            }
        }
        if (bWrongIndex)
        {
            LogToCurrent(3, "Wrong palette index");
        }
    }
    else
    {
        // Only 24- and 32-bit bitmaps reach this point, so bpp / 8 gives 3 or 4 input bytes; a
        // 4-to-3 copy drops the fourth byte.
        CopyRows(rkPixels.m_aucBits, rkPixels.m_uiPitch, (int)(rkPixels.m_uiBpp / 8),
            spkData.get(), iBytes, iWidth, iHeight);
    }
    // The Image receives the buffer through release, so the unique_ptr no longer frees it.
    return new Wm4::Image(rkPixels.m_eFormat, iWidth, iHeight, spkData.release(), rkName);
}

FIBITMAP* MakeBitmap(const Wm4::Image* pkImage)
{
    // A null is returned for a missing image or missing data, a non-positive size, or a pixel size
    // other than 1, 3 or 4 bytes; Save and SaveSet log these cases.
    if (!pkImage || !pkImage->GetData())
    {
        return nullptr;
    }
    const int iWidth = pkImage->GetWidth();
    const int iHeight = pkImage->GetHeight();
    const int iBytes = pkImage->GetBytesPerPixel();
    if (iWidth <= 0 || iHeight <= 0 || (iBytes != 1 && iBytes != 3 && iBytes != 4))
    {
        return nullptr;
    }

    FIBITMAP* pkBitmap = FreeImage_Allocate(iWidth, iHeight, 8 * iBytes, FI_RGBA_RED_MASK,
        FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!pkBitmap)
    {
        return nullptr;
    }
    const unsigned char* pucIn = pkImage->GetData();
    const size_t uiRowSize = (size_t)iWidth * iBytes;
    // Engine data is bottom row first like FreeImage's scanline 0, so rows are copied in order
    // without flipping, each to its own padded scanline.
    for (int y = 0; y < iHeight; y++, pucIn += uiRowSize)
    {
        BYTE* pucRow = FreeImage_GetScanLine(pkBitmap, y);
        if (iBytes == 1)
        {
            // One-byte pixels are copied unchanged as 8-bit palette indices.
            std::memcpy(pucRow, pucIn, uiRowSize);
        }
        else
        {
            CopyPixels(pucIn, iBytes, pucRow, iBytes, iWidth);
        }
    }
    if (iBytes == 1)
    {
        RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
        // The palette becomes a grey ramp where entry i is (i, i, i), so each stored byte reads
        // back as that grey level.
        for (int i = 0; akPalette && i < 256; i++)
        {
            akPalette[i].rgbRed = (BYTE)i;
            akPalette[i].rgbGreen = (BYTE)i;
            akPalette[i].rgbBlue = (BYTE)i;
            akPalette[i].rgbReserved = 0;
        }
    }
    return pkBitmap;
}

}

using namespace CodecFreeImage;

Wm4::Image* ImageCodec::ConvertBitmap(FIBITMAP* pkBitmap, const std::string& rkName,
    const std::string& rkFile)
{
    BitmapPixels kPixels;
    // Reading and making run back to back on the same bitmap, which stays owned and freed by the
    // caller.
    if (!ReadBitmap(pkBitmap, rkFile.c_str(), kPixels))
    {
        return nullptr;
    }
    return MakeImage(kPixels, rkName, rkFile.c_str());
}

}
