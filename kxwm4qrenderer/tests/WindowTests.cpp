// The render window: renderer life cycle (start, close, reparent, context
// reset after resizes), input hooks, the pixel-format request and real
// OpenGL contexts with and without multisampling.
#include "KxQWindow.h"

#include "KxLogHandler.h"
#include "Wm4Camera.h"
#include "Wm4NullRenderer.h"
#include "Wm4PixelShader.h"
#include "Wm4ShaderEffect.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexShader.h"
#include "Wm4Program.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4RendererMgr.h"
#include "Wm4WglCompat.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace KxWm4;

namespace
{

// Records the hooks; can draw with the null renderer instead of OpenGL and
// stand in for the driver's pixel-format answer.
class ProbeWindow : public KxWm4::QWindow
{
public:
    // NullRenderer decides what CreateRenderer builds: a NullRenderer of the requested size, or
    // the base class's OpenGL renderer.
    explicit ProbeWindow(bool bNullRenderer, QWidget* pkParent = nullptr)
        : KxWm4::QWindow(pkParent), NullRenderer(bNullRenderer)
    {
        // Tests own the windows they make.
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

    bool NullRenderer;
    // -1: the real answer; otherwise the format to answer (0: none).
    int PixelFormatAnswer = -1;
    // Renderers with a pixel format lack programs (a failed rebuild).
    bool FailMultisampled = false;

    // Key/value pairs of the last pixel-format request, copied up to the zero key that ends the
    // list; the final entry is the last value, such as 4 for a four-sample request.
    std::vector<int> Attributes;
    // The pixel format passed to each CreateRenderer call, in order, so a test can see how many
    // renderers were built and for which format.
    std::vector<int> PixelFormats;
    // Hook names in call order. The renderer hooks carry the reset kind as a number: the tests
    // expect 0 at start, parent change and terminate, and 1 on the rebuilds they trigger through
    // resizes or SetContext.
    std::vector<std::string> Calls;
    // Counts OnIdle calls; the tests use it to tell whether a refresh or paint event drew.
    int Idles = 0;
    std::vector<int> SpecialKeys;
    std::vector<int> Keys;
    // Each click as button, state, x, y; the input test expects state 2 for a press and 3 for a
    // release.
    std::vector<std::vector<int>> Clicks;

    bool OnInitialize() override
    {
        Calls.push_back("OnInitialize");
        return true;
    }
    void OnTerminate() override { Calls.push_back("OnTerminate"); }
    // Forwards to the base after counting, so drawing still happens.
    void OnIdle() override
    {
        Idles++;
        KxWm4::QWindow::OnIdle();
    }
    // The key test expects each press in its table to arrive here with its Qt key code, including
    // presses that OnKeyDown also receives as a byte.
    bool OnSpecialKeyDown(int iKey, int, int, unsigned int) override
    {
        SpecialKeys.push_back(iKey);
        return false;
    }
    bool OnKeyDown(unsigned char ucKey, int, int, unsigned int) override
    {
        Keys.push_back(ucKey);
        return true;
    }
    bool OnMouseClick(int iButton, int iState, int iX, int iY, unsigned int) override
    {
        Clicks.push_back({iButton, iState, iX, iY});
        return false;
    }

protected:
    // After the base has built or restored the renderer, the camera handed in is set on it when
    // both exist; the parent-change test relies on this to find its camera on the rebuilt
    // renderer.
    void OnInitializeRenderer(ResetContext eReset, Wm4::Camera* pkCamera) override
    {
        Calls.push_back("OnInitializeRenderer(" + std::to_string((int)eReset) + ")");
        KxWm4::QWindow::OnInitializeRenderer(eReset, pkCamera);
        if (pkCamera && m_pkRenderer)
        {
            m_pkRenderer->SetCamera(pkCamera);
        }
    }
    void OnTerminateRenderer(ResetContext eReset) override
    {
        Calls.push_back("OnTerminateRenderer(" + std::to_string((int)eReset) + ")");
        KxWm4::QWindow::OnTerminateRenderer(eReset);
    }
    // Under FailMultisampled, a renderer for a format above zero comes back as a NullRenderer
    // without vertex programs. The failure test then expects a third renderer with format 0,
    // giving PixelFormats {0, 4, 0}.
    Wm4::Renderer* CreateRenderer(::QWindow* pkSurface, const RendererCtx& rkState,
        int iPixelFormat) override
    {
        PixelFormats.push_back(iPixelFormat);
        if (NullRenderer || (FailMultisampled && iPixelFormat > 0))
        {
            Wm4::NullRenderer::Settings kSettings;
            kSettings.Caps.VertexProgram = !(FailMultisampled && iPixelFormat > 0);
            return new Wm4::NullRenderer(rkState.m_iWidth, rkState.m_iHeight, kSettings);
        }
        return KxWm4::QWindow::CreateRenderer(pkSurface, rkState, iPixelFormat);
    }
    // The request is copied before answering, so tests see it even when the driver is asked. With
    // an answer set, riPixelFormat receives it and success means above zero, so 0 reports that no
    // format was found.
    bool ChoosePixelFormat(Wm4::Renderer* pkRenderer, const int* aiAttributes,
        int& riPixelFormat) override
    {
        Attributes.clear();
        for (const int* pi = aiAttributes; *pi; pi += 2)
        {
            Attributes.push_back(pi[0]);
            Attributes.push_back(pi[1]);
        }
        if (PixelFormatAnswer < 0)
        {
            return KxWm4::QWindow::ChoosePixelFormat(pkRenderer, aiAttributes, riPixelFormat);
        }
        riPixelFormat = PixelFormatAnswer;
        return PixelFormatAnswer > 0;
    }
};

// Default request: RGBA, 24-bit depth, 8-bit stencil, double buffering and no multisampling, as
// the first test checks.
const QWindowContext gs_kDefaultContext;

// Program files for the drawing tests, in a folder of the search path for
// the life of the object: "Colored" passes the vertex colour on, "Plain"
// writes it, "Broken" is a vertex program no driver compiles.
class TestPrograms
{
public:
    TestPrograms()
    {
        // The file names pair the v_ or p_ prefix with the names MakeTriangle passes and with the
        // "ogl" renderer type that the start test expects while a renderer exists.
        const std::pair<const char*, const char*> akFiles[] = {
            {"v_Colored.ogl.wmsp",
                "!!ARBvp1.0\n#program v_Colored\n"
                "#var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1\n"
                "#var float4 kModelColor : $vin.COLOR : COLOR : 2 : 1\n"
                "#var float4 kClipPosition : $vout.POSITION : POSITION : 1 : 1\n"
                "#var float4 kVertexColor : $vout.COLOR : COLOR : 3 : 1\n"
                "#var float4x4 WVPMatrix :  : c[0], 4 : 0 : 1\n"
                "PARAM c[4] = { program.local[0..3] };\nTEMP R0;\n"
                "MUL R0, vertex.position.x, c[0];\nMAD R0, vertex.position.y, c[1], R0;\n"
                "MAD R0, vertex.position.z, c[2], R0;\nADD result.position, R0, c[3];\n"
                "MOV result.color, vertex.color;\nEND\n"},
            {"v_Broken.ogl.wmsp",
                "!!ARBvp1.0\n#program v_Broken\n"
                "#var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1\n"
                "#var float4 kClipPosition : $vout.POSITION : POSITION : 1 : 1\n"
                "NOT_AN_INSTRUCTION result.position, vertex.position;\nEND\n"},
            {"p_Plain.ogl.wmsp",
                "!!ARBfp1.0\n#program p_Plain\n"
                "#var float4 kVertexColor : $vin.COLOR : COLOR : 0 : 1\n"
                "#var float4 kPixelColor : $vout.COLOR : COLOR : 1 : 1\n"
                "MOV result.color, fragment.color;\nEND\n"},
        };
        // Starts from whether the temporary folder exists. The && chain stops opening and writing
        // files once any step fails, and Valid also needs the folder on the search path.
        bool bWritten = m_kFolder.isValid();
        for (const auto& rkFile : akFiles)
        {
            QFile kFile(m_kFolder.filePath(QString::fromLatin1(rkFile.first)));
            bWritten = bWritten && kFile.open(QIODevice::WriteOnly)
                && kFile.write(rkFile.second) > 0;
        }
        // The same absolute path string both registers and later unregisters the folder, so it is
        // kept in m_kName.
        m_kName = QDir(m_kFolder.path()).absolutePath().toStdString();
        Valid = bWritten && Wm4::System::InsertDirectory(m_kName.c_str());
    }
    // The destructor body runs before the members are destroyed, so the folder leaves the search
    // path before QTemporaryDir deletes it.
    ~TestPrograms() { Wm4::System::RemoveDirectory(m_kName.c_str()); }

