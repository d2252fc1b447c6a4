/*
 * Keeps a map from frame number to head pose: NotifyGrabFrame takes the current and stop frame
 * numbers from the stream, and Record files a pose under the current one, so NotifyGrabFrame has
 * to come before each frame's Record.
 */
#include "KxPoseRecorder.h"

#include "KxPoseTrack.h"

#include "KxARStream.h"

namespace Kx
{

PoseRecorder::PoseRecorder(KxWm4::ARStream* pkStream)
    : m_iCurrentFrame(-1), m_iStopFrame(-1), m_pkStream(pkStream), m_bOverride(false)
{
}

PoseRecorder::~PoseRecorder()
{
}

void PoseRecorder::NotifyGrabFrame()
{
    if (m_pkStream)
    {
        int iStop = -1;
        m_iCurrentFrame = m_pkStream->GetCurrentFrameNumber(&iStop);
        m_iStopFrame = iStop;
    }
}

void PoseRecorder::Record(const KxWm4::ARPose& rkPose)
{
    if (m_iCurrentFrame < 0)
    {
        return;
    }
    if (m_bOverride)
    {
        m_kPoses[m_iCurrentFrame] = rkPose;
    }
    else
    {
        // Without override, insert keeps the first pose of a frame.
        m_kPoses.insert(std::make_pair(m_iCurrentFrame, rkPose));
    }
}

bool PoseRecorder::save(const std::string& rkPath) const
{
    return PoseTrack::Save(rkPath, *this);
}

}
