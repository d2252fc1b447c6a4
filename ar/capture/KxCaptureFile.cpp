#include "KxCaptureFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include <sys/stat.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "Wm4System.h"

namespace KxCapture
{

namespace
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
        m_kFormat.iWidth = m_kPending.cols;
        m_kFormat.iHeight = m_kPending.rows;
        double dRate = m_kCapture.get(cv::CAP_PROP_FPS);
        m_kFormat.dRate = (std::isfinite(dRate) && dRate > 0.0) ? RoundRate(dRate) : 0.0;
        m_kFormat.uiSampleSize = static_cast<size_t>(m_kFormat.iWidth) * m_kFormat.iHeight
            * iBytes;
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


// Files decoded through FFmpeg directly: each picture is converted once,
// straight into the sample buffer, bottom row first for the RGB layouts
// (the scaler writes the rows upwards through a negative stride).
class DirectFileSource : public FileSourceBase
{
public:
    DirectFileSource(const std::string& rkPath, const CaptureDesc& rkDesc)
        : FileSourceBase(rkPath, rkDesc),
          m_pkFile(nullptr),
          m_pkDecoder(nullptr),
          m_pkPacket(av_packet_alloc()),
          m_pkFrame(av_frame_alloc()),
          m_pkScaler(nullptr),
          m_iScalerWidth(0),
          m_iScalerHeight(0),
          m_iScalerFormat(-1),
          m_iStream(-1),
          m_bPacketHeld(false),
          m_bDraining(false),
          m_bHavePending(false),
          m_bTurned(false)
    {
    }

    ~DirectFileSource() override
    {
        CloseFile();
        av_packet_free(&m_pkPacket);
        av_frame_free(&m_pkFrame);
        sws_freeContext(m_pkScaler);
    }

    // Whether the stream's pictures are to be turned (display matrix or
    // rotation tag); known once the file is open.
    bool IsTurned() const { return m_bTurned; }

    HRESULT Open()
    {
        if (!m_pkPacket || !m_pkFrame || !OpenFile())
        {
            return E_FAIL;
        }
        if (m_bTurned)
        {
            return S_OK;
        }
        const AVStream* pkStream = m_pkFile->streams[m_iStream];
        m_kFormat.ePixelFormat = ConnectedPixelFormat(m_eRequested);
        const int iBytes = GetPixelFormatBytes(m_kFormat.ePixelFormat);
        // The size the header announces is checked before anything is
        // decoded: a forged header would have the decoder allocate for it.
        if (!IsAnnouncedSizeAllowed(pkStream->codecpar->width, pkStream->codecpar->height, iBytes))
        {
            CloseFile();
            return E_FAIL;
        }
        const double dRate = StreamRate();
        m_llFrameCount = StreamFrameCount(dRate);

        // The first frame that decodes proves that the file holds video and
        // gives its true size; it is delivered first.
        m_llNext = 0;
        for (;;)
        {
            if (DecodeNext() == DECODE_FRAME)
            {
                NoteDecoded();
                break;
            }
            if (!NoteUndecodable())
            {
                return E_FAIL;
            }
        }
        if (!IsFrameSizeAllowed(m_pkFrame->width, m_pkFrame->height, iBytes)
            || !PrepareScaler())
        {
            av_frame_unref(m_pkFrame);
            return E_FAIL;
        }
        m_bHavePending = true;
        m_kFormat.iWidth = m_pkFrame->width;
        m_kFormat.iHeight = m_pkFrame->height;
        m_kFormat.dRate = dRate > 0.0 ? RoundRate(dRate) : 0.0;
        m_kFormat.uiSampleSize = static_cast<size_t>(m_kFormat.iWidth) * m_kFormat.iHeight
            * iBytes;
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
            if (!m_pkFile)
            {
                return READ_END;
            }
            if (DecodeNext() != DECODE_FRAME)
            {
                return FailedRead();
            }
            NoteDecoded();
        }
        m_bHavePending = false;
        // False: a frame of another size than the first one, or of a
        // layout the scaler does not take.
        return Delivered(WriteFrame(pucBuffer, uiCapacity), rllMediaTime, ruiLength);
    }

