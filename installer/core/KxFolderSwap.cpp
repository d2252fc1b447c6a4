/*
 * Moves folder trees into place and cleans up after runs that were killed midway, using hidden
 * side entries named .<name>.<tag>.<suffix> in the same folder as the entry they stand beside. New
 * content is staged in a kxnew side folder, swapIn puts it in place and leaves the old content
 * under a side name, and removeMarked renames an entry to kxdel before deleting it. On a later
 * run, settleFolder or recoverSideLeftovers puts back old content that is still aside, deletes
 * staged and being-deleted entries, and applies or drops a staged installation record.
 * launcherLeftovers lists what the launcher left behind, and foreignEntries lists what it does not
 * own. Tests can refuse the atomic exchange and can kill the process at named steps.
 */
#include "KxFolderSwap.h"

#include "KxFileSystem.h"
#include "KxSystemServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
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

// Set by Testing::setExchangeRefused. While true, swapIn skips RENAME_EXCHANGE and takes the
// two-rename path on any file system.
std::atomic<bool> g_bExchangeRefused(false);

// The number of random side names tried. A new name is tried only when the last one already
// existed (EEXIST); any other error stops at once.
const int kNameAttempts = 16;

QString parentOf(const QString& rkPath)
{
    // Side entries are built on this parent, so every rename between an entry and its side stays
    // within one folder.
    return QFileInfo(rkPath).absolutePath();
}

// kxnew marks staged content (after an exchange it also holds the replaced content), kxold marks
// content moved aside by the two-rename swap, and kxdel marks an entry renamed just before its
// deletion.
const char* const kNewTag = "kxnew";
const char* const kOldTag = "kxold";
const char* const kDeletingTag = "kxdel";

// Side names start with a point, so every listing here must include hidden entries.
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
    // The path the side entry stands beside. Example: /opt/app/.bin.kxold.ab12cd34 gives
    // /opt/app/bin.
    QString place() const { return parentOf(path) + QLatin1Char('/') + base; }
};

bool parseSide(const QString& rkPath, Side* pkSide)
{
    // The base is greedy, so .a.kxold.b.kxnew.ab12cd34 parses as base a.kxold.b with tag kxnew.
    // Only a suffix of exactly 8 lowercase letters or digits is recognised.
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
        // Only the exact base counts, so .bin.kxold.* is a side of bin but not of bin2. Within
        // each group, entries stay in name order.
        if (!parseSide(kParent.absoluteFilePath(rkEntry), &kSide) || kSide.base != kName)
            continue;
        (kSide.tag == QLatin1String(kOldTag) ? kOld : kOther) << kSide.path;
    }
    return kOld + kOther;
}

bool exists(const QString& rkPath)
{
    struct stat kStat;
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(QFile::encodeName(rkPath).constData(), &kStat) == 0;
}

