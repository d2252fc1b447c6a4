// The Launcher's error codes. The installer machines keep the last one under
// the key "lastError" of their data as a plain integer; 0 in a log line means
// that no code applies.
#ifndef KXERRORS_H
#define KXERRORS_H

namespace Kx {
namespace Errors {

enum Errors
{
    NO_ERROR_CODE = 0,
    BAD_OPERATING_SYSTEM = 10,        // this operating system is not supported
    LAUNCH_FAILED = 20,               // the try-on application did not start
    INSTALL_PROGRAM_FAILED = 99,      // a module's program failed in a first installation
    UID_REQUEST_FAILED = 110,         // the identifier request's exchange failed
    UID_BAD_REPLY = 120,              // the identifier reply did not match its pattern
    SERVER_CONNECTION_FAILED = 310,   // no connection to the update server
    MODULE_LIST_RETRIEVAL_FAILED = 320,
    MODULE_LIST_NOT_FOUND = 321,
    MODULE_LIST_INVALID = 322,
    DOWNLOAD_CONNECTION_LOST = 510,   // connection lost during a download
    MODULE_DATA_NOT_FOUND = 520,      // a transfer or listing command failed
    WRITE_ACCESS_GRANTED = 700,       // result of the write probe, no error
    STORE_NOT_WRITABLE = 710,         // the system store's test key cannot be written
    FOLDER_NOT_WRITABLE = 720,        // the installation folder cannot be written or made
    NOT_ENOUGH_SPACE = 730,           // not enough free disk space for the download, found
                                      // before it or by a write that failed for want of space
    UPDATE_INCOMPLETE = 740           // modules kept their installed version: not updated or
                                      // not removed (a link inside the installation, a failure)
};

} // namespace Errors
} // namespace Kx

#endif
