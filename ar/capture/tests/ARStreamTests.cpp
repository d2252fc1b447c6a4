// KxWm4::ARStream over the synthetic camera and generated AVI files: open
// and close with their logs, renderer size, the filter's open/close pairing,
// frames, controls, GetInfo, frame positions and the capability probe.
#include <gtest/gtest.h>

#include <cstring>

#include "CaptureTestSupport.h"
#include "KxARFilter.h"
#include "KxARStream.h"
#include "KxCaptureGraph.h"
#include "KxCaptureSynthetic.h"
#include "SyntheticCameraTest.h"

using namespace KxCapture;
using KxWm4::ARFilter;
using KxWm4::ARStream;

namespace
{
// Counts the calls it gets; reports its deletion.
class CountingFilter : public ARFilter
{
public:
    // The optional flag lets a test see when the stream's release of its reference destroys the
    // filter, since the test keeps only a raw pointer that is not used after that.
    explicit CountingFilter(bool* pbDeleted = nullptr) : m_pbDeleted(pbDeleted) {}
    ~CountingFilter() override
    {
        // Null when the test does not watch for deletion.
        if (m_pbDeleted)
        {
            *m_pbDeleted = true;
        }
    }
    unsigned char* Process(const ARStream&, unsigned char* pucFrame) override
    {
        ++iProcess;
        // Keeps the frame handed in, so a test can check that GetFrame returns what Process
        // returned; returning the input unchanged means the stream lends its own buffer.
        pucLast = pucFrame;
        return pucFrame;
    }
    bool OnOpen(const ARStream& rkStream) override
    {
        ++iOpen;
        // Captured during OnOpen to show that the stream already knows its video size when it
        // opens the filter.
        iOpenWidth = rkStream.GetWidth();
        return true;
    }
    void OnClose(const ARStream&) override { ++iClose; }
    void OnRendererSizeChange(const ARStream&) override { ++iResize; }

    // Public so tests read the call counts directly.
    int iProcess = 0, iOpen = 0, iClose = 0, iResize = 0, iOpenWidth = 0;
    unsigned char* pucLast = nullptr;

private:
    bool* m_pbDeleted;
};

// AddCamera and the empty folder m_kEmpty come from this base fixture.
class ARStreamTest : public CaptureTest::SyntheticCameraTest
{
protected:
    // Polls for a frame (bounded).
    static const unsigned char* WaitFrame(ARStream& rkStream)
    {
        // 2000 polls of 2 ms bound the wait to about 4 s; on timeout null is returned, so
        // ASSERT_NE fails instead of the test hanging.
        for (int i = 0; i < 2000; ++i)
        {
            const unsigned char* pucFrame = rkStream.GetFrame();
            if (pucFrame)
            {
                return pucFrame;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return nullptr;
    }

    // Collects log entries so tests can ask for a message at a given level.
    CaptureTest::ScopedLog m_kLog;
};

TEST(ARStreamContext, ConstructorsAndDefault)
{
    const ARStream::OContext& rkDefault = ARStream::OContext::Default;
    EXPECT_EQ(320, rkDefault.m_iWidth);
    EXPECT_EQ(240, rkDefault.m_iHeight);
    EXPECT_EQ(ARStream::RGB32, rkDefault.m_eFormat);
    EXPECT_TRUE(rkDefault.m_kAviFile.empty());
    EXPECT_FALSE(rkDefault.m_bFlipV);
    EXPECT_EQ(0, rkDefault.m_iRendererWidth);

    ARStream::OContext kCamera(640, 480, ARStream::RGB24);
    EXPECT_EQ(640, kCamera.m_iWidth);
    EXPECT_EQ(ARStream::RGB24, kCamera.m_eFormat);
    // The file constructor leaves width and height at 0, so the size comes from the file; its
    // flags are reference clock, looping, secondary rendering, in that order.
    ARStream::OContext kFile("a.avi", true, true, false, ARStream::RGB32);
    EXPECT_EQ(0, kFile.m_iWidth);
    EXPECT_EQ(0, kFile.m_iHeight);
    EXPECT_TRUE(kFile.m_bUseReferenceClock);
    EXPECT_TRUE(kFile.m_bLoopAvi);
    EXPECT_FALSE(kFile.m_bRenderSecondary);
    ARStream::OContext kCopy = kFile;
    EXPECT_EQ("a.avi", kCopy.m_kAviFile);

    // Both tables are indexed by the output format: 0 is RGB24 with 3 channels, 1 is RGB32 with 4.
    EXPECT_STREQ("RGB24", ARStream::ms_acOutputFormatNames[0]);
    EXPECT_STREQ("RGB32", ARStream::ms_acOutputFormatNames[1]);
    EXPECT_EQ(3, ARStream::ms_aiOutputFormatToNbChannels[0]);
    EXPECT_EQ(4, ARStream::ms_aiOutputFormatToNbChannels[1]);
    // Control names are indexed by ControlParam, from Camera_Pan at 0 to Video_Gain at 16.
    EXPECT_STREQ("Camera_Pan", ARStream::ms_acControlParamNames[0]);
    EXPECT_STREQ("Video_Brightness", ARStream::ms_acControlParamNames[7]);
    EXPECT_STREQ("Video_Gain", ARStream::ms_acControlParamNames[16]);
}

TEST_F(ARStreamTest, OpensACameraAndLogsIt)
{
    // One synthetic mode, 320x240 at 30 fps, which matches the default context.
    AddCamera({{320, 240, 30.0}});
    ARStream kStream;
    EXPECT_FALSE(kStream.IsOpen());
    ARStream::OContext kContext;
    ASSERT_TRUE(kStream.Open(kContext));
    EXPECT_TRUE(kStream.IsOpen());
    EXPECT_EQ(320, kStream.GetWidth());
    EXPECT_EQ(240, kStream.GetHeight());
    EXPECT_FLOAT_EQ(30.0f, kStream.GetFPS());
    // The default RGB32 format gives 4 channels, and the fourth is reported as alpha.
    EXPECT_EQ(4, kStream.GetNbChannels());
    EXPECT_TRUE(kStream.HasAlpha());
    // A 0 x 0 renderer takes the video size.
    EXPECT_EQ(320, kStream.GetRendererWidth());
    EXPECT_EQ(240, kStream.GetRendererHeight());
    // The open is logged at level 1, with the renderer size that was taken from the video.
    EXPECT_TRUE(m_kLog.Log().Contains(1, "Video stream capture 320x240 at 30.000000 on renderer 320x240"));

    ASSERT_NE(nullptr, WaitFrame(kStream));
    kStream.Close();
    EXPECT_FALSE(kStream.IsOpen());
    // A second Close on a closed stream does nothing, and GetInfo then reports only the closed
    // state.
    kStream.Close();
    std::string kInfo;
    kStream.GetInfo(kInfo);
    EXPECT_EQ("Video stream closed\n", kInfo);
}

TEST_F(ARStreamTest, FailedOpenLogsAndTellsTheFilterNothing)
{
    // No camera is added, so every open in this test fails.
    ARStream kStream;
    CountingFilter* pkFilter = new CountingFilter();
    kStream.SetFilter(pkFilter);
    EXPECT_FALSE(kStream.Open(ARStream::OContext()));
    EXPECT_FALSE(kStream.IsOpen());
    EXPECT_TRUE(m_kLog.Log().Contains(3, "Unable to open connection to the video stream"));
    // The open fails before the filter is told, so the filter sees neither OnOpen nor OnClose.
    EXPECT_EQ(0, pkFilter->iOpen);
    EXPECT_EQ(0, pkFilter->iClose);
    EXPECT_EQ(nullptr, kStream.GetFrame());
    int iStop = 0;
    // A closed stream reports -1 as both the frame position and the stop position.
    EXPECT_EQ(-1, kStream.GetCurrentFrameNumber(&iStop));
    EXPECT_EQ(-1, iStop);
    double dValue = 0.0;
    EXPECT_FALSE(kStream.GetParameter(ARStream::Video_Brightness, dValue));
    EXPECT_FALSE(kStream.SetParameter(ARStream::Video_Brightness, 1.0));
    EXPECT_FALSE(kStream.ResetAllParameters(false));

    // A file name that would make the description too long.
    EXPECT_FALSE(kStream.Open(ARStream::OContext(std::string(2100, 'x'), false, false, false,
        ARStream::RGB24)));
    // A description whose kxvid_input element is empty does not open.
    EXPECT_FALSE(kStream.Open("<?xml version=\"1.0\"?><kxvid_input/>"));
    // A folder given as the description file.
    EXPECT_FALSE(kStream.Open(m_kEmpty.Path().c_str()));
    EXPECT_FALSE(kStream.IsOpen());
}

TEST_F(ARStreamTest, FilterSeesMatchingOpenAndClosePairs)
{
    AddCamera({{160, 120, 60.0}});
    bool bDeleted = false;
    CountingFilter* pkFilter = new CountingFilter(&bDeleted);
    ARStream kStream;
    kStream.SetFilter(pkFilter);
    // SetFilter holds one reference; passing the filter it already holds adds none.
    EXPECT_EQ(1, pkFilter->GetReferences());
    kStream.SetFilter(pkFilter);
    EXPECT_EQ(1, pkFilter->GetReferences()) << "the same filter again changes nothing";
    EXPECT_EQ(0, pkFilter->iOpen);

    ASSERT_TRUE(kStream.Open(ARStream::OContext(160, 120, ARStream::RGB24)));
    // The filter is opened as part of Open, so OnOpen runs once and already sees the 160 width.
    EXPECT_EQ(1, pkFilter->iOpen);
    EXPECT_EQ(160, pkFilter->iOpenWidth);
    const unsigned char* pucFrame = WaitFrame(kStream);
    ASSERT_NE(nullptr, pucFrame);
    EXPECT_EQ(pucFrame, pkFilter->pucLast);

    // The renderer already took the 160x120 video size, so the same size calls no
    // OnRendererSizeChange, while 640x480 calls it once.
    kStream.SetRendererSize(160, 120);
    EXPECT_EQ(0, pkFilter->iResize);
    kStream.SetRendererSize(640, 480);
    EXPECT_EQ(1, pkFilter->iResize);
    EXPECT_EQ(640, kStream.GetRendererWidth());

    // Opening again closes first.
    ASSERT_TRUE(kStream.Open(ARStream::OContext(160, 120, ARStream::RGB32)));
    EXPECT_EQ(2, pkFilter->iOpen);
    EXPECT_EQ(1, pkFilter->iClose);
    EXPECT_EQ(160, kStream.GetRendererWidth()) << "the context's 0 x 0 renderer takes the video size";

    // Replacing the only reference deletes the filter after its OnClose.
    CountingFilter* pkSecond = new CountingFilter();
    // While the stream is open, the old filter gets OnClose and is released, which deletes it
    // here, and the new filter gets OnOpen at once.
    kStream.SetFilter(pkSecond);
    EXPECT_TRUE(bDeleted);
    EXPECT_EQ(1, pkSecond->iOpen);
    // With no filter, frames are still lent, unfiltered.
    kStream.SetFilter(nullptr);
    EXPECT_EQ(nullptr, kStream.GetFilter());
    EXPECT_NE(nullptr, WaitFrame(kStream));
}

TEST_F(ARStreamTest, CameraThatDoesNotStartClosesAfterItsFilterOpened)
{
    SyntheticDevicePtr kDevice = AddCamera({{32, 24, 30.0}});
    // The device opens but fails to start, which happens after the filter's OnOpen, so the test
    // checks that OnClose still pairs it.
    kDevice->bFailStart = true;
    ARStream kStream;
    CountingFilter* pkFilter = new CountingFilter();
    kStream.SetFilter(pkFilter);
    EXPECT_FALSE(kStream.Open(ARStream::OContext(32, 24, ARStream::RGB24)));
    EXPECT_FALSE(kStream.IsOpen());
    EXPECT_TRUE(m_kLog.Log().Contains(3, "Unable to start video stream capture"));
    EXPECT_EQ(1, pkFilter->iOpen);
    EXPECT_EQ(1, pkFilter->iClose);
}

TEST_F(ARStreamTest, DescriptionOpenTakesTheDeliveredFormat)
{
    AddCamera({{64, 48, 30.0}});
    ARStream kStream;
    // The default description delivers RGB32, whatever a fresh stream held.
    ASSERT_TRUE(kStream.Open(static_cast<const char*>(nullptr)));
    EXPECT_EQ(ARStream::RGB32, kStream.GetFormat());
    EXPECT_EQ(4, kStream.GetNbChannels());
    ASSERT_TRUE(kStream.Open("<?xml version=\"1.0\"?><kxvid_input><camera><pixel_format><RGB24/>"
                             "</pixel_format></camera></kxvid_input>"));
    EXPECT_EQ(ARStream::RGB24, kStream.GetFormat());
    // With QUERY the stream reports the format actually delivered, here RGB24.
    ASSERT_TRUE(kStream.Open("<?xml version=\"1.0\"?><kxvid_input><camera><pixel_format><QUERY/>"
                             "</pixel_format></camera></kxvid_input>"));
    EXPECT_EQ(ARStream::RGB24, kStream.GetFormat());
    // YUY2 is refused with a level-3 message naming the pixel format, and the stream opened before
    // it is left closed.
    EXPECT_FALSE(kStream.Open("<?xml version=\"1.0\"?><kxvid_input><camera><pixel_format><YUY2/>"
                              "</pixel_format></camera></kxvid_input>"));
    EXPECT_TRUE(m_kLog.Log().Contains(3, "Unsupported video stream pixel format PIXELFORMAT_YUY2"));
    EXPECT_FALSE(kStream.IsOpen());
}

TEST_F(ARStreamTest, LendsTheNewestFrameAndTakesItBack)
{
    AddCamera({{64, 48, 0.0}}, false);
    ARStream kStream;
    ASSERT_TRUE(kStream.Open(ARStream::OContext(64, 48, ARStream::RGB32)));
    const unsigned char* pucFirst = WaitFrame(kStream);
    ASSERT_NE(nullptr, pucFirst);
    // Bottom row first: the numbered top row is the last memory row. Read
    // the number while the frame is still lent: once given back, the buffer
    // may be refilled by the streaming thread.
    const int iFirst = SyntheticFrameNumber(pucFirst + 47 * 64 * 4);
    // Gives back the lent frame so the next GetFrame can lend a newer one.
    kStream.CaptureNext();
    kStream.CaptureNext(); // nothing lent: nothing happens
    const unsigned char* pucSecond = WaitFrame(kStream);
    ASSERT_NE(nullptr, pucSecond);
    // 47 * 64 * 4 = 12032 bytes is the start of the last of 48 memory rows of 64 four-byte pixels;
    // GE, not GT, because the newest frame may still be the one lent before.
    EXPECT_GE(SyntheticFrameNumber(pucSecond + 47 * 64 * 4), iFirst);
    kStream.Close();
}

TEST_F(ARStreamTest, VanishedCameraIsLoggedOnce)
{
    SyntheticDevicePtr kDevice = AddCamera({{32, 24, 0.0}}, false);
    // Makes the synthetic device stop, which the stream logs at level 3 as that device stopping.
    kDevice->iFailAfter = 2;
    ARStream kStream;
    ASSERT_TRUE(kStream.Open(ARStream::OContext(32, 24, ARStream::RGB24)));
    // Polls up to 500 times, 2 ms apart, calling GetFrame each pass, until a level-3 entry shows
    // up.
    for (int i = 0; i < 500 && m_kLog.Log().CountAtLevel(3) == 0; ++i)
    {
        kStream.GetFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(m_kLog.Log().Contains(3, "Video stream capture: device synthetic:0 stopped"));
    kStream.GetFrame();
    // Asking again after the stop adds no second level-3 entry.
    EXPECT_EQ(1, m_kLog.Log().CountAtLevel(3));
    EXPECT_NE(nullptr, kStream.GetFrame()) << "the last frame stays available";
}

TEST_F(ARStreamTest, ControlsAndInfo)
{
    AddCamera({{32, 24, 30.0}});
    ARStream kStream;
    ASSERT_TRUE(kStream.Open(ARStream::OContext(32, 24, ARStream::RGB24)));

    // The synthetic camera offers brightness but not roll.
    EXPECT_TRUE(kStream.HasParameter(ARStream::Video_Brightness));
    EXPECT_FALSE(kStream.HasParameter(ARStream::Camera_Roll));
    // 17 is one past Video_Gain, the last control, and HasParameter answers false for it.
    EXPECT_FALSE(kStream.HasParameter(static_cast<ARStream::ControlParam>(17)));
    double dValue = 0.0;
    bool bAuto = true;
    ASSERT_TRUE(kStream.GetParameter(ARStream::Video_Brightness, dValue, bAuto));
    // Brightness starts at 128 in manual mode.
    EXPECT_EQ(128.0, dValue);
    EXPECT_FALSE(bAuto);

    // Keeping the mode: automatic gain stays automatic.
    ASSERT_TRUE(kStream.SetParameter(ARStream::Video_Gain, 10.0, true));
    // SetParameter without a mode keeps the current one, so gain stays automatic; 20.7 is read
    // back as 20.0 because the fraction is dropped.
    ASSERT_TRUE(kStream.SetParameter(ARStream::Video_Gain, 20.7));
    ASSERT_TRUE(kStream.GetParameter(ARStream::Video_Gain, dValue, bAuto));
    EXPECT_EQ(20.0, dValue);
    EXPECT_TRUE(bAuto);
    EXPECT_FALSE(kStream.SetParameter(ARStream::Camera_Roll, 1.0));
    EXPECT_FALSE(kStream.SetParameter(ARStream::Video_Contrast, 999.0, false));

    long lMin = 0, lMax = 0, lStep = 0, lDefault = 0, lCaps = 0;
    // Zoom reports a range of 100 to 500 with caps 2.
    ASSERT_TRUE(kStream.GetCameraParameterRange(ARStream::Camera_Zoom, lMin, lMax, lStep, lDefault, lCaps));
    EXPECT_EQ(100, lMin);
    EXPECT_EQ(500, lMax);
    EXPECT_EQ(2, lCaps);

    // Resetting in manual mode returns gain to its default of 0 and clears automatic mode.
    ASSERT_TRUE(kStream.ResetParameter(ARStream::Video_Gain, false));
    ASSERT_TRUE(kStream.GetParameter(ARStream::Video_Gain, dValue, bAuto));
    EXPECT_EQ(0.0, dValue);
    EXPECT_FALSE(bAuto);
    EXPECT_FALSE(kStream.ResetParameter(ARStream::Video_Contrast, true));
    ASSERT_TRUE(kStream.SetParameter(ARStream::Video_Brightness, 77.0, false));
    // ResetAllParameters undoes the brightness of 77 and restores 128.
    EXPECT_TRUE(kStream.ResetAllParameters(false));
    ASSERT_TRUE(kStream.GetParameter(ARStream::Video_Brightness, dValue));
    EXPECT_EQ(128.0, dValue);

    std::string kInfo;
    kStream.GetInfo(kInfo);
    // The info opens with size and rate, then lists each control in name order: its value and a
    // tab-indented range line, or NOT AVAILABLE.
    EXPECT_EQ(0u, kInfo.find("Video stream capture 32x24 at 30.000000\nCamera_Pan = 0.000000\n"
                             "\t[Min=-180 Max=180 Step=1 Default=0 Caps=2]\n"));
    EXPECT_NE(std::string::npos, kInfo.find("\nCamera_Roll NOT AVAILABLE\n"));
    EXPECT_NE(std::string::npos, kInfo.find(
        "\nVideo_Brightness = 128.000000\n\t[Min=0 Max=255 Step=1 Default=128 Caps=3]\n"));
    EXPECT_NE(std::string::npos, kInfo.find("\nVideo_ColorEnable NOT AVAILABLE\n"));

    int iStop = 0;
    // A camera has no frame positions, so -1 comes back, and a null stop pointer is accepted.
    EXPECT_EQ(-1, kStream.GetCurrentFrameNumber(&iStop));
    EXPECT_EQ(-1, iStop);
    EXPECT_EQ(-1, kStream.GetCurrentFrameNumber(nullptr));
}

TEST_F(ARStreamTest, FileStreamPositionsAndNames)
{
    // A name with characters XML would misread is passed through intact.
    std::string kFile = m_kEmpty.File("clip & \"one\" <1>.avi");
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kFile, "FFV1", 32, 24, 25.0, 5));
    ARStream kStream;
    ASSERT_TRUE(kStream.Open(ARStream::OContext(kFile, false, false, false, ARStream::RGB24)));
    EXPECT_EQ(32, kStream.GetWidth());
    EXPECT_FLOAT_EQ(25.0f, kStream.GetFPS());
    int iStop = 0;
    int iFrame = -1;
    // Stops once frame 4 is seen or after 2000 polls of 1 ms.
    for (int i = 0; i < 2000 && iFrame < 4; ++i)
    {
        const unsigned char* pucFrame = kStream.GetFrame();
        if (pucFrame)
        {
            iFrame = kStream.GetCurrentFrameNumber(&iStop);
            EXPECT_EQ(iFrame, pucFrame[0]) << "the position is that of the lent frame";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(4, iFrame);
    // The stop position is the frame count, 5, one past the last frame number.
    EXPECT_EQ(5, iStop);
    std::string kInfo;
    kStream.GetInfo(kInfo);
    // A file stream has no camera controls, so Camera_Pan is listed as not available.
    EXPECT_NE(std::string::npos, kInfo.find("Camera_Pan NOT AVAILABLE\n"));

    // Opening a missing file fails and leaves closed the stream that was open before.
    EXPECT_FALSE(kStream.Open(ARStream::OContext(m_kEmpty.File("missing.avi"), false, false,
        false, ARStream::RGB24)));
    EXPECT_FALSE(kStream.IsOpen());
}

TEST_F(ARStreamTest, RepeatedFramesAreToldAndFilteredOnce)
{
    // A file read as fast as the caller asks, past its end: each frame is
    // handed out new once, in order, and filtered once; a frame handed out
    // again (the last one, which stays at the end) is told as a repeat and
    // is what the filter made of it. The repeats are not filtered again.
    const std::string kFile = m_kEmpty.File("five.avi");
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kFile, "FFV1", 32, 24, 25.0, 5));
    ARStream kStream;
    CountingFilter* pkFilter = new CountingFilter();
    kStream.SetFilter(pkFilter);
    ASSERT_TRUE(kStream.Open(ARStream::OContext(kFile, false, false, false, ARStream::RGB24)));
    std::vector<int> kNew;
    int iRepeats = 0, iLast = -1;
    // Ends after 20 repeats of the last frame, or after 4000 passes.
    for (int i = 0; i < 4000 && iRepeats < 20; ++i)
    {
        const unsigned char* pucFrame = kStream.GetFrame();
        if (!pucFrame)
        {
            // When no frame is lent, IsNewFrame is false.
            EXPECT_FALSE(kStream.IsNewFrame());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        EXPECT_EQ(pucFrame, pkFilter->pucLast) << "the filter's frame";
        if (kStream.IsNewFrame())
        {
            kNew.push_back(pucFrame[0]);
        }
        else
        {
            EXPECT_EQ(iLast, pucFrame[0]) << "a repeat is the frame handed out before";
            // Only repeats of frame 4 are counted, since that frame stays once the file ends
            // without looping.
            iRepeats += iLast == 4 ? 1 : 0;
        }
        iLast = pucFrame[0];
        // Gives each frame back so the next GetFrame can lend the following one.
        kStream.CaptureNext();
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), kNew);
    EXPECT_EQ(20, iRepeats) << "the last frame stays";
    EXPECT_EQ(5, pkFilter->iProcess) << "each frame filtered once";

    // A stream opened again starts anew.
    kStream.Close();
    // Close clears the new-frame flag.
    EXPECT_FALSE(kStream.IsNewFrame());
    ASSERT_TRUE(kStream.Open(ARStream::OContext(kFile, false, false, false, ARStream::RGB24)));
    const unsigned char* pucFirst = WaitFrame(kStream);
    ASSERT_NE(nullptr, pucFirst);
    // The reopened file starts again at frame 0, and it comes as new.
    EXPECT_TRUE(kStream.IsNewFrame());
    EXPECT_EQ(0, pucFirst[0]);
    // The filter stays set across Close and Open, so the restarted frame 0 is filtered, raising
    // the count to 6.
    EXPECT_EQ(6, pkFilter->iProcess);
}

TEST_F(ARStreamTest, CapabilityProbe)
{
    // With no camera, every size probes as Cap_None, without log entries and with the minimum
    // level back at 0.
    EXPECT_EQ(ARStream::Cap_None, ARStream::GetCapabilities(320, 240));
    EXPECT_EQ(ARStream::Cap_None, ARStream::GetCapabilities(640, 480));
    EXPECT_EQ(0, m_kLog.Log().GetLogCount(-1)) << "the probe is silent";
    EXPECT_EQ(0, m_kLog.Log().GetMinLevel()) << "and restores the level";
    EXPECT_TRUE(m_kLog.Log().kEntries.empty());

    SyntheticDevicePtr kCamera = AddCamera({{640, 480, 30.0}});
    // An exact mode match is Cap_Full; any other size on a working camera is Cap_OtherSize.
    EXPECT_EQ(ARStream::Cap_Full, ARStream::GetCapabilities(640, 480));
    EXPECT_EQ(ARStream::Cap_OtherSize, ARStream::GetCapabilities(640, 360));
    EXPECT_EQ(ARStream::Cap_OtherSize, ARStream::GetCapabilities(320, 240));
    EXPECT_TRUE(m_kLog.Log().kEntries.empty());

    // A camera that does not open: 320 x 240 is tried once, other sizes
    // twice.
    kCamera->bFailOpen = true;
    // Resets the counter so only the attempts below are counted.
    kCamera->iOpenAttempts = 0;
    EXPECT_EQ(ARStream::Cap_None, ARStream::GetCapabilities(320, 240));
    EXPECT_EQ(1, kCamera->iOpenAttempts.load());
    EXPECT_EQ(ARStream::Cap_None, ARStream::GetCapabilities(640, 360));
    // 640x360 adds two attempts to the one for 320x240, giving 3.
    EXPECT_EQ(3, kCamera->iOpenAttempts.load());
}
}
