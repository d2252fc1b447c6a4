/*
 * Reads and writes pose track text, one line per frame: a frame index, six pose floats and a
 * recorded flag. Save builds the whole text from a frame-to-pose map and hands it to the system
 * save in one call. Load reads the file line by line, parses each line with ParseLine and turns
 * its values into a 2D-half pose. It stops at the first malformed or overlong line and keeps the
 * poses read before it. Parse and Load hold a KxCapture::CNumericScope while numbers are read.
 */
#include "KxPoseTrack.h"

#include "KxCaptureLocale.h"
#include "KxLogHandler.h"
#include "KxPoseRecorder.h"
#include "Wm4System.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <sys/stat.h>

using KxWm4::ARPose;

namespace Kx
{

namespace
{

// True only when stat succeeds and the path names a regular file, so Load reports a directory the
// same way as a missing file.
bool RegularFile(const std::string& rkPath)
{
    struct stat kStat;
    return ::stat(rkPath.c_str(), &kStat) == 0 && S_ISREG(kStat.st_mode);
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Stops at the terminating NUL, so callers test the returned character to detect the end of the
// text.
const char* SkipBlanks(const char* ac)
{
    while (*ac && Blank(*ac))
    {
        ac++;
    }
    return ac;
}

// The number must be followed by a blank or the end of the text.
bool ReadInt(const char*& rac, int& riValue)
{
    char* acEnd = nullptr;
    // strtol sets errno only on failure, so it is cleared first. Where long is wider than int, the
    // range test also rejects text such as 3000000000, which strtol accepts.
    errno = 0;
    const long lValue = std::strtol(rac, &acEnd, 10);
    if (acEnd == rac || errno != 0 || lValue < INT_MIN || lValue > INT_MAX
        || (*acEnd && !Blank(*acEnd)))
    {
        return false;
    }
    riValue = (int)lValue;
    rac = acEnd;
    return true;
}

bool ReadFloat(const char*& rac, float& rfValue)
{
    char* acEnd = nullptr;
    // Overflow yields infinity and is rejected, as are "nan" and "inf". Text such as "1.5x" fails
    // because the next character is not a blank.
    const float fValue = std::strtof(rac, &acEnd);
    if (acEnd == rac || !std::isfinite(fValue) || (*acEnd && !Blank(*acEnd)))
    {
        return false;
    }
    rfValue = fValue;
    rac = acEnd;
    return true;
}

const char* const FIELD_NAMES[8] = {"frame index", "Rx", "Rz", "Ty", "2D x", "2D y",
    "2D angle", "recorded flag"};

std::string FieldProblem(int iField, const char* acProblem)
{
    // iField counts from zero but the message counts from one; iField 3 gives "field 4 (Ty) ...".
    return "field " + std::to_string(iField + 1) + " (" + FIELD_NAMES[iField] + ") "
        + acProblem;
}

enum LineResult
{
    LINE_NONE,     // end of the file, nothing read
    LINE_READ,     // a line, without its line end
    LINE_TOO_LONG  // more than the longest line accepted
};

// One line of the file. A line ends at "\n", at "\r\n" or at a lone "\r"
// (the line end of some older systems): the numbers are separated by white
// space, whichever line end the file uses.
LineResult ReadLine(FILE* pkFile, std::string& rkLine)
{
    rkLine.clear();
    int c = std::getc(pkFile);
    if (c == EOF)
    {
        return LINE_NONE;
    }
    for (; c != EOF; c = std::getc(pkFile))
    {
        if (c == '\n')
        {
            break;
        }
        if (c == '\r')
        {
            // A "\r" followed by "\n" is one line end. Any other peeked character is pushed back
            // to start the next line.
            const int iNext = std::getc(pkFile);
            if (iNext != '\n' && iNext != EOF)
            {
                std::ungetc(iNext, pkFile);
            }
            break;
        }
        // A line of exactly MAX_LINE characters is accepted. Any further character before a line
        // end makes it too long, and the rest of that line is left unread.
        if ((int)rkLine.size() >= PoseTrack::MAX_LINE)
        {
            return LINE_TOO_LONG;
        }
        rkLine.push_back((char)c);
    }
    return LINE_READ;
}

}

std::string PoseTrack::Format(const Line& rkLine)
{
    // The trailing newline is part of the text, so Save can join lines directly.
    return KxCapture::CFormat(MAX_LINE, "%d %f %f %f %f %f %f %d\n", rkLine.Frame,
        rkLine.Values[0], rkLine.Values[1], rkLine.Values[2], rkLine.Values[3],
        rkLine.Values[4], rkLine.Values[5], rkLine.Recorded);
}

bool PoseTrack::Parse(const std::string& rkText, Line& rkLine, std::string* pkWhy)
{
    KxCapture::CNumericScope kC;
    std::string kWhy;
    const bool bParsed = ParseLine(rkText, rkLine, kWhy);
    if (pkWhy)
    {
        *pkWhy = kWhy;
    }
    return bParsed;
}

bool PoseTrack::ParseLine(const std::string& rkText, Line& rkLine, std::string& rkWhy)
{
    // A shorter strlen means an embedded NUL, which would end parsing early and hide whatever
    // follows it.
    if (std::strlen(rkText.c_str()) != rkText.size())
    {
        rkWhy = "it holds a NUL character";
        return false;
    }
    const char* ac = rkText.c_str();
    // Fields go into a local line, so rkLine stays unchanged when parsing fails.
    Line kLine;
    for (int iField = 0; iField < 8; iField++)
    {
        ac = SkipBlanks(ac);
        if (!*ac)
        {
            rkWhy = FieldProblem(iField, "is missing");
            return false;
        }
        const bool bInt = iField == 0 || iField == 7;
        // Only the two int fields use this pointer. Field k from 1 to 6 goes to Values[k - 1].
        int* piInt = iField == 0 ? &kLine.Frame : &kLine.Recorded;
        if (bInt ? !ReadInt(ac, *piInt) : !ReadFloat(ac, kLine.Values[iField - 1]))
        {
            rkWhy = FieldProblem(iField, bInt ? "is not a whole number of int range"
                                              : "is not a finite float number");
            return false;
        }
    }
    // Trailing blanks are allowed, but no ninth field.
    if (*SkipBlanks(ac) != '\0')
    {
        rkWhy = "more than eight fields";
        return false;
    }
    rkLine = kLine;
    rkWhy.clear();
    return true;
}

bool PoseTrack::Save(const std::string& rkPath, const std::map<int, ARPose>& rkPoses,
    int iStopFrame)
{
    // The whole text is made first; the file is replaced only once it is
    // written in full.
    std::string kText;
    Line kLine;
    // The values are not reset inside the loop. A frame with no pose therefore repeats the last
    // recorded pose before it, or the default pose before the first one. With iStopFrame at zero
    // or below, the file is empty.
    ARPose().Get(kLine.Values);
    for (int i = 0; i < iStopFrame; i++)
    {
        kLine.Frame = i;
        auto kIt = rkPoses.find(i);
        if (kIt != rkPoses.end())
        {
            kIt->second.Get(kLine.Values);
            kLine.Recorded = 1;
        }
        else
        {
            kLine.Recorded = 0;
        }
        kText += Format(kLine);
        // Wm4::System::Save takes an int length.
        if (kText.size() > (size_t)INT_MAX)
        {
            KxWm4::LogToCurrent(3, "Cannot save %s: the track is too long", rkPath.c_str());
            return false;
        }
    }
    return Wm4::System::Save(rkPath.c_str(), kText.data(), (int)kText.size());
}

bool PoseTrack::Save(const std::string& rkPath, const PoseRecorder& rkRecorder)
{
    return Save(rkPath, rkRecorder.GetPoses(), rkRecorder.GetStopFrame());
}

ARPose PoseTrack::ToPose(const Line& rkLine)
{
    ARPose kPose(ARPose::POSE_2DHALF);
    float afV[6];
    for (int j = 0; j < 6; j++)
    {
        afV[j] = rkLine.Values[j];
    }
    kPose.Set(afV);
    return kPose;
}

bool PoseTrack::Load(const std::string& rkPath, std::vector<ARPose>& rkPoses,
    int* piMalformedLine)
{
    if (piMalformedLine)
    {
        *piMalformedLine = -1;
    }
    FILE* pkFile = RegularFile(rkPath) ? std::fopen(rkPath.c_str(), "r") : nullptr;
    if (!pkFile)
    {
        std::cout << "file " << rkPath << " doesn't exist" << std::endl;
        return false;
    }
    KxCapture::CNumericScope kC;
    std::string kText;
    std::string kWhy;
    // iLine is the zero-based index of the current line and, on failure, the number of poses
    // appended.
    int iLine = 0;
    for (LineResult eRead = ReadLine(pkFile, kText); eRead != LINE_NONE;
         eRead = ReadLine(pkFile, kText), iLine++)
    {
        Line kLine;
        if (eRead == LINE_TOO_LONG)
        {
            // Set here because the short-circuit skips ParseLine for an overlong line.
            kWhy = "it is longer than " + std::to_string(MAX_LINE) + " characters";
        }
        if (eRead == LINE_TOO_LONG || !ParseLine(kText, kLine, kWhy))
        {
            // The poses read so far stay; say where the rest was lost.
            if (piMalformedLine)
            {
                *piMalformedLine = iLine;
            }
            KxWm4::LogToCurrent(2, "Pose track file %s: reading stopped at line %d (poses "
                "read: %d): %s", rkPath.c_str(), iLine + 1, iLine, kWhy.c_str());
            break;
        }
        if (kLine.Frame != iLine)
        {
            // A frame mismatch is only printed. The pose is still appended in file order.
            std::cout << "error ici" << std::endl;
        }
        rkPoses.push_back(ToPose(kLine));
    }
    std::fclose(pkFile);
    // True even after a malformed line; piMalformedLine tells the caller, and stays -1 when every
    // line was read. rkPoses is appended to, never cleared.
    return true;
}

}
