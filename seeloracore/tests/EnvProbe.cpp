// Writes "probe.txt" into the folder it was started in: the value of
// OMP_NUM_THREADS, the working folder and the argument count, one per line.
// The file appears whole (written under another name, then renamed).
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int iArgc, char**)
{
    char acCwd[4096];
    if (!getcwd(acCwd, sizeof(acCwd)))
    {
        return 1;
    }
    const char* acThreads = getenv("OMP_NUM_THREADS");
    FILE* pkFile = fopen("probe.txt.part", "w");
    if (!pkFile)
    {
        return 1;
    }
    fprintf(pkFile, "%s\n%s\n%d\n", acThreads ? acThreads : "(unset)", acCwd, iArgc - 1);
    if (fclose(pkFile) != 0)
    {
        return 1;
    }
    return rename("probe.txt.part", "probe.txt") == 0 ? 0 : 1;
}
