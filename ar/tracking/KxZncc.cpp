#include "KxZncc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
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

__attribute__((target("avx2,fma"))) inline float Total(__m256 kV)
{
    __m128 kS = _mm_add_ps(_mm256_castps256_ps128(kV),
        _mm256_extractf128_ps(kV, 1));
    kS = _mm_add_ps(kS, _mm_movehl_ps(kS, kS));
    kS = _mm_add_ss(kS, _mm_movehdup_ps(kS));
    return _mm_cvtss_f32(kS);
}

// Result columns x0 .. x1 - 1 one at a time, along the template rows
// (eight template columns per vector; the template rows are zero padded to
// tp, a multiple of 8): cheaper than a block of 8 result columns for the
// few columns left over after whole blocks. Two result rows share each
// template load.
__attribute__((target("avx2,fma"))) void CorrelateColumnsAvx2(
    const float* afW, size_t uiWS, const float* afTP, int iTP, int iTH,
    int iX0, int iX1, int iRH, size_t uiOutStride, float* afOut)
{
    for (int x = iX0; x < iX1; x++)
    {
        int y = 0;
        for (; y + 2 <= iRH; y += 2)
        {
            __m256 kA0 = _mm256_setzero_ps(), kA1 = _mm256_setzero_ps();
            __m256 kB0 = _mm256_setzero_ps(), kB1 = _mm256_setzero_ps();
            for (int i = 0; i < iTH; i++)
            {
                const float* afT = afTP + (size_t)i * iTP;
                const float* afW0 = afW + (size_t)(y + i) * uiWS + x;
                const float* afW1 = afW0 + uiWS;
                int c = 0;
                for (; c + 16 <= iTP; c += 16)
                {
                    const __m256 kT0 = _mm256_loadu_ps(afT + c);
                    const __m256 kT1 = _mm256_loadu_ps(afT + c + 8);
                    kA0 = _mm256_fmadd_ps(kT0, _mm256_loadu_ps(afW0 + c), kA0);
                    kA1 = _mm256_fmadd_ps(kT1, _mm256_loadu_ps(afW0 + c + 8),
                        kA1);
                    kB0 = _mm256_fmadd_ps(kT0, _mm256_loadu_ps(afW1 + c), kB0);
                    kB1 = _mm256_fmadd_ps(kT1, _mm256_loadu_ps(afW1 + c + 8),
                        kB1);
                }
                if (c < iTP)
                {
                    const __m256 kT0 = _mm256_loadu_ps(afT + c);
                    kA0 = _mm256_fmadd_ps(kT0, _mm256_loadu_ps(afW0 + c), kA0);
                    kB0 = _mm256_fmadd_ps(kT0, _mm256_loadu_ps(afW1 + c), kB0);
                }
            }
            afOut[(size_t)y * uiOutStride + x] = Total(_mm256_add_ps(kA0,
                kA1));
            afOut[(size_t)(y + 1) * uiOutStride + x] = Total(_mm256_add_ps(kB0,
                kB1));
        }
        if (y < iRH)
        {
            __m256 kA0 = _mm256_setzero_ps(), kA1 = _mm256_setzero_ps();
            for (int i = 0; i < iTH; i++)
            {
                const float* afT = afTP + (size_t)i * iTP;
                const float* afW0 = afW + (size_t)(y + i) * uiWS + x;
                int c = 0;
                for (; c + 16 <= iTP; c += 16)
                {
                    kA0 = _mm256_fmadd_ps(_mm256_loadu_ps(afT + c),
                        _mm256_loadu_ps(afW0 + c), kA0);
                    kA1 = _mm256_fmadd_ps(_mm256_loadu_ps(afT + c + 8),
                        _mm256_loadu_ps(afW0 + c + 8), kA1);
                }
                if (c < iTP)
                {
                    kA0 = _mm256_fmadd_ps(_mm256_loadu_ps(afT + c),
                        _mm256_loadu_ps(afW0 + c), kA0);
                }
            }
            afOut[(size_t)y * uiOutStride + x] = Total(_mm256_add_ps(kA0,
                kA1));
        }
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

// One result row of the normalisation: the placement sums of the window,
// its squares, the correlation sums and the scores.
struct NormRow
{
    const double* Sum;
    const double* Sum2;
    const float* Corr;
    float* Out;
};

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

#ifdef KX_ZNCC_X86
// The same, four values per vector.
__attribute__((target("avx2,fma"))) double TemplateStatsAvx2(
    const float* afT, size_t uiTS, int iTW, int iTH, float* afOut,
    double& rdSquares, double& rdZeroMeanSum)
{
    __m256d kSum0 = _mm256_setzero_pd(), kSum1 = _mm256_setzero_pd();
    double dTail = 0.0;
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afT + (size_t)i * uiTS;
        int j = 0;
        for (; j + 8 <= iTW; j += 8)
        {
            const __m256 kV = _mm256_loadu_ps(afRow + j);
            kSum0 = _mm256_add_pd(kSum0,
                _mm256_cvtps_pd(_mm256_castps256_ps128(kV)));
            kSum1 = _mm256_add_pd(kSum1,
                _mm256_cvtps_pd(_mm256_extractf128_ps(kV, 1)));
        }
        for (; j < iTW; j++)
        {
            dTail += (double)afRow[j];
        }
    }
    double adLanes[4];
    _mm256_storeu_pd(adLanes, _mm256_add_pd(kSum0, kSum1));
    const double dMean = ((adLanes[0] + adLanes[1]) + (adLanes[2] +
        adLanes[3]) + dTail) / ((double)iTW * (double)iTH);
    const __m256d kMean = _mm256_set1_pd(dMean);
    __m256d kSquares = _mm256_setzero_pd(), kFloats = _mm256_setzero_pd();
    double dSquaresTail = 0.0, dFloatsTail = 0.0;
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afT + (size_t)i * uiTS;
        float* afOutRow = afOut + (size_t)i * iTW;
        int j = 0;
        for (; j + 4 <= iTW; j += 4)
        {
            const __m256d kD = _mm256_sub_pd(_mm256_cvtps_pd(
                _mm_loadu_ps(afRow + j)), kMean);
            kSquares = _mm256_fmadd_pd(kD, kD, kSquares);
            const __m128 kF = _mm256_cvtpd_ps(kD);
            _mm_storeu_ps(afOutRow + j, kF);
            kFloats = _mm256_add_pd(kFloats, _mm256_cvtps_pd(kF));
        }
        for (; j < iTW; j++)
        {
            const double dD = (double)afRow[j] - dMean;
            dSquaresTail += dD * dD;
            afOutRow[j] = (float)dD;
            dFloatsTail += (double)afOutRow[j];
        }
    }
    _mm256_storeu_pd(adLanes, kSquares);
    rdSquares = (adLanes[0] + adLanes[1]) + (adLanes[2] + adLanes[3]) +
        dSquaresTail;
    _mm256_storeu_pd(adLanes, kFloats);
    rdZeroMeanSum = (adLanes[0] + adLanes[1]) + (adLanes[2] + adLanes[3]) +
        dFloatsTail;
    return dMean;
}
#endif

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

