// A program started for a module (a setup, a program a module runs) is
// part of the run that starts it: it keeps the installation lock and the
// locks of the run's work folders for as long as it (or anything it
// started) runs, even should the Launcher be killed meanwhile.
#ifndef KXSETUPKEEPER_H
#define KXSETUPKEEPER_H

#include <QList>
#include <QProcess>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

// A program started for a module: it keeps the installation lock and the
// locks of the run's work folders for as long as it (or anything it
// started) runs. Make it just before it starts.
class RunChild : public QProcess
{
public:
    RunChild();
    ~RunChild() override;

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
