// The installer's checking states (rights, identifier, connection, language,
// capability test), the conditions and final states, and the mark of a
// folder that a first installation made.
#include "KxInstallerStates.h"
#include "KxInstallerStatesShared.h"

#include "KxErrors.h"
#include "KxFolderSwap.h"
#include "KxInstallLock.h"
#include "KxInstallRecord.h"
#include "KxInstallation.h"
#include "KxInstallerEvents.h"
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxWizardPages.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace FS = Kx::Installer::Core::FileSystem;
namespace IL = Kx::Installer::Core::InstallLock;
using namespace Kx::Installer::UI::Wizard;

// ---------------------------------------------------------------------------

const char* const INSTALL_MARK_FILE = "installing.kx";

namespace {

// Whether the real path is the root, a folder just below it or the home
// folder: never cleared, never removed.
bool isSpecialFolder(const QString& rkReal)
{
    return rkReal.isEmpty() || QDir(rkReal).isRoot() || QDir(QFileInfo(rkReal).absolutePath()).isRoot()
        || rkReal == QFileInfo(QDir::homePath()).canonicalFilePath();
}

// The folder's real path, however it is reached (a link the administrator
// made at the installation folder leads to the folder installed into);
// refused for a special folder.
QString ownablePath(const QDir& rkFolder)
{
    const QFileInfo kInfo(rkFolder.absolutePath());
    if (!kInfo.isDir())
        return QString();
    const QString kReal = kInfo.canonicalFilePath();
    return isSpecialFolder(kReal) ? QString() : kReal;
}

// Deletes the Launcher's own entry, telling what stayed.
bool removeLeftover(const QString& rkPath)
{
    FS::RemovalFailure kFailure;
    const bool bRemoved = FS::removeOwnLeftover(rkPath, &kFailure);
    if (!bRemoved)
        qWarning().noquote() << "Cannot remove" << kFailure.text();
    return bRemoved;
}

// Whether the path is the installation lock's file in the folder.
bool isLockFile(const QString& rkFolder, const QString& rkPath)
{
    return rkPath == rkFolder + QLatin1Char('/') + QLatin1String(IL::LOCK_FILE_NAME);
}

// Whether the folder holds the mark of a first installation made for it:
// a plain file naming the folder's own real path.
bool holdsInstallMark(const QDir& rkFolder)
{
    const QString kReal = ownablePath(rkFolder);
    if (kReal.isEmpty())
        return false;
    const QString kMark = kReal + QLatin1Char('/') + QLatin1String(INSTALL_MARK_FILE);
    const QFileInfo kInfo(kMark);
    if (!kInfo.isFile() || kInfo.isSymLink() || kInfo.size() > 4096)
        return false;
    QFile kFile(kMark);
    return kFile.open(QIODevice::ReadOnly) && QString::fromUtf8(kFile.readAll()) == kReal;
}

// The folder this run made: its device, inode and birth (an inode may be
// used again for a folder another run makes after this one's went).
struct FolderIdentity
{
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 bornSeconds = 0;
    quint32 bornNanoseconds = 0;

    bool operator==(const FolderIdentity& rkOther) const
    {
        return known && rkOther.known && device == rkOther.device && inode == rkOther.inode
            && bornSeconds == rkOther.bornSeconds && bornNanoseconds == rkOther.bornNanoseconds;
    }
};

FolderIdentity g_kMadeFolder;

FolderIdentity identityOf(const QString& rkFolder)
{
    FolderIdentity kIdentity;
    struct statx kInfo;
    if (::statx(AT_FDCWD, QFile::encodeName(rkFolder).constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME,
            &kInfo) != 0
        || !S_ISDIR(kInfo.stx_mode))
        return kIdentity;
    kIdentity.known = true;
    kIdentity.device = (quint64(kInfo.stx_dev_major) << 32) | kInfo.stx_dev_minor;
    kIdentity.inode = kInfo.stx_ino;
    if (kInfo.stx_mask & STATX_BTIME)
    {
        kIdentity.bornSeconds = kInfo.stx_btime.tv_sec;
        kIdentity.bornNanoseconds = kInfo.stx_btime.tv_nsec;
    }
    return kIdentity;
}

} // namespace

void noteInstallFolderMade(const QDir& rkFolder)
{
    g_kMadeFolder = identityOf(QFileInfo(rkFolder.absolutePath()).canonicalFilePath());
}