// Sums of every placement's samples and squares, one result row after
// the other: column sums over the template's height, slid one row down at a
// time, then a running sum along the row. Float windows sum in double;
// byte windows in unsigned 32 bits, which wrap, but every placement's true
// sums fit 31 bits, so the differences come out exact.
template <typename IN, typename ACC>
inline __attribute__((always_inline)) void BoxSumsBody(const IN* atW,
    size_t uiWS, int iWW, int iTW, int iTH, int iRW, int iRH,
    ACC* __restrict akCol, ACC* __restrict akCol2,
    ACC* __restrict akSum, ACC* __restrict akSum2, size_t uiSS)
{
    for (int x = 0; x < iWW; x++)
    {
        akCol[x] = 0;
        akCol2[x] = 0;
    }
    for (int i = 0; i < iTH; i++)
    {
        const IN* atRow = atW + (size_t)i * uiWS;
        for (int x = 0; x < iWW; x++)
        {
            const ACC kV = (ACC)atRow[x];
            akCol[x] += kV;
            akCol2[x] += kV * kV;
        }
    }
    for (int y = 0;; y++)
    {
        ACC* akOut = akSum + (size_t)y * uiSS;
        ACC* akOut2 = akSum2 + (size_t)y * uiSS;
        ACC kRun = 0, kRun2 = 0;
        for (int x = 0; x < iTW; x++)
        {
            kRun += akCol[x];
            kRun2 += akCol2[x];
        }
        akOut[0] = kRun;
        akOut2[0] = kRun2;
        for (int x = 1; x < iRW; x++)
        {
            kRun += akCol[x + iTW - 1] - akCol[x - 1];
            kRun2 += akCol2[x + iTW - 1] - akCol2[x - 1];
            akOut[x] = kRun;
            akOut2[x] = kRun2;
        }
        if (y + 1 >= iRH)
        {
            break;
        }
        const IN* atOld = atW + (size_t)y * uiWS;
        const IN* atNew = atW + (size_t)(y + iTH) * uiWS;
        for (int x = 0; x < iWW; x++)
        {
            const ACC kO = (ACC)atOld[x], kN = (ACC)atNew[x];
            akCol[x] += kN - kO;
            akCol2[x] += kN * kN - kO * kO;
        }
    }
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

// matchTemplate's rules for one placement: the centred correlation dNum
// over the norms of the window (its centred sum of squares dVar, dSum2 the
// plain one) and of the template (dTNorm); a window too flat to tell scores
// 0, a quotient just past 1 from rounding is 1.
inline float Score(double dNum, double dVar, double dSum2, double dTNorm)
{
    double dT = 0.0;
    if (dVar > std::min(0.5, 10.0 * FLT_EPSILON * dSum2))
    {
        dT = std::sqrt(dVar) * dTNorm;
    }
    if (std::fabs(dNum) < dT)
    {
        return (float)(dNum / dT);
    }
    if (std::fabs(dNum) < dT * 1.125)
    {
        return dNum > 0.0 ? 1.0f : -1.0f;
    }
    return 0.0f;
}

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

#ifdef KX_ZNCC_X86
// The same four placements at a time, in double precision; returns the
// first column it left to the scalar loop.
__attribute__((target("avx2,fma"))) int NormaliseRowAvx2(
    const NormRow& rkRow, int iRW, double dInvN, double dTNorm,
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
        const __m256d kSum = _mm256_loadu_pd(rkRow.Sum + x);
        const __m256d kSum2 = _mm256_loadu_pd(rkRow.Sum2 + x);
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


// ---------------------------------------------------------------------------
// 8-bit samples. The correlation sums are exact integers: every template
// value t goes in as t - o (o = 128 where the multiplier takes signed bytes,
// 0 elsewhere), so the kernel sums A = sum w (t - o), and with the window's
// placement sums Sw, Sw2 and the template's S't = sum (t - o), n samples,
//   n sum (t - mt)(w - mw) = n A - Sw S't,   n sum (w - mw)^2 = n Sw2 - Sw^2,
// all exact in double. Only the square root and the division round.
// ---------------------------------------------------------------------------

// Templates of up to this many samples keep every sum inside 32 bits
// (255 * 128 * n for A, 65025 * n for Sw2); larger ones go through floats.
const int BYTE_MAX_SAMPLES = 32768;

struct ByteScratch
{
    std::vector<unsigned char> Window;  // window rows, zero padded
    std::vector<uint32_t> Groups;       // K neighbouring samples per lane
    std::vector<uint32_t> Template;     // K template values per lane
    std::vector<uint32_t> Column;       // column sums over template height
    std::vector<uint32_t> ColumnSquares;
    std::vector<uint32_t> Sum;          // placement sums, result rows
    std::vector<uint32_t> SquareSum;
    std::vector<int32_t> Dot;           // correlation sums, padded rows
    std::vector<float> Scores;          // scores for BestMatch
    std::vector<float> Window32, Template32; // the float route
};

thread_local ByteScratch gs_kBytes;

// How a byte path lays out its data: L result columns per vector, K
// template columns per multiplication lane, the template offset O.
struct ByteLayout
{
    int L, K, O;
};

ByteLayout LayoutOf(ZnccKernel::eBytePath ePath, int iRW)
{
    switch (ePath)
    {
    case ZnccKernel::BYTES_AVX2:
        return {8, 2, 0};
    case ZnccKernel::BYTES_AVX_VNNI:
        return {8, 4, 128};
    case ZnccKernel::BYTES_AVX512_VNNI:
        // Blocks of 16 result columns unless they would leave far more
        // lanes idle than blocks of 8 (narrow results).
        return {2 * 16 * ((iRW + 15) / 16) <= 3 * 8 * ((iRW + 7) / 8)
            ? 16 : 8, 4, 128};
    default:
        return {1, 1, 0};
    }
}

void DotScalar(const unsigned char* aucW, size_t uiWS, const int32_t* aiT,
    int iTW, int iTH, int iRW, int iRH, size_t uiOutStride, int32_t* aiOut)
{
    for (int y = 0; y < iRH; y++)
    {
        for (int x = 0; x < iRW; x++)
        {
            int32_t iAcc = 0;
            for (int i = 0; i < iTH; i++)
            {
                const unsigned char* aucRow = aucW + (size_t)(y + i) * uiWS +
                    x;
                const int32_t* aiRow = aiT + (size_t)i * iTW;
                for (int j = 0; j < iTW; j++)
                {
                    iAcc += aiRow[j] * (int32_t)aucRow[j];
                }
            }
            aiOut[(size_t)y * uiOutStride + x] = iAcc;
        }
    }
}

#ifdef KX_ZNCC_X86

// Lane c of a group row holds the samples c .. c + K - 1 of its window row:
// four bytes for the byte multipliers, two zero-extended 16-bit values for
// vpmaddwd. Each 128-bit half takes four lanes from one 16-byte load.
__attribute__((target("avx2"))) void BuildGroupsAvx2(
    const unsigned char* aucW, size_t uiWS, int iRows, int iK,
    size_t uiGS, uint32_t* auiOut)
{
    const __m256i kShuffle = iK == 4
        ? _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,
            0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6)
        : _mm256_setr_epi8(0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1,
            4, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1, 4, -1);
    for (int r = 0; r < iRows; r++)
    {
        const unsigned char* aucRow = aucW + (size_t)r * uiWS;
        uint32_t* auiRow = auiOut + (size_t)r * uiGS;
        for (size_t c = 0; c < uiGS; c += 8)
        {
            const __m256i kIn = _mm256_loadu2_m128i(
                (const __m128i*)(aucRow + c + 4), (const __m128i*)(aucRow + c));
            _mm256_storeu_si256((__m256i*)(auiRow + c),
                _mm256_shuffle_epi8(kIn, kShuffle));
        }
    }
}

// The sums of NB blocks of 8 result columns in R neighbouring result rows:
// each template group is broadcast once and used for all of them; U groups
// go to separate sums so that the additions do not wait on each other.
#define KX_ZNCC_DOT_BLOCKS(NAME, TARGET, VEC, ZERO, SET1, LOAD, STORE, ADD, \
    MAC, WIDTH)                                                             \
