// The work folders of Launcher runs: a run removes its own, handed-over
// folders stay with the Launcher they were handed to, and a later run
// removes the folders of Launchers that no longer run: only those, whole,
// and never through a link.
#include "ServicesTestSupport.h"

#include "KxWorkFolders.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace KxNetTest;
namespace WF = Kx::Installer::Core::WorkFolders;

namespace {

// The run's temporary folder (TMPDIR): named, never asked of QDir, which
// answers nothing for a folder that is missing.
QString temporaryFolder()
{
    // SetUp asserts that QDir::tempPath() equals this path, so a TMPDIR mismatch fails once up
    // front instead of in every path comparison.
    return RootPath(QStringLiteral("tmp"));
}

// A process that ran and ended: its id and start time.
struct Process
{
    // The id stays 0 when the sleep process never started, which callers check with ASSERT_GT.
    qint64 id = 0;
    // Together with the id, the start ticks tell a live owner apart from a later process that
    // reuses the id: the reused01 case adds 1 to the ticks of a running process.
    quint64 ticks = 0;
};

// Starts a sleep and records its id and start ticks while it is alive, then kills it and waits for
// it, so the pair names a process that no longer runs; if the start fails, both fields stay 0.
Process endedProcess()
{
    QProcess kProcess;
    kProcess.start(QStringLiteral("sleep"), QStringList() << QStringLiteral("30"));
    Process kEnded;
    if (!kProcess.waitForStarted(5000))
        return kEnded;
    kEnded.id = kProcess.processId();
    kEnded.ticks = WF::processStartTicks(kEnded.id);
    kProcess.kill();
    kProcess.waitForFinished(5000);
    return kEnded;
}

// The test process itself stands in for a Launcher that still runs.
Process thisProcess()
{
    return Process{ qint64(::getpid()), WF::processStartTicks(::getpid()) };
}

// The owner file as a Launcher writes it; without name space as older
// Launchers wrote it.
QByteArray ownerText(const Process& rkOwner, const QByteArray& rkBoot, const QByteArray& rkNamespace = QByteArray())
{
    // With id 123, ticks 456 and boot "b", this gives "kx-work-folder\n123 456 b\n"; a name space
    // "n" adds " n" before the newline. An empty name space adds nothing, so the nsempty1 case
    // writes its trailing space by hand.
    return "kx-work-folder\n" + QByteArray::number(rkOwner.id) + ' ' + QByteArray::number(rkOwner.ticks) + ' '
        + rkBoot + (rkNamespace.isEmpty() ? QByteArray() : ' ' + rkNamespace) + '\n';
}

// A folder of a run: some downloads, a hidden file a killed transfer left,
// a nested folder, and links to a folder and a file outside it.
void fillLikeARun(const QString& rkFolder)
{
    // Nested, hidden and linked entries mean a removal must recurse, include hidden files and not
    // follow links; the outside snapshot catches any change made through the two links.
    writeFile(rkFolder + QStringLiteral("/data/kxof/a.bin"), pattern(3000, 1));
    writeFile(rkFolder + QStringLiteral("/bin/.CorvexMirror.Ab12Cd"), pattern(100, 2));
    writeFile(rkFolder + QStringLiteral("/app/Launcher"), pattern(10, 3));
    QFile::link(RootPath(QStringLiteral("outside")), rkFolder + QStringLiteral("/data/to-outside"));
    QFile::link(RootPath(QStringLiteral("outside/keep.txt")), rkFolder + QStringLiteral("/keep-link"));
}

// Each test starts with an emptied temporary folder and fresh outside files, and ends with
// WF::removeAll, so this process's folders do not leak into the next test.
class WorkFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QDir::tempPath(), temporaryFolder());
        for (const QString& rkName : QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        {
            const QString kPath = temporaryFolder() + QLatin1Char('/') + rkName;
            // Links and plain files are removed as entries, so emptying never follows a link out
            // of the temporary folder; only real folders are removed recursively.
            if (QFileInfo(kPath).isSymLink() || !QFileInfo(kPath).isDir())
                QFile::remove(kPath);
            else
                QDir(kPath).removeRecursively();
        }
        // The outside folder holds the link targets; rebuilding it gives each test a known
        // starting state to snapshot.
        QDir(RootPath(QStringLiteral("outside"))).removeRecursively();
        writeFile(RootPath(QStringLiteral("outside/keep.txt")), "keep");
        writeFile(RootPath(QStringLiteral("outside/sub/keep.txt")), "keep");
    }

    void TearDown() override
    {
        // This also cleans up after a test that failed partway, while its folders still exist.
        WF::removeAll();
    }

    static QMap<QString, qint64> outside() { return snapshot(RootPath(QStringLiteral("outside"))); }
};

} // namespace

