// A tracking rig on the synthetic head, shared by the OpenGL accuracy tests
// and the benchmark: the head rendered off screen at a known pose over a
// textured background (or a photograph), with sensor noise, key frames at
// known turns in the head model, and a tracking context on the same
// renderer and camera. Frames may show another picture in front of the
// head.
//
// Each frame of a sequence is rendered at the true pose by the synthetic
// scene (which moves the head node and the camera's principal point), so
// the rig puts the tracker's own state (the head model's pose) back before
// the tracker sees the frame.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "KxARAvatarModifier.h"
#include "KxScreenPolygon.h"
#include "KxSyntheticHead.h"
#include "KxTrackerKF.h"
#include "KxTrackerMix.h"
#include "Wm4Culler.h"

namespace KxTrackingRig
{

const int W = 320, H = 240;
const float FOCAL = 300.0f;
const float DEPTH = 50.0f;

struct TruePose
{
    float V[6];
    // Background only.
    bool Hidden = false;
    // The rig's cover picture in front of the head, centred on its image
    // position.
    bool Covered = false;
};

// What the rig films. The defaults are the procedural head over a noise
// background at 320 x 240.
struct RigOptions
{
    int Width = W, Height = H;
    float Focal = FOCAL;
    // Key frames with Rz spread evenly over [-0.6, 0.6].
    int KeyFrames = 7;
    KxSynthetic::HeadOptions Head;
    // The scene behind the head (RGBA, bottom row first, Width x Height);
    // empty for two octaves of smoothed noise.
    std::vector<unsigned char> Background;
    // The picture of covered frames (RGBA, bottom row first).
    std::vector<unsigned char> Cover;
    int CoverWidth = 0, CoverHeight = 0;
};

// A smooth head trajectory of n frames: turns up to 0.5 rad about Z and
// 0.3 about X, image moves of 40 px across and 30 up and down, depth
// within 10%, a small in-plane turn, and two stretches three times as
// fast.
inline std::vector<TruePose> MakeTrajectory(int iFrames)
{
    std::vector<TruePose> kPoses(iFrames);
    const float fTwoPi = 6.2831853f;
    double dPhase = 0.0;
    for (int i = 0; i < iFrames; i++)
    {
        const double dT = (double)i / (double)iFrames;
        const bool bFast = (dT >= 0.25 && dT < 0.32) || (dT >= 0.70 && dT < 0.75);
        const float fP = (float)dPhase;
        float* afV = kPoses[i].V;
        afV[0] = 0.3f * std::sin(fTwoPi * fP / 330.0f + 0.4f) - 0.3f * std::sin(0.4f);
        afV[1] = 0.5f * std::sin(fTwoPi * fP / 250.0f);
        afV[2] = DEPTH * (1.0f + 0.1f * std::sin(fTwoPi * fP / 400.0f));
        afV[3] = 0.5f * W + 40.0f * std::sin(fTwoPi * fP / 280.0f);
        afV[4] = 0.5f * H + 30.0f * std::sin(fTwoPi * fP / 360.0f);
        afV[5] = 0.03f * std::sin(fTwoPi * fP / 300.0f);
        dPhase += bFast ? 3.0 : 1.0;
    }
    return kPoses;
}

// Milliseconds spent in the parts of a tracker, summed over frames.
struct PartTimes
{
    double Upload = 0.0;     // key-frame image into the back-projection texture
    double Render = 0.0;     // key-frame rendering and read-back
    double KeyFrames = 0.0;  // key-frame passes (rendering included)
    double Iterative = 0.0;  // frame-to-frame pass
    double Solve = 0.0;      // pose solves (projector calls included)
    // Thread CPU time of the upload and of the rendering and read-back.
    double UploadCpu = 0.0, RenderCpu = 0.0;
    void Reset() { *this = PartTimes(); }
};

// CPU time of the calling thread in milliseconds.
inline double ThreadCpuMs()
{
    timespec kT;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &kT);
    return (double)kT.tv_sec * 1000.0 + (double)kT.tv_nsec * 1e-6;
}

// CPU time of the whole process (every thread, the renderer's included) in
// milliseconds.
inline double ProcessCpuMs()
{
    timespec kT;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &kT);
    return (double)kT.tv_sec * 1000.0 + (double)kT.tv_nsec * 1e-6;
}

inline double Since(std::chrono::steady_clock::time_point kStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart)
        .count();
}

template <class Base>
class Timed : public Base
{
public:
    Timed(Kx::TrackerContext* pkContext, Kx::ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHead, PartTimes* pkTimes)
        : Base(pkContext, pkModifier, spkHead), Times(pkTimes)
    {
    }
    virtual bool RenderKeyFrameToTexture() override
    {
        auto kStart = std::chrono::steady_clock::now();
        double dCpu = ThreadCpuMs();
        bool bResult = Base::RenderKeyFrameToTexture();
        Times->RenderCpu += ThreadCpuMs() - dCpu;
        Times->Render += Since(kStart);
        return bResult;
    }
    virtual void ActivateKeyFrame(const KxWm4::ARKeyFrame& rkKeyFrame) override
    {
        auto kStart = std::chrono::steady_clock::now();
        double dCpu = ThreadCpuMs();
        Base::ActivateKeyFrame(rkKeyFrame);
        Times->UploadCpu += ThreadCpuMs() - dCpu;
        Times->Upload += Since(kStart);
    }
    virtual void ProcessKeyFrame() override
    {
        auto kStart = std::chrono::steady_clock::now();
        Base::ProcessKeyFrame();
        Times->KeyFrames += Since(kStart);
    }
    virtual bool RunSolver(Kx::IPoseSolver* pkSolver) override
    {
        auto kStart = std::chrono::steady_clock::now();
        bool bResult = Base::RunSolver(pkSolver);
        Times->Solve += Since(kStart);
        return bResult;
    }
    PartTimes* Times;
};

class TimedMix : public Timed<Kx::TrackerMix>
{
public:
    using Timed<Kx::TrackerMix>::Timed;
    virtual void ProcessIterative() override
    {
        auto kStart = std::chrono::steady_clock::now();
        Kx::TrackerMix::ProcessIterative();
        Times->Iterative += Since(kStart);
    }
};

typedef Timed<Kx::TrackerIt> TimedIt;

class Rig
{
public:
    // iKeyFrames key frames with Rz spread evenly over [-0.6, 0.6].
    explicit Rig(int iKeyFrames = 7) : Rig(WithKeyFrames(iKeyFrames)) {}

    explicit Rig(const RigOptions& rkOptions)
        : Width(rkOptions.Width), Height(rkOptions.Height), Focal(rkOptions.Focal)
    {
        Cover = rkOptions.Cover;
        CoverWidth = rkOptions.CoverWidth;
        CoverHeight = rkOptions.CoverHeight;
        Head.reset(new KxSynthetic::SyntheticHead(rkOptions.Head));
        Wm4::Camera::KParam kK;
        kK.fx = Focal;
        kK.fy = Focal;
        kK.cx = 0.5f * Width;
        kK.cy = 0.5f * Height;
        kK.width = Width;
        kK.height = Height;
        Scene.reset(new KxSynthetic::SyntheticScene(*Head, kK));
        if (!Scene->IsValid())
        {
            return;
        }
        Scene->SetBackground(Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f));
        Wm4::Renderer* pkRenderer = Scene->GetRenderer();
        Wm4::Camera* pkCamera = Scene->GetCamera();

        Root = new Wm4::Node;
        Root->AttachChild(Head->GetHead());
        Avatar = Head->CreateAvatar(KxSynthetic::SyntheticScene::MakePose(0.0f, 0.0f, DEPTH,
            0.5f * Width, 0.5f * Height));

        // Key frames at known turns, each knowing the bones it shows.
        const Wm4::Vector3f kEye = pkCamera->GetLocation();
        const int iKeyFrames = rkOptions.KeyFrames;
        for (int i = 0; i < iKeyFrames; i++)
        {
            float fRz = iKeyFrames > 1 ? -0.6f + 1.2f * (float)i / (float)(iKeyFrames - 1) : 0.0f;
            KxWm4::ARKeyFrame* pkFrame = Scene->MakeKeyFrame(KxSynthetic::SyntheticScene::MakePose(
                0.0f, fRz, DEPTH, 0.5f * Width, 0.5f * Height), KxWm4::ARKeyFrame::FT_ONLINE);
            if (!pkFrame)
            {
                continue;
            }
            pkFrame->ComputeVisibleBones(Avatar->GetHeadBones(), kEye);
            Blur(pkFrame->GetImage()->GetData(), Width, Height);
            Avatar->AddKeyFrame(pkFrame);
        }
        Avatar->BuildUsedKeyFrameCache();

