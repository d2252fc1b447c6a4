#include "KxPixelRows.h"
#include "KxPixelFrames.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_PIXEL_ROWS_SIMD 1
#endif

namespace KxWm4
{
namespace PixelRows
{

namespace
{


template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
inline void ConvertPixels(const unsigned char* aucSrc, unsigned char* aucDst, int iBegin,
    int iEnd, int iQuantity)
{
    for (int i = iBegin; i < iEnd; i++)
    {
        const unsigned char* pucS = aucSrc + (std::ptrdiff_t)(REV ? iQuantity - 1 - i : i) * SB;
        unsigned char* pucD = aucDst + (std::ptrdiff_t)i * DB;
        pucD[0] = pucS[SWAP ? 2 : 0];
        pucD[1] = pucS[1];
        pucD[2] = pucS[SWAP ? 0 : 2];
        if (DB == 4 && ALPHA)
        {
            pucD[3] = pucS[3];
        }
    }
}

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
void ConvertRowScalar(const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity)
{
    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, 0, iQuantity, iQuantity);
}

#ifdef KX_PIXEL_ROWS_SIMD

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

// Sixteen pixels per step with one byte permutation over a 64-byte
// register (AVX-512 VBMI): one load takes the 16 source pixels, the
// permutation puts every texel byte in place (mirrored rows reverse the
// pixels inside the block), and a 4-byte texel keeps its fourth byte unless
// alpha is copied. No load or store leaves the row; the last pixels (fewer
// than 16) go through the scalar path.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
struct VbmiIndex
{
    VbmiIndex()
    {
        for (int o = 0; o < 64; o++)
        {
            const int p = o / DB, c = o % DB;
            const int iSrcPixel = REV ? 15 - p : p;
            int iByte = 0;
            if (p < 16 && c < 3)
            {
                iByte = iSrcPixel * SB + (SWAP ? 2 - c : c);
            }
            else if (p < 16 && ALPHA)
            {
                iByte = iSrcPixel * SB + 3;
            }
            Index[o] = (unsigned char)iByte;
        }
    }
    alignas(64) unsigned char Index[64];
};

// SLACK: the 16 bytes after the row may be read and written (a following
// row of the same frame is converted afterwards).
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV, bool SLACK>
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline void
ConvertRowVbmiStep(const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity,
    __m512i kIndex)
{
    const __mmask64 kOut = DB == 3 ? ((__mmask64)1 << 48) - 1
        : ALPHA ? ~(__mmask64)0 : (__mmask64)0x7777777777777777ull;
    const std::ptrdiff_t n = iQuantity;
    const unsigned char* pucSrcEnd = aucSrc + n * SB;
    unsigned char* pucDstEnd = aucDst + n * DB;
    std::ptrdiff_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        // Whole 64-byte loads and stores where they stay inside the row (the
        // extra source bytes are not used, the extra texel bytes of a 3-byte
        // row are written again by the next step); a 48-byte block at an end
        // of the row is moved with a byte mask.
        const unsigned char* pucS = aucSrc + (REV ? n - 16 - i : i) * SB;
        unsigned char* pucD = aucDst + i * DB;
        __m512i kPixels;
        if (SB == 4 || SLACK || pucS + 64 <= pucSrcEnd)
        {
            kPixels = _mm512_loadu_si512((const void*)pucS);
        }
        else
        {
            kPixels = _mm512_maskz_loadu_epi8(((__mmask64)1 << 48) - 1, pucS);
        }
        __m512i kTexels = _mm512_maskz_permutexvar_epi8(~(__mmask64)0, kIndex, kPixels);
        if (DB == 4)
        {
            // The kept fourth bytes are left out of the store (no read of
            // the texture).
            if (ALPHA)
            {
                _mm512_storeu_si512((void*)pucD, kTexels);
            }
            else
            {
                _mm512_mask_storeu_epi8(pucD, kOut, kTexels);
            }
        }
        else if (SLACK || pucD + 64 <= pucDstEnd)
        {
            _mm512_storeu_si512((void*)pucD, kTexels);
        }
        else
        {
            _mm512_mask_storeu_epi8(pucD, kOut, kTexels);
        }
    }
    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, (int)i, iQuantity, iQuantity);
}

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertRowVbmi(
    const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity)
{
    static const VbmiIndex<SB, DB, SWAP, ALPHA, REV> s_kIndex;
    ConvertRowVbmiStep<SB, DB, SWAP, ALPHA, REV, false>(aucSrc, aucDst, iQuantity,
        _mm512_load_si512((const void*)s_kIndex.Index));
}

