// System::Save where its surroundings are not the usual ones: without
// /proc, in a thread whose main thread has ended or that has a descriptor
// table of its own, against names another user planted, on exFAT (FUSE) and
// on a file system without chmod, with switched effective ids, on a mount
// with nosymfollow; root's killed saves of a user's file; file flags. The
// cases run the save in a child process (as root or as another user) and
// need root to set it up.
#include "SaveFaults.h"
#include "SaveUsers.h"

#include "Wm4System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef MS_NOSYMFOLLOW
#define MS_NOSYMFOLLOW 256
#endif

using namespace Wm4;

namespace
{
class SaveSurroundingsTest : public SaveSharedFolderTest
{
};

// As root, in the child: a mount namespace of its own, in which /proc is
// not mounted. Empty when done, else why not.
std::string LeaveProc()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        return std::string("no private mount namespace: ") + strerror(errno);
    }
    if (umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0)
    {
        return std::string("/proc stays: ") + strerror(errno);
    }
    return std::string();
}

// For the rest of the process, the system calls given fail with iError, as
// on a file system (or in a sandbox) that refuses them. False when that
// cannot be arranged.
bool RefuseCalls(const std::vector<int>& rkCalls, int iError)
{
    std::vector<struct sock_filter> kFilter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (int iCall : rkCalls)
    {
        kFilter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)iCall, 0, 1));
        kFilter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)iError));
    }
    kFilter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog kProgram = {(unsigned short)kFilter.size(), kFilter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &kProgram) == 0;
}

std::string Named(const std::string& rkPath, const std::string& rkName)
{
    return rkPath.substr(0, rkPath.rfind('/') + 1) + rkName;
}

// True when the bytes are UTF-8 cut nowhere inside a character.
bool IsWholeUtf8(const std::string& rkText)
{
    for (size_t i = 0; i < rkText.size();)
    {
        const unsigned char uc = (unsigned char)rkText[i];
        const size_t uiLength = uc < 0x80 ? 1 : (uc >> 5) == 0x6 ? 2 : (uc >> 4) == 0xe ? 3
            : (uc >> 3) == 0x1e ? 4 : 0;
        if (uiLength == 0 || i + uiLength > rkText.size())
        {
            return false;
        }
        for (size_t j = 1; j < uiLength; j++)
        {
            if (((unsigned char)rkText[i + j] & 0xc0) != 0x80)
            {
                return false;
            }
        }
        i += uiLength;
    }
    return true;
}

std::string Euros(int iCount)
{
    std::string kName;
    for (int i = 0; i < iCount; i++)
    {
        kName += "\xe2\x82\xac";
    }
    return kName;
}
}

