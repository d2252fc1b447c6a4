// The installation step: the thread that puts the downloaded modules in place
// (and replaces the Launcher atomically), and the state that runs it.
#include "KxInstallerStates.h"
#include "KxSetupKeeper.h"
#include "KxInstallerStatesShared.h"

#include "KxApp.h"
#include "KxErrors.h"
#include "KxInstallerEvents.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxPathGuard.h"
#include "KxSystemServices.h"
#include "KxWizardPages.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace FS = Kx::Installer::Core::FileSystem;
using namespace Kx::Installer::UI::Wizard;

namespace {

// Replaces the target by the source through a new file in the target's
// folder that is renamed over it: the target is at every moment either the
// old program or the whole new one.
bool replaceAtomically(const QString& rkSource, const QString& rkTarget)
{
    // The temporary file must be in the target's folder: rename() replaces atomically only within
    // one file system, and a temporary file elsewhere could not be renamed over the target.
    const QString kFolder = QFileInfo(rkTarget).absolutePath();
    QDir().mkpath(kFolder);
    const QString kTemporary = kFolder + QLatin1Char('/')
        + Kx::Platform::randomFileName(kFolder, QStringLiteral("new"));
    QFile kIn(rkSource);
    if (!kIn.open(QIODevice::ReadOnly))
        return false;
    const QByteArray kTemporaryName = QFile::encodeName(kTemporary);
    // O_EXCL with O_NOFOLLOW makes the open fail instead of reusing an existing file or following
    // a link at that name. Mode 0755 is still cut by the umask here, which is why fchmod sets it
    // again after the copy.
    const int iOut = ::open(kTemporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (iOut < 0)
        return false;
    bool bOk = true;
    qint64 iCopied = 0;
    while (bOk)
    {
        // Reads 1 << 16 = 65536 bytes at a time. An empty chunk ends the copy both at end of file
        // and on a read error, and the size check after the loop tells these apart.
        const QByteArray kChunk = kIn.read(1 << 16);
        if (kChunk.isEmpty())
            break;
        const char* acData = kChunk.constData();
        qint64 iLeft = kChunk.size();
        while (iLeft > 0)
        {
            // write() may take fewer bytes than asked, so this loop walks through the chunk until
            // it is all written. A zero or negative result stops the whole copy.
            const ssize_t iWritten = ::write(iOut, acData, size_t(iLeft));
            if (iWritten <= 0)
            {
                bOk = false;
                break;
            }
            acData += iWritten;
            iLeft -= iWritten;
            iCopied += iWritten;
        }
    }
    // The copy counts only if every byte arrived, the mode is forced to 0755 whatever the umask,
    // and the data is on disk before the rename makes it visible. For example, a 200000-byte
    // source is copied as 65536, 65536, 65536 and 3392 bytes, giving iCopied 200000.
    bOk = bOk && iCopied == kIn.size() && ::fchmod(iOut, 0755) == 0 && ::fsync(iOut) == 0;
    // close() runs whatever happened before, so the descriptor is always released, and a failing
    // close also fails the replacement.
    bOk = (::close(iOut) == 0) && bOk;
    if (bOk)
        bOk = ::rename(kTemporaryName.constData(), QFile::encodeName(rkTarget).constData()) == 0;
    // On any failure only the temporary file is removed: the rename is the one step that touches
    // the target, so the target is left as it was.
    if (!bOk)
        ::unlink(kTemporaryName.constData());
    return bOk;
}

} // namespace

// ---------------------------------------------------------------------------
// Installation thread

InstallThread::InstallThread(AppNS::Installation* pkInstallation, LoaderNS::ModulesLoader* pkLoader, bool bFirstInstall)
    : QThread(nullptr), m_pkInstallation(pkInstallation), m_pkLoader(pkLoader), m_bFirstInstall(bFirstInstall)
{
}

void InstallThread::run()
{
    // While run() lasts, the keeper's leftover reports become WaitingFor signals, which
    // connectThread routes to ThirdPartyState::WaitingFor.
    Kx::Installer::Core::SetupKeeper::setLeftoverReporter([this](const QString& rkWhat) { emit WaitingFor(rkWhat); });
    // The guard's destructor clears the reporter on every way out of run(), so the keeper never
    // calls a lambda that captured this thread after the thread ends.
    struct EndOfReports
    {
        ~EndOfReports() { Kx::Installer::Core::SetupKeeper::setLeftoverReporter(nullptr); }
    } kEndOfReports;
    const int iCount = m_kModules.count();
    // A first install stops at the first module whose programs fail. Runnable programs, the record
    // and the folder marking change only when every module succeeded, and a failure emits
    // InstallError instead.
    if (m_bFirstInstall)
    {
        bool bOk = true;
        for (int i = 0; i < iCount && bOk; ++i)
        {
            AppNS::Module* pkModule = m_kModules.at(i);
            emit ModuleChanged(pkModule->getName(), i, iCount);
            bOk = pkModule->runProgramsIfAny();
        }
        if (bOk)
            AppNS::makeProgramsRunnable();
        // The record names the modules only once every one is in place.
        if (bOk && !m_pkInstallation->addModules(m_kModules))
            bOk = false;
        // From now on the record marks the folder.
        if (bOk)
            unmarkInstallFolder(m_pkInstallation->getInstallDir());
        if (!bOk)
            emit InstallError();
    }
    else
    {
        // Update path: a module that fails keeps its installed version and its name goes to
        // m_kNotUpdated. The modules that succeed are recorded together after the loop.
        m_kNotUpdated.clear();
        // The modules a module's folder may share: those installed and
        // those this pass installs.
        QList<const AppNS::Module*> kNeighbours;
        const AppNS::ModuleList kRecorded = m_pkInstallation->getModules();
        // The cast gives both addresses the same pointer type; without it the braced list could
        // not deduce one element type.
        for (const AppNS::ModuleList* pkList : { &kRecorded, static_cast<const AppNS::ModuleList*>(&m_kModules) })
        {
            for (int i = 0; i < pkList->count(); ++i)
                kNeighbours << pkList->at(i);
        }
        AppNS::ModuleList kInstalled;
        for (int i = 0; i < iCount; ++i)
        {
            AppNS::Module* pkModule = m_kModules.at(i);
            emit ModuleChanged(pkModule->getName(), i, iCount);
            // Only the updater module delivered as a single file takes the atomic copy; every
            // other module installs through its own install().
            if (pkModule->getOption() == AppNS::Module::OPTION_UPDATER && pkModule->getMode() == AppNS::Module::MODE_FILE)
            {
                // The Launcher replaces itself atomically, and only with a
                // complete download: otherwise the old one stays and the
                // record keeps its version.
                const QString kSource = checkedUpdaterFile(pkModule);
                const QString kTarget = Kx::Installer::Core::FileSystem::pathInsideRoot(
                    AppNS::getInstallFolder(), pkModule->getDestination() + pkModule->getSubPath()
                        + QLatin1Char('/') + pkModule->getFileName(), false);
                // An empty source path, an empty target path or a failed copy each leave the
                // installed Launcher in place and skip recording this module.
                if (kSource.isEmpty() || kTarget.isEmpty() || !replaceAtomically(kSource, kTarget))
                {
                    qWarning().noquote() << pkModule->getName() << "> the Launcher was not replaced";
                    m_kNotUpdated << pkModule->getName();
                    continue;
                }
            }
            else if (!pkModule->install(m_pkInstallation, kNeighbours))
            {
                // The installed version stays, and so does its record.
                qWarning().noquote() << pkModule->getName() << "> not updated";
                m_kNotUpdated << pkModule->getName();
                continue;
            }
            // kInstalled is keyed by module name and is written to the record once, after the
            // loop.
            kInstalled.insert(pkModule->getName(), pkModule);
            AppNS::makeProgramsRunnable();
        }
        const AppNS::ModuleList kRemote = m_pkLoader->getRemoteModules();
        // The obsolete modules are the recorded ones left after the remote list is taken away. For
        // example, recorded A, B, C against remote A, C gives B.
        const AppNS::ModuleList kObsolete = m_pkInstallation->getModules().without(kRemote);
        qDebug() << m_pkInstallation->getModules().count() << kRemote.count() << "=>" << kObsolete.count();
        // The record forgets a module before its removal starts, so that a
        // killed removal never leaves a recorded module missing; a module
        // that stays in place is recorded again.
        for (int i = 0; i < kObsolete.count(); ++i)
        {
            AppNS::Module* pkModule = kObsolete.at(i);
            AppNS::ModuleList kOne;
            kOne.insert(pkModule->getName(), pkModule);
            if (!m_pkInstallation->removeModules(kOne))
            {
                qWarning().noquote() << pkModule->getName() << "> not removed: the installation record cannot be written";
                m_pkInstallation->addModules(kOne);
                m_kNotUpdated << pkModule->getName();
                continue;
            }
            // A module whose removal failed but whose installed copy is empty is not recorded
            // again, because nothing of it is left to track.
            if (!pkModule->removeInstalled() && !pkModule->installedCopy().isEmpty())
            {
                qWarning().noquote() << pkModule->getName() << "> could not be removed whole: kept in the record";
                m_pkInstallation->addModules(kOne);
                m_kNotUpdated << pkModule->getName();
            }
        }
        FS::removeTree(AppNS::getWorkFolder());
        // A failed record write is only logged here; no error signal is emitted on the update
        // path.
        if (!m_pkInstallation->addModules(kInstalled))
            qWarning() << "The installation record could not be written";
    }
    // Both paths end here by removing the work folder, whatever their outcome.
    FS::removeTree(AppNS::getWorkFolder());
}

// ---------------------------------------------------------------------------
// Installation step

ThirdPartyState::ThirdPartyState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : QObject(nullptr), InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkProgress(nullptr),
      m_kThread(pkInstallation, pkLoader, true), m_bHasComponents(true), m_bFailed(false)
{
    // Only this first-install variant listens to InstallError. The update variant instead reports
    // failed modules through getNotUpdated() in ThreadFinished.
    connectThread();
    connect(&m_kThread, &InstallThread::InstallError, this, &ThirdPartyState::InstallError);
}

ThirdPartyState::ThirdPartyState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, UpdateStatus* pkProgress)
    : QObject(nullptr), InstallerStates(pkLoader, pkInstallation, nullptr), m_pkProgress(pkProgress),
      m_kThread(pkInstallation, pkLoader, false), m_bHasComponents(true), m_bFailed(false)
{
    connectThread();
}

