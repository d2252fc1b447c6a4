// The installation services: folders, first installation or update, the
// write probe, finishing (settings, menu entries, uninstall entry), the
// removal and the start of the application.
#include "RecordedBoxes.h"
#include "ServicesTestSupport.h"

#include "KxFileSystem.h"
#include "KxFolderSwap.h"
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
    // staged or was deleting beside the places the record names: none of
    // them keeps the folder.
    QDir(InstallRoot()).removeRecursively();
    QDir().mkpath(InstallRoot());
    ASSERT_TRUE(App::writeRecord(InstallRoot() + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    const QMap<QString, QByteArray> kFiles = settledFiles(kOld, kOld);
    for (auto it = kFiles.begin(); it != kFiles.end(); ++it)
        writeFile(InstallRoot() + QLatin1Char('/') + it.key(), it.value());
    writeFile(InstallRoot() + QStringLiteral("/bin/.CorvexMirror.kxdl.Xy12Zw"), "half a download");
    writeFile(InstallRoot() + QStringLiteral("/.bin.kxnew.ab12cd34/x"), "staged");
    writeFile(InstallRoot() + QStringLiteral("/.redist.kxdel.ab12cd34/f1"), "deleting");
    App::Installation kInstallation;
    kInstallation.uninstall();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot())) << snapshot(InstallRoot()).keys().join(QLatin1Char(' ')).toStdString();
}

