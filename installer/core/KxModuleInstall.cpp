// What a module does once downloaded: its paths in the work folder and the
// installation, its installation (content copied over the installation, or
// its programs run), the removal of what it installed, and its programs.
#include "KxModule.h"

#include "KxFileSystem.h"
#include "KxInstallation.h"
#include "KxModulesLoader.h"
#include "KxPathGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <stdexcept>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

namespace FS = Kx::Installer::Core::FileSystem;

namespace {

QString workRoot()
{
    return getWorkFolder().absolutePath();
}

QString installRoot()
{
    return QDir(getInstallFolder()).absolutePath();
}

// The module's own folder below a root, refused (empty) when the server's
// destination would lead outside it or name the root itself.
QString moduleFolderBelow(const QString& rkRoot, const QString& rkRelative)
{
    return FS::pathInsideRoot(rkRoot, rkRelative, false);
}

} // namespace

QString Module::getDownloadPath() const
{
    return QDir::cleanPath(workRoot() + QLatin1Char('/') + m_kDestination + m_kSubPath);
}

QString Module::getInstallPath() const
{
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY || m_eMode == MODE_AUTOEXTRACT)
        return getDownloadPath();
    return QDir::cleanPath(installRoot() + QLatin1Char('/') + m_kDestination + m_kSubPath);
}

void Module::load(Loader::ModulesLoader* pkLoader)
{
    if (pkLoader)
        pkLoader->load(this);
}

QString Module::expandPlaceholders(const QString& rkTemplate, const QString& rkDownloadFolder,
    const QString& rkTemporaryFolder, const QString& rkFileName) const
{
    // Expanding a prefixed text keeps every number's meaning whatever
    // placeholders the template uses; the expanded prefix is cut off again.
    static const QString s_kPrefix = QStringLiteral("%1%2%3%4%5");
    const QString kDownload = QDir(rkDownloadFolder).absolutePath();
    const QString kTemporary = QDir(rkTemporaryFolder).absolutePath();
    const QString kInstall = getInstallFolder();
    const QString kExpanded = (s_kPrefix + rkTemplate).arg(kDownload, kTemporary, kInstall, rkFileName, m_kDestination);
    const int iPrefix = s_kPrefix.arg(kDownload, kTemporary, kInstall, rkFileName, m_kDestination).size();
    return kExpanded.mid(iPrefix);
}

void Module::install()
{
    if (m_pkPrevious)
        m_pkPrevious->removeInstalled();

    switch (m_eMode)
    {
    case MODE_FILE:
    case MODE_FOLDER:
        switch (m_eOption)
        {
        case OPTION_NONE:
        case OPTION_LANGUAGE:
        case OPTION_UPDATER:
        {
            const QString kRelative = m_kDestination + m_kSubPath;
            const QString kSource = moduleFolderBelow(workRoot(), kRelative);
            const QString kTarget = moduleFolderBelow(installRoot(), kRelative);
            if (kSource.isEmpty() || kTarget.isEmpty())
            {
                qWarning().noquote() << m_kName << "> not installed: its destination leaves the installation";
                return;
            }
            // Without a downloaded folder, replacing would only delete.
            if (!QFileInfo(kSource).isDir())
            {
                qWarning().noquote() << m_kName << "> not installed: nothing was downloaded to" << kSource;
                return;
            }
            FS::copyTree(QDir(kSource), QDir(kTarget), true);
            break;
        }
        case OPTION_EXECUTABLE:
        case OPTION_3RDPARTY:
            runPrograms();
            break;
        default:
            throw std::runtime_error("Unknown option");
        }
        break;
    case MODE_AUTOEXTRACT:
        runPrograms();
        break;
    default:
        break;
    }
}

