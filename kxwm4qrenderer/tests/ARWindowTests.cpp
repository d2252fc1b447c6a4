// The AR window as a person sees it: a generated video playing behind a
// lit head, grabbed from the screen; the decorator taking the frame over;
// the frame-rate text; and the window's answers to streams that fail or
// stop, resizes, renderer rebuilds and closes in awkward places.
#include "KxARWindow.h"

#include "ARWindowTestSupport.h"
#include "KxARAvatar.h"
#include "KxARAvatarModifier.h"
#include "KxSyntheticHead.h"

#include "CaptureTestSupport.h"
#include "GLTestSupport.h"
#include "Wm4Light.h"
#include "Wm4NullRenderer.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4System.h"
#include "Wm4Texture.h"
#include "Wm4TexturedVLightingEffect.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using Kx::ARWindow;
using Kx::ARWindowDecorator;
using namespace ARWindowTesting;

namespace
{

// Counts frames, reads each frame's number from the locked texels, and
// draws the whole frame in one flat colour of its own.
class FlatDecorator : public ARWindowDecorator
{
public:
    using ARWindowDecorator::ARWindowDecorator;
    std::vector<int> FrameLevels;
    int Idles = 0;
    int Resizes = 0;
    bool CloseInProcess = false;
    void ProcessStream(unsigned char* aucTexels) override
    {
        // The grey patch sits in the texture's middle columns, near the
        // picture's top row; the texture is 512 x 256 with the picture
        // centred, rows bottom first.
        const int iTexW = 512, iTexH = 256;
        const int iRow = (iTexH - H) / 2 + (H - 1 - 10);
        const int iCol = iTexW / 2;
        FrameLevels.push_back(aucTexels[4 * (iRow * iTexW + iCol) + 1]);
        if (CloseInProcess)
            m_rkWindow.close();
    }
    void OnIdle() override
    {
        Idles++;
        m_rkWindow.UpdateStream();
        Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
        pkRenderer->SetClearColor(Wm4::ColorRGBA(1.0f, 0.0f, 1.0f, 1.0f));
        pkRenderer->ClearBuffers();
        pkRenderer->DisplayBackBuffer();
    }
    void OnResize() override { Resizes++; }
};

class ResizeListener : public Kx::IOnRunTimeResizable
{
public:
    std::vector<bool> Calls;
    void OnRunTimeResize(Wm4::Renderer*, bool bCreated) override { Calls.push_back(bCreated); }
};

class CloseListener : public Kx::IWindowToClose
{
public:
    bool Allow = false;
    int Asked = 0, Closed = 0;
    void OnClose() override { Closed++; }
    bool CanClose() override
    {
        Asked++;
        return Allow;
    }
};

class ARWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
        ASSERT_TRUE(WriteBlockVideo(m_kFolder.File("blocks.avi"), 200));
    }
    void TearDown() override { Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR); }

    void Configure(ARWindow& rkWindow, bool bLoop = true, bool bWholeFrame = false)
    {
        // Played at the file's rate, as a camera would deliver it.
        ConfigureWindow(rkWindow, m_kFolder.File("blocks.avi"), true, bLoop, bWholeFrame);
    }

    // Repaints until a frame has been drawn after the call.
    static void Repaint(TestARWindow& rkWindow) { EXPECT_TRUE(ARWindowTesting::Repaint(rkWindow)); }

    CaptureTest::TempFolder m_kFolder;
    CaptureTest::ScopedLog m_kLog;
};

}

