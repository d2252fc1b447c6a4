// The update pass of the installation thread: the record names a module's
// new version only when that version was put in place, and forgets an
// obsolete module only when it was removed; what kept its installed version
// is told before that version starts; a folder several modules share keeps
// what the others installed.
#include "RecordedBoxes.h"
#include "ServicesTestSupport.h"

#include "KxApp.h"
#include "KxFileSystem.h"
#include "KxInstallRecord.h"
#include "KxInstallation.h"
#include "KxInstallerEvents.h"
#include "KxInstallerStates.h"
#include "KxMessages.h"
#include "KxModuleList.h"
#include "KxModulesLoader.h"
#include "KxUninstaller.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace D = Kx::Installer::Dialog::Installer;
namespace App = Kx::Installer::CoreAdapter::Application;
namespace LoaderApi = Kx::Installer::CoreAdapter::Loader;
namespace SM = Kx::ZUN::Util::StateMachine;
using namespace KxNetTest;

namespace {

// A loader that only knows the server's list.
class ListOnlyLoader : public LoaderApi::ModulesLoader
{
public:
    explicit ListOnlyLoader(const App::ModuleList& rkList) : ModulesLoader(MODE_DOWNLOAD_FOLDER), m_kList(rkList) {}
    void connectTo(const QString&, int, const QString&, const QString&) override {}
    void load(App::Module*) override {}
    void addLoadListener(LoaderApi::ILoadListener*) override {}
    void addConnectionListener(LoaderApi::IConnectionListener*) override {}
    QString errorString() const override { return QString(); }
    App::ModuleList getRemoteModules() const override { return m_kList; }
    bool isLoading() const override { return false; }
    void abort() override {}

private:
    App::ModuleList m_kList;
};

QByteArray listXml(const QByteArray& rkModules)
{
    return "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">"
        "<module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app/Launcher\" destination=\"app\""
        " size=\"1\" mode=\"file\" option=\"updater\"/>" + rkModules + "</modules>";
}

QByteArray folderModule(const char* acName, const char* acVersion)
{
    return QByteArray("<module name=\"") + acName + "\" version=\"" + acVersion + "\" location=\"" + acName
        + "\" destination=\"" + acName + "\" size=\"1\" mode=\"folder\" option=\"none\"/>";
}

// Empties the installation and the work folder an update pass takes its
// downloads from, and points the Launcher at that work folder, made;
// answers the work folder.
QString freshPassFolders()
{
    const QString kWork = RootPath(QStringLiteral("passwork"));
    QDir(InstallRoot()).removeRecursively();
    QDir(kWork).removeRecursively();
    QDir().mkpath(kWork);
    App::setWorkFolder(QDir(kWork));
    return kWork;
}

// Notes how many boxes had been shown when the installation step ended.
class FinishedAction : public SM::IStateAction
{
public:
    FinishedAction(const Boxes& rkBoxes, int* piBoxesAtFinish) : m_rkBoxes(rkBoxes), m_piBoxesAtFinish(piBoxesAtFinish) {}
    SM::State* execute(SM::MachineData*, bool* pbHandled) override
    {
        *m_piBoxesAtFinish = m_rkBoxes.texts.size();
        *pbHandled = true;
        return nullptr;
    }

private:
    const Boxes& m_rkBoxes;
    int* m_piBoxesAtFinish;
};

} // namespace

