// Helpers of the AR window tests: generated videos, a head-sized lit
// sphere, the window as a person sees it on the X screen, and an AR window
// drawn by OpenGL or the null renderer.
#pragma once

#include "KxARWindow.h"

#include "Wm4NullRenderer.h"
#include "Wm4Texture.h"
#include "Wm4TriMesh.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <string>

namespace ARWindowTesting
{

// The size of the videos and camera pictures of most window tests.
const int W = 320;
const int H = 240;

// A camera whose iWidth x iHeight pictures have a focal length of 1.25
// times their width and the principal point in their middle.
Wm4::Camera::KParam IntrinsicsFor(int iWidth, int iHeight);

// The window as most tests set it up: W x H pictures of IntrinsicsFor's
// camera drawn in a 512 x 256 texture (with bWholeFrame, a W x H texture
// showing the whole frame), planes at 0.01 and 10, over the RGB32 stream of
// the video rkVideo; bClock plays it at its own rate, as a camera would
// deliver it.
void ConfigureWindow(Kx::ARWindow& rkWindow, const std::string& rkVideo, bool bClock, bool bLoop,
    bool bWholeFrame = false);

// Frame n of a W x H video: red top left, green top right, blue bottom
// left, white bottom right (as a person sees it, top row first), and a
// grey patch at the top middle whose level is n + 16. FFV1 (lossless).
bool WriteBlockVideo(const std::string& rkPath, int iFrames, int iWidth = 320,
    int iHeight = 240);

// A head-sized sphere at rkCentre with normals and texture coordinates.
Wm4::TriMesh* MakeHead(float fRadius, const Wm4::Vector3f& rkCentre);

// The sphere with a one-texel skin (200, 170, 150) named acSkin, lit by a
// directional light along +Y (from the camera towards the scene). The skin
// texture lives as long as this object; the mesh belongs to the scene it is
// attached to.
struct LitHead
{
    LitHead(float fRadius, const Wm4::Vector3f& rkCentre, const char* acSkin);
    Wm4::TexturePtr Skin;
    Wm4::TriMesh* Mesh;
};

// The window as a person sees it: its rectangle grabbed from the screen.
QImage GrabScreen(QWidget& rkWindow);

// Grabs until the picture on screen satisfies the predicate (the X server
// shows a swapped frame a little after the swap); the last grab either way.
template <class Predicate>
QImage GrabUntil(QWidget& rkWindow, Predicate oPredicate, int iMilliseconds = 5000)
{
    QImage kImage = GrabScreen(rkWindow);
    QElapsedTimer kTimer;
    kTimer.start();
    while (!oPredicate(kImage) && kTimer.elapsed() < iMilliseconds)
    {
        QTest::qWait(20);
        kImage = GrabScreen(rkWindow);
    }
    return kImage;
}

// Mean colour of a small square around (x, y), top row first.
QColor MeanAround(const QImage& rkImage, int iX, int iY, int iHalf = 3);

bool Near(const QColor& rkColor, int iR, int iG, int iB, int iTolerance = 40);

// Whether the block video's red top-left block shows at (20, 20) of the
// window on screen, waiting for it as GrabUntil does.
bool ShowsRedTopLeft(QWidget& rkWindow);

// An AR window over a stream, drawn by OpenGL or the null renderer; owned
// by the test (not deleted on close) and counting its frames.
class TestARWindow : public Kx::ARWindow
{
public:
    explicit TestARWindow(bool bNullRenderer = false) : NullRenderer(bNullRenderer)
    {
        setAttribute(Qt::WA_DeleteOnClose, false);
        SetStreamSettleTime(0);
    }
    bool NullRenderer;
    int Idles = 0;
    void OnIdle() override
    {
        Idles++;
        Kx::ARWindow::OnIdle();
    }

protected:
    Wm4::Renderer* CreateRenderer(::QWindow* pkSurface, const RendererCtx& rkState,
        int iPixelFormat) override
    {
        if (NullRenderer)
            return new Wm4::NullRenderer(rkState.m_iWidth, rkState.m_iHeight);
        return Kx::ARWindow::CreateRenderer(pkSurface, rkState, iPixelFormat);
    }
};

// Repaints until a frame has been drawn after the call; false when none
// was within five seconds.
bool Repaint(TestARWindow& rkWindow);

}
