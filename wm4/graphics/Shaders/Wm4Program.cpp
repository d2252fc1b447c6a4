/*
 * Loads programs, shares them through a cache and holds their contents. Load first looks up a map
 * from file name to live program and runs the replaceable load hook only on a miss; the default
 * hook, NativeLoad, reads the file through System and fills the program with WmspParser. The map
 * holds raw pointers, and each program erases its own entry when destroyed. Loaders fill a program
 * through the Add methods, Clear and TakeContents, and the getters range-check their index.
 */
#include "Wm4Program.h"

#include "Wm4System.h"
#include "Wm4WmspParser.h"

#include <map>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Program, Object);

std::string Program::RendererType;
char Program::CommentChar = 0;
const std::string Program::ms_kEOL("\n");

const std::string Program::ms_kFloatStr("float");
const std::string Program::ms_kFloat2Str("float2");
const std::string Program::ms_kFloat3Str("float3");
const std::string Program::ms_kFloat4Str("float4");
const std::string Program::ms_kFloat4x4Str("float4x4");
const std::string Program::ms_kSampler1DStr("sampler1D");
const std::string Program::ms_kSampler2DStr("sampler2D");
const std::string Program::ms_kSampler3DStr("sampler3D");
const std::string Program::ms_kSamplerCubeStr("samplerCUBE");
const std::string Program::ms_kSamplerProjStr("samplerPROJ");
const std::string Program::ms_kInStr("in");
const std::string Program::ms_kPositionStr("POSITION");
const std::string Program::ms_kBlendWeightStr("BLENDWEIGHT");
const std::string Program::ms_kNormalStr("NORMAL");
const std::string Program::ms_kColorStr("COLOR");
const std::string Program::ms_kColor0Str("COLOR0");
const std::string Program::ms_kColor1Str("COLOR1");
const std::string Program::ms_kFogCoordStr("FOGCOORD");
const std::string Program::ms_kFogStr("FOG");
const std::string Program::ms_kPSizeStr("PSIZE");
const std::string Program::ms_kBlendIndicesStr("BLENDINDICES");
const std::string Program::ms_kTexCoordStr("TEXCOORD");
const std::string Program::ms_kTangentStr("TANGENT");
const std::string Program::ms_kBinormalStr("BINORMAL");

// Replacing this pointer changes how every later cache miss is filled; a null hook makes every
// miss fail.
Program::LoadProgramFunction Program::ms_cbLoadProgram = &Program::NativeLoad;

namespace
{
// File name -> living program. The entries do not hold the programs: a
// program leaves the cache when it is destroyed.
std::map<std::string, Program*>& Cache()
{
    // A function-local static is built on first use, so programs loaded during static
    // initialisation still find the map.
    static std::map<std::string, Program*> s_kCache;
    return s_kCache;
}
}

Program::Program()
{
}

Program::~Program()
{
    // A program of another exact type loaded under the same file name overwrites the entry, so the
    // identity check keeps an older program's destruction from removing the newer one's entry.
    if (!m_kFilename.empty())
    {
        std::map<std::string, Program*>& rkCache = Cache();
        std::map<std::string, Program*>::iterator pkIter = rkCache.find(m_kFilename);
        if (pkIter != rkCache.end() && pkIter->second == this)
        {
            rkCache.erase(pkIter);
        }
    }
}

bool Program::NativeLoad(const std::string& rkFilename, Program* pkProgram)
{
    if (!pkProgram || !IsValidName(rkFilename))
    {
        return false;
    }
    const char* acPath = System::GetPath(rkFilename.c_str(), System::SM_READ);
    if (!acPath)
    {
        return false;
    }
    char* acBuffer = nullptr;
    int iSize = 0;
    if (!System::Load(acPath, acBuffer, iSize))
    {
        return false;
    }
    // The buffer is released with delete[] whether or not parsing succeeded.
    bool bLoaded = WmspParser::Parse(acBuffer, (size_t)iSize, CommentChar, pkProgram);
    delete[] acBuffer;
    return bLoaded;
}

bool Program::IsValidName(const std::string& rkName)
{
    // A leading dot rules out ".", ".." and hidden names.
    if (rkName.empty() || rkName[0] == '.')
    {
        return false;
    }
    for (char c : rkName)
    {
        // The cast keeps bytes 0x80 and above from turning negative, so they pass, while control
        // bytes below 0x20 and DEL fail.
        unsigned char uc = (unsigned char)c;
        if (uc < 0x20 || uc == 0x7f || c == '/' || c == '\\' || c == '*' || c == '?'
            || c == '[' || c == ']')
        {
            return false;
        }
    }
    return true;
}

std::string Program::GetFilename(const char* acPrefix, const std::string& rkName)
{
    if (RendererType.empty() || !acPrefix || !IsValidName(rkName))
    {
        return std::string();
    }
    // Example: prefix "p_", name "Default" and RendererType "ogl" give "p_Default.ogl.wmsp". The
    // whole name is checked again because the prefix or RendererType may bring in characters the
    // name check never saw.
    std::string kFilename = std::string(acPrefix) + rkName + "." + RendererType + ".wmsp";
    return IsValidName(kFilename) ? kFilename : std::string();
}

