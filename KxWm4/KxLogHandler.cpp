/*
 * Formats log messages in the C locale, keeps the last message and a count for each level, and
 * hands each message to ProcessLog. A single process-wide default handler is reached through Get,
 * LogToCurrent and Set. Handlers are reference counted and delete themselves when the last
 * reference goes. FileLogHandler writes each message to a file, either kept open or reopened for
 * every message.
 */
#include "KxLogHandler.h"

#include <cstdarg>
#include <locale.h>

#include "KxCLocale.h"
#include "Wm4Main.h"
#include "Wm4System.h"

namespace KxWm4
{

namespace
{
const char* const gs_aacLevelNames[LogHandler::LEVEL_QUANTITY] =
{
    "debug",
    "info",
    "warning",
    "error",
    "fatal"
};

bool IsLevel(int iLevel)
{
    return iLevel >= 0 && iLevel < LogHandler::LEVEL_QUANTITY;
}

// One formatting buffer for every handler: logging happens on one thread.
char gs_acBuffer[256];

// Formats into the buffer in the C locale, so numbers in logs always read
// the same; an empty text when the format is null or cannot be formatted.
void FormatMessage(char* acBuffer, size_t uiSize, const char* acFormat, va_list kArgs)
{
    // Cleared first so that a null format leaves an empty string rather than stale bytes.
    acBuffer[0] = '\0';
    if (!acFormat)
    {
        return;
    }
    locale_t kPrevious = uselocale(GetCLocale());
    // Output longer than the buffer is cut to uiSize - 1 characters, at most 255 for these
    // buffers.
    int iWritten = vsnprintf(acBuffer, uiSize, acFormat, kArgs);
    uselocale(kPrevious);
    if (iWritten < 0)
    {
        acBuffer[0] = '\0';
    }
}
}

const char* GetLogLevelNames(int iLevel)
{
    return IsLevel(iLevel) ? gs_aacLevelNames[iLevel] : "";
}

void LogToCurrent(int iLevel, const char* acFormat, ...)
{
    LogHandler* pkLog = LogHandler::Get();
    if (!pkLog)
    {
        return;
    }
    // Formatted into a local buffer, not gs_acBuffer, because Log formats into gs_acBuffer again.
    // The text then passes through "%s", so any percent signs in the message are not read as
    // format directives a second time.
    char acText[sizeof(gs_acBuffer)];
    va_list kArgs;
    va_start(kArgs, acFormat);
    FormatMessage(acText, sizeof(acText), acFormat, kArgs);
    va_end(kArgs);
    pkLog->Log(iLevel, "%s", acText);
}

Wm4::Pointer<LogHandler> LogHandler::m_pkDefault;
bool LogHandler::ms_bInitializeRegistered = false;
bool LogHandler::ms_bTerminateRegistered = false;

LogHandler::LogHandler()
    : m_iMinLevel(1),
      m_aiCount{0, 0, 0, 0, 0},
      m_bConsoleOutput(false),
      m_iReferences(0)
{
}

LogHandler::~LogHandler()
{
}

void LogHandler::Log(int iLevel, const char* acFormat, ...)
{
    // Messages below the minimum level and levels outside the name table are dropped, with nothing
    // stored or counted.
    if (iLevel < m_iMinLevel || !IsLevel(iLevel))
    {
        return;
    }

    va_list kArgs;
    va_start(kArgs, acFormat);
    FormatMessage(gs_acBuffer, sizeof(gs_acBuffer), acFormat, kArgs);
    va_end(kArgs);
    std::string kMessage(gs_acBuffer);

    m_akLastLog[iLevel] = kMessage;
    m_aiCount[iLevel]++;

    if (m_bConsoleOutput)
    {
        std::fprintf(stdout, "%s: %s\n", gs_aacLevelNames[iLevel], kMessage.c_str());
        std::fflush(stdout);
    }

    // ProcessLog does nothing in the base class; FileLogHandler's version writes the line to its
    // file.
    ProcessLog(iLevel, kMessage);
}

void LogHandler::SetMinLevel(int iLevel)
{
    m_iMinLevel = iLevel;
}

int LogHandler::GetMinLevel() const
{
    return m_iMinLevel;
}

int LogHandler::BeginSilent()
{
    // Returns the previous level so that EndSilent can restore it; nested pairs must end in
    // reverse order.
    int iPrevious = m_iMinLevel;
    m_iMinLevel = LEVEL_SILENT;
    return iPrevious;
}

void LogHandler::EndSilent(int iLevel)
{
    SetMinLevel(iLevel);
}

void LogHandler::SetConsoleOutputEnabled(bool bEnabled)
{
    m_bConsoleOutput = bEnabled;
}

bool LogHandler::IsConsoleOutputEnabled() const
{
    return m_bConsoleOutput;
}

std::string LogHandler::GetLastLog(int iLevel)
{
    if (!IsLevel(iLevel))
    {
        return std::string();
    }
    std::string kLast;
    // Reading consumes the message: the swap leaves the stored text empty and the count is reset.
    kLast.swap(m_akLastLog[iLevel]);
    m_aiCount[iLevel] = 0;
    return kLast;
}

int LogHandler::GetLogCount(int iLevel)
{
    // A negative level means all levels, as in Flush.
    if (iLevel < 0)
    {
        int iSum = 0;
        for (int i = 0; i < LEVEL_QUANTITY; i++)
        {
            iSum += m_aiCount[i];
        }
        return iSum;
    }
    return IsLevel(iLevel) ? m_aiCount[iLevel] : 0;
}

void LogHandler::Flush(int iLevel)
{
    if (iLevel < 0)
    {
        for (int i = 0; i < LEVEL_QUANTITY; i++)
        {
            m_aiCount[i] = 0;
            m_akLastLog[i].clear();
        }
    }
    else if (IsLevel(iLevel))
    {
        m_aiCount[iLevel] = 0;
        m_akLastLog[iLevel].clear();
    }
}

void LogHandler::IncrementReferences()
{
    m_iReferences++;
}

void LogHandler::DecrementReferences()
{
    // Deletes itself at zero, so a handler must be allocated with new.
    if (--m_iReferences == 0)
    {
        delete this;
    }
}

int LogHandler::GetReferences() const
{
    return m_iReferences;
}

LogHandler* LogHandler::Get()
{
    return m_pkDefault.Get();
}

void LogHandler::Set(LogHandler* pkHandler)
{
    if (pkHandler != m_pkDefault.Get())
    {
        // The pointer takes the new reference before it drops the old one.
        m_pkDefault = pkHandler;
    }
    if (!m_pkDefault.Get())
    {
        // A null handler, including Set(nullptr), ends with a fresh base handler, so Get returns
        // non-null after any Set.
        m_pkDefault = new LogHandler;
    }
}

namespace
{
// The engine's failed file saves, as errors.
void LogSaveFailure(const char* acText)
{
    LogToCurrent(3, "%s", acText);
}
}

void LogHandler::Initialize()
{
    // Installs a fresh default handler and routes the engine's save failures to it at level 3,
    // "error".
    Set(nullptr);
    Wm4::System::SetSaveReport(&LogSaveFailure);
}

void LogHandler::Terminate()
{
    // The save report is removed before the handler goes, so a late save failure finds no handler
    // (LogToCurrent then does nothing) rather than a deleted one.
    Wm4::System::SetSaveReport(nullptr);
    m_pkDefault = nullptr;
}

bool LogHandler::RegisterInitialize()
{
    // The flags make repeated calls register only once; the result is always true.
    if (!ms_bInitializeRegistered)
    {
        Wm4::Main::AddInitializer(&LogHandler::Initialize);
        ms_bInitializeRegistered = true;
    }
    return true;
}

bool LogHandler::RegisterTerminate()
{
    if (!ms_bTerminateRegistered)
    {
        Wm4::Main::AddTerminator(&LogHandler::Terminate);
        ms_bTerminateRegistered = true;
    }
    return true;
}

void LogHandler::ProcessLog(int, const std::string&)
{
}

FileLogHandler::FileLogHandler(const char* acPath, const char* acHeader, bool bKeepOpen)
    : m_pkFile(nullptr),
      m_kPath(acPath ? acPath : ""),
      m_bKeepOpen(bKeepOpen)
{
    // Without a header, a file that is not kept open is not touched here: no file is created or
    // emptied until the first message.
    if (!acHeader && !m_bKeepOpen)
    {
        return;
    }

    // "wt" empties any existing file, so each handler starts its log afresh.
    m_pkFile = Wm4::System::Fopen(m_kPath.c_str(), "wt");
    if (m_pkFile && acHeader)
    {
        Wm4::System::Fprintf(m_pkFile, "%s\n", acHeader);
    }
    if (!m_bKeepOpen && m_pkFile)
    {
        Wm4::System::Fclose(m_pkFile);
        m_pkFile = nullptr;
    }
}

FileLogHandler::~FileLogHandler()
{
    if (m_pkFile)
    {
        Wm4::System::Fclose(m_pkFile);
        m_pkFile = nullptr;
    }
}

void FileLogHandler::ProcessLog(int iLevel, const std::string& rkMessage)
{
    // A file that is not kept open is reopened in append mode for each message and closed after
    // it; if Fopen fails, that message is lost.
    if (!m_bKeepOpen)
    {
        m_pkFile = Wm4::System::Fopen(m_kPath.c_str(), "at");
    }
    if (m_pkFile)
    {
        Wm4::System::Fprintf(m_pkFile, "%s: %s\n", GetLogLevelNames(iLevel),
            rkMessage.c_str());
        if (m_bKeepOpen)
        {
            // A kept-open log is readable line by line and loses nothing
            // when the program ends abruptly.
            std::fflush(m_pkFile);
        }
    }
    if (!m_bKeepOpen && m_pkFile)
    {
        Wm4::System::Fclose(m_pkFile);
        m_pkFile = nullptr;
    }
}

}
