// Helpers shared by the fuzz targets: checks that end the run the same way
// under libFuzzer and in the replay tests, a private scratch folder for
// parsers that only read files, and byte-level input splitting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

// A load that "succeeded" into a broken state: report and abort, which both
// libFuzzer and ctest see as a failure with the input at hand.
#define KX_FUZZ_CHECK(condition)                                                         \
    do                                                                                   \
    {                                                                                    \
        if (!(condition))                                                                \
        {                                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,        \
                #condition);                                                             \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace KxFuzz
{

// A folder of this process below the temporary folder, made on first use
// and removed at exit (the targets write the input there for parsers that
// read files).
class ScratchFolder
{
public:
    static const std::string& Path()
    {
        static ScratchFolder s_kFolder;
        return s_kFolder.m_kPath;
    }
    static std::string File(const std::string& rkName) { return Path() + "/" + rkName; }

    // Writes the bytes to the named file of the folder; its path.
    static std::string Write(const std::string& rkName, const uint8_t* aucData, size_t uiSize)
    {
        const std::string kPath = File(rkName);
        std::ofstream kOut(kPath, std::ios::binary | std::ios::trunc);
        if (uiSize > 0)
        {
            kOut.write(reinterpret_cast<const char*>(aucData), (std::streamsize)uiSize);
        }
        return kPath;
    }

private:
    ScratchFolder()
    {
        const char* acTemp = std::getenv("TMPDIR");
        std::string kTemplate = std::string(acTemp && *acTemp ? acTemp : "/tmp") + "/kxfuzz-XXXXXX";
        if (!mkdtemp(&kTemplate[0]))
        {
            std::perror("mkdtemp");
            std::abort();
        }
        m_kPath = kTemplate;
    }
    ~ScratchFolder()
    {
        std::error_code kError;
        std::filesystem::remove_all(m_kPath, kError);
    }
    std::string m_kPath;
};

// Writes a seed input into a folder (for KxFuzzWriteSeeds).
inline void WriteSeed(const char* acFolder, const std::string& rkName, const void* pvData,
    size_t uiSize)
{
    std::ofstream kOut(std::string(acFolder) + "/" + rkName, std::ios::binary | std::ios::trunc);
    kOut.write(static_cast<const char*>(pvData), (std::streamsize)uiSize);
    KX_FUZZ_CHECK(kOut.good());
}
inline void WriteSeed(const char* acFolder, const std::string& rkName, const std::string& rkData)
{
    WriteSeed(acFolder, rkName, rkData.data(), rkData.size());
}

// Takes the first byte of the input as a selector (0 for an empty input).
inline unsigned TakeSelector(const uint8_t*& raucData, size_t& ruiSize)
{
    if (ruiSize == 0)
    {
        return 0;
    }
    const unsigned uiSelector = raucData[0];
    raucData++;
    ruiSize--;
    return uiSelector;
}

}