TEST(UpdatePass, TheRecordFollowsWhatWasReallyInstalledAndRemoved)
{
    const QString kInstall = InstallRoot();
    const QString kWork = freshPassFolders();

    // Installed: the program, "data" 1.0 and two modules the server no
    // longer lists; "stuck" is reached through a link and cannot go.
    writeFile(kInstall + QStringLiteral("/bin/CorvexMirror"), "#!/bin/sh\n");
    writeFile(kInstall + QStringLiteral("/data/a.txt"), "old a");
    writeFile(kInstall + QStringLiteral("/data/.keep"), "");
    writeFile(kInstall + QStringLiteral("/gone/g.txt"), "g");
    writeFile(kInstall + QStringLiteral("/elsewhere/s.txt"), "s");
    ASSERT_TRUE(QFile::link(kInstall + QStringLiteral("/elsewhere"), kInstall + QStringLiteral("/stuck")));
    const App::ModuleList kRecorded = App::ModuleList::fromByteArray(listXml(folderModule("data", "1.0.0-20080916174700")
        + folderModule("gone", "1.0.0-20080916174700") + folderModule("stuck", "1.0.0-20080916174700")),
        App::Module::FROM_RECORD);
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), kRecorded));

    // On the server: "data" 2.0, whose download cannot be copied (a link
    // leaving it), and a new module "fresh".
    const App::ModuleList kServer = App::ModuleList::fromByteArray(
        listXml(folderModule("data", "2.0.0-20090101000000") + folderModule("fresh", "1.0.0-20090101000000")));
    writeFile(kWork + QStringLiteral("/data/a.txt"), "new a");
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), kWork + QStringLiteral("/data/outside")));
    writeFile(kWork + QStringLiteral("/fresh/f.txt"), "f");

    App::Installation kInstallation;
    ASSERT_FALSE(kInstallation.isFreshInstall());
    ListOnlyLoader kLoader(kServer);
    D::InstallThread kThread(&kInstallation, &kLoader, false);
    kThread.setModules(kInstallation.getModules().newerModules(kServer));
    ASSERT_EQ(kThread.getModules().count(), 2);
    kThread.start();
    ASSERT_TRUE(kThread.wait(20000));

    App::ModuleList kAfter;
    ASSERT_TRUE(App::readRecord(kInstall + QStringLiteral("/config.dat"), &kAfter));
    QMap<QString, QString> kVersions;
    for (int i = 0; i < kAfter.count(); ++i)
        kVersions.insert(kAfter.at(i)->getName(), kAfter.at(i)->getVersion().toString());
    const QMap<QString, QString> kExpected = {
        { QStringLiteral("Launcher"), QStringLiteral("1.5.2-20080916174700") },
        { QStringLiteral("data"), QStringLiteral("1.0.0-20080916174700") },
        { QStringLiteral("fresh"), QStringLiteral("1.0.0-20090101000000") },
        { QStringLiteral("stuck"), QStringLiteral("1.0.0-20080916174700") },
    };
    EXPECT_EQ(kVersions, kExpected);
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/data/a.txt")), "old a");
    EXPECT_TRUE(QFileInfo::exists(kInstall + QStringLiteral("/data/.keep")));
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/fresh/f.txt")), "f");
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/gone")));
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/elsewhere/s.txt")), "s");

    QDir(kInstall).removeRecursively();
}

TEST(UpdatePass, AnUpdateRefusedByALinkInsideTheInstallationIsToldBeforeTheOldVersionStarts)
{
    // "data" is a link the installer did not make, leading out of the
    // installation: its update is refused, and the user hears of it before
    // the installed version is started; the module that could be updated is.
    const QString kInstall = InstallRoot();
    const QString kWork = freshPassFolders();
    const QString kOutside = RootPath(QStringLiteral("passoutside"));
    QDir(kOutside).removeRecursively();
    writeFile(kInstall + QStringLiteral("/bin/CorvexMirror"), "#!/bin/sh\n");
    writeFile(kInstall + QStringLiteral("/help/a.txt"), "old help");
    writeFile(kOutside + QStringLiteral("/a.txt"), "outside");
    ASSERT_TRUE(QFile::link(kOutside, kInstall + QStringLiteral("/data")));
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), App::ModuleList::fromByteArray(
        listXml(folderModule("data", "1.0.0-20080916174700") + folderModule("help", "1.0.0-20080916174700")),
        App::Module::FROM_RECORD)));
    const App::ModuleList kServer = App::ModuleList::fromByteArray(
        listXml(folderModule("data", "2.0.0-20090101000000") + folderModule("help", "2.0.0-20090101000000")));
    writeFile(kWork + QStringLiteral("/data/a.txt"), "new a");
    writeFile(kWork + QStringLiteral("/help/a.txt"), "new help");

    Boxes kBoxes;
    int iBoxesAtFinish = -1;
    {
        App::Installation kInstallation;
        ASSERT_FALSE(kInstallation.isFreshInstall());
        ListOnlyLoader kLoader(kServer);
        D::UpdateStatus kProgress;
        D::ThirdPartyState kStep(&kLoader, &kInstallation, &kProgress);
        D::ThirdPartyState* pkStep = &kStep;
        SM::StateMachine kMachine(pkStep);
        kMachine.addState(pkStep);
        pkStep->setAction(QLatin1String(D::EVENT_POST_INSTALL_FINISHED), new FinishedAction(kBoxes, &iBoxesAtFinish));
        pkStep->setModules(kInstallation.getModules().newerModules(kServer));
        kMachine.start();
        // The thread's end reaches the state as a queued signal; events are
        // handled directly (an event loop of an earlier test may have been
        // told to quit).
        ASSERT_TRUE(pkStep->getThread()->wait(20000));
        QElapsedTimer kClock;
        kClock.start();
        while (iBoxesAtFinish < 0 && kClock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_GE(iBoxesAtFinish, 0);
        EXPECT_EQ(pkStep->getThread()->getNotUpdated(), QStringList() << QStringLiteral("data"));
    }
    ASSERT_EQ(iBoxesAtFinish, 1) << kBoxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(kBoxes.texts.value(0).contains(QStringLiteral("data"))) << kBoxes.texts.value(0).toStdString();
    EXPECT_EQ(readFile(kOutside + QStringLiteral("/a.txt")), "outside");
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/help/a.txt")), "new help");
    QDir(kInstall).removeRecursively();
    QDir(kOutside).removeRecursively();
}

