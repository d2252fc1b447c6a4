// The work folders of Launcher runs: private folders in the system's
// temporary folder (<8 random characters>.kx.tmp, mode 0700) that hold a
// run's downloads, the folder a module's setup is given and the copy the
// uninstallation runs from. Each holds an owner file naming the Launcher
// process that uses it (its process id, the time that process started, the
// boot it runs in and the process-id name space the id belongs to), so
// that a later run can tell the folders of Launchers that ended without
// cleaning up (killed, or stopped on the way) from the folders of
// Launchers that run, and remove the former. A run removes its own folders
// when it ends.
#ifndef KXWORKFOLDERS_H
#define KXWORKFOLDERS_H

#include <QList>
#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace WorkFolders {

// The owner file's name inside a work folder (hidden, so that a partial
// removal of the folder's content keeps it).
extern const char* const OWNER_FILE;   // ".kx-owner"

// Makes a work folder owned by this process, in the system's temporary
// folder or the given one; empty when it cannot be made. (Only those in the
// temporary folder are swept once their Launcher has gone.)
QString create(const QString& rkParent = QString());

// Removes a work folder that this process owns with everything in it,
// hidden entries included; links inside are removed, never followed, and
// nothing on another file system is entered. False, removing nothing, for a
// folder that is not a work folder of this process.
bool remove(const QString& rkFolder);

// Removes every work folder this process owns (the end of a run).
void removeAll();

// Hands a work folder of this process over to another process (the
// Launcher started from it): its owner file names that process from now
// on, and this process no longer removes it; handing it to this process
// again takes it back. False when the folder is not one this process made
// or the owner file cannot be rewritten.
bool handOver(const QString& rkFolder, qint64 iProcess);

// Takes over the work folder a Launcher was started from by the one that
// handed over to it: it goes when this run ends, as long as its owner file
// names this process then.
void adopt(const QString& rkFolder);

// Takes a shared lock on the owner file of every work folder this process
// owns or took over, for a program it starts (a module's setup) to inherit:
// while that program runs, even after this process was killed, no sweep
// removes the folders. Answers the descriptors (close-on-exec); the caller
// closes them once the program has been started and waited for.
QList<int> holdForChild();

// Removes, in the system's temporary folder, the work folders of Launchers
// that no longer run; answers how many went. A folder goes only when it is
// a real folder (not a link) of this user named like a work folder, that
// nobody else may enter, and that holds an owner file (a plain file of this
// user) naming a process that is gone: one of this process-id name space
// (or of an owner file that names none, as older Launchers wrote them), or
// one of an earlier boot. A folder whose owner file a program of the run
// still holds (holdForChild) stays. The folders of Launchers in other name spaces
// (containers sharing the temporary folder) stay.
int removeAbandoned();

// Whether the process that started at the given time (clock ticks after
// boot, as /proc/<pid>/stat gives it) in the given boot still runs.
bool processRuns(qint64 iProcess, quint64 uStartTicks, const QByteArray& rkBoot);
// The start time of a running process (0 when it does not run) and the
// current boot's identifier.
quint64 processStartTicks(qint64 iProcess);
QByteArray bootIdentifier();
// This process's process-id name space ("<device>:<inode>" of its name-space
// file; "unknown" without /proc).
QByteArray pidNamespace();

} // namespace WorkFolders
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
