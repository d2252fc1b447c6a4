// The Launcher from end to end against loopback servers: a first
// installation through the wizard (clicked with QTest) in this process, then
// updates, faults and the uninstallation with the Launcher as its own
// process.
#include "E2EFixture.h"
#include "KxWorkFolders.h"

#include <signal.h>

using namespace KxE2E;

// Drives the first installation in this process through the wizard. It then checks every trace the
// installation leaves: the installed files against the server tree, the module record, the
// programs run by modules, the settings store, the menu and desktop entries, the started program,
// the identifier requests, the work folder and the log.
TEST_F(LauncherE2E, FirstInstallationThroughTheWizard)
{
    ServerTree kTree(QStringLiteral("first"));
    kTree.standard();
    // ASSERT rather than EXPECT: without the servers no later step can run, so the test stops
    // here.
    ASSERT_TRUE(m_kServers.start(kTree));
    // Created before the installation starts, so that every log line written during it is captured
    // for the secret checks at the end.
    SafeLogCapture kLog;

    installThroughWizard();
    // installThroughWizard reports through gtest assertions. A failed ASSERT inside a helper only
    // returns from the helper, so HasFatalFailure is checked here to stop the test as well.
    ASSERT_FALSE(HasFatalFailure());
    clickFinish();

    const QString kInstall = installRoot();
    // config.dat only has to exist. It is removed from the map before the comparison with
    // expectedInstall, so its contents are not compared.
    QMap<QString, QByteArray> kInstalled = files(kInstall);
    EXPECT_TRUE(kInstalled.contains(QStringLiteral("config.dat")));
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
    const QMap<QString, QString> kRecord = recordedModules(kInstall);
    // QMap keys come out sorted, so this list is in alphabetical order, not in the order the
    // modules were installed.
    EXPECT_EQ(kRecord.keys(), QStringList() << "App" << "Data" << "Help" << "Launcher" << "Redist" << "Tool");
    EXPECT_EQ(kRecord.value(QStringLiteral("Launcher")), QLatin1String(kLauncherVersion));

    // The programs of the setup and the executable module ran.
    EXPECT_EQ(readFile(recordsFolder() + QStringLiteral("/redist")), "/VERYSILENT\n/DIR=" + kInstall.toUtf8() + "/redist\n");
    // The tool's record holds two lines: the server tree's name ("first", given at construction
    // above) and the installation path.
    EXPECT_EQ(readFile(recordsFolder() + QStringLiteral("/tool")), "first\n" + kInstall.toUtf8() + "\n");

    // Settings, entries, shortcut.
    const QByteArray kStore = readFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")));
    // Streaming the store into the message prints the whole settings file when a check fails.
    EXPECT_TRUE(kStore.contains("UID=abc123")) << kStore.constData();
    EXPECT_TRUE(kStore.contains("PathRoot=" + kInstall.toUtf8())) << kStore.constData();
    EXPECT_TRUE(kStore.contains("Language=en")) << kStore.constData();
    // Only checks that each folder received something; the names of the entries are not compared.
    EXPECT_FALSE(QDir(RootPath(QStringLiteral("applications"))).isEmpty());
    EXPECT_FALSE(QDir(RootPath(QStringLiteral("desktop"))).isEmpty());

    // The try-on program started in the installation with two threads.
    EXPECT_TRUE(launchedIn(kInstall)) << readFile(launchedFile()).constData();
    EXPECT_TRUE(readFile(launchedFile()).contains("omp=2\n"));
    // The identifier service saw a computer without identifier.
    EXPECT_TRUE(m_kServers.uidRequests().contains(QStringLiteral("stat=90"))) << m_kServers.uidRequests().toStdString();
    // The work folder is gone; no box was shown; the account is not logged.
    EXPECT_FALSE(AppNS::getWorkFolder().exists()) << AppNS::getWorkFolder().absolutePath().toStdString();
    // The captured boxes are joined with '|' in the message, so a failure shows every box text
    // that appeared.
    EXPECT_TRUE(m_kBoxes.texts.isEmpty()) << m_kBoxes.texts.join(QLatin1Char('|')).toStdString();
    // kUser and kPassword are the credentials the FTP fixture is started with. Neither may appear
    // anywhere in the captured log.
    EXPECT_FALSE(kLog.lines().join(QLatin1Char('\n')).contains(QLatin1String(kPassword)));
    EXPECT_FALSE(kLog.lines().join(QLatin1Char('\n')).contains(QLatin1String(kUser)));
    // The full log goes to stderr only when a check failed, which keeps passing runs quiet.
    if (HasFailure())
        fprintf(stderr, "%s\n", kLog.lines().join(QLatin1Char('\n')).toLocal8Bit().constData());
}


