/*
 * Tests Perf's named timing measures and TimeProfiler's stack of timers. They replace the system
 * clock with TestClock, which returns a global value, so every duration is exact. The fixture
 * resets that time to 0 and installs the clock before starting the engine. It then swaps the
 * engine's plain log handler for a RecordingHandler so reports can be read back, and TearDown
 * stops the engine before restoring the clock. Other tests check the auto-report settings and how
 * each singleton's lifetime follows the engine's start and stop or its first use.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "KxLogHandler.h"
#include "KxPerf.h"
#include "TestSupport.h"
#include "Wm4Main.h"
#include "Wm4System.h"

using KxTest::RecordingHandler;
using KxWm4::LogHandler;
using KxWm4::Perf;
using KxWm4::TimeProfiler;

namespace
{

// Current fake time in seconds; tests move it forward by hand to set each duration.
double gs_dNow = 0.0;

double TestClock()
{
    return gs_dNow;
}

class PerfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gs_dNow = 0.0;
        // The clock is installed before Initialize, so the engine-created singletons read fake
        // time from the start.
        Wm4::System::SetClock(&TestClock);
        Wm4::Main::Initialize();
        m_pkLog = new RecordingHandler;
        LogHandler::Set(m_pkLog);
    }

    void TearDown() override
    {
        Wm4::Main::Terminate();
        Wm4::System::SetClock(nullptr);
    }

    // One timed sample of the measure lasting dSeconds.
    static bool Sample(const std::string& rkId, double dSeconds)
    {
        // End runs even when Start fails, so a running measure is still closed, and the sample
        // counts as good only when both calls succeed.
        bool bStarted = Perf::Edit().Start(rkId);
        gs_dNow += dSeconds;
        return Perf::Edit().End(rkId) && bStarted;
    }

    RecordingHandler* m_pkLog = nullptr;
};

// Exposes the automatic-report settings.
class AutoReportProbe : public KxWm4::PerfAutoReport
{
public:
    // Subclassing exposes the protected auto-report settings that SetAutoReport corrects.
    bool Enabled() const { return m_bAutoReport; }
    int Every() const { return m_iAutoReportEvery; }
    float Ratio() const { return m_fAutoReportRatio; }
};

}

TEST(PerfAutoReport, DefaultsAndCorrectedSettings)
{
    AutoReportProbe kProbe;
    EXPECT_FALSE(kProbe.Enabled());
    EXPECT_EQ(100, kProbe.Every());
    EXPECT_FLOAT_EQ(0.1f, kProbe.Ratio());

    // An interval below 1 falls back to 100, and a ratio outside 0 to 1 falls back to 0.1, as with
    // 2.0 and -0.5. A ratio of 0 is kept. Corrections apply whether or not reporting is enabled.
    const struct
    {
        bool bEnabled;
        int iEvery;
        float fRatio;
        int iExpectedEvery;
        float fExpectedRatio;
    } akCases[] = {
        {true, 0, 2.0f, 100, 0.1f},
        {true, 5, 0.0f, 5, 0.0f},
        {false, 1, 1.0f, 1, 1.0f},
        {true, -3, -0.5f, 100, 0.1f},
        {true, 7, 0.25f, 7, 0.25f},
    };
    for (const auto& rkCase : akCases)
    {
        kProbe.SetAutoReport(rkCase.bEnabled, rkCase.iEvery, rkCase.fRatio);
        EXPECT_EQ(rkCase.bEnabled, kProbe.Enabled());
        EXPECT_EQ(rkCase.iExpectedEvery, kProbe.Every()) << rkCase.iEvery;
        EXPECT_FLOAT_EQ(rkCase.fExpectedRatio, kProbe.Ratio()) << rkCase.fRatio;
    }
}

TEST(PerfLifecycle, EngineCreatesAndDestroysBothSingletons)
{
    int iInit = Wm4::Main::GetInitializerQuantity();
    // Repeat registrations report success without adding initializers.
    EXPECT_TRUE(Perf::RegisterInitialize());
    EXPECT_TRUE(TimeProfiler::RegisterInitialize());
    EXPECT_TRUE(Perf::RegisterTerminate());
    EXPECT_TRUE(TimeProfiler::RegisterTerminate());
    EXPECT_EQ(iInit, Wm4::Main::GetInitializerQuantity());

    // The public singleton pointers are null whenever the engine is stopped.
    EXPECT_EQ(nullptr, Perf::m_pkSingleton);
    EXPECT_EQ(nullptr, TimeProfiler::m_pkSingleton);
    Wm4::Main::Initialize();
    ASSERT_NE(nullptr, Perf::m_pkSingleton);
    ASSERT_NE(nullptr, TimeProfiler::m_pkSingleton);
    EXPECT_EQ(Perf::m_pkSingleton, &Perf::Get());
    EXPECT_EQ(TimeProfiler::m_pkSingleton, &TimeProfiler::Edit());
    Wm4::Main::Terminate();
    EXPECT_EQ(nullptr, Perf::m_pkSingleton);
    EXPECT_EQ(nullptr, TimeProfiler::m_pkSingleton);
}

TEST(PerfLifecycle, UseOutsideTheEngineCreatesTheInstanceOnDemand)
{
    // Edit creates Perf on first use even outside the engine. With no log handler the report goes
    // nowhere, and Pop on TimeProfiler's empty stack returns 0.
    ASSERT_EQ(nullptr, Perf::m_pkSingleton);
    // No handler is installed either: the report is simply not logged.
    EXPECT_TRUE(Perf::Edit().Start("early"));
    EXPECT_TRUE(Perf::Edit().End("early"));
    Perf::Get().Report("early");
    EXPECT_EQ(0.0, TimeProfiler::Edit().Pop());
    Perf* pkEarly = Perf::m_pkSingleton;

    // The engine keeps the instance it finds.
    Wm4::Main::Initialize();
    EXPECT_EQ(pkEarly, Perf::m_pkSingleton);
    // Terminate destroys both singletons, including ones created on demand before Initialize.
    Wm4::Main::Terminate();
    EXPECT_EQ(nullptr, Perf::m_pkSingleton);
    EXPECT_EQ(nullptr, TimeProfiler::m_pkSingleton);
}

TEST_F(PerfTest, StartAndEndPairs)
{
    Perf& rkPerf = Perf::Edit();
    EXPECT_TRUE(rkPerf.Start("a"));
    // A measure already running cannot start again, an unknown id cannot end, and GetTime of an
    // unknown id is 0.
    EXPECT_FALSE(rkPerf.Start("a"));
    EXPECT_FALSE(rkPerf.End("b"));
    EXPECT_EQ(0.0, rkPerf.GetTime("b"));
    gs_dNow = 1.5;
    EXPECT_TRUE(rkPerf.End("a"));
    EXPECT_FALSE(rkPerf.End("a"));
    EXPECT_DOUBLE_EQ(1.5, rkPerf.GetTime("a"));
}

TEST_F(PerfTest, AverageOfSamples)
{
    ASSERT_TRUE(Sample("a", 1.0));
    ASSERT_TRUE(Sample("a", 3.0));
    EXPECT_DOUBLE_EQ(2.0, Perf::Get().GetTime("a"));
    // A third sample weighs one third: the count was 2.
    ASSERT_TRUE(Sample("a", 5.0));
    // The new average is (2 × 2 + 5) / 3 = 3.
    EXPECT_DOUBLE_EQ(3.0, Perf::Get().GetTime("a"));
    // Auto-report is off by default, so nothing is logged.
    EXPECT_TRUE(m_pkLog->m_kLines.empty());
}

TEST_F(PerfTest, AutoReportLogsAndRestartsWithOneSample)
{
    Perf::Edit().SetAutoReport(true, 2, 0.1f);
    ASSERT_TRUE(Sample("a", 1.0));
    ASSERT_TRUE(Sample("a", 2.0));
    EXPECT_TRUE(m_pkLog->m_kLines.empty());
    // With an interval of 2, the report fires on the sample that arrives once the count has
    // reached 2. It logs the average of 1, 2 and 3, which is 2, at level 1 and then resets the
    // measure to 0.
    ASSERT_TRUE(Sample("a", 3.0));
    ASSERT_EQ(1u, m_pkLog->m_kLines.size());
    EXPECT_EQ(1, m_pkLog->m_kLines[0].first);
    EXPECT_EQ("Time in a: 2.000000", m_pkLog->m_kLines[0].second);
    EXPECT_EQ(0.0, Perf::Get().GetTime("a"));

    // The restarted average counts as one sample of 0.
    ASSERT_TRUE(Sample("a", 4.0));
    // The reset leaves one sample of 0, so adding 4 gives (0 + 4) / 2 = 2. The next sample finds a
    // count of 2 and reports again.
    EXPECT_DOUBLE_EQ(2.0, Perf::Get().GetTime("a"));
    ASSERT_TRUE(Sample("a", 4.0));
    EXPECT_EQ(2u, m_pkLog->m_kLines.size());
}

TEST_F(PerfTest, SettingsReachExistingMeasures)
{
    ASSERT_TRUE(Sample("x", 1.0));
    ASSERT_TRUE(Sample("x", 1.0));
    Perf::Edit().SetAutoReport(true, 2, 0.5f);
    // The new settings reach "x", which already held two samples, so this third sample reports.
    ASSERT_TRUE(Sample("x", 1.0));
    EXPECT_EQ(1u, m_pkLog->m_kLines.size());

    Perf::Edit().SetAutoReport(false, 2, 0.5f);
    for (int i = 0; i < 5; i++)
    {
        ASSERT_TRUE(Sample("x", 1.0));
        // Turning auto-report off stops reports both for "x" and for the newly created "new".
        ASSERT_TRUE(Sample("new", 1.0));
    }
    EXPECT_EQ(1u, m_pkLog->m_kLines.size());
}

TEST_F(PerfTest, ReportsByIdAndAll)
{
    ASSERT_TRUE(Sample("zeta", 0.25));
    ASSERT_TRUE(Sample("PROCESS", 0.5));

    // An unknown id logs a level 2 message.
    Perf::Get().Report("unknown");
    EXPECT_EQ(0.0, Perf::Get().GetTime("unknown"));
    Perf::Get().Report("zeta");
    // The full report lists PROCESS before zeta, even though zeta was measured first.
    Perf::Get().Report();

    const std::vector<std::pair<int, std::string>> kExpected = {
        {2, "Time mesure id \"unknown\" undefined."},
        {1, "Time in zeta: 0.250000"},
        {1, "Time in PROCESS: 0.500000"},
        {1, "Time in zeta: 0.250000"},
    };
    EXPECT_EQ(kExpected, m_pkLog->m_kLines);
    // Report and GetTime create nothing.
    m_pkLog->m_kLines.clear();
    // Still two lines, so the unknown id was never added as a measure.
    Perf::Get().Report();
    EXPECT_EQ(2u, m_pkLog->m_kLines.size());
}

TEST_F(PerfTest, TimeProfilerNestsAndToleratesAnEmptyStack)
{
    TimeProfiler& rkProfiler = TimeProfiler::Edit();
    EXPECT_EQ(0.0, rkProfiler.Pop());
    gs_dNow = 10.0;
    rkProfiler.Push();
    gs_dNow = 11.0;
    rkProfiler.Push();
    gs_dNow = 13.0;
    // Each Pop returns the time since its matching Push, innermost first: 13 − 11 = 2, then 16 −
    // 10 = 6, and 0 once the stack is empty.
    EXPECT_DOUBLE_EQ(2.0, rkProfiler.Pop());
    gs_dNow = 16.0;
    EXPECT_DOUBLE_EQ(6.0, rkProfiler.Pop());
    EXPECT_EQ(0.0, rkProfiler.Pop());
}