        // A well-textured background: two octaves of smoothed noise, unless
        // a picture is given.
        BackgroundPixels = rkOptions.Background;
        if (BackgroundPixels.size() != (size_t)Width * Height * 4)
        {
            MakeNoiseBackground();
        }
        Background = new KxWm4::ScreenPolygon(pkRenderer, KxWm4::ScreenPolygon::SPT_BACKGROUND,
            new Wm4::Image(Wm4::Image::IT_RGBA8888, Width, Height,
                new unsigned char[(size_t)Width * Height * 4](), "TrackingRigBackground"),
            "TrackingRigBackground", true, false);
        ScreenCamera = new Wm4::Camera;
        ScreenCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 2.0f), Wm4::Vector3f(0.0f, 0.0f, -1.0f),
            Wm4::Vector3f(0.0f, 1.0f, 0.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
        ScreenCamera->SetPerspective(false);
        ScreenCamera->SetFrustum(0.5f, 10.0f, 0.0f, 1.0f, 0.0f, 1.0f);

        Modifier.reset(new Kx::ARAvatarModifier(*Avatar));
        Modifier->InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, Width, Height, pkCamera,
            pkRenderer, kK, 1.0f, 1000.0f, true);
        Modifier->SetCurrentEffect(Kx::ARAvatarModifier::BACK_PROJ_EFFECT);

        Context.m_iDefaultPatchWidth = 11;
        Context.m_iDefaultPatchHeight = 11;
        Context.m_iDefaultSearchWidth = 21;
        Context.m_iDefaultSearchHeight = 21;
        Context.m_iTrackingWidth = Width;
        Context.m_iTrackingHeight = Height;
        Context.m_iVideoWidth = Width;
        Context.m_iVideoHeight = Height;
        Context.m_fFx = Focal;
        Context.m_fFy = Focal;
        Context.m_fCx = 0.5f * Width;
        Context.m_fCy = 0.5f * Height;
        Context.m_pkBackground = Background;
        Context.m_pkScreenCamera = ScreenCamera;
        Context.m_pkCamera3D = pkCamera;
        Context.m_pkRenderer = pkRenderer;
        Context.m_pkCuller = &Culler;
        Context.m_pkSceneRoot = Root;
        Valid = true;
    }

    ~Rig()
    {
        if (Scene && Scene->GetRenderer())
        {
            Scene->GetRenderer()->Activate();
        }
        Modifier.reset();
        Background = nullptr;
        Avatar = nullptr;
        if (Root)
        {
            Root->DetachChild(Head->GetHead());
        }
        Root = nullptr;
        Scene.reset();
        Head.reset();
    }

    bool IsValid() const { return Valid; }

    static RigOptions WithKeyFrames(int iKeyFrames)
    {
        RigOptions kOptions;
        kOptions.KeyFrames = iKeyFrames;
        return kOptions;
    }

    // The head model (and the scene) at the pose vector.
    void PlaceAvatar(const float afV[6])
    {
        KxWm4::ARPose kPose = Avatar->GetPose();
        float afCopy[6];
        std::copy(afV, afV + 6, afCopy);
        kPose.Set(afCopy);
        Modifier->SetPose(kPose, Head->GetHead()->Local, Scene->GetCamera(), false);
        Root->UpdateGS();
    }
    void GetAvatarPose(float afV[6]) const { Avatar->GetPose().Get(afV); }

    // The camera frame of a true pose (bottom row first, RGBA): the head
    // over the background, or the background alone when hidden, through the
    // camera's optics (a slight blur, which key-frame images get too: the
    // renderer alone aliases the fine skin texture, which no camera does),
    // plus Gaussian noise of sigma grey levels. The frame also goes into the
    // background's texture, as the video window would show it. The head
    // model's pose is put back afterwards.
    void MakeFrame(const TruePose& rkPose, float fSigma, std::mt19937& rkRng,
        std::vector<unsigned char>& rkOut)
    {
        rkOut = BackgroundPixels;
        if (!rkPose.Hidden)
        {
            KxSynthetic::Frame kFrame;
            float afV[6];
            std::copy(rkPose.V, rkPose.V + 6, afV);
            KxWm4::ARPose kPose = Avatar->GetPose();
            kPose.Set(afV);
            if (Scene->Render(kPose, kFrame))
            {
                for (size_t i = 0; i < (size_t)Width * Height; i++)
                {
                    if (kFrame.Pixels[i * 4 + 3] != 0)
                    {
                        std::memcpy(&rkOut[i * 4], &kFrame.Pixels[i * 4], 3);
                    }
                }
                LastBones = kFrame.Bones;
            }
        }
        if (rkPose.Covered)
        {
            DrawCover(rkPose.V[3], rkPose.V[4], rkOut);
        }
        Blur(rkOut.data(), Width, Height);
        if (fSigma > 0.0f)
        {
            std::normal_distribution<float> kNoise(0.0f, fSigma);
            for (size_t i = 0; i < rkOut.size(); i++)
            {
                if ((i & 3) == 3)
                {
                    continue;
                }
                float fV = (float)rkOut[i] + kNoise(rkRng);
                rkOut[i] = (unsigned char)std::min(255.0f, std::max(0.0f, std::round(fV)));
            }
        }
        unsigned char* aucTexels = Background->LockDTextureSafe();
        if (aucTexels)
        {
            std::memcpy(aucTexels, rkOut.data(), rkOut.size());
            Background->UnLockDTexture();
        }
        float afNow[6];
        GetAvatarPose(afNow);
        PlaceAvatar(afNow);
    }

    // Image points of the bones (y from the bottom) at a pose vector.
    std::vector<Wm4::Vector2f> BonePixels(const float afV[6])
    {
        float afNow[6];
        GetAvatarPose(afNow);
        PlaceAvatar(afV);
        std::vector<Wm4::Vector2f> kOut;
        for (const KxWm4::ARBone& rkBone : Avatar->GetHeadBones())
        {
            Wm4::Vector2f kP(-1.0f, -1.0f);
            Scene->GetCamera()->Project(rkBone.GetWorldPosition(), kP, Width, Height, true,
                false);
            kOut.push_back(kP);
        }
        PlaceAvatar(afNow);
        return kOut;
    }

    // The share of the head's image that lies inside the frame at a true
    // pose: its pixels in the frame against its pixels with the head moved
    // to the frame's centre (1 when it touches no border). The head model's
    // pose is put back afterwards.
    double HeadShareInside(const float afV[6])
    {
        float afNow[6];
        GetAvatarPose(afNow);
        float afCentred[6];
        std::copy(afV, afV + 6, afCentred);
        afCentred[3] = 0.5f * Width;
        afCentred[4] = 0.5f * Height;
        bool bBorder = false;
        const int iAt = HeadPixels(afV, &bBorder);
        const int iWhole = bBorder ? HeadPixels(afCentred, nullptr) : iAt;
        PlaceAvatar(afNow);
        return iWhole > 0 ? std::min(1.0, (double)iAt / (double)iWhole) : 0.0;
    }

    // The cover picture centred on (x, y) (y from the bottom row) over an
    // RGBA frame of the rig's size, cut at the frame's border.
    void DrawCover(float fX, float fY, std::vector<unsigned char>& rkFrame) const
    {
        const int iLeft = (int)std::lround(fX) - CoverWidth / 2;
        const int iBottom = (int)std::lround(fY) - CoverHeight / 2;
        for (int r = 0; r < CoverHeight; r++)
        {
            const int y = iBottom + r;
            for (int c = 0; c < CoverWidth && y >= 0 && y < Height; c++)
            {
                const int x = iLeft + c;
                if (x >= 0 && x < Width)
                {
                    std::memcpy(&rkFrame[((size_t)y * Width + x) * 4],
                        &Cover[((size_t)r * CoverWidth + c) * 4], 3);
                }
            }
        }
    }

    const int Width, Height;
    const float Focal;
    bool Valid = false;
    std::unique_ptr<KxSynthetic::SyntheticHead> Head;
    std::unique_ptr<KxSynthetic::SyntheticScene> Scene;
    Wm4::NodePtr Root;
    KxWm4::ARAvatarPtr Avatar;
    KxWm4::ScreenPolygonPtr Background;
    Wm4::CameraPtr ScreenCamera;
    Wm4::Culler Culler;
    std::unique_ptr<Kx::ARAvatarModifier> Modifier;
    Kx::TrackerContext Context;
    std::vector<unsigned char> BackgroundPixels;
    std::vector<unsigned char> Cover;
    int CoverWidth = 0, CoverHeight = 0;
    std::vector<KxSynthetic::BonePixel> LastBones;

    // The camera's optics: a 3 x 3 binomial blur of the colour channels of
    // an RGBA picture (edges repeated).
    static void Blur(unsigned char* aucPixels, int iW, int iH)
    {
        std::vector<unsigned char> kCopy(aucPixels, aucPixels + (size_t)iW * iH * 4);
        for (int y = 0; y < iH; y++)
        {
            for (int x = 0; x < iW; x++)
            {
                for (int c = 0; c < 3; c++)
                {
                    int iSum = 0;
                    for (int dy = -1; dy <= 1; dy++)
                    {
                        for (int dx = -1; dx <= 1; dx++)
                        {
                            int xx = std::min(iW - 1, std::max(0, x + dx));
                            int yy = std::min(iH - 1, std::max(0, y + dy));
                            iSum += (2 - std::abs(dx)) * (2 - std::abs(dy))
                                * kCopy[((size_t)yy * iW + xx) * 4 + c];
                        }
                    }
                    aucPixels[((size_t)y * iW + x) * 4 + c] = (unsigned char)((iSum + 8) / 16);
                }
            }
        }
    }

