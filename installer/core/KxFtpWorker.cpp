/*
 * Runs the FTP loader's jobs on one worker thread through libcurl. submit queues a job, run takes
 * jobs in order, and perform drives a single easy handle through a multi handle, polling in short
 * slices so that an abort or the watchdog can end a transfer, then hands the FtpResult to the
 * loader's thread as a queued call. The easy handle, and with it the connection, is kept between
 * jobs; only a LOGIN job replaces it and applies user, TLS and base address, so other jobs rely on
 * an earlier LOGIN. Aborts go by job id: abortUpTo raises a threshold shared under the mutex, and
 * both the poll loop and the progress callback check it. A module file is written to a hidden
 * temporary beside its place and renamed over it only once it is complete.
 */
#include "KxFtpWorker.h"

#include "KxFolderSwap.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QTemporaryFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>

#include <memory>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

namespace {

// A module list or a folder listing is a few kilobytes; anything far larger
// is not one.
const qint64 kMaxMemoryTransfer = 16 * 1024 * 1024;
// At most one progress report per 20 ms reaches the loader during a file transfer; other progress
// callbacks only record activity.
const int kProgressIntervalMs = 20;

// curl_global_init must run once per process before any handle is made; call_once keeps that true
// however many workers are built.
std::once_flag g_kCurlInit;

// Example: "mods//a b.zip" splits into "mods" and "a b.zip" (empty parts dropped), encodes to
// "mods" and "a%20b.zip", and yields "/%2Fmods/a%20b.zip"; a "/" can never stay inside a part,
// since parts are split on it.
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

} // namespace

