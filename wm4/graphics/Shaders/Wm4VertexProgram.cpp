/*
 * Loads vertex programs by building a "v_"-prefixed file name and letting Program::Load fill a
 * newly allocated VertexProgram.
 */
#include "Wm4VertexProgram.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, VertexProgram, Program);

const char* const VertexProgram::ms_acPrefix = "v_";

VertexProgram::VertexProgram()
{
}

VertexProgram* VertexProgram::Load(const std::string& rkProgramName)
{
    std::string kFilename = GetFilename(ms_acPrefix, rkProgramName);
    // An empty file name stops the load before any VertexProgram is allocated.
    if (kFilename.empty())
    {
        return nullptr;
    }
    return static_cast<VertexProgram*>(Program::Load(kFilename, new VertexProgram));
}

}