bool abandonFirstInstallation()
{
    const QString kGiven = QDir(AppNS::getInstallFolder()).absolutePath();
    if (!QFileInfo::exists(kGiven))
        return false;
    const QString kReal = QFileInfo(kGiven).canonicalFilePath();
    if (IL::isHeld() && IL::lockedFolder() == kReal)
    {
        const bool bRemoved = removeOwnInstallFolder();
        if (IL::lockedFolder() == kReal)
            IL::release();
        return bRemoved;
    }
    // Not this run's: another run may install there now, or may have.
    if (!(identityOf(kReal) == g_kMadeFolder))
    {
        qDebug().noquote() << "Leaving" << kGiven << "as it is: this run did not make it";
        return false;
    }
    const IL::Result kHold = IL::acquire(kGiven);
    if (kHold.outcome != IL::Outcome::HELD)
    {
        qDebug().noquote() << "Leaving" << kGiven << "as it is: another run changes it"
                           << (kHold.holder.isEmpty() ? kHold.why : kHold.holder);
        return false;
    }
    bool bRemoved = false;
    if (identityOf(kReal) == g_kMadeFolder && !AppNS::holdsRecord())
        bRemoved = removeOwnInstallFolder();
    else
        qDebug().noquote() << "Leaving" << kGiven << "as it is: another run installed there";
    if (IL::isHeld())
        IL::release();
    g_kMadeFolder = FolderIdentity();
    return bRemoved;
}

