// Parser of ".wmsp" program files, shared by the engine's own loader and by
// any other program-load hook.
//
// The file is text, one statement a line. Lines that do not start with the
// renderer's comment character are program text. Comment lines that
// contain "var" (after the comment character) declare a variable:
//     #var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1
//     #var float4x4 WVPMatrix :  : c[1], 4 : 2 : 1
//     #var sampler2D BaseSampler :  : texunit 0 : 2 : 1
// those that contain "const" but no "var" set a constant register:
//     #const c[1] = 1 2 0.25 0.5
// and every other comment line is ignored. Numbers are read in the C
// locale whatever the process locale is.
#pragma once

#include <cstddef>
#include <string>

namespace Wm4
{

class Program;

class WmspParser
{
public:
    // Parses a whole file held in memory (iSize bytes, no terminator
    // needed) into pkProgram, replacing what the program held. Lines may end
    // in "\n" or "\r\n". On the first bad line the parse stops and returns
    // false; the program is then left as it was, and pkError (when given)
    // receives "line <n>: <reason>". A comment character of 0 parses
    // nothing.
    static bool Parse(const char* acText, size_t uiSize, char cCommentChar,
        Program* pkProgram, std::string* pkError = nullptr);

    static bool Parse(const std::string& rkText, char cCommentChar, Program* pkProgram,
        std::string* pkError = nullptr)
    {
        return Parse(rkText.data(), rkText.size(), cCommentChar, pkProgram, pkError);
    }
};

}
