#include "KxInstallation.h"

#include "KxApp.h"
#include "KxFileSystem.h"
#include "KxFolderSwap.h"
#include "KxInstallLock.h"
#include "KxInstallWait.h"
#include "KxInstallRecord.h"
#include "KxLanguage.h"
#include "KxLauncherVersion.h"
#include "KxLauncherTexts.h"
#include "KxMessages.h"
#include "KxPathGuard.h"
#include "KxErrors.h"
#include "KxShellFolders.h"
#include "KxSystemServices.h"
#include "KxSystemStore.h"

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

namespace FS = Kx::Installer::Core::FileSystem;

namespace {

const char* const kUninstallValues[] = { "DisplayIcon", "DisplayName", "InstallLocation", "UninstallString" };

QDir& workFolder()
{
    static QDir s_kWorkFolder(QDir::currentPath());
    return s_kWorkFolder;
}

// The places the last settling could not put back.
QStringList& unrestoredPlaces()
{
    static QStringList s_kPlaces;
    return s_kPlaces;
}

// Reads the record when it is a plain file (never a link, a pipe or a
// device) that reads as this product's.
bool readOwnRecord(const QString& rkPath, ModuleList* pkList)
{
    struct stat kStat;
    if (::lstat(QFile::encodeName(rkPath).constData(), &kStat) != 0 || !S_ISREG(kStat.st_mode))
        return false;
    return readRecord(rkPath, pkList);
}

QString realRecordPath()
{
    return getRealInstallFolder() + QLatin1Char('/') + QLatin1String(RECORD_FILE_NAME);
}

// The places of the modules, beside which their side entries stand.
QStringList sidePlaces(const ModuleList& rkModules)
{
    QStringList kPlaces;
    for (int i = 0; i < rkModules.count(); ++i)
        kPlaces << rkModules.at(i)->sidePlace();
    kPlaces.removeAll(QString());
    kPlaces.removeDuplicates();
    return kPlaces;
}

// The places the record and the staged records beside it name; false when
// none of them reads as this product's.
bool recordedSidePlaces(QStringList* pkPlaces)
{
    ModuleList kRecorded;
    bool bOurs = readOwnRecord(realRecordPath(), &kRecorded);
    *pkPlaces = sidePlaces(kRecorded);
    for (const QString& rkStaged : FS::stagedRecords(getRealInstallFolder(), QLatin1String(RECORD_FILE_NAME)))
    {
        ModuleList kStaged;
        if (readOwnRecord(rkStaged, &kStaged))
        {
            bOurs = true;
            *pkPlaces << sidePlaces(kStaged);
        }
    }
    pkPlaces->removeDuplicates();
    return bOurs;
}

// Whether the staged record names a newer state than the record: every
// module the record names, none at an older version, and at least one
// newer or new. A staged record that does not read never does; one beside
// a record that does not read does.
bool extendsRecord(const QString& rkStaged, const QString& rkRecord)
{
    ModuleList kStaged;
    if (!readOwnRecord(rkStaged, &kStaged))
        return false;
    ModuleList kRecorded;
    if (!readOwnRecord(rkRecord, &kRecorded))
        return true;
    bool bNewer = kStaged.count() > kRecorded.count();
    for (int i = 0; i < kRecorded.count(); ++i)
    {
        const Module* pkRecorded = kRecorded.at(i);
        const Module* pkStaged = kStaged.value(pkRecorded->getName());
        if (!pkStaged || pkStaged->isOlderThan(*pkRecorded))
            return false;
        bNewer = bNewer || pkRecorded->isOlderThan(*pkStaged);
    }
    return bNewer;
}

} // namespace

bool holdsRecord()
{
    ModuleList kRecorded;
    return readOwnRecord(realRecordPath(), &kRecorded);
}

QStringList ownLeftovers()
{
    QStringList kPlaces;
    if (!recordedSidePlaces(&kPlaces))
        return QStringList();
    return FS::launcherLeftovers(getRealInstallFolder(), QLatin1String(RECORD_FILE_NAME), kPlaces);
}

QString getOSName()
{
    return Kx::Platform::getOSName();
}

QString getInstallFolder()
{
    const Kx::App& rkApp = Kx::App::Get();
    const bool bValid = rkApp.IsValid();
    const QString kPathRoot = rkApp.GetSettings().m_sPathRoot;
    qDebug().noquote() << !bValid << "||" << kPathRoot << " == \"\"";
    if (bValid && !kPathRoot.isEmpty())
        return kPathRoot;
    const QString kPrograms = Kx::Platform::getEnvPath(QStringLiteral("KX_PROGRAMS_DIR"), QStringLiteral("/opt"));
    return QDir::cleanPath(kPrograms + QLatin1Char('/') + rkApp.GetOrganizationName()
        + QLatin1Char('/') + rkApp.GetName());
}