bool markInstallFolder(const QDir& rkFolder)
{
    if (holdsInstallMark(rkFolder))
        return true;
    const QString kReal = ownablePath(rkFolder);
    if (kReal.isEmpty())
        return false;
    // Nothing but the lock this run took in it.
    QStringList kEntries = QDir(kReal).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (IL::lockedFolder() == kReal)
        kEntries.removeAll(QLatin1String(IL::LOCK_FILE_NAME));
    if (!kEntries.isEmpty())
        return false;
    QFile kFile(kReal + QLatin1Char('/') + QLatin1String(INSTALL_MARK_FILE));
    if (!kFile.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray kText = kReal.toUtf8();
    const bool bOk = kFile.write(kText) == kText.size();
    kFile.close();
    return bOk;
}

void unmarkInstallFolder(const QDir& rkFolder)
{
    if (holdsInstallMark(rkFolder))
        QFile::remove(ownablePath(rkFolder) + QLatin1Char('/') + QLatin1String(INSTALL_MARK_FILE));
}

bool removeOwnInstallFolder(QStringList* pkForeign, bool bKeepFolder)
{
    const QDir kFolder(AppNS::getInstallFolder());
    if (!kFolder.exists())
        return true;
    const QString kGiven = kFolder.absolutePath();
    const QString kReal = QFileInfo(kGiven).canonicalFilePath();
    // A folder holding a record of this product is an installation: a new
    // one goes over it, and it is never emptied; what the Launcher left
    // there is the new installation's, and goes.
    if (AppNS::holdsRecord())
    {
        qDebug().noquote() << "Not emptying" << kGiven << ": it holds an installation";
        for (const QString& rkLeftover : AppNS::ownLeftovers())
            removeLeftover(rkLeftover);
        return true;
    }
    // The mark of a first installation made for it, or nothing but what
    // the Launcher leaves passing (download temporaries) and empty folders.
    if (!holdsInstallMark(kFolder))
    {
        const QStringList kForeign = FS::foreignEntries(kReal, [&kReal](const QString& rkPath) {
            const QString kName = QFileInfo(rkPath).fileName();
            return FS::isDownloadTemporary(kName) || kName == QLatin1String(INSTALL_MARK_FILE)
                || isLockFile(kReal, rkPath);
        });
        if (!kForeign.isEmpty())
        {
            qWarning().noquote() << "Not removing" << kGiven << ": not an installation folder:"
                                 << kForeign.join(QStringLiteral(", "));
            if (pkForeign)
                *pkForeign = kForeign;
            return false;
        }
    }
    // The root, a folder just below it and the home folder are never
    // cleared; a link at the installation folder stays, and so does the
    // folder it leads to: only what is inside goes.
    if (isSpecialFolder(kReal))
        return true;
    // While this run installs, the folder and its lock stay: another run
    // waits on that lock for the whole of the installation. Once the run
    // gives the installation up, they go too.
    const bool bLocked = IL::lockedFolder() == kReal;
    if (!bLocked && !QFileInfo(kGiven).isSymLink())
        return FS::removeWholeTree(kReal);
    bool bOk = true;
    for (const QString& rkEntry : QDir(kReal).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!bLocked || rkEntry != QLatin1String(IL::LOCK_FILE_NAME))
            bOk = FS::removeWholeTree(kReal + QLatin1Char('/') + rkEntry) && bOk;
    if (bLocked && !bKeepFolder)
    {
        IL::removeLockFile();
        IL::release();
        if (!QFileInfo(kGiven).isSymLink())
            bOk = QDir().rmdir(kReal) && bOk;
    }
    return bOk;
}

InstallerStates::InstallerStates(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : m_pkLoader(pkLoader), m_pkInstallation(pkInstallation), m_pkWizard(pkWizard)
{
}

void InstallerStates::setLastError(int iCode)
{
    if (m_pkParent)
        (*m_pkParent->getData())[QLatin1String(KEY_LAST_ERROR)] = iCode;
}

void InstallerStates::setNeededSpace(double dBytes)
{
    if (m_pkParent)
        (*m_pkParent->getData())[QLatin1String(KEY_NEEDED_SPACE)] = int(qMin(std::ceil(dBytes / 1024.0), 2147483647.0));
}

// ---------------------------------------------------------------------------
// Rights

RightsState::RightsState(AppNS::Installation* pkInstallation, CheckConnection* pkConnectionPage)
    : InstallerStates(nullptr, pkInstallation, nullptr), m_pkConnectionPage(pkConnectionPage), m_pkProgress(nullptr)
{
}

RightsState::RightsState(AppNS::Installation* pkInstallation, UpdateStatus* pkProgress)
    : InstallerStates(nullptr, pkInstallation, nullptr), m_pkConnectionPage(nullptr), m_pkProgress(pkProgress)
{
}

void RightsState::onEnter(SM::State*)
{
    const bool bFresh = m_pkInstallation->isFreshInstall();
    if (bFresh)
    {
        if (m_pkConnectionPage)
        {
            m_pkConnectionPage->show();
            m_pkConnectionPage->setFocus();
        }
        const bool bCreated = m_pkInstallation->createInstallFolder();
        if (!bCreated && !m_pkInstallation->getInstallDir().exists())
        {
            report(LEVEL_FATAL, Kx::Errors::FOLDER_NOT_WRITABLE,
                Texts::tr(Texts::BOX_NO_PERMISSION_INSTALL).arg(displayedName()),
                QLatin1String(Texts::LOG_CANNOT_CREATE_FOLDER));
            postEvent(QLatin1String(EVENT_READ_ONLY));
            return;
        }
        // A folder made here is the installer's own from now on.
        if (bCreated)
        {
            noteInstallFolderMade(m_pkInstallation->getInstallDir());
            markInstallFolder(m_pkInstallation->getInstallDir());
        }
    }
    else if (m_pkProgress)
    {
        m_pkProgress->show();
        m_pkProgress->setFocus();
    }

    if (m_pkInstallation->checkWriteAccess() == Kx::Errors::WRITE_ACCESS_GRANTED)
    {
        postEvent(QLatin1String(EVENT_RIGHTS_OK));
        return;
    }
    if (bFresh)
        report(LEVEL_FATAL, Kx::Errors::FOLDER_NOT_WRITABLE,
            Texts::tr(Texts::BOX_NO_PERMISSION_INSTALL).arg(displayedName()),
            QLatin1String(Texts::LOG_NO_PERMISSION_INSTALL));
    else
        report(LEVEL_WARNING, Kx::Errors::FOLDER_NOT_WRITABLE,
            Texts::tr(Texts::BOX_NO_PERMISSION_UPDATE).arg(displayedName()),
            QLatin1String(Texts::LOG_NO_PERMISSION_UPDATE));
    postEvent(QLatin1String(EVENT_READ_ONLY));
}

// ---------------------------------------------------------------------------
// Identifier

UIDState::UIDState(AppNS::Installation* pkInstallation, CheckConnection* pkConnectionPage)
    : QObject(nullptr), InstallerStates(nullptr, pkInstallation, nullptr), m_pkConnectionPage(pkConnectionPage),
      m_kRequest(AppNS::getUID(), deployment().uid)
{
    m_kRequest.setWatchdogInterval(deployment().uidWatchdogMs);
}

void UIDState::onEnter(SM::State*)
{
    connect(&m_kRequest, &HTTPUIDGetter::success, this, &UIDState::success, Qt::UniqueConnection);
    connect(&m_kRequest, &HTTPUIDGetter::failure, this, &UIDState::failure, Qt::UniqueConnection);
    m_kRequest.start();
}

void UIDState::onExit()
{
    // The test state may send the request again (a failed capability test);
    // its answer must not move the machine from wherever it is then.
    disconnect(&m_kRequest, nullptr, this, nullptr);
}

void UIDState::success(const QString& rkServer)
{
    AppNS::setUID(m_kRequest.getUID());
    updateUrl().setHost(rkServer);
    postEvent(QLatin1String(EVENT_UID_RECEIVED));
}

void UIDState::failure(Kx::Errors::Errors eError)
{
    if (m_pkConnectionPage)
        m_pkConnectionPage->hide();
    const bool bFresh = m_pkInstallation->isFreshInstall();
    if (eError == Kx::Errors::UID_REQUEST_FAILED)
    {
        const QString kLog = QLatin1String(Texts::LOG_UID_ERROR) + m_kRequest.errorString();
        if (bFresh)
            report(LEVEL_ERROR, eError, Texts::tr(Texts::BOX_CANNOT_CONNECT).arg(displayedName()), kLog);
        else
            logMessage(LEVEL_ERROR, eError, kLog);
    }
    else if (eError == Kx::Errors::UID_BAD_REPLY)
    {
        if (bFresh)
            report(LEVEL_ERROR, eError, Texts::tr(Texts::BOX_INTERNAL_ERROR), QLatin1String(Texts::LOG_GET_UID_FAILED));
        else
            logMessage(LEVEL_ERROR, eError, QLatin1String(Texts::LOG_GET_UID_FAILED));
    }
    postEvent(QLatin1String(EVENT_UID_ERROR));
}

// ---------------------------------------------------------------------------
// Connection

ConnectState::ConnectState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
    CheckConnection* pkConnectionPage)
    : InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkConnectionPage(pkConnectionPage),
      m_bRegistered(false), m_bActive(false)
{
}

QString ConnectState::getName() const
{
    return QStringLiteral("ConnectState");
}

void ConnectState::onEnter(SM::State*)
{
    if (!m_bRegistered)
    {
        m_pkLoader->addConnectionListener(this);
        m_bRegistered = true;
    }
    m_bActive = true;
    m_pkLoader->connectTo(updateUrl());
}

void ConnectState::onExit()
{
    m_bActive = false;
    if (m_pkConnectionPage)
        m_pkConnectionPage->hide();
}

void ConnectState::ConnectionStarted()
{
    qDebug() << "Connexion Started";
}

void ConnectState::Disconnected()
{
    qDebug() << "Disconnected";
}

void ConnectState::Connected()
{
    if (!m_bActive)
        return;
    const KxWm4::QDatedVersion kCurrent = AppNS::getLauncherVersion();
    const KxWm4::QDatedVersion kAvailable = m_pkLoader->getUpdaterVersion();
    qDebug() << "Connected";
    qDebug() << "Current version :" << kCurrent.toString();
    qDebug() << "Available version :" << kAvailable.toString();
    if (kCurrent < kAvailable)
    {
        // A Launcher that a hand-over started is already the newest one the
        // server has: it goes on with the update instead of handing over
        // again (a server whose updater reports another version than it
        // declares would otherwise start Launchers without end).
        if (startedByHandOver())
            qDebug() << "Started by a hand-over: no further hand-over";
        else
        {
            postEvent(QLatin1String(EVENT_UPDATER_AVAILABLE));
            return;
        }
    }
    postEvent(QLatin1String(EVENT_CONNECTED));
}

void ConnectState::ConnectionError(Kx::Errors::Errors eError)
{
    if (!m_bActive)
        return;
    setLastError(eError);
    qDebug("Connection error %d", int(eError));
    postEvent(QLatin1String(EVENT_NO_CONNECTION));
}

// ---------------------------------------------------------------------------
// Language

LangueState::LangueState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
    PageIntro* pkDialog, CheckConnection* pkConnectionPage)
    : QObject(nullptr), InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkDialog(pkDialog),
      m_pkConnectionPage(pkConnectionPage)
{
    connect(m_pkDialog, &PageIntro::Validated, this, &LangueState::Validated);
    connect(m_pkDialog, &PageIntro::Canceled, this, &LangueState::Canceled);
}

