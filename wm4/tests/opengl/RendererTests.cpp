// The OpenGL renderer on Mesa under Xvfb: capabilities, frame buffers and
// their row order, projection, dynamic-texture locks, multisampling, text,
// program constants and the pixel-format request.
#include "GLTestSupport.h"

#include "Wm4DynamicTexture.h"
#include "Wm4GLFrameBuffer.h"
#include "Wm4AlphaState.h"
#include "Wm4CullState.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4PixelShader.h"
#include "Wm4RendererMgr.h"
#include "Wm4ShaderEffect.h"
#include "Wm4TextureEffect.h"
#include "Wm4VertexShader.h"
#include "Wm4WglCompat.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

#include <QWindow>

#include <cmath>
#include <cstring>
#include <thread>

using namespace Wm4;
using namespace Wm4Test;

namespace
{

::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

// An image of the given pixels (R, G, B, A), bottom row first.
Image* MakeImage(int iWidth, int iHeight, const unsigned char* aucRGBA, const char* acName)
{
    // Image receives a fresh heap copy of 4 × width × height bytes (16 for 2 × 2), so the caller's
    // array may be a const local.
    unsigned char* aucData = new unsigned char[4 * iWidth * iHeight];
    std::memcpy(aucData, aucRGBA, 4 * iWidth * iHeight);
    return new Image(Image::IT_RGBA8888, iWidth, iHeight, aucData, acName);
}

// A frame buffer over a new RGBA target image of that size.
struct Target
{
    // Holds the target image; it is released after the destructor body has run, so the frame
    // buffer is destroyed while its texture still exists.
    TexturePtr Texture;
    // Null when FrameBuffer::Create fails; each test asserts it before use.
    FrameBuffer* Buffer = nullptr;

    Target(Renderer* pkRenderer, int iWidth, int iHeight,
        FrameBuffer::MultisamplingType eMultisampling = FrameBuffer::MT_SAMPLING_NONE)
    {
        // A null data pointer gives an image with no initial pixels; the frame buffer fills it.
        Texture = new Wm4::Texture("", new Image(Image::IT_RGBA8888, iWidth, iHeight, nullptr));
        // Nearest filtering keeps each drawn pixel a single texel when the target is used as a
        // texture.
        Texture->SetFilterType(Texture::NEAREST);
        // Single-buffered with 24-bit depth and no stencil; only the multisampling type varies
        // between callers.
        Buffer = FrameBuffer::Create(FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
            FrameBuffer::ST_STENCIL_NONE, FrameBuffer::BT_BUFFERED_SINGLE, eMultisampling,
            pkRenderer, Texture);
    }
    ~Target() { FrameBuffer::Destroy(Buffer); }

    // The target's pixels after drawing.
    std::vector<unsigned char> Pixels()
    {
        // CopyToTexture must come first: until then the image does not hold what was drawn into
        // the frame buffer. The vector is a copy, bottom row first.
        Buffer->CopyToTexture();
        Image* pkImage = Texture->GetImage();
        return std::vector<unsigned char>(pkImage->GetData(),
            pkImage->GetData() + pkImage->GetDataSize());
    }
};

ShaderEffect* MakeEffect(const char* acVProgram, const char* acPProgram)
{
    ShaderEffect* pkEffect = new ShaderEffect(1);
    pkEffect->SetVShader(0, new VertexShader(acVProgram));
    pkEffect->SetPShader(0, new PixelShader(acPProgram));
    return pkEffect;
}

// Compares red, green and blue within the tolerance out of 255; alpha is never checked.
void ExpectColor(const unsigned char* aucPixel, int iR, int iG, int iB, int iTolerance = 2)
{
    EXPECT_NEAR(aucPixel[0], iR, iTolerance);
    EXPECT_NEAR(aucPixel[1], iG, iTolerance);
    EXPECT_NEAR(aucPixel[2], iB, iTolerance);
}

// Clears the current target to rkClear, draws the geometry and reads back
// the one pixel at (iX, iY). False when the pixel cannot be read.
bool DrawOnClearAndReadPixel(OpenGLRenderer& rkRenderer, Geometry* pkGeometry,
    const ColorRGBA& rkClear, int iX, int iY, unsigned char aucPixel[4])
{
    rkRenderer.SetClearColor(rkClear);
    rkRenderer.ClearBuffers();
    rkRenderer.Draw(pkGeometry);
    return rkRenderer.ReadColor(iX, iY, 1, 1, aucPixel);
}

}

TEST(OpenGLRenderer, OffscreenRendererRecordsItsCapabilities)
{
    auto spkRenderer = MakeOffscreenRenderer(32, 32);
    ASSERT_TRUE(spkRenderer->IsValid());
    // '#' starts the header lines of program files, as in the v_Broken program text.
    EXPECT_STREQ("ogl", spkRenderer->GetName());
    EXPECT_EQ(0, spkRenderer->GetType());
    EXPECT_EQ('#', spkRenderer->GetCommentCharacter());
    EXPECT_TRUE(Renderer::IsVertexProgramSupported());
    EXPECT_TRUE(Renderer::IsFragmentProgramSupported());
    EXPECT_TRUE(Renderer::IsFrameBufferObjectSupported());
    // Exact values are expected only where the test asserts equality; the other limits need just a
    // minimum.
    EXPECT_EQ(2, Renderer::GetMaxColors());
    EXPECT_GE(Renderer::GetMaxTCoords(), 4);
    EXPECT_GE(Renderer::GetMaxPShaderImages(), 4);
    EXPECT_GE(Renderer::GetMaxLights(), 8);
    EXPECT_EQ(256, Renderer::GetMaxStencilIndices());
    EXPECT_EQ(1, Renderer::GetVertexShaderVersion());
    // Only this renderer is registered, so every renderer from earlier tests must already be gone.
    EXPECT_EQ(1, RendererMgr::Get().GetQuantity());
}

