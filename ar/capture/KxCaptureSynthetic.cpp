/*
 * Implements the synthetic camera: a process-wide registry of shared device descriptions, and a
 * source that draws one fixed gradient picture when opened. On each read, the source stamps the
 * frame number into the picture's top-left pixel and writes the picture through WriteSample. The
 * device object carries the test switches the source checks on every call (pacing, failure after n
 * frames, short frames, controls) and the counters it increments. A test can therefore keep its
 * pointer and change or read them while the source runs. Control values live in the source, start
 * from a fixed table of fake ranges, and are guarded by their own mutex.
 */
#include "KxCaptureSynthetic.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

namespace KxCapture
{

namespace
{
// Function-local statics are created on first use, so registration works even when it runs during
// the initialization of other static objects.
std::mutex& RegistryMutex()
{
    static std::mutex s_kMutex;
    return s_kMutex;
}

std::vector<SyntheticDevicePtr>& Registry()
{
    static std::vector<SyntheticDevicePtr> s_kDevices;
    return s_kDevices;
}

// One row per control number: bPresent false makes the control missing, and bAuto allows
// FLAG_AUTO.
struct FakeControl
{
    bool bPresent;
    long lMin, lMax, lStep, lDefault;
    bool bAuto;
};

// Fake ranges, loosely those of a USB camera.
const FakeControl gs_akFakeControls[CaptureSource::CONTROL_QUANTITY] =
{
    {true, -180, 180, 1, 0, false},    // pan
    {true, -180, 180, 1, 0, false},    // tilt
    {false, 0, 0, 0, 0, false},        // roll
    {true, 100, 500, 1, 100, false},   // zoom
    {true, -13, -1, 1, -6, true},      // exposure
    {true, 0, 255, 1, 0, false},       // iris
    {true, 0, 250, 5, 0, true},        // focus
    {true, 0, 255, 1, 128, true},      // brightness
    {true, 0, 255, 1, 32, false},      // contrast
    {true, -180, 180, 1, 0, false},    // hue
    {true, 0, 255, 1, 64, false},      // saturation
    {true, 0, 7, 1, 3, false},         // sharpness
    {true, 100, 300, 10, 100, false},  // gamma
    {false, 0, 0, 0, 0, false},        // colour enable
    {true, 2800, 6500, 10, 4600, true},// white balance
    {true, 0, 2, 1, 1, false},         // backlight compensation
    {true, 0, 255, 1, 0, true}         // gain
};

class SyntheticSource : public CaptureSource
{
public:
    SyntheticSource(const SyntheticDevicePtr& rkDevice, const SyntheticMode& rkMode,
        PixelFormat eRequested)
        : m_kDevice(rkDevice),
          m_iFrame(0),
          m_bFailed(false)
    {
        // The format is fixed when the source is opened. For example, a 320 x 240 mode with an
        // RGB24 request at three bytes a pixel gives a sample of 320*240*3 = 230400 bytes.
        m_kFormat.iWidth = rkMode.iWidth;
        m_kFormat.iHeight = rkMode.iHeight;
        m_kFormat.dRate = RoundRate(rkMode.dRate);
        m_kFormat.ePixelFormat = ConnectedPixelFormat(eRequested);
        m_kFormat.uiSampleSize = static_cast<size_t>(rkMode.iWidth) * rkMode.iHeight
            * GetPixelFormatBytes(m_kFormat.ePixelFormat);
        m_kPicture.create(rkMode.iHeight, rkMode.iWidth, CV_8UC3);
        // The gradient is drawn once; only the top-left pixel changes between frames.
        for (int y = 0; y < rkMode.iHeight; ++y)
        {
            unsigned char* pucRow = m_kPicture.ptr<unsigned char>(y);
            for (int x = 0; x < rkMode.iWidth; ++x)
            {
                pucRow[3 * x + 0] = static_cast<unsigned char>(x & 255);
                pucRow[3 * x + 1] = static_cast<unsigned char>(y & 255);
                pucRow[3 * x + 2] = 128;
            }
        }
        for (int i = 0; i < CONTROL_QUANTITY; ++i)
        {
            // Every control starts at its table default in manual mode, even where automatic mode
            // is allowed.
            m_alValue[i] = gs_akFakeControls[i].lDefault;
            m_abAuto[i] = false;
        }
    }

    const ConnectedFormat& GetFormat() const override { return m_kFormat; }
    const std::string& GetName() const override { return m_kDevice->kFriendlyName; }

    bool Start() override { return !m_kDevice->bFailStart; }
    void Stop() override {}

    double GetPacing() const override
    {
        // A paced 30 fps mode asks for 1/30 s (about 0.033 s) between frames. An unpaced device or
        // a zero rate gives 0.
        return (m_kDevice->bPaced && m_kFormat.dRate > 0.0) ? 1.0 / m_kFormat.dRate : 0.0;
    }

    ReadStatus Read(unsigned char* pucBuffer, size_t uiCapacity, int64_t& rllMediaTime,
        size_t& ruiLength) override
    {
        if (m_bFailed)
        {
            return READ_FAILED;
        }
        // Once the frame limit is reached the failure latches, and later reads return READ_FAILED
        // at once even if the test resets iFailAfter. For example, iFailAfter 3 delivers frames 0,
        // 1 and 2, then fails.
        if (m_kDevice->iFailAfter >= 0 && m_iFrame >= m_kDevice->iFailAfter)
        {
            m_bFailed = true;
            return READ_FAILED;
        }
        // Frame 70000 is stamped as blue 112, green 17, red 1, which SyntheticFrameNumber adds
        // back as 112 + 17*256 + 65536. For RGB layouts, the flip in WriteSample moves that pixel
        // to the start of the sample's last row.
        int iFrame = m_iFrame++;
        unsigned char* pucFirst = m_kPicture.ptr<unsigned char>(0);
        pucFirst[0] = static_cast<unsigned char>(iFrame & 255);
        pucFirst[1] = static_cast<unsigned char>((iFrame >> 8) & 255);
        pucFirst[2] = static_cast<unsigned char>((iFrame >> 16) & 255);
        if (!WriteSample(m_kPicture, m_kFormat, pucBuffer, uiCapacity))
        {
            return READ_MALFORMED;
        }
        rllMediaTime = iFrame;
        ruiLength = m_kFormat.uiSampleSize;
        // Frame 0 always counts as a multiple. With iShortEvery 3, frames 0, 3, 6 and so on report
        // half the sample size (115200 of 230400 bytes), though the whole buffer was written.
        if (m_kDevice->iShortEvery > 0 && iFrame % m_kDevice->iShortEvery == 0)
        {
            ruiLength = m_kFormat.uiSampleSize / 2;
        }
        ++m_kDevice->iFramesDelivered;
        return READ_FRAME;
    }

    std::string GetFailure() const override
    {
        return m_bFailed ? "device " + m_kDevice->kDisplayName + " stopped" : std::string();
    }

    bool HasControls() const override { return m_kDevice->bControls; }

    bool GetControl(int iControl, long& rlValue, long& rlFlags) override
    {
        std::lock_guard<std::mutex> kLock(m_kControlMutex);
        if (!Has(iControl))
        {
            return false;
        }
        rlValue = m_alValue[iControl];
        rlFlags = m_abAuto[iControl] ? FLAG_AUTO : FLAG_MANUAL;
        return true;
    }

    bool SetControl(int iControl, long lValue, long lFlags) override
    {
        std::lock_guard<std::mutex> kLock(m_kControlMutex);
        if (!Has(iControl))
        {
            return false;
        }
        const FakeControl& rkFake = gs_akFakeControls[iControl];
        // Automatic mode takes the value clamped into range: white balance set to 9000 with
        // FLAG_AUTO stores 6500. The same value with FLAG_MANUAL is refused and changes nothing.
        if (lFlags == FLAG_AUTO)
        {
            if (!rkFake.bAuto)
            {
                return false;
            }
            m_abAuto[iControl] = true;
            m_alValue[iControl] = lValue < rkFake.lMin ? rkFake.lMin
                : (lValue > rkFake.lMax ? rkFake.lMax : lValue);
            return true;
        }
        if (lFlags != FLAG_MANUAL || lValue < rkFake.lMin || lValue > rkFake.lMax)
        {
            return false;
        }
        m_abAuto[iControl] = false;
        m_alValue[iControl] = lValue;
        return true;
    }

    bool GetControlRange(int iControl, long& rlMin, long& rlMax, long& rlStep,
        long& rlDefault, long& rlCaps) override
    {
        if (!Has(iControl))
        {
            return false;
        }
        const FakeControl& rkFake = gs_akFakeControls[iControl];
        rlMin = rkFake.lMin;
        rlMax = rkFake.lMax;
        rlStep = rkFake.lStep;
        rlDefault = rkFake.lDefault;
        // Every present control reports FLAG_MANUAL, plus FLAG_AUTO where the table allows it, so
        // caps of 3 mean both.
        rlCaps = FLAG_MANUAL | (rkFake.bAuto ? FLAG_AUTO : 0);
        return true;
    }

private:
    bool Has(int iControl) const
    {
        // Roll and colour enable are never present, and when bControls is off no control is.
        return m_kDevice->bControls && iControl >= 0 && iControl < CONTROL_QUANTITY
            && gs_akFakeControls[iControl].bPresent;
    }

    SyntheticDevicePtr m_kDevice;
    ConnectedFormat m_kFormat;
    cv::Mat m_kPicture;
    int m_iFrame;
    bool m_bFailed;
    std::mutex m_kControlMutex;
    long m_alValue[CONTROL_QUANTITY];
    bool m_abAuto[CONTROL_QUANTITY];
};
}

SyntheticDevice::SyntheticDevice()
    : kDisplayName("synthetic:0"),
      kFriendlyName("Synthetic Camera"),
      bPaced(true),
      bFailOpen(false),
      bFailStart(false),
      iFailAfter(-1),
      iShortEvery(0),
      bControls(true),
      iOpenAttempts(0),
      iFramesDelivered(0)
{
    kModes.push_back({320, 240, 30.0});
}

void RegisterSyntheticDevice(const SyntheticDevicePtr& rkDevice)
{
    if (!rkDevice)
    {
        return;
    }
    std::lock_guard<std::mutex> kLock(RegistryMutex());
    Registry().push_back(rkDevice);
}

void ClearSyntheticDevices()
{
    std::lock_guard<std::mutex> kLock(RegistryMutex());
    Registry().clear();
}

std::vector<SyntheticDevicePtr> GetSyntheticDevices()
{
    std::lock_guard<std::mutex> kLock(RegistryMutex());
    // Returns a copy of the list taken under the lock, so callers can walk it while others
    // register or clear devices.
    return Registry();
}

std::unique_ptr<CaptureSource> OpenSyntheticSource(const SyntheticDevicePtr& rkDevice,
    const CaptureDesc& rkDesc, HRESULT& rhResult)
{
    rhResult = E_FAIL;
    if (!rkDevice)
    {
        return nullptr;
    }
    // The attempt is counted before the failure switches are checked, so refused opens are counted
    // too.
    ++rkDevice->iOpenAttempts;
    if (rkDevice->bFailOpen || rkDevice->kModes.empty())
    {
        return nullptr;
    }
    // Without a format request, or when no mode matches, the first mode is used. A request for
    // width 640 with height and rate 0 takes the first mode that is 640 wide.
    const SyntheticMode* pkMode = &rkDevice->kModes.front();
    if (rkDesc.bFormatRequest)
    {
        for (const SyntheticMode& rkMode : rkDevice->kModes)
        {
            if ((rkDesc.iWidth == 0 || rkDesc.iWidth == rkMode.iWidth)
                && (rkDesc.iHeight == 0 || rkDesc.iHeight == rkMode.iHeight)
                && (rkDesc.dRate == 0.0
                    || RateInThousandths(rkDesc.dRate) == RateInThousandths(rkMode.dRate)))
            {
                pkMode = &rkMode;
                break;
            }
        }
    }
    if (pkMode->iWidth <= 0 || pkMode->iHeight <= 0)
    {
        return nullptr;
    }
    // The result becomes S_OK only here; every earlier return leaves E_FAIL.
    rhResult = S_OK;
    return std::unique_ptr<CaptureSource>(
        new SyntheticSource(rkDevice, *pkMode, rkDesc.ePixelFormat));
}

int SyntheticFrameNumber(const unsigned char* pucBgr)
{
    // Reverses the stamp written by Read: blue is the low byte and red the high byte.
    return pucBgr[0] | (pucBgr[1] << 8) | (pucBgr[2] << 16);
}

}
