// Image files made to hurt the loader: cut files of every decoder, headers
// declaring huge images, and named pipes where files are expected.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KxImageCodec.h"
#include "Wm4Image.h"

using namespace KxImageTest;
using KxWm4::ImageCodec;

namespace
{

using ImagePtr = Wm4::Pointer<Wm4::Image>;

// A 64 x 48 picture in FreeImage's hands, saved in one format.
std::string EncodeWithFreeImage(FREE_IMAGE_FORMAT eFormat, int iFlags)
{
    FIBITMAP* pkBitmap = FreeImage_Allocate(64, 48, 24);
    for (int y = 0; y < 48; y++)
    {
        BYTE* pucRow = FreeImage_GetScanLine(pkBitmap, y);
        for (int x = 0; x < 64 * 3; x++)
        {
            pucRow[x] = (BYTE)((x * 7 + y * 13) ^ (x * y));
        }
    }
    FIMEMORY* pkMemory = FreeImage_OpenMemory();
    std::string kBytes;
    if (FreeImage_SaveToMemory(eFormat, pkBitmap, pkMemory, iFlags))
    {
        BYTE* pucData = nullptr;
        DWORD uiSize = 0;
        FreeImage_AcquireMemory(pkMemory, &pucData, &uiSize);
        kBytes.assign((const char*)pucData, uiSize);
    }
    FreeImage_CloseMemory(pkMemory);
    FreeImage_Unload(pkBitmap);
    return kBytes;
}

// Run in a child process: loads the file with the address space capped at
// 3 GiB; true when the codec refused it with the declared size logged.
bool RefusedUnderAMemoryCap(const std::string& rkFile, const char* acDeclared)
{
    struct rlimit kLimit;
    kLimit.rlim_cur = (rlim_t)3 << 30;
    kLimit.rlim_max = (rlim_t)3 << 30;
    setrlimit(RLIMIT_AS, &kLimit);
    LogCapture kLog;
    ImagePtr spkLoaded = ImageCodec::Load(rkFile, true);
    return spkLoaded == ImageCodec::DEFAUT && kLog->Has(3, acDeclared);
}

// Run in a child process that an alarm ends after five seconds: every load
// of the pipe gives the fallback (or nothing, for a set) with a message.
bool PipeRefusedWithinSeconds(const std::string& rkPipe)
{
    alarm(5);
    LogCapture kLog;
    ImagePtr spkAbsolute = ImageCodec::Load(rkPipe, true);
    ImagePtr spkSearched = ImageCodec::Load(rkPipe, false);
    std::vector<Wm4::Image*> kSet = ImageCodec::LoadSet(rkPipe, true);
    return spkAbsolute == ImageCodec::DEFAUT && spkSearched == ImageCodec::DEFAUT
        && kSet.empty() && kLog->Has(4, "Fail to load " + rkPipe + " file");
}

}

TEST(ImageCodecHostileFiles, CutFilesGiveTheFallbackWithAReason)
{
    // Every decoder the product meets, on a file cut in half and on one
    // missing its last tenth: the fallback and a logged reason, never a
    // partly decoded picture. The whole file still loads.
    const struct
    {
        const char* acName;
        FREE_IMAGE_FORMAT eFormat;
        int iFlags;
    } akCases[] = {
        {"picture.jpg", FIF_JPEG, JPEG_QUALITYSUPERB},
        {"picture.bmp", FIF_BMP, 0},
        {"picture.tga", FIF_TARGA, 0},
        {"picture-rle.tga", FIF_TARGA, TARGA_SAVE_RLE},
        {"picture.ppm", FIF_PPMRAW, 0},
        {"picture.psd", FIF_PSD, 0},
        {"picture.png", FIF_PNG, 0},
        {"picture.tif", FIF_TIFF, 0},
    };
    TempFolder kFolder;
    for (const auto& rkCase : akCases)
    {
        const std::string kBytes = EncodeWithFreeImage(rkCase.eFormat, rkCase.iFlags);
        ASSERT_GT(kBytes.size(), 100u) << rkCase.acName;
        const std::string kFile = kFolder.File(rkCase.acName);

        WriteFile(kFile, kBytes);
        {
            LogCapture kLog;
            ImagePtr spkWhole = ImageCodec::Load(kFile, true);
            ASSERT_NE(ImageCodec::DEFAUT.Get(), spkWhole.Get())
                << rkCase.acName << "\n" << kLog->Dump();
            EXPECT_EQ(64, spkWhole->GetWidth()) << rkCase.acName;
            EXPECT_EQ(48, spkWhole->GetHeight()) << rkCase.acName;
        }

        for (size_t uiKept : {kBytes.size() / 2, kBytes.size() * 9 / 10})
        {
            WriteFile(kFile, kBytes.substr(0, uiKept));
            LogCapture kLog;
            ImagePtr spkCut = ImageCodec::Load(kFile, true);
            EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkCut.Get())
                << rkCase.acName << " cut to " << uiKept << " bytes";
            EXPECT_TRUE(kLog->Has(3, "Cannot load " + kFile + " file"))
                << rkCase.acName << " cut to " << uiKept << "\n" << kLog->Dump();
            EXPECT_TRUE(kLog->Has(4, "Fail to load " + kFile + " file")) << rkCase.acName;
        }
    }
}

