// The deployed Launcher from end to end: the program alone (no library
// beside it, nothing pointing it at the build's libraries) installing the
// product, its self-update and the starts after it, a
// hand-over whose Launcher does not start, the single-instance guard, the
// update's window closed, what ended runs leave behind and a disk that
// fills up while modules arrive.
#include "E2EFixture.h"
#include "KxSingleInstance.h"

#include "KxAutopilot.h"
#include "KxWorkFolders.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <memory>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KxE2E;

namespace {

const char* const kNewerVersion = "1.5.3-20090101000000";

QString newerLauncherBinary()
{
    return QStringLiteral(KX_LAUNCHER_NEWER_BIN);
}

// The server offers this program as its Launcher, in this version.
void offerLauncher(ServerTree& rkTree, const QByteArray& rkProgram, const QByteArray& rkVersion)
{
    rkTree.put(QStringLiteral("app/Launcher"), rkProgram);
    QFile::setPermissions(rkTree.path(QStringLiteral("app/Launcher")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    rkTree.launcherVersion = rkVersion;
    rkTree.launcherSize = rkProgram.size();
    rkTree.writeList();
}

// Something newer on the server: the data module.
void raiseData(ServerTree& rkTree, int iSize, int iSeed, const QByteArray& rkVersion)
{
    rkTree.data[QStringLiteral("a.bin")] = pattern(iSize, iSeed);
    rkTree.put(QStringLiteral("data/a.bin"), rkTree.data.value(QStringLiteral("a.bin")));
    rkTree.dataVersion = rkVersion;
    rkTree.writeList();
}

// The FTP server of the test on the tree, with a scripted fault.
bool startFaultyServer(ServerProcess* pkServer, const ServerTree& rkTree, const QStringList& rkFault)
{
    return pkServer->start(QStringLiteral("ftp_fixture.py"),
        QStringList() << QStringLiteral("--root") << rkTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                      << QStringLiteral("--password") << QLatin1String(kPassword) << rkFault);
}

// Runs it with its pages pressed by itself and every window pictured.
LauncherRun runByItself(const QString& rkProgram, const QStringList& rkArguments, const QString& rkPictures,
    QMap<QString, QString> kEnvironment = QMap<QString, QString>())
{
    QDir(rkPictures).removeRecursively();
    kEnvironment.insert(QLatin1String(Kx::Installer::AUTOPILOT_VARIABLE), QStringLiteral("250"));
    kEnvironment.insert(QLatin1String(Kx::Installer::PICTURES_VARIABLE), rkPictures);
    return runLauncher(rkProgram, rkArguments, QStringList(), 60000, kEnvironment);
}

class LauncherDeployment : public LauncherE2E
{
protected:
    void SetUp() override
    {
        LauncherE2E::SetUp();
        QDir(RootPath(QStringLiteral("tmp"))).removeRecursively();
        QDir().mkpath(RootPath(QStringLiteral("tmp")));
    }

    // A first installation through the wizard; the product has started.
    void install(ServerTree& rkTree)
    {
        ASSERT_TRUE(m_kServers.start(rkTree));
        installAndStart();
        ASSERT_FALSE(HasFatalFailure());
        QFile::remove(launchedFile());
    }
};

} // namespace

TEST_F(LauncherDeployment, FirstInstallationSelfUpdateAndNextStartOfTheDeployedLauncher)
{
    // The first installation by the Launcher a person downloaded.
    ServerTree kTree(QStringLiteral("selfupdate"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    const QString kPictures = RootPath(QStringLiteral("pictures-first"));
    LauncherRun kRun = runByItself(deployedLauncher(), QStringList(), kPictures);
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    ASSERT_TRUE(launchedIn(InstallRoot()));
    ASSERT_TRUE(waitNoLauncher());
    QMap<QString, QByteArray> kInstalled = files(InstallRoot());
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Launcher")), QLatin1String(kLauncherVersion));
    EXPECT_TRUE(kRun.boxes.isEmpty()) << kRun.boxes.toStdString();
    const QString kWindows = QString::fromUtf8(readFile(kPictures + QStringLiteral("/windows.txt")));
    for (const char* acPage : { "-licence: ", "-finished: " })
    {
        EXPECT_TRUE(kWindows.contains(QLatin1String(acPage))) << acPage << "\n" << kWindows.toStdString();
    }
    // Installed as a module delivers it: the Launcher alone.
    EXPECT_EQ(QDir(InstallRoot() + QStringLiteral("/app")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList() << QStringLiteral("Launcher"));
    EXPECT_EQ(workFolders(), QStringList());
    QFile::remove(launchedFile());

    // The server offers a newer build of the Launcher: the installed one
    // hands over to it, and it carries the update through.
    offerLauncher(kTree, readFile(newerLauncherBinary()), kNewerVersion);
    kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok" << "Ok");
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    ASSERT_TRUE(waitFor([] { return recordedModules(InstallRoot()).value(QStringLiteral("Launcher")) == QLatin1String(kNewerVersion); }, 30000))
        << kRun.boxes.toStdString();
    ASSERT_TRUE(launchedIn(InstallRoot()));
    ASSERT_TRUE(waitNoLauncher());
    EXPECT_EQ(readFile(installedLauncher()), readFile(newerLauncherBinary()));
    EXPECT_TRUE(QFileInfo(installedLauncher()).isExecutable());
    EXPECT_EQ(workFolders(), QStringList());

    // The installed Launcher is the newer one, its code and its version.
    kRun = runLauncher(installedLauncher(), QStringList() << QStringLiteral("--version"));
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("Version : ") + QLatin1String(kNewerVersion))) << kRun.boxes.toStdString();

    // The next start runs that version: no hand-over, no question, the
    // product starts, nothing is left behind.
    QFile::remove(launchedFile());
    kRun = runLauncher(installedLauncher(), QStringList());
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.log.contains(QStringLiteral("Current version : \"") + QLatin1String(kNewerVersion)));
    EXPECT_FALSE(kRun.log.contains(QStringLiteral("Event received : Update dispo updater")));
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("An update is available"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_TRUE(waitNoLauncher());
    EXPECT_EQ(workFolders(), QStringList());
}

TEST_F(LauncherDeployment, StartsDuringASelfUpdatesHandOverLeaveTheUpdateToTheNewLauncher)
{
    // A newer Launcher and newer data on the server. While the installed
    // Launcher hands over to the new one, which carries the update the
    // person accepts through, the person starts the product again and
    // again: each start is told a Launcher runs, and the update is done.
    ServerTree kTree(QStringLiteral("handover-starts"));
    kTree.standard();
    install(kTree);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitNoLauncher());
    offerLauncher(kTree, readFile(newerLauncherBinary()), kNewerVersion);
    raiseData(kTree, 300000, 81, "1.1.0-20090101000000");
    LauncherProcess kUpdating(installedLauncher(), QStringList(), QStringList() << "Ok" << "Ok");
    ASSERT_TRUE(waitFor([&] {
        return Kx::Installer::SingleInstance::holderProcess(QStringLiteral("CorvexMirror")) == kUpdating.processId();
    }, 20000));
    auto updated = [] {
        return recordedModules(InstallRoot()).value(QStringLiteral("Data")) == QLatin1String("1.1.0-20090101000000");
    };
    // A new start every 50 ms, each left to run, until the update is done.
    std::vector<std::unique_ptr<LauncherProcess>> kStarts;
    QElapsedTimer kPace;
    while (kStarts.size() < 60 && !updated())
    {
        kPace.start();
        kStarts.emplace_back(new LauncherProcess(installedLauncher(), QStringList(), QStringList() << "Cancel"));
        waitFor([&] { return kPace.elapsed() >= 50; }, 1000);
    }
    const int iStarts = int(kStarts.size());
    for (std::unique_ptr<LauncherProcess>& rspkStart : kStarts)
    {
        const LauncherRun kRun = rspkStart->finish(30000);
        EXPECT_TRUE(kRun.finished);
        EXPECT_EQ(kRun.exitCode, 0);
        // Told a Launcher runs; or, once the update has ended, a start that
        // finds nothing newer and says nothing.
        EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("is already running")) || kRun.boxes.isEmpty())
            << kRun.boxes.toStdString();
    }
    EXPECT_GT(iStarts, 1) << "the update ended before the starts came: the test proves nothing";
    ASSERT_TRUE(waitFor(updated, 60000));
    ASSERT_TRUE(waitNoLauncher());
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Launcher")), QLatin1String(kNewerVersion));
    const QString kBoxes = kUpdating.boxesSoFar();
    EXPECT_FALSE(kBoxes.contains(QStringLiteral("already running"))) << kBoxes.toStdString();
    EXPECT_FALSE(kBoxes.contains(QStringLiteral("An internal error"))) << kBoxes.toStdString();
    EXPECT_EQ(workFolders(), QStringList());
}

