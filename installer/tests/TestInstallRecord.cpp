/*
 * Tests the install record, a module list serialized to text and stored as one zlib stream. They
 * check that a written record inflates with a separate decoder to exactly the serialized text, and
 * that compression spans many chunks. Every damaged, foreign or oversized input must fail and
 * leave the target list as it was, and a write must replace the old file only once the new one is
 * complete. Most tests build their list from kRecordText through recordList. The last test covers
 * keeping the file name of copied file modules, and records that lack it.
 */
#include "KxInstallRecord.h"
#include "InstallerTestUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <zlib.h>

using namespace Kx::Installer::CoreAdapter::Application;

namespace {

// Already in the form the list serializes to, so the round trip can compare bytes exactly. It has
// three modules: Launcher, the one with option updater; App, in file mode; and Tool, with option
// executable.
const QByteArray kRecordText =
    "<modules app=\"1.2.2-20080916174700\" version=\"1.0.5-20080916174700\">\n"
    " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
    " <module name=\"App\" version=\"1.0.0-20080916174700\" destination=\"bin\" size=\"10\" mode=\"file\" option=\"none\"/>\n"
    " <module name=\"Tool\" version=\"1.0.0-20080916174700\" destination=\"tools\" size=\"10\" mode=\"folder\" option=\"executable\"/>\n"
    "</modules>\n";

ModuleList recordList()
{
    // Held while parsing, so the log lines the parse emits go to the capture.
    LogCapture kQuiet;
    // FROM_RECORD parses the text as a stored record.
    return ModuleList::fromByteArray(kRecordText, Module::FROM_RECORD);
}

// Decompresses a file with Python's zlib, independently of our code.
QByteArray pythonInflate(const QString& rkFile, int* piExit)
{
    QProcess kPython;
    // The script exits nonzero if the first two bytes are not 0x78 0xda, the zlib header of
    // level-9 compression. A record written at another level therefore fails the round trip, even
    // though it decodes.
    kPython.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
          QStringLiteral("import sys,zlib\n"
                         "data=open(sys.argv[1],'rb').read()\n"
                         "assert data[0]==0x78 and data[1]==0xda, 'not a level-9 zlib header'\n"
                         "sys.stdout.buffer.write(zlib.decompress(data))\n"),
          rkFile });
    // Waits at most 60 seconds. On timeout it kills the process and reports exit code -1 with
    // empty output, so the caller's exit-code check fails.
    if (!kPython.waitForFinished(60000))
    {
        kPython.kill();
        *piExit = -1;
        return QByteArray();
    }
    *piExit = kPython.exitCode();
    return kPython.readAllStandardOutput();
}

QByteArray fileBytes(const QString& rkFile)
{
    QFile kFile(rkFile);
    // A file that cannot be opened yields an empty array, which never equals a written record.
    return kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray();
}

} // namespace

TEST(InstallRecord, RoundTripDecodesWithAnyZlibDecoder)
{
    QTemporaryDir kDir;
    const QString kFile = kDir.filePath(QLatin1String(RECORD_FILE_NAME));
    const ModuleList kList = recordList();
    LogCapture kQuiet;
    ASSERT_TRUE(writeRecord(kFile, kList));

    int iExit = 0;
    const QByteArray kInflated = pythonInflate(kFile, &iExit);
    ASSERT_EQ(iExit, 0);
    // The file holds nothing but the zlib stream of the serialized text, with no length prefix or
    // other framing.
    EXPECT_EQ(kInflated, kRecordText);

    ModuleList kBack;
    ASSERT_TRUE(readRecord(kFile, &kBack));
    ASSERT_EQ(kBack.count(), 3);
    EXPECT_EQ(kBack.at(1)->getName(), QStringLiteral("App"));
    EXPECT_EQ(kBack.getUpdater()->getName(), QStringLiteral("Launcher"));
    EXPECT_EQ(kBack.value(QStringLiteral("Tool"))->getOption(), Module::OPTION_EXECUTABLE);
    // Serializing the read list gives the original text back byte for byte.
    EXPECT_EQ(kBack.toByteArray(), kRecordText);
}

TEST(InstallRecord, LargeRecordsSpanManyChunks)
{
    // Text that does not compress, larger than several chunks.
    QByteArray kPlain;
    // A linear congruential generator keeps only the top 8 bits of each step. This makes bytes
    // deflate barely shrinks, and the same bytes on every run.
    quint32 uState = 12345;
    for (int i = 0; i < 5 * RECORD_CHUNK_SIZE; ++i)
    {
        uState = uState * 1103515245u + 12345u;
        kPlain.append(char(uState >> 24));
    }
    const QByteArray kCompressed = compressRecord(kPlain);
    ASSERT_FALSE(kCompressed.isEmpty());
    // The output buffer is exactly the plain size. uncompress returns Z_BUF_ERROR if the stream
    // inflates to more than that.
    QByteArray kOut(kPlain.size(), 0);
    uLongf uLength = uLongf(kOut.size());
    // Plain zlib must decode the output of compressRecord even when it spans many chunks.
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(kOut.data()), &uLength,
                         reinterpret_cast<const Bytef*>(kCompressed.constData()), uLong(kCompressed.size())), Z_OK);
    EXPECT_EQ(kOut, kPlain);
    QByteArray kBack;
    ASSERT_TRUE(uncompressRecord(kCompressed, &kBack));
    EXPECT_EQ(kBack, kPlain);
}

