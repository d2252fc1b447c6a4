#include "KxSetupKeeper.h"

#include "KxHandedDescriptor.h"
#include "KxInstallLock.h"
#include "KxWorkFolders.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {

namespace {

// The argument through which earlier Launchers started their keeper as a
// program of its own. The keeper is now only ever a fork of the run that
// starts a setup; the argument is refused.
const char OLD_KEEPER_ARGUMENT[] = "--kx-setup-keeper";
std::atomic<int> g_iGraceForTests{ -1 };
std::atomic<int> g_iIdleForTests{ -1 };

// ---- The keeper: it runs in the child of a fork of a process that may
// have other threads, and never returns into it: only system calls and
// code that neither allocates nor takes a lock.

long long nowMs()
{
    timespec kNow{};
    ::clock_gettime(CLOCK_MONOTONIC, &kNow);
    return (long long)kNow.tv_sec * 1000 + kNow.tv_nsec / 1000000;
}

// Appends the decimal number to acText (at iAt); answers the new end.
size_t putNumber(char* acText, size_t uAt, size_t uSize, long long iNumber)
{
    char acDigits[24];
    size_t uDigits = 0;
    const bool bNegative = iNumber < 0;
    unsigned long long uValue = bNegative ? 0ULL - (unsigned long long)iNumber : (unsigned long long)iNumber;
    do
    {
        acDigits[uDigits++] = char('0' + uValue % 10);
        uValue /= 10;
    } while (uValue && uDigits < sizeof(acDigits));
    if (bNegative && uAt + 1 < uSize)
        acText[uAt++] = '-';
    while (uDigits && uAt + 1 < uSize)
        acText[uAt++] = acDigits[--uDigits];
    acText[uAt < uSize ? uAt : uSize - 1] = '\0';
    return uAt;
}

size_t putText(char* acText, size_t uAt, size_t uSize, const char* acPart)
{
    while (*acPart && uAt + 1 < uSize)
        acText[uAt++] = *acPart++;
    acText[uAt < uSize ? uAt : uSize - 1] = '\0';
    return uAt;
}

// "/proc/<pid>/<what>" into acPath.
void procPath(char* acPath, size_t uSize, long iProcess, const char* acWhat)
{
    size_t uAt = putText(acPath, 0, uSize, "/proc/");
    uAt = putNumber(acPath, uAt, uSize, iProcess);
    uAt = putText(acPath, uAt, uSize, "/");
    putText(acPath, uAt, uSize, acWhat);
}

// Reads a small /proc file of a process into acText; false when it is gone.
bool readProc(long iProcess, const char* acWhat, char* acText, size_t uSize)
{
    char acPath[96];
    procPath(acPath, sizeof(acPath), iProcess, acWhat);
    const int iFile = ::open(acPath, O_RDONLY | O_CLOEXEC);
    if (iFile < 0)
        return false;
    const ssize_t iRead = ::read(iFile, acText, uSize - 1);
    ::close(iFile);
    acText[iRead > 0 ? iRead : 0] = '\0';
    return iRead > 0;
}

long long parseNumber(const char* acText, const char** pacEnd = nullptr)
{
    while (*acText == ' ')
        ++acText;
    long long iValue = 0;
    while (*acText >= '0' && *acText <= '9')
        iValue = iValue * 10 + (*acText++ - '0');
    if (pacEnd)
        *pacEnd = acText;
    return iValue;
}

// Calls rfVisit(pid) for every process of the system (getdents64: no
// allocation).
template <class Visit>
void eachProcess(Visit&& rfVisit)
{
    const int iProc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iProc < 0)
        return;
    alignas(8) char acEntries[8192];
    for (;;)
    {
        const long iRead = ::syscall(SYS_getdents64, iProc, acEntries, sizeof(acEntries));
        if (iRead <= 0)
            break;
        for (long iAt = 0; iAt < iRead;)
        {
            const auto* pkEntry = reinterpret_cast<const struct dirent64*>(acEntries + iAt);
            iAt += pkEntry->d_reclen;
            const char* acName = pkEntry->d_name;
            if (*acName < '1' || *acName > '9')
                continue;
            rfVisit(long(parseNumber(acName)));
        }
    }
    ::close(iProc);
}

