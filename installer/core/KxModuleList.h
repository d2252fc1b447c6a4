// A module list: the modules by name, in document order, with the list's
// updater module and its two dated versions. The server's
// "modules-1.1.xml" and the installation record "config.dat" share the
// format.
//
// Modules are made by the parser and shared by pointer: copies of a list
// and the lists built from it hold the same Module objects, and some
// operations compare modules by identity. No list frees its modules; they
// live until the program ends.
#ifndef KXMODULELIST_H
#define KXMODULELIST_H

#include "KxModule.h"

#include <QByteArray>
#include <QDomDocument>
#include <QHash>
#include <QString>
#include <QStringList>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

class ModuleList
{
public:
    // The deepest nesting of elements a document may have (a list needs 4:
    // modules, module, prog, arg).
    static const int MAX_DEPTH = 32;

    // Empty, no updater, both versions invalid.
    ModuleList();
    // Parses the document. Throws std::runtime_error("Invalid document")
    // for a document type declaration, elements nested deeper than
    // MAX_DEPTH, a wrong root, a missing "app" or "version" attribute, no
    // updater module, or an updater module replaced by a later module of
    // its name, and passes a module's exception through. There is no partial
    // list, and a refused document leaves no module behind.
    explicit ModuleList(const QDomDocument& rkDocument,
        Module::Source eSource = Module::FROM_SERVER_LIST);

    // Parses document text; the way to read text from outside, since the
    // text is checked before any tree is built from it. A document type
    // declaration (entities that expand without bound) or nesting deeper
    // than MAX_DEPTH is refused ("Invalid document") before the tree is
    // built. Text that is not well-formed XML is logged and fails like an
    // empty document ("Invalid document").
    static ModuleList fromByteArray(const QByteArray& rkText,
        Module::Source eSource = Module::FROM_SERVER_LIST);

    int count() const { return m_kOrder.size(); }
    // The i-th module in document order; null outside 0 to count()-1.
    Module* at(int i) const;
    // The module of that name, or null.
    Module* value(const QString& rkName) const { return m_kModules.value(rkName, nullptr); }
    bool contains(const QString& rkName) const { return m_kModules.contains(rkName); }
    QStringList names() const { return m_kOrder; }

    // Stores the module under the name, replacing a module of that name in
    // its place; a new name goes last.
    void insert(const QString& rkName, Module* pkModule);
    void remove(const QString& rkName);
    void clear();

    Module* getUpdater() const { return m_pkUpdater; }
    const KxWm4::QDatedVersion& getListVersion() const { return m_kListVersion; }
    const KxWm4::QDatedVersion& getAppVersion() const { return m_kAppVersion; }

    // Root "modules" with "app" and "version", one "module" element per
    // module in order, filled by Module::writeTo.
    QDomDocument toDocument() const;
    // The same document as text (indentation 1, UTF-8, no declaration),
    // attributes always in the same order.
    QByteArray toByteArray() const;

    // The other list's modules that this (installed) list lacks or holds in
    // an older version; each newer one remembers the installed one it
    // replaces.
    ModuleList newerModules(const ModuleList& rkOther) const;
    // This list with the other's modules added where absent or newer.
    ModuleList mergedWith(const ModuleList& rkOther) const;
    // This list without the modules named in the other; when its updater is
    // among them, the result has no updater.
    ModuleList without(const ModuleList& rkOther) const;
    ModuleList& operator+=(const ModuleList& rkOther);
    ModuleList& operator-=(const ModuleList& rkOther);

    // Removes the module named "DirectX", if any.
    void removeDirectX();
    // One debug line per module with its name.
    void debugPrint() const;

private:
    void combineVersions(const ModuleList& rkThis, const ModuleList& rkOther);

    QHash<QString, Module*> m_kModules;
    QStringList m_kOrder;      // names in document order
    Module* m_pkUpdater;
    KxWm4::QDatedVersion m_kListVersion;
    KxWm4::QDatedVersion m_kAppVersion;
};

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