TEST_F(ARWindowTest, VideoBehindALitHeadOnTheScreen)
{
    TestARWindow kWindow;
    Configure(kWindow);
    ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));
    ASSERT_TRUE(kWindow.GetStream().IsOpen());
    EXPECT_TRUE(m_kLog.Log().Contains(1, "Video stream open: IT_RGBA8888 320 x 240"));

    // The head: a sphere 0.6 m in front of the camera, a little right and
    // low, lit from the camera side.
    const Wm4::Vector3f kCentre(0.05f, 0.6f, -0.03f);
    const float fRadius = 0.09f;
    LitHead kHead(fRadius, kCentre, "ArwSkin");
    kWindow.GetScene()->AttachChild(kHead.Mesh);
    kWindow.OnSceneChange(false);
    kWindow.OnCameraChange(false);

    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    Repaint(kWindow);
    Repaint(kWindow);
    QImage kImage = GrabUntil(kWindow, [](const QImage& rkImage)
        { return Near(MeanAround(rkImage, 20, 20), 255, 0, 0)
              && Near(MeanAround(rkImage, W - 20, H - 20), 255, 255, 255); });
    ASSERT_EQ(W, kImage.width());
    QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
    kImage.save(QStringLiteral(KX_ARTEFACT_DIR "/ar-window.png"));

    // The blocks in their places, top row first as in the video.
    EXPECT_TRUE(Near(MeanAround(kImage, 20, 20), 255, 0, 0)) << "top left";
    EXPECT_TRUE(Near(MeanAround(kImage, W - 20, 20), 0, 255, 0)) << "top right";
    EXPECT_TRUE(Near(MeanAround(kImage, 20, H - 20), 0, 0, 255)) << "bottom left";
    EXPECT_TRUE(Near(MeanAround(kImage, W - 20, H - 20), 255, 255, 255)) << "bottom right";

    // The head where the camera projects it: lit skin at its centre, and
    // video just outside its outline.
    Wm4::Vector2f kPixel;
    ASSERT_TRUE(kWindow.GetCamera()->Project(kCentre, kPixel, W, H, false, false));
    const int iX = (int)std::lround(kPixel.X());
    const int iY = H - 1 - (int)std::lround(kPixel.Y());
    const float fPixelRadius = 400.0f * fRadius / kCentre.Y();
    EXPECT_NEAR(160.0f + 400.0f * 0.05f / 0.6f, kPixel.X(), 1.0f);
    const QColor kSkin = MeanAround(kImage, iX, iY, 2);
    EXPECT_GT(kSkin.red(), 120);
    EXPECT_TRUE(std::abs(kSkin.red() - kSkin.green()) < 60 && kSkin.blue() < kSkin.red())
        << kSkin.name().toStdString();
    int iLeft = iX;
    while (iLeft > 0 && !Near(QColor(kImage.pixel(iLeft, iY)), 0, 0, 255, 60)
           && !Near(QColor(kImage.pixel(iLeft, iY)), 255, 0, 0, 60))
        iLeft--;
    EXPECT_NEAR(fPixelRadius, (float)(iX - iLeft), 3.0f);

    // The frame number advances over repaints.
    std::vector<int> kLevels;
    for (int i = 0; i < 4; i++)
    {
        QTest::qWait(100);
        Repaint(kWindow);
        kLevels.push_back(MeanAround(GrabScreen(kWindow), W / 2, 11, 2).red());
    }
    // (The video loops: count the steps forward.)
    int iForward = 0;
    for (size_t i = 1; i < kLevels.size(); i++)
        iForward += kLevels[i] > kLevels[i - 1] ? 1 : 0;
    EXPECT_GE(iForward, 2);
    kWindow.hide();
    kWindow.Terminate();
    EXPECT_TRUE(m_kLog.Log().Contains(1, "Video stream closed"));
}

