#include "KxSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QtDebug>

#include <unistd.h>

namespace Kx {
namespace Installer {

namespace {

QString runtimeFolder()
{
    const QString kRuntime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!kRuntime.isEmpty() && QDir(kRuntime).exists() && qEnvironmentVariableIsEmpty("TMPDIR"))
        return kRuntime;
    return QDir::tempPath();
}

QString safeName(const QString& rkIdentifier)
{
    // The name of the user and a digest of the folder keep instances of
    // different users and different roots apart.
    const QByteArray kKey = rkIdentifier.toUtf8() + '\0' + QByteArray::number(uint(::getuid()))
        + '\0' + runtimeFolder().toUtf8();
    return QStringLiteral("kx-") + QString::fromLatin1(QCryptographicHash::hash(kKey, QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace

QString SingleInstance::lockFilePath(const QString& rkIdentifier)
{
    return runtimeFolder() + QLatin1Char('/') + safeName(rkIdentifier) + QStringLiteral(".lock");
}

QString SingleInstance::serverName(const QString& rkIdentifier)
{
    return safeName(rkIdentifier);
}

SingleInstance::SingleInstance(const QString& rkIdentifier)
    : m_kIdentifier(rkIdentifier), m_bHolder(false)
{
    m_spkLock.reset(new QLockFile(lockFilePath(rkIdentifier)));
    // A lock left by a process that ended (killed) is taken over.
    m_spkLock->setStaleLockTime(0);
    if (!m_spkLock->tryLock(0))
        return;
    m_bHolder = true;
    m_spkServer.reset(new QLocalServer);
    m_spkServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverName(rkIdentifier));
    if (!m_spkServer->listen(serverName(rkIdentifier)))
        qWarning().noquote() << "Single instance: cannot listen:" << m_spkServer->errorString();
    // Messages are taken and read, but a Launcher does not act on them.
    connect(m_spkServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* pkSocket = m_spkServer->nextPendingConnection())
        {
            connect(pkSocket, &QLocalSocket::readyRead, pkSocket, [pkSocket] { pkSocket->readAll(); });
            connect(pkSocket, &QLocalSocket::disconnected, pkSocket, &QObject::deleteLater);
        }
    });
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

} // namespace Installer
} // namespace Kx
