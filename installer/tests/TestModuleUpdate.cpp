// Updating installed modules: the installed copy is replaced whole, hidden
// entries and leftovers of killed runs included, on file systems that can
// exchange two names in one step and on those that cannot; an update that
// fails leaves the installed version exactly as it was; a folder shared
// with other modules keeps what they installed; the installation may be
// reached through a link, a link inside it is refused.
#include "ServicesTestSupport.h"

#include "KxFileSystem.h"
#include "KxFolderSwap.h"
#include "KxInstallation.h"
#include "KxLanguage.h"
#include "KxModule.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace KxNetTest;
using Kx::Installer::CoreAdapter::Application::Module;
namespace App = Kx::Installer::CoreAdapter::Application;
namespace FS = Kx::Installer::Core::FileSystem;

namespace {

using Files = QMap<QString, QByteArray>;

// Builds a module from one element with a fixed version and size 1; returns nullptr when the
// assembled text is not XML, for example when an argument holds a double quote.
std::unique_ptr<Module> makeModule(const char* acMode, const char* acOption, const char* acLocation,
    const char* acDestination, Module::Source eSource = Module::FROM_SERVER_LIST, const char* acName = "M")
{
    const QByteArray kXml = QByteArray("<module name=\"") + acName + "\" version=\"1.0.0-20080916174700\" location=\"" + acLocation
        + "\" destination=\"" + acDestination + "\" size=\"1\" mode=\"" + acMode + "\" option=\"" + acOption + "\"/>";
    QDomDocument kDocument;
    if (!kDocument.setContent(kXml))
        return nullptr;
    // The element is read by the Module constructor while kDocument is still in scope.
    return std::unique_ptr<Module>(new Module(kDocument.documentElement(), eSource));
}

// Renders files as path: content pairs in key order, joined for failure messages.
std::string text(const Files& rkFiles)
{
    QStringList kLines;
    for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
        kLines << it.key() + QStringLiteral(": ") + QString::fromUtf8(it.value());
    return kLines.join(QStringLiteral(" | ")).toStdString();
}

// Writes each entry below rkRoot, keyed by its path relative to that root.
void put(const QString& rkRoot, const Files& rkFiles)
{
    for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
        writeFile(rkRoot + QLatin1Char('/') + it.key(), it.value());
}

class ModuleUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Work folder under the test root; reset then empties it and the installation.
        m_kWork = RootPath(QStringLiteral("uwork"));
        reset();
    }
    // Turns the exchange back on so a test that refuses it cannot affect the next one.
    void TearDown() override { FS::Testing::setExchangeRefused(false); }

    // Both folders are removed and recreated, and the work folder is handed to the application so
    // install reads downloads from there.
    void reset()
    {
        QDir(m_kWork).removeRecursively();
        QDir().mkpath(m_kWork);
        App::setWorkFolder(QDir(m_kWork));
        QDir(InstallRoot()).removeRecursively();
        QDir().mkpath(InstallRoot());
    }

    // Runs the check on every case twice, the folder swap done in one
    // exchange and then in two renames (as where the file system cannot
    // exchange), each case from an empty installation and work folder;
    // stops at the first fatal failure.
    template <class Cases, class Check>
    void eachCaseBothWays(const Cases& rkCases, const Check& rkCheck)
    {
        for (bool bRefused : { false, true })
        {
            // Applies to every case of this pass; true makes folder swaps take two renames.
            FS::Testing::setExchangeRefused(bRefused);
            for (const auto& rkCase : rkCases)
            {
                SCOPED_TRACE(std::string(rkCase.name) + (bRefused ? ", two renames" : ", one exchange"));
                reset();
                rkCheck(rkCase);
                // HasFatalFailure also covers ASSERT failures inside rkCheck, which only leave the
                // lambda, not this loop.
                if (HasFatalFailure())
                    return;
            }
        }
    }

    // Path of the folder holding downloaded content.
    QString m_kWork;
};

} // namespace

