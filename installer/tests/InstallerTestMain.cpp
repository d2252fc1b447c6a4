// Test entry of the Launcher tests: the offscreen Qt platform, the C locale
// and one QApplication for the whole run (not while only listing).
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <memory>

int main(int iArgc, char** aacArgv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    std::unique_ptr<QApplication> spkApp;
    if (!::testing::GTEST_FLAG(list_tests))
    {
        spkApp.reset(new QApplication(iArgc, aacArgv));
        setlocale(LC_NUMERIC, "C");
    }
    return RUN_ALL_TESTS();
}
