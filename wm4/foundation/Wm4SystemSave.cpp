// System::Save: a file is replaced whole or not at all. The new content goes
// into a temporary file beside the target (a file without a name where the
// file system has them), is flushed to the disk and only then renamed over
// the target, so a full disk, a size limit, a refused folder or a killed
// program leaves the earlier file as it was.
#include "Wm4System.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#ifndef ST_NOSYMFOLLOW
#define ST_NOSYMFOLLOW 0x2000
#endif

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
    // A mount with nosymfollow: the kernel follows no link on it, nor does
    // the save.
    struct statfs kMount;
    if (fstatfs(iEntry, &kMount) != 0)
    {
        riError = errno;
        return false;
    }
    if ((kMount.f_flags & ST_NOSYMFOLLOW) != 0)
    {
        racWhat = "cannot follow the link: its mount follows no links (nosymfollow)";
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
        for (int iHeld : {Folder, Entry})
        {
            if (iHeld >= 0)
            {
                close(iHeld);
            }
        }
    }

    int Folder = -1;
    std::string Name;
    std::string Path;       // the file's path, for reports
    bool Exists = false;
    struct stat File = {};  // the file there, when it exists
    int Entry = -1;         // the same, held (O_PATH), when it exists
    // A link of /proc that leads to a file: the file the kernel reaches
    // through it, which the name found must reach as well.
    bool Expects = false;
    struct stat Expected = {};
};

bool SameFile(const struct stat& rkOne, const struct stat& rkOther)
{
    return rkOne.st_dev == rkOther.st_dev && rkOne.st_ino == rkOther.st_ino;
}

bool OnProc(int iFolder)
{
    struct statfs kFileSystem;
    return fstatfs(iFolder, &kFileSystem) == 0 && kFileSystem.f_type == PROC_SUPER_MAGIC;
}

