// Camera: frustum, intrinsics (K), projection of world points to pixels.
#include "GraphicsTestSupport.h"

#include "Wm4Camera.h"

#include <limits>

using namespace Wm4;
using Wm4Test::EngineTest;

// Adds nothing to EngineTest, which initialises System and Main before each test and terminates
// them after.
class Wm4CameraTest : public EngineTest
{
};

namespace
{

// Fills every KParam field: focal lengths fx, fy and principal point cx, cy in pixels of a K image
// of iWidth x iHeight.
Camera::KParam MakeK(float fFx, float fFy, float fCx, float fCy, int iWidth, int iHeight)
{
    Camera::KParam kK;
    kK.fx = fFx;
    kK.fy = fFy;
    kK.cx = fCx;
    kK.cy = fCy;
    kK.width = iWidth;
    kK.height = iHeight;
    return kK;
}

// The camera of the AR window: at the origin looking along +Y, up +Z,
// right +X.
CameraPtr MakeARCamera(const Camera::KParam& rkK, int iWidth, int iHeight, bool bKeep)
{
    CameraPtr spkCamera = new Camera;
    spkCamera->SetFrame(Vector3f::ZERO, Vector3f::UNIT_Y, Vector3f::UNIT_Z, Vector3f::UNIT_X);
    // Near 1 and far 1000; a rejected K is reported as a test failure but the camera is still
    // returned, so the caller's checks also run.
    EXPECT_TRUE(spkCamera->SetFrustumFromK(rkK, 1.0f, 1000.0f, iWidth, iHeight, bKeep));
    return spkCamera;
}

// Where the view and projection matrices put the point on a W x H target.
Vector2f MatrixPixel(const Camera& rkCamera, const Vector3f& rkWorld, int iWidth, int iHeight)
{
    Matrix4f kView, kProjection;
    rkCamera.GetViewMatrix(kView);
    rkCamera.GetProjectionMatrix(iWidth, iHeight, kProjection);
    // Rows are multiplied from the left (afIn[r] * kVP[r][c]), so view comes before projection in
    // the product.
    Matrix4f kVP = kView * kProjection;
    float afIn[4] = {rkWorld[0], rkWorld[1], rkWorld[2], 1.0f};
    float afClip[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 4; r++)
        {
            afClip[c] += afIn[r] * kVP[r][c];
        }
    }
    // Divides by w, then maps -1..1 to 0..W and 0..H without flipping y, so y grows upward as
    // Project's pixels do; e.g. clip x/w = 0.5 on a 640 target gives 1.5 * 0.5 * 640 = 480.
    return Vector2f((afClip[0] / afClip[3] + 1.0f) * 0.5f * (float)iWidth,
        (afClip[1] / afClip[3] + 1.0f) * 0.5f * (float)iHeight);
}

}

