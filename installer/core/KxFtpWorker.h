// The FTP loader's worker: one thread, one curl handle whose connection is
// kept between jobs, one job at a time; the jobs it takes and their outcome.
#ifndef KXFTPWORKER_H
#define KXFTPWORKER_H

#include "KxFTPModulesLoader.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class QFileDevice;
class QTemporaryFile;

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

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

class FtpWorker
{
public:
    explicit FtpWorker(FTPModulesLoader* pkLoader);
    ~FtpWorker();
    void submit(const FtpJob& rkJob);
    // Stops the jobs submitted so far (the one running and those queued).
    void abortUpTo(quint64 uJob);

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

    bool isAborted(quint64 uJob);
    void run();
    static size_t writeMemory(char* pcData, size_t uSize, size_t uCount, void* pvTransfer);
    static size_t writeFile(char* pcData, size_t uSize, size_t uCount, void* pvTransfer);
    static bool isDiskFull(const QFileDevice* pkFile);
    static int progress(void* pvTransfer, curl_off_t, curl_off_t iNow, curl_off_t, curl_off_t);
    static int debug(CURL*, curl_infotype eType, char* pcData, size_t uSize, void* pvTransfer);
    void postProgress(quint64 uJob, qint64 iDone);
    void configureSession(const FtpJob& rkJob);
    FtpResult perform(const FtpJob& rkJob);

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

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
