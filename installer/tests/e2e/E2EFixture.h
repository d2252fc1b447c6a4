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

} // namespace KxE2E

#endif
