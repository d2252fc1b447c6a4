// The event names of the installer machines and the program-wide values the
// states share: the update URL and the update-server deployment settings.
#ifndef KXINSTALLEREVENTS_H
#define KXINSTALLEREVENTS_H

#include "KxFTPModulesLoader.h"
#include "KxHTTPUIDGetter.h"

#include <QString>
#include <QUrl>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

extern const char* const EVENT_RIGHTS_OK;          // "Rights Ok"
extern const char* const EVENT_READ_ONLY;          // "Read Only"
extern const char* const EVENT_UID_RECEIVED;       // "UID Received"
extern const char* const EVENT_UID_ERROR;          // "UID Error"
extern const char* const EVENT_CONNECTED;          // "Connected"
extern const char* const EVENT_UPDATER_AVAILABLE;  // "Update dispo updater"
extern const char* const EVENT_NO_CONNECTION;      // "No Connection"
extern const char* const EVENT_NEXT;               // "Next"
extern const char* const EVENT_PREVIOUS;           // "Previous"
extern const char* const EVENT_FINISH;             // "Finish"
extern const char* const EVENT_CANCEL;             // "Cancel"
extern const char* const EVENT_NO_UPDATE;          // "No Update"
extern const char* const EVENT_HAS_MORE;           // "Finished.Has More"
extern const char* const EVENT_NO_MORE;            // "Finished.No More"
extern const char* const EVENT_NO_SPACE;           // "Not enough free space"
extern const char* const EVENT_LOAD_ERROR;         // "Load Error"
extern const char* const EVENT_POST_INSTALL_FINISHED; // "Post Install Finished"
extern const char* const EVENT_INSTALL_ERROR;      // "Install error"

// The machine-data key of the last error code.
extern const char* const KEY_LAST_ERROR;           // "lastError"
// With the code 730: the space the failed download needed, in KiB rounded
// up, for the message that asks the user to free it.
extern const char* const KEY_NEEDED_SPACE;         // "neededSpace"

// The update URL: its user information is set by the machine builder, its
// host by the identifier state, its port from the deployment settings.
QUrl& updateUrl();

// Where this deployment finds its servers and with which account. Read from
// "<system configuration folder>/<organisation>/<application>-update.conf"
// (the system configuration folder is KX_SYSTEM_CONFIG_DIR, by default
// /etc/xdg); a missing file leaves the shipped values. The account is never
// written to a log.
struct Deployment
{
    QString user;
    QString password;
    int ftpPort = 21;
    Kx::Installer::Core::Loader::FtpSecurity ftpSecurity;
    Kx::Installer::Core::Loader::UIDRequestSettings uid =
        Kx::Installer::Core::Loader::UIDRequestSettings::shipped();
    int uidWatchdogMs = 10000;
    int ftpWatchdogMs = 30000;
};
QString deploymentFile();
const Deployment& deployment();
// Rereads the file (tests change it between runs).
void reloadDeployment();

// The capability test program: "Test" beside the running program unless a
// test sets another one (empty restores it).
QString testProgram();
void setTestProgram(const QString& rkPath);

// Set in the environment of a Launcher started by the updater state, to
// the work folder it was started from: the started Launcher goes on with
// the update, never hands over again, and removes that folder when it ends.
extern const char* const HANDOVER_VARIABLE;   // "KX_LAUNCHER_HANDOVER"
bool startedByHandOver();
void setStartedByHandOver(bool bHandedOver);

// Asks the application to quit once the current event is handled (also
// when no event loop runs yet: the loop then ends as soon as it starts).
void quitApplication();

// Called right before the updater state (or the uninstaller) starts
// another Launcher, so that it can take the single-instance guard; and when
// that Launcher did not start, so that this one holds the guard again.
typedef void (*HandOverHook)();
void setHandOverHooks(HandOverHook pfnRelease, HandOverHook pfnTakeBack);
void runHandOverHook();
void runTakeBackHook();

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx

#endif
