// System::Save among several users and several processes: links another
// user placed in a shared folder and other users' files there, the owner,
// group, set-ID bits, ACL and attributes of the file replaced, temporary
// files of other users and of killed saves, and saves of one file by
// several processes at once. The cases of a second user run the save in a
// child process under that user and need root to set it up.
#include "SaveFaults.h"
#include "SaveUsers.h"

#include "Wm4System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Wm4;

TEST_F(SaveSharedFolderTest, OnlyTheSaversOwnTemporaryFilesAreRemoved)
{
    const struct
    {
        const char* Name;
        Saver Who;
        mode_t FolderMode;
        uid_t LeftBy;
        bool Removed;
    } akCases[] = {
        {"root leaves another user's in a shared folder", gs_kRoot, 01777, gs_uiNobody, false},
        {"a user leaves root's in an open folder", gs_kNobody, 0777, 0, false},
        {"root removes its own in a shared folder", gs_kRoot, 01777, 0, true},
        {"a user removes its own in a shared folder", gs_kNobody, 01777, gs_uiNobody, true},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kWork = MakeFolder(m_kRoot + "/" + std::to_string(iCase++), 0,
            rkCase.FolderMode);
        const std::string kPath = kWork + "/track.txt";
        const std::string kLeft = kWork + "/.track.txt.tmp-a1B2c3";
        MakeFile(kPath, "earlier", rkCase.Who.Uid, rkCase.Who.Gid, 0644);
        MakeFile(kLeft, "half", rkCase.LeftBy, rkCase.LeftBy, 0644);

        Outcome kOutcome = RunAs(rkCase.Who, [&] { return Save(kPath, "new"); });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;

        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(!rkCase.Removed, Exists(kLeft));
        if (!rkCase.Removed)
        {
            EXPECT_EQ("half", SaveFaults::ReadAll(kLeft));
            EXPECT_EQ(rkCase.LeftBy, StatOf(kLeft).st_uid);
        }
    }
}

namespace
{
// What saver iSaver writes in its save iSave: a first line naming both,
// then its own letter up to its own length.
std::string ContentOf(int iSaver, int iSave)
{
    std::string kText = "saver " + std::to_string(iSaver) + " save " + std::to_string(iSave) + "\n";
    kText.resize(3000 + 1000 * (size_t)iSaver, (char)('a' + iSaver));
    return kText;
}

// True when the bytes are one whole content of some save.
bool IsWhole(const std::string& rkBytes)
{
    int iSaver = -1, iSave = -1;
    if (sscanf(rkBytes.c_str(), "saver %d save %d\n", &iSaver, &iSave) != 2 || iSaver < 0
        || iSaver > 25 || iSave < 0)
    {
        return false;
    }
    return rkBytes == ContentOf(iSaver, iSave);
}
}