// Forward 3-byte frames (red and blue swapped), the plain and centred
// pictures: 64 texel bytes per step, written as aligned 64-byte blocks.
// Each block's bytes come from 66 source bytes; the permutation that puts
// them in place depends only on where the block starts within a texel (its
// phase), so there is one table per phase, built once.
struct Forward33Tables
{
    Forward33Tables()
    {
        for (int q = 0; q < 3; q++)
        {
            for (int b = 0; b < 64; b++)
            {
                const int t = q + b;
                Index[q][b] = (unsigned char)(3 * (t / 3) + 2 - t % 3);
            }
        }
    }
    alignas(64) unsigned char Index[3][64];
};

// Bits lo to hi - 1 (0 <= lo, hi <= 64).
inline unsigned long long BitRange(std::ptrdiff_t lo, std::ptrdiff_t hi)
{
    if (hi <= lo)
    {
        return 0;
    }
    const unsigned long long ullHigh = hi >= 64 ? ~0ull : (1ull << hi) - 1;
    const unsigned long long ullLow = lo >= 64 ? ~0ull : (1ull << lo) - 1;
    return ullHigh & ~ullLow;
}

// Where destination rows follow one another without a gap and a row ends
// part-way through a 64-byte block, that block is finished with the start
// of the next row (bytes HeadMask of the block, through HeadIndex from the
// next row's first 64 source bytes at Next).
struct Seam
{
    const unsigned char* Next;
    __m512i HeadIndex;
    __mmask64 HeadMask;
};

struct Forward33Rows
{
    typedef Forward33Tables Tables;

    // One whole block of a forward 3-byte row at texel byte o, any
    // alignment (its source lies after the row's start).
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline void
    Whole33(const Tables& rkT, const unsigned char* pucRow, unsigned char* pucDstRow,
        std::ptrdiff_t o, const unsigned char* pucHi, __mmask64 kStore = ~(__mmask64)0)
    {
        const int q = (int)(o % 3);
        const unsigned char* pucS = pucRow + (o - q);
        __m512i kA, kB;
        if (pucS + 128 <= pucHi)
        {
            kA = _mm512_loadu_si512((const void*)pucS);
            kB = _mm512_loadu_si512((const void*)(pucS + 64));
        }
        else
        {
            const std::ptrdiff_t iHi = pucHi - pucS;
            kA = _mm512_maskz_loadu_epi8(BitRange(0, std::min<std::ptrdiff_t>(iHi, 64)), pucS);
            kB = _mm512_maskz_loadu_epi8(BitRange(0, std::min<std::ptrdiff_t>(iHi - 64, 64)),
                pucS + 64);
        }
        const __m512i kT =
            _mm512_permutex2var_epi8(kA, _mm512_load_si512((const void*)rkT.Index[q]), kB);
        if (kStore == ~(__mmask64)0)
        {
            _mm512_storeu_si512((void*)(pucDstRow + o), kT);
        }
        else
        {
            _mm512_mask_storeu_epi8((void*)(pucDstRow + o), kStore, kT);
        }
    }

