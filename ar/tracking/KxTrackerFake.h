// The replay tracker: a tracker that takes its poses from a pose track file
// (or from the head model's key frames) instead of the images, so that a
// recorded video can be shown again without tracking.
#pragma once

#include "KxTracker.h"

#include <string>
#include <vector>

namespace KxWm4
{
class ARStream;
}

namespace Kx
{

class TrackerFake : public ITracker
{
public:
    // With bFromScene false, LoadFromTxt (path); with true, LoadFromWmof
    // (path).
    TrackerFake(std::string kPath, bool bFromScene);
    // The key frames' poses, in order.
    explicit TrackerFake(std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>>& rkKeyFrames);
    virtual ~TrackerFake();

    TrackerFake(const TrackerFake&) = delete;
    TrackerFake& operator=(const TrackerFake&) = delete;

    // Reads a pose track file (see PoseTrack::Load). False when it cannot
    // be opened.
    bool LoadFromTxt(std::string kPath);
    // Poses from a scene file are not supported: nothing is loaded, false.
    bool LoadFromWmof(std::string kPath);

    void Set(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode, KxWm4::ARStream* pkStream);

    // The pixels are not used. With a stream that is open, the replay index
    // becomes the number of the frame the stream has just lent (the number
    // the recorder stored that frame's pose under) and the stop frame the
    // stream's; otherwise 0 and -1.
    virtual void SetData(unsigned char* aucPixels) override;
    // The six pose values of the replay index, when there is one, go to the
    // head model (its scale and the rest of its pose stay), the head node,
    // the camera's principal point and the scene. Always true.
    virtual bool Process() override;
    // Nothing: a replay records nothing.
    virtual void InstallRecorder(PoseRecorder* pkRecorder) override;

    const std::vector<KxWm4::ARPose>& GetPoses() const { return m_kPoses; }
    int GetReplayIndex() const { return m_iReplayIndex; }
    int GetStopFrame() const { return m_iStopFrame; }

protected:
    TrackerContext* m_pkContext;
    ARAvatarModifier* m_pkModifier;
    Wm4::Pointer<Wm4::Node> m_spkHeadNode;
    std::vector<KxWm4::ARPose> m_kPoses;
    KxWm4::ARStream* m_pkStream;
    int m_iReplayIndex;
    int m_iStopFrame;
};

}
