// A program started for a module (a setup, a program a module runs) is
// part of the run that starts it: it keeps the installation lock and the
// locks of the run's work folders for as long as it (or anything it
// started) runs, even should the Launcher be killed meanwhile.
//
// The locks are held not by the program but by a small keeper between the
// run and the program: this same executable started again with a hidden
// first argument, which never gets to the host program's main(). The
// keeper starts the program without the locks (so it can close every
// descriptor it likes, and a service it leaves behind holds nothing),
// makes itself the reaper of everything the program starts (so a setup
// that daemonises still counts as running), ends with the program's exit
// status, and lets the locks go once the program and all it started have
// ended, or GRACE_MS after the program's own end, whichever comes first.
#ifndef KXSETUPKEEPER_H
#define KXSETUPKEEPER_H

#include <QList>
#include <QProcess>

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
// The bound the keepers started from now on get (milliseconds; < 0: back
// to GRACE_MS). For tests only.
void setGraceForTests(int iMilliseconds);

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

protected:
    void setupChildProcess() override;

private:
    QList<int> m_kInherited;   // the work folders' locks
    int m_iInstallation = -1;
};

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