    bool Valid = false;

private:
    // Declared before m_kName, so it is made first; its files go away when the object dies.
    QTemporaryDir m_kFolder;
    std::string m_kName;
};

// A white triangle over the left and top of the target whose long edge
// crosses pixels diagonally (multisampling leaves partly covered pixels
// there), seen by a camera whose frustum maps x and y in [-1, 1] onto the
// whole target.
Wm4::TriMesh* MakeTriangle(const char* acVProgram)
{
    // Each vertex has one position of three floats and one colour set of four channels.
    Wm4::Attributes kAttributes;
    kAttributes.SetPChannels(3);
    kAttributes.SetCChannels(0, 4);
    Wm4::VertexBuffer* pkVertices = new Wm4::VertexBuffer(kAttributes, 3);
    // Corners in clip units: the left edge x = -1 is covered from bottom to top, and the apex sits
    // at (1, 0.37). The area is 2 x 2 / 2 = 2 of the square's 4 units, so about half of a 64 x 48
    // target, roughly 1536 pixels, turns white, well above the 500 the drawing test asks for. The
    // rest keeps the blue clear colour.
    const float aafCorner[3][2] = {{-1.0f, -1.0f}, {1.0f, 0.37f}, {-1.0f, 1.0f}};
    for (int i = 0; i < 3; i++)
    {
        // z = -1 puts every vertex one unit in front of the camera, inside the 0.5 to 10 depth
        // range of MakeScreenCamera.
        pkVertices->Position3(i) = Wm4::Vector3f(aafCorner[i][0], aafCorner[i][1], -1.0f);
        pkVertices->Color4(0, i) = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    }
    Wm4::IndexBuffer* pkIndices = new Wm4::IndexBuffer(3);
    for (int i = 0; i < 3; i++)
    {
        pkIndices->GetData()[i] = i;
    }
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVertices, pkIndices, false, -2);
    // Geometric and render state are brought up to date before the mesh is drawn.
    pkMesh->UpdateGS();
    pkMesh->UpdateRS();
    // One pass: the named vertex program with the Plain pixel program, both read from the files
    // TestPrograms writes.
    Wm4::ShaderEffect* pkEffect = new Wm4::ShaderEffect(1);
    pkEffect->SetVShader(0, new Wm4::VertexShader(acVProgram));
    pkEffect->SetPShader(0, new Wm4::PixelShader("Plain"));
    pkMesh->AttachEffect(pkEffect);
    return pkMesh;
}

Wm4::Camera* MakeScreenCamera()
{
    // Sits at the origin looking down -z, with y up and x right. It is orthographic, so the
    // frustum's x and y range of [-1, 1] fills the target with no perspective.
    Wm4::Camera* pkCamera = new Wm4::Camera;
    pkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 0.0f, -1.0f),
        Wm4::Vector3f(0.0f, 1.0f, 0.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    pkCamera->SetPerspective(false);
    pkCamera->SetFrustum(0.5f, 10.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    return pkCamera;
}

// The area of the screen a window covers, top row first.
QImage GrabFromScreen(::QWindow* pkWindow)
{
    // Falls back to the primary screen when the window reports none.
    QScreen* pkScreen = pkWindow->screen() ? pkWindow->screen() : QGuiApplication::primaryScreen();
    // The window's top-left corner in screen coordinates is the origin of the grab.
    const QPoint kAt = pkWindow->mapToGlobal(QPoint(0, 0));
    // Window id 0 grabs the screen itself over that rectangle. Converting to RGB32 gives pixel()
    // one layout for the colour checks.
    return pkScreen->grabWindow(0, kAt.x(), kAt.y(), pkWindow->width(), pkWindow->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int Count(const std::vector<std::string>& rkCalls, const std::string& rkName)
{
    int iCount = 0;
    for (const std::string& rkCall : rkCalls)
    {
        iCount += (rkCall == rkName) ? 1 : 0;
    }
    return iCount;
}

}

TEST(RenderWindow, ContextDefaultsAndPixelFormatRequest)
{
    QWindowContext kContext;
    EXPECT_EQ(Wm4::FrameBuffer::FT_FORMAT_RGBA, kContext.m_eFormat);
    EXPECT_EQ(Wm4::FrameBuffer::DT_DEPTH_24, kContext.m_eDepth);
    EXPECT_EQ(Wm4::FrameBuffer::ST_STENCIL_8, kContext.m_eStencil);
    EXPECT_EQ(Wm4::FrameBuffer::BT_BUFFERED_DOUBLE, kContext.m_eBuffering);
    EXPECT_EQ(Wm4::FrameBuffer::MT_SAMPLING_NONE, kContext.m_eMultisampling);
    // The test pins the number of the reset event type.
    EXPECT_EQ(1100, (int)KxWm4::QWindow::ResetContextEvent);

    // Without multisampling no attributes are built at all, not even the zero terminator.
    EXPECT_TRUE(KxWm4::QWindow::GetPixelFormatAttributes(kContext).empty());
    kContext.m_eMultisampling = Wm4::FrameBuffer::MT_SAMPLING_4;
    // With samples, the list asks for an accelerated RGBA window with 8 bits per colour, then the
    // depth and stencil sizes, double buffering and the sample count, and ends with 0.
    const std::vector<int> kExpected = {WGL_SUPPORT_OPENGL_ARB, 1, WGL_DRAW_TO_WINDOW_ARB, 1,
        WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
        WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8,
        WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, WGL_DOUBLE_BUFFER_ARB, 1,
        WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, 4, 0};
    EXPECT_EQ(kExpected, KxWm4::QWindow::GetPixelFormatAttributes(kContext));

    // Two samples, 16-bit depth, no stencil, single buffering.
    QWindowContext kSmall(Wm4::FrameBuffer::FT_FORMAT_RGBA, Wm4::FrameBuffer::DT_DEPTH_16,
        Wm4::FrameBuffer::ST_STENCIL_NONE, Wm4::FrameBuffer::BT_BUFFERED_SINGLE,
        Wm4::FrameBuffer::MT_SAMPLING_2);
    // Compared with the list above, depth is 16 and the stencil and double-buffer pairs are left
    // out.
    const std::vector<int> kSmallExpected = {WGL_SUPPORT_OPENGL_ARB, 1, WGL_DRAW_TO_WINDOW_ARB,
        1, WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB, WGL_PIXEL_TYPE_ARB,
        WGL_TYPE_RGBA_ARB, WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8,
        WGL_ALPHA_BITS_ARB, 8, WGL_DEPTH_BITS_ARB, 16, WGL_SAMPLE_BUFFERS_ARB, 1,
        WGL_SAMPLES_ARB, 2, 0};
    EXPECT_EQ(kSmallExpected, KxWm4::QWindow::GetPixelFormatAttributes(kSmall));

    // A type out of range asks for no multisampling.
    kSmall.m_eMultisampling = (Wm4::FrameBuffer::MultisamplingType)3;
    EXPECT_TRUE(KxWm4::QWindow::GetPixelFormatAttributes(kSmall).empty());
}

TEST(RenderWindow, StartAndTerminateCallTheHooksOnce)
{
    ProbeWindow kWindow(true);
    ASSERT_TRUE(kWindow.Initialize("W", 10, 20, 320, 200, Wm4::ColorRGBA(0, 0, 1, 1),
        gs_kDefaultContext));
    ASSERT_NE(nullptr, kWindow.GetRenderer());
    EXPECT_EQ(320, kWindow.GetWidth());
    EXPECT_EQ(200, kWindow.GetHeight());
    EXPECT_EQ(Wm4::ColorRGBA(0, 0, 1, 1), kWindow.GetRenderer()->GetClearColor());
    EXPECT_EQ("ogl", Wm4::Program::RendererType);
    EXPECT_EQ('#', Wm4::Program::CommentChar);
    // The renderer hook runs before OnInitialize, and the program globals are set for OpenGL while
    // a renderer lives.
    EXPECT_EQ((std::vector<std::string>{"OnInitializeRenderer(0)", "OnInitialize"}),
        kWindow.Calls);

    kWindow.Calls.clear();
    kWindow.Terminate();
    EXPECT_EQ(nullptr, kWindow.GetRenderer());
    // Termination runs in mirror order: the renderer hook first, then OnTerminate; afterwards the
    // program globals and the width are cleared.
    EXPECT_EQ((std::vector<std::string>{"OnTerminateRenderer(0)", "OnTerminate"}),
        kWindow.Calls);
    EXPECT_EQ("", Wm4::Program::RendererType);
    EXPECT_EQ(0, Wm4::Program::CommentChar);
    EXPECT_EQ(0, kWindow.GetWidth());

    // Closing again, refreshing and a stale reset do nothing more.
    kWindow.close();
    kWindow.Refresh();
    QEvent kReset(KxWm4::QWindow::ResetContextEvent);
    QCoreApplication::sendEvent(&kWindow, &kReset);
    // Still only the two calls from Terminate, so nothing ran again after it.
    EXPECT_EQ(2u, kWindow.Calls.size());
    // No renderer is left registered with the manager.
    EXPECT_EQ(0, Wm4::RendererMgr::Get().GetQuantity());
}

TEST(RenderWindow, WindowsWithoutRendererAreSafe)
{
    // Closed, reparented, resized and reset before any renderer exists.
    QWidget kParent;
    // The QPointer becomes null when the window is deleted, which the last check relies on.
    // WA_DeleteOnClose is turned back on here, unlike in the constructor.
    QPointer<ProbeWindow> spkWindow = new ProbeWindow(true);
    spkWindow->setAttribute(Qt::WA_DeleteOnClose, true);
    // The layout makes kParent the window's parent, so kParent would delete the window at scope
    // end if close did not.
    QVBoxLayout* pkLayout = new QVBoxLayout(&kParent);
    pkLayout->addWidget(spkWindow);
    EXPECT_EQ(nullptr, spkWindow->GetRenderer());
    spkWindow->SetResetOnResize(true);
    spkWindow->resize(50, 60);
    // A reset request while no renderer exists builds none.
    spkWindow->SetContext(QWindowContext(), KxWm4::QWindow::RC_RESET);
    spkWindow->Refresh();
    EXPECT_EQ(nullptr, spkWindow->GetRenderer());
    EXPECT_EQ(0, spkWindow->Idles);
    EXPECT_GT(spkWindow->GetFontHeight(), 0);
    // Terminate without a renderer runs OnTerminate only, not the renderer hook.
    spkWindow->Terminate();
    EXPECT_EQ(1, Count(spkWindow->Calls, "OnTerminate"));
    EXPECT_EQ(0, Count(spkWindow->Calls, "OnTerminateRenderer(0)"));
    spkWindow->close();
    // Deletion after close is deferred; delivering the DeferredDelete events runs it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(spkWindow.isNull());
}

TEST(RenderWindow, ParentChangeRebuildsTheRendererWithItsState)
{
    // Hidden (no native window yet) and shown (native windows replaced by
    // Qt during the change).
    for (bool bShown : {false, true})
    {
        SCOPED_TRACE(bShown);
        ProbeWindow kWindow(false);
        ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 64, 48, Wm4::ColorRGBA(1, 0, 0, 1),
            gs_kDefaultContext));
        // Kept so it can be compared with the camera of the rebuilt renderer.
        Wm4::CameraPtr spkCamera = new Wm4::Camera;
        kWindow.GetRenderer()->SetCamera(spkCamera);
        if (bShown)
        {
            kWindow.show();
            QCoreApplication::processEvents();
        }
        kWindow.Calls.clear();

        QWidget kParent;
        kParent.resize(80, 60);
        // Changing the parent is expected to tear down and rebuild the renderer once, with reset
        // kind 0, keeping the camera, the clear colour and the width.
        kWindow.setParent(&kParent);
        if (bShown)
        {
            kParent.show();
            kWindow.show();
            QCoreApplication::processEvents();
        }
        ASSERT_NE(nullptr, kWindow.GetRenderer());
        EXPECT_EQ(
            (std::vector<std::string>{"OnTerminateRenderer(0)", "OnInitializeRenderer(0)"}),
            kWindow.Calls);
        EXPECT_EQ(spkCamera.Get(), kWindow.GetCamera());
        EXPECT_EQ(Wm4::ColorRGBA(1, 0, 0, 1), kWindow.GetRenderer()->GetClearColor());
        EXPECT_EQ(64, kWindow.GetWidth());
        EXPECT_TRUE(Wm4::Renderer::IsVertexProgramSupported());
        EXPECT_EQ(1, Wm4::RendererMgr::Get().GetQuantity());

        // The rebuilt renderer draws.
        auto* pkRenderer = dynamic_cast<Wm4::QtGLRenderer*>(kWindow.GetRenderer());
        ASSERT_NE(nullptr, pkRenderer);
        ASSERT_TRUE(pkRenderer->IsValid());
        kWindow.MakeContextCurrent();
        // Clearing with the kept red clear colour and reading one pixel back shows the new context
        // works: red 255, green 0.
        pkRenderer->ClearBuffers();
        unsigned char aucPixel[4] = {0, 0, 0, 0};
        ASSERT_TRUE(pkRenderer->ReadColor(10, 10, 1, 1, aucPixel));
        EXPECT_EQ(255, aucPixel[0]);
        EXPECT_EQ(0, aucPixel[1]);
        // kParent is destroyed first at the end of the loop body and would delete its child, which
        // is a stack object, so the window is detached before then.
        kWindow.setParent(nullptr);
        kWindow.Terminate();
    }
}

TEST(RenderWindow, BurstOfResizesRebuildsOnce)
{
    ProbeWindow kWindow(true);
    ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 100, 80, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kDefaultContext));
    kWindow.SetResetOnResize(true);
    kWindow.Calls.clear();

    // The renderer's own size posts nothing.
    kWindow.OnResize(100, 80);
    EXPECT_EQ(0, kWindow.GetPendingResets());

    // Each change posts one reset event and the width follows at once, but the renderer is rebuilt
    // only when the events are delivered.
    kWindow.OnResize(110, 80);
    kWindow.OnResize(120, 90);
    kWindow.OnResize(130, 95);
    EXPECT_EQ(3, kWindow.GetPendingResets());
    EXPECT_EQ(130, kWindow.GetWidth());
    QApplication::setActiveWindow(&kWindow);
    // Delivering the three posted events is expected to rebuild once, with reset kind 1, at the
    // last size of 130 x 95, and to clear the count.
    QCoreApplication::sendPostedEvents(&kWindow, KxWm4::QWindow::ResetContextEvent);
    EXPECT_EQ(0, kWindow.GetPendingResets());
    EXPECT_EQ((std::vector<std::string>{"OnTerminateRenderer(1)", "OnInitializeRenderer(1)"}),
        kWindow.Calls);
    EXPECT_EQ(130, kWindow.GetWidth());
    EXPECT_EQ(95, kWindow.GetHeight());
    EXPECT_EQ(Qt::StrongFocus, kWindow.focusPolicy());

    // Sizes of zero are ignored.
    kWindow.OnResize(0, 50);
    EXPECT_EQ(0, kWindow.GetPendingResets());
    kWindow.Terminate();
}

