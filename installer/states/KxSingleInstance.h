// One Launcher at a time per user: a lock file names the instance that runs,
// and a local server lets a second start send it a message.
#ifndef KXSINGLEINSTANCE_H
#define KXSINGLEINSTANCE_H

#include <QLocalServer>
#include <QLockFile>
#include <QString>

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

    // True when another process holds the identifier.
    bool isRunning() const { return !m_bHolder; }
    // Sends a message to the holder; false when it was not taken within the
    // time.
    bool sendMessage(const QString& rkMessage, int iTimeoutMs);
    // Gives the identifier up (a Launcher that hands over to another one).
    void release();

    // Where the lock file and the local server live: the user's run-time
    // folder, else the temporary folder.
    static QString lockFilePath(const QString& rkIdentifier);
    static QString serverName(const QString& rkIdentifier);

private:
    QString m_kIdentifier;
    std::unique_ptr<QLockFile> m_spkLock;
    std::unique_ptr<QLocalServer> m_spkServer;
    bool m_bHolder;
};

} // namespace Installer
} // namespace Kx

#endif
