// Saves over an earlier file under faults, each save in a child process:
// the file system fills during the save (a small file size limit, the
// program ignoring SIGXFSZ or leaving it at its default action), the
// folder is read-only (the child runs as "nobody" when the tests run as
// root), and the child is killed part-way through the save. After each the
// earlier file must be there byte for byte with no temporary file beside
// it; the first two must answer false and log a line naming the file.
// Shared by the tests of every library whose saves replace files.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Wm4System.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SaveFaults
{

// One save of the table: its name is the target's file name (the
// extension picks the format where the save looks at it).
struct SaveCase
{
    std::string Name;
    std::function<bool(const std::string& rkPath)> Save;
};

// The last logged line of the process, read in the child after the save.
typedef std::function<std::string()> LastLog;

// For the engine's own tests, which have no log: keeps the last report of
// a failed save while it lives.
class ReportCapture
{
public:
    ReportCapture()
    {
        Last().clear();
        Wm4::System::SetSaveReport(&Keep);
    }
    ~ReportCapture() { Wm4::System::SetSaveReport(nullptr); }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    static std::string& Last()
    {
        static std::string s_kLast;
        return s_kLast;
    }
    static LastLog AsLastLog()
    {
        return [] { return Last(); };
    }

private:
    static void Keep(const char* acText) { Last() = acText; }
};

inline std::string ReadAll(const std::string& rkPath)
{
    std::ifstream kFile(rkPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(kFile), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& rkPath, const std::string& rkBytes)
{
    std::ofstream kFile(rkPath, std::ios::binary | std::ios::trunc);
    kFile << rkBytes;
}

// The names in a folder, "." and ".." left out.
inline std::vector<std::string> Entries(const std::string& rkFolder)
{
    std::vector<std::string> kNames;
    if (DIR* pkDir = opendir(rkFolder.c_str()))
    {
        while (struct dirent* pkEntry = readdir(pkDir))
        {
            std::string kName = pkEntry->d_name;
            if (kName != "." && kName != "..")
            {
                kNames.push_back(kName);
            }
        }
        closedir(pkDir);
    }
    return kNames;
}

// A new folder under the parent (by default the test's temporary folder),
// open to every user (the read-only case's child is not its owner), removed
// at the end.
class Folder
{
public:
    explicit Folder(std::string kParent = ::testing::TempDir())
    {
        if (kParent.empty() || kParent.back() != '/')
        {
            kParent += "/";
        }
        std::string kTemplate = kParent + "savefaultsXXXXXX";
        std::vector<char> kName(kTemplate.begin(), kTemplate.end());
        kName.push_back('\0');
        if (mkdtemp(kName.data()))
        {
            m_kPath = kName.data();
            chmod(m_kPath.c_str(), 0755);
        }
    }
    ~Folder()
    {
        if (!m_kPath.empty())
        {
            std::string kCommand = "chmod -R u+rwx '" + m_kPath + "'; rm -rf '" + m_kPath + "'";
            if (system(kCommand.c_str()) != 0)
            {
                ADD_FAILURE() << "cannot remove " << m_kPath;
            }
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_kPath; }

private:
    std::string m_kPath;
};

// For the rest of the process, files without a name (O_TMPFILE) fail to
// open as on a file system that has none (EOPNOTSUPP), so that a save
// takes the way it takes there. False when that cannot be arranged.
inline bool RefuseUnnamedFiles()
{
    struct sock_filter akFilter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog kProgram = {(unsigned short)(sizeof(akFilter) / sizeof(akFilter[0])),
        akFilter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &kProgram) == 0;
}

enum Fault
{
    FILE_SYSTEM_FULL,
    SIZE_LIMIT,      // as FILE_SYSTEM_FULL, SIGXFSZ left at its default action
    READ_ONLY_FOLDER,
    KILLED,
    READ_ONLY_FILE,  // the file is, its folder is not
    STICKY_FOLDER    // another user's file in a folder with the sticky bit
};

inline const char* FaultName(Fault eFault)
{
    switch (eFault)
    {
    case FILE_SYSTEM_FULL: return "file system full";
    case SIZE_LIMIT: return "size limit, SIGXFSZ at its default action";
    case READ_ONLY_FOLDER: return "read-only folder";
    case KILLED: return "killed part-way";
    case READ_ONLY_FILE: return "read-only file";
    default: return "another user's file in a sticky folder";
    }
}

// What the child told: the save's answer and the last log line.
struct ChildOutcome
{
    bool Skipped = false;   // the fault cannot be set up here
    bool Killed = false;    // ended by SIGKILL
    bool Exited = false;    // ended normally after the save
    bool Saved = false;     // the save's answer
    std::string Log;
    std::string Why;        // why it was skipped
};

namespace Detail
{
// Writes the whole text to the pipe (as much as it takes).
inline void WriteAll(int iPipe, const std::string& rkText)
{
    size_t uiDone = 0;
    while (uiDone < rkText.size())
    {
        ssize_t iWritten = write(iPipe, rkText.data() + uiDone, rkText.size() - uiDone);
        if (iWritten <= 0)
        {
            break;
        }
        uiDone += (size_t)iWritten;
    }
}

inline void Send(int iPipe, char cKind, const std::string& rkText)
{
    WriteAll(iPipe, std::string(1, cKind) + rkText);
}

inline void KillSelf(int)
{
    kill(getpid(), SIGKILL);
}

// In the child: sets the fault up; an empty answer when it is set.
inline std::string SetUp(Fault eFault, const std::string& rkFolder, const std::string& rkPath,
    long long llLimit)
{
    if (eFault == FILE_SYSTEM_FULL || eFault == SIZE_LIMIT || eFault == KILLED)
    {
        // Writes past the limit fail with EFBIG. The full-disk child
        // ignores the signal that comes with it; the size-limit child
        // leaves it at its default action (ending the program), which the
        // save must keep from ending it; the other child is killed at that
        // very write, half-way through the save.
        struct sigaction kAction;
        memset(&kAction, 0, sizeof(kAction));
        kAction.sa_handler = eFault == KILLED ? KillSelf
            : eFault == SIZE_LIMIT                 ? SIG_DFL
                                                   : SIG_IGN;
        sigaction(SIGXFSZ, &kAction, nullptr);
        struct rlimit kLimit = {(rlim_t)llLimit, (rlim_t)llLimit};
        if (setrlimit(RLIMIT_FSIZE, &kLimit) != 0)
        {
            return std::string("setrlimit: ") + strerror(errno);
        }
        return std::string();
    }
    if (geteuid() == 0)
    {
        // Root writes into any folder: the save runs as "nobody".
        const gid_t uiNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(uiNobody) != 0 || setuid(uiNobody) != 0)
        {
            return std::string("cannot become nobody: ") + strerror(errno);
        }
    }
    if (access(rkFolder.c_str(), X_OK) != 0)
    {
        return "the folder cannot be reached as this user";
    }
    if (eFault == READ_ONLY_FILE)
    {
        return access(rkFolder.c_str(), W_OK) != 0 ? "the folder is not writable"
            : access(rkPath.c_str(), W_OK) == 0    ? "the file stays writable"
                                                   : std::string();
    }
    if (eFault == STICKY_FOLDER)
    {
        struct stat kFile;
        return access(rkFolder.c_str(), W_OK) != 0 || access(rkPath.c_str(), W_OK) != 0
            ? "the folder or the file is not writable"
            : stat(rkPath.c_str(), &kFile) != 0 || kFile.st_uid == geteuid()
            ? "the file belongs to this user"
            : std::string();
    }
    return access(rkFolder.c_str(), W_OK) == 0 ? "the folder stays writable" : std::string();
}
}

// Runs the save in a child process under the fault; the faults of rights
// run it as "nobody" when the tests run as root.
inline ChildOutcome RunInChild(Fault eFault, const SaveCase& rkCase, const std::string& rkFolder,
    long long llLimit, const LastLog& rkLastLog)
{
    ChildOutcome kOutcome;
    int aiPipe[2];
    if (pipe(aiPipe) != 0)
    {
        kOutcome.Skipped = true;
        kOutcome.Why = "no pipe";
        return kOutcome;
    }
    fflush(nullptr);
    pid_t iChild = fork();
    if (iChild == 0)
    {
        close(aiPipe[0]);
        const std::string kPath = rkFolder + "/" + rkCase.Name;
        std::string kWhy = Detail::SetUp(eFault, rkFolder, kPath, llLimit);
        if (!kWhy.empty())
        {
            Detail::Send(aiPipe[1], 's', kWhy);
            _exit(0);
        }
        bool bSaved = rkCase.Save(kPath);
        Detail::Send(aiPipe[1], bSaved ? 't' : 'f', rkLastLog ? rkLastLog() : std::string());
        _exit(0);
    }
    close(aiPipe[1]);
    std::string kMessage;
    char acBuffer[512];
    ssize_t iRead;
    while ((iRead = read(aiPipe[0], acBuffer, sizeof(acBuffer))) != 0)
    {
        if (iRead < 0 && errno != EINTR)
        {
            break;
        }
        if (iRead > 0)
        {
            kMessage.append(acBuffer, (size_t)iRead);
        }
    }
    close(aiPipe[0]);
    int iStatus = 0;
    if (iChild < 0 || waitpid(iChild, &iStatus, 0) != iChild)
    {
        kOutcome.Skipped = true;
        kOutcome.Why = "no child process";
        return kOutcome;
    }
    kOutcome.Killed = WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGKILL;
    if (!kMessage.empty() && kMessage[0] == 's')
    {
        kOutcome.Skipped = true;
        kOutcome.Why = kMessage.substr(1);
        return kOutcome;
    }
    kOutcome.Exited = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 && !kMessage.empty();
    kOutcome.Saved = !kMessage.empty() && kMessage[0] == 't';
    kOutcome.Log = kMessage.empty() ? std::string() : kMessage.substr(1);
    return kOutcome;
}

// Every fault for every save of the table, each on a fresh earlier file.
// A save must write the same bytes each time, 8 KiB or more, so that the
// size limit (half of them) stops it part-way. Faults that cannot be set up here are
// reported and left out; true when every one could be run.
inline bool CheckEveryFault(const std::vector<SaveCase>& rkCases, const LastLog& rkLastLog)
{
    bool bAllRun = true;
    for (const SaveCase& rkCase : rkCases)
    {
        for (Fault eFault : {FILE_SYSTEM_FULL, SIZE_LIMIT, READ_ONLY_FOLDER, KILLED})
        {
            SCOPED_TRACE(rkCase.Name + ", " + FaultName(eFault));
            Folder kFolder;
            EXPECT_FALSE(kFolder.Path().empty());
            if (kFolder.Path().empty())
            {
                return false;
            }
            const std::string kPath = kFolder.Path() + "/" + rkCase.Name;

            // The whole content, from an undisturbed save.
            EXPECT_TRUE(rkCase.Save(kPath));
            const std::string kWhole = ReadAll(kPath);
            EXPECT_GE(kWhole.size(), 8192u);

            // The earlier file: other bytes, writable by anyone (so that a
            // save writing in place would get through the read-only folder).
            std::string kEarlier = "earlier file of " + rkCase.Name + "\n";
            while (kEarlier.size() < 3000)
            {
                kEarlier += kEarlier;
            }
            WriteAll(kPath, kEarlier);
            chmod(kPath.c_str(), 0666);
            if (eFault == READ_ONLY_FOLDER)
            {
                chmod(kFolder.Path().c_str(), 0555);
            }

            ChildOutcome kOutcome = RunInChild(eFault, rkCase, kFolder.Path(),
                (long long)kWhole.size() / 2, rkLastLog);
            chmod(kFolder.Path().c_str(), 0755);
            if (kOutcome.Skipped)
            {
                GTEST_LOG_(INFO) << rkCase.Name << ": " << FaultName(eFault)
                                 << " not tried here: " << kOutcome.Why;
                bAllRun = false;
                continue;
            }

            // Compared as a whole: the bytes themselves would flood the output.
            const std::string kAfter = ReadAll(kPath);
            EXPECT_TRUE(kAfter == kEarlier) << "the earlier file was changed: " << kAfter.size()
                                            << " bytes now, " << kEarlier.size() << " before";
            if (eFault == KILLED)
            {
                EXPECT_TRUE(kOutcome.Killed) << "the child was not killed during the save";
                // A killed save leaves nothing, or a temporary file under a
                // name the next save of the file recognises and removes.
                for (const std::string& rkLeft : Entries(kFolder.Path()))
                {
                    EXPECT_TRUE(rkLeft == rkCase.Name
                        || rkLeft.rfind("." + rkCase.Name + ".tmp-", 0) == 0)
                        << "left behind under another name: " << rkLeft;
                }
                EXPECT_TRUE(rkCase.Save(kPath));
                EXPECT_TRUE(ReadAll(kPath) == kWhole) << "the next save did not write it all";
            }
            else
            {
                EXPECT_TRUE(kOutcome.Exited) << "the child did not end normally";
                EXPECT_FALSE(kOutcome.Saved) << "the failed save answered true";
                EXPECT_NE(std::string::npos, kOutcome.Log.find(rkCase.Name))
                    << "no log line naming the file; last line: \"" << kOutcome.Log << "\"";
            }
            EXPECT_EQ(std::vector<std::string>{rkCase.Name}, Entries(kFolder.Path()))
                << "something was left beside the file";
        }
    }
    return bAllRun;
}

}
