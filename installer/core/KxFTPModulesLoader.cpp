#include "KxFTPModulesLoader.h"

#include "KxApp.h"
#include "KxInstallation.h"
#include "KxModule.h"
#include "KxPathGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>
#include <QtDebug>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

using CoreAdapter::Application::Module;
using CoreAdapter::Application::ModuleList;
namespace FS = Kx::Installer::Core::FileSystem;

namespace {

// A module list or a folder listing is a few kilobytes; anything far larger
// is not one.
const qint64 kMaxMemoryTransfer = 16 * 1024 * 1024;
// Entries of one folder module (files and folders, all levels).
const int kMaxEntries = 100000;
const int kMaxDepth = 64;
const int kProgressIntervalMs = 20;
const char* const kListFileName = "modules-1.1.xml";

std::once_flag g_kCurlInit;

QString encodePath(const QString& rkPath)
{
    // Each part percent-encoded; the leading "%2F" makes the path absolute
    // on the server whatever the login folder.
    QStringList kParts;
    const QStringList kRaw = rkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& rkPart : kRaw)
        kParts << QString::fromLatin1(QUrl::toPercentEncoding(rkPart));
    return QStringLiteral("/%2F") + kParts.join(QLatin1Char('/'));
}

bool isConnectionLoss(int iCode)
{
    switch (iCode)
    {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

// The server closed the connection (as opposed to refusing the login or
// failing the TLS checks).
bool isDrop(int iCode)
{
    return iCode == CURLE_WEIRD_SERVER_REPLY || iCode == CURLE_GOT_NOTHING || iCode == CURLE_SEND_ERROR
        || iCode == CURLE_RECV_ERROR || iCode == CURLE_PARTIAL_FILE;
}

} // namespace

// ---------------------------------------------------------------------------
// Jobs and their outcome

struct FtpJob
{
    enum Kind
    {
        LOGIN,      // connect and log in
        LIST_FILE,  // the module list, into memory
        FOLDER,     // a folder listing, into memory
        FILE        // a module file, to disk
    };
    Kind kind = LOGIN;
    quint64 id = 0;
    QString host;
    int port = 21;
    QString user;
    QString password;
    FtpSecurity security;
    int watchdogMs = 20000;
    int minimumRate = 0;          // bytes per second a transfer keeps up...
    int minimumRateWindow = 0;    // ...over this many seconds (0: no check)
    QString path;          // server path
    QString localPath;     // FILE
    qint64 expectedSize = -1;
};

struct FtpResult
{
    FtpJob::Kind kind = FtpJob::LOGIN;
    quint64 id = 0;
    int code = CURLE_OK;
    bool aborted = false;
    bool timedOut = false;
    bool greeted = false;       // the server's greeting (220) arrived
    bool loggedIn = false;      // the login was accepted (230)
    bool sizeMismatch = false;
    bool writeFailed = false;
    bool diskFull = false;      // a write failed for want of space
    bool tooLarge = false;
    QByteArray data;
    qint64 bytes = 0;
    QString error;

    bool ok() const
    {
        return code == CURLE_OK && !aborted && !timedOut && !sizeMismatch && !writeFailed && !tooLarge;
    }
};

// ---------------------------------------------------------------------------
// The worker: one thread, one curl handle whose connection is kept between
// jobs, one job at a time.

class FtpWorker
{
public:
    explicit FtpWorker(FTPModulesLoader* pkLoader)
        : m_pkLoader(pkLoader)
    {
        std::call_once(g_kCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_pkMulti = curl_multi_init();
        m_pkEasy = curl_easy_init();
        m_kThread = std::thread([this] { run(); });
    }

    ~FtpWorker()
    {
        {
            std::lock_guard<std::mutex> kLock(m_kMutex);
            m_bStop = true;
            m_uAbortUpTo = ~quint64(0);
        }
        m_kCondition.notify_all();
        curl_multi_wakeup(m_pkMulti);
        m_kThread.join();
        curl_easy_cleanup(m_pkEasy);
        curl_multi_cleanup(m_pkMulti);
    }

    void submit(const FtpJob& rkJob)
    {
        {
            std::lock_guard<std::mutex> kLock(m_kMutex);
            m_kJobs.push_back(rkJob);
        }
        m_kCondition.notify_all();
    }

    // Stops the jobs submitted so far (the one running and those queued).
    void abortUpTo(quint64 uJob)
    {
        {
            std::lock_guard<std::mutex> kLock(m_kMutex);
            if (uJob > m_uAbortUpTo || m_uAbortUpTo == 0)
                m_uAbortUpTo = uJob;
        }
        curl_multi_wakeup(m_pkMulti);
    }

private:
    struct Transfer
    {
        FtpWorker* worker = nullptr;
        const FtpJob* job = nullptr;
        FtpResult* result = nullptr;
        QTemporaryFile* file = nullptr;
        std::chrono::steady_clock::time_point lastActivity;
        std::chrono::steady_clock::time_point lastPost;
        curl_off_t lastNow = 0;
    };

    bool isAborted(quint64 uJob)
    {
        std::lock_guard<std::mutex> kLock(m_kMutex);
        return m_bStop || (m_uAbortUpTo != 0 && uJob <= m_uAbortUpTo);
    }

    void run()
    {
        for (;;)
        {
            FtpJob kJob;
            {
                std::unique_lock<std::mutex> kLock(m_kMutex);
                m_kCondition.wait(kLock, [this] { return m_bStop || !m_kJobs.empty(); });
                if (m_bStop)
                    return;
                kJob = m_kJobs.front();
                m_kJobs.pop_front();
            }
            FtpResult kResult = perform(kJob);
            FTPModulesLoader* pkLoader = m_pkLoader;
            QMetaObject::invokeMethod(pkLoader, [pkLoader, kResult] { pkLoader->onResult(kResult); },
                Qt::QueuedConnection);
        }
    }

    static size_t writeMemory(char* pcData, size_t uSize, size_t uCount, void* pvTransfer)
    {
        Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
        const size_t uBytes = uSize * uCount;
        if (pkTransfer->result->data.size() + qint64(uBytes) > kMaxMemoryTransfer)
        {
            pkTransfer->result->tooLarge = true;
            return 0;
        }
        pkTransfer->result->data.append(pcData, int(uBytes));
        pkTransfer->result->bytes += qint64(uBytes);
        return uBytes;
    }

    static size_t writeFile(char* pcData, size_t uSize, size_t uCount, void* pvTransfer)
    {
        Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
        const size_t uBytes = uSize * uCount;
        FtpResult* pkResult = pkTransfer->result;
        const qint64 iExpected = pkTransfer->job->expectedSize;
        // More than declared: stop at once rather than fill the disk.
        if (iExpected >= 0 && pkResult->bytes + qint64(uBytes) > iExpected)
        {
            pkResult->sizeMismatch = true;
            return 0;
        }
        errno = 0;
        if (pkTransfer->file->write(pcData, qint64(uBytes)) != qint64(uBytes))
        {
            pkResult->writeFailed = true;
            pkResult->diskFull = isDiskFull(pkTransfer->file);
            return 0;
        }
        pkResult->bytes += qint64(uBytes);
        return uBytes;
    }

    // Whether the last write failed for want of space: Qt tells so only
    // when nothing of a write went through, the system's error also after
    // a partial write.
    static bool isDiskFull(const QFileDevice* pkFile)
    {
        const int iError = errno;
        return pkFile->error() == QFileDevice::ResourceError || iError == ENOSPC || iError == EDQUOT;
    }

    static int progress(void* pvTransfer, curl_off_t, curl_off_t iNow, curl_off_t, curl_off_t)
    {
        Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
        if (pkTransfer->worker->isAborted(pkTransfer->job->id))
            return 1;
        if (iNow != pkTransfer->lastNow)
        {
            const auto kNow = std::chrono::steady_clock::now();
            pkTransfer->lastNow = iNow;
            pkTransfer->lastActivity = kNow;
            if (pkTransfer->job->kind == FtpJob::FILE
                && kNow - pkTransfer->lastPost >= std::chrono::milliseconds(kProgressIntervalMs))
            {
                pkTransfer->lastPost = kNow;
                pkTransfer->worker->postProgress(pkTransfer->job->id, qint64(iNow));
            }
        }
        return 0;
    }

    static int debug(CURL*, curl_infotype eType, char* pcData, size_t uSize, void* pvTransfer)
    {
        // Only the server's replies are looked at, to tell how far the
        // login went; nothing of this goes to the log.
        if (eType != CURLINFO_HEADER_IN || uSize < 3)
            return 0;
        Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
        if (qstrncmp(pcData, "220", 3) == 0)
            pkTransfer->result->greeted = true;
        else if (qstrncmp(pcData, "230", 3) == 0)
            pkTransfer->result->loggedIn = true;
        return 0;
    }

    void postProgress(quint64 uJob, qint64 iDone)
    {
        FTPModulesLoader* pkLoader = m_pkLoader;
        QMetaObject::invokeMethod(pkLoader, [pkLoader, uJob, iDone] { pkLoader->onProgress(uJob, iDone); },
            Qt::QueuedConnection);
    }

    void configureSession(const FtpJob& rkJob)
    {
        CURL* pkEasy = m_pkEasy;
        const QByteArray kUser = rkJob.user.toUtf8();
        const QByteArray kPassword = rkJob.password.toUtf8();
        curl_easy_setopt(pkEasy, CURLOPT_USERNAME, kUser.constData());
        curl_easy_setopt(pkEasy, CURLOPT_PASSWORD, kPassword.constData());
        curl_easy_setopt(pkEasy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(pkEasy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(pkEasy, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(pkEasy, CURLOPT_CONNECTTIMEOUT_MS, long(rkJob.watchdogMs));
        curl_easy_setopt(pkEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((rkJob.watchdogMs + 999) / 1000));
        curl_easy_setopt(pkEasy, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(pkEasy, CURLOPT_PROTOCOLS_STR, "ftp");
        if (rkJob.security.useTls)
        {
            curl_easy_setopt(pkEasy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(pkEasy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(pkEasy, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(pkEasy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
            const QByteArray kCa = QFile::encodeName(rkJob.security.caFile);
            curl_easy_setopt(pkEasy, CURLOPT_CAINFO, kCa.isEmpty() ? nullptr : kCa.constData());
        }
        else
        {
            curl_easy_setopt(pkEasy, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
        }
        QString kHost = rkJob.host;
        if (kHost.contains(QLatin1Char(':')) && !kHost.startsWith(QLatin1Char('[')))
            kHost = QLatin1Char('[') + kHost + QLatin1Char(']');
        m_kBase = QStringLiteral("ftp://") + kHost + QLatin1Char(':') + QString::number(rkJob.port);
        m_iWatchdogMs = rkJob.watchdogMs;
    }

    FtpResult perform(const FtpJob& rkJob)
    {
        FtpResult kResult;
        kResult.kind = rkJob.kind;
        kResult.id = rkJob.id;
        if (rkJob.kind == FtpJob::LOGIN)
        {
            // A new session: the old connection goes.
            curl_easy_cleanup(m_pkEasy);
            m_pkEasy = curl_easy_init();
            configureSession(rkJob);
        }

        Transfer kTransfer;
        kTransfer.worker = this;
        kTransfer.job = &rkJob;
        kTransfer.result = &kResult;
        std::unique_ptr<QTemporaryFile> spkFile;

        QString kUrl = m_kBase + QLatin1Char('/');
        if (rkJob.kind != FtpJob::LOGIN)
            kUrl = m_kBase + encodePath(rkJob.path);
        if (rkJob.kind == FtpJob::FOLDER)
            kUrl += QLatin1Char('/');
        const QByteArray kUrlBytes = kUrl.toUtf8();
        char acError[CURL_ERROR_SIZE] = { 0 };

        CURL* pkEasy = m_pkEasy;
        curl_easy_setopt(pkEasy, CURLOPT_URL, kUrlBytes.constData());
        curl_easy_setopt(pkEasy, CURLOPT_ERRORBUFFER, acError);
        curl_easy_setopt(pkEasy, CURLOPT_NOBODY, rkJob.kind == FtpJob::LOGIN ? 1L : 0L);
        curl_easy_setopt(pkEasy, CURLOPT_NOPROGRESS, 0L);
        // A transfer that trickles (bytes now and then, never long silent)
        // ends when its rate stays below the minimum over the window.
        const bool bRateChecked = rkJob.kind != FtpJob::LOGIN && rkJob.minimumRateWindow > 0;
        curl_easy_setopt(pkEasy, CURLOPT_LOW_SPEED_LIMIT, bRateChecked ? long(rkJob.minimumRate) : 0L);
        curl_easy_setopt(pkEasy, CURLOPT_LOW_SPEED_TIME, bRateChecked ? long(rkJob.minimumRateWindow) : 0L);
        curl_easy_setopt(pkEasy, CURLOPT_XFERINFOFUNCTION, &FtpWorker::progress);
        curl_easy_setopt(pkEasy, CURLOPT_XFERINFODATA, &kTransfer);
        // The server's replies are only looked at while logging in.
        curl_easy_setopt(pkEasy, CURLOPT_VERBOSE, rkJob.kind == FtpJob::LOGIN ? 1L : 0L);
        curl_easy_setopt(pkEasy, CURLOPT_DEBUGFUNCTION, &FtpWorker::debug);
        curl_easy_setopt(pkEasy, CURLOPT_DEBUGDATA, &kTransfer);
        curl_easy_setopt(pkEasy, CURLOPT_WRITEDATA, &kTransfer);
        if (rkJob.kind == FtpJob::FILE)
        {
            // The file arrives under a hidden temporary name beside its
            // place and takes that place only once it is complete and of
            // the declared size; a failed transfer leaves nothing behind.
            const QFileInfo kTarget(rkJob.localPath);
            spkFile.reset(new QTemporaryFile(kTarget.absolutePath() + QStringLiteral("/.") + kTarget.fileName()
                + QStringLiteral(".XXXXXX")));
            if (!spkFile->open())
            {
                kResult.diskFull = errno == ENOSPC || errno == EDQUOT;
                kResult.writeFailed = true;
                kResult.error = spkFile->errorString();
                return kResult;
            }
            kTransfer.file = spkFile.get();
            curl_easy_setopt(pkEasy, CURLOPT_WRITEFUNCTION, &FtpWorker::writeFile);
        }
        else
        {
            curl_easy_setopt(pkEasy, CURLOPT_WRITEFUNCTION, &FtpWorker::writeMemory);
        }

        using Clock = std::chrono::steady_clock;
        const auto kStart = Clock::now();
        kTransfer.lastActivity = kStart;
        kTransfer.lastPost = kStart - std::chrono::seconds(1);
        const auto kLimit = std::chrono::milliseconds(m_iWatchdogMs);

        curl_multi_add_handle(m_pkMulti, pkEasy);
        bool bDone = false;
        int iCode = CURLE_OK;
        while (!bDone)
        {
            int iRunning = 0;
            curl_multi_perform(m_pkMulti, &iRunning);
            int iQueued = 0;
            while (CURLMsg* pkMessage = curl_multi_info_read(m_pkMulti, &iQueued))
            {
                if (pkMessage->msg == CURLMSG_DONE && pkMessage->easy_handle == pkEasy)
                {
                    iCode = pkMessage->data.result;
                    bDone = true;
                }
            }
            if (bDone)
                break;
            if (isAborted(rkJob.id))
            {
                kResult.aborted = true;
                break;
            }
            // The login must end within the watchdog's time after the
            // connection began; a transfer may not go that long without
            // receiving anything.
            const auto kNow = Clock::now();
            const auto kDeadline = (rkJob.kind == FtpJob::LOGIN ? kStart : kTransfer.lastActivity) + kLimit;
            if (kNow >= kDeadline)
            {
                kResult.timedOut = true;
                break;
            }
            const auto kWait = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline - kNow).count();
            curl_multi_poll(m_pkMulti, nullptr, 0, int(qBound<qint64>(1, kWait, 200)), nullptr);
        }
        curl_multi_remove_handle(m_pkMulti, pkEasy);

        kResult.code = iCode;
        if (iCode == CURLE_ABORTED_BY_CALLBACK)
            kResult.aborted = true;
        if (kResult.aborted)
            kResult.error = QStringLiteral("Operation aborted");
        else if (kResult.timedOut)
            kResult.error = QStringLiteral("Connection timed out");
        else if (iCode != CURLE_OK)
            kResult.error = acError[0] ? QString::fromLocal8Bit(acError) : QString::fromLatin1(curl_easy_strerror(CURLcode(iCode)));

        if (spkFile)
        {
            if (kResult.ok() && rkJob.expectedSize >= 0 && kResult.bytes != rkJob.expectedSize)
                kResult.sizeMismatch = true;
            if (kResult.sizeMismatch)
                kResult.error = QStringLiteral("Size %1 where %2 bytes were declared").arg(kResult.bytes).arg(rkJob.expectedSize);
            if (kResult.ok())
            {
                postProgress(rkJob.id, kResult.bytes);
                errno = 0;
                const bool bFlushed = spkFile->flush();
                spkFile->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
                spkFile->close();
                kResult.diskFull = !bFlushed && isDiskFull(spkFile.get());
                if (!bFlushed || std::rename(QFile::encodeName(spkFile->fileName()).constData(),
                                     QFile::encodeName(rkJob.localPath).constData()) != 0)
                {
                    kResult.writeFailed = true;
                    kResult.error = QStringLiteral("Cannot write ") + rkJob.localPath;
                }
                else
                {
                    spkFile->setAutoRemove(false);
                }
            }
        }
        return kResult;
    }

    FTPModulesLoader* m_pkLoader;
    CURLM* m_pkMulti = nullptr;
    CURL* m_pkEasy = nullptr;
    QString m_kBase;
    int m_iWatchdogMs = 20000;
    std::thread m_kThread;
    std::mutex m_kMutex;
    std::condition_variable m_kCondition;
    std::deque<FtpJob> m_kJobs;
    quint64 m_uAbortUpTo = 0;
    bool m_bStop = false;
};

// ---------------------------------------------------------------------------
// Listings

QList<ListingEntry> parseListing(const QByteArray& rkText, bool* pbUnsafe)
{
    static const QRegularExpression s_kUnix(QStringLiteral(
        "^([-dlbcps])\\S{9,}\\s+\\d+\\s+(?:\\S+\\s+){1,2}(\\d+)\\s+"
        "[A-Za-z]{3}\\s+\\d{1,2}\\s+(?:\\d{1,2}:\\d{2}|\\d{4})\\s(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression s_kDos(QStringLiteral(
        "^\\d{2}-\\d{2}-\\d{2,4}\\s+\\d{1,2}:\\d{2}(?:[AaPp][Mm])?\\s+(<DIR>|\\d+)\\s+(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);

    if (pbUnsafe)
        *pbUnsafe = false;
    QList<ListingEntry> kEntries;
    const QList<QByteArray> kLines = rkText.split('\n');
    for (QByteArray kLine : kLines)
    {
        if (kLine.endsWith('\r'))
            kLine.chop(1);
        if (kLine.isEmpty())
            continue;
        // Every byte counts: a NUL must not cut the name short.
        const QString kText = QString::fromUtf8(kLine.constData(), kLine.size());
        ListingEntry kEntry;
        QRegularExpressionMatch kMatch = s_kUnix.match(kText);
        if (kMatch.hasMatch())
        {
            const QChar cType = kMatch.captured(1).at(0);
            if (cType != QLatin1Char('d') && cType != QLatin1Char('-'))
                continue;   // links and special files are not fetched
            kEntry.isFolder = cType == QLatin1Char('d');
            kEntry.isFile = !kEntry.isFolder;
            kEntry.size = kMatch.captured(2).toLongLong();
            kEntry.name = kMatch.captured(3);
        }
        else if ((kMatch = s_kDos.match(kText)).hasMatch())
        {
            kEntry.isFolder = kMatch.captured(1) == QLatin1String("<DIR>");
            kEntry.isFile = !kEntry.isFolder;
            kEntry.size = kEntry.isFolder ? 0 : kMatch.captured(1).toLongLong();
            kEntry.name = kMatch.captured(2);
        }
        else
        {
            continue;
        }
        if (kEntry.name == QLatin1String(".") || kEntry.name == QLatin1String(".."))
            continue;
        if (kEntry.name.isEmpty() || kEntry.name.contains(QLatin1Char('/'))
            || kEntry.name.contains(QLatin1Char('\\')) || kEntry.name.contains(QChar(0)))
        {
            if (pbUnsafe)
                *pbUnsafe = true;
            continue;
        }
        kEntries.append(kEntry);
    }
    return kEntries;
}

// ---------------------------------------------------------------------------
// FTPModulesLoader

FTPModulesLoader::FTPModulesLoader()
    : QObject(nullptr), ModulesLoader(MODE_DOWNLOAD_FOLDER),
      m_iPhase(PHASE_IDLE), m_pkModule(nullptr), m_iBytesSinceTick(0), m_iLastDone(0),
      m_iDoneBase(0), m_iCurrentTotal(0), m_iFolderIndex(0), m_iWatchdogMs(20000),
      m_iMinimumRate(DEFAULT_MINIMUM_RATE), m_iMinimumRateWindow(DEFAULT_MINIMUM_RATE_WINDOW),
      m_iListingLimit(DEFAULT_LISTING_LIMIT), m_uJob(0)
{
    m_iDefaultPort = 21;
    m_kSpeedTimer.setInterval(1000);
    connect(&m_kSpeedTimer, &QTimer::timeout, this, &FTPModulesLoader::SpeedTimeout);
    m_spkWorker.reset(new FtpWorker(this));
}

FTPModulesLoader::~FTPModulesLoader()
{
    // The worker ends (its transfer aborted) before anything it uses goes.
    m_spkWorker.reset();
}

QString FTPModulesLoader::listFolder()
{
    return QLatin1Char('/') + Kx::App::Get().GetName() + QLatin1Char('/')
        + CoreAdapter::Application::getOSName();
}

QString FTPModulesLoader::listFile()
{
    return listFolder() + QLatin1Char('/') + QLatin1String(kListFileName);
}

void FTPModulesLoader::setSecurity(const FtpSecurity& rkSecurity)
{
    m_kSecurity = rkSecurity;
}

void FTPModulesLoader::setWatchdogInterval(int iMilliseconds)
{
    m_iWatchdogMs = qMax(1, iMilliseconds);
}

void FTPModulesLoader::setMinimumRate(int iBytesPerSecond, int iWindowSeconds)
{
    m_iMinimumRate = qMax(0, iBytesPerSecond);
    m_iMinimumRateWindow = qMax(0, iWindowSeconds);
}

void FTPModulesLoader::setListingLimit(int iListings)
{
    m_iListingLimit = qMax(1, iListings);
}

void FTPModulesLoader::submit(const FtpJob& rkJob)
{
    FtpJob kJob = rkJob;
    kJob.id = ++m_uJob;
    kJob.watchdogMs = m_iWatchdogMs;
    kJob.minimumRate = m_iMinimumRate;
    kJob.minimumRateWindow = m_iMinimumRate > 0 ? m_iMinimumRateWindow : 0;
    m_spkWorker->submit(kJob);
}

void FTPModulesLoader::connectTo(const QString& rkHost, int iPort, const QString& rkUser,
    const QString& rkPassword)
{
    m_iPhase = PHASE_IDLE;
    m_kUser = rkUser;
    m_kPassword = rkPassword;
    qDebug().noquote() << "FTP connection to" << rkHost << "port" << iPort
                       << (m_kSecurity.useTls ? "(TLS)" : "");
    if (m_uJob > 0)
        m_spkWorker->abortUpTo(m_uJob);
    QMetaObject::invokeMethod(this, [this] {
        for (CoreAdapter::Loader::IConnectionListener* pkListener : m_kConnectionListeners)
            pkListener->ConnectionStarted();
    }, Qt::QueuedConnection);
    FtpJob kJob;
    kJob.kind = FtpJob::LOGIN;
    kJob.host = rkHost;
    kJob.port = iPort;
    kJob.user = rkUser;
    kJob.password = rkPassword;
    kJob.security = m_kSecurity;
    submit(kJob);
}

void FTPModulesLoader::load(Module* pkModule)
{
    if (!pkModule)
        return;
    if (m_iMode != MODE_DOWNLOAD_FOLDER && m_iMode != MODE_INSTALL_FOLDER)
        throw std::runtime_error(("Unsupported mode " + QString::number(m_iMode)).toStdString());

    m_pkModule = pkModule;
    m_kEntries.clear();
    m_kFolders.clear();
    m_iFolderIndex = 0;
    m_iDoneBase = 0;
    m_iLastDone = 0;
    m_kCreatedFiles.clear();
    m_kCreatedFolders.clear();

    const Module::Mode eMode = pkModule->getMode();
    if (eMode != Module::MODE_FILE && eMode != Module::MODE_AUTOEXTRACT && eMode != Module::MODE_FOLDER)
        return;

    // Where the files go: programs and setups always to the work folder,
    // other modules to the work folder (mode 0) or the installation (mode 1).
    const bool bRunsFromWork = pkModule->getInstallPath() == pkModule->getDownloadPath();
    m_kRoot = (m_iMode == MODE_DOWNLOAD_FOLDER || bRunsFromWork)
        ? CoreAdapter::Application::getWorkFolder().absolutePath()
        : QDir(CoreAdapter::Application::getInstallFolder()).absolutePath();
    m_kTargetRelative = pkModule->getDestination() + pkModule->getSubPath();
    m_kModulePath = pkModule->getRemotePath();
    if (!FS::isSafeRelativeName(m_kTargetRelative, true)
        || !FS::isSafeRelativeName(m_kModulePath.startsWith(QLatin1Char('/')) ? m_kModulePath.mid(1) : m_kModulePath, true))
    {
        qWarning().noquote() << pkModule->getName() << ": its location or destination leaves its folder";
        QMetaObject::invokeMethod(this, [this] { failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false); },
            Qt::QueuedConnection);
        return;
    }

    if (eMode == Module::MODE_FOLDER)
    {
        m_kFolders << QString();
        m_iPhase = PHASE_FOLDER;
        qDebug().noquote() << "LIST:\t" + listFolder() + QLatin1Char('/') + m_kModulePath;
        FtpJob kJob;
        kJob.kind = FtpJob::FOLDER;
        kJob.path = QDir::cleanPath(listFolder() + QLatin1Char('/') + m_kModulePath);
        submit(kJob);
        return;
    }

    ListingEntry kEntry;
    kEntry.name = pkModule->getFileName();
    kEntry.isFile = true;
    kEntry.size = pkModule->getSize();
    m_kEntries << kEntry;
    SpeedTimeout();
    fetchNextFile();
}

void FTPModulesLoader::fetchNextFile()
{
    while (!m_kEntries.isEmpty() && m_kEntries.first().isFolder)
        m_kEntries.removeFirst();
    if (m_kEntries.isEmpty())
    {
        m_kSpeedTimer.stop();
        m_iPhase = PHASE_IDLE;
        Module* pkModule = m_pkModule;
        for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
            pkListener->LoadFinished(pkModule);
        return;
    }
    m_kSpeedTimer.start();
    const ListingEntry kEntry = m_kEntries.takeFirst();
    const QString kName = kEntry.name;

    QString kRelative = m_kTargetRelative + QLatin1Char('/') + kName;
    while (kRelative.startsWith(QLatin1Char('/')))
        kRelative.remove(0, 1);
    const QString kLocal = FS::pathInsideRoot(m_kRoot, kRelative);
    if (kLocal.isEmpty())
    {
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    const QString kServer = QDir::cleanPath(listFolder() + QLatin1Char('/') + m_kModulePath + QLatin1Char('/') + kName);
    qDebug().noquote() << "GET:\t" + kServer + "\t->\t" + kLocal;

    // The folders this load makes, so that a failure takes them away.
    const QString kParent = QFileInfo(kLocal).absolutePath();
    QStringList kMissing;
    for (QString kFolder = kParent; !QFileInfo::exists(kFolder) && kFolder.size() > 1;
         kFolder = QFileInfo(kFolder).absolutePath())
    {
        kMissing.prepend(kFolder);
    }
    if (!QDir().mkpath(kParent) || !QFileInfo(kParent).isDir())
    {
        qWarning().noquote() << "Cannot create" << kParent;
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    m_kCreatedFolders << kMissing;
    if (!QFileInfo::exists(kLocal))
        m_kCreatedFiles << kLocal;

    m_iCurrentTotal = kEntry.size;
    m_iLastDone = 0;
    m_iPhase = PHASE_FILE;
    FtpJob kJob;
    kJob.kind = FtpJob::FILE;
    kJob.path = kServer;
    kJob.localPath = kLocal;
    kJob.expectedSize = kEntry.size;
    submit(kJob);
}

void FTPModulesLoader::onProgress(quint64 uJob, qint64 iDone)
{
    if (uJob != m_uJob || m_iPhase != PHASE_FILE || !m_pkModule)
        return;
    m_iBytesSinceTick += iDone - m_iLastDone;
    m_iLastDone = iDone;
    const qint64 iTotalDone = qMin<qint64>(m_iDoneBase + iDone, INT_MAX);
    Module* pkModule = m_pkModule;
    for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
        pkListener->LoadProgress(pkModule, int(iTotalDone), pkModule->getSize());
}

void FTPModulesLoader::SpeedTimeout()
{
    const int iSeconds = qMax(1, m_kSpeedTimer.interval() / 1000);
    const float fSpeed = float(m_iBytesSinceTick / iSeconds);
    for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
        pkListener->LoadSpeed(fSpeed);
    m_iBytesSinceTick = 0;
    if (m_kSpeedTimer.isActive())
        m_kSpeedTimer.start();
}

void FTPModulesLoader::onResult(const FtpResult& rkResult)
{
    if (rkResult.id != m_uJob)
        return;   // outcome of a job that was replaced
    if (!rkResult.error.isEmpty())
    {
        m_kErrorString = rkResult.error;
        qDebug().noquote() << "FTP:" << m_kErrorString;
    }
    const bool bLost = rkResult.timedOut || isConnectionLoss(rkResult.code);

    switch (rkResult.kind)
    {
    case FtpJob::LOGIN:
        if (rkResult.ok())
        {
            m_iPhase = PHASE_LIST;
            FtpJob kJob;
            kJob.kind = FtpJob::LIST_FILE;
            kJob.path = listFile();
            submit(kJob);
        }
        else
        {
            qDebug() << "Unconnected";
            // Dropped by the server after its greeting, before the login
            // ended: 321; everything else before the login (no server, the
            // login refused, the watchdog, an abort): 310.
            const bool bDropped = rkResult.greeted && !rkResult.loggedIn && !rkResult.aborted
                && !rkResult.timedOut && isDrop(rkResult.code);
            failConnection(bDropped ? Kx::Errors::MODULE_LIST_NOT_FOUND : Kx::Errors::SERVER_CONNECTION_FAILED, true);
        }
        break;
    case FtpJob::LIST_FILE:
        if (rkResult.tooLarge)
            failConnection(Kx::Errors::MODULE_LIST_INVALID, false);
        else if (!rkResult.ok())
            failConnection(Kx::Errors::MODULE_LIST_NOT_FOUND, bLost);
        else
            onListArrived(rkResult.data);
        break;
    case FtpJob::FOLDER:
        if (!rkResult.ok())
            failLoad((bLost && !rkResult.aborted) ? Kx::Errors::DOWNLOAD_CONNECTION_LOST : Kx::Errors::MODULE_DATA_NOT_FOUND,
                bLost);
        else
            onFolderListed(rkResult.data);
        break;
    case FtpJob::FILE:
        if (!rkResult.ok())
        {
            const bool bDataFault = rkResult.aborted || rkResult.sizeMismatch || rkResult.writeFailed;
            if (rkResult.diskFull)
                failLoad(Kx::Errors::NOT_ENOUGH_SPACE, false);
            else
                failLoad((bLost && !bDataFault) ? Kx::Errors::DOWNLOAD_CONNECTION_LOST : Kx::Errors::MODULE_DATA_NOT_FOUND,
                    bLost && !bDataFault);
        }
        else
        {
            m_iDoneBase += rkResult.bytes;
            m_iLastDone = 0;
            fetchNextFile();
        }
        break;
    }
}

void FTPModulesLoader::onListArrived(const QByteArray& rkBytes)
{
    m_iPhase = PHASE_IDLE;
    try
    {
        ModuleList kList = ModuleList::fromByteArray(rkBytes);
        Module* pkUpdater = kList.getUpdater();
        if (!pkUpdater)
            throw std::runtime_error("Invalid document");
        // Every name the server gives that becomes a path stays inside its
        // folder.
        for (int i = 0; i < kList.count(); ++i)
        {
            const Module* pkModule = kList.at(i);
            QString kLocation = pkModule->getLocation();
            while (kLocation.startsWith(QLatin1Char('/')))
                kLocation.remove(0, 1);
            if (!FS::isSafeRelativeName(pkModule->getDestination(), true)
                || !FS::isSafeRelativeName(kLocation, true)
                || (!pkModule->getFileName().isEmpty() && !FS::isSafeRelativeName(pkModule->getFileName())))
            {
                qWarning().noquote() << "Module list: module" << pkModule->getName() << "leaves its folder";
                throw std::runtime_error("Invalid document");
            }
            // A hidden file is never copied into the installation, so a
            // module made of one could not be updated.
            const bool bCopied = pkModule->getMode() == Module::MODE_FILE
                && pkModule->getOption() != Module::OPTION_EXECUTABLE && pkModule->getOption() != Module::OPTION_3RDPARTY;
            if (bCopied && pkModule->getFileName().startsWith(QLatin1Char('.')))
            {
                qWarning().noquote() << "Module list: module" << pkModule->getName() << "is a hidden file";
                throw std::runtime_error("Invalid document");
            }
        }
        m_kServerList = kList;
        m_kUpdaterVersion = pkUpdater->getVersion();
    }
    catch (const std::exception& rkError)
    {
        qDebug().noquote() << "Module list refused:" << rkError.what();
        failConnection(Kx::Errors::MODULE_LIST_INVALID, false);
        return;
    }
    for (CoreAdapter::Loader::IConnectionListener* pkListener : m_kConnectionListeners)
        pkListener->Connected();
}

void FTPModulesLoader::onFolderListed(const QByteArray& rkBytes)
{
    bool bUnsafe = false;
    const QList<ListingEntry> kListed = parseListing(rkBytes, &bUnsafe);
    const QString kFolder = m_kFolders.value(m_iFolderIndex);
    if (bUnsafe)
    {
        qWarning().noquote() << "Listing of" << listFolder() + QLatin1Char('/') + m_kModulePath + kFolder << "holds unsafe names";
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    for (ListingEntry kEntry : kListed)
    {
        // Hidden entries are no module content: the installation's copies
        // never carry them, so a first installation does not write them
        // either.
        if (kEntry.name.startsWith(QLatin1Char('.')))
        {
            qDebug().noquote() << "Hidden entry left out:" << kFolder + QLatin1Char('/') + kEntry.name;
            continue;
        }
        kEntry.name = kFolder + QLatin1Char('/') + kEntry.name;
        if (kEntry.isFolder)
        {
            if (kEntry.name.count(QLatin1Char('/')) > kMaxDepth)
            {
                failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
                return;
            }
            m_kFolders << kEntry.name;
        }
        m_kEntries << kEntry;
    }
    if (m_kEntries.size() > kMaxEntries)
    {
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    ++m_iFolderIndex;
    if (m_iFolderIndex < m_kFolders.size())
    {
        // A tree that keeps opening folders (each listing two more, say)
        // is not a module.
        if (m_iFolderIndex >= m_iListingLimit)
        {
            qWarning().noquote() << m_pkModule->getName() << ": more than" << m_iListingLimit
                                 << "folders to list; the module is refused";
            m_kErrorString = QStringLiteral("More than %1 folders to list").arg(m_iListingLimit);
            failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
            return;
        }
        FtpJob kJob;
        kJob.kind = FtpJob::FOLDER;
        kJob.path = QDir::cleanPath(listFolder() + QLatin1Char('/') + m_kModulePath + QLatin1Char('/') + m_kFolders.at(m_iFolderIndex));
        submit(kJob);
        return;
    }
    SpeedTimeout();
    fetchNextFile();
}

void FTPModulesLoader::discardCreated()
{
    for (int i = m_kCreatedFiles.size() - 1; i >= 0; --i)
        QFile::remove(m_kCreatedFiles.at(i));
    for (int i = m_kCreatedFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(m_kCreatedFolders.at(i));   // only when empty
    m_kCreatedFiles.clear();
    m_kCreatedFolders.clear();
}

void FTPModulesLoader::failLoad(Kx::Errors::Errors eError, bool bDisconnected)
{
    m_iPhase = PHASE_IDLE;
    m_kSpeedTimer.stop();
    m_kEntries.clear();
    discardCreated();
    Module* pkModule = m_pkModule;
    for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
        pkListener->LoadError(pkModule, eError);
    if (bDisconnected)
    {
        for (CoreAdapter::Loader::IConnectionListener* pkListener : m_kConnectionListeners)
            pkListener->Disconnected();
    }
}

void FTPModulesLoader::failConnection(Kx::Errors::Errors eError, bool bDisconnected)
{
    m_iPhase = PHASE_IDLE;
    for (CoreAdapter::Loader::IConnectionListener* pkListener : m_kConnectionListeners)
        pkListener->ConnectionError(eError);
    if (bDisconnected)
    {
        for (CoreAdapter::Loader::IConnectionListener* pkListener : m_kConnectionListeners)
            pkListener->Disconnected();
    }
}

void FTPModulesLoader::addLoadListener(CoreAdapter::Loader::ILoadListener* pkListener)
{
    m_kLoadListeners.append(pkListener);
}

void FTPModulesLoader::addConnectionListener(CoreAdapter::Loader::IConnectionListener* pkListener)
{
    m_kConnectionListeners.append(pkListener);
}

QString FTPModulesLoader::errorString() const
{
    return m_kErrorString;
}

ModuleList FTPModulesLoader::getRemoteModules() const
{
    return m_kServerList;
}

bool FTPModulesLoader::isLoading() const
{
    return m_iPhase == PHASE_FILE || m_iPhase == PHASE_FOLDER;
}

void FTPModulesLoader::abort()
{
    if (m_uJob > 0)
        m_spkWorker->abortUpTo(m_uJob);
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
