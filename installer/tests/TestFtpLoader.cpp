// The FTP module loader against a loopback pyftpdlib server: every module
// kind downloaded, installed and removed again; every fault of the server
// mapped to its error code with nothing installed and nothing outside the
// work folder touched; FTPS with the test certificate authority; the
// account never in the log.
#include "ServicesTestSupport.h"

#include "KxFTPModulesLoader.h"
#include "KxInstallation.h"
#include "KxLanguage.h"
#include "KxModule.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace KxNetTest;
using Kx::Installer::Core::Loader::FTPModulesLoader;
using Kx::Installer::Core::Loader::FtpSecurity;
using Kx::Installer::CoreAdapter::Application::Module;
using Kx::Installer::CoreAdapter::Application::ModuleList;
namespace App = Kx::Installer::CoreAdapter::Application;
namespace LoaderApi = Kx::Installer::CoreAdapter::Loader;

namespace {

// The account strings that the FTPS test searches for in every captured log line.
const char* const kUser = "corvexftp";
const char* const kPassword = "Zq8-secret-pass";

// Records what the loader tells its listeners, in order.
class Recorder : public LoaderApi::IConnectionListener, public LoaderApi::ILoadListener
{
public:
    void ConnectionStarted() override { events << QStringLiteral("ConnectionStarted"); }
    void Connected() override { events << QStringLiteral("Connected"); }
    void Disconnected() override { events << QStringLiteral("Disconnected"); }
    // The code is kept both in the event text and in lastError, which the fault tests compare
    // against their expected codes.
    void ConnectionError(Kx::Errors::Errors eError) override
    {
        events << QStringLiteral("ConnectionError %1").arg(int(eError));
        lastError = eError;
    }
    void LoadStarted(Module* pkModule) override { events << QStringLiteral("LoadStarted ") + pkModule->getName(); }
    // Progress is stored apart from events, so that event lists compare without progress noise.
    // onProgress lets a test act in the middle of a transfer, as the abort test does.
    void LoadProgress(Module*, int iDone, int iTotal) override
    {
        progress << qMakePair(iDone, iTotal);
        if (onProgress)
            onProgress();
    }
    void LoadFinished(Module* pkModule) override { events << QStringLiteral("LoadFinished ") + pkModule->getName(); }
    void LoadError(Module* pkModule, Kx::Errors::Errors eError) override
    {
        // A null module is written with an empty name rather than dereferenced.
        events << QStringLiteral("LoadError %1 %2").arg(pkModule ? pkModule->getName() : QString()).arg(int(eError));
        lastError = eError;
    }
    void LoadSpeed(float fSpeed) override { speeds << fSpeed; }

    // Becomes true at the first terminal event: Connected, a connection error, a finished load or
    // a failed load. Each wait uses it as its stop condition, so events must be cleared before a
    // new step, or the old Connected ends the wait at once.
    bool ended() const
    {
        for (const QString& rkEvent : events)
            if (rkEvent == QLatin1String("Connected") || rkEvent.startsWith(QLatin1String("ConnectionError"))
                || rkEvent.startsWith(QLatin1String("LoadFinished")) || rkEvent.startsWith(QLatin1String("LoadError")))
                return true;
        return false;
    }
    // -1 is a value no case expects, so a step that reports no error cannot match an expected
    // code.
    void clear() { events.clear(); progress.clear(); speeds.clear(); lastError = -1; }

