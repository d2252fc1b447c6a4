// What the Launcher's states ask of the installation on this computer: where
// it is, whether this run installs or updates, whether the user may write
// it, how it is finished (settings, menu entries, uninstall entry), how it
// is removed and how the try-on application is started.
#ifndef KXINSTALLATION_H
#define KXINSTALLATION_H

#include "KxModuleList.h"
#include "KxQDatedVersion.h"

#include <QDir>
#include <QString>

namespace Kx {

class Language;

namespace Installer {
namespace CoreAdapter {
namespace Application {

// "linux" on Linux x86_64, empty elsewhere: the update server's folder for
// this operating system.
QString getOSName();

// The installation folder: the "PathRoot" setting when the application
// object is valid and the setting is not empty; otherwise
// <programs>/<organisation>/<application name>, <programs> being the
// environment variable "KX_PROGRAMS_DIR", by default "/opt".
QString getInstallFolder();

// The installation folder's real location: getInstallFolder with the links
// of the path that leads to it resolved. However the user or the system
// chose to reach the folder (a link to another disk), the installation's
// guards against links apply below it only.
QString getRealInstallFolder();

// The Launcher's own version ("1.5.2-20080916174700").
KxWm4::QDatedVersion getLauncherVersion();

// Where modules are downloaded before they are installed; the process's
// current folder until the download states replace it.
QDir getWorkFolder();
void setWorkFolder(const QDir& rkFolder);

QString getAppName();
QString getDisplayedName();
// The "UID" global setting; setUID stores it and saves the global settings.
QString getUID();
bool setUID(const QString& rkUid);

// Starts the try-on application detached (the application object's
// RunDetached); a failure is reported with code 20. Nothing is started
// while a module the installation record names is missing: the user is
// told which ones instead.
void launchApplication();

// Downloads arrive without the right to run: the product's two programs
// (the try-on application and the Launcher) get it once installed.
void makeProgramsRunnable();

// The names of the modules the installation record names whose installed
// copy is missing (Module::isMissing, with the places that the last
// settling could not put back).
QStringList missingModules();

// A desktop entry for the Launcher in the desktop folder.
bool createDesktopShortcut();

// Whether the installation folder holds a record that reads as this
// product's (a plain file): only such a folder is an installation.
bool holdsRecord();
// The Launcher's own passing entries in the installation folder's real
// location (KxFolderSwap.h), found from the places its record and staged
// records name; empty when none of them reads as this product's.
QStringList ownLeftovers();

// What an uninstallation left.
struct Uninstalled
{
    // What of the installation remains, each "<path>: <why>".
    QStringList remaining;
    // The entries of the folder that are not the installation's, relative
    // to it: they keep the folder.
    QStringList kept;
    // The installation folder, as the settings named it.
    QString folder;
};

// The folder of the applications menu that holds the product's entries.
QString getMenuFolder();
// The key of the uninstall entry in the system-configuration store.
QString getUninstallKeyPath();

class Installation : public RecordUpdate
{
public:
    // Computes the folder, settles what killed runs left in it, decides
    // between a first installation and an update, and reads the
    // installation record.
    Installation();
    ~Installation();

    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    bool isFreshInstall() const { return m_bFreshInstall; }
    QDir getInstallDir() const { return m_kInstallDir; }
    // The absolute path of "config.dat" in the installation folder.
    QString getConfigFilePath() const;

    // Creates the folder and its missing parents: true only when it did not
    // exist and could be made.
    bool createInstallFolder();
    // Reads the record again (another run may have changed the
    // installation before this one took the lock): true when a record of
    // this product was read.
    bool reloadRecord();

    void setLanguage(Kx::Language* pkLanguage) { m_pkLanguage = pkLanguage; }
    Kx::Language* getLanguage() const { return m_pkLanguage; }

    ModuleList getModules() const { return m_kModules; }
    // Update the installed modules and rewrite the record; false when the
    // record could not be written (the old one is then left whole).
    bool addModules(const ModuleList& rkModules);
    bool removeModules(const ModuleList& rkModules);

    // The record naming one more module's new version, staged beside the
    // record, then put in its place (RecordUpdate).
    bool stageModule(const Module* pkModule, const QString& rkSuffix) override;
    bool commitStaged() override;
    void dropStaged() override;

    // 700 access granted, 710 the store's write test fails, 720 the
    // installation folder cannot be written.
    int checkWriteAccess() const;

    // Settings, menu entries, the thread count of started programs and the
    // uninstall entry. Needs a language.
    void finishInstall();
    // The four values of the uninstall entry; throws the store's exception
    // when the key cannot be opened.
    void writeUninstallEntry();
    void removeUninstallEntry();

    // Removes the menu entries, the desktop entry, every module the record
    // names, the product's two programs, what the Launcher left in the
    // folder (ownLeftovers), the settings and the uninstall entry; then,
    // once nothing of the installation remains, the record, the folders
    // left empty and the folder itself, unless it holds entries that are
    // not the installation's (those are never deleted) or is reached
    // through a link (the link and its target stay), the root, a folder
    // just below it or the home folder. While something of the
    // installation remains, the record stays, so that a later run knows
    // what is the Launcher's.
    Uninstalled uninstall();

private:
    QString m_kRecordFile;
    ModuleList m_kModules;
    ModuleList m_kStaged;
    QString m_kStagedFile;
    QDir m_kInstallDir;
    bool m_bFreshInstall;
    Kx::Language* m_pkLanguage;
};

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
