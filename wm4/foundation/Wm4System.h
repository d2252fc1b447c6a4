// Operating-system services of the engine layer: search folders, file
// helpers and the clock.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Wm4
{

class System
{
public:
    // Idempotent; Terminate clears the search folders.
    static void Initialize();
    static void Terminate();

    // Search folders. Entries are stored with a trailing "/" and compared
    // exactly. Inserting a duplicate or removing an absent folder is false.
    static bool InsertDirectory(const char* acDirectory);
    static bool RemoveDirectory(const char* acDirectory);
    static void RemoveAllDirectories();
    static int GetDirectoryQuantity();
    // Null when the index is out of range.
    static const char* GetDirectory(int i);

    enum
    {
        SM_READ,
        SM_WRITE,
        SM_READ_WRITE
    };

    // The first search folder + name that opens in the mode; failing that,
    // the name itself when it opens (absolute or relative to the current
    // folder). The answer lives in a static buffer. Null when nothing opens.
    // Probing creates and truncates nothing: a write probe is answered from
    // the permissions of the file, or of its folder for a new file.
    static const char* GetPath(const char* acFilename, int eMode);

    // Reads a whole file into a new[] buffer (not terminated). False when the
    // file cannot be read; the outputs are then null and 0.
    static bool Load(const char* acFilename, char*& racBuffer, int& riSize);
    // The same into rkBuffer, sized to the file; its storage is reused, so a
    // caller that keeps the vector reads many files without new allocations.
    // False (and rkBuffer empty) when the file cannot be read.
    static bool Load(const char* acFilename, std::vector<char>& rkBuffer);
    // Writes a buffer to a file, replacing it whole or not at all: the data
    // go into a new temporary file in the same folder (without a name where
    // the file system has such files and this process can name one through
    // its descriptor or /proc/thread-self, else ".<name>.tmp-NNNNNN", the
    // name part cut at a character's boundary), are flushed to the disk,
    // and the temporary file is then renamed over the file. The save needs
    // no /proc and works from any thread (one whose main thread has ended,
    // one with a descriptor table of its own). A failure (full disk, size
    // limit, refused folder, a file this process may not write by its
    // effective ids, a target that is not a regular file, an append-only or
    // immutable file or folder) leaves the earlier file as it was and no
    // temporary file, is reported (SetSaveReport) and answers false. A size
    // limit fails the save rather than ending the program, whether SIGXFSZ
    // is ignored or left at its default action. A temporary file a killed
    // save named is removed by the next save of the same file by the same
    // user, or by root where the file's owner owns it (another user's are
    // never removed); names another user made never stop a save (past the
    // numbered names it takes unforeseeable ones); a save reads the whole
    // folder for left-overs once in a process's life only.
    //
    // The new file keeps the earlier file's owner and group where this user
    // may give them (root may), its permission bits, its access ACL, the
    // extended attributes this user may read (never a file capability), its
    // file flags (no dump, secure deletion, undeletable, no access time,
    // synchronous updates, compression, no copy on write, data journaling,
    // no tail merging) and its project id; a new file gets 0666 less the
    // umask. What this user cannot keep, it says in a line of the save's
    // report ("Saved <path> ..."), still a success: an owner it cannot give
    // (the new file is this user's; set-ID bits are then dropped), a group
    // it cannot give (the new file then has no rights by group, no set-ID
    // bits and no ACL), attributes, flags or a project id it cannot set (an
    // ACL not kept leaves the owning group the rights of its own entry,
    // never those of the mask), permission bits the file system cannot
    // hold (the save fails only where the new file would grant more than
    // the earlier). A step that changes nothing is not made. A file with
    // other names (hard links) is replaced at this name only: the report
    // says the others keep the earlier content.
    //
    // A symbolic link is followed and the file at its end replaced, the
    // link stays; a link of /proc is followed as the kernel follows it (to
    // a folder of another mount namespace, say), and one to a file that the
    // link's text does not reach (a deleted file) fails. A link on a mount
    // with nosymfollow is not followed: the save fails. As the kernel's
    // fs.protected_symlinks and fs.protected_regular have it, whatever the
    // machine's settings, in a sticky folder every user may write a link is
    // followed, and a file saved over, only when it belongs to this
    // process's user or to the folder's owner: another user's is refused
    // like any failed save.
    static bool Save(const char* acFilename, const char* acBuffer, int iSize);

    // Failed saves are reported as one line naming the file and the reason,
    // as are rights a successful save could not keep. The layer writes no
    // log itself: the report goes to this hook, which starts null (nothing
    // reported).
    typedef void (*SaveReport)(const char* acText);
    static void SetSaveReport(SaveReport oReport);

    static FILE* Fopen(const char* acFilename, const char* acMode);
    static int Fprintf(FILE* pkFile, const char* acFormat, ...)
        __attribute__((format(printf, 2, 3)));
    static int Fclose(FILE* pkFile);

    // Monotonic seconds. Tests may install their own clock; null restores
    // the monotonic one.
    typedef double (*Clock)();
    static double GetTime();
    static void SetClock(Clock oClock);
};

}
