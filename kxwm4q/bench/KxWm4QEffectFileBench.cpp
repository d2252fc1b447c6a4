// Effect-file timings (run by hand, not a test):
//   - applying one file that adds N lights to one node, N from a thousand to
//     the 167,770 that fill the largest file read: the time per light stays
//     flat (attaching a light is constant time);
//   - a small file that includes one 8 MiB file of lights 300 times: the
//     bytes one application may apply bound the work (about four
//     applications), and the included file is parsed once.
// Run with --benchmark_repetitions=5.
#include "KxLogHandler.h"
#include "KxQFileEffectParser.h"

#include "Wm4Main.h"
#include "Wm4Node.h"
#include "Wm4System.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

const char* const s_acLight = "<light cmd=\"a\"><type>LT_AMBIENT</type></light>";

// A temporary folder on the search path, removed at exit.
class Folder
{
public:
    static Folder& Get()
    {
        static Folder s_kFolder;
        return s_kFolder;
    }

    // Writes the file (once per name) and gives its path.
    std::string Write(const std::string& rkName, const std::string& rkText)
    {
        const std::string kPath = m_kPath + rkName;
        std::ofstream(kPath, std::ios::binary) << rkText;
        return kPath;
    }

private:
    Folder()
    {
        char acTemplate[] = "/tmp/kxeffectbench.XXXXXX";
        m_kPath = std::string(mkdtemp(acTemplate)) + "/";
        Wm4::System::InsertDirectory(m_kPath.c_str());
    }
    ~Folder()
    {
        Wm4::System::RemoveDirectory(m_kPath.c_str());
        std::error_code kError;
        std::filesystem::remove_all(m_kPath, kError);
    }

    std::string m_kPath;
};

// An effect file adding iLights lights to the object it is applied to.
std::string LightsFile(int iLights)
{
    std::string kText = "<kxx>\n<spatial>";
    kText.reserve(kText.size() + (size_t)iLights * 48 + 32);
    for (int i = 0; i < iLights; i++)
    {
        kText += s_acLight;
    }
    return kText + "</spatial>\n</kxx>\n";
}

void BM_ApplyLights(benchmark::State& rkState)
{
    const int iLights = (int)rkState.range(0);
    const std::string kPath =
        Folder::Get().Write("lights" + std::to_string(iLights) + ".kxx", LightsFile(iLights));
    KxWm4::QFileEffectParser kParser;
    if (!kParser.Load(kPath, true))
    {
        rkState.SkipWithError("the file does not load");
        return;
    }
    for (auto _ : rkState)
    {
        rkState.PauseTiming();
        Wm4::NodePtr spkNode = new Wm4::Node;
        rkState.ResumeTiming();
        kParser.ApplyTo(spkNode);
        if (spkNode->GetLightQuantity() != iLights)
        {
            rkState.SkipWithError("not every light was attached");
            return;
        }
        rkState.PauseTiming();
        spkNode = nullptr;
        rkState.ResumeTiming();
    }
    rkState.SetItemsProcessed(rkState.iterations() * iLights);
    rkState.SetComplexityN(iLights);
}
BENCHMARK(BM_ApplyLights)
    ->Arg(1 << 10)
    ->Arg(1 << 13)
    ->Arg(1 << 16)
    ->Arg(167770)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_IncludeFanOut(benchmark::State& rkState)
{
    // The largest file read, filled with lights.
    const int iLights = (8 * 1024 * 1024 - 64) / (int)std::string(s_acLight).size();
    Folder::Get().Write("big.kxx", LightsFile(iLights));
    std::string kIncludes;
    for (int i = 0; i < 300; i++)
    {
        kIncludes += "<inline url=\"big.kxx\"/>";
    }
    const std::string kPath =
        Folder::Get().Write("fan.kxx", "<kxx>\n<spatial>" + kIncludes + "</spatial>\n</kxx>\n");
    KxWm4::QFileEffectParser kParser;
    if (!kParser.Load(kPath, true))
    {
        rkState.SkipWithError("the file does not load");
        return;
    }
    int iAttached = 0;
    for (auto _ : rkState)
    {
        Wm4::NodePtr spkNode = new Wm4::Node;
        kParser.ApplyTo(spkNode);
        iAttached = spkNode->GetLightQuantity();
    }
    rkState.counters["lights"] = iAttached;
    rkState.counters["applications"] = (double)iAttached / iLights;
}
BENCHMARK(BM_IncludeFanOut)->Unit(benchmark::kMillisecond)->Iterations(1);

}

int main(int iArgc, char** aacArgv)
{
    Wm4::System::Initialize();
    Wm4::Main::Initialize();
    // The refused includes are logged; only failures of the run are shown.
    KxWm4::LogHandler::Get()->SetMinLevel(4);
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Wm4::Main::Terminate();
    return 0;
}
