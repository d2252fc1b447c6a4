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
// comes back), and goes otherwise; old content moved aside comes back;
// staged and being-deleted content goes.
#ifndef KXFOLDERSWAP_H
#define KXFOLDERSWAP_H

#include <QString>
#include <QStringList>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

// Creates a new, empty side folder beside the path (in its parent folder,
// which must exist). Empty when it could not be made.
QString makeSideFolder(const QString& rkPath);

// Puts right what a killed run left beside the path: old content it had
// moved aside takes the path again (whatever stands there is deleted), and
// every other side entry is deleted with its content; content marked as
// being deleted is never put back. False when something could not be
// deleted or put back.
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
// Old content moved aside takes its place again; whatever stands there is
// marked as being deleted and deleted first.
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
// hidden entries included. True when nothing is left (also when nothing
// was there).
bool removeMarked(const QString& rkPath);

// Settles what killed runs left in an installation folder, before anything
// else is done with it: below the root (links never followed), every side
// entry is settled as this header says, a staged record being the side
// entry of rkRecordName in the root. Nothing is done in a folder holding
// neither that record nor a staged one. *pkMissing receives the places
// whose old content could not be put back. False when something could not
// be settled.
bool settleFolder(const QString& rkRoot, const QString& rkRecordName, QStringList* pkMissing);

// Whether the name is one the Launcher gives its own passing entries: a
// side entry, or a download's temporary file ("." + file name + "." + 6
// letters or digits).
bool isLauncherLeftover(const QString& rkFileName);
// Below the folder (links never followed), the entries named as
// isLauncherLeftover says, not looking inside them.
QStringList leftoversBelow(const QString& rkFolder);
// Whether the folder holds nothing but such entries, the names given and
// folders that hold nothing else either.
bool holdsOnlyLeftovers(const QString& rkFolder, const QStringList& rkOwnNames);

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
