// Rules of the installer's states and actions that need no server: the
// amount the free-space message asks for, the mark of a first
// installation's folder and what the clean-up removes, and the reports of
// the connection-failure actions by error code.
#include "RecordedBoxes.h"
#include "ServicesTestSupport.h"

#include "KxInstallRecord.h"
#include "KxInstallerActions.h"
#include "KxInstallerEvents.h"
#include "KxMessages.h"

#include <gtest/gtest.h>

#include <QMessageBox>

namespace D = Kx::Installer::Dialog::Installer;
namespace App = Kx::Installer::CoreAdapter::Application;
using namespace KxNetTest;

TEST(InstallerRules, FreeSpaceMessageAsksForTheWholeNeedRoundedUp)
{
    struct Case
    {
        double needed;
        int amount;
        const char* unit;
    };
    const Case kCases[] = {
        { 1536.0, 2, "kB" },
        { 3.0 * 1048576.0 + 1.0, 4, "MB" },
        { 1048576.0, 1, "MB" },
        { 1024.0, 1, "kB" },
        { 1023.0, 1023, "bytes" },
        { 500.0, 500, "bytes" },
        { 0.0, 0, "bytes" },
        // Beyond 32-bit sizes the amount stays right.
        { 5.0 * 1024.0 * 1048576.0, 5120, "MB" },
    };
    for (const Case& rkCase : kCases)
    {
        int iAmount = -1;
        QString kUnit;
        D::DownloadState::spaceAmount(rkCase.needed, &iAmount, &kUnit);
        EXPECT_EQ(iAmount, rkCase.amount) << rkCase.needed;
        EXPECT_EQ(kUnit, QLatin1String(rkCase.unit)) << rkCase.needed;
    }
}

TEST(InstallerRules, OnlyAMarkedOrRecordedFolderIsCleanedUp)
{
    const QString kInstall = InstallRoot();
    QDir(kInstall).removeRecursively();

    // A folder the installer made: marked, then removed with its content.
    ASSERT_TRUE(QDir().mkpath(kInstall));
    ASSERT_TRUE(D::markInstallFolder(QDir(kInstall)));
    EXPECT_TRUE(D::markInstallFolder(QDir(kInstall)));   // already ours
    writeFile(kInstall + QStringLiteral("/bin/partial"), "x");
    EXPECT_TRUE(D::removeOwnInstallFolder());
    EXPECT_FALSE(QFileInfo::exists(kInstall));

    // Someone else's folder is neither marked nor emptied.
    writeFile(kInstall + QStringLiteral("/theirs.txt"), "keep");
    EXPECT_FALSE(D::markInstallFolder(QDir(kInstall)));
    EXPECT_FALSE(D::removeOwnInstallFolder());
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/theirs.txt")), "keep");

    // A mark copied from another folder does not make a folder ours.
    writeFile(kInstall + QLatin1Char('/') + QLatin1String(D::INSTALL_MARK_FILE), RootPath(QStringLiteral("elsewhere")).toUtf8());
    EXPECT_FALSE(D::removeOwnInstallFolder());
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/theirs.txt")), "keep");
    // Nor does a mark that is a link to a right one.
    QFile::remove(kInstall + QLatin1Char('/') + QLatin1String(D::INSTALL_MARK_FILE));
    writeFile(RootPath(QStringLiteral("mark-target")), kInstall.toUtf8());
    QFile::link(RootPath(QStringLiteral("mark-target")), kInstall + QLatin1Char('/') + QLatin1String(D::INSTALL_MARK_FILE));
    EXPECT_FALSE(D::removeOwnInstallFolder());
    EXPECT_EQ(readFile(kInstall + QStringLiteral("/theirs.txt")), "keep");

    // The home folder and a folder just below the root are never ours.
    EXPECT_FALSE(D::markInstallFolder(QDir(QDir::homePath())));
    EXPECT_FALSE(D::markInstallFolder(QDir(QStringLiteral("/tmp"))));
    QDir(kInstall).removeRecursively();
    QDir().mkpath(kInstall);
}

