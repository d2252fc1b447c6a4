// The tree operations against links: links planted in the trees they copy
// and delete, folders swapped for links while a deletion runs, and the
// install-folder guard reached through links or fooled by a fake record.
#include "KxFileSystem.h"
#include "InstallerTestUtils.h"
#include "TempFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::Installer::Core::FileSystem;

namespace {

// Adds helpers that create, detect and remove symbolic links through the POSIX calls, so no helper
// ever follows a link while it works on one.
class LinkTest : public TempFolderTest
{
protected:
    // Clears the walk hook when each test ends, because the hooks set below capture locals of one
    // loop iteration by reference and must not fire once those locals are gone.
    ~LinkTest() override { Testing::setWalkHook(Testing::WalkHook()); }

    // The POSIX calls below take bytes, so the path is encoded the way the file system expects
    // rather than passed as a QString.
    QByteArray native(const QString& rkRelative) const { return QFile::encodeName(path(rkRelative)); }

    void link(const QString& rkTarget, const QString& rkRelative)
    {
        // symlink stores the target text exactly as given, so a relative target such as "real.txt"
        // is resolved from the link's own folder. A failed ASSERT here ends only this helper, and
        // the calling test carries on.
        ASSERT_EQ(::symlink(QFile::encodeName(rkTarget).constData(), native(rkRelative).constData()), 0)
            << rkRelative.toStdString();
    }

    bool isLink(const QString& rkRelative) const
    {
        // lstat describes the link itself, whereas stat would describe the file or folder it
        // points at. A missing entry makes the call fail, so the result is false.
        struct stat kStat;
        return ::lstat(native(rkRelative).constData(), &kStat) == 0 && S_ISLNK(kStat.st_mode);
    }

