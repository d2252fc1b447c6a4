// The lock an installation is changed under, as other processes meet it:
// another run (another home folder's Launcher), a stranger (another user)
// locking whatever it can open, and the Launcher a run hands over to.
#include "OtherRun.h"

#include "KxInstallLock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace KxNetTest;
namespace IL = Kx::Installer::Core::InstallLock;

namespace {

// Another local user.
const int kStrangerId = 65534;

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
        IL::cancelHandOver();
        IL::release();
        QDir(m_kBase).removeRecursively();
    }
    QString m_kBase;
};

} // namespace

TEST_F(InstallLockTest, ARunHoldsItsInstallationAgainstEveryOtherRunAndOnlyWhileItChangesIt)
{
    const QString kInstall = m_kBase + QStringLiteral("/opt/Seelora/CorvexMirror");
    const QString kOther = m_kBase + QStringLiteral("/opt/Seelora/Other");
    const QString kLinked = m_kBase + QStringLiteral("/linked");
    ASSERT_TRUE(QDir().mkpath(kInstall));
    ASSERT_TRUE(QDir().mkpath(kOther));
    ASSERT_TRUE(QFile::link(kInstall, kLinked));

    // Nobody changes it: a look finds it free, and holds nothing.
    EXPECT_EQ(IL::look(kInstall).outcome, IL::Outcome::HELD);
    EXPECT_FALSE(IL::isHeld());

    ASSERT_EQ(IL::acquire(kInstall).outcome, IL::Outcome::HELD);
    EXPECT_EQ(IL::lockedFolder(), real(kInstall));
    // The lock file is the owner's alone.
    struct stat kInfo;
    ASSERT_EQ(::lstat(QFile::encodeName(kInstall + QLatin1Char('/') + QLatin1String(IL::LOCK_FILE_NAME)).constData(), &kInfo), 0);
    EXPECT_TRUE(S_ISREG(kInfo.st_mode));
    EXPECT_EQ(kInfo.st_mode & 0777, 0600u);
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

    // Let go: another run takes it, and a look from here names that run.
    IL::release();
    EXPECT_EQ(IL::lockedFolder(), QString());
    {
        OtherRun kTaker(QStringLiteral("lockInstallation"), kLinked);
        EXPECT_EQ(kTaker.answer, QStringLiteral("held ") + real(kInstall));
        const IL::Result kLook = IL::look(kInstall);
        EXPECT_EQ(kLook.outcome, IL::Outcome::BUSY);
        EXPECT_EQ(kLook.holder, QStringLiteral("KxInstallerProbe (process %1)").arg(kTaker.process()));
        const IL::Result kBusy = IL::acquire(kInstall);
        EXPECT_EQ(kBusy.outcome, IL::Outcome::BUSY);
        EXPECT_EQ(kBusy.holder, kLook.holder);
    }
    EXPECT_EQ(IL::acquire(kInstall).outcome, IL::Outcome::HELD);
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));
}

TEST_F(InstallLockTest, AFirstInstallationMakesItsFolderAndLocksInsideItNothingAbove)
{
    const QString kParent = m_kBase + QStringLiteral("/opt");
    const QString kInstall = kParent + QStringLiteral("/Seelora/CorvexMirror");
    ASSERT_TRUE(QDir().mkpath(kParent));

    const IL::Result kFirst = IL::acquire(kInstall, true);
    ASSERT_EQ(kFirst.outcome, IL::Outcome::HELD) << kFirst.why.toStdString();
    EXPECT_TRUE(kFirst.made);
    EXPECT_EQ(IL::lockedFolder(), real(kInstall));
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));
    // An installation beside it, and one in the folder above, are free.
    const QString kSibling = kParent + QStringLiteral("/Seelora/Other");
    ASSERT_TRUE(QDir().mkpath(kSibling));
    EXPECT_EQ(otherRunAnswer(kSibling), QStringLiteral("held ") + real(kSibling));
    EXPECT_EQ(otherRunAnswer(kParent), QStringLiteral("held ") + real(kParent));

    // The folder goes (a first installation given up): the lock file first,
    // while still held; the next run makes both anew and holds them.
    IL::removeLockFile();
    IL::release();
    ASSERT_TRUE(QDir().rmdir(kInstall));
    OtherRun kNext(QStringLiteral("lockInstallation"), kInstall);
    EXPECT_EQ(kNext.answer, QStringLiteral("unavailable")) << "the probe does not make the folder";
    const IL::Result kAgain = IL::acquire(kInstall, true);
    EXPECT_EQ(kAgain.outcome, IL::Outcome::HELD);
    EXPECT_TRUE(kAgain.made);
}

