// Search folders, path resolution, whole-file loads and the clock.
#include "Wm4System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Wm4;

namespace
{
// Each test gets a fresh private root under the test temp folder with empty "first" and "second"
// subfolders. The search-folder list inside System is emptied both before and after each test.
class SystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // System's folder list is static state shared by all tests, so leftovers from an earlier
        // test that stopped midway are cleared here.
        System::RemoveAllDirectories();
        std::string kTemplate = ::testing::TempDir() + "wm4sysXXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated
        // buffer rather than the string's own storage.
        std::vector<char> kBuffer(kTemplate.begin(), kTemplate.end());
        kBuffer.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(kBuffer.data()));
        m_kRoot = kBuffer.data();
        m_kFirst = m_kRoot + "/first";
        m_kSecond = m_kRoot + "/second";
        ASSERT_EQ(0, mkdir(m_kFirst.c_str(), 0700));
        ASSERT_EQ(0, mkdir(m_kSecond.c_str(), 0700));
    }

    void TearDown() override
    {
        System::RemoveAllDirectories();
        // The root is wrapped in single quotes so the shell treats it as one path.
        std::string kCommand = "rm -rf '" + m_kRoot + "'";
        ASSERT_EQ(0, system(kCommand.c_str()));
    }

    static void WriteFile(const std::string& rkPath, const std::string& rkContent)
    {
        std::ofstream kFile(rkPath, std::ios::binary);
        kFile << rkContent;
    }

    static std::string ReadFile(const std::string& rkPath)
    {
        std::ifstream kFile(rkPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(kFile), std::istreambuf_iterator<char>());
    }

    // stat checks for presence without opening the file, so the check itself can never create it.
    static bool Exists(const std::string& rkPath)
    {
        struct stat kStat;
        return stat(rkPath.c_str(), &kStat) == 0;
    }

    std::string m_kRoot, m_kFirst, m_kSecond;
};
}

// Folder names are stored with a trailing "/", so "data" and "data/" count as one entry. Empty and
// null names are refused, and out-of-range indexes give null.
TEST_F(SystemTest, SearchFoldersKeepOrderAndRejectDuplicatesAndAbsentOnes)
{
    EXPECT_TRUE(System::InsertDirectory("data"));
    EXPECT_TRUE(System::InsertDirectory("models/"));
    // Stored with a trailing "/", so both spellings are the same folder.
    EXPECT_FALSE(System::InsertDirectory("data/"));
    EXPECT_FALSE(System::InsertDirectory("models"));
    EXPECT_FALSE(System::InsertDirectory(""));
    EXPECT_FALSE(System::InsertDirectory(nullptr));
    ASSERT_EQ(2, System::GetDirectoryQuantity());
    EXPECT_STREQ("data/", System::GetDirectory(0));
    EXPECT_STREQ("models/", System::GetDirectory(1));

    // The list has 2 entries, so -1, 2 (one past the end) and 100 are all out of range.
    for (int i : {-1, 2, 100})
    {
        EXPECT_EQ(nullptr, System::GetDirectory(i)) << i;
    }

    EXPECT_FALSE(System::RemoveDirectory("absent"));
    EXPECT_FALSE(System::RemoveDirectory(""));
    EXPECT_TRUE(System::RemoveDirectory("data"));
    // Once "data" is removed, the "data/" spelling finds nothing, which confirms both spellings
    // name one entry.
    EXPECT_FALSE(System::RemoveDirectory("data/"));
    ASSERT_EQ(1, System::GetDirectoryQuantity());
    EXPECT_STREQ("models/", System::GetDirectory(0));

    // Terminate empties the folder list completely.
    System::Terminate();
    EXPECT_EQ(0, System::GetDirectoryQuantity());
}

