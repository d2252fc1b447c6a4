// The installer's download states: the download of the modules a run needs
// (space, rights and progress checked on the way) and the updater state that
// fetches a new Launcher and hands over to it.
#include "KxInstallerStates.h"
#include "KxInstallerStatesShared.h"

#include "KxApp.h"
#include "KxErrors.h"
#include "KxInstallLock.h"
#include "KxInstallWait.h"
#include "KxInstallerEvents.h"
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxSystemServices.h"
#include "KxWizardPages.h"
#include "KxWorkFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cmath>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace WF = Kx::Installer::Core::WorkFolders;
using namespace Kx::Installer::UI::Wizard;

namespace {

// Progress values that fit the progress bars' int range.
void scaled(qint64 iValue, qint64 iMaximum, int* piValue, int* piMaximum)
{
    // Divides both values by 1024 until the maximum fits in 0x3fffffff, which keeps the ratio
    // shown. For example, 5,000,000,000 of 6,000,000,000 bytes becomes 4,882,812 of 5,859,375
    // after one pass. A zero or negative maximum passes through unchanged.
    while (iMaximum > 0x3fffffff)
    {
        iValue /= 1024;
        iMaximum /= 1024;
    }
    *piValue = int(iValue);
    *piMaximum = int(iMaximum);
}

// Null means the platform's free-space query is used; setFreeSpaceSource changes it for every
// DownloadState in the process.
DownloadState::FreeSpaceSource g_pfnFreeSpace = nullptr;

} // namespace

// The downloaded Launcher of an updater module, checked: a plain file of
// the size the server list declares.
QString checkedUpdaterFile(const AppNS::Module* pkModule)
{
    // cleanPath removes doubled separators and dot segments, so the path can be compared with the
    // expected Launcher path later.
    const QString kFile = QDir::cleanPath(pkModule->getDownloadPath() + QLatin1Char('/') + pkModule->getFileName());
    const QFileInfo kInfo(kFile);
    // The file is refused if it is not a regular file, is a symbolic link, is empty, or differs
    // from the declared size. A declared size of zero or less is therefore always refused.
    if (!kInfo.isFile() || kInfo.isSymLink() || kInfo.size() <= 0 || kInfo.size() != pkModule->getSize())
    {
        // A missing file is logged with a found size of -1.
        qWarning().noquote() << "Updater" << kFile << "refused: expected" << pkModule->getSize()
                             << "bytes, found" << (kInfo.exists() ? kInfo.size() : -1);
        // The empty string is the refusal; DownloadUpdater::LoadFinished turns it into a load
        // error.
        return QString();
    }
    return kFile;
}

// ---------------------------------------------------------------------------
// Download

DownloadState::DownloadState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation,
    ThirdPartyState* pkThirdParty, Wizard* pkWizard)
    : InstallerStates(pkLoader, pkInstallation, pkWizard), m_iModulesDone(0), m_iBytesDone(0), m_iTotalBytes(0),
      m_dNeeded(0.0), m_pkProgress(nullptr), m_pkThirdParty(pkThirdParty), m_bRegistered(false), m_bActive(false)
{
}

// Update-window road: there is no wizard, so every display step below checks the wizard first and
// otherwise uses this UpdateStatus. The wizard constructor leaves m_pkProgress null instead.
DownloadState::DownloadState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation,
    ThirdPartyState* pkThirdParty, UpdateStatus* pkProgress)
    : InstallerStates(pkLoader, pkInstallation, nullptr), m_iModulesDone(0), m_iBytesDone(0), m_iTotalBytes(0),
      m_dNeeded(0.0), m_pkProgress(pkProgress), m_pkThirdParty(pkThirdParty), m_bRegistered(false), m_bActive(false)
{
}

DownloadState::~DownloadState() = default;

QString DownloadState::getName() const
{
    return QStringLiteral("DownloadState");
}

// Replaces the file-scope source for all instances; passing null restores the platform query.
void DownloadState::setFreeSpaceSource(FreeSpaceSource pfnSource)
{
    g_pfnFreeSpace = pfnSource;
}

