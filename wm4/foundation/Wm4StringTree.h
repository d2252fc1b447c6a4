// Tree of text lines used for the readable dump of objects. Lines and child
// trees keep the order in which they were appended; children are indented
// one level deeper than their parent's lines.
#pragma once

#include "Wm4ColorRGB.h"
#include "Wm4Matrix3.h"
#include "Wm4Matrix4.h"
#include "Wm4Transformation.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Wm4
{

class Rtti;

class StringTree
{
public:
    StringTree();
    ~StringTree();
    StringTree(const StringTree&) = delete;
    StringTree& operator=(const StringTree&) = delete;

    // Takes ownership of a new[] string, as made by Format; null is
    // ignored. Only for such strings: pass anything else as const char*.
    void Append(char* acString);
    // Copy the text (string literals land here).
    void Append(const char* acString);
    void Append(const std::string& rkString);
    // Takes ownership of the child; null is ignored.
    void Append(StringTree* pkChild);

    int GetStringQuantity() const;
    // Null when out of range.
    const char* GetString(int i) const;
    int GetChildQuantity() const;
    StringTree* GetChild(int i) const;

    // The indented text: iTabSize spaces per level, one line per string.
    std::string ToText(int iTabSize = 4) const;
    bool Save(FILE* pkFile, int iTabSize = 4) const;
    bool Save(const char* acFilename, int iTabSize = 4) const;

private:
    void Build(std::string& rkText, int iLevel, int iTabSize) const;

    struct Entry
    {
        std::string String;
        std::unique_ptr<StringTree> Child;
    };
    std::vector<Entry> m_kEntries;
};

// Line builders; each returns a new[] string for StringTree::Append. Numbers
// are written in the C locale.

// "<type name> <name>", e.g. "Wm4.Node <head>".
char* Format(const Rtti* pkType, const char* acName);
inline char* Format(const Rtti* pkType, const std::string& rkName)
{
    return Format(pkType, rkName.c_str());
}
// A copy of the text ("" for null).
char* Format(const char* acString);

// "<label> <value>"; labels carry their own "=", as in "col =".
char* Format(const char* acLabel, bool bValue);
char* Format(const char* acLabel, char cValue);
char* Format(const char* acLabel, unsigned char ucValue);
char* Format(const char* acLabel, int iValue);
char* Format(const char* acLabel, unsigned int uiValue);
char* Format(const char* acLabel, long lValue);
char* Format(const char* acLabel, unsigned long ulValue);
char* Format(const char* acLabel, float fValue);
char* Format(const char* acLabel, double dValue);
char* Format(const char* acLabel, const char* acValue);
char* Format(const char* acLabel, const std::string& rkValue);
// Vectors and colours: "(x, y, z)"; matrices: "[r00 r01 r02; r10 ...]".
char* Format(const char* acLabel, const Vector2f& rkValue);
char* Format(const char* acLabel, const Vector3f& rkValue);
char* Format(const char* acLabel, const Vector4f& rkValue);
char* Format(const char* acLabel, const Matrix3f& rkValue);
char* Format(const char* acLabel, const Matrix4f& rkValue);
char* Format(const char* acLabel, const ColorRGB& rkValue);
char* Format(const char* acLabel, const ColorRGBA& rkValue);
// "identity", or the translation, then the rotation and scale (R*S) or the
// matrix.
char* Format(const char* acLabel, const Transformation& rkValue);

// A number as text in the C locale (shortest form that reads back the same).
std::string FormatNumber(double dValue);
std::string FormatNumber(float fValue);

}
