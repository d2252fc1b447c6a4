// The row converters this processor picks against a pixel-by-pixel
// reference, for every layout and every row length around the vector steps,
// with unaligned rows and guard bytes on both sides.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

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

}

TEST(PixelRows, EveryLayoutAndLengthMatchesTheReference)
{
    std::mt19937 kRng(17);
    const int GUARD = 80;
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
                KxWm4::PixelRows::RowFunction oRow =
                    KxWm4::PixelRows::PickConversion(iSB, iDB, bSwap, bAlpha, bReverse);
                for (int n = 0; n <= 70; n++)
                {
                    for (int iShift : {0, 1})
                    {
                        std::vector<unsigned char> kSrc((size_t)(n * iSB + 2 * GUARD));
                        std::vector<unsigned char> kDst((size_t)(n * iDB + 2 * GUARD));
                        for (auto& rucByte : kSrc)
                        {
                            rucByte = (unsigned char)kRng();
                        }
                        for (auto& rucByte : kDst)
                        {
                            rucByte = (unsigned char)kRng();
                        }
                        std::vector<unsigned char> kExpected = kDst;
                        Reference(iSB, iDB, bSwap, bAlpha, bReverse, kSrc.data() + GUARD + iShift,
                            kExpected.data() + GUARD - iShift, n);
                        oRow(kSrc.data() + GUARD + iShift, kDst.data() + GUARD - iShift, n);
                        ASSERT_EQ(kDst, kExpected) << iSB << "->" << iDB << " swap " << bSwap
                            << " alpha " << bAlpha << " reverse " << bReverse << " n " << n
                            << " shift " << iShift;
                    }
                }
            }
        }
    }
}
