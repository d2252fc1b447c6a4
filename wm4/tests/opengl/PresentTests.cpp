// What a window renderer presents, as the screen shows it (the window is
// grabbed from the X server, not read back through the renderer), and
// shader programs the driver refuses.
#include "GLTestSupport.h"

#include "Wm4PixelShader.h"
#include "Wm4ShaderEffect.h"
#include "Wm4VertexShader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Wm4;
using namespace Wm4Test;

namespace
{

::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

// Shows the window and handles events until it is exposed (at most 5 s).
bool ShowAndWait(::QWindow& rkWindow)
{
    // Showing only asks for the window; exposure arrives later as an event, so the caller must not
    // grab or present before this returns true.
    rkWindow.show();
    QElapsedTimer kTimer;
    kTimer.start();
    // Each processEvents call waits at most 20 ms, so the 5000 ms limit is checked often; a window
    // that is never exposed makes the function return false instead of hanging.
    while (!rkWindow.isExposed() && kTimer.elapsed() < 5000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return rkWindow.isExposed();
}

// The window's area of the screen, top row first.
QImage GrabFromScreen(::QWindow& rkWindow)
{
    // Falls back to the primary screen while the window has no screen of its own.
    QScreen* pkScreen = rkWindow.screen() ? rkWindow.screen() : QGuiApplication::primaryScreen();
    // The grab works in screen coordinates, so the window's top-left corner is mapped to global
    // ones and the rectangle is the window's own size; with window id 0 the whole screen is the
    // source, so anything covering the window would be grabbed too.
    const QPoint kAt = rkWindow.mapToGlobal(QPoint(0, 0));
    // Converted to RGB32 so qRed, qGreen and qBlue read one known layout whatever format the grab
    // returns.
    return pkScreen->grabWindow(0, kAt.x(), kAt.y(), rkWindow.width(), rkWindow.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A black square with a white triangle whose long edge crosses pixels
// diagonally (multisampling leaves partly covered pixels there).
void DrawTriangle(Renderer& rkRenderer)
{
    const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // Starts from a rectangle that is white at all four vertices.
    TriMesh* pkMesh = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafWhite);
    // The smart pointer keeps the mesh alive until the function returns; pkMesh stays a plain
    // alias for editing its buffers.
    GeometryPtr spkMesh = pkMesh;
    // Moving vertex 2 to (1, 0.37) tilts the edges that end there, so they cross the pixel grid at
    // a slope instead of along rows or columns.
    pkMesh->VBuffer->Position3(2) = Vector3f(1.0f, 0.37f, -1.0f);
    // Setting indices 3, 4 and 5 all to 0 collapses the second triangle to a point, so only the
    // triangle made of indices 0 to 2 covers pixels.
    pkMesh->IBuffer->GetData()[3] = pkMesh->IBuffer->GetData()[4] =
        pkMesh->IBuffer->GetData()[5] = 0;
    ShaderEffect* pkEffect = new ShaderEffect(1);
    pkEffect->SetVShader(0, new VertexShader("VertexColor4"));
    pkEffect->SetPShader(0, new PixelShader("PassThrough4"));
    pkMesh->AttachEffect(pkEffect);
    // A black clear makes fully covered pixels read 255 in red and uncovered ones 0; only partly
    // covered, multisampled pixels fall in between.
    rkRenderer.SetClearColor(ColorRGBA(0, 0, 0, 1));
    rkRenderer.ClearBuffers();
    rkRenderer.Draw(pkMesh);
}

}

// A window renderer with and without multisampling, on a surface it made
// and on a single-sampled window made before: the screen shows exactly the
// picture the renderer drew, antialiased edges included.
TEST(WindowPresent, ScreenShowsWhatWasDrawn)
{
    const int iSize = 32;
    // With bMadeBefore the window already has an OpenGL surface and a single-sampled format (last
    // argument 0) before the renderer is given it.
    for (bool bMadeBefore : {false, true})
    {
        // The renderer is always asked for MT_SAMPLING_4, yet samples are expected only when this
        // last constructor argument is above 0, so it alone decides multisampling here.
        for (int iPixelFormat : {0, 2, 4})
        {
            SCOPED_TRACE(std::string(bMadeBefore ? "window made before" : "window made by it")
                + ", samples asked " + std::to_string(iPixelFormat));
            ::QWindow kWindow;
            kWindow.setGeometry(60, 60, iSize, iSize);
            if (bMadeBefore)
            {
                kWindow.setSurfaceType(QSurface::OpenGLSurface);
                kWindow.setFormat(QtGLRenderer::GetSurfaceFormat(FrameBuffer::FT_FORMAT_RGBA,
                    FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8,
                    FrameBuffer::BT_BUFFERED_DOUBLE, 0));
                // create() makes the native window now, so the renderer meets an existing surface.
                kWindow.create();
            }
            QtGLRenderer kRenderer(&kWindow, FrameBuffer::FT_FORMAT_RGBA,
                FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8,
                FrameBuffer::BT_BUFFERED_DOUBLE, FrameBuffer::MT_SAMPLING_4, iSize, iSize,
                iPixelFormat);
            ASSERT_TRUE(kRenderer.IsValid());
            // The window must be exposed before its pixels can be grabbed from the screen.
            ASSERT_TRUE(ShowAndWait(kWindow));
            kRenderer.Activate();
            const int iSamples = kRenderer.GetSampleQuantity();
            // Trace: 0 asked makes the left side false, so iSamples must be 0; 2 asked needs
            // iSamples of at least 2, and more is accepted since the driver may round up.
            EXPECT_EQ(iPixelFormat > 0, iSamples >= iPixelFormat && iSamples > 0);

            CameraPtr spkCamera = MakeScreenCamera();
            kRenderer.SetCamera(spkCamera);
            DrawTriangle(kRenderer);
            // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes.
            std::vector<unsigned char> kDrawn(iSize * iSize * 4);
            // Read before DisplayBackBuffer: after a swap the back buffer's contents are undefined
            // in OpenGL.
            ASSERT_TRUE(kRenderer.ReadColor(0, 0, iSize, iSize, kDrawn.data()));
            kRenderer.DisplayBackBuffer();
            // glFinish blocks until all issued commands, the swap included, have completed, so the
            // grab sees the presented frame.
            glFinish();
            const QImage kScreen = GrabFromScreen(kWindow);
            ASSERT_EQ(QSize(iSize, iSize), kScreen.size());

            // Read-back rows are bottom first, the screen's top first.
            int iDifferent = 0, iLit = 0, iPartial = 0;
            for (int iY = 0; iY < iSize; iY++)
            {
                for (int iX = 0; iX < iSize; iX++)
                {
                    // Flips rows: screen row 0 is read-back row 31, so (iX 5, iY 0) reads bytes
                    // from 4 × (31 × 32 + 5) = 3988.
                    const unsigned char* aucDrawn = &kDrawn[4 * ((iSize - 1 - iY) * iSize + iX)];
                    const QRgb kPixel = kScreen.pixel(iX, iY);
                    // A difference above 2 in any of the three channels counts; alpha is not
                    // compared.
                    if (std::abs(qRed(kPixel) - aucDrawn[0]) > 2
                        || std::abs(qGreen(kPixel) - aucDrawn[1]) > 2
                        || std::abs(qBlue(kPixel) - aucDrawn[2]) > 2)
                    {
                        iDifferent++;
                    }
                    iLit += qRed(kPixel) > 10 ? 1 : 0;
                    // Red strictly between 10 and 245 marks a partly covered edge pixel; without
                    // samples every pixel is 0 or 255.
                    iPartial += (qRed(kPixel) > 10 && qRed(kPixel) < 245) ? 1 : 0;
                }
            }
            EXPECT_EQ(0, iDifferent) << "the screen differs from what was drawn";
            EXPECT_GT(iLit, 100) << "the triangle is not on the screen";
            // More than 10 such pixels must appear exactly when samples were asked.
            EXPECT_EQ(iPixelFormat > 0, iPartial > 10) << "antialiased edge on the screen";
            kWindow.hide();
        }
    }
}

// A vertex program the driver cannot compile: reported once with the
// driver's text, never compiled again, and its passes draw nothing.
TEST(OpenGLRenderer, RefusedProgramIsReportedOnceAndNotCompiledAgain)
{
    // The folder and its file are removed when kFolder goes out of scope.
    QTemporaryDir kFolder;
    ASSERT_TRUE(kFolder.isValid());
    {
        // The file for the vertex program "Broken" used below; the block closes it, writing the
        // text out before the renderer reads it.
        QFile kFile(kFolder.filePath(QStringLiteral("v_Broken.ogl.wmsp")));
        ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
        // The header lines are in the expected form; only the unknown instruction makes the driver
        // refuse the program.
        kFile.write("!!ARBvp1.0\n"
                    "#program v_Broken\n"
                    "#var float3 kModelPosition : $vin.POSITION : POSITION : 0 : 1\n"
                    "#var float4 kClipPosition : $vout.POSITION : POSITION : 1 : 1\n"
                    "NOT_AN_INSTRUCTION result.position, vertex.position;\n"
                    "END\n");
    }
    // Kept as a std::string so the same c_str stays valid for both InsertDirectory and
    // RemoveDirectory.
    const std::string kFolderName = QDir(kFolder.path()).absolutePath().toStdString();
    ASSERT_TRUE(System::InsertDirectory(kFolderName.c_str()));

    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    std::vector<std::pair<std::string, std::string>> kReports;
    // Each report is kept as (program name, driver message), so the count of calls and the text
    // can be checked after the loop.
    spkRenderer->SetProgramErrorHandler(
        [&kReports](const std::string& rkProgram, const std::string& rkError)
        { kReports.emplace_back(rkProgram, rkError); });
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafWhite);
    GeometryPtr spkQuad = pkQuad;
    ShaderEffect* pkEffect = new ShaderEffect(1);
    pkEffect->SetVShader(0, new VertexShader("Broken"));
    pkEffect->SetPShader(0, new PixelShader("PassThrough4"));
    pkQuad->AttachEffect(pkEffect);
    // Three frames: if the failed program were compiled again on each draw, three reports would be
    // collected instead of one.
    for (int iFrame = 0; iFrame < 3; iFrame++)
    {
        SCOPED_TRACE(iFrame);
        spkRenderer->SetClearColor(ColorRGBA(0, 0, 0, 1));
        spkRenderer->ClearBuffers();
        spkRenderer->Draw(pkQuad);
        unsigned char aucPixel[4];
        // (4, 4) is near the middle of the 8 × 8 target, inside the full-view quad.
        ASSERT_TRUE(spkRenderer->ReadColor(4, 4, 1, 1, aucPixel));
        EXPECT_EQ(0, aucPixel[0]) << "a refused program draws nothing";
    }
    // Unregistered before the checks below, which may return early.
    System::RemoveDirectory(kFolderName.c_str());
    ASSERT_EQ(1u, kReports.size()) << "reported once, not on every draw";
    EXPECT_NE(std::string::npos, kReports[0].first.find("Broken")) << kReports[0].first;
    EXPECT_FALSE(kReports[0].second.empty());
    // The renderer counts one refused program, matching the single report.
    EXPECT_EQ(1, spkRenderer->GetFailedProgramQuantity());
    // Nothing is left pending for later checks.
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}