TEST(SaveConcurrencyTest, SavesOfOneFileByManyProcessesAllLandWhole)
{
    SaveFaults::Folder kFolder;
    ASSERT_FALSE(kFolder.Path().empty());
    const std::string kPath = kFolder.Path() + "/track.txt";
    const int iSavers = 4;
    const int iSaves = 600;

    // Each saver saves its contents one after the other and reads the file
    // back after each: every save must answer true, every read must find a
    // whole content. A saver ends by telling its first fault, if any.
    std::vector<pid_t> kChildren;
    int aiPipe[2];
    ASSERT_EQ(0, pipe(aiPipe));
    fflush(nullptr);
    for (int iSaver = 0; iSaver < iSavers; iSaver++)
    {
        pid_t iChild = fork();
        if (iChild == 0)
        {
            close(aiPipe[0]);
            alarm(100);
            Reports().clear();
            System::SetSaveReport(&KeepReport);
            std::string kFault;
            for (int iSave = 0; iSave < iSaves && kFault.empty(); iSave++)
            {
                if (!Save(kPath, ContentOf(iSaver, iSave)))
                {
                    kFault = "save " + std::to_string(iSave) + " failed: " + Reports();
                }
                else if (!IsWhole(SaveFaults::ReadAll(kPath)))
                {
                    kFault = "a read after save " + std::to_string(iSave) + " found no whole file";
                }
            }
            if (!kFault.empty())
            {
                Send(aiPipe[1], "saver " + std::to_string(iSaver) + ": " + kFault + "\n");
            }
            _exit(kFault.empty() ? 0 : 1);
        }
        ASSERT_LT(0, iChild);
        kChildren.push_back(iChild);
    }
    close(aiPipe[1]);
    const std::string kFaults = ReceiveAll(aiPipe[0]);
    close(aiPipe[0]);
    for (pid_t iChild : kChildren)
    {
        int iStatus = 0;
        ASSERT_EQ(iChild, waitpid(iChild, &iStatus, 0));
        EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0)
            << "saver " << iChild << " ended with status " << iStatus;
    }
    EXPECT_EQ("", kFaults);

    // The last save of some saver wins.
    const std::string kLast = SaveFaults::ReadAll(kPath);
    bool bSomeLast = false;
    for (int iSaver = 0; iSaver < iSavers; iSaver++)
    {
        bSomeLast = bSomeLast || kLast == ContentOf(iSaver, iSaves - 1);
    }
    EXPECT_TRUE(bSomeLast) << kLast.substr(0, kLast.find('\n'));
    EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kFolder.Path()));
}
TEST_F(SaveSharedFolderTest, LinksOfOtherUsersInSharedFoldersAreNotFollowed)
{
    // A link named by the save, or a link to a folder on the way to it, in
    // a folder "shared" leads to the file "private/track.txt".
    const struct
    {
        const char* Name;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t LinkOwner;
        Saver Who;
        bool ToFolder;   // the link names the folder the file is in
        bool Dangling;   // the file is not there yet
        bool Followed;
    } akCases[] = {
        {"another user's link, saved by root", 01777, 0, gs_uiNobody, gs_kRoot, false, false, false},
        {"another user's dangling link, saved by root", 01777, 0, gs_uiNobody, gs_kRoot, false,
            true, false},
        {"another user's link to a folder", 01777, 0, gs_uiNobody, gs_kRoot, true, false, false},
        {"another user's link to a folder, dangling", 01777, 0, gs_uiNobody, gs_kRoot, true, true,
            false},
        {"a stranger's link to a user's own file", 01777, 0, gs_uiStranger, gs_kNobody, false,
            false, false},
        {"root's own link", 01777, 0, 0, gs_kRoot, false, false, true},
        {"root's own dangling link to a folder", 01777, 0, 0, gs_kRoot, true, true, true},
        {"a user's own link", 01777, 0, gs_uiNobody, gs_kNobody, false, false, true},
        {"the shared folder's owner's link", 01777, gs_uiNobody, gs_uiNobody, gs_kRoot, false,
            false, true},
        {"another user's link in an ordinary folder", 0755, 0, gs_uiNobody, gs_kRoot, false,
            false, true},
        {"another user's link in an open folder without the sticky bit", 0777, 0, gs_uiNobody,
            gs_kRoot, true, false, true},
        {"another user's link in a sticky folder others cannot write", 01775, 0, gs_uiNobody,
            gs_kRoot, false, true, true},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kCase = m_kRoot + "/" + std::to_string(iCase++);
        MakeFolder(kCase, 0, 0755);
        const std::string kShared = MakeFolder(kCase + "/shared", rkCase.FolderOwner,
            rkCase.FolderMode);
        const std::string kPrivate = MakeFolder(kCase + "/private", rkCase.Who.Uid, 0755);
        const std::string kFile = kPrivate + "/track.txt";
        if (!rkCase.Dangling)
        {
            MakeFile(kFile, "earlier", rkCase.Who.Uid, rkCase.Who.Gid, 0644);
        }
        const std::string kLink = kShared + (rkCase.ToFolder ? "/sub" : "/track.txt");
        ASSERT_EQ(0, symlink((rkCase.ToFolder ? kPrivate : kFile).c_str(), kLink.c_str()));
        ASSERT_EQ(0, lchown(kLink.c_str(), rkCase.LinkOwner, rkCase.LinkOwner));
        const std::string kSaved = kShared + (rkCase.ToFolder ? "/sub/track.txt" : "/track.txt");

        Outcome kOutcome = RunAs(rkCase.Who, [&] { return Save(kSaved, "new"); });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;

        EXPECT_EQ(rkCase.Followed, kOutcome.Saved) << kOutcome.Reports;
        EXPECT_TRUE(S_ISLNK(StatOf(kLink).st_mode));
        EXPECT_EQ(std::vector<std::string>{kLink.substr(kShared.size() + 1)},
            SaveFaults::Entries(kShared));
        if (rkCase.Followed)
        {
            EXPECT_EQ("new", SaveFaults::ReadAll(kFile));
            EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kPrivate));
        }
        else
        {
            EXPECT_EQ("Cannot save " + kSaved + ": ", kOutcome.Reports.substr(0, kSaved.size() + 14))
                << kOutcome.Reports;
            if (rkCase.Dangling)
            {
                EXPECT_EQ(std::vector<std::string>{}, SaveFaults::Entries(kPrivate));
            }
            else
            {
                EXPECT_EQ("earlier", SaveFaults::ReadAll(kFile));
                EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kPrivate));
            }
        }
    }
}

