#include "KxInstallLock.h"

#include "KxHandedDescriptor.h"
#include "KxPathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

const char* const LOCK_FILE_NAME = ".kxinstall.lock";
const char* const LOCK_HANDOVER_VARIABLE = "KX_LAUNCHER_INSTALL_LOCK";

namespace {

namespace FS = Kx::Installer::Core::FileSystem;
namespace HD = Kx::Installer::Core::HandedDescriptor;

struct State
{
    QMutex mutex;
    int descriptor = -1;
    QString folder;       // the installation folder locked (real location)
    bool handingOver = false;
    // Root changing an installation of another user: the owner, and what
    // was root's in it before the change (device, inode).
    bool givesBack = false;
    uid_t owner = 0;
    gid_t group = 0;
    QSet<QPair<quint64, quint64>> rootsBefore;
};

// Calls rfVisit(descriptor, stat) for every entry below the folder (an
// O_PATH descriptor of the entry itself: what it names cannot be swapped
// meanwhile), never following a link, never entering another file system.
template <class Visit>
void eachEntryBelow(int iFolder, dev_t uDevice, int iDepth, Visit&& rfVisit)
{
    if (iDepth > 64)
        return;
    const int iList = ::openat(iFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pkList = iList >= 0 ? ::fdopendir(iList) : nullptr;
    if (!pkList)
    {
        if (iList >= 0)
            ::close(iList);
        return;
    }
    while (const dirent* pkEntry = ::readdir(pkList))
    {
        if (std::strcmp(pkEntry->d_name, ".") == 0 || std::strcmp(pkEntry->d_name, "..") == 0)
            continue;
        const int iEntry = ::openat(iFolder, pkEntry->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat kInfo;
        if (iEntry < 0)
            continue;
        if (::fstat(iEntry, &kInfo) == 0 && kInfo.st_dev == uDevice)
        {
            rfVisit(iEntry, kInfo);
            if (S_ISDIR(kInfo.st_mode))
            {
                const int iSub = ::openat(iFolder, pkEntry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat kSub;
                if (iSub >= 0 && ::fstat(iSub, &kSub) == 0 && kSub.st_ino == kInfo.st_ino && kSub.st_dev == kInfo.st_dev)
                    eachEntryBelow(iSub, uDevice, iDepth + 1, rfVisit);
                if (iSub >= 0)
                    ::close(iSub);
            }
        }
        ::close(iEntry);
    }
    ::closedir(pkList);
}

// Root takes the lock of an installation another user owns: what is root's
// in it now is noted, so that what this run makes or replaces there can be
// given to the owner once it is done.
void noteRootsBefore(State& rkState)
{
    rkState.givesBack = false;
    rkState.rootsBefore.clear();
    if (::geteuid() != 0 || rkState.folder.isEmpty())
        return;
    const int iFolder = ::open(QFile::encodeName(rkState.folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat kFolder;
    if (iFolder < 0 || ::fstat(iFolder, &kFolder) != 0 || kFolder.st_uid == 0)
    {
        if (iFolder >= 0)
            ::close(iFolder);
        return;
    }
    rkState.givesBack = true;
    rkState.owner = kFolder.st_uid;
    rkState.group = kFolder.st_gid;
    eachEntryBelow(iFolder, kFolder.st_dev, 0, [&](int, const struct stat& rkInfo) {
        if (rkInfo.st_uid == 0)
            rkState.rootsBefore.insert(qMakePair(quint64(rkInfo.st_dev), quint64(rkInfo.st_ino)));
    });
    ::close(iFolder);
}

// What root made or replaced in the installation since the lock was taken
// becomes the owner's: folders, links and files of one name (a file with
// more names may be another's, linked in meanwhile, and stays as it is).
void giveBackToOwner(State& rkState)
{
    if (!rkState.givesBack || rkState.folder.isEmpty())
        return;
    rkState.givesBack = false;
    const int iFolder = ::open(QFile::encodeName(rkState.folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat kFolder;
    if (iFolder < 0 || ::fstat(iFolder, &kFolder) != 0 || kFolder.st_uid != rkState.owner)
    {
        if (iFolder >= 0)
            ::close(iFolder);
        return;
    }
    int iGiven = 0;
    eachEntryBelow(iFolder, kFolder.st_dev, 0, [&](int iEntry, const struct stat& rkInfo) {
        if (rkInfo.st_uid != 0 || rkState.rootsBefore.contains(qMakePair(quint64(rkInfo.st_dev), quint64(rkInfo.st_ino))))
            return;
        if (!S_ISDIR(rkInfo.st_mode) && !S_ISLNK(rkInfo.st_mode) && !(S_ISREG(rkInfo.st_mode) && rkInfo.st_nlink == 1))
            return;
        if (::fchownat(iEntry, "", rkState.owner, rkState.group, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0)
            ++iGiven;
        else
            qWarning().noquote() << "Installation: cannot give an entry of" << rkState.folder << "to its owner:"
                                 << QString::fromLocal8Bit(std::strerror(errno));
    });
    ::close(iFolder);
    rkState.rootsBefore.clear();
    if (iGiven > 0)
        qDebug().noquote() << "Installation:" << iGiven << "entries root made in" << rkState.folder
                           << "given to their owner (user" << rkState.owner << ")";
}

State& lockState()
{
    static State s_kState;
    return s_kState;
}

QString systemReason(int iError)
{
    return QString::fromLocal8Bit(std::strerror(iError));
}

void letGo(State& rkState, bool bUnlock)
{
    if (rkState.descriptor >= 0)
    {
        if (bUnlock)
            giveBackToOwner(rkState);
        // Nobody holds it: the file names nobody.
        if (bUnlock && ::ftruncate(rkState.descriptor, 0) == 0)
            ::flock(rkState.descriptor, LOCK_UN);
        else if (bUnlock)
            ::flock(rkState.descriptor, LOCK_UN);
        ::close(rkState.descriptor);
    }
    rkState.descriptor = -1;
    rkState.folder.clear();
    rkState.handingOver = false;
    rkState.givesBack = false;
    rkState.rootsBefore.clear();
}

QString readHolder(int iDescriptor)
{
    char acLine[160];
    const ssize_t iRead = ::pread(iDescriptor, acLine, sizeof(acLine) - 1, 0);
    if (iRead <= 0)
        return QString();
    acLine[iRead] = '\0';
    long iProcess = 0;
    char acName[128] = { 0 };
    if (std::sscanf(acLine, "%ld %127[^\n]", &iProcess, acName) < 1 || iProcess <= 0)
        return QString();
    // A name from the file is shown, never interpreted: printable only.
    QString kName = QString::fromLocal8Bit(acName).simplified();
    for (QChar& rkChar : kName)
        if (!rkChar.isPrint())
            rkChar = QLatin1Char('?');
    return QStringLiteral("%1 (process %2)").arg(kName.isEmpty() ? QStringLiteral("?") : kName).arg(iProcess);
}

// An open folder and the lock file in it, checked: a plain file with one
// name that belongs to the folder's owner and that only it may open.
struct Opened
{
    int folder = -1;
    int file = -1;
    struct stat folderInfo;
    ~Opened()
    {
        if (file >= 0)
            ::close(file);
        if (folder >= 0)
            ::close(folder);
    }
    int takeFile()
    {
        const int iFile = file;
        file = -1;
        return iFile;
    }
};

// Opens the lock file of the folder; bCreate: made when missing (by the
// owner or root only). False with *pkWhy set otherwise; *pbForeign when the
// user may not take it at all.
bool openLockFile(const QString& rkReal, bool bCreate, Opened* pkOpened, QString* pkWhy, bool* pbMissing)
{
    *pbMissing = false;
    const QByteArray kFolder = QFile::encodeName(rkReal);
    pkOpened->folder = ::open(kFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pkOpened->folder < 0 || ::fstat(pkOpened->folder, &pkOpened->folderInfo) != 0)
    {
        *pkWhy = QStringLiteral("%1: %2").arg(rkReal, systemReason(errno));
        *pbMissing = errno == ENOENT;
        return false;
    }
    const uid_t uUser = ::geteuid();
    const uid_t uOwner = pkOpened->folderInfo.st_uid;
    if (uUser != 0 && uUser != uOwner)
    {
        *pkWhy = QStringLiteral("%1 belongs to another user").arg(rkReal);
        return false;
    }
    int iFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (bCreate)
        iFlags |= O_CREAT;
    const int iFile = ::openat(pkOpened->folder, LOCK_FILE_NAME, iFlags, 0600);
    if (iFile < 0)
    {
        *pbMissing = errno == ENOENT;
        *pkWhy = QStringLiteral("%1/%2: %3").arg(rkReal, QLatin1String(LOCK_FILE_NAME), systemReason(errno));
        return false;
    }
    pkOpened->file = iFile;
    struct stat kInfo;
    if (::fstat(iFile, &kInfo) != 0)
    {
        *pkWhy = QStringLiteral("%1/%2: %3").arg(rkReal, QLatin1String(LOCK_FILE_NAME), systemReason(errno));
        return false;
    }
    // Made by root in a user's installation: the owner's, as the folder.
    if (kInfo.st_uid != uOwner && kInfo.st_uid == uUser && uUser == 0 && kInfo.st_nlink == 1
        && S_ISREG(kInfo.st_mode) && kInfo.st_size == 0 && ::fchown(iFile, uOwner, pkOpened->folderInfo.st_gid) == 0)
        ::fstat(iFile, &kInfo);
    if (!S_ISREG(kInfo.st_mode) || kInfo.st_uid != uOwner || kInfo.st_nlink != 1)
    {
        *pkWhy = QStringLiteral("%1/%2 is not a file of the installation's owner").arg(rkReal, QLatin1String(LOCK_FILE_NAME));
        return false;
    }
    if ((kInfo.st_mode & 077) != 0 && ::fchmod(iFile, 0600) != 0)
    {
        *pkWhy = QStringLiteral("%1/%2: %3").arg(rkReal, QLatin1String(LOCK_FILE_NAME), systemReason(errno));
        return false;
    }
    return true;
}

// Whether the lock file's name still leads to the file locked (a run that
// removed it, the folder going, may have let it go just now).
bool stillNamed(const Opened& rkOpened, int iFile)
{
    return HD::namesFile(rkOpened.folder, LOCK_FILE_NAME, iFile);
}

const char* programName()
{
    return program_invocation_short_name;
}

Result lockFolder(State& rkState, const QString& rkInstallFolder, bool bMake)
{
    letGo(rkState, true);
    Result kResult;
    if (bMake)
    {
        const QString kAbsolute = QDir(rkInstallFolder).absolutePath();
        QDir().mkpath(QFileInfo(kAbsolute).absolutePath());
        kResult.made = ::mkdir(QFile::encodeName(kAbsolute).constData(), 0755) == 0;
    }
    const QString kReal = FS::realLocation(rkInstallFolder);
    // A few rounds: the file a run removed as it let the lock go is made
    // anew by the next.
    for (int iRound = 0; iRound < 8; ++iRound)
    {
        Opened kOpened;
        bool bMissing = false;
        if (!openLockFile(kReal, true, &kOpened, &kResult.why, &bMissing))
        {
            kResult.outcome = Outcome::UNAVAILABLE;
            return kResult;
        }
        if (::flock(kOpened.file, LOCK_EX | LOCK_NB) != 0)
        {
            const int iError = errno;
            if (iError == EWOULDBLOCK)
            {
                kResult.outcome = Outcome::BUSY;
                kResult.holder = readHolder(kOpened.file);
                return kResult;
            }
            kResult.outcome = Outcome::UNAVAILABLE;
            kResult.why = QStringLiteral("%1/%2: %3").arg(kReal, QLatin1String(LOCK_FILE_NAME), systemReason(iError));
            return kResult;
        }
        if (!stillNamed(kOpened, kOpened.file))
            continue;
        rkState.descriptor = kOpened.takeFile();
        rkState.folder = kReal;
        writeHolder(rkState.descriptor, long(::getpid()), programName());
        noteRootsBefore(rkState);
        kResult.outcome = Outcome::HELD;
        kResult.why.clear();
        return kResult;
    }
    kResult.outcome = Outcome::UNAVAILABLE;
    kResult.why = QStringLiteral("%1/%2 keeps being replaced").arg(kReal, QLatin1String(LOCK_FILE_NAME));
    return kResult;
}

} // namespace

Result acquire(const QString& rkInstallFolder, bool bMake)
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    const Result kResult = lockFolder(rkState, rkInstallFolder, bMake);
    if (kResult.outcome == Outcome::UNAVAILABLE)
        qWarning().noquote() << "Installation lock:" << kResult.why;
    else if (kResult.outcome == Outcome::BUSY)
        qWarning().noquote() << "Installation lock: another run changes" << rkInstallFolder
                             << (kResult.holder.isEmpty() ? QString() : QStringLiteral("(%1)").arg(kResult.holder));
    return kResult;
}

Result look(const QString& rkInstallFolder)
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    Result kResult;
    kResult.outcome = Outcome::HELD;
    const QString kReal = FS::realLocation(rkInstallFolder);
    if (rkState.descriptor >= 0 && rkState.folder == kReal)
        return kResult;
    Opened kOpened;
    bool bMissing = false;
    if (!openLockFile(kReal, false, &kOpened, &kResult.why, &bMissing))
    {
        // No lock file: nobody changes it. One this user may not open: this
        // run cannot change it and does not look.
        kResult.outcome = bMissing ? Outcome::HELD : Outcome::UNAVAILABLE;
        return kResult;
    }
    // A shared lock: runs that look never stand in each other's way.
    if (::flock(kOpened.file, LOCK_SH | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
        {
            kResult.outcome = Outcome::BUSY;
            kResult.holder = readHolder(kOpened.file);
        }
        return kResult;
    }
    ::flock(kOpened.file, LOCK_UN);
    return kResult;
}

bool isHeld()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return rkState.descriptor >= 0;
}

QString lockedFolder()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return rkState.folder;
}

int heldDescriptor()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return rkState.descriptor;
}

void release()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    // Handed over: the new Launcher holds the same lock, which stays.
    letGo(rkState, !rkState.handingOver);
}

void removeLockFile()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    if (rkState.descriptor < 0)
        return;
    Opened kOpened;
    kOpened.folder = ::open(QFile::encodeName(rkState.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only the file this run holds.
    if (kOpened.folder >= 0 && stillNamed(kOpened, rkState.descriptor))
        ::unlinkat(kOpened.folder, LOCK_FILE_NAME, 0);
}

void beginHandOver()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    if (rkState.descriptor < 0)
        return;
    if (!HD::setInherited(rkState.descriptor, true))
        return;
    // What this run changed is the owner's before the next Launcher goes
    // on (it notes what is root's when it takes over).
    giveBackToOwner(rkState);
    rkState.handingOver = true;
    qputenv(LOCK_HANDOVER_VARIABLE, QByteArray::number(rkState.descriptor));
}

void cancelHandOver()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    qunsetenv(LOCK_HANDOVER_VARIABLE);
    if (!rkState.handingOver || rkState.descriptor < 0)
        return;
    rkState.handingOver = false;
    HD::setInherited(rkState.descriptor, false);
}

bool adoptHandedOver(const QString& rkInstallFolder)
{
    const int iDescriptor = HD::takeFromEnvironment(LOCK_HANDOVER_VARIABLE);
    if (iDescriptor < 0)
        return false;
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    letGo(rkState, true);
    // It must be this installation's lock file, and held: taking the lock
    // again through the same description succeeds at once only then.
    const QString kReal = FS::realLocation(rkInstallFolder);
    Opened kOpened;
    kOpened.folder = ::open(QFile::encodeName(kReal).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (kOpened.folder < 0 || !stillNamed(kOpened, iDescriptor) || ::flock(iDescriptor, LOCK_EX | LOCK_NB) != 0)
    {
        qWarning().noquote() << "Installation lock: the lock handed over is not the lock of" << kReal;
        ::close(iDescriptor);
        return false;
    }
    rkState.descriptor = iDescriptor;
    rkState.folder = kReal;
    writeHolder(iDescriptor, long(::getpid()), programName());
    noteRootsBefore(rkState);
    return true;
}

void writeHolder(int iDescriptor, long iProcess, const char* acName)
{
    if (iDescriptor < 0)
        return;
    char acLine[128];
    const int iLength = std::snprintf(acLine, sizeof(acLine), "%ld %.100s\n", iProcess, acName ? acName : "");
    if (iLength <= 0)
        return;
    const size_t uLength = size_t(iLength) < sizeof(acLine) ? size_t(iLength) : sizeof(acLine) - 1;
    if (::pwrite(iDescriptor, acLine, uLength, 0) == ssize_t(uLength))
        (void)::ftruncate(iDescriptor, off_t(uLength));
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
