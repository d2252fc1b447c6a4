// Helpers shared by the image tests: the engine started once for the
// program, a log recorder, temporary folders and generated pictures.
#pragma once

#include <gtest/gtest.h>

#include <FreeImage.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "Wm4Image.h"
#include "Wm4Main.h"

namespace KxImageTest
{

// Keeps every message at level 2 and above.
class RecordingHandler : public KxWm4::LogHandler
{
public:
    RecordingHandler()
    {
        SetMinLevel(2);
        SetConsoleOutputEnabled(false);
    }

    std::vector<std::pair<int, std::string>> m_kLines;

    int Count(int iLevel, const std::string& rkText) const
    {
        int iCount = 0;
        for (const auto& rkLine : m_kLines)
        {
            if (rkLine.first == iLevel && rkLine.second.find(rkText) != std::string::npos)
            {
                iCount++;
            }
        }
        return iCount;
    }
    bool Has(int iLevel, const std::string& rkText) const { return Count(iLevel, rkText) > 0; }

    std::string Dump() const
    {
        std::string kText;
        for (const auto& rkLine : m_kLines)
        {
            kText += std::to_string(rkLine.first) + ": " + rkLine.second + "\n";
        }
        return kText;
    }

protected:
    void ProcessLog(int iLevel, const std::string& rkMessage) override
    {
        m_kLines.emplace_back(iLevel, rkMessage);
    }
};

// Installs a recorder for the scope of a test.
class LogCapture
{
public:
    LogCapture() : m_pkHandler(new RecordingHandler) { KxWm4::LogHandler::Set(m_pkHandler); }
    ~LogCapture() { KxWm4::LogHandler::Set(nullptr); }

    RecordingHandler* operator->() const { return m_pkHandler.Get(); }

private:
    Wm4::Pointer<RecordingHandler> m_pkHandler;
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        char acTemplate[] = "/tmp/kximagetest.XXXXXX";
        const char* acPath = mkdtemp(acTemplate);
        m_kPath = acPath ? acPath : "";
    }
    ~TempFolder()
    {
        std::error_code kError;
        std::filesystem::remove_all(m_kPath, kError);
    }
    const std::string& Path() const { return m_kPath; }
    std::string File(const std::string& rkName) const { return m_kPath + "/" + rkName; }

private:
    std::string m_kPath;
};

// The engine runs for the whole test program, as in the application.
class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Wm4::Main::Initialize(); }
    void TearDown() override { Wm4::Main::Terminate(); }
};

// A picture whose every pixel differs from its neighbours in each channel,
// so swapped channels or flipped rows show. Alpha stays below 255 so that
// FreeImage keeps the alpha channel.
inline Wm4::Image* MakePicture(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight,
    const std::string& rkName = "picture")
{
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr, rkName);
    pkImage->AllocateData();
    unsigned char* pucData = pkImage->GetData();
    const int iBytes = pkImage->GetBytesPerPixel();
    for (int y = 0; y < iHeight; y++)
    {
        for (int x = 0; x < iWidth; x++)
        {
            unsigned char* pucPixel = pucData + (y * iWidth + x) * iBytes;
            pucPixel[0] = (unsigned char)(10 + 23 * x + 3 * y);
            pucPixel[1] = (unsigned char)(200 - 7 * y + x);
            pucPixel[2] = (unsigned char)(60 + 11 * x * y);
            if (iBytes == 4)
            {
                pucPixel[3] = (unsigned char)(20 + 5 * x + 9 * y);
            }
        }
    }
    return pkImage;
}

inline std::vector<unsigned char> Bytes(const Wm4::Image* pkImage)
{
    const unsigned char* pucData = pkImage->GetData();
    return std::vector<unsigned char>(pucData, pucData + pkImage->GetDataSize());
}

}