namespace {

struct BrokenLauncher
{
    const char* name;
    QByteArray program;
};

} // namespace

TEST_F(LauncherDeployment, AHandOverWhoseLauncherDoesNotStartStartsTheInstalledProduct)
{
    ServerTree kTree(QStringLiteral("badhandover"));
    kTree.standard();
    install(kTree);
    ASSERT_FALSE(HasFatalFailure());
    const QMap<QString, QByteArray> kBefore = files(InstallRoot());
    const BrokenLauncher kCases[] = {
        { "ends at once", "#!/bin/sh\nexit 3\n" },
        { "is no program", pattern(5000, 41) },
    };
    for (const BrokenLauncher& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        offerLauncher(kTree, rkCase.program, "1.5.9-20100101000000");
        QFile::remove(launchedFile());
        const LauncherRun kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok");
        EXPECT_TRUE(kRun.finished);
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("For now, use current version of Corvex Virtual Mirror")))
            << kRun.boxes.toStdString();
        EXPECT_TRUE(launchedIn(InstallRoot()));
        EXPECT_TRUE(waitNoLauncher());
        EXPECT_EQ(files(InstallRoot()), kBefore);
        EXPECT_EQ(workFolders(), QStringList());
    }
}

TEST_F(LauncherDeployment, ASecondLauncherIsRefusedWhateverItsTemporaryFolders)
{
    QDir().mkpath(RootPath(QStringLiteral("tmp-other")));
    QDir().mkpath(RootPath(QStringLiteral("run-other")));
    QFile::setPermissions(RootPath(QStringLiteral("run-other")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QMap<QString, QString> kEnvironments[] = {
        { { QStringLiteral("TMPDIR"), RootPath(QStringLiteral("tmp-other")) } },
        { { QStringLiteral("XDG_RUNTIME_DIR"), RootPath(QStringLiteral("run-other")) } },
        { { QStringLiteral("XDG_RUNTIME_DIR"), unsetVariable() } },
        { { QStringLiteral("TMPDIR"), unsetVariable() }, { QStringLiteral("XDG_RUNTIME_DIR"), unsetVariable() } },
    };
    Kx::Installer::SingleInstance kFirst(QStringLiteral("CorvexMirror"));
    ASSERT_FALSE(kFirst.isRunning());
    for (const QMap<QString, QString>& rkEnvironment : kEnvironments)
    {
        QString kName;
        for (auto it = rkEnvironment.begin(); it != rkEnvironment.end(); ++it)
            kName += it.key() + QLatin1Char('=') + it.value() + QLatin1Char(' ');
        SCOPED_TRACE(kName.toStdString());
        const LauncherRun kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("--version"), QStringList(),
            15000, rkEnvironment);
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("Corvex Virtual Mirror is already running"))) << kRun.boxes.toStdString();
        EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("About")));
    }
}

