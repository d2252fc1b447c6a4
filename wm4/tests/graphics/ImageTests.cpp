// Images: format tables, native and KXIF files, load/save hooks, malformed
// files; the texture catalogue.
#include "GraphicsTestSupport.h"
#include "SaveFaults.h"

#include "Wm4DynamicTexture.h"
#include "Wm4Image.h"
#include "Wm4StreamVersion.h"
#include "Wm4Texture.h"

#include <cstring>
#include <set>

using namespace Wm4;
using Wm4Test::EngineTest;

// Empty fixture; all shared setup and teardown come from EngineTest.
class Wm4ImageTest : public EngineTest
{
};
using Wm4Test::TempDir;

namespace
{

// A w x h image whose byte i is (i * 7 + iSeed) & 0xFF.
Image* MakeImage(Image::FormatMode eFormat, int iWidth, int iHeight, int iSeed,
    const char* acName = "pattern")
{
    // The image starts with null data, so AllocateData must reserve GetDataSize bytes before the
    // loop fills them. With seed 2 the bytes run 2, 9, 16, and so on, wrapping at 256.
    Image* pkImage = new Image(eFormat, iWidth, iHeight, nullptr, acName);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a pointer.
    EXPECT_TRUE(pkImage->AllocateData());
    for (int i = 0; i < pkImage->GetDataSize(); i++)
    {
        pkImage->GetData()[i] = (unsigned char)((i * 7 + iSeed) & 0xFF);
    }
    // Returned as a raw pointer; every caller here hands it straight to an ImagePtr or a Texture.
    return pkImage;
}

// A null on either side gives false, so a failed load shows up as a mismatch. Format, dimensions,
// size and every byte are compared, but names are not; tests check names on their own.
bool SameImage(const Image* pkA, const Image* pkB)
{
    return pkA && pkB && pkA->GetFormat() == pkB->GetFormat()
        && pkA->GetWidth() == pkB->GetWidth() && pkA->GetHeight() == pkB->GetHeight()
        && pkA->GetDataSize() == pkB->GetDataSize() && pkA->GetData() && pkB->GetData()
        && std::memcmp(pkA->GetData(), pkB->GetData(), (size_t)pkA->GetDataSize()) == 0;
}

// Appends four bytes, lowest first. The cast to unsigned makes shifting a negative value well
// defined. For example, 0x01020304 gives 04 03 02 01, and -1 gives FF FF FF FF.
void PutInt(std::vector<char>& rkBuffer, int iValue)
{
    for (int i = 0; i < 4; i++)
    {
        rkBuffer.push_back((char)(((unsigned int)iValue >> (8 * i)) & 0xFF));
    }
}

// A file in the given layout: label, format, width, height, optionally a
// byte count, then iPixelBytes bytes.
std::vector<char> MakeFile(bool bKXIF, int iFormat, int iWidth, int iHeight, int iCount,
    int iPixelBytes)
{
    // MakeFile(false, 0, 2, 2, 0, 12) gives the native label, 12 header bytes and 12 filler bytes,
    // which is exactly a 2 x 2 IT_RGB888 image at 3 bytes per pixel. The KXIF layout adds a fourth
    // header int, the byte count.
    std::vector<char> kFile;
    if (bKXIF)
    {
        kFile.assign(KXIFVersion::LABEL, KXIFVersion::LABEL + KXIFVersion::LENGTH);
    }
    else
    {
        kFile.assign(Image::NATIVE_LABEL, Image::NATIVE_LABEL + Image::NATIVE_LABEL_LENGTH);
    }
    PutInt(kFile, iFormat);
    PutInt(kFile, iWidth);
    PutInt(kFile, iHeight);
    if (bKXIF)
    {
        PutInt(kFile, iCount);
    }
    // A zero or negative iPixelBytes adds nothing, so a negative count is never converted to a
    // huge size_t.
    kFile.insert(kFile.end(), (size_t)(iPixelBytes > 0 ? iPixelBytes : 0), (char)0x5A);
    return kFile;
}

// Counting hooks.
int gs_iLoads = 0, gs_iSaves = 0;
// State shared by the hooks below. Only the counters are reset before use; the last name and flag
// simply keep the most recent call.
std::string gs_kLastName;
bool gs_bLastAbsolute = false;

// Records its arguments and returns a new 1 x 1 RGB888 image with three zeroed bytes
// (value-initialised new[]). The name "from hook" tells it apart from any image read from a file.
Image* CountingLoad(const std::string& rkName, bool bAbsolute)
{
    gs_iLoads++;
    gs_kLastName = rkName;
    gs_bLastAbsolute = bAbsolute;
    return new Image(Image::IT_RGB888, 1, 1, new unsigned char[3](), "from hook");
}

// Counts the call and keeps the path, writes nothing, and reports success.
bool CountingSave(Image*, const std::string& rkPath)
{
    gs_iSaves++;
    gs_kLastName = rkPath;
    return true;
}

}

