// Speed and accuracy of the trackers on the synthetic head at 320 x 240
// under OpenGL (llvmpipe under Xvfb): per-frame time split into key-frame
// rendering with read-back, patch tracking, solving and the rest; the
// acceptance rate; the error distribution per pose component; the drift of
// the iterative tracker; the frames needed to find the head again after it
// was hidden for 10 frames; and the jitter of the pose on a still head with
// fresh sensor noise in every frame. The mixed tracker and the jitter are
// also measured on the realistic scene (a face photograph over a
// photograph, covered for ten frames) at 320 x 240 and 640 x 480.
//
// Run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=5. Only the trackers' SetData and Process are
// timed (manual time); rendering the true frames is not. llvmpipe renders
// on threads of its own: the thread CPU counters leave its work out, the
// process CPU counter takes it in.
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include "RealFaceScene.h"

using namespace KxTrackingRig;

namespace
{

const int SEQUENCE = 300;
const float SIGMA = 2.0f;

Rig* gs_pkRig = nullptr;
int DefaultSearch = 21;

// Realistic-scene rigs by frame width, made on first use and kept to the
// end (their key frames take a while to render).
struct RealFaceRig
{
    explicit RealFaceRig(int iWidth) : Scenery(iWidth, iWidth * 3 / 4)
    {
        if (Scenery.Valid)
        {
            Rigged.reset(new Rig(Scenery.Options));
        }
    }
    RealFaceScenery Scenery;
    std::unique_ptr<Rig> Rigged;
};
std::vector<std::unique_ptr<RealFaceRig>> gs_kRealFaceRigs;

// The realistic rig of a width; null when its pictures or OpenGL are
// missing.
Rig* GetRealFaceRig(int iWidth)
{
    for (const auto& rkRig : gs_kRealFaceRigs)
    {
        if (rkRig->Rigged && rkRig->Rigged->Width == iWidth)
        {
            return rkRig->Rigged->IsValid() ? rkRig->Rigged.get() : nullptr;
        }
    }
    gs_kRealFaceRigs.emplace_back(new RealFaceRig(iWidth));
    Rig* pkRig = gs_kRealFaceRigs.back()->Rigged.get();
    return pkRig && pkRig->IsValid() ? pkRig : nullptr;
}

// Standard output is silenced while the iterative tracker prints its
// per-frame score.
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_iSaved = dup(1);
        int iNull = open("/dev/null", O_WRONLY);
        dup2(iNull, 1);
        close(iNull);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(m_iSaved, 1);
        close(m_iSaved);
    }

private:
    int m_iSaved;
};

void Distribution(benchmark::State& rkState, const char* acName,
    const std::vector<double>& rkValues, double dScale = 1.0)
{
    std::string kName(acName);
    rkState.counters[kName + "_med"] = dScale * Errors::Quantile(rkValues, 0.5);
    rkState.counters[kName + "_p90"] = dScale * Errors::Quantile(rkValues, 0.9);
    rkState.counters[kName + "_max"] = dScale * Errors::Quantile(rkValues, 1.0);
}

void ErrorCounters(benchmark::State& rkState, const Errors& rkE)
{
    Distribution(rkState, "dRx_rad", rkE.Component[0]);
    Distribution(rkState, "dRz_rad", rkE.Component[1]);
    Distribution(rkState, "dTy_pct", rkE.TyRelative, 100.0);
    Distribution(rkState, "dX_px", rkE.Component[3]);
    Distribution(rkState, "dY_px", rkE.Component[4]);
    Distribution(rkState, "dAngle_rad", rkE.Component[5]);
    Distribution(rkState, "d2D_px", rkE.Position2D);
    Distribution(rkState, "reproj_px", rkE.Reprojection);
    rkState.counters["accept_rate"] = rkE.Frames > 0 ? (double)rkE.Accepted / rkE.Frames : 0.0;
}

