// Helpers of the image tests: the shared engine-extension helpers and
// generated pictures.
#pragma once

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KxImageCodec.h"
#include "KxWm4TestSupport.h"
#include "Wm4Image.h"

namespace KxImageTest
{

using KxWm4Test::EngineEnvironment;
using KxWm4Test::LogCapture;
using KxWm4Test::ReadFile;
using KxWm4Test::RecordingHandler;
using KxWm4Test::TempFolder;
using KxWm4Test::WriteFile;

// A picture whose every pixel differs from its neighbours in each channel,
// so swapped channels or flipped rows show. Alpha stays below 255 so that
// FreeImage keeps the alpha channel.
inline Wm4::Image* MakePicture(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight,
    const std::string& rkName = "picture")
{
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr, rkName);
    pkImage->AllocateData();
    unsigned char* pucData = pkImage->GetData();
    const int iBytes = pkImage->GetBytesPerPixel();
    for (int y = 0; y < iHeight; y++)
    {
        for (int x = 0; x < iWidth; x++)
        {
            unsigned char* pucPixel = pucData + (y * iWidth + x) * iBytes;
            pucPixel[0] = (unsigned char)(10 + 23 * x + 3 * y);
            pucPixel[1] = (unsigned char)(200 - 7 * y + x);
            pucPixel[2] = (unsigned char)(60 + 11 * x * y);
            if (iBytes == 4)
            {
                pucPixel[3] = (unsigned char)(20 + 5 * x + 9 * y);
            }
        }
    }
    return pkImage;
}

inline std::vector<unsigned char> Bytes(const Wm4::Image* pkImage)
{
    const unsigned char* pucData = pkImage->GetData();
    return std::vector<unsigned char>(pucData, pucData + pkImage->GetDataSize());
}

// Little-endian 16- and 32-bit values written into a file's bytes.
inline void Put16(std::string& rkBytes, size_t uiAt, unsigned uiValue)
{
    rkBytes[uiAt] = (char)(uiValue & 0xff);
    rkBytes[uiAt + 1] = (char)((uiValue >> 8) & 0xff);
}

inline void Put32(std::string& rkBytes, size_t uiAt, uint32_t uiValue)
{
    for (int i = 0; i < 4; i++)
    {
        rkBytes[uiAt + i] = (char)((uiValue >> (8 * i)) & 0xff);
    }
}

// An uncompressed TGA header: image type 1 (colour map), 2 (true colour)
// or 3 (grey); a colour map of 256 24-bit entries for type 1.
inline std::string TgaHeader(int iType, int iWidth, int iHeight, int iBits)
{
    std::string kHeader(18, '\0');
    kHeader[2] = (char)iType;
    if (iType == 1)
    {
        kHeader[1] = 1;
        Put16(kHeader, 5, 256);
        kHeader[7] = 24;
        kHeader += std::string(256 * 3, '\x40');
    }
    Put16(kHeader, 12, (unsigned)iWidth);
    Put16(kHeader, 14, (unsigned)iHeight);
    kHeader[16] = (char)iBits;
    return kHeader;
}

// The header (18 bytes) of an uncompressed true-colour TGA image.
inline std::string TgaHeader(int iWidth, int iHeight, int iBits)
{
    return TgaHeader(2, iWidth, iHeight, iBits);
}

}