TEST(OpenGLRenderer, FailedCreationReportsNoCapabilities)
{
    // A renderer made off the GUI thread cannot have a context; it must not
    // report what the earlier renderer supported.
    auto spkFirst = MakeOffscreenRenderer(8, 8);
    // Checked true first so the false values below show that the failed creation reset them.
    ASSERT_TRUE(Renderer::IsVertexProgramSupported());
    bool bValid = true;
    // bValid starts true, so only an IsValid of false clears it; join() comes before any read, so
    // the lambda's write is seen.
    std::thread kThread([&bValid] {
        // No window and a non-GUI thread: the test expects IsValid to be false.
        QtGLRenderer kRenderer(nullptr, FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
            FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
            FrameBuffer::MT_SAMPLING_NONE, 8, 8);
        bValid = kRenderer.IsValid();
        // Calls on an invalid renderer are harmless.
        kRenderer.ClearBuffers();
        kRenderer.DisplayBackBuffer();
        kRenderer.Draw(0, 0, ColorRGBA(1, 1, 1, 1), "x");
    });
    kThread.join();
    EXPECT_FALSE(bValid);
    // These queries are static, and after the failed attempt they must all report nothing.
    EXPECT_FALSE(Renderer::IsVertexProgramSupported());
    EXPECT_FALSE(Renderer::IsFragmentProgramSupported());
    EXPECT_FALSE(Renderer::IsFrameBufferObjectSupported());
    EXPECT_EQ(0, Renderer::GetMaxTCoords());

    // The first renderer still draws textures with its own limits.
    spkFirst->Activate();
    // Three different channel values, so a swapped or dropped channel would show in the read-back.
    const unsigned char aucTexel[4] = {10, 200, 30, 255};
    CameraPtr spkCamera = MakeScreenCamera();
    GeometryPtr spkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f);
    spkQuad->AttachEffect(new TextureEffect(new Texture("", MakeImage(1, 1, aucTexel, "T"))));
    spkFirst->SetCamera(spkCamera);
    spkFirst->ClearBuffers();
    spkFirst->Draw(StaticCast<Geometry>(spkQuad.Get()));
    unsigned char aucPixel[4];
    // A 1 × 1 texture over the whole view gives every pixel the texel's colour.
    ASSERT_TRUE(spkFirst->ReadColor(4, 4, 1, 1, aucPixel));
    ExpectColor(aucPixel, 10, 200, 30);
}

TEST(OpenGLRenderer, TexturedQuadInFrameBufferReadsBackBottomRowFirst)
{
    auto spkRenderer = MakeOffscreenRenderer(16, 16);
    // A 2 x 2 texture, bottom row first: red, green / blue, white.
    const unsigned char aucTexels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255,
        255, 255, 255};
    TexturePtr spkTexture = new Texture("", MakeImage(2, 2, aucTexels, "Quad"));
    // Nearest filtering makes each quarter of the target one flat texel colour.
    spkTexture->SetFilterType(Texture::NEAREST);
    CameraPtr spkCamera = MakeScreenCamera();
    TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f);
    GeometryPtr spkQuad = pkQuad;
    pkQuad->AttachEffect(new TextureEffect(spkTexture));

    // An 8 × 6 target, smaller than the 16 × 16 renderer, so the width query shows which size is
    // in use.
    Target kTarget(spkRenderer.get(), 8, 6);
    ASSERT_NE(nullptr, kTarget.Buffer);
    spkRenderer->SetCamera(spkCamera);
    kTarget.Buffer->Enable();
    // While the target is enabled the renderer reports its width, 8; after Disable it reports its
    // own 16 again.
    EXPECT_EQ(8, spkRenderer->GetTargetWidth());
    spkRenderer->SetClearColor(ColorRGBA(0, 0, 0, 1));
    spkRenderer->ClearBuffers();
    spkRenderer->Draw(pkQuad);
    std::vector<unsigned char> kPixels = kTarget.Pixels();
    kTarget.Buffer->Disable();

    // Image rows run bottom first, like the texture's.
    ExpectColor(PixelAt(kPixels, 8, 0, 0), 255, 0, 0);
    // PixelAt with width 8: (7, 0) is the bottom-right pixel (green), (0, 5) the top-left (blue),
    // (7, 5) the top-right (white).
    ExpectColor(PixelAt(kPixels, 8, 7, 0), 0, 255, 0);
    ExpectColor(PixelAt(kPixels, 8, 0, 5), 0, 0, 255);
    ExpectColor(PixelAt(kPixels, 8, 7, 5), 255, 255, 255);
    EXPECT_EQ(16, spkRenderer->GetTargetWidth());
}

