#include "KxFaceStart.h"

#include <cmath>

namespace Kx
{

// Measured with the filter (OpenCV's frontal-face cascade, scaled to 320
// pixels across) on the synthetic head of the tracking tests wearing a
// face photograph, facing the camera, at 320 x 240 and 640 x 480: the
// start pose then lands within 2% of the depth and 2% of the rectangle's
// width of the true one.
const float FaceFrame::ms_fSpansPerWidth = 1.63f;
const float FaceFrame::ms_fCentreDrop = 0.20f;

FaceFrame FaceFrame::Of(const KxWm4::ARAvatar& rkAvatar)
{
    FaceFrame kFrame;
    const KxWm4::ARBone* pkLeft = rkAvatar.GetHeadBonesByName("p1");
    const KxWm4::ARBone* pkRight = rkAvatar.GetHeadBonesByName("p4");
    if (!pkLeft || !pkRight)
    {
        return kFrame;
    }
    const Wm4::Vector3f& rkL = pkLeft->GetPosition();
    const Wm4::Vector3f& rkR = pkRight->GetPosition();
    const float fSpan = std::fabs(rkR.X() - rkL.X());
    if (!(fSpan > 0.0f) || !std::isfinite(fSpan))
    {
        return kFrame;
    }
    kFrame.Width = ms_fSpansPerWidth * fSpan;
    // Between the eyes, on the face's front (the eye corners' depth), a
    // little below their line.
    kFrame.Centre = Wm4::Vector3f(0.5f * (rkL.X() + rkR.X()), 0.5f * (rkL.Y() + rkR.Y()),
        0.5f * (rkL.Z() + rkR.Z()) - ms_fCentreDrop * fSpan);
    return kFrame;
}

bool StartPoseFromFace(float fX, float fY, float fWidth, float fHeight, int iFrameHeight,
    float fFocal, const FaceFrame& rkFrame, float afPose[6])
{
    if (!(fWidth > 0.0f) || !(fHeight > 0.0f) || iFrameHeight <= 0 || !(fFocal > 0.0f)
        || !rkFrame.IsValid() || !std::isfinite(fX + fY + fWidth + fHeight + fFocal))
    {
        return false;
    }
    // The rectangle's centre, y turned to count from the bottom row.
    const float fU = fX + 0.5f * fWidth;
    const float fV = (float)iFrameHeight - (fY + 0.5f * fHeight);
    // Facing the camera, a head-model point (X, Y, Z) lies at depth Ty + Y
    // and lands f X / (Ty + Y) right of and f Z / (Ty + Y) above the
    // origin's image (x, y).
    const float fDepth = fFocal * rkFrame.Width / fWidth;
    const float fTy = fDepth - rkFrame.Centre.Y();
    if (!(fTy > 0.0f) || !(fDepth > 0.0f))
    {
        return false;
    }
    afPose[0] = 0.0f;
    afPose[1] = 0.0f;
    afPose[2] = fTy;
    afPose[3] = fU - fFocal * rkFrame.Centre.X() / fDepth;
    afPose[4] = fV - fFocal * rkFrame.Centre.Z() / fDepth;
    afPose[5] = 0.0f;
    return true;
}

}
