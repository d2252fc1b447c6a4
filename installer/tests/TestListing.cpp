// Folder listings as servers write them: Unix and DOS forms, entries that
// are not fetched, and names that could lead outside their folder.
#include "ServicesTestSupport.h"

#include "KxFTPModulesLoader.h"

#include <gtest/gtest.h>

using Kx::Installer::Core::Loader::ListingEntry;
using Kx::Installer::Core::Loader::parseListing;

// Only regular files, folders and DOS entries are expected to survive, with their name (spaces
// included), folder flag and size. The ".", "..", link, device, "total" and unparseable lines give
// no entry. The 9876543210 size exceeds 32 bits and must come through whole.
TEST(Listing, FormsEntriesAndUnsafeNames)
{
    const QByteArray kText =
        "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 .\r\n"
        "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 ..\r\n"
        "-rw-r--r--   1 owner    group        1234 Mar 15 12:34 a file.bin\r\n"
        "drwxr-xr-x   3 1000     1000            0 Dec 31  2008 sub\r\n"
        "-rw-r--r--   1 ftp                   7 Jan  1 09:05 nogroup.txt\r\n"
        "lrwxrwxrwx   1 owner    group          11 Jan 01 00:00 link -> /etc/passwd\r\n"
        "crw-rw-rw-   1 owner    group        1, 3 Jan 01 00:00 device\r\n"
        "total 42\r\n"
        "garbage line\n"
        "01-02-08  03:04PM       <DIR>          dosdir\r\n"
        "01-02-2008  03:04       9876543210 dos file.bin\r\n";
    // The flag starts true, so the check below proves parseListing clears it and does not just
    // leave it untouched.
    bool bUnsafe = true;
    const QList<ListingEntry> kEntries = parseListing(kText, &bUnsafe);
    EXPECT_FALSE(bUnsafe);
    QStringList kSeen;
    for (const ListingEntry& rkEntry : kEntries)
        kSeen << QStringLiteral("%1|%2|%3").arg(rkEntry.name).arg(rkEntry.isFolder ? 'd' : 'f').arg(rkEntry.size);
    EXPECT_EQ(kSeen, QStringList() << QStringLiteral("a file.bin|f|1234") << QStringLiteral("sub|d|0")
        << QStringLiteral("nogroup.txt|f|7") << QStringLiteral("dosdir|d|0")
        << QStringLiteral("dos file.bin|f|9876543210"));

    // Each name climbs out with "..", holds a backslash or is absolute, in both Unix and DOS form;
    // each line must yield nothing and raise the flag.
    const char* const aacUnsafe[] = {
        "-rw-r--r--   1 owner    group           5 Jan 01 00:00 ../../escape\r\n",
        "-rw-r--r--   1 owner    group           5 Jan 01 00:00 a\\b\r\n",
        "-rw-r--r--   1 owner    group           5 Jan 01 00:00 /etc/passwd\r\n",
        "01-02-08  03:04PM                5 ..\\x\r\n",
    };
    for (const char* acLine : aacUnsafe)
    {
        SCOPED_TRACE(acLine);
        // The flag is reset each round so that a flag set by an earlier line cannot satisfy this
        // line's check.
        bUnsafe = false;
        EXPECT_TRUE(parseListing(acLine, &bUnsafe).isEmpty());
        EXPECT_TRUE(bUnsafe);
    }
    // The NUL is appended separately because a string literal would end at it.
    QByteArray kNul("-rw-r--r--   1 owner    group           5 Jan 01 00:00 a");
    kNul += '\0';
    kNul += "b\r\n";
    bUnsafe = false;
    EXPECT_TRUE(parseListing(kNul, &bUnsafe).isEmpty());
    EXPECT_TRUE(bUnsafe);
    // Listing 100000 empty lines must yield no entries; the flag is not checked after this call.
    EXPECT_TRUE(parseListing(QByteArray(100000, '\n'), &bUnsafe).isEmpty());
}