TEST(OpenGLRenderer, ProjectedPointIsWhereATinyQuadLands)
{
    // A 64 × 48 target whose centre (32, 24) differs from the principal point below.
    const int iWidth = 64, iHeight = 48;
    auto spkRenderer = MakeOffscreenRenderer(iWidth, iHeight);
    CameraPtr spkCamera = new Camera;
    // Camera at (0.1, -0.2, 5) looking down -z with +y up and +x right, so a point's depth is 5 -
    // z.
    spkCamera->SetFrame(Vector3f(0.1f, -0.2f, 5.0f), Vector3f(0.0f, 0.0f, -1.0f),
        Vector3f(0.0f, 1.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f));
    Camera::KParam kK;
    // Four different values, so swapping the axes or ignoring the principal point would move the
    // projected pixel.
    kK.fx = 70.0f;
    kK.fy = 72.0f;
    kK.cx = 30.0f;
    kK.cy = 26.0f;
    kK.width = iWidth;
    kK.height = iHeight;
    ASSERT_TRUE(spkCamera->SetFrustumFromK(kK, 0.5f, 100.0f, iWidth, iHeight, false));

    struct Case
    {
        float X, Y, Z;
    };
    // Points off-axis and at depths 5, 4 and 7.
    const Case akCase[] = {{0.0f, 0.0f, 0.0f}, {0.9f, 0.5f, 1.0f}, {-1.1f, -0.7f, -2.0f}};
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.X);
        Vector3f kPoint(rkCase.X, rkCase.Y, rkCase.Z);
        Vector2f kPixel;
        ASSERT_TRUE(spkCamera->Project(kPoint, kPixel, iWidth, iHeight, false, true));

        // A square of about 1.5 pixels around the point, facing the camera.
        float fDepth = 5.0f - rkCase.Z;
        // Trace: for z = 0 the depth is 5, so fHalf = 0.75 × 5 / 70 ≈ 0.054 and the square spans 2
        // × 0.054 × 70 / 5 = 1.5 pixels across; for z = -2, depth 7 gives fHalf = 0.075 and again
        // 1.5 pixels.
        float fHalf = 0.75f * fDepth / kK.fx;
        const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
        GeometryPtr spkDot = MakeRectangle(kPoint.X() - fHalf, kPoint.Y() - fHalf,
            kPoint.X() + fHalf, kPoint.Y() + fHalf, kPoint.Z(), aafWhite);
        spkDot->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));

        Target kTarget(spkRenderer.get(), iWidth, iHeight);
        ASSERT_NE(nullptr, kTarget.Buffer);
        spkRenderer->SetCamera(spkCamera);
        kTarget.Buffer->Enable();
        spkRenderer->SetClearColor(ColorRGBA(0, 0, 0, 1));
        spkRenderer->ClearBuffers();
        spkRenderer->Draw(StaticCast<Geometry>(spkDot.Get()));
        std::vector<unsigned char> kPixels = kTarget.Pixels();
        kTarget.Buffer->Disable();

        // A red-weighted centroid of the target, taking pixel centres at +0.5, so a pixel i covers
        // [i, i + 1).
        double dSum = 0.0, dX = 0.0, dY = 0.0;
        for (int iY = 0; iY < iHeight; iY++)
        {
            for (int iX = 0; iX < iWidth; iX++)
            {
                double dWeight = PixelAt(kPixels, iWidth, iX, iY)[0];
                dSum += dWeight;
                dX += dWeight * (iX + 0.5);
                dY += dWeight * (iY + 0.5);
            }
        }
        ASSERT_GT(dSum, 0.0);
        // Rows run bottom first, so dY is measured from the bottom; the projected point must agree
        // to within 0.6 pixels on each axis.
        EXPECT_NEAR(kPixel.X(), dX / dSum, 0.6);
        EXPECT_NEAR(kPixel.Y(), dY / dSum, 0.6);
    }
}

TEST(OpenGLRenderer, DynamicTextureFilledThroughLockShowsOnScreen)
{
    ::QWindow kWindow;
    kWindow.resize(32, 32);
    QtGLRenderer kRenderer(&kWindow, FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
        FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
        FrameBuffer::MT_SAMPLING_NONE, 32, 32);
    ASSERT_TRUE(kRenderer.IsValid());
    // Shown but not waited on: the checks read back through the renderer, not from the screen.
    kWindow.show();
    kRenderer.Activate();

    // A 4 × 4 dynamic texture with no initial pixels; Lock fills it.
    DynamicTexturePtr spkTexture =
        new DynamicTexture("", new Image(Image::IT_RGBA8888, 4, 4, nullptr));
    spkTexture->SetFilterType(Texture::NEAREST);
    CameraPtr spkCamera = MakeScreenCamera();
    GeometryPtr spkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f);
    spkQuad->AttachEffect(new TextureEffect(spkTexture));
    kRenderer.SetCamera(spkCamera);

    // Clears, draws the full-view quad and reads all 32 × 32 pixels, bottom row first.
    auto kDrawAndRead = [&]() {
        kRenderer.ClearBuffers();
        kRenderer.Draw(StaticCast<Geometry>(spkQuad.Get()));
        std::vector<unsigned char> kPixels(32 * 32 * 4);
        EXPECT_TRUE(kRenderer.ReadColor(0, 0, 32, 32, kPixels.data()));
        return kPixels;
    };

    // Fill all of it: bottom half green, top half blue.
    unsigned char* aucTexels = kRenderer.Lock(spkTexture, Renderer::LOCK_WRITE_ONLY);
    ASSERT_NE(nullptr, aucTexels);
    // Texels 0 to 7 are the two bottom rows (green), 8 to 15 the two top rows (blue); each texel
    // row spans 8 target rows, so rows 0 to 15 are green and 16 to 31 blue.
    for (int i = 0; i < 16; i++)
    {
        unsigned char aucColor[4] = {0, (unsigned char)(i < 8 ? 255 : 0),
            (unsigned char)(i < 8 ? 0 : 255), 255};
        std::memcpy(aucTexels + 4 * i, aucColor, 4);
    }
    kRenderer.Unlock(spkTexture);
    std::vector<unsigned char> kPixels = kDrawAndRead();
    ExpectColor(PixelAt(kPixels, 32, 16, 4), 0, 255, 0);
    ExpectColor(PixelAt(kPixels, 32, 16, 28), 0, 0, 255);

    // A second lock sees what was written; change only the first row.
    aucTexels = kRenderer.Lock(spkTexture, Renderer::LOCK_READ_WRITE);
    ASSERT_NE(nullptr, aucTexels);
    // Byte 4 × 15 + 2 is the blue channel of the top-right texel written by the first lock.
    EXPECT_EQ(255, aucTexels[4 * 15 + 2]);
    // Sets the red byte of texels 0 to 3, the bottom row: green plus red gives yellow on target
    // rows 0 to 7, while row 12 stays green.
    for (int i = 0; i < 4; i++)
    {
        aucTexels[4 * i] = 255;
    }
    kRenderer.Unlock(spkTexture);
    kPixels = kDrawAndRead();
    ExpectColor(PixelAt(kPixels, 32, 16, 2), 255, 255, 0);
    ExpectColor(PixelAt(kPixels, 32, 16, 12), 0, 255, 0);
    ExpectColor(PixelAt(kPixels, 32, 16, 28), 0, 0, 255);
    kRenderer.DisplayBackBuffer();

    // Static textures cannot be locked.
    TexturePtr spkStatic = new Texture("", new Image(Image::IT_RGBA8888, 4, 4, nullptr));
    // Only a DynamicTexture can be locked; a plain Texture gives null.
    EXPECT_EQ(nullptr, kRenderer.Lock(spkStatic, Renderer::LOCK_WRITE_ONLY));
}

