/*
 * Stamps each log message with the date and time, then hands it to the base file handler. The
 * clock is one function pointer shared by every handler in the process; when it is null, the
 * machine's clock is used. Each handler can turn the stamp off on its own, and its messages then
 * pass through unchanged.
 */
#include "KxQFileLogHandler.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

namespace KxWm4
{

namespace
{
QFileLogHandler::Clock& CurrentClock()
{
    // A function-local static, so it is set up on first use; SetClock and ProcessLog share it.
    static QFileLogHandler::Clock s_oClock = nullptr;
    return s_oClock;
}
}

QFileLogHandler::QFileLogHandler(const char* acPath, const char* acHeader)
    : FileLogHandler(acPath, acHeader, false), m_bDateOutputEnabled(true)
{
}

QFileLogHandler::~QFileLogHandler()
{
}

void QFileLogHandler::SetDateOutputEnabled(bool bEnabled)
{
    m_bDateOutputEnabled = bEnabled;
}

bool QFileLogHandler::IsDateOutputEnabled() const
{
    return m_bDateOutputEnabled;
}

void QFileLogHandler::SetClock(Clock oClock)
{
    CurrentClock() = oClock;
}

void QFileLogHandler::ProcessLog(int iLevel, const std::string& rkMessage)
{
    if (!m_bDateOutputEnabled)
    {
        FileLogHandler::ProcessLog(iLevel, rkMessage);
        return;
    }
    Clock oClock = CurrentClock();
    // An injected clock's answer is turned into local time, so that it stamps like the machine's
    // clock.
    const QDateTime kNow = oClock ? oClock().toLocalTime() : QDateTime::currentDateTime();
    // ASCII digits whatever the user's locale.
    const QByteArray kStamp = QLocale::c().toString(kNow,
        QStringLiteral("[yyyy.MM.dd-hh:mm:ss] ")).toLocal8Bit();
    // The length comes from the byte array and is not found by scanning for a terminator.
    std::string kLine(kStamp.constData(), (size_t)kStamp.size());
    kLine += rkMessage;
    FileLogHandler::ProcessLog(iLevel, kLine);
}

}
