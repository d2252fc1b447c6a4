// One 640 x 480 BGRA frame per iteration: locked, filled and drawn as the
// background through a dynamic texture, against the same bytes uploaded
// with glTexSubImage2D directly and the same quad drawn; on both sides a few
// pixels of every drawn frame are read back and checked. Run under a display
// (xvfb-run -a).
#include "Wm4DynamicTexture.h"
#include "Wm4Main.h"
#include "Wm4PixelShader.h"
#include "Wm4Program.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4ShaderEffect.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexShader.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Wm4;

namespace
{

const int gs_iWidth = 640;
const int gs_iHeight = 480;

struct Fixture
{
    std::unique_ptr<QtGLRenderer> Renderer;
    CameraPtr ScreenCamera;
    DynamicTexturePtr Frame;
    GeometryPtr Background;
    std::vector<unsigned char> Source;

    Fixture()
    {
        Renderer.reset(new QtGLRenderer(nullptr, FrameBuffer::FT_FORMAT_RGBA,
            FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
            FrameBuffer::MT_SAMPLING_NONE, gs_iWidth, gs_iHeight));
        Renderer->Activate();
        ScreenCamera = new Camera;
        ScreenCamera->SetPerspective(false);
        ScreenCamera->SetFrustum(0.5f, 10.0f, -1.0f, 1.0f, -1.0f, 1.0f);
        Renderer->SetCamera(ScreenCamera);

        Frame = new DynamicTexture("", new Image(Image::IT_RGBA8888, gs_iWidth, gs_iHeight,
            nullptr));
        Frame->SetFilterType(Texture::LINEAR);

        Attributes kAttr;
        kAttr.SetPChannels(3);
        kAttr.SetTChannels(0, 2);
        VertexBuffer* pkVBuffer = new VertexBuffer(kAttr, 4);
        const float afX[4] = {-1, 1, 1, -1}, afY[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; i++)
        {
            pkVBuffer->Position3(i) = Vector3f(afX[i], afY[i], -1.0f);
            pkVBuffer->TCoord2(0, i) = Vector2f(0.5f * (afX[i] + 1), 0.5f * (afY[i] + 1));
        }
        IndexBuffer* pkIBuffer = new IndexBuffer(6);
        const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(pkIBuffer->GetData(), aiIndex, sizeof(aiIndex));
        TriMesh* pkMesh = new TriMesh(pkVBuffer, pkIBuffer, false, -2);
        pkMesh->UpdateGS();
        pkMesh->UpdateRS();
        ShaderEffect* pkEffect = new ShaderEffect(1);
        pkEffect->SetVShader(0, new VertexShader("TextureBGRA"));
        pkEffect->SetPShader(0, new PixelShader("TextureBGRA"));
        pkEffect->SetPTexture(0, 0, Frame);
        pkMesh->AttachEffect(pkEffect);
        Background = pkMesh;

        Source.resize(4 * gs_iWidth * gs_iHeight);
        for (size_t i = 0; i < Source.size(); i++)
        {
            Source[i] = (unsigned char)(i * 7);
        }
    }
};

Fixture& GetFixture()
{
    static Fixture* s_pkFixture = new Fixture;
    return *s_pkFixture;
}

// Each frame gets its own colour at a marked texel, so that a check of what
// was drawn sees this frame's draw, not an earlier one.
const int gs_iMarkX = 17, gs_iMarkY = 23;

void MarkFrame(std::vector<unsigned char>& rkSource, int iFrame)
{
    unsigned char* pucTexel = &rkSource[4 * ((size_t)gs_iMarkY * gs_iWidth + gs_iMarkX)];
    pucTexel[0] = (unsigned char)(iFrame * 3);
    pucTexel[1] = (unsigned char)(iFrame * 5 + 1);
    pucTexel[2] = (unsigned char)(iFrame * 7 + 2);
}

// Whether the drawn picture shows texel (x, y) of the frame at pixel (x, y)
// (the quad fills the view; rows count from the bottom in both): the
// program swaps red and blue.
bool DrawnPixelIs(const std::vector<unsigned char>& rkSource, int iX, int iY)
{
    unsigned char aucDrawn[4] = {0, 0, 0, 0};
    glReadPixels(iX, iY, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, aucDrawn);
    const unsigned char* pucTexel = &rkSource[4 * ((size_t)iY * gs_iWidth + iX)];
    return aucDrawn[0] == pucTexel[2] && aucDrawn[1] == pucTexel[1]
        && aucDrawn[2] == pucTexel[0];
}

// The marked pixel and two fixed ones, read back after every frame.
bool DrawnFrameIsTheSource(const std::vector<unsigned char>& rkSource)
{
    return DrawnPixelIs(rkSource, gs_iMarkX, gs_iMarkY)
        && DrawnPixelIs(rkSource, gs_iWidth / 2 + 3, gs_iHeight / 2 - 5)
        && DrawnPixelIs(rkSource, gs_iWidth - 2, gs_iHeight - 1);
}

// Draws the background with the frame texture as it now is and checks the
// picture; false (the benchmark marked failed) when it is not the frame.
bool DrawAndCheckFrame(Fixture& rkFixture, benchmark::State& rkState)
{
    QtGLRenderer* pkRenderer = rkFixture.Renderer.get();
    pkRenderer->ClearBuffers();
    pkRenderer->Draw(StaticCast<Geometry>(rkFixture.Background.Get()));
    glFinish();
    if (!DrawnFrameIsTheSource(rkFixture.Source))
    {
        rkState.SkipWithError("the drawn picture is not the frame");
        return false;
    }
    return true;
}

void LockFillDraw(benchmark::State& rkState)
{
    Fixture& rkFixture = GetFixture();
    QtGLRenderer* pkRenderer = rkFixture.Renderer.get();
    int iFrame = 0;
    for (auto _ : rkState)
    {
        MarkFrame(rkFixture.Source, iFrame++);
        unsigned char* aucTexels = pkRenderer->Lock(rkFixture.Frame, Renderer::LOCK_WRITE_ONLY);
        if (!aucTexels)
        {
            rkState.SkipWithError("lock failed");
            break;
        }
        std::memcpy(aucTexels, rkFixture.Source.data(), rkFixture.Source.size());
        pkRenderer->Unlock(rkFixture.Frame);
        if (!DrawAndCheckFrame(rkFixture, rkState))
        {
            break;
        }
    }
}
BENCHMARK(LockFillDraw)->Unit(benchmark::kMillisecond);

void TexSubImageDraw(benchmark::State& rkState)
{
    Fixture& rkFixture = GetFixture();
    QtGLRenderer* pkRenderer = rkFixture.Renderer.get();
    pkRenderer->LoadTexture(rkFixture.Frame);
    GLuint uiTexture = pkRenderer->GetTextureName(rkFixture.Frame);
    int iFrame = 0;
    for (auto _ : rkState)
    {
        MarkFrame(rkFixture.Source, iFrame++);
        glBindTexture(GL_TEXTURE_2D, uiTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, gs_iWidth, gs_iHeight, GL_RGBA,
            GL_UNSIGNED_BYTE, rkFixture.Source.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!DrawAndCheckFrame(rkFixture, rkState))
        {
            break;
        }
    }
}
BENCHMARK(TexSubImageDraw)->Unit(benchmark::kMillisecond);

}

int main(int iArgc, char** aacArgv)
{
    QGuiApplication kApp(iArgc, aacArgv);
    Main::Initialize();
    System::InsertDirectory(WM4_TEST_WMSP_DIR);
    Program::RendererType = "ogl";
    Program::CommentChar = '#';
    benchmark::Initialize(&iArgc, aacArgv);
    benchmark::RunSpecifiedBenchmarks();
    delete &GetFixture();
    Main::Terminate();
    return 0;
}
