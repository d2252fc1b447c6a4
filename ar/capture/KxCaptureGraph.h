// The capture graph under KxWm4::ARStream. One graph exists per open
// stream: a source (camera or file) delivers samples on the graph's own
// streaming thread into a pool of nine buffers; the sample callback files
// each under a running number, flips it in place when the description asks
// and lets the older unlent samples go; the consumer borrows the newest
// sample without copying it and gives it back. Only ARStream (and tests)
// use this layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KxCaptureDesc.h"
#include "KxCaptureSample.h"
#include "KxCaptureSource.h"
#include "KxCaptureSynthetic.h"
#include "KxCaptureV4L2.h"

namespace KxCapture
{

// The result a camera answers for a control it does not have.
constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);

// A camera of the capture-device list: the synthetic devices first, then
// the V4L2 nodes.
struct CaptureDevice
{
    std::string kDisplayName;
    std::string kFriendlyName;
    SyntheticDevicePtr kSynthetic; // null for a V4L2 device
    V4L2DeviceInfo kV4L2;
};

std::vector<CaptureDevice> EnumerateCaptureDevices();

// Chooses a camera. With a pattern: the first device whose display name
// (bMatchDisplayName) or friendly name contains it; a friendly-name match
// also needs the IEEE 1394 identifier to match when one is given, which no
// device here has. No match, or no pattern: the first device. E_FAIL when
// there is no device at all.
HRESULT FindCaptureDevice(const char* acPattern, bool bMatchDisplayName,
    const char* acIeee1394Id, CaptureDevice& rkDevice);

}

// The record of a sample lent to the consumer.
struct LentSample
{
    int iNumber;
    int64_t llStartTime;
};

class GraphManager
{
public:
    typedef KxCapture::HRESULT HRESULT;

    enum
    {
        BUFFER_COUNT = 9
    };

    struct SampleEntry
    {
        int iUseCount;
        int64_t llStartTime;
        KxCapture::CaptureSample* pkSample;
    };

    GraphManager();
    ~GraphManager();
    GraphManager(const GraphManager&) = delete;
    GraphManager& operator=(const GraphManager&) = delete;

    // Building (once): from an XML text, an XML file (looked up in the
    // search folders when it does not load as given), a parsed document, a
    // description, or a source made by the caller. E_FAIL when built
    // before, E_INVALIDARG for an invalid description, E_FAIL when the
    // device or file cannot be opened.
    HRESULT BuildFromXmlText(const char* acText);
    HRESULT BuildFromXmlFile(const char* acPath);
    HRESULT BuildFromXml(const TiXmlDocument& rkDocument);
    HRESULT BuildFromDesc(const KxCapture::CaptureDesc& rkDesc);
    HRESULT BuildFromSource(std::unique_ptr<KxCapture::CaptureSource> kSource,
        const KxCapture::CaptureDesc& rkDesc);

    // Sets up the nine-buffer pool.
    HRESULT StartSampling();

    // Starts the source and the streaming thread (E_FAIL when not built or
    // the source does not start); Stop ends and joins the thread and stops
    // the source. Neither holds the lock while waiting for the thread.
    HRESULT Run();
    HRESULT Stop();
    bool IsRunning() const;

    // Lends the newest sample (use count + 1); E_INVALIDARG before the
    // first sample. Out-pointers may be null.
    HRESULT AcquireLatestSample(LentSample* pkRecord, void** ppvPixels, int64_t* pllStartTime);
    // A file read without reference clock runs as fast as its consumer
    // takes frames: the streaming thread reads one frame ahead and files it
    // once the newest has been lent, so no frame is read for nothing and
    // none is skipped. When the newest has been lent already, the next one
    // is on its way: this waits for it (at most iTimeoutMs, and not at all
    // on other sources, before the first sample or once the file has ended
    // or failed), so that the consumer is not handed the same frame again.
    void WaitForUnlentSample(int iTimeoutMs);
    enum
    {
        NEXT_FILE_FRAME_WAIT_MS = 100
    };
    // Gives a lent sample back: forced sets its use count to 0, otherwise
    // takes one off. A looping file that reached its end is rewound.
    HRESULT ReleaseSample(const LentSample& rkRecord, bool bForce);
    // Stops the graph and releases the source and every sample. E_FAIL
    // when not built.
    HRESULT TearDown();

    // The sample callback of the streaming thread (public so that tests
    // can drive the store without a thread).
    HRESULT SampleCB(double dTime, KxCapture::CaptureSample* pkSample);

    // Controls. Interface 0 is the camera control (properties 0 to 6),
    // interface 1 the video-processing amplifier (properties 0 to 9).
    HRESULT GetProperty(int iProperty, int iInterface, long* plValue, bool* pbAutomatic);
    bool GetPropertyRange(int iControl, long* plMin, long* plMax, long* plStep,
        long* plDefault, long* plCaps);
    HRESULT ResetProperty(int iProperty, bool bAutomatic, int iInterface);
    HRESULT ResetAllProperties(bool bAutomatic);
    bool SetCameraProperty(double dValue, int iControl, bool bAutomatic);