TEST(ImageCodecHostileFiles, HeaderWithoutItsPixelsGivesTheFallback)
{
    // A TGA header declaring 4000 x 4000 pixels and nothing after it used to
    // give an all-black image.
    TempFolder kFolder;
    const std::string kFile = kFolder.File("empty.tga");
    WriteFile(kFile, TgaHeader(4000, 4000, 24));
    LogCapture kLog;
    ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
    EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkLoaded.Get());
    EXPECT_TRUE(kLog->Has(3, "shorter than its image")) << kLog->Dump();
}

TEST(ImageCodecHostileFiles, TgaHeaderRunningPastTheFileGivesTheFallback)
{
    // An image id or a colour map longer than the file: FreeImage's reader
    // went on and flipped a null bitmap (a run-length image whose rows start
    // at the top). The same image with its header whole still loads.
    std::string kWhole = TgaHeader(2, 2, 24);
    kWhole[2] = 10;
    kWhole[17] = 0x20;
    kWhole += std::string("\x81\x10\x20\x30\x81\x10\x20\x30", 8);
    std::string kLongId = kWhole;
    kLongId[0] = (char)93;
    std::string kLongMap = kWhole;
    kLongMap[1] = 1;
    kLongMap[5] = (char)0xff;
    kLongMap[7] = 24;
    TempFolder kFolder;
    for (const auto& rkCase : {std::make_pair("id.tga", kLongId), std::make_pair("map.tga", kLongMap)})
    {
        const std::string kFile = kFolder.File(rkCase.first);
        WriteFile(kFile, rkCase.second);
        LogCapture kLog;
        ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkLoaded.Get()) << rkCase.first;
        EXPECT_TRUE(kLog->Has(3, "header runs past the end")) << kLog->Dump();
    }
    const std::string kFile = kFolder.File("whole.tga");
    WriteFile(kFile, kWhole);
    ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
    ASSERT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get());
    EXPECT_EQ(2, spkLoaded->GetBound(0));
    EXPECT_EQ(2, spkLoaded->GetBound(1));
}

// A run-length TGA file: the header (no id, no colour map) and the data.
std::string RunLengthTga(int iWidth, int iHeight, int iBits, const std::string& rkData)
{
    std::string kFile = TgaHeader(iWidth, iHeight, iBits);
    kFile[2] = iBits == 8 ? 11 : 10;
    return kFile + rkData;
}

// A TGA 2.0 file: a 2 x 1 picture of 24 bits, then an extension area at
// its offset (0: none) holding the postage stamp's offset, then the footer.
// The stamp, when there is one, is placed right before the footer.
std::string Tga20(uint32_t uiExtension, uint32_t uiStampOffset, const std::string& rkStamp)
{
    std::string kFile = TgaHeader(2, 1, 24) + std::string("\x01\x02\x03\x04\x05\x06", 6);
    auto kU32 = [](uint32_t uiValue) {
        return std::string{(char)(uiValue & 0xff), (char)((uiValue >> 8) & 0xff),
            (char)((uiValue >> 16) & 0xff), (char)(uiValue >> 24)};
    };
    if (uiExtension != 0 && uiExtension == kFile.size())
    {
        std::string kArea(495, '\0');
        kArea[0] = (char)0xef;
        kArea[1] = 0x01;
        kArea.replace(486, 4, kU32(uiStampOffset));
        kFile += kArea;
    }
    kFile += rkStamp;
    return kFile + kU32(uiExtension) + kU32(0) + std::string("TRUEVISION-XFILE.\0", 18);
}

