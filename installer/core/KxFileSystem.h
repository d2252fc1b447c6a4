// Folder-tree operations the Launcher installs, updates and removes with.
// Paths use "/"; success is reported as a bool and nothing is thrown.
// Listings leave out hidden entries (names starting with a point) and
// special files; folders reached through symbolic links are never entered.
#ifndef KXFILESYSTEM_H
#define KXFILESYSTEM_H

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

namespace Kx {
namespace Installer {
namespace Core {
namespace FileSystem {

// Creates the folder and its missing parents. False when it already existed
// or could not be made.
bool createPath(const QDir& rkTarget);

// Copies the source's content into the destination folder, recursively,
// replacing files of the same name. The destination is made (with its
// parents) when missing. A link of the source whose target lies inside the
// source tree is copied as a relative link to the same place of the copy;
// nothing is copied from behind a link. False at the first failure (a
// partial copy stays), when the source is not a folder, when the
// destination lies inside the source, when the destination is or passes
// through a link (or a folder of the destination tree is one), or when the
// source holds a link that leaves its tree.
bool copyTree(const QDir& rkSource, const QString& rkDestination);
// With bReplace, removes the destination tree first; false, deleting
// nothing, when the source lies inside the destination (or is it) or the
// destination is or passes through a link, and false, copying nothing,
// when the old destination could not be removed whole.
bool copyTree(const QDir& rkSource, const QDir& rkDestination, bool bReplace);

// Deletes the folder with all its content. False when the folder does not
// exist, is not writable, is a link or the file-system root, or when any
// entry could not be deleted; a folder holding hidden entries is emptied of
// the others and left in place. The walk works on open folders and never
// follows a link: links to files are deleted themselves, links to folders
// stay (and so keep their folder), and a folder replaced by a link while
// the walk runs makes it fail, never delete through the link.
bool removeTree(const QDir& rkFolder);

// What a deletion left: the first entry it could not delete and the
// system's error number.
struct RemovalFailure
{
    QString path;
    int error = 0;
    // "<path>: <the system's reason>".
    QString text() const;
};

// Deletes whatever the path names, hidden entries included: a file or a
// link is deleted itself, a folder with all its content (links and special
// files deleted themselves, never followed). For the installer's own
// folders, whose every entry is its to delete: a folder of the tree that
// this user owns but may not change (read-only) is made changeable by its
// owner before its content goes. True when nothing is left at the path
// (also when nothing was there); false when the path is the file-system
// root, or an entry could not be deleted (what could be is gone), the
// first one and why in *pkFailure.
bool removeWholeTree(const QString& rkPath, RemovalFailure* pkFailure = nullptr);

// Deletes the folders below the folder that hold nothing, once their own
// empty folders went; links are never followed, and the folder stays.
void removeEmptyFolders(const QString& rkFolder);

// Whether the clean absolute path is the folder or lies below it, by their
// names alone.
bool isInside(const QString& rkPath, const QString& rkFolder);

// Whether the clean absolute path is, or passes through, a symbolic link
// (each of its parts that exists is looked at, from the root down).
bool passesThroughLink(const QString& rkPath);

// The folder exists, is a writable folder, and so are all its files and,
// recursively, its subfolders.
bool isTreeWritable(const QDir& rkFolder);

// Absolute paths of the folder's files (not recursive); each file name is
// logged at debug level.
QStringList listFiles(const QDir& rkFolder);
// Absolute paths of the folder's subfolders (not recursive, no links).
QStringList listDirs(const QDir& rkFolder);
// The same subfolders by plain name.
QStringList listDirNames(const QDir& rkFolder);

// Whether a folder may be deleted as an installation folder whose record
// file is named rkRecordName: a real folder (not a link) whose real path is
// neither the file-system root, nor a folder directly below it, nor the
// home folder, and that is either empty or holds, under that name, a plain
// file that reads as an installation record. Guards every deletion of an
// installation folder, so an unreadable or missing record never leads to
// deleting a folder the installer did not make.
bool isRemovableInstallFolder(const QDir& rkFolder, const QString& rkRecordName);

// For tests: a function removeTree calls at fixed points of its walk, so a
// test can change the tree at exactly that point.
namespace Testing {
enum WalkPoint
{
    BEFORE_ENTERING,   // a subfolder was listed as a folder and is about to be opened
    AFTER_OPENING      // a folder was opened and is about to be listed
};
using WalkHook = std::function<void(WalkPoint ePoint, const QString& rkPath)>;
// An empty function removes the hook. Not for use while a walk runs.
void setWalkHook(const WalkHook& rkHook);
} // namespace Testing

// A file whose opening for writing creates its missing folders.
class File : public QFile
{
public:
    explicit File(const QString& rkName);
    ~File() override;

    // When the mode includes writing and the file does not exist, creates
    // the folder before the file name's last "/"; then opens.
    bool open(OpenMode eMode) override;

    // The two file names are the same text.
    bool isSameFile(const QFile& rkOther) const;
    // The file exists, is a file and is writable.
    bool isWritableFile() const;

    // Copies this file to the target, replacing it. True at once when the
    // target is this very file (same name, or the same file reached by
    // another path); false when an existing target cannot be deleted.
    bool copyTo(const QString& rkTarget);
    bool copyTo(const QFile& rkTarget);
};

// A private folder in the system's temporary folder, named
// <8 random characters>.kx.tmp, made when constructed (mode 0700, checked)
// and deleted with its content when destroyed: the folder that was made,
// even when the QDir has been moved (cd, setPath) in between. It is a work
// folder of this process (KxWorkFolders.h): when the process is killed
// first, a later run removes it.
class TemporaryFolder : public QDir
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // False when the folder could not be made; the object then names no
    // existing folder and its destructor deletes nothing.
    bool isCreated() const { return m_bCreated; }

private:
    QString m_kCreatedPath;
    bool m_bCreated;
};

} // namespace FileSystem
} // namespace Core
} // namespace Installer
} // namespace Kx

#endif
