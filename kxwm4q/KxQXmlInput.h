// Reading XML files that come from outside: only regular files of a bounded
// size are read (never a folder, a named pipe or a device), the nesting depth
// is bounded before any DOM is built, and document type declarations (and
// with them entity definitions) are refused.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

class QDomDocument;

namespace KxWm4
{
namespace QXmlInput
{

enum
{
    // Largest XML file read.
    MAX_FILE_BYTES = 8 * 1024 * 1024,
    // Deepest element nesting accepted (the root element is at depth 1).
    MAX_DEPTH = 32
};

// True when the path names a regular file (links followed).
bool IsRegularFile(const std::string& rkPath);

// Reads the whole regular file. False, with the reason, for a missing or
// unreadable file, anything that is not a regular file, or a file larger
// than iMaxBytes. A named pipe is refused without waiting for a writer.
bool ReadRegularFile(const std::string& rkPath, QByteArray& rkBytes, QString& rkReason,
    qint64 iMaxBytes = MAX_FILE_BYTES);

// Parses the text into the document. False, with the line, column and
// reason of the first problem, for text that is not well-formed, that holds
// a document type declaration, or that nests elements deeper than iMaxDepth.
bool Parse(const QByteArray& rkBytes, QDomDocument& rkDocument, int& riLine, int& riColumn,
    QString& rkReason, int iMaxDepth = MAX_DEPTH);

// Reads and parses the XML file rkFile of the given lower-case extension
// (added when the name has none; another extension is refused). Unless
// bDirect, the file is found through the search path. rkName gets the name
// with its extension, rkPath the path read. Every failure is logged and
// returns false. LoadFile is FindFile, then ReadFile.
bool LoadFile(const std::string& rkFile, const char* acExtension, bool bDirect,
    QDomDocument& rkDocument, std::string& rkName, std::string& rkPath);

// The finding half of LoadFile: rkName and rkPath as there, failures
// (extension, not found) logged.
bool FindFile(const std::string& rkFile, const char* acExtension, bool bDirect,
    std::string& rkName, std::string& rkPath);

// The reading half: reads the regular file at rkPath (at most iMaxBytes)
// and parses it, failures logged with rkName. riBytes gets the number of
// bytes read.
bool ReadFile(const std::string& rkName, const std::string& rkPath, QDomDocument& rkDocument,
    qint64& riBytes, qint64 iMaxBytes = MAX_FILE_BYTES);

}
}