TEST_F(Wm4CameraTest, ProjectCalibratedCases)
{
    // Unequal focal lengths give each axis its own scale: 1 unit right at depth 10 moves 50
    // pixels, 1 unit up moves 40.
    const Camera::KParam kK = MakeK(500.0f, 400.0f, 320.0f, 240.0f, 640, 480);
    struct Case
    {
        const char* Label;
        int Width, Height;
        bool Keep, KCrop, Inside;
        Vector3f World;
        bool Result;
        float X, Y;
    };
    // Worked values: 'off axis' is 320 + 500 * 1 / 10 = 370 and 240 + 400 * 2 / 10 = 320; 'crop'
    // subtracts (640 - 320) / 2 = 160 and (480 - 240) / 2 = 120, so 370 becomes 210; 'stretched'
    // halves 370 and 320 instead; 'outside' lands at 520 - 160 = 360, beyond the 320-wide target.
    const Case akCase[] = {
        // On the axis: the principal point.
        {"on axis", 640, 480, false, true, true, Vector3f(0.0f, 10.0f, 0.0f), true, 320.0f, 240.0f},
        {"on axis, frustum", 640, 480, false, false, true, Vector3f(0.0f, 10.0f, 0.0f), true,
            320.0f, 240.0f},
        // Off the axis: fx * r / d and fy * u / d, y counted upward.
        {"off axis", 640, 480, false, true, true, Vector3f(1.0f, 10.0f, 2.0f), true, 370.0f, 320.0f},
        {"below", 640, 480, true, false, true, Vector3f(-2.0f, 10.0f, -3.0f), true, 220.0f, 120.0f},
        // Crop of the 640 x 480 K image to 320 x 240: offset (160, 120).
        {"crop", 320, 240, true, true, true, Vector3f(0.0f, 10.0f, 0.0f), true, 160.0f, 120.0f},
        {"crop, frustum", 320, 240, true, false, true, Vector3f(1.0f, 10.0f, 2.0f), true, 210.0f,
            200.0f},
        // Without the pixel scale kept, the K image is stretched instead.
        {"stretched", 320, 240, false, false, true, Vector3f(1.0f, 10.0f, 2.0f), true, 185.0f,
            160.0f},
        // Outside the target, behind the camera.
        {"outside", 320, 240, true, true, true, Vector3f(4.0f, 10.0f, 0.0f), false, 360.0f, 120.0f},
        {"outside allowed", 320, 240, true, true, false, Vector3f(4.0f, 10.0f, 0.0f), true, 360.0f,
            120.0f},
        {"behind", 640, 480, false, true, false, Vector3f(0.0f, -10.0f, 0.0f), false, 0.0f, 0.0f},
        {"at the eye", 640, 480, false, true, false, Vector3f(1.0f, 0.0f, 0.0f), false, 0.0f, 0.0f},
    };
    for (const Case& rkCase : akCase)
    {
        CameraPtr spkCamera = MakeARCamera(kK, rkCase.Width, rkCase.Height, rkCase.Keep);
        Vector2f kPixel(-1.0f, -1.0f);
        bool bResult = spkCamera->Project(rkCase.World, kPixel, rkCase.Width, rkCase.Height,
            rkCase.KCrop, rkCase.Inside);
        EXPECT_EQ(bResult, rkCase.Result) << rkCase.Label;
        // The pixel is checked where success is expected or the inside test is off; 'outside' with
        // the inside test on expects false and its listed pixel is not compared.
        if (rkCase.Result || !rkCase.Inside)
        {
            // Points at depth 0 or behind ('behind', 'at the eye') have no projected pixel to
            // compare.
            if (rkCase.World[1] > 0.0f)
            {
                EXPECT_NEAR(kPixel[0], rkCase.X, 1e-3f) << rkCase.Label;
                EXPECT_NEAR(kPixel[1], rkCase.Y, 1e-3f) << rkCase.Label;
            }
        }
    }
}

TEST_F(Wm4CameraTest, CropOffsetsDivideTowardZero)
{
    // A 641 x 481 K image cropped to 320 x 240: offsets 160 and 120, as the
    // centred copy of a frame of that size computes them.
    struct Case
    {
        int KWidth, KHeight, Width, Height;
        float X, Y;
    };
    // Offsets are (K size - target size) / 2 in integer division: 321 / 2 = 160, 241 / 2 = 120,
    // and -321 / 2 = -160 toward zero, where flooring would give -161.
    const Case akCase[] = {
        {641, 481, 320, 240, 160.0f, 120.0f},
        {640, 480, 640, 480, 0.0f, 0.0f},
        {320, 240, 641, 481, -160.0f, -120.0f},
    };
    for (const Case& rkCase : akCase)
    {
        // Principal point at 0, 0 and an on-axis point, so the projected pixel is exactly minus
        // the crop offset.
        Camera::KParam kK = MakeK(500.0f, 500.0f, 0.0f, 0.0f, rkCase.KWidth, rkCase.KHeight);
        CameraPtr spkCamera = MakeARCamera(kK, rkCase.Width, rkCase.Height, true);
        Vector2f kCrop, kFrustum;
        ASSERT_TRUE(spkCamera->Project(Vector3f(0.0f, 5.0f, 0.0f), kCrop, rkCase.Width,
            rkCase.Height, true, false));
        ASSERT_TRUE(spkCamera->Project(Vector3f(0.0f, 5.0f, 0.0f), kFrustum, rkCase.Width,
            rkCase.Height, false, false));
        EXPECT_NEAR(kCrop[0], -rkCase.X, 1e-3f);
        EXPECT_NEAR(kCrop[1], -rkCase.Y, 1e-3f);
        // With the pixel scale kept, the frustum projection must reproduce the crop projection,
        // odd sizes included.
        EXPECT_NEAR(kFrustum[0], kCrop[0], 1e-3f);
        EXPECT_NEAR(kFrustum[1], kCrop[1], 1e-3f);
    }
}

