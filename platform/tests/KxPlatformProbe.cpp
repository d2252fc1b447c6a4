// Runs one platform service and answers through its exit code (0 true,
// 1 false, 2 bad use), so tests can run it as another user.
#include "KxSystemStore.h"

#include <cstring>

int main(int iArgc, char** aacArgv)
{
    if (iArgc == 2 && std::strcmp(aacArgv[1], "testRegistry") == 0)
        return Kx::Platform::testRegistry() ? 0 : 1;
    return 2;
}
