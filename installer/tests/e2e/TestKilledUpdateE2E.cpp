// A setup module's update killed (SIGKILL) at four moments, then the next
// start as a person meets it: declining the update, nothing newer on the
// server, accepting it, a setup that fails, an uninstallation, and a new
// installation into the same folder. After each, every module is whole at
// the version the record names (nothing at all after an uninstallation),
// and the product starts.
#include "E2EFixture.h"

#include "KxApp.h"
#include "KxAutopilot.h"
#include "KxInstallLock.h"
#include "KxWorkFolders.h"
#include "run/OtherRun.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>

#include <memory>
#include <vector>

using namespace KxE2E;

namespace {

const int kSetupFiles = 12;

// The setup writes its files one by one into the folder it is given
// ("/DIR=<folder>"); half-way, it kills the Launcher (its keeper's parent)
// when KX_TEST_SETUP is "kill" (after making a folder "locked" read-only
// when it is "kill-locked"), and when it is "wait" it leaves its process
// id in "$KX_TEST_GATE.started" and waits (a minute at most) until the
// file KX_TEST_GATE exists; a failing one ends there with 1.
QByteArray setupScript(const QByteArray& rkVersion, bool bFails)
{
    return "#!/bin/sh\nd=\nfor a in \"$@\"; do case \"$a\" in /DIR=*) d=\"${a#/DIR=}\";; esac; done\n"
        "[ -n \"$d\" ] && mkdir -p \"$d\" || exit 1\ni=0\nwhile [ $i -lt " + QByteArray::number(kSetupFiles)
        + " ]; do\n  printf 'redist %s %s\\n' '" + rkVersion + "' $i > \"$d/f$i\"\n  if [ $i -eq "
        + QByteArray::number(kSetupFiles / 2) + " ]; then\n    [ \"$KX_TEST_SETUP\" = kill-locked ] && mkdir \"$d/locked\" && echo x > \"$d/locked/g\" && chmod a-w \"$d/locked\"\n"
        "    case \"$KX_TEST_SETUP\" in kill*) kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); exit 1;; esac\n"
        "    if [ \"$KX_TEST_SETUP\" = wait ]; then\n      echo $$ > \"$KX_TEST_GATE.s\" && mv \"$KX_TEST_GATE.s\" \"$KX_TEST_GATE.started\"\n"
        "      n=0; while [ ! -e \"$KX_TEST_GATE\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n    fi\n"
        + (bFails ? "    exit 1\n" : "") + "  fi\n  i=$((i+1))\ndone\nexit 0\n";
}

// Copies a folder whole, hidden entries and permissions included.
void copyAll(const QString& rkFrom, const QString& rkTo)
{
    QDir(rkTo).removeRecursively();
    QDir().mkpath(rkTo);
    QDirIterator kIt(rkFrom, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (kIt.hasNext())
    {
        const QString kPath = kIt.next();
        const QString kCopy = rkTo + QLatin1Char('/') + QDir(rkFrom).relativeFilePath(kPath);
        if (kIt.fileInfo().isDir())
            QDir().mkpath(kCopy);
        else
            QFile::copy(kPath, kCopy);
    }
}

// A moment the update is killed at: by the Launcher's test kill point or
// by the setup itself; the side entry the kill leaves.
struct Moment
{
    const char* name;
    const char* variable;
    const char* value;
    const char* leftover;
};

const Moment akMoments[] = {
    { "BeforeTheSetupStarts", "KX_TEST_KILL_AT", "setup-start@redist", ".redist.kxold." },
    { "WhileTheSetupRuns", "KX_TEST_SETUP", "kill", ".redist.kxold." },
    { "WhileTheOldCopyIsDeleted", "KX_TEST_KILL_AT", "deleting-old@redist", ".redist.kxdel." },
    { "BetweenTheTwoRenamesOfTheSwap", "KX_TEST_KILL_AT", "swap-between@bin", ".bin.kxold." },
};

void PrintTo(const Moment& rkMoment, std::ostream* pkOut)
{
    *pkOut << rkMoment.name;
}

// While it exists, the Launcher runs as an ordinary user (65534) who owns
// the installation and every folder it writes below the run's root; when
// it goes, they are this process's user's again.
class OrdinaryUser
{
public:
    OrdinaryUser()
    {
        QFile::setPermissions(Root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        launcherUser() = kUserId;
        handOver();
    }
    ~OrdinaryUser()
    {
        launcherUser() = -1;
        give(0);
        QFile::setPermissions(Root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The folders are the user's again, whatever this process wrote since.
    void handOver() { give(kUserId); }

private:
    static void give(int iUser)
    {
        for (const char* acFolder : { "opt", "home", "etc-xdg", "applications", "desktop", "tmp" })
        {
            const QString kFolder = RootPath(QLatin1String(acFolder));
            QStringList kPaths = { kFolder };
            QDirIterator kIt(kFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (kIt.hasNext())
                kPaths << kIt.next();
            for (const QString& rkPath : kPaths)
                ::lchown(QFile::encodeName(rkPath).constData(), uid_t(iUser), gid_t(iUser));
        }
    }
    static const int kUserId = 65534;
};

class KilledUpdateE2E : public ProductE2E<::testing::TestWithParam<Moment>>
{
protected:
    static void SetUpTestSuite()
    {
        startServers({ { "killed-v1", kV1, kV1, setupScript(kV1, false) }, { "killed-v2", kV2, kV2, setupScript(kV2, false) },
            { "killed-v3", kV2, kV3, setupScript(kV3, true) }, { "killed-v3-whole", kV3, kV3, setupScript(kV3, false) } });
    }

    // The server a run talks to: 0 offers version 1, 1 version 2, 2
    // version 2 with a setup of version 3 that fails, 3 version 3.
    static void useServer(int iServer) { ms_pkServers->use(iServer); }

    // The installation of version 1 as a first installation leaves it.
    static void installVersion1() { installProduct(product(kV1, kV1, kV1, kSetupFiles), ms_pkServers->moduleList(0)); }

    static void expectWholeAtRecord(const LauncherRun& rkRun,
        const QMap<QString, QByteArray>& rkUsers = QMap<QString, QByteArray>())
    {
        expectProductWholeAtRecord(rkRun, kSetupFiles, rkUsers);
    }

    // A first installation by the Launcher a person downloaded, pressing
    // its pages by itself, against the server of version 2.
    static void installAnew()
    {
        const QString kLauncher = deployedLauncher(QStringLiteral("killed-deployed"));
        useServer(1);
        QFile::remove(launchedFile());
        QMap<QString, QString> kEnvironment;
        kEnvironment.insert(QLatin1String(Kx::Installer::AUTOPILOT_VARIABLE), QStringLiteral("20"));
        const LauncherRun kRun = runLauncher(kLauncher, QStringList(), QStringList(), 60000, kEnvironment);
        ASSERT_TRUE(kRun.finished);
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kRun.boxes.toStdString();
        expectWholeAtRecord(kRun);
    }
};

} // namespace

TEST_P(KilledUpdateE2E, EveryNextStartFindsTheModulesWholeAtTheirRecordedVersion)
{
    const QString kInstall = InstallRoot();
    const QString kKilled = RootPath(QStringLiteral("killed-state"));
    const Moment& rkMoment = GetParam();
    struct NextStart
    {
        const char* name;
        int server;
        QStringList arguments;
        QStringList answers;
    };
    const QList<NextStart> kNextStarts = {
        { "a declined update", 1, {}, { "Cancel" } },
        { "nothing newer", 0, {}, {} },
        { "an accepted update", 1, {}, { "Ok", "Ok" } },
        { "a failing setup", 2, {}, { "Ok", "Ok" } },
        { "an uninstallation", 1, { "-uc" }, {} },
    };
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    useServer(1);
    QMap<QString, QString> kKill;
    kKill.insert(QLatin1String(rkMoment.variable), QLatin1String(rkMoment.value));
    const LauncherRun kKilledRun = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 30000, kKill);
    ASSERT_TRUE(kKilledRun.finished);
    ASSERT_EQ(kKilledRun.exitCode, -1) << "not killed";
    const QStringList kHidden = hiddenBelow(kInstall);
    ASSERT_TRUE(kHidden.join(QLatin1Char(' ')).contains(QLatin1String(rkMoment.leftover))) << kHidden.join(QLatin1Char(' ')).toStdString();
    // A kill while the old copy is deleted leaves part of it.
    int iDeleted = 0;
    for (const QString& rkEntry : kHidden)
        if (rkEntry.startsWith(QLatin1String(".redist.kxdel.")) && !rkEntry.contains(QLatin1Char('/')))
            for (int i = 0; i < kSetupFiles / 2; ++i)
                iDeleted += QFile::remove(kInstall + QLatin1Char('/') + rkEntry + QStringLiteral("/f%1").arg(i)) ? 1 : 0;
    EXPECT_EQ(iDeleted, QByteArray(rkMoment.leftover).contains(".kxdel.") ? kSetupFiles / 2 : 0);
    copyAll(kInstall, kKilled);

    for (const NextStart& rkNext : kNextStarts)
    {
        SCOPED_TRACE(rkNext.name);
        copyAll(kKilled, kInstall);
        setSettings(QStringLiteral("abc123"), kInstall, QStringLiteral("en"));
        QFile::remove(launchedFile());
        useServer(rkNext.server);
        const LauncherRun kRun = runLauncher(kInstall + QStringLiteral("/app/Launcher"), rkNext.arguments, rkNext.answers);
        ASSERT_TRUE(kRun.finished);
        EXPECT_EQ(kRun.exitCode, 0);
        if (rkNext.arguments.isEmpty())
        {
            expectWholeAtRecord(kRun);
            if (rkNext.server == 1 && !rkNext.answers.contains(QStringLiteral("Cancel")))
            {
                EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV2));
            }
            continue;
        }
        EXPECT_FALSE(QFileInfo::exists(kInstall)) << snapshot(kInstall).keys().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("successfully uninstalled"))) << kRun.boxes.toStdString();
        // A new installation into the same folder.
        installAnew();
    }