TEST(OpenGLRenderer, MultisamplingOnAndOff)
{
    auto spkRenderer = MakeOffscreenRenderer(32, 32);
    CameraPtr spkCamera = MakeScreenCamera();
    // A triangle whose long edge crosses pixels diagonally.
    const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    TriMesh* pkMesh = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafWhite);
    // Indices 3 to 5 set to 0 collapse the second triangle, and the moved vertex 2 tilts the first
    // triangle's edges across the pixel grid.
    pkMesh->IBuffer->GetData()[3] = 0;
    pkMesh->IBuffer->GetData()[4] = 0;
    pkMesh->IBuffer->GetData()[5] = 0;
    pkMesh->VBuffer->Position3(2) = Vector3f(1.0f, 0.37f, -1.0f);
    GeometryPtr spkMesh = pkMesh;
    spkMesh->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));

    struct Case
    {
        FrameBuffer::MultisamplingType Type;
        int Samples;
    };
    const Case akCase[] = {{FrameBuffer::MT_SAMPLING_NONE, 0}, {FrameBuffer::MT_SAMPLING_2, 2},
        {FrameBuffer::MT_SAMPLING_4, 4}};
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Samples);
        Target kTarget(spkRenderer.get(), 32, 32, rkCase.Type);
        ASSERT_NE(nullptr, kTarget.Buffer);
        // The driver may round a request up.
        int iSamples = static_cast<GLFrameBuffer*>(kTarget.Buffer)->GetSampleQuantity();
        // No samples asked must give exactly 0; otherwise at least the number asked.
        EXPECT_TRUE(rkCase.Samples == 0 ? iSamples == 0 : iSamples >= rkCase.Samples);
        spkRenderer->SetCamera(spkCamera);
        kTarget.Buffer->Enable();
        spkRenderer->SetClearColor(ColorRGBA(0, 0, 0, 1));
        spkRenderer->ClearBuffers();
        spkRenderer->Draw(pkMesh);
        kTarget.Buffer->Disable();
        std::vector<unsigned char> kPixels = kTarget.Pixels();
        int iPartial = 0;
        // Every fourth byte is red; values strictly between 10 and 245 are partly covered pixels.
        for (size_t i = 0; i < kPixels.size(); i += 4)
        {
            iPartial += (kPixels[i] > 10 && kPixels[i] < 245) ? 1 : 0;
        }
        // Without samples no pixel may be partial; with samples more than 10 must appear along the
        // sloped edge.
        if (rkCase.Samples == 0)
        {
            EXPECT_EQ(0, iPartial);
        }
        else
        {
            EXPECT_GT(iPartial, 10);
        }
    }
}

TEST(OpenGLRenderer, WindowMultisamplesOnRequest)
{
    const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // The renderer always asks for MT_SAMPLING_4, but only the last argument, 0 or 4, decides
    // whether the window multisamples.
    for (int iPixelFormat : {0, 4})
    {
        SCOPED_TRACE(iPixelFormat);
        ::QWindow kWindow;
        kWindow.resize(32, 32);
        QtGLRenderer kRenderer(&kWindow, FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
            FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
            FrameBuffer::MT_SAMPLING_4, 32, 32, iPixelFormat);
        ASSERT_TRUE(kRenderer.IsValid());
        // Never shown: the window stays hidden while its renderer works.
        EXPECT_FALSE(kWindow.isVisible());
        kRenderer.Activate();
        int iSamples = kRenderer.GetSampleQuantity();
        // Same rule as for frame buffers: 0 asked gives exactly 0, otherwise at least the number
        // asked.
        EXPECT_TRUE(iPixelFormat == 0 ? iSamples == 0 : iSamples >= iPixelFormat);

        CameraPtr spkCamera = MakeScreenCamera();
        kRenderer.SetCamera(spkCamera);
        TriMesh* pkMesh = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafWhite);
        GeometryPtr spkMesh = pkMesh;
        pkMesh->VBuffer->Position3(2) = Vector3f(1.0f, 0.37f, -1.0f);
        pkMesh->IBuffer->GetData()[3] = pkMesh->IBuffer->GetData()[4] =
            pkMesh->IBuffer->GetData()[5] = 0;
        pkMesh->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));
        kRenderer.SetClearColor(ColorRGBA(0, 0, 0, 1));
        kRenderer.ClearBuffers();
        kRenderer.Draw(pkMesh);
        std::vector<unsigned char> kPixels(32 * 32 * 4);
        ASSERT_TRUE(kRenderer.ReadColor(0, 0, 32, 32, kPixels.data()));
        int iPartial = 0, iLit = 0;
        for (size_t i = 0; i < kPixels.size(); i += 4)
        {
            iPartial += (kPixels[i] > 10 && kPixels[i] < 245) ? 1 : 0;
            iLit += kPixels[i] > 10 ? 1 : 0;
        }
        // More than 100 lit pixels show the triangle was drawn at all.
        EXPECT_GT(iLit, 100);
        // Edge pixels are partial exactly when the window reports samples.
        EXPECT_EQ(iSamples > 0, iPartial > 10);
    }
}

