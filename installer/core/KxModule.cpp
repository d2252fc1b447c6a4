/*
 * Reads one module entry, from a server list or from an installation record, out of a DOM element,
 * checks it, and writes it back as a record entry. Any broken rule goes through refuseDocument,
 * which logs the reason and throws, so a Module exists only for an element that passed every
 * check. The constructor normalises the fields and derives the folder, file name and programs. The
 * getters derive paths, sizes and order from these fields, and setLanguage adds a per-language
 * subpath.
 */
#include "KxModule.h"

#include "KxLanguage.h"

#include <QDir>
#include <QDomElement>
#include <QDomNode>
#include <QRegularExpression>
#include <QtDebug>

#include <stdexcept>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

namespace {

const char* const kInvalidDocument = "Invalid document";
const char* const kInvalidDocumentProgram = "InvalidDocument";

bool hasParentPart(const QString& rkPath)
{
    // Both separators count, so "a/../b" and "..\\x" have a parent part while "a..b" does not.
    const QStringList kParts = rkPath.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return kParts.contains(QStringLiteral(".."));
}

// Size: base 10, 0 for text that is not a number (as before); a number that
// is negative or does not fit 32 bits is refused, so a huge module cannot
// pass the free-space check as a small one.
int readSize(const QString& rkText, const QString& rkName)
{
    bool bOk = false;
    const int iSize = rkText.toInt(&bOk, 10);
    if (bOk)
    {
        if (iSize < 0)
            refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": negative size %2").arg(rkName, rkText));
        return iSize;
    }
    // toInt has failed at this point. Text that still looks like an integer overflowed 32 bits and
    // is refused, so "3000000000" is refused while "abc" gives 0. A "-5" was already refused
    // above.
    static const QRegularExpression s_kNumber(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (s_kNumber.match(rkText).hasMatch())
        refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": size %2 out of range").arg(rkName, rkText));
    return 0;
}

} // namespace