    QStringList events;
    QList<QPair<int, int>> progress;
    QList<float> speeds;
    int lastError = -1;
    std::function<void()> onProgress;
};

// Values are inserted as given, without escaping, so a case can put entity text or backslashes
// straight into an attribute. With children, the element wraps them; otherwise it is self-closing.
// For example, iSize 3000 becomes size="3000".
QByteArray moduleXml(const char* acName, const char* acMode, const char* acOption, const QString& rkLocation,
    const char* acDestination, int iSize, const QByteArray& rkChildren = QByteArray())
{
    QByteArray kXml = QByteArray(" <module name=\"") + acName + "\" version=\"1.0.0-20080916174700\" location=\""
        + rkLocation.toUtf8() + "\" destination=\"" + acDestination + "\" size=\"" + QByteArray::number(iSize)
        + "\" mode=\"" + acMode + "\" option=\"" + acOption + "\"";
    return rkChildren.isEmpty() ? kXml + "/>\n" : kXml + ">" + rkChildren + "</module>\n";
}

QByteArray listXml(const QByteArray& rkModules)
{
    return "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">\n" + rkModules + "</modules>\n";
}

// One server tree below <root>/<name>: the list folder and its files.
class ServerTree
{
public:
    // The tree is wiped and rebuilt, so files from an earlier run cannot appear on the server.
    explicit ServerTree(const QString& rkName)
        : m_kRoot(RootPath(QStringLiteral("ftp/") + rkName))
    {
        QDir(m_kRoot).removeRecursively();
        QDir().mkpath(listFolder());
    }
    QString root() const { return m_kRoot; }
    // Built from the loader's own list folder, so server paths match what the loader asks for.
    QString listFolder() const { return m_kRoot + FTPModulesLoader::listFolder(); }
    void put(const QString& rkRelative, const QByteArray& rkBytes) { writeFile(listFolder() + QLatin1Char('/') + rkRelative, rkBytes); }
    // Always written as modules-1.1.xml, the same file name the fault options target.
    void list(const QByteArray& rkModules) { put(QStringLiteral("modules-1.1.xml"), listXml(rkModules)); }

private:
    QString m_kRoot;
};

// A fresh work folder and an empty installation folder for each test.
class LoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a work folder named after itself, and the installation and records
        // folders are emptied, so nothing carries over between tests.
        m_kWork = RootPath(QStringLiteral("work/") + QString::fromLatin1(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QDir(m_kWork).removeRecursively();
        QDir().mkpath(m_kWork);
        // The work folder is set before any loader is created in this test.
        App::setWorkFolder(QDir(m_kWork));
        QDir(InstallRoot()).removeRecursively();
        QDir().mkpath(InstallRoot());
        QDir(RootPath(QStringLiteral("records"))).removeRecursively();
        QDir().mkpath(RootPath(QStringLiteral("records")));
    }

    // Starts a server on the tree with extra options.
    bool startServer(ServerTree& rkTree, const QStringList& rkOptions = QStringList(), const char* acPassword = kPassword)
    {
        // reset destroys any previous server object before the new one is made.
        m_spkServer.reset(new ServerProcess);
        // The server's password can differ from kPassword, which connectLoader always sends, and
        // that is how a refused login is produced.
        return m_spkServer->start(QStringLiteral("ftp_fixture.py"),
            QStringList() << QStringLiteral("--root") << rkTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                          << QStringLiteral("--password") << QLatin1String(acPassword) << rkOptions);
    }

    // Connects and waits for the list (or its failure).
    void connectLoader(int iPort, const FtpSecurity& rkSecurity = FtpSecurity())
    {
        // A fresh loader for each connection, with every setting applied before connectTo.
        m_kLoader.reset(new FTPModulesLoader);
        m_kLoader->setSecurity(rkSecurity);
        m_kLoader->setWatchdogInterval(m_iWatchdogMs);
        // The rate and listing limits are passed only when a test set them above 0; otherwise the
        // loader keeps its own.
        if (m_iRateWindow > 0)
            m_kLoader->setMinimumRate(m_iMinimumRate, m_iRateWindow);
        if (m_iListingLimit > 0)
            m_kLoader->setListingLimit(m_iListingLimit);
        m_kLoader->addConnectionListener(&m_kRecorder);
        m_kLoader->addLoadListener(&m_kRecorder);
        m_kLoader->connectTo(QStringLiteral("127.0.0.1"), iPort, QLatin1String(kUser), QLatin1String(kPassword));
        // Gives up after 15 seconds and prints the events seen so far.
        ASSERT_TRUE(waitFor([this] { return m_kRecorder.ended(); }, 15000)) << m_kRecorder.events.join(QLatin1Char(',')).toStdString();
    }

    // Loads one module of the server list and waits for its end.
    void loadModule(const QString& rkName)
    {
        // value gives null for a name the server list lacks, which the assertion catches.
        Module* pkModule = m_kLoader->getRemoteModules().value(rkName);
        ASSERT_NE(pkModule, nullptr) << rkName.toStdString();
        // Clearing first makes events and progress describe only this load, and stops ended() from
        // returning true at once because of the earlier Connected.
        m_kRecorder.clear();
        m_kLoader->load(pkModule);
        ASSERT_TRUE(waitFor([this] { return m_kRecorder.ended(); }, 15000)) << m_kRecorder.events.join(QLatin1Char(',')).toStdString();
    }

    QString m_kWork;
    int m_iWatchdogMs = 5000;
    int m_iMinimumRate = 0;     // with a window above 0, replaces the loader's own
    int m_iRateWindow = 0;
    int m_iListingLimit = 0;    // above 0, replaces the loader's own
    Recorder m_kRecorder;
    std::unique_ptr<ServerProcess> m_spkServer;
    std::unique_ptr<FTPModulesLoader> m_kLoader;
};

// A script module: records its arguments in <root>/records/<name> and
// exits with the given code.
QByteArray script(const QString& rkName, int iExit)
{
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + RootPath(QStringLiteral("records/") + rkName).toUtf8()
        + "'\nexit " + QByteArray::number(iExit) + "\n";
}

} // namespace