    // Forward 3-byte rows, three blocks per step: every source vector is
    // loaded once, from 64-byte boundaries of memory, and kept for the next
    // step. Block k after the first aligned one (texel byte o = o0 + 64 k,
    // phase q = (Q0 + k) % 3) takes its 66 source bytes from offset
    // 64 k + d + m of the aligned vectors (d = Q0 - q, m the source's
    // misalignment, kept at 2 or more so that d + m is never negative):
    // vectors k and k + 1 through one two-register permutation, and vector
    // k + 2 through a second one where m + d + 65 reaches past them.
    // Returns the texel byte where the remaining blocks start.
    template <int Q0>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline
        std::ptrdiff_t
        Forward33(const Tables& rkT, const unsigned char* pucRow, unsigned char* pucDstRow,
            std::ptrdiff_t o, std::ptrdiff_t R, const unsigned char* pucLo,
            const unsigned char* pucHi, const Seam* pkSeam, bool& rbSeamWritten)
    {
        const unsigned char* pucWindow = pucRow + (o - Q0);
        int m = (int)((std::uintptr_t)pucWindow & 63);
        if (m < 2)
        {
            m += 64;
        }
        const unsigned char* pucS = pucWindow - m;
        if (o + 192 > R || pucS + 320 > pucHi)
        {
            return o;
        }
        constexpr int D1 = Q0 - (Q0 + 1) % 3, D2 = Q0 - (Q0 + 2) % 3;
        const __m512i kIdx0 = _mm512_add_epi8(
            _mm512_load_si512((const void*)rkT.Index[Q0]), _mm512_set1_epi8((char)m));
        const __m512i kIdx1 =
            _mm512_add_epi8(_mm512_load_si512((const void*)rkT.Index[(Q0 + 1) % 3]),
                _mm512_set1_epi8((char)(m + D1)));
        const __m512i kIdx2 =
            _mm512_add_epi8(_mm512_load_si512((const void*)rkT.Index[(Q0 + 2) % 3]),
                _mm512_set1_epi8((char)(m + D2)));
        const __mmask64 kFar0 = _mm512_movepi8_mask(kIdx0);
        const __mmask64 kFar1 = _mm512_movepi8_mask(kIdx1);
        const __mmask64 kFar2 = _mm512_movepi8_mask(kIdx2);
        // The first two vectors may start before the frame (masked loads
        // are slow on some processors: only there).
        __m512i kW0, kW1;
        if (pucS >= pucLo)
        {
            kW0 = _mm512_load_si512((const void*)pucS);
            kW1 = _mm512_load_si512((const void*)(pucS + 64));
        }
        else
        {
            kW0 = _mm512_maskz_loadu_epi8(
                BitRange(std::max<std::ptrdiff_t>(pucLo - pucS, 0), 64), pucS);
            kW1 = _mm512_maskz_loadu_epi8(
                BitRange(std::max<std::ptrdiff_t>(pucLo - (pucS + 64), 0), 64), pucS + 64);
        }
        for (; o + 192 <= R && pucS + 320 <= pucHi; o += 192, pucS += 192)
        {
            const __m512i kW2 = _mm512_load_si512((const void*)(pucS + 128));
            const __m512i kW3 = _mm512_load_si512((const void*)(pucS + 192));
            const __m512i kW4 = _mm512_load_si512((const void*)(pucS + 256));
            __m512i kT0 = _mm512_permutex2var_epi8(kW0, kIdx0, kW1);
            __m512i kT1 = _mm512_permutex2var_epi8(kW1, kIdx1, kW2);
            __m512i kT2 = _mm512_permutex2var_epi8(kW2, kIdx2, kW3);
            if (kFar0)
            {
                kT0 = _mm512_mask_permutexvar_epi8(kT0, kFar0, kIdx0, kW2);
            }
            if (kFar1)
            {
                kT1 = _mm512_mask_permutexvar_epi8(kT1, kFar1, kIdx1, kW3);
            }
            if (kFar2)
            {
                kT2 = _mm512_mask_permutexvar_epi8(kT2, kFar2, kIdx2, kW4);
            }
            _mm512_store_si512((void*)(pucDstRow + o), kT0);
            _mm512_store_si512((void*)(pucDstRow + o + 64), kT1);
            _mm512_store_si512((void*)(pucDstRow + o + 128), kT2);
            kW0 = kW3;
            kW1 = kW4;
        }
        if (o < R && R - o < 192)
        {
            // The last (partial) step: loads kept inside the frame, stores
            // inside the row.
            const std::ptrdiff_t iHi = pucHi - pucS;
            __m512i kW2, kW3, kW4;
            if (iHi >= 320)
            {
                kW2 = _mm512_load_si512((const void*)(pucS + 128));
                kW3 = _mm512_load_si512((const void*)(pucS + 192));
                kW4 = _mm512_load_si512((const void*)(pucS + 256));
            }
            else
            {
                kW2 = _mm512_maskz_loadu_epi8(
                    BitRange(0, std::min<std::ptrdiff_t>(iHi - 128, 64)), pucS + 128);
                kW3 = _mm512_maskz_loadu_epi8(
                    BitRange(0, std::min<std::ptrdiff_t>(iHi - 192, 64)), pucS + 192);
                kW4 = _mm512_maskz_loadu_epi8(
                    BitRange(0, std::min<std::ptrdiff_t>(iHi - 256, 64)), pucS + 256);
            }
            const std::ptrdiff_t iLeft = R - o;
            __m512i kT0 = _mm512_permutex2var_epi8(kW0, kIdx0, kW1);
            __m512i kT1 = _mm512_permutex2var_epi8(kW1, kIdx1, kW2);
            __m512i kT2 = _mm512_permutex2var_epi8(kW2, kIdx2, kW3);
            if (kFar0)
            {
                kT0 = _mm512_mask_permutexvar_epi8(kT0, kFar0, kIdx0, kW2);
            }
            if (kFar1)
            {
                kT1 = _mm512_mask_permutexvar_epi8(kT1, kFar1, kIdx1, kW3);
            }
            if (kFar2)
            {
                kT2 = _mm512_mask_permutexvar_epi8(kT2, kFar2, kIdx2, kW4);
            }
            if (pkSeam && iLeft % 64 != 0)
            {
                // The block the row ends in also takes the start of the
                // next row, which follows at once: one aligned store.
                const __m512i kNext = _mm512_loadu_si512((const void*)pkSeam->Next);
                const __mmask64 kHead = pkSeam->HeadMask;
                if (iLeft < 64)
                {
                    kT0 = _mm512_mask_permutexvar_epi8(kT0, kHead, pkSeam->HeadIndex, kNext);
                }
                else if (iLeft < 128)
                {
                    kT1 = _mm512_mask_permutexvar_epi8(kT1, kHead, pkSeam->HeadIndex, kNext);
                }
                else
                {
                    kT2 = _mm512_mask_permutexvar_epi8(kT2, kHead, pkSeam->HeadIndex, kNext);
                }
                _mm512_store_si512((void*)(pucDstRow + o), kT0);
                if (iLeft > 64)
                {
                    _mm512_store_si512((void*)(pucDstRow + o + 64), kT1);
                }
                if (iLeft > 128)
                {
                    _mm512_store_si512((void*)(pucDstRow + o + 128), kT2);
                }
                rbSeamWritten = true;
                return R;
            }
            // Masked stores only for the block the row ends in (they are
            // slow on some processors).
            if (iLeft >= 64)
            {
                _mm512_store_si512((void*)(pucDstRow + o), kT0);
                if (iLeft >= 128)
                {
                    _mm512_store_si512((void*)(pucDstRow + o + 64), kT1);
                    _mm512_mask_storeu_epi8(pucDstRow + o + 128, BitRange(0, iLeft - 128), kT2);
                }
                else
                {
                    _mm512_mask_storeu_epi8(pucDstRow + o + 64, BitRange(0, iLeft - 64), kT1);
                }
            }
            else
            {
                _mm512_mask_storeu_epi8(pucDstRow + o, BitRange(0, iLeft), kT0);
            }
            o = R;
        }
        return o;
    }

