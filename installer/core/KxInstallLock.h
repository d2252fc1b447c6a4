// One run at a time changes an installation folder, whatever its user, home
// folder, environment or temporary folder: a run that changes it (settles
// what a killed run left, installs it for the first time, updates it once
// the person accepted, uninstalls it) holds an exclusive lock (flock) for
// as long as it changes it, and only then. A run that only looks (nothing
// to settle, nothing newer) holds nothing, so any number of such runs
// start the product side by side.
//
// The lock rests on a file in the installation folder, LOCK_FILE_NAME, that
// belongs to the folder's owner and that only the owner (and root) may
// open: no other user can take or hold it. A run of a user other than the
// folder's owner or root never takes it (such a run cannot change the
// installation anyway). A first installation makes its folder first and
// locks inside it; nothing above the folder is ever locked.
//
// The programs a run starts for a module keep the lock (KxSetupKeeper.h),
// and a run that hands over to another Launcher (the uninstaller's copy)
// passes it on without letting it go.
#ifndef KXINSTALLLOCK_H
#define KXINSTALLLOCK_H

#include <QByteArray>
#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

// The lock file's name in the installation folder: the Launcher's own.
extern const char* const LOCK_FILE_NAME;
// The environment variable through which a Launcher passes the lock it
// holds to the Launcher it starts ("<descriptor>").
extern const char* const LOCK_HANDOVER_VARIABLE;

enum class Outcome
{
    HELD,        // this run holds the lock
    BUSY,        // another run (or a setup a killed run left) holds it
    UNAVAILABLE  // it cannot be taken here: the reason says why
};

struct Result
{
    Outcome outcome = Outcome::UNAVAILABLE;
    // BUSY: what holds it, "<name> (process <id>)", empty when unknown.
    QString holder;
    // UNAVAILABLE: why, with the system's reason.
    QString why;
    // HELD: the installation folder was made by this call.
    bool made = false;
};

// Takes the lock for the installation folder (its real location), never
// waiting. The folder must exist, unless bMake: then it is made (with its
// missing parents) first. A run holds one lock at a time: an earlier one
// is let go first.
Result acquire(const QString& rkInstallFolder, bool bMake = false);
// Whether another run changes the installation now (BUSY, with what holds
// it); nothing is held after the look. Not BUSY when this run holds it or
// when this user cannot open the lock file.
Result look(const QString& rkInstallFolder);
// Whether this run holds the lock; the folder locked (empty when none).
bool isHeld();
QString lockedFolder();
// The descriptor of the lock this run holds (-1 when none): the programs
// a run starts for a module keep it (KxSetupKeeper.h).
int heldDescriptor();
// Lets the lock go; the same lock held by a child that still runs goes
// too.
void release();
// The folder is going (an uninstallation, a failed first installation):
// the lock file is removed while the lock is still held.
void removeLockFile();

// Passing the lock to a Launcher this run starts next (the uninstaller's
// copy, a new Launcher): the descriptor is left open across exec and named
// in LOCK_HANDOVER_VARIABLE of this process's environment, which the new
// one inherits. From then on release() only closes this run's descriptor:
// the lock stays with the new Launcher. cancelHandOver(): it did not
// start, the lock is this run's alone again.
void beginHandOver();
void cancelHandOver();
// In the Launcher started so: takes the lock passed in
// LOCK_HANDOVER_VARIABLE (removed from the environment) when it is the
// lock of this installation folder; true then.
bool adoptHandedOver(const QString& rkInstallFolder);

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