TEST_F(Wm4CameraTest, ProjectionMatricesAgreeWithProject)
{
    // An off-centre principal point with unequal focal lengths makes the frustum asymmetric.
    const Camera::KParam kK = MakeK(520.0f, 510.0f, 300.0f, 250.0f, 640, 480);
    const Vector3f akPoint[] = {
        Vector3f(0.0f, 10.0f, 0.0f), Vector3f(1.5f, 12.0f, -2.0f), Vector3f(-3.0f, 8.0f, 2.5f)};
    for (bool bKeep : {false, true})
    {
        for (int iSize = 0; iSize < 2; iSize++)
        {
            // 320 x 200 has a different aspect from the 640 x 480 K image, exercising both
            // stretching and cropping.
            int iWidth = iSize ? 320 : 640, iHeight = iSize ? 200 : 480;
            CameraPtr spkCamera = MakeARCamera(kK, iWidth, iHeight, bKeep);
            // Moving the camera off the origin makes the view matrix's translation matter.
            spkCamera->SetLocation(Vector3f(0.5f, -1.0f, 0.25f));
            for (const Vector3f& rkPoint : akPoint)
            {
                Vector2f kProjected, kCrop;
                ASSERT_TRUE(
                    spkCamera->Project(rkPoint, kProjected, iWidth, iHeight, false, false));
                Vector2f kMatrix = MatrixPixel(*spkCamera, rkPoint, iWidth, iHeight);
                EXPECT_NEAR(kMatrix[0], kProjected[0], 2e-3f) << bKeep << " " << iWidth;
                EXPECT_NEAR(kMatrix[1], kProjected[1], 2e-3f) << bKeep << " " << iWidth;
                // Only when the pixel scale is kept does the crop projection equal the frustum
                // one; stretched, they differ as in the 'stretched' case.
                if (bKeep)
                {
                    ASSERT_TRUE(
                        spkCamera->Project(rkPoint, kCrop, iWidth, iHeight, true, false));
                    EXPECT_NEAR(kCrop[0], kProjected[0], 2e-3f);
                    EXPECT_NEAR(kCrop[1], kProjected[1], 2e-3f);
                }
            }
        }
    }

    // An uncalibrated perspective camera and an orthographic one.
    CameraPtr spkPlain = new Camera;
    spkPlain->SetFrustum(1.0f, 100.0f, -0.4f, 0.6f, -0.5f, 0.7f);
    CameraPtr spkOrtho = new Camera;
    // Orthographic mode is switched on before its frustum is set; neither camera has K, so both
    // are projected with KCrop false.
    spkOrtho->SetPerspective(false);
    spkOrtho->SetFrustum(1.0f, 100.0f, -2.0f, 2.0f, -3.0f, 1.0f);
    for (Camera* pkCamera : {spkPlain.Get(), spkOrtho.Get()})
    {
        Vector3f kPoint(0.3f, -0.2f, -5.0f);
        Vector2f kProjected;
        ASSERT_TRUE(pkCamera->Project(kPoint, kProjected, 200, 100, false, false));
        Vector2f kMatrix = MatrixPixel(*pkCamera, kPoint, 200, 100);
        EXPECT_NEAR(kMatrix[0], kProjected[0], 1e-3f);
        EXPECT_NEAR(kMatrix[1], kProjected[1], 1e-3f);
    }
}

