// String, path and pixel-copy helpers shared by the libraries.
#pragma once

#include <string>
#include <vector>

namespace Wm4
{
class Attributes;
}

namespace KxWm4
{

// Every character through tolower / toupper, in place.
void StringToLower(std::string& rkText);
void StringToUpper(std::string& rkText);

// Appends the pieces of the text between the separators (empty pieces
// included) to rkOut, which is not cleared. An empty text appends nothing;
// an empty separator appends the whole text.
void StringSplit(const std::string& rkText, const std::string& rkSeparator,
    std::vector<std::string>& rkOut);

// Appends the decimal text of the number to rkOut.
void IntToString(int iValue, std::string& rkOut);
std::string IntToString(int iValue);

// Replaces every occurrence of rkWhat by rkWith, left to right; the search
// resumes after the inserted text. An empty rkWhat changes nothing.
void StringReplace(std::string& rkText, const std::string& rkWhat,
    const std::string& rkWith);

// The lower-case text after the last "." of the path's file name (the part
// after the last "/" or "\"). False, with rkExtension unchanged, when the
// file name holds no ".".
bool ExtractFileLowerExtension(const std::string& rkPath, std::string& rkExtension);

// True when the folder followed by "/" is exactly one of the engine's search
// folders; the disk is not consulted.
bool IsDirectoryExist(const char* acDirectory);
// Removes the folder from the engine's search folders.
bool SafeRemoveDirectory(const char* acDirectory);

// Appends one code per vertex attribute present: "P", "N", "T<unit>" per
// texture-coordinate unit, "C<unit>" per colour unit, then "F", "Ps", "Bw",
// "Bi", "Tg", "Tg2" (fog, point size, blend weight, blend indices, tangent,
// bitangent).
void GetAttributeFormat(const Wm4::Attributes& rkAttributes, std::string& rkOut);

// "<counter>-<rand()>", the counter starting at 0 for the process.
std::string GetUniqueStringId();
std::string GetUniqueStringId(const std::string& rkPrefix);
// rand(); the generator is seeded with the time on first use.
int GetRandom();

// Index of the first entry equal to the text (case-sensitive); -1 when none
// matches, the text is null or empty, or iCount < 1.
int GetStringIndexFromTable(const char* acText, const char** aacTable, int iCount);

// Copies the centred overlap of two images of the same pixel format: the
// destination pixel (c, r) receives the source pixel (c + dx, r + dy) with
// dx = (srcWidth - dstWidth) / 2 and dy = (srcHeight - dstHeight) / 2.
// Destination pixels outside the overlap are left unchanged.
void CopyCSF(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
    unsigned char* aucDst, int iDstWidth, int iDstHeight, int iBytesPerPixel);

}