TEST_F(SaveSurroundingsTest, WithoutProcTheAccessRulesAndAttributesAreKept)
{
    // uid nobody's 0660 file of group "users" with an ACL (the stranger may
    // read and write, the owning group nothing, the mask read and write)
    // and an attribute; saved by root and by its owner where /proc is not
    // mounted. Where the new file cannot take the ACL, the owning group's
    // rights are its entry's (none), never the mask's.
    const struct
    {
        const char* Name;
        Saver Who;
        bool RefuseAttributes;  // the new file takes no attributes
    } akCases[] = {
        {"root", gs_kRoot, false},
        {"the owner", gs_kNobodyOfUsers, false},
        {"the owner, the new file taking no attributes", gs_kNobodyOfUsers, true},
    };
    const std::string kAcl = AccessAcl(6, {{gs_uiStranger, 6}}, 0, 6, 0);
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kPath = MakeCaseFile(m_kRoot, iCase++, gs_uiNobody, 0755, gs_uiNobody,
            gs_uiUsers, 0660);
        const std::string kFresh = Named(kPath, "fresh.txt");
        if (setxattr(kPath.c_str(), "system.posix_acl_access", kAcl.data(), kAcl.size(), 0) != 0
            || setxattr(kPath.c_str(), "user.origin", "scanner", 7, 0) != 0)
        {
            GTEST_SKIP() << "no ACLs or attributes here: " << strerror(errno);
        }
        ASSERT_EQ(Octal(0660), Octal(StatOf(kPath).st_mode & 07777));

        Outcome kOutcome = RunAs(rkCase.Who, [&] {
            if (rkCase.RefuseAttributes && !RefuseCalls({__NR_fsetxattr}, EOPNOTSUPP))
            {
                return false;
            }
            return Save(kPath, "new") && Save(kFresh, "fresh");
        }, LeaveProc);
        if (kOutcome.Skipped)
        {
            GTEST_SKIP() << kOutcome.Why;
        }
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ("fresh", SaveFaults::ReadAll(kFresh));
        EXPECT_EQ(gs_uiNobody, StatOf(kPath).st_uid);
        EXPECT_EQ(gs_uiUsers, StatOf(kPath).st_gid);
        if (!rkCase.RefuseAttributes)
        {
            EXPECT_EQ("", kOutcome.Reports);
            EXPECT_EQ(kAcl, Attribute(kPath, "system.posix_acl_access"));
            EXPECT_EQ("scanner", Attribute(kPath, "user.origin"));
            EXPECT_EQ(Octal(0660), Octal(StatOf(kPath).st_mode & 07777));
        }
        else
        {
            EXPECT_EQ("(none)", Attribute(kPath, "system.posix_acl_access"));
            EXPECT_EQ(Octal(0600), Octal(StatOf(kPath).st_mode & 07777));
            EXPECT_EQ(0u, kOutcome.Reports.find("Saved " + kPath)) << kOutcome.Reports;
            EXPECT_NE(std::string::npos, kOutcome.Reports.find("system.posix_acl_access"))
                << kOutcome.Reports;
            EXPECT_NE(std::string::npos, kOutcome.Reports.find("user.origin"))
                << kOutcome.Reports;
        }
        EXPECT_EQ((std::vector<std::string>{"fresh.txt", "track.txt"}),
            [&] {
                std::vector<std::string> kNames = SaveFaults::Entries(Named(kPath, ""));
                std::sort(kNames.begin(), kNames.end());
                return kNames;
            }());
    }
}

namespace
{
enum ThreadWay
{
    MAIN_THREAD_ENDED,    // the main thread ended with pthread_exit
    OWN_DESCRIPTORS       // the thread has a descriptor table of its own
};

struct ThreadSave
{
    ThreadWay Way;
    std::string Path;     // saved over
    std::string Fresh;    // saved new
    std::string Other;    // a file the program has open meanwhile
    std::vector<int> Copies;  // the other file's descriptors
};

void* SaveInThread(void* pvSave)
{
    ThreadSave& rkSave = *(ThreadSave*)pvSave;
    if (rkSave.Way == OWN_DESCRIPTORS)
    {
        // The main thread's table keeps the other file under every number
        // below 64; this thread's table has those numbers free, so the
        // save's descriptors get them.
        if (unshare(CLONE_FILES) != 0)
        {
            FinishChild(false);
        }
        for (int iCopy : rkSave.Copies)
        {
            close(iCopy);
        }
    }
    FinishChild(Save(rkSave.Path, "new") && Save(rkSave.Fresh, "fresh"));
}

// In the child: saves in a second thread, the way given.
bool SaveFromThread(ThreadSave& rkSave)
{
    if (rkSave.Way == OWN_DESCRIPTORS)
    {
        int iOther = open(rkSave.Other.c_str(), O_RDONLY | O_CLOEXEC);
        for (int i = 3; iOther >= 0 && i < 64; i++)
        {
            if (fcntl(i, F_GETFD) < 0 && dup2(iOther, i) == i)
            {
                rkSave.Copies.push_back(i);
            }
        }
    }
    pthread_t kThread;
    if (pthread_create(&kThread, nullptr, &SaveInThread, &rkSave) != 0)
    {
        return false;
    }
    if (rkSave.Way == MAIN_THREAD_ENDED)
    {
        // As pthread_exit ends it, without the unwinding the test's
        // frames would catch.
        syscall(SYS_exit, 0);
    }
    pthread_join(kThread, nullptr);
    return false;
}
}

