// Fuzz target: installation records ("config.dat": a zlib stream holding a
// module list). A record that reads is used as the Launcher uses it, then
// written to a file and read back.
#include "LauncherFuzzSupport.h"

#include "KxInstallRecord.h"

#include <QFile>

using namespace KxFuzz;
using namespace Kx::Installer::CoreAdapter::Application;

// Each input is fed both to uncompressRecord alone and to parseRecord, and the checks tie the two
// together: uncompressed text never exceeds RECORD_MAX_SIZE, and a record that parses must also
// have uncompressed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    QuietQt();
    const QByteArray kBytes(reinterpret_cast<const char*>(aucData), (int)uiSize);
    QByteArray kPlain;
    const bool bPlain = uncompressRecord(kBytes, &kPlain);
    KX_FUZZ_CHECK(!bPlain || kPlain.size() <= RECORD_MAX_SIZE);

    ModuleList kList;
    QString kError;
    if (!parseRecord(kBytes, &kList, &kError))
    {
        // A rejected record must leave the list empty and give a reason, so callers can rely on
        // either a full list or an explanation.
        KX_FUZZ_CHECK(kList.count() == 0 && !kError.isEmpty());
        return 0;
    }
    KX_FUZZ_CHECK(bPlain);
    ExerciseList(kList);

    const QString kFile = QString::fromStdString(ScratchFolder::File(RECORD_FILE_NAME));
    // The read-back runs only when the write succeeded, and the module names must come back in the
    // same order.
    if (writeRecord(kFile, kList))
    {
        ModuleList kAgain;
        KX_FUZZ_CHECK(readRecord(kFile, &kAgain));
        KX_FUZZ_CHECK(kAgain.names() == kList.names());
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    const QByteArray kList =
        "<modules app=\"1.2.2-20080916174700\" version=\"1.0.7-20080916174700\">\n"
        " <module name=\"Launcher\" version=\"1.5.2-20080916174700\" location=\"app\" "
        "destination=\"app\" size=\"100\" mode=\"folder\" option=\"updater\"/>\n"
        " <module name=\"App\" version=\"01.02.0002-20080916174700\" location=\"bin/linux/Corvex\" "
        "destination=\"bin\" size=\"2048\" mode=\"file\" option=\"none\"/>\n"
        "</modules>\n";
    // The seed is compressed so the fuzzer starts from an input that passes both uncompressRecord
    // and parseRecord.
    const QByteArray kRecord = compressRecord(kList);
    WriteSeed(acFolder, "seed-config.dat", kRecord.constData(), (size_t)kRecord.size());
}
