// The engine and the program folder, started once for the head-model tests.
#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4System.h"

#include <gtest/gtest.h>

namespace
{

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        Wm4::Main::Initialize();
        Wm4::System::InsertDirectory(KX_WMSP_DATA_DIR);
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
    }
    void TearDown() override
    {
        Wm4::Program::RendererType = "";
        Wm4::Program::CommentChar = 0;
        Wm4::System::RemoveDirectory(KX_WMSP_DATA_DIR);
        Wm4::Main::Terminate();
    }
};

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

}