TEST_F(SaveSurroundingsTest, SavesInAThreadWhoseMainThreadEndedOrWithItsOwnDescriptorsLandWhole)
{
    const struct
    {
        const char* Name;
        ThreadWay Way;
        Saver Who;
    } akCases[] = {
        {"the main thread ended, root", MAIN_THREAD_ENDED, gs_kRoot},
        {"the main thread ended, a user", MAIN_THREAD_ENDED, gs_kNobody},
        {"own descriptor table, root", OWN_DESCRIPTORS, gs_kRoot},
        {"own descriptor table, a user", OWN_DESCRIPTORS, gs_kNobody},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        ThreadSave kSave;
        kSave.Way = rkCase.Way;
        kSave.Path = MakeCaseFile(m_kRoot, iCase++, gs_uiNobody, 0755, gs_uiNobody, gs_uiNobody,
            0644);
        kSave.Fresh = Named(kSave.Path, "fresh.txt");
        kSave.Other = Named(kSave.Path, "other.txt");
        MakeFile(kSave.Other, "other", gs_uiNobody, gs_uiNobody, 0644);

        Outcome kOutcome = RunAs(rkCase.Who, [&] { return SaveFromThread(kSave); });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kSave.Path));
        EXPECT_EQ("fresh", SaveFaults::ReadAll(kSave.Fresh));
        EXPECT_EQ("other", SaveFaults::ReadAll(kSave.Other));
        EXPECT_EQ(1u, StatOf(kSave.Other).st_nlink);
        EXPECT_EQ(3u, SaveFaults::Entries(Named(kSave.Path, "")).size());
    }
}

TEST_F(SaveSurroundingsTest, NamesAnotherUserPlantedInASharedFolderDoNotStopASave)
{
    // In a sticky folder every user may write, another user has made every
    // numbered temporary name of the user's file (and of a file still to
    // be made): the saves go on, the planted names stay as they were.
    const struct
    {
        const char* Name;
        const char* File;
        bool Unnamed;  // files without a name are to be had
    } akCases[] = {
        {"a file saved over", "notes.txt", true},
        {"a file saved over, named temporaries", "notes.txt", false},
        {"a new file, named temporaries", "fresh.txt", false},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kWork = MakeFolder(m_kRoot + "/" + std::to_string(iCase++), 0, 01777);
        const std::string kPath = kWork + "/" + rkCase.File;
        MakeFile(kWork + "/notes.txt", "earlier", gs_uiNobody, gs_uiNobody, 0644);
        for (int i = 0; i < 64; i++)
        {
            char acNumber[16];
            snprintf(acNumber, sizeof(acNumber), "%06d", i);
            MakeFile(kWork + "/." + rkCase.File + ".tmp-" + acNumber, "planted", gs_uiStranger,
                gs_uiStranger, 0644);
        }

        Outcome kOutcome = RunAs(gs_kNobody, [&] {
            return (rkCase.Unnamed || SaveFaults::RefuseUnnamedFiles()) && Save(kPath, "new");
        });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(gs_uiNobody, StatOf(kPath).st_uid);
        const std::vector<std::string> kEntries = SaveFaults::Entries(kWork);
        EXPECT_EQ(std::string(rkCase.File) == "notes.txt" ? 65u : 66u, kEntries.size());
        for (const std::string& rkEntry : kEntries)
        {
            if (rkEntry[0] == '.')
            {
                EXPECT_EQ(gs_uiStranger, StatOf(kWork + "/" + rkEntry).st_uid) << rkEntry;
                EXPECT_EQ("planted", SaveFaults::ReadAll(kWork + "/" + rkEntry)) << rkEntry;
            }
        }
    }
}

