// Fuzz target: the engine's image files ("wmif"/"im" and "kxif") read from a
// byte buffer. The first byte picks the reader (even: native, odd: kxif); a
// loaded image is checked against its declared size, written in both
// formats and read back unchanged.
#include "FuzzSupport.h"

#include "Wm4Image.h"
#include "Wm4Main.h"

#include <vector>

namespace
{

// Two images match when their format, both bounds and the first GetDataSize bytes of pixel data
// agree; pkB is checked first because a failed re-read yields null.
void CheckSame(const Wm4::Image* pkA, const Wm4::Image* pkB)
{
    KX_FUZZ_CHECK(pkB != nullptr);
    KX_FUZZ_CHECK(pkA->GetFormat() == pkB->GetFormat());
    KX_FUZZ_CHECK(pkA->GetBound(0) == pkB->GetBound(0));
    KX_FUZZ_CHECK(pkA->GetBound(1) == pkB->GetBound(1));
    KX_FUZZ_CHECK(std::memcmp(pkA->GetData(), pkB->GetData(), (size_t)pkA->GetDataSize()) == 0);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    // Only the selector's low bit counts, so the 0 or 1 byte that KxFuzzWriteSeeds prepends picks
    // the native or KXIF reader.
    const bool bKXIF = (KxFuzz::TakeSelector(aucData, uiSize) & 1) != 0;
    // The readers take an int length, so inputs past INT32_MAX are skipped rather than truncated.
    if (uiSize > (size_t)INT32_MAX)
    {
        return 0;
    }
    const char* acBuffer = reinterpret_cast<const char*>(aucData);
    Wm4::ImagePtr spkImage = bKXIF ? Wm4::Image::ReadKXIF(acBuffer, (int)uiSize, "fuzz")
                                   : Wm4::Image::ReadNative(acBuffer, (int)uiSize, "fuzz");
    if (!spkImage)
    {
        return 0;
    }
    // The size recomputed from format and bounds must equal what the image holds, and no image may
    // hold more pixel bytes than the input supplied.
    const long long llBytes = Wm4::Image::ComputeDataSize(spkImage->GetFormat(),
        spkImage->GetBound(0), spkImage->GetBound(1));
    KX_FUZZ_CHECK(llBytes > 0 && llBytes == spkImage->GetDataSize());
    KX_FUZZ_CHECK(llBytes <= (long long)uiSize);
    KX_FUZZ_CHECK(spkImage->GetData() != nullptr);

    std::vector<char> kNative;
    // Writing the native format must succeed for any loaded image; KXIF writing may refuse, so
    // that round trip is only checked when it succeeds.
    KX_FUZZ_CHECK(spkImage->WriteNative(kNative));
    Wm4::ImagePtr spkNative = Wm4::Image::ReadNative(kNative.data(), (int)kNative.size(), "copy");
    CheckSame(spkImage, spkNative);
    std::vector<char> kKXIF;
    if (spkImage->WriteKXIF(kKXIF))
    {
        Wm4::ImagePtr spkKXIF = Wm4::Image::ReadKXIF(kKXIF.data(), (int)kKXIF.size(), "copy");
        CheckSame(spkImage, spkKXIF);
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    for (int iFormat = 0; iFormat < 2; iFormat++)
    {
        const Wm4::Image::FormatMode eFormat =
            iFormat == 0 ? Wm4::Image::IT_RGB888 : Wm4::Image::IT_RGBA8888;
        // Pixel bytes for a 3 x 2 image: bytes per pixel times 6.
        const int iBytes = Wm4::Image::ms_aiBytesPerPixel[eFormat] * 3 * 2;
        unsigned char* aucPixels = new unsigned char[iBytes];
        for (int i = 0; i < iBytes; i++)
        {
            // i * 37 truncated to a byte gives varied values: 0, 37, 74, ..., 222, then 3 at i =
            // 7.
            aucPixels[i] = (unsigned char)(i * 37);
        }
        Wm4::ImagePtr spkImage = new Wm4::Image(eFormat, 3, 2, aucPixels, "seed");
        for (int iKXIF = 0; iKXIF < 2; iKXIF++)
        {
            std::vector<char> kBytes;
            KX_FUZZ_CHECK(iKXIF ? spkImage->WriteKXIF(kBytes) : spkImage->WriteNative(kBytes));
            kBytes.insert(kBytes.begin(), (char)iKXIF);
            KxFuzz::WriteSeed(acFolder,
                "seed-format" + std::to_string(iFormat) + (iKXIF ? ".kxif" : ".wmif"),
                kBytes.data(), kBytes.size());
        }
    }
}
