// The float loops of the ZNCC kernel per instruction set: the correlation
// sums in blocks of result columns (AVX2 with FMA, AVX-512), the leftover
// columns one at a time, the template statistics and the normalisation of
// a result row. KxZncc.cpp chooses among them at run time.
#include "KxZnccKernels.h"

#ifdef KX_ZNCC_X86

#include <immintrin.h>

namespace Kx
{

namespace ZnccDetail
{

// NB blocks of WIDTH neighbouring result columns of one result row (8 on
// AVX2, 16 on AVX-512). Each template value is broadcast once and
// multiplied into all blocks; U neighbouring template columns go to
// separate sums so that the additions do not wait on each other (more of
// them when there are few blocks).
#define KX_ZNCC_CORRELATE_BLOCKS(NAME, TARGET, VEC, ZERO, SET1, LOAD, STORE, \
    ADD, FMA, WIDTH)                                                         \
template <int NB, int U, int R>                                              \
__attribute__((target(TARGET))) inline void NAME(const float* afW,           \
    size_t uiWS, const float* afT, int iTW, int iTH, float* afOut,           \
    size_t uiOutStride)                                                      \
{                                                                            \
    VEC akSum[R][U][NB];                                                     \
    for (int r = 0; r < R; r++)                                              \
        for (int u = 0; u < U; u++)                                          \
            for (int b = 0; b < NB; b++)                                     \
                akSum[r][u][b] = ZERO();                                     \
    for (int i = 0; i < iTH; i++)                                            \
    {                                                                        \
        const float* afWRow = afW + (size_t)i * uiWS;                        \
        const float* afTRow = afT + (size_t)i * iTW;                         \
        int j = 0;                                                           \
        for (; j + U <= iTW; j += U)                                         \
        {                                                                    \
            for (int u = 0; u < U; u++)                                      \
            {                                                                \
                const VEC kT = SET1(afTRow[j + u]);                          \
                for (int r = 0; r < R; r++)                                  \
                    for (int b = 0; b < NB; b++)                             \
                        akSum[r][u][b] = FMA(kT, LOAD(afWRow +               \
                            (size_t)r * uiWS + j + u + WIDTH * b),           \
                            akSum[r][u][b]);                                 \
            }                                                                \
        }                                                                    \
        for (int u = 0; j < iTW; j++, u++)                                   \
        {                                                                    \
            const VEC kT = SET1(afTRow[j]);                                  \
            for (int r = 0; r < R; r++)                                      \
                for (int b = 0; b < NB; b++)                                 \
                    akSum[r][u][b] = FMA(kT, LOAD(afWRow +                   \
                        (size_t)r * uiWS + j + WIDTH * b), akSum[r][u][b]);  \
        }                                                                    \
    }                                                                        \
    for (int r = 0; r < R; r++)                                              \
        for (int b = 0; b < NB; b++)                                         \
        {                                                                    \
            VEC kTotal = akSum[r][0][b];                                     \
            for (int u = 1; u < U; u++)                                      \
                kTotal = ADD(kTotal, akSum[r][u][b]);                        \
            STORE(afOut + (size_t)r * uiOutStride + WIDTH * b, kTotal);      \
        }                                                                    \
}

// Each instance keeps R*U*NB vector sums (R result rows, U template columns, NB blocks) and stores
// whole blocks, so each output row is written, and each window row read, up to the end of its last
// block rather than only up to the result width. The template columns left after the last whole
// group of U reuse sums 0 .. iTW % U - 1, which always stays below U.
KX_ZNCC_CORRELATE_BLOCKS(CorrelateBlocksAvx2, "avx2,fma", __m256,
    _mm256_setzero_ps, _mm256_set1_ps, _mm256_loadu_ps, _mm256_storeu_ps,
    _mm256_add_ps, _mm256_fmadd_ps, 8)
KX_ZNCC_CORRELATE_BLOCKS(CorrelateBlocksAvx512, "avx512f", __m512,
    _mm512_setzero_ps, _mm512_set1_ps, _mm512_loadu_ps, _mm512_storeu_ps,
    _mm512_add_ps, _mm512_fmadd_ps, 16)

// Two result rows at a time share each broadcast template value (the loads,
// not the multiplications, limit these loops); an odd last row goes alone.
template <int R>
__attribute__((target("avx512f"))) inline void CorrelateRowsAvx512(
    const float* afW, size_t uiWS, const float* afT, int iTW, int iTH,
    int iBlocks, size_t uiOutStride, float* afOut)
{
    // Triples of blocks first; the switch then handles the 0, 1 or 2 blocks left. With 5 blocks,
    // the loop runs once at b = 0, then b = 3 and case 2 covers blocks 3 and 4.
    int b = 0;
    for (; b + 3 <= iBlocks; b += 3)
    {
        // Two template columns per set of sums: for two rows that is 2 x 2 x 3 = 12 accumulators,
        // for a single row 6.
        CorrelateBlocksAvx512<3, 2, R>(afW + 16 * b, uiWS, afT,
            iTW, iTH, afOut + 16 * b, uiOutStride);
    }
    // When no block is left, no case matches and nothing more is called.
    switch (iBlocks - b)
    {
    case 2:
        CorrelateBlocksAvx512<2, 2, R>(afW + 16 * b, uiWS, afT, iTW, iTH,
            afOut + 16 * b, uiOutStride);
        break;
    case 1:
        // With one block, U rises to 4 for a single row, so it keeps four independent sums, the
        // same count as two rows with U = 2.
        CorrelateBlocksAvx512<1, R == 1 ? 4 : 2, R>(afW + 16 * b, uiWS, afT,
            iTW, iTH, afOut + 16 * b, uiOutStride);
        break;
    }
}

__attribute__((target("avx512f"))) void CorrelateAvx512(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut)
{
    // Blocks are rounded up: iRW = 26 gives 2 blocks, so columns 26 .. 31 of every output row are
    // written too.
    const int iBlocks = (iRW + 15) / 16;
    int y = 0;
    // Placement row y starts at window row y, so both pointers advance by y rows; each pair of
    // rows shares the template broadcasts.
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
        // For a pair of rows U drops to 1, so a triple keeps 6 accumulators either way (2 x 1 x 3
        // or 1 x 2 x 3).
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
        // As in the AVX-512 loop, a single block keeps four sums: U = 4 for one row, U = 2 for
        // two.
        CorrelateBlocksAvx2<1, R == 1 ? 4 : 2, R>(afW + 8 * b, uiWS, afT,
            iTW, iTH, afOut + 8 * b, uiOutStride);
        break;
    }
}

