// The system-configuration store against links planted inside it, before
// and while keys are opened and written, and key paths with a trailing
// separator.
#include "KxSystemStore.h"
#include "PlatformTestUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <stdexcept>
#include <string>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kx::Platform::RegistryKey;

namespace {

class StoreLinkTest : public ::testing::Test
{
protected:
    StoreLinkTest()
        : m_kEnv("KX_SYSTEM_CONFIG_DIR", (m_kRoot.path() + QStringLiteral("/store")).toLocal8Bit())
    {
        QDir().mkpath(path(QStringLiteral("store")));
        QDir().mkpath(path(QStringLiteral("outside")));
        write(QStringLiteral("outside/target.conf"), "[General]\nprecious=1\n");
    }

    QString path(const QString& rkRelative) const { return m_kRoot.path() + QLatin1Char('/') + rkRelative; }
    QByteArray native(const QString& rkRelative) const { return QFile::encodeName(path(rkRelative)); }

    void write(const QString& rkRelative, const QByteArray& rkBytes)
    {
        QFile kFile(path(rkRelative));
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly)) << rkRelative.toStdString();
        kFile.write(rkBytes);
    }

    void link(const QString& rkTarget, const QString& rkRelative)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(path(rkTarget)).constData(), native(rkRelative).constData()), 0)
            << rkRelative.toStdString();
    }

    // Every entry below the folder with its content, links not followed.
    QStringList snapshot(const QString& rkRelative) const
    {
        QStringList kEntries;
        const QDir kBase(path(rkRelative));
        QDirIterator kIt(kBase.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (kIt.hasNext())
        {
            kIt.next();
            QString kEntry = kBase.relativeFilePath(kIt.filePath());
            if (kIt.fileInfo().isFile() && !kIt.fileInfo().isSymLink())
            {
                QFile kFile(kIt.filePath());
                kFile.open(QIODevice::ReadOnly);
                kEntry += QLatin1Char('=') + QString::fromUtf8(kFile.readAll());
            }
            kEntries << kEntry;
        }
        kEntries.sort();
        return kEntries;
    }

    static bool opens(const QString& rkPath)
    {
        try
        {
            RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, rkPath);
            return true;
        }
        catch (const std::exception& rkError)
        {
            EXPECT_STREQ(rkError.what(), "Can't access to registery");
            return false;
        }
    }

    QTemporaryDir m_kRoot;
    ScopedEnv m_kEnv;
};

QString readValue(const QString& rkFile, const QString& rkName)
{
    QSettings kStore(rkFile, QSettings::IniFormat);
    kStore.setIniCodec(QTextCodec::codecForName("UTF-8"));
    return kStore.value(rkName).toString();
}

} // namespace