TEST_F(WorkFolderTest, ARunRemovesItsOwnFoldersWholeAndKeepsWhatItHandedOver)
{
    // The snapshot is taken before any folder exists, so a later equality shows that removals left
    // the link targets alone.
    const auto kOutside = outside();
    const QString kFirst = WF::create();
    const QString kSecond = WF::create();
    const QString kHanded = WF::create();
    ASSERT_FALSE(kFirst.isEmpty());
    ASSERT_NE(kFirst, kSecond);
    // Every created folder must lie directly in the temporary folder, be named with eight
    // lowercase letters or digits plus ".kx.tmp", and be closed to reading by group and others and
    // to writing by others.
    for (const QString& rkFolder : { kFirst, kSecond, kHanded })
    {
        SCOPED_TRACE(rkFolder.toStdString());
        EXPECT_EQ(QFileInfo(rkFolder).absolutePath(), temporaryFolder());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{8}\\.kx\\.tmp$")).match(QFileInfo(rkFolder).fileName()).hasMatch());
        EXPECT_EQ(QFileInfo(rkFolder).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther), 0);
        fillLikeARun(rkFolder);
    }
    // One folder is removed on its own, hidden entries included; the links'
    // targets stay.
    EXPECT_TRUE(WF::remove(kFirst));
    EXPECT_FALSE(QFileInfo::exists(kFirst));
    EXPECT_EQ(outside(), kOutside);

    // A folder this process did not make is refused.
    const QString kForeign = temporaryFolder() + QStringLiteral("/abcdefgh.kx.tmp");
    writeFile(kForeign + QStringLiteral("/x"), "x");
    // kForeign has a name that fits the pattern but was not made by WF::create, so remove must
    // refuse it because of where it came from, not because of its name.
    EXPECT_FALSE(WF::remove(kForeign));
    EXPECT_TRUE(QFileInfo::exists(kForeign + QStringLiteral("/x")));

    // Handed over to another Launcher, a folder outlives the run; taken
    // back, it goes with the run.
    const Process kOther = endedProcess();
    ASSERT_GT(kOther.id, 0);
    // The recipient is a process that already ended; removeAll still keeps the handed-over folder
    // while it deletes kSecond.
    EXPECT_TRUE(WF::handOver(kHanded, kOther.id));
    WF::removeAll();
    EXPECT_FALSE(QFileInfo::exists(kSecond));
    EXPECT_TRUE(QFileInfo::exists(kHanded + QStringLiteral("/app/Launcher")));
    EXPECT_EQ(outside(), kOutside);

    const QString kAgain = WF::create();
    EXPECT_TRUE(WF::handOver(kAgain, kOther.id));
    // Handing the folder to this process's own id takes it back, so the following removeAll
    // deletes it.
    EXPECT_TRUE(WF::handOver(kAgain, ::getpid()));
    WF::removeAll();
    EXPECT_FALSE(QFileInfo::exists(kAgain));
}

namespace {

// One planted folder; removed says whether removeAbandoned must delete it.
struct LeftFolder
{
    const char* name;        // below the temporary folder
    const char* why;
    bool removed;
};

} // namespace

