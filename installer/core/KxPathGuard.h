// The one check that decides whether a name a server gave (a module's
// destination or location, a name in a folder listing) stays inside the
// folder it is meant for: the installation folder or the work folder. The
// loader, the module installation and the module removal all ask it before
// a server's name becomes a path they write, run or delete.
#ifndef KXPATHGUARD_H
#define KXPATHGUARD_H

#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

// Whether the name, taken relative to some folder, can only name something
// inside that folder: not absolute, no ".." part, no backslash, no NUL
// character. Empty parts and "." parts are harmless. An empty name (the
// folder itself) is accepted only with bAllowEmpty. Looks at the text only.
bool isSafeRelativeName(const QString& rkName, bool bAllowEmpty = false);

// The clean absolute path of rkRoot + "/" + rkName when the name is safe
// (isSafeRelativeName) and no part of the path that exists below the root
// is a link leading outside the root (or a link that leads nowhere, which a
// write would follow to wherever it points). Empty when refused; the reason
// is logged as a warning.
QString pathInsideRoot(const QString& rkRoot, const QString& rkName, bool bAllowEmpty = false);

// The real location of a path, taken clean and absolute: the path itself
// with its links resolved when it exists, else the real location of its
// nearest existing parent followed by the parts that do not exist yet.
QString realLocation(const QString& rkPath);

// Whether an absolute or relative path lies inside the root (or is it),
// both taken clean and absolute, and, for the part that exists, through
// their real locations (links resolved).
bool liesInsideRoot(const QString& rkRoot, const QString& rkPath);

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
