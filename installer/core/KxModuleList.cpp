#include "KxModuleList.h"

#include <QDomDocumentType>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtDebug>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

namespace {

const char* const kInvalidDocument = "Invalid document";

// This list's value when it is valid and the other's is invalid or lower;
// otherwise the other's.
KxWm4::QDatedVersion chooseVersion(const KxWm4::QDatedVersion& rkThis,
    const KxWm4::QDatedVersion& rkOther)
{
    if (rkThis.IsValid() && (!rkOther.IsValid() || rkThis > rkOther))
        return rkThis;
    return rkOther;
}

// The most text of a document the debug log shows.
const int kMaxLoggedCharacters = 64 * 1024;

// A document with a type declaration, or nested deeper than a list needs,
// is refused before anything reads it recursively.
void refuseShape(const QDomDocument& rkDocument)
{
    const QDomDocumentType kType = rkDocument.doctype();
    if (!kType.isNull() && (!kType.name().isEmpty() || !kType.entities().isEmpty()
        || !kType.notations().isEmpty() || !kType.internalSubset().isEmpty()))
    {
        refuseDocument(kInvalidDocument, QStringLiteral("the document has a document type declaration"));
    }
    // Depth first without recursion; iDepth counts the elements around the
    // node, on the way down and back up.
    int iDepth = 0;
    QDomNode kNode = rkDocument.firstChild();
    while (!kNode.isNull())
    {
        if (kNode.isElement())
        {
            if (iDepth + 1 > ModuleList::MAX_DEPTH)
            {
                refuseDocument(kInvalidDocument,
                    QStringLiteral("elements nested deeper than %1 levels").arg(ModuleList::MAX_DEPTH));
            }
            if (kNode.hasChildNodes())
            {
                ++iDepth;
                kNode = kNode.firstChild();
                continue;
            }
        }
        while (kNode.nextSibling().isNull())
        {
            kNode = kNode.parentNode();
            if (kNode.isNull() || kNode.isDocument())
                return;
            --iDepth;
        }
        kNode = kNode.nextSibling();
    }
}

// Reads the text once as a stream, before any tree is built: false (with
// the reason) for text that is not well-formed, that declares a document
// type (entities that expand to any size), or whose elements nest deeper
// than MAX_DEPTH levels.
bool checkText(const QByteArray& rkText, QString* pkReason, bool* pbRefused)
{
    *pbRefused = false;
    QXmlStreamReader kReader(rkText);
    int iDepth = 0;
    while (!kReader.atEnd())
    {
        switch (kReader.readNext())
        {
        case QXmlStreamReader::DTD:
            *pkReason = QStringLiteral("the document has a document type declaration");
            *pbRefused = true;
            return false;
        case QXmlStreamReader::StartElement:
            if (++iDepth > ModuleList::MAX_DEPTH)
            {
                *pkReason = QStringLiteral("elements nested deeper than %1 levels").arg(ModuleList::MAX_DEPTH);
                *pbRefused = true;
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --iDepth;
            break;
        default:
            break;
        }
    }
    if (kReader.hasError())
    {
        *pkReason = QStringLiteral("not well-formed XML (%1 at line %2, column %3)")
            .arg(kReader.errorString()).arg(kReader.lineNumber()).arg(kReader.columnNumber());
        return false;
    }
    return true;
}

} // namespace

ModuleList::ModuleList()
    : m_pkUpdater(nullptr)
{
}

ModuleList::ModuleList(const QDomDocument& rkDocument, Module::Source eSource)
    : m_pkUpdater(nullptr)
{
    const QDomElement kRoot = rkDocument.documentElement();
    if (kRoot.isNull())
        refuseDocument(kInvalidDocument, QStringLiteral("empty document"));
    if (kRoot.tagName() != QLatin1String("modules"))
        refuseDocument(kInvalidDocument,
            QStringLiteral("root element <%1> is not <modules>").arg(kRoot.tagName()));
    if (!kRoot.hasAttribute(QStringLiteral("app")) || !kRoot.hasAttribute(QStringLiteral("version")))
        refuseDocument(kInvalidDocument, QStringLiteral("the root lacks \"app\" or \"version\""));

    m_kAppVersion = KxWm4::QDatedVersion(kRoot.attribute(QStringLiteral("app")));
    m_kListVersion = KxWm4::QDatedVersion(kRoot.attribute(QStringLiteral("version")));

    refuseShape(rkDocument);
    const QString kText = rkDocument.toString(1);
    if (kText.size() > kMaxLoggedCharacters)
    {
        qDebug().noquote() << "QDomDocument" << kText.left(kMaxLoggedCharacters)
            << QStringLiteral("[%1 more characters]").arg(kText.size() - kMaxLoggedCharacters);
    }
    else
    {
        qDebug().noquote() << "QDomDocument" << kText;
    }

    // The modules made here belong to this parse until it succeeds: a
    // refused document frees them all.
    std::vector<std::unique_ptr<Module>> kMade;
    for (QDomNode kNode = kRoot.firstChild(); !kNode.isNull(); kNode = kNode.nextSibling())
    {
        if (!kNode.isElement() || kNode.nodeName() != QLatin1String("module"))
            continue;
        const QDomElement kElement = kNode.toElement();
        std::unique_ptr<Module> pkMade(new Module(kElement, eSource));
        Module* pkModule = pkMade.get();
        kMade.push_back(std::move(pkMade));
        insert(kElement.attribute(QStringLiteral("name")), pkModule);
        if (pkModule->getOption() == Module::OPTION_UPDATER)
            m_pkUpdater = pkModule;
    }

    if (!m_pkUpdater)
        refuseDocument(kInvalidDocument, QStringLiteral("no module has the option \"updater\""));
    // A later module of the updater's name replaces it in the list; the list
    // would name an updater it does not hold, and its record would have none.
    if (m_kModules.value(m_pkUpdater->getName(), nullptr) != m_pkUpdater)
    {
        refuseDocument(kInvalidDocument, QStringLiteral("the updater module \"%1\" is replaced by a later module")
            .arg(m_pkUpdater->getName()));
    }

    // The list now holds its modules for good; modules replaced by a later
    // one of the same name are in no list and go.
    for (std::unique_ptr<Module>& rkModule : kMade)
    {
        if (m_kModules.value(rkModule->getName(), nullptr) == rkModule.get())
            rkModule.release();
    }
}

ModuleList ModuleList::fromByteArray(const QByteArray& rkText, Module::Source eSource)
{
    QDomDocument kDocument;
    QString kReason;
    bool bRefused = false;
    if (!checkText(rkText, &kReason, &bRefused))
    {
        if (bRefused)
            refuseDocument(kInvalidDocument, kReason);
        qWarning().noquote() << QStringLiteral("Module list: %1").arg(kReason);
        return ModuleList(kDocument, eSource);
    }
    QString kError;
    int iLine = 0;
    int iColumn = 0;
    if (!kDocument.setContent(rkText, &kError, &iLine, &iColumn))
    {
        qWarning().noquote() << QStringLiteral("Module list: not well-formed XML (%1 at line %2, column %3)")
            .arg(kError).arg(iLine).arg(iColumn);
        kDocument = QDomDocument();
    }
    return ModuleList(kDocument, eSource);
}

Module* ModuleList::at(int i) const
{
    if (i < 0 || i >= m_kOrder.size())
        return nullptr;
    return m_kModules.value(m_kOrder.at(i), nullptr);
}

void ModuleList::insert(const QString& rkName, Module* pkModule)
{
    if (!m_kModules.contains(rkName))
        m_kOrder.append(rkName);
    m_kModules.insert(rkName, pkModule);
}

void ModuleList::remove(const QString& rkName)
{
    if (m_kModules.remove(rkName) > 0)
        m_kOrder.removeAll(rkName);
}

void ModuleList::clear()
{
    m_kModules.clear();
    m_kOrder.clear();
}

QDomDocument ModuleList::toDocument() const
{
    QDomDocument kDocument;
    QDomElement kRoot = kDocument.createElement(QStringLiteral("modules"));
    kRoot.setAttribute(QStringLiteral("app"), m_kAppVersion.toString());
    kRoot.setAttribute(QStringLiteral("version"), m_kListVersion.toString());
    kDocument.appendChild(kRoot);
    for (const QString& rkName : m_kOrder)
    {
        QDomElement kElement = kDocument.createElement(QStringLiteral("module"));
        m_kModules.value(rkName)->writeTo(kElement);
        kRoot.appendChild(kElement);
    }
    qDebug().noquote() << kDocument.toString(1);
    return kDocument;
}

QByteArray ModuleList::toByteArray() const
{
    // Written with a stream writer rather than through QDomDocument so the
    // attributes keep one order from run to run.
    QByteArray kText;
    QXmlStreamWriter kWriter(&kText);
    kWriter.setAutoFormatting(true);
    kWriter.setAutoFormattingIndent(1);
    kWriter.writeStartElement(QStringLiteral("modules"));
    kWriter.writeAttribute(QStringLiteral("app"), m_kAppVersion.toString());
    kWriter.writeAttribute(QStringLiteral("version"), m_kListVersion.toString());
    for (const QString& rkName : m_kOrder)
    {
        const Module* pkModule = m_kModules.value(rkName);
        kWriter.writeEmptyElement(QStringLiteral("module"));
        kWriter.writeAttribute(QStringLiteral("name"), pkModule->getName());
        kWriter.writeAttribute(QStringLiteral("version"), pkModule->getVersion().toString());
        kWriter.writeAttribute(QStringLiteral("destination"), pkModule->getDestination());
        kWriter.writeAttribute(QStringLiteral("size"), QString::number(pkModule->getSize()));
        const QString kMode = Module::modeKeyword(pkModule->getMode());
        if (!kMode.isEmpty())
            kWriter.writeAttribute(QStringLiteral("mode"), kMode);
        kWriter.writeAttribute(QStringLiteral("option"), Module::optionKeyword(pkModule->getOption()));
        const QString kFile = pkModule->getRecordedFileName();
        if (!kFile.isEmpty())
            kWriter.writeAttribute(QStringLiteral("file"), kFile);
    }
    kWriter.writeEndElement();
    // The writer starts with a line break before the root; the document
    // text starts with the root itself.
    while (kText.startsWith('\n'))
        kText.remove(0, 1);
    kText.append('\n');
    qDebug().noquote() << QString::fromUtf8(kText);
    return kText;
}

void ModuleList::combineVersions(const ModuleList& rkThis, const ModuleList& rkOther)
{
    m_kListVersion = chooseVersion(rkThis.m_kListVersion, rkOther.m_kListVersion);
    m_kAppVersion = chooseVersion(rkThis.m_kAppVersion, rkOther.m_kAppVersion);
}

ModuleList ModuleList::newerModules(const ModuleList& rkOther) const
{
    ModuleList kResult;
    kResult.combineVersions(*this, rkOther);
    for (const QString& rkName : rkOther.m_kOrder)
    {
        Module* pkNew = rkOther.m_kModules.value(rkName);
        Module* pkInstalled = m_kModules.value(pkNew->getName(), nullptr);
        if (pkInstalled)
        {
            if (!pkInstalled->isOlderThan(*pkNew))
                continue;
            qDebug().noquote() << pkInstalled->getVersion().toString() + QStringLiteral(" < ")
                + pkNew->getVersion().toString();
            pkNew->setPrevious(pkInstalled);
        }
        kResult.insert(rkName, pkNew);
        if (pkNew->getOption() == Module::OPTION_UPDATER)
            kResult.m_pkUpdater = pkNew;
    }
    return kResult;
}

ModuleList ModuleList::mergedWith(const ModuleList& rkOther) const
{
    ModuleList kResult(*this);
    kResult.combineVersions(*this, rkOther);
    for (const QString& rkName : rkOther.m_kOrder)
    {
        Module* pkNew = rkOther.m_kModules.value(rkName);
        Module* pkHere = m_kModules.value(pkNew->getName(), nullptr);
        if (pkHere && !pkHere->isOlderThan(*pkNew))
            continue;
        kResult.insert(pkNew->getName(), pkNew);
        if (pkNew->getOption() == Module::OPTION_UPDATER)
            kResult.m_pkUpdater = pkNew;
    }
    return kResult;
}

ModuleList ModuleList::without(const ModuleList& rkOther) const
{
    ModuleList kResult(*this);
    kResult.combineVersions(*this, rkOther);
    for (const QString& rkName : rkOther.m_kOrder)
    {
        qDebug().noquote() << "Key : " + rkName;
        if (m_kModules.contains(rkName))
        {
            // The updater goes with its module, so the result never names an
            // updater it does not hold.
            Module* pkRemoved = kResult.m_kModules.value(rkName, nullptr);
            kResult.remove(rkName);
            if (pkRemoved == kResult.m_pkUpdater || rkOther.m_kModules.value(rkName) == kResult.m_pkUpdater)
                kResult.m_pkUpdater = nullptr;
        }
    }
    return kResult;
}

ModuleList& ModuleList::operator+=(const ModuleList& rkOther)
{
    *this = mergedWith(rkOther);
    return *this;
}

ModuleList& ModuleList::operator-=(const ModuleList& rkOther)
{
    *this = without(rkOther);
    return *this;
}

void ModuleList::removeDirectX()
{
    remove(QStringLiteral("DirectX"));
}

void ModuleList::debugPrint() const
{
    for (const QString& rkName : m_kOrder)
        qDebug().noquote() << m_kModules.value(rkName)->getName();
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
