#include "KxImageCodec.h"

#include <FreeImage.h>

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KxDeclaredPixels.h"
#include "KxLogHandler.h"
#include "KxPixelRows.h"
#include "KxStringUtils.h"
#include "KxTgaCheck.h"
#include "Wm4Image.h"
#include "Wm4Main.h"
#include "Wm4StreamVersion.h"
#include "Wm4System.h"

namespace KxWm4
{

Wm4::Pointer<Wm4::Image> ImageCodec::DEFAUT;
bool ImageCodec::ms_bInitializeRegistered = false;
bool ImageCodec::ms_bTerminateRegistered = false;

namespace
{

const char* const gs_acDefaultImageName = "DefaultImageWhenLoadFailed";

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

std::string WithoutExtension(const std::string& rkPath)
{
    return HasExtension(rkPath) ? rkPath.substr(0, rkPath.rfind('.')) : rkPath;
}

// The resolved name, copied out of the engine's shared buffer; empty when
// the file cannot be opened.
std::string ResolvePath(const std::string& rkPath)
{
    const char* acResolved = Wm4::System::GetPath(rkPath.c_str(), Wm4::System::SM_READ);
    return acResolved ? std::string(acResolved) : std::string();
}

bool IsNativeExtension(const std::string& rkExtension)
{
    return rkExtension == "wmif" || rkExtension == "im";
}

bool IsKXIFExtension(const std::string& rkExtension)
{
    return rkExtension == Wm4::KXIFVersion::EXT;
}

// JPEG goes with JPEG_QUALITYSUPERB (0x80) both ways; every other format
// with its defaults.
int FreeImageFlags(FREE_IMAGE_FORMAT eFormat)
{
    return eFormat == FIF_JPEG ? JPEG_QUALITYSUPERB : 0;
}

// "kxifp" files are PNG files whatever their content; others go by name.
FREE_IMAGE_FORMAT FreeImageFormatOf(const std::string& rkFile)
{
    if (LowerExtension(rkFile) == "kxifp")
    {
        return FIF_PNG;
    }
    return FreeImage_GetFIFFromFilename(rkFile.c_str());
}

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
        PixelRows::PickConversion(iInBytes, iOutBytes, true, true, false)(pucIn, pucOut, iCount);
        return;
    }
#endif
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
        return (aucRow[iX >> 1] >> ((iX & 1) ? 0 : 4)) & 0x0F;
    default:
        return (aucRow[iX >> 3] >> (7 - (iX & 7))) & 0x01;
    }
}

bool IsRegularFile(const char* acPath)
{
    struct stat kStat;
    return stat(acPath, &kStat) == 0 && S_ISREG(kStat.st_mode);
}

// ---------------------------------------------------------------------------
// FreeImage reads a file from memory: the file is read whole first (regular
// files only, so a named pipe cannot block the load), and a decoder that
// asks for bytes past the end has met a short file.
// ---------------------------------------------------------------------------

struct MemorySource
{
    const unsigned char* m_pucData;
    size_t m_uiSize;
    size_t m_uiNext;
    bool m_bReadPastEnd;
};

unsigned DLL_CALLCONV ReadSource(void* pvBuffer, unsigned uiSize, unsigned uiCount,
    fi_handle pvHandle)
{
    MemorySource* pkSource = (MemorySource*)pvHandle;
    const size_t uiLeft = pkSource->m_uiNext < pkSource->m_uiSize
        ? pkSource->m_uiSize - pkSource->m_uiNext : 0;
    if (uiSize == 0)
    {
        return 0;
    }
    size_t uiItems = uiCount;
    if ((size_t)uiSize * uiCount > uiLeft)
    {
        pkSource->m_bReadPastEnd = true;
        uiItems = uiLeft / uiSize;
    }
    if (uiItems > 0)
    {
        std::memcpy(pvBuffer, pkSource->m_pucData + pkSource->m_uiNext, uiItems * uiSize);
        pkSource->m_uiNext += uiItems * uiSize;
    }
    return (unsigned)uiItems;
}

unsigned DLL_CALLCONV WriteSource(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}

int DLL_CALLCONV SeekSource(fi_handle pvHandle, long lOffset, int iOrigin)
{
    MemorySource* pkSource = (MemorySource*)pvHandle;
    long long llBase = iOrigin == SEEK_SET ? 0
        : iOrigin == SEEK_CUR              ? (long long)pkSource->m_uiNext
                                           : (long long)pkSource->m_uiSize;
    long long llTarget = llBase + lOffset;
    if (llTarget < 0)
    {
        return -1;
    }
    pkSource->m_uiNext = (size_t)llTarget;
    return 0;
}