// A process's parent and state from its stat line; false when it is gone.
bool processState(long iProcess, long* piParent, char* pcState)
{
    char acStat[512];
    if (!readProc(iProcess, "stat", acStat, sizeof(acStat)))
        return false;
    // "<pid> (<name>) <state> <parent> ...": the name may hold anything.
    const char* acAfterName = std::strrchr(acStat, ')');
    if (!acAfterName || acAfterName[1] != ' ')
        return false;
    *pcState = acAfterName[2];
    *piParent = long(parseNumber(acAfterName + 3));
    return true;
}

// The folders the keeper keeps (the installation, the run's work
// folders): where the locks' files lie.
struct Kept
{
    char folders[8][1024];
    size_t lengths[8];
    int count = 0;
};

void noteFolderOf(int iDescriptor, Kept* pkKept)
{
    if (iDescriptor < 0 || pkKept->count >= 8)
        return;
    char acLink[64];
    procPath(acLink, sizeof(acLink), long(::getpid()), "fd/");
    putNumber(acLink, std::strlen(acLink), sizeof(acLink), iDescriptor);
    char* acFolder = pkKept->folders[pkKept->count];
    const ssize_t iLength = ::readlink(acLink, acFolder, sizeof(pkKept->folders[0]) - 1);
    if (iLength <= 0)
        return;
    acFolder[iLength] = '\0';
    char* acSlash = std::strrchr(acFolder, '/');
    if (!acSlash || acSlash == acFolder)
        return;
    *acSlash = '\0';
    pkKept->lengths[pkKept->count++] = size_t(acSlash - acFolder);
}

bool inKept(const char* acPath, const Kept& rkKept)
{
    for (int i = 0; i < rkKept.count; ++i)
        if (std::strncmp(acPath, rkKept.folders[i], rkKept.lengths[i]) == 0
            && (acPath[rkKept.lengths[i]] == '/' || acPath[rkKept.lengths[i]] == '\0'))
            return true;
    return false;
}

// Whether the process holds a file in a kept folder open for writing.
bool writesIntoKept(long iProcess, const Kept& rkKept)
{
    char acFolder[96];
    procPath(acFolder, sizeof(acFolder), iProcess, "fd");
    const int iFds = ::open(acFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFds < 0)
        return false;
    bool bWrites = false;
    alignas(8) char acEntries[4096];
    long iRead;
    while (!bWrites && (iRead = ::syscall(SYS_getdents64, iFds, acEntries, sizeof(acEntries))) > 0)
    {
        for (long iAt = 0; iAt < iRead && !bWrites;)
        {
            const auto* pkEntry = reinterpret_cast<const struct dirent64*>(acEntries + iAt);
            iAt += pkEntry->d_reclen;
            if (pkEntry->d_name[0] < '0' || pkEntry->d_name[0] > '9')
                continue;
            char acTarget[1024];
            const ssize_t iLength = ::readlinkat(iFds, pkEntry->d_name, acTarget, sizeof(acTarget) - 1);
            if (iLength <= 0)
                continue;
            acTarget[iLength] = '\0';
            if (!inKept(acTarget, rkKept))
                continue;
            char acWhat[64];
            putText(acWhat, putText(acWhat, 0, sizeof(acWhat), "fdinfo/"), sizeof(acWhat), pkEntry->d_name);
            char acInfo[512];
            if (!readProc(iProcess, acWhat, acInfo, sizeof(acInfo)))
                continue;
            // "flags:\t0100001" (octal): O_WRONLY or O_RDWR.
            const char* acFlags = std::strstr(acInfo, "flags:");
            if (!acFlags)
                continue;
            acFlags += 6;
            while (*acFlags == '\t' || *acFlags == ' ')
                ++acFlags;
            long long iFlags = 0;
            while (*acFlags >= '0' && *acFlags <= '7')
                iFlags = iFlags * 8 + (*acFlags++ - '0');
            bWrites = (iFlags & O_ACCMODE) != O_RDONLY;
        }
    }
    ::close(iFds);
    return bWrites;
}