TEST_F(LoaderTest, EveryModuleKindIsDownloadedInstalledAndRemovedAgain)
{
    ServerTree kTree(QStringLiteral("kinds"));
    // The pattern sizes range from 1 byte to 100000, so both small files and multi-chunk files are
    // covered.
    const QByteArray kLauncher = pattern(3000, 1);
    const QByteArray kProgram = pattern(70000, 2);
    const QByteArray kData1 = pattern(100000, 3);
    const QByteArray kData2 = pattern(1234, 4);
    const QByteArray kData3 = pattern(1, 5);
    const QByteArray kHelpIt = "<html>aiuto</html>";
    const QByteArray kHelpEn = "<html>help</html>";
    const QByteArray kSetup = script(QStringLiteral("redist"), 0);
    const QByteArray kTool = script(QStringLiteral("tool"), 1);
    kTree.put(QStringLiteral("app/Launcher"), kLauncher);
    kTree.put(QStringLiteral("bin/CorvexMirror"), kProgram);
    kTree.put(QStringLiteral("data/a.bin"), kData1);
    kTree.put(QStringLiteral("data/sub/b.bin"), kData2);
    kTree.put(QStringLiteral("data/sub/deeper/c.bin"), kData3);
    // An empty folder on the server, used to show that folders are not fetched.
    QDir().mkpath(kTree.listFolder() + QStringLiteral("/data/empty"));
    kTree.put(QStringLiteral("help/it/index.html"), kHelpIt);
    kTree.put(QStringLiteral("help/en/index.html"), kHelpEn);
    kTree.put(QStringLiteral("redist/setup.sh"), kSetup);
    kTree.put(QStringLiteral("tools/tool.sh"), kTool);
    // The expectations below show how the placeholders end up: the first program gets "first" and
    // the installation path, and the second gets "second tools".
    const QByteArray kToolProgs =
        "<prog exe=\"%1/%4\"><arg value=\"first\"/><arg value=\"%3\"/></prog><prog exe=\"%1/%4\"><arg value=\"second %5\"/></prog>";
    // The declared sizes match the content. Data declares 100000 + 1234 + 1 = 101235, and Help
    // declares only the Italian page, which is the only one that should arrive.
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", kLauncher.size())
        + moduleXml("App", "file", "none", QStringLiteral("bin/CorvexMirror"), "bin", kProgram.size())
        + moduleXml("Data", "folder", "none", QStringLiteral("data"), "data/kxof", kData1.size() + kData2.size() + kData3.size())
        + moduleXml("Help", "folder", "language", QStringLiteral("help"), "help", kHelpIt.size())
        + moduleXml("Redist", "autoextract", "none", QStringLiteral("redist/setup.sh"), "redist", kSetup.size())
        + moduleXml("Tool", "file", "executable", QStringLiteral("tools/tool.sh"), "tools", kTool.size(), kToolProgs));
    ASSERT_TRUE(startServer(kTree, QStringList() << QStringLiteral("--dots")));

    connectLoader(m_spkServer->port());
    // Exactly two events: no error, and nothing after Connected.
    ASSERT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("ConnectionStarted") << QStringLiteral("Connected"));
    const ModuleList kList = m_kLoader->getRemoteModules();
    ASSERT_EQ(kList.count(), 6);
    QObject* pkObject = m_kLoader.get();
    // qobject_cast through QObject must reach the same ModulesLoader base as a static cast.
    EXPECT_EQ(qobject_cast<LoaderApi::ModulesLoader*>(pkObject), static_cast<LoaderApi::ModulesLoader*>(m_kLoader.get()));
    EXPECT_EQ(m_kLoader->getUpdaterVersion().toString(), QStringLiteral("1.0.0-20080916174700"));

    // Find may return null, in which case a language is created here and kept alive by spkOwned
    // for the rest of the test.
    Kx::Language* pkItalian = Kx::Language::Find(QStringLiteral("it"));
    std::unique_ptr<Kx::Language> spkOwned;
    if (!pkItalian)
    {
        spkOwned.reset(new Kx::Language(QStringLiteral("it"), QStringLiteral("Italiano")));
        pkItalian = spkOwned.get();
    }
    for (const QString& rkName : kList.names())
    {
        SCOPED_TRACE(rkName.toStdString());
        // The language is set before loading, so Help fetches only its Italian folder.
        kList.value(rkName)->setLanguage(*pkItalian);
        loadModule(rkName);
        EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadFinished ") + rkName);
        EXPECT_FALSE(m_kLoader->isLoading());
        ASSERT_FALSE(m_kRecorder.progress.isEmpty());
        // The final progress total equals the module's declared size.
        EXPECT_EQ(m_kRecorder.progress.last().second, kList.value(rkName)->getSize());
        EXPECT_FALSE(m_kRecorder.speeds.isEmpty());
    }
    // The folder module's progress sums its files and passes its declared
    // size only if the files are larger.
    EXPECT_EQ(readFile(m_kWork + QStringLiteral("/data/kxof/sub/deeper/c.bin")), kData3);

    // Installing: content copied over the installation, programs run.
    for (const QString& rkName : kList.names())
    {
        Module* pkModule = kList.value(rkName);
        // Executable and autoextract modules are run rather than installed. Every other module is
        // copied over the installation.
        if (pkModule->getOption() == Module::OPTION_EXECUTABLE || pkModule->getMode() == Module::MODE_AUTOEXTRACT)
            EXPECT_TRUE(pkModule->runProgramsIfAny()) << rkName.toStdString();
        else
            pkModule->install();
    }
    const QString kInstall = InstallRoot();
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/app/Launcher")), kLauncher);
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/bin/CorvexMirror")), kProgram);
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/data/kxof/a.bin")), kData1);
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/data/kxof/sub/b.bin")), kData2);
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/data/kxof/sub/deeper/c.bin")), kData3);
    // Folders are listed, never fetched: an empty one does not arrive.
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/data/kxof/empty")));
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/help/it/index.html")), kHelpIt);
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/help/en")));
    // The setup script receives two arguments: /VERYSILENT and a /DIR pointing into the
    // installation.
    EXPECT_EQ(readFile(RootPath(QStringLiteral("records/redist"))),
        "/VERYSILENT\n/DIR=" + kInstall.toUtf8() + "/redist\n");
    // The tool exits with 1, but the arguments it recorded still show how each placeholder was
    // filled.
    EXPECT_EQ(readFile(RootPath(QStringLiteral("records/tool"))),
        "first\n" + kInstall.toUtf8() + "\nsecond tools\n");

    // Removing: what each module installed goes, the rest stays.
    for (const QString& rkName : kList.names())
        kList.value(rkName)->removeInstalled();
    // Every copied module's file or folder is gone after removeInstalled.
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/app/Launcher")));
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/bin/CorvexMirror")));
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/data/kxof")));
    EXPECT_FALSE(QFileInfo::exists(kInstall + QStringLiteral("/help/it")));
    EXPECT_TRUE(QFileInfo::exists(m_kWork + QStringLiteral("/tools/tool.sh")));   // programs are not undone
}