TEST_F(WorkFolderTest, ALaterRunRemovesOnlyTheFoldersOfLaunchersThatEnded)
{
    const Process kEnded = endedProcess();
    ASSERT_GT(kEnded.id, 0);
    ASSERT_GT(kEnded.ticks, 0u);
    const Process kRunning = thisProcess();
    // Only owner files that carry "another-boot" count as an earlier boot; all the others carry
    // the current boot identifier.
    const QByteArray kBoot = WF::bootIdentifier();
    const QByteArray kOwnerOfEnded = ownerText(kEnded, kBoot);

    const LeftFolder kFolders[] = {
        { "ended001.kx.tmp", "of a Launcher that ended", true },
        { "reboot01.kx.tmp", "of a Launcher of an earlier boot", true },
        { "reused01.kx.tmp", "whose process id another program uses now", true },
        { "running1.kx.tmp", "of a Launcher that runs", false },
        { "noowner1.kx.tmp", "without owner file", false },
        { "badowner.kx.tmp", "whose owner file is not one", false },
        { "linkownr.kx.tmp", "whose owner file is a link", false },
        { "opened01.kx.tmp", "that others may enter", false },
        { "other-user.kx.tmp", "named otherwise", false },
        { "linked01.kx.tmp", "that is a link", false },
        { "foreign1.kx.tmp", "of another user", false },
        { "nsended1.kx.tmp", "of a Launcher of this name space that ended", true },
        { "nsrunni1.kx.tmp", "of a Launcher of this name space that runs", false },
        { "nsother1.kx.tmp", "of a Launcher of another name space", false },
        { "nsboot01.kx.tmp", "of a Launcher of another name space and an earlier boot", true },
        { "nsempty1.kx.tmp", "whose owner file's name space is empty", false },
    };
    const QByteArray kNamespace = WF::pidNamespace();
    const QByteArray kOtherNamespace = "4:4026531000";
    // The literal must differ from the real name space, or the nsother1 case would be taken as
    // this name space.
    ASSERT_NE(kNamespace, kOtherNamespace);
    const QString kTarget = RootPath(QStringLiteral("outside/linked-target"));
    // The link target gets the owner file of an ended Launcher, so linked01 would qualify if the
    // link were followed; it must stay.
    writeFile(kTarget + QStringLiteral("/.kx-owner"), kOwnerOfEnded);
    writeFile(kTarget + QStringLiteral("/data.bin"), "data");
    writeFile(RootPath(QStringLiteral("outside/owner")), kOwnerOfEnded);
    const bool bRoot = ::geteuid() == 0;
    for (const LeftFolder& rkCase : kFolders)
    {
        const QString kName = QString::fromLatin1(rkCase.name);
        const QString kFolder = temporaryFolder() + QLatin1Char('/') + kName;
        // linked01 is only the link: no folder of its own, no contents and no mode.
        if (kName == QLatin1String("linked01.kx.tmp"))
        {
            ASSERT_TRUE(QFile::link(kTarget, kFolder));
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(kFolder));
        // Owner-only access (0700), matching what create makes; opened01 is opened to others
        // afterwards.
        QFile::setPermissions(kFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        fillLikeARun(kFolder);
        const QString kOwner = kFolder + QStringLiteral("/.kx-owner");
        // reboot01 names a running process but another boot, so it is removed; reused01 has the
        // right id with other ticks; badowner lacks ticks and boot; the cases that fall through to
        // the last branch get kOwnerOfEnded, so only the property their name tests keeps them.
        if (kName == QLatin1String("reboot01.kx.tmp"))
            writeFile(kOwner, ownerText(kRunning, "another-boot"));
        else if (kName == QLatin1String("reused01.kx.tmp"))
            writeFile(kOwner, ownerText(Process{ kRunning.id, kRunning.ticks + 1 }, kBoot));
        else if (kName == QLatin1String("running1.kx.tmp"))
            writeFile(kOwner, ownerText(kRunning, kBoot));
        else if (kName == QLatin1String("badowner.kx.tmp"))
            writeFile(kOwner, "kx-work-folder\n" + QByteArray::number(kEnded.id) + "\n");
        else if (kName == QLatin1String("nsended1.kx.tmp"))
            writeFile(kOwner, ownerText(kEnded, kBoot, kNamespace));
        else if (kName == QLatin1String("nsrunni1.kx.tmp"))
            writeFile(kOwner, ownerText(kRunning, kBoot, kNamespace));
        else if (kName == QLatin1String("nsother1.kx.tmp"))
            writeFile(kOwner, ownerText(kEnded, kBoot, kOtherNamespace));
        else if (kName == QLatin1String("nsboot01.kx.tmp"))
            writeFile(kOwner, ownerText(kRunning, "another-boot", kOtherNamespace));
        else if (kName == QLatin1String("nsempty1.kx.tmp"))
            writeFile(kOwner, "kx-work-folder\n" + QByteArray::number(kEnded.id) + ' ' + QByteArray::number(kEnded.ticks)
                + ' ' + kBoot + " \n");
        else if (kName == QLatin1String("linkownr.kx.tmp"))
            QFile::link(RootPath(QStringLiteral("outside/owner")), kOwner);
        else if (kName != QLatin1String("noowner1.kx.tmp"))
            writeFile(kOwner, kOwnerOfEnded);
        if (kName == QLatin1String("opened01.kx.tmp"))
            QFile::setPermissions(kFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther);
        // Handing the folder to another user needs root; without root, foreign1 stays this user's
        // and is skipped in the checks below.
        if (kName == QLatin1String("foreign1.kx.tmp") && bRoot)
        {
            ASSERT_EQ(::chown(QFile::encodeName(kFolder).constData(), 65534, 65534), 0);
        }
    }
    const auto kOutside = outside();

    // The expected count is summed from the table (5 removed here), so adding a case keeps the
    // total right.
    int iExpected = 0;
    for (const LeftFolder& rkCase : kFolders)
        iExpected += rkCase.removed ? 1 : 0;
    EXPECT_EQ(WF::removeAbandoned(), iExpected);
    for (const LeftFolder& rkCase : kFolders)
    {
        SCOPED_TRACE(rkCase.why);
        const QString kFolder = temporaryFolder() + QLatin1Char('/') + QLatin1String(rkCase.name);
        if (QLatin1String(rkCase.name) == QLatin1String("foreign1.kx.tmp") && !bRoot)
            continue;   // this user owns it: it proves nothing
        // isSymLink counts linked01 as present even when exists() would follow it, so a removed
        // link and a kept link are told apart.
        EXPECT_EQ(QFileInfo::exists(kFolder) || QFileInfo(kFolder).isSymLink(), !rkCase.removed);
        if (!rkCase.removed && !QFileInfo(kFolder).isSymLink())
        {
            // A kept folder keeps its contents, not only its name.
            EXPECT_EQ(readFile(kFolder + QStringLiteral("/data/kxof/a.bin")), pattern(3000, 1));
        }
    }
    // Nothing outside the folders changed, the link's target included.
    EXPECT_EQ(outside(), kOutside);
    // A second look finds nothing more.
    EXPECT_EQ(WF::removeAbandoned(), 0);
}

namespace {

// The probe's first output line (a folder's path), read within the time.
QString firstLine(QProcess& rkProcess)
{
    // Gives an empty string when no line arrives within 20 seconds; the name-space test treats
    // that as "no name space here".
    if (!waitFor([&] { return rkProcess.canReadLine() || rkProcess.state() == QProcess::NotRunning; }, 20000))
        return QString();
    return QString::fromLocal8Bit(rkProcess.readLine().trimmed());
}

} // namespace

TEST_F(WorkFolderTest, TheFolderOfASetupWhoseLauncherWasKilledGoesWithALaterRun)
{
    QProcess kProbe;
    kProbe.start(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("killedInSetup"), QStringLiteral("-") });
    ASSERT_TRUE(kProbe.waitForFinished(20000));
    // A crash exit shows the probe was killed and did not remove its own folder.
    ASSERT_EQ(kProbe.exitStatus(), QProcess::CrashExit);
    const QString kFolder = QString::fromLocal8Bit(kProbe.readAllStandardOutput().trimmed());
    ASSERT_EQ(QFileInfo(kFolder).absolutePath(), temporaryFolder());
    ASSERT_TRUE(QFileInfo(kFolder).isDir());
    // A file added after the kill stands for output the setup left; the folder must still go
    // whole.
    writeFile(kFolder + QStringLiteral("/setup-output.bin"), pattern(2000, 4));

    // SetUp emptied the temporary folder, so exactly one abandoned folder is expected.
    EXPECT_EQ(WF::removeAbandoned(), 1);
    EXPECT_FALSE(QFileInfo::exists(kFolder));
}

