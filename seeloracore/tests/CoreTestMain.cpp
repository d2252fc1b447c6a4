// Test entry of the application-core tests: private user and system
// settings folders for the whole run, the offscreen Qt platform and one
// QApplication (not while only listing).
#include "CoreTestEnv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <memory>

namespace KxTest
{
QString& RootFolder()
{
    static QString s_kRoot;
    return s_kRoot;
}
}

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    if (::testing::GTEST_FLAG(list_tests))
    {
        return RUN_ALL_TESTS();
    }

    // Qt fixes the user settings folder on first use, so it is set before
    // anything else runs.
    QTemporaryDir kRoot;
    if (!kRoot.isValid())
    {
        return 1;
    }
    KxTest::RootFolder() = kRoot.path();
    const QByteArray kHome = kRoot.filePath(QStringLiteral("home")).toLocal8Bit();
    const QByteArray kConfig = kRoot.filePath(QStringLiteral("home/.config")).toLocal8Bit();
    const QByteArray kSystem = kRoot.filePath(QStringLiteral("etc-xdg")).toLocal8Bit();
    setenv("HOME", kHome.constData(), 1);
    setenv("XDG_CONFIG_HOME", kConfig.constData(), 1);
    setenv("KX_SYSTEM_CONFIG_DIR", kSystem.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);

    QApplication kApp(iArgc, aacArgv);
    setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