TEST_F(LoaderTest, ModeOneWritesPlainModulesStraightIntoTheInstallation)
{
    ServerTree kTree(QStringLiteral("modeone"));
    const QByteArray kProgram = pattern(5000, 7);
    kTree.put(QStringLiteral("bin/CorvexMirror"), kProgram);
    kTree.put(QStringLiteral("redist/setup.sh"), script(QStringLiteral("r"), 0));
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("bin/CorvexMirror"), "bin", kProgram.size())
        + moduleXml("Redist", "autoextract", "none", QStringLiteral("redist/setup.sh"), "redist", script(QStringLiteral("r"), 0).size()));
    ASSERT_TRUE(startServer(kTree));
    connectLoader(m_spkServer->port());
    // The mode is set after connecting and before any load, and it applies to both loads.
    m_kLoader->setMode(FTPModulesLoader::MODE_INSTALL_FOLDER);
    loadModule(QStringLiteral("Launcher"));
    loadModule(QStringLiteral("Redist"));
    EXPECT_EQ(readFile(InstallRoot() + QStringLiteral("/bin/CorvexMirror")), kProgram);
    // The plain module went only into the installation; nothing reached the work folder.
    EXPECT_FALSE(QFileInfo::exists(m_kWork + QStringLiteral("/bin")));
    // A setup is run from where it was downloaded: the work folder.
    EXPECT_TRUE(QFileInfo::exists(m_kWork + QStringLiteral("/redist/setup.sh")));
}

namespace {

struct FaultCase
{
    const char* name;
    int expected;
    bool disconnected;   // Disconnected follows the error
};

// Everything below the test root but the work folder, the server trees and
// the records, as it stands.
QMap<QString, qint64> outsideWork(const QString& rkWork)
{
    // Snapshots everything under the test root except the excluded folders. Comparing a snapshot
    // taken before a case with one taken after shows that nothing else changed.
    return snapshot(Root(), QStringList() << rkWork << RootPath(QStringLiteral("ftp"))
        << RootPath(QStringLiteral("records")) << RootPath(QStringLiteral("pki")) << RootPath(QStringLiteral("tmp")));
}

} // namespace

TEST_F(LoaderTest, ConnectionFaultsGiveTheirCodes)
{
    m_iWatchdogMs = 1500;   // the login must fit in it even on a loaded machine
    ServerTree kGood(QStringLiteral("connfaults"));
    kGood.put(QStringLiteral("app/Launcher"), "x");
    kGood.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1));
    ServerTree kMissing(QStringLiteral("listmissing"));
    ServerTree kBroken(QStringLiteral("listbroken"));
    // The list is cut off in the middle of an attribute.
    kBroken.put(QStringLiteral("modules-1.1.xml"), "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-2008");
    ServerTree kNoUpdater(QStringLiteral("noupdater"));
    kNoUpdater.list(moduleXml("App", "file", "none", QStringLiteral("bin/App"), "bin", 1));
    ServerTree kEscape(QStringLiteral("escape"));
    // The destination climbs out of the tree using backslashes instead of slashes.
    kEscape.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app\\..\\..\\x", 1));
    ServerTree kNul(QStringLiteral("nul"));
    kNul.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app&#0;x", 1));
    ServerTree kHidden(QStringLiteral("hiddenfile"));
    kHidden.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Access", "file", "none", QStringLiteral("web/.htaccess"), "web", 1));

    struct Case
    {
        const char* name;
        ServerTree* tree;
        QStringList options;
        const char* password;
        int expected;
    };
    // 310 for a server that is down or a refused login. 321 for a connection dropped at login, a
    // missing list, or a list that dropped or stalled. 322 for a list that is broken, has no
    // updater, or holds a forbidden destination or a hidden-file module.
    const QList<Case> kCases = {
        { "server down", nullptr, {}, kPassword, 310 },
        { "login refused", &kGood, {}, "another-password", 310 },
        { "dropped before the login ended", &kGood, { QStringLiteral("--fault"), QStringLiteral("drop-at-login") }, kPassword, 321 },
        { "list missing", &kMissing, {}, kPassword, 321 },
        { "list broken", &kBroken, {}, kPassword, 322 },
        { "list without updater", &kNoUpdater, {}, kPassword, 322 },
        { "destination with backslashes", &kEscape, {}, kPassword, 322 },
        { "a copied module that is a hidden file", &kHidden, {}, kPassword, 322 },
        { "dropped during the list", &kGood,
          { QStringLiteral("--fault"), QStringLiteral("drop"), QStringLiteral("--file"), QStringLiteral("modules-1.1.xml"),
            QStringLiteral("--after"), QStringLiteral("20") }, kPassword, 321 },
        { "stalled list", &kGood,
          { QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--file"), QStringLiteral("modules-1.1.xml"),
            QStringLiteral("--after"), QStringLiteral("20") }, kPassword, 321 },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        m_kRecorder.clear();
        const QMap<QString, qint64> kBefore = outsideWork(m_kWork);
        int iPort = 0;
        if (rkCase.tree)
        {
            // The server's account differs from the loader's when the
            // login is to be refused.
            ASSERT_TRUE(startServer(*rkCase.tree, rkCase.options, rkCase.password));
            iPort = m_spkServer->port();
        }
        else
        {
            // The probe only finds a free port. It closes at the end of this block, so the loader
            // then connects to a port where nothing listens.
            QTcpServer kProbe;
            ASSERT_TRUE(kProbe.listen(QHostAddress::LocalHost));
            iPort = kProbe.serverPort();
        }
        connectLoader(iPort);
        // After any failure there is no Connected event, no modules, phase 0, an empty work
        // folder, and nothing else changed.
        EXPECT_EQ(m_kRecorder.lastError, rkCase.expected) << m_kRecorder.events.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(m_kRecorder.events.contains(QStringLiteral("Connected")));
        EXPECT_EQ(m_kLoader->getRemoteModules().count(), 0);
        EXPECT_EQ(m_kLoader->getPhase(), 0);
        EXPECT_TRUE(snapshot(m_kWork).isEmpty());
        EXPECT_EQ(outsideWork(m_kWork), kBefore);
        // The server is destroyed before the next case starts its own.
        m_spkServer.reset();
    }
}

TEST_F(LoaderTest, WatchdogEndsALoginThatNeverComes)
{
    // A server that accepts and never greets.
    QTcpServer kSilent;
    ASSERT_TRUE(kSilent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> kClients;
    // Accepted sockets are held and never written to, so the loader sees an open connection that
    // never greets it.
    QObject::connect(&kSilent, &QTcpServer::newConnection, [&] { kClients << kSilent.nextPendingConnection(); });
    m_iWatchdogMs = 300;
    connectLoader(kSilent.serverPort());
    // The watchdog ends the wait with 310, followed by Disconnected.
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("ConnectionStarted")
        << QStringLiteral("ConnectionError 310") << QStringLiteral("Disconnected"));
}

TEST_F(LoaderTest, DownloadFaultsGiveTheirCodesAndInstallNothing)
{
    m_iWatchdogMs = 1500;   // the login must fit in it even on a loaded machine
    ServerTree kTree(QStringLiteral("loadfaults"));
    // 400000 bytes, so the drop or stall after 100000 bytes hits in the middle of the file.
    const QByteArray kBig = pattern(400000, 9);
    kTree.put(QStringLiteral("app/Launcher"), "x");
    kTree.put(QStringLiteral("bin/big.bin"), kBig);
    kTree.put(QStringLiteral("data/one.bin"), "one");
    kTree.put(QStringLiteral("data/sub/big.bin"), kBig);
    kTree.put(QStringLiteral("short/short.bin"), "12345");
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Big", "file", "none", QStringLiteral("bin/big.bin"), "bin", kBig.size())
        + moduleXml("Data", "folder", "none", QStringLiteral("data"), "data", kBig.size() + 3)
        + moduleXml("Short", "file", "none", QStringLiteral("short/short.bin"), "bin", 6)
        + moduleXml("Long", "file", "none", QStringLiteral("short/short.bin"), "bin", 4)
        + moduleXml("Missing", "file", "none", QStringLiteral("nowhere/none.bin"), "bin", 4)
        + moduleXml("MissingFolder", "folder", "none", QStringLiteral("nowhere"), "bin", 4));

    const QStringList kDrop = { QStringLiteral("--fault"), QStringLiteral("drop"), QStringLiteral("--file"),
        QStringLiteral("big.bin"), QStringLiteral("--after"), QStringLiteral("100000") };
    const QStringList kStall = { QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--file"),
        QStringLiteral("big.bin"), QStringLiteral("--after"), QStringLiteral("100000") };
    struct Case
    {
        const char* name;
        QStringList options;
        const char* module;
        int mode;
        int expected;
        bool disconnected;
    };
    // Drops and stalls give 510 and are followed by Disconnected. A wrong size, a missing file or
    // folder, or a listing name that climbs out gives 520 and keeps the connection.
    const QList<Case> kCases = {
        { "dropped in the middle of a file", kDrop, "Big", 1, 510, true },
        { "dropped in a folder module", kDrop, "Data", 1, 510, true },
        { "stalled transfer", kStall, "Big", 1, 510, true },
        { "file shorter than declared", {}, "Short", 1, 520, false },
        { "file longer than declared", {}, "Long", 0, 520, false },
        { "file not on the server", {}, "Missing", 0, 520, false },
        { "folder not on the server", {}, "MissingFolder", 0, 520, false },
        { "hostile listing name", { QStringLiteral("--hostile-name"), QStringLiteral("../../escape") }, "Data", 1, 520, false },
        { "listing name with a backslash", { QStringLiteral("--hostile-name"), QStringLiteral("..\\..\\escape") }, "Data", 0, 520, false },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        ASSERT_TRUE(startServer(kTree, rkCase.options));
        m_kRecorder.clear();
        connectLoader(m_spkServer->port());
        ASSERT_TRUE(m_kRecorder.events.contains(QStringLiteral("Connected")));
        // The mode is passed exactly as the case gives it.
        m_kLoader->setMode(rkCase.mode);
        // The snapshot is taken after connecting, so only the load itself is judged.
        const QMap<QString, qint64> kBefore = outsideWork(m_kWork);
        loadModule(QLatin1String(rkCase.module));
        QStringList kExpected;
        kExpected << QStringLiteral("LoadError %1 %2").arg(QLatin1String(rkCase.module)).arg(rkCase.expected);
        if (rkCase.disconnected)
            kExpected << QStringLiteral("Disconnected");
        EXPECT_EQ(m_kRecorder.events, kExpected);
        EXPECT_FALSE(m_kLoader->isLoading());
        // Nothing installed, nothing left in the work folder, nothing else
        // touched.
        EXPECT_TRUE(snapshot(InstallRoot()).isEmpty()) << QStringList(snapshot(InstallRoot()).keys()).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(snapshot(m_kWork).isEmpty()) << QStringList(snapshot(m_kWork).keys()).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(outsideWork(m_kWork), kBefore);
        m_spkServer.reset();
    }
}

TEST_F(LoaderTest, AFileThatCannotBeWrittenIsAnErrorAndKeepsWhatWasThere)
{
    ServerTree kTree(QStringLiteral("unwritable"));
    kTree.put(QStringLiteral("bin/CorvexMirror"), "program");
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("bin/CorvexMirror"), "bin", 7));
    ASSERT_TRUE(startServer(kTree));
    connectLoader(m_spkServer->port());
    // A folder stands where the file should go.
    writeFile(m_kWork + QStringLiteral("/bin/CorvexMirror/keep.txt"), "keep");
    loadModule(QStringLiteral("Launcher"));
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadError Launcher 520"));
    // The existing folder and keep.txt are exactly as they were.
    EXPECT_EQ(snapshot(m_kWork).keys(), QStringList() << QStringLiteral("bin") << QStringLiteral("bin/CorvexMirror")
        << QStringLiteral("bin/CorvexMirror/keep.txt"));
}

TEST_F(LoaderTest, AbortStopsTheTransferAndKeepsNothing)
{
    ServerTree kTree(QStringLiteral("abort"));
    const QByteArray kBig = pattern(300000, 11);
    kTree.put(QStringLiteral("app/Launcher"), "x");
    kTree.put(QStringLiteral("bin/big.bin"), kBig);
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Big", "file", "none", QStringLiteral("bin/big.bin"), "bin", kBig.size()));
    // The stall after 50000 bytes keeps the transfer open when the first progress event arrives.
    ASSERT_TRUE(startServer(kTree, { QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--file"),
        QStringLiteral("big.bin"), QStringLiteral("--after"), QStringLiteral("50000") }));
    connectLoader(m_spkServer->port());
    bool bWasLoading = false;
    // The loader is aborted at the first progress event. bWasLoading records that a load was
    // underway and also stops a second abort.
    m_kRecorder.onProgress = [&] {
        if (!bWasLoading)
        {
            bWasLoading = m_kLoader->isLoading();
            m_kLoader->abort();
        }
    };
    loadModule(QStringLiteral("Big"));
    // Cleared so that no later use of the recorder calls back into this test's captures.
    m_kRecorder.onProgress = nullptr;
    EXPECT_TRUE(bWasLoading);
    // An abort is reported as a 520 load error with no Disconnected, and nothing is kept.
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadError Big 520"));
    EXPECT_FALSE(m_kLoader->isLoading());
    EXPECT_TRUE(snapshot(m_kWork).isEmpty());
}