    // A forward 3-byte row of at least 256 bytes: a whole block at the
    // row's start (the aligned blocks after it write part of it again),
    // then aligned blocks; the block the row ends in is written with a
    // byte mask. Loads and stores that cross 64-byte boundaries, and
    // masked loads, are slow on some processors: only the first block and
    // the frame's edges use them.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline void
    Row33(const Tables& rkT, const unsigned char* pucRow, unsigned char* pucDstRow,
        std::ptrdiff_t R, const unsigned char* pucLo, const unsigned char* pucHi,
        bool bHeadWritten, const Seam* pkSeam, bool& rbSeamWritten)
    {
        rbSeamWritten = false;
        std::ptrdiff_t o = (std::ptrdiff_t)((0 - (std::uintptr_t)pucDstRow) & 63);
        if (o > 0 && !bHeadWritten)
        {
            // The block at the row's start, written whole (the aligned
            // blocks after it write part of it again).
            Whole33(rkT, pucRow, pucDstRow, 0, pucHi);
        }
        switch (o % 3)
        {
        case 0:
            o = Forward33<0>(rkT, pucRow, pucDstRow, o, R, pucLo, pucHi, pkSeam, rbSeamWritten);
            break;
        case 1:
            o = Forward33<1>(rkT, pucRow, pucDstRow, o, R, pucLo, pucHi, pkSeam, rbSeamWritten);
            break;
        default:
            o = Forward33<2>(rkT, pucRow, pucDstRow, o, R, pucLo, pucHi, pkSeam, rbSeamWritten);
            break;
        }
        for (; o + 64 <= R; o += 64)
        {
            Whole33(rkT, pucRow, pucDstRow, o, pucHi);
        }
        if (o < R)
        {
            Whole33(rkT, pucRow, pucDstRow, o, pucHi, BitRange(0, R - o));
        }
    }

};

