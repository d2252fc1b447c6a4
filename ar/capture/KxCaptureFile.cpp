#include "KxCaptureFile.h"

#include <cmath>
#include <cstdio>
#include <set>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "Wm4System.h"

namespace KxCapture
{

namespace
{
class FileSource : public CaptureSource
{
public:
    FileSource(const std::string& rkPath, const CaptureDesc& rkDesc)
        : m_kPath(rkPath),
          m_kName(rkDesc.kFileName),
          m_bPaced(rkDesc.bUseReferenceClock),
          m_llNext(0),
          m_llFrameCount(-1),
          m_bHavePending(false),
          m_eRequested(rkDesc.ePixelFormat),
          m_iUndecodedInARow(0),
          m_iUnreported(0),
          m_bEndPending(false)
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
        m_kFormat.iWidth = m_kPending.cols;
        m_kFormat.iHeight = m_kPending.rows;
        double dRate = m_kCapture.get(cv::CAP_PROP_FPS);
        m_kFormat.dRate = (std::isfinite(dRate) && dRate > 0.0) ? RoundRate(dRate) : 0.0;
        m_kFormat.uiSampleSize = static_cast<size_t>(m_kFormat.iWidth) * m_kFormat.iHeight
            * iBytes;
        return S_OK;
    }

    const ConnectedFormat& GetFormat() const override { return m_kFormat; }
    const std::string& GetName() const override { return m_kName; }

    bool Start() override { return true; }
    void Stop() override {}

    double GetPacing() const override
    {
        return (m_bPaced && m_kFormat.dRate > 0.0) ? 1.0 / m_kFormat.dRate : 0.0;
    }

    ReadStatus Read(unsigned char* pucBuffer, size_t uiCapacity, int64_t& rllMediaTime,
        size_t& ruiLength) override
    {
        // Damaged frames are reported before the frame or the end after them.
        if (m_iUnreported > 0)
        {
            --m_iUnreported;
            return READ_MALFORMED;
        }
        if (m_bEndPending)
        {
            m_bEndPending = false;
            return READ_END;
        }
        if (!m_bHavePending)
        {
            if (!m_kCapture.isOpened())
            {
                return READ_END;
            }
            if (!m_kCapture.read(m_kPending) || m_kPending.empty())
            {
                // A frame that does not decode is passed over; only the end
                // of the file ends the stream.
                if (NoteUndecodable())
                {
                    return READ_NONE;
                }
                if (m_iUnreported > 0)
                {
                    m_bEndPending = true;
                    --m_iUnreported;
                    return READ_MALFORMED;
                }
                return READ_END;
            }
            NoteDecoded();
            if (!ToBgr(m_kPending))
            {
                ++m_llNext;
                return READ_MALFORMED;
            }
        }
        m_bHavePending = false;
        int64_t llFrame = m_llNext++;
        if (!WriteSample(m_kPending, m_kFormat, pucBuffer, uiCapacity))
        {
            // A frame of another size than the first one.
            return READ_MALFORMED;
        }
        rllMediaTime = llFrame;
        ruiLength = m_kFormat.uiSampleSize;
        return READ_FRAME;
    }

    bool CanSeek() const override { return true; }

    bool Seek(int64_t llFrame) override
    {
        m_bHavePending = false;
        m_bEndPending = false;
        m_iUndecodedInARow = 0;
        if (llFrame < 0)
        {
            llFrame = 0;
        }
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

    bool GetStopPosition(int64_t& rllStop) const override
    {
        rllStop = m_llFrameCount;
        return m_llFrameCount >= 0;
    }

private:
    // A run of this many frames that do not decode, one after the other, is
    // taken as the end of a file cut short (its header promised more).
    enum { MAX_UNDECODED_IN_A_ROW = 100 };

    static bool IsAnnouncedSizeAllowed(double dWidth, double dHeight, int iBytes)
    {
        if (!(std::isfinite(dWidth) && std::isfinite(dHeight) && dWidth > 0.0 && dHeight > 0.0))
        {
            // No size announced: the first decoded frame is checked.
            return true;
        }
        return dWidth <= MAX_FRAME_SIDE && dHeight <= MAX_FRAME_SIDE
            && IsFrameSizeAllowed(static_cast<int>(dWidth), static_cast<int>(dHeight), iBytes);
    }

    // A read that gave no frame at position m_llNext. True when the frame
    // is passed over as damaged, false at the end of the file: the frame
    // count of the header is reached (the frames failed just before it were
    // damaged ones), or too many frames in a row failed (a file cut short).
    bool NoteUndecodable()
    {
        if (m_llFrameCount >= 0 && m_llNext >= m_llFrameCount)
        {
            NoteDamagedRun(m_llFrameCount);
            return false;
        }
        if (m_iUndecodedInARow >= MAX_UNDECODED_IN_A_ROW)
        {
            m_iUndecodedInARow = 0;
            return false;
        }
        ++m_iUndecodedInARow;
        ++m_llNext;
        return true;
    }

    // A frame decoded: the failed reads just before it were damaged frames,
    // not the end.
    void NoteDecoded()
    {
        NoteDamagedRun(m_llNext);
    }

    // The run of failed reads before the given position were damaged frames.
    // Each is reported once as malformed, not again on each pass of a
    // looping file.
    void NoteDamagedRun(int64_t llEnd)
    {
        for (int64_t llFrame = m_llNext - m_iUndecodedInARow; llFrame < llEnd; ++llFrame)
        {
            if (m_kDamaged.insert(llFrame).second)
            {
                ++m_iUnreported;
            }
        }
        m_iUndecodedInARow = 0;
    }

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

    std::string m_kPath;
    std::string m_kName;
    bool m_bPaced;
    cv::VideoCapture m_kCapture;
    ConnectedFormat m_kFormat;
    int64_t m_llNext;
    int64_t m_llFrameCount;
    cv::Mat m_kPending;
    bool m_bHavePending;
    PixelFormat m_eRequested;
    int m_iUndecodedInARow;
    int m_iUnreported;
    bool m_bEndPending;
    std::set<int64_t> m_kDamaged;
};

// A regular file that opens for reading (a pipe named as the video would
// block the open).
bool IsReadableFile(const std::string& rkPath)
{
    struct stat kStat;
    if (stat(rkPath.c_str(), &kStat) != 0 || !S_ISREG(kStat.st_mode))
    {
        return false;
    }
    FILE* pkFile = fopen(rkPath.c_str(), "rb");
    if (!pkFile)
    {
        return false;
    }
    fclose(pkFile);
    return true;
}
}

std::unique_ptr<CaptureSource> OpenFileSource(const CaptureDesc& rkDesc, HRESULT& rhResult)
{
    rhResult = E_FAIL;
    if (rkDesc.kFileName.empty())
    {
        return nullptr;
    }
    std::string kPath = rkDesc.kFileName;
    if (!IsReadableFile(kPath))
    {
        const char* acFound = Wm4::System::GetPath(rkDesc.kFileName.c_str(), Wm4::System::SM_READ);
        if (!acFound)
        {
            return nullptr;
        }
        kPath = acFound;
    }
    std::unique_ptr<FileSource> kSource(new FileSource(kPath, rkDesc));
    rhResult = kSource->Open();
    if (Failed(rhResult))
    {
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(kSource.release());
}

}