__attribute__((target("avx2,fma"))) void CorrelateAvx2(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut)
{
    // Eight columns per block, rounded up: iRW = 13 gives 2 blocks, and columns 13 .. 15 are
    // written as well.
    const int iBlocks = (iRW + 7) / 8;
    int y = 0;
    for (; y + 2 <= iRH; y += 2)
    {
        CorrelateRowsAvx2<2>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
    // An odd last row goes through the single-row variant.
    if (y < iRH)
    {
        CorrelateRowsAvx2<1>(afW + (size_t)y * uiWS, uiWS, afT, iTW, iTH,
            iBlocks, uiOutStride, afOut + (size_t)y * uiOutStride);
    }
}

// Adds the eight lanes in a fixed order: the upper half onto the lower, lanes 2 and 3 onto lanes 0
// and 1, then lane 1 onto lane 0.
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
    // Each column x is finished for all result rows before the next column starts.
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
                // Placement (x, y) reads window row y + i from column x, and its neighbour one row
                // down reads the next window row, so both share kT0 and kT1. The loads take iTP
                // window values from x, past the template width; the template's zero padding makes
                // those products zero for finite samples.
                const float* afW0 = afW + (size_t)(y + i) * uiWS + x;
                const float* afW1 = afW0 + uiWS;
                int c = 0;
                // Sixteen template columns per step go into two separate sums. Since iTP is a
                // multiple of 8, at most one group of 8 is left, and an if is enough: with iTP =
                // 24 there is one step of 16, then the if runs at c = 16.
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
            // The two partial sums are added first, then reduced to one float per placement.
            afOut[(size_t)y * uiOutStride + x] = Total(_mm256_add_ps(kA0,
                kA1));
            afOut[(size_t)(y + 1) * uiOutStride + x] = Total(_mm256_add_ps(kB0,
                kB1));
        }
        // An odd last row takes the same steps without the second placement.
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

