// The shader-program codec: folder list, resource folders searched first in
// insertion order, the engine's loader as fall-back, and the shared parser
// on CRLF and malformed files.
#include "KxLogHandler.h"
#include "KxQShaderProgramCodec.h"
#include "Wm4Main.h"
#include "Wm4PixelProgram.h"
#include "Wm4System.h"
#include "Wm4VertexProgram.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace KxWm4;
using Wm4::PixelProgram;
using Wm4::PixelProgramPtr;
using Wm4::Program;
using Wm4::VertexProgram;
using Wm4::VertexProgramPtr;

namespace
{

// Writes the bytes as given, with no line-ending change. The ASSERT_ macros only return from this
// helper: the calling test is marked failed but goes on.
void WriteFile(const QString& rkPath, const QByteArray& rkText)
{
    QFile kFile(rkPath);
    ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(kFile.write(rkText), rkText.size());
}

// The engine world with the codec active, the "ogl" renderer statics and
// a temporary folder that is both a plain codec folder candidate and an
// engine search folder.
class ShaderProgramCodec : public ::testing::Test
{
protected:
    // Main::Initialize is what installs the codec hook and its folder list, as the first test
    // checks. The "ogl" renderer type makes the loader pick files named with ".ogl.", and the
    // comment character makes it read the lines that start with '#'. Flushing the log at the start
    // lets each test count only the failures it caused.
    void SetUp() override
    {
        Wm4::Main::Initialize();
        Program::RendererType = "ogl";
        Program::CommentChar = '#';
        ASSERT_TRUE(m_kTemp.isValid());
        Wm4::System::Initialize();
        ASSERT_TRUE(Wm4::System::InsertDirectory(m_kTemp.path().toUtf8().constData()));
        if (LogHandler::Get())
        {
            LogHandler::Get()->Flush(-1);
        }
    }

    // Undoes SetUp in reverse order: the temporary folder leaves the engine search list before the
    // engine is shut down.
    void TearDown() override
    {
        Wm4::System::RemoveDirectory(m_kTemp.path().toUtf8().constData());
        Program::RendererType.clear();
        Program::CommentChar = 0;
        Wm4::Main::Terminate();
    }

    // Counts messages at level 3, the level load failures are logged at. It returns -1 without a
    // log handler, so no expected count can match by chance.
    int LoggedFailures() { return LogHandler::Get() ? LogHandler::Get()->GetLogCount(3) : -1; }