TEST_F(ModuleUpdateTest, TheInstalledCopyIsReplacedWholeWhateverItHolds)
{
    // Language code xx, so a language module lands in a sub-folder named xx.
    Kx::Language kLanguage(QStringLiteral("xx"), QStringLiteral("Test language"));
    struct Case
    {
        const char* name;
        const char* mode;
        const char* option;
        const char* location;
        const char* destination;
        const char* previousDestination;   // the record's module of the same name; null: none
        const char* previousMode;
        Files installed;
        Files downloaded;                 // below the work folder
        Files expected;                   // the whole installation afterwards
    };
    const QList<Case> kCases = {
        { "a folder holding a hidden file", "folder", "none", "fold", "fold", "fold", "folder",
          { { "fold/a.txt", "old a" }, { "fold/.keep", "" } },
          { { "fold/a.txt", "new a" }, { "fold/b.txt", "new b" } },
          { { "fold/a.txt", "new a" }, { "fold/b.txt", "new b" } } },
        { "a loader leftover beside the program", "file", "none", "bin/CorvexMirror", "bin", "bin", "file",
          { { "bin/CorvexMirror", "old program" }, { "bin/.CorvexMirror.Ab12Cd", "half a download" } },
          { { "bin/CorvexMirror", "new program" } },
          { { "bin/CorvexMirror", "new program" } } },
        { "a new module", "folder", "none", "data", "data/kxof", nullptr, nullptr,
          { { "bin/CorvexMirror", "program" } },
          { { "data/kxof/sub/c.bin", "c" } },
          { { "bin/CorvexMirror", "program" }, { "data/kxof/sub/c.bin", "c" } } },
        { "a language folder below the recorded folder", "folder", "language", "help", "help", "help", "folder",
          { { "help/en/index.html", "help" }, { "help/.hidden", "h" } },
          { { "help/xx/index.html", "aiuto" } },
          { { "help/xx/index.html", "aiuto" } } },
        { "the previous version elsewhere", "folder", "none", "data", "data", "olddata", "folder",
          { { "olddata/x", "x" }, { "olddata/.h", "h" }, { "keep/k", "k" } },
          { { "data/y", "y" } },
          { { "data/y", "y" }, { "keep/k", "k" } } },
    };
    // Each case lays out installed and downloaded files, then runs one install of M with the test
    // language.
    eachCaseBothWays(kCases, [&](const Case& rkCase) {
        put(InstallRoot(), rkCase.installed);
        put(m_kWork, rkCase.downloaded);
        auto spkModule = makeModule(rkCase.mode, rkCase.option, rkCase.location, rkCase.destination);
        spkModule->setLanguage(kLanguage);
        std::unique_ptr<Module> spkPrevious;
        // A previous module tells install where, and in which mode, the old copy lies; without
        // one, as in the new module case, only the new destination is written.
        if (rkCase.previousDestination)
        {
            // The previous version is built as a record entry, with an empty location since
            // records carry none.
            spkPrevious = makeModule(rkCase.previousMode, rkCase.option, "", rkCase.previousDestination,
                Module::FROM_RECORD);
            spkModule->setPrevious(spkPrevious.get());
        }
        EXPECT_TRUE(spkModule->install());
        // Exactly the new content: nothing of the old copy, no side
        // folder left.
        EXPECT_EQ(files(InstallRoot()), rkCase.expected) << text(files(InstallRoot()));
        // No path in the installation may contain .kxnew., the marker of a side folder holding new
        // content.
        EXPECT_FALSE(snapshot(InstallRoot()).keys().join(QLatin1Char(' ')).contains(QLatin1String(".kxnew.")))
            << snapshot(InstallRoot()).keys().join(QLatin1Char(' ')).toStdString();
    });
}

