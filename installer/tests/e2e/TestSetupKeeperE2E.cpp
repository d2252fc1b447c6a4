// A setup module's update, the Launcher killed while the setup runs, then
// the next starts: a setup that closes its descriptors and one that
// daemonises keep the installation until they and all they started have
// ended, and the module is then whole at the version the record names; a
// service a setup leaves running keeps it only for a bound, the product
// starting again within a minute of the setup's end.
#include "E2EFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

using namespace KxE2E;

namespace {

const int kSetupFiles = 200;
const int kKilledAt = 5;

// How a setup goes about its files.
enum class Kind
{
    CLOSES_DESCRIPTORS,   // closes every descriptor above 2 first
    DAEMONISES,           // a writer double-forked into a new session, the setup ending at once
    LEAVES_A_SERVICE,     // starts a service that keeps its descriptors, then writes
    LEAVES_AN_AGENT       // writes, then starts a detached agent that writes nothing and ends
};

// The setup (bash) writes its files into the folder it is given
// ("/DIR=<folder>"), slowly from file kKilledAt on, where the writer
// leaves its process id in $KX_TEST_MARK. A service runs until the file
// $KX_TEST_STOP exists (a minute and a half at most) and leaves its id in
// "$KX_TEST_MARK.service".
QByteArray setupScript(const QByteArray& rkVersion, Kind eKind)
{
    const QByteArray kHead = "#!/bin/bash\nd=; w=\nfor a in \"$@\"; do case \"$a\" in /DIR=*) d=\"${a#/DIR=}\";; --write) w=1;; esac; done\n"
        "[ -n \"$d\" ] && mkdir -p \"$d\" || exit 1\n"
        "closeAll() { for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done; }\n"
        "write() {\n  i=0\n  while [ $i -lt " + QByteArray::number(kSetupFiles) + " ]; do\n"
        "    printf 'redist %s %s\\n' '" + rkVersion + "' $i > \"$d/f$i\"\n"
        "    [ $i -eq " + QByteArray::number(kKilledAt) + " ] && echo $$ > \"$KX_TEST_MARK.s\" && mv \"$KX_TEST_MARK.s\" \"$KX_TEST_MARK\"\n"
        "    [ $i -ge " + QByteArray::number(kKilledAt) + " ] && sleep 0.02\n    i=$((i+1))\n  done\n}\n";
    switch (eKind)
    {
    case Kind::CLOSES_DESCRIPTORS:
        return kHead + "closeAll\nwrite\nexit 0\n";
    case Kind::DAEMONISES:
        return kHead + "if [ -n \"$w\" ]; then closeAll; write; exit 0; fi\n"
            "( setsid bash \"$0\" --write \"/DIR=$d\" </dev/null >/dev/null 2>&1 & )\nexit 0\n";
    case Kind::LEAVES_A_SERVICE:
        break;
    case Kind::LEAVES_AN_AGENT:
        // (The agent's process id is the one setsid keeps: a background
        // subshell leads no group.)
        return kHead + "write\n( setsid bash -c 'n=0; while [ ! -e \"$KX_TEST_STOP\" ] && [ $n -lt 900 ]; do sleep 0.1; n=$((n+1)); done' "
            "</dev/null >/dev/null 2>&1 & echo $! > \"$KX_TEST_MARK.service\" )\necho end > \"$KX_TEST_MARK.end\"\nexit 0\n";
    }
    return kHead + "( n=0; while [ ! -e \"$KX_TEST_STOP\" ] && [ $n -lt 900 ]; do sleep 0.1; n=$((n+1)); done ) &\n"
        "echo $! > \"$KX_TEST_MARK.service\"\nwrite\nexit 0\n";
}

struct Setup
{
    const char* name;
    int server;
};

void PrintTo(const Setup& rkSetup, std::ostream* pkOut)
{
    *pkOut << rkSetup.name;
}

class SetupKeeperE2E : public ProductE2E<::testing::TestWithParam<Setup>>
{
protected:
    static void SetUpTestSuite()
    {
        startServers({ { "keeper-v1", kV1, kV1, setupScript(kV1, Kind::CLOSES_DESCRIPTORS) },
            { "keeper-closing", kV2, kV2, setupScript(kV2, Kind::CLOSES_DESCRIPTORS) },
            { "keeper-daemon", kV2, kV2, setupScript(kV2, Kind::DAEMONISES) },
            { "keeper-service", kV2, kV2, setupScript(kV2, Kind::LEAVES_A_SERVICE) },
            { "keeper-agent", kV2, kV2, setupScript(kV2, Kind::LEAVES_AN_AGENT) } });
    }
    void SetUp() override
    {
        ProductE2E::SetUp();
        m_kMark = RootPath(QStringLiteral("setup-mark"));
        for (const char* acEnd : { "", ".s", ".service", ".end" })
            QFile::remove(m_kMark + QLatin1String(acEnd));
        QFile::remove(stopFile());
    }
    void TearDown() override
    {
        // The service ends.
        writeFile(stopFile(), "stop");
        const qint64 iService = readFile(m_kMark + QStringLiteral(".service")).trimmed().toLongLong();
        EXPECT_TRUE(waitFor([&] { return !processRuns(iService); }, 5000));
        ProductE2E::TearDown();
    }

