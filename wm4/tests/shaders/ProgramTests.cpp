// Program loading: file names, the load hook, the native loader through the
// search folders, the cache, and the renderer-constant names.
#include "ShaderTestSupport.h"

#include "Wm4PixelProgram.h"
#include "Wm4System.h"
#include "Wm4VertexProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Wm4;

namespace
{

// Sets the renderer statics and the hook for one test and puts them back.
class ProgramLoading : public ::testing::Test
{
protected:
    // Runs after m_kStatics is built, so each test starts with the renderer "ogl", the comment
    // character '#' and Record as the hook. The request list and the answer are reset here because
    // statics outlive every test.
    void SetUp() override
    {
        ms_kRequests.clear();
        ms_bAnswer = true;
    }

    // A hook that records the file names and fills the program a little
    // (also when it answers false).
    static bool Record(const std::string& rkFilename, Program* pkProgram)
    {
        ms_kRequests.push_back(rkFilename);
        // Record fills in text and a user constant even when it answers false. This lets
        // FailedLoadLeavesNothingCached show that a refused program is thrown away, not reused.
        pkProgram->EditProgramText() = "!!ARBvp1.0\nEND\n";
        pkProgram->AddUserConstant(UserConstant("kValue", 0, 1));
        return ms_bAnswer;
    }

    // These are static because the hook is a plain function with no object to write to. SetUp
    // empties them for each test.
    static std::vector<std::string> ms_kRequests;
    static bool ms_bAnswer;

    // It is built before SetUp and destroyed after TearDown. So it puts back any RendererType,
    // CommentChar or hook a test changes, including the "xyz" type and the null hook below.
    Wm4Test::ProgramStatics m_kStatics{&Record};
};

std::vector<std::string> ProgramLoading::ms_kRequests;
bool ProgramLoading::ms_bAnswer = true;

TEST_F(ProgramLoading, HookReceivesTheFileName)
{
    // The hook receives the prefix "v_" or "p_", the name, a dot, RendererType and ".wmsp". For
    // example, "Default" with "ogl" gives "v_Default.ogl.wmsp".
    VertexProgramPtr spkVertex = VertexProgram::Load("Default");
    PixelProgramPtr spkPixel = PixelProgram::Load("Default");
    ASSERT_TRUE(spkVertex);
    ASSERT_TRUE(spkPixel);
    ASSERT_EQ(ms_kRequests.size(), 2u);
    EXPECT_EQ(ms_kRequests[0], "v_Default.ogl.wmsp");
    EXPECT_EQ(ms_kRequests[1], "p_Default.ogl.wmsp");
    EXPECT_EQ(spkVertex->GetFilename(), "v_Default.ogl.wmsp");
    // IsExactly checks the run-time type itself, while IsDerived also accepts a base class. So the
    // pixel program also counts as a Program.
    EXPECT_TRUE(spkVertex->IsExactly(VertexProgram::TYPE));
    EXPECT_TRUE(spkPixel->IsExactly(PixelProgram::TYPE));
    EXPECT_TRUE(spkPixel->IsDerived(Program::TYPE));
}

TEST_F(ProgramLoading, LoadedProgramsAreCachedByFileName)
{
    int iBefore = Program::GetCachedQuantity();
    {
        VertexProgramPtr spkFirst = VertexProgram::Load("Texture");
        // The second Load finds the first program in the cache by file name and returns the same
        // object without calling the hook, hence only one request.
        VertexProgramPtr spkSecond = VertexProgram::Load("Texture");
        EXPECT_EQ(spkFirst, spkSecond);
        EXPECT_EQ(ms_kRequests.size(), 1u);
        // FindCached is compared with the raw pointer that the smart pointer holds.
        EXPECT_EQ(Program::FindCached("v_Texture.ogl.wmsp"), spkFirst.Get());
        EXPECT_EQ(Program::GetCachedQuantity(), iBefore + 1);

        // Another renderer type is another file.
        Program::RendererType = "xyz";
        // With "xyz" the file name becomes "v_Texture.xyz.wmsp". It misses the cache and reaches
        // the hook as the second request.
        VertexProgramPtr spkOther = VertexProgram::Load("Texture");
        EXPECT_NE(spkOther, spkFirst);
        EXPECT_EQ(ms_kRequests.back(), "v_Texture.xyz.wmsp");
    }
    // Released programs leave the cache and load again.
    EXPECT_EQ(Program::GetCachedQuantity(), iBefore);
    // Leaving the block dropped the last references to both programs, which took them out of the
    // cache.
    EXPECT_EQ(Program::FindCached("v_Texture.ogl.wmsp"), nullptr);
    Program::RendererType = "ogl";
    // Back on "ogl", the same name reaches the hook again. The requests are then Texture.ogl,
    // Texture.xyz and Texture.ogl, three in all.
    VertexProgramPtr spkAgain = VertexProgram::Load("Texture");
    EXPECT_EQ(ms_kRequests.size(), 3u);
}

TEST_F(ProgramLoading, NothingLoadsWithoutARendererTypeOrWithABadName)
{
    // With an empty RendererType, Load returns null without asking the hook.
    Program::RendererType = "";
    EXPECT_EQ(VertexProgram::Load("Default"), nullptr);
    Program::RendererType = "ogl";
    // These names cover the empty name, both kinds of folder separator, a leading dot, glob
    // characters and a control character. Each fails before the hook is called, so the request
    // list stays empty.
    const char* const aacBad[] = {"", "../Default", "sub/Default", ".hidden", "a*", "a?b",
        "a[1]", "back\\slash", "tab\there"};
    for (const char* acName : aacBad)
    {
        EXPECT_EQ(PixelProgram::Load(acName), nullptr) << acName;
    }
    EXPECT_TRUE(ms_kRequests.empty());
}

TEST_F(ProgramLoading, FailedLoadLeavesNothingCached)
{
    int iBefore = Program::GetCachedQuantity();
    // Record still fills the program before answering false.
    ms_bAnswer = false;
    EXPECT_EQ(VertexProgram::Load("Broken"), nullptr);
    EXPECT_EQ(Program::FindCached("v_Broken.ogl.wmsp"), nullptr);
    EXPECT_EQ(Program::GetCachedQuantity(), iBefore);
    // The next request asks the loader again.
    ms_bAnswer = true;
    // The failed program was not cached, so this Load calls the hook again. One user constant, not
    // two, shows it starts from a fresh program.
    VertexProgramPtr spkProgram = VertexProgram::Load("Broken");
    ASSERT_TRUE(spkProgram);
    EXPECT_EQ(ms_kRequests.size(), 2u);
    EXPECT_EQ(spkProgram->GetUserConstantQuantity(), 1);

    // With no hook at all, Load returns null. m_kStatics puts the hook back after the test.
    Program::ms_cbLoadProgram = nullptr;
    EXPECT_EQ(VertexProgram::Load("NoHook"), nullptr);
}

// The engine's own loader finds files through the search folders.
class NativeLoading : public ProgramLoading
{
protected:
    void SetUp() override
    {
        ProgramLoading::SetUp();
        // This replaces Record with the engine's file loader. The inherited ProgramStatics still
        // restores the hook that was there before the fixture.
        Program::ms_cbLoadProgram = &Program::NativeLoad;
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char acFolder[] = "/tmp/wm4-wmsp-XXXXXX";
        ASSERT_NE(mkdtemp(acFolder), nullptr);
        m_kFolder = acFolder;
        System::Initialize();
        ASSERT_TRUE(System::InsertDirectory(m_kFolder.c_str()));
    }

