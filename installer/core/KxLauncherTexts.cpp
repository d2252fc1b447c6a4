/*
 * Turns the Launcher's texts into the user's language and holds the fixed texts of its log and
 * pages. Each tr looks up a Text's source and comment under the one context "QObject", the same
 * context QT_TRANSLATE_NOOP3 marks in the installation code, so the catalogue a Language loads
 * into the application translator finds them. When there is no entry, the source comes back
 * unchanged. The LOG_ texts are never translated: callers fill their %-places with QString::arg,
 * as launchApplication does with LOG_MODULES_MISSING.
 */
#include "KxLauncherTexts.h"

#include <QCoreApplication>

namespace Kx {
namespace Installer {
namespace Texts {

// Translates through whatever translators the application has installed. A catalogue entry must
// carry the same source and comment, or the source text shows.
QString tr(const Text& rkText)
{
    return QCoreApplication::translate("QObject", rkText.source, rkText.comment);
}

// n picks the plural form the catalogue holds for that count and replaces %n in the text.
QString tr(const Text& rkText, int n)
{
    return QCoreApplication::translate("QObject", rkText.source, rkText.comment, n);
}

const char* const LOG_ALREADY_RUNNING = "%1 is already running";
const char* const LOG_NO_GUARD_FOLDER = "No folder for the single-instance guard: %1";
// The places are filled by number, not by their order in the text: arg(a, b, c) gives %3 the third
// value even though %3 leads the sentence.
const char* const LOG_INSTALLATION_BUSY = "Waiting for %3, which installs or updates %1 in %2";
const char* const LOG_INSTALLATION_NOT_LOCKED = "Not changing %1 in %2: the installation cannot be locked: %3";
const char* const LOG_BAD_OS = "Bad operating system";
const char* const LOG_LAUNCH_ERROR = "An error as occured when launch %1";
const char* const LOG_INSTALL_ERROR = "An error has occured during installation.\nPlease try again later.";
const char* const LOG_UID_ERROR = "Error when getting UID : ";
const char* const LOG_GET_UID_FAILED = "Get UID failed";
const char* const LOG_CONNECTION_FAILED = "Connection to update server failed";
const char* const LOG_LIST_RETRIEVAL_FAILED = "Error when retreiving module list";
const char* const LOG_LIST_NOT_FOUND = "Module list file not found";
const char* const LOG_LIST_INVALID = "Invalid module list file";
const char* const LOG_CONNECTION_FAILED_UPDATE = "Connection failed to update server";
const char* const LOG_LIST_RETRIEVAL_FAILED_UPDATE = "Error while retreiving module list";
const char* const LOG_LIST_NOT_FOUND_UPDATE = "Module list not found";
const char* const LOG_LIST_INVALID_UPDATE = "Invalid module list data";
const char* const LOG_CONNECTION_DOWN = "Connection down during download";
const char* const LOG_MODULE_DATA_NOT_FOUND = "Module data not found";
const char* const LOG_CANNOT_CREATE_FOLDER = "User cannot create application directory";
const char* const LOG_NO_PERMISSION_INSTALL = "Not have enough permission to install";
const char* const LOG_NO_PERMISSION_UPDATE = "Not have enough permission to update";
const char* const LOG_UNINSTALL_WRITE_ERROR = "Write access error on uninstall";
const char* const LOG_UPDATE_INCOMPLETE = "Not updated: %1";
const char* const LOG_MODULES_MISSING = "%1 not started: modules missing: %2";
const char* const LOG_UNINSTALL_INCOMPLETE = "Uninstallation incomplete, remaining: %1";
const char* const LOG_FOLDER_OF_ANOTHER_PROGRAM = "The installation folder holds files of another program: %1";
const char* const LOG_ENTRIES_NOT_OURS = "Entries that are not the installation's: %1";
const char* const LOG_UNINSTALL_FOLDER_KEPT = "Uninstalled; the folder %1 was kept for entries that are not the installation's: %2";

const char* const KEY_MAIN_TEXT = "MainText";
// The translator's note asks that %1 and %2 stay in the translation, so that arg can still fill
// them.
const char* const COMMENT_MAIN_TEXT =
    "Consider %1 as the application name and %2 as the application installation path. Translate to %1 and %2.";

// A complete HTML document in Qt's rich-text form (the qrichtext meta), not a fragment.
const char* const LICENSE_PLACEHOLDER =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "p, li { white-space: pre-wrap; }\n"
    "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; font-style:normal;\">\n"
    "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
    "<span style=\" font-size:8pt;\">Terms and conditions in your language below</span></p></body></html>";

const char* const HARDWARE_TEST_TEXT =
    "Sorry but your graphic card is not compatible with this application \n(support of Shaders 2.1 is required).";

} // namespace Texts
} // namespace Installer
} // namespace Kx
