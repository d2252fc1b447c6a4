// The converters of each instruction-set level behind the pickers of
// KxPixelRows.cpp (not installed): the pixel-by-pixel code, which every
// level also uses for the pixels at the ends of its rows, and the vector
// converters of KxPixelRowsSsse3.cpp, KxPixelRowsAvx2.cpp and
// KxPixelRowsVbmi.cpp, made there for every layout of KX_PIXEL_ROW_LAYOUTS.
#pragma once

#include "KxPixelRows.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#define KX_PIXEL_ROWS_SIMD 1
#endif

namespace KxWm4
{
namespace PixelRows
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

// The source byte of channel c (0 to 3) of a texel, counted from its pixel.
constexpr int ChannelByte(int c, bool bSwap)
{
    return c < 3 ? (bSwap ? 2 - c : c) : 3;
}

#ifdef KX_PIXEL_ROWS_SIMD

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("ssse3"))) void ConvertRowSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);
__attribute__((target("ssse3"))) void SwapRowRGBSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);

template <bool SWAP, bool ALPHA>
__attribute__((target("avx2"))) void ConvertRow44Avx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);
__attribute__((target("avx2"))) void SwapRowRGBAvx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);
__attribute__((target("avx2"))) void MirrorRowRGBAvx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);
template <bool SWAP, bool REV>
__attribute__((target("avx2"))) void ConvertRow34Avx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity);

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertRowVbmi(
    const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity);
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertFrameForward33(
    const unsigned char* aucSrc, std::ptrdiff_t iSrcStride, unsigned char* aucDst,
    std::ptrdiff_t iDstStride, int iQuantity, int iRows);
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ConvertFrameVbmi(
    const unsigned char* aucSrc, std::ptrdiff_t iSrcStride, unsigned char* aucDst,
    std::ptrdiff_t iDstStride, int iQuantity, int iRows);

#endif

}
}

// Every layout the pickers ask for, as X(source bytes, texel bytes, swap,
// alpha, reverse): 3-byte texels always have red and blue swapped, alpha
// is copied only between 4-byte pixels and texels.
#define KX_PIXEL_ROW_LAYOUTS(X) \
    X(3, 3, true, false, false) X(3, 3, true, false, true) \
    X(4, 3, true, false, false) X(4, 3, true, false, true) \
    X(3, 4, false, false, false) X(3, 4, false, false, true) \
    X(3, 4, true, false, false) X(3, 4, true, false, true) \
    X(4, 4, false, false, false) X(4, 4, false, false, true) \
    X(4, 4, false, true, false) X(4, 4, false, true, true) \
    X(4, 4, true, false, false) X(4, 4, true, false, true) \
    X(4, 4, true, true, false) X(4, 4, true, true, true)
