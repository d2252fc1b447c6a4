// The common main of the installation-service, network, run and end-to-end
// test programs: their private root and the application object.
#include "ServicesTestSupport.h"

#include "KxEditions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace KxNetTest {

// A function-local static, empty until runTestsInPrivateRoot sets it; every helper that builds
// paths below the root reads it.
QString& Root()
{
    static QString s_kRoot;
    return s_kRoot;
}

void setFolderVariable(const char* acName, const QString& rkRelative)
{
    const QString kPath = Root() + QLatin1Char('/') + rkRelative;
    // The folder exists before the variable points at it, so code reading the variable finds a
    // real folder.
    QDir().mkpath(kPath);
    setenv(acName, kPath.toLocal8Bit().constData(), 1);
}

int runTestsInPrivateRoot(int iArgc, char** aacArgv, const char* acRootTemplate,
    const std::function<void()>& rkPrepare, bool bNeedLoadedSettings)
{
    ::testing::InitGoogleTest(&iArgc, aacArgv);
    // When only listing, no root, QApplication or application object is made.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // QTemporaryDir replaces the trailing XXXXXX with a unique part and, when this function
    // returns, removes the folder with everything below it.
    QTemporaryDir kRoot(QDir::tempPath() + QLatin1Char('/') + QLatin1String(acRootTemplate));
    // Without a root nothing is set up and the run fails with 1.
    if (!kRoot.isValid())
        return 1;
    // The canonical form makes paths built from Root() match paths the code under test resolves,
    // even when the temporary folder is reached through a link.
    Root() = QFileInfo(kRoot.path()).canonicalFilePath();
    setFolderVariable("HOME", QStringLiteral("home"));
    setFolderVariable("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    setFolderVariable("KX_SYSTEM_CONFIG_DIR", QStringLiteral("etc-xdg"));
    setFolderVariable("KX_APPLICATIONS_DIR", QStringLiteral("applications"));
    setFolderVariable("KX_DESKTOP_DIR", QStringLiteral("desktop"));
    setFolderVariable("KX_PROGRAMS_DIR", QStringLiteral("opt"));
    setFolderVariable("TMPDIR", QStringLiteral("tmp"));
    // Every variable is set before rkPrepare runs and before QApplication and the application
    // object exist.
    setenv("TZ", "UTC", 1);
    rkPrepare();

    QApplication kApp(iArgc, aacArgv);
    // QApplication takes the locale from the environment, so the numeric part is set back to the C
    // form after it.
    setlocale(LC_NUMERIC, "C");
    int iResult = 1;
    {
        using namespace Kx::CorvexMirror;
        // The inner block ends this object before kApp is destroyed.
        Kx::App kKxApp(QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
            QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
            QString::fromLatin1(cacCopyright), ckVersion, false);
        kKxApp.SetSaveGlobalSettingsOnDestroyEnabled(false);
        if (bNeedLoadedSettings && !kKxApp.IsValid())
        {
            fprintf(stderr, "The application object did not load the test settings\n");
            // The tests do not run in this case.
            return 1;
        }
        iResult = RUN_ALL_TESTS();
    }
    // The result is returned only after the application object is gone.
    return iResult;
}

} // namespace KxNetTest