    // A new installation over what the kill left, its settings lost:
    // the folder holds an installation and is installed over.
    SCOPED_TRACE("a new installation over the killed one");
    copyAll(kKilled, kInstall);
    setSettings(QString(), QString(), QString());
    installAnew();
}

INSTANTIATE_TEST_SUITE_P(Killed, KilledUpdateE2E, ::testing::ValuesIn(akMoments),
    [](const ::testing::TestParamInfo<Moment>& rkInfo) { return std::string(rkInfo.param.name); });

TEST_F(LauncherE2E, AFirstInstallationGoesOverTheLaunchersOwnLeftovers)
{
    // The folder holds an installation whose settings are lost, with what
    // earlier runs of the Launcher left beside the places its record
    // names: copies set aside, staged or being deleted, a download's
    // temporary file.
    ServerTree kTree(QStringLiteral("leftovers"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    const QString kInstall = InstallRoot();
    QDir().mkpath(kInstall);
    ASSERT_TRUE(placeInstallation(kInstall, {}, readFile(kTree.path(QStringLiteral("modules-1.1.xml")))));
    writeFile(kInstall + QStringLiteral("/.bin.kxold.ab12cd34/CorvexMirror"), "old");
    writeFile(kInstall + QStringLiteral("/.app.kxdel.zz99zz99/Launcher"), "half");
    writeFile(kInstall + QStringLiteral("/data/.kxof.kxnew.a1b2c3d4/a.bin"), "staged");
    writeFile(kInstall + QStringLiteral("/bin/.CorvexMirror.kxdl.Ab12Cd"), "half a download");
    installAndStart();
    ASSERT_FALSE(HasFatalFailure());
    QMap<QString, QByteArray> kInstalled = files(kInstall);
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
}

TEST_F(LauncherE2E, AFirstInstallationNamesTheFolderOfAnotherProgram)
{
    ServerTree kTree(QStringLiteral("theirs"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    const QString kInstall = InstallRoot();
    writeFile(kInstall + QStringLiteral("/lib/libtheirs.so"), "theirs");
    writeFile(kInstall + QStringLiteral("/.bin.kxold.ab12cd34/CorvexMirror"), "old");
    startInstaller();
    ASSERT_TRUE(waitFor([this] { return wizard()->isVisible() && wizard()->currentId() == Wizard::PAGE_LICENSE; }, 30000));
    QTest::mouseClick(wizard()->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return wizard()->currentId() == Wizard::PAGE_FINISHED; }, 30000));
    QStringList kTexts;
    for (const QLabel* pkLabel : wizard()->GetFinishedPage()->findChildren<QLabel*>())
        if (pkLabel->isVisible())
            kTexts << pkLabel->text();
    const QString kShown = kTexts.join(QLatin1Char('\n'));
    EXPECT_TRUE(kShown.contains(QStringLiteral("The folder ") + kInstall + QStringLiteral(" holds files of another program")))
        << kShown.toStdString();
    EXPECT_FALSE(kShown.contains(QStringLiteral("Administrator"))) << kShown.toStdString();
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/lib/libtheirs.so")), "theirs");
    clickFinish();
}

namespace {

// Runs that meet on one installation while a setup module's update runs:
// the setup waits half-way until the test opens its gate.
class RunsMeetE2E : public KilledUpdateE2E
{
protected:
    void SetUp() override
    {
        KilledUpdateE2E::SetUp();
        m_kGate = RootPath(QStringLiteral("setup-gate"));
        for (const QString& rkFile : { m_kGate, m_kGate + QStringLiteral(".started"), m_kGate + QStringLiteral(".s") })
            QFile::remove(rkFile);
    }

    // The Launcher's environment: its own home folder (so its own
    // single-instance guard) and the setup told to wait at the gate.
    QMap<QString, QString> environment(const QString& rkHome, bool bWaitingSetup) const
    {
        QDir().mkpath(rkHome);
        QMap<QString, QString> kEnvironment;
        kEnvironment.insert(QStringLiteral("HOME"), rkHome);
        kEnvironment.insert(QStringLiteral("KX_TEST_SETUP"), bWaitingSetup ? QStringLiteral("wait") : unsetVariable());
        kEnvironment.insert(QStringLiteral("KX_TEST_GATE"), m_kGate);
        return kEnvironment;
    }

    // The process id of the setup, once it waits at the gate (0 when it
    // did not get there in time).
    qint64 waitingSetup() const
    {
        const QString kStarted = m_kGate + QStringLiteral(".started");
        if (!waitFor([&] { return QFileInfo::exists(kStarted); }, 30000))
            return 0;
        return readFile(kStarted).trimmed().toLongLong();
    }

    void openGate() const { writeFile(m_kGate, "go"); }

    // Another start while the setup waits: it says what it waits for, and
    // changes nothing while it waits. With the answer "Cancel" the person
    // gives up waiting and the run ends there.
    std::unique_ptr<LauncherProcess> startKeptWaiting(const QString& rkHome, const QStringList& rkAnswers = QStringList())
    {
        const QString kInstall = InstallRoot();
        const QMap<QString, qint64> kBefore = snapshot(kInstall);
        const QMap<QString, QByteArray> kFilesBefore = files(kInstall);
        const QStringList kWorkBefore = workFolders();
        QFile::remove(launchedFile());
        std::unique_ptr<LauncherProcess> spkRun(new LauncherProcess(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
            rkAnswers, environment(rkHome, false)));
        const QString kWaiting = QStringLiteral("An installation or update of Corvex Virtual Mirror is still finishing in ")
            + kInstall + QStringLiteral(" (");
        EXPECT_TRUE(waitFor([&] { return spkRun->boxesSoFar().contains(kWaiting); }, 30000)) << spkRun->boxesSoFar().toStdString();
        EXPECT_TRUE(spkRun->boxesSoFar().contains(QStringLiteral(" (process "))) << "the box names what it waits for";
        EXPECT_EQ(snapshot(kInstall), kBefore);
        EXPECT_TRUE(files(kInstall) == kFilesBefore);
        EXPECT_EQ(workFolders(), kWorkBefore);
        EXPECT_FALSE(QFileInfo::exists(launchedFile())) << "the product was started";
        return spkRun;
    }

    QString m_kGate;
};

} // namespace

TEST_F(RunsMeetE2E, ASecondLauncherWithAnotherHomeWaitsForAnUpdateInProgress)
{
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    useServer(1);
    const QString kInstall = InstallRoot();
    LauncherProcess kFirst(kInstall + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Ok" << "Ok",
        environment(RootPath(QStringLiteral("home-first")), true));
    ASSERT_GT(waitingSetup(), 0) << kFirst.finish(1000).log.toStdString();
    ASSERT_TRUE(hiddenBelow(kInstall).join(QLatin1Char(' ')).contains(QLatin1String(".redist.kxold.")));

    // One start gives up waiting; another waits for the update to end.
    const LauncherRun kCancelled = startKeptWaiting(RootPath(QStringLiteral("home-second")), { "Cancel" })->finish(30000);
    EXPECT_TRUE(kCancelled.finished);
    EXPECT_EQ(kCancelled.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(launchedFile())) << "the product was started";
    std::unique_ptr<LauncherProcess> spkWaiting = startKeptWaiting(RootPath(QStringLiteral("home-third")));
    openGate();
    const LauncherRun kRun = kFirst.finish(60000);
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("could not be updated"))) << kRun.boxes.toStdString();
    EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV2));
    expectWholeAtRecord(kRun);
    EXPECT_EQ(hiddenBelow(kInstall), QStringList());
    // The one that waited finds nothing newer and starts the product: the
    // second start since the waits began (it may come before the first
    // run's own has been checked).
    const LauncherRun kWaited = spkWaiting->finish(60000);
    EXPECT_TRUE(kWaited.finished);
    EXPECT_EQ(kWaited.exitCode, 0);
    EXPECT_FALSE(kWaited.boxes.contains(QStringLiteral("An update is available"))) << kWaited.boxes.toStdString();
    EXPECT_TRUE(waitFor([] { return readFile(launchedFile()).count("program=") == 2; }, 10000))
        << readFile(launchedFile()).constData() << kWaited.log.toStdString();
    EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV2));
}