TEST_F(Wm4ImageTest, ImageFormatTables)
{
    // The format tables are indexed by FormatMode, so this pins the enum count at 17 and the two
    // formats used most.
    EXPECT_EQ(Image::IT_QUANTITY, 17);
    EXPECT_EQ(Image::IT_RGB888, 0);
    EXPECT_EQ(Image::IT_RGBA8888, 1);
    EXPECT_EQ(Image::ms_aiBytesPerPixel[Image::IT_RGB888], 3);
    EXPECT_EQ(Image::ms_aiBytesPerPixel[Image::IT_RGBA8888], 4);
    std::set<std::string> kNames;
    for (int i = 0; i < Image::IT_QUANTITY; i++)
    {
        EXPECT_GT(Image::ms_aiBytesPerPixel[i], 0) << i;
        ASSERT_TRUE(Image::ms_acFormatName[i]);
        // rfind with start 0 is a prefix test: every name must begin with "IT_".
        EXPECT_EQ(std::string(Image::ms_acFormatName[i]).rfind("IT_", 0), 0u);
        kNames.insert(Image::ms_acFormatName[i]);
    }
    // Seventeen distinct entries in the set means no two formats share a name.
    EXPECT_EQ(kNames.size(), 17u);
    EXPECT_STREQ(Image::ms_acFormatName[Image::IT_RGBA8888], "IT_RGBA8888");

    // Sizes: pixels per face, bytes of all faces.
    ImagePtr spkCube = new Image(Image::IT_CUBE_RGBA8888, 4, 2, nullptr);
    // GetQuantity counts the pixels of one face (4 * 2 = 8). GetDataSize covers all six cube faces
    // at 4 bytes each: 6 * 8 * 4 = 192.
    EXPECT_EQ(spkCube->GetQuantity(), 8);
    EXPECT_EQ(spkCube->GetDataSize(), 6 * 8 * 4);
    ImagePtr spkEmpty = new Image(Image::IT_RGB888, 0, 5, nullptr);
    // A zero width gives no bytes to allocate, so AllocateData fails and the data stays null.
    EXPECT_FALSE(spkEmpty->AllocateData());
    EXPECT_EQ(spkEmpty->GetData(), nullptr);
    ImagePtr spkNegative = new Image(Image::IT_RGB888, -3, 5, nullptr);
    // A negative width is stored as 0.
    EXPECT_EQ(spkNegative->GetWidth(), 0);
    ImagePtr spkZeroed = new Image(Image::IT_RGBA8888, 3, 2, nullptr, "zeroed");
    ASSERT_TRUE(spkZeroed->AllocateData());
    // AllocateData zero-fills the new pixels.
    for (int i = 0; i < spkZeroed->GetDataSize(); i++)
    {
        ASSERT_EQ(spkZeroed->GetData()[i], 0);
    }
    EXPECT_EQ(spkZeroed->GetName(), "zeroed");
    // For 2^28 pixels of this float format, ComputeDataSize reports -1 instead of a size.
    EXPECT_EQ(Image::ComputeDataSize(Image::IT_RGBA32F, 1 << 14, 1 << 14), -1);
}