TEST_F(WorkFolderTest, TheFolderOfAKilledLauncherStaysWhileTheSetupItStartedRuns)
{
    // The Launcher is killed while a module's program runs; the program
    // goes on and still uses the folder.
    QProcess kProbe;
    kProbe.start(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("killedWhileItsSetupRuns"), QStringLiteral("-") });
    ASSERT_TRUE(kProbe.waitForFinished(20000));
    ASSERT_EQ(kProbe.exitStatus(), QProcess::CrashExit);
    const QList<QByteArray> kLines = kProbe.readAllStandardOutput().trimmed().split('\n');
    // The probe prints two lines: the work folder, then the id of the setup it left running.
    ASSERT_EQ(kLines.size(), 2);
    const QString kFolder = QString::fromLocal8Bit(kLines.at(0));
    const qint64 iSetup = kLines.at(1).toLongLong();
    ASSERT_GT(iSetup, 0);
    // Nonzero start ticks confirm that the setup still runs when removeAbandoned is called.
    ASSERT_GT(WF::processStartTicks(iSetup), 0u);
    writeFile(kFolder + QStringLiteral("/setup-output.bin"), pattern(2000, 4));

    // The Launcher is dead but the setup it started runs, so the folder and the setup's output
    // stay.
    EXPECT_EQ(WF::removeAbandoned(), 0);
    EXPECT_EQ(readFile(kFolder + QStringLiteral("/setup-output.bin")), pattern(2000, 4));

    // Once the program has ended, a later run removes the folder.
    ::kill(pid_t(iSetup), SIGKILL);
    // Waits until the id no longer reports start ticks, so the setup has surely ended before the
    // second removal.
    ASSERT_TRUE(waitFor([&] { return WF::processStartTicks(iSetup) == 0; }, 10000));
    EXPECT_EQ(WF::removeAbandoned(), 1);
    EXPECT_FALSE(QFileInfo::exists(kFolder));
}