bool Module::runProgramsIfAny()
{
    if (m_eMode == MODE_AUTOEXTRACT || m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return runPrograms();
    return true;
}

bool Module::runPrograms()
{
    FS::TemporaryFolder kTemporary;
    const QString kDownloadFolder = getDownloadPath();
    const QString kFileName = (m_eMode == MODE_FILE || m_eMode == MODE_AUTOEXTRACT) ? m_kFileName : QString();
    const bool bAutoExtract = m_eMode == MODE_AUTOEXTRACT;
    const QString kWork = workRoot();
    const QString kInstall = installRoot();
    bool bResult = true;

    for (int i = 0; i < m_kPrograms.size(); ++i)
    {
        if (bAutoExtract && !bResult)
            break;

        const QString kProgram = QDir::cleanPath(
            expandPlaceholders(m_kPrograms.at(i), kDownloadFolder, kTemporary.absolutePath(), kFileName));
        QStringList kArguments;
        const QStringList kTemplates = i < m_kArgumentLists.size() ? m_kArgumentLists.at(i) : QStringList();
        for (const QString& rkTemplate : kTemplates)
            kArguments << expandPlaceholders(rkTemplate, kDownloadFolder, kTemporary.absolutePath(), kFileName);

        qDebug("%s> Command line ran : %s \"%s\"", m_kName.toLocal8Bit().constData(),
            kProgram.toLocal8Bit().constData(),
            kArguments.join(QStringLiteral("\" \"")).toLocal8Bit().constData());

        // Programs named by the server run only from the folders the
        // installer fills: the work folder and the installation folder.
        const QFileInfo kInfo(kProgram);
        const bool bInside = QDir::isAbsolutePath(kProgram)
            && (FS::liesInsideRoot(kWork, kProgram) || FS::liesInsideRoot(kInstall, kProgram));
        if (!bInside || !kInfo.isFile())
        {
            qWarning("%s> Refused to run %s: not a file of the installation or the work folder",
                m_kName.toLocal8Bit().constData(), kProgram.toLocal8Bit().constData());
            bResult = false;
            continue;
        }
        // Downloads arrive without the permission to run.
        if (!kInfo.isExecutable())
            QFile::setPermissions(kProgram, QFile::permissions(kProgram) | QFile::ExeOwner);

        QProcess kProcess;
        kProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        kProcess.start(kProgram, kArguments);
        if (!kProcess.waitForStarted(-1))
        {
            qDebug("%s> Application could not start: %s", m_kName.toLocal8Bit().constData(),
                kProcess.errorString().toLocal8Bit().constData());
            bResult = false;
            continue;
        }
        kProcess.waitForFinished(-1);
        if (kProcess.exitStatus() == QProcess::CrashExit)
        {
            qDebug("%s> Application crashed with code %d", m_kName.toLocal8Bit().constData(), kProcess.exitCode());
            bResult = false;
        }
        else
        {
            qDebug("%s> Application exited with code : %d", m_kName.toLocal8Bit().constData(), kProcess.exitCode());
            bResult = kProcess.exitCode() == 0;
        }
    }
    return bAutoExtract ? bResult : true;
}

void Module::removeInstalled()
{
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return;
    const QString kInstall = installRoot();
    switch (m_eMode)
    {
    case MODE_FILE:
    {
        if (m_kFileName.isEmpty())
            return;
        const QString kFile = FS::pathInsideRoot(kInstall, m_kDestination + m_kSubPath + QLatin1Char('/') + m_kFileName);
        if (!kFile.isEmpty() && QFileInfo(kFile).isFile())
            QFile::remove(kFile);
        break;
    }
    case MODE_FOLDER:
    {
        const QString kFolder = moduleFolderBelow(kInstall, m_kDestination + m_kSubPath);
        if (!kFolder.isEmpty())
            FS::removeTree(QDir(kFolder));
        break;
    }
    case MODE_AUTOEXTRACT:
    {
        const QString kFolder = moduleFolderBelow(kInstall, m_kDestination);
        if (!kFolder.isEmpty())
            FS::removeTree(QDir(kFolder));
        break;
    }
    default:
        break;
    }
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