namespace {

using Files = QMap<QString, QByteArray>;

void put(const QString& rkRoot, const Files& rkFiles)
{
    for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
        writeFile(rkRoot + QLatin1Char('/') + it.key(), it.value());
}

// The files below the folder but the record, and those below the entries
// whose names start with one of the prefixes.
Files filesBut(const QString& rkFolder, const QStringList& rkPrefixes = QStringList())
{
    Files kFiles = files(rkFolder);
    kFiles.remove(QStringLiteral("config.dat"));
    for (const QString& rkKey : kFiles.keys())
        for (const QString& rkPrefix : rkPrefixes)
            if (rkKey.startsWith(rkPrefix))
                kFiles.remove(rkKey);
    return kFiles;
}

QStringList entriesStartingWith(const QString& rkFolder, const QString& rkPrefix)
{
    return QDir(rkFolder).entryList(QStringList() << rkPrefix + QLatin1Char('*'),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// While it exists, every deletion of a folder of this name stops there, as
// when its content cannot be deleted: the folder turns into a link just
// before the walk enters it. The folders are put back when it goes.
class UndeletableFolders
{
public:
    explicit UndeletableFolders(const QString& rkName)
    {
        namespace FS = Kx::Installer::Core::FileSystem;
        FS::Testing::setWalkHook([this, rkName](FS::Testing::WalkPoint ePoint, const QString& rkPath) {
            if (ePoint != FS::Testing::BEFORE_ENTERING || QFileInfo(rkPath).fileName() != rkName)
                return;
            const QString kStash = RootPath(QStringLiteral("undeletable-%1").arg(m_kCuts.size()));
            QDir(kStash).removeRecursively();
            if (QDir().rename(rkPath, kStash) && QFile::link(kStash, rkPath))
                m_kCuts << qMakePair(rkPath, kStash);
        });
    }
    ~UndeletableFolders() { release(); }
    // Puts the folders back where they were, if that is still there.
    void release()
    {
        namespace FS = Kx::Installer::Core::FileSystem;
        FS::Testing::setWalkHook(FS::Testing::WalkHook());
        for (const auto& rkCut : m_kCuts)
            if (QFileInfo(rkCut.first).isSymLink() && QFile::remove(rkCut.first))
                QDir().rename(rkCut.second, rkCut.first);
        m_kCuts.clear();
    }
    int count() const { return m_kCuts.size(); }

private:
    QList<QPair<QString, QString>> m_kCuts;
};

} // namespace

TEST_F(InstallationTest, AnOldCopySetAsideStaysUntilItIsBackWhole)
{
    // A setup killed half-way wrote a folder whose content cannot be
    // deleted (read-only to its owner). The next start still puts the old
    // copy back: what stood in its place is renamed to a being-deleted
    // name first, and deleted at a later start when it can be.
    namespace FS = Kx::Installer::Core::FileSystem;
    const QString kInstall = InstallRoot();
    put(kInstall, settledFiles(kOld, kOld));
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    ASSERT_TRUE(QDir().rename(kInstall + QStringLiteral("/redist"), kInstall + QStringLiteral("/.redist.kxold.ab12cd34")));
    put(kInstall, { { "redist/f0", "half" }, { "redist/locked/g", "half" } });
    {
        UndeletableFolders kLocked(QStringLiteral("locked"));
        App::Installation kInstallation;
        EXPECT_GE(kLocked.count(), 1);
        EXPECT_FALSE(kInstallation.isFreshInstall());
        const App::Module* pkSetup = kInstallation.getModules().value(QStringLiteral("Redist"));
        EXPECT_EQ(pkSetup ? pkSetup->getVersion().toString() : QString(), QLatin1String(kOld));
        EXPECT_EQ(filesBut(kInstall, { QStringLiteral(".redist.kxdel.") }), settledFiles(kOld, kOld));
        EXPECT_EQ(entriesStartingWith(kInstall, QStringLiteral(".redist.kxold.")), QStringList());
        EXPECT_EQ(entriesStartingWith(kInstall, QStringLiteral(".redist.kxdel.")).size(), 1);
        EXPECT_EQ(App::missingModules(), QStringList());
    }
    // Deletable again: the next start takes it.
    {
        App::Installation kInstallation;
        EXPECT_EQ(filesBut(kInstall), settledFiles(kOld, kOld));
    }
    // A copy that is not there puts nothing back, and deletes nothing.
    EXPECT_FALSE(FS::putBack(kInstall + QStringLiteral("/.redist.kxold.zz99zz99"), kInstall + QStringLiteral("/redist")));
    EXPECT_EQ(filesBut(kInstall), settledFiles(kOld, kOld));
}

TEST_F(InstallationTest, AStartActsOnlyOnTheNamesTheLauncherGives)
{
    // The user's entries whose names look like the Launcher's: beside a
    // file of theirs, inside the module folders, a hidden folder of theirs.
    // Nothing newer on the server, nothing of them changes.
    const QString kInstall = InstallRoot();
    const Files kUsers = { { "notes.txt", "mine" }, { ".notes.txt.kxold.20240101", "older notes" },
        { "redist/.f0.kxold.20240101", "a setup file of mine" }, { "data/kxof/.shots.kxnew.20240101/s.png", "shot" },
        { ".presets.backup/p.ini", "preset" }, { ".redist.kxold.AB12CD34/f0", "mine" },
        { "bin/.CorvexMirror.Ab12Cd", "mine" } };
    put(kInstall, settledFiles(kOld, kOld));
    put(kInstall, kUsers);
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    const Files kBefore = files(kInstall);
    App::Installation kInstallation;
    EXPECT_FALSE(kInstallation.isFreshInstall());
    EXPECT_EQ(files(kInstall), kBefore);
}

TEST_F(InstallationTest, AStagedRecordNeverTakesEffectOverANewerRecord)
{
    // A staged record left beside the record a later write of the same run
    // replaced, and the temporary files that saving them leaves: the newer
    // record stays, the rest goes.
    const QString kInstall = InstallRoot();
    struct Case
    {
        const char* name;
        std::function<void()> leave;
    };
    const QList<Case> kCases = {
        { "a staged record older than the record", [&] {
              ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/.config.dat.kxnew.ab12cd34"), settledList(kOld, kNew)));
          } },
        { "the temporary files of a staged record and of the record", [&] {
              writeFile(kInstall + QStringLiteral("/.config.dat.kxnew.ab12cd34.Xy12Zw"), "half a staged record");
              writeFile(kInstall + QStringLiteral("/config.dat.Ab12Cd"), "half a record");
          } },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        QDir(kInstall).removeRecursively();
        put(kInstall, settledFiles(kNew, kNew));
        ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kNew, kNew)));
        rkCase.leave();
        App::Installation kInstallation;
        App::ModuleList kRecorded;
        ASSERT_TRUE(App::readRecord(kInstall + QStringLiteral("/config.dat"), &kRecorded));
        for (const char* acName : { "App", "Redist" })
        {
            const App::Module* pkModule = kRecorded.value(QLatin1String(acName));
            EXPECT_EQ(pkModule ? pkModule->getVersion().toString() : QString(), QLatin1String(kNew)) << acName;
        }
        EXPECT_EQ(filesBut(kInstall), settledFiles(kNew, kNew));
    }
}

