// The installer's one way to the update server: an abstract module loader
// and the two listener interfaces it reports to. Listeners and loader do not
// own each other.
#ifndef KXMODULESLOADER_H
#define KXMODULESLOADER_H

#include "KxErrors.h"
#include "KxModuleList.h"
#include "KxQDatedVersion.h"

#include <QString>
#include <QUrl>

namespace Kx {
namespace Installer {
namespace CoreAdapter {

namespace Application {
class Module;
}

namespace Loader {

class IConnectionListener
{
public:
    virtual ~IConnectionListener();
    virtual void ConnectionStarted() = 0;
    virtual void Connected() = 0;
    virtual void Disconnected() = 0;
    virtual void ConnectionError(Kx::Errors::Errors eError) = 0;
};

class ILoadListener
{
public:
    virtual ~ILoadListener();
    virtual void LoadStarted(Application::Module* pkModule) = 0;
    virtual void LoadProgress(Application::Module* pkModule, int iDone, int iTotal) = 0;
    virtual void LoadFinished(Application::Module* pkModule) = 0;
    virtual void LoadError(Application::Module* pkModule, Kx::Errors::Errors eError) = 0;
    virtual void LoadSpeed(float fBytesPerSecond) = 0;
};

class ModulesLoader
{
public:
    // Download targets.
    enum
    {
        MODE_DOWNLOAD_FOLDER = 0,  // the module's download folder
        MODE_INSTALL_FOLDER = 1    // the module's installation folder
    };

    explicit ModulesLoader(int iMode);
    virtual ~ModulesLoader();

    ModulesLoader(const ModulesLoader&) = delete;
    ModulesLoader& operator=(const ModulesLoader&) = delete;

    // Logs the host and the port (the default port when the URL has none;
    // never the account), then connects with the URL's host, that port, its
    // user name and its password.
    virtual void connectTo(const QUrl& rkUrl);
    // Connects and logs in.
    virtual void connectTo(const QString& rkHost, int iPort, const QString& rkUser,
        const QString& rkPassword) = 0;
    // Downloads one module.
    virtual void load(Application::Module* pkModule) = 0;
    virtual void addLoadListener(ILoadListener* pkListener) = 0;
    virtual void addConnectionListener(IConnectionListener* pkListener) = 0;
    // Text of the last transfer error.
    virtual QString errorString() const = 0;
    // A copy of the parsed server list.
    virtual Application::ModuleList getRemoteModules() const = 0;
    virtual void setMode(int iMode);
    virtual int getMode() const;
    // Version of the updater module of the last parsed server list.
    virtual KxWm4::QDatedVersion getUpdaterVersion() const;
    // A second version slot; nothing assigns it.
    virtual KxWm4::QDatedVersion getVersion() const;
    // True while a transfer or a folder listing runs.
    virtual bool isLoading() const = 0;
    // Stops the current command.
    virtual void abort() = 0;

    int getDefaultPort() const { return m_iDefaultPort; }

protected:
    KxWm4::QDatedVersion m_kVersion;
    KxWm4::QDatedVersion m_kUpdaterVersion;
    int m_iMode;
    int m_iDefaultPort;   // used when the connection URL has no port
};

} // namespace Loader
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
