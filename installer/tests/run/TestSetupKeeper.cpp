// A module's program holds the installation through its keeper: as long as
// it or anything it started runs, whatever descriptors it closes and
// whatever session it makes, and what it leaves running only for a bound
// after its own end. The Launcher-like process that starts it is killed
// (the probe), another run meets the lock.
#include "OtherRun.h"

#include "KxInstallLock.h"
#include "KxSetupKeeper.h"
#include "KxWorkFolders.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace KxNetTest;
namespace IL = Kx::Installer::Core::InstallLock;
namespace Keeper = Kx::Installer::Core::SetupKeeper;
namespace WF = Kx::Installer::Core::WorkFolders;

namespace {

// Shell pieces of the programs (bash, run in their case's folder): close
// every descriptor above 2; leave "ready" (this shell's process id) and
// wait until "gate" exists (half a minute at most, so nothing stays),
// writing to "beat" meanwhile, or writing nothing.
const QByteArray kCloseAll = "for f in /proc/$BASHPID/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && eval \"exec $n>&-\"; done; ";
const QByteArray kReadyThenWait = "echo $BASHPID > ready.tmp && mv ready.tmp ready; "
                                  "n=0; while [ ! -e gate ] && [ $n -lt 600 ]; do echo $n >> beat; sleep 0.05; n=$((n+1)); done; ";
// The same, writing nothing while it waits (an agent, a tray icon).
const QByteArray kReadyThenIdle = "echo $BASHPID > ready.tmp && mv ready.tmp ready; "
                                  "n=0; while [ ! -e gate ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done; ";

// What holds the installation, as a run kept waiting names it.
QString holder(const char* acName, qint64 iProcess)
{
    return QStringLiteral("%1 (process %2)").arg(QLatin1String(acName)).arg(iProcess);
}

class SetupKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_kBase = RootPath(QStringLiteral("setup-keeper"));
        m_kInstall = m_kBase + QStringLiteral("/install");
        QDir(m_kBase).removeRecursively();
        QDir().mkpath(m_kInstall);
    }
    void TearDown() override
    {
        writeFile(m_kBase + QStringLiteral("/case/gate"), "go");
        IL::release();
        Keeper::setGraceForTests(-1);
        QDir(m_kBase).removeRecursively();
    }

    // The probe takes the installation's lock, runs the script as a
    // module's program in a fresh case folder (leftovers held for the
    // bound) and is killed; answers the process id the script leaves in
    // "ready" once it is there (0 if it is not).
    qint64 killedWhileItRuns(const QByteArray& rkScript, int iBoundMs)
    {
        QDir(caseFolder()).removeRecursively();
        QDir().mkpath(caseFolder());
        QProcess kProbe;
        kProbe.start(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("killedWhileItsScriptRuns"), m_kInstall,
            QString::number(iBoundMs), QStringLiteral("cd '") + caseFolder() + QStringLiteral("' && ") + QString::fromUtf8(rkScript) });
        if (!kProbe.waitForFinished(20000) || kProbe.exitStatus() != QProcess::CrashExit)
            return 0;
        m_iKeeper = kProbe.readAllStandardOutput().trimmed().toLongLong();
        const QString kReady = caseFolder() + QStringLiteral("/ready");
        if (!waitFor([&] { return QFileInfo::exists(kReady); }, 10000))
            return 0;
        return readFile(kReady).trimmed().toLongLong();
    }

    QString caseFolder() const { return m_kBase + QStringLiteral("/case"); }
    void openGate() const { writeFile(caseFolder() + QStringLiteral("/gate"), "go"); }
    bool lockFree() const { return otherRunAnswer(m_kInstall).startsWith(QLatin1String("held ")); }

    QString m_kBase;
    QString m_kInstall;
    qint64 m_iKeeper = 0;   // the process the probe started
};

} // namespace

TEST_F(SetupKeeperTest, WhatTheProgramStartedKeepsTheInstallationUntilAllOfItEnded)
{
    struct Case
    {
        const char* name;
        QByteArray script;
    };
    const Case kCases[] = {
        { "a program that closes every descriptor above 2", kCloseAll + kReadyThenWait },
        { "a program that double-forks into a new session, closes its descriptors and ends",
            "body='" + kCloseAll + kReadyThenWait + "'; ( setsid bash -c \"$body\" </dev/null >/dev/null 2>&1 & ); exit 0" },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        // A bound far beyond the test: only the end of everything lets go.
        const qint64 iWriter = killedWhileItRuns(rkCase.script, 60000);
        ASSERT_GT(iWriter, 0);
        EXPECT_TRUE(processRuns(iWriter));
        EXPECT_EQ(otherRunAnswer(m_kInstall), QStringLiteral("busy"));
        // A run kept waiting learns what it waits for.
        EXPECT_TRUE(waitFor([&] { return IL::look(m_kInstall).holder == holder("bash", iWriter); }, 3000))
            << IL::look(m_kInstall).holder.toStdString();
        // Its terminal closed, an interrupt from the keyboard.
        ASSERT_GT(m_iKeeper, 0);
        for (int iSignal : { SIGHUP, SIGINT, SIGQUIT, SIGPIPE })
            ::kill(pid_t(m_iKeeper), iSignal);
        EXPECT_EQ(otherRunAnswer(m_kInstall), QStringLiteral("busy"));
        openGate();
        EXPECT_TRUE(waitFor([&] { return lockFree(); }, 5000)) << "still held after everything ended";
        EXPECT_FALSE(processRuns(iWriter));
    }
}

