// Image loads and saves through the codec: every format path, the search
// rules, the fallback image, the bitmap conversions and malformed files.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KxImageCodec.h"
#include "Wm4Image.h"
#include "Wm4StreamVersion.h"
#include "Wm4System.h"

using namespace KxImageTest;
using KxWm4::ImageCodec;

namespace
{

// Registering the environment at static initialisation makes gtest run its set-up before the first
// test. The pointer is never read, hence the attribute. The tests below expect the codec's hooks
// and fallback image to be in place, as FallbackImageAndHooks checks.
[[maybe_unused]] ::testing::Environment* const gs_pkEngine =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Adds no state. The using-declarations in the public section lift the codec's protected
// ConvertBitmap and InternalLoad to public, so tests can call them on bitmaps made in memory.
class Codec : public ImageCodec
{
public:
    using ImageCodec::ConvertBitmap;
    using ImageCodec::InternalLoad;
};

// Pixel (x, y) of an engine image compared with FreeImage's own reading of
// the file: same row order (bottom first) and colours.
void ExpectSameAsFreeImage(const Wm4::Image* pkImage, const std::string& rkFile,
    FREE_IMAGE_FORMAT eFormat)
{
    // FreeImage reads the file on its own, with default flags, and serves as the reference the
    // engine image must match.
    FIBITMAP* pkBitmap = FreeImage_Load(eFormat, rkFile.c_str(), 0);
    ASSERT_NE(nullptr, pkBitmap) << rkFile;
    // Converting every source depth (palette, 16, 24 or 32 bits) to 32 bits lets one 4-byte layout
    // serve every comparison. The conversion returns a new bitmap, so the original is unloaded at
    // once.
    FIBITMAP* pkColour = FreeImage_ConvertTo32Bits(pkBitmap);
    FreeImage_Unload(pkBitmap);
    // An ASSERT in a void helper returns from the helper only. The calling test goes on, but the
    // failure is recorded.
    ASSERT_EQ(pkImage->GetWidth(), (int)FreeImage_GetWidth(pkColour));
    ASSERT_EQ(pkImage->GetHeight(), (int)FreeImage_GetHeight(pkColour));
    // Engine rows are tightly packed, so pixel (x, y) sits at (y * width + x) * bytes. For a
    // 37-wide RGB image, (2, 1) starts at byte (37 + 2) * 3 = 117.
    const int iBytes = pkImage->GetBytesPerPixel();
    for (int y = 0; y < pkImage->GetHeight(); y++)
    {
        // FreeImage's scanline 0 is the bottom row. Comparing it with engine row 0 is what checks
        // that the engine also stores the bottom row first.
        const BYTE* pucRow = FreeImage_GetScanLine(pkColour, y);
        for (int x = 0; x < pkImage->GetWidth(); x++)
        {
            const unsigned char* pucPixel =
                pkImage->GetData() + (y * pkImage->GetWidth() + x) * iBytes;
            // Inside a 32-bit FreeImage pixel the channel order depends on the platform, so the
            // FI_RGBA_* indices are used rather than fixed offsets. The engine pixel is read as R,
            // G, B, A.
            const BYTE* pucFree = pucRow + 4 * x;
            ASSERT_EQ(pucFree[FI_RGBA_RED], pucPixel[0]) << rkFile << " " << x << "," << y;
            ASSERT_EQ(pucFree[FI_RGBA_GREEN], pucPixel[1]) << rkFile << " " << x << "," << y;
            ASSERT_EQ(pucFree[FI_RGBA_BLUE], pucPixel[2]) << rkFile << " " << x << "," << y;
            // Alpha is compared only for 4-byte engine images. For RGB images the alpha that the
            // conversion adds is ignored.
            if (iBytes == 4)
            {
                ASSERT_EQ(pucFree[FI_RGBA_ALPHA], pucPixel[3]) << rkFile;
            }
        }
    }
    FreeImage_Unload(pkColour);
}

// Keeps an image alive for a test's scope.
using ImagePtr = Wm4::Pointer<Wm4::Image>;

// A 301 x 207 palette file of iBpp bits (rows of odd lengths, so padded);
// 8-bit files get a transparency table.
bool SavePaletteFile(const std::string& rkFile, int iBpp, FREE_IMAGE_FORMAT eFormat)
{
    // A failed allocation returns false, so the caller's ASSERT_TRUE fails instead of crashing on
    // a null bitmap.
    FIBITMAP* pkBitmap = FreeImage_Allocate(301, 207, iBpp);
    if (!pkBitmap)
    {
        return false;
    }
    RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
    // 256 entries for 8 bits and 16 for 4 bits; every entry gets a colour.
    const int iColours = 1 << iBpp;
    for (int i = 0; i < iColours; i++)
    {
        // The BYTE casts wrap. For entry 255, red is 1785 mod 256 = 249 and blue is 3315 mod 256 =
        // 243.
        akPalette[i].rgbRed = (BYTE)(i * 7);
        akPalette[i].rgbGreen = (BYTE)(255 - i);
        akPalette[i].rgbBlue = (BYTE)(i * 13);
    }
    for (int y = 0; y < 207; y++)
    {
        for (int x = 0; x < 301; x++)
        {
            // Indices cycle through the whole palette. At 8 bits, pixel (2, 1) gets (6 + 5) % 256
            // = 11.
            BYTE ucIndex = (BYTE)((x * 3 + y * 5) % iColours);
            FreeImage_SetPixelIndex(pkBitmap, x, y, &ucIndex);
        }
    }
    if (iBpp == 8)
    {
        // Only the first 40 entries get alpha values, from 0 up to 234. This keeps transparent and
        // partly transparent indices among the pixels.
        BYTE aucAlpha[40];
        for (int i = 0; i < 40; i++)
        {
            aucAlpha[i] = (BYTE)(i * 6);
        }
        FreeImage_SetTransparencyTable(pkBitmap, aucAlpha, 40);
    }
    // FreeImage_Save returns a BOOL, which is turned into bool. The bitmap is freed whether or not
    // the save worked.
    const bool bSaved = FreeImage_Save(eFormat, pkBitmap, rkFile.c_str(), 0) != FALSE;
    FreeImage_Unload(pkBitmap);
    return bSaved;
}

// Loads another file from inside the load that logs the trigger text.
class LoadingHandler : public RecordingHandler
{
public:
    // The trigger is a substring to look for in log messages, and the file is the one to load when
    // it appears.
    LoadingHandler(const std::string& rkTrigger, const std::string& rkFile)
        : m_kTrigger(rkTrigger), m_kFile(rkFile)
    {
    }
    // Public, so the test can check the nested load. It stays empty until a message holding the
    // trigger arrives.
    ImagePtr m_spkInner;

protected:
    // Records first, so Dump still shows every message. The nested load then runs from inside the
    // outer load's logging call.
    void ProcessLog(int iLevel, const std::string& rkMessage) override
    {
        RecordingHandler::ProcessLog(iLevel, rkMessage);
        // Once the nested load has returned and m_spkInner is set, later matching messages load
        // nothing more.
        if (!m_spkInner && rkMessage.find(m_kTrigger) != std::string::npos)
        {
            m_spkInner = ImageCodec::Load(m_kFile, true);
        }
    }

private:
    std::string m_kTrigger;
    std::string m_kFile;
};

}