QString getRealInstallFolder()
{
    return FS::realLocation(getInstallFolder());
}

KxWm4::QDatedVersion getLauncherVersion()
{
    return KxWm4::QDatedVersion(QString::fromLatin1(launcherVersionText()));
}

QDir getWorkFolder()
{
    return workFolder();
}

void setWorkFolder(const QDir& rkFolder)
{
    workFolder() = rkFolder;
}

QString getAppName()
{
    return Kx::App::Get().GetName();
}

QString getDisplayedName()
{
    return Kx::App::Get().GetDisplayedName();
}

QString getUID()
{
    return Kx::App::Get().GetSettings().m_sUID;
}

bool setUID(const QString& rkUid)
{
    Kx::App::Get().EditSettings().m_sUID = rkUid;
    return Kx::App::Get().GetSettings().SaveGlobal();
}

void makeProgramsRunnable()
{
    const Kx::App& rkApp = Kx::App::Get();
    const QDir kInstall(getInstallFolder());
    for (const QString& rkRelative : { rkApp.GetExeFileName(false), rkApp.GetUpdaterFileName(false) })
    {
        const QString kPath = kInstall.absoluteFilePath(rkRelative);
        const QFileInfo kInfo(kPath);
        if (kInfo.isFile() && !kInfo.isSymLink())
            QFile::setPermissions(kPath, QFile::permissions(kPath) | QFile::ExeOwner | QFile::ExeGroup
                | QFile::ExeOther | QFile::ReadOwner);
    }
}

QStringList missingModules()
{
    ModuleList kRecorded;
    const QString kRecord = QDir(getInstallFolder()).absoluteFilePath(QString::fromLatin1(RECORD_FILE_NAME));
    QStringList kMissing;
    if (!QFileInfo::exists(kRecord) || !readRecord(kRecord, &kRecorded))
        return kMissing;
    for (int i = 0; i < kRecorded.count(); ++i)
    {
        if (kRecorded.at(i)->isMissing(unrestoredPlaces()))
            kMissing << kRecorded.at(i)->getName();
    }
    return kMissing;
}

void launchApplication()
{
    const QStringList kMissing = missingModules();
    if (!kMissing.isEmpty())
    {
        const QString kName = getDisplayedName();
        const QString kModules = kMissing.join(QStringLiteral(", "));
        report(LEVEL_ERROR, Kx::Errors::LAUNCH_FAILED, Texts::tr(Texts::BOX_MODULES_MISSING).arg(kName, kModules),
            QString::fromLatin1(Texts::LOG_MODULES_MISSING).arg(kName, kModules));
        return;
    }
    const Kx::App& rkApp = Kx::App::Get();
    qDebug().noquote() << "Lancement de " + rkApp.GetExeFileName(true);
    if (!rkApp.RunDetached(nullptr, nullptr))
    {
        const QString kName = rkApp.GetDisplayedName();
        report(LEVEL_ERROR, Kx::Errors::LAUNCH_FAILED, Texts::tr(Texts::BOX_LAUNCH_ERROR).arg(kName),
            QString::fromLatin1(Texts::LOG_LAUNCH_ERROR).arg(kName));
    }
}

bool createDesktopShortcut()
{
    const QString kDesktop = Kx::Platform::getDesktopFolder();
    if (kDesktop.isEmpty())
        return false;
    const QString kName = QFileInfo(getDisplayedName()).fileName();
    return Kx::Platform::createShortcut(Kx::App::Get().GetUpdaterFileName(true),
        kDesktop + QLatin1Char('/') + Kx::Platform::linkFileName(kName));
}

QString getMenuFolder()
{
    return Kx::Platform::getStartMenuFolder() + QLatin1Char('/') + getDisplayedName();
}

QString getUninstallKeyPath()
{
    const Kx::App& rkApp = Kx::App::Get();
    return rkApp.GetOrganizationName() + QStringLiteral("\\Uninstall\\") + rkApp.GetName();
}

// ---------------------------------------------------------------------------
// Installation

