#include "KxSingleInstance.h"

#include "KxSystemStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QtDebug>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {
namespace Installer {

namespace {

// The user's private folder for the guard, the same whatever the
// environment says: made when missing, used only when it is a real folder
// of this user that nobody else may enter.
QString guardFolder()
{
    const QString kFolder = QStringLiteral("/tmp/kx-%1").arg(uint(::geteuid()));
    const QByteArray kPath = QFile::encodeName(kFolder);
    if (::mkdir(kPath.constData(), 0700) != 0 && errno != EEXIST)
        return QDir::tempPath();
    struct stat kInfo;
    if (::lstat(kPath.constData(), &kInfo) != 0 || !S_ISDIR(kInfo.st_mode) || kInfo.st_uid != ::geteuid()
        || (kInfo.st_mode & 077) != 0)
    {
        qWarning().noquote() << "Single instance:" << kFolder << "is not this user's own folder";
        return QDir::tempPath();
    }
    return kFolder;
}

QString safeName(const QString& rkIdentifier)
{
    QByteArray kKey = rkIdentifier.toUtf8() + '\0' + QByteArray::number(uint(::geteuid()));
    if (!qEnvironmentVariableIsEmpty("KX_SYSTEM_CONFIG_DIR"))
        kKey += '\0' + Kx::Platform::systemConfigFolder().toUtf8();
    return QStringLiteral("kx-") + QString::fromLatin1(QCryptographicHash::hash(kKey, QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

QString SingleInstance::lockFilePath(const QString& rkIdentifier)
{
    return guardFolder() + QLatin1Char('/') + safeName(rkIdentifier) + QStringLiteral(".lock");
}

QString SingleInstance::serverName(const QString& rkIdentifier)
{
    return guardFolder() + QLatin1Char('/') + safeName(rkIdentifier) + QStringLiteral(".socket");
}

qint64 SingleInstance::holderProcess(const QString& rkIdentifier)
{
    QLockFile kLock(lockFilePath(rkIdentifier));
    qint64 iProcess = 0;
    QString kHost;
    QString kApplication;
    if (!kLock.getLockInfo(&iProcess, &kHost, &kApplication))
        return 0;
    return iProcess;
}

SingleInstance::SingleInstance(const QString& rkIdentifier)
    : m_kIdentifier(rkIdentifier), m_bHolder(false)
{
    acquire();
}

bool SingleInstance::acquire()
{
    m_spkLock.reset(new QLockFile(lockFilePath(m_kIdentifier)));
    // A lock left by a process that ended (killed) is taken over.
    m_spkLock->setStaleLockTime(0);
    if (!m_spkLock->tryLock(0))
        return false;
    m_bHolder = true;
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
    QLocalSocket kSocket;
    kSocket.connectToServer(serverName(m_kIdentifier));
    if (!kSocket.waitForConnected(iTimeoutMs))
        return false;
    kSocket.write(rkMessage.toUtf8());
    const bool bWritten = kSocket.waitForBytesWritten(iTimeoutMs);
    kSocket.disconnectFromServer();
    return bWritten;
}

void SingleInstance::release()
{
    if (m_spkServer)
    {
        m_spkServer->close();
        m_spkServer.reset();
    }
    if (m_bHolder && m_spkLock)
        m_spkLock->unlock();
    m_bHolder = false;
}

bool SingleInstance::reacquire()
{
    if (m_bHolder)
        return true;
    return acquire();
}

} // namespace Installer
} // namespace Kx