private:
    // The head's pixels in a rendering at a true pose, and whether one lies
    // on the frame's border.
    int HeadPixels(const float afV[6], bool* pbBorder)
    {
        float afCopy[6];
        std::copy(afV, afV + 6, afCopy);
        KxWm4::ARPose kPose = Avatar->GetPose();
        kPose.Set(afCopy);
        KxSynthetic::Frame kFrame;
        if (!Scene->Render(kPose, kFrame))
        {
            return 0;
        }
        int iCount = 0;
        bool bBorder = false;
        for (int y = 0; y < Height; y++)
        {
            for (int x = 0; x < Width; x++)
            {
                if (kFrame.PixelAt(x, y)[3] != 0)
                {
                    iCount++;
                    bBorder = bBorder || x == 0 || y == 0 || x == Width - 1 || y == Height - 1;
                }
            }
        }
        if (pbBorder)
        {
            *pbBorder = bBorder;
        }
        return iCount;
    }

    void MakeNoiseBackground()
    {
        BackgroundPixels.resize((size_t)Width * Height * 4);
        std::mt19937 kRng(7u);
        std::uniform_real_distribution<float> kU(0.0f, 1.0f);
        const int iCoarse = 8, iFine = 3;
        std::vector<float> kC((Width / iCoarse + 2) * (Height / iCoarse + 2) * 3),
            kF((Width / iFine + 2) * (Height / iFine + 2) * 3);
        for (float& rf : kC)
        {
            rf = kU(kRng);
        }
        for (float& rf : kF)
        {
            rf = kU(kRng);
        }
        for (int y = 0; y < Height; y++)
        {
            for (int x = 0; x < Width; x++)
            {
                for (int c = 0; c < 3; c++)
                {
                    float fV = 0.65f * Bilinear(kC, Width / iCoarse + 2, x, y, iCoarse, c)
                        + 0.35f * Bilinear(kF, Width / iFine + 2, x, y, iFine, c);
                    BackgroundPixels[((size_t)y * Width + x) * 4 + c] =
                        (unsigned char)std::min(255.0f, 30.0f + 200.0f * fV);
                }
                BackgroundPixels[((size_t)y * Width + x) * 4 + 3] = 255;
            }
        }

    }

    static float Bilinear(const std::vector<float>& rkGrid, int iGridW, int iX, int iY,
        int iCell, int iChannel)
    {
        float fX = (float)iX / (float)iCell, fY = (float)iY / (float)iCell;
        int iX0 = (int)fX, iY0 = (int)fY;
        float fA = fX - (float)iX0, fB = fY - (float)iY0;
        auto kAt = [&](int x, int y) { return rkGrid[((size_t)y * iGridW + x) * 3 + iChannel]; };
        return (1 - fA) * (1 - fB) * kAt(iX0, iY0) + fA * (1 - fB) * kAt(iX0 + 1, iY0)
            + (1 - fA) * fB * kAt(iX0, iY0 + 1) + fA * fB * kAt(iX0 + 1, iY0 + 1);
    }
};

