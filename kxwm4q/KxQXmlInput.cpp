/*
 * Guards the loading of XML files. FindFile settles the file name and path, ReadRegularFile reads
 * the bytes under a size limit, and Parse checks them with a streaming reader before building the
 * DOM. ReadFile and LoadFile chain these steps and log each failure at one level through
 * LogToCurrent, while the lower functions only return a reason for the caller to report. Reading
 * uses POSIX calls on one open descriptor, so the type and size checks apply to the file actually
 * read.
 */
#include "KxQXmlInput.h"

#include "KxLogHandler.h"
#include "KxStringUtils.h"

#include "Wm4System.h"

#include <QDomDocument>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KxWm4
{
namespace QXmlInput
{

bool IsRegularFile(const std::string& rkPath)
{
    struct stat kStat;
    // stat follows symbolic links, so a link to a regular file counts; an empty path is refused
    // before any system call.
    return !rkPath.empty() && stat(rkPath.c_str(), &kStat) == 0 && S_ISREG(kStat.st_mode);
}

bool ReadRegularFile(const std::string& rkPath, QByteArray& rkBytes, QString& rkReason,
    qint64 iMaxBytes)
{
    // Cleared first, and filled only once the whole file is in, so a failed read never leaves
    // partial bytes for the caller.
    rkBytes.clear();
    if (rkPath.empty())
    {
        rkReason = QStringLiteral("empty path");
        return false;
    }
    // Non-blocking, so that opening a named pipe does not wait for a writer;
    // the type is then checked on what was actually opened.
    int iFd = open(rkPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
    {
        rkReason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat kStat;
    if (fstat(iFd, &kStat) != 0 || !S_ISREG(kStat.st_mode))
    {
        close(iFd);
        rkReason = QStringLiteral("not a regular file");
        return false;
    }
    // The size is checked before reading, so an oversized file is refused without reading any of
    // it.
    if ((qint64)kStat.st_size > iMaxBytes)
    {
        close(iFd);
        rkReason = QStringLiteral("file larger than %1 bytes").arg(iMaxBytes);
        return false;
    }
    QByteArray kBytes;
    char acChunk[65536];
    for (;;)
    {
        ssize_t iRead = read(iFd, acChunk, sizeof(acChunk));
        // A read interrupted by a signal is retried.
        if (iRead < 0 && errno == EINTR)
        {
            continue;
        }
        if (iRead < 0)
        {
            rkReason = QString::fromLocal8Bit(std::strerror(errno));
            close(iFd);
            return false;
        }
        if (iRead == 0)
        {
            break;
        }
        // The file may grow while it is read.
        if ((qint64)kBytes.size() + iRead > iMaxBytes)
        {
            close(iFd);
            rkReason = QStringLiteral("file larger than %1 bytes").arg(iMaxBytes);
            return false;
        }
        // iRead fits in int because it is at most the 65536-byte chunk.
        kBytes.append(acChunk, (int)iRead);
    }
    close(iFd);
    rkBytes = kBytes;
    return true;
}

bool Parse(const QByteArray& rkBytes, QDomDocument& rkDocument, int& riLine, int& riColumn,
    QString& rkReason, int iMaxDepth)
{
    riLine = 0;
    riColumn = 0;
    // A streaming pass first: it bounds the depth and refuses declarations
    // before the DOM builder (which recurses and expands entities) sees the
    // text.
    QXmlStreamReader kReader(rkBytes);
    int iDepth = 0;
    while (!kReader.atEnd())
    {
        QXmlStreamReader::TokenType eToken = kReader.readNext();
        if (eToken == QXmlStreamReader::DTD)
        {
            riLine = (int)kReader.lineNumber();
            riColumn = (int)kReader.columnNumber();
            rkReason = QStringLiteral("document type declarations are not accepted");
            return false;
        }
        if (eToken == QXmlStreamReader::StartElement)
        {
            // Example: with iMaxDepth 32 the 33rd nested start element fails; siblings add no
            // depth because each EndElement lowers it again.
            if (++iDepth > iMaxDepth)
            {
                riLine = (int)kReader.lineNumber();
                riColumn = (int)kReader.columnNumber();
                rkReason = QStringLiteral("elements nested deeper than %1").arg(iMaxDepth);
                return false;
            }
        }
        else if (eToken == QXmlStreamReader::EndElement)
        {
            iDepth--;
        }
    }
    // atEnd also turns true on an error, so malformed text is reported here with the reader's
    // position and message.
    if (kReader.hasError())
    {
        riLine = (int)kReader.lineNumber();
        riColumn = (int)kReader.columnNumber();
        rkReason = kReader.errorString();
        return false;
    }

    QString kMessage;
    // Reached only when the streaming pass found neither a DTD nor excess depth; on failure
    // setContent writes the line and column itself.
    if (!rkDocument.setContent(rkBytes, &kMessage, &riLine, &riColumn))
    {
        rkReason = kMessage;
        return false;
    }
    return true;
}

namespace
{

// Level of the failures LoadFile logs.
const int LOG_ERROR = 3;

}

bool FindFile(const std::string& rkFile, const char* acExtension, bool bDirect,
    std::string& rkName, std::string& rkPath)
{
    std::string kName = rkFile;
    std::string kExtension;
    // Example: with acExtension "xml", "scene" becomes "scene.xml" and "scene.txt" is refused.
    if (ExtractFileLowerExtension(kName, kExtension))
    {
        if (kExtension != acExtension)
        {
            LogToCurrent(LOG_ERROR, "Wrong %s file extension", kName.c_str());
            return false;
        }
    }
    else
    {
        kName += ".";
        kName += acExtension;
    }
    // Set before the search, so rkName holds the completed name even when the path look-up fails.
    rkName = kName;

    std::string kPath = kName;
    // With bDirect the completed name is itself the path, so a relative name is opened from the
    // working directory.
    if (!bDirect)
    {
        const char* acPath = Wm4::System::GetPath(kName.c_str(), Wm4::System::SM_READ);
        if (!acPath)
        {
            LogToCurrent(LOG_ERROR, "fail to find %s file", kName.c_str());
            return false;
        }
        kPath = acPath;
    }
    rkPath = kPath;
    return true;
}

bool ReadFile(const std::string& rkName, const std::string& rkPath, QDomDocument& rkDocument,
    qint64& riBytes, qint64 iMaxBytes)
{
    // Zeroed first: it stays 0 when the read fails and holds the byte count even when the parse
    // then fails.
    riBytes = 0;
    QByteArray kBytes;
    QString kReason;
    if (!ReadRegularFile(rkPath, kBytes, kReason, iMaxBytes))
    {
        LogToCurrent(LOG_ERROR, "fail to open %s file (%s)", rkName.c_str(),
            kReason.toUtf8().constData());
        return false;
    }
    riBytes = kBytes.size();
    int iLine = 0, iColumn = 0;
    if (!Parse(kBytes, rkDocument, iLine, iColumn, kReason))
    {
        LogToCurrent(LOG_ERROR, "fail to parse %s file (line %d, column %d: %s)", rkName.c_str(),
            iLine, iColumn, kReason.toUtf8().constData());
        return false;
    }
    return true;
}

bool LoadFile(const std::string& rkFile, const char* acExtension, bool bDirect,
    QDomDocument& rkDocument, std::string& rkName, std::string& rkPath)
{
    qint64 iBytes = 0;
    // ReadFile runs only when FindFile succeeds; the byte count is dropped and the default size
    // limit applies.
    return FindFile(rkFile, acExtension, bDirect, rkName, rkPath)
        && ReadFile(rkName, rkPath, rkDocument, iBytes);
}

}
}