void ThirdPartyState::connectThread()
{
    connect(&m_kThread, &QThread::finished, this, &ThirdPartyState::ThreadFinished);
    connect(&m_kThread, &InstallThread::ModuleChanged, this, &ThirdPartyState::ModuleChanged);
    connect(&m_kThread, &InstallThread::WaitingFor, this, &ThirdPartyState::WaitingFor);
}

void ThirdPartyState::WaitingFor(const QString& rkWhat)
{
    // m_kModule is the name last passed to ModuleChanged, so the text names the module whose setup
    // left the process running.
    const QString kText = tr("Waiting for %1, which the setup of %2 left running, to finish writing",
        "Consider %1 as a process and %2 as the module name.").arg(rkWhat, m_kModule);
    if (m_pkWizard)
        m_pkWizard->GetPostInstall()->SetInstallingModule(kText);
    else if (m_pkProgress)
        m_pkProgress->SetMessage(kText);
}

// The thread gets every module, but only third-party ones are listed as components on the
// post-install page. One name is shown under a longer display name.
void ThirdPartyState::setModules(const AppNS::ModuleList& rkModules)
{
    m_kThread.setModules(rkModules);
    if (!m_pkWizard)
        return;
    QStringList kNames;
    for (int i = 0; i < rkModules.count(); ++i)
    {
        const AppNS::Module* pkModule = rkModules.at(i);
        if (pkModule->getOption() != AppNS::Module::OPTION_3RDPARTY)
            continue;
        kNames << (pkModule->getName() == QLatin1String("DirectX") ? QStringLiteral("Microsoft DirectX") : pkModule->getName());
    }
    m_pkWizard->GetPostInstall()->SetComponents(kNames);
    // With no components to list, onEnter posts Next at once and moves straight past the page.
    m_bHasComponents = !kNames.isEmpty();
}

