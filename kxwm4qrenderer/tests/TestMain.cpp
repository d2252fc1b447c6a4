// The widget application and the engine for the render-window tests (not
// while only listing them: listing needs no display).
#include "Wm4Main.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    if (::testing::GTEST_FLAG(list_tests))
    {
        return RUN_ALL_TESTS();
    }
    std::unique_ptr<QApplication> spkApp(new QApplication(iArgc, aacArgv));
    Wm4::Main::Initialize();
    int iResult = RUN_ALL_TESTS();
    Wm4::Main::Terminate();
    return iResult;
}
