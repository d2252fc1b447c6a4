// The save tests' other users: a child process that saves as another
// user (root sets it up), the report lines it gave, folders and files of
// given owners and modes, ACLs in the kernel's form. Shared by the save
// tests that need root.
#pragma once

#include "SaveFaults.h"

#include "Wm4System.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
using namespace Wm4;

const uid_t gs_uiNobody = 65534;
const gid_t gs_uiUsers = 100;
const uid_t gs_uiStranger = 4242;  // a user no file of the test belongs to

// Every report line of the process, the last one at the end.
inline std::string& Reports()
{
    static std::string s_kReports;
    return s_kReports;
}

inline void KeepReport(const char* acText)
{
    Reports() += acText;
    Reports() += "\n";
}

// Who saves: root stays root; another user with its primary group and
// the supplementary groups given.
struct Saver
{
    uid_t Uid;
    gid_t Gid;
    std::vector<gid_t> Groups;
};

const Saver gs_kRoot = {0, 0, {}};
const Saver gs_kNobody = {gs_uiNobody, gs_uiNobody, {}};
const Saver gs_kNobodyOfUsers = {gs_uiNobody, gs_uiNobody, {gs_uiUsers}};

// Writes the whole text to the pipe.
inline void Send(int iPipe, const std::string& rkText)
{
    SaveFaults::Detail::WriteAll(iPipe, rkText);
}

// Reads the pipe to its end.
inline std::string ReceiveAll(int iPipe)
{
    std::string kText;
    char acBuffer[512];
    ssize_t iRead;
    while ((iRead = read(iPipe, acBuffer, sizeof(acBuffer))) != 0)
    {
        if (iRead < 0 && errno != EINTR)
        {
            break;
        }
        if (iRead > 0)
        {
            kText.append(acBuffer, (size_t)iRead);
        }
    }
    return kText;
}

struct Outcome
{
    bool Ran = false;      // the child ran the save to its end
    bool Saved = false;    // the save's answer
    bool Skipped = false;  // what the case needs is not to be had here (Why)
    std::string Reports;   // its report lines
    std::string Why;       // why it did not run
};

// A save that reports acReport (after its "Saved <path>" line), or that
// reports nothing when acReport is null.
inline void ExpectReport(const Outcome& rkOutcome, const std::string& rkPath, const char* acReport)
{
    if (acReport)
    {
        EXPECT_EQ(0u, rkOutcome.Reports.find("Saved " + rkPath)) << rkOutcome.Reports;
        EXPECT_NE(std::string::npos, rkOutcome.Reports.find(acReport)) << rkOutcome.Reports;
    }
    else
    {
        EXPECT_EQ("", rkOutcome.Reports);
    }
}

// The child's end of the pipe to the test.
inline int& ChildPipe()
{
    static int s_iPipe = -1;
    return s_iPipe;
}

// Ends the child with the save's answer and its report lines; for a save
// that does not return to RunAs (made in a thread while the main thread
// has ended, say).
[[noreturn]] inline void FinishChild(bool bSaved)
{
    Send(ChildPipe(), (bSaved ? "t" : "f") + Reports());
    _exit(0);
}

// Runs the save in a child process as the saver, with the report hook of
// the test; the child is ended by an alarm should it hang. rkFirst, where
// given, runs before, still as root (to make a mount namespace, say): an
// answer that is not empty says why the case cannot be had here, and the
// save is skipped.
inline Outcome RunAs(const Saver& rkSaver, const std::function<bool()>& rkSave,
    const std::function<std::string()>& rkFirst = nullptr)
{
    Outcome kOutcome;
    int aiPipe[2];
    if (pipe(aiPipe) != 0)
    {
        kOutcome.Why = "no pipe";
        return kOutcome;
    }
    fflush(nullptr);
    pid_t iChild = fork();
    if (iChild == 0)
    {
        close(aiPipe[0]);
        ChildPipe() = aiPipe[1];
        alarm(60);
        std::string kMessage;
        const std::string kFirst = rkFirst ? rkFirst() : std::string();
        if (!kFirst.empty())
        {
            kMessage = "k" + kFirst;
        }
        else if (rkSaver.Uid != geteuid()
            && (setgroups(rkSaver.Groups.size(), rkSaver.Groups.data()) != 0
                || setgid(rkSaver.Gid) != 0 || setuid(rkSaver.Uid) != 0))
        {
            kMessage = std::string("scannot become the saver: ") + strerror(errno);
        }
        else
        {
            Reports().clear();
            System::SetSaveReport(&KeepReport);
            FinishChild(rkSave());
        }
        Send(aiPipe[1], kMessage);
        _exit(0);
    }
    close(aiPipe[1]);
    const std::string kMessage = ReceiveAll(aiPipe[0]);
    close(aiPipe[0]);
    int iStatus = 0;
    if (iChild < 0 || waitpid(iChild, &iStatus, 0) != iChild || !WIFEXITED(iStatus)
        || kMessage.empty())
    {
        kOutcome.Why = "the child did not end normally";
        return kOutcome;
    }
    if (kMessage[0] == 's' || kMessage[0] == 'k')
    {
        kOutcome.Skipped = kMessage[0] == 'k';
        kOutcome.Why = kMessage.substr(1);
        return kOutcome;
    }
    kOutcome.Ran = true;
    kOutcome.Saved = kMessage[0] == 't';
    kOutcome.Reports = kMessage.substr(1);
    return kOutcome;
}