TEST_F(Wm4CameraTest, PrincipalPointMoves)
{
    // K and target are both 640 x 480, so neither crop nor scaling moves the on-axis point off the
    // principal point.
    const Camera::KParam kK = MakeK(500.0f, 500.0f, 320.0f, 240.0f, 640, 480);
    CameraPtr spkCamera = MakeARCamera(kK, 640, 480, false);
    const Vector3f kOnAxis(0.0f, 10.0f, 0.0f);
    struct Case
    {
        const char* Label;
        int Call;  // 0 SetKCenter from the bottom, 1 from the top, 2 SetKCentered
        float X, Y;
        float ExpectX, ExpectY;
    };
    // Cases run in order on one camera. From the top, y = 480 - 1 - 50 = 429; 'centred' first
    // moves the point to (7, 9) so SetKCentered visibly moves it back to 640 / 2, 480 / 2.
    const Case akCase[] = {
        {"bottom", 0, 100.0f, 50.0f, 100.0f, 50.0f},
        {"top", 1, 100.0f, 50.0f, 100.0f, 429.0f},
        {"centred", 2, 0.0f, 0.0f, 320.0f, 240.0f},
    };
    for (const Case& rkCase : akCase)
    {
        if (rkCase.Call == 2)
        {
            spkCamera->SetKCenter(7.0f, 9.0f, false);
            spkCamera->SetKCentered();
        }
        else
        {
            spkCamera->SetKCenter(rkCase.X, rkCase.Y, rkCase.Call == 1);
        }
        EXPECT_EQ(spkCamera->GetK().cx, rkCase.ExpectX) << rkCase.Label;
        EXPECT_EQ(spkCamera->GetK().cy, rkCase.ExpectY) << rkCase.Label;
        EXPECT_TRUE(spkCamera->IsCalibrated());
        // The frustum follows: both projections land on the new point.
        for (bool bKCrop : {true, false})
        {
            Vector2f kPixel;
            // Inside is on: the principal point lies on the target in every case, so both
            // projection paths must succeed.
            ASSERT_TRUE(spkCamera->Project(kOnAxis, kPixel, 640, 480, bKCrop, true));
            EXPECT_NEAR(kPixel[0], rkCase.ExpectX, 1e-3f) << rkCase.Label;
            EXPECT_NEAR(kPixel[1], rkCase.ExpectY, 1e-3f) << rkCase.Label;
        }
    }
}

TEST_F(Wm4CameraTest, OrthographicShadowCameraWithReversedDepthRange)
{
    // The shadow camera of the head model: looking along +Y from the middle
    // of a w x h box, frustum (1000, 1, -h/2, h/2, -w/2, w/2).
    float fMinX = -4.0f, fMaxX = 6.0f, fMinZ = -2.0f, fMaxZ = 3.0f;
    // A box 10 wide in X and 5 tall in Z, centred on X = 1, Z = 0.5.
    float fW = fMaxX - fMinX, fH = fMaxZ - fMinZ;
    CameraPtr spkShadow = new Camera;
    spkShadow->SetFrame(Vector3f::ZERO, Vector3f::UNIT_Y, Vector3f::UNIT_Z, Vector3f::UNIT_X);
    spkShadow->SetLocation(Vector3f(0.5f * (fMinX + fMaxX), 0.0f, 0.5f * (fMinZ + fMaxZ)));
    // Near 1000 and far 1 reverse the depth range; up spans -2.5..2.5 and right -5..5 around the
    // box centre.
    spkShadow->SetFrustum(1000.0f, 1.0f, -0.5f * fH, 0.5f * fH, -0.5f * fW, 0.5f * fW);
    spkShadow->SetPerspective(false);

    struct Case
    {
        float X, Z, PX, PY;
    };
    // Worked: (-1.5, 2) is 2.5 left of and 1.5 above the centre, so x = (5 - 2.5) / 10 * 1024 =
    // 256 and y = (2.5 + 1.5) / 5 * 1024 = 819.2.
    const Case akCase[] = {
        {fMinX, fMinZ, 0.0f, 0.0f},
        {fMaxX, fMaxZ, 1024.0f, 1024.0f},
        {1.0f, 0.5f, 512.0f, 512.0f},
        {-1.5f, 2.0f, 256.0f, 819.2f},
    };
    for (const Case& rkCase : akCase)
    {
        Vector2f kPixel;
        // Depth 500 lies between the two depth planes; the box corners map to the corners of the
        // 1024 target.
        ASSERT_TRUE(spkShadow->Project(Vector3f(rkCase.X, 500.0f, rkCase.Z), kPixel, 1024, 1024,
            false, false));
        EXPECT_NEAR(kPixel[0], rkCase.PX, 1e-2f);
        EXPECT_NEAR(kPixel[1], rkCase.PY, 1e-2f);
    }
    // Depth plays no part for an orthographic camera, even behind it.
    Vector2f kPixel;
    // KCrop and the inside test are both on here, yet a point at depth -50 still projects.
    EXPECT_TRUE(spkShadow->Project(Vector3f(1.0f, -50.0f, 0.5f), kPixel, 1024, 1024, true, true));
}