// Rows shorter than four blocks go through the 16-pixel steps.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertFrameForward33(
    const unsigned char* aucSrc, std::ptrdiff_t iSrcStride, unsigned char* aucDst,
    std::ptrdiff_t iDstStride, int iQuantity, int iRows)
{
    static const Forward33Tables s_kTables;
    if (iQuantity <= 0 || iRows <= 0)
    {
        return;
    }
    std::ptrdiff_t n = iQuantity, iCount = iRows;
    if (iSrcStride == n * 3 && iDstStride == n * 3)
    {
        // Rows without gaps on either side: one long row.
        n *= iCount;
        iCount = 1;
    }
    const std::ptrdiff_t R = 3 * n;
    if (R < 256)
    {
        static const VbmiIndex<3, 3, true, false, false> s_kIndex;
        const __m512i kIndex = _mm512_load_si512((const void*)s_kIndex.Index);
        for (std::ptrdiff_t iRow = 0; iRow < iCount; iRow++)
        {
            ConvertRowVbmiStep<3, 3, true, false, false, false>(aucSrc + iRow * iSrcStride,
                aucDst + iRow * iDstStride, (int)n, kIndex);
        }
        return;
    }
    const unsigned char* pucHi = aucSrc + (iCount - 1) * iSrcStride + R;
    // Rows that end part-way through a block, all at the same place in it.
    const int iHead = (int)((0 - (std::uintptr_t)aucDst) & 63);
    const bool bSeams = iDstStride == R && R % 64 == 0 && iHead != 0;
    Seam kSeam;
    if (bSeams)
    {
        alignas(64) unsigned char aucIndex[64];
        for (int b = 0; b < 64; b++)
        {
            aucIndex[b] = b >= 64 - iHead ? s_kTables.Index[0][b - (64 - iHead)] : 0;
        }
        kSeam.HeadIndex = _mm512_load_si512((const void*)aucIndex);
        kSeam.HeadMask = BitRange(64 - iHead, 64);
    }
    bool bHeadWritten = false;
    for (std::ptrdiff_t iRow = 0; iRow < iCount; iRow++)
    {
        const bool bNext = bSeams && iRow + 1 < iCount;
        if (bNext)
        {
            kSeam.Next = aucSrc + (iRow + 1) * iSrcStride;
        }
        bool bSeamWritten;
        Forward33Rows::Row33(s_kTables, aucSrc + iRow * iSrcStride, aucDst + iRow * iDstStride,
            R, aucSrc, pucHi, bHeadWritten, bNext ? &kSeam : nullptr, bSeamWritten);
        bHeadWritten = bSeamWritten;
    }
}

