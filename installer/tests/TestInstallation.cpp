// The installation services: folders, first installation or update, the
// write probe, finishing (settings, menu entries, uninstall entry), the
// removal and the start of the application.
#include "ServicesTestSupport.h"

#include "KxInstallRecord.h"
#include "KxInstallation.h"
#include "KxLanguage.h"
#include "KxMessages.h"
#include "KxModuleList.h"
#include "KxSystemStore.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace KxNetTest;
namespace App = Kx::Installer::CoreAdapter::Application;

namespace {

// Restores the application object's global values when a test ends.
class InstallationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_kSaved = Kx::App::Get().GetSettings();
        QDir(InstallRoot()).removeRecursively();
        QDir(RootPath(QStringLiteral("applications"))).removeRecursively();
        QDir(RootPath(QStringLiteral("desktop"))).removeRecursively();
        QDir().mkpath(RootPath(QStringLiteral("desktop")));
    }
    void TearDown() override
    {
        Kx::Settings& rkSettings = Kx::App::Get().EditSettings();
        rkSettings.m_sVersion = m_kSaved.m_sVersion;
        rkSettings.m_sUID = m_kSaved.m_sUID;
        rkSettings.m_sPathRoot = m_kSaved.m_sPathRoot;
        rkSettings.m_sLanguage = m_kSaved.m_sLanguage;
        rkSettings.SaveGlobal();
    }

    static void makeInstalled()
    {
        const QByteArray kList = "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">"
            "<module name=\"Launcher\" version=\"1.0.0-20080916174700\" destination=\"app\" size=\"1\" mode=\"file\" option=\"updater\"/>"
            "</modules>";
        App::ModuleList kModules = App::ModuleList::fromByteArray(kList);
        QDir().mkpath(InstallRoot() + QStringLiteral("/bin"));
        ASSERT_TRUE(App::writeRecord(InstallRoot() + QStringLiteral("/config.dat"), kModules));
        writeFile(InstallRoot() + QStringLiteral("/bin/CorvexMirror"), "#!/bin/sh\n");
    }

    Kx::Settings m_kSaved;
};

class AnswerOk : public Kx::Installer::IMessageBoxProvider
{
public:
    int exec(QMessageBox& rkBox) override { texts << rkBox.text(); return QMessageBox::Ok; }
    QStringList texts;
};

} // namespace