TEST(ImageCodecHostileFiles, TgaPartsTheReaderCannotReachWholeGiveTheFallback)
{
    // FreeImage's TGA reader reads run-length data through a buffer of
    // (data bytes) / (rows) and takes each pixel value out of it whole; with
    // a smaller buffer it took pixels and run lengths from beyond it and
    // wrote past its bitmap (found by fuzzing). A TGA 2.0 footer pointing
    // outside the file made it take offsets and sizes from bytes it never
    // read. Such files give the fallback; the same kinds of file with their
    // parts whole still load.
    const uint32_t uiAfterPicture = 18 + 6;
    const struct
    {
        const char* acName;
        std::string kBytes;
        bool bLoads;
    } akCases[] = {
        // The fuzzed file: 1 x 11776 pixels, six bytes of data.
        {"rows.tga", RunLengthTga(1, 11776, 24, std::string(6, '\0')), false},
        {"grey.tga", RunLengthTga(1, 1000, 8, std::string("\xff\x40\xff\x40", 4)), false},
        {"rgba.tga", RunLengthTga(2, 2, 32, std::string("\x83\x10\x20\x30\x40", 5)), false},
        {"rgb.tga", RunLengthTga(2, 2, 24, std::string("\x81\x10\x20\x30\x81\x40\x50\x60", 8)),
            true},
        // Rows of 9 bytes padded to 12; the last run goes one pixel past
        // the picture, which the reader wrote past its bitmap.
        {"past.tga", RunLengthTga(3, 2, 24, std::string("\x82\x10\x20\x30\x83\x40\x50\x60", 8)),
            false},
        {"padded.tga", RunLengthTga(3, 2, 24, std::string("\x82\x10\x20\x30\x82\x40\x50\x60", 8)),
            true},
        // A colour map before true-colour runs, which the reader takes for
        // pixel data.
        {"mapped.tga", [] {
             std::string kFile = RunLengthTga(2, 2, 24, std::string(6, '\x07')
                 + std::string("\x81\x10\x20\x30\x81\x40\x50\x60", 8));
             kFile[1] = 1;
             kFile[5] = 2;
             kFile[7] = 24;
             return kFile;
         }(), false},
        {"cut-footer.tga", TgaHeader(1, 1, 24) + std::string("TRUEVISION-XFILE.\0", 18), false},
        {"far-extension.tga", Tga20(100000, 0, ""), false},
        {"big-stamp.tga", Tga20(uiAfterPicture, uiAfterPicture + 495,
            std::string("\xff\xff\x01\x02", 4)), false},
        {"no-extension.tga", Tga20(0, 0, ""), true},
        {"stamp.tga", Tga20(uiAfterPicture, uiAfterPicture + 495,
            std::string("\x01\x01\x07\x08\x09", 5)), true},
    };
    TempFolder kFolder;
    for (const auto& rkCase : akCases)
    {
        const std::string kFile = kFolder.File(rkCase.acName);
        WriteFile(kFile, rkCase.kBytes);
        LogCapture kLog;
        ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
        if (rkCase.bLoads)
        {
            EXPECT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get())
                << rkCase.acName << "\n" << kLog->Dump();
            continue;
        }
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkLoaded.Get()) << rkCase.acName;
        EXPECT_TRUE(kLog->Has(3, "do not fit the file")) << rkCase.acName << "\n" << kLog->Dump();
    }
}

TEST(ImageCodecHostileFiles, DeclaredSizeAboveTheLimitIsRefusedBeforeDecoding)
{
    // Small files whose headers declare gigabytes. Each load runs in a child
    // process whose address space is capped, so a decoder that allocates
    // first fails there instead of taking the machine's memory; the child
    // passes only when the codec refused the size itself.
    const struct
    {
        const char* acName;
        std::string kBytes;
        const char* acDeclared;
    } akCases[] = {
        {"huge.tga", TgaHeader(65535, 65535, 32), "65535 x 65535 pixels of 32 bits"},
        {"wide.tga", TgaHeader(65535, 4200, 32), "65535 x 4200 pixels"},
        {"huge.ppm", "P6\n60000 60000\n255\n", "60000 x 60000 pixels"},
    };
    TempFolder kFolder;
    for (const auto& rkCase : akCases)
    {
        const std::string kFile = kFolder.File(rkCase.acName);
        WriteFile(kFile, rkCase.kBytes);
        EXPECT_EXIT(std::_Exit(RefusedUnderAMemoryCap(kFile, rkCase.acDeclared) ? 0 : 1),
            ::testing::ExitedWithCode(0), "")
            << rkCase.acName;
    }
}

TEST(ImageCodecHostileFiles, NamedPipeAtAnImagePathDoesNotBlock)
{
    // Nobody writes into the pipe: opening it for reading would wait
    // forever. The child gives up after a few seconds.
    TempFolder kFolder;
    const std::string kPipe = kFolder.File("pipe.png");
    ASSERT_EQ(0, mkfifo(kPipe.c_str(), 0600));
    EXPECT_EXIT(std::_Exit(PipeRefusedWithinSeconds(kPipe) ? 0 : 1),
        ::testing::ExitedWithCode(0), "");
}
