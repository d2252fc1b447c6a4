// The AVX-512 VBMI row and frame converters of the pixel rows (one byte
// permutation over a 64-byte register).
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

}

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertRowVbmi(
    const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity)
{
    static const VbmiIndex<SB, DB, SWAP, ALPHA, REV> s_kIndex;
    ConvertRowVbmiStep<SB, DB, SWAP, ALPHA, REV, false>(aucSrc, aucDst, iQuantity,
        _mm512_load_si512((const void*)s_kIndex.Index));
}

namespace
{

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

    // The permutations of a step's three blocks, and the bytes of each that
    // come from the third vector it reaches (the index's top bit set).
    struct StepIndex
    {
        __m512i Index[3];
        __mmask64 Far[3];
    };

    // The three blocks of a step from its five aligned vectors: block k
    // from vectors k and k + 1, and vector k + 2 where it reaches that far.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline void
    Blocks(const StepIndex& rkIdx, __m512i kW0, __m512i kW1, __m512i kW2, __m512i kW3,
        __m512i kW4, __m512i& rkT0, __m512i& rkT1, __m512i& rkT2)
    {
        rkT0 = _mm512_permutex2var_epi8(kW0, rkIdx.Index[0], kW1);
        rkT1 = _mm512_permutex2var_epi8(kW1, rkIdx.Index[1], kW2);
        rkT2 = _mm512_permutex2var_epi8(kW2, rkIdx.Index[2], kW3);
        if (rkIdx.Far[0])
        {
            rkT0 = _mm512_mask_permutexvar_epi8(rkT0, rkIdx.Far[0], rkIdx.Index[0], kW2);
        }
        if (rkIdx.Far[1])
        {
            rkT1 = _mm512_mask_permutexvar_epi8(rkT1, rkIdx.Far[1], rkIdx.Index[1], kW3);
        }
        if (rkIdx.Far[2])
        {
            rkT2 = _mm512_mask_permutexvar_epi8(rkT2, rkIdx.Far[2], rkIdx.Index[2], kW4);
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
        StepIndex kIdx;
        kIdx.Index[0] = _mm512_add_epi8(
            _mm512_load_si512((const void*)rkT.Index[Q0]), _mm512_set1_epi8((char)m));
        kIdx.Index[1] =
            _mm512_add_epi8(_mm512_load_si512((const void*)rkT.Index[(Q0 + 1) % 3]),
                _mm512_set1_epi8((char)(m + D1)));
        kIdx.Index[2] =
            _mm512_add_epi8(_mm512_load_si512((const void*)rkT.Index[(Q0 + 2) % 3]),
                _mm512_set1_epi8((char)(m + D2)));
        for (int k = 0; k < 3; k++)
        {
            kIdx.Far[k] = _mm512_movepi8_mask(kIdx.Index[k]);
        }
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
            __m512i kT0, kT1, kT2;
            Blocks(kIdx, kW0, kW1, kW2, kW3, kW4, kT0, kT1, kT2);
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
            __m512i kT0, kT1, kT2;
            Blocks(kIdx, kW0, kW1, kW2, kW3, kW4, kT0, kT1, kT2);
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

}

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

#define KX_VBMI_CONVERTERS(SB, DB, SWAP, ALPHA, REV) \
    template void ConvertRowVbmi<SB, DB, SWAP, ALPHA, REV>(const unsigned char*, \
        unsigned char*, int); \
    template void ConvertFrameVbmi<SB, DB, SWAP, ALPHA, REV>(const unsigned char*, \
        std::ptrdiff_t, unsigned char*, std::ptrdiff_t, int, int);
KX_PIXEL_ROW_LAYOUTS(KX_VBMI_CONVERTERS)
#undef KX_VBMI_CONVERTERS

}
}

#endif