// Whole frames: every row but the last may run over its end (the next row
// is written after it), so only the last row needs the masked ends.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertFrameVbmi(
    const unsigned char* aucSrc, std::ptrdiff_t iSrcStride, unsigned char* aucDst,
    std::ptrdiff_t iDstStride, int iQuantity, int iRows)
{
    static const VbmiIndex<SB, DB, SWAP, ALPHA, REV> s_kIndex;
    const __m512i kIndex = _mm512_load_si512((const void*)s_kIndex.Index);
    if (!REV && iQuantity > 0 && iSrcStride == (std::ptrdiff_t)iQuantity * SB
        && iDstStride == (std::ptrdiff_t)iQuantity * DB)
    {
        // Rows without gaps on either side: one long row, in pieces that an
        // int counts.
        const std::ptrdiff_t iPixels = (std::ptrdiff_t)iQuantity * std::max(iRows, 0);
        const std::ptrdiff_t iPiece = 1 << 20;
        for (std::ptrdiff_t i = 0; i < iPixels; i += iPiece)
        {
            ConvertRowVbmiStep<SB, DB, SWAP, ALPHA, REV, false>(aucSrc + i * SB, aucDst + i * DB,
                (int)std::min(iPiece, iPixels - i), kIndex);
        }
        return;
    }
    const std::ptrdiff_t iRowBytes = (std::ptrdiff_t)iQuantity * SB;
    for (int iRow = 0; iRow + 1 < iRows; iRow++)
    {
        // The next source row is fetched while this one is converted (the
        // processor's own prefetch does not follow mirrored or strided rows
        // well).
        const unsigned char* pucNext = aucSrc + (iRow + 1) * iSrcStride;
        for (std::ptrdiff_t k = 0; k < iRowBytes; k += 64)
        {
            _mm_prefetch((const char*)(pucNext + k), _MM_HINT_T0);
        }
        ConvertRowVbmiStep<SB, DB, SWAP, ALPHA, REV, true>(aucSrc + iRow * iSrcStride,
            aucDst + iRow * iDstStride, iQuantity, kIndex);
    }
    if (iRows > 0)
    {
        ConvertRowVbmiStep<SB, DB, SWAP, ALPHA, REV, false>(
            aucSrc + (std::ptrdiff_t)(iRows - 1) * iSrcStride,
            aucDst + (std::ptrdiff_t)(iRows - 1) * iDstStride, iQuantity, kIndex);
    }
}

#endif

// The widest level the converters may use (lowered by the tests only).
std::atomic<int> g_iPathLimit(PATH_VBMI);

bool Allowed(Path ePath)
{
    return HasPath(ePath) && g_iPathLimit.load(std::memory_order_relaxed) >= ePath;
}

#ifdef KX_PIXEL_ROWS_SIMD

bool HasVbmi()
{
    return Allowed(PATH_VBMI);
}

bool HasSsse3()
{
    return Allowed(PATH_SSSE3);
}

bool HasAvx2()
{
    return Allowed(PATH_AVX2);
}

#endif

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
RowFunction Pick()
{
#ifdef KX_PIXEL_ROWS_SIMD
    if (HasVbmi())
    {
        return &ConvertRowVbmi<SB, DB, SWAP, ALPHA, REV>;
    }
    if (HasSsse3())
    {
        return &ConvertRowSsse3<SB, DB, SWAP, ALPHA, REV>;
    }
#endif
    return &ConvertRowScalar<SB, DB, SWAP, ALPHA, REV>;
}