TEST(InstallerRules, ConnectionFailuresReportByCode)
{
    struct Case
    {
        int code;
        const char* box;        // first installation: the box, empty for none
        const char* installLog;
        const char* updateLog;  // update: the log line only
    };
    const Case kCases[] = {
        { 310, "Unable to connect to the Corvex Virtual Mirror update server.", "[Error]", "[Fatal error]" },
        { 320, "An internal error occurs.", "Error when retreiving module list", "[Information]" },
        { 321, "An internal error occurs.", "Module list file not found", "Module list not found" },
        { 322, "An internal error occurs.", "Invalid module list file", "Invalid module list data" },
        { 0, "", "", "" },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.code);
        Kx::ZUN::Util::StateMachine::MachineData kData;
        kData.insert(QLatin1String(D::KEY_LAST_ERROR), rkCase.code);
        bool bHandled = true;
        {
            Boxes kBoxes;
            SafeLogCapture kLog;
            D::NoConnectionInstallAction kAction;
            EXPECT_EQ(kAction.execute(&kData, &bHandled), nullptr);
            if (*rkCase.box)
            {
                ASSERT_EQ(kBoxes.texts.size(), 1);
                EXPECT_TRUE(kBoxes.texts.first().startsWith(QLatin1String(rkCase.box))) << kBoxes.texts.first().toStdString();
                EXPECT_TRUE(kLog.contains(QStringLiteral("] %1 ").arg(rkCase.code)));
                EXPECT_TRUE(kLog.contains(QLatin1String(rkCase.installLog)));
            }
            else
            {
                EXPECT_TRUE(kBoxes.texts.isEmpty());
            }
        }
        {
            Boxes kBoxes;
            SafeLogCapture kLog;
            D::NoConnectionUpdateAction kAction(nullptr, nullptr);
            EXPECT_EQ(kAction.execute(&kData, &bHandled), nullptr);
            // No box of its own (the application it starts may report).
            for (const QString& rkText : kBoxes.texts)
            {
                EXPECT_FALSE(rkText.contains(QLatin1String("update server"))) << rkText.toStdString();
            }
            if (*rkCase.updateLog)
            {
                EXPECT_TRUE(kLog.contains(QLatin1String(rkCase.updateLog)));
            }
        }
    }
    QCoreApplication::processEvents();
}

TEST(InstallerRules, UpdateUrlHoldsTheAccountWithoutLoggingIt)
{
    writeFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror-update.conf")),
        "[ftp]\nuser=corvex\npassword=\"p@ss:w/rd%41\"\nport=2121\n");
    D::reloadDeployment();
    EXPECT_EQ(D::deployment().user, QStringLiteral("corvex"));
    EXPECT_EQ(D::deployment().password, QStringLiteral("p@ss:w/rd%41"));
    QUrl kUrl;
    kUrl.setScheme(QStringLiteral("ftp"));
    kUrl.setUserName(D::deployment().user, QUrl::DecodedMode);
    kUrl.setPassword(D::deployment().password, QUrl::DecodedMode);
    kUrl.setHost(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(kUrl.password(QUrl::FullyDecoded), QStringLiteral("p@ss:w/rd%41"));
    EXPECT_EQ(kUrl.host(), QStringLiteral("127.0.0.1"));
    QFile::remove(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror-update.conf")));
    D::reloadDeployment();
    EXPECT_EQ(D::deployment().ftpPort, 21);
    EXPECT_TRUE(D::deployment().password.isEmpty());
}

TEST(InstallerRules, AFolderOfLeftoversIsClearedAnInstallationNeverEmptied)
{
    // What a first installation may find at its folder: the Launcher's own
    // passing entries only (a download's temporary file, empty folders) go,
    // hidden ones included; an installation (its record) is installed over,
    // never emptied; anything else is someone else's and stays, however
    // alike its names are to the Launcher's, and so is a folder whose
    // "config.dat" is not a record.
    const QString kInstall = InstallRoot();
    QByteArray kRecord;
    {
        const App::ModuleList kModules = App::ModuleList::fromByteArray(
            "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\"><module name=\"Launcher\""
            " version=\"1.0.0-20080916174700\" destination=\"app\" size=\"1\" mode=\"file\" option=\"updater\"/></modules>");
        QDir(kInstall).removeRecursively();
        QDir().mkpath(kInstall);
        ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), kModules));
        kRecord = readFile(kInstall + QStringLiteral("/config.dat"));
    }
    using Files = QMap<QString, QByteArray>;
    struct Case
    {
        const char* name;
        Files content;
        bool usable;
        bool emptied;
    };
    const QList<Case> kCases = {
        { "only the Launcher's leftovers",
          { { "bin/.CorvexMirror.kxdl.Ab12Cd", "half" }, { ".config.kxdl.zz99zz", "half" } },
          true, true },
        { "names like the Launcher's beside no record",
          { { ".bin.kxold.ab12cd34/CorvexMirror", "old" }, { ".data.kxnew.zz99zz99/.h", "h" },
            { "redist/.setup.kxdel.a1b2c3d4/f", "f" }, { "bin/.CorvexMirror.Ab12Cd", "half" }, { ".presets.backup/p.ini", "p" } },
          false, false },
        { "a config.dat that is not a record",
          { { "config.dat", "[settings]\nmine=1\n" }, { "lib/libtheirs.so", "keep" } }, false, false },
        { "an installation whose program was set aside",
          { { "config.dat", kRecord }, { "app/Launcher", "launcher" }, { ".bin.kxold.ab12cd34/CorvexMirror", "old" } },
          true, false },
        { "another program's hidden file among leftovers",
          { { ".bin.kxold.ab12cd34/CorvexMirror", "old" }, { ".theirs", "keep" } }, false, false },
        { "another program's file below a folder",
          { { "lib/libtheirs.so", "keep" }, { "lib/.x.kxnew.ab12cd34/y", "y" } }, false, false },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        QDir(kInstall).removeRecursively();
        for (auto it = rkCase.content.begin(); it != rkCase.content.end(); ++it)
            writeFile(kInstall + QLatin1Char('/') + it.key(), it.value());
        QDir().mkpath(kInstall + QStringLiteral("/empty"));
        EXPECT_EQ(D::removeOwnInstallFolder(), rkCase.usable);
        if (rkCase.emptied)
            EXPECT_FALSE(QFileInfo::exists(kInstall));
        else
            EXPECT_EQ(files(kInstall), rkCase.content);
    }
    QDir(kInstall).removeRecursively();
    QDir().mkpath(kInstall);
}

