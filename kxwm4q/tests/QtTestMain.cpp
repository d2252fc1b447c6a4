// Test entry of the Qt bridge tests: a fixed time zone, the C locale for
// numbers and one QApplication for the whole run (not while only listing).
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <memory>

int main(int iArgc, char** aacArgv)
{
    // Local time in the tests is Rome's (CET/CEST), so local and UTC differ.
    setenv("TZ", "Europe/Rome", 1);
    tzset();
#ifdef KX_TEST_NEEDS_DISPLAY
    if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif

    ::testing::InitGoogleTest(&iArgc, aacArgv);
    std::unique_ptr<QApplication> spkApp;
    if (!::testing::GTEST_FLAG(list_tests))
    {
        spkApp.reset(new QApplication(iArgc, aacArgv));
        setlocale(LC_NUMERIC, "C");
    }
    return RUN_ALL_TESTS();
}