TEST_F(Wm4ImageTest, NativeAndKxifFilesRoundTrip)
{
    // A fresh folder for each test. InsertDirectory adds it to the folders searched by loads whose
    // bAbsolute flag is false.
    TempDir kDir;
    ASSERT_FALSE(kDir.Path().empty());
    ASSERT_TRUE(System::InsertDirectory(kDir.Path().c_str()));

    struct Case
    {
        Image::FormatMode Format;
        int Width, Height;
        const char* Extension;
    };
    // Covers both native extensions (.wmif and .im), a float format and a cube format, and three
    // KXIF files.
    const Case akCase[] = {
        {Image::IT_RGB888, 5, 3, "wmif"},
        {Image::IT_RGBA8888, 4, 4, "im"},
        {Image::IT_RGBA32F, 2, 3, "wmif"},
        {Image::IT_CUBE_RGB888, 2, 2, "im"},
        {Image::IT_RGB888, 7, 1, "kxif"},
        {Image::IT_RGBA8888, 3, 5, "kxif"},
        {Image::IT_INTENSITY16F, 9, 2, "kxif"},
    };
    int iCase = 0;
    for (const Case& rkCase : akCase)
    {
        // The name uses the index before the increment, but MakeImage receives the incremented
        // value. So image0 is filled with seed 1, image1 with seed 2, and so on.
        std::string kName = "image" + std::to_string(iCase++);
        ImagePtr spkImage = MakeImage(rkCase.Format, rkCase.Width, rkCase.Height, iCase);
        std::string kPath = kDir.File(kName + "." + rkCase.Extension);
        bool bKXIF = std::string(rkCase.Extension) == "kxif";
        // KXIF is written by a member function, while the native format is written by the static
        // NativeSave.
        ASSERT_TRUE(bKXIF ? spkImage->SaveKXIF(kPath) : Image::NativeSave(spkImage, kPath));

        // By absolute path, and by name through the search folders.
        ImagePtr spkAbsolute = bKXIF ? Image::LoadKXIF(kPath, true) : Image::NativeLoad(kPath, true);
        // A bare name without extension is found through the search folders. The loaded image is
        // named after that bare name, not after the file path.
        ImagePtr spkSearched = bKXIF ? Image::LoadKXIF(kName, false) : Image::NativeLoad(kName, false);
        EXPECT_TRUE(SameImage(spkImage, spkAbsolute)) << kPath;
        EXPECT_TRUE(SameImage(spkImage, spkSearched)) << kPath;
        // ASSERT here so the name check below never dereferences a null pointer.
        ASSERT_TRUE(spkSearched);
        EXPECT_EQ(spkSearched->GetName(), kName);

        // Each loader refuses the other format.
        EXPECT_FALSE(bKXIF ? Image::NativeLoad(kPath, true) : Image::LoadKXIF(kPath, true));
    }

    // Images without pixels, or none, are not written.
    ImagePtr spkEmpty = new Image(Image::IT_RGB888, 4, 4, nullptr);
    // An image with null data is refused by both writers, and so is a null image.
    EXPECT_FALSE(Image::NativeSave(spkEmpty, kDir.File("empty.wmif")));
    EXPECT_FALSE(spkEmpty->SaveKXIF(kDir.File("empty.kxif")));
    EXPECT_FALSE(Image::NativeSave(nullptr, kDir.File("null.wmif")));
    // No file named "missing" exists in any search folder, so NativeLoad returns null.
    EXPECT_FALSE(Image::NativeLoad("missing", false));
    EXPECT_FALSE(Image::LoadKXIF(kDir.File("missing.kxif"), true));
}