long DLL_CALLCONV TellSource(fi_handle pvHandle)
{
    return (long)((MemorySource*)pvHandle)->m_uiNext;
}

// Decoders whose normal reading asks for more than the file holds (they read
// ahead in blocks), so only their messages tell a short file: JPEG and
// run-length TGA.
bool ReadsAhead(FREE_IMAGE_FORMAT eFormat, const MemorySource& rkSource)
{
    const int iTgaRunLength = 8;
    return eFormat == FIF_JPEG
        || (eFormat == FIF_TARGA && rkSource.m_uiSize > 2
            && (rkSource.m_pucData[2] & iTgaRunLength) != 0);
}

// Whether a TGA file holds its whole header: the 18 fixed bytes, the image
// id and the colour map they announce. FreeImage's TGA reader goes on past
// a header that runs beyond the file and can end on a null bitmap.
bool TgaHeaderFits(const unsigned char* pucData, size_t uiSize)
{
    const size_t uiFixed = 18;
    if (uiSize < uiFixed)
    {
        return false;
    }
    const size_t uiIdLength = pucData[0];
    const bool bColourMap = pucData[1] != 0;
    const size_t uiMapLength = (size_t)pucData[5] | ((size_t)pucData[6] << 8);
    const size_t uiMapBits = pucData[7];
    const size_t uiMapBytes = bColourMap ? uiMapLength * ((uiMapBits + 7) / 8) : 0;
    return uiFixed + uiIdLength + uiMapBytes <= uiSize;
}

// The files whose uncompressed pixels DeclaredPixels measures.
bool GetDeclaredPixelsKind(FREE_IMAGE_FORMAT eFormat, DeclaredPixels::FileKind& reKind)
{
    switch (eFormat)
    {
    case FIF_TARGA:
        reKind = DeclaredPixels::FK_TGA;
        return true;
    case FIF_BMP:
        reKind = DeclaredPixels::FK_BMP;
        return true;
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
        // The reader takes text and binary files alike; the header tells.
        reKind = DeclaredPixels::FK_PNM;
        return true;
    default:
        return false;
    }
}

// Decoders that stop on their errors and report other things (colour
// profiles, unknown tags) as messages of no consequence.
bool MessagesAreWarnings(FREE_IMAGE_FORMAT eFormat)
{
    return eFormat == FIF_PNG || eFormat == FIF_TIFF;
}

// FreeImage's messages go to the load running on the thread; outside a load
// they are dropped.
thread_local std::string* gs_pkDecoderMessages = nullptr;

void DLL_CALLCONV OnFreeImageMessage(FREE_IMAGE_FORMAT, const char* acMessage)
{
    if (gs_pkDecoderMessages)
    {
        if (!gs_pkDecoderMessages->empty())
        {
            *gs_pkDecoderMessages += "; ";
        }
        *gs_pkDecoderMessages += acMessage ? acMessage : "";
    }
}

class DecoderMessages
{
public:
    DecoderMessages() : m_pkPrevious(gs_pkDecoderMessages) { gs_pkDecoderMessages = &m_kText; }
    ~DecoderMessages() { gs_pkDecoderMessages = m_pkPrevious; }
    const std::string& Text() const { return m_kText; }

private:
    std::string m_kText;
    std::string* m_pkPrevious;
};

// Bytes of a FreeImage bitmap of that size, rows padded to four bytes.
unsigned long long BitmapBytes(unsigned uiWidth, unsigned uiHeight, unsigned uiBpp)
{
    return (((unsigned long long)uiWidth * uiBpp + 31) / 32) * 4 * uiHeight;
}

}