TEST_F(ARWindowTest, DecoratorTakesTheFrameOverAndSeesEveryFrame)
{
    TestARWindow kWindow;
    Configure(kWindow);
    ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));
    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    {
        FlatDecorator kDecorator(kWindow);
        kDecorator.Start();
        EXPECT_EQ(&kDecorator, kWindow.GetDecorator());
        const int iWindowIdles = kWindow.Idles;
        for (int i = 0; i < 6; i++)
        {
            QTest::qWait(50);
            Repaint(kWindow);
        }
        const QImage kImage = GrabUntil(kWindow, [](const QImage& rkImage)
            { return Near(MeanAround(rkImage, W / 2, H / 2), 255, 0, 255, 10); });
        kImage.save(QStringLiteral(KX_ARTEFACT_DIR "/ar-window-decorated.png"));
        // The decorator's own drawing replaced the default one.
        EXPECT_TRUE(Near(MeanAround(kImage, W / 2, H / 2), 255, 0, 255, 10));
        EXPECT_TRUE(Near(MeanAround(kImage, 20, 20), 255, 0, 255, 10));
        // Every frame the window took went to the decorator, in order.
        ASSERT_GE(kDecorator.FrameLevels.size(), 3u);
        for (size_t i = 1; i < kDecorator.FrameLevels.size(); i++)
            EXPECT_GE(kDecorator.FrameLevels[i], kDecorator.FrameLevels[i - 1]);
        EXPECT_EQ(kDecorator.Idles, kWindow.Idles - iWindowIdles);
        // Resizes reach it.
        kWindow.resize(W + 10, H);
        QCoreApplication::processEvents();
        EXPECT_GE(kDecorator.Resizes, 1);
        // Destroyed while installed: the window forgets it.
    }
    EXPECT_EQ(nullptr, kWindow.GetDecorator());
    kWindow.resize(W, H);
    Repaint(kWindow);
    EXPECT_TRUE(ShowsRedTopLeft(kWindow));
    kWindow.hide();
    kWindow.Terminate();
}

TEST_F(ARWindowTest, FrameRateTextOnlyWhileMeasuring)
{
    // Dark pixels of the bottom-left blue block, where the text is drawn.
    auto darkPixels = [](const QImage& rkImage)
    {
        int iDark = 0;
        for (int y = H - 30; y < H - 2; y++)
            for (int x = 4; x < 90; x++)
                iDark += qBlue(rkImage.pixel(x, y)) < 100 ? 1 : 0;
        return iDark;
    };
    TestARWindow kWindow;
    Configure(kWindow);
    ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));
    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    Repaint(kWindow);
    EXPECT_EQ(0, darkPixels(GrabUntil(kWindow, [&](const QImage& rkImage)
        { return darkPixels(rkImage) == 0 && Near(MeanAround(rkImage, 20, H - 20), 0, 0, 255); })));
    kWindow.MeasureFPS(true);
    kWindow.ResetTime();
    for (int i = 0; i < 31; i++)
        Repaint(kWindow);
    const QImage kImage = GrabUntil(kWindow, [&](const QImage& rkImage)
        { return darkPixels(rkImage) > 20; });
    kImage.save(QStringLiteral(KX_ARTEFACT_DIR "/ar-window-fps.png"));
    EXPECT_GT(darkPixels(kImage), 20);
    EXPECT_GT(kWindow.GetFrameRate(), 0.0);
    kWindow.MeasureFPS(false);
    Repaint(kWindow);
    EXPECT_EQ(0, darkPixels(GrabUntil(kWindow, [&](const QImage& rkImage)
        { return darkPixels(rkImage) == 0; })));
    kWindow.hide();
    kWindow.Terminate();
}