// Installs and starts the product, then changes the server tree: new data content and version, no
// help module, and a newer Launcher. The installed Launcher then runs as its own process,
// answering two boxes with Ok. A second run with nothing newer must start the program without
// asking.
TEST_F(LauncherE2E, UpdateRaisesADropsAModuleAndReplacesTheLauncher)
{
    ServerTree kTree(QStringLiteral("update"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    installAndStart();
    ASSERT_FALSE(HasFatalFailure());
    // The marker file is removed so that launchedIn below proves the program was started by this
    // run, not by installAndStart.
    QFile::remove(launchedFile());

    // On the server: a raised data module, no help any more, a new Launcher.
    kTree.data[QStringLiteral("a.bin")] = pattern(60000, 9);
    kTree.put(QStringLiteral("data/a.bin"), kTree.data.value(QStringLiteral("a.bin")));
    kTree.dataVersion = "1.1.0-20090101000000";
    kTree.withHelp = false;
    // "1.5.3-20090101000000" is above the "1.5.2-20080916174700" that the built Launcher reports
    // for --version, so the server offers a newer Launcher.
    offerNewLauncher(kTree, "1.5.3-20090101000000");

    // The installed Launcher hands over to the new one, which updates.
    const LauncherRun kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok" << "Ok");
    // The Launcher handed over to keeps working after this process ends. The record is therefore
    // polled for up to 30 s instead of being read as soon as kRun finishes.
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    ASSERT_TRUE(waitFor([] { return recordedModules(InstallRoot()).value(QStringLiteral("Launcher")) == QLatin1String("1.5.3-20090101000000"); }, 30000))
        << kRun.boxes.toStdString();
    ASSERT_TRUE(launchedIn(InstallRoot()));
    // Waiting until no Launcher runs ensures nothing is still writing into the installation when
    // the files are compared.
    ASSERT_TRUE(waitNoLauncher());

    QMap<QString, QByteArray> kInstalled = files(InstallRoot());
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
    // The trailing marker tells the offered Launcher apart from the built one. isExecutable checks
    // that the replacement kept the execute permission.
    EXPECT_TRUE(readFile(installedLauncher()).endsWith("KX-NEW-LAUNCHER\\n"));
    EXPECT_TRUE(QFileInfo(installedLauncher()).isExecutable());
    const QMap<QString, QString> kRecord = recordedModules(InstallRoot());
    EXPECT_EQ(kRecord.value(QStringLiteral("Data")), QStringLiteral("1.1.0-20090101000000"));
    // The dropped help module must be gone both from the record and from the disk.
    EXPECT_FALSE(kRecord.contains(QStringLiteral("Help")));
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/help/en")));
    // The identifier service now knows the computer.
    EXPECT_TRUE(m_kServers.uidRequests().contains(QStringLiteral("uid=abc123"))) << m_kServers.uidRequests().toStdString();

    // Nothing newer: no question, the program starts.
    QFile::remove(launchedFile());
    // No answers are queued. The box log is searched for the update question, which must not
    // appear when nothing on the server is newer.
    const LauncherRun kAgain = runLauncher(installedLauncher(), QStringList());
    EXPECT_EQ(kAgain.exitCode, 0);
    EXPECT_FALSE(kAgain.boxes.contains(QStringLiteral("An update is available"))) << kAgain.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
}

// Applies four faults in turn to one installation. Each run must exit with 0, start the product
// and, where checked, leave every installed file byte for byte equal to kBefore.
TEST_F(LauncherE2E, FailedUpdatesLeaveTheProductWorkingAndStartIt)
{
    ServerTree kTree(QStringLiteral("updatefaults"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    installAndStart();
    ASSERT_FALSE(HasFatalFailure());
    const QMap<QString, QByteArray> kBefore = files(InstallRoot());

    // A new Launcher whose size is not the declared one is never started
    // nor installed.
    offerNewLauncher(kTree, "1.5.3-20090101000000", 1);
    QFile::remove(launchedFile());
    // The only visible trace of the refused Launcher is the "For now, use current version" box;
    // the files must be unchanged.
    LauncherRun kRun = runLauncher(installedLauncher(), QStringList());
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("For now, use current version"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(files(InstallRoot()), kBefore);

    // The connection drops in the middle of a file.
    kTree.standard();
    kTree.data[QStringLiteral("a.bin")] = pattern(400000, 11);
    kTree.put(QStringLiteral("data/a.bin"), kTree.data.value(QStringLiteral("a.bin")));
    kTree.dataVersion = "1.1.0-20090101000000";
    kTree.writeList();
    // The regular FTP server is stopped so a faulty one can take its place. writeDeployment with
    // the new port then points later Launcher runs at it.
    m_kServers.ftp->stop();
    ServerProcess kDropping;
    ASSERT_TRUE(kDropping.start(QStringLiteral("ftp_fixture.py"),
        QStringList() << QStringLiteral("--root") << kTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                      << QStringLiteral("--password") << QLatin1String(kPassword) << QStringLiteral("--fault")
                      << QStringLiteral("drop") << QStringLiteral("--file") << QStringLiteral("a.bin")
                      << QStringLiteral("--after") << QStringLiteral("100000")));
    m_kServers.writeDeployment(kDropping.port());
    QFile::remove(launchedFile());
    // One Ok answer is queued for the box shown after the failed download.
    kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok");
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("For now, use current version"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(files(InstallRoot()), kBefore);
    // The record keeps the Data version of the first installation, so a partial download never
    // raises the recorded version.
    EXPECT_EQ(recordedModules(InstallRoot()).value(QStringLiteral("Data")), QStringLiteral("1.0.0-20080916174700"));

    // The user declines the update: nothing changes, the product starts.
    kDropping.stop();
    ServerProcess kNormal;
    ASSERT_TRUE(kNormal.start(QStringLiteral("ftp_fixture.py"),
        QStringList() << QStringLiteral("--root") << kTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                      << QStringLiteral("--password") << QLatin1String(kPassword)));
    m_kServers.writeDeployment(kNormal.port());
    QFile::remove(launchedFile());
    kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Cancel");
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("An update is available"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
    EXPECT_EQ(files(InstallRoot()), kBefore);

    // The identifier service cannot be reached: no box, the product starts.
    m_kServers.uid->stop();
    QFile::remove(launchedFile());
    kRun = runLauncher(installedLauncher(), QStringList());
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.isEmpty()) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));

    // The server down: the product starts, no box.
    kNormal.stop();
    QFile::remove(launchedFile());
    kRun = runLauncher(installedLauncher(), QStringList());
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.isEmpty()) << kRun.boxes.toStdString();
    EXPECT_TRUE(launchedIn(InstallRoot()));
}

// Snapshots five folders under the test root, installs, cancels an uninstallation, then confirms
// one. The cleanup must remove the temporary copies, restore the folders to their earlier state
// and leave unrelated files in place.
TEST_F(LauncherE2E, UninstallationRemovesWhatWeWroteAndNothingElse)
{
    ServerTree kTree(QStringLiteral("uninstall"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    // Something of someone else's beside the installation.
    writeFile(RootPath(QStringLiteral("opt/Seelora/Other/keep.txt")), "keep");
    writeFile(RootPath(QStringLiteral("desktop/other.desktop")), "keep");
    const QStringList kWatched = { QStringLiteral("opt"), QStringLiteral("applications"), QStringLiteral("desktop"),
        QStringLiteral("etc-xdg"), QStringLiteral("home") };
    // Maps each watched folder to its snapshot. The two settings files are passed to snapshot as a
    // separate list, and their content is checked by text at the end instead.
    auto state = [&] {
        QMap<QString, QMap<QString, qint64>> kState;
        for (const QString& rkFolder : kWatched)
            kState.insert(rkFolder, snapshot(RootPath(rkFolder), QStringList() << RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf"))
                << RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror-update.conf"))));
        return kState;
    };
    // The user's folder of the single-instance guard belongs to no
    // installation: it is there first.
    ASSERT_FALSE(Kx::Installer::SingleInstance::lockFilePath(QStringLiteral("CorvexMirror")).isEmpty());
    const auto kBefore = state();
    installAndStart();
    ASSERT_FALSE(HasFatalFailure());

    // Cancel: nothing happens.
    const QStringList kTemporaryBefore = QDir(RootPath(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    LauncherRun kRun = runLauncher(installedLauncher(), QStringList() << QStringLiteral("-u"), QStringList() << "Cancel");
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("Do you really want to uninstall"))) << kRun.boxes.toStdString();
    EXPECT_EQ(QDir(RootPath(QStringLiteral("tmp"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot), kTemporaryBefore);
    EXPECT_TRUE(QFileInfo::exists(installedLauncher()));

    // Confirmed: the copy in a temporary folder removes the installation.
    kRun = runLauncher(installedLauncher(), QStringList() << QStringLiteral("-u"), QStringList() << "Ok" << "Ok");
    EXPECT_EQ(kRun.exitCode, 0);
    ASSERT_TRUE(waitFor([] { return !QFileInfo::exists(InstallRoot()); }, 20000));
    ASSERT_TRUE(waitNoLauncher());
    // Each *.kx.tmp folder under tmp is a copy's folder. At least one must exist after a confirmed
    // uninstallation.
    const QStringList kCopies = QDir(RootPath(QStringLiteral("tmp"))).entryList(QStringList() << QStringLiteral("*.kx.tmp"), QDir::Dirs);
    EXPECT_FALSE(kCopies.isEmpty());
    // The copy's folder names the copy as its owner: once the copy's
    // process has ended (it lets the guard go a moment before), a later run
    // removes it.
    int iRemoved = 0;
    EXPECT_TRUE(waitFor([&] {
        iRemoved += Kx::Installer::Core::WorkFolders::removeAbandoned();
        return iRemoved >= kCopies.size();
    }, 10000));
    // Equality, not >=, also fails if more folders were removed than copies existed.
    EXPECT_EQ(iRemoved, kCopies.size());
    EXPECT_EQ(QDir(RootPath(QStringLiteral("tmp"))).entryList(QStringList() << QStringLiteral("*.kx.tmp"), QDir::Dirs),
        QStringList());

    const auto kAfter = state();
    EXPECT_EQ(kAfter, kBefore);
    // On a mismatch, every entry of the after-state is printed to stderr to show what was left or
    // lost.
    if (kAfter != kBefore)
        for (const QString& rkFolder : kWatched)
        {
            const QMap<QString, qint64> kEntries = kAfter.value(rkFolder);
            for (auto it = kEntries.begin(); it != kEntries.end(); ++it)
                fprintf(stderr, "after: %s/%s %lld\n", qPrintable(rkFolder), qPrintable(it.key()), it.value());
        }
    const QByteArray kStore = readFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")));
    // Any PathRoot holding an absolute path, and the "abc123" UID written at installation, must
    // have left the store.
    EXPECT_FALSE(kStore.contains("PathRoot=/")) << kStore.constData();
    EXPECT_FALSE(kStore.contains("UID=abc")) << kStore.constData();
    EXPECT_EQ(readFile(RootPath(QStringLiteral("opt/Seelora/Other/keep.txt"))), "keep");
}

// Runs the built Launcher, not an installed one, to check how arguments are handled: the refusal
// of an unsupported system, --version and -v, and the single-instance guard.
TEST_F(LauncherE2E, CommandLineRefusalsAndVersion)
{
    // An operating system that is not supported: exit 1 before any option.
    LauncherRun kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("-u"), QStringList(), 15000,
        { { QStringLiteral("KX_LAUNCHER_OS_NAME"), QString() } });
    EXPECT_EQ(kRun.exitCode, 1);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("cannot run on your operating system"))) << kRun.boxes.toStdString();
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("uninstall")));

    // "--version" before "-u": the version only.
    kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("--version") << QStringLiteral("-u"));
    EXPECT_EQ(kRun.exitCode, 0);
    // Each box is logged as title|text followed by a newline. This exact match therefore also
    // proves that a single box was shown.
    EXPECT_EQ(kRun.boxes, QStringLiteral("About Corvex Virtual Mirror|Corvex Virtual Mirror\\nVersion : 1.5.2-20080916174700\n"));
    kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("-v"));
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.startsWith(QStringLiteral("About Corvex Virtual Mirror|")));

    // A second instance: refused with exit 0, whatever it was asked.
    {
        // The test process takes the guard itself. isRunning being false shows the guard was free,
        // and leaving the scope releases it for the run after the block.
        Kx::Installer::SingleInstance kFirst(QStringLiteral("CorvexMirror"));
        ASSERT_FALSE(kFirst.isRunning());
        kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("--version"));
        EXPECT_EQ(kRun.exitCode, 0);
        EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("Corvex Virtual Mirror is already running"))) << kRun.boxes.toStdString();
        EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("About")));
    }
    // With the guard released, the same request shows the About box again.
    kRun = runLauncher(launcherBinary(), QStringList() << QStringLiteral("-v"));
    EXPECT_TRUE(kRun.boxes.startsWith(QStringLiteral("About Corvex Virtual Mirror|")));
}