QString LangueState::getName() const
{
    return QStringLiteral("LangueState");
}

void LangueState::onEnter(SM::State*)
{
    m_pkDialog->adjustSize();
    m_pkDialog->show();
    m_pkDialog->setFocus();
    if (m_pkConnectionPage)
        m_pkConnectionPage->hide();
}

void LangueState::onExit()
{
    Kx::Language* pkLanguage = m_pkDialog->GetSelectedLanguage();
    if (pkLanguage)
    {
        pkLanguage->Load();
        m_pkInstallation->setLanguage(pkLanguage);
    }
    QCoreApplication::processEvents();
    if (m_pkWizard)
        m_pkWizard->TranslationChanged();
    m_pkDialog->hide();
    QCoreApplication::processEvents();
}

void LangueState::Validated()
{
    postEvent(QLatin1String(EVENT_NEXT));
}

void LangueState::Canceled()
{
    postEvent(QLatin1String(EVENT_CANCEL));
}

// ---------------------------------------------------------------------------
// Capability test

TestState::TestState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard,
    HTTPUIDGetter* pkRequest)
    : InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkRequest(pkRequest)
{
}

QString TestState::getName() const
{
    return QStringLiteral("TestStata");
}

bool& TestState::alreadyRun()
{
    static bool s_bRun = false;
    return s_bRun;
}