template <int NB, int R, int U>                                             \
__attribute__((target(TARGET))) inline void NAME(const uint32_t* auiG,      \
    size_t uiGS, const uint32_t* auiT, int iM, int iTH, int32_t* aiOut,     \
    size_t uiOutStride)                                                     \
{                                                                           \
    VEC akSum[R][U][NB];                                                    \
    for (int r = 0; r < R; r++)                                             \
        for (int u = 0; u < U; u++)                                         \
            for (int b = 0; b < NB; b++)                                    \
                akSum[r][u][b] = ZERO();                                    \
    for (int i = 0; i < iTH; i++)                                           \
    {                                                                       \
        const uint32_t* auiRow = auiG + (size_t)i * uiGS;                   \
        const uint32_t* auiTRow = auiT + (size_t)i * iM;                    \
        int m = 0;                                                          \
        for (; m + U <= iM; m += U)                                         \
        {                                                                   \
            for (int u = 0; u < U; u++)                                     \
            {                                                               \
                const VEC kT = SET1((int)auiTRow[m + u]);                   \
                const uint32_t* auiAt = auiRow + (size_t)(m + u) *          \
                    (size_t)K_OF_LAYOUT;                                    \
                for (int r = 0; r < R; r++)                                 \
                    for (int b = 0; b < NB; b++)                            \
                        akSum[r][u][b] = MAC(akSum[r][u][b],                \
                            LOAD(auiAt + (size_t)r * uiGS + WIDTH * b), kT);\
            }                                                               \
        }                                                                   \
        for (int u = 0; m < iM; m++, u++)                                   \
        {                                                                   \
            const VEC kT = SET1((int)auiTRow[m]);                           \
            const uint32_t* auiAt = auiRow + (size_t)m * (size_t)K_OF_LAYOUT;\
            for (int r = 0; r < R; r++)                                     \
                for (int b = 0; b < NB; b++)                                \
                    akSum[r][u][b] = MAC(akSum[r][u][b],                    \
                        LOAD(auiAt + (size_t)r * uiGS + WIDTH * b), kT);    \
        }                                                                   \
    }                                                                       \
    for (int r = 0; r < R; r++)                                             \
        for (int b = 0; b < NB; b++)                                        \
        {                                                                   \
            VEC kTotal = akSum[r][0][b];                                    \
            for (int u = 1; u < U; u++)                                     \
                kTotal = ADD(kTotal, akSum[r][u][b]);                       \
            STORE(aiOut + (size_t)r * uiOutStride + WIDTH * b, kTotal);     \
        }                                                                   \
}

