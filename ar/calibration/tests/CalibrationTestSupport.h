// What the calibration tests share: the camera of the tests and a user's
// head seen through it.
#pragma once

#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <cmath>

namespace KxCalibrationTest
{

const double FX = 600.0, FY = 600.0, WIDTH = 640.0, HEIGHT = 480.0;

// The head as the test sees it: a generic model (the synthetic head's
// landmarks) and a "user" whose landmarks differ from the model by a
// per-axis scale and small per-landmark offsets.
struct Truth
{
    // Bundle-axis scales (x, height, depth) and pose.
    double Sx = 1.08, Sy = 0.95, Sz = 1.08;
    double Alpha = 0.08, Gamma = 0.06, Cu = 14.0, Cv = -9.0, T = 45.0;
};

// Projection of a head-model point at the truth, written directly in
// head-model terms: scale, nod about the model x axis, move away along y,
// perspective with y from the bottom row, then the in-plane turn about the
// image position (cu, cv) offset from the centre.
inline Wm4::Vector2f ProjectTruth(const Truth& rkT, const Wm4::Vector3f& rkModel)
{
    const double dX = rkT.Sx * rkModel[0];
    const double dDepth = rkT.Sz * rkModel[1];
    const double dUp = rkT.Sy * rkModel[2];
    // Nod: a positive alpha takes the top of the head away from the camera.
    const double dUp2 = dUp * std::cos(rkT.Alpha) - dDepth * std::sin(rkT.Alpha);
    const double dDepth2 = dUp * std::sin(rkT.Alpha) + dDepth * std::cos(rkT.Alpha) + rkT.T;
    const double dRight = FX * dX / dDepth2;
    const double dDown = -FY * dUp2 / dDepth2;
    const double dA = dRight * std::cos(rkT.Gamma) - dDown * std::sin(rkT.Gamma) + rkT.Cu;
    const double dB = dRight * std::sin(rkT.Gamma) + dDown * std::cos(rkT.Gamma) + rkT.Cv;
    return Wm4::Vector2f((float)(dA + WIDTH / 2), (float)(HEIGHT / 2 - dB));
}

}
