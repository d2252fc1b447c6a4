// The Mirror program as a person starts it: what it cannot open (no
// camera, a missing or damaged video file, a missing or damaged head
// model, an incomplete glasses view set, a bad argument) ends it with a
// clear message and a non-zero exit, never a crash; on the test clip it
// writes its report, pictures and video.
#include "MirrorRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KxMirrorTesting;

namespace
{

// Exit stays -1 and Crashed stays true when the program did not finish in time, so callers can
// tell a hang from a real exit code.
struct Outcome
{
    int Exit = -1;
    bool Crashed = false;
    std::string Error, Output;
};

// Runs the built Mirror program with the given arguments and waits up to 60 s; the output streams
// are read only after it has finished.
Outcome RunMirror(const QStringList& rkArguments)
{
    QProcess kProcess;
    kProcess.start(QStringLiteral(KX_MIRROR_PROGRAM), rkArguments);
    Outcome kOut;
    if (!kProcess.waitForFinished(60000))
    {
        // A run that hangs is killed and waited on again, so the process has ended before QProcess
        // goes out of scope; it then counts as crashed.
        kProcess.kill();
        kProcess.waitForFinished();
        kOut.Crashed = true;
        return kOut;
    }
    // Exit code 2 from the program's refusal is a normal exit; only an abnormal end, such as a
    // signal, sets Crashed.
    kOut.Crashed = kProcess.exitStatus() != QProcess::NormalExit;
    kOut.Exit = kProcess.exitCode();
    kOut.Error = kProcess.readAllStandardError().toStdString();
    kOut.Output = kProcess.readAllStandardOutput().toStdString();
    return kOut;
}

// A copy of the mirror's data folder, to take things away from.
QString CopyData(const QTemporaryDir& rkFolder, const QString& rkName)
{
    const QString kTo = rkFolder.path() + "/" + rkName;
    // Only plain files at the top of the data folder are copied, and neither the mkpath nor the
    // copy results are checked.
    QDir().mkpath(kTo);
    const QDir kFrom(QStringLiteral(KX_MIRROR_DATA_DIR));
    for (const QString& rkName : kFrom.entryList(QDir::Files))
    {
        QFile::copy(kFrom.filePath(rkName), kTo + "/" + rkName);
    }
    return kTo;
}

}

