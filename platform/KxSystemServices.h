// Small operating-system services of the Launcher: the operating-system
// name, free disk space, environment values, random file names and private
// temporary folders.
#ifndef KXSYSTEMSERVICES_H
#define KXSYSTEMSERVICES_H

#include <QString>
#include <QtGlobal>

namespace Kx {
namespace Platform {

// The name of the update server's folder for this operating system: "linux"
// on Linux x86_64, empty on any other system (the Launcher refuses to run).
QString getOSName();
// The same answer for a given kernel type and processor architecture, as
// QSysInfo::kernelType() and QSysInfo::currentCpuArchitecture() spell them.
QString osNameFor(const QString& rkKernelType, const QString& rkCpuArchitecture);

// Bytes available to the calling user on the file system that holds the
// path; a path that does not exist yet is measured at its nearest existing
// parent folder. 0 when nothing can be measured.
quint64 getFreeSpace(const QString& rkPath);

// The value of an environment variable: the variable of exactly that name,
// else the first one whose name matches without regard to case. The value
// is everything after the first "=". Empty when there is none.
QString getEnv(const QString& rkName);
// getEnv with native separators turned into "/", the default when that is
// empty, then cleaned (QDir::cleanPath).
QString getEnvPath(const QString& rkName, const QString& rkDefault);

// The characters random names are drawn from: "a" to "z", then "0" to "9".
extern const char* const g_acRandomAlphabet;
// 8 random characters of the alphabet.
QString randomName();
// A name (not a path) that names no file, folder or link in the folder:
// 8 random characters, then "." and the extension when it is not empty.
QString randomFileName(const QString& rkFolder, const QString& rkExtension);

// Creates a new folder only the calling user can enter (mode 0700) below
// the parent, named like randomFileName(parent, extension). A name that is
// taken is drawn again (a bounded number of times). The folder is checked
// after creation: a real folder (not a link), owned by the caller, mode
// 0700. Returns its absolute path, or an empty text on failure.
QString createPrivateFolder(const QString& rkParent, const QString& rkExtension);

} // namespace Platform
} // namespace Kx

#endif
