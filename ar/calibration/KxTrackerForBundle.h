// Preparation of the calibration key frames: the whole key-frame sequence
// is tracked again with a mixed tracker so that every key frame has a
// pose, the right-most and left-most well-tracked views are marked, and the
// landmark clicks of the first key frame are carried along the sequence by
// patch tracking.
#pragma once

#include "KxOfflineTracker.h"
#include "KxTracker.h"

#include <string>

namespace Kx
{

class TrackerForBundle
{
public:
    TrackerForBundle(TrackerContext* pkContext, ARAvatarModifier* pkModifier);

    TrackerForBundle& operator=(const TrackerForBundle& rkTracker);

    void SetProgressListener(IProgressListener* pkListener) { m_pkListener = pkListener; }

    // SelectRLKF (node, 0.9, 0.85).
    void Execute(Wm4::Pointer<Wm4::Node> spkNode);
    // Clicks carried forward over the first fraction of the sequence, then
    // backward from its end over the last fraction.
    void Execute(float fForwardFraction, float fBackwardFraction);

    // Tracks every key frame in order; an accepted one takes the tracked
    // pose, a rejected one (and the head) the first key frame's result.
    // Among the accepted ones whose best key-frame score passes the
    // threshold (which drops to the fallback after the first one that does
    // not), the views turned furthest either way become offline key frames.
    // The modifier is left on back projection and the trackers' solver
    // kind on the robust MINPACK solver.
    void SelectRLKF(Wm4::Pointer<Wm4::Node> spkNode, float fThreshold,
        float fFallbackThreshold);
    // Carries the bone-named reference points of the first key frame (the
    // last one backwards) into the following ones, every target matched
    // against the first source's patches, and marks each tracked point in
    // the target's marked image (ARKeyFrame::EditMarkedImage): the key-frame
    // images themselves are left as they are. iStopIndex receives the index
    // of the last target.
    void TrackFromBegin(bool bBackwards, float fFraction, int& riStopIndex);

    int GetForwardStopIndex() const { return m_iForwardStop; }
    int GetBackwardStopIndex() const { return m_iBackwardStop; }
    // Of the last SelectRLKF: the key frames marked (-1 for none) and the
    // scores and results per key frame.
    int GetRightKeyFrame() const { return m_iRight; }
    int GetLeftKeyFrame() const { return m_iLeft; }
    const std::vector<float>& GetScores() const { return m_kScores; }
    const std::vector<bool>& GetResults() const { return m_kResults; }

    // Score from which a carried point counts as well tracked (marked
    // green, or white in the last step; blue or grey below).
    static const double GOOD_SCORE;

protected:
    int m_iForwardStop;
    int m_iBackwardStop;
    TrackerContext* m_pkContext;
    ARAvatarModifier* m_pkModifier;
    IProgressListener* m_pkListener;
    int m_iRight, m_iLeft;
    std::vector<float> m_kScores;
    std::vector<bool> m_kResults;
};

}
