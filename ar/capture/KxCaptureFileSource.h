// The base of the two video file sources (FFmpeg's, OpenCV's), for the
// files of the file capture only.
#pragma once

#include <cmath>
#include <set>
#include <string>

#include "KxCaptureSource.h"

namespace KxCapture
{

// What both file sources share: the name, the connected format, pacing, and
// the positions of the frames read with the damaged ones among them.
class FileSourceBase : public CaptureSource
{
public:
    FileSourceBase(const std::string& rkPath, const CaptureDesc& rkDesc)
        : m_kPath(rkPath),
          m_kName(rkDesc.kFileName),
          m_bPaced(rkDesc.bUseReferenceClock),
          m_llNext(0),
          m_llFrameCount(-1),
          m_eRequested(rkDesc.ePixelFormat),
          m_iUndecodedInARow(0),
          m_iUnreported(0),
          m_bEndPending(false)
    {
    }

    const ConnectedFormat& GetFormat() const override { return m_kFormat; }
    const std::string& GetName() const override { return m_kName; }

    bool Start() override { return true; }
    void Stop() override {}

    double GetPacing() const override
    {
        return (m_bPaced && m_kFormat.dRate > 0.0) ? 1.0 / m_kFormat.dRate : 0.0;
    }

    bool CanSeek() const override { return true; }

    bool GetStopPosition(int64_t& rllStop) const override
    {
        rllStop = m_llFrameCount;
        return m_llFrameCount >= 0;
    }

protected:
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

    // Damaged frames are reported before the frame or the end after them:
    // true with the status to return now.
    bool TakeReport(ReadStatus& reStatus)
    {
        if (m_iUnreported > 0)
        {
            --m_iUnreported;
            reStatus = READ_MALFORMED;
            return true;
        }
        if (m_bEndPending)
        {
            m_bEndPending = false;
            reStatus = READ_END;
            return true;
        }
        return false;
    }

    // A read that gave no frame. A frame that does not decode is passed
    // over; only the end of the file ends the stream.
    ReadStatus FailedRead()
    {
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

    // The frame at position m_llNext was decoded and, when bWritten,
    // written into the sample: the status of the read that gave it. Either
    // way the position moves on.
    ReadStatus Delivered(bool bWritten, int64_t& rllMediaTime, size_t& ruiLength)
    {
        const int64_t llFrame = m_llNext++;
        if (!bWritten)
        {
            return READ_MALFORMED;
        }
        rllMediaTime = llFrame;
        ruiLength = m_kFormat.uiSampleSize;
        return READ_FRAME;
    }

    // The connected format from the first frame that decoded (the one
    // delivered first); a rate not known is 0.
    void SetFormatFromFirstFrame(int iWidth, int iHeight, double dRate, int iBytes)
    {
        m_kFormat.iWidth = iWidth;
        m_kFormat.iHeight = iHeight;
        m_kFormat.dRate = (std::isfinite(dRate) && dRate > 0.0) ? RoundRate(dRate) : 0.0;
        m_kFormat.uiSampleSize = static_cast<size_t>(m_kFormat.iWidth) * m_kFormat.iHeight
            * iBytes;
    }

    // What every seek forgets (a pending end, the failed reads counted so
    // far); the position to go to, negative ones taken as 0.
    int64_t StartSeek(int64_t llFrame)
    {
        m_bEndPending = false;
        m_iUndecodedInARow = 0;
        return llFrame < 0 ? 0 : llFrame;
    }

    std::string m_kPath;
    std::string m_kName;
    bool m_bPaced;
    ConnectedFormat m_kFormat;
    int64_t m_llNext;
    int64_t m_llFrameCount;
    PixelFormat m_eRequested;
    int m_iUndecodedInARow;
    int m_iUnreported;
    bool m_bEndPending;
    std::set<int64_t> m_kDamaged;
};

// Opens the file through OpenCV's video reader, which turns the pictures by
// the stream's display matrix. E_FAIL when no frame decodes.
std::unique_ptr<CaptureSource> OpenTurnedFileSource(const std::string& rkPath,
    const CaptureDesc& rkDesc, HRESULT& rhResult);

}