// Checks the fallback image, its reference count and the engine hooks across a terminate and a
// restart.
TEST(ImageCodec, FallbackImageAndHooks)
{
    // The fallback must exist before anything else here can be checked.
    ASSERT_NE(nullptr, ImageCodec::DEFAUT.Get());
    // A raw pointer, not an ImagePtr, so reading the fallback adds no reference. This is what
    // keeps the count at zero below.
    const Wm4::Image* pkDefault = ImageCodec::DEFAUT;
    EXPECT_EQ(Wm4::Image::IT_RGB888, pkDefault->GetFormat());
    EXPECT_EQ(8, pkDefault->GetWidth());
    EXPECT_EQ(8, pkDefault->GetHeight());
    EXPECT_EQ("DefaultImageWhenLoadFailed", pkDefault->GetName());
    for (int y = 0; y < 8; y++)
    {
        for (int x = 0; x < 8; x++)
        {
            const unsigned char* pucPixel = pkDefault->GetData() + 3 * (8 * y + x);
            // The red byte is 49 on both diagonals and 48 elsewhere. At (2, 5), x equals 7 - 5, so
            // it is 49. At (3, 5) it is 48.
            EXPECT_EQ((x == y || x == 7 - y) ? 49 : 48, pucPixel[0]) << x << "," << y;
            EXPECT_EQ(48, pucPixel[1]);
            EXPECT_EQ(48, pucPixel[2]);
        }
    }
    // While the test holds no reference of its own, the fallback counts as unused, even though the
    // codec keeps it in DEFAUT.
    EXPECT_FALSE(ImageCodec::IsDefaultImageInUsed());
    EXPECT_EQ(0, ImageCodec::GetDefaultImageReferences());
    {
        // A name found nowhere makes the engine load return the fallback itself. Holding it in an
        // ImagePtr raises the count to one.
        ImagePtr spkHeld = Wm4::Image::Load("no such picture anywhere");
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkHeld.Get());
        EXPECT_TRUE(ImageCodec::IsDefaultImageInUsed());
        EXPECT_EQ(1, ImageCodec::GetDefaultImageReferences());
    }
    // Leaving the scope drops the test's reference, so the fallback is free again.
    EXPECT_FALSE(ImageCodec::IsDefaultImageInUsed());

    // The engine's hooks are the codec's while the engine runs, its own
    // afterwards, and the codec's again after a restart.
    EXPECT_EQ(&ImageCodec::Load, Wm4::Image::ms_cbLoadImage);
    EXPECT_EQ(&ImageCodec::Save, Wm4::Image::ms_cbSaveImage);
    // After termination the engine's native hooks are back and DEFAUT holds nothing.
    Wm4::Main::Terminate();
    EXPECT_EQ(&Wm4::Image::NativeLoad, Wm4::Image::ms_cbLoadImage);
    EXPECT_EQ(&Wm4::Image::NativeSave, Wm4::Image::ms_cbSaveImage);
    EXPECT_EQ(nullptr, ImageCodec::DEFAUT.Get());
    EXPECT_FALSE(ImageCodec::IsDefaultImageInUsed());
    // Restarting reinstalls the codec hooks and a new fallback, so the tests that run after this
    // one find the engine as the global environment left it.
    Wm4::Main::Initialize();
    EXPECT_EQ(&ImageCodec::Load, Wm4::Image::ms_cbLoadImage);
    EXPECT_NE(nullptr, ImageCodec::DEFAUT.Get());
}

// Each format the codec writes is saved through the engine hook and read back by absolute path and
// through the search folders.
TEST(ImageCodec, RoundTripsThroughEveryFormatPath)
{
    TempFolder kFolder;
    const struct
    {
        const char* acExtension;
        Wm4::Image::FormatMode eFormat;
        FREE_IMAGE_FORMAT eFreeImage;  // FIF_UNKNOWN: an engine file
    } akCases[] = {
        {"png", Wm4::Image::IT_RGB888, FIF_PNG},
        {"png", Wm4::Image::IT_RGBA8888, FIF_PNG},
        {"PNG", Wm4::Image::IT_RGBA8888, FIF_PNG},
        {"kxifp", Wm4::Image::IT_RGB888, FIF_PNG},
        {"kxifp", Wm4::Image::IT_RGBA8888, FIF_PNG},
        {"bmp", Wm4::Image::IT_RGB888, FIF_BMP},
        {"tga", Wm4::Image::IT_RGB888, FIF_TARGA},
        {"tga", Wm4::Image::IT_RGBA8888, FIF_TARGA},
        {"tif", Wm4::Image::IT_RGB888, FIF_TIFF},
        {"tiff", Wm4::Image::IT_RGBA8888, FIF_TIFF},
        {"ppm", Wm4::Image::IT_RGB888, FIF_PPM},
        {"wmif", Wm4::Image::IT_RGB888, FIF_UNKNOWN},
        {"wmif", Wm4::Image::IT_RGBA8888, FIF_UNKNOWN},
        {"im", Wm4::Image::IT_RGBA8888, FIF_UNKNOWN},
        {Wm4::KXIFVersion::EXT, Wm4::Image::IT_RGB888, FIF_UNKNOWN},
        {Wm4::KXIFVersion::EXT, Wm4::Image::IT_RGBA8888, FIF_UNKNOWN},
    };
    // The temporary folder goes into the search path so the bare names below can be found. It is
    // removed at the end.
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    // The counter gives every case its own file name, because extensions repeat with different
    // pixel formats.
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        LogCapture kLog;
        // 37 pixels a row: several 16-byte steps and a remainder.
        ImagePtr spkSource = MakePicture(rkCase.eFormat, 37, 5);
        const std::string kName =
            "case" + std::to_string(iCase++) + "." + rkCase.acExtension;
        const std::string kFile = kFolder.File(kName);
        // Every failure inside this iteration shows which file it concerns.
        SCOPED_TRACE(kName);

        // Saved through the engine's hook, loaded by absolute path and by
        // name through the search folders.
        ASSERT_TRUE(spkSource->Save(kFile));
        // true takes the path as given; false looks the name up in the search folders.
        ImagePtr spkAbsolute = Wm4::Image::Load(kFile, true);
        ImagePtr spkSearched = Wm4::Image::Load(kName, false);
        // Both loads have to give the same format, size and bytes as the source. That holds
        // because every format here is lossless.
        for (const ImagePtr& rspkLoaded : {spkAbsolute, spkSearched})
        {
            ASSERT_NE(ImageCodec::DEFAUT.Get(), rspkLoaded.Get()) << kLog->Dump();
            EXPECT_EQ(rkCase.eFormat, rspkLoaded->GetFormat());
            EXPECT_EQ(37, rspkLoaded->GetWidth());
            EXPECT_EQ(5, rspkLoaded->GetHeight());
            EXPECT_EQ(Bytes(spkSource), Bytes(rspkLoaded));
        }
        // Only files FreeImage writes are checked against FreeImage's own reading. Engine files
        // have no reference reader.
        if (rkCase.eFreeImage != FIF_UNKNOWN)
        {
            // Files are what FreeImage itself reads: no flip, no swap.
            ExpectSameAsFreeImage(spkSource, kFile, rkCase.eFreeImage);
            // For FreeImage formats, a searched load is named by the full path it was found at,
            // not by the bare name that was asked for.
            EXPECT_EQ(kFile, spkSearched->GetName());
        }
        // An empty text stands for any message at level 3, so a clean round trip must log no
        // level-3 message at all.
        EXPECT_FALSE(kLog->Has(3, "")) << kLog->Dump();
    }
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