// A folder that does not exist can still be inserted. GetPath skips it and tries the folders in
// insertion order, returning the first full path that opens in the requested mode.
TEST_F(SystemTest, GetPathTakesTheFirstFolderThatOpensInTheMode)
{
    WriteFile(m_kFirst + "/both.txt", "first");
    WriteFile(m_kSecond + "/both.txt", "second");
    WriteFile(m_kSecond + "/second-only.txt", "x");
    ASSERT_TRUE(System::InsertDirectory((m_kRoot + "/missing").c_str()));
    ASSERT_TRUE(System::InsertDirectory(m_kFirst.c_str()));
    ASSERT_TRUE(System::InsertDirectory(m_kSecond.c_str()));

    struct Case
    {
        const char* Name;
        int Mode;
        std::string Expected;  // empty: null
    };
    // Reads of both.txt stop at first, while second-only.txt falls through to second. A write of a
    // new file lands in first, because missing cannot hold it. An unknown mode (42) and an empty
    // name both give null.
    const Case akCases[] = {
        {"both.txt", System::SM_READ, m_kFirst + "/both.txt"},
        {"second-only.txt", System::SM_READ, m_kSecond + "/second-only.txt"},
        {"second-only.txt", System::SM_READ_WRITE, m_kSecond + "/second-only.txt"},
        {"absent.txt", System::SM_READ, ""},
        {"absent.txt", System::SM_READ_WRITE, ""},
        // A new file can be written in the first existing folder.
        {"absent.txt", System::SM_WRITE, m_kFirst + "/absent.txt"},
        {"both.txt", System::SM_WRITE, m_kFirst + "/both.txt"},
        {"both.txt", 42, ""},
        {"", System::SM_READ, ""},
    };
    for (const Case& rkCase : akCases)
    {
        const char* acPath = System::GetPath(rkCase.Name, rkCase.Mode);
        if (rkCase.Expected.empty())
        {
            EXPECT_EQ(nullptr, acPath) << rkCase.Name << " mode " << rkCase.Mode;
        }
        else
        {
            // ASSERT stops here so a null path is never compared with a std::string.
            ASSERT_NE(nullptr, acPath) << rkCase.Name << " mode " << rkCase.Mode;
            EXPECT_EQ(rkCase.Expected, acPath) << rkCase.Name << " mode " << rkCase.Mode;
        }
    }

    // Probing for writing neither creates nor truncates anything.
    EXPECT_FALSE(Exists(m_kFirst + "/absent.txt"));
    // both.txt was probed in SM_WRITE above, yet still holds "first", so probing did not truncate
    // it.
    EXPECT_EQ("first", ReadFile(m_kFirst + "/both.txt"));
    EXPECT_EQ(nullptr, System::GetPath(nullptr, System::SM_READ));
}

TEST_F(SystemTest, GetPathAcceptsAbsoluteAndCurrentFolderNames)
{
    WriteFile(m_kSecond + "/abs.txt", "a");
    WriteFile(m_kFirst + "/abs.txt", "b");
    ASSERT_TRUE(System::InsertDirectory(m_kFirst.c_str()));

    // An absolute name is not searched in the folders.
    std::string kAbsolute = m_kSecond + "/abs.txt";
    // The absolute name resolves to second's copy even though only first is a search folder and it
    // also holds an abs.txt.
    const char* acPath = System::GetPath(kAbsolute.c_str(), System::SM_READ);
    ASSERT_NE(nullptr, acPath);
    EXPECT_EQ(kAbsolute, acPath);
    // An absolute name that does not exist gives null and is not retried inside the search
    // folders.
    EXPECT_EQ(nullptr, System::GetPath((m_kSecond + "/none.txt").c_str(), System::SM_READ));

    // A name found in no folder still resolves when it opens as given.
    char acOld[4096];
    // chdir changes the whole process's working folder, so the old one is saved and restored.
    ASSERT_NE(nullptr, getcwd(acOld, sizeof(acOld)));
    ASSERT_EQ(0, chdir(m_kSecond.c_str()));
    WriteFile("local.txt", "c");
    acPath = System::GetPath("local.txt", System::SM_READ);
    // The result is copied before changing back, and the check happens after the restore, so a
    // failing check never leaves the process inside the temp folder.
    std::string kLocal = acPath ? acPath : "";
    ASSERT_EQ(0, chdir(acOld));
    EXPECT_EQ("local.txt", kLocal);
}

