// Reading effect files: the file a parser loads, and the files its "inline"
// elements include, within the bounds on depth, count and bytes.
#include "KxQFileEffectParser.h"

#include "KxQFileEffectParserSupport.h"
#include "KxQXmlInput.h"

#include "Wm4Spatial.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace KxWm4
{

using namespace EffectFileSupport;

namespace
{

// realpath follows links and removes ".", ".." and doubled slashes, so "fx/./a.kxx" and "fx/a.kxx"
// give one key for the chain and the Read map. When realpath fails, the path comes back as given.
std::string Resolved(const std::string& rkPath)
{
    // With a null buffer, realpath allocates the result with malloc; it is copied and freed below.
    char* acReal = realpath(rkPath.c_str(), nullptr);
    if (!acReal)
    {
        return rkPath;
    }
    std::string kReal(acReal);
    free(acReal);
    return kReal;
}

}

// The old document and file identity are cleared first, so a failed load leaves no document and
// ApplyTo then does nothing. The include chain is not touched.
bool QFileEffectParser::Load(const std::string& rkFile, bool bDirect)
{
    delete m_pkDocument;
    m_pkDocument = nullptr;
    m_kFileName.clear();
    m_kFilePath.clear();
    m_iFileBytes = 0;
    return InternalLoad(rkFile, bDirect);
}

// The document is kept only when both finding and reading succeed. m_kFilePath is stored resolved
// so that the outermost file's entry in the chain compares equal to resolved include paths, and
// m_iFileBytes seeds the chain's byte count in ApplyTo.
bool QFileEffectParser::InternalLoad(const std::string& rkFile, bool bDirect)
{
    QDomDocument* pkDocument = new QDomDocument;
    std::string kName, kPath;
    qint64 iBytes = 0;
    if (!QXmlInput::FindFile(rkFile, "kxx", bDirect, kName, kPath)
        || !QXmlInput::ReadFile(kName, kPath, *pkDocument, iBytes))
    {
        delete pkDocument;
        return false;
    }
    m_pkDocument = pkDocument;
    m_kFileName = kName;
    m_kFilePath = Resolved(kPath);
    m_iFileBytes = iBytes;
    return true;
}

// Applies the named file to the same spatial through a new parser that shares this chain. The
// checks run in order: url present, path safe, depth, count, file found, not already open, bytes,
// parsed.
void QFileEffectParser::ApplyInlineElement(const QDomElement& rkElement,
    Wm4::Spatial* pkSpatial)
{
    if (!rkElement.hasAttribute(Attr(1)))
    {
        return;
    }
    QString kUrl = rkElement.attribute(Attr(1));
    if (!IsSafeFolder(rkElement, kUrl, false))
    {
        return;
    }
    IncludeChain* pkChain = m_pkChain;
    // Files holds the outermost file plus one entry per open include, so at most MAX_INCLUDE_DEPTH
    // files are open at once, the outermost included.
    if ((int)pkChain->Files.size() >= MAX_INCLUDE_DEPTH)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' nested deeper than %d files, ignored",
            Tag(4), kUrl.toUtf8().constData(), (int)MAX_INCLUDE_DEPTH);
        return;
    }
    // Included grows with every include applied and never goes down, so it bounds the whole
    // application, not the depth.
    if (pkChain->Included >= MAX_INCLUDES)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' exceeds %d included files, ignored",
            Tag(4), kUrl.toUtf8().constData(), (int)MAX_INCLUDES);
        return;
    }

    // Found through the search folders, which now include the enclosing
    // files' folders.
    std::string kName, kPath;
    if (!QXmlInput::FindFile(kUrl.toStdString(), "kxx", false, kName, kPath))
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' not applied", Tag(4),
            kUrl.toUtf8().constData());
        return;
    }
    const std::string kResolved = Resolved(kPath);
    if (std::find(pkChain->Files.begin(), pkChain->Files.end(), kResolved)
        != pkChain->Files.end())
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' includes a file being applied, ignored",
            Tag(4), kUrl.toUtf8().constData());
        return;
    }

    // Every application of a file counts its bytes; a file is read and
    // parsed at its first include only.
    const long long iLeft = (long long)MAX_APPLIED_BYTES - pkChain->Bytes;
    auto kRead = pkChain->Read.find(kResolved);
    if (kRead == pkChain->Read.end())
    {
        // stat refuses a file that is too large without reading it. If stat fails, the read goes
        // ahead and its own limit bounds it.
        struct stat kStat;
        if (stat(kPath.c_str(), &kStat) == 0 && (long long)kStat.st_size > iLeft)
        {
            Report(LOG_ERROR, rkElement,
                "element '%s' '%s' exceeds %d bytes of effect files in all, ignored", Tag(4),
                kUrl.toUtf8().constData(), (int)MAX_APPLIED_BYTES);
            return;
        }
        IncludedFile kFile;
        std::shared_ptr<QDomDocument> spkDocument = std::make_shared<QDomDocument>();
        qint64 iBytes = 0;
        if (QXmlInput::ReadFile(kName, kPath, *spkDocument, iBytes,
                std::min<qint64>(iLeft, QXmlInput::MAX_FILE_BYTES)))
        {
            // A file that did not parse is still stored, with no document, so later includes of it
            // are not read again and end at the "not applied" report below.
            kFile.Document = spkDocument;
        }
        kFile.Bytes = iBytes;
        kRead = pkChain->Read.emplace(kResolved, kFile).first;
    }
    else if (kRead->second.Bytes > iLeft)
    {
        Report(LOG_ERROR, rkElement,
            "element '%s' '%s' exceeds %d bytes of effect files in all, ignored", Tag(4),
            kUrl.toUtf8().constData(), (int)MAX_APPLIED_BYTES);
        return;
    }
    if (!kRead->second.Document)
    {
        Report(LOG_ERROR, rkElement, "element '%s' '%s' not applied", Tag(4),
            kUrl.toUtf8().constData());
        return;
    }

    QFileEffectParser kParser;
    // The new parser owns this QDomDocument object and its destructor deletes it; the cached one
    // stays held by the shared pointer.
    kParser.m_pkDocument = new QDomDocument(*kRead->second.Document);
    kParser.m_kFileName = kName;
    kParser.m_kFilePath = kResolved;
    kParser.m_iFileBytes = kRead->second.Bytes;
    // The counters and Files change before ApplyTo, so includes nested inside see this file as
    // open. Only Files is undone afterwards: a sibling may include the same file again, and it
    // counts again.
    pkChain->Included++;
    pkChain->Bytes += kRead->second.Bytes;
    pkChain->Files.push_back(kResolved);
    kParser.m_pkChain = pkChain;
    kParser.ApplyTo(pkSpatial);
    pkChain->Files.pop_back();
}

}
