// The capability test program as the Launcher runs it: its answer file,
// its exit code and what it leaves alone.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

namespace
{

// Builds one QCoreApplication on the first call and returns the same one afterwards. The
// function-local statics keep argc and argv valid for the application's whole life, as Qt
// requires.
QCoreApplication* App()
{
    static int s_iArgc = 1;
    static char s_acName[] = "KxTestProgramTests";
    static char* s_aacArgv[] = {s_acName, nullptr};
    // Never deleted, so it lives until the process ends.
    static QCoreApplication* s_pkApp = new QCoreApplication(s_iArgc, s_aacArgv);
    return s_pkApp;
}

class TestProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Makes sure a Qt application exists before Run uses QProcess.
        App();
        ASSERT_TRUE(m_kDir.isValid());
        // Run points KX_SYSTEM_CONFIG_DIR at system and XDG_CONFIG_HOME at user. The run folder is
        // the program's working folder, where test.txt appears.
        QDir(m_kDir.path()).mkpath(QStringLiteral("system"));
        QDir(m_kDir.path()).mkpath(QStringLiteral("user"));
        QDir(m_kDir.path()).mkpath(QStringLiteral("run"));
    }

    QString Path(const QString& rkName) const { return m_kDir.path() + QLatin1Char('/') + rkName; }

    // Runs the program in the run folder; false when it did not end with
    // code 0 in time.
    bool Run(const std::map<QString, QString>& rkSet, const QStringList& rkUnset = QStringList())
    {
        // Starts from this process's environment, so DISPLAY and the like pass through unless
        // removed.
        QProcessEnvironment kEnvironment = QProcessEnvironment::systemEnvironment();
        kEnvironment.insert(QStringLiteral("KX_SYSTEM_CONFIG_DIR"), Path(QStringLiteral("system")));
        kEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("user")));
        // Removals come before insertions, so a name given in both lists ends up set.
        for (const QString& rkName : rkUnset)
        {
            kEnvironment.remove(rkName);
        }
        for (const auto& rkEntry : rkSet)
        {
            kEnvironment.insert(rkEntry.first, rkEntry.second);
        }
        QProcess kProcess;
        kProcess.setProcessEnvironment(kEnvironment);
        kProcess.setWorkingDirectory(Path(QStringLiteral("run")));
        // The program's stderr reaches the test output, while stdout is captured for the checks
        // that it stays empty.
        kProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        kProcess.start(QStringLiteral(KX_TEST_PROGRAM), QStringList());
        // A run longer than 60 seconds is killed and counts as false, like a nonzero exit code.
        if (!kProcess.waitForFinished(60000))
        {
            kProcess.kill();
            kProcess.waitForFinished(5000);
            return false;
        }
        m_kStdout = kProcess.readAllStandardOutput();
        // A crash or abort gives CrashExit and counts as false even when an answer file was
        // written.
        return kProcess.exitStatus() == QProcess::NormalExit && kProcess.exitCode() == 0;
    }

    // The answer, read only from a plain file (a pipe would block).
    QByteArray Answer() const
    {
        const QString kPath = Path(QStringLiteral("run/test.txt"));
        // Each marker names one way there is no usable answer, and none of them equals "OK" or
        // "FAIL".
        if (!QFileInfo::exists(kPath))
        {
            return QByteArray("<none>");
        }
        QFileInfo kInfo(kPath);
        // isSymLink is checked first, because isFile follows a link and would accept one pointing
        // at a plain file.
        if (kInfo.isSymLink() || !kInfo.isFile())
        {
            return QByteArray("<not a plain file>");
        }
        QFile kFile(kPath);
        return kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray("<unreadable>");
    }

    QTemporaryDir m_kDir;
    QByteArray m_kStdout;
};