// The bytes a process wrote so far (its "wchar"); -1 when unknown.
long long bytesWritten(long iProcess)
{
    char acIo[512];
    if (!readProc(iProcess, "io", acIo, sizeof(acIo)))
        return -1;
    const char* acAt = std::strstr(acIo, "wchar:");
    return acAt ? parseNumber(acAt + 6) : -1;
}

// What the program left running, looked at again and again: a process is
// changing the installation while it holds a file of a kept folder open
// for writing, or while it writes at all (its count of bytes written grew
// since the last look, or it is unknown).
struct Leftovers
{
    static constexpr int MAX = 512;
    long processes[MAX] = {};
    long long written[MAX] = {};
    int count = 0;

    // One process that changes what is kept (0: none), and whether any
    // process is left at all.
    long look(long iKeeper, const Kept& rkKept, bool* pbAny)
    {
        // Every process below the keeper: its children, theirs, ...
        long aiFamily[MAX];
        int iFamily = 0;
        aiFamily[iFamily++] = iKeeper;
        for (bool bGrew = true; bGrew && iFamily < MAX;)
        {
            bGrew = false;
            eachProcess([&](long iProcess) {
                long iParent = 0;
                char cState = 0;
                if (iFamily >= MAX || !processState(iProcess, &iParent, &cState) || cState == 'Z')
                    return;
                bool bParentIn = false;
                bool bIn = false;
                for (int i = 0; i < iFamily; ++i)
                {
                    bParentIn = bParentIn || aiFamily[i] == iParent;
                    bIn = bIn || aiFamily[i] == iProcess;
                }
                if (bParentIn && !bIn)
                {
                    aiFamily[iFamily++] = iProcess;
                    bGrew = true;
                }
            });
        }
        *pbAny = iFamily > 1;
        long iChanging = 0;
        long aiSeen[MAX];
        long long aiWritten[MAX];
        int iSeen = 0;
        for (int i = 1; i < iFamily; ++i)
        {
            const long iProcess = aiFamily[i];
            const long long iNow = bytesWritten(iProcess);
            long iParent = 0;
            char cState = 0;
            // (A process that ended meanwhile changes nothing any more.)
            if (iNow < 0 && (!processState(iProcess, &iParent, &cState) || cState == 'Z'))
                continue;
            long long iBefore = 0;
            for (int j = 0; j < count; ++j)
                if (processes[j] == iProcess)
                    iBefore = written[j];
            if (!iChanging && (iNow < 0 || iNow != iBefore || writesIntoKept(iProcess, rkKept)))
                iChanging = iProcess;
            aiSeen[iSeen] = iProcess;
            aiWritten[iSeen++] = iNow;
        }
        std::memcpy(processes, aiSeen, sizeof(long) * size_t(iSeen));
        std::memcpy(written, aiWritten, sizeof(long long) * size_t(iSeen));
        count = iSeen;
        return iChanging;
    }

    void signalAll(int iSignal) const
    {
        for (int i = 0; i < count; ++i)
            ::kill(pid_t(processes[i]), iSignal);
    }
};

// (Constant-initialised: the keeper takes no lock to reach it.)
Leftovers s_kLeftovers;

volatile sig_atomic_t g_iSetup = 0;
volatile sig_atomic_t g_bTerminated = 0;

// A TERM for the keeper (a person's task manager, a shutdown) is passed on
// to the program: the keeper goes on until it has ended.
void passTerminationOn(int)
{
    g_bTerminated = 1;
    if (g_iSetup > 0)
        ::kill(pid_t(g_iSetup), SIGTERM);
}

void tell(int iReport, const char* acLine)
{
    if (iReport >= 0)
        (void)!::write(iReport, acLine, std::strlen(acLine));
}

struct KeeperTask
{
    const int* locks = nullptr;   // the installation's first; -1: none
    int lockCount = 0;
    int report = -1;              // where the keeper reports to its run
    long long graceMs = 0;        // what is left running keeps it that long at most
    long long idleMs = 0;         // ... and only while it changed within that time
    char* const* program = nullptr;
};

bool isLock(int iDescriptor, const KeeperTask& rkTask)
{
    for (int i = 0; i < rkTask.lockCount; ++i)
        if (rkTask.locks[i] == iDescriptor)
            return true;
    return iDescriptor == rkTask.report;
}

