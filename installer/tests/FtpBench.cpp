// Downloading a 64 MiB module from the loopback FTP server: the FTP module
// loader against libcurl's easy interface fetching the same file into the
// same folder, in the same run. Both keep their connection between
// iterations and write the file to disk; each result is checked.
#include "ServicesTestSupport.h"

#include "KxEditions.h"
#include "KxFTPModulesLoader.h"
#include "KxInstallation.h"
#include "KxModule.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdio>
#include <memory>

using namespace KxNetTest;
using Kx::Installer::Core::Loader::FTPModulesLoader;
using Kx::Installer::CoreAdapter::Application::Module;
namespace App = Kx::Installer::CoreAdapter::Application;
namespace LoaderApi = Kx::Installer::CoreAdapter::Loader;

namespace KxNetTest {
// Holds the run's root folder in a function-local static; main sets it to the canonical path of
// the temporary folder before any benchmark runs.
QString& Root()
{
    static QString s_kRoot;
    return s_kRoot;
}
}

namespace {

// 64 * 1024 * 1024 = 67108864 bytes; both benchmarks compare the downloaded file's size with it
// and multiply the iteration count by it.
const int kSize = 64 * 1024 * 1024;
const char* const kUser = "bench";
const char* const kPassword = "bench-password";
// Set in main from the fixture server before the benchmarks run; g_kDigest is the SHA-1 of the
// content written to the server tree.
int g_iPort = 0;
QByteArray g_kDigest;

// Reads the file through QFile into SHA-1; an unopenable or unreadable file gives an empty array,
// which never equals g_kDigest, so it counts as wrong content.
QByteArray digestOf(const QString& rkPath)
{
    QFile kFile(rkPath);
    QCryptographicHash kHash(QCryptographicHash::Sha1);
    if (!kFile.open(QIODevice::ReadOnly) || !kHash.addData(&kFile))
        return QByteArray();
    return kHash.result();
}

// Turns the loader's callbacks into a blocking wait: connection and load outcomes alike set done
// and ok and leave the event loop.
class Waiter : public LoaderApi::IConnectionListener, public LoaderApi::ILoadListener
{
public:
    void ConnectionStarted() override {}
    void Connected() override { done = true; ok = true; m_kLoop.quit(); }
    void Disconnected() override {}
    void ConnectionError(Kx::Errors::Errors) override { done = true; ok = false; m_kLoop.quit(); }
    void LoadStarted(Module*) override {}
    void LoadProgress(Module*, int, int) override {}
    void LoadFinished(Module*) override { done = true; ok = true; m_kLoop.quit(); }
    void LoadError(Module*, Kx::Errors::Errors) override { done = true; ok = false; m_kLoop.quit(); }
    void LoadSpeed(float) override {}

    // Enters the loop only when no outcome has arrived yet, since a callback may fire before wait
    // is called; gives up after 60 s and resets done so the next wait needs a fresh outcome.
    bool wait()
    {
        if (!done)
        {
            QTimer::singleShot(60000, &m_kLoop, &QEventLoop::quit);
            m_kLoop.exec();
        }
        const bool bOk = done && ok;
        done = false;
        return bOk;
    }

