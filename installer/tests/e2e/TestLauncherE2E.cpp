// The Launcher from end to end against loopback servers: a first
// installation through the wizard (clicked with QTest) in this process, then
// updates, faults and the uninstallation with the Launcher as its own
// process.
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

#include <signal.h>

using namespace KxE2E;
namespace D = Kx::Installer::Dialog::Installer;
namespace AppNS = Kx::Installer::CoreAdapter::Application;
using Kx::Installer::UI::Wizard::Wizard;

namespace {

QString installRoot()
{
    return InstallRoot();
}

// Forgets any installation: settings, install root, entries, records.
void resetComputer()
{
    Kx::Settings& rkSettings = Kx::App::Get().EditSettings();
    rkSettings.m_sUID.clear();
    rkSettings.m_sPathRoot.clear();
    rkSettings.m_sLanguage.clear();
    rkSettings.m_sVersion.clear();
    rkSettings.SaveGlobal();
    QDir(RootPath(QStringLiteral("opt"))).removeRecursively();
    QDir(RootPath(QStringLiteral("applications"))).removeRecursively();
    QDir(RootPath(QStringLiteral("desktop"))).removeRecursively();
    QDir().mkpath(RootPath(QStringLiteral("applications")));
    QDir().mkpath(RootPath(QStringLiteral("desktop")));
    QDir(recordsFolder()).removeRecursively();
    QDir().mkpath(recordsFolder());
    QFile::remove(launchedFile());
    D::TestState::alreadyRun() = false;
    D::setTestProgram(QString());
    AppNS::setWorkFolder(QDir(Root()));
    D::updateUrl() = QUrl();
    QDir::setCurrent(Root());
}

// Files below a folder with their content, empty folders left out.
QMap<QString, QByteArray> files(const QString& rkFolder)
{
    QMap<QString, QByteArray> kFiles;
    QDirIterator kIt(rkFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (kIt.hasNext())
    {
        const QString kPath = kIt.next();
        kFiles.insert(QDir(rkFolder).relativeFilePath(kPath), readFile(kPath));
    }
    return kFiles;
}

// The files of the server's tree that an installation holds.
QMap<QString, QByteArray> expectedInstall(const ServerTree& rkTree)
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

class LauncherE2E : public ::testing::Test
{
protected:
    void SetUp() override { resetComputer(); }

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
        ASSERT_TRUE(waitFor([this] { return machineEnded() || (wizard()->isVisible() && wizard()->currentId() == Wizard::PAGE_LICENSE); }, 30000));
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
    }

    D::InstallerParts m_kParts;
    BoxRecorder m_kBoxes;
    Servers m_kServers;
};

bool launchedIn(const QString& rkFolder)
{
    return waitFor([&] { return readFile(launchedFile()).contains(("cwd=" + rkFolder + "\n").toUtf8()); }, 10000);
}

} // namespace

TEST_F(LauncherE2E, FirstInstallationThroughTheWizard)
{
    ServerTree kTree(QStringLiteral("first"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));
    SafeLogCapture kLog;

    installThroughWizard();
    ASSERT_FALSE(HasFatalFailure());
    clickFinish();

    const QString kInstall = installRoot();
    QMap<QString, QByteArray> kInstalled = files(kInstall);
    EXPECT_TRUE(kInstalled.contains(QStringLiteral("config.dat")));
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled, expectedInstall(kTree));
    const QMap<QString, QString> kRecord = recordedModules(kInstall);
    EXPECT_EQ(kRecord.keys(), QStringList() << "App" << "Data" << "Help" << "Launcher" << "Redist" << "Tool");
    EXPECT_EQ(kRecord.value(QStringLiteral("Launcher")), QLatin1String(kLauncherVersion));

    // The programs of the setup and the executable module ran.
    EXPECT_EQ(readFile(recordsFolder() + QStringLiteral("/redist")), "/VERYSILENT\n/DIR=" + kInstall.toUtf8() + "redist\n");
    EXPECT_EQ(readFile(recordsFolder() + QStringLiteral("/tool")), "first\n" + kInstall.toUtf8() + "\n");

    // Settings, entries, shortcut.
    const QByteArray kStore = readFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")));
    EXPECT_TRUE(kStore.contains("UID=abc123")) << kStore.constData();
    EXPECT_TRUE(kStore.contains("PathRoot=" + kInstall.toUtf8())) << kStore.constData();
    EXPECT_TRUE(kStore.contains("Language=en")) << kStore.constData();
    EXPECT_FALSE(QDir(RootPath(QStringLiteral("applications"))).isEmpty());
    EXPECT_FALSE(QDir(RootPath(QStringLiteral("desktop"))).isEmpty());

    // The try-on program started in the installation with two threads.
    ASSERT_TRUE(launchedIn(kInstall)) << readFile(launchedFile()).constData();
    EXPECT_TRUE(readFile(launchedFile()).contains("omp=2\n"));
    // The identifier service saw a computer without identifier.
    EXPECT_TRUE(m_kServers.uidRequests().contains(QStringLiteral("stat=90"))) << m_kServers.uidRequests().toStdString();
    // The work folder is gone; no box was shown; the account is not logged.
    EXPECT_FALSE(AppNS::getWorkFolder().exists()) << AppNS::getWorkFolder().absolutePath().toStdString();
    EXPECT_TRUE(m_kBoxes.texts.isEmpty()) << m_kBoxes.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(kLog.lines().join(QLatin1Char('\n')).contains(QLatin1String(kPassword)));
    EXPECT_FALSE(kLog.lines().join(QLatin1Char('\n')).contains(QLatin1String(kUser)));
}
