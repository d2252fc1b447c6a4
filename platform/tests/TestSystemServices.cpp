/*
 * Tests the platform helpers: the operating-system name derived from kernel and CPU, free disk
 * space for paths that may not exist yet, environment lookups with a case-insensitive fallback and
 * path cleaning, random file names that avoid existing files, and private folders created with
 * mode 0700. Each test drives the helpers with real temporary folders and the real process
 * environment, so the results depend on the build machine as well as on the code.
 */
#include "KxSystemServices.h"
#include "PlatformTestUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kx::Platform;

TEST(SystemServices, OperatingSystemName)
{
    // Each case pairs a kernel and CPU string with the expected name; only linux on x86_64 yields
    // "linux", and every other pairing, including empty strings, must yield an empty name.
    struct Case { const char* kernel; const char* cpu; const char* name; };
    const Case akCases[] = {
        { "linux", "x86_64", "linux" },
        { "linux", "i386", "" },
        { "linux", "arm64", "" },
        { "winnt", "x86_64", "" },
        { "darwin", "x86_64", "" },
        { "", "", "" },
    };
    for (const Case& rkCase : akCases)
    {
        // Tags any failure with the pair, for example "winnt/x86_64", since the loop reports every
        // case under a single test.
        SCOPED_TRACE(std::string(rkCase.kernel) + "/" + rkCase.cpu);
        EXPECT_EQ(osNameFor(QLatin1String(rkCase.kernel), QLatin1String(rkCase.cpu)), QLatin1String(rkCase.name));
    }
    EXPECT_EQ(getOSName(), QStringLiteral("linux"));   // the machines we build on
}

// A path below the temporary folder that does not exist yet must report the free space of the
// nearest folder that does, and an empty path must report zero.
TEST(SystemServices, FreeSpaceOfTheNearestExistingFolder)
{
    QTemporaryDir kDir;
    const quint64 uHere = getFreeSpace(kDir.path());
    EXPECT_GT(uHere, 0u);
    const qint64 iExpected = QStorageInfo(kDir.path()).bytesAvailable();
    // Measured twice; allow for other writers in between.
    const quint64 uMissing = getFreeSpace(kDir.path() + QStringLiteral("/not/yet/made"));
    // The 64 MiB tolerance absorbs writes by other processes between the QStorageInfo reading and
    // the second getFreeSpace call.
    EXPECT_NEAR(double(uMissing), double(iExpected), 64.0 * 1024 * 1024);
    EXPECT_EQ(getFreeSpace(QString()), 0u);
}

// Each ScopedEnv sets its variable for the rest of the scope, so the inner KXTESTPROGRAMFILES
// disappears again at the closing brace.
TEST(SystemServices, EnvironmentValues)
{
    ScopedEnv kMixed("KxTestProgramFiles", "/opt/mixed");
    ScopedEnv kEquals("KX_TEST_EQUALS", "a=b=c");
    ScopedEnv kEmpty("KX_TEST_EMPTY", "");
    ScopedEnv kPath("KX_TEST_PATH", "/opt//pf/./x/../");

    EXPECT_EQ(getEnv(QStringLiteral("KxTestProgramFiles")), QStringLiteral("/opt/mixed"));
    // Another case finds it when no variable has exactly that name.
    EXPECT_EQ(getEnv(QStringLiteral("KXTESTPROGRAMFILES")), QStringLiteral("/opt/mixed"));
    {
        // With both spellings set, each name must find its own exact match; the case-insensitive
        // lookup is only a fallback.
        ScopedEnv kExact("KXTESTPROGRAMFILES", "/opt/exact");
        EXPECT_EQ(getEnv(QStringLiteral("KXTESTPROGRAMFILES")), QStringLiteral("/opt/exact"));
        EXPECT_EQ(getEnv(QStringLiteral("KxTestProgramFiles")), QStringLiteral("/opt/mixed"));
    }
    // The whole value, also after a second "=".
    EXPECT_EQ(getEnv(QStringLiteral("KX_TEST_EQUALS")), QStringLiteral("a=b=c"));
    EXPECT_EQ(getEnv(QStringLiteral("KX_TEST_MISSING_VARIABLE")), QString());
    // A name that contains "=" must not match the start of a "NAME=value" entry such as
    // KX_TEST_EQUALS=a=b=c.
    EXPECT_EQ(getEnv(QStringLiteral("KX_TEST_EQUALS=a")), QString());
    EXPECT_EQ(getEnv(QString()), QString());

    // The value is cleaned: "/opt//pf/./x/../" loses the doubled slash, ".", "x/.." and the
    // trailing slash, leaving "/opt/pf".
    EXPECT_EQ(getEnvPath(QStringLiteral("KX_TEST_PATH"), QStringLiteral("/d")), QStringLiteral("/opt/pf"));
    // An empty value counts as unset, so the default is used, and the default is cleaned as well:
    // "/d//e/" becomes "/d/e".
    EXPECT_EQ(getEnvPath(QStringLiteral("KX_TEST_EMPTY"), QStringLiteral("/d//e/")), QStringLiteral("/d/e"));
    EXPECT_EQ(getEnvPath(QStringLiteral("KX_TEST_MISSING_VARIABLE"), QString()), QString());
}

