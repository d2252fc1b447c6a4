// Offline tracking of the head model's key frames: a mixed tracker runs
// over the key-frame images, one per step, and each key frame's pose is
// corrected with the tracked one.
#pragma once

#include "KxTrackerMix.h"

#include <vector>

namespace Kx
{

// Told of the progress of a pass over the key frames.
class IProgressListener
{
public:
    virtual ~IProgressListener() = default;
    // Once before the steps: first 0, count the number of steps.
    virtual void Begin(int iFirst, int iCount) = 0;
    // Before each step.
    virtual void Step(int iIndex) = 0;
};

class OfflineTracker
{
public:
    // Stores the three and makes the inner mixed tracker on them, its
    // maximum Rz set to pi.
    OfflineTracker(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~OfflineTracker();

    OfflineTracker(const OfflineTracker&) = delete;
    OfflineTracker& operator=(const OfflineTracker&) = delete;

    void SetProgressListener(IProgressListener* pkListener) { m_pkListener = pkListener; }

    // Execute (the stored head node).
    void Execute();
    // Tracks every key frame in order from key frame 0's pose: an accepted
    // frame gets the tracked pose, a rejected one (and the head) key frame
    // 0's result. A key frame without an image of the video's size and
    // format is skipped (logged; it keeps its pose and counts as
    // rejected). Needs the context, the modifier and the node; the
    // modifier's effect is back projection during the pass and comes back
    // afterwards.
    void Execute(Wm4::Pointer<Wm4::Node> spkNode);
    // Forgets the results and puts the head and every key frame at key
    // frame 0's pose vector.
    void Reset();

    const std::vector<float>& GetBestScores() const { return m_kBestScores; }
    const std::vector<bool>& GetAccepted() const { return m_kAccepted; }
    // Per key frame the head model's pose vector after its step.
    const std::vector<float*>& GetPoses() const { return m_kPoses; }
    TrackerMix* GetTracker() const { return m_pkTracker; }

protected:
    void ClearResults();
    // Whether the key frame's image can be handed to the tracker.
    bool HasUsableImage(const KxWm4::ARKeyFrame& rkFrame) const;
    // The head model and the node at the pose vector.
    void PlaceHead(Wm4::Pointer<Wm4::Node> spkNode, const float afV[6]);

    IProgressListener* m_pkListener;
    std::vector<float> m_kBestScores;
    std::vector<bool> m_kAccepted;
    std::vector<float*> m_kPoses;
    TrackerMix* m_pkTracker;
    TrackerContext* m_pkContext;
    ARAvatarModifier* m_pkModifier;
    Wm4::Pointer<Wm4::Node> m_spkHeadNode;
};

}
