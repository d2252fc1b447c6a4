#include "KxFileSystem.h"

#include "KxSystemServices.h"
#include "KxWorkFolders.h"
#ifdef KX_LAUNCHER_HAS_RECORD
#include "KxInstallRecord.h"
#endif

#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

namespace {

const QDir::Filters kCopyFilter = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
const QDir::Filters kDirFilter = QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;
const QDir::Filters kFileFilter = QDir::Files;

QString cleanAbsolute(const QString& rkPath)
{
    return QDir::cleanPath(QDir(rkPath).absolutePath());
}

// Whether the path lies inside the folder (or is it), by their clean
// absolute paths or, for paths that exist, by their real ones.
bool liesInside(const QString& rkPath, const QString& rkFolder)
{
    if (isInside(rkPath, rkFolder))
        return true;
    const QString kRealPath = QFileInfo(rkPath).canonicalFilePath();
    const QString kRealFolder = QFileInfo(rkFolder).canonicalFilePath();
    return !kRealPath.isEmpty() && !kRealFolder.isEmpty() && isInside(kRealPath, kRealFolder);
}

QString parentPath(const QString& rkPath)
{
    const int iSlash = rkPath.lastIndexOf(QLatin1Char('/'));
    if (iSlash > 0)
        return rkPath.left(iSlash);
    if (iSlash == 0)
        return QStringLiteral("/");
    return rkPath;
}

Testing::WalkHook& walkHook()
{
    static Testing::WalkHook s_kHook;
    return s_kHook;
}

void callWalkHook(Testing::WalkPoint ePoint, const QString& rkPath)
{
    if (walkHook())
        walkHook()(ePoint, rkPath);
}

} // namespace

bool isInside(const QString& rkPath, const QString& rkFolder)
{
    return rkPath == rkFolder
        || rkPath.startsWith(rkFolder.endsWith(QLatin1Char('/')) ? rkFolder : rkFolder + QLatin1Char('/'));
}

bool passesThroughLink(const QString& rkPath)
{
    const QStringList kParts = rkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString kSoFar;
    for (const QString& rkPart : kParts)
    {
        kSoFar += QLatin1Char('/') + rkPart;
        struct stat kStat;
        if (::lstat(QFile::encodeName(kSoFar).constData(), &kStat) != 0)
            return false;   // the rest does not exist yet
        if (S_ISLNK(kStat.st_mode))
            return true;
    }
    return false;
}

