// Frame converters of the pixel rows whose every row runs as one fixed
// sequence of vector steps (not installed; picked through KxPixelRows.h).
#pragma once

#include "KxPixelRows.h"

namespace KxWm4
{
namespace PixelRows
{

// The converter of this kind for the layout at level ePath (PATH_AVX2 or
// PATH_VBMI, which the caller has checked the processor for), or null
// where that level has none for the layout. A 3-byte texel always has red
// and blue swapped.
FrameFunction PickSteppedFrame(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha,
    bool bReverse, Path ePath);

// The AVX2 converters of 3-byte pixels into 4-byte texels whose loads
// start on 32-byte boundaries (KxPixelFramesAvx2.cpp); null for the other
// layouts.
FrameFunction PickAlignedFrameAvx2(int iSrcBytes, int iDstBytes, bool bSwap, bool bReverse);

}
}