TEST(ImageCodec, LoadsOfMixedSizesAndKindsInARow)
{
    // A load reuses the buffers of the one before on its thread: larger,
    // smaller and palette files one after the other, each checked against
    // FreeImage's own reading, and a failed load in between.
    TempFolder kFolder;
    // Sizes that differ a lot, so the buffers a load reuses must grow between loads as well as
    // shrink.
    ImagePtr spkLarge = MakePicture(Wm4::Image::IT_RGB888, 701, 433, "large");
    ImagePtr spkLargeAlpha = MakePicture(Wm4::Image::IT_RGBA8888, 517, 300, "alpha");
    ImagePtr spkSmall = MakePicture(Wm4::Image::IT_RGB888, 37, 5, "small");
    const std::string kLarge = kFolder.File("large.png");
    const std::string kLargeAlpha = kFolder.File("alpha.tga");
    const std::string kSmall = kFolder.File("small.bmp");
    ASSERT_TRUE(ImageCodec::Save(spkLarge, kLarge));
    ASSERT_TRUE(ImageCodec::Save(spkLargeAlpha, kLargeAlpha));
    ASSERT_TRUE(ImageCodec::Save(spkSmall, kSmall));

    // An 8-bit palette PNG with transparency and a 4-bit palette BMP.
    const std::string kPalette = kFolder.File("palette.png");
    const std::string kPacked = kFolder.File("packed.bmp");
    // The 8-bit PNG carries a transparency table and should come back as RGBA. The 4-bit BMP has
    // none and should come back as RGB.
    ASSERT_TRUE(SavePaletteFile(kPalette, 8, FIF_PNG));
    ASSERT_TRUE(SavePaletteFile(kPacked, 4, FIF_BMP));

    const std::string kCut = kFolder.File("cut.png");
    const std::string kWhole = ReadFile(kLarge);
    // The first half of a good PNG: a failed load placed among good ones.
    WriteFile(kCut, kWhole.substr(0, kWhole.size() / 2));

    // The order is large, small, palette, cut, large with alpha, packed, small, large. Each load
    // follows one of another size or kind.
    const struct
    {
        // A pointer rather than a copy, so the cut file can be recognised by address below.
        const std::string* pkFile;
        FREE_IMAGE_FORMAT eFormat;
        Wm4::Image::FormatMode eExpected;
        const Wm4::Image* pkSource;  // saved from this image, if any
    } akLoads[] = {
        {&kLarge, FIF_PNG, Wm4::Image::IT_RGB888, spkLarge},
        {&kSmall, FIF_BMP, Wm4::Image::IT_RGB888, spkSmall},
        {&kPalette, FIF_PNG, Wm4::Image::IT_RGBA8888, nullptr},
        {&kCut, FIF_PNG, Wm4::Image::IT_RGB888, nullptr},
        {&kLargeAlpha, FIF_TARGA, Wm4::Image::IT_RGBA8888, spkLargeAlpha},
        {&kPacked, FIF_BMP, Wm4::Image::IT_RGB888, nullptr},
        {&kSmall, FIF_BMP, Wm4::Image::IT_RGB888, spkSmall},
        {&kLarge, FIF_PNG, Wm4::Image::IT_RGB888, spkLarge},
    };
    for (const auto& rkLoad : akLoads)
    {
        SCOPED_TRACE(*rkLoad.pkFile);
        LogCapture kLog;
        ImagePtr spkLoaded = ImageCodec::Load(*rkLoad.pkFile, true);
        // The cut file only has to give the fallback. Name and log checks do not apply to it.
        if (rkLoad.pkFile == &kCut)
        {
            EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkLoaded.Get());
            continue;
        }
        ASSERT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get()) << kLog->Dump();
        EXPECT_EQ(rkLoad.eExpected, spkLoaded->GetFormat());
        // A load by absolute path keeps the path as given as the image name.
        EXPECT_EQ(*rkLoad.pkFile, spkLoaded->GetName());
        if (rkLoad.pkSource)
        {
            // Files saved from an engine image must match it byte for byte. Palette files have no
            // source and are checked only against FreeImage.
            EXPECT_EQ(Bytes(rkLoad.pkSource), Bytes(spkLoaded));
        }
        ExpectSameAsFreeImage(spkLoaded, *rkLoad.pkFile, rkLoad.eFormat);
        EXPECT_FALSE(kLog->Has(3, "")) << kLog->Dump();
    }
}

