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
    void copyAndRestart();
    void removeInstallation();
};

} // namespace Installer
} // namespace Kx

#endif