TEST(RenderWindow, LockedRefreshDrawsNothing)
{
    ProbeWindow kWindow(true);
    ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 40, 40, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kDefaultContext));
    // With the null renderer, one Refresh gives one OnIdle.
    kWindow.Refresh();
    EXPECT_EQ(1, kWindow.Idles);
    // While locked, neither Refresh nor a paint event reaches OnIdle; after unlocking, a paint
    // event draws again.
    kWindow.LockRefresh();
    kWindow.Refresh();
    QPaintEvent kPaint(QRect(0, 0, 40, 40));
    QCoreApplication::sendEvent(&kWindow, &kPaint);
    EXPECT_EQ(1, kWindow.Idles);
    kWindow.UnLockRefresh();
    QCoreApplication::sendEvent(&kWindow, &kPaint);
    EXPECT_EQ(2, kWindow.Idles);
    kWindow.Terminate();
}

TEST(RenderWindow, KeysAndMouseReachTheHooks)
{
    ProbeWindow kWindow(true);
    ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 40, 40, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kDefaultContext));
    struct Case
    {
        int Key;
        QString Text;
        std::vector<int> Keys;
    };
    // Each press is expected on the special-key hook with its Qt key code. OnKeyDown gets a byte
    // only when the text maps to one, so F1 with no text gives none.
    const Case akCase[] = {
        {Qt::Key_F1, QString(), {}},
        {Qt::Key_A, QStringLiteral("a"), {'a'}},
        {Qt::Key_E, QString::fromUtf8("\xc3\xa9"), {0xe9}},
        // No single byte for this one: only the special-key hook.
        {Qt::Key_unknown, QString::fromUtf8("\xe2\x82\xac"), {}},
    };
    for (const Case& rkCase : akCase)
    {
        kWindow.SpecialKeys.clear();
        kWindow.Keys.clear();
        QKeyEvent kEvent(QEvent::KeyPress, rkCase.Key, Qt::NoModifier, rkCase.Text);
        QCoreApplication::sendEvent(&kWindow, &kEvent);
        EXPECT_EQ(std::vector<int>{rkCase.Key}, kWindow.SpecialKeys);
        EXPECT_EQ(rkCase.Keys, kWindow.Keys);
    }

    // The press reports the button pressed. The release reports the button that changed, right,
    // with no buttons still held.
    QMouseEvent kPress(QEvent::MouseButtonPress, QPointF(5, 7), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QMouseEvent kRelease(QEvent::MouseButtonRelease, QPointF(6, 8), Qt::RightButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&kWindow, &kPress);
    QCoreApplication::sendEvent(&kWindow, &kRelease);
    EXPECT_EQ((std::vector<std::vector<int>>{{(int)Qt::LeftButton, 2, 5, 7},
                  {(int)Qt::RightButton, 3, 6, 8}}),
        kWindow.Clicks);

    // Input that lands on the surface window reaches the same hooks.
    kWindow.Clicks.clear();
    // Events sent to the native surface window are expected to reach the same hooks as those sent
    // to the widget.
    ASSERT_NE(nullptr, kWindow.GetNativeWindow());
    QMouseEvent kSurfacePress(QEvent::MouseButtonPress, QPointF(3, 4), Qt::MiddleButton,
        Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(kWindow.GetNativeWindow(), &kSurfacePress);
    EXPECT_EQ((std::vector<std::vector<int>>{{(int)Qt::MiddleButton, 2, 3, 4}}), kWindow.Clicks);
    kWindow.Keys.clear();
    QKeyEvent kSurfaceKey(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QCoreApplication::sendEvent(kWindow.GetNativeWindow(), &kSurfaceKey);
    EXPECT_EQ(std::vector<int>{'b'}, kWindow.Keys);
    kWindow.Terminate();
}

TEST(RenderWindow, ShownWindowRepaintsThroughOnIdle)
{
    ProbeWindow kWindow(false);
    ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 64, 48, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kDefaultContext));
    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    // Exposure may already have drawn, so the count is taken now and only a later rise counts.
    int iIdles = kWindow.Idles;
    kWindow.update();
    EXPECT_TRUE(QTest::qWaitFor([&kWindow, iIdles] { return kWindow.Idles > iIdles; }, 5000));
    kWindow.hide();
    kWindow.Terminate();
}