TEST(InstallerRules, AFirstInstallationTakesTheLaunchersLeftoversInAnInstallation)
{
    // An installation whose settings are lost: a first installation goes
    // over it, and what the Launcher left beside the places its record
    // names (and its download temporaries) goes; the rest stays.
    const QString kInstall = InstallRoot();
    QDir(kInstall).removeRecursively();
    const App::ModuleList kModules = App::ModuleList::fromByteArray(
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\"><module name=\"Launcher\""
        " version=\"1.0.0-20080916174700\" destination=\"app\" size=\"1\" mode=\"file\" option=\"updater\"/>"
        "<module name=\"Redist\" version=\"1.0.0-20080916174700\" destination=\"redist\" size=\"1\" mode=\"autoextract\""
        " option=\"none\"/></modules>", App::Module::FROM_RECORD);
    ASSERT_TRUE(QDir().mkpath(kInstall));
    ASSERT_TRUE(App::writeRecord(kInstall + QStringLiteral("/config.dat"), kModules));
    const QMap<QString, QByteArray> kKept = { { "app/Launcher", "launcher" }, { "redist/f", "f" },
        { ".presets.backup/p.ini", "p" }, { ".notes.kxold.20240101", "n" } };
    for (auto it = kKept.begin(); it != kKept.end(); ++it)
        writeFile(kInstall + QLatin1Char('/') + it.key(), it.value());
    writeFile(kInstall + QStringLiteral("/.redist.kxdel.ab12cd34/locked/f"), "being deleted");
    writeFile(kInstall + QStringLiteral("/.app.kxnew.zz99zz99/Launcher"), "staged");
    writeFile(kInstall + QStringLiteral("/app/.Launcher.kxdl.Ab12Cd"), "half");
    EXPECT_TRUE(D::removeOwnInstallFolder());
    QMap<QString, QByteArray> kFound = files(kInstall);
    kFound.remove(QStringLiteral("config.dat"));
    EXPECT_EQ(kFound, kKept);
    QDir(kInstall).removeRecursively();
    QDir().mkpath(kInstall);
}

TEST(InstallerRules, ClearingAFolderNeverDeletesALinkOrASpecialFolder)
{
    // The installation folder is a link the administrator made to a folder
    // on another disk: a first installation goes into that folder, the link
    // and the folder stay, and only the Launcher's own leftovers in it go.
    // A home folder is never cleared either, whatever leads to it.
    const QString kInstall = InstallRoot();
    const QString kTarget = RootPath(QStringLiteral("disk2/corvex"));
    const QString kHome = RootPath(QStringLiteral("empty-home"));
    struct Case
    {
        const char* name;
        QString target;
        QMap<QString, QByteArray> content;
        bool usable;
        QMap<QString, QByteArray> after;
    };
    const QList<Case> kCases = {
        { "a link to an empty folder", kTarget, {}, true, {} },
        { "a link to a folder of download leftovers", kTarget, { { "bin/.CorvexMirror.kxdl.Ab12Cd", "half" } }, true, {} },
        { "a link to a folder of someone else's", kTarget, { { "theirs.txt", "keep" } }, false, { { "theirs.txt", "keep" } } },
        { "a link to the home folder", kHome, { { "bin/.CorvexMirror.kxdl.Ab12Cd", "half" } }, true,
          { { "bin/.CorvexMirror.kxdl.Ab12Cd", "half" } } },
    };
    const QByteArray kSavedHome = qgetenv("HOME");
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        // The link first: removing "through" it would empty its target.
        QFile::remove(kInstall);
        QDir(kInstall).removeRecursively();
        QDir(kTarget).removeRecursively();
        QDir(kHome).removeRecursively();
        QDir().mkpath(rkCase.target);
        for (auto it = rkCase.content.begin(); it != rkCase.content.end(); ++it)
            writeFile(rkCase.target + QLatin1Char('/') + it.key(), it.value());
        QDir().mkpath(QFileInfo(kInstall).absolutePath());
        ASSERT_TRUE(QFile::link(rkCase.target, kInstall));
        qputenv("HOME", QFile::encodeName(kHome));
        const bool bUsable = D::removeOwnInstallFolder();
        qputenv("HOME", kSavedHome);
        EXPECT_EQ(bUsable, rkCase.usable);
        EXPECT_TRUE(QFileInfo(kInstall).isSymLink());
        EXPECT_TRUE(QFileInfo(rkCase.target).isDir());
        EXPECT_EQ(files(rkCase.target), rkCase.after);
    }
    QFile::remove(kInstall);
    QDir().mkpath(kInstall);
}
