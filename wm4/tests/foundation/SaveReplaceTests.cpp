// Saves replace a file whole or leave it as it was: full disk, size limit,
// read-only folder and a killed save for every save of the foundation; the
// permission bits, symbolic links, other names, /proc's links and
// temporary files of System::Save.
#include "SaveFaults.h"
#include "TestClasses.h"

#include "Wm4Main.h"
#include "Wm4Stream.h"
#include "Wm4StringTree.h"
#include "Wm4System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Wm4;
using namespace Wm4Test;

namespace
{
// Main is initialised before the report capture is installed. TearDown undoes the two in reverse
// order.
class SaveReplaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Main::Initialize();
        m_pkReports.reset(new SaveFaults::ReportCapture);
    }

    void TearDown() override
    {
        m_pkReports.reset();
        Main::Terminate();
    }

    // The text is returned by reference. Tests clear it before a save so that only that save's
    // report is checked.
    static std::string& LastReport() { return SaveFaults::ReportCapture::Last(); }

    static std::string RandomBytes(size_t uiSize)
    {
        // The fixed seed gives the same bytes on every run. Each byte keeps the low 8 bits of one
        // draw.
        std::mt19937 kRandom(7);
        std::string kBytes(uiSize, '\0');
        for (char& rc : kBytes)
        {
            rc = (char)(kRandom() & 0xff);
        }
        return kBytes;
    }

    static mode_t Mode(const std::string& rkPath)
    {
        struct stat kStat;
        // lstat does not follow a link. Masking with 07777 keeps the setuid, setgid and sticky
        // bits, so 02750 is compared in full. A missing path gives 0.
        return lstat(rkPath.c_str(), &kStat) == 0 ? (kStat.st_mode & 07777) : 0;
    }

    static bool IsLink(const std::string& rkPath)
    {
        struct stat kStat;
        return lstat(rkPath.c_str(), &kStat) == 0 && S_ISLNK(kStat.st_mode);
    }

    std::unique_ptr<SaveFaults::ReportCapture> m_pkReports;
};

// A tree of nodes large enough for a save to be stopped half-way.
Pointer<TestNode> MakeLargeScene()
{
    // The scene has 300 children, each with a name, a value and 40 characters of text.
    Pointer<TestNode> spkRoot = new TestNode("root");
    for (int i = 0; i < 300; i++)
    {
        Pointer<TestNode> spkChild = new TestNode("child " + std::to_string(i));
        spkChild->m_iValue = i;
        spkChild->m_kText = std::string(40, (char)('a' + i % 26));
        spkRoot->m_kChildren.push_back(spkChild);
    }
    return spkRoot;
}

bool SaveScene(Object* pkScene, const std::string& rkPath, int iHow)
{
    Stream kStream;
    kStream.Insert(pkScene);
    // 0 uses Save, 1 uses SaveKXOF, and any other value uses SaveText with 4 as its second
    // argument.
    switch (iHow)
    {
    case 0: return kStream.Save(rkPath.c_str());
    case 1: return kStream.SaveKXOF(rkPath.c_str());
    default: return kStream.SaveText(rkPath.c_str(), 4);
    }
}
}

TEST_F(SaveReplaceTest, EverySaveKeepsTheEarlierFileUnderFaults)
{
    // 64 KiB of random bytes for the plain System::Save case.
    const std::string kBytes = RandomBytes(64 * 1024);
    Pointer<TestNode> spkScene = MakeLargeScene();
    // The string tree is built once, before any fault is set up. Only its Save runs under the
    // faults.
    std::unique_ptr<StringTree> spkTree(spkScene->SaveStrings());
    std::vector<SaveFaults::SaveCase> kCases = {
        {"data.bin", [&](const std::string& rkPath) {
             return System::Save(rkPath.c_str(), kBytes.data(), (int)kBytes.size());
         }},
        {"scene.wmof", [&](const std::string& rkPath) { return SaveScene(spkScene, rkPath, 0); }},
        {"scene.kxof", [&](const std::string& rkPath) { return SaveScene(spkScene, rkPath, 1); }},
        {"scene.txt", [&](const std::string& rkPath) { return SaveScene(spkScene, rkPath, 2); }},
        {"tree.txt", [&](const std::string& rkPath) { return spkTree->Save(rkPath.c_str(), 2); }},
    };
    // A false result means some fault could not be set up in this environment. The test is then
    // skipped, not failed.
    if (!SaveFaults::CheckEveryFault(kCases, SaveFaults::ReportCapture::AsLastLog()))
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}

