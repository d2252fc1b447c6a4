// A vertex or pixel program: its text for the renderer, the vertex
// attributes it reads and writes, the constants it takes and the samplers it
// reads; renderers keep their compiled copies through Bindable. Programs
// are loaded by name from ".wmsp" files through a replaceable hook and
// shared: a loaded program is cached by its file name for as long as
// something holds it.
#pragma once

#include "Wm4Attributes.h"
#include "Wm4Bindable.h"
#include "Wm4NumericalConstant.h"
#include "Wm4Object.h"
#include "Wm4RendererConstant.h"
#include "Wm4SamplerInformation.h"
#include "Wm4UserConstant.h"

#include <string>
#include <vector>

namespace Wm4
{

class Program : public Object, public Bindable
{
    WM4_DECLARE_RTTI;

public:
    virtual ~Program();

    // Set by the renderer in use: its name, which every program file name
    // carries ("ogl"), and the character that starts the annotation lines of
    // its program files ('#'). An empty type loads no program; the
    // character 0 parses no file.
    static std::string RendererType;
    static char CommentChar;

    // Line end appended to every line of program text.
    static const std::string ms_kEOL;

    // Keywords of the annotation lines: variable types ...
    static const std::string ms_kFloatStr;
    static const std::string ms_kFloat2Str;
    static const std::string ms_kFloat3Str;
    static const std::string ms_kFloat4Str;
    static const std::string ms_kFloat4x4Str;
    static const std::string ms_kSampler1DStr;
    static const std::string ms_kSampler2DStr;
    static const std::string ms_kSampler3DStr;
    static const std::string ms_kSamplerCubeStr;
    static const std::string ms_kSamplerProjStr;
    // ... the input direction (anything else is output) ...
    static const std::string ms_kInStr;
    // ... and the vertex-attribute semantics.
    static const std::string ms_kPositionStr;
    static const std::string ms_kBlendWeightStr;
    static const std::string ms_kNormalStr;
    static const std::string ms_kColorStr;
    static const std::string ms_kColor0Str;
    static const std::string ms_kColor1Str;
    static const std::string ms_kFogCoordStr;
    static const std::string ms_kFogStr;
    static const std::string ms_kPSizeStr;
    static const std::string ms_kBlendIndicesStr;
    static const std::string ms_kTexCoordStr;  // followed by one unit digit
    static const std::string ms_kTangentStr;
    static const std::string ms_kBinormalStr;

    enum
    {
        // Constant registers c[0] .. c[MAX_REGISTERS - 1].
        MAX_REGISTERS = 256,
        // Texture units 0 .. MAX_TEXTURE_UNITS - 1.
        MAX_TEXTURE_UNITS = 16
    };

    // The program-load hook: fills a new, empty program from the named
    // program file ("v_Default.ogl.wmsp") and answers whether it succeeded.
    // On false the program is discarded. It starts as NativeLoad.
    typedef bool (*LoadProgramFunction)(const std::string& rkFilename, Program* pkProgram);
    static LoadProgramFunction ms_cbLoadProgram;

    // The engine's own loader: the file is found through the search folders
    // (System::GetPath) and parsed with WmspParser using CommentChar.
    static bool NativeLoad(const std::string& rkFilename, Program* pkProgram);

    // "v_" or "p_" + name + "." + RendererType + ".wmsp"; empty when
    // RendererType is empty or the name is not a valid program name.
    static std::string GetFilename(const char* acPrefix, const std::string& rkName);

    // Program names are plain file-name parts: not empty, without path
    // separators, wildcard characters or control characters, and not
    // starting with a dot.
    static bool IsValidName(const std::string& rkName);

    // The cached program of a file name, null when none is alive.
    static Program* FindCached(const std::string& rkFilename);
    static int GetCachedQuantity();

    // The file this program was loaded from (empty before it is cached).
    const std::string& GetFilename() const { return m_kFilename; }

    // What the loaders filled in.
    const std::string& GetProgramText() const { return m_kProgramText; }
    const Attributes& GetInputAttributes() const { return m_kInputAttributes; }
    const Attributes& GetOutputAttributes() const { return m_kOutputAttributes; }

    int GetRendererConstantQuantity() const { return (int)m_kRendererConstants.size(); }
    // Null when out of range (or, by type, when the program does not use it).
    RendererConstant* GetRendererConstant(int i);
    RendererConstant* GetRendererConstant(RendererConstant::Type eType);

    int GetNumericalConstantQuantity() const { return (int)m_kNumericalConstants.size(); }
    const NumericalConstant* GetNumericalConstant(int i) const;

    int GetUserConstantQuantity() const { return (int)m_kUserConstants.size(); }
    const UserConstant* GetUserConstant(int i) const;
    const UserConstant* GetUserConstant(const std::string& rkName) const;
    // Index of the named user constant, -1 when there is none.
    int GetUserConstantIndex(const std::string& rkName) const;

    int GetSamplerInformationQuantity() const { return (int)m_kSamplerInformation.size(); }
    const SamplerInformation* GetSamplerInformation(int i) const;
    const SamplerInformation* GetSamplerInformation(const std::string& rkName) const;

    // Loader writers.
    std::string& EditProgramText() { return m_kProgramText; }
    Attributes& EditInputAttributes() { return m_kInputAttributes; }
    Attributes& EditOutputAttributes() { return m_kOutputAttributes; }
    void AddRendererConstant(const RendererConstant& rkConstant);
    void AddNumericalConstant(const NumericalConstant& rkConstant);
    void AddUserConstant(const UserConstant& rkConstant);
    void AddSamplerInformation(const SamplerInformation& rkSampler);
    // Empties everything the loaders filled.
    void Clear();
    // Replaces everything the loaders filled by another program's (the
    // file name and identity stay).
    void TakeContents(Program& rkProgram);

protected:
    Program();

    // Loads (or finds in the cache) the program of a file name. pkNew is a
    // new, empty program of the wanted kind; it is deleted when it is not
    // used. Null when RendererType is empty, the hook is missing or fails.
    static Program* Load(const std::string& rkFilename, Program* pkNew);

private:
    std::string m_kFilename;
    std::string m_kProgramText;
    Attributes m_kInputAttributes;
    Attributes m_kOutputAttributes;
    std::vector<RendererConstant> m_kRendererConstants;
    std::vector<NumericalConstant> m_kNumericalConstants;
    std::vector<UserConstant> m_kUserConstants;
    std::vector<SamplerInformation> m_kSamplerInformation;
};

typedef Pointer<Program> ProgramPtr;

}
