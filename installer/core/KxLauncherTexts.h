// The Launcher's message texts, spelled exactly as they are shown and
// logged, with their translator comments. Box texts are translated in the
// context "QObject" (tr); log texts are never translated.
#ifndef KXLAUNCHERTEXTS_H
#define KXLAUNCHERTEXTS_H

#include <QString>
#include <QtGlobal>

namespace Kx {
namespace Installer {
namespace Texts {

// A translatable text: its source and its translator comment (null for
// none). Initialised with QT_TRANSLATE_NOOP3, so lupdate finds them.
struct Text
{
    const char* source;
    const char* comment;
};

// The text translated in the context "QObject".
QString tr(const Text& rkText);
// The same with the number n for a "%Ln" placeholder.
QString tr(const Text& rkText, int n);

// Translator comments.
#define KX_COMMENT_APP_NAME "Consider %1 as the application name. Translate to %1."
#define KX_COMMENT_SPACE "Consider %Ln as a number and %1 as the unit. Leave %1 and %Ln (case sensitive)"

// Box texts (%1: the displayed name unless said otherwise).
const Text BOX_ALREADY_RUNNING = QT_TRANSLATE_NOOP3("QObject", "%1 is already running", KX_COMMENT_APP_NAME);
// %2: the folders refused, one a line.
const Text BOX_NO_GUARD_FOLDER = QT_TRANSLATE_NOOP3("QObject",
    "%1 cannot start: it found no private folder to make sure that it runs only once.\n%2", KX_COMMENT_APP_NAME);
// %2: the installation folder. Another run (or a setup that a killed run
// left) is working on it.
const Text BOX_INSTALLATION_BUSY = QT_TRANSLATE_NOOP3("QObject",
    "An installation or update of %1 is still finishing in %2 (%3).\n%1 goes on once it has ended.",
    "Consider %1 as the application name, %2 as a folder and %3 as a program and its process. Translate to %1, %2 and %3.");
const Text BOX_INSTALLATION_NOT_LOCKED = QT_TRANSLATE_NOOP3("QObject",
    "%1 is not changed in %2: the installation cannot be kept from other runs while it changes.\n%3",
    "Consider %1 as the application name, %2 as a folder and %3 as the reason. Translate to %1, %2 and %3.");
const Text BOX_BAD_OS = QT_TRANSLATE_NOOP3("QObject", "%1 cannot run on your operating system.", KX_COMMENT_APP_NAME);
const Text BOX_LAUNCH_ERROR = QT_TRANSLATE_NOOP3("QObject", "An error has occured when launching %1", KX_COMMENT_APP_NAME);
const Text BOX_INSTALL_ERROR = QT_TRANSLATE_NOOP3("QObject", "An error has occured during installation.\nPlease try again later", nullptr);
const Text BOX_CANNOT_CONNECT = QT_TRANSLATE_NOOP3("QObject",
    "Unable to connect to the %1 update server.\nPlease check your connection and try again.", KX_COMMENT_APP_NAME);
const Text BOX_INTERNAL_ERROR = QT_TRANSLATE_NOOP3("QObject", "An internal error occurs.\nPlease try again later.", nullptr);
const Text BOX_CANNOT_CONNECT_UPDATE = QT_TRANSLATE_NOOP3("QObject",
    "Unable to connect to the %1 update server.\nPlease check your connection and try again.\nFor now, use current version of %1",
    KX_COMMENT_APP_NAME);
const Text BOX_INTERNAL_ERROR_UPDATE = QT_TRANSLATE_NOOP3("QObject",
    "An internal error occurs.\nPlease try again later.\nFor now, use current version of %1", nullptr);
const Text BOX_NO_PERMISSION_INSTALL = QT_TRANSLATE_NOOP3("QObject",
    "You don't have enough permission to install %1.\nPlease run as an Administrator account.", KX_COMMENT_APP_NAME);
const Text BOX_NO_PERMISSION_UPDATE = QT_TRANSLATE_NOOP3("QObject",
    "You don't have enough permission to update %1.\nPlease run as an Administrator account.", KX_COMMENT_APP_NAME);
const Text BOX_NO_PERMISSION_UNINSTALL = QT_TRANSLATE_NOOP3("QObject",
    "You don't have enough permission to uninstall %1.\nPlease run as an Administrator account", KX_COMMENT_APP_NAME);
// %2: the names of the modules that kept their installed version.
const Text BOX_UPDATE_INCOMPLETE = QT_TRANSLATE_NOOP3("QObject",
    "Some parts of %1 could not be updated: %2.\nFor now, use current version of %1", KX_COMMENT_APP_NAME);
// %1: the application name, %2: the names of the missing modules.
const Text BOX_MODULES_MISSING = QT_TRANSLATE_NOOP3("QObject",
    "%1 cannot start: these parts of it are missing: %2.\nPlease uninstall %1 and install it again.",
    "Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.");
// %1: the application name, %2: what remains, one path a line.
const Text BOX_UNINSTALL_INCOMPLETE = QT_TRANSLATE_NOOP3("QObject",
    "%1 could not be uninstalled completely. These remain:\n%2",
    "Consider %1 as the application name and %2 as a list of paths. Translate to %1 and %2.");
// %1: the folder, %2: the application name.
const Text BOX_FOLDER_OF_ANOTHER_PROGRAM = QT_TRANSLATE_NOOP3("QObject",
    "The folder %1 holds files of another program.\n%2 cannot be installed there.",
    "Consider %1 as a folder and %2 as the application name. Translate to %1 and %2.");
// %Ln: the amount, %1: the unit.
const Text BOX_NOT_ENOUGH_SPACE = QT_TRANSLATE_NOOP3("QObject", "Not enough free space\nPlease free %Ln %1", KX_COMMENT_SPACE);
// %1: the application name, %2: the entries, one a line. Follows
// BOX_FOLDER_OF_ANOTHER_PROGRAM.
const Text BOX_ENTRIES_NOT_OURS = QT_TRANSLATE_NOOP3("QObject",
    "These entries in it are not part of %1:\n%2",
    "Consider %1 as the application name and %2 as a list of names. Translate to %1 and %2.");
// %1: the folder, %2: the application name, %3: the entries, one a line.
// Follows the message that the uninstallation succeeded.
const Text BOX_UNINSTALL_FOLDER_KEPT = QT_TRANSLATE_NOOP3("QObject",
    "The folder %1 was kept: these entries in it are not part of %2:\n%3",
    "Consider %1 as a folder, %2 as the application name and %3 as a list of names. Translate to %1, %2 and %3.");
// Why a part of the installation remains (after its path and ": ").
const Text BOX_REACHED_THROUGH_LINK = QT_TRANSLATE_NOOP3("QObject",
    "it is reached through a link, and nothing is removed through a link", nullptr);

// Log texts.
extern const char* const LOG_ALREADY_RUNNING;          // "%1 is already running"
extern const char* const LOG_NO_GUARD_FOLDER;         // "No folder for the single-instance guard: %1"
extern const char* const LOG_INSTALLATION_BUSY;       // "Waiting for %3, which installs or updates %1 in %2"
extern const char* const LOG_INSTALLATION_NOT_LOCKED; // "Not changing %1 in %2: the installation cannot be locked: %3"
extern const char* const LOG_BAD_OS;                   // "Bad operating system"
extern const char* const LOG_LAUNCH_ERROR;             // "An error as occured when launch %1"
extern const char* const LOG_INSTALL_ERROR;            // "...Please try again later."
extern const char* const LOG_UID_ERROR;                // "Error when getting UID : "
extern const char* const LOG_GET_UID_FAILED;           // "Get UID failed"
extern const char* const LOG_CONNECTION_FAILED;        // first installation, 310
extern const char* const LOG_LIST_RETRIEVAL_FAILED;    // first installation, 320
extern const char* const LOG_LIST_NOT_FOUND;           // first installation, 321
extern const char* const LOG_LIST_INVALID;             // first installation, 322
extern const char* const LOG_CONNECTION_FAILED_UPDATE; // update, 310
extern const char* const LOG_LIST_RETRIEVAL_FAILED_UPDATE; // update, 320
extern const char* const LOG_LIST_NOT_FOUND_UPDATE;    // update, 321
extern const char* const LOG_LIST_INVALID_UPDATE;      // update, 322
extern const char* const LOG_CONNECTION_DOWN;          // 510
extern const char* const LOG_MODULE_DATA_NOT_FOUND;    // 520
extern const char* const LOG_CANNOT_CREATE_FOLDER;     // 720
extern const char* const LOG_NO_PERMISSION_INSTALL;    // 710/720
extern const char* const LOG_NO_PERMISSION_UPDATE;     // 710/720
extern const char* const LOG_UNINSTALL_WRITE_ERROR;    // 710/720
extern const char* const LOG_UPDATE_INCOMPLETE;        // 740, %1: the modules
extern const char* const LOG_MODULES_MISSING;          // "%1 not started: modules missing: %2"
extern const char* const LOG_UNINSTALL_INCOMPLETE;     // "Uninstallation incomplete, remaining: %1"
extern const char* const LOG_FOLDER_OF_ANOTHER_PROGRAM; // "The installation folder holds files of another program: %1"
extern const char* const LOG_ENTRIES_NOT_OURS;        // "Entries that are not the installation's: %1"
extern const char* const LOG_UNINSTALL_FOLDER_KEPT;    // "Uninstalled; the folder %1 was kept for entries that are not the installation's: %2"

// Catalogue keys whose translations hold texts that are never shown in
// their source form.
const Text KEY_POST_INSTALL_MAIN_TEXT = QT_TRANSLATE_NOOP3("QObject", "Post_install_main_text", nullptr);
// Context "ProgressStatusClass".
extern const char* const KEY_MAIN_TEXT;   // "MainText"
extern const char* const COMMENT_MAIN_TEXT;

// The licence page's placeholder document (context "LicenseClass", no
// comment): each catalogue replaces it by the licence terms.
extern const char* const LICENSE_PLACEHOLDER;

// The hardware-test page's text (context "PageHardTestClass").
extern const char* const HARDWARE_TEST_TEXT;

} // namespace Texts
} // namespace Installer
} // namespace Kx

#endif