    QString stopFile() const { return RootPath(QStringLiteral("setup-stop")); }

    QMap<QString, QString> environment() const
    {
        return { { QStringLiteral("KX_TEST_MARK"), m_kMark }, { QStringLiteral("KX_TEST_STOP"), stopFile() } };
    }

    // Version 1 installed, the update from the server begun and the
    // Launcher killed at the setup's file kKilledAt; answers the writer's
    // process id (0 when it did not get there).
    qint64 killedInTheSetup(int iServer)
    {
        installProduct(product(kV1, kV1, kV1, kSetupFiles), ms_pkServers->moduleList(0));
        if (::testing::Test::HasFatalFailure())
            return 0;
        ms_pkServers->use(iServer);
        LauncherProcess kKilled(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Ok" << "Ok",
            environment());
        if (!waitFor([&] { return QFileInfo::exists(m_kMark); }, 30000))
        {
            ADD_FAILURE() << "the setup did not get to file " << kKilledAt << kKilled.finish(1000).log.toStdString();
            return 0;
        }
        kKilled.kill();
        return readFile(m_kMark).trimmed().toLongLong();
    }

    // A start answering every box with Cancel.
    LauncherRun cancelledStart() const
    {
        QFile::remove(launchedFile());
        return runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Cancel" << "Cancel",
            30000, environment());
    }

    QString m_kMark;
};

// The setups that go on writing after the Launcher's end.
using WritingSetupE2E = SetupKeeperE2E;

const Setup akWritingSetups[] = {
    { "ClosesItsDescriptors", 1 },
    { "Daemonises", 2 },
};

} // namespace

TEST_P(WritingSetupE2E, TheNextStartLeavesTheSetupAloneAndFindsTheModuleWholeOnceAllEnded)
{
    const QString kInstall = InstallRoot();
    const qint64 iWriter = killedInTheSetup(GetParam().server);
    ASSERT_GT(iWriter, 0);
    ASSERT_TRUE(hiddenBelow(kInstall).join(QLatin1Char(' ')).contains(QLatin1String(".redist.kxold.")));
    // The keeper: the writer's parent (the setup's, or its reaper's).
    const qint64 iKeeper = parentProcess(iWriter);

    SCOPED_TRACE("the next start, at once");
    const LauncherRun kAtOnce = cancelledStart();
    ASSERT_TRUE(kAtOnce.finished);
    EXPECT_TRUE(hiddenBelow(kInstall).join(QLatin1Char(' ')).contains(QLatin1String(".redist.kxold.")))
        << "the old copy was put back while the setup writes: " << kAtOnce.boxes.toStdString();
    EXPECT_TRUE(processRuns(iWriter)) << "the setup ended before the start: nothing was shown";

    SCOPED_TRACE("a start once the setup and all it started ended");
    ASSERT_TRUE(waitFor([&] { return !processRuns(iWriter) && !processRuns(iKeeper); }, 30000));
    ms_pkServers->use(0);
    QFile::remove(launchedFile());
    const LauncherRun kRun = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(), QStringList(), 30000,
        environment());
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    expectProductWholeAtRecord(kRun, kSetupFiles);
    EXPECT_EQ(hiddenBelow(kInstall), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Killed, WritingSetupE2E, ::testing::ValuesIn(akWritingSetups),
    [](const ::testing::TestParamInfo<Setup>& rkInfo) { return std::string(rkInfo.param.name); });