namespace {

// One fault case of the first installation. name also picks how the tree and the servers are
// altered in the loop.
struct FirstInstallFault
{
    const char* name;
    const char* box;       // shown in a box, then the installer ends
    const char* logCode;   // in the log line of the report
};

} // namespace

TEST_F(LauncherE2E, FirstInstallationFaultsEndWithTheirBoxAndRemoveTheFolder)
{
    // Each logCode includes the closing bracket and the spaces around the number, so a match is
    // that field of a log line, not the same digits elsewhere.
    const FirstInstallFault kCases[] = {
        { "server down", "Unable to connect to the Corvex Virtual Mirror update server", "] 310 " },
        { "list missing", "An internal error occurs", "] 321 " },
        { "list broken", "An internal error occurs", "] 322 " },
        { "untrusted certificate", "Unable to connect to the Corvex Virtual Mirror update server", "] 110 " },
    };
    for (const FirstInstallFault& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        // Each case starts from a reset computer, with pending quits drained and the box list
        // emptied, so nothing from the previous case is counted.
        resetComputer();
        drainQuit();
        m_kBoxes.texts.clear();
        const QString kName = QString::fromLatin1(rkCase.name);
        // The tree is named after the first word of the case, e.g. "server down" gives
        // "fault-server".
        ServerTree kTree(QStringLiteral("fault-") + kName.left(kName.indexOf(QLatin1Char(' '))));
        kTree.standard();
        if (kName == QLatin1String("list missing"))
            QFile::remove(kTree.path(QStringLiteral("modules-1.1.xml")));
        // The list is cut in the middle of an attribute, so it is not well-formed XML.
        if (kName == QLatin1String("list broken"))
            kTree.put(QStringLiteral("modules-1.1.xml"), "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-2008");
        // Each case starts its own Servers instead of m_kServers. The third argument selects the
        // "untrusted" certificate only for that case.
        Servers kServers;
        ASSERT_TRUE(kServers.start(kTree, QStringList(), kName == QLatin1String("untrusted certificate") ? "untrusted" : "server"));
        if (kName == QLatin1String("server down"))
            kServers.ftp->stop();
        SafeLogCapture kLog;
        startInstaller();
        ASSERT_TRUE(waitFor([this] { return machineEnded(); }, 20000));
        drainQuit();
        EXPECT_TRUE(m_kBoxes.contains(QLatin1String(rkCase.box))) << m_kBoxes.texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(kLog.contains(QLatin1String(rkCase.logCode)));
        EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
        EXPECT_FALSE(QFileInfo::exists(launchedFile()));
        // The wizard and the connection page are hidden so the next case starts with neither on
        // screen.
        wizard()->hide();
        m_kParts.connectionPage->hide();
    }
}

