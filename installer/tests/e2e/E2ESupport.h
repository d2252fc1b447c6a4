// Support of the Launcher's end-to-end runs: the server's module tree built
// by the test, the loopback FTP and identifier servers, the deployment file
// that points the Launcher at them, the Launcher run as a process with its
// boxes answered by script, and a box recorder for runs in this process.
#ifndef E2ESUPPORT_H
#define E2ESUPPORT_H

#include "ServicesTestSupport.h"

#include "KxInstallRecord.h"
#include "KxMessages.h"

#include <QMessageBox>
#include <QProcessEnvironment>
#include <QPushButton>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace KxE2E {

using namespace KxNetTest;

const char* const kUser = "corvexftp";
const char* const kPassword = "Zq8-e2e-secret";
const char* const kLauncherVersion = "1.5.2-20080916174700";

inline QString launcherBinary() { return QStringLiteral(KX_LAUNCHER_BIN); }
inline QString launchedFile() { return RootPath(QStringLiteral("launched")); }
inline QString recordsFolder() { return RootPath(QStringLiteral("records")); }

// A module element of the server list.
inline QByteArray moduleXml(const QByteArray& rkName, const QByteArray& rkVersion, const char* acMode,
    const char* acOption, const QByteArray& rkLocation, const char* acDestination, qint64 iSize,
    const QByteArray& rkChildren = QByteArray())
{
    QByteArray kXml = " <module name=\"" + rkName + "\" version=\"" + rkVersion + "\" location=\"" + rkLocation
        + "\" destination=\"" + acDestination + "\" size=\"" + QByteArray::number(iSize) + "\" mode=\"" + acMode
        + "\" option=\"" + acOption + "\"";
    return rkChildren.isEmpty() ? kXml + "/>\n" : kXml + ">" + rkChildren + "</module>\n";
}

// The server's tree for one run: the product's files and the list that
// names them.
class ServerTree
{
public:
    explicit ServerTree(const QString& rkName) : m_kRoot(RootPath(QStringLiteral("ftp/") + rkName))
    {
        QDir(m_kRoot).removeRecursively();
        QDir().mkpath(listFolder());
    }
    QString root() const { return m_kRoot; }
    QString listFolder() const { return m_kRoot + QStringLiteral("/CorvexMirror/linux"); }
    QString path(const QString& rkRelative) const { return listFolder() + QLatin1Char('/') + rkRelative; }
    void put(const QString& rkRelative, const QByteArray& rkBytes)
    {
        writeFile(path(rkRelative), rkBytes);
    }

    // The product: updater, try-on program, data folder (nested and empty
    // folders), help in two languages, a self-extracting setup and an
    // executable module.
    void standard(const QByteArray& rkLauncherVersion = kLauncherVersion)
    {
        QFile::remove(path(QStringLiteral("app/Launcher")));
        QDir().mkpath(path(QStringLiteral("app")));
        QFile::copy(launcherBinary(), path(QStringLiteral("app/Launcher")));
        launcherSize = QFileInfo(path(QStringLiteral("app/Launcher"))).size();
        launcherVersion = rkLauncherVersion;
        put(QStringLiteral("bin/CorvexMirror"), "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; echo \"omp=$OMP_NUM_THREADS\"; echo \"args=$*\"; } >> '"
            + launchedFile().toUtf8() + "'\n");
        data = { { QStringLiteral("a.bin"), pattern(50000, 3) }, { QStringLiteral("sub/b.bin"), pattern(1234, 4) },
            { QStringLiteral("sub/deeper/c.bin"), pattern(1, 5) } };
        for (auto it = data.begin(); it != data.end(); ++it)
            put(QStringLiteral("data/") + it.key(), it.value());
        QDir().mkpath(path(QStringLiteral("data/empty")));
        put(QStringLiteral("help/en/index.html"), "<html>help</html>");
        put(QStringLiteral("help/it/index.html"), "<html>aiuto</html>");
        put(QStringLiteral("redist/setup.sh"), recorder(QStringLiteral("redist"), 0));
        put(QStringLiteral("tools/tool.sh"), recorder(QStringLiteral("tool"), 0));
        dataVersion = "1.0.0-20080916174700";
        withHelp = true;
        writeList();
    }