TEST_F(RunsMeetE2E, ASetupThatOutlivesItsKilledLauncherKeepsTheInstallationUntilItEnds)
{
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    useServer(1);
    const QString kInstall = InstallRoot();
    const QString kHome = RootPath(QStringLiteral("home-first"));
    LauncherProcess kKilled(kInstall + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Ok" << "Ok",
        environment(kHome, true));
    const qint64 iSetup = waitingSetup();
    ASSERT_GT(iSetup, 0) << kKilled.finish(1000).log.toStdString();
    const QStringList kWork = workFolders();
    ASSERT_FALSE(kWork.isEmpty());
    // Killed as a crash or the out-of-memory killer would: its setup goes on.
    kKilled.kill();
    ASSERT_GT(Kx::Installer::Core::WorkFolders::processStartTicks(iSetup), 0u) << "the setup ended with its Launcher";

    // The next start, at once, waits (one gives up); the work folders stay.
    const LauncherRun kCancelled = startKeptWaiting(kHome, { "Cancel" })->finish(30000);
    EXPECT_EQ(kCancelled.exitCode, 0);
    EXPECT_EQ(workFolders(), kWork);

    // The setup ends; the start that waited puts the version the record
    // names back, removes the killed run's work folders, and starts the
    // product.
    useServer(0);
    std::unique_ptr<LauncherProcess> spkWaiting = startKeptWaiting(kHome);
    openGate();
    ASSERT_TRUE(waitFor([&] { return Kx::Installer::Core::WorkFolders::processStartTicks(iSetup) == 0; }, 60000));
    const LauncherRun kRun = spkWaiting->finish(60000);
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV1));
    expectWholeAtRecord(kRun);
    EXPECT_EQ(hiddenBelow(kInstall), QStringList());
    EXPECT_EQ(workFolders(), QStringList());
}