    // Every entry below the folder, hidden ones included, "d/" for folders
    // and "l>" for links (never followed).
    QStringList tree(const QString& rkRelative) const
    {
        QStringList kEntries;
        const QDir kBase(path(rkRelative));
        // Hidden and System bring in dot files and dangling links, which a plain listing drops.
        // Subdirectories makes the iterator descend, and without FollowSymlinks it never enters a
        // linked folder.
        QDirIterator kIt(kBase.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (kIt.hasNext())
        {
            kIt.next();
            const QFileInfo kInfo = kIt.fileInfo();
            // A link to a folder also reports isDir, so only real folders get the trailing slash.
            // For example, a link "folder" to "data" is listed as "l>folder", and the real folder
            // as "data/".
            kEntries << (kInfo.isSymLink() ? QStringLiteral("l>") : QString())
                + kBase.relativeFilePath(kIt.filePath())
                + (kInfo.isDir() && !kInfo.isSymLink() ? QStringLiteral("/") : QString());
        }
        // Sorting makes two listings compare equal whatever order the directory returned them in.
        kEntries.sort();
        return kEntries;
    }

    // The folder "outside" with files f0..f(n-1): what must survive.
    void makeOutside(int iFiles)
    {
        // For example, 8 gives f0 to f7, each holding "precious".
        for (int i = 0; i < iFiles; ++i)
            write(QStringLiteral("outside/f%1").arg(i), "precious");
    }

    // Removes a tree or a link left by a test, never following a link.
    void clear(const QString& rkRelative)
    {
        // removeRecursively on a link to a folder would list and delete through it into the
        // target, so a link is only unlinked.
        if (isLink(rkRelative))
            ::unlink(native(rkRelative).constData());
        else
            QDir(path(rkRelative)).removeRecursively();
    }

};

} // namespace

// Five times over, one folder is swapped for a link to outside at one chosen point of the walk.
// The deletion must report failure and leave outside exactly as it was listed beforehand.
TEST_F(LinkTest, RemoveTreeFailsWhenAFolderBecomesALinkAtAnyPointOfTheWalk)
{
    // At each point of the walk, the folder in question is moved away and a
    // link to the outside folder put in its place.
    struct Case { const char* what; Testing::WalkPoint point; const char* swapped; };
    const Case akCases[] = {
        { "subfolder, listed but not yet opened", Testing::BEFORE_ENTERING, "t/sub" },
        { "subfolder, opened", Testing::AFTER_OPENING, "t/sub" },
        { "deeper folder, listed", Testing::BEFORE_ENTERING, "t/sub/deeper" },
        { "deeper folder, opened", Testing::AFTER_OPENING, "t/sub/deeper" },
        { "the folder itself, opened", Testing::AFTER_OPENING, "t" },
    };
    // The snapshot is taken once, before any case, so a file lost through a link in any case shows
    // up in every later comparison.
    makeOutside(8);
    const QStringList kOutside = tree(QStringLiteral("outside"));
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        // The tree is rebuilt for each case, since the previous case's deletion may already have
        // removed part of it.
        for (int i = 0; i < 8; ++i)
        {
            write(QStringLiteral("t/f%1").arg(i), "t");
            write(QStringLiteral("t/sub/f%1").arg(i), "sub");
            write(QStringLiteral("t/sub/deeper/f%1").arg(i), "deeper");
        }
        // The hook reports the path it has reached. Comparing that path with this one picks out
        // exactly one moment of the walk.
        const QString kSwapped = path(QLatin1String(rkCase.swapped));
        int iSwaps = 0;
        // The hook acts only at the chosen point and folder. The real folder is renamed to "moved"
        // and a link to outside takes its name, so a walker that trusted the name would now delete
        // inside outside.
        Testing::setWalkHook([&](Testing::WalkPoint ePoint, const QString& rkPath) {
            if (ePoint != rkCase.point || rkPath != kSwapped)
                return;
            // The counter proves the hook fired exactly once. If the walk never reached the chosen
            // point, the case would otherwise pass without testing anything.
            ++iSwaps;
            ASSERT_EQ(::rename(QFile::encodeName(kSwapped).constData(), native(QStringLiteral("moved")).constData()), 0);
            link(path(QStringLiteral("outside")), QLatin1String(rkCase.swapped));
        });
        EXPECT_FALSE(removeTree(QDir(path(QStringLiteral("t")))));
        // The hook is cleared before the checks and cleanup so it cannot fire again with this
        // iteration's captures.
        Testing::setWalkHook(Testing::WalkHook());
        EXPECT_EQ(iSwaps, 1);
        EXPECT_EQ(tree(QStringLiteral("outside")), kOutside);
        // The link is still in place: the failed deletion neither removed it nor went through it.
        EXPECT_TRUE(isLink(QLatin1String(rkCase.swapped)));
        // The link goes first and is only unlinked, so clearing t afterwards never reaches
        // outside.
        clear(QLatin1String(rkCase.swapped));
        clear(QStringLiteral("t"));
        clear(QStringLiteral("moved"));
    }
    // Reading one file directly adds a content check to the listing comparison.
    EXPECT_EQ(read(QStringLiteral("outside/f0")), QByteArray("precious"));
}

// Unlike the hook test, here the swap races the walk from another thread, so each round is a fresh
// chance for the deletion to run into the link.
TEST_F(LinkTest, RemoveTreeNeverDeletesThroughALinkSwappedInByAnotherThread)
{
    // A writer swaps t/sub with a link to a folder of the same file names,
    // as fast as it can, while the tree is deleted.
    const int iFiles = 64;
    makeOutside(iFiles);
    const QStringList kOutside = tree(QStringLiteral("outside"));
    // These are the two names the writer keeps exchanging: the real t/sub and the link "swap" to
    // outside.
    const QByteArray kSub = native(QStringLiteral("t/sub"));
    const QByteArray kLink = native(QStringLiteral("swap"));
    int iRound = 0;
    int iSwapped = 0;
    QElapsedTimer kTotal;
    kTotal.start();
    // Rounds stop at 40, after five seconds, or after the first round that changed outside, so the
    // failure message names the round count.
    for (; iRound < 40 && kTotal.elapsed() < 5000 && tree(QStringLiteral("outside")) == kOutside; ++iRound)
    {
        for (int i = 0; i < iFiles; ++i)
            write(QStringLiteral("t/sub/f%1").arg(i), "sub");
        link(path(QStringLiteral("outside")), QStringLiteral("swap"));
        NameSwapper kWriter(kSub, kLink);
        // Let the writer start swapping before the walk begins.
        kWriter.waitForSwaps(10, 2000);
        // The result is ignored, because the deletion may succeed or fail depending on the race.
        // Only outside is judged.
        removeTree(QDir(path(QStringLiteral("t"))));
        // The counts are summed so the assertion below can show that the writer swapped at least
        // once; otherwise the race was never exercised.
        iSwapped += kWriter.stop();
        // Whichever of these names holds the link after the race, clear unlinks it instead of
        // entering it.
        clear(QStringLiteral("t/sub"));
        clear(QStringLiteral("swap"));
        clear(QStringLiteral("t"));
    }
    ASSERT_GT(iSwapped, 0);
    EXPECT_EQ(tree(QStringLiteral("outside")), kOutside) << "after " << iRound << " rounds";
}