TEST(RenderWindow, RealContextWithAndWithoutMultisampling)
{
    struct Case
    {
        Wm4::FrameBuffer::MultisamplingType Type;
        int Samples;
    };
    const Case akCase[] = {{Wm4::FrameBuffer::MT_SAMPLING_NONE, 0},
        {Wm4::FrameBuffer::MT_SAMPLING_2, 2}, {Wm4::FrameBuffer::MT_SAMPLING_4, 4}};
    // The programs are written once and stay on the search path for all three cases.
    TestPrograms kPrograms;
    ASSERT_TRUE(kPrograms.Valid);
    KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
    ASSERT_NE(nullptr, pkLog);
    // The old minimum level is kept and restored after the loop; level 0 lets every message be
    // counted.
    const int iMinLevel = pkLog->GetMinLevel();
    pkLog->SetMinLevel(0);
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Samples);
        // The log is flushed per case, so the single level-2 message checked below belongs to this
        // case.
        pkLog->Flush(-1);
        ProbeWindow kWindow(false);
        QWindowContext kContext;
        kContext.m_eMultisampling = rkCase.Type;
        ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 64, 48, Wm4::ColorRGBA(0, 0, 0, 1), kContext));
        auto* pkRenderer = dynamic_cast<Wm4::QtGLRenderer*>(kWindow.GetRenderer());
        ASSERT_NE(nullptr, pkRenderer);
        EXPECT_TRUE(pkRenderer->IsValid());
        EXPECT_EQ(kWindow.GetNativeWindow(), pkRenderer->GetWindow());
        // The test expects the format number to equal the sample count, 0 without multisampling.
        EXPECT_EQ(rkCase.Samples, pkRenderer->GetPixelFormat());
        // The samples asked for, or a word saying what was given instead
        // (a driver may only offer 4).
        const int iSamples = pkRenderer->GetSampleQuantity();
        // A driver may give another count. Only cases that asked for samples may differ, and then
        // exactly one level-2 message must name both numbers, for example 2 asked and 4 given.
        if (iSamples != rkCase.Samples)
        {
            EXPECT_GT(rkCase.Samples, 0);
            EXPECT_EQ(1, pkLog->GetLogCount(2));
            EXPECT_EQ("Multisampling: " + std::to_string(rkCase.Samples)
                    + " samples per pixel asked, " + std::to_string(iSamples) + " given",
                pkLog->GetLastLog(2));
        }
        // Initialize leaves the window hidden.
        EXPECT_FALSE(kWindow.isVisible());
        EXPECT_GT(kWindow.GetFontHeight(), 0);
        EXPECT_GT(kWindow.GetCharacterWidth('M'), 0);

        // What is presented reaches the screen, antialiased edges included:
        // the picture is grabbed from the screen and compared with the
        // renderer's read-back.
        kWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(kWindow.GetNativeWindow(), 5000));
        kWindow.MakeContextCurrent();
        Wm4::CameraPtr spkCamera = MakeScreenCamera();
        pkRenderer->SetCamera(spkCamera);
        // Colored passes the white vertex colour on to Plain.
        Wm4::GeometryPtr spkTriangle = MakeTriangle("Colored");
        pkRenderer->SetClearColor(Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f));
        pkRenderer->ClearBuffers();
        pkRenderer->Draw(spkTriangle);
        // 64 x 48 pixels of four bytes each, read before DisplayBackBuffer presents the frame.
        std::vector<unsigned char> kDrawn(64 * 48 * 4);
        ASSERT_TRUE(pkRenderer->ReadColor(0, 0, 64, 48, kDrawn.data()));
        pkRenderer->DisplayBackBuffer();
        const QImage kScreen = GrabFromScreen(kWindow.GetNativeWindow());
        ASSERT_EQ(QSize(64, 48), kScreen.size());
        int iDifferent = 0, iWhite = 0, iBlue = 0, iPartial = 0;
        for (int iY = 0; iY < 48; iY++)
        {
            for (int iX = 0; iX < 64; iX++)
            {
                // Read-back rows start at the bottom and screen rows at the top, so screen row iY
                // compares with read-back row 47 - iY; the top row 0 pairs with row 47.
                const unsigned char* aucDrawn = &kDrawn[4 * ((47 - iY) * 64 + iX)];
                const QRgb kPixel = kScreen.pixel(iX, iY);
                // A pixel differs when any channel is more than 2 apart.
                iDifferent += (std::abs(qRed(kPixel) - aucDrawn[0]) > 2
                    || std::abs(qGreen(kPixel) - aucDrawn[1]) > 2
                    || std::abs(qBlue(kPixel) - aucDrawn[2]) > 2) ? 1 : 0;
                iWhite += qRed(kPixel) > 245 ? 1 : 0;
                iBlue += (qRed(kPixel) < 10 && qBlue(kPixel) > 245) ? 1 : 0;
                // Red strictly between 10 and 245 marks a partly covered edge pixel; white and
                // blue pixels both sit outside that band.
                iPartial += (qRed(kPixel) > 10 && qRed(kPixel) < 245) ? 1 : 0;
            }
        }
        EXPECT_EQ(0, iDifferent) << "the screen differs from what was drawn";
        EXPECT_GT(iWhite, 500);
        EXPECT_GT(iBlue, 500);
        // More than 10 such pixels are expected exactly when samples were asked for.
        EXPECT_EQ(rkCase.Samples > 0, iPartial > 10) << "antialiased edge on the screen";
        kWindow.hide();
        kWindow.Terminate();
    }
    pkLog->SetMinLevel(iMinLevel);
}