// Checks that a load started from inside another load leaves both images intact.
TEST(ImageCodec, ALoadFromInsideALoadKeepsBothImagesWhole)
{
    // A log handler that loads a larger file while a palette file is being
    // converted: neither load may write over the rows the other reads.
    TempFolder kFolder;
    const std::string kPalette = kFolder.File("palette.png");
    const std::string kLarge = kFolder.File("large.png");
    ASSERT_TRUE(SavePaletteFile(kPalette, 8, FIF_PNG));
    ImagePtr spkLarge = MakePicture(Wm4::Image::IT_RGB888, 701, 433, "large");
    ASSERT_TRUE(ImageCodec::Save(spkLarge, kLarge));
    // A first load grows the thread's buffers to the larger file.
    ASSERT_NE(ImageCodec::DEFAUT.Get(), ImagePtr(ImageCodec::Load(kLarge, true)).Get());

    // The trigger matches the message that palette conversion logs at level 2, so the nested load
    // starts while the outer file is still being converted.
    Wm4::Pointer<LoadingHandler> spkHandler = new LoadingHandler("Paletted image", kLarge);
    // The handler is removed before any assertion, so later messages do not reach it. The pointer
    // keeps it alive for Dump.
    KxWm4::LogHandler::Set(spkHandler);
    ImagePtr spkOuter = ImageCodec::Load(kPalette, true);
    KxWm4::LogHandler::Set(nullptr);

    ASSERT_NE(ImageCodec::DEFAUT.Get(), spkOuter.Get()) << spkHandler->Dump();
    // If this fails, the trigger message never came and the nested case was not exercised.
    ASSERT_TRUE(spkHandler->m_spkInner);
    ASSERT_NE(ImageCodec::DEFAUT.Get(), spkHandler->m_spkInner.Get()) << spkHandler->Dump();
    // The outer palette image must still match FreeImage's reading, and the inner one its source
    // bytes. A shared buffer overwritten by either load would break one of these.
    ExpectSameAsFreeImage(spkOuter, kPalette, FIF_PNG);
    EXPECT_EQ(Bytes(spkLarge), Bytes(spkHandler->m_spkInner));
}

TEST(ImageCodec, JpegIsLossyButKeepsRowsAndChannels)
{
    TempFolder kFolder;
    // Large flat areas so the compression error stays small.
    ImagePtr spkSource = new Wm4::Image(Wm4::Image::IT_RGB888, 32, 32, nullptr, "flat");
    spkSource->AllocateData();
    for (int y = 0; y < 32; y++)
    {
        for (int x = 0; x < 32; x++)
        {
            unsigned char* pucPixel = spkSource->GetData() + 3 * (32 * y + x);
            // Bottom half red, top half blue.
            pucPixel[0] = y < 16 ? 220 : 10;
            pucPixel[1] = 40;
            pucPixel[2] = y < 16 ? 10 : 220;
        }
    }
    const std::string kFile = kFolder.File("flat.jpg");
    ASSERT_TRUE(ImageCodec::Save(spkSource, kFile));
    ImagePtr spkLoaded = ImageCodec::Load(kFile, true);
    ASSERT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get());
    EXPECT_EQ(Wm4::Image::IT_RGB888, spkLoaded->GetFormat());
    // Pixel (5, 2) sits at byte 3 * (64 + 5) = 207, deep in the red half. (5, 29) is deep in the
    // blue half. Both are away from the row-16 edge, where compression blurs.
    const unsigned char* pucBottom = spkLoaded->GetData() + 3 * (32 * 2 + 5);
    const unsigned char* pucTop = spkLoaded->GetData() + 3 * (32 * 29 + 5);
    // Twelve levels of error are allowed per channel.
    EXPECT_NEAR(220, pucBottom[0], 12);
    EXPECT_NEAR(10, pucBottom[2], 12);
    EXPECT_NEAR(10, pucTop[0], 12);
    EXPECT_NEAR(220, pucTop[2], 12);

    // JPEG holds no alpha: FreeImage refuses the RGBA picture.
    ImagePtr spkRGBA = MakePicture(Wm4::Image::IT_RGBA8888, 8, 8);
    // An RGBA picture saved as JPEG must fail rather than drop its alpha.
    EXPECT_FALSE(ImageCodec::Save(spkRGBA, kFolder.File("alpha.jpg")));
}

TEST(ImageCodec, NamesWithoutExtensionAreSearched)
{
    TempFolder kFolder;
    ASSERT_TRUE(Wm4::System::InsertDirectory(kFolder.Path().c_str()));
    ImagePtr spkRGB = MakePicture(Wm4::Image::IT_RGB888, 4, 3);
    ImagePtr spkRGBA = MakePicture(Wm4::Image::IT_RGBA8888, 4, 3);

    // Only a png: found through the readable extensions.
    ASSERT_TRUE(ImageCodec::Save(spkRGB, kFolder.File("only.png")));
    // A name with no extension is tried against the readable extensions in the search folders.
    ImagePtr spkLoaded = ImageCodec::Load("only", false);
    ASSERT_NE(ImageCodec::DEFAUT.Get(), spkLoaded.Get());
    EXPECT_EQ(Bytes(spkRGB), Bytes(spkLoaded));
    // The answer is the absolute path of the file that was found.
    EXPECT_STREQ(kFolder.File("only.png").c_str(),
        ImageCodec::GetExistingAbsoluteFileName("only"));

    // The engine's own files come before FreeImage's: wmif/im, then kxif.
    ASSERT_TRUE(ImageCodec::Save(spkRGB, kFolder.File("both.png")));
    ASSERT_TRUE(ImageCodec::Save(spkRGBA, kFolder.File("both.im")));
    // both.png was saved from the RGB picture and both.im from the RGBA one. An RGBA result shows
    // that im won.
    spkLoaded = ImageCodec::Load("both", false);
    EXPECT_EQ(Wm4::Image::IT_RGBA8888, spkLoaded->GetFormat());
    ASSERT_TRUE(ImageCodec::Save(spkRGBA, kFolder.File("three.png")));
    ASSERT_TRUE(ImageCodec::Save(spkRGB,
        kFolder.File(std::string("three.") + Wm4::KXIFVersion::EXT)));
    // Here kxif holds the RGB picture and png the RGBA one. An RGB result shows that kxif comes
    // before png.
    spkLoaded = ImageCodec::Load("three", false);
    EXPECT_EQ(Wm4::Image::IT_RGB888, spkLoaded->GetFormat());

    // A name that exists under no extension: the fallback, no search hit.
    EXPECT_EQ(nullptr, ImageCodec::GetExistingAbsoluteFileName("missing"));
    // With an extension given, no other extension is tried.
    EXPECT_EQ(nullptr, ImageCodec::GetExistingAbsoluteFileName("missing.png"));
    {
        LogCapture kLog;
        // A failed search gives the fallback and one fatal-level line naming the file as it was
        // asked for.
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), ImageCodec::Load("missing", false));
        EXPECT_TRUE(kLog->Has(4, "Fail to load missing file")) << kLog->Dump();
    }

    // The answer is the codec's own copy: later engine look-ups keep it.
    const char* acFound = ImageCodec::GetExistingAbsoluteFileName("only.png");
    ASSERT_NE(nullptr, acFound);
    // An unrelated engine path look-up between the query and the check must not change the text
    // the earlier answer points to.
    Wm4::System::GetPath("both.png", Wm4::System::SM_READ);
    EXPECT_EQ(kFolder.File("only.png"), acFound);
    Wm4::System::RemoveDirectory(kFolder.Path().c_str());
}

