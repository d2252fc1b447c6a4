// Test entry of the Launcher window tests: real windows on the X display
// when there is one (the suite runs under xvfb-run), the offscreen platform
// otherwise; the English catalogue installed as the Launcher does at start.
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <memory>

int main(int iArgc, char** aacArgv)
{
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    std::unique_ptr<QApplication> spkApp;
    if (!::testing::GTEST_FLAG(list_tests))
    {
        spkApp.reset(new QApplication(iArgc, aacArgv));
        setlocale(LC_NUMERIC, "C");
        KxUiTest::installCatalogues();
    }
    return RUN_ALL_TESTS();
}