TEST(UpdatePass, UpdatingOneModuleOfASharedFolderKeepsTheOtherModulesFiles)
{
    // "App" and "Tool" are file modules that both install into "bin", and
    // "Plugins" a folder module inside it. Updating "App" replaces what
    // "App" installed and nothing of the others, whether the record names
    // each module's file (file="...") or, written by an earlier Launcher,
    // does not; and when "Tool" is offered too but cannot be installed,
    // its installed file stays as the record says.
    const QString kInstall = InstallRoot();
    auto fileModule = [](const char* acName, const char* acVersion, const char* acLocation, const QByteArray& rkFile) {
        return QByteArray("<module name=\"") + acName + "\" version=\"" + acVersion + "\" location=\"" + acLocation
            + "\" destination=\"bin\" size=\"1\" mode=\"file\" option=\"none\""
            + (rkFile.isEmpty() ? QByteArray() : " file=\"" + rkFile + "\"") + "/>";
    };
    const QByteArray kPlugins = "<module name=\"Plugins\" version=\"1.0.0-20080916174700\" location=\"plugins\""
        " destination=\"bin/plugins\" size=\"1\" mode=\"folder\" option=\"none\"/>";
    for (bool bRecordNamesFiles : { false, true })
    {
        for (bool bToolOffered : { false, true })
        {
            SCOPED_TRACE(std::string(bRecordNamesFiles ? "the record names the files" : "the record names no file")
                + (bToolOffered ? ", a new Tool offered without its download" : ""));
            const QString kWork = freshPassFolders();

            // The previous App installed bin/CorvexMirror, or bin/OldMirror
            // when the record says so: that one goes.
            writeFile(kInstall + QStringLiteral("/bin/CorvexMirror"), "old program");
            if (bRecordNamesFiles)
                writeFile(kInstall + QStringLiteral("/bin/OldMirror"), "old program");
            writeFile(kInstall + QStringLiteral("/bin/kxtool"), "tool 1");
            writeFile(kInstall + QStringLiteral("/bin/plugins/p.so"), "plugin 1");
            ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), App::ModuleList::fromByteArray(
                listXml(fileModule("App", "1.0.0-20080916174700", "", bRecordNamesFiles ? "OldMirror" : "")
                    + fileModule("Tool", "1.0.0-20080916174700", "", bRecordNamesFiles ? "kxtool" : "")
                    + kPlugins),
                App::Module::FROM_RECORD)));

            const App::ModuleList kServer = App::ModuleList::fromByteArray(
                listXml(fileModule("App", "2.0.0-20090101000000", "bin/CorvexMirror", "")
                    + fileModule("Tool", bToolOffered ? "2.0.0-20090101000000" : "1.0.0-20080916174700", "tools/kxtool", "")
                    + kPlugins));
            writeFile(kWork + QStringLiteral("/bin/CorvexMirror"), "new program");

            {
                App::Installation kInstallation;
                ASSERT_FALSE(kInstallation.isFreshInstall());
                ListOnlyLoader kLoader(kServer);
                D::InstallThread kThread(&kInstallation, &kLoader, false);
                kThread.setModules(kInstallation.getModules().newerModules(kServer));
                kThread.start();
                ASSERT_TRUE(kThread.wait(20000));
                EXPECT_EQ(kThread.getNotUpdated(), bToolOffered ? QStringList{ QStringLiteral("Tool") } : QStringList());
            }

            QMap<QString, QByteArray> kFiles = files(kInstall);
            kFiles.remove(QStringLiteral("config.dat"));
            const QMap<QString, QByteArray> kExpected = {
                { QStringLiteral("bin/CorvexMirror"), "new program" },
                { QStringLiteral("bin/kxtool"), "tool 1" },
                { QStringLiteral("bin/plugins/p.so"), "plugin 1" },
            };
            EXPECT_EQ(kFiles, kExpected) << QStringList(kFiles.keys()).join(QLatin1Char(' ')).toStdString();

            // The record agrees: App at its new version under its new file
            // name, Tool and Plugins as they were.
            App::ModuleList kAfter;
            ASSERT_TRUE(App::readRecord(kInstall + QStringLiteral("/config.dat"), &kAfter));
            ASSERT_TRUE(kAfter.value(QStringLiteral("App")) && kAfter.value(QStringLiteral("Tool")));
            EXPECT_EQ(kAfter.value(QStringLiteral("App"))->getVersion().toString(), QStringLiteral("2.0.0-20090101000000"));
            EXPECT_EQ(kAfter.value(QStringLiteral("App"))->getFileName(), QStringLiteral("CorvexMirror"));
            EXPECT_EQ(kAfter.value(QStringLiteral("Tool"))->getVersion().toString(), QStringLiteral("1.0.0-20080916174700"));
            EXPECT_EQ(kAfter.value(QStringLiteral("Tool"))->getFileName(),
                bRecordNamesFiles ? QStringLiteral("kxtool") : QString());
            EXPECT_TRUE(kAfter.contains(QStringLiteral("Plugins")));
        }
    }
    QDir(kInstall).removeRecursively();
}

