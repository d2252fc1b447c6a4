// A tracker set up once on an AR window, following the synthetic head in a
// clip the window plays: it goes on tracking, never answering true for a
// wrong pose, through what the window does to the objects it tracks with (a
// stream closed and reopened, a renderer rebuilt by a context reset or after
// resizes), also when a decorator rebuilds its tracker in its renderer hook.
// The head model's key frames come without visible bones, as read from a
// file.
#include "KxARWindow.h"

#include "ARWindowTestSupport.h"
#include "CaptureTestSupport.h"
#include "KxARAvatarModifier.h"
#include "KxTrackerMix.h"
#include "TrackingRig.h"

#include "Wm4Program.h"
#include "Wm4System.h"

#include <QCoreApplication>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ARWindowTesting;

namespace
{

const float FOCAL = KxTrackingRig::FOCAL;
// Frames of the clip: the slow start of the rig's trajectory.
const int FRAMES = 60;
// An accepted pose puts the head this close to the truth in the picture
// (a tracker made anew has only its key frames, about 4 px at worst; a
// stale render target gave poses 15 px and more off).
const double MAX_OFF_PX = 6.0;

struct Clip
{
    std::string Path;
    std::vector<KxTrackingRig::TruePose> Truth;
    // The rig's key frames: pose and picture (their bones belong to the
    // rig's own head).
    std::vector<KxWm4::ARPose> KeyPoses;
    std::vector<Wm4::ImagePtr> KeyImages;
};

// The synthetic head filmed by the tracking rig at its true poses, written
// as a lossless clip.
bool MakeClip(const std::string& rkPath, Clip& rkClip)
{
    KxTrackingRig::Rig kRig;
    if (!kRig.IsValid())
        return false;
    rkClip.Path = rkPath;
    rkClip.Truth = KxTrackingRig::MakeTrajectory(300);
    rkClip.Truth.resize(FRAMES);
    cv::VideoWriter kWriter(rkPath, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25.0,
        cv::Size(kRig.Width, kRig.Height), true);
    if (!kWriter.isOpened())
        return false;
    std::mt19937 kRng(5u);
    std::vector<unsigned char> kFrame;
    for (const KxTrackingRig::TruePose& rkPose : rkClip.Truth)
    {
        kRig.MakeFrame(rkPose, 2.0f, kRng, kFrame);
        // RGBA bottom row first into BGR top row first.
        cv::Mat kBgr(kRig.Height, kRig.Width, CV_8UC3);
        for (int y = 0; y < kRig.Height; y++)
            for (int x = 0; x < kRig.Width; x++)
            {
                const unsigned char* pucP = &kFrame[((size_t)(kRig.Height - 1 - y) * kRig.Width
                    + x) * 4];
                kBgr.at<cv::Vec3b>(y, x) = cv::Vec3b(pucP[2], pucP[1], pucP[0]);
            }
        kWriter.write(kBgr);
    }
    for (const KxWm4::ARKeyFramePtr& rspkKeyFrame : kRig.Avatar->GetKeyFrames())
    {
        rkClip.KeyPoses.push_back(rspkKeyFrame->GetPose());
        rkClip.KeyImages.push_back(rspkKeyFrame->GetImage());
    }
    return true;
}

struct Result
{
    int Frame = -1;
    bool Accepted = false;
    float Pose[6];
};

// Tracks every new frame the window hands it; draws nothing but a clear
// screen. With a rebuild function it makes its tracker set-up again
// whenever the window has a new renderer, as an application may.
class TrackingDecorator : public Kx::ARWindowDecorator
{
public:
    using Kx::ARWindowDecorator::ARWindowDecorator;
    std::function<Kx::ITracker*()> Make;
    bool RebuildInHook = false;
    std::unique_ptr<Kx::ITracker> Tracker;
    std::vector<Result> Results;
    KxWm4::ARAvatar* Avatar = nullptr;
    int Rebuilds = 0;