TEST_F(SaveReplaceTest, RefusedReplacementsLeaveTheFileAndNoTemporary)
{
    // A read-only file in a writable folder (writing it in place was
    // refused as well); another user's writable file in a folder with the
    // sticky bit, where the rename is refused after the whole write.
    const struct
    {
        SaveFaults::Fault eFault;
        mode_t uiFolderMode;
        mode_t uiFileMode;
        const char* acReason;
    } akCases[] = {
        {SaveFaults::READ_ONLY_FILE, 0777, 0444, "not writable"},
        {SaveFaults::STICKY_FOLDER, 01777, 0666, "cannot replace the file"},
    };
    // Each case replaces the same three-byte file through System::Save.
    const SaveFaults::SaveCase kCase = {"model.wmof", [](const std::string& rkPath) {
        return System::Save(rkPath.c_str(), "new", 3);
    }};
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(SaveFaults::FaultName(rkCase.eFault));
        SaveFaults::Folder kFolder;
        ASSERT_FALSE(kFolder.Path().empty());
        const std::string kPath = kFolder.Path() + "/" + kCase.Name;
        SaveFaults::WriteAll(kPath, "earlier");
        ASSERT_EQ(0, chmod(kPath.c_str(), rkCase.uiFileMode));
        ASSERT_EQ(0, chmod(kFolder.Path().c_str(), rkCase.uiFolderMode));
        // The save runs in a child process under the chosen fault, and its log is captured into
        // the outcome.
        SaveFaults::ChildOutcome kOutcome = SaveFaults::RunInChild(rkCase.eFault, kCase,
            kFolder.Path(), 0, SaveFaults::ReportCapture::AsLastLog());
        // The folder mode is restored before any check or continue, so the folder is writable
        // again whatever the outcome.
        chmod(kFolder.Path().c_str(), 0755);
        if (kOutcome.Skipped)
        {
            GTEST_LOG_(INFO) << SaveFaults::FaultName(rkCase.eFault)
                             << " not tried here: " << kOutcome.Why;
            continue;
        }
        EXPECT_TRUE(kOutcome.Exited);
        // The save must report failure and name both the path and the reason. The content must be
        // kept, and the folder must hold only the file, with no temporary left.
        EXPECT_FALSE(kOutcome.Saved);
        EXPECT_NE(std::string::npos, kOutcome.Log.find(kPath)) << kOutcome.Log;
        EXPECT_NE(std::string::npos, kOutcome.Log.find(rkCase.acReason)) << kOutcome.Log;
        EXPECT_EQ("earlier", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(std::vector<std::string>{kCase.Name}, SaveFaults::Entries(kFolder.Path()));
    }
}

TEST_F(SaveReplaceTest, PermissionBitsAreKeptAndNewFilesFollowTheUmask)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kPath = kFolder.Path() + "/model.wmof";

    // 02750 includes the setgid bit. Each mode must survive replacement of the file's content.
    for (mode_t uiMode : {0600, 0640, 0755, 02750})
    {
        SaveFaults::WriteAll(kPath, "earlier");
        ASSERT_EQ(0, chmod(kPath.c_str(), uiMode));
        ASSERT_TRUE(System::Save(kPath.c_str(), "new", 3));
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(uiMode, Mode(kPath)) << std::oct << uiMode;
    }

    // A new file: 0666 less the umask.
    for (mode_t uiMask : {022, 077, 0})
    {
        const std::string kNew = kFolder.Path() + "/new" + std::to_string(uiMask);
        // The umask is restored at once after the save. For example, a mask of 022 must give 0666
        // & ~022 = 0644.
        mode_t uiPrevious = umask(uiMask);
        bool bSaved = System::Save(kNew.c_str(), "x", 1);
        umask(uiPrevious);
        ASSERT_TRUE(bSaved);
        EXPECT_EQ(0666 & ~uiMask, Mode(kNew)) << std::oct << uiMask;
    }
}