TEST_F(KilledUpdateE2E, AnOrdinaryUsersSetupKilledWithAReadOnlyFolderLeavesTheOldVersionWhole)
{
    // The installation belongs to an ordinary user, who runs the Launcher.
    // The setup of an update makes a read-only folder and the run is
    // killed while it runs. The next start declines the update and finds
    // the old version whole; the uninstallation and a new installation
    // both succeed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's runs need root to be started";
    const QString kInstall = InstallRoot();
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    OrdinaryUser kUser;
    useServer(1);
    const LauncherRun kKilled = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 30000, { { QStringLiteral("KX_TEST_SETUP"), QStringLiteral("kill-locked") } });
    ASSERT_TRUE(kKilled.finished);
    ASSERT_EQ(kKilled.exitCode, -1) << "not killed: " << kKilled.boxes.toStdString();
    ASSERT_TRUE(hiddenBelow(kInstall).join(QLatin1Char(' ')).contains(QLatin1String(".redist.kxold.")));
    ASSERT_TRUE(QFileInfo::exists(kInstall + QStringLiteral("/redist/locked/g")));

    SCOPED_TRACE("a declined update");
    QFile::remove(launchedFile());
    kUser.handOver();
    const LauncherRun kDeclined = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Cancel");
    ASSERT_TRUE(kDeclined.finished);
    EXPECT_EQ(kDeclined.exitCode, 0);
    expectWholeAtRecord(kDeclined);
    EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV1));
    EXPECT_EQ(hiddenBelow(kInstall), QStringList());

    SCOPED_TRACE("an uninstallation");
    const LauncherRun kUninstalled = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList() << QStringLiteral("-uc"));
    EXPECT_EQ(kUninstalled.exitCode, 0);
    EXPECT_TRUE(kUninstalled.boxes.contains(QStringLiteral("successfully uninstalled"))) << kUninstalled.boxes.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kInstall)) << snapshot(kInstall).keys().join(QLatin1Char(' ')).toStdString();

    SCOPED_TRACE("a new installation");
    kUser.handOver();
    installAnew();
}

TEST_F(KilledUpdateE2E, TheUsersNamesLikeTheLaunchersAreNeverTouched)
{
    // The user keeps files in the installation whose names look like the
    // Launcher's own: beside a file of theirs at the top, inside module
    // folders, a hidden folder. A start with nothing newer changes none of
    // them; the uninstallation keeps them and the folder and says so; a
    // new installation into a folder holding only them is refused and
    // names them.
    const QString kInstall = InstallRoot();
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    const QMap<QString, QByteArray> kTop = { { "notes.txt", "mine" }, { ".notes.txt.kxold.20240101", "older notes" },
        { ".presets.backup/p.ini", "preset" } };
    QMap<QString, QByteArray> kUsers = kTop;
    kUsers.insert(QStringLiteral("data/kxof/.shots.kxnew.20240101/s.png"), "shot");
    kUsers.insert(QStringLiteral("redist/.f0.kxold.20240101"), "a copy of mine");
    for (auto it = kUsers.begin(); it != kUsers.end(); ++it)
        writeFile(kInstall + QLatin1Char('/') + it.key(), it.value());

    SCOPED_TRACE("nothing newer");
    useServer(0);
    const LauncherRun kStart = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList());
    EXPECT_EQ(kStart.exitCode, 0);
    expectWholeAtRecord(kStart, kUsers);

    SCOPED_TRACE("an uninstallation");
    const LauncherRun kUninstalled = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList() << QStringLiteral("-uc"));
    EXPECT_EQ(kUninstalled.exitCode, 0);
    EXPECT_TRUE(kUninstalled.boxes.contains(QStringLiteral("successfully uninstalled"))) << kUninstalled.boxes.toStdString();
    // (The box log writes a line break as "\n".)
    EXPECT_TRUE(kUninstalled.boxes.contains(QStringLiteral("The folder ") + kInstall
        + QStringLiteral(" was kept: these entries in it are not part of Corvex Virtual Mirror:\\n"
                         ".notes.txt.kxold.20240101\\n.presets.backup\\nnotes.txt"))) << kUninstalled.boxes.toStdString();
    // The module folders went whole, with what the user put in them.
    EXPECT_EQ(files(kInstall), kTop);

    SCOPED_TRACE("a new installation");
    QFile::remove(kInstall + QStringLiteral("/notes.txt"));
    const QString kPictures = RootPath(QStringLiteral("lookalike-pictures"));
    QDir(kPictures).removeRecursively();
    useServer(0);
    const LauncherRun kRefused = runLauncher(deployedLauncher(QStringLiteral("lookalike-deployed")), QStringList(),
        QStringList(), 60000, { { QLatin1String(Kx::Installer::AUTOPILOT_VARIABLE), QStringLiteral("20") },
                                { QLatin1String(Kx::Installer::PICTURES_VARIABLE), kPictures } });
    EXPECT_TRUE(kRefused.finished);
    const QString kShown = QString::fromUtf8(readFile(kPictures + QStringLiteral("/windows.txt")));
    EXPECT_TRUE(kShown.contains(QStringLiteral("The folder ") + kInstall + QStringLiteral(" holds files of another program")))
        << kShown.toStdString();
    EXPECT_TRUE(kShown.contains(QStringLiteral("These entries in it are not part of Corvex Virtual Mirror:")))
        << kShown.toStdString();
    EXPECT_TRUE(kShown.contains(QStringLiteral(".notes.txt.kxold.20240101")) && kShown.contains(QStringLiteral(".presets.backup")))
        << kShown.toStdString();
    QMap<QString, QByteArray> kLeft = kTop;
    kLeft.remove(QStringLiteral("notes.txt"));
    EXPECT_EQ(files(kInstall), kLeft);
}

