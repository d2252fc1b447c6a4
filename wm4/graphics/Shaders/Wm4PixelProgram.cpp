/*
 * Loads pixel programs by turning a name into a "p_" file name and handing Program::Load a fresh
 * PixelProgram, which that call deletes when it goes unused.
 */
#include "Wm4PixelProgram.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, PixelProgram, Program);

const char* const PixelProgram::ms_acPrefix = "p_";

PixelProgram::PixelProgram()
{
}

PixelProgram* PixelProgram::Load(const std::string& rkProgramName)
{
    std::string kFilename = GetFilename(ms_acPrefix, rkProgramName);
    if (kFilename.empty())
    {
        return nullptr;
    }
    return static_cast<PixelProgram*>(Program::Load(kFilename, new PixelProgram));
}

}
