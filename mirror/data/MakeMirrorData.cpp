// Makes the mirror's data at build time (OpenGL, under an X display):
//   - a head model per picture size (320 x 240 and 640 x 480): the tracking
//     tests' synthetic head wearing their face photograph, seven key frames
//     turned from -0.6 to 0.6 rad as a calibration would take them, and the
//     glasses anchor node between the eyes;
//   - the glasses view set: per view direction a flat model at the anchor
//     and a drawn frame (two rims, a bridge, the temples) as seen from that
//     direction.
//
//   MakeMirrorData <output folder>
#include "../MirrorFiles.h"
#include "GlassesPlace.h"

#include "RealFaceScene.h"

#include "KxARAvatar.h"
#include "KxSyntheticHead.h"

#include "Wm4Image.h"
#include "Wm4Math.h"
#include "Wm4Stream.h"
#include "Wm4TriMesh.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using KxSynthetic::SyntheticScene;

bool SaveObject(Wm4::Object* pkObject, const std::string& rkPath)
{
    Wm4::Stream kStream;
    kStream.Insert(pkObject);
    return kStream.Save(rkPath.c_str());
}

// The glasses plane: a quad in the head's X-Z plane centred on the anchor
// node's origin, texture (0, 0) at its bottom left.
Wm4::TriMesh* MakeViewQuad(float fWidth, float fHeight)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetTChannels(0, 2);
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, 4);
    const float fX = 0.5f * fWidth, fZ = 0.5f * fHeight;
    const float afX[4] = {-fX, fX, fX, -fX};
    const float afZ[4] = {-fZ, -fZ, fZ, fZ};
    const float afS[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float afT[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; i++)
    {
        pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i], 0.0f, afZ[i]);
        pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(afS[i], afT[i]);
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(12);
    // Both windings: the quad is seen from either side whichever way the
    // renderer culls.
    const int aiIndex[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    std::memcpy(pkIBuffer->GetData(), aiIndex, sizeof(aiIndex));
    return new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
}

// The drawn frame of a view (RGBA, bottom row first): rounded rims, a
// bridge and the temple hinges; the temple on the side turned away from
// the camera shows longer, tinted lenses let the eyes through.
Wm4::Image* DrawView(float fXDeg, float fZDeg, const std::string& rkName)
{
    const int iW = 256, iH = 108;
    unsigned char* aucPixels = new unsigned char[(size_t)iW * iH * 4]();
    auto kPut = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b,
                    unsigned char a) {
        if (x < 0 || y < 0 || x >= iW || y >= iH)
            return;
        unsigned char* p = aucPixels + ((size_t)y * iW + x) * 4;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    };
    // Rims: superellipses centred at a third and two thirds of the width,
    // raised a little when the head nods down.
    const float fLift = 0.15f * fXDeg;
    const float afCx[2] = {0.28f * iW, 0.72f * iW};
    const float fCy = 0.5f * iH + fLift, fRx = 0.20f * iW, fRy = 0.38f * iH;
    for (int y = 0; y < iH; y++)
    {
        for (int x = 0; x < iW; x++)
        {
            for (float fCx : afCx)
            {
                const float fDx = std::fabs((x - fCx) / fRx), fDy = std::fabs((y - fCy) / fRy);
                const float fR = std::pow(std::pow(fDx, 3.0f) + std::pow(fDy, 3.0f), 1.0f / 3.0f);
                if (fR <= 1.0f && fR >= 0.86f)
                    kPut(x, y, 40, 22, 18, 255);  // dark tortoise rim
                else if (fR < 0.86f)
                    kPut(x, y, 120, 150, 170, 60);  // tinted lens
            }
        }
    }
    // The bridge between the rims, a little above their centres.
    for (int x = (int)(afCx[0] + fRx * 0.95f); x <= (int)(afCx[1] - fRx * 0.95f); x++)
        for (int y = (int)(fCy + 0.12f * iH); y < (int)(fCy + 0.20f * iH); y++)
            kPut(x, y, 40, 22, 18, 255);
    // Hinges and the temples: the far side's temple shows along the head.
    const float fTurn = fZDeg / 30.0f;  // -1 .. 1
    for (int iSide = 0; iSide < 2; iSide++)
    {
        const float fShow = iSide == 0 ? std::max(0.0f, -fTurn) : std::max(0.0f, fTurn);
        const int iLength = 6 + (int)(20.0f * fShow);
        for (int i = 0; i < iLength; i++)
        {
            const int x = iSide == 0 ? (int)(afCx[0] - fRx) - i + 4 : (int)(afCx[1] + fRx) + i - 4;
            for (int y = (int)(fCy + 0.18f * iH); y < (int)(fCy + 0.27f * iH); y++)
                kPut(x, y, 40, 22, 18, 255);
        }
    }
    return new Wm4::Image(Wm4::Image::IT_RGBA8888, iW, iH, aucPixels, rkName.c_str());
}

