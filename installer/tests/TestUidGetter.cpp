// The identifier request against a loopback identifier service: the query
// fields as the service logged them, the reply pattern, TLS verification
// (untrusted and wrong-host certificates end the exchange), plain HTTP only
// when the deployment allows it, garbage and silence.
#include "ServicesTestSupport.h"

#include "KxHTTPUIDGetter.h"

#include <gtest/gtest.h>

#include <QSslCertificate>

#include <memory>

using namespace KxNetTest;
using Kx::Installer::Core::Loader::HTTPUIDGetter;
using Kx::Installer::Core::Loader::UIDRequestSettings;

namespace {

// The default reply body. Matched whole, it yields the UID abc123 and the server ftp.example.test,
// which are the values every success case expects.
const char* const kReply = "UID=abc123;SERVER=ftp.example.test";

// Each test starts uid_fixture.py as a child process and points a getter's settings at its port.
// It then reads back what the service logged, one line per request, from a log file unique to the
// run.
class UidTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static TLS override is written back to -1 in both SetUp and TearDown. This keeps the
        // 0 or 1 that a test sets from carrying into the next test.
        HTTPUIDGetter::setTlsSupportOverride(-1);
        // The counter gives each run its own log name, such as uid-1.log or uid-2.log, so lines
        // from an earlier run never mix with this one.
        m_kLog = RootPath(QStringLiteral("uid-%1.log").arg(++ms_iRun));
        // Removing both logs makes served() start empty and leaves the application log absent
        // unless a case writes it. The query cases depend on that absence for stat 2.
        QFile::remove(m_kLog);
        QFile::remove(appLog());
    }
    void TearDown() override { HTTPUIDGetter::setTlsSupportOverride(-1); }

    // The getter reads this log's content to choose the stat field of its query; the first test's
    // cases show how.
    static QString appLog() { return Kx::App::Get().GetLogFilePath(); }

    // Starts the service; cert null for plain HTTP.
    bool startService(const char* acCert, const QStringList& rkOptions = QStringList())
    {
        QStringList kArguments = { QStringLiteral("--log"), m_kLog };
        // With a certificate name the service serves HTTPS from the test PKI; with null it serves
        // plain HTTP.
        if (acCert)
        {
            const Certificates* pkPki = testCertificates();
            // Without test certificates the start fails, and every caller turns that into a failed
            // ASSERT.
            if (!pkPki)
                return false;
            kArguments << QStringLiteral("--cert") << pkPki->cert(QLatin1String(acCert))
                       << QStringLiteral("--key") << pkPki->key(QLatin1String(acCert));
        }
        m_spkServer.reset(new ServerProcess);
        // Extra options go after --log, --cert and --key, so a case can add --body, --status or
        // --answer.
        return m_spkServer->start(QStringLiteral("uid_fixture.py"), kArguments << rkOptions);
    }

    UIDRequestSettings settings(const char* acHost = "localhost", bool bTrustTestCa = true)
    {
        // Only host, port and trusted authorities change; every other field, allowPlainHttp among
        // them, keeps its shipped value.
        UIDRequestSettings kSettings = UIDRequestSettings::shipped();
        kSettings.host = acHost;
        // Port 1 is used when no service has been started.
        kSettings.port = m_spkServer ? m_spkServer->port() : 1;
        // Passing false keeps the shipped authority list, so the test CA is not trusted; the "test
        // authority not trusted" case relies on this.
        if (bTrustTestCa && testCertificates())
            kSettings.caCertificates = QSslCertificate::fromPath(testCertificates()->ca());
        return kSettings;
    }

    QStringList served() const
    {
        // Each non-empty logged line becomes one entry. SkipEmptyParts drops the empty piece after
        // the final newline.
        return QString::fromLatin1(readFile(m_kLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Runs one exchange: "success <server>" or "failure <code>".
    QString exchange(HTTPUIDGetter& rkGetter, const std::function<void()>& rkSend)
    {
        // The outcome stays empty until success or failure fires, and waitFor polls it for up to
        // 15 s. If no signal comes, the empty string is returned and fails the caller's
        // comparison.
        QString kOutcome;
        auto kSuccess = QObject::connect(&rkGetter, &HTTPUIDGetter::success,
            [&](const QString& rkServer) { kOutcome = QStringLiteral("success ") + rkServer; });
        auto kFailure = QObject::connect(&rkGetter, &HTTPUIDGetter::failure,
            [&](Kx::Errors::Errors eError) { kOutcome = QStringLiteral("failure %1").arg(int(eError)); });
        rkSend();
        waitFor([&] { return !kOutcome.isEmpty(); }, 15000);
        // The lambdas capture this local kOutcome by reference. Disconnecting stops them from
        // running after the function returns when the same getter is used again.
        QObject::disconnect(kSuccess);
        QObject::disconnect(kFailure);
        return kOutcome;
    }

    // Builds the request line the service should log. A null UID leaves out the uid field instead
    // of sending it empty: query(nullptr, 90) gives "GET
    // /?app=CorvexMirror&vr=1.2.2&stat=90&key=... localhost".
    static QString query(const char* acUid, int iStatus)
    {
        QString kQuery = QStringLiteral("GET /?");
        if (acUid)
            kQuery += QStringLiteral("uid=") + QLatin1String(acUid) + QLatin1Char('&');
        return kQuery + QStringLiteral("app=CorvexMirror&vr=1.2.2&stat=%1&key=c0rv3xm1rr0r-l4unch3r-1 localhost").arg(iStatus);
    }

    QString m_kLog;
    std::unique_ptr<ServerProcess> m_spkServer;
    // Counts fixture runs across every test in the binary, which is what gives each log its unique
    // name.
    static inline int ms_iRun = 0;
};

} // namespace

TEST_F(UidTest, QueryFieldsAsTheServiceLoggedThem)
{
    ASSERT_TRUE(startService("server", { QStringLiteral("--body"), QLatin1String(kReply) }));
    struct Case
    {
        const char* name;
        const char* log;     // application log content, null for none
        const char* uid;     // current UID, null for empty
        int status;
    };
    // The expected stat values are 2 with no application log and 0 when any line contains
    // "[TEST-PASS]", wherever it appears. A log without the marker gives 1, and the match is
    // case-sensitive, so "[test-pass]" also gives 1. With no current UID the stat is 90, with or
    // without a log.
    const Case akCases[] = {
        { "no application log", nullptr, "u1", 2 },
        { "marker in the last line", "start\nother\nmm [TEST-PASS] done", "u2", 0 },
        { "marker in several lines", "[TEST-PASS]\nx\n[TEST-PASS]\n", "u3", 0 },
        { "marker missing", "start\n[test-pass]\n", "u4", 1 },
        { "no current UID", "[TEST-PASS]\n", nullptr, 90 },
        { "no current UID, no log", nullptr, nullptr, 90 },
    };
    // One service answers every case and its log is never cleared here, so the expected lines
    // accumulate.
    QStringList kExpected;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        QFile::remove(appLog());
        if (rkCase.log)
            writeFile(appLog(), rkCase.log);
        // A fresh getter for each case, so no received UID carries over into the next request.
        HTTPUIDGetter kGetter(rkCase.uid ? QLatin1String(rkCase.uid) : QString(), settings());
        EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QStringLiteral("success ftp.example.test"));
        EXPECT_EQ(kGetter.getUID(), QStringLiteral("abc123"));
        kExpected << query(rkCase.uid, rkCase.status);
        // A received UID stops further sending.
        kGetter.start();
        EXPECT_EQ(served(), kExpected);
    }

    // The capability test failed: the received UID and the status 50.
    HTTPUIDGetter kGetter(QStringLiteral("old"), settings());
    // Left over from the last loop case, no application log exists, so the first exchange logs
    // "old" with stat 2. reportTestFailed then sends the received abc123 with stat 50.
    ASSERT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QStringLiteral("success ftp.example.test"));
    EXPECT_EQ(exchange(kGetter, [&] { kGetter.reportTestFailed(); }), QStringLiteral("success ftp.example.test"));
    kExpected << query("old", 2) << query("abc123", 50);
    EXPECT_EQ(served(), kExpected);
}