TEST_F(SystemTest, LoadAndSaveWholeFiles)
{
    std::string kPath = m_kFirst + "/data.bin";
    // The embedded '\0' proves the round trip is byte-exact and not stopped early as a C string.
    const char acData[] = {'a', '\0', 'b'};
    ASSERT_TRUE(System::Save(kPath.c_str(), acData, 3));

    char* acBuffer = nullptr;
    int iSize = -1;
    ASSERT_TRUE(System::Load(kPath.c_str(), acBuffer, iSize));
    ASSERT_EQ(3, iSize);
    EXPECT_EQ(0, memcmp(acData, acBuffer, 3));
    delete[] acBuffer;

    // Missing files and folders fail with null and 0.
    for (const std::string& rkBad : {m_kFirst + "/none.bin", m_kFirst})
    {
        // Nonsense values (pointer 1, size 7) prove that a failed Load resets both out-parameters
        // instead of leaving them as they were. The second bad path is a folder, which must fail
        // too.
        acBuffer = reinterpret_cast<char*>(1);
        iSize = 7;
        EXPECT_FALSE(System::Load(rkBad.c_str(), acBuffer, iSize)) << rkBad;
        EXPECT_EQ(nullptr, acBuffer);
        EXPECT_EQ(0, iSize);
    }

    // The reusable form: sized to each file, longer or shorter than the last,
    // emptied by a failure.
    std::string kLong = m_kFirst + "/long.bin";
    // A 5000-byte load followed by a 3-byte load checks that the vector shrinks to 3, without
    // keeping the tail of the longer file.
    std::string kText(5000, 'x');
    ASSERT_TRUE(System::Save(kLong.c_str(), kText.data(), (int)kText.size()));
    std::vector<char> kBuffer;
    ASSERT_TRUE(System::Load(kLong.c_str(), kBuffer));
    EXPECT_EQ(kText, std::string(kBuffer.begin(), kBuffer.end()));
    ASSERT_TRUE(System::Load(kPath.c_str(), kBuffer));
    EXPECT_EQ(std::string(acData, 3), std::string(kBuffer.begin(), kBuffer.end()));
    for (const std::string& rkBad : {m_kFirst + "/none.bin", m_kFirst})
    {
        EXPECT_FALSE(System::Load(rkBad.c_str(), kBuffer)) << rkBad;
        EXPECT_TRUE(kBuffer.empty());
        // The buffer is refilled before each bad path, so every failure starts from a non-empty
        // buffer and has to empty it.
        ASSERT_TRUE(System::Load(kPath.c_str(), kBuffer));
    }
    // Save does not create missing parent folders, and it refuses a negative size.
    EXPECT_FALSE(System::Save((m_kRoot + "/no/such/folder").c_str(), acData, 3));
    EXPECT_FALSE(System::Save(kPath.c_str(), acData, -1));
}

TEST_F(SystemTest, FileHelpersAndInjectedClock)
{
    std::string kPath = m_kFirst + "/out.txt";
    FILE* pkFile = System::Fopen(kPath.c_str(), "wt");
    ASSERT_NE(nullptr, pkFile);
    // 5 is the number of characters written: "12-ab".
    EXPECT_EQ(5, System::Fprintf(pkFile, "%d-%s", 12, "ab"));
    EXPECT_EQ(0, System::Fclose(pkFile));
    EXPECT_EQ("12-ab", ReadFile(kPath));
    EXPECT_EQ(nullptr, System::Fopen(nullptr, "r"));
    // Null arguments give the usual failure results (null, -1, EOF) rather than being passed on to
    // the C library.
    EXPECT_EQ(-1, System::Fprintf(nullptr, "x"));
    EXPECT_EQ(EOF, System::Fclose(nullptr));

    double dFirst = System::GetTime();
    double dSecond = System::GetTime();
    EXPECT_LE(dFirst, dSecond);

    // SetClock replaces the time source, and GetTime returns its value unchanged.
    // SetClock(nullptr) brings back the real clock, which must not read earlier than dSecond.
    System::SetClock([]() { return 42.5; });
    EXPECT_EQ(42.5, System::GetTime());
    System::SetClock(nullptr);
    EXPECT_GE(System::GetTime(), dSecond);
}
