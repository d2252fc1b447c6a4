#include "KxFolderSwap.h"

#include "KxFileSystem.h"
#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include <atomic>
#include <functional>
#include <cerrno>
#include <csignal>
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
const char* const kDeletingTag = "kxdel";

const QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

QString sideName(const QString& rkPath, const char* acTag)
{
    return sidePath(rkPath, acTag, Kx::Platform::randomName());
}

// A side entry's parts: the name it stands beside, its kind, its 8
// characters.
struct Side
{
    QString path;
    QString base;
    QString tag;
    QString suffix;
    QString place() const { return parentOf(path) + QLatin1Char('/') + base; }
};

bool parseSide(const QString& rkPath, Side* pkSide)
{
    static const QRegularExpression s_kSide(QStringLiteral("^\\.(.+)\\.(kxnew|kxold|kxdel)\\.([a-z0-9]{8})$"));
    const QRegularExpressionMatch kMatch = s_kSide.match(QFileInfo(rkPath).fileName());
    if (!kMatch.hasMatch())
        return false;
    *pkSide = Side{ rkPath, kMatch.captured(1), kMatch.captured(2), kMatch.captured(3) };
    return true;
}

// The side entries beside the path: absolute paths, those of old content
// first.
QStringList sideEntries(const QString& rkPath)
{
    const QString kName = QFileInfo(rkPath).fileName();
    const QDir kParent(parentOf(rkPath));
    QStringList kOld;
    QStringList kOther;
    for (const QString& rkEntry : kParent.entryList(kAllEntries, QDir::Name))
    {
        Side kSide;
        if (!parseSide(kParent.absoluteFilePath(rkEntry), &kSide) || kSide.base != kName)
            continue;
        (kSide.tag == QLatin1String(kOldTag) ? kOld : kOther) << kSide.path;
    }
    return kOld + kOther;
}

bool exists(const QString& rkPath)
{
    struct stat kStat;
    return ::lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0;
}

bool isRealFolder(const QString& rkPath)
{
    struct stat kStat;
    return ::lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0 && S_ISDIR(kStat.st_mode);
}

// Walks the real folders below the root (links are never followed) and
// hands every entry to the visitor; a visitor answering true keeps the walk
// out of that entry.
void walk(const QString& rkFolder, const std::function<bool(const QString&)>& rkVisit)
{
    const QDir kFolder(rkFolder);
    for (const QString& rkEntry : kFolder.entryList(kAllEntries, QDir::Name))
    {
        const QString kPath = kFolder.absoluteFilePath(rkEntry);
        if (!rkVisit(kPath) && isRealFolder(kPath))
            walk(kPath, rkVisit);
    }
}

bool removeLeftover(const QString& rkLeftover)
{
    qDebug().noquote() << "Removing the leftover" << rkLeftover;
    if (removeMarked(rkLeftover))
        return true;
    qWarning().noquote() << "Cannot remove the leftover" << rkLeftover;
    return false;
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

void killPoint(const char* acStep, const QString& rkPlace)
{
    static const QByteArray s_kWanted = qgetenv("KX_TEST_KILL_AT");
    if (s_kWanted.isEmpty())
        return;
    const QByteArray kStep(acStep);
    if (s_kWanted == kStep || s_kWanted == kStep + '@' + QFile::encodeName(QFileInfo(rkPlace).fileName()))
        std::raise(SIGKILL);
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
        // Old content moved aside whole by a run that did not end: it is
        // what the installation record still names.
        if (!bRestored && QFileInfo(rkLeftover).fileName().contains(QLatin1String(".kxold.")))
        {
            bRestored = putBack(rkLeftover, rkPath);
            if (bRestored)
                continue;
            bOk = false;
        }
        bOk = removeLeftover(rkLeftover) && bOk;
    }
    return bOk;
}

