// Fuzz target: model files through KxWm4::ModelStream, by extension. The
// first byte picks the extension ("wmof", "kxof" or the "kxo" text); the
// rest is the file. A loaded model is dumped, updated, culled and drawn,
// written as a text dump and as a "wmof" file, and that file loads again.
#include "KxFuzzEnvironment.h"

#include "KxModelStream.h"

#include "FuzzSeedScenes.h"

namespace
{

const char* const s_aacExtensions[3] = {"wmof", "kxof", "kxo"};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::StartExtension();
    const int iFormat = (int)(KxFuzz::TakeSelector(aucData, uiSize) % 3);
    const std::string kFile = KxFuzz::ScratchFolder::Write(
        std::string("model.") + s_aacExtensions[iFormat], aucData, uiSize);
    KxWm4::ModelStream kStream;
    if (!kStream.Load(kFile.c_str(), true))
    {
        // A file whose objects refused their links fails but keeps them in
        // the stream, as the engine always did; callers go by the answer.
        return 0;
    }
    KX_FUZZ_CHECK(kStream.GetObjectCount() > 0);
    KxFuzz::ExerciseStream(kStream, iFormat == 1);
    KX_FUZZ_CHECK(kStream.Save(KxFuzz::ScratchFolder::File("dump.txt").c_str()));
    const std::string kCopy = KxFuzz::ScratchFolder::File("copy.wmof");
    KX_FUZZ_CHECK(kStream.Save(kCopy.c_str()));
    KxWm4::ModelStream kAgain;
    KX_FUZZ_CHECK(kAgain.Load(kCopy.c_str(), true));
    KX_FUZZ_CHECK(kAgain.GetObjectCount() == kStream.GetObjectCount());
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::StartExtension();
    for (int iKXOF = 0; iKXOF < 2; iKXOF++)
    {
        Wm4::ObjectPtr spkScene = KxFuzz::MakeSeedScene(1);
        std::vector<char> kBytes = KxFuzz::SaveSeed(spkScene, iKXOF != 0);
        KX_FUZZ_CHECK(!kBytes.empty());
        kBytes.insert(kBytes.begin(), (char)iKXOF);
        KxFuzz::WriteSeed(acFolder, iKXOF ? "seed-scene.kxof" : "seed-scene.wmof",
            kBytes.data(), kBytes.size());
    }
    const std::string kKXO = std::string(1, '\2') +
        "# a textured triangle\r\n"
        "v {\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n}\r\n"
        "f {\r\n0 1 2\r\n2 1 3\r\n}\r\n"
        "tv {\r\n0 0\r\n1 0\r\n0 1\r\n1 1\r\n}\r\n"
        "tf {\r\n0 0 1 2\r\n1 2 1 3\r\n}\r\n";
    KxFuzz::WriteSeed(acFolder, "seed-quad.kxo", kKXO);
    const std::string kBare = std::string(1, '\2') +
        "v {\r\n-1.5 2e1 +3\r\n0 0 0\r\n1 1 1\r\n}\r\nf {\r\n0 1 2\r\n}\r\n";
    KxFuzz::WriteSeed(acFolder, "seed-triangle.kxo", kBare);
}