#define KX_LOAD256(p) _mm256_loadu_si256((const __m256i*)(p))
#define KX_STORE256(p, v) _mm256_storeu_si256((__m256i*)(p), v)
#define KX_MADD256(a, w, t) _mm256_add_epi32(a, _mm256_madd_epi16(w, t))
#define KX_LOAD512(p) _mm512_loadu_si512((const void*)(p))
#define KX_STORE512(p, v) _mm512_storeu_si512((void*)(p), v)

#define K_OF_LAYOUT 2
KX_ZNCC_DOT_BLOCKS(DotBlocksAvx2, "avx2", __m256i, _mm256_setzero_si256,
    _mm256_set1_epi32, KX_LOAD256, KX_STORE256, _mm256_add_epi32,
    KX_MADD256, 8)
#undef K_OF_LAYOUT
#define K_OF_LAYOUT 4
KX_ZNCC_DOT_BLOCKS(DotBlocksAvxVnni, "avx2,avxvnni", __m256i,
    _mm256_setzero_si256, _mm256_set1_epi32, KX_LOAD256, KX_STORE256,
    _mm256_add_epi32, _mm256_dpbusd_avx_epi32, 8)
KX_ZNCC_DOT_BLOCKS(DotBlocksAvx512Vnni, "avx512f,avx512bw,avx512vnni",
    __m512i, _mm512_setzero_si512, _mm512_set1_epi32, KX_LOAD512,
    KX_STORE512, _mm512_add_epi32, _mm512_dpbusd_epi32, 16)
KX_ZNCC_DOT_BLOCKS(DotBlocksAvx512Vnni256,
    "avx512f,avx512vl,avx512bw,avx512vnni", __m256i, _mm256_setzero_si256,
    _mm256_set1_epi32, KX_LOAD256, KX_STORE256, _mm256_add_epi32,
    _mm256_dpbusd_epi32, 8)
#undef K_OF_LAYOUT

