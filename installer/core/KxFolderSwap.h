// Replacing an installed folder as one step: the new content is prepared in
// a side folder beside the old one and the two names are then swapped, so
// that the installation holds at every moment either the old content or
// the whole new one. Side entries are hidden and named after the entry
// they stand beside: "." + its name + ".kxnew." (new content being
// prepared) or ".kxold." (the old content moved aside) + 8 random
// characters. What a killed run left is put right before the next
// replacement: old content moved aside comes back, the rest goes.
#ifndef KXFOLDERSWAP_H
#define KXFOLDERSWAP_H

#include <QString>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

// Creates a new, empty side folder beside the path (in its parent folder,
// which must exist). Empty when it could not be made.
QString makeSideFolder(const QString& rkPath);

// Puts right what a killed run left beside the path: old content it had
// moved aside takes the path again (whatever stands there is deleted), and
// every other side entry is deleted with its content. False when something
// could not be deleted or put back.
bool recoverSideLeftovers(const QString& rkPath);

// Puts the side entry rkNew in the place of rkTarget. Afterwards rkTarget
// names the new content and *pkOld the path now holding what rkTarget held
// (empty when rkTarget did not exist). Where the file system can exchange
// two names in one step, rkTarget is never missing; elsewhere the old entry
// is renamed aside first and put back when the second rename fails. False,
// with nothing changed, when the swap could not be made.
bool swapIn(const QString& rkNew, const QString& rkTarget, QString* pkOld);

// Renames the path to a new side name for old content beside it and returns
// that side path; empty, with nothing changed, on failure.
QString moveAside(const QString& rkPath);

// Renames the side entry back to rkPath, which must not exist.
bool moveBack(const QString& rkAside, const QString& rkPath);

namespace Testing {
// Makes swapIn behave as on a file system that cannot exchange two names
// (true), or as the file system does (false).
void setExchangeRefused(bool bRefused);
} // namespace Testing

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
