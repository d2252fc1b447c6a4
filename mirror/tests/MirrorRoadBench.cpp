// The road's frame time (needs an X display: run under xvfb-run): from the
// window's OnIdle to the swap, one frame of the mirror's test clip per
// iteration, at 320 x 240 and 640 x 480, with the mirror's policy (the face
// filter only while the head is not held) and with the filter on every
// frame. The clip plays again from its start when it ends (a new window,
// not timed). Between frames the program waits 15 ms, as a camera's next
// frame arrives while the previous one is shown (the file's next frame is
// decoded meanwhile). Each iteration's time is the frame's own (manual time);
// the counters give the median frame and the medians of its parts (frame
// copy, filter, tracker, drawing) in milliseconds, and the median's ratio
// to the 33.3 ms frame period of a 30 fps camera.
#include "MirrorRun.h"

#include "KxQRendererCapabilities.h"
#include "KxSyntheticHead.h"

#include <QApplication>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

void Road(benchmark::State& rkState)
{
    const int iWidth = (int)rkState.range(0), iHeight = iWidth * 3 / 4;
    const bool bEveryFrame = rkState.range(1) != 0;
    std::string kError;
    const KxMirrorTesting::Clip& rkClip = KxMirrorTesting::ClipOf(iWidth, iHeight, kError);
    if (!rkClip.Valid)
    {
        rkState.SkipWithError(kError.c_str());
        return;
    }
    KxMirror::Settings kSettings;
    kSettings.Video = rkClip.Video;
    kSettings.DataFolder = KX_MIRROR_DATA_DIR;
    kSettings.FilterEveryFrame = bEveryFrame;
    std::unique_ptr<KxMirrorTesting::MirrorRun> pkRun;
    std::vector<KxMirror::FrameReport> kFrames;
    for (auto _ : rkState)
    {
        if (!pkRun || pkRun->Mirror().IsFinished())
        {
            pkRun.reset();
            pkRun.reset(new KxMirrorTesting::MirrorRun);
            if (!pkRun->Start(kSettings, kError))
            {
                rkState.SkipWithError(kError.c_str());
                return;
            }
        }
        // A camera's next frame arrives while the previous one is shown: the
        // file's next frame is decoded meanwhile (not timed).
        QThread::msleep(15);
        const size_t uiBefore = pkRun->Mirror().GetReports().size();
        // Until the mirror has a new frame (a file's frame is read ahead
        // while the previous one is drawn).
        for (int i = 0; i < 1000 && pkRun->Mirror().GetReports().size() == uiBefore
             && !pkRun->Mirror().IsFinished(); i++)
        {
            pkRun->Step();
        }
        if (pkRun->Mirror().GetReports().size() == uiBefore)
        {
            rkState.SetIterationTime(1e-6);
            continue;
        }
        const KxMirror::FrameReport& rkR = pkRun->Mirror().GetReports().back();
        kFrames.push_back(rkR);
        rkState.SetIterationTime(rkR.Total / 1000.0);
    }
    std::vector<double> kTotal, kCopy, kFilter, kTrack, kDraw;
    int iHeld = 0, iFaces = 0;
    for (const KxMirror::FrameReport& rkR : kFrames)
    {
        kTotal.push_back(rkR.Total);
        kCopy.push_back(rkR.Copy);
        kFilter.push_back(rkR.Filter);
        kTrack.push_back(rkR.Track);
        kDraw.push_back(rkR.Draw);
        iHeld += rkR.Held ? 1 : 0;
        iFaces += rkR.FaceFound ? 1 : 0;
    }
    const double dMedian = KxMirrorClip::Quantile(kTotal, 0.5);
    rkState.counters["median_ms"] = dMedian;
    rkState.counters["p95_ms"] = KxMirrorClip::Quantile(kTotal, 0.95);
    rkState.counters["copy_ms"] = KxMirrorClip::Quantile(kCopy, 0.5);
    rkState.counters["filter_ms"] = KxMirrorClip::Quantile(kFilter, 0.5);
    rkState.counters["track_ms"] = KxMirrorClip::Quantile(kTrack, 0.5);
    rkState.counters["draw_ms"] = KxMirrorClip::Quantile(kDraw, 0.5);
    rkState.counters["of_33ms"] = dMedian / (1000.0 / 30.0);
    rkState.counters["held"] = kFrames.empty() ? 0.0 : (double)iHeld / kFrames.size();
    rkState.counters["faces"] = kFrames.empty() ? 0.0 : (double)iFaces / kFrames.size();
}

}

// Arguments: picture width, filter on every frame (1) or the mirror's
// policy (0). At least two passes over the 118-frame clip.
BENCHMARK(Road)
    ->ArgsProduct({{320, 640}, {0, 1}})
    ->ArgNames({"width", "every"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(240);

int main(int iArgc, char** aacArgv)
{
    benchmark::Initialize(&iArgc, aacArgv);
    QApplication kApp(iArgc, aacArgv);
    KxSynthetic::StartEngine();
    KxWm4::QRendererRC::Initialize();
    // The clips first, before any window.
    std::string kError;
    for (int iWidth : {320, 640})
    {
        KxMirrorTesting::ClipOf(iWidth, iWidth * 3 / 4, kError);
    }
    benchmark::RunSpecifiedBenchmarks();
    KxWm4::QRendererRC::Terminate();
    KxSynthetic::StopEngine();
    benchmark::Shutdown();
    return 0;
}
