// A program run per pixel. Files are named "p_" + name + "." +
// Program::RendererType + ".wmsp".
#pragma once

#include "Wm4Program.h"

namespace Wm4
{

class PixelProgram : public Program
{
    WM4_DECLARE_RTTI;

public:
    // The cached program of that name, else a newly loaded one; null when
    // it cannot be loaded (no renderer type, invalid name, missing or bad
    // file).
    static PixelProgram* Load(const std::string& rkProgramName);

    static const char* const ms_acPrefix;  // "p_"

protected:
    PixelProgram();
};

typedef Pointer<PixelProgram> PixelProgramPtr;

}
