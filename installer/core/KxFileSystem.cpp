#include "KxFileSystem.h"

#include "KxSystemServices.h"

#include <QFileInfo>
#include <QtDebug>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

namespace {

const QDir::Filters kCopyFilter = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
const QDir::Filters kDirFilter = QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;
const QDir::Filters kFileFilter = QDir::Files;

QString cleanAbsolute(const QString& rkPath)
{
    return QDir::cleanPath(QDir(rkPath).absolutePath());
}

bool isInside(const QString& rkPath, const QString& rkFolder)
{
    return rkPath == rkFolder
        || rkPath.startsWith(rkFolder.endsWith(QLatin1Char('/')) ? rkFolder : rkFolder + QLatin1Char('/'));
}

// Whether the path lies inside the folder (or is it), by their clean
// absolute paths or, for paths that exist, by their real ones.
bool liesInside(const QString& rkPath, const QString& rkFolder)
{
    if (isInside(rkPath, rkFolder))
        return true;
    const QString kRealPath = QFileInfo(rkPath).canonicalFilePath();
    const QString kRealFolder = QFileInfo(rkFolder).canonicalFilePath();
    return !kRealPath.isEmpty() && !kRealFolder.isEmpty() && isInside(kRealPath, kRealFolder);
}

QString parentPath(const QString& rkPath)
{
    const int iSlash = rkPath.lastIndexOf(QLatin1Char('/'));
    if (iSlash > 0)
        return rkPath.left(iSlash);
    if (iSlash == 0)
        return QStringLiteral("/");
    return rkPath;
}

} // namespace

bool createPath(const QDir& rkTarget)
{
    const QString kTarget = cleanAbsolute(rkTarget.path());
    if (QFileInfo::exists(kTarget))
        return false;

    QString kFound = kTarget;
    while (!QFileInfo::exists(kFound) && !QDir(kFound).isRoot())
    {
        const QString kUp = parentPath(kFound);
        if (kUp == kFound)
            return false;
        kFound = kUp;
    }
    if (kFound == kTarget)
        return false;
    return QDir(kFound).mkpath(QDir(kFound).relativeFilePath(kTarget));
}

bool copyTree(const QDir& rkSource, const QString& rkDestination)
{
    const QString kSource = cleanAbsolute(rkSource.path());
    const QString kDestination = cleanAbsolute(rkDestination);
    if (isInside(kDestination, kSource) || !QFileInfo(kSource).isDir())
        return false;

    const QFileInfo kDestInfo(kDestination);
    if (!kDestInfo.exists())
    {
        if (!QDir().mkpath(kDestination))
            return false;
    }
    else if (!kDestInfo.isDir())
    {
        return false;
    }

    qDebug().noquote() << kSource;
    const QFileInfoList kEntries =
        QDir(kSource).entryInfoList(kCopyFilter, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& rkEntry : kEntries)
    {
        const QString kTarget = kDestination + QLatin1Char('/') + rkEntry.fileName();
        if (rkEntry.isDir())
        {
            if (rkEntry.isSymLink())
                return false;
            if (!copyTree(QDir(rkEntry.absoluteFilePath()), kTarget))
                return false;
        }
        else
        {
            File kFile(rkEntry.absoluteFilePath());
            if (!kFile.copyTo(kTarget))
                return false;
        }
    }
    return true;
}

bool copyTree(const QDir& rkSource, const QDir& rkDestination, bool bReplace)
{
    if (bReplace)
    {
        // Deleting a destination that holds the source would delete the
        // source before it is copied.
        if (liesInside(cleanAbsolute(rkSource.path()), cleanAbsolute(rkDestination.path())))
            return false;
        removeTree(rkDestination);
    }
    return copyTree(rkSource, rkDestination.absolutePath());
}

bool removeTree(const QDir& rkFolder)
{
    const QString kFolder = cleanAbsolute(rkFolder.path());
    const QFileInfo kInfo(kFolder);
    if (!kInfo.exists() || !kInfo.isDir() || kInfo.isSymLink() || !kInfo.isWritable()
        || QDir(kFolder).isRoot())
    {
        return false;
    }

    const QDir kDir(kFolder);
    bool bOk = true;
    const QStringList kSubfolders = listDirNames(kDir);
    for (const QString& rkName : kSubfolders)
    {
        if (!removeTree(QDir(kDir.absoluteFilePath(rkName))))
        {
            bOk = false;
            break;
        }
    }
    if (bOk)
    {
        const QStringList kFiles = listFiles(kDir);
        for (const QString& rkFile : kFiles)
        {
            if (!QFile::remove(rkFile))
            {
                bOk = false;
                break;
            }
        }
    }
    if (bOk)
        bOk = QDir().rmdir(kFolder);
    return bOk;
}

