// AVX2 frame converters of 3-byte pixels into 4-byte texels (forward and
// mirrored) whose source loads start on 32-byte boundaries of memory: 32
// pixels take three 32-byte words, so each row starts its aligned part at
// the first pixel on a boundary (3 u + the row's address a multiple of 32:
// there is one among any 32 pixels). Rows of 3-byte pixels start anywhere
// within a word, and a fixed-step walk then loads across two cache lines in
// half of its steps; with the frame in the second-level cache such a walk
// took about 1.75 times as long as a copy of the same texture bytes, the
// aligned groups about 1.35 times.
#include "KxPixelFrames.h"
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

namespace
{

#define KX_AVX2 __attribute__((target("avx2"), always_inline)) static inline

// The first pixel of a row of 3-byte pixels at pucRow whose bytes start on
// a 32-byte boundary: 3 u = -address (mod 32), and 11 is the inverse of 3
// modulo 32.
std::ptrdiff_t AlignedPixel(const unsigned char* pucRow)
{
    return (std::ptrdiff_t)((11u * ((0 - (std::uintptr_t)pucRow) & 31u)) & 31u);
}

// 3-byte pixels into 4-byte texels, 8 per step: a dword permutation puts
// the 6 dwords that hold the step's pixels as 3 dwords in each 16-byte half
// (pixels 0 to 3 in the lower one, 4 to 7 in the upper one; the other way
// round for a mirrored row), and one shuffle inside each half puts the
// texel bytes in place. The fourth texel bytes are kept: the old ones are
// read just before each store.
template <bool SW, bool REV>
struct Tables34
{
    Tables34()
    {
        for (int k = 0; k < 32; k++)
        {
            const int t = (k % 16) / 4, c = k % 4, p = REV ? 3 - t : t;
            Shuffle[k] = (signed char)(c < 3 ? 3 * p + ChannelByte(c, SW) : 0x80);
        }
        for (int w = 0; w < 4; w++)
        {
            for (int i = 0; i < 8; i++)
            {
                const int iHalf = i / 4, iFour = REV ? 1 - iHalf : iHalf;
                Window[w][i] = (2 * w + 3 * iFour + std::min(i % 4, 2)) & 7;
            }
        }
    }
    alignas(32) signed char Shuffle[32];
    // Window[w]: the step's pixels start at dword 2 w of the register.
    alignas(32) int Window[4][8];
};

struct Consts34
{
    __m256i Shuffle, Keep, Window[4];
};

template <bool SW, bool REV>
KX_AVX2 Consts34 Make34()
{
    static const Tables34<SW, REV> s_kTables;
    Consts34 kC;
    kC.Shuffle = _mm256_load_si256((const __m256i*)s_kTables.Shuffle);
    kC.Keep = _mm256_set1_epi32((int)0xFF000000u);
    for (int w = 0; w < 4; w++)
    {
        kC.Window[w] = _mm256_load_si256((const __m256i*)s_kTables.Window[w]);
    }
    return kC;
}

// Eight texels at pucTexels from the pixels that start at dword 2 w of
// kWords.
KX_AVX2 void Put34(const Consts34& rkC, unsigned char* pucTexels, __m256i kWords, int w)
{
    const __m256i kValue = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(kWords, rkC.Window[w]), rkC.Shuffle);
    __m256i* pkD = (__m256i*)pucTexels;
    _mm256_storeu_si256(pkD,
        _mm256_or_si256(kValue, _mm256_and_si256(_mm256_loadu_si256(pkD), rkC.Keep)));
}

// Texels [u, u + 8) of a row of n, with a load anywhere inside the row:
// from the step's first pixel, or 8 bytes before it where that would read
// past the row's end.
template <bool REV>
KX_AVX2 void Edge34(const Consts34& rkC, const unsigned char* pucSrc, unsigned char* pucDst,
    std::ptrdiff_t n, std::ptrdiff_t u)
{
    const std::ptrdiff_t b = 3 * (REV ? n - u - 8 : u);
    if (b + 32 <= 3 * n)
    {
        Put34(rkC, pucDst + 4 * u, _mm256_loadu_si256((const __m256i*)(pucSrc + b)), 0);
    }
    else
    {
        Put34(rkC, pucDst + 4 * u, _mm256_loadu_si256((const __m256i*)(pucSrc + b - 8)), 1);
    }
}

// Step k of a group at pucT, or, in a group that a row's start or end cuts
// (PART), only where k lies in [iFirst, iEnd).
template <bool PART>
KX_AVX2 void PutStep34(const Consts34& rkC, unsigned char* pucT, int k, int iFirst, int iEnd,
    __m256i kWords, int w)
{
    if (!PART || (k >= iFirst && k < iEnd))
    {
        Put34(rkC, pucT + 32 * k, kWords, w);
    }
}

