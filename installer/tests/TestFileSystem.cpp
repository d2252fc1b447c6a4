/*
 * Tests the installer's file-system helpers: making paths, copying and removing trees, listings,
 * the File wrapper, private temporary folders, tree writability and whether an install folder may
 * be removed. Each test works below the fixture's own temporary folder, writes files with
 * TempFolderTest's write() and compares whole trees with tree(). Copies and removals are checked
 * for both their result and what they leave on disk, including links, hidden entries and
 * destinations that overlap the source. The permission tests run a probe program through
 * runUnprivileged and compare its exit code. One test runs only as root, because it hands files to
 * another user.
 */
#include "KxFileSystem.h"
#include "InstallerTestUtils.h"
#include "TempFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::Installer::Core::FileSystem;

namespace {

// The fixture adds tree listings and opening the root to others on top of TempFolderTest.
class FileSystemTest : public TempFolderTest
{
protected:
    // Every entry below the folder, hidden ones included, "d/" for folders.
    QStringList tree(const QString& rkRelative) const
    {
        QStringList kEntries;
        const QDir kBase(path(rkRelative));
        // Without FollowSymlinks the iterator does not descend into links to folders.
        QDirIterator kIt(kBase.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (kIt.hasNext())
        {
            kIt.next();
            // QFileInfo::isDir follows links, so a link to a folder is listed with a trailing "/"
            // (as "loop/" below), though its content is not listed.
            kEntries << kBase.relativeFilePath(kIt.filePath()) + (kIt.fileInfo().isDir() ? QStringLiteral("/") : QString());
        }
        // Sorted, so comparisons do not depend on the order the iterator visits entries.
        kEntries.sort();
        return kEntries;
    }

    // Makes the test root reachable by the unprivileged user.
    void openRootToOthers()
    {
        // In Qt's flag form, 0x7755 is read, write and execute for the owner and read and execute
        // for group and others, so another user can reach the paths below.
        QFile::setPermissions(m_kRoot.path(), QFileDevice::Permissions(0x7755));
    }

};

// The guard accepts a folder with content only when it can read its record.
#ifdef KX_TESTS_HAVE_RECORD
const bool kCanReadRecords = true;
#else
// The expected answer for a folder whose only proof of ownership is its record.
const bool kCanReadRecords = false;
#endif

// Read and enter for everyone, write for no one.
const QFileDevice::Permissions kReadOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser
    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

} // namespace

TEST_F(FileSystemTest, CreatePath)
{
    // The parent exists already, so a/b/c needs two new levels.
    QDir().mkpath(path(QStringLiteral("a")));
    EXPECT_TRUE(createPath(QDir(path(QStringLiteral("a/b/c")))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());
    // An existing folder: false, nothing changed.
    EXPECT_FALSE(createPath(QDir(path(QStringLiteral("a/b/c")))));
    EXPECT_FALSE(createPath(QDir(path(QStringLiteral("a")))));
    // The exact tree shows that the calls answering false added nothing.
    EXPECT_EQ(tree(QStringLiteral("a")), (QStringList{ "b/", "b/c/" }));
    // Below a file: cannot be made.
    write(QStringLiteral("f"), "x");
    // f is a file, so no folder can be made below it.
    EXPECT_FALSE(createPath(QDir(path(QStringLiteral("f/g")))));
    EXPECT_FALSE(createPath(QDir(QStringLiteral("/"))));
}

TEST_F(FileSystemTest, CopyTreeWithReplaceLeavesExactlyTheSourceContent)
{
    write(QStringLiteral("src/top.txt"), "top");
    write(QStringLiteral("src/Sub/inner.bin"), "inner");
    QDir().mkpath(path(QStringLiteral("src/empty")));
    write(QStringLiteral("src/.hidden"), "h");
    write(QStringLiteral("dst/old.txt"), "old");
    write(QStringLiteral("dst/top.txt"), "stale");

    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), QDir(path(QStringLiteral("dst"))), true));
    // The replacing copy removed old.txt, overwrote top.txt, kept the empty folder and left out
    // the hidden file.
    EXPECT_EQ(tree(QStringLiteral("dst")), (QStringList{ "Sub/", "Sub/inner.bin", "empty/", "top.txt" }));
    EXPECT_EQ(read(QStringLiteral("dst/top.txt")), QByteArray("top"));
    EXPECT_EQ(read(QStringLiteral("dst/Sub/inner.bin")), QByteArray("inner"));

    // Without replace the files of the destination stay and same names are
    // overwritten.
    write(QStringLiteral("dst/keep.txt"), "keep");
    write(QStringLiteral("src/top.txt"), "new top");
    // Without replace, keep.txt survives and the changed top.txt is copied over.
    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), QDir(path(QStringLiteral("dst"))), false));
    EXPECT_EQ(read(QStringLiteral("dst/keep.txt")), QByteArray("keep"));
    EXPECT_EQ(read(QStringLiteral("dst/top.txt")), QByteArray("new top"));
}

