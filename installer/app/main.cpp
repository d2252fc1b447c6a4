// The Launcher: installs, updates or uninstalls the product, then starts it.
#include "KxLauncherMain.h"

int main(int iArgc, char** aacArgv)
{
    return Kx::Installer::launcherMain(iArgc, aacArgv);
}