// Accepts exactly the characters XML 1.0 allows: tab, line feed, carriage return, and everything
// from U+0020 up except lone surrogates, U+FFFE and U+FFFF. A high surrogate followed by a low one
// is skipped as one pair, so a high surrogate at the end fails.
bool isRecordText(const QString& rkText)
{
    const int iLength = rkText.size();
    for (int i = 0; i < iLength; ++i)
    {
        const ushort usChar = rkText.at(i).unicode();
        if (usChar < 0x20)
        {
            if (usChar != 0x09 && usChar != 0x0A && usChar != 0x0D)
                return false;
        }
        else if (usChar >= 0xD800 && usChar <= 0xDBFF)
        {
            if (i + 1 >= iLength || !rkText.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        }
        else if ((usChar >= 0xDC00 && usChar <= 0xDFFF) || usChar == 0xFFFE || usChar == 0xFFFF)
        {
            return false;
        }
    }
    return true;
}

// The reason goes only to the warning log. A caller catching the exception sees just acMessage,
// "Invalid document" or, for <prog>/<arg> errors, "InvalidDocument".
void refuseDocument(const char* acMessage, const QString& rkReason)
{
    qWarning().noquote() << "Module list:" << rkReason;
    throw std::runtime_error(acMessage);
}

Module::Module(const QDomElement& rkElement, Source eSource)
    : m_eOption(OPTION_NONE), m_iSize(0), m_eMode(MODE_NONE), m_pkPrevious(nullptr)
{
    if (rkElement.tagName() != QLatin1String("module"))
        refuseDocument(kInvalidDocument, QStringLiteral("element <%1> is not a module").arg(rkElement.tagName()));

    // "location" is not required, so a module without it keeps an empty location.
    static const char* const s_aacRequired[] = { "name", "version", "destination", "size", "mode", "option" };
    for (const char* acAttribute : s_aacRequired)
    {
        if (!rkElement.hasAttribute(QLatin1String(acAttribute)))
        {
            refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\" lacks the attribute \"%2\"")
                .arg(rkElement.attribute(QStringLiteral("name")), QLatin1String(acAttribute)));
        }
    }

    m_kName = rkElement.attribute(QStringLiteral("name"));
    m_kVersion = KxWm4::QDatedVersion(rkElement.attribute(QStringLiteral("version")));
    m_kLocation = rkElement.attribute(QStringLiteral("location"));
    m_kDestination = rkElement.attribute(QStringLiteral("destination"));
    m_iSize = readSize(rkElement.attribute(QStringLiteral("size")), m_kName);

    // The record stores the name and the destination; a text it cannot hold
    // would be written and then refused, or read back as another text.
    if (!isRecordText(m_kName) || !isRecordText(m_kDestination))
    {
        refuseDocument(kInvalidDocument,
            QStringLiteral("a module's name or destination holds a character that cannot be stored"));
    }
    if (m_kName.contains(QLatin1Char('/')) || m_kName.contains(QLatin1Char('\\'))
        || m_kName == QLatin1String(".") || m_kName == QLatin1String(".."))
    {
        refuseDocument(kInvalidDocument, QStringLiteral("module name \"%1\" is not a plain name").arg(m_kName));
    }
    if (hasParentPart(m_kLocation))
        refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": location \"%2\" leaves its folder").arg(m_kName, m_kLocation));
    // Besides any ".." part, an absolute destination and one starting with a backslash are
    // refused.
    if (hasParentPart(m_kDestination) || QDir::isAbsolutePath(m_kDestination)
        || m_kDestination.startsWith(QLatin1Char('\\')))
    {
        refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": destination \"%2\" is not inside the installation")
            .arg(m_kName, m_kDestination));
    }

    // The mode is lowercased, so "File" and "FILE" both read as file mode. An unknown mode is
    // refused, while an unknown option below just becomes OPTION_NONE.
    const QString kMode = rkElement.attribute(QStringLiteral("mode")).toLower();
    if (kMode == QLatin1String("file"))
        m_eMode = MODE_FILE;
    else if (kMode == QLatin1String("autoextract"))
        m_eMode = MODE_AUTOEXTRACT;
    else if (kMode == QLatin1String("folder"))
        m_eMode = MODE_FOLDER;
    else
        refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": unknown mode \"%2\"").arg(m_kName, kMode));

    const QString kOption = rkElement.attribute(QStringLiteral("option")).toLower();
    if (kOption == QLatin1String("language"))
    {
        m_eOption = OPTION_LANGUAGE;
    }
    else if (kOption == QLatin1String("updater"))
    {
        m_eOption = OPTION_UPDATER;
    }
    else if (m_eMode == MODE_AUTOEXTRACT)
    {
        // An autoextract module keeps no other option, so "executable" or "3rdparty" here is
        // dropped and its <prog> children are never read.
        m_eOption = OPTION_NONE;
    }
    else if (kOption == QLatin1String("executable") || kOption == QLatin1String("3rdparty"))
    {
        m_eOption = kOption == QLatin1String("executable") ? OPTION_EXECUTABLE : OPTION_3RDPARTY;
        if (!rkElement.hasChildNodes())
        {
            if (eSource == FROM_SERVER_LIST)
                m_eOption = OPTION_NONE;
        }
        else
        {
            // Non-element nodes are skipped. A missing "exe" or "value" attribute gives an empty
            // text. m_kPrograms and m_kArgumentLists grow together, one entry per <prog>, so the
            // same index pairs a program with its arguments.
            for (QDomNode kNode = rkElement.firstChild(); !kNode.isNull(); kNode = kNode.nextSibling())
            {
                if (!kNode.isElement())
                    continue;
                const QDomElement kProg = kNode.toElement();
                if (kProg.tagName() != QLatin1String("prog"))
                {
                    refuseDocument(kInvalidDocumentProgram, QStringLiteral("module \"%1\": <%2> where <prog> belongs")
                        .arg(m_kName, kProg.tagName()));
                }
                QStringList kArguments;
                for (QDomNode kArgNode = kProg.firstChild(); !kArgNode.isNull(); kArgNode = kArgNode.nextSibling())
                {
                    if (!kArgNode.isElement())
                        continue;
                    const QDomElement kArg = kArgNode.toElement();
                    if (kArg.tagName() != QLatin1String("arg"))
                    {
                        refuseDocument(kInvalidDocumentProgram, QStringLiteral("module \"%1\": <%2> where <arg> belongs")
                            .arg(m_kName, kArg.tagName()));
                    }
                    kArguments.append(kArg.attribute(QStringLiteral("value")));
                }
                m_kPrograms.append(kProg.attribute(QStringLiteral("exe")));
                m_kArgumentLists.append(kArguments);
            }
        }
    }
    else
    {
        m_eOption = OPTION_NONE;
    }

    if (m_eMode == MODE_AUTOEXTRACT)
    {
        // The setup installs into the module's folder inside the
        // installation, where removing the module finds it: the
        // installation folder and the destination joined by one "/" (a
        // destination is relative: the reader refuses any other).
        m_kPrograms.append(QStringLiteral("%1/%4"));
        // No branch above read <prog> children for an autoextract module, so this pair is its only
        // program.
        m_kArgumentLists.append(QStringList() << QStringLiteral("/VERYSILENT") << QStringLiteral("/DIR=%3/%5"));
    }

    if (m_eMode == MODE_FILE || m_eMode == MODE_AUTOEXTRACT)
    {
        // "." takes line breaks too, so the folder is everything before the
        // last "/".
        static const QRegularExpression s_kSplit(QStringLiteral("(.*)/([^/]+)$"),
            QRegularExpression::DotMatchesEverythingOption);
        // The pattern needs one character after the last "/". "pkg/sub/app.zip" gives folder
        // "pkg/sub" and file "app.zip", while "app.zip" or "pkg/" clears both.
        const QRegularExpressionMatch kMatch = s_kSplit.match(m_kLocation);
        if (kMatch.hasMatch())
        {
            m_kFileName = kMatch.captured(2);
            m_kLocation = kMatch.captured(1);
        }
        else
        {
            m_kFileName.clear();
            m_kLocation.clear();
        }
    }

    // A record names the file a copied file module installed; a record of
    // an earlier Launcher does not, and a name it could not have written is
    // taken as unknown.
    if (eSource == FROM_RECORD && recordsFileName() && rkElement.hasAttribute(QStringLiteral("file")))
    {
        // The recorded name replaces the one split from the location. getRecordedFileName then
        // applies the same checks writeTo uses.
        m_kFileName = rkElement.attribute(QStringLiteral("file"));
        if (getRecordedFileName().isEmpty())
        {
            qWarning().noquote() << "Module list: module" << m_kName << "names an unusable file; taken as unknown";
            m_kFileName.clear();
        }
    }

    // Installing a copied module first deletes its destination folder, and
    // removing an autoextract module deletes its destination folder; an
    // empty destination would be the whole installation.
    const bool bReplacesFolder = m_eMode == MODE_AUTOEXTRACT
        || ((m_eMode == MODE_FILE || m_eMode == MODE_FOLDER)
            && (m_eOption == OPTION_NONE || m_eOption == OPTION_LANGUAGE || m_eOption == OPTION_UPDATER));
    // After cleanPath, "." and "./" both read "." and are refused. An executable or 3rdparty file
    // module may keep an empty destination.
    const QString kCleanDestination = QDir::cleanPath(m_kDestination);
    if (bReplacesFolder && (kCleanDestination.isEmpty() || kCleanDestination == QLatin1String(".")))
    {
        refuseDocument(kInvalidDocument, QStringLiteral("module \"%1\": empty destination").arg(m_kName));
    }
}

