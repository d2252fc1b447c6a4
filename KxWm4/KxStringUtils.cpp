/*
 * Provides string, path, random-id and pixel-copy helpers over the standard library and
 * Wm4::System. Every function that takes an output string or vector appends to it rather than
 * clearing it first. GetUniqueStringId and GetRandom share one rand sequence, which SeedRandomOnce
 * seeds from the clock the first time either is called.
 */
#include "KxStringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Wm4Attributes.h"
#include "Wm4System.h"

namespace KxWm4
{

namespace
{
void SeedRandomOnce()
{
    // The static flag makes later calls skip srand, so reseeding cannot restart the shared
    // sequence.
    static bool s_bSeeded = false;
    if (!s_bSeeded)
    {
        std::srand((unsigned int)std::time(nullptr));
        s_bSeeded = true;
    }
}
}

void StringToLower(std::string& rkText)
{
    for (char& rc : rkText)
    {
        rc = (char)std::tolower((unsigned char)rc);
    }
}

void StringToUpper(std::string& rkText)
{
    for (char& rc : rkText)
    {
        rc = (char)std::toupper((unsigned char)rc);
    }
}

void StringSplit(const std::string& rkText, const std::string& rkSeparator,
    std::vector<std::string>& rkOut)
{
    // Empty text adds no piece at all, not one empty piece.
    if (rkText.empty())
    {
        return;
    }
    if (rkSeparator.empty())
    {
        rkOut.push_back(rkText);
        return;
    }
    std::string::size_type uStart = 0;
    // Adjacent or trailing separators yield empty pieces: "a,,b," split on "," gives "a", "", "b",
    // "".
    for (;;)
    {
        std::string::size_type uFound = rkText.find(rkSeparator, uStart);
        if (uFound == std::string::npos)
        {
            rkOut.push_back(rkText.substr(uStart));
            return;
        }
        rkOut.push_back(rkText.substr(uStart, uFound - uStart));
        uStart = uFound + rkSeparator.size();
    }
}

void IntToString(int iValue, std::string& rkOut)
{
    rkOut += std::to_string(iValue);
}

std::string IntToString(int iValue)
{
    return std::to_string(iValue);
}

void StringReplace(std::string& rkText, const std::string& rkWhat,
    const std::string& rkWith)
{
    // An empty pattern would match at the same position forever, so it is refused.
    if (rkWhat.empty())
    {
        return;
    }
    std::string::size_type uPos = 0;
    while ((uPos = rkText.find(rkWhat, uPos)) != std::string::npos)
    {
        rkText.replace(uPos, rkWhat.size(), rkWith);
        // Skipping past the inserted text stops rkWith from being matched again: replacing "a"
        // with "aa" in "a" gives "aa".
        uPos += rkWith.size();
    }
}

bool ExtractFileLowerExtension(const std::string& rkPath, std::string& rkExtension)
{
    std::string::size_type uName = rkPath.find_last_of("/\\");
    uName = (uName == std::string::npos) ? 0 : uName + 1;
    std::string::size_type uDot = rkPath.rfind('.');
    // The dot must lie in the last path component: "x.d/file" gives false, while "a/b.TXT" gives
    // "txt" and "f." gives an empty extension with true.
    if (uDot == std::string::npos || uDot < uName)
    {
        return false;
    }
    rkExtension = rkPath.substr(uDot + 1);
    StringToLower(rkExtension);
    return true;
}

bool IsDirectoryExist(const char* acDirectory)
{
    if (!acDirectory)
    {
        return false;
    }
    std::string kDir(acDirectory);
    // Wm4::System's directory list is compared by exact string with a '/' appended, so "data"
    // matches only the entry "data/".
    kDir += '/';
    int iQuantity = Wm4::System::GetDirectoryQuantity();
    for (int i = 0; i < iQuantity; i++)
    {
        const char* acEntry = Wm4::System::GetDirectory(i);
        if (acEntry && kDir == acEntry)
        {
            return true;
        }
    }
    return false;
}

bool SafeRemoveDirectory(const char* acDirectory)
{
    return Wm4::System::RemoveDirectory(acDirectory);
}

void GetAttributeFormat(const Wm4::Attributes& rkAttributes, std::string& rkOut)
{
    // Codes are appended in this fixed order, e.g. position, normal and texture coordinate 0 give
    // "PNT0".
    if (rkAttributes.HasPosition())
    {
        rkOut += "P";
    }
    if (rkAttributes.HasNormal())
    {
        rkOut += "N";
    }
    for (int i = 0; i < rkAttributes.GetMaxTCoords(); i++)
    {
        if (rkAttributes.HasTCoord(i))
        {
            rkOut += "T" + std::to_string(i);
        }
    }
    for (int i = 0; i < rkAttributes.GetMaxColors(); i++)
    {
        if (rkAttributes.HasColor(i))
        {
            rkOut += "C" + std::to_string(i);
        }
    }
    if (rkAttributes.HasFog())
    {
        rkOut += "F";
    }
    if (rkAttributes.HasPointSize())
    {
        rkOut += "Ps";
    }
    if (rkAttributes.HasBlendWeight())
    {
        rkOut += "Bw";
    }
    if (rkAttributes.HasBlendIndices())
    {
        rkOut += "Bi";
    }
    if (rkAttributes.HasTangent())
    {
        rkOut += "Tg";
    }
    if (rkAttributes.HasBitangent())
    {
        rkOut += "Tg2";
    }
}

std::string GetUniqueStringId()
{
    static unsigned long long s_ullCounter = 0;
    SeedRandomOnce();
    // The counter keeps ids within one run distinct even when rand repeats, e.g. "0-<rand>" then
    // "1-<rand>".
    std::string kId = std::to_string(s_ullCounter++);
    kId += '-';
    kId += std::to_string(std::rand());
    return kId;
}

std::string GetUniqueStringId(const std::string& rkPrefix)
{
    return rkPrefix + GetUniqueStringId();
}

int GetRandom()
{
    SeedRandomOnce();
    return std::rand();
}

int GetStringIndexFromTable(const char* acText, const char** aacTable, int iCount)
{
    if (!acText || !*acText || !aacTable || iCount < 1)
    {
        return -1;
    }
    // Null entries are skipped, and the first equal entry wins when the table holds duplicates.
    for (int i = 0; i < iCount; i++)
    {
        if (aacTable[i] && std::strcmp(aacTable[i], acText) == 0)
        {
            return i;
        }
    }
    return -1;
}

void CopyCSF(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
    unsigned char* aucDst, int iDstWidth, int iDstHeight, int iBytesPerPixel)
{
    if (!aucSrc || !aucDst || iSrcWidth <= 0 || iSrcHeight <= 0 ||
        iDstWidth <= 0 || iDstHeight <= 0 || iBytesPerPixel <= 0)
    {
        return;
    }

    // C++ integer division truncates toward zero.
    const int iDx = (iSrcWidth - iDstWidth) / 2;
    const int iDy = (iSrcHeight - iDstHeight) / 2;

    // Destination columns c and rows r whose source pixel lies inside.
    const int iC0 = std::max(0, -iDx);
    // With source width 6 and destination width 4, iDx is 1, so source columns 1..4 fill
    // destination columns 0..3. With source width 4 and destination width 7, iDx is -1, so
    // destination columns 1..4 receive the source and the others keep their bytes.
    const int iC1 = std::min(iDstWidth, iSrcWidth - iDx);
    const int iR0 = std::max(0, -iDy);
    const int iR1 = std::min(iDstHeight, iSrcHeight - iDy);
    if (iC0 >= iC1 || iR0 >= iR1)
    {
        return;
    }

    const size_t uPixel = (size_t)iBytesPerPixel;
    const size_t uRowBytes = (size_t)(iC1 - iC0) * uPixel;
    for (int r = iR0; r < iR1; r++)
    {
        const unsigned char* pucFrom = aucSrc +
            ((size_t)(r + iDy) * (size_t)iSrcWidth + (size_t)(iC0 + iDx)) * uPixel;
        unsigned char* pucTo = aucDst +
            ((size_t)r * (size_t)iDstWidth + (size_t)iC0) * uPixel;
        // Both images are row-major with no row padding, so each clipped row is one contiguous
        // block.
        std::memcpy(pucTo, pucFrom, uRowBytes);
    }
}

}
