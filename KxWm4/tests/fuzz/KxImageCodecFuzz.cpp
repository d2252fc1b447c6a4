// Fuzz target: image files through KxWm4::ImageCodec, by extension. The
// first byte picks the extension: the engine's own "wmif", "im" and "kxif",
// or "kxifp" (PNG),
// or "png", "jpg", "bmp" and "tga" through FreeImage. Files whose header
// declares more than MAX_PIXELS pixels are passed over, so the run tests the
// codec's checks and not FreeImage's appetite for memory. A loaded image is
// checked against its size and format, saved as "wmif", "kxif" and "png"
// and loaded back unchanged.
#include "KxFuzzEnvironment.h"

#include "KxTgaCheck.h"
#include "Wm4Image.h"

#include <FreeImage.h>

namespace
{

const int FORMAT_QUANTITY = 8;
const char* const s_aacExtensions[FORMAT_QUANTITY] = {"wmif", "im", "kxif", "kxifp", "png",
    "jpg", "bmp", "tga"};
// The codec picks FreeImage's reader by extension ("kxifp" is PNG).
const FREE_IMAGE_FORMAT s_aeFormats[FORMAT_QUANTITY] = {FIF_UNKNOWN, FIF_UNKNOWN, FIF_UNKNOWN,
    FIF_PNG, FIF_PNG, FIF_JPEG, FIF_BMP, FIF_TARGA};
const long long MAX_PIXELS = 1 << 20;

// Whether FreeImage's header-only load finds a size within the cap (or no
// size at all, which the codec must then refuse on its own). TGA files
// whose parts FreeImage's reader cannot reach whole are left to the codec,
// which refuses them before that reader sees them.
bool WithinCap(FREE_IMAGE_FORMAT eFormat, const uint8_t* aucData, size_t uiSize)
{
    if (eFormat == FIF_TARGA
        && (!KxWm4::TgaCheck::RunLengthDataFits(aucData, uiSize)
            || !KxWm4::TgaCheck::FooterFits(aucData, uiSize)))
    {
        return true;
    }
    FIMEMORY* pkMemory = FreeImage_OpenMemory(const_cast<BYTE*>(aucData), (DWORD)uiSize);
    if (!pkMemory)
    {
        return false;
    }
    bool bWithin = true;
    {
        FIBITMAP* pkHeader = FreeImage_LoadFromMemory(eFormat, pkMemory, FIF_LOAD_NOPIXELS);
        if (pkHeader)
        {
            const long long llPixels =
                (long long)FreeImage_GetWidth(pkHeader) * (long long)FreeImage_GetHeight(pkHeader);
            bWithin = llPixels <= MAX_PIXELS;
            FreeImage_Unload(pkHeader);
        }
    }
    FreeImage_CloseMemory(pkMemory);
    return bWithin;
}

void CheckSame(const Wm4::Image* pkA, const Wm4::Image* pkB)
{
    KX_FUZZ_CHECK(pkB != nullptr && pkB != KxWm4::ImageCodec::DEFAUT);
    KX_FUZZ_CHECK(pkA->GetFormat() == pkB->GetFormat());
    KX_FUZZ_CHECK(pkA->GetBound(0) == pkB->GetBound(0));
    KX_FUZZ_CHECK(pkA->GetBound(1) == pkB->GetBound(1));
    KX_FUZZ_CHECK(std::memcmp(pkA->GetData(), pkB->GetData(), (size_t)pkA->GetDataSize()) == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::StartExtension();
    const int iFormat = (int)(KxFuzz::TakeSelector(aucData, uiSize) % FORMAT_QUANTITY);
    if (s_aeFormats[iFormat] != FIF_UNKNOWN && !WithinCap(s_aeFormats[iFormat], aucData, uiSize))
    {
        return 0;
    }
    const std::string kFile = KxFuzz::ScratchFolder::Write(
        std::string("image.") + s_aacExtensions[iFormat], aucData, uiSize);
    Wm4::ImagePtr spkImage = KxWm4::ImageCodec::Load(kFile, true);
    KX_FUZZ_CHECK(spkImage != nullptr);
    if (spkImage == KxWm4::ImageCodec::DEFAUT)
    {
        return 0;
    }
    const Wm4::Image::FormatMode eFormat = spkImage->GetFormat();
    KX_FUZZ_CHECK(eFormat == Wm4::Image::IT_RGB888 || eFormat == Wm4::Image::IT_RGBA8888
        || iFormat < 3);
    KX_FUZZ_CHECK(spkImage->GetDataSize() > 0 && spkImage->GetData() != nullptr);
    if (eFormat != Wm4::Image::IT_RGB888 && eFormat != Wm4::Image::IT_RGBA8888)
    {
        return 0;
    }
    for (const char* acExtension : {"wmif", "kxif", "png"})
    {
        const std::string kCopy = KxFuzz::ScratchFolder::File(std::string("copy.") + acExtension);
        KX_FUZZ_CHECK(KxWm4::ImageCodec::Save(spkImage, kCopy));
        Wm4::ImagePtr spkCopy = KxWm4::ImageCodec::Load(kCopy, true);
        CheckSame(spkImage, spkCopy);
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::StartExtension();
    for (int iAlpha = 0; iAlpha < 2; iAlpha++)
    {
        const Wm4::Image::FormatMode eFormat =
            iAlpha ? Wm4::Image::IT_RGBA8888 : Wm4::Image::IT_RGB888;
        const int iBytes = Wm4::Image::ms_aiBytesPerPixel[eFormat] * 4 * 3;
        unsigned char* aucPixels = new unsigned char[iBytes];
        for (int i = 0; i < iBytes; i++)
        {
            aucPixels[i] = (unsigned char)(i * 29 + 7);
        }
        Wm4::ImagePtr spkImage = new Wm4::Image(eFormat, 4, 3, aucPixels, "seed");
        for (int iExtension = 0; iExtension < FORMAT_QUANTITY; iExtension++)
        {
            // JPEG stays RGB, as its writer needs.
            if (iAlpha && s_aeFormats[iExtension] == FIF_JPEG)
            {
                continue;
            }
            const std::string kFile = KxFuzz::ScratchFolder::File(
                std::string("seed.") + s_aacExtensions[iExtension]);
            if (!KxWm4::ImageCodec::Save(spkImage, kFile))
            {
                continue;
            }
            std::ifstream kIn(kFile, std::ios::binary);
            std::string kBytes((std::istreambuf_iterator<char>(kIn)), std::istreambuf_iterator<char>());
            KxFuzz::WriteSeed(acFolder,
                std::string("seed-") + (iAlpha ? "rgba." : "rgb.") + s_aacExtensions[iExtension],
                std::string(1, (char)iExtension) + kBytes);
        }
    }
}
