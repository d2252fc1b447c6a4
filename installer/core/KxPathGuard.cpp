/*
 * Confines file names taken from outside to a root folder. pathInsideRoot first rejects names that
 * are absolute or that hold a backslash, a NUL or a ".." part. It then walks the name part by
 * part, and each existing link must resolve inside the root's real location. Finally
 * liesInsideRoot checks the joined path both as text and after links are resolved. realLocation
 * resolves links even for paths whose tail does not exist yet, by canonicalising the deepest
 * existing ancestor.
 */
#include "KxPathGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QtDebug>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

namespace {

QString cleanAbsolute(const QString& rkPath)
{
    return QDir::cleanPath(QDir(rkPath).absolutePath());
}

bool isPrefixOf(const QString& rkFolder, const QString& rkPath)
{
    if (rkPath == rkFolder)
        return true;
    // The added slash keeps "/opt/app" from matching "/opt/application".
    const QString kFolder = rkFolder.endsWith(QLatin1Char('/')) ? rkFolder : rkFolder + QLatin1Char('/');
    return rkPath.startsWith(kFolder);
}

} // namespace

QString realLocation(const QString& rkPath)
{
    const QString kCleanAbsolute = cleanAbsolute(rkPath);
    QString kExisting = kCleanAbsolute;
    QString kRest;
    // Climbs until an ancestor exists, collecting the missing tail; for /a/b/c where only /a
    // exists, kExisting ends as /a and kRest as /b/c.
    while (!QFileInfo::exists(kExisting))
    {
        const int iSlash = kExisting.lastIndexOf(QLatin1Char('/'));
        if (iSlash < 0)
            return kCleanAbsolute;
        kRest = kExisting.mid(iSlash) + kRest;
        kExisting = iSlash == 0 ? QStringLiteral("/") : kExisting.left(iSlash);
        if (kExisting == QLatin1String("/"))
            break;
    }
    // canonicalFilePath is empty when the path cannot be resolved, and then the clean path is
    // returned unresolved.
    const QString kReal = QFileInfo(kExisting).canonicalFilePath();
    if (kReal.isEmpty())
        return kCleanAbsolute;
    return QDir::cleanPath(kReal + kRest);
}

bool isSafeRelativeName(const QString& rkName, bool bAllowEmpty)
{
    if (rkName.contains(QChar(0)) || rkName.contains(QLatin1Char('\\')))
        return false;
    if (rkName.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rkName))
        return false;
    const QStringList kParts = rkName.split(QLatin1Char('/'));
    // The split happens before cleaning, so "a/../b", which cleanPath would fold to "b", is still
    // refused.
    if (kParts.contains(QStringLiteral("..")))
        return false;
    const QString kClean = QDir::cleanPath(rkName);
    if (!bAllowEmpty && (kClean.isEmpty() || kClean == QLatin1String(".")))
        return false;
    return true;
}

bool liesInsideRoot(const QString& rkRoot, const QString& rkPath)
{
    const QString kRoot = cleanAbsolute(rkRoot);
    const QString kPath = cleanAbsolute(rkPath);
    if (!isPrefixOf(kRoot, kPath))
        return false;
    // The textual check alone passes a link inside the root that leads out; comparing real
    // locations catches it.
    return isPrefixOf(realLocation(kRoot), realLocation(kPath));
}

QString pathInsideRoot(const QString& rkRoot, const QString& rkName, bool bAllowEmpty)
{
    if (rkRoot.isEmpty() || !isSafeRelativeName(rkName, bAllowEmpty))
    {
        qWarning().noquote() << "Refused the name" << QString(rkName).replace(QChar(0), QStringLiteral("\\0"))
                             << "below" << rkRoot;
        return QString();
    }
    const QString kRoot = cleanAbsolute(rkRoot);
    const QString kRealRoot = realLocation(kRoot);

    // Every part that exists (or is a link, even one leading nowhere) must
    // stay inside the root once its links are followed.
    QString kPath = kRoot;
    const QStringList kParts = rkName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& rkPart : kParts)
    {
        if (rkPart == QLatin1String("."))
            continue;
        kPath += QLatin1Char('/') + rkPart;
        const QFileInfo kInfo(kPath);
        // A link is judged by its target even when that target is missing: canonicalFilePath is
        // then empty and the name is refused.
        if (kInfo.isSymLink())
        {
            const QString kTarget = kInfo.canonicalFilePath();
            if (kTarget.isEmpty() || !isPrefixOf(kRealRoot, kTarget))
            {
                qWarning().noquote() << "Refused the name" << rkName << "below" << rkRoot
                                     << ": it passes through a link leading outside";
                return QString();
            }
        }
        else if (!kInfo.exists())
        {
            // The first missing part ends the walk, since nothing below it can exist yet.
            break;
        }
    }
    const QString kResult = QDir::cleanPath(kRoot + QLatin1Char('/') + rkName);
    if (!liesInsideRoot(kRoot, kResult))
    {
        qWarning().noquote() << "Refused the name" << rkName << "below" << rkRoot;
        return QString();
    }
    return kResult;
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
