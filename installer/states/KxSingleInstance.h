// One Launcher at a time per user and application: a lock file names the
// instance that runs, and a local server lets a second start send it a
// message.
#ifndef KXSINGLEINSTANCE_H
#define KXSINGLEINSTANCE_H

#include <QLocalServer>
#include <QString>
#include <QStringList>

#include <memory>

namespace Kx {
namespace Installer {

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // Tries to become the instance that holds the identifier.
    explicit SingleInstance(const QString& rkIdentifier);
    ~SingleInstance() override;

    // True when another process holds the identifier (or no folder can
    // hold the guard: see hasPlace).
    bool isRunning() const { return !m_bHolder; }
    // Sends a message to the holder; false when it was not taken within the
    // time.
    bool sendMessage(const QString& rkMessage, int iTimeoutMs);
    // Gives the identifier up.
    void release();
    // Tries to hold the identifier again after a release; true when held.
    bool reacquire();
    // Passing the guard to a Launcher this one starts next: its lock is
    // left open across exec and named in HANDOVER_VARIABLE of this
    // process's environment; the new Launcher takes it over with no moment
    // in which another could, and this one's release() then lets nothing
    // go. cancelHandOver(): the new one did not start, this one holds the
    // guard alone again.
    void beginHandOver();
    void cancelHandOver();
    static const char* const HANDOVER_VARIABLE;

    // The guard is keyed on the user and the identifier (the application's
    // name) only: the temporary and run-time folders of the environment
    // play no part. Its lock file and local server live only in a folder
    // no other user may write: the user's private folder in the home
    // folder, "~/.local/state/kx-launcher" (made with mode 0700, each
    // folder on the way checked); when that cannot serve, the session's
    // run-time folder ($XDG_RUNTIME_DIR) when it is the user's own; else a
    // work folder of the run, which excludes no other Launcher. A folder
    // that is a link, belongs to another user or may be written by other
    // users is logged and not used. A system store moved elsewhere with
    // KX_SYSTEM_CONFIG_DIR (tests, private deployments) belongs to another
    // installation: its folder is then part of the key too.
    static QString lockFilePath(const QString& rkIdentifier);
    static QString serverName(const QString& rkIdentifier);
    // The process id written in the lock file by the instance that holds
    // the identifier (0 when none can be read).
    static qint64 holderProcess(const QString& rkIdentifier);
    // False when no folder can hold the guard (then no instance can hold
    // the identifier); the folders refused, each with the reason.
    static bool hasPlace();
    static QStringList refusedFolders();

private:
    bool acquire();
    bool adoptHandedOver();
    bool becomeHolder();

    QString m_kIdentifier;
    int m_iLock;
    std::unique_ptr<QLocalServer> m_spkServer;
    bool m_bHolder;
    bool m_bHandingOver;
};

} // namespace Installer
} // namespace Kx

#endif