namespace
{
// A file system of its own on a loop device under the folder given,
// unmounted at the end: exFAT through FUSE for every user (every file 0777,
// root's, whoever writes it), or btrfs or XFS through the kernel. Path() is
// empty where it cannot be had here (Why()).
enum LoopKind
{
    EXFAT_FUSE,
    BTRFS,
    XFS
};

class LoopMount
{
public:
    LoopMount(const std::string& rkFolder, LoopKind eKind)
    {
        const char* acName = eKind == EXFAT_FUSE ? "exfat" : eKind == BTRFS ? "btrfs" : "xfs";
        const std::string kMake = std::string("mkfs.") + acName;
        const std::string kMounter = eKind == EXFAT_FUSE ? "mount.exfat-fuse" : "mount";
        if (system(("command -v " + kMake + " >/dev/null && command -v " + kMounter
                       + " >/dev/null && command -v losetup >/dev/null").c_str()) != 0)
        {
            m_kWhy = "no " + kMake + " or " + kMounter + " (exfatprogs, exfat-fuse, "
                "btrfs-progs, xfsprogs)";
            return;
        }
        const std::string kImage = rkFolder + "/" + acName + ".img";
        const std::string kMount = rkFolder + "/" + acName;
        // Sparse: XFS needs 300 MiB at least, of which little is written.
        if (mkdir(kMount.c_str(), 0755) != 0
            || system(("truncate -s " + std::string(eKind == EXFAT_FUSE ? "16M" : "320M") + " '"
                          + kImage + "' && " + kMake + " '" + kImage + "' >/dev/null 2>&1")
                          .c_str()) != 0)
        {
            m_kWhy = "cannot make a " + std::string(acName) + " image";
            return;
        }
        FILE* pkLoop = popen(("losetup -f --show '" + kImage + "' 2>/dev/null").c_str(), "r");
        char acLoop[64] = {};
        if (!pkLoop || !fgets(acLoop, sizeof(acLoop), pkLoop))
        {
            if (pkLoop)
            {
                pclose(pkLoop);
            }
            m_kWhy = "no loop device";
            return;
        }
        pclose(pkLoop);
        m_kLoop = acLoop;
        m_kLoop.erase(m_kLoop.find_last_not_of("\n") + 1);
        const std::string kHow = eKind == EXFAT_FUSE ? "mount.exfat-fuse -o allow_other,umask=0"
                                                     : std::string("mount -t ") + acName;
        if (system((kHow + " '" + m_kLoop + "' '" + kMount + "' >/dev/null 2>&1").c_str()) != 0)
        {
            m_kWhy = "cannot mount " + std::string(acName);
            return;
        }
        m_kPath = kMount;
    }
    ~LoopMount()
    {
        if (!m_kPath.empty() && system(("umount '" + m_kPath + "'").c_str()) != 0)
        {
            ADD_FAILURE() << "cannot unmount " << m_kPath;
        }
        if (!m_kLoop.empty() && system(("losetup -d '" + m_kLoop + "'").c_str()) != 0)
        {
            ADD_FAILURE() << "cannot let go of " << m_kLoop;
        }
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    const std::string& Path() const { return m_kPath; }
    const std::string& Why() const { return m_kWhy; }

private:
    std::string m_kPath, m_kLoop, m_kWhy;
};
}

TEST_F(SaveSurroundingsTest, OnExFatEveryUserSavesAsAPlainWriteWould)
{
    // Every file there is 0777 and root's, whoever writes it, and no chmod
    // of another's file is allowed; names are characters (UTF-16), so half
    // of one is refused.
    LoopMount kExFat(m_kRoot, EXFAT_FUSE);
    if (kExFat.Path().empty())
    {
        GTEST_SKIP() << kExFat.Why();
    }
    const std::string kLong = Euros(70);
    const struct
    {
        const char* Name;
        Saver Who;
        std::string File;
    } akCases[] = {
        {"a user", gs_kNobody, "track.txt"},
        {"root", gs_kRoot, "track.txt"},
        {"a user, a long name of euro signs", gs_kNobody, kLong},
        {"root, a long name of euro signs", gs_kRoot, kLong},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kWork = kExFat.Path() + "/" + std::to_string(iCase++);
        ASSERT_EQ(0, mkdir(kWork.c_str(), 0777));
        const std::string kPath = kWork + "/" + rkCase.File;
        for (const char* acStep : {"new", "saved over"})
        {
            SCOPED_TRACE(acStep);
            Outcome kOutcome = RunAs(rkCase.Who, [&] { return Save(kPath, acStep); });
            ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
            EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
            EXPECT_EQ(acStep, SaveFaults::ReadAll(kPath));
            EXPECT_EQ(std::vector<std::string>{rkCase.File}, SaveFaults::Entries(kWork));
        }
    }
}

TEST_F(SaveSurroundingsTest, WithoutChmodASaveThatGrantsNoMoreStillLands)
{
    // chmod answers ENOSYS, as on a file system without it, even for root:
    // a save that needs no change of the bits makes none; one that cannot
    // get them grants less, and says so.
    const struct
    {
        const char* Name;
        Saver Who;
        mode_t Mode;
        mode_t NewMode;
        const char* Report;
    } akCases[] = {
        {"root, the bits kept as they are", gs_kRoot, 0600, 0600, nullptr},
        {"the owner, the bits kept as they are", gs_kNobody, 0600, 0600, nullptr},
        {"root, bits the file system cannot give", gs_kRoot, 0644, 0600, "permissions"},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kPath = MakeCaseFile(m_kRoot, iCase++, gs_uiNobody, 0755,
            rkCase.Who.Uid, rkCase.Who.Gid, rkCase.Mode);
        Outcome kOutcome = RunAs(rkCase.Who, [&] {
            umask(022);
            return RefuseCalls({__NR_chmod, __NR_fchmod, __NR_fchmodat, 452 /* fchmodat2 */},
                       ENOSYS)
                && Save(kPath, "new");
        });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(Octal(rkCase.NewMode), Octal(StatOf(kPath).st_mode & 07777));
        EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(Named(kPath, "")));
        ExpectReport(kOutcome, kPath, rkCase.Report);
    }
}