TEST_F(LinkTest, CopyTreeRefusesDestinationsReachedThroughLinks)
{
    write(QStringLiteral("src/a.txt"), "a");
    write(QStringLiteral("src/sub/b.txt"), "b");
    makeOutside(2);
    const QStringList kOutside = tree(QStringLiteral("outside"));
    // Three links lead out of the tree and one leads back into src. In existing, a real file sits
    // beside a linked subfolder.
    link(path(QStringLiteral("outside")), QStringLiteral("dstlink"));
    link(path(QStringLiteral("outside")), QStringLiteral("via"));
    link(path(QStringLiteral("src")), QStringLiteral("into"));
    write(QStringLiteral("existing/keep"), "k");
    link(path(QStringLiteral("outside")), QStringLiteral("existing/sub"));

    // With -1 the destination goes to the overload that takes a path string. With 0 or 1 it goes
    // to the QDir overload with replace off or on.
    struct Case { const char* what; const char* destination; int replace; };   // replace: -1 one-argument form
    const Case akCases[] = {
        { "replace onto a link", "dstlink", 1 },
        { "copy onto a link", "dstlink", 0 },
        { "one-argument copy onto a link", "dstlink", -1 },
        { "replace below a linked folder", "via/x", 1 },
        { "copy below a linked folder", "via/x", -1 },
        { "copy into the source through a link", "into/inner", -1 },
        { "replace into the source through a link", "into/inner", 1 },
        { "copy over a linked subfolder", "existing", 0 },
    };
    // Copying into the source through "into" would change src, so src is compared after every
    // case.
    const QStringList kSource = tree(QStringLiteral("src"));
    QElapsedTimer kTimer;
    kTimer.start();
    LogCapture kQuiet;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        const QString kDestination = path(QLatin1String(rkCase.destination));
        const bool bResult = rkCase.replace < 0
            ? copyTree(QDir(path(QStringLiteral("src"))), kDestination)
            : copyTree(QDir(path(QStringLiteral("src"))), QDir(kDestination), rkCase.replace != 0);
        EXPECT_FALSE(bResult);
        EXPECT_EQ(tree(QStringLiteral("outside")), kOutside);
        EXPECT_EQ(tree(QStringLiteral("src")), kSource);
    }
    // The time bound also fails a case that keeps running, such as one copying into its own source
    // through "into", instead of being refused.
    EXPECT_LT(kTimer.elapsed(), 5000);
    // The refused replace onto dstlink left the link as a link; it did not become a folder.
    EXPECT_TRUE(isLink(QStringLiteral("dstlink")));
    EXPECT_EQ(read(QStringLiteral("existing/keep")), QByteArray("k"));
}