TEST_F(SaveReplaceTest, LinkedFileIsReplacedAtTheLinksEndAndTheLinkStays)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kRoot = kFolder.Path();
    ASSERT_EQ(0, mkdir((kRoot + "/models").c_str(), 0755));
    SaveFaults::WriteAll(kRoot + "/models/head.wmof", "earlier");
    ASSERT_EQ(0, chmod((kRoot + "/models/head.wmof").c_str(), 0640));
    // A relative link to a relative link, and an absolute link.
    ASSERT_EQ(0, symlink("models/head.wmof", (kRoot + "/current").c_str()));
    ASSERT_EQ(0, symlink("current", (kRoot + "/chain").c_str()));
    ASSERT_EQ(0, symlink((kRoot + "/models/head.wmof").c_str(), (kRoot + "/absolute").c_str()));

    for (const char* acLink : {"chain", "current", "absolute"})
    {
        SCOPED_TRACE(acLink);
        const std::string kText = std::string("saved through ") + acLink;
        // Saving through any of the three links writes the file at the final target. All links
        // must remain links, and the target must keep its 0640 mode.
        ASSERT_TRUE(System::Save((kRoot + "/" + acLink).c_str(), kText.data(), (int)kText.size()));
        EXPECT_TRUE(IsLink(kRoot + "/current"));
        EXPECT_TRUE(IsLink(kRoot + "/chain"));
        EXPECT_TRUE(IsLink(kRoot + "/absolute"));
        EXPECT_EQ(kText, SaveFaults::ReadAll(kRoot + "/models/head.wmof"));
        EXPECT_EQ(0640u, Mode(kRoot + "/models/head.wmof"));
    }

    // A link to a file not there yet makes the file at its end.
    ASSERT_EQ(0, symlink("models/later.wmof", (kRoot + "/pending").c_str()));
    ASSERT_TRUE(System::Save((kRoot + "/pending").c_str(), "later", 5));
    EXPECT_TRUE(IsLink(kRoot + "/pending"));
    EXPECT_EQ("later", SaveFaults::ReadAll(kRoot + "/models/later.wmof"));

    // A loop of links, a folder and a device are not replaced.
    ASSERT_EQ(0, symlink("loop2", (kRoot + "/loop1").c_str()));
    ASSERT_EQ(0, symlink("loop1", (kRoot + "/loop2").c_str()));
    // For a link loop, a folder and a device, Save must return false and its report must name the
    // path it was given.
    for (std::string kBad : {kRoot + "/loop1", kRoot + "/models", std::string("/dev/null")})
    {
        LastReport().clear();
        EXPECT_FALSE(System::Save(kBad.c_str(), "x", 1)) << kBad;
        EXPECT_NE(std::string::npos, LastReport().find(kBad)) << LastReport();
    }
    EXPECT_TRUE(IsLink(kRoot + "/loop1"));
    // The listing is sorted because its order is not fixed. The exact set shows that no temporary
    // file was left in either folder.
    std::vector<std::string> kEntries = SaveFaults::Entries(kRoot);
    std::sort(kEntries.begin(), kEntries.end());
    EXPECT_EQ(std::vector<std::string>({"absolute", "chain", "current", "loop1", "loop2", "models",
                  "pending"}),
        kEntries);
    kEntries = SaveFaults::Entries(kRoot + "/models");
    std::sort(kEntries.begin(), kEntries.end());
    EXPECT_EQ(std::vector<std::string>({"head.wmof", "later.wmof"}), kEntries);
}

TEST_F(SaveReplaceTest, LeftTemporaryFilesGoUnlessASaveStillHoldsThem)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kPath = kFolder.Path() + "/track.txt";
    SaveFaults::WriteAll(kPath, "earlier");

    // What killed saves of this file and of another file left behind, one
    // of them still held by a save under way; and a file that only looks
    // alike (its suffix is not the temporary files' one).
    const std::string kDead = kFolder.Path() + "/.track.txt.tmp-a1B2c3";
    const std::string kHeld = kFolder.Path() + "/.track.txt.tmp-Zz9Yy8";
    const std::string kOther = kFolder.Path() + "/.other.txt.tmp-a1B2c3";
    const std::string kAlike = kFolder.Path() + "/.track.txt.tmp-a1B2c3.bak";
    for (const std::string& rkLeft : {kDead, kHeld, kOther, kAlike})
    {
        SaveFaults::WriteAll(rkLeft, "half");
    }
    // The exclusive flock stands in for a save that is still under way. The test expects that
    // temporary file to survive.
    int iHeld = open(kHeld.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, iHeld);
    ASSERT_EQ(0, flock(iHeld, LOCK_EX));

    ASSERT_TRUE(System::Save(kPath.c_str(), "new", 3));
    EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
    struct stat kStat;
    // Only the unheld leftover of this file goes. The other file's leftover and the look-alike
    // with the extra .bak suffix stay.
    EXPECT_NE(0, stat(kDead.c_str(), &kStat));
    EXPECT_EQ(0, stat(kHeld.c_str(), &kStat));
    EXPECT_EQ(0, stat(kOther.c_str(), &kStat));
    EXPECT_EQ(0, stat(kAlike.c_str(), &kStat));
    close(iHeld);
}

