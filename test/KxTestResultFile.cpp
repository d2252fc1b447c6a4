#include "KxTestResultFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx
{

namespace
{

bool WriteAll(int iFile, const char* acData, size_t uiSize)
{
    while (uiSize > 0)
    {
        ssize_t iWritten = write(iFile, acData, uiSize);
        if (iWritten < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        acData += iWritten;
        uiSize -= (size_t)iWritten;
    }
    return true;
}

// A new plain file written in the same folder, then moved onto the name:
// the name itself is replaced, never what it points to.
bool ReplaceWithNewFile(const char* acFileName, const char* acWord)
{
    std::string kTemplate = std::string(acFileName) + ".XXXXXX";
    int iFile = mkstemp(&kTemplate[0]);
    if (iFile < 0)
    {
        return false;
    }
    bool bOk = fchmod(iFile, 0644) == 0 && WriteAll(iFile, acWord, std::strlen(acWord));
    bOk = (close(iFile) == 0) && bOk;
    if (!bOk || rename(kTemplate.c_str(), acFileName) != 0)
    {
        unlink(kTemplate.c_str());
        return false;
    }
    return true;
}

}

bool WriteTestResult(const char* acFileName, const char* acWord)
{
    if (!acFileName || !*acFileName || !acWord)
    {
        return false;
    }
    // Always a new file moved onto the name: whatever held the name before
    // (a read-only file, a pipe, a link) is replaced, never written through,
    // and a reader sees the whole answer or the previous file, not a part.
    return ReplaceWithNewFile(acFileName, acWord);
}

}