TEST_F(LinkTest, CopyTreeCopiesLinksInsideTheTreeAsLinksAndRefusesLinksThatLeaveIt)
{
    write(QStringLiteral("src/real.txt"), "real");
    write(QStringLiteral("src/data/inner.txt"), "inner");
    // These are four links that stay inside src: one relative to a sibling file, one absolute into
    // data, one climbing a level out of data, and one relative to the data folder.
    link(QStringLiteral("real.txt"), QStringLiteral("src/relative"));
    link(path(QStringLiteral("src/data/inner.txt")), QStringLiteral("src/absolute"));
    link(QStringLiteral("../real.txt"), QStringLiteral("src/data/up"));
    link(QStringLiteral("data"), QStringLiteral("src/folder"));
    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), path(QStringLiteral("copy"))));
    // Each link arrives as a link, and none is expanded into a copy of its target.
    EXPECT_EQ(tree(QStringLiteral("copy")),
              (QStringList{ "data/", "data/inner.txt", "l>absolute", "l>data/up", "l>folder", "l>relative", "real.txt" }));
    // Each link points at the same place of the copy, never into the source.
    struct Link { const char* name; const char* target; };
    const Link akLinks[] = {
        { "copy/relative", "copy/real.txt" },
        { "copy/absolute", "copy/data/inner.txt" },
        { "copy/data/up", "copy/real.txt" },
        { "copy/folder", "copy/data" },
    };
    for (const Link& rkLink : akLinks)
    {
        SCOPED_TRACE(rkLink.name);
        // canonicalFilePath resolves the link. For example, copy/absolute must resolve to
        // copy/data/inner.txt, so its absolute target has to point into copy rather than src.
        EXPECT_EQ(QFileInfo(path(QLatin1String(rkLink.name))).canonicalFilePath(),
                  QFileInfo(path(QLatin1String(rkLink.target))).canonicalFilePath());
    }
    // Copying again over the copy replaces the links.
    ASSERT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), QDir(path(QStringLiteral("copy"))), false));
    // read goes through the link, so "inner" shows that the replaced copy/absolute still resolves.
    EXPECT_EQ(read(QStringLiteral("copy/absolute")), QByteArray("inner"));

    // A link that leaves the tree, to a file or a folder: refused, and
    // nothing of what it points to is copied.
    write(QStringLiteral("secret/key"), "secret");
    struct Case { const char* what; QString target; };
    const Case akCases[] = {
        { "absolute file link", path(QStringLiteral("secret/key")) },
        { "relative file link", QStringLiteral("../../secret/key") },
        { "folder link", path(QStringLiteral("secret")) },
        { "system file", QStringLiteral("/etc/hostname") },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        // out is cleared so that nothing left by an earlier case can decide this one.
        clear(QStringLiteral("out"));
        write(QStringLiteral("leaky/a.txt"), "a");
        write(QStringLiteral("leaky/sub/other"), "o");
        // The escaping link sits below a real file and a real folder, so it is met during the walk
        // rather than at the top.
        link(rkCase.target, QStringLiteral("leaky/sub/key"));
        LogCapture kQuiet;
        EXPECT_FALSE(copyTree(QDir(path(QStringLiteral("leaky"))), path(QStringLiteral("out"))));
        // exists follows links, so this check rules out the target being there, and the isLink
        // check below rules out a dangling link being left.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/sub/key"))));
        EXPECT_FALSE(isLink(QStringLiteral("out/sub/key")));
        clear(QStringLiteral("leaky"));
    }
}

TEST_F(LinkTest, ReplacingCopyFailsWhenTheOldDestinationStays)
{
    write(QStringLiteral("src/new.txt"), "new");
    makeOutside(1);
    struct Case { const char* what; const char* keeper; };
    // Each case leaves something in dst besides old.txt: a hidden file, a file in a hidden folder,
    // or a link to outside.
    const Case akCases[] = {
        { "hidden file", "dst/.keep" },
        { "hidden folder", "dst/sub/.git/x" },
        { "link to a folder", nullptr },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        write(QStringLiteral("dst/old.txt"), "old");
        if (rkCase.keeper)
            write(QLatin1String(rkCase.keeper), "k");
        else
            link(path(QStringLiteral("outside")), QStringLiteral("dst/linked"));
        LogCapture kQuiet;
        EXPECT_FALSE(copyTree(QDir(path(QStringLiteral("src"))), QDir(path(QStringLiteral("dst"))), true));
        // No partial replacement: new.txt must not appear when the copy fails.
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("dst/new.txt"))));
        // The link to outside was not followed while the old destination was handled.
        EXPECT_EQ(read(QStringLiteral("outside/f0")), QByteArray("precious"));
        // The link is unlinked before dst is cleared. For the cases without a link, clearing a
        // missing path does nothing.
        clear(QStringLiteral("dst/linked"));
        clear(QStringLiteral("dst"));
    }
    // A destination that is not there yet is simply made.
    EXPECT_TRUE(copyTree(QDir(path(QStringLiteral("src"))), QDir(path(QStringLiteral("fresh"))), true));
    EXPECT_EQ(read(QStringLiteral("fresh/new.txt")), QByteArray("new"));
}

