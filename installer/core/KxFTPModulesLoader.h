// The module loader on FTP (libcurl): logs in to the update server, fetches
// and parses the server's module list, and downloads modules file by file,
// reporting progress, speed, completion and errors to the listeners.
//
// Every transfer runs on the loader's own worker thread; the listeners are
// called on the thread that owns the loader (the GUI thread), from its
// event loop. With FTPS (a deployment setting) the control and data
// connections are TLS (explicit, "AUTH TLS") with the server's certificate
// and host name verified, so the account never crosses in clear. The
// account is never logged.
#ifndef KXFTPMODULESLOADER_H
#define KXFTPMODULESLOADER_H

#include "KxModulesLoader.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

Q_DECLARE_INTERFACE(Kx::Installer::CoreAdapter::Loader::ModulesLoader,
    "Kx::Installer::CoreAdapter::Loader::ModulesLoader")

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

// Deployment settings of the connection to the update server.
struct FtpSecurity
{
    // FTPS: explicit TLS on the control and the data connections, peer
    // certificate and host name verified. A server without TLS is refused.
    bool useTls = false;
    // Certificate authorities to trust (a PEM file); empty: the system's.
    QString caFile;
};

// One entry of a folder listing.
struct ListingEntry
{
    QString name;
    bool isFolder = false;
    bool isFile = false;
    qint64 size = -1;
};

// Parses the lines of a LIST reply (Unix "ls -l" and DOS forms). Lines of
// another form, links, "." and ".." are left out. *pbUnsafe is set when a
// name could lead outside its folder (a "/" or "\" in it, a NUL character).
QList<ListingEntry> parseListing(const QByteArray& rkText, bool* pbUnsafe);

class FtpWorker;
struct FtpJob;
struct FtpResult;

class FTPModulesLoader : public QObject, public CoreAdapter::Loader::ModulesLoader
{
    Q_OBJECT
    Q_INTERFACES(Kx::Installer::CoreAdapter::Loader::ModulesLoader)

public:
    enum Phase
    {
        PHASE_IDLE = 0,
        PHASE_FILE = 1,
        PHASE_LIST = 2,
        PHASE_FOLDER = 3
    };

    // Mode 0, default port 21, watchdog 20 s.
    FTPModulesLoader();
    ~FTPModulesLoader() override;

    using CoreAdapter::Loader::ModulesLoader::connectTo;
    void connectTo(const QString& rkHost, int iPort, const QString& rkUser,
        const QString& rkPassword) override;
    void load(CoreAdapter::Application::Module* pkModule) override;
    void addLoadListener(CoreAdapter::Loader::ILoadListener* pkListener) override;
    void addConnectionListener(CoreAdapter::Loader::IConnectionListener* pkListener) override;
    QString errorString() const override;
    CoreAdapter::Application::ModuleList getRemoteModules() const override;
    bool isLoading() const override;
    void abort() override;

    // The minimum transfer rate: a transfer whose rate stays below
    // DEFAULT_MINIMUM_RATE bytes per second for DEFAULT_MINIMUM_RATE_WINDOW
    // seconds ends as a lost connection (510 for module files and folder
    // listings, 321 for the module list). And the most folders one folder
    // module may make the loader list (its own folder included); beyond,
    // the module fails with 520.
    enum
    {
        DEFAULT_MINIMUM_RATE = 1024,
        DEFAULT_MINIMUM_RATE_WINDOW = 30,
        DEFAULT_LISTING_LIMIT = 1000
    };

    void setSecurity(const FtpSecurity& rkSecurity);
    // How long the login may take after connectTo, and how long a transfer
    // may go without receiving a byte (20000 ms).
    void setWatchdogInterval(int iMilliseconds);
    int getWatchdogInterval() const { return m_iWatchdogMs; }
    // A rate of 0 turns the check off.
    void setMinimumRate(int iBytesPerSecond, int iWindowSeconds);
    void setListingLimit(int iListings);
    int getPhase() const { return m_iPhase; }

    // "/" + application name + "/" + operating-system name.
    static QString listFolder();
    // The module list: the list folder + "/modules-1.1.xml".
    static QString listFile();

private slots:
    void SpeedTimeout();

private:
    friend class FtpWorker;

    void onResult(const FtpResult& rkResult);
    void onProgress(quint64 uJob, qint64 iDone);
    void onListArrived(const QByteArray& rkBytes);
    void onFolderListed(const QByteArray& rkBytes);
    void fetchNextFile();
    void submit(const FtpJob& rkJob);
    void failLoad(Kx::Errors::Errors eError, bool bDisconnected);
    void failConnection(Kx::Errors::Errors eError, bool bDisconnected);
    void discardCreated();

    QList<CoreAdapter::Loader::ILoadListener*> m_kLoadListeners;
    QList<CoreAdapter::Loader::IConnectionListener*> m_kConnectionListeners;
    int m_iPhase;
    QString m_kUser;
    QString m_kPassword;
    CoreAdapter::Application::Module* m_pkModule;
    CoreAdapter::Application::ModuleList m_kServerList;
    qint64 m_iBytesSinceTick;
    qint64 m_iLastDone;
    QTimer m_kSpeedTimer;
    qint64 m_iDoneBase;
    qint64 m_iCurrentTotal;
    QList<ListingEntry> m_kEntries;
    QStringList m_kFolders;
    int m_iFolderIndex;
    QString m_kModulePath;
    QString m_kRoot;              // the folder the current module's files go below
    QString m_kTargetRelative;    // the module's folder relative to that root
    QStringList m_kCreatedFiles;  // files this load made, removed when it fails
    QStringList m_kCreatedFolders;
    QString m_kErrorString;
    FtpSecurity m_kSecurity;
    int m_iWatchdogMs;
    int m_iMinimumRate;
    int m_iMinimumRateWindow;
    int m_iListingLimit;
    quint64 m_uJob;               // number of the job whose outcome is awaited
    std::unique_ptr<FtpWorker> m_spkWorker;
};

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