// Picks the largest unit reached and rounds up, so freeing the amount shown is enough. For
// example, 1,500,000 bytes is 1.43 MB and shows as 2 MB, and 1,536 bytes shows as 2 kB. Below 1024
// the value is truncated to an int.
void DownloadState::spaceAmount(double dNeeded, int* piAmount, QString* pkUnit)
{
    if (dNeeded >= 1048576.0)
    {
        *piAmount = int(std::ceil(dNeeded / 1048576.0));
        *pkUnit = tr("MB", "MB means MegaByte to be translated (french : Mo)");
    }
    else if (dNeeded >= 1024.0)
    {
        *piAmount = int(std::ceil(dNeeded / 1024.0));
        *pkUnit = tr("kB", "kB means KiloByte to be translated (french : ko)");
    }
    else
    {
        *piAmount = int(dNeeded);
        *pkUnit = tr("bytes");
    }
}

QString DownloadState::notEnoughSpaceText(double dNeeded)
{
    int iAmount = 0;
    QString kUnit;
    spaceAmount(dNeeded, &iAmount, &kUnit);
    // %Ln takes iAmount in the locale's plural form, and %1 is then filled with the unit.
    return QCoreApplication::translate("QObject", "Not enough free space\nPlease free %Ln %1",
        "Consider %Ln as a number and %1 as the unit. Leave %1 and %Ln (case sensitive)", iAmount)
        .arg(kUnit);
}

