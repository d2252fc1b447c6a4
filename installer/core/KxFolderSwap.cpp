#include "KxFolderSwap.h"

#include "KxFileSystem.h"
#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

namespace {

std::atomic<bool> g_bExchangeRefused(false);

const int kNameAttempts = 16;

QString parentOf(const QString& rkPath)
{
    return QFileInfo(rkPath).absolutePath();
}

const char* const kNewTag = "kxnew";
const char* const kOldTag = "kxold";

QString sideName(const QString& rkPath, const char* acTag)
{
    return parentOf(rkPath) + QStringLiteral("/.") + QFileInfo(rkPath).fileName() + QLatin1Char('.')
        + QLatin1String(acTag) + QLatin1Char('.') + Kx::Platform::randomName();
}

// The side entries beside the path: absolute paths, those of old content
// first.
QStringList sideEntries(const QString& rkPath)
{
    const QString kName = QFileInfo(rkPath).fileName();
    const QRegularExpression kSide(QStringLiteral("^\\.") + QRegularExpression::escape(kName)
        + QStringLiteral("\\.(kxnew|kxold)\\.[a-z0-9]{8}$"));
    const QDir kParent(parentOf(rkPath));
    QStringList kOld;
    QStringList kOther;
    const QStringList kEntries = kParent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::Name);
    for (const QString& rkEntry : kEntries)
    {
        const QRegularExpressionMatch kMatch = kSide.match(rkEntry);
        if (!kMatch.hasMatch())
            continue;
        (kMatch.captured(1) == QLatin1String(kOldTag) ? kOld : kOther) << kParent.absoluteFilePath(rkEntry);
    }
    return kOld + kOther;
}

bool exists(const QString& rkPath)
{
    struct stat kStat;
    return ::lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0;
}

// Renames without ever replacing an entry at the new name.
bool renameNoReplace(const QString& rkFrom, const QString& rkTo)
{
    const QByteArray kFrom = QFile::encodeName(rkFrom);
    const QByteArray kTo = QFile::encodeName(rkTo);
    if (::renameat2(AT_FDCWD, kFrom.constData(), AT_FDCWD, kTo.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the name is checked first (the
    // installer is the only one writing its folders).
    if (exists(rkTo))
    {
        errno = EEXIST;
        return false;
    }
    return ::rename(kFrom.constData(), kTo.constData()) == 0;
}

} // namespace

namespace Testing {

void setExchangeRefused(bool bRefused)
{
    g_bExchangeRefused = bRefused;
}

} // namespace Testing

QString makeSideFolder(const QString& rkPath)
{
    for (int i = 0; i < kNameAttempts; ++i)
    {
        const QString kSide = sideName(rkPath, kNewTag);
        if (::mkdir(QFile::encodeName(kSide).constData(), 0777) == 0)
            return kSide;
        if (errno != EEXIST)
            break;
    }
    qWarning().noquote() << "Cannot create a folder beside" << rkPath;
    return QString();
}

bool recoverSideLeftovers(const QString& rkPath)
{
    bool bOk = true;
    bool bRestored = false;
    for (const QString& rkLeftover : sideEntries(rkPath))
    {
        // Old content moved aside by a run that did not end: it is what
        // the installation record still names.
        if (!bRestored && QFileInfo(rkLeftover).fileName().contains(QLatin1String(".kxold.")))
        {
            qDebug().noquote() << "Putting back" << rkLeftover << "to" << rkPath;
            bRestored = removeWholeTree(rkPath) && moveBack(rkLeftover, rkPath);
            if (bRestored)
                continue;
            qWarning().noquote() << "Cannot put" << rkLeftover << "back to" << rkPath;
            bOk = false;
        }
        qDebug().noquote() << "Removing the leftover" << rkLeftover;
        if (!removeWholeTree(rkLeftover))
        {
            qWarning().noquote() << "Cannot remove the leftover" << rkLeftover;
            bOk = false;
        }
    }
    return bOk;
}

bool swapIn(const QString& rkNew, const QString& rkTarget, QString* pkOld)
{
    pkOld->clear();
    if (!exists(rkTarget))
        return renameNoReplace(rkNew, rkTarget);

    const QByteArray kNew = QFile::encodeName(rkNew);
    const QByteArray kTarget = QFile::encodeName(rkTarget);
    if (!g_bExchangeRefused)
    {
        if (::renameat2(AT_FDCWD, kNew.constData(), AT_FDCWD, kTarget.constData(), RENAME_EXCHANGE) == 0)
        {
            *pkOld = rkNew;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
    }

    // Two renames: the old entry aside, the new one in its place; the old
    // one comes back when the second fails.
    const QString kAside = moveAside(rkTarget);
    if (kAside.isEmpty())
        return false;
    if (!renameNoReplace(rkNew, rkTarget))
    {
        if (!moveBack(kAside, rkTarget))
            qWarning().noquote() << "Cannot put" << kAside << "back to" << rkTarget;
        return false;
    }
    *pkOld = kAside;
    return true;
}

QString moveAside(const QString& rkPath)
{
    for (int i = 0; i < kNameAttempts; ++i)
    {
        const QString kSide = sideName(rkPath, kOldTag);
        if (renameNoReplace(rkPath, kSide))
            return kSide;
        if (errno != EEXIST)
            break;
    }
    qWarning().noquote() << "Cannot move" << rkPath << "aside";
    return QString();
}

bool moveBack(const QString& rkAside, const QString& rkPath)
{
    return renameNoReplace(rkAside, rkPath);
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