void TimeCounters(benchmark::State& rkState, const PartTimes& rkT, double dTotal,
    double dTotalCpu, double dProcessCpu, int iFrames)
{
    // The tracking step's own CPU time (this thread), without the key-frame
    // upload, rendering and read-back: what one core spends on it whatever
    // else runs on the machine.
    rkState.counters["cpu_ms_frame"] = dTotalCpu / iFrames;
    // Every thread of the process, the renderer's included.
    rkState.counters["process_cpu_ms_frame"] = dProcessCpu / iFrames;
    rkState.counters["cpu_ms_without_render"] =
        (dTotalCpu - rkT.UploadCpu - rkT.RenderCpu) / iFrames;
    // Key-frame rendering: the image upload into the back-projection
    // texture, the rendering and the read-back.
    const double dRender = rkT.Upload + rkT.Render;
    const double dTracking = rkT.KeyFrames - dRender + rkT.Iterative;
    rkState.counters["ms_frame"] = dTotal / iFrames;
    rkState.counters["ms_kf_upload"] = rkT.Upload / iFrames;
    rkState.counters["ms_kf_render_readback"] = rkT.Render / iFrames;
    rkState.counters["ms_patch_tracking"] = dTracking / iFrames;
    rkState.counters["ms_solve"] = rkT.Solve / iFrames;
    rkState.counters["ms_rest"] = (dTotal - dRender - dTracking - rkT.Solve) / iFrames;
    rkState.counters["ms_without_render"] = (dTotal - dRender) / iFrames;
}

