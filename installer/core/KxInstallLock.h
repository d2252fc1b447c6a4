// One Launcher at a time works on an installation folder, whatever its
// user, home folder, environment or temporary folder: a run holds an
// exclusive lock (flock) on the folder itself from before it settles what
// killed runs left until it ends. Before a first installation has made the
// folder, the nearest folder above it that exists is locked instead, and
// the new folder as soon as the run has made it.
//
// The programs a run starts for a module (setups, the programs a module
// runs) share the lock and the run's work folders: a setup that outlives a
// killed Launcher still counts as that Launcher's run, so no other start
// settles or updates the installation, and no sweep removes the work
// folders it uses, until it has ended.
#ifndef KXINSTALLLOCK_H
#define KXINSTALLLOCK_H

#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

enum class Outcome
{
    HELD,        // this run holds the lock
    BUSY,        // another run (or a setup a killed run left) holds it
    UNAVAILABLE  // no folder on the way could be opened: nothing is locked
};

// Takes the lock for the installation folder (its real location), never
// waiting. A run holds one lock at a time: an earlier one is let go.
Outcome acquire(const QString& rkInstallFolder);
// The folder that is locked (empty when none is).
QString lockedFolder();
// After this run made the installation folder: the folder is locked as
// well (a run that started later would otherwise lock it on its own).
void followMadeFolder(const QString& rkInstallFolder);
// Lets the lock go (a Launcher handing over to another one, the end of a
// run); the same description held by a child that still runs goes too.
void release();
// Takes the lock again after a release; true when held.
bool reacquire();

// The descriptor of the lock this run holds (-1 when none): the programs
// a run starts for a module keep it (KxSetupKeeper.h).
int heldDescriptor();

// The lock file names the process that holds it, "<process id> <name>\n",
// so that a run kept waiting can say what it waits for. Writes it through
// a descriptor of the lock file (no allocation: a process between fork and
// exec may call it).
void writeHolder(int iDescriptor, long iProcess, const char* acName);

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
