// Fuzz target: object files ("wmof" and "kxof") read from a byte buffer.
// The first byte picks the header (even: wmof, odd: kxof); a loaded file is
// dumped, looked up, updated, culled, drawn, saved and loaded again.
#include "FuzzScene.h"
#include "FuzzSeedScenes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::SceneEnvironment::Get();
    Wm4::Stream kStream;
    bool bKXOF = false;
    const bool bLoaded = KxFuzz::LoadStreamInput(aucData, uiSize, kStream, bKXOF);
    if (bLoaded)
    {
        KxFuzz::ExerciseStream(kStream, bKXOF);
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::SceneEnvironment::Get();
    for (int iScene = 0; iScene < 2; iScene++)
    {
        for (int iKXOF = 0; iKXOF < 2; iKXOF++)
        {
            Wm4::ObjectPtr spkScene = KxFuzz::MakeSeedScene(iScene);
            std::vector<char> kBytes = KxFuzz::SaveSeed(spkScene, iKXOF != 0);
            KX_FUZZ_CHECK(!kBytes.empty());
            kBytes.insert(kBytes.begin(), (char)iKXOF);
            KxFuzz::WriteSeed(acFolder,
                "seed-scene" + std::to_string(iScene) + (iKXOF ? ".kxof" : ".wmof"),
                kBytes.data(), kBytes.size());
        }
    }
}
