#include "KxZncc.h"
#include "KxZnccKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Kx
{

using namespace ZnccDetail;

namespace
{

// Work buffers of one thread, kept between calls so that matching a point
// allocates nothing once they have grown to the largest window.
struct ZnccScratch
{
    std::vector<float> Template;    // zero-mean template, rows packed
    std::vector<float> PaddedTemplate; // the same, rows of a multiple of 8
    std::vector<float> Window;      // window minus its mean, padded rows
    std::vector<double> Column;     // column sums over template height
    std::vector<double> ColumnSquares;
    std::vector<double> Sum;        // placement sums, result rows
    std::vector<double> SquareSum;  // placement sums of squares
    std::vector<float> Correlation; // correlation sums, padded rows
    std::vector<float> Scores;      // scores for BestMatch
};

thread_local ZnccScratch gs_kScratch;

// Correlation sums: for each of rh result rows and rw result columns,
// out[x] = sum over the template of t(i, j) w(y + i, x + j). The vector
// paths compute whole blocks of result columns: the window rows are padded
// so that they can be read up to column 16 nb + tw - 2 (nb blocks of 16),
// and the output rows hold 16 nb values.
void CorrelateScalar(const float* afW, size_t uiWS, const float* afT,
    int iTW, int iTH, int iRW, int iRH, size_t uiOutStride, float* afOut)
{
    for (int y = 0; y < iRH; y++)
    {
        for (int x = 0; x < iRW; x++)
        {
            double dAcc = 0.0;
            for (int i = 0; i < iTH; i++)
            {
                const float* afWRow = afW + (size_t)(y + i) * uiWS + x;
                const float* afTRow = afT + (size_t)i * iTW;
                float fRow = 0.0f;
                for (int j = 0; j < iTW; j++)
                {
                    fRow += afTRow[j] * afWRow[j];
                }
                dAcc += fRow;
            }
            afOut[(size_t)y * uiOutStride + x] = (float)dAcc;
        }
    }
}

// Template mean, the template less its mean as floats (rows packed), the
// sum of squares of its differences from the mean and the sum of the
// floats; four sums at a time, so that the additions overlap.
inline __attribute__((always_inline)) double TemplateStatsBody(
    const float* afT, size_t uiTS, int iTW, int iTH, float* afOut,
    double& rdSquares, double& rdZeroMeanSum)
{
    double adSum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afT + (size_t)i * uiTS;
        int j = 0;
        for (; j + 4 <= iTW; j += 4)
        {
            for (int k = 0; k < 4; k++)
            {
                adSum[k] += (double)afRow[j + k];
            }
        }
        for (; j < iTW; j++)
        {
            adSum[0] += (double)afRow[j];
        }
    }
    const double dMean = (adSum[0] + adSum[1] + adSum[2] + adSum[3]) /
        ((double)iTW * (double)iTH);
    double adSquares[4] = {0.0, 0.0, 0.0, 0.0};
    double adFloats[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afT + (size_t)i * uiTS;
        float* afOutRow = afOut + (size_t)i * iTW;
        int j = 0;
        for (; j + 4 <= iTW; j += 4)
        {
            for (int k = 0; k < 4; k++)
            {
                const double dD = (double)afRow[j + k] - dMean;
                adSquares[k] += dD * dD;
                afOutRow[j + k] = (float)dD;
                adFloats[k] += (double)afOutRow[j + k];
            }
        }
        for (; j < iTW; j++)
        {
            const double dD = (double)afRow[j] - dMean;
            adSquares[0] += dD * dD;
            afOutRow[j] = (float)dD;
            adFloats[0] += (double)afOutRow[j];
        }
    }
    rdSquares = (adSquares[0] + adSquares[1]) + (adSquares[2] + adSquares[3]);
    rdZeroMeanSum = (adFloats[0] + adFloats[1]) + (adFloats[2] + adFloats[3]);
    return dMean;
}

// Sum of the window's samples, four sums at a time.
inline __attribute__((always_inline)) double WindowSumBody(const float* afW,
    size_t uiWS, int iWW, int iWH)
{
    double adSum[4] = {0.0, 0.0, 0.0, 0.0};
    for (int y = 0; y < iWH; y++)
    {
        const float* afRow = afW + (size_t)y * uiWS;
        int x = 0;
        for (; x + 4 <= iWW; x += 4)
        {
            for (int k = 0; k < 4; k++)
            {
                adSum[k] += (double)afRow[x + k];
            }
        }
        for (; x < iWW; x++)
        {
            adSum[0] += (double)afRow[x];
        }
    }
    return (adSum[0] + adSum[1]) + (adSum[2] + adSum[3]);
}

// The window less its mean in padded rows (zeros past the end).
inline __attribute__((always_inline)) void CentreWindowBody(const float* afW,
    size_t uiWS, int iWW, int iWH, float fMean, float* afOut, size_t uiPad)
{
    for (int y = 0; y < iWH; y++)
    {
        const float* afRow = afW + (size_t)y * uiWS;
        float* afOutRow = afOut + (size_t)y * uiPad;
        for (int x = 0; x < iWW; x++)
        {
            afOutRow[x] = afRow[x] - fMean;
        }
        for (size_t x = (size_t)iWW; x < uiPad; x++)
        {
            afOutRow[x] = 0.0f;
        }
    }
}

// The preparation of one match: everything but the correlation sums and
// the normalisation. False for a flat template.
struct FloatPrep
{
    double TNorm, ZeroMeanSum, WMean;
};

template <bool VECTOR>
inline __attribute__((always_inline)) bool PrepareBody(const float* afW,
    size_t uiWS, int iWW, int iWH, const float* afT, size_t uiTS, int iTW,
    int iTH, ZnccScratch& rkS, size_t uiPad, size_t uiSS, FloatPrep& rkP)
{
    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;
    double dSquares = 0.0;
#ifdef KX_ZNCC_X86
    if (VECTOR)
    {
        TemplateStatsAvx2(afT, uiTS, iTW, iTH, rkS.Template.data(), dSquares,
            rkP.ZeroMeanSum);
    }
    else
#endif
    {
        TemplateStatsBody(afT, uiTS, iTW, iTH, rkS.Template.data(), dSquares,
            rkP.ZeroMeanSum);
    }
    if (!(std::sqrt(dSquares / ((double)iTW * (double)iTH)) > 1e-6))
    {
        return false;
    }
    rkP.TNorm = std::sqrt(dSquares);
    BoxSumsBody(afW, uiWS, iWW, iTW, iTH, iRW, iRH, rkS.Column.data(),
        rkS.ColumnSquares.data(), rkS.Sum.data(), rkS.SquareSum.data(), uiSS);
    rkP.WMean = WindowSumBody(afW, uiWS, iWW, iWH) /
        ((double)iWW * (double)iWH);
    CentreWindowBody(afW, uiWS, iWW, iWH, (float)rkP.WMean,
        rkS.Window.data(), uiPad);
    return true;
}

bool PrepareScalar(const float* afW, size_t uiWS, int iWW, int iWH,
    const float* afT, size_t uiTS, int iTW, int iTH, ZnccScratch& rkS,
    size_t uiPad, size_t uiSS, FloatPrep& rkP)
{
    return PrepareBody<false>(afW, uiWS, iWW, iWH, afT, uiTS, iTW, iTH, rkS,
        uiPad, uiSS, rkP);
}

#ifdef KX_ZNCC_X86
__attribute__((target("avx2,fma"))) bool PrepareAvx2(const float* afW,
    size_t uiWS, int iWW, int iWH, const float* afT, size_t uiTS, int iTW,
    int iTH, ZnccScratch& rkS, size_t uiPad, size_t uiSS, FloatPrep& rkP)
{
    return PrepareBody<true>(afW, uiWS, iWW, iWH, afT, uiTS, iTW, iTH, rkS,
        uiPad, uiSS, rkP);
}
#endif

void NormaliseRowScalar(const NormRow& rkRow, int iFrom, int iRW,
    double dInvN, double dTNorm, double dMeanShare)
{
    for (int x = iFrom; x < iRW; x++)
    {
        const double dSum = rkRow.Sum[x];
        const double dSum2 = rkRow.Sum2[x];
        const double dVar = std::max(dSum2 - dSum * dSum * dInvN, 0.0);
        rkRow.Out[x] = Score((double)rkRow.Corr[x] + dMeanShare, dVar, dSum2, dTNorm);
    }
}

}