TEST_F(UidTest, TheWholeBodyDecidesWhateverTheStatus)
{
    struct Case
    {
        const char* name;
        int status;
        const char* body;
        const char* outcome;
        const char* uid;
    };
    // The HTTP status never decides the outcome: a matching body with 404 succeeds, and 500
    // without a match fails with 120. The match must cover the body from its first byte to its
    // last. An empty UID still succeeds but leaves getUID empty.
    const Case akCases[] = {
        { "match", 200, kReply, "success ftp.example.test", "abc123" },
        { "match with an error status", 404, kReply, "success ftp.example.test", "abc123" },
        { "text before the match", 200, "x UID=abc123;SERVER=ftp.example.test", "failure 120", "" },
        { "text after the match", 200, "UID=abc123;SERVER=ftp.example.test\n", "failure 120", "" },
        { "server error without a match", 500, "Internal error", "failure 120", "" },
        { "a NUL byte and more after the match", 200, "UID=abc123;SERVER=ftp.example.test\\x00tail", "failure 120", "" },
        { "empty UID", 200, "UID=;SERVER=ftp.example.test", "success ftp.example.test", "" },
        { "an IPv4 server", 200, "UID=abc123;SERVER=127.0.0.1", "success 127.0.0.1", "abc123" },
        // The pattern lets these through; none of them names a host.
        { "empty label in the server name", 200, "UID=abc123;SERVER=ftp..example", "failure 120", "" },
        { "label starting with a hyphen", 200, "UID=abc123;SERVER=-ftp.example", "failure 120", "" },
        { "numbers that are no address", 200, "UID=abc123;SERVER=999.1.1.1", "failure 120", "" },
        { "a label longer than 63", 200, "UID=abc123;SERVER=a234567890123456789012345678901234567890123456789012345678901234.example",
          "failure 120", "" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.name);
        // A new service for each case, since each case needs a different status and body.
        ASSERT_TRUE(startService("server", { QStringLiteral("--status"), QString::number(rkCase.status),
            QStringLiteral("--body"), QLatin1String(rkCase.body) }));
        HTTPUIDGetter kGetter(QStringLiteral("u"), settings());
        EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QLatin1String(rkCase.outcome));
        // Each exchange sends exactly one request; the log is removed at the end of every case, so
        // counting restarts at zero.
        const int iServed = served().size();
        EXPECT_EQ(iServed, 1);
        if (QByteArray(rkCase.uid).isEmpty())
        {
            // Without a UID the next getUID sends the request again.
            EXPECT_EQ(kGetter.getUID(), QString());
            EXPECT_TRUE(waitFor([&] { return served().size() == iServed + 1; }, 10000));
        }
        else
        {
            EXPECT_EQ(kGetter.getUID(), QLatin1String(rkCase.uid));
        }
        QFile::remove(m_kLog);
    }
}

