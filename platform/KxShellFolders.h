// The applications menu and the desktop of all users, and the shortcuts the
// Launcher puts there (freedesktop.org ".desktop" entries).
#ifndef KXSHELLFOLDERS_H
#define KXSHELLFOLDERS_H

#include <QString>
#include <QStringList>

namespace Kx {
namespace Platform {

// The applications-menu folder of all users: $KX_APPLICATIONS_DIR when set,
// else "applications" in the first folder of $XDG_DATA_DIRS (by default
// /usr/local/share/applications). The folder may not exist yet.
QString getStartMenuFolder();

// The desktop folder: $KX_DESKTOP_DIR when set, else Qt's desktop location.
// Empty when there is none.
QString getDesktopFolder();

// The file name of a shortcut: the text followed by ".desktop".
QString linkFileName(const QString& rkText);

// Writes the shortcut file (a desktop entry of type Application) that starts
// the target program with the arguments. The entry's name is the shortcut
// file's name without ".desktop". The file is replaced atomically and made
// executable (0755), as desktops require of launchers they trust. False
// when the file could not be written.
bool createShortcut(const QString& rkTarget, const QString& rkLinkFile,
    const QStringList& rkArguments = QStringList());

// The Exec value that runs the program with the arguments: every part that
// needs it quoted, with the escapes of the desktop-entry format applied.
QString desktopExecValue(const QString& rkTarget, const QStringList& rkArguments);

} // namespace Platform
} // namespace Kx

#endif