namespace {

// Other local users meet the installation: the run's root opens to them
// (it is closed to everybody else otherwise), the product's programs may be
// run by them, and each gets a home and a temporary folder of its own.
class UsersMeetE2E : public RunsMeetE2E
{
protected:
    void SetUp() override
    {
        RunsMeetE2E::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "other users' runs need root to be started";
        QFile::setPermissions(Root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    }
    void TearDown() override
    {
        launcherUser() = -1;
        QFile::setPermissions(Root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        RunsMeetE2E::TearDown();
    }

    // Root's installation of version 1, which every user may start.
    void installForEveryone()
    {
        installVersion1();
        ASSERT_FALSE(HasFatalFailure());
        // Every file readable, folders and programs open to all, as a
        // system-wide installation is.
        QDirIterator kIt(InstallRoot(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (kIt.hasNext())
        {
            const QString kPath = kIt.next();
            const bool bOpen = kIt.fileInfo().isDir() || kPath.endsWith(QLatin1String("/app/Launcher"))
                || kPath.endsWith(QLatin1String("/bin/CorvexMirror"));
            ::chmod(QFile::encodeName(kPath).constData(), bOpen ? 0755 : 0644);
        }
        writeFile(launchedFile(), QByteArray());
        QFile::setPermissions(launchedFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther);
    }

    // The environment of a run of the user (its home and temporary folder
    // made for it); root's runs use environment().
    QMap<QString, QString> userEnvironment(int iUser, const QString& rkName)
    {
        QMap<QString, QString> kEnvironment = environment(RootPath(QStringLiteral("home-") + rkName), false);
        const QString kTemporary = RootPath(QStringLiteral("tmp-") + rkName);
        QDir().mkpath(kTemporary);
        for (const QString& rkFolder : { kEnvironment.value(QStringLiteral("HOME")), kTemporary })
            ::chown(QFile::encodeName(rkFolder).constData(), uid_t(iUser), gid_t(iUser));
        kEnvironment.insert(QStringLiteral("TMPDIR"), kTemporary);
        return kEnvironment;
    }

    static int productStarts() { return readFile(launchedFile()).count("program="); }
};

const char* const kStillFinishing = "is still finishing";

} // namespace

TEST_F(UsersMeetE2E, AStrangerLockingWhatItCanOpenKeepsNoUpdateOrUninstallationAway)
{
    // Root's installation, then one of an ordinary user's: another user
    // holds a lock on every folder and file it can open in and above it
    // (the folders, the record, the programs); the owner updates and
    // uninstalls all the same.
    struct Case
    {
        const char* what;
        int owner;
        int stranger;
    };
    for (const Case& rkCase : { Case{ "root's installation", -1, 65534 }, Case{ "a user's installation", 65534, 65533 } })
    {
        SCOPED_TRACE(rkCase.what);
        forgetProduct();
        installForEveryone();
        ASSERT_FALSE(HasFatalFailure());
        std::unique_ptr<OrdinaryUser> spkOwner(rkCase.owner >= 0 ? new OrdinaryUser : nullptr);
        // A flock on whatever it can open in and above the installation.
        OtherRun kStranger(QStringLiteral("lockEverything"), InstallRoot(), rkCase.stranger);
        ASSERT_GT(kStranger.answer.toInt(), 3) << "the stranger locked nothing: the test proves nothing";
        useServer(1);
        QFile::remove(launchedFile());
        const QMap<QString, QString> kEnvironment = rkCase.owner >= 0 ? userEnvironment(rkCase.owner, QStringLiteral("owner"))
                                                                     : environment(RootPath(QStringLiteral("home-root")), false);
        const LauncherRun kRun = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(),
            QStringList() << "Ok" << "Ok", 60000, kEnvironment);
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_FALSE(kRun.boxes.contains(QLatin1String(kStillFinishing))) << kRun.boxes.toStdString();
        EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kRun.boxes.toStdString();
        expectWholeAtRecord(kRun);

        const LauncherRun kUninstalled = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList() << QStringLiteral("-uc"),
            QStringList(), 30000, kEnvironment);
        EXPECT_TRUE(kUninstalled.boxes.contains(QStringLiteral("successfully uninstalled"))) << kUninstalled.boxes.toStdString();
        EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/config.dat")));
    }
}

TEST_F(UsersMeetE2E, AnOrdinaryUsersBoxOnRootsInstallationKeepsNobodyWaiting)
{
    // An ordinary user starts root's installation while version 2 is
    // offered: it may not update, and its box waits for the person. Root
    // starts meanwhile, updates and starts the product.
    installForEveryone();
    ASSERT_FALSE(HasFatalFailure());
    useServer(1);
    const QMap<QString, QString> kUser = userEnvironment(65534, QStringLiteral("user"));
    launcherUser() = 65534;
    LauncherProcess kUsers(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Hold", kUser);
    launcherUser() = -1;
    ASSERT_TRUE(waitFor([&] { return kUsers.boxesSoFar().contains(QStringLiteral("enough permission to update")); }, 30000))
        << kUsers.boxesSoFar().toStdString();

    QFile::remove(launchedFile());
    const LauncherRun kRoot = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 60000, environment(RootPath(QStringLiteral("home-root")), false));
    EXPECT_EQ(kRoot.exitCode, 0);
    EXPECT_FALSE(kRoot.boxes.contains(QLatin1String(kStillFinishing))) << kRoot.boxes.toStdString();
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kRoot.boxes.toStdString();
    expectWholeAtRecord(kRoot);
    kUsers.kill();
}

TEST_F(UsersMeetE2E, RunsThatFindNothingNewerAllStartTheProductAtOnce)
{
    // Root, an ordinary user, and root again from another home folder (two
    // sessions of one person), all at once, nothing newer on the server.
    installForEveryone();
    ASSERT_FALSE(HasFatalFailure());
    useServer(0);
    std::vector<std::unique_ptr<LauncherProcess>> kRuns;
    const QMap<QString, QString> kUser = userEnvironment(65534, QStringLiteral("user"));
    for (int i = 0; i < 3; ++i)
    {
        launcherUser() = i == 1 ? 65534 : -1;
        kRuns.emplace_back(new LauncherProcess(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList(),
            i == 1 ? kUser : environment(RootPath(QStringLiteral("home-session-%1").arg(i)), false)));
    }
    launcherUser() = -1;
    for (std::unique_ptr<LauncherProcess>& rspkRun : kRuns)
    {
        const LauncherRun kRun = rspkRun->finish(60000);
        EXPECT_TRUE(kRun.finished);
        EXPECT_EQ(kRun.exitCode, 0);
        // (The ordinary user is told, as at every start, that it may not
        // update root's installation.)
        EXPECT_FALSE(kRun.boxes.contains(QLatin1String(kStillFinishing))) << kRun.boxes.toStdString();
        EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("already running"))) << kRun.boxes.toStdString();
        EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("An update is available"))) << kRun.boxes.toStdString();
    }
    EXPECT_TRUE(waitFor([] { return productStarts() == 3; }, 10000)) << readFile(launchedFile()).constData();
}

