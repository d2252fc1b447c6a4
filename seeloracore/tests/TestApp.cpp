/*
 * Tests of Kx::App: engine and singleton lifetime, edition names, module folders, language codes,
 * Initialize, saving on destruction, the splash and the logo resource. Each test gets a fresh
 * temporary install folder, and the stores of both edition names are removed before and after it,
 * so one test's store never makes another test's App valid. Store files land in the private
 * folders set up for the whole run, and tests that write no global store get an invalid App.
 */
#include "CoreTestEnv.h"

#include "KxLogHandler.h"
#include "KxQFileLogHandler.h"
#include "Wm4Main.h"
#include "Wm4System.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSplashScreen>
#include <QTemporaryDir>

using namespace KxTest;
using Kx::App;

namespace
{
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed temporary folder stops the test before any App exists.
        ASSERT_TRUE(m_kInstall.isValid());
        // A global store left behind would make the next test's App valid.
        ClearStores();
    }

    void TearDown() override
    {
        ClearStores();
    }

    // Tests write this folder as PathRoot, so module paths can be compared with these results.
    QString InstallPath(const char* acRelative) const
    {
        return m_kInstall.filePath(QString::fromLatin1(acRelative));
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir m_kInstall;
};
}

TEST_F(AppTest, LifetimeOfTheEngineAndTheSingleton)
{
    // Needs every App from earlier tests destroyed, or the engine would still run.
    ASSERT_FALSE(Wm4::Main::IsInitialized());
    {
        std::unique_ptr<App> spkApp = MakeApp();
        EXPECT_TRUE(Wm4::Main::IsInitialized());
        EXPECT_EQ(&App::Get(), spkApp.get());
        ASSERT_NE(KxWm4::LogHandler::Get(), nullptr);
        // No global store was written, so the object is invalid and the load failure is logged at
        // level 4.
        EXPECT_FALSE(spkApp->IsValid());
        EXPECT_EQ(KxWm4::LogHandler::Get()->GetLastLog(4), "Fail to load global settings");
        // The check after the scope shows destruction empties the engine's directory list.
        Wm4::System::InsertDirectory("/tmp/somewhere");
    }
    // Destroying the last object shuts down the engine and removes the log handler.
    EXPECT_FALSE(Wm4::Main::IsInitialized());
    EXPECT_EQ(KxWm4::LogHandler::Get(), nullptr);
    EXPECT_EQ(Wm4::System::GetDirectoryQuantity(), 0);

    // The engine starts again with the next application object.
    std::unique_ptr<App> spkAgain = MakeApp();
    EXPECT_TRUE(Wm4::Main::IsInitialized());
    EXPECT_NE(KxWm4::LogHandler::Get(), nullptr);
}

TEST_F(AppTest, ASecondObjectIsCurrentOnlyWhileItLives)
{
    std::unique_ptr<App> spkFirst = MakeApp();
    KxWm4::LogHandler* pkHandler = KxWm4::LogHandler::Get();
    {
        // The test-build object becomes current without starting the engine again.
        std::unique_ptr<App> spkSecond = MakeApp(true);
        EXPECT_EQ(&App::Get(), spkSecond.get());
        // The engine was not started a second time.
        EXPECT_EQ(KxWm4::LogHandler::Get(), pkHandler);
    }
    // After the second object goes, the first is current again.
    EXPECT_EQ(&App::Get(), spkFirst.get());
    EXPECT_TRUE(Wm4::Main::IsInitialized());
    EXPECT_EQ(KxWm4::LogHandler::Get(), pkHandler);
    EXPECT_EQ(App::Get().GetName(), QStringLiteral("CorvexMirror"));
}

