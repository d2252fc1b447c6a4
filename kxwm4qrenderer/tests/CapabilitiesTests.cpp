// The capability probe and the shader programs carried as Qt resources.
#include "KxQRendererCapabilities.h"
#include "KxQShaderProgramCodec.h"
#include "KxQWindow.h"

#include "Wm4PixelProgram.h"
#include "Wm4Program.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4RendererMgr.h"
#include "Wm4VertexProgram.h"

#include <QDir>

#include <gtest/gtest.h>

#include <string>

using namespace KxWm4;

// Checks a default Desc record, then a probe's life: no capabilities before Begin, a hidden 640 x
// 480 probe window titled after the class with a white background and default context, one
// renderer for it however often Begin is called, and none once End has run.
TEST(RendererCapabilities, NewRecordAndProbeRecord)
{
    QRendererCapabilities::Desc kNew;
    EXPECT_TRUE(kNew.bTextureRectangle);
    EXPECT_TRUE(kNew.bPixelBufferObject);
    EXPECT_TRUE(kNew.bFrameBufferObject);
    EXPECT_EQ(0, kNew.iMaxLights);
    EXPECT_EQ(0, kNew.iMaxTCoords);
    EXPECT_EQ(0.0f, kNew.fMaxAnisotropy);
    EXPECT_EQ(0, kNew.iVertexShaderVersion);

    QRendererCapabilities kCapabilities;
    QRendererCapabilities::Desc kDesc;
    // With no probe begun there is nothing to query, so GetCapabilities answers false and the
    // record says nothing.
    EXPECT_FALSE(kCapabilities.GetCapabilities(kDesc));

    ASSERT_TRUE(kCapabilities.Begin(nullptr, Qt::WindowFlags()));
    KxWm4::QWindow* pkProbe = kCapabilities.GetProbe();
    ASSERT_NE(nullptr, pkProbe);
    EXPECT_FALSE(pkProbe->isVisible());
    EXPECT_EQ(QStringLiteral("QRendererCapabilities"), pkProbe->windowTitle());
    EXPECT_EQ(640, pkProbe->GetWidth());
    EXPECT_EQ(480, pkProbe->GetHeight());
    EXPECT_EQ(Wm4::ColorRGBA::WHITE, pkProbe->GetBackgroundColor());
    EXPECT_EQ(QWindowContext(), pkProbe->GetContext());

    // A second Begin keeps the probe.
    EXPECT_TRUE(kCapabilities.Begin(nullptr, Qt::WindowFlags()));
    EXPECT_EQ(pkProbe, kCapabilities.GetProbe());
    // The renderer manager still counts exactly one renderer, so the second Begin made no second
    // probe and no second renderer.
    EXPECT_EQ(1, Wm4::RendererMgr::Get().GetQuantity());

    ASSERT_TRUE(kCapabilities.GetCapabilities(kDesc));
    // Most fields must match the Renderer's own static queries, read through the probe's context;
    // only the colour count of 2 and vertex shader version 1 are fixed numbers here.
    EXPECT_EQ(Wm4::Renderer::IsFrameBufferObjectSupported(), kDesc.bFrameBufferObject);
    EXPECT_EQ(Wm4::Renderer::GetMaxLights(), kDesc.iMaxLights);
    EXPECT_EQ(2, kDesc.iMaxColors);
    EXPECT_GT(kDesc.iMaxTCoords, 0);
    EXPECT_GT(kDesc.iMaxPShaderImages, 0);
    EXPECT_EQ(Wm4::Renderer::GetMaxMultiSampling(), kDesc.iMaxMultiSampling);
    EXPECT_EQ(1, kDesc.iVertexShaderVersion);

    // End deletes the probe and its renderer. Ending again, or ending an object that never began,
    // must do nothing and must not crash.
    kCapabilities.End();
    EXPECT_EQ(nullptr, kCapabilities.GetProbe());
    EXPECT_EQ(0, Wm4::RendererMgr::Get().GetQuantity());
    kCapabilities.End();
    QRendererCapabilities kNever;
    kNever.End();
}

