// The user languages of the Launcher: a process-wide registry of the
// languages on offer and the one translator the whole Launcher uses.
// GUI thread only.
#ifndef KXLANGUAGE_H
#define KXLANGUAGE_H

#include <QHash>
#include <QList>
#include <QString>
#include <QTranslator>

namespace Kx {

class Language
{
public:
    // Stores the code and the name and registers the language: the table
    // entry for the code points to it, and it is appended to the list.
    Language(const QString& rkCode, const QString& rkName);
    // Unregisters the language.
    virtual ~Language();

    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    const QString& GetCode() const { return m_kCode; }
    QString GetName() const { return m_kName; }

    // Loads the catalogue ":/installer/tr/translate.<code>.qm" into the
    // application translator. Without a catalogue the translator is left
    // empty, so texts show in their source form.
    void Load();

    // The registered languages in order of registration; the default
    // language ("en", "English") is made first when none is registered.
    static QList<Language*> GetLanguages();
    // The language registered under the code, or null.
    static Language* Find(const QString& rkCode);
    // The registered languages by code.
    static QHash<QString, Language*> GetTable();

    // The application translator; the Launcher installs it at start.
    static QTranslator& GetTranslator();

private:
    static void EnsureDefault();

    QString m_kCode;
    QString m_kName;

    static QHash<QString, Language*> ms_kTable;
    static QList<Language*> ms_kLanguages;
};

} // namespace Kx

#endif
