// The AVX2 row converters of the pixel rows (32-byte shuffles in each
// 16-byte half) for the 3-byte rows and the forward 4-byte ones.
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

// 4-byte texels from 4-byte pixels, eight per step (the shuffle stays inside
// each 16-byte half, where whole pixels lie).
template <bool SWAP, bool ALPHA>
__attribute__((target("avx2"))) void ConvertRow44Avx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    alignas(32) signed char acMask[32];
    for (int k = 0; k < 32; k++)
    {
        int c = k % 4, p = k / 4;
        acMask[k] = (signed char)(c < 3 ? 4 * (p % 4) + (SWAP ? 2 - c : c)
                                         : (ALPHA ? 4 * (p % 4) + 3 : 0x80));
    }
    const __m256i kMask = _mm256_load_si256((const __m256i*)acMask);
    const __m256i kKeep = _mm256_set1_epi32((int)0xFF000000u);
    std::ptrdiff_t i = 0;
    for (; i + 8 <= iQuantity; i += 8)
    {
        __m256i kValue =
            _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(aucSrc + 4 * i)), kMask);
        if (!ALPHA)
        {
            __m256i kOld = _mm256_loadu_si256((const __m256i*)(aucDst + 4 * i));
            kValue = _mm256_or_si256(kValue, _mm256_and_si256(kOld, kKeep));
        }
        _mm256_storeu_si256((__m256i*)(aucDst + 4 * i), kValue);
    }
    // The rest runs as 16-byte code: leave the upper register halves clean
    // (legacy SSE code after 256-bit code is slow otherwise).
    _mm256_zeroupper();
    ConvertRowSsse3<4, 4, SWAP, ALPHA, false>(aucSrc + 4 * i, aucDst + 4 * i,
        iQuantity - (int)i);
}

namespace
{

// Red and blue swapped in a 3-byte row, 96 bytes per step. A texel byte
// comes from at most two bytes before or after its own place, so each
// 32-byte output vector takes its bytes from two source vectors loaded 2
// bytes before and 2 bytes after it: in each 16-byte half, the bytes of the
// first one where they lie in it, the rest from the second one (one shuffle
// each, the other bytes zeroed, then OR). The second vector may also start
// 14 bytes after the first one's halves (SECOND), where it is made of the
// first one's upper half and the next one's lower half. The shuffles depend
// on where the step starts within a texel (its phase), so that the loads
// can be aligned: one set per phase, built once.
template <int SECOND>
struct SwapMasksAvx2
{
    // Phase q, output vector v, half h, byte b: texel byte t = q + 32 v +
    // 16 h + b of the texels from the one the step starts in comes from
    // byte 3 (t / 3) + 2 - t % 3 - q after the step's start; the first
    // source vector holds bytes 32 v - 2 + 16 h + [0, 16) in half h, the
    // second one 32 v + SECOND + 16 h + [0, 16).
    SwapMasksAvx2()
    {
        for (int q = 0; q < 3; q++)
        {
            for (int v = 0; v < 3; v++)
            {
                for (int k = 0; k < 32; k++)
                {
                    const int h = k / 16, t = q + 32 * v + k;
                    const int j = 3 * (t / 3) + 2 - t % 3 - q;
                    const int iFirst = j - (32 * v - 2 + 16 * h);
                    const int iSecond = j - (32 * v + SECOND + 16 * h);
                    const bool bFirst = iFirst >= 0 && iFirst < 16;
                    Mask[q][v][0][k] = (signed char)(bFirst ? iFirst : 0x80);
                    Mask[q][v][1][k] = (signed char)(!bFirst && iSecond >= 0 && iSecond < 16
                        ? iSecond : 0x80);
                }
            }
        }
    }
    alignas(32) signed char Mask[3][3][2][32];
};

// One step: texel bytes [o, o + 96) of the row from source bytes
// [o - 2, o + 98), with the six shuffles of the step's phase.
struct SwapStepMasks
{
    __m256i First[3], Second[3];
};

__attribute__((target("avx2"), always_inline)) inline void SwapStepAvx2(
    const unsigned char* aucSrc, unsigned char* aucDst, std::ptrdiff_t o,
    const SwapStepMasks& rkMasks)
{
    const unsigned char* pucS = aucSrc + o;
    unsigned char* pucD = aucDst + o;
    for (int v = 0; v < 3; v++)
    {
        const __m256i kFirst = _mm256_loadu_si256((const __m256i*)(pucS + 32 * v - 2));
        const __m256i kSecond = _mm256_loadu_si256((const __m256i*)(pucS + 32 * v + 2));
        const __m256i kValue = _mm256_or_si256(_mm256_shuffle_epi8(kFirst, rkMasks.First[v]),
            _mm256_shuffle_epi8(kSecond, rkMasks.Second[v]));
        _mm256_storeu_si256((__m256i*)(pucD + 32 * v), kValue);
    }
}

__attribute__((target("avx2"), always_inline)) inline SwapStepMasks LoadSwapStepMasks(
    const SwapMasksAvx2<2>& rkTable, int q)
{
    SwapStepMasks kMasks;
    for (int v = 0; v < 3; v++)
    {
        kMasks.First[v] = _mm256_load_si256((const __m256i*)rkTable.Mask[q][v][0]);
        kMasks.Second[v] = _mm256_load_si256((const __m256i*)rkTable.Mask[q][v][1]);
    }
    return kMasks;
}

}