TEST(RenderWindow, RefusedShaderProgramIsLoggedOnce)
{
    TestPrograms kPrograms;
    ASSERT_TRUE(kPrograms.Valid);
    KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
    ASSERT_NE(nullptr, pkLog);
    const int iMinLevel = pkLog->GetMinLevel();
    pkLog->SetMinLevel(0);
    pkLog->Flush(-1);
    ProbeWindow kWindow(false);
    ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 16, 16, Wm4::ColorRGBA(0, 0, 0, 1),
        gs_kDefaultContext));
    Wm4::Renderer* pkRenderer = kWindow.GetRenderer();
    ASSERT_NE(nullptr, pkRenderer);
    Wm4::CameraPtr spkCamera = MakeScreenCamera();
    pkRenderer->SetCamera(spkCamera);
    Wm4::GeometryPtr spkTriangle = MakeTriangle("Broken");
    kWindow.MakeContextCurrent();
    // Three frames draw with the broken program, so a message logged on every draw would show up
    // as a count of three.
    for (int iFrame = 0; iFrame < 3; iFrame++)
    {
        pkRenderer->ClearBuffers();
        pkRenderer->Draw(spkTriangle);
    }
    EXPECT_EQ(1, pkLog->GetLogCount(3)) << "once, not on every draw";
    const std::string kMessage = pkLog->GetLastLog(3);
    EXPECT_EQ(0u, kMessage.find("Shader program ")) << kMessage;
    EXPECT_NE(std::string::npos, kMessage.find("Broken")) << kMessage;
    // " does not compile: " has 19 characters, so a message longer than its position plus 19
    // carries the driver's text after it.
    const size_t uiText = kMessage.find(" does not compile: ");
    ASSERT_NE(std::string::npos, uiText) << kMessage;
    EXPECT_GT(kMessage.size(), uiText + 19) << "with the driver's text";
    kWindow.Terminate();
    pkLog->SetMinLevel(iMinLevel);
}