Installation::Installation()
    : m_bFreshInstall(true), m_pkLanguage(nullptr)
{
    m_kInstallDir = QDir(QDir(getInstallFolder()).absolutePath());

    const Kx::Settings& rkSettings = Kx::App::Get().GetSettings();
    if (!rkSettings.m_sLanguage.isEmpty())
        m_pkLanguage = Kx::Language::Find(rkSettings.m_sLanguage);

    m_kRecordFile = getConfigFilePath();

    // What a killed run left aside or staged is settled before anything
    // is decided: the record and the modules then agree. Only a folder
    // whose record (or a staged one) reads as this product's is settled,
    // and there only the side entries of the places the records name.
    // Settling changes the installation: only a run that may change it
    // settles, only when there is something to settle, and only while it
    // holds the installation lock (waiting for a run that changes it now).
    unrestoredPlaces().clear();
    const QString kFolder = m_kInstallDir.absolutePath();
    if (m_kInstallDir.exists() && !ownLeftovers().isEmpty() && Core::InstallLock::mayChange(kFolder))
    {
        const bool bHeld = Core::InstallLock::isHeld();
        QStringList kPlaces;
        if ((bHeld || Core::InstallLock::holdForChange(kFolder) == Core::InstallLock::Hold::HELD)
            && recordedSidePlaces(&kPlaces))
        {
            const QString kRecord = realRecordPath();
            if (!FS::settleFolder(getRealInstallFolder(), QString::fromLatin1(RECORD_FILE_NAME), kPlaces,
                    [&kRecord](const QString& rkStaged) { return extendsRecord(rkStaged, kRecord); }, &unrestoredPlaces()))
                qWarning().noquote() << "Leftovers of an earlier run remain in" << kFolder;
        }
        if (!bHeld)
            Core::InstallLock::release();
    }
    // A new program a killed update put in place may still lack the right
    // to run.
    const bool bRecorded = holdsRecord();
    if (bRecorded)
        makeProgramsRunnable();

    m_bFreshInstall = rkSettings.m_sUID.isEmpty()
        || rkSettings.m_sPathRoot.isEmpty()
        || rkSettings.m_sLanguage.isEmpty()
        || !QFileInfo(rkSettings.m_sPathRoot).isDir()
        || !bRecorded
        || !QFileInfo::exists(Kx::App::Get().GetExeFileName(true));

    if (!m_bFreshInstall)
    {
        QString kError;
        if (!Kx::Installer::CoreAdapter::Application::readRecord(m_kRecordFile, &m_kModules, &kError))
        {
            qDebug().noquote() << "Installation record unreadable, fresh install:" << kError;
            m_bFreshInstall = true;
        }
    }
}

Installation::~Installation() = default;

QString Installation::getConfigFilePath() const
{
    return m_kInstallDir.absoluteFilePath(QString::fromLatin1(RECORD_FILE_NAME));
}

bool Installation::createInstallFolder()
{
    return FS::createPath(m_kInstallDir);
}

bool Installation::reloadRecord()
{
    ModuleList kRecorded;
    QString kError;
    if (!holdsRecord() || !readRecord(m_kRecordFile, &kRecorded, &kError))
        return false;
    m_kModules = kRecorded;
    return true;
}

bool Installation::addModules(const ModuleList& rkModules)
{
    m_kModules = m_kModules.mergedWith(rkModules);
    return writeRecord(m_kRecordFile, m_kModules);
}

bool Installation::removeModules(const ModuleList& rkModules)
{
    m_kModules = m_kModules.without(rkModules);
    return writeRecord(m_kRecordFile, m_kModules);
}

bool Installation::stageModule(const Module* pkModule, const QString& rkSuffix)
{
    ModuleList kOne;
    kOne.insert(pkModule->getName(), const_cast<Module*>(pkModule));
    m_kStaged = m_kModules.mergedWith(kOne);
    m_kStagedFile = FS::sidePath(m_kRecordFile, "kxnew", rkSuffix);
    if (writeRecord(m_kStagedFile, m_kStaged))
        return true;
    dropStaged();
    return false;
}

bool Installation::commitStaged()
{
    const bool bOk = !m_kStagedFile.isEmpty()
        && ::rename(QFile::encodeName(m_kStagedFile).constData(), QFile::encodeName(m_kRecordFile).constData()) == 0;
    if (bOk)
    {
        m_kModules = m_kStaged;
        m_kStagedFile.clear();
    }
    else
    {
        // Left there, it would take effect at the next start over the
        // record this run writes later.
        dropStaged();
    }
    return bOk;
}

void Installation::dropStaged()
{
    if (!m_kStagedFile.isEmpty())
        QFile::remove(m_kStagedFile);
    m_kStagedFile.clear();
}

