/*
 * Starts the new Launcher detached, with the work folder named in its environment, and then polls
 * every 50 ms until one of three things happens. If the new Launcher holds the single-instance
 * guard, started() is emitted. If its process is gone, or its id now belongs to a different
 * process, failed() is emitted. If the timeout passes first, the process is killed and failed() is
 * emitted. The hand-over hook runs before the start, and the take-back hook runs on every failure.
 * The work folder is assigned to the new process and, on failure, back to this one.
 */
#include "KxHandOver.h"

#include "KxApp.h"
#include "KxInstallerEvents.h"
#include "KxSingleInstance.h"
#include "KxWorkFolders.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtDebug>

#include <signal.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace WF = Kx::Installer::Core::WorkFolders;

namespace {

// A fresh QProcess carries only the program and the environment given; startDetached writes the
// new process id through piProcess.
bool detachedStart(const QString& rkProgram, const QStringList& rkEnvironment, qint64* piProcess)
{
    QProcess kProcess;
    kProcess.setProgram(rkProgram);
    kProcess.setEnvironment(rkEnvironment);
    return kProcess.startDetached(piProcess);
}

// Shared by all HandOver objects; setStarter with null puts this default back.
HandOver::Starter g_pfnStarter = &detachedStart;

} // namespace

HandOver::HandOver()
    : QObject(nullptr), m_iProcess(0), m_uStartTicks(0)
{
    // Fifty milliseconds between looks, so with the 30 s default a silent Launcher is looked at
    // about 600 times before it is stopped.
    m_kPoll.setInterval(50);
    connect(&m_kPoll, &QTimer::timeout, this, &HandOver::check);
}

void HandOver::setStarter(Starter pfnStarter)
{
    g_pfnStarter = pfnStarter ? pfnStarter : &detachedStart;
}

int& HandOver::timeoutMs()
{
    // One value for the whole process, 30000 ms unless a caller writes through the returned
    // reference.
    static int s_iTimeout = 30000;
    return s_iTimeout;
}

bool HandOver::start(const QString& rkProgram, const QString& rkWorkFolder)
{
    m_kWorkFolder = rkWorkFolder;
    m_iProcess = 0;
    // The new Launcher takes the guard (and the installation lock, when
    // this one holds it) over from this one, through its environment.
    runHandOverHook();
    // A copy of this process's environment, plus HANDOVER_VARIABLE set to the work folder.
    QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
    kEnvironment.insert(QLatin1String(HANDOVER_VARIABLE), rkWorkFolder);
    const bool bStarted = g_pfnStarter(rkProgram, kEnvironment.toStringList(), &m_iProcess);
    qDebug().noquote() << rkProgram;
    qDebug() << bStarted;
    // A starter that reports success without a positive process id is treated as no start; the
    // take-back hook then reverses the hand-over hook, so start returns false with nothing
    // changed.
    if (!bStarted || m_iProcess <= 0)
    {
        runTakeBackHook();
        return false;
    }
    // The start ticks identify this exact process. A different value at a later look means the id
    // now belongs to another process, and zero (ticks unreadable) makes the first check fail.
    m_uStartTicks = WF::processStartTicks(m_iProcess);
    WF::handOver(m_kWorkFolder, m_iProcess);
    m_kClock.start();
    // Polling begins only once the folder has been handed over, so check never runs for a Launcher
    // that was not started.
    m_kPoll.start();
    return true;
}

void HandOver::check()
{
    // Success is judged only by who holds the guard, and it is tested before the liveness and
    // timeout checks, so a Launcher that takes the guard just before the deadline still counts as
    // started.
    if (SingleInstance::holderProcess(Kx::App::Get().GetName()) == m_iProcess)
    {
        m_kPoll.stop();
        qDebug() << "The new Launcher runs";
        emit started();
        return;
    }
    // An ended or replaced process fails at once, without waiting for the timeout.
    if (m_uStartTicks == 0 || WF::processStartTicks(m_iProcess) != m_uStartTicks)
    {
        fail("ended before it took over");
        return;
    }
    // The clock starts in start(), so the limit covers the whole wait, not the time between polls.
    if (m_kClock.elapsed() > timeoutMs())
    {
        // It is stopped, so that two Launchers never work at once.
        ::kill(pid_t(m_iProcess), SIGKILL);
        fail("gave no sign of life");
    }
}

// Order matters: polling stops first, the work folder goes back to this process's id, the
// take-back hook runs, and only then is failed() emitted. Listeners therefore see this process
// owning the folder and the guard again.
void HandOver::fail(const char* acWhy)
{
    m_kPoll.stop();
    qWarning().noquote() << "The new Launcher did not start: it" << acWhy;
    WF::handOver(m_kWorkFolder, ::getpid());
    runTakeBackHook();
    emit failed();
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
