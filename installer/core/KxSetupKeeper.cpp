#include "KxSetupKeeper.h"

#include "KxInstallLock.h"
#include "KxWorkFolders.h"

#include <fcntl.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace InstallLock {

namespace WF = Kx::Installer::Core::WorkFolders;

RunChild::RunChild()
{
    m_kInherited = WF::holdForChild();
    m_iInstallation = heldDescriptor();
}

RunChild::~RunChild()
{
    // The child keeps its own copies: the work folders stay held while it
    // runs.
    for (int iDescriptor : m_kInherited)
        ::close(iDescriptor);
}

void RunChild::setupChildProcess()
{
    // In the child, between fork and exec: only the descriptors' close-on-
    // exec flags change.
    for (int i = -1; i < m_kInherited.size(); ++i)
    {
        const int iDescriptor = i < 0 ? m_iInstallation : m_kInherited.at(i);
        const int iFlags = iDescriptor >= 0 ? ::fcntl(iDescriptor, F_GETFD) : -1;
        if (iFlags >= 0)
            ::fcntl(iDescriptor, F_SETFD, iFlags & ~FD_CLOEXEC);
    }
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