TEST_F(RunsMeetE2E, ASecondFirstInstallationOfTheSameFolderWaitsForTheFirst)
{
    // Two people install into the same folder at once: the second waits
    // for the whole of the first, then finds it installed and downloads
    // nothing.
    useServer(1);
    const QString kLauncher = deployedLauncher(QStringLiteral("first-deployed"));
    auto firstInstallation = [&](const QString& rkName, bool bWaitingSetup) {
        QMap<QString, QString> kEnvironment = environment(RootPath(QStringLiteral("home-") + rkName), bWaitingSetup);
        kEnvironment.insert(QLatin1String(Kx::Installer::AUTOPILOT_VARIABLE), QStringLiteral("20"));
        return std::unique_ptr<LauncherProcess>(new LauncherProcess(kLauncher, QStringList(), QStringList(), kEnvironment));
    };
    std::unique_ptr<LauncherProcess> spkFirst = firstInstallation(QStringLiteral("first"), true);
    ASSERT_GT(waitingSetup(), 0) << spkFirst->finish(1000).log.toStdString();
    std::unique_ptr<LauncherProcess> spkSecond = firstInstallation(QStringLiteral("second"), false);
    EXPECT_TRUE(waitFor([&] { return spkSecond->boxesSoFar().contains(QLatin1String(kStillFinishing)); }, 30000))
        << spkSecond->boxesSoFar().toStdString();
    openGate();
    const LauncherRun kFirst = spkFirst->finish(60000);
    const LauncherRun kSecond = spkSecond->finish(60000);
    EXPECT_EQ(kFirst.exitCode, 0);
    EXPECT_EQ(kSecond.exitCode, 0);
    EXPECT_EQ(kFirst.log.count(QStringLiteral("Retrieving module")), 4) << kFirst.log.toStdString();
    EXPECT_EQ(kSecond.log.count(QStringLiteral("Retrieving module")), 0) << kSecond.log.toStdString();
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV2));
    expectWholeAtRecord(kSecond);
    // Each started the product once it was installed.
    EXPECT_TRUE(waitFor([] { return readFile(launchedFile()).count("program=") == 2; }, 10000))
        << readFile(launchedFile()).constData();
}

TEST_F(RunsMeetE2E, StartsDuringTheUninstallersHandOverLeaveTheConfirmedUninstallationToItsCopy)
{
    // The person confirms the uninstallation; starts follow every 20 ms
    // until it is done, from the same home folder and from another one.
    // The copy the uninstaller hands over to is never turned away and
    // uninstalls; each start is told a Launcher runs or waits, or comes
    // once the product is gone.
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    useServer(0);
    const QString kHome = RootPath(QStringLiteral("home-first"));
    const QString kProgram = InstallRoot() + QStringLiteral("/app/Launcher");
    const QString kRecord = InstallRoot() + QStringLiteral("/config.dat");
    LauncherProcess kUninstaller(kProgram, QStringList() << QStringLiteral("-u"), QStringList() << "Ok" << "Ok",
        environment(kHome, false));
    ASSERT_TRUE(waitFor([&] { return kUninstaller.boxesSoFar().contains(QStringLiteral("Do you really want to uninstall")); }, 30000));
    std::vector<std::unique_ptr<LauncherProcess>> kStarts;
    QElapsedTimer kPace;
    while (kStarts.size() < 30 && QFileInfo::exists(kRecord))
    {
        kPace.start();
        kStarts.emplace_back(new LauncherProcess(kProgram, QStringList(), QStringList() << "Cancel",
            environment(kStarts.size() % 2 ? RootPath(QStringLiteral("home-other")) : kHome, false)));
        waitFor([&] { return kPace.elapsed() >= 20; }, 1000);
    }
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(kRecord); }, 30000));
    EXPECT_TRUE(waitFor([&] { return kUninstaller.boxesSoFar().contains(QStringLiteral("successfully uninstalled")); }, 30000))
        << kUninstaller.boxesSoFar().toStdString();
    EXPECT_FALSE(kUninstaller.boxesSoFar().contains(QLatin1String(kStillFinishing))) << kUninstaller.boxesSoFar().toStdString();
    EXPECT_FALSE(kUninstaller.boxesSoFar().contains(QStringLiteral("already running"))) << kUninstaller.boxesSoFar().toStdString();
    // One that came once the product was gone is a first installation,
    // whose wizard waits for the person: told nothing, it is let go when
    // the others have had 5 s to end.
    QElapsedTimer kGrace;
    kGrace.start();
    for (std::unique_ptr<LauncherProcess>& rspkStart : kStarts)
    {
        const LauncherRun kRun = rspkStart->finish(int(qMax<qint64>(100, 5000 - kGrace.elapsed())));
        if (kRun.finished)
        {
            EXPECT_EQ(kRun.exitCode, 0);
        }
        EXPECT_TRUE(kRun.boxes.isEmpty() || kRun.boxes.contains(QStringLiteral("is already running"))
            || kRun.boxes.contains(QLatin1String(kStillFinishing))) << kRun.boxes.toStdString();
    }
}

