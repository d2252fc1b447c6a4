// Shared set-up of the effect tests: the engine started once per program,
// programs loaded from the project's ".wmsp" folder for the "ogl" renderer
// type, a log recorder, and stream helpers.
#pragma once

#include "KxLogHandler.h"
#include "KxWm4TestSupport.h"
#include "KxShaderEffects.h"

#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4Stream.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace KxEffectTest
{

class Environment : public KxWm4Test::ProgramEnvironment
{
public:
    Environment() : ProgramEnvironment(KX_WMSP_DATA_DIR) {}
};

// The log recorder of the engine-extension tests.
using KxWm4Test::LogCapture;
using KxWm4Test::RecordingHandler;

using KxWm4Test::SaveObject;

// The first top-level object of an object file; null when the load fails.
inline Wm4::ObjectPtr LoadObject(const std::vector<char>& rkBytes)
{
    Wm4::Stream kStream;
    if (!kStream.LoadFromMemory(rkBytes.data(), (int)rkBytes.size())
        || kStream.GetObjectCount() != 1)
    {
        return Wm4::ObjectPtr();
    }
    return Wm4::ObjectPtr(kStream.GetObjectAt(0));
}

// Offset of the record of the object of that type (the int32 length of its
// type name); -1 when absent.
inline int FindRecord(const std::vector<char>& rkBytes, const std::string& rkType)
{
    std::string kBytes(rkBytes.begin(), rkBytes.end());
    std::string::size_type uiPos = kBytes.find(rkType);
    return uiPos == std::string::npos || uiPos < 4 ? -1 : (int)uiPos - 4;
}

inline void PatchInt(std::vector<char>& rkBytes, int iOffset, int iValue)
{
    for (int i = 0; i < 4; i++)
    {
        rkBytes[iOffset + i] = (char)(((unsigned int)iValue >> (8 * i)) & 0xFF);
    }
}

// The text dump of an object.
inline std::string Dump(Wm4::Object* pkObject)
{
    Wm4::StringTree* pkTree = pkObject->SaveStrings();
    std::string kText = pkTree->ToText(1);
    delete pkTree;
    return kText;
}

// Where the shader's program reads the values of a user constant; null when
// the program is not loaded or has no such constant.
inline const float* ConstantData(Wm4::Shader* pkShader, const std::string& rkName)
{
    if (!pkShader || !pkShader->LoadProgram())
    {
        return nullptr;
    }
    int i = pkShader->GetProgram()->GetUserConstantIndex(rkName);
    return i < 0 ? nullptr : pkShader->GetUserConstantData(i);
}

inline Wm4::Matrix4f MakeMatrix(float fStart)
{
    Wm4::Matrix4f kMatrix;
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            kMatrix[r][c] = fStart + (float)(4 * r + c);
        }
    }
    return kMatrix;
}

}