TEST_F(ModuleUpdateTest, AFailedUpdateLeavesTheInstalledVersionAsItWas)
{
    // Five entries in all: fold, fold/sub and three files, one of them hidden.
    const Files kInstalled = { { "fold/a.txt", "old a" }, { "fold/.keep", "k" }, { "fold/sub/b.txt", "old b" } };
    struct Case
    {
        const char* name;
        // Lays out the download in the work folder before install runs.
        std::function<void(const QString& rkWork)> download;
    };
    const QList<Case> kCases = {
        { "the copy fails half-way", [](const QString& rkWork) {
              // The regular files are there to copy first, so the failure comes after part of the
              // new content could be written.
              writeFile(rkWork + QStringLiteral("/fold/a.txt"), "new a");
              writeFile(rkWork + QStringLiteral("/fold/sub/b.txt"), "new b");
              // A link leaving the downloaded tree is never copied.
              QFile::link(QStringLiteral("/etc/hostname"), rkWork + QStringLiteral("/fold/z-link"));
          } },
        { "nothing was downloaded", [](const QString&) {} },
        { "the download is a file, not a folder", [](const QString& rkWork) {
              // A plain file where install expects a folder.
              writeFile(rkWork + QStringLiteral("/fold"), "not a folder");
          } },
    };
    eachCaseBothWays(kCases, [&](const Case& rkCase) {
        put(InstallRoot(), kInstalled);
        rkCase.download(m_kWork);
        auto spkModule = makeModule("folder", "none", "fold", "fold");
        auto spkPrevious = makeModule("folder", "none", "", "fold", Module::FROM_RECORD);
        spkModule->setPrevious(spkPrevious.get());
        EXPECT_FALSE(spkModule->install());
        // Contents, the hidden file included, match what was installed.
        EXPECT_EQ(files(InstallRoot()), kInstalled) << text(files(InstallRoot()));
        // Five entries as before (fold, fold/sub, fold/a.txt, fold/.keep, fold/sub/b.txt), so no
        // side folder is left beside fold.
        EXPECT_EQ(snapshot(InstallRoot()).size(), 5) << snapshot(InstallRoot()).keys().join(QLatin1Char(' ')).toStdString();
    });
}

TEST_F(ModuleUpdateTest, ASetupThatFailsGetsThePreviousFolderBack)
{
    // The hidden .state file shows whether the old folder came back whole.
    const Files kInstalled = { { "redist/old.txt", "old" }, { "redist/.state", "s" } };
    struct Case
    {
        int exitCode;
        bool result;
        Files expected;
    };
    // Exit 1: install fails and the previous content returns. Exit 0: only what the setup wrote
    // remains, with old.txt and .state gone.
    const Case akCases[] = {
        { 1, false, kInstalled },
        { 0, true, { { "redist/new.txt", "new\n" } } },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.exitCode);
        reset();
        put(InstallRoot(), kInstalled);
        // The setup writes its new content, then ends with the code.
        writeFile(m_kWork + QStringLiteral("/redist/setup.sh"), "#!/bin/sh\nmkdir -p '" + InstallRoot().toUtf8()
            + "/redist' && echo new > '" + InstallRoot().toUtf8() + "/redist/new.txt'\nexit "
            + QByteArray::number(rkCase.exitCode) + "\n");
        auto spkModule = makeModule("autoextract", "none", "redist/setup.sh", "redist");
        // Autoextract previous version with the same destination, read as a record.
        auto spkPrevious = makeModule("autoextract", "none", "", "redist", Module::FROM_RECORD);
        spkModule->setPrevious(spkPrevious.get());
        EXPECT_EQ(spkModule->install(), rkCase.result);
        EXPECT_EQ(files(InstallRoot()), rkCase.expected) << text(files(InstallRoot()));
        // Only redist at the top level: no side folder is left either way.
        EXPECT_EQ(QDir(InstallRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList() << QStringLiteral("redist"));
    }
}

TEST_F(ModuleUpdateTest, RemovalTakesHiddenEntriesToo)
{
    // Removing a module whose folder holds hidden entries, a link and an
    // empty folder leaves nothing of it; what the link points to stays.
    const QString kOutside = RootPath(QStringLiteral("uoutside.txt"));
    // A file outside the installation, the target of the link below.
    writeFile(kOutside, "outside");
    put(InstallRoot(), { { "fold/a.txt", "a" }, { "fold/.keep", "" }, { "fold/.cache/x", "x" } });
    QDir().mkpath(InstallRoot() + QStringLiteral("/fold/empty"));
    QFile::link(kOutside, InstallRoot() + QStringLiteral("/fold/link"));
    auto spkFolder = makeModule("folder", "none", "fold", "fold", Module::FROM_RECORD);
    // Returns true although the folder holds hidden entries, a link and an empty folder.
    EXPECT_TRUE(spkFolder->removeInstalled());
    EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QStringLiteral("/fold")));
    EXPECT_EQ(readFile(kOutside), "outside");
    EXPECT_TRUE(spkFolder->removeInstalled());   // nothing left to remove

}