namespace {

// The name the guard's lock file once had in the temporary folder, which
// anyone could work out (and make first).
QString predictableLockName()
{
    const QByteArray kKey = QByteArray("CorvexMirror") + '\0' + QByteArray::number(uint(::geteuid())) + '\0'
        + RootPath(QStringLiteral("etc-xdg")).toUtf8();
    return QStringLiteral("kx-") + QString::fromLatin1(QCryptographicHash::hash(kKey, QCryptographicHash::Sha1).toHex().left(16))
        + QStringLiteral(".lock");
}

// Arguments of unshare that run the Launcher with "--version" where /tmp
// is a fresh shared folder (tmpfs, mode 1777, in a mount name space of its
// own; the run's root stays where it is) in which user 65534 first made the
// folder "kx-<this user's id>" and the given files. The Launcher runs from
// a copy in the run's root, as a module delivers it, since the build may lie
// below /tmp itself. The shell ends with 97 when the name space cannot be
// made.
QStringList withForeignFilesInTmp(const QStringList& rkFiles)
{
    const QString kProgram = deployedLauncher(QStringLiteral("unshared"));
    if (!QFileInfo(kProgram).isExecutable())
        return QStringList();
    QString kPlant = QStringLiteral("mkdir /tmp/kx-%1").arg(uint(::geteuid()));
    for (const QString& rkFile : rkFiles)
        kPlant += QStringLiteral(" && : > /tmp/") + rkFile;
    return QStringList() << QStringLiteral("--mount") << QStringLiteral("--propagation") << QStringLiteral("private")
                         << QStringLiteral("sh") << QStringLiteral("-c")
                         << QStringLiteral("cd \"$0\" && mount -t tmpfs -o mode=1777 kx-tmp /tmp && mkdir -p \"$0\" && mount --no-canonicalize --bind . \"$0\" "
                                           "|| exit 97; setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '%1' || exit 98; "
                                           "exec \"$1\" --version").arg(kPlant)
                         << Root() << kProgram;
}

} // namespace