// The first step starts at texel 1 (the loads reach 2 bytes before a step)
// and the last one ends a texel before the row's end (they reach 2 bytes
// after it); the steps between them load from 32-byte boundaries of memory.
// Steps may write bytes again that an earlier one wrote. Rows too short for
// two steps go through the 16-texel code.
__attribute__((target("avx2"))) void SwapRowRGBAvx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    static const SwapMasksAvx2<2> s_kMasks;
    const std::ptrdiff_t n = iQuantity, R = 3 * n;
    if (n < 34)
    {
        SwapRowRGBSsse3(aucSrc, aucDst, iQuantity);
        return;
    }
    ConvertPixels<3, 3, true, false, false>(aucSrc, aucDst, 0, 1, iQuantity);
    const SwapStepMasks kPhase0 = LoadSwapStepMasks(s_kMasks, 0);
    SwapStepAvx2(aucSrc, aucDst, 3, kPhase0);
    std::ptrdiff_t o = 3 + (std::ptrdiff_t)((0 - (std::uintptr_t)(aucSrc + 1)) & 31);
    const int q = (int)(o % 3);
    if (o + 126 <= R)
    {
        // Aligned loads, each once: the second source vector of an output
        // vector is the upper half of its first one and the lower half of
        // the next one.
        static const SwapMasksAvx2<14> s_kLaneMasks;
        __m256i akFirst[3], akSecond[3];
        for (int v = 0; v < 3; v++)
        {
            akFirst[v] = _mm256_load_si256((const __m256i*)s_kLaneMasks.Mask[q][v][0]);
            akSecond[v] = _mm256_load_si256((const __m256i*)s_kLaneMasks.Mask[q][v][1]);
        }
        __m256i kA = _mm256_load_si256((const __m256i*)(aucSrc + o - 2));
        for (; o + 126 <= R; o += 96)
        {
            const __m256i kB = _mm256_load_si256((const __m256i*)(aucSrc + o + 30));
            const __m256i kC = _mm256_load_si256((const __m256i*)(aucSrc + o + 62));
            const __m256i kD = _mm256_load_si256((const __m256i*)(aucSrc + o + 94));
            unsigned char* pucD = aucDst + o;
            _mm256_storeu_si256((__m256i*)pucD,
                _mm256_or_si256(_mm256_shuffle_epi8(kA, akFirst[0]),
                    _mm256_shuffle_epi8(_mm256_permute2x128_si256(kA, kB, 0x21), akSecond[0])));
            _mm256_storeu_si256((__m256i*)(pucD + 32),
                _mm256_or_si256(_mm256_shuffle_epi8(kB, akFirst[1]),
                    _mm256_shuffle_epi8(_mm256_permute2x128_si256(kB, kC, 0x21), akSecond[1])));
            _mm256_storeu_si256((__m256i*)(pucD + 64),
                _mm256_or_si256(_mm256_shuffle_epi8(kC, akFirst[2]),
                    _mm256_shuffle_epi8(_mm256_permute2x128_si256(kC, kD, 0x21), akSecond[2])));
            kA = kD;
        }
    }
    const SwapStepMasks kPhase = LoadSwapStepMasks(s_kMasks, q);
    for (; o + 98 <= R; o += 96)
    {
        SwapStepAvx2(aucSrc, aucDst, o, kPhase);
    }
    if (o < R - 3)
    {
        SwapStepAvx2(aucSrc, aucDst, R - 99, kPhase0);
    }
    ConvertPixels<3, 3, true, false, false>(aucSrc, aucDst, (int)(n - 1), iQuantity, iQuantity);
}