TEST_F(ModuleUpdateTest, WhatAKilledUpdateLeftIsPutRightByTheNext)
{
    // Side folders beside the module's folder as a killed run leaves them:
    // new content half copied, or the old content moved aside (with the
    // folder missing, or half replaced). Old content comes back, the rest
    // goes; another module's side folders and other hidden entries stay.
    // The next update then either puts its version in place or, when its
    // copy fails, leaves the old one.
    const Files kOthers = { { ".folder.kxnew.ab12cd34/x", "other" }, { ".fold.kept", "kept" } };
    struct Case
    {
        const char* name;
        Files leftovers;
        Files afterFailure;   // the module's files when the next copy fails
    };
    const QList<Case> kCases = {
        { "new content half copied", { { "fold/a.txt", "old" }, { ".fold.kxnew.ab12cd34/a.txt", "half" },
              { ".fold.kxnew.zz99zz99/.x", "half" } },
          { { "fold/a.txt", "old" } } },
        { "old content aside, the folder missing", { { ".fold.kxold.ab12cd34/a.txt", "old" },
              { ".fold.kxold.ab12cd34/.h", "h" } },
          { { "fold/a.txt", "old" }, { "fold/.h", "h" } } },
        { "old content aside, the folder half replaced", { { "fold/b.txt", "half" },
              { ".fold.kxold.ab12cd34/a.txt", "old" }, { ".fold.kxnew.ab12cd34/c.txt", "half" } },
          { { "fold/a.txt", "old" } } },
    };
    // Every case runs once with a working copy and once with a copy that fails on a link.
    for (bool bCopyFails : { false, true })
    {
        for (const Case& rkCase : kCases)
        {
            SCOPED_TRACE(std::string(rkCase.name) + (bCopyFails ? ", the next copy fails" : ""));
            reset();
            // Others first, then the case's leftovers, all below the installation root.
            put(InstallRoot(), kOthers);
            put(InstallRoot(), rkCase.leftovers);
            // The next update's download: a single new file.
            put(m_kWork, { { "fold/a.txt", "new" } });
            if (bCopyFails)
                QFile::link(QStringLiteral("/etc/hostname"), m_kWork + QStringLiteral("/fold/z-link"));
            auto spkModule = makeModule("folder", "none", "fold", "fold");
            // Install reports success exactly when the copy works.
            EXPECT_EQ(spkModule->install(), !bCopyFails);
            Files kExpected = kOthers;
            // On failure the module's files are those of afterFailure: the old content from the
            // kxold side folder, hidden entry included, or the old fold when nothing was set
            // aside; half-copied content is gone.
            const Files kModule = bCopyFails ? rkCase.afterFailure : Files({ { "fold/a.txt", "new" } });
            for (auto it = kModule.begin(); it != kModule.end(); ++it)
                kExpected.insert(it.key(), it.value());
            EXPECT_EQ(files(InstallRoot()), kExpected) << text(files(InstallRoot()));
        }
    }
}