TEST_F(FileSystemTest, ReplacingCopyNeverDeletesItsOwnSource)
{
    // A destination that holds the source (or is it, or holds it through a
    // link) is not deleted: the copy fails and both stay as they were.
    write(QStringLiteral("install/bin/app"), "app");
    write(QStringLiteral("install/work/module/file"), "downloaded");
    // worklink leads into install/work, so worklink/module names the source from outside install.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("install/work")), path(QStringLiteral("worklink"))));
    // Every refused case must leave exactly this tree.
    const QStringList kBefore = tree(QStringLiteral("install"));
    struct Case { const char* source; const char* destination; };
    // The destination holds the source, is the source, is the source spelled another way, or holds
    // the source through the link.
    const Case akCases[] = {
        { "install/work/module", "install" },
        { "install/work/module", "install/work/module" },
        { "install/work/module", "install/./work/../work" },
        { "worklink/module", "install" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(std::string(rkCase.source) + " -> " + rkCase.destination);
        EXPECT_FALSE(copyTree(QDir(path(QLatin1String(rkCase.source))),
                              QDir(path(QLatin1String(rkCase.destination))), true));
        EXPECT_EQ(tree(QStringLiteral("install")), kBefore);
    }
    EXPECT_EQ(read(QStringLiteral("install/work/module/file")), QByteArray("downloaded"));

    // A sibling destination is replaced as usual.
    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("install/work/module"))),
                         QDir(path(QStringLiteral("install/bin"))), true));
    // A sibling destination is replaced: its old app file is gone and only the source's file is
    // there.
    EXPECT_EQ(tree(QStringLiteral("install/bin")), QStringList{ "file" });
}

TEST_F(FileSystemTest, CopyTreeMakesMissingParentsAndRefusesLoops)
{
    write(QStringLiteral("src/a.txt"), "a");
    QDir().mkpath(path(QStringLiteral("src/only-empty")));
    // The destination is given as a path string; the missing parents x and y are made.
    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), path(QStringLiteral("x/y/dst"))));
    EXPECT_EQ(tree(QStringLiteral("x/y/dst")), (QStringList{ "a.txt", "only-empty/" }));

    // Into itself: refused.
    EXPECT_FALSE(copyTree(QDir(path(QStringLiteral("src"))), path(QStringLiteral("src/inner"))));
    // The refused copy into itself leaves nothing behind.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("src/inner"))));
    // A link to a folder is never entered: a loop is copied as the same
    // loop in the copy.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("src")), path(QStringLiteral("src/loop"))));
    EXPECT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), path(QStringLiteral("copy"))));
    // The copied link points at the copy's own canonical folder, not back at src.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("copy/loop"))).symLinkTarget(), QFileInfo(path(QStringLiteral("copy"))).canonicalFilePath());
    EXPECT_EQ(tree(QStringLiteral("copy")), (QStringList{ "a.txt", "loop/", "only-empty/" }));
    // From a source that is not there: nothing to report as copied.
    EXPECT_FALSE(copyTree(QDir(path(QStringLiteral("no-source"))), path(QStringLiteral("copy2"))));
    // Onto a file: refused.
    write(QStringLiteral("plain"), "p");
    // The loop is removed so that only the file destination can be the reason for refusal.
    QFile::remove(path(QStringLiteral("src/loop")));
    EXPECT_FALSE(copyTree(QDir(path(QStringLiteral("src"))), path(QStringLiteral("plain"))));
    // The file given as destination keeps its content.
    EXPECT_EQ(read(QStringLiteral("plain")), QByteArray("p"));
}

