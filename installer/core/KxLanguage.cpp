#include "KxLanguage.h"

namespace Kx {

QHash<QString, Language*> Language::ms_kTable;
QList<Language*> Language::ms_kLanguages;

Language::Language(const QString& rkCode, const QString& rkName)
    : m_kCode(rkCode), m_kName(rkName)
{
    ms_kTable.insert(m_kCode, this);
    ms_kLanguages.append(this);
}

Language::~Language()
{
    // Only this object's entry goes; a later language of the same code keeps
    // its place in the table.
    const auto kIt = ms_kTable.find(m_kCode);
    if (kIt != ms_kTable.end() && kIt.value() == this)
        ms_kTable.erase(kIt);
    ms_kLanguages.removeAll(this);
}

QTranslator& Language::GetTranslator()
{
    // Built on first use, after QCoreApplication may exist; never destroyed
    // before the application, which may still hold it installed.
    static QTranslator* s_pkTranslator = new QTranslator;
    return *s_pkTranslator;
}

void Language::Load()
{
    GetTranslator().load(QStringLiteral("translate.") + m_kCode + QStringLiteral(".qm"),
        QStringLiteral(":/installer/tr"));
}

void Language::EnsureDefault()
{
    if (ms_kLanguages.isEmpty())
        new Language(QStringLiteral("en"), QStringLiteral("English"));
}

QList<Language*> Language::GetLanguages()
{
    EnsureDefault();
    return ms_kLanguages;
}

Language* Language::Find(const QString& rkCode)
{
    EnsureDefault();
    return ms_kTable.value(rkCode, nullptr);
}

QHash<QString, Language*> Language::GetTable()
{
    EnsureDefault();
    return ms_kTable;
}

} // namespace Kx
