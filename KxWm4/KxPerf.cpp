/*
 * Implements the named timer set (Perf) and the stack of nested start times (TimeProfiler), each a
 * single instance created on first use or by the engine's initializers and deleted by its
 * terminators. Perf owns one heap CTimeMeasure per id in a map, made on the first Start or End of
 * that id with the set's current automatic-report settings. Start stamps the engine time, End
 * folds the elapsed seconds into a running mean and may log and restart it, and the Report calls
 * log through LogToCurrent.
 */
#include "KxPerf.h"

#include "KxLogHandler.h"
#include "Wm4Main.h"
#include "Wm4System.h"

namespace KxWm4
{

namespace
{
const int DEFAULT_EVERY = 100;
const float DEFAULT_RATIO = 0.1f;
}

//----------------------------------------------------------------------------
// PerfAutoReport
//----------------------------------------------------------------------------

PerfAutoReport::PerfAutoReport()
    : m_bAutoReport(false),
      m_iAutoReportEvery(DEFAULT_EVERY),
      m_fAutoReportRatio(DEFAULT_RATIO)
{
}

void PerfAutoReport::SetAutoReport(bool bEnabled, int iEvery, float fRatio)
{
    m_bAutoReport = bEnabled;
    // Validation happens here, so Perf::SetAutoReport can pass the cleaned members on to its
    // measures.
    m_iAutoReportEvery = (iEvery >= 1) ? iEvery : DEFAULT_EVERY;
    // Written so that NaN falls back to the default too.
    m_fAutoReportRatio = (fRatio >= 0.0f && fRatio <= 1.0f) ? fRatio : DEFAULT_RATIO;
}

//----------------------------------------------------------------------------
// CTimeMeasure
//----------------------------------------------------------------------------

CTimeMeasure::CTimeMeasure(const std::string& rkName)
    : m_kName(rkName),
      m_bRunning(false),
      m_dAverage(0.0),
      m_iCount(0),
      m_dStart(0.0)
{
}

CTimeMeasure::~CTimeMeasure()
{
}

//----------------------------------------------------------------------------
// Perf
//----------------------------------------------------------------------------

Perf* Perf::m_pkSingleton = nullptr;
// These flags keep a registration from being queued twice when many modules include the header and
// each calls the Register functions.
bool Perf::ms_bInitializeRegistered = false;
bool Perf::ms_bTerminateRegistered = false;

Perf::Perf()
{
}

Perf::~Perf()
{
    // The map owns every measure; they are deleted only here, with the instance.
    for (auto& rkEntry : m_kMesures)
    {
        delete rkEntry.second;
    }
}

void Perf::SetAutoReport(bool bEnabled, int iEvery, float fRatio)
{
    // The base call validates first and the loop copies the validated members, so an out-of-range
    // argument reaches each measure as its default.
    PerfAutoReport::SetAutoReport(bEnabled, iEvery, fRatio);
    for (auto& rkEntry : m_kMesures)
    {
        rkEntry.second->SetAutoReport(m_bAutoReport, m_iAutoReportEvery,
            m_fAutoReportRatio);
    }
}

bool Perf::Start(const std::string& rkId)
{
    CTimeMeasure* pkMesure = GetMesure(rkId, true);
    if (pkMesure->m_bRunning)
    {
        return false;
    }
    pkMesure->m_bRunning = true;
    pkMesure->m_dStart = Wm4::System::GetTime();
    return true;
}

bool Perf::End(const std::string& rkId)
{
    // End also creates the measure, so End on an unknown id leaves an idle measure behind and
    // returns false.
    CTimeMeasure* pkMesure = GetMesure(rkId, true);
    if (!pkMesure->m_bRunning)
    {
        return false;
    }
    pkMesure->m_bRunning = false;
    double dDuration = Wm4::System::GetTime() - pkMesure->m_dStart;
    // Incremental mean, e.g. average 2.0 over 3 samples and a duration of 6.0 gives (6 + 3 * 2) /
    // 4 = 3.0.
    pkMesure->m_dAverage = (dDuration + pkMesure->m_iCount * pkMesure->m_dAverage) /
        (pkMesure->m_iCount + 1);
    pkMesure->m_iCount++;

    // With every at 100, the report comes at the End that brings the count to 101.
    if (pkMesure->m_bAutoReport && pkMesure->m_iCount > pkMesure->m_iAutoReportEvery)
    {
        LogAverage(*pkMesure);
        // The restarted average counts as one sample.
        pkMesure->m_dAverage = 0.0;
        pkMesure->m_iCount = 1;
    }
    return true;
}

double Perf::GetTime(const std::string& rkId) const
{
    auto kIter = m_kMesures.find(rkId);
    // Unlike Start and End, this lookup never creates a measure.
    return (kIter != m_kMesures.end()) ? kIter->second->m_dAverage : 0.0;
}

void Perf::Report(const std::string& rkId) const
{
    auto kIter = m_kMesures.find(rkId);
    if (kIter != m_kMesures.end())
    {
        LogAverage(*kIter->second);
        return;
    }
    // Level 2 here against level 1 for the averages.
    LogToCurrent(2, "Time mesure id \"%s\" undefined.", rkId.c_str());
}

void Perf::Report() const
{
    for (const auto& rkEntry : m_kMesures)
    {
        LogAverage(*rkEntry.second);
    }
}

CTimeMeasure* Perf::GetMesure(const std::string& rkId, bool bCreate)
{
    auto kIter = m_kMesures.find(rkId);
    if (kIter != m_kMesures.end())
    {
        return kIter->second;
    }
    // Without bCreate the map is left untouched.
    if (!bCreate)
    {
        return nullptr;
    }
    CTimeMeasure* pkMesure = new CTimeMeasure(rkId);
    pkMesure->SetAutoReport(m_bAutoReport, m_iAutoReportEvery, m_fAutoReportRatio);
    m_kMesures[rkId] = pkMesure;
    return pkMesure;
}

void Perf::LogAverage(const CTimeMeasure& rkMesure)
{
    LogToCurrent(1, "Time in %s: %f", rkMesure.m_kName.c_str(), rkMesure.m_dAverage);
}

void Perf::Initialize()
{
    if (!m_pkSingleton)
    {
        // Get and Edit call this lazily, and the engine's initializer may call it too; either way
        // only the first call allocates.
        m_pkSingleton = new Perf;
    }
}

void Perf::Terminate()
{
    delete m_pkSingleton;
    // Nulling lets a later Get or Edit build a fresh, empty instance instead of using the freed
    // one.
    m_pkSingleton = nullptr;
}

bool Perf::RegisterInitialize()
{
    if (!ms_bInitializeRegistered)
    {
        Wm4::Main::AddInitializer(&Perf::Initialize);
        ms_bInitializeRegistered = true;
    }
    return true;
}

bool Perf::RegisterTerminate()
{
    if (!ms_bTerminateRegistered)
    {
        Wm4::Main::AddTerminator(&Perf::Terminate);
        ms_bTerminateRegistered = true;
    }
    return true;
}

//----------------------------------------------------------------------------
// TimeProfiler
//----------------------------------------------------------------------------

TimeProfiler* TimeProfiler::m_pkSingleton = nullptr;
bool TimeProfiler::ms_bInitializeRegistered = false;
bool TimeProfiler::ms_bTerminateRegistered = false;

TimeProfiler::TimeProfiler()
{
    // Room for 100 nested pushes before the vector reallocates.
    m_kStartTimes.reserve(100);
}

TimeProfiler::~TimeProfiler()
{
}

void TimeProfiler::Push()
{
    m_kStartTimes.push_back(Wm4::System::GetTime());
}

double TimeProfiler::Pop()
{
    if (m_kStartTimes.empty())
    {
        // An unmatched Pop reads no time and reports 0.
        return 0.0;
    }
    double dStart = m_kStartTimes.back();
    m_kStartTimes.pop_back();
    // Last in, first out: each Pop pairs with the most recent Push still on the stack, so nested
    // pairs close innermost first.
    return Wm4::System::GetTime() - dStart;
}

void TimeProfiler::Initialize()
{
    if (!m_pkSingleton)
    {
        m_pkSingleton = new TimeProfiler;
    }
}

void TimeProfiler::Terminate()
{
    delete m_pkSingleton;
    m_pkSingleton = nullptr;
}

bool TimeProfiler::RegisterInitialize()
{
    if (!ms_bInitializeRegistered)
    {
        Wm4::Main::AddInitializer(&TimeProfiler::Initialize);
        ms_bInitializeRegistered = true;
    }
    return true;
}

bool TimeProfiler::RegisterTerminate()
{
    if (!ms_bTerminateRegistered)
    {
        Wm4::Main::AddTerminator(&TimeProfiler::Terminate);
        ms_bTerminateRegistered = true;
    }
    return true;
}

}
