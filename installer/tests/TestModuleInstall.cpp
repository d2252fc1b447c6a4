// What a module does once downloaded: its paths, placeholders, programs,
// installation and removal, on temporary trees.
#include "ServicesTestSupport.h"

#include "KxInstallation.h"
#include "KxLanguage.h"
#include "KxModule.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace KxNetTest;
using Kx::Installer::CoreAdapter::Application::Module;
namespace App = Kx::Installer::CoreAdapter::Application;

namespace {

// Returns null when the XML does not parse; otherwise the module is built from the root element.
std::unique_ptr<Module> makeModule(const QByteArray& rkXml)
{
    QDomDocument kDocument;
    if (!kDocument.setContent(rkXml))
        return nullptr;
    return std::unique_ptr<Module>(new Module(kDocument.documentElement()));
}

// Builds one module element with a fixed version. iSize becomes the size attribute, and
// rkChildren, such as prog elements, becomes its body.
QByteArray moduleXml(const char* acMode, const char* acOption, const char* acLocation, const char* acDestination,
    int iSize, const QByteArray& rkChildren = QByteArray(), const char* acName = "M")
{
    return QByteArray("<module name=\"") + acName + "\" version=\"1.0.0-20080916174700\" location=\"" + acLocation
        + "\" destination=\"" + acDestination + "\" size=\"" + QByteArray::number(iSize) + "\" mode=\"" + acMode
        + "\" option=\"" + acOption + "\">" + rkChildren + "</module>";
}

class ModuleTest : public ::testing::Test
{
protected:
    // Each test starts with empty work, installation and records folders. setWorkFolder is global
    // and some tests change it, so it is set again here.
    void SetUp() override
    {
        m_kWork = RootPath(QStringLiteral("mwork"));
        QDir(m_kWork).removeRecursively();
        QDir().mkpath(m_kWork);
        App::setWorkFolder(QDir(m_kWork));
        QDir(InstallRoot()).removeRecursively();
        QDir().mkpath(InstallRoot());
        m_kRecords = RootPath(QStringLiteral("mrecords"));
        QDir(m_kRecords).removeRecursively();
        QDir().mkpath(m_kRecords);
    }

    // A script in the work folder that records its arguments and ends as
    // told ("exit N" or "crash").
    QString putScript(const QString& rkRelative, const QString& rkRecord, const QByteArray& rkEnd)
    {
        const QString kPath = m_kWork + QLatin1Char('/') + rkRelative;
        // The script appends each argument on its own line to a file under m_kRecords. "crash"
        // ends it with SIGSEGV, reported later as code 11; any other text, as "exit 1", becomes
        // its last line.
        writeFile(kPath, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (m_kRecords + QLatin1Char('/') + rkRecord).toUtf8()
            + "'\n" + (rkEnd == "crash" ? QByteArray("kill -SEGV $$\n") : rkEnd + "\n"));
        return kPath;
    }

    QString m_kWork;
    QString m_kRecords;
};

} // namespace

TEST_F(ModuleTest, PathsPlaceholdersAndRequiredSpace)
{
    Kx::Language kItalian(QStringLiteral("xx"), QStringLiteral("Test language"));
    // A folder module with the language option: the language code xx is appended to its remote,
    // download and install paths.
    auto spkHelp = makeModule(moduleXml("folder", "language", "docs/help", "help", 100));
    spkHelp->setLanguage(kItalian);
    EXPECT_EQ(spkHelp->getRemotePath(), QStringLiteral("docs/help/xx"));
    EXPECT_EQ(spkHelp->getDownloadPath(), m_kWork + QStringLiteral("/help/xx"));
    EXPECT_EQ(spkHelp->getInstallPath(), InstallRoot() + QStringLiteral("/help/xx"));
    // For this folder module of size 100, true gives 100 and false gives 200; the executable file
    // module below gives 500 either way.
    EXPECT_EQ(spkHelp->getRequiredSpace(true), 100);
    EXPECT_EQ(spkHelp->getRequiredSpace(false), 200);

    auto spkRedist = makeModule(moduleXml("autoextract", "none", "redist/setup.exe", "redist", 100));
    // An autoextract module is installed where it was downloaded.
    EXPECT_EQ(spkRedist->getInstallPath(), spkRedist->getDownloadPath());
    auto spkTool = makeModule(moduleXml("file", "executable", "t/tool", "tools", 100, "<prog exe=\"%1/%4\"/>"));
    EXPECT_EQ(spkTool->getInstallPath(), m_kWork + QStringLiteral("/tools"));
    EXPECT_EQ(spkTool->getRequiredSpace(true), 500);
    EXPECT_EQ(spkTool->getRequiredSpace(false), 500);

    struct Case { const char* text; QString expected; };
    const QString kTemp = RootPath(QStringLiteral("t"));
    // %1 is the given work folder, %2 the temp folder, %3 the installation root with no separator
    // added, %4 the file name and %5 the destination. %6 stays as it is, and in "%%1" the first %
    // stays while %1 is expanded.
    const QList<Case> kCases = {
        { "%5-%1", QStringLiteral("redist-") + m_kWork },
        { "%1/%4", m_kWork + QStringLiteral("/setup.exe") },
        { "/DIR=%3%5", QStringLiteral("/DIR=") + InstallRoot() + QStringLiteral("redist") },
        { "%2|%6|%%1", kTemp + QStringLiteral("|%6|%") + m_kWork },
        { "no placeholder", QStringLiteral("no placeholder") },
        { "", QString() },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.text);
        EXPECT_EQ(spkRedist->expandPlaceholders(QLatin1String(rkCase.text), m_kWork, kTemp, QStringLiteral("setup.exe")),
            rkCase.expected);
    }
    // A value holding a placeholder is inserted as it is.
    App::setWorkFolder(QDir(RootPath(QStringLiteral("%5"))));
    // The work folder's path contains "%5" but is not expanded again, so expansion is a single
    // pass.
    EXPECT_EQ(spkRedist->expandPlaceholders(QStringLiteral("%1/%5"), RootPath(QStringLiteral("%5")), kTemp, QString()),
        RootPath(QStringLiteral("%5")) + QStringLiteral("/redist"));
}

