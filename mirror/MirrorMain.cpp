// Mirror: a camera (or a video file) shown with a pair of glasses on the
// face that follow the head. The guide is mirror/README.md.
//
//   Mirror [--video FILE] [--size WxH] [--data FOLDER] [--save FOLDER]
//          [--frames N] [--report FILE]
//
// Without --video it opens the first camera at --size (640x480). --data is
// the folder of the head models and the glasses (default: mirror-data
// beside the program). --save writes a video of the first 300 frames the
// window shows and a picture of every tenth of them; --report a line per frame (what was found,
// the pose, where the glasses were drawn, the frame's times). It stops at
// the end of a file, after --frames frames, or when the window is closed.
// Exit code 0, or 2 with a line "Mirror: <what>" on standard error when
// something cannot be opened.
#include "KxMirror.h"

#include "KxLogHandler.h"
#include "KxQRendererCapabilities.h"

#include "Wm4Main.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

bool ParseSize(const char* acText, int& riW, int& riH)
{
    return std::sscanf(acText, "%dx%d", &riW, &riH) == 2 && riW > 0 && riH > 0;
}

bool WriteReport(const std::string& rkPath, const std::vector<KxMirror::FrameReport>& rkReports)
{
    FILE* pkFile = std::fopen(rkPath.c_str(), "w");
    if (!pkFile)
    {
        return false;
    }
    std::fprintf(pkFile, "frame,filter,face,held,rx,rz,ty,x,y,angle,glasses_x,glasses_y,"
                         "total_ms,copy_ms,filter_ms,track_ms,draw_ms\n");
    for (const KxMirror::FrameReport& rkR : rkReports)
    {
        std::fprintf(pkFile, "%d,%d,%d,%d,%.6f,%.6f,%.4f,%.3f,%.3f,%.6f,%.3f,%.3f,%.3f,%.3f,%.3f,"
                             "%.3f,%.3f\n",
            rkR.Frame, rkR.FilterRan, rkR.FaceFound, rkR.Held, rkR.Pose[0], rkR.Pose[1],
            rkR.Pose[2], rkR.Pose[3], rkR.Pose[4], rkR.Pose[5], rkR.GlassesX, rkR.GlassesY,
            rkR.Total, rkR.Copy, rkR.Filter, rkR.Track, rkR.Draw);
    }
    return std::fclose(pkFile) == 0;
}

int Fail(const std::string& rkMessage)
{
    std::fprintf(stderr, "Mirror: %s\n", rkMessage.c_str());
    return 2;
}

}

int main(int iArgc, char** aacArgv)
{
    QApplication kApp(iArgc, aacArgv);
    KxMirror::Settings kSettings;
    kSettings.DataFolder =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/mirror-data")).toStdString();
    std::string kReport;
    int iFrames = 0;
    for (int i = 1; i < iArgc; i++)
    {
        const std::string kArg = aacArgv[i];
        const bool bValue = i + 1 < iArgc;
        if (kArg == "--video" && bValue)
            kSettings.Video = aacArgv[++i];
        else if (kArg == "--size" && bValue)
        {
            if (!ParseSize(aacArgv[++i], kSettings.Width, kSettings.Height))
                return Fail(std::string("not a size: ") + aacArgv[i]);
        }
        else if (kArg == "--data" && bValue)
            kSettings.DataFolder = aacArgv[++i];
        else if (kArg == "--save" && bValue)
            kSettings.SaveFolder = aacArgv[++i];
        else if (kArg == "--frames" && bValue)
            iFrames = std::atoi(aacArgv[++i]);
        else if (kArg == "--report" && bValue)
            kReport = aacArgv[++i];
        else
            return Fail("usage: Mirror [--video FILE] [--size WxH] [--data FOLDER] "
                        "[--save FOLDER] [--frames N] [--report FILE]");
    }
    if (!kSettings.SaveFolder.empty() && !QDir().mkpath(QString::fromStdString(kSettings.SaveFolder)))
    {
        return Fail("cannot make the folder " + kSettings.SaveFolder);
    }

    Wm4::Main::Initialize();
    // The render-window library's shader programs (Qt resources).
    KxWm4::QRendererRC::Initialize();
    // Warnings and errors of the libraries go to the terminal.
    if (KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get())
    {
        pkLog->SetMinLevel(2);
        pkLog->SetConsoleOutputEnabled(true);
    }
    int iResult = 0;
    {
        Kx::ARWindow kWindow;
        // The window lives on this stack: closing it must not delete it.
        kWindow.setAttribute(Qt::WA_DeleteOnClose, false);
        KxMirror::Mirror kMirror(kWindow, kSettings);
        std::string kError;
        if (!kMirror.Prepare(kError))
        {
            iResult = Fail(kError);
        }
        else if (!kWindow.Initialize(QStringLiteral("Mirror"), 0, 0,
                     kMirror.GetSettings().Width, kMirror.GetSettings().Height,
                     Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f), KxWm4::QWindowContext()))
        {
            iResult = Fail("no OpenGL window could be made (is there a display?)");
        }
        else if (!kMirror.Begin(kError))
        {
            iResult = Fail(kError);
        }
        else
        {
            // One frame per turn of the event loop, as fast as frames come.
            QTimer kTimer;
            QObject::connect(&kTimer, &QTimer::timeout, [&] {
                kWindow.Refresh();
                const int iDone = (int)kMirror.GetReports().size();
                if (kMirror.IsFinished() || (iFrames > 0 && iDone >= iFrames)
                    || !kWindow.isVisible())
                {
                    kTimer.stop();
                    kApp.quit();
                }
            });
            kTimer.start(0);
            kWindow.show();
            kApp.exec();
        }
        const std::vector<KxMirror::FrameReport>& rkReports = kMirror.GetReports();
        if (iResult == 0)
        {
            int iHeld = 0;
            std::vector<double> kTotal;
            for (const KxMirror::FrameReport& rkR : rkReports)
            {
                iHeld += rkR.Held ? 1 : 0;
                kTotal.push_back(rkR.Total);
            }
            std::sort(kTotal.begin(), kTotal.end());
            std::printf("Mirror: %d frames, the head held on %d; median frame %.1f ms\n",
                (int)rkReports.size(), iHeld, kTotal.empty() ? 0.0 : kTotal[kTotal.size() / 2]);
            for (const std::string& rkFile : kMirror.GetSavedFiles())
            {
                if (rkFile.size() > 4 && rkFile.compare(rkFile.size() - 4, 4, ".avi") == 0)
                    std::printf("Mirror: video %s\n", rkFile.c_str());
            }
            if (!kReport.empty() && !WriteReport(kReport, rkReports))
            {
                iResult = Fail("cannot write " + kReport);
            }
        }
        kWindow.Terminate();
    }
    KxWm4::QRendererRC::Terminate();
    Wm4::Main::Terminate();
    return iResult;
}
