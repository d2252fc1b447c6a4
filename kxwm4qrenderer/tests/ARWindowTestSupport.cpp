/*
 * Builds the fixtures the AR window tests share and reads back what the screen shows.
 * ConfigureWindow gives a window its size, texture, clip planes, IntrinsicsFor's camera and a
 * stream context for a video that WriteBlockVideo can generate. MakeHead and LitHead build a
 * textured, lit sphere for the scene. GrabScreen, MeanAround and Near sample the window's pixels,
 * and ShowsRedTopLeft and Repaint combine them with waiting on the event loop or on the window's
 * idle count.
 */
#include "ARWindowTestSupport.h"

#include "Wm4Light.h"
#include "Wm4Math.h"
#include "Wm4TexturedVLightingEffect.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdlib>

namespace ARWindowTesting
{

Wm4::Camera::KParam IntrinsicsFor(int iWidth, int iHeight)
{
    Wm4::Camera::KParam kK;
    // For a 320-wide picture fx = fy = 400, the figure the tests use to predict projected sizes.
    kK.fx = kK.fy = 1.25f * iWidth;
    kK.cx = 0.5f * iWidth;
    kK.cy = 0.5f * iHeight;
    kK.width = iWidth;
    kK.height = iHeight;
    return kK;
}

void ConfigureWindow(Kx::ARWindow& rkWindow, const std::string& rkVideo, bool bClock, bool bLoop,
    bool bWholeFrame)
{
    // Without bWholeFrame the texture stays 512 x 256 whatever W and H are; the near and far
    // planes are 0.01 and 10.
    rkWindow.SetSettings(W, H, W, H, bWholeFrame ? W : 512, bWholeFrame ? H : 256, 0.01f, 10.0f,
        IntrinsicsFor(W, H), bWholeFrame);
    rkWindow.EditOpenContext() =
        KxWm4::ARStream::OContext(rkVideo, bClock, bLoop, false, KxWm4::ARStream::RGB32);
}

bool WriteBlockVideo(const std::string& rkPath, int iFrames, int iWidth, int iHeight)
{
    cv::VideoWriter kWriter(rkPath, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25.0,
        cv::Size(iWidth, iHeight), true);
    // When the codec or path cannot be opened, no frames are written and the caller gets false.
    if (!kWriter.isOpened())
        return false;
    // With odd sizes the right and bottom blocks take the extra column or row, e.g. width 321
    // gives 160 and 161.
    const int iHalfW = iWidth / 2, iHalfH = iHeight / 2;
    for (int n = 0; n < iFrames; n++)
    {
        cv::Mat kFrame(iHeight, iWidth, CV_8UC3);
        // OpenCV scalars are blue, green, red, so (0, 0, 255) is the red top-left block.
        kFrame(cv::Rect(0, 0, iHalfW, iHalfH)).setTo(cv::Scalar(0, 0, 255));
        kFrame(cv::Rect(iHalfW, 0, iWidth - iHalfW, iHalfH)).setTo(cv::Scalar(0, 255, 0));
        kFrame(cv::Rect(0, iHalfH, iHalfW, iHeight - iHalfH)).setTo(cv::Scalar(255, 0, 0));
        kFrame(cv::Rect(iHalfW, iHalfH, iWidth - iHalfW, iHeight - iHalfH))
            .setTo(cv::Scalar(255, 255, 255));
        // The 200 frames written in the tests' setup get levels 16 to 215.
        const int iLevel = n + 16;
        // The patch covers columns W/2-12 to W/2+11 and rows 4 to 19, so a sample at row 10 or 11
        // reads it.
        kFrame(cv::Rect(iHalfW - 12, 4, 24, 16)).setTo(cv::Scalar(iLevel, iLevel, iLevel));
        kWriter.write(kFrame);
    }
    return true;
}

Wm4::TriMesh* MakeHead(float fRadius, const Wm4::Vector3f& rkCentre)
{
    const int iRings = 24, iSectors = 32;
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    kAttr.SetTChannels(0, 2);
    // One extra vertex per ring and sector duplicates the seam and poles so texture coordinates
    // reach 1; 24 rings and 32 sectors give 825.
    const int iVertices = (iRings + 1) * (iSectors + 1);
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, iVertices);
    int v = 0;
    for (int r = 0; r <= iRings; r++)
    {
        const float fTheta = Wm4::Mathf::PI * r / iRings;
        for (int s = 0; s <= iSectors; s++, v++)
        {
            const float fPhi = Wm4::Mathf::TWO_PI * s / iSectors;
            const Wm4::Vector3f kN(std::sin(fTheta) * std::cos(fPhi),
                std::sin(fTheta) * std::sin(fPhi), std::cos(fTheta));
            // The normal is a unit vector, so scaling it by the radius puts the vertex on the
            // sphere around the origin.
            pkVBuffer->Position3(v) = fRadius * kN;
            pkVBuffer->Normal3(v) = kN;
            pkVBuffer->TCoord2(0, v) = Wm4::Vector2f((float)s / iSectors, (float)r / iRings);
        }
    }
    // Two triangles per quad, 24 * 32 * 6 = 4608 indices.
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6 * iRings * iSectors);
    int* aiIndex = pkIBuffer->GetData();
    int i = 0;
    for (int r = 0; r < iRings; r++)
    {
        for (int s = 0; s < iSectors; s++)
        {
            // b is the same sector on the next ring.
            const int a = r * (iSectors + 1) + s, b = a + iSectors + 1;
            aiIndex[i++] = a; aiIndex[i++] = b; aiIndex[i++] = a + 1;
            aiIndex[i++] = a + 1; aiIndex[i++] = b; aiIndex[i++] = b + 1;
        }
    }
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
    pkMesh->Local.SetTranslate(rkCentre);
    return pkMesh;
}