TEST(InstallRecord, DamagedRecordsFailAndChangeNothing)
{
    const QByteArray kGood = compressRecord(kRecordText);
    ASSERT_GT(kGood.size(), 20);
    QByteArray kFlipped = kGood;
    // XORing the middle byte with 0x55 damages the deflate data itself.
    kFlipped[kFlipped.size() / 2] = char(kFlipped[kFlipped.size() / 2] ^ 0x55);
    QByteArray kBadChecksum = kGood;
    // Flipping the lowest bit of the last byte damages only the Adler-32 trailer. The data still
    // inflates, so the checksum check alone must reject it.
    kBadChecksum[kBadChecksum.size() - 1] = char(kBadChecksum[kBadChecksum.size() - 1] ^ 1);
    // Dropping the two-byte zlib header leaves raw deflate data, which must not be accepted.
    QByteArray kRawDeflate = kGood.mid(2);

    // A record that decompresses but does not parse.
    const QByteArray kNoUpdater = compressRecord(
        "<modules app=\"1.0.0-20080101000000\" version=\"1.0.0-20080101000000\">"
        "<module name=\"a\" version=\"1.0.0-20080101000000\" destination=\"a\" size=\"1\" mode=\"file\" option=\"none\"/>"
        "</modules>");
    // 64 MiB of spaces compresses to a small stream. The test expects parseRecord to refuse it
    // because of its inflated size. The source array is cleared at once to free the memory.
    QByteArray kBomb(64 * 1024 * 1024, ' ');
    const QByteArray kHuge = compressRecord(kBomb);
    kBomb.clear();

    struct Case { const char* what; QByteArray bytes; };
    const Case akCases[] = {
        { "empty", QByteArray() },
        { "header only", kGood.left(2) },
        { "truncated", kGood.left(kGood.size() - 5) },
        { "half", kGood.left(kGood.size() / 2) },
        { "flipped byte", kFlipped },
        { "bad checksum", kBadChecksum },
        { "raw deflate", kRawDeflate },
        { "trailing bytes", kGood + "xyz" },
        { "plain text", kRecordText },
        { "qCompress prefix", qCompress(kRecordText, 9) },
        { "not a list", compressRecord("<html/>") },
        { "no updater", kNoUpdater },
        { "too large", kHuge },
    };
    const ModuleList kBefore = recordList();
    LogCapture kCapture;
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        kCapture.clear();
        // Each case gets a fresh copy of the three-module list. A failure that changed the list is
        // then caught by this case and cannot spill into the next one.
        ModuleList kList = kBefore;
        QString kError;
        EXPECT_FALSE(parseRecord(rkCase.bytes, &kList, &kError));
        EXPECT_FALSE(kError.isEmpty());
        // Every failure must also log at least one warning. The capture is cleared per case, so
        // each case must emit its own.
        EXPECT_FALSE(kCapture.lines(QtWarningMsg).isEmpty());
        // Comparing serialized forms checks modules, versions and options all at once.
        EXPECT_EQ(kList.toByteArray(), kBefore.toByteArray());
    }
}

TEST(InstallRecord, ReadingAMissingOrUnreadableFileFails)
{
    QTemporaryDir kDir;
    LogCapture kQuiet;
    ModuleList kList = recordList();
    QString kError;
    EXPECT_FALSE(readRecord(kDir.filePath(QStringLiteral("none.dat")), &kList, &kError));
    EXPECT_FALSE(kError.isEmpty());
    // A folder at the path must fail too. After both failures the list still has its three
    // modules.
    EXPECT_FALSE(readRecord(kDir.path(), &kList));   // a folder
    EXPECT_EQ(kList.count(), 3);
}

