// Another process meeting an installation's lock: another run (another
// home folder's Launcher), a stranger (another user), the Launcher a run
// hands over to; each is the probe running one of its commands.
#ifndef OTHERRUN_H
#define OTHERRUN_H

#include "ServicesTestSupport.h"

#include "PlatformTestUtils.h"

#include <QProcess>

namespace KxNetTest {

// Another process running the probe: its first line is its answer; it
// holds what it took until it is let go. iUser: run as that user (root
// only); -1, as this process's user.
class OtherRun
{
public:
    OtherRun(const QString& rkCommand, const QString& rkFolder, int iUser = -1)
    {
        // Another user's copy of the probe lies where it can reach it.
        if (iUser >= 0)
        {
            ScopedEnv kTemporary("TMPDIR", "/tmp");
            const QString kUser = QString::number(iUser);
            m_kProcess.start(QStringLiteral("setpriv"), { QStringLiteral("--reuid=") + kUser, QStringLiteral("--regid=") + kUser,
                QStringLiteral("--clear-groups"), stageForUnprivileged(QStringLiteral(KX_INSTALLER_PROBE)), rkCommand, rkFolder });
        }
        else
            m_kProcess.start(QStringLiteral(KX_INSTALLER_PROBE), { rkCommand, rkFolder });
        if (waitFor([this] { return m_kProcess.canReadLine() || m_kProcess.state() == QProcess::NotRunning; }, 20000))
            answer = QString::fromLocal8Bit(m_kProcess.readLine().trimmed());
    }
    ~OtherRun()
    {
        m_kProcess.closeWriteChannel();
        if (!m_kProcess.waitForFinished(10000))
            m_kProcess.kill();
        m_kProcess.waitForFinished(5000);
    }
    qint64 process() const { return m_kProcess.processId(); }
    QString answer;

private:
    QProcess m_kProcess;
};

// Another run taking the lock of the installation: "held <folder>",
// "busy ..." or "unavailable ...".
inline QString otherRunAnswer(const QString& rkInstallFolder)
{
    return OtherRun(QStringLiteral("lockInstallation"), rkInstallFolder).answer;
}

} // namespace KxNetTest

#endif
