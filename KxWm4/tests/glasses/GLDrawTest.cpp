// The glasses nodes drawn by the OpenGL renderer into a window on screen,
// at three rotations each; the picture is grabbed from the screen and must
// show the colour code of the expected view (or, between two grid
// directions, the blend of the two). The interpolating nodes are also
// turned in small steps and must change smoothly from frame to frame, and
// the dynamic node shows opaque PNG views over their grey shadows. The
// grabbed pictures are kept under build/artefacts/glasses/.
#include "GlassesTestSupport.h"

#include "Wm4QtGLRenderer.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <GL/gl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

using namespace KxGlassesTest;

class GLEnvironment : public Environment
{
public:
    void SetUp() override
    {
        static int s_iArgc = 1;
        static char s_acName[] = "KxWm4GlassesGLTests";
        static char* s_aacArgv[] = {s_acName, nullptr};
        if (!QCoreApplication::instance())
        {
            new QGuiApplication(s_iArgc, s_aacArgv);
        }
        Environment::SetUp();
    }
};

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

const int s_iSize = 96;

// A window on screen with its renderer and an orthographic camera that maps
// x and y in [-1, 1] onto the window.
class ScreenFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_spkWindow.reset(new QWindow);
        m_spkWindow->setSurfaceType(QSurface::OpenGLSurface);
        m_spkWindow->setFlags(Qt::FramelessWindowHint);
        // A place of its own on the screen, so that windows of test programs
        // running at the same time do not cover it.
        const int iSlot = (int)(getpid() % 100);
        m_spkWindow->setGeometry(20 + (iSlot % 10) * 120, 20 + (iSlot / 10) * 100, s_iSize,
            s_iSize);
        using Wm4::FrameBuffer;
        m_spkRenderer.reset(new Wm4::QtGLRenderer(m_spkWindow.get(),
            FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8,
            FrameBuffer::BT_BUFFERED_DOUBLE, FrameBuffer::MT_SAMPLING_NONE, s_iSize, s_iSize));
        if (!m_spkRenderer->IsValid())
        {
            GTEST_SKIP() << "no OpenGL context";
        }
        m_spkWindow->show();
        QElapsedTimer kTimer;
        kTimer.start();
        while (!m_spkWindow->isExposed() && kTimer.elapsed() < 5000)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        ASSERT_TRUE(m_spkWindow->isExposed());
        m_spkRenderer->Activate();
        m_spkRenderer->SetClearColor(Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f));
        m_spkCamera = new Wm4::Camera;
        m_spkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 0.0f, -1.0f),
            Wm4::Vector3f(0.0f, 1.0f, 0.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
        m_spkCamera->SetPerspective(false);
        m_spkCamera->SetFrustum(0.5f, 10.0f, -1.0f, 1.0f, -1.0f, 1.0f);
        m_spkRenderer->SetCamera(m_spkCamera);
    }

    void TearDown() override
    {
        m_spkCamera = nullptr;
        m_spkRenderer.reset();
        m_spkWindow.reset();
    }

    // Turns the node, culls it with the window's camera, draws and presents
    // the frame, and returns the colour at the window's centre as grabbed
    // from the screen.
    QColor DrawAndGrab(Wm4::Spatial* pkNode, const Wm4::Matrix3f& rkRotate)
    {
        pkNode->Local.SetTranslate(Wm4::Vector3f(0.0f, 0.0f, -3.0f));
        pkNode->Local.SetRotate(rkRotate);
        pkNode->UpdateGS();
        pkNode->UpdateRS();
        Wm4::Culler kCuller(0, 0, m_spkCamera);
        ::testing::internal::CaptureStdout();
        kCuller.ComputeVisibleSet(pkNode);
        ::testing::internal::GetCapturedStdout();
        m_spkRenderer->Activate();
        m_spkRenderer->ClearBuffers();
        if (m_spkRenderer->BeginScene())
        {
            m_spkRenderer->DrawScene(kCuller.GetVisibleSet());
            m_spkRenderer->EndScene();
        }
        // What the renderer drew at the centre, read back before presenting.
        unsigned char aucDrawn[4] = {0, 0, 0, 0};
        glFinish();
        glReadPixels(s_iSize / 2, s_iSize / 2 - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, aucDrawn);
        m_spkRenderer->DisplayBackBuffer();
        // The screen shows the frame once the server has presented it: grab
        // until the centre agrees with what was drawn (bounded).
        QImage kImage;
        QElapsedTimer kTimer;
        kTimer.start();
        do
        {
            QCoreApplication::processEvents();
            const QPoint kOrigin = m_spkWindow->mapToGlobal(QPoint(0, 0));
            kImage = QGuiApplication::primaryScreen()
                         ->grabWindow(0, kOrigin.x(), kOrigin.y(), s_iSize, s_iSize)
                         .toImage();
            if (!kImage.isNull())
            {
                const QColor kCentre = kImage.pixelColor(s_iSize / 2, s_iSize / 2);
                if (std::abs(kCentre.red() - aucDrawn[0]) <= 1
                    && std::abs(kCentre.green() - aucDrawn[1]) <= 1
                    && std::abs(kCentre.blue() - aucDrawn[2]) <= 1)
                {
                    break;
                }
            }
        } while (kTimer.elapsed() < 2000);
        m_kImage = kImage;
        if (kImage.isNull())
        {
            return QColor();
        }
        // The centre of the picture and a corner outside the glasses.
        m_kCorner = kImage.pixelColor(2, 2);
        return kImage.pixelColor(s_iSize / 2, s_iSize / 2);
    }

    // Keeps a grabbed picture for people to look at.
    static void SaveArtefact(const QImage& rkImage, const std::string& rkName)
    {
        QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
        rkImage.save(QStringLiteral(KX_ARTEFACT_DIR "/") + QString::fromStdString(rkName)
            + QStringLiteral(".png"));
    }

    static std::string ShotName(const Wm4::Spatial* pkNode, float fX, float fZ)
    {
        char acName[128];
        std::snprintf(acName, sizeof(acName), "%s-x%g-z%g",
            std::string(pkNode->GetType().GetName()).substr(6).c_str(), fX, fZ);
        return acName;
    }

    QColor DrawGrabAndKeep(Wm4::Spatial* pkNode, float fX, float fZ,
        const std::string& rkPrefix = std::string())
    {
        QColor kColour = DrawAndGrab(pkNode, RotationXZY(fX, fZ));
        SaveArtefact(m_kImage, rkPrefix + ShotName(pkNode, fX, fZ));
        return kColour;
    }

    static void ExpectColour(const QColor& rkGrabbed, float fR, float fG, float fB,
        int iTolerance = 3)
    {
        EXPECT_NEAR(rkGrabbed.red(), fR, iTolerance);
        EXPECT_NEAR(rkGrabbed.green(), fG, iTolerance);
        EXPECT_NEAR(rkGrabbed.blue(), fB, iTolerance);
    }

    static void ExpectView(const QColor& rkGrabbed, int iIndex)
    {
        unsigned char aucColour[4];
        ViewColour(iIndex / 5, iIndex % 5, aucColour);
        SCOPED_TRACE("view " + std::to_string(iIndex));
        ExpectColour(rkGrabbed, aucColour[0], aucColour[1], aucColour[2]);
    }

    std::unique_ptr<QWindow> m_spkWindow;
    std::unique_ptr<Wm4::QtGLRenderer> m_spkRenderer;
    Wm4::CameraPtr m_spkCamera;
    QColor m_kCorner;
    QImage m_kImage;
};