bool isRealFolder(const QString& rkPath)
{
    struct stat kStat;
    // A link to a folder answers false, which keeps every recursive walk here out of linked
    // folders.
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
        // The visitor sees the entry first. The walk descends only when the visitor answers false
        // and the entry is a real folder.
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
    // With RENAME_NOREPLACE the kernel fails with EEXIST instead of replacing, in one step.
    if (::renameat2(AT_FDCWD, kFrom.constData(), AT_FDCWD, kTo.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means the flag or the call is unsupported. Any other error fails with its
    // errno kept for the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the name is checked first (the
    // installer is the only one writing its folders).
    if (exists(rkTo))
    {
        // EEXIST lets the retry loops treat this like a name collision and try another side name.
        errno = EEXIST;
        return false;
    }
    return ::rename(kFrom.constData(), kTo.constData()) == 0;
}

// Declared ahead because recoverSideLeftovers uses it before its definition.
bool settlePlace(const QString& rkPlace, const QStringList& rkSides, bool* pbDeleted);

const QRegularExpression& downloadTemporaryName()
{
    // Matches names made from downloadTemporaryTemplate once its six X are replaced, e.g.
    // .x.so.kxdl.aB3dE9.
    static const QRegularExpression s_kName(QStringLiteral("^\\..+\\.kxdl\\.[A-Za-z0-9]{6}$"));
    return s_kName;
}

} // namespace

namespace Testing {

void setExchangeRefused(bool bRefused)
{
    g_bExchangeRefused = bRefused;
}

void killPoint(const char* acStep, const QString& rkPlace)
{
    // The variable is read once per process.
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
        // On a name collision mkdir fails with EEXIST and leaves the existing entry untouched. The
        // 0777 mode is still reduced by the umask.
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
    // False when an old copy of the path could not be put back and stays aside.
    return settlePlace(rkPath, sideEntries(rkPath), nullptr);
}

bool swapIn(const QString& rkNew, const QString& rkTarget, QString* pkOld, bool bExchange)
{
    pkOld->clear();
    // Nothing to replace: one no-replace rename, and *pkOld stays empty.
    if (!exists(rkTarget))
        return renameNoReplace(rkNew, rkTarget);

    const QByteArray kNew = QFile::encodeName(rkNew);
    const QByteArray kTarget = QFile::encodeName(rkTarget);
    if (bExchange && !g_bExchangeRefused)
    {
        // The exchange swaps both names atomically, so the replaced content now lies at rkNew's
        // kxnew name, and that is what *pkOld reports.
        if (::renameat2(AT_FDCWD, kNew.constData(), AT_FDCWD, kTarget.constData(), RENAME_EXCHANGE) == 0)
        {
            *pkOld = rkNew;
            return true;
        }
        // Only "not supported" answers fall through to the two-rename path; other errors fail with
        // nothing moved.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
    }

    // Two renames: the old entry aside, the new one in its place; the old
    // one comes back when the second fails.
    const QString kAside = moveAside(rkTarget);
    if (kAside.isEmpty())
        return false;
    // A kill here leaves the target name empty and the old content under a kxold name, which
    // settlePlace puts back.
    Testing::killPoint("swap-between", rkTarget);
    if (!renameNoReplace(rkNew, rkTarget))
    {
        // The new content stays at its kxnew name.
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
        // renameNoReplace sets errno EEXIST on a collision, so the loop then tries another random
        // name.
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
    // Fails rather than overwrite whatever now stands at the path.
    return renameNoReplace(rkAside, rkPath);
}

bool putBack(const QString& rkAside, const QString& rkPlace)
{
    qDebug().noquote() << "Putting back" << rkAside << "to" << rkPlace;
    // Without the copy set aside, what stands in the place is all there is.
    if (!exists(rkAside))
    {
        qWarning().noquote() << "Not putting back" << rkAside << ": it is not there";
        return false;
    }
    QString kMarked;
    if (exists(rkPlace))
    {
        // The occupant is renamed to kxdel rather than deleted first. The place is then empty only
        // between two renames, and a kill leaves a kxdel entry that settlement removes.
        kMarked = markDeleting(rkPlace);
        if (kMarked.isEmpty())
        {
            qWarning().noquote() << "Cannot put" << rkAside << "back to" << rkPlace << ": the place cannot be cleared";
            return false;
        }
    }
    if (!moveBack(rkAside, rkPlace))
    {
        qWarning().noquote() << "Cannot put" << rkAside << "back to" << rkPlace;
        return false;
    }
    RemovalFailure kFailure;
    // The place already holds the old copy, so a failed deletion is only logged and the result
    // stays true.
    if (!kMarked.isEmpty() && !removeWholeTree(kMarked, &kFailure))
        qWarning().noquote() << "Cannot delete" << kMarked << "yet:" << kFailure.text();
    return true;
}

namespace {

// Settles the side entries of one place: the first old copy that can be
// put back takes the place, and only then do the other old copies go; the
// staged and being-deleted ones go. False when old content stays aside;
// *pbDeleted false when something could not be deleted.
bool settlePlace(const QString& rkPlace, const QStringList& rkSides, bool* pbDeleted)
{
    QStringList kOld;
    QStringList kOther;
    for (const QString& rkSide : rkSides)
    {
        Side kSide;
        if (parseSide(rkSide, &kSide))
            (kSide.tag == QLatin1String(kOldTag) ? kOld : kOther) << rkSide;
    }
    // With no old copy there is nothing to restore, which counts as restored.
    bool bRestored = kOld.isEmpty();
    for (const QString& rkOld : kOld)
    {
        // Old content moved aside whole by a run that did not end: it is
        // what the installation record still names.
        if (!bRestored && putBack(rkOld, rkPlace))
        {
            bRestored = true;
            continue;
        }
        // A second old copy goes once one is back whole, never before.
        if (bRestored)
            kOther << rkOld;
    }
    if (!bRestored)
        qWarning().noquote() << "The old copy of" << rkPlace << "stays aside:" << kOld.join(QStringLiteral(", "));
    bool bDeleted = true;
    for (const QString& rkLeftover : kOther)
        bDeleted = removeLeftover(rkLeftover) && bDeleted;
    if (pbDeleted)
        *pbDeleted = bDeleted;
    return bRestored;
}

} // namespace

QString sideSuffix(const QString& rkPath)
{
    Side kSide;
    return parseSide(rkPath, &kSide) ? kSide.suffix : QString();
}

QString sidePath(const QString& rkPath, const char* acTag, const QString& rkSuffix)
{
    // Example: /opt/app/bin with tag kxold and suffix ab12cd34 gives /opt/app/.bin.kxold.ab12cd34.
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
        // Only the tag changes; place and suffix are kept. There is a single try because the name
        // is fixed.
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

bool removeMarked(const QString& rkPath, RemovalFailure* pkFailure)
{
    // Nothing at the path counts as removed.
    if (!exists(rkPath))
        return true;
    const QString kMarked = markDeleting(rkPath);
    if (kMarked.isEmpty())
    {
        // Keeps only the first failure, with the errno left by the failed mark.
        if (pkFailure && pkFailure->path.isEmpty())
            *pkFailure = RemovalFailure{ rkPath, errno };
        return false;
    }
    return removeWholeTree(kMarked, pkFailure);
}

bool removeOwnLeftover(const QString& rkPath, RemovalFailure* pkFailure)
{
    // Side entries are marked before deletion; any other path, such as a record or download
    // temporary, is deleted directly.
    return sideSuffix(rkPath).isEmpty() ? removeWholeTree(rkPath, pkFailure) : removeMarked(rkPath, pkFailure);
}

QStringList stagedRecords(const QString& rkRoot, const QString& rkRecordName)
{
    QStringList kStaged;
    // A staged record is a file beside the record named .<record>.kxnew.<suffix>.
    for (const QString& rkSide : sideEntries(QDir(rkRoot).absoluteFilePath(rkRecordName)))
    {
        Side kSide;
        if (parseSide(rkSide, &kSide) && kSide.tag == QLatin1String(kNewTag))
            kStaged << rkSide;
    }
    return kStaged;
}

namespace {

// The files that saving the record or a staged record leaves when it is
// killed: the saved file's name, "." and 6 letters or digits.
QStringList recordTemporaries(const QString& rkRoot, const QString& rkRecordName)
{
    const QString kRecord = QRegularExpression::escape(rkRecordName);
    // Example for install.json: install.json.aB3dE9 and .install.json.kxnew.ab12cd34.Q1w2E3 both
    // match. The escape keeps the record name's points literal.
    const QRegularExpression kName(QStringLiteral("^(%1|\\.%1\\.kxnew\\.[a-z0-9]{8})\\.[A-Za-z0-9]{6}$").arg(kRecord));
    QStringList kFound;
    const QDir kRoot(rkRoot);
    for (const QString& rkEntry : kRoot.entryList(kAllEntries, QDir::Name))
    {
        if (kName.match(rkEntry).hasMatch())
            kFound << kRoot.absoluteFilePath(rkEntry);
    }
    return kFound;
}

} // namespace

bool settleFolder(const QString& rkRoot, const QString& rkRecordName, const QStringList& rkPlaces,
    const std::function<bool(const QString&)>& rkSupersedes, QStringList* pkMissing)
{
    const QString kRoot = QDir(rkRoot).absolutePath();
    const QString kRecord = kRoot + QLatin1Char('/') + rkRecordName;
    QStringList kPlaces = rkPlaces;
    // Empty and repeated places are dropped so each place is settled once.
    kPlaces.removeAll(QString());
    kPlaces.removeDuplicates();
    QMap<QString, QStringList> kSides;
    QStringList kAsideSuffixes;
    for (const QString& rkPlace : kPlaces)
    {
        // Each place's sides are listed once, before any record changes; settlePlace later works
        // on these lists.
        kSides.insert(rkPlace, sideEntries(rkPlace));
        for (const QString& rkSide : kSides.value(rkPlace))
        {
            Side kSide;
            if (parseSide(rkSide, &kSide) && kSide.tag == QLatin1String(kOldTag))
                kAsideSuffixes << kSide.suffix;
        }
    }

    bool bOk = true;
    // A staged record names a version that is whole in place once the old
    // copy it replaces is no longer set aside: it takes the record's place,
    // unless the record in force is as new. While that copy is still
    // aside, the record in force stays.
    for (const QString& rkStaged : stagedRecords(kRoot, rkRecordName))
    {
        // A staged record is paired with an old copy by equal suffix. It takes effect only when no
        // place still holds an old copy with that suffix and rkSupersedes accepts it.
        if (!kAsideSuffixes.contains(sideSuffix(rkStaged)) && rkSupersedes(rkStaged))
        {
            qDebug().noquote() << "The staged record" << rkStaged << "takes effect";
            // rename replaces the record in one step. Each result is evaluated before && bOk, so
            // every step is tried.
            bOk = ::rename(QFile::encodeName(rkStaged).constData(), QFile::encodeName(kRecord).constData()) == 0 && bOk;
        }
        else
        {
            qDebug().noquote() << "Dropping the staged record" << rkStaged;
            bOk = QFile::remove(rkStaged) && bOk;
        }
    }
    for (const QString& rkTemporary : recordTemporaries(kRoot, rkRecordName))
    {
        qDebug().noquote() << "Removing the leftover" << rkTemporary;
        // Left by saving the record or a staged record when killed; these are deleted whole.
        bOk = removeWholeTree(rkTemporary) && bOk;
    }

    for (const QString& rkPlace : kPlaces)
    {
        bool bDeleted = true;
        // A place whose old copy stays aside fails the settlement and is reported in *pkMissing.
        if (!settlePlace(rkPlace, kSides.value(rkPlace), &bDeleted))
        {
            bOk = false;
            if (pkMissing)
                *pkMissing << rkPlace;
        }
        bOk = bOk && bDeleted;
    }
    return bOk;
}

QString downloadTemporaryTemplate(const QString& rkTarget)
{
    const QFileInfo kTarget(rkTarget);
    // Example: /opt/app/lib/x.so gives /opt/app/lib/.x.so.kxdl.XXXXXX.
    return kTarget.absolutePath() + QStringLiteral("/.") + kTarget.fileName() + QStringLiteral(".kxdl.XXXXXX");
}

bool isDownloadTemporary(const QString& rkFileName)
{
    return downloadTemporaryName().match(rkFileName).hasMatch();
}

QStringList launcherLeftovers(const QString& rkRoot, const QString& rkRecordName, const QStringList& rkPlaces)
{
    const QString kRoot = QDir(rkRoot).absolutePath();
    QStringList kFound;
    for (const QString& rkPlace : rkPlaces)
    {
        // Empty places are skipped, as settleFolder drops them.
        if (!rkPlace.isEmpty())
            kFound << sideEntries(rkPlace);
    }
    kFound << stagedRecords(kRoot, rkRecordName) << recordTemporaries(kRoot, rkRecordName);
    walk(kRoot, [&kFound](const QString& rkPath) {
        // Answering true keeps the walk out of entries already found, such as a kxold folder, so
        // their contents are not listed again.
        if (kFound.contains(rkPath))
            return true;
        if (!isDownloadTemporary(QFileInfo(rkPath).fileName()))
            return false;
        kFound << rkPath;
        return true;
    });
    kFound.removeDuplicates();
    return kFound;
}

namespace {

QStringList foreignBelow(const QString& rkFolder, const QString& rkBase,
    const std::function<bool(const QString&)>& rkOwn, bool* pbClaimed)
{
    QStringList kForeign;
    const QDir kFolder(rkFolder);
    for (const QString& rkEntry : kFolder.entryList(kAllEntries, QDir::Name))
    {
        const QString kPath = kFolder.absoluteFilePath(rkEntry);
        // An owned entry marks its folders as claimed and is left out.
        if (rkOwn(kPath))
        {
            *pbClaimed = true;
            continue;
        }
        if (!isRealFolder(kPath))
        {
            // Files, links and special files that are not owned are reported by their path
            // relative to the starting folder.
            kForeign << rkBase + rkEntry;
            continue;
        }
        bool bClaimed = false;
        const QStringList kInside = foreignBelow(kPath, rkBase + rkEntry + QLatin1Char('/'), rkOwn, &bClaimed);
        // A folder that holds something owned has its foreign entries reported one by one. A
        // folder holding nothing owned but some foreign entries is reported as a whole. Example:
        // docs holding only a.txt gives docs; lib holding own x.so and foreign y gives lib/y. A
        // folder that yields nothing foreign is not reported.
        if (bClaimed)
        {
            *pbClaimed = true;
            kForeign << kInside;
        }
        else if (!kInside.isEmpty())
        {
            kForeign << rkBase + rkEntry;
        }
    }
    return kForeign;
}

} // namespace

QStringList foreignEntries(const QString& rkFolder, const std::function<bool(const QString&)>& rkOwn)
{
    bool bClaimed = false;
    // Paths come back relative to rkFolder, since the base starts empty.
    return foreignBelow(QDir(rkFolder).absolutePath(), QString(), rkOwn, &bClaimed);
}

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx
