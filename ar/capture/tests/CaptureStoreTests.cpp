// The sample store of the capture graph, driven without its streaming
// thread: numbering, lending without copies, release rules, flips and the
// guard against short samples.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "KxCaptureGraph.h"

using namespace KxCapture;

namespace
{
// A source of a fixed format that never delivers by itself: the tests hand
// samples to the callback.
class FixedSource : public CaptureSource
{
public:
    // Fills in the format the graph reads when it is built. The sample size is width × height ×
    // bytes per pixel, and the fixture's m_uiSize uses the same formula, so every sample Deliver
    // sends counts as full length.
    FixedSource(int iWidth, int iHeight, PixelFormat eFormat)
    {
        m_kFormat.iWidth = iWidth;
        m_kFormat.iHeight = iHeight;
        m_kFormat.dRate = 30.0;
        m_kFormat.ePixelFormat = eFormat;
        m_kFormat.uiSampleSize = static_cast<size_t>(iWidth) * iHeight * GetPixelFormatBytes(eFormat);
    }
    const ConnectedFormat& GetFormat() const override { return m_kFormat; }
    const std::string& GetName() const override { return m_kName; }
    bool Start() override { return true; }
    void Stop() override {}
    // Read always answers READ_NONE, so this source never produces a sample by itself. Samples
    // reach the graph only through SampleCB.
    ReadStatus Read(unsigned char*, size_t, int64_t&, size_t&) override { return READ_NONE; }

private:
    ConnectedFormat m_kFormat;
    std::string m_kName = "fixed";
};

// Owns its own allocator and calls SampleCB directly from the test thread, so each test decides
// exactly when a sample arrives and how many references are out.
class SampleStore : public ::testing::Test
{
protected:
    // Sizes the allocator to the graph's BUFFER_COUNT buffers of one frame each and commits it
    // before building and starting the graph. To call it again, first reset the graph and decommit
    // the allocator, as FlipsRgb32InPlace does. A failed ASSERT here returns only from Build, not
    // from the test.
    void Build(int iWidth, int iHeight, PixelFormat eFormat, bool bFlipH = false, bool bFlipV = false)
    {
        CaptureDesc kDesc;
        kDesc.ePixelFormat = eFormat;
        kDesc.bFlipH = bFlipH;
        kDesc.bFlipV = bFlipV;
        m_iWidth = iWidth;
        m_iHeight = iHeight;
        m_uiSize = static_cast<size_t>(iWidth) * iHeight * GetPixelFormatBytes(eFormat);
        ASSERT_EQ(S_OK, m_kAllocator.SetProperties(GraphManager::BUFFER_COUNT, m_uiSize));
        ASSERT_EQ(S_OK, m_kAllocator.Commit());
        m_pkGraph.reset(new GraphManager());
        ASSERT_EQ(S_OK, m_pkGraph->BuildFromSource(
            std::unique_ptr<CaptureSource>(new FixedSource(iWidth, iHeight, eFormat)), kDesc));
        ASSERT_EQ(S_OK, m_pkGraph->StartSampling());
    }

    // The graph is destroyed first so that it drops every sample it stores or lends. Only after
    // that must the allocator show zero outstanding buffers. Any reference still held by the graph
    // or by a test then shows up as a leak.
    void TearDown() override
    {
        m_pkGraph.reset();
        EXPECT_EQ(0, m_kAllocator.GetOutstanding()) << "a sample reference leaked";
    }

    // Delivers one sample whose 32-bit words count up from a base.
    CaptureSample* Deliver(uint32_t uiBase, size_t uiLength = 0)
    {
        // Yields null when no buffer is free. The EXPECT records that failure and the caller gets
        // null.
        CaptureSample* pkSample = m_kAllocator.GetBuffer(0);
        EXPECT_NE(nullptr, pkSample);
        if (!pkSample)
        {
            return nullptr;
        }
        uint32_t* puiWords = reinterpret_cast<uint32_t*>(pkSample->GetPointer());
        // Word i holds base + i, and the media time is also the base. Deliver(100) therefore
        // yields a start time of 100 and a first word of 100, which ties pixels to start times.
        for (size_t i = 0; i < m_uiSize / 4; ++i)
        {
            puiWords[i] = uiBase + static_cast<uint32_t>(i);
        }
        pkSample->SetMediaTime(uiBase);
        // A length of 0 means full size. A nonzero length lets a test send a short sample.
        pkSample->SetActualDataLength(uiLength ? uiLength : m_uiSize);
        m_pkGraph->SampleCB(0.0, pkSample);
        // The streaming thread lets its own reference go after the callback.
        pkSample->Release();
        // After the Release above, the test holds no reference. The pointer is only compared or
        // read while the graph still stores that sample.
        return pkSample;
    }