TEST(RenderWindow, RefusedOrFailedMultisamplingKeepsARendererWithout)
{
    QWindowContext kContext;
    kContext.m_eMultisampling = Wm4::FrameBuffer::MT_SAMPLING_4;

    // The driver finds no format: the first renderer stays.
    ProbeWindow kRefused(false);
    // Answer 0 means no format: the window keeps its first renderer, made with format 0, and
    // builds no other.
    kRefused.PixelFormatAnswer = 0;
    ASSERT_TRUE(kRefused.Initialize("W", 0, 0, 32, 32, Wm4::ColorRGBA(0, 0, 0, 1), kContext));
    EXPECT_EQ(std::vector<int>{0}, kRefused.PixelFormats);
    // The last value of the request is the sample count, 4.
    EXPECT_EQ(4, kRefused.Attributes.back());
    kRefused.Terminate();

    // The multisampled renderer comes without programs: rebuilt without.
    ProbeWindow kFailed(false);
    // Format 4 is answered, but FailMultisampled turns that renderer into a NullRenderer without
    // vertex programs. The test expects a third, OpenGL renderer with format 0 and only one
    // renderer left registered.
    kFailed.PixelFormatAnswer = 4;
    kFailed.FailMultisampled = true;
    ASSERT_TRUE(kFailed.Initialize("W", 0, 0, 32, 32, Wm4::ColorRGBA(0, 0, 0, 1), kContext));
    EXPECT_EQ((std::vector<int>{0, 4, 0}), kFailed.PixelFormats);
    EXPECT_NE(nullptr, dynamic_cast<Wm4::QtGLRenderer*>(kFailed.GetRenderer()));
    EXPECT_EQ(1, Wm4::RendererMgr::Get().GetQuantity());
    kFailed.Terminate();
}