// A first installation whose download drops partway must end on the finished page with its error.
// The installation folder must be removed and an unrelated file beside it kept.
TEST_F(LauncherE2E, FirstInstallationDropInTheMiddleOfAFileRemovesTheFolder)
{
    ServerTree kTree(QStringLiteral("drop"));
    kTree.standard();
    // At 400000 bytes, the drop configured after 100000 bytes happens in the middle of the file.
    kTree.data[QStringLiteral("a.bin")] = pattern(400000, 12);
    kTree.put(QStringLiteral("data/a.bin"), kTree.data.value(QStringLiteral("a.bin")));
    kTree.writeList();
    // Something of someone else's beside the installation stays.
    writeFile(RootPath(QStringLiteral("opt/Seelora/Other/keep.txt")), "keep");
    ASSERT_TRUE(m_kServers.start(kTree, QStringList() << QStringLiteral("--fault") << QStringLiteral("drop")
        << QStringLiteral("--file") << QStringLiteral("a.bin") << QStringLiteral("--after") << QStringLiteral("100000")));
    startInstaller();
    ASSERT_TRUE(waitFor([this] { return wizard()->isVisible() && wizard()->currentId() == Wizard::PAGE_LICENSE; }, 30000));
    // A single Next on the license page is enough; the installation then runs on its own until the
    // finished page.
    QTest::mouseClick(wizard()->button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return wizard()->currentId() == Wizard::PAGE_FINISHED; }, 30000));
    EXPECT_EQ(m_kParts.working->getCurrentState(), m_kParts.final);
    EXPECT_FALSE(wizard()->GetFinishedPage()->IsLaunchRequested());   // the error is shown
    EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
    EXPECT_EQ(readFile(RootPath(QStringLiteral("opt/Seelora/Other/keep.txt"))), "keep");
    clickFinish();
    EXPECT_FALSE(QFileInfo::exists(launchedFile()));
    // The error appears on the finished page, so no message box may have been shown.
    EXPECT_TRUE(m_kBoxes.texts.isEmpty());
}

