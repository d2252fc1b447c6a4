// Fuzz target: the FTP loader's folder listings (LIST replies). Every entry
// kept must be safe to join to a local folder: a name that is not empty,
// not "." or "..", without a separator or a NUL; a file has no negative
// size.
#include "LauncherFuzzSupport.h"

#include "KxFTPModulesLoader.h"

using namespace Kx::Installer::Core::Loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aucData, size_t uiSize)
{
    KxFuzz::QuietQt();
    const QByteArray kText(reinterpret_cast<const char*>(aucData), (int)uiSize);
    bool bUnsafe = false;
    const QList<ListingEntry> kEntries = parseListing(kText, &bUnsafe);
    for (const ListingEntry& rkEntry : kEntries)
    {
        KX_FUZZ_CHECK(!rkEntry.name.isEmpty());
        KX_FUZZ_CHECK(rkEntry.name != QLatin1String(".") && rkEntry.name != QLatin1String(".."));
        KX_FUZZ_CHECK(!rkEntry.name.contains(QLatin1Char('/')));
        KX_FUZZ_CHECK(!rkEntry.name.contains(QLatin1Char('\\')));
        KX_FUZZ_CHECK(!rkEntry.name.contains(QChar(0)));
        KX_FUZZ_CHECK(rkEntry.isFolder != rkEntry.isFile);
        KX_FUZZ_CHECK(!rkEntry.isFile || rkEntry.size >= 0);
    }
    return 0;
}

extern "C" void KxFuzzWriteSeeds(const char* acFolder)
{
    KxFuzz::WriteSeed(acFolder, "seed-unix.txt",
        "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 .\r\n"
        "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 ..\r\n"
        "-rw-r--r--   1 owner    group        1234 Jan 01 00:00 a file.bin\r\n"
        "drwxr-xr-x   2 owner    group        4096 Mar 15  2008 sub\r\n"
        "lrwxrwxrwx   1 owner    group           4 Jan 01 00:00 link -> a\r\n"
        "total 12\r\n");
    KxFuzz::WriteSeed(acFolder, "seed-dos.txt",
        "01-01-08  12:00AM       <DIR>          sub\r\n"
        "03-15-08  03:04PM                 1234 a file.bin\r\n");
}
