// The pose track file: byte-exact text against a hand-written golden file,
// the same bytes under a German number locale, read back to six decimals,
// and a table of truncated and malformed files.
#include "KxPoseTrack.h"
#include "KxWm4TestSupport.h"
#include "SaveFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using Kx::PoseTrack;
using KxWm4::ARPose;

namespace
{

// The six values go to ARPose::Set in the order they appear in a track line after the frame index,
// so a pose built here prints back as its own arguments.
ARPose MakePose(float fRx, float fRz, float fTy, float fX, float fY, float fAngle)
{
    float afV[6] = {fRx, fRz, fTy, fX, fY, fAngle};
    ARPose kPose;
    kPose.Set(afV);
    return kPose;
}

// Binary mode keeps carriage returns and every byte, so the comparison with GOLDEN is byte for
// byte.
std::string ReadAll(const std::string& rkPath)
{
    std::ifstream kIn(rkPath, std::ios::binary);
    std::stringstream kText;
    kText << kIn.rdbuf();
    return kText.str();
}

void WriteAll(const std::string& rkPath, const std::string& rkText)
{
    std::ofstream kOut(rkPath, std::ios::binary | std::ios::trunc);
    kOut << rkText;
}

// The process id in the name keeps test programs run in parallel from sharing a temporary file.
std::string TempPath(const std::string& rkName)
{
    return testing::TempDir() + "kx_posetrack_" + std::to_string(getpid()) + "_" + rkName;
}

// Frames 1 and 3 recorded out of five; written by hand from the format.
const std::map<int, ARPose>& GoldenPoses()
{
    // Built once on first call; both the golden test and the German test compare against these
    // same poses.
    static const std::map<int, ARPose> s_kPoses = {
        {1, MakePose(0.125f, -0.25f, 45.5f, 300.25f, 200.5f, 0.0625f)},
        {3, MakePose(-0.5f, 0.75f, 52.0f, 310.0f, 180.125f, -0.03125f)}};
    return s_kPoses;
}

// Expected bytes for stop frame 5 with poses recorded at frames 1 and 3. The last column is 1 only
// on recorded frames. Frame 0, before any recorded pose, holds a default pose. Frames 2 and 4
// repeat the pose recorded before them with flag 0. Every number has six decimals and a point,
// whatever the locale.
const char* const GOLDEN =
    "0 -0.000000 -0.000000 0.000000 320.000000 240.000000 0.000000 0\n"
    "1 0.125000 -0.250000 45.500000 300.250000 200.500000 0.062500 1\n"
    "2 0.125000 -0.250000 45.500000 300.250000 200.500000 0.062500 0\n"
    "3 -0.500000 0.750000 52.000000 310.000000 180.125000 -0.031250 1\n"
    "4 -0.500000 0.750000 52.000000 310.000000 180.125000 -0.031250 0\n";

// Switches the process to a German locale (decimal comma) for the scope:
// the installed one, or one compiled with localedef into the build tree
// once and reused.
class GermanLocale
{
public:
    // Tries the installed locale first. Only when that fails does it build one under
    // KX_TEST_LOCALE_DIR and point the C library there.
    GermanLocale()
    {
        // setlocale's returned text may be overwritten by the next call, so it is copied into a
        // std::string before anything changes the locale.
        m_kPrevious = std::setlocale(LC_ALL, nullptr);
        if (TrySet())
        {
            return;
        }
        const std::string kDir = KX_TEST_LOCALE_DIR;
        const std::string kTarget = kDir + "/de_DE.UTF-8";
        struct stat kStat;
        // An existing target is reused as is, so localedef runs at most once per build tree.
        if (::stat(kTarget.c_str(), &kStat) != 0)
        {
            // Built under a private name, then renamed: parallel test
            // programs never see half a locale.
            const std::string kTemp = kDir + "/de_DE.UTF-8.tmp" + std::to_string(getpid());
            // mv -T renames the finished temporary directory onto the target. The trailing rm runs
            // whatever happened before it, removing the temporary directory if it was not moved.
            const std::string kCommand = "mkdir -p '" + kDir + "' && localedef -i de_DE -f UTF-8 '"
                + kTemp + "' >/dev/null 2>&1 && mv -T '" + kTemp + "' '" + kTarget
                + "' 2>/dev/null; rm -rf '" + kTemp + "'";
            if (std::system(kCommand.c_str()) != 0)
            {
                m_kWhy = "localedef could not build de_DE.UTF-8";
            }
        }
        // LOCPATH is set even when building failed, so a locale that another process built can
        // still be found by the second TrySet.
        setenv("LOCPATH", kDir.c_str(), 1);
        // An earlier, more specific reason is kept rather than overwritten.
        if (!TrySet() && m_kWhy.empty())
        {
            m_kWhy = "no de_DE.UTF-8 locale can be made here";
        }
    }
    // Restores the locale saved on construction, also when the test skips or fails, so later tests
    // run under the usual locale.
    ~GermanLocale() { std::setlocale(LC_ALL, m_kPrevious.c_str()); }