TEST_F(Wm4CameraTest, CalibratedMarkAndBadIntrinsics)
{
    const Camera::KParam kK = MakeK(500.0f, 500.0f, 320.0f, 240.0f, 640, 480);
    CameraPtr spkCamera = new Camera;
    EXPECT_FALSE(spkCamera->IsCalibrated());

    struct Step
    {
        const char* Label;
        int Call;
        bool Calibrated;
    };
    // 0 SetFrustumFromK, 1 SetFrustum (six values), 2 SetFrustum (field of
    // view), 3 orthographic, 4 SetKCenter, 5 bad intrinsics.
    const Step akStep[] = {
        {"from K", 0, true}, {"six values", 1, false}, {"from K again", 0, true},
        {"field of view", 2, false}, {"from K", 0, true}, {"principal point", 4, true},
        {"orthographic", 3, false}, {"bad K keeps state", 5, false}, {"from K", 0, true},
        {"bad K keeps calibration", 5, true},
    };
    // Steps share one camera: a six-value or field-of-view frustum, or orthographic mode, clears
    // the calibrated mark; moving the principal point keeps it; rejected K input changes nothing,
    // so the mark stays as it was.
    for (const Step& rkStep : akStep)
    {
        switch (rkStep.Call)
        {
        case 0:
            EXPECT_TRUE(spkCamera->SetFrustumFromK(kK, 1.0f, 100.0f, 640, 480, false));
            // SetFrustumFromK also returns an orthographic camera to perspective, as the 'from K'
            // step after 'orthographic' shows.
            EXPECT_TRUE(spkCamera->IsPerspective());
            break;
        case 1:
            spkCamera->SetFrustum(1.0f, 100.0f, -1.0f, 1.0f, -1.0f, 1.0f);
            break;
        case 2:
            spkCamera->SetFrustum(60.0f, 1.5f, 1.0f, 100.0f);
            break;
        case 3:
            spkCamera->SetPerspective(false);
            break;
        case 4:
            spkCamera->SetKCenter(10.0f, 20.0f, false);
            break;
        case 5:
        {
            // Every call below is rejected: zero fx, zero target width, zero or NaN near plane,
            // and zero, negative or NaN K fields.
            const Camera::KParam kBefore = spkCamera->GetK();
            const float fNaN = std::numeric_limits<float>::quiet_NaN();
            Camera::KParam kBad = kK;
            kBad.fx = 0.0f;
            EXPECT_FALSE(spkCamera->SetFrustumFromK(kBad, 1.0f, 100.0f, 640, 480, false));
            EXPECT_FALSE(spkCamera->SetFrustumFromK(kK, 1.0f, 100.0f, 0, 480, true));
            EXPECT_FALSE(spkCamera->SetFrustumFromK(kK, 0.0f, 100.0f, 640, 480, true));
            EXPECT_FALSE(spkCamera->SetFrustumFromK(kK, fNaN, 100.0f, 640, 480, false));
            for (bool bKeep : {false, true})
            {
                // A K image without size, and NaN focal lengths, with either
                // pixel-scale choice.
                kBad = kK;
                kBad.width = 0;
                EXPECT_FALSE(spkCamera->SetFrustumFromK(kBad, 1.0f, 100.0f, 640, 480, bKeep));
                kBad = kK;
                kBad.height = -480;
                EXPECT_FALSE(spkCamera->SetFrustumFromK(kBad, 1.0f, 100.0f, 640, 480, bKeep));
                kBad = kK;
                kBad.fy = fNaN;
                EXPECT_FALSE(spkCamera->SetFrustumFromK(kBad, 1.0f, 100.0f, 640, 480, bKeep));
            }
            // The stored K keeps its earlier width and fx, so failed calls leave no partial
            // update.
            EXPECT_EQ(spkCamera->GetK().width, kBefore.width);
            EXPECT_EQ(spkCamera->GetK().fx, kBefore.fx);
            break;
        }
        }
        EXPECT_EQ(spkCamera->IsCalibrated(), rkStep.Calibrated) << rkStep.Label;
    }

    // A symmetric frustum reports its field of view; an asymmetric one not.
    float fFov = 0.0f, fAspect = 0.0f, fDMin = 0.0f, fDMax = 0.0f;
    // Field of view 60, aspect 1.5, near 2 and far 50 read back, the angle recovered from the
    // frustum to within 1e-4.
    spkCamera->SetFrustum(60.0f, 1.5f, 2.0f, 50.0f);
    ASSERT_TRUE(spkCamera->GetFrustum(fFov, fAspect, fDMin, fDMax));
    EXPECT_NEAR(fFov, 60.0f, 1e-4f);
    EXPECT_NEAR(fAspect, 1.5f, 1e-5f);
    EXPECT_EQ(fDMin, 2.0f);
    EXPECT_EQ(fDMax, 50.0f);
    // Up from -1 to 2 is not symmetric, so no field of view exists and GetFrustum returns false.
    spkCamera->SetFrustum(1.0f, 10.0f, -1.0f, 2.0f, -1.0f, 1.0f);
    EXPECT_FALSE(spkCamera->GetFrustum(fFov, fAspect, fDMin, fDMax));
}

