// The Launcher program: start-up checks, the command line, then the
// installer machine and the event loop.
#ifndef KXLAUNCHERMAIN_H
#define KXLAUNCHERMAIN_H

namespace Kx {
namespace Installer {

// The environment variable that, when set, replaces the operating-system
// name the Launcher asks for (an empty value means an unsupported system).
extern const char* const OS_NAME_VARIABLE;   // "KX_LAUNCHER_OS_NAME"
// For runs without a person: every box's title and text go to the file
// KX_LAUNCHER_BOX_LOG names, and boxes are answered from the comma-separated
// button names in KX_LAUNCHER_BOX_ANSWERS ("Ok", "No", "Cancel"), then with
// their default button.
extern const char* const BOX_LOG_VARIABLE;
extern const char* const BOX_ANSWERS_VARIABLE;

int launcherMain(int iArgc, char** aacArgv);

} // namespace Installer
} // namespace Kx

#endif