TEST(OpenGLRenderer, TextDrawsWithTheBuiltInFont)
{
    auto spkRenderer = MakeOffscreenRenderer(64, 32);
    // Every later check needs a font with a height.
    ASSERT_GT(spkRenderer->GetFontHeight(), 0);
    EXPECT_GT(spkRenderer->GetCharacterWidth('W'), 0);
    // Character code 0x80 must measure the same as '?'.
    EXPECT_EQ(spkRenderer->GetCharacterWidth('?'), spkRenderer->GetCharacterWidth('\x80'));
    // Text width is the sum of character widths: "MMM" is three times 'M'.
    EXPECT_EQ(3 * spkRenderer->GetCharacterWidth('M'), spkRenderer->GetTextWidth("MMM"));

    spkRenderer->SetClearColor(ColorRGBA(1, 1, 1, 1));
    spkRenderer->ClearBuffers();
    // Black text on white; the y of 20 counts from the top.
    spkRenderer->Draw(4, 20, ColorRGBA(0, 0, 0, 1), "fps: 30.0");
    std::vector<unsigned char> kPixels(64 * 32 * 4);
    ASSERT_TRUE(spkRenderer->ReadColor(0, 0, 64, 32, kPixels.data()));
    int iDarkAbove = 0, iDarkBelow = 0;
    for (int iY = 0; iY < 32; iY++)
    {
        for (int iX = 0; iX < 64; iX++)
        {
            // Red below 128 on the white clear counts as ink.
            if (PixelAt(kPixels, 64, iX, iY)[0] < 128)
            {
                // The base line is 20 rows from the top: row 11 from the
                // bottom.
                (iY >= 12 ? iDarkAbove : iDarkBelow)++;
            }
        }
    }
    // Most ink lies above the baseline; the few pixels below come from descenders such as the one
    // in 'p'.
    EXPECT_GT(iDarkAbove, 20);
    EXPECT_LT(iDarkBelow, iDarkAbove);
}

TEST(OpenGLRenderer, ProgramConstantsFollowMaterialAndLight)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    CameraPtr spkCamera = MakeScreenCamera();
    // The camera sits at z = 2 looking down -z at the quad at z = 0.
    spkCamera->SetFrame(Vector3f(0.0f, 0.0f, 2.0f), Vector3f(0.0f, 0.0f, -1.0f),
        Vector3f(0.0f, 1.0f, 0.0f), Vector3f(1.0f, 0.0f, 0.0f));
    spkRenderer->SetCamera(spkCamera);

    MaterialStatePtr spkMaterial = new MaterialState;
    // Emissive, ambient and diffuse each use a separate channel, so each program's terms can be
    // read apart.
    spkMaterial->Emissive = ColorRGB(0.1f, 0.0f, 0.0f);
    spkMaterial->Ambient = ColorRGB(0.0f, 0.5f, 0.0f);
    spkMaterial->Diffuse = ColorRGB(0.0f, 0.0f, 0.8f);
    spkMaterial->Specular = ColorRGB(0.0f, 0.0f, 0.0f);
    spkMaterial->Alpha = 1.0f;

    LightPtr spkLight = new Light(Light::LT_DIRECTIONAL);
    spkLight->Ambient = ColorRGB(1.0f, 1.0f, 1.0f);
    spkLight->Diffuse = ColorRGB(1.0f, 1.0f, 1.0f);
    // Light falling at 60 degrees: N.L = 0.5.
    spkLight->SetDirection(Vector3f(0.0f, -std::sqrt(3.0f) / 2.0f, -0.5f));

    struct Case
    {
        const char* VProgram;
        const char* PProgram;
        int R, G, B;
    };
    // Expected values: Material gives diffuse blue 0.8 × 255 = 204; L1a gives emissive red 0.1 ×
    // 255 ≈ 26 and ambient green 0.5 × 1 × 255 ≈ 128; L1d adds diffuse blue 0.8 × 0.5 × 255 = 102;
    // Default draws magenta.
    const Case akCase[] = {
        {"Material", "PassThrough4", 0, 0, 204},
        {"L1a", "PassThrough4", 26, 128, 0},
        {"L1d", "PassThrough4", 26, 128, 102},
        {"Default", "Default", 255, 0, 255},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.VProgram);
        TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, nullptr, true);
        GeometryPtr spkQuad = pkQuad;
        pkQuad->AttachGlobalState(spkMaterial);
        pkQuad->AttachLight(spkLight);
        // UpdateRS gathers the attached material and light into the render state before drawing.
        pkQuad->UpdateRS();
        pkQuad->AttachEffect(MakeEffect(rkCase.VProgram, rkCase.PProgram));
        unsigned char aucPixel[4];
        ASSERT_TRUE(
            DrawOnClearAndReadPixel(*spkRenderer, pkQuad, ColorRGBA(0, 0, 0, 1), 4, 4, aucPixel));
        // Tolerance 3 covers rounding, such as 127.5 for the ambient green.
        ExpectColor(aucPixel, rkCase.R, rkCase.G, rkCase.B, 3);
    }
}

