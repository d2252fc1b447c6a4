// The FreeImage load of one file: the file read whole into memory and
// checked (declared size, header, run-length data, length) before and after
// the decoder reads it, the decoder's messages collected, and the buffers
// of the loads kept from one load to the next on each thread.
#include "KxImageCodecFreeImage.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KxDeclaredPixels.h"
#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxTgaCheck.h"
#include "Wm4System.h"

namespace KxWm4
{

using namespace CodecFreeImage;

namespace
{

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

}

namespace CodecFreeImage
{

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

}

namespace
{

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

    if (eFormat == FIF_TARGA && !TgaCheck::HeaderFits((const unsigned char*)acBuffer, (size_t)iSize))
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

}
