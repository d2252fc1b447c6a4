// System::Save: a file is replaced whole or not at all. The new content goes
// into a temporary file beside the target, is flushed to the disk and only
// then renamed over the target, so a full disk, a size limit, a refused
// folder or a killed program leaves the earlier file as it was.
#include "Wm4System.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Wm4
{

namespace
{
System::SaveReport& CurrentReport()
{
    static System::SaveReport s_oReport = nullptr;
    return s_oReport;
}

void Report(const std::string& rkText)
{
    if (CurrentReport())
    {
        CurrentReport()(rkText.c_str());
    }
}

// Reports "Cannot save <path>: <what>[: <errno text>]"; false.
bool Fail(const std::string& rkPath, const char* acWhat, int iError)
{
    std::string kText = "Cannot save " + rkPath + ": " + acWhat;
    if (iError != 0)
    {
        kText += ": ";
        kText += strerror(iError);
    }
    Report(kText);
    return false;
}

std::string FolderOf(const std::string& rkPath)
{
    std::string::size_type uiSlash = rkPath.rfind('/');
    if (uiSlash == std::string::npos)
    {
        return ".";
    }
    return uiSlash == 0 ? std::string("/") : rkPath.substr(0, uiSlash);
}

// The names of a path pushed on the names still to walk, its first name
// last. A path that ends with a slash names a folder: its last name is ".".
void PushNames(const std::string& rkPath, std::vector<std::string>& rkLeft)
{
    if (!rkPath.empty() && rkPath.back() == '/')
    {
        rkLeft.push_back(".");
    }
    size_t uiEnd = rkPath.size();
    while (uiEnd > 0)
    {
        size_t uiSlash = rkPath.rfind('/', uiEnd - 1);
        size_t uiStart = uiSlash == std::string::npos ? 0 : uiSlash + 1;
        if (uiStart < uiEnd)
        {
            rkLeft.push_back(rkPath.substr(uiStart, uiEnd - uiStart));
        }
        if (uiSlash == std::string::npos)
        {
            break;
        }
        uiEnd = uiSlash;
    }
}

// The kernel's rule for links in shared folders (fs.protected_symlinks),
// applied here whatever the machine's setting: a link in a folder with the
// sticky bit that every user may write is followed only when it belongs to
// this process's user or to the folder's owner. Another user could
// otherwise plant a link there that sends the save to a file of their
// choosing, or makes a file where they chose.
bool MayFollow(int iFolder, const struct stat& rkLink)
{
    struct stat kFolder;
    if (fstat(iFolder, &kFolder) != 0)
    {
        return false;
    }
    const mode_t uiShared = S_ISVTX | S_IWOTH;
    return (kFolder.st_mode & uiShared) != uiShared || rkLink.st_uid == geteuid()
        || rkLink.st_uid == kFolder.st_uid;
}

// The text of a link (iEntry, in iFolder), the iLink-th followed on the
// way; false when it is not to be followed or cannot be read.
bool ReadLink(int iFolder, int iEntry, const struct stat& rkLink, int iLink, std::string& rkText,
    const char*& racWhat, int& riError)
{
    racWhat = "cannot follow the link";
    if (iLink > 40)
    {
        riError = ELOOP;
        return false;
    }
    if (!MayFollow(iFolder, rkLink))
    {
        racWhat = "a link another user placed in a shared folder is not followed";
        riError = 0;
        return false;
    }
    char acLink[PATH_MAX];
    ssize_t iLength = readlinkat(iEntry, "", acLink, sizeof(acLink));
    if (iLength <= 0 || iLength == (ssize_t)sizeof(acLink))
    {
        riError = iLength < 0 ? errno : iLength == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    rkText.assign(acLink, (size_t)iLength);
    return true;
}

// Where a save writes: the folder, held open, and the name in it; once the
// links are followed every step works in that folder, whatever becomes of
// the names on the way to it.
struct Place
{
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place()
    {
        if (Folder >= 0)
        {
            close(Folder);
        }
    }

    int Folder = -1;
    std::string Name;
    std::string Path;       // the file's path, for reports
    bool Exists = false;
    struct stat File = {};  // the file there, when it exists
};

// Walks the path name by name, following symbolic links (in the folders
// on the way and at the end, which need not exist yet) as the kernel
// would; the links themselves stay as they are. On failure racWhat says
// what went wrong, riError why (or 0).
bool FindPlace(const std::string& rkPath, Place& rkPlace, const char*& racWhat, int& riError)
{
    std::vector<std::string> kLeft;
    PushNames(rkPath, kLeft);
    rkPlace.Path = rkPath;
    int iFolder = open(rkPath[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int iLinks = 0;
    while (iFolder >= 0)
    {
        const std::string kName = kLeft.back();
        kLeft.pop_back();
        const bool bLast = kLeft.empty();
        struct stat kStat;
        int iEntry = openat(iFolder, kName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (iEntry < 0 || fstat(iEntry, &kStat) != 0)
        {
            riError = errno;
            if (iEntry >= 0)
            {
                close(iEntry);
            }
            if (bLast && riError == ENOENT)
            {
                rkPlace.Folder = iFolder;
                rkPlace.Name = kName;
                return true;
            }
            close(iFolder);
            racWhat = bLast ? "cannot look at the file" : "cannot reach its folder";
            return false;
        }

        if (S_ISLNK(kStat.st_mode))
        {
            std::string kLink;
            const bool bRead = ReadLink(iFolder, iEntry, kStat, ++iLinks, kLink, racWhat, riError);
            close(iEntry);
            if (!bRead)
            {
                close(iFolder);
                return false;
            }
            if (bLast)
            {
                std::string kFolder = FolderOf(rkPlace.Path);
                rkPlace.Path = kLink[0] == '/' ? kLink
                    : (kFolder == "/" ? kFolder : kFolder + "/") + kLink;
            }
            if (kLink[0] == '/')
            {
                close(iFolder);
                iFolder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            PushNames(kLink, kLeft);
            continue;
        }

        if (bLast)
        {
            close(iEntry);
            rkPlace.Folder = iFolder;
            rkPlace.Name = kName;
            rkPlace.Exists = true;
            rkPlace.File = kStat;
            return true;
        }
        close(iFolder);
        iFolder = iEntry;
        if (!S_ISDIR(kStat.st_mode))
        {
            close(iFolder);
            racWhat = "cannot reach its folder";
            riError = ENOTDIR;
            return false;
        }
    }
    racWhat = "cannot reach its folder";
    riError = errno;
    return false;
}

const char gs_acSuffixLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const size_t gs_uiSuffixLength = 6;

// Temporary files of a target are named ".<name>.tmp-XXXXXX" in its folder;
// the name part is cut so that the whole stays within a file name's limit.
std::string TemporaryPrefix(const std::string& rkName)
{
    return "." + rkName.substr(0, 200) + ".tmp-";
}

bool IsTemporaryOf(const char* acEntry, const std::string& rkPrefix)
{
    size_t uiLength = strlen(acEntry);
    if (uiLength != rkPrefix.size() + gs_uiSuffixLength
        || rkPrefix.compare(0, rkPrefix.size(), acEntry, rkPrefix.size()) != 0)
    {
        return false;
    }
    for (size_t i = rkPrefix.size(); i < uiLength; i++)
    {
        if (!strchr(gs_acSuffixLetters, acEntry[i]))
        {
            return false;
        }
    }
    return true;
}

bool SameFile(const struct stat& rkOne, const struct stat& rkOther)
{
    return rkOne.st_dev == rkOther.st_dev && rkOne.st_ino == rkOther.st_ino;
}

// A save holds an exclusive lock on its temporary file until the file is
// renamed or removed. A temporary file of the target that nobody holds was
// left by a save that never ended (a killed program): it is removed. Only
// this user's own are: in a folder shared with other users (or by root)
// a file that merely looks like one may be another user's.
void RemoveStaleTemporaries(int iFolder, const std::string& rkPrefix)
{
    int iList = openat(iFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pkDir = iList >= 0 ? fdopendir(iList) : nullptr;
    if (!pkDir)
    {
        if (iList >= 0)
        {
            close(iList);
        }
        return;
    }
    int iDir = dirfd(pkDir);
    const uid_t uiSaver = geteuid();
    while (struct dirent* pkEntry = readdir(pkDir))
    {
        if (!IsTemporaryOf(pkEntry->d_name, rkPrefix))
        {
            continue;
        }
        struct stat kOpened, kNamed;
        if (fstatat(iDir, pkEntry->d_name, &kNamed, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(kNamed.st_mode) || kNamed.st_uid != uiSaver)
        {
            continue;
        }
        int iFile = openat(iDir, pkEntry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (iFile < 0)
        {
            continue;
        }
        if (fstat(iFile, &kOpened) == 0 && S_ISREG(kOpened.st_mode)
            && kOpened.st_uid == uiSaver && flock(iFile, LOCK_EX | LOCK_NB) == 0
            && fstatat(iDir, pkEntry->d_name, &kNamed, AT_SYMLINK_NOFOLLOW) == 0
            && SameFile(kOpened, kNamed))
        {
            unlinkat(iDir, pkEntry->d_name, 0);
        }
        close(iFile);
    }
    closedir(pkDir);
}

// Creates a new temporary file (never an existing one) in the folder and
// locks it; rkTemporary is its name there. Until the lock is taken, another
// save of the file may find the new file unheld, take it for a stale one
// and remove it: once locked, the name must still name the file opened, or
// the file is let go and another one created.
int CreateTemporary(int iFolder, const std::string& rkPrefix, mode_t uiMode,
    std::string& rkTemporary)
{
    std::random_device kDevice;
    std::uniform_int_distribution<int> kLetter(0, (int)sizeof(gs_acSuffixLetters) - 2);
    for (int iTry = 0; iTry < 100; iTry++)
    {
        rkTemporary = rkPrefix;
        for (size_t i = 0; i < gs_uiSuffixLength; i++)
        {
            rkTemporary += gs_acSuffixLetters[kLetter(kDevice)];
        }
        int iFile = openat(iFolder, rkTemporary.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, uiMode);
        if (iFile < 0)
        {
            if (errno != EEXIST)
            {
                return -1;
            }
            continue;
        }
        int iLocked;
        while ((iLocked = flock(iFile, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        const int iError = errno;
        struct stat kOpened, kNamed;
        const bool bNamed = fstat(iFile, &kOpened) == 0
            && fstatat(iFolder, rkTemporary.c_str(), &kNamed, AT_SYMLINK_NOFOLLOW) == 0
            && SameFile(kOpened, kNamed);
        if (iLocked == 0 && bNamed)
        {
            return iFile;
        }
        if (iLocked != 0)
        {
            if (bNamed)
            {
                unlinkat(iFolder, rkTemporary.c_str(), 0);
            }
            close(iFile);
            errno = iError;
            return -1;
        }
        close(iFile);
    }
    errno = EEXIST;
    return -1;
}

// The rights a replacement keeps of the earlier file, settled on the
// temporary file before the data go in (ruiMode: the permission bits it
// is to get). False when the temporary file cannot be looked at.
//
// The group: the earlier file's where this user may give it that group.
// Where it may not, the replacement keeps no rights by group (nor set-ID
// bits) rather than handing them to another group.
//
// The set-user-ID and set-group-ID bits never pass to a file of another
// owner than the earlier one: they are dropped. The replacement belongs
// to the saver like any file it writes, so root saving over another
// user's set-ID file in a shared folder must not make a set-ID program
// of root's, nor a user saving over root's one of that user's.
//
// Either is told in a line of the save's report.
bool SettleRights(int iFile, const struct stat& rkEarlier, const std::string& rkPath,
    mode_t& ruiMode, std::vector<std::string>& rkNotes)
{
    struct stat kNew;
    if (fstat(iFile, &kNew) != 0)
    {
        return false;
    }
    const mode_t uiSetId = S_ISUID | S_ISGID;
    if (kNew.st_gid != rkEarlier.st_gid && fchown(iFile, (uid_t)-1, rkEarlier.st_gid) != 0)
    {
        const std::string kWhy = strerror(errno);
        ruiMode &= ~(S_IRWXG | uiSetId);
        rkNotes.push_back("Saved " + rkPath + " but not with its group "
            + std::to_string(rkEarlier.st_gid) + " (" + kWhy
            + "): the group's permissions were dropped");
    }
    if (kNew.st_uid != rkEarlier.st_uid && (ruiMode & uiSetId) != 0)
    {
        ruiMode &= ~uiSetId;
        rkNotes.push_back("Saved " + rkPath + " without its set-ID bits: it belonged to user "
            + std::to_string(rkEarlier.st_uid) + ", it now belongs to user "
            + std::to_string(kNew.st_uid));
    }
    return true;
}

bool WriteAll(int iFile, const char* acBuffer, size_t uiSize)
{
    while (uiSize > 0)
    {
        ssize_t iWritten = write(iFile, acBuffer, uiSize);
        if (iWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        if (iWritten == 0)
        {
            errno = ENOSPC;
            return false;
        }
        acBuffer += iWritten;
        uiSize -= (size_t)iWritten;
    }
    return true;
}
}

void System::SetSaveReport(SaveReport oReport)
{
    CurrentReport() = oReport;
}

bool System::Save(const char* acFilename, const char* acBuffer, int iSize)
{
    if (!acFilename || !*acFilename || iSize < 0 || (iSize > 0 && !acBuffer))
    {
        return Fail(acFilename ? acFilename : "(no name)", "no file name or no data", 0);
    }
    Place kPlace;
    const char* acWhat = nullptr;
    int iError = 0;
    if (!FindPlace(acFilename, kPlace, acWhat, iError))
    {
        return Fail(acFilename, acWhat, iError);
    }
    const std::string& kTarget = kPlace.Path;
    const int iFolder = kPlace.Folder;

    // The new file gets the permission bits of the one it replaces; a new
    // file those of any new file (0666 less the umask). The temporary file
    // is created with no more rights than that, and of a replacement with
    // no rights but its owner's until its group is settled (SettleRights).
    const struct stat& kStat = kPlace.File;
    mode_t uiCreateMode = 0666;
    const bool bReplaces = kPlace.Exists;
    if (bReplaces)
    {
        if (!S_ISREG(kStat.st_mode))
        {
            return Fail(kTarget, "not a regular file", 0);
        }
        // A file this process may not write stays as it is, even though
        // its folder would let it be replaced.
        if (faccessat(iFolder, kPlace.Name.c_str(), W_OK, 0) != 0)
        {
            return Fail(kTarget, "the file is not writable", errno);
        }
        uiCreateMode &= kStat.st_mode & S_IRWXU;
    }

    const std::string kPrefix = TemporaryPrefix(kPlace.Name);
    RemoveStaleTemporaries(iFolder, kPrefix);

    std::string kTemporary;
    int iFile = CreateTemporary(iFolder, kPrefix, uiCreateMode, kTemporary);
    if (iFile < 0)
    {
        return Fail(kTarget, "cannot create a temporary file in its folder", errno);
    }
    // The lock lives with this second descriptor until the rename is done,
    // so the first one can be closed (and its error seen) before.
    int iLock = fcntl(iFile, F_DUPFD_CLOEXEC, 0);
    mode_t uiMode = kStat.st_mode & 07777;
    std::vector<std::string> kNotes;
    const char* acStep = nullptr;
    if (iLock < 0)
    {
        acStep = "cannot hold the temporary file";
    }
    else if (bReplaces && !SettleRights(iFile, kStat, kTarget, uiMode, kNotes))
    {
        acStep = "cannot look at the temporary file";
    }
    else if (!WriteAll(iFile, acBuffer, (size_t)iSize))
    {
        acStep = "cannot write";
    }
    else if (bReplaces && fchmod(iFile, uiMode) != 0)
    {
        acStep = "cannot keep the permissions";
    }
    else if (fsync(iFile) != 0)
    {
        acStep = "cannot flush to the disk";
    }
    iError = errno;
    if (close(iFile) != 0 && !acStep)
    {
        acStep = "cannot close";
        iError = errno;
    }
    if (!acStep && renameat(iFolder, kTemporary.c_str(), iFolder, kPlace.Name.c_str()) != 0)
    {
        acStep = "cannot replace the file";
        iError = errno;
    }
    if (acStep)
    {
        unlinkat(iFolder, kTemporary.c_str(), 0);
    }
    if (iLock >= 0)
    {
        close(iLock);
    }
    if (acStep)
    {
        return Fail(kTarget, acStep, iError);
    }

    // The rename itself reaches the disk with the folder.
    int iSync = openat(iFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iSync >= 0)
    {
        fsync(iSync);
        close(iSync);
    }
    for (const std::string& rkNote : kNotes)
    {
        Report(rkNote);
    }
    return true;
}

}