TEST_F(UsersMeetE2E, ALockThatCannotBeTakenIsToldAndNothingChanges)
{
    // The lock's file in root's installation belongs to another user (made
    // while the folder was open to all, say): an accepted update and an
    // uninstallation say that they cannot keep other runs away, and change
    // nothing; the product still starts.
    installForEveryone();
    ASSERT_FALSE(HasFatalFailure());
    const QString kLockFile = InstallRoot() + QStringLiteral("/.kxinstall.lock");
    writeFile(kLockFile, QByteArray());
    ASSERT_EQ(::chown(QFile::encodeName(kLockFile).constData(), 65534, 65534), 0);
    const QMap<QString, QByteArray> kBefore = files(InstallRoot());
    useServer(1);
    QFile::remove(launchedFile());
    const QMap<QString, QString> kEnvironment = environment(RootPath(QStringLiteral("home-root")), false);
    const QString kTold = QStringLiteral("Corvex Virtual Mirror is not changed in ") + InstallRoot()
        + QStringLiteral(": the installation cannot be kept from other runs while it changes.");
    const LauncherRun kRun = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 60000, kEnvironment);
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(kTold)) << kRun.boxes.toStdString();
    EXPECT_TRUE(kRun.log.contains(QStringLiteral("the installation cannot be locked"))) << kRun.log.toStdString();
    EXPECT_TRUE(files(InstallRoot()) == kBefore);
    EXPECT_TRUE(launchedIn(InstallRoot()));

    const LauncherRun kUninstall = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList() << QStringLiteral("-uc"),
        QStringList(), 30000, kEnvironment);
    EXPECT_TRUE(kUninstall.boxes.contains(kTold)) << kUninstall.boxes.toStdString();
    EXPECT_TRUE(files(InstallRoot()) == kBefore);
}

namespace {

// A first installation given up in this process (B, the wizard driven as
// a person drives it) while a Launcher of another home folder (A) installs
// into the same folder, its setup held at a gate.
class AbandonedFirstInstallationE2E : public LauncherE2E
{
protected:
    static void SetUpTestSuite() { ms_pkServers = new ProductServers({ { "abandon-v2", kV2, kV2, setupScript(kV2, false) } }); }
    static void TearDownTestSuite()
    {
        delete ms_pkServers;
        ms_pkServers = nullptr;
    }
    void SetUp() override
    {
        LauncherE2E::SetUp();
        ASSERT_TRUE(ms_pkServers && ms_pkServers->started);
        ms_pkServers->use(0);
        m_kGate = RootPath(QStringLiteral("abandon-gate"));
        for (const QString& rkFile : { m_kGate, m_kGate + QStringLiteral(".started"), m_kGate + QStringLiteral(".s") })
            QFile::remove(rkFile);
    }
    void TearDown() override
    {
        writeFile(m_kGate, "go");
        LauncherE2E::TearDown();
        forgetProduct();
    }

    // A: the Launcher a person downloaded, pressing its pages by itself.
    std::unique_ptr<LauncherProcess> startA() const
    {
        QMap<QString, QString> kEnvironment;
        kEnvironment.insert(QStringLiteral("HOME"), RootPath(QStringLiteral("home-a")));
        QDir().mkpath(kEnvironment.value(QStringLiteral("HOME")));
        kEnvironment.insert(QLatin1String(Kx::Installer::AUTOPILOT_VARIABLE), QStringLiteral("20"));
        kEnvironment.insert(QStringLiteral("KX_TEST_SETUP"), QStringLiteral("wait"));
        kEnvironment.insert(QStringLiteral("KX_TEST_GATE"), m_kGate);
        return std::unique_ptr<LauncherProcess>(
            new LauncherProcess(deployedLauncher(QStringLiteral("abandon-deployed")), QStringList(), QStringList(), kEnvironment));
    }

    qint64 waitingSetup() const
    {
        const QString kStarted = m_kGate + QStringLiteral(".started");
        if (!waitFor([&] { return QFileInfo::exists(kStarted); }, 30000))
            return 0;
        return readFile(kStarted).trimmed().toLongLong();
    }

    static inline ProductServers* ms_pkServers = nullptr;
    QString m_kGate;
};

struct Leaving
{
    const char* name;
    bool failedTest;   // B's capability test fails (no display), else B waits on the licence page
};

} // namespace

TEST_F(AbandonedFirstInstallationE2E, GivingUpNeverRemovesTheInstallationAnotherRunMakes)
{
    const Leaving akCases[] = { { "B exits on the licence page", false }, { "B exits after its failed capability test", true } };
    const QString kInstall = InstallRoot();
    for (const Leaving& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        resetComputer();
        drainQuit();
        ms_pkServers->use(0);
        for (const QString& rkFile : { m_kGate, m_kGate + QStringLiteral(".started") })
            QFile::remove(rkFile);
        m_kBoxes.texts.clear();
        const QByteArray kPlatform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray kDisplay = qgetenv("DISPLAY");
        if (rkCase.failedTest)
        {
            // Without a display the capability test program answers FAIL.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            qunsetenv("DISPLAY");
        }
        startInstaller();
        const int iPage = rkCase.failedTest ? Wizard::PAGE_HARD_TEST : Wizard::PAGE_LICENSE;
        const bool bOnPage = waitFor([&] {
            return wizard()->isVisible() && wizard()->currentId() == iPage
                && (!rkCase.failedTest || m_kParts.working->getCurrentState() == m_kParts.firstTest);
        }, 30000);
        if (rkCase.failedTest)
        {
            qputenv("QT_QPA_PLATFORM", kPlatform);
            if (!kDisplay.isNull())
                qputenv("DISPLAY", kDisplay);
        }
        ASSERT_TRUE(bOnPage) << wizard()->currentId();

        // A installs the same folder meanwhile, up to its setup.
        std::unique_ptr<LauncherProcess> spkA = startA();
        ASSERT_GT(waitingSetup(), 0) << spkA->finish(1000).log.toStdString();
        const QMap<QString, QByteArray> kWhileA = files(kInstall);
        ASSERT_TRUE(kWhileA.contains(QStringLiteral("bin/CorvexMirror"))) << kWhileA.keys().join(QLatin1Char(' ')).toStdString();

        // B's person leaves: "Exit Setup".
        m_kBoxes.answers << QMessageBox::No;
        QTest::mouseClick(wizard()->button(QWizard::CancelButton), Qt::LeftButton);
        if (!machineEnded())
            m_kParts.listener->OnCancel();
        ASSERT_TRUE(waitFor([this] { return machineEnded(); }, 10000));
        drainQuit();
        wizard()->hide();
        m_kParts.connectionPage->hide();
        EXPECT_TRUE(files(kInstall) == kWhileA) << "B changed A's installation";
        EXPECT_TRUE(QFileInfo::exists(kInstall + QLatin1Char('/') + QLatin1String(Kx::Installer::Core::InstallLock::LOCK_FILE_NAME)));

        // A ends whole.
        writeFile(m_kGate, "go");
        const LauncherRun kA = spkA->finish(60000);
        ASSERT_TRUE(kA.finished);
        EXPECT_EQ(kA.exitCode, 0);
        EXPECT_FALSE(kA.boxes.contains(QStringLiteral("error"))) << kA.boxes.toStdString();
        EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kA.log.toStdString();
        expectProductWholeAtRecord(kA, kSetupFiles);
        forgetProduct();
    }
}

