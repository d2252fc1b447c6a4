// A lock held through a descriptor that a Launcher passes to the process it
// starts (the guard, the installation lock, a module's program): left open
// across exec, named in an environment variable, taken by the new process
// after it checked that it is the file it expects.
#ifndef KXHANDEDDESCRIPTOR_H
#define KXHANDEDDESCRIPTOR_H

namespace Kx {
namespace Installer {
namespace Core {
namespace HandedDescriptor {

// Leaves the descriptor open across exec (bInherited) or closes it there;
// false when that cannot be set. Plain fcntl calls only: a process between
// fork and exec may call it.
bool setInherited(int iDescriptor, bool bInherited);
// The descriptor the environment variable names, which is then removed
// from the environment; -1 when it names none that is open. It is closed
// across exec from now on: what this process starts in turn never gets it.
int takeFromEnvironment(const char* acVariable);
// Whether acName, in iFolder (AT_FDCWD for a path), is the very plain file
// the descriptor holds (a link there is not).
bool namesFile(int iFolder, const char* acName, int iDescriptor);

} // namespace HandedDescriptor
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