// Every file below a folder with its contents.
std::map<QString, QByteArray> Snapshot(const QString& rkFolder)
{
    std::map<QString, QByteArray> kFiles;
    // Hidden files are included and subfolders are walked, so an added, removed or changed file
    // anywhere below shows in the map. An unreadable file is recorded as empty.
    QDirIterator kIter(rkFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (kIter.hasNext())
    {
        QString kPath = kIter.next();
        QFile kFile(kPath);
        kFiles[kPath] = kFile.open(QIODevice::ReadOnly) ? kFile.readAll() : QByteArray();
    }
    return kFiles;
}

}

TEST_F(TestProgram, AnswersByTheDisplayItCanUse)
{
    struct Case
    {
        const char* Name;
        std::map<QString, QString> Set;
        QStringList Unset;
        QByteArray Answer;
    };
    // Only a display with OpenGL and the vertex and fragment program extensions answers OK; every
    // other environment here answers FAIL.
    const Case akCase[] = {
        {"display with OpenGL programs", {}, {}, "OK"},
        {"no display, display-less platform", {{"QT_QPA_PLATFORM", "offscreen"}},
            {"DISPLAY", "WAYLAND_DISPLAY"}, "FAIL"},
        {"no display, default platform", {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
            "FAIL"},
        {"platform without OpenGL", {{"QT_QPA_PLATFORM", "minimal"}}, {}, "FAIL"},
        {"driver without the program extensions",
            {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_vertex_program -GL_ARB_fragment_program"}}, {},
            "FAIL"},
    };
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
    {
        // Skipped without DISPLAY, since the first case needs a real X server.
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    }
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Name);
        // Removed first, so a previous case's answer cannot pass for this one.
        QFile::remove(Path(QStringLiteral("run/test.txt")));
        ASSERT_TRUE(Run(rkCase.Set, rkCase.Unset));
        EXPECT_EQ(rkCase.Answer, Answer());
        // Nothing may be printed on stdout in any case.
        EXPECT_TRUE(m_kStdout.isEmpty());
    }
}

TEST_F(TestProgram, ProbeThatEndsTheProcessLeavesFail)
{
    // The X platform with an unreachable display makes Qt abort while the
    // application object is built: no answer must not read as a pass.
    QFile::remove(Path(QStringLiteral("run/test.txt")));
    // Run is false because the process does not end with code 0, yet the FAIL written before the
    // probe must still be there.
    EXPECT_FALSE(Run({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":65000"}},
        {"WAYLAND_DISPLAY"}));
    EXPECT_EQ(QByteArray("FAIL"), Answer());
}

TEST_F(TestProgram, StaleAnswerIsReplaced)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
    {
        GTEST_SKIP() << "needs an X display (xvfb-run)";
    }
    QFile kStale(Path(QStringLiteral("run/test.txt")));
    ASSERT_TRUE(kStale.open(QIODevice::WriteOnly));
    // Longer than "OK", so leftover bytes would show if the file were overwritten in place rather
    // than replaced.
    kStale.write("FAIL and more");
    kStale.close();
    ASSERT_TRUE(Run({}));
    EXPECT_EQ(QByteArray("OK"), Answer());
}

TEST_F(TestProgram, LinkedAnswerFileIsNotFollowed)
{
    QFile kTarget(Path(QStringLiteral("elsewhere.txt")));
    ASSERT_TRUE(kTarget.open(QIODevice::WriteOnly));
    kTarget.write("keep me");
    kTarget.close();
    ASSERT_TRUE(QFile::link(kTarget.fileName(), Path(QStringLiteral("run/test.txt"))));

    // The minimal platform answers FAIL. The link itself must then be a plain file, and its target
    // must keep its content.
    ASSERT_TRUE(Run({{"QT_QPA_PLATFORM", "minimal"}}));
    QFileInfo kInfo(Path(QStringLiteral("run/test.txt")));
    EXPECT_FALSE(kInfo.isSymLink());
    EXPECT_EQ(QByteArray("FAIL"), Answer());
    ASSERT_TRUE(kTarget.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("keep me"), kTarget.readAll());
}