// Whole result rows, two at a time (an odd last row alone), in groups of
// up to three blocks.
#define KX_ZNCC_DOT_ROWS(NAME, BLOCKS, TARGET, WIDTH)                         \
template <int R>                                                            \
__attribute__((target(TARGET))) inline void NAME##Rows(const uint32_t* auiG,\
    size_t uiGS, const uint32_t* auiT, int iM, int iTH, int iBlocks,        \
    size_t uiOutStride, int32_t* aiOut)                                     \
{                                                                           \
    int b = 0;                                                              \
    for (; b + 3 <= iBlocks; b += 3)                                        \
        BLOCKS<3, R, 2>(auiG + WIDTH * b, uiGS, auiT, iM, iTH,              \
            aiOut + WIDTH * b, uiOutStride);                                \
    switch (iBlocks - b)                                                    \
    {                                                                       \
    case 2:                                                                 \
        BLOCKS<2, R, 2>(auiG + WIDTH * b, uiGS, auiT, iM, iTH,              \
            aiOut + WIDTH * b, uiOutStride);                                \
        break;                                                              \
    case 1:                                                                 \
        BLOCKS<1, R, R == 1 ? 4 : 2>(auiG + WIDTH * b, uiGS, auiT, iM, iTH, \
            aiOut + WIDTH * b, uiOutStride);                                \
        break;                                                              \
    }                                                                       \
}                                                                           \
__attribute__((target(TARGET))) void NAME(const uint32_t* auiG,             \
    size_t uiGS, const uint32_t* auiT, int iM, int iTH, int iRW, int iRH,   \
    size_t uiOutStride, int32_t* aiOut)                                     \
{                                                                           \
    const int iBlocks = (iRW + WIDTH - 1) / WIDTH;                          \
    int y = 0;                                                              \
    for (; y + 2 <= iRH; y += 2)                                            \
        NAME##Rows<2>(auiG + (size_t)y * uiGS, uiGS, auiT, iM, iTH,         \
            iBlocks, uiOutStride, aiOut + (size_t)y * uiOutStride);         \
    if (y < iRH)                                                            \
        NAME##Rows<1>(auiG + (size_t)y * uiGS, uiGS, auiT, iM, iTH,         \
            iBlocks, uiOutStride, aiOut + (size_t)y * uiOutStride);         \
}

KX_ZNCC_DOT_ROWS(DotAvx2, DotBlocksAvx2, "avx2", 8)
KX_ZNCC_DOT_ROWS(DotAvxVnni, DotBlocksAvxVnni, "avx2,avxvnni", 8)
KX_ZNCC_DOT_ROWS(DotAvx512Vnni, DotBlocksAvx512Vnni,
    "avx512f,avx512bw,avx512vnni", 16)
KX_ZNCC_DOT_ROWS(DotAvx512Vnni256, DotBlocksAvx512Vnni256,
    "avx512f,avx512vl,avx512bw,avx512vnni", 8)

// AVX-VNNI is read from cpuid directly (leaf 7, sub-leaf 1, EAX bit 4):
// not every compiler's feature table knows its name. It works on the same
// 256-bit registers as AVX2, whose check already requires the system to
// save that register state (OSXSAVE and XCR0), so nothing more is needed.
bool HasAvxVnni()
{
    if (!HasAvx2())
    {
        return false;
    }
    unsigned int uiA = 0, uiB = 0, uiC = 0, uiD = 0;
    if (!__get_cpuid_count(7, 1, &uiA, &uiB, &uiC, &uiD))
    {
        return false;
    }
    return (uiA & (1u << 4)) != 0;
}

bool HasAvx512Vnni()
{
    __builtin_cpu_init();
    return HasAvx2() && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vnni");
}

#endif

void BoxSumsScalar(const unsigned char* aucW, size_t uiWS, int iWW, int iTW,
    int iTH, int iRW, int iRH, uint32_t* auiCol, uint32_t* auiCol2,
    uint32_t* auiSum, uint32_t* auiSum2, size_t uiSS)
{
    BoxSumsBody(aucW, uiWS, iWW, iTW, iTH, iRW, iRH, auiCol, auiCol2, auiSum,
        auiSum2, uiSS);
}

#ifdef KX_ZNCC_X86
__attribute__((target("avx2"))) void BoxSumsAvx2(const unsigned char* aucW,
    size_t uiWS, int iWW, int iTW, int iTH, int iRW, int iRH,
    uint32_t* auiCol, uint32_t* auiCol2, uint32_t* auiSum, uint32_t* auiSum2,
    size_t uiSS)
{
    BoxSumsBody(aucW, uiWS, iWW, iTW, iTH, iRW, iRH, auiCol, auiCol2, auiSum,
        auiSum2, uiSS);
}
#endif

// One result row of the byte normalisation.
struct ByteNormRow
{
    const uint32_t* Sum;
    const uint32_t* Sum2;
    const int32_t* Dot;
    float* Out;
};