namespace
{
// A save over an earlier file of the given owner, group and mode, and the
// owner, group and mode of the file after it.
struct ModeCase
{
    const char* Name;
    Saver Who;
    uid_t Owner;
    gid_t Group;
    mode_t Mode;
    mode_t FolderMode;
    uid_t NewOwner;
    gid_t NewGroup;
    mode_t NewMode;
    const char* Report;  // a word of the line reported for the save; null: none
};


void CheckModeCases(const std::string& rkRoot, const std::vector<ModeCase>& rkCases)
{
    int iCase = 0;
    for (const ModeCase& rkCase : rkCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kWork = MakeFolder(rkRoot + "/" + std::to_string(iCase++), 0,
            rkCase.FolderMode);
        const std::string kPath = kWork + "/track.txt";
        MakeFile(kPath, "earlier", rkCase.Owner, rkCase.Group, rkCase.Mode);
        ASSERT_EQ(Octal(rkCase.Mode), Octal(StatOf(kPath).st_mode & 07777));

        Outcome kOutcome = RunAs(rkCase.Who, [&] { return Save(kPath, "new"); });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;

        EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kWork));
        const struct stat kAfter = StatOf(kPath);
        EXPECT_EQ(rkCase.NewOwner, kAfter.st_uid);
        EXPECT_EQ(rkCase.NewGroup, kAfter.st_gid);
        EXPECT_EQ(Octal(rkCase.NewMode), Octal(kAfter.st_mode & 07777));
        ExpectReport(kOutcome, kPath, rkCase.Report);
    }
}
}

TEST_F(SaveSharedFolderTest, GroupIsKeptWhereTheSaverMaySetItElseItsBitsAreDropped)
{
    CheckModeCases(m_kRoot, {
        {"a member of the file's group", gs_kNobodyOfUsers, gs_uiNobody, gs_uiUsers, 0640, 0777,
            gs_uiNobody, gs_uiUsers, 0640, nullptr},
        {"a member, with the set-group-ID bit", gs_kNobodyOfUsers, gs_uiNobody, gs_uiUsers,
            02770, 0777, gs_uiNobody, gs_uiUsers, 02770, nullptr},
        {"root, the file of another group", gs_kRoot, 0, gs_uiUsers, 0640, 0755, 0, gs_uiUsers,
            0640, nullptr},
        {"a stranger to the group", gs_kNobody, gs_uiNobody, gs_uiUsers, 0664, 0777, gs_uiNobody,
            gs_uiNobody, 0604, "group"},
        {"a stranger to the group, with set-ID bits", gs_kNobody, gs_uiNobody, gs_uiUsers, 06770,
            0777, gs_uiNobody, gs_uiNobody, 0700, "group"},
    });
}

TEST_F(SaveSharedFolderTest, SetIdBitsNeverPassToAnotherOwner)
{
    CheckModeCases(m_kRoot, {
        {"root over another user's file keeps its owner and its bits", gs_kRoot, gs_uiNobody,
            gs_uiNobody, 06777, 0777, gs_uiNobody, gs_uiNobody, 06777, nullptr},
        {"a user over root's file", gs_kNobodyOfUsers, 0, gs_uiUsers, 04777, 0777, gs_uiNobody,
            gs_uiUsers, 0777, "set-ID"},
        {"root over its own file", gs_kRoot, 0, 0, 06755, 0755, 0, 0, 06755, nullptr},
        {"a user over its own file", gs_kNobody, gs_uiNobody, gs_uiNobody, 06750, 0777,
            gs_uiNobody, gs_uiNobody, 06750, nullptr},
    });
}

