// Helpers of the capture tests: temporary folders, generated AVI files,
// a recording log handler and a watchdog for operations that must not hang.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KxLogHandler.h"

namespace CaptureTest
{

// A fresh folder below the system's temporary folder, removed with its
// files at destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_kPath; }
    std::string File(const std::string& rkName) const { return m_kPath + "/" + rkName; }

private:
    std::string m_kPath;
};

// Writes an AVI file of the given codec ("FFV1" lossless, "MJPG") whose
// frame n (top row first) has blue = n, green = y mod 256 and
// red = x mod 256. False when the writer cannot be opened.
bool WriteNumberedAvi(const std::string& rkPath, const char* acFourcc, int iWidth,
    int iHeight, double dRate, int iFrames);

// Rewrites the frame size in an AVI file's main header and in the format of
// its video stream; the frames keep the size they were coded with. False
// when the file has no such headers.
bool ForgeAviFrameSize(const std::string& rkPath, int iWidth, int iHeight);

// Overwrites the data of the given video frames (numbered from 0 in file
// order) with 0xFF bytes after their first two, so that they no longer
// decode. False when a frame is not in the file.
bool DamageAviFrames(const std::string& rkPath, const std::vector<int>& rkFrames);

// Cuts the file in the middle of the data of the given video frame
// (numbered from 0 in file order), as an interrupted copy or recording
// leaves it: that frame is half there, everything after it is gone (the
// index too). False when the frame is not in the file.
bool CutAviWithinFrame(const std::string& rkPath, int iFrame);

// Rewrites the size in the frame header (SOF0) of the given frame of an
// MJPG AVI file (numbered from 0 in file order); its data keep the size they
// were coded with. False when the frame has no such header.
bool ForgeJpegFrameSize(const std::string& rkPath, int iFrame, int iWidth, int iHeight);

// Copies the video frames of a file, as coded, into a QuickTime file whose
// display matrix turns the pictures by the given degrees (counter-clockwise).
// False when either file cannot be handled.
bool WriteTurnedCopy(const std::string& rkFrom, const std::string& rkTo, double dDegrees);

// A log handler that keeps every message it takes.
class RecordingLog : public KxWm4::LogHandler
{
public:
    struct Entry
    {
        int iLevel;
        std::string kText;
    };

    std::vector<Entry> kEntries;

    bool Contains(int iLevel, const std::string& rkText) const;
    int CountAtLevel(int iLevel) const;

protected:
    void ProcessLog(int iLevel, const std::string& rkMessage) override;
};

// Installs a recording handler (minimum level 0) for the life of the object.
class ScopedLog
{
public:
    ScopedLog();
    ~ScopedLog();
    RecordingLog& Log() { return *m_pkLog; }

private:
    RecordingLog* m_pkLog;
};

// Ends the process with a message when not disarmed within the time: a
// hang becomes a clear failure instead of a stuck test.
class Watchdog
{
public:
    Watchdog(int iSeconds, const char* acWhat);
    ~Watchdog();

private:
    std::mutex m_kMutex;
    std::condition_variable m_kDone;
    bool m_bDisarmed;
    std::thread m_kThread;
};

}
