/*
 * Checks App::RunDetached with an explicit folder and program, with both left null, and with a
 * program or folder that cannot be used. The program started is the probe KX_ENV_PROBE, which, as
 * these checks read it, writes probe.txt in its working folder with three lines: its
 * OMP_NUM_THREADS value, its current folder and its argument count. WaitForProbe polls for that
 * file. SetUp removes OMP_NUM_THREADS from this process, so the "2" seen afterwards can only come
 * from RunDetached.
 */
#include "CoreTestEnv.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

using namespace KxTest;

namespace
{
// Waits, at most iMs milliseconds, for the probe's file to appear in the
// folder, and answers its lines.
QList<QByteArray> WaitForProbe(const QString& rkFolder, int iMs = 20000)
{
    const QString kPath = rkFolder + QStringLiteral("/probe.txt");
    QDeadlineTimer kDeadline(iMs);
    QEventLoop kLoop;
    QTimer kPoll;
    // Polled every 20 ms from a local event loop, which quits on the file or on the deadline,
    // whichever comes first.
    QObject::connect(&kPoll, &QTimer::timeout, &kLoop, [&]() {
        if (QFileInfo::exists(kPath) || kDeadline.hasExpired())
        {
            kLoop.quit();
        }
    });
    kPoll.start(20);
    // A file already present returns at once instead of waiting for the first tick.
    if (!QFileInfo::exists(kPath))
    {
        kLoop.exec();
    }
    // On a timeout the answer may be short; callers require at least three lines, so that fails
    // there.
    return ReadFile(kPath).split('\n');
}

class RunDetachedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kInstall.isValid());
        ASSERT_TRUE(m_kWork.isValid());
        ClearStores();
        qunsetenv("OMP_NUM_THREADS");
        m_spkApp = MakeApp();
        m_spkApp->EditSettings().m_sPathRoot = m_kInstall.path();
    }

    void TearDown() override
    {
        m_spkApp.reset();
        ClearStores();
    }

    QTemporaryDir m_kInstall;
    QTemporaryDir m_kWork;
    std::unique_ptr<Kx::App> m_spkApp;
};
}

TEST_F(RunDetachedTest, GivenProgramAndFolder)
{
    ASSERT_TRUE(m_spkApp->RunDetached(m_kWork.path().toLocal8Bit().constData(), KX_ENV_PROBE));
    // RunDetached also sets the variable in this process, not only in the started program.
    EXPECT_EQ(qgetenv("OMP_NUM_THREADS"), QByteArray("2"));
    const QList<QByteArray> kLines = WaitForProbe(m_kWork.path());
    ASSERT_GE(kLines.size(), 3) << "the started program wrote nothing";
    EXPECT_EQ(kLines[0], QByteArray("2"));
    // Compared as canonical paths because the probe may report the folder with links resolved.
    EXPECT_EQ(QDir(QString::fromLocal8Bit(kLines[1])).canonicalPath(),
        QDir(m_kWork.path()).canonicalPath());
    EXPECT_EQ(kLines[2], QByteArray("0"));  // no arguments
}

TEST_F(RunDetachedTest, DefaultsAreTheTryOnProgramInPathRoot)
{
    // The try-on program of the installation is the probe.
    const QString kProgram = m_spkApp->GetExeFileName(true);
    // GetExeFileName(true) is a full path below the empty temporary root, so its folder has to be
    // made first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(kProgram).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KX_ENV_PROBE), kProgram));
    // Null folder and program fall back to the install root and its try-on program, the probe
    // copied there, which is why the answer is awaited in the root.
    ASSERT_TRUE(m_spkApp->RunDetached(nullptr, nullptr));
    const QList<QByteArray> kLines = WaitForProbe(m_kInstall.path());
    ASSERT_GE(kLines.size(), 3) << "the started program wrote nothing";
    EXPECT_EQ(kLines[0], QByteArray("2"));
    EXPECT_EQ(QDir(QString::fromLocal8Bit(kLines[1])).canonicalPath(),
        QDir(m_kInstall.path()).canonicalPath());
}

TEST_F(RunDetachedTest, AProgramThatDoesNotStart)
{
    // A program that does not exist and a working folder that does not exist both make RunDetached
    // answer false.
    EXPECT_FALSE(m_spkApp->RunDetached(m_kWork.path().toLocal8Bit().constData(),
        (m_kWork.path() + QStringLiteral("/absent")).toLocal8Bit().constData()));
    EXPECT_FALSE(m_spkApp->RunDetached(
        (m_kWork.path() + QStringLiteral("/no/such/folder")).toLocal8Bit().constData(),
        KX_ENV_PROBE));
}
