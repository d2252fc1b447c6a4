// What a module does once downloaded: its paths in the work folder and the
// installation, its installation (content copied over the installation, or
// its programs run), the removal of what it installed, and its programs.
#include "KxModule.h"

#include "KxFileSystem.h"
#include "KxFolderSwap.h"
#include "KxSetupKeeper.h"
#include "KxInstallation.h"
#include "KxLauncherTexts.h"
#include "KxModulesLoader.h"
#include "KxPathGuard.h"
#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <stdexcept>

#include <cerrno>

#include <unistd.h>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

namespace FS = Kx::Installer::Core::FileSystem;

namespace {

QString workRoot()
{
    return getWorkFolder().absolutePath();
}

// Every path of the installation starts at the folder's real location, so
// the link guards below look only at what lies inside it.
QString installRoot()
{
    return getRealInstallFolder();
}

// The module's own folder below a root, refused (empty) when the server's
// destination would lead outside it or name the root itself.
QString moduleFolderBelow(const QString& rkRoot, const QString& rkRelative)
{
    return FS::pathInsideRoot(rkRoot, rkRelative, false);
}

// Puts an entry that stays in a replaced folder into the folder's new copy,
// hidden entries included: a file as a second name of the same file (a
// copy where the file system cannot), a folder as a folder holding its
// entries so, a link as the same link (never followed). Nothing there is
// fine.
bool keepEntry(const QString& rkFrom, const QString& rkTo)
{
    const QFileInfo kInfo(rkFrom);
    if (kInfo.isSymLink())
    {
        char acTarget[4096];
        const ssize_t iLength = ::readlink(QFile::encodeName(rkFrom).constData(), acTarget, sizeof(acTarget) - 1);
        if (iLength < 0)
            return false;
        acTarget[iLength] = '\0';
        return QDir().mkpath(QFileInfo(rkTo).absolutePath())
            && ::symlink(acTarget, QFile::encodeName(rkTo).constData()) == 0;
    }
    if (!kInfo.exists())
        return true;
    if (kInfo.isDir())
    {
        if (!QDir().mkpath(rkTo))
            return false;
        const QStringList kNames = QDir(rkFrom).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& rkName : kNames)
        {
            if (!keepEntry(rkFrom + QLatin1Char('/') + rkName, rkTo + QLatin1Char('/') + rkName))
                return false;
        }
        return true;
    }
    if (!kInfo.isFile() || !QDir().mkpath(QFileInfo(rkTo).absolutePath()))
        return false;
    return ::link(QFile::encodeName(rkFrom).constData(), QFile::encodeName(rkTo).constData()) == 0
        || FS::File(rkFrom).copyTo(rkTo);
}

} // namespace

QString Module::getDownloadPath() const
{
    return QDir::cleanPath(workRoot() + QLatin1Char('/') + m_kDestination + m_kSubPath);
}

QString Module::getInstallPath() const
{
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY || m_eMode == MODE_AUTOEXTRACT)
        return getDownloadPath();
    return QDir::cleanPath(installRoot() + QLatin1Char('/') + m_kDestination + m_kSubPath);
}

void Module::load(Loader::ModulesLoader* pkLoader)
{
    if (pkLoader)
        pkLoader->load(this);
}

QString Module::expandPlaceholders(const QString& rkTemplate, const QString& rkDownloadFolder,
    const QString& rkTemporaryFolder, const QString& rkFileName) const
{
    // Expanding a prefixed text keeps every number's meaning whatever
    // placeholders the template uses; the expanded prefix is cut off again.
    static const QString s_kPrefix = QStringLiteral("%1%2%3%4%5");
    const QString kDownload = QDir(rkDownloadFolder).absolutePath();
    const QString kTemporary = QDir(rkTemporaryFolder).absolutePath();
    const QString kInstall = getInstallFolder();
    const QString kExpanded = (s_kPrefix + rkTemplate).arg(kDownload, kTemporary, kInstall, rkFileName, m_kDestination);
    const int iPrefix = s_kPrefix.arg(kDownload, kTemporary, kInstall, rkFileName, m_kDestination).size();
    return kExpanded.mid(iPrefix);
}