// matchTemplate's rules on the exact sums (see NormaliseRowScalar).
void NormaliseBytesScalar(const ByteNormRow& rkRow, int iFrom, int iRW, double dN, double dInvN, double dTNorm, double dTSum)
{
    for (int x = iFrom; x < iRW; x++)
    {
        const double dSum = (double)rkRow.Sum[x];
        const double dSum2 = (double)rkRow.Sum2[x];
        const double dVar = std::max((dN * dSum2 - dSum * dSum) * dInvN,
            0.0);
        rkRow.Out[x] = Score((dN * (double)rkRow.Dot[x] - dSum * dTSum) * dInvN, dVar, dSum2, dTNorm);
    }
}

#ifdef KX_ZNCC_X86
__attribute__((target("avx2,fma"))) int NormaliseBytesAvx2(
    const ByteNormRow& rkRow, int iRW, double dN, double dInvN,
    double dTNorm, double dTSum)
{
    const __m256d kN = _mm256_set1_pd(dN);
    const __m256d kInvN = _mm256_set1_pd(dInvN);
    const __m256d kTNorm = _mm256_set1_pd(dTNorm);
    const __m256d kTSum = _mm256_set1_pd(dTSum);
    const __m256d kZero = _mm256_setzero_pd();
    const __m256d kHalf = _mm256_set1_pd(0.5);
    const __m256d kEps = _mm256_set1_pd(10.0 * FLT_EPSILON);
    const __m256d kNear = _mm256_set1_pd(1.125);
    const __m256d kOne = _mm256_set1_pd(1.0);
    const __m256d kSignBit = _mm256_set1_pd(-0.0);
    int x = 0;
    for (; x + 4 <= iRW; x += 4)
    {
        // The placement sums fit 31 bits (see BYTE_MAX_SAMPLES).
        const __m128i kS = _mm_loadu_si128((const __m128i*)(rkRow.Sum + x));
        const __m128i kS2 = _mm_loadu_si128(
            (const __m128i*)(rkRow.Sum2 + x));
        const __m256d kSum = _mm256_cvtepi32_pd(kS);
        const __m256d kSum2 = _mm256_cvtepi32_pd(kS2);
        const __m256d kVar = _mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(
            _mm256_mul_pd(kN, kSum2), _mm256_mul_pd(kSum, kSum)), kInvN),
            kZero);
        const __m256d kLimit = _mm256_min_pd(kHalf, _mm256_mul_pd(kEps,
            kSum2));
        const __m256d kT = _mm256_and_pd(
            _mm256_cmp_pd(kVar, kLimit, _CMP_GT_OQ),
            _mm256_mul_pd(_mm256_sqrt_pd(kVar), kTNorm));
        const __m256d kDot = _mm256_cvtepi32_pd(
            _mm_loadu_si128((const __m128i*)(rkRow.Dot + x)));
        const __m256d kNum = _mm256_mul_pd(_mm256_sub_pd(
            _mm256_mul_pd(kN, kDot), _mm256_mul_pd(kSum, kTSum)), kInvN);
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

// Sum and sum of squares of a block of bytes.
inline __attribute__((always_inline)) void ByteSumsBody(
    const unsigned char* aucT, size_t uiTS, int iTW, int iTH,
    uint32_t& ruiSum, uint32_t& ruiSquares)
{
    uint32_t uiSum = 0, uiSquares = 0;
    for (int i = 0; i < iTH; i++)
    {
        const unsigned char* aucRow = aucT + (size_t)i * uiTS;
        for (int j = 0; j < iTW; j++)
        {
            const uint32_t uiV = aucRow[j];
            uiSum += uiV;
            uiSquares += uiV * uiV;
        }
    }
    ruiSum = uiSum;
    ruiSquares = uiSquares;
}

#ifdef KX_ZNCC_X86
__attribute__((target("avx2"))) void ByteSumsAvx2(const unsigned char* aucT,
    size_t uiTS, int iTW, int iTH, uint32_t& ruiSum, uint32_t& ruiSquares)
{
    ByteSumsBody(aucT, uiTS, iTW, iTH, ruiSum, ruiSquares);
}
#endif