    bool IsActive() const { return m_bActive; }
    const std::string& Why() const { return m_kWhy; }

private:
    // A successful setlocale is not enough. The locale counts as active only if printf really
    // writes a decimal comma, for example 0.5 printed as "0,5".
    bool TrySet()
    {
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        {
            return false;
        }
        char acText[16];
        std::snprintf(acText, sizeof(acText), "%.1f", 0.5);
        m_bActive = std::string(acText) == "0,5";
        return m_bActive;
    }

    std::string m_kPrevious;
    std::string m_kWhy;
    // False until TrySet has seen the decimal comma; the German test skips on false.
    bool m_bActive = false;
};

TEST(PoseTrack, WritesTheGoldenFile)
{
    const std::string kPath = TempPath("golden.txt");
    // Stop frame 5 yields lines for frames 0 to 4.
    ASSERT_TRUE(PoseTrack::Save(kPath, GoldenPoses(), 5));
    EXPECT_EQ(ReadAll(kPath), GOLDEN);
    std::remove(kPath.c_str());
}

TEST(PoseTrack, GermanLocaleWritesAndReadsTheSameBytes)
{
    // Switches the whole process for this test's scope, so both Save and Load run under the
    // decimal comma.
    GermanLocale kGerman;
    if (!kGerman.IsActive())
    {
        GTEST_SKIP() << kGerman.Why();
    }
    const std::string kPath = TempPath("german.txt");
    ASSERT_TRUE(PoseTrack::Save(kPath, GoldenPoses(), 5));
    EXPECT_EQ(ReadAll(kPath), GOLDEN);

    std::vector<ARPose> kPoses;
    ASSERT_TRUE(PoseTrack::Load(kPath, kPoses));
    ASSERT_EQ(kPoses.size(), 5u);
    // The pose each line should read back as: -1 is the default pose of frame 0, and frames 2 and
    // 4 carry the poses of 1 and 3.
    const int aiSource[5] = {-1, 1, 1, 3, 3};
    for (int i = 0; i < 5; i++)
    {
        float afRead[6], afWritten[6];
        kPoses[i].Get(afRead);
        (aiSource[i] < 0 ? ARPose() : GoldenPoses().at(aiSource[i])).Get(afWritten);
        for (int j = 0; j < 6; j++)
        {
            // The tolerance scales with the value but never drops below 1e-6. For 300.25 it is
            // about 3e-4, covering float rounding of six written decimals.
            EXPECT_NEAR(afRead[j], afWritten[j], 1e-6 * std::max(1.0f, std::fabs(afWritten[j])))
                << "frame " << i << " value " << j;
        }
    }
    std::remove(kPath.c_str());
}

TEST(PoseTrack, FramesBeforeAndBetweenRecordedOnes)
{
    // Stop frame 3, only frame 1 recorded.
    const std::string kPath = TempPath("three.txt");
    std::map<int, ARPose> kPoses = {{1, MakePose(0.5f, 0.25f, 40.0f, 100.0f, 50.0f, 1.0f)}};
    // Stop frame 3 gives frames 0, 1 and 2, with frame 2 repeating frame 1's pose with flag 0.
    ASSERT_TRUE(PoseTrack::Save(kPath, kPoses, 3));
    EXPECT_EQ(ReadAll(kPath),
        "0 -0.000000 -0.000000 0.000000 320.000000 240.000000 0.000000 0\n"
        "1 0.500000 0.250000 40.000000 100.000000 50.000000 1.000000 1\n"
        "2 0.500000 0.250000 40.000000 100.000000 50.000000 1.000000 0\n");
    // Poses recorded at or past the stop frame are not written.
    kPoses[3] = ARPose();
    // Stop frame 2 drops both frame 2 and the pose recorded at frame 3.
    ASSERT_TRUE(PoseTrack::Save(kPath, kPoses, 2));
    EXPECT_EQ(ReadAll(kPath),
        "0 -0.000000 -0.000000 0.000000 320.000000 240.000000 0.000000 0\n"
        "1 0.500000 0.250000 40.000000 100.000000 50.000000 1.000000 1\n");
    // No stop frame: an empty file.
    for (int iStop : {0, -1})
    {
        // A stop frame of 0 or below still counts as a successful save, and the file exists with
        // size 0.
        ASSERT_TRUE(PoseTrack::Save(kPath, kPoses, iStop));
        struct stat kStat;
        ASSERT_EQ(::stat(kPath.c_str(), &kStat), 0);
        EXPECT_EQ(kStat.st_size, 0);
    }
    std::remove(kPath.c_str());
}

TEST(PoseTrack, SaveThatCannotWriteFails)
{
    const std::string kDir = TempPath("dir");
    ::mkdir(kDir.c_str(), 0700);
    const std::string kFifo = TempPath("fifo");
    // The named pipe is created fresh each run; it is removed at the end along with the directory.
    ASSERT_EQ(::mkfifo(kFifo.c_str(), 0600), 0);
    // A folder, a missing folder and a named pipe (which would block).
    for (const std::string& rkPath : {kDir, kDir + "/missing/track.txt", kFifo})
    {
        EXPECT_FALSE(PoseTrack::Save(rkPath, GoldenPoses(), 5)) << rkPath;
    }
    // A device is not a track file either (writing /dev/full would fail).
    EXPECT_FALSE(PoseTrack::Save("/dev/full", GoldenPoses(), 5));
    std::vector<ARPose> kPoses;
    testing::internal::CaptureStdout();
    // Load returns false on a directory, a pipe and a missing file. Only the missing file prints a
    // message, which is checked below.
    EXPECT_FALSE(PoseTrack::Load(kDir, kPoses));
    EXPECT_FALSE(PoseTrack::Load(kFifo, kPoses));
    EXPECT_FALSE(PoseTrack::Load(kDir + "/none.txt", kPoses));
    const std::string kOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(kOut.find("file " + kDir + "/none.txt doesn't exist\n"), std::string::npos);
    EXPECT_TRUE(kPoses.empty());
    std::remove(kFifo.c_str());
    ::rmdir(kDir.c_str());
}

TEST(PoseTrack, SaveKeepsTheEarlierFileUnderFaults)
{
    // A long recording, every third frame recorded.
    std::map<int, ARPose> kPoses;
    // A thousand poses, at frames 0, 3, … 2997; with stop frame 3000 the file has 3000 lines.
    for (int i = 0; i < 3000; i += 3)
    {
        kPoses[i] = MakePose(0.001f * i, -0.002f * i, 40.0f + 0.01f * i, 320.0f - 0.05f * i,
            240.0f + 0.03f * i, 0.0001f * i);
    }
    // Each case pairs a file name with a callback that saves to the path it is given.
    std::vector<SaveFaults::SaveCase> kCases = {
        {"track.txt", [&](const std::string& rkPath) {
             return PoseTrack::Save(rkPath, kPoses, 3000);
         }},
    };
    // The engine started, as in the program, so that failed saves are logged.
    Wm4::Main::Initialize();
    const bool bAllRun = SaveFaults::CheckEveryFault(kCases, &KxWm4Test::LastLoggedError);
    Wm4::Main::Terminate();
    if (!bAllRun)
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}

TEST(PoseTrack, MalformedFilesEndTheReading)
{
    const std::string kGood = "0 0.1 0.2 40 300 200 0.01 1\n";
    const std::string kGood1 = "1 0.1 0.2 40 300 200 0.01 1\n";
    // Five thousand digits make one field long enough to push its line past the 1024-character
    // limit.
    const std::string kLong(5000, '1');
    // Lines ended by a lone carriage return.
    auto kCr = [](std::string kText)
    {
        // Turns every line feed into a lone carriage return.
        std::replace(kText.begin(), kText.end(), '\n', '\r');
        return kText;
    };
    // Poses is how many poses Load should return. BadLine is the zero-based line where reading
    // stops, or -1 when every line is read. ErrorIci counts "error ici" lines printed to standard
    // output.
    struct Case
    {
        const char* Name;
        std::string Text;
        size_t Poses;
        int BadLine;
        int ErrorIci;
        const char* Why;  // the warning's account of what is wrong with the bad line
    };
    // The NUL case passes an explicit length so the embedded NUL stays in the text. In the last
    // case every line is read, yet one "error ici" is expected and no warning.
    const Case akCases[] = {
        {"empty file", "", 0, -1, 0, nullptr},
        {"good lines", kGood + kGood1, 2, -1, 0, nullptr},
        {"last line without its line end", kGood + "1 0.1 0.2 40 300 200 0.01 1", 2, -1, 0,
            nullptr},
        {"Windows line ends", "0 0.1 0.2 40 300 200 0.01 1\r\n1 0 0 40 300 200 0 0\r\n", 2, -1,
            0, nullptr},
        // The numbers are separated by white space whatever ends the lines.
        {"carriage returns alone", kCr(kGood + kGood1 + "2 0 0 40 300 200 0 0\n"), 3, -1, 0,
            nullptr},
        {"carriage returns alone, the last line without", kCr(kGood + kGood1)
            + "2 0 0 40 300 200 0 0", 3, -1, 0, nullptr},
        {"carriage returns alone, truncated in the middle", kCr(kGood + "1 0.1 0.2\n" + kGood1),
            1, 1, 0, "field 4 (Ty) is missing"},
        {"truncated in the middle", kGood + "1 0.1 0.2\n" + kGood1, 1, 1, 0,
            "field 4 (Ty) is missing"},
        {"truncated at the end", kGood + "1 0.1 0.2 40", 1, 1, 0, "field 5 (2D x) is missing"},
        {"flag missing", kGood + "1 0.1 0.2 40 300 200 0.01\n", 1, 1, 0,
            "field 8 (recorded flag) is missing"},
        {"a field too many", kGood + "1 0.1 0.2 40 300 200 0.01 1 7\n", 1, 1, 0,
            "more than eight fields"},
        {"decimal comma", kGood + "1 0,1 0,2 40 300 200 0,01 1\n", 1, 1, 0,
            "field 2 (Rx) is not a finite float number"},
        {"letters in a number", kGood + "1 0.1x 0.2 40 300 200 0.01 1\n", 1, 1, 0,
            "field 2 (Rx) is not a finite float number"},
        {"not a number", kGood + "1 nan 0.2 40 300 200 0.01 1\n", 1, 1, 0,
            "field 2 (Rx) is not a finite float number"},
        {"infinity", kGood + "1 0.1 inf 40 300 200 0.01 1\n", 1, 1, 0,
            "field 3 (Rz) is not a finite float number"},
        {"beyond float range", kGood + "1 0.1 0.2 1e39 300 200 0.01 1\n", 1, 1, 0,
            "field 4 (Ty) is not a finite float number"},
        {"frame index beyond int", kGood + "99999999999 0 0 40 300 200 0 1\n", 1, 1, 0,
            "field 1 (frame index) is not a whole number of int range"},
        {"flag not a whole number", kGood + "1 0.1 0.2 40 300 200 0.01 1.5\n", 1, 1, 0,
            "field 8 (recorded flag) is not a whole number of int range"},
        {"blank line", kGood + "\n" + kGood1, 1, 1, 0, "field 1 (frame index) is missing"},
        {"line too long", kGood + "1 0.1 0.2 40 300 200 0.01 " + kLong + "\n" + kGood1, 1, 1,
            0, "it is longer than 1024 characters"},
        {"NUL inside a line", kGood + std::string("1 0.1\0 0.2 40 300 200 0.01 1\n", 30), 1, 1,
            0, "it holds a NUL character"},
        {"second line says frame 5", kGood + "5 0.1 0.2 40 300 200 0.01 1\n"
            + "2 0.1 0.2 40 300 200 0.01 1\n", 3, -1, 1, nullptr},
    };
    const std::string kPath = TempPath("malformed.txt");
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        WriteAll(kPath, rkCase.Text);
        std::vector<ARPose> kPoses;
        // -2 is neither a line index nor -1, so each case shows that Load wrote its own value.
        int iBad = -2;
        KxWm4Test::LogCapture kLog;
        testing::internal::CaptureStdout();
        const bool bLoaded = PoseTrack::Load(kPath, kPoses, &iBad);
        const std::string kOut = testing::internal::GetCapturedStdout();
        // Load returns true for every case: a stopped reading keeps the poses read before the bad
        // line.
        EXPECT_TRUE(bLoaded);
        EXPECT_EQ(kPoses.size(), rkCase.Poses);
        EXPECT_EQ(iBad, rkCase.BadLine);
        int iErrors = 0;
        // Each search starts one character past the last hit, so every "error ici" line is counted
        // once.
        for (size_t uiAt = kOut.find("error ici\n"); uiAt != std::string::npos;
             uiAt = kOut.find("error ici\n", uiAt + 1))
        {
            iErrors++;
        }
        EXPECT_EQ(iErrors, rkCase.ErrorIci);
        // A reading that stops says where and why; one that reads every
        // line says nothing.
        if (rkCase.Why)
        {
            EXPECT_TRUE(kLog->Has(2, "Pose track file " + kPath + ": reading stopped at line "
                + std::to_string(rkCase.BadLine + 1) + " (poses read: "
                + std::to_string(rkCase.Poses) + "): " + rkCase.Why)) << kLog->Dump();
        }
        else
        {
            EXPECT_TRUE(kLog->m_kLines.empty()) << kLog->Dump();
        }
        // Whatever was read is a whole line: the first pose of every case
        // that read one is the good line's.
        if (!kPoses.empty())
        {
            float afV[6];
            kPoses[0].Get(afV);
            EXPECT_NEAR(afV[0], 0.1f, 1e-6f);
            EXPECT_NEAR(afV[2], 40.0f, 1e-6f);
            EXPECT_NEAR(afV[5], 0.01f, 1e-6f);
        }
    }
    std::remove(kPath.c_str());
}

TEST(PoseTrack, LinesParseStrictly)
{
    PoseTrack::Line kLine;
    // A trailing line feed is accepted, and the fields land in Frame, Values and Recorded.
    ASSERT_TRUE(PoseTrack::Parse("7 -0.5 0.25 45 320.5 240.25 -0.125 0\n", kLine));
    EXPECT_EQ(kLine.Frame, 7);
    EXPECT_EQ(kLine.Values[0], -0.5f);
    EXPECT_EQ(kLine.Values[4], 240.25f);
    EXPECT_EQ(kLine.Recorded, 0);
    // Format writes every value with six decimals and ends the line with a line feed.
    EXPECT_EQ(PoseTrack::Format(kLine),
        "7 -0.500000 0.250000 45.000000 320.500000 240.250000 -0.125000 0\n");
    // A rejected line leaves the output as it was.
    PoseTrack::Line kKept = kLine;
    // Only four fields, so Parse fails, and the checks below confirm kLine still holds the earlier
    // values.
    EXPECT_FALSE(PoseTrack::Parse("8 1 2 3", kLine));
    EXPECT_EQ(kLine.Frame, kKept.Frame);
    EXPECT_EQ(kLine.Values[0], kKept.Values[0]);
}

}