    void writeList()
    {
        qint64 iData = 0;
        for (const QByteArray& rkBytes : data)
            iData += rkBytes.size();
        const QByteArray kV = "1.0.0-20080916174700";
        QByteArray kModules = moduleXml("Launcher", launcherVersion, "file", "updater", "app/Launcher", "app", launcherSize)
            + moduleXml("App", kV, "file", "none", "bin/CorvexMirror", "bin", QFileInfo(path(QStringLiteral("bin/CorvexMirror"))).size())
            + moduleXml("Data", dataVersion, "folder", "none", "data", "data/kxof", iData);
        if (withHelp)
            kModules += moduleXml("Help", kV, "folder", "language", "help", "help", 17);
        kModules += moduleXml("Redist", kV, "autoextract", "none", "redist/setup.sh", "redist",
                        QFileInfo(path(QStringLiteral("redist/setup.sh"))).size())
            + moduleXml("Tool", kV, "file", "executable", "tools/tool.sh", "tools",
                QFileInfo(path(QStringLiteral("tools/tool.sh"))).size(),
                "<prog exe=\"%1/%4\"><arg value=\"first\"/><arg value=\"%3\"/></prog>");
        put(QStringLiteral("modules-1.1.xml"),
            "<modules app=\"1.2.2-20080916174700\" version=\"1.0.0-20080916174700\">\n" + kModules + "</modules>\n");
    }

    static QByteArray recorder(const QString& rkName, int iExit)
    {
        return "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (RootPath(QStringLiteral("records/")) + rkName).toUtf8()
            + "'\nexit " + QByteArray::number(iExit) + "\n";
    }

    QMap<QString, QByteArray> data;
    QByteArray dataVersion;
    QByteArray launcherVersion;
    qint64 launcherSize = 0;
    bool withHelp = true;

private:
    QString m_kRoot;
};

// The FTP server on a tree, the identifier service, and the deployment file
// that points the Launcher at both.
class Servers
{
public:
    bool start(const ServerTree& rkTree, const QStringList& rkFtpOptions = QStringList(),
        const char* acUidCert = "server")
    {
        uidLog = RootPath(QStringLiteral("uid-%1.log").arg(++ms_iRun));
        QFile::remove(uidLog);
        ftp.reset(new ServerProcess);
        if (!ftp->start(QStringLiteral("ftp_fixture.py"),
                QStringList() << QStringLiteral("--root") << rkTree.root() << QStringLiteral("--user") << QLatin1String(kUser)
                              << QStringLiteral("--password") << QLatin1String(kPassword) << rkFtpOptions))
            return false;
        const Certificates* pkPki = testCertificates();
        if (!pkPki)
            return false;
        uid.reset(new ServerProcess);
        if (!uid->start(QStringLiteral("uid_fixture.py"),
                QStringList() << QStringLiteral("--log") << uidLog << QStringLiteral("--cert") << pkPki->cert(QLatin1String(acUidCert))
                              << QStringLiteral("--key") << pkPki->key(QLatin1String(acUidCert))
                              << QStringLiteral("--body") << QStringLiteral("UID=abc123;SERVER=127.0.0.1")))
            return false;
        writeDeployment(ftp->port());
        return true;
    }

    void writeDeployment(int iFtpPort)
    {
        const QByteArray kText = "[ftp]\nuser=" + QByteArray(kUser) + "\npassword=" + kPassword + "\nport="
            + QByteArray::number(iFtpPort) + "\nwatchdog=4000\n[uid]\nhost=localhost\nport="
            + QByteArray::number(uid->port()) + "\nca=" + testCertificates()->ca().toUtf8() + "\nwatchdog=4000\n";
        writeFile(RootPath(QStringLiteral("etc-xdg/Seelora/CorvexMirror-update.conf")), kText);
    }

    QString uidRequests() const { return QString::fromUtf8(readFile(uidLog)); }

    std::unique_ptr<ServerProcess> ftp;
    std::unique_ptr<ServerProcess> uid;
    QString uidLog;
    static inline int ms_iRun = 0;
};

