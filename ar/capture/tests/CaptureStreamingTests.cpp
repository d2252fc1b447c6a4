// The capture graph with its streaming thread on the synthetic camera:
// numbering, the newest frame, lending under a running thread, closing
// while streaming, failing and short frames, device choice and sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "CaptureTestSupport.h"
#include "KxCaptureGraph.h"
#include "SyntheticCameraTest.h"

using namespace KxCapture;

namespace
{
// Synthetic devices only, each registered under a name of its own.
class NoSystemCameras : public CaptureTest::SyntheticCameraTest
{
protected:
    // Registers a device whose display name is "synthetic:" plus the name and whose friendly name
    // is "Synthetic " plus the name. Its modes keep the order given. The shared pointer is
    // returned so a test can set switches such as bFailOpen, iFailAfter or iShortEvery, and read
    // counters such as iOpenAttempts, after registering.
    SyntheticDevicePtr AddDevice(const std::string& rkName, std::vector<SyntheticMode> kModes,
        bool bPaced = true)
    {
        SyntheticDevicePtr kDevice = std::make_shared<SyntheticDevice>();
        kDevice->kDisplayName = "synthetic:" + rkName;
        kDevice->kFriendlyName = "Synthetic " + rkName;
        kDevice->kModes = kModes;
        kDevice->bPaced = bPaced;
        RegisterSyntheticDevice(kDevice);
        return kDevice;
    }

    // Builds the text that CaptureOpen and BuildFromXmlText parse. The attributes go on the camera
    // element, and the pixel-format element sits inside pixel_format.
    static std::string CameraDesc(const std::string& rkAttributes, const std::string& rkPixel)
    {
        return "<?xml version=\"1.0\"?><kxvid_input><camera " + rkAttributes + "><pixel_format>"
            + rkPixel + "</pixel_format></camera></kxvid_input>";
    }
};

// Both names alias the same fixture; they only split the tests into two suites.
typedef NoSystemCameras CaptureDevices;
typedef NoSystemCameras CaptureStreaming;

TEST_F(CaptureDevices, NoCameraFailsClearly)
{
    // No device is registered here, so each entry point fails: null handles for a null or a valid
    // text, -1 from close and start on null, and a null grab.
    CaptureDevice kDevice;
    EXPECT_EQ(E_FAIL, FindCaptureDevice(nullptr, false, nullptr, kDevice));
    EXPECT_EQ(nullptr, CaptureOpen(nullptr));
    EXPECT_EQ(nullptr, CaptureOpen(CameraDesc("", "<RGB24/>").c_str()));
    EXPECT_EQ(-1, CaptureClose(nullptr));
    EXPECT_EQ(-1, CaptureStart(nullptr));
    EXPECT_EQ(nullptr, CaptureGrabFrame(nullptr));
}

TEST_F(CaptureDevices, GraphTextsAreParsedBeforeTheBuiltCheck)
{
    GraphManager kGraph;
    // Before a build, a null text, a malformed text and a well-formed text without a camera all
    // give E_INVALIDARG and leave the graph unbuilt.
    EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlText(nullptr));
    EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlText("<kxvid_input><camera>"));
    EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlText("<kxvid_input/>"));
    EXPECT_FALSE(kGraph.IsBuilt());

    AddDevice("a", {{64, 48, 30.0}});
    ASSERT_EQ(S_OK, kGraph.BuildFromXmlText(CameraDesc("", "<RGB24/>").c_str()));
    ASSERT_TRUE(kGraph.IsBuilt());
    // A built graph still refuses a text that does not parse as such, and
    // refuses any well-formed one, valid or not, as a second build.
    EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlText("<kxvid_input><camera>"));
    EXPECT_EQ(E_FAIL, kGraph.BuildFromXmlText("<kxvid_input/>"));
    EXPECT_EQ(E_FAIL, kGraph.BuildFromXmlText(CameraDesc("", "<RGB24/>").c_str()));
}

TEST_F(CaptureDevices, ChoosesByDisplayOrFriendlyNameElseTheFirst)
{
    AddDevice("a", {{64, 48, 30.0}});
    AddDevice("b", {{32, 24, 30.0}});
    struct Case
    {
        const char* acPattern;
        bool bDisplay;
        const char* acIeee;
        const char* acExpected;
    };
    // A null, empty or unmatched pattern falls back to the first registered device. A friendly
    // name matches when bDisplay is false; with bDisplay true the pattern is compared against
    // display names. An IEEE id with no such device falls back to the first device whatever the
    // pattern, in either letter case.
    const Case akCases[] =
    {
        {nullptr, false, nullptr, "synthetic:a"},
        {"", false, nullptr, "synthetic:a"},
        {"Synthetic b", false, nullptr, "synthetic:b"},
        {"synthetic:b", true, nullptr, "synthetic:b"},
        {"Synthetic b", true, nullptr, "synthetic:a"},   // display names differ
        {"nothing", false, nullptr, "synthetic:a"},
        {"Synthetic b", false, "8000abc", "synthetic:a"}, // no IEEE 1394 device here
        {"Synthetic b", false, "8000ABC", "synthetic:a"},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acPattern ? rkCase.acPattern : "(none)");
        CaptureDevice kDevice;
        // Every case answers S_OK: no match means the fallback, not a failure.
        ASSERT_EQ(S_OK, FindCaptureDevice(rkCase.acPattern, rkCase.bDisplay, rkCase.acIeee, kDevice));
        EXPECT_EQ(rkCase.acExpected, kDevice.kDisplayName);
    }
}

TEST_F(CaptureDevices, FormatRequestPicksTheFirstMatchingModeElseKeepsTheCurrent)
{
    AddDevice("cam", {{640, 480, 30.0}, {320, 240, 30.0}, {320, 240, 29.97}, {160, 120, 15.0}});
    struct Case
    {
        const char* acAttributes;
        int iWidth;
        int iHeight;
        double dRate;
    };
    // Modes are tried in listed order, and the first one matching every given attribute wins, so
    // 320 × 240 alone picks rate 30. A width of 0 is ignored, giving 160 × 120. When nothing
    // matches, as with 320 at rate 25, the first mode, 640 × 480 at 30, stays.
    const Case akCases[] =
    {
        {"", 640, 480, 30.0},
        {"frame_width=\"320\" frame_height=\"240\"", 320, 240, 30.0},
        {"frame_width=\"320\" frame_rate=\"29.97\"", 320, 240, 29.97},
        {"frame_rate=\"15\"", 160, 120, 15.0},
        {"frame_width=\"0\" frame_height=\"120\"", 160, 120, 15.0},
        {"frame_width=\"800\" frame_height=\"600\"", 640, 480, 30.0},
        {"frame_width=\"320\" frame_rate=\"25\"", 640, 480, 30.0},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acAttributes);
        CaptureHandle* pkHandle = CaptureOpen(CameraDesc(rkCase.acAttributes, "<RGB24/>").c_str());
        ASSERT_NE(nullptr, pkHandle);
        int iWidth = 0, iHeight = 0;
        double dRate = 0.0;
        // Reports the connected mode and answers 0 on success.
        EXPECT_EQ(0, CaptureGetFormat(pkHandle->pkGraph, &iWidth, &iHeight, &dRate));
        EXPECT_EQ(rkCase.iWidth, iWidth);
        EXPECT_EQ(rkCase.iHeight, iHeight);
        EXPECT_DOUBLE_EQ(rkCase.dRate, dRate);
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureDevices, PixelFormatRequestsGiveTheirLayout)
{
    AddDevice("cam", {{16, 8, 30.0}});
    struct Case
    {
        const char* acElement;
        PixelFormat eConnected;
    };
    // BGR32 and QUERY both connect as RGB24. Every format must also stream, as shown by a start, a
    // first sample and a non-null grab.
    const Case akCases[] =
    {
        {"<RGB24/>", PIXELFORMAT_RGB24},
        {"<RGB32/>", PIXELFORMAT_RGB32},
        {"<BGR32/>", PIXELFORMAT_RGB24},
        {"<QUERY/>", PIXELFORMAT_RGB24},
        {"<YUY2/>", PIXELFORMAT_YUY2},
        {"<UYVY/>", PIXELFORMAT_UYVY},
        {"<RGB565/>", PIXELFORMAT_RGB565},
        {"<RGB555/>", PIXELFORMAT_RGB555},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acElement);
        CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", rkCase.acElement).c_str());
        ASSERT_NE(nullptr, pkHandle);
        EXPECT_EQ(rkCase.eConnected, pkHandle->pkGraph->GetPixelFormat());
        ASSERT_EQ(0, CaptureStart(pkHandle));
        // WaitForSample(n) returns true once the counter exceeds n. With 0, that means the first
        // numbered sample has arrived.
        ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(0, 5000));
        EXPECT_NE(nullptr, CaptureGrabFrame(pkHandle));
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureDevices, BusyDeviceFailsToOpen)
{
    SyntheticDevicePtr kDevice = AddDevice("busy", {{32, 24, 30.0}});
    kDevice->bFailOpen = true;
    EXPECT_EQ(nullptr, CaptureOpen(CameraDesc("", "<RGB32/>").c_str()));
    // The open was tried exactly once, with no retry.
    EXPECT_EQ(1, kDevice->iOpenAttempts.load());
}

TEST_F(CaptureDevices, SystemEnumerationCopesWithAnyMachine)
{
    // Whatever /dev holds (usually no camera in a build machine), listing
    // and opening the first node either works or fails cleanly.
    SetV4L2DeviceFolder("/dev");
    std::vector<V4L2DeviceInfo> kDevices = EnumerateV4L2Devices();
    for (const V4L2DeviceInfo& rkDevice : kDevices)
    {
        EXPECT_EQ(0u, rkDevice.kPath.rfind("/dev/video", 0));
    }
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB32/>").c_str());
    if (kDevices.empty())
    {
        EXPECT_EQ(nullptr, pkHandle);
    }
    CaptureClose(pkHandle);
    // A folder that does not exist lists nothing.
    SetV4L2DeviceFolder("/nonexistent-folder");
    EXPECT_TRUE(EnumerateV4L2Devices().empty());
}

TEST_F(CaptureStreaming, GrabBeforeTheFirstSampleIsNullThenNumberedFrames)
{
    AddDevice("cam", {{32, 24, 200.0}});
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    EXPECT_EQ(nullptr, CaptureGrabFrame(pkHandle)) << "not running yet";
    ASSERT_EQ(0, CaptureStart(pkHandle));
    // Counter above 2 means at least three samples have been filed before the loop starts.
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(2, 5000));

    // Bottom row first: memory row r is picture row 23 - r (green = row).
    int iPrevious = -1;
    int iPreviousNumber = 0;
    for (int i = 0; i < 5; ++i)
    {
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        // Waits for a sample newer than the counter just read, so each grab lends a fresh frame.
        // Each grab also gives back the previous lend, whose record is in kLent and llLentStart.
        ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(iCounter, 5000));
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        ASSERT_NE(nullptr, pucFrame);
        EXPECT_GT(pkHandle->kLent.iNumber, iPreviousNumber);
        iPreviousNumber = pkHandle->kLent.iNumber;
        // RGB24 without a flip stores the bottom row first, so memory row 23 is the picture's top
        // row, which carries the frame number. iPrevious starts at -1 because source frames count
        // from 0.
        const unsigned char* pucTopRow = pucFrame + 23 * 32 * 3;
        int iFrame = SyntheticFrameNumber(pucTopRow);
        EXPECT_GT(iFrame, iPrevious);
        EXPECT_EQ(iFrame, pkHandle->llLentStart) << "media time is the source's frame";
        iPrevious = iFrame;
        // Green of memory row 0 is picture row 23. In the top row, green of pixel 1 is 0 and byte
        // 0 of pixel 5 holds its column, 5.
        EXPECT_EQ(23, pucFrame[1]);
        EXPECT_EQ(0, pucTopRow[3 * 1 + 1]);
        EXPECT_EQ(5, pucTopRow[3 * 5 + 0]);
    }
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, DefaultDescriptionTurnsFramesTopRowFirst)
{
    AddDevice("cam", {{32, 24, 200.0}});
    CaptureHandle* pkHandle = CaptureOpen(nullptr);
    ASSERT_NE(nullptr, pkHandle);
    // A null description gives RGB32 with a vertical flip, so memory row 0 is the top row. Byte 3
    // of each pixel is 255.
    EXPECT_EQ(PIXELFORMAT_RGB32, pkHandle->pkGraph->GetPixelFormat());
    EXPECT_TRUE(pkHandle->pkGraph->GetFlipV());
    ASSERT_EQ(0, CaptureStart(pkHandle));
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(0, 5000));
    const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
    ASSERT_NE(nullptr, pucFrame);
    // Memory row 0 is the picture's top row (green 0), with its number.
    EXPECT_EQ(pkHandle->llLentStart, SyntheticFrameNumber(pucFrame));
    EXPECT_EQ(0, pucFrame[4 * 1 + 1]);
    EXPECT_EQ(255, pucFrame[4 * 1 + 3]);
    EXPECT_EQ(23, pucFrame[23 * 32 * 4 + 1]);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, HorizontalFlipMirrorsEachRow)
{
    AddDevice("cam", {{32, 24, 200.0}});
    // Only a horizontal flip is asked for, so rows keep the bottom-first order and only the
    // columns reverse.
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB32 flip_h=\"true\"/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(0, 5000));
    const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
    ASSERT_NE(nullptr, pucFrame);
    // Memory row 0 is the bottom row (green 23); column c shows x = 31 - c.
    EXPECT_EQ(23, pucFrame[1]);
    EXPECT_EQ(31, pucFrame[0]);
    EXPECT_EQ(0, pucFrame[31 * 4 + 0]);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, LentFrameIsNeverWrittenWhileTheThreadRuns)
{
    // An unpaced device at rate 0 delivers as fast as the thread reads, which keeps the streaming
    // thread busy while a frame is lent.
    SyntheticDevicePtr kDevice = AddDevice("cam", {{64, 48, 0.0}}, false);
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB32/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    GraphManager* pkGraph = pkHandle->pkGraph;
    EXPECT_EQ(9, pkGraph->GetBufferCount());
    ASSERT_EQ(0, CaptureStart(pkHandle));
    ASSERT_TRUE(pkGraph->WaitForSample(0, 5000));

    for (int iRound = 0; iRound < 20; ++iRound)
    {
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        ASSERT_NE(nullptr, pucFrame);
        std::vector<unsigned char> kCopy(pucFrame, pucFrame + 64 * 48 * 4);
        int iCounter = pkGraph->GetSampleCounter();
        // Returns once the counter passes iCounter + 5, so several newer samples have gone through
        // the pool while this frame stayed lent.
        ASSERT_TRUE(pkGraph->WaitForSample(iCounter + 5, 5000));
        // Five newer samples went by; the borrowed one is untouched and the
        // store keeps only it and the newest.
        ASSERT_EQ(0, std::memcmp(kCopy.data(), pucFrame, kCopy.size())) << "round " << iRound;
        EXPECT_LE(pkGraph->GetStoredSampleCount(), 2);
        const unsigned char* pucNext = CaptureGrabFrame(pkHandle);
        ASSERT_NE(nullptr, pucNext);
        // (The first frame was given back by this grab: only its copy is
        // read.)
        EXPECT_GT(SyntheticFrameNumber(pucNext + 47 * 64 * 4), SyntheticFrameNumber(kCopy.data() + 47 * 64 * 4));
    }
    // Twenty rounds of at least five new samples each mean that more than a hundred frames were
    // delivered.
    EXPECT_GT(kDevice->iFramesDelivered.load(), 100);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, ClosingWhileStreamingNeverDeadlocks)
{
    AddDevice("fast", {{160, 120, 0.0}}, false);
    // Forty open/close cycles run under a watchdog so that a hang fails the test instead of
    // stalling it.
    CaptureTest::Watchdog kWatchdog(60, "open/close cycles");
    for (int i = 0; i < 40; ++i)
    {
        CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB32 flip_v=\"true\"/>").c_str());
        ASSERT_NE(nullptr, pkHandle);
        ASSERT_EQ(0, CaptureStart(pkHandle));
        // Varying the wait with i % 3 closes the graph after one, two or three samples, at
        // different points in the stream.
        ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(i % 3, 5000));
        if (i % 2 == 0)
        {
            ASSERT_NE(nullptr, CaptureGrabFrame(pkHandle)); // closed while lent
        }
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureStreaming, VanishingDeviceKeepsTheLastFrameAndReportsOnce)
{
    SyntheticDevicePtr kDevice = AddDevice("cam", {{32, 24, 0.0}}, false);
    // Frames 0 to 2 arrive, then the source fails. The counter stops at 3, so waiting for a fourth
    // sample times out.
    kDevice->iFailAfter = 3;
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(2, 5000));
    EXPECT_FALSE(pkHandle->pkGraph->WaitForSample(3, 200));

    int iLevel = 0;
    std::string kMessage;
    // The thread records the failure right after the last frame.
    for (int i = 0; i < 500 && !pkHandle->pkGraph->TakeFault(iLevel, kMessage); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(3, iLevel);
    EXPECT_NE(std::string::npos, kMessage.find("synthetic:cam"));
    EXPECT_FALSE(pkHandle->pkGraph->TakeFault(iLevel, kMessage));

    // Twice with nothing new: the same frame.
    const unsigned char* pucFirst = CaptureGrabFrame(pkHandle);
    ASSERT_NE(nullptr, pucFirst);
    // The second grab gives back the first lend and lends the same sample again: same pointer, one
    // stored entry, and the last frame is 2.
    EXPECT_EQ(pucFirst, CaptureGrabFrame(pkHandle));
    EXPECT_EQ(1, pkHandle->pkGraph->GetStoredSampleCount());
    EXPECT_EQ(2, SyntheticFrameNumber(pucFirst + 23 * 32 * 3));
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, ShortFramesAreDroppedAndCounted)
{
    SyntheticDevicePtr kDevice = AddDevice("cam", {{32, 24, 0.0}}, false);
    // Short frames are dropped unnumbered, so only odd source frames are lent. The vertical flip
    // puts the numbered top row at memory row 0.
    kDevice->iShortEvery = 2; // frames 0, 2, 4, ... arrive short
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB32 flip_v=\"true\"/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));
    for (int i = 0; i < 10; ++i)
    {
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(iCounter, 5000));
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        ASSERT_NE(nullptr, pucFrame);
        EXPECT_EQ(1, SyntheticFrameNumber(pucFrame) % 2);
    }
    int iLevel = 0;
    std::string kMessage;
    // The dropped frames leave a level-2 fault, as in the store test.
    ASSERT_TRUE(pkHandle->pkGraph->TakeFault(iLevel, kMessage));
    EXPECT_EQ(2, iLevel);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureStreaming, CameraControlsMapToTheDevice)
{
    AddDevice("cam", {{32, 24, 30.0}});
    CaptureHandle* pkHandle = CaptureOpen(CameraDesc("", "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    GraphManager* pkGraph = pkHandle->pkGraph;

    long lValue = 0;
    bool bAuto = true;
    // Interface 1, property 0 is brightness (control 7).
    ASSERT_EQ(S_OK, pkGraph->GetProperty(0, 1, &lValue, &bAuto));
    EXPECT_EQ(128, lValue);
    EXPECT_FALSE(bAuto);
    // Interfaces 0 and 1 exist, each with a bounded set of properties. Property 2 of interface 0
    // is known but unsupported by the device, while indices outside the sets are invalid.
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, pkGraph->GetProperty(2, 0, &lValue, &bAuto)) << "no roll";
    EXPECT_EQ(E_INVALIDARG, pkGraph->GetProperty(7, 0, &lValue, &bAuto));
    EXPECT_EQ(E_INVALIDARG, pkGraph->GetProperty(10, 1, &lValue, &bAuto));
    EXPECT_EQ(E_INVALIDARG, pkGraph->GetProperty(0, 2, &lValue, &bAuto));

    // In these calls, control c below 7 maps to interface 0, property c, and c from 7 up maps to
    // interface 1, property c − 7 (for example 16 gives property 9). Values are truncated toward
    // zero, so 200.9 gives 200 and −6.9 gives −6.
    EXPECT_TRUE(CaptureSetCameraProperty(pkGraph, 200.9, 7, false));
    ASSERT_EQ(S_OK, pkGraph->GetProperty(0, 1, &lValue, &bAuto));
    EXPECT_EQ(200, lValue) << "values are truncated";
    EXPECT_TRUE(CaptureSetCameraProperty(pkGraph, -6.9, 4, false));
    ASSERT_EQ(S_OK, pkGraph->GetProperty(4, 0, &lValue, &bAuto));
    EXPECT_EQ(-6, lValue);
    EXPECT_TRUE(CaptureSetCameraProperty(pkGraph, 0.0, 16, true));
    ASSERT_EQ(S_OK, pkGraph->GetProperty(9, 1, &lValue, &bAuto));
    EXPECT_TRUE(bAuto);
    EXPECT_FALSE(CaptureSetCameraProperty(pkGraph, 0.0, 8, true)) << "contrast has no automatic mode";
    // A value too large is refused, as is control 17 (property 10, which does not exist) and a
    // null graph.
    EXPECT_FALSE(CaptureSetCameraProperty(pkGraph, 1e12, 7, false));
    EXPECT_FALSE(CaptureSetCameraProperty(pkGraph, 1.0, 17, false));
    EXPECT_FALSE(CaptureSetCameraProperty(nullptr, 1.0, 7, false));

    long lMin = 0, lMax = 0, lStep = 0, lDefault = 0, lCaps = 0;
    // Control 14 reports its range, step, default and caps; control 13 has none.
    ASSERT_TRUE(pkGraph->GetPropertyRange(14, &lMin, &lMax, &lStep, &lDefault, &lCaps));
    EXPECT_EQ(2800, lMin);
    EXPECT_EQ(6500, lMax);
    EXPECT_EQ(10, lStep);
    EXPECT_EQ(4600, lDefault);
    EXPECT_EQ(3, lCaps);
    EXPECT_FALSE(pkGraph->GetPropertyRange(13, &lMin, &lMax, &lStep, &lDefault, &lCaps));

    // Resetting restores the default, 128. Resetting all properties also clears the automatic mode
    // set on property 9 of interface 1.
    EXPECT_EQ(S_OK, pkGraph->ResetProperty(0, false, 1));
    ASSERT_EQ(S_OK, pkGraph->GetProperty(0, 1, &lValue, &bAuto));
    EXPECT_EQ(128, lValue);
    EXPECT_EQ(S_OK, pkGraph->ResetAllProperties(false));
    ASSERT_EQ(S_OK, pkGraph->GetProperty(9, 1, &lValue, &bAuto));
    EXPECT_FALSE(bAuto);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}
}