TEST_F(Wm4ImageTest, NativeLoadTriesWmifThenIm)
{
    // Folders are searched in insertion order, which the "first folder wins" case relies on.
    TempDir kFirst, kSecond;
    ASSERT_TRUE(System::InsertDirectory(kFirst.Path().c_str()));
    ASSERT_TRUE(System::InsertDirectory(kSecond.Path().c_str()));
    ImagePtr spkA = MakeImage(Image::IT_RGB888, 2, 2, 1);
    ImagePtr spkB = MakeImage(Image::IT_RGB888, 2, 2, 2);
    ImagePtr spkC = MakeImage(Image::IT_RGB888, 2, 2, 3);

    struct Case
    {
        const char* Label;
        const char* Files;  // "<folder><image><ext>,..." folder 1 or 2, image a/b/c
        char Expected;      // image loaded, '-' for none
    };
    // Each entry is a folder digit, an image letter and an extension. For example, case 2 writes
    // view2.im from image b into the first folder and view2.wmif from image a into the second.
    // Image a loads because .wmif is tried in every folder before .im. The .png entry holds native
    // content under an extension the loader never tries.
    const Case akCase[] = {
        {"wmif before im", "1a.wmif,1b.im", 'a'},
        {"only im", "1b.im", 'b'},
        {"wmif in a later folder still wins", "1b.im,2a.wmif", 'a'},
        {"first folder wins", "1c.wmif,2a.wmif", 'c'},
        {"other extensions are not tried", "1a.kxif,1b.png", '-'},
        {"nothing", "", '-'},
    };
    // Each case gets its own base name, so files left by earlier cases in the same folders cannot
    // be found.
    int iCase = 0;
    for (const Case& rkCase : akCase)
    {
        std::string kName = "view" + std::to_string(iCase++);
        std::string kFiles = rkCase.Files;
        size_t uiStart = 0;
        // Splits on commas; an empty list writes nothing. At the last entry uiEnd is npos, and
        // substr then takes the rest of the string.
        while (uiStart < kFiles.size())
        {
            size_t uiEnd = kFiles.find(',', uiStart);
            std::string kFile = kFiles.substr(uiStart, uiEnd - uiStart);
            uiStart = uiEnd == std::string::npos ? kFiles.size() : uiEnd + 1;
            const TempDir& rkDir = kFile[0] == '1' ? kFirst : kSecond;
            Image* pkImage = kFile[1] == 'a' ? spkA.Get() : kFile[1] == 'b' ? spkB.Get() : spkC.Get();
            std::string kPath = rkDir.File(kName + kFile.substr(2));
            ASSERT_TRUE(kFile.substr(2) == ".kxif" ? pkImage->SaveKXIF(kPath)
                                                   : Image::NativeSave(pkImage, kPath));
        }
        ImagePtr spkLoaded = Image::NativeLoad(kName, false);
        Image* pkExpected = rkCase.Expected == 'a' ? spkA.Get()
            : rkCase.Expected == 'b'               ? spkB.Get()
            : rkCase.Expected == 'c'               ? spkC.Get()
                                                   : nullptr;
        if (pkExpected)
        {
            EXPECT_TRUE(SameImage(spkLoaded, pkExpected)) << rkCase.Label;
        }
        else
        {
            // With no matching file, NativeLoad must return null.
            EXPECT_FALSE(spkLoaded) << rkCase.Label;
        }
    }
}