// The wizard variant is entered twice. Arriving from another state, it moves the wizard to the
// post-install page and returns. Re-entering itself, it starts the thread unless the thread is
// already running. The update variant only starts the thread if it is not running.
void ThirdPartyState::onEnter(SM::State* pkPrevious)
{
    if (m_pkWizard)
    {
        if (pkPrevious != this)
        {
            m_pkWizard->next();
            if (!m_bHasComponents)
                postEvent(QLatin1String(EVENT_NEXT));
            return;
        }
        if (m_kThread.isRunning())
            return;
        m_pkWizard->GetPostInstall()->SetComplete(false);
        // The busy cursor stays until ThreadFinished restores it, on both its failed and its
        // successful branch.
        QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        // Cleared before each start, so a failure from an earlier run does not stop this run from
        // finishing.
        m_bFailed = false;
        m_kThread.start(QThread::InheritPriority);
        return;
    }
    if (!m_kThread.isRunning())
        m_kThread.start(QThread::InheritPriority);
}

void ThirdPartyState::ModuleChanged(const QString& rkName, int iIndex, int iCount)
{
    m_kModule = rkName;
    if (m_pkWizard)
    {
        PostInstall* pkPage = m_pkWizard->GetPostInstall();
        pkPage->ShowProgress();
        pkPage->SetInstallProgress(iIndex, iCount);
        pkPage->SetInstallingModule(rkName);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->SetMessage(tr("Extracting %1", "Consider %1 as the module name. Translate to %1.").arg(rkName));
        m_pkProgress->show();
        m_pkProgress->SetProgress(iIndex, iCount);
        m_pkProgress->HideSpeed();
    }
}

