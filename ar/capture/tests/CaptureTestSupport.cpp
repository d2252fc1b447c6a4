/*
 * Implements the capture test helpers: a temporary folder made with mkdtemp, AVI files written
 * through OpenCV's FFmpeg writer, and byte-level edits that read a whole AVI into memory, find
 * RIFF chunks by their four-character codes, patch or truncate them, and write the file back. The
 * frame edits share VideoFrameData, which walks the "movi" list chunk by chunk. WriteTurnedCopy
 * remuxes the first stream through libavformat into a QuickTime file that carries a display
 * matrix. ScopedLog and Watchdog do their work in their constructor and destructor, so they act
 * for exactly the scope that holds them.
 */
#include "CaptureTestSupport.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace CaptureTest
{

TempFolder::TempFolder()
{
    std::string kTemplate = (std::filesystem::temp_directory_path() / "kxcaptureXXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's const data.
    std::vector<char> kBuffer(kTemplate.begin(), kTemplate.end());
    kBuffer.push_back('\0');
    const char* acMade = mkdtemp(kBuffer.data());
    // When mkdtemp fails the path stays empty, and the destructor then removes nothing.
    m_kPath = acMade ? acMade : "";
}

TempFolder::~TempFolder()
{
    if (!m_kPath.empty())
    {
        std::error_code kError;
        std::filesystem::remove_all(m_kPath, kError);
    }
}

bool WriteNumberedAvi(const std::string& rkPath, const char* acFourcc, int iWidth,
    int iHeight, double dRate, int iFrames)
{
    // The fourcc text must have at least four characters, because all four are read.
    cv::VideoWriter kWriter(rkPath, cv::CAP_FFMPEG,
        cv::VideoWriter::fourcc(acFourcc[0], acFourcc[1], acFourcc[2], acFourcc[3]), dRate,
        cv::Size(iWidth, iHeight));
    if (!kWriter.isOpened())
    {
        return false;
    }
    // OpenCV stores CV_8UC3 pixels in BGR order, so byte 0 is blue. For example, frame 300 at x
    // 260, y 10 holds (44, 10, 4).
    cv::Mat kFrame(iHeight, iWidth, CV_8UC3);
    for (int n = 0; n < iFrames; ++n)
    {
        for (int y = 0; y < iHeight; ++y)
        {
            unsigned char* pucRow = kFrame.ptr<unsigned char>(y);
            for (int x = 0; x < iWidth; ++x)
            {
                pucRow[3 * x + 0] = static_cast<unsigned char>(n & 255);
                pucRow[3 * x + 1] = static_cast<unsigned char>(y & 255);
                pucRow[3 * x + 2] = static_cast<unsigned char>(x & 255);
            }
        }
        kWriter.write(kFrame);
    }
    // Release finishes the file, including its headers and index, before callers read or patch it.
    kWriter.release();
    return true;
}

namespace
{
bool ReadAll(const std::string& rkPath, std::vector<char>& rkBytes)
{
    std::ifstream kIn(rkPath, std::ios::binary);
    if (!kIn)
    {
        return false;
    }
    rkBytes.assign(std::istreambuf_iterator<char>(kIn), std::istreambuf_iterator<char>());
    return true;
}

bool WriteAll(const std::string& rkPath, const std::vector<char>& rkBytes)
{
    std::ofstream kOut(rkPath, std::ios::binary | std::ios::trunc);
    kOut.write(rkBytes.data(), static_cast<std::streamsize>(rkBytes.size()));
    return static_cast<bool>(kOut);
}

// memcpy copies in host byte order. AVI fields are little-endian, so the values match on
// little-endian hosts.
uint32_t Get32(const std::vector<char>& rkBytes, size_t uiAt)
{
    uint32_t uiValue = 0;
    memcpy(&uiValue, &rkBytes[uiAt], 4);
    return uiValue;
}

void Put32(std::vector<char>& rkBytes, size_t uiAt, uint32_t uiValue)
{
    memcpy(&rkBytes[uiAt], &uiValue, 4);
}

// Offset of the first occurrence of a four-character code at or after the
// given one, or npos.
size_t Find(const std::vector<char>& rkBytes, const char* acCode, size_t uiFrom = 0)
{
    // A match needs 8 bytes from its start, leaving room for the size field after the code. A code
    // in the last 7 bytes is never found.
    for (size_t i = uiFrom; i + 8 <= rkBytes.size(); ++i)
    {
        if (memcmp(&rkBytes[i], acCode, 4) == 0)
        {
            return i;
        }
    }
    return std::string::npos;
}
}

bool ForgeAviFrameSize(const std::string& rkPath, int iWidth, int iHeight)
{
    std::vector<char> kBytes;
    if (!ReadAll(rkPath, kBytes))
    {
        return false;
    }
    // Main header: width and height are its 9th and 10th words.
    size_t uiMain = Find(kBytes, "avih");
    // Video stream header ("strh" of type "vids"), then its format
    // (a bitmap header: size, width, height).
    size_t uiStream = Find(kBytes, "strh");
    // The stream type sits 8 bytes past "strh", after the code and the size. Headers of other
    // types are skipped, and the search resumes 4 bytes past each one.
    while (uiStream != std::string::npos && memcmp(&kBytes[uiStream + 8], "vids", 4) != 0)
    {
        uiStream = Find(kBytes, "strh", uiStream + 4);
    }
    // "strf" is searched only after the chosen "strh", so the format found belongs to the video
    // stream.
    size_t uiFormat = uiStream == std::string::npos ? uiStream : Find(kBytes, "strf", uiStream);
    // 48 bytes reach the end of the avih height word (8 + 36 + 4). 20 bytes reach the end of the
    // bitmap height (8 + 8 + 4).
    if (uiMain == std::string::npos || uiFormat == std::string::npos
        || uiMain + 48 > kBytes.size() || uiFormat + 20 > kBytes.size())
    {
        return false;
    }
    // The offsets count from the chunk data, 8 bytes past the code. The width is the 9th word
    // (offset 32) and the height the 10th (offset 36).
    Put32(kBytes, uiMain + 8 + 32, static_cast<uint32_t>(iWidth));
    Put32(kBytes, uiMain + 8 + 36, static_cast<uint32_t>(iHeight));
    Put32(kBytes, uiFormat + 8 + 4, static_cast<uint32_t>(iWidth));
    Put32(kBytes, uiFormat + 8 + 8, static_cast<uint32_t>(iHeight));
    return WriteAll(rkPath, kBytes);
}

namespace
{
// The data (offset and size) of the video frames of an AVI file, in file
// order: the chunks of stream 00 ("00dc" compressed, "00db" uncompressed)
// in the "movi" list. Empty when there is no such list.
std::vector<std::pair<size_t, size_t>> VideoFrameData(const std::vector<char>& rkBytes)
{
    std::vector<std::pair<size_t, size_t>> kFrames;
    size_t uiMovi = Find(rkBytes, "movi");
    if (uiMovi == std::string::npos || uiMovi < 8)
    {
        return kFrames;
    }
    // The LIST size, stored just before "movi", counts from the "movi" code on. It is clamped to
    // the file length so that a cut file stops at its last byte.
    const size_t uiEnd = std::min(rkBytes.size(), uiMovi + Get32(rkBytes, uiMovi - 4));
    for (size_t uiAt = uiMovi + 4; uiAt + 8 <= uiEnd;)
    {
        size_t uiSize = Get32(rkBytes, uiAt + 4);
        if (memcmp(&rkBytes[uiAt], "00dc", 4) == 0 || memcmp(&rkBytes[uiAt], "00db", 4) == 0)
        {
            // A chunk whose declared size runs past the end is still listed with that size, so
            // callers clamp it.
            kFrames.emplace_back(uiAt + 8, uiSize);
        }
        // Chunks are padded to even lengths. For example, a 1001-byte chunk advances 8 + 1001 + 1
        // = 1010 bytes.
        uiAt += 8 + uiSize + (uiSize & 1);
    }
    return kFrames;
}
}

bool DamageAviFrames(const std::string& rkPath, const std::vector<int>& rkFrames)
{
    std::vector<char> kBytes;
    if (!ReadAll(rkPath, kBytes))
    {
        return false;
    }
    const std::vector<std::pair<size_t, size_t>> kFrames = VideoFrameData(kBytes);
    for (int iFrame : rkFrames)
    {
        // An index out of range returns before anything is written, so the file stays unchanged
        // even when earlier frames were already overwritten in memory.
        if (iFrame < 0 || static_cast<size_t>(iFrame) >= kFrames.size())
        {
            return false;
        }
        const size_t uiData = kFrames[iFrame].first;
        // The clamp keeps the writes inside the file when a frame's declared size runs past its
        // end.
        const size_t uiSize = std::min(kFrames[iFrame].second, kBytes.size() - uiData);
        for (size_t i = 2; i < uiSize; ++i)
        {
            kBytes[uiData + i] = static_cast<char>(0xFF);
        }
    }
    return WriteAll(rkPath, kBytes);
}

bool CutAviWithinFrame(const std::string& rkPath, int iFrame)
{
    std::vector<char> kBytes;
    if (!ReadAll(rkPath, kBytes))
    {
        return false;
    }
    const std::vector<std::pair<size_t, size_t>> kFrames = VideoFrameData(kBytes);
    // A frame needs at least 2 bytes to be cut within its data.
    if (iFrame < 0 || static_cast<size_t>(iFrame) >= kFrames.size()
        || kFrames[iFrame].second < 2)
    {
        return false;
    }
    // For example, 1000 data bytes at offset 5000 leave a 5500-byte file. The later chunks and the
    // index are dropped.
    kBytes.resize(kFrames[iFrame].first + kFrames[iFrame].second / 2);
    return WriteAll(rkPath, kBytes);
}

bool ForgeJpegFrameSize(const std::string& rkPath, int iFrame, int iWidth, int iHeight)
{
    std::vector<char> kBytes;
    if (!ReadAll(rkPath, kBytes))
    {
        return false;
    }
    size_t uiMovi = Find(kBytes, "movi");
    if (uiMovi == std::string::npos || uiMovi < 8)
    {
        return false;
    }
    const size_t uiEnd = std::min(kBytes.size(), uiMovi + Get32(kBytes, uiMovi - 4));
    int iSeen = 0;
    for (size_t uiAt = uiMovi + 4; uiAt + 8 <= uiEnd;)
    {
        size_t uiSize = Get32(kBytes, uiAt + 4);
        // Only "00dc" chunks are counted. The post-increment makes frame 0 the first of them. Once
        // the frame matches, the function returns either way.
        if (memcmp(&kBytes[uiAt], "00dc", 4) == 0 && iSeen++ == iFrame)
        {
            // SOF0: marker, length (2), precision (1), height (2), width (2),
            // big-endian.
            const size_t uiData = uiAt + 8;
            // The check i + 9 keeps the marker bytes and all seven bytes after them inside both
            // the chunk and the file. The first FF C0 pair is taken.
            for (size_t i = uiData; i + 9 <= std::min(uiData + uiSize, kBytes.size()); ++i)
            {
                if (static_cast<unsigned char>(kBytes[i]) == 0xFF
                    && static_cast<unsigned char>(kBytes[i + 1]) == 0xC0)
                {
                    // Height sits at marker offsets 5 and 6, and width at 7 and 8, high byte
                    // first. For example, a width of 1920 becomes 0x07, 0x80.
                    kBytes[i + 5] = static_cast<char>((iHeight >> 8) & 0xFF);
                    kBytes[i + 6] = static_cast<char>(iHeight & 0xFF);
                    kBytes[i + 7] = static_cast<char>((iWidth >> 8) & 0xFF);
                    kBytes[i + 8] = static_cast<char>(iWidth & 0xFF);
                    return WriteAll(rkPath, kBytes);
                }
            }
            return false;
        }
        uiAt += 8 + uiSize + (uiSize & 1);
    }
    return false;
}

bool WriteTurnedCopy(const std::string& rkFrom, const std::string& rkTo, double dDegrees)
{
    AVFormatContext* pkIn = nullptr;
    if (avformat_open_input(&pkIn, rkFrom.c_str(), nullptr, nullptr) < 0)
    {
        return false;
    }
    AVFormatContext* pkOut = nullptr;
    AVPacket* pkPacket = av_packet_alloc();
    bool bWritten = false;
    if (avformat_find_stream_info(pkIn, nullptr) >= 0 && pkIn->nb_streams > 0 && pkPacket
        && avformat_alloc_output_context2(&pkOut, nullptr, "mov", rkTo.c_str()) >= 0)
    {
        // Only stream 0 is copied. Packets of other streams are read and dropped.
        AVStream* pkFrom = pkIn->streams[0];
        AVStream* pkTo = avformat_new_stream(pkOut, nullptr);
        int32_t* piMatrix = static_cast<int32_t*>(av_malloc(9 * sizeof(int32_t)));
        if (pkTo && piMatrix && avcodec_parameters_copy(pkTo->codecpar, pkFrom->codecpar) >= 0)
        {
            // A zero tag lets the mov muxer choose its own tag rather than keep the one from the
            // source container.
            pkTo->codecpar->codec_tag = 0;
            pkTo->time_base = pkFrom->time_base;
            av_display_rotation_set(piMatrix, dDegrees);
            if (av_stream_add_side_data(pkTo, AV_PKT_DATA_DISPLAYMATRIX,
                    reinterpret_cast<uint8_t*>(piMatrix), 9 * sizeof(int32_t)) >= 0)
            {
                // After a successful add the stream owns the matrix. Clearing the pointer stops
                // the av_free below from freeing it a second time.
                piMatrix = nullptr;
                if (avio_open(&pkOut->pb, rkTo.c_str(), AVIO_FLAG_WRITE) >= 0
                    && avformat_write_header(pkOut, nullptr) >= 0)
                {
                    bWritten = true;
                    while (bWritten && av_read_frame(pkIn, pkPacket) >= 0)
                    {
                        if (pkPacket->stream_index == 0)
                        {
                            // avformat_write_header may change the output time base, so the
                            // rescale reads pkTo->time_base after the header is written. The input
                            // byte position means nothing in the output file.
                            av_packet_rescale_ts(pkPacket, pkFrom->time_base, pkTo->time_base);
                            pkPacket->pos = -1;
                            bWritten = av_interleaved_write_frame(pkOut, pkPacket) >= 0;
                        }
                        av_packet_unref(pkPacket);
                    }
                    // The trailer is still written after a failed packet, but the result stays
                    // false.
                    bWritten = av_write_trailer(pkOut) >= 0 && bWritten;
                }
            }
        }
        av_free(piMatrix);
        avio_closep(&pkOut->pb);
        avformat_free_context(pkOut);
    }
    av_packet_free(&pkPacket);
    avformat_close_input(&pkIn);
    return bWritten;
}

bool RecordingLog::Contains(int iLevel, const std::string& rkText) const
{
    for (const Entry& rkEntry : kEntries)
    {
        // Matching takes the exact level and any substring of the text.
        if (rkEntry.iLevel == iLevel && rkEntry.kText.find(rkText) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

// Only the exact level is counted, not higher levels.
int RecordingLog::CountAtLevel(int iLevel) const
{
    int iCount = 0;
    for (const Entry& rkEntry : kEntries)
    {
        if (rkEntry.iLevel == iLevel)
        {
            ++iCount;
        }
    }
    return iCount;
}

void RecordingLog::ProcessLog(int iLevel, const std::string& rkMessage)
{
    kEntries.push_back({iLevel, rkMessage});
}

ScopedLog::ScopedLog()
    : m_pkLog(new RecordingLog())
{
    m_pkLog->SetMinLevel(0);
    // The extra reference keeps the handler alive while it is installed. The destructor uninstalls
    // it before dropping that reference.
    m_pkLog->IncrementReferences();
    KxWm4::LogHandler::Set(m_pkLog);
}

ScopedLog::~ScopedLog()
{
    KxWm4::LogHandler::Set(nullptr);
    m_pkLog->DecrementReferences();
}

Watchdog::Watchdog(int iSeconds, const char* acWhat)
    : m_bDisarmed(false)
{
    // The text is copied so the thread does not depend on the caller's pointer outliving the
    // constructor.
    std::string kWhat(acWhat);
    m_kThread = std::thread([this, iSeconds, kWhat] {
        std::unique_lock<std::mutex> kLock(m_kMutex);
        // The predicate covers spurious wakeups and a disarm made before the wait starts.
        if (!m_kDone.wait_for(kLock, std::chrono::seconds(iSeconds), [this] { return m_bDisarmed; }))
        {
            fprintf(stderr, "Watchdog: %s did not finish within %d s\n", kWhat.c_str(), iSeconds);
            // std::_Exit skips destructors and does not flush streams, so stderr is flushed first.
            // Exit code 3 marks the hang.
            fflush(stderr);
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        // The flag is set under the mutex, so the waiting thread cannot miss it between its check
        // and its wait.
        std::lock_guard<std::mutex> kLock(m_kMutex);
        m_bDisarmed = true;
    }
    m_kDone.notify_all();
    // The join ends the thread before the mutex and condition it uses are destroyed.
    m_kThread.join();
}

}
