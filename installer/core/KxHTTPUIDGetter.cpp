/*
 * Asks a configured HTTP(S) service for an identifier and a download server name. The constructor
 * reads the application log for a marker and builds the request once: URL with identifier,
 * application name, version, status and a fixed parameter, the raw request bytes and the TLS
 * settings. send opens a QSslSocket, writes those bytes once connected, and feeds the reply in
 * bounded pieces to an HttpReplyReader. endExchange ends each exchange once, whichever of reply,
 * error, close or watchdog comes first; done then matches the body against the reply pattern and
 * emits success with the server name or failure. reportTestFailed rebuilds the request with a
 * failed-test status and sends again.
 */
#include "KxHTTPUIDGetter.h"

#include "KxApp.h"
#include "KxHttpReply.h"

#include <QFile>
#include <QHostAddress>
#include <QRegExp>
#include <QSslSocket>
#include <QtDebug>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

namespace {

// -1 leaves the decision to QSslSocket; 0 or any other value, set by setTlsSupportOverride, forces
// TLS off or on for every getter.
int g_iTlsOverride = -1;

bool platformHasTls()
{
    return g_iTlsOverride >= 0 ? g_iTlsOverride != 0 : QSslSocket::supportsSsl();
}

} // namespace

// The built-in settings: query keys, a fixed parameter, header and method, the log marker that
// sets the status, and the pattern the whole body must match, whose two groups are the identifier
// and the server name.
UIDRequestSettings UIDRequestSettings::shipped()
{
    UIDRequestSettings kSettings;
    kSettings.host = "uid.corvexmirror.seelora-tech.eu";
    kSettings.uidKey = "uid=";
    kSettings.applicationKey = "app=";
    kSettings.versionKey = "vr=";
    kSettings.statusKey = "stat=";
    kSettings.fixedParameter = "key=c0rv3xm1rr0r-l4unch3r-1";
    kSettings.headerName = "Host";
    kSettings.method = "GET";
    kSettings.logMarker = "[TEST-PASS]";
    kSettings.replyPattern = "UID=([A-Za-z0-9]*);SERVER=([A-Za-z0-9.-]+)";
    kSettings.path = "/?";
    kSettings.separator = "&";
    return kSettings;
}

void HTTPUIDGetter::setTlsSupportOverride(int iSupported)
{
    g_iTlsOverride = iSupported;
}

HTTPUIDGetter::HTTPUIDGetter(const QString& rkCurrentUid, const UIDRequestSettings& rkSettings)
    : QObject(nullptr), m_bUseTls(true), m_kSettings(rkSettings), m_iWatchdogMs(10000), m_bRefused(false)
{
    // Registers the error enum by name so that signals carrying it can cross queued connections.
    qRegisterMetaType<Kx::Errors::Errors>("Kx::Errors::Errors");
    m_kWatchdog.setInterval(m_iWatchdogMs);
    connect(&m_kWatchdog, &QTimer::timeout, this, [this] {
        // A reply not whole by now is dropped unread.
        if (m_pkSocket)
            endExchange(true, QStringLiteral("The identifier service did not answer in time"));
    });
    // The request is built once here; send and start reuse it unchanged until reportTestFailed
    // builds another.
    prepareRequest(rkCurrentUid, scanApplicationLog());
}

HTTPUIDGetter::~HTTPUIDGetter()
{
    dropSocket();
}

void HTTPUIDGetter::setWatchdogInterval(int iMilliseconds)
{
    // Zero or negative values become 1 ms.
    m_iWatchdogMs = qMax(1, iMilliseconds);
    m_kWatchdog.setInterval(m_iWatchdogMs);
}

int HTTPUIDGetter::scanApplicationLog() const
{
    const QString kPath = Kx::App::Get().GetLogFilePath();
    qDebug() << "HTTPUIDGetter::HTTPUIDGetter";
    qDebug().noquote() << kPath;
    QFile kLog(kPath);
    if (!kLog.open(QIODevice::ReadOnly | QIODevice::Text))
        return STATUS_NO_LOG;
    // The whole log is read and any line holding the marker counts; an empty marker never matches,
    // leaving STATUS_MARKER_MISSING, and a log that cannot be opened gives STATUS_NO_LOG.
    int iResult = STATUS_MARKER_MISSING;
    const QByteArray& rkMarker = m_kSettings.logMarker;
    while (!kLog.atEnd())
    {
        const QByteArray kLine = kLog.readLine();
        if (!rkMarker.isEmpty() && kLine.contains(rkMarker))
            iResult = STATUS_MARKER_FOUND;
    }
    return iResult;
}