LitHead::LitHead(float fRadius, const Wm4::Vector3f& rkCentre, const char* acSkin)
{
    unsigned char* aucSkin = new unsigned char[4]{200, 170, 150, 255};
    Skin = new Wm4::Texture(acSkin, new Wm4::Image(Wm4::Image::IT_RGBA8888, 1, 1, aucSkin, acSkin));
    Mesh = MakeHead(fRadius, rkCentre);
    // The effect is given the texture's name acSkin.
    Wm4::TexturedVLightingEffect* pkLit = new Wm4::TexturedVLightingEffect(acSkin);
    Wm4::Light* pkLight = new Wm4::Light(Wm4::Light::LT_DIRECTIONAL);
    pkLight->DVector = Wm4::Vector3f(0.0f, 1.0f, 0.0f);
    pkLight->Diffuse = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    pkLight->Ambient = Wm4::ColorRGB(0.3f, 0.3f, 0.3f);
    pkLit->AttachLight(pkLight);
    pkLit->Configure();
    Mesh->AttachEffect(pkLit);
}

QImage GrabScreen(QWidget& rkWindow)
{
    // Pending paints and moves are processed first so the geometry and the grab reflect them.
    QCoreApplication::processEvents();
    const QRect kFrame = rkWindow.geometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, kFrame.x(), kFrame.y(), kFrame.width(), kFrame.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QColor MeanAround(const QImage& rkImage, int iX, int iY, int iHalf)
{
    // The default iHalf of 3 averages a 7 x 7 square, 49 pixels, with integer division.
    int aiSum[3] = {0, 0, 0}, iCount = 0;
    for (int y = iY - iHalf; y <= iY + iHalf; y++)
        for (int x = iX - iHalf; x <= iX + iHalf; x++)
        {
            const QRgb uiPixel = rkImage.pixel(x, y);
            aiSum[0] += qRed(uiPixel);
            aiSum[1] += qGreen(uiPixel);
            aiSum[2] += qBlue(uiPixel);
            iCount++;
        }
    return QColor(aiSum[0] / iCount, aiSum[1] / iCount, aiSum[2] / iCount);
}

bool Near(const QColor& rkColor, int iR, int iG, int iB, int iTolerance)
{
    return std::abs(rkColor.red() - iR) <= iTolerance && std::abs(rkColor.green() - iG) <= iTolerance
        && std::abs(rkColor.blue() - iB) <= iTolerance;
}

bool ShowsRedTopLeft(QWidget& rkWindow)
{
    // The same test decides the waiting and the result, since GrabUntil returns its last grab even
    // after timing out.
    auto isRed = [](const QImage& rkImage) { return Near(MeanAround(rkImage, 20, 20), 255, 0, 0); };
    return isRed(GrabUntil(rkWindow, isRed));
}

bool Repaint(TestARWindow& rkWindow)
{
    // The count is taken before update so only an OnIdle after this call ends the wait.
    const int iIdles = rkWindow.Idles;
    rkWindow.update();
    return QTest::qWaitFor([&] { return rkWindow.Idles > iIdles; }, 5000);
}

}