TEST_F(ARWindowTest, StreamThatCannotOpenOrStops)
{
    {
        TestARWindow kWindow(true);
        ConfigureWindow(kWindow, m_kFolder.File("missing.avi"), false, false);
        ASSERT_TRUE(kWindow.Initialize("AR", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        EXPECT_TRUE(m_kLog.Log().Contains(3, "Fail to open video stream"));
        EXPECT_EQ(nullptr, kWindow.EditBackgroundSP());
        kWindow.Refresh();
        kWindow.Refresh();
        EXPECT_EQ(2, kWindow.Idles);
        kWindow.Terminate();
    }
    {
        // A three-frame file without looping: the window keeps drawing
        // after its end.
        ASSERT_TRUE(WriteBlockVideo(m_kFolder.File("short.avi"), 3));
        TestARWindow kWindow;
        ConfigureWindow(kWindow, m_kFolder.File("short.avi"), false, false);
        ASSERT_TRUE(kWindow.Initialize("AR", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        kWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
        for (int i = 0; i < 8; i++)
        {
            QTest::qWait(40);
            Repaint(kWindow);
        }
        EXPECT_TRUE(ShowsRedTopLeft(kWindow));
        kWindow.hide();
        kWindow.Terminate();
    }
}

TEST_F(ARWindowTest, ResizesRebuildsAndCloses)
{
    TestARWindow kWindow;
    Configure(kWindow);
    ResizeListener kResizable;
    CloseListener kCloser;
    kWindow.SetResizable(&kResizable);
    kWindow.SetWindowToClose(&kCloser);
    ASSERT_TRUE(kWindow.Initialize("AR", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));
    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    Repaint(kWindow);

    // Resizes to nothing and to very large sizes: the window goes on.
    for (QSize kSize : {QSize(0, 0), QSize(1, 1), QSize(4000, 3000), QSize(W, H)})
    {
        kWindow.resize(kSize);
        QCoreApplication::processEvents();
        kWindow.Refresh();
        EXPECT_TRUE(kWindow.GetCamera()->IsCalibrated());
    }

    // A renderer rebuilt while streaming: the listener hears of the old
    // renderer going and the new one coming; the video goes on.
    KxWm4::QWindowContext kContext;
    kContext.m_eDepth = Wm4::FrameBuffer::DT_DEPTH_16;
    kWindow.SetContext(kContext, KxWm4::QWindow::RC_RESET);
    EXPECT_EQ((std::vector<bool>{false, true}), kResizable.Calls);
    ASSERT_NE(nullptr, kWindow.EditBackgroundSP());
    Repaint(kWindow);
    Repaint(kWindow);
    EXPECT_TRUE(Near(MeanAround(GrabUntil(kWindow, [](const QImage& rkImage)
        { return Near(MeanAround(rkImage, W - 20, 20), 0, 255, 0); }), W - 20, 20), 0, 255, 0));

    // The close listener decides.
    EXPECT_FALSE(kWindow.close());
    EXPECT_TRUE(kWindow.isVisible());
    EXPECT_EQ(1, kCloser.Asked);
    EXPECT_EQ(0, kCloser.Closed);

    // Closed from the decorator while the frame is lent: the window closes
    // once the frame is given back.
    kCloser.Allow = true;
    FlatDecorator kDecorator(kWindow);
    kDecorator.CloseInProcess = true;
    kDecorator.Start();
    QTest::qWait(50);
    Repaint(kWindow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !kWindow.isVisible(); }, 5000));
    EXPECT_EQ(1, kCloser.Closed);
    EXPECT_FALSE(kWindow.GetStream().IsOpen());
    EXPECT_EQ(nullptr, kWindow.GetRenderer());
    kDecorator.Stop();
}

TEST_F(ARWindowTest, HeadModelLitAtAKnownPose)
{
    // The head model of a person (here the synthetic head) held by the
    // window, lit by its modifier, at a known pose in front of the video.
    TestARWindow kWindow;
    Wm4::Camera::KParam kK = KxSynthetic::SyntheticScene::DefaultK(W, H);
    kK.fx = kK.fy = 250.0f;
    kWindow.SetSettings(W, H, W, H, 512, 256, 1.0f, 1000.0f, kK, false);
    kWindow.EditOpenContext() = KxWm4::ARStream::OContext(m_kFolder.File("blocks.avi"), true,
        true, false, KxWm4::ARStream::RGB32);
    ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, W, H, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));

    KxSynthetic::SyntheticHead kHead;
    Wm4::Pointer<KxWm4::ARAvatar> spkAvatar = kHead.CreateAvatar();
    Kx::ARAvatarModifier kModifier(*spkAvatar);
    ASSERT_TRUE(kModifier.IsValid());
    std::string kTexture = "SyntheticSkinTexture";
    kModifier.InitializeLightingEffect(Wm4::Vector3f(0.0f, 1.0f, 0.0f), kTexture);
    kModifier.EndInitialize(Kx::ARAvatarModifier::LIGHTING_EFFECT);
    const KxWm4::ARPose kPose =
        KxSynthetic::SyntheticScene::MakePose(0.1f, 0.25f, 45.0f, W / 2.0f, H / 2.0f);
    Wm4::Transformation kT;
    kModifier.SetPose(kPose, kT, kWindow.GetCamera(), false);
    kHead.GetHead()->Local = kT;
    kWindow.SetAvatar(spkAvatar);
    EXPECT_EQ(spkAvatar, kWindow.GetAvatar());
    kWindow.GetScene()->AttachChild(kHead.GetHead());
    kWindow.OnSceneChange(true);
    kWindow.OnCameraChange(true);

    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    Repaint(kWindow);
    const QImage kImage = GrabUntil(kWindow, [](const QImage& rkImage)
        { return Near(MeanAround(rkImage, 10, 10), 255, 0, 0); });
    kImage.save(QStringLiteral(KX_ARTEFACT_DIR "/ar-window-head.png"));

    // The same frame without the head: the skin then writes depth only.
    kModifier.UnsetCurrentEffect();
    kWindow.OnSceneChange(false);
    Repaint(kWindow);
    const QImage kVideo = GrabUntil(kWindow, [&](const QImage& rkImage)
        { return rkImage.pixel(W / 2, H / 2 + 40) != kImage.pixel(W / 2, H / 2 + 40); });
    kModifier.SetCurrentEffect(Kx::ARAvatarModifier::LIGHTING_EFFECT);
    kWindow.OnSceneChange(false);
    // The lit head is blended over the video: where it is drawn the
    // picture differs clearly from the video alone.
    auto onHead = [&kVideo](const QImage& rkImage, int iX, int iY)
    {
        const QColor kA(rkImage.pixel(iX, iY)), kB(kVideo.pixel(iX, iY));
        return std::abs(kA.red() - kB.red()) + std::abs(kA.green() - kB.green())
            + std::abs(kA.blue() - kB.blue()) > 40;
    };

    // Every bone facing the camera lies on the drawn head, where the
    // window's camera projects it.
    int iChecked = 0;
    for (const std::string& rkName : KxSynthetic::SyntheticHead::GetLandmarkNames())
    {
        Wm4::Vector3f kPosition, kNormal;
        ASSERT_TRUE(kHead.GetBone(rkName, kPosition, kNormal));
        const Wm4::Vector3f kWorld = kHead.GetHead()->World.ApplyForward(kPosition);
        const Wm4::Vector3f kWorldNormal = kHead.GetHead()->World.GetRotate() * kNormal;
        const Wm4::Vector3f kToCamera = kWindow.GetCamera()->GetLocation() - kWorld;
        if (kWorldNormal.Dot(kToCamera) < 0.3f * kToCamera.Length())
            continue;  // seen from the side or from behind
        Wm4::Vector2f kPixel;
        ASSERT_TRUE(kWindow.GetCamera()->Project(kWorld, kPixel, W, H, false, false)) << rkName;
        const int iX = (int)std::lround(kPixel.X());
        const int iY = H - 1 - (int)std::lround(kPixel.Y());
        ASSERT_TRUE(iX >= 2 && iX < W - 2 && iY >= 2 && iY < H - 2) << rkName;
        EXPECT_TRUE(onHead(kImage, iX, iY)) << rkName << " at " << iX << ", " << iY;
        iChecked++;
    }
    EXPECT_GE(iChecked, 15);
    // The corners stay video.
    EXPECT_FALSE(onHead(kImage, 5, 5));
    EXPECT_FALSE(onHead(kImage, W - 5, H - 5));

    // A renderer rebuild while the head is shown: its skin is loaded again
    // and the head still shows.
    kWindow.SetContext(KxWm4::QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA,
        Wm4::FrameBuffer::DT_DEPTH_16), KxWm4::QWindow::RC_RESET);
    Repaint(kWindow);
    const QImage kAgain = GrabUntil(kWindow, [&](const QImage& rkImage)
        { return onHead(rkImage, W / 2, H / 2 + 40); });
    EXPECT_TRUE(onHead(kAgain, W / 2, H / 2 + 40));
    EXPECT_FALSE(onHead(kAgain, 5, 5));
    kWindow.hide();
    kWindow.Terminate();
    kWindow.SetAvatar(nullptr);
}
