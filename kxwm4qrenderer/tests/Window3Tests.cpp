// The 3D viewer window driven as a person would: keys and drags on a real
// window, the camera and the chosen object checked through their frames,
// the frustum across resizes, the frame-rate counter, and the picture
// grabbed from the screen.
#include "KxQWindow3.h"

#include "ARWindowTestSupport.h"
#include "GLTestSupport.h"
#include "Wm4NullRenderer.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4System.h"
#include "Wm4TextureEffect.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace KxWm4;

namespace
{

// A viewer as a program would write one: each repaint moves the camera and
// the object by the held keys, draws the visible set and the frame rate.
class Viewer : public QWindow3
{
public:
    explicit Viewer(bool bNullRenderer) : NullRenderer(bNullRenderer)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    bool NullRenderer;
    bool DrawRate = false;
    int Draws = 0;
    bool LastMoveCamera = false;
    bool LastMoveObject = false;

    void OnIdle() override
    {
        MeasureTime();
        LastMoveCamera = MoveCamera();
        LastMoveObject = MoveObject();
        if (LastMoveCamera || LastMoveObject)
        {
            OnSceneChanged();
        }
        MakeContextCurrent();
        Wm4::Renderer* pkRenderer = GetRenderer();
        pkRenderer->ClearBuffers();
        if (pkRenderer->BeginScene())
        {
            pkRenderer->DrawScene(GetCuller().GetVisibleSet());
            if (DrawRate)
            {
                DrawFrameRate(8, GetHeight() - 8, Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
            }
            pkRenderer->EndScene();
        }
        pkRenderer->DisplayBackBuffer();
        UpdateFrameCount();
        Draws++;
    }

    // Protected operations a program's viewer calls.
    using QWindow3::InitializeCameraMotion;
    using QWindow3::InitializeObjectMotion;
    using QWindow3::MoveCamera;
    using QWindow3::MoveObject;
    using QWindow3::RotateTrackBall;
    using QWindow3::MeasureTime;
    using QWindow3::UpdateFrameCount;
    using QWindow3::DrawFrameRate;

protected:
    Wm4::Renderer* CreateRenderer(::QWindow* pkSurface, const RendererCtx& rkState,
        int iPixelFormat) override
    {
        if (NullRenderer)
        {
            return new Wm4::NullRenderer(rkState.m_iWidth, rkState.m_iHeight);
        }
        return QWindow3::CreateRenderer(pkSurface, rkState, iPixelFormat);
    }
};

const QWindowContext gs_kContext;

void Key(QWidget* pkWindow, int iKey, bool bDown, const QString& rkText = QString())
{
    QKeyEvent kEvent(bDown ? QEvent::KeyPress : QEvent::KeyRelease, iKey, Qt::NoModifier, rkText);
    QCoreApplication::sendEvent(pkWindow, &kEvent);
}

void ExpectNear(const Wm4::Vector3f& rkA, const Wm4::Vector3f& rkB, float fTolerance = 1e-5f)
{
    EXPECT_NEAR(rkA.X(), rkB.X(), fTolerance);
    EXPECT_NEAR(rkA.Y(), rkB.Y(), fTolerance);
    EXPECT_NEAR(rkA.Z(), rkB.Z(), fTolerance);
}

// The rotation angle of a rotation matrix.
float AngleOf(const Wm4::Matrix3f& rkR)
{
    const float fTrace = rkR[0][0] + rkR[1][1] + rkR[2][2];
    return std::acos(std::max(-1.0f, std::min(1.0f, 0.5f * (fTrace - 1.0f))));
}

// A square object in front of the camera, coloured by a texture.
Wm4::Node* MakeScene(Wm4::Spatial*& rpkObject)
{
    Wm4::Node* pkRoot = new Wm4::Node;
    Wm4::Node* pkHolder = new Wm4::Node;
    Wm4::TriMesh* pkQuad = Wm4Test::MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f);
    // The quad lies in the plane y = 0 facing -Y, towards a camera on -Y.
    pkQuad->Local.SetRotate(Wm4::Matrix3f(Wm4::Vector3f::UNIT_X, Wm4::Mathf::HALF_PI));
    unsigned char aucTexel[4] = {230, 40, 30, 255};
    unsigned char* aucData = new unsigned char[4];
    std::copy(aucTexel, aucTexel + 4, aucData);
    pkQuad->AttachEffect(new Wm4::TextureEffect(
        new Wm4::Texture("", new Wm4::Image(Wm4::Image::IT_RGBA8888, 1, 1, aucData, "Red"))));
    pkHolder->AttachChild(pkQuad);
    pkRoot->AttachChild(pkHolder);
    rpkObject = pkHolder;
    return pkRoot;
}

double gs_dNow = 0.0;
double FakeClock()
{
    return gs_dNow;
}

}