bool ComputeByteScores(const unsigned char* aucWindow, size_t uiWS, int iWW,
    int iWH, const unsigned char* aucTemplate, size_t uiTS, int iTW, int iTH,
    ZnccKernel::eBytePath ePath, float* afScores)
{
    if (!aucWindow || !aucTemplate || !afScores || iTW <= 0 || iTH <= 0 ||
        iWW < iTW || iWH < iTH || !ZnccKernel::Available(ePath))
    {
        return false;
    }
    ByteScratch& rkS = gs_kBytes;
    if ((long long)iTW * iTH > BYTE_MAX_SAMPLES)
    {
        // Too large for 32-bit sums: the float kernel on the same samples.
        rkS.Window32.resize((size_t)iWW * iWH);
        rkS.Template32.resize((size_t)iTW * iTH);
        for (int y = 0; y < iWH; y++)
        {
            for (int x = 0; x < iWW; x++)
            {
                rkS.Window32[(size_t)y * iWW + x] = aucWindow[y * uiWS + x];
            }
        }
        for (int y = 0; y < iTH; y++)
        {
            for (int x = 0; x < iTW; x++)
            {
                rkS.Template32[(size_t)y * iTW + x] =
                    aucTemplate[y * uiTS + x];
            }
        }
        return ComputeScores(rkS.Window32.data(), (size_t)iWW, iWW, iWH,
            rkS.Template32.data(), (size_t)iTW, iTW, iTH,
            ZnccKernel::BestPath(), afScores);
    }

    const int iN = iTW * iTH;
    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;
    const ByteLayout kL = LayoutOf(ePath, iRW);

    // Template sums (within 32 bits, see BYTE_MAX_SAMPLES); a flat
    // template has nothing to find.
    uint32_t uiTSum = 0, uiTSquares = 0;
#ifdef KX_ZNCC_X86
    if (ePath != ZnccKernel::BYTES_SCALAR)
    {
        ByteSumsAvx2(aucTemplate, uiTS, iTW, iTH, uiTSum, uiTSquares);
    }
    else
#endif
    {
        ByteSumsBody(aucTemplate, uiTS, iTW, iTH, uiTSum, uiTSquares);
    }
    const double dN = (double)iN, dInvN = 1.0 / dN;
    const double dTVar = ((double)iN * (double)uiTSquares -
        (double)uiTSum * (double)uiTSum) * dInvN;
    if (!(std::sqrt(dTVar * dInvN) > 1e-6))
    {
        return false;
    }
    const double dTNorm = std::sqrt(dTVar);
    const double dTSum = (double)uiTSum - (double)kL.O * dN;

    // Placement sums of the window.
    const size_t uiSS = (size_t)iRW;
    rkS.Column.resize((size_t)iWW);
    rkS.ColumnSquares.resize((size_t)iWW);
    rkS.Sum.resize(uiSS * (size_t)iRH);
    rkS.SquareSum.resize(uiSS * (size_t)iRH);
#ifdef KX_ZNCC_X86
    if (ePath != ZnccKernel::BYTES_SCALAR)
    {
        BoxSumsAvx2(aucWindow, uiWS, iWW, iTW, iTH, iRW, iRH,
            rkS.Column.data(), rkS.ColumnSquares.data(), rkS.Sum.data(),
            rkS.SquareSum.data(), uiSS);
    }
    else
#endif
    {
        BoxSumsScalar(aucWindow, uiWS, iWW, iTW, iTH, iRW, iRH,
            rkS.Column.data(), rkS.ColumnSquares.data(), rkS.Sum.data(),
            rkS.SquareSum.data(), uiSS);
    }

    // Correlation sums.
    const int iBlocks = (iRW + kL.L - 1) / kL.L;
    const size_t uiDS = (size_t)kL.L * iBlocks;
    rkS.Dot.resize(uiDS * (size_t)iRH);
#ifdef KX_ZNCC_X86
    if (ePath != ZnccKernel::BYTES_SCALAR)
    {
        // The template in groups of K values, zero past its right edge.
        const int iM = (iTW + kL.K - 1) / kL.K;
        // (Lanes are little-endian: value j of a row is byte j, or 16-bit
        // value j, of the row's lanes; t - 128 as a signed byte is t ^ 0x80.)
        rkS.Template.assign((size_t)iM * iTH, 0u);
        for (int i = 0; i < iTH; i++)
        {
            const unsigned char* aucRow = aucTemplate + (size_t)i * uiTS;
            uint32_t* auiLanes = rkS.Template.data() + (size_t)i * iM;
            if (kL.K == 4)
            {
                unsigned char* aucOut = (unsigned char*)auiLanes;
                for (int j = 0; j < iTW; j++)
                {
                    aucOut[j] = (unsigned char)(aucRow[j] ^ 0x80);
                }
            }
            else
            {
                uint16_t* ausOut = (uint16_t*)auiLanes;
                for (int j = 0; j < iTW; j++)
                {
                    ausOut[j] = aucRow[j];
                }
            }
        }
        // The window with zero columns on the right: lanes past the result
        // row's end and groups past the template's end read them.
        const size_t uiGS = ((size_t)uiDS + (size_t)kL.K * iM + 15) &
            ~(size_t)15;
        const size_t uiWPad = uiGS + 32;
        rkS.Window.resize(uiWPad * (size_t)iWH);
        for (int y = 0; y < iWH; y++)
        {
            unsigned char* aucRow = rkS.Window.data() + (size_t)y * uiWPad;
            std::copy(aucWindow + (size_t)y * uiWS,
                aucWindow + (size_t)y * uiWS + iWW, aucRow);
            std::fill(aucRow + iWW, aucRow + uiWPad, (unsigned char)0);
        }
        rkS.Groups.resize(uiGS * (size_t)iWH);
        BuildGroupsAvx2(rkS.Window.data(), uiWPad, iWH, kL.K, uiGS,
            rkS.Groups.data());
        switch (ePath)
        {
        case ZnccKernel::BYTES_AVX2:
            DotAvx2(rkS.Groups.data(), uiGS, rkS.Template.data(), iM, iTH,
                iRW, iRH, uiDS, rkS.Dot.data());
            break;
        case ZnccKernel::BYTES_AVX_VNNI:
            DotAvxVnni(rkS.Groups.data(), uiGS, rkS.Template.data(), iM, iTH,
                iRW, iRH, uiDS, rkS.Dot.data());
            break;
        default:
            if (kL.L == 16)
            {
                DotAvx512Vnni(rkS.Groups.data(), uiGS, rkS.Template.data(),
                    iM, iTH, iRW, iRH, uiDS, rkS.Dot.data());
            }
            else
            {
                DotAvx512Vnni256(rkS.Groups.data(), uiGS,
                    rkS.Template.data(), iM, iTH, iRW, iRH, uiDS,
                    rkS.Dot.data());
            }
            break;
        }
    }
    else
#endif
    {
        std::vector<uint32_t>& rkT = rkS.Template;
        rkT.resize((size_t)iN);
        for (int i = 0; i < iTH; i++)
        {
            for (int j = 0; j < iTW; j++)
            {
                rkT[(size_t)i * iTW + j] = aucTemplate[(size_t)i * uiTS + j];
            }
        }
        DotScalar(aucWindow, uiWS, (const int32_t*)rkT.data(), iTW, iTH, iRW,
            iRH, uiDS, rkS.Dot.data());
    }

    for (int y = 0; y < iRH; y++)
    {
        ByteNormRow kRow;
        kRow.Sum = rkS.Sum.data() + (size_t)y * uiSS;
        kRow.Sum2 = rkS.SquareSum.data() + (size_t)y * uiSS;
        kRow.Dot = rkS.Dot.data() + (size_t)y * uiDS;
        kRow.Out = afScores + (size_t)y * iRW;
        int x = 0;
#ifdef KX_ZNCC_X86
        if (ePath != ZnccKernel::BYTES_SCALAR)
        {
            x = NormaliseBytesAvx2(kRow, iRW, dN, dInvN, dTNorm, dTSum);
        }
#endif
        NormaliseBytesScalar(kRow, x, iRW, dN, dInvN, dTNorm, dTSum);
    }
    return true;
}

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

