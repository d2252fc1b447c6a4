// Video files decoded through FFmpeg directly, and the choice of source for
// a file: the OpenCV source takes the streams whose pictures are turned.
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

#include "KxCaptureFileSource.h"
#include "Wm4System.h"

namespace KxCapture
{

namespace
{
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
        SetFormatFromFirstFrame(m_pkFrame->width, m_pkFrame->height, dRate, iBytes);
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
    return OpenTurnedFileSource(kPath, rkDesc, rhResult);
}

}
