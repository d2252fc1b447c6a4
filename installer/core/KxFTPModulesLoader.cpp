/*
 * Downloads modules from an FTP server by handing jobs to a worker: a login, then the module list
 * file, then either one file or, for folder modules, a breadth-first series of folder listings
 * followed by the files one at a time. submit stamps every job with a new id, and onResult and
 * onProgress ignore any answer whose id is not the latest, so connectTo and abort make older jobs
 * irrelevant. m_iPhase records what is in flight. A load ends in LoadFinished, or in failLoad,
 * which also deletes the files and empty folders this load created; connection steps end in
 * Connected or failConnection. parseListing turns Unix- or DOS-style listing text into entries and
 * flags names that could leave their folder.
 */
#include "KxFTPModulesLoader.h"
#include "KxFtpWorker.h"

#include "KxApp.h"
#include "KxInstallation.h"
#include "KxModule.h"
#include "KxPathGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QtDebug>

#include <curl/curl.h>

#include <stdexcept>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

using CoreAdapter::Application::Module;
using CoreAdapter::Application::ModuleList;
namespace FS = Kx::Installer::Core::FileSystem;

namespace {

// Entries of one folder module (files and folders, all levels).
const int kMaxEntries = 100000;
// A listed folder whose name, relative to the module's folder, holds more than this many slashes
// fails the load.
const int kMaxDepth = 64;
const char* const kListFileName = "modules-1.1.xml";

// curl codes counted as a lost connection, including a refused login and TLS failures; onResult
// uses this to pick DOWNLOAD_CONNECTION_LOST and to decide whether listeners hear Disconnected.
// Any other code gives false.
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
    // A subset of isConnectionLoss; onResult uses it only for a login that failed after the
    // greeting, where it selects MODULE_LIST_NOT_FOUND instead of SERVER_CONNECTION_FAILED.
    return iCode == CURLE_WEIRD_SERVER_REPLY || iCode == CURLE_GOT_NOTHING || iCode == CURLE_SEND_ERROR
        || iCode == CURLE_RECV_ERROR || iCode == CURLE_PARTIAL_FILE;
}

} // namespace

// ---------------------------------------------------------------------------
// Listings