template <bool REV>
RowFunction PickDirection(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
#ifdef KX_PIXEL_ROWS_SIMD
    // Wider steps for the 3-byte rows and the forward rows of the common
    // layouts (the byte permutation, where there is one, serves every
    // layout).
    if (iSrcBytes == 3 && HasAvx2() && !HasVbmi())
    {
        if (iDstBytes == 3)
        {
            return REV ? &MirrorRowRGBAvx2 : &SwapRowRGBAvx2;
        }
        if (bSwap)
        {
            return &ConvertRow34Avx2<true, REV>;
        }
        return &ConvertRow34Avx2<false, REV>;
    }
    if (!REV && iSrcBytes == 3 && iDstBytes == 3 && HasSsse3() && !HasVbmi())
    {
        return &SwapRowRGBSsse3;
    }
    if (!REV && iSrcBytes == 4 && iDstBytes == 4 && HasAvx2() && !HasVbmi())
    {
        if (bSwap)
        {
            return bAlpha ? &ConvertRow44Avx2<true, true> : &ConvertRow44Avx2<true, false>;
        }
        return bAlpha ? &ConvertRow44Avx2<false, true> : &ConvertRow44Avx2<false, false>;
    }
#endif
    if (iDstBytes == 3)
    {
        return iSrcBytes == 3 ? Pick<3, 3, true, false, REV>() : Pick<4, 3, true, false, REV>();
    }
    if (iSrcBytes == 3)
    {
        return bSwap ? Pick<3, 4, true, false, REV>() : Pick<3, 4, false, false, REV>();
    }
    if (bSwap)
    {
        return bAlpha ? Pick<4, 4, true, true, REV>() : Pick<4, 4, true, false, REV>();
    }
    return bAlpha ? Pick<4, 4, false, true, REV>() : Pick<4, 4, false, false, REV>();
}

}

namespace
{

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
void ConvertFrameByRows(const unsigned char* aucSrc, std::ptrdiff_t iSrcStride,
    unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity, int iRows);

#ifdef KX_PIXEL_ROWS_SIMD

// Forward 3-byte frames at AVX2: rows without gaps on either side as one
// long row (whose steps load from 32-byte boundaries of memory), other
// frames through the stepped converter, which needs no set-up per row.
void ConvertFrameForward33Avx2(const unsigned char* aucSrc, std::ptrdiff_t iSrcStride,
    unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity, int iRows)
{
    if (iSrcStride == 3 * (std::ptrdiff_t)iQuantity && iDstStride == iSrcStride)
    {
        ConvertFrameByRows<3, 3, true, false, false>(aucSrc, iSrcStride, aucDst, iDstStride,
            iQuantity, iRows);
        return;
    }
    static const FrameFunction s_oStepped =
        PickSteppedFrame(3, 3, true, false, false, PATH_AVX2);
    s_oStepped(aucSrc, iSrcStride, aucDst, iDstStride, iQuantity, iRows);
}

#endif

// The stepped frame converters (KxPixelFrames.cpp) where there is one for
// the layout at the processor's level; the frame converters above, or the
// row converter once per row, otherwise.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
FrameFunction PickFrame()
{
#ifdef KX_PIXEL_ROWS_SIMD
    if (HasVbmi())
    {
        if (FrameFunction oStepped = PickSteppedFrame(SB, DB, SWAP, ALPHA, REV, PATH_VBMI))
        {
            return oStepped;
        }
        if (SB == 3 && DB == 3 && !REV)
        {
            return &ConvertFrameForward33;
        }
        return &ConvertFrameVbmi<SB, DB, SWAP, ALPHA, REV>;
    }
    if (HasAvx2())
    {
        if (SB == 3 && DB == 3 && !REV)
        {
            return &ConvertFrameForward33Avx2;
        }
        return PickSteppedFrame(SB, DB, SWAP, ALPHA, REV, PATH_AVX2);
    }
#endif
    return nullptr;
}

template <bool REV>
FrameFunction PickFrameDirection(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
    if (iDstBytes == 3)
    {
        return iSrcBytes == 3 ? PickFrame<3, 3, true, false, REV>()
                              : PickFrame<4, 3, true, false, REV>();
    }
    if (iSrcBytes == 3)
    {
        return bSwap ? PickFrame<3, 4, true, false, REV>() : PickFrame<3, 4, false, false, REV>();
    }
    if (bSwap)
    {
        return bAlpha ? PickFrame<4, 4, true, true, REV>() : PickFrame<4, 4, true, false, REV>();
    }
    return bAlpha ? PickFrame<4, 4, false, true, REV>() : PickFrame<4, 4, false, false, REV>();
}

// Without the byte permutation: the row converter once per row.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
void ConvertFrameByRows(const unsigned char* aucSrc, std::ptrdiff_t iSrcStride,
    unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity, int iRows)
{
    const RowFunction oRow = PickDirection<REV>(SB, DB, SWAP, ALPHA);
    if (!REV && iQuantity > 0 && iSrcStride == (std::ptrdiff_t)iQuantity * SB
        && iDstStride == (std::ptrdiff_t)iQuantity * DB)
    {
        // Rows without gaps on either side: one long row, in pieces that an
        // int counts.
        const std::ptrdiff_t iPixels = (std::ptrdiff_t)iQuantity * std::max(iRows, 0);
        const std::ptrdiff_t iPiece = 1 << 20;
        for (std::ptrdiff_t i = 0; i < iPixels; i += iPiece)
        {
            oRow(aucSrc + i * SB, aucDst + i * DB, (int)std::min(iPiece, iPixels - i));
        }
        return;
    }
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        oRow(aucSrc + iRow * iSrcStride, aucDst + iRow * iDstStride, iQuantity);
    }
}