    void ProcessStream(unsigned char* aucTexels) override
    {
        Result kResult;
        kResult.Frame = m_rkWindow.GetStream().GetCurrentFrameNumber(nullptr);
        if (Tracker)
        {
            Tracker->SetData(aucTexels);
            kResult.Accepted = Tracker->Process();
        }
        Avatar->GetPose().Get(kResult.Pose);
        Results.push_back(kResult);
    }
    void OnIdle() override
    {
        m_rkWindow.UpdateStream();
        Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
        pkRenderer->ClearBuffers();
        pkRenderer->DisplayBackBuffer();
    }
    void OnInitializeRenderer(int, Wm4::Camera*) override
    {
        if (RebuildInHook)
        {
            Tracker.reset(Make());
            Rebuilds++;
        }
    }
    void OnTerminateRenderer(int) override
    {
        if (RebuildInHook)
            Tracker.reset();
    }
};

class ARWindowTracking : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
        ms_pkFolder = new CaptureTest::TempFolder;
        ms_pkClip = new Clip;
        if (!MakeClip(ms_pkFolder->File("head.avi"), *ms_pkClip))
        {
            delete ms_pkClip;
            ms_pkClip = nullptr;
        }
        Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR);
    }
    static void TearDownTestSuite()
    {
        delete ms_pkClip;
        ms_pkClip = nullptr;
        delete ms_pkFolder;
        ms_pkFolder = nullptr;
    }

    void SetUp() override
    {
        Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
        ASSERT_NE(nullptr, ms_pkClip) << "the clip could not be made";
    }
    void TearDown() override
    {
        m_kDecorator.reset();
        m_spkModifier.reset();
        if (m_spkWindow)
        {
            m_spkWindow->hide();
            m_spkWindow->Terminate();
        }
        m_spkWindow.reset();
        m_spkAvatar = nullptr;
        m_spkHead.reset();
        Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR);
    }

    // The window playing the clip frame by frame, the head model in its
    // scene at the first frame's pose, a tracking context handed to the
    // window and a decorator tracking with the mixed tracker.
    void StartWindow(bool bRebuildInHook)
    {
        const int iW = KxTrackingRig::W, iH = KxTrackingRig::H;
        Wm4::Camera::KParam kK;
        kK.fx = kK.fy = FOCAL;
        kK.cx = 0.5f * iW;
        kK.cy = 0.5f * iH;
        kK.width = iW;
        kK.height = iH;
        m_spkWindow.reset(new TestARWindow);
        TestARWindow& rkWindow = *m_spkWindow;
        rkWindow.SetSettings(iW, iH, iW, iH, iW, iH, 1.0f, 1000.0f, kK, true);
        rkWindow.EditOpenContext() = KxWm4::ARStream::OContext(ms_pkClip->Path, false, false,
            false, KxWm4::ARStream::RGB32);
        ASSERT_TRUE(rkWindow.Initialize("AR window", 0, 0, iW, iH, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        ASSERT_TRUE(rkWindow.GetStream().IsOpen());

        // The head model: the synthetic head with the rig's key frames,
        // which know no visible bones.
        m_spkHead.reset(new KxSynthetic::SyntheticHead);
        m_spkAvatar = m_spkHead->CreateAvatar(Pose(0));
        for (size_t i = 0; i < ms_pkClip->KeyPoses.size(); i++)
        {
            KxWm4::ARKeyFrame* pkKeyFrame = new KxWm4::ARKeyFrame(ms_pkClip->KeyPoses[i]);
            pkKeyFrame->SetFrameType(KxWm4::ARKeyFrame::FT_ONLINE);
            pkKeyFrame->SetImage(ms_pkClip->KeyImages[i]);
            m_spkAvatar->AddKeyFrame(pkKeyFrame);
        }
        m_spkAvatar->BuildUsedKeyFrameCache();
        rkWindow.GetScene()->AttachChild(m_spkHead->GetHead());
        rkWindow.SetAvatar(m_spkAvatar);
        m_spkModifier.reset(new Kx::ARAvatarModifier(*m_spkAvatar));
        ASSERT_TRUE(m_spkModifier->InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, iW, iH,
            rkWindow.GetCamera(), rkWindow.EditRenderer(), kK, 1.0f, 1000.0f, true));
        m_spkModifier->SetCurrentEffect(Kx::ARAvatarModifier::BACK_PROJ_EFFECT);
        Wm4::Transformation kT;
        m_spkModifier->SetPose(Pose(0), m_spkHead->GetHead()->Local, rkWindow.GetCamera(),
            false);
        rkWindow.OnSceneChange(true);
        rkWindow.OnCameraChange(true);

        m_kContext.m_iDefaultPatchWidth = m_kContext.m_iDefaultPatchHeight = 11;
        m_kContext.m_iDefaultSearchWidth = m_kContext.m_iDefaultSearchHeight = 21;
        m_kContext.m_iTrackingWidth = iW;
        m_kContext.m_iTrackingHeight = iH;
        m_kContext.m_fFx = m_kContext.m_fFy = FOCAL;
        m_kContext.m_fCx = 0.5f * iW;
        m_kContext.m_fCy = 0.5f * iH;
        rkWindow.SetTrackerContext(&m_kContext);
        ASSERT_EQ(rkWindow.EditBackgroundSP(), m_kContext.m_pkBackground);

        m_kDecorator.reset(new TrackingDecorator(rkWindow));
        m_kDecorator->Avatar = m_spkAvatar;
        m_kDecorator->Make = [this]()
        {
            return new Kx::TrackerMix(&m_kContext, m_spkModifier.get(), m_spkHead->GetHead());
        };
        m_kDecorator->RebuildInHook = bRebuildInHook;
        m_kDecorator->Tracker.reset(m_kDecorator->Make());
        m_kDecorator->Start();
        rkWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rkWindow, 5000));
    }

    static KxWm4::ARPose Pose(int iFrame)
    {
        float afV[6];
        std::copy(ms_pkClip->Truth[iFrame].V, ms_pkClip->Truth[iFrame].V + 6, afV);
        KxWm4::ARPose kPose;
        kPose.Set(afV);
        return kPose;
    }

    // Repaints until iCount more frames were tracked (bounded).
    void Track(int iCount)
    {
        const size_t uiTarget = m_kDecorator->Results.size() + (size_t)iCount;
        for (int i = 0; i < 20 * iCount && m_kDecorator->Results.size() < uiTarget; i++)
            EXPECT_TRUE(Repaint(*m_spkWindow));
        EXPECT_GE(m_kDecorator->Results.size(), uiTarget);
    }

    // How far the head is put from the truth in the picture.
    static double Off(const Result& rkResult)
    {
        const float* afTruth = ms_pkClip->Truth[rkResult.Frame].V;
        return std::hypot((double)rkResult.Pose[3] - afTruth[3],
            (double)rkResult.Pose[4] - afTruth[4]);
    }

    // Every accepted frame from the first one on is near the truth; returns
    // how many were accepted.
    int CheckFrom(size_t uiFirst)
    {
        int iAccepted = 0;
        double dWorst = 0.0;
        for (size_t i = uiFirst; i < m_kDecorator->Results.size(); i++)
        {
            const Result& rkResult = m_kDecorator->Results[i];
            if (!rkResult.Accepted)
                continue;
            iAccepted++;
            dWorst = std::max(dWorst, Off(rkResult));
            EXPECT_LE(Off(rkResult), MAX_OFF_PX) << "frame " << rkResult.Frame
                << " accepted with the head off the truth";
        }
        std::printf("frames %zu to %zu: %d accepted, the farthest %.2f px off\n", uiFirst,
            m_kDecorator->Results.size(), iAccepted, dWorst);
        return iAccepted;
    }

    static CaptureTest::TempFolder* ms_pkFolder;
    static Clip* ms_pkClip;
    CaptureTest::ScopedLog m_kLog;
    std::unique_ptr<KxSynthetic::SyntheticHead> m_spkHead;
    KxWm4::ARAvatarPtr m_spkAvatar;
    std::unique_ptr<Kx::ARAvatarModifier> m_spkModifier;
    Kx::TrackerContext m_kContext;
    std::unique_ptr<TestARWindow> m_spkWindow;
    std::unique_ptr<TrackingDecorator> m_kDecorator;
};