TEST_F(SaveSurroundingsTest, TheEffectiveIdsDecideWhatMayBeSavedOver)
{
    // Real ids root, effective ids nobody's (a set-user-ID program the
    // other way round): nobody's read-only file, and another user's file in
    // a folder nobody may write, stay as they are.
    const struct
    {
        const char* Name;
        uid_t FolderOwner;
        mode_t FolderMode;
        uid_t Owner;
        mode_t Mode;
    } akCases[] = {
        {"its own read-only file", gs_uiNobody, 0755, gs_uiNobody, 0444},
        {"another user's file in an open folder", 0, 0777, gs_uiStranger, 0644},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kPath = MakeCaseFile(m_kRoot, iCase++, rkCase.FolderOwner,
            rkCase.FolderMode, rkCase.Owner, rkCase.Owner, rkCase.Mode);
        Outcome kOutcome = RunAs(gs_kRoot, [&] {
            return setgroups(0, nullptr) == 0 && setresgid(0, gs_uiNobody, 0) == 0
                && setresuid(0, gs_uiNobody, 0) == 0 && Save(kPath, "new");
        });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_FALSE(kOutcome.Saved);
        EXPECT_EQ(0u, kOutcome.Reports.find("Cannot save " + kPath)) << kOutcome.Reports;
        EXPECT_EQ("earlier", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(rkCase.Owner, StatOf(kPath).st_uid);
        EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(Named(kPath, "")));
    }
}

TEST_F(SaveSurroundingsTest, LinksOnANoSymFollowMountAreNotFollowed)
{
    // A mount with nosymfollow holds a link to a file outside it and a link
    // to a folder outside it: the kernel follows neither, nor does a save.
    const std::string kWork = MakeFolder(m_kRoot + "/work", 0, 0755);
    const std::string kMount = MakeFolder(kWork + "/mount", 0, 0755);
    const std::string kOutside = MakeFolder(kWork + "/outside", 0, 0755);
    MakeFile(kOutside + "/track.txt", "earlier", 0, 0, 0644);
    for (const std::string& rkThrough : {std::string("link.txt"), std::string("folder/track.txt")})
    {
        SCOPED_TRACE(rkThrough);
        Outcome kOutcome = RunAs(gs_kRoot, [&] { return Save(kMount + "/" + rkThrough, "new"); },
            [&] {
                if (unshare(CLONE_NEWNS) != 0
                    || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || mount("tmpfs", kMount.c_str(), "tmpfs", MS_NOSYMFOLLOW, "size=1m") != 0)
                {
                    return std::string("no nosymfollow mount here: ") + strerror(errno);
                }
                if (symlink((kOutside + "/track.txt").c_str(), (kMount + "/link.txt").c_str()) != 0
                    || symlink(kOutside.c_str(), (kMount + "/folder").c_str()) != 0)
                {
                    return std::string("no links: ") + strerror(errno);
                }
                return std::string();
            });
        if (kOutcome.Skipped)
        {
            GTEST_SKIP() << kOutcome.Why;
        }
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
        EXPECT_FALSE(kOutcome.Saved);
        EXPECT_NE(std::string::npos, kOutcome.Reports.find("Cannot save")) << kOutcome.Reports;
        EXPECT_EQ("earlier", SaveFaults::ReadAll(kOutside + "/track.txt"));
        EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kOutside));
    }
}