#ifdef KX_TESTS_HAVE_RECORD
TEST_F(LinkTest, InstallFolderGuardDecidesOnTheRealPathAndAReadableRecord)
{
    // A link to the root makes a top-level folder look one level deeper.
    link(QStringLiteral("/"), QStringLiteral("rootlink"));
    QString kEmptyTop;
    // Searches for a real, empty top-level folder, skipping links, and takes the first one found.
    // If none exists, the two checks that depend on it are skipped.
    for (const QString& rkName : QDir(QStringLiteral("/")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
    {
        if (QDir(QLatin1Char('/') + rkName).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()
            && QDir(QLatin1Char('/') + rkName).exists())
        {
            kEmptyTop = rkName;
            break;
        }
    }
    if (!kEmptyTop.isEmpty())
    {
        SCOPED_TRACE(kEmptyTop.toStdString());
        // Through rootlink the folder looks two levels deep, but its real path sits directly below
        // the root.
        EXPECT_FALSE(isRemovableInstallFolder(QDir(path(QStringLiteral("rootlink/") + kEmptyTop)), QStringLiteral("config.dat")));
        EXPECT_FALSE(isRemovableInstallFolder(QDir(QLatin1Char('/') + kEmptyTop), QStringLiteral("config.dat")));
    }
    // rootlink/tmp is the real /tmp, and rootlink/. is the root itself.
    EXPECT_FALSE(isRemovableInstallFolder(QDir(path(QStringLiteral("rootlink/tmp"))), QStringLiteral("config.dat")));
    EXPECT_FALSE(isRemovableInstallFolder(QDir(path(QStringLiteral("rootlink/."))), QStringLiteral("config.dat")));

    // A folder with content is ours only when it holds a record we can read.
    write(QStringLiteral("records/elsewhere.dat"), installationRecord());
    struct Case { const char* what; QByteArray record; bool removable; };
    // Only an intact record counts. qCompress puts a 4-byte length in front of the zlib stream, so
    // mid(4) leaves a bare zlib stream of unrelated content. left(20) keeps only the first 20
    // bytes of a good record.
    const Case akCases[] = {
        { "record", installationRecord(), true },
        { "any text", "record", false },
        { "empty file", QByteArray(), false },
        { "zlib stream of something else", qCompress(QByteArray("<html/>")).mid(4), false },
        { "truncated record", installationRecord().left(20), false },
    };
    LogCapture kQuiet;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        // bin/app keeps the folder from being empty, so the decision rests on the record alone.
        write(QStringLiteral("pf/App/bin/app"), "x");
        write(QStringLiteral("pf/App/config.dat"), rkCase.record);
        EXPECT_EQ(isRemovableInstallFolder(QDir(path(QStringLiteral("pf/App"))), QStringLiteral("config.dat")),
                  rkCase.removable);
        clear(QStringLiteral("pf/App"));
    }
    // A record that is a link (to a good record) or a pipe: refused, and
    // the pipe is not waited on.
    write(QStringLiteral("pf/Linked/bin/app"), "x");
    link(path(QStringLiteral("records/elsewhere.dat")), QStringLiteral("pf/Linked/config.dat"));
    // The record is refused even though the link's target is a valid record.
    EXPECT_FALSE(isRemovableInstallFolder(QDir(path(QStringLiteral("pf/Linked"))), QStringLiteral("config.dat")));
    write(QStringLiteral("pf/Piped/bin/app"), "x");
    // Opening a FIFO for reading blocks until a writer appears, so the next check can only return
    // if the guard does not block on it.
    ASSERT_EQ(::mkfifo(native(QStringLiteral("pf/Piped/config.dat")).constData(), 0600), 0);
    EXPECT_FALSE(isRemovableInstallFolder(QDir(path(QStringLiteral("pf/Piped"))), QStringLiteral("config.dat")));
    // An installation reached through a linked parent is judged as itself.
    write(QStringLiteral("real/App/bin/app"), "x");
    write(QStringLiteral("real/App/config.dat"), installationRecord());
    link(path(QStringLiteral("real")), QStringLiteral("pflink"));
    // The folder is judged by its real path below real, not by the linked path it was given.
    EXPECT_TRUE(isRemovableInstallFolder(QDir(path(QStringLiteral("pflink/App"))), QStringLiteral("config.dat")));
}
#endif