bool swapIn(const QString& rkNew, const QString& rkTarget, QString* pkOld, bool bExchange)
{
    pkOld->clear();
    if (!exists(rkTarget))
        return renameNoReplace(rkNew, rkTarget);

    const QByteArray kNew = QFile::encodeName(rkNew);
    const QByteArray kTarget = QFile::encodeName(rkTarget);
    if (bExchange && !g_bExchangeRefused)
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
    Testing::killPoint("swap-between", rkTarget);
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

bool putBack(const QString& rkAside, const QString& rkPlace)
{
    qDebug().noquote() << "Putting back" << rkAside << "to" << rkPlace;
    if (removeMarked(rkPlace) && moveBack(rkAside, rkPlace))
        return true;
    qWarning().noquote() << "Cannot put" << rkAside << "back to" << rkPlace;
    return false;
}

QString sideSuffix(const QString& rkPath)
{
    Side kSide;
    return parseSide(rkPath, &kSide) ? kSide.suffix : QString();
}

QString sidePath(const QString& rkPath, const char* acTag, const QString& rkSuffix)
{
    return parentOf(rkPath) + QStringLiteral("/.") + QFileInfo(rkPath).fileName() + QLatin1Char('.')
        + QLatin1String(acTag) + QLatin1Char('.') + rkSuffix;
}

QString markDeleting(const QString& rkPath)
{
    Side kSide;
    if (parseSide(rkPath, &kSide))
    {
        if (kSide.tag == QLatin1String(kDeletingTag))
            return rkPath;
        const QString kMarked = sidePath(kSide.place(), kDeletingTag, kSide.suffix);
        if (renameNoReplace(rkPath, kMarked))
            return kMarked;
    }
    else
    {
        for (int i = 0; i < kNameAttempts; ++i)
        {
            const QString kMarked = sideName(rkPath, kDeletingTag);
            if (renameNoReplace(rkPath, kMarked))
                return kMarked;
            if (errno != EEXIST)
                break;
        }
    }
    qWarning().noquote() << "Cannot mark" << rkPath << "as being deleted";
    return QString();
}

bool removeMarked(const QString& rkPath)
{
    if (!exists(rkPath))
        return true;
    const QString kMarked = markDeleting(rkPath);
    if (kMarked.isEmpty())
        return false;
    return removeWholeTree(kMarked);
}

bool settleFolder(const QString& rkRoot, const QString& rkRecordName, QStringList* pkMissing)
{
    const QString kRoot = QDir(rkRoot).absolutePath();
    const QString kRecord = kRoot + QLatin1Char('/') + rkRecordName;
    QList<Side> kSides;
    walk(kRoot, [&kSides](const QString& rkPath) {
        Side kSide;
        if (!parseSide(rkPath, &kSide))
            return false;
        kSides << kSide;
        return true;
    });
    bool bStaged = false;
    for (const Side& rkSide : kSides)
        bStaged = bStaged || (rkSide.place() == kRecord && rkSide.tag == QLatin1String(kNewTag));
    if (!exists(kRecord) && !bStaged)
        return true;

    bool bOk = true;
    // A staged record names a version that is whole in place once the old
    // copy it replaces is no longer set aside: it takes the record's place.
    // While that copy is still aside, the record in force stays.
    for (const Side& rkSide : kSides)
    {
        if (rkSide.place() != kRecord || rkSide.tag != QLatin1String(kNewTag))
            continue;
        bool bAside = false;
        for (const Side& rkOther : kSides)
            bAside = bAside || (rkOther.tag == QLatin1String(kOldTag) && rkOther.suffix == rkSide.suffix);
        if (bAside)
        {
            qDebug().noquote() << "Dropping the staged record" << rkSide.path;
            bOk = QFile::remove(rkSide.path) && bOk;
        }
        else
        {
            qDebug().noquote() << "The staged record" << rkSide.path << "takes effect";
            bOk = ::rename(QFile::encodeName(rkSide.path).constData(), QFile::encodeName(kRecord).constData()) == 0 && bOk;
        }
    }
    QStringList kRestored;
    for (const Side& rkSide : kSides)
    {
        if (rkSide.tag != QLatin1String(kOldTag))
            continue;
        const QString kPlace = rkSide.place();
        if (!kRestored.contains(kPlace) && putBack(rkSide.path, kPlace))
        {
            kRestored << kPlace;
            continue;
        }
        if (!kRestored.contains(kPlace))
        {
            bOk = false;
            if (pkMissing && !exists(kPlace))
                *pkMissing << kPlace;
        }
        bOk = removeLeftover(rkSide.path) && bOk;
    }
    for (const Side& rkSide : kSides)
    {
        if (rkSide.tag != QLatin1String(kOldTag) && rkSide.place() != kRecord)
            bOk = removeLeftover(rkSide.path) && bOk;
    }
    return bOk;
}

bool isLauncherLeftover(const QString& rkFileName)
{
    static const QRegularExpression s_kTemporary(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
    Side kSide;
    return parseSide(rkFileName, &kSide) || s_kTemporary.match(rkFileName).hasMatch();
}

QStringList leftoversBelow(const QString& rkFolder)
{
    QStringList kFound;
    walk(QDir(rkFolder).absolutePath(), [&kFound](const QString& rkPath) {
        if (!isLauncherLeftover(QFileInfo(rkPath).fileName()))
            return false;
        kFound << rkPath;
        return true;
    });
    return kFound;
}

bool holdsOnlyLeftovers(const QString& rkFolder, const QStringList& rkOwnNames)
{
    bool bOnly = true;
    walk(QDir(rkFolder).absolutePath(), [&](const QString& rkPath) {
        const QString kName = QFileInfo(rkPath).fileName();
        if (isLauncherLeftover(kName) || rkOwnNames.contains(kName))
            return true;
        if (!isRealFolder(rkPath))
            bOnly = false;
        return !bOnly;
    });
    return bOnly;
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
