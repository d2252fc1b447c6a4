/*
 * Finds and drives Linux V4L2 capture devices. EnumerateV4L2Devices scans the device folder for
 * videoN nodes that can both capture and stream. OpenV4L2Source opens one, applies a requested
 * format when the device offers it, falls back to a format this layer can decode, and maps the
 * driver's buffers. Each read polls the device, takes a filled buffer, decodes it into one BGR
 * picture held by the source, writes that into the caller's sample, and hands the buffer back to
 * the driver. Controls map the seventeen control numbers to V4L2 ids and their automatic switches,
 * under their own mutex.
 */
#include "KxCaptureV4L2.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace KxCapture
{

namespace
{
std::mutex& FolderMutex()
{
    static std::mutex s_kMutex;
    return s_kMutex;
}

std::string& Folder()
{
    static std::string s_kFolder("/dev");
    return s_kFolder;
}

// A signal during a blocking ioctl makes it fail with EINTR; the call is repeated so an
// interruption is never taken for a device error.
int Xioctl(int iFd, unsigned long ulRequest, void* pvArg)
{
    int iResult;
    do
    {
        iResult = ioctl(iFd, ulRequest, pvArg);
    } while (iResult == -1 && errno == EINTR);
    return iResult;
}

// The device layouts Decode can turn into BGR. Any other current format must be replaced before
// streaming.
bool IsConvertible(uint32_t uiFourcc)
{
    switch (uiFourcc)
    {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_NV12:
        return true;
    default:
        return false;
    }
}

bool IsCompressed(uint32_t uiFourcc)
{
    return uiFourcc == V4L2_PIX_FMT_MJPEG || uiFourcc == V4L2_PIX_FMT_JPEG;
}

// V4L2 controls of the camera-control and video-processing numbers, and the
// control that switches each to automatic mode (0: none).
struct ControlMap
{
    // V4L2 control id, or 0 where V4L2 has no such control.
    uint32_t uiId;
    // Id of the control that switches this one to automatic mode, or 0 when there is none.
    uint32_t uiAutoId;
};

const ControlMap gs_akControls[CaptureSource::CONTROL_QUANTITY] =
{
    {V4L2_CID_PAN_ABSOLUTE, 0},
    {V4L2_CID_TILT_ABSOLUTE, 0},
    {0, 0}, // roll: V4L2 has none
    {V4L2_CID_ZOOM_ABSOLUTE, 0},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
    {V4L2_CID_IRIS_ABSOLUTE, 0},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
    {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
    {V4L2_CID_CONTRAST, 0},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {V4L2_CID_SATURATION, 0},
    {V4L2_CID_SHARPNESS, 0},
    {V4L2_CID_GAMMA, 0},
    {0, 0}, // colour enable: V4L2 has none
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN}
};

// A format to set: fourcc, size, and frame interval as numerator and denominator (both 0 when no
// rate is to be set).
struct Candidate
{
    uint32_t uiFourcc;
    uint32_t uiWidth;
    uint32_t uiHeight;
    uint32_t uiNumerator;
    uint32_t uiDenominator;
};

double IntervalRate(uint32_t uiNumerator, uint32_t uiDenominator)
{
    // timeperframe is seconds per frame, so the rate is denominator over numerator: 1/30 gives 30,
    // and 1001/30000 gives about 29.97 before rounding. A zero part gives 0, meaning an unknown
    // rate.
    if (uiNumerator == 0 || uiDenominator == 0)
    {
        return 0.0;
    }
    return RoundRate(static_cast<double>(uiDenominator) / uiNumerator);
}

class V4L2Source : public CaptureSource
{
public:
    V4L2Source(const V4L2DeviceInfo& rkDevice)
        : m_kDevice(rkDevice),
          m_iFd(-1),
          m_uiFourcc(0),
          m_uiBytesPerLine(0),
          m_bStreaming(false),
          m_bFailed(false)
    {
    }

    ~V4L2Source() override
    {
        Stop();
        UnmapBuffers();
        if (m_iFd >= 0)
        {
            close(m_iFd);
        }
    }

    HRESULT Open(const CaptureDesc& rkDesc)
    {
        // Opened non-blocking, so VIDIOC_DQBUF returns EAGAIN instead of waiting when no frame is
        // ready; Read waits with poll instead.
        m_iFd = open(m_kDevice.kPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_iFd < 0)
        {
            return E_FAIL;
        }
        if (rkDesc.bFormatRequest)
        {
            Candidate kChosen;
            if (FindRequested(rkDesc, kChosen))
            {
                // A format the device refuses is a dropped request, as when
                // nothing matches.
                SetFormat(kChosen);
            }
        }

        // Whatever the request did, the current format is read back, since S_FMT may have adjusted
        // it or may have been skipped.
        v4l2_format kFormat;
        std::memset(&kFormat, 0, sizeof(kFormat));
        kFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(m_iFd, VIDIOC_G_FMT, &kFormat) != 0)
        {
            return E_FAIL;
        }
        if (!IsConvertible(kFormat.fmt.pix.pixelformat))
        {
            // Move to the first format this layer reads, keeping the size.
            bool bSet = false;
            // The loop ends at the first convertible format the device accepts, or when
            // VIDIOC_ENUM_FMT fails past the last index.
            for (uint32_t i = 0; !bSet; ++i)
            {
                v4l2_fmtdesc kDesc;
                std::memset(&kDesc, 0, sizeof(kDesc));
                kDesc.index = i;
                kDesc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                if (Xioctl(m_iFd, VIDIOC_ENUM_FMT, &kDesc) != 0)
                {
                    break;
                }
                if (IsConvertible(kDesc.pixelformat))
                {
                    Candidate kCandidate = {kDesc.pixelformat, kFormat.fmt.pix.width,
                        kFormat.fmt.pix.height, 0, 0};
                    bSet = SetFormat(kCandidate);
                }
            }
            // The format is read once more, because only the format the device reports is trusted.
            std::memset(&kFormat, 0, sizeof(kFormat));
            kFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (!bSet || Xioctl(m_iFd, VIDIOC_G_FMT, &kFormat) != 0
                || !IsConvertible(kFormat.fmt.pix.pixelformat))
            {
                return E_FAIL;
            }
        }

        m_uiFourcc = kFormat.fmt.pix.pixelformat;
        m_kFormat.iWidth = static_cast<int>(kFormat.fmt.pix.width);
        m_kFormat.iHeight = static_cast<int>(kFormat.fmt.pix.height);
        // A zero or very large size from the driver is refused before any picture is allocated.
        if (m_kFormat.iWidth <= 0 || m_kFormat.iHeight <= 0 || m_kFormat.iWidth > 16384
            || m_kFormat.iHeight > 16384)
        {
            return E_FAIL;
        }
        // Line stride of uncompressed frames; Decode uses the larger of this and the packed width.
        m_uiBytesPerLine = kFormat.fmt.pix.bytesperline;

        v4l2_streamparm kParm;
        std::memset(&kParm, 0, sizeof(kParm));
        kParm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // When G_PARM fails, the rate stays at 0 from the ConnectedFormat constructor.
        if (Xioctl(m_iFd, VIDIOC_G_PARM, &kParm) == 0)
        {
            m_kFormat.dRate = IntervalRate(kParm.parm.capture.timeperframe.numerator,
                kParm.parm.capture.timeperframe.denominator);
        }
        // The connected layout depends only on the request, not on what the camera sends, because
        // Decode always goes through BGR.
        m_kFormat.ePixelFormat = ConnectedPixelFormat(rkDesc.ePixelFormat);
        m_kFormat.uiSampleSize = static_cast<size_t>(m_kFormat.iWidth) * m_kFormat.iHeight
            * GetPixelFormatBytes(m_kFormat.ePixelFormat);
        // One picture is reused for every frame, so conversions into it need no new allocation
        // while frames keep the connected size.
        m_kBgr.create(m_kFormat.iHeight, m_kFormat.iWidth, CV_8UC3);
        // If mapping fails partway, the buffers already mapped stay in m_kBuffers and the
        // destructor unmaps them.
        return MapBuffers() ? S_OK : E_FAIL;
    }

    const ConnectedFormat& GetFormat() const override { return m_kFormat; }
    const std::string& GetName() const override { return m_kDevice.kCard; }

    bool Start() override
    {
        if (m_bStreaming)
        {
            return true;
        }
        // Every mapped buffer is handed to the driver before streaming starts. VIDIOC_STREAMOFF
        // takes them all back, so a later Start queues all of them again.
        for (uint32_t i = 0; i < m_kBuffers.size(); ++i)
        {
            v4l2_buffer kBuffer;
            std::memset(&kBuffer, 0, sizeof(kBuffer));
            kBuffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            kBuffer.memory = V4L2_MEMORY_MMAP;
            kBuffer.index = i;
            if (Xioctl(m_iFd, VIDIOC_QBUF, &kBuffer) != 0)
            {
                return false;
            }
        }
        int iType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(m_iFd, VIDIOC_STREAMON, &iType) != 0)
        {
            return false;
        }
        m_bStreaming = true;
        return true;
    }

    void Stop() override
    {
        if (!m_bStreaming)
        {
            return;
        }
        int iType = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(m_iFd, VIDIOC_STREAMOFF, &iType);
        m_bStreaming = false;
    }

    ReadStatus Read(unsigned char* pucBuffer, size_t uiCapacity, int64_t& rllMediaTime,
        size_t& ruiLength) override
    {
        if (m_bFailed || !m_bStreaming)
        {
            return READ_FAILED;
        }
        pollfd kPoll;
        kPoll.fd = m_iFd;
        kPoll.events = POLLIN;
        kPoll.revents = 0;
        // Waits up to 100 ms. A time-out or a signal returns READ_NONE, so the streaming thread
        // gets control back to check whether it should stop.
        int iReady = poll(&kPoll, 1, 100);
        if (iReady == 0 || (iReady < 0 && errno == EINTR))
        {
            return READ_NONE;
        }
        if (iReady < 0 || (kPoll.revents & (POLLERR | POLLHUP | POLLNVAL)))
        {
            // Fail latches the failure, so every later Read returns READ_FAILED before touching
            // the device.
            return Fail("the device stopped answering");
        }

        v4l2_buffer kBuffer;
        std::memset(&kBuffer, 0, sizeof(kBuffer));
        kBuffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        kBuffer.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(m_iFd, VIDIOC_DQBUF, &kBuffer) != 0)
        {
            // Poll can report readiness with no buffer left to take; that case counts as no frame
            // yet.
            if (errno == EAGAIN)
            {
                return READ_NONE;
            }
            return Fail(std::string("frame read failed: ") + std::strerror(errno));
        }
        ReadStatus eStatus = READ_MALFORMED;
        // A bad index or a buffer the driver flagged as broken gives READ_MALFORMED, but that
        // buffer is still queued again below.
        if (kBuffer.index < m_kBuffers.size() && !(kBuffer.flags & V4L2_BUF_FLAG_ERROR))
        {
            const MappedBuffer& rkMapped = m_kBuffers[kBuffer.index];
            // The driver's byte count is capped at the mapping's length, so Decode never reads
            // past the mapped area.
            size_t uiUsed = std::min<size_t>(kBuffer.bytesused, rkMapped.uiLength);
            if (Decode(static_cast<const unsigned char*>(rkMapped.pvStart), uiUsed)
                && WriteSample(m_kBgr, m_kFormat, pucBuffer, uiCapacity))
            {
                // The driver's frame sequence number becomes the media time.
                rllMediaTime = kBuffer.sequence;
                ruiLength = m_kFormat.uiSampleSize;
                eStatus = READ_FRAME;
            }
        }
        // The buffer is queued again on every path, whether or not a frame was written. A buffer
        // kept out would leave the driver one fewer to fill.
        if (Xioctl(m_iFd, VIDIOC_QBUF, &kBuffer) != 0)
        {
            return Fail(std::string("buffer queueing failed: ") + std::strerror(errno));
        }
        return eStatus;
    }

    std::string GetFailure() const override
    {
        return m_kFailure;
    }

    bool HasControls() const override { return true; }

    // Reads the value, and reports FLAG_AUTO only when the control's automatic switch is on; for
    // example, exposure in aperture priority reads as automatic.
    bool GetControl(int iControl, long& rlValue, long& rlFlags) override
    {
        std::lock_guard<std::mutex> kLock(m_kControlMutex);
        uint32_t uiId = ControlId(iControl);
        if (uiId == 0 || m_iFd < 0)
        {
            return false;
        }
        v4l2_control kControl;
        std::memset(&kControl, 0, sizeof(kControl));
        kControl.id = uiId;
        if (Xioctl(m_iFd, VIDIOC_G_CTRL, &kControl) != 0)
        {
            return false;
        }
        rlValue = kControl.value;
        rlFlags = IsAuto(iControl) ? FLAG_AUTO : FLAG_MANUAL;
        return true;
    }

    bool SetControl(int iControl, long lValue, long lFlags) override
    {
        std::lock_guard<std::mutex> kLock(m_kControlMutex);
        uint32_t uiId = ControlId(iControl);
        if (uiId == 0 || m_iFd < 0 || (lFlags != FLAG_AUTO && lFlags != FLAG_MANUAL))
        {
            return false;
        }
        uint32_t uiAuto = gs_akControls[iControl].uiAutoId;
        if (lFlags == FLAG_AUTO)
        {
            // FLAG_AUTO turns on the automatic switch and leaves the value untouched; controls
            // with no such switch refuse it.
            return uiAuto != 0 && SetAuto(iControl, true);
        }
        // Manual mode first turns off the automatic switch where the device has one, so the value
        // written next is not left under automatic control. If turning the switch off fails, the
        // value is not written.
        if (uiAuto != 0 && HasControl(uiAuto) && !SetAuto(iControl, false))
        {
            return false;
        }
        v4l2_control kControl;
        std::memset(&kControl, 0, sizeof(kControl));
        kControl.id = uiId;
        // The value is narrowed to 32 bits, the width of the V4L2 control value.
        kControl.value = static_cast<int32_t>(lValue);
        return Xioctl(m_iFd, VIDIOC_S_CTRL, &kControl) == 0;
    }

    bool GetControlRange(int iControl, long& rlMin, long& rlMax, long& rlStep,
        long& rlDefault, long& rlCaps) override
    {
        std::lock_guard<std::mutex> kLock(m_kControlMutex);
        uint32_t uiId = ControlId(iControl);
        if (uiId == 0 || m_iFd < 0)
        {
            return false;
        }
        v4l2_queryctrl kQuery;
        std::memset(&kQuery, 0, sizeof(kQuery));
        kQuery.id = uiId;
        if (Xioctl(m_iFd, VIDIOC_QUERYCTRL, &kQuery) != 0
            || (kQuery.flags & V4L2_CTRL_FLAG_DISABLED))
        {
            return false;
        }
        rlMin = kQuery.minimum;
        rlMax = kQuery.maximum;
        rlStep = kQuery.step;
        rlDefault = kQuery.default_value;
        uint32_t uiAuto = gs_akControls[iControl].uiAutoId;
        // Automatic mode is offered only where the switch control exists and is enabled, so caps
        // are FLAG_MANUAL (2) or both (3).
        rlCaps = FLAG_MANUAL | ((uiAuto != 0 && HasControl(uiAuto)) ? FLAG_AUTO : 0);
        return true;
    }