TEST(Viewer3D, CameraNavigationKeys)
{
    Viewer kViewer(true);
    ASSERT_TRUE(kViewer.Initialize("Viewer", 0, 0, 320, 240, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kContext));
    Wm4::Camera* pkCamera = kViewer.GetCamera();
    ASSERT_NE(nullptr, pkCamera);
    pkCamera->SetFrame(Wm4::Vector3f(0, -10, 0), Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_Z,
        Wm4::Vector3f::UNIT_X);

    // Before the motion is set up, navigation keys are not the window's.
    EXPECT_FALSE(kViewer.OnSpecialKeyDown(Qt::Key_Up, 0, 0, 0));
    EXPECT_FALSE(kViewer.OnSpecialKeyDown(Qt::Key_F1, 0, 0, 0));
    EXPECT_FALSE(kViewer.MoveCamera());

    kViewer.InitializeCameraMotion(0.5f, 0.1f, 2.0f, 3.0f);
    // Up arrow and Insert held together: forward then right in one step.
    Key(&kViewer, Qt::Key_Up, true);
    Key(&kViewer, Qt::Key_Insert, true);
    kViewer.Refresh();
    EXPECT_TRUE(kViewer.LastMoveCamera);
    ExpectNear(pkCamera->GetLocation(), Wm4::Vector3f(0.5f, -9.5f, 0.0f));
    Key(&kViewer, Qt::Key_Up, false);
    Key(&kViewer, Qt::Key_Insert, false);
    kViewer.Refresh();
    EXPECT_FALSE(kViewer.LastMoveCamera);

    // One step of each key, from a fresh frame, in the camera's frame.
    struct Case
    {
        int Key;
        Wm4::Vector3f Location;
        Wm4::Vector3f Direction;
    };
    const float c = std::cos(0.1f), s = std::sin(0.1f);
    const std::vector<Case> kCases = {
        {Qt::Key_Down, {0, -10.5f, 0}, {0, 1, 0}},
        {Qt::Key_Home, {0, -10, 0.5f}, {0, 1, 0}},
        {Qt::Key_End, {0, -10, -0.5f}, {0, 1, 0}},
        {Qt::Key_Delete, {-0.5f, -10, 0}, {0, 1, 0}},
        // Turning left about +Z (up) takes the direction +Y towards -X.
        {Qt::Key_Left, {0, -10, 0}, {-s, c, 0}},
        {Qt::Key_Right, {0, -10, 0}, {s, c, 0}},
        // Looking up about +X (right) lifts the direction towards +Z.
        {Qt::Key_PageUp, {0, -10, 0}, {0, c, s}},
        {Qt::Key_PageDown, {0, -10, 0}, {0, c, -s}},
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.Key);
        pkCamera->SetFrame(Wm4::Vector3f(0, -10, 0), Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_Z,
            Wm4::Vector3f::UNIT_X);
        kViewer.InitializeCameraMotion(0.5f, 0.1f, 2.0f, 3.0f);
        Key(&kViewer, rkCase.Key, true);
        kViewer.Refresh();
        Key(&kViewer, rkCase.Key, false);
        EXPECT_TRUE(kViewer.LastMoveCamera);
        ExpectNear(pkCamera->GetLocation(), rkCase.Location);
        ExpectNear(pkCamera->GetDVector(), rkCase.Direction);
        // The frame stays orthonormal.
        EXPECT_NEAR(pkCamera->GetDVector().Dot(pkCamera->GetUVector()), 0.0f, 1e-5f);
        EXPECT_NEAR(pkCamera->GetUVector().Length(), 1.0f, 1e-5f);
    }

    // Speed keys: "T" twice with factor 2 is 4 times; "t" halves it.
    kViewer.InitializeCameraMotion(0.5f, 0.1f, 2.0f, 3.0f);
    Key(&kViewer, Qt::Key_T, true, QStringLiteral("T"));
    Key(&kViewer, Qt::Key_T, true, QStringLiteral("T"));
    EXPECT_FLOAT_EQ(2.0f, kViewer.GetTranslationSpeed());
    Key(&kViewer, Qt::Key_T, true, QStringLiteral("t"));
    EXPECT_FLOAT_EQ(1.0f, kViewer.GetTranslationSpeed());
    Key(&kViewer, Qt::Key_R, true, QStringLiteral("R"));
    EXPECT_FLOAT_EQ(0.3f, kViewer.GetRotationSpeed());
    Key(&kViewer, Qt::Key_R, true, QStringLiteral("r"));
    EXPECT_FLOAT_EQ(0.1f, kViewer.GetRotationSpeed());
    EXPECT_TRUE(kViewer.OnKeyDown('?', 0, 0, 0));
    EXPECT_FALSE(kViewer.OnKeyDown('x', 0, 0, 0));
    kViewer.Terminate();
}