void DownloadState::onEnter(SM::State* pkPrevious)
{
    // Loader callbacks are ignored while m_bActive is false, so they only count once the state has
    // been entered.
    m_bActive = true;
    // Re-entry from itself comes from EVENT_HAS_MORE, posted in LoadFinished. It only fetches the
    // next module; the checks and the lock from the first entry still stand.
    if (pkPrevious == this)
    {
        fetchNext();
        return;
    }
    const bool bFresh = m_pkInstallation->isFreshInstall();

    // The list holds the remote modules that are newer than the installed ones, with the DirectX
    // modules dropped.
    m_kDownloadList = m_pkInstallation->getModules().newerModules(m_pkLoader->getRemoteModules());
    m_kDownloadList.removeDirectX();
    m_kDownloadList.debugPrint();
    qDebug() << m_kDownloadList.count();

    // An existing installation with nothing newer, and no installed module that the remote list
    // lacks, has no update. A fresh install always goes on, even with an empty list.
    if (!bFresh && m_kDownloadList.count() == 0
        && m_pkInstallation->getModules().without(m_pkLoader->getRemoteModules()).count() == 0)
    {
        postEvent(QLatin1String(EVENT_NO_UPDATE));
        return;
    }

    // Sizes feed the progress bars, and the required space, which depends on bFresh, feeds the
    // free-space check further down.
    m_iTotalBytes = 0;
    double dNeeded = 0.0;
    for (int i = 0; i < m_kDownloadList.count(); ++i)
    {
        m_iTotalBytes += m_kDownloadList.at(i)->getSize();
        dNeeded += double(m_kDownloadList.at(i)->getRequiredSpace(bFresh));
    }
    m_iBytesDone = 0;
    m_iModulesDone = 0;
    m_dNeeded = dNeeded;

    if (m_pkWizard)
    {
        // The total is capped at 0x3fffffff for the int progress range. Later updates use
        // scaled(), which keeps within the same bound.
        m_pkWizard->GetProgressStatus()->SetTotalProgress(0, int(qMin<qint64>(m_iTotalBytes, 0x3fffffff)));
        m_pkWizard->GetProgressStatus()->SetComplete(false);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->show();
        // Zero of zero until the first LoadProgress gives real numbers.
        m_pkProgress->SetProgress(0, 0);
        m_pkProgress->setFocus();
    }

    // The work folder exists before any download. An empty path means it could not be made, and
    // that takes the load-error road.
    m_kWorkFolder = WF::create();
    if (m_kWorkFolder.isEmpty())
    {
        setLastError(Kx::Errors::MODULE_DATA_NOT_FOUND);
        if (m_pkProgress)
            m_pkProgress->hide();
        postEvent(QLatin1String(EVENT_LOAD_ERROR));
        return;
    }
    AppNS::setWorkFolder(QDir(m_kWorkFolder));

    if (bFresh)
    {
        QDir kFolder = m_pkInstallation->getInstallDir();
        // From here on the installation changes: the folder is made first
        // and locked inside, waiting for another run that installs it now.
        // One that installed it meanwhile leaves only what is newer to do.
        const bool bRecorded = AppNS::holdsRecord();
        // On failure holdForChange has already removed the work folder and posted EVENT_READ_ONLY,
        // so this only leaves.
        if (!holdForChange(true))
            return;
        // The list is rebuilt only when no record was held before the lock and reloadRecord then
        // succeeds.
        if (!bRecorded && m_pkInstallation->reloadRecord())
        {
            m_kDownloadList = m_pkInstallation->getModules().newerModules(m_pkLoader->getRemoteModules());
            m_kDownloadList.removeDirectX();
        }
        // Leftovers of an earlier attempt go; a folder the installer did not
        // make is never emptied.
        QStringList kForeign;
        // removeOwnInstallFolder collects entries it does not recognize into kForeign; a false
        // result means the folder is not treated as the installer's own.
        if (kFolder.exists() && !removeOwnInstallFolder(&kForeign, true))
        {
            // Someone else's folder: the lock this run made in it goes.
            Core::InstallLock::removeLockFile();
            // The lock file is removed before the hold is released, so this run leaves nothing of
            // its own in the other program's folder.
            Core::InstallLock::release();
            const QString kPath = QDir::toNativeSeparators(kFolder.absolutePath());
            logMessage(LEVEL_FATAL, Kx::Errors::FOLDER_NOT_WRITABLE,
                QString::fromLatin1(Texts::LOG_FOLDER_OF_ANOTHER_PROGRAM).arg(kPath));
            QString kText = Texts::tr(Texts::BOX_FOLDER_OF_ANOTHER_PROGRAM).arg(kPath, displayedName());
            // Foreign entries are listed in the log separated by commas and in the box one per
            // line.
            if (!kForeign.isEmpty())
            {
                logMessage(LEVEL_FATAL, Kx::Errors::FOLDER_NOT_WRITABLE,
                    QString::fromLatin1(Texts::LOG_ENTRIES_NOT_OURS).arg(kForeign.join(QStringLiteral(", "))));
                kText += QLatin1Char('\n') + Texts::tr(Texts::BOX_ENTRIES_NOT_OURS).arg(displayedName(),
                    kForeign.join(QLatin1Char('\n')));
            }
            // Without a wizard there is no box here, only the log and the event.
            if (m_pkWizard)
                m_pkWizard->GetFinishedPage()->ShowError(tr("Installation failed"), kText);
            postEvent(QLatin1String(EVENT_READ_ONLY));
            return;
        }
        // A failed createInstallFolder only stops the run when the folder still does not exist
        // afterwards.
        if (!m_pkInstallation->createInstallFolder() && !kFolder.exists())
        {
            postEvent(QLatin1String(EVENT_READ_ONLY));
            return;
        }
        markInstallFolder(kFolder);
    }

    // Checked for both kinds of run. A fresh install shows the error on the finished page and logs
    // it; an update uses report, which takes both a box text and a log text.
    const int iAccess = m_pkInstallation->checkWriteAccess();
    if (iAccess != Kx::Errors::WRITE_ACCESS_GRANTED)
    {
        if (bFresh)
        {
            if (m_pkWizard)
                m_pkWizard->GetFinishedPage()->ShowError(tr("Installation failed"),
                    tr("You don't have enough permission to install %1.\nPlease run as an Administrator account.")
                        .arg(displayedName()));
            logMessage(LEVEL_FATAL, iAccess, QLatin1String(Texts::LOG_NO_PERMISSION_INSTALL));
        }
        else
        {
            report(LEVEL_FATAL, iAccess, Texts::tr(Texts::BOX_NO_PERMISSION_UPDATE).arg(displayedName()),
                QLatin1String(Texts::LOG_NO_PERMISSION_UPDATE));
        }
        postEvent(QLatin1String(EVENT_READ_ONLY));
        return;
    }

    // An update asks first and takes the lock only after Ok. Cancel and a failed hold both end as
    // no update; holdForChange(false) posts nothing itself.
    if (!bFresh)
    {
        const int iAnswer = showQuestion(nullptr, displayedName(),
            tr("An update is available.\nDo you want to update %1 ?").arg(displayedName()),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (iAnswer != QMessageBox::Ok || !holdForChange(false))
        {
            postEvent(QLatin1String(EVENT_NO_UPDATE));
            return;
        }
        // Another run may have updated it while this one asked or waited.
        if (m_pkInstallation->reloadRecord())
        {
            // After the wait, the reloaded record can leave nothing to do, and then the lock just
            // taken is released before leaving.
            m_kDownloadList = m_pkInstallation->getModules().newerModules(m_pkLoader->getRemoteModules());
            m_kDownloadList.removeDirectX();
            if (m_kDownloadList.count() == 0
                && m_pkInstallation->getModules().without(m_pkLoader->getRemoteModules()).count() == 0)
            {
                Core::InstallLock::release();
                postEvent(QLatin1String(EVENT_NO_UPDATE));
                return;
            }
        }
    }
    if (m_pkProgress)
        m_pkProgress->SetMessage(QCoreApplication::translate("Kx::Installer::UI::Update::UpdateStatus",
            "Please wait while updating %1", "Consider %1 as the application name. Translate to %1.")
                                     .arg(displayedName()));

    // A source set through setFreeSpaceSource wins over the platform query.
    const quint64 uFree = g_pfnFreeSpace ? g_pfnFreeSpace(AppNS::getInstallFolder())
                                         : Kx::Platform::getFreeSpace(AppNS::getInstallFolder());
    qDebug() << "Available space :" << uFree << "\nNeeded space :" << dNeeded;
    // The needed space is the sum computed before the lock. A shortfall posts EVENT_NO_SPACE
    // before any module is requested.
    if (dNeeded > double(uFree))
    {
        reportText(LEVEL_ERROR, Kx::Errors::NOT_ENOUGH_SPACE, notEnoughSpaceText(dNeeded));
        postEvent(QLatin1String(EVENT_NO_SPACE));
        return;
    }

    // Registered once, however often the state is entered, so each loader callback arrives once.
    if (!m_bRegistered)
    {
        m_pkLoader->addLoadListener(this);
        m_bRegistered = true;
    }
    // m_iModulesDone is 0 here, so the first module in the list is fetched.
    fetchNext();
}

bool DownloadState::holdForChange(bool bFresh)
{
    namespace IL = Kx::Installer::Core::InstallLock;
    const IL::Hold eHold = IL::holdForChange(AppNS::getInstallFolder(), bFresh);
    if (eHold == IL::Hold::HELD)
        return true;
    WF::remove(m_kWorkFolder);
    m_kWorkFolder.clear();
    if (bFresh)
    {
        if (m_pkWizard)
            m_pkWizard->GetFinishedPage()->ShowError(tr("Installation failed"),
                Texts::tr(Texts::BOX_INSTALL_ERROR));
        postEvent(QLatin1String(EVENT_READ_ONLY));
    }
    return false;
}

void DownloadState::fetchNext()
{
    // One module at a time: the next is requested only after LoadFinished posts EVENT_HAS_MORE and
    // the state re-enters itself. An empty list goes straight to endOfDownload.
    if (m_iModulesDone < m_kDownloadList.count())
    {
        AppNS::Module* pkModule = m_kDownloadList.at(m_iModulesDone);
        if (m_pkWizard)
        {
            const QString kText = tr("Retrieving module %1", "Consider %1 as the module name. Translate to %1.")
                                      .arg(pkModule->getName());
            qDebug().noquote() << kText;
            m_pkWizard->GetProgressStatus()->SetDescription(kText);
        }
        // The installation's language, when it has one, is set on the module before its load
        // starts.
        if (Kx::Language* pkLanguage = m_pkInstallation->getLanguage())
            pkModule->setLanguage(*pkLanguage);
        pkModule->load(m_pkLoader);
        return;
    }
    endOfDownload();
}

void DownloadState::endOfDownload()
{
    if (m_pkWizard)
    {
        // Both bars are shown full, even when the list was empty.
        m_pkWizard->GetProgressStatus()->SetTotalProgress(1, 1);
        m_pkWizard->GetProgressStatus()->SetFileProgress(1, 1);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->hide();
    }
    // The third-party state gets exactly the list that was downloaded, and then EVENT_NO_MORE
    // moves the machine on.
    m_pkThirdParty->setModules(m_kDownloadList);
    postEvent(QLatin1String(EVENT_NO_MORE));
}

void DownloadState::LoadStarted(AppNS::Module*)
{
}

void DownloadState::LoadProgress(AppNS::Module*, int iDone, int iTotal)
{
    if (!m_bActive)
        return;
    int iValue = 0;
    int iMaximum = 0;
    // iDone counts bytes of the current module only, so the earlier modules' sizes are added. For
    // example, 3 MB already finished plus 1 MB of the current module, out of 10 MB, shows as 4 of
    // 10.
    scaled(m_iBytesDone + iDone, m_iTotalBytes, &iValue, &iMaximum);
    if (m_pkWizard)
    {
        m_pkWizard->GetProgressStatus()->SetTotalProgress(iValue, iMaximum);
        m_pkWizard->GetProgressStatus()->SetFileProgress(iDone, iTotal);
    }
    else if (m_pkProgress)
    {
        // Shown and focused on every report, so the update window stays in front for the whole
        // download.
        m_pkProgress->show();
        m_pkProgress->setFocus();
        m_pkProgress->SetProgress(iValue, iMaximum);
    }
}

void DownloadState::LoadFinished(AppNS::Module* pkModule)
{
    if (!m_bActive)
        return;
    // The declared size is added, not the bytes received, so after the last module the done count
    // equals m_iTotalBytes.
    m_iBytesDone += pkModule->getSize();
    if (m_pkWizard)
    {
        int iValue = 0;
        int iMaximum = 0;
        scaled(m_iBytesDone, m_iTotalBytes, &iValue, &iMaximum);
        m_pkWizard->GetProgressStatus()->SetTotalProgress(iValue, iMaximum);
    }
    ++m_iModulesDone;
    // A further module goes through the machine by event instead of a direct fetchNext call; the
    // last one ends the download here.
    if (m_iModulesDone < m_kDownloadList.count())
        postEvent(QLatin1String(EVENT_HAS_MORE));
    else
        endOfDownload();
}

// Any module's error ends the whole download, and the work folder is removed with it.
void DownloadState::LoadError(AppNS::Module*, Kx::Errors::Errors eError)
{
    if (!m_bActive)
        return;
    setLastError(eError);
    // The needed space passed on is the total computed on entry, not only this module's share.
    if (eError == Kx::Errors::NOT_ENOUGH_SPACE)
        setNeededSpace(m_dNeeded);
    if (m_pkProgress)
        m_pkProgress->hide();
    WF::remove(m_kWorkFolder);
    m_kWorkFolder.clear();
    postEvent(QLatin1String(EVENT_LOAD_ERROR));
}

// The update window is preferred here, but a state has only one of the two displays, so the order
// changes nothing.
void DownloadState::LoadSpeed(float fBytesPerSecond)
{
    if (!m_bActive)
        return;
    if (m_pkProgress)
        m_pkProgress->SetSpeed(int(fBytesPerSecond));
    else if (m_pkWizard)
        m_pkWizard->GetProgressStatus()->SetSpeed(int(fBytesPerSecond));
}

// ---------------------------------------------------------------------------
// Updater

DownloadUpdater::DownloadUpdater(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkProgress(nullptr), m_bRegistered(false), m_bActive(false)
{
    // Both constructors connect the hand-over, so both roads end the same way.
    connectHandOver();
}

DownloadUpdater::DownloadUpdater(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, UpdateStatus* pkProgress)
    : InstallerStates(pkLoader, pkInstallation, nullptr), m_pkProgress(pkProgress), m_bRegistered(false), m_bActive(false)
{
    connectHandOver();
}

void DownloadUpdater::connectHandOver()
{
    // The new Launcher goes on with the update: this one ends. One that
    // does not start leaves the update to this one's error road, which
    // starts the installed product.
    QObject::connect(&m_kHandOver, &HandOver::started, &m_kHandOver, [] { quitApplication(); });
    // The lambdas use m_kHandOver as their context object, so they are disconnected when it is
    // destroyed together with this state.
    QObject::connect(&m_kHandOver, &HandOver::failed, &m_kHandOver, [this] { failHandOver(); });
}

void DownloadUpdater::onEnter(SM::State*)
{
    m_bActive = true;
    // The folder is made when it is needed: a run without a newer Launcher
    // leaves none behind.
    m_kWorkFolder = WF::create();
    // Registered once, like the download state, however often the state is entered.
    if (!m_bRegistered)
    {
        m_pkLoader->addLoadListener(this);
        m_bRegistered = true;
    }
    // The loader is switched to its download-folder mode before the updater module is requested.
    m_pkLoader->setMode(LoaderNS::ModulesLoader::MODE_DOWNLOAD_FOLDER);
    AppNS::Module* pkUpdater = m_pkLoader->getRemoteModules().getUpdater();
    // Without an updater module or a work folder, nothing is loaded; m_bActive is cleared so that
    // stray loader callbacks are ignored.
    if (!pkUpdater || m_kWorkFolder.isEmpty())
    {
        m_bActive = false;
        setLastError(Kx::Errors::MODULE_DATA_NOT_FOUND);
        postEvent(QLatin1String(EVENT_LOAD_ERROR));
        return;
    }
    AppNS::setWorkFolder(QDir(m_kWorkFolder));
    pkUpdater->load(m_pkLoader);
}

void DownloadUpdater::LoadStarted(AppNS::Module*)
{
}

void DownloadUpdater::LoadProgress(AppNS::Module*, int iDone, int iTotal)
{
    if (!m_bActive || !m_pkProgress)
        return;
    m_pkProgress->show();
    m_pkProgress->setFocus();
    m_pkProgress->SetProgress(iDone, iTotal);
}

void DownloadUpdater::LoadFinished(AppNS::Module* pkModule)
{
    if (!m_bActive)
        return;
    // Cleared first, so that any later callback for this load is ignored.
    m_bActive = false;
    // The updater module is the new Launcher itself, the whole program: it
    // is started from the work folder's application folder once it is
    // whole.
    const QString kDownloaded = checkedUpdaterFile(pkModule);
    const QString kLauncher = QDir(m_kWorkFolder).absoluteFilePath(Kx::App::Get().GetUpdaterFileName(false));
    // The checked file must be the exact Launcher path inside the work folder. Absolute paths are
    // compared, so a file stored anywhere else is refused.
    if (kDownloaded.isEmpty() || QFileInfo(kDownloaded).absoluteFilePath() != QFileInfo(kLauncher).absoluteFilePath())
    {
        setLastError(Kx::Errors::MODULE_DATA_NOT_FOUND);
        postEvent(QLatin1String(EVENT_LOAD_ERROR));
        return;
    }
    // Owner execute and read permissions are added to whatever the file already has.
    QFile::setPermissions(kLauncher, QFile::permissions(kLauncher) | QFile::ExeOwner | QFile::ReadOwner);
    // A start that fails outright takes the same error road as the failed() signal.
    if (!m_kHandOver.start(kLauncher, m_kWorkFolder))
        failHandOver();
}

void DownloadUpdater::failHandOver()
{
    // Shared by both failure roads: a start that did not happen at all, and the failed() signal.
    logMessage(LEVEL_ERROR, Kx::Errors::MODULE_DATA_NOT_FOUND, QStringLiteral("The new Launcher did not start"));
    setLastError(Kx::Errors::MODULE_DATA_NOT_FOUND);
    postEvent(QLatin1String(EVENT_LOAD_ERROR));
}

void DownloadUpdater::LoadError(AppNS::Module* pkModule, Kx::Errors::Errors eError)
{
    if (!m_bActive)
        return;
    m_bActive = false;
    setLastError(eError);
    // The needed space comes from the updater module's own requirement as an update (false), and
    // only when a module is given.
    if (eError == Kx::Errors::NOT_ENOUGH_SPACE && pkModule)
        setNeededSpace(double(pkModule->getRequiredSpace(false)));
    WF::remove(m_kWorkFolder);
    m_kWorkFolder.clear();
    postEvent(QLatin1String(EVENT_LOAD_ERROR));
}

void DownloadUpdater::LoadSpeed(float)
{
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