    int m_iWidth = 0;
    int m_iHeight = 0;
    size_t m_uiSize = 0;
    SampleAllocator m_kAllocator;
    std::unique_ptr<GraphManager> m_pkGraph;
};

TEST_F(SampleStore, NumbersSamplesAndLendsTheNewestWithoutCopy)
{
    Build(8, 4, PIXELFORMAT_RGB32);
    LentSample kRecord = {0, 0};
    void* pvPixels = nullptr;
    // Before any delivery, acquiring fails with E_INVALIDARG and the counter reads 0. Numbering
    // then starts at 1 with the first filed sample.
    EXPECT_EQ(E_INVALIDARG, m_pkGraph->AcquireLatestSample(&kRecord, &pvPixels, nullptr));
    EXPECT_EQ(0, m_pkGraph->GetSampleCounter());

    CaptureSample* pkFirst = Deliver(100);
    EXPECT_EQ(1, m_pkGraph->GetSampleCounter());
    int64_t llStart = -1;
    // The pixel and start-time outputs are optional: later calls pass null for either one.
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, &pvPixels, &llStart));
    EXPECT_EQ(1, kRecord.iNumber);
    EXPECT_EQ(100, llStart);
    EXPECT_EQ(pkFirst->GetPointer(), pvPixels) << "the consumer reads the sample itself";

    // Given back and lent again with nothing new: the same sample, one entry.
    m_pkGraph->ReleaseSample(kRecord, false);
    void* pvAgain = nullptr;
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, &pvAgain, nullptr));
    EXPECT_EQ(pvPixels, pvAgain);
    EXPECT_EQ(1, m_pkGraph->GetStoredSampleCount());
    m_pkGraph->ReleaseSample(kRecord, false);

    Deliver(200);
    Deliver(300);
    EXPECT_EQ(3, m_pkGraph->GetSampleCounter());
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, nullptr, &llStart));
    EXPECT_EQ(3, kRecord.iNumber);
    EXPECT_EQ(300, llStart);
    // The forced flag is used here to end the lend. Either kind of return satisfies the leak check
    // in TearDown.
    m_pkGraph->ReleaseSample(kRecord, true);
}

TEST_F(SampleStore, LentSampleSurvivesUntilTheCallbackAfterItsReturn)
{
    Build(8, 4, PIXELFORMAT_RGB24);
    Deliver(10);
    LentSample kRecord = {0, 0};
    void* pvLent = nullptr;
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, &pvLent, nullptr));
    std::vector<unsigned char> kCopy(static_cast<unsigned char*>(pvLent),
        static_cast<unsigned char*>(pvLent) + m_uiSize);

    // Twenty deliveries cycle through the allocator's BUFFER_COUNT buffers many times. If the lent
    // buffer were reused, its bytes would no longer match the copy.
    for (uint32_t i = 0; i < 20; ++i)
    {
        Deliver(1000 + 100 * i);
    }
    // The newest plus the lent one; the lent buffer was never reused.
    EXPECT_EQ(2, m_pkGraph->GetStoredSampleCount());
    EXPECT_EQ(2, m_kAllocator.GetOutstanding());
    EXPECT_EQ(0, std::memcmp(kCopy.data(), pvLent, m_uiSize));

    m_pkGraph->ReleaseSample(kRecord, false);
    EXPECT_EQ(2, m_pkGraph->GetStoredSampleCount()) << "released only at the next callback";
    Deliver(5000);
    EXPECT_EQ(1, m_pkGraph->GetStoredSampleCount());
    EXPECT_EQ(1, m_kAllocator.GetOutstanding());
}