private:
    struct MappedBuffer
    {
        void* pvStart;
        size_t uiLength;
    };

    // Records the reason with the device path in front, such as "/dev/video0: the device stopped
    // answering", and latches m_bFailed.
    ReadStatus Fail(const std::string& rkWhy)
    {
        m_bFailed = true;
        m_kFailure = m_kDevice.kPath + ": " + rkWhy;
        return READ_FAILED;
    }

    // Out-of-range numbers and controls that V4L2 lacks both give 0, which every caller treats as
    // no control.
    static uint32_t ControlId(int iControl)
    {
        if (iControl < 0 || iControl >= CONTROL_QUANTITY)
        {
            return 0;
        }
        return gs_akControls[iControl].uiId;
    }

    // A control that exists but is disabled counts as missing.
    bool HasControl(uint32_t uiId)
    {
        v4l2_queryctrl kQuery;
        std::memset(&kQuery, 0, sizeof(kQuery));
        kQuery.id = uiId;
        return Xioctl(m_iFd, VIDIOC_QUERYCTRL, &kQuery) == 0
            && !(kQuery.flags & V4L2_CTRL_FLAG_DISABLED);
    }

    bool IsAuto(int iControl)
    {
        uint32_t uiAuto = gs_akControls[iControl].uiAutoId;
        if (uiAuto == 0)
        {
            return false;
        }
        v4l2_control kControl;
        std::memset(&kControl, 0, sizeof(kControl));
        kControl.id = uiAuto;
        if (Xioctl(m_iFd, VIDIOC_G_CTRL, &kControl) != 0)
        {
            return false;
        }
        // The exposure switch is a menu, not on and off: manual and shutter priority both count as
        // not automatic.
        if (uiAuto == V4L2_CID_EXPOSURE_AUTO)
        {
            // Shutter priority fixes the exposure time (only the iris is
            // automatic there).
            return kControl.value == V4L2_EXPOSURE_AUTO
                || kControl.value == V4L2_EXPOSURE_APERTURE_PRIORITY;
        }
        // Other switches are booleans, where any nonzero value means automatic.
        return kControl.value != 0;
    }

    bool SetAuto(int iControl, bool bAuto)
    {
        uint32_t uiAuto = gs_akControls[iControl].uiAutoId;
        v4l2_control kControl;
        std::memset(&kControl, 0, sizeof(kControl));
        kControl.id = uiAuto;
        if (uiAuto == V4L2_CID_EXPOSURE_AUTO)
        {
            if (!bAuto)
            {
                kControl.value = V4L2_EXPOSURE_MANUAL;
                return Xioctl(m_iFd, VIDIOC_S_CTRL, &kControl) == 0;
            }
            // Cameras offer full automatic or aperture priority (which
            // lets the camera choose the exposure time).
            const int aiModes[2] = {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY};
            // Full automatic is tried first; aperture priority is tried only when the camera
            // refuses it.
            for (int iMode : aiModes)
            {
                kControl.value = iMode;
                if (Xioctl(m_iFd, VIDIOC_S_CTRL, &kControl) == 0)
                {
                    return true;
                }
            }
            return false;
        }
        // Boolean switches take 1 for on and 0 for off.
        kControl.value = bAuto ? 1 : 0;
        return Xioctl(m_iFd, VIDIOC_S_CTRL, &kControl) == 0;
    }

    // The device's (format, size, interval) combinations in its own order;
    // the first one matching the request.
    bool FindRequested(const CaptureDesc& rkDesc, Candidate& rkChosen)
    {
        // Computed once, to compare with each discrete interval at three decimals.
        long long llRate = RateInThousandths(rkDesc.dRate);
        // Walks formats, then the sizes of each format, then the intervals of each size, in the
        // device's order. Returns false once VIDIOC_ENUM_FMT runs past the last format.
        for (uint32_t iFmt = 0; ; ++iFmt)
        {
            v4l2_fmtdesc kDesc;
            std::memset(&kDesc, 0, sizeof(kDesc));
            kDesc.index = iFmt;
            kDesc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Xioctl(m_iFd, VIDIOC_ENUM_FMT, &kDesc) != 0)
            {
                return false;
            }
            // Formats Decode cannot read are skipped.
            if (!IsConvertible(kDesc.pixelformat))
            {
                continue;
            }
            for (uint32_t iSize = 0; ; ++iSize)
            {
                v4l2_frmsizeenum kSize;
                std::memset(&kSize, 0, sizeof(kSize));
                kSize.index = iSize;
                kSize.pixel_format = kDesc.pixelformat;
                if (Xioctl(m_iFd, VIDIOC_ENUM_FRAMESIZES, &kSize) != 0)
                {
                    // No more sizes for this format, so the walk goes on to the next format.
                    break;
                }
                uint32_t uiW = 0, uiH = 0;
                if (kSize.type == V4L2_FRMSIZE_TYPE_DISCRETE)
                {
                    uiW = kSize.discrete.width;
                    uiH = kSize.discrete.height;
                }
                else
                {
                    // Stepwise or continuous sizes: the requested size when
                    // it lies on the grid, else the largest.
                    const v4l2_frmsize_stepwise& rkStep = kSize.stepwise;
                    uint32_t uiStepW = rkStep.step_width ? rkStep.step_width : 1;
                    uint32_t uiStepH = rkStep.step_height ? rkStep.step_height : 1;
                    uint32_t uiReqW = static_cast<uint32_t>(rkDesc.iWidth);
                    uint32_t uiReqH = static_cast<uint32_t>(rkDesc.iHeight);
                    // Example: widths 160 to 1920 in steps of 8. A request of 640 lies on the grid
                    // and is taken. A request of 642 is off the grid (482 % 8 = 2), so 1920 is
                    // used and fails the match below. A request of 0 gives 1920, which matches
                    // because 0 means any width.
                    uiW = (rkDesc.iWidth > 0 && uiReqW >= rkStep.min_width && uiReqW <= rkStep.max_width
                        && (uiReqW - rkStep.min_width) % uiStepW == 0) ? uiReqW : rkStep.max_width;
                    uiH = (rkDesc.iHeight > 0 && uiReqH >= rkStep.min_height && uiReqH <= rkStep.max_height
                        && (uiReqH - rkStep.min_height) % uiStepH == 0) ? uiReqH : rkStep.max_height;
                }
                if ((rkDesc.iWidth != 0 && uiW != static_cast<uint32_t>(rkDesc.iWidth))
                    || (rkDesc.iHeight != 0 && uiH != static_cast<uint32_t>(rkDesc.iHeight)))
                {
                    // Stepwise and continuous sizes come as a single entry, so a miss ends this
                    // format; a discrete miss tries the next size.
                    if (kSize.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    {
                        break;
                    }
                    continue;
                }
                if (rkDesc.dRate == 0.0)
                {
                    // No rate was requested, so the size is taken with no interval and SetFormat
                    // leaves the rate alone.
                    rkChosen = {kDesc.pixelformat, uiW, uiH, 0, 0};
                    return true;
                }
                for (uint32_t iInt = 0; ; ++iInt)
                {
                    v4l2_frmivalenum kInterval;
                    std::memset(&kInterval, 0, sizeof(kInterval));
                    kInterval.index = iInt;
                    kInterval.pixel_format = kDesc.pixelformat;
                    kInterval.width = uiW;
                    kInterval.height = uiH;
                    if (Xioctl(m_iFd, VIDIOC_ENUM_FRAMEINTERVALS, &kInterval) != 0)
                    {
                        break;
                    }
                    if (kInterval.type == V4L2_FRMIVAL_TYPE_DISCRETE)
                    {
                        // A discrete interval matches when its rate agrees with the request at
                        // three decimals.
                        if (RateInThousandths(IntervalRate(kInterval.discrete.numerator,
                                kInterval.discrete.denominator)) == llRate)
                        {
                            rkChosen = {kDesc.pixelformat, uiW, uiH,
                                kInterval.discrete.numerator, kInterval.discrete.denominator};
                            return true;
                        }
                        continue;
                    }
                    // A range of intervals: the requested rate when inside.
                    double dFast = IntervalRate(kInterval.stepwise.min.numerator,
                        kInterval.stepwise.min.denominator);
                    double dSlow = IntervalRate(kInterval.stepwise.max.numerator,
                        kInterval.stepwise.max.denominator);
                    // The shortest interval gives the fastest rate: a range of 1/60 to 1/5 s gives
                    // 60 and 5 fps, so a request of 30 lies inside. It is set as an interval of
                    // 1000 over the rate's thousandths.
                    if (rkDesc.dRate <= dFast && rkDesc.dRate >= dSlow)
                    {
                        rkChosen = {kDesc.pixelformat, uiW, uiH, 1000,
                            static_cast<uint32_t>(RateInThousandths(rkDesc.dRate))};
                        return true;
                    }
                    // A range comes as one entry, so when the rate lies outside it the search
                    // moves on.
                    break;
                }
                if (kSize.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                {
                    break;
                }
            }
        }
    }

    bool SetFormat(const Candidate& rkCandidate)
    {
        v4l2_format kFormat;
        std::memset(&kFormat, 0, sizeof(kFormat));
        kFormat.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        kFormat.fmt.pix.width = rkCandidate.uiWidth;
        kFormat.fmt.pix.height = rkCandidate.uiHeight;
        kFormat.fmt.pix.pixelformat = rkCandidate.uiFourcc;
        kFormat.fmt.pix.field = V4L2_FIELD_NONE;
        // S_FMT may change the size or the format. A changed format is refused here, while a
        // changed size is accepted and read back by Open through G_FMT.
        if (Xioctl(m_iFd, VIDIOC_S_FMT, &kFormat) != 0
            || kFormat.fmt.pix.pixelformat != rkCandidate.uiFourcc)
        {
            return false;
        }
        if (rkCandidate.uiNumerator != 0 && rkCandidate.uiDenominator != 0)
        {
            v4l2_streamparm kParm;
            std::memset(&kParm, 0, sizeof(kParm));
            kParm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            kParm.parm.capture.timeperframe.numerator = rkCandidate.uiNumerator;
            kParm.parm.capture.timeperframe.denominator = rkCandidate.uiDenominator;
            // Setting the rate is best effort: a refused S_PARM is ignored, and Open reads the
            // actual rate with G_PARM.
            Xioctl(m_iFd, VIDIOC_S_PARM, &kParm);
        }
        return true;
    }

    bool MapBuffers()
    {
        v4l2_requestbuffers kRequest;
        std::memset(&kRequest, 0, sizeof(kRequest));
        // Asks for four buffers; the driver may grant a different number, and any count of 1 or
        // more is used.
        kRequest.count = 4;
        kRequest.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        kRequest.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(m_iFd, VIDIOC_REQBUFS, &kRequest) != 0 || kRequest.count < 1)
        {
            return false;
        }
        for (uint32_t i = 0; i < kRequest.count; ++i)
        {
            v4l2_buffer kBuffer;
            std::memset(&kBuffer, 0, sizeof(kBuffer));
            kBuffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            kBuffer.memory = V4L2_MEMORY_MMAP;
            kBuffer.index = i;
            if (Xioctl(m_iFd, VIDIOC_QUERYBUF, &kBuffer) != 0)
            {
                return false;
            }
            // Each buffer is mapped at the offset the driver reported, as a shared mapping, so the
            // driver's writes are visible without copying.
            void* pvStart = mmap(nullptr, kBuffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                m_iFd, kBuffer.m.offset);
            if (pvStart == MAP_FAILED)
            {
                return false;
            }
            // Recorded right after mapping, so a later failure still leaves it for UnmapBuffers.
            m_kBuffers.push_back({pvStart, kBuffer.length});
        }
        return true;
    }

    void UnmapBuffers()
    {
        for (const MappedBuffer& rkBuffer : m_kBuffers)
        {
            munmap(rkBuffer.pvStart, rkBuffer.uiLength);
        }
        m_kBuffers.clear();
    }

    // Converts the device's frame into the BGR picture (top row first).
    bool Decode(const unsigned char* pucData, size_t uiUsed)
    {
        int iW = m_kFormat.iWidth;
        int iH = m_kFormat.iHeight;
        if (IsCompressed(m_uiFourcc))
        {
            // An empty compressed buffer is malformed. Otherwise imdecode produces BGR, and the
            // result must have the negotiated size exactly or the frame is dropped.
            if (uiUsed == 0)
            {
                return false;
            }
            cv::Mat kRaw(1, static_cast<int>(uiUsed), CV_8U, const_cast<unsigned char*>(pucData));
            cv::Mat kDecoded = cv::imdecode(kRaw, cv::IMREAD_COLOR);
            if (kDecoded.cols != iW || kDecoded.rows != iH || kDecoded.type() != CV_8UC3)
            {
                return false;
            }
            // Copied into m_kBgr because imdecode returns a picture of its own.
            kDecoded.copyTo(m_kBgr);
            return true;
        }
        size_t uiLine = m_uiBytesPerLine;
        switch (m_uiFourcc)
        {
        case V4L2_PIX_FMT_YUYV:
        case V4L2_PIX_FMT_UYVY:
        {
            // YUYV and UYVY use two bytes a pixel, so 640 x 480 with a stride of 1280 needs 614400
            // bytes. An odd width is refused because pixels come in pairs.
            uiLine = std::max<size_t>(uiLine, static_cast<size_t>(iW) * 2);
            if (uiUsed < uiLine * iH || (iW & 1))
            {
                return false;
            }
            // The Mat uses the stride, so any padding at the end of each line is skipped.
            cv::Mat kIn(iH, iW, CV_8UC2, const_cast<unsigned char*>(pucData), uiLine);
            cv::cvtColor(kIn, m_kBgr, m_uiFourcc == V4L2_PIX_FMT_YUYV
                ? cv::COLOR_YUV2BGR_YUYV : cv::COLOR_YUV2BGR_UYVY);
            return true;
        }
        case V4L2_PIX_FMT_BGR24:
        case V4L2_PIX_FMT_RGB24:
        {
            uiLine = std::max<size_t>(uiLine, static_cast<size_t>(iW) * 3);
            if (uiUsed < uiLine * iH)
            {
                return false;
            }
            cv::Mat kIn(iH, iW, CV_8UC3, const_cast<unsigned char*>(pucData), uiLine);
            if (m_uiFourcc == V4L2_PIX_FMT_BGR24)
            {
                // BGR24 is already in the picture's order and is copied as is; RGB24 has red and
                // blue swapped.
                kIn.copyTo(m_kBgr);
            }
            else
            {
                cv::cvtColor(kIn, m_kBgr, cv::COLOR_RGB2BGR);
            }
            return true;
        }
        case V4L2_PIX_FMT_GREY:
        {
            uiLine = std::max<size_t>(uiLine, static_cast<size_t>(iW));
            if (uiUsed < uiLine * iH)
            {
                return false;
            }
            cv::Mat kIn(iH, iW, CV_8UC1, const_cast<unsigned char*>(pucData), uiLine);
            cv::cvtColor(kIn, m_kBgr, cv::COLOR_GRAY2BGR);
            return true;
        }
        case V4L2_PIX_FMT_YUV420:
        case V4L2_PIX_FMT_NV12:
        {
            // Planar 4:2:0 frames hold a full-size luma plane plus chroma at a quarter of that
            // size, so 640 x 480 needs 460800 bytes, viewed as a picture of 720 rows. Both sides
            // must be even, and the stride is not used here.
            if ((iW & 1) || (iH & 1) || uiUsed < static_cast<size_t>(iW) * iH * 3 / 2)
            {
                return false;
            }
            cv::Mat kIn(iH * 3 / 2, iW, CV_8UC1, const_cast<unsigned char*>(pucData));
            cv::cvtColor(kIn, m_kBgr, m_uiFourcc == V4L2_PIX_FMT_YUV420
                ? cv::COLOR_YUV2BGR_I420 : cv::COLOR_YUV2BGR_NV12);
            return true;
        }
        default:
            return false;
        }
    }

    V4L2DeviceInfo m_kDevice;
    // File descriptor, -1 until Open; closed by the destructor.
    int m_iFd;
    ConnectedFormat m_kFormat;
    // Layout the device sends, as settled in Open.
    uint32_t m_uiFourcc;
    uint32_t m_uiBytesPerLine;
    // Mapped driver buffers, in the driver's index order.
    std::vector<MappedBuffer> m_kBuffers;
    bool m_bStreaming;
    bool m_bFailed;
    std::string m_kFailure;
    cv::Mat m_kBgr;
    // Serializes the control calls, which may come from threads other than the streaming one.
    std::mutex m_kControlMutex;
};