TEST_F(SaveReplaceTest, AFileWithOtherNamesIsSavedAndTheReportSaysTheyKeepTheEarlierContent)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kPath = kFolder.Path() + "/model.txt";
    const std::string kOther = kFolder.Path() + "/backup/model.txt";
    ASSERT_EQ(0, mkdir((kFolder.Path() + "/backup").c_str(), 0755));
    SaveFaults::WriteAll(kPath, "earlier");
    // The hard link gives the same file a second name in backup.
    ASSERT_EQ(0, link(kPath.c_str(), kOther.c_str()));

    ASSERT_TRUE(System::Save(kPath.c_str(), "new", 3));
    EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
    EXPECT_EQ("earlier", SaveFaults::ReadAll(kOther));
    // The report must begin with "Saved <path>" and mention the other name. That name still holds
    // "earlier", so the save made a new file and did not write in place.
    EXPECT_EQ(0u, LastReport().find("Saved " + kPath)) << LastReport();
    EXPECT_NE(std::string::npos, LastReport().find("other name")) << LastReport();

    // Once it has one name, nothing is said.
    LastReport().clear();
    // After the first save, model.txt and backup/model.txt are separate files, so the second save
    // reports nothing.
    ASSERT_TRUE(System::Save(kPath.c_str(), "newer", 5));
    EXPECT_EQ("", LastReport());
}

TEST_F(SaveReplaceTest, ProcLinksAreFollowedAsTheKernelFollowsThem)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kLive = kFolder.Path() + "/live.txt";
    const std::string kVictim = kFolder.Path() + "/victim";
    SaveFaults::WriteAll(kLive, "earlier");
    SaveFaults::WriteAll(kVictim, "earlier");
    int iLive = open(kLive.c_str(), O_RDONLY | O_CLOEXEC);
    int iVictim = open(kVictim.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, iLive);
    ASSERT_LE(0, iVictim);
    // The victim file stays open, and readable through iVictim, after its only name is removed.
    ASSERT_EQ(0, unlink(kVictim.c_str()));

    // An open file with a name is saved at that name.
    const std::string kLiveLink = "/proc/self/fd/" + std::to_string(iLive);
    EXPECT_TRUE(System::Save(kLiveLink.c_str(), "new", 3)) << LastReport();
    EXPECT_EQ("new", SaveFaults::ReadAll(kLive));

    // A deleted one has no name to save at: nothing is made in its folder
    // (its link reads "<path> (deleted)").
    const std::string kVictimLink = "/proc/self/fd/" + std::to_string(iVictim);
    LastReport().clear();
    EXPECT_FALSE(System::Save(kVictimLink.c_str(), "new", 3));
    EXPECT_NE(std::string::npos, LastReport().find(kVictimLink)) << LastReport();
    EXPECT_EQ(std::vector<std::string>{"live.txt"}, SaveFaults::Entries(kFolder.Path()));
    char acEarlier[16] = {};
    // Reading 7 bytes, the length of "earlier", shows the deleted file's content was left as it
    // was.
    EXPECT_EQ(7, pread(iVictim, acEarlier, sizeof(acEarlier), 0));
    close(iLive);
    close(iVictim);
}