    void TearDown() override
    {
        // The folder comes off the search list before it is deleted. Its files go first because
        // rmdir removes only an empty folder.
        System::RemoveDirectory(m_kFolder.c_str());
        for (const std::string& rkFile : m_kFiles)
        {
            std::remove(rkFile.c_str());
        }
        rmdir(m_kFolder.c_str());
        ProgramLoading::TearDown();
    }

    // ASSERT_NE in this void helper returns only from Write; the calling test carries on.
    void Write(const std::string& rkName, const std::string& rkText)
    {
        std::string kPath = m_kFolder + "/" + rkName;
        FILE* pkFile = std::fopen(kPath.c_str(), "wb");
        ASSERT_NE(pkFile, nullptr);
        std::fwrite(rkText.data(), 1, rkText.size(), pkFile);
        std::fclose(pkFile);
        // The path is kept so TearDown can delete the file.
        m_kFiles.push_back(kPath);
    }

    std::string m_kFolder;
    std::vector<std::string> m_kFiles;
};

TEST_F(NativeLoading, ParsesFilesFromTheSearchFolders)
{
    // The file has CRLF line endings and two '#' lines, one describing a sampler and one a
    // numerical constant.
    Write("p_Plain.ogl.wmsp",
        "!!ARBfp1.0\r\n"
        "#var sampler2D BaseSampler :  : texunit 0 : 2 : 1\r\n"
        "#const c[0] = 1 0 1 1\r\n"
        "TEX result.color, fragment.texcoord[0], texture[0], 2D;\r\n"
        "END\r\n");
    PixelProgramPtr spkProgram = PixelProgram::Load("Plain");
    ASSERT_TRUE(spkProgram);
    // The loaded text has LF endings and no '#' lines; those lines became the sampler and constant
    // counted below.
    EXPECT_EQ(spkProgram->GetProgramText(),
        "!!ARBfp1.0\nTEX result.color, fragment.texcoord[0], texture[0], 2D;\nEND\n");
    EXPECT_EQ(spkProgram->GetSamplerInformationQuantity(), 1);
    EXPECT_EQ(spkProgram->GetNumericalConstantQuantity(), 1);

    // The file name is case-sensitive, and a missing file loads nothing.
    EXPECT_EQ(PixelProgram::Load("plain"), nullptr);
    // This looks for "v_Plain.ogl.wmsp", which was never written.
    EXPECT_EQ(VertexProgram::Load("Plain"), nullptr);
}

TEST_F(NativeLoading, BadFileLoadsNothingAndCachesNothing)
{
    // The parser refuses this file because of its #var line naming c[300], and the refused program
    // is not cached.
    Write("v_Bad.ogl.wmsp", "!!ARBvp1.0\n#var float4 kA :  : c[300] : 1 : 1\nEND\n");
    int iBefore = Program::GetCachedQuantity();
    EXPECT_EQ(VertexProgram::Load("Bad"), nullptr);
    EXPECT_EQ(Program::GetCachedQuantity(), iBefore);

    // Without a comment character (no renderer) no file parses.
    Write("v_Good.ogl.wmsp", "!!ARBvp1.0\nEND\n");
    // With CommentChar 0 even this minimal file fails. The failure is not cached, so once '#' is
    // back the next load reads the file again and succeeds.
    Program::CommentChar = 0;
    EXPECT_EQ(VertexProgram::Load("Good"), nullptr);
    Program::CommentChar = '#';
    EXPECT_NE(VertexProgramPtr(VertexProgram::Load("Good")), nullptr);
}

TEST(RendererConstant, NamesMapToTypesAndBack)
{
    // The number of renderer constants is pinned here, so adding one means changing this count and
    // the set size below.
    ASSERT_EQ(RendererConstant::QUANTITY, 117);
    std::set<std::string> kNames;
    for (int i = 0; i < RendererConstant::QUANTITY; i++)
    {
        RendererConstant::Type eType = (RendererConstant::Type)i;
        const char* acName = RendererConstant::GetName(eType);
        ASSERT_NE(acName, nullptr) << i;
        // Each name maps back to its own type, and the set size below shows no two types share a
        // name.
        EXPECT_EQ(RendererConstant::GetType(acName), eType) << acName;
        kNames.insert(acName);
    }
    EXPECT_EQ(kNames.size(), 117u);
    // One past the last type has no name.
    EXPECT_EQ(RendererConstant::GetName(RendererConstant::QUANTITY), nullptr);

    // Names the stock programs use.
    const struct
    {
        const char* Name;
        RendererConstant::Type Type;
    } akKnown[] = {
        {"WVPMatrix", RendererConstant::WVP_MATRIX},
        {"WMatrix", RendererConstant::W_MATRIX},
        {"WVMatrix", RendererConstant::WV_MATRIX},
        {"WMatrixI", RendererConstant::W_MATRIX_I},
        {"WVPMatrixIT", RendererConstant::WVP_MATRIX_IT},
        {"MaterialDiffuse", RendererConstant::MATERIAL_DIFFUSE},
        {"CameraModelPosition", RendererConstant::CAMERA_MODEL_POSITION},
        {"CameraWorldPosition", RendererConstant::CAMERA_WORLD_POSITION},
        {"ProjectorMatrix", RendererConstant::PROJECTOR_MATRIX},
        {"ProjectorWorldPosition", RendererConstant::PROJECTOR_WORLD_POSITION},
        {"Light0ModelPosition", RendererConstant::LIGHT0_MODEL_POSITION},
        {"Light0SpotCutoff", RendererConstant::LIGHT0_SPOTCUTOFF},
        {"Light1ModelDirection",
            RendererConstant::GetLightType(1, RendererConstant::LIGHT0_MODEL_DIRECTION)},
        {"Light7Attenuation", RendererConstant::LIGHT7_ATTENUATION},
    };
    for (const auto& rkKnown : akKnown)
    {
        EXPECT_EQ(RendererConstant::GetType(rkKnown.Name), rkKnown.Type) << rkKnown.Name;
    }
    // GetLight reads the light index out of a light type and gives -1 for a type not tied to a
    // light.
    EXPECT_EQ(RendererConstant::GetLight(RendererConstant::LIGHT7_ATTENUATION), 7);
    EXPECT_EQ(RendererConstant::GetLight(RendererConstant::WVP_MATRIX), -1);

    // Unknown names, including near misses, are user constants.
    const char* const aacUnknown[] = {"", "kFresnelConstants", "wvpmatrix", "WVPMatrix ",
        "Light8Ambient", "Light0", "kVirtualWMatrix"};
    for (const char* acName : aacUnknown)
    {
        // GetType answers QUANTITY for any name it does not match exactly. Wrong case, a trailing
        // space, light 8, a bare "Light0" and a name that merely contains "WMatrix" all miss.
        EXPECT_EQ(RendererConstant::GetType(acName), RendererConstant::QUANTITY) << acName;
    }
}

}
