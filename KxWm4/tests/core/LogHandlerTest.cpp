/*
 * Unit tests for the logging handlers. They cover level names, how the handler registers with the
 * engine's start and stop, filtering by minimum level and silence, per-level counters and last
 * messages, flushing, format truncation, LogToCurrent, console output and reference counting
 * through Set. LogHandlerTest installs the plain handler before each test and terminates it
 * afterwards. Terminate also releases any handler a test installed with Set, so tests never delete
 * handlers themselves. FileLogHandlerTest gives each test its own empty temporary directory, and
 * the file tests read the log back after each call to see exactly what reached disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "KxLogHandler.h"
#include "TestSupport.h"
#include "Wm4Main.h"

namespace fs = std::filesystem;
using KxTest::RecordingHandler;
using KxWm4::FileLogHandler;
using KxWm4::LogHandler;

namespace
{

// Reads the whole file into one string so tests can compare exact contents, trailing newlines
// included.
std::string ReadFile(const fs::path& rkPath)
{
    std::ifstream kIn(rkPath);
    std::stringstream kText;
    kText << kIn.rdbuf();
    return kText.str();
}

// Opening an ofstream in its default mode truncates the file, so this seeds a known "old line"
// that shows whether a handler later appends or empties the file.
void WriteFile(const fs::path& rkPath, const std::string& rkText)
{
    std::ofstream kOut(rkPath);
    kOut << rkText;
}

class LogHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogHandler::Initialize();
    }

    // Terminate releases whichever handler is current, including RecordingHandlers set by a test.
    void TearDown() override
    {
        LogHandler::Terminate();
    }
};

class FileLogHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* pkInfo =
            ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins the test name and the process id, so separate tests and concurrent test
        // processes never share a log file.
        m_kDir = fs::path(::testing::TempDir()) /
            (std::string("kxlog_") + pkInfo->name() + "_" + std::to_string(getpid()));
        // Clears leftovers from an earlier run that stopped before TearDown, so each test starts
        // from an empty directory.
        fs::remove_all(m_kDir);
        fs::create_directories(m_kDir);
        m_kFile = m_kDir / "app.log";
    }

    void TearDown() override
    {
        fs::remove_all(m_kDir);
    }

    fs::path m_kDir;
    fs::path m_kFile;
};

}

TEST(LogLevelNames, NamesAndOutOfRange)
{
    // Levels 0 to 4 are the only valid indices, and these names become the "name: " prefix of
    // console and file lines.
    const char* aacExpected[] = {"debug", "info", "warning", "error", "fatal"};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_STREQ(aacExpected[i], KxWm4::GetLogLevelNames(i));
    }
    // Out-of-range levels, negative or too large, give an empty string rather than null.
    EXPECT_STREQ("", KxWm4::GetLogLevelNames(-1));
    EXPECT_STREQ("", KxWm4::GetLogLevelNames(5));
    EXPECT_STREQ("", KxWm4::GetLogLevelNames(1000));
}

TEST(LogHandlerLifecycle, EngineStartAndStopInstallAndReleaseThePlainHandler)
{
    // Including the header queued the pair once, whatever the number of
    // modules; asking again adds nothing.
    int iInit = Wm4::Main::GetInitializerQuantity();
    int iTerm = Wm4::Main::GetTerminatorQuantity();
    // Registering again still reports success but leaves both counts unchanged, so registration is
    // idempotent.
    EXPECT_TRUE(LogHandler::RegisterInitialize());
    EXPECT_TRUE(LogHandler::RegisterTerminate());
    EXPECT_EQ(iInit, Wm4::Main::GetInitializerQuantity());
    EXPECT_EQ(iTerm, Wm4::Main::GetTerminatorQuantity());

    EXPECT_EQ(nullptr, LogHandler::Get());
    Wm4::Main::Initialize();
    LogHandler* pkHandler = LogHandler::Get();
    ASSERT_NE(nullptr, pkHandler);
    // The plain handler's defaults are minimum level 1 (so debug is dropped), console output off,
    // and a single reference held by the engine.
    EXPECT_EQ(1, pkHandler->GetMinLevel());
    EXPECT_FALSE(pkHandler->IsConsoleOutputEnabled());
    EXPECT_EQ(1, pkHandler->GetReferences());
    Wm4::Main::Terminate();
    EXPECT_EQ(nullptr, LogHandler::Get());

    // The engine may start again.
    Wm4::Main::Initialize();
    EXPECT_NE(nullptr, LogHandler::Get());
    Wm4::Main::Terminate();
}

TEST_F(LogHandlerTest, PlainHandlerDropsDebugAndTakesLevelsOneToFour)
{
    LogHandler* pkLog = LogHandler::Get();
    // Level 0 is below the default minimum of 1, so the message is neither counted nor stored.
    pkLog->Log(0, "detail %d", 0);
    EXPECT_EQ(0, pkLog->GetLogCount(0));
    EXPECT_EQ("", pkLog->GetLastLog(0));
    for (int iLevel = 1; iLevel <= 4; iLevel++)
    {
        pkLog->Log(iLevel, "message %d", iLevel);
        EXPECT_EQ(1, pkLog->GetLogCount(iLevel)) << iLevel;
    }
    // Passing -1 asks for the total over all levels, here one message at each of levels 1 to 4.
    EXPECT_EQ(4, pkLog->GetLogCount(-1));
    EXPECT_EQ("message 3", pkLog->GetLastLog(3));
}

TEST_F(LogHandlerTest, SilenceDropsEverythingAndRestoresThePreviousMinimum)
{
    LogHandler* pkLog = LogHandler::Get();
    pkLog->SetMinLevel(2);
    // BeginSilent returns the old minimum and raises it to 5, above the highest level 4, so every
    // level is dropped until EndSilent restores the value passed to it.
    int iPrevious = pkLog->BeginSilent();
    EXPECT_EQ(2, iPrevious);
    EXPECT_EQ(5, pkLog->GetMinLevel());
    pkLog->Log(4, "lost");
    EXPECT_EQ(0, pkLog->GetLogCount(-1));

    pkLog->EndSilent(iPrevious);
    EXPECT_EQ(2, pkLog->GetMinLevel());
    pkLog->Log(1, "below");
    pkLog->Log(2, "kept");
    pkLog->Log(4, "kept too");
    EXPECT_EQ(0, pkLog->GetLogCount(1));
    EXPECT_EQ(2, pkLog->GetLogCount(-1));
}

TEST_F(LogHandlerTest, CountersLastMessagesAndFlush)
{
    LogHandler* pkLog = LogHandler::Get();
    pkLog->Log(2, "first warning");
    pkLog->Log(2, "second warning");
    pkLog->Log(3, "an error");
    EXPECT_EQ(3, pkLog->GetLogCount(-1));

    // Reading a level's last message consumes it: the count for level 2 falls from 2 to 0 and its
    // text becomes empty, while level 3 keeps its count.
    EXPECT_EQ("second warning", pkLog->GetLastLog(2));
    EXPECT_EQ(0, pkLog->GetLogCount(2));
    EXPECT_EQ("", pkLog->GetLastLog(2));
    EXPECT_EQ(1, pkLog->GetLogCount(3));

    pkLog->Log(1, "info");
    // Flush with a level clears only that level, and Flush(-1) clears every counter and last
    // message.
    pkLog->Flush(1);
    EXPECT_EQ(0, pkLog->GetLogCount(1));
    EXPECT_EQ(1, pkLog->GetLogCount(3));

    pkLog->Log(4, "fatal");
    pkLog->Flush(-1);
    EXPECT_EQ(0, pkLog->GetLogCount(-1));
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ("", pkLog->GetLastLog(i)) << i;
    }
}

TEST_F(LogHandlerTest, LevelsOutsideTheTablesAreIgnored)
{
    // Set hands the new handler to the global slot, and the fixture's Terminate releases it.
    RecordingHandler* pkLog = new RecordingHandler;
    LogHandler::Set(pkLog);
    pkLog->SetMinLevel(0);
    // Levels 5, 99 and -1 fall outside the five-entry tables, so they are neither recorded nor
    // counted. Queries for level 5 return 0 and an empty string, and Flush(7) leaves level 2
    // untouched.
    pkLog->Log(5, "too high");
    pkLog->Log(99, "far too high");
    pkLog->Log(-1, "negative");
    EXPECT_TRUE(pkLog->m_kLines.empty());
    EXPECT_EQ(0, pkLog->GetLogCount(-1));
    EXPECT_EQ(0, pkLog->GetLogCount(5));
    EXPECT_EQ("", pkLog->GetLastLog(5));
    pkLog->Log(2, "kept");
    pkLog->Flush(7);
    EXPECT_EQ(1, pkLog->GetLogCount(2));
}

TEST_F(LogHandlerTest, FormatsIntoAtMost255CharactersAndPassesTextThrough)
{
    RecordingHandler* pkLog = new RecordingHandler;
    LogHandler::Set(pkLog);
    std::string kLong(400, 'x');
    // A 400-character argument comes out as the first 255 characters.
    pkLog->Log(1, "%s", kLong.c_str());
    EXPECT_EQ(std::string(255, 'x'), pkLog->GetLastLog(1));

    // Outside text passed as an argument is never read as a format.
    pkLog->Log(3, "%s", "100% %s %n");
    // Both calls were taken at the default minimum of 1, so there are two lines. The second one
    // keeps the "%" text exactly as it was passed.
    ASSERT_EQ(2u, pkLog->m_kLines.size());
    EXPECT_EQ(3, pkLog->m_kLines[1].first);
    EXPECT_EQ("100% %s %n", pkLog->m_kLines[1].second);

    // Formatting follows printf rules, so %f prints six decimals: 2.5 becomes "2.500000".
    pkLog->Log(1, "Time in %s: %f", "a", 2.5);
    EXPECT_EQ("Time in a: 2.500000", pkLog->GetLastLog(1));
}

TEST_F(LogHandlerTest, LogToCurrentReachesTheCurrentHandlerOnlyWhenThereIsOne)
{
    RecordingHandler* pkLog = new RecordingHandler;
    LogHandler::Set(pkLog);
    pkLog->SetMinLevel(2);
    // LogToCurrent formats the text and forwards it to the current handler, which applies its own
    // minimum of 2. Level 1 is dropped, and the long argument is cut to 255 characters as with
    // Log.
    KxWm4::LogToCurrent(1, "below %d", 1);
    KxWm4::LogToCurrent(3, "file %s: %f", "a.png", 0.5);
    std::string kLong(400, 'y');
    KxWm4::LogToCurrent(2, "%s", kLong.c_str());
    ASSERT_EQ(2u, pkLog->m_kLines.size());
    EXPECT_EQ(3, pkLog->m_kLines[0].first);
    EXPECT_EQ("file a.png: 0.500000", pkLog->m_kLines[0].second);
    EXPECT_EQ(std::string(255, 'y'), pkLog->m_kLines[1].second);

    LogHandler::Terminate();
    ASSERT_EQ(nullptr, LogHandler::Get());
    // With no handler installed, the call is expected to do nothing and return normally.
    KxWm4::LogToCurrent(3, "nobody listens %d", 3);
}

TEST_F(LogHandlerTest, ConsoleOutputPrintsOneLinePerTakenMessage)
{
    LogHandler* pkLog = LogHandler::Get();
    EXPECT_FALSE(pkLog->IsConsoleOutputEnabled());
    ::testing::internal::CaptureStdout();
    pkLog->Log(2, "quiet");
    pkLog->SetConsoleOutputEnabled(true);
    EXPECT_TRUE(pkLog->IsConsoleOutputEnabled());
    pkLog->Log(2, "camera %d busy", 1);
    pkLog->Log(0, "dropped");
    std::string kOut = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ("warning: camera 1 busy\n", kOut);
}

TEST_F(LogHandlerTest, SetTakesAndDropsReferences)
{
    bool bDeleted = false;
    // The flag pointer lets the test see when the handler is deleted.
    RecordingHandler* pkHandler = new RecordingHandler(&bDeleted);
    LogHandler::Set(pkHandler);
    EXPECT_EQ(pkHandler, LogHandler::Get());
    EXPECT_EQ(1, pkHandler->GetReferences());

    // Setting the current handler again changes nothing.
    LogHandler::Set(pkHandler);
    EXPECT_EQ(1, pkHandler->GetReferences());

    // A second holder keeps it alive past its replacement.
    pkHandler->IncrementReferences();
    LogHandler::Set(nullptr);
    EXPECT_FALSE(bDeleted);
    EXPECT_EQ(1, pkHandler->GetReferences());
    pkHandler->DecrementReferences();
    EXPECT_TRUE(bDeleted);

    // Null right after a handler releases it and leaves a plain one.
    pkHandler = new RecordingHandler(&bDeleted);
    LogHandler::Set(pkHandler);
    LogHandler::Set(nullptr);
    EXPECT_TRUE(bDeleted);
    // Setting null does not leave the slot empty; a fresh plain handler with the defaults is
    // installed, and only Terminate leaves Get returning null.
    LogHandler* pkPlain = LogHandler::Get();
    ASSERT_NE(nullptr, pkPlain);
    EXPECT_EQ(1, pkPlain->GetReferences());
    EXPECT_EQ(1, pkPlain->GetMinLevel());

    LogHandler::Terminate();
    EXPECT_EQ(nullptr, LogHandler::Get());
}

TEST_F(FileLogHandlerTest, WithoutHeaderTheFileIsUntouchedUntilTheFirstMessage)
{
    WriteFile(m_kFile, "old line\n");
    // The arguments are path, header and keep-open. With no header and not kept open, construction
    // leaves the existing content alone, and each message that passes the filter is appended as
    // "name: text\n" before Log returns.
    FileLogHandler* pkLog = new FileLogHandler(m_kFile.c_str(), nullptr, false);
    LogHandler::Set(pkLog);
    EXPECT_EQ("old line\n", ReadFile(m_kFile));
    pkLog->Log(3, "open failed: %s", "head.kxof");
    pkLog->Log(0, "dropped");
    EXPECT_EQ("old line\nerror: open failed: head.kxof\n", ReadFile(m_kFile));
    pkLog->Log(1, "done");
    EXPECT_EQ("old line\nerror: open failed: head.kxof\ninfo: done\n", ReadFile(m_kFile));
    LogHandler::Terminate();
}

TEST_F(FileLogHandlerTest, HeaderEmptiesTheFileAndOpensItFirst)
{
    WriteFile(m_kFile, "old line\n");
    {
        // A header empties the file and writes the header as its first line at construction,
        // before any message is logged.
        FileLogHandler* pkLog = new FileLogHandler(m_kFile.c_str(), "== Log ==", false);
        LogHandler::Set(pkLog);
        EXPECT_EQ("== Log ==\n", ReadFile(m_kFile));
        pkLog->Log(2, "odd");
        EXPECT_EQ("== Log ==\nwarning: odd\n", ReadFile(m_kFile));
        LogHandler::Terminate();
    }
    // The contents survive the handler being terminated at the end of the inner block.
    EXPECT_EQ("== Log ==\nwarning: odd\n", ReadFile(m_kFile));
}

TEST_F(FileLogHandlerTest, KeptOpenFileIsTruncatedAndWrittenLineByLine)
{
    struct Case
    {
        const char* acHeader;
        const char* acExpectedStart;
    };
    const Case akCases[] = {
        {nullptr, ""},
        {"header", "header\n"},
    };
    // With keep-open set, the old content is gone in both cases, so the file is truncated even
    // when no header is given.
    for (const Case& rkCase : akCases)
    {
        WriteFile(m_kFile, "old line\n");
        FileLogHandler* pkLog = new FileLogHandler(m_kFile.c_str(), rkCase.acHeader, true);
        LogHandler::Set(pkLog);
        pkLog->Log(4, "no camera");
        std::string kExpected = std::string(rkCase.acExpectedStart) + "fatal: no camera\n";
        EXPECT_EQ(kExpected, ReadFile(m_kFile));
        // Releasing the handler closes the file once.
        LogHandler::Set(nullptr);
        // Releasing the handler must not add, drop or duplicate anything in the file.
        EXPECT_EQ(kExpected, ReadFile(m_kFile));
    }
    LogHandler::Terminate();
}

TEST_F(FileLogHandlerTest, UnopenableFileStillCountsAndStoresMessages)
{
    // The parent folders do not exist, so the file cannot be opened. Counting and last-message
    // storage must still work for all four header and keep-open combinations, and the file must
    // never be created.
    fs::path kMissing = m_kDir / "no" / "such" / "folder" / "app.log";
    const struct
    {
        const char* acHeader;
        bool bKeepOpen;
    } akCases[] = {{nullptr, false}, {"header", false}, {"header", true}, {nullptr, true}};
    for (const auto& rkCase : akCases)
    {
        FileLogHandler* pkLog = new FileLogHandler(kMissing.c_str(), rkCase.acHeader,
            rkCase.bKeepOpen);
        LogHandler::Set(pkLog);
        pkLog->Log(3, "lost on disk");
        EXPECT_EQ(1, pkLog->GetLogCount(3));
        EXPECT_EQ("lost on disk", pkLog->GetLastLog(3));
        LogHandler::Set(nullptr);
    }
    EXPECT_FALSE(fs::exists(kMissing));

    // A null path behaves the same.
    FileLogHandler* pkLog = new FileLogHandler(nullptr, "header", false);
    LogHandler::Set(pkLog);
    pkLog->Log(2, "still counted");
    EXPECT_EQ(1, pkLog->GetLogCount(2));
    LogHandler::Terminate();
}
