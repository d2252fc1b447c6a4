// Files that hold less than they should: headers whose uncompressed pixels
// are missing (refused before anything is decoded, so a few bytes cannot
// cost most of a gigabyte and seconds), and files that are not there at all
// (told once).
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ImageTestSupport.h"
#include "KxImageCodec.h"
#include "Wm4Image.h"
#include "Wm4System.h"

using namespace KxImageTest;
using KxWm4::ImageCodec;

namespace
{

using ImagePtr = Wm4::Pointer<Wm4::Image>;

// A BMP file header and BITMAPINFOHEADER, no compression or bit fields
// (with their three masks); the pixels start right after.
std::string BmpHeader(int iWidth, int iHeight, int iBits, bool bBitFields)
{
    std::string kHeader(54 + (bBitFields ? 12 : 0), '\0');
    kHeader[0] = 'B';
    kHeader[1] = 'M';
    Put32(kHeader, 10, (uint32_t)kHeader.size());
    Put32(kHeader, 14, 40);
    Put32(kHeader, 18, (uint32_t)iWidth);
    Put32(kHeader, 22, (uint32_t)iHeight);
    Put16(kHeader, 26, 1);
    Put16(kHeader, 28, (unsigned)iBits);
    Put32(kHeader, 30, bBitFields ? 3 : 0);
    if (bBitFields)
    {
        Put32(kHeader, 54, 0x00ff0000u);
        Put32(kHeader, 58, 0x0000ff00u);
        Put32(kHeader, 62, 0x000000ffu);
    }
    return kHeader;
}

// Bytes of address space the process uses now.
rlim_t AddressSpaceInUse()
{
    std::ifstream kStatus("/proc/self/status");
    std::string kLine;
    while (std::getline(kStatus, kLine))
    {
        if (kLine.compare(0, 7, "VmSize:") == 0)
        {
            return (rlim_t)std::strtoull(kLine.c_str() + 7, nullptr, 10) * 1024;
        }
    }
    return 0;
}

// Run in a child process: loads the file with no more than 16 MiB of
// address space to spare; true when the codec refused it as shorter than
// its image. A decoder that allocates the declared image first fails there
// with another reason.
bool RefusedAsShortWithLittleMemory(const std::string& rkFile)
{
    const rlim_t uiInUse = AddressSpaceInUse();
    if (uiInUse == 0)
    {
        return false;
    }
    struct rlimit kLimit;
    kLimit.rlim_cur = kLimit.rlim_max = uiInUse + ((rlim_t)16 << 20);
    setrlimit(RLIMIT_AS, &kLimit);
    LogCapture kLog;
    ImagePtr spkLoaded = ImageCodec::Load(rkFile, true);
    return spkLoaded == ImageCodec::DEFAUT && kLog->Has(3, "shorter than its image");
}

}

