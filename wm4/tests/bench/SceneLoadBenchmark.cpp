// Load time of a scene file against its object count: one node holding N
// child nodes, read back from memory. Linear loading keeps the time per
// object flat from a thousand to a hundred thousand children.
#include <benchmark/benchmark.h>

#include "Wm4Main.h"
#include "Wm4Node.h"
#include "Wm4Stream.h"
#include "Wm4System.h"

#include <cstdlib>
#include <vector>

namespace
{

// Builds the scene once, outside the timed loop: a root with iChildren empty child nodes, saved to
// a memory buffer and copied into a vector. An empty vector means the save failed, and the caller
// turns that into a skip.
std::vector<char> MakeSceneFile(int iChildren)
{
    Wm4::NodePtr spkRoot = new Wm4::Node;
    for (int i = 0; i < iChildren; i++)
    {
        spkRoot->AttachChild(new Wm4::Node);
    }
    Wm4::Stream kStream;
    kStream.Insert(spkRoot);
    char* acBuffer = nullptr;
    int iSize = 0;
    if (!kStream.SaveToMemory(acBuffer, iSize))
    {
        return std::vector<char>();
    }
    std::vector<char> kFile(acBuffer, acBuffer + iSize);
    // SaveToMemory's buffer is released with delete[] once copied, so the returned vector holds
    // the only copy of the file.
    delete[] acBuffer;
    return kFile;
}

void BM_LoadSceneWithChildren(benchmark::State& rkState)
{
    const int iChildren = (int)rkState.range(0);
    const std::vector<char> kFile = MakeSceneFile(iChildren);
    if (kFile.empty())
    {
        rkState.SkipWithError("the scene cannot be saved");
        return;
    }
    // Each pass loads into a fresh Stream, so every pass times the whole read. Checking the child
    // count keeps a partial load from being timed as a success.
    for (auto _ : rkState)
    {
        Wm4::Stream kStream;
        bool bLoaded = kStream.LoadFromMemory(kFile.data(), (int)kFile.size());
        Wm4::Node* pkRoot = Wm4::DynamicCast<Wm4::Node>(kStream.GetObjectAt(0));
        if (!bLoaded || !pkRoot || pkRoot->GetUsed() != iChildren)
        {
            rkState.SkipWithError("the scene did not come back whole");
            return;
        }
    }
    // Each pass counts iChildren + 1 items, the root included. For example, 1000 children over 5
    // passes gives 5005 items, so the items-per-second rate is the per-object figure compared
    // across the three sizes.
    rkState.SetItemsProcessed(rkState.iterations() * (iChildren + 1));
    rkState.counters["bytes"] = (double)kFile.size();
}

BENCHMARK(BM_LoadSceneWithChildren)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}

int main(int iArgc, char** aacArgv)
{
    // Both start-ups run before any benchmark is registered or run, and Main::Terminate runs after
    // the last one.
    Wm4::System::Initialize();
    Wm4::Main::Initialize();
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Wm4::Main::Terminate();
    return 0;
}