TEST_F(UidTest, TlsFaultsTransportFaultsAndSilenceEndWith110)
{
    struct Case
    {
        const char* name;
        const char* cert;
        const char* host;
        bool trustTestCa;
        QStringList options;
        bool reachesService;   // the request itself arrives
    };
    // Only the garbage and silent cases get past TLS, so only they log a request. A plain server
    // behind the HTTPS address fails the handshake because these settings never allow plain HTTP.
    const QList<Case> kCases = {
        { "untrusted certificate", "untrusted", "localhost", true, {}, false },
        { "wrong host name", "wronghost", "localhost", true, {}, false },
        { "test authority not trusted", "server", "localhost", false, {}, false },
        { "garbage", "server", "localhost", true, { QStringLiteral("--answer"), QStringLiteral("garbage") }, true },
        { "no answer", "server", "localhost", true, { QStringLiteral("--answer"), QStringLiteral("silent") }, true },
        { "plain server behind an HTTPS address", nullptr, "localhost", true, {}, false },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        QFile::remove(m_kLog);
        ASSERT_TRUE(startService(rkCase.cert, QStringList() << QStringLiteral("--body") << QLatin1String(kReply) << rkCase.options));
        HTTPUIDGetter kGetter(QStringLiteral("u"), settings(rkCase.host, rkCase.trustTestCa));
        // A short watchdog interval lets the silent case end well within the exchange's 15 s wait.
        kGetter.setWatchdogInterval(500);
        EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QStringLiteral("failure 110"));
        EXPECT_FALSE(kGetter.errorString().isEmpty());
        EXPECT_EQ(kGetter.getUID(), QString());
        if (!rkCase.reachesService)
        {
            EXPECT_TRUE(served().isEmpty()) << served().join(QLatin1Char('|')).toStdString();
        }
        // Even after a failure the URL stays https; the getter does not fall back to plain HTTP.
        EXPECT_TRUE(kGetter.requestUrl().scheme() == QLatin1String("https"));
        m_spkServer.reset();
    }
}