TEST_F(SaveReplaceTest, AProcessCwdInAnotherMountNamespaceIsTheFolderItSees)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root, for a mount namespace";
    }
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kInner = kFolder.Path() + "/inner";
    ASSERT_EQ(0, mkdir(kInner.c_str(), 0755));

    // A child mounts a file system of its own over "inner", in a private
    // mount namespace, makes f.txt there and waits in it until told.
    int aiReady[2], aiGo[2];
    ASSERT_EQ(0, pipe(aiReady));
    ASSERT_EQ(0, pipe(aiGo));
    // Output is flushed before fork so buffered text is not printed twice by the child.
    fflush(nullptr);
    pid_t iChild = fork();
    if (iChild == 0)
    {
        close(aiReady[0]);
        close(aiGo[1]);
        // The alarm ends the child after 30 seconds if the parent never closes its end of aiGo.
        alarm(30);
        char c = 'n';
        // Making every mount private keeps the tmpfs inside the child's namespace. The parent
        // still sees "inner" as an empty folder.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mount("tmpfs", kInner.c_str(), "tmpfs", 0, "size=1m") == 0 && chdir(kInner.c_str()) == 0)
        {
            SaveFaults::WriteAll("f.txt", "earlier");
            c = 'y';
        }
        // The child reports 'y' or 'n', then blocks until read returns 0, which happens when the
        // parent closes aiGo[1].
        if (write(aiReady[1], &c, 1) == 1)
        {
            while (read(aiGo[0], &c, 1) > 0)
            {
            }
        }
        _exit(0);
    }
    ASSERT_LT(0, iChild);
    // The unused pipe ends are closed in each process so that closing the other end is seen as end
    // of file.
    close(aiReady[1]);
    close(aiGo[0]);
    char cReady = 'n';
    const bool bReady = read(aiReady[0], &cReady, 1) == 1 && cReady == 'y';
    // The path goes through the child's cwd link, which resolves inside the child's mount
    // namespace.
    const std::string kThere = "/proc/" + std::to_string(iChild) + "/cwd/f.txt";
    bool bSaved = false;
    std::string kSeen;
    if (bReady)
    {
        bSaved = System::Save(kThere.c_str(), "new", 3);
        kSeen = SaveFaults::ReadAll(kThere);
    }
    // Closing aiGo releases the child. The parent waits for it before any skip, so no child
    // outlives the test.
    close(aiGo[1]);
    close(aiReady[0]);
    int iStatus = 0;
    waitpid(iChild, &iStatus, 0);
    if (!bReady)
    {
        GTEST_SKIP() << "no private mount namespace here";
    }
    // The save reaches the file the kernel reaches, or makes nothing.
    EXPECT_EQ(bSaved ? "new" : "earlier", kSeen) << LastReport();
    // "inner" as the parent sees it must stay empty, so nothing was written into the outer folder.
    EXPECT_EQ(std::vector<std::string>{}, SaveFaults::Entries(kInner));
    EXPECT_TRUE(bSaved) << LastReport();
}

TEST_F(SaveReplaceTest, FailedSavesInAnAppendOnlyFolderLeaveNothing)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kPath = kFolder.Path() + "/track.txt";
    SaveFaults::WriteAll(kPath, "earlier");
    int iFolder = open(kFolder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_LE(0, iFolder);
    int iFlags = 0;
    if (ioctl(iFolder, FS_IOC_GETFLAGS, &iFlags) != 0)
    {
        close(iFolder);
        GTEST_SKIP() << "no file attributes here";
    }
    int iAppendOnly = iFlags | FS_APPEND_FL;
    if (ioctl(iFolder, FS_IOC_SETFLAGS, &iAppendOnly) != 0)
    {
        close(iFolder);
        GTEST_SKIP() << "cannot make a folder append-only here: " << strerror(errno);
    }
    // All three tries must fail and name the path in the report. Repeating them checks that no
    // leftovers pile up across attempts.
    for (int i = 0; i < 3; i++)
    {
        LastReport().clear();
        EXPECT_FALSE(System::Save(kPath.c_str(), "new", 3));
        EXPECT_NE(std::string::npos, LastReport().find(kPath)) << LastReport();
    }
    // The listing is taken while the folder is still append-only, before the original flags are
    // restored.
    const std::vector<std::string> kEntries = SaveFaults::Entries(kFolder.Path());
    EXPECT_EQ(0, ioctl(iFolder, FS_IOC_SETFLAGS, &iFlags));
    close(iFolder);
    EXPECT_EQ("earlier", SaveFaults::ReadAll(kPath));
    EXPECT_EQ(std::vector<std::string>{"track.txt"}, kEntries);
}
