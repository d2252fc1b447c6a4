// Helpers shared by the model tests: a log recorder and temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "KxLogHandler.h"

namespace KxModelTest
{

// Keeps every message at level 2 and above.
class RecordingHandler : public KxWm4::LogHandler
{
public:
    RecordingHandler() { SetMinLevel(2); SetConsoleOutputEnabled(false); }

    std::vector<std::pair<int, std::string>> m_kLines;

    // Whether a message at the level holds the text.
    bool Has(int iLevel, const std::string& rkText) const
    {
        for (const auto& rkLine : m_kLines)
        {
            if (rkLine.first == iLevel && rkLine.second.find(rkText) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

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
    LogCapture() : m_pkHandler(new RecordingHandler)
    {
        KxWm4::LogHandler::Set(m_pkHandler);
    }
    ~LogCapture() { KxWm4::LogHandler::Set(nullptr); }

    RecordingHandler* operator->() const { return m_pkHandler.Get(); }
    RecordingHandler& Get() const { return *m_pkHandler.Get(); }

private:
    Wm4::Pointer<RecordingHandler> m_pkHandler;
};

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        char acTemplate[] = "/tmp/kxmodeltest.XXXXXX";
        const char* acPath = mkdtemp(acTemplate);
        m_kPath = acPath ? acPath : "";
    }
    ~TempFolder()
    {
        if (!m_kPath.empty())
        {
            std::error_code kError;
            std::filesystem::remove_all(m_kPath, kError);
        }
    }
    const std::string& Path() const { return m_kPath; }
    std::string File(const std::string& rkName) const { return m_kPath + "/" + rkName; }

private:
    std::string m_kPath;
};

}
