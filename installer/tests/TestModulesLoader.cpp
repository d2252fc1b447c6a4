#include "KxModulesLoader.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

using namespace Kx::Installer::CoreAdapter;

namespace {

// Records the connection the base class asks for.
class FakeLoader : public Loader::ModulesLoader
{
public:
    explicit FakeLoader(int iDefaultPort) : ModulesLoader(MODE_INSTALL_FOLDER) { m_iDefaultPort = iDefaultPort; }

    void connectTo(const QString& rkHost, int iPort, const QString& rkUser, const QString& rkPassword) override
    {
        host = rkHost;
        port = iPort;
        user = rkUser;
        password = rkPassword;
    }
    using ModulesLoader::connectTo;
    void load(Application::Module*) override {}
    void addLoadListener(Loader::ILoadListener*) override {}
    void addConnectionListener(Loader::IConnectionListener*) override {}
    QString errorString() const override { return QString(); }
    Application::ModuleList getRemoteModules() const override { return Application::ModuleList(); }
    bool isLoading() const override { return false; }
    void abort() override {}

    QString host;
    int port = 0;
    QString user;
    QString password;
};

} // namespace

TEST(ModulesLoader, ConnectsWithTheUrlPartsAndNeverLogsTheAccount)
{
    struct Case { int defaultPort; const char* url; const char* host; int port; const char* user; const char* password; };
    const Case akCases[] = {
        { 21, "ftp://corvex:s3cret@update.example.com/CorvexMirror", "update.example.com", 21, "corvex", "s3cret" },
        { 21, "ftp://corvex:s3cret@127.0.0.1:2121", "127.0.0.1", 2121, "corvex", "s3cret" },
        { -1, "ftp://anon@host", "host", -1, "anon", "" },
        // An account with reserved characters, set in decoded form.
        { 21, nullptr, "h", 21, "us@er", "p@ss:w%rd" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.url ? rkCase.url : "decoded account");
        QUrl kUrl;
        if (rkCase.url)
        {
            kUrl = QUrl(QString::fromLatin1(rkCase.url));
        }
        else
        {
            kUrl.setScheme(QStringLiteral("ftp"));
            kUrl.setHost(QStringLiteral("h"));
            kUrl.setUserName(QString::fromLatin1(rkCase.user), QUrl::DecodedMode);
            kUrl.setPassword(QString::fromLatin1(rkCase.password), QUrl::DecodedMode);
        }
        FakeLoader kLoader(rkCase.defaultPort);
        LogCapture kCapture;
        kLoader.connectTo(kUrl);
        EXPECT_EQ(kLoader.host, QLatin1String(rkCase.host));
        EXPECT_EQ(kLoader.port, rkCase.port);
        EXPECT_EQ(kLoader.user, QLatin1String(rkCase.user));
        EXPECT_EQ(kLoader.password, QLatin1String(rkCase.password));

        const QString kLog = kCapture.all().join(QLatin1Char('\n'));
        EXPECT_TRUE(kLog.contains(QLatin1String(rkCase.host)));
        EXPECT_TRUE(kLog.contains(QString::number(rkCase.port)));
        // The account is never logged: neither the user name nor the password.
        EXPECT_FALSE(kLog.contains(QLatin1String(rkCase.user))) << kLog.toStdString();
        if (*rkCase.password)
        {
            EXPECT_FALSE(kLog.contains(QLatin1String(rkCase.password))) << kLog.toStdString();
        }
    }
}

TEST(ModulesLoader, ModeAndVersions)
{
    FakeLoader kLoader(21);
    EXPECT_EQ(kLoader.getMode(), int(Loader::ModulesLoader::MODE_INSTALL_FOLDER));
    kLoader.setMode(Loader::ModulesLoader::MODE_DOWNLOAD_FOLDER);
    EXPECT_EQ(kLoader.getMode(), 0);
    EXPECT_FALSE(kLoader.getUpdaterVersion().IsValid());
    EXPECT_FALSE(kLoader.getVersion().IsValid());
    EXPECT_EQ(kLoader.getDefaultPort(), 21);
}
