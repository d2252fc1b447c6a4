// Pieces the files of the ZNCC kernel share (KxZncc.cpp the float path,
// KxZnccBytes.cpp the 8-bit path, KxZnccFloatSimd.cpp and
// KxZnccByteSimd.cpp their vector loops per instruction set): the
// processor checks, the rows the normalisation works on, matchTemplate's
// rule for one score and the running placement sums of a window. The
// vector loops carry their instruction sets as target attributes, so every
// file builds with the default flags and the dispatch calls a loop only
// where the processor has been checked to run it.
#pragma once

#include "KxZncc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_ZNCC_X86 1
#endif

namespace Kx
{

namespace ZnccDetail
{

// One result row of the normalisation: the placement sums of the window,
// its squares, the correlation sums and the scores.
struct NormRow
{
    const double* Sum;
    const double* Sum2;
    const float* Corr;
    float* Out;
};

// One result row of the byte normalisation.
struct ByteNormRow
{
    const uint32_t* Sum;
    const uint32_t* Sum2;
    const int32_t* Dot;
    float* Out;
};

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

#ifdef KX_ZNCC_X86

// The same rules on four placements at once, in double precision: the
// centred correlations kNum, the window's centred and plain sums of
// squares kVar and kSum2, the template's norm kTNorm.
__attribute__((target("avx2,fma"))) inline __m128 ScoresAvx2(__m256d kNum,
    __m256d kVar, __m256d kSum2, __m256d kTNorm)
{
    const __m256d kHalf = _mm256_set1_pd(0.5);
    const __m256d kEps = _mm256_set1_pd(10.0 * FLT_EPSILON);
    const __m256d kNear = _mm256_set1_pd(1.125);
    const __m256d kOne = _mm256_set1_pd(1.0);
    const __m256d kSignBit = _mm256_set1_pd(-0.0);
    const __m256d kLimit = _mm256_min_pd(kHalf, _mm256_mul_pd(kEps,
        kSum2));
    const __m256d kT = _mm256_and_pd(
        _mm256_cmp_pd(kVar, kLimit, _CMP_GT_OQ),
        _mm256_mul_pd(_mm256_sqrt_pd(kVar), kTNorm));
    const __m256d kAbs = _mm256_andnot_pd(kSignBit, kNum);
    const __m256d kInside = _mm256_cmp_pd(kAbs, kT, _CMP_LT_OQ);
    const __m256d kNearly = _mm256_cmp_pd(kAbs, _mm256_mul_pd(kT, kNear),
        _CMP_LT_OQ);
    const __m256d kUnit = _mm256_or_pd(kOne,
        _mm256_and_pd(kSignBit, kNum));
    __m256d kScore = _mm256_and_pd(kNearly, kUnit);
    kScore = _mm256_blendv_pd(kScore, _mm256_div_pd(kNum, kT), kInside);
    return _mm256_cvtpd_ps(kScore);
}

#endif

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

// The float path, which the 8-bit path takes for templates too large for
// its 32-bit sums.
bool ComputeScores(const float* afWindow, size_t uiWS, int iWW, int iWH,
    const float* afTemplate, size_t uiTS, int iTW, int iTH,
    ZnccKernel::ePath ePath, float* afScores);

// The first best of row-ordered scores (cv::minMaxLoc's choice among
// equal ones).
void BestOf(const float* afScores, int iRW, int iRH, double& rdMax,
    int& riX, int& riY);

#ifdef KX_ZNCC_X86

bool HasAvx2();
bool HasAvx512();

// Float loops (KxZnccFloatSimd.cpp).
__attribute__((target("avx512f"))) void CorrelateAvx512(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut);
__attribute__((target("avx2,fma"))) void CorrelateAvx2(const float* afW,
    size_t uiWS, const float* afT, int iTW, int iTH, int iRW, int iRH,
    size_t uiOutStride, float* afOut);
__attribute__((target("avx2,fma"))) void CorrelateColumnsAvx2(
    const float* afW, size_t uiWS, const float* afTP, int iTP, int iTH,
    int iX0, int iX1, int iRH, size_t uiOutStride, float* afOut);
__attribute__((target("avx2,fma"))) double TemplateStatsAvx2(
    const float* afT, size_t uiTS, int iTW, int iTH, float* afOut,
    double& rdSquares, double& rdZeroMeanSum);
__attribute__((target("avx2,fma"))) int NormaliseRowAvx2(
    const NormRow& rkRow, int iRW, double dInvN, double dTNorm,
    double dMeanShare);

// 8-bit loops (KxZnccByteSimd.cpp).
__attribute__((target("avx2"))) void BuildGroupsAvx2(
    const unsigned char* aucW, size_t uiWS, int iRows, int iK,
    size_t uiGS, uint32_t* auiOut);
__attribute__((target("avx2"))) void DotAvx2(const uint32_t* auiG,
    size_t uiGS, const uint32_t* auiT, int iM, int iTH, int iRW, int iRH,
    size_t uiOutStride, int32_t* aiOut);
__attribute__((target("avx2,avxvnni"))) void DotAvxVnni(
    const uint32_t* auiG, size_t uiGS, const uint32_t* auiT, int iM,
    int iTH, int iRW, int iRH, size_t uiOutStride, int32_t* aiOut);
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void DotAvx512Vnni(
    const uint32_t* auiG, size_t uiGS, const uint32_t* auiT, int iM,
    int iTH, int iRW, int iRH, size_t uiOutStride, int32_t* aiOut);
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vnni"))) void
DotAvx512Vnni256(const uint32_t* auiG, size_t uiGS, const uint32_t* auiT,
    int iM, int iTH, int iRW, int iRH, size_t uiOutStride, int32_t* aiOut);
__attribute__((target("avx2,fma"))) int NormaliseBytesAvx2(
    const ByteNormRow& rkRow, int iRW, double dN, double dInvN,
    double dTNorm, double dTSum);

#endif

}

}