[[noreturn]] void keep(const KeeperTask& rkTask)
{
    const long iKeeper = long(::getpid());
    // As an exec would: what the run meant to keep to itself goes.
    {
        const int iFds = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (iFds >= 0)
        {
            alignas(8) char acEntries[4096];
            int aiClose[512];
            int iClose = 0;
            long iRead;
            while ((iRead = ::syscall(SYS_getdents64, iFds, acEntries, sizeof(acEntries))) > 0)
                for (long iAt = 0; iAt < iRead;)
                {
                    const auto* pkEntry = reinterpret_cast<const struct dirent64*>(acEntries + iAt);
                    iAt += pkEntry->d_reclen;
                    if (pkEntry->d_name[0] < '0' || pkEntry->d_name[0] > '9')
                        continue;
                    const int iDescriptor = int(parseNumber(pkEntry->d_name));
                    const int iFlags = ::fcntl(iDescriptor, F_GETFD);
                    if (iDescriptor != iFds && iFlags >= 0 && (iFlags & FD_CLOEXEC) && !isLock(iDescriptor, rkTask)
                        && iClose < 512)
                        aiClose[iClose++] = iDescriptor;
                }
            ::close(iFds);
            for (int i = 0; i < iClose; ++i)
                ::close(aiClose[i]);
        }
    }
    // The program and whatever it starts never get the locks.
    for (int i = 0; i < rkTask.lockCount; ++i)
        HandedDescriptor::setInherited(rkTask.locks[i], false);
    HandedDescriptor::setInherited(rkTask.report, false);
    Kept kKept;
    for (int i = 0; i < rkTask.lockCount; ++i)
        noteFolderOf(rkTask.locks[i], &kKept);
    const int iInstallation = rkTask.lockCount > 0 ? rkTask.locks[0] : -1;

    ::prctl(PR_SET_NAME, "kx-setup-keeper");
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // It outlives its Launcher and the terminal that started it; the
    // program gets the dispositions the run had before it handled them.
    const int aiIgnored[] = { SIGHUP, SIGINT, SIGQUIT, SIGPIPE };
    struct sigaction kGiven[4];
    for (int i = 0; i < 4; ++i)
    {
        ::sigaction(aiIgnored[i], nullptr, &kGiven[i]);
        if (kGiven[i].sa_handler != SIG_IGN)
            kGiven[i].sa_handler = SIG_DFL;
        kGiven[i].sa_flags &= ~SA_SIGINFO;
        ::signal(aiIgnored[i], SIG_IGN);
    }
    // Handlers of the run (its own child handling among them) are not the
    // keeper's.
    for (int iSignal = 1; iSignal < NSIG; ++iSignal)
    {
        struct sigaction kNow;
        if (iSignal == SIGKILL || iSignal == SIGSTOP || ::sigaction(iSignal, nullptr, &kNow) != 0)
            continue;
        bool bIgnoredHere = false;
        for (int i = 0; i < 4; ++i)
            bIgnoredHere = bIgnoredHere || aiIgnored[i] == iSignal;
        if (!bIgnoredHere && kNow.sa_handler != SIG_IGN && kNow.sa_handler != SIG_DFL)
            ::signal(iSignal, SIG_DFL);
    }
    sigset_t kChild;
    sigemptyset(&kChild);
    sigaddset(&kChild, SIGCHLD);
    sigset_t kOldMask;
    ::sigprocmask(SIG_BLOCK, &kChild, &kOldMask);
    struct sigaction kTerm{};
    kTerm.sa_handler = &passTerminationOn;
    kTerm.sa_flags = SA_RESTART;
    sigemptyset(&kTerm.sa_mask);
    ::sigaction(SIGTERM, &kTerm, nullptr);

    // vfork: the keeper is a copy of the whole run, whose memory the
    // program's start need not copy again; the child only sets its signals
    // up (its own, vfork shares no handlers) and execs.
    const pid_t iSetup = ::vfork();
    if (iSetup == 0)
    {
        // It ends with its keeper, however the keeper ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (long(::getppid()) != iKeeper)
            ::_exit(SetupKeeper::NOT_STARTED);
        ::signal(SIGTERM, SIG_DFL);
        for (int i = 0; i < 4; ++i)
            ::sigaction(aiIgnored[i], &kGiven[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &kOldMask, nullptr);
        ::execv(rkTask.program[0], rkTask.program);
        char acLine[1200];
        size_t uAt = putText(acLine, 0, sizeof(acLine), "Cannot start ");
        uAt = putText(acLine, uAt, sizeof(acLine), rkTask.program[0]);
        uAt = putText(acLine, uAt, sizeof(acLine), ": ");
        uAt = putText(acLine, uAt, sizeof(acLine), ::strerrordesc_np(errno) ? ::strerrordesc_np(errno) : "error");
        putText(acLine, uAt, sizeof(acLine), "\n");
        (void)!::write(2, acLine, std::strlen(acLine));
        ::_exit(SetupKeeper::NOT_STARTED);
    }
    int iStatus = 0;
    if (iSetup < 0)
        iStatus = SetupKeeper::NOT_STARTED << 8;
    else
    {
        g_iSetup = iSetup;
        if (g_bTerminated)
            ::kill(iSetup, SIGTERM);
        const char* acSlash = std::strrchr(rkTask.program[0], '/');
        InstallLock::writeHolder(iInstallation, long(iSetup), acSlash ? acSlash + 1 : rkTask.program[0]);
        char acStat[512];
        const bool bStat = readProc(long(iSetup), "stat", acStat, sizeof(acStat));
        // "S <pid> <start ticks>": the run knows what to wait for should
        // the keeper end first.
        char acLine[96];
        size_t uAt = putText(acLine, 0, sizeof(acLine), "S ");
        uAt = putNumber(acLine, uAt, sizeof(acLine), long(iSetup));
        uAt = putText(acLine, uAt, sizeof(acLine), " ");
        unsigned long long uTicks = 0;
        if (bStat)
        {
            // Field 22, counted after the name.
            const char* acAt = std::strrchr(acStat, ')');
            for (int iField = 2; acAt && iField < 22; ++iField)
                acAt = std::strchr(acAt + 1, ' ');
            if (acAt)
                uTicks = (unsigned long long)parseNumber(acAt + 1);
        }
        uAt = putNumber(acLine, uAt, sizeof(acLine), (long long)uTicks);
        putText(acLine, uAt, sizeof(acLine), "\n");
        tell(rkTask.report, acLine);
        // Its orphans come to the keeper while it runs: reaped on the way.
        pid_t iEnded;
        while ((iEnded = ::waitpid(-1, &iStatus, 0)) != iSetup)
            if (iEnded < 0 && errno != EINTR)
            {
                iStatus = SetupKeeper::NOT_STARTED << 8;
                break;
            }
        g_iSetup = 0;
    }

    // What it left running keeps the installation while it changes it, for
    // the bound at most; one that has changed nothing for idleMs goes its
    // way.
    const long long iStart = nowMs();
    long long iLastChange = iStart;
    long iNamed = 0;
    bool bPassedOn = false;
    for (;;)
    {
        int iOther;
        pid_t iReaped;
        while ((iReaped = ::waitpid(-1, &iOther, WNOHANG)) > 0)
        {
        }
        // No child at all: nothing is left below the keeper (an orphan
        // comes to it), no need to look through the system's processes.
        if (iReaped < 0 && errno == ECHILD)
            break;
        bool bAny = false;
        const long iChanging = s_kLeftovers.look(iKeeper, kKept, &bAny);
        const long long iNow = nowMs();
        if (iChanging)
            iLastChange = iNow;
        if (!bAny || iNow - iStart >= rkTask.graceMs || iNow - iLastChange >= rkTask.idleMs)
            break;
        if (g_bTerminated && !bPassedOn)
        {
            s_kLeftovers.signalAll(SIGTERM);
            bPassedOn = true;
        }
        if (iChanging && iChanging != iNamed)
        {
            char acName[64] = "";
            if (readProc(iChanging, "comm", acName, sizeof(acName)))
                acName[std::strcspn(acName, "\n")] = '\0';
            InstallLock::writeHolder(iInstallation, iChanging, acName);
            iNamed = iChanging;
            // "W <pid> <name>": the run says what it waits for.
            char acLine[128];
            size_t uAt = putText(acLine, 0, sizeof(acLine), "W ");
            uAt = putNumber(acLine, uAt, sizeof(acLine), iChanging);
            uAt = putText(acLine, uAt, sizeof(acLine), " ");
            uAt = putText(acLine, uAt, sizeof(acLine), acName);
            putText(acLine, uAt, sizeof(acLine), "\n");
            tell(rkTask.report, acLine);
        }
        const timespec kWait{ 0, 100 * 1000000L };
        ::sigtimedwait(&kChild, nullptr, &kWait);
    }
    for (int i = 0; i < rkTask.lockCount; ++i)
        if (rkTask.locks[i] >= 0)
            ::close(rkTask.locks[i]);
    // The run learns that the program's end is the keeper's.
    tell(rkTask.report, "E\n");

    if (WIFSIGNALED(iStatus))
    {
        // Ends as the program did, without a core file of its own.
        const int iSignal = WTERMSIG(iStatus);
        const rlimit kNoCore{ 0, 0 };
        ::setrlimit(RLIMIT_CORE, &kNoCore);
        ::signal(iSignal, SIG_DFL);
        sigset_t kSignal;
        sigemptyset(&kSignal);
        sigaddset(&kSignal, iSignal);
        ::sigprocmask(SIG_UNBLOCK, &kSignal, nullptr);
        ::raise(iSignal);
        ::_exit(128 + iSignal);
    }
    ::_exit(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : SetupKeeper::NOT_STARTED);
}

// Run with every program that links this file, before its main(): the
// argument that started an earlier Launcher's keeper runs nothing here.
void refuseOldKeeperArgument(int iArgc, char** aacArgv, char**)
{
    for (int i = 1; i < iArgc && aacArgv && aacArgv[i]; ++i)
        if (std::strcmp(aacArgv[i], OLD_KEEPER_ARGUMENT) == 0)
        {
            const char acText[] = "Refused: --kx-setup-keeper is not an argument for a person; nothing was run.\n";
            (void)!::write(2, acText, sizeof(acText) - 1);
            ::_exit(2);
        }
}

__attribute__((section(".init_array"), used)) void (*const g_pfRefuseOldKeeper)(int, char**, char**) = &refuseOldKeeperArgument;

} // namespace

