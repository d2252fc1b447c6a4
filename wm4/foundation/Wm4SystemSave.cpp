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

// Reports "Cannot save <path>: <what>[: <errno text>]"; false.
bool Fail(const std::string& rkPath, const char* acWhat, int iError)
{
    if (CurrentReport())
    {
        std::string kText = "Cannot save " + rkPath + ": " + acWhat;
        if (iError != 0)
        {
            kText += ": ";
            kText += strerror(iError);
        }
        CurrentReport()(kText.c_str());
    }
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

std::string NameOf(const std::string& rkPath)
{
    std::string::size_type uiSlash = rkPath.rfind('/');
    return uiSlash == std::string::npos ? rkPath : rkPath.substr(uiSlash + 1);
}

// Follows symbolic links at the end of the path to the file they name
// (which need not exist yet); the links themselves stay as they are.
bool ResolveLinks(std::string& rkPath, int& riError)
{
    for (int iHop = 0; iHop < 40; iHop++)
    {
        struct stat kStat;
        if (lstat(rkPath.c_str(), &kStat) != 0 || !S_ISLNK(kStat.st_mode))
        {
            return true;
        }
        char acLink[PATH_MAX];
        ssize_t iLength = readlink(rkPath.c_str(), acLink, sizeof(acLink) - 1);
        if (iLength < 0)
        {
            riError = errno;
            return false;
        }
        std::string kLink(acLink, (size_t)iLength);
        if (kLink.empty() || kLink[0] != '/')
        {
            std::string kFolder = FolderOf(rkPath);
            kLink = (kFolder == "/" ? kFolder : kFolder + "/") + kLink;
        }
        rkPath = kLink;
    }
    riError = ELOOP;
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
void RemoveStaleTemporaries(const std::string& rkFolder, const std::string& rkPrefix)
{
    DIR* pkDir = opendir(rkFolder.c_str());
    if (!pkDir)
    {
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

// Creates a new temporary file (never an existing one) and locks it. Until
// the lock is taken, another save of the file may find the new file unheld,
// take it for a stale one and remove it: once locked, the name must still
// name the file opened, or the file is let go and another one created.
int CreateTemporary(const std::string& rkFolder, const std::string& rkPrefix, mode_t uiMode,
    std::string& rkTemporary)
{
    std::random_device kDevice;
    std::uniform_int_distribution<int> kLetter(0, (int)sizeof(gs_acSuffixLetters) - 2);
    for (int iTry = 0; iTry < 100; iTry++)
    {
        std::string kName = rkPrefix;
        for (size_t i = 0; i < gs_uiSuffixLength; i++)
        {
            kName += gs_acSuffixLetters[kLetter(kDevice)];
        }
        rkTemporary = rkFolder + "/" + kName;
        int iFile = open(rkTemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, uiMode);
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
            && lstat(rkTemporary.c_str(), &kNamed) == 0 && SameFile(kOpened, kNamed);
        if (iLocked == 0 && bNamed)
        {
            return iFile;
        }
        if (iLocked != 0)
        {
            if (bNamed)
            {
                unlink(rkTemporary.c_str());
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
    std::string kTarget(acFilename);
    int iError = 0;
    if (!ResolveLinks(kTarget, iError))
    {
        return Fail(acFilename, "cannot follow the link", iError);
    }

    // The new file gets the permission bits of the one it replaces; a new
    // file those of any new file (0666 less the umask). The temporary file
    // is created with no more rights than that.
    struct stat kStat;
    mode_t uiCreateMode = 0666;
    bool bReplaces = stat(kTarget.c_str(), &kStat) == 0;
    if (bReplaces)
    {
        if (!S_ISREG(kStat.st_mode))
        {
            return Fail(kTarget, "not a regular file", 0);
        }
        // A file this process may not write stays as it is, even though
        // its folder would let it be replaced.
        if (access(kTarget.c_str(), W_OK) != 0)
        {
            return Fail(kTarget, "the file is not writable", errno);
        }
        uiCreateMode &= kStat.st_mode;
    }
    else if (errno != ENOENT)
    {
        return Fail(kTarget, "cannot look at the file", errno);
    }

    const std::string kFolder = FolderOf(kTarget);
    const std::string kPrefix = TemporaryPrefix(NameOf(kTarget));
    RemoveStaleTemporaries(kFolder, kPrefix);

    std::string kTemporary;
    int iFile = CreateTemporary(kFolder, kPrefix, uiCreateMode, kTemporary);
    if (iFile < 0)
    {
        return Fail(kTarget, "cannot create a temporary file in its folder", errno);
    }
    // The lock lives with this second descriptor until the rename is done,
    // so the first one can be closed (and its error seen) before.
    int iLock = fcntl(iFile, F_DUPFD_CLOEXEC, 0);
    const char* acStep = nullptr;
    if (iLock < 0)
    {
        acStep = "cannot hold the temporary file";
    }
    else if (!WriteAll(iFile, acBuffer, (size_t)iSize))
    {
        acStep = "cannot write";
    }
    else if (bReplaces && fchmod(iFile, kStat.st_mode & 07777) != 0)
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
    if (!acStep && rename(kTemporary.c_str(), kTarget.c_str()) != 0)
    {
        acStep = "cannot replace the file";
        iError = errno;
    }
    if (acStep)
    {
        unlink(kTemporary.c_str());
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
    int iFolder = open(kFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFolder >= 0)
    {
        fsync(iFolder);
        close(iFolder);
    }
    return true;
}

}