void HTTPUIDGetter::prepareRequest(const QString& rkCurrentUid, int iStatus)
{
    // Once dropped, TLS is not tried again by this getter.
    if (m_bUseTls && !platformHasTls())
        m_bUseTls = false;
    // An empty identifier makes start send again.
    m_kReceivedUid.clear();

    QList<QByteArray> kParameters;
    // Without an identifier its parameter is left out and the status becomes STATUS_NO_UID,
    // whatever the log said.
    if (!rkCurrentUid.isEmpty())
        kParameters << m_kSettings.uidKey + rkCurrentUid.toLatin1();
    else
        iStatus = STATUS_NO_UID;
    const Kx::App& rkApp = Kx::App::Get();
    kParameters << m_kSettings.applicationKey + rkApp.GetName().toLatin1();
    const KxWm4::QDatedVersion& rkVersion = rkApp.GetDatedVersion();
    kParameters << m_kSettings.versionKey + QByteArray::number(rkVersion.GetMajor()) + '.'
        + QByteArray::number(rkVersion.GetMinor()) + '.' + QByteArray::number(rkVersion.GetRevision());
    kParameters << m_kSettings.statusKey + QByteArray::number(iStatus);
    kParameters << m_kSettings.fixedParameter;

    // Joined in this order with the separator, for example "uid=ab12&app=Name&vr=1.4.2&stat=" plus
    // the status number, then "&" and the fixed parameter.
    QByteArray kJoined;
    for (int i = 0; i < kParameters.size(); ++i)
    {
        if (i > 0)
            kJoined += m_kSettings.separator;
        kJoined += kParameters.at(i);
    }

    QByteArray kAddress = m_bUseTls ? "https://" : "http://";
    kAddress += m_kSettings.host;
    if (m_kSettings.port > 0)
        kAddress += ':' + QByteArray::number(m_kSettings.port);
    kAddress += m_kSettings.path + kJoined;
    m_kUrl = QUrl::fromEncoded(kAddress, QUrl::TolerantMode);
    m_kMethod = m_kSettings.method;
    // A request that would go without TLS where plain HTTP is not allowed is never sent; send
    // reports failure instead.
    m_bRefused = !m_bUseTls && !m_kSettings.allowPlainHttp;

    // The request as it goes out: one header field named by the settings
    // with the service's host as value (the host field itself when the
    // settings name it), and the wish that the connection ends with the
    // reply.
    QByteArray kTarget = m_kUrl.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!kTarget.startsWith('/'))
        kTarget.prepend('/');
    m_kRequestBytes = m_kMethod + ' ' + kTarget + " HTTP/1.1\r\n";
    // When the settings name a header other than Host, a real Host header is added first, with
    // brackets for an IPv6 literal and the port only when it is not the scheme's default.
    if (m_kSettings.headerName.toLower() != "host")
    {
        QByteArray kHost = m_kUrl.host(QUrl::FullyEncoded).toLatin1();
        if (kHost.contains(':'))
            kHost = '[' + kHost + ']';
        if (m_kSettings.port > 0 && m_kSettings.port != (m_bUseTls ? 443 : 80))
            kHost += ':' + QByteArray::number(m_kSettings.port);
        m_kRequestBytes += "Host: " + kHost + "\r\n";
    }
    // The named header always carries the configured host; with the shipped settings this line is
    // the Host header itself.
    m_kRequestBytes += m_kSettings.headerName + ": " + m_kSettings.host + "\r\n";
    m_kRequestBytes += "Connection: close\r\n\r\n";

    if (m_bUseTls)
    {
        // The standard verification: peer certificate and host name. TLS
        // errors are never ignored.
        m_kTls = QSslConfiguration::defaultConfiguration();
        // VerifyPeer makes the handshake fail on a certificate that does not verify; configured CA
        // certificates are added to the defaults, not put in their place.
        m_kTls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_kSettings.caCertificates.isEmpty())
            m_kTls.setCaCertificates(m_kTls.caCertificates() + m_kSettings.caCertificates);
    }
    m_kWatchdog.setInterval(m_iWatchdogMs);
}

