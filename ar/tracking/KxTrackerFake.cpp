/*
 * Replays recorded head poses in place of tracking. A constructor fills the pose list, either from
 * a pose track file or from key frames, and Set hands over the context, modifier, head node and
 * stream. Then, for each frame, SetData reads the stream's current frame number and stop frame,
 * and Process applies the stored pose of that number. Until Set is called there is no stream, so
 * nothing is replayed.
 */
#include "KxTrackerFake.h"

#include "KxARStream.h"
#include "KxLogHandler.h"
#include "KxPoseTrack.h"

#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Renderer.h"

namespace Kx
{

TrackerFake::TrackerFake(std::string kPath, bool bFromScene)
    : m_pkContext(nullptr), m_pkModifier(nullptr), m_pkStream(nullptr), m_iReplayIndex(0),
      m_iStopFrame(0)
{
    if (bFromScene)
    {
        LoadFromWmof(kPath);
    }
    else
    {
        LoadFromTxt(kPath);
    }
}

TrackerFake::TrackerFake(std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames)
    : m_pkContext(nullptr), m_pkModifier(nullptr), m_pkStream(nullptr), m_iReplayIndex(0),
      m_iStopFrame(0)
{
    for (const Wm4::Pointer<KxWm4::ARKeyFrame>& rspkFrame : rkKeyFrames)
    {
        // A null key frame keeps a default pose in its place, so pose indexes stay aligned with
        // the key frame order.
        m_kPoses.push_back(rspkFrame ? rspkFrame->GetPose() : KxWm4::ARPose());
    }
}

TrackerFake::~TrackerFake()
{
}

bool TrackerFake::LoadFromTxt(std::string kPath)
{
    return PoseTrack::Load(kPath, m_kPoses);
}

bool TrackerFake::LoadFromWmof(std::string kPath)
{
    KxWm4::LogToCurrent(3, "TrackerFake: poses cannot be read from the scene file %s",
        kPath.c_str());
    return false;
}

void TrackerFake::Set(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode, KxWm4::ARStream* pkStream)
{
    m_pkContext = pkContext;
    m_pkModifier = pkModifier;
    m_spkHeadNode = spkHeadNode;
    m_pkStream = pkStream;
}

void TrackerFake::SetData(unsigned char*)
{
    if (m_pkStream && m_pkStream->IsOpen())
    {
        int iStop = -1;
        // The stream writes its stop frame through the pointer; the replay index must stay below
        // it.
        m_iReplayIndex = m_pkStream->GetCurrentFrameNumber(&iStop);
        m_iStopFrame = iStop;
    }
    else
    {
        // With a stop frame of -1 the range check in Process fails for every index, so no pose is
        // applied.
        m_iReplayIndex = 0;
        m_iStopFrame = -1;
    }
}

bool TrackerFake::Process()
{
    // For example, index 5 with stop frame 5, or with only 5 poses loaded, applies nothing: the
    // head keeps the last pose applied, and true is still returned.
    if (m_iReplayIndex < 0 || m_iReplayIndex >= m_iStopFrame
        || m_iReplayIndex >= (int)m_kPoses.size())
    {
        return true;
    }
    // Only the six pose values are replayed, as a live tracker applies its
    // result: the head keeps its calibrated scale (and everything else of
    // its pose that the track file does not carry).
    float afV[6];
    m_kPoses[m_iReplayIndex].Get(afV);
    KxWm4::ARPose kPose = m_pkModifier ? m_pkModifier->GetAvatar().GetPose()
                                       : m_kPoses[m_iReplayIndex];
    kPose.Set(afV);
    if (m_pkModifier)
    {
        m_pkModifier->GetAvatar().SetPose(kPose);
    }
    Wm4::Transformation kT;
    float fX = 0.0f, fY = 0.0f;
    // The pose yields both the head node's transform and the image point that becomes the 3D
    // camera's principal point.
    kPose.GetTransformation2DHalf(kT, fX, fY);
    if (m_spkHeadNode)
    {
        m_spkHeadNode->Local = kT;
    }
    if (m_pkContext)
    {
        TrackerContext& rkC = *m_pkContext;
        if (rkC.m_pkCamera3D)
        {
            rkC.m_pkCamera3D->SetKCenter(fX, fY, false);
        }
        rkC.UpdateScene();
    }
    return true;
}

void TrackerFake::InstallRecorder(PoseRecorder*)
{
}

}