// Runs rkSave as the saver with a file size limit of half of uiBytes and a
// SIGXFSZ that kills the process: the save is killed half-way through
// writing its temporary, as a power cut or a kill would leave it.
inline Outcome KilledMidSaveAs(const Saver& rkSaver, size_t uiBytes,
    const std::function<bool()>& rkSave)
{
    return RunAs(rkSaver, [&] {
        struct sigaction kAction;
        memset(&kAction, 0, sizeof(kAction));
        kAction.sa_handler = SaveFaults::Detail::KillSelf;
        sigaction(SIGXFSZ, &kAction, nullptr);
        struct rlimit kLimit = {uiBytes / 2, uiBytes / 2};
        return setrlimit(RLIMIT_FSIZE, &kLimit) == 0 && rkSave();
    });
}

inline bool Save(const std::string& rkPath, const std::string& rkBytes)
{
    return System::Save(rkPath.c_str(), rkBytes.data(), (int)rkBytes.size());
}

inline struct stat StatOf(const std::string& rkPath)
{
    struct stat kStat;
    memset(&kStat, 0, sizeof(kStat));
    lstat(rkPath.c_str(), &kStat);
    return kStat;
}

inline bool Exists(const std::string& rkPath)
{
    struct stat kStat;
    return lstat(rkPath.c_str(), &kStat) == 0;
}

// A folder of the given owner and mode (01777: shared by every user).
inline std::string MakeFolder(const std::string& rkPath, uid_t uiOwner, mode_t uiMode)
{
    if (mkdir(rkPath.c_str(), 0700) != 0 || chown(rkPath.c_str(), uiOwner, uiOwner) != 0
        || chmod(rkPath.c_str(), uiMode) != 0)
    {
        ADD_FAILURE() << "cannot make " << rkPath << ": " << strerror(errno);
    }
    return rkPath;
}

inline void MakeFile(const std::string& rkPath, const std::string& rkBytes, uid_t uiOwner,
    gid_t uiGroup, mode_t uiMode)
{
    SaveFaults::WriteAll(rkPath, rkBytes);
    if (chown(rkPath.c_str(), uiOwner, uiGroup) != 0 || chmod(rkPath.c_str(), uiMode) != 0)
    {
        ADD_FAILURE() << "cannot set up " << rkPath << ": " << strerror(errno);
    }
}

// A folder of its own for case iCase under rkRoot (of the owner and mode
// given) holding "track.txt" (of the owner, group and mode given, content
// "earlier"); the file's path.
inline std::string MakeCaseFile(const std::string& rkRoot, int iCase, uid_t uiFolderOwner,
    mode_t uiFolderMode, uid_t uiOwner, gid_t uiGroup, mode_t uiMode)
{
    const std::string kPath = MakeFolder(rkRoot + "/" + std::to_string(iCase), uiFolderOwner,
        uiFolderMode) + "/track.txt";
    MakeFile(kPath, "earlier", uiOwner, uiGroup, uiMode);
    return kPath;
}

class SaveSharedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "needs root, to save as a second user";
        }
        // Under the test's temporary folder, or under /tmp where another
        // user cannot reach that one.
        for (const std::string& rkParent : {::testing::TempDir(), std::string("/tmp")})
        {
            m_pkFolder.reset(new SaveFaults::Folder(rkParent));
            m_kRoot = m_pkFolder->Path();
            if (!m_kRoot.empty()
                && RunAs(gs_kNobody, [&] { return access(m_kRoot.c_str(), X_OK) == 0; }).Saved)
            {
                return;
            }
        }
        GTEST_SKIP() << "no folder here that another user can reach";
    }

    void TearDown() override { m_pkFolder.reset(); }

    std::unique_ptr<SaveFaults::Folder> m_pkFolder;
    std::string m_kRoot;
};

inline std::string Octal(mode_t uiMode)
{
    char acText[16];
    snprintf(acText, sizeof(acText), "0%o", (unsigned)uiMode);
    return acText;
}

// A POSIX access ACL in the kernel's extended-attribute form: the owner,
// named users, the owning group, the mask and others.
inline std::string AccessAcl(unsigned uiOwner, const std::vector<std::pair<uid_t, unsigned>>& rkUsers,
    unsigned uiGroup, unsigned uiMask, unsigned uiOther)
{
    std::string kAcl;
    auto Put = [&](uint32_t uiValue, size_t uiBytes) {
        for (size_t i = 0; i < uiBytes; i++)
        {
            kAcl += (char)((uiValue >> (8 * i)) & 0xff);
        }
    };
    auto Entry = [&](uint16_t uiTag, unsigned uiPerm, uint32_t uiId) {
        Put(uiTag, 2);
        Put(uiPerm, 2);
        Put(uiId, 4);
    };
    Put(2, 4);
    Entry(0x01, uiOwner, 0xffffffffu);
    for (const auto& rkUser : rkUsers)
    {
        Entry(0x02, rkUser.second, rkUser.first);
    }
    Entry(0x04, uiGroup, 0xffffffffu);
    Entry(0x10, uiMask, 0xffffffffu);
    Entry(0x20, uiOther, 0xffffffffu);
    return kAcl;
}

inline std::string Attribute(const std::string& rkPath, const char* acName)
{
    char acValue[1024];
    ssize_t iSize = lgetxattr(rkPath.c_str(), acName, acValue, sizeof(acValue));
    return iSize < 0 ? std::string("(none)") : std::string(acValue, (size_t)iSize);
}
}