TEST(Viewer3D, ObjectKeysAndTrackball)
{
    Viewer kViewer(true);
    ASSERT_TRUE(kViewer.Initialize("Viewer", 0, 0, 200, 100, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kContext));
    Wm4::Spatial* pkObject = nullptr;
    kViewer.SetScene(MakeScene(pkObject));
    Wm4::Camera* pkCamera = kViewer.GetCamera();
    pkCamera->SetFrame(Wm4::Vector3f(0, -10, 0), Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_Z,
        Wm4::Vector3f::UNIT_X);

    EXPECT_FALSE(kViewer.OnSpecialKeyDown(Qt::Key_F1, 0, 0, 0));
    kViewer.InitializeObjectMotion(pkObject);
    EXPECT_TRUE(kViewer.OnSpecialKeyDown(Qt::Key_F1, 0, 0, 0));
    EXPECT_TRUE(kViewer.OnSpecialKeyUp(Qt::Key_F1, 0, 0, 0));
    // The object keys turn the object only with camera motion on.
    EXPECT_FALSE(kViewer.MoveObject());
    kViewer.InitializeCameraMotion(0.5f, 0.25f, 2.0f, 2.0f);

    // F2 (roll +1) turns about the parent's first world axis.
    Key(&kViewer, Qt::Key_F2, true);
    kViewer.Refresh();
    Key(&kViewer, Qt::Key_F2, false);
    EXPECT_TRUE(kViewer.LastMoveObject);
    EXPECT_NEAR(0.25f, AngleOf(pkObject->Local.GetRotate()), 1e-5f);
    ExpectNear(pkObject->Local.GetRotate() * Wm4::Vector3f::UNIT_X, Wm4::Vector3f::UNIT_X);
    kViewer.Refresh();
    EXPECT_FALSE(kViewer.LastMoveObject);

    // A drag from the centre to a point outside the ball: a quarter turn.
    pkObject->Local.SetRotate(Wm4::Matrix3f::IDENTITY);
    QMouseEvent kPress(QEvent::MouseButtonPress, QPointF(100, 49), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QMouseEvent kMove(QEvent::MouseMove, QPointF(190, 49), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QMouseEvent kRelease(QEvent::MouseButtonRelease, QPointF(190, 49), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&kViewer, &kPress);
    EXPECT_TRUE(kViewer.MoveObject());  // the drag holds the keys off
    QCoreApplication::sendEvent(&kViewer, &kMove);
    QCoreApplication::sendEvent(&kViewer, &kRelease);
    EXPECT_NEAR(Wm4::Mathf::HALF_PI, AngleOf(pkObject->Local.GetRotate()), 1e-4f);
    // Dragging right turns the object about the camera's up axis.
    ExpectNear(pkObject->Local.GetRotate() * Wm4::Vector3f::UNIT_Z, Wm4::Vector3f::UNIT_Z, 1e-4f);

    // Equal start and end points leave the rotation as it is.
    const Wm4::Matrix3f kKept = pkObject->Local.GetRotate();
    kViewer.RotateTrackBall(0.3f, 0.2f, 0.3f, 0.2f);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(kKept[r][c], pkObject->Local.GetRotate()[r][c]);

    // Opposite points on the rim give half a turn, about an axis in the
    // screen plane.
    pkObject->Local.SetRotate(Wm4::Matrix3f::IDENTITY);
    QMouseEvent kPress2(QEvent::MouseButtonPress, QPointF(100, 49), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(&kViewer, &kPress2);
    kViewer.RotateTrackBall(-1.0f, 0.0f, 1.0f, 0.0f);
    EXPECT_NEAR(Wm4::Mathf::PI, AngleOf(pkObject->Local.GetRotate()), 1e-4f);
    ExpectNear(pkObject->Local.GetRotate() * Wm4::Vector3f::UNIT_Z, Wm4::Vector3f::UNIT_Z, 1e-4f);
    QMouseEvent kRelease2(QEvent::MouseButtonRelease, QPointF(100, 49), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&kViewer, &kRelease2);

    // Without the trackball, drags are not the window's.
    kViewer.SetUseTrackBall(false);
    EXPECT_FALSE(kViewer.OnMouseClick((int)Qt::LeftButton, 2, 10, 10, 0));
    kViewer.Terminate();
}

TEST(Viewer3D, FrustumFollowsResizes)
{
    Viewer kViewer(true);
    kViewer.SetResetOnResize(false);
    ASSERT_TRUE(kViewer.Initialize("Viewer", 0, 0, 320, 240, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kContext));
    kViewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kViewer, 5000));
    kViewer.SetPerspectiveFrustum(1.0f, 100.0f, Wm4::Mathf::HALF_PI);
    float fFov, fAspect, fDMin, fDMax;
    Wm4::Camera* pkCamera = kViewer.GetCamera();
    ASSERT_TRUE(pkCamera->GetFrustum(fFov, fAspect, fDMin, fDMax));
    EXPECT_NEAR(90.0f, fFov, 1e-3f);
    EXPECT_NEAR(320.0f / 240.0f, fAspect, 1e-5f);

    struct Case
    {
        int Width, Height;
        bool Keep;
        float Aspect;
    };
    const std::vector<Case> kCases = {
        {640, 240, true, 640.0f / 240.0f},
        {200, 400, true, 0.5f},
        {800, 200, false, 0.5f},  // without aspect keeping the frustum stays
        {300, 300, true, 1.0f},
        {0, 0, true, 1.0f},       // shrunk to nothing: nothing to follow
    };
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.Width);
        kViewer.SetKeepAspectRatio(rkCase.Keep);
        kViewer.resize(rkCase.Width, rkCase.Height);
        QCoreApplication::processEvents();
        ASSERT_TRUE(pkCamera->GetFrustum(fFov, fAspect, fDMin, fDMax));
        EXPECT_NEAR(90.0f, fFov, 1e-3f);
        EXPECT_NEAR(rkCase.Aspect, fAspect, 1e-4f);
        EXPECT_FLOAT_EQ(1.0f, fDMin);
        EXPECT_FLOAT_EQ(100.0f, fDMax);
    }

    // A calibrated camera takes its frustum from its intrinsics.
    kViewer.SetKeepAspectRatio(true);
    kViewer.resize(640, 480);
    QCoreApplication::processEvents();
    Wm4::Camera::KParam kK;
    kK.fx = 500.0f;
    kK.fy = 500.0f;
    kK.cx = 320.0f;
    kK.cy = 240.0f;
    kK.width = 640;
    kK.height = 480;
    ASSERT_TRUE(pkCamera->SetFrustumFromK(kK, 1.0f, 100.0f, 640, 480, true));
    kViewer.resize(320, 240);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pkCamera->IsCalibrated());
    // Keeping the aspect keeps the pixel scale: the window shows the middle
    // 320 x 240 pixels of the camera's image.
    EXPECT_NEAR(120.0f / 500.0f, pkCamera->GetUMax(), 1e-4f);
    // Without it the whole camera image fills the window.
    kViewer.SetKeepAspectRatio(false);
    kViewer.resize(321, 240);
    QCoreApplication::processEvents();
    EXPECT_NEAR(240.0f / 500.0f, pkCamera->GetUMax(), 1e-4f);

    // Orthographic: one world unit per pixel.
    pkCamera->SetFrame(Wm4::Vector3f::ZERO, Wm4::Vector3f::UNIT_Y, Wm4::Vector3f::UNIT_Z,
        Wm4::Vector3f::UNIT_X);
    Wm4::Camera* pkPlain = new Wm4::Camera;
    kViewer.SetCamera(pkPlain);
    kViewer.GetRenderer()->SetCamera(pkPlain);
    kViewer.SetOrthographicFrustum(1.0f, 10.0f);
    EXPECT_FALSE(pkPlain->IsPerspective());
    EXPECT_NEAR(kViewer.GetHeight() / 2.0f, pkPlain->GetUMax(), 1e-3f);
    EXPECT_NEAR(kViewer.GetWidth() / 2.0f, pkPlain->GetRMax(), 1e-3f);
    kViewer.hide();
    kViewer.Terminate();
}

