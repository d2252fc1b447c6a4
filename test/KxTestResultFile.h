// The answer file of the capability test program.
#pragma once

namespace Kx
{

// Writes exactly the bytes of acWord (no line end) into a new file of the
// folder of acFileName and renames it to acFileName, so that the name then
// holds this answer whatever it held before: a read-only file, a named pipe
// or a symbolic link is replaced, not written through or followed. False,
// leaving the name as it was, when the new file cannot be written or moved
// (a folder in the way, a folder without write access).
bool WriteTestResult(const char* acFileName, const char* acWord);

}
