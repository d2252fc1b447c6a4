// Speed figures of the calibration tools: the bundle adjustment on 14 and
// 39 clicked landmarks (time and solver iterations), offline tracking per
// key frame on the synthetic head (OpenGL: run under Xvfb), and the replay
// tracker's cost per frame. Every run checks its result.
#include "CalibrationTestSupport.h"
#include "KxBundle.h"
#include "KxOfflineTracker.h"
#include "KxTrackerFake.h"
#include "TrackingRig.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace KxCalibrationTest;

namespace
{

// A function-local static, so the synthetic head is built on first use and then shared by Clicks
// and BM_ReplayPerFrame instead of being rebuilt for each benchmark.
KxSynthetic::SyntheticHead& Head()
{
    static KxSynthetic::SyntheticHead s_kHead;
    return s_kHead;
}

// Clicks of the truth of the unit tests (0.3 px noise) on the first n
// landmark names of the list.
Wm4::Pointer<KxWm4::ARKeyFrame> Clicks(const std::vector<std::string>& rkNames)
{
    const Truth kT;
    // A fixed seed makes every call with the same names return the same clicks, so repeated runs
    // time identical input.
    std::mt19937 kRng(3u);
    std::normal_distribution<float> kNoise(0.0f, 0.3f);
    Wm4::Pointer<KxWm4::ARKeyFrame> spkFrame = new KxWm4::ARKeyFrame();
    for (const std::string& rkName : rkNames)
    {
        Wm4::Vector3f kP, kN;
        Head().GetBone(rkName, kP, kN);
        Wm4::Vector2f kClick = ProjectTruth(kT, kP);
        kClick += Wm4::Vector2f(kNoise(kRng), kNoise(kRng));
        KxWm4::ARRefPoint kPoint(rkName, kClick);
        // The ref point carries the head-model position of the landmark, and the click is that
        // same point projected at the truth plus noise.
        kPoint.SetPosition(kP);
        spkFrame->EditRefPoints().push_back(kPoint);
    }
    return spkFrame;
}

void BM_BundleAdjustment(benchmark::State& rkState)
{
    std::vector<std::string> kNames = {"p1", "p2", "p3", "p4", "p7", "p8", "p13", "p16", "s5",
        "s11", "p5", "p6", "s3", "s8"};
    // Any argument above 14 switches to the synthetic head's full landmark list; the "landmarks"
    // counter reports how many that is.
    if (rkState.range(0) > 14)
    {
        kNames = KxSynthetic::SyntheticHead::GetLandmarkNames();
    }
    // The clicks are made once, outside the timed loop, so only Process is measured.
    std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>> kFrames{Clicks(kNames)};
    const Truth kT;
    double dFirst = 0.0, dSecond = 0.0;
    for (auto _ : rkState)
    {
        // A fresh BundlePose each iteration keeps any state from one run out of the next.
        Kx::BundlePose kB;
        kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
        const bool bOk = kB.Process(kFrames);
        benchmark::DoNotOptimize(bOk);
        // One view fixes the scale only up to the depth, so only the ratio Sy/Sx is compared with
        // the truth's: 0.95 / 1.08 ≈ 0.880, within 0.02.
        if (!bOk || std::fabs(kB.GetSy() / kB.GetSx() - kT.Sy / kT.Sx) > 0.02)
        {
            rkState.SkipWithError("the adjustment missed the scale");
            break;
        }
        // Only the iteration counts of the last run reach the counters.
        dFirst = kB.GetReport().FirstIterations;
        dSecond = kB.GetReport().SecondIterations;
    }
    rkState.counters["landmarks"] = (double)kNames.size();
    rkState.counters["first_pass_iterations"] = dFirst;
    rkState.counters["second_pass_iterations"] = dSecond;
}
BENCHMARK(BM_BundleAdjustment)->Arg(14)->Arg(39)->Unit(benchmark::kMicrosecond);

// The engine for the OpenGL benchmarks, once.
bool StartEngineOnce()
{
    // The comma expression calls StartEngine during the static's initialisation, which happens
    // once; the stored value is always true.
    static const bool s_bStarted = (KxSynthetic::StartEngine(), true);
    return s_bStarted;
}

void BM_OfflineTrackingPerKeyFrame(benchmark::State& rkState)
{
    StartEngineOnce();
    KxTrackingRig::Rig kRig(0);
    if (!kRig.IsValid())
    {
        rkState.SkipWithError("no OpenGL context (run under Xvfb)");
        return;
    }
    // If the lock returns null, the background pixels are not copied and tracking runs on the
    // texture as it was.
    unsigned char* aucTexels = kRig.Background->LockDTextureSafe();
    if (aucTexels)
    {
        std::memcpy(aucTexels, kRig.BackgroundPixels.data(), kRig.BackgroundPixels.size());
        kRig.Background->UnLockDTexture();
    }
    const int iFrames = 9;
    for (int i = 0; i < iFrames; i++)
    {
        // The second pose value runs from -0.6 at i = 0 to 0.6 at i = 8 in steps of 0.15.
        KxWm4::ARPose kPose = KxSynthetic::SyntheticScene::MakePose(0.05f,
            -0.6f + 0.15f * (float)i, KxTrackingRig::DEPTH, 0.5f * KxTrackingRig::W,
            0.5f * KxTrackingRig::H);
        KxWm4::ARKeyFrame* pkFrame = kRig.Scene->MakeKeyFrame(kPose,
            i % 2 == 0 ? KxWm4::ARKeyFrame::FT_ONLINE : KxWm4::ARKeyFrame::FT_UNUSED);
        unsigned char* aucPixels = pkFrame->GetImage()->GetData();
        for (size_t p = 0; p < (size_t)KxTrackingRig::W * KxTrackingRig::H; p++)
        {
            // Pixels are 4 bytes each; where byte 3 is zero, the whole pixel is replaced by the
            // background's pixel.
            if (aucPixels[p * 4 + 3] == 0)
            {
                std::memcpy(&aucPixels[p * 4], &kRig.BackgroundPixels[p * 4], 4);
            }
        }
        pkFrame->ComputeVisibleBones(kRig.Avatar->GetHeadBones(),
            kRig.Scene->GetCamera()->GetLocation());
        kRig.Avatar->AddKeyFrame(pkFrame);
    }
    // The cache is built only after all nine key frames have been added.
    kRig.Avatar->BuildUsedKeyFrameCache();
    Kx::OfflineTracker kOffline(&kRig.Context, kRig.Modifier.get(), kRig.Head->GetHead());
    int iAccepted = 0;
    for (auto _ : rkState)
    {
        kOffline.Execute();
        iAccepted = 0;
        for (bool bAccepted : kOffline.GetAccepted())
        {
            iAccepted += bAccepted ? 1 : 0;
        }
        // One rejected key frame is tolerated: fewer than 8 of 9 accepted stops the benchmark.
        if (iAccepted < iFrames - 1)
        {
            rkState.SkipWithError("key frames rejected");
            break;
        }
    }
    rkState.SetItemsProcessed(rkState.iterations() * iFrames);
    // kIsRate with kInvert turns the key-frame count into seconds per key frame.
    rkState.counters["seconds_per_key_frame"] = benchmark::Counter(
        (double)(rkState.iterations() * iFrames),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rkState.counters["accepted"] = iAccepted;
}
BENCHMARK(BM_OfflineTrackingPerKeyFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// Replay of frame after frame: the pose to the head model, the head node,
// the principal point and the scene of the synthetic head.
class Replay : public Kx::TrackerFake
{
public:
    using Kx::TrackerFake::TrackerFake;
    void Seek(int iIndex, int iStop)
    {
        // These fields come from TrackerFake; setting them makes the next Process replay frame
        // iIndex, with the stop at the sequence's end.
        m_iReplayIndex = iIndex;
        m_iStopFrame = iStop;
    }
};

void BM_ReplayPerFrame(benchmark::State& rkState)
{
    KxWm4::ARAvatarPtr spkAvatar = Head().CreateAvatar();
    Kx::ARAvatarModifier kModifier(*spkAvatar);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    Kx::TrackerContext kContext;
    kContext.m_pkCamera3D = spkCamera;
    kContext.m_pkSceneRoot = Head().GetHead();
    std::vector<KxWm4::ARKeyFramePtr> kFrames;
    const int iPoses = 300;
    for (int i = 0; i < iPoses; i++)
    {
        // The fourth value, 320 + 0.1 i, differs per frame and is checked after the loop, e.g. 321
        // for i = 10.
        float afV[6] = {0.001f * i, -0.002f * i, 45.0f, 320.0f + 0.1f * i, 240.0f, 0.0f};
        KxWm4::ARPose kPose;
        kPose.Set(afV);
        kFrames.push_back(new KxWm4::ARKeyFrame(kPose));
    }
    Replay kReplay(kFrames);
    kReplay.Set(&kContext, &kModifier, Head().GetHead(), nullptr);
    int i = 0;
    for (auto _ : rkState)
    {
        kReplay.Seek(i, iPoses);
        kReplay.Process();
        // i wraps modulo 300, so the frames replay in a cycle.
        i = (i + 1) % iPoses;
    }
    float afV[6];
    spkAvatar->GetPose().Get(afV);
    // i has already moved one past the last replayed frame: after 5 iterations i = 5 gives iLast =
    // 4, and i = 0 gives 299.
    const int iLast = (i + iPoses - 1) % iPoses;
    // This check expects Process to have written the replayed pose to the avatar through the
    // modifier.
    if (std::fabs(afV[3] - (320.0f + 0.1f * iLast)) > 1e-3f)
    {
        rkState.SkipWithError("the replayed pose is not the frame's");
    }
}
BENCHMARK(BM_ReplayPerFrame)->Unit(benchmark::kMicrosecond);

}

BENCHMARK_MAIN();