TEST_F(StoreLinkTest, AKeyFileReplacedByALinkIsNeverWrittenThrough)
{
    RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\App"));
    ASSERT_TRUE(kKey.setValue(QStringLiteral("DisplayName"), QStringLiteral("App")));
    const QStringList kOutside = snapshot(QStringLiteral("outside"));

    // The key file becomes a link to a file outside the store once the key
    // is open.
    ASSERT_EQ(::unlink(native(QStringLiteral("store/Org/App.conf")).constData()), 0);
    link(QStringLiteral("outside/target.conf"), QStringLiteral("store/Org/App.conf"));
    EXPECT_FALSE(kKey.setValue(QStringLiteral("UninstallString"), QStringLiteral("\"/x\" -u")));
    kKey.deleteValue(QStringLiteral("precious"));
    EXPECT_EQ(snapshot(QStringLiteral("outside")), kOutside);
    // Opening it anew is refused; no temporary file stays behind.
    EXPECT_FALSE(opens(QStringLiteral("Org\\App")));
    EXPECT_EQ(QDir(path(QStringLiteral("store/Org"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{ QStringLiteral("App.conf") });

    // Written values replace the whole file and keep the others.
    ASSERT_EQ(::unlink(native(QStringLiteral("store/Org/App.conf")).constData()), 0);
    RegistryKey kAgain(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\App"));
    ASSERT_TRUE(kAgain.setValue(QStringLiteral("A"), QStringLiteral("1")));
    ASSERT_TRUE(kAgain.setValue(QStringLiteral("B"), QStringLiteral("2")));
    kAgain.deleteValue(QStringLiteral("A"));
    EXPECT_EQ(readValue(kAgain.GetFileName(), QStringLiteral("B")), QStringLiteral("2"));
    EXPECT_TRUE(readValue(kAgain.GetFileName(), QStringLiteral("A")).isEmpty());
}

TEST_F(StoreLinkTest, KeysBelowALinkedFolderAreNeitherMadeNorDeleted)
{
    // The outside folder looks like a part of the store.
    QDir().mkpath(path(QStringLiteral("outside/Sub")));
    write(QStringLiteral("outside/Victim.conf"), "[General]\nv=1\n");
    write(QStringLiteral("outside/Sub/Deep.conf"), "[General]\nd=1\n");
    const QStringList kOutside = snapshot(QStringLiteral("outside"));

    struct Case { const char* what; const char* linked; const char* key; };
    const Case akCases[] = {
        { "first part", "store/Org", "Org\\App" },
        { "first part, deeper key", "store/Org", "Org\\Sub\\Deep" },
        { "middle part", "store/Top/Org", "Top\\Org\\App" },
        { "key file", "store/Top/File.conf", "Top\\File" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.what);
        QDir().mkpath(QFileInfo(path(QLatin1String(rkCase.linked))).absolutePath());
        link(QString::fromLatin1(rkCase.linked).endsWith(QLatin1String(".conf")) ? QStringLiteral("outside/target.conf")
                                                                                : QStringLiteral("outside"),
             QLatin1String(rkCase.linked));
        EXPECT_FALSE(opens(QLatin1String(rkCase.key)));
        EXPECT_EQ(snapshot(QStringLiteral("outside")), kOutside);
        ::unlink(native(QLatin1String(rkCase.linked)).constData());
    }

    // A key opened while its folder was real, whose folder then becomes a
    // link: writing, deleting sub-keys and removing itself leave the outside
    // alone.
    RegistryKey kParent(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org"));
    RegistryKey kVictim(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Victim"));
    ASSERT_TRUE(QDir(path(QStringLiteral("store/Org"))).removeRecursively());
    link(QStringLiteral("outside"), QStringLiteral("store/Org"));
    EXPECT_FALSE(kVictim.setValue(QStringLiteral("x"), 1));
    kVictim.deleteValue(QStringLiteral("v"));
    kParent.deleteSubKey(QStringLiteral("Victim"));
    kParent.deleteSubKey(QStringLiteral("Sub"));
    EXPECT_FALSE(kVictim.removeSelf());
    EXPECT_EQ(snapshot(QStringLiteral("outside")), kOutside);
}

TEST_F(StoreLinkTest, KeysWrittenWhileAFolderIsSwappedForALinkStayInTheStore)
{
    // A writer swaps store/Org with a link to the outside folder, as fast as
    // it can, while keys below it are opened, written and removed.
    QDir().mkpath(path(QStringLiteral("store/Org")));
    link(QStringLiteral("outside"), QStringLiteral("swap"));
    const QStringList kOutside = snapshot(QStringLiteral("outside"));
    const QByteArray kOrg = native(QStringLiteral("store/Org"));
    const QByteArray kSwap = native(QStringLiteral("swap"));
    NameSwapper kWriter(kOrg, kSwap);
    kWriter.waitForSwaps(10, 2000);
    int iOpened = 0;
    QElapsedTimer kTimer;
    kTimer.start();
    // (On a loaded machine the swapper may win many rounds in a row: the
    // writes go on until one key was opened, for 10 s at most.)
    for (int i = 0; (i < 300 || iOpened == 0) && kTimer.elapsed() < 10000 && snapshot(QStringLiteral("outside")) == kOutside; ++i)
    {
        try
        {
            RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\App%1").arg(i));
            ++iOpened;
            kKey.setValue(QStringLiteral("precious"), i);
            kKey.deleteValue(QStringLiteral("precious"));
            RegistryKey kOrgKey(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org"));
            kOrgKey.deleteSubKey(QStringLiteral("target"));
            kKey.removeSelf();
        }
        catch (const std::exception&)
        {
        }
    }
    ASSERT_GT(kWriter.stop(), 0);
    EXPECT_GT(iOpened, 0);
    EXPECT_EQ(snapshot(QStringLiteral("outside")), kOutside);
}

TEST_F(StoreLinkTest, ATrailingSeparatorIsIgnored)
{
    struct Case { const char* path; const char* key; };
    const Case akCases[] = {
        { "SOFTWARE\\Org\\Uninstall\\", "SOFTWARE\\Org\\Uninstall" },
        { "SOFTWARE/Org/Uninstall/", "SOFTWARE\\Org\\Uninstall" },
        { "Top\\", "Top" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.path);
        RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QLatin1String(rkCase.path));
        EXPECT_EQ(kKey.GetPath(), QLatin1String(rkCase.key));
        EXPECT_EQ(kKey.GetFileName(), RegistryKey(RegistryKey::ROOT_LOCAL_MACHINE, QLatin1String(rkCase.key)).GetFileName());
    }
    // The uninstall entry's removal: the entry's values, then the entry
    // from the key above it, opened with its separator at the end.
    {
        RegistryKey kEntry(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Org\\Uninstall\\App"));
        ASSERT_TRUE(kEntry.setValue(QStringLiteral("DisplayName"), QStringLiteral("App")));
    }
    RegistryKey kUninstall(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Org\\Uninstall\\"));
    kUninstall.deleteSubKey(QStringLiteral("App"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("store/SOFTWARE/Org/Uninstall/App.conf"))));
    // Only one separator, and never a path of separators alone.
    for (const char* acPath : { "\\", "/", "Top\\\\", "\\\\", "Top\\/" })
    {
        SCOPED_TRACE(acPath);
        EXPECT_FALSE(opens(QLatin1String(acPath)));
    }
}