namespace
{

// A mirrored 3-byte row with red and blue swapped is the row's bytes in
// reverse order: 32 bytes per step, reversed inside each 16-byte half, the
// halves exchanged. The first step starts at the row's start, the last one
// ends at its end, and the steps between them store to 32-byte boundaries
// of memory (steps may write bytes again that an earlier one wrote). Rows
// shorter than one step go through the 4-texel code.
template <bool ALIGNED>
__attribute__((target("avx2"), always_inline)) inline void MirrorStepAvx2(
    const unsigned char* aucSrc, unsigned char* aucDst, std::ptrdiff_t R, std::ptrdiff_t o,
    __m256i kReverse)
{
    const __m256i kValue = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(
        _mm256_loadu_si256((const __m256i*)(aucSrc + R - o - 32)), kReverse), 0x4E);
    if (ALIGNED)
    {
        _mm256_store_si256((__m256i*)(aucDst + o), kValue);
    }
    else
    {
        _mm256_storeu_si256((__m256i*)(aucDst + o), kValue);
    }
}

}

__attribute__((target("avx2"))) void MirrorRowRGBAvx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    const std::ptrdiff_t R = 3 * (std::ptrdiff_t)iQuantity;
    if (R < 32)
    {
        ConvertRowSsse3<3, 3, true, false, true>(aucSrc, aucDst, iQuantity);
        return;
    }
    const __m256i kReverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
        1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    MirrorStepAvx2<false>(aucSrc, aucDst, R, 0, kReverse);
    std::ptrdiff_t o = (std::ptrdiff_t)((0 - (std::uintptr_t)aucDst) & 31);
    if (o == 0)
    {
        o = 32;
    }
    for (; o + 32 <= R; o += 32)
    {
        MirrorStepAvx2<true>(aucSrc, aucDst, R, o, kReverse);
    }
    if (o < R)
    {
        MirrorStepAvx2<false>(aucSrc, aucDst, R, R - 32, kReverse);
    }
}

