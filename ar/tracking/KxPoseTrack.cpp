#include "KxPoseTrack.h"

#include "KxCaptureLocale.h"
#include "KxPoseRecorder.h"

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

// True when nothing is there yet or a regular file is.
bool WritablePath(const std::string& rkPath)
{
    struct stat kStat;
    if (::stat(rkPath.c_str(), &kStat) != 0)
    {
        return errno == ENOENT;
    }
    return S_ISREG(kStat.st_mode);
}

bool RegularFile(const std::string& rkPath)
{
    struct stat kStat;
    return ::stat(rkPath.c_str(), &kStat) == 0 && S_ISREG(kStat.st_mode);
}

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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
    rac = SkipBlanks(rac);
    char* acEnd = nullptr;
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
    rac = SkipBlanks(rac);
    char* acEnd = nullptr;
    const float fValue = std::strtof(rac, &acEnd);
    if (acEnd == rac || !std::isfinite(fValue) || (*acEnd && !Blank(*acEnd)))
    {
        return false;
    }
    rfValue = fValue;
    rac = acEnd;
    return true;
}

}

std::string PoseTrack::Format(const Line& rkLine)
{
    return KxCapture::CFormat(MAX_LINE, "%d %f %f %f %f %f %f %d\n", rkLine.Frame,
        rkLine.Values[0], rkLine.Values[1], rkLine.Values[2], rkLine.Values[3],
        rkLine.Values[4], rkLine.Values[5], rkLine.Recorded);
}

bool PoseTrack::Parse(const std::string& rkText, Line& rkLine)
{
    KxCapture::CNumericScope kC;
    if (std::strlen(rkText.c_str()) != rkText.size())
    {
        return false;
    }
    const char* ac = rkText.c_str();
    Line kLine;
    if (!ReadInt(ac, kLine.Frame))
    {
        return false;
    }
    for (float& rfValue : kLine.Values)
    {
        if (!ReadFloat(ac, rfValue))
        {
            return false;
        }
    }
    if (!ReadInt(ac, kLine.Recorded) || *SkipBlanks(ac) != '\0')
    {
        return false;
    }
    rkLine = kLine;
    return true;
}

bool PoseTrack::Save(const std::string& rkPath, const std::map<int, ARPose>& rkPoses,
    int iStopFrame)
{
    if (!WritablePath(rkPath))
    {
        return false;
    }
    FILE* pkFile = std::fopen(rkPath.c_str(), "w");
    if (!pkFile)
    {
        return false;
    }
    Line kLine;
    ARPose().Get(kLine.Values);
    bool bOk = true;
    for (int i = 0; i < iStopFrame && bOk; i++)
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
        const std::string kText = Format(kLine);
        bOk = std::fwrite(kText.data(), 1, kText.size(), pkFile) == kText.size();
    }
    bOk = (std::fclose(pkFile) == 0) && bOk;
    return bOk;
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
    char acBuffer[MAX_LINE + 2];
    int iLine = 0;
    int iLoaded = 0;
    while (std::fgets(acBuffer, sizeof(acBuffer), pkFile))
    {
        const size_t uiLength = std::strlen(acBuffer);
        const bool bEnded = uiLength > 0 && acBuffer[uiLength - 1] == '\n';
        // A line too long for the buffer, or with a NUL inside, is malformed.
        bool bTooLong = !bEnded && !std::feof(pkFile);
        Line kLine;
        if (bTooLong || !Parse(std::string(acBuffer, uiLength), kLine))
        {
            if (piMalformedLine)
            {
                *piMalformedLine = iLine;
            }
            break;
        }
        if (kLine.Frame != iLoaded)
        {
            std::cout << "error ici" << std::endl;
        }
        rkPoses.push_back(ToPose(kLine));
        iLoaded++;
        iLine++;
    }
    std::fclose(pkFile);
    return true;
}

}