namespace Kx
{

ZnccKernel::eBytePath ZnccKernel::BestBytePath()
{
#ifdef KX_ZNCC_X86
    static const eBytePath s_eBest = HasAvx512Vnni() ? BYTES_AVX512_VNNI
        : HasAvxVnni() ? BYTES_AVX_VNNI
        : HasAvx2() ? BYTES_AVX2 : BYTES_SCALAR;
    return s_eBest;
#else
    return BYTES_SCALAR;
#endif
}

bool ZnccKernel::Available(eBytePath ePath)
{
    switch (ePath)
    {
    case BYTES_SCALAR:
        return true;
#ifdef KX_ZNCC_X86
    case BYTES_AVX2:
        return HasAvx2();
    case BYTES_AVX_VNNI:
    {
        static const bool s_bHas = HasAvxVnni();
        return s_bHas;
    }
    case BYTES_AVX512_VNNI:
    {
        static const bool s_bHas = HasAvx512Vnni();
        return s_bHas;
    }
#else
    default:
        break;
#endif
    }
    return false;
}

const char* ZnccKernel::PathName(eBytePath ePath)
{
    switch (ePath)
    {
    case BYTES_SCALAR:
        return "bytes scalar";
    case BYTES_AVX2:
        return "bytes AVX2";
    case BYTES_AVX_VNNI:
        return "bytes AVX-VNNI";
    case BYTES_AVX512_VNNI:
        return "bytes AVX-512 VNNI";
    }
    return "";
}

bool ZnccKernel::Scores(const unsigned char* aucWindow,
    size_t uiWindowStride, int iWW, int iWH, const unsigned char* aucTemplate,
    size_t uiTemplateStride, int iTW, int iTH, float* afScores,
    eBytePath ePath)
{
    return ComputeByteScores(aucWindow, uiWindowStride, iWW, iWH,
        aucTemplate, uiTemplateStride, iTW, iTH, ePath, afScores);
}

bool ZnccKernel::BestMatch(const unsigned char* aucWindow,
    size_t uiWindowStride, int iWW, int iWH, const unsigned char* aucTemplate,
    size_t uiTemplateStride, int iTW, int iTH, double& rdMax, int& riX,
    int& riY, eBytePath ePath)
{
    if (iTW <= 0 || iTH <= 0 || iWW < iTW || iWH < iTH)
    {
        return false;
    }
    const int iRW = iWW - iTW + 1, iRH = iWH - iTH + 1;
    std::vector<float>& rkScores = gs_kBytes.Scores;
    rkScores.resize((size_t)iRW * iRH);
    if (!ComputeByteScores(aucWindow, uiWindowStride, iWW, iWH, aucTemplate,
        uiTemplateStride, iTW, iTH, ePath, rkScores.data()))
    {
        return false;
    }
    BestOf(rkScores.data(), iRW, iRH, rdMax, riX, riY);
    return true;
}

}