namespace ZnccDetail
{

#ifdef KX_ZNCC_X86
bool HasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool HasAvx512()
{
    __builtin_cpu_init();
    return HasAvx2() && __builtin_cpu_supports("avx512f");
}
#endif

// First best of row-ordered scores.
void BestOf(const float* afScores, int iRW, int iRH, double& rdMax,
    int& riX, int& riY)
{
    const size_t uiCount = (size_t)iRW * iRH;
    size_t uiBest = 0;
    float fBest = afScores[0];
    for (size_t i = 1; i < uiCount; i++)
    {
        if (afScores[i] > fBest)
        {
            fBest = afScores[i];
            uiBest = i;
        }
    }
    rdMax = fBest;
    riX = (int)(uiBest % (size_t)iRW);
    riY = (int)(uiBest / (size_t)iRW);
}

bool ComputeScores(const float* afWindow, size_t uiWS, int iWW, int iWH,
    const float* afTemplate, size_t uiTS, int iTW, int iTH,
    ZnccKernel::ePath ePath, float* afScores)
{
    if (!afWindow || !afTemplate || !afScores || iTW <= 0 || iTH <= 0 ||
        iWW < iTW || iWH < iTH || !ZnccKernel::Available(ePath))
    {
        return false;
    }
    ZnccScratch& rkS = gs_kScratch;
    const int iN = iTW * iTH;
    const double dInvN = 1.0 / (double)iN;
    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;

    // The template less its mean (its floats summed back into the mean's
    // share below), the placement sums of the window and the window less
    // its mean, in rows padded for whole blocks of result columns: the
    // correlation sums stay small, so float sums lose nothing that shows
    // in the score.
    const int iBlocks = (iRW + 15) / 16;
    const size_t uiPad = ((size_t)16 * iBlocks + iTW + 8 + 15) &
        ~(size_t)15;
    const size_t uiSS = (size_t)iRW;
    rkS.Template.resize((size_t)iN);
    rkS.Column.resize((size_t)iWW);
    rkS.ColumnSquares.resize((size_t)iWW);
    rkS.Sum.resize(uiSS * (size_t)iRH);
    rkS.SquareSum.resize(uiSS * (size_t)iRH);
    rkS.Window.resize(uiPad * (size_t)iWH);
    FloatPrep kPrep;
    bool bTextured;
#ifdef KX_ZNCC_X86
    if (ePath != ZnccKernel::PATH_SCALAR)
    {
        bTextured = PrepareAvx2(afWindow, uiWS, iWW, iWH, afTemplate, uiTS,
            iTW, iTH, rkS, uiPad, uiSS, kPrep);
    }
    else
#endif
    {
        bTextured = PrepareScalar(afWindow, uiWS, iWW, iWH, afTemplate, uiTS,
            iTW, iTH, rkS, uiPad, uiSS, kPrep);
    }
    if (!bTextured)
    {
        return false;
    }
    const double dTNorm = kPrep.TNorm;
    const double dZeroMeanSum = kPrep.ZeroMeanSum;
    const float fWMean = (float)kPrep.WMean;

    const size_t uiCS = (size_t)16 * iBlocks;
    rkS.Correlation.resize(uiCS * (size_t)iRH);
#ifdef KX_ZNCC_X86
    if (ePath != ZnccKernel::PATH_SCALAR)
    {
        // Columns left over after blocks of 8 go one at a time along the
        // template rows where that costs less than one more block (a
        // column costs about tp / 8 of the block's tw multiplications
        // per template row, plus the horizontal sums).
        const int iTP = (iTW + 7) & ~7;
        const int iTail = iRW % 8;
        const int iMain = iTail != 0 && 10 * iTail * (iTP / 8) < 8 * iTW
            ? iRW - iTail : iRW;
        // Blocks of 16 where they cover the row with no more lanes than
        // blocks of 8 (an AVX-512 instruction costs about two AVX2 ones on
        // some processors).
        if (ePath == ZnccKernel::PATH_AVX512 &&
            2 * ((iMain + 15) / 16) <= (iMain + 7) / 8)
        {
            CorrelateAvx512(rkS.Window.data(), uiPad, rkS.Template.data(),
                iTW, iTH, iMain, iRH, uiCS, rkS.Correlation.data());
        }
        else
        {
            CorrelateAvx2(rkS.Window.data(), uiPad, rkS.Template.data(), iTW,
                iTH, iMain, iRH, uiCS, rkS.Correlation.data());
        }
        if (iMain < iRW)
        {
            rkS.PaddedTemplate.assign((size_t)iTP * iTH, 0.0f);
            for (int i = 0; i < iTH; i++)
            {
                std::copy(rkS.Template.data() + (size_t)i * iTW,
                    rkS.Template.data() + (size_t)(i + 1) * iTW,
                    rkS.PaddedTemplate.data() + (size_t)i * iTP);
            }
            CorrelateColumnsAvx2(rkS.Window.data(), uiPad,
                rkS.PaddedTemplate.data(), iTP, iTH, iMain, iRW, iRH, uiCS,
                rkS.Correlation.data());
        }
    }
    else
#endif
    {
        CorrelateScalar(rkS.Window.data(), uiPad, rkS.Template.data(), iTW,
            iTH, iRW, iRH, uiCS, rkS.Correlation.data());
    }
    const double dMeanShare = (double)fWMean * dZeroMeanSum;

    // Normalisation as matchTemplate does it: a window whose variance is
    // lost in rounding counts as flat and scores 0; a correlation just
    // above the product of the norms (rounding) scores +-1.
    for (int y = 0; y < iRH; y++)
    {
        NormRow kRow;
        kRow.Sum = rkS.Sum.data() + (size_t)y * uiSS;
        kRow.Sum2 = rkS.SquareSum.data() + (size_t)y * uiSS;
        kRow.Corr = rkS.Correlation.data() + (size_t)y * uiCS;
        kRow.Out = afScores + (size_t)y * iRW;
        int x = 0;
#ifdef KX_ZNCC_X86
        if (ePath != ZnccKernel::PATH_SCALAR)
        {
            x = NormaliseRowAvx2(kRow, iRW, dInvN, dTNorm, dMeanShare);
        }
#endif
        NormaliseRowScalar(kRow, x, iRW, dInvN, dTNorm, dMeanShare);
    }
    return true;
}

}

