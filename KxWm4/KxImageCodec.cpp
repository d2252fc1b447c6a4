// The image codec's entry points: the engine's hooks and fallback image,
// which loader a name goes to (the engine's own formats, or FreeImage for
// the others), saves, multi-page files and the lists of formats. The
// FreeImage load and the bitmap conversions are in files of their own.
#include "KxImageCodec.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KxImageCodecFreeImage.h"
#include "KxLogHandler.h"
#include "KxStringUtils.h"
#include "Wm4Image.h"
#include "Wm4Main.h"
#include "Wm4StreamVersion.h"
#include "Wm4System.h"

namespace KxWm4
{

// The fallback image that Load hands out for every failed load. It is null until Initialize runs
// and again after Terminate. Because it is an engine Pointer, its reference count shows how many
// holders besides the codec remain.
Wm4::Pointer<Wm4::Image> ImageCodec::DEFAUT;
// These flags make RegisterInitialize and RegisterTerminate queue their hook with Wm4::Main only
// on the first call, however many modules include the header and call them during static
// initialization.
bool ImageCodec::ms_bInitializeRegistered = false;
bool ImageCodec::ms_bTerminateRegistered = false;

namespace
{

const char* const gs_acDefaultImageName = "DefaultImageWhenLoadFailed";

// Returns an empty string when ExtractFileLowerExtension finds no extension, so the extension
// tests below compare against a known value instead of whatever the helper left in its output.
std::string LowerExtension(const std::string& rkPath)
{
    std::string kExtension;
    if (!ExtractFileLowerExtension(rkPath, kExtension))
    {
        kExtension.clear();
    }
    return kExtension;
}

bool HasExtension(const std::string& rkPath)
{
    std::string kExtension;
    return ExtractFileLowerExtension(rkPath, kExtension);
}

// Cuts at the last dot, only when an extension was found; for example "tex/a.wmif" gives "tex/a".
std::string WithoutExtension(const std::string& rkPath)
{
    return HasExtension(rkPath) ? rkPath.substr(0, rkPath.rfind('.')) : rkPath;
}

// The resolved name, copied out of the engine's shared buffer; empty when
// the file cannot be opened.
std::string ResolvePath(const std::string& rkPath)
{
    const char* acResolved = Wm4::System::GetPath(rkPath.c_str(), Wm4::System::SM_READ);
    // A null from GetPath becomes the empty string, which every caller tests with empty().
    return acResolved ? std::string(acResolved) : std::string();
}

bool IsNativeExtension(const std::string& rkExtension)
{
    // Both native extensions go to Image::NativeLoad. For searched paths it is given the name
    // without extension.
    return rkExtension == "wmif" || rkExtension == "im";
}

bool IsKXIFExtension(const std::string& rkExtension)
{
    return rkExtension == Wm4::KXIFVersion::EXT;
}

}

namespace CodecFreeImage
{

int FreeImageFlags(FREE_IMAGE_FORMAT eFormat)
{
    // JPEG saves use FreeImage's highest quality setting; every other format gets flags 0,
    // FreeImage's defaults.
    return eFormat == FIF_JPEG ? JPEG_QUALITYSUPERB : 0;
}

FREE_IMAGE_FORMAT FreeImageFormatOf(const std::string& rkFile)
{
    // A "kxifp" file holds PNG data under its own extension, so it maps to FIF_PNG. Any other name
    // is left to FreeImage, which gives FIF_UNKNOWN for an extension it does not know.
    if (LowerExtension(rkFile) == "kxifp")
    {
        return FIF_PNG;
    }
    return FreeImage_GetFIFFromFilename(rkFile.c_str());
}

}

using namespace CodecFreeImage;

namespace
{

bool IsRegularFile(const char* acPath)
{
    struct stat kStat;
    // False for a missing path or a folder; LoadSet checks this before FreeImage opens the file.
    return stat(acPath, &kStat) == 0 && S_ISREG(kStat.st_mode);
}

// Each format's list, which may itself hold several comma-separated extensions, gets a leading
// comma so the result can be appended directly after the engine's own list. Formats without an
// extension list or without the requested support are skipped.
std::string FreeImageFormats(bool bReading)
{
    std::string kList;
    const int iCount = FreeImage_GetFIFCount();
    for (int i = 0; i < iCount; i++)
    {
        // FreeImage format ids run from 0 to count - 1, so the loop index is the format.
        FREE_IMAGE_FORMAT eFormat = (FREE_IMAGE_FORMAT)i;
        BOOL bSupported = bReading ? FreeImage_FIFSupportsReading(eFormat)
                                   : FreeImage_FIFSupportsWriting(eFormat);
        const char* acExtensions = FreeImage_GetFIFExtensionList(eFormat);
        if (bSupported && acExtensions && acExtensions[0])
        {
            kList += ",";
            kList += acExtensions;
        }
    }
    return kList;
}

// The first readable extension under which the name exists; empty when
// none does.
std::string FindByExtension(const std::string& rkPath)
{
    std::vector<std::string> kExtensions;
    // The order of GetSupportedReadingFormats decides priority: the KXIF extension, kxifp, wmif
    // and im are tried before any FreeImage extension.
    StringSplit(ImageCodec::GetSupportedReadingFormats(), ",", kExtensions);
    for (const std::string& rkExtension : kExtensions)
    {
        // Empty pieces from adjacent commas are skipped, so no lookup of "name." is made.
        if (rkExtension.empty())
        {
            continue;
        }
        std::string kResolved = ResolvePath(rkPath + "." + rkExtension);
        if (!kResolved.empty())
        {
            return kResolved;
        }
    }
    return std::string();
}

}

bool ImageCodec::RegisterInitialize()
{
    // The returned value initializes the header's namespace-scope constant, which is what forces
    // this call in each including module.
    if (!ms_bInitializeRegistered)
    {
        Wm4::Main::AddInitializer(ImageCodec::Initialize);
        ms_bInitializeRegistered = true;
    }
    return ms_bInitializeRegistered;
}

bool ImageCodec::RegisterTerminate()
{
    if (!ms_bTerminateRegistered)
    {
        Wm4::Main::AddTerminator(ImageCodec::Terminate);
        ms_bTerminateRegistered = true;
    }
    return ms_bTerminateRegistered;
}

void ImageCodec::Initialize()
{
    // FreeImage messages are routed first; after the two hook assignments every engine image load
    // and save reaches Load and Save.
    FreeImage_SetOutputMessage(OnFreeImageMessage);
    Wm4::Image::ms_cbLoadImage = &ImageCodec::Load;
    Wm4::Image::ms_cbSaveImage = &ImageCodec::Save;

    Wm4::Image* pkDefault = new Wm4::Image(Wm4::Image::IT_RGB888, 8, 8, nullptr,
        gs_acDefaultImageName);
    pkDefault->AllocateData();
    unsigned char* aucData = pkDefault->GetData();
    // All 8 * 8 * 3 = 192 bytes are filled with one value. The loop then changes only the first
    // byte of each pixel on both diagonals. For example, i = 2 sets byte 54 for pixel (2,2) and
    // byte 63 for pixel (2,5).
    std::memset(aucData, 48, 8 * 8 * 3);
    for (int i = 0; i < 8; i++)
    {
        aucData[3 * (8 * i + i)] = 49;
        aucData[3 * (8 * i + (7 - i))] = 49;
    }
    // The Pointer takes the codec's own reference, which IsDefaultImageInUsed and
    // GetDefaultImageReferences discount.
    DEFAUT = pkDefault;
}

void ImageCodec::Terminate()
{
    Wm4::Image::ms_cbLoadImage = Wm4::Image::NativeLoad;
    Wm4::Image::ms_cbSaveImage = Wm4::Image::NativeSave;
    // This drops the codec's reference to the fallback image; holders that still have it keep it
    // alive.
    DEFAUT = nullptr;
}

Wm4::Image* ImageCodec::Load(const std::string& rkPath, bool bAbsolute)
{
    // A file that cannot be found or read is told once, here, rather than
    // once more in the same words by the internal load.
    Wm4::Image* pkImage = LoadFile(rkPath, bAbsolute, false);
    if (!pkImage)
    {
        LogToCurrent(4, "Fail to load %s file", rkPath.c_str());
        // Callers get the shared fallback image, not a new one, so they cannot tell a failure from
        // null; IsLoaded in the IBR support is the check for it.
        return DEFAUT;
    }
    return pkImage;
}

Wm4::Image* ImageCodec::InternalLoad(const std::string& rkPath, bool bAbsolute)
{
    return LoadFile(rkPath, bAbsolute, true);
}

Wm4::Image* ImageCodec::LoadFile(const std::string& rkPath, bool bAbsolute, bool bReportMissing)
{
    const std::string kExtension = LowerExtension(rkPath);
    const bool bHasExtension = HasExtension(rkPath);

    // An absolute path goes straight to a loader chosen by its extension, with no existence check
    // here.
    if (bAbsolute)
    {
        if (IsNativeExtension(kExtension))
        {
            return Wm4::Image::NativeLoad(rkPath.c_str(), true);
        }
        if (IsKXIFExtension(kExtension))
        {
            return Wm4::Image::LoadKXIF(rkPath.c_str(), true);
        }
        return FreeImageLoad(rkPath, bReportMissing);
    }

    if (bHasExtension)
    {
        std::string kResolved = ResolvePath(rkPath);
        if (kResolved.empty())
        {
            if (bReportMissing)
            {
                LogToCurrent(3, "Fail to load %s file", rkPath.c_str());
            }
            return nullptr;
        }
        // NativeLoad and LoadKXIF with false search the folders themselves from the bare name, so
        // the resolved path only proves the file exists. FreeImage, by contrast, gets the resolved
        // full path. For example, "tex/a.WMIF" has extension "wmif" and becomes
        // NativeLoad("tex/a", false).
        if (IsNativeExtension(kExtension))
        {
            return Wm4::Image::NativeLoad(WithoutExtension(rkPath).c_str(), false);
        }
        if (IsKXIFExtension(kExtension))
        {
            return Wm4::Image::LoadKXIF(WithoutExtension(rkPath).c_str(), false);
        }
        return FreeImageLoad(kResolved, bReportMissing);
    }

    // Without an extension the native files are probed first, then KXIF, and only then every
    // readable extension in list order.
    if (!ResolvePath(rkPath + ".wmif").empty() || !ResolvePath(rkPath + ".im").empty())
    {
        return Wm4::Image::NativeLoad(rkPath.c_str(), false);
    }
    if (!ResolvePath(rkPath + "." + Wm4::KXIFVersion::EXT).empty())
    {
        return Wm4::Image::LoadKXIF(rkPath.c_str(), false);
    }
    std::string kFound = FindByExtension(rkPath);
    if (kFound.empty())
    {
        // This branch returns null without logging, even when bReportMissing is set; Load logs the
        // failure itself.
        return nullptr;
    }
    return FreeImageLoad(kFound, bReportMissing);
}

bool ImageCodec::Save(Wm4::Image* pkImage, const std::string& rkPath)
{
    const std::string kExtension = LowerExtension(rkPath);
    if (!pkImage)
    {
        LogToCurrent(3, "Can not save a missing image into %s", rkPath.c_str());
        return false;
    }
    // Native and KXIF saves are handled by the engine; every other extension goes through
    // MakeBitmap and FreeImage.
    if (IsNativeExtension(kExtension))
    {
        return Wm4::Image::NativeSave(pkImage, rkPath.c_str());
    }
    if (IsKXIFExtension(kExtension))
    {
        return pkImage->SaveKXIF(rkPath.c_str());
    }

    FIBITMAP* pkBitmap = MakeBitmap(pkImage);
    if (!pkBitmap)
    {
        LogToCurrent(3, "Can not create a FreeImage image");
        return false;
    }
    FREE_IMAGE_FORMAT eFormat = FreeImageFormatOf(rkPath);
    if (eFormat == FIF_UNKNOWN)
    {
        FreeImage_Unload(pkBitmap);
        LogToCurrent(3, "Can not find file type from the given url %s", rkPath.c_str());
        return false;
    }
    // FreeImage encodes into memory; the engine then replaces the file whole
    // (a write FreeImage itself made to the file could fail unnoticed and
    // would cut the earlier file).
    FIMEMORY* pkMemory = FreeImage_OpenMemory();
    BOOL bEncoded = pkMemory
        && FreeImage_SaveToMemory(eFormat, pkBitmap, pkMemory, FreeImageFlags(eFormat));
    FreeImage_Unload(pkBitmap);
    BYTE* pucData = nullptr;
    DWORD uiSize = 0;
    if (!bEncoded || !FreeImage_AcquireMemory(pkMemory, &pucData, &uiSize)
        || uiSize > (DWORD)INT_MAX)
    {
        if (pkMemory)
        {
            FreeImage_CloseMemory(pkMemory);
        }
        LogToCurrent(3, "Can not save file %s", rkPath.c_str());
        return false;
    }
    // The acquired buffer belongs to the memory stream, so it is written out before CloseMemory
    // frees it.
    bool bSaved = Wm4::System::Save(rkPath.c_str(), (const char*)pucData, (int)uiSize);
    FreeImage_CloseMemory(pkMemory);
    return bSaved;
}

std::vector<Wm4::Image*> ImageCodec::LoadSet(const std::string& rkPath, bool)
{
    std::vector<Wm4::Image*> kImages;
    const char* acPath = rkPath.c_str();
    // bAbsolute is unused: the path is opened as given, and the format comes from the filename
    // alone.
    FREE_IMAGE_FORMAT eFormat = FreeImage_GetFIFFromFilename(acPath);
    if (eFormat == FIF_UNKNOWN)
    {
        LogToCurrent(3, "Can not find file type from the given url %s", acPath);
        return kImages;
    }
    if (!IsRegularFile(acPath))
    {
        LogToCurrent(3, "Can not load file %s", acPath);
        return kImages;
    }
    // The flags open an existing file (no create) read-only, without keeping pages cached in
    // memory.
    FIMULTIBITMAP* pkMulti = FreeImage_OpenMultiBitmap(eFormat, acPath, FALSE, TRUE, FALSE, 0);
    if (!pkMulti)
    {
        LogToCurrent(3, "Can not load file %s", acPath);
        return kImages;
    }
    const int iPages = FreeImage_GetPageCount(pkMulti);
    for (int i = 0; i < iPages; i++)
    {
        FIBITMAP* pkPage = FreeImage_LockPage(pkMulti, i);
        if (pkPage)
        {
            // Each page is named the path plus a unique id so pages never share a name. A failed
            // conversion stays as a null entry, but a page that cannot be locked gets no entry at
            // all, which shifts later indexes. Unlocking with FALSE leaves the file unchanged.
            kImages.push_back(ConvertBitmap(pkPage, rkPath + GetUniqueStringId(), rkPath));
            FreeImage_UnlockPage(pkMulti, pkPage, FALSE);
        }
    }
    // A close failure is only logged; the images already converted are still returned.
    if (!FreeImage_CloseMultiBitmap(pkMulti, 0))
    {
        LogToCurrent(3, "Can not close file %s", acPath);
    }
    return kImages;
}

bool ImageCodec::SaveSet(const std::vector<Wm4::Image*>& rkImages, const std::string& rkPath)
{
    const char* acPath = rkPath.c_str();
    FREE_IMAGE_FORMAT eFormat = FreeImage_GetFIFFromFilename(acPath);
    if (eFormat == FIF_UNKNOWN)
    {
        LogToCurrent(3, "Can not find file type from the given url %s", acPath);
        return false;
    }
    // FreeImage does not survive a file it cannot create: make sure it can.
    FILE* pkFile = Wm4::System::Fopen(acPath, "ab");
    if (!pkFile)
    {
        LogToCurrent(3, "Can not save file %s", acPath);
        return false;
    }
    Wm4::System::Fclose(pkFile);
    // FreeImage is asked to create a new multi-page file with write access.
    FIMULTIBITMAP* pkMulti = FreeImage_OpenMultiBitmap(eFormat, acPath, TRUE, FALSE, FALSE, 0);
    if (!pkMulti)
    {
        LogToCurrent(3, "Can not save file %s", acPath);
        return false;
    }
    bool bSaved = true;
    for (Wm4::Image* pkImage : rkImages)
    {
        FIBITMAP* pkBitmap = MakeBitmap(pkImage);
        if (!pkBitmap)
        {
            LogToCurrent(3, "Can not save file %s", acPath);
            bSaved = false;
            // The first image that cannot become a bitmap stops the loop; the pages appended so
            // far are still written when the file closes, but the result is false.
            break;
        }
        FreeImage_AppendPage(pkMulti, pkBitmap);
        // The bitmap is unloaded right after the append, which relies on the appended page being
        // kept as FreeImage's own copy.
        FreeImage_Unload(pkBitmap);
    }
    // The file is closed in every case, so FreeImage lets go of it.
    if (!FreeImage_CloseMultiBitmap(pkMulti, 0))
    {
        LogToCurrent(3, "Can not close file %s", acPath);
        bSaved = false;
    }
    return bSaved;
}


std::string ImageCodec::GetSupportedReadingFormats()
{
    // The engine's part of the list is identical for reading and writing. FreeImage's part starts
    // with a comma, so the lists join without a gap.
    return std::string(Wm4::KXIFVersion::EXT) + ",kxifp,wmif,im" + FreeImageFormats(true);
}

std::string ImageCodec::GetSupportedWritingFormats()
{
    return std::string(Wm4::KXIFVersion::EXT) + ",kxifp,wmif,im" + FreeImageFormats(false);
}

std::string ImageCodec::ConvertFormatsToFilters(const std::string& rkList)
{
    std::string kFilters = rkList;
    // For example, "png,jpg" becomes "png *.jpg", and the prefix then gives "*.png *.jpg".
    StringReplace(kFilters, ",", " *.");
    if (!kFilters.empty())
    {
        kFilters = "*." + kFilters;
    }
    return kFilters;
}

const char* ImageCodec::GetExistingAbsoluteFileName(const std::string& rkPath)
{
    // The static string keeps the returned text alive after return; every caller shares it, and
    // each call overwrites it.
    static std::string s_kFound;
    s_kFound = HasExtension(rkPath) ? ResolvePath(rkPath) : FindByExtension(rkPath);
    return s_kFound.empty() ? nullptr : s_kFound.c_str();
}

bool ImageCodec::IsDefaultImageInUsed()
{
    // The codec's own reference counts as one. A count of 3 therefore means the image is in use,
    // and GetDefaultImageReferences reports 2.
    return DEFAUT && DEFAUT->GetReferences() != 1;
}

int ImageCodec::GetDefaultImageReferences()
{
    return DEFAUT ? DEFAUT->GetReferences() - 1 : 0;
}

}