TEST_F(UidTest, PlainHttpOnlyWhenTheDeploymentAllowsIt)
{
    ASSERT_TRUE(startService(nullptr, { QStringLiteral("--body"), QLatin1String(kReply) }));
    // With the override at 0 and allowPlainHttp unset, the request fails with 110 before reaching
    // the service. Setting allowPlainHttp switches the URL to http, and the exchange then
    // succeeds.
    HTTPUIDGetter::setTlsSupportOverride(0);

    HTTPUIDGetter kRefused(QStringLiteral("u"), settings());
    EXPECT_EQ(exchange(kRefused, [&] { kRefused.start(); }), QStringLiteral("failure 110"));
    EXPECT_TRUE(served().isEmpty());

    UIDRequestSettings kAllowed = settings();
    kAllowed.allowPlainHttp = true;
    HTTPUIDGetter kGetter(QStringLiteral("u"), kAllowed);
    EXPECT_EQ(kGetter.requestUrl().scheme(), QStringLiteral("http"));
    EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QStringLiteral("success ftp.example.test"));
    EXPECT_EQ(served(), QStringList() << query("u", 2));

    // With TLS on the platform, the shipped settings use HTTPS on 443.
    HTTPUIDGetter::setTlsSupportOverride(1);
    HTTPUIDGetter kShipped(QStringLiteral("u"));
    EXPECT_EQ(kShipped.requestUrl().scheme(), QStringLiteral("https"));
    // port(443) returns 443 both when the URL carries that port and when it carries none, so
    // either form passes.
    EXPECT_EQ(kShipped.requestUrl().port(443), 443);
    EXPECT_EQ(kShipped.requestUrl().host(), QStringLiteral("uid.corvexmirror.seelora-tech.eu"));
}