// Records the boxes shown in this process and answers them.
class BoxRecorder : public Kx::Installer::IMessageBoxProvider
{
public:
    BoxRecorder() { Kx::Installer::setMessageBoxProvider(this); }
    ~BoxRecorder() override { Kx::Installer::setMessageBoxProvider(nullptr); }
    int exec(QMessageBox& rkBox) override
    {
        texts << rkBox.text();
        if (!answers.isEmpty())
            return answers.takeFirst();
        QAbstractButton* pkDefault = rkBox.defaultButton();
        return pkDefault ? int(rkBox.standardButton(pkDefault)) : int(QMessageBox::Ok);
    }
    bool contains(const QString& rkText) const
    {
        for (const QString& rkShown : texts)
            if (rkShown.contains(rkText))
                return true;
        return false;
    }
    QStringList texts;
    QList<int> answers;
};

// The Launcher as its own process, its boxes logged to a file and answered
// from the list.
struct LauncherRun
{
    int exitCode = -1;
    bool finished = false;
    QString boxes;
    QString log;   // what it wrote to its error output (its log lines)
};

// The value that takes a variable out of the Launcher's environment.
inline const QString& unsetVariable()
{
    static const QString s_kUnset = QStringLiteral("\x1f(unset)");
    return s_kUnset;
}

// The user runLauncher runs the Launcher as (through setpriv, the test
// being root); -1: this process's user.
inline int& launcherUser()
{
    static int s_iUser = -1;
    return s_iUser;
}

// The Launcher started as its own process, its boxes logged to a file and
// answered from the list; variables given unsetVariable() are taken out of
// its environment. finish() waits for it to end.
class LauncherProcess
{
public:
    LauncherProcess(const QString& rkProgram, const QStringList& rkArguments,
        const QStringList& rkAnswers = QStringList(),
        const QMap<QString, QString>& rkEnvironment = QMap<QString, QString>())
    {
        static int s_iRun = 0;
        m_kBoxLog = RootPath(QStringLiteral("boxes-%1.log").arg(++s_iRun));
        m_kLog = RootPath(QStringLiteral("launcher-%1.log").arg(s_iRun));
        QFile::remove(m_kBoxLog);
        QFile::remove(m_kLog);
        QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_LOG"), m_kBoxLog);
        kEnvironment.insert(QStringLiteral("KX_LAUNCHER_BOX_ANSWERS"), rkAnswers.join(QLatin1Char(',')));
        kEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The Launcher runs as deployed: the program alone, nothing pointing
        // it at the build's libraries.
        kEnvironment.remove(QStringLiteral("LD_LIBRARY_PATH"));
        for (auto it = rkEnvironment.begin(); it != rkEnvironment.end(); ++it)
        {
            if (it.value() == unsetVariable())
                kEnvironment.remove(it.key());
            else
                kEnvironment.insert(it.key(), it.value());
        }
        m_kProcess.setProcessEnvironment(kEnvironment);
        m_kProcess.setWorkingDirectory(Root());
        m_kProcess.setStandardErrorFile(m_kLog);
        m_kProcess.setStandardOutputFile(QProcess::nullDevice());
        if (launcherUser() >= 0)
        {
            // The files it writes beside the installation are made for it.
            const QByteArray kUser = QByteArray::number(launcherUser());
            for (const QString& rkFile : { m_kBoxLog, launchedFile() })
            {
                if (!QFileInfo::exists(rkFile))
                    writeFile(rkFile, QByteArray());
                if (::chown(QFile::encodeName(rkFile).constData(), uid_t(launcherUser()), gid_t(launcherUser())) != 0)
                    fprintf(stderr, "Cannot give %s to user %d\n", qPrintable(rkFile), launcherUser());
            }
            m_kProcess.start(QStringLiteral("setpriv"), QStringList() << QStringLiteral("--reuid=") + QLatin1String(kUser)
                << QStringLiteral("--regid=") + QLatin1String(kUser) << QStringLiteral("--clear-groups") << rkProgram
                << rkArguments);
        }
        else
            m_kProcess.start(rkProgram, rkArguments);
        m_bStarted = m_kProcess.waitForStarted(10000);
    }

    qint64 processId() const { return m_kProcess.processId(); }
    // The boxes shown so far (the box log as it stands).
    QString boxesSoFar() const { return QString::fromUtf8(readFile(m_kBoxLog)); }
    void kill()
    {
        m_kProcess.kill();
        m_kProcess.waitForFinished(5000);
    }