TEST(OpenGLRenderer, PixelFormatRequestMapsToSurfaceFormat)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    // The renderer's address serves as a non-null device handle; a null handle is refused below.
    void* pvDC = spkRenderer.get();
    // Name/value pairs ended by 0; the sample count 4 sits at index 25.
    const int aiRequest[] = {WGL_SUPPORT_OPENGL_ARB, 1, WGL_DRAW_TO_WINDOW_ARB, 1,
        WGL_ACCELERATION_ARB, WGL_FULL_ACCELERATION_ARB, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
        WGL_RED_BITS_ARB, 8, WGL_GREEN_BITS_ARB, 8, WGL_BLUE_BITS_ARB, 8, WGL_ALPHA_BITS_ARB, 8,
        WGL_DEPTH_BITS_ARB, 24, WGL_STENCIL_BITS_ARB, 8, WGL_DOUBLE_BUFFER_ARB, 1,
        WGL_SAMPLE_BUFFERS_ARB, 1, WGL_SAMPLES_ARB, 4, 0};
    QSurfaceFormat kFormat;
    // The attribute list is turned into a Qt surface format carrying depth, stencil, swap
    // behaviour and samples.
    ASSERT_TRUE(SurfaceFormatFromWglAttributes(aiRequest, kFormat));
    EXPECT_EQ(24, kFormat.depthBufferSize());
    EXPECT_EQ(8, kFormat.stencilBufferSize());
    EXPECT_EQ(QSurfaceFormat::DoubleBuffer, kFormat.swapBehavior());
    EXPECT_EQ(4, kFormat.samples());

    int iFormat = -1;
    unsigned int uiCount = 0;
    ASSERT_TRUE(GTwglChoosePixelFormatARB(pvDC, aiRequest, nullptr, 1, &iFormat, &uiCount));
    EXPECT_EQ(1u, uiCount);
    // One format is found, and its number is 4, the same as the sample count asked.
    EXPECT_EQ(4, iFormat);

    // More samples than the driver has: no format, the caller keeps its
    // renderer.
    int aiTooMany[sizeof(aiRequest) / sizeof(int)];
    std::memcpy(aiTooMany, aiRequest, sizeof(aiRequest));
    // Index 25 is the value after WGL_SAMPLES_ARB, so this asks for 4096 samples.
    aiTooMany[25] = 4096;
    // Preset to 7 so the check shows the count is set to 0; the call still succeeds.
    uiCount = 7;
    EXPECT_TRUE(GTwglChoosePixelFormatARB(pvDC, aiTooMany, nullptr, 1, &iFormat, &uiCount));
    EXPECT_EQ(0u, uiCount);

    // Requests no surface can meet, and missing arguments.
    const int aiIndexed[] = {WGL_PIXEL_TYPE_ARB, 0x202C, 0};
    const int aiUnknown[] = {0x7777, 1, 0};
    const int aiDeep[] = {WGL_RED_BITS_ARB, 16, 0};
    const int aiNegative[] = {WGL_SAMPLES_ARB, -4, 0};
    for (const int* aiBad : {aiIndexed, aiUnknown, aiDeep, aiNegative})
    {
        EXPECT_FALSE(GTwglChoosePixelFormatARB(pvDC, aiBad, nullptr, 1, &iFormat, &uiCount));
    }
    // A list of 200 entries before its terminating 0; the chooser refuses it.
    std::vector<int> kUnended(200, WGL_DOUBLE_BUFFER_ARB);
    kUnended.push_back(0);
    EXPECT_FALSE(GTwglChoosePixelFormatARB(pvDC, kUnended.data(), nullptr, 1, &iFormat,
        &uiCount));
    EXPECT_FALSE(GTwglChoosePixelFormatARB(nullptr, aiRequest, nullptr, 1, &iFormat, &uiCount));
    // Zero requested formats and a null attribute list are refused too.
    EXPECT_FALSE(GTwglChoosePixelFormatARB(pvDC, aiRequest, nullptr, 0, &iFormat, &uiCount));
    EXPECT_FALSE(GTwglChoosePixelFormatARB(pvDC, nullptr, nullptr, 1, &iFormat, &uiCount));
}

TEST(OpenGLRenderer, BadGeometryAndProgramsDrawNothing)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    const float aafWhite[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};

    struct Case
    {
        const char* Name;
        int BadIndex;
        const char* VProgram;
    };
    // Index 4 lies past the four vertices (0 to 3), -1 is negative, and the missing program keeps
    // valid geometry.
    const Case akCase[] = {
        {"index past the vertices", 4, "VertexColor4"},
        {"negative index", -1, "VertexColor4"},
        {"missing program", 0, "NoSuchProgram"},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Name);
        TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafWhite);
        GeometryPtr spkQuad = pkQuad;
        // A BadIndex of 0 writes back the usual index 2, so in the missing-program case only the
        // program is wrong.
        pkQuad->IBuffer->GetData()[2] = rkCase.BadIndex ? rkCase.BadIndex : 2;
        pkQuad->AttachEffect(MakeEffect(rkCase.VProgram, "PassThrough4"));
        unsigned char aucPixel[4];
        ASSERT_TRUE(
            DrawOnClearAndReadPixel(*spkRenderer, pkQuad, ColorRGBA(0, 0, 0, 1), 6, 1, aucPixel));
        // The black clear must stay untouched: nothing of the bad draw may reach the pixel.
        ExpectColor(aucPixel, 0, 0, 0);
    }
}

