// The glasses nodes drawn by the OpenGL renderer into a window on screen,
// at three rotations each; the picture is grabbed from the screen and must
// show the colour code of the expected view (or, between two grid
// directions, the blend of the two).
#include "GlassesTestSupport.h"

#include "Wm4QtGLRenderer.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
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
        if (kImage.isNull())
        {
            return QColor();
        }
        // The centre of the picture and a corner outside the glasses.
        m_kCorner = kImage.pixelColor(2, 2);
        return kImage.pixelColor(s_iSize / 2, s_iSize / 2);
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
            QColor kGrabbed = DrawAndGrab(pkNode, RotationXZY(rkShot.X, rkShot.Z));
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
        ExpectView(DrawAndGrab(pkNode, Wm4::Matrix3f::IDENTITY), 12);
        ExpectView(DrawAndGrab(pkNode, RotationXZY(50.0f, 50.0f)), 0);
        // Half way between the directions of views 12 and 11: half of each.
        QColor kGrabbed = DrawAndGrab(pkNode, RotationXZY(0.0f, 5.0f));
        ExpectColour(kGrabbed, 0.5f * (auc12[0] + auc11[0]), 0.5f * (auc12[1] + auc11[1]),
            0.5f * (auc12[2] + auc11[2]), 4);
        // A quarter of the way: mostly view 12.
        kGrabbed = DrawAndGrab(pkNode, RotationXZY(0.0f, 2.5f));
        EXPECT_GT(kGrabbed.green(), 0.5f * (auc12[1] + auc11[1]) + 5);
        EXPECT_LT(kGrabbed.green(), auc12[1] - 5);
    }
}

}