TEST_F(FileSystemTest, RemoveTree)
{
    write(QStringLiteral("t/a.txt"), "a");
    write(QStringLiteral("t/s/b.txt"), "b");
    QDir().mkpath(path(QStringLiteral("t/s/e")));
    EXPECT_TRUE(removeTree(QDir(path(QStringLiteral("t")))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t"))));
    // A second removal finds nothing and answers false.
    EXPECT_FALSE(removeTree(QDir(path(QStringLiteral("t")))));

    // A hidden file keeps its folder: false, the folder stays.
    write(QStringLiteral("h/.keep"), "k");
    write(QStringLiteral("h/visible"), "v");
    // A tree with a hidden file is not fully removed: false, and the hidden file stays.
    EXPECT_FALSE(removeTree(QDir(path(QStringLiteral("h")))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("h/.keep"))).exists());

    // A link to a folder is neither followed nor removed through.
    write(QStringLiteral("target/precious"), "p");
    write(QStringLiteral("l/x"), "x");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("l/link"))));
    // A link to a folder inside the tree makes the removal answer false, and the linked folder's
    // content is untouched.
    EXPECT_FALSE(removeTree(QDir(path(QStringLiteral("l")))));
    EXPECT_EQ(read(QStringLiteral("target/precious")), QByteArray("p"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("target")), path(QStringLiteral("toplink"))));
    // A tree given as a link is refused too.
    EXPECT_FALSE(removeTree(QDir(path(QStringLiteral("toplink")))));
    EXPECT_EQ(read(QStringLiteral("target/precious")), QByteArray("p"));
    EXPECT_FALSE(removeTree(QDir(QStringLiteral("/"))));
}

TEST_F(FileSystemTest, ListingsLeaveOutHiddenEntriesAndLinks)
{
    write(QStringLiteral("d/b.txt"), "b");
    write(QStringLiteral("d/A.txt"), "a");
    write(QStringLiteral("d/.h"), "h");
    QDir().mkpath(path(QStringLiteral("d/sub")));
    QDir().mkpath(path(QStringLiteral("d/.hiddendir")));
    QFile::link(path(QStringLiteral("d/sub")), path(QStringLiteral("d/sublink")));

    // listFiles writes one debug message per file name it lists, collected here.
    LogCapture kCapture;
    const QStringList kFiles = listFiles(QDir(path(QStringLiteral("d"))));
    // Full paths, A.txt before b.txt, with the hidden file and the link left out.
    EXPECT_EQ(kFiles, (QStringList{ path(QStringLiteral("d/A.txt")), path(QStringLiteral("d/b.txt")) }));
    EXPECT_EQ(kCapture.lines(QtDebugMsg), (QStringList{ "A.txt", "b.txt" }));
    // The hidden folder and the link to sub are left out of the folder listing.
    EXPECT_EQ(listDirs(QDir(path(QStringLiteral("d")))), QStringList{ path(QStringLiteral("d/sub")) });
    EXPECT_EQ(listDirNames(QDir(path(QStringLiteral("d")))), QStringList{ QStringLiteral("sub") });
}

TEST_F(FileSystemTest, FileOpenMakesFoldersOnlyForWriting)
{
    File kRead(path(QStringLiteral("r/s/file.txt")));
    // Opening for reading fails and makes no folders.
    EXPECT_FALSE(kRead.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("r"))));

    File kWrite(path(QStringLiteral("w/x/file.txt")));
    ASSERT_TRUE(kWrite.open(QIODevice::WriteOnly));
    kWrite.write("data");
    kWrite.close();
    EXPECT_EQ(read(QStringLiteral("w/x/file.txt")), QByteArray("data"));
    // Every mode that writes makes the folders.
    const QIODevice::OpenMode aeWriting[] = { QIODevice::ReadWrite, QIODevice::Append,
                                              QIODevice::WriteOnly | QIODevice::Truncate };
    int iMode = 0;
    for (const QIODevice::OpenMode eMode : aeWriting)
    {
        // Each mode gets its own m0, m1 or m2 folder, so each open has to make its folders itself.
        const QString kName = QStringLiteral("m%1/y/file.txt").arg(iMode++);
        SCOPED_TRACE(kName.toStdString());
        File kFile(path(kName));
        ASSERT_TRUE(kFile.open(eMode));
        kFile.write("m");
        kFile.close();
        EXPECT_EQ(read(kName), QByteArray("m"));
    }
    EXPECT_TRUE(kWrite.isWritableFile());
    // A folder and a missing path are not writable files.
    EXPECT_FALSE(File(path(QStringLiteral("w/x"))).isWritableFile());
    EXPECT_FALSE(File(path(QStringLiteral("w/none"))).isWritableFile());

    // A bare name makes no folder of its own name.
    const QString kOld = QDir::currentPath();
    // With the root as current folder, the bare name lands in the root.
    ASSERT_TRUE(QDir::setCurrent(m_kRoot.path()));
    File kBare(QStringLiteral("bare.txt"));
    EXPECT_TRUE(kBare.open(QIODevice::WriteOnly));
    kBare.close();
    // The current folder is restored before the result is checked.
    QDir::setCurrent(kOld);
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("bare.txt"))).isFile());
}

