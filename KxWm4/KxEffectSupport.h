// Helpers shared by the effects of the library (not installed): the
// constant checks of their post-link step.
#pragma once

#include "KxLogHandler.h"

#include "Wm4ShaderEffect.h"
#include "Wm4StringTree.h"

#include <string>
#include <vector>

namespace KxWm4
{
namespace EffectSupport
{

// Whether pass 0's vertex (bVertex) or pixel program loads and has a user
// constant; the failure is logged.
inline bool HasUserConstant(Wm4::ShaderEffect* pkEffect, bool bVertex)
{
    Wm4::Shader* pkShader = bVertex ? (Wm4::Shader*)pkEffect->GetVShader(0)
                                    : (Wm4::Shader*)pkEffect->GetPShader(0);
    Wm4::Program* pkProgram = bVertex ? (Wm4::Program*)pkEffect->GetVProgram(0)
                                      : (Wm4::Program*)pkEffect->GetPProgram(0);
    const char* acStage = bVertex ? "vertex" : "pixel";
    const char* acType = pkEffect->GetType().GetName();
    if (!pkProgram)
    {
        LogToCurrent(3, "%s: cannot load the %s program \"%s\"", acType, acStage,
            pkShader ? pkShader->GetShaderName().c_str() : "");
        return false;
    }
    if (pkProgram->GetUserConstantQuantity() < 1)
    {
        LogToCurrent(3, "%s: the %s program \"%s\" has no user constant", acType, acStage,
            pkShader->GetShaderName().c_str());
        return false;
    }
    return true;
}

}
}