// What a tracker made of one frame.
struct FrameResult
{
    bool Accepted = false;
    // The head was out of sight (hidden or covered).
    bool Unseen = false;
    double Reprojection = 0.0;  // mean bone distance in pixels
    float Found[6];
};

// Errors of a tracked sequence, per pose component over the frames that
// show the head, and every frame's result.
struct Errors
{
    std::vector<FrameResult> PerFrame;
    std::vector<double> Component[6];
    std::vector<double> Position2D;  // |(x, y) - truth|
    std::vector<double> TyRelative;  // |Ty - truth| / truth
    std::vector<double> Reprojection;  // mean bone distance in pixels
    int Accepted = 0;
    int NonFiniteAccepted = 0;
    int Frames = 0;

    void Add(const float afFound[6], const float afTruth[6])
    {
        for (int i = 0; i < 6; i++)
        {
            Component[i].push_back(std::fabs((double)afFound[i] - afTruth[i]));
        }
        Position2D.push_back(std::hypot((double)afFound[3] - afTruth[3],
            (double)afFound[4] - afTruth[4]));
        TyRelative.push_back(std::fabs((double)afFound[2] - afTruth[2]) / afTruth[2]);
        Frames++;
    }

    // The q-quantile (0.5 the median, 1 the maximum); 0 for no values.
    static double Quantile(std::vector<double> kValues, double dQ)
    {
        if (kValues.empty())
        {
            return 0.0;
        }
        std::sort(kValues.begin(), kValues.end());
        size_t uiIndex = (size_t)std::min((double)kValues.size() - 1.0,
            std::floor(dQ * (double)(kValues.size() - 1) + 0.5));
        return kValues[uiIndex];
    }
};

