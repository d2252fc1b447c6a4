// The mixed tracker (key frames plus the previous frame, with an acceptance
// test: the system's signal that the head was found) and the iterative
// tracker (frame to frame after one key-frame pass).
#pragma once

#include "KxTrackerKF.h"

namespace Kx
{

class TrackerMix : public TrackerKFC
{
public:
    TrackerMix(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerMix();

    // True when the pose of this frame was accepted: its key-frame scores
    // pass CheckData and its key-frame matches agree with the solved pose
    // (MatchesAgree). A rejected or unsolved frame leaves the pose of the
    // previous frame. A head partly out of the picture is judged on what
    // is in it: the matches needed are a share of the visible bones whose
    // patch lies in the frame at the pose tracked from, and the bones the
    // solved pose puts outside the frame leave the frame's data sets
    // before the pose is solved again and judged.
    virtual bool Process() override;
    // The pass from the previous frame.
    virtual void ProcessIterative();
    // Acceptance of a solved pose: the first key-frame set whose mean score
    // passes the threshold (above 0.65 while the head is held, above 0.8
    // otherwise), and |Rx|, |Rz| at most 1. Non-finite angles never pass.
    bool CheckData(float fRx, float fRz);
    double GetBestKFScore() const { return m_dBestKFScore; }

    bool IsHeadHeld() const { return m_bHeadHeld; }
    void SetHeadHeld(bool bHeld) { m_bHeadHeld = bHeld; }
    const unsigned char* GetPreviousFrame() const { return m_aucPreviousFrame; }

    static const float ms_fTrackingThreshold;
    static const float ms_fInitThreshold;
    static const float ms_fMaxAngle;
    static const float ms_fNbMinPointsCoeff;
    static const float ms_fItWeight;
    // The agreement a solved pose needs from its key-frame matches: their
    // weighted median distance in pixels, their weighted share within the
    // solver's robust scale.
    static const float ms_fMaxMatchDistance;
    static const float ms_fMinMatchShare;
    // The fewest bones whose key-frame matches a pose is judged on. Three
    // bones fix the six values of a pose, so that any three matches agree
    // with the pose solved from them; twice as many leave as many again to
    // tell a head from a chance fit.
    static const int ms_iMinBonesJudged;

protected:
    // Whether the key-frame matches (the observations marked) agree with
    // the solver's pose, judged on the matches of the bones whose patch
    // lies in the frame at that pose (PatchInFrame), which must be at least
    // ms_iMinBonesJudged bones: the weighted median of their distances to
    // their bones projected at the pose is at most ms_fMaxMatchDistance
    // pixels, and at least ms_fMinMatchShare of their weight lies within
    // the solver's robust scale. Scores alone cannot tell: a smooth skin
    // template lines up with some shading of almost any picture somewhere
    // in its search window, so a covered head's bones each report a good
    // score at a place of their own.
    bool MatchesAgree(IPoseSolver* pkSolver, const std::vector<bool>& rkKeyFrame);

    TrackerData* m_pkItData;
    unsigned char* m_aucPreviousFrame;
    bool m_bHeadHeld;
    double m_dBestKFScore;
};

class TrackerIt : public TrackerKFC
{
public:
    TrackerIt(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerIt();

    // Always true.
    virtual bool Process() override;

    void SetWithModel(bool bWithModel) { m_bWithModel = bWithModel; }
    bool GetWithModel() const { return m_bWithModel; }
    bool IsTrackingStarted() const { return m_bTrackingStarted; }
    const std::map<int, Wm4::Vector2f>& GetTrackedPoints() const { return m_kTrackedPoints; }

protected:
    std::map<int, KxWm4::ARBone> m_kBones;
    std::map<int, Wm4::Vector3f> m_kBonePositions;
    std::map<int, Wm4::Vector2f> m_kTrackedPoints;
    unsigned char* m_aucPreviousFrame;
    bool m_bTrackingStarted;
    bool m_bWithModel;
};

}