TEST_F(AppTest, EachObjectReadsAndSavesItsOwnUserSettingsInAnyOrder)
{
    ASSERT_TRUE(WriteGlobalStore(m_kInstall.path(), QStringLiteral("en")));
    // Each name needs its own global store for both objects to be valid; the user store exists
    // only under the normal name.
    ASSERT_TRUE(WriteGlobalStore(m_kInstall.path(), QStringLiteral("en"),
        QStringLiteral("CorvexMirror-test")));
    ASSERT_TRUE(WriteFile(UserStoreFile(), "[General]\nMultiSamplingLevel=6\n"));
    std::unique_ptr<App> spkFirst = MakeApp();
    std::unique_ptr<App> spkSecond = MakeApp(true);
    ASSERT_TRUE(spkFirst->IsValid());
    ASSERT_TRUE(spkSecond->IsValid());

    // The first reads its own store while the second is current.
    ASSERT_TRUE(spkFirst->Initialize(QStringLiteral("first.log")));
    // Reads the 6 from its own store, although App::Get() returns the second object.
    EXPECT_EQ(spkFirst->GetSettings().m_iMultiSamplingLevel, 6);
    EXPECT_EQ(&App::Get(), spkSecond.get());

    // The first goes first: its values land in its own store.
    spkFirst->EditSettings().m_iMultiSamplingLevel = 5;
    spkSecond->EditSettings().m_iMultiSamplingLevel = 7;
    // Destroying the first saves 5 into its own file; the test-build file is not created by it.
    spkFirst.reset();
    EXPECT_EQ(&App::Get(), spkSecond.get());
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("MultiSamplingLevel=5"));
    EXPECT_FALSE(QFileInfo::exists(UserStoreFile(QStringLiteral("CorvexMirror-test"))));
    // The second saves 7 into the test-build file and leaves the first one's file unchanged.
    spkSecond.reset();
    EXPECT_TRUE(ReadFile(UserStoreFile(QStringLiteral("CorvexMirror-test")))
        .contains("MultiSamplingLevel=7"));
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("MultiSamplingLevel=5"));
}

TEST_F(AppTest, NamesOfANormalAndATestBuild)
{
    // PathRoot "/P" makes the absolute executable path checkable below.
    ASSERT_TRUE(WriteGlobalStore(QStringLiteral("/P"), QStringLiteral("en"),
        QStringLiteral("CorvexMirror-test")));
    std::unique_ptr<App> spkApp = MakeApp(true);
    EXPECT_EQ(spkApp->GetName(), QStringLiteral("CorvexMirror-test"));
    EXPECT_EQ(spkApp->GetDisplayedName(), QStringLiteral("Corvex Virtual Mirror-test"));
    EXPECT_EQ(spkApp->GetLauncherName(), QStringLiteral("Launcher"));
    EXPECT_EQ(spkApp->GetOrganizationName(), QStringLiteral("Seelora"));
    EXPECT_EQ(spkApp->GetCopyright(), QString::fromLatin1(Kx::CorvexMirror::cacCopyright));
    // The printed version drops the leading zeros of the edition's version text.
    EXPECT_EQ(spkApp->GetDatedVersion().toString(), QStringLiteral("1.2.2-20080916174700"));
    EXPECT_EQ(spkApp->GetGlassesAttachName(), QStringLiteral("glassesAttach"));
    // The test build reads its own store and names its own program.
    EXPECT_TRUE(spkApp->IsValid());
    EXPECT_EQ(spkApp->GetExeFileName(false), QStringLiteral("bin/CorvexMirror-test"));
    EXPECT_EQ(spkApp->GetExeFileName(true), QStringLiteral("/P/bin/CorvexMirror-test"));
    spkApp->SetSaveGlobalSettingsOnDestroyEnabled(false);
    EXPECT_FALSE(spkApp->IsSaveGlobalSettingsOnDestroyEnabled());
}

TEST_F(AppTest, ModuleFoldersAbsoluteAndRelative)
{
    struct Case
    {
        App::ModuleType eType;
        const char* acRelative;
        const char* acAbsolute;      // with PathRoot "/P"
        const char* acEmptyRoot;     // absolute with an empty PathRoot
    };
    // The last three types are outside the table and give empty paths in every column.
    const Case akCases[] =
    {
        { App::MT_BIN, "bin", "/P/bin", "bin" },
        { App::MT_LOGS, "logs", "/P/logs", "logs" },
        { App::MT_HELP, "help", "/P/help", "help" },
        { App::MT_HELP_LANGUAGE, "help/it", "/P/help/it", "help/it" },
        { App::MT_DATA_G, "data/g", "/P/data/g", "data/g" },
        { App::MT_DATA_KXIF, "data/kxif", "/P/data/kxif", "data/kxif" },
        { App::MT_DATA_KXOF, "data/kxof", "/P/data/kxof", "data/kxof" },
        { App::MT_DATA_VIDEO, "data/video", "/P/data/video", "data/video" },
        { App::MT_APP, "app", "/P/app", "app" },
        { App::MT_QUANTITY, "", "", "" },
        { (App::ModuleType)-1, "", "", "" },
        { (App::ModuleType)42, "", "", "" },
    };
    std::unique_ptr<App> spkApp = MakeApp();
    Kx::Settings& rkSettings = spkApp->EditSettings();
    rkSettings.m_sLanguage = QStringLiteral("it");
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acRelative);
        // Reset on each pass because the pass clears it below.
        rkSettings.m_sPathRoot = QStringLiteral("/P");
        EXPECT_EQ(spkApp->GetModulePath(rkCase.eType, false).toStdString(), rkCase.acRelative);
        EXPECT_EQ(spkApp->GetModulePath(rkCase.eType, true).toStdString(), rkCase.acAbsolute);
        rkSettings.m_sPathRoot.clear();
        // With an empty PathRoot the absolute request returns the relative path.
        EXPECT_EQ(spkApp->GetModulePath(rkCase.eType, true).toStdString(), rkCase.acEmptyRoot);
    }
    rkSettings.m_sPathRoot = QStringLiteral("/P");
    EXPECT_EQ(spkApp->GetUpdaterFileName(true), QStringLiteral("/P/app/Launcher"));
    EXPECT_EQ(spkApp->GetUpdaterFileName(false), QStringLiteral("app/Launcher"));
    EXPECT_EQ(spkApp->GetExeFileName(true), QStringLiteral("/P/bin/CorvexMirror"));
    rkSettings.m_sLanguage.clear();
    // Without a language the language folder falls back to plain "help".
    EXPECT_EQ(spkApp->GetModulePath(App::MT_HELP_LANGUAGE, false), QStringLiteral("help"));
    // Fixed at construction: relative while the global settings are missing.
    EXPECT_EQ(spkApp->GetLogFilePath(), QStringLiteral("logs/app.log"));
}