TEST_F(LauncherDeployment, AnotherUsersFilesInTheTemporaryFolderNeverStopTheGuard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to be made";
    struct Case
    {
        const char* name;
        bool plantLock;     // the other user made the old lock file too
        bool holdGuard;     // this test holds the guard meanwhile
        bool refused;
    };
    const Case kCases[] = {
        { "the old lock file made by another user: the Launcher starts", true, false, false },
        { "another Launcher runs, with another temporary folder: refused", false, true, true },
    };
    const QString kOtherTemporary = RootPath(QStringLiteral("tmp-other"));
    QDir().mkpath(kOtherTemporary);
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        std::unique_ptr<Kx::Installer::SingleInstance> spkFirst;
        if (rkCase.holdGuard)
        {
            spkFirst.reset(new Kx::Installer::SingleInstance(QStringLiteral("CorvexMirror")));
            ASSERT_FALSE(spkFirst->isRunning());
        }
        const QStringList kUnshare =
            withForeignFilesInTmp(rkCase.plantLock ? QStringList() << predictableLockName() : QStringList());
        ASSERT_FALSE(kUnshare.isEmpty()) << "the Launcher could not be copied into the run's root";
        const LauncherRun kRun = runLauncher(QStringLiteral("unshare"), kUnshare, QStringList(),
            15000, { { QStringLiteral("TMPDIR"), rkCase.holdGuard ? kOtherTemporary : QStringLiteral("/tmp") } });
        if (kRun.exitCode == 97 || (kRun.exitCode == 1 && kRun.boxes.isEmpty() && kRun.log.contains(QStringLiteral("unshare"))))
            GTEST_SKIP() << "no private mount name space here: " << kRun.log.toStdString();
        ASSERT_NE(kRun.exitCode, 98) << kRun.log.toStdString();
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_EQ(kRun.boxes.contains(QStringLiteral("Corvex Virtual Mirror is already running")), rkCase.refused)
            << kRun.boxes.toStdString();
        EXPECT_EQ(kRun.boxes.contains(QStringLiteral("About")), !rkCase.refused) << kRun.boxes.toStdString();
    }
}