// Accepts "video" followed only by digits: "video12" gives 12, while "video" and "video1a" are
// refused. Stopping once the value passes 100000 keeps it far from int overflow.
bool ParseVideoIndex(const char* acName, int& riIndex)
{
    if (std::strncmp(acName, "video", 5) != 0 || acName[5] == '\0')
    {
        return false;
    }
    int iIndex = 0;
    for (const char* p = acName + 5; *p; ++p)
    {
        if (*p < '0' || *p > '9' || iIndex > 100000)
        {
            return false;
        }
        iIndex = iIndex * 10 + (*p - '0');
    }
    riIndex = iIndex;
    return true;
}
}

void SetV4L2DeviceFolder(const std::string& rkFolder)
{
    std::lock_guard<std::mutex> kLock(FolderMutex());
    Folder() = rkFolder;
}

std::string GetV4L2DeviceFolder()
{
    std::lock_guard<std::mutex> kLock(FolderMutex());
    return Folder();
}

std::vector<V4L2DeviceInfo> EnumerateV4L2Devices()
{
    // The folder is copied under its lock once, so a change during the scan cannot mix two
    // folders.
    std::string kFolder = GetV4L2DeviceFolder();
    std::vector<std::pair<int, std::string>> kNodes;
    DIR* pkDir = opendir(kFolder.c_str());
    if (pkDir)
    {
        while (dirent* pkEntry = readdir(pkDir))
        {
            int iIndex = 0;
            if (ParseVideoIndex(pkEntry->d_name, iIndex))
            {
                kNodes.push_back({iIndex, kFolder + "/" + pkEntry->d_name});
            }
        }
        closedir(pkDir);
    }
    // Sorting by number puts video2 before video10, which sorting by name would not.
    std::sort(kNodes.begin(), kNodes.end());

    std::vector<V4L2DeviceInfo> kDevices;
    for (const auto& rkNode : kNodes)
    {
        // Nodes that cannot be opened are skipped.
        int iFd = open(rkNode.second.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (iFd < 0)
        {
            continue;
        }
        v4l2_capability kCaps;
        std::memset(&kCaps, 0, sizeof(kCaps));
        if (Xioctl(iFd, VIDIOC_QUERYCAP, &kCaps) == 0)
        {
            // Per-node capabilities are used when the driver reports them, because capabilities
            // describes the whole physical device and may list capture for a node that has none.
            uint32_t uiCaps = (kCaps.capabilities & V4L2_CAP_DEVICE_CAPS)
                ? kCaps.device_caps : kCaps.capabilities;
            if ((uiCaps & V4L2_CAP_VIDEO_CAPTURE) && (uiCaps & V4L2_CAP_STREAMING))
            {
                V4L2DeviceInfo kInfo;
                kInfo.kPath = rkNode.second;
                // The card name is read within the field's size, so a name that fills the field
                // with no terminator stays inside the struct.
                kInfo.kCard.assign(reinterpret_cast<const char*>(kCaps.card),
                    strnlen(reinterpret_cast<const char*>(kCaps.card), sizeof(kCaps.card)));
                kDevices.push_back(kInfo);
            }
        }
        // The node is only probed here; opening a source opens it again.
        close(iFd);
    }
    return kDevices;
}

std::unique_ptr<CaptureSource> OpenV4L2Source(const V4L2DeviceInfo& rkDevice,
    const CaptureDesc& rkDesc, HRESULT& rhResult)
{
    // Held in a unique_ptr so that a failed Open destroys the source, which unmaps its buffers and
    // closes the descriptor.
    std::unique_ptr<V4L2Source> kSource(new V4L2Source(rkDevice));
    rhResult = kSource->Open(rkDesc);
    if (Failed(rhResult))
    {
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(kSource.release());
}

}