TEST_F(Wm4CameraTest, IntrinsicsSurviveStreaming)
{
    // A non-integer principal point and odd K sizes, so any rounding after loading would show.
    const Camera::KParam kK = MakeK(510.0f, 505.0f, 300.5f, 250.25f, 641, 479);
    CameraPtr spkCamera = MakeARCamera(kK, 320, 240, true);
    spkCamera->SetLocation(Vector3f(1.0f, 2.0f, 3.0f));
    spkCamera->SetViewport(0.1f, 0.9f, 0.8f, 0.2f);
    spkCamera->SetName("tracking camera");

    // RoundTrip saves to memory and loads the first object back; DumpWithoutIds drops the id
    // lines, which differ per object.
    ObjectPtr spkLoaded = Wm4Test::RoundTrip(spkCamera);
    Camera* pkLoaded = DynamicCast<Camera>(spkLoaded);
    // Fails when the load failed or the object is not a Camera.
    ASSERT_TRUE(pkLoaded);
    EXPECT_TRUE(pkLoaded->IsCalibrated());
    EXPECT_TRUE(pkLoaded->GetKeepPixelScale());
    const Camera::KParam& rkK = pkLoaded->GetK();
    EXPECT_EQ(rkK.fx, kK.fx);
    EXPECT_EQ(rkK.fy, kK.fy);
    EXPECT_EQ(rkK.cx, kK.cx);
    EXPECT_EQ(rkK.cy, kK.cy);
    EXPECT_EQ(rkK.width, kK.width);
    EXPECT_EQ(rkK.height, kK.height);
    EXPECT_EQ(Wm4Test::DumpWithoutIds(pkLoaded), Wm4Test::DumpWithoutIds(spkCamera));

    Vector3f kPoint(0.7f, 12.0f, -1.3f);
    Vector2f kBefore, kAfter;
    ASSERT_TRUE(spkCamera->Project(kPoint, kBefore, 320, 240, true, false));
    ASSERT_TRUE(pkLoaded->Project(kPoint, kAfter, 320, 240, true, false));
    // Exact equality: the loaded K and frame must give bit-identical projections.
    EXPECT_EQ(kBefore, kAfter);
    // The principal point still moves the frustum after loading.
    pkLoaded->SetKCentered();
    // 641 / 2 = 320.5, so the K width read back drives the new principal point.
    EXPECT_EQ(pkLoaded->GetK().cx, 320.5f);
}