TEST(Viewer3D, FrameRateCounterCounts)
{
    Wm4::System::SetClock(&FakeClock);
    gs_dNow = 100.0;
    Viewer kViewer(true);
    kViewer.DrawRate = true;
    ASSERT_TRUE(kViewer.Initialize("Viewer", 0, 0, 320, 240, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kContext));
    kViewer.ResetTime();
    // 90 frames at 25 frames a second.
    for (int i = 0; i < 90; i++)
    {
        kViewer.Refresh();
        gs_dNow += 0.04;
    }
    EXPECT_EQ(90, kViewer.Draws);
    EXPECT_GE(kViewer.GetAccumulatedFrameCount(), 59);
    EXPECT_NEAR(25.0, kViewer.GetFrameRate(), 0.5);
    auto* pkNull = dynamic_cast<Wm4::NullRenderer*>(kViewer.GetRenderer());
    ASSERT_NE(nullptr, pkNull);
    ASSERT_FALSE(pkNull->GetTexts().empty());
    EXPECT_EQ(0u, pkNull->GetTexts().back().Text.find("fps: 2"));

    // "?" starts the measure afresh.
    Key(&kViewer, Qt::Key_Question, true, QStringLiteral("?"));
    kViewer.Refresh();
    EXPECT_EQ(0, kViewer.GetAccumulatedFrameCount());
    EXPECT_EQ(0.0, kViewer.GetAccumulatedTime());
    kViewer.Terminate();
    Wm4::System::SetClock(nullptr);
}

