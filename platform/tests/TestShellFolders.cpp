/*
 * Checks the shell-folder services against fixed inputs: the menu and desktop folder lookups under
 * scoped environment values, the quoting of a desktop entry's Exec value, and whole shortcut files
 * written into a temporary folder. Each ScopedEnv restores its variable when its scope ends, so
 * the tests do not depend on the order they run in or on each other's environment.
 */
#include "KxShellFolders.h"
#include "PlatformTestUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace Kx::Platform;

TEST(ShellFolders, MenuFolderFromOverrideOrXdgDataDirs)
{
    {
        ScopedEnv kOverride("KX_APPLICATIONS_DIR", "/srv/menu//apps/");
        EXPECT_EQ(getStartMenuFolder(), QStringLiteral("/srv/menu/apps"));
    }
    // Stays unset for the rest of the test, so an override inherited from the caller's environment
    // cannot mask the XDG_DATA_DIRS cases below.
    ScopedEnv kNoOverride("KX_APPLICATIONS_DIR", QByteArray(), true);
    {
        ScopedEnv kDirs("XDG_DATA_DIRS", "relative:/opt/share/:/usr/share");
        // The relative entry is skipped; the first absolute entry loses its trailing "/" and gets
        // "applications" appended.
        EXPECT_EQ(getStartMenuFolder(), QStringLiteral("/opt/share/applications"));
    }
    ScopedEnv kNoDirs("XDG_DATA_DIRS", QByteArray(), true);
    // With XDG_DATA_DIRS unset, the first folder of the XDG default list, /usr/local/share, is
    // used.
    EXPECT_EQ(getStartMenuFolder(), QStringLiteral("/usr/local/share/applications"));
}

TEST(ShellFolders, DesktopFolderFromOverrideOrQt)
{
    {
        ScopedEnv kOverride("KX_DESKTOP_DIR", "/srv/desk/");
        EXPECT_EQ(getDesktopFolder(), QStringLiteral("/srv/desk"));
    }
    ScopedEnv kNoOverride("KX_DESKTOP_DIR", QByteArray(), true);
    EXPECT_EQ(getDesktopFolder(),
              QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)));
    EXPECT_EQ(linkFileName(QStringLiteral("Corvex Virtual Mirror")), QStringLiteral("Corvex Virtual Mirror.desktop"));
}

TEST(ShellFolders, ExecValueQuotesAndEscapes)
{
    struct Case { const char* target; QStringList arguments; const char* expected; };
    // Every target is quoted, but an argument only when it needs it ("-u" stays bare, "x y" does
    // not). Reserved characters get a backslash, then every backslash is doubled for the entry's
    // string form: a"b becomes a\\"b in the file, $HOME becomes \\$HOME, and % becomes %%.
    const Case akCases[] = {
        { "/opt/app/Launcher", {}, "\"/opt/app/Launcher\"" },
        { "/opt/app/Launcher", { "-u" }, "\"/opt/app/Launcher\" -u" },
        { "/opt/Corvex Mirror/app/Launcher", { "-u" }, "\"/opt/Corvex Mirror/app/Launcher\" -u" },
        // %, quotes, dollars, back quotes and backslashes.
        { "/opt/100%/a\"b", { "x y", "$HOME", "`id`", "a\\b", "" },
          "\"/opt/100%%/a\\\\\"b\" \"x y\" \"\\\\$HOME\" \"\\\\`id\\\\`\" \"a\\\\\\\\b\" \"\"" },
        // A line break stays inside one value.
        { "/opt/a\nb", {}, "\"/opt/a\\nb\"" },
    };
    for (const Case& rkCase : akCases)
    {
        // Names the failing case by its expected text.
        SCOPED_TRACE(rkCase.expected);
        EXPECT_EQ(desktopExecValue(QString::fromUtf8(rkCase.target), rkCase.arguments),
                  QString::fromUtf8(rkCase.expected));
    }
}

TEST(ShellFolders, ShortcutIsAnExecutableDesktopEntry)
{
    QTemporaryDir kDir;
    const QString kLink = kDir.filePath(linkFileName(QStringLiteral("Uninstall Corvex Virtual Mirror")));
    ASSERT_TRUE(createShortcut(QStringLiteral("/opt/Corvex/app/Launcher"), kLink, QStringList() << QStringLiteral("-u")));

    QFile kFile(kLink);
    ASSERT_TRUE(kFile.open(QIODevice::ReadOnly));
    const QString kText = QString::fromUtf8(kFile.readAll());
    EXPECT_EQ(kText, QStringLiteral("[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Version=1.0\n"
                                    "Name=Uninstall Corvex Virtual Mirror\n"
                                    "Exec=\"/opt/Corvex/app/Launcher\" -u\n"
                                    "Terminal=false\n"));
    // The entry must be executable by owner and others but not writable by others.
    const QFileDevice::Permissions ePermissions = QFile::permissions(kLink);
    EXPECT_TRUE(ePermissions & QFileDevice::ExeOwner);
    EXPECT_TRUE(ePermissions & QFileDevice::ExeOther);
    EXPECT_FALSE(ePermissions & QFileDevice::WriteOther);

    // A second write replaces the entry; a folder that does not exist fails.
    ASSERT_TRUE(createShortcut(QStringLiteral("/opt/Other/Launcher"), kLink));
    // Reopened so the read starts at the beginning of the replaced file.
    kFile.close();
    ASSERT_TRUE(kFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(kFile.readAll()).contains(QStringLiteral("Exec=\"/opt/Other/Launcher\"\n")));
    // A missing parent folder and an empty target both fail instead of producing a file.
    EXPECT_FALSE(createShortcut(QStringLiteral("/opt/x"), kDir.filePath(QStringLiteral("missing/x.desktop"))));
    EXPECT_FALSE(createShortcut(QString(), kDir.filePath(QStringLiteral("y.desktop"))));
}
