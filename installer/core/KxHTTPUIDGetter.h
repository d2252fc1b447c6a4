// The installation identifier request: asks the identifier service for this
// computer's installation identifier (UID) and the name of the download
// server, and tells the service when the capability test failed.
//
// One request over HTTPS, the service's certificate and host name verified
// (a TLS error ends the exchange). Plain HTTP is used only on a platform
// without TLS and only when the deployment settings allow it. Each request
// goes out exactly once, on a connection of its own that the service is
// asked to close after its reply; the reply is read only when it arrived
// whole and within MAX_REPLY_BYTES, and the download server it names must
// be a plausible host name.
#ifndef KXHTTPUIDGETTER_H
#define KXHTTPUIDGETTER_H

#include "KxErrors.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class QSslSocket;

Q_DECLARE_METATYPE(Kx::Errors::Errors)

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

// The deployment settings of the identifier service (8-bit texts, used as
// Latin-1).
struct UIDRequestSettings
{
    QByteArray host;            // the service's host, also the one header's value
    QByteArray uidKey;          // before the current UID
    QByteArray applicationKey;  // before the application name
    QByteArray versionKey;      // before the version text
    QByteArray statusKey;       // before the status code
    QByteArray fixedParameter;  // sent unchanged, always last
    QByteArray headerName;      // the one header field set on the request
    QByteArray method;          // the request method
    QByteArray logMarker;       // searched for in the application log's lines
    QByteArray replyPattern;    // the whole reply body must match; 1: UID, 2: server
    QByteArray path;            // the request path; the parameters follow it
    QByteArray separator;       // between two parameters

    int port = 0;                          // 0: 443 (HTTPS) or 80 (HTTP)
    bool allowPlainHttp = false;           // plain HTTP where TLS is missing
    QList<QSslCertificate> caCertificates; // authorities trusted besides the system's

    // The values the Launcher ships with.
    static UIDRequestSettings shipped();
};

// Judges a reply body against the settings' reply pattern: true when the
// whole body, NUL bytes included, matches; the UID and the download server
// are then its first and second captures.
bool matchUidReply(const QByteArray& rkBody, const QByteArray& rkPattern, QString* pkUid,
    QString* pkServer);

// Whether the text can name a server to connect to: a host name of at most
// 253 characters made of labels of 1 to 63 letters, digits and hyphens (no
// hyphen at either end of a label, not all labels numeric), or an IPv4 or
// IPv6 address.
bool isPlausibleHostName(const QString& rkName);

class HttpReplyReader;

class HTTPUIDGetter : public QObject
{
    Q_OBJECT

public:
    // Status codes of the status parameter.
    enum
    {
        STATUS_MARKER_FOUND = 0,
        STATUS_MARKER_MISSING = 1,
        STATUS_NO_LOG = 2,
        STATUS_TEST_FAILED = 50,
        STATUS_NO_UID = 90
    };

    // The most a reply may hold: a real one is about 50 bytes.
    static const int MAX_REPLY_BYTES = 4096;

    // Prepares the first request (nothing is sent yet).
    explicit HTTPUIDGetter(const QString& rkCurrentUid,
        const UIDRequestSettings& rkSettings = UIDRequestSettings::shipped());
    ~HTTPUIDGetter() override;

    // Sends the prepared request unless a UID has been received.
    void start();
    // The same, then the UID received (empty while none).
    QString getUID();
    // The text of the last transport error.
    QString errorString() const;
    // Tells the service that the capability test failed: prepares and sends
    // the request anew with the received UID and the status 50.
    void reportTestFailed();

    // The prepared request's address (without the header).
    QUrl requestUrl() const { return m_kUrl; }
    // The time a request may take (10000 ms).
    void setWatchdogInterval(int iMilliseconds);

    // Tests: -1 asks the platform whether it has TLS, 0 and 1 answer for it.
    static void setTlsSupportOverride(int iSupported);

signals:
    void success(QString p_DownloadServer);
    void failure(Kx::Errors::Errors eError);

private slots:
    void done(bool bError);

private:
    void prepareRequest(const QString& rkCurrentUid, int iStatus);
    int scanApplicationLog() const;
    void send();
    // The exchange on the current socket.
    void onConnected();
    void onReadable();
    void onClosed();
    void endExchange(bool bError, const QString& rkError = QString());
    void dropSocket();

    QString m_kReceivedUid;
    bool m_bUseTls;
    QUrl m_kUrl;
    QByteArray m_kRequestBytes;   // the whole request as it is written
    QSslConfiguration m_kTls;
    QByteArray m_kMethod;
    QTimer m_kWatchdog;
    UIDRequestSettings m_kSettings;
    QPointer<QSslSocket> m_pkSocket;
    std::unique_ptr<HttpReplyReader> m_spkReader;
    QByteArray m_kHeaderText;
    QByteArray m_kBody;
    QString m_kErrorString;
    int m_iWatchdogMs;
    bool m_bRefused;   // plain HTTP needed but not allowed
};

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