struct Shot
{
    float X, Z;
    int Index;
};

// Rows x = +20 .. -20, columns y = +20 .. -20.
const Shot s_akShots[] = {{0.0f, 0.0f, 12}, {20.0f, -20.0f, 4}, {-10.0f, 10.0f, 16}};

// One test, so that the program's windows never stand side by side.
TEST_F(ScreenFixture, EveryNodeShowsTheExpectedViewOnScreen)
{
    ViewSet kSet(5, 5, 8, false);

    // Selecting nodes: the selected view's colour code.
    std::vector<Wm4::SpatialPtr> kNodes = {
        new KxWm4::GlassesIBRNode("view", "img", FiveAngles(), 5),
        new KxWm4::SimpleGlassesIBRNode("view", "img", "shadow", "simg", 5, 10.0f),
        new KxWm4::DynamicGlassesIBRNode("view", "img", FiveAngles(), 5),
    };
    for (Wm4::Spatial* pkNode : kNodes)
    {
        SCOPED_TRACE(pkNode->GetType().GetName());
        for (const Shot& rkShot : s_akShots)
        {
            QColor kGrabbed = DrawGrabAndKeep(pkNode, rkShot.X, rkShot.Z);
            EXPECT_EQ(Wm4::StaticCast<Wm4::SwitchNode>(pkNode)->GetActiveChild(), rkShot.Index);
            // With shadows, the shadow (drawn first) multiplies the black
            // background and the view is drawn over it.
            ExpectView(kGrabbed, rkShot.Index);
            EXPECT_EQ(m_kCorner.red(), 0);
            EXPECT_EQ(m_kCorner.green(), 0);
        }
    }

    // Interpolating nodes: the view alone on a grid direction, a blend
    // between two.
    std::vector<Wm4::SpatialPtr> kBlending = {
        new KxWm4::GlassesIBRIntpNode("view", "img", FiveAngles(), 5),
        new KxWm4::SimpleGlassesIBRIntpNode("view", "img", 5, 10.0f),
    };
    unsigned char auc12[4], auc11[4];
    ViewColour(2, 2, auc12);
    ViewColour(2, 1, auc11);
    for (Wm4::Spatial* pkNode : kBlending)
    {
        SCOPED_TRACE(pkNode->GetType().GetName());
        ExpectView(DrawGrabAndKeep(pkNode, 0.0f, 0.0f), 12);
        ExpectView(DrawGrabAndKeep(pkNode, 50.0f, 50.0f), 0);
        // Half way between the directions of views 12 and 11: half of each.
        QColor kGrabbed = DrawGrabAndKeep(pkNode, 0.0f, 5.0f);
        ExpectColour(kGrabbed, 0.5f * (auc12[0] + auc11[0]), 0.5f * (auc12[1] + auc11[1]),
            0.5f * (auc12[2] + auc11[2]), 4);
        // A quarter of the way: mostly view 12.
        kGrabbed = DrawGrabAndKeep(pkNode, 0.0f, 2.5f);
        EXPECT_GT(kGrabbed.green(), 0.5f * (auc12[1] + auc11[1]) + 5);
        EXPECT_LT(kGrabbed.green(), auc12[1] - 5);
    }
}

TEST_F(ScreenFixture, InterpolatingNodesTurnSmoothlyOnScreen)
{
    ViewSet kSet(5, 5, 8, false);
    std::vector<Wm4::SpatialPtr> kBlending = {
        new KxWm4::GlassesIBRIntpNode("view", "img", FiveAngles(), 5),
        new KxWm4::SimpleGlassesIBRIntpNode("view", "img", 5, 10.0f),
    };
    // The head turns sideways in quarter degrees along X = 5, where the
    // rows x = 10 and x = 0 are equally near, past view 6 and 7's column
    // boundary; then up through the horizon at Z = 5.
    struct Frame
    {
        float X, Z;
    };
    std::vector<Frame> kFrames;
    for (int i = 0; i <= 24; i++)
    {
        kFrames.push_back({5.0f, 7.0f + 0.25f * i});
    }
    for (int i = 0; i <= 24; i++)
    {
        kFrames.push_back({-3.0f + 0.25f * i, 5.0f});
    }
    const int iCrop = 24;
    for (Wm4::Spatial* pkNode : kBlending)
    {
        SCOPED_TRACE(pkNode->GetType().GetName());
        QImage kStrip(iCrop * (int)kFrames.size(), iCrop, QImage::Format_RGB32);
        QPainter kPainter(&kStrip);
        QColor kLast;
        int iLargest = 0;
        for (size_t i = 0; i < kFrames.size(); i++)
        {
            const QColor kGrabbed = DrawAndGrab(pkNode, RotationXZY(kFrames[i].X, kFrames[i].Z));
            ASSERT_TRUE(kGrabbed.isValid());
            kPainter.drawImage((int)i * iCrop, 0,
                m_kImage.copy((s_iSize - iCrop) / 2, (s_iSize - iCrop) / 2, iCrop, iCrop));
            if (i > 0 && i != kFrames.size() / 2)  // not across the two sweeps
            {
                iLargest = std::max({iLargest, std::abs(kGrabbed.red() - kLast.red()),
                    std::abs(kGrabbed.green() - kLast.green()),
                    std::abs(kGrabbed.blue() - kLast.blue())});
            }
            kLast = kGrabbed;
        }
        kPainter.end();
        SaveArtefact(kStrip,
            "sweep-" + std::string(pkNode->GetType().GetName()).substr(6));
        // Neighbouring views differ by 50 levels per 10 degrees: a quarter
        // degree moves the blend by a few levels at most.
        EXPECT_LE(iLargest, 6);
    }
}

TEST_F(ScreenFixture, DynamicNodeShowsOpaquePicturesOverGreyShadows)
{
    ViewSet kSet(5, 5, 8, false, 0.5f, ViewImages::OpaquePng);
    // Shadows larger than the views and a little behind them, so that a
    // ring of shadow shows.
    for (int i = 0; i < 25; i++)
    {
        Wm4::TriMeshPtr spkShadow = MakeQuad(0.9f);
        for (int v = 0; v < 4; v++)
        {
            spkShadow->VBuffer->Position3(v).Z() = -0.05f;
        }
        ASSERT_TRUE(SaveModel(spkShadow, kSet.File("shadow" + std::to_string(i) + ".wmof")));
    }
    KxWm4::DynamicGlassesIBRNodePtr spkNode =
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", FiveAngles(), 5);
    // A white background: the shadow's grey multiplies it.
    m_spkRenderer->SetClearColor(Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    for (const Shot& rkShot : s_akShots)
    {
        SCOPED_TRACE(std::to_string(rkShot.Index));
        QColor kCentre = DrawGrabAndKeep(spkNode, rkShot.X, rkShot.Z, "opaque-png-");
        EXPECT_EQ(spkNode->GetActiveChild(), rkShot.Index);
        ExpectView(kCentre, rkShot.Index);
        const int iGrey = ShadowGrey(rkShot.Index);
        ExpectColour(m_kImage.pixelColor(12, s_iSize / 2), iGrey, iGrey, iGrey);
        ExpectColour(m_kCorner, 255, 255, 255);
    }
}

}