TEST_F(SampleStore, ForcedReturnClearsEveryLend)
{
    Build(4, 4, PIXELFORMAT_RGB32);
    Deliver(1);
    LentSample kRecord = {0, 0};
    // Acquiring the same newest sample twice makes two lends on one stored entry.
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, nullptr, nullptr));
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, nullptr, nullptr));
    // One ordinary return leaves one lend: the sample stays.
    m_pkGraph->ReleaseSample(kRecord, false);
    Deliver(2);
    EXPECT_EQ(2, m_pkGraph->GetStoredSampleCount());
    // A forced return ends both.
    LentSample kFirst = {1, 1};
    m_pkGraph->ReleaseSample(kFirst, true);
    Deliver(3);
    EXPECT_EQ(1, m_pkGraph->GetStoredSampleCount());
    // Returning an unknown record does nothing.
    LentSample kUnknown = {77, 0};
    EXPECT_EQ(S_OK, m_pkGraph->ReleaseSample(kUnknown, false));
}

TEST_F(SampleStore, ShortSampleIsDroppedAndReported)
{
    Build(8, 4, PIXELFORMAT_RGB32, false, true);
    Deliver(1);
    // The sample is half the expected length, so it is rejected before numbering. The counter, and
    // the start time of the newest sample, stay those of Deliver(1).
    CaptureSample* pkShort = Deliver(2, m_uiSize / 2);
    (void)pkShort;
    EXPECT_EQ(1, m_pkGraph->GetSampleCounter()) << "a short sample is not filed";
    LentSample kRecord = {0, 0};
    int64_t llStart = 0;
    ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, nullptr, &llStart));
    EXPECT_EQ(1, llStart);
    m_pkGraph->ReleaseSample(kRecord, true);

    int iLevel = 0;
    std::string kMessage;
    // TakeFault hands over the pending fault and clears it, so the second call finds nothing.
    ASSERT_TRUE(m_pkGraph->TakeFault(iLevel, kMessage));
    EXPECT_EQ(2, iLevel);
    EXPECT_NE(std::string::npos, kMessage.find("1 malformed"));
    EXPECT_FALSE(m_pkGraph->TakeFault(iLevel, kMessage)) << "reported once";
}