TEST_F(Wm4ImageTest, MalformedImageFilesAreRefused)
{
    struct Case
    {
        const char* Label;
        bool KXIF;
        std::vector<char> File;
    };
    // The label plus 6 bytes: the full 4-byte format field and only 2 of the 4 width bytes.
    std::vector<char> kTruncated = MakeFile(false, 0, 2, 2, 0, 12);
    kTruncated.resize(Image::NATIVE_LABEL_LENGTH + 6);
    // Changing the first label byte must be enough for the file to be refused.
    std::vector<char> kWrongLabel = MakeFile(false, 0, 1, 1, 0, 3);
    kWrongLabel[0] = 'X';
    // Each case breaks one rule. Format 17 equals IT_QUANTITY, the first value out of range. A 2 x
    // 2 RGB888 image needs exactly 12 pixel bytes, so 11 and 13 both fail. A 2 x 2 RGBA8888 KXIF
    // needs a count of 16 and 16 bytes. A zero width is refused even with matching zero bytes.
    // 0x7FFFFFFF squared cannot be held in an int.
    const Case akCase[] = {
        {"empty", false, {}},
        {"label only", false,
            std::vector<char>(Image::NATIVE_LABEL, Image::NATIVE_LABEL + Image::NATIVE_LABEL_LENGTH)},
        {"truncated header", false, kTruncated},
        {"wrong label", false, kWrongLabel},
        {"format -1", false, MakeFile(false, -1, 2, 2, 0, 12)},
        {"format 17", false, MakeFile(false, 17, 2, 2, 0, 12)},
        {"zero width", false, MakeFile(false, 0, 0, 2, 0, 0)},
        {"negative height", false, MakeFile(false, 0, 2, -2, 0, 12)},
        {"absurd size", false, MakeFile(false, 8, 1 << 16, 1 << 16, 0, 16)},
        {"missing pixels", false, MakeFile(false, 0, 2, 2, 0, 11)},
        {"extra bytes", false, MakeFile(false, 0, 2, 2, 0, 13)},
        {"kxif count too small", true, MakeFile(true, 1, 2, 2, 15, 16)},
        {"kxif count negative", true, MakeFile(true, 1, 2, 2, -16, 16)},
        {"kxif missing pixels", true, MakeFile(true, 1, 2, 2, 16, 15)},
        {"kxif overflowing size", true, MakeFile(true, 1, 0x7FFFFFFF, 0x7FFFFFFF, 16, 16)},
        {"native read as kxif", true, MakeFile(false, 0, 2, 2, 0, 12)},
    };
    for (const Case& rkCase : akCase)
    {
        // Parses from memory; the size is passed as an int, and "x" becomes the image name.
        ImagePtr spkImage = rkCase.KXIF
            ? Image::ReadKXIF(rkCase.File.data(), (int)rkCase.File.size(), "x")
            : Image::ReadNative(rkCase.File.data(), (int)rkCase.File.size(), "x");
        EXPECT_FALSE(spkImage) << rkCase.Label;
    }
    // The well-formed counterparts load.
    std::vector<char> kNative = MakeFile(false, 0, 2, 2, 0, 12);
    std::vector<char> kKXIF = MakeFile(true, 1, 2, 2, 16, 16);
    // The valid counterparts of the cases above load, so each refusal comes from its one defect
    // alone.
    EXPECT_TRUE(ImagePtr(Image::ReadNative(kNative.data(), (int)kNative.size(), "x")));
    EXPECT_TRUE(ImagePtr(Image::ReadKXIF(kKXIF.data(), (int)kKXIF.size(), "x")));
    // A null buffer is refused even when a nonzero size is given.
    EXPECT_FALSE(ImagePtr(Image::ReadNative(nullptr, 5, "x")));
}

TEST_F(Wm4ImageTest, ImageHooksDefaultReplacedRestoredAndUsed)
{
    // Default: the native functions.
    EXPECT_EQ(Image::ms_cbLoadImage, &Image::NativeLoad);
    // By default the hooks are the native functions, so Save and Load behave like NativeSave and
    // NativeLoad.
    EXPECT_EQ(Image::ms_cbSaveImage, &Image::NativeSave);

    TempDir kDir;
    ASSERT_TRUE(System::InsertDirectory(kDir.Path().c_str()));
    ImagePtr spkImage = MakeImage(Image::IT_RGBA8888, 3, 2, 9);
    // Save goes through the default hook and writes hooked.wmif. Load("hooked") then finds it
    // through the search folders.
    ASSERT_TRUE(spkImage->Save(kDir.File("hooked.wmif")));
    EXPECT_TRUE(SameImage(ImagePtr(Image::Load("hooked")), spkImage));

    // Replaced: every load and save reaches the hooks with its arguments.
    gs_iLoads = gs_iSaves = 0;
    // Once replaced, Load and Save pass their arguments to the hooks unchanged.
    Image::ms_cbLoadImage = CountingLoad;
    Image::ms_cbSaveImage = CountingSave;
    ImagePtr spkHooked = Image::Load("some/name.png", true);
    ASSERT_TRUE(spkHooked);
    EXPECT_EQ(spkHooked->GetName(), "from hook");
    EXPECT_EQ(gs_kLastName, "some/name.png");
    EXPECT_TRUE(gs_bLastAbsolute);
    // The temporary ImagePtr frees the hook's image at once. The call is made only to show that
    // the absolute flag defaults to false.
    ImagePtr(Image::Load("plain"));
    EXPECT_FALSE(gs_bLastAbsolute);
    // Reports success without touching the file system, because CountingSave writes nothing.
    EXPECT_TRUE(spkImage->Save("/nowhere/out.png"));
    EXPECT_EQ(gs_kLastName, "/nowhere/out.png");
    EXPECT_EQ(gs_iLoads, 2);
    EXPECT_EQ(gs_iSaves, 1);

    // No hook: a failed call.
    Image::ms_cbLoadImage = nullptr;
    Image::ms_cbSaveImage = nullptr;
    EXPECT_FALSE(ImagePtr(Image::Load("hooked")));
    EXPECT_FALSE(spkImage->Save(kDir.File("other.wmif")));

    // Restored: native behaviour again.
    Image::ms_cbLoadImage = Image::NativeLoad;
    Image::ms_cbSaveImage = Image::NativeSave;
    EXPECT_TRUE(SameImage(ImagePtr(Image::Load("hooked")), spkImage));
    // The count stays at 2, so the restored load no longer reaches CountingLoad.
    EXPECT_EQ(gs_iLoads, 2);
}