TEST_F(KilledUpdateE2E, AnUninstallationWhoseTemporaryFolderRunsNoProgramsStillUninstalls)
{
    // Hardening mounts the temporary folder noexec: the uninstaller's copy
    // runs from a place that allows it, and the product goes.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const QString kNoexec = RootPath(QStringLiteral("noexec-tmp"));
    QDir().mkpath(kNoexec);
    if (QProcess::execute(QStringLiteral("mount"), { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
            QStringLiteral("noexec,size=64m"), QStringLiteral("tmpfs"), kNoexec }) != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), path }); }
    } kUnmount{ kNoexec };
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    useServer(0);
    const QString kHome = RootPath(QStringLiteral("home-noexec"));
    QDir().mkpath(kHome);
    const QString kRecord = InstallRoot() + QStringLiteral("/config.dat");
    LauncherProcess kUninstaller(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList() << QStringLiteral("-u"),
        QStringList() << "Ok" << "Ok",
        { { QStringLiteral("TMPDIR"), kNoexec }, { QStringLiteral("HOME"), kHome },
            { QStringLiteral("XDG_RUNTIME_DIR"), unsetVariable() } });
    const LauncherRun kRun = kUninstaller.finish(30000);
    ASSERT_TRUE(kRun.finished);
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(kRecord); }, 30000)) << kUninstaller.boxesSoFar().toStdString();
    EXPECT_TRUE(waitFor([&] { return kUninstaller.boxesSoFar().contains(QStringLiteral("successfully uninstalled")); }, 30000))
        << kUninstaller.boxesSoFar().toStdString() << kRun.log.toStdString();
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/app/Launcher")));

    SCOPED_TRACE("no place allows programs to run");
    // In a mount name space of its own, /var/tmp too is noexec; the home
    // and runtime folders are the noexec temporary folder.
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    LauncherProcess kRefused(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
            QStringLiteral("-c"), QStringLiteral("mount -t tmpfs -o noexec,size=16m tmpfs /var/tmp && exec \"$0\" -u"),
            InstallRoot() + QStringLiteral("/app/Launcher") },
        QStringList() << "Ok" << "Ok",
        { { QStringLiteral("TMPDIR"), kNoexec }, { QStringLiteral("HOME"), kNoexec },
            { QStringLiteral("XDG_RUNTIME_DIR"), kNoexec } });
    const LauncherRun kTold = kRefused.finish(30000);
    ASSERT_TRUE(kTold.finished);
    if (kTold.log.contains(QStringLiteral("unshare:")) || kTold.log.contains(QStringLiteral("mount:")))
        GTEST_SKIP() << "no mount name space here: " << kTold.log.toStdString();
    EXPECT_EQ(kTold.exitCode, 1) << kTold.log.toStdString();
    EXPECT_TRUE(kTold.boxes.contains(QStringLiteral("Corvex Virtual Mirror was not uninstalled"))) << kTold.boxes.toStdString();
    EXPECT_TRUE(kTold.boxes.contains(QStringLiteral("noexec"))) << kTold.boxes.toStdString();
    EXPECT_FALSE(waitFor([&] { return !QFileInfo::exists(kRecord); }, 2000)) << "uninstalled after all";
    EXPECT_TRUE(QFileInfo::exists(InstallRoot() + QStringLiteral("/app/Launcher")));
}

TEST_F(KilledUpdateE2E, RootsUpdateOfAUsersInstallationLeavesItTheUsers)
{
    // Root updates an ordinary user's installation; what root made or
    // replaced there is the user's, and the user's own next update works.
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's update needs root";
    installVersion1();
    ASSERT_FALSE(HasFatalFailure());
    OrdinaryUser kUser;
    const QString kInstall = InstallRoot();
    const uint uUser = QFileInfo(kInstall).ownerId();
    ASSERT_NE(uUser, 0u);
    launcherUser() = -1;
    useServer(1);
    const LauncherRun kRoots = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 60000);
    ASSERT_TRUE(kRoots.finished);
    ASSERT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kRoots.boxes.toStdString();
    QStringList kRootsEntries;
    QDirIterator kIt(kInstall, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (kIt.hasNext())
    {
        const QString kPath = kIt.next();
        if (QFileInfo(kPath).ownerId() != uUser)
            kRootsEntries << QDir(kInstall).relativeFilePath(kPath);
    }
    EXPECT_EQ(kRootsEntries, QStringList()) << "left to root";

    // Root's other files (settings, logs beside the installation) are the
    // user's again; the installation is left as root's run left it.
    for (const char* acFolder : { "home", "etc-xdg", "applications", "desktop", "tmp" })
    {
        QDirIterator kOther(RootPath(QLatin1String(acFolder)), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (kOther.hasNext())
            ::lchown(QFile::encodeName(kOther.next()).constData(), uid_t(uUser), gid_t(uUser));
    }
    for (const QString& rkFile : { launchedFile() })
        ::lchown(QFile::encodeName(rkFile).constData(), uid_t(uUser), gid_t(uUser));
    launcherUser() = int(uUser);
    useServer(3);
    QFile::remove(launchedFile());
    const LauncherRun kUsers = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok", 60000);
    ASSERT_TRUE(kUsers.finished);
    EXPECT_EQ(kUsers.exitCode, 0);
    EXPECT_FALSE(kUsers.boxes.contains(QStringLiteral("could not be updated"))) << kUsers.boxes.toStdString();
    EXPECT_FALSE(kUsers.boxes.contains(QStringLiteral("permission"))) << kUsers.boxes.toStdString();
    EXPECT_EQ(recordedModules(kInstall).value(QStringLiteral("Redist")), QLatin1String(kV3)) << kUsers.log.toStdString();
    expectWholeAtRecord(kUsers);
}