namespace {

// The real path of a clean absolute path that may not exist yet: the
// canonical path of its deepest existing folder, followed by the rest.
QString realPath(const QString& rkPath)
{
    QString kExisting = rkPath;
    QString kRest;
    while (!QFileInfo::exists(kExisting))
    {
        const QString kUp = parentPath(kExisting);
        if (kUp == kExisting)
            return rkPath;
        const QString kName = kExisting.mid(kUp.size() == 1 ? 1 : kUp.size() + 1);
        kRest = kRest.isEmpty() ? kName : kName + QLatin1Char('/') + kRest;
        kExisting = kUp;
    }
    QString kReal = QFileInfo(kExisting).canonicalFilePath();
    if (kReal.isEmpty())
        return rkPath;
    if (!kRest.isEmpty())
        kReal += (kReal.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + kRest;
    return kReal;
}

// Copies a link of the source tree whose real target lies inside the tree
// (real path rkRoot): the copy is a relative link to the same place in the
// copied tree. False for a link that leaves the tree or dangles, and when
// the target name is held by a folder.
bool copyLink(const QFileInfo& rkLink, const QString& rkTarget, const QString& rkRoot)
{
    const QString kReal = rkLink.canonicalFilePath();
    if (kReal.isEmpty() || !isInside(kReal, rkRoot))
    {
        qWarning().noquote() << "Not copied: the link" << rkLink.absoluteFilePath() << "leaves the copied folder";
        return false;
    }
    const QString kFolder = QFileInfo(rkLink.absolutePath()).canonicalFilePath();
    if (kFolder.isEmpty())
        return false;
    QString kText = QDir(kFolder).relativeFilePath(kReal);
    if (kText.isEmpty())
        kText = QStringLiteral(".");
    const QByteArray kTargetName = QFile::encodeName(rkTarget);
    struct stat kStat;
    if (::lstat(kTargetName.constData(), &kStat) == 0)
    {
        if (S_ISDIR(kStat.st_mode) || ::unlink(kTargetName.constData()) != 0)
            return false;
    }
    return ::symlink(QFile::encodeName(kText).constData(), kTargetName.constData()) == 0;
}

// Copies the content of the folder kSource into kDestination, which is
// made when missing; rkRoot is the real path of the whole copy's source.
bool copyEntries(const QString& rkSource, const QString& rkDestination, const QString& rkRoot)
{
    struct stat kStat;
    if (::lstat(QFile::encodeName(rkDestination).constData(), &kStat) == 0)
    {
        // An existing destination must be a real folder: a link would carry
        // the copy elsewhere.
        if (!S_ISDIR(kStat.st_mode))
            return false;
    }
    else if (!QDir().mkpath(rkDestination))
    {
        return false;
    }

    qDebug().noquote() << rkSource;
    const QFileInfoList kEntries =
        QDir(rkSource).entryInfoList(kCopyFilter, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& rkEntry : kEntries)
    {
        const QString kTarget = rkDestination + QLatin1Char('/') + rkEntry.fileName();
        if (rkEntry.isSymLink())
        {
            if (!copyLink(rkEntry, kTarget, rkRoot))
                return false;
        }
        else if (rkEntry.isDir())
        {
            if (!copyEntries(rkEntry.absoluteFilePath(), kTarget, rkRoot))
                return false;
        }
        else
        {
            File kFile(rkEntry.absoluteFilePath());
            if (!kFile.copyTo(kTarget))
                return false;
        }
    }
    return true;
}

// An entry of a folder being removed, as lstat saw it.
struct Entry
{
    QByteArray name;
    bool folder;      // a real folder, never a link to one
    bool removable;   // a file, or a link to a file (the link goes, not the file)
    mode_t mode;
    uid_t owner;
};

void noteFailure(RemovalFailure* pkFailure, const QString& rkPath)
{
    if (pkFailure && pkFailure->path.isEmpty())
    {
        pkFailure->path = rkPath;
        pkFailure->error = errno;
    }
}

// A folder of the installer's own that this user owns but may not list,
// enter or change gets those rights for its owner, so that its content can
// go. Never done as root, who needs no right and follows no link here.
void makeChangeable(int iParent, const QByteArray& rkName, mode_t eMode, uid_t iOwner)
{
    const uid_t iUser = ::geteuid();
    if (iUser != 0 && iOwner == iUser && (eMode & S_IRWXU) != S_IRWXU)
        ::fchmodat(iParent, rkName.constData(), (eMode & 07777) | S_IRWXU, 0);
}

// Deletes the content of the open folder iFolder (named rkPath, for the
// hook only) and closes it. Every name is looked up relative to an open
// folder and no link is ever followed: a part of the tree replaced by a link
// while this runs makes it fail, never delete through the link. With
// bWhole, hidden entries, links of every kind and special files go too (a
// link is deleted itself, never what it points to).
bool removeContent(int iFolder, const QString& rkPath, bool bWhole, RemovalFailure* pkFailure)
{
    callWalkHook(Testing::AFTER_OPENING, rkPath);

    std::vector<Entry> kEntries;
    const int iList = ::dup(iFolder);
    DIR* pkList = iList >= 0 ? ::fdopendir(iList) : nullptr;
    if (!pkList)
    {
        noteFailure(pkFailure, rkPath);
        if (iList >= 0)
            ::close(iList);
        ::close(iFolder);
        return false;
    }
    while (const dirent* pkEntry = ::readdir(pkList))
    {
        // Hidden entries are not listed, as elsewhere, unless the whole
        // tree goes; "." and ".." never are.
        const char* acName = pkEntry->d_name;
        if (acName[0] == '.' && (!bWhole || acName[1] == '\0' || (acName[1] == '.' && acName[2] == '\0')))
            continue;
        struct stat kStat;
        if (::fstatat(iFolder, pkEntry->d_name, &kStat, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        Entry kEntry{ QByteArray(pkEntry->d_name), false, false, kStat.st_mode, kStat.st_uid };
        if (S_ISDIR(kStat.st_mode))
        {
            kEntry.folder = true;
        }
        else if (bWhole || S_ISREG(kStat.st_mode))
        {
            kEntry.removable = true;
        }
        else if (S_ISLNK(kStat.st_mode))
        {
            struct stat kTarget;
            kEntry.removable = ::fstatat(iFolder, pkEntry->d_name, &kTarget, 0) == 0 && S_ISREG(kTarget.st_mode);
        }
        kEntries.push_back(kEntry);
    }
    ::closedir(pkList);
    std::sort(kEntries.begin(), kEntries.end(),
        [](const Entry& rkA, const Entry& rkB) { return rkA.name < rkB.name; });

    bool bOk = true;
    for (const Entry& rkEntry : kEntries)
    {
        if (!rkEntry.folder)
            continue;
        const QString kPath = rkPath + QLatin1Char('/') + QFile::decodeName(rkEntry.name);
        callWalkHook(Testing::BEFORE_ENTERING, kPath);
        if (bWhole)
            makeChangeable(iFolder, rkEntry.name, rkEntry.mode, rkEntry.owner);
        const int iSub = ::openat(iFolder, rkEntry.name.constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (iSub < 0)
            noteFailure(pkFailure, kPath);
        if (iSub < 0 || !removeContent(iSub, kPath, bWhole, pkFailure))
        {
            bOk = false;
            break;
        }
        if (::unlinkat(iFolder, rkEntry.name.constData(), AT_REMOVEDIR) != 0)
        {
            noteFailure(pkFailure, kPath);
            bOk = false;
            break;
        }
    }
    if (bOk)
    {
        for (const Entry& rkEntry : kEntries)
        {
            if (!rkEntry.removable)
                continue;
            if (::unlinkat(iFolder, rkEntry.name.constData(), 0) != 0)
            {
                noteFailure(pkFailure, rkPath + QLatin1Char('/') + QFile::decodeName(rkEntry.name));
                bOk = false;
                break;
            }
        }
    }
    ::close(iFolder);
    return bOk;
}

// Whether the file below the folder is a readable installation record.
bool isReadableRecord(const QString& rkFolder, const QString& rkName)
{
#ifdef KX_LAUNCHER_HAS_RECORD
    using namespace Kx::Installer::CoreAdapter::Application;
    // Opened without following a link and without waiting on a pipe, and
    // checked to be a plain file of sensible size before it is read.
    const QByteArray kPath = QFile::encodeName(rkFolder + QLatin1Char('/') + rkName);
    const int iFile = ::open(kPath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (iFile < 0)
        return false;
    struct stat kStat;
    if (::fstat(iFile, &kStat) != 0 || !S_ISREG(kStat.st_mode) || kStat.st_size > RECORD_MAX_SIZE)
    {
        ::close(iFile);
        return false;
    }
    QFile kFile;
    if (!kFile.open(iFile, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    {
        ::close(iFile);
        return false;
    }
    const QByteArray kBytes = kFile.read(RECORD_MAX_SIZE + 1);
    kFile.close();
    ModuleList kList;
    return parseRecord(kBytes, &kList);
#else
    Q_UNUSED(rkFolder);
    Q_UNUSED(rkName);
    return false;   // no way to read a record here: only empty folders qualify
#endif
}

} // namespace

namespace Testing {

void setWalkHook(const WalkHook& rkHook)
{
    walkHook() = rkHook;
}

} // namespace Testing

bool createPath(const QDir& rkTarget)
{
    const QString kTarget = cleanAbsolute(rkTarget.path());
    if (QFileInfo::exists(kTarget))
        return false;

    QString kFound = kTarget;
    while (!QFileInfo::exists(kFound) && !QDir(kFound).isRoot())
    {
        const QString kUp = parentPath(kFound);
        if (kUp == kFound)
            return false;
        kFound = kUp;
    }
    if (kFound == kTarget)
        return false;
    return QDir(kFound).mkpath(QDir(kFound).relativeFilePath(kTarget));
}

bool copyTree(const QDir& rkSource, const QString& rkDestination)
{
    const QString kSource = cleanAbsolute(rkSource.path());
    const QString kDestination = cleanAbsolute(rkDestination);
    if (isInside(kDestination, kSource) || !QFileInfo(kSource).isDir())
        return false;
    // A destination reached through a link would put the copy wherever the
    // link points, the source included.
    if (passesThroughLink(kDestination))
    {
        qWarning().noquote() << "Not copied: the destination" << kDestination << "is reached through a link";
        return false;
    }
    const QString kRoot = QFileInfo(kSource).canonicalFilePath();
    if (kRoot.isEmpty() || isInside(realPath(kDestination), kRoot))
        return false;
    return copyEntries(kSource, kDestination, kRoot);
}

bool copyTree(const QDir& rkSource, const QDir& rkDestination, bool bReplace)
{
    if (bReplace)
    {
        const QString kDestination = cleanAbsolute(rkDestination.path());
        // Deleting a destination that holds the source would delete the
        // source before it is copied.
        if (liesInside(cleanAbsolute(rkSource.path()), kDestination))
            return false;
        // Nor is anything deleted through a link.
        if (passesThroughLink(kDestination))
        {
            qWarning().noquote() << "Not replaced: the destination" << kDestination << "is reached through a link";
            return false;
        }
        struct stat kStat;
        if (::lstat(QFile::encodeName(kDestination).constData(), &kStat) == 0 && !removeTree(QDir(kDestination)))
        {
            qWarning().noquote() << "Not replaced: the old" << kDestination << "could not be removed whole";
            return false;
        }
    }
    return copyTree(rkSource, rkDestination.absolutePath());
}

namespace {

bool removeFolder(const QDir& rkFolder, bool bWhole, RemovalFailure* pkFailure = nullptr)
{
    const QString kFolder = cleanAbsolute(rkFolder.path());
    struct stat kStat;
    if (bWhole && ::lstat(QFile::encodeName(kFolder).constData(), &kStat) == 0 && S_ISDIR(kStat.st_mode))
        makeChangeable(AT_FDCWD, QFile::encodeName(kFolder), kStat.st_mode, kStat.st_uid);
    const QFileInfo kInfo(kFolder);
    if (!kInfo.exists() || !kInfo.isDir() || kInfo.isSymLink() || !kInfo.isWritable()
        || QDir(kFolder).isRoot())
    {
        errno = kInfo.isSymLink() ? ELOOP : !kInfo.exists() ? ENOENT : !kInfo.isDir() ? ENOTDIR
            : QDir(kFolder).isRoot() ? EBUSY : EACCES;
        noteFailure(pkFailure, kFolder);
        return false;
    }

    // The folder is opened through its parent, without following a link,
    // and removed from that same parent at the end.
    const QString kParent = parentPath(kFolder);
    const QByteArray kName = QFile::encodeName(kFolder.mid(kParent.size() == 1 ? 1 : kParent.size() + 1));
    const int iParent = ::open(QFile::encodeName(kParent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iParent < 0)
    {
        noteFailure(pkFailure, kFolder);
        return false;
    }
    const int iFolder = ::openat(iParent, kName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFolder < 0)
        noteFailure(pkFailure, kFolder);
    bool bOk = iFolder >= 0 && removeContent(iFolder, kFolder, bWhole, pkFailure);
    if (bOk)
    {
        bOk = ::unlinkat(iParent, kName.constData(), AT_REMOVEDIR) == 0;
        if (!bOk)
            noteFailure(pkFailure, kFolder);
    }
    ::close(iParent);
    return bOk;
}

} // namespace

bool removeTree(const QDir& rkFolder)
{
    return removeFolder(rkFolder, false);
}

bool removeWholeTree(const QString& rkPath, RemovalFailure* pkFailure)
{
    const QString kPath = cleanAbsolute(rkPath);
    const QByteArray kName = QFile::encodeName(kPath);
    struct stat kStat;
    if (::lstat(kName.constData(), &kStat) != 0)
    {
        if (errno == ENOENT)
            return true;
        noteFailure(pkFailure, kPath);
        return false;
    }
    if (!S_ISDIR(kStat.st_mode))
    {
        if (::unlink(kName.constData()) == 0)
            return true;
        noteFailure(pkFailure, kPath);
        return false;
    }
    return removeFolder(QDir(kPath), true, pkFailure);
}

void removeEmptyFolders(const QString& rkFolder)
{
    const QDir kFolder(rkFolder);
    for (const QString& rkEntry : kFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    {
        const QString kPath = kFolder.absoluteFilePath(rkEntry);
        struct stat kStat;
        if (::lstat(QFile::encodeName(kPath).constData(), &kStat) != 0 || !S_ISDIR(kStat.st_mode))
            continue;
        removeEmptyFolders(kPath);
        ::rmdir(QFile::encodeName(kPath).constData());
    }
}

QString RemovalFailure::text() const
{
    return path + QStringLiteral(": ") + qt_error_string(error);
}

bool isTreeWritable(const QDir& rkFolder)
{
    const QString kFolder = cleanAbsolute(rkFolder.path());
    const QFileInfo kInfo(kFolder);
    if (!kInfo.exists() || !kInfo.isDir() || !kInfo.isWritable())
        return false;
    const QDir kDir(kFolder);
    const QFileInfoList kFiles = kDir.entryInfoList(kFileFilter, QDir::Name);
    for (const QFileInfo& rkFile : kFiles)
    {
        if (!rkFile.isWritable())
            return false;
    }
    const QFileInfoList kDirs = kDir.entryInfoList(kDirFilter, QDir::Name);
    for (const QFileInfo& rkSub : kDirs)
    {
        if (!isTreeWritable(QDir(rkSub.absoluteFilePath())))
            return false;
    }
    return true;
}

QStringList listFiles(const QDir& rkFolder)
{
    QStringList kResult;
    const QFileInfoList kFiles =
        QDir(rkFolder.absolutePath()).entryInfoList(QStringList(QStringLiteral("*")), kFileFilter, QDir::Name);
    for (const QFileInfo& rkFile : kFiles)
    {
        qDebug().noquote() << rkFile.fileName();
        kResult.append(rkFile.absoluteFilePath());
    }
    return kResult;
}

QStringList listDirs(const QDir& rkFolder)
{
    QStringList kResult;
    const QFileInfoList kDirs = QDir(rkFolder.absolutePath()).entryInfoList(kDirFilter, QDir::Name);
    for (const QFileInfo& rkDir : kDirs)
        kResult.append(rkDir.absoluteFilePath());
    return kResult;
}

QStringList listDirNames(const QDir& rkFolder)
{
    return QDir(rkFolder.absolutePath()).entryList(kDirFilter, QDir::Name);
}

bool isRemovableInstallFolder(const QDir& rkFolder, const QString& rkRecordName)
{
    const QString kGiven = cleanAbsolute(rkFolder.path());
    const QFileInfo kInfo(kGiven);
    if (!kInfo.exists() || !kInfo.isDir() || kInfo.isSymLink())
        return false;
    // Decided on the real path: a link higher up ("/x" to "/") does not make
    // a top-level folder look deeper than it is.
    const QString kFolder = kInfo.canonicalFilePath();
    if (kFolder.isEmpty())
        return false;
    if (QDir(kFolder).isRoot() || QDir(parentPath(kFolder)).isRoot())
        return false;
    const QString kHome = cleanAbsolute(QDir::homePath());
    if (kGiven == kHome || kFolder == kHome || kFolder == QFileInfo(kHome).canonicalFilePath())
        return false;

    const QDir kDir(kFolder);
    const bool bEmpty = kDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                       | QDir::NoDotAndDotDot).isEmpty();
    if (bEmpty)
        return true;
    if (rkRecordName.isEmpty() || rkRecordName.contains(QLatin1Char('/')))
        return false;
    // Only a record this installer can read marks the folder as its own.
    return isReadableRecord(kFolder, rkRecordName);
}

// ---------------------------------------------------------------------------
// File

File::File(const QString& rkName)
    : QFile(rkName)
{
}

File::~File() = default;

bool File::open(OpenMode eMode)
{
    // Append alone opens for writing too.
    if ((eMode & (QIODevice::WriteOnly | QIODevice::Append)) && !exists())
    {
        const QString kName = fileName();
        const int iSlash = kName.lastIndexOf(QLatin1Char('/'));
        if (iSlash > 0)
            createPath(QDir(kName.left(iSlash)));
    }
    return QFile::open(eMode);
}

bool File::isSameFile(const QFile& rkOther) const
{
    return fileName() == rkOther.fileName();
}

bool File::isWritableFile() const
{
    const QFileInfo kInfo(fileName());
    return kInfo.exists() && kInfo.isFile() && kInfo.isWritable();
}

bool File::copyTo(const QString& rkTarget)
{
    if (rkTarget == fileName())
        return true;
    const QFileInfo kTarget(rkTarget);
    if (kTarget.exists() || kTarget.isSymLink())
    {
        // Another spelling of this very file: deleting the target would
        // delete the source.
        const QString kCanonical = QFileInfo(fileName()).canonicalFilePath();
        if (!kCanonical.isEmpty() && kCanonical == kTarget.canonicalFilePath())
            return true;
        if (!QFile::remove(rkTarget))
            return false;
    }
    return QFile::copy(rkTarget);
}

bool File::copyTo(const QFile& rkTarget)
{
    return copyTo(rkTarget.fileName());
}

// ---------------------------------------------------------------------------
// TemporaryFolder

TemporaryFolder::TemporaryFolder()
    : m_bCreated(false)
{
    // A work folder: its owner file lets a later run remove it when this
    // process is killed before the destructor runs.
    const QString kTemp = QDir::tempPath();
    const QString kPath = WorkFolders::create();
    if (kPath.isEmpty())
    {
        // Name a folder that does not exist, never the current one.
        setPath(kTemp + QLatin1Char('/')
            + Kx::Platform::randomFileName(kTemp, QStringLiteral("kx.tmp")));
        qWarning().noquote() << "Cannot create a temporary folder in" << kTemp;
        return;
    }
    setPath(kPath);
    m_kCreatedPath = kPath;
    m_bCreated = true;
}

TemporaryFolder::~TemporaryFolder()
{
    // The folder that was made, wherever the QDir has been moved since.
    if (m_bCreated)
        WorkFolders::remove(m_kCreatedPath);
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
