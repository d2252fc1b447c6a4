// The shipped "ogl" programs compile as ARB vertex and fragment programs on
// the display's OpenGL (run under xvfb-run).
#include "Wm4PixelProgram.h"
#include "Wm4System.h"
#include "Wm4VertexProgram.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

// ARB program enums, used with the entry points below that are fetched at run time through the
// context.
const unsigned int VERTEX_PROGRAM_ARB = 0x8620;
const unsigned int FRAGMENT_PROGRAM_ARB = 0x8804;
const unsigned int PROGRAM_FORMAT_ASCII_ARB = 0x8875;
const unsigned int PROGRAM_ERROR_POSITION_ARB = 0x864B;
const unsigned int PROGRAM_ERROR_STRING_ARB = 0x8874;
const unsigned int PROGRAM_UNDER_NATIVE_LIMITS_ARB = 0x88B6;

// Signatures of the ARB entry points looked up by name with getProcAddress.
typedef void (*GenProgramsFn)(int, unsigned int*);
typedef void (*DeleteProgramsFn)(int, const unsigned int*);
typedef void (*BindProgramFn)(unsigned int, unsigned int);
typedef void (*ProgramStringFn)(unsigned int, unsigned int, int, const void*);
typedef void (*GetProgramivFn)(unsigned int, unsigned int, int*);

// This uses the same filter as the parse test. An unreadable folder gives an empty list, which
// then fails the count check in the test.
std::vector<std::string> ListPrograms()
{
    std::vector<std::string> kFiles;
    DIR* pkDir = opendir(WM4_WMSP_DATA_DIR);
    if (!pkDir)
    {
        return kFiles;
    }
    while (dirent* pkEntry = readdir(pkDir))
    {
        std::string kName = pkEntry->d_name;
        if (kName.size() > 11 && kName.compare(kName.size() - 9, 9, ".ogl.wmsp") == 0)
        {
            kFiles.push_back(kName);
        }
    }
    closedir(pkDir);
    return kFiles;
}