TEST(UpdatePass, AnObsoleteModuleWhoseRemovalStopsIsNotRecordedAsInstalled)
{
    // The server no longer lists "gone"; its removal deletes a file, then
    // stops (a folder of it turned into a link, as a kill stops it). The
    // record must not go on naming a module that is no longer whole.
    const QString kInstall = InstallRoot();
    const QString kWork = freshPassFolders();
    writeFile(kInstall + QStringLiteral("/bin/CorvexMirror"), "#!/bin/sh\n");
    const QMap<QString, QByteArray> kGone = { { "a0", "g" }, { "a1", "g" }, { "sub/c", "g" } };
    for (auto it = kGone.begin(); it != kGone.end(); ++it)
        writeFile(kInstall + QStringLiteral("/gone/") + it.key(), it.value());
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), App::ModuleList::fromByteArray(
        listXml(folderModule("gone", "1.0.0-20080916174700")), App::Module::FROM_RECORD)));
    const App::ModuleList kServer = App::ModuleList::fromByteArray(listXml(QByteArray()));

    const QString kStash = RootPath(QStringLiteral("passstash"));
    QDir(kStash).removeRecursively();
    QString kCut;
    namespace FS = Kx::Installer::Core::FileSystem;
    FS::Testing::setWalkHook([&](FS::Testing::WalkPoint ePoint, const QString& rkPath) {
        if (ePoint != FS::Testing::BEFORE_ENTERING || !kCut.isEmpty() || !rkPath.endsWith(QLatin1String("/sub")))
            return;
        kCut = rkPath;
        const QString kFolder = QFileInfo(rkPath).absolutePath();
        QFile::remove(kFolder + QStringLiteral("/a0"));
        QDir().rename(rkPath, kStash);
        QFile::link(kStash, rkPath);
    });
    {
        App::Installation kInstallation;
        ListOnlyLoader kLoader(kServer);
        D::InstallThread kThread(&kInstallation, &kLoader, false);
        kThread.start();
        ASSERT_TRUE(kThread.wait(20000));
    }
    FS::Testing::setWalkHook(FS::Testing::WalkHook());
    ASSERT_FALSE(kCut.isEmpty());
    QFile::remove(kCut);
    QDir().rename(kStash, kCut);

    App::ModuleList kAfter;
    ASSERT_TRUE(App::readRecord(kInstall + QStringLiteral("/config.dat"), &kAfter));
    if (kAfter.contains(QStringLiteral("gone")))
    {
        EXPECT_EQ(files(kInstall + QStringLiteral("/gone")), kGone);
    }
    QDir(kInstall).removeRecursively();
}

