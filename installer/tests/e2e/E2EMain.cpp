// Test entry of the Launcher's end-to-end runs: one private root with every
// folder the Launcher writes redirected below it (home, settings, system
// configuration, install root, desktop and menu folders, temporary folder),
// empty settings (no installation yet), one QApplication and the
// application object. With a display the windows are real ones (the
// capability test program needs it); without, they are offscreen.
#include "E2ESupport.h"

#include "KxEditions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>

namespace KxNetTest {
QString& Root()
{
    static QString s_kRoot;
    return s_kRoot;
}
}

int main(int iArgc, char** aacArgv)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    QTemporaryDir kRoot(QDir::tempPath() + QStringLiteral("/kx-e2e-XXXXXX"));
    if (!kRoot.isValid())
        return 1;
    KxNetTest::Root() = QFileInfo(kRoot.path()).canonicalFilePath();
    const QString kRootPath = KxNetTest::Root();
    auto set = [&](const char* acName, const QString& rkRelative) {
        const QString kPath = kRootPath + QLatin1Char('/') + rkRelative;
        QDir().mkpath(kPath);
        setenv(acName, kPath.toLocal8Bit().constData(), 1);
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_RUNTIME_DIR", QStringLiteral("run"));
    QFile::setPermissions(kRootPath + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    set("KX_SYSTEM_CONFIG_DIR", QStringLiteral("etc-xdg"));
    set("KX_APPLICATIONS_DIR", QStringLiteral("applications"));
    set("KX_DESKTOP_DIR", QStringLiteral("desktop"));
    set("KX_PROGRAMS_DIR", QStringLiteral("opt"));
    set("TMPDIR", QStringLiteral("tmp"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C", 1);
    // An empty store: the computer has no installation yet.
    KxNetTest::writeFile(kRootPath + QStringLiteral("/etc-xdg/Seelora/CorvexMirror.conf"), "[General]\n");

    QApplication kApp(iArgc, aacArgv);
    setlocale(LC_NUMERIC, "C");
    int iResult = 1;
    {
        using namespace Kx::CorvexMirror;
        Kx::App kKxApp(QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
            QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
            QString::fromLatin1(cacCopyright), ckVersion, false);
        kKxApp.SetSaveGlobalSettingsOnDestroyEnabled(false);
        iResult = RUN_ALL_TESTS();
    }
    return iResult;
}
