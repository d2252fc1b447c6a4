// A program started for a module (a setup, a program a module runs) is
// part of the run that starts it: it keeps the installation lock and the
// locks of the run's work folders for as long as it (or anything it
// started) runs, even should the Launcher be killed meanwhile.
//
// The locks are held not by the program but by a small keeper between the
// run and the program: a fork of the run that starts it, which never execs
// (so nothing but that start can make a keeper, and it costs no second
// start of the Launcher). The keeper starts the program without the locks
// (so it can close every descriptor it likes, and a service it leaves
// behind holds nothing), makes itself the reaper of everything the program
// starts (so a setup that daemonises still counts as running), passes a
// TERM it gets on to the program, and ends with the program's exit status.
// The program ends with its keeper (a parent-death signal) should the
// keeper be killed. Once the program has ended, what it left running keeps
// the locks only while it changes something: while it holds a file of the
// installation or a work folder open for writing, or writes at all; a
// process that changed nothing for IDLE_MS goes its way, and GRACE_MS after
// the program's end the locks go whatever is left.
#ifndef KXSETUPKEEPER_H
#define KXSETUPKEEPER_H

#include <QList>
#include <QProcess>

#include <functional>
#include <vector>

namespace Kx {
namespace Installer {
namespace Core {

namespace SetupKeeper {

// The keeper's exit code when the program could not be started (as a
// shell's for a command it cannot run).
constexpr int NOT_STARTED = 127;
// How long, after the program's own end, what it left running keeps the
// installation.
constexpr int GRACE_MS = 30000;
// How long what the program left running may change nothing before it is
// let go.
constexpr int IDLE_MS = 1000;
// The bound the keepers started from now on get (milliseconds; < 0: back
// to GRACE_MS). For tests only.
void setGraceForTests(int iMilliseconds);
void setIdleForTests(int iMilliseconds);
// Told (in the thread that waits for a program, RunChild::waitToTheEnd)
// what the program left running that its keeper now waits for, as
// "<name> (process <id>)". Empty: nobody is told.
void setLeftoverReporter(const std::function<void(const QString&)>& rfReporter);

} // namespace SetupKeeper

namespace InstallLock {

// A program started for a module: it keeps the installation lock and the
// locks of the run's work folders for as long as it (or anything it
// started) runs. Make it just before it starts. Its process is the
// keeper's: exitStatus() and exitCode() are the program's, and an exit
// code of SetupKeeper::NOT_STARTED says the program could not be started.
class RunChild : public QProcess
{
public:
    RunChild();
    ~RunChild() override;

    // Starts the keeper, which starts the program (a name without a slash
    // is looked up in PATH).
    void start(const QString& rkProgram, const QStringList& rkArguments);
    // Waits for the keeper's end; true when it ended as the program's
    // keeper should. False when the keeper was ended first (killed): the
    // program is then waited for too, and its work counts as failed.
    bool waitToTheEnd();

protected:
    void setupChildProcess() override;

private:
    void readReports();

    QList<int> m_kInherited;   // the work folders' locks
    int m_iInstallation = -1;
    // Made before the fork, for the keeper.
    std::vector<char*> m_kArguments;
    std::vector<int> m_kLocks;
    int m_aiReport[2] = { -1, -1 };   // the keeper's reports to the run
    QByteArray m_kReported;
    QByteArray m_kWaitingFor;   // the last leftover the keeper named
    bool m_bKeeperEnded = false;
    qint64 m_iSetup = 0;
    quint64 m_uSetupTicks = 0;
};

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