TEST_F(InstallLockTest, NobodyButTheOwnerCanTakeOrHoldIt)
{
    // A stranger locks everything it can open in and above the
    // installation (the folders, the record, the programs): the owner
    // still changes it, and the stranger cannot take the lock itself.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's run needs root to be started";
    // A folder the stranger can reach (the test's own is closed to it).
    QTemporaryDir kReachable(QStringLiteral("/tmp/kx-lock-XXXXXX"));
    ASSERT_TRUE(kReachable.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(kReachable.path()).constData(), 0755), 0);
    const QString kInstall = kReachable.path() + QStringLiteral("/opt/Seelora/CorvexMirror");
    ASSERT_TRUE(QDir().mkpath(kInstall + QStringLiteral("/app")));
    writeFile(kInstall + QStringLiteral("/config.dat"), "<record/>");
    writeFile(kInstall + QStringLiteral("/app/Launcher"), "program");
    ASSERT_EQ(IL::acquire(kInstall).outcome, IL::Outcome::HELD);
    IL::release();
    {
        OtherRun kStranger(QStringLiteral("lockEverything"), kInstall, kStrangerId);
        EXPECT_GT(kStranger.answer.toInt(), 3) << "the stranger locked nothing: the test proves nothing";
        EXPECT_EQ(IL::look(kInstall).outcome, IL::Outcome::HELD);
        EXPECT_EQ(IL::acquire(kInstall).outcome, IL::Outcome::HELD);
        IL::release();
        EXPECT_EQ(OtherRun(QStringLiteral("lockInstallation"), kInstall, kStrangerId).answer, QStringLiteral("unavailable"));
    }

    // What the owner did not make is never taken for its lock: a stranger's
    // file, a link, a second name of another file.
    const QString kLockFile = kInstall + QLatin1Char('/') + QLatin1String(IL::LOCK_FILE_NAME);
    const struct
    {
        const char* what;
        std::function<void()> plant;
    } kPlanted[] = {
        { "a stranger's file", [&] { writeFile(kLockFile, ""); ASSERT_EQ(::chown(QFile::encodeName(kLockFile).constData(), 65534, 65534), 0); } },
        { "a link", [&] { ASSERT_TRUE(QFile::link(kInstall + QStringLiteral("/config.dat"), kLockFile)); } },
        { "a second name", [&] { ASSERT_EQ(::link(QFile::encodeName(kInstall + QStringLiteral("/config.dat")).constData(),
                                              QFile::encodeName(kLockFile).constData()), 0); } },
    };
    for (const auto& rkCase : kPlanted)
    {
        SCOPED_TRACE(rkCase.what);
        QFile::remove(kLockFile);
        rkCase.plant();
        const IL::Result kResult = IL::acquire(kInstall);
        EXPECT_EQ(kResult.outcome, IL::Outcome::UNAVAILABLE);
        EXPECT_TRUE(kResult.why.contains(kInstall)) << kResult.why.toStdString();
    }
    QFile::remove(kLockFile);
}

TEST_F(InstallLockTest, AHandOverPassesTheLockWithNoGap)
{
    const QString kInstall = m_kBase + QStringLiteral("/CorvexMirror");
    ASSERT_TRUE(QDir().mkpath(kInstall));
    ASSERT_EQ(IL::acquire(kInstall).outcome, IL::Outcome::HELD);
    IL::beginHandOver();
    {
        OtherRun kNew(QStringLiteral("adoptInstallation"), kInstall);
        EXPECT_EQ(kNew.answer, QStringLiteral("adopted"));
        // This run ends: the lock stays with the new one.
        IL::release();
        EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("busy"));
        EXPECT_EQ(IL::look(kInstall).holder, QStringLiteral("KxInstallerProbe (process %1)").arg(kNew.process()));
    }
    EXPECT_EQ(otherRunAnswer(kInstall), QStringLiteral("held ") + real(kInstall));

    // Nothing handed over, or the lock of another installation: refused.
    EXPECT_EQ(OtherRun(QStringLiteral("adoptInstallation"), kInstall).answer, QStringLiteral("refused"));
    const QString kOther = m_kBase + QStringLiteral("/Other");
    ASSERT_TRUE(QDir().mkpath(kOther));
    ASSERT_EQ(IL::acquire(kOther).outcome, IL::Outcome::HELD);
    IL::beginHandOver();
    EXPECT_EQ(OtherRun(QStringLiteral("adoptInstallation"), kInstall).answer, QStringLiteral("refused"));
    IL::cancelHandOver();
    IL::release();
    EXPECT_EQ(otherRunAnswer(kOther), QStringLiteral("held ") + real(kOther));
}
