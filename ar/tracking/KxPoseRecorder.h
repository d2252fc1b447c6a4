// Per-frame head poses of a seekable video: the trackers record the pose
// of every solved frame under the frame number the stream reports.
#pragma once

#include <map>
#include <string>

#include "KxARPose.h"

namespace KxWm4
{
class ARStream;
}

namespace Kx
{

class PoseRecorder
{
public:
    // The stream is not owned; null is allowed (no frame numbers then).
    explicit PoseRecorder(KxWm4::ARStream* pkStream);
    virtual ~PoseRecorder();

    // With override a later pose of a frame replaces the earlier one.
    void SetOverRide(bool bOverride) { m_bOverride = bOverride; }

    // Current and stop frame numbers from the stream (-1 when the source
    // cannot seek); nothing changes without a stream.
    void NotifyGrabFrame();

    // Stores the pose under the current frame; ignored while the current
    // frame is negative.
    void Record(const KxWm4::ARPose& rkPose);

    // Writes the pose track file (frames 0 to the stop frame - 1, in the C
    // locale); false when it cannot be written whole.
    bool save(const std::string& rkPath) const;

    int GetCurrentFrame() const { return m_iCurrentFrame; }
    int GetStopFrame() const { return m_iStopFrame; }
    const std::map<int, KxWm4::ARPose>& GetPoses() const { return m_kPoses; }

protected:
    int m_iCurrentFrame;
    int m_iStopFrame;
    KxWm4::ARStream* m_pkStream;
    std::map<int, KxWm4::ARPose> m_kPoses;
    bool m_bOverride;
};

}