TEST_F(LauncherDeployment, AGuardFolderOthersCanChangeIsToldAndNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folders need root to be made";
    // Private folders of user 65534: its home and its run-time folder (as
    // a session variable left over from another user names it).
    const QString kShared = RootPath(QStringLiteral("shared"));
    const QString kForeignRuntime = kShared + QStringLiteral("/run-65534");
    const QString kForeignHome = kShared + QStringLiteral("/home-65534");
    for (const QString& rkFolder : { kForeignRuntime, kForeignHome })
    {
        QDir().mkpath(rkFolder);
        ASSERT_EQ(::chmod(QFile::encodeName(rkFolder).constData(), 0700), 0);
        ASSERT_EQ(::chown(QFile::encodeName(rkFolder).constData(), 65534, 65534), 0);
    }
    const QString kOwnRuntime = RootPath(QStringLiteral("run"));
    enum Setup { FOREIGN_GUARD, LINKED_GUARD, OPEN_GUARD, FOREIGN_HOME, NOTHING_LEFT, LINKED_ON_THE_WAY, NO_HOME, ROOT_HOME };
    struct Case
    {
        const char* name;
        Setup setup;
        const char* told;     // in the log; null: nothing refused
        bool started;
    };
    const Case kCases[] = {
        { "the user's own link on the way to the guard folder", LINKED_ON_THE_WAY, nullptr, true },
        { "the guard folder in the home folder belongs to another user", FOREIGN_GUARD, "belongs to another user", true },
        { "the guard folder in the home folder is a link", LINKED_GUARD, "is a link", true },
        { "the guard folder in the home folder is open to others", OPEN_GUARD, "may be written by other users", true },
        { "a home folder and a run-time folder of another user", FOREIGN_HOME, "belongs to another user", true },
        { "no folder at all can hold the guard", NOTHING_LEFT, "belongs to another user", false },
        { "HOME unset", NO_HOME, "names no home folder", true },
        { "HOME is the root", ROOT_HOME, "names no home folder", true },
    };
    // Without a home folder nothing is made at the top of the disk.
    const QString kTopGuard = QStringLiteral("/.local/state/kx-launcher");
    const bool bTopGuardBefore = QFileInfo::exists(kTopGuard);
    int iCase = 0;
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        const QString kHome = RootPath(QStringLiteral("home-%1").arg(++iCase));
        const QString kGuard = kHome + QStringLiteral("/.local/state/kx-launcher");
        QDir().mkpath(kHome + QStringLiteral("/.local/state"));
        QMap<QString, QString> kEnvironment = { { QStringLiteral("HOME"), kHome },
            { QStringLiteral("XDG_RUNTIME_DIR"), kOwnRuntime } };
        QString kRefused = kGuard;
        switch (rkCase.setup)
        {
        case FOREIGN_GUARD:
            QDir().mkpath(kGuard);
            ASSERT_EQ(::chown(QFile::encodeName(kGuard).constData(), 65534, 65534), 0);
            break;
        case LINKED_GUARD:
            QDir().mkpath(kHome + QStringLiteral("/elsewhere"));
            ASSERT_TRUE(QFile::link(kHome + QStringLiteral("/elsewhere"), kGuard));
            break;
        case OPEN_GUARD:
            QDir().mkpath(kGuard);
            ::chmod(QFile::encodeName(kGuard).constData(), 0777);
            break;
        case LINKED_ON_THE_WAY:
            QDir(kHome + QStringLiteral("/.local")).removeRecursively();
            QDir().mkpath(kHome + QStringLiteral("/disk/local"));
            ASSERT_TRUE(QFile::link(kHome + QStringLiteral("/disk/local"), kHome + QStringLiteral("/.local")));
            break;
        case NO_HOME:
        case ROOT_HOME:
            kEnvironment[QStringLiteral("HOME")] = rkCase.setup == NO_HOME ? unsetVariable() : QStringLiteral("/");
            kRefused = QStringLiteral("HOME");
            break;
        case FOREIGN_HOME:
        case NOTHING_LEFT:
            kEnvironment[QStringLiteral("HOME")] = kForeignHome;
            kEnvironment[QStringLiteral("XDG_RUNTIME_DIR")] = kForeignRuntime;
            kRefused = kForeignRuntime;
            if (rkCase.setup == NOTHING_LEFT)
                kEnvironment[QStringLiteral("TMPDIR")] = RootPath(QStringLiteral("no-such-folder"));
            break;
        }
        const QMap<QString, QByteArray> kForeignBefore = files(kShared);
        const LauncherRun kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("--version"), QStringList(),
            15000, kEnvironment);
        if (rkCase.told)
        {
            EXPECT_TRUE(kRun.log.contains(kRefused + QLatin1Char(' ') + QLatin1String(rkCase.told))) << kRun.log.toStdString();
        }
        else
        {
            EXPECT_FALSE(kRun.log.contains(QStringLiteral("not used for the guard"))) << kRun.log.toStdString();
            EXPECT_TRUE(QFileInfo(kHome + QStringLiteral("/disk/local/state/kx-launcher")).isDir());
        }
        if (rkCase.started)
        {
            EXPECT_EQ(kRun.exitCode, 0);
            EXPECT_TRUE(kRun.boxes.startsWith(QStringLiteral("About Corvex Virtual Mirror|"))) << kRun.boxes.toStdString();
        }
        else
        {
            EXPECT_EQ(kRun.exitCode, 1);
            EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("cannot start: it found no private folder")))
                << kRun.boxes.toStdString();
            EXPECT_TRUE(kRun.boxes.contains(kForeignRuntime)) << kRun.boxes.toStdString();
            EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("About")));
        }
        // Nothing was written into the other user's folders, and a folder
        // the run had to make for its guard went with it.
        EXPECT_EQ(files(kShared), kForeignBefore);
        EXPECT_EQ(files(kHome + QStringLiteral("/elsewhere")), (QMap<QString, QByteArray>()));
        EXPECT_EQ(workFolders(), QStringList());
        EXPECT_EQ(QFileInfo::exists(kTopGuard), bTopGuardBefore);
    }
}