TEST(InstallRecord, WritingReplacesTheOldRecordOnlyWhenComplete)
{
    QTemporaryDir kDir;
    const QString kFile = kDir.filePath(QLatin1String(RECORD_FILE_NAME));
    LogCapture kQuiet;
    ASSERT_TRUE(writeRecord(kFile, recordList()));
    const QByteArray kOld = fileBytes(kFile);

    // A user who may not write the folder: the old record stays whole.
    const QFileDevice::Permissions eReadOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadUser | QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(kDir.path(), eReadOnly));
    // Run as another user, because a privileged process would ignore the folder's permission bits.
    // The test expects the probe's writeRecord command to exit with 1 while the folder is
    // read-only.
    EXPECT_EQ(runUnprivileged(QStringLiteral(KX_INSTALLER_PROBE), { QStringLiteral("writeRecord"), kFile }), 1);
    // Gives the owner write access again, so later writes and QTemporaryDir's cleanup can work.
    QFile::setPermissions(kDir.path(), eReadOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    EXPECT_EQ(fileBytes(kFile), kOld);
    // Exactly one entry, the record itself: the failed write left no temporary file, hidden or
    // not.
    EXPECT_EQ(QDir(kDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
    // A record path that is a folder, or below a missing folder, fails.
    EXPECT_FALSE(writeRecord(kDir.path(), recordList()));
    EXPECT_FALSE(writeRecord(kDir.filePath(QStringLiteral("missing/config.dat")), recordList()));
    EXPECT_EQ(fileBytes(kFile), kOld);

    // A successful rewrite leaves no temporary file behind.
    ModuleList kSmaller = recordList();
    // Rewriting with two modules shows the smaller record fully replaces the larger one.
    kSmaller.remove(QStringLiteral("Tool"));
    ASSERT_TRUE(writeRecord(kFile, kSmaller));
    EXPECT_EQ(QDir(kDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{ QLatin1String(RECORD_FILE_NAME) });
    ModuleList kBack;
    ASSERT_TRUE(readRecord(kFile, &kBack));
    EXPECT_EQ(kBack.count(), 2);
}

TEST(InstallRecord, NamesTheFileOfACopiedFileModuleAndAnEarlierRecordStillReads)
{
    // A list as the server gives it: the record keeps the file name of the
    // copied file modules only, and gives it back.
    LogCapture kQuiet;
    const ModuleList kServer = ModuleList::fromByteArray(
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.5-20080916174700\">\n"
        " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app/Launcher\" destination=\"app\" size=\"100\" mode=\"file\" option=\"updater\"/>\n"
        " <module name=\"App\" version=\"1.0.0-20080916174700\" location=\"bin/linux/CorvexMirror\" destination=\"bin\" size=\"10\" mode=\"file\" option=\"none\"/>\n"
        " <module name=\"Ext\" version=\"1.0.0-20080916174700\" location=\"x/s.run\" destination=\"x\" size=\"5\" mode=\"file\" option=\"3rdParty\"><prog exe=\"%1/%4\"/></module>\n"
        " <module name=\"Odd\" version=\"1.0.0-20080916174700\" location=\"o/a\\b\" destination=\"o\" size=\"5\" mode=\"file\" option=\"none\"/>\n"
        "</modules>\n");
    const QByteArray kText = kServer.toByteArray();
    // Only the file-mode modules Launcher and App get a file attribute, holding the last segment
    // of their location.
    EXPECT_TRUE(kText.contains("option=\"updater\" file=\"Launcher\"/>")) << kText.constData();
    EXPECT_TRUE(kText.contains("option=\"none\" file=\"CorvexMirror\"/>")) << kText.constData();
    // The test expects the file name of the 3rdParty module Ext never to be written.
    EXPECT_FALSE(kText.contains("s.run")) << kText.constData();
    EXPECT_FALSE(kText.contains("a\\b")) << kText.constData();   // not a plain name: left unknown

    QTemporaryDir kDir;
    ASSERT_TRUE(kDir.isValid());
    const QString kFile = kDir.filePath(QStringLiteral("config.dat"));
    ASSERT_TRUE(writeRecord(kFile, kServer));
    ModuleList kBack;
    ASSERT_TRUE(readRecord(kFile, &kBack));
    EXPECT_EQ(kBack.value(QStringLiteral("Launcher"))->getFileName(), QStringLiteral("Launcher"));
    EXPECT_EQ(kBack.value(QStringLiteral("App"))->getFileName(), QStringLiteral("CorvexMirror"));
    EXPECT_EQ(kBack.value(QStringLiteral("Ext"))->getFileName(), QString());
    EXPECT_EQ(kBack.value(QStringLiteral("Odd"))->getFileName(), QString());
    EXPECT_EQ(kBack.toByteArray(), kText);

    // A record of an earlier Launcher names no file; a name a record could
    // not have written is taken as unknown. Both read.
    ModuleList kEarlier;
    // A record without file attributes still reads, with an empty file name.
    ASSERT_TRUE(parseRecord(compressRecord(kRecordText), &kEarlier));
    EXPECT_EQ(kEarlier.value(QStringLiteral("App"))->getFileName(), QString());
    ModuleList kOdd;
    // A stored file name containing a path, such as ../x, is read as unknown rather than rejected.
    ASSERT_TRUE(parseRecord(compressRecord(QByteArray(kRecordText).replace("option=\"none\"/>",
        "option=\"none\" file=\"../x\"/>")), &kOdd));
    EXPECT_EQ(kOdd.value(QStringLiteral("App"))->getFileName(), QString());
}