ZnccKernel::ePath ZnccKernel::BestPath()
{
#ifdef KX_ZNCC_X86
    static const ePath s_eBest = HasAvx512() ? PATH_AVX512
        : HasAvx2() ? PATH_AVX2 : PATH_SCALAR;
    return s_eBest;
#else
    return PATH_SCALAR;
#endif
}

bool ZnccKernel::Available(ePath ePath)
{
    switch (ePath)
    {
    case PATH_SCALAR:
        return true;
    case PATH_AVX2:
        return BestPath() >= PATH_AVX2;
    case PATH_AVX512:
        return BestPath() == PATH_AVX512;
    }
    return false;
}

const char* ZnccKernel::PathName(ePath ePath)
{
    switch (ePath)
    {
    case PATH_SCALAR:
        return "scalar";
    case PATH_AVX2:
        return "AVX2";
    case PATH_AVX512:
        return "AVX-512";
    }
    return "";
}

bool ZnccKernel::Scores(const float* afWindow, size_t uiWindowStride,
    int iWW, int iWH, const float* afTemplate, size_t uiTemplateStride,
    int iTW, int iTH, float* afScores, ePath ePath)
{
    return ComputeScores(afWindow, uiWindowStride, iWW, iWH, afTemplate,
        uiTemplateStride, iTW, iTH, ePath, afScores);
}

bool ZnccKernel::BestMatch(const float* afWindow, size_t uiWindowStride,
    int iWW, int iWH, const float* afTemplate, size_t uiTemplateStride,
    int iTW, int iTH, double& rdMax, int& riX, int& riY, ePath ePath)
{
    if (iTW <= 0 || iTH <= 0 || iWW < iTW || iWH < iTH)
    {
        return false;
    }
    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;
    std::vector<float>& rkScores = gs_kScratch.Scores;
    rkScores.resize((size_t)iRW * iRH);
    if (!ComputeScores(afWindow, uiWindowStride, iWW, iWH, afTemplate,
        uiTemplateStride, iTW, iTH, ePath, rkScores.data()))
    {
        return false;
    }
    BestOf(rkScores.data(), iRW, iRH, rdMax, riX, riY);
    return true;
}

}