TEST_F(SetupKeeperTest, WhatTheProgramLeftRunningKeepsTheInstallationOnlyForTheBound)
{
    // A service (descriptors kept) started by the program, which ends.
    const qint64 iService = killedWhileItRuns("( " + kReadyThenWait + ") & exit 0", 2000);
    ASSERT_GT(iService, 0);
    EXPECT_EQ(otherRunAnswer(m_kInstall), QStringLiteral("busy"));
    // What holds it is named: the service, which writes.
    EXPECT_TRUE(waitFor([&] { return IL::look(m_kInstall).holder == holder("bash", iService); }, 1000))
        << IL::look(m_kInstall).holder.toStdString();
    EXPECT_TRUE(waitFor([&] { return lockFree(); }, 2000 + 5000)) << "held beyond the bound";
    EXPECT_TRUE(processRuns(iService)) << "the service ended with its keeper";
    openGate();
    EXPECT_TRUE(waitFor([&] { return !processRuns(iService); }, 5000));
}

TEST_F(SetupKeeperTest, WhatTheProgramLeftRunningThatChangesNothingIsLetGoAtOnce)
{
    struct Case
    {
        const char* name;
        QByteArray script;
    };
    const Case kCases[] = {
        { "an agent that keeps its descriptors", "( " + kReadyThenIdle + ") & exit 0" },
        { "an agent double-forked into a new session, its streams on /dev/null",
            "body='" + kCloseAll + kReadyThenIdle + "'; ( setsid bash -c \"$body\" </dev/null >/dev/null 2>&1 & ); exit 0" },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        // A bound far beyond the test: only the idle agent is let go.
        const qint64 iAgent = killedWhileItRuns(rkCase.script, 60000);
        ASSERT_GT(iAgent, 0);
        EXPECT_TRUE(waitFor([&] { return lockFree(); }, Keeper::IDLE_MS + 3000)) << "an idle agent keeps the installation";
        EXPECT_TRUE(processRuns(iAgent)) << "the agent ended with its keeper";
        openGate();
        EXPECT_TRUE(waitFor([&] { return !processRuns(iAgent); }, 5000));
    }
}

TEST_F(SetupKeeperTest, TheRunIsToldWhatTheKeeperWaitsFor)
{
    // A writer the program left: the run (its window) learns what it waits
    // for, and waits until the writer is done.
    QDir().mkpath(caseFolder());
    QStringList kTold;
    Keeper::setLeftoverReporter([&](const QString& rkWhat) { kTold << rkWhat; });
    IL::RunChild kProgram;
    kProgram.setWorkingDirectory(caseFolder());
    kProgram.start(QStringLiteral("/bin/bash"), { QStringLiteral("-c"),
        QStringLiteral("( echo $BASHPID > writer.tmp && mv writer.tmp writer; for i in 1 2 3 4 5 6 7 8; do echo $i >> beat; sleep 0.1; done ) & exit 0") });
    ASSERT_TRUE(kProgram.waitForStarted(10000));
    EXPECT_TRUE(kProgram.waitToTheEnd());
    Keeper::setLeftoverReporter(nullptr);
    const qint64 iWriter = readFile(caseFolder() + QStringLiteral("/writer")).trimmed().toLongLong();
    ASSERT_GT(iWriter, 0);
    EXPECT_EQ(kTold, QStringList() << holder("bash", iWriter));
    EXPECT_EQ(readFile(caseFolder() + QStringLiteral("/beat")).count('\n'), 8) << "the writer was not waited for";
}

TEST_F(SetupKeeperTest, TheKeeperEndsAsTheProgramDidAndTheProgramHoldsNoLock)
{
    ASSERT_EQ(IL::acquire(m_kInstall).outcome, IL::Outcome::HELD);
    const QString kWork = WF::create();
    ASSERT_FALSE(kWork.isEmpty());
    const QString kListed = m_kBase + QStringLiteral("/descriptors");
    struct Case
    {
        const char* name;
        QString program;
        QByteArray script;
        QProcess::ExitStatus status;
        int code;
    };
    const Case kCases[] = {
        { "an exit code", QStringLiteral("/bin/bash"), "exit 3", QProcess::NormalExit, 3 },
        { "killed by a signal", QStringLiteral("/bin/bash"), "kill -TERM $$", QProcess::CrashExit, SIGTERM },
        { "a program that cannot be started", m_kBase + QStringLiteral("/missing"), QByteArray(), QProcess::NormalExit,
            Keeper::NOT_STARTED },
        { "a program that lists its descriptors", QStringLiteral("/bin/bash"),
            "for f in /proc/$$/fd/*; do readlink \"$f\" || true; done > '" + kListed.toUtf8() + "'", QProcess::NormalExit, 0 },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        IL::RunChild kProgram;
        kProgram.start(rkCase.program, QStringList() << QStringLiteral("-c") << QString::fromUtf8(rkCase.script));
        if (!kProgram.waitForStarted(10000) || !kProgram.waitForFinished(20000))
        {
            ADD_FAILURE() << "the keeper did not start or end: " << kProgram.errorString().toStdString();
            continue;
        }
        EXPECT_EQ(kProgram.exitStatus(), rkCase.status);
        EXPECT_EQ(kProgram.exitCode(), rkCase.code);
    }
    const QByteArray kDescriptors = readFile(kListed);
    EXPECT_TRUE(kDescriptors.contains(kListed.toUtf8())) << kDescriptors.constData();
    EXPECT_FALSE(kDescriptors.contains(QFileInfo(m_kInstall).canonicalFilePath().toUtf8())) << kDescriptors.constData();
    EXPECT_FALSE(kDescriptors.contains(QFileInfo(kWork).canonicalFilePath().toUtf8() + '/')) << kDescriptors.constData();
    WF::removeAll();
}