TEST_F(InstallationTest, AStagedRecordThatCannotTakeEffectGoes)
{
    // The rename of the staged record fails: it is not left to take effect
    // at the next start over the record this run writes later.
    const QString kInstall = InstallRoot();
    put(kInstall, settledFiles(kOld, kOld));
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    App::Installation kInstallation;
    const App::ModuleList kNewer = settledList(kOld, kNew);
    ASSERT_TRUE(kInstallation.stageModule(kNewer.value(QStringLiteral("Redist")), QStringLiteral("ab12cd34")));
    const QString kStaged = kInstall + QStringLiteral("/.config.dat.kxnew.ab12cd34");
    ASSERT_TRUE(QFileInfo::exists(kStaged));
    // The record's name held by a folder with content: no rename over it.
    ASSERT_TRUE(QFile::remove(kInstall + QStringLiteral("/config.dat")));
    writeFile(kInstall + QStringLiteral("/config.dat/x"), "x");
    EXPECT_FALSE(kInstallation.commitStaged());
    EXPECT_FALSE(QFileInfo::exists(kStaged));
}

TEST_F(InstallationTest, UninstallRemovesOnlyWhatIsTheInstallations)
{
    // Beside the installation and the Launcher's own leftovers, the user's
    // entries, some named like the Launcher's: only those stay, and keep
    // the folder.
    const QString kInstall = InstallRoot();
    const Files kUsers = { { "notes.txt", "mine" }, { ".notes.txt.kxold.20240101", "older notes" },
        { ".presets.backup/p.ini", "preset" }, { ".redist.kxold.AB12CD34/f0", "mine" }, { "bin/.CorvexMirror.Ab12Cd", "mine" } };
    put(kInstall, settledFiles(kOld, kOld));
    put(kInstall, kUsers);
    put(kInstall, { { "bin/.CorvexMirror.kxdl.Xy12Zw", "half a download" }, { ".bin.kxnew.ab12cd34/x", "staged" },
        { ".redist.kxdel.ab12cd34/f1", "deleting" }, { ".config.dat.kxnew.ab12cd34.Xy12Zw", "half a staged record" } });
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    App::Installation kInstallation;
    kInstallation.uninstall();
    EXPECT_EQ(files(kInstall), kUsers);
}

TEST_F(InstallationTest, UninstallThroughALinkedFolderRemovesWhatIsInItsTarget)
{
    // The administrator made the installation folder a link to a folder on
    // another disk: the uninstallation empties that folder and keeps it and
    // the link.
    const QString kInstall = InstallRoot();
    const QString kTarget = RootPath(QStringLiteral("disk2/corvex"));
    QDir(kTarget).removeRecursively();
    QDir().mkpath(kTarget);
    QDir(kInstall).removeRecursively();
    QDir().mkpath(QFileInfo(kInstall).absolutePath());
    ASSERT_TRUE(QFile::link(kTarget, kInstall));
    put(kTarget, settledFiles(kOld, kOld));
    ASSERT_TRUE(App::writeRecord(kTarget + QStringLiteral("/config.dat"), settledList(kOld, kOld)));
    {
        App::Installation kInstallation;
        kInstallation.uninstall();
    }
    EXPECT_TRUE(QFileInfo(kInstall).isSymLink());
    EXPECT_TRUE(QFileInfo(kTarget).isDir());
    EXPECT_EQ(files(kTarget), Files());
    QFile::remove(kInstall);
}
