#include "KxInstallerStates.h"

#include "KxApp.h"
#include "KxErrors.h"
#include "KxInstallRecord.h"
#include "KxInstallerEvents.h"
#include "KxLanguage.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxPathGuard.h"
#include "KxSystemServices.h"
#include "KxWizardPages.h"
#include "KxWorkFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QtDebug>

#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

namespace FS = Kx::Installer::Core::FileSystem;
namespace WF = Kx::Installer::Core::WorkFolders;
using namespace Kx::Installer::UI::Wizard;

namespace {

QString tr(const char* acSource, const char* acComment = nullptr)
{
    return QCoreApplication::translate("QObject", acSource, acComment);
}

QString displayedName()
{
    return AppNS::getDisplayedName();
}

// Progress values that fit the progress bars' int range.
void scaled(qint64 iValue, qint64 iMaximum, int* piValue, int* piMaximum)
{
    while (iMaximum > 0x3fffffff)
    {
        iValue /= 1024;
        iMaximum /= 1024;
    }
    *piValue = int(iValue);
    *piMaximum = int(iMaximum);
}

DownloadState::FreeSpaceSource g_pfnFreeSpace = nullptr;

// Replaces the target by the source through a new file in the target's
// folder that is renamed over it: the target is at every moment either the
// old program or the whole new one.
bool replaceAtomically(const QString& rkSource, const QString& rkTarget)
{
    const QString kFolder = QFileInfo(rkTarget).absolutePath();
    QDir().mkpath(kFolder);
    const QString kTemporary = kFolder + QLatin1Char('/')
        + Kx::Platform::randomFileName(kFolder, QStringLiteral("new"));
    QFile kIn(rkSource);
    if (!kIn.open(QIODevice::ReadOnly))
        return false;
    const QByteArray kTemporaryName = QFile::encodeName(kTemporary);
    const int iOut = ::open(kTemporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (iOut < 0)
        return false;
    bool bOk = true;
    qint64 iCopied = 0;
    while (bOk)
    {
        const QByteArray kChunk = kIn.read(1 << 16);
        if (kChunk.isEmpty())
            break;
        const char* acData = kChunk.constData();
        qint64 iLeft = kChunk.size();
        while (iLeft > 0)
        {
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
    bOk = bOk && iCopied == kIn.size() && ::fchmod(iOut, 0755) == 0 && ::fsync(iOut) == 0;
    bOk = (::close(iOut) == 0) && bOk;
    if (bOk)
        bOk = ::rename(kTemporaryName.constData(), QFile::encodeName(rkTarget).constData()) == 0;
    if (!bOk)
        ::unlink(kTemporaryName.constData());
    return bOk;
}

// The downloaded Launcher of an updater module, checked: a plain file of
// the size the server list declares.
QString checkedUpdaterFile(const AppNS::Module* pkModule)
{
    const QString kFile = QDir::cleanPath(pkModule->getDownloadPath() + QLatin1Char('/') + pkModule->getFileName());
    const QFileInfo kInfo(kFile);
    if (!kInfo.isFile() || kInfo.isSymLink() || kInfo.size() <= 0 || kInfo.size() != pkModule->getSize())
    {
        qWarning().noquote() << "Updater" << kFile << "refused: expected" << pkModule->getSize()
                             << "bytes, found" << (kInfo.exists() ? kInfo.size() : -1);
        return QString();
    }
    return kFile;
}

// Downloads arrive without the right to run: the product's two programs
// (the try-on application and the Launcher) get it once installed.
void makeProgramsRunnable()
{
    const Kx::App& rkApp = Kx::App::Get();
    const QDir kInstall(AppNS::getInstallFolder());
    for (const QString& rkRelative : { rkApp.GetExeFileName(false), rkApp.GetUpdaterFileName(false) })
    {
        const QString kPath = kInstall.absoluteFilePath(rkRelative);
        const QFileInfo kInfo(kPath);
        if (kInfo.isFile() && !kInfo.isSymLink())
            QFile::setPermissions(kPath, QFile::permissions(kPath) | QFile::ExeOwner | QFile::ExeGroup
                | QFile::ExeOther | QFile::ReadOwner);
    }
}

} // namespace

// ---------------------------------------------------------------------------

const char* const INSTALL_MARK_FILE = "installing.kx";

namespace {

// The folder's real path, refused for the root, a folder just below it and
// the home folder.
QString ownablePath(const QDir& rkFolder)
{
    const QFileInfo kInfo(rkFolder.absolutePath());
    if (!kInfo.isDir() || kInfo.isSymLink())
        return QString();
    const QString kReal = kInfo.canonicalFilePath();
    if (kReal.isEmpty() || QDir(kReal).isRoot() || QDir(QFileInfo(kReal).absolutePath()).isRoot())
        return QString();
    if (kReal == QFileInfo(QDir::homePath()).canonicalFilePath())
        return QString();
    return kReal;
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

} // namespace

bool markInstallFolder(const QDir& rkFolder)
{
    if (holdsInstallMark(rkFolder))
        return true;
    const QString kReal = ownablePath(rkFolder);
    if (kReal.isEmpty())
        return false;
    if (!QDir(kReal).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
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

bool removeOwnInstallFolder()
{
    const QDir kFolder(AppNS::getInstallFolder());
    if (!kFolder.exists())
        return true;
    if (!holdsInstallMark(kFolder) && !FS::isRemovableInstallFolder(kFolder, QLatin1String(AppNS::RECORD_FILE_NAME)))
    {
        qWarning().noquote() << "Not removing" << kFolder.absolutePath() << ": not an installation folder";
        return false;
    }
    return FS::removeTree(kFolder);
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
            markInstallFolder(m_pkInstallation->getInstallDir());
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

// ---------------------------------------------------------------------------
// Installation thread

InstallThread::InstallThread(AppNS::Installation* pkInstallation, LoaderNS::ModulesLoader* pkLoader, bool bFirstInstall)
    : QThread(nullptr), m_pkInstallation(pkInstallation), m_pkLoader(pkLoader), m_bFirstInstall(bFirstInstall)
{
}

void InstallThread::run()
{
    const int iCount = m_kModules.count();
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
            makeProgramsRunnable();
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
        AppNS::ModuleList kInstalled;
        for (int i = 0; i < iCount; ++i)
        {
            AppNS::Module* pkModule = m_kModules.at(i);
            emit ModuleChanged(pkModule->getName(), i, iCount);
            if (pkModule->getOption() == AppNS::Module::OPTION_UPDATER && pkModule->getMode() == AppNS::Module::MODE_FILE)
            {
                // The Launcher replaces itself atomically, and only with a
                // complete download: otherwise the old one stays and the
                // record keeps its version.
                const QString kSource = checkedUpdaterFile(pkModule);
                const QString kTarget = Kx::Installer::Core::FileSystem::pathInsideRoot(
                    AppNS::getInstallFolder(), pkModule->getDestination() + pkModule->getSubPath()
                        + QLatin1Char('/') + pkModule->getFileName(), false);
                if (kSource.isEmpty() || kTarget.isEmpty() || !replaceAtomically(kSource, kTarget))
                {
                    qWarning().noquote() << pkModule->getName() << "> the Launcher was not replaced";
                    continue;
                }
            }
            else if (!pkModule->install())
            {
                // The installed version stays, and so does its record.
                qWarning().noquote() << pkModule->getName() << "> not updated";
                continue;
            }
            kInstalled.insert(pkModule->getName(), pkModule);
        }
        makeProgramsRunnable();
        const AppNS::ModuleList kRemote = m_pkLoader->getRemoteModules();
        const AppNS::ModuleList kObsolete = m_pkInstallation->getModules().without(kRemote);
        qDebug() << m_pkInstallation->getModules().count() << kRemote.count() << "=>" << kObsolete.count();
        AppNS::ModuleList kRemoved;
        for (int i = 0; i < kObsolete.count(); ++i)
        {
            AppNS::Module* pkModule = kObsolete.at(i);
            if (pkModule->removeInstalled())
                kRemoved.insert(pkModule->getName(), pkModule);
            else
                qWarning().noquote() << pkModule->getName() << "> could not be removed whole: kept in the record";
        }
        FS::removeTree(AppNS::getWorkFolder());
        const bool bAdded = m_pkInstallation->addModules(kInstalled);
        if (!m_pkInstallation->removeModules(kRemoved) || !bAdded)
            qWarning() << "The installation record could not be written";
    }
    FS::removeTree(AppNS::getWorkFolder());
}

// ---------------------------------------------------------------------------
// Installation step

ThirdPartyState::ThirdPartyState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation, Wizard* pkWizard)
    : QObject(nullptr), InstallerStates(pkLoader, pkInstallation, pkWizard), m_pkProgress(nullptr),
      m_kThread(pkInstallation, pkLoader, true), m_bHasComponents(true), m_bFailed(false)
{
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
}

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
    m_bHasComponents = !kNames.isEmpty();
}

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
        QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        m_bFailed = false;
        m_kThread.start(QThread::InheritPriority);
        return;
    }
    if (!m_kThread.isRunning())
        m_kThread.start(QThread::InheritPriority);
}

void ThirdPartyState::ModuleChanged(const QString& rkName, int iIndex, int iCount)
{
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
    if (m_bFailed)
    {
        // The error action has taken over: nothing of this installation is
        // recorded, and its settings and entries are not written.
        if (m_pkWizard)
            QApplication::restoreOverrideCursor();
        return;
    }
    postEvent(QLatin1String(EVENT_POST_INSTALL_FINISHED));
    if (m_pkWizard)
    {
        PostInstall* pkPage = m_pkWizard->GetPostInstall();
        pkPage->SetComplete(false);
        pkPage->SetNextAllowed(true);
        m_pkInstallation->finishInstall();
        QApplication::restoreOverrideCursor();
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

// ---------------------------------------------------------------------------
// Download

DownloadState::DownloadState(LoaderNS::ModulesLoader* pkLoader, AppNS::Installation* pkInstallation,
    ThirdPartyState* pkThirdParty, Wizard* pkWizard)
    : InstallerStates(pkLoader, pkInstallation, pkWizard), m_iModulesDone(0), m_iBytesDone(0), m_iTotalBytes(0),
      m_dNeeded(0.0), m_pkProgress(nullptr), m_pkThirdParty(pkThirdParty), m_bRegistered(false), m_bActive(false)
{
}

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

void DownloadState::setFreeSpaceSource(FreeSpaceSource pfnSource)
{
    g_pfnFreeSpace = pfnSource;
}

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
    return QCoreApplication::translate("QObject", "Not enough free space\nPlease free %Ln %1",
        "Consider %Ln as a number and %1 as the unit. Leave %1 and %Ln (case sensitive)", iAmount)
        .arg(kUnit);
}

void DownloadState::onEnter(SM::State* pkPrevious)
{
    m_bActive = true;
    if (pkPrevious == this)
    {
        fetchNext();
        return;
    }
    const bool bFresh = m_pkInstallation->isFreshInstall();

    m_kDownloadList = m_pkInstallation->getModules().newerModules(m_pkLoader->getRemoteModules());
    m_kDownloadList.removeDirectX();
    m_kDownloadList.debugPrint();
    qDebug() << m_kDownloadList.count();

    if (!bFresh && m_kDownloadList.count() == 0
        && m_pkInstallation->getModules().without(m_pkLoader->getRemoteModules()).count() == 0)
    {
        postEvent(QLatin1String(EVENT_NO_UPDATE));
        return;
    }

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
        m_pkWizard->GetProgressStatus()->SetTotalProgress(0, int(qMin<qint64>(m_iTotalBytes, 0x3fffffff)));
        m_pkWizard->GetProgressStatus()->SetComplete(false);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->show();
        m_pkProgress->SetProgress(0, 0);
        m_pkProgress->setFocus();
    }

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
        // Leftovers of an earlier attempt go; a folder the installer did not
        // make is never emptied.
        if (kFolder.exists() && !removeOwnInstallFolder())
        {
            logMessage(LEVEL_FATAL, Kx::Errors::FOLDER_NOT_WRITABLE,
                QStringLiteral("The installation folder holds files of another program"));
            if (m_pkWizard)
                m_pkWizard->GetFinishedPage()->ShowError(tr("Installation failed"),
                    tr("You don't have enough permission to install %1.\nPlease run as an Administrator account.")
                        .arg(displayedName()));
            postEvent(QLatin1String(EVENT_READ_ONLY));
            return;
        }
        if (!m_pkInstallation->createInstallFolder() && !kFolder.exists())
        {
            postEvent(QLatin1String(EVENT_READ_ONLY));
            return;
        }
        markInstallFolder(kFolder);
    }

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

    if (!bFresh)
    {
        const int iAnswer = showQuestion(nullptr, displayedName(),
            tr("An update is available.\nDo you want to update %1 ?").arg(displayedName()),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        if (iAnswer != QMessageBox::Ok)
        {
            postEvent(QLatin1String(EVENT_NO_UPDATE));
            return;
        }
    }
    if (m_pkProgress)
        m_pkProgress->SetMessage(QCoreApplication::translate("Kx::Installer::UI::Update::UpdateStatus",
            "Please wait while updating %1", "Consider %1 as the application name. Translate to %1.")
                                     .arg(displayedName()));

    const quint64 uFree = g_pfnFreeSpace ? g_pfnFreeSpace(AppNS::getInstallFolder())
                                         : Kx::Platform::getFreeSpace(AppNS::getInstallFolder());
    qDebug() << "Available space :" << uFree << "\nNeeded space :" << dNeeded;
    if (dNeeded > double(uFree))
    {
        reportText(LEVEL_ERROR, Kx::Errors::NOT_ENOUGH_SPACE, notEnoughSpaceText(dNeeded));
        postEvent(QLatin1String(EVENT_NO_SPACE));
        return;
    }

    if (!m_bRegistered)
    {
        m_pkLoader->addLoadListener(this);
        m_bRegistered = true;
    }
    fetchNext();
}

void DownloadState::fetchNext()
{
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
        m_pkWizard->GetProgressStatus()->SetTotalProgress(1, 1);
        m_pkWizard->GetProgressStatus()->SetFileProgress(1, 1);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->hide();
    }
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
    scaled(m_iBytesDone + iDone, m_iTotalBytes, &iValue, &iMaximum);
    if (m_pkWizard)
    {
        m_pkWizard->GetProgressStatus()->SetTotalProgress(iValue, iMaximum);
        m_pkWizard->GetProgressStatus()->SetFileProgress(iDone, iTotal);
    }
    else if (m_pkProgress)
    {
        m_pkProgress->show();
        m_pkProgress->setFocus();
        m_pkProgress->SetProgress(iValue, iMaximum);
    }
}

void DownloadState::LoadFinished(AppNS::Module* pkModule)
{
    if (!m_bActive)
        return;
    m_iBytesDone += pkModule->getSize();
    if (m_pkWizard)
    {
        int iValue = 0;
        int iMaximum = 0;
        scaled(m_iBytesDone, m_iTotalBytes, &iValue, &iMaximum);
        m_pkWizard->GetProgressStatus()->SetTotalProgress(iValue, iMaximum);
    }
    ++m_iModulesDone;
    if (m_iModulesDone < m_kDownloadList.count())
        postEvent(QLatin1String(EVENT_HAS_MORE));
    else
        endOfDownload();
}

void DownloadState::LoadError(AppNS::Module*, Kx::Errors::Errors eError)
{
    if (!m_bActive)
        return;
    setLastError(eError);
    if (eError == Kx::Errors::NOT_ENOUGH_SPACE)
        setNeededSpace(m_dNeeded);
    if (m_pkProgress)
        m_pkProgress->hide();
    WF::remove(m_kWorkFolder);
    m_kWorkFolder.clear();
    postEvent(QLatin1String(EVENT_LOAD_ERROR));
}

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
    QObject::connect(&m_kHandOver, &HandOver::failed, &m_kHandOver, [this] { failHandOver(); });
}

