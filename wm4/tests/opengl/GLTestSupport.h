// Shared set-up of the OpenGL renderer tests: the GUI application, the
// engine start-up, program files from the render-window library's folder
// and small meshes.
#pragma once

#include "Wm4Camera.h"
#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4System.h"
#include "Wm4TriMesh.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Wm4Test
{

class GLEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int s_iArgc = 1;
        static char s_acName[] = "Wm4GLTests";
        static char* s_aacArgv[] = {s_acName, nullptr};
        if (!QCoreApplication::instance())
        {
            new QGuiApplication(s_iArgc, s_aacArgv);
        }
        Wm4::Main::Initialize();
        Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR);
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
    }
    void TearDown() override
    {
        Wm4::Program::RendererType = "";
        Wm4::Program::CommentChar = 0;
        Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR);
        Wm4::Main::Terminate();
    }
};

// An off-screen renderer drawing into a buffer of its own.
inline std::unique_ptr<Wm4::QtGLRenderer> MakeOffscreenRenderer(int iWidth, int iHeight)
{
    using Wm4::FrameBuffer;
    std::unique_ptr<Wm4::QtGLRenderer> spkRenderer(new Wm4::QtGLRenderer(nullptr,
        FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8,
        FrameBuffer::BT_BUFFERED_DOUBLE, FrameBuffer::MT_SAMPLING_NONE, iWidth, iHeight));
    spkRenderer->Activate();
    return spkRenderer;
}

// A camera at the origin looking down -Z whose orthographic frustum maps
// x and y in [-1, 1] onto the whole target.
inline Wm4::Camera* MakeScreenCamera()
{
    Wm4::Camera* pkCamera = new Wm4::Camera;
    pkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 0.0f, -1.0f),
        Wm4::Vector3f(0.0f, 1.0f, 0.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    pkCamera->SetPerspective(false);
    pkCamera->SetFrustum(0.5f, 10.0f, -1.0f, 1.0f, -1.0f, 1.0f);
    return pkCamera;
}

// A rectangle in the plane z (counter-clockwise seen from +Z) with texture
// coordinates (0,0) at (x0,y0) to (1,1) at (x1,y1) and, when given, one
// colour per corner (bottom left, bottom right, top right, top left).
inline Wm4::TriMesh* MakeRectangle(float fX0, float fY0, float fX1, float fY1, float fZ,
    const float (*aafColor)[4] = nullptr, bool bNormals = false)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    if (bNormals)
    {
        kAttr.SetNChannels(3);
    }
    if (aafColor)
    {
        kAttr.SetCChannels(0, 4);
    }
    kAttr.SetTChannels(0, 2);
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, 4);
    const float afX[4] = {fX0, fX1, fX1, fX0};
    const float afY[4] = {fY0, fY0, fY1, fY1};
    const float afS[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float afT[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; i++)
    {
        pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i], afY[i], fZ);
        pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(afS[i], afT[i]);
        if (bNormals)
        {
            pkVBuffer->Normal3(i) = Wm4::Vector3f(0.0f, 0.0f, 1.0f);
        }
        if (aafColor)
        {
            pkVBuffer->Color4(0, i) =
                Wm4::ColorRGBA(aafColor[i][0], aafColor[i][1], aafColor[i][2], aafColor[i][3]);
        }
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6);
    const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++)
    {
        pkIBuffer->GetData()[i] = aiIndex[i];
    }
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
    pkMesh->UpdateGS();
    pkMesh->UpdateRS();
    return pkMesh;
}

// Pixel (x, y) of R, G, B, A rows stored bottom row first.
inline const unsigned char* PixelAt(const std::vector<unsigned char>& rkPixels, int iWidth,
    int iX, int iY, int iBytes = 4)
{
    return &rkPixels[((size_t)iY * iWidth + iX) * iBytes];
}

}