TEST_F(FileSystemTest, CopyToReplacesButNeverDeletesItsOwnSource)
{
    write(QStringLiteral("a/src.txt"), "source");
    write(QStringLiteral("a/dst.txt"), "old");
    File kSource(path(QStringLiteral("a/src.txt")));
    // Copying over an existing file replaces its content.
    EXPECT_TRUE(kSource.copyTo(path(QStringLiteral("a/dst.txt"))));
    EXPECT_EQ(read(QStringLiteral("a/dst.txt")), QByteArray("source"));

    // The same file, by the same name or another spelling of it.
    EXPECT_TRUE(kSource.copyTo(path(QStringLiteral("a/src.txt"))));
    // The same file under another spelling, and through a link below, is copied onto itself: the
    // copy answers true and the content stays.
    EXPECT_TRUE(kSource.copyTo(path(QStringLiteral("a/../a/./src.txt"))));
    QFile::link(path(QStringLiteral("a/src.txt")), path(QStringLiteral("a/alias.txt")));
    EXPECT_TRUE(kSource.copyTo(QFile(path(QStringLiteral("a/alias.txt")))));
    EXPECT_EQ(read(QStringLiteral("a/src.txt")), QByteArray("source"));

    EXPECT_TRUE(kSource.isSameFile(QFile(path(QStringLiteral("a/src.txt")))));
    // isSameFile goes by the path as written, yet the copy with the dotted spelling still left the
    // source intact.
    EXPECT_FALSE(kSource.isSameFile(QFile(path(QStringLiteral("a/../a/src.txt")))));
    // A missing source cannot be copied.
    EXPECT_FALSE(File(path(QStringLiteral("a/missing"))).copyTo(path(QStringLiteral("a/out"))));
}

TEST_F(FileSystemTest, TemporaryFoldersArePrivateDistinctAndRemoved)
{
    QString kFirst;
    QString kSecond;
    {
        TemporaryFolder kOne;
        TemporaryFolder kTwo;
        ASSERT_TRUE(kOne.isCreated());
        ASSERT_TRUE(kTwo.isCreated());
        kFirst = kOne.absolutePath();
        kSecond = kTwo.absolutePath();
        EXPECT_NE(kFirst, kSecond);
        // The folder is made directly in the system's temporary folder.
        EXPECT_EQ(QFileInfo(kFirst).absolutePath(), QDir(QDir::tempPath()).absolutePath());
        // Eight lowercase letters or digits followed by ".kx.tmp".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{8}\\.kx\\.tmp$"))
                        .match(QFileInfo(kFirst).fileName()).hasMatch());
        struct stat kStat;
        ASSERT_EQ(::lstat(QFile::encodeName(kFirst).constData(), &kStat), 0);
        // lstat shows the folder itself is private to its owner.
        EXPECT_EQ(kStat.st_mode & 07777, 0700u);
        // A subfolder and a file still open inside do not stop the removal when the object ends.
        QFile kFile(kOne.filePath(QStringLiteral("sub/inside.txt")));
        QDir().mkpath(kOne.filePath(QStringLiteral("sub")));
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(QFileInfo::exists(kFirst));
    EXPECT_FALSE(QFileInfo::exists(kSecond));

    // Moving the QDir elsewhere does not change what is deleted.
    write(QStringLiteral("elsewhere/precious"), "p");
    QString kMoved;
    {
        TemporaryFolder kTemp;
        ASSERT_TRUE(kTemp.isCreated());
        kMoved = kTemp.absolutePath();
        // cd moves the QDir to another folder, but destruction removes only the folder that was
        // made.
        ASSERT_TRUE(kTemp.cd(path(QStringLiteral("elsewhere"))));
    }
    EXPECT_FALSE(QFileInfo::exists(kMoved));
    EXPECT_EQ(read(QStringLiteral("elsewhere/precious")), QByteArray("p"));

    // When the system's temporary folder is unusable, nothing is made and
    // nothing (in particular not the current folder) is deleted.
    ScopedEnv kTmp("TMPDIR", path(QStringLiteral("no/such/folder")).toLocal8Bit());
    const QString kOld = QDir::currentPath();
    // The current folder holds a file, so a failed folder that fell back to the current path would
    // show by deleting it.
    ASSERT_TRUE(QDir::setCurrent(m_kRoot.path()));
    write(QStringLiteral("precious"), "p");
    {
        TemporaryFolder kFailed;
        EXPECT_FALSE(kFailed.isCreated());
        // A folder that was never made does not exist.
        EXPECT_FALSE(kFailed.exists());
    }
    QDir::setCurrent(kOld);
    EXPECT_EQ(read(QStringLiteral("precious")), QByteArray("p"));
}

