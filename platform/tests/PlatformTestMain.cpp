// Test entry of the platform tests: the C locale and one QCoreApplication.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>
#include <memory>

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    std::unique_ptr<QCoreApplication> spkApp;
    if (!::testing::GTEST_FLAG(list_tests))
    {
        spkApp.reset(new QCoreApplication(iArgc, aacArgv));
        setlocale(LC_NUMERIC, "C");
    }
    return RUN_ALL_TESTS();
}
