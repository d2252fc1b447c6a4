// Row converters shared by the image codec and the screen polygon (not
// installed), with the processor check in one place: SSSE3, AVX2 and
// AVX-512 VBMI steps where the processor has them, plain code otherwise.
#pragma once

#include <cstddef>

namespace KxWm4
{
namespace PixelRows
{

// A row of n source pixels (blue, green, red, then an optional fourth byte)
// becomes n texels: red and blue swapped when asked, the source's fourth
// byte copied when alpha is asked, otherwise the fourth byte of a 4-byte
// texel left as it is. A reversed row is mirrored (texel i comes from source
// pixel n - 1 - i).
typedef void (*RowFunction)(const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity);

// The converter for rows of iSrcBytes-byte pixels (3 or 4) into
// iDstBytes-byte texels (3 or 4); a 3-byte texel always has red and blue
// swapped. bReverse mirrors the row.
RowFunction PickConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha, bool bReverse);

// iRows rows of iQuantity pixels each, row r read from aucSrc + r iSrcStride
// and written to aucDst + r iDstStride, as the row converter would (both
// strides at least a row's bytes). The bytes between the end of one
// destination row and the start of the next may be overwritten; every byte
// from the first source row's start to the last one's end may be read.
typedef void (*FrameFunction)(const unsigned char* aucSrc, std::ptrdiff_t iSrcStride,
    unsigned char* aucDst, std::ptrdiff_t iDstStride, int iQuantity, int iRows);

FrameFunction PickFrameConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha,
    bool bReverse);

// The instruction-set levels of the converters, narrowest first (a level
// without a converter of its own for a layout uses the next narrower one).
enum Path
{
    PATH_SCALAR,
    PATH_SSSE3,
    PATH_AVX2,
    PATH_VBMI,
    PATH_QUANTITY
};

// Whether this processor can run the converters of level ePath.
bool HasPath(Path ePath);

// For the tests: the converters picked from now on use no level above
// ePath (PATH_VBMI, the default, leaves the choice to the processor).
// Converters picked earlier are not affected.
void LimitPath(Path ePath);

const char* PathName(Path ePath);

}
}
