// The 8-bit loops of the ZNCC kernel per instruction set: the window in
// groups of neighbouring samples, the exact integer correlation sums
// (vpmaddwd on AVX2, vpdpbusd on AVX-VNNI and AVX-512 VNNI) and the
// normalisation of a result row. KxZnccBytes.cpp chooses among them at run
// time.
#include "KxZnccKernels.h"

#ifdef KX_ZNCC_X86

#include <immintrin.h>

namespace Kx
{

namespace ZnccDetail
{

// Lane c of a group row holds the samples c .. c + K - 1 of its window row:
// four bytes for the byte multipliers, two zero-extended 16-bit values for
// vpmaddwd. Each 128-bit half takes four lanes from one 16-byte load.
__attribute__((target("avx2"))) void BuildGroupsAvx2(
    const unsigned char* aucW, size_t uiWS, int iRows, int iK,
    size_t uiGS, uint32_t* auiOut)
{
    // _mm256_shuffle_epi8 picks bytes only within each 128-bit half, so both halves use the same
    // pattern, each relative to its own 16-byte load. For K = 4 each 32-bit lane takes four
    // consecutive bytes, one byte further along than the lane before. For K = 2 each lane takes
    // two bytes, and the -1 indices write zeros, so they become the high bytes of the two 16-bit
    // values.
    const __m256i kShuffle = iK == 4
        ? _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6,
            0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6)
        : _mm256_setr_epi8(0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1,
            4, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1, 4, -1);
    // Group row r is built from window row r alone, so the dot loops can step down template rows
    // with the same stride uiGS.
    for (int r = 0; r < iRows; r++)
    {
        const unsigned char* aucRow = aucW + (size_t)r * uiWS;
        // Output rows are uiGS lanes apart, and uiGS is also the stride the dot loops use for the
        // group rows.
        uint32_t* auiRow = auiOut + (size_t)r * uiGS;
        // There is no tail loop: the caller rounds uiGS up to a multiple of 16, so eight lanes per
        // store always end exactly at uiGS. The last load ends at byte uiGS + 11, which lies
        // inside the uiGS + 32 bytes of each padded window row.
        for (size_t c = 0; c < uiGS; c += 8)
        {
            // The low half loads from c and serves lanes c .. c + 3; the high half loads from c +
            // 4 and serves lanes c + 4 .. c + 7. The furthest byte any lane needs is its start +
            // 3, which is at most the load start + 6, well inside 16 bytes.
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

// These wrappers let one macro body serve both the 256-bit and the 512-bit registers.
#define KX_LOAD256(p) _mm256_loadu_si256((const __m256i*)(p))
#define KX_STORE256(p, v) _mm256_storeu_si256((__m256i*)(p), v)
// vpmaddwd multiplies pairs of 16-bit values and adds each pair into one 32-bit lane. Window and
// template values are both zero-extended bytes, so each product is at most 65025 and every sum
// stays within the 32 bits that BYTE_MAX_SAMPLES guarantees.
#define KX_MADD256(a, w, t) _mm256_add_epi32(a, _mm256_madd_epi16(w, t))
#define KX_LOAD512(p) _mm512_loadu_si512((const void*)(p))
#define KX_STORE512(p, v) _mm512_storeu_si512((void*)(p), v)

// The macro body reads K_OF_LAYOUT when it is expanded, so the value must match the K that
// LayoutOf gives the path: 2 for the AVX2 kernel and 4 for the VNNI ones. Template group m covers
// columns mK .. mK + K - 1, so result column x reads lane x + mK. For example, with K = 4 and m =
// 1, column x takes window samples x + 4 .. x + 7 against template columns 4 .. 7.
#define K_OF_LAYOUT 2
// The VNNI expansions that follow use dpbusd, which multiplies unsigned window bytes by signed
// template bytes. This is why their layout stores the template as t - 128.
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

__attribute__((target("avx2,fma"))) int NormaliseBytesAvx2(
    const ByteNormRow& rkRow, int iRW, double dN, double dInvN,
    double dTNorm, double dTSum)
{
    // Broadcast once per row, these hold the same per-template constants that the scalar tail
    // receives.
    const __m256d kN = _mm256_set1_pd(dN);
    const __m256d kInvN = _mm256_set1_pd(dInvN);
    const __m256d kTNorm = _mm256_set1_pd(dTNorm);
    const __m256d kTSum = _mm256_set1_pd(dTSum);
    const __m256d kZero = _mm256_setzero_pd();
    // x is kept outside the loop so that the columns left over can be handed to the scalar loop.
    int x = 0;
    // There are four columns per step because a 256-bit register holds four doubles.
    for (; x + 4 <= iRW; x += 4)
    {
        // The placement sums fit 31 bits (see BYTE_MAX_SAMPLES).
        const __m128i kS = _mm_loadu_si128((const __m128i*)(rkRow.Sum + x));
        const __m128i kS2 = _mm_loadu_si128(
            (const __m128i*)(rkRow.Sum2 + x));
        // These conversions are exact because every 32-bit integer fits in a double.
        const __m256d kSum = _mm256_cvtepi32_pd(kS);
        const __m256d kSum2 = _mm256_cvtepi32_pd(kS2);
        // This is (n Sw2 - Sw^2) / n, clamped at zero as in NormaliseBytesScalar. With n = 32768
        // both products stay below 2^53, so only the multiplication by 1/n rounds. For example,
        // samples 1, 2, 3, 4 give Sw = 10 and Sw2 = 30, so (4 * 30 - 100) / 4 = 5.
        const __m256d kVar = _mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(
            _mm256_mul_pd(kN, kSum2), _mm256_mul_pd(kSum, kSum)), kInvN),
            kZero);
        // Dot is read as signed because with the 128 offset the correlation sum A can be negative.
        const __m256d kDot = _mm256_cvtepi32_pd(
            _mm_loadu_si128((const __m128i*)(rkRow.Dot + x)));
        // This is (n A - Sw S't) / n, where dTSum is S't = St - O n. Since A = sum w t - O Sw, the
        // offset cancels: n A - Sw S't = n sum w t - Sw St. The result is the same for either
        // offset.
        const __m256d kNum = _mm256_mul_pd(_mm256_sub_pd(
            _mm256_mul_pd(kN, kDot), _mm256_mul_pd(kSum, kTSum)), kInvN);
        // The four scores for columns x .. x + 3 are written straight into the caller's result
        // row.
        _mm_storeu_ps(rkRow.Out + x, ScoresAvx2(kNum, kVar, kSum2, kTNorm));
    }
    // The return value is the first column not written, which the caller passes to
    // NormaliseBytesScalar as iFrom. For example, with iRW = 10 this loop fills columns 0 .. 7 and
    // the scalar loop fills 8 and 9.
    return x;
}

}

}

#endif
