/*
 * Tests RegistryKey, which stores each registry-style key as an INI ".conf" file below a
 * system-configuration folder taken from KX_SYSTEM_CONFIG_DIR. The fixture points that variable at
 * a fresh temporary folder, so every test starts with an empty store and can inspect the files
 * directly. The tests cover the folder choice, reading back values with QSettings, the rule that
 * only keys without sub-keys can be deleted, path validation that throws, and the write probe
 * testRegistry, both in this process and run as another user.
 */
#include "KxSystemStore.h"
#include "PlatformTestUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <stdexcept>

using Kx::Platform::RegistryKey;

namespace {

class SystemStoreTest : public ::testing::Test
{
protected:
    // m_kRoot is declared before m_kEnv, so the temporary folder already exists when its path is
    // put into the environment; swapping the two fields would read the path of a folder not yet
    // made.
    SystemStoreTest()
        : m_kEnv("KX_SYSTEM_CONFIG_DIR", m_kRoot.path().toLocal8Bit())
    {
    }

    QString path(const QString& rkRelative) const { return m_kRoot.path() + QLatin1Char('/') + rkRelative; }

    // Lists every entry in the store root, hidden ones included, so that tests can assert that
    // nothing was left behind.
    QStringList entries() const
    {
        QStringList kAll;
        QDir kDir(m_kRoot.path());
        for (const QFileInfo& rkInfo : kDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            kAll << rkInfo.fileName();
        return kAll;
    }

    QTemporaryDir m_kRoot;
    ScopedEnv m_kEnv;
};

// The debug lines written while it exists.
class DebugCapture
{
public:
    // The handler is a plain function with no object, so the static pointer is how it finds the
    // list; the previous handler is kept and put back by the destructor.
    DebugCapture() { ms_pkLines = &m_kLines; m_pfnOld = qInstallMessageHandler(&DebugCapture::handle); }
    ~DebugCapture() { qInstallMessageHandler(m_pfnOld); ms_pkLines = nullptr; }
    const QStringList& lines() const { return m_kLines; }

private:
    static void handle(QtMsgType eType, const QMessageLogContext&, const QString& rkText)
    {
        // Messages of other types are dropped, and so is everything after destruction, when the
        // pointer is null again.
        if (ms_pkLines && eType == QtDebugMsg)
            ms_pkLines->append(rkText);
    }