Module::~Module() = default;

QString Module::modeKeyword(Mode eMode)
{
    switch (eMode)
    {
    case MODE_FILE: return QStringLiteral("file");
    case MODE_FOLDER: return QStringLiteral("folder");
    case MODE_AUTOEXTRACT: return QStringLiteral("autoextract");
    default: return QString();
    }
}

QString Module::optionKeyword(Option eOption)
{
    switch (eOption)
    {
    case OPTION_LANGUAGE: return QStringLiteral("language");
    case OPTION_UPDATER: return QStringLiteral("updater");
    case OPTION_EXECUTABLE: return QStringLiteral("executable");
    // "3rdParty" still reads back as OPTION_3RDPARTY through the constructor's toLower.
    case OPTION_3RDPARTY: return QStringLiteral("3rdParty");
    default: return QStringLiteral("none");
    }
}

// The element gets no location and no programs. "file" is written only when getRecordedFileName
// gives a name, so a record keeps only a name the constructor accepts back.
void Module::writeTo(QDomElement& rkElement) const
{
    rkElement.setAttribute(QStringLiteral("name"), m_kName);
    rkElement.setAttribute(QStringLiteral("version"), m_kVersion.toString());
    rkElement.setAttribute(QStringLiteral("destination"), m_kDestination);
    rkElement.setAttribute(QStringLiteral("size"), QString::number(m_iSize));
    const QString kMode = modeKeyword(m_eMode);
    if (!kMode.isEmpty())
        rkElement.setAttribute(QStringLiteral("mode"), kMode);
    rkElement.setAttribute(QStringLiteral("option"), optionKeyword(m_eOption));
    const QString kFile = getRecordedFileName();
    if (!kFile.isEmpty())
        rkElement.setAttribute(QStringLiteral("file"), kFile);
}

bool Module::recordsFileName() const
{
    return m_eMode == MODE_FILE
        && (m_eOption == OPTION_NONE || m_eOption == OPTION_LANGUAGE || m_eOption == OPTION_UPDATER);
}

QString Module::getRecordedFileName() const
{
    if (!recordsFileName() || m_kFileName.isEmpty() || !isRecordText(m_kFileName)
        || m_kFileName.contains(QLatin1Char('/')) || m_kFileName.contains(QLatin1Char('\\'))
        || m_kFileName == QLatin1String(".") || m_kFileName == QLatin1String(".."))
    {
        return QString();
    }
    return m_kFileName;
}

// Location "pkg/lang" with language code "fr" gives "pkg/lang/fr"; with no language set, the
// result is the cleaned location alone.
QString Module::getRemotePath() const
{
    return QDir::cleanPath(m_kLocation + m_kSubPath);
}

qint64 Module::getRequiredSpace(bool bDownloadOnly) const
{
    // The size is widened to qint64 first, so 5 times 2147483647 gives 10737418235 without
    // overflow. A size of 100 needs 500 for an executable or 3rdparty module and 200 for the
    // others, or 100 when only downloading.
    const qint64 iSize = m_iSize;
    if (m_eOption == OPTION_EXECUTABLE || m_eOption == OPTION_3RDPARTY)
        return 5 * iSize;
    return bDownloadOnly ? iSize : 2 * iSize;
}

bool Module::isOlderThan(const Module& rkOther) const
{
    return m_kName == rkOther.m_kName && m_kVersion < rkOther.m_kVersion;
}

void Module::setLanguage(const Language& rkLanguage)
{
    // Each call replaces the previous subpath rather than adding to it.
    if (m_eOption == OPTION_LANGUAGE)
        m_kSubPath = QLatin1Char('/') + rkLanguage.GetCode();
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
