// The start pose from a face rectangle: the rectangle's y counted from the
// top row, the pose's from the bottom row; the depth from the rectangle's
// width; the framing's centre landing on the rectangle's centre; and what
// is refused.
#include <gtest/gtest.h>

#include <cmath>

#include "KxFaceStart.h"

namespace
{

// Where a head-model point lands (y from the bottom row) with the head
// facing the camera at a pose vector: the pose's own projection rule.
void Land(const float afPose[6], const Wm4::Vector3f& rkPoint, float fFocal, float& rfU,
    float& rfV)
{
    const float fDepth = afPose[2] + rkPoint.Y();
    rfU = afPose[3] + fFocal * rkPoint.X() / fDepth;
    rfV = afPose[4] + fFocal * rkPoint.Z() / fDepth;
}

Kx::FaceFrame Framing()
{
    Kx::FaceFrame kFrame;
    kFrame.Width = 9.0f;
    kFrame.Centre = Wm4::Vector3f(0.2f, -8.0f, 1.5f);
    return kFrame;
}

}

TEST(FaceStart, TheRectangleComesBackFromThePoseItGives)
{
    const Kx::FaceFrame kFrame = Framing();
    struct Case
    {
        float X, Y, Width, Height;  // y from the top row
        int FrameHeight;
        float Focal;
    };
    const Case akCases[] = {
        {100.0f, 40.0f, 80.0f, 80.0f, 240, 300.0f},   // upper left of 320 x 240
        {400.0f, 300.0f, 120.0f, 120.0f, 480, 600.0f},  // lower right of 640 x 480
        {10.0f, 5.0f, 30.0f, 30.0f, 240, 300.0f},     // small and far, in a corner
    };
    for (const Case& rkC : akCases)
    {
        float afPose[6] = {9, 9, 9, 9, 9, 9};
        ASSERT_TRUE(Kx::StartPoseFromFace(rkC.X, rkC.Y, rkC.Width, rkC.Height, rkC.FrameHeight,
            rkC.Focal, kFrame, afPose));
        EXPECT_EQ(afPose[0], 0.0f);
        EXPECT_EQ(afPose[1], 0.0f);
        EXPECT_EQ(afPose[5], 0.0f);
        // The framing's centre lands on the rectangle's centre, its width
        // spans the rectangle's width.
        float fU = 0.0f, fV = 0.0f;
        Land(afPose, kFrame.Centre, rkC.Focal, fU, fV);
        EXPECT_NEAR(fU, rkC.X + 0.5f * rkC.Width, 1e-3f);
        EXPECT_NEAR(fV, (float)rkC.FrameHeight - (rkC.Y + 0.5f * rkC.Height), 1e-3f);
        EXPECT_NEAR(rkC.Focal * kFrame.Width / (afPose[2] + kFrame.Centre.Y()), rkC.Width, 1e-3f);
    }
}

TEST(FaceStart, AFaceHigherInThePictureHasALargerY)
{
    const Kx::FaceFrame kFrame = Framing();
    float afTop[6], afBottom[6];
    ASSERT_TRUE(Kx::StartPoseFromFace(100.0f, 10.0f, 60.0f, 60.0f, 240, 300.0f, kFrame, afTop));
    ASSERT_TRUE(Kx::StartPoseFromFace(100.0f, 170.0f, 60.0f, 60.0f, 240, 300.0f, kFrame,
        afBottom));
    EXPECT_NEAR(afTop[4] - afBottom[4], 160.0f, 1e-3f);
    EXPECT_EQ(afTop[3], afBottom[3]);
    EXPECT_EQ(afTop[2], afBottom[2]);
}

TEST(FaceStart, RefusesWhatGivesNoPose)
{
    const Kx::FaceFrame kFrame = Framing();
    Kx::FaceFrame kNone;
    Kx::FaceFrame kBehind = kFrame;
    kBehind.Centre = Wm4::Vector3f(0.0f, 1e6f, 0.0f);
    struct Case
    {
        const char* What;
        float Width, Height;
        int FrameHeight;
        float Focal;
        const Kx::FaceFrame* Frame;
    };
    const Case akCases[] = {
        {"empty width", 0.0f, 50.0f, 240, 300.0f, &kFrame},
        {"negative height", 50.0f, -1.0f, 240, 300.0f, &kFrame},
        {"no frame", 50.0f, 50.0f, 0, 300.0f, &kFrame},
        {"no focal length", 50.0f, 50.0f, 240, 0.0f, &kFrame},
        {"not a number", std::nanf(""), 50.0f, 240, 300.0f, &kFrame},
        {"no framing", 50.0f, 50.0f, 240, 300.0f, &kNone},
        {"a depth behind the camera", 50.0f, 50.0f, 240, 300.0f, &kBehind},
    };
    for (const Case& rkC : akCases)
    {
        float afPose[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_FALSE(Kx::StartPoseFromFace(10.0f, 10.0f, rkC.Width, rkC.Height, rkC.FrameHeight,
            rkC.Focal, *rkC.Frame, afPose))
            << rkC.What;
        for (int i = 0; i < 6; i++)
        {
            EXPECT_EQ(afPose[i], (float)(i + 1)) << rkC.What;
        }
    }
    // A head model without the eye-corner bones has no framing.
    KxWm4::ARAvatar kAvatar;
    EXPECT_FALSE(Kx::FaceFrame::Of(kAvatar).IsValid());
}