TEST(ImageCodec, KxifpFilesArePngWhateverTheirContent)
{
    TempFolder kFolder;
    ImagePtr spkSource = MakePicture(Wm4::Image::IT_RGBA8888, 6, 4);
    ASSERT_TRUE(ImageCodec::Save(spkSource, kFolder.File("saved.kxifp")));
    // A kxifp save writes the eight-byte PNG signature at the start of the file.
    EXPECT_EQ(0, ReadFile(kFolder.File("saved.kxifp")).compare(0, 8, "\x89PNG\r\n\x1a\n"));

    // A PNG under a kxifp name loads; a BMP under a kxifp name does not.
    std::rename(kFolder.File("saved.kxifp").c_str(), kFolder.File("renamed.KXIFP").c_str());
    // The upper-case extension is still taken as kxifp.
    ImagePtr spkLoaded = ImageCodec::Load(kFolder.File("renamed.KXIFP"), true);
    EXPECT_EQ(Bytes(spkSource), Bytes(spkLoaded));
    ImagePtr spkRGB = MakePicture(Wm4::Image::IT_RGB888, 6, 4);
    ASSERT_TRUE(ImageCodec::Save(spkRGB, kFolder.File("real.bmp")));
    std::rename(kFolder.File("real.bmp").c_str(), kFolder.File("bmp.kxifp").c_str());
    LogCapture kLog;
    // The kxifp name forces PNG decoding, so BMP bytes fail with a level-3 reason and the fallback
    // comes back.
    EXPECT_EQ(ImageCodec::DEFAUT.Get(), ImageCodec::Load(kFolder.File("bmp.kxifp"), true));
    EXPECT_TRUE(kLog->Has(3, "Cannot load")) << kLog->Dump();
}

// Checks that broken files give the fallback and do not touch images that were already loaded.
TEST(ImageCodec, MalformedFilesGiveTheFallbackAndLeaveLoadedImagesAlone)
{
    TempFolder kFolder;
    ImagePtr spkGood = MakePicture(Wm4::Image::IT_RGB888, 5, 5);
    ASSERT_TRUE(ImageCodec::Save(spkGood, kFolder.File("good.png")));
    // The good image is loaded first and its bytes are kept. Every failing load below must leave
    // them as they are.
    ImagePtr spkLoaded = ImageCodec::Load(kFolder.File("good.png"), true);
    const std::vector<unsigned char> kBefore = Bytes(spkLoaded);

    // Valid files of each kind supply the bytes for the cut and mismatched cases.
    const std::string kPng = ReadFile(kFolder.File("good.png"));
    ASSERT_TRUE(ImageCodec::Save(spkGood, kFolder.File("good.wmif")));
    const std::string kWmif = ReadFile(kFolder.File("good.wmif"));
    ASSERT_TRUE(ImageCodec::Save(spkGood, kFolder.File("good.kxif")));
    const std::string kKxif = ReadFile(kFolder.File("good.kxif"));
    ASSERT_TRUE(ImageCodec::Save(spkGood, kFolder.File("good.jpg")));
    const std::string kJpg = ReadFile(kFolder.File("good.jpg"));

    const struct
    {
        const char* acName;
        std::string kBytes;  // written to the file unless it is "-"
        const char* acMessage;
    } akCases[] = {
        {"missing.png", "-", "Fail to load"},
        {"empty.png", "", "Cannot load"},
        {"text.png", "this is not a picture\r\n", "Cannot load"},
        {"text.jpg", "this is not a picture either", "Cannot load"},
        {"zeros.bmp", std::string(64, '\0'), "Cannot load"},
        {"truncated.png", kPng.substr(0, kPng.size() / 2), "Cannot load"},
        {"header-only.png", kPng.substr(0, 16), "Cannot load"},
        {"unknown.xyz", kPng, "Unknown format of"},
        {"noextension", kPng, "Unknown format of"},
        {"truncated.wmif", kWmif.substr(0, kWmif.size() - 7), "Fail to load"},
        {"label-only.wmif", kWmif.substr(0, 19), "Fail to load"},
        {"truncated.kxif", kKxif.substr(0, kKxif.size() - 1), "Fail to load"},
        {"png-as.kxif", kPng, "Fail to load"},
        {"header-only.jpg", kJpg.substr(0, 20), "Cannot load"},
    };
    for (const auto& rkCase : akCases)
    {
        const std::string kFile = kFolder.File(rkCase.acName);
        // The "-" case is never written, so that file is missing.
        if (rkCase.kBytes != "-")
        {
            WriteFile(kFile, rkCase.kBytes);
        }
        LogCapture kLog;
        EXPECT_EQ(ImageCodec::DEFAUT.Get(), ImageCodec::Load(kFile, true)) << rkCase.acName;
        // Every failure, whatever the cause, logs one fatal-level line with the full path.
        EXPECT_TRUE(kLog->Has(4, "Fail to load " + kFile + " file"))
            << rkCase.acName << "\n" << kLog->Dump();
        // The reason may be at level 3 or level 4. A missing file's reason is the level-4 line
        // itself.
        EXPECT_TRUE(kLog->Has(3, rkCase.acMessage) || kLog->Has(4, rkCase.acMessage))
            << rkCase.acName << "\n" << kLog->Dump();
    }
    // Both checks together show that the failed loads wrote into no loaded image.
    EXPECT_EQ(kBefore, Bytes(spkLoaded));
    EXPECT_EQ(Bytes(spkGood), Bytes(spkLoaded));
}