// Runs a tracker over the frames of a trajectory from the first frame's
// true pose; optionally sums the wall time, the calling thread's CPU time
// and the whole process's CPU time of its SetData and Process.
inline Errors RunSequence(Rig& rkRig, Kx::ITracker& rkTracker,
    const std::vector<TruePose>& rkTruth, float fSigma, unsigned int uiSeed,
    double* pdProcessMs = nullptr, double* pdProcessCpuMs = nullptr,
    double* pdProcessAllCpuMs = nullptr)
{
    Errors kErrors;
    std::mt19937 kRng(uiSeed);
    rkRig.PlaceAvatar(rkTruth[0].V);
    std::vector<unsigned char> kFrame;
    double dProcess = 0.0, dProcessCpu = 0.0, dProcessAllCpu = 0.0;
    for (size_t i = 0; i < rkTruth.size(); i++)
    {
        rkRig.MakeFrame(rkTruth[i], fSigma, kRng, kFrame);
        auto kStart = std::chrono::steady_clock::now();
        double dCpu = ThreadCpuMs();
        double dAllCpu = ProcessCpuMs();
        rkTracker.SetData(kFrame.data());
        bool bAccepted = rkTracker.Process();
        dProcessCpu += ThreadCpuMs() - dCpu;
        dProcessAllCpu += ProcessCpuMs() - dAllCpu;
        dProcess += Since(kStart);
        float afFound[6];
        rkRig.GetAvatarPose(afFound);
        bool bFinite = true;
        for (float f : afFound)
        {
            bFinite = bFinite && std::isfinite(f);
        }
        kErrors.Accepted += bAccepted ? 1 : 0;
        kErrors.NonFiniteAccepted += bAccepted && !bFinite ? 1 : 0;

        FrameResult kResult;
        kResult.Accepted = bAccepted;
        kResult.Unseen = rkTruth[i].Hidden || rkTruth[i].Covered;
        std::copy(afFound, afFound + 6, kResult.Found);
        std::vector<Wm4::Vector2f> kA = rkRig.BonePixels(afFound);
        std::vector<Wm4::Vector2f> kB = rkRig.BonePixels(rkTruth[i].V);
        double dSum = 0.0;
        for (size_t b = 0; b < kA.size(); b++)
        {
            dSum += (kA[b] - kB[b]).Length();
        }
        kResult.Reprojection = kA.empty() ? 0.0 : dSum / (double)kA.size();
        kErrors.PerFrame.push_back(kResult);
        if (kResult.Unseen)
        {
            continue;
        }
        kErrors.Add(afFound, rkTruth[i].V);
        kErrors.Reprojection.push_back(kResult.Reprojection);
    }
    if (pdProcessMs)
    {
        *pdProcessMs = dProcess;
    }
    if (pdProcessCpuMs)
    {
        *pdProcessCpuMs = dProcessCpu;
    }
    if (pdProcessAllCpuMs)
    {
        *pdProcessAllCpuMs = dProcessAllCpu;
    }
    return kErrors;
}

}
