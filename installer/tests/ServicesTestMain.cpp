// Test entry of the installation-service and network tests: one private
// root for the whole run with every folder the Launcher writes redirected
// below it, complete global settings whose "PathRoot" lies there, the
// offscreen Qt platform, one QApplication and the application object.
#include "ServicesTestSupport.h"

#include "KxEditions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <memory>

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

    QTemporaryDir kRoot(QDir::tempPath() + QStringLiteral("/kx-services-XXXXXX"));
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
    set("KX_SYSTEM_CONFIG_DIR", QStringLiteral("etc-xdg"));
    set("KX_APPLICATIONS_DIR", QStringLiteral("applications"));
    set("KX_DESKTOP_DIR", QStringLiteral("desktop"));
    set("KX_PROGRAMS_DIR", QStringLiteral("opt"));
    set("TMPDIR", QStringLiteral("tmp"));
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TZ", "UTC", 1);

    const QByteArray kStore = "[General]\nVersion=1.2.2-20080916174700\nUID=abc123\nPathRoot="
        + KxNetTest::InstallRoot().toUtf8() + "\nLanguage=en\n";
    KxNetTest::writeFile(kRootPath + QStringLiteral("/etc-xdg/Seelora/CorvexMirror.conf"), kStore);

    QApplication kApp(iArgc, aacArgv);
    setlocale(LC_NUMERIC, "C");
    int iResult = 1;
    {
        using namespace Kx::CorvexMirror;
        Kx::App kKxApp(QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
            QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
            QString::fromLatin1(cacCopyright), ckVersion, false);
        kKxApp.SetSaveGlobalSettingsOnDestroyEnabled(false);
        if (!kKxApp.IsValid())
        {
            fprintf(stderr, "The application object did not load the test settings\n");
            return 1;
        }
        iResult = RUN_ALL_TESTS();
    }
    return iResult;
}