void DownloadUpdater::onEnter(SM::State*)
{
    m_bActive = true;
    // The folder is made when it is needed: a run without a newer Launcher
    // leaves none behind.
    m_kWorkFolder = WF::create();
    if (!m_bRegistered)
    {
        m_pkLoader->addLoadListener(this);
        m_bRegistered = true;
    }
    m_pkLoader->setMode(LoaderNS::ModulesLoader::MODE_DOWNLOAD_FOLDER);
    AppNS::Module* pkUpdater = m_pkLoader->getRemoteModules().getUpdater();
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
    m_bActive = false;
    // The updater module is the new Launcher itself, the whole program: it
    // is started from the work folder's application folder once it is
    // whole.
    const QString kDownloaded = checkedUpdaterFile(pkModule);
    const QString kLauncher = QDir(m_kWorkFolder).absoluteFilePath(Kx::App::Get().GetUpdaterFileName(false));
    if (kDownloaded.isEmpty() || QFileInfo(kDownloaded).absoluteFilePath() != QFileInfo(kLauncher).absoluteFilePath())
    {
        setLastError(Kx::Errors::MODULE_DATA_NOT_FOUND);
        postEvent(QLatin1String(EVENT_LOAD_ERROR));
        return;
    }
    QFile::setPermissions(kLauncher, QFile::permissions(kLauncher) | QFile::ExeOwner | QFile::ReadOwner);
    if (!m_kHandOver.start(kLauncher, m_kWorkFolder))
        failHandOver();
}

void DownloadUpdater::failHandOver()
{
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