// The links of /proc (a process's folder, root, open files) lead where
// their text need not: to another mount namespace, to a deleted file. The
// kernel follows such a link itself: to a folder, the walk goes on in the
// folder reached; to a file, the file is then reached by the link's text
// and must be the very file the kernel reaches (Place::Expected).
// riFolder: the folder reached, or -1 when the link is to be read as text.
bool FollowProcLink(int iFolder, const std::string& rkName, bool bLast, Place& rkPlace,
    int& riFolder, const char*& racWhat, int& riError)
{
    riFolder = -1;
    racWhat = "cannot follow the link";
    int iTarget = openat(iFolder, rkName.c_str(), O_PATH | O_CLOEXEC);
    struct stat kTarget;
    if (iTarget < 0 || fstat(iTarget, &kTarget) != 0)
    {
        riError = errno;
        if (iTarget >= 0)
        {
            close(iTarget);
        }
        return false;
    }
    if (S_ISDIR(kTarget.st_mode) && !bLast)
    {
        riFolder = iTarget;
        return true;
    }
    close(iTarget);
    if (!bLast)
    {
        riError = ENOTDIR;
        return false;
    }
    rkPlace.Expects = true;
    rkPlace.Expected = kTarget;
    return true;
}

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
            bool bRead = ReadLink(iFolder, iEntry, kStat, ++iLinks, kLink, racWhat, riError);
            close(iEntry);
            int iReached = -1;
            if (bRead && OnProc(iFolder))
            {
                bRead = FollowProcLink(iFolder, kName, bLast, rkPlace, iReached, racWhat, riError);
            }
            if (!bRead)
            {
                close(iFolder);
                return false;
            }
            if (iReached >= 0)
            {
                close(iFolder);
                iFolder = iReached;
                continue;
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
            rkPlace.Folder = iFolder;
            rkPlace.Name = kName;
            rkPlace.Exists = true;
            rkPlace.File = kStat;
            rkPlace.Entry = iEntry;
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
// the name part is cut so that the whole stays within a file name's limit,
// at a character's boundary (file systems that keep names as characters,
// exFAT and the like, refuse half a character). A save names its temporary
// file only for the moment of the rename where the file system has files
// without a name (O_TMPFILE), or for the whole save where it has not;
// either way it takes the first free of a few numbered names,
// ".<name>.tmp-000000" on, so that the next save finds what a killed one
// left by looking up those names alone. Once those are all taken (by
// other saves, or by names another user made in a shared folder), it
// takes names no one can foresee.
std::string NamePart(const std::string& rkName)
{
    const size_t uiLimit = 200;
    if (rkName.size() <= uiLimit)
    {
        return rkName;
    }
    // A UTF-8 character is 4 bytes at most: its continuation bytes
    // (10xxxxxx) are not cut from its first.
    size_t uiCut = uiLimit;
    while (uiCut > uiLimit - 3 && ((unsigned char)rkName[uiCut] & 0xc0) == 0x80)
    {
        uiCut--;
    }
    if (((unsigned char)rkName[uiCut] & 0xc0) == 0x80)
    {
        uiCut = uiLimit;
    }
    return rkName.substr(0, uiCut);
}

std::string TemporaryPrefix(const std::string& rkName)
{
    return "." + NamePart(rkName) + ".tmp-";
}

// The numbered names looked at by every save: more saves of one file at
// the same moment than this take higher numbers, which a killed one may
// leave until a process first looks at the whole folder
// (RemoveLeftOversOfEarlierSaves).
const int gs_iLookedAtNames = 4;
const int gs_iTemporaryNames = 64;
// Names tried in all: the numbered ones, then as many unforeseeable ones.
const int gs_iNamesTried = 2 * gs_iTemporaryNames;

// The numbered names (iNumber below gs_iTemporaryNames), then unforeseeable
// ones of the same pattern.
std::string TemporaryName(const std::string& rkPrefix, int iNumber)
{
    char acSuffix[16];
    if (iNumber < gs_iTemporaryNames)
    {
        snprintf(acSuffix, sizeof(acSuffix), "%06d", iNumber);
        return rkPrefix + acSuffix;
    }
    unsigned char aucRandom[gs_uiSuffixLength];
    if (getrandom(aucRandom, sizeof(aucRandom), GRND_NONBLOCK) != (ssize_t)sizeof(aucRandom))
    {
        struct timespec kNow;
        clock_gettime(CLOCK_MONOTONIC, &kNow);
        unsigned long long ullMix = (unsigned long long)kNow.tv_nsec * 0x9e3779b97f4a7c15ull
            ^ ((unsigned long long)getpid() << 32) ^ (unsigned long long)iNumber;
        for (unsigned char& rucByte : aucRandom)
        {
            rucByte = (unsigned char)(ullMix >> 56);
            ullMix = ullMix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    const size_t uiLetters = sizeof(gs_acSuffixLetters) - 1;
    std::string kName = rkPrefix;
    for (unsigned char ucByte : aucRandom)
    {
        kName += gs_acSuffixLetters[ucByte % uiLetters];
    }
    return kName;
}

// A save holds an exclusive lock on its temporary file for as long as the
// file has a name. A temporary file of this user that nobody holds was
// left by a save that never ended (a killed program): it is removed. Only
// this user's own are: in a folder shared with other users (or by root)
// a file that merely looks like one may be another user's. Root's saves
// give their temporary file the owner of the file they replace
// (uiFileOwner) from the start, so root removes those of that owner too,
// which are that owner's own or root's. A file its owner may write but not
// read is opened for writing, to be locked.
void RemoveIfLeft(int iFolder, const char* acName, uid_t uiFileOwner)
{
    struct stat kOpened, kNamed;
    const uid_t uiSaver = geteuid();
    auto IsLeftBy = [&](uid_t uiOwner) {
        return uiOwner == uiSaver || (uiSaver == 0 && uiOwner == uiFileOwner);
    };
    if (fstatat(iFolder, acName, &kNamed, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(kNamed.st_mode)
        || !IsLeftBy(kNamed.st_uid))
    {
        return;
    }
    int iFile = openat(iFolder, acName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (iFile < 0 && errno == EACCES)
    {
        iFile = openat(iFolder, acName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (iFile < 0)
    {
        return;
    }
    if (fstat(iFile, &kOpened) == 0 && S_ISREG(kOpened.st_mode) && IsLeftBy(kOpened.st_uid)
        && flock(iFile, LOCK_EX | LOCK_NB) == 0
        && fstatat(iFolder, acName, &kNamed, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(kOpened, kNamed))
    {
        unlinkat(iFolder, acName, 0);
    }
    close(iFile);
}

// What a killed save of the target (of uiOwner) left under the names every
// save looks at.
void RemoveLeftTemporaries(int iFolder, const std::string& rkPrefix, uid_t uiOwner)
{
    for (int i = 0; i < gs_iLookedAtNames; i++)
    {
        RemoveIfLeft(iFolder, TemporaryName(rkPrefix, i).c_str(), uiOwner);
    }
}

// ".<name>.tmp-XXXXXX": the name part, or empty when it is not one.
std::string TemporaryOf(const char* acEntry)
{
    static const char s_acTag[] = ".tmp-";
    const size_t uiTag = sizeof(s_acTag) - 1;
    size_t uiLength = strlen(acEntry);
    if (acEntry[0] != '.' || uiLength < 1 + 1 + uiTag + gs_uiSuffixLength)
    {
        return std::string();
    }
    const size_t uiSuffix = uiLength - gs_uiSuffixLength;
    if (strncmp(acEntry + uiSuffix - uiTag, s_acTag, uiTag) != 0)
    {
        return std::string();
    }
    for (size_t i = uiSuffix; i < uiLength; i++)
    {
        if (!strchr(gs_acSuffixLetters, acEntry[i]))
        {
            return std::string();
        }
    }
    return std::string(acEntry + 1, uiSuffix - uiTag - 1);
}

// Reading a whole folder costs in proportion to its size, so it is read
// for left-overs once in a process's life (a folder is known by its device,
// number and birth): for what killed saves left under any name of the
// pattern, earlier versions of this code among them (they named their
// temporary files at random). Those of the target and of files that are
// there are removed, as far as RemoveIfLeft lets them.
void RemoveLeftOversOfEarlierSaves(int iFolder, const struct statx& rkFolder,
    const std::string& rkName, uid_t uiOwner)
{
    typedef std::tuple<unsigned, unsigned, unsigned long long, long long, unsigned> Key;
    static std::mutex s_kLock;
    static std::set<Key> s_kLooked;
    {
        const Key kKey(rkFolder.stx_dev_major, rkFolder.stx_dev_minor, rkFolder.stx_ino,
            (rkFolder.stx_mask & STATX_BTIME) ? rkFolder.stx_btime.tv_sec : 0,
            (rkFolder.stx_mask & STATX_BTIME) ? rkFolder.stx_btime.tv_nsec : 0);
        std::lock_guard<std::mutex> kHeld(s_kLock);
        if (!s_kLooked.insert(kKey).second)
        {
            return;
        }
        if (s_kLooked.size() > 4096)
        {
            s_kLooked.clear();
            s_kLooked.insert(kKey);
        }
    }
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
    const std::string kTarget = NamePart(rkName);
    int iDir = dirfd(pkDir);
    while (struct dirent* pkEntry = readdir(pkDir))
    {
        const std::string kOf = TemporaryOf(pkEntry->d_name);
        struct stat kOther;
        if (kOf.empty())
        {
            continue;
        }
        if (fstatat(iDir, kOf.c_str(), &kOther, AT_SYMLINK_NOFOLLOW) == 0)
        {
            RemoveIfLeft(iDir, pkEntry->d_name, kOther.st_uid);
        }
        else if (kOf == kTarget)
        {
            RemoveIfLeft(iDir, pkEntry->d_name, uiOwner);
        }
    }
    closedir(pkDir);
}

// Locks a temporary file that has just got the name rkTemporary: until the
// lock is taken, another save of the file may find it unheld, take it for
// a left-over and remove it, so the name must then still name the file.
// 1: locked and named; 0: the name was taken from it; -1: failure (errno).
int LockNamed(int iFile, int iFolder, const std::string& rkTemporary)
{
    int iLocked;
    while ((iLocked = flock(iFile, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    const int iError = errno;
    struct stat kOpened, kNamed;
    const bool bNamed = fstat(iFile, &kOpened) == 0
        && fstatat(iFolder, rkTemporary.c_str(), &kNamed, AT_SYMLINK_NOFOLLOW) == 0
        && SameFile(kOpened, kNamed);
    if (iLocked != 0)
    {
        if (bNamed)
        {
            unlinkat(iFolder, rkTemporary.c_str(), 0);
        }
        errno = iError;
        return -1;
    }
    return bNamed ? 1 : 0;
}

// Creates a new named temporary file (never an existing one) in the folder
// and locks it; rkTemporary is its name there.
int CreateNamedTemporary(int iFolder, const std::string& rkPrefix, mode_t uiMode,
    std::string& rkTemporary)
{
    for (int i = 0; i < gs_iNamesTried; i++)
    {
        rkTemporary = TemporaryName(rkPrefix, i);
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
        const int iLocked = LockNamed(iFile, iFolder, rkTemporary);
        if (iLocked > 0)
        {
            return iFile;
        }
        const int iError = errno;
        close(iFile);
        if (iLocked < 0)
        {
            errno = iError;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Whether this process may give a file without a name a name through its
// descriptor alone (linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH).
bool MayLinkDescriptors()
{
    struct __user_cap_header_struct kHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct akData[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &kHeader, akData) == 0
        && (akData[CAP_DAC_READ_SEARCH / 32].effective & (1u << (CAP_DAC_READ_SEARCH % 32))) != 0;
}

// This thread's own descriptor iFile as a path of /proc. Never
// /proc/self: its descriptors are the main thread's (another table where
// a thread has one of its own, none once the main thread has ended).
std::string ThreadDescriptorPath(int iFile)
{
    return "/proc/thread-self/fd/" + std::to_string(iFile);
}

// Whether a file without a name can be given one here: through its
// descriptor, or through /proc where it is there (not in a chroot or a
// sandbox without it). Where neither, the save takes a named temporary
// file.
bool CanLinkUnnamed()
{
    return MayLinkDescriptors() || access("/proc/thread-self/fd", X_OK) == 0;
}

// A new temporary file without a name in the folder, or -1 where the file
// system has none (errno EOPNOTSUPP, EISDIR or EINVAL) or it fails.
int CreateUnnamedTemporary(int iFolder, mode_t uiMode)
{
    return openat(iFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, uiMode);
}

bool UnnamedUnsupported(int iError)
{
    return iError == EOPNOTSUPP || iError == EISDIR || iError == EINVAL;
}

// Gives the unnamed file a name (never over an existing one): through its
// descriptor, else through /proc/thread-self. 0, or -1 with errno; rbNoWay
// when neither way is open to this process here, so that the save is to
// be made with a named temporary file instead.
int LinkUnnamed(int iFile, int iFolder, const char* acName, bool& rbNoWay)
{
    rbNoWay = false;
    if (linkat(iFile, "", iFolder, acName, AT_EMPTY_PATH) == 0)
    {
        return 0;
    }
    if (errno != ENOENT && errno != EPERM)
    {
        return -1;
    }
    if (linkat(AT_FDCWD, ThreadDescriptorPath(iFile).c_str(), iFolder, acName,
            AT_SYMLINK_FOLLOW) == 0)
    {
        return 0;
    }
    rbNoWay = errno != EEXIST;
    return -1;
}

// Gives the unnamed temporary file a name: the target's itself where it is
// new (bNew), else the first free temporary name, locked first. False with
// errno on failure (rbNoWay: see LinkUnnamed); rkTemporary is empty when
// the target was made.
bool NameUnnamed(int iFile, int iFolder, const std::string& rkName, const std::string& rkPrefix,
    bool bNew, std::string& rkTemporary, bool& rbNoWay)
{
    rkTemporary.clear();
    if (bNew)
    {
        if (LinkUnnamed(iFile, iFolder, rkName.c_str(), rbNoWay) == 0)
        {
            return true;
        }
        if (errno != EEXIST)
        {
            return false;
        }
        // Another save made it meanwhile: replaced as any earlier file.
    }
    if (flock(iFile, LOCK_EX) != 0)
    {
        return false;
    }
    for (int i = 0; i < gs_iNamesTried; i++)
    {
        rkTemporary = TemporaryName(rkPrefix, i);
        if (LinkUnnamed(iFile, iFolder, rkTemporary.c_str(), rbNoWay) == 0)
        {
            return true;
        }
        if (errno != EEXIST)
        {
            rkTemporary.clear();
            return false;
        }
    }
    rkTemporary.clear();
    errno = EEXIST;
    return false;
}

void Note(std::vector<std::string>& rkNotes, const std::string& rkPath, const std::string& rkText)
{
    rkNotes.push_back("Saved " + rkPath + rkText);
}

// The earlier file, looked at for its attributes and flags: open for
// reading, or for writing where this user may only write it; where it
// opens neither way, its attributes are read through the path of the held
// entry in /proc/thread-self (where there is one).
class EarlierFile
{
public:
    explicit EarlierFile(const Place& rkPlace)
    {
        for (int iMode : {O_RDONLY, O_WRONLY})
        {
            m_iFile = openat(rkPlace.Folder, rkPlace.Name.c_str(),
                iMode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (m_iFile >= 0 || (errno != EACCES && errno != EPERM))
            {
                break;
            }
        }
        m_iError = errno;
        struct stat kOpened;
        if (m_iFile >= 0 && (fstat(m_iFile, &kOpened) != 0 || !SameFile(kOpened, rkPlace.File)))
        {
            close(m_iFile);
            m_iFile = -1;
            m_iError = ESTALE;
        }
        if (m_iFile < 0)
        {
            m_kPath = ThreadDescriptorPath(rkPlace.Entry);
        }
    }
    ~EarlierFile()
    {
        if (m_iFile >= 0)
        {
            close(m_iFile);
        }
    }
    EarlierFile(const EarlierFile&) = delete;
    EarlierFile& operator=(const EarlierFile&) = delete;

    // The open file, or -1 (Error: why).
    int Descriptor() const { return m_iFile; }
    int Error() const { return m_iError; }

    ssize_t List(char* acNames, size_t uiSize) const
    {
        return m_iFile >= 0 ? flistxattr(m_iFile, acNames, uiSize)
                            : listxattr(m_kPath.c_str(), acNames, uiSize);
    }
    ssize_t Get(const char* acName, void* pvValue, size_t uiSize) const
    {
        return m_iFile >= 0 ? fgetxattr(m_iFile, acName, pvValue, uiSize)
                            : getxattr(m_kPath.c_str(), acName, pvValue, uiSize);
    }

private:
    int m_iFile = -1;
    int m_iError = 0;
    std::string m_kPath;
};

// The owning group's entry (ACL_GROUP_OBJ) of an access ACL in the
// kernel's form: a version word, then entries of tag (2 bytes),
// permissions (2) and id (4), little-endian. -1 when there is none.
int OwningGroupEntry(const std::vector<char>& rkAcl)
{
    for (size_t i = 4; i + 8 <= rkAcl.size(); i += 8)
    {
        const unsigned uiTag = (unsigned char)rkAcl[i] | ((unsigned char)rkAcl[i + 1] << 8);
        if (uiTag == 0x04)
        {
            return (unsigned char)rkAcl[i + 2] & 07;
        }
    }
    return -1;
}

// The extended attributes of the earlier file that this user may read,
// carried to the new file: its access ACL among them, unless bAcl is false
// (the ACL would then name a group the file is not of). A file capability
// is never carried, as the kernel drops it from a file that is written.
// Where the new file inherited an access ACL from its folder that the
// earlier file did not have, it is taken off: the new file gives no one
// rights the earlier did not. Where the earlier file's ACL is not carried,
// the group's permission bits (the ACL's mask while it had one) become the
// rights of the owning group's entry, and none where the ACL could not be
// read. What is not carried is named in a note.
void CarryAttributes(int iFile, const EarlierFile& rkEarlier, bool bAcl, mode_t& ruiMode,
    const std::string& rkPath, std::vector<std::string>& rkNotes)
{
    static const char s_acAcl[] = "system.posix_acl_access";
    std::vector<char> kNames(1024);
    ssize_t iNames;
    while ((iNames = rkEarlier.List(kNames.data(), kNames.size())) < 0 && errno == ERANGE)
    {
        kNames.resize(kNames.size() * 4);
    }
    bool bHadAcl = false, bAclCarried = false;
    int iGroupEntry = -1;
    std::string kLost;
    if (iNames < 0 && errno != ENOTSUP)
    {
        // An ACL it may have had is unknown: its owning group keeps no rights.
        kLost = std::string("any (") + strerror(errno) + "); the group's permissions were dropped";
        bHadAcl = true;
    }
    std::vector<char> kValue, kNew;
    for (ssize_t i = 0; i < iNames; i += (ssize_t)strlen(&kNames[(size_t)i]) + 1)
    {
        const char* acName = &kNames[(size_t)i];
        const bool bIsAcl = strcmp(acName, s_acAcl) == 0;
        bHadAcl = bHadAcl || bIsAcl;
        if (strcmp(acName, "system.posix_acl_default") == 0)
        {
            continue;
        }
        std::string kWhy;
        ssize_t iSize = rkEarlier.Get(acName, nullptr, 0);
        kValue.resize(iSize > 0 ? (size_t)iSize : 0);
        if (iSize < 0 || (iSize = rkEarlier.Get(acName, kValue.data(), kValue.size())) < 0)
        {
            kWhy = strerror(errno);
        }
        else
        {
            kValue.resize((size_t)iSize);
            if (bIsAcl)
            {
                iGroupEntry = OwningGroupEntry(kValue);
            }
            if ((bIsAcl && !bAcl) || strcmp(acName, "security.capability") == 0)
            {
                kWhy = "not carried";
            }
            else
            {
                kNew.resize(kValue.size() + 1);
                ssize_t iHas = fgetxattr(iFile, acName, kNew.data(), kNew.size());
                if ((iHas != iSize || memcmp(kNew.data(), kValue.data(), kValue.size()) != 0)
                    && fsetxattr(iFile, acName, kValue.data(), kValue.size(), 0) != 0)
                {
                    kWhy = strerror(errno);
                }
            }
        }
        bAclCarried = bAclCarried || (bIsAcl && kWhy.empty());
        if (!kWhy.empty())
        {
            kLost += std::string(kLost.empty() ? "" : ", ") + acName + " (" + kWhy + ")";
        }
    }
    if (!bAclCarried)
    {
        fremovexattr(iFile, s_acAcl);
    }
    if (bHadAcl && !bAclCarried)
    {
        const mode_t uiGroup = iGroupEntry < 0 ? 0 : ((mode_t)iGroupEntry << 3) & ruiMode;
        ruiMode = (ruiMode & ~(mode_t)S_IRWXG) | (uiGroup & S_IRWXG);
    }
    if (!kLost.empty())
    {
        Note(rkNotes, rkPath, " without these attributes of the earlier file: " + kLost);
    }
}

// The file flags (chattr) a replacement keeps: those that say how the
// file is to be kept, which its owner may set. Append-only and immutable
// files are not replaced at all; the others (extents, inline data,
// encryption, ...) are the file system's own.
const struct
{
    int Flag;
    const char* Name;
} gs_akCarriedFlags[] = {
    {FS_SECRM_FL, "secure deletion (s)"},
    {FS_UNRM_FL, "undeletable (u)"},
    {FS_COMPR_FL, "compressed (c)"},
    {FS_NOCOMP_FL, "not compressed (m)"},
    {FS_SYNC_FL, "synchronous updates (S)"},
    {FS_NODUMP_FL, "no dump (d)"},
    {FS_NOATIME_FL, "no access time (A)"},
    {FS_JOURNAL_DATA_FL, "data journaling (j)"},
    {FS_NOTAIL_FL, "no tail merging (t)"},
    {FS_NOCOW_FL, "no copy on write (C)"},
};

// The earlier file's flags and project id, carried to the new file before
// any data go in (no copy on write and compression are taken only by an
// empty file). What is not carried is named in a note.
void CarryFlags(int iFile, const EarlierFile& rkEarlier, const Place& rkPlace,
    std::vector<std::string>& rkNotes)
{
    const int iEarlierFile = rkEarlier.Descriptor();
    if (iEarlierFile < 0)
    {
        // The flags of a file are read through an open file only; statx
        // tells of two of them.
        struct statx kFlags;
        if (statx(rkPlace.Entry, "", AT_EMPTY_PATH, STATX_TYPE, &kFlags) == 0
            && (kFlags.stx_attributes & (STATX_ATTR_NODUMP | STATX_ATTR_COMPRESSED)) != 0)
        {
            Note(rkNotes, rkPlace.Path, std::string(" without its file flags (")
                + strerror(rkEarlier.Error()) + ")");
        }
        return;
    }
    int iCarried = 0;
    for (const auto& rkFlag : gs_akCarriedFlags)
    {
        iCarried |= rkFlag.Flag;
    }
    int iEarlier = 0, iNew = 0;
    int iError = 0;
    std::string kLost;
    if (ioctl(iEarlierFile, FS_IOC_GETFLAGS, &iEarlier) == 0 && (iEarlier & iCarried) != 0)
    {
        const bool bKnown = ioctl(iFile, FS_IOC_GETFLAGS, &iNew) == 0;
        const int iWanted = (iNew & ~iCarried) | (iEarlier & iCarried);
        if (!bKnown || (iWanted != iNew && ioctl(iFile, FS_IOC_SETFLAGS, &iWanted) != 0))
        {
            // One at a time: a flag this user may not set (data journaling
            // needs CAP_SYS_RESOURCE) leaves the others carried.
            iError = errno;
            for (const auto& rkFlag : gs_akCarriedFlags)
            {
                const int iWith = (iNew & ~rkFlag.Flag) | (iWanted & rkFlag.Flag);
                if (bKnown && (iWith == iNew || ioctl(iFile, FS_IOC_SETFLAGS, &iWith) == 0))
                {
                    iNew = iWith;
                    continue;
                }
                if (bKnown)
                {
                    iError = errno;
                }
                if ((iEarlier & rkFlag.Flag) != 0)
                {
                    kLost += std::string(kLost.empty() ? "" : ", ") + rkFlag.Name;
                }
            }
            if (!kLost.empty())
            {
                kLost += std::string(" (") + strerror(iError) + ")";
            }
        }
    }
    struct fsxattr kEarlierX, kNewX;
    if (ioctl(iEarlierFile, FS_IOC_FSGETXATTR, &kEarlierX) == 0 && kEarlierX.fsx_projid != 0)
    {
        const bool bKnown = ioctl(iFile, FS_IOC_FSGETXATTR, &kNewX) == 0;
        if (!bKnown || kNewX.fsx_projid != kEarlierX.fsx_projid)
        {
            kNewX.fsx_projid = kEarlierX.fsx_projid;
            if (!bKnown || ioctl(iFile, FS_IOC_FSSETXATTR, &kNewX) != 0)
            {
                kLost += std::string(kLost.empty() ? "" : ", ") + "project id "
                    + std::to_string(kEarlierX.fsx_projid) + " (" + strerror(errno) + ")";
            }
        }
    }
    if (!kLost.empty())
    {
        Note(rkNotes, rkPlace.Path, " without these file flags of the earlier file: " + kLost);
    }
}

// The rights a replacement keeps of the earlier file, settled on the
// temporary file before the data go in (ruiMode: the permission bits it
// is to get). False when the temporary file cannot be looked at.
//
// The owner and the group: the earlier file's where this user may give
// them (root may), so that root saving a user's file leaves it the user's.
// Where the owner cannot be kept the new file is this user's; where the
// group cannot, it keeps no rights by group (nor set-ID bits, nor an ACL)
// rather than handing them to another group.
//
// The set-user-ID and set-group-ID bits never pass to a file of another
// owner than the earlier one: they are dropped. Neither a user saving over
// root's set-ID file must make a set-ID program of that user's.
//
// The extended attributes and the access ACL: see CarryAttributes; the
// file flags and the project id: see CarryFlags.
//
// What is not kept is told in a line of the save's report.
bool SettleRights(int iFile, const Place& rkPlace, mode_t& ruiMode,
    std::vector<std::string>& rkNotes)
{
    const struct stat& rkEarlier = rkPlace.File;
    const std::string& rkPath = rkPlace.Path;
    struct stat kNew;
    if (fstat(iFile, &kNew) != 0)
    {
        return false;
    }
    if (kNew.st_uid != rkEarlier.st_uid)
    {
        if (fchown(iFile, rkEarlier.st_uid, rkEarlier.st_gid) == 0)
        {
            kNew.st_uid = rkEarlier.st_uid;
            kNew.st_gid = rkEarlier.st_gid;
        }
        else
        {
            Note(rkNotes, rkPath, " but not with its owner " + std::to_string(rkEarlier.st_uid)
                + " (" + strerror(errno) + "): it now belongs to user "
                + std::to_string(kNew.st_uid));
        }
    }
    const mode_t uiSetId = S_ISUID | S_ISGID;
    bool bGroup = true;
    if (kNew.st_gid != rkEarlier.st_gid && fchown(iFile, (uid_t)-1, rkEarlier.st_gid) != 0)
    {
        const std::string kWhy = strerror(errno);
        bGroup = false;
        ruiMode &= ~(S_IRWXG | uiSetId);
        Note(rkNotes, rkPath, " but not with its group " + std::to_string(rkEarlier.st_gid) + " ("
            + kWhy + "): the group's permissions were dropped");
    }
    if (kNew.st_uid != rkEarlier.st_uid && (ruiMode & uiSetId) != 0)
    {
        ruiMode &= ~uiSetId;
        Note(rkNotes, rkPath, " without its set-ID bits: it belonged to user "
            + std::to_string(rkEarlier.st_uid) + ", it now belongs to user "
            + std::to_string(kNew.st_uid));
    }
    const EarlierFile kEarlier(rkPlace);
    CarryAttributes(iFile, kEarlier, bGroup, ruiMode, rkPath, rkNotes);
    CarryFlags(iFile, kEarlier, rkPlace, rkNotes);
    return true;
}

// Gives the new file the permission bits uiMode where it has others. A
// file system that cannot hold them (exFAT and the like, where every file
// has the rights of the mount; or one without chmod) is no reason to fail
// the save as long as the new file grants no more than uiMode: what it
// has instead is told in a note. False (errno) where it would grant more.
bool KeepMode(int iFile, mode_t uiMode, const std::string& rkPath,
    std::vector<std::string>& rkNotes)
{
    struct stat kNew;
    if (fstat(iFile, &kNew) != 0)
    {
        return false;
    }
    if ((kNew.st_mode & 07777) == uiMode || fchmod(iFile, uiMode) == 0)
    {
        return true;
    }
    const int iError = errno;
    if (fstat(iFile, &kNew) != 0 || (kNew.st_mode & 07777 & ~uiMode) != 0)
    {
        errno = iError;
        return false;
    }
    char acModes[64];
    snprintf(acModes, sizeof(acModes), "0%o (%s): it has 0%o", (unsigned)uiMode,
        strerror(iError), (unsigned)(kNew.st_mode & 07777));
    Note(rkNotes, rkPath, std::string(" without its permissions ") + acModes);
    return true;
}

// While it lives, a write past the process's file size limit fails with
// EFBIG instead of ending the program: SIGXFSZ, where its action is the
// default one (ending the program), is blocked in this thread, and one
// raised meanwhile is taken back. A program that ignores it or handles it
// itself is left to do so.
class SizeLimitSignal
{
public:
    SizeLimitSignal()
    {
        struct sigaction kAction;
        if (sigaction(SIGXFSZ, nullptr, &kAction) != 0 || (kAction.sa_flags & SA_SIGINFO)
            || kAction.sa_handler != SIG_DFL)
        {
            return;
        }
        sigset_t kSet;
        sigemptyset(&kSet);
        sigaddset(&kSet, SIGXFSZ);
        m_bBlocked = pthread_sigmask(SIG_BLOCK, &kSet, &m_kMask) == 0;
        m_bWasPending = m_bBlocked && IsPending();
    }
    ~SizeLimitSignal()
    {
        if (!m_bBlocked)
        {
            return;
        }
        if (!m_bWasPending && IsPending())
        {
            sigset_t kSet;
            sigemptyset(&kSet);
            sigaddset(&kSet, SIGXFSZ);
            const struct timespec kNow = {0, 0};
            sigtimedwait(&kSet, nullptr, &kNow);
        }
        pthread_sigmask(SIG_SETMASK, &m_kMask, nullptr);
    }
    SizeLimitSignal(const SizeLimitSignal&) = delete;
    SizeLimitSignal& operator=(const SizeLimitSignal&) = delete;

private:
    static bool IsPending()
    {
        sigset_t kPending;
        return sigpending(&kPending) == 0 && sigismember(&kPending, SIGXFSZ) == 1;
    }

    bool m_bBlocked = false;
    bool m_bWasPending = false;
    sigset_t m_kMask;
};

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
    if (kPlace.Expects && !(kPlace.Exists && SameFile(kPlace.File, kPlace.Expected)))
    {
        return Fail(acFilename,
            "the link leads to a file that has no name there (deleted, or in another mount "
            "namespace)", 0);
    }
    struct statx kFolder;
    if (statx(iFolder, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &kFolder) != 0)
    {
        return Fail(kTarget, "cannot look at its folder", errno);
    }
    const unsigned long long ullFixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    const bool bFixedFolder = (kFolder.stx_attributes & ullFixed) != 0;

    // The new file gets the permission bits of the one it replaces; a new
    // file those of any new file (0666 less the umask). The temporary file
    // is created with no more rights than that, and of a replacement with
    // no rights but its owner's until its owner and group are settled
    // (SettleRights).
    const struct stat& kStat = kPlace.File;
    mode_t uiCreateMode = 0666;
    const bool bReplaces = kPlace.Exists;
    if (bReplaces)
    {
        if (!S_ISREG(kStat.st_mode))
        {
            return Fail(kTarget, "not a regular file", 0);
        }
        // The kernel's rule for files in shared folders
        // (fs.protected_regular), applied whatever the machine's setting:
        // in a folder with the sticky bit that every user may write, a file
        // of neither this user nor the folder's owner is not saved over.
        // Another user may have made it there beforehand, with rights of
        // their choosing that the saved file would keep.
        const mode_t uiShared = S_ISVTX | S_IWOTH;
        if ((kFolder.stx_mode & uiShared) == uiShared && kStat.st_uid != geteuid()
            && kStat.st_uid != kFolder.stx_uid)
        {
            return Fail(kTarget,
                "another user's file in a shared folder (sticky, writable by all) is not "
                "saved over", 0);
        }
        // A file this process may not write stays as it is, even though
        // its folder would let it be replaced. Asked with the ids the
        // kernel opens files with (the effective ones), not the real ones.
        if (faccessat(iFolder, kPlace.Name.c_str(), W_OK, AT_EACCESS) != 0)
        {
            return Fail(kTarget, "the file is not writable", errno);
        }
        // Neither an append-only or immutable file nor a file in such a
        // folder can be replaced: nothing is made there that could not be
        // removed again.
        struct statx kFile;
        if (statx(kPlace.Entry, "", AT_EMPTY_PATH, STATX_TYPE, &kFile) == 0
            && (kFile.stx_attributes & ullFixed) != 0)
        {
            return Fail(kTarget, "the file is append-only or immutable", 0);
        }
        if (bFixedFolder)
        {
            return Fail(kTarget, "its folder is append-only or immutable", 0);
        }
        uiCreateMode &= kStat.st_mode & S_IRWXU;
    }

    const std::string kPrefix = TemporaryPrefix(kPlace.Name);
    const uid_t uiOwner = bReplaces ? kStat.st_uid : geteuid();
    RemoveLeftOversOfEarlierSaves(iFolder, kFolder, kPlace.Name, uiOwner);
    RemoveLeftTemporaries(iFolder, kPrefix, uiOwner);

    // A temporary file without a name where the file system has them and
    // this process can give it one: a killed save leaves nothing. Else a
    // named one, locked. Should the unnamed file turn out to have no way to
    // a name after all, the save is made again with a named one.
    std::vector<std::string> kNotes;
    bool bTryUnnamed = CanLinkUnnamed();
    const char* acStep = nullptr;
    for (;;)
    {
        std::string kTemporary;
        int iFile = -1;
        if (bTryUnnamed)
        {
            iFile = CreateUnnamedTemporary(iFolder, uiCreateMode);
        }
        const bool bUnnamed = iFile >= 0;
        if (!bUnnamed && (!bTryUnnamed || UnnamedUnsupported(errno)))
        {
            if (bFixedFolder)
            {
                return Fail(kTarget, "its folder is append-only or immutable", 0);
            }
            iFile = CreateNamedTemporary(iFolder, kPrefix, uiCreateMode, kTemporary);
        }
        if (iFile < 0)
        {
            return Fail(kTarget, "cannot create a temporary file in its folder", errno);
        }
        mode_t uiMode = kStat.st_mode & 07777;
        kNotes.clear();
        acStep = nullptr;
        if (bReplaces && !SettleRights(iFile, kPlace, uiMode, kNotes))
        {
            acStep = "cannot look at the temporary file";
            iError = errno;
        }
        else
        {
            SizeLimitSignal kSignal;
            if (!WriteAll(iFile, acBuffer, (size_t)iSize))
            {
                acStep = "cannot write";
                iError = errno;
            }
        }
        if (!acStep && bReplaces && !KeepMode(iFile, uiMode, kTarget, kNotes))
        {
            acStep = "cannot keep the permissions";
            iError = errno;
        }
        if (!acStep && fsync(iFile) != 0)
        {
            acStep = "cannot flush to the disk";
            iError = errno;
        }
        bool bNoWay = false;
        if (!acStep && bUnnamed
            && !NameUnnamed(iFile, iFolder, kPlace.Name, kPrefix, !bReplaces, kTemporary, bNoWay))
        {
            acStep = "cannot give the temporary file a name";
            iError = errno;
        }
        if (!acStep && !kTemporary.empty()
            && renameat(iFolder, kTemporary.c_str(), iFolder, kPlace.Name.c_str()) != 0)
        {
            acStep = "cannot replace the file";
            iError = errno;
        }
        if (acStep && !kTemporary.empty())
        {
            unlinkat(iFolder, kTemporary.c_str(), 0);
        }
        // The lock on a named temporary file lives with it until here; the
        // data are on the disk since the fsync.
        close(iFile);
        if (!(acStep && bNoWay))
        {
            break;
        }
        bTryUnnamed = false;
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
    if (bReplaces && kStat.st_nlink > 1)
    {
        const nlink_t uiOthers = kStat.st_nlink - 1;
        Note(kNotes, kTarget, ": its " + std::to_string(uiOthers) + " other name"
            + (uiOthers > 1 ? "s keep" : " keeps") + " the earlier content");
    }
    for (const std::string& rkNote : kNotes)
    {
        Report(rkNote);
    }
    return true;
}

}