Program* Program::FindCached(const std::string& rkFilename)
{
    std::map<std::string, Program*>& rkCache = Cache();
    std::map<std::string, Program*>::iterator pkIter = rkCache.find(rkFilename);
    return pkIter != rkCache.end() ? pkIter->second : nullptr;
}

int Program::GetCachedQuantity()
{
    return (int)Cache().size();
}

Program* Program::Load(const std::string& rkFilename, Program* pkNew)
{
    if (!pkNew)
    {
        return nullptr;
    }

    // A cached program of a different exact type is not reused; the new one loads and takes over
    // the cache entry below.
    Program* pkCached = rkFilename.empty() ? nullptr : FindCached(rkFilename);
    if (pkCached && pkCached->IsExactlyTypeOf(pkNew))
    {
        delete pkNew;
        return pkCached;
    }

    if (rkFilename.empty() || !ms_cbLoadProgram || !ms_cbLoadProgram(rkFilename, pkNew))
    {
        // Whatever the loader put in it goes with it.
        delete pkNew;
        return nullptr;
    }

    pkNew->m_kFilename = rkFilename;
    // The file name is recorded first so the destructor can find this entry and erase it.
    Cache()[rkFilename] = pkNew;
    return pkNew;
}

RendererConstant* Program::GetRendererConstant(int i)
{
    // Every index getter answers null outside 0..size-1.
    return i >= 0 && i < (int)m_kRendererConstants.size() ? &m_kRendererConstants[i] : nullptr;
}

RendererConstant* Program::GetRendererConstant(RendererConstant::Type eType)
{
    for (RendererConstant& rkConstant : m_kRendererConstants)
    {
        if (rkConstant.GetType() == eType)
        {
            return &rkConstant;
        }
    }
    return nullptr;
}

const NumericalConstant* Program::GetNumericalConstant(int i) const
{
    return i >= 0 && i < (int)m_kNumericalConstants.size() ? &m_kNumericalConstants[i]
                                                            : nullptr;
}

const UserConstant* Program::GetUserConstant(int i) const
{
    return i >= 0 && i < (int)m_kUserConstants.size() ? &m_kUserConstants[i] : nullptr;
}

const UserConstant* Program::GetUserConstant(const std::string& rkName) const
{
    // An unknown name gives index -1, which the range check turns into null.
    return GetUserConstant(GetUserConstantIndex(rkName));
}

int Program::GetUserConstantIndex(const std::string& rkName) const
{
    for (int i = 0; i < (int)m_kUserConstants.size(); i++)
    {
        if (m_kUserConstants[i].GetName() == rkName)
        {
            return i;
        }
    }
    return -1;
}

const SamplerInformation* Program::GetSamplerInformation(int i) const
{
    return i >= 0 && i < (int)m_kSamplerInformation.size() ? &m_kSamplerInformation[i]
                                                            : nullptr;
}

const SamplerInformation* Program::GetSamplerInformation(const std::string& rkName) const
{
    for (const SamplerInformation& rkSampler : m_kSamplerInformation)
    {
        if (rkSampler.GetName() == rkName)
        {
            return &rkSampler;
        }
    }
    return nullptr;
}

void Program::AddRendererConstant(const RendererConstant& rkConstant)
{
    m_kRendererConstants.push_back(rkConstant);
}

void Program::AddNumericalConstant(const NumericalConstant& rkConstant)
{
    m_kNumericalConstants.push_back(rkConstant);
}

void Program::AddUserConstant(const UserConstant& rkConstant)
{
    m_kUserConstants.push_back(rkConstant);
}

void Program::AddSamplerInformation(const SamplerInformation& rkSampler)
{
    m_kSamplerInformation.push_back(rkSampler);
}

void Program::Clear()
{
    m_kProgramText.clear();
    // Assigning a default Attributes resets both attribute sets; the file name is left alone so
    // the cache entry stays valid.
    m_kInputAttributes = Attributes();
    m_kOutputAttributes = Attributes();
    m_kRendererConstants.clear();
    m_kNumericalConstants.clear();
    m_kUserConstants.clear();
    m_kSamplerInformation.clear();
}

void Program::TakeContents(Program& rkProgram)
{
    // Without this check the swaps would change nothing and the closing Clear would wipe this
    // program's own contents.
    if (&rkProgram == this)
    {
        return;
    }
    // Swapping hands this program's old contents to rkProgram, whose Clear then discards them; the
    // attribute sets are copied, then cleared with the rest.
    m_kProgramText.swap(rkProgram.m_kProgramText);
    m_kInputAttributes = rkProgram.m_kInputAttributes;
    m_kOutputAttributes = rkProgram.m_kOutputAttributes;
    m_kRendererConstants.swap(rkProgram.m_kRendererConstants);
    m_kNumericalConstants.swap(rkProgram.m_kNumericalConstants);
    m_kUserConstants.swap(rkProgram.m_kUserConstants);
    m_kSamplerInformation.swap(rkProgram.m_kSamplerInformation);
    rkProgram.Clear();
}

}
