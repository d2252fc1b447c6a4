#include "KxZncc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_ZNCC_X86 1
#endif

namespace Kx
{

namespace
{

// Work buffers of one thread, kept between calls so that matching a point
// allocates nothing once they have grown to the largest window.
struct ZnccScratch
{
    std::vector<float> Template;    // zero-mean template, rows packed
    std::vector<float> Window;      // window minus its mean, padded rows
    std::vector<double> Sum;        // integral image of the window
    std::vector<double> SquareSum;  // integral image of its squares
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

#ifdef KX_ZNCC_X86

// NB blocks of 8 neighbouring result columns of one result row. Each
// template value is broadcast once and multiplied into all blocks; U
// neighbouring template columns go to separate sums so that the additions
// do not wait on each other (more of them when there are few blocks).
template <int NB, int U, int R>
__attribute__((target("avx2,fma"))) inline void CorrelateBlocksAvx2(
    const float* afW, size_t uiWS, const float* afT, int iTW, int iTH,
    float* afOut, size_t uiOutStride)
{
    __m256 akSum[R][U][NB];
    for (int r = 0; r < R; r++)
    {
        for (int u = 0; u < U; u++)
        {
            for (int b = 0; b < NB; b++)
            {
                akSum[r][u][b] = _mm256_setzero_ps();
            }
        }
    }
    for (int i = 0; i < iTH; i++)
    {
        const float* afWRow = afW + (size_t)i * uiWS;
        const float* afTRow = afT + (size_t)i * iTW;
        int j = 0;
        for (; j + U <= iTW; j += U)
        {
            for (int u = 0; u < U; u++)
            {
                const __m256 kT = _mm256_broadcast_ss(afTRow + j + u);
                for (int r = 0; r < R; r++)
                {
                    for (int b = 0; b < NB; b++)
                    {
                        akSum[r][u][b] = _mm256_fmadd_ps(kT, _mm256_loadu_ps(afWRow +
                            (size_t)r * uiWS + j + u + 8 * b),
                            akSum[r][u][b]);
                    }
                }
            }
        }
        for (int u = 0; j < iTW; j++, u++)
        {
            const __m256 kT = _mm256_broadcast_ss(afTRow + j);
            for (int r = 0; r < R; r++)
            {
                for (int b = 0; b < NB; b++)
                {
                    akSum[r][u][b] = _mm256_fmadd_ps(kT, _mm256_loadu_ps(afWRow +
                        (size_t)r * uiWS + j + 8 * b), akSum[r][u][b]);
                }
            }
        }
    }
    for (int r = 0; r < R; r++)
    {
        for (int b = 0; b < NB; b++)
        {
            __m256 kTotal = akSum[r][0][b];
            for (int u = 1; u < U; u++)
            {
                kTotal = _mm256_add_ps(kTotal, akSum[r][u][b]);
            }
            _mm256_storeu_ps(afOut + (size_t)r * uiOutStride + 8 * b, kTotal);
        }
    }
}

// The same with blocks of 16 result columns.
template <int NB, int U, int R>
__attribute__((target("avx512f"))) inline void CorrelateBlocksAvx512(
    const float* afW, size_t uiWS, const float* afT, int iTW, int iTH,
    float* afOut, size_t uiOutStride)
{
    __m512 akSum[R][U][NB];
    for (int r = 0; r < R; r++)
    {
        for (int u = 0; u < U; u++)
        {
            for (int b = 0; b < NB; b++)
            {
                akSum[r][u][b] = _mm512_setzero_ps();
            }
        }
    }
    for (int i = 0; i < iTH; i++)
    {
        const float* afWRow = afW + (size_t)i * uiWS;
        const float* afTRow = afT + (size_t)i * iTW;
        int j = 0;
        for (; j + U <= iTW; j += U)
        {
            for (int u = 0; u < U; u++)
            {
                const __m512 kT = _mm512_set1_ps(afTRow[j + u]);
                for (int r = 0; r < R; r++)
                {
                    for (int b = 0; b < NB; b++)
                    {
                        akSum[r][u][b] = _mm512_fmadd_ps(kT, _mm512_loadu_ps(afWRow +
                            (size_t)r * uiWS + j + u + 16 * b),
                            akSum[r][u][b]);
                    }
                }
            }
        }
        for (int u = 0; j < iTW; j++, u++)
        {
            const __m512 kT = _mm512_set1_ps(afTRow[j]);
            for (int r = 0; r < R; r++)
            {
                for (int b = 0; b < NB; b++)
                {
                    akSum[r][u][b] = _mm512_fmadd_ps(kT, _mm512_loadu_ps(afWRow +
                        (size_t)r * uiWS + j + 16 * b), akSum[r][u][b]);
                }
            }
        }
    }
    for (int r = 0; r < R; r++)
    {
        for (int b = 0; b < NB; b++)
        {
            __m512 kTotal = akSum[r][0][b];
            for (int u = 1; u < U; u++)
            {
                kTotal = _mm512_add_ps(kTotal, akSum[r][u][b]);
            }
            _mm512_storeu_ps(afOut + (size_t)r * uiOutStride + 16 * b, kTotal);
        }
    }
}

// Two result rows at a time share each broadcast template value (the loads,
// not the multiplications, limit these loops); an odd last row goes alone.
template <int R>
__attribute__((target("avx512f"))) inline void CorrelateRowsAvx512(
    const float* afW, size_t uiWS, const float* afT, int iTW, int iTH,
    int iBlocks, size_t uiOutStride, float* afOut)
{
    int b = 0;
    for (; b + 3 <= iBlocks; b += 3)
    {
        CorrelateBlocksAvx512<3, 2, R>(afW + 16 * b, uiWS, afT,
            iTW, iTH, afOut + 16 * b, uiOutStride);
    }
    switch (iBlocks - b)
    {
    case 2:
        CorrelateBlocksAvx512<2, 2, R>(afW + 16 * b, uiWS, afT, iTW, iTH,
            afOut + 16 * b, uiOutStride);
        break;
    case 1:
        CorrelateBlocksAvx512<1, R == 1 ? 4 : 2, R>(afW + 16 * b, uiWS, afT,
            iTW, iTH, afOut + 16 * b, uiOutStride);
        break;
    }
}

__attribute__((target("avx512f"))) void CorrelateAvx512(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut)
{
    const int iBlocks = (iRW + 15) / 16;
    int y = 0;
    for (; y + 2 <= iRH; y += 2)
    {
        CorrelateRowsAvx512<2>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
    if (y < iRH)
    {
        CorrelateRowsAvx512<1>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
}

template <int R>
__attribute__((target("avx2,fma"))) inline void CorrelateRowsAvx2(
    const float* afW, size_t uiWS, const float* afT, int iTW, int iTH,
    int iBlocks, size_t uiOutStride, float* afOut)
{
    int b = 0;
    for (; b + 3 <= iBlocks; b += 3)
    {
        CorrelateBlocksAvx2<3, R == 1 ? 2 : 1, R>(afW + 8 * b, uiWS, afT,
            iTW, iTH, afOut + 8 * b, uiOutStride);
    }
    switch (iBlocks - b)
    {
    case 2:
        CorrelateBlocksAvx2<2, R == 1 ? 2 : 1, R>(afW + 8 * b, uiWS, afT,
            iTW, iTH, afOut + 8 * b, uiOutStride);
        break;
    case 1:
        CorrelateBlocksAvx2<1, R == 1 ? 4 : 2, R>(afW + 8 * b, uiWS, afT,
            iTW, iTH, afOut + 8 * b, uiOutStride);
        break;
    }
}

__attribute__((target("avx2,fma"))) void CorrelateAvx2(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut)
{
    const int iBlocks = (iRW + 7) / 8;
    int y = 0;
    for (; y + 2 <= iRH; y += 2)
    {
        CorrelateRowsAvx2<2>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
    if (y < iRH)
    {
        CorrelateRowsAvx2<1>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
}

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

// One result row of the normalisation: integral rows above and below the
// template's placements, the correlation sums and the scores.
struct NormRow
{
    const double* Top;
    const double* Bottom;
    const double* Top2;
    const double* Bottom2;
    const float* Corr;
    float* Out;
};

void NormaliseRowScalar(const NormRow& rkRow, int iFrom, int iTW, int iRW,
    double dInvN, double dTNorm, double dMeanShare)
{
    for (int x = iFrom; x < iRW; x++)
    {
        const double dSum = rkRow.Bottom[x + iTW] - rkRow.Top[x + iTW] -
            rkRow.Bottom[x] + rkRow.Top[x];
        const double dSum2 = rkRow.Bottom2[x + iTW] - rkRow.Top2[x + iTW] -
            rkRow.Bottom2[x] + rkRow.Top2[x];
        const double dVar = std::max(dSum2 - dSum * dSum * dInvN, 0.0);
        double dT = 0.0;
        if (dVar > std::min(0.5, 10.0 * FLT_EPSILON * dSum2))
        {
            dT = std::sqrt(dVar) * dTNorm;
        }
        double dNum = (double)rkRow.Corr[x] + dMeanShare;
        if (std::fabs(dNum) < dT)
        {
            dNum /= dT;
        }
        else if (std::fabs(dNum) < dT * 1.125)
        {
            dNum = dNum > 0.0 ? 1.0 : -1.0;
        }
        else
        {
            dNum = 0.0;
        }
        rkRow.Out[x] = (float)dNum;
    }
}

#ifdef KX_ZNCC_X86
// The same four placements at a time, in double precision; returns the
// first column it left to the scalar loop.
__attribute__((target("avx2,fma"))) int NormaliseRowAvx2(
    const NormRow& rkRow, int iTW, int iRW, double dInvN, double dTNorm,
    double dMeanShare)
{
    const __m256d kInvN = _mm256_set1_pd(dInvN);
    const __m256d kTNorm = _mm256_set1_pd(dTNorm);
    const __m256d kShare = _mm256_set1_pd(dMeanShare);
    const __m256d kZero = _mm256_setzero_pd();
    const __m256d kHalf = _mm256_set1_pd(0.5);
    const __m256d kEps = _mm256_set1_pd(10.0 * FLT_EPSILON);
    const __m256d kNear = _mm256_set1_pd(1.125);
    const __m256d kOne = _mm256_set1_pd(1.0);
    const __m256d kSignBit = _mm256_set1_pd(-0.0);
    int x = 0;
    for (; x + 4 <= iRW; x += 4)
    {
        const __m256d kSum = _mm256_add_pd(
            _mm256_sub_pd(_mm256_loadu_pd(rkRow.Bottom + x + iTW),
                _mm256_loadu_pd(rkRow.Top + x + iTW)),
            _mm256_sub_pd(_mm256_loadu_pd(rkRow.Top + x),
                _mm256_loadu_pd(rkRow.Bottom + x)));
        const __m256d kSum2 = _mm256_add_pd(
            _mm256_sub_pd(_mm256_loadu_pd(rkRow.Bottom2 + x + iTW),
                _mm256_loadu_pd(rkRow.Top2 + x + iTW)),
            _mm256_sub_pd(_mm256_loadu_pd(rkRow.Top2 + x),
                _mm256_loadu_pd(rkRow.Bottom2 + x)));
        const __m256d kVar = _mm256_max_pd(_mm256_sub_pd(kSum2,
            _mm256_mul_pd(_mm256_mul_pd(kSum, kSum), kInvN)), kZero);
        const __m256d kLimit = _mm256_min_pd(kHalf, _mm256_mul_pd(kEps,
            kSum2));
        const __m256d kT = _mm256_and_pd(
            _mm256_cmp_pd(kVar, kLimit, _CMP_GT_OQ),
            _mm256_mul_pd(_mm256_sqrt_pd(kVar), kTNorm));
        const __m256d kNum = _mm256_add_pd(_mm256_cvtps_pd(
            _mm_loadu_ps(rkRow.Corr + x)), kShare);
        const __m256d kAbs = _mm256_andnot_pd(kSignBit, kNum);
        const __m256d kInside = _mm256_cmp_pd(kAbs, kT, _CMP_LT_OQ);
        const __m256d kNearly = _mm256_cmp_pd(kAbs, _mm256_mul_pd(kT, kNear),
            _CMP_LT_OQ);
        const __m256d kUnit = _mm256_or_pd(kOne,
            _mm256_and_pd(kSignBit, kNum));
        __m256d kScore = _mm256_and_pd(kNearly, kUnit);
        kScore = _mm256_blendv_pd(kScore, _mm256_div_pd(kNum, kT), kInside);
        _mm_storeu_ps(rkRow.Out + x, _mm256_cvtpd_ps(kScore));
    }
    return x;
}
#endif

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

    // Template mean and norm; a flat template has nothing to find.
    double dTSum = 0.0;
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afTemplate + (size_t)i * uiTS;
        for (int j = 0; j < iTW; j++)
        {
            dTSum += afRow[j];
        }
    }
    const double dTMean = dTSum * dInvN;
    rkS.Template.resize((size_t)iN);
    double dTSquares = 0.0, dZeroMeanSum = 0.0;
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afTemplate + (size_t)i * uiTS;
        float* afOut = rkS.Template.data() + (size_t)i * iTW;
        for (int j = 0; j < iTW; j++)
        {
            const double dD = (double)afRow[j] - dTMean;
            dTSquares += dD * dD;
            afOut[j] = (float)dD;
            dZeroMeanSum += (double)afOut[j];
        }
    }
    if (!(std::sqrt(dTSquares * dInvN) > 1e-6))
    {
        return false;
    }
    const double dTNorm = std::sqrt(dTSquares);

    // Integral images of the window and of its squares.
    const size_t uiIS = (size_t)iWW + 1;
    rkS.Sum.resize(uiIS * (size_t)(iWH + 1));
    rkS.SquareSum.resize(uiIS * (size_t)(iWH + 1));
    std::fill(rkS.Sum.begin(), rkS.Sum.begin() + uiIS, 0.0);
    std::fill(rkS.SquareSum.begin(), rkS.SquareSum.begin() + uiIS, 0.0);
    // Row prefix sums first, four rows at a time so that the additions of
    // different rows overlap, then the rows added down the columns.
    int iRow = 0;
    for (; iRow + 4 <= iWH; iRow += 4)
    {
        double adRun[4] = {0.0, 0.0, 0.0, 0.0};
        double adRun2[4] = {0.0, 0.0, 0.0, 0.0};
        const float* aafIn[4];
        double* aadOut[4];
        double* aadOut2[4];
        for (int r = 0; r < 4; r++)
        {
            aafIn[r] = afWindow + (size_t)(iRow + r) * uiWS;
            aadOut[r] = rkS.Sum.data() + (size_t)(iRow + r + 1) * uiIS;
            aadOut2[r] = rkS.SquareSum.data() + (size_t)(iRow + r + 1) * uiIS;
            aadOut[r][0] = 0.0;
            aadOut2[r][0] = 0.0;
        }
        for (int x = 0; x < iWW; x++)
        {
            for (int r = 0; r < 4; r++)
            {
                const double dV = aafIn[r][x];
                adRun[r] += dV;
                adRun2[r] += dV * dV;
                aadOut[r][x + 1] = adRun[r];
                aadOut2[r][x + 1] = adRun2[r];
            }
        }
    }
    for (; iRow < iWH; iRow++)
    {
        const float* afIn = afWindow + (size_t)iRow * uiWS;
        double* adOut = rkS.Sum.data() + (size_t)(iRow + 1) * uiIS;
        double* adOut2 = rkS.SquareSum.data() + (size_t)(iRow + 1) * uiIS;
        double dRun = 0.0, dRun2 = 0.0;
        adOut[0] = 0.0;
        adOut2[0] = 0.0;
        for (int x = 0; x < iWW; x++)
        {
            const double dV = afIn[x];
            dRun += dV;
            dRun2 += dV * dV;
            adOut[x + 1] = dRun;
            adOut2[x + 1] = dRun2;
        }
    }
    for (int y = 1; y < iWH; y++)
    {
        const double* adUp = rkS.Sum.data() + (size_t)y * uiIS;
        const double* adUp2 = rkS.SquareSum.data() + (size_t)y * uiIS;
        double* adRow = rkS.Sum.data() + (size_t)(y + 1) * uiIS;
        double* adRow2 = rkS.SquareSum.data() + (size_t)(y + 1) * uiIS;
        for (size_t x = 1; x < uiIS; x++)
        {
            adRow[x] += adUp[x];
            adRow2[x] += adUp2[x];
        }
    }

    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;
    // The window less its mean, in rows padded for whole blocks of result
    // columns: the correlation sums stay small, so float sums lose nothing
    // that shows in the score. The mean's share is added back below
    // through the sum of the zero-mean template.
    const int iBlocks = (iRW + 15) / 16;
    const size_t uiPad = ((size_t)16 * iBlocks + iTW + 15) & ~(size_t)15;
    const double dWMean = rkS.Sum[uiIS * iWH + iWW] /
        ((double)iWW * (double)iWH);
    const float fWMean = (float)dWMean;
    rkS.Window.resize(uiPad * (size_t)iWH);
    for (int y = 0; y < iWH; y++)
    {
        const float* afRow = afWindow + (size_t)y * uiWS;
        float* afOut = rkS.Window.data() + (size_t)y * uiPad;
        for (int x = 0; x < iWW; x++)
        {
            afOut[x] = afRow[x] - fWMean;
        }
        // The padding only feeds result columns that are thrown away;
        // zeros keep it to ordinary numbers.
        std::fill(afOut + iWW, afOut + uiPad, 0.0f);
    }

    const size_t uiCS = (size_t)16 * iBlocks;
    rkS.Correlation.resize(uiCS * (size_t)iRH);
#ifdef KX_ZNCC_X86
    // Blocks of 16 where they cover the row with no more lanes than blocks
    // of 8 (an AVX-512 instruction costs about two AVX2 ones on some
    // processors).
    if (ePath == ZnccKernel::PATH_AVX512 &&
        2 * ((iRW + 15) / 16) <= (iRW + 7) / 8)
    {
        CorrelateAvx512(rkS.Window.data(), uiPad, rkS.Template.data(), iTW,
            iTH, iRW, iRH, uiCS, rkS.Correlation.data());
    }
    else if (ePath != ZnccKernel::PATH_SCALAR)
    {
        CorrelateAvx2(rkS.Window.data(), uiPad, rkS.Template.data(), iTW,
            iTH, iRW, iRH, uiCS, rkS.Correlation.data());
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
        kRow.Top = rkS.Sum.data() + (size_t)y * uiIS;
        kRow.Bottom = rkS.Sum.data() + (size_t)(y + iTH) * uiIS;
        kRow.Top2 = rkS.SquareSum.data() + (size_t)y * uiIS;
        kRow.Bottom2 = rkS.SquareSum.data() + (size_t)(y + iTH) * uiIS;
        kRow.Corr = rkS.Correlation.data() + (size_t)y * uiCS;
        kRow.Out = afScores + (size_t)y * iRW;
        int x = 0;
#ifdef KX_ZNCC_X86
        if (ePath != ZnccKernel::PATH_SCALAR)
        {
            x = NormaliseRowAvx2(kRow, iTW, iRW, dInvN, dTNorm, dMeanShare);
        }
#endif
        NormaliseRowScalar(kRow, x, iTW, iRW, dInvN, dTNorm, dMeanShare);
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
    size_t uiBest = 0;
    float fBest = rkScores[0];
    for (size_t i = 1; i < rkScores.size(); i++)
    {
        if (rkScores[i] > fBest)
        {
            fBest = rkScores[i];
            uiBest = i;
        }
    }
    rdMax = fBest;
    riX = (int)(uiBest % (size_t)iRW);
    riY = (int)(uiBest / (size_t)iRW);
    return true;
}

}