TEST_F(AppTest, LanguageCodes)
{
    struct Case
    {
        const char* acCode;
        App::LanguageType eLanguage;
    };
    // Matching is exact: case ("IT") and a trailing space ("en ") both give LT_QUANTITY.
    const Case akCases[] =
    {
        { "en", App::LT_EN },
        { "it", App::LT_IT },
        { "IT", App::LT_QUANTITY },
        { "fr", App::LT_QUANTITY },
        { "", App::LT_QUANTITY },
        { "en ", App::LT_QUANTITY },
    };
    std::unique_ptr<App> spkApp = MakeApp();
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acCode);
        spkApp->EditSettings().m_sLanguage = QString::fromLatin1(rkCase.acCode);
        EXPECT_EQ(spkApp->GetLanguage(), rkCase.eLanguage);
    }
    EXPECT_STREQ(App::ms_acLanguageTypeNames[App::LT_EN], "en");
    EXPECT_STREQ(App::ms_acLanguageTypeNames[App::LT_IT], "it");
}

TEST_F(AppTest, InitializeNeedsTheGlobalSettings)
{
    std::unique_ptr<App> spkApp = MakeApp();
    ASSERT_FALSE(spkApp->IsValid());
    KxWm4::LogHandler* pkHandler = KxWm4::LogHandler::Get();
    // Without global settings Initialize fails and leaves the log handler and search directories
    // as they were.
    EXPECT_FALSE(spkApp->Initialize(QStringLiteral("try.log")));
    EXPECT_EQ(KxWm4::LogHandler::Get(), pkHandler);
    EXPECT_EQ(Wm4::System::GetDirectoryQuantity(), 0);
    // Not valid: the destructor writes no user settings.
    spkApp.reset();
    // An invalid object saves no user settings when destroyed.
    EXPECT_FALSE(QFileInfo::exists(UserStoreFile()));
}