TEST(ProgramCompile, EveryShippedProgramCompiles)
{
    // Without DISPLAY, main switches Qt to offscreen, but this test skips rather than try OpenGL
    // there.
    if (!std::getenv("DISPLAY"))
    {
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    QSurfaceFormat kFormat;
    // A 2.1 compatibility context is requested, and the test stops unless it offers both ARB
    // program extensions.
    kFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
    kFormat.setVersion(2, 1);
    QOpenGLContext kContext;
    kContext.setFormat(kFormat);
    ASSERT_TRUE(kContext.create());
    QOffscreenSurface kSurface;
    kSurface.setFormat(kContext.format());
    kSurface.create();
    ASSERT_TRUE(kContext.makeCurrent(&kSurface));
    ASSERT_TRUE(kContext.hasExtension("GL_ARB_vertex_program"));
    ASSERT_TRUE(kContext.hasExtension("GL_ARB_fragment_program"));

    auto oGen = (GenProgramsFn)kContext.getProcAddress("glGenProgramsARB");
    auto oDelete = (DeleteProgramsFn)kContext.getProcAddress("glDeleteProgramsARB");
    auto oBind = (BindProgramFn)kContext.getProcAddress("glBindProgramARB");
    auto oString = (ProgramStringFn)kContext.getProcAddress("glProgramStringARB");
    auto oGetiv = (GetProgramivFn)kContext.getProcAddress("glGetProgramivARB");
    // Any missing entry point ends the test before a call through a null pointer.
    ASSERT_TRUE(oGen && oDelete && oBind && oString && oGetiv);
    QOpenGLFunctions* pkGL = kContext.functions();

    // The renderer statics are saved by hand here and restored at the end of the test.
    std::string kOldType = Wm4::Program::RendererType;
    char cOldComment = Wm4::Program::CommentChar;
    Wm4::Program::RendererType = "ogl";
    Wm4::Program::CommentChar = '#';
    Wm4::System::Initialize();
    Wm4::System::InsertDirectory(WM4_WMSP_DATA_DIR);

    std::vector<std::string> kFiles = ListPrograms();
    EXPECT_GE(kFiles.size(), 42u);
    for (const std::string& rkFile : kFiles)
    {
        SCOPED_TRACE(rkFile);
        bool bVertex = rkFile[0] == 'v';
        std::string kName = rkFile.substr(2, rkFile.size() - 2 - 9);
        Wm4::ProgramPtr spkProgram;
        if (bVertex)
        {
            spkProgram = Wm4::VertexProgram::Load(kName);
        }
        else
        {
            spkProgram = Wm4::PixelProgram::Load(kName);
        }
        ASSERT_TRUE(spkProgram);

        // A program that needs an option this OpenGL lacks is not tried.
        const std::string& rkText = spkProgram->GetProgramText();
        // Only the first "OPTION " is examined. For "OPTION X;" the text between the space and ';'
        // gives "X", and the program is skipped unless the context has "GL_X".
        std::string::size_type uiOption = rkText.find("OPTION ");
        if (uiOption != std::string::npos)
        {
            std::string::size_type uiEnd = rkText.find(';', uiOption);
            std::string kOption = rkText.substr(uiOption + 7, uiEnd - uiOption - 7);
            if (!kContext.hasExtension(QByteArray("GL_") + kOption.c_str()))
            {
                std::printf("[ SKIPPED  ] %s needs GL_%s\n", rkFile.c_str(), kOption.c_str());
                continue;
            }
        }

        unsigned int uiTarget = bVertex ? VERTEX_PROGRAM_ARB : FRAGMENT_PROGRAM_ARB;
        unsigned int uiID = 0;
        // Drains errors left from earlier calls so they are not blamed on this program.
        while (pkGL->glGetError() != 0)
        {
        }
        oGen(1, &uiID);
        oBind(uiTarget, uiID);
        oString(uiTarget, PROGRAM_FORMAT_ASCII_ARB, (int)rkText.size(), rkText.data());
        // The position starts at -2 so a query that writes nothing still fails; -1 means the
        // program loaded without error.
        int iErrorPosition = -2;
        pkGL->glGetIntegerv(PROGRAM_ERROR_POSITION_ARB, &iErrorPosition);
        const char* acError = (const char*)pkGL->glGetString(PROGRAM_ERROR_STRING_ARB);
        // A negative position is clamped to 0 and one past the text to its end, so the 80
        // characters shown from the error never overrun.
        size_t uiAt = iErrorPosition > 0 ? (size_t)iErrorPosition : 0;
        EXPECT_EQ(iErrorPosition, -1) << (acError ? acError : "") << "\n"
                                      << rkText.substr(std::min(uiAt, rkText.size()), 80);
        int iNative = 0;
        oGetiv(uiTarget, PROGRAM_UNDER_NATIVE_LIMITS_ARB, &iNative);
        // A value of 1 means the program fits the implementation's native limits.
        EXPECT_EQ(iNative, 1);
        oDelete(1, &uiID);
    }

    Wm4::System::RemoveDirectory(WM4_WMSP_DATA_DIR);
    Wm4::Program::RendererType = kOldType;
    Wm4::Program::CommentChar = cOldComment;
    kContext.doneCurrent();
}

}

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    std::unique_ptr<QGuiApplication> spkApp;
    // Listing the tests needs no GUI, so no QGuiApplication is made then.
    if (!::testing::GTEST_FLAG(list_tests))
    {
        if (!std::getenv("DISPLAY"))
        {
            // The offscreen platform lets QGuiApplication start without a display; the GL test
            // itself still skips.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // The application is created after InitGoogleTest has removed its own flags, and it lives
        // until main returns.
        spkApp.reset(new QGuiApplication(iArgc, aacArgv));
    }
    return RUN_ALL_TESTS();
}