    QTemporaryDir m_kTemp;
};

// Main::Initialize in SetUp has already run both registered hooks. Registering again is still
// reported as success.
TEST_F(ShaderProgramCodec, InitializeInstallsTheHookAndTerminateRestoresIt)
{
    EXPECT_TRUE(QShaderProgramCodec::ms_bInitializeRegistered);
    EXPECT_TRUE(QShaderProgramCodec::ms_bTerminateRegistered);
    EXPECT_TRUE(QShaderProgramCodec::RegisterInitialize());
    EXPECT_TRUE(QShaderProgramCodec::RegisterTerminate());
    ASSERT_NE(QShaderProgramCodec::ms_pkDirectories, nullptr);
    EXPECT_NE(Program::ms_cbLoadProgram, &Program::NativeLoad);

    QShaderProgramCodec::Terminate();
    EXPECT_EQ(Program::ms_cbLoadProgram, &Program::NativeLoad);
    EXPECT_EQ(QShaderProgramCodec::ms_pkDirectories, nullptr);
    // Without a list the folder operations do nothing.
    EXPECT_FALSE(QShaderProgramCodec::InsertDirectory(":/kxtest/first"));
    EXPECT_FALSE(QShaderProgramCodec::RemoveDirectory(":/kxtest/first"));
    EXPECT_EQ(QShaderProgramCodec::GetDirectoryQuantity(), 0);
    EXPECT_EQ(QShaderProgramCodec::GetDirectory(0), nullptr);
    QShaderProgramCodec::RemoveAllDirectories();
    // Installs the codec again so that TearDown's Main::Terminate finds the same state as after
    // SetUp.
    QShaderProgramCodec::Initialize();
}

TEST_F(ShaderProgramCodec, DirectoryList)
{
    EXPECT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/first"));
    EXPECT_FALSE(QShaderProgramCodec::InsertDirectory(":/kxtest/first"));
    // Compared as exact byte strings: with a trailing slash it is another.
    EXPECT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/first/"));
    // One slash is appended to each entry as stored. So ":/kxtest/first" is kept as
    // ":/kxtest/first/", and the slash-ended insert becomes a second, distinct entry.
    ASSERT_EQ(QShaderProgramCodec::GetDirectoryQuantity(), 2);
    EXPECT_STREQ(QShaderProgramCodec::GetDirectory(0), ":/kxtest/first/");
    EXPECT_STREQ(QShaderProgramCodec::GetDirectory(1), ":/kxtest/first//");
    // An index outside 0 to quantity-1 gives null rather than failing.
    EXPECT_EQ(QShaderProgramCodec::GetDirectory(-1), nullptr);
    EXPECT_EQ(QShaderProgramCodec::GetDirectory(2), nullptr);

    // Removing an unlisted folder fails. Removal takes the name as it was inserted, without the
    // appended slash.
    EXPECT_FALSE(QShaderProgramCodec::RemoveDirectory(":/kxtest/second"));
    EXPECT_TRUE(QShaderProgramCodec::RemoveDirectory(":/kxtest/first"));
    ASSERT_EQ(QShaderProgramCodec::GetDirectoryQuantity(), 1);
    EXPECT_STREQ(QShaderProgramCodec::GetDirectory(0), ":/kxtest/first//");
    QShaderProgramCodec::RemoveAllDirectories();
    EXPECT_EQ(QShaderProgramCodec::GetDirectoryQuantity(), 0);
}

TEST_F(ShaderProgramCodec, WithoutFoldersTheEngineLoaderDecides)
{
    // The temporary folder is an engine search folder but not a codec folder, so only the engine
    // loader can find this file.
    WriteFile(m_kTemp.filePath("p_Native.ogl.wmsp"), "!!ARBfp1.0\nEND\n");
    PixelProgramPtr spkProgram = PixelProgram::Load("Native");
    ASSERT_TRUE(spkProgram);
    EXPECT_EQ(spkProgram->GetProgramText(), "!!ARBfp1.0\nEND\n");
    // Resource programs are not seen without their folder.
    EXPECT_EQ(PixelProgram::Load("Shared"), nullptr);
}

TEST_F(ShaderProgramCodec, FoldersAreSearchedInOrderBeforeTheEngineLoader)
{
    // Shared exists in both resource folders and in the engine search folder. The first folder's
    // copy, with its kColor constant, must win.
    ASSERT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/first"));
    ASSERT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/second"));
    WriteFile(m_kTemp.filePath("p_Shared.ogl.wmsp"),
        "!!ARBfp1.0\n#var float4 kNative :  : c[2] : 1 : 1\nEND\n");
    WriteFile(m_kTemp.filePath("v_NativeOnly.ogl.wmsp"), "!!ARBvp1.0\nEND\n");

    {
        // The block releases these programs before a folder is removed, so the program cache no
        // longer holds Shared when it is loaded again below.
        PixelProgramPtr spkShared = PixelProgram::Load("Shared");
        ASSERT_TRUE(spkShared);
        ASSERT_EQ(spkShared->GetUserConstantQuantity(), 1);
        EXPECT_EQ(spkShared->GetUserConstant(0)->GetName(), "kColor");

        // OnlySecond exists only in the second folder. NativeOnly exists only in the engine search
        // folder and is reached after both codec folders miss.
        VertexProgramPtr spkSecond = VertexProgram::Load("OnlySecond");
        ASSERT_TRUE(spkSecond);
        EXPECT_EQ(spkSecond->GetRendererConstantQuantity(), 1);
        EXPECT_EQ(spkSecond->GetInputAttributes().GetPChannels(), 3);

        VertexProgramPtr spkNative = VertexProgram::Load("NativeOnly");
        ASSERT_TRUE(spkNative);
        EXPECT_EQ(spkNative->GetProgramText(), "!!ARBvp1.0\nEND\n");
    }

    // Once released, the program loads again from the first folder that
    // holds it now.
    ASSERT_TRUE(QShaderProgramCodec::RemoveDirectory(":/kxtest/first"));
    PixelProgramPtr spkShared = PixelProgram::Load("Shared");
    ASSERT_TRUE(spkShared);
    EXPECT_EQ(spkShared->GetUserConstant(0)->GetName(), "kSecond");
}

TEST_F(ShaderProgramCodec, FileFoundButBadFailsWithoutTryingFurther)
{
    ASSERT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/first"));
    ASSERT_TRUE(QShaderProgramCodec::InsertDirectory(":/kxtest/second"));
    // A valid engine-side copy exists, yet the loader must stop at the bad copy in the second
    // resource folder. Nothing is cached, and one failure is logged naming the file and the line
    // at fault.
    WriteFile(m_kTemp.filePath("p_BadUnit.ogl.wmsp"), "!!ARBfp1.0\nEND\n");
    int iCached = Program::GetCachedQuantity();

    EXPECT_EQ(PixelProgram::Load("BadUnit"), nullptr);
    EXPECT_EQ(Program::GetCachedQuantity(), iCached);
    EXPECT_EQ(LoggedFailures(), 1);
    std::string kMessage = LogHandler::Get()->GetLastLog(3);
    EXPECT_NE(kMessage.find("p_BadUnit.ogl.wmsp"), std::string::npos) << kMessage;
    EXPECT_NE(kMessage.find("line 2"), std::string::npos) << kMessage;
}

TEST_F(ShaderProgramCodec, PlainFoldersParseWithTheSharedParser)
{
    // The temporary folder is now a codec folder as well, so its files go through the codec's
    // parser before the engine loader sees them.
    ASSERT_TRUE(QShaderProgramCodec::InsertDirectory(m_kTemp.path().toUtf8().constData()));
    const QByteArray kLf =
        "!!ARBvp1.0\n"
        "#var float4x4 WVPMatrix :  : c[1], 4 : 2 : 1\n"
        "#var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1\n"
        "#const c[0] = 0 1\n"
        "END\n";
    // A CRLF copy must give the same text, input attributes and constants as the LF one.
    QByteArray kCrLf = kLf;
    kCrLf.replace("\n", "\r\n");
    WriteFile(m_kTemp.filePath("v_Lf.ogl.wmsp"), kLf);
    WriteFile(m_kTemp.filePath("v_CrLf.ogl.wmsp"), kCrLf);

    VertexProgramPtr spkLf = VertexProgram::Load("Lf");
    VertexProgramPtr spkCrLf = VertexProgram::Load("CrLf");
    ASSERT_TRUE(spkLf);
    ASSERT_TRUE(spkCrLf);
    EXPECT_EQ(spkCrLf->GetProgramText(), spkLf->GetProgramText());
    EXPECT_EQ(spkCrLf->GetInputAttributes(), spkLf->GetInputAttributes());
    // "#const c[0] = 0 1" fills the first two values and leaves the other two zero. The 4x4 matrix
    // declared at "c[1], 4" takes 4 registers.
    ASSERT_EQ(spkCrLf->GetNumericalConstantQuantity(), 1);
    const float* afValue = spkCrLf->GetNumericalConstant(0)->GetData();
    EXPECT_EQ(afValue[0], 0.0f);
    EXPECT_EQ(afValue[1], 1.0f);
    EXPECT_EQ(afValue[2], 0.0f);
    EXPECT_EQ(afValue[3], 0.0f);
    EXPECT_EQ(spkCrLf->GetRendererConstant(0)->GetRegisterQuantity(), 4);

    const struct
    {
        const char* Name;
        const char* Text;
    } akBad[] = {
        {"Invariant", "!!ARBvp1.0\n# invariant position\nEND\n"},
        {"Trailing", "!!ARBvp1.0\n#const c[0] = 0 1 \nEND\n"},
        {"Unit16", "!!ARBfp1.0\n#var sampler2D S :  : texunit 16 : 2 : 1\nEND\n"},
        {"Register", "!!ARBvp1.0\n#var float4 kA :  : c[999] : 1 : 1\nEND\n"},
    };
    // Each of these must fail and log once, four failures in all. As with BadUnit, none may fall
    // through to the engine loader, though the folder is also searched by it.
    for (const auto& rkBad : akBad)
    {
        WriteFile(m_kTemp.filePath(QString("v_%1.ogl.wmsp").arg(rkBad.Name)), rkBad.Text);
        EXPECT_EQ(VertexProgram::Load(rkBad.Name), nullptr) << rkBad.Name;
    }
    EXPECT_EQ(LoggedFailures(), 4);
}

// GetFile accepts a wildcard name but succeeds only when exactly one file matches; "p_Twin?"
// matches two. On any failure the QFile keeps its old name.
TEST(QEmbeddedRC, GetFileNeedsExactlyOneMatchingFile)
{
    QFile kFile("untouched");
    EXPECT_FALSE(QEmbeddedRC::GetFile(":/kxtest/first", "p_Twin?.ogl.wmsp", kFile));
    EXPECT_FALSE(QEmbeddedRC::GetFile(":/kxtest/first", "p_Missing.ogl.wmsp", kFile));
    EXPECT_FALSE(QEmbeddedRC::GetFile(":/kxtest/none", "p_Twin1.ogl.wmsp", kFile));
    EXPECT_EQ(kFile.fileName(), "untouched");

    // The match ignores case, and the name set on the QFile is the resource's own spelling. A
    // trailing slash on the folder is accepted.
    ASSERT_TRUE(QEmbeddedRC::GetFile(":/kxtest/first", "p_twin1.OGL.wmsp", kFile));
    EXPECT_EQ(kFile.fileName(), ":/kxtest/first/p_Twin1.ogl.wmsp");
    ASSERT_TRUE(QEmbeddedRC::GetFile(":/kxtest/first/", "p_Twin2*", kFile));
    EXPECT_EQ(kFile.fileName(), ":/kxtest/first/p_Twin2.ogl.wmsp");
    // A folder is not a file.
    EXPECT_FALSE(QEmbeddedRC::GetFile(":/kxtest", "first", kFile));
}

TEST(QEmbeddedRC, ListFiles)
{
    // Names come back in alphabetical order. With true, each entry is the full resource path
    // instead.
    EXPECT_EQ(QEmbeddedRC::ListFiles(":/kxtest/second", false),
        QStringList({"p_BadUnit.ogl.wmsp", "p_Shared.ogl.wmsp", "v_OnlySecond.ogl.wmsp"}));
    EXPECT_EQ(QEmbeddedRC::ListFiles(":/kxtest/second", true).value(2),
        ":/kxtest/second/v_OnlySecond.ogl.wmsp");
    // Folders are not listed.
    EXPECT_TRUE(QEmbeddedRC::ListFiles(":/kxtest", false).isEmpty());
    EXPECT_TRUE(QEmbeddedRC::ListFiles(":/kxtest/none", true).isEmpty());
}

}