TEST_F(FileSystemTest, TreeWritability)
{
    write(QStringLiteral("w/a.txt"), "a");
    write(QStringLiteral("w/s/b.txt"), "b");
    EXPECT_TRUE(isTreeWritable(QDir(path(QStringLiteral("w")))));
    // A missing folder and a file are not writable trees.
    EXPECT_FALSE(isTreeWritable(QDir(path(QStringLiteral("missing")))));
    EXPECT_FALSE(isTreeWritable(QDir(path(QStringLiteral("w/a.txt")))));
}

TEST_F(FileSystemTest, PermissionsStopAnUnprivilegedUser)
{
    // Trees owned by the test user, readable by all. An unprivileged user may
    // not write any of them.
    openRootToOthers();
    write(QStringLiteral("ro/a.txt"), "a");
    write(QStringLiteral("ro/s/b.txt"), "b");
    QFile::setPermissions(path(QStringLiteral("ro")), kReadOnlyFolder);
    QFile::setPermissions(path(QStringLiteral("ro/s")), kReadOnlyFolder);
    // 0x4444 is read-only for everyone.
    QFile::setPermissions(path(QStringLiteral("ro/a.txt")), QFileDevice::Permissions(0x4444));
    QFile::setPermissions(path(QStringLiteral("ro/s/b.txt")), QFileDevice::Permissions(0x4444));

    const QString kProbe = QStringLiteral(KX_INSTALLER_PROBE);
    // The probe's exit code is 1 for each refused action here and 0 at the end for a writable
    // tree.
    EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("isTreeWritable"), path(QStringLiteral("ro")) }), 1);
    EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("removeTree"), path(QStringLiteral("ro")) }), 1);
    EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("createPath"), path(QStringLiteral("ro/new/deeper")) }), 1);
    // None of the unprivileged attempts changed the tree.
    EXPECT_EQ(tree(QStringLiteral("ro")), (QStringList{ "a.txt", "s/", "s/b.txt" }));

    // Only a read-only file deep down: the tree is not writable.
    QFile::setPermissions(path(QStringLiteral("ro")), QFileDevice::Permissions(0x7777));
    QFile::setPermissions(path(QStringLiteral("ro/s")), QFileDevice::Permissions(0x7777));
    QFile::setPermissions(path(QStringLiteral("ro/a.txt")), QFileDevice::Permissions(0x6666));
    EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("isTreeWritable"), path(QStringLiteral("ro")) }), 1);
    QFile::setPermissions(path(QStringLiteral("ro/s/b.txt")), QFileDevice::Permissions(0x6666));
    // With b.txt writable too, the tree counts as writable.
    EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("isTreeWritable"), path(QStringLiteral("ro")) }), 0);
}