TEST_F(LauncherDeployment, ClosingTheUpdateWindowDeclinesTheUpdateUnlessModulesAreBeingInstalled)
{
    ServerTree kTree(QStringLiteral("escape"));
    kTree.standard();
    install(kTree);
    ASSERT_FALSE(HasFatalFailure());
    const QMap<QString, QByteArray> kBefore = files(InstallRoot());

    // Escape while a module downloads (the server holds it back): the
    // download stops, its work folder goes, the installed version starts.
    raiseData(kTree, 300000, 51, "1.1.0-20090101000000");
    ServerProcess kStalling;
    ASSERT_TRUE(startFaultyServer(&kStalling, kTree, QStringList() << QStringLiteral("--fault") << QStringLiteral("stall")
        << QStringLiteral("--file") << QStringLiteral("a.bin") << QStringLiteral("--after") << QStringLiteral("1000")));
    m_kServers.writeDeployment(kStalling.port());
    startInstaller();
    ASSERT_NE(m_kParts.progress, nullptr) << "not an update";
    ASSERT_TRUE(waitFor([this] { return m_kParts.loader->isLoading() && m_kParts.progress->isVisible(); }, 20000));
    ASSERT_EQ(workFolders().size(), 1);
    const QStringList kAsked = m_kBoxes.texts;
    QTest::keyClick(m_kParts.progress, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([this] { return machineEnded(); }, 5000));
    // Declined, not failed: no error box (the server's silence would end
    // in one).
    EXPECT_EQ(m_kBoxes.texts, kAsked);
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(files(InstallRoot()), kBefore);
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Data")), QStringLiteral("1.0.0-20080916174700"));
    EXPECT_TRUE(waitFor([] { return workFolders().isEmpty(); }, 5000)) << workFolders().join(QLatin1Char(' ')).toStdString();
    kStalling.stop();
    drainQuit();
    m_kParts.progress->hide();

    // Escape while the modules are installed (a setup runs): the window
    // comes back and the update is carried through.
    const QString kStarted = RootPath(QStringLiteral("setup-started"));
    const QString kGo = RootPath(QStringLiteral("setup-go"));
    QFile::remove(kStarted);
    QFile::remove(kGo);
    kTree.put(QStringLiteral("redist/setup.sh"), "#!/bin/sh\ntouch '" + kStarted.toUtf8() + "'\ni=0\nwhile [ ! -f '"
            + kGo.toUtf8() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
    kTree.writeList();
    {
        QByteArray kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
        kList.replace("name=\"Redist\" version=\"1.0.0-20080916174700\"", "name=\"Redist\" version=\"1.1.0-20090101000000\"");
        kTree.put(QStringLiteral("modules-1.1.xml"), kList);
    }
    m_kServers.writeDeployment(m_kServers.ftp->port());
    QFile::remove(launchedFile());
    startInstaller();
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(kStarted); }, 20000));
    QTest::keyClick(m_kParts.progress, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_kParts.progress->isVisible());
    EXPECT_FALSE(machineEnded());
    writeFile(kGo, "go");
    EXPECT_TRUE(waitFor([this] { return machineEnded(); }, 30000));
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Data")), QStringLiteral("1.1.0-20090101000000"));
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QStringLiteral("1.1.0-20090101000000"));
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(workFolders(), QStringList());
}

