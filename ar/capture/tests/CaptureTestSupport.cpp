#include "CaptureTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace CaptureTest
{

TempFolder::TempFolder()
{
    std::string kTemplate = (std::filesystem::temp_directory_path() / "kxcaptureXXXXXX").string();
    std::vector<char> kBuffer(kTemplate.begin(), kTemplate.end());
    kBuffer.push_back('\0');
    const char* acMade = mkdtemp(kBuffer.data());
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
    cv::VideoWriter kWriter(rkPath, cv::CAP_FFMPEG,
        cv::VideoWriter::fourcc(acFourcc[0], acFourcc[1], acFourcc[2], acFourcc[3]), dRate,
        cv::Size(iWidth, iHeight));
    if (!kWriter.isOpened())
    {
        return false;
    }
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
    kWriter.release();
    return true;
}

bool RecordingLog::Contains(int iLevel, const std::string& rkText) const
{
    for (const Entry& rkEntry : kEntries)
    {
        if (rkEntry.iLevel == iLevel && rkEntry.kText.find(rkText) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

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
    std::string kWhat(acWhat);
    m_kThread = std::thread([this, iSeconds, kWhat] {
        std::unique_lock<std::mutex> kLock(m_kMutex);
        if (!m_kDone.wait_for(kLock, std::chrono::seconds(iSeconds), [this] { return m_bDisarmed; }))
        {
            fprintf(stderr, "Watchdog: %s did not finish within %d s\n", kWhat.c_str(), iSeconds);
            fflush(stderr);
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> kLock(m_kMutex);
        m_bDisarmed = true;
    }
    m_kDone.notify_all();
    m_kThread.join();
}

}