// Copy assignment makes both objects share one probe. Ending one copy must leave the other able to
// query, and the renderer goes only when the last holder is destroyed at the close of the block.
TEST(RendererCapabilities, CopiesShareOneProbeThatEndsOnce)
{
    {
        QRendererCapabilities kFirst;
        ASSERT_TRUE(kFirst.Begin(nullptr, Qt::WindowFlags()));
        QRendererCapabilities kSecond;
        kSecond = kFirst;
        EXPECT_EQ(kFirst.GetProbe(), kSecond.GetProbe());
        kFirst.End();
        // The copy still holds the probe.
        ASSERT_NE(nullptr, kSecond.GetProbe());
        EXPECT_EQ(1, Wm4::RendererMgr::Get().GetQuantity());
        QRendererCapabilities::Desc kDesc;
        EXPECT_TRUE(kSecond.GetCapabilities(kDesc));
        // The destructor ends it.
    }
    EXPECT_EQ(0, Wm4::RendererMgr::Get().GetQuantity());
}

// Qt deletes child widgets with their parent, so the probe dies with kParent at the end of the
// block. The capabilities object must then report no probe and must not delete it a second time.
TEST(RendererCapabilities, ProbeTakenAwayByItsParentIsNotDeletedAgain)
{
    QRendererCapabilities kCapabilities;
    {
        QWidget kParent;
        ASSERT_TRUE(kCapabilities.Begin(&kParent, Qt::WindowFlags()));
        EXPECT_EQ(&kParent, kCapabilities.GetProbe()->parentWidget());
    }
    EXPECT_EQ(nullptr, kCapabilities.GetProbe());
    QRendererCapabilities::Desc kDesc;
    EXPECT_FALSE(kCapabilities.GetCapabilities(kDesc));
    // A new probe can be opened; ending twice is harmless.
    EXPECT_TRUE(kCapabilities.Begin(nullptr, Qt::WindowFlags()));
    kCapabilities.End();
    kCapabilities.End();
    EXPECT_EQ(0, Wm4::RendererMgr::Get().GetQuantity());
}

// Calling Initialize twice must register the resource directory only once, so the count rises by
// exactly 1. The new entry is the last one, and Terminate takes it away again.
TEST(RendererResources, DirectoryRegisteredOnceAndRemoved)
{
    ASSERT_NE(nullptr, QShaderProgramCodec::ms_pkDirectories);
    int iBefore = QShaderProgramCodec::GetDirectoryQuantity();
    QRendererRC::Initialize();
    QRendererRC::Initialize();
    EXPECT_EQ(iBefore + 1, QShaderProgramCodec::GetDirectoryQuantity());
    EXPECT_EQ(std::string(":/kxwm4qrenderer/wmsp/"),
        QShaderProgramCodec::GetDirectory(QShaderProgramCodec::GetDirectoryQuantity() - 1));
    QRendererRC::Terminate();
    EXPECT_EQ(iBefore, QShaderProgramCodec::GetDirectoryQuantity());
}

// Loads every program resource by name and compiles it on a real GL renderer; the file count is
// fixed at 42, so adding or removing a program changes this number.
TEST(RendererResources, AllFortyTwoProgramsLoadAndCompile)
{
    QStringList kFiles = QDir(QStringLiteral(":/kxwm4qrenderer/wmsp"))
                             .entryList(QStringList() << QStringLiteral("*.wmsp"), QDir::Files);
    ASSERT_EQ(42, kFiles.size());

    QRendererRC::Initialize();
    Wm4::QtGLRenderer kRenderer(nullptr, Wm4::FrameBuffer::FT_FORMAT_RGBA,
        Wm4::FrameBuffer::DT_DEPTH_24, Wm4::FrameBuffer::ST_STENCIL_8,
        Wm4::FrameBuffer::BT_BUFFERED_DOUBLE, Wm4::FrameBuffer::MT_SAMPLING_NONE, 16, 16);
    ASSERT_TRUE(kRenderer.IsValid());
    // Program loading picks the file variant by these static settings, taken from the renderer;
    // they are shared by every test, so they are reset at the end.
    Wm4::Program::RendererType = kRenderer.GetName();
    Wm4::Program::CommentChar = kRenderer.GetCommentCharacter();
    for (const QString& rkFile : kFiles)
    {
        SCOPED_TRACE(rkFile.toStdString());
        // "v_Name.ogl.wmsp" -> "Name" (".ogl.wmsp" has 9 characters)
        std::string kName = rkFile.mid(2, rkFile.size() - 2 - 9).toStdString();
        Wm4::ProgramPtr spkProgram;
        // Only names starting with "v_" are loaded as vertex programs; every other file is loaded
        // as a pixel program.
        if (rkFile.startsWith(QStringLiteral("v_")))
        {
            spkProgram = Wm4::VertexProgram::Load(kName);
        }
        else
        {
            spkProgram = Wm4::PixelProgram::Load(kName);
        }
        ASSERT_NE(nullptr, spkProgram.Get());
        EXPECT_FALSE(spkProgram->GetProgramText().empty());
        EXPECT_TRUE(kRenderer.LoadResource(spkProgram));
    }
    Wm4::Program::RendererType = "";
    Wm4::Program::CommentChar = 0;
    QRendererRC::Terminate();
}

