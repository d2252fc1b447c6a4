// A realistic scene for the tracking rig: the synthetic head wearing a face
// photograph, a photograph behind it, another photograph that covers the
// head for ten frames, a motion of its own with fast stretches, and passes
// that take part of the head out of the frame, at any frame size (the
// camera's focal length grows with it, so the picture is the same at every
// size). The pictures are small crops of public-domain
// and CC0 photographs kept in the tests' data folder (see its README).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "KxImageCodec.h"
#include "TrackingRig.h"

namespace KxTrackingRig
{

// The folder of the tests' pictures.
inline std::string DataFile(const std::string& rkName)
{
    return std::string(KX_TRACKING_TEST_DATA_DIR) + "/" + rkName;
}

// An engine picture of the data folder; null when it cannot be read.
inline Wm4::Image* LoadPicture(const std::string& rkName)
{
    Wm4::Image* pkImage = KxWm4::ImageCodec::Load(DataFile(rkName), true);
    if (!pkImage || pkImage == KxWm4::ImageCodec::DEFAUT || pkImage->GetBytesPerPixel() < 3)
    {
        return nullptr;
    }
    return pkImage;
}

// The picture resampled to w x h (each target pixel the mean of the source
// pixels under it, or the nearest one when enlarging), RGBA, bottom row
// first like the picture.
inline std::vector<unsigned char> Resample(const Wm4::Image& rkPicture, int iW, int iH)
{
    const int iSW = rkPicture.GetWidth(), iSH = rkPicture.GetHeight();
    const int iBpp = rkPicture.GetBytesPerPixel();
    const unsigned char* aucSource = rkPicture.GetData();
    std::vector<unsigned char> kOut((size_t)iW * iH * 4, 255);
    for (int y = 0; y < iH; y++)
    {
        const int iY0 = y * iSH / iH, iY1 = std::max(iY0 + 1, (y + 1) * iSH / iH);
        for (int x = 0; x < iW; x++)
        {
            const int iX0 = x * iSW / iW, iX1 = std::max(iX0 + 1, (x + 1) * iSW / iW);
            for (int c = 0; c < 3; c++)
            {
                int iSum = 0;
                for (int sy = iY0; sy < iY1; sy++)
                {
                    for (int sx = iX0; sx < iX1; sx++)
                    {
                        iSum += aucSource[((size_t)sy * iSW + sx) * iBpp + c];
                    }
                }
                const int iCount = (iY1 - iY0) * (iX1 - iX0);
                kOut[((size_t)y * iW + x) * 4 + c] = (unsigned char)((iSum + iCount / 2) / iCount);
            }
        }
    }
    return kOut;
}

// The pictures and the rig options of the realistic scene at a frame size.
struct RealFaceScenery
{
    Wm4::Pointer<Wm4::Image> Face;
    RigOptions Options;
    bool Valid = false;