QList<ListingEntry> parseListing(const QByteArray& rkText, bool* pbUnsafe)
{
    // Long-format lines: a type letter, permissions, link count, one or two owner fields, the
    // size, a month, a day, a time or year, then the name up to the line's end. Captures are type,
    // size and name. The expressions are static, so they are compiled once.
    static const QRegularExpression s_kUnix(QStringLiteral(
        "^([-dlbcps])\\S{9,}\\s+\\d+\\s+(?:\\S+\\s+){1,2}(\\d+)\\s+"
        "[A-Za-z]{3}\\s+\\d{1,2}\\s+(?:\\d{1,2}:\\d{2}|\\d{4})\\s(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    // DOS-style lines: a date, a time with an optional AM/PM, then <DIR> or a size, then the name.
    static const QRegularExpression s_kDos(QStringLiteral(
        "^\\d{2}-\\d{2}-\\d{2,4}\\s+\\d{1,2}:\\d{2}(?:[AaPp][Mm])?\\s+(<DIR>|\\d+)\\s+(.*)$"),
        QRegularExpression::DotMatchesEverythingOption);

    // Starts as false, so the caller sees true only when a rejected name was actually found.
    if (pbUnsafe)
        *pbUnsafe = false;
    QList<ListingEntry> kEntries;
    const QList<QByteArray> kLines = rkText.split('\n');
    for (QByteArray kLine : kLines)
    {
        // Removes the carriage return of CRLF line ends, which would otherwise end up in the last
        // name.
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
            // Lines matching neither form, such as a "total" line, are dropped without marking the
            // listing unsafe.
            continue;
        }
        if (kEntry.name == QLatin1String(".") || kEntry.name == QLatin1String(".."))
            continue;
        // An empty name, or one with a slash, backslash or NUL, is dropped and flags the whole
        // listing; onFolderListed then fails the load. For example, "x/../y" is never returned.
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
    // The standard FTP control port.
    m_iDefaultPort = 21;
    // SpeedTimeout turns the byte count of one interval into bytes per second, so the interval and
    // that division must agree.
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
    // Every server path is built under "/<application name>/<operating system name>".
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
    // Clamped to at least 1 ms. submit copies it into each job, so a change affects only jobs
    // submitted later.
    m_iWatchdogMs = qMax(1, iMilliseconds);
}

void FTPModulesLoader::setMinimumRate(int iBytesPerSecond, int iWindowSeconds)
{
    // Negative values become 0; a rate of 0 makes submit send a window of 0 as well.
    m_iMinimumRate = qMax(0, iBytesPerSecond);
    m_iMinimumRateWindow = qMax(0, iWindowSeconds);
}

void FTPModulesLoader::setListingLimit(int iListings)
{
    // At least one listing is always allowed; onFolderListed refuses a module that needs more
    // listings than this.
    m_iListingLimit = qMax(1, iListings);
}

void FTPModulesLoader::submit(const FtpJob& rkJob)
{
    // Each job gets the next id, so m_uJob always names the newest job. The watchdog and rate
    // settings are copied now, not read when the job runs.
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
    // An id of 0 means nothing has been submitted yet. Otherwise every earlier job is aborted
    // before the login is queued.
    if (m_uJob > 0)
        m_spkWorker->abortUpTo(m_uJob);
    // Queued, so listeners hear ConnectionStarted from the event loop after connectTo has
    // returned.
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
    // A null module is ignored and no listener is called.
    if (!pkModule)
        return;
    // Only the two folder modes are supported; any other mode throws.
    if (m_iMode != MODE_DOWNLOAD_FOLDER && m_iMode != MODE_INSTALL_FOLDER)
        throw std::runtime_error(("Unsupported mode " + QString::number(m_iMode)).toStdString());

    // Resets the per-load state, so a failure removes only what this load created and progress
    // restarts at 0.
    m_pkModule = pkModule;
    m_kEntries.clear();
    m_kFolders.clear();
    m_iFolderIndex = 0;
    m_iDoneBase = 0;
    m_iLastDone = 0;
    m_kCreatedFiles.clear();
    m_kCreatedFolders.clear();

    const Module::Mode eMode = pkModule->getMode();
    // For any other module mode the method returns without submitting a job or calling a listener.
    if (eMode != Module::MODE_FILE && eMode != Module::MODE_AUTOEXTRACT && eMode != Module::MODE_FOLDER)
        return;

    // Where the files go: programs and setups always to the work folder,
    // other modules to the work folder (mode 0) or the installation (mode 1).
    const bool bRunsFromWork = pkModule->getInstallPath() == pkModule->getDownloadPath();
    // Example: with m_iMode MODE_INSTALL_FOLDER, a module whose install path equals its download
    // path still goes to the work folder.
    m_kRoot = (m_iMode == MODE_DOWNLOAD_FOLDER || bRunsFromWork)
        ? CoreAdapter::Application::getWorkFolder().absolutePath()
        : QDir(CoreAdapter::Application::getInstallFolder()).absolutePath();
    m_kTargetRelative = pkModule->getDestination() + pkModule->getSubPath();
    m_kModulePath = pkModule->getRemotePath();
    // The remote path is checked with one leading slash removed. On failure the error is queued,
    // so LoadError reaches listeners after load returns, the same way as for a job that fails.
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
        // The empty name stands for the module's own folder. m_kFolders is the queue of folders to
        // list, and m_iFolderIndex is the next one.
        m_kFolders << QString();
        m_iPhase = PHASE_FOLDER;
        qDebug().noquote() << "LIST:\t" + listFolder() + QLatin1Char('/') + m_kModulePath;
        FtpJob kJob;
        kJob.kind = FtpJob::FOLDER;
        kJob.path = QDir::cleanPath(listFolder() + QLatin1Char('/') + m_kModulePath);
        submit(kJob);
        return;
    }

    // A single-file module becomes one entry carrying the module's file name and its size from the
    // list, and it is fetched without any listing.
    ListingEntry kEntry;
    kEntry.name = pkModule->getFileName();
    kEntry.isFile = true;
    kEntry.size = pkModule->getSize();
    m_kEntries << kEntry;
    // Reports a speed and clears the byte counter before the first transfer.
    SpeedTimeout();
    fetchNextFile();
}

void FTPModulesLoader::fetchNextFile()
{
    // Folder entries are needed only for listing; mkpath below creates each file's parents.
    while (!m_kEntries.isEmpty() && m_kEntries.first().isFolder)
        m_kEntries.removeFirst();
    // No files remain: the timer stops, the phase becomes idle and listeners get LoadFinished.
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

    // Leading slashes are stripped, so the name stays relative to m_kRoot. An empty result from
    // pathInsideRoot fails the load.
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
    // Walks up from the parent and collects the folders that do not exist yet, outermost first.
    // The size test stops the walk at "/".
    for (QString kFolder = kParent; !QFileInfo::exists(kFolder) && kFolder.size() > 1;
         kFolder = QFileInfo(kFolder).absolutePath())
    {
        kMissing.prepend(kFolder);
    }
    // The load fails if mkpath fails or leaves something that is not a folder.
    if (!QDir().mkpath(kParent) || !QFileInfo(kParent).isDir())
    {
        qWarning().noquote() << "Cannot create" << kParent;
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    // Recorded only after mkpath succeeds. A file that already existed is not recorded, so a
    // failure does not delete it.
    m_kCreatedFolders << kMissing;
    if (!QFileInfo::exists(kLocal))
        m_kCreatedFiles << kLocal;

    // onProgress reports bytes of the current file only, so the delta base restarts at 0 for each
    // file.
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
    // Ignores stale jobs and progress outside a file transfer.
    if (uJob != m_uJob || m_iPhase != PHASE_FILE || !m_pkModule)
        return;
    // Adds the bytes received since the last report to the speed counter.
    m_iBytesSinceTick += iDone - m_iLastDone;
    m_iLastDone = iDone;
    // Overall progress is the bytes of finished files plus the current one. For example, a
    // finished 3000-byte file and 500 bytes of the next give 3500. The value is capped at INT_MAX
    // because listeners take an int.
    const qint64 iTotalDone = qMin<qint64>(m_iDoneBase + iDone, INT_MAX);
    Module* pkModule = m_pkModule;
    for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
        pkListener->LoadProgress(pkModule, int(iTotalDone), pkModule->getSize());
}

void FTPModulesLoader::SpeedTimeout()
{
    // A 1000 ms interval gives 1 s; qMax keeps a sub-second interval from giving a divisor of 0.
    const int iSeconds = qMax(1, m_kSpeedTimer.interval() / 1000);
    // The integer division happens before the conversion, so fractions of a byte per second are
    // lost.
    const float fSpeed = float(m_iBytesSinceTick / iSeconds);
    for (CoreAdapter::Loader::ILoadListener* pkListener : m_kLoadListeners)
        pkListener->LoadSpeed(fSpeed);
    m_iBytesSinceTick = 0;
    // Restarts the timer only when it is running, so calls from load or onFolderListed do not
    // start it; fetchNextFile does.
    if (m_kSpeedTimer.isActive())
        m_kSpeedTimer.start();
}

void FTPModulesLoader::onResult(const FtpResult& rkResult)
{
    if (rkResult.id != m_uJob)
        return;   // outcome of a job that was replaced
    // Keeps the last non-empty message for errorString; a later result without a message leaves it
    // unchanged.
    if (!rkResult.error.isEmpty())
    {
        m_kErrorString = rkResult.error;
        qDebug().noquote() << "FTP:" << m_kErrorString;
    }
    // A watchdog timeout counts as a lost connection just as the listed curl codes do.
    const bool bLost = rkResult.timedOut || isConnectionLoss(rkResult.code);

    switch (rkResult.kind)
    {
    case FtpJob::LOGIN:
        // After the login the module list file is fetched; onListArrived handles its content.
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
        // A list file that is too large is an invalid list and does not report a disconnect.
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
            // An abort, a size mismatch or a failed write counts as a data fault even when the
            // code is a connection loss. A full disk takes precedence over both.
            const bool bDataFault = rkResult.aborted || rkResult.sizeMismatch || rkResult.writeFailed;
            if (rkResult.diskFull)
                failLoad(Kx::Errors::NOT_ENOUGH_SPACE, false);
            else
                failLoad((bLost && !bDataFault) ? Kx::Errors::DOWNLOAD_CONNECTION_LOST : Kx::Errors::MODULE_DATA_NOT_FOUND,
                    bLost && !bDataFault);
        }
        else
        {
            // Adds the finished file's bytes to the base used by the next progress report.
            m_iDoneBase += rkResult.bytes;
            m_iLastDone = 0;
            fetchNextFile();
        }
        break;
    }
}

void FTPModulesLoader::onListArrived(const QByteArray& rkBytes)
{
    // The phase becomes idle whether the list is accepted or refused.
    m_iPhase = PHASE_IDLE;
    try
    {
        ModuleList kList = ModuleList::fromByteArray(rkBytes);
        Module* pkUpdater = kList.getUpdater();
        // A list without an updater module is refused as a whole.
        if (!pkUpdater)
            throw std::runtime_error("Invalid document");
        // Every name the server gives that becomes a path stays inside its
        // folder.
        for (int i = 0; i < kList.count(); ++i)
        {
            const Module* pkModule = kList.at(i);
            QString kLocation = pkModule->getLocation();
            // The location is checked without its leading slashes and the destination as given.
            // The file name is checked only when it is not empty.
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
        // The server list and updater version change only after every module passes, so a refused
        // list leaves the previous ones in place.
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
    // value() gives an empty string when the index is out of range; this is the folder whose
    // listing arrived.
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
        // Names become relative to the module's folder. For example, "" and "lib" give "/lib", and
        // its file "x" later gives "/lib/x". fetchNextFile strips the leading slash.
        kEntry.name = kFolder + QLatin1Char('/') + kEntry.name;
        if (kEntry.isFolder)
        {
            if (kEntry.name.count(QLatin1Char('/')) > kMaxDepth)
            {
                failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
                return;
            }
            // The folder joins the listing queue and stays in m_kEntries; fetchNextFile skips it
            // there.
            m_kFolders << kEntry.name;
        }
        m_kEntries << kEntry;
    }
    // The limit counts files and folders at all levels together.
    if (m_kEntries.size() > kMaxEntries)
    {
        failLoad(Kx::Errors::MODULE_DATA_NOT_FOUND, false);
        return;
    }
    // Breadth-first: the next folder in the queue is listed after this one.
    ++m_iFolderIndex;
    if (m_iFolderIndex < m_kFolders.size())
    {
        // A tree that keeps opening folders (each listing two more, say)
        // is not a module.
        if (m_iFolderIndex >= m_iListingLimit)
        {
            // m_iFolderIndex counts finished listings. With a limit of 3, three listings run, and
            // if folders still remain the module is refused.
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
    // All folders are listed, so the file transfers begin.
    SpeedTimeout();
    fetchNextFile();
}

void FTPModulesLoader::discardCreated()
{
    // Removes in reverse order: files first, then folders innermost first, because each file's
    // missing folders were added outermost first. rmdir leaves folders that still hold other
    // content.
    for (int i = m_kCreatedFiles.size() - 1; i >= 0; --i)
        QFile::remove(m_kCreatedFiles.at(i));
    for (int i = m_kCreatedFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(m_kCreatedFolders.at(i));   // only when empty
    m_kCreatedFiles.clear();
    m_kCreatedFolders.clear();
}

void FTPModulesLoader::failLoad(Kx::Errors::Errors eError, bool bDisconnected)
{
    // Stops the timer and drops the queue before the created files are removed and LoadError is
    // sent. Disconnected follows only when bDisconnected is set.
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
    // Unlike failLoad, this leaves entries and created files untouched and sends ConnectionError
    // instead of LoadError.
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
    // Login and list-file phases do not count as loading.
    return m_iPhase == PHASE_FILE || m_iPhase == PHASE_FOLDER;
}

void FTPModulesLoader::abort()
{
    // Unlike connectTo, no new job follows, so onResult's id check still accepts a result for the
    // latest job, and its aborted flag then helps pick the error code.
    if (m_uJob > 0)
        m_spkWorker->abortUpTo(m_uJob);
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