TEST(ImageCodec, TruncatedAndDamagedFilesNeverCrash)
{
    // Every cut of a good file of each format the product uses gives the
    // fallback; a few damaged copies give an image or the fallback, with a
    // message for the fallback.
    TempFolder kFolder;
    ImagePtr spkPicture = MakePicture(Wm4::Image::IT_RGB888, 19, 11);
    // The seed runs on across formats and trials, so every damaged copy differs, yet each run
    // repeats the same sequence.
    unsigned int uiSeed = 7;
    for (const char* acExtension : {"png", "jpg", "bmp", "tga", "tif", "kxifp", "wmif", "kxif"})
    {
        const std::string kGood = kFolder.File(std::string("good.") + acExtension);
        ASSERT_TRUE(ImageCodec::Save(spkPicture, kGood)) << acExtension;
        const std::string kBytes = ReadFile(kGood);
        const std::string kBad = kFolder.File(std::string("bad.") + acExtension);
        // Trials 0 to 19 keep iTrial/20 of the file: 0 bytes, then 5%, up to 95%. For a 1000-byte
        // file, trial 7 keeps 350 bytes. Trials 20 to 39 overwrite four bytes of a whole copy.
        for (int iTrial = 0; iTrial < 40; iTrial++)
        {
            std::string kDamaged = kBytes.substr(0, kBytes.size() * (size_t)iTrial / 20);
            if (iTrial >= 20)
            {
                kDamaged = kBytes;
                for (int i = 0; i < 4; i++)
                {
                    // A linear congruential step. The position comes from bits above the lowest
                    // eight, and the new value from the low bits shifted by three.
                    uiSeed = uiSeed * 1103515245u + 12345u;
                    kDamaged[(uiSeed >> 8) % kDamaged.size()] = (char)(uiSeed >> 3);
                }
            }
            WriteFile(kBad, kDamaged);
            LogCapture kLog;
            ImagePtr spkLoaded = ImageCodec::Load(kBad, true);
            // Whatever the damage, a load never returns null.
            ASSERT_NE(nullptr, spkLoaded.Get());
            if (iTrial < 20)
            {
                // A cut file must always give the fallback. A damaged whole file may still decode.
                EXPECT_EQ(ImageCodec::DEFAUT.Get(), spkLoaded.Get()) << acExtension << " " << iTrial;
            }
            // A damaged file that gives the fallback must say so. One that decodes must hold as
            // many bytes as its width, height and pixel size call for.
            if (spkLoaded == ImageCodec::DEFAUT)
            {
                EXPECT_TRUE(kLog->Has(4, "Fail to load")) << acExtension << " " << iTrial;
            }
            else
            {
                EXPECT_EQ(spkLoaded->GetDataSize(),
                    spkLoaded->GetWidth() * spkLoaded->GetHeight() *
                        spkLoaded->GetBytesPerPixel());
            }
        }
    }
}

TEST(ImageCodec, SaveFailuresAreReported)
{
    TempFolder kFolder;
    ImagePtr spkPicture = MakePicture(Wm4::Image::IT_RGB888, 4, 4);
    // AllocateData is never called, so this image has no pixels.
    ImagePtr spkNoPixels = new Wm4::Image(Wm4::Image::IT_RGB888, 4, 4, nullptr, "empty");
    // A float format the codec has no file type for.
    ImagePtr spkFloat = new Wm4::Image(Wm4::Image::IT_RGBA32F, 4, 4, nullptr, "float");
    spkFloat->AllocateData();
    const struct
    {
        const char* acName;
        Wm4::Image* pkImage;
        std::string kPath;
        const char* acMessage;
    } akCases[] = {
        {"unknown extension", spkPicture, kFolder.File("picture.xyz"),
            "Can not find file type from the given url"},
        {"no extension", spkPicture, kFolder.File("picture"),
            "Can not find file type from the given url"},
        {"no pixels", spkNoPixels, kFolder.File("empty.png"), "Can not create a FreeImage image"},
        {"float pixels", spkFloat, kFolder.File("float.png"), "Can not create a FreeImage image"},
        {"null image", nullptr, kFolder.File("null.png"), "missing image"},
    };
    for (const auto& rkCase : akCases)
    {
        LogCapture kLog;
        // Every case must fail, log its level-3 reason and leave no file behind.
        EXPECT_FALSE(ImageCodec::Save(rkCase.pkImage, rkCase.kPath)) << rkCase.acName;
        EXPECT_TRUE(kLog->Has(3, rkCase.acMessage)) << rkCase.acName << "\n" << kLog->Dump();
        EXPECT_FALSE(std::filesystem::exists(rkCase.kPath)) << rkCase.acName;
    }
    // A folder that does not exist.
    EXPECT_FALSE(ImageCodec::Save(spkPicture, kFolder.File("no/such/folder.png")));
    // The engine's own format fails the same way when the folder is missing.
    EXPECT_FALSE(ImageCodec::Save(spkPicture, kFolder.File("no/such/folder.wmif")));
}

