// A clip for the mirror with its truth known, and the mirror's figures
// against it (the tests, the benchmark and tools/mirror.sh share them).
//
// The clip: the tracking tests' synthetic head wearing a face photograph
// in front of a photograph, with light blur and sensor noise; it moves and
// turns, slides out of the picture on the right, is gone for a while and
// comes back elsewhere (left of the middle, higher), facing the camera,
// and moves and turns again. FFV1 in an AVI file, and a truth file with a
// line per frame.
#pragma once

#include "../KxMirror.h"

#include <string>
#include <vector>

namespace KxMirrorClip
{

struct TrueFrame
{
    int Frame = 0;
    // No part of the head in the picture.
    bool Gone = false;
    // The share of the head's picture inside the frame (1: wholly inside).
    double Share = 0.0;
    float Pose[6] = {0, 0, 0, 0, 0, 0};
    // The glasses' bridge at the true pose, in frame pixels (y from the
    // bottom row).
    float AnchorX = 0.0f, AnchorY = 0.0f;

    bool Visible() const { return !Gone && Share >= 0.999; }
};

// Frames of the parts of the clip: in view, sliding out, gone, back.
struct ClipPlan
{
    int InView = 50, Leaving = 18, Gone = 14, Back = 36;
    int Frames() const { return InView + Leaving + Gone + Back; }
    int ReturnFrame() const { return InView + Leaving + Gone; }
};

// Writes the clip and its truth for pictures of w x h. Needs the synthetic
// head's engine started (KxSynthetic::StartEngine) and an X display.
bool MakeClip(const std::string& rkVideo, const std::string& rkTruth, int iWidth, int iHeight,
    const ClipPlan& rkPlan, std::string& rkError);
bool ReadTruth(const std::string& rkPath, std::vector<TrueFrame>& rkTruth);
// The mirror's report file (Mirror --report).
bool ReadReport(const std::string& rkPath, std::vector<KxMirror::FrameReport>& rkReports);

struct Figures
{
    int Visible = 0, VisibleHeld = 0;
    int GoneFrames = 0, GoneHeld = 0;
    int Held = 0;
    // Glasses drawn against the truth over the held visible frames, and
    // the farthest of every held frame.
    double GlassesMedian = 0.0, Glasses95 = 0.0, GlassesWorst = 0.0;
    std::vector<int> FarFrames;  // held more than 8 px off
    // Pose against the truth, medians over the held visible frames.
    double Rx = 0.0, Rz = 0.0, Position = 0.0, TyShare = 0.0;
    // Frames from the head's return (first wholly visible frame after it
    // was gone) to the first frame held; -1 when never found again.
    int ReturnFrame = -1, RefindDelay = -1;
    // Frame times: medians of the whole and of its parts, 95th percentile.
    double Total = 0.0, Total95 = 0.0, Copy = 0.0, Filter = 0.0, Track = 0.0, Draw = 0.0;
    int Frames = 0;
};

Figures Score(const std::vector<TrueFrame>& rkTruth,
    const std::vector<KxMirror::FrameReport>& rkReports);
// The figures for a person, one line each.
std::string Describe(const Figures& rkF, int iWidth, int iHeight);
double Quantile(std::vector<double> kValues, double dQ);

}
