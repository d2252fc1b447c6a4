/*
 * Supplies the loader's shared behaviour: it splits a URL into the pure virtual four-argument
 * connectTo, and gives plain accessors for the mode and the two version fields that subclasses
 * fill.
 */
#include "KxModulesLoader.h"

#include <QtDebug>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Loader {

IConnectionListener::~IConnectionListener() = default;
ILoadListener::~ILoadListener() = default;

// The default port starts at -1, so a URL without a port passes -1 on unless a subclass sets
// m_iDefaultPort.
ModulesLoader::ModulesLoader(int iMode)
    : m_iMode(iMode), m_iDefaultPort(-1)
{
}

ModulesLoader::~ModulesLoader() = default;

void ModulesLoader::connectTo(const QUrl& rkUrl)
{
    const QString kHost = rkUrl.host(QUrl::FullyDecoded);
    const int iPort = rkUrl.port(m_iDefaultPort);
    const QString kUser = rkUrl.userName(QUrl::FullyDecoded);
    // The account (user name and password) is never written to the log.
    qDebug().noquote() << "Connecting to host" << kHost << "port" << iPort;
    connectTo(kHost, iPort, kUser, rkUrl.password(QUrl::FullyDecoded));
}

void ModulesLoader::setMode(int iMode)
{
    m_iMode = iMode;
}

int ModulesLoader::getMode() const
{
    return m_iMode;
}

KxWm4::QDatedVersion ModulesLoader::getUpdaterVersion() const
{
    return m_kUpdaterVersion;
}

KxWm4::QDatedVersion ModulesLoader::getVersion() const
{
    return m_kVersion;
}

} // namespace Loader
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
