// How a run meets another that changes the installation: it waits for it,
// in a box that says what it waits for and that the person may cancel.
#ifndef KXINSTALLWAIT_H
#define KXINSTALLWAIT_H

#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

enum class Hold
{
    HELD,       // this run holds the lock: it may change the installation
    CANCELLED,  // the person cancelled the wait
    REFUSED     // the lock cannot be taken (said in the log and a box)
};

// Takes the installation lock for a change this run is about to make,
// waiting while another run changes the installation. bMake: a first
// installation, whose folder is made first when missing.
Hold holdForChange(const QString& rkInstallFolder, bool bMake = false);
// At a start: waits while another run changes the installation; nothing
// is held afterwards. False when the person cancelled.
bool waitWhileChanging(const QString& rkInstallFolder);
// Whether this user may change what is in the folder (its owner, or
// root); a run of any other user never takes the lock.
bool mayChange(const QString& rkInstallFolder);

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
