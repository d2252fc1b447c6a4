// Shared support of the Launcher's installation-service and network tests:
// the private test root (settings, install, menu, desktop and temporary
// folders all below it), the application object, loopback server processes
// (pyftpdlib, the identifier service), a test certificate authority made
// with openssl, bounded waits and a thread-safe log capture.
#ifndef SERVICESTESTSUPPORT_H
#define SERVICESTESTSUPPORT_H

#include "KxApp.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QtDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <ostream>

#ifndef KX_TESTS_PRINT_QSTRING
#define KX_TESTS_PRINT_QSTRING
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& rkText, std::ostream* pkOut)
{
    *pkOut << '"' << rkText.toStdString() << '"';
}
QT_END_NAMESPACE
#endif

namespace KxNetTest {

// The run's private folder and the fixed places below it.
QString& Root();
inline QString RootPath(const QString& rkRelative) { return Root() + QLatin1Char('/') + rkRelative; }
inline QString InstallRoot() { return RootPath(QStringLiteral("opt/Seelora/CorvexMirror")); }
inline QString SourceDir() { return QStringLiteral(KX_INSTALLER_TESTS_DIR); }

// The main of a test program whose tests share one private root: reads the
// test flags; makes the root (acRootTemplate, below the temporary folder)
// and points below it the folders every Launcher run writes (home and its
// settings, the system configuration, the menu, desktop, programs and
// temporary folders), with TZ=UTC. rkPrepare then sets what the program's
// tests need besides (platform, more folders, the settings store). The
// tests run with one QApplication (numbers in the "C" form) and the
// application object; with bNeedLoadedSettings, a run whose application
// object did not load the settings fails at once.
int runTestsInPrivateRoot(int iArgc, char** aacArgv, const char* acRootTemplate,
    const std::function<void()>& rkPrepare, bool bNeedLoadedSettings);
// Points the environment variable at the folder below the root, made.
void setFolderVariable(const char* acName, const QString& rkRelative);

// Puts back the application object's global values (version, identifier,
// installation folder, language) as they were saved, and stores them.
inline void restoreSettings(const Kx::Settings& rkSaved)
{
    Kx::Settings& rkSettings = Kx::App::Get().EditSettings();
    rkSettings.m_sVersion = rkSaved.m_sVersion;
    rkSettings.m_sUID = rkSaved.m_sUID;
    rkSettings.m_sPathRoot = rkSaved.m_sPathRoot;
    rkSettings.m_sLanguage = rkSaved.m_sLanguage;
    rkSettings.SaveGlobal();
}

// Waits, running the event loop, until the condition holds or the time is
// up; answers the condition.
inline bool waitFor(const std::function<bool()>& rkCondition, int iMilliseconds = 10000)
{
    QElapsedTimer kClock;
    kClock.start();
    while (!rkCondition())
    {
        if (kClock.elapsed() > iMilliseconds)
            return rkCondition();
        QEventLoop kLoop;
        QTimer::singleShot(5, &kLoop, &QEventLoop::quit);
        kLoop.exec();
    }
    return true;
}

// A process as /proc shows it: the fields after its name (state, parent,
// ...), none when it is gone; whether it runs (a zombie has ended); its
// parent's id.
inline QList<QByteArray> processStat(qint64 iProcess)
{
    QFile kStat(QStringLiteral("/proc/%1/stat").arg(iProcess));
    const QByteArray kText = iProcess > 0 && kStat.open(QIODevice::ReadOnly) ? kStat.readAll() : QByteArray();
    const int iName = kText.lastIndexOf(')');
    return iName > 0 ? kText.mid(iName + 2).split(' ') : QList<QByteArray>();
}

inline bool processRuns(qint64 iProcess)
{
    const QList<QByteArray> kFields = processStat(iProcess);
    return !kFields.isEmpty() && kFields.at(0) != "Z";
}

inline qint64 parentProcess(qint64 iProcess)
{
    const QList<QByteArray> kFields = processStat(iProcess);
    return kFields.size() > 1 ? kFields.at(1).toLongLong() : 0;
}

inline bool writeFile(const QString& rkPath, const QByteArray& rkBytes)
{
    QDir().mkpath(QFileInfo(rkPath).absolutePath());
    QFile kFile(rkPath);
    return kFile.open(QIODevice::WriteOnly | QIODevice::Truncate) && kFile.write(rkBytes) == rkBytes.size();
}

inline QByteArray readFile(const QString& rkPath)
{
    QFile kFile(rkPath);
    return kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray();
}

// Every file below the folder, hidden ones too, with its content (relative
// path -> bytes); empty folders left out.
// The lock file an installation is changed under (KxInstallLock.h): the
// Launcher's bookkeeping, which the folder's pictures leave out.
inline bool isInstallLockFile(const QString& rkFolder, const QString& rkPath)
{
    return rkPath == QDir(rkFolder).absoluteFilePath(QStringLiteral(".kxinstall.lock"));
}

inline QMap<QString, QByteArray> files(const QString& rkFolder)
{
    QMap<QString, QByteArray> kFiles;
    QDirIterator kIt(rkFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (kIt.hasNext())
    {
        const QString kPath = kIt.next();
        if (isInstallLockFile(rkFolder, kPath))
            continue;
        kFiles.insert(QDir(rkFolder).relativeFilePath(kPath), readFile(kPath));
    }
    return kFiles;
}

// Deterministic content of a given size.
inline QByteArray pattern(int iSize, int iSeed)
{
    QByteArray kBytes(iSize, '\0');
    quint32 uState = quint32(iSeed) * 2654435761u + 1u;
    for (int i = 0; i < iSize; ++i)
    {
        uState = uState * 1664525u + 1013904223u;
        kBytes[i] = char(uState >> 24);
    }
    return kBytes;
}

// Every entry below the folder (relative path -> size, "/" for folders),
// links not followed; the excluded folders (absolute) are left out.
inline QMap<QString, qint64> snapshot(const QString& rkFolder, const QStringList& rkExcluded = QStringList())
{
    QMap<QString, qint64> kEntries;
    QDirIterator kIt(rkFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (kIt.hasNext())
    {
        const QString kPath = kIt.next();
        bool bExcluded = isInstallLockFile(rkFolder, kPath);
        for (const QString& rkExcluded : rkExcluded)
            bExcluded = bExcluded || kPath == rkExcluded || kPath.startsWith(rkExcluded + QLatin1Char('/'));
        if (bExcluded)
            continue;
        const QFileInfo kInfo = kIt.fileInfo();
        kEntries.insert(QDir(rkFolder).relativeFilePath(kPath), kInfo.isDir() && !kInfo.isSymLink() ? -1 : kInfo.size());
    }
    return kEntries;
}

// Collects every Qt message from any thread while it exists.
class SafeLogCapture
{
public:
    SafeLogCapture() { ms_pkCurrent = this; m_pfnOld = qInstallMessageHandler(&SafeLogCapture::handle); }
    ~SafeLogCapture() { qInstallMessageHandler(m_pfnOld); ms_pkCurrent = nullptr; }
    QStringList lines() const { QMutexLocker kLock(&m_kMutex); return m_kLines; }
    bool contains(const QString& rkText) const
    {
        for (const QString& rkLine : lines())
            if (rkLine.contains(rkText))
                return true;
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& rkText)
    {
        if (ms_pkCurrent)
        {
            QMutexLocker kLock(&ms_pkCurrent->m_kMutex);
            ms_pkCurrent->m_kLines.append(rkText);
        }
    }
    mutable QMutex m_kMutex;
    QStringList m_kLines;
    QtMessageHandler m_pfnOld;
    static inline SafeLogCapture* ms_pkCurrent = nullptr;
};

// A server program that prints "PORT <n>" once it listens; killed when
// the object goes.
class ServerProcess
{
public:
    ~ServerProcess() { stop(); }

    bool start(const QString& rkScript, const QStringList& rkArguments)
    {
        m_kProcess.setProgram(QStringLiteral("/usr/bin/python3"));
        m_kProcess.setArguments(QStringList() << SourceDir() + QLatin1Char('/') + rkScript << rkArguments);
        m_kProcess.setProcessChannelMode(QProcess::SeparateChannels);
        m_kProcess.start();
        if (!m_kProcess.waitForStarted(10000))
            return false;
        QElapsedTimer kClock;
        kClock.start();
        while (kClock.elapsed() < 15000)
        {
            if (m_kProcess.canReadLine() || m_kProcess.waitForReadyRead(200))
            {
                while (m_kProcess.canReadLine())
                {
                    const QByteArray kLine = m_kProcess.readLine().trimmed();
                    if (kLine.startsWith("PORT "))
                    {
                        m_iPort = kLine.mid(5).toInt();
                        return m_iPort > 0;
                    }
                }
            }
            if (m_kProcess.state() != QProcess::Running)
                break;
        }
        qWarning().noquote() << "Server did not start:" << m_kProcess.readAllStandardError();
        return false;
    }

    void stop()
    {
        if (m_kProcess.state() != QProcess::NotRunning)
        {
            m_kProcess.kill();
            m_kProcess.waitForFinished(5000);
        }
    }

    int port() const { return m_iPort; }

private:
    QProcess m_kProcess;
    int m_iPort = 0;
};

// The test certificate authority and the certificates made from it, below
// <root>/pki: ca.pem; server.pem/server.key for 127.0.0.1 and localhost
// signed by the CA; wronghost.pem/.key for another name, signed by the CA;
// untrusted.pem/.key for localhost, signed by a CA nobody trusts.
struct Certificates
{
    QString folder;
    QString ca() const { return folder + QStringLiteral("/ca.pem"); }
    QString cert(const QString& rkName) const { return folder + QLatin1Char('/') + rkName + QStringLiteral(".pem"); }
    QString key(const QString& rkName) const { return folder + QLatin1Char('/') + rkName + QStringLiteral(".key"); }
};

inline bool runOpenssl(const QString& rkFolder, const QStringList& rkArguments)
{
    QProcess kProcess;
    kProcess.setWorkingDirectory(rkFolder);
    kProcess.start(QStringLiteral("openssl"), rkArguments);
    if (!kProcess.waitForFinished(30000) || kProcess.exitCode() != 0)
    {
        qWarning().noquote() << "openssl" << rkArguments.join(QLatin1Char(' ')) << kProcess.readAllStandardError();
        return false;
    }
    return true;
}

inline const Certificates* testCertificates()
{
    static Certificates s_kCertificates;
    static int s_iState = 0;   // 0 not made, 1 made, -1 failed
    if (s_iState != 0)
        return s_iState > 0 ? &s_kCertificates : nullptr;
    s_iState = -1;
    const QString kFolder = RootPath(QStringLiteral("pki"));
    QDir().mkpath(kFolder);
    const QStringList kEc = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
    auto makeCa = [&](const QString& rkName) {
        return runOpenssl(kFolder, QStringList() << QStringLiteral("req") << QStringLiteral("-x509") << kEc
            << QStringLiteral("-keyout") << rkName + QStringLiteral(".key") << QStringLiteral("-out") << rkName + QStringLiteral(".pem")
            << QStringLiteral("-days") << QStringLiteral("2") << QStringLiteral("-subj") << QStringLiteral("/CN=") + rkName
            << QStringLiteral("-addext") << QStringLiteral("basicConstraints=critical,CA:TRUE")
            << QStringLiteral("-addext") << QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"));
    };
    auto makeLeaf = [&](const QString& rkName, const QString& rkCa, const QString& rkAltNames) {
        QFile kExt(kFolder + QLatin1Char('/') + rkName + QStringLiteral(".ext"));
        if (!kExt.open(QIODevice::WriteOnly))
            return false;
        kExt.write(("subjectAltName=" + rkAltNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toLatin1());
        kExt.close();
        return runOpenssl(kFolder, QStringList() << QStringLiteral("req") << kEc
                   << QStringLiteral("-keyout") << rkName + QStringLiteral(".key") << QStringLiteral("-out") << rkName + QStringLiteral(".csr")
                   << QStringLiteral("-subj") << QStringLiteral("/CN=") + rkName)
            && runOpenssl(kFolder, QStringList() << QStringLiteral("x509") << QStringLiteral("-req")
                   << QStringLiteral("-in") << rkName + QStringLiteral(".csr")
                   << QStringLiteral("-CA") << rkCa + QStringLiteral(".pem") << QStringLiteral("-CAkey") << rkCa + QStringLiteral(".key")
                   << QStringLiteral("-CAcreateserial") << QStringLiteral("-days") << QStringLiteral("2")
                   << QStringLiteral("-extfile") << rkName + QStringLiteral(".ext")
                   << QStringLiteral("-out") << rkName + QStringLiteral(".pem"));
    };
    if (!makeCa(QStringLiteral("ca")) || !makeCa(QStringLiteral("otherca"))
        || !makeLeaf(QStringLiteral("server"), QStringLiteral("ca"), QStringLiteral("IP:127.0.0.1,DNS:localhost"))
        || !makeLeaf(QStringLiteral("wronghost"), QStringLiteral("ca"), QStringLiteral("DNS:wrong.example"))
        || !makeLeaf(QStringLiteral("untrusted"), QStringLiteral("otherca"), QStringLiteral("IP:127.0.0.1,DNS:localhost")))
    {
        return nullptr;
    }
    s_kCertificates.folder = kFolder;
    s_iState = 1;
    return &s_kCertificates;
}

} // namespace KxNetTest

#endif
