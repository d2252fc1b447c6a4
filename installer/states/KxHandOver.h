// The hand-over to a new Launcher: an updater module brought a newer
// Launcher into a work folder, and the running one starts it there to go
// on with the update. The new Launcher gets the work folder (it removes it
// when it ends) and must show that it runs, by holding the single-instance
// guard, within a bounded time; one that ends first, or stays silent, did
// not start, and the running Launcher carries on itself.
#ifndef KXHANDOVER_H
#define KXHANDOVER_H

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

class HandOver : public QObject
{
    Q_OBJECT
public:
    HandOver();

    // Starts the new Launcher from the work folder. False when it could not
    // be started at all; then nothing has changed.
    bool start(const QString& rkProgram, const QString& rkWorkFolder);
    // True from a successful start until started() or failed().
    bool isWaiting() const { return m_kPoll.isActive(); }

    // How the program is started (tests replace it): detached, with the
    // environment given, its process id answered.
    typedef bool (*Starter)(const QString& rkProgram, const QStringList& rkEnvironment, qint64* piProcess);
    static void setStarter(Starter pfnStarter);
    // The longest the new Launcher may take to show that it runs.
    static int& timeoutMs();

signals:
    // The new Launcher runs: this one may end.
    void started();
    // It did not start: the work folder and the guard are this process's
    // again.
    void failed();

private:
    void check();
    void fail(const char* acWhy);

    QTimer m_kPoll;
    QElapsedTimer m_kClock;
    QString m_kWorkFolder;
    qint64 m_iProcess;
    quint64 m_uStartTicks;
};

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif
