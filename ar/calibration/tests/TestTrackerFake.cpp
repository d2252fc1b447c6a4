// Recording and replay: the poses of a 30-frame AVI recorded frame by
// frame, saved, loaded by the replay tracker and given back to the frames
// they belong to (a calibrated head keeping its size); replay from key
// frames; what the replay leaves alone.
#include "KxARStream.h"
#include "KxPoseRecorder.h"
#include "KxPoseTrack.h"
#include "KxSyntheticHead.h"
#include "KxTrackerFake.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <unistd.h>

using Kx::PoseTrack;
using Kx::TrackerFake;
using KxWm4::ARPose;
using KxWm4::ARStream;

namespace
{

const int FRAMES = 30;

// Frame n carries its number in the blue channel of every pixel.
bool WriteNumberedAvi(const std::string& rkPath)
{
    cv::VideoWriter kWriter(rkPath, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'),
        50.0, cv::Size(32, 24));
    if (!kWriter.isOpened())
    {
        return false;
    }
    for (int n = 0; n < FRAMES; n++)
    {
        kWriter.write(cv::Mat(24, 32, CV_8UC3, cv::Scalar(n, 100, 200)));
    }
    kWriter.release();
    return true;
}

// The pose the test gives frame n.
ARPose PoseOfFrame(int n)
{
    float afV[6] = {0.01f * n, -0.02f * n, 40.0f + n, 300.0f + n, 200.0f - n, 0.001f * n};
    ARPose kPose;
    kPose.Set(afV);
    return kPose;
}

// Lends the frames of the stream (played at its rate, so that a busy
// machine skips few) one after the other, each to the callback with its
// number (read from its pixels), until the last one or a bounded wait
// passes.
template <class F>
void ForEachFrame(ARStream& rkStream, F kCallback)
{
    int iLast = -1;
    const auto kEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (iLast < FRAMES - 1 && std::chrono::steady_clock::now() < kEnd)
    {
        const unsigned char* aucFrame = rkStream.GetFrame();
        if (!aucFrame)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int n = aucFrame[0];
        if (n != iLast)
        {
            kCallback(n, const_cast<unsigned char*>(aucFrame));
            iLast = n;
        }
        rkStream.CaptureNext();
    }
}

class ReplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_kAvi = testing::TempDir() + "kx_replay_" + std::to_string(getpid()) + ".avi";
        m_kTrack = testing::TempDir() + "kx_replay_" + std::to_string(getpid()) + ".txt";
        m_pkHead.reset(new KxSynthetic::SyntheticHead());
        m_spkAvatar = m_pkHead->CreateAvatar();
        m_pkModifier.reset(new Kx::ARAvatarModifier(*m_spkAvatar));
        m_spkCamera = new Wm4::Camera;
        m_kContext.m_pkCamera3D = m_spkCamera;
        m_kContext.m_pkSceneRoot = m_pkHead->GetHead();
    }
    void TearDown() override
    {
        std::remove(m_kAvi.c_str());
        std::remove(m_kTrack.c_str());
    }

    void HeadPose(float afV[6]) const { m_spkAvatar->GetPose().Get(afV); }

    std::string m_kAvi, m_kTrack;
    std::unique_ptr<KxSynthetic::SyntheticHead> m_pkHead;
    KxWm4::ARAvatarPtr m_spkAvatar;
    std::unique_ptr<Kx::ARAvatarModifier> m_pkModifier;
    Wm4::CameraPtr m_spkCamera;
    Kx::TrackerContext m_kContext;
};

TEST_F(ReplayTest, RecordedAviReplaysEachFrameWithItsOwnPose)
{
    ASSERT_TRUE(WriteNumberedAvi(m_kAvi));
    std::map<int, int> kRecorded;  // frame number -> number read from its pixels
    {
        ARStream kStream;
        ASSERT_TRUE(kStream.Open(ARStream::OContext(m_kAvi, true, false, false, ARStream::RGB24)));
        Kx::PoseRecorder kRecorder(&kStream);
        ForEachFrame(kStream, [&](int n, unsigned char*)
        {
            // As a tracker does: the frame's number when it is taken, the
            // pose once solved.
            kRecorder.NotifyGrabFrame();
            kRecorder.Record(PoseOfFrame(n));
            kRecorded[kRecorder.GetCurrentFrame()] = n;
        });
        EXPECT_EQ(kRecorder.GetStopFrame(), FRAMES);
        ASSERT_TRUE(kRecorder.save(m_kTrack));
    }
    // The file holds every frame; its number is the pose's frame.
    ASSERT_GE(kRecorded.size(), (size_t)FRAMES / 2);
    for (const auto& rkEntry : kRecorded)
    {
        EXPECT_EQ(rkEntry.first, rkEntry.second);
    }

    // The head was calibrated: it is wider, taller and shallower than the
    // model, and the replay must keep it so (the glasses sit on it).
    const Wm4::Vector3f kScale(1.2f, 1.1f, 0.9f);
    ASSERT_TRUE(m_spkAvatar->SetScale(kScale, false));

    TrackerFake kFake(m_kTrack, false);
    ASSERT_EQ(kFake.GetPoses().size(), (size_t)FRAMES);
    ARStream kStream;
    ASSERT_TRUE(kStream.Open(ARStream::OContext(m_kAvi, true, false, false, ARStream::RGB24)));
    kFake.Set(&m_kContext, m_pkModifier.get(), m_pkHead->GetHead(), &kStream);
    int iChecked = 0;
    ForEachFrame(kStream, [&](int n, unsigned char* aucFrame)
    {
        kFake.SetData(aucFrame);
        EXPECT_TRUE(kFake.Process());
        if (!kRecorded.count(n))
        {
            return;
        }
        float afHead[6], afWant[6];
        HeadPose(afHead);
        PoseOfFrame(n).Get(afWant);
        for (int j = 0; j < 6; j++)
        {
            EXPECT_NEAR(afHead[j], afWant[j], 1e-5f * std::max(1.0f, std::fabs(afWant[j])))
                << "frame " << n << " value " << j;
        }
        // The head node and the principal point follow; the head keeps its
        // size.
        EXPECT_EQ(m_pkHead->GetHead()->Local.GetTranslate()[1], afWant[2]);
        EXPECT_FLOAT_EQ(m_spkCamera->GetK().cx, afWant[3]);
        EXPECT_EQ(m_spkAvatar->GetPose().GetScale(), kScale) << "frame " << n;
        EXPECT_EQ(m_pkHead->GetHead()->Local.GetScale(), kScale) << "frame " << n;
        iChecked++;
    });
    EXPECT_GE(iChecked, FRAMES / 2);
}

TEST_F(ReplayTest, WithoutSeekableStreamNothingMoves)
{
    std::vector<KxWm4::ARKeyFramePtr> kFrames;
    for (int n = 0; n < 3; n++)
    {
        kFrames.push_back(new KxWm4::ARKeyFrame(PoseOfFrame(n + 1)));
    }
    TrackerFake kFake(kFrames);
    ASSERT_EQ(kFake.GetPoses().size(), 3u);
    float afV[6], afWant[6];
    kFake.GetPoses()[2].Get(afV);
    PoseOfFrame(3).Get(afWant);
    EXPECT_EQ(afV[2], afWant[2]);

    // No stream (or a camera, which gives no frame numbers): replay index
    // 0, no stop frame, the head stays.
    kFake.Set(&m_kContext, m_pkModifier.get(), m_pkHead->GetHead(), nullptr);
    float afBefore[6];
    HeadPose(afBefore);
    kFake.SetData(nullptr);
    EXPECT_EQ(kFake.GetReplayIndex(), 0);
    EXPECT_EQ(kFake.GetStopFrame(), -1);
    EXPECT_TRUE(kFake.Process());
    HeadPose(afV);
    for (int j = 0; j < 6; j++)
    {
        EXPECT_EQ(afV[j], afBefore[j]);
    }
    ARStream kClosed;
    kFake.Set(&m_kContext, m_pkModifier.get(), m_pkHead->GetHead(), &kClosed);
    kFake.SetData(nullptr);
    EXPECT_TRUE(kFake.Process());
    HeadPose(afV);
    EXPECT_EQ(afV[2], afBefore[2]);
}

TEST(TrackerFakeLoad, MissingFileAndSceneFile)
{
    testing::internal::CaptureStdout();
    TrackerFake kFake("/nonexistent/track.txt", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "file /nonexistent/track.txt doesn't exist\n");
    EXPECT_TRUE(kFake.GetPoses().empty());
    EXPECT_FALSE(kFake.LoadFromTxt("/nonexistent/track.txt"));
    // Poses cannot come from a scene file: the load says it failed.
    EXPECT_FALSE(kFake.LoadFromWmof("scene.wmof"));
    EXPECT_TRUE(kFake.GetPoses().empty());
}

}