namespace
{

// What the engine image of a FreeImage bitmap needs from it: its size and
// format, where its pixel rows are, and for a palette bitmap copies of the
// palette and transparency table, so that the rows can be moved elsewhere
// and the bitmap freed before the image is made.
struct BitmapPixels
{
    Wm4::Image::FormatMode m_eFormat;
    int m_iWidth;
    int m_iHeight;
    unsigned m_uiBpp;
    unsigned m_uiPitch;
    const BYTE* m_aucBits;
    bool m_bPalette;
    bool m_bTransparent;
    unsigned m_uiColors;
    unsigned m_uiAlphaCount;
    RGBQUAD m_akPalette[256];
    BYTE m_aucAlpha[256];
};

// Checks that the codec converts the bitmap and fills rkPixels; false, with
// the reason logged naming acFile, when it does not.
bool ReadBitmap(FIBITMAP* pkBitmap, const char* acFile, BitmapPixels& rkPixels)
{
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
        std::memcpy(rkPixels.m_akPalette, akPalette, rkPixels.m_uiColors * sizeof(RGBQUAD));
        if (rkPixels.m_uiAlphaCount > 0)
        {
            std::memcpy(rkPixels.m_aucAlpha, aucAlpha, rkPixels.m_uiAlphaCount);
        }
        rkPixels.m_bTransparent = FreeImage_IsTransparent(pkBitmap) != FALSE;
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

// A new engine image named rkName holding the pixels; its own array (new[],
// owned by the image) is written once, rows in the bitmap's order (bottom
// row first, as the engine keeps them).
Wm4::Image* MakeImage(const BitmapPixels& rkPixels, const std::string& rkName,
    const char* acFile)
{
    const int iWidth = rkPixels.m_iWidth;
    const int iHeight = rkPixels.m_iHeight;
    const int iBytes = rkPixels.m_eFormat == Wm4::Image::IT_RGBA8888 ? 4 : 3;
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
        CopyRows(rkPixels.m_aucBits, rkPixels.m_uiPitch, (int)(rkPixels.m_uiBpp / 8),
            spkData.get(), iBytes, iWidth, iHeight);
    }
    return new Wm4::Image(rkPixels.m_eFormat, iWidth, iHeight, spkData.release(), rkName);
}

}

Wm4::Image* ImageCodec::ConvertBitmap(FIBITMAP* pkBitmap, const std::string& rkName,
    const std::string& rkFile)
{
    BitmapPixels kPixels;
    if (!ReadBitmap(pkBitmap, rkFile.c_str(), kPixels))
    {
        return nullptr;
    }
    return MakeImage(kPixels, rkName, rkFile.c_str());
}