template <bool REV>
FrameFunction PickByRows(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
    if (iDstBytes == 3)
    {
        return iSrcBytes == 3 ? &ConvertFrameByRows<3, 3, true, false, REV>
                              : &ConvertFrameByRows<4, 3, true, false, REV>;
    }
    if (iSrcBytes == 3)
    {
        return bSwap ? &ConvertFrameByRows<3, 4, true, false, REV>
                     : &ConvertFrameByRows<3, 4, false, false, REV>;
    }
    if (bSwap)
    {
        return bAlpha ? &ConvertFrameByRows<4, 4, true, true, REV>
                      : &ConvertFrameByRows<4, 4, true, false, REV>;
    }
    return bAlpha ? &ConvertFrameByRows<4, 4, false, true, REV>
                  : &ConvertFrameByRows<4, 4, false, false, REV>;
}

}

FrameFunction PickFrameConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha,
    bool bReverse)
{
    FrameFunction oFrame = bReverse ? PickFrameDirection<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                                    : PickFrameDirection<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
    if (oFrame)
    {
        return oFrame;
    }
    return bReverse ? PickByRows<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                    : PickByRows<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
}

bool HasPath(Path ePath)
{
#ifdef KX_PIXEL_ROWS_SIMD
    static const bool s_bSsse3 = __builtin_cpu_supports("ssse3");
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    static const bool s_bVbmi = __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    switch (ePath)
    {
    case PATH_SCALAR:
        return true;
    case PATH_SSSE3:
        return s_bSsse3;
    case PATH_AVX2:
        return s_bAvx2;
    case PATH_VBMI:
        return s_bVbmi;
    default:
        return false;
    }
#else
    return ePath == PATH_SCALAR;
#endif
}

void LimitPath(Path ePath)
{
    g_iPathLimit.store(ePath < PATH_SCALAR || ePath > PATH_VBMI ? PATH_VBMI : ePath,
        std::memory_order_relaxed);
}

const char* PathName(Path ePath)
{
    static const char* const s_aacName[] = {"scalar", "SSSE3", "AVX2", "AVX-512 VBMI"};
    return ePath >= PATH_SCALAR && ePath < PATH_QUANTITY ? s_aacName[ePath] : "?";
}

RowFunction PickConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha, bool bReverse)
{
    return bReverse ? PickDirection<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                    : PickDirection<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
}

}
}
