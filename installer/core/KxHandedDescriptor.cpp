/*
 * Helpers, using only plain POSIX calls, for a descriptor passed from one process to the next:
 * whether it survives exec, taking its number from the environment, and checking that a name in a
 * folder leads to the very file it holds.
 */
#include "KxHandedDescriptor.h"

#include <QByteArray>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace HandedDescriptor {

bool setInherited(int iDescriptor, bool bInherited)
{
    const int iFlags = iDescriptor >= 0 ? ::fcntl(iDescriptor, F_GETFD) : -1;
    return iFlags >= 0
        && ::fcntl(iDescriptor, F_SETFD, bInherited ? (iFlags & ~FD_CLOEXEC) : (iFlags | FD_CLOEXEC)) == 0;
}

int takeFromEnvironment(const char* acVariable)
{
    const QByteArray kValue = qgetenv(acVariable);
    if (kValue.isEmpty())
        return -1;
    qunsetenv(acVariable);
    bool bNumber = false;
    const int iDescriptor = kValue.toInt(&bNumber);
    // A value that is not a number, or is 0 to 2 (the standard streams), is refused; a descriptor
    // that is taken is made close-on-exec at once.
    return bNumber && iDescriptor > 2 && setInherited(iDescriptor, false) ? iDescriptor : -1;
}

bool namesFile(int iFolder, const char* acName, int iDescriptor)
{
    struct stat kNamed;
    struct stat kHeld;
    // Two files are the same when they share both device and inode; AT_SYMLINK_NOFOLLOW makes a
    // link fail the S_ISREG test.
    return ::fstatat(iFolder, acName, &kNamed, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(iDescriptor, &kHeld) == 0
        && S_ISREG(kNamed.st_mode) && kNamed.st_dev == kHeld.st_dev && kNamed.st_ino == kHeld.st_ino;
}

} // namespace HandedDescriptor
} // namespace Core
} // namespace Installer
} // namespace Kx