    bool Seek(int64_t llFrame) override
    {
        m_bHavePending = false;
        llFrame = StartSeek(llFrame);
        if (!Rewind())
        {
            // Some streams do not seek: read again from the start.
            CloseFile();
            if (!OpenFile() || m_bTurned)
            {
                CloseFile();
                return false;
            }
        }
        // Forward to the frame: every read, decoded or damaged, is one
        // position.
        m_llNext = 0;
        while (m_llNext < llFrame && DecodeNext() != DECODE_END)
        {
            ++m_llNext;
        }
        return true;
    }

private:
    enum DecodeResult
    {
        DECODE_FRAME,   // a picture in m_pkFrame
        DECODE_DAMAGED, // one frame of the file that does not decode
        DECODE_END      // nothing more comes
    };

    bool OpenFile()
    {
        // The name is a file's, taken as it stands (a name such as
        // "concat:a|b" names no protocol), and whatever the file refers to
        // (playlists, references) is read from files only, never fetched.
        AVDictionary* pkOptions = nullptr;
        av_dict_set(&pkOptions, "protocol_whitelist", "file", 0);
        const std::string kUrl = "file:" + m_kPath;
        int iOpened = avformat_open_input(&m_pkFile, kUrl.c_str(), nullptr, &pkOptions);
        av_dict_free(&pkOptions);
        if (iOpened < 0)
        {
            m_pkFile = nullptr;
            return false;
        }
        // Probing the streams decodes a few frames: sizes that the header
        // announces are checked before (video streams whose header tells
        // none are checked once probed, and on their first frame).
        if (!AreAnnouncedSizesAllowed())
        {
            CloseFile();
            return false;
        }
        // Decoders, the probing ones too, refuse pictures beyond the frame
        // size limit rather than allocate for them.
        const int64_t llMaxPixels = MaxPixels();
        std::vector<AVDictionary*> kProbeOptions(m_pkFile->nb_streams, nullptr);
        for (AVDictionary*& rpkOptions : kProbeOptions)
        {
            av_dict_set_int(&rpkOptions, "max_pixels", llMaxPixels, 0);
        }
        int iProbed = avformat_find_stream_info(m_pkFile,
            kProbeOptions.empty() ? nullptr : kProbeOptions.data());
        for (AVDictionary*& rpkOptions : kProbeOptions)
        {
            av_dict_free(&rpkOptions);
        }
        if (iProbed < 0)
        {
            CloseFile();
            return false;
        }
        m_iStream = -1;
        for (unsigned int i = 0; i < m_pkFile->nb_streams; ++i)
        {
            if (m_pkFile->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            {
                m_iStream = static_cast<int>(i);
                break;
            }
        }
        if (m_iStream < 0)
        {
            CloseFile();
            return false;
        }
        AVStream* pkStream = m_pkFile->streams[m_iStream];
        m_bTurned = IsTurned(pkStream);
        const AVCodec* pkCodec = avcodec_find_decoder(pkStream->codecpar->codec_id);
        if (!pkCodec)
        {
            CloseFile();
            return false;
        }
        m_pkDecoder = avcodec_alloc_context3(pkCodec);
        if (!m_pkDecoder || avcodec_parameters_to_context(m_pkDecoder, pkStream->codecpar) < 0)
        {
            CloseFile();
            return false;
        }
        // As many decoding threads as the codec can use on this machine.
        m_pkDecoder->thread_count = 0;
        m_pkDecoder->max_pixels = llMaxPixels;
        if (avcodec_open2(m_pkDecoder, pkCodec, nullptr) < 0)
        {
            CloseFile();
            return false;
        }
        m_bPacketHeld = false;
        m_bDraining = false;
        return true;
    }

    // The most pixels a frame within the size limits has.
    int64_t MaxPixels() const
    {
        const int iBytes = GetPixelFormatBytes(ConnectedPixelFormat(m_eRequested));
        return static_cast<int64_t>(MAX_FRAME_POOL_BYTES / FRAME_POOL_BUFFERS
            / static_cast<size_t>(iBytes > 0 ? iBytes : 1));
    }

    bool AreAnnouncedSizesAllowed() const
    {
        const int iBytes = GetPixelFormatBytes(ConnectedPixelFormat(m_eRequested));
        for (unsigned int i = 0; i < m_pkFile->nb_streams; ++i)
        {
            const AVCodecParameters* pkParameters = m_pkFile->streams[i]->codecpar;
            if (pkParameters->codec_type == AVMEDIA_TYPE_VIDEO
                && !IsAnnouncedSizeAllowed(pkParameters->width, pkParameters->height, iBytes))
            {
                return false;
            }
        }
        return true;
    }

    void CloseFile()
    {
        av_packet_unref(m_pkPacket);
        m_bPacketHeld = false;
        m_bDraining = false;
        m_kCutPackets.clear();
        avcodec_free_context(&m_pkDecoder);
        avformat_close_input(&m_pkFile);
        m_iStream = -1;
    }

    static bool IsTurned(AVStream* pkStream)
    {
        const uint8_t* pucMatrix = av_stream_get_side_data(pkStream, AV_PKT_DATA_DISPLAYMATRIX,
            nullptr);
        if (pucMatrix)
        {
            double dAngle = av_display_rotation_get(reinterpret_cast<const int32_t*>(pucMatrix));
            if (std::isfinite(dAngle) && std::lround(dAngle) % 360 != 0)
            {
                return true;
            }
        }
        const AVDictionaryEntry* pkTag = av_dict_get(pkStream->metadata, "rotate", nullptr, 0);
        return pkTag && pkTag->value && std::atoi(pkTag->value) % 360 != 0;
    }

    // Frames a second: the stream's average rate, else its base rate.
    double StreamRate() const
    {
        const AVStream* pkStream = m_pkFile->streams[m_iStream];
        double dRate = av_q2d(pkStream->avg_frame_rate);
        if (!(std::isfinite(dRate) && dRate > 0.0))
        {
            dRate = av_q2d(pkStream->r_frame_rate);
        }
        return (std::isfinite(dRate) && dRate > 0.0) ? dRate : 0.0;
    }

    // The frame count of the header, else the duration times the rate;
    // -1 when neither is known.
    int64_t StreamFrameCount(double dRate) const
    {
        const AVStream* pkStream = m_pkFile->streams[m_iStream];
        if (pkStream->nb_frames > 0)
        {
            return pkStream->nb_frames;
        }
        double dSeconds = m_pkFile->duration > 0
            ? static_cast<double>(m_pkFile->duration) / AV_TIME_BASE : 0.0;
        if (dSeconds <= 0.0 && pkStream->duration > 0)
        {
            dSeconds = static_cast<double>(pkStream->duration) * av_q2d(pkStream->time_base);
        }
        double dCount = std::floor(dSeconds * dRate + 0.5);
        return (std::isfinite(dCount) && dCount > 0.0 && dCount < 9.0e18)
            ? static_cast<int64_t>(dCount) : -1;
    }

    // The next picture of the video stream into m_pkFrame. One damaged
    // frame gives one DECODE_DAMAGED; the frames a decoder still holds come
    // out after the end of the file.
    DecodeResult DecodeNext()
    {
        if (!m_pkFile)
        {
            return DECODE_END;
        }
        // Packets of other streams, and demuxer retries, passed over before
        // a read gives up.
        int iSkipped = 0;
        for (;;)
        {
            if (!m_bDraining && !m_bPacketHeld)
            {
                int iRead = av_read_frame(m_pkFile, m_pkPacket);
                if (iRead == AVERROR(EAGAIN) || (iRead >= 0 && m_pkPacket->stream_index != m_iStream))
                {
                    av_packet_unref(m_pkPacket);
                    if (++iSkipped > MAX_SKIPPED_PACKETS)
                    {
                        return DECODE_DAMAGED;
                    }
                    continue;
                }
                if (iRead < 0)
                {
                    // The end of the file (or a read error): drain the decoder.
                    m_bDraining = true;
                    avcodec_send_packet(m_pkDecoder, nullptr);
                }
                else
                {
                    m_bPacketHeld = true;
                    if ((m_pkPacket->flags & AV_PKT_FLAG_CORRUPT) && m_pkPacket->pos >= 0)
                    {
                        m_kCutPackets.insert(m_pkPacket->pos);
                    }
                }
            }
            // A packet the decoder cannot take yet is held and sent again
            // once a frame has come out.
            bool bRefused = false;
            if (m_bPacketHeld)
            {
                int iSent = avcodec_send_packet(m_pkDecoder, m_pkPacket);
                bRefused = iSent == AVERROR(EAGAIN);
                if (!bRefused)
                {
                    av_packet_unref(m_pkPacket);
                    m_bPacketHeld = false;
                    if (iSent < 0)
                    {
                        return DECODE_DAMAGED;
                    }
                }
            }
            int iReceived = avcodec_receive_frame(m_pkDecoder, m_pkFrame);
            if (iReceived >= 0)
            {
                if (IsUnfinished(m_pkFrame))
                {
                    av_frame_unref(m_pkFrame);
                    return DECODE_DAMAGED;
                }
                return DECODE_FRAME;
            }
            if (iReceived == AVERROR_EOF)
            {
                return DECODE_END;
            }
            if (iReceived != AVERROR(EAGAIN))
            {
                return DECODE_DAMAGED;
            }
            if (bRefused)
            {
                // Neither taking input nor giving output: a decoder in a
                // broken state; the packet is dropped as damaged.
                av_packet_unref(m_pkPacket);
                m_bPacketHeld = false;
                return DECODE_DAMAGED;
            }
            if (m_bDraining)
            {
                return DECODE_END;
            }
        }
    }

    // A picture the decoder could not finish: one it marks as corrupt, or
    // one made from a packet that the file cut short (the decoder fills
    // what it did not get from the previous picture, or leaves it black).
    bool IsUnfinished(const AVFrame* pkFrame) const
    {
        return (pkFrame->flags & AV_FRAME_FLAG_CORRUPT) != 0
            || (pkFrame->pkt_pos >= 0 && m_kCutPackets.count(pkFrame->pkt_pos) != 0);
    }

    // Back to the first frame without opening the file again.
    bool Rewind()
    {
        if (!m_pkFile || !m_pkDecoder)
        {
            return false;
        }
        const AVStream* pkStream = m_pkFile->streams[m_iStream];
        int64_t llStart = pkStream->start_time != AV_NOPTS_VALUE ? pkStream->start_time : 0;
        if (av_seek_frame(m_pkFile, m_iStream, llStart, AVSEEK_FLAG_BACKWARD) < 0)
        {
            return false;
        }
        av_packet_unref(m_pkPacket);
        m_bPacketHeld = false;
        m_bDraining = false;
        m_kCutPackets.clear();
        avcodec_flush_buffers(m_pkDecoder);
        return true;
    }

    // The scaler for the decoded picture's size and layout, made again only
    // when they change (asking FFmpeg whether a context is still good costs
    // as much as a small picture's conversion).
    bool PrepareScaler()
    {
        if (m_pkScaler && m_pkFrame->width == m_iScalerWidth
            && m_pkFrame->height == m_iScalerHeight && m_pkFrame->format == m_iScalerFormat)
        {
            return true;
        }
        sws_freeContext(m_pkScaler);
        m_pkScaler = sws_getContext(m_pkFrame->width, m_pkFrame->height,
            static_cast<AVPixelFormat>(m_pkFrame->format), m_pkFrame->width, m_pkFrame->height,
            AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        m_iScalerWidth = m_pkFrame->width;
        m_iScalerHeight = m_pkFrame->height;
        m_iScalerFormat = m_pkFrame->format;
        return m_pkScaler != nullptr;
    }

    // Converts the decoded picture into the sample: RGB24 straight into the
    // buffer, bottom row first; the other layouts through a BGR picture.
    bool WriteFrame(unsigned char* pucBuffer, size_t uiCapacity)
    {
        const int iWidth = m_kFormat.iWidth;
        const int iHeight = m_kFormat.iHeight;
        if (m_pkFrame->width != iWidth || m_pkFrame->height != iHeight || !pucBuffer
            || uiCapacity < m_kFormat.uiSampleSize || !PrepareScaler())
        {
            return false;
        }
        uint8_t* apucTarget[4] = {nullptr, nullptr, nullptr, nullptr};
        int aiStride[4] = {0, 0, 0, 0};
        if (m_kFormat.ePixelFormat == PIXELFORMAT_RGB24)
        {
            const int iRowBytes = iWidth * 3;
            apucTarget[0] = pucBuffer + static_cast<size_t>(iHeight - 1) * iRowBytes;
            aiStride[0] = -iRowBytes;
            return sws_scale(m_pkScaler, m_pkFrame->data, m_pkFrame->linesize, 0, iHeight,
                apucTarget, aiStride) == iHeight;
        }
        m_kBgr.create(iHeight, iWidth, CV_8UC3);
        apucTarget[0] = m_kBgr.data;
        aiStride[0] = static_cast<int>(m_kBgr.step[0]);
        return sws_scale(m_pkScaler, m_pkFrame->data, m_pkFrame->linesize, 0, iHeight,
                   apucTarget, aiStride) == iHeight
            && WriteSample(m_kBgr, m_kFormat, pucBuffer, uiCapacity);
    }

    enum { MAX_SKIPPED_PACKETS = 512 };

    AVFormatContext* m_pkFile;
    AVCodecContext* m_pkDecoder;
    AVPacket* m_pkPacket;
    AVFrame* m_pkFrame;
    SwsContext* m_pkScaler;
    int m_iScalerWidth;
    int m_iScalerHeight;
    int m_iScalerFormat;
    int m_iStream;
    bool m_bPacketHeld;
    bool m_bDraining;
    bool m_bHavePending;
    bool m_bTurned;
    cv::Mat m_kBgr;
    // File positions of the packets read since the last rewind that the
    // file cut short.
    std::set<int64_t> m_kCutPackets;
};

// FFmpeg's own messages: errors only, as OpenCV's reader leaves them (a
// damaged file would otherwise flood the error output with warnings).
void QuietDecoderLog()
{
    static std::once_flag s_kOnce;
    std::call_once(s_kOnce, [] {
        if (av_log_get_level() > AV_LOG_ERROR)
        {
            av_log_set_level(AV_LOG_ERROR);
        }
    });
}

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
    QuietDecoderLog();
    std::unique_ptr<DirectFileSource> kDirect(new DirectFileSource(kPath, rkDesc));
    rhResult = kDirect->Open();
    if (Failed(rhResult))
    {
        return nullptr;
    }
    if (!kDirect->IsTurned())
    {
        return std::unique_ptr<CaptureSource>(kDirect.release());
    }
    // Pictures to be turned: OpenCV's reader turns them.
    kDirect.reset();
    std::unique_ptr<VideoCaptureSource> kTurned(new VideoCaptureSource(kPath, rkDesc));
    rhResult = kTurned->Open();
    if (Failed(rhResult))
    {
        return nullptr;
    }
    return std::unique_ptr<CaptureSource>(kTurned.release());
}

}
