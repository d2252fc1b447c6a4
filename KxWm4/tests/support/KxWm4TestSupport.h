// Helpers shared by the engine-extension tests: the engine started once for
// the program, a log recorder, temporary folders and whole-file reads and
// writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "KxLogHandler.h"
#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4Stream.h"
#include "Wm4System.h"

namespace KxWm4Test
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

    // How many messages at the level hold the text.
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

// The last error the current log handler took; empty without a handler.
inline std::string LastLoggedError()
{
    KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get();
    return pkLog ? pkLog->GetLastLog(3) : std::string();
}

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        char acTemplate[] = "/tmp/kxwm4test.XXXXXX";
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
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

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

// The engine runs for the whole test program with the program folder on the
// search path; programs are read for the "ogl" renderer type with '#'
// comments.
class ProgramEnvironment : public ::testing::Environment
{
public:
    explicit ProgramEnvironment(const std::string& rkProgramFolder)
        : m_kProgramFolder(rkProgramFolder)
    {
    }
    void SetUp() override
    {
        Wm4::Main::Initialize();
        Wm4::System::InsertDirectory(m_kProgramFolder.c_str());
        Wm4::Program::RendererType = "ogl";
        Wm4::Program::CommentChar = '#';
    }
    void TearDown() override
    {
        Wm4::Program::RendererType = "";
        Wm4::Program::CommentChar = 0;
        Wm4::System::RemoveDirectory(m_kProgramFolder.c_str());
        Wm4::Main::Terminate();
    }

private:
    std::string m_kProgramFolder;
};

// The object file of one top-level object; empty when the save fails.
inline std::vector<char> SaveObject(Wm4::Object* pkObject)
{
    Wm4::Stream kStream;
    kStream.Insert(pkObject);
    char* acBuffer = nullptr;
    int iSize = 0;
    std::vector<char> kBytes;
    if (kStream.SaveToMemory(acBuffer, iSize))
    {
        kBytes.assign(acBuffer, acBuffer + iSize);
    }
    delete[] acBuffer;
    return kBytes;
}

inline void WriteFile(const std::string& rkPath, const std::string& rkBytes)
{
    std::ofstream kFile(rkPath, std::ios::binary);
    kFile.write(rkBytes.data(), (std::streamsize)rkBytes.size());
}

inline std::string ReadFile(const std::string& rkPath)
{
    std::ifstream kFile(rkPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(kFile), std::istreambuf_iterator<char>());
}

}
