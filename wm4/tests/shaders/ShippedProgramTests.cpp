// The shipped "ogl" programs: every file parses, and each names the
// constants and samplers that the effects bind by name.
#include "ShaderTestSupport.h"

#include "Wm4PixelProgram.h"
#include "Wm4System.h"
#include "Wm4VertexProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>
#include <vector>

using namespace Wm4;

namespace
{

// One shipped program. File is its name without ".ogl.wmsp" and begins with "v_" or "p_".
// Constants holds renderer-constant and user-constant names together, and Samplers holds the
// sampler names.
struct Expected
{
    const char* File;
    std::set<std::string> Constants;  // renderer and user constants
    std::set<std::string> Samplers;
};

// These are the constants shared by the lit vertex programs. The sets below extend this one and
// must stay defined after it, because statics in one file are initialized in order.
const std::set<std::string> s_kL1a = {"WVPMatrix", "MaterialEmissive", "MaterialAmbient",
    "MaterialDiffuse", "Light0Ambient", "Light0Attenuation"};
// The base is taken by value, so each call returns an extended copy and leaves the base set
// unchanged.
std::set<std::string> Lit(std::set<std::string> kBase, std::initializer_list<const char*> kMore)
{
    kBase.insert(kMore.begin(), kMore.end());
    return kBase;
}
// s_kL1d adds the camera position, the material specular colour and light 0's direction, diffuse
// and specular.
const std::set<std::string> s_kL1d = Lit(s_kL1a, {"CameraModelPosition", "MaterialSpecular",
    "Light0ModelDirection", "Light0Diffuse", "Light0Specular"});
// s_kL1p adds WMatrix, the camera position, specular and light 0's position, diffuse and specular.
// s_kL1s builds on it with light 0's direction and spot cutoff.
const std::set<std::string> s_kL1p = Lit(s_kL1a, {"WMatrix", "CameraModelPosition",
    "MaterialSpecular", "Light0ModelPosition", "Light0Diffuse", "Light0Specular"});
const std::set<std::string> s_kL1s = Lit(s_kL1p, {"Light0ModelDirection", "Light0SpotCutoff"});
const std::set<std::string> s_kBackProject = {"WVPMatrix", "WMatrixI", "kVirtualWMatrix",
    "ProjectorMatrix", "ProjectorWorldPosition"};

// Each entry must exist on disk and match exactly. Extra files on disk only have to parse, in
// EveryFileParses.
const std::vector<Expected> s_kPrograms = {
    {"v_Default", {"WVPMatrix"}, {}},
    {"p_Default", {}, {}},
    {"v_VertexColor3", {"WVPMatrix"}, {}},
    {"v_VertexColor4", {"WVPMatrix"}, {}},
    {"p_PassThrough3", {}, {}},
    {"p_PassThrough4", {}, {}},
    {"v_Material", {"WVPMatrix", "MaterialDiffuse"}, {}},
    {"v_MaterialTexture", {"WVPMatrix", "MaterialDiffuse"}, {}},
    {"p_MaterialTexture", {}, {"BaseSampler"}},
    {"v_Texture", {"WVPMatrix"}, {}},
    {"p_Texture", {}, {"BaseSampler"}},
    {"v_TextureBGRA", {"WVPMatrix"}, {}},
    {"p_TextureBGRA", {}, {"BaseSampler"}},
    {"v_Texture2Color3", {"WVPMatrix"}, {}},
    {"p_Texture2Color3", {}, {"BaseSampler"}},
    {"v_Texture2Color4", {"WVPMatrix"}, {}},
    {"p_Texture2Color4", {}, {"BaseSampler"}},
    {"v_T0d2T1d2PassThrough", {"WVPMatrix"}, {}},
    {"p_T0s1d0T1s1d1", {}, {"Sampler0", "Sampler1"}},
    {"p_T0s1d0T1s2d0", {}, {"Sampler0", "Sampler1"}},
    {"p_T0s1d0T1s3d1", {}, {"Sampler0", "Sampler1"}},
    {"p_TVPassThrough4", {}, {"BaseSampler"}},
    {"v_L1a", s_kL1a, {}},
    {"v_L1d", s_kL1d, {}},
    {"v_L1p", s_kL1p, {}},
    {"v_L1s", s_kL1s, {}},
    {"v_TVL1a", s_kL1a, {}},
    {"v_TVL1d", s_kL1d, {}},
    {"v_TVL1p", s_kL1p, {}},
    {"v_TVL1s", s_kL1s, {}},
    {"v_TVL2aa", Lit(s_kL1a, {"Light1Ambient", "Light1Attenuation"}), {}},
    {"v_TVL2ad",
        Lit(s_kL1a, {"CameraModelPosition", "MaterialSpecular", "Light1Ambient",
                        "Light1Attenuation", "Light1ModelDirection", "Light1Diffuse",
                        "Light1Specular"}),
        {}},
    {"v_IBR3", {"WVPMatrix"}, {}},
    {"p_IBR3", {"kBarycenter"}, {"BaseSampler0", "BaseSampler1", "BaseSampler2"}},
    {"v_EnvMapping", {"WVPMatrix", "WMatrix", "CameraWorldPosition"}, {}},
    {"p_EnvMapping", {"kFresnelConstants", "kRefractionFactor"}, {"EnvMap0", "EnvMap1"}},
    {"v_FresnelReflection", {"WVMatrix", "WVPMatrix", "CameraWorldPosition"}, {}},
    {"p_FresnelReflection", {"kFresnelConstants"}, {"EnvMap0"}},
    {"v_BackProjectTexture", s_kBackProject, {}},
    {"p_BackProjectTexture", {}, {"ProjectorSampler"}},
    {"v_BackProjectTexture1024x512to640x480", s_kBackProject, {}},
    {"p_BackProjectTexture1024x512to640x480", {}, {"ProjectorSampler"}},
    {"v_MultiBackProjectTexture",
        {"WVPMatrix", "WMatrixI", "kVirtualWMatrix0", "kVirtualWMatrix1", "kVirtualWMatrix2",
            "kVirtualWMatrix3", "ProjectorMatrix", "ProjectorWorldPosition"},
        {}},
    {"p_MultiBackProjectTexture", {},
        {"ProjectorSampler0", "ProjectorSampler1", "ProjectorSampler2", "ProjectorSampler3"}},
};

class ShippedPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This puts the shipped data folder on the search list that NativeLoad reads; TearDown
        // takes it off again.
        System::Initialize();
        System::InsertDirectory(WM4_WMSP_DATA_DIR);
    }

    void TearDown() override { System::RemoveDirectory(WM4_WMSP_DATA_DIR); }

    // Installs NativeLoad with renderer "ogl" and '#' for each test, and puts the earlier statics
    // back afterwards.
    Wm4Test::ProgramStatics m_kStatics{&Program::NativeLoad};
};