namespace SetupKeeper {

void setGraceForTests(int iMilliseconds)
{
    g_iGraceForTests = iMilliseconds;
}

void setIdleForTests(int iMilliseconds)
{
    g_iIdleForTests = iMilliseconds;
}

std::function<void(const QString&)>& leftoverReporter()
{
    static std::function<void(const QString&)> s_fReporter;
    return s_fReporter;
}

void setLeftoverReporter(const std::function<void(const QString&)>& rfReporter)
{
    leftoverReporter() = rfReporter;
}

} // namespace SetupKeeper

namespace SetupKeeper {
std::function<void(const QString&)>& leftoverReporter();
} // namespace SetupKeeper

namespace InstallLock {

namespace WF = Kx::Installer::Core::WorkFolders;

RunChild::RunChild()
{
    m_kInherited = WF::holdForChild();
    m_iInstallation = heldDescriptor();
}

RunChild::~RunChild()
{
    // The keeper holds its own copies: the work folders stay held while the
    // program runs.
    for (int iDescriptor : m_kInherited)
        ::close(iDescriptor);
    for (int& riEnd : m_aiReport)
        if (riEnd >= 0)
            ::close(riEnd);
    for (char* acArgument : m_kArguments)
        std::free(acArgument);
    // The keeper named what it waited for: this run holds the installation
    // again.
    if (m_iInstallation >= 0 && state() == QProcess::NotRunning && heldDescriptor() == m_iInstallation)
        writeHolder(m_iInstallation, long(::getpid()), program_invocation_short_name);
}

void RunChild::start(const QString& rkProgram, const QStringList& rkArguments)
{
    // A bare name is looked up as QProcess would; the keeper runs a path.
    QString kProgram = rkProgram;
    if (!kProgram.contains(QLatin1Char('/')))
    {
        const QString kFound = QStandardPaths::findExecutable(kProgram);
        kProgram = kFound.isEmpty() ? kProgram : kFound;
    }
    // Everything the keeper needs is made here, before the fork: it
    // allocates nothing.
    for (const QString& rkArgument : QStringList(kProgram) + rkArguments)
        m_kArguments.push_back(::strdup(QFile::encodeName(rkArgument).constData()));
    m_kArguments.push_back(nullptr);
    m_kLocks.clear();
    m_kLocks.push_back(m_iInstallation);
    for (int iDescriptor : m_kInherited)
        m_kLocks.push_back(iDescriptor);
    if (::pipe2(m_aiReport, O_CLOEXEC) != 0)
        m_aiReport[0] = m_aiReport[1] = -1;
    m_kReported.clear();
    m_bKeeperEnded = false;
    m_iSetup = 0;
    m_uSetupTicks = 0;
    // The keeper is this process's child, forked without an exec: nothing
    // but this start can make one.
    QProcess::start(QStringLiteral("/bin/false"), QStringList());
    if (m_aiReport[1] >= 0)
    {
        ::close(m_aiReport[1]);
        m_aiReport[1] = -1;
    }
}

void RunChild::setupChildProcess()
{
    // In the child, between fork and exec: it becomes the keeper.
    KeeperTask kTask;
    kTask.locks = m_kLocks.data();
    kTask.lockCount = int(m_kLocks.size());
    kTask.report = m_aiReport[1];
    kTask.graceMs = g_iGraceForTests >= 0 ? int(g_iGraceForTests) : SetupKeeper::GRACE_MS;
    kTask.idleMs = g_iIdleForTests >= 0 ? int(g_iIdleForTests) : SetupKeeper::IDLE_MS;
    kTask.program = m_kArguments.data();
    if (m_aiReport[0] >= 0)
        ::close(m_aiReport[0]);
    keep(kTask);
}

void RunChild::readReports()
{
    if (m_aiReport[0] < 0)
        return;
    char acBuffer[256];
    ssize_t iRead;
    const int iFlags = ::fcntl(m_aiReport[0], F_GETFL);
    ::fcntl(m_aiReport[0], F_SETFL, iFlags | O_NONBLOCK);
    while ((iRead = ::read(m_aiReport[0], acBuffer, sizeof(acBuffer))) > 0)
        m_kReported.append(acBuffer, int(iRead));
    for (const QByteArray& rkLine : m_kReported.split('\n'))
    {
        const QList<QByteArray> kFields = rkLine.split(' ');
        if (kFields.size() == 3 && kFields.at(0) == "S")
        {
            m_iSetup = kFields.at(1).toLongLong();
            m_uSetupTicks = kFields.at(2).toULongLong();
        }
        else if (rkLine == "E")
            m_bKeeperEnded = true;
        else if (rkLine.startsWith("W ") && rkLine != m_kWaitingFor)
        {
            m_kWaitingFor = rkLine;
            const int iName = rkLine.indexOf(' ', 2);
            if (iName > 2 && SetupKeeper::leftoverReporter())
                SetupKeeper::leftoverReporter()(QStringLiteral("%1 (process %2)")
                        .arg(QString::fromLocal8Bit(rkLine.mid(iName + 1)), QString::fromLatin1(rkLine.mid(2, iName - 2))));
        }
    }
}

bool RunChild::waitToTheEnd()
{
    // (What the keeper waits for is told as it comes.)
    while (state() != QProcess::NotRunning && !waitForFinished(200))
        readReports();
    readReports();
    if (m_bKeeperEnded || m_iSetup <= 0)
        return m_bKeeperEnded;
    // The keeper was ended before the program (killed): the program ends
    // with it, yet may still be writing for a moment. Nothing is settled
    // before it has gone.
    qWarning("The keeper of process %lld ended first; waiting for the program to end", m_iSetup);
    QElapsedTimer kWaited;
    kWaited.start();
    while (WF::processStartTicks(m_iSetup) == m_uSetupTicks && m_uSetupTicks != 0)
    {
        long iParent = 0;
        char cState = 0;
        if (processState(long(m_iSetup), &iParent, &cState) && cState == 'Z')
        {
            if (iParent == long(::getpid()))
                ::waitpid(pid_t(m_iSetup), nullptr, WNOHANG);
            else
                break;
        }
        QThread::msleep(20);
    }
    qWarning("The program ended %lld ms after its keeper", qint64(kWaited.elapsed()));
    return false;
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