TEST_F(Wm4ImageTest, ImagesStreamWithTheirPixels)
{
    ImagePtr spkImage = MakeImage(Image::IT_RGBA8888, 6, 5, 4, "frame");
    // RoundTrip saves to a stream and loads the object back. StaticCast is enough because the
    // saved type is known.
    ImagePtr spkLoaded = StaticCast<Image>(Wm4Test::RoundTrip(spkImage).Get());
    EXPECT_TRUE(SameImage(spkLoaded, spkImage));
    EXPECT_EQ(spkLoaded->GetName(), "frame");

    // An image with no pixels still streams, and comes back with null data but its dimensions
    // intact.
    ImagePtr spkBare = new Image(Image::IT_RGB888, 8, 8, nullptr, "no pixels yet");
    ObjectPtr spkBareLoaded = Wm4Test::RoundTrip(spkBare);
    Image* pkBare = DynamicCast<Image>(spkBareLoaded);
    ASSERT_TRUE(pkBare);
    EXPECT_EQ(pkBare->GetData(), nullptr);
    EXPECT_EQ(pkBare->GetWidth(), 8);

    // A byte count that does not match the size fails the load.
    std::vector<char> kBuffer = Wm4Test::SaveToBuffer(spkImage);
    // FindAfter gives the offset just past the image name in the saved stream.
    long lAfterName = Wm4Test::FindAfter(kBuffer, "frame");
    ASSERT_GT(lAfterName, 0);
    // Object part ends with the controller count; then format, w, h, count.
    long lCount = lAfterName + 4 + 12;
    std::vector<char> kWrongCount = kBuffer;
    Wm4Test::PatchInt(kWrongCount, lCount, 6 * 5 * 4 - 1);
    EXPECT_FALSE(Wm4Test::LoadFromBuffer(kWrongCount));
    std::vector<char> kWrongFormat = kBuffer;
    // The format field comes right after the controller count; 99 is beyond every FormatMode.
    Wm4Test::PatchInt(kWrongFormat, lAfterName + 4, 99);
    EXPECT_FALSE(Wm4Test::LoadFromBuffer(kWrongFormat));
    // The unpatched buffer loads, so both failures above come from the patches alone.
    EXPECT_TRUE(Wm4Test::LoadFromBuffer(kBuffer));
}