bool isTreeWritable(const QDir& rkFolder)
{
    const QString kFolder = cleanAbsolute(rkFolder.path());
    const QFileInfo kInfo(kFolder);
    if (!kInfo.exists() || !kInfo.isDir() || !kInfo.isWritable())
        return false;
    const QDir kDir(kFolder);
    const QFileInfoList kFiles = kDir.entryInfoList(kFileFilter, QDir::Name);
    for (const QFileInfo& rkFile : kFiles)
    {
        if (!rkFile.isWritable())
            return false;
    }
    const QFileInfoList kDirs = kDir.entryInfoList(kDirFilter, QDir::Name);
    for (const QFileInfo& rkSub : kDirs)
    {
        if (!isTreeWritable(QDir(rkSub.absoluteFilePath())))
            return false;
    }
    return true;
}

QStringList listFiles(const QDir& rkFolder)
{
    QStringList kResult;
    const QFileInfoList kFiles =
        QDir(rkFolder.absolutePath()).entryInfoList(QStringList(QStringLiteral("*")), kFileFilter, QDir::Name);
    for (const QFileInfo& rkFile : kFiles)
    {
        qDebug().noquote() << rkFile.fileName();
        kResult.append(rkFile.absoluteFilePath());
    }
    return kResult;
}

QStringList listDirs(const QDir& rkFolder)
{
    QStringList kResult;
    const QFileInfoList kDirs = QDir(rkFolder.absolutePath()).entryInfoList(kDirFilter, QDir::Name);
    for (const QFileInfo& rkDir : kDirs)
        kResult.append(rkDir.absoluteFilePath());
    return kResult;
}

QStringList listDirNames(const QDir& rkFolder)
{
    return QDir(rkFolder.absolutePath()).entryList(kDirFilter, QDir::Name);
}

bool isRemovableInstallFolder(const QDir& rkFolder, const QString& rkRecordName)
{
    const QString kFolder = cleanAbsolute(rkFolder.path());
    const QFileInfo kInfo(kFolder);
    if (!kInfo.exists() || !kInfo.isDir() || kInfo.isSymLink())
        return false;
    if (QDir(kFolder).isRoot() || QDir(parentPath(kFolder)).isRoot())
        return false;
    const QString kHome = cleanAbsolute(QDir::homePath());
    const QString kCanonical = kInfo.canonicalFilePath();
    if (kFolder == kHome || kCanonical == QFileInfo(kHome).canonicalFilePath())
        return false;

    const QDir kDir(kFolder);
    const bool bEmpty = kDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                       | QDir::NoDotAndDotDot).isEmpty();
    if (bEmpty)
        return true;
    if (rkRecordName.isEmpty())
        return false;
    const QFileInfo kRecord(kDir.absoluteFilePath(rkRecordName));
    return kRecord.isFile() && !kRecord.isSymLink();
}

// ---------------------------------------------------------------------------
// File

File::File(const QString& rkName)
    : QFile(rkName)
{
}

File::~File() = default;

bool File::open(OpenMode eMode)
{
    // Append alone opens for writing too.
    if ((eMode & (QIODevice::WriteOnly | QIODevice::Append)) && !exists())
    {
        const QString kName = fileName();
        const int iSlash = kName.lastIndexOf(QLatin1Char('/'));
        if (iSlash > 0)
            createPath(QDir(kName.left(iSlash)));
    }
    return QFile::open(eMode);
}

bool File::isSameFile(const QFile& rkOther) const
{
    return fileName() == rkOther.fileName();
}

bool File::isWritableFile() const
{
    const QFileInfo kInfo(fileName());
    return kInfo.exists() && kInfo.isFile() && kInfo.isWritable();
}

bool File::copyTo(const QString& rkTarget)
{
    if (rkTarget == fileName())
        return true;
    const QFileInfo kTarget(rkTarget);
    if (kTarget.exists() || kTarget.isSymLink())
    {
        // Another spelling of this very file: deleting the target would
        // delete the source.
        const QString kCanonical = QFileInfo(fileName()).canonicalFilePath();
        if (!kCanonical.isEmpty() && kCanonical == kTarget.canonicalFilePath())
            return true;
        if (!QFile::remove(rkTarget))
            return false;
    }
    return QFile::copy(rkTarget);
}

bool File::copyTo(const QFile& rkTarget)
{
    return copyTo(rkTarget.fileName());
}

// ---------------------------------------------------------------------------
// TemporaryFolder

TemporaryFolder::TemporaryFolder()
    : m_bCreated(false)
{
    const QString kTemp = QDir::tempPath();
    const QString kPath = Kx::Platform::createPrivateFolder(kTemp, QStringLiteral("kx.tmp"));
    if (kPath.isEmpty())
    {
        // Name a folder that does not exist, never the current one.
        setPath(kTemp + QLatin1Char('/')
            + Kx::Platform::randomFileName(kTemp, QStringLiteral("kx.tmp")));
        qWarning().noquote() << "Cannot create a temporary folder in" << kTemp;
        return;
    }
    setPath(kPath);
    m_kCreatedPath = kPath;
    m_bCreated = true;
}

TemporaryFolder::~TemporaryFolder()
{
    // The folder that was made, wherever the QDir has been moved since.
    if (m_bCreated)
        removeTree(QDir(m_kCreatedPath));
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