void HTTPUIDGetter::dropSocket()
{
    if (!m_pkSocket)
        return;
    QSslSocket* pkSocket = m_pkSocket;
    // Cleared first, so handlers that test m_pkSocket ignore signals arriving while or after the
    // socket is torn down.
    m_pkSocket = nullptr;
    pkSocket->disconnect(this);
    pkSocket->abort();
    // deleteLater, because this may run inside one of the socket's own signals.
    pkSocket->deleteLater();
}

void HTTPUIDGetter::send()
{
    dropSocket();
    m_spkReader.reset();
    m_kHeaderText.clear();
    m_kBody.clear();
    m_kErrorString.clear();
    // The watchdog covers the whole exchange, from lookup and connection to the last byte of the
    // reply.
    m_kWatchdog.start();
    if (m_bRefused)
    {
        // Without TLS the identifier and the server's name would travel in
        // clear: only a deployment that allows it goes on.
        m_kErrorString = QStringLiteral("TLS is not available and plain HTTP is not allowed");
        // Reported through the event loop so that failure is emitted after send returns, as a
        // network failure would be; the watchdog is stopped so it does not fire as well.
        QMetaObject::invokeMethod(this, [this] { m_kWatchdog.stop(); done(true); }, Qt::QueuedConnection);
        return;
    }

    // The reader fails a reply larger than MAX_REPLY_BYTES; for HEAD it expects no body.
    m_spkReader.reset(new HttpReplyReader(MAX_REPLY_BYTES, m_kMethod.toUpper() == "HEAD"));
    QSslSocket* pkSocket = new QSslSocket(this);
    m_pkSocket = pkSocket;
    const QString kHost = m_kUrl.host();
    const quint16 uPort = quint16(m_kUrl.port(m_bUseTls ? 443 : 80));
    connect(pkSocket, &QAbstractSocket::readyRead, this, &HTTPUIDGetter::onReadable);
    connect(pkSocket, &QAbstractSocket::disconnected, this, &HTTPUIDGetter::onClosed);
    connect(pkSocket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError eError) {
        // The service closing the connection after its reply is no error:
        // the reply's framing decides.
        if (eError == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else if (m_pkSocket)
            endExchange(true, m_pkSocket->errorString());
    });
    if (m_bUseTls)
    {
        pkSocket->setSslConfiguration(m_kTls);
        // With TLS the request is written only after the handshake, on encrypted, never on the
        // plain connection.
        connect(pkSocket, &QSslSocket::encrypted, this, &HTTPUIDGetter::onConnected);
        pkSocket->connectToHostEncrypted(kHost, uPort);
    }
    else
    {
        connect(pkSocket, &QAbstractSocket::connected, this, &HTTPUIDGetter::onConnected);
        pkSocket->connectToHost(kHost, uPort);
    }
}

void HTTPUIDGetter::onConnected()
{
    if (m_pkSocket)
        m_pkSocket->write(m_kRequestBytes);
}

void HTTPUIDGetter::onReadable()
{
    if (!m_pkSocket || !m_spkReader)
        return;
    // Read in bounded pieces: the reader fails a reply beyond its bounds at
    // once, and the rest is never taken in.
    char acBuffer[4096];
    // endExchange clears m_pkSocket, which ends this loop even with bytes still waiting.
    while (m_pkSocket && m_pkSocket->bytesAvailable() > 0)
    {
        const qint64 iRead = m_pkSocket->read(acBuffer, sizeof(acBuffer));
        if (iRead <= 0)
            break;
        const HttpReplyReader::State eState = m_spkReader->feed(acBuffer, int(iRead));
        if (eState == HttpReplyReader::COMPLETE)
        {
            endExchange(false);
            return;
        }
        if (eState == HttpReplyReader::FAILED)
        {
            endExchange(true, m_spkReader->error());
            return;
        }
    }
}

void HTTPUIDGetter::onClosed()
{
    if (!m_pkSocket || !m_spkReader)
        return;
    // Bytes still buffered are fed first; they may complete or fail the reply and end the
    // exchange, which the next check sees.
    onReadable();
    if (!m_pkSocket)
        return;
    // finish decides whether the reply was whole when the connection closed, for instance a body
    // that ends with the connection.
    if (m_spkReader->finish() == HttpReplyReader::COMPLETE)
        endExchange(false);
    else
        endExchange(true, m_spkReader->error());
}

