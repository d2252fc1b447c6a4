// Trackers: each new video frame turned into a head pose.
//
// The client fills a TrackerContext, builds a tracker with TrackerBuilder,
// optionally installs a PoseRecorder, then for every frame calls SetData
// with the frame's pixels and Process. The tracker moves the head model to
// the solved pose (through the avatar modifier), moves the 3D camera's
// principal point to the head's image position and brings the scene up to
// date.
//
// Row order. Frames handed to SetData and engine images are stored bottom
// row first; image points (Camera::Project, the solvers) count y from the
// bottom row. Inside a tracker every frame buffer (the current and the
// previous frame, the key-frame rendering) is kept top row first, so that
// the patch tracker's rows are H - 1 - y for an image point y, as Tracking
// converts them. SetData and the key-frame read-back turn the rows over
// while copying.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "KxARAvatar.h"
#include "KxARAvatarModifier.h"
#include "KxPoseSolver.h"
#include "KxTrackPatch.h"
#include "Wm4ColorRGBA.h"
#include "Wm4Node.h"
#include "Wm4Pointer.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

namespace Wm4
{
class Camera;
class Culler;
class Renderer;
class Spatial;
}

namespace KxWm4
{
class ScreenPolygon;
}

namespace Kx
{

class PoseRecorder;

// Per-bone patch settings. A size of 0 or less selects the default; an
// offset of 0 means none.
struct BoneSetting
{
    std::string m_kName;
    int m_iReserved = 0;
    int m_iPatchWidth = 0;
    int m_iPatchHeight = 0;
    int m_iSearchWidth = 0;
    int m_iSearchHeight = 0;
    int m_iOffsetX = 0;
    int m_iOffsetY = 0;
};

// The tracking setup, owned and filled by the client; trackers keep a
// pointer to it and never free it. An AR window told of it
// (Kx::ARWindow::SetTrackerContext) fills the fields that name its objects
// (background, screen camera, 3D camera, renderer, culler, scene root,
// video size) and keeps them up to date through stream reopenings and
// renderer rebuilds; a tracker notices a new renderer by itself and makes
// its render target again on it.
struct TrackerContext
{
    std::vector<BoneSetting>* m_pkBoneSettings = nullptr;
    int m_iDefaultPatchWidth = 0, m_iDefaultPatchHeight = 0;
    int m_iDefaultSearchWidth = 0, m_iDefaultSearchHeight = 0;
    // Size of the tracking image and of every tracker frame buffer.
    int m_iTrackingWidth = 0, m_iTrackingHeight = 0;
    // Size of the frames given to SetData.
    int m_iVideoWidth = 0, m_iVideoHeight = 0;
    // Camera constants handed to the pose solver.
    float m_fFx = 0.0f, m_fFy = 0.0f, m_fCx = 0.0f, m_fCy = 0.0f;
    // The video quad: its image format gives the bytes per pixel of every
    // frame buffer, its dynamic texture receives the point display, and it
    // is drawn under a rendered key frame. The video lies in its texture
    // from the bottom-left texel, bottom row first.
    KxWm4::ScreenPolygon* m_pkBackground = nullptr;
    Wm4::Camera* m_pkScreenCamera = nullptr;
    // Views the head; used for projection and moved by SetKCenter.
    Wm4::Camera* m_pkCamera3D = nullptr;
    Wm4::Renderer* m_pkRenderer = nullptr;
    Wm4::Culler* m_pkCuller = nullptr;
    Wm4::Spatial* m_pkSceneRoot = nullptr;

