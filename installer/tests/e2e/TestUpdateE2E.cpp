// An update by the Launcher as its own process, over an installation that
// holds hidden entries: a file someone put into a data folder and the
// half-written file a killed download left beside the program. The update
// replaces both modules whole and the new program starts, also when the
// installation is reached through a link; the program's update keeps the
// file another module installed beside it.
#include "E2ESupport.h"

#include "KxApp.h"
#include "KxInstallRecord.h"
#include "KxModuleList.h"

#include <gtest/gtest.h>

using namespace KxE2E;

namespace {

class UpdateE2E : public ::testing::Test
{
protected:
    void SetUp() override { forgetInstallation(); }
    void TearDown() override { forgetInstallation(); }

    static void forgetInstallation()
    {
        setSettings(QString(), QString(), QString());
        QDir(RootPath(QStringLiteral("opt"))).removeRecursively();
        QDir(recordsFolder()).removeRecursively();
        QDir().mkpath(recordsFolder());
        QFile::remove(launchedFile());
    }

    void updateModulesHoldingHiddenEntries(const QString& rkReached);

    Servers m_kServers;
};

// What an installation of the tree holds (the record aside).
QMap<QString, QByteArray> installedFrom(const ServerTree& rkTree)
{
    QMap<QString, QByteArray> kFiles;
    for (const char* acFile : { "app/Launcher", "bin/CorvexMirror", "help/en/index.html" })
        kFiles.insert(QLatin1String(acFile), readFile(rkTree.path(QLatin1String(acFile))));
    for (auto it = rkTree.data.begin(); it != rkTree.data.end(); ++it)
        kFiles.insert(QStringLiteral("data/kxof/") + it.key(), it.value());
    return kFiles;
}

// The new program the server offers: it notes the folder it started in and
// that it is the new one.
QByteArray newProgram()
{
    return "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; echo new-program; } >> '" + launchedFile().toUtf8() + "'\n";
}

// The server's list offers the program at 1.1.0.
void offerNewProgramVersion(ServerTree& rkTree)
{
    QByteArray kList = readFile(rkTree.path(QStringLiteral("modules-1.1.xml")));
    kList.replace("name=\"App\" version=\"1.0.0-20080916174700\"", "name=\"App\" version=\"1.1.0-20090101000000\"");
    rkTree.put(QStringLiteral("modules-1.1.xml"), kList);
}

} // namespace

// The update of the two modules, with the installation reached by the
// path rkReached (the installation folder itself, or a path through a link
// to it), which the settings name and the Launcher is started from.
void UpdateE2E::updateModulesHoldingHiddenEntries(const QString& rkReached)
{
    ServerTree kTree(QStringLiteral("hidden-update"));
    kTree.standard();
    ASSERT_TRUE(m_kServers.start(kTree));

    // The installation as a first installation leaves it, with the record
    // of the server's list, plus the two hidden entries.
    const QString kInstall = InstallRoot();
    ASSERT_TRUE(placeInstallation(kInstall, installedFrom(kTree), readFile(kTree.path(QStringLiteral("modules-1.1.xml")))));
    writeFile(kInstall + QStringLiteral("/data/kxof/.keep"), "");
    writeFile(kInstall + QStringLiteral("/bin/.CorvexMirror.Ab12Cd"), "half a download");
    setSettings(QStringLiteral("abc123"), rkReached, QStringLiteral("en"));

    // On the server: a new program and new data.
    kTree.put(QStringLiteral("bin/CorvexMirror"), newProgram());
    kTree.data[QStringLiteral("a.bin")] = pattern(40000, 31);
    kTree.put(QStringLiteral("data/a.bin"), kTree.data.value(QStringLiteral("a.bin")));
    kTree.dataVersion = "1.1.0-20090101000000";
    kTree.writeList();
    offerNewProgramVersion(kTree);

    const LauncherRun kRun = runLauncher(rkReached + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok");
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    const QMap<QString, QString> kAfter = recordedModules(kInstall);
    EXPECT_EQ(kAfter.value(QStringLiteral("App")), QStringLiteral("1.1.0-20090101000000")) << kRun.boxes.toStdString();
    EXPECT_EQ(kAfter.value(QStringLiteral("Data")), QStringLiteral("1.1.0-20090101000000"));

    // The new program started from the installation, which holds the new
    // modules whole and nothing hidden.
    EXPECT_TRUE(waitFor([&] { return readFile(launchedFile()).contains("\nnew-program\n"); }, 10000))
        << readFile(launchedFile()).constData() << kRun.boxes.toStdString();
    const QByteArray kCwd = readFile(launchedFile()).split('\n').value(0);
    EXPECT_EQ(QFileInfo(QString::fromUtf8(kCwd.mid(4))).canonicalFilePath(), kInstall) << kCwd.constData();
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("could not be updated"))) << kRun.boxes.toStdString();
    QMap<QString, QByteArray> kInstalled = files(kInstall);
    kInstalled.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kInstalled.keys(), installedFrom(kTree).keys());
    EXPECT_TRUE(kInstalled == installedFrom(kTree));
}