TEST_F(UidTest, OnlyAReplyReceivedWholeIsRead)
{
    struct Case
    {
        const char* name;
        QStringList options;
        const char* outcome;
        const char* uid;
    };
    // Replies cut short, whether by length, by a missing last chunk, by a hangup or by a stall,
    // fail with 110. Replies that are complete succeed: chunked through the last chunk, running to
    // the connection's close, or after an interim reply.
    const QList<Case> kCases = {
        { "cut short of its Content-Length", { QStringLiteral("--answer"), QStringLiteral("truncated"),
              QStringLiteral("--body"), QStringLiteral("UID=abc123XYZ;SERVER=ftp.exa") }, "failure 110", "" },
        { "chunked without its last chunk", { QStringLiteral("--answer"), QStringLiteral("chunked-cut") }, "failure 110", "" },
        { "the service hangs up", { QStringLiteral("--answer"), QStringLiteral("hangup") }, "failure 110", "" },
        { "headers, half the body, then silence", { QStringLiteral("--answer"), QStringLiteral("stall") }, "failure 110", "" },
        { "chunked to its last chunk", { QStringLiteral("--answer"), QStringLiteral("chunked") }, "success ftp.example.test", "abc123" },
        { "running to the end of the connection", { QStringLiteral("--answer"), QStringLiteral("to-close") },
          "success ftp.example.test", "abc123" },
        { "after an interim reply", { QStringLiteral("--answer"), QStringLiteral("continue") }, "success ftp.example.test", "abc123" },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        QFile::remove(m_kLog);
        ASSERT_TRUE(startService("server", QStringList() << QStringLiteral("--body") << QLatin1String(kReply) << rkCase.options));
        HTTPUIDGetter kGetter(QStringLiteral("u"), settings());
        // The watchdog is what ends the stall case, which otherwise never completes.
        kGetter.setWatchdogInterval(1000);
        EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QLatin1String(rkCase.outcome));
        // Sent once, whatever the service did: no second attempt follows.
        EXPECT_FALSE(waitFor([&] { return served().size() > 1; }, 300)) << served().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(served().size(), 1);
        // Failures check errorString rather than getUID. Calling getUID without a UID would send a
        // second request and break the count of one.
        if (QByteArray(rkCase.uid).isEmpty())
            EXPECT_FALSE(kGetter.errorString().isEmpty());
        else
            EXPECT_EQ(kGetter.getUID(), QLatin1String(rkCase.uid));
        m_spkServer.reset();
    }
}

TEST_F(UidTest, AnOversizedReplyIsDroppedUnread)
{
    // 64 MiB after a matching start: announced by its length, in chunks,
    // or running to the end of the connection. The getter stops taking
    // bytes at its bound, so the service cannot hand over the rest.
    const qint64 iSize = 64 * 1024 * 1024;
    for (const char* acFrame : { "length", "chunked", "close" })
    {
        SCOPED_TRACE(acFrame);
        QFile::remove(m_kLog);
        ASSERT_TRUE(startService("server", { QStringLiteral("--answer"), QStringLiteral("huge"), QStringLiteral("--frame"),
            QLatin1String(acFrame), QStringLiteral("--size"), QString::number(iSize), QStringLiteral("--body"),
            QStringLiteral("UID=abc123;SERVER=") }));
        HTTPUIDGetter kGetter(QStringLiteral("u"), settings());
        kGetter.setWatchdogInterval(5000);
        // Captures the log lines written during the exchange, which the loop below checks.
        SafeLogCapture kLog;
        EXPECT_EQ(exchange(kGetter, [&] { kGetter.start(); }), QStringLiteral("failure 110"));
        // The service learnt that its reply was refused well before its end.
        ASSERT_TRUE(waitFor([&] { return !served().filter(QStringLiteral("SENT ")).isEmpty(); }, 10000));
        // The service logs "SENT <bytes>" once it knows how much it delivered; mid(5) drops the
        // "SENT " prefix. A value under iSize / 4, that is 16 MiB, shows the getter stopped
        // reading early.
        const qint64 iSent = served().filter(QStringLiteral("SENT ")).first().mid(5).toLongLong();
        EXPECT_LT(iSent, iSize / 4);
        // Asking for the identifier after a failure sends the request again
        // (a second reply the service may be sending meanwhile), so it
        // comes after the first reply's end is known.
        EXPECT_EQ(kGetter.getUID(), QString());
        for (const QString& rkLine : kLog.lines())
            EXPECT_LT(rkLine.size(), 2 * HTTPUIDGetter::MAX_REPLY_BYTES);
        // Dropping the service before the next frame kind starts a new one.
        m_spkServer.reset();
    }
}
