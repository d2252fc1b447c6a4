#include "KxLauncherVersion.h"

#ifndef KX_LAUNCHER_VERSION
#define KX_LAUNCHER_VERSION "1.5.2-20080916174700"
#endif

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

const char* launcherVersionText()
{
    return KX_LAUNCHER_VERSION;
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