bool MakeViewSet(const std::string& rkFolder, const KxMirror::GlassesPlace& rkPlace)
{
    for (int iRow = 0; iRow < KxMirror::VIEW_ROWS; iRow++)
    {
        for (int iCol = 0; iCol < KxMirror::VIEW_COLS; iCol++)
        {
            // Row 0 holds the largest X angle, column 0 the largest Z angle.
            const float fX = KxMirror::VIEW_X_ANGLES[KxMirror::VIEW_ROWS - 1 - iRow];
            const float fZ = KxMirror::VIEW_Z_ANGLES[KxMirror::VIEW_COLS - 1 - iCol];
            const std::string kIndex = std::to_string(iRow * KxMirror::VIEW_COLS + iCol);
            Wm4::TriMeshPtr spkQuad = MakeViewQuad(rkPlace.Width, rkPlace.Height);
            const std::string kImageName = std::string(KxMirror::VIEW_IMAGE_PREFIX) + kIndex;
            Wm4::ImagePtr spkImage = DrawView(fX, fZ, kImageName);
            if (!SaveObject(spkQuad,
                    rkFolder + "/" + KxMirror::VIEW_MODEL_PREFIX + kIndex + ".wmof")
                || !Wm4::Image::NativeSave(spkImage, rkFolder + "/" + kImageName + ".wmif"))
            {
                return false;
            }
        }
    }
    return true;
}

// The head model for one picture size, with its glasses anchor; the place
// of the glasses on it.
bool MakeHeadModel(const std::string& rkFolder, int iWidth, int iHeight,
    KxMirror::GlassesPlace& rkPlace)
{
    KxTrackingRig::RealFaceScenery kScenery(iWidth, iHeight);
    if (!kScenery.Valid)
    {
        std::fprintf(stderr, "MakeMirrorData: the face photograph is missing\n");
        return false;
    }
    KxSynthetic::SyntheticHead kHead(kScenery.Options.Head);
    Wm4::Camera::KParam kK;
    kK.fx = kK.fy = KxMirror::FocalFor(iWidth);
    kK.cx = 0.5f * iWidth;
    kK.cy = 0.5f * iHeight;
    kK.width = iWidth;
    kK.height = iHeight;
    SyntheticScene kScene(kHead, kK);
    if (!kScene.IsValid())
    {
        std::fprintf(stderr, "MakeMirrorData: no OpenGL rendering (is there an X display?)\n");
        return false;
    }
    kScene.SetBackground(Wm4::ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f));
    Wm4::NodePtr spkRoot = new Wm4::Node;
    spkRoot->AttachChild(kHead.GetHead());
    KxWm4::ARAvatarPtr spkAvatar = kHead.CreateAvatar(SyntheticScene::MakePose(0.0f, 0.0f,
        KxTrackingRig::DEPTH, 0.5f * iWidth, 0.5f * iHeight));
    spkAvatar->SetName("MirrorHead");
    const Wm4::Vector3f kEye = kScene.GetCamera()->GetLocation();
    const int iKeyFrames = 7;
    for (int i = 0; i < iKeyFrames; i++)
    {
        const float fRz = -0.6f + 1.2f * (float)i / (float)(iKeyFrames - 1);
        KxWm4::ARKeyFrame* pkFrame = kScene.MakeKeyFrame(SyntheticScene::MakePose(0.0f, fRz,
            KxTrackingRig::DEPTH, 0.5f * iWidth, 0.5f * iHeight), KxWm4::ARKeyFrame::FT_ONLINE);
        if (!pkFrame)
        {
            std::fprintf(stderr, "MakeMirrorData: a key frame could not be drawn\n");
            return false;
        }
        pkFrame->ComputeVisibleBones(spkAvatar->GetHeadBones(), kEye);
        // A camera's optics, as the frames the tracker will see.
        KxTrackingRig::Rig::Blur(pkFrame->GetImage()->GetData(), iWidth, iHeight);
        spkAvatar->AddKeyFrame(pkFrame);
    }
    spkAvatar->BuildUsedKeyFrameCache();
    if (!KxMirror::PlaceGlasses(*spkAvatar, rkPlace))
    {
        std::fprintf(stderr, "MakeMirrorData: the head lacks the bones p1, p4 or s3\n");
        return false;
    }
    Wm4::Node* pkAnchor = new Wm4::Node;
    pkAnchor->SetName(KxMirror::GLASSES_ANCHOR);
    pkAnchor->Local.SetTranslate(rkPlace.Anchor);
    kHead.GetHead()->AttachChild(pkAnchor);
    spkRoot->DetachChild(kHead.GetHead());
    const std::string kPath = rkFolder + "/" + KxMirror::HeadModelFile(iWidth, iHeight);
    if (!SaveObject(spkAvatar, kPath))
    {
        std::fprintf(stderr, "MakeMirrorData: cannot write %s\n", kPath.c_str());
        return false;
    }
    return true;
}

}

int main(int iArgc, char** aacArgv)
{
    if (iArgc != 2)
    {
        std::fprintf(stderr, "usage: MakeMirrorData <output folder>\n");
        return 2;
    }
    const std::string kFolder = aacArgv[1];
    KxSynthetic::StartEngine();
    bool bMade = true;
    KxMirror::GlassesPlace kPlace;
    const int aaiSizes[2][2] = {{320, 240}, {640, 480}};
    for (const auto& aiSize : aaiSizes)
    {
        bMade = bMade && MakeHeadModel(kFolder, aiSize[0], aiSize[1], kPlace);
    }
    // The head is the same at every size: so is the place of the glasses.
    bMade = bMade && MakeViewSet(kFolder, kPlace);
    KxSynthetic::StopEngine();
    if (!bMade)
    {
        return 1;
    }
    std::printf("Mirror data written to %s\n", kFolder.c_str());
    return 0;
}