TEST(ImageCodec, BitmapConversions)
{
    // Bitmaps made in memory, one per colour type and depth.
    const struct
    {
        const char* acName;
        FREE_IMAGE_TYPE eType;
        int iBpp;
        bool bGreyPalette;
        const char* acMessage;  // null: converted
    } akRefused[] = {
        {"L1", FIT_BITMAP, 1, true, "L1 format not yet supported for mem file"},
        {"L8", FIT_BITMAP, 8, true, "L8 format not yet supported for mem file"},
        {"L4", FIT_BITMAP, 4, true, "4-bit grey format not supported for mem file"},
        {"R5G6B5", FIT_BITMAP, 16, false, "R5G6B5 format not yet supported for mem file"},
        {"grey 16", FIT_UINT16, 16, false, "16-bit grey format"},
        {"RGB 48", FIT_RGB16, 48, false, "48-bit RGB format"},
        {"RGBA 64", FIT_RGBA16, 64, false, "Cannot retrieve valid image for mem file"},
        {"float", FIT_FLOAT, 32, false, "32-bit grey format"},
    };
    for (const auto& rkCase : akRefused)
    {
        // 3 x 2 bitmaps of each type and depth, made without any file.
        FIBITMAP* pkBitmap = FreeImage_AllocateT(rkCase.eType, 3, 2, rkCase.iBpp);
        ASSERT_NE(nullptr, pkBitmap) << rkCase.acName;
        if (rkCase.bGreyPalette)
        {
            // What FreeImage calls grey: black and white for one bit, the
            // entry's own index otherwise.
            RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
            const int iColours = 1 << rkCase.iBpp;
            for (int i = 0; i < iColours; i++)
            {
                // One bit gives black and white. Other depths repeat each entry's index, so 4 and
                // 8 bits give the grey ramps that FreeImage classifies as grey.
                BYTE ucGrey = (BYTE)(rkCase.iBpp == 1 ? 255 * i : i);
                akPalette[i].rgbRed = akPalette[i].rgbGreen = akPalette[i].rgbBlue = ucGrey;
            }
        }
        LogCapture kLog;
        // Each refused type gives null and its own level-3 reason.
        EXPECT_EQ(nullptr, Codec::ConvertBitmap(pkBitmap, "image", "mem")) << rkCase.acName;
        EXPECT_TRUE(kLog->Has(3, rkCase.acMessage)) << rkCase.acName << "\n" << kLog->Dump();
        FreeImage_Unload(pkBitmap);
    }
    LogCapture kLog;
    // A null bitmap is refused with a message instead of being read.
    EXPECT_EQ(nullptr, Codec::ConvertBitmap(nullptr, "image", "mem"));
    EXPECT_TRUE(kLog->Has(3, "Cannot retrieve valid information for mem file"));
}

TEST(ImageCodec, PaletteImagesAreExpanded)
{
    // 8-bit palette of 16 colours with transparency; pixel (2, 1) holds
    // index 200, beyond the colours used.
    FIBITMAP* pkBitmap = FreeImage_Allocate(3, 2, 8);
    ASSERT_NE(nullptr, pkBitmap);
    RGBQUAD* akPalette = FreeImage_GetPalette(pkBitmap);
    for (int i = 0; i < 256; i++)
    {
        akPalette[i].rgbRed = (BYTE)(i * 10);
        akPalette[i].rgbGreen = (BYTE)(255 - i);
        akPalette[i].rgbBlue = (BYTE)(i * 3);
    }
    // Only 16 entries count as used colours, so an index of 16 or more is out of range.
    FreeImage_GetInfoHeader(pkBitmap)->biClrUsed = 16;
    BYTE aucAlpha[16];
    for (int i = 0; i < 16; i++)
    {
        aucAlpha[i] = (BYTE)(i * 16);
    }
    // Alpha is 0, 16, and so on up to 176 for entries 0 to 11.
    FreeImage_SetTransparencyTable(pkBitmap, aucAlpha, 12);  // 12..15 opaque
    // FreeImage stores scanline 0 at the bottom, so {1, 2, 14} is the bottom row and comes first
    // in the engine data.
    const BYTE aucIndex[2][3] = {{1, 2, 14}, {3, 4, 200}};
    for (int y = 0; y < 2; y++)
    {
        std::memcpy(FreeImage_GetScanLine(pkBitmap, y), aucIndex[y], 3);
    }
    ASSERT_EQ(FIC_PALETTE, FreeImage_GetColorType(pkBitmap));

    {
        LogCapture kLog;
        ImagePtr spkImage = Codec::ConvertBitmap(pkBitmap, "image", "mem");
        ASSERT_NE(nullptr, spkImage.Get());
        EXPECT_EQ(Wm4::Image::IT_RGBA8888, spkImage->GetFormat());
        EXPECT_EQ("image", spkImage->GetName());
        // Index 1 becomes 10, 254, 3 with alpha 16, and index 14 becomes 140, 241, 42, opaque.
        // Index 200 is out of range and takes entry 0: 0, 255, 0 with alpha 0.
        const std::vector<unsigned char> kExpected = {
            10, 254, 3, 16, 20, 253, 6, 32, 140, 241, 42, 255,  // bottom row
            30, 252, 9, 48, 40, 251, 12, 64, 0, 255, 0, 0};     // 200 -> 0
        EXPECT_EQ(kExpected, Bytes(spkImage));
        // One bad pixel gives exactly one warning.
        EXPECT_EQ(1, kLog->Count(3, "Wrong palette index")) << kLog->Dump();
        EXPECT_TRUE(kLog->Has(2, "Paletted image mem converted into RGBA image"));
    }

    // Without transparency: RGB.
    FreeImage_SetTransparent(pkBitmap, FALSE);
    FreeImage_SetTransparencyTable(pkBitmap, nullptr, 0);
    {
        LogCapture kLog;
        ImagePtr spkImage = Codec::ConvertBitmap(pkBitmap, "image", "mem");
        ASSERT_NE(nullptr, spkImage.Get());
        EXPECT_EQ(Wm4::Image::IT_RGB888, spkImage->GetFormat());
        EXPECT_EQ(10, spkImage->GetData()[0]);
        EXPECT_TRUE(kLog->Has(2, "Paletted image mem converted into RGB image"));
    }
    FreeImage_Unload(pkBitmap);

    // 4-bit and 1-bit palettes read their packed indices.
    for (int iBpp : {1, 4})
    {
        // Nine pixels fill no whole byte at 1 or 4 bits, so the last byte is only partly used.
        FIBITMAP* pkPacked = FreeImage_Allocate(9, 1, iBpp);
        RGBQUAD* akColours = FreeImage_GetPalette(pkPacked);
        const int iColours = 1 << iBpp;
        for (int i = 0; i < iColours; i++)
        {
            akColours[i].rgbRed = (BYTE)(100 + i);
            akColours[i].rgbGreen = (BYTE)(7 * i);
            akColours[i].rgbBlue = 3;
        }
        for (int x = 0; x < 9; x++)
        {
            // At 4 bits, pixel 4 holds 20 % 16 = 4, which reads as red 104. At 1 bit, odd pixels
            // hold 1 and read as red 101.
            BYTE ucIndex = (BYTE)((x * 5) % iColours);
            FreeImage_SetPixelIndex(pkPacked, x, 0, &ucIndex);
        }
        ASSERT_EQ(FIC_PALETTE, FreeImage_GetColorType(pkPacked)) << iBpp;
        LogCapture kLog;
        ImagePtr spkImage = Codec::ConvertBitmap(pkPacked, "packed", "mem");
        ASSERT_NE(nullptr, spkImage.Get()) << iBpp;
        for (int x = 0; x < 9; x++)
        {
            EXPECT_EQ(100 + (x * 5) % iColours, spkImage->GetData()[3 * x]) << iBpp << " " << x;
        }
        // Packed palettes convert without any level-3 message.
        EXPECT_FALSE(kLog->Has(3, "")) << kLog->Dump();
        FreeImage_Unload(pkPacked);
    }
}