int& TestState::timeoutMs()
{
    static int s_iTimeout = 120000;
    return s_iTimeout;
}

void TestState::onEnter(SM::State*)
{
    qDebug() << "TestState::onEnter";
    if (alreadyRun())
    {
        postEvent(QLatin1String(EVENT_NEXT));
        return;
    }
    alreadyRun() = true;

    bool bTimedOut = false;
    {
        QProcess kProcess;
        kProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        kProcess.start(testProgram(), QStringList(), QIODevice::ReadWrite);
        // A test that hangs (a broken driver) must not freeze the Launcher:
        // it counts as failed.
        if (kProcess.waitForStarted(10000) && !kProcess.waitForFinished(timeoutMs()))
        {
            bTimedOut = true;
            kProcess.kill();
            kProcess.waitForFinished(5000);
        }
    }
    qDebug() << "no need dxupdate";

    bool bPassed = true;
    QFile kFile(QStringLiteral("test.txt"));
    if (kFile.open(QIODevice::ReadOnly))
    {
        QTextStream kStream(&kFile);
        QString kWord;
        kStream >> kWord;
        bPassed = kWord == QLatin1String("OK");
    }
    if (bTimedOut)
        bPassed = false;

    if (!bPassed)
    {
        if (m_pkRequest)
            m_pkRequest->reportTestFailed();
        if (m_pkWizard)
        {
            m_pkWizard->show();
            m_pkWizard->setFocus();
            m_pkWizard->GetPostInstall()->SetComplete(false);
            m_pkWizard->GetPostInstall()->SetNextAllowed(true);
            for (int i = 0; i < 5; ++i)
                m_pkWizard->next();
        }
    }
    kFile.close();
    QFile::remove(QStringLiteral("test.txt"));
    if (bPassed)
        postEvent(QLatin1String(EVENT_NEXT));
}

// ---------------------------------------------------------------------------
// Conditions and final state

ConditionsState::ConditionsState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : InstallerStates(pkLoader, pkInstallation, pkWizard)
{
}

QString ConditionsState::getName() const
{
    return QStringLiteral("ConditionsState");
}

void ConditionsState::onEnter(SM::State*)
{
    m_pkWizard->show();
    m_pkWizard->raise();
    m_pkWizard->activateWindow();
    m_pkWizard->setFocus();
}

FinishState::FinishState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : InstallerStates(pkLoader, pkInstallation, pkWizard)
{
}

QString FinishState::getName() const
{
    return QStringLiteral("FinishState");
}

void FinishState::onEnter(SM::State*)
{
    if (!m_pkWizard)
        return;
    // Onward to the final page and never past it: the error actions and an
    // early "Read Only" leave the wizard on other pages.
    if (m_pkWizard->currentId() != Wizard::PAGE_FINISHED)
        m_pkWizard->GetPostInstall()->SetNextAllowed(true);
    for (int i = 0; i < 3 && m_pkWizard->currentId() != Wizard::PAGE_FINISHED; ++i)
    {
        const int iBefore = m_pkWizard->currentId();
        m_pkWizard->next();
        if (m_pkWizard->currentId() == iBefore)
            break;
    }
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
