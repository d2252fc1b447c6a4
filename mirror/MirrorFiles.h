// The mirror's data: file names, the camera it assumes and the glasses
// view table, shared by the program and by the build step that makes the
// data (mirror/data).
#pragma once

#include <string>

namespace KxMirror
{

// The head model for frames of a size: its key frames are pictures of
// that size (a head model is calibrated at the camera's picture size).
inline std::string HeadModelFile(int iWidth, int iHeight)
{
    return "mirror-head-" + std::to_string(iWidth) + "x" + std::to_string(iHeight) + ".wmof";
}

// The node of the head model that carries the glasses: a child of the head
// node, after the skin, at the bridge of the glasses in head-model
// coordinates.
const char* const GLASSES_ANCHOR = "GlassesAnchor";

// The glasses view set: one model file (engine object stream) and one
// image file per view direction i = row * VIEW_COLS + col, found through
// the engine's search folders as <prefix><i>.wmof and <prefix><i>.wmif.
const char* const VIEW_MODEL_PREFIX = "glasses-view";
const char* const VIEW_IMAGE_PREFIX = "glasses-image";
// The directions in degrees: turns about the head's X axis (nodding) and
// about its Z axis (turning left and right). Row 0 holds the largest X
// angle, column 0 the largest Z angle.
const int VIEW_ROWS = 3;
const int VIEW_COLS = 5;
const float VIEW_X_ANGLES[VIEW_ROWS] = {-15.0f, 0.0f, 15.0f};
const float VIEW_Z_ANGLES[VIEW_COLS] = {-30.0f, -15.0f, 0.0f, 15.0f, 30.0f};

// The camera the mirror assumes: a webcam's field of view of about 56
// degrees across, the principal point at the picture's centre.
inline float FocalFor(int iWidth)
{
    return 0.9375f * (float)iWidth;
}

}
