// Named running-average timers and a stack of nested start times, both
// process-wide and driven by the engine clock (Wm4::System::GetTime).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace KxWm4
{

// Automatic-report settings shared by the timer set and each of its
// measures.
class PerfAutoReport
{
public:
    PerfAutoReport();
    PerfAutoReport(const PerfAutoReport&) = default;
    PerfAutoReport& operator=(const PerfAutoReport&) = default;

    // every < 1 becomes 100; a ratio outside [0, 1] becomes 0.1.
    virtual void SetAutoReport(bool bEnabled, int iEvery, float fRatio);

protected:
    ~PerfAutoReport() = default;

    bool m_bAutoReport;
    int m_iAutoReportEvery;
    float m_fAutoReportRatio;
};

// One named measure: the mean of the durations between Start and End.
class CTimeMeasure : public PerfAutoReport
{
public:
    explicit CTimeMeasure(const std::string& rkName);
    virtual ~CTimeMeasure();

    friend class Perf;

    std::string m_kName;
    bool m_bRunning;
    double m_dAverage;
    int m_iCount;
    double m_dStart;
};

class Perf final : public PerfAutoReport
{
public:
    // The instance. Normally created by Wm4::Main::Initialize; a use outside
    // the engine's lifetime creates it on demand rather than reaching
    // through a null pointer.
    static const Perf& Get()
    {
        if (!m_pkSingleton)
        {
            Initialize();
        }
        return *m_pkSingleton;
    }

    static Perf& Edit()
    {
        if (!m_pkSingleton)
        {
            Initialize();
        }
        return *m_pkSingleton;
    }

    // Applies the settings here and to every existing measure.
    virtual void SetAutoReport(bool bEnabled, int iEvery, float fRatio) override;

    // False when the measure is already running.
    bool Start(const std::string& rkId);
    // False when the measure is not running. Logs the average at level 1
    // and restarts it when automatic reports are on and more than "every"
    // samples were taken.
    bool End(const std::string& rkId);
    // The average duration of the measure in seconds; 0 when there is none.
    double GetTime(const std::string& rkId) const;
    // Logs the average of the measure (level 1), or a warning when the
    // measure does not exist.
    void Report(const std::string& rkId) const;
    // Logs the average of every measure, in id order.
    void Report() const;

    // Creates the instance when there is none.
    static void Initialize();
    static void Terminate();
    static bool RegisterInitialize();
    static bool RegisterTerminate();

    static Perf* m_pkSingleton;

protected:
    Perf();
    ~Perf();
    Perf(const Perf&) = delete;
    Perf& operator=(const Perf&) = delete;

    // The measure of the id; when absent and bCreate is set, a new one with
    // this object's automatic-report settings. Null otherwise.
    CTimeMeasure* GetMesure(const std::string& rkId, bool bCreate);

    static void LogAverage(const CTimeMeasure& rkMesure);

    std::map<std::string, CTimeMeasure*> m_kMesures;

    static bool ms_bInitializeRegistered;
    static bool ms_bTerminateRegistered;
};

class TimeProfiler
{
public:
    static const TimeProfiler& Get()
    {
        if (!m_pkSingleton)
        {
            Initialize();
        }
        return *m_pkSingleton;
    }

    static TimeProfiler& Edit()
    {
        if (!m_pkSingleton)
        {
            Initialize();
        }
        return *m_pkSingleton;
    }

    // Records the current time.
    void Push();
    // Seconds since the matching Push, whose time is removed; 0 when no
    // time is on the stack.
    double Pop();

    // Creates the instance when there is none.
    static void Initialize();
    static void Terminate();
    static bool RegisterInitialize();
    static bool RegisterTerminate();

    static TimeProfiler* m_pkSingleton;

protected:
    TimeProfiler();
    ~TimeProfiler();
    TimeProfiler(const TimeProfiler&) = delete;
    TimeProfiler& operator=(const TimeProfiler&) = delete;

    std::vector<double> m_kStartTimes;

    static bool ms_bInitializeRegistered;
    static bool ms_bTerminateRegistered;
};

}

// Every module that includes this header queues both singletons with the
// engine's start and stop (only the first call of each does anything).
namespace
{
[[maybe_unused]] const bool gs_bKxPerfInitializeRegistered =
    KxWm4::Perf::RegisterInitialize();
[[maybe_unused]] const bool gs_bKxPerfTerminateRegistered =
    KxWm4::Perf::RegisterTerminate();
[[maybe_unused]] const bool gs_bKxTimeProfilerInitializeRegistered =
    KxWm4::TimeProfiler::RegisterInitialize();
[[maybe_unused]] const bool gs_bKxTimeProfilerTerminateRegistered =
    KxWm4::TimeProfiler::RegisterTerminate();
}