bool Module::install(RecordUpdate* pkRecord, const QList<const Module*>& rkNeighbours)
{
    switch (m_eMode)
    {
    case MODE_FILE:
    case MODE_FOLDER:
        switch (m_eOption)
        {
        case OPTION_NONE:
        case OPTION_LANGUAGE:
        case OPTION_UPDATER:
            return replaceInstalledContent(pkRecord, rkNeighbours);
        case OPTION_EXECUTABLE:
        case OPTION_3RDPARTY:
            // Programs that ran are not undone: nothing of the previous
            // version is kept aside.
            if (m_pkPrevious && !m_pkPrevious->removeInstalled())
                qWarning().noquote() << m_kName << "> the previous version could not be removed whole";
            runPrograms();
            return true;
        default:
            throw std::runtime_error("Unknown option");
        }
    case MODE_AUTOEXTRACT:
        return runSetupOverPrevious(pkRecord);
    default:
        return true;
    }
}

bool Module::replaceInstalledContent(RecordUpdate* pkRecord, const QList<const Module*>& rkNeighbours)
{
    const QString kRelative = m_kDestination + m_kSubPath;
    const QString kSource = moduleFolderBelow(workRoot(), kRelative);
    const QString kTarget = moduleFolderBelow(installRoot(), kRelative);
    if (kSource.isEmpty() || kTarget.isEmpty())
    {
        qWarning().noquote() << m_kName << "> not installed: its destination leaves the installation";
        return false;
    }
    // Without a downloaded folder, replacing would only delete.
    if (!QFileInfo(kSource).isDir())
    {
        qWarning().noquote() << m_kName << "> not installed: nothing was downloaded to" << kSource;
        return false;
    }

    // What the previous version installed. When the new folder lies inside
    // it (a language folder below the folder a record names), that whole
    // folder is replaced by one holding only the new content; a previous
    // version elsewhere is removed once the new one is in place.
    bool bRefused = false;
    const QString kOld = m_pkPrevious ? m_pkPrevious->installedPath(&bRefused) : QString();
    if (bRefused)
        qWarning().noquote() << m_kName << "> the previous version's place leaves the installation: left alone";
    const bool bTargetInsideOld = !kOld.isEmpty() && kOld != kTarget && FS::isInside(kTarget, kOld);
    const QString kReplaced = bTargetInsideOld ? kOld : kTarget;
    if (FS::passesThroughLink(kReplaced))
    {
        qWarning().noquote() << m_kName << "> not installed:" << kReplaced << "is reached through a link";
        return false;
    }

    // A folder shared with other modules keeps what they installed there.
    QStringList kKept;
    const bool bShared = sharedFolderEntries(kReplaced, rkNeighbours, &kKept);
    // Of a shared download folder, a file module brings its own file only.
    const QString kNewFile = kSource + QLatin1Char('/') + m_kFileName;
    if (bShared && m_eMode == MODE_FILE && (m_kFileName.isEmpty() || !QFileInfo(kNewFile).isFile()))
    {
        qWarning().noquote() << m_kName << "> not installed: nothing was downloaded to" << kNewFile;
        return false;
    }

    // An old copy that an earlier run set aside and that cannot be put back
    // is the only whole one: the place is not replaced over it.
    if (!FS::recoverSideLeftovers(kReplaced))
    {
        qWarning().noquote() << m_kName << "> not installed: an earlier update's old copy stays beside" << kReplaced;
        return false;
    }
    const QString kParent = QFileInfo(kReplaced).absolutePath();
    if (!QDir().mkpath(kParent))
    {
        qWarning().noquote() << m_kName << "> not installed: cannot create" << kParent;
        return false;
    }
    const QString kStaged = FS::makeSideFolder(kReplaced);
    if (kStaged.isEmpty())
        return false;
    const QString kCopy = bTargetInsideOld ? kStaged + QLatin1Char('/') + QDir(kOld).relativeFilePath(kTarget) : kStaged;
    bool bCopied = true;
    for (const QString& rkEntry : kKept)
    {
        if (!keepEntry(kReplaced + QLatin1Char('/') + rkEntry, kStaged + QLatin1Char('/') + rkEntry))
        {
            qWarning().noquote() << m_kName << "> not installed: cannot keep" << rkEntry << "of" << kReplaced;
            bCopied = false;
            break;
        }
    }
    if (bCopied)
    {
        bCopied = bShared && m_eMode == MODE_FILE
            ? QDir().mkpath(kCopy) && FS::File(kNewFile).copyTo(kCopy + QLatin1Char('/') + m_kFileName)
            : FS::copyTree(QDir(kSource), kCopy);
        if (!bCopied)
            qWarning().noquote() << m_kName << "> not installed: the copy of" << kSource << "failed; the installed version stays";
    }
    if (!bCopied)
    {
        if (!FS::removeWholeTree(kStaged))
            qWarning().noquote() << m_kName << "> cannot remove" << kStaged;
        return false;
    }
    // An update that writes the record swaps by two renames, so that the
    // names alone tell which copy is which should it be killed.
    QString kPrevious;
    if (!FS::swapIn(kStaged, kReplaced, &kPrevious, pkRecord == nullptr))
    {
        qWarning().noquote() << m_kName << "> not installed: cannot put the new version in place of" << kReplaced;
        FS::removeWholeTree(kStaged);
        return false;
    }
    if (!finishReplacement(kReplaced, kPrevious, pkRecord))
        return false;
    if (!kOld.isEmpty() && !FS::isInside(kOld, kReplaced) && !m_pkPrevious->removeInstalled())
        qWarning().noquote() << m_kName << "> the previous version could not be removed whole from" << kOld;
    return true;
}