TEST(SystemServices, RandomFileNames)
{
    QTemporaryDir kDir;
    const QRegularExpression kWithExtension(QStringLiteral("^[a-z0-9]{8}\\.tmp$"));
    const QRegularExpression kBare(QStringLiteral("^[a-z0-9]{8}$"));
    QSet<QString> kSeen;
    // Each name is turned into a real file before the next draw, so 200 distinct names also show
    // that a name already on disk is never handed out.
    for (int i = 0; i < 200; ++i)
    {
        const QString kName = randomFileName(kDir.path(), QStringLiteral("tmp"));
        EXPECT_TRUE(kWithExtension.match(kName).hasMatch()) << kName.toStdString();
        // Eight random characters plus ".tmp" gives twelve.
        EXPECT_EQ(kName.size(), 12);
        EXPECT_FALSE(QFileInfo::exists(kDir.filePath(kName)));
        kSeen.insert(kName);
        // Occupy it: later draws must not return it again.
        QFile kFile(kDir.filePath(kName));
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(kSeen.size(), 200);
    // An empty extension yields the bare eight characters with no trailing dot.
    const QString kBareName = randomFileName(kDir.path(), QString());
    EXPECT_TRUE(kBare.match(kBareName).hasMatch()) << kBareName.toStdString();
    // Every character of the alphabet can come out.
    QSet<QChar> kChars;
    // 400 names of eight characters give 3200 draws, enough for all 26 letters and 10 digits to
    // appear.
    for (int i = 0; i < 400; ++i)
        for (const QChar kChar : randomName())
            kChars.insert(kChar);
    EXPECT_EQ(kChars.size(), 36);
}

TEST(SystemServices, PrivateFoldersAreMadeWithMode0700)
{
    QTemporaryDir kDir;
    // Two calls with the same suffix must give two different folders in the same parent.
    const QString kFirst = createPrivateFolder(kDir.path(), QStringLiteral("kx.tmp"));
    const QString kSecond = createPrivateFolder(kDir.path(), QStringLiteral("kx.tmp"));
    ASSERT_FALSE(kFirst.isEmpty());
    ASSERT_FALSE(kSecond.isEmpty());
    EXPECT_NE(kFirst, kSecond);
    for (const QString& rkPath : { kFirst, kSecond })
    {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{8}\\.kx\\.tmp$"))
                        .match(QFileInfo(rkPath).fileName()).hasMatch());
        EXPECT_EQ(QFileInfo(rkPath).absolutePath(), QDir(kDir.path()).absolutePath());
        struct stat kStat;
        // lstat rather than stat, so that a symbolic link in place of the folder is seen as a link
        // and fails S_ISDIR.
        ASSERT_EQ(::lstat(QFile::encodeName(rkPath).constData(), &kStat), 0);
        EXPECT_TRUE(S_ISDIR(kStat.st_mode));
        EXPECT_EQ(kStat.st_mode & 07777, 0700u);
        EXPECT_EQ(kStat.st_uid, ::geteuid());
    }

    // Even with a umask that takes every bit away.
    const mode_t uOld = ::umask(0777);
    // The umask is restored right after this call so that it cannot affect later file creation in
    // the test process.
    const QString kMasked = createPrivateFolder(kDir.path(), QStringLiteral("kx.tmp"));
    ::umask(uOld);
    ASSERT_FALSE(kMasked.isEmpty());
    struct stat kMaskedStat;
    ASSERT_EQ(::lstat(QFile::encodeName(kMasked).constData(), &kMaskedStat), 0);
    EXPECT_EQ(kMaskedStat.st_mode & 07777, 0700u);

    // A parent folder that does not exist, or an empty parent, yields an empty string and no
    // folder.
    EXPECT_TRUE(createPrivateFolder(kDir.filePath(QStringLiteral("missing")), QStringLiteral("kx.tmp")).isEmpty());
    EXPECT_TRUE(createPrivateFolder(QString(), QStringLiteral("kx.tmp")).isEmpty());
}