TEST_F(ModuleTest, ProgramsOutcomesAndLogLines)
{
    // An autoextract setup: the default command line, run from the work
    // folder.
    putScript(QStringLiteral("redist/setup.exe"), QStringLiteral("redist"), "exit 0");
    auto spkRedist = makeModule(moduleXml("autoextract", "none", "redist/setup.exe", "redist", 1, QByteArray(), "Redist"));
    SafeLogCapture kLog;
    // With no prog elements, the autoextract setup gets /VERYSILENT and
    // /DIR=<installation>/redist, which the script records one per line.
    EXPECT_TRUE(spkRedist->runProgramsIfAny());
    EXPECT_EQ(readFile(m_kRecords + QStringLiteral("/redist")), "/VERYSILENT\n/DIR=" + InstallRoot().toUtf8() + "/redist\n");
    // Each log line starts with the module name and "> "; arguments appear quoted.
    EXPECT_TRUE(kLog.lines().contains(QStringLiteral("Redist> Command line ran : %1/redist/setup.exe \"/VERYSILENT\" \"/DIR=%2/redist\"")
        .arg(m_kWork, InstallRoot())));
    EXPECT_TRUE(kLog.lines().contains(QStringLiteral("Redist> Application exited with code : 0")));

    // An executable module: the first program fails, the second still runs.
    putScript(QStringLiteral("tools/tool"), QStringLiteral("tool"), "[ \"$1\" = first ] && exit 1; exit 0");
    auto spkTool = makeModule(moduleXml("file", "executable", "t/tool", "tools", 1,
        "<prog exe=\"%1/%4\"><arg value=\"first\"/></prog><prog exe=\"%1/%4\"/>", "Tool"));
    EXPECT_TRUE(spkTool->runPrograms());
    // "first" comes from the first program, which makes the script exit 1. The empty line comes
    // from the second program, which has no arguments.
    EXPECT_EQ(readFile(m_kRecords + QStringLiteral("/tool")), "first\n\n");
    // The run without arguments is logged with one empty quoted argument.
    EXPECT_TRUE(kLog.lines().contains(QStringLiteral("Tool> Command line ran : %1/tools/tool \"\"").arg(m_kWork)));
    EXPECT_TRUE(kLog.lines().contains(QStringLiteral("Tool> Application exited with code : 1")));

    struct Case
    {
        const char* name;
        QByteArray end;           // how the setup ends; empty: not a runnable file
        QByteArray content;       // raw content instead of a script
        const char* logLine;
    };
    // Each case leaves the setup failing in a different way: a nonzero exit, a crash, or a file of
    // raw bytes that cannot be started.
    const QList<Case> kCases = {
        { "exit 1", "exit 1", QByteArray(), "Fail> Application exited with code : 1" },
        { "crash", "crash", QByteArray(), "Fail> Application crashed with code 11" },
        { "cannot start", QByteArray(), QByteArray("\x7f" "ELF garbage", 12), "Fail> Application could not start" },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        if (rkCase.content.isEmpty())
            putScript(QStringLiteral("fail/setup.sh"), QStringLiteral("fail"), rkCase.end);
        else
            writeFile(m_kWork + QStringLiteral("/fail/setup.sh"), rkCase.content);
        auto spkFail = makeModule(moduleXml("autoextract", "none", "fail/setup.sh", "fail", 1, QByteArray(), "Fail"));
        // Every one of these setup outcomes makes runPrograms return false.
        EXPECT_FALSE(spkFail->runPrograms());
        bool bFound = false;
        // Only the start of each log line is compared with the expected text.
        for (const QString& rkLine : kLog.lines())
            bFound = bFound || rkLine.startsWith(QLatin1String(rkCase.logLine));
        EXPECT_TRUE(bFound) << kLog.lines().join(QLatin1Char('\n')).toStdString();
    }

    // Programs named outside the work folder and the installation are not
    // run.
    const QString kWitness = RootPath(QStringLiteral("witness"));
    // The absolute /bin/sh and the %1 and %3 paths that climb out with ".." are all refused.
    auto spkOutside = makeModule(moduleXml("file", "executable", "t/x", "tools", 1,
        "<prog exe=\"/bin/sh\"><arg value=\"-c\"/><arg value=\"touch " + kWitness.toUtf8() + "\"/></prog>"
        "<prog exe=\"%1/../../../bin/sh\"/><prog exe=\"%3/../x\"/>", "Outside"));
    EXPECT_TRUE(spkOutside->runPrograms());   // non-setups always report true
    // The witness file would exist only if /bin/sh had run the touch command.
    EXPECT_FALSE(QFileInfo::exists(kWitness));
    EXPECT_TRUE(kLog.contains(QStringLiteral("Outside> Refused to run /bin/sh")));
}

