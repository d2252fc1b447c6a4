// Where tracking starts once the face filter has found a face.
//
// The face filter (KxWm4::ARFilterFaceDetect) reports a rectangle in frame
// pixels with y counted from the picture's top row. The trackers place the
// head by its pose vector (Rx, Rz, Ty, x, y, angle): (x, y) is where the
// head model's origin lands in the picture with y counted from the bottom
// row, Ty its depth in head-model units. StartPoseFromFace turns the
// rectangle into the pose of a head that faces the camera, which is what
// a frontal-face detector finds: put the head model there (the avatar
// modifier's SetPose, then update the scene) and let the tracker refine it
// on the same frame.
//
// How a detector frames a face is a property of its cascade, not of the
// person: FaceFrame holds that framing on the head model, the width the
// rectangle spans and the head-model point at its centre. FaceFrame::Of
// measures it on the head model's landmark bones (the outer eye corners p1
// and p4 of the calibration vocabulary) with the framing of OpenCV's
// frontal-face cascades.
#pragma once

#include "KxARAvatar.h"

#include "Wm4Vector3.h"

namespace Kx
{

struct FaceFrame
{
    // Head-model width that the rectangle's width spans.
    float Width = 0.0f;
    // Head-model point at the rectangle's centre (x to the head's right, z
    // up, y toward the back of the head: the face looks along -y).
    Wm4::Vector3f Centre = Wm4::Vector3f::ZERO;

    bool IsValid() const { return Width > 0.0f; }

    // The rectangle of OpenCV's frontal-face cascades (at the filter's
    // settings) spans about this many outer-eye-corner spans ...
    static const float ms_fSpansPerWidth;
    // ... and its centre lies this many spans below the eye corners' line.
    static const float ms_fCentreDrop;

    // The framing on a head model whose head bones include p1 and p4 (the
    // outer eye corners, as calibrated); invalid (Width 0) without them.
    static FaceFrame Of(const KxWm4::ARAvatar& rkAvatar);
};

// The pose vector of the head facing the camera whose face the detector
// framed at (fX, fY) with that width and height, y counted from the top
// row of a frame iFrameHeight rows tall, for a camera of focal length
// fFocal in pixels. Rx, Rz and the in-plane angle are 0. False, with the
// pose untouched, for an empty rectangle, an invalid frame or focal length.
bool StartPoseFromFace(float fX, float fY, float fWidth, float fHeight, int iFrameHeight,
    float fFocal, const FaceFrame& rkFrame, float afPose[6]);

}