TEST_F(ModuleUpdateTest, AnInstallationReachedThroughALinkedParentIsUpdatedButNotALinkBelowIt)
{
    // The installation folder as the system reaches it: through a link to
    // another disk. Updates and removals apply below it; a link placed
    // inside the installation is still refused, and nothing it points to is
    // touched.
    const QString kLinkedPrograms = RootPath(QStringLiteral("linked-opt"));
    // Removes a link left by an earlier run so the new one can be made.
    QFile::remove(kLinkedPrograms);
    ASSERT_TRUE(QFile::link(RootPath(QStringLiteral("opt")), kLinkedPrograms));
    // The installation path as reached through the link.
    const QString kReached = kLinkedPrograms + QStringLiteral("/Seelora/CorvexMirror");
    // Resolving the link lands on the real installation, the precondition the rest of the test
    // relies on.
    ASSERT_EQ(QFileInfo(kReached).canonicalFilePath(), InstallRoot());
    // Restores the path root when the test ends, also when an ASSERT returns early.
    struct PathRootRestorer
    {
        QString saved = Kx::App::Get().GetSettings().m_sPathRoot;
        ~PathRootRestorer() { Kx::App::Get().EditSettings().m_sPathRoot = saved; }
    } kRestorer;
    // From here the application sees the installation only through the linked path.
    Kx::App::Get().EditSettings().m_sPathRoot = kReached;
    // A folder outside the installation; the link cases point into it.
    const QString kElsewhere = RootPath(QStringLiteral("uelsewhere"));

    struct Case
    {
        const char* name;
        const char* mode;
        const char* location;
        const char* destination;
        Files installed;
        Files downloaded;
        const char* linkedFolder;   // made a link to kElsewhere below the installation; null: none
        bool installs;
        Files expected;
    };
    // The setup takes its second argument, drops the first five characters and creates that folder
    // with new.txt inside; for an argument /DIR=/x/redist, cut -c6- leaves /x/redist, since /DIR=
    // is five characters.
    const QByteArray kSetup = "#!/bin/sh\nmkdir -p \"$(echo \"$2\" | cut -c6-)\" && echo new > \"$(echo \"$2\" | cut -c6-)/new.txt\"\n";
    const QList<Case> kCases = {
        { "a folder module", "folder", "fold", "fold", { { "fold/a.txt", "old" }, { "keep/k", "k" } },
          { { "fold/a.txt", "new" } }, nullptr, true, { { "fold/a.txt", "new" }, { "keep/k", "k" } } },
        { "a file module", "file", "bin/CorvexMirror", "bin", { { "bin/CorvexMirror", "old" } },
          { { "bin/CorvexMirror", "new" } }, nullptr, true, { { "bin/CorvexMirror", "new" } } },
        { "a setup", "autoextract", "redist/setup.sh", "redist", { { "redist/old.txt", "old" } },
          { { "redist/setup.sh", kSetup } }, nullptr, true, { { "redist/new.txt", "new\n" } } },
        { "a module whose folder is a link", "folder", "fold", "fold", { { "keep/k", "k" } },
          { { "fold/a.txt", "new" } }, "fold", false, { { "keep/k", "k" } } },
        { "a module below a linked folder", "folder", "fold", "sub/fold", { { "keep/k", "k" } },
          { { "sub/fold/a.txt", "new" } }, "sub", false, { { "keep/k", "k" } } },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        reset();
        // Recreated per case with two files, so any write or deletion through a link shows in the
        // checks below.
        QDir(kElsewhere).removeRecursively();
        writeFile(kElsewhere + QStringLiteral("/fold/a.txt"), "elsewhere");
        writeFile(kElsewhere + QStringLiteral("/a.txt"), "elsewhere");
        put(InstallRoot(), rkCase.installed);
        put(m_kWork, rkCase.downloaded);
        // The link stands where the module's folder, or a folder above it, would be.
        if (rkCase.linkedFolder)
        {
            ASSERT_TRUE(QFile::link(kElsewhere, InstallRoot() + QLatin1Char('/') + QLatin1String(rkCase.linkedFolder)));
        }
        auto spkModule = makeModule(rkCase.mode, "none", rkCase.location, rkCase.destination);
        // The previous version has the same mode and destination, so install and removal act on
        // the same place.
        auto spkPrevious = makeModule(rkCase.mode, "none", rkCase.location, rkCase.destination, Module::FROM_RECORD);
        spkModule->setPrevious(spkPrevious.get());
        // The two link cases fail; the linked parent above the installation does not count as a
        // link.
        EXPECT_EQ(spkModule->install(), rkCase.installs);
        // The listing does not follow links: what really lies in the
        // installation.
        EXPECT_EQ(files(InstallRoot()), rkCase.expected) << text(files(InstallRoot()));
        // Nothing outside the installation was written or removed.
        EXPECT_EQ(readFile(kElsewhere + QStringLiteral("/fold/a.txt")), "elsewhere");
        EXPECT_EQ(readFile(kElsewhere + QStringLiteral("/a.txt")), "elsewhere");
        // Still exactly the two files written above.
        EXPECT_EQ(files(kElsewhere).size(), 2) << text(files(kElsewhere));

        // Removing the module goes through the same link guard.
        if (!rkCase.linkedFolder)
        {
            // Removal succeeds and leaves neither the folder nor, for the file module, the file.
            EXPECT_TRUE(spkModule->removeInstalled());
            EXPECT_FALSE(QFileInfo::exists(InstallRoot() + QLatin1Char('/') + QLatin1String(rkCase.destination)
                + (QByteArray(rkCase.mode) == "file" ? QStringLiteral("/CorvexMirror") : QString())));
        }
        else
        {
            // With a link in the way, removal is refused.
            EXPECT_FALSE(spkModule->removeInstalled());
        }
    }
    // Clean-up: the link above the installation and the outside folder.
    QFile::remove(kLinkedPrograms);
    QDir(kElsewhere).removeRecursively();
}