    LauncherRun finish(int iTimeoutMs = 30000)
    {
        LauncherRun kRun;
        kRun.finished = m_bStarted && m_kProcess.waitForFinished(iTimeoutMs);
        if (!kRun.finished)
            kill();
        kRun.exitCode = m_kProcess.exitStatus() == QProcess::NormalExit ? m_kProcess.exitCode() : -1;
        kRun.boxes = QString::fromUtf8(readFile(m_kBoxLog));
        kRun.log = QString::fromLocal8Bit(readFile(m_kLog));
        fprintf(stderr, "%s", kRun.log.toLocal8Bit().constData());
        return kRun;
    }

private:
    QProcess m_kProcess;
    QString m_kBoxLog;
    QString m_kLog;
    bool m_bStarted = false;
};

inline LauncherRun runLauncher(const QString& rkProgram, const QStringList& rkArguments,
    const QStringList& rkAnswers = QStringList(), int iTimeoutMs = 30000,
    const QMap<QString, QString>& rkEnvironment = QMap<QString, QString>())
{
    return LauncherProcess(rkProgram, rkArguments, rkAnswers, rkEnvironment).finish(iTimeoutMs);
}

// The work folders in the run's temporary folder.
inline QStringList workFolders()
{
    return QDir(RootPath(QStringLiteral("tmp"))).entryList(QStringList() << QStringLiteral("*.kx.tmp"),
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The installed modules' names and versions, from the record.
inline QMap<QString, QString> recordedModules(const QString& rkInstall)
{
    Kx::Installer::CoreAdapter::Application::ModuleList kList;
    QMap<QString, QString> kModules;
    if (!Kx::Installer::CoreAdapter::Application::readRecord(rkInstall + QStringLiteral("/config.dat"), &kList))
        return kModules;
    for (int i = 0; i < kList.count(); ++i)
        kModules.insert(kList.at(i)->getName(), kList.at(i)->getVersion().toString());
    return kModules;
}

// The Launcher as a person downloads it: the program alone in a folder
// (below the root, emptied first), beside it a capability test that
// passes; answers the program's path.
inline QString deployedLauncher(const QString& rkFolderName = QStringLiteral("deployed"))
{
    const QString kFolder = RootPath(rkFolderName);
    QDir(kFolder).removeRecursively();
    QDir().mkpath(kFolder);
    QFile::copy(launcherBinary(), kFolder + QStringLiteral("/Launcher"));
    writeFile(kFolder + QStringLiteral("/Test"), "#!/bin/sh\necho OK > test.txt\n");
    QFile::setPermissions(kFolder + QStringLiteral("/Test"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return kFolder + QStringLiteral("/Launcher");
}

// Sets what the Launcher's settings say of an installation: its
// identifier, folder and language; the Launcher's version goes with the
// identifier.
inline void setSettings(const QString& rkUid, const QString& rkPathRoot, const QString& rkLanguage)
{
    Kx::Settings& rkSettings = Kx::App::Get().EditSettings();
    rkSettings.m_sUID = rkUid;
    rkSettings.m_sPathRoot = rkPathRoot;
    rkSettings.m_sLanguage = rkLanguage;
    rkSettings.m_sVersion = rkUid.isEmpty() ? QString() : QStringLiteral("1.5.2-20080916174700");
    rkSettings.SaveGlobal();
}

// Puts the files (relative path -> bytes) into the installation folder as
// a first installation leaves them, the Launcher and the program runnable,
// with the record of the server's list; answers whether all was written.
inline bool placeInstallation(const QString& rkInstall, const QMap<QString, QByteArray>& rkFiles,
    const QByteArray& rkList)
{
    namespace AppNS = Kx::Installer::CoreAdapter::Application;
    bool bWritten = true;
    for (auto it = rkFiles.begin(); it != rkFiles.end(); ++it)
        bWritten = writeFile(rkInstall + QLatin1Char('/') + it.key(), it.value()) && bWritten;
    for (const char* acProgram : { "/app/Launcher", "/bin/CorvexMirror" })
        QFile::setPermissions(rkInstall + QLatin1String(acProgram), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return bWritten && AppNS::writeRecord(rkInstall + QStringLiteral("/config.dat"),
        AppNS::ModuleList::fromByteArray(rkList, AppNS::Module::FROM_RECORD));
}

} // namespace KxE2E

#endif