// Pixel i of a 4 x 3 picture holds i; each flip moves it as the table says.
TEST_F(SampleStore, FlipsRgb32InPlace)
{
    // Vertical flip swaps rows 0 and 2 and keeps row 1, so pixel 0 receives 8. Horizontal flip
    // reverses each row of four, so pixel 0 receives 3.
    struct Case
    {
        bool bFlipH;
        bool bFlipV;
        uint32_t auiExpected[12];
    };
    const Case akCases[] =
    {
        {false, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {false, true, {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3}},
        {true, false, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
        {true, true, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(testing::Message() << "flip_h " << rkCase.bFlipH << " flip_v " << rkCase.bFlipV);
        // Each case starts over. The graph goes first, then Decommit, so that Build's
        // SetProperties and Commit can run again on the same allocator.
        m_pkGraph.reset();
        m_kAllocator.Decommit();
        Build(4, 3, PIXELFORMAT_RGB32, rkCase.bFlipH, rkCase.bFlipV);
        // Base 0 puts i in word i, which is pixel i for RGB32. The lent buffer therefore shows the
        // flip done in place on the stored sample.
        Deliver(0);
        LentSample kRecord = {0, 0};
        void* pvPixels = nullptr;
        ASSERT_EQ(S_OK, m_pkGraph->AcquireLatestSample(&kRecord, &pvPixels, nullptr));
        const uint32_t* puiPixels = static_cast<const uint32_t*>(pvPixels);
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ(rkCase.auiExpected[i], puiPixels[i]) << "pixel " << i;
        }
        m_pkGraph->ReleaseSample(kRecord, true);
    }

    // An odd number of rows keeps the middle row; the flips are only for
    // RGB32.
    uint32_t auiOdd[3] = {1, 2, 3};
    // Called directly without a graph. The outer words swap and the middle one stays, as the
    // expectations below check.
    GraphManager::FlipImageInPlace(false, 3, auiOdd, 1, true);
    EXPECT_EQ(3u, auiOdd[0]);
    EXPECT_EQ(2u, auiOdd[1]);
    EXPECT_EQ(1u, auiOdd[2]);
}

// Uses its own graph, so the fixture's m_pkGraph stays null and the allocator stays at zero
// outstanding for TearDown.
TEST_F(SampleStore, Rgb24NeverFlips)
{
    CaptureDesc kDesc;
    kDesc.ePixelFormat = PIXELFORMAT_RGB24;
    kDesc.bFlipV = true; // as a reader could never set it, still ignored
    GraphManager kGraph;
    ASSERT_EQ(S_OK, kGraph.BuildFromSource(
        std::unique_ptr<CaptureSource>(new FixedSource(4, 2, PIXELFORMAT_RGB24)), kDesc));
    // The RGB24 graph reports no vertical flip even though the description asked for one.
    EXPECT_FALSE(kGraph.GetFlipV());
    EXPECT_EQ(E_FAIL, kGraph.BuildFromSource(
        std::unique_ptr<CaptureSource>(new FixedSource(4, 2, PIXELFORMAT_RGB24)), kDesc))
        << "a graph is built once";
    // TearDown succeeds once. The second call finds nothing built and fails.
    EXPECT_EQ(S_OK, kGraph.TearDown());
    EXPECT_EQ(E_FAIL, kGraph.TearDown());
}

TEST_F(SampleStore, NineBuffersAndCameraLikePositions)
{
    Build(4, 4, PIXELFORMAT_RGB24);
    EXPECT_EQ(9, m_pkGraph->GetBufferCount());
    int iStop = 0;
    // Without a position the answer is -1, and the stop value is set to -1 as well. The free
    // function gives the same answer for a null graph.
    EXPECT_EQ(-1, m_pkGraph->GetPosition(&iStop));
    EXPECT_EQ(-1, iStop);
    EXPECT_EQ(-1, CaptureGetPosition(nullptr, &iStop));
    EXPECT_EQ(-1, iStop);
    // Sources without controls answer none.
    long lValue = 0;
    bool bAuto = false;
    // FixedSource offers no controls, so property reads, resets and range queries all fail.
    EXPECT_EQ(E_INVALIDARG, m_pkGraph->GetProperty(0, 0, &lValue, &bAuto));
    EXPECT_EQ(E_FAIL, m_pkGraph->ResetAllProperties(false));
    EXPECT_FALSE(m_pkGraph->GetPropertyRange(7, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(FrameSizeLimit, SourcesAnnouncingHugeFramesAreRefused)
{
    struct Case
    {
        int iWidth;
        int iHeight;
        PixelFormat eFormat;
        bool bAccepted;
    };
    // 8192 × 4096 × 3 = 100663296 bytes, times 9 is 905969664, under 1073741824. With 4 bytes it
    // is 134217728, times 9 is 1207959552, which is over. 8193 × 2 is tiny yet still refused, so
    // each side is bounded as well as the total.
    const Case akCases[] =
    {
        {64, 48, PIXELFORMAT_RGB32, true},
        {3840, 2160, PIXELFORMAT_RGB32, true},
        {8192, 4096, PIXELFORMAT_RGB24, true},    // 9 x 100 MB
        {8192, 4096, PIXELFORMAT_RGB32, false},   // 9 x 134 MB: beyond 1 GiB
        {8192, 8192, PIXELFORMAT_YUY2, false},
        {8193, 2, PIXELFORMAT_RGB24, false},
        {2, 8193, PIXELFORMAT_RGB24, false},
        {16000, 16000, PIXELFORMAT_RGB32, false},
        {65535, 65535, PIXELFORMAT_RGB32, false},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(std::to_string(rkCase.iWidth) + "x" + std::to_string(rkCase.iHeight)
            + " " + g_aacPixelFormatNames[rkCase.eFormat]);
        CaptureDesc kDesc;
        kDesc.ePixelFormat = rkCase.eFormat;
        GraphManager kGraph;
        // Building takes no sample memory yet; only the answer is checked.
        EXPECT_EQ(rkCase.bAccepted ? S_OK : E_FAIL, kGraph.BuildFromSource(
            std::unique_ptr<CaptureSource>(new FixedSource(rkCase.iWidth, rkCase.iHeight,
                rkCase.eFormat)), kDesc));
        // A refused build leaves the graph unbuilt. IsFrameSizeAllowed gives the same verdict as
        // BuildFromSource for every case.
        EXPECT_EQ(rkCase.bAccepted, kGraph.IsBuilt());
        EXPECT_EQ(rkCase.bAccepted, IsFrameSizeAllowed(rkCase.iWidth, rkCase.iHeight,
            GetPixelFormatBytes(rkCase.eFormat)));
    }
}
}