FtpWorker::FtpWorker(FTPModulesLoader* pkLoader)
    : m_pkLoader(pkLoader)
{
    std::call_once(g_kCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_pkMulti = curl_multi_init();
    m_pkEasy = curl_easy_init();
    // The thread starts last, because run and perform use both curl handles from the moment it
    // runs.
    m_kThread = std::thread([this] { run(); });
}

FtpWorker::~FtpWorker()
{
    {
        std::lock_guard<std::mutex> kLock(m_kMutex);
        m_bStop = true;
        // The largest id makes every job count as aborted, so a transfer in progress stops at its
        // next check as well as in the progress callback.
        m_uAbortUpTo = ~quint64(0);
    }
    m_kCondition.notify_all();
    // Ends a curl_multi_poll wait at once, so the loop sees the stop without waiting out its
    // slice.
    curl_multi_wakeup(m_pkMulti);
    // Joined before the handles are cleaned up, because the thread may still be using them.
    m_kThread.join();
    curl_easy_cleanup(m_pkEasy);
    curl_multi_cleanup(m_pkMulti);
}

void FtpWorker::submit(const FtpJob& rkJob)
{
    {
        std::lock_guard<std::mutex> kLock(m_kMutex);
        m_kJobs.push_back(rkJob);
    }
    m_kCondition.notify_all();
}

// Stops the jobs submitted so far (the one running and those queued).
void FtpWorker::abortUpTo(quint64 uJob)
{
    {
        std::lock_guard<std::mutex> kLock(m_kMutex);
        // The threshold only ever rises, 0 meaning none set: with 5 set, abortUpTo(3) leaves 5 and
        // abortUpTo(7) sets 7. Queued jobs at or below it are still taken by run but end as
        // aborted at their first check.
        if (uJob > m_uAbortUpTo || m_uAbortUpTo == 0)
            m_uAbortUpTo = uJob;
    }
    // Wakes a waiting poll so a running job sees the abort now rather than after its slice.
    curl_multi_wakeup(m_pkMulti);
}

bool FtpWorker::isAborted(quint64 uJob)
{
    std::lock_guard<std::mutex> kLock(m_kMutex);
    return m_bStop || (m_uAbortUpTo != 0 && uJob <= m_uAbortUpTo);
}

void FtpWorker::run()
{
    for (;;)
    {
        FtpJob kJob;
        {
            std::unique_lock<std::mutex> kLock(m_kMutex);
            // Sleeps until a job is queued or the worker stops; the predicate guards against
            // spurious wakeups and a notify sent before the wait began.
            m_kCondition.wait(kLock, [this] { return m_bStop || !m_kJobs.empty(); });
            // On stop, jobs still queued are dropped without a result.
            if (m_bStop)
                return;
            kJob = m_kJobs.front();
            m_kJobs.pop_front();
        }
        FtpResult kResult = perform(kJob);
        FTPModulesLoader* pkLoader = m_pkLoader;
        // The queued call runs onResult in the loader's thread; the result is captured by value
        // because kResult ends with this loop pass.
        QMetaObject::invokeMethod(pkLoader, [pkLoader, kResult] { pkLoader->onResult(kResult); },
            Qt::QueuedConnection);
    }
}

size_t FtpWorker::writeMemory(char* pcData, size_t uSize, size_t uCount, void* pvTransfer)
{
    Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
    const size_t uBytes = uSize * uCount;
    // Returning fewer bytes than curl passed makes it end the transfer with a write error;
    // tooLarge tells the caller why. The 16 MiB cap also keeps the int cast below in range.
    if (pkTransfer->result->data.size() + qint64(uBytes) > kMaxMemoryTransfer)
    {
        pkTransfer->result->tooLarge = true;
        return 0;
    }
    pkTransfer->result->data.append(pcData, int(uBytes));
    pkTransfer->result->bytes += qint64(uBytes);
    return uBytes;
}

size_t FtpWorker::writeFile(char* pcData, size_t uSize, size_t uCount, void* pvTransfer)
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
    // Cleared so that isDiskFull reads the error of this write only.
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
bool FtpWorker::isDiskFull(const QFileDevice* pkFile)
{
    const int iError = errno;
    return pkFile->error() == QFileDevice::ResourceError || iError == ENOSPC || iError == EDQUOT;
}

int FtpWorker::progress(void* pvTransfer, curl_off_t, curl_off_t iNow, curl_off_t, curl_off_t)
{
    Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
    // A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which perform reports as
    // aborted.
    if (pkTransfer->worker->isAborted(pkTransfer->job->id))
        return 1;
    // Only a change in the received count is activity; the watchdog deadline in perform is
    // measured from lastActivity, so a stalled transfer keeps its old time.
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

int FtpWorker::debug(CURL*, curl_infotype eType, char* pcData, size_t uSize, void* pvTransfer)
{
    // Only the server's replies are looked at, to tell how far the
    // login went; nothing of this goes to the log.
    if (eType != CURLINFO_HEADER_IN || uSize < 3)
        return 0;
    Transfer* pkTransfer = static_cast<Transfer*>(pvTransfer);
    // The server's replies begin with their three-digit code: 220 is the greeting and 230 an
    // accepted login.
    if (qstrncmp(pcData, "220", 3) == 0)
        pkTransfer->result->greeted = true;
    else if (qstrncmp(pcData, "230", 3) == 0)
        pkTransfer->result->loggedIn = true;
    return 0;
}

void FtpWorker::postProgress(quint64 uJob, qint64 iDone)
{
    FTPModulesLoader* pkLoader = m_pkLoader;
    // Same queued hand-over as for results, so onProgress runs in the loader's thread.
    QMetaObject::invokeMethod(pkLoader, [pkLoader, uJob, iDone] { pkLoader->onProgress(uJob, iDone); },
        Qt::QueuedConnection);
}

void FtpWorker::configureSession(const FtpJob& rkJob)
{
    CURL* pkEasy = m_pkEasy;
    const QByteArray kUser = rkJob.user.toUtf8();
    const QByteArray kPassword = rkJob.password.toUtf8();
    // libcurl copies string options, so the local byte arrays may go when this returns.
    curl_easy_setopt(pkEasy, CURLOPT_USERNAME, kUser.constData());
    curl_easy_setopt(pkEasy, CURLOPT_PASSWORD, kPassword.constData());
    curl_easy_setopt(pkEasy, CURLOPT_NOSIGNAL, 1L);
    // One CWD to the whole folder, then the file command; with the "/%2F" prefix the folder is
    // taken from the server's root.
    curl_easy_setopt(pkEasy, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // Binary mode, so module files arrive byte for byte.
    curl_easy_setopt(pkEasy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(pkEasy, CURLOPT_CONNECTTIMEOUT_MS, long(rkJob.watchdogMs));
    // This timeout counts whole seconds, rounded up: 20000 ms gives 20 s, 1500 ms gives 2 s.
    curl_easy_setopt(pkEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT, long((rkJob.watchdogMs + 999) / 1000));
    curl_easy_setopt(pkEasy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    // Only the ftp scheme is accepted, whatever the URL or a redirect would name.
    curl_easy_setopt(pkEasy, CURLOPT_PROTOCOLS_STR, "ftp");
    if (rkJob.security.useTls)
    {
        // CURLUSESSL_ALL fails the connection unless both control and data channels use TLS; peer
        // and host name are then verified.
        curl_easy_setopt(pkEasy, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(pkEasy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(pkEasy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(pkEasy, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        const QByteArray kCa = QFile::encodeName(rkJob.security.caFile);
        // An empty CA file path passes null, leaving curl's own default bundle in use.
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
    // Kept for the jobs after the login, which do not call configureSession.
    m_iWatchdogMs = rkJob.watchdogMs;
}

FtpResult FtpWorker::perform(const FtpJob& rkJob)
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

    // A login only opens the session at the root, with NOBODY set, so nothing is transferred.
    QString kUrl = m_kBase + QLatin1Char('/');
    if (rkJob.kind != FtpJob::LOGIN)
        kUrl = m_kBase + encodePath(rkJob.path);
    // The trailing slash makes curl list the folder rather than fetch a file of that name.
    if (rkJob.kind == FtpJob::FOLDER)
        kUrl += QLatin1Char('/');
    const QByteArray kUrlBytes = kUrl.toUtf8();
    char acError[CURL_ERROR_SIZE] = { 0 };

    CURL* pkEasy = m_pkEasy;
    curl_easy_setopt(pkEasy, CURLOPT_URL, kUrlBytes.constData());
    // Set for each job, because the buffer lives on this call's stack.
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
        // Its name says it is a download's (KxFolderSwap.h), so that what
        // a killed run left is told from anyone else's files.
        spkFile.reset(new QTemporaryFile(Core::FileSystem::downloadTemporaryTemplate(rkJob.localPath)));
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
    // Put one second back so that the first change in the received count is reported at once.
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
        // Every queued message is read; only the end of this job's handle ends the loop.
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
        // Example: with a 20000 ms watchdog, a login started at t=0 must end by t=20 s, while a
        // transfer whose last bytes came at t=5 s may run until t=25 s.
        const auto kDeadline = (rkJob.kind == FtpJob::LOGIN ? kStart : kTransfer.lastActivity) + kLimit;
        if (kNow >= kDeadline)
        {
            kResult.timedOut = true;
            break;
        }
        const auto kWait = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline - kNow).count();
        // Waits until the deadline but never longer than 200 ms nor shorter than 1 ms, so aborts
        // and the deadline are checked at least five times a second even without a wakeup.
        curl_multi_poll(m_pkMulti, nullptr, 0, int(qBound<qint64>(1, kWait, 200)), nullptr);
    }
    // The handle is taken out but kept, with its connection, for the next job.
    curl_multi_remove_handle(m_pkMulti, pkEasy);

    kResult.code = iCode;
    if (iCode == CURLE_ABORTED_BY_CALLBACK)
        kResult.aborted = true;
    // Only one text is given, in this order: abort first, then the watchdog, then curl's own
    // message, or its generic text for the code when the buffer stayed empty.
    if (kResult.aborted)
        kResult.error = QStringLiteral("Operation aborted");
    else if (kResult.timedOut)
        kResult.error = QStringLiteral("Connection timed out");
    else if (iCode != CURLE_OK)
        kResult.error = acError[0] ? QString::fromLocal8Bit(acError) : QString::fromLatin1(curl_easy_strerror(CURLcode(iCode)));

    if (spkFile)
    {
        // writeFile already stops a file longer than declared; this catches a shorter one.
        if (kResult.ok() && rkJob.expectedSize >= 0 && kResult.bytes != rkJob.expectedSize)
            kResult.sizeMismatch = true;
        if (kResult.sizeMismatch)
            kResult.error = QStringLiteral("Size %1 where %2 bytes were declared").arg(kResult.bytes).arg(rkJob.expectedSize);
        if (kResult.ok())
        {
            postProgress(rkJob.id, kResult.bytes);
            errno = 0;
            const bool bFlushed = spkFile->flush();
            // The temporary is created readable by its owner only; the module file gets the usual
            // read access for all.
            spkFile->setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
            spkFile->close();
            kResult.diskFull = !bFlushed && isDiskFull(spkFile.get());
            // On POSIX, rename replaces an existing file at the target in one step, so the place
            // holds either the old file or the whole new one.
            if (!bFlushed || std::rename(QFile::encodeName(spkFile->fileName()).constData(),
                                 QFile::encodeName(rkJob.localPath).constData()) != 0)
            {
                kResult.writeFailed = true;
                kResult.error = QStringLiteral("Cannot write ") + rkJob.localPath;
            }
            else
            {
                // On every other path autoRemove stays on, and the temporary is deleted when
                // spkFile goes, so a failed download leaves no file behind.
                spkFile->setAutoRemove(false);
            }
        }
    }
    return kResult;
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
