/*
 * Holds the checks and defaults shared by the capture sources, and the one conversion all of them
 * use to fill a sample. A source turns its frame into an 8-bit BGR picture, and WriteSample lays
 * that picture into the pool buffer in the connected layout. RGB layouts are flipped so the bottom
 * row comes first, and YUY2 or UYVY are packed directly with a fixed BT.601 integer transform. The
 * base CaptureSource methods answer as a source with no seeking, pacing or controls.
 */
#include "KxCaptureSource.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace KxCapture
{

bool IsFrameSizeAllowed(int iWidth, int iHeight, int iBytesPerPixel)
{
    if (iWidth <= 0 || iHeight <= 0 || iBytesPerPixel <= 0
        || iWidth > MAX_FRAME_SIDE || iHeight > MAX_FRAME_SIDE)
    {
        return false;
    }
    // The product is taken in size_t so it cannot overflow int. 8192 x 8192 x 3 is 201326592
    // bytes, above the per-buffer limit of 1073741824 / 9 = 119304647, so that frame is refused,
    // while 4096 x 4096 x 4 = 67108864 passes.
    const size_t uiSample = static_cast<size_t>(iWidth) * iHeight * iBytesPerPixel;
    return uiSample <= MAX_FRAME_POOL_BYTES / FRAME_POOL_BUFFERS;
}

ConnectedFormat::ConnectedFormat()
    : iWidth(0),
      iHeight(0),
      dRate(0.0),
      ePixelFormat(PIXELFORMAT_UNKNOWN),
      uiSampleSize(0)
{
}

CaptureSource::~CaptureSource()
{
}

std::string CaptureSource::GetFailure() const
{
    return std::string();
}

double CaptureSource::GetPacing() const
{
    return 0.0;
}

bool CaptureSource::CanSeek() const
{
    return false;
}

bool CaptureSource::Seek(int64_t)
{
    return false;
}

bool CaptureSource::GetStopPosition(int64_t&) const
{
    return false;
}

bool CaptureSource::HasControls() const
{
    return false;
}

bool CaptureSource::GetControl(int, long&, long&)
{
    return false;
}

bool CaptureSource::SetControl(int, long, long)
{
    return false;
}

bool CaptureSource::GetControlRange(int, long&, long&, long&, long&, long&)
{
    return false;
}

PixelFormat ConnectedPixelFormat(PixelFormat eRequested)
{
    // A request for any format connects as RGB24; every other request passes through unchanged.
    if (IsAnyPixelFormat(eRequested))
    {
        return PIXELFORMAT_RGB24;
    }
    return eRequested;
}

namespace
{
inline unsigned char Clamp(int iValue)
{
    return static_cast<unsigned char>(iValue < 0 ? 0 : (iValue > 255 ? 255 : iValue));
}

// BT.601 studio range, two pixels share U and V.
void WritePackedYuv(const cv::Mat& rkBgr, unsigned char* pucOut, bool bUyvy)
{
    int iWidth = rkBgr.cols;
    for (int y = 0; y < rkBgr.rows; ++y)
    {
        const unsigned char* pucRow = rkBgr.ptr<unsigned char>(y);
        unsigned char* pucDst = pucOut + static_cast<size_t>(y) * iWidth * 2;
        // Pixels go in pairs that share one U and one V, averaged over the pair. For white (255,
        // 255, 255), Y is ((220*255+128)>>8)+16 = 235 and U, V are 128; for black, Y is 16.
        for (int x = 0; x < iWidth; x += 2)
        {
            int aiY[2];
            int iU = 0, iV = 0;
            // On an odd width the last column forms a pair of one, whose Y is repeated for the
            // second slot, and only the first two bytes of its slot are written.
            int iPairs = (x + 1 < iWidth) ? 2 : 1;
            for (int k = 0; k < iPairs; ++k)
            {
                const unsigned char* pucPix = pucRow + 3 * (x + k);
                int iB = pucPix[0], iG = pucPix[1], iR = pucPix[2];
                aiY[k] = ((66 * iR + 129 * iG + 25 * iB + 128) >> 8) + 16;
                iU += ((-38 * iR - 74 * iG + 112 * iB + 128) >> 8) + 128;
                iV += ((112 * iR - 94 * iG - 18 * iB + 128) >> 8) + 128;
            }
            if (iPairs == 1)
            {
                aiY[1] = aiY[0];
            }
            iU /= iPairs;
            iV /= iPairs;
            unsigned char* pucOutPix = pucDst + 2 * x;
            if (bUyvy)
            {
                pucOutPix[0] = Clamp(iU);
                pucOutPix[1] = Clamp(aiY[0]);
                if (x + 1 < iWidth)
                {
                    pucOutPix[2] = Clamp(iV);
                    pucOutPix[3] = Clamp(aiY[1]);
                }
            }
            else
            {
                pucOutPix[0] = Clamp(aiY[0]);
                pucOutPix[1] = Clamp(iU);
                if (x + 1 < iWidth)
                {
                    pucOutPix[2] = Clamp(aiY[1]);
                    pucOutPix[3] = Clamp(iV);
                }
            }
        }
    }
}
}

bool WriteSample(const cv::Mat& rkBgrTopDown, const ConnectedFormat& rkFormat,
    unsigned char* pucBuffer, size_t uiCapacity)
{
    if (rkBgrTopDown.empty() || rkBgrTopDown.type() != CV_8UC3
        || rkBgrTopDown.cols != rkFormat.iWidth || rkBgrTopDown.rows != rkFormat.iHeight
        || !pucBuffer || uiCapacity < rkFormat.uiSampleSize)
    {
        return false;
    }
    int iW = rkFormat.iWidth;
    int iH = rkFormat.iHeight;
    switch (rkFormat.ePixelFormat)
    {
    case PIXELFORMAT_RGB24:
    {
        // kOut wraps the pool buffer without copying, so flip writes straight into it. Flip code 0
        // mirrors around the horizontal axis, which puts the top row last; the bytes stay in B, G,
        // R order.
        cv::Mat kOut(iH, iW, CV_8UC3, pucBuffer);
        cv::flip(rkBgrTopDown, kOut, 0);
        return true;
    }
    case PIXELFORMAT_RGB32:
    {
        cv::Mat kOut(iH, iW, CV_8UC4, pucBuffer);
        // cvtColor sets the fourth byte to 255 and writes into the wrapped buffer while kOut keeps
        // its size and type. The data check afterwards confirms that no newly allocated picture
        // took its place.
        cv::cvtColor(rkBgrTopDown, kOut, cv::COLOR_BGR2BGRA);
        cv::flip(kOut, kOut, 0);
        return kOut.data == pucBuffer;
    }
    case PIXELFORMAT_RGB565:
    case PIXELFORMAT_RGB555:
    {
        cv::Mat kOut(iH, iW, CV_8UC2, pucBuffer);
        cv::cvtColor(rkBgrTopDown, kOut,
            rkFormat.ePixelFormat == PIXELFORMAT_RGB565 ? cv::COLOR_BGR2BGR565 : cv::COLOR_BGR2BGR555);
        cv::flip(kOut, kOut, 0);
        return kOut.data == pucBuffer;
    }
    case PIXELFORMAT_YUY2:
    case PIXELFORMAT_UYVY:
        // YUV layouts are written top row first, without a flip.
        WritePackedYuv(rkBgrTopDown, pucBuffer, rkFormat.ePixelFormat == PIXELFORMAT_UYVY);
        return true;
    default:
        return false;
    }
}

}
