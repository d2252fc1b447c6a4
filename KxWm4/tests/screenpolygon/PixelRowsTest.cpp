// The row and frame converters of every level this processor has against a
// pixel-by-pixel reference, for every layout and every row length around the
// vector steps, with unaligned rows and guard bytes on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "EveryPath.h"
#include "KxPixelRows.h"

namespace
{

void Reference(int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse,
    const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity)
{
    for (int i = 0; i < iQuantity; i++)
    {
        const unsigned char* pucS = aucSrc + (std::ptrdiff_t)(bReverse ? iQuantity - 1 - i : i) * iSB;
        unsigned char* pucD = aucDst + (std::ptrdiff_t)i * iDB;
        const bool bSwapHere = bSwap || iDB == 3;
        pucD[0] = pucS[bSwapHere ? 2 : 0];
        pucD[1] = pucS[1];
        pucD[2] = pucS[bSwapHere ? 0 : 2];
        if (iDB == 4 && bAlpha)
        {
            pucD[3] = pucS[3];
        }
    }
}

// The reference's rows of a frame.
void ReferenceFrame(int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse,
    const unsigned char* aucSrc, std::ptrdiff_t iSrcStride, unsigned char* aucDst,
    std::ptrdiff_t iDstStride, int iQuantity, int iRows)
{
    for (int r = 0; r < iRows; r++)
    {
        Reference(iSB, iDB, bSwap, bAlpha, bReverse, aucSrc + r * iSrcStride,
            aucDst + r * iDstStride, iQuantity);
    }
}

// Random bytes in [pucBegin, pucEnd).
void Randomise(unsigned char* pucBegin, unsigned char* pucEnd, std::mt19937& rkRng)
{
    for (unsigned char* pucAt = pucBegin; pucAt < pucEnd; pucAt++)
    {
        *pucAt = (unsigned char)rkRng();
    }
}

// Memory between two pages that may not be touched: a read or write past
// either end of it stops the test.
class GuardedBytes
{
public:
    explicit GuardedBytes(size_t uiBytes)
    {
        m_uiPage = (size_t)sysconf(_SC_PAGESIZE);
        m_uiInner = (uiBytes + m_uiPage - 1) / m_uiPage * m_uiPage;
        void* pvMap = mmap(nullptr, m_uiInner + 2 * m_uiPage, PROT_READ | PROT_WRITE,
            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pucMap = pvMap == MAP_FAILED ? nullptr : (unsigned char*)pvMap;
        if (m_pucMap)
        {
            mprotect(m_pucMap, m_uiPage, PROT_NONE);
            mprotect(m_pucMap + m_uiPage + m_uiInner, m_uiPage, PROT_NONE);
        }
    }
    ~GuardedBytes()
    {
        if (m_pucMap)
        {
            munmap(m_pucMap, m_uiInner + 2 * m_uiPage);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    bool Valid() const { return m_pucMap != nullptr; }
    // The first and one past the last usable byte.
    unsigned char* Begin() const { return m_pucMap + m_uiPage; }
    unsigned char* End() const { return Begin() + m_uiInner; }

private:
    unsigned char* m_pucMap;
    size_t m_uiPage, m_uiInner;
};

// Every layout the converters take: 3- or 4-byte pixels and texels, red and
// blue swapped or not, alpha copied (4 to 4 bytes only), rows mirrored or
// not; iFlags numbers the last three. Stops at a fatal failure.
template <class CHECK>
void ForEveryLayout(CHECK kCheck)
{
    for (int iSB : {3, 4})
    {
        for (int iDB : {3, 4})
        {
            for (int iFlags = 0; iFlags < 8; iFlags++)
            {
                const bool bSwap = (iFlags & 1) != 0, bAlpha = (iFlags & 2) != 0;
                const bool bReverse = (iFlags & 4) != 0;
                if (bAlpha && (iSB != 4 || iDB != 4))
                {
                    continue;
                }
                kCheck(iSB, iDB, bSwap, bAlpha, bReverse, iFlags);
                if (::testing::Test::HasFatalFailure())
                {
                    return;
                }
            }
        }
    }
}

}

TEST(PixelRows, EveryLayoutAndLengthMatchesTheReference)
{
    KxWm4Test::ForEveryPath([&]
    {
        std::mt19937 kRng(17);
        const int GUARD = 80;
        ForEveryLayout([&](int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse, int)
        {
            KxWm4::PixelRows::RowFunction oRow =
                KxWm4::PixelRows::PickConversion(iSB, iDB, bSwap, bAlpha, bReverse);
            for (int n = 0; n <= 70; n++)
            {
                for (int iShift : {0, 1})
                {
                    std::vector<unsigned char> kSrc((size_t)(n * iSB + 2 * GUARD));
                    std::vector<unsigned char> kDst((size_t)(n * iDB + 2 * GUARD));
                    Randomise(kSrc.data(), kSrc.data() + kSrc.size(), kRng);
                    Randomise(kDst.data(), kDst.data() + kDst.size(), kRng);
                    std::vector<unsigned char> kExpected = kDst;
                    Reference(iSB, iDB, bSwap, bAlpha, bReverse, kSrc.data() + GUARD + iShift,
                        kExpected.data() + GUARD - iShift, n);
                    oRow(kSrc.data() + GUARD + iShift, kDst.data() + GUARD - iShift, n);
                    ASSERT_EQ(kDst, kExpected) << iSB << "->" << iDB << " swap " << bSwap
                        << " alpha " << bAlpha << " reverse " << bReverse << " n " << n
                        << " shift " << iShift;
                }
            }
        });
    });
}

// Whole frames with row gaps on both sides: every row as the reference has
// it, nothing before the first row or after the last one touched (the gap
// bytes between rows are the converter's to use).
TEST(PixelRows, FramesMatchTheReferenceRowByRow)
{
    KxWm4Test::ForEveryPath([&]
    {
        std::mt19937 kRng(29);
        const int GUARD = 80, ROWS = 5;
        ForEveryLayout([&](int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse, int iFlags)
        {
            KxWm4::PixelRows::FrameFunction oFrame =
                KxWm4::PixelRows::PickFrameConversion(iSB, iDB, bSwap, bAlpha, bReverse);
            // Camera widths, and rows long enough for every run of
            // written-out steps of the mirrored converters, one
            // step more, and two runs and a bit.
            for (int n : {0, 1, 15, 16, 17, 31, 33, 64, 70, 85, 100, 128, 171, 192, 257, 320,
                     333, 640, 677, 1000})
            {
                // Gaps between the rows: none, on both sides, on
                // the source side only.
                for (int iGap : {0, 1, 2})
                {
                    // Destination rows starting at several places
                    // within a 64-byte block (sources at others).
                    for (int iAlign : {0, 1, 2, 3, 16, 33, 48})
                    {
                        const int iSrcAt = GUARD + (iAlign * 3) % 7, iDstAt = GUARD + iAlign;
                        const std::ptrdiff_t iSrcStride = (std::ptrdiff_t)n * iSB + (iGap ? 6 : 0);
                        const std::ptrdiff_t iDstStride = (std::ptrdiff_t)n * iDB + (iGap == 1 ? 5 : 0);
                        std::vector<unsigned char> kSrc((size_t)(ROWS * iSrcStride + 2 * GUARD + 64));
                        std::vector<unsigned char> kDst((size_t)(ROWS * iDstStride + 2 * GUARD + 64));
                        Randomise(kSrc.data(), kSrc.data() + kSrc.size(), kRng);
                        Randomise(kDst.data(), kDst.data() + kDst.size(), kRng);
                        std::vector<unsigned char> kExpected = kDst;
                        ReferenceFrame(iSB, iDB, bSwap, bAlpha, bReverse, kSrc.data() + iSrcAt,
                            iSrcStride, kExpected.data() + iDstAt, iDstStride, n, ROWS);
                        oFrame(kSrc.data() + iSrcAt, iSrcStride, kDst.data() + iDstAt, iDstStride,
                            n, ROWS);
                        const std::string kWhat = std::to_string(iSB) + "->" + std::to_string(iDB)
                            + " flags " + std::to_string(iFlags) + " n " + std::to_string(n)
                            + " gap " + std::to_string(iGap) + " align " + std::to_string(iAlign);
                        for (int r = 0; r < ROWS; r++)
                        {
                            const size_t uiAt = (size_t)(iDstAt + r * iDstStride);
                            ASSERT_TRUE(std::equal(kDst.begin() + uiAt,
                                kDst.begin() + uiAt + (size_t)n * iDB, kExpected.begin() + uiAt))
                                << kWhat << " row " << r;
                        }
                        const size_t uiEnd = (size_t)(iDstAt + (ROWS - 1) * iDstStride + n * iDB);
                        ASSERT_TRUE(std::equal(kDst.begin(), kDst.begin() + iDstAt, kExpected.begin()))
                            << kWhat;
                        ASSERT_TRUE(std::equal(kDst.begin() + uiEnd, kDst.end(),
                            kExpected.begin() + uiEnd)) << kWhat;
                    }
                }
            }
        });
    });
}

// Frames whose rows start at every place within a 64-byte block of memory
// (the rows of one frame at several, through a source gap that is not a
// multiple of 64), for row lengths around the vector steps and their
// groups: every row as the reference has it, each texel's fourth byte kept
// where alpha is not copied.
TEST(PixelRows, FramesMatchTheReferenceFromEverySourceAlignment)
{
    KxWm4Test::ForEveryPath([&]
    {
        std::mt19937 kRng(53);
        const int ROWS = 4, GUARD = 96;
        ForEveryLayout([&](int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse, int iFlags)
        {
            KxWm4::PixelRows::FrameFunction oFrame =
                KxWm4::PixelRows::PickFrameConversion(iSB, iDB, bSwap, bAlpha, bReverse);
            for (int n : {63, 64, 65, 79, 96, 127, 128, 129, 200, 320})
            {
                const std::ptrdiff_t iSrcStride = (std::ptrdiff_t)n * iSB + 40;
                const std::ptrdiff_t iDstStride = (std::ptrdiff_t)n * iDB;
                std::vector<unsigned char> kSrc((size_t)(ROWS * iSrcStride + 2 * GUARD));
                std::vector<unsigned char> kDst((size_t)(ROWS * iDstStride + 2 * GUARD));
                Randomise(kSrc.data(), kSrc.data() + kSrc.size(), kRng);
                // The vector's storage starts on a 16-byte boundary at least.
                const int iBase = GUARD - (int)((std::uintptr_t)(kSrc.data() + GUARD) & 63);
                for (int iAt = iBase; iAt < iBase + 64; iAt++)
                {
                    Randomise(kDst.data(), kDst.data() + kDst.size(), kRng);
                    std::vector<unsigned char> kExpected = kDst;
                    ReferenceFrame(iSB, iDB, bSwap, bAlpha, bReverse, kSrc.data() + iAt,
                        iSrcStride, kExpected.data() + GUARD, iDstStride, n, ROWS);
                    oFrame(kSrc.data() + iAt, iSrcStride, kDst.data() + GUARD, iDstStride, n,
                        ROWS);
                    ASSERT_EQ(kDst, kExpected) << iSB << "->" << iDB << " flags " << iFlags
                        << " n " << n << " source at "
                        << ((std::uintptr_t)(kSrc.data() + iAt) & 63);
                }
            }
        });
    });
}

// The frame converters read only the frame: a source frame that starts
// right after, or ends right before, memory that may not be read (the
// bytes between its rows belong to it).
TEST(PixelRows, FramesReadNothingOutsideTheSource)
{
    KxWm4Test::ForEveryPath([&]
    {
        std::mt19937 kRng(41);
        ForEveryLayout([&](int iSB, int iDB, bool bSwap, bool bAlpha, bool bReverse, int iFlags)
        {
            KxWm4::PixelRows::FrameFunction oFrame =
                KxWm4::PixelRows::PickFrameConversion(iSB, iDB, bSwap, bAlpha, bReverse);
            for (int n : {1, 16, 17, 33, 100, 320, 677})
            {
                for (int iRows : {1, 2, 5})
                {
                    for (int iGap : {0, 6})
                    {
                        const std::ptrdiff_t iSrcStride = (std::ptrdiff_t)n * iSB + iGap;
                        const std::ptrdiff_t iDstStride = (std::ptrdiff_t)n * iDB;
                        const size_t uiFrame = (size_t)((iRows - 1) * iSrcStride + n * iSB);
                        GuardedBytes kSrc(uiFrame);
                        ASSERT_TRUE(kSrc.Valid());
                        Randomise(kSrc.Begin(), kSrc.End(), kRng);
                        std::vector<unsigned char> kExpected((size_t)(iRows * iDstStride));
                        // Against the memory before, then after.
                        for (unsigned char* pucFrame : {kSrc.Begin(), kSrc.End() - uiFrame})
                        {
                            std::vector<unsigned char> kDst(kExpected.size(), 0x5A);
                            kExpected.assign(kExpected.size(), 0x5A);
                            ReferenceFrame(iSB, iDB, bSwap, bAlpha, bReverse, pucFrame, iSrcStride,
                                kExpected.data(), iDstStride, n, iRows);
                            oFrame(pucFrame, iSrcStride, kDst.data(), iDstStride, n, iRows);
                            ASSERT_EQ(kDst, kExpected) << iSB << "->" << iDB << " flags " << iFlags
                                << " n " << n << " rows " << iRows << " gap " << iGap;
                        }
                    }
                }
            }
        });
    });
}