TEST_F(LauncherDeployment, RunsRemoveWhatTheyMadeAndWhatKilledRunsLeft)
{
    // A first installation that does not fit: nothing of it stays.
    {
        ServerTree kTree(QStringLiteral("leftspace"));
        kTree.standard();
        ASSERT_TRUE(m_kServers.start(kTree));
        installWithoutSpace();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
        EXPECT_EQ(workFolders(), QStringList());
        drainQuit();
        wizard()->hide();
        m_kParts.connectionPage->hide();
    }

    // A capability test that fails, then Finish on its page: the
    // installation folder goes.
    {
        resetComputer();
        drainQuit();
        ServerTree kTree(QStringLiteral("leftfail"));
        kTree.standard();
        Servers kServers;
        ASSERT_TRUE(kServers.start(kTree));
        const QString kFailing = RootPath(QStringLiteral("test-fail.sh"));
        writeFile(kFailing, "#!/bin/sh\necho FAIL > test.txt\n");
        QFile::setPermissions(kFailing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        D::setTestProgram(kFailing);
        startInstaller();
        ASSERT_TRUE(waitFor([this] { return wizard()->currentId() == Wizard::PAGE_HARD_TEST; }, 30000));
        ASSERT_TRUE(QFileInfo::exists(InstallRoot()));
        QAbstractButton* pkFinish = wizard()->button(QWizard::FinishButton);
        ASSERT_TRUE(pkFinish->isVisible() && pkFinish->isEnabled());
        QTest::mouseClick(pkFinish, Qt::LeftButton);
        EXPECT_TRUE(waitFor([this] { return machineEnded(); }, 5000));
        EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
        EXPECT_EQ(workFolders(), QStringList());
        drainQuit();
        m_kParts.connectionPage->hide();
    }

    // Updates: declined, then killed while a module downloads; the next run
    // removes what the killed one left, and only that.
    resetComputer();
    drainQuit();
    ServerTree kTree(QStringLiteral("leftupdate"));
    kTree.standard();
    install(kTree);
    ASSERT_FALSE(HasFatalFailure());
    raiseData(kTree, 300000, 61, "1.1.0-20090101000000");
    LauncherRun kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Cancel");
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("An update is available"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(workFolders(), QStringList());

    // What is not a work folder of an ended Launcher stays: a folder named
    // like one without owner file, and one of this running process.
    writeFile(RootPath(QStringLiteral("tmp/k33pme00.kx.tmp/keep.txt")), "keep");
    const QString kMine = Kx::Installer::Core::WorkFolders::create();
    ASSERT_FALSE(kMine.isEmpty());

    ServerProcess kStalling;
    ASSERT_TRUE(startFaultyServer(&kStalling, kTree, QStringList() << QStringLiteral("--fault") << QStringLiteral("stall")
        << QStringLiteral("--file") << QStringLiteral("a.bin") << QStringLiteral("--after") << QStringLiteral("1000")));
    m_kServers.writeDeployment(kStalling.port());
    QProcess kLauncher;
    QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
    kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_LOG"), RootPath(QStringLiteral("boxes-left.log")));
    kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_ANSWERS"), QStringLiteral("Ok,Ok"));
    kEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    kEnvironment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    kLauncher.setProcessEnvironment(kEnvironment);
    kLauncher.setWorkingDirectory(Root());
    kLauncher.setStandardOutputFile(QProcess::nullDevice());
    kLauncher.setStandardErrorFile(RootPath(QStringLiteral("launcher-killed.log")));
    kLauncher.start(installedLauncher(), QStringList());
    ASSERT_TRUE(kLauncher.waitForStarted(10000));
    // Killed once the module is asked for (its work folder is made then).
    ASSERT_TRUE(waitFor([] {
        return readFile(RootPath(QStringLiteral("launcher-killed.log"))).contains("GET:\t/CorvexMirror/linux/data/a.bin");
    }, 20000)) << readFile(RootPath(QStringLiteral("launcher-killed.log"))).constData();
    ::kill(pid_t(kLauncher.processId()), SIGKILL);
    kLauncher.waitForFinished(5000);
    ASSERT_TRUE(waitNoLauncher());
    kStalling.stop();
    const QStringList kLeft = workFolders();
    ASSERT_EQ(kLeft.size(), 3) << kLeft.join(QLatin1Char(' ')).toStdString();

    m_kServers.writeDeployment(m_kServers.ftp->port());
    QFile::remove(launchedFile());
    kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok" << "Ok");
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(launchedIn(InstallRoot()));
    ASSERT_TRUE(waitNoLauncher());
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Data")), QStringLiteral("1.1.0-20090101000000"));
    QStringList kExpected = { QStringLiteral("k33pme00.kx.tmp"), QFileInfo(kMine).fileName() };
    kExpected.sort();
    EXPECT_EQ(workFolders(), kExpected);
    EXPECT_EQ(readFile(RootPath(QStringLiteral("tmp/k33pme00.kx.tmp/keep.txt"))), "keep");
    EXPECT_TRUE(Kx::Installer::Core::WorkFolders::remove(kMine));
}

namespace {

// Runs the program with a small file system of its own (tmpfs, in a mount
// name space of its own) over the folder; false when this system allows
// no such name space.
bool canMountPrivately()
{
    QProcess kProcess;
    kProcess.start(QStringLiteral("unshare"), QStringList() << QStringLiteral("-rm") << QStringLiteral("sh")
        << QStringLiteral("-c") << QStringLiteral("mount -t tmpfs -o size=64k tmpfs /mnt"));
    return kProcess.waitForFinished(10000) && kProcess.exitStatus() == QProcess::NormalExit && kProcess.exitCode() == 0;
}

QStringList onSmallDisk(const QString& rkFolder, const QString& rkSize, const QString& rkProgram)
{
    return QStringList() << QStringLiteral("-rm") << QStringLiteral("sh") << QStringLiteral("-c")
                         << QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$0\" && exec \"$@\"").arg(rkSize)
                         << rkFolder << rkProgram;
}

} // namespace

TEST_F(LauncherDeployment, ADiskThatFillsUpIsToldAsSuch)
{
    if (!canMountPrivately())
        GTEST_SKIP() << "no private mount name space here (unshare -rm): a full disk cannot be made";

    // An update whose work folder lies on a disk too small for the module.
    ServerTree kTree(QStringLiteral("fulldisk"));
    kTree.standard();
    install(kTree);
    ASSERT_FALSE(HasFatalFailure());
    const QMap<QString, QByteArray> kBefore = files(InstallRoot());
    raiseData(kTree, 400000, 71, "1.1.0-20090101000000");
    const QString kSmall = RootPath(QStringLiteral("tmp-small"));
    QDir().mkpath(kSmall);
    LauncherRun kRun = runLauncher(QStringLiteral("unshare"), onSmallDisk(kSmall, QStringLiteral("128k"), installedLauncher()),
        QStringList() << "Ok" << "Ok", 30000, { { QStringLiteral("TMPDIR"), kSmall } });
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("Not enough free space\\nPlease free "))) << kRun.boxes.toStdString();
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("An internal error occurs"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(kRun.log.contains(QStringLiteral("] 730 Not enough free space")));
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(files(InstallRoot()), kBefore);

    // A first installation onto a disk on which the modules' declared
    // sizes fit but their content does not; the Launcher deployed with a
    // capability test that passes, its pages pressed by itself.
    resetComputer();
    drainQuit();
    ServerTree kFirst(QStringLiteral("fulldiskfirst"));
    kFirst.standard();
    kFirst.data[QStringLiteral("big.bin")] = pattern(4000000, 72);
    kFirst.put(QStringLiteral("data/big.bin"), kFirst.data.value(QStringLiteral("big.bin")));
    kFirst.writeList();
    {
        QByteArray kList = readFile(kFirst.path(QStringLiteral("modules-1.1.xml")));
        kList.replace("size=\"" + QByteArray::number(4000000 + 50000 + 1234 + 1) + "\"", "size=\"51235\"");
        kFirst.put(QStringLiteral("modules-1.1.xml"), kList);
    }
    Servers kServers;
    ASSERT_TRUE(kServers.start(kFirst));
    QDir().mkpath(RootPath(QStringLiteral("opt")));
    const QString kPictures = RootPath(QStringLiteral("pictures-full"));
    kRun = runByItself(QStringLiteral("unshare"),
        onSmallDisk(RootPath(QStringLiteral("opt")), QStringLiteral("3m"), deployedLauncher()), kPictures);
    EXPECT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    // The final page tells it.
    const QString kWindows = QString::fromUtf8(readFile(kPictures + QStringLiteral("/windows.txt")));
    EXPECT_TRUE(kWindows.contains(QRegularExpression(QStringLiteral(
        "finished-error: .*An error occured while downloading Corvex Virtual Mirror\\..*"
        "Not enough free space\\\\nPlease free \\d+ MB"))))
        << kWindows.toStdString();
    EXPECT_FALSE(kWindows.contains(QStringLiteral("An internal error occurs"))) << kWindows.toStdString();
    EXPECT_TRUE(kRun.log.contains(QStringLiteral("] 730 Not enough free space")));
    EXPECT_FALSE(QFileInfo::exists(launchedFile()));
}
