#include "KxSingleInstance.h"

#include "KxHandedDescriptor.h"
#include "KxSystemStore.h"
#include "KxWorkFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {

namespace {

namespace WF = Kx::Installer::Core::WorkFolders;

// The folder below the home folder that holds the guard.
const char* const kHomeGuardFolder = ".local/state/kx-launcher";

// Whether the folder may hold the guard: a real folder (not a link) of
// this user that no other user may write. Otherwise the reason is added.
// A folder on the way to it may be reached through a link of the user's.
bool isPrivateFolder(const QString& rkFolder, QStringList* pkRefused, bool bOnTheWay = false)
{
    struct stat kInfo;
    const QByteArray kPath = QFile::encodeName(rkFolder);
    const char* acWhy = nullptr;
    if ((bOnTheWay ? ::stat(kPath.constData(), &kInfo) : ::lstat(kPath.constData(), &kInfo)) != 0)
        acWhy = "cannot be looked at";
    else if (S_ISLNK(kInfo.st_mode))
        acWhy = "is a link";
    else if (!S_ISDIR(kInfo.st_mode))
        acWhy = "is not a folder";
    else if (kInfo.st_uid != ::geteuid())
        acWhy = "belongs to another user";
    else if ((kInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        acWhy = "may be written by other users";
    if (!acWhy)
        return true;
    *pkRefused << rkFolder + QLatin1Char(' ') + QLatin1String(acWhy);
    return false;
}

// The guard's folder in the home folder, each folder on the way made
// private when missing and checked: the home folder must be the user's own
// (or the system's) and no folder on the way open to other users' writes.
QString homeGuardFolder(QStringList* pkRefused)
{
    // Without a home folder (HOME unset, empty or the root, as services
    // and some root shells run) nothing is made at the top of the disk.
    const QString kHome = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")));
    if (qEnvironmentVariableIsEmpty("HOME") || kHome == QLatin1String("/"))
    {
        *pkRefused << QStringLiteral("HOME names no home folder");
        return QString();
    }
    struct stat kInfo;
    if (!QDir::isAbsolutePath(kHome) || ::stat(QFile::encodeName(kHome).constData(), &kInfo) != 0
        || !S_ISDIR(kInfo.st_mode) || (kInfo.st_uid != ::geteuid() && kInfo.st_uid != 0)
        || (kInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        *pkRefused << kHome + QStringLiteral(" is not a home folder of this user that only it may write");
        return QString();
    }
    QString kFolder = kHome;
    const QStringList kParts = QString::fromLatin1(kHomeGuardFolder).split(QLatin1Char('/'));
    for (int i = 0; i < kParts.size(); ++i)
    {
        kFolder += QLatin1Char('/') + kParts.at(i);
        if (::mkdir(QFile::encodeName(kFolder).constData(), 0700) != 0 && errno != EEXIST)
        {
            *pkRefused << kFolder + QStringLiteral(" cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno));
            return QString();
        }
        if (!isPrivateFolder(kFolder, pkRefused, i + 1 < kParts.size()))
            return QString();
    }
    return kFolder;
}

// The run-time folder the session names, when it is the user's own.
QString runtimeGuardFolder(QStringList* pkRefused)
{
    const QString kFolder = QDir::cleanPath(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")));
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QDir::isAbsolutePath(kFolder))
        return QString();
    return isPrivateFolder(kFolder, pkRefused) ? kFolder : QString();
}

// Where the guard of this process lives, chosen once: the user's private
// folder in the home folder, else the session's run-time folder, else a
// work folder of this run (a name nobody can foresee, removed when the run
// ends, but then the guard excludes no other Launcher). Every folder that
// was refused is named; an empty folder: none can hold the guard.
struct Place
{
    QString folder;
    QStringList refused;
};

const Place& place()
{
    static const Place s_kPlace = [] {
        Place kPlace;
        kPlace.folder = homeGuardFolder(&kPlace.refused);
        if (kPlace.folder.isEmpty())
            kPlace.folder = runtimeGuardFolder(&kPlace.refused);
        if (kPlace.folder.isEmpty())
        {
            kPlace.folder = WF::create();
            if (!kPlace.folder.isEmpty())
                qWarning().noquote() << "Single instance: the guard lies in a folder of this run only, so it"
                                        " cannot keep another Launcher from running:" << kPlace.folder;
        }
        for (const QString& rkRefused : kPlace.refused)
            qWarning().noquote() << "Single instance: not used for the guard:" << rkRefused;
        return kPlace;
    }();
    return s_kPlace;
}

QString guardFolder()
{
    return place().folder;
}

QString safeName(const QString& rkIdentifier)
{
    QByteArray kKey = rkIdentifier.toUtf8() + '\0' + QByteArray::number(uint(::geteuid()));
    if (!qEnvironmentVariableIsEmpty("KX_SYSTEM_CONFIG_DIR"))
        kKey += '\0' + Kx::Platform::systemConfigFolder().toUtf8();
    return QStringLiteral("kx-") + QString::fromLatin1(QCryptographicHash::hash(kKey, QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

bool SingleInstance::hasPlace()
{
    return !guardFolder().isEmpty();
}

QStringList SingleInstance::refusedFolders()
{
    return place().refused;
}

QString SingleInstance::lockFilePath(const QString& rkIdentifier)
{
    if (!hasPlace())
        return QString();
    return guardFolder() + QLatin1Char('/') + safeName(rkIdentifier) + QStringLiteral(".lock");
}

QString SingleInstance::serverName(const QString& rkIdentifier)
{
    if (!hasPlace())
        return QString();
    return guardFolder() + QLatin1Char('/') + safeName(rkIdentifier) + QStringLiteral(".socket");
}

namespace {

// The process id the guard's file names, read through a descriptor.
qint64 namedProcess(int iDescriptor)
{
    char acLine[32];
    const ssize_t iRead = ::pread(iDescriptor, acLine, sizeof(acLine) - 1, 0);
    if (iRead <= 0)
        return 0;
    acLine[iRead] = '\0';
    return std::strtoll(acLine, nullptr, 10);
}

void nameProcess(int iDescriptor)
{
    const QByteArray kLine = QByteArray::number(qint64(::getpid())) + '\n';
    if (::pwrite(iDescriptor, kLine.constData(), size_t(kLine.size()), 0) == kLine.size())
        (void)::ftruncate(iDescriptor, kLine.size());
}

// Whether the descriptor is the guard's file (the one its path names now).
bool isGuardFile(int iDescriptor, const QString& rkPath)
{
    return Core::HandedDescriptor::namesFile(AT_FDCWD, QFile::encodeName(rkPath).constData(), iDescriptor);
}

} // namespace

const char* const SingleInstance::HANDOVER_VARIABLE = "KX_LAUNCHER_GUARD";

qint64 SingleInstance::holderProcess(const QString& rkIdentifier)
{
    if (!hasPlace())
        return 0;
    const int iFile = ::open(QFile::encodeName(lockFilePath(rkIdentifier)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFile < 0)
        return 0;
    qint64 iProcess = 0;
    // Held: the file names the holder. Free: nobody holds it.
    if (::flock(iFile, LOCK_SH | LOCK_NB) != 0)
        iProcess = namedProcess(iFile);
    ::close(iFile);
    return iProcess;
}

SingleInstance::SingleInstance(const QString& rkIdentifier)
    : m_kIdentifier(rkIdentifier), m_iLock(-1), m_bHolder(false), m_bHandingOver(false)
{
    if (!adoptHandedOver())
        acquire();
}

bool SingleInstance::adoptHandedOver()
{
    const int iDescriptor = Core::HandedDescriptor::takeFromEnvironment(HANDOVER_VARIABLE);
    if (iDescriptor < 0)
        return false;
    if (!hasPlace())
    {
        ::close(iDescriptor);
        return false;
    }
    // The guard's own file, whose lock the Launcher that started this one
    // holds through the same description: taken again at once.
    if (!isGuardFile(iDescriptor, lockFilePath(m_kIdentifier)) || ::flock(iDescriptor, LOCK_EX | LOCK_NB) != 0)
    {
        qWarning() << "Single instance: the guard handed over is not this guard";
        ::close(iDescriptor);
        return false;
    }
    m_iLock = iDescriptor;
    return becomeHolder();
}

bool SingleInstance::acquire()
{
    if (!hasPlace())
        return false;
    const QString kPath = lockFilePath(m_kIdentifier);
    for (int iRound = 0; iRound < 4; ++iRound)
    {
        const int iFile = ::open(QFile::encodeName(kPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (iFile < 0)
        {
            qWarning().noquote() << "Single instance: cannot open" << kPath << ":" << std::strerror(errno);
            return false;
        }
        if (::flock(iFile, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(iFile);
            return false;
        }
        // A file removed and made anew meanwhile is taken again.
        if (!isGuardFile(iFile, kPath))
        {
            ::close(iFile);
            continue;
        }
        m_iLock = iFile;
        return becomeHolder();
    }
    return false;
}

bool SingleInstance::becomeHolder()
{
    nameProcess(m_iLock);
    m_bHolder = true;
    m_bHandingOver = false;
    m_spkServer.reset(new QLocalServer);
    m_spkServer->setSocketOptions(QLocalServer::UserAccessOption);
    const QString kServer = serverName(m_kIdentifier);
    QLocalServer::removeServer(kServer);
    if (!m_spkServer->listen(kServer))
        qWarning().noquote() << "Single instance: cannot listen:" << m_spkServer->errorString();
    // Messages are taken and read, but a Launcher does not act on them.
    connect(m_spkServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* pkSocket = m_spkServer->nextPendingConnection())
        {
            connect(pkSocket, &QLocalSocket::readyRead, pkSocket, [pkSocket] { pkSocket->readAll(); });
            connect(pkSocket, &QLocalSocket::disconnected, pkSocket, &QObject::deleteLater);
        }
    });
    return true;
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::sendMessage(const QString& rkMessage, int iTimeoutMs)
{
    if (!hasPlace())
        return false;
    QLocalSocket kSocket;
    kSocket.connectToServer(serverName(m_kIdentifier));
    if (!kSocket.waitForConnected(iTimeoutMs))
        return false;
    kSocket.write(rkMessage.toUtf8());
    const bool bWritten = kSocket.waitForBytesWritten(iTimeoutMs);
    kSocket.disconnectFromServer();
    return bWritten;
}

void SingleInstance::beginHandOver()
{
    if (!m_bHolder || m_iLock < 0)
        return;
    // The new Launcher listens in this one's place.
    if (m_spkServer)
    {
        m_spkServer->close();
        m_spkServer.reset();
    }
    if (!Core::HandedDescriptor::setInherited(m_iLock, true))
        return;
    m_bHandingOver = true;
    qputenv(HANDOVER_VARIABLE, QByteArray::number(m_iLock));
}

void SingleInstance::cancelHandOver()
{
    qunsetenv(HANDOVER_VARIABLE);
    if (!m_bHandingOver)
        return;
    Core::HandedDescriptor::setInherited(m_iLock, false);
    // Held all along: this one is the holder again.
    becomeHolder();
}

void SingleInstance::release()
{
    if (m_spkServer)
    {
        m_spkServer->close();
        m_spkServer.reset();
    }
    if (m_iLock >= 0)
    {
        // Handed over: the new Launcher holds the same lock, which stays.
        // Otherwise its file goes while it is still held (a start that
        // opened it meanwhile finds it gone and makes its own).
        if (!m_bHandingOver)
        {
            const QString kPath = lockFilePath(m_kIdentifier);
            if (isGuardFile(m_iLock, kPath))
                ::unlink(QFile::encodeName(kPath).constData());
            ::flock(m_iLock, LOCK_UN);
        }
        ::close(m_iLock);
    }
    m_iLock = -1;
    m_bHolder = false;
    m_bHandingOver = false;
}

bool SingleInstance::reacquire()
{
    if (m_bHolder)
        return true;
    return acquire();
}

} // namespace Installer
} // namespace Kx