    // Current frame (the frame index of the sample lent last, 0 before
    // one) and stop frame (the frame count) of a file source; -1 and -1
    // for a camera.
    int GetPosition(int* piStop);

    void GetFormat(int* piWidth, int* piHeight, double* pdRate) const;
    KxCapture::PixelFormat GetPixelFormat() const;
    const std::wstring& GetSourceName() const { return m_kSourceName; }
    bool IsBuilt() const { return m_bBuilt; }
    bool GetFlipH() const { return m_bFlipH; }
    bool GetFlipV() const { return m_bFlipV; }
    bool GetLoop() const { return m_bLoop; }

    // The number of the newest sample (0 before the first) and the number of
    // samples the store holds.
    int GetSampleCounter() const;
    int GetStoredSampleCount() const;
    int GetBufferCount() const;
    // Waits (at most the given milliseconds) for a sample numbered above
    // iAfter; true when one arrived. Returns early, false, once the stream
    // has ended or failed: a looping file rewinds only when a frame is given
    // back.
    bool WaitForSample(int iAfter, int iTimeoutMs);
    // Problems of the streaming thread not yet reported: true with a level
    // (3 failure, 2 warning) and a message for the consumer to log.
    bool TakeFault(int& riLevel, std::string& rkMessage);
    // True once, when a file that is not rewound (not looping) has ended.
    bool TakeEnd();

    // Flips a 32-bit picture in place: both flips turn it by 180 degrees.
    static void FlipImageInPlace(bool bFlipH, int iRows, uint32_t* puiPixels,
        int iRowLength, bool bFlipV);

private:
    void StreamingThread();
    // Files read on demand: waits until the newest sample has been lent (or
    // the graph stops, or a seek is asked for). True when the frame read may
    // be filed.
    bool HoldUntilNewestLent();
    void ReleaseStoreLocked(bool bAll);

    mutable std::mutex m_kLock;
    std::condition_variable m_kWake;
    std::condition_variable m_kSampled;
    // Consumers waiting for a sample (under the lock): the streaming
    // thread wakes them only when there are any.
    int m_iSleepers;
    // The sample counter as last published, read without the lock.
    std::atomic<int> m_iPublished;

    int64_t m_llLastMediaStart;
    std::map<int, SampleEntry> m_kStore;
    int m_iCounter;
    // The newest sample number ever lent (0 before one), and whether the
    // streaming thread holds a read frame until the newest is lent (files
    // read on demand).
    int m_iLentNewest;
    bool m_bHolding;
    bool m_bOnDemand;
    int m_iBufferCount;
    bool m_bBuilt;

    int m_iWidth;
    int m_iHeight;
    double m_dRate;
    KxCapture::PixelFormat m_ePixelFormat;
    std::wstring m_kSourceName;
    bool m_bFlipH;
    bool m_bFlipV;
    bool m_bLoop;

    std::unique_ptr<KxCapture::CaptureSource> m_kSource;
    KxCapture::SampleAllocator m_kAllocator;
    std::thread m_kThread;
    bool m_bRunning;
    // Written under the lock; the streaming thread reads them without it
    // before each frame, and takes the lock only when one is set.
    std::atomic<bool> m_bStopping;
    std::atomic<bool> m_bEnded;
    bool m_bComplete;
    bool m_bEndReported;
    std::atomic<int64_t> m_llSeekRequest;
    int64_t m_llPosition;

    int m_iMalformed;
    int m_iMalformedReported;
    bool m_bFailed;
    bool m_bFailureReported;
    std::string m_kFailure;
};

// The handle of an open capture graph.
struct CaptureHandle
{
    GraphManager* pkGraph;
    LentSample kLent;
    int bLent;
    int64_t llLentStart;
};

// Builds a graph from a description (null: the built-in default; text
// beginning with "<?xml": XML; anything else: an XML file name) and sets up
// sampling; the graph does not run yet. Null on failure.
CaptureHandle* CaptureOpen(const char* acDescription);
// 0; -1 for a null handle or one without graph.
int CaptureClose(CaptureHandle* pkHandle);
// 0, or -1 when the handle is null or the graph does not run.
int CaptureStart(CaptureHandle* pkHandle);
// Gives the lent sample back and lends the newest one (the same one again
// when nothing newer came); null when there is none yet.
unsigned char* CaptureGrabFrame(CaptureHandle* pkHandle);
int CaptureGetFormat(GraphManager* pkGraph, int* piWidth, int* piHeight, double* pdRate);
bool CaptureSetCameraProperty(GraphManager* pkGraph, double dValue, int iControl, bool bAutomatic);
int CaptureGetPosition(GraphManager* pkGraph, int* piStop);
