// One installable piece of the product, read from a "module" element of a
// module list: its name, version, place on the server, place in the
// installation, size, mode, option and, for programs, their command lines.
#ifndef KXMODULE_H
#define KXMODULE_H

#include "KxQDatedVersion.h"

#include <QList>
#include <QString>
#include <QStringList>

class QDomElement;

namespace Kx {

class Language;

namespace Installer {
namespace CoreAdapter {
namespace Loader {
class ModulesLoader;
}
namespace Application {

class Module;

// The installation record as an update writes it, one module at a time:
// once a module's new version is whole in place, the record naming it is
// staged beside the record under the side suffix of the old copy it
// replaces, the old copy is marked as being deleted, and the staged record
// takes effect. A run killed in between is settled at the next start from
// these names alone.
class RecordUpdate
{
public:
    virtual ~RecordUpdate() = default;
    virtual bool stageModule(const Module* pkModule, const QString& rkSuffix) = 0;
    virtual bool commitStaged() = 0;
    virtual void dropStaged() = 0;
};

class Module
{
public:
    enum Mode
    {
        MODE_NONE = -1,        // never produced by the reader (an unknown mode is refused)
        MODE_FILE = 0,
        MODE_FOLDER = 1,
        MODE_AUTOEXTRACT = 2
    };

    enum Option
    {
        OPTION_NONE = 0,
        OPTION_LANGUAGE = 1,
        OPTION_UPDATER = 2,
        OPTION_EXECUTABLE = 3,
        OPTION_3RDPARTY = 4
    };

    // Where the element comes from. A record stores no programs, so an
    // executable or external-setup module of a record keeps its option
    // instead of falling back to "none".
    enum Source
    {
        FROM_SERVER_LIST,
        FROM_RECORD
    };

    // Reads a "module" element. Throws std::runtime_error("Invalid document")
    // for a wrong tag, a missing required attribute, an unknown mode, a size
    // that is negative or does not fit 32 bits, a name holding "/" or naming
    // "." or "..", a name or destination holding a character a record cannot
    // store (see isRecordText), a location or destination with a ".." part,
    // an absolute destination, or an empty (or ".") destination for a module
    // whose installation or removal deletes its destination folder (modes
    // "file" and "folder" that are copied, and every "autoextract" module);
    // and std::runtime_error("InvalidDocument")
    // for a stray child element of a program module. The reason is logged as
    // a warning.
    explicit Module(const QDomElement& rkElement, Source eSource = FROM_SERVER_LIST);
    virtual ~Module();

    // Writes the record attributes: name, version, destination, size, mode
    // (absent for MODE_NONE), option and, for a copied file module, the
    // name of the file it installs ("file", see getRecordedFileName).
    // Nothing else.
    void writeTo(QDomElement& rkElement) const;

    // The file name a record keeps for the module: that of a copied file
    // module (modes "file" with options "none", "language", "updater") when
    // it is a plain name a record can hold; empty otherwise. A module read
    // from a record takes its file name from there.
    QString getRecordedFileName() const;

    QString getName() const { return m_kName; }
    KxWm4::QDatedVersion getVersion() const { return m_kVersion; }
    const QString& getLocation() const { return m_kLocation; }
    const QString& getSubPath() const { return m_kSubPath; }
    const QString& getDestination() const { return m_kDestination; }
    Option getOption() const { return m_eOption; }
    int getSize() const { return m_iSize; }
    Mode getMode() const { return m_eMode; }
    QString getFileName() const { return m_kFileName; }
    const QStringList& getPrograms() const { return m_kPrograms; }
    const QList<QStringList>& getArgumentLists() const { return m_kArgumentLists; }

    // Folder of the module on the server, relative to the list's folder:
    // location + subPath, cleaned.
    QString getRemotePath() const;

    // Disk space the module needs: 5 x size for programs and external
    // setups; else size (download only) or 2 x size (download and copy).
    // Computed in 64 bits, so large modules cannot wrap to a small need.
    qint64 getRequiredSpace(bool bDownloadOnly) const;

    // The installed module this one replaces (set by newerModules).
    Module* getPrevious() const { return m_pkPrevious; }
    void setPrevious(Module* pkPrevious) { m_pkPrevious = pkPrevious; }

    // Same name, and this version is less than the other's.
    bool isOlderThan(const Module& rkOther) const;

    // Language modules only: subPath becomes "/" + the language's code.
    void setLanguage(const Language& rkLanguage);

