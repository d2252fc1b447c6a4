// The installation services: folders, first installation or update, the
// write probe, finishing (settings, menu entries, uninstall entry), the
// removal and the start of the application.
#include "RecordedBoxes.h"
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
    void TearDown() override { restoreSettings(m_kSaved); }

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
    Boxes kBoxes;
    SafeLogCapture kLog;
    QDir().mkpath(InstallRoot());   // the program itself is missing
    App::launchApplication();
    EXPECT_EQ(kBoxes.texts, QStringList() << QStringLiteral("An error has occured when launching Corvex Virtual Mirror"));
    EXPECT_TRUE(kLog.contains(QStringLiteral("] 20 An error as occured when launch Corvex Virtual Mirror")));
    EXPECT_TRUE(kLog.contains(QStringLiteral("Lancement de ") + InstallRoot() + QStringLiteral("/bin/CorvexMirror")));
}

namespace {

const char* const kOld = "1.0.0-20080916174700";
const char* const kNew = "2.0.0-20090101000000";

// The record of an installation with a program module and a setup module
// at the given versions.
App::ModuleList settledList(const char* acApp, const char* acSetup)
{
    return App::ModuleList::fromByteArray(QByteArray("<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">"
        "<module name=\"Launcher\" version=\"1.0.0-20080916174700\" location=\"app/Launcher\" destination=\"app\" size=\"1\""
        " mode=\"file\" option=\"updater\"/>"
        "<module name=\"App\" version=\"") + acApp + "\" location=\"bin/CorvexMirror\" destination=\"bin\" size=\"1\""
        " mode=\"file\" option=\"none\"/>"
        "<module name=\"Redist\" version=\"" + acSetup + "\" location=\"redist/setup.sh\" destination=\"redist\" size=\"1\""
        " mode=\"autoextract\" option=\"none\"/></modules>", App::Module::FROM_RECORD);
}

// The files of each module at a version.
QMap<QString, QByteArray> settledFiles(const char* acApp, const char* acSetup)
{
    QMap<QString, QByteArray> kFiles = { { "app/Launcher", "launcher" },
        { "bin/CorvexMirror", QByteArray("#!/bin/sh\n# ") + acApp + "\n" } };
    for (int i = 0; i < 6; ++i)
        kFiles.insert(QStringLiteral("redist/f%1").arg(i), QByteArray("setup ") + acSetup + " " + QByteArray::number(i));
    return kFiles;
}

QMap<QString, QByteArray> below(const QMap<QString, QByteArray>& rkFiles, const QString& rkFrom, const QString& rkTo)
{
    QMap<QString, QByteArray> kMoved;
    for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
        if (it.key().startsWith(rkFrom + QLatin1Char('/')))
            kMoved.insert(rkTo + it.key().mid(rkFrom.size()), it.value());
    return kMoved;
}

} // namespace

