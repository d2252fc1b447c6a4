// The one check deciding whether a server-given name stays inside a root:
// the path-escape table, links included.
#include "ServicesTestSupport.h"

#include "KxPathGuard.h"

#include <gtest/gtest.h>

using namespace KxNetTest;
namespace FS = Kx::Installer::Core::FileSystem;

TEST(PathGuard, EscapeTable)
{
    const QString kBase = RootPath(QStringLiteral("guard"));
    QDir(kBase).removeRecursively();
    const QString kRoot = kBase + QStringLiteral("/root");
    const QString kOutside = kBase + QStringLiteral("/outside");
    QDir().mkpath(kRoot + QStringLiteral("/sub"));
    QDir().mkpath(kOutside);
    QFile::link(kRoot + QStringLiteral("/sub"), kRoot + QStringLiteral("/inlink"));
    QFile::link(kOutside, kRoot + QStringLiteral("/outlink"));
    QFile::link(kOutside + QStringLiteral("/target"), kRoot + QStringLiteral("/dangling"));
    QFile::link(QStringLiteral("../../outside"), kRoot + QStringLiteral("/sub/relative-out"));
    QFile::link(kRoot, kBase + QStringLiteral("/rootlink"));

    struct Case
    {
        const char* name;
        QString text;
        bool allowEmpty;
        const char* expected;   // path below the root, null when refused
    };
    const QList<Case> kCases = {
        { "plain", QStringLiteral("a/b.txt"), false, "a/b.txt" },
        { "empty", QString(), false, nullptr },
        { "empty where the root itself is meant", QString(), true, "" },
        { "dot", QStringLiteral("."), false, nullptr },
        { "dot parts", QStringLiteral("a/./b"), false, "a/b" },
        { "double slash", QStringLiteral("a//b"), false, "a/b" },
        { "dot-dot", QStringLiteral("../x"), false, nullptr },
        { "dot-dot inside", QStringLiteral("a/../../x"), false, nullptr },
        { "dot-dot that stays inside", QStringLiteral("a/../b"), false, nullptr },
        { "dot-dot at the end", QStringLiteral("a/.."), false, nullptr },
        { "absolute", QStringLiteral("/etc/passwd"), false, nullptr },
        { "backslashes", QStringLiteral("..\\..\\x"), false, nullptr },
        { "backslash in a name", QStringLiteral("a\\b"), false, nullptr },
        { "NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false, nullptr },
        { "three dots", QStringLiteral("..."), false, "..." },
        { "dots in names", QStringLiteral("..a/b.."), false, "..a/b.." },
        { "tilde", QStringLiteral("~/x"), false, "~/x" },
        { "link inside", QStringLiteral("inlink/f"), false, "inlink/f" },
        { "link outside", QStringLiteral("outlink/f"), false, nullptr },
        { "the link outside itself", QStringLiteral("outlink"), false, nullptr },
        { "link leading nowhere", QStringLiteral("dangling"), false, nullptr },
        { "relative link outside", QStringLiteral("sub/relative-out/x"), false, nullptr },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.name);
        const QString kResult = FS::pathInsideRoot(kRoot, rkCase.text, rkCase.allowEmpty);
        if (rkCase.expected)
        {
            const QString kExpected = QDir::cleanPath(kRoot + QLatin1Char('/') + QLatin1String(rkCase.expected));
            EXPECT_EQ(kResult, kExpected);
        }
        else
        {
            EXPECT_TRUE(kResult.isEmpty()) << kResult.toStdString();
        }
    }

    // A root reached through a link keeps its names; a neighbour whose
    // name starts like the root is not inside it.
    EXPECT_EQ(FS::pathInsideRoot(kBase + QStringLiteral("/rootlink"), QStringLiteral("a")),
        kBase + QStringLiteral("/rootlink/a"));
    EXPECT_TRUE(FS::liesInsideRoot(kRoot, kRoot + QStringLiteral("/x/y")));
    EXPECT_FALSE(FS::liesInsideRoot(kRoot, kRoot + QStringLiteral("2/x")));
    EXPECT_FALSE(FS::liesInsideRoot(kRoot, kRoot + QStringLiteral("/../outside")));
    EXPECT_FALSE(FS::liesInsideRoot(kRoot, kRoot + QStringLiteral("/outlink/x")));
    EXPECT_TRUE(FS::pathInsideRoot(QString(), QStringLiteral("a")).isEmpty());

    // The real location of a root reached through a link, also of a part
    // that does not exist yet.
    EXPECT_EQ(FS::realLocation(kBase + QStringLiteral("/rootlink")), kRoot);
    EXPECT_EQ(FS::realLocation(kBase + QStringLiteral("/rootlink/inlink/new/x")), kRoot + QStringLiteral("/sub/new/x"));
    EXPECT_EQ(FS::realLocation(kRoot + QStringLiteral("/./a//b")), kRoot + QStringLiteral("/a/b"));
}
