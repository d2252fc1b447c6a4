// What the installer's states and actions share: the box texts' translation
// in the context "QObject", the displayed name, and the check of a
// downloaded Launcher.
#ifndef KXINSTALLERSTATESSHARED_H
#define KXINSTALLERSTATESSHARED_H

#include "KxInstallerStates.h"

#include <QCoreApplication>
#include <QString>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

inline QString tr(const char* acSource, const char* acComment = nullptr)
{
    return QCoreApplication::translate("QObject", acSource, acComment);
}

inline QString displayedName()
{
    return AppNS::getDisplayedName();
}

// The downloaded Launcher of an updater module, checked: a plain file of
// the size the server list declares.
QString checkedUpdaterFile(const AppNS::Module* pkModule);

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif
