// The Launcher's end-to-end fixture: a computer without installation (every
// folder below the run's private root), the installer built and started in
// this process, the wizard clicked through, and the Launcher's files read
// back.
#ifndef E2EFIXTURE_H
#define E2EFIXTURE_H

#include "E2ESupport.h"

#include "KxApp.h"
#include "KxInstallation.h"
#include "KxInstallerEvents.h"
#include "KxInstallerMachine.h"
#include "KxSingleInstance.h"
#include "KxWizardPages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

namespace KxE2E {

namespace D = Kx::Installer::Dialog::Installer;
namespace AppNS = Kx::Installer::CoreAdapter::Application;
using Kx::Installer::UI::Wizard::Wizard;


inline QString installRoot()
{
    return InstallRoot();
}

// Forgets any installation: settings, install root, entries, records.
inline void resetComputer()
{
    setSettings(QString(), QString(), QString());
    QDir(RootPath(QStringLiteral("opt"))).removeRecursively();
    // The system store keeps only the product's settings.
    QDirIterator kStore(RootPath(QStringLiteral("etc-xdg")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (kStore.hasNext())
    {
        const QString kPath = kStore.next();
        if (!kPath.endsWith(QLatin1String("/Seelora/CorvexMirror.conf")) && !kPath.endsWith(QLatin1String("/Seelora/CorvexMirror-update.conf")))
            QFile::remove(kPath);
    }
    for (const QString& rkKey : QDir(RootPath(QStringLiteral("etc-xdg/Seelora"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(RootPath(QStringLiteral("etc-xdg/Seelora/")) + rkKey).removeRecursively();
    QDir(RootPath(QStringLiteral("applications"))).removeRecursively();
    QDir(RootPath(QStringLiteral("desktop"))).removeRecursively();
    QDir().mkpath(RootPath(QStringLiteral("applications")));
    QDir().mkpath(RootPath(QStringLiteral("desktop")));
    QDir(recordsFolder()).removeRecursively();
    QDir().mkpath(recordsFolder());
    QFile::remove(launchedFile());
    D::TestState::alreadyRun() = false;
    D::setTestProgram(QString());
    // The capability test program needs a display; without one a stand-in
    // answers for it.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
    {
        const QString kStandIn = RootPath(QStringLiteral("test-ok.sh"));
        writeFile(kStandIn, "#!/bin/sh\necho OK > test.txt\n");
        QFile::setPermissions(kStandIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        D::setTestProgram(kStandIn);
    }
    AppNS::setWorkFolder(QDir(Root()));
    D::updateUrl() = QUrl();
    QDir::setCurrent(Root());
}

// The files of the server's tree that an installation holds.
inline QMap<QString, QByteArray> expectedInstall(const ServerTree& rkTree)
{
    QMap<QString, QByteArray> kFiles;
    kFiles.insert(QStringLiteral("app/Launcher"), readFile(rkTree.path(QStringLiteral("app/Launcher"))));
    kFiles.insert(QStringLiteral("bin/CorvexMirror"), readFile(rkTree.path(QStringLiteral("bin/CorvexMirror"))));
    for (auto it = rkTree.data.begin(); it != rkTree.data.end(); ++it)
        kFiles.insert(QStringLiteral("data/kxof/") + it.key(), it.value());
    if (rkTree.withHelp)
        kFiles.insert(QStringLiteral("help/en/index.html"), readFile(rkTree.path(QStringLiteral("help/en/index.html"))));
    return kFiles;
}

inline bool launchedIn(const QString& rkFolder)
{
    return waitFor([&] { return readFile(launchedFile()).contains(("cwd=" + rkFolder + "\n").toUtf8()); }, 10000);
}

class LauncherE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetComputer();
        drainQuit();
    }

    // The installer quits the application when it ends; a quit leaves the
    // thread's event loops stopped until the application's own loop runs
    // again, which this does.
    static void drainQuit()
    {
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }

    void TearDown() override
    {
        drainQuit();
        if (m_kParts.wizard)
            m_kParts.wizard->hide();
        if (m_kParts.connectionPage)
            m_kParts.connectionPage->hide();
        waitNoLauncher();
    }

    // Waits until no Launcher process holds the single-instance guard.
    static bool waitNoLauncher()
    {
        return waitFor([] {
            Kx::Installer::SingleInstance kProbe(QStringLiteral("CorvexMirror"));
            return !kProbe.isRunning();
        }, 20000);
    }

    // Builds and starts the installer in this process.
    void startInstaller()
    {
        D::reloadDeployment();
        D::buildInstallerMachine(&m_kParts);
        m_kParts.root->start();
    }

    bool machineEnded() const { return m_kParts.root && !m_kParts.root->getCurrentState(); }

    Wizard* wizard() const { return m_kParts.wizard; }

    // The whole first installation up to the final page.
    void installThroughWizard()
    {
        startInstaller();
        ASSERT_NE(wizard(), nullptr) << "not a first installation";
        SafeLogCapture kLog;
        ASSERT_TRUE(waitFor([this] { return machineEnded() || (wizard()->isVisible() && wizard()->currentId() == Wizard::PAGE_LICENSE); }, 30000))
            << kLog.lines().join(QLatin1Char('\n')).toStdString() << "\nUID service: " << m_kServers.uidRequests().toStdString()
            << "\nRequest: " << m_kParts.uid->getRequest()->requestUrl().toString().toStdString();
        ASSERT_FALSE(machineEnded()) << m_kBoxes.texts.join(QLatin1Char('|')).toStdString();
        QTest::mouseClick(wizard()->button(QWizard::NextButton), Qt::LeftButton);
        ASSERT_TRUE(waitFor([this] {
            return wizard()->currentId() == Wizard::PAGE_FINISHED && !m_kParts.thirdParty->getThread()->isRunning();
        }, 30000)) << wizard()->currentId();
        QCoreApplication::processEvents();
    }

    void clickFinish()
    {
        QTest::mouseClick(wizard()->button(QWizard::FinishButton), Qt::LeftButton);
        ASSERT_TRUE(waitFor([this] { return machineEnded(); }, 5000));
        drainQuit();
    }

    // The whole first installation, ended with Finish; the installed
    // product has started.
    void installAndStart()
    {
        installThroughWizard();
        ASSERT_FALSE(HasFatalFailure());
        clickFinish();
        ASSERT_TRUE(launchedIn(InstallRoot()));
    }

    // A first installation on a disk with 1000 bytes free: from the licence
    // page's Next to the end of the machine.
    void installWithoutSpace()
    {
        D::DownloadState::setFreeSpaceSource([](const QString&) -> quint64 { return 1000; });
        struct Restore
        {
            ~Restore() { D::DownloadState::setFreeSpaceSource(nullptr); }
        } kRestore;
        startInstaller();
        ASSERT_TRUE(waitFor([this] { return wizard()->isVisible() && wizard()->currentId() == Wizard::PAGE_LICENSE; }, 30000));
        QTest::mouseClick(wizard()->button(QWizard::NextButton), Qt::LeftButton);
        ASSERT_TRUE(waitFor([this] { return machineEnded(); }, 10000));
    }

    D::InstallerParts m_kParts;
    BoxRecorder m_kBoxes;
    Servers m_kServers;
};


inline QString installedLauncher()
{
    return InstallRoot() + QStringLiteral("/app/Launcher");
}

// The new Launcher of an update: the same program with bytes appended, so
// that it can be told from the old one.
inline void offerNewLauncher(ServerTree& rkTree, const QByteArray& rkVersion, qint64 iDeclaredSizeChange = 0)
{
    QByteArray kProgram = readFile(launcherBinary()) + QByteArray("\\nKX-NEW-LAUNCHER\\n");
    rkTree.put(QStringLiteral("app/Launcher"), kProgram);
    rkTree.launcherVersion = rkVersion;
    rkTree.launcherSize = kProgram.size() + iDeclaredSizeChange;
    rkTree.writeList();
}

// A product whose updates bring a setup module: the Launcher as built, the
// program, a data folder and a setup ("Redist") that writes its files
// ("redist <version> <i>") into the folder it is given; servers offering
// its versions; its installation read back.
const char* const kV1 = "1.0.0-20080916174700";
const char* const kV2 = "2.0.0-20090101000000";
const char* const kV3 = "3.0.0-20100101000000";
const int kDataFiles = 12;

inline QByteArray programText(const QByteArray& rkVersion)
{
    return "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; echo \"program=" + rkVersion + "\"; } >> '" + launchedFile().toUtf8() + "'\n";
}

inline QByteArray dataText(const QByteArray& rkVersion, int i)
{
    return "data " + rkVersion + " " + QByteArray::number(i) + "\n";
}

inline QByteArray setupText(const QByteArray& rkVersion, int i)
{
    return "redist " + rkVersion + " " + QByteArray::number(i) + "\n";
}

// What the installation holds with the modules at these versions, the
// setup having written its files.
inline QMap<QString, QByteArray> product(const QByteArray& rkApp, const QByteArray& rkData, const QByteArray& rkSetup,
    int iSetupFiles)
{
    QMap<QString, QByteArray> kFiles;
    kFiles.insert(QStringLiteral("app/Launcher"), readFile(launcherBinary()));
    kFiles.insert(QStringLiteral("bin/CorvexMirror"), programText(rkApp));
    for (int i = 0; i < kDataFiles; ++i)
        kFiles.insert(QStringLiteral("data/kxof/%1.bin").arg(i), dataText(rkData, i));
    for (int i = 0; i < iSetupFiles; ++i)
        kFiles.insert(QStringLiteral("redist/f%1").arg(i), setupText(rkSetup, i));
    return kFiles;
}

// The server's tree: the Launcher as built, the program, a data folder and
// the setup script, at the given versions.
inline void offer(ServerTree& rkTree, const QByteArray& rkVersion, const QByteArray& rkSetupVersion,
    const QByteArray& rkSetupScript)
{
    QDir().mkpath(rkTree.path(QStringLiteral("app")));
    QFile::copy(launcherBinary(), rkTree.path(QStringLiteral("app/Launcher")));
    rkTree.put(QStringLiteral("bin/CorvexMirror"), programText(rkVersion));
    for (int i = 0; i < kDataFiles; ++i)
        rkTree.put(QStringLiteral("data/%1.bin").arg(i), dataText(rkVersion, i));
    rkTree.put(QStringLiteral("redist/setup.sh"), rkSetupScript);
    auto size = [&](const char* acFile) { return QFileInfo(rkTree.path(QLatin1String(acFile))).size(); };
    const QByteArray kModules = moduleXml("Launcher", kLauncherVersion, "file", "updater", "app/Launcher", "app", size("app/Launcher"))
        + moduleXml("App", rkVersion, "file", "none", "bin/CorvexMirror", "bin", size("bin/CorvexMirror"))
        + moduleXml("Data", rkVersion, "folder", "none", "data", "data/kxof", kDataFiles * 20)
        + moduleXml("Redist", rkSetupVersion, "autoextract", "none", "redist/setup.sh", "redist", size("redist/setup.sh"));
    rkTree.put(QStringLiteral("modules-1.1.xml"),
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">\n" + kModules + "</modules>\n");
}

// The hidden entries below a folder (what killed runs leave).
inline QStringList hiddenBelow(const QString& rkFolder)
{
    QStringList kHidden;
    const QMap<QString, qint64> kEntries = snapshot(rkFolder);
    for (auto it = kEntries.begin(); it != kEntries.end(); ++it)
        if (QFileInfo(it.key()).fileName().startsWith(QLatin1Char('.')))
            kHidden << it.key();
    return kHidden;
}

// Servers offering versions of the product, one for each offer.
class ProductServers
{
public:
    struct Offer
    {
        const char* name;
        const char* version;
        const char* setupVersion;
        QByteArray setupScript;
    };
    explicit ProductServers(const QList<Offer>& rkOffers)
    {
        started = true;
        for (const Offer& rkOffer : rkOffers)
        {
            ServerTree* pkTree = new ServerTree(QLatin1String(rkOffer.name));
            offer(*pkTree, rkOffer.version, rkOffer.setupVersion, rkOffer.setupScript);
            m_kTrees.append(pkTree);
            Servers* pkServers = new Servers;
            started = pkServers->start(*pkTree) && started;
            m_kServers.append(pkServers);
        }
    }
    ~ProductServers()
    {
        qDeleteAll(m_kServers);
        qDeleteAll(m_kTrees);
    }
    // The server the next runs talk to.
    void use(int iServer) const { m_kServers.at(iServer)->writeDeployment(m_kServers.at(iServer)->ftp->port()); }
    QByteArray moduleList(int iServer) const { return readFile(m_kTrees.at(iServer)->path(QStringLiteral("modules-1.1.xml"))); }
    bool started = false;

private:
    QList<ServerTree*> m_kTrees;
    QList<Servers*> m_kServers;
};

// Forgets the installation: its settings, its folder, the product's starts.
inline void forgetProduct()
{
    setSettings(QString(), QString(), QString());
    QDir(RootPath(QStringLiteral("opt"))).removeRecursively();
    QFile::remove(launchedFile());
}

// A test suite on the product: the servers of its offers (started by the
// suite's SetUpTestSuite) run for the whole suite; every test starts and
// ends without an installation.
template <class Base>
class ProductE2E : public Base
{
protected:
    static void startServers(const QList<ProductServers::Offer>& rkOffers)
    {
        delete ms_pkServers;
        ms_pkServers = new ProductServers(rkOffers);
    }
    static void TearDownTestSuite()
    {
        delete ms_pkServers;
        ms_pkServers = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ms_pkServers && ms_pkServers->started);
        forgetProduct();
    }
    void TearDown() override { forgetProduct(); }

    static inline ProductServers* ms_pkServers = nullptr;
};

// The installation of the product as a first installation leaves it, with
// the record of the server's list.
inline void installProduct(const QMap<QString, QByteArray>& rkFiles, const QByteArray& rkList)
{
    const QString kInstall = InstallRoot();
    ASSERT_TRUE(placeInstallation(kInstall, rkFiles, rkList));
    setSettings(QStringLiteral("abc123"), kInstall, QStringLiteral("en"));
}

// Every module whole at the version the record names, nothing else but the
// user's files, unchanged; the product started at that version.
inline void expectProductWholeAtRecord(const LauncherRun& rkRun, int iSetupFiles,
    const QMap<QString, QByteArray>& rkUsers = QMap<QString, QByteArray>())
{
    const QString kInstall = InstallRoot();
    const QMap<QString, QString> kRecord = recordedModules(kInstall);
    ASSERT_EQ(kRecord.keys(), QStringList({ "App", "Data", "Launcher", "Redist" })) << rkRun.boxes.toStdString();
    QMap<QString, QByteArray> kFound = files(kInstall);
    kFound.remove(QStringLiteral("config.dat"));
    for (auto it = rkUsers.begin(); it != rkUsers.end(); ++it)
        EXPECT_EQ(kFound.take(it.key()), it.value()) << it.key().toStdString();
    const QMap<QString, QByteArray> kExpected = product(kRecord.value(QStringLiteral("App")).toUtf8(),
        kRecord.value(QStringLiteral("Data")).toUtf8(), kRecord.value(QStringLiteral("Redist")).toUtf8(), iSetupFiles);
    EXPECT_EQ(kFound.keys(), kExpected.keys());
    EXPECT_TRUE(kFound == kExpected) << "Redist recorded at " << kRecord.value(QStringLiteral("Redist")).toStdString();
    EXPECT_FALSE(rkRun.boxes.contains(QStringLiteral("missing"))) << rkRun.boxes.toStdString();
    const QByteArray kStart = "cwd=" + kInstall.toUtf8() + "\nprogram=" + kRecord.value(QStringLiteral("App")).toUtf8() + "\n";
    EXPECT_TRUE(waitFor([&] { return readFile(launchedFile()).contains(kStart); }, 10000))
        << readFile(launchedFile()).constData() << rkRun.boxes.toStdString();
}

} // namespace KxE2E

#endif