TEST_F(UpdateE2E, AnUpdateReplacesModulesThatHoldHiddenEntries)
{
    updateModulesHoldingHiddenEntries(InstallRoot());
}

TEST_F(UpdateE2E, AnInstallationReachedThroughALinkIsUpdated)
{
    // The programs folder is a link to another disk, as the system set it
    // up: the installation is updated all the same.
    const QString kLinked = RootPath(QStringLiteral("linked-opt"));
    QFile::remove(kLinked);
    QDir().mkpath(RootPath(QStringLiteral("opt")));
    ASSERT_TRUE(QFile::link(RootPath(QStringLiteral("opt")), kLinked));
    const QString kReached = kLinked + QStringLiteral("/Seelora/CorvexMirror");
    updateModulesHoldingHiddenEntries(kReached);
    QFile::remove(kLinked);
}

TEST_F(UpdateE2E, UpdatingTheProgramKeepsTheFileAnotherModuleInstalledBesideIt)
{
    // "KxTool" is a file module that installs bin/kxtool beside the
    // program. The program's update replaces the program only; the tool
    // stays, as the record says.
    ServerTree kTree(QStringLiteral("shared-update"));
    kTree.standard();
    kTree.put(QStringLiteral("kxtool/kxtool"), "#!/bin/sh\necho tool\n");
    auto addTool = [&kTree] {
        QByteArray kList = readFile(kTree.path(QStringLiteral("modules-1.1.xml")));
        kList.replace(" <module name=\"Data\"", moduleXml("KxTool", "1.0.0-20080916174700", "file", "none",
            "kxtool/kxtool", "bin", QFileInfo(kTree.path(QStringLiteral("kxtool/kxtool"))).size()) + " <module name=\"Data\"");
        kTree.put(QStringLiteral("modules-1.1.xml"), kList);
    };
    addTool();
    ASSERT_TRUE(m_kServers.start(kTree));

    const QString kInstall = InstallRoot();
    QMap<QString, QByteArray> kFirst = installedFrom(kTree);
    kFirst.insert(QStringLiteral("bin/kxtool"), readFile(kTree.path(QStringLiteral("kxtool/kxtool"))));
    ASSERT_TRUE(placeInstallation(kInstall, kFirst, readFile(kTree.path(QStringLiteral("modules-1.1.xml")))));
    setSettings(QStringLiteral("abc123"), kInstall, QStringLiteral("en"));

    // On the server: a new program.
    kTree.put(QStringLiteral("bin/CorvexMirror"), newProgram());
    kTree.writeList();
    addTool();
    offerNewProgramVersion(kTree);

    const LauncherRun kRun = runLauncher(kInstall + QStringLiteral("/app/Launcher"), QStringList(),
        QStringList() << "Ok" << "Ok");
    ASSERT_TRUE(kRun.finished);
    EXPECT_EQ(kRun.exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return readFile(launchedFile()).contains("\nnew-program\n"); }, 10000))
        << readFile(launchedFile()).constData() << kRun.boxes.toStdString();
    EXPECT_FALSE(kRun.boxes.contains(QStringLiteral("could not be updated"))) << kRun.boxes.toStdString();

    // The record and the disk agree: the new program, the tool as it was.
    const QMap<QString, QString> kAfter = recordedModules(kInstall);
    EXPECT_EQ(kAfter.value(QStringLiteral("App")), QStringLiteral("1.1.0-20090101000000"));
    EXPECT_EQ(kAfter.value(QStringLiteral("KxTool")), QStringLiteral("1.0.0-20080916174700"));
    QMap<QString, QByteArray> kInstalled = files(kInstall);
    kInstalled.remove(QStringLiteral("config.dat"));
    QMap<QString, QByteArray> kExpected = installedFrom(kTree);
    kExpected.insert(QStringLiteral("bin/kxtool"), readFile(kTree.path(QStringLiteral("kxtool/kxtool"))));
    EXPECT_EQ(kInstalled.keys(), kExpected.keys());
    EXPECT_TRUE(kInstalled == kExpected);
}
