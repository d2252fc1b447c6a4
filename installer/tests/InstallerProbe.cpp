// Runs one file-system utility (or writes one log line) and answers through its exit code (0 true,
// 1 false, 2 bad use), so tests can run it as another user. Two commands stand for a Launcher run
// whose folder outlives it: "killedInSetup" makes the folder a module's setup is given, prints
// its path and is killed; "holdWorkFolder" makes a work folder, prints its path and holds it
// until its input ends; "killedWhileItsSetupRuns" starts a program for a module in the folder a
// setup is given, prints the folder and the program's process id and is killed;
// "killedWhileItsScriptRuns <installation folder> <bound ms> <bash script>" takes the lock of the
// installation, runs the script as a module's program whose leftovers keep the installation for
// the bound, prints its keeper's process id and is killed; "lockInstallation"
// takes the lock of an installation folder, prints "held", "busy" or "unavailable" with the folder
// locked, and holds it until its input ends; "adoptInstallation" takes the lock handed over to it
// ("adopted" or "refused") and holds it the same way; "lockEverything" flocks whatever it can
// open in and above a folder, prints how many, and holds them the same way.
#include "KxFileSystem.h"
#include "KxInstallLock.h"
#include "KxSetupKeeper.h"
#include "KxMessages.h"
#include "KxWorkFolders.h"
#ifdef KX_PROBE_HAS_RECORD
#include "KxInstallRecord.h"
#endif

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Kx::Installer::Core::FileSystem;

int main(int iArgc, char** aacArgv)
{
    if (iArgc == 5 && std::strcmp(aacArgv[1], "killedWhileItsScriptRuns") == 0)
    {
        namespace IL = Kx::Installer::Core::InstallLock;
        if (IL::acquire(QString::fromLocal8Bit(aacArgv[2])).outcome != IL::Outcome::HELD)
            return 1;
        Kx::Installer::Core::SetupKeeper::setGraceForTests(std::atoi(aacArgv[3]));
        IL::RunChild kSetup;
        kSetup.setProcessChannelMode(QProcess::ForwardedChannels);
        kSetup.start(QStringLiteral("/bin/bash"), QStringList() << QStringLiteral("-c") << QString::fromLocal8Bit(aacArgv[4]));
        if (!kSetup.waitForStarted(10000))
            return 1;
        std::printf("%lld\n", kSetup.processId());
        std::fflush(stdout);
        std::raise(SIGKILL);
        return 1;
    }
    if (iArgc != 3)
        return 2;
    if (std::strcmp(aacArgv[1], "logMessage") == 0)
    {
        Kx::Installer::logMessage(Kx::Installer::LEVEL_ERROR, 310, QString::fromLocal8Bit(aacArgv[2]));
        return 0;
    }
    if (std::strcmp(aacArgv[1], "killedInSetup") == 0)
    {
        TemporaryFolder kFolder;
        std::printf("%s\n", QFile::encodeName(kFolder.absolutePath()).constData());
        std::fflush(stdout);
        std::raise(SIGKILL);
        return 1;
    }
    if (std::strcmp(aacArgv[1], "killedWhileItsSetupRuns") == 0)
    {
        TemporaryFolder kFolder;
        Kx::Installer::Core::InstallLock::RunChild kSetup;
        kSetup.start(QStringLiteral("sleep"), QStringList() << QStringLiteral("120"));
        if (!kSetup.waitForStarted(10000))
            return 1;
        std::printf("%s\n%lld\n", QFile::encodeName(kFolder.absolutePath()).constData(), kSetup.processId());
        std::fflush(stdout);
        std::raise(SIGKILL);
        return 1;
    }
    if (std::strcmp(aacArgv[1], "lockInstallation") == 0)
    {
        namespace IL = Kx::Installer::Core::InstallLock;
        const IL::Result kResult = IL::acquire(QString::fromLocal8Bit(aacArgv[2]));
        const char* acOutcome = kResult.outcome == IL::Outcome::HELD ? "held" : kResult.outcome == IL::Outcome::BUSY ? "busy" : "unavailable";
        std::printf("%s %s\n", acOutcome, QFile::encodeName(IL::lockedFolder()).constData());
        std::fflush(stdout);
        while (std::getchar() != EOF)
        {
        }
        return 0;
    }
    if (std::strcmp(aacArgv[1], "adoptInstallation") == 0)
    {
        namespace IL = Kx::Installer::Core::InstallLock;
        std::printf("%s\n", IL::adoptHandedOver(QString::fromLocal8Bit(aacArgv[2])) ? "adopted" : "refused");
        std::fflush(stdout);
        while (std::getchar() != EOF)
        {
        }
        return 0;
    }
    if (std::strcmp(aacArgv[1], "lockEverything") == 0)
    {
        // A stranger's run: an exclusive flock on everything it can open
        // in the folder and above it, held until its input ends.
        int iHeld = 0;
        QString kPath = QDir::cleanPath(QString::fromLocal8Bit(aacArgv[2]));
        QStringList kPaths;
        for (QString kUp = kPath; !kUp.isEmpty() && kUp != QLatin1String("/"); kUp = QFileInfo(kUp).absolutePath())
            kPaths << kUp;
        QDirIterator kBelow(kPath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (kBelow.hasNext())
            kPaths << kBelow.next();
        for (const QString& rkPath : kPaths)
        {
            const int iFile = ::open(QFile::encodeName(rkPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (iFile >= 0 && ::flock(iFile, LOCK_EX | LOCK_NB) == 0)
                ++iHeld;
        }
        std::printf("%d\n", iHeld);
        std::fflush(stdout);
        while (std::getchar() != EOF)
        {
        }
        return 0;
    }
    if (std::strcmp(aacArgv[1], "holdWorkFolder") == 0)
    {
        const QString kFolder = Kx::Installer::Core::WorkFolders::create();
        if (kFolder.isEmpty())
            return 1;
        std::printf("%s\n", QFile::encodeName(kFolder).constData());
        std::fflush(stdout);
        while (std::getchar() != EOF)
        {
        }
        return 0;
    }
    const QDir kDir(QString::fromLocal8Bit(aacArgv[2]));
    if (std::strcmp(aacArgv[1], "isTreeWritable") == 0)
        return isTreeWritable(kDir) ? 0 : 1;
    if (std::strcmp(aacArgv[1], "removeTree") == 0)
        return removeTree(kDir) ? 0 : 1;
    if (std::strcmp(aacArgv[1], "removeWholeTree") == 0)
        return removeWholeTree(kDir.absolutePath()) ? 0 : 1;
    if (std::strcmp(aacArgv[1], "createPath") == 0)
        return createPath(kDir) ? 0 : 1;
#ifdef KX_PROBE_HAS_RECORD
    if (std::strcmp(aacArgv[1], "writeRecord") == 0)
    {
        // A list that reads back, so only the file system can refuse it.
        using Kx::Installer::CoreAdapter::Application::ModuleList;
        const ModuleList kList = ModuleList::fromByteArray(
            "<modules app=\"1.0.0-20080101000000\" version=\"1.0.0-20080101000000\">"
            "<module name=\"Launcher\" version=\"1.0.0-20080101000000\" destination=\"app\" size=\"1\""
            " mode=\"folder\" option=\"updater\"/></modules>");
        return Kx::Installer::CoreAdapter::Application::writeRecord(
            QString::fromLocal8Bit(aacArgv[2]), kList) ? 0 : 1;
    }
#endif
    return 2;
}