bool Module::sharedFolderEntries(const QString& rkFolder, const QList<const Module*>& rkNeighbours,
    QStringList* pkKept) const
{
    // The places of the other modules inside the folder stay. When one of
    // them may hold files anywhere in it (a folder module's folder, or a
    // file module whose file a record of an earlier Launcher does not name),
    // everything stays but the file the previous version installed there.
    pkKept->clear();
    bool bShared = false;
    bool bKeepAll = false;
    for (const Module* pkOther : rkNeighbours)
    {
        if (!pkOther || pkOther->m_kName == m_kName)
            continue;
        bool bExact = false;
        const QString kPlace = pkOther->placeInInstallation(&bExact);
        if (kPlace.isEmpty())
            continue;
        if (kPlace != rkFolder && FS::isInside(kPlace, rkFolder))
        {
            *pkKept << QDir(rkFolder).relativeFilePath(kPlace);
            bShared = true;
        }
        else if (!bExact && FS::isInside(rkFolder, kPlace))
        {
            bShared = bKeepAll = true;
        }
    }
    if (!bKeepAll)
    {
        // With each place, what an interrupted update of it left beside it
        // (".<name>.kx..."), which may be its only whole copy.
        const QStringList kPlaces = *pkKept;
        for (const QString& rkPlace : kPlaces)
        {
            const QFileInfo kPlace(rkFolder + QLatin1Char('/') + rkPlace);
            const QString kPrefix = QLatin1Char('.') + kPlace.fileName() + QStringLiteral(".kx");
            const QStringList kNames = QDir(kPlace.absolutePath()).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& rkName : kNames)
            {
                if (rkName.startsWith(kPrefix))
                    *pkKept << QDir(rkFolder).relativeFilePath(kPlace.absolutePath() + QLatin1Char('/') + rkName);
            }
        }
        pkKept->removeDuplicates();
        return bShared;
    }
    bool bExact = false;
    const QString kPreviousFile = m_pkPrevious ? m_pkPrevious->placeInInstallation(&bExact) : QString();
    *pkKept = QDir(rkFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (bExact)
        pkKept->removeAll(QDir(rkFolder).relativeFilePath(kPreviousFile));
    return true;
}

QString Module::placeInInstallation(bool* pbExact) const
{
    // Programs that ran put nothing in a place of their own.
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
    {
        *pbExact = false;
        return QString();
    }
    *pbExact = m_eMode == MODE_FILE && !m_kFileName.isEmpty();
    return recordedPlace(false);
}

bool Module::runSetupOverPrevious(RecordUpdate* pkRecord)
{
    // The previous version's folder waits aside until the setup succeeded,
    // and comes back when it failed.
    bool bRefused = false;
    const QString kOld = m_pkPrevious ? m_pkPrevious->installedPath(&bRefused) : QString();
    QString kAside;
    if (!kOld.isEmpty())
    {
        if (FS::passesThroughLink(kOld))
        {
            qWarning().noquote() << m_kName << "> not installed:" << kOld << "is reached through a link";
            return false;
        }
        if (!FS::recoverSideLeftovers(kOld))
        {
            qWarning().noquote() << m_kName << "> not installed: an earlier update's old copy stays beside" << kOld;
            return false;
        }
        if (QFileInfo::exists(kOld))
        {
            kAside = FS::moveAside(kOld);
            if (kAside.isEmpty())
                return false;
        }
    }
    FS::Testing::killPoint("setup-start", kOld);
    if (runPrograms())
        return finishReplacement(kOld, kAside, pkRecord);
    // What the failed setup wrote is marked and deleted before the old
    // version comes back.
    if (!kAside.isEmpty())
        FS::putBack(kAside, kOld);
    return false;
}