TEST_F(FileSystemTest, TheInstallersOwnCopyGoesWholeForItsOwnerReadOnlyFoldersIncluded)
{
    // A copy of the installer's own that an unprivileged user owns, with a
    // folder a setup made read-only: the user deletes it whole. A folder of
    // another user's inside stays as it was.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to be made";
    openRootToOthers();
    const QFileDevice::Permissions kOpen = QFileDevice::Permissions(0x7755);
    struct Case
    {
        const char* name;
        // Paths below this prefix stay owned by root.
        const char* foreignFolder;   // left to this user (root); null for none
        bool removed;
    };
    const Case kCases[] = {
        { "read-only folders of the owner", nullptr, true },
        { "a folder of another user inside", "own/copy/theirs", false },
    };
    const QString kProbe = QStringLiteral(KX_INSTALLER_PROBE);
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        // Each case starts from a fresh tree.
        QDir(path(QStringLiteral("own"))).removeRecursively();
        write(QStringLiteral("own/copy/a.txt"), "a");
        write(QStringLiteral("own/copy/locked/b.txt"), "b");
        write(QStringLiteral("own/copy/locked/deeper/c.txt"), "c");
        write(QStringLiteral("own/copy/theirs/d.txt"), "d");
        QFile::setPermissions(path(QStringLiteral("own")), kOpen);
        QDirIterator kIt(path(QStringLiteral("own")), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        // The top folder and every entry below it are collected for the ownership change.
        QStringList kOwned = { path(QStringLiteral("own")) };
        while (kIt.hasNext())
            kOwned << kIt.next();
        for (const QString& rkPath : kOwned)
        {
            // The prefix match also keeps everything inside the foreign folder with root.
            if (rkCase.foreignFolder && rkPath.startsWith(path(QLatin1String(rkCase.foreignFolder))))
                continue;
            // Every other path goes to user and group 65534.
            ASSERT_EQ(::chown(QFile::encodeName(rkPath).constData(), 65534, 65534), 0) << rkPath.toStdString();
        }
        QFile::setPermissions(path(QStringLiteral("own/copy/locked/deeper")), kReadOnlyFolder);
        QFile::setPermissions(path(QStringLiteral("own/copy/locked")), kReadOnlyFolder);
        // Exit code 0 is expected when the tree is removed whole, 1 when the foreign folder blocks
        // it.
        EXPECT_EQ(runUnprivileged(kProbe, { QStringLiteral("removeWholeTree"), path(QStringLiteral("own/copy")) }),
            rkCase.removed ? 0 : 1);
        EXPECT_EQ(QFileInfo::exists(path(QStringLiteral("own/copy"))), !rkCase.removed);
        if (rkCase.foreignFolder)
        {
            EXPECT_EQ(read(QStringLiteral("own/copy/theirs/d.txt")), QByteArray("d"));
            // The foreign folder is still owned by uid 0.
            EXPECT_EQ(QFileInfo(path(QStringLiteral("own/copy/theirs"))).ownerId(), 0u);
        }
    }
    // The tree is removed as root after the last case.
    QDir(path(QStringLiteral("own"))).removeRecursively();
}

TEST_F(FileSystemTest, InstallFoldersAreRemovableOnlyWhenTheyAreOurs)
{
    // App holds a record made by installationRecord under the name that is checked below.
    write(QStringLiteral("pf/App/config.dat"), installationRecord());
    write(QStringLiteral("pf/App/bin/app"), "x");
    QDir().mkpath(path(QStringLiteral("pf/Empty")));
    write(QStringLiteral("pf/Foreign/document.txt"), "somebody's");
    // A link to the removable App folder is not removable itself.
    QFile::link(path(QStringLiteral("pf/App")), path(QStringLiteral("pf/Link")));
    // The record's name belongs to a folder here, not a file.
    write(QStringLiteral("pf/RecordIsFolder/config.dat/x"), "x");

    struct Case { QString folder; bool removable; };
    const Case akCases[] = {
        { path(QStringLiteral("pf/App")), kCanReadRecords },
        { path(QStringLiteral("pf/Empty")), true },
        { path(QStringLiteral("pf/Foreign")), false },
        { path(QStringLiteral("pf/Link")), false },
        { path(QStringLiteral("pf/RecordIsFolder")), false },
        { path(QStringLiteral("pf/Missing")), false },
        { QStringLiteral("/"), false },
        { QStringLiteral("/tmp"), false },
        { QDir::homePath(), false },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.folder.toStdString());
        // Every folder is checked against the same record name.
        EXPECT_EQ(isRemovableInstallFolder(QDir(rkCase.folder), QStringLiteral("config.dat")), rkCase.removable);
    }
}
