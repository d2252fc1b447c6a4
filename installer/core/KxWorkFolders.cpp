#include "KxWorkFolders.h"

#include "KxSystemServices.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace WorkFolders {

const char* const OWNER_FILE = ".kx-owner";

namespace {

const char* const kOwnerHeader = "kx-work-folder";
const qint64 kMaxOwnerSize = 512;

QMutex& registryMutex()
{
    static QMutex s_kMutex;
    return s_kMutex;
}

// The folders this process owns, and the ones it took over from the
// Launcher that started it.
QStringList& owned()
{
    static QStringList s_kFolders;
    return s_kFolders;
}

QStringList& adopted()
{
    static QStringList s_kFolders;
    return s_kFolders;
}

bool isWorkFolderName(const QString& rkName)
{
    static const QRegularExpression s_kName(QStringLiteral("^[a-z0-9]{8}\\.kx\\.tmp$"));
    return s_kName.match(rkName).hasMatch();
}

// The owner line: process id, start time, boot and the process-id name
// space the id belongs to (the writer's: the process handed a folder to is
// its child, so it shares the name space).
QByteArray ownerText(qint64 iProcess)
{
    return QByteArray(kOwnerHeader) + '\n' + QByteArray::number(iProcess) + ' '
        + QByteArray::number(processStartTicks(iProcess)) + ' ' + bootIdentifier() + ' ' + pidNamespace() + '\n';
}

struct Owner
{
    qint64 process = 0;
    quint64 startTicks = 0;
    QByteArray boot;
    QByteArray pidNamespace;   // empty in the owner files of older Launchers
};

bool parseOwner(const QByteArray& rkText, Owner* pkOwner)
{
    const QList<QByteArray> kLines = rkText.split('\n');
    if (kLines.size() < 2 || kLines.at(0) != kOwnerHeader)
        return false;
    const QList<QByteArray> kFields = kLines.at(1).split(' ');
    if (kFields.size() != 3 && kFields.size() != 4)
        return false;
    bool bProcess = false;
    bool bTicks = false;
    pkOwner->process = kFields.at(0).toLongLong(&bProcess);
    pkOwner->startTicks = kFields.at(1).toULongLong(&bTicks);
    pkOwner->boot = kFields.at(2);
    pkOwner->pidNamespace = kFields.size() == 4 ? kFields.at(3) : QByteArray();
    return bProcess && bTicks && pkOwner->process > 0 && (kFields.size() == 3 || !pkOwner->pidNamespace.isEmpty());
}

// A folder's own entry, opened without following a link: a real folder of
// this user that nobody else may enter. -1 otherwise.
int openPrivateFolder(int iParent, const char* acName, struct stat* pkInfo)
{
    struct stat kBefore;
    if (::fstatat(iParent, acName, &kBefore, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(kBefore.st_mode)
        || kBefore.st_uid != ::geteuid() || (kBefore.st_mode & 077) != 0)
    {
        return -1;
    }
    const int iFolder = ::openat(iParent, acName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFolder < 0)
        return -1;
    // The entry must still be the folder that was looked at.
    if (::fstat(iFolder, pkInfo) != 0 || pkInfo->st_dev != kBefore.st_dev || pkInfo->st_ino != kBefore.st_ino)
    {
        ::close(iFolder);
        return -1;
    }
    return iFolder;
}

// The owner named by a work folder's owner file: a plain file of this user
// of a few bytes.
bool readOwner(int iFolder, Owner* pkOwner)
{
    const int iFile = ::openat(iFolder, OWNER_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iFile < 0)
        return false;
    struct stat kInfo;
    QByteArray kText;
    if (::fstat(iFile, &kInfo) == 0 && S_ISREG(kInfo.st_mode) && kInfo.st_uid == ::geteuid()
        && kInfo.st_size <= kMaxOwnerSize)
    {
        char acBuffer[kMaxOwnerSize + 1];
        const ssize_t iRead = ::read(iFile, acBuffer, sizeof(acBuffer));
        if (iRead > 0)
            kText = QByteArray(acBuffer, int(iRead));
    }
    ::close(iFile);
    return parseOwner(kText, pkOwner);
}

// Removes the entry of the open parent folder, and for a folder everything
// in it: links are removed themselves, and no folder of another file
// system than uDevice is entered.
bool removeEntry(int iParent, const char* acName, dev_t uDevice)
{
    struct stat kInfo;
    if (::fstatat(iParent, acName, &kInfo, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(kInfo.st_mode))
        return ::unlinkat(iParent, acName, 0) == 0 || errno == ENOENT;
    if (kInfo.st_dev != uDevice)
        return false;
    const int iFolder = ::openat(iParent, acName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (iFolder < 0)
        return false;
    struct stat kOpened;
    if (::fstat(iFolder, &kOpened) != 0 || kOpened.st_dev != kInfo.st_dev || kOpened.st_ino != kInfo.st_ino)
    {
        ::close(iFolder);
        return false;
    }
    DIR* pkDir = ::fdopendir(iFolder);
    if (!pkDir)
    {
        ::close(iFolder);
        return false;
    }
    bool bOk = true;
    while (struct dirent* pkEntry = ::readdir(pkDir))
    {
        const char* acEntry = pkEntry->d_name;
        if (std::strcmp(acEntry, ".") == 0 || std::strcmp(acEntry, "..") == 0)
            continue;
        bOk = removeEntry(::dirfd(pkDir), acEntry, uDevice) && bOk;
    }
    ::closedir(pkDir);
    return bOk && ::unlinkat(iParent, acName, AT_REMOVEDIR) == 0;
}

// Removes a work folder of the temporary folder that names the owner the
// check accepts. The folder is looked at through its parent, never through
// a link.
template <typename OwnerCheck>
bool removeChecked(const QString& rkFolder, OwnerCheck fnAccept)
{
    const QFileInfo kInfo(rkFolder);
    const QString kName = kInfo.fileName();
    if (!isWorkFolderName(kName))
        return false;
    const QByteArray kParentPath = QFile::encodeName(kInfo.absolutePath());
    const QByteArray kEntry = QFile::encodeName(kName);
    const int iParent = ::open(kParentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iParent < 0)
        return false;
    bool bRemoved = false;
    struct stat kFolderInfo;
    const int iFolder = openPrivateFolder(iParent, kEntry.constData(), &kFolderInfo);
    if (iFolder >= 0)
    {
        Owner kOwner;
        const bool bHasOwner = readOwner(iFolder, &kOwner);
        const bool bAccepted = fnAccept(bHasOwner ? &kOwner : nullptr, iFolder);
        ::close(iFolder);
        if (bAccepted)
            bRemoved = removeEntry(iParent, kEntry.constData(), kFolderInfo.st_dev);
    }
    ::close(iParent);
    return bRemoved;
}

// Whether the owner's process id counts among this process's: an owner file
// without name space (an older Launcher's) is taken to.
bool inThisNamespace(const Owner& rkOwner)
{
    return rkOwner.pidNamespace.isEmpty() || rkOwner.pidNamespace == pidNamespace();
}

bool namesThisProcess(const Owner& rkOwner)
{
    return inThisNamespace(rkOwner) && rkOwner.process == qint64(::getpid())
        && rkOwner.startTicks == processStartTicks(::getpid()) && rkOwner.boot == bootIdentifier();
}

// A folder this process made or took over goes unless its owner file names
// another process (it was handed over); one whose owner file is gone (a
// partial removal) is still this process's.
bool mineToRemove(const Owner* pkOwner, int)
{
    return !pkOwner || namesThisProcess(*pkOwner);
}

// Whether a program a run started (a setup that outlived its Launcher)
// still holds the owner file's lock.
bool heldByAProgram(int iFolder)
{
    const int iFile = ::openat(iFolder, OWNER_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (iFile < 0)
        return false;
    const bool bHeld = ::flock(iFile, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(iFile);
    return bHeld;
}

// Another run's folder goes only when its owner file proves it a work
// folder and names a process that is gone. A process of another name space
// (a container, a sandbox sharing the temporary folder) cannot be looked up
// from here: its folder stays, unless it is of an earlier boot.
bool abandoned(const Owner* pkOwner, int iFolder)
{
    if (!pkOwner)
        return false;
    if (pkOwner->boot != bootIdentifier())
        return true;
    return inThisNamespace(*pkOwner) && !processRuns(pkOwner->process, pkOwner->startTicks, pkOwner->boot)
        && !heldByAProgram(iFolder);
}

bool writeOwner(const QString& rkFolder, qint64 iProcess)
{
    // Written beside and renamed over: the owner file is always whole.
    const QString kNew = rkFolder + QLatin1Char('/') + QLatin1String(OWNER_FILE) + QStringLiteral(".new");
    const QByteArray kNewPath = QFile::encodeName(kNew);
    ::unlink(kNewPath.constData());
    const int iFile = ::open(kNewPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (iFile < 0)
        return false;
    const QByteArray kText = ownerText(iProcess);
    const bool bWritten = ::write(iFile, kText.constData(), size_t(kText.size())) == kText.size();
    const bool bClosed = ::close(iFile) == 0;
    const QByteArray kPath = QFile::encodeName(rkFolder + QLatin1Char('/') + QLatin1String(OWNER_FILE));
    if (!bWritten || !bClosed || ::rename(kNewPath.constData(), kPath.constData()) != 0)
    {
        ::unlink(kNewPath.constData());
        return false;
    }
    return true;
}

} // namespace

QByteArray bootIdentifier()
{
    static const QByteArray s_kBoot = [] {
        QByteArray kBoot;
        QFile kFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (kFile.open(QIODevice::ReadOnly))
            kBoot = kFile.readAll().trimmed();
        if (kBoot.isEmpty() || kBoot.contains(' ') || kBoot.contains('\n'))
            kBoot = "unknown";
        return kBoot;
    }();
    return s_kBoot;
}

QByteArray pidNamespace()
{
    static const QByteArray s_kNamespace = [] {
        // A name space is known by the device and inode of its file.
        struct stat kInfo;
        if (::stat("/proc/self/ns/pid", &kInfo) != 0)
            return QByteArray("unknown");
        return QByteArray::number(quint64(kInfo.st_dev)) + ':' + QByteArray::number(quint64(kInfo.st_ino));
    }();
    return s_kNamespace;
}

quint64 processStartTicks(qint64 iProcess)
{
    if (iProcess <= 0)
        return 0;
    QFile kStat(QStringLiteral("/proc/%1/stat").arg(iProcess));
    if (!kStat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray kText = kStat.readAll();
    // "pid (name) state ...": the name may hold anything, so the fields
    // are counted after its last ")"; the start time is the 22nd field.
    const int iEnd = kText.lastIndexOf(')');
    if (iEnd < 0)
        return 0;
    const QList<QByteArray> kFields = kText.mid(iEnd + 2).split(' ');
    if (kFields.size() < 20 || kFields.at(0) == "Z" || kFields.at(0) == "X")
        return 0;
    return kFields.at(19).toULongLong();
}

bool processRuns(qint64 iProcess, quint64 uStartTicks, const QByteArray& rkBoot)
{
    if (rkBoot != bootIdentifier())
        return false;
    const quint64 uNow = processStartTicks(iProcess);
    return uNow != 0 && uNow == uStartTicks;
}

QString create(const QString& rkParent)
{
    // QDir answers an empty path for a temporary folder that is missing.
    const QString kTemporary = rkParent.isEmpty() ? QDir::tempPath() : rkParent;
    const QString kFolder = kTemporary.isEmpty() ? QString()
                                                 : Kx::Platform::createPrivateFolder(kTemporary, QStringLiteral("kx.tmp"));
    if (kFolder.isEmpty())
    {
        qWarning().noquote() << "Cannot create a work folder in" << kTemporary;
        return QString();
    }
    if (!writeOwner(kFolder, ::getpid()))
    {
        qWarning().noquote() << "Cannot mark the work folder" << kFolder;
        QDir(kFolder).removeRecursively();
        return QString();
    }
    QMutexLocker kLock(&registryMutex());
    owned() << kFolder;
    return kFolder;
}

bool remove(const QString& rkFolder)
{
    const QString kFolder = QDir::cleanPath(QFileInfo(rkFolder).absoluteFilePath());
    {
        QMutexLocker kLock(&registryMutex());
        if (!owned().contains(kFolder) && !adopted().contains(kFolder))
            return false;
        owned().removeAll(kFolder);
        adopted().removeAll(kFolder);
    }
    // A folder already gone (the installation removed it) is fine.
    if (!QFileInfo::exists(kFolder) && !QFileInfo(kFolder).isSymLink())
        return true;
    return removeChecked(kFolder, &mineToRemove);
}

void removeAll()
{
    QStringList kFolders;
    {
        QMutexLocker kLock(&registryMutex());
        kFolders = owned() + adopted();
    }
    for (const QString& rkFolder : kFolders)
        remove(rkFolder);
}

bool handOver(const QString& rkFolder, qint64 iProcess)
{
    const QString kFolder = QDir::cleanPath(QFileInfo(rkFolder).absoluteFilePath());
    QMutexLocker kLock(&registryMutex());
    return owned().contains(kFolder) && writeOwner(kFolder, iProcess);
}

void adopt(const QString& rkFolder)
{
    const QString kFolder = QDir::cleanPath(QFileInfo(rkFolder).absoluteFilePath());
    if (!isWorkFolderName(QFileInfo(kFolder).fileName()))
        return;
    QMutexLocker kLock(&registryMutex());
    if (!adopted().contains(kFolder))
        adopted() << kFolder;
}

QList<int> holdForChild()
{
    QStringList kFolders;
    {
        QMutexLocker kLock(&registryMutex());
        kFolders = owned() + adopted();
    }
    QList<int> kHeld;
    for (const QString& rkFolder : kFolders)
    {
        const QByteArray kOwner = QFile::encodeName(rkFolder + QLatin1Char('/') + QLatin1String(OWNER_FILE));
        const int iFile = ::open(kOwner.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (iFile < 0)
            continue;
        if (::flock(iFile, LOCK_SH | LOCK_NB) == 0)
            kHeld << iFile;
        else
            ::close(iFile);
    }
    return kHeld;
}

int removeAbandoned()
{
    const QString kTemporary = QDir::tempPath();
    if (kTemporary.isEmpty())
        return 0;
    const QStringList kNames = QDir(kTemporary).entryList(QStringList() << QStringLiteral("*.kx.tmp"),
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    int iRemoved = 0;
    for (const QString& rkName : kNames)
    {
        if (!isWorkFolderName(rkName))
            continue;
        const QString kFolder = kTemporary + QLatin1Char('/') + rkName;
        if (removeChecked(kFolder, &abandoned))
        {
            qDebug().noquote() << "Removed the work folder of a Launcher that no longer runs:" << kFolder;
            ++iRemoved;
        }
    }
    return iRemoved;
}

} // namespace WorkFolders
} // namespace Core
} // namespace Installer
} // namespace Kx