TEST(RenderWindow, SetContextRebuildsOnANewSurface)
{
    for (bool bShown : {false, true})
    {
        SCOPED_TRACE(bShown);
        ProbeWindow kWindow(false);
        ASSERT_TRUE(kWindow.Initialize("W", 0, 0, 32, 32, Wm4::ColorRGBA(0, 1, 0, 1),
            gs_kDefaultContext));
        if (bShown)
        {
            kWindow.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
        }
        // The QPointer becomes null when the first surface is destroyed, which shows that a new
        // one was made.
        QPointer<::QWindow> spkFirst = kWindow.GetNativeWindow();
        kWindow.Calls.clear();
        QWindowContext kContext;
        kContext.m_eDepth = Wm4::FrameBuffer::DT_DEPTH_16;
        kContext.m_eStencil = Wm4::FrameBuffer::ST_STENCIL_NONE;
        // RC_RESET is expected to rebuild once, with reset kind 1, keeping the green clear colour
        // while taking the new depth and stencil.
        kWindow.SetContext(kContext, KxWm4::QWindow::RC_RESET);
        EXPECT_EQ(kContext, kWindow.GetContext());
        EXPECT_EQ(
            (std::vector<std::string>{"OnTerminateRenderer(1)", "OnInitializeRenderer(1)"}),
            kWindow.Calls);
        EXPECT_TRUE(spkFirst.isNull());
        auto* pkRenderer = dynamic_cast<Wm4::QtGLRenderer*>(kWindow.GetRenderer());
        ASSERT_NE(nullptr, pkRenderer);
        EXPECT_TRUE(pkRenderer->IsValid());
        EXPECT_EQ(Wm4::ColorRGBA(0, 1, 0, 1), pkRenderer->GetClearColor());
        EXPECT_EQ(Wm4::FrameBuffer::DT_DEPTH_16, pkRenderer->GetDepthType());
        // The new surface was made with the new request.
        EXPECT_EQ(16, kWindow.GetNativeWindow()->requestedFormat().depthBufferSize());
        EXPECT_EQ(0, kWindow.GetNativeWindow()->requestedFormat().stencilBufferSize());
        kWindow.hide();
        kWindow.Terminate();
    }
}