    QStringList m_kLines;
    QtMessageHandler m_pfnOld;
    static inline QStringList* ms_pkLines = nullptr;
};

QString readValue(const QString& rkFile, const QString& rkName)
{
    // The file is read independently of RegistryKey, with UTF-8, so that a non-ASCII value proves
    // what is actually on disk.
    QSettings kStore(rkFile, QSettings::IniFormat);
    kStore.setIniCodec(QTextCodec::codecForName("UTF-8"));
    return kStore.value(rkName).toString();
}

} // namespace

TEST_F(SystemStoreTest, FolderFollowsTheEnvironment)
{
    // The configured folder is reported in cleaned form; without the variable the store falls back
    // to "/etc/xdg".
    EXPECT_EQ(Kx::Platform::systemConfigFolder(), QDir::cleanPath(m_kRoot.path()));
    // The third argument makes ScopedEnv remove the variable instead of setting it to an empty
    // value.
    ScopedEnv kUnset("KX_SYSTEM_CONFIG_DIR", QByteArray(), true);
    EXPECT_EQ(Kx::Platform::systemConfigFolder(), QStringLiteral("/etc/xdg"));
}

TEST_F(SystemStoreTest, KeyIsAnIniFileThatHoldsItsValues)
{
    // Backslashes in the key path become folders, and opening the key creates its ".conf" file
    // right away.
    RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Seelora\\uninstall\\CorvexMirror"));
    const QString kFile = path(QStringLiteral("Seelora/uninstall/CorvexMirror.conf"));
    EXPECT_EQ(kKey.GetFileName(), kFile);
    EXPECT_TRUE(QFileInfo(kFile).isFile());

    const QString kCommand = QStringLiteral("\"/opt/Corvex Mirror/app/Launcher\" -u");
    ASSERT_TRUE(kKey.setValue(QStringLiteral("UninstallString"), kCommand));
    ASSERT_TRUE(kKey.setValue(QStringLiteral("DisplayName"), QString::fromUtf8("Corvex \xc3\xa8 Mirror")));
    // Integers are stored as their text, so the file holds "42".
    ASSERT_TRUE(kKey.setValue(QStringLiteral("Size"), 42));
    EXPECT_EQ(readValue(kFile, QStringLiteral("UninstallString")), kCommand);
    EXPECT_EQ(readValue(kFile, QStringLiteral("DisplayName")), QString::fromUtf8("Corvex \xc3\xa8 Mirror"));
    EXPECT_EQ(readValue(kFile, QStringLiteral("Size")), QStringLiteral("42"));

    // Opening an existing key keeps its values.
    {
        // Forward slashes name the same key, and reopening does not clear the values already
        // written.
        RegistryKey kAgain(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Seelora/uninstall/CorvexMirror"));
        EXPECT_EQ(readValue(kAgain.GetFileName(), QStringLiteral("DisplayName")),
                  QString::fromUtf8("Corvex \xc3\xa8 Mirror"));
        kAgain.deleteValue(QStringLiteral("DisplayName"));
        // Deleting a value that does not exist is simply a no-op.
        kAgain.deleteValue(QStringLiteral("Missing"));
    }
    EXPECT_TRUE(readValue(kFile, QStringLiteral("DisplayName")).isEmpty());
    EXPECT_EQ(readValue(kFile, QStringLiteral("UninstallString")), kCommand);

    // Value names that would make groups or paths are refused.
    EXPECT_FALSE(kKey.setValue(QStringLiteral("a/b"), 1));
    // A slash would make a QSettings group, and an empty name has no entry to write to.
    EXPECT_FALSE(kKey.setValue(QString(), 1));
}

TEST_F(SystemStoreTest, SubKeysAreDeletedOnlyWithoutSubKeysOfTheirOwn)
{
    RegistryKey kParent(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Uninstall"));
    { RegistryKey kLeaf(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Uninstall\\Leaf")); }
    { RegistryKey kDeep(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Uninstall\\Branch\\Deep")); }
    { RegistryKey kBranch(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Uninstall\\Branch")); }

    // Branch has the sub-key Deep, so this call must leave both Branch.conf and the Branch folder
    // untouched.
    kParent.deleteSubKey(QStringLiteral("Branch"));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall/Branch.conf"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall/Branch/Deep.conf"))));

    kParent.deleteSubKey(QStringLiteral("Leaf"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall/Leaf.conf"))));
    // An unknown name and ".." change nothing; in particular ".." must not reach the parent's own
    // file.
    kParent.deleteSubKey(QStringLiteral("Never"));
    kParent.deleteSubKey(QStringLiteral(".."));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall.conf"))));

    RegistryKey kDeep(RegistryKey::ROOT_LOCAL_MACHINE, QStringLiteral("Org\\Uninstall\\Branch\\Deep"));
    {
        // The position of the last part is written to the debug output.
        DebugCapture kCapture;
        // removeSelf deletes the key's own file and closes it, after which every write through the
        // object is refused.
        EXPECT_TRUE(kDeep.removeSelf());
        EXPECT_EQ(kCapture.lines(), QStringList{ QStringLiteral("20") });
    }
    EXPECT_FALSE(kDeep.IsOpen());
    EXPECT_FALSE(kDeep.setValue(QStringLiteral("x"), 1));
    // With Deep gone, Branch has no sub-keys, so both its file and its now empty folder are
    // removed.
    kParent.deleteSubKey(QStringLiteral("Branch"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall/Branch.conf"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Org/Uninstall/Branch"))));
}

TEST_F(SystemStoreTest, BadKeyPathsThrowTheAccessError)
{
    // Empty paths, a lone separator, doubled separators, ".." segments, names starting with a dot
    // and "." segments, written with either separator.
    const char* const aacPaths[] = { "", "\\", "a\\\\b", "a\\..\\..\\etc", "..", ".hidden", "a\\.", "a/../b" };
    for (const char* acPath : aacPaths)
    {
        SCOPED_TRACE(acPath);
        try
        {
            RegistryKey kKey(RegistryKey::ROOT_LOCAL_MACHINE, QString::fromLatin1(acPath));
            ADD_FAILURE() << "opened";
        }
        catch (const std::exception& rkError)
        {
            // Every rejection must use this exact message, spelling included.
            EXPECT_STREQ(rkError.what(), "Can't access to registery");
        }
    }
    // A rejected path must not leave any file or folder behind in the store.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(SystemStoreTest, WriteProbeLeavesNoKeyBehind)
{
    {
        DebugCapture kCapture;
        // The probe creates a key and removes it again, and must leave the store root empty.
        EXPECT_TRUE(Kx::Platform::testRegistry());
        EXPECT_EQ(kCapture.lines(), QStringList{ QStringLiteral("0") });   // a one-part path
    }
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();

    // A key that cannot be made throws; the probe answers false.
    ScopedEnv kFileAsRoot("KX_SYSTEM_CONFIG_DIR", path(QStringLiteral("plain-file/sub")).toLocal8Bit());
    QFile kFile(path(QStringLiteral("plain-file")));
    ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
    kFile.close();
    EXPECT_FALSE(Kx::Platform::testRegistry());
}

TEST_F(SystemStoreTest, WriteProbeFailsForAnUnprivilegedUser)
{
    // A store everybody may write: the probe passes for the other user too.
    ASSERT_TRUE(QFile::setPermissions(m_kRoot.path(), QFileDevice::Permissions(0x7777)));
    EXPECT_EQ(runUnprivileged(QStringLiteral(KX_PLATFORM_PROBE), QStringList() << QStringLiteral("testRegistry")), 0);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();

    // The store belongs to the caller and is readable by all, writable by
    // none but its owner.
    ASSERT_TRUE(QFile::setPermissions(m_kRoot.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // When the tests do not run as root, the owner's write bit is removed too, so that the folder
    // can no longer be written through the owner's own rights.
    if (::geteuid() != 0)
    {
        ASSERT_TRUE(QFile::setPermissions(m_kRoot.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    EXPECT_EQ(runUnprivileged(QStringLiteral(KX_PLATFORM_PROBE), QStringList() << QStringLiteral("testRegistry")), 1);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();

    // Gives the owner write access again so that QTemporaryDir can delete the folder afterwards.
    QFile::setPermissions(m_kRoot.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
