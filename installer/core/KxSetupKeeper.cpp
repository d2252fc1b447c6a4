#include "KxSetupKeeper.h"

#include "KxHandedDescriptor.h"
#include "KxInstallLock.h"
#include "KxWorkFolders.h"

#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Kx {
namespace Installer {
namespace Core {

namespace {

const char KEEPER_ARGUMENT[] = "--kx-setup-keeper";
std::atomic<int> g_iGraceForTests{ -1 };

// ---- The keeper: plain system calls only, it runs before the host
// program's own start-up and never returns into it.

long long nowMs()
{
    timespec kNow{};
    ::clock_gettime(CLOCK_MONOTONIC, &kNow);
    return (long long)kNow.tv_sec * 1000 + kNow.tv_nsec / 1000000;
}

// Reads a small /proc file of a process into acText; false when it is gone.
bool readProc(pid_t iProcess, const char* acWhat, char* acText, size_t uSize)
{
    char acPath[64];
    std::snprintf(acPath, sizeof(acPath), "/proc/%ld/%s", long(iProcess), acWhat);
    const int iFile = ::open(acPath, O_RDONLY | O_CLOEXEC);
    if (iFile < 0)
        return false;
    const ssize_t iRead = ::read(iFile, acText, uSize - 1);
    ::close(iFile);
    acText[iRead > 0 ? iRead : 0] = '\0';
    return iRead > 0;
}

// One process the program left running (a child of the keeper's since its
// parent ended), with its name; 0 when none is left.
pid_t leftover(char* acName, size_t uNameSize)
{
    DIR* pkProc = ::opendir("/proc");
    if (!pkProc)
        return 0;
    pid_t iFound = 0;
    char acStat[512];
    while (const dirent* pkEntry = ::readdir(pkProc))
    {
        const pid_t iProcess = pid_t(std::atol(pkEntry->d_name));
        if (iProcess <= 0 || !readProc(iProcess, "stat", acStat, sizeof(acStat)))
            continue;
        // "<pid> (<name>) <state> <parent> ...": the name may hold anything.
        const char* acAfterName = std::strrchr(acStat, ')');
        char cState = 0;
        long iParent = 0;
        if (acAfterName && std::sscanf(acAfterName + 1, " %c %ld", &cState, &iParent) == 2
            && iParent == long(::getpid()) && cState != 'Z')
        {
            iFound = iProcess;
            break;
        }
    }
    ::closedir(pkProc);
    if (iFound && readProc(iFound, "comm", acName, uNameSize))
        acName[std::strcspn(acName, "\n")] = '\0';
    return iFound;
}

[[noreturn]] void keep(int iArgc, char** aacArgv)
{
    // <keeper> --kx-setup-keeper <locks: installation,work folder,...> <grace ms> <program> [arguments]
    if (iArgc < 5)
        ::_exit(SetupKeeper::NOT_STARTED);
    int aiLocks[64];
    int iLocks = 0;
    for (const char* acAt = aacArgv[2]; *acAt && iLocks < 64;)
    {
        char* acEnd = nullptr;
        const int iDescriptor = int(std::strtol(acAt, &acEnd, 10));
        if (acEnd == acAt)
            break;
        // The program and whatever it starts never get them.
        aiLocks[iLocks++] = HandedDescriptor::setInherited(iDescriptor, false) ? iDescriptor : -1;
        acAt = *acEnd == ',' ? acEnd + 1 : acEnd;
    }
    if (iLocks == 0)
        aiLocks[iLocks++] = -1;
    const long long iGrace = std::atoll(aacArgv[3]);
    char** aacProgram = aacArgv + 4;

    ::prctl(PR_SET_NAME, "kx-setup-keeper");
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // It outlives its Launcher and the terminal that started it; the
    // program gets the dispositions the keeper was given.
    const int aiIgnored[] = { SIGHUP, SIGINT, SIGQUIT, SIGPIPE };
    sighandler_t apfGiven[4];
    for (int i = 0; i < 4; ++i)
        apfGiven[i] = ::signal(aiIgnored[i], SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t kChild;
    sigemptyset(&kChild);
    sigaddset(&kChild, SIGCHLD);
    sigset_t kOldMask;
    ::sigprocmask(SIG_BLOCK, &kChild, &kOldMask);

    const pid_t iSetup = ::fork();
    if (iSetup == 0)
    {
        for (int i = 0; i < 4; ++i)
            ::signal(aiIgnored[i], apfGiven[i]);
        ::sigprocmask(SIG_SETMASK, &kOldMask, nullptr);
        ::execv(aacProgram[0], aacProgram);
        const int iError = errno;
        std::fprintf(stderr, "Cannot start %s: %s\n", aacProgram[0], std::strerror(iError));
        ::_exit(SetupKeeper::NOT_STARTED);
    }
    int iStatus = 0;
    if (iSetup < 0)
        iStatus = SetupKeeper::NOT_STARTED << 8;
    else
    {
        const char* acSlash = std::strrchr(aacProgram[0], '/');
        InstallLock::writeHolder(aiLocks[0], long(iSetup), acSlash ? acSlash + 1 : aacProgram[0]);
        // Its orphans come to the keeper while it runs: reaped on the way.
        pid_t iEnded;
        while ((iEnded = ::waitpid(-1, &iStatus, 0)) != iSetup)
            if (iEnded < 0 && errno != EINTR)
            {
                iStatus = SetupKeeper::NOT_STARTED << 8;
                break;
            }
    }

    // What it left running keeps the installation for the bound at most.
    const long long iDeadline = nowMs() + iGrace;
    pid_t iNamed = 0;
    char acNamed[64] = "";
    for (;;)
    {
        int iOther;
        while (::waitpid(-1, &iOther, WNOHANG) > 0)
        {
        }
        char acName[64] = "";
        const pid_t iLeft = leftover(acName, sizeof(acName));
        const long long iLeftMs = iDeadline - nowMs();
        if (iLeft == 0 || iLeftMs <= 0)
            break;
        // (A name changes with an exec: looked at again each second.)
        if (iLeft != iNamed || std::strcmp(acName, acNamed) != 0)
            InstallLock::writeHolder(aiLocks[0], long(iLeft), acName);
        iNamed = iLeft;
        std::memcpy(acNamed, acName, sizeof(acNamed));
        const long long iWaitMs = iLeftMs < 1000 ? iLeftMs : 1000;
        const timespec kWait{ time_t(iWaitMs / 1000), long(iWaitMs % 1000) * 1000000 };
        ::sigtimedwait(&kChild, nullptr, &kWait);
    }
    for (int i = 0; i < iLocks; ++i)
        if (aiLocks[i] >= 0)
            ::close(aiLocks[i]);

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
// keeper's entry (glibc passes the program's arguments to it).
void keeperEntry(int iArgc, char** aacArgv, char**)
{
    if (iArgc >= 2 && aacArgv && aacArgv[1] && std::strcmp(aacArgv[1], KEEPER_ARGUMENT) == 0)
        keep(iArgc, aacArgv);
}

__attribute__((section(".init_array"), used)) void (*const g_pfKeeperEntry)(int, char**, char**) = &keeperEntry;

} // namespace

namespace SetupKeeper {

void setGraceForTests(int iMilliseconds)
{
    g_iGraceForTests = iMilliseconds;
}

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
    // The keeper named what it waited for: this run holds the installation
    // again.
    if (m_iInstallation >= 0 && state() == QProcess::NotRunning && heldDescriptor() == m_iInstallation)
        writeHolder(m_iInstallation, long(::getpid()), program_invocation_short_name);
}

void RunChild::start(const QString& rkProgram, const QStringList& rkArguments)
{
    QStringList kLocks;
    kLocks << QString::number(m_iInstallation);
    for (int iDescriptor : m_kInherited)
        kLocks << QString::number(iDescriptor);
    const int iGrace = g_iGraceForTests >= 0 ? int(g_iGraceForTests) : SetupKeeper::GRACE_MS;
    // A bare name is looked up as QProcess would; the keeper runs a path.
    QString kProgram = rkProgram;
    if (!kProgram.contains(QLatin1Char('/')))
    {
        const QString kFound = QStandardPaths::findExecutable(kProgram);
        kProgram = kFound.isEmpty() ? kProgram : kFound;
    }
    // This very program, whatever has become of its file since it started.
    QProcess::start(QStringLiteral("/proc/self/exe"),
        QStringList() << QLatin1String(KEEPER_ARGUMENT) << kLocks.join(QLatin1Char(',')) << QString::number(iGrace)
                      << kProgram << rkArguments);
}

void RunChild::setupChildProcess()
{
    // In the child, between fork and exec: only the descriptors' close-on-
    // exec flags change.
    for (int i = -1; i < m_kInherited.size(); ++i)
        HandedDescriptor::setInherited(i < 0 ? m_iInstallation : m_kInherited.at(i), true);
}

} // namespace InstallLock
} // namespace Core
} // namespace Installer
} // namespace Kx