TEST_F(WorkFolderTest, TheFolderOfALauncherInAnotherNameSpaceStaysWhileItRuns)
{
    // A Launcher in a process-id name space of its own (process id 1
    // there) over the same temporary folder.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process-id name space needs root";
    QProcess kProbe;
    // unshare gives the probe its own process-id name space with its own /proc, while TMPDIR, and
    // so the temporary folder, stay shared with this test.
    kProbe.start(QStringLiteral("unshare"), { QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
        QStringLiteral(KX_INSTALLER_PROBE), QStringLiteral("holdWorkFolder"), QStringLiteral("-") });
    const QString kFolder = firstLine(kProbe);
    if (kFolder.isEmpty())
    {
        kProbe.kill();
        kProbe.waitForFinished(5000);
        GTEST_SKIP() << "no process-id name space here: " << kProbe.readAllStandardError().constData();
    }
    writeFile(kFolder + QStringLiteral("/data/kxof/a.bin"), pattern(3000, 1));
    const QByteArray kOwner = readFile(kFolder + QStringLiteral("/.kx-owner"));
    // The owner file records the id the Launcher has inside its name space (1), not the id this
    // test sees.
    EXPECT_TRUE(kOwner.startsWith("kx-work-folder\n1 ")) << kOwner.constData();

    EXPECT_EQ(WF::removeAbandoned(), 0);
    EXPECT_EQ(readFile(kFolder + QStringLiteral("/data/kxof/a.bin")), pattern(3000, 1));
    // Closing the probe's input is how it is let go; exit code 0 shows it ended normally after its
    // folder was left alone.
    kProbe.closeWriteChannel();
    EXPECT_TRUE(kProbe.waitForFinished(20000));
    EXPECT_EQ(kProbe.exitCode(), 0);
}
