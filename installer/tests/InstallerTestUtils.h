// Helpers of the Launcher tests: scoped environment values and running a
// program as an unprivileged user.
#ifndef INSTALLERTESTUTILS_H
#define INSTALLERTESTUTILS_H

#include <QByteArray>
#include <QtGlobal>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <ostream>

#include <unistd.h>

// Lets GoogleTest print texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& rkText, std::ostream* pkOut)
{
    *pkOut << '"' << rkText.toStdString() << '"';
}
QT_END_NAMESPACE

// Sets (or with a null value unsets) an environment variable for the scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* acName, const QByteArray& rkValue, bool bUnset = false)
        : m_acName(acName), m_bHad(qEnvironmentVariableIsSet(acName)), m_kOld(qgetenv(acName))
    {
        if (bUnset)
            qunsetenv(acName);
        else
            qputenv(acName, rkValue);
    }
    ~ScopedEnv()
    {
        if (m_bHad)
            qputenv(m_acName, m_kOld);
        else
            qunsetenv(m_acName);
    }

private:
    const char* m_acName;
    bool m_bHad;
    QByteArray m_kOld;
};

// Runs the program as user and group 65534 (through setpriv when this
// process is root, directly otherwise) and returns its exit code, or -1
// when it did not run to its end within 60 s.
inline int runUnprivileged(const QString& rkProgram, const QStringList& rkArguments)
{
    QProcess kProcess;
    kProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    if (::geteuid() == 0)
    {
        QStringList kArguments;
        kArguments << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
                   << QStringLiteral("--clear-groups") << rkProgram << rkArguments;
        kProcess.start(QStringLiteral("setpriv"), kArguments);
    }
    else
    {
        kProcess.start(rkProgram, rkArguments);
    }
    if (!kProcess.waitForFinished(60000))
    {
        kProcess.kill();
        kProcess.waitForFinished(5000);
        return -1;
    }
    if (kProcess.exitStatus() != QProcess::NormalExit)
        return -1;
    return kProcess.exitCode();
}

// Collects the Qt messages (debug, warning, ...) written while it exists.
class LogCapture
{
public:
    LogCapture() { ms_pkCurrent = this; m_pfnOld = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_pfnOld); ms_pkCurrent = nullptr; }

    QStringList lines(QtMsgType eType) const
    {
        QStringList kLines;
        for (const auto& rkEntry : m_kEntries)
            if (rkEntry.first == eType)
                kLines << rkEntry.second;
        return kLines;
    }
    QStringList all() const
    {
        QStringList kLines;
        for (const auto& rkEntry : m_kEntries)
            kLines << rkEntry.second;
        return kLines;
    }
    void clear() { m_kEntries.clear(); }

private:
    static void handle(QtMsgType eType, const QMessageLogContext&, const QString& rkText)
    {
        if (ms_pkCurrent)
            ms_pkCurrent->m_kEntries.append(qMakePair(eType, rkText));
    }

    QList<QPair<QtMsgType, QString>> m_kEntries;
    QtMessageHandler m_pfnOld;
    static inline LogCapture* ms_pkCurrent = nullptr;
};

#endif