TEST_F(SaveSurroundingsTest, KilledSavesOnNamedTemporariesLeaveNothingAfterTheNextSave)
{
    // Saves killed part-way (at a write past a size limit) on a file system
    // without files without a name, then one saved whole: root's of a
    // user's file (its temporary files are the user's from the start), and
    // a user's of a long name of euro signs (the temporary's name is cut,
    // at a character's boundary).
    const struct
    {
        const char* Name;
        Saver Who;
        uid_t FolderOwner;
        std::string File;
    } akCases[] = {
        {"root, a user's file in root's folder", gs_kRoot, 0, "track.txt"},
        {"root, a user's file in the user's folder", gs_kRoot, gs_uiNobody, "track.txt"},
        {"a user, a long name", gs_kNobody, gs_uiNobody, Euros(70)},
    };
    const std::string kWhole(64 * 1024, 'w');
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kWork = MakeFolder(m_kRoot + "/" + std::to_string(iCase++),
            rkCase.FolderOwner, 0755);
        const std::string kPath = kWork + "/" + rkCase.File;
        MakeFile(kPath, "earlier", gs_uiNobody, gs_uiNobody, 0644);
        auto SaveWhole = [&] { return SaveFaults::RefuseUnnamedFiles() && Save(kPath, kWhole); };
        for (int iKill = 0; iKill < 3; iKill++)
        {
            Outcome kKilled = KilledMidSaveAs(rkCase.Who, kWhole.size(), SaveWhole);
            EXPECT_FALSE(kKilled.Ran) << "the save was not killed: " << kKilled.Reports;
        }
        EXPECT_EQ("earlier", SaveFaults::ReadAll(kPath));
        for (const std::string& rkLeft : SaveFaults::Entries(kWork))
        {
            EXPECT_TRUE(IsWholeUtf8(rkLeft)) << "a name cut inside a character: " << rkLeft;
        }

        Outcome kNext = RunAs(rkCase.Who, SaveWhole);
        ASSERT_TRUE(kNext.Ran) << kNext.Why;
        EXPECT_TRUE(kNext.Saved) << kNext.Reports;
        EXPECT_TRUE(kWhole == SaveFaults::ReadAll(kPath));
        EXPECT_EQ(gs_uiNobody, StatOf(kPath).st_uid);
        EXPECT_EQ(std::vector<std::string>{rkCase.File}, SaveFaults::Entries(kWork));
    }
}