TEST_F(LoaderTest, FtpsVerifiesTheServerAndNeverLogsTheAccount)
{
    // testCertificates may give null, so the test stops here in that case.
    const Certificates* pkPki = testCertificates();
    ASSERT_NE(pkPki, nullptr);
    ServerTree kTree(QStringLiteral("ftps"));
    const QByteArray kProgram = pattern(20000, 12);
    kTree.put(QStringLiteral("app/Launcher"), kProgram);
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", kProgram.size()));

    // Every line captured from here on is searched at the end for both account strings.
    SafeLogCapture kLog;
    FtpSecurity kTls;
    kTls.useTls = true;
    kTls.caFile = pkPki->ca();
    // The test authority trusted: connected and downloaded over TLS.
    ASSERT_TRUE(startServer(kTree, { QStringLiteral("--cert"), pkPki->cert(QStringLiteral("server")),
        QStringLiteral("--key"), pkPki->key(QStringLiteral("server")) }));
    connectLoader(m_spkServer->port(), kTls);
    ASSERT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("ConnectionStarted") << QStringLiteral("Connected"));
    loadModule(QStringLiteral("Launcher"));
    EXPECT_EQ(readFile(m_kWork + QStringLiteral("/app/Launcher")), kProgram);

    struct Case
    {
        const char* name;
        const char* cert;   // null: a server without TLS
        bool trustTestCa;
    };
    // Each case, whether a bad certificate, an untrusted authority or a server without TLS, must
    // fail with 310 and never reach Connected.
    const Case akCases[] = {
        { "untrusted certificate", "untrusted", true },
        { "wrong host name", "wronghost", true },
        { "test authority not trusted", "server", false },
        { "server without TLS", nullptr, true },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        QStringList kOptions;
        if (rkCase.cert)
            kOptions << QStringLiteral("--cert") << pkPki->cert(QLatin1String(rkCase.cert))
                     << QStringLiteral("--key") << pkPki->key(QLatin1String(rkCase.cert));
        ASSERT_TRUE(startServer(kTree, kOptions));
        m_kRecorder.clear();
        FtpSecurity kCase = kTls;
        if (!rkCase.trustTestCa)
            kCase.caFile.clear();
        connectLoader(m_spkServer->port(), kCase);
        EXPECT_EQ(m_kRecorder.lastError, 310) << m_kRecorder.events.join(QLatin1Char(',')).toStdString();
        EXPECT_FALSE(m_kRecorder.events.contains(QStringLiteral("Connected")));
    }

    // A refused login too.
    ASSERT_TRUE(startServer(kTree, { QStringLiteral("--cert"), pkPki->cert(QStringLiteral("server")),
        QStringLiteral("--key"), pkPki->key(QStringLiteral("server")) }, "not-the-password"));
    m_kRecorder.clear();
    connectLoader(m_spkServer->port(), kTls);
    EXPECT_EQ(m_kRecorder.lastError, 310);

    const QStringList kLines = kLog.lines();
    // An empty capture would let the search below pass without checking anything.
    ASSERT_FALSE(kLines.isEmpty());
    for (const QString& rkLine : kLines)
    {
        EXPECT_FALSE(rkLine.contains(QLatin1String(kPassword))) << rkLine.toStdString();
        EXPECT_FALSE(rkLine.contains(QLatin1String(kUser))) << rkLine.toStdString();
    }
}

TEST_F(LoaderTest, ServerDotfilesAreNoModuleContent)
{
    ServerTree kTree(QStringLiteral("dotfiles"));
    kTree.put(QStringLiteral("app/Launcher"), "x");
    kTree.put(QStringLiteral("data/a.bin"), "a");
    kTree.put(QStringLiteral("data/.keep"), "");
    kTree.put(QStringLiteral("data/sub/b.bin"), "b");
    kTree.put(QStringLiteral("data/sub/.hidden"), "h");
    kTree.put(QStringLiteral("data/.git/config"), "c");
    // Data declares 2 bytes: only a.bin and b.bin count, and .keep, .hidden and .git are left out.
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Data", "folder", "none", QStringLiteral("data"), "data", 2));
    ASSERT_TRUE(startServer(kTree));
    connectLoader(m_spkServer->port());
    // A first installation downloads into the installation, an update into
    // the work folder: the same files arrive, never a hidden one.
    const QList<QPair<int, QString>> kModes = { { FTPModulesLoader::MODE_INSTALL_FOLDER, InstallRoot() },
        { FTPModulesLoader::MODE_DOWNLOAD_FOLDER, m_kWork } };
    for (const auto& rkMode : kModes)
    {
        SCOPED_TRACE(rkMode.first);
        m_kLoader->setMode(rkMode.first);
        loadModule(QStringLiteral("Data"));
        EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadFinished Data"));
        EXPECT_EQ(snapshot(rkMode.second).keys(), QStringList() << QStringLiteral("data") << QStringLiteral("data/a.bin")
            << QStringLiteral("data/sub") << QStringLiteral("data/sub/b.bin"));
    }
}

