// Back ends of the capture graph: a source delivers frames of one connected
// format into sample buffers. Camera sources (V4L2, synthetic) and the file
// source implement it; the graph manager drives one from its streaming
// thread and calls nothing else on it concurrently, except the control
// operations, which each source guards for itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "KxCaptureDesc.h"

namespace cv
{
class Mat;
}

namespace KxCapture
{

// What a source delivers: its size, rate, and the layout of each sample.
struct ConnectedFormat
{
    ConnectedFormat();

    int iWidth;
    int iHeight;
    double dRate;
    PixelFormat ePixelFormat;
    size_t uiSampleSize;
};

class CaptureSource
{
public:
    enum ReadStatus
    {
        READ_FRAME,     // a frame was written
        READ_NONE,      // nothing yet (time-out); try again
        READ_END,       // end of the file
        READ_MALFORMED, // the source gave a short or broken frame; dropped
        READ_FAILED     // the device or file stopped working
    };

    // Camera controls 0 to 6 (pan, tilt, roll, zoom, exposure, iris, focus)
    // and video-processing controls 7 to 16 (brightness, contrast, hue,
    // saturation, sharpness, gamma, colour enable, white balance, backlight
    // compensation, gain).
    enum
    {
        CONTROL_QUANTITY = 17,
        FLAG_AUTO = 1,
        FLAG_MANUAL = 2
    };

    virtual ~CaptureSource();

    virtual const ConnectedFormat& GetFormat() const = 0;
    // Name of the source in the graph (device card, file name).
    virtual const std::string& GetName() const = 0;

    // Starts and stops the delivery (camera streaming).
    virtual bool Start() = 0;
    virtual void Stop() = 0;

    // Writes the next frame into the buffer (at least the connected sample
    // size). Waits at most about 100 ms. On READ_FRAME, the media time and
    // the written length are set.
    virtual ReadStatus Read(unsigned char* pucBuffer, size_t uiCapacity,
        int64_t& rllMediaTime, size_t& ruiLength) = 0;

    // A short text of what went wrong after READ_FAILED.
    virtual std::string GetFailure() const;

    // Seconds between frames the streaming thread waits for (0: deliver as
    // fast as the source gives them).
    virtual double GetPacing() const;

    // File positions in frames; false for sources that cannot seek.
    virtual bool CanSeek() const;
    virtual bool Seek(int64_t llFrame);
    virtual bool GetStopPosition(int64_t& rllStop) const;

    // Whether the source has camera and video-processing controls at all
    // (cameras do, files do not).
    virtual bool HasControls() const;

    // Controls: value and flag (FLAG_AUTO or FLAG_MANUAL); false when the
    // source lacks the control or refuses.
    virtual bool GetControl(int iControl, long& rlValue, long& rlFlags);
    virtual bool SetControl(int iControl, long lValue, long lFlags);
    virtual bool GetControlRange(int iControl, long& rlMin, long& rlMax,
        long& rlStep, long& rlDefault, long& rlCaps);
};

// The largest frames a source may announce: at most MAX_FRAME_SIDE pixels a
// side, and FRAME_POOL_BUFFERS samples of the frame within
// MAX_FRAME_POOL_BYTES. Only damaged or forged headers announce more;
// opening them would take gigabytes.
const int MAX_FRAME_SIDE = 8192;
const int FRAME_POOL_BUFFERS = 9;
const size_t MAX_FRAME_POOL_BYTES = size_t(1) << 30;

// Whether a frame of this size, with samples of the given bytes per pixel,
// is within those limits (false for an empty size or no bytes).
bool IsFrameSizeAllowed(int iWidth, int iHeight, int iBytesPerPixel);

// The connected layout for a requested pixel format: the formats that
// name no layout deliver RGB24.
PixelFormat ConnectedPixelFormat(PixelFormat eRequested);

// Writes an 8-bit BGR (3 channels) picture given top row first into a
// sample of the connected layout: RGB formats bottom row first (RGB32 with
// a fourth byte of 255), YUY2 and UYVY top row first. False when the
// picture does not have the connected size or the buffer is too small.
bool WriteSample(const cv::Mat& rkBgrTopDown, const ConnectedFormat& rkFormat,
    unsigned char* pucBuffer, size_t uiCapacity);

}