// The same, four values per vector.
__attribute__((target("avx2,fma"))) double TemplateStatsAvx2(
    const float* afT, size_t uiTS, int iTW, int iTH, float* afOut,
    double& rdSquares, double& rdZeroMeanSum)
{
    // The first pass finds the mean in double. Each 8-float load is split into two halves, each
    // converted to 4 doubles; the columns after the last multiple of 8 go to dTail.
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
    // Both sizes must be positive, since with either at 0 this is 0 / 0. For example, a 3 x 3
    // template totalling 45 gives a mean of 5.
    const double dMean = ((adLanes[0] + adLanes[1]) + (adLanes[2] +
        adLanes[3]) + dTail) / ((double)iTW * (double)iTH);
    const __m256d kMean = _mm256_set1_pd(dMean);
    __m256d kSquares = _mm256_setzero_pd(), kFloats = _mm256_setzero_pd();
    double dSquaresTail = 0.0, dFloatsTail = 0.0;
    for (int i = 0; i < iTH; i++)
    {
        const float* afRow = afT + (size_t)i * uiTS;
        // The output is packed with row stride iTW, unlike the input, which uses uiTS.
        float* afOutRow = afOut + (size_t)i * iTW;
        int j = 0;
        for (; j + 4 <= iTW; j += 4)
        {
            // The centring is done in double, and the squares come from these double values rather
            // than from the rounded floats.
            const __m256d kD = _mm256_sub_pd(_mm256_cvtps_pd(
                _mm_loadu_ps(afRow + j)), kMean);
            kSquares = _mm256_fmadd_pd(kD, kD, kSquares);
            // The centred value is rounded to float for the stored template, and kFloats sums
            // those rounded floats back in double. So rdZeroMeanSum is the sum of what was
            // actually stored, which rounding can leave slightly off zero.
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
    // The lanes are reduced pairwise and the tail is added last, the same order used for the mean.
    rdSquares = (adLanes[0] + adLanes[1]) + (adLanes[2] + adLanes[3]) +
        dSquaresTail;
    _mm256_storeu_pd(adLanes, kFloats);
    rdZeroMeanSum = (adLanes[0] + adLanes[1]) + (adLanes[2] + adLanes[3]) +
        dFloatsTail;
    // The mean is returned, while the sum of squares and the stored sum come back through the
    // references.
    return dMean;
}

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
    int x = 0;
    for (; x + 4 <= iRW; x += 4)
    {
        const __m256d kSum = _mm256_loadu_pd(rkRow.Sum + x);
        const __m256d kSum2 = _mm256_loadu_pd(rkRow.Sum2 + x);
        // This is the window's centred sum of squares, Sum2 - Sum^2 / n, floored at 0 because
        // cancellation can push it just below. For example, Sum 20, Sum2 100 and n 4 give 100 -
        // 100 = 0, which counts as flat in Score's test.
        const __m256d kVar = _mm256_max_pd(_mm256_sub_pd(kSum2,
            _mm256_mul_pd(_mm256_mul_pd(kSum, kSum), kInvN)), kZero);
        // The float correlation sum plus dMeanShare, formed in double, is the centred numerator.
        const __m256d kNum = _mm256_add_pd(_mm256_cvtps_pd(
            _mm_loadu_ps(rkRow.Corr + x)), kShare);
        // ScoresAvx2 applies Score's rules to four placements and returns four floats for columns
        // x .. x + 3.
        _mm_storeu_ps(rkRow.Out + x, ScoresAvx2(kNum, kVar, kSum2, kTNorm));
    }
    // Returns the first column not scored: iRW = 10 gives 8, leaving columns 8 and 9 to the scalar
    // path, and any iRW below 4 gives 0.
    return x;
}

}

}

#endif
