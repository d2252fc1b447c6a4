// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every regular file of every folder named there (in name order),
// goes once through LLVMFuzzerTestOneInput. A crash or a failed check in the
// target ends the program like any test failure; an unreadable or missing
// corpus folder fails too, so a lost corpus does not pass silently.
//
//   <target> --write-seeds <folder>   writes the target's seed inputs (made
//                                     by the code) into the folder
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* piArgc, char*** paacArgv);
// Defined by the targets that make their seeds.
extern "C" __attribute__((weak)) void KxFuzzWriteSeeds(const char* acFolder);

int main(int iArgc, char** aacArgv)
{
    if (iArgc == 3 && std::string(aacArgv[1]) == "--write-seeds")
    {
        if (!KxFuzzWriteSeeds)
        {
            std::fprintf(stderr, "this target makes no seeds\n");
            return 1;
        }
        std::filesystem::create_directories(aacArgv[2]);
        KxFuzzWriteSeeds(aacArgv[2]);
        return 0;
    }
    if (LLVMFuzzerInitialize)
    {
        LLVMFuzzerInitialize(&iArgc, &aacArgv);
    }
    std::vector<std::filesystem::path> kFiles;
    for (int i = 1; i < iArgc; i++)
    {
        const std::filesystem::path kPath(aacArgv[i]);
        std::error_code kError;
        if (std::filesystem::is_directory(kPath, kError))
        {
            std::vector<std::filesystem::path> kFolder;
            for (const auto& rkEntry : std::filesystem::directory_iterator(kPath, kError))
            {
                if (rkEntry.is_regular_file())
                {
                    kFolder.push_back(rkEntry.path());
                }
            }
            std::sort(kFolder.begin(), kFolder.end());
            if (kError || kFolder.empty())
            {
                std::fprintf(stderr, "%s: no inputs\n", aacArgv[i]);
                return 1;
            }
            kFiles.insert(kFiles.end(), kFolder.begin(), kFolder.end());
        }
        else if (std::filesystem::is_regular_file(kPath, kError))
        {
            kFiles.push_back(kPath);
        }
        else
        {
            std::fprintf(stderr, "%s: not found\n", aacArgv[i]);
            return 1;
        }
    }
    for (const auto& rkFile : kFiles)
    {
        std::ifstream kIn(rkFile, std::ios::binary);
        std::vector<char> kBytes((std::istreambuf_iterator<char>(kIn)),
            std::istreambuf_iterator<char>());
        if (!kIn.good() && !kIn.eof())
        {
            std::fprintf(stderr, "%s: cannot be read\n", rkFile.c_str());
            return 1;
        }
        // A copy of exactly the input's size, so reads past its end show
        // under a memory checker as they would under the fuzzer.
        std::vector<uint8_t> kInput(kBytes.begin(), kBytes.end());
        uint8_t* aucData = kInput.empty() ? nullptr : kInput.data();
        LLVMFuzzerTestOneInput(aucData, kInput.size());
    }
    std::printf("%zu inputs replayed\n", kFiles.size());
    return 0;
}