namespace
{

// 4-byte texels from 3-byte pixels, 8 per step: one 32-byte load taken 4
// bytes before the step's first pixel holds pixels 0 to 3 in its lower half
// (from byte 4) and pixels 4 to 7 in its upper one (from byte 0), so one
// shuffle inside each half puts the texel bytes in place; the fourth byte
// of each texel is kept. A mirrored row takes the 8 pixels that end where
// the step's texels start from the end, exchanging the halves. Steps start
// at texel 2 and the last one ends 2 texels before the row's end (loads
// stay inside the row); it may write texels again that an earlier one
// wrote. Rows too short for one step go through the 4-texel code.
template <bool SWAP, bool REV>
struct Masks34Avx2
{
    Masks34Avx2()
    {
        for (int k = 0; k < 32; k++)
        {
            const int h = k / 16, t = (k % 16) / 4, c = k % 4;
            // The texel's pixel within the half of the load (after the
            // halves are exchanged for a mirrored row).
            const int p = REV ? 3 - t : t;
            const int iBase = REV ? (h == 0 ? 0 : 4) : (h == 0 ? 4 : 0);
            Mask[k] = (signed char)(c < 3 ? iBase + 3 * p + (SWAP ? 2 - c : c) : 0x80);
        }
    }
    alignas(32) signed char Mask[32];
};

// One step: texels [i, i + 8).
template <bool SWAP, bool REV, bool ALIGNED>
__attribute__((target("avx2"), always_inline)) inline void Step34Avx2(
    const unsigned char* aucSrc, unsigned char* aucDst, std::ptrdiff_t n, std::ptrdiff_t i,
    __m256i kMask, __m256i kKeep)
{
    __m256i kPixels =
        _mm256_loadu_si256((const __m256i*)(aucSrc + 3 * (REV ? n - 8 - i : i) - 4));
    if (REV)
    {
        kPixels = _mm256_permute4x64_epi64(kPixels, 0x4E);
    }
    __m256i* pkD = (__m256i*)(aucDst + 4 * i);
    const __m256i kOld = ALIGNED ? _mm256_load_si256(pkD) : _mm256_loadu_si256(pkD);
    const __m256i kValue =
        _mm256_or_si256(_mm256_shuffle_epi8(kPixels, kMask), _mm256_and_si256(kOld, kKeep));
    if (ALIGNED)
    {
        _mm256_store_si256(pkD, kValue);
    }
    else
    {
        _mm256_storeu_si256(pkD, kValue);
    }
}

}

// The steps between the first and the last one store to 32-byte boundaries
// of memory where the texels allow it.
template <bool SWAP, bool REV>
__attribute__((target("avx2"))) void ConvertRow34Avx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    static const Masks34Avx2<SWAP, REV> s_kMask;
    const std::ptrdiff_t n = iQuantity;
    if (n < 10)
    {
        ConvertRowSsse3<3, 4, SWAP, false, REV>(aucSrc, aucDst, iQuantity);
        return;
    }
    const __m256i kMask = _mm256_load_si256((const __m256i*)s_kMask.Mask);
    const __m256i kKeep = _mm256_set1_epi32((int)0xFF000000u);
    ConvertPixels<3, 4, SWAP, false, REV>(aucSrc, aucDst, 0, 2, iQuantity);
    Step34Avx2<SWAP, REV, false>(aucSrc, aucDst, n, 2, kMask, kKeep);
    std::ptrdiff_t i = 10;
    if (((std::uintptr_t)aucDst & 3) == 0)
    {
        i = 2 + (std::ptrdiff_t)(((0 - (std::uintptr_t)(aucDst + 8)) & 31) / 4);
        for (; i + 10 <= n; i += 8)
        {
            Step34Avx2<SWAP, REV, true>(aucSrc, aucDst, n, i, kMask, kKeep);
        }
    }
    else
    {
        for (; i + 10 <= n; i += 8)
        {
            Step34Avx2<SWAP, REV, false>(aucSrc, aucDst, n, i, kMask, kKeep);
        }
    }
    if (i < n - 2)
    {
        Step34Avx2<SWAP, REV, false>(aucSrc, aucDst, n, n - 10, kMask, kKeep);
    }
    ConvertPixels<3, 4, SWAP, false, REV>(aucSrc, aucDst, (int)(n - 2), iQuantity, iQuantity);
}

template void ConvertRow44Avx2<false, false>(const unsigned char*, unsigned char*, int);
template void ConvertRow44Avx2<false, true>(const unsigned char*, unsigned char*, int);
template void ConvertRow44Avx2<true, false>(const unsigned char*, unsigned char*, int);
template void ConvertRow44Avx2<true, true>(const unsigned char*, unsigned char*, int);
template void ConvertRow34Avx2<false, false>(const unsigned char*, unsigned char*, int);
template void ConvertRow34Avx2<false, true>(const unsigned char*, unsigned char*, int);
template void ConvertRow34Avx2<true, false>(const unsigned char*, unsigned char*, int);
template void ConvertRow34Avx2<true, true>(const unsigned char*, unsigned char*, int);

}
}

#endif
