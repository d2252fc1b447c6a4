/*
 * Keeps a process-wide list of search folders, which GetPath tries in insertion order before the
 * bare name. Each candidate is probed without creating or truncating anything. The file also loads
 * whole files into a new[] buffer or a vector, wraps fopen, fprintf and fclose with null checks,
 * and reads time from a clock that can be replaced. The folder list and the clock live in
 * function-local statics, so they start empty and null on first use, and GetPath's answer sits in
 * one static string that the next call overwrites.
 */
#include "Wm4System.h"

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Wm4
{

namespace
{
std::vector<std::string>& Directories()
{
    // Each entry ends with '/' (WithSlash) and appears only once, because InsertDirectory refuses
    // duplicates.
    static std::vector<std::string> s_kDirectories;
    return s_kDirectories;
}

System::Clock& CurrentClock()
{
    // While null, GetTime falls back to steady_clock.
    static System::Clock s_oClock = nullptr;
    return s_oClock;
}

std::string WithSlash(const char* acDirectory)
{
    std::string kDir(acDirectory);
    // For example, "data" becomes "data/" and "data/" stays as it is, but "" becomes "/", which is
    // why both callers reject empty names.
    if (kDir.empty() || kDir.back() != '/')
    {
        kDir += '/';
    }
    return kDir;
}

bool IsRegularFile(const std::string& rkPath)
{
    struct stat kStat;
    return stat(rkPath.c_str(), &kStat) == 0 && S_ISREG(kStat.st_mode);
}

bool Exists(const std::string& rkPath)
{
    struct stat kStat;
    return stat(rkPath.c_str(), &kStat) == 0;
}

// Whether the file would open in the mode. Probing never creates or
// truncates anything: a write probe checks the file's (or, for a new file,
// its folder's) permission instead of opening it for writing.
bool Opens(const std::string& rkPath, int eMode)
{
    switch (eMode)
    {
    case System::SM_READ:
    case System::SM_READ_WRITE:
    {
        if (!IsRegularFile(rkPath))
        {
            return false;
        }
        // Opening with "r+b" tests read-write permission without truncating, unlike "w".
        FILE* pkFile = fopen(rkPath.c_str(), eMode == System::SM_READ ? "rb" : "r+b");
        if (!pkFile)
        {
            return false;
        }
        fclose(pkFile);
        return true;
    }
    case System::SM_WRITE:
    {
        if (Exists(rkPath))
        {
            // An existing folder or device is refused even when it is writable.
            return IsRegularFile(rkPath) && access(rkPath.c_str(), W_OK) == 0;
        }
        std::string::size_type uiSlash = rkPath.rfind('/');
        // Creating an entry needs write and search rights on the parent: "a/b.txt" checks "a",
        // "b.txt" checks ".", and "/b.txt" checks "/".
        std::string kFolder = uiSlash == std::string::npos ? std::string(".")
            : (uiSlash == 0 ? std::string("/") : rkPath.substr(0, uiSlash));
        struct stat kStat;
        return stat(kFolder.c_str(), &kStat) == 0 && S_ISDIR(kStat.st_mode)
            && access(kFolder.c_str(), W_OK | X_OK) == 0;
    }
    default:
        return false;
    }
}
}

void System::Initialize()
{
}

void System::Terminate()
{
    RemoveAllDirectories();
}

bool System::InsertDirectory(const char* acDirectory)
{
    // An empty name would become "/", the root folder.
    if (!acDirectory || !*acDirectory)
    {
        return false;
    }
    std::string kDir = WithSlash(acDirectory);
    // Names are compared as strings after the slash is added, so "data" and "data/" match, while
    // "./data/" is a different entry.
    for (const std::string& rkEntry : Directories())
    {
        if (rkEntry == kDir)
        {
            return false;
        }
    }
    Directories().push_back(kDir);
    return true;
}

bool System::RemoveDirectory(const char* acDirectory)
{
    if (!acDirectory || !*acDirectory)
    {
        return false;
    }
    std::string kDir = WithSlash(acDirectory);
    std::vector<std::string>& rkDirs = Directories();
    for (auto it = rkDirs.begin(); it != rkDirs.end(); ++it)
    {
        if (*it == kDir)
        {
            // The iterator is invalid after erase, so the loop returns at once; at most one match
            // can exist.
            rkDirs.erase(it);
            return true;
        }
    }
    return false;
}

void System::RemoveAllDirectories()
{
    Directories().clear();
}

int System::GetDirectoryQuantity()
{
    return (int)Directories().size();
}

const char* System::GetDirectory(int i)
{
    const std::vector<std::string>& rkDirs = Directories();
    // The returned pointer stays valid only until the list changes.
    if (i < 0 || i >= (int)rkDirs.size())
    {
        return nullptr;
    }
    return rkDirs[i].c_str();
}

const char* System::GetPath(const char* acFilename, int eMode)
{
    // The returned pointer stays valid only until the next GetPath call replaces this string.
    static std::string s_kPath;
    if (!acFilename || !*acFilename)
    {
        return nullptr;
    }
    // Absolute names skip the search folders; relative ones are tried in each folder, then against
    // the current folder.
    if (acFilename[0] != '/')
    {
        for (const std::string& rkDir : Directories())
        {
            std::string kCandidate = rkDir + acFilename;
            if (Opens(kCandidate, eMode))
            {
                s_kPath = kCandidate;
                return s_kPath.c_str();
            }
        }
    }
    if (Opens(acFilename, eMode))
    {
        s_kPath = acFilename;
        return s_kPath.c_str();
    }
    return nullptr;
}

namespace
{

// Reads a whole regular file into the storage pfnStorage gives for its
// size; false when the file cannot be read.
template <typename Storage>
bool ReadWholeFile(const char* acFilename, Storage pfnStorage)
{
    if (!acFilename || !IsRegularFile(acFilename))
    {
        return false;
    }
    FILE* pkFile = fopen(acFilename, "rb");
    if (!pkFile)
    {
        return false;
    }
    if (fseek(pkFile, 0, SEEK_END) != 0)
    {
        fclose(pkFile);
        return false;
    }
    long lSize = ftell(pkFile);
    // The upper bound keeps the size representable in Load's int riSize.
    if (lSize < 0 || lSize > 0x7fffffffL || fseek(pkFile, 0, SEEK_SET) != 0)
    {
        fclose(pkFile);
        return false;
    }
    char* acBuffer = pfnStorage((size_t)lSize);
    // A zero-length file skips fread and still succeeds, since 0 == 0.
    size_t uRead = lSize > 0 ? fread(acBuffer, 1, (size_t)lSize, pkFile) : 0;
    fclose(pkFile);
    return uRead == (size_t)lSize;
}

}

bool System::Load(const char* acFilename, char*& racBuffer, int& riSize)
{
    racBuffer = nullptr;
    riSize = 0;
    char* acBuffer = nullptr;
    size_t uSize = 0;
    bool bRead = ReadWholeFile(acFilename, [&](size_t uBytes) {
        uSize = uBytes;
        // At least one byte is allocated, so an empty file still hands back a non-null buffer for
        // the caller to delete[].
        acBuffer = new char[uBytes > 0 ? uBytes : 1];
        return acBuffer;
    });
    if (!bRead)
    {
        // This frees a buffer left by a short read; if allocation never happened, acBuffer is
        // still null and delete[] does nothing.
        delete[] acBuffer;
        return false;
    }
    racBuffer = acBuffer;
    riSize = (int)uSize;
    return true;
}

bool System::Load(const char* acFilename, std::vector<char>& rkBuffer)
{
    bool bRead = ReadWholeFile(acFilename, [&](size_t uBytes) {
        rkBuffer.resize(uBytes);
        return rkBuffer.data();
    });
    if (!bRead)
    {
        // clear keeps the vector's capacity for the next Load.
        rkBuffer.clear();
    }
    return bRead;
}

FILE* System::Fopen(const char* acFilename, const char* acMode)
{
    if (!acFilename || !acMode)
    {
        return nullptr;
    }
    // Text and binary modes are the same here; drop the Windows 't'.
    std::string kMode;
    // For example, "wt" becomes "w" and "rt+" becomes "r+".
    for (const char* pc = acMode; *pc; ++pc)
    {
        if (*pc != 't')
        {
            kMode += *pc;
        }
    }
    return fopen(acFilename, kMode.c_str());
}

int System::Fprintf(FILE* pkFile, const char* acFormat, ...)
{
    if (!pkFile || !acFormat)
    {
        return -1;
    }
    va_list kArgs;
    va_start(kArgs, acFormat);
    int iResult = vfprintf(pkFile, acFormat, kArgs);
    va_end(kArgs);
    return iResult;
}

int System::Fclose(FILE* pkFile)
{
    // fclose is never called on null; EOF matches fclose's own failure value.
    return pkFile ? fclose(pkFile) : EOF;
}

double System::GetTime()
{
    if (CurrentClock())
    {
        return CurrentClock()();
    }
    using namespace std::chrono;
    // The epoch is unspecified, so only differences between two calls mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void System::SetClock(Clock oClock)
{
    CurrentClock() = oClock;
}

}