TEST_F(ModuleUpdateTest, AFolderSharedWithOtherModulesKeepsWhatTheyInstalled)
{
    // The module "M" replaces its folder; other modules' places in it stay
    // as they are. A neighbour that may hold files anywhere in the folder
    // (same destination) keeps everything but what M's previous version
    // installed; when what stays cannot be kept, nothing changes.
    struct Neighbour
    {
        // A neighbour module, built with the name N, whose place in the shared folder must stay.
        const char* mode;
        const char* location;
        const char* destination;
    };
    struct Case
    {
        const char* name;
        const char* mode;
        const char* location;
        const char* destination;
        QList<Neighbour> neighbours;
        Files installed;
        Files downloaded;
        // false only for the pipe case, where nothing may change.
        bool installs;
        Files expected;
    };
    const QList<Case> kCases = {
        { "a folder module inside", "folder", "help", "help", { { "folder", "en", "help/en" } },
          { { "help/a.html", "old" }, { "help/en/i.html", "en" }, { "help/en/.cache", "c" } },
          { { "help/b.html", "new" } }, true,
          { { "help/b.html", "new" }, { "help/en/i.html", "en" }, { "help/en/.cache", "c" } } },
        { "a file module's file", "file", "bin/CorvexMirror", "bin", { { "file", "t/kxtool", "bin" } },
          { { "bin/CorvexMirror", "old" }, { "bin/kxtool", "tool" }, { "bin/stray", "s" } },
          { { "bin/CorvexMirror", "new" } }, true,
          { { "bin/CorvexMirror", "new" }, { "bin/kxtool", "tool" } } },
        { "a folder module inside, set aside by an interrupted update", "folder", "help", "help",
          { { "folder", "en", "help/en" } },
          { { "help/a.html", "old" }, { "help/.en.kxold.ab12cd34/i.html", "en" } },
          { { "help/b.html", "new" } }, true,
          { { "help/b.html", "new" }, { "help/.en.kxold.ab12cd34/i.html", "en" } } },
        { "a folder module of the same destination", "folder", "data", "data", { { "folder", "other", "data" } },
          { { "data/a.bin", "old" }, { "data/theirs.bin", "theirs" }, { "data/.h", "h" } },
          { { "data/a.bin", "new" } }, true,
          { { "data/a.bin", "new" }, { "data/theirs.bin", "theirs" }, { "data/.h", "h" } } },
        { "what stays holds a link", "folder", "help", "help", { { "folder", "en", "help/en" } },
          { { "help/a.html", "old" }, { "help/en/i.html", "en" } },
          { { "help/b.html", "new" } }, true,
          { { "help/b.html", "new" }, { "help/en/i.html", "en" } } },
        { "what stays cannot be kept (a pipe)", "folder", "help", "help", { { "folder", "en", "help/en" } },
          { { "help/a.html", "old" }, { "help/en/i.html", "en" } },
          { { "help/b.html", "new" } }, false,
          { { "help/a.html", "old" }, { "help/en/i.html", "en" } } },
    };
    eachCaseBothWays(kCases, [&](const Case& rkCase) {
        put(InstallRoot(), rkCase.installed);
        put(m_kWork, rkCase.downloaded);
        // Only the case named for a link gets one, placed inside the neighbour's folder.
        const bool bLink = QByteArray(rkCase.name).contains("link");
        if (bLink)
        {
            // A link to /etc inside what stays must be kept as a link, neither followed nor
            // refused.
            ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), InstallRoot() + QStringLiteral("/help/en/etc")));
        }
        if (!rkCase.installs)
        {
            // A FIFO in help/en makes what stays impossible to keep; it is made only for the case
            // that must fail.
            ASSERT_EQ(::mkfifo(QFile::encodeName(InstallRoot() + QStringLiteral("/help/en/pipe")).constData(), 0600), 0);
        }
        auto spkModule = makeModule(rkCase.mode, "none", rkCase.location, rkCase.destination);
        auto spkPrevious = makeModule(rkCase.mode, "none", rkCase.location, rkCase.destination, Module::FROM_RECORD);
        spkModule->setPrevious(spkPrevious.get());
        // The module itself and its previous version are skipped by
        // their name.
        QList<const Module*> kNeighbours = { spkPrevious.get(), spkModule.get() };
        // Owns the neighbours; kNeighbours holds plain pointers into it, valid until the lambda
        // returns.
        std::vector<std::unique_ptr<Module>> kOwned;
        for (const Neighbour& rkNeighbour : rkCase.neighbours)
        {
            kOwned.push_back(makeModule(rkNeighbour.mode, "none", rkNeighbour.location, rkNeighbour.destination,
                Module::FROM_SERVER_LIST, "N"));
            kNeighbours << kOwned.back().get();
        }
        // The first argument is nullptr; the list tells install which places belong to others.
        EXPECT_EQ(spkModule->install(nullptr, kNeighbours), rkCase.installs);
        if (!rkCase.installs)
        {
            // The pipe stayed; it goes before the files are read.
            const QString kPipe = InstallRoot() + QStringLiteral("/help/en/pipe");
            struct stat kStat;
            // lstat checks the entry itself, confirming the pipe is still a FIFO.
            EXPECT_TRUE(::lstat(QFile::encodeName(kPipe).constData(), &kStat) == 0 && S_ISFIFO(kStat.st_mode));
            QFile::remove(kPipe);
        }
        EXPECT_EQ(files(InstallRoot()), rkCase.expected) << text(files(InstallRoot()));
        const QStringList kEntries = snapshot(InstallRoot()).keys();
        // No side folder of help, bin or data remains after either outcome.
        EXPECT_FALSE(kEntries.join(QLatin1Char(' ')).contains(QLatin1String(".help.kx"))) << kEntries.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(kEntries.join(QLatin1Char(' ')).contains(QLatin1String(".bin.kx"))) << kEntries.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(kEntries.join(QLatin1Char(' ')).contains(QLatin1String(".data.kx"))) << kEntries.join(QLatin1Char(' ')).toStdString();
        if (bLink)
        {
            // The link still points at /etc.
            EXPECT_EQ(QFileInfo(InstallRoot() + QStringLiteral("/help/en/etc")).symLinkTarget(), QStringLiteral("/etc"));
        }
    });
}