TEST_F(ModuleTest, InstallReplacesTheTargetFolderAndRemovalUndoesIt)
{
    // A file module: the target folder is deleted before the copy.
    writeFile(InstallRoot() + QStringLiteral("/bin/old.txt"), "old");
    writeFile(m_kWork + QStringLiteral("/bin/CorvexMirror"), "new");
    auto spkApp = makeModule(moduleXml("file", "none", "bin/CorvexMirror", "bin", 3));
    // old.txt is gone after install, which shows the target folder is cleared before the copy.
    spkApp->install();
    EXPECT_EQ(readFile(InstallRoot() + QStringLiteral("/bin/CorvexMirror")), "new");
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/bin/old.txt")));

    // A module whose download is missing does not wipe what is installed.
    auto spkData = makeModule(moduleXml("folder", "none", "data", "data", 3));
    writeFile(InstallRoot() + QStringLiteral("/data/keep.bin"), "keep");
    // Nothing exists under data in the work folder, so this install leaves keep.bin in place.
    spkData->install();
    EXPECT_EQ(readFile(InstallRoot() + QStringLiteral("/data/keep.bin")), "keep");

    // The previous version goes first.
    writeFile(m_kWork + QStringLiteral("/data/new.bin"), "n");
    auto spkOld = makeModule(moduleXml("folder", "none", "data", "data", 3));
    // With a previous version set, the installed data folder goes before the new copy, so keep.bin
    // disappears.
    spkData->setPrevious(spkOld.get());
    spkData->install();
    EXPECT_EQ(readFile(InstallRoot() + QStringLiteral("/data/new.bin")), "n");
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/data/keep.bin")));

    // Removal: the file, the folder; executables are not undone.
    spkApp->removeInstalled();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/bin/CorvexMirror")));
    spkData->removeInstalled();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/data")));
    writeFile(m_kWork + QStringLiteral("/tools/tool"), "t");
    auto spkTool = makeModule(moduleXml("file", "executable", "t/tool", "tools", 1, "<prog exe=\"%1/%4\"/>"));
    spkTool->removeInstalled();
    // Removing an executable module leaves its downloaded file in the work folder.
    EXPECT_TRUE(QFileInfo::exists(m_kWork + QStringLiteral("/tools/tool")));

    // An autoextract module's folder in the installation (without subPath).
    writeFile(InstallRoot() + QStringLiteral("/redist/installed.txt"), "r");
    auto spkRedist = makeModule(moduleXml("autoextract", "none", "redist/setup.exe", "redist", 1));
    spkRedist->removeInstalled();
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/redist")));

    // A destination that a link leads outside: nothing outside is touched.
    const QString kOutside = RootPath(QStringLiteral("moutside"));
    QDir(kOutside).removeRecursively();
    writeFile(kOutside + QStringLiteral("/precious.txt"), "p");
    // installation/linked points to a folder outside the installation. Removal and install through
    // it must leave precious.txt alone and must not create new.txt there.
    QFile::link(kOutside, InstallRoot() + QStringLiteral("/linked"));
    auto spkLinked = makeModule(moduleXml("folder", "none", "x", "linked", 1));
    spkLinked->removeInstalled();
    writeFile(m_kWork + QStringLiteral("/linked/new.txt"), "n");
    spkLinked->install();
    auto spkLinkedFile = makeModule(moduleXml("file", "none", "x/precious.txt", "linked", 1));
    spkLinkedFile->removeInstalled();
    EXPECT_EQ(readFile(kOutside + QStringLiteral("/precious.txt")), "p");
    EXPECT_FALSE(QFileInfo::exists(kOutside + QStringLiteral("/new.txt")));
}