TEST(ImageCodecShortFiles, MissingUncompressedPixelsAreRefusedBeforeDecodingWholeOnesLoad)
{
    // Headers that declare from 32 MB (a bitmap of 256 million pixels) to
    // 770 MB of uncompressed pixels, within the size limits, followed by
    // few or none of them.
    const struct
    {
        const char* acName;
        std::string kBytes;
    } akCases[] = {
        {"true-colour.tga", TgaHeader(2, 16000, 16000, 24)},
        {"true-colour-some-pixels.tga", TgaHeader(2, 16000, 16000, 24) + std::string(4096, '\x7f')},
        {"colour-mapped.tga", TgaHeader(1, 16000, 16000, 8)},
        {"grey.tga", TgaHeader(3, 16000, 16000, 8)},
        {"rgb.bmp", BmpHeader(15000, 15000, 24, false)},
        {"top-down.bmp", BmpHeader(15000, -15000, 24, false) + std::string(1000, '\x20')},
        {"bit-fields.bmp", BmpHeader(13000, 13000, 32, true)},
        {"pixmap.ppm", "P6\n15000 15000\n255\n"},
        {"commented.ppm", "P6\n# made by hand\n15000 15000\n# levels\n255\n"},
        {"greymap.pgm", "P5 16000 16000 255\n"},
        {"bitmap.pbm", "P4\n16000 16000\n"},
    };
    TempFolder kFolder;
    for (const auto& rkCase : akCases)
    {
        const std::string kFile = kFolder.File(rkCase.acName);
        WriteFile(kFile, rkCase.kBytes);
        EXPECT_EXIT(std::_Exit(RefusedAsShortWithLittleMemory(kFile) ? 0 : 1),
            ::testing::ExitedWithCode(0), "")
            << rkCase.acName;
    }

    // What FreeImage writes, and hand-made headers with all their pixels:
    // none is taken for a short file. Colour ones load at their size.
    struct Case
    {
        const char* acName;
        std::string kBytes;
        bool bColour;
    };
    std::vector<Case> kCases;
    const struct
    {
        const char* acName;
        FREE_IMAGE_FORMAT eFormat;
        int iBits;
        int iFlags;
    } akWritten[] = {
        {"rgb.tga", FIF_TARGA, 24, 0},
        {"rgba.tga", FIF_TARGA, 32, 0},
        {"rgb.bmp", FIF_BMP, 24, 0},
        {"rgba.bmp", FIF_BMP, 32, 0},
        {"palette8.bmp", FIF_BMP, 8, 0},
        {"palette4.bmp", FIF_BMP, 4, 0},
        {"palette1.bmp", FIF_BMP, 1, 0},
        {"pixmap.ppm", FIF_PPMRAW, 24, PNM_SAVE_RAW},
        {"greymap.pgm", FIF_PGMRAW, 8, PNM_SAVE_RAW},
        {"bitmap.pbm", FIF_PBMRAW, 1, PNM_SAVE_RAW},
    };
    for (const auto& rkWritten : akWritten)
    {
        // 37 x 23: rows that need padding in every depth.
        FIBITMAP* pkBitmap = FreeImage_Allocate(37, 23, rkWritten.iBits);
        ASSERT_NE(nullptr, pkBitmap);
        for (int y = 0; y < 23; y++)
        {
            BYTE* pucRow = FreeImage_GetScanLine(pkBitmap, y);
            for (unsigned x = 0; x < FreeImage_GetLine(pkBitmap); x++)
            {
                pucRow[x] = (BYTE)(x * 7 + y * 13);
            }
        }
        const bool bColour = rkWritten.iBits >= 24 || rkWritten.eFormat == FIF_BMP;
        if (rkWritten.iBits <= 8 && bColour)
        {
            // A palette of colours, not of greys.
            RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
            for (unsigned i = 0; i < FreeImage_GetColorsUsed(pkBitmap); i++)
            {
                akPalette[i].rgbRed = (BYTE)(i * 3);
                akPalette[i].rgbGreen = (BYTE)(255 - i);
                akPalette[i].rgbBlue = (BYTE)(i * 7 + 1);
            }
        }
        FIMEMORY* pkMemory = FreeImage_OpenMemory();
        ASSERT_TRUE(FreeImage_SaveToMemory(rkWritten.eFormat, pkBitmap, pkMemory, rkWritten.iFlags))
            << rkWritten.acName;
        BYTE* pucData = nullptr;
        DWORD uiSize = 0;
        FreeImage_AcquireMemory(pkMemory, &pucData, &uiSize);
        kCases.push_back({rkWritten.acName, std::string((const char*)pucData, uiSize), bColour});
        FreeImage_CloseMemory(pkMemory);
        FreeImage_Unload(pkBitmap);
    }
    kCases.push_back({"id-and-map.tga", [] {
        std::string kBytes = TgaHeader(1, 37, 23, 8);
        kBytes[0] = 5;
        kBytes.insert(18, "hello");
        return kBytes + std::string(37 * 23, '\x10');
    }(), true});
    kCases.push_back({"top-down.bmp", BmpHeader(37, -23, 24, false) + std::string(112 * 23, 'a'),
        true});
    kCases.push_back({"bit-fields.bmp", BmpHeader(37, 23, 32, true) + std::string(148 * 23, 'b'),
        true});
    kCases.push_back({"commented.ppm",
        "P6 # size\n37 #width\n23\n255\n" + std::string(37 * 23 * 3, 'c'), true});

    for (const Case& rkCase : kCases)
    {
        const std::string kFile = kFolder.File(rkCase.acName);
        WriteFile(kFile, rkCase.kBytes);
        LogCapture kLog;
        ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
        EXPECT_FALSE(kLog->Has(3, "shorter than its image")) << rkCase.acName << "\n"
                                                               << kLog->Dump();
        if (rkCase.bColour)
        {
            ASSERT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get()) << rkCase.acName << "\n"
                                                                 << kLog->Dump();
            EXPECT_EQ(37, spkLoaded->GetWidth()) << rkCase.acName;
            EXPECT_EQ(23, spkLoaded->GetHeight()) << rkCase.acName;
        }
    }
}

TEST(ImageCodecShortFiles, FileThatIsNotThereIsToldOnce)
{
    // Opened as given, or looked up in the search folders: one line, at the
    // fatal level, naming the file.
    TempFolder kFolder;
    Wm4::System::InsertDirectory(kFolder.Path().c_str());
    const struct
    {
        std::string kPath;
        bool bAbsolute;
    } akCases[] = {
        {kFolder.File("missing.png"), true},
        {kFolder.File("missing.tga"), true},
        {"missing.png", false},
        {"missing", false},
    };
    for (const auto& rkCase : akCases)
    {
        LogCapture kLog;
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), ImageCodec::Load(rkCase.kPath, rkCase.bAbsolute));
        EXPECT_EQ(1, kLog->Count(4, "Fail to load " + rkCase.kPath + " file"))
            << rkCase.kPath << "\n" << kLog->Dump();
        EXPECT_EQ(0, kLog->Count(3, "")) << rkCase.kPath << "\n" << kLog->Dump();
    }
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}
