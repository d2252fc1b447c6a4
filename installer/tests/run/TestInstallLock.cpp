// One run at a time per installation folder: the lock a run takes before it
// settles anything, as another process (another user's, another home
// folder's Launcher) meets it.
#include "OtherRun.h"

#include "KxInstallLock.h"

#include <gtest/gtest.h>

#include <memory>

using namespace KxNetTest;
namespace IL = Kx::Installer::Core::InstallLock;

namespace {

// The folder as the lock names it: its links resolved.
QString real(const QString& rkFolder)
{
    return QFileInfo(rkFolder).canonicalFilePath();
}

class InstallLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_kBase = RootPath(QStringLiteral("install-lock"));
        QDir(m_kBase).removeRecursively();
        QDir().mkpath(m_kBase);
    }
    void TearDown() override
    {
        IL::release();
        QDir(m_kBase).removeRecursively();
    }
    QString m_kBase;
};

} // namespace

TEST_F(InstallLockTest, ARunHoldsItsInstallationFolderAgainstEveryOtherRun)
{
    const QString kInstall = m_kBase + QStringLiteral("/opt/Seelora/CorvexMirror");
    const QString kOther = m_kBase + QStringLiteral("/opt/Seelora/Other");
    const QString kLinked = m_kBase + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(kInstall));
    ASSERT_TRUE(QDir().mkpath(kOther));
    ASSERT_TRUE(QFile::link(kInstall, kLinked));

    ASSERT_EQ(IL::acquire(kInstall), IL::Outcome::HELD);
    EXPECT_EQ(IL::lockedFolder(), real(kInstall));
    struct Case
    {
        const char* what;
        QString folder;
        QString answer;
    };
    const Case kCases[] = {
        { "the same folder", kInstall, QStringLiteral("busy") },
        { "the folder reached through a link", kLinked, QStringLiteral("busy") },
        { "another installation beside it", kOther, QStringLiteral("held ") + real(kOther) },
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.what);
        EXPECT_EQ(otherRunAnswer(rkCase.folder), rkCase.answer);
    }

    // Let go (a Launcher handing over), another run takes it; taken back
    // once that run has ended.
    IL::release();
    EXPECT_EQ(IL::lockedFolder(), QString());
    {
        OtherRun kTaker(kLinked);
        EXPECT_EQ(kTaker.answer, QStringLiteral("held ") + real(kInstall));
        EXPECT_FALSE(IL::reacquire());
    }
    EXPECT_TRUE(IL::reacquire());
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));
}

TEST_F(InstallLockTest, BeforeAFirstInstallationMadeItsFolderTheFolderAboveIsHeld)
{
    const QString kParent = m_kBase + QStringLiteral("/opt");
    const QString kInstall = kParent + QStringLiteral("/Seelora/CorvexMirror");
    ASSERT_TRUE(QDir().mkpath(kParent));

    ASSERT_EQ(IL::acquire(kInstall), IL::Outcome::HELD);
    EXPECT_EQ(IL::lockedFolder(), real(kParent));
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));

    // Made by this run: from now on the folder itself is held, and the
    // folder above is free for others.
    ASSERT_TRUE(QDir().mkpath(kInstall));
    IL::followMadeFolder(kInstall);
    EXPECT_EQ(IL::lockedFolder(), real(kInstall));
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));
    const QString kSibling = kParent + QStringLiteral("/Other/Product");
    EXPECT_EQ(otherRunAnswer(kSibling), QStringLiteral("held ") + real(kParent));
}
