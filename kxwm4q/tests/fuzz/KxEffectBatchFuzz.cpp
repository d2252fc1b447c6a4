// Fuzz target: effect batch files. A batch that loads keeps its records
// through a save and a second load. The records are not run: they name files
// to read and write anywhere, which a fuzzer has no business doing.
#include "KxFuzzQt.h"

#include "KxQFileEffectBatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::StartQtExtension();
    const std::string kFile = KxFuzz::ScratchFolder::Write("batch.xml", aucData, uiSize);
    KxWm4::QFileEffectBatch kBatch;
    if (!kBatch.Load(kFile, true))
    {
        return 0;
    }
    for (int i = 0; i < kBatch.GetQuantity(); i++)
    {
        kBatch.Get(i);
    }
    const std::string kCopy = KxFuzz::ScratchFolder::File("copy.xml");
    KX_FUZZ_CHECK(kBatch.Save(kCopy));
    KxWm4::QFileEffectBatch kAgain;
    KX_FUZZ_CHECK(kAgain.Load(kCopy, true));
    KX_FUZZ_CHECK(kAgain.GetQuantity() == kBatch.GetQuantity());
    for (int i = 0; i < kBatch.GetQuantity(); i++)
    {
        const KxWm4::QFileEffectBatch::Desc& rkA = kBatch.Get(i);
        const KxWm4::QFileEffectBatch::Desc& rkB = kAgain.Get(i);
        KX_FUZZ_CHECK(rkA.sPath == rkB.sPath && rkA.sEffect == rkB.sEffect
            && rkA.sSrc == rkB.sSrc && rkA.sDst == rkB.sDst);
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-two.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kxxbatch>\n <batch>\n"
        "  <path>/data/models</path>\n  <kxx>gold.kxx</kxx>\n  <src>frames/head.wmof</src>\n"
        "  <dst></dst>\n </batch>\n <batch>\n  <path></path>\n  <kxx>a b.kxx</kxx>\n"
        "  <src>h\xc3\xa9" "ad.kxof</src>\n  <dst>out &amp; more.wmof</dst>\n </batch>\n</kxxbatch>\n");
    KxFuzz::WriteSeed(acFolder, "seed-empty.xml", "<kxxbatch/>");
}