namespace
{

// A FreeImage bitmap holding the image's pixels (rows bottom first, colours
// in FreeImage's order; one-byte images get a grey palette); null for
// images of other than 1, 3 or 4 bytes per pixel. The pixels go straight
// into the bitmap's rows, as FreeImage_ConvertFromRawBits would copy them
// from a swapped copy of the image.
FIBITMAP* MakeBitmap(const Wm4::Image* pkImage)
{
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
    for (int y = 0; y < iHeight; y++, pucIn += uiRowSize)
    {
        BYTE* pucRow = FreeImage_GetScanLine(pkBitmap, y);
        if (iBytes == 1)
        {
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

std::string FreeImageFormats(bool bReading)
{
    std::string kList;
    const int iCount = FreeImage_GetFIFCount();
    for (int i = 0; i < iCount; i++)
    {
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
    StringSplit(ImageCodec::GetSupportedReadingFormats(), ",", kExtensions);
    for (const std::string& rkExtension : kExtensions)
    {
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
    FreeImage_SetOutputMessage(OnFreeImageMessage);
    Wm4::Image::ms_cbLoadImage = &ImageCodec::Load;
    Wm4::Image::ms_cbSaveImage = &ImageCodec::Save;

    Wm4::Image* pkDefault = new Wm4::Image(Wm4::Image::IT_RGB888, 8, 8, nullptr,
        gs_acDefaultImageName);
    pkDefault->AllocateData();
    unsigned char* aucData = pkDefault->GetData();
    std::memset(aucData, 48, 8 * 8 * 3);
    for (int i = 0; i < 8; i++)
    {
        aucData[3 * (8 * i + i)] = 49;
        aucData[3 * (8 * i + (7 - i))] = 49;
    }
    DEFAUT = pkDefault;
}

void ImageCodec::Terminate()
{
    Wm4::Image::ms_cbLoadImage = Wm4::Image::NativeLoad;
    Wm4::Image::ms_cbSaveImage = Wm4::Image::NativeSave;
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
    BOOL bSaved = FreeImage_Save(eFormat, pkBitmap, rkPath.c_str(), FreeImageFlags(eFormat));
    FreeImage_Unload(pkBitmap);
    return bSaved != FALSE;
}

std::vector<Wm4::Image*> ImageCodec::LoadSet(const std::string& rkPath, bool)
{
    std::vector<Wm4::Image*> kImages;
    const char* acPath = rkPath.c_str();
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
            kImages.push_back(ConvertBitmap(pkPage, rkPath + GetUniqueStringId(), rkPath));
            FreeImage_UnlockPage(pkMulti, pkPage, FALSE);
        }
    }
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
            break;
        }
        FreeImage_AppendPage(pkMulti, pkBitmap);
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

namespace
{

// Buffers of the loads on a thread, kept from one load to the next so that
// a load takes no allocation and no page faults for them: the whole file,
// and the decoded rows moved out of FreeImage's bitmap. A buffer grown past
// gs_uiKeptBytes is let go after its load. A load started while another
// one on the thread holds the buffers (from a log handler, say) uses
// buffers of its own.
const size_t gs_uiKeptBytes = 16u << 20;

template <typename T>
class KeptBuffer
{
public:
    KeptBuffer() : m_bShared(!Shared().m_bInUse) { Shared().m_bInUse = true; }
    ~KeptBuffer()
    {
        if (m_bShared)
        {
            if (Shared().m_kData.capacity() * sizeof(T) > gs_uiKeptBytes)
            {
                std::vector<T>().swap(Shared().m_kData);
            }
            Shared().m_bInUse = false;
        }
    }
    KeptBuffer(const KeptBuffer&) = delete;
    KeptBuffer& operator=(const KeptBuffer&) = delete;
    std::vector<T>& Get() { return m_bShared ? Shared().m_kData : m_kOwn; }

private:
    struct State
    {
        std::vector<T> m_kData;
        bool m_bInUse = false;
    };
    static State& Shared()
    {
        static thread_local State s_kState;
        return s_kState;
    }

    bool m_bShared;
    std::vector<T> m_kOwn;
};

}

Wm4::Image* ImageCodec::FreeImageLoad(const std::string& rkFile, bool bReportMissing)
{
    const char* acFile = rkFile.c_str();
    KeptBuffer<char> kFile;
    if (!Wm4::System::Load(acFile, kFile.Get()) || kFile.Get().size() > (size_t)INT_MAX)
    {
        if (bReportMissing)
        {
            LogToCurrent(3, "Fail to load %s file", acFile);
        }
        return nullptr;
    }
    const char* acBuffer = kFile.Get().data();
    const int iSize = (int)kFile.Get().size();

    FREE_IMAGE_FORMAT eFormat = FreeImageFormatOf(rkFile);
    if (eFormat == FIF_UNKNOWN)
    {
        LogToCurrent(3, "Unknown format of %s file", acFile);
        return nullptr;
    }

    if (eFormat == FIF_TARGA && !TgaHeaderFits((const unsigned char*)acBuffer, (size_t)iSize))
    {
        LogToCurrent(3, "Cannot load %s file: its header runs past the end of the file", acFile);
        return nullptr;
    }
    if (eFormat == FIF_TARGA
        && (!TgaCheck::RunLengthDataFits((const unsigned char*)acBuffer, (size_t)iSize)
            || !TgaCheck::FooterFits((const unsigned char*)acBuffer, (size_t)iSize)))
    {
        LogToCurrent(3, "Cannot load %s file: its run-length data or its footer do not fit "
            "the file", acFile);
        return nullptr;
    }

    FreeImageIO kIO = {ReadSource, WriteSource, SeekSource, TellSource};
    MemorySource kSource = {(const unsigned char*)acBuffer, (size_t)iSize, 0, false};

    // The size the header declares is checked before any pixel is decoded.
    if (FreeImage_FIFSupportsNoPixels(eFormat))
    {
        DecoderMessages kMessages;
        FIBITMAP* pkHeader = FreeImage_LoadFromHandle(eFormat, &kIO, (fi_handle)&kSource,
            FreeImageFlags(eFormat) | FIF_LOAD_NOPIXELS);
        if (!pkHeader)
        {
            LogToCurrent(3, "Cannot load %s file correctly: please check file format", acFile);
            return nullptr;
        }
        const unsigned uiWidth = FreeImage_GetWidth(pkHeader);
        const unsigned uiHeight = FreeImage_GetHeight(pkHeader);
        const unsigned uiBpp = FreeImage_GetBPP(pkHeader);
        FreeImage_Unload(pkHeader);
        if (uiWidth > (unsigned)INT_MAX || uiHeight > (unsigned)INT_MAX
            || Wm4::Image::ComputeDataSize(Wm4::Image::IT_RGBA8888, (int)uiWidth, (int)uiHeight) < 0
            || BitmapBytes(uiWidth, uiHeight, uiBpp) > (unsigned long long)Wm4::Image::MAX_DATA_SIZE)
        {
            LogToCurrent(3, "Cannot load %s file: it declares %u x %u pixels of %u bits, "
                "above the %lld-byte limit", acFile, uiWidth, uiHeight, uiBpp,
                Wm4::Image::MAX_DATA_SIZE);
            return nullptr;
        }
        kSource.m_uiNext = 0;
        kSource.m_bReadPastEnd = false;
    }

    // A file too short for the uncompressed pixels its header declares is
    // refused before the decoder allocates an image of that size and fills
    // it from nothing (the limit above lets through most of a gigabyte).
    DeclaredPixels::FileKind eKind;
    if (GetDeclaredPixelsKind(eFormat, eKind)
        && DeclaredPixels::GetPixelsEnd(eKind, (const unsigned char*)acBuffer, (size_t)iSize)
            > (unsigned long long)iSize)
    {
        LogToCurrent(3, "Cannot load %s file correctly: the file is shorter than its image",
            acFile);
        return nullptr;
    }

    DecoderMessages kMessages;
    FIBITMAP* pkBitmap =
        FreeImage_LoadFromHandle(eFormat, &kIO, (fi_handle)&kSource, FreeImageFlags(eFormat));
    if (!pkBitmap)
    {
        LogToCurrent(3, "Cannot load %s file correctly: please check file format", acFile);
        return nullptr;
    }
    if (!kMessages.Text().empty() && !MessagesAreWarnings(eFormat))
    {
        FreeImage_Unload(pkBitmap);
        LogToCurrent(3, "Cannot load %s file correctly: %s", acFile, kMessages.Text().c_str());
        return nullptr;
    }
    if (kSource.m_bReadPastEnd && !ReadsAhead(eFormat, kSource))
    {
        FreeImage_Unload(pkBitmap);
        LogToCurrent(3, "Cannot load %s file correctly: the file is shorter than its image",
            acFile);
        return nullptr;
    }

    // The rows are copied out and the bitmap freed before the image's array
    // is allocated: the array then takes the memory the bitmap had, instead
    // of a new block next to it that, freed together with the bitmap's,
    // the allocator may hand back to the system and fault in again at the
    // next load.
    BitmapPixels kPixels;
    if (!ReadBitmap(pkBitmap, acFile, kPixels))
    {
        FreeImage_Unload(pkBitmap);
        return nullptr;
    }
    KeptBuffer<unsigned char> kRows;
    const size_t uiRowBytes = (size_t)kPixels.m_uiPitch * (size_t)kPixels.m_iHeight;
    kRows.Get().resize(uiRowBytes);
    std::memcpy(kRows.Get().data(), kPixels.m_aucBits, uiRowBytes);
    kPixels.m_aucBits = kRows.Get().data();
    FreeImage_Unload(pkBitmap);
    return MakeImage(kPixels, rkFile, acFile);
}

std::string ImageCodec::GetSupportedReadingFormats()
{
    return std::string(Wm4::KXIFVersion::EXT) + ",kxifp,wmif,im" + FreeImageFormats(true);
}

std::string ImageCodec::GetSupportedWritingFormats()
{
    return std::string(Wm4::KXIFVersion::EXT) + ",kxifp,wmif,im" + FreeImageFormats(false);
}

std::string ImageCodec::ConvertFormatsToFilters(const std::string& rkList)
{
    std::string kFilters = rkList;
    StringReplace(kFilters, ",", " *.");
    if (!kFilters.empty())
    {
        kFilters = "*." + kFilters;
    }
    return kFilters;
}

const char* ImageCodec::GetExistingAbsoluteFileName(const std::string& rkPath)
{
    static std::string s_kFound;
    s_kFound = HasExtension(rkPath) ? ResolvePath(rkPath) : FindByExtension(rkPath);
    return s_kFound.empty() ? nullptr : s_kFound.c_str();
}

bool ImageCodec::IsDefaultImageInUsed()
{
    return DEFAUT && DEFAUT->GetReferences() != 1;
}

int ImageCodec::GetDefaultImageReferences()
{
    return DEFAUT ? DEFAUT->GetReferences() - 1 : 0;
}

}