TEST(ImageCodec, SixteenBitRgbFileGivesTheFallback)
{
    TempFolder kFolder;
    // A 16-bit 5-6-5 BMP, a depth the codec refuses when loading.
    FIBITMAP* pkBitmap = FreeImage_Allocate(4, 4, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK,
        FI16_565_BLUE_MASK);
    const std::string kFile = kFolder.File("r5g6b5.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, pkBitmap, kFile.c_str(), 0));
    FreeImage_Unload(pkBitmap);
    LogCapture kLog;
    EXPECT_EQ(ImageCodec::DEFAUT.Get(), ImageCodec::Load(kFile, true));
    // The refusal names the file, and the fatal-level failure follows.
    EXPECT_TRUE(kLog->Has(3, "R5G6B5 format not yet supported for " + kFile + " file"))
        << kLog->Dump();
    EXPECT_TRUE(kLog->Has(4, "Fail to load " + kFile + " file"));
}

TEST(ImageCodec, MultiPageSets)
{
    TempFolder kFolder;
    ImagePtr spkA = MakePicture(Wm4::Image::IT_RGB888, 5, 3);
    ImagePtr spkB = MakePicture(Wm4::Image::IT_RGBA8888, 2, 6);
    ImagePtr spkC = MakePicture(Wm4::Image::IT_RGB888, 1, 1);
    const std::string kFile = kFolder.File("pages.tif");
    // Pages of different sizes and pixel formats go into one file.
    ASSERT_TRUE(ImageCodec::SaveSet({spkA, spkB, spkC}, kFile));

    std::vector<Wm4::Image*> kPages = ImageCodec::LoadSet(kFile, true);
    ASSERT_EQ(3u, kPages.size());
    // LoadSet returns raw pointers. Wrapping them keeps the pages alive through the checks and
    // releases them afterwards.
    std::vector<ImagePtr> kHeld(kPages.begin(), kPages.end());
    const Wm4::Image* akSources[] = {spkA, spkB, spkC};
    for (int i = 0; i < 3; i++)
    {
        ASSERT_NE(nullptr, kPages[i]);
        EXPECT_EQ(akSources[i]->GetFormat(), kPages[i]->GetFormat()) << i;
        EXPECT_EQ(Bytes(akSources[i]), Bytes(kPages[i])) << i;
        // Every page's name starts with the file path, and the first two names differ, so pages
        // can be told apart.
        EXPECT_EQ(0u, kPages[i]->GetName().find(kFile)) << kPages[i]->GetName();
    }
    EXPECT_NE(kPages[0]->GetName(), kPages[1]->GetName());

    LogCapture kLog;
    // An unknown extension, a missing file and a non-TIFF file all give an empty set.
    EXPECT_TRUE(ImageCodec::LoadSet(kFolder.File("pages.xyz"), true).empty());
    EXPECT_TRUE(kLog->Has(3, "Can not find file type from the given url"));
    EXPECT_TRUE(ImageCodec::LoadSet(kFolder.File("missing.tif"), true).empty());
    EXPECT_TRUE(kLog->Has(3, "Can not load file " + kFolder.File("missing.tif")));
    WriteFile(kFolder.File("text.tif"), "not a tiff at all");
    EXPECT_TRUE(ImageCodec::LoadSet(kFolder.File("text.tif"), true).empty());

    // A set with a page that cannot be written fails, and the file is
    // released: the same name can be written again at once.
    EXPECT_FALSE(ImageCodec::SaveSet({spkA, nullptr}, kFolder.File("bad.tif")));
    // A null page makes the whole set fail, with a level-3 message.
    EXPECT_TRUE(kLog->Has(3, "Can not save file " + kFolder.File("bad.tif")));
    // Writing the same name straight away succeeds only if the failed save let go of the file.
    EXPECT_TRUE(ImageCodec::SaveSet({spkC}, kFolder.File("bad.tif")));
    std::vector<Wm4::Image*> kAgain = ImageCodec::LoadSet(kFolder.File("bad.tif"), false);
    std::vector<ImagePtr> kHeldAgain(kAgain.begin(), kAgain.end());
    ASSERT_EQ(1u, kAgain.size());
    EXPECT_EQ(Bytes(spkC), Bytes(kAgain[0]));
    // An unknown extension and a missing folder also make a set save fail.
    EXPECT_FALSE(ImageCodec::SaveSet({spkA}, kFolder.File("pages.xyz")));
    EXPECT_FALSE(ImageCodec::SaveSet({spkA}, kFolder.File("no/folder/pages.tif")));
}

TEST(ImageCodec, FormatListsAndFilters)
{
    const std::string kReading = ImageCodec::GetSupportedReadingFormats();
    const std::string kWriting = ImageCodec::GetSupportedWritingFormats();
    // The engine's own extensions lead both lists in this order, each followed by a comma.
    const std::string kOwn = std::string(Wm4::KXIFVersion::EXT) + ",kxifp,wmif,im,";
    EXPECT_EQ(0u, kReading.find(kOwn));
    EXPECT_EQ(0u, kWriting.find(kOwn));
    // A leading comma makes each extension match from the start of a list entry.
    for (const char* acExtension : {",png", ",jpg", ",tif", ",bmp"})
    {
        EXPECT_NE(std::string::npos, kReading.find(acExtension)) << acExtension;
        EXPECT_NE(std::string::npos, kWriting.find(acExtension)) << acExtension;
    }
    // The list has no empty entry and no trailing comma.
    EXPECT_EQ(std::string::npos, kReading.find(",,"));
    EXPECT_NE(',', kReading.back());

    const struct
    {
        const char* acList;
        const char* acFilters;
    } akCases[] = {
        {"png,jpg", "*.png *.jpg"},
        {"", ""},
        {"png", "*.png"},
        {"a,b,c", "*.a *.b *.c"},
    };
    for (const auto& rkCase : akCases)
    {
        // Each entry gets a "*." prefix and the entries are joined by spaces. An empty list gives
        // an empty string.
        EXPECT_EQ(rkCase.acFilters, ImageCodec::ConvertFormatsToFilters(rkCase.acList));
    }
}
