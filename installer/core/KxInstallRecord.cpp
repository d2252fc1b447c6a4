/*
 * Reads and writes the installation record: the module list as text, compressed into one zlib
 * stream and saved with QSaveFile. writeRecord serializes the list and checks with readsBackAs
 * that the text parses back to the same modules and updater. Only then does it compress with
 * compressRecord and write the result in chunks before committing. readRecord caps the file size,
 * reads the bytes and hands them to parseRecord, which decompresses them with uncompressRecord and
 * parses them. Every failure goes through fail, which logs it and fills the optional error text.
 */
#include "KxInstallRecord.h"

#include <QFile>
#include <QSaveFile>
#include <QtDebug>

#include <exception>
#include <zlib.h>

namespace Kx {
namespace Installer {
namespace CoreAdapter {
namespace Application {

const char* const RECORD_FILE_NAME = "config.dat";

namespace {

// Always returns false, so each caller can return it directly. The warning is logged whether or
// not the caller asked for the reason.
bool fail(QString* pkError, const QString& rkReason)
{
    qWarning().noquote() << "Installation record:" << rkReason;
    if (pkError)
        *pkError = rkReason;
    return false;
}

// Whether the record text reads back as the list: the same modules in the
// same order with the same stored attributes, and the same updater. A list
// that would not (a name the document cannot hold, no updater, an updater
// the list does not hold) must not replace a record that reads.
bool readsBackAs(const QByteArray& rkPlain, const ModuleList& rkList, QString* pkReason)
{
    // The text is parsed with FROM_RECORD, the same mode parseRecord uses, so this check accepts
    // exactly what readRecord will later accept.
    ModuleList kBack;
    try
    {
        kBack = ModuleList::fromByteArray(rkPlain, Module::FROM_RECORD);
    }
    catch (const std::exception& rkError)
    {
        *pkReason = QStringLiteral("the list would not read back (%1)").arg(QString::fromLatin1(rkError.what()));
        return false;
    }
    // The counts are compared first, so the loop below never indexes past the end of kBack.
    if (kBack.count() != rkList.count())
    {
        *pkReason = QStringLiteral("the list would read back with %1 modules instead of %2")
            .arg(kBack.count()).arg(rkList.count());
        return false;
    }
    for (int i = 0; i < rkList.count(); ++i)
    {
        const Module* pkMine = rkList.at(i);
        const Module* pkRead = kBack.at(i);
        // Versions are compared through their text form, so two versions that print alike count as
        // the same.
        if (pkMine->getName() != pkRead->getName()
            || pkMine->getVersion().toString() != pkRead->getVersion().toString()
            || pkMine->getDestination() != pkRead->getDestination()
            || pkMine->getSize() != pkRead->getSize()
            || pkMine->getMode() != pkRead->getMode()
            || pkMine->getOption() != pkRead->getOption()
            || pkMine->getRecordedFileName() != pkRead->getRecordedFileName())
        {
            *pkReason = QStringLiteral("module %1 would read back changed").arg(i);
            return false;
        }
    }
    // The updater must exist and must be the very module the list returns for its name, so a
    // second module with the same name fails. The updater read back must also carry that name.
    const Module* pkUpdater = rkList.getUpdater();
    if (!pkUpdater || rkList.value(pkUpdater->getName()) != pkUpdater
        || kBack.getUpdater()->getName() != pkUpdater->getName())
    {
        *pkReason = QStringLiteral("the list's updater would not read back");
        return false;
    }
    return true;
}

} // namespace

QByteArray compressRecord(const QByteArray& rkPlain)
{
    // Zero-initializing leaves zalloc, zfree and opaque null, which deflateInit takes as the
    // default allocator.
    z_stream kStream = {};
    // A finished zlib stream always holds at least its header and trailer, so an empty result
    // means failure, and writeRecord treats it that way.
    if (deflateInit(&kStream, 9) != Z_OK)
        return QByteArray();

    QByteArray kOut;
    QByteArray kChunk(RECORD_CHUNK_SIZE, Qt::Uninitialized);
    const Bytef* pucInput = reinterpret_cast<const Bytef*>(rkPlain.constData());
    qint64 iLeft = rkPlain.size();
    int iFlush = Z_NO_FLUSH;
    // Input is fed in slices of at most RECORD_CHUNK_SIZE. For example, 150,000 bytes go in as
    // 65,500, 65,500 and 19,000, and only the last slice gets Z_FINISH. Empty input makes one pass
    // with no bytes and Z_FINISH, which still yields a complete stream.
    do
    {
        const uInt uIn = static_cast<uInt>(qMin<qint64>(iLeft, RECORD_CHUNK_SIZE));
        kStream.next_in = const_cast<Bytef*>(pucInput);
        kStream.avail_in = uIn;
        pucInput += uIn;
        iLeft -= uIn;
        iFlush = iLeft == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output chunk (avail_out 0) may mean deflate has more pending, so it is called
        // again with a fresh chunk until some room is left over.
        do
        {
            kStream.next_out = reinterpret_cast<Bytef*>(kChunk.data());
            kStream.avail_out = RECORD_CHUNK_SIZE;
            const int iResult = deflate(&kStream, iFlush);
            // Only Z_STREAM_ERROR aborts. Z_BUF_ERROR just means no progress was possible on this
            // call.
            if (iResult == Z_STREAM_ERROR)
            {
                deflateEnd(&kStream);
                return QByteArray();
            }
            kOut.append(kChunk.constData(), RECORD_CHUNK_SIZE - int(kStream.avail_out));
        } while (kStream.avail_out == 0);
    } while (iFlush != Z_FINISH);
    deflateEnd(&kStream);
    return kOut;
}

bool uncompressRecord(const QByteArray& rkCompressed, QByteArray* pkPlain, QString* pkError)
{
    // Zeroed next_in, avail_in and the allocator fields are what inflateInit expects before any
    // input is set.
    z_stream kStream = {};
    if (inflateInit(&kStream) != Z_OK)
        return fail(pkError, QStringLiteral("cannot start the decompressor"));

    QByteArray kOut;
    QByteArray kChunk(RECORD_CHUNK_SIZE, Qt::Uninitialized);
    // The whole input is handed over at once. The cast only removes const for zlib's field type;
    // inflate reads from next_in and does not write to it.
    kStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rkCompressed.constData()));
    kStream.avail_in = static_cast<uInt>(rkCompressed.size());
    int iResult = Z_OK;
    while (iResult != Z_STREAM_END)
    {
        kStream.next_out = reinterpret_cast<Bytef*>(kChunk.data());
        kStream.avail_out = RECORD_CHUNK_SIZE;
        iResult = inflate(&kStream, Z_NO_FLUSH);
        // These results cannot be recovered from. Z_BUF_ERROR is handled after the produced bytes
        // are counted.
        if (iResult == Z_NEED_DICT || iResult == Z_DATA_ERROR || iResult == Z_MEM_ERROR
            || iResult == Z_STREAM_ERROR)
        {
            const QString kReason = QStringLiteral("corrupt data (%1)")
                .arg(QString::fromLatin1(kStream.msg ? kStream.msg : "zlib error"));
            inflateEnd(&kStream);
            return fail(pkError, kReason);
        }
        const int iProduced = RECORD_CHUNK_SIZE - int(kStream.avail_out);
        // The cap is checked before appending, so the buffer never grows past RECORD_MAX_SIZE. For
        // example, with 10 bytes of room left, a 65,500-byte chunk fails without being added.
        if (kOut.size() + qint64(iProduced) > RECORD_MAX_SIZE)
        {
            inflateEnd(&kStream);
            return fail(pkError, QStringLiteral("decompressed record larger than %1 bytes").arg(RECORD_MAX_SIZE));
        }
        kOut.append(kChunk.constData(), iProduced);
        // Both cases mean the input ran out before Z_STREAM_END: Z_BUF_ERROR, or Z_OK with no
        // output and no input left. Without this check the loop would spin forever on a truncated
        // record.
        if (iResult == Z_BUF_ERROR || (iResult == Z_OK && iProduced == 0 && kStream.avail_in == 0))
        {
            inflateEnd(&kStream);
            return fail(pkError, QStringLiteral("the stream ends early (truncated record)"));
        }
    }
    // A record must be exactly one stream. Any input left after Z_STREAM_END makes the whole read
    // fail.
    const uInt uTrailing = kStream.avail_in;
    inflateEnd(&kStream);
    if (uTrailing != 0)
        return fail(pkError, QStringLiteral("%1 bytes after the end of the stream").arg(uTrailing));
    // The output is touched only on success.
    if (pkPlain)
        *pkPlain = kOut;
    return true;
}

bool parseRecord(const QByteArray& rkCompressed, ModuleList* pkList, QString* pkError)
{
    QByteArray kPlain;
    if (!uncompressRecord(rkCompressed, &kPlain, pkError))
        return false;
    try
    {
        // Parsing into a local list means a throw leaves *pkList as it was.
        ModuleList kList = ModuleList::fromByteArray(kPlain, Module::FROM_RECORD);
        if (pkList)
            *pkList = kList;
        return true;
    }
    catch (const std::exception& rkError)
    {
        return fail(pkError, QString::fromLatin1(rkError.what()));
    }
}

// The size cap is applied to the compressed file, using the limit for the decompressed text.
bool readRecord(const QString& rkFileName, ModuleList* pkList, QString* pkError)
{
    QFile kFile(rkFileName);
    if (!kFile.open(QIODevice::ReadOnly))
        return fail(pkError, QStringLiteral("cannot open %1: %2").arg(rkFileName, kFile.errorString()));
    // A record is small; anything much larger than the largest sensible
    // compressed record is refused before it is read.
    if (kFile.size() > RECORD_MAX_SIZE)
        return fail(pkError, QStringLiteral("%1 is too large").arg(rkFileName));
    const QByteArray kBytes = kFile.readAll();
    // readAll reports no failure through its return value, so the device's error is checked
    // instead.
    if (kFile.error() != QFileDevice::NoError)
        return fail(pkError, QStringLiteral("cannot read %1: %2").arg(rkFileName, kFile.errorString()));
    return parseRecord(kBytes, pkList, pkError);
}

bool writeRecord(const QString& rkFileName, const ModuleList& rkList, QString* pkError)
{
    // The read-back check runs before anything touches the disk, so a list that would not read
    // back leaves the old record in place.
    const QByteArray kPlain = rkList.toByteArray();
    QString kReason;
    if (!readsBackAs(kPlain, rkList, &kReason))
        return fail(pkError, QStringLiteral("%1 not written: %2").arg(rkFileName, kReason));
    const QByteArray kCompressed = compressRecord(kPlain);
    if (kCompressed.isEmpty())
        return fail(pkError, QStringLiteral("cannot compress the record"));
    // QSaveFile writes to a temporary file and replaces the target only on commit. Any early
    // return leaves the existing record untouched.
    QSaveFile kFile(rkFileName);
    if (!kFile.open(QIODevice::WriteOnly))
        return fail(pkError, QStringLiteral("cannot write %1: %2").arg(rkFileName, kFile.errorString()));
    // Writing is chunked. A short write cancels the whole save rather than leaving part of the
    // record on disk.
    for (qint64 iDone = 0; iDone < kCompressed.size(); iDone += RECORD_CHUNK_SIZE)
    {
        const qint64 iLength = qMin<qint64>(RECORD_CHUNK_SIZE, kCompressed.size() - iDone);
        if (kFile.write(kCompressed.constData() + iDone, iLength) != iLength)
        {
            const QString kReason = kFile.errorString();
            kFile.cancelWriting();
            return fail(pkError, QStringLiteral("cannot write %1: %2").arg(rkFileName, kReason));
        }
    }
    if (!kFile.commit())
        return fail(pkError, QStringLiteral("cannot save %1: %2").arg(rkFileName, kFile.errorString()));
    return true;
}

} // namespace Application
} // namespace CoreAdapter
} // namespace Installer
} // namespace Kx
