// The program's log file: a file log handler that stamps every message with
// the local date and time, "[yyyy.MM.dd-hh:mm:ss] ".
#pragma once

#include "KxLogHandler.h"

#include <QDateTime>

#include <string>

namespace KxWm4
{

class QFileLogHandler : public FileLogHandler
{
public:
    // The file is reopened for every message (keep-open off).
    QFileLogHandler(const char* acPath, const char* acHeader);
    // Like every log handler, shared by reference count and never copied.
    QFileLogHandler(const QFileLogHandler&) = delete;
    QFileLogHandler& operator=(const QFileLogHandler&) = delete;
    virtual ~QFileLogHandler();

    void SetDateOutputEnabled(bool bEnabled);
    bool IsDateOutputEnabled() const;

    // The clock that stamps messages; null restores the machine's clock.
    // The answer is turned into local time before it is written.
    typedef QDateTime (*Clock)();
    static void SetClock(Clock oClock);

protected:
    virtual void ProcessLog(int iLevel, const std::string& rkMessage) override;

    bool m_bDateOutputEnabled;
};

}