// Texels [u, u + 32) from 32 pixels whose bytes start on a 32-byte
// boundary: three aligned loads (A, B, C), each step's dwords from one of
// them or, blended, from two. Each load comes just before the first step
// that needs it.
template <bool REV, bool PART>
KX_AVX2 void Group34(const Consts34& rkC, const unsigned char* pucSrc, unsigned char* pucDst,
    std::ptrdiff_t n, std::ptrdiff_t u, int iFirst = 0, int iEnd = 4)
{
    unsigned char* pucT = pucDst + 4 * u;
    if (!REV)
    {
        const __m256i* pkS = (const __m256i*)(pucSrc + 3 * u);
        const __m256i kA = _mm256_load_si256(pkS);
        PutStep34<PART>(rkC, pucT, 0, iFirst, iEnd, kA, 0);
        const __m256i kB = _mm256_load_si256(pkS + 1);
        PutStep34<PART>(rkC, pucT, 1, iFirst, iEnd, _mm256_blend_epi32(kA, kB, 0x0F), 3);
        const __m256i kC = _mm256_load_si256(pkS + 2);
        PutStep34<PART>(rkC, pucT, 2, iFirst, iEnd, _mm256_blend_epi32(kB, kC, 0x03), 2);
        PutStep34<PART>(rkC, pucT, 3, iFirst, iEnd, kC, 1);
    }
    else
    {
        // Texels u to u + 31 from pixels n - u - 1 down to n - u - 32.
        const __m256i* pkS = (const __m256i*)(pucSrc + 3 * (n - u - 32));
        const __m256i kC = _mm256_load_si256(pkS + 2);
        PutStep34<PART>(rkC, pucT, 0, iFirst, iEnd, kC, 1);
        const __m256i kB = _mm256_load_si256(pkS + 1);
        PutStep34<PART>(rkC, pucT, 1, iFirst, iEnd, _mm256_blend_epi32(kB, kC, 0x03), 2);
        const __m256i kA = _mm256_load_si256(pkS);
        PutStep34<PART>(rkC, pucT, 2, iFirst, iEnd, _mm256_blend_epi32(kA, kB, 0x0F), 3);
        PutStep34<PART>(rkC, pucT, 3, iFirst, iEnd, kA, 0);
    }
}

// A row's texels before the first whole group and after the last one: on
// rows between the frame's first and last ones, where they make whole
// steps, from the aligned group that the row's start or end cuts (its loads
// reach up to 96 bytes outside the row); otherwise in steps whose loads
// stay inside the row, which may write texels again that a group wrote
// (with the same values).
template <bool SW, bool REV>
__attribute__((target("avx2"))) void Frame34(const unsigned char* aucSrc,
    std::ptrdiff_t iSrcStride, unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity,
    int iRows)
{
    const std::ptrdiff_t n = iQuantity;
    if (n < 64)
    {
        // Rows too short for a group and its ends: the row converter.
        const RowFunction oRow = PickConversion(3, 4, SW, false, REV);
        for (int iRow = 0; iRow < iRows; iRow++)
        {
            oRow(aucSrc + iRow * iSrcStride, aucDst + iRow * iDstStride, iQuantity);
        }
        return;
    }
    const Consts34 kC = Make34<SW, REV>();
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        const unsigned char* pucSrc = aucSrc + iRow * iSrcStride;
        unsigned char* pucDst = aucDst + iRow * iDstStride;
        const bool bInside = iRow > 0 && iRow < iRows - 1;
        // A mirrored group at texel u reads from pixel n - u - 32 on.
        const std::ptrdiff_t p = AlignedPixel(pucSrc);
        const std::ptrdiff_t u0 = REV ? (n - p) & 31 : p;
        std::ptrdiff_t u = 0;
        if (bInside && u0 % 8 == 0)
        {
            if (u0 > 0)
            {
                Group34<REV, true>(kC, pucSrc, pucDst, n, u0 - 32, (int)(32 - u0) / 8, 4);
            }
        }
        else
        {
            for (; u + 8 < u0; u += 8)
            {
                Edge34<REV>(kC, pucSrc, pucDst, n, u);
            }
            if (u0 > 0)
            {
                Edge34<REV>(kC, pucSrc, pucDst, n, std::max<std::ptrdiff_t>(u0 - 8, 0));
            }
        }
        for (u = u0; u + 32 <= n; u += 32)
        {
            Group34<REV, false>(kC, pucSrc, pucDst, n, u);
        }
        if (bInside && (n - u) % 8 == 0)
        {
            if (u < n)
            {
                Group34<REV, true>(kC, pucSrc, pucDst, n, u, 0, (int)(n - u) / 8);
            }
            continue;
        }
        for (; u + 8 < n; u += 8)
        {
            Edge34<REV>(kC, pucSrc, pucDst, n, u);
        }
        if (u < n)
        {
            Edge34<REV>(kC, pucSrc, pucDst, n, n - 8);
        }
    }
}

#undef KX_AVX2

}

FrameFunction PickAlignedFrameAvx2(int iSrcBytes, int iDstBytes, bool bSwap, bool bReverse)
{
    if (iSrcBytes != 3 || iDstBytes != 4)
    {
        return nullptr;
    }
    if (bReverse)
    {
        return bSwap ? &Frame34<true, true> : &Frame34<false, true>;
    }
    return bSwap ? &Frame34<true, false> : &Frame34<false, false>;
}

}
}

#endif
