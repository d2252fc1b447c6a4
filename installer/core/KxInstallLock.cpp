#include "KxInstallLock.h"

#include "KxPathGuard.h"

#include <QFile>
#include <QMutex>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

namespace {

namespace FS = Kx::Installer::Core::FileSystem;

struct State
{
    QMutex mutex;
    int descriptor = -1;
    QString folder;     // the folder locked
    QString wanted;     // the installation folder it stands for
};

State& lockState()
{
    static State s_kState;
    return s_kState;
}

QString parentOf(const QString& rkPath)
{
    const int iSlash = rkPath.lastIndexOf(QLatin1Char('/'));
    return iSlash <= 0 ? QStringLiteral("/") : rkPath.left(iSlash);
}

// Opens a folder to lock it; -1 with errno set otherwise.
int openFolder(const QString& rkFolder)
{
    return ::open(QFile::encodeName(rkFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void letGo(State& rkState)
{
    if (rkState.descriptor >= 0)
    {
        ::flock(rkState.descriptor, LOCK_UN);
        ::close(rkState.descriptor);
    }
    rkState.descriptor = -1;
    rkState.folder.clear();
}

Outcome lockFrom(State& rkState, const QString& rkInstallFolder)
{
    letGo(rkState);
    rkState.wanted = rkInstallFolder;
    // The folder itself, or the nearest one above it that exists.
    QString kFolder = FS::realLocation(rkInstallFolder);
    for (;;)
    {
        const int iFolder = openFolder(kFolder);
        if (iFolder >= 0)
        {
            if (::flock(iFolder, LOCK_EX | LOCK_NB) != 0)
            {
                const int iError = errno;
                ::close(iFolder);
                if (iError == EWOULDBLOCK)
                {
                    qWarning().noquote() << "Another run works on the installation folder" << kFolder;
                    return Outcome::BUSY;
                }
                qWarning().noquote() << "Cannot lock" << kFolder << ":" << std::strerror(iError);
                return Outcome::UNAVAILABLE;
            }
            rkState.descriptor = iFolder;
            rkState.folder = kFolder;
            return Outcome::HELD;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || kFolder == QLatin1String("/"))
        {
            qWarning().noquote() << "Cannot open" << kFolder << "to lock it:" << std::strerror(errno);
            return Outcome::UNAVAILABLE;
        }
        kFolder = parentOf(kFolder);
    }
}

} // namespace

Outcome acquire(const QString& rkInstallFolder)
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return lockFrom(rkState, rkInstallFolder);
}

QString lockedFolder()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return rkState.folder;
}

void followMadeFolder(const QString& rkInstallFolder)
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    const QString kFolder = FS::realLocation(rkInstallFolder);
    if (rkState.descriptor < 0 || rkState.folder == kFolder)
        return;
    const int iFolder = openFolder(kFolder);
    if (iFolder < 0)
        return;
    if (::flock(iFolder, LOCK_EX | LOCK_NB) != 0)
    {
        // The folder above stays locked: a run that started since and
        // found the folder made holds it, and will find the one above held.
        qWarning().noquote() << "Cannot lock the new installation folder" << kFolder;
        ::close(iFolder);
        return;
    }
    letGo(rkState);
    rkState.descriptor = iFolder;
    rkState.folder = kFolder;
}

void release()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    letGo(rkState);
}

bool reacquire()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    if (rkState.descriptor >= 0)
        return true;
    return !rkState.wanted.isEmpty() && lockFrom(rkState, rkState.wanted) == Outcome::HELD;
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

int heldDescriptor()
{
    State& rkState = lockState();
    QMutexLocker kLock(&rkState.mutex);
    return rkState.descriptor;
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