// With no display, the capability test fails. The wizard must stay on the hardware test page with
// the machine in its first-test state until the user leaves, and leaving with "Exit Setup" must
// remove the folder.
TEST_F(LauncherE2E, FailedCapabilityTestStopsOnTheHardwarePage)
{
    ServerTree kTree(QStringLiteral("testfail"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    // Without a display the capability test program answers FAIL.
    struct Restore
    {
        const char* name;
        QByteArray value;
        ~Restore()
        {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    };
    Restore kPlatform{ "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM") };
    // A null QByteArray is stored when DISPLAY is unset, so the destructor unsets it rather than
    // setting it to an empty value.
    Restore kDisplay{ "DISPLAY", qEnvironmentVariableIsSet("DISPLAY") ? qgetenv("DISPLAY") : QByteArray() };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DISPLAY");
    startInstaller();
    ASSERT_TRUE(waitFor([this] { return wizard()->currentId() == Wizard::PAGE_HARD_TEST; }, 30000)) << wizard()->currentId();
    // The page is reached first, then the identifier request carrying "stat=50" is awaited for up
    // to 10 s.
    ASSERT_TRUE(waitFor([this] { return m_kServers.uidRequests().contains(QStringLiteral("stat=50")); }, 10000))
        << m_kServers.uidRequests().toStdString();
    EXPECT_EQ(m_kParts.working->getCurrentState(), m_kParts.firstTest);
    EXPECT_FALSE(machineEnded());
    EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/test.txt")));
    // The second answer of the identifier service does not move the machine.
    QTest::qWait(0);
    EXPECT_EQ(m_kParts.working->getCurrentState(), m_kParts.firstTest);

    // Leaving: "Continue" changes nothing, "Exit Setup" removes the folder.
    ASSERT_TRUE(QFileInfo::exists(InstallRoot()));
    // Each answer is queued before its OnCancel. The return value of OnCancel tells whether the
    // installer leaves.
    m_kBoxes.answers << QMessageBox::Ok;
    EXPECT_FALSE(m_kParts.listener->OnCancel());
    EXPECT_FALSE(machineEnded());
    m_kBoxes.answers << QMessageBox::No;
    EXPECT_TRUE(m_kParts.listener->OnCancel());
    EXPECT_TRUE(machineEnded());
    EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
}

namespace {

// The process id written in the single-instance lock file: the Launcher
// that runs now.
qint64 runningLauncher()
{
    // Returns 0 if the lock file cannot be opened. toLongLong also yields 0 for a first line that
    // is not a number, so 0 means no Launcher is known.
    QFile kLock(Kx::Installer::SingleInstance::lockFilePath(QStringLiteral("CorvexMirror")));
    if (!kLock.open(QIODevice::ReadOnly))
        return 0;
    return kLock.readLine().trimmed().toLongLong();
}

// One point at which an update is killed. stallFile null means no faulty server is started.
struct KillPoint
{
    const char* name;
    bool newLauncher;        // the server offers a new Launcher
    const char* stallFile;   // the server stops sending this file
    bool inSetup;            // killed while a module's setup runs
    bool handedOver;         // the Launcher killed is the one handed over to
};

} // namespace

TEST_F(LauncherE2E, KilledUpdatesAreCompletedByTheNextRun)
{
    // Five kill points, each killed with SIGKILL. The following normal run must finish the update,
    // raising the Data and Launcher records to the tree's versions and matching expectedInstall.
    const KillPoint kPoints[] = {
        { "reading the module list", false, "modules-1.1.xml", false, false },
        { "downloading a module", false, "a.bin", false, false },
        { "running a module's setup", false, nullptr, true, false },
        { "downloading the new Launcher", true, "Launcher", false, false },
        { "the new Launcher downloading a module", true, "a.bin", false, true },
    };
    ServerTree kTree(QStringLiteral("killed"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    installAndStart();
    ASSERT_FALSE(HasFatalFailure());

    // Rounds count from 1. Round 3, for example, serves pattern(300000, 23) with Data version
    // "1.3.0-20090101000000".
    int iRound = 0;
    for (const KillPoint& rkPoint : kPoints)
    {
        SCOPED_TRACE(rkPoint.name);
        ++iRound;
        // Something newer on the server each round.
        kTree.data[QStringLiteral("a.bin")] = pattern(300000, 20 + iRound);
        kTree.put(QStringLiteral("data/a.bin"), kTree.data.value(QStringLiteral("a.bin")));
        kTree.dataVersion = QByteArray("1.") + QByteArray::number(iRound) + ".0-20090101000000";
        // The blocking setup writes its process id to this file. The file is removed first so the
        // wait below sees only this round's setup.
        const QString kSetupStarted = RootPath(QStringLiteral("setup-started"));
        QFile::remove(kSetupStarted);
        if (rkPoint.inSetup)
            kTree.put(QStringLiteral("redist/setup.sh"), "#!/bin/sh\necho $$ > '" + kSetupStarted.toUtf8() + "'\nexec sleep 60\n");
        else
            kTree.put(QStringLiteral("redist/setup.sh"), ServerTree::recorder(QStringLiteral("redist"), 0));
        kTree.writeList();
        // The Redist version follows the round, so the setup module is newer on every round.
        QByteArray kRedistVersion = "1." + QByteArray::number(iRound) + ".0-20090101000000";
        {
            // The setup module is raised with the data.
            QByteArray kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
            kList.replace("name=\"Redist\" version=\"1.0.0-20080916174700\"", "name=\"Redist\" version=\"" + kRedistVersion + "\"");
            kTree.put(QStringLiteral("modules-1.1.xml"), kList);
        }
        // The new Launcher's version is 1.5.(2 + round): 1.5.6 in round 4 and 1.5.7 in round 5.
        // The Redist replacement is applied again after offerNewLauncher so that the served list
        // carries kRedistVersion in this case too.
        if (rkPoint.newLauncher)
        {
            offerNewLauncher(kTree, QByteArray("1.5.") + QByteArray::number(2 + iRound) + "-20090101000000");
            QByteArray kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
            kList.replace("name=\"Redist\" version=\"1.0.0-20080916174700\"", "name=\"Redist\" version=\"" + kRedistVersion + "\"");
            kTree.put(QStringLiteral("modules-1.1.xml"), kList);
        }

        ServerProcess kFaulty;
        if (rkPoint.stallFile)
        {
            // The server stops sending after 10 bytes of the module list and after 1000 bytes of
            // any other file, so the Launcher hangs inside that transfer.
            ASSERT_TRUE(kFaulty.start(QStringLiteral("ftp_fixture.py"),
                QStringList() << QStringLiteral("--root") << kTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                              << QStringLiteral("--password") << QLatin1String(kPassword) << QStringLiteral("--fault")
                              << QStringLiteral("stall") << QStringLiteral("--file") << QLatin1String(rkPoint.stallFile)
                              << QStringLiteral("--after")
                              << (QByteArray(rkPoint.stallFile) == "modules-1.1.xml" ? QStringLiteral("10") : QStringLiteral("1000"))));
            m_kServers.writeDeployment(kFaulty.port());
        }
        else
        {
            // Without a stall, the deployment points at the regular FTP server again, as an
            // earlier round may have redirected it.
            m_kServers.writeDeployment(m_kServers.ftp->port());
        }

        // Start an update and kill it at its point.
        QProcess kLauncher;
        // Started directly instead of through runLauncher so its process id is known. Boxes are
        // logged to a file and answered Ok,Ok, and its output is discarded.
        QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_LOG"), RootPath(QStringLiteral("boxes-killed.log")));
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_ANSWERS"), QStringLiteral("Ok,Ok"));
        kEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kEnvironment.remove(QStringLiteral("LD_LIBRARY_PATH"));
        kLauncher.setProcessEnvironment(kEnvironment);
        kLauncher.setWorkingDirectory(Root());
        kLauncher.setStandardOutputFile(QProcess::nullDevice());
        kLauncher.setStandardErrorFile(QProcess::nullDevice());
        kLauncher.start(installedLauncher(), QStringList());
        ASSERT_TRUE(kLauncher.waitForStarted(10000));
        // By default the process started here is killed. In the handed-over case it is replaced by
        // the id from the lock file.
        qint64 iVictim = kLauncher.processId();
        if (rkPoint.inSetup)
        {
            ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(kSetupStarted); }, 20000));
        }
        else if (rkPoint.handedOver)
        {
            // The old Launcher ends after the hand-over; the new one stalls.
            ASSERT_TRUE(kLauncher.waitForFinished(20000));
            ASSERT_TRUE(waitFor([&] { return runningLauncher() > 0; }, 10000));
            iVictim = runningLauncher();
            QTest::qWait(1500);
        }
        else
        {
            // The stalled transfer holds the Launcher.
            QTest::qWait(1500);
            ASSERT_EQ(kLauncher.state(), QProcess::Running);
        }
        // A zero id would make kill signal the whole process group, which includes the test
        // itself, so a positive id is required.
        ASSERT_GT(iVictim, 0);
        ::kill(pid_t(iVictim), SIGKILL);
        // Reaps the process. The result is not checked, because in the handed-over case it had
        // already ended.
        kLauncher.waitForFinished(5000);
        if (rkPoint.inSetup)
            ::kill(pid_t(readFile(kSetupStarted).trimmed().toLongLong()), SIGKILL);
        // Every Launcher must be gone before the faulty server is stopped and the tree is
        // restored.
        ASSERT_TRUE(waitNoLauncher());
        kFaulty.stop();

        // The next run completes the update and the program starts.
        kTree.put(QStringLiteral("redist/setup.sh"), ServerTree::recorder(QStringLiteral("redist"), 0));
        {
            QByteArray kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
            // writeList rewrites the list from the tree, and the Redist version is then set again
            // in the freshly written text.
            kTree.writeList();
            kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
            kList.replace("name=\"Redist\" version=\"1.0.0-20080916174700\"", "name=\"Redist\" version=\"" + kRedistVersion + "\"");
            kTree.put(QStringLiteral("modules-1.1.xml"), kList);
        }
        // The completing run always talks to the regular FTP server.
        m_kServers.writeDeployment(m_kServers.ftp->port());
        QFile::remove(launchedFile());
        const LauncherRun kRun = runLauncher(installedLauncher(), QStringList(), QStringList() << "Ok" << "Ok");
        EXPECT_EQ(kRun.exitCode, 0);
        // Both versions must reach the tree's values. In the new-Launcher rounds this also proves
        // the offered Launcher was installed.
        EXPECT_TRUE(waitFor([&] {
            const QMap<QString, QString> kRecord = recordedModules(InstallRoot());
            return kRecord.value(QStringLiteral("Data")) == QString::fromLatin1(kTree.dataVersion)
                && kRecord.value(QStringLiteral("Launcher")) == QString::fromLatin1(kTree.launcherVersion);
        }, 30000)) << kRun.boxes.toStdString();
        EXPECT_TRUE(launchedIn(InstallRoot()));
        ASSERT_TRUE(waitNoLauncher());
        QMap<QString, QByteArray> kInstalled = files(InstallRoot());
        kInstalled.remove(QStringLiteral("config.dat"));
        EXPECT_EQ(kInstalled, expectedInstall(kTree));
        EXPECT_TRUE(QFileInfo(installedLauncher()).isExecutable());
    }
}

// With too little free space, the first installation must end after exactly one box, leaving no
// installation folder and no started program.
TEST_F(LauncherE2E, NotEnoughFreeSpaceEndsTheFirstInstallation)
{
    ServerTree kTree(QStringLiteral("space"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    installWithoutSpace();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(m_kBoxes.texts.size(), 1);
    // Only the start and the " MB" ending are checked, since the number depends on the total size
    // of all modules.
    EXPECT_TRUE(m_kBoxes.texts.first().startsWith(QStringLiteral("Not enough free space\nPlease free "))) << m_kBoxes.texts.first().toStdString();
    // The whole needed space, the Launcher's 2 MB among it.
    EXPECT_TRUE(m_kBoxes.texts.first().endsWith(QStringLiteral(" MB"))) << m_kBoxes.texts.first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot()));
    EXPECT_FALSE(QFileInfo::exists(launchedFile()));
}

TEST_F(LauncherE2E, AFolderLinkedToAnotherDiskIsInstalledIntoAndKeptByTheUninstallation)
{
    // The administrator made the installation folder a link to an empty
    // folder on another disk: the first installation goes there, the link
    // stays; the uninstallation empties that folder, keeps it and the
    // link, and reports success.
    ServerTree kTree(QStringLiteral("linked"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    // The installation folder is replaced by a link to an empty folder elsewhere under the test
    // root.
    const QString kInstall = InstallRoot();
    const QString kTarget = RootPath(QStringLiteral("disk2/corvex"));
    QDir(kTarget).removeRecursively();
    QDir().mkpath(kTarget);
    // The link's parent folder is created first, because QFile::link does not create missing
    // folders.
    QDir().mkpath(QFileInfo(kInstall).absolutePath());
    ASSERT_TRUE(QFile::link(kTarget, kInstall));
    installThroughWizard();
    ASSERT_FALSE(HasFatalFailure());
    clickFinish();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QFileInfo(kInstall).isSymLink());
    // The files are read through the target, proving that they landed on the other side of the
    // link.
    QMap<QString, QByteArray> kInstalled = files(kTarget);
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
    EXPECT_TRUE(waitFor([&] { return readFile(launchedFile()).contains("cwd="); }, 10000));

    // With -uc, no answers are given and the success box is expected. The link and the emptied
    // target must both remain.
    const LauncherRun kRun = runLauncher(installedLauncher(), QStringList() << QStringLiteral("-uc"));
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(kRun.boxes.contains(QStringLiteral("successfully uninstalled"))) << kRun.boxes.toStdString();
    EXPECT_TRUE(QFileInfo(kInstall).isSymLink());
    EXPECT_TRUE(QFileInfo(kTarget).isDir());
    EXPECT_EQ(files(kTarget), (QMap<QString, QByteArray>()));
    // The test removes the link and the target itself, since the uninstallation keeps both.
    QFile::remove(kInstall);
    QDir(kTarget).removeRecursively();
}