namespace
{
// Flags and project id of a file; false where neither can be read.
bool FlagsOf(const std::string& rkPath, int& riFlags, unsigned& ruiProject)
{
    int iFile = open(rkPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct fsxattr kX;
    memset(&kX, 0, sizeof(kX));
    riFlags = 0;
    const bool bFlags = iFile >= 0 && ioctl(iFile, FS_IOC_GETFLAGS, &riFlags) == 0;
    const bool bX = iFile >= 0 && ioctl(iFile, FS_IOC_FSGETXATTR, &kX) == 0;
    ruiProject = kX.fsx_projid;
    if (iFile >= 0)
    {
        close(iFile);
    }
    return bFlags || bX;
}

// Gives the empty file as many of the flags as this file system holds
// (no copy on write is taken by an empty file only) and the project id
// where it holds one; what it holds is answered.
void GiveFlags(const std::string& rkPath, const std::vector<int>& rkFlags, unsigned uiProject,
    int& riHeld, bool& rbProject)
{
    riHeld = 0;
    rbProject = false;
    int iFile = open(rkPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFile < 0)
    {
        return;
    }
    for (int iFlag : rkFlags)
    {
        int iFlags = 0, iBack = 0;
        if (ioctl(iFile, FS_IOC_GETFLAGS, &iFlags) == 0)
        {
            iFlags |= iFlag;
            if (ioctl(iFile, FS_IOC_SETFLAGS, &iFlags) == 0
                && ioctl(iFile, FS_IOC_GETFLAGS, &iBack) == 0 && (iBack & iFlag) != 0)
            {
                riHeld |= iFlag;
            }
        }
    }
    struct fsxattr kX;
    if (ioctl(iFile, FS_IOC_FSGETXATTR, &kX) == 0)
    {
        kX.fsx_projid = uiProject;
        rbProject = ioctl(iFile, FS_IOC_FSSETXATTR, &kX) == 0
            && ioctl(iFile, FS_IOC_FSGETXATTR, &kX) == 0 && kX.fsx_projid == uiProject;
    }
    close(iFile);
}
}

TEST_F(SaveSurroundingsTest, FileFlagsAndTheProjectIdAreCarried)
{
    // uid nobody's file with the flags the file system holds, of no dump,
    // secure deletion, undeletable, no access time, synchronous updates,
    // compression, no copy on write, and a project id: a save by root and
    // by the owner keeps them. On the test's own file system, and on btrfs
    // (no copy on write) and XFS (project ids) where they can be mounted.
    // Compression and no copy on write exclude each other on btrfs.
    const std::vector<std::vector<int>> kFlagSets = {
        {FS_NODUMP_FL, FS_SECRM_FL, FS_UNRM_FL, FS_NOATIME_FL, FS_SYNC_FL, FS_COMPR_FL},
        {FS_NOCOW_FL}};
    const unsigned uiProject = 42;
    std::unique_ptr<LoopMount> apkMounts[] = {nullptr,
        std::unique_ptr<LoopMount>(new LoopMount(m_kRoot, BTRFS)),
        std::unique_ptr<LoopMount>(new LoopMount(m_kRoot, XFS))};
    bool bAnyHeld = false;
    int iCase = 0;
    for (const auto& rkMount : apkMounts)
    {
        const std::string kWhere = rkMount ? rkMount->Path() : m_kRoot;
        if (kWhere.empty())
        {
            GTEST_LOG_(INFO) << "not tried: " << rkMount->Why();
            continue;
        }
        for (size_t uiCase = 0; uiCase < 2 * kFlagSets.size(); uiCase++)
        {
            const Saver& rkWho = uiCase % 2 == 0 ? gs_kRoot : gs_kNobody;
            const std::vector<int>& kFlags = kFlagSets[uiCase / 2];
            SCOPED_TRACE(kWhere + (rkWho.Uid == 0 ? ", root" : ", the owner") + ", flag set "
                + std::to_string(uiCase / 2));
            const std::string kPath = MakeCaseFile(kWhere, iCase++, gs_uiNobody, 0755,
                gs_uiNobody, gs_uiNobody, 0644);
            ASSERT_EQ(0, truncate(kPath.c_str(), 0));
            int iHeld = 0;
            bool bProject = false;
            GiveFlags(kPath, kFlags, uiProject, iHeld, bProject);
            if (iHeld == 0 && !bProject)
            {
                continue;
            }
            bAnyHeld = true;
            SaveFaults::WriteAll(kPath, "earlier");

            Outcome kOutcome = RunAs(rkWho, [&] { return Save(kPath, "new"); });
            ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
            EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
            EXPECT_EQ("", kOutcome.Reports);
            EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
            int iAfter = 0;
            unsigned uiAfter = 0;
            EXPECT_TRUE(FlagsOf(kPath, iAfter, uiAfter));
            char acFlags[64];
            snprintf(acFlags, sizeof(acFlags), "0x%x of 0x%x", (unsigned)(iAfter & iHeld),
                (unsigned)iHeld);
            EXPECT_EQ(iHeld, iAfter & iHeld) << acFlags;
            if (bProject)
            {
                EXPECT_EQ(uiProject, uiAfter);
            }
        }
    }
    if (!bAnyHeld)
    {
        GTEST_SKIP() << "no file system here holds any of the flags";
    }
}
