// Replacing an installed folder: the new content is prepared in a side
// folder beside the old one and the two are then swapped. Side entries are
// hidden and named after the entry they stand beside: "." + its name +
// ".kxnew." (new content being prepared, or the record naming a new
// version, not yet in force), ".kxold." (the old content moved aside whole,
// by one rename) or ".kxdel." (content being deleted) + 8 random
// characters. Content is renamed to ".kxdel." before its deletion starts,
// so a copy that is only partly there is never taken for a whole one.
//
// What a killed run left is settled at the next start: a staged record
// carries the 8 characters of the old copy its module's new version
// replaces; it takes the record's place unless that old copy is still set
// aside (the new version is then whole in place and the old one never
// comes back) or the record in force is not older than it, and goes
// otherwise; old content moved aside comes back; staged and being-deleted
// content goes. Old content set aside is the only whole copy of its
// module: it is never deleted unless another copy was put back whole in
// its place.
//
// Only what the Launcher makes, where it makes it, is its own: the side
// entries of the places an installation record (or a staged one) names,
// the staged records beside the record and the temporary files their
// saving leaves (the record's name, "." and 6 letters or digits), and a
// download's temporary file ("." + file name + ".kxdl." + 6 letters or
// digits). Other names, however alike, are never renamed, put back over
// or deleted.
#ifndef KXFOLDERSWAP_H
#define KXFOLDERSWAP_H

#include "KxFileSystem.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

// Creates a new, empty side folder beside the path (in its parent folder,
// which must exist). Empty when it could not be made.
QString makeSideFolder(const QString& rkPath);

// Puts right what a killed run left beside the path: old content it had
// moved aside takes the path again (putBack), and every other side entry
// is deleted with its content; content marked as being deleted is never
// put back. False when old content set aside could not be put back: it
// then stays aside, and the place must not be replaced.
bool recoverSideLeftovers(const QString& rkPath);

// Puts the side entry rkNew in the place of rkTarget. Afterwards rkTarget
// names the new content and *pkOld the path now holding what rkTarget held
// (empty when rkTarget did not exist). With bExchange, where the file
// system can exchange two names in one step, rkTarget is never missing;
// otherwise the old entry is renamed aside (".kxold.") first and put back
// when the second rename fails. False, with nothing changed, when the swap
// could not be made.
bool swapIn(const QString& rkNew, const QString& rkTarget, QString* pkOld, bool bExchange = true);

// Renames the path to a new side name for old content beside it and returns
// that side path; empty, with nothing changed, on failure.
QString moveAside(const QString& rkPath);

// Renames the side entry back to rkPath, which must not exist.
bool moveBack(const QString& rkAside, const QString& rkPath);
// Old content moved aside takes its place again: whatever stands there is
// renamed to a being-deleted name (a rename works where deleting the
// content would not), the old content is renamed back, and only then is
// the marked content deleted; when that fails it stays marked, and a later
// start deletes it. False, with nothing changed, when rkAside does not
// exist or the place cannot be marked; false, the old content still
// aside, when it cannot be renamed back.
bool putBack(const QString& rkAside, const QString& rkPlace);

// The 8 random characters of a side entry's name; empty for another name.
QString sideSuffix(const QString& rkPath);
// The side entry of the given kind ("kxnew", "kxold" or "kxdel") beside the
// path, with the given 8 characters.
QString sidePath(const QString& rkPath, const char* acTag, const QString& rkSuffix);

// Renames the path to the ".kxdel." side name beside the entry it stands
// for (a side entry keeps its 8 characters) and returns that name; empty,
// with nothing changed, when the rename failed.
QString markDeleting(const QString& rkPath);
// Marks the path as being deleted, then deletes it with all its content,
// hidden entries included (removeWholeTree). True when nothing is left
// (also when nothing was there); otherwise what stayed and why in
// *pkFailure.
bool removeMarked(const QString& rkPath, RemovalFailure* pkFailure = nullptr);
// Deletes one of the Launcher's own entries (launcherLeftovers): a side
// copy is marked first (removeMarked), so that half deleted it is never
// taken for a whole one; a temporary file goes at once.
bool removeOwnLeftover(const QString& rkPath, RemovalFailure* pkFailure = nullptr);

// Settles what killed runs left in an installation folder, before anything
// else is done with it. rkPlaces are the places its record and its staged
// records name (the caller reads them; a folder whose record and staged
// records all fail to read as this product's is not settled at all). The
// staged records beside the record rkRecordName in the root are settled
// first, rkSupersedes telling whether one names a newer state than the
// record in force; then the save temporaries of both go, and the side
// entries of every place are settled as this header says. *pkMissing
// receives the places whose old content could not be put back. False when
// something could not be settled (what could not be deleted is deleted by
// a later settling).
bool settleFolder(const QString& rkRoot, const QString& rkRecordName, const QStringList& rkPlaces,
    const std::function<bool(const QString&)>& rkSupersedes, QStringList* pkMissing);

// The staged records beside the record in the root.
QStringList stagedRecords(const QString& rkRoot, const QString& rkRecordName);

// The temporary file a download of rkTarget is written to, as a template
// for QTemporaryFile: "." + file name + ".kxdl.XXXXXX" beside it.
QString downloadTemporaryTemplate(const QString& rkTarget);
// Whether the file name is that of a download's temporary file.
bool isDownloadTemporary(const QString& rkFileName);

// The Launcher's own passing entries in an installation folder: the side
// entries of the places given, the staged records and the save
// temporaries beside the record, and the download temporaries below the
// root (links never followed); not looking inside them.
QStringList launcherLeftovers(const QString& rkRoot, const QString& rkRecordName, const QStringList& rkPlaces);

// Below the folder (links never followed), the entries that rkOwn does not
// claim, relative to the folder: a folder whose every entry is someone
// else's (nothing claimed below it) is named as a whole; empty folders are
// nobody's. Empty when the folder holds nothing but claimed entries.
QStringList foreignEntries(const QString& rkFolder, const std::function<bool(const QString&)>& rkOwn);

namespace Testing {
// Makes swapIn behave as on a file system that cannot exchange two names
// (true), or as the file system does (false).
void setExchangeRefused(bool bRefused);

// Test runs of the Launcher as a process are killed at a named step: when
// the variable KX_TEST_KILL_AT is the step's name, or that name, "@" and
// the file name of the place it works on, the process kills itself with
// SIGKILL there.
void killPoint(const char* acStep, const QString& rkPlace);
} // namespace Testing

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
