// Video files through OpenCV's video reader, kept for the streams whose
// pictures are to be turned.
#include "KxCaptureFileSource.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace KxCapture
{

namespace
{

// Files through OpenCV's video reader: only for streams whose pictures are
// to be turned by their display matrix, which that reader does.
class VideoCaptureSource : public FileSourceBase
{
public:
    VideoCaptureSource(const std::string& rkPath, const CaptureDesc& rkDesc)
        : FileSourceBase(rkPath, rkDesc),
          m_bHavePending(false)
    {
    }

    HRESULT Open()
    {
        if (!m_kCapture.open(m_kPath, cv::CAP_FFMPEG) || !m_kCapture.isOpened())
        {
            return E_FAIL;
        }
        m_kFormat.ePixelFormat = ConnectedPixelFormat(m_eRequested);
        const int iBytes = GetPixelFormatBytes(m_kFormat.ePixelFormat);
        // The size the header announces is checked before anything is
        // decoded: a forged header would have the decoder allocate for it.
        if (!IsAnnouncedSizeAllowed(m_kCapture.get(cv::CAP_PROP_FRAME_WIDTH),
                m_kCapture.get(cv::CAP_PROP_FRAME_HEIGHT), iBytes))
        {
            m_kCapture.release();
            return E_FAIL;
        }
        double dCount = m_kCapture.get(cv::CAP_PROP_FRAME_COUNT);
        m_llFrameCount = (std::isfinite(dCount) && dCount > 0.0) ? static_cast<int64_t>(dCount) : -1;

        // The first frame that decodes proves that the file holds video and
        // gives its true size; it is delivered first.
        m_llNext = 0;
        for (;;)
        {
            if (m_kCapture.read(m_kPending) && !m_kPending.empty())
            {
                NoteDecoded();
                break;
            }
            if (!NoteUndecodable())
            {
                return E_FAIL;
            }
        }
        if (!ToBgr(m_kPending)
            || !IsFrameSizeAllowed(m_kPending.cols, m_kPending.rows, iBytes))
        {
            m_kPending.release();
            return E_FAIL;
        }
        m_bHavePending = true;
        SetFormatFromFirstFrame(m_kPending.cols, m_kPending.rows,
            m_kCapture.get(cv::CAP_PROP_FPS), iBytes);
        return S_OK;
    }

    ReadStatus Read(unsigned char* pucBuffer, size_t uiCapacity, int64_t& rllMediaTime,
        size_t& ruiLength) override
    {
        ReadStatus eReport;
        if (TakeReport(eReport))
        {
            return eReport;
        }
        if (!m_bHavePending)
        {
            if (!m_kCapture.isOpened())
            {
                return READ_END;
            }
            if (!m_kCapture.read(m_kPending) || m_kPending.empty())
            {
                return FailedRead();
            }
            NoteDecoded();
            if (!ToBgr(m_kPending))
            {
                ++m_llNext;
                return READ_MALFORMED;
            }
        }
        m_bHavePending = false;
        // False: a frame of another size than the first one.
        return Delivered(WriteSample(m_kPending, m_kFormat, pucBuffer, uiCapacity), rllMediaTime,
            ruiLength);
    }

    bool Seek(int64_t llFrame) override
    {
        m_bHavePending = false;
        llFrame = StartSeek(llFrame);
        if (m_kCapture.isOpened()
            && m_kCapture.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(llFrame)))
        {
            m_llNext = llFrame;
            return true;
        }
        // Some streams do not seek: read again from the start.
        m_kCapture.release();
        if (!m_kCapture.open(m_kPath, cv::CAP_FFMPEG))
        {
            return false;
        }
        m_llNext = 0;
        while (m_llNext < llFrame && m_kCapture.grab())
        {
            ++m_llNext;
        }
        return true;
    }

private:
    static bool ToBgr(cv::Mat& rkFrame)
    {
        if (rkFrame.depth() != CV_8U)
        {
            return false;
        }
        if (rkFrame.channels() == 3)
        {
            return true;
        }
        cv::Mat kBgr;
        if (rkFrame.channels() == 1)
        {
            cv::cvtColor(rkFrame, kBgr, cv::COLOR_GRAY2BGR);
        }
        else if (rkFrame.channels() == 4)
        {
            cv::cvtColor(rkFrame, kBgr, cv::COLOR_BGRA2BGR);
        }
        else
        {
            return false;
        }
        rkFrame = kBgr;
        return true;
    }

    cv::VideoCapture m_kCapture;
    cv::Mat m_kPending;
    bool m_bHavePending;
};
}

std::unique_ptr<CaptureSource> OpenTurnedFileSource(const std::string& rkPath,
    const CaptureDesc& rkDesc, HRESULT& rhResult)
{
    std::unique_ptr<VideoCaptureSource> kTurned(new VideoCaptureSource(rkPath, rkDesc));
    rhResult = kTurned->Open();
    if (Failed(rhResult))
    {
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(kTurned.release());
}

}
