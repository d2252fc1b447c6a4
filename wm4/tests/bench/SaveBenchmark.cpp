// System::Save against the plain C save of the same bytes (write, fsync,
// rename, fsync of the folder), in folders of 0, 10,000 and 100,000 other
// files: a save's cost must not grow with the size of its folder. Two
// kinds: one file saved over and over, and a new file each time (what
// writing a sequence of files does). Every save's result is read back.
// The folders are made under KX_BENCH_SAVE_DIR, else TMPDIR, else /tmp.
#include <benchmark/benchmark.h>

#include "Wm4System.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One folder per size, filled with that many small files, removed at exit.
class Folders
{
public:
    ~Folders()
    {
        for (const auto& rkFolder : m_kFolders)
        {
            const std::string kCommand = "rm -rf '" + rkFolder.second + "'";
            if (system(kCommand.c_str()) != 0)
            {
                fprintf(stderr, "cannot remove %s\n", rkFolder.second.c_str());
            }
        }
    }

    // Empty on failure.
    std::string Get(int iFiles)
    {
        auto kFound = m_kFolders.find(iFiles);
        if (kFound != m_kFolders.end())
        {
            return kFound->second;
        }
        const char* acParent = getenv("KX_BENCH_SAVE_DIR");
        acParent = acParent ? acParent : getenv("TMPDIR");
        std::string kTemplate = std::string(acParent ? acParent : "/tmp") + "/savebenchXXXXXX";
        std::vector<char> kName(kTemplate.begin(), kTemplate.end());
        kName.push_back('\0');
        if (!mkdtemp(kName.data()))
        {
            return std::string();
        }
        const std::string kFolder = kName.data();
        m_kFolders[iFiles] = kFolder;
        for (int i = 0; i < iFiles; i++)
        {
            const std::string kFile = kFolder + "/other-" + std::to_string(i) + ".txt";
            int iFile = open(kFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (iFile < 0 || write(iFile, "x", 1) != 1)
            {
                return std::string();
            }
            close(iFile);
        }
        return kFolder;
    }

private:
    std::map<int, std::string> m_kFolders;
};

Folders& TheFolders()
{
    static Folders s_kFolders;
    return s_kFolders;
}

std::string ReadAll(const std::string& rkPath)
{
    std::ifstream kFile(rkPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(kFile), std::istreambuf_iterator<char>());
}

// 4 KiB of text whose first line numbers the save.
std::string Content(long long llSave)
{
    std::string kText = "save " + std::to_string(llSave) + "\n";
    kText.resize(4096, 'c');
    return kText;
}

// The plain C save: a temporary file written, flushed and renamed over the
// file, then the folder flushed.
bool PlainSave(const std::string& rkFolder, const std::string& rkName, const std::string& rkBytes)
{
    const std::string kPath = rkFolder + "/" + rkName;
    const std::string kTemporary = rkFolder + "/." + rkName + ".plain";
    int iFile = open(kTemporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (iFile < 0)
    {
        return false;
    }
    bool bDone = write(iFile, rkBytes.data(), rkBytes.size()) == (ssize_t)rkBytes.size()
        && fsync(iFile) == 0;
    bDone = close(iFile) == 0 && bDone && rename(kTemporary.c_str(), kPath.c_str()) == 0;
    int iFolder = open(rkFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bDone = bDone && iFolder >= 0 && fsync(iFolder) == 0;
    if (iFolder >= 0)
    {
        close(iFolder);
    }
    return bDone;
}

bool OurSave(const std::string& rkFolder, const std::string& rkName, const std::string& rkBytes)
{
    const std::string kPath = rkFolder + "/" + rkName;
    return Wm4::System::Save(kPath.c_str(), rkBytes.data(), (int)rkBytes.size());
}

double ProcessCpuSeconds()
{
    timespec kTime;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &kTime);
    return static_cast<double>(kTime.tv_sec) + 1e-9 * static_cast<double>(kTime.tv_nsec);
}

typedef bool (*SaveFunction)(const std::string&, const std::string&, const std::string&);

// range(0): the other files in the folder. bNew: each save makes a new
// file (removed after the run), else one file is saved over.
void RunSaves(benchmark::State& rkState, SaveFunction oSave, bool bNew)
{
    const std::string kFolder = TheFolders().Get((int)rkState.range(0));
    if (kFolder.empty())
    {
        rkState.SkipWithError("cannot make the folder");
        return;
    }
    long long llSave = 0;
    std::vector<std::string> kMade;
    const double dStart = ProcessCpuSeconds();
    for (auto _ : rkState)
    {
        const std::string kName = bNew ? "new-" + std::to_string(llSave) + ".txt" : "saved.txt";
        if (!oSave(kFolder, kName, Content(llSave)))
        {
            rkState.SkipWithError("a save failed");
            break;
        }
        if (bNew)
        {
            kMade.push_back(kName);
        }
        llSave++;
    }
    rkState.counters["proc_cpu"] = benchmark::Counter(ProcessCpuSeconds() - dStart,
        benchmark::Counter::kAvgIterations);
    // Every file made holds its own content; the one saved over the last.
    bool bWhole = true;
    if (bNew)
    {
        for (size_t i = 0; i < kMade.size(); i++)
        {
            bWhole = bWhole && ReadAll(kFolder + "/" + kMade[i]) == Content((long long)i);
            unlink((kFolder + "/" + kMade[i]).c_str());
        }
    }
    else if (llSave > 0)
    {
        bWhole = ReadAll(kFolder + "/saved.txt") == Content(llSave - 1);
    }
    if (!bWhole)
    {
        rkState.SkipWithError("a file does not hold what was saved");
    }
}

void BM_Save(benchmark::State& rkState)
{
    RunSaves(rkState, OurSave, false);
}

void BM_PlainSave(benchmark::State& rkState)
{
    RunSaves(rkState, PlainSave, false);
}

void BM_SaveNew(benchmark::State& rkState)
{
    RunSaves(rkState, OurSave, true);
}

void BM_PlainSaveNew(benchmark::State& rkState)
{
    RunSaves(rkState, PlainSave, true);
}

}

#define SAVE_BENCHMARK(NAME) \
    BENCHMARK(NAME)->Arg(0)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMicrosecond)
SAVE_BENCHMARK(BM_Save);
SAVE_BENCHMARK(BM_PlainSave);
SAVE_BENCHMARK(BM_SaveNew);
SAVE_BENCHMARK(BM_PlainSaveNew);

BENCHMARK_MAIN();
