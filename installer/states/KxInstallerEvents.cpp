/*
 * Defines the event names and data keys the machines share, and holds program-wide values behind
 * function-local statics: the update URL, the deployment settings, the test program path, the
 * hand-over flag and the hand-over hooks. deployment() reads its INI file only on first use, and
 * reloadDeployment() rereads it and replaces the whole value. So a key missing from a later file
 * falls back to the defaults of Deployment, not to the earlier file's value.
 */
#include "KxInstallerEvents.h"

#include "KxApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSslCertificate>

namespace Kx {
namespace Installer {
namespace Dialog {
namespace Installer {

const char* const EVENT_RIGHTS_OK = "Rights Ok";
const char* const EVENT_READ_ONLY = "Read Only";
const char* const EVENT_UID_RECEIVED = "UID Received";
const char* const EVENT_UID_ERROR = "UID Error";
const char* const EVENT_CONNECTED = "Connected";
const char* const EVENT_UPDATER_AVAILABLE = "Update dispo updater";
const char* const EVENT_NO_CONNECTION = "No Connection";
const char* const EVENT_NEXT = "Next";
const char* const EVENT_PREVIOUS = "Previous";
const char* const EVENT_FINISH = "Finish";
const char* const EVENT_CANCEL = "Cancel";
const char* const EVENT_NO_UPDATE = "No Update";
const char* const EVENT_HAS_MORE = "Finished.Has More";
const char* const EVENT_NO_MORE = "Finished.No More";
const char* const EVENT_NO_SPACE = "Not enough free space";
const char* const EVENT_LOAD_ERROR = "Load Error";
const char* const EVENT_POST_INSTALL_FINISHED = "Post Install Finished";
const char* const EVENT_INSTALL_ERROR = "Install error";
const char* const KEY_LAST_ERROR = "lastError";
const char* const KEY_NEEDED_SPACE = "neededSpace";
const char* const HANDOVER_VARIABLE = "KX_LAUNCHER_HANDOVER";

namespace {

Deployment& deploymentValue()
{
    // Function-local statics are built on first call, so their use does not depend on the order in
    // which files are initialised.
    static Deployment s_kDeployment;
    return s_kDeployment;
}

bool& deploymentRead()
{
    static bool s_bRead = false;
    return s_bRead;
}

QString& testProgramOverride()
{
    static QString s_kPath;
    return s_kPath;
}

bool g_bHandedOver = false;
HandOverHook g_pfnHandOverHook = nullptr;
HandOverHook g_pfnTakeBackHook = nullptr;

} // namespace

QUrl& updateUrl()
{
    static QUrl s_kUrl;
    return s_kUrl;
}

QString deploymentFile()
{
    // An empty or unset variable falls back to the default folder.
    QString kFolder = QString::fromLocal8Bit(qgetenv("KX_SYSTEM_CONFIG_DIR"));
    if (kFolder.isEmpty())
        kFolder = QStringLiteral("/etc/xdg");
    const Kx::App& rkApp = Kx::App::Get();
    return QDir::cleanPath(kFolder + QLatin1Char('/') + rkApp.GetOrganizationName() + QLatin1Char('/')
        + rkApp.GetName() + QStringLiteral("-update.conf"));
}

void reloadDeployment()
{
    Deployment kValue;
    const QString kFile = deploymentFile();
    // Without the file, every field keeps its default from Deployment.
    if (QFileInfo(kFile).isFile())
    {
        QSettings kSettings(kFile, QSettings::IniFormat);
        kValue.user = kSettings.value(QStringLiteral("ftp/user")).toString();
        kValue.password = kSettings.value(QStringLiteral("ftp/password")).toString();
        // Each key read with a default keeps that default when missing; the watchdogs fall back to
        // the struct's own values.
        kValue.ftpPort = kSettings.value(QStringLiteral("ftp/port"), 21).toInt();
        kValue.ftpSecurity.useTls = kSettings.value(QStringLiteral("ftp/tls"), false).toBool();
        kValue.ftpSecurity.caFile = kSettings.value(QStringLiteral("ftp/ca")).toString();
        kValue.ftpWatchdogMs = kSettings.value(QStringLiteral("ftp/watchdog"), kValue.ftpWatchdogMs).toInt();
        const QString kHost = kSettings.value(QStringLiteral("uid/host")).toString();
        // An empty host keeps the shipped host; the host is stored as Latin-1 bytes.
        if (!kHost.isEmpty())
            kValue.uid.host = kHost.toLatin1();
        kValue.uid.port = kSettings.value(QStringLiteral("uid/port"), 0).toInt();
        const QString kCa = kSettings.value(QStringLiteral("uid/ca")).toString();
        // Certificates replace the shipped ones only when a CA path is given.
        if (!kCa.isEmpty())
            kValue.uid.caCertificates = QSslCertificate::fromPath(kCa);
        kValue.uidWatchdogMs = kSettings.value(QStringLiteral("uid/watchdog"), kValue.uidWatchdogMs).toInt();
    }
    // The whole value is replaced, and the read flag set, so later calls to deployment() do not
    // read the file again.
    deploymentValue() = kValue;
    deploymentRead() = true;
}

const Deployment& deployment()
{
    if (!deploymentRead())
        reloadDeployment();
    return deploymentValue();
}

QString testProgram()
{
    // An empty override means no override, so setTestProgram with an empty path brings back the
    // default.
    if (!testProgramOverride().isEmpty())
        return testProgramOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Test");
}

void setTestProgram(const QString& rkPath)
{
    testProgramOverride() = rkPath;
}

bool startedByHandOver()
{
    return g_bHandedOver;
}

void setStartedByHandOver(bool bHandedOver)
{
    g_bHandedOver = bHandedOver;
}

void quitApplication()
{
    // Without an application object nothing happens. Otherwise quit is queued, so it runs once the
    // loop processes events.
    if (QCoreApplication* pkApp = QCoreApplication::instance())
        QMetaObject::invokeMethod(pkApp, "quit", Qt::QueuedConnection);
}

void setHandOverHooks(HandOverHook pfnRelease, HandOverHook pfnTakeBack)
{
    g_pfnHandOverHook = pfnRelease;
    g_pfnTakeBackHook = pfnTakeBack;
}

void runHandOverHook()
{
    // A hook that was never set, or was reset to null, is skipped.
    if (g_pfnHandOverHook)
        g_pfnHandOverHook();
}

void runTakeBackHook()
{
    if (g_pfnTakeBackHook)
        g_pfnTakeBackHook();
}

} // namespace Installer
} // namespace Dialog
} // namespace Installer
} // namespace Kx
