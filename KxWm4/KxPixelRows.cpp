/*
 * Picks the row or frame converter for a pixel layout at the widest instruction-set level allowed.
 * A level counts only where HasPath reports it and the test limit is at least that level. Row
 * picking takes the AVX2 converters only where AVX2 is allowed and VBMI is not; otherwise Pick
 * falls from VBMI to SSSE3 to plain code. Frame picking tries the stepped and VBMI or AVX2 frame
 * converters first. Where those give null, ConvertFrameByRows runs the picked row converter,
 * either once per row or over packed rows as one long row.
 */
#include "KxPixelRows.h"
#include "KxPixelFrames.h"
#include "KxPixelRowKernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace KxWm4
{
namespace PixelRows
{

namespace
{

// The widest level the converters may use (lowered by the tests only).
std::atomic<int> g_iPathLimit(PATH_VBMI);

// Relaxed ordering is enough here: the limit is a lone value, and no other data is published
// through it.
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

// There is no AVX2 case here: at AVX2 without VBMI, layouts that PickDirection gives no AVX2
// converter use the SSSE3 code.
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

// Every AVX2 and SSSE3 shortcut below needs !HasVbmi(), so a VBMI processor always reaches the
// VBMI converters through Pick.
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
    // bSwap and bAlpha are ignored for 3-byte texels, and bAlpha for 3-byte pixels, so only the
    // layouts of KX_PIXEL_ROW_LAYOUTS are ever instantiated.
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
    // With both strides equal to a packed row, the frame is one run of bytes. ConvertFrameByRows
    // then walks it as one long row, so the row converter sets up its alignment once for the frame
    // instead of once per row.
    if (iSrcStride == 3 * (std::ptrdiff_t)iQuantity && iDstStride == iSrcStride)
    {
        ConvertFrameByRows<3, 3, true, false, false>(aucSrc, iSrcStride, aucDst, iDstStride,
            iQuantity, iRows);
        return;
    }
    // The stepped converter is picked on the first strided call and kept for every later one, so a
    // later LimitPath does not change it.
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
    // At VBMI the branch never returns null: forward 3-to-3 frames without a stepped converter use
    // ConvertFrameForward33, and every other layout uses ConvertFrameVbmi.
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
        // This may be null for a layout with no AVX2 stepped converter; PickFrameConversion then
        // uses the row-by-row frame.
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
    // The row converter is picked on every call, at the levels allowed at that moment.
    const RowFunction oRow = PickDirection<REV>(SB, DB, SWAP, ALPHA);
    // Mirrored frames are excluded because one long mirrored row would also reverse the order of
    // the rows. iQuantity > 0 keeps empty rows on the per-row loop.
    if (!REV && iQuantity > 0 && iSrcStride == (std::ptrdiff_t)iQuantity * SB
        && iDstStride == (std::ptrdiff_t)iQuantity * DB)
    {
        // Rows without gaps on either side: one long row, in pieces that an
        // int counts.
        const std::ptrdiff_t iPixels = (std::ptrdiff_t)iQuantity * std::max(iRows, 0);
        // Pieces of 2^20 pixels keep each count within an int. For example, 1000 pixels by 3000
        // rows is 3,000,000 pixels, converted as 1,048,576, 1,048,576 and 902,848. Piece edges may
        // fall inside a row, since forward texel i comes from pixel i alone. A negative row count
        // converts nothing.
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

// A null means no frame converter at this level for the layout. The row-by-row frame covers every
// layout, so this never returns null.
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
    // Each processor query runs once, at the first call, and its result is kept from then on.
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
    // PATH_QUANTITY and any value outside the enum count as unsupported.
    default:
        return false;
    }
#else
    return ePath == PATH_SCALAR;
#endif
}

void LimitPath(Path ePath)
{
    // A value outside the levels resets the limit to PATH_VBMI, which means no limit. HasPath
    // ignores the limit; only Allowed applies it.
    g_iPathLimit.store(ePath < PATH_SCALAR || ePath > PATH_VBMI ? PATH_VBMI : ePath,
        std::memory_order_relaxed);
}

const char* PathName(Path ePath)
{
    static const char* const s_aacName[] = {"scalar", "SSSE3", "AVX2", "AVX-512 VBMI"};
    // Names are indexed by enum value, so they follow the order of Path; values out of range give
    // "?".
    return ePath >= PATH_SCALAR && ePath < PATH_QUANTITY ? s_aacName[ePath] : "?";
}

RowFunction PickConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha, bool bReverse)
{
    return bReverse ? PickDirection<true>(iSrcBytes, iDstBytes, bSwap, bAlpha)
                    : PickDirection<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
}

}
}