TEST_F(SetupKeeperE2E, AServiceTheSetupLeftRunningKeepsTheProductFromStartingForABoundOnly)
{
    const qint64 iSetup = killedInTheSetup(3);
    ASSERT_GT(iSetup, 0);
    const qint64 iService = readFile(m_kMark + QStringLiteral(".service")).trimmed().toLongLong();
    ASSERT_TRUE(processRuns(iService));
    ASSERT_TRUE(waitFor([&] { return !processRuns(iSetup); }, 30000));
    QElapsedTimer kSinceSetupEnd;
    kSinceSetupEnd.start();

    // Starts, each answering Cancel, until one starts the product.
    LauncherRun kRun;
    int iStarts = 0;
    while (!QFileInfo::exists(launchedFile()) && kSinceSetupEnd.elapsed() < 60000)
    {
        kRun = cancelledStart();
        ++iStarts;
        ASSERT_TRUE(kRun.finished);
        waitFor([] { return QFileInfo::exists(launchedFile()); }, 1000);
    }
    EXPECT_LT(kSinceSetupEnd.elapsed(), 60000) << iStarts << " starts: " << kRun.boxes.toStdString();
    expectProductWholeAtRecord(kRun, kSetupFiles);
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV1));
    EXPECT_TRUE(processRuns(iService)) << "the service ended: its hold is not what was bounded";
}

TEST_F(SetupKeeperE2E, AnAgentTheSetupLeavesRunningKeepsNobodyWaiting)
{
    // A setup that installs its files, starts a tray agent (detached, its
    // streams on /dev/null, writing nothing) and ends: the update ends and
    // the product starts at once.
    installProduct(product(kV1, kV1, kV1, kSetupFiles), ms_pkServers->moduleList(0));
    ASSERT_FALSE(HasFatalFailure());
    ms_pkServers->use(4);
    QFile::remove(launchedFile());
    LauncherProcess kUpdate(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Ok" << "Ok",
        environment());
    const QString kEnd = m_kMark + QStringLiteral(".end");
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(kEnd); }, 60000)) << kUpdate.finish(1000).log.toStdString();
    QElapsedTimer kSinceSetupEnd;
    kSinceSetupEnd.start();
    ASSERT_TRUE(waitFor([] { return QFileInfo::exists(launchedFile()); }, 60000));
    const qint64 iToProduct = kSinceSetupEnd.elapsed();
    const LauncherRun kRun = kUpdate.finish(60000);
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_LT(iToProduct, 5000) << "the product started " << iToProduct << " ms after the setup ended";
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV2)) << kRun.boxes.toStdString();
    expectProductWholeAtRecord(kRun, kSetupFiles);
    EXPECT_TRUE(processRuns(readFile(m_kMark + QStringLiteral(".service")).trimmed().toLongLong()))
        << "the agent ended: it is not what was let go";
}

