/*
 * Parses .wmsp text into a Program. Parse splits the buffer into lines, drops a trailing '\r',
 * rejects NUL bytes and hands each line to a LineParser that writes into a local ScratchProgram.
 * Plain lines are appended to the scratch program text. Comment lines holding "var" become sampler
 * information, attribute channels, renderer constants or user constants. Comment lines holding
 * "const" become four-float numerical constants. Only after every line has parsed does
 * TakeContents move the scratch contents into the caller's program, so a failure leaves that
 * program untouched and reports the line and the reason.
 */
#include "Wm4WmspParser.h"

#include "Wm4Program.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Wm4
{

namespace
{

// A scratch program: lines are parsed into it and handed over only when
// the whole file has parsed.
class ScratchProgram : public Program
{
};

typedef std::string::size_type Pos;
const Pos NPOS = std::string::npos;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Only the space character separates words; tabs and any other characters count as part of a word.
Pos SkipSpaces(const std::string& rkText, Pos uiPos)
{
    while (uiPos < rkText.size() && rkText[uiPos] == ' ')
    {
        uiPos++;
    }
    return uiPos;
}

// A word ends at the next space or at the end of the text.
Pos SkipWord(const std::string& rkText, Pos uiPos)
{
    while (uiPos < rkText.size() && rkText[uiPos] != ' ')
    {
        uiPos++;
    }
    return uiPos;
}

// Reads the run of decimal digits at uiPos as a value no larger than
// iLimit. False when there is no digit or the value exceeds the limit.
bool ReadBoundedInt(const std::string& rkText, Pos& ruiPos, int iLimit, int& riValue)
{
    if (ruiPos >= rkText.size() || !IsDigit(rkText[ruiPos]))
    {
        return false;
    }
    long long llValue = 0;
    while (ruiPos < rkText.size() && IsDigit(rkText[ruiPos]))
    {
        // The limit is checked after each digit, so a long run of digits fails before llValue can
        // overflow. For example, with iLimit 15, "123" fails once it reaches 12.
        llValue = 10 * llValue + (rkText[ruiPos] - '0');
        if (llValue > iLimit)
        {
            return false;
        }
        ruiPos++;
    }
    riValue = (int)llValue;
    return true;
}

// The register of "c[<digits>]" found at or after uiFrom. uiEnd receives
// the position after the "]". Sets a reason and returns false when the
// brackets hold anything but a register below Program::MAX_REGISTERS.
bool ReadRegister(const std::string& rkText, Pos uiStart, int& riRegister, Pos& ruiEnd,
    std::string& rkReason)
{
    // uiStart is the position of "c[", so the digits begin two characters later.
    Pos uiOpen = uiStart + 2;
    // The first ']' after the bracket closes it. Spaces or a sign inside the brackets fail the
    // digit check below.
    Pos uiClose = rkText.find(']', uiOpen);
    if (uiClose == NPOS)
    {
        rkReason = "register without ']'";
        return false;
    }
    Pos uiPos = uiOpen;
    // The digits must end exactly at ']', so "c[3x]" and "c[ 3]" fail. For rkText "c[7], 4" with
    // uiStart 0: uiClose is 3, the register is 7 and ruiEnd is 4.
    if (!ReadBoundedInt(rkText, uiPos, Program::MAX_REGISTERS - 1, riRegister) || uiPos != uiClose)
    {
        rkReason = "bad register '" + rkText.substr(uiStart, uiClose + 1 - uiStart) + "'";
        return false;
    }
    ruiEnd = uiClose + 1;
    return true;
}

// Whether a decimal number lies below 1 in magnitude: acMantissa holds its
// digits with an optional '.', llExponent is its power of ten.
bool IsBelowOne(const char* acMantissa, const char* acMantissaEnd, long long llExponent)
{
    // llIntegerDigits counts digits before the '.'. llLeading is the index, among the digits only,
    // of the first nonzero digit. For example, "12.5" with exponent -3 gives 2 - 1 - 0 - 3 = -2,
    // which is below one (0.0125). "0.05" with exponent 2 gives 1 - 1 - 2 + 2 = 0, which is not
    // below one (5).
    long long llIntegerDigits = 0, llLeading = -1, llIndex = 0;
    bool bFraction = false;
    for (const char* pc = acMantissa; pc < acMantissaEnd; pc++)
    {
        if (*pc == '.')
        {
            bFraction = true;
            continue;
        }
        if (!bFraction)
        {
            llIntegerDigits++;
        }
        if (llLeading < 0 && *pc != '0')
        {
            llLeading = llIndex;
        }
        llIndex++;
    }
    // Every digit is zero, so the value is 0.
    if (llLeading < 0)
    {
        return true;
    }
    // The leading digit stands for 10^(integer digits - 1 - its index).
    return llIntegerDigits - 1 - llLeading + llExponent < 0;
}

// The longest leading part of rkToken that is a decimal number
// ([+-]digits[.digits][e[+-]digits]), converted in the C locale. 0 when
// there is none. A number too small for a float reads as 0; false when the
// number is too large for a float.
bool ReadLeadingFloat(const std::string& rkToken, float& rfValue)
{
    // rfValue stays 0 on every early return, including the failing ones.
    rfValue = 0.0f;
    Pos uiPos = 0, uiSize = rkToken.size();
    bool bPlus = false, bMinus = false;
    // bPlus is kept because from_chars rejects a leading '+'. bMinus gives the sign of a value
    // that underflows to zero.
    if (uiPos < uiSize && (rkToken[uiPos] == '+' || rkToken[uiPos] == '-'))
    {
        bPlus = rkToken[uiPos] == '+';
        bMinus = !bPlus;
        uiPos++;
    }
    Pos uiMantissa = uiPos;
    int iDigits = 0;
    while (uiPos < uiSize && IsDigit(rkToken[uiPos]))
    {
        uiPos++;
        iDigits++;
    }
    if (uiPos < uiSize && rkToken[uiPos] == '.')
    {
        Pos uiDot = uiPos++;
        int iFraction = 0;
        while (uiPos < uiSize && IsDigit(rkToken[uiPos]))
        {
            uiPos++;
            iFraction++;
        }
        // A lone '.' with no digit on either side is not part of the number, so the scan steps
        // back before it. "." and "-." therefore read no number.
        if (iDigits + iFraction == 0)
        {
            uiPos = uiDot;
        }
        iDigits += iFraction;
    }
    // No digits at all: the token holds no number and reads as 0 with success, as for "abc" or
    // "-".
    if (iDigits == 0)
    {
        return true;
    }
    const Pos uiMantissaEnd = uiPos;
    long long llExponent = 0;
    // An exponent counts only when the 'e' is followed by digits, after an optional sign.
    // Otherwise uiPos stays before the 'e', so "1e" reads as 1.
    if (uiPos < uiSize && (rkToken[uiPos] == 'e' || rkToken[uiPos] == 'E'))
    {
        Pos uiExp = uiPos + 1;
        bool bNegativeExponent = false;
        if (uiExp < uiSize && (rkToken[uiExp] == '+' || rkToken[uiExp] == '-'))
        {
            bNegativeExponent = rkToken[uiExp] == '-';
            uiExp++;
        }
        if (uiExp < uiSize && IsDigit(rkToken[uiExp]))
        {
            while (uiExp < uiSize && IsDigit(rkToken[uiExp]))
            {
                // Far beyond any float exponent: the size is all that counts.
                if (llExponent < 1000000)
                {
                    llExponent = 10 * llExponent + (rkToken[uiExp] - '0');
                }
                uiExp++;
            }
            uiPos = uiExp;
            if (bNegativeExponent)
            {
                llExponent = -llExponent;
            }
        }
    }

    // from_chars reads no leading '+' and ignores the locale.
    const char* acBegin = rkToken.data() + (bPlus ? uiMantissa : 0);
    const char* acEnd = rkToken.data() + uiPos;
    float fValue = 0.0f;
    // acEnd bounds the conversion to the prefix scanned above. Trailing text such as the "f" of
    // "1.5f" is therefore ignored and the token reads as 1.5.
    std::from_chars_result kResult =
        std::from_chars(acBegin, acEnd, fValue, std::chars_format::general);
    // from_chars reports result_out_of_range both for values too large and for values too small
    // for a float. IsBelowOne tells the two apart from the digits: "1e-50" is below one and
    // becomes 0, while "1e50" is not and falls through to fail.
    if (kResult.ec == std::errc::result_out_of_range && kResult.ptr == acEnd
        && IsBelowOne(rkToken.data() + uiMantissa, rkToken.data() + uiMantissaEnd, llExponent))
    {
        // Below the smallest float: it rounds to zero.
        rfValue = bMinus ? -0.0f : 0.0f;
        return true;
    }
    // Any other error, a parse shorter than the scan, or a non-finite value fails. fValue is
    // copied out only on success.
    if (kResult.ec != std::errc() || kResult.ptr != acEnd || !std::isfinite(fValue))
    {
        return false;
    }
    rfValue = fValue;
    return true;
}

// Parses one line at a time into the program it was given. It keeps the reason for the latest
// failure in m_kReason, which Parse reads through GetReason after ParseLine returns false.
class LineParser
{
public:
    LineParser(Program& rkProgram, char cCommentChar)
        : m_rkProgram(rkProgram), m_cCommentChar(cCommentChar)
    {
    }

    bool ParseLine(const std::string& rkLine)
    {
        // Empty lines and lines not starting with the comment character are program text and are
        // copied with a line end. With '#', the line "mov r0, v0" is appended as it stands.
        if (rkLine.empty() || rkLine[0] != m_cCommentChar)
        {
            m_rkProgram.EditProgramText() += rkLine;
            m_rkProgram.EditProgramText() += Program::ms_kEOL;
            return true;
        }
        // The search starts just after the comment character, and "var" is checked before "const",
        // so a line holding both is a variable. The variable text begins right after "var".
        Pos uiVar = rkLine.find("var", 1);
        if (uiVar != NPOS)
        {
            return ParseVariable(rkLine, uiVar + 3);
        }
        if (rkLine.find("const", 1) != NPOS)
        {
            return ParseConstant(rkLine);
        }
        // Any other comment line is skipped without error.
        return true;
    }

    const std::string& GetReason() const { return m_kReason; }

private:
    // Stores the reason and returns false, so callers can write "return Fail(...)".
    bool Fail(const std::string& rkReason)
    {
        m_kReason = rkReason;
        return false;
    }

    // Components of a numeric type (0 for samplers), the sampler type of a
    // sampler type; false for an unknown type.
    static bool GetTypeInfo(const std::string& rkType, int& riComponents,
        SamplerInformation::Type& reSampler)
    {
        // Sampler is MAX_SAMPLER_TYPES for the numeric types, which is how ParseVariable tells
        // them from samplers. float4x4 counts 16 components, which is four registers.
        static const struct
        {
            const std::string* Keyword;
            int Components;
            SamplerInformation::Type Sampler;
        } s_akTypes[] = {
            {&Program::ms_kFloatStr, 1, SamplerInformation::MAX_SAMPLER_TYPES},
            {&Program::ms_kFloat2Str, 2, SamplerInformation::MAX_SAMPLER_TYPES},
            {&Program::ms_kFloat3Str, 3, SamplerInformation::MAX_SAMPLER_TYPES},
            {&Program::ms_kFloat4Str, 4, SamplerInformation::MAX_SAMPLER_TYPES},
            {&Program::ms_kFloat4x4Str, 16, SamplerInformation::MAX_SAMPLER_TYPES},
            {&Program::ms_kSampler1DStr, 0, SamplerInformation::SAMPLER_1D},
            {&Program::ms_kSampler2DStr, 0, SamplerInformation::SAMPLER_2D},
            {&Program::ms_kSampler3DStr, 0, SamplerInformation::SAMPLER_3D},
            {&Program::ms_kSamplerCubeStr, 0, SamplerInformation::SAMPLER_CUBE},
            {&Program::ms_kSamplerProjStr, 0, SamplerInformation::SAMPLER_PROJ},
        };
        // Exact, case-sensitive match against the Program keyword strings.
        for (const auto& rkEntry : s_akTypes)
        {
            if (rkType == *rkEntry.Keyword)
            {
                riComponents = rkEntry.Components;
                reSampler = rkEntry.Sampler;
                return true;
            }
        }
        return false;
    }

    bool ParseVariable(const std::string& rkLine, Pos uiPos)
    {
        // For " float4x4 WVPMatrix :  : c[1], 4 : 2 : 1" this gives type "float4x4", name
        // "WVPMatrix" and rest ":  : c[1], 4 : 2 : 1".
        Pos uiTypeBegin = SkipSpaces(rkLine, uiPos);
        Pos uiTypeEnd = SkipWord(rkLine, uiTypeBegin);
        Pos uiNameBegin = SkipSpaces(rkLine, uiTypeEnd);
        Pos uiNameEnd = SkipWord(rkLine, uiNameBegin);
        Pos uiRest = SkipSpaces(rkLine, uiNameEnd);
        // All three parts must be present, so a line that ends after the name fails.
        if (uiTypeBegin == uiTypeEnd || uiNameBegin == uiNameEnd || uiRest >= rkLine.size())
        {
            return Fail("variable line without type, name and binding");
        }
        std::string kType = rkLine.substr(uiTypeBegin, uiTypeEnd - uiTypeBegin);
        std::string kName = rkLine.substr(uiNameBegin, uiNameEnd - uiNameBegin);
        std::string kRest = rkLine.substr(uiRest);

        int iComponents = 0;
        SamplerInformation::Type eSampler = SamplerInformation::MAX_SAMPLER_TYPES;
        if (!GetTypeInfo(kType, iComponents, eSampler))
        {
            return Fail("unknown variable type '" + kType + "'");
        }
        // Samplers are handled first. Among numeric types, a '$' anywhere in the rest marks an
        // attribute binding; otherwise the variable is a constant register.
        if (eSampler != SamplerInformation::MAX_SAMPLER_TYPES)
        {
            return ParseSampler(kName, eSampler, kRest);
        }
        if (kRest.find('$') != NPOS)
        {
            return ParseAttribute(iComponents, kRest);
        }
        return ParseNumericConstant(kName, iComponents, kRest);
    }

    bool ParseSampler(const std::string& rkName, SamplerInformation::Type eType,
        const std::string& rkRest)
    {
        static const std::string s_kTexUnit("texunit");
        // No "texunit" anywhere in the rest means the sampler is skipped without error.
        Pos uiPos = rkRest.find(s_kTexUnit);
        if (uiPos == NPOS)
        {
            // A sampler the program does not use.
            return true;
        }
        // "texunit" must be followed by at least one space and then the unit digits. "texunit 3"
        // gives unit 3, while "texunit3" fails, and any text after the digits is ignored.
        uiPos += s_kTexUnit.size();
        if (uiPos >= rkRest.size() || rkRest[uiPos] != ' ')
        {
            return Fail("'texunit' not followed by a space");
        }
        uiPos = SkipSpaces(rkRest, uiPos);
        int iUnit = 0;
        if (!ReadBoundedInt(rkRest, uiPos, Program::MAX_TEXTURE_UNITS - 1, iUnit))
        {
            return Fail("sampler '" + rkName + "' without a texture unit from 0 to 15");
        }
        m_rkProgram.AddSamplerInformation(SamplerInformation(rkName, eType, iUnit));
        return true;
    }

    bool ParseAttribute(int iComponents, const std::string& rkRest)
    {
        Pos uiDollar = rkRest.find('$');
        // The direction starts two characters past '$', skipping the letter after it.
        // "$vin.POSITION" gives direction "in" and semantic "POSITION".
        Pos uiDirection = uiDollar + 2;
        Pos uiDot = uiDirection <= rkRest.size() ? rkRest.find('.', uiDirection) : NPOS;
        // A binding with no '.' after the direction fails, including one where '$' is too near the
        // end to hold a direction.
        if (uiDot == NPOS)
        {
            return Fail("attribute binding without '.'");
        }
        std::string kDirection = rkRest.substr(uiDirection, uiDot - uiDirection);
        // The semantic runs to the next space, so "$vin.POSITION : POSITION" yields "POSITION".
        Pos uiSemanticEnd = SkipWord(rkRest, uiDot + 1);
        std::string kSemantic = rkRest.substr(uiDot + 1, uiSemanticEnd - uiDot - 1);

        // Any direction other than Program::ms_kInStr is treated as output.
        bool bInput = kDirection == Program::ms_kInStr;
        Attributes& rkAttr =
            bInput ? m_rkProgram.EditInputAttributes() : m_rkProgram.EditOutputAttributes();
        int n = iComponents;

        // Blend weight, blend indices and fog coordinate are accepted only on input, and fog only
        // on output. Fog, fog coordinate and point size always take one channel whatever type was
        // declared.
        if (kSemantic == Program::ms_kPositionStr)
        {
            rkAttr.SetPChannels(n);
        }
        else if (kSemantic == Program::ms_kBlendWeightStr && bInput)
        {
            rkAttr.SetBwChannels(n);
        }
        else if (kSemantic == Program::ms_kNormalStr)
        {
            rkAttr.SetNChannels(n);
        }
        else if (kSemantic == Program::ms_kColorStr || kSemantic == Program::ms_kColor0Str)
        {
            rkAttr.SetCChannels(0, n);
        }
        else if (kSemantic == Program::ms_kColor1Str)
        {
            rkAttr.SetCChannels(1, n);
        }
        else if (kSemantic == Program::ms_kFogCoordStr && bInput)
        {
            rkAttr.SetFChannels(1);
        }
        else if (kSemantic == Program::ms_kFogStr && !bInput)
        {
            rkAttr.SetFChannels(1);
        }
        else if (kSemantic == Program::ms_kPSizeStr)
        {
            rkAttr.SetPsChannels(1);
        }
        else if (kSemantic == Program::ms_kBlendIndicesStr && bInput)
        {
            rkAttr.SetBiChannels(n);
        }
        else if (kSemantic == Program::ms_kTangentStr)
        {
            rkAttr.SetTgChannels(n);
        }
        else if (kSemantic == Program::ms_kBinormalStr)
        {
            rkAttr.SetBtChannels(n);
        }
        else if (kSemantic.size() == Program::ms_kTexCoordStr.size() + 1
            && kSemantic.compare(0, Program::ms_kTexCoordStr.size(), Program::ms_kTexCoordStr) == 0
            && IsDigit(kSemantic.back()))
        {
            rkAttr.SetTChannels(kSemantic.back() - '0', n);
        }
        else
        {
            return Fail("semantic '" + kSemantic + "' not allowed for direction '" + kDirection
                + "'");
        }
        return true;
    }

    bool ParseNumericConstant(const std::string& rkName, int iComponents,
        const std::string& rkRest)
    {
        // For ":  : c[1], 4 : 2 : 1" the register starts at "c[1]". With no "c[" the variable is
        // skipped.
        Pos uiStart = rkRest.find("c[");
        if (uiStart == NPOS)
        {
            // A variable the program does not use.
            return true;
        }
        int iBase = 0;
        Pos uiEnd = 0;
        if (!ReadRegister(rkRest, uiStart, iBase, uiEnd, m_kReason))
        {
            return false;
        }

        // A register holds four floats: float4x4 takes 16 / 4 = 4, and float up to float4 round up
        // to 1.
        int iRegisters = iComponents / 4;
        if (iRegisters < 1)
        {
            iRegisters = 1;
        }
        // An array of constants is written "c[<base>], <count>": it takes
        // all of its registers.
        if (rkRest.compare(uiEnd, 2, ", ") == 0)
        {
            Pos uiCount = uiEnd + 2;
            int iCount = 0;
            // A count that cannot be read or is no larger than the type's size is ignored. "c[1],
            // 4" on a float4x4 keeps 4, while "c[0], 8" on a float4 takes 8.
            if (ReadBoundedInt(rkRest, uiCount, Program::MAX_REGISTERS, iCount)
                && iCount > iRegisters)
            {
                iRegisters = iCount;
            }
        }
        // The base plus the register count must fit in the register file. Base 1 with 4 registers
        // uses registers 1 to 4.
        if (iBase + iRegisters > Program::MAX_REGISTERS)
        {
            return Fail("constant '" + rkName + "' runs past the last register");
        }

        // RendererConstant::GetType returns QUANTITY for names it does not know. Those become user
        // constants, whose values the application supplies.
        RendererConstant::Type eType = RendererConstant::GetType(rkName);
        if (eType != RendererConstant::QUANTITY)
        {
            if (iRegisters > RendererConstant::MAX_REGISTERS)
            {
                return Fail("renderer constant '" + rkName + "' takes more than 4 registers");
            }
            m_rkProgram.AddRendererConstant(RendererConstant(eType, iBase, iRegisters));
        }
        else
        {
            m_rkProgram.AddUserConstant(UserConstant(rkName, iBase, iRegisters));
        }
        return true;
    }

    bool ParseConstant(const std::string& rkLine)
    {
        // The register is the first "c[" in the line, so "#const c[1] = 1 2 0.25 0.5" sets
        // register 1.
        Pos uiStart = rkLine.find("c[");
        if (uiStart == NPOS)
        {
            return Fail("constant line without a register 'c[n]'");
        }
        int iRegister = 0;
        Pos uiEnd = 0;
        if (!ReadRegister(rkLine, uiStart, iRegister, uiEnd, m_kReason))
        {
            return false;
        }
        Pos uiEqual = rkLine.find('=');
        if (uiEqual == NPOS)
        {
            return Fail("constant line without '='");
        }

        // Values not given stay 0, so "= 1 2" stores (1, 2, 0, 0).
        float afValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        Pos uiPos = SkipSpaces(rkLine, uiEqual + 1);
        if (uiPos >= rkLine.size())
        {
            return Fail("constant line without values");
        }
        // At most four space-separated tokens are read, and tokens after the fourth are ignored. A
        // token that holds no number reads as 0 rather than failing, and spaces after the last
        // value read do fail.
        for (int i = 0; i < 4; i++)
        {
            Pos uiTokenEnd = SkipWord(rkLine, uiPos);
            if (!ReadLeadingFloat(rkLine.substr(uiPos, uiTokenEnd - uiPos), afValue[i]))
            {
                return Fail("constant value out of range");
            }
            // When a token reaches the end of the line, the list ends early.
            if (uiTokenEnd >= rkLine.size())
            {
                break;
            }
            uiPos = SkipSpaces(rkLine, uiTokenEnd);
            if (uiPos >= rkLine.size())
            {
                return Fail("spaces after the last constant value");
            }
        }
        m_rkProgram.AddNumericalConstant(NumericalConstant(iRegister, afValue));
        return true;
    }

    // A reference to the program being filled; Parse points it at its local scratch program, which
    // outlives the parser.
    Program& m_rkProgram;
    char m_cCommentChar;
    std::string m_kReason;
};

void SetError(std::string* pkError, int iLine, const std::string& rkReason)
{
    if (pkError)
    {
        *pkError = iLine > 0 ? "line " + std::to_string(iLine) + ": " + rkReason : rkReason;
    }
}

}

bool WmspParser::Parse(const char* acText, size_t uiSize, char cCommentChar,
    Program* pkProgram, std::string* pkError)
{
    if (!pkProgram)
    {
        SetError(pkError, 0, "no program");
        return false;
    }
    if (cCommentChar == 0)
    {
        SetError(pkError, 0, "no comment character (no renderer)");
        return false;
    }
    // A null text is allowed only with size 0. That parses as an empty file and still replaces the
    // program's contents.
    if (uiSize > 0 && !acText)
    {
        SetError(pkError, 0, "no text");
        return false;
    }

    ScratchProgram kScratch;
    LineParser kParser(kScratch, cCommentChar);
    size_t uiLineBegin = 0;
    int iLine = 0;
    // A final line without '\n' is still parsed, while a buffer that ends in '\n' adds no empty
    // line after it.
    while (uiLineBegin < uiSize)
    {
        iLine++;
        const char* acLine = acText + uiLineBegin;
        const void* pvEnd = std::memchr(acLine, '\n', uiSize - uiLineBegin);
        size_t uiLength = pvEnd ? (size_t)((const char*)pvEnd - acLine) : uiSize - uiLineBegin;
        // The '\n' is stepped over and is not part of the line.
        uiLineBegin += uiLength + (pvEnd ? 1 : 0);

        // Only one '\r' directly before the line end is removed, so "abc\r\n" yields "abc".
        if (uiLength > 0 && acLine[uiLength - 1] == '\r')
        {
            uiLength--;
        }
        // A NUL byte anywhere in a line fails it. Lines are counted from 1.
        if (std::memchr(acLine, 0, uiLength))
        {
            SetError(pkError, iLine, "NUL character");
            return false;
        }
        if (!kParser.ParseLine(std::string(acLine, uiLength)))
        {
            SetError(pkError, iLine, kParser.GetReason());
            return false;
        }
    }

    pkProgram->TakeContents(kScratch);
    return true;
}

}
