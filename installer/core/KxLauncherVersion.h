// The Launcher's own version, kept in a source of its own so that one build
// of the program can carry another version (the tests build a newer
// Launcher that way).
#ifndef KXLAUNCHERVERSION_H
#define KXLAUNCHERVERSION_H

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

// The version as text: KX_LAUNCHER_VERSION when the build names one, else
// "1.5.2-20080916174700".
const char* launcherVersionText();

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
