// Key-frame tracking: the head model is rendered at the current pose,
// textured with the image of a key frame recorded at a nearby turn, and the
// bones are tracked from that rendering into the current frame.
#pragma once

#include "KxTracker.h"

namespace Wm4
{
class FrameBuffer;
class Texture;
}

namespace Kx
{

class TrackerKFC : public TrackerBase
{
public:
    TrackerKFC(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerKFC();

    // Always true: a frame without key frames or tracked bones leaves the
    // pose as it was.
    virtual bool Process() override;

    // Every visible bone of the head model under its id (an id already
    // present keeps its entry).
    void SelectBones2Track(std::map<int, Wm4::Vector3f>& rkPositions,
        std::map<int, KxWm4::ARBone>& rkBones);
    // Appends a data set for the nearest used key frame turned less than
    // the head and one for the nearest turned more, and weighs them.
    void SelectNearestKeyFrames();
    // Linear weights of two key-frame sets by their turn about Z: the
    // nearer gets the larger; they add up to 1.
    void SetKeyFramesWeight(TrackerData* pkA, TrackerData* pkB);
    // Makes the render target; false (logged) when the renderer cannot.
    bool InitFrameBuffer();
    // Renders the prepared key frame and reads it back, top row first, into
    // the key-frame image. The render target is made (again) on the
    // context's renderer when it has none there: a tracker kept across a
    // renderer reset draws on the new renderer. False when there is no
    // renderer or no target can be made on it.
    virtual bool RenderKeyFrameToTexture();
    // The key-frame passes of this frame.
    virtual void ProcessKeyFrame();

    const TrackerDataList& GetDataSets() const { return m_kDataSets; }
    const unsigned char* GetKeyFrameImage() const { return m_aucKeyFrameImage; }
    Wm4::FrameBuffer* GetRenderTarget() const { return m_pkRenderTarget; }

    // Published with the thresholds of the mixed tracker; no step reads it.
    static const float ms_fMaxInfluenceAngle;

protected:
    void ClearDataSets();
    // Allocates a tracking-size frame buffer (null when sizes are unknown).
    unsigned char* AllocateFrame() const;
    size_t GetFrameSize() const;
    // Draws the background so that its centred crop fills the target.
    void DrawBackground();
    // The common key-frame solve; returns whether a pose was applied.
    bool SolveKeyFrames(const std::map<int, Wm4::Vector3f>& rkPositions,
        const std::map<int, KxWm4::ARBone>& rkBones);
    // The key frame's image and pose into the back projection.
    virtual void ActivateKeyFrame(const KxWm4::ARKeyFrame& rkKeyFrame);
    // Restores a pose exactly (head node, principal point and scene too).
    void RestorePose(const KxWm4::ARPose& rkPose);

    virtual void ShowPoints();

    TrackerDataList m_kDataSets;
    unsigned char* m_aucKeyFrameImage;
    Wm4::FrameBuffer* m_pkRenderTarget;
    Wm4::Pointer<Wm4::Texture> m_spkTargetTexture;
};

// The key-frame algorithm as a tracker of its own; it keeps the per-frame
// bone maps and the tracked points of its display.
class TrackerKF : public TrackerKFC
{
public:
    TrackerKF(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerKF();

    virtual bool Process() override;

    const std::map<int, Wm4::Vector2f>& GetPoints() const { return m_kPoints; }

protected:
    virtual void ShowPoints() override;
    // The key-frame algorithm on this frame: visible bones, the key-frame
    // passes and their solve. The data sets stay until ClearDataSets.
    void TrackKeyFrames();

    std::map<int, Wm4::Vector3f> m_kBonePositions;
    std::map<int, KxWm4::ARBone> m_kBones;
    std::map<int, Wm4::Vector2f> m_kPoints;
    std::vector<KxWm4::ARBone> m_kBoneList;
};

// The key-frame algorithm with fixed patch sizes that also keeps the
// previous frame as a key frame of its own and refines the pose with it.
class TrackerKFR : public TrackerKF
{
public:
    TrackerKFR(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerKFR();

    virtual bool Process() override;

    KxWm4::ARKeyFrame* GetMagicKeyFrame() const { return m_spkMagicKeyFrame; }

protected:
    // Candidate: the pose solved from the bones tracked out of the previous
    // frame rendered at the current pose. Kept only when the key-frame
    // matches of this frame agree with it at least as well as with the
    // key-frame pass's pose (weighted median distance no larger, share
    // within the solver's robust scale no smaller) and its match score on
    // the previous frame is above that of the pass's pose.
    void Refine();
    // How the key-frame matches of this frame (the data sets of the pass)
    // sit around their bones projected at the pass's pose and at the
    // candidate.
    void KeyFrameAgreement(const float afPass[6], const float afCandidate[6],
        Agreement& rkPass, Agreement& rkCandidate);
    // Mean match score of the bones from the magic key frame rendered at
    // the head model's current pose; the tracked points go into pkOut.
    double ScoreCurrentPose(TrackerData* pkOut);

    Wm4::Pointer<KxWm4::ARKeyFrame> m_spkMagicKeyFrame;
};

}
