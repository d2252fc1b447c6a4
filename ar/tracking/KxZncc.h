// Direct zero-mean normalised cross-correlation (ZNCC) of a small template
// over a small window, the matching step of the patch trackers.
//
// The scores are those of OpenCV's matchTemplate in its TM_CCOEFF_NORMED
// method (same normalisation, same handling of flat windows), computed
// directly instead of through the Fourier transform, which costs far more
// on windows of a few dozen pixels: the window sums for the means and
// norms are running sums slid over the window, the correlation sums come
// from a vectorised loop chosen at run time (AVX-512 or AVX2 with FMA
// where the processor has them, a scalar loop otherwise). 8-bit samples
// have a kernel of their own whose sums are exact integers (VNNI byte
// products or 16-bit products, chosen the same way); only the square root
// and the division round.
#pragma once

#include <cstddef>

namespace Kx
{

class ZnccKernel
{
public:
    enum ePath
    {
        PATH_SCALAR = 0,
        PATH_AVX2 = 1,
        PATH_AVX512 = 2
    };

    // Paths of the 8-bit kernel, whose correlation sums are exact integers:
    // vpmaddwd on 16-bit values (AVX2), vpdpbusd on bytes (AVX-VNNI on 256
    // bits; AVX-512 VNNI on 512 bits, or 256 for narrow results).
    enum eBytePath
    {
        BYTES_SCALAR = 0,
        BYTES_AVX2 = 1,
        BYTES_AVX_VNNI = 2,
        BYTES_AVX512_VNNI = 3
    };

    // The fastest path this processor can run, chosen once.
    static ePath BestPath();
    static bool Available(ePath ePath);
    static const char* PathName(ePath ePath);

    // Scores of every placement of the tw x th template inside the
    // ww x wh window: (ww - tw + 1) x (wh - th + 1) values, row by row,
    // into afScores. Strides are in floats. False, writing nothing, when
    // the template is empty or flat (no texture to find), when the window
    // is smaller than the template, or when the path is not available.
    static bool Scores(const float* afWindow, size_t uiWindowStride,
        int iWW, int iWH, const float* afTemplate, size_t uiTemplateStride,
        int iTW, int iTH, float* afScores, ePath ePath);

    // The best score and its placement (the first in row order among
    // equal scores, as cv::minMaxLoc reports it). False as above.
    static bool BestMatch(const float* afWindow, size_t uiWindowStride,
        int iWW, int iWH, const float* afTemplate, size_t uiTemplateStride,
        int iTW, int iTH, double& rdMax, int& riX, int& riY,
        ePath ePath = BestPath());

    // The same for 8-bit samples (strides in bytes), the same scores.
    // Templates of more than 32768 samples, whose sums would not fit 32
    // bits, go through the float kernel.
    static eBytePath BestBytePath();
    static bool Available(eBytePath ePath);
    static const char* PathName(eBytePath ePath);
    static bool Scores(const unsigned char* aucWindow, size_t uiWindowStride,
        int iWW, int iWH, const unsigned char* aucTemplate,
        size_t uiTemplateStride, int iTW, int iTH, float* afScores,
        eBytePath ePath);
    static bool BestMatch(const unsigned char* aucWindow,
        size_t uiWindowStride, int iWW, int iWH,
        const unsigned char* aucTemplate, size_t uiTemplateStride, int iTW,
        int iTH, double& rdMax, int& riX, int& riY,
        eBytePath ePath = BestBytePath());
};

}