TEST_F(AppTest, InitializeSetsUpFoldersLogAndSearchPaths)
{
    ASSERT_TRUE(WriteGlobalStore(m_kInstall.path(), QStringLiteral("en")));
    ASSERT_TRUE(WriteFile(UserStoreFile(), "[General]\nMultiSamplingLevel=6\n"));
    // The plug-in folder is only put in front when it exists.
    ASSERT_TRUE(QDir().mkpath(InstallPath("bin/plugins")));
    // Qt's list before Initialize, to check nothing of it is lost.
    const QStringList kQtPaths = QCoreApplication::libraryPaths();

    std::unique_ptr<App> spkApp = MakeApp();
    ASSERT_TRUE(spkApp->IsValid());
    // Known before Initialize because the global store was valid at construction.
    EXPECT_EQ(spkApp->GetLogFilePath(), InstallPath("logs/app.log"));
    ASSERT_TRUE(spkApp->Initialize(QStringLiteral("session.log")));

    EXPECT_EQ(spkApp->GetSettings().m_iMultiSamplingLevel, 6);
    // Initialize creates each module folder, the language folder from "Language=en".
    for (const char* acFolder : { "bin", "logs", "help", "help/en", "data/g", "data/kxif",
        "data/kxof", "data/video", "app" })
    {
        EXPECT_TRUE(QFileInfo(InstallPath(acFolder)).isDir()) << acFolder;
    }

    // The log: emptied, a header line, warnings and worse with a stamp.
    KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
    ASSERT_NE(dynamic_cast<KxWm4::QFileLogHandler*>(pkLog), nullptr);
    // Level 1 is dropped and level 2 is written as a warning.
    EXPECT_EQ(pkLog->GetMinLevel(), 2);
    pkLog->Log(1, "progress is not written");
    pkLog->Log(2, "odd thing");
    const QList<QByteArray> kLines = ReadFile(InstallPath("logs/session.log")).split('\n');
    // Header, warning and the empty piece after the final newline; nothing older remains in the
    // file.
    ASSERT_EQ(kLines.size(), 3);
    const QByteArray kHeaderTail = QByteArray(" ") + Kx::CorvexMirror::cacCopyright
        + " Seelora CorvexMirror 1.2.2-20080916174700";
    EXPECT_TRUE(kLines[0].endsWith(kHeaderTail)) << kLines[0].constData();
    EXPECT_GT(kLines[0].size(), kHeaderTail.size());
    EXPECT_TRUE(kLines[1].startsWith("warning: [")) << kLines[1].constData();
    EXPECT_TRUE(kLines[1].endsWith("] odd thing")) << kLines[1].constData();
    EXPECT_TRUE(kLines[2].isEmpty());
    // The log file path keeps its "app.log".
    EXPECT_EQ(spkApp->GetLogFilePath(), InstallPath("logs/app.log"));

    // Only the data/kxif folder is added to the engine's search list, with a trailing slash.
    ASSERT_EQ(Wm4::System::GetDirectoryQuantity(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(Wm4::System::GetDirectory(0)),
        InstallPath("data/kxif") + QLatin1Char('/'));

    const QStringList kPaths = QCoreApplication::libraryPaths();
    ASSERT_FALSE(kPaths.isEmpty());
    // The plug-in folder comes first, in canonical form.
    EXPECT_EQ(kPaths.first(), QDir(InstallPath("bin/plugins")).canonicalPath());
    for (const QString& rkQtPath : kQtPaths)
    {
        EXPECT_TRUE(kPaths.contains(rkQtPath)) << rkQtPath.toStdString();
    }

    // Leaving: the user settings are saved, the file log is released.
    spkApp->EditSettings().m_bDoCameraMirror = false;
    spkApp.reset();
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("DoCameraMirror=0"));
    EXPECT_EQ(KxWm4::LogHandler::Get(), nullptr);
    EXPECT_EQ(Wm4::System::GetDirectoryQuantity(), 0);
    // Removed here so later tests compare against Qt's own list.
    QCoreApplication::removeLibraryPath(QDir(InstallPath("bin/plugins")).canonicalPath());
}

// The flag set to false keeps the destructor from writing the user store; with the flag at its
// default, a valid object saves.
TEST_F(AppTest, TheSaveFlagDecidesAboutTheUserSettings)
{
    ASSERT_TRUE(WriteGlobalStore(m_kInstall.path(), QStringLiteral("en")));
    {
        std::unique_ptr<App> spkApp = MakeApp();
        ASSERT_TRUE(spkApp->IsValid());
        EXPECT_TRUE(spkApp->IsSaveGlobalSettingsOnDestroyEnabled());
        spkApp->SetSaveGlobalSettingsOnDestroyEnabled(false);
        spkApp->EditSettings().m_iMultiSamplingLevel = 3;
    }
    EXPECT_FALSE(QFileInfo::exists(UserStoreFile()));
    {
        // A new object with the flag at its default true saves on destruction.
        std::unique_ptr<App> spkApp = MakeApp();
        spkApp->EditSettings().m_iMultiSamplingLevel = 3;
    }
    EXPECT_TRUE(ReadFile(UserStoreFile()).contains("MultiSamplingLevel=3"));
}

TEST_F(AppTest, SplashText)
{
    std::unique_ptr<App> spkApp = MakeApp();
    // Setting text before any splash is attached must not fail.
    spkApp->SetSplashText(QStringLiteral("nobody sees this"));
    QPixmap kPixmap(40, 30);
    kPixmap.fill(Qt::white);
    QSplashScreen kSplash(kPixmap);
    spkApp->SetSplash(&kSplash);
    spkApp->SetSplashText(QStringLiteral("Loading models"));
    EXPECT_EQ(kSplash.message(), QStringLiteral("Loading models"));
    // Detached before the splash, declared later, is destroyed first at scope end, so the object
    // holds no pointer to it.
    spkApp->SetSplash(nullptr);
}

TEST_F(AppTest, LogoResource)
{
    // Loaded from the Qt resource system, not from the install folder.
    const QPixmap kLogo(QStringLiteral(":/seeloracore/icons/logo.png"));
    EXPECT_EQ(kLogo.size(), QSize(32, 32));
}
