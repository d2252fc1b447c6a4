/*
 * Builds the readable text dump as a tree of owned entries, each either one line or a child
 * StringTree. Append adds entries in order, and Build walks them recursively so a child's lines
 * appear where the child was appended, indented one level more; ToText and both Save overloads
 * produce their text from that walk. The free Format functions build single lines as new[] strings
 * in "label value" form and hand them to Append(char*), which copies and frees them. Numbers are
 * written with std::to_chars, so the output does not depend on the locale.
 */
#include "Wm4StringTree.h"

#include "Wm4Rtti.h"
#include "Wm4System.h"

#include <charconv>
#include <cstring>

namespace Wm4
{

StringTree::StringTree() = default;
StringTree::~StringTree() = default;

void StringTree::Append(char* acString)
{
    if (acString)
    {
        // The text is copied into the entry before delete[] frees the caller's buffer, so the
        // pointer passed in dangles afterwards and must have come from new[], as Format's results
        // do.
        Entry kEntry;
        kEntry.String = acString;
        delete[] acString;
        m_kEntries.push_back(std::move(kEntry));
    }
}

void StringTree::Append(const char* acString)
{
    if (acString)
    {
        Append(std::string(acString));
    }
}

void StringTree::Append(const std::string& rkString)
{
    Entry kEntry;
    kEntry.String = rkString;
    m_kEntries.push_back(std::move(kEntry));
}

void StringTree::Append(StringTree* pkChild)
{
    if (pkChild)
    {
        Entry kEntry;
        kEntry.Child.reset(pkChild);
        m_kEntries.push_back(std::move(kEntry));
    }
}

int StringTree::GetStringQuantity() const
{
    int iQuantity = 0;
    for (const Entry& rkEntry : m_kEntries)
    {
        iQuantity += rkEntry.Child ? 0 : 1;
    }
    return iQuantity;
}

const char* StringTree::GetString(int i) const
{
    for (const Entry& rkEntry : m_kEntries)
    {
        // i is decremented only on string entries because of short-circuiting: with the entries
        // [s0, child, s1], i = 1 steps past s0, passes the child untouched and returns s1. A
        // negative or too-large i returns null.
        if (!rkEntry.Child && i-- == 0)
        {
            return rkEntry.String.c_str();
        }
    }
    return nullptr;
}

int StringTree::GetChildQuantity() const
{
    // Every entry is exactly one kind, so the number of children is the total minus the number of
    // lines.
    return (int)m_kEntries.size() - GetStringQuantity();
}

StringTree* StringTree::GetChild(int i) const
{
    for (const Entry& rkEntry : m_kEntries)
    {
        if (rkEntry.Child && i-- == 0)
        {
            return rkEntry.Child.get();
        }
    }
    return nullptr;
}

void StringTree::Build(std::string& rkText, int iLevel, int iTabSize) const
{
    // Level 2 with a tab size of 4 gives 8 spaces; a child is built at the place where it was
    // appended, one level deeper.
    const std::string kIndent((size_t)(iLevel * iTabSize), ' ');
    for (const Entry& rkEntry : m_kEntries)
    {
        if (rkEntry.Child)
        {
            rkEntry.Child->Build(rkText, iLevel + 1, iTabSize);
        }
        else
        {
            rkText += kIndent;
            rkText += rkEntry.String;
            rkText += '\n';
        }
    }
}

std::string StringTree::ToText(int iTabSize) const
{
    std::string kText;
    // A negative tab size is clamped to 0 so the indent length can never be a negative number cast
    // to size_t.
    Build(kText, 0, iTabSize < 0 ? 0 : iTabSize);
    return kText;
}

bool StringTree::Save(FILE* pkFile, int iTabSize) const
{
    if (!pkFile)
    {
        return false;
    }
    std::string kText = ToText(iTabSize);
    // Success means that every byte was written; the file is left open for the caller.
    return fwrite(kText.data(), 1, kText.size(), pkFile) == kText.size();
}

bool StringTree::Save(const char* acFilename, int iTabSize) const
{
    if (!acFilename)
    {
        return false;
    }
    // The text is built first; the file is replaced only once it is whole.
    std::string kText = ToText(iTabSize);
    return System::Save(acFilename, kText.data(), (int)kText.size());
}

// ---------------------------------------------------------------------------
// Line builders
// ---------------------------------------------------------------------------

namespace
{
char* Duplicate(const std::string& rkText)
{
    // The terminator is copied too, and new[] is used to match the delete[] in Append(char*).
    char* acCopy = new char[rkText.size() + 1];
    memcpy(acCopy, rkText.c_str(), rkText.size() + 1);
    return acCopy;
}

char* Labelled(const char* acLabel, const std::string& rkValue)
{
    // A null label still gets the separating space, giving " value".
    std::string kText = acLabel ? acLabel : "";
    kText += ' ';
    kText += rkValue;
    return Duplicate(kText);
}

template <class T>
std::string Integer(T tValue)
{
    // 32 characters hold any integer up to 64 bits, and to_chars ignores the locale.
    char acBuffer[32];
    std::to_chars_result kResult = std::to_chars(acBuffer, acBuffer + sizeof(acBuffer), tValue);
    return std::string(acBuffer, kResult.ptr);
}

std::string Tuple(const float* afValue, int iQuantity)
{
    std::string kText = "(";
    for (int i = 0; i < iQuantity; i++)
    {
        if (i > 0)
        {
            kText += ", ";
        }
        // For example, a Vector3f prints as (1, 2.5, 0).
        kText += FormatNumber(afValue[i]);
    }
    kText += ")";
    return kText;
}

std::string Matrix(const float* afValue, int iSize)
{
    std::string kText = "[";
    for (int iRow = 0; iRow < iSize; iRow++)
    {
        if (iRow > 0)
        {
            kText += "; ";
        }
        for (int iCol = 0; iCol < iSize; iCol++)
        {
            if (iCol > 0)
            {
                kText += ' ';
            }
            // The matrix is indexed row-major, so the 3x3 identity prints as [1 0 0; 0 1 0; 0 0
            // 1].
            kText += FormatNumber(afValue[iSize * iRow + iCol]);
        }
    }
    kText += "]";
    return kText;
}
}

std::string FormatNumber(double dValue)
{
    char acBuffer[64];
    std::to_chars_result kResult = std::to_chars(acBuffer, acBuffer + sizeof(acBuffer), dValue);
    return std::string(acBuffer, kResult.ptr);
}

std::string FormatNumber(float fValue)
{
    char acBuffer[64];
    // The float overload keeps float precision, so 0.1f prints as 0.1 rather than its longer
    // double expansion.
    std::to_chars_result kResult = std::to_chars(acBuffer, acBuffer + sizeof(acBuffer), fValue);
    return std::string(acBuffer, kResult.ptr);
}

char* Format(const Rtti* pkType, const char* acName)
{
    // A null type or a null type name leaves the type part empty, giving " <name>".
    std::string kText = pkType && pkType->GetName() ? pkType->GetName() : "";
    kText += " <";
    kText += acName ? acName : "";
    kText += ">";
    return Duplicate(kText);
}

char* Format(const char* acString)
{
    return Duplicate(acString ? acString : "");
}

char* Format(const char* acLabel, bool bValue)
{
    return Labelled(acLabel, bValue ? "true" : "false");
}

char* Format(const char* acLabel, char cValue)
{
    return Labelled(acLabel, std::string(1, cValue));
}

char* Format(const char* acLabel, unsigned char ucValue)
{
    // The byte is widened so it prints as a number: 65 gives "65", not "A".
    return Labelled(acLabel, Integer((unsigned int)ucValue));
}

char* Format(const char* acLabel, int iValue)
{
    return Labelled(acLabel, Integer(iValue));
}

char* Format(const char* acLabel, unsigned int uiValue)
{
    return Labelled(acLabel, Integer(uiValue));
}

char* Format(const char* acLabel, long lValue)
{
    return Labelled(acLabel, Integer(lValue));
}

char* Format(const char* acLabel, unsigned long ulValue)
{
    return Labelled(acLabel, Integer(ulValue));
}

char* Format(const char* acLabel, float fValue)
{
    return Labelled(acLabel, FormatNumber(fValue));
}

char* Format(const char* acLabel, double dValue)
{
    return Labelled(acLabel, FormatNumber(dValue));
}

char* Format(const char* acLabel, const char* acValue)
{
    return Labelled(acLabel, acValue ? acValue : "");
}

char* Format(const char* acLabel, const std::string& rkValue)
{
    return Labelled(acLabel, rkValue);
}

char* Format(const char* acLabel, const Vector2f& rkValue)
{
    return Labelled(acLabel, Tuple(rkValue, 2));
}

char* Format(const char* acLabel, const Vector3f& rkValue)
{
    return Labelled(acLabel, Tuple(rkValue, 3));
}

char* Format(const char* acLabel, const Vector4f& rkValue)
{
    return Labelled(acLabel, Tuple(rkValue, 4));
}

char* Format(const char* acLabel, const Matrix3f& rkValue)
{
    return Labelled(acLabel, Matrix(rkValue, 3));
}

char* Format(const char* acLabel, const Matrix4f& rkValue)
{
    return Labelled(acLabel, Matrix(rkValue, 4));
}

char* Format(const char* acLabel, const ColorRGB& rkValue)
{
    return Labelled(acLabel, Tuple(rkValue, 3));
}

char* Format(const char* acLabel, const ColorRGBA& rkValue)
{
    return Labelled(acLabel, Tuple(rkValue, 4));
}

char* Format(const char* acLabel, const Transformation& rkValue)
{
    // An identity value prints only "identity"; otherwise the translation comes first, followed by
    // the rotation and scale in the RS form or by the full 3x3 matrix in the general form.
    if (rkValue.IsIdentity())
    {
        return Labelled(acLabel, "identity");
    }
    std::string kText = "translate = " + Tuple(rkValue.GetTranslate(), 3);
    if (rkValue.IsRSMatrix())
    {
        kText += " rotate = " + Matrix(rkValue.GetRotate(), 3);
        kText += " scale = " + Tuple(rkValue.GetScale(), 3);
    }
    else
    {
        kText += " matrix = " + Matrix(rkValue.GetMatrix(), 3);
    }
    return Labelled(acLabel, kText);
}

}
