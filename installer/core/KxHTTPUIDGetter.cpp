#include "KxHTTPUIDGetter.h"

#include "KxApp.h"

#include <QFile>
#include <QNetworkReply>
#include <QRegExp>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtDebug>

namespace Kx {
namespace Installer {
namespace Core {
namespace Loader {

namespace {

int g_iTlsOverride = -1;

bool platformHasTls()
{
    return g_iTlsOverride >= 0 ? g_iTlsOverride != 0 : QSslSocket::supportsSsl();
}

} // namespace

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
    qRegisterMetaType<Kx::Errors::Errors>("Kx::Errors::Errors");
    m_kClient.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_kWatchdog.setInterval(m_iWatchdogMs);
    connect(&m_kWatchdog, &QTimer::timeout, this, [this] {
        if (m_pkReply && m_pkReply->isRunning())
        {
            m_kErrorString = QStringLiteral("The identifier service did not answer in time");
            m_pkReply->abort();
        }
    });
    prepareRequest(rkCurrentUid, scanApplicationLog());
}

HTTPUIDGetter::~HTTPUIDGetter()
{
    if (m_pkReply)
    {
        m_pkReply->disconnect(this);
        m_pkReply->abort();
        delete m_pkReply;
    }
}

void HTTPUIDGetter::setWatchdogInterval(int iMilliseconds)
{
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
    if (m_bUseTls && !platformHasTls())
        m_bUseTls = false;
    m_kReceivedUid.clear();

    QList<QByteArray> kParameters;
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
    m_bRefused = !m_bUseTls && !m_kSettings.allowPlainHttp;

    m_kRequest = QNetworkRequest(m_kUrl);
    m_kRequest.setRawHeader(m_kSettings.headerName, m_kSettings.host);
    m_kRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_bUseTls)
    {
        // The standard verification: peer certificate and host name. TLS
        // errors are never ignored.
        QSslConfiguration kTls = QSslConfiguration::defaultConfiguration();
        kTls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_kSettings.caCertificates.isEmpty())
            kTls.setCaCertificates(kTls.caCertificates() + m_kSettings.caCertificates);
        m_kRequest.setSslConfiguration(kTls);
    }
    m_kWatchdog.setInterval(m_iWatchdogMs);
}

void HTTPUIDGetter::send()
{
    if (m_pkReply)
    {
        m_pkReply->disconnect(this);
        m_pkReply->abort();
        m_pkReply->deleteLater();
    }
    m_kHeaderText.clear();
    m_kBody.clear();
    m_kErrorString.clear();
    m_kWatchdog.start();
    if (m_bRefused)
    {
        // Without TLS the identifier and the server's name would travel in
        // clear: only a deployment that allows it goes on.
        m_kErrorString = QStringLiteral("TLS is not available and plain HTTP is not allowed");
        QMetaObject::invokeMethod(this, [this] { m_kWatchdog.stop(); done(true); }, Qt::QueuedConnection);
        return;
    }
    m_pkReply = m_kClient.sendCustomRequest(m_kRequest, m_kMethod);
    connect(m_pkReply.data(), &QNetworkReply::finished, this, &HTTPUIDGetter::onFinished);
}

void HTTPUIDGetter::start()
{
    if (m_kReceivedUid.isEmpty())
        send();
}

QString HTTPUIDGetter::getUID()
{
    start();
    return m_kReceivedUid;
}

QString HTTPUIDGetter::errorString() const
{
    return m_kErrorString;
}

void HTTPUIDGetter::reportTestFailed()
{
    const QString kUid = m_kReceivedUid;
    prepareRequest(kUid, STATUS_TEST_FAILED);
    send();
}

void HTTPUIDGetter::onFinished()
{
    QNetworkReply* pkReply = qobject_cast<QNetworkReply*>(sender());
    if (!pkReply || pkReply != m_pkReply)
        return;
    m_kWatchdog.stop();
    const QVariant kStatus = pkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    m_kHeaderText = "HTTP/1.1 " + QByteArray::number(kStatus.toInt()) + ' '
        + pkReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray() + "\r\n";
    for (const QNetworkReply::RawHeaderPair& rkPair : pkReply->rawHeaderPairs())
        m_kHeaderText += rkPair.first + ": " + rkPair.second + "\r\n";
    // Only an exchange without an HTTP answer (connection, TLS, time-out)
    // is an error; an answer with any status has its body judged.
    const bool bError = !kStatus.isValid();
    if (bError)
    {
        if (m_kErrorString.isEmpty())
            m_kErrorString = pkReply->errorString();
    }
    else
    {
        m_kBody = pkReply->readAll();
    }
    m_pkReply = nullptr;
    pkReply->deleteLater();
    done(bError);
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

void HTTPUIDGetter::done(bool bError)
{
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
    if (matchUidReply(m_kBody, m_kSettings.replyPattern, &kUid, &kServer))
    {
        m_kReceivedUid = kUid;
        emit success(kServer);
    }
    else
    {
        emit failure(Kx::Errors::UID_BAD_REPLY);
    }
}

} // namespace Loader
} // namespace Core
} // namespace Installer
} // namespace Kx