    bool done = false;
    bool ok = false;

private:
    QEventLoop m_kLoop;
};

// The connection is made once, before timing starts, so the timed loop measures only the loads
// over that connection.
void BM_Loader(benchmark::State& rkState)
{
    FTPModulesLoader kLoader;
    Waiter kWaiter;
    kLoader.addConnectionListener(&kWaiter);
    kLoader.addLoadListener(&kWaiter);
    kLoader.connectTo(QStringLiteral("127.0.0.1"), g_iPort, QLatin1String(kUser), QLatin1String(kPassword));
    if (!kWaiter.wait())
    {
        rkState.SkipWithError("no connection");
        return;
    }
    // "Big" is the module the list written in main describes, with destination "bin"; the loader
    // saves it as big.bin under its download path.
    Module* pkModule = kLoader.getRemoteModules().value(QStringLiteral("Big"));
    const QString kTarget = pkModule->getDownloadPath() + QStringLiteral("/big.bin");
    for (auto _ : rkState)
    {
        kLoader.load(pkModule);
        if (!kWaiter.wait())
        {
            rkState.SkipWithError("download failed");
            return;
        }
        // Checking and removing the file stay outside the timing; the removal makes each iteration
        // download the whole file again.
        rkState.PauseTiming();
        const bool bSame = QFileInfo(kTarget).size() == kSize && digestOf(kTarget) == g_kDigest;
        QFile::remove(kTarget);
        rkState.ResumeTiming();
        if (!bSame)
        {
            rkState.SkipWithError("wrong content");
            return;
        }
    }
    // Lets the benchmark report throughput: 10 iterations give 671088640 bytes.
    rkState.SetBytesProcessed(int64_t(rkState.iterations()) * kSize);
}

// libcurl passes a size of 1, so fwrite's item count is the byte count libcurl expects back; a
// short write makes curl_easy_perform fail.
size_t writeToFile(char* pcData, size_t uSize, size_t uCount, void* pvFile)
{
    return fwrite(pcData, uSize, uCount, static_cast<FILE*>(pvFile));
}

// One easy handle serves every iteration, so libcurl can keep the connection between downloads as
// the loader does.
void BM_CurlEasy(benchmark::State& rkState)
{
    CURL* pkEasy = curl_easy_init();
    // This path must name the same file that the module list points at in the server tree.
    const QByteArray kUrl = "ftp://127.0.0.1:" + QByteArray::number(g_iPort) + "/CorvexMirror/linux/bin/big.bin";
    curl_easy_setopt(pkEasy, CURLOPT_URL, kUrl.constData());
    curl_easy_setopt(pkEasy, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(pkEasy, CURLOPT_PASSWORD, kPassword);
    curl_easy_setopt(pkEasy, CURLOPT_WRITEFUNCTION, &writeToFile);
    // 0: libcurl's default receive buffer; else the loader's own size.
    if (rkState.range(0) > 0)
        curl_easy_setopt(pkEasy, CURLOPT_BUFFERSIZE, long(rkState.range(0)));
    // A separate "curl" subfolder of the work folder, so this run's file never meets the loader's
    // target.
    const QString kTarget = App::getWorkFolder().absolutePath() + QStringLiteral("/curl/big.bin");
    QDir().mkpath(QFileInfo(kTarget).absolutePath());
    const QByteArray kTargetName = QFile::encodeName(kTarget);
    for (auto _ : rkState)
    {
        // "wb" truncates, so every iteration writes the file from its start.
        FILE* pkFile = fopen(kTargetName.constData(), "wb");
        curl_easy_setopt(pkEasy, CURLOPT_WRITEDATA, pkFile);
        const CURLcode eCode = curl_easy_perform(pkEasy);
        fclose(pkFile);
        rkState.PauseTiming();
        const bool bSame = eCode == CURLE_OK && QFileInfo(kTarget).size() == kSize && digestOf(kTarget) == g_kDigest;
        QFile::remove(kTarget);
        rkState.ResumeTiming();
        if (!bSame)
        {
            rkState.SkipWithError("download failed");
            // break rather than return, so curl_easy_cleanup still runs.
            break;
        }
    }
    curl_easy_cleanup(pkEasy);
    rkState.SetBytesProcessed(int64_t(rkState.iterations()) * kSize);
}

// Real time is measured because downloads mostly wait on the network; curl runs twice, once with
// its default buffer and once with 512 KiB.
BENCHMARK(BM_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlEasy)->Arg(0)->Arg(512 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int iArgc, char** aacArgv)
{
    // QTemporaryDir removes the whole tree when main returns.
    QTemporaryDir kRoot(QDir::tempPath() + QStringLiteral("/kx-ftpbench-XXXXXX"));
    if (!kRoot.isValid())
        return 1;
    // The canonical path keeps paths built from the root comparable even when the temporary folder
    // is reached through a link.
    Root() = QFileInfo(kRoot.path()).canonicalFilePath();
    // Set before QApplication and Kx::App exist, so their configuration lookups see the run's
    // folders and the record naming the install root.
    setenv("KX_SYSTEM_CONFIG_DIR", RootPath(QStringLiteral("etc-xdg")).toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", RootPath(QStringLiteral("home/.config")).toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    writeFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror.conf")),
        "[General]\nVersion=1.2.2-20080916174700\nUID=u\nPathRoot=" + InstallRoot().toUtf8() + "\nLanguage=en\n");

    QApplication kApp(iArgc, aacArgv);
    using namespace Kx::CorvexMirror;
    Kx::App kKxApp(QString::fromLatin1(cacAppDisplayedName), QString::fromLatin1(cacAppName),
        QString::fromLatin1(cacLauncherName), QString::fromLatin1(cacOrganizationName),
        QString::fromLatin1(cacCopyright), ckVersion, false);
    // Keeps the run from writing settings when kKxApp is destroyed.
    kKxApp.SetSaveGlobalSettingsOnDestroyEnabled(false);

    // The server tree: the list and a 64 MiB module.
    const QString kList = RootPath(QStringLiteral("ftp")) + FTPModulesLoader::listFolder();
    const QByteArray kBig = pattern(kSize, 42);
    writeFile(kList + QStringLiteral("/bin/big.bin"), kBig);
    g_kDigest = QCryptographicHash::hash(kBig, QCryptographicHash::Sha1);
    // Two modules share bin/big.bin: "Launcher", marked updater, and "Big", which the loader
    // benchmark downloads.
    writeFile(kList + QStringLiteral("/modules-1.1.xml"),
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">"
        "<module name=\"Launcher\" version=\"1.0.0-20080916174700\" location=\"bin/big.bin\" destination=\"app\" size=\""
        + QByteArray::number(kSize) + "\" mode=\"file\" option=\"updater\"/>"
        "<module name=\"Big\" version=\"1.0.0-20080916174700\" location=\"bin/big.bin\" destination=\"bin\" size=\""
        + QByteArray::number(kSize) + "\" mode=\"file\" option=\"none\"/></modules>");
    QDir().mkpath(RootPath(QStringLiteral("work")));
    App::setWorkFolder(QDir(RootPath(QStringLiteral("work"))));

    ServerProcess kServer;
    // The fixture serves the "ftp" tree with the same user and password the benchmarks log in
    // with.
    if (!kServer.start(QStringLiteral("ftp_fixture.py"), QStringList() << QStringLiteral("--root") << RootPath(QStringLiteral("ftp"))
            << QStringLiteral("--user") << QLatin1String(kUser) << QStringLiteral("--password") << QLatin1String(kPassword)))
    {
        fprintf(stderr, "The FTP server did not start\n");
        return 1;
    }
    g_iPort = kServer.port();
    // Discards every Qt message so logging neither slows the runs nor mixes into the benchmark
    // output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // Initialize takes the benchmark library's own flags out of the arguments before the runs.
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