void ThirdPartyState::ThreadFinished()
{
    // m_bFailed is set by InstallError, which only the wizard variant connects.
    if (m_bFailed)
    {
        // The error action has taken over: nothing of this installation is
        // recorded, and its settings and entries are not written.
        if (m_pkWizard)
            QApplication::restoreOverrideCursor();
        return;
    }
    // An update that left modules at their installed version is told
    // before the installed version starts.
    if (!m_pkWizard && !m_kThread.getNotUpdated().isEmpty())
    {
        const QString kNames = m_kThread.getNotUpdated().join(QStringLiteral(", "));
        if (m_pkProgress)
            m_pkProgress->hide();
        report(LEVEL_WARNING, Kx::Errors::UPDATE_INCOMPLETE,
            Texts::tr(Texts::BOX_UPDATE_INCOMPLETE).arg(displayedName(), kNames),
            QString::fromLatin1(Texts::LOG_UPDATE_INCOMPLETE).arg(kNames));
    }
    postEvent(QLatin1String(EVENT_POST_INSTALL_FINISHED));
    if (m_pkWizard)
    {
        PostInstall* pkPage = m_pkWizard->GetPostInstall();
        pkPage->SetComplete(false);
        pkPage->SetNextAllowed(true);
        // Only a wizard installation that did not fail reaches finishInstall().
        m_pkInstallation->finishInstall();
        QApplication::restoreOverrideCursor();
        // Steps forward only when not already on the finished page, so the wizard never moves past
        // it.
        if (m_pkWizard->currentId() != Wizard::PAGE_FINISHED)
            m_pkWizard->next();
    }
    else if (m_pkProgress)
    {
        m_pkProgress->hide();
    }
}

void ThirdPartyState::InstallError()
{
    m_bFailed = true;
    postEvent(QLatin1String(EVENT_INSTALL_ERROR));
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