CaptureTest::TempFolder* ARWindowTracking::ms_pkFolder = nullptr;
Clip* ARWindowTracking::ms_pkClip = nullptr;

}

TEST_F(ARWindowTracking, StreamReopenedUnderARunningTracker)
{
    // Switching cameras: the stream closed and opened again gives the
    // window a new background. The tracker made once goes on with it.
    StartWindow(false);
    Track(12);
    const int iBefore = CheckFrom(0);
    EXPECT_GE(iBefore, 10);
    m_spkWindow->CloseStream();
    m_spkWindow->OpenStream();
    ASSERT_TRUE(m_spkWindow->GetStream().IsOpen());
    EXPECT_EQ(m_spkWindow->EditBackgroundSP(), m_kContext.m_pkBackground);
    const size_t uiReopened = m_kDecorator->Results.size();
    Track(20);
    EXPECT_GE(CheckFrom(uiReopened), 17) << "tracking goes on after the reopening";
}

TEST_F(ARWindowTracking, RendererRebuiltUnderARunningTracker)
{
    // A renderer rebuilt under a tracker kept across it, or rebuilt by the
    // decorator in its hook: no frame is accepted with a wrong pose, and
    // tracking goes on at once. The rebuilds: a context reset, a burst of
    // resizes of a window that rebuilds its renderer on a resize, and a
    // change of parent.
    const char* aacHow[] = {"context reset", "resizes", "parent change"};
    for (bool bRebuildInHook : {false, true})
    {
        for (int iHow = 0; iHow < 3; iHow++)
        {
            SCOPED_TRACE(std::string(aacHow[iHow])
                + (bRebuildInHook ? ", tracker rebuilt in the hook" : ", tracker kept"));
            StartWindow(bRebuildInHook);
            TestARWindow& rkWindow = *m_spkWindow;
            Track(10);
            EXPECT_GE(CheckFrom(0), 8);
            const size_t uiReset = m_kDecorator->Results.size();
            std::unique_ptr<QWidget> spkParent;
            if (iHow == 0)
            {
                rkWindow.SetContext(KxWm4::QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA,
                    Wm4::FrameBuffer::DT_DEPTH_16), KxWm4::QWindow::RC_RESET);
            }
            else if (iHow == 1)
            {
                rkWindow.SetResetOnResize(true);
                for (int i = 0; i < 4; i++)
                {
                    rkWindow.resize(KxTrackingRig::W + 2 * (i % 2), KxTrackingRig::H);
                    QCoreApplication::processEvents();
                }
                rkWindow.resize(KxTrackingRig::W, KxTrackingRig::H);
                ASSERT_TRUE(QTest::qWaitFor([&] { return rkWindow.GetPendingResets() == 0; }, 5000));
                QCoreApplication::processEvents();
            }
            else
            {
                spkParent.reset(new QWidget);
                spkParent->resize(KxTrackingRig::W, KxTrackingRig::H);
                rkWindow.setParent(spkParent.get());
                rkWindow.move(0, 0);
                spkParent->show();
                rkWindow.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(spkParent.get(), 5000));
                QCoreApplication::processEvents();
            }
            ASSERT_NE(nullptr, rkWindow.GetRenderer());
            EXPECT_EQ(rkWindow.GetRenderer(), m_kContext.m_pkRenderer);
            EXPECT_EQ(rkWindow.EditBackgroundSP(), m_kContext.m_pkBackground);
            if (bRebuildInHook)
            {
                EXPECT_GE(m_kDecorator->Rebuilds, 1);
            }
            Track(20);
            EXPECT_GE(CheckFrom(uiReset), 17) << "tracking goes on at once";
            // The window goes before its parent.
            m_kDecorator.reset();
            m_spkWindow->Terminate();
            m_spkWindow.reset();
            spkParent.reset();
            m_spkModifier.reset();
        }
    }
}
