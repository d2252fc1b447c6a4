// A program run per vertex. Files are named "v_" + name + "." +
// Program::RendererType + ".wmsp".
#pragma once

#include "Wm4Program.h"

namespace Wm4
{

class VertexProgram : public Program
{
    WM4_DECLARE_RTTI;

public:
    // The cached program of that name, else a newly loaded one; null when
    // it cannot be loaded (no renderer type, invalid name, missing or bad
    // file).
    static VertexProgram* Load(const std::string& rkProgramName);

    static const char* const ms_acPrefix;  // "v_"

protected:
    VertexProgram();
};

typedef Pointer<VertexProgram> VertexProgramPtr;

}