TEST_F(ModuleUpdateTest, AnOldCopyWhoseDeletionStartedNeverComesBack)
{
    // The old copy's deletion stops half-way (as a kill leaves it); the
    // next update fails and must keep the complete version in place, never
    // put the partial old copy back over it.
    const Files kOld = { { "a0", "old" }, { "a1", "old" }, { "a2", "old" }, { "sub/c", "old" }, { "sub/d", "old" } };
    const Files kNew = { { "a0", "new" }, { "a1", "new" }, { "a2", "new" }, { "sub/c", "new" }, { "sub/d", "new" } };
    // Prefixes every path with a folder name.
    auto under = [](const char* acFolder, const Files& rkFiles) {
        Files kFiles;
        for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
            kFiles.insert(QLatin1String(acFolder) + QLatin1Char('/') + it.key(), it.value());
        return kFiles;
    };
    // Writes a setup script into the work folder that fills the installation's redist folder with
    // every kNew path holding rkContent, then exits with iExit.
    auto setup = [&](const QByteArray& rkContent, int iExit) {
        QByteArray kScript = "#!/bin/sh\nd='" + InstallRoot().toUtf8() + "/redist'\nmkdir -p \"$d/sub\"\n";
        for (auto it = kNew.begin(); it != kNew.end(); ++it)
            kScript += "echo -n " + rkContent + " > \"$d/" + it.key().toUtf8() + "\"\n";
        writeFile(m_kWork + QStringLiteral("/redist/setup.sh"), kScript + "exit " + QByteArray::number(iExit) + "\n");
    };
    struct Case
    {
        const char* name;
        const char* folder;
        const char* mode;
        const char* location;
        std::function<void()> download;        // a successful update
        std::function<void()> failingDownload; // an update that fails
    };
    const QList<Case> kCases = {
        { "a setup", "redist", "autoextract", "redist/setup.sh", [&] { setup("new", 0); }, [&] { setup("bad", 1); } },
        { "a copied folder swapped by two renames", "fold", "folder", "fold",
          [&] { put(m_kWork, under("fold", kNew)); },
          [&] {
              put(m_kWork, under("fold", { { "a0", "bad" } }));
              QFile::link(QStringLiteral("/etc/hostname"), m_kWork + QStringLiteral("/fold/z-link"));
          } },
    };
    // Exchange refused for every case, so each swap takes two renames.
    FS::Testing::setExchangeRefused(true);
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        reset();
        const QString kFolder = QLatin1String(rkCase.folder);
        put(InstallRoot(), under(rkCase.folder, kOld));
        // Record entry for the installed copy, with the case folder as its destination.
        auto spkPrevious = makeModule(rkCase.mode, "none", "", rkCase.folder, Module::FROM_RECORD);

        // The deletion of the replaced copy meets a folder that turned into
        // a link, and stops there.
        const QString kStash = RootPath(QStringLiteral("ustash"));
        QDir(kStash).removeRecursively();
        QString kCut;
        // Acts only once, before entering a folder named sub whose parent is a side folder of this
        // module, that is, a name starting with a dot, the folder name and .kx.
        FS::Testing::setWalkHook([&](FS::Testing::WalkPoint ePoint, const QString& rkPath) {
            if (ePoint != FS::Testing::BEFORE_ENTERING || !kCut.isEmpty() || QFileInfo(rkPath).fileName() != QLatin1String("sub")
                || !QFileInfo(QFileInfo(rkPath).absolutePath()).fileName().startsWith(QLatin1Char('.') + kFolder + QStringLiteral(".kx")))
                return;
            kCut = rkPath;
            // sub moves out to the stash and a link to it takes its place, so the deletion walk
            // stops there.
            QDir().rename(rkPath, kStash);
            QFile::link(kStash, rkPath);
        });
        rkCase.download();
        auto spkModule = makeModule(rkCase.mode, "none", rkCase.location, rkCase.folder);
        spkModule->setPrevious(spkPrevious.get());
        // The update itself succeeds; only the deletion of the replaced copy stops short.
        EXPECT_TRUE(spkModule->install());
        // Hook removed before anything else walks the tree.
        FS::Testing::setWalkHook(FS::Testing::WalkHook());
        // The hook must have fired, otherwise the rest tests nothing.
        ASSERT_FALSE(kCut.isEmpty());
        // The partial copy as the kill leaves it.
        QFile::remove(kCut);
        // Moving sub back under the side folder leaves an old copy with part of its content
        // deleted.
        QDir().rename(kStash, kCut);
        // The new version is in place before the failing run.
        EXPECT_EQ(files(InstallRoot() + QLatin1Char('/') + kFolder), kNew);

        // Cleared so the failing download holds only its own files.
        QDir(m_kWork).removeRecursively();
        rkCase.failingDownload();
        auto spkFailing = makeModule(rkCase.mode, "none", rkCase.location, rkCase.folder);
        auto spkInstalled = makeModule(rkCase.mode, "none", "", rkCase.folder, Module::FROM_RECORD);
        spkFailing->setPrevious(spkInstalled.get());
        // The failing update reports false.
        EXPECT_FALSE(spkFailing->install());
        // The whole installation holds exactly the complete new version: the partial old copy was
        // not put back, and no other file is left anywhere.
        EXPECT_EQ(files(InstallRoot()), under(rkCase.folder, kNew)) << text(files(InstallRoot()));
    }
}