TEST_F(LoaderTest, ATricklingServerEndsAtTheMinimumRate)
{
    // One byte every 250 ms: never silent for the watchdog, far below the
    // minimum rate.
    m_iWatchdogMs = 2000;
    // Values passed to setMinimumRate, and only because the window is above 0.
    m_iMinimumRate = 1000;
    m_iRateWindow = 1;
    ServerTree kTree(QStringLiteral("trickle"));
    const QByteArray kBig = pattern(100000, 13);
    kTree.put(QStringLiteral("app/Launcher"), "x");
    kTree.put(QStringLiteral("bin/big.bin"), kBig);
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Big", "file", "none", QStringLiteral("bin/big.bin"), "bin", kBig.size())
        + QByteArray(3000, ' '));
    const auto trickle = [](const char* acFile) {
        return QStringList { QStringLiteral("--fault"), QStringLiteral("trickle"), QStringLiteral("--file"),
            QLatin1String(acFile), QStringLiteral("--after"), QStringLiteral("100"), QStringLiteral("--interval"),
            QStringLiteral("0.25") };
    };

    // The module list: lost like a dropped connection, 321.
    ASSERT_TRUE(startServer(kTree, trickle("modules-1.1.xml")));
    QElapsedTimer kClock;
    kClock.start();
    connectLoader(m_spkServer->port());
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("ConnectionStarted")
        << QStringLiteral("ConnectionError 321") << QStringLiteral("Disconnected"));
    // Ended well before the trickle could finish.
    EXPECT_LT(kClock.elapsed(), 10000);

    // A module file, in both modes: 510, nothing kept.
    for (int iMode : { FTPModulesLoader::MODE_INSTALL_FOLDER, FTPModulesLoader::MODE_DOWNLOAD_FOLDER })
    {
        SCOPED_TRACE(iMode);
        ASSERT_TRUE(startServer(kTree, trickle("big.bin")));
        m_kRecorder.clear();
        connectLoader(m_spkServer->port());
        ASSERT_TRUE(m_kRecorder.events.contains(QStringLiteral("Connected")));
        m_kLoader->setMode(iMode);
        kClock.restart();
        loadModule(QStringLiteral("Big"));
        // A file transfer that falls below the minimum rate gives 510, then Disconnected, in both
        // modes.
        EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadError Big 510") << QStringLiteral("Disconnected"));
        EXPECT_LT(kClock.elapsed(), 10000);
        EXPECT_TRUE(snapshot(InstallRoot()).isEmpty());
        EXPECT_TRUE(snapshot(m_kWork).isEmpty());
    }
}

TEST_F(LoaderTest, AFolderTreeThatKeepsBranchingIsRefused)
{
    // At most 16 listings per folder module.
    m_iListingLimit = 16;
    ServerTree kTree(QStringLiteral("treebomb"));
    kTree.put(QStringLiteral("app/Launcher"), "x");
    // Within the bound: the module's folder and 15 subfolders, a file in
    // each.
    for (int i = 0; i < 15; ++i)
        kTree.put(QStringLiteral("flat/f%1/x.bin").arg(i), "x");
    // Beyond it: every folder holds two more, nine levels deep.
    QStringList kLevel = { QStringLiteral("bomb") };
    // Nine doublings give 512 leaf folders and 1023 folders in all, far more than 16 listings.
    for (int iDepth = 0; iDepth < 9; ++iDepth)
    {
        QStringList kNext;
        for (const QString& rkFolder : kLevel)
            kNext << rkFolder + QStringLiteral("/a") << rkFolder + QStringLiteral("/b");
        kLevel = kNext;
    }
    for (const QString& rkLeaf : kLevel)
        QDir().mkpath(kTree.listFolder() + QLatin1Char('/') + rkLeaf);
    kTree.list(moduleXml("Launcher", "file", "updater", QStringLiteral("app/Launcher"), "app", 1)
        + moduleXml("Flat", "folder", "none", QStringLiteral("flat"), "flat", 15)
        + moduleXml("Bomb", "folder", "none", QStringLiteral("bomb"), "bomb", 1));
    const QString kCommands = RootPath(QStringLiteral("treebomb-commands.log"));
    QFile::remove(kCommands);
    ASSERT_TRUE(startServer(kTree, { QStringLiteral("--log-commands"), kCommands }));
    connectLoader(m_spkServer->port());
    // Counts the LIST commands the server logged.
    const auto listings = [&] { return QString::fromUtf8(readFile(kCommands)).count(QStringLiteral("LIST ")); };

    loadModule(QStringLiteral("Flat"));
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadFinished Flat"));
    EXPECT_EQ(listings(), 16);
    // 30 entries: 15 folders with one file each.
    EXPECT_EQ(snapshot(m_kWork + QStringLiteral("/flat")).size(), 30);

    QFile::remove(kCommands);
    loadModule(QStringLiteral("Bomb"));
    // The limit stops the walk after 16 listings with 520, and nothing of bomb is kept.
    EXPECT_EQ(m_kRecorder.events, QStringList() << QStringLiteral("LoadError Bomb 520"));
    EXPECT_EQ(listings(), 16);
    EXPECT_FALSE(QFileInfo::exists(m_kWork + QStringLiteral("/bomb")));
}