TEST(Viewer3D, DrawnSceneSeenOnTheScreen)
{
    Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
    Viewer kViewer(false);
    kViewer.DrawRate = true;
    ASSERT_TRUE(kViewer.Initialize("3D viewer", 0, 0, 320, 240, Wm4::ColorRGBA(0.1f, 0.1f, 0.3f, 1),
        gs_kContext));
    kViewer.SetPerspectiveFrustum(1.0f, 100.0f, 0.8f);
    Wm4::Spatial* pkObject = nullptr;
    kViewer.SetScene(MakeScene(pkObject));
    kViewer.ZoomTo(kViewer.GetScene(), 4.0f);
    kViewer.InitializeCameraMotion(1.0f, 0.05f, 2.0f, 2.0f);
    kViewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kViewer, 5000));

    auto grab = [&kViewer]()
    {
        const int iDraws = kViewer.Draws;
        kViewer.update();
        EXPECT_TRUE(QTest::qWaitFor([&kViewer, iDraws] { return kViewer.Draws > iDraws; }, 5000));
        return ARWindowTesting::GrabScreen(kViewer);
    };
    auto isRed = [](QRgb uiPixel)
    { return qRed(uiPixel) > 180 && qGreen(uiPixel) < 90 && qBlue(uiPixel) < 90; };

    QImage kImage = grab();
    ASSERT_EQ(320, kImage.width());
    QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
    kImage.save(QStringLiteral(KX_ARTEFACT_DIR "/viewer3d.png"));
    EXPECT_TRUE(isRed(kImage.pixel(160, 120)));
    EXPECT_FALSE(isRed(kImage.pixel(5, 5)));
    // The square's left edge as seen on screen.
    int iLeft = 0;
    while (iLeft < 320 && !isRed(kImage.pixel(iLeft, 120)))
        iLeft++;

    // Insert held for one repaint: the camera steps right, the square left.
    Key(&kViewer, Qt::Key_Insert, true);
    kImage = grab();
    Key(&kViewer, Qt::Key_Insert, false);
    int iLeftAfter = 0;
    while (iLeftAfter < 320 && !isRed(kImage.pixel(iLeftAfter, 120)))
        iLeftAfter++;
    EXPECT_LT(iLeftAfter, iLeft - 5);
    kViewer.hide();
    kViewer.Terminate();
    Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR);
}
