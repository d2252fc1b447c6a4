// Removes the installation in two stages: the first ("-u") asks, copies the
// application folder to a temporary folder and starts the copy with "-uc";
// the second, running from the copy, removes the installation.
#ifndef KXUNINSTALLER_H
#define KXUNINSTALLER_H

namespace Kx {
namespace Installer {

class Uninstaller
{
public:
    // The exit code of the run: not 0 when the person confirmed and the
    // uninstallation could not be started (the person is told why).
    int copyAndRestart();
    void removeInstallation();
};

} // namespace Installer
} // namespace Kx

#endif
