// The installation record "config.dat": the list of installed modules as
// one zlib stream (RFC 1950: header, deflate data, Adler-32 trailer) at
// level 9, written in 65,500-byte chunks. Decompressed it is the module-list
// document (UTF-8, indentation 1, no declaration).
#ifndef KXINSTALLRECORD_H
#define KXINSTALLRECORD_H

#include "KxModuleList.h"

#include <QByteArray>
#include <QString>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

// The name of the record file in the installation folder.
extern const char* const RECORD_FILE_NAME;   // "config.dat"
// Chunk size of the compressor and the decompressor.
const int RECORD_CHUNK_SIZE = 65500;
// The largest decompressed record accepted (a record is a few kilobytes).
const qint64 RECORD_MAX_SIZE = 16 * 1024 * 1024;

// Compresses the bytes into a zlib stream at level 9.
QByteArray compressRecord(const QByteArray& rkPlain);

// Decompresses one complete zlib stream. False (with the reason in
// *pkError) for a bad header, corrupt data, a wrong checksum, a stream that
// ends early, bytes after its end, or more than RECORD_MAX_SIZE bytes.
bool uncompressRecord(const QByteArray& rkCompressed, QByteArray* pkPlain, QString* pkError = nullptr);

// Reads a record file into *pkList. Never throws: false (logged, with the
// reason in *pkError) when the file cannot be read, does not decompress or
// does not parse; *pkList is then left as it was.
bool readRecord(const QString& rkFileName, ModuleList* pkList, QString* pkError = nullptr);
// Parses record bytes the same way.
bool parseRecord(const QByteArray& rkCompressed, ModuleList* pkList, QString* pkError = nullptr);

// Writes the list as a record, atomically: the new content replaces the
// file only once it is complete on disk, so a failure leaves the old record
// whole. False (logged) on any failure, and before anything is written when
// the record would not read back as the same list (readRecord would refuse
// it, or give other modules or another updater).
bool writeRecord(const QString& rkFileName, const ModuleList& rkList, QString* pkError = nullptr);

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx

#endif