    RealFaceScenery(int iWidth, int iHeight)
    {
        Face = LoadPicture("face_astronaut.png");
        Wm4::Pointer<Wm4::Image> spkBackground = LoadPicture("background_rocket.jpg");
        Wm4::Pointer<Wm4::Image> spkCover = LoadPicture("cover_cat.jpg");
        if (!Face || !spkBackground || !spkCover)
        {
            return;
        }
        const float fScale = (float)iWidth / (float)W;
        Options.Width = iWidth;
        Options.Height = iHeight;
        Options.Focal = FOCAL * fScale;
        // Finer than the procedural skin: the face photograph is drawn
        // about as large as it was taken at 640 x 480.
        Options.Head.TextureSize = 1024;
        Options.Head.FacePhoto = Face;
        Options.Head.FaceLeftEye = Wm4::Vector2f(57.5f, 86.3f);
        Options.Head.FaceRightEye = Wm4::Vector2f(100.8f, 88.3f);
        Options.Head.FaceMouth = Wm4::Vector2f(79.0f, 130.0f);
        Options.Background = Resample(*spkBackground, iWidth, iHeight);
        // The cover, 300 x 360 pixels in 640 x 480 frames, hides the whole
        // head.
        const float fCoverScale = 1.2f * (float)iWidth / 640.0f;
        Options.CoverWidth = (int)std::lround(spkCover->GetWidth() * fCoverScale);
        Options.CoverHeight = (int)std::lround(spkCover->GetHeight() * fCoverScale);
        Options.Cover = Resample(*spkCover, Options.CoverWidth, Options.CoverHeight);
        Valid = true;
    }
};

// The realistic motion over n frames at a frame size: turns up to about
// 0.45 rad about Z and 0.3 about X, moves of a sixth of the frame across
// and an eighth up and down, depth within 8%, an in-plane turn, two
// stretches about four times as fast, and the cover from frame iCoverFrom
// for ten frames, while the head keeps moving at a little over half speed.
inline std::vector<TruePose> MakeRealMotion(int iFrames, int iWidth, int iHeight,
    int iCoverFrom)
{
    std::vector<TruePose> kPoses(iFrames);
    const double dTwoPi = 6.283185307179586;
    const int iCoverTo = iCoverFrom + 10;
    double dPhase = 0.0;
    for (int i = 0; i < iFrames; i++)
    {
        double dSpeed = 1.0;
        if ((i >= 38 && i < 54) || (i >= 92 && i < 106))
        {
            dSpeed = 4.0;
        }
        else if (i >= iCoverFrom - 5 && i < iCoverTo + 5)
        {
            dSpeed = 0.6;
        }
        const double dP = dPhase;
        float* afV = kPoses[i].V;
        afV[0] = (float)(0.18 * std::sin(dTwoPi * dP / 170.0 + 1.1) - 0.18 * std::sin(1.1)
            + 0.08 * std::sin(dTwoPi * dP / 61.0));
        afV[1] = (float)(0.42 * std::sin(dTwoPi * dP / 210.0 + 0.3));
        afV[2] = (float)(DEPTH * (1.0 + 0.08 * std::sin(dTwoPi * dP / 190.0 + 0.7)));
        afV[3] = (float)(iWidth * (0.5 + 0.16 * std::sin(dTwoPi * dP / 230.0 + 2.0)));
        afV[4] = (float)(iHeight * (0.5 + 0.12 * std::sin(dTwoPi * dP / 150.0)));
        afV[5] = (float)(0.05 * std::sin(dTwoPi * dP / 260.0 + 0.5));
        kPoses[i].Covered = i >= iCoverFrom && i < iCoverTo;
        dPhase += dSpeed;
    }
    return kPoses;
}

// Passes of the head out of the frame and back over 136 frames at a frame
// size, on the turns, depth and height of the realistic motion: in plain
// view, a fast pass to the right edge that takes about a third of the head
// out, a while there, back; the same to the left edge; plain view again.
inline std::vector<TruePose> MakeEdgeMotion(int iWidth, int iHeight)
{
    const int iFrames = 136;
    std::vector<TruePose> kPoses = MakeRealMotion(iFrames, iWidth, iHeight, iFrames);
    // The head's centre at the far end of a pass, in frame widths from the
    // frame's centre.
    const double dReach = 0.46;
    // Stretches: plain, out, held, back, plain, out, held, back, plain.
    const int aiLength[9] = {12, 20, 10, 20, 12, 20, 10, 20, 12};
    int iFrame = 0;
    for (int s = 0; s < 9; s++)
    {
        const double dSide = s < 4 ? 1.0 : -1.0;
        for (int i = 0; i < aiLength[s]; i++, iFrame++)
        {
            const double dT = (double)i / (double)aiLength[s];
            // Smooth start and stop.
            const double dEase = dT * dT * (3.0 - 2.0 * dT);
            double dX = 0.0;
            switch (s % 4)
            {
            case 1:
                dX = dEase;
                break;
            case 2:
                dX = 1.0 - 0.05 * std::sin(3.14159265 * dT);
                break;
            case 3:
                dX = 1.0 - dEase;
                break;
            default:
                break;
            }
            kPoses[iFrame].V[3] = (float)(iWidth * (0.5 + dSide * dReach * dX));
        }
    }
    return kPoses;
}

}