TEST(MirrorProgram, RefusesWhatItCannotOpenWithAMessage)
{
    std::string kError;
    const Clip& rkClip = ClipOf(320, 240, kError);
    ASSERT_TRUE(rkClip.Valid) << kError;
    QTemporaryDir kFolder;
    const QString kVideo = QString::fromStdString(rkClip.Video);

    // Data folders with something missing or damaged.
    const QString kNoHead = kFolder.path() + "/no-head";
    QDir().mkpath(kNoHead);
    const QString kNoView = CopyData(kFolder, "no-view");
    // One picture of the view set is removed while its model stays.
    QFile::remove(kNoView + "/glasses-image7.wmif");
    const QString kDamaged = kFolder.path() + "/damaged";
    QDir().mkpath(kDamaged);
    {
        QFile kFrom(QStringLiteral(KX_MIRROR_DATA_DIR) + "/mirror-head-320x240.wmof");
        ASSERT_TRUE(kFrom.open(QIODevice::ReadOnly));
        QFile kTo(kDamaged + "/mirror-head-320x240.wmof");
        ASSERT_TRUE(kTo.open(QIODevice::WriteOnly));
        // Only the first third of the head model is written; the block closes both files before
        // the program reads them.
        kTo.write(kFrom.read(kFrom.size() / 3));
    }
    // A head model file that holds something else; a view picture cut
    // short.
    const QString kNotHead = CopyData(kFolder, "not-head");
    QFile::remove(kNotHead + "/mirror-head-320x240.wmof");
    // A glasses view model takes the head model's name, so the file holds a readable object of the
    // wrong kind.
    ASSERT_TRUE(QFile::copy(kNotHead + "/glasses-view0.wmof",
        kNotHead + "/mirror-head-320x240.wmof"));
    const QString kCutView = CopyData(kFolder, "cut-view");
    {
        QFile kView(kCutView + "/glasses-image3.wmif");
        // The picture keeps only its first half of bytes, so its header still names a size its
        // data cannot fill.
        ASSERT_TRUE(kView.resize(kView.size() / 2));
    }
    const QString kText = kFolder.path() + "/notes.avi";
    {
        QFile kFile(kText);
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
        kFile.write("not a video at all\n");
    }
    const QString kData2 = QStringLiteral(KX_MIRROR_DATA_DIR);

    struct Case
    {
        const char* What;
        QStringList Arguments;
        const char* Message;
    };
    // Each case gives the test's description, the program's arguments, and text that must appear
    // in the program's standard error.
    std::vector<Case> kCases = {
        {"missing video", {"--video", kFolder.path() + "/none.avi", "--data", kData2},
            "cannot read the video file"},
        {"not a video", {"--video", kText, "--data", kData2}, "cannot play"},
        {"no head model", {"--video", kVideo, "--data", kNoHead}, "no head model for 320 x 240"},
        {"damaged head model", {"--video", kVideo, "--data", kDamaged}, "cannot be read"},
        {"glasses view missing", {"--video", kVideo, "--data", kNoView},
            "glasses view set is incomplete"},
        {"not a head model", {"--video", kVideo, "--data", kNotHead}, "cannot be read"},
        {"glasses picture cut short", {"--video", kVideo, "--data", kCutView},
            "glasses view 3"},
        {"bad size", {"--size", "large"}, "not a size"},
        {"unknown argument", {"--fast"}, "usage"},
    };
    // No camera on this machine: the camera cannot be opened.
    if (!QFile::exists(QStringLiteral("/dev/video0")))
    {
        // Added only without /dev/video0, because with a camera present the program would open it
        // and play instead of refusing.
        kCases.push_back({"no camera", {"--size", "320x240", "--data", kData2},
            "no camera could be opened"});
    }
    for (const Case& rkCase : kCases)
    {
        const Outcome kOut = RunMirror(rkCase.Arguments);
        EXPECT_FALSE(kOut.Crashed) << rkCase.What;
        EXPECT_EQ(kOut.Exit, 2) << rkCase.What << ": " << kOut.Error;
        // The message is matched as a substring of standard error, not as the whole line.
        EXPECT_NE(kOut.Error.find(rkCase.Message), std::string::npos)
            << rkCase.What << ": " << kOut.Error;
    }
}

TEST(MirrorProgram, PlaysTheClipAndWritesItsReportPicturesAndVideo)
{
    std::string kError;
    const Clip& rkClip = ClipOf(320, 240, kError);
    ASSERT_TRUE(rkClip.Valid) << kError;
    QTemporaryDir kFolder;
    const QString kReport = kFolder.path() + "/report.csv";
    const QString kSave = kFolder.path() + "/pictures";
    const Outcome kOut = RunMirror({"--video", QString::fromStdString(rkClip.Video), "--data",
        QStringLiteral(KX_MIRROR_DATA_DIR), "--save", kSave, "--report", kReport});
    ASSERT_FALSE(kOut.Crashed);
    ASSERT_EQ(kOut.Exit, 0) << kOut.Error;
    std::vector<KxMirror::FrameReport> kReports;
    ASSERT_TRUE(KxMirrorClip::ReadReport(kReport.toStdString(), kReports));
    // The report holds one row per frame of the clip.
    EXPECT_EQ(kReports.size(), rkClip.Frames.size());
    const KxMirrorClip::Figures kF = KxMirrorClip::Score(rkClip.Frames, kReports);
    // The cast truncates: with 97 visible frames, 0.95 × 97 = 92.15 gives 92 held frames as the
    // floor.
    EXPECT_GE(kF.VisibleHeld, (int)(0.95 * kF.Visible));
    // Not one frame may be held while the head is out of the picture.
    EXPECT_EQ(kF.GoneHeld, 0);
    EXPECT_TRUE(QFile::exists(kSave + "/mirror.avi"));
    // Pictures are named by frame number and the first one shown is frame 0, so mirror-0000.png
    // must exist.
    EXPECT_TRUE(QFile::exists(kSave + "/mirror-0000.png"));
    // The summary line on standard output must give the same frame count as the report's rows.
    EXPECT_NE(kOut.Output.find("Mirror: " + std::to_string(kReports.size()) + " frames"),
        std::string::npos)
        << kOut.Output;
}