    // Bytes per pixel of the background's image format; 0 without one.
    int GetBytesPerPixel() const;
    // After a pose change: the scene's transforms and states, the renderer
    // and culler on the 3D camera, and the visible set.
    void UpdateScene();
};

class ITracker
{
public:
    virtual ~ITracker() = default;
    // True when the pose of this frame could be determined.
    virtual bool Process() = 0;
    virtual void SetData(unsigned char* aucPixels) = 0;
    virtual void InstallRecorder(PoseRecorder* pkRecorder) = 0;
};

// The result of one tracking pass.
class TrackerData
{
public:
    explicit TrackerData(KxWm4::ARKeyFrame* pkKeyFrame = nullptr);
    ~TrackerData();
    TrackerData(const TrackerData&) = delete;
    TrackerData& operator=(const TrackerData&) = delete;

    // Mean of the scores; 0 for a pass that tracked nothing.
    double GetMeanScore() const;

    // Null for a frame-to-frame pass.
    Wm4::Pointer<KxWm4::ARKeyFrame> m_spkKeyFrame;
    float m_fWeight;
    // Bone id -> image point (y from the bottom row).
    std::map<int, Wm4::Vector2f> m_kTrackedPoints;
    // Bone id -> match score.
    std::map<int, double> m_kScores;
};

typedef std::vector<TrackerData*> TrackerDataList;

class TrackerBase : public ITracker, public IProjector
{
public:
    TrackerBase(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerBase();
    TrackerBase(const TrackerBase&) = delete;
    TrackerBase& operator=(const TrackerBase&) = delete;

    void Initialize(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);

    // Frame intake: the frame (video size, bottom row first) is copied into
    // the current frame, its centred part when the sizes differ, top row
    // first. Null pixels are ignored.
    virtual void SetData(unsigned char* aucPixels) override;
    virtual void InstallRecorder(PoseRecorder* pkRecorder) override;

    // The projector of the solves: the image points of the projected bones
    // with the head at the pose vector. A bone behind the camera is left
    // out, which the solvers see as a failed evaluation.
    virtual void Project(const float afPose[6],
        std::vector<Wm4::Vector2f>* pkOut) override;

    // One point of the point display: the (2 size + 1)^2 square around
    // (x, y) that lies inside the w x h buffer.
    static void SetTexel(unsigned char* aucPixels, int iW, int iH, int iBytesPerPixel,
        int iX, int iY, const Wm4::ColorRGBA& rkColor, int iSize);
    static void SetPixel(unsigned char* aucPixels, int iW, int iH, int iBytesPerPixel,
        int iX, int iY, const Wm4::ColorRGBA& rkColor);

    ITrackPatch* GetPatchTracker() { return m_pkTrackPatch; }
    void ToggleTrackPatch();
    void ToggleSolver();
    bool ToggleShowPoints();
    void SetShowPoints(bool bShow) { m_bShowPoints = bShow; }
    bool GetShowPoints() const { return m_bShowPoints; }
    void SetTrackPatchCfg(TrackPatchBuilder::eType eKind);
    void SetSolverCfg(PoseSolverBuilder::eType eKind);
    void SetMaxRz(float fMaxRz) { m_fMaxRz = fMaxRz; }
    float GetMaxRz() const { return m_fMaxRz; }
    PoseRecorder* GetRecorder() const { return m_pkRecorder; }
    const unsigned char* GetCurrentFrame() const { return m_aucCurrentFrame; }
    const std::vector<KxWm4::ARBone>& GetProjectedBones() const { return m_kProjectedBones; }

    // Replaces the patch tracker with a new one of the static kind,
    // configured from the context.
    void MakeTrackPatch();

    static TrackPatchBuilder ms_kTrackPatchBuilder;
    static PoseSolverBuilder ms_kSolverBuilder;

protected:
    KxWm4::ARAvatar& GetAvatar() const;

    // Image points (y from the bottom row) of the bones in the scene's
    // current state; bones that do not project are left out.
    void Project(std::vector<KxWm4::ARBone>& rkBones,
        std::map<int, Wm4::Vector2f>& rkOut);

    // The patch tracker's start point of an image point (y from the bottom
    // row): its column, and its row counted from the first row in memory.
    void ToStartPoint(const Wm4::Vector2f& rkPoint, int& riX, int& riRow) const;
    // Whether the patch of the bone with that id, centred on the bone's
    // image point (y from the bottom row), lies wholly inside the tracking
    // image. The patch tracker takes its template there: a bone whose patch
    // leaves the frame is never matched. (The one-level tracker moves its
    // template by the bone's offset, which this leaves out.)
    bool PatchInFrame(int iId, const Wm4::Vector2f& rkPoint) const;
    // How many of the bones have their patch inside the frame with the head
    // at its current pose (the scene's state): the bones a tracking pass
    // from that pose can match.
    size_t CountBonesInFrame(std::vector<KxWm4::ARBone>& rkBones);

    // Tracks the start points (y from the bottom row) from the reference
    // into the work image.
    void Tracking(ITrackPatch* pkTracker, unsigned char* aucReference,
        std::map<int, Wm4::Vector2f>* pkStart, unsigned char* aucWork,
        std::map<int, Wm4::Vector2f>& rkOut);
    void Tracking(ITrackPatch* pkTracker, unsigned char* aucReference,
        std::map<int, Wm4::Vector2f>* pkStart, unsigned char* aucWork,
        TrackerData* pkOut);

    // Scene update after every pose change.
    void UpdateScene();

    // Visible bones of the head model recomputed from the 3D camera; first,
    // the used key frames that lack visible bones get theirs
    // (PrepareKeyFrames).
    void ComputeVisibleBones();

    // Gives every used key frame without visible bones those of the head
    // bones that face the camera with the head at the key frame's pose (a
    // head model read from a file has none: they are not stored). Each key
    // frame is tried once; the head model's pose is put back exactly.
    void PrepareKeyFrames();

    // Why this tracker cannot track anything (no context, no renderer or
    // video background or camera in it, a head model without bones or
    // without key frames in use, or, with bKeyFrames, no key frame that
    // shows a bone), or null when it can. A reason is logged once, when it
    // first appears.
    const char* CheckTrackable(bool bKeyFrames);

    // Bone id -> bone position and bone id -> bone, for every visible bone.
    void SelectVisibleBones(std::map<int, Wm4::Vector3f>& rkPositions,
        std::map<int, KxWm4::ARBone>& rkBones);

    // The solve step in parts. PrepareSolver makes the solver of the static
    // kind (null for an unknown kind), seeds it from the head model's pose
    // (copied into afSeed), sets the camera constants and empties the
    // observations and the projected bones.
    IPoseSolver* PrepareSolver(float afSeed[6]);
    // Empties the solver's observations, the projected bones and the sets
    // of the observations.
    void ClearObservations(IPoseSolver* pkSolver);
    // Appends one observation per (bone, data set that tracked it); the
    // weight is the set's weight times the bone's score, or 1 without
    // bWeighted. The set of each observation goes to m_kObservationSets.
    // Returns the number of observations.
    int GatherObservations(IPoseSolver* pkSolver,
        const std::map<int, Wm4::Vector3f>& rkPositions,
        const std::map<int, KxWm4::ARBone>& rkBones, const TrackerDataList& rkSets,
        bool bWeighted);
    // Solves with this tracker as projector. True only for a converged
    // solve whose six values are finite.
    virtual bool RunSolver(IPoseSolver* pkSolver);
    // The pose vector becomes the head model's pose; the head node, the
    // principal point and the scene follow.
    void ApplyPose(const float afPose[6]);

    // How the chosen observations of a prepared solver sit around a pose:
    // the weighted median of their distances to their bones projected at
    // the pose, and the weighted share of them closer than fCutoff (data
    // weights; an observation of weight 0 does not count).
    struct Agreement
    {
        int Count = 0;
        double Median = 0.0;
        double InsideShare = 0.0;
    };
    Agreement MeasureAgreement(IPoseSolver* pkSolver, const float afPose[6],
        const std::vector<bool>& rkChosen, float fCutoff);
    // Marks the observations of the last gathering that come from any set
    // but pkSkip (the frame-to-frame set, or null).
    std::vector<bool> ObservationsNotFrom(const TrackerData* pkSkip) const;
    // The chosen observations of a prepared solver whose bone has its patch
    // inside the frame with the head at the pose (PatchInFrame). A bone
    // whose place has left the frame is matched at some other place: its
    // match says nothing of the pose. None when the bones do not all
    // project.
    std::vector<bool> ObservationsInFrame(IPoseSolver* pkSolver, const float afPose[6],
        const std::vector<bool>& rkChosen);
    // Drops from the data sets the points and scores of the bones of the
    // last gathering whose patch lies outside the frame with the head at
    // the pose (ObservationsInFrame). False when there is none.
    bool DropBonesOutOfFrame(IPoseSolver* pkSolver, const float afPose[6],
        const TrackerDataList& rkSets);
    // Moves the solver's start pose so that the chosen observations sit
    // around their bones: its image position shifts by the weighted median
    // displacement between them and their bones projected at the start
    // pose, when that is more than a quarter of the solver's robust scale.
    // A far start then does not make a robust solve take the good matches
    // for outliers.
    void CentreOnObservations(IPoseSolver* pkSolver, const std::vector<bool>& rkChosen);

    // Draws the tracked points of the sets into the background's texture:
    // set 0 in acColors[0], set 1 in acColors[1], the others in acColors[2].
    void DisplayPoints(const TrackerDataList& rkSets, const Wm4::ColorRGBA akColors[3]);

    static bool IsFinitePose(const float afPose[6]);

    bool m_bShowPoints;
    TrackerContext* m_pkContext;
    ARAvatarModifier* m_pkModifier;
    Wm4::Pointer<Wm4::Node> m_spkHeadNode;
    unsigned char* m_aucCurrentFrame;
    std::vector<KxWm4::ARBone> m_kProjectedBones;
    // The data set of each observation of the last gathering, in
    // observation order.
    std::vector<const TrackerData*> m_kObservationSets;
    ITrackPatch* m_pkTrackPatch;
    bool m_bLogged;
    // The key frames PrepareKeyFrames has tried (held, so that no other
    // key frame takes the address of one that went).
    std::vector<Wm4::Pointer<KxWm4::ARKeyFrame>> m_kPreparedKeyFrames;
    // The reason last logged by CheckTrackable (empty while tracking).
    std::string m_kUntrackableReason;
    float m_fMaxRz;
    PoseRecorder* m_pkRecorder;
};

class TrackerBuilder
{
public:
    enum eType : int
    {
        TRACKER_MIX = 0,
        TRACKER_KF = 1,
        TRACKER_IT_MODEL = 2,
        TRACKER_IT = 3,
        TRACKER_KFR = 4,
        TYPE_QUANTITY = 5
    };

    TrackerBuilder() : m_iType(0) {}

    // A new tracker of the kind (the caller owns it), null for any other
    // value.
    ITracker* Build(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    void ChangeConfig();
    void PrintConfig();

    int GetType() const { return m_iType; }
    void SetType(int iType) { m_iType = iType; }
    // The name logged for a kind; empty for another value.
    static const char* GetName(int iKind);

protected:
    int m_iType;
};

// Run-time switchboard of the tracker in use.
class TrackerControler
{
public:
    TrackerControler() : m_pkTracker(nullptr), m_bShowPoints(false) {}

    void Set(ITracker* pkTracker);
    void ToggleShowPoints();
    void ToggleSolver();
    void ToggleTrackPatch();
    void PostPrintPatch(int iCount);

    TrackerBase* GetTracker() const { return m_pkTracker; }
    bool GetShowPoints() const { return m_bShowPoints; }

protected:
    TrackerBase* m_pkTracker;
    bool m_bShowPoints;
};

}
