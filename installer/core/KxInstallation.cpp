#include "KxInstallation.h"

#include "KxApp.h"
#include "KxFileSystem.h"
#include "KxFolderSwap.h"
#include "KxInstallLock.h"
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

#include <cstdio>
#include <stdexcept>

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

} // namespace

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
    // is decided: the record and the modules then agree.
    unrestoredPlaces().clear();
    if (m_kInstallDir.exists() && !FS::settleFolder(m_kInstallDir.absolutePath(),
            QString::fromLatin1(RECORD_FILE_NAME), &unrestoredPlaces()))
        qWarning().noquote() << "Leftovers of an earlier run remain in" << m_kInstallDir.absolutePath();
    // A new program a killed update put in place may still lack the right
    // to run.
    if (QFileInfo::exists(m_kRecordFile))
        makeProgramsRunnable();

    m_bFreshInstall = rkSettings.m_sUID.isEmpty()
        || rkSettings.m_sPathRoot.isEmpty()
        || rkSettings.m_sLanguage.isEmpty()
        || !QFileInfo(rkSettings.m_sPathRoot).isDir()
        || !QFileInfo::exists(m_kRecordFile)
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
    const bool bCreated = FS::createPath(m_kInstallDir);
    if (bCreated)
        Core::InstallLock::followMadeFolder(m_kInstallDir.absolutePath());
    return bCreated;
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
        m_kModules = m_kStaged;
    m_kStagedFile.clear();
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

QStringList Installation::uninstall()
{
    Kx::App& rkApp = Kx::App::Get();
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

    for (int i = 0; i < m_kModules.count(); ++i)
        m_kModules.at(i)->removeInstalled();

    rkApp.EditSettings().ClearGlobal();
    rkApp.EditSettings().ClearUser();
    rkApp.SetSaveGlobalSettingsOnDestroyEnabled(false);

    if (FS::isRemovableInstallFolder(m_kInstallDir, QString::fromLatin1(RECORD_FILE_NAME)))
    {
        // The Launcher's own hidden entries go with the rest; hidden
        // entries of anyone else keep the folder.
        for (const QString& rkLeftover : FS::leftoversBelow(m_kInstallDir.absolutePath()))
            FS::removeMarked(rkLeftover);
        FS::removeTree(m_kInstallDir);
    }
    else
        qWarning().noquote() << "Not removing" << m_kInstallDir.absolutePath() << ": not an installation folder";
    removeUninstallEntry();

    QStringList kRemaining;
    for (int i = 0; i < m_kModules.count(); ++i)
    {
        const QString kPath = m_kModules.at(i)->installedCopy();
        if (!kPath.isEmpty())
            kRemaining << kPath;
    }
    if (QFileInfo::exists(m_kRecordFile))
        kRemaining << m_kRecordFile;
    if (m_kInstallDir.exists())
        kRemaining << FS::leftoversBelow(m_kInstallDir.absolutePath());
    kRemaining.removeDuplicates();
    return kRemaining;
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
