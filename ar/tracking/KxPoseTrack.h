// The pose track file: the head pose of every frame of a recorded video,
// written by the pose recorder and read back by the replay tracker.
//
// Text, one line per frame index i from 0 to the stop frame - 1 (written
// with "\n" line ends; read with any of "\n", "\r\n" and "\r"):
//   "%d %f %f %f %f %f %f %d\n"
//   i, Rx, Rz, Ty, 2D x, 2D y, 2D angle, recorded flag (1 when a pose was
//   recorded for frame i, else 0).
// A frame without a recorded pose repeats the values of the nearest
// recorded frame before it; before the first recorded frame it gets the
// values of a fresh pose (identity rotation, Ty 0, 2D (320, 240, 0)).
// Numbers are written and read in the C locale whatever the process locale
// is.
#pragma once

#include "KxARPose.h"

#include <map>
#include <string>
#include <vector>

namespace Kx
{

class PoseRecorder;

class PoseTrack
{
public:
    // One line of the file, without its line end.
    struct Line
    {
        int Frame = 0;
        float Values[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        int Recorded = 0;
    };

    // Writes the lines of frames 0 to iStopFrame - 1 (an empty file for a
    // stop frame of 0 or less), replacing the file whole through
    // Wm4::System::Save. False, with the earlier file left as it was, when
    // the path names something other than a regular file or the file cannot
    // be written in full.
    static bool Save(const std::string& rkPath, const std::map<int, KxWm4::ARPose>& rkPoses,
        int iStopFrame);

    // The recorder's poses up to its stop frame.
    static bool Save(const std::string& rkPath, const PoseRecorder& rkRecorder);

    // The text of one line, line end included.
    static std::string Format(const Line& rkLine);

    // Parses one line (its line end may be there or not): exactly eight
    // fields, the numbers finite. False for a truncated or malformed line,
    // with what is wrong with it in pkWhy when given.
    static bool Parse(const std::string& rkText, Line& rkLine, std::string* pkWhy = nullptr);

    // Appends one pose per line (2DHalf form: rotation FromEulerAnglesXYZ
    // (Rx, 0, Rz), translate (0, Ty, 0), the 2D values). A line ends at
    // "\n", "\r\n" or a lone "\r". A line whose frame index is not the
    // number of poses already read prints "error ici" on the standard
    // output; the pose is still appended. The first truncated, malformed or
    // overlong line ends the reading (the poses read so far stay, and a
    // warning names the line and what is wrong with it). False, after
    // "file <path> doesn't exist" on the standard output, when the file
    // cannot be opened or is not a regular file. iMalformedLine receives the
    // 0-based number of the line that ended the reading, or -1.
    static bool Load(const std::string& rkPath, std::vector<KxWm4::ARPose>& rkPoses,
        int* piMalformedLine = nullptr);

    // The pose of a line.
    static KxWm4::ARPose ToPose(const Line& rkLine);

    // Longest line accepted when reading.
    static constexpr int MAX_LINE = 1024;

private:
    // Parse in the C locale already set by the caller.
    static bool ParseLine(const std::string& rkText, Line& rkLine, std::string& rkWhy);
};

}