TEST_F(TestProgram, NoEarlierAnswerSurvivesAFailedRun)
{
    // What an earlier run or someone else left under the answer's name.
    enum Kind
    {
        READ_ONLY_OK,
        PIPE,
        LINK_TO_OK,
    };
    struct Case
    {
        const char* Name;
        Kind Left;
    };
    const Case akCases[] = {
        {"read-only file holding OK", READ_ONLY_OK},
        {"named pipe", PIPE},
        {"link to a file holding OK", LINK_TO_OK},
    };
    const QString kAnswer = Path(QStringLiteral("run/test.txt"));
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Name);
        QFile::remove(kAnswer);
        // ok.txt lies outside the run folder, so the listing below sees only test.txt.
        QFile kOk(Path(QStringLiteral("ok.txt")));
        switch (rkCase.Left)
        {
        case READ_ONLY_OK:
        {
            QFile kFile(kAnswer);
            ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
            kFile.write("OK");
            kFile.close();
            // Read-only for everyone, so writing into the file would fail; the answer has to
            // replace the name.
            ASSERT_TRUE(kFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther));
            break;
        }
        case PIPE:
            // With no reader, opening this pipe for writing would block or fail; replacing the
            // name never opens it.
            ASSERT_EQ(0, mkfifo(QFile::encodeName(kAnswer).constData(), 0644));
            break;
        case LINK_TO_OK:
            ASSERT_TRUE(kOk.open(QIODevice::WriteOnly));
            kOk.write("OK");
            kOk.close();
            ASSERT_TRUE(QFile::link(kOk.fileName(), kAnswer));
            break;
        }
        // A platform without OpenGL: the run answers FAIL.
        ASSERT_TRUE(Run({{"QT_QPA_PLATFORM", "minimal"}}));
        // Each left-over kind holds or leads to OK, so FAIL is read only if the name was replaced.
        EXPECT_EQ(QByteArray("FAIL"), Answer());
        // Only the answer is left in the folder: no temporary file.
        EXPECT_EQ(QStringList{QStringLiteral("test.txt")},
            QDir(Path(QStringLiteral("run"))).entryList(QDir::AllEntries | QDir::System
                | QDir::Hidden | QDir::NoDotAndDotDot));
        if (rkCase.Left == LINK_TO_OK)
        {
            ASSERT_TRUE(kOk.open(QIODevice::ReadOnly));
            EXPECT_EQ(QByteArray("OK"), kOk.readAll()) << "the link's target is left alone";
            kOk.close();
        }
    }
}

TEST_F(TestProgram, UnwritableAnswerIsSilent)
{
    // A folder in the answer's place: nothing can be written there.
    ASSERT_TRUE(QDir(Path(QStringLiteral("run"))).mkdir(QStringLiteral("test.txt")));
    // The program still ends with code 0, leaves the folder in place and prints nothing.
    ASSERT_TRUE(Run({{"QT_QPA_PLATFORM", "minimal"}}));
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("run/test.txt"))).isDir());
    EXPECT_TRUE(m_kStdout.isEmpty());
}

TEST_F(TestProgram, SettingsStoresAreLeftAsTheyWere)
{
    // Both settings folders get a file; the run must leave every name and byte below them
    // unchanged.
    QDir(Path(QStringLiteral("user"))).mkpath(QStringLiteral("CorvexMirror"));
    const QString kUserFile = Path(QStringLiteral("user/user.ini"));
    const QString kSystemFile = Path(QStringLiteral("system/system.conf"));
    // Each QFile closes as it leaves scope, so the content is on disk before the snapshots are
    // taken.
    for (const QString& rkName : {kUserFile, kSystemFile})
    {
        QFile kFile(rkName);
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
        kFile.write("[General]\nLanguage=EN\n");
    }
    auto kUserBefore = Snapshot(Path(QStringLiteral("user")));
    auto kSystemBefore = Snapshot(Path(QStringLiteral("system")));
    ASSERT_TRUE(Run({{"QT_QPA_PLATFORM", "minimal"}}));
    EXPECT_EQ(kUserBefore, Snapshot(Path(QStringLiteral("user"))));
    EXPECT_EQ(kSystemBefore, Snapshot(Path(QStringLiteral("system"))));
}