void HTTPUIDGetter::endExchange(bool bError, const QString& rkError)
{
    // Watchdog, socket error and close can all arrive for one exchange; only the first gets past
    // this check.
    if (!m_pkSocket)
        return;
    m_kWatchdog.stop();
    if (m_spkReader)
        m_kHeaderText = m_spkReader->headerText();
    if (bError)
        m_kErrorString = rkError.isEmpty() ? QStringLiteral("The identifier request failed") : rkError;
    else
        m_kBody = m_spkReader->body();
    dropSocket();
    m_spkReader.reset();
    done(bError);
}

void HTTPUIDGetter::start()
{
    // Once an identifier has been received, start sends nothing.
    if (m_kReceivedUid.isEmpty())
        send();
}

QString HTTPUIDGetter::getUID()
{
    // The exchange runs asynchronously, so this returns before any reply: the identifier from an
    // earlier success, or empty.
    start();
    return m_kReceivedUid;
}

QString HTTPUIDGetter::errorString() const
{
    return m_kErrorString;
}

void HTTPUIDGetter::reportTestFailed()
{
    // Copied because prepareRequest clears m_kReceivedUid before reading the identifier it is
    // given.
    const QString kUid = m_kReceivedUid;
    prepareRequest(kUid, STATUS_TEST_FAILED);
    send();
}

bool matchUidReply(const QByteArray& rkBody, const QByteArray& rkPattern, QString* pkUid,
    QString* pkServer)
{
    // The whole body, NUL bytes included, must match.
    const QString kBody = QString::fromLatin1(rkBody.constData(), rkBody.size());
    QRegExp kPattern(QString::fromLatin1(rkPattern), Qt::CaseSensitive, QRegExp::RegExp);
    if (!kPattern.exactMatch(kBody))
        return false;
    if (pkUid)
        *pkUid = kPattern.cap(1);
    if (pkServer)
        *pkServer = kPattern.cap(2);
    return true;
}

bool isPlausibleHostName(const QString& rkName)
{
    if (rkName.isEmpty() || rkName.size() > 253)
        return false;
    QHostAddress kAddress;
    if (rkName.contains(QLatin1Char(':')))
        return kAddress.setAddress(rkName) && kAddress.protocol() == QAbstractSocket::IPv6Protocol;
    const QStringList kLabels = rkName.split(QLatin1Char('.'));
    bool bAllNumeric = true;
    for (const QString& rkLabel : kLabels)
    {
        if (rkLabel.isEmpty() || rkLabel.size() > 63 || rkLabel.startsWith(QLatin1Char('-'))
            || rkLabel.endsWith(QLatin1Char('-')))
        {
            return false;
        }
        for (const QChar c : rkLabel)
        {
            const ushort u = c.unicode();
            const bool bDigit = u >= '0' && u <= '9';
            const bool bLetter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
            if (!bDigit && !bLetter && u != '-')
                return false;
            bAllNumeric = bAllNumeric && bDigit;
        }
    }
    // Numbers only: an IPv4 address in its dotted form, nothing else.
    if (bAllNumeric)
        return kLabels.size() == 4 && kAddress.setAddress(rkName) && kAddress.protocol() == QAbstractSocket::IPv4Protocol;
    return true;
}

void HTTPUIDGetter::done(bool bError)
{
    // Header, body and error text go only to the debug log.
    qDebug().noquote() << QString::fromLatin1(m_kHeaderText);
    if (bError)
    {
        qDebug().noquote() << errorString();
        emit failure(Kx::Errors::UID_REQUEST_FAILED);
        return;
    }
    qDebug().noquote() << QString::fromLatin1(m_kBody.constData(), m_kBody.size());
    QString kUid;
    QString kServer;
    if (!matchUidReply(m_kBody, m_kSettings.replyPattern, &kUid, &kServer))
    {
        emit failure(Kx::Errors::UID_BAD_REPLY);
    }
    else if (!isPlausibleHostName(kServer))
    {
        qWarning() << "The identifier service named no plausible download server";
        emit failure(Kx::Errors::UID_BAD_REPLY);
    }
    else
    {
        // Stored before success is emitted, so getUID called from a handler already returns the
        // new identifier.
        m_kReceivedUid = kUid;
        emit success(kServer);
    }
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