    // Installing, running and removing (KxModuleInstall.cpp).
    QString getDownloadPath() const;
    QString getInstallPath() const;
    void load(Loader::ModulesLoader* pkLoader);
    // Installs the downloaded module over the installed one. Content is
    // prepared beside the installed folder and swapped in whole, and a
    // setup's folder is kept aside until the setup succeeded: true when
    // the new version is in place, false (the installed version left as it
    // was, or put back) otherwise. The content of the previous version
    // goes, hidden entries included, after the record (when given) names
    // the new one.
    // rkNeighbours are the other modules the installation holds or this
    // pass installs (any module of this name among them is skipped): when
    // the folder the module replaces holds what one of them installed, that
    // stays, and of the module's previous version only what it installed
    // goes (see replaceInstalledContent).
    bool install(RecordUpdate* pkRecord = nullptr,
        const QList<const Module*>& rkNeighbours = QList<const Module*>());
    bool runProgramsIfAny();
    bool runPrograms();
    // Removes what the module put into the installation, hidden entries
    // included. True when it is gone (or there was nothing to remove);
    // otherwise *pkWhy names what stayed and why.
    bool removeInstalled(QString* pkWhy = nullptr);
    // Whether the module's installed copy is missing: the file or folder of
    // a copied module (the folder of a file module whose file name is not
    // known), or its place when it is one of the places whose old copy
    // could not be put back.
    bool isMissing(const QStringList& rkUnrestored) const;
    // The place in the installation that an update of the module replaces
    // whole, beside which its side entries stand (KxFolderSwap.h): the
    // folder of a copied module (for a file module, the folder of its
    // file), the destination folder of a setup; empty for programs and for
    // a destination the guard refuses.
    QString sidePlace() const;
    // The path of the module's installed copy (recordedPlace, by name) when
    // something stands there; empty otherwise.
    QString installedCopy() const;
    QString expandPlaceholders(const QString& rkTemplate, const QString& rkDownloadFolder,
        const QString& rkTemporaryFolder, const QString& rkFileName) const;

    // Keyword texts as the writer spells them.
    static QString modeKeyword(Mode eMode);       // empty for MODE_NONE
    static QString optionKeyword(Option eOption); // "none" for others

private:
    // The path removeInstalled deletes: the file of a "file" module, the
    // folder of a "folder" module, the destination folder of an
    // "autoextract" module; empty when there is nothing to delete, and
    // empty with *pbRefused set when the path would leave the installation.
    QString installedPath(bool* pbRefused) const;
    // Where the module's content lies in the installation: its file
    // (*pbExact true) or a folder that holds it, or some of it; empty when
    // it puts nothing there.
    QString placeInInstallation(bool* pbExact) const;
    // Whether the folder holds what another of rkNeighbours installed;
    // *pkKept then lists (relative to the folder) the entries that stay
    // when the folder is replaced.
    bool sharedFolderEntries(const QString& rkFolder, const QList<const Module*>& rkNeighbours,
        QStringList* pkKept) const;
    bool recordsFileName() const;
    // The place of the module's installed copy as a record names it: the
    // installed path, or the folder of a file module whose file name the
    // record does not give; with bByName, a place the guard refuses (one
    // reached through a link) is given by its names alone.
    QString recordedPlace(bool bByName) const;
    bool replaceInstalledContent(RecordUpdate* pkRecord, const QList<const Module*>& rkNeighbours);
    bool runSetupOverPrevious(RecordUpdate* pkRecord);
    // The new version is whole at rkPlace and the old one (when rkAside is
    // not empty) aside: the record names the new version, then the old
    // copy goes. When the record cannot be staged, the old copy comes back
    // and the result is false.
    bool finishReplacement(const QString& rkPlace, const QString& rkAside, RecordUpdate* pkRecord);

    QString m_kName;
    KxWm4::QDatedVersion m_kVersion;
    QString m_kLocation;
    QString m_kSubPath;
    QString m_kDestination;
    Option m_eOption;
    int m_iSize;
    Mode m_eMode;
    Module* m_pkPrevious;
    QString m_kFileName;
    QStringList m_kPrograms;
    QList<QStringList> m_kArgumentLists;
};

// Whether a record can hold the text and give it back unchanged: no NUL or
// other control character but tab, line feed and carriage return, no U+FFFE
// or U+FFFF, and no surrogate without its partner.
bool isRecordText(const QString& rkText);

// Refuses a module list (or one of its modules): logs the reason as a
// warning and throws std::runtime_error(acMessage).
[[noreturn]] void refuseDocument(const char* acMessage, const QString& rkReason);

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
