// The SSSE3 row converters of the pixel rows (16-byte shuffles).
#include "KxPixelRowKernels.h"

#ifdef KX_PIXEL_ROWS_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace KxWm4
{
namespace PixelRows
{

// Four texels per step: one 16-byte load holds the four source pixels, one
// shuffle puts their bytes in place, one 16-byte store writes them (a
// 3-byte texel block is 12 bytes; the 4 bytes after it are written again by
// the next step). Loads and stores stay inside the row; the pixels near its
// ends go through the scalar path.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("ssse3"))) void ConvertRowSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    alignas(16) signed char acMask[16];
    for (int k = 0; k < 16; k++)
    {
        acMask[k] = (signed char)0x80;
    }
    for (int p = 0; p < 4; p++)
    {
        int iSrcPixel = REV ? 3 - p : p;
        for (int c = 0; c < DB; c++)
        {
            int iByte;
            if (c < 3)
            {
                iByte = iSrcPixel * SB + (SWAP ? 2 - c : c);
            }
            else
            {
                iByte = ALPHA ? iSrcPixel * SB + 3 : 0x80;
            }
            acMask[p * DB + c] = (signed char)iByte;
        }
    }
    const __m128i kMask = _mm_load_si128((const __m128i*)acMask);
    const __m128i kKeep = _mm_set1_epi32((int)0xFF000000u);

    const std::ptrdiff_t n = iQuantity;
    // First texel index whose block may be loaded: a mirrored 3-byte row
    // would read past its end for the first texels.
    std::ptrdiff_t iHead = 0;
    if (REV && 4 * SB < 16)
    {
        iHead = (16 - 4 * SB + SB - 1) / SB;
    }
    // Last texel index that may start a block.
    std::ptrdiff_t iLast = n - 4;
    if (!REV)
    {
        iLast = std::min(iLast, (n * SB - 16) >= 0 ? (n * SB - 16) / SB : (std::ptrdiff_t)-1);
    }
    iLast = std::min(iLast, (n * DB - 16) >= 0 ? (n * DB - 16) / DB : (std::ptrdiff_t)-1);
    if (iHead > n)
    {
        iHead = n;
    }

    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, 0, (int)iHead, iQuantity);
    std::ptrdiff_t i = iHead;
    for (; i <= iLast; i += 4)
    {
        const unsigned char* pucS = aucSrc + (REV ? n - 4 - i : i) * SB;
        unsigned char* pucD = aucDst + i * DB;
        __m128i kValue = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)pucS), kMask);
        if (DB == 4 && !ALPHA)
        {
            __m128i kOld = _mm_loadu_si128((const __m128i*)pucD);
            kValue = _mm_or_si128(kValue, _mm_and_si128(kOld, kKeep));
        }
        _mm_storeu_si128((__m128i*)pucD, kValue);
    }
    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, (int)i, iQuantity, iQuantity);
}

namespace
{

// Red and blue swapped in a 3-byte row, sixteen texels per step: three
// 16-byte loads and three 16-byte stores, each output vector gathered from
// the two or three input vectors its bytes come from.
struct SwapMasks
{
    // Output vector v takes byte o = 16 v + b from input byte
    // j = 3 (o / 3) + 2 - o % 3 of input vector j / 16.
    SwapMasks()
    {
        for (int v = 0; v < 3; v++)
        {
            for (int iIn = 0; iIn < 3; iIn++)
            {
                for (int b = 0; b < 16; b++)
                {
                    int o = 16 * v + b;
                    int j = 3 * (o / 3) + 2 - o % 3;
                    Mask[v][iIn][b] = (signed char)(j / 16 == iIn ? j % 16 : 0x80);
                }
            }
        }
    }
    alignas(16) signed char Mask[3][3][16];
};

}

__attribute__((target("ssse3"))) void SwapRowRGBSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    static const SwapMasks s_kMasks;
    const __m128i* akMask = (const __m128i*)&s_kMasks.Mask[0][0][0];
    const __m128i kM00 = _mm_load_si128(akMask + 0), kM01 = _mm_load_si128(akMask + 1);
    const __m128i kM10 = _mm_load_si128(akMask + 3), kM11 = _mm_load_si128(akMask + 4);
    const __m128i kM12 = _mm_load_si128(akMask + 5);
    const __m128i kM21 = _mm_load_si128(akMask + 7), kM22 = _mm_load_si128(akMask + 8);
    std::ptrdiff_t i = 0;
    for (; i + 16 <= iQuantity; i += 16)
    {
        const __m128i* pkS = (const __m128i*)(aucSrc + 3 * i);
        __m128i* pkD = (__m128i*)(aucDst + 3 * i);
        __m128i kA = _mm_loadu_si128(pkS);
        __m128i kB = _mm_loadu_si128(pkS + 1);
        __m128i kC = _mm_loadu_si128(pkS + 2);
        _mm_storeu_si128(pkD, _mm_or_si128(_mm_shuffle_epi8(kA, kM00), _mm_shuffle_epi8(kB, kM01)));
        _mm_storeu_si128(pkD + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(kA, kM10),
            _mm_shuffle_epi8(kB, kM11)), _mm_shuffle_epi8(kC, kM12)));
        _mm_storeu_si128(pkD + 2, _mm_or_si128(_mm_shuffle_epi8(kB, kM21), _mm_shuffle_epi8(kC, kM22)));
    }
    ConvertRowSsse3<3, 3, true, false, false>(aucSrc + 3 * i, aucDst + 3 * i,
        iQuantity - (int)i);
}

#define KX_SSSE3_ROW(SB, DB, SWAP, ALPHA, REV) \
    template void ConvertRowSsse3<SB, DB, SWAP, ALPHA, REV>(const unsigned char*, \
        unsigned char*, int);
KX_PIXEL_ROW_LAYOUTS(KX_SSSE3_ROW)
#undef KX_SSSE3_ROW

}
}

#endif
