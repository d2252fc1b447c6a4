// Clicks carried along the calibration key frames (headless, on the small
// null-renderer head): ten key frames whose pictures are one scene moved by
// a whole number of pixels per frame (smoothed noise, and a real face
// photograph with clicks on its eyes, nose, mouth and chin), carried forward
// from the first and backward from the last. The marks shown on each key
// frame must not reach the pictures that are tracked (the backward pass
// meets the forward one on the middle key frame) or projected onto the
// head.
#include "KxTrackerForBundle.h"
#include "NullHeadScene.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>
#include <random>
#include <vector>

using KxTrackerTest::H;
using KxTrackerTest::W;
using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

namespace
{

const int FRAMES = 10;
const int DX = 3, DY = 2;  // the scene's move per key frame, in pixels
const int MARGIN = 40;

// Smooth random texture, larger than a key frame by the whole move: uniform
// noise blurred twice by a 5 x 5 box, so that every 27 x 27 patch has one
// best place.
std::vector<unsigned char> MakeScene(int iW, int iH)
{
    std::mt19937 kRng(7);
    std::uniform_int_distribution<int> kByte(0, 255);
    std::vector<float> kA((size_t)iW * iH), kB(kA.size());
    for (float& rf : kA)
    {
        rf = (float)kByte(kRng);
    }
    for (int iPass = 0; iPass < 2; iPass++)
    {
        for (int y = 0; y < iH; y++)
        {
            for (int x = 0; x < iW; x++)
            {
                float fSum = 0.0f;
                int iCount = 0;
                for (int v = y - 2; v <= y + 2; v++)
                {
                    for (int u = x - 2; u <= x + 2; u++)
                    {
                        if (u >= 0 && u < iW && v >= 0 && v < iH)
                        {
                            fSum += kA[(size_t)v * iW + u];
                            iCount++;
                        }
                    }
                }
                kB[(size_t)y * iW + x] = fSum / (float)iCount;
            }
        }
        kA.swap(kB);
    }
    std::vector<unsigned char> kGrey(kA.size());
    for (size_t i = 0; i < kA.size(); i++)
    {
        kGrey[i] = (unsigned char)(kA[i] + 0.5f);
    }
    return kGrey;
}

// Key frame k: the scene moved by k (DX, DY), so that a point at p in key
// frame 0 is at p + k (DX, DY) in key frame k (memory rows as image y).
Wm4::Image* MakePicture(const std::vector<unsigned char>& rkScene, int iSceneW, int k)
{
    unsigned char* aucPixels = new unsigned char[(size_t)W * H * 4];
    for (int y = 0; y < H; y++)
    {
        for (int x = 0; x < W; x++)
        {
            const unsigned char uc =
                rkScene[(size_t)(y - k * DY + MARGIN) * iSceneW + (x - k * DX + MARGIN)];
            unsigned char* puc = aucPixels + ((size_t)y * W + x) * 4;
            // Green differs from red and blue: only green is matched.
            puc[0] = (unsigned char)(255 - uc);
            puc[1] = uc;
            puc[2] = (unsigned char)(uc / 2);
            puc[3] = 255;
        }
    }
    return new Wm4::Image(Wm4::Image::IT_RGBA8888, W, H, aucPixels,
        "KeyFrame" + std::to_string(k));
}

// A scene of the size MakeScene gives: a grey crop of a public-domain
// portrait (see data/README.md); empty when it cannot be read.
std::vector<unsigned char> LoadPhotograph(int iW, int iH)
{
    const cv::Mat kPhoto =
        cv::imread(std::string(KX_CALIBRATION_TEST_DATA) + "/face-photo-400x320.jpg",
            cv::IMREAD_GRAYSCALE);
    if (kPhoto.cols != iW || kPhoto.rows != iH || !kPhoto.isContinuous())
    {
        return std::vector<unsigned char>();
    }
    return std::vector<unsigned char>(kPhoto.data, kPhoto.data + (size_t)iW * iH);
}

const unsigned char* PixelAt(const Wm4::Image* pkImage, const Wm4::Vector2f& rkPoint)
{
    return pkImage->GetData() + ((size_t)rkPoint[1] * W + (size_t)rkPoint[0]) * 4;
}

struct SceneCase
{
    const char* Name;
    std::vector<unsigned char> Texture;
    // Six clicks on the first key frame, the same six on the last (the
    // backward pass starts there).
    Wm4::Vector2f Clicks[6];
};

void CarryAndCheck(const SceneCase& rkCase)
{
    SCOPED_TRACE(rkCase.Name);
    KxTrackerTest::NullHeadScene kScene;
    const int iSceneW = W + 2 * MARGIN;
    const std::vector<unsigned char>& kTexture = rkCase.Texture;
    ASSERT_EQ(kTexture.size(), (size_t)iSceneW * (H + 2 * MARGIN));
    const Wm4::Vector2f* akClicks = rkCase.Clicks;
    auto kTruth = [&](int i, int k)
    { return akClicks[i] + Wm4::Vector2f((float)(k * DX), (float)(k * DY)); };
    std::vector<std::vector<unsigned char>> kOriginals;
    for (int k = 0; k < FRAMES; k++)
    {
        KxWm4::ARKeyFrame* pkFrame = new ARKeyFrame(kScene.Avatar->GetPose());
        pkFrame->SetFrameType(ARKeyFrame::FT_ONLINE);
        pkFrame->SetImage(MakePicture(kTexture, iSceneW, k));
        const unsigned char* aucData = pkFrame->GetImage()->GetData();
        kOriginals.emplace_back(aucData, aucData + (size_t)W * H * 4);
        if (k == 0 || k == FRAMES - 1)
        {
            for (int i = 0; i < 6; i++)
            {
                pkFrame->EditRefPoints().push_back(
                    ARRefPoint("b" + std::to_string(i), kTruth(i, k)));
            }
        }
        kScene.Avatar->AddKeyFrame(pkFrame);
    }

    // Forward over targets 1 to 5, then backward over 8, 7, 6 and 5: the
    // backward pass tracks into the key frame the forward pass ended on.
    Kx::TrackerForBundle kTracker(&kScene.Context, kScene.Modifier.get());
    testing::internal::CaptureStdout();
    kTracker.Execute(0.5f, 0.5f);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(kTracker.GetForwardStopIndex(), 5);
    ASSERT_EQ(kTracker.GetBackwardStopIndex(), 5);

    const std::vector<KxWm4::ARKeyFramePtr>& rkFrames = kScene.Avatar->GetKeyFrames();
    for (int k = 1; k < FRAMES - 1; k++)
    {
        SCOPED_TRACE(testing::Message() << "key frame " << k);
        const ARKeyFrame& rkFrame = *rkFrames[k];
        // The picture is as the camera took it: that is what the next pass
        // tracks and what the trackers project onto the head.
        EXPECT_EQ(0, std::memcmp(rkFrame.GetImage()->GetData(), kOriginals[k].data(),
            kOriginals[k].size()));
        // Every click lands exactly where the scene moved it.
        ASSERT_EQ(rkFrame.GetRefPoints().size(), 6u);
        for (int i = 0; i < 6; i++)
        {
            const ARRefPoint& rkPoint = rkFrame.GetRefPoints()[i];
            EXPECT_EQ(rkPoint.m_kName, "b" + std::to_string(i));
            EXPECT_EQ(rkPoint.m_kPoint, kTruth(i, k)) << rkPoint.m_kName;
        }
        // What is shown carries the marks: an exact match is drawn green,
        // or white in a pass's last key frame, the meeting one; a score
        // below 0.85 would be blue or grey.
        const Wm4::Image* pkShown = rkFrame.GetShownImage();
        ASSERT_TRUE(pkShown);
        ASSERT_EQ(pkShown->GetDataSize(), W * H * 4);
        const bool bLast = k == 5;
        for (int i = 0; i < 6; i++)
        {
            const unsigned char* aucMark = PixelAt(pkShown, kTruth(i, k));
            EXPECT_EQ(aucMark[0], bLast ? 255 : 0) << "b" << i;
            EXPECT_EQ(aucMark[1], 255) << "b" << i;
            EXPECT_EQ(aucMark[2], bLast ? 255 : 0) << "b" << i;
        }
    }
    // The clicked key frames are neither marked nor changed.
    for (int k : {0, FRAMES - 1})
    {
        EXPECT_FALSE(rkFrames[k]->GetMarkedImage()) << k;
        EXPECT_EQ(0, std::memcmp(rkFrames[k]->GetImage()->GetData(), kOriginals[k].data(),
            kOriginals[k].size())) << k;
    }

    // A new picture drops the marks made on the old one.
    ARKeyFrame& rkMarked = *rkFrames[3];
    ASSERT_TRUE(rkMarked.GetMarkedImage());
    rkMarked.SetImage(MakePicture(kTexture, iSceneW, 3));
    EXPECT_FALSE(rkMarked.GetMarkedImage());
    EXPECT_EQ(rkMarked.GetShownImage(), rkMarked.GetImage());
}

TEST(CarriedClicks, MarksAreShownButNeverTrackedOrProjected)
{
    ASSERT_GT(MARGIN, FRAMES * DX);
    const int iSceneW = W + 2 * MARGIN, iSceneH = H + 2 * MARGIN;
    const SceneCase akCases[] = {
        {"smoothed noise", MakeScene(iSceneW, iSceneH),
            {{60.0f, 50.0f}, {150.0f, 45.0f}, {230.0f, 60.0f}, {70.0f, 150.0f},
                {160.0f, 140.0f}, {220.0f, 160.0f}}},
        // The eyes, the nose, the mouth's corners and the chin: mostly
        // smooth skin, where a mark weighs most.
        {"face photograph", LoadPhotograph(iSceneW, iSceneH),
            {{88.0f, 62.0f}, {132.0f, 62.0f}, {110.0f, 85.0f}, {92.0f, 105.0f},
                {128.0f, 105.0f}, {110.0f, 132.0f}}},
    };
    for (const SceneCase& rkCase : akCases)
    {
        CarryAndCheck(rkCase);
    }
}

}