// The mixed tracker over the whole sequence from the first frame's pose.
// The argument is the default search size (the patch size stays 11).
void BM_MixedTrackerSequence(benchmark::State& rkState)
{
    std::vector<TruePose> kTruth = MakeTrajectory(SEQUENCE);
    const int iSearch = (int)rkState.range(0);
    for (auto _ : rkState)
    {
        gs_pkRig->Context.m_iDefaultSearchWidth = iSearch;
        gs_pkRig->Context.m_iDefaultSearchHeight = iSearch;
        PartTimes kTimes;
        TimedMix kTracker(&gs_pkRig->Context, gs_pkRig->Modifier.get(),
            gs_pkRig->Head->GetHead(), &kTimes);
        double dTotal = 0.0, dTotalCpu = 0.0, dProcessCpu = 0.0;
        Errors kE = RunSequence(*gs_pkRig, kTracker, kTruth, SIGMA, 21u, &dTotal, &dTotalCpu,
            &dProcessCpu);
        rkState.SetIterationTime(dTotal / 1000.0);
        if (kE.NonFiniteAccepted > 0)
        {
            rkState.SkipWithError("a non-finite pose was accepted");
        }
        TimeCounters(rkState, kTimes, dTotal, dTotalCpu, dProcessCpu, SEQUENCE);
        ErrorCounters(rkState, kE);
        gs_pkRig->Context.m_iDefaultSearchWidth = DefaultSearch;
        gs_pkRig->Context.m_iDefaultSearchHeight = DefaultSearch;
    }
}
BENCHMARK(BM_MixedTrackerSequence)->Arg(31)->Arg(21)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The iterative tracker (with the model) over the whole sequence: its
// drift is the error it ends with.
void BM_IterativeTrackerSequence(benchmark::State& rkState)
{
    std::vector<TruePose> kTruth = MakeTrajectory(SEQUENCE);
    const bool bWithModel = rkState.range(0) != 0;
    for (auto _ : rkState)
    {
        PartTimes kTimes;
        TimedIt kTracker(&gs_pkRig->Context, gs_pkRig->Modifier.get(),
            gs_pkRig->Head->GetHead(), &kTimes);
        kTracker.SetWithModel(bWithModel);
        double dTotal = 0.0, dTotalCpu = 0.0, dProcessCpu = 0.0;
        Errors kE;
        {
            QuietStdout kQuiet;
            kE = RunSequence(*gs_pkRig, kTracker, kTruth, SIGMA, 21u, &dTotal, &dTotalCpu,
                &dProcessCpu);
        }
        rkState.SetIterationTime(dTotal / 1000.0);
        TimeCounters(rkState, kTimes, dTotal, dTotalCpu, dProcessCpu, SEQUENCE);
        ErrorCounters(rkState, kE);
        rkState.counters.erase("accept_rate");
        // Drift: the error of the last frames against the first ones.
        auto kTail = [&](const std::vector<double>& rkV) {
            std::vector<double> kLast(rkV.end() - 30, rkV.end());
            return Errors::Quantile(kLast, 0.5);
        };
        auto kHead = [&](const std::vector<double>& rkV) {
            std::vector<double> kFirst(rkV.begin(), rkV.begin() + 30);
            return Errors::Quantile(kFirst, 0.5);
        };
        rkState.counters["drift_dRz_rad"] = kTail(kE.Component[1]) - kHead(kE.Component[1]);
        rkState.counters["drift_dRx_rad"] = kTail(kE.Component[0]) - kHead(kE.Component[0]);
        rkState.counters["drift_d2D_px"] = kTail(kE.Position2D) - kHead(kE.Position2D);
        rkState.counters["drift_dTy_pct"] =
            100.0 * (kTail(kE.TyRelative) - kHead(kE.TyRelative));
    }
}
BENCHMARK(BM_IterativeTrackerSequence)->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The mixed tracker on the realistic scene at the argument's width: the
// face photograph over a photograph, fast stretches, covered for ten
// frames. Besides time and errors: covered frames accepted and the largest
// error of an accepted frame (mean bone distance).
void BM_MixedTrackerRealFace(benchmark::State& rkState)
{
    const int iWidth = (int)rkState.range(0), iHeight = iWidth * 3 / 4;
    const int iFrames = 200, iCoverFrom = 150;
    Rig* pkRig = GetRealFaceRig(iWidth);
    if (!pkRig)
    {
        rkState.SkipWithError("no realistic scene (pictures or OpenGL missing)");
        return;
    }
    std::vector<TruePose> kTruth = MakeRealMotion(iFrames, iWidth, iHeight, iCoverFrom);
    for (auto _ : rkState)
    {
        PartTimes kTimes;
        TimedMix kTracker(&pkRig->Context, pkRig->Modifier.get(), pkRig->Head->GetHead(),
            &kTimes);
        double dTotal = 0.0, dTotalCpu = 0.0, dProcessCpu = 0.0;
        Errors kE = RunSequence(*pkRig, kTracker, kTruth, SIGMA, 21u, &dTotal, &dTotalCpu,
            &dProcessCpu);
        rkState.SetIterationTime(dTotal / 1000.0);
        TimeCounters(rkState, kTimes, dTotal, dTotalCpu, dProcessCpu, iFrames);
        ErrorCounters(rkState, kE);
        int iCoveredAccepted = 0;
        double dWorstAccepted = 0.0;
        for (size_t i = 0; i < kE.PerFrame.size(); i++)
        {
            const FrameResult& rkR = kE.PerFrame[i];
            iCoveredAccepted += rkR.Accepted && kTruth[i].Covered ? 1 : 0;
            if (rkR.Accepted)
            {
                dWorstAccepted = std::max(dWorstAccepted, rkR.Reprojection);
            }
        }
        rkState.counters["covered_accepted"] = iCoveredAccepted;
        rkState.counters["max_accepted_reproj_px"] = dWorstAccepted;
    }
}
BENCHMARK(BM_MixedTrackerRealFace)->Arg(320)->Arg(640)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The head is hidden for 10 frames (background only) while it keeps
// moving; frames from its return until the mixed tracker accepts a pose
// within 3 px of the truth again.
void BM_Reacquisition(benchmark::State& rkState)
{
    std::vector<TruePose> kTruth = MakeTrajectory(SEQUENCE);
    kTruth.resize(100);
    const int iHideFrom = 40, iHideTo = 50;
    for (int i = iHideFrom; i < iHideTo; i++)
    {
        kTruth[i].Hidden = true;
    }
    for (auto _ : rkState)
    {
        Kx::TrackerMix kTracker(&gs_pkRig->Context, gs_pkRig->Modifier.get(),
            gs_pkRig->Head->GetHead());
        std::mt19937 kRng(31u);
        gs_pkRig->PlaceAvatar(kTruth[0].V);
        std::vector<unsigned char> kFrame;
        double dTotal = 0.0;
        int iHiddenAccepted = 0, iReacquired = -1;
        for (int i = 0; i < (int)kTruth.size(); i++)
        {
            gs_pkRig->MakeFrame(kTruth[i], SIGMA, kRng, kFrame);
            auto kStart = std::chrono::steady_clock::now();
            kTracker.SetData(kFrame.data());
            bool bAccepted = kTracker.Process();
            dTotal += Since(kStart);
            float afFound[6];
            gs_pkRig->GetAvatarPose(afFound);
            double d2D = std::hypot(afFound[3] - kTruth[i].V[3], afFound[4] - kTruth[i].V[4]);
            if (kTruth[i].Hidden)
            {
                iHiddenAccepted += bAccepted ? 1 : 0;
                continue;
            }
            if (i >= iHideTo && iReacquired < 0 && bAccepted && d2D < 3.0)
            {
                iReacquired = i - iHideTo + 1;
            }
        }
        rkState.SetIterationTime(dTotal / 1000.0);
        rkState.counters["frames_to_reacquire"] = iReacquired;
        rkState.counters["accepted_while_hidden"] = iHiddenAccepted;
        if (iReacquired < 0)
        {
            rkState.SkipWithError("the head was not found again");
        }
    }
}
BENCHMARK(BM_Reacquisition)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A still head, 60 frames, fresh noise (sigma 2 grey levels) in each: the
// standard deviation of each pose component. Argument 0: the procedural
// skin at 320 x 240; otherwise the realistic scene at that width (the head
// where it is at 320 x 240, scaled).
void BM_JitterStillHead(benchmark::State& rkState)
{
    const int iWidth = (int)rkState.range(0);
    Rig* pkRig = iWidth == 0 ? gs_pkRig : GetRealFaceRig(iWidth);
    if (!pkRig)
    {
        rkState.SkipWithError("no realistic scene (pictures or OpenGL missing)");
        return;
    }
    const float fScale = (float)pkRig->Width / (float)W;
    std::vector<TruePose> kTruth(60);
    const float afStill[6] = {0.1f, 0.25f, DEPTH, fScale * (0.5f * W + 7.0f),
        fScale * (0.5f * H - 5.0f), 0.02f};
    for (TruePose& rkP : kTruth)
    {
        std::copy(afStill, afStill + 6, rkP.V);
    }
    for (auto _ : rkState)
    {
        Kx::TrackerMix kTracker(&pkRig->Context, pkRig->Modifier.get(), pkRig->Head->GetHead());
        std::mt19937 kRng(41u);
        pkRig->PlaceAvatar(afStill);
        std::vector<unsigned char> kFrame;
        double adSum[6] = {0}, adSquares[6] = {0};
        double dTotal = 0.0;
        int iAccepted = 0;
        for (const TruePose& rkP : kTruth)
        {
            pkRig->MakeFrame(rkP, SIGMA, kRng, kFrame);
            auto kStart = std::chrono::steady_clock::now();
            kTracker.SetData(kFrame.data());
            iAccepted += kTracker.Process() ? 1 : 0;
            dTotal += Since(kStart);
            float afFound[6];
            pkRig->GetAvatarPose(afFound);
            for (int i = 0; i < 6; i++)
            {
                adSum[i] += afFound[i];
                adSquares[i] += (double)afFound[i] * afFound[i];
            }
        }
        rkState.SetIterationTime(dTotal / 1000.0);
        const char* aacNames[6] = {"std_Rx_rad", "std_Rz_rad", "std_Ty", "std_X_px", "std_Y_px",
            "std_Angle_rad"};
        const double dN = (double)kTruth.size();
        for (int i = 0; i < 6; i++)
        {
            double dMean = adSum[i] / dN;
            rkState.counters[aacNames[i]] =
                std::sqrt(std::max(0.0, adSquares[i] / dN - dMean * dMean));
        }
        rkState.counters["accept_rate"] = iAccepted / dN;
    }
}
BENCHMARK(BM_JitterStillHead)->Arg(0)->Arg(320)->Arg(640)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The tracking step on one core.
    cv::setNumThreads(1);
    KxSynthetic::StartEngine();
    int iResult = 0;
    {
        Rig kRig;
        if (!kRig.IsValid())
        {
            std::fprintf(stderr, "no OpenGL rendering here (run under xvfb-run)\n");
            iResult = 1;
        }
        else
        {
            gs_pkRig = &kRig;
            DefaultSearch = kRig.Context.m_iDefaultSearchWidth;
            benchmark::RunSpecifiedBenchmarks();
            gs_kRealFaceRigs.clear();
            gs_pkRig = nullptr;
        }
    }
    benchmark::Shutdown();
    KxSynthetic::StopEngine();
    return iResult;
}