int Installation::checkWriteAccess() const
{
    if (!Kx::Platform::testRegistry())
        return Kx::Errors::STORE_NOT_WRITABLE;
    if (!FS::isTreeWritable(m_kInstallDir))
        return Kx::Errors::FOLDER_NOT_WRITABLE;
    const QString kPath = m_kInstallDir.absoluteFilePath(
        Kx::Platform::randomFileName(m_kInstallDir.absolutePath(), QStringLiteral("tmp")));
    QFile kProbe(kPath);
    // A new file only: never opens (or later deletes) one that was there.
    if (!kProbe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Kx::Errors::FOLDER_NOT_WRITABLE;
    kProbe.close();
    kProbe.remove();
    return Kx::Errors::WRITE_ACCESS_GRANTED;
}

void Installation::finishInstall()
{
    Kx::App& rkApp = Kx::App::Get();
    Kx::Settings& rkSettings = rkApp.EditSettings();
    rkSettings.m_sVersion = rkApp.GetDatedVersion().toString();
    rkSettings.m_sLanguage = m_pkLanguage ? m_pkLanguage->GetCode() : QString();
    rkSettings.m_sPathRoot = m_kInstallDir.absolutePath();
    if (!rkSettings.SaveGlobal())
        qWarning().noquote() << "Cannot save the global settings";

    const QString kMenu = getMenuFolder();
    FS::createPath(QDir(kMenu));
    const QString kLauncher = rkApp.GetUpdaterFileName(true);
    Kx::Platform::createShortcut(kLauncher,
        kMenu + QLatin1Char('/') + Kx::Platform::linkFileName(rkApp.GetDisplayedName()));
    // The uninstaller is the Launcher itself with its uninstall option.
    static const Texts::Text s_kUninstall = QT_TRANSLATE_NOOP3("QObject", "Uninstall %1", nullptr);
    const QString kUninstallName = Texts::tr(s_kUninstall).arg(rkApp.GetDisplayedName(), 0, QLatin1Char(' '));
    Kx::Platform::createShortcut(kLauncher, kMenu + QLatin1Char('/') + Kx::Platform::linkFileName(kUninstallName),
        QStringList() << QStringLiteral("-u"));

    qputenv("OMP_NUM_THREADS", "2");
    try
    {
        writeUninstallEntry();
    }
    catch (const std::exception& rkError)
    {
        qWarning().noquote() << "Uninstall entry:" << rkError.what();
    }
}

void Installation::writeUninstallEntry()
{
    const Kx::App& rkApp = Kx::App::Get();
    Kx::Platform::RegistryKey kKey(Kx::Platform::RegistryKey::ROOT_LOCAL_MACHINE, getUninstallKeyPath());
    const QString kLauncher = QDir::toNativeSeparators(QFileInfo(rkApp.GetUpdaterFileName(true)).absoluteFilePath());
    kKey.setValue(QLatin1String(kUninstallValues[0]), kLauncher);
    kKey.setValue(QLatin1String(kUninstallValues[1]), rkApp.GetDisplayedName());
    kKey.setValue(QLatin1String(kUninstallValues[2]), QDir::toNativeSeparators(m_kInstallDir.absolutePath()));
    kKey.setValue(QLatin1String(kUninstallValues[3]), QLatin1Char('"') + kLauncher + QStringLiteral("\" -u"));
}

void Installation::removeUninstallEntry()
{
    const QString kPath = getUninstallKeyPath();
    try
    {
        {
            Kx::Platform::RegistryKey kKey(Kx::Platform::RegistryKey::ROOT_LOCAL_MACHINE, kPath);
            for (const char* acValue : kUninstallValues)
                kKey.deleteValue(QLatin1String(acValue));
        }
        const int iSlash = kPath.lastIndexOf(QLatin1Char('\\'));
        Kx::Platform::RegistryKey kParent(Kx::Platform::RegistryKey::ROOT_LOCAL_MACHINE, kPath.left(iSlash));
        kParent.deleteSubKey(kPath.mid(iSlash + 1));
        // The organisation's uninstall key goes too once it holds nothing:
        // no value and no other product's entry.
        const QString kFile = kParent.GetFileName();
        const QString kFolder = kFile.endsWith(QLatin1String(".conf")) ? kFile.left(kFile.size() - 5) : QString();
        const QFileInfo kValues(kFile);
        if (!kFolder.isEmpty() && (!kValues.exists() || (kValues.isFile() && kValues.size() == 0))
            && (!QFileInfo::exists(kFolder) || QDir(kFolder).isEmpty()))
            kParent.removeSelf();
    }
    catch (const std::exception& rkError)
    {
        qWarning().noquote() << "Uninstall entry:" << rkError.what();
    }
}

Uninstalled Installation::uninstall()
{
    Kx::App& rkApp = Kx::App::Get();
    Uninstalled kResult;
    // Everything is found while the settings still name the folder.
    kResult.folder = m_kInstallDir.absolutePath();
    // Held by the run that uninstalls; taken here by one that did not.
    struct OwnHold
    {
        bool taken = false;
        ~OwnHold()
        {
            if (taken)
                Core::InstallLock::release();
        }
    } kHold;
    if (!Core::InstallLock::isHeld() && m_kInstallDir.exists())
        kHold.taken = Core::InstallLock::acquire(kResult.folder).outcome == Core::InstallLock::Outcome::HELD;
    const QString kRoot = getRealInstallFolder();
    const QString kRecord = realRecordPath();
    const QStringList kPrograms = { rkApp.GetExeFileName(true), rkApp.GetUpdaterFileName(true) };
    ModuleList kRecorded;
    if (!readOwnRecord(kRecord, &kRecorded))
        kRecorded = m_kModules;
    QStringList kPlaces;
    if (!recordedSidePlaces(&kPlaces))
        kPlaces = sidePlaces(kRecorded);

    const QString kMenu = getMenuFolder();
    FS::removeTree(QDir(kMenu));
    const QString kDesktop = Kx::Platform::getDesktopFolder();
    if (!kDesktop.isEmpty())
    {
        QFile::remove(kDesktop + QLatin1Char('/')
            + Kx::Platform::linkFileName(QFileInfo(rkApp.GetDisplayedName()).fileName()));
    }
    qDebug().noquote() << kMenu;
    qDebug() << FS::removeTree(QDir(kMenu));

    for (int i = 0; i < kRecorded.count(); ++i)
    {
        QString kWhy;
        if (kRecorded.at(i)->removeInstalled(&kWhy))
            continue;
        // What stayed, and why; or at least where.
        if (kWhy.isEmpty())
            kWhy = kRecorded.at(i)->installedCopy();
        if (!kWhy.isEmpty())
            kResult.remaining << kWhy;
    }
    // The product's programs are the installation's wherever a record of
    // an earlier Launcher leaves their file names out.
    for (const QString& rkProgram : kPrograms)
    {
        const QString kReal = FS::realLocation(rkProgram);
        const QFileInfo kInfo(kReal);
        if (FS::isInside(kReal, kRoot) && kInfo.isFile() && !kInfo.isSymLink()
            && ::unlink(QFile::encodeName(kReal).constData()) != 0)
            kResult.remaining << kReal + QStringLiteral(": ") + qt_error_string(errno);
    }
    for (const QString& rkLeftover : FS::launcherLeftovers(kRoot, QLatin1String(RECORD_FILE_NAME), kPlaces))
    {
        FS::RemovalFailure kFailure;
        if (!FS::removeOwnLeftover(rkLeftover, &kFailure))
            kResult.remaining << kFailure.text();
    }

    rkApp.EditSettings().ClearGlobal();
    rkApp.EditSettings().ClearUser();
    rkApp.SetSaveGlobalSettingsOnDestroyEnabled(false);

    if (kResult.remaining.isEmpty() && QFileInfo(kRoot).isDir())
    {
        // The folder goes: the lock file with it, while it is still held.
        Core::InstallLock::removeLockFile();
        if (QFileInfo::exists(kRecord) && ::unlink(QFile::encodeName(kRecord).constData()) != 0)
            kResult.remaining << kRecord + QStringLiteral(": ") + qt_error_string(errno);
        FS::removeEmptyFolders(kRoot);
        kResult.kept = FS::foreignEntries(kRoot, [](const QString&) { return false; });
        // Only the installation's own folder goes: never a link's target,
        // the root, a folder just below it or the home folder.
        if (kResult.kept.isEmpty() && kResult.remaining.isEmpty()
            && FS::isRemovableInstallFolder(m_kInstallDir, QString::fromLatin1(RECORD_FILE_NAME)))
            FS::removeTree(QDir(kRoot));
        if (!kResult.kept.isEmpty())
            qWarning().noquote() << "Kept" << kRoot << "for what is not the installation's:" << kResult.kept.join(QStringLiteral(", "));
    }
    removeUninstallEntry();
    kResult.remaining.removeDuplicates();
    return kResult;
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
