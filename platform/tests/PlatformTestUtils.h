// Helpers shared by the platform and Launcher tests: scoped environment
// values and running a program as an unprivileged user.
#ifndef PLATFORMTESTUTILS_H
#define PLATFORMTESTUTILS_H

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <ostream>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Lets GoogleTest print texts.
#ifndef KX_TESTS_PRINT_QSTRING
#define KX_TESTS_PRINT_QSTRING
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& rkText, std::ostream* pkOut)
{
    *pkOut << '"' << rkText.toStdString() << '"';
}
QT_END_NAMESPACE
#endif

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

// The unprivileged user may not be able to reach the build folder (a
// checkout below a private folder). Copies the program and the shared
// libraries beside it into a world-readable folder that lives as long as
// the test process, and answers the copy's path.
inline QString stageForUnprivileged(const QString& rkProgram)
{
    static QMap<QString, QString> s_kStaged;
    static QTemporaryDir s_kDir(QDir::tempPath() + QStringLiteral("/kx-unpriv-XXXXXX"));
    if (s_kStaged.contains(rkProgram))
        return s_kStaged.value(rkProgram);
    if (!s_kDir.isValid())
        return rkProgram;
    const QFile::Permissions eReadExec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(s_kDir.path(), eReadExec);
    const QFileInfo kInfo(rkProgram);
    QStringList kFiles = kInfo.dir().entryList({ QStringLiteral("lib*.so*") }, QDir::Files);
    kFiles << kInfo.fileName();
    for (const QString& rkName : kFiles)
    {
        const QString kTarget = s_kDir.filePath(rkName);
        if (!QFile::exists(kTarget))
            QFile::copy(kInfo.dir().filePath(rkName), kTarget);
        QFile::setPermissions(kTarget, eReadExec);
    }
    const QString kCopy = s_kDir.filePath(kInfo.fileName());
    s_kStaged.insert(rkProgram, kCopy);
    return kCopy;
}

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
                   << QStringLiteral("--clear-groups") << stageForUnprivileged(rkProgram)
                   << rkArguments;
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

// Swaps two names (a folder and a link, for the racing tests): at once where
// the file system can, else by three renames through a third name.
inline bool exchangeNames(const QByteArray& rkFirst, const QByteArray& rkSecond)
{
    if (::renameat2(AT_FDCWD, rkFirst.constData(), AT_FDCWD, rkSecond.constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    const QByteArray kThird = rkFirst + ".exchange";
    if (::rename(rkFirst.constData(), kThird.constData()) != 0)
        return false;
    const bool bOk = ::rename(rkSecond.constData(), rkFirst.constData()) == 0;
    ::rename(kThird.constData(), bOk ? rkSecond.constData() : rkFirst.constData());
    return bOk;
}

// Swaps two names with exchangeNames, as fast as it can, on a thread of its
// own until stopped (at the latest when it goes).
class NameSwapper
{
public:
    NameSwapper(const QByteArray& rkFirst, const QByteArray& rkSecond)
        : m_kFirst(rkFirst), m_kSecond(rkSecond), m_kThread([this] { run(); })
    {
    }
    ~NameSwapper() { stop(); }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    // Waits (bounded) until that many swaps are done.
    void waitForSwaps(int iSwaps, qint64 iMilliseconds) const
    {
        QElapsedTimer kTimer;
        kTimer.start();
        while (m_iSwaps.load() < iSwaps && kTimer.elapsed() < iMilliseconds)
            std::this_thread::yield();
    }
    // Stops the swapping; the number of swaps done.
    int stop()
    {
        m_bStop = true;
        if (m_kThread.joinable())
            m_kThread.join();
        return m_iSwaps.load();
    }

private:
    void run()
    {
        while (!m_bStop.load())
        {
            if (exchangeNames(m_kFirst, m_kSecond))
                ++m_iSwaps;
            else
                std::this_thread::yield();
        }
    }

    const QByteArray m_kFirst;
    const QByteArray m_kSecond;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_iSwaps{0};
    std::thread m_kThread;
};

#endif