TEST_F(Wm4ImageTest, TextureCatalogueWeakNewestWins)
{
    // Other textures may already be in the catalogue, so counts are measured from this base.
    int iBase = Texture::GetCatalogQuantity();
    TexturePtr spkFirst = new Texture("glasses", nullptr);
    EXPECT_EQ(Texture::Find("glasses"), spkFirst.Get());
    EXPECT_EQ(Texture::GetCatalogQuantity(), iBase + 1);

    // The newest texture of a name wins, also a dynamic one.
    TexturePtr spkSecond = new DynamicTexture("glasses", nullptr);
    // The newest texture with a given name replaces the older one in Find.
    EXPECT_EQ(Texture::Find("glasses"), spkSecond.Get());
    // Entries are weak: when the newest goes, the name is free.
    spkSecond = nullptr;
    EXPECT_EQ(Texture::Find("glasses"), nullptr);
    EXPECT_EQ(spkFirst->GetReferences(), 1);

    // Renaming moves the entry; a rename behind the catalogue's back is not
    // found under the old name.
    spkFirst->SetName("frames");
    EXPECT_EQ(Texture::Find("frames"), spkFirst.Get());
    spkFirst->Object::SetName("lenses");
    EXPECT_EQ(Texture::Find("frames"), nullptr);
    EXPECT_EQ(Texture::Find("lenses"), nullptr);
    // Renamed behind the catalogue's back and destroyed before any look-up:
    // its entry goes with it rather than pointing at a dead texture.
    TexturePtr spkRenamed = new Texture("temples", nullptr);
    spkRenamed->Object::SetName("hinges");
    EXPECT_EQ(Texture::GetCatalogQuantity(), iBase + 1);
    spkRenamed = nullptr;
    EXPECT_EQ(Texture::GetCatalogQuantity(), iBase);
    EXPECT_EQ(Texture::Find("temples"), nullptr);

    // Unnamed textures are not entered; loaded textures are.
    TexturePtr spkUnnamed = new Texture;
    EXPECT_EQ(Texture::Find(""), nullptr);
    TexturePtr spkSaved = new Texture("streamed", MakeImage(Image::IT_RGB888, 2, 2, 0));
    spkSaved->SetFilterType(Texture::LINEAR_LINEAR);
    spkSaved->SetWrapType(0, Texture::MIRRORED_REPEAT);
    spkSaved->SetWrapType(1, Texture::CLAMP_EDGE);
    spkSaved->SetWrapType(7, Texture::REPEAT);
    std::vector<char> kBuffer = Wm4Test::SaveToBuffer(spkSaved);
    // Destroying the only "streamed" texture empties its entry; loading from the stream enters the
    // new object under that name.
    spkSaved = nullptr;
    EXPECT_EQ(Texture::Find("streamed"), nullptr);
    ObjectPtr spkLoaded = Wm4Test::LoadFromBuffer(kBuffer);
    Texture* pkLoaded = DynamicCast<Texture>(spkLoaded);
    ASSERT_TRUE(pkLoaded);
    EXPECT_EQ(Texture::Find("streamed"), pkLoaded);
    // The filter and wrap types survive the stream.
    EXPECT_EQ(pkLoaded->GetFilterType(), Texture::LINEAR_LINEAR);
    EXPECT_EQ(pkLoaded->GetWrapType(0), Texture::MIRRORED_REPEAT);
    EXPECT_EQ(pkLoaded->GetWrapType(1), Texture::CLAMP_EDGE);
    ASSERT_TRUE(pkLoaded->GetImage());
    EXPECT_EQ(pkLoaded->GetImage()->GetWidth(), 2);

    // The enumeration values the effects rely on.
    EXPECT_EQ(Texture::LINEAR, 1);
    EXPECT_EQ(Texture::LINEAR_LINEAR, 5);
    EXPECT_EQ(Texture::MIRRORED_REPEAT, 2);
    EXPECT_EQ(Texture::CLAMP_EDGE, 4);
}

TEST_F(Wm4ImageTest, ImageSavesKeepTheEarlierFileUnderFaults)
{
    // CheckEveryFault runs both saves under each fault SaveFaults can inject. It returns false
    // when some fault could not be set up, and the test then skips rather than fails.
    SaveFaults::ReportCapture kReports;
    Pointer<Image> spkImage = MakeImage(Image::IT_RGBA8888, 64, 64, 3);
    std::vector<SaveFaults::SaveCase> kCases = {
        // Through the engine's save hook, the native save by default.
        {"picture.wmif", [&](const std::string& rkPath) { return spkImage->Save(rkPath); }},
        {"picture.kxif", [&](const std::string& rkPath) { return spkImage->SaveKXIF(rkPath); }},
    };
    if (!SaveFaults::CheckEveryFault(kCases, SaveFaults::ReportCapture::AsLastLog()))
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}