TEST_F(SaveSharedFolderTest, RootKeepsTheOwnerAndAUserWhoCannotSaysSo)
{
    // A user's file saved by root (a program started with sudo) stays the
    // user's, who saves it next.
    const std::string kOwn = MakeFolder(m_kRoot + "/own", gs_uiNobody, 0755);
    const std::string kScene = kOwn + "/scene.txt";
    MakeFile(kScene, "earlier", gs_uiNobody, gs_uiUsers, 0644);
    Outcome kByRoot = RunAs(gs_kRoot, [&] { return Save(kScene, "by root"); });
    ASSERT_TRUE(kByRoot.Ran) << kByRoot.Why;
    EXPECT_TRUE(kByRoot.Saved) << kByRoot.Reports;
    EXPECT_EQ("", kByRoot.Reports);
    EXPECT_EQ(gs_uiNobody, StatOf(kScene).st_uid);
    EXPECT_EQ(gs_uiUsers, StatOf(kScene).st_gid);
    EXPECT_EQ(Octal(0644), Octal(StatOf(kScene).st_mode & 07777));
    Outcome kByOwner = RunAs(gs_kNobody, [&] { return Save(kScene, "by its owner"); });
    ASSERT_TRUE(kByOwner.Ran) << kByOwner.Why;
    EXPECT_TRUE(kByOwner.Saved) << kByOwner.Reports;
    EXPECT_EQ("by its owner", SaveFaults::ReadAll(kScene));

    // A user replacing another user's file in the user's own folder cannot
    // give the new file that owner: the save says so.
    const std::string kGiven = kOwn + "/given.txt";
    MakeFile(kGiven, "earlier", gs_uiStranger, gs_uiNobody, 0666);
    Outcome kByUser = RunAs(gs_kNobody, [&] { return Save(kGiven, "new"); });
    ASSERT_TRUE(kByUser.Ran) << kByUser.Why;
    EXPECT_TRUE(kByUser.Saved) << kByUser.Reports;
    EXPECT_EQ("new", SaveFaults::ReadAll(kGiven));
    EXPECT_EQ(gs_uiNobody, StatOf(kGiven).st_uid);
    EXPECT_EQ(0u, kByUser.Reports.find("Saved " + kGiven)) << kByUser.Reports;
    EXPECT_NE(std::string::npos, kByUser.Reports.find("owner " + std::to_string(gs_uiStranger)))
        << kByUser.Reports;
}

TEST_F(SaveSharedFolderTest, AStrangersFileInASharedFolderIsNotSavedOver)
{
    // As the kernel's fs.protected_regular has it, whatever the machine's
    // setting: in a sticky folder every user may write, a file of neither
    // the saver nor the folder's owner is not saved over.
    const struct
    {
        const char* Name;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t FileOwner;
        Saver Who;
        bool Saved;
    } akCases[] = {
        {"root over a user's file in root's shared folder", 01777, 0, gs_uiNobody, gs_kRoot,
            false},
        {"root over the folder owner's file", 01777, gs_uiNobody, gs_uiNobody, gs_kRoot, true},
        {"a user over its own file", 01777, 0, gs_uiNobody, gs_kNobody, true},
        {"root, a sticky folder others cannot write", 01775, 0, gs_uiNobody, gs_kRoot, true},
        {"root, an open folder without the sticky bit", 0777, 0, gs_uiNobody, gs_kRoot, true},
    };
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        const std::string kPath = MakeCaseFile(m_kRoot, iCase++, rkCase.FolderOwner,
            rkCase.FolderMode, rkCase.FileOwner, rkCase.FileOwner, 0666);
        const std::string kWork = kPath.substr(0, kPath.rfind('/'));

        Outcome kOutcome = RunAs(rkCase.Who, [&] { return Save(kPath, "new"); });
        ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;

        EXPECT_EQ(rkCase.Saved, kOutcome.Saved) << kOutcome.Reports;
        EXPECT_EQ(rkCase.Saved ? "new" : "earlier", SaveFaults::ReadAll(kPath));
        EXPECT_EQ(rkCase.FileOwner, StatOf(kPath).st_uid);
        EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kWork));
        if (!rkCase.Saved)
        {
            EXPECT_EQ(0u, kOutcome.Reports.find("Cannot save " + kPath)) << kOutcome.Reports;
            EXPECT_NE(std::string::npos, kOutcome.Reports.find("shared folder"))
                << kOutcome.Reports;
        }
    }
}