TEST_F(ShippedPrograms, EveryFileParses)
{
    std::set<std::string> kFiles;
    DIR* pkDir = opendir(WM4_WMSP_DATA_DIR);
    ASSERT_NE(pkDir, nullptr);
    while (dirent* pkEntry = readdir(pkDir))
    {
        std::string kName = pkEntry->d_name;
        // A length over 11 leaves room for the 2-character prefix, at least one name character and
        // the 9-character ".ogl.wmsp".
        if (kName.size() > 11 && kName.compare(kName.size() - 9, 9, ".ogl.wmsp") == 0)
        {
            kFiles.insert(kName);
        }
    }
    closedir(pkDir);

    for (const std::string& rkFile : kFiles)
    {
        SCOPED_TRACE(rkFile);
        // This strips the prefix and suffix. For example, "p_Texture.ogl.wmsp" has 18 characters,
        // so substr(2, 7) gives "Texture".
        std::string kName = rkFile.substr(2, rkFile.size() - 2 - 9);
        ProgramPtr spkProgram;
        if (rkFile.compare(0, 2, "v_") == 0)
        {
            spkProgram = VertexProgram::Load(kName);
        }
        else
        {
            // Any file not starting with "v_" must start with "p_"; otherwise this fails and ends
            // the test.
            ASSERT_EQ(rkFile.compare(0, 2, "p_"), 0);
            spkProgram = PixelProgram::Load(kName);
        }
        EXPECT_TRUE(spkProgram);
    }
    for (const Expected& rkProgram : s_kPrograms)
    {
        EXPECT_EQ(kFiles.count(std::string(rkProgram.File) + ".ogl.wmsp"), 1u) << rkProgram.File;
    }
}

TEST_F(ShippedPrograms, NamedConstantsAndSamplers)
{
    for (const Expected& rkExpected : s_kPrograms)
    {
        std::string kFile = rkExpected.File;
        SCOPED_TRACE(kFile);
        bool bVertex = kFile[0] == 'v';
        ProgramPtr spkProgram;
        if (bVertex)
        {
            // Only the prefix is dropped, because Load adds "v_" or "p_" itself.
            spkProgram = VertexProgram::Load(kFile.substr(2));
        }
        else
        {
            spkProgram = PixelProgram::Load(kFile.substr(2));
        }
        ASSERT_TRUE(spkProgram);
        // The first 10 characters must be the ARB header that matches the program kind.
        EXPECT_EQ(spkProgram->GetProgramText().compare(0, 10, bVertex ? "!!ARBvp1.0" : "!!ARBfp1.0"),
            0);

        std::set<std::string> kConstants;
        for (int i = 0; i < spkProgram->GetRendererConstantQuantity(); i++)
        {
            // Renderer constants are stored by type, so their names come from
            // RendererConstant::GetName for comparison with the expected names.
            kConstants.insert(
                RendererConstant::GetName(spkProgram->GetRendererConstant(i)->GetType()));
        }
        for (int i = 0; i < spkProgram->GetUserConstantQuantity(); i++)
        {
            // Every user constant in the shipped files must start with 'k'. The expected sets list
            // these names beside the renderer names.
            EXPECT_EQ(spkProgram->GetUserConstant(i)->GetName()[0], 'k');
            kConstants.insert(spkProgram->GetUserConstant(i)->GetName());
        }
        EXPECT_EQ(kConstants, rkExpected.Constants);

        std::set<std::string> kSamplers;
        for (int i = 0; i < spkProgram->GetSamplerInformationQuantity(); i++)
        {
            const SamplerInformation* pkSampler = spkProgram->GetSamplerInformation(i);
            kSamplers.insert(pkSampler->GetName());
            // Texture i of the effect feeds sampler i on unit i.
            EXPECT_EQ(pkSampler->GetTextureUnit(), i);
        }
        // Comparing sets ignores order but catches any missing or extra name.
        EXPECT_EQ(kSamplers, rkExpected.Samplers);

        // Vertex programs take a position and write the clip position.
        if (bVertex)
        {
            // Each vertex program takes three position channels in and gives four out, as read
            // from the parsed attributes.
            EXPECT_EQ(spkProgram->GetInputAttributes().GetPChannels(), 3);
            EXPECT_EQ(spkProgram->GetOutputAttributes().GetPChannels(), 4);
        }
    }
}

}