bool Module::finishReplacement(const QString& rkPlace, const QString& rkAside, RecordUpdate* pkRecord)
{
    if (pkRecord)
    {
        const QString kSuffix = rkAside.isEmpty() ? Kx::Platform::randomName() : FS::sideSuffix(rkAside);
        if (!pkRecord->stageModule(this, kSuffix))
        {
            qWarning().noquote() << m_kName << "> not installed: the installation record cannot be written";
            if (!rkAside.isEmpty())
                FS::putBack(rkAside, rkPlace);
            return false;
        }
    }
    // From here on the old copy is never put back: marked as being deleted,
    // it lets the staged record take effect, also at the next start should
    // this run be killed.
    QString kDeleting;
    if (!rkAside.isEmpty())
    {
        kDeleting = FS::markDeleting(rkAside);
        if (kDeleting.isEmpty())
        {
            if (pkRecord)
                pkRecord->dropStaged();
            FS::putBack(rkAside, rkPlace);
            return false;
        }
    }
    FS::Testing::killPoint("deleting-old", rkPlace);
    if (pkRecord && !pkRecord->commitStaged())
        qWarning().noquote() << m_kName << "> the installation record could not be replaced yet; the end of the update writes it";
    if (!kDeleting.isEmpty() && !FS::removeWholeTree(kDeleting))
        qWarning().noquote() << m_kName << "> the replaced version could not be removed whole from" << kDeleting;
    return true;
}