TEST_F(SaveSharedFolderTest, AccessRulesAndAttributesAreKept)
{
    // uid nobody's 0640 file of group "users" that one other user may
    // write by its ACL, with an attribute of its own.
    const std::string kWork = MakeFolder(m_kRoot + "/acl", gs_uiNobody, 0755);
    const std::string kPath = kWork + "/track.txt";
    MakeFile(kPath, "earlier", gs_uiNobody, gs_uiUsers, 0640);
    const std::string kAcl = AccessAcl(6, {{gs_uiStranger, 6}}, 4, 6, 0);
    if (setxattr(kPath.c_str(), "system.posix_acl_access", kAcl.data(), kAcl.size(), 0) != 0
        || setxattr(kPath.c_str(), "user.origin", "scanner", 7, 0) != 0)
    {
        GTEST_SKIP() << "no ACLs or attributes here: " << strerror(errno);
    }
    const mode_t uiMode = StatOf(kPath).st_mode & 07777;

    Outcome kOutcome = RunAs(gs_kNobodyOfUsers, [&] { return Save(kPath, "new"); });
    ASSERT_TRUE(kOutcome.Ran) << kOutcome.Why;
    EXPECT_TRUE(kOutcome.Saved) << kOutcome.Reports;
    EXPECT_EQ("", kOutcome.Reports);
    EXPECT_EQ("new", SaveFaults::ReadAll(kPath));
    EXPECT_EQ(kAcl, Attribute(kPath, "system.posix_acl_access"));
    EXPECT_EQ("scanner", Attribute(kPath, "user.origin"));
    EXPECT_EQ(Octal(uiMode), Octal(StatOf(kPath).st_mode & 07777));

    // The user of the ACL may write it still, a member of the group may not.
    const Saver kNamed = {gs_uiStranger, gs_uiStranger, {}};
    const Saver kMember = {gs_uiStranger + 1, gs_uiStranger + 1, {gs_uiUsers}};
    EXPECT_TRUE(RunAs(kNamed, [&] { return access(kPath.c_str(), W_OK) == 0; }).Saved);
    EXPECT_FALSE(RunAs(kMember, [&] { return access(kPath.c_str(), W_OK) == 0; }).Saved);
    EXPECT_TRUE(RunAs(kMember, [&] { return access(kPath.c_str(), R_OK) == 0; }).Saved);
}

TEST_F(SaveSharedFolderTest, AKilledSaveLeavesNothingAfterTheNextSave)
{
    // Killed part-way (at a write past a size limit) as uid nobody, then
    // saved whole: in a folder it may write but not read, and of its own
    // file that it may write but not read; on a file system with files
    // without a name, and as if on one without (where the killed save
    // leaves a named temporary file for the next to remove).
    const struct
    {
        const char* Name;
        uid_t FolderOwner;
        mode_t FolderMode;
        mode_t FileMode;
    } akCases[] = {
        {"a drop folder", 0, 0733, 0644},
        {"a write-only file", gs_uiNobody, 0755, 0200},
    };
    const std::string kWhole(64 * 1024, 'w');
    int iCase = 0;
    for (const bool bUnnamed : {true, false})
    {
        for (const auto& rkCase : akCases)
        {
            SCOPED_TRACE(std::string(rkCase.Name) + (bUnnamed ? "" : ", no unnamed files"));
            const std::string kPath = MakeCaseFile(m_kRoot, iCase++, rkCase.FolderOwner,
                rkCase.FolderMode, gs_uiNobody, gs_uiNobody, rkCase.FileMode);
            const std::string kWork = kPath.substr(0, kPath.rfind('/'));
            auto SaveWhole = [&] {
                return (bUnnamed || SaveFaults::RefuseUnnamedFiles()) && Save(kPath, kWhole);
            };

            Outcome kKilled = KilledMidSaveAs(gs_kNobody, kWhole.size(), SaveWhole);
            EXPECT_FALSE(kKilled.Ran) << "the save was not killed: " << kKilled.Reports;
            EXPECT_EQ("earlier", SaveFaults::ReadAll(kPath));
            EXPECT_EQ(bUnnamed ? 1u : 2u, SaveFaults::Entries(kWork).size());

            Outcome kNext = RunAs(gs_kNobody, SaveWhole);
            ASSERT_TRUE(kNext.Ran) << kNext.Why;
            EXPECT_TRUE(kNext.Saved) << kNext.Reports;
            EXPECT_TRUE(kWhole == SaveFaults::ReadAll(kPath));
            EXPECT_EQ(std::vector<std::string>{"track.txt"}, SaveFaults::Entries(kWork));
        }
    }
}
