// The 8-bit path of the ZNCC kernel: exact integer sums for templates of
// up to 32768 samples, the float path for larger ones, and the choice of
// its vector loops at run time.
#include "KxZncc.h"
#include "KxZnccKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef KX_ZNCC_X86
#include <cpuid.h>
#endif

namespace Kx
{

using namespace ZnccDetail;

namespace
{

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

}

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