TEST_F(SetupKeeperE2E, AKeeperEndedMidSetupLeavesTheModuleWholeAtTheRecordedVersion)
{
    // A person's task manager (TERM) or the out-of-memory killer (KILL) ends
    // the keeper at file 5 of the setup: the Launcher ends only once the
    // setup has, and the next start finds the module whole at the version
    // the record names.
    const struct
    {
        const char* name;
        int signal;
    } akCases[] = { { "TERM", SIGTERM }, { "KILL", SIGKILL } };
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        forgetProduct();
        for (const char* acEnd : { "", ".s" })
            QFile::remove(m_kMark + QLatin1String(acEnd));
        installProduct(product(kV1, kV1, kV1, kSetupFiles), ms_pkServers->moduleList(0));
        ASSERT_FALSE(HasFatalFailure());
        ms_pkServers->use(1);
        LauncherProcess kUpdate(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList() << "Ok" << "Ok",
            environment());
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(m_kMark); }, 30000)) << kUpdate.finish(1000).log.toStdString();
        const qint64 iSetup = readFile(m_kMark).trimmed().toLongLong();
        const qint64 iKeeper = parentProcess(iSetup);
        ASSERT_GT(iKeeper, 1);
        ASSERT_EQ(::kill(pid_t(iKeeper), rkCase.signal), 0);
        const LauncherRun kEnded = kUpdate.finish(60000);
        ASSERT_TRUE(kEnded.finished);
        EXPECT_FALSE(processRuns(iSetup)) << "the Launcher ended while the setup still writes";
        ASSERT_TRUE(waitFor([&] { return !processRuns(iSetup); }, 30000));

        SCOPED_TRACE("the next start");
        ms_pkServers->use(0);
        QFile::remove(launchedFile());
        const LauncherRun kNext = runLauncher(InstallRoot() + QStringLiteral("/app/Launcher"), QStringList(), QStringList(),
            30000, environment());
        ASSERT_TRUE(kNext.finished);
        EXPECT_EQ(kNext.exitCode, 0);
        EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Redist")), QLatin1String(kV1));
        expectProductWholeAtRecord(kNext, kSetupFiles);
        EXPECT_EQ(hiddenBelow(InstallRoot()), QStringList());
    }
}

TEST_F(SetupKeeperE2E, TheKeepersArgumentFromAShellRunsNothing)
{
    // What an earlier Launcher took as its keeper's start, typed by a
    // person (or through a rule that lets a user run the Launcher as root):
    // refused, nothing runs, no descriptor is written.
    const QString kRan = RootPath(QStringLiteral("keeper-ran"));
    const QString kHandedFile = RootPath(QStringLiteral("keeper-descriptor"));
    const char* const akLocks[] = { "-1", "3", "3,4" };
    for (const char* acLocks : akLocks)
    {
        SCOPED_TRACE(acLocks);
        QFile::remove(kRan);
        writeFile(kHandedFile, "untouched");
        QProcess kShell;
        QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
        kEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_LOG"), RootPath(QStringLiteral("keeper-boxes")));
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_ANSWERS"), QStringLiteral("Cancel,Cancel,Cancel"));
        kShell.setProcessEnvironment(kEnvironment);
        QFile::remove(RootPath(QStringLiteral("keeper-boxes")));
        kShell.start(QStringLiteral("/bin/bash"), { QStringLiteral("-c"),
            QStringLiteral("\"$0\" --kx-setup-keeper %1 0 /bin/sh -c 'id -un > \"$0\"' \"$1\" 3>>\"$2\" 4<\"$2\"")
                .arg(QLatin1String(acLocks)), launcherBinary(), kRan, kHandedFile });
        ASSERT_TRUE(kShell.waitForFinished(30000));
        EXPECT_NE(kShell.exitCode(), 0);
        EXPECT_TRUE(kShell.readAllStandardError().contains("Refused"));
        EXPECT_FALSE(waitFor([&] { return QFileInfo::exists(kRan); }, 1000)) << readFile(kRan).constData();
        EXPECT_EQ(readFile(kHandedFile), QByteArray("untouched"));
        EXPECT_FALSE(QFileInfo::exists(RootPath(QStringLiteral("keeper-boxes")))) << "the Launcher went on";
    }
}