TEST(OpenGLRenderer, OverlayDrawnAfterDepthClearStaysOnTop)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    const float aafRed[4][4] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
    const float aafGreen[4][4] = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}};
    // Red at z = -1 is nearer the camera than green at z = -5.
    GeometryPtr spkNear = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafRed);
    GeometryPtr spkFar = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -5.0f, aafGreen);
    spkNear->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));
    spkFar->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));

    for (bool bClearDepth : {false, true})
    {
        SCOPED_TRACE(bClearDepth);
        // No clear colour is set; both quads cover the pixel read, so it does not matter.
        spkRenderer->ClearBuffers();
        spkRenderer->Draw(StaticCast<Geometry>(spkNear.Get()));
        // Without the depth clear the farther green quad fails the depth test and red stays; after
        // ClearZBuffer green overwrites it.
        if (bClearDepth)
        {
            spkRenderer->ClearZBuffer();
        }
        spkRenderer->Draw(StaticCast<Geometry>(spkFar.Get()));
        unsigned char aucPixel[4];
        ASSERT_TRUE(spkRenderer->ReadColor(4, 4, 1, 1, aucPixel));
        if (bClearDepth)
        {
            ExpectColor(aucPixel, 0, 255, 0);
        }
        else
        {
            ExpectColor(aucPixel, 255, 0, 0);
        }
    }
}

TEST(OpenGLRenderer, BackProjectionLooksUpTheProjectorsPicture)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    // The projector sees what the camera sees.
    CameraPtr spkProjector = MakeScreenCamera();
    spkRenderer->SetProjector(spkProjector);

    // Bottom row red, green; top row blue, white.
    const unsigned char aucTexels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255,
        255, 255, 255};
    TexturePtr spkPicture = new Texture("", MakeImage(2, 2, aucTexels, "Picture"));
    spkPicture->SetFilterType(Texture::NEAREST);
    // Its address is passed to the vertex program constant below, so the matrix must live through
    // every Draw.
    Matrix4f kVirtualWorld(true);
    kVirtualWorld.MakeIdentity();

    for (bool bFacing : {true, false})
    {
        SCOPED_TRACE(bFacing);
        TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, nullptr, true);
        GeometryPtr spkQuad = pkQuad;
        // Normals turned to -z face away from the projector.
        if (!bFacing)
        {
            for (int i = 0; i < 4; i++)
            {
                pkQuad->VBuffer->Normal3(i) = Vector3f(0.0f, 0.0f, -1.0f);
            }
        }
        ShaderEffect* pkEffect = MakeEffect("BackProjectTexture", "BackProjectTexture");
        pkEffect->SetPTexture(0, 0, spkPicture);
        pkEffect->ConnectVShaderConstant(0, "kVirtualWMatrix", (float*)kVirtualWorld);
        pkQuad->AttachEffect(pkEffect);
        // A grey clear, so a black result means the quad was drawn but got no picture, not that it
        // was skipped.
        spkRenderer->SetClearColor(ColorRGBA(0.5f, 0.5f, 0.5f, 1));
        spkRenderer->ClearBuffers();
        spkRenderer->Draw(pkQuad);
        std::vector<unsigned char> kPixels(8 * 8 * 4);
        ASSERT_TRUE(spkRenderer->ReadColor(0, 0, 8, 8, kPixels.data()));
        if (bFacing)
        {
            // Read-back is bottom first: (1, 1) is in the bottom-left quarter (red), (6, 6) in the
            // top-right (white).
            ExpectColor(PixelAt(kPixels, 8, 1, 1), 255, 0, 0);
            ExpectColor(PixelAt(kPixels, 8, 6, 1), 0, 255, 0);
            ExpectColor(PixelAt(kPixels, 8, 1, 6), 0, 0, 255);
            ExpectColor(PixelAt(kPixels, 8, 6, 6), 255, 255, 255);
        }
        else
        {
            ExpectColor(PixelAt(kPixels, 8, 1, 1), 0, 0, 0);
            ExpectColor(PixelAt(kPixels, 8, 6, 6), 0, 0, 0);
        }
    }
    // The projector is removed so the renderer is not left holding it.
    spkRenderer->SetProjector(nullptr);
}

TEST(OpenGLRenderer, ImageBasedRenderingWeighsThreeViews)
{
    auto spkRenderer = MakeOffscreenRenderer(4, 4);
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    const unsigned char aucViews[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

    TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f);
    GeometryPtr spkQuad = pkQuad;
    // Three coordinate sets.
    Attributes kAttr;
    // The new buffer has positions and three 2D texture coordinate sets, one per view.
    kAttr.SetPChannels(3);
    for (int iUnit = 0; iUnit < 3; iUnit++)
    {
        kAttr.SetTChannels(iUnit, 2);
    }
    VertexBuffer* pkVBuffer = new VertexBuffer(kAttr, 4);
    for (int i = 0; i < 4; i++)
    {
        pkVBuffer->Position3(i) = pkQuad->VBuffer->Position3(i);
        for (int iUnit = 0; iUnit < 3; iUnit++)
        {
            // All three coordinate sets copy set 0, so each view is sampled at the same place.
            pkVBuffer->TCoord2(iUnit, i) = pkQuad->VBuffer->TCoord2(0, i);
        }
    }
    pkQuad->VBuffer = pkVBuffer;
    ShaderEffect* pkEffect = MakeEffect("IBR3", "IBR3");
    for (int i = 0; i < 3; i++)
    {
        // Three 1 × 1 views: red, green and blue.
        pkEffect->SetPTexture(0, i, new Texture("", MakeImage(1, 1, aucViews[i], "View")));
    }
    // Trace: 0.5 × 255 ≈ 128 red, 0.25 × 255 ≈ 64 green and blue. The array itself is connected,
    // so changing it later changes the next draw.
    float afWeights[4] = {0.5f, 0.25f, 0.25f, 0.0f};
    pkEffect->ConnectPShaderConstant(0, "kBarycenter", afWeights);
    pkQuad->AttachEffect(pkEffect);
    spkRenderer->ClearBuffers();
    spkRenderer->Draw(pkQuad);
    unsigned char aucPixel[4];
    ASSERT_TRUE(spkRenderer->ReadColor(2, 2, 1, 1, aucPixel));
    ExpectColor(aucPixel, 128, 64, 64);

    // The weights are read at every draw.
    afWeights[0] = 0.0f;
    afWeights[2] = 0.75f;
    spkRenderer->ClearBuffers();
    spkRenderer->Draw(pkQuad);
    ASSERT_TRUE(spkRenderer->ReadColor(2, 2, 1, 1, aucPixel));
    // New weights 0, 0.25, 0.75 give 0 red, 64 green and 0.75 × 255 ≈ 191 blue.
    ExpectColor(aucPixel, 0, 64, 191);
}

