// Another run taking the lock of an installation folder, as another
// process (another user's, another home folder's Launcher) meets it.
#ifndef OTHERRUN_H
#define OTHERRUN_H

#include "ServicesTestSupport.h"

#include <QProcess>

namespace KxNetTest {

// Another run taking the lock of the folder: "held <folder>", "busy ..."
// or "unavailable ..."; it holds what it took until it is let go.
class OtherRun
{
public:
    explicit OtherRun(const QString& rkInstallFolder)
    {
        m_kProcess.start(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("lockInstallation"), rkInstallFolder });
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
    QString answer;

private:
    QProcess m_kProcess;
};

inline QString otherRunAnswer(const QString& rkInstallFolder)
{
    return OtherRun(rkInstallFolder).answer;
}

} // namespace KxNetTest

#endif