// For a sample of programs, each renderer constant, user constant and sampler named in the table
// must be found on the loaded program.
TEST(RendererResources, ProgramsNameTheirInterface)
{
    QRendererRC::Initialize();
    Wm4::Program::RendererType = "ogl";
    Wm4::Program::CommentChar = '#';
    struct Case
    {
        bool Vertex;
        const char* Name;
        std::vector<std::string> Renderer;
        std::vector<std::string> User;
        std::vector<std::string> Samplers;
    };
    // The same name can appear as both a vertex and a pixel program with different interfaces
    // (EnvMapping, FresnelReflection), so Vertex chooses which of the two is loaded.
    const Case akCase[] = {
        {true, "Default", {"WVPMatrix"}, {}, {}},
        {true, "Material", {"WVPMatrix", "MaterialDiffuse"}, {}, {}},
        {false, "MaterialTexture", {}, {}, {"BaseSampler"}},
        {false, "T0s1d0T1s1d1", {}, {}, {"Sampler0", "Sampler1"}},
        {true, "L1s",
            {"WVPMatrix", "WMatrix", "CameraModelPosition", "MaterialEmissive",
                "MaterialAmbient", "MaterialDiffuse", "MaterialSpecular", "Light0ModelPosition",
                "Light0ModelDirection", "Light0Ambient", "Light0Diffuse", "Light0Specular",
                "Light0SpotCutoff", "Light0Attenuation"},
            {}, {}},
        {true, "TVL2ad", {"Light1ModelDirection", "Light0Ambient", "Light1Diffuse"}, {}, {}},
        {false, "IBR3", {}, {"kBarycenter"}, {"BaseSampler0", "BaseSampler1", "BaseSampler2"}},
        {false, "EnvMapping", {}, {"kFresnelConstants", "kRefractionFactor"},
            {"EnvMap0", "EnvMap1"}},
        {true, "EnvMapping", {"WVPMatrix", "WMatrix", "CameraWorldPosition"}, {}, {}},
        {true, "FresnelReflection", {"WVMatrix", "WVPMatrix", "CameraWorldPosition"}, {}, {}},
        {false, "FresnelReflection", {}, {"kFresnelConstants"}, {"EnvMap0"}},
        {true, "BackProjectTexture",
            {"WVPMatrix", "WMatrixI", "ProjectorMatrix", "ProjectorWorldPosition"},
            {"kVirtualWMatrix"}, {}},
        {false, "BackProjectTexture1024x512to640x480", {}, {}, {"ProjectorSampler"}},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Name);
        // Both branches are cast to the common Program base so the conditional has a single type
        // to assign.
        Wm4::ProgramPtr spkProgram = rkCase.Vertex
            ? (Wm4::Program*)Wm4::VertexProgram::Load(rkCase.Name)
            : (Wm4::Program*)Wm4::PixelProgram::Load(rkCase.Name);
        ASSERT_NE(nullptr, spkProgram.Get());
        for (const std::string& rkName : rkCase.Renderer)
        {
            // Renderer constants are looked up by type, not by name, so each name is first mapped
            // to its type by GetType.
            EXPECT_NE(nullptr,
                spkProgram->GetRendererConstant(Wm4::RendererConstant::GetType(rkName)))
                << rkName;
        }
        for (const std::string& rkName : rkCase.User)
        {
            EXPECT_NE(nullptr, spkProgram->GetUserConstant(rkName)) << rkName;
        }
        for (const std::string& rkName : rkCase.Samplers)
        {
            EXPECT_NE(nullptr, spkProgram->GetSamplerInformation(rkName)) << rkName;
        }
    }
    Wm4::Program::RendererType = "";
    Wm4::Program::CommentChar = 0;
    QRendererRC::Terminate();
}
