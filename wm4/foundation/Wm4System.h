// Operating-system services of the engine layer: search folders, file
// helpers and the clock.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Wm4
{

class System
{
public:
    // Idempotent; Terminate clears the search folders.
    static void Initialize();
    static void Terminate();

    // Search folders. Entries are stored with a trailing "/" and compared
    // exactly. Inserting a duplicate or removing an absent folder is false.
    static bool InsertDirectory(const char* acDirectory);
    static bool RemoveDirectory(const char* acDirectory);
    static void RemoveAllDirectories();
    static int GetDirectoryQuantity();
    // Null when the index is out of range.
    static const char* GetDirectory(int i);

    enum
    {
        SM_READ,
        SM_WRITE,
        SM_READ_WRITE
    };

    // The first search folder + name that opens in the mode; failing that,
    // the name itself when it opens (absolute or relative to the current
    // folder). The answer lives in a static buffer. Null when nothing opens.
    // Probing creates and truncates nothing: a write probe is answered from
    // the permissions of the file, or of its folder for a new file.
    static const char* GetPath(const char* acFilename, int eMode);

    // Reads a whole file into a new[] buffer (not terminated). False when the
    // file cannot be read; the outputs are then null and 0.
    static bool Load(const char* acFilename, char*& racBuffer, int& riSize);
    // The same into rkBuffer, sized to the file; its storage is reused, so a
    // caller that keeps the vector reads many files without new allocations.
    // False (and rkBuffer empty) when the file cannot be read.
    static bool Load(const char* acFilename, std::vector<char>& rkBuffer);
    // Writes a buffer to a file. False on failure.
    static bool Save(const char* acFilename, const char* acBuffer, int iSize);

    static FILE* Fopen(const char* acFilename, const char* acMode);
    static int Fprintf(FILE* pkFile, const char* acFormat, ...)
        __attribute__((format(printf, 2, 3)));
    static int Fclose(FILE* pkFile);

    // Monotonic seconds. Tests may install their own clock; null restores
    // the monotonic one.
    typedef double (*Clock)();
    static double GetTime();
    static void SetClock(Clock oClock);
};

}
