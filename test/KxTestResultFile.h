// The answer file of the capability test program.
#pragma once

namespace Kx
{

// Writes exactly the bytes of acWord (no line end) into the file
// acFileName of the current folder, replacing what it held. A name that
// is a symbolic link (or anything but a plain file) is not followed: a
// new plain file takes its place. False, writing nothing, when the file
// cannot be written.
bool WriteTestResult(const char* acFileName, const char* acWord);

}