bool Module::runProgramsIfAny()
{
    if (m_eMode == MODE_AUTOEXTRACT || m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return runPrograms();
    return true;
}

bool Module::runPrograms()
{
    FS::TemporaryFolder kTemporary;
    const QString kDownloadFolder = getDownloadPath();
    const QString kFileName = (m_eMode == MODE_FILE || m_eMode == MODE_AUTOEXTRACT) ? m_kFileName : QString();
    const bool bAutoExtract = m_eMode == MODE_AUTOEXTRACT;
    const QString kWork = workRoot();
    const QString kInstall = installRoot();
    bool bResult = true;

    for (int i = 0; i < m_kPrograms.size(); ++i)
    {
        if (bAutoExtract && !bResult)
            break;

        const QString kProgram = QDir::cleanPath(
            expandPlaceholders(m_kPrograms.at(i), kDownloadFolder, kTemporary.absolutePath(), kFileName));
        QStringList kArguments;
        const QStringList kTemplates = i < m_kArgumentLists.size() ? m_kArgumentLists.at(i) : QStringList();
        for (const QString& rkTemplate : kTemplates)
            kArguments << expandPlaceholders(rkTemplate, kDownloadFolder, kTemporary.absolutePath(), kFileName);

        qDebug("%s> Command line ran : %s \"%s\"", m_kName.toLocal8Bit().constData(),
            kProgram.toLocal8Bit().constData(),
            kArguments.join(QStringLiteral("\" \"")).toLocal8Bit().constData());

        // Programs named by the server run only from the folders the
        // installer fills: the work folder and the installation folder.
        const QFileInfo kInfo(kProgram);
        const bool bInside = QDir::isAbsolutePath(kProgram)
            && (FS::liesInsideRoot(kWork, kProgram) || FS::liesInsideRoot(kInstall, kProgram));
        if (!bInside || !kInfo.isFile())
        {
            qWarning("%s> Refused to run %s: not a file of the installation or the work folder",
                m_kName.toLocal8Bit().constData(), kProgram.toLocal8Bit().constData());
            bResult = false;
            continue;
        }
        // Downloads arrive without the permission to run.
        if (!kInfo.isExecutable())
            QFile::setPermissions(kProgram, QFile::permissions(kProgram) | QFile::ExeOwner);

        // The program is part of this run: it holds the installation and
        // the run's work folders as long as it runs, even should this
        // Launcher be killed meanwhile.
        Core::InstallLock::RunChild kProcess;
        kProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        kProcess.start(kProgram, kArguments);
        if (!kProcess.waitForStarted(-1))
        {
            qDebug("%s> Application could not start: %s", m_kName.toLocal8Bit().constData(),
                kProcess.errorString().toLocal8Bit().constData());
            bResult = false;
            continue;
        }
        if (!kProcess.waitToTheEnd())
        {
            // Its keeper was killed: whatever the program did is not known
            // to be whole.
            qDebug("%s> Application ended with its keeper", m_kName.toLocal8Bit().constData());
            bResult = false;
        }
        else if (kProcess.exitStatus() == QProcess::NormalExit && kProcess.exitCode() == Core::SetupKeeper::NOT_STARTED)
        {
            // Its keeper started, the program did not (the reason is in
            // the keeper's error output).
            qDebug("%s> Application could not start: exit code %d", m_kName.toLocal8Bit().constData(),
                kProcess.exitCode());
            bResult = false;
        }
        else if (kProcess.exitStatus() == QProcess::CrashExit)
        {
            qDebug("%s> Application crashed with code %d", m_kName.toLocal8Bit().constData(), kProcess.exitCode());
            bResult = false;
        }
        else
        {
            qDebug("%s> Application exited with code : %d", m_kName.toLocal8Bit().constData(), kProcess.exitCode());
            bResult = kProcess.exitCode() == 0;
        }
    }
    return bAutoExtract ? bResult : true;
}

QString Module::installedPath(bool* pbRefused) const
{
    *pbRefused = false;
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return QString();
    const QString kInstall = installRoot();
    QString kPath;
    switch (m_eMode)
    {
    case MODE_FILE:
        if (m_kFileName.isEmpty())
            return QString();
        kPath = FS::pathInsideRoot(kInstall, m_kDestination + m_kSubPath + QLatin1Char('/') + m_kFileName);
        break;
    case MODE_FOLDER:
        kPath = moduleFolderBelow(kInstall, m_kDestination + m_kSubPath);
        break;
    case MODE_AUTOEXTRACT:
        kPath = moduleFolderBelow(kInstall, m_kDestination);
        break;
    default:
        return QString();
    }
    *pbRefused = kPath.isEmpty();
    return kPath;
}

bool Module::removeInstalled(QString* pkWhy)
{
    bool bRefused = false;
    const QString kPath = installedPath(&bRefused);
    auto refuse = [&](const QString& rkWhy) {
        if (pkWhy)
            *pkWhy = rkWhy;
        return false;
    };
    if (bRefused)
        return refuse(QString());
    if (kPath.isEmpty())
        return true;
    if (m_eMode == MODE_FILE)
    {
        // A file module removes its file (or a link in its place), never a
        // folder standing there.
        const QFileInfo kInfo(kPath);
        if (!kInfo.exists() && !kInfo.isSymLink())
            return true;
        if (kInfo.isDir() && !kInfo.isSymLink())
            return refuse(kPath + QStringLiteral(": ") + qt_error_string(EISDIR));
        QFile kFile(kPath);
        return kFile.remove() || refuse(kPath + QStringLiteral(": ") + kFile.errorString());
    }
    // Nothing is removed through a link: what the link leads to is not the
    // installation's.
    if (FS::passesThroughLink(kPath))
        return refuse(kPath + QStringLiteral(": ") + Texts::tr(Texts::BOX_REACHED_THROUGH_LINK));
    FS::RemovalFailure kFailure;
    return FS::removeMarked(kPath, &kFailure) || refuse(kFailure.text());
}

QString Module::sidePlace() const
{
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return QString();
    return moduleFolderBelow(installRoot(), m_kDestination + (m_eMode == MODE_AUTOEXTRACT ? QString() : m_kSubPath));
}

QString Module::recordedPlace(bool bByName) const
{
    bool bRefused = false;
    const QString kPath = installedPath(&bRefused);
    if (!kPath.isEmpty() || (!bRefused && m_eMode != MODE_FILE))
        return kPath;
    const bool bNamed = m_eMode == MODE_FILE && !m_kFileName.isEmpty();
    if (!bRefused)
        return bNamed ? QString() : moduleFolderBelow(installRoot(), m_kDestination + m_kSubPath);
    if (!bByName)
        return QString();
    const QString kRoot = installRoot();
    const QString kRaw = QDir::cleanPath(kRoot + QLatin1Char('/') + m_kDestination
        + (m_eMode == MODE_AUTOEXTRACT ? QString() : m_kSubPath) + (bNamed ? QLatin1Char('/') + m_kFileName : QString()));
    return kRaw != kRoot && FS::isInside(kRaw, kRoot) ? kRaw : QString();
}

QString Module::installedCopy() const
{
    const QString kPath = recordedPlace(true);
    const QFileInfo kInfo(kPath);
    return !kPath.isEmpty() && (kInfo.exists() || kInfo.isSymLink()) ? kPath : QString();
}

bool Module::isMissing(const QStringList& rkUnrestored) const
{
    const QString kPath = recordedPlace(false);
    if (kPath.isEmpty())
        return false;
    // A place whose old copy stays aside holds no whole copy, whatever
    // stands there.
    if (rkUnrestored.contains(kPath) || rkUnrestored.contains(sidePlace()))
        return true;
    if (QFileInfo::exists(kPath) || m_eMode == MODE_AUTOEXTRACT)
        return false;
    return m_eOption == OPTION_NONE || m_eOption == OPTION_LANGUAGE || m_eOption == OPTION_UPDATER;
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
