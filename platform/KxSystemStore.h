// The system-configuration store: the machine-wide key and value store the
// Launcher records its uninstall entry in and probes for write access.
//
// A key is an INI file below the system-configuration folder. The key path
// "A\B\C" is the file <folder>/A/B/C.conf; its sub-keys live in the folder
// <folder>/A/B/C/. The folder is $KX_SYSTEM_CONFIG_DIR, or /etc/xdg when the
// variable is empty, the same folder the application core keeps its global
// settings in, so tests and child processes can redirect both at once.
#ifndef KXSYSTEMSTORE_H
#define KXSYSTEMSTORE_H

#include <QString>
#include <QVariant>

namespace Kx {
namespace Platform {

// The system-configuration folder (absolute, clean, no trailing "/").
QString systemConfigFolder();

class RegistryKey
{
public:
    enum Root
    {
        ROOT_LOCAL_MACHINE   // the system-configuration folder
    };

    // Opens the key, creating it and its parents when absent. One separator
    // at the end of the path is ignored ("A\B\" is the key "A\B"). Throws
    // std::runtime_error("Can't access to registery") when the path is not
    // a valid key path (empty parts, "." or "..", names starting with a
    // point), the key cannot be created or opened for writing, or a folder
    // or file of the key inside the store is a link.
    RegistryKey(Root eRoot, const QString& rkPath);
    ~RegistryKey();

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Writes the value's text under the name and flushes the file to disk.
    // The key file is replaced by a complete new file (written beside it,
    // then renamed), never written through a link. False when the key is
    // closed, the name is empty or holds "/" or "\", a folder or the file of
    // the key has become a link or something else than a file, or the file
    // could not be written.
    bool setValue(const QString& rkName, const QVariant& rkValue);

    // Removes a value; nothing happens when it is absent.
    void deleteValue(const QString& rkName);

    // Removes a direct sub-key that has no sub-keys of its own.
    void deleteSubKey(const QString& rkName);

    // Closes the key and deletes it from its parent. True when the key no
    // longer exists afterwards. Deleting never follows a link inside the
    // store; a key reached through one is left alone (false).
    bool removeSelf();

    // The key's path below its root, parts joined with "\".
    const QString& GetPath() const { return m_kPath; }
    // The INI file that holds the key's values.
    QString GetFileName() const;
    bool IsOpen() const { return m_bOpen; }

private:
    QString m_kPath;       // normalised, "\" between parts
    QString m_kRootFolder; // the root's folder when the key was opened
    Root m_eRoot;
    bool m_bOpen;
};

// The write probe of the store: creates the key "{{KxTestRegistery}}" at
// the root of the store and deletes it again. True when both succeeded;
// no key is left behind either way.
bool testRegistry();

} // namespace Platform
} // namespace Kx

#endif