TEST_F(InstallationTest, EveryStartSettlesWhatAKilledUpdateLeft)
{
    // What a run killed during an update leaves; the next start (whatever
    // it then does) first brings every module back whole, at the version
    // the record names, or at the new version when that one is whole and
    // only the record had not yet been replaced, the record then saying so.
    const QString kInstall = InstallRoot();
    const QMap<QString, QByteArray> kBefore = settledFiles(kOld, kOld);
    const QMap<QString, QByteArray> kAfter = settledFiles(kOld, kNew);
    struct Case
    {
        const char* name;
        std::function<void()> leave;   // from the old installation
        const char* setupVersion;      // then in place and recorded
    };
    auto put = [&](const QMap<QString, QByteArray>& rkFiles) {
        for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
            writeFile(kInstall + QLatin1Char('/') + it.key(), it.value());
    };
    auto stageRecord = [&](const char* acSetup) {
        ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/.config.dat.kxnew.ab12cd34"), settledList(kOld, acSetup)));
    };
    auto newSetup = [&](int iFiles) {
        QMap<QString, QByteArray> kPart;
        for (auto it = kAfter.begin(); it != kAfter.end() && kPart.size() < iFiles; ++it)
            if (it.key().startsWith(QLatin1String("redist/")))
                kPart.insert(it.key(), it.value());
        put(kPart);
    };
    const QList<Case> kCases = {
        { "the setup's folder aside, the setup not started", [&] {
              QDir().rename(kInstall + QStringLiteral("/redist"), kInstall + QStringLiteral("/.redist.kxold.ab12cd34"));
          }, kOld },
        { "the setup killed half-way", [&] {
              QDir().rename(kInstall + QStringLiteral("/redist"), kInstall + QStringLiteral("/.redist.kxold.ab12cd34"));
              newSetup(3);
          }, kOld },
        { "the new version whole, its record staged, the old copy still aside", [&] {
              QDir().rename(kInstall + QStringLiteral("/redist"), kInstall + QStringLiteral("/.redist.kxold.ab12cd34"));
              newSetup(6);
              stageRecord(kNew);
          }, kOld },
        { "the old copy half deleted, its record staged", [&] {
              QDir().rename(kInstall + QStringLiteral("/redist"), kInstall + QStringLiteral("/.redist.kxdel.ab12cd34"));
              QFile::remove(kInstall + QStringLiteral("/.redist.kxdel.ab12cd34/f0"));
              QFile::remove(kInstall + QStringLiteral("/.redist.kxdel.ab12cd34/f1"));
              newSetup(6);
              stageRecord(kNew);
          }, kNew },
        { "the program's folder aside between the two renames of a swap", [&] {
              QDir().rename(kInstall + QStringLiteral("/bin"), kInstall + QStringLiteral("/.bin.kxold.ab12cd34"));
              put(below({ { "bin/CorvexMirror", "#!/bin/sh\n# new\n" } }, QStringLiteral("bin"), QStringLiteral(".bin.kxnew.zz99zz99")));
          }, kOld },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        QDir(kInstall).removeRecursively();
        put(kBefore);
        ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
        rkCase.leave();

        App::Installation kInstallation;
        EXPECT_FALSE(kInstallation.isFreshInstall());
        const App::Module* pkSetup = kInstallation.getModules().value(QStringLiteral("Redist"));
        EXPECT_EQ(pkSetup ? pkSetup->getVersion().toString() : QString(), QLatin1String(rkCase.setupVersion));
        QMap<QString, QByteArray> kFound = files(kInstall);
        kFound.remove(QStringLiteral("config.dat"));
        EXPECT_EQ(kFound, settledFiles(kOld, rkCase.setupVersion));
    }
}

TEST_F(InstallationTest, NothingStartsWhileARecordedModuleIsMissing)
{
    // The record names the program's module; its file is gone: the box
    // names the module and nothing is started.
    QDir(InstallRoot()).removeRecursively();
    QDir().mkpath(InstallRoot());
    ASSERT_TRUE(App::writeRecord(InstallRoot() + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    writeFile(InstallRoot() + QStringLiteral("/app/Launcher"), "launcher");
    Boxes kBoxes;
    SafeLogCapture kLog;
    App::launchApplication();
    ASSERT_EQ(kBoxes.texts.size(), 1);
    EXPECT_TRUE(kBoxes.texts.at(0).contains(QStringLiteral("missing: App."))) << kBoxes.texts.at(0).toStdString();
    EXPECT_FALSE(kLog.contains(QStringLiteral("Lancement de")));
}

TEST_F(InstallationTest, UninstallTakesTheLaunchersHiddenLeftovers)
{
    // A download's temporary file beside the program, copies an earlier run
    // staged or was deleting: none of them keeps the folder.
    QDir(InstallRoot()).removeRecursively();
    QDir().mkpath(InstallRoot());
    ASSERT_TRUE(App::writeRecord(InstallRoot() + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    const QMap<QString, QByteArray> kFiles = settledFiles(kOld, kOld);
    for (auto it = kFiles.begin(); it != kFiles.end(); ++it)
        writeFile(InstallRoot() + QLatin1Char('/') + it.key(), it.value());
    writeFile(InstallRoot() + QStringLiteral("/bin/.CorvexMirror.Xy12Zw"), "half a download");
    writeFile(InstallRoot() + QStringLiteral("/.data.kxnew.ab12cd34/x"), "staged");
    writeFile(InstallRoot() + QStringLiteral("/.redist.kxdel.ab12cd34/f1"), "deleting");
    App::Installation kInstallation;
    kInstallation.uninstall();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot())) << snapshot(InstallRoot()).keys().join(QLatin1Char(' ')).toStdString();
}