TEST_F(InstallationTest, FoldersAndNames)
{
    EXPECT_EQ(App::getOSName(), QStringLiteral("linux"));
    EXPECT_EQ(App::getLauncherVersion().toString(), QStringLiteral("1.5.2-20080916174700"));
    EXPECT_EQ(App::getInstallFolder(), InstallRoot());
    Kx::App::Get().EditSettings().m_sPathRoot.clear();
    EXPECT_EQ(App::getInstallFolder(), RootPath(QStringLiteral("opt/Seelora/CorvexMirror")));
    {
        const QByteArray kOld = qgetenv("KX_PROGRAMS_DIR");
        qunsetenv("KX_PROGRAMS_DIR");
        EXPECT_EQ(App::getInstallFolder(), QStringLiteral("/opt/Seelora/CorvexMirror"));
        qputenv("KX_PROGRAMS_DIR", kOld);
    }
    EXPECT_EQ(App::getAppName(), QStringLiteral("CorvexMirror"));
    Kx::App::Get().EditSettings().m_sPathRoot = InstallRoot();
    EXPECT_TRUE(App::setUID(QStringLiteral("newuid")));
    EXPECT_EQ(App::getUID(), QStringLiteral("newuid"));
    EXPECT_TRUE(readFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf"))).contains("UID=newuid"));
    EXPECT_EQ(App::getDisplayedName(), QStringLiteral("Corvex Virtual Mirror"));
}

TEST_F(InstallationTest, FreshInstallOrUpdate)
{
    makeInstalled();
    {
        App::Installation kInstallation;
        EXPECT_FALSE(kInstallation.isFreshInstall());
        EXPECT_EQ(kInstallation.getModules().count(), 1);
        EXPECT_EQ(kInstallation.getConfigFilePath(), InstallRoot() + QStringLiteral("/config.dat"));
        ASSERT_NE(kInstallation.getLanguage(), nullptr);
        EXPECT_EQ(kInstallation.getLanguage()->GetCode(), QStringLiteral("en"));
        EXPECT_FALSE(kInstallation.createInstallFolder());
    }
    struct Case { const char* name; std::function<void()> change; std::function<void()> undo; };
    Kx::Settings& rkSettings = Kx::App::Get().EditSettings();
    const QList<Case> kCases = {
        { "no UID", [&] { rkSettings.m_sUID.clear(); }, [&] { rkSettings.m_sUID = m_kSaved.m_sUID; } },
        { "no language", [&] { rkSettings.m_sLanguage.clear(); }, [&] { rkSettings.m_sLanguage = m_kSaved.m_sLanguage; } },
        { "no program", [] { QFile::remove(InstallRoot() + QStringLiteral("/bin/CorvexMirror")); }, [] { makeInstalled(); } },
        { "no record", [] { QFile::remove(InstallRoot() + QStringLiteral("/config.dat")); }, [] { makeInstalled(); } },
        { "broken record", [] { writeFile(InstallRoot() + QStringLiteral("/config.dat"), "garbage"); }, [] { makeInstalled(); } },
        // Written as bytes: writeRecord itself refuses a record that the
        // next run would not read back.
        { "record without updater", [] {
              writeFile(InstallRoot() + QStringLiteral("/config.dat"), App::compressRecord(
                  "<modules version=\"1.0.0-20080916174700\" app=\"1.2.2-20080916174700\"/>")); },
          [] { makeInstalled(); } },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        rkCase.change();
        App::Installation kInstallation;
        EXPECT_TRUE(kInstallation.isFreshInstall());
        rkCase.undo();
    }
}

TEST_F(InstallationTest, WriteProbe)
{
    App::Installation kMissing;
    EXPECT_EQ(kMissing.checkWriteAccess(), 720);
    EXPECT_TRUE(kMissing.createInstallFolder());
    EXPECT_EQ(kMissing.checkWriteAccess(), 700);
    EXPECT_TRUE(snapshot(InstallRoot()).isEmpty());
    // A store that cannot be written comes first.
    const QByteArray kOld = qgetenv("KX_SYSTEM_CONFIG_DIR");
    writeFile(RootPath(QStringLiteral("not-a-folder")), "x");
    qputenv("KX_SYSTEM_CONFIG_DIR", RootPath(QStringLiteral("not-a-folder/etc")).toLocal8Bit());
    EXPECT_EQ(kMissing.checkWriteAccess(), 710);
    qputenv("KX_SYSTEM_CONFIG_DIR", kOld);
}

TEST_F(InstallationTest, FinishInstallThenUninstall)
{
    makeInstalled();
    App::Installation kInstallation;
    kInstallation.setLanguage(Kx::Language::Find(QStringLiteral("en")));
    qunsetenv("OMP_NUM_THREADS");
    kInstallation.finishInstall();
    EXPECT_EQ(qgetenv("OMP_NUM_THREADS"), QByteArray("2"));

    QSettings kStore(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")), QSettings::IniFormat);
    EXPECT_EQ(kStore.value(QStringLiteral("Version")).toString(), QStringLiteral("1.2.2-20080916174700"));
    EXPECT_EQ(kStore.value(QStringLiteral("Language")).toString(), QStringLiteral("en"));
    EXPECT_EQ(kStore.value(QStringLiteral("PathRoot")).toString(), InstallRoot());

    const QString kMenu = RootPath(QStringLiteral("applications/Corvex Virtual Mirror"));
    const QByteArray kEntry = readFile(kMenu + QStringLiteral("/Corvex Virtual Mirror.desktop"));
    const QByteArray kUninstall = readFile(kMenu + QStringLiteral("/Uninstall Corvex Virtual Mirror.desktop"));
    const QString kLauncher = InstallRoot() + QStringLiteral("/app/Launcher");
    EXPECT_TRUE(kEntry.contains(kLauncher.toUtf8())) << kEntry.constData();
    EXPECT_TRUE(kUninstall.contains(kLauncher.toUtf8()) && kUninstall.contains(" -u")) << kUninstall.constData();

    const QString kEntryFile = RootPath(QStringLiteral("etc-xdg/Seelora/Uninstall/CorvexMirror.conf"));
    QSettings kUninstallEntry(kEntryFile, QSettings::IniFormat);
    EXPECT_EQ(kUninstallEntry.value(QStringLiteral("DisplayIcon")).toString(), kLauncher);
    EXPECT_EQ(kUninstallEntry.value(QStringLiteral("DisplayName")).toString(), QStringLiteral("Corvex Virtual Mirror"));
    EXPECT_EQ(kUninstallEntry.value(QStringLiteral("InstallLocation")).toString(), InstallRoot());
    EXPECT_EQ(kUninstallEntry.value(QStringLiteral("UninstallString")).toString(),
        QLatin1Char('"') + kLauncher + QStringLiteral("\" -u"));

    // The record follows the installed modules.
    const App::ModuleList kMore = App::ModuleList::fromByteArray(
        "<modules app=\"1.2.2-20080916174700\" version=\"1.1.0-20080916174700\">"
        "<module name=\"Launcher\" version=\"1.1.0-20080916174700\" destination=\"app\" size=\"1\" mode=\"file\" option=\"updater\"/>"
        "<module name=\"Data\" version=\"1.0.0-20080916174700\" destination=\"data\" size=\"1\" mode=\"folder\" option=\"none\"/>"
        "</modules>");
    EXPECT_TRUE(kInstallation.addModules(kMore));
    App::ModuleList kRead;
    ASSERT_TRUE(App::readRecord(kInstallation.getConfigFilePath(), &kRead));
    EXPECT_EQ(kRead.names(), QStringList() << QStringLiteral("Launcher") << QStringLiteral("Data"));
    EXPECT_EQ(kRead.value(QStringLiteral("Launcher"))->getVersion().toString(), QStringLiteral("1.1.0-20080916174700"));
    App::ModuleList kGone;
    kGone.insert(QStringLiteral("Data"), kMore.value(QStringLiteral("Data")));
    EXPECT_TRUE(kInstallation.removeModules(kGone));
    ASSERT_TRUE(App::readRecord(kInstallation.getConfigFilePath(), &kRead));
    EXPECT_EQ(kRead.names(), QStringList() << QStringLiteral("Launcher"));

    EXPECT_TRUE(App::createDesktopShortcut());
    EXPECT_TRUE(QFileInfo::exists(RootPath(QStringLiteral("desktop/Corvex Virtual Mirror.desktop"))));

    kInstallation.uninstall();
    EXPECT_FALSE(QFileInfo::exists(kMenu));
    EXPECT_FALSE(QFileInfo::exists(RootPath(QStringLiteral("desktop/Corvex Virtual Mirror.desktop"))));
    EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
    EXPECT_FALSE(QFileInfo::exists(kEntryFile));
}

TEST_F(InstallationTest, UninstallLeavesAFolderItDidNotMake)
{
    // "PathRoot" names a folder of the user's: no record, other content.
    const QString kForeign = RootPath(QStringLiteral("home/documents"));
    writeFile(kForeign + QStringLiteral("/letter.txt"), "dear");
    Kx::App::Get().EditSettings().m_sPathRoot = kForeign;
    App::Installation kInstallation;
    EXPECT_TRUE(kInstallation.isFreshInstall());
    kInstallation.uninstall();
    EXPECT_EQ(readFile(kForeign + QStringLiteral("/letter.txt")), "dear");
}

TEST_F(InstallationTest, LaunchFailureIsReportedWithCode20)
{
    AnswerOk kBoxes;
    Kx::Installer::setMessageBoxProvider(&kBoxes);
    SafeLogCapture kLog;
    QDir().mkpath(InstallRoot());   // the program itself is missing
    App::launchApplication();
    Kx::Installer::setMessageBoxProvider(nullptr);
    EXPECT_EQ(kBoxes.texts, QStringList() << QStringLiteral("An error has occured when launching Corvex Virtual Mirror"));
    EXPECT_TRUE(kLog.contains(QStringLiteral("] 20 An error as occured when launch Corvex Virtual Mirror")));
    EXPECT_TRUE(kLog.contains(QStringLiteral("Lancement de ") + InstallRoot() + QStringLiteral("/bin/CorvexMirror")));
}