TEST(OpenGLRenderer, RenderStatesReachOpenGL)
{
    auto spkRenderer = MakeOffscreenRenderer(8, 8);
    CameraPtr spkCamera = MakeScreenCamera();
    spkRenderer->SetCamera(spkCamera);
    // Green with alpha 0.5, which only matters when blending is on.
    const float aafGreen[4][4] = {
        {0, 1, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 1, 0, 0.5f}};

    struct Case
    {
        const char* Name;
        GlobalState* State;
        int R, G, B;
    };
    // Each state is made once and adopted by one GlobalStatePtr in its case, which releases it.
    AlphaState* pkBlend = new AlphaState;
    pkBlend->BlendEnabled = true;
    WireframeState* pkWireframe = new WireframeState;
    pkWireframe->Enabled = true;
    CullState* pkCullFront = new CullState;
    pkCullFront->CullFace = CullState::CT_FRONT;
    ZBufferState* pkNever = new ZBufferState;
    pkNever->Compare = ZBufferState::CF_NEVER;
    // On the red clear: the plain quad shows green; half-alpha blending gives 0.5 × 255 ≈ 128 red
    // and green; a wireframe leaves pixel (2, 5) uncovered; culling front faces or a depth test
    // that never passes draws nothing.
    const Case akCase[] = {
        {"defaults", nullptr, 0, 255, 0},
        {"blending", pkBlend, 128, 128, 0},
        {"wireframe", pkWireframe, 255, 0, 0},
        {"front faces culled", pkCullFront, 255, 0, 0},
        {"depth test never passes", pkNever, 255, 0, 0},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.Name);
        GlobalStatePtr spkState = rkCase.State;
        TriMesh* pkQuad = MakeRectangle(-1.0f, -1.0f, 1.0f, 1.0f, -1.0f, aafGreen);
        GeometryPtr spkQuad = pkQuad;
        if (spkState)
        {
            pkQuad->AttachGlobalState(spkState);
            pkQuad->UpdateRS();
        }
        pkQuad->AttachEffect(MakeEffect("VertexColor4", "PassThrough4"));
        unsigned char aucPixel[4];
        ASSERT_TRUE(
            DrawOnClearAndReadPixel(*spkRenderer, pkQuad, ColorRGBA(1, 0, 0, 1), 2, 5, aucPixel));
        ExpectColor(aucPixel, rkCase.R, rkCase.G, rkCase.B, 3);
    }
}

TEST(OpenGLRenderer, RendererOutlivingItsWindowLeavesOtherContextsAlone)
{
    // Object names are per context, so both renderers hold a font texture,
    // surface buffers and frame buffers with the same names.
    auto spkOther = MakeOffscreenRenderer(64, 32);
    // Targets are held by unique_ptr so each can be ended at a chosen point.
    std::unique_ptr<Target> spkOtherTarget(new Target(spkOther.get(), 4, 4));
    ASSERT_NE(nullptr, spkOtherTarget->Buffer);

    std::unique_ptr<::QWindow> spkWindow(new ::QWindow);
    spkWindow->resize(32, 32);
    // A window renderer with 4 samples, holding objects with the same names as the other
    // renderer's.
    std::unique_ptr<QtGLRenderer> spkRenderer(new QtGLRenderer(spkWindow.get(),
        FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8,
        FrameBuffer::BT_BUFFERED_DOUBLE, FrameBuffer::MT_SAMPLING_4, 32, 32, 4));
    ASSERT_TRUE(spkRenderer->IsValid());
    std::unique_ptr<Target> spkTarget(new Target(spkRenderer.get(), 4, 4));
    ASSERT_NE(nullptr, spkTarget->Buffer);

    // The window goes first; the renderer and its frame buffer are ended
    // while the other renderer's context is current.
    spkWindow.reset();
    spkOther->Activate();
    // The target is ended before the renderer it was made with.
    spkTarget.reset();
    spkRenderer.reset();
    // Only the other renderer is still registered.
    EXPECT_EQ(1, RendererMgr::Get().GetQuantity());

    // Activated again in case ending the window renderer changed which context is current.
    spkOther->Activate();
    spkOther->SetClearColor(ColorRGBA(1, 1, 1, 1));
    spkOther->ClearBuffers();
    // Text uses this renderer's font texture; ink appears only if ending the other renderer left
    // this context's same-named texture in place.
    spkOther->Draw(4, 20, ColorRGBA(0, 0, 0, 1), "MMMM");
    std::vector<unsigned char> kPixels(64 * 32 * 4);
    ASSERT_TRUE(spkOther->ReadColor(0, 0, 64, 32, kPixels.data()));
    int iDark = 0;
    for (size_t i = 0; i < kPixels.size(); i += 4)
    {
        iDark += kPixels[i] < 128 ? 1 : 0;
    }
    EXPECT_GT(iDark, 20);

    // The other renderer's frame buffer must still work: a blue clear reads back blue.
    spkOtherTarget->Buffer->Enable();
    spkOther->SetClearColor(ColorRGBA(0, 0, 1, 1));
    spkOther->ClearBuffers();
    kPixels = spkOtherTarget->Pixels();
    spkOtherTarget->Buffer->Disable();
    ExpectColor(PixelAt(kPixels, 4, 2, 2), 0, 0, 255);
}
