// Process-wide logger of the engine extension and a handler that appends
// to a text file.
#pragma once

#include <cstdio>
#include <string>

#include "Wm4Pointer.h"

namespace KxWm4
{

// Name of a level 0 ("debug") to 4 ("fatal"); an empty text for any other
// level.
const char* GetLogLevelNames(int iLevel);

// printf-style message through the current handler, formatted as Log
// formats it; nothing happens while there is no handler (before Initialize
// and after Terminate).
void LogToCurrent(int iLevel, const char* acFormat, ...)
    __attribute__((format(printf, 2, 3)));

class LogHandler
{
public:
    enum
    {
        LEVEL_QUANTITY = 5,
        LEVEL_SILENT = 5
    };

    LogHandler();
    virtual ~LogHandler();

    // Handlers are shared through reference counts and may own a file:
    // they are never copied.
    LogHandler(const LogHandler&) = delete;
    LogHandler& operator=(const LogHandler&) = delete;

    // printf-style message at a level 0 to 4. Messages below the minimum
    // level, or at a level outside 0 to 4, are dropped. The formatted text
    // is cut to 255 characters.
    void Log(int iLevel, const char* acFormat, ...)
        __attribute__((format(printf, 3, 4)));

    void SetMinLevel(int iLevel);
    int GetMinLevel() const;

    // Sets the minimum level to 5 (nothing passes) and returns the previous
    // one; EndSilent restores the level it is given.
    int BeginSilent();
    void EndSilent(int iLevel);

    void SetConsoleOutputEnabled(bool bEnabled);
    bool IsConsoleOutputEnabled() const;

    // Returns the last message of the level, then clears it and resets the
    // level's counter. Empty for a level outside 0 to 4.
    std::string GetLastLog(int iLevel);
    // Messages taken at the level since it was last flushed; a negative
    // level gives the sum over all levels, a level above 4 gives 0.
    int GetLogCount(int iLevel);
    // Resets the level's counter and last message; a negative level resets
    // every level.
    void Flush(int iLevel);

    void IncrementReferences();
    // Deletes the handler when the count drops to 0.
    void DecrementReferences();
    int GetReferences() const;

    // The current handler; null before Initialize and after Terminate.
    static LogHandler* Get();
    // Makes the handler current (it gains a reference, the previous one
    // loses one). Null installs a new plain handler.
    static void Set(LogHandler* pkHandler);

    static void Initialize();
    static void Terminate();

    // Queue Initialize/Terminate with Wm4::Main once per process.
    static bool RegisterInitialize();
    static bool RegisterTerminate();

protected:
    virtual void ProcessLog(int iLevel, const std::string& rkMessage);

    int m_iMinLevel;
    int m_aiCount[LEVEL_QUANTITY];
    std::string m_akLastLog[LEVEL_QUANTITY];
    bool m_bConsoleOutput;
    int m_iReferences;

    static Wm4::Pointer<LogHandler> m_pkDefault;
    static bool ms_bInitializeRegistered;
    static bool ms_bTerminateRegistered;
};

class FileLogHandler : public LogHandler
{
public:
    // With a header, or with keep-open set, the file is emptied now (and
    // the header written as its first line); otherwise it is left as it is
    // and each message is appended to it.
    FileLogHandler(const char* acPath, const char* acHeader, bool bKeepOpen);
    virtual ~FileLogHandler();

    FileLogHandler(const FileLogHandler&) = delete;
    FileLogHandler& operator=(const FileLogHandler&) = delete;

protected:
    virtual void ProcessLog(int iLevel, const std::string& rkMessage) override;

    FILE* m_pkFile;
    std::string m_kPath;
    bool m_bKeepOpen;
};

}

// Every module that includes this header queues the logger's start and stop
// with the engine (only the first call of each does anything).
namespace
{
[[maybe_unused]] const bool gs_bKxLogHandlerInitializeRegistered =
    KxWm4::LogHandler::RegisterInitialize();
[[maybe_unused]] const bool gs_bKxLogHandlerTerminateRegistered =
    KxWm4::LogHandler::RegisterTerminate();
}