namespace {

// The application's settings as they were when the test started, put back
// when it ends.
struct SettingsRestore
{
    Kx::Settings saved = Kx::App::Get().GetSettings();
    ~SettingsRestore() { restoreSettings(saved); }
};

} // namespace

TEST(UpdatePass, AnUninstallationThatLeavesSomethingSaysWhat)
{
    // A module reached through a link is never removed through it: the
    // uninstallation says what remains instead of reporting success.
    const SettingsRestore kRestore;
    Boxes kBoxes;
    const QString kInstall = InstallRoot();
    QDir(kInstall).removeRecursively();
    writeFile(kInstall + QStringLiteral("/bin/CorvexMirror"), "#!/bin/sh\n");
    writeFile(RootPath(QStringLiteral("passelsewhere/s.txt")), "s");
    ASSERT_TRUE(QFile::link(RootPath(QStringLiteral("passelsewhere")), kInstall + QStringLiteral("/stuck")));
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), App::ModuleList::fromByteArray(
        listXml(folderModule("stuck", "1.0.0-20080916174700")), App::Module::FROM_RECORD)));

    Kx::Installer::Uninstaller().removeInstallation();
    ASSERT_EQ(kBoxes.texts.size(), 1);
    EXPECT_FALSE(kBoxes.texts.at(0).contains(QStringLiteral("successfully"))) << kBoxes.texts.at(0).toStdString();
    EXPECT_TRUE(kBoxes.texts.at(0).contains(kInstall + QStringLiteral("/stuck"))) << kBoxes.texts.at(0).toStdString();
    EXPECT_EQ(readFile(RootPath(QStringLiteral("passelsewhere/s.txt"))), "s");
    QFile::remove(kInstall + QStringLiteral("/stuck"));
    QDir(kInstall).removeRecursively();
}

TEST(UpdatePass, AnUninstallationThatCannotDeleteSomethingNamesItAndWhy)
{
    // A module's folder holds a folder whose content cannot be deleted (as
    // one read-only to its owner's removal): the box names the entry that
    // stayed and the system's reason; the record stays, so that a new
    // installation takes what is left as the Launcher's own and clears it.
    namespace FS = Kx::Installer::Core::FileSystem;
    const SettingsRestore kRestore;
    Boxes kBoxes;
    const QString kInstall = InstallRoot();
    QDir(kInstall).removeRecursively();
    writeFile(kInstall + QStringLiteral("/kept/locked/f"), "f");
    writeFile(kInstall + QStringLiteral("/kept/g"), "g");
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), App::ModuleList::fromByteArray(
        listXml(folderModule("kept", "1.0.0-20080916174700")), App::Module::FROM_RECORD)));
    const QString kStash = RootPath(QStringLiteral("locked-stash"));
    QDir(kStash).removeRecursively();
    QString kCut;
    FS::Testing::setWalkHook([&](FS::Testing::WalkPoint ePoint, const QString& rkPath) {
        if (ePoint != FS::Testing::BEFORE_ENTERING || !kCut.isEmpty() || QFileInfo(rkPath).fileName() != QLatin1String("locked"))
            return;
        kCut = rkPath;
        QDir().rename(rkPath, kStash);
        QFile::link(kStash, rkPath);
    });
    Kx::Installer::Uninstaller().removeInstallation();
    FS::Testing::setWalkHook(FS::Testing::WalkHook());
    ASSERT_FALSE(kCut.isEmpty());
    ASSERT_EQ(kBoxes.texts.size(), 1);
    const QString kBox = kBoxes.texts.at(0);
    EXPECT_FALSE(kBox.contains(QStringLiteral("successfully"))) << kBox.toStdString();
    EXPECT_TRUE(kBox.contains(kCut + QStringLiteral(": ") + qt_error_string(ENOTDIR))) << kBox.toStdString();
    App::ModuleList kRecorded;
    EXPECT_TRUE(App::readRecord(kInstall + QStringLiteral("/config.dat"), &kRecorded));
    QFile::remove(kCut);
    QDir().rename(kStash, kCut);

    // A new installation into the folder: what the Launcher left goes.
    Kx::App::Get().EditSettings().m_sPathRoot = kInstall;
    EXPECT_TRUE(D::removeOwnInstallFolder());
    EXPECT_EQ(files(kInstall).keys(), QStringList() << QStringLiteral("config.dat"));
    QDir(kInstall).removeRecursively();
}
