/*
 * Shared tracker machinery: TrackerBase copies each video frame into a centred, row-flipped
 * tracking buffer, projects head bones through the 3D camera, and runs a patch tracker from a
 * reference image to a work image, turning start points into image rows and the results back
 * again. It also works out which bones each key frame shows, checks that everything needed for
 * tracking is present, and draws tracked points into the video background texture. The
 * patch-tracker and solver builders are static and shared by every tracker; TrackerBuilder makes
 * the concrete tracker for the chosen kind, and TrackerControler forwards toggles to the current
 * tracker.
 */
#include "KxTracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "KxLogHandler.h"
#include "KxPoseRecorder.h"
#include "KxScreenPolygon.h"
#include "KxStringUtils.h"
#include "KxTrackPatchGeometry.h"
#include "KxTrackerKF.h"
#include "KxTrackerMix.h"
#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Math.h"
#include "Wm4Renderer.h"

namespace Kx
{

// ---------------------------------------------------------------------------
// TrackerContext, TrackerData
// ---------------------------------------------------------------------------

int TrackerContext::GetBytesPerPixel() const
{
    // Bytes per pixel come from the background image's format; the result is 0 when there is no
    // background or no image, which CheckTrackable and SetData treat as not ready.
    Wm4::Image* pkImage = m_pkBackground ? m_pkBackground->GetImage() : nullptr;
    return pkImage ? Wm4::Image::ms_aiBytesPerPixel[pkImage->GetFormat()] : 0;
}

// Each tracker data set starts with weight 1.
TrackerData::TrackerData(KxWm4::ARKeyFrame* pkKeyFrame)
    : m_spkKeyFrame(pkKeyFrame), m_fWeight(1.0f)
{
}

TrackerData::~TrackerData()
{
}

// Mean of the stored scores, e.g. 0.8 and 0.6 give 0.7.
double TrackerData::GetMeanScore() const
{
    // With no scores the mean is 0, which also avoids a division by zero.
    if (m_kScores.empty())
    {
        return 0.0;
    }
    double dSum = 0.0;
    for (const auto& rkScore : m_kScores)
    {
        dSum += rkScore.second;
    }
    return dSum / (double)m_kScores.size();
}

// ---------------------------------------------------------------------------
// TrackerBase
// ---------------------------------------------------------------------------

TrackPatchBuilder TrackerBase::ms_kTrackPatchBuilder(TrackPatchBuilder::TRACKPATCH_PYRAMID);
// Both builders are static members, so a kind chosen through any one tracker holds for all of
// them; the patch tracker kind starts as the pyramid tracker.
PoseSolverBuilder TrackerBase::ms_kSolverBuilder(PoseSolverBuilder::LM_GSL_ROBUST);

TrackerBase::TrackerBase(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : m_bShowPoints(false),
      m_pkContext(nullptr),
      m_pkModifier(nullptr),
      m_aucCurrentFrame(nullptr),
      m_pkTrackPatch(nullptr),
      m_bLogged(false),
      m_fMaxRz(Wm4::Math<float>::PI / 3.0f),
      m_pkRecorder(nullptr)
{
    // Initialize must come first: MakeTrackPatch reads the context and the modifier it stores.
    Initialize(pkContext, pkModifier, spkHeadNode);
    MakeTrackPatch();
}

TrackerBase::~TrackerBase()
{
    // The patch tracker is owned here; the head node is a counted pointer and is only released.
    delete m_pkTrackPatch;
    m_pkTrackPatch = nullptr;
    m_spkHeadNode = nullptr;
    m_kProjectedBones.clear();
}

void TrackerBase::Initialize(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
{
    m_pkContext = pkContext;
    m_pkModifier = pkModifier;
    m_spkHeadNode = spkHeadNode;
}

KxWm4::ARAvatar& TrackerBase::GetAvatar() const
{
    return m_pkModifier->GetAvatar();
}

void TrackerBase::MakeTrackPatch()
{
    // Any previous patch tracker is deleted before a new one of the builder's current kind is
    // made.
    delete m_pkTrackPatch;
    m_pkTrackPatch = ms_kTrackPatchBuilder.Create();
    if (!m_pkTrackPatch || !m_pkContext)
    {
        // Without a context the patch tracker is left as the builder created it, with no sizes
        // set.
        return;
    }
    const TrackerContext& rkC = *m_pkContext;
    m_pkTrackPatch->SetDefaultPatchDim(rkC.m_iDefaultPatchWidth, rkC.m_iDefaultPatchHeight);
    m_pkTrackPatch->SetDefaultSearchDim(rkC.m_iDefaultSearchWidth, rkC.m_iDefaultSearchHeight);
    m_pkTrackPatch->SetDataDimensions(rkC.m_iTrackingWidth, rkC.m_iTrackingHeight,
        rkC.GetBytesPerPixel());
    if (!m_pkModifier || !rkC.m_pkBoneSettings)
    {
        return;
    }

    std::map<std::string, KxWm4::ARBone> kByName;
    KxWm4::ARBone::ComputeMap(GetAvatar().GetHeadBones(), kByName);
    for (const BoneSetting& rkS : *rkC.m_pkBoneSettings)
    {
        // A bone gets custom patch and search sizes when any one of its four sizes is set; each
        // size of 0 or less falls back to the default, e.g. patch width 15 with the rest 0 gives a
        // patch 15 wide and default high, with the default search size.
        if (rkS.m_iPatchWidth >= 1 || rkS.m_iPatchHeight >= 1 || rkS.m_iSearchWidth >= 1
            || rkS.m_iSearchHeight >= 1)
        {
            auto kIt = kByName.find(rkS.m_kName);
            if (kIt == kByName.end())
            {
                KxWm4::LogToCurrent(3, "bone not found");
                // The continue also skips this bone's offset, whose lookup would fail the same
                // way.
                continue;
            }
            int iId = (int)kIt->second.GetNode()->GetID();
            m_pkTrackPatch->SetCustomPatchDim(iId,
                rkS.m_iPatchWidth > 0 ? rkS.m_iPatchWidth : rkC.m_iDefaultPatchWidth,
                rkS.m_iPatchHeight > 0 ? rkS.m_iPatchHeight : rkC.m_iDefaultPatchHeight);
            m_pkTrackPatch->SetCustomSearchDim(iId,
                rkS.m_iSearchWidth > 0 ? rkS.m_iSearchWidth : rkC.m_iDefaultSearchWidth,
                rkS.m_iSearchHeight > 0 ? rkS.m_iSearchHeight : rkC.m_iDefaultSearchHeight);
        }
        // Offsets are set independently of sizes, keyed by the same node id.
        if (rkS.m_iOffsetX != 0 || rkS.m_iOffsetY != 0)
        {
            auto kIt = kByName.find(rkS.m_kName);
            if (kIt == kByName.end())
            {
                KxWm4::LogToCurrent(3, "bone not found");
                continue;
            }
            m_pkTrackPatch->SetCustomOffset((int)kIt->second.GetNode()->GetID(),
                rkS.m_iOffsetX, rkS.m_iOffsetY);
        }
    }
}

void TrackerBase::SetData(unsigned char* aucPixels)
{
    if (m_pkRecorder)
    {
        // The recorder is told of every grabbed frame, even one that is then not copied.
        m_pkRecorder->NotifyGrabFrame();
    }
    if (!aucPixels || !m_aucCurrentFrame || !m_pkContext)
    {
        return;
    }
    const TrackerContext& rkC = *m_pkContext;
    const int iW = rkC.m_iTrackingWidth, iH = rkC.m_iTrackingHeight;
    const int iBpp = rkC.GetBytesPerPixel();
    const int iVW = rkC.m_iVideoWidth, iVH = rkC.m_iVideoHeight;
    if (iW <= 0 || iH <= 0 || iBpp <= 0 || iVW <= 0 || iVH <= 0)
    {
        // Any non-positive size leaves the previous frame in the buffer.
        return;
    }
    // The centred overlap, rows turned over: tracking row r (from the top)
    // is video row (from the bottom) H - 1 - r + dy.
    const int iDx = (iVW - iW) / 2, iDy = (iVH - iH) / 2;
    // Example: video 640 x 480 and tracking 320 x 240 give dx 160 and dy 120, so tracking row 0
    // reads video row 359 and columns 0 to 319 come from video columns 160 to 479; with video 320
    // wide and tracking 400, dx is -40 and tracking columns 40 to 359 take video columns 0 to 319.
    const int iX0 = std::max(0, -iDx), iX1 = std::min(iW, iVW - iDx);
    if (iX1 <= iX0)
    {
        return;
    }
    const size_t uiRow = (size_t)(iX1 - iX0) * (size_t)iBpp;
    for (int iR = 0; iR < iH; iR++)
    {
        int iSrcRow = iH - 1 - iR + iDy;
        if (iSrcRow < 0 || iSrcRow >= iVH)
        {
            // Rows and columns with no video behind them are not written and keep their earlier
            // content.
            continue;
        }
        std::memcpy(m_aucCurrentFrame + ((size_t)iR * iW + iX0) * iBpp,
            aucPixels + ((size_t)iSrcRow * iVW + iX0 + iDx) * iBpp, uiRow);
    }
}

void TrackerBase::InstallRecorder(PoseRecorder* pkRecorder)
{
    m_pkRecorder = pkRecorder;
}

void TrackerContext::UpdateScene()
{
    if (m_pkSceneRoot)
    {
        // Geometric state is updated before render state; the camera is only reset when it
        // differs, then the culler recomputes the visible set from the root.
        m_pkSceneRoot->UpdateGS(-Wm4::Math<double>::MAX_REAL, true);
        m_pkSceneRoot->UpdateRS();
    }
    if (m_pkRenderer && m_pkRenderer->GetCamera() != m_pkCamera3D)
    {
        m_pkRenderer->SetCamera(m_pkCamera3D);
    }
    if (m_pkCuller)
    {
        m_pkCuller->SetCamera(m_pkCamera3D);
        if (m_pkSceneRoot)
        {
            m_pkCuller->ComputeVisibleSet(m_pkSceneRoot);
        }
    }
}

void TrackerBase::UpdateScene()
{
    if (m_pkContext)
    {
        m_pkContext->UpdateScene();
    }
}

void TrackerBase::Project(std::vector<KxWm4::ARBone>& rkBones,
    std::map<int, Wm4::Vector2f>& rkOut)
{
    if (!m_pkContext || !m_pkContext->m_pkCamera3D)
    {
        return;
    }
    const TrackerContext& rkC = *m_pkContext;
    for (KxWm4::ARBone& rkBone : rkBones)
    {
        Wm4::Vector2f kPixel;
        if (rkBone.GetNode()
            && rkC.m_pkCamera3D->Project(rkBone.GetWorldPosition(), kPixel,
                rkC.m_iTrackingWidth, rkC.m_iTrackingHeight, true, true))
        {
            // Bones without a node or whose projection fails are left out, and insert keeps an id
            // already present.
            rkOut.insert(std::make_pair((int)rkBone.GetNode()->GetID(), kPixel));
        }
    }
}

void TrackerBase::Project(const float afPose[6], std::vector<Wm4::Vector2f>* pkOut)
{
    // The trial-pose projection appends to pkOut without clearing it, in m_kProjectedBones order
    // minus skipped bones.
    if (!afPose || !pkOut || !m_pkModifier || !m_pkContext || !m_pkContext->m_pkCamera3D)
    {
        KxWm4::LogToCurrent(3, "error in Tracker::Project");
        return;
    }
    const TrackerContext& rkC = *m_pkContext;

    // The head model takes the pose and the principal point moves to its
    // image position. The bones hang under the head node: their world
    // positions follow from the pose's transformation and the head's parent
    // without bringing the whole scene (skin included) up to date for every
    // trial pose; the solve step updates the scene once with the pose it
    // keeps. Bones elsewhere in the scene take the full update.
    KxWm4::ARPose kPose = GetAvatar().GetPose();
    float afV[6];
    for (int i = 0; i < 6; i++)
    {
        afV[i] = afPose[i];
    }
    kPose.Set(afV);
    Wm4::Transformation kHead;
    m_pkModifier->SetPose(kPose, kHead, rkC.m_pkCamera3D, false);
    // The direct path needs a head node and every projected bone parented straight to it; with no
    // projected bones it holds whenever a head node exists.
    bool bDirect = m_spkHeadNode != nullptr;
    for (const KxWm4::ARBone& rkBone : m_kProjectedBones)
    {
        bDirect = bDirect && rkBone.GetNode()
            && rkBone.GetNode()->GetParent() == (Wm4::Spatial*)m_spkHeadNode;
    }
    Wm4::Transformation kHeadWorld;
    if (bDirect)
    {
        // Head world transform is the parent's world transform times the new local one, or the
        // local one alone at the root.
        Wm4::Spatial* pkParent = m_spkHeadNode->GetParent();
        if (pkParent)
        {
            kHeadWorld.Product(pkParent->World, kHead);
        }
        else
        {
            kHeadWorld = kHead;
        }
    }
    else if (m_spkHeadNode)
    {
        // Otherwise the pose is written to the head node and the whole scene is updated for this
        // trial pose.
        m_spkHeadNode->Local = kHead;
        UpdateScene();
    }

    // A trial pose may push a bone past the image border: its projection
    // is still a valid residual. Only a bone at or behind the camera is
    // left out.
    for (KxWm4::ARBone& rkBone : m_kProjectedBones)
    {
        if (!rkBone.GetNode())
        {
            continue;
        }
        // On the direct path a bone's world position is its local translation carried through the
        // head's world transform.
        Wm4::Vector3f kWorld = bDirect
            ? kHeadWorld.ApplyForward(rkBone.GetNode()->Local.GetTranslate())
            : rkBone.GetWorldPosition();
        Wm4::Vector2f kPixel;
        if (rkC.m_pkCamera3D->Project(kWorld, kPixel, rkC.m_iTrackingWidth,
                rkC.m_iTrackingHeight, true, false))
        {
            pkOut->push_back(kPixel);
        }
    }
}

void TrackerBase::ToStartPoint(const Wm4::Vector2f& rkPoint, int& riX, int& riRow) const
{
    const int iH = m_pkContext ? m_pkContext->m_iTrackingHeight : 0;
    // Rounds to the nearest pixel and turns y into a row counted from the top: with height 240,
    // point (10.4, 19.6) gives x 10 and row 240 - 20 - 1 = 219.
    riX = (int)std::floor(rkPoint.X() + 0.5f);
    riRow = iH - (int)std::floor(rkPoint.Y() + 0.5f) - 1;
}

bool TrackerBase::PatchInFrame(int iId, const Wm4::Vector2f& rkPoint) const
{
    // A point outside the image (or not a number) has no patch in it.
    if (!m_pkTrackPatch || !m_pkContext || !(rkPoint.X() >= 0.0f)
        || !(rkPoint.X() < (float)m_pkContext->m_iTrackingWidth) || !(rkPoint.Y() >= 0.0f)
        || !(rkPoint.Y() < (float)m_pkContext->m_iTrackingHeight))
    {
        return false;
    }
    const Wm4::Vector2f kPatch = m_pkTrackPatch->GetPatchDim(iId);
    int iPW = 0, iPH = 0;
    // A patch size that is not a number or overflows int rules the point out.
    if (!TrackPatchGeometry::Trunc(kPatch.X(), iPW) || !TrackPatchGeometry::Trunc(kPatch.Y(), iPH))
    {
        return false;
    }
    // Every pixel of the template, half a size either side of the start
    // point, in the image; a template of no size is its start point.
    iPW = std::max(iPW, 1);
    iPH = std::max(iPH, 1);
    int iX = 0, iRow = 0;
    ToStartPoint(rkPoint, iX, iRow);
    // Example: patch width 15 gives a half size of 7, so with width 320 x may run from 7 to 312.
    return iX - iPW / 2 >= 0 && iX + iPW / 2 < m_pkContext->m_iTrackingWidth
        && iRow - iPH / 2 >= 0 && iRow + iPH / 2 < m_pkContext->m_iTrackingHeight;
}

size_t TrackerBase::CountBonesInFrame(std::vector<KxWm4::ARBone>& rkBones)
{
    std::map<int, Wm4::Vector2f> kProjected;
    Project(rkBones, kProjected);
    size_t uiCount = 0;
    for (const auto& rkP : kProjected)
    {
        // Counts projected bone ids whose whole template lies in the tracking image.
        uiCount += PatchInFrame(rkP.first, rkP.second) ? 1 : 0;
    }
    return uiCount;
}

void TrackerBase::Tracking(ITrackPatch* pkTracker, unsigned char* aucReference,
    std::map<int, Wm4::Vector2f>* pkStart, unsigned char* aucWork,
    std::map<int, Wm4::Vector2f>& rkOut)
{
    if (!pkTracker || !aucWork || !aucReference || !pkStart || pkStart->empty()
        || !m_pkContext)
    {
        return;
    }
    const int iH = m_pkContext->m_iTrackingHeight;
    // Start points are replaced, not added to, on each run.
    pkTracker->ClearStartPoints();
    for (const auto& rkP : *pkStart)
    {
        int iX = 0, iRow = 0;
        ToStartPoint(rkP.second, iX, iRow);
        pkTracker->AddStartPoint(rkP.first, iX, iRow);
    }
    pkTracker->SetRefImg(aucReference);
    // Reference and work images are set after the start points and before Execute, which reads all
    // three.
    pkTracker->SetWorkImg(aucWork);
    pkTracker->Execute();
    std::map<int, Wm4::Vector2f>* pkTracked = pkTracker->GetTrackedPoints();
    if (!pkTracked)
    {
        return;
    }
    for (const auto& rkP : *pkTracked)
    {
        // Rows are turned back into bottom-up y: row 219 with height 240 gives 20; entries
        // overwrite by id, and ids the tracker did not find keep their earlier value in rkOut.
        rkOut[rkP.first] = Wm4::Vector2f(rkP.second.X(), (float)(iH - 1) - rkP.second.Y());
    }
}

void TrackerBase::Tracking(ITrackPatch* pkTracker, unsigned char* aucReference,
    std::map<int, Wm4::Vector2f>* pkStart, unsigned char* aucWork, TrackerData* pkOut)
{
    if (!pkOut)
    {
        return;
    }
    // Repeats the first overload's guard, so that scores left in the patch tracker by an earlier
    // run are not copied when no tracking happens.
    if (!pkTracker || !aucWork || !aucReference || !pkStart || pkStart->empty()
        || !m_pkContext)
    {
        return;
    }
    Tracking(pkTracker, aucReference, pkStart, aucWork, pkOut->m_kTrackedPoints);
    for (const auto& rkS : pkTracker->GetScores())
    {
        pkOut->m_kScores[rkS.first] = rkS.second;
    }
}

void TrackerBase::ComputeVisibleBones()
{
    // Key frames are prepared first; the visible set is cleared even when there is no camera to
    // fill it.
    PrepareKeyFrames();
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    std::vector<KxWm4::ARBone>& rkVisible = rkAvatar.EditVisibleBones();
    rkVisible.clear();
    if (m_pkContext && m_pkContext->m_pkCamera3D)
    {
        KxWm4::ARBone::ComputeVisibilitySet(rkAvatar.GetHeadBones(),
            m_pkContext->m_pkCamera3D->GetLocation(), rkVisible);
    }
}

void TrackerBase::PrepareKeyFrames()
{
    Wm4::Camera* pkCamera = m_pkContext ? m_pkContext->m_pkCamera3D : nullptr;
    if (!pkCamera || !m_pkModifier || !m_spkHeadNode)
    {
        return;
    }
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    if (rkAvatar.GetHeadBones().empty())
    {
        return;
    }
    std::vector<KxWm4::ARKeyFrame*> kLacking;
    // Each key frame is prepared at most once: ones already holding visible bones or already on
    // the prepared list are skipped.
    for (const KxWm4::ARKeyFramePtr& rspkKeyFrame : rkAvatar.EditUsedKeyFramesCache())
    {
        if (!rspkKeyFrame || !rspkKeyFrame->GetVisibleBones().empty()
            || std::find(m_kPreparedKeyFrames.begin(), m_kPreparedKeyFrames.end(), rspkKeyFrame)
                != m_kPreparedKeyFrames.end())
        {
            continue;
        }
        m_kPreparedKeyFrames.push_back(rspkKeyFrame);
        kLacking.push_back(rspkKeyFrame);
    }
    if (kLacking.empty())
    {
        return;
    }
    // The bones' world normals follow the head node: the head goes to each
    // key frame's pose in turn, then back.
    const KxWm4::ARPose kSaved = rkAvatar.GetPose();
    for (KxWm4::ARKeyFrame* pkKeyFrame : kLacking)
    {
        // SetPose writes the key frame's pose straight into the head node's local transform, and
        // only the head subtree is updated before the bones' visibility is computed.
        m_pkModifier->SetPose(pkKeyFrame->GetPose(), m_spkHeadNode->Local, pkCamera, false);
        m_spkHeadNode->UpdateGS(-Wm4::Math<double>::MAX_REAL, true);
        pkKeyFrame->ComputeVisibleBones(rkAvatar.GetHeadBones(), pkCamera->GetLocation());
    }
    // The saved pose goes back and the whole scene is brought up to date again.
    m_pkModifier->SetPose(kSaved, m_spkHeadNode->Local, pkCamera, false);
    UpdateScene();
}

const char* TrackerBase::CheckTrackable(bool bKeyFrames)
{
    // Checks run in order and the first missing piece gives the reason; null means the tracker can
    // track.
    const char* acReason = nullptr;
    if (!m_pkContext)
    {
        acReason = "it has no tracking context";
    }
    else if (!m_pkModifier)
    {
        acReason = "it has no head model";
    }
    else if (!m_pkContext->m_pkRenderer)
    {
        acReason = "its tracking context has no renderer";
    }
    else if (!m_pkContext->m_pkBackground || m_pkContext->GetBytesPerPixel() <= 0)
    {
        acReason = "its tracking context has no video background";
    }
    else if (!m_pkContext->m_pkCamera3D)
    {
        acReason = "its tracking context has no 3D camera";
    }
    else if (m_pkContext->m_iTrackingWidth <= 0 || m_pkContext->m_iTrackingHeight <= 0
        || m_pkContext->m_iVideoWidth <= 0 || m_pkContext->m_iVideoHeight <= 0)
    {
        acReason = "its tracking context has no tracking or video size";
    }
    else if (!m_aucCurrentFrame)
    {
        acReason = "it was made before its tracking context had a video background";
    }
    else if (GetAvatar().GetHeadBones().empty())
    {
        acReason = "the head model has no bones (its cache is not built)";
    }
    else if (bKeyFrames && GetAvatar().GetUsedKeyFrameCacheQuantity() == 0)
    {
        acReason = "the head model has no key frames in use";
    }
    else if (bKeyFrames)
    {
        // This check poses the head for unprepared key frames as a side effect.
        PrepareKeyFrames();
        bool bShown = false;
        for (const KxWm4::ARKeyFramePtr& rspkKeyFrame : GetAvatar().EditUsedKeyFramesCache())
        {
            bShown = bShown || (rspkKeyFrame && !rspkKeyFrame->GetVisibleBones().empty());
        }
        if (!bShown)
        {
            acReason = "no key frame of the head model shows one of its bones";
        }
    }
    if (!acReason)
    {
        // Clearing on success lets the same failure be logged again after a recovery.
        m_kUntrackableReason.clear();
    }
    else if (m_kUntrackableReason != acReason)
    {
        // A reason is logged only when it changes, so repeated calls with the same failure stay
        // quiet.
        m_kUntrackableReason = acReason;
        KxWm4::LogToCurrent(2, "The tracker cannot track: %s", acReason);
    }
    return acReason;
}

void TrackerBase::SelectVisibleBones(std::map<int, Wm4::Vector3f>& rkPositions,
    std::map<int, KxWm4::ARBone>& rkBones)
{
    // Maps are keyed by node id; insert keeps entries already present in the caller's maps.
    for (const KxWm4::ARBone& rkBone : GetAvatar().GetVisibleBones())
    {
        if (!rkBone.GetNode())
        {
            continue;
        }
        int iId = (int)rkBone.GetNode()->GetID();
        rkPositions.insert(std::make_pair(iId, rkBone.GetPosition()));
        rkBones.insert(std::make_pair(iId, rkBone));
    }
}

void TrackerBase::DisplayPoints(const TrackerDataList& rkSets,
    const Wm4::ColorRGBA akColors[3])
{
    if (!m_pkContext || !m_pkContext->m_pkBackground)
    {
        return;
    }
    const TrackerContext& rkC = *m_pkContext;
    Wm4::Image* pkImage = rkC.m_pkBackground->GetImage();
    if (!pkImage)
    {
        return;
    }
    // The texture stays locked while points are drawn and is unlocked at the end.
    unsigned char* aucTexels = rkC.m_pkBackground->LockDTexture();
    if (!aucTexels)
    {
        return;
    }
    // The video lies in the texture from its bottom-left texel, bottom row
    // first; the tracking image is its centred part.
    const int iTW = pkImage->GetWidth(), iTH = pkImage->GetHeight();
    const int iBpp = Wm4::Image::ms_aiBytesPerPixel[pkImage->GetFormat()];
    const int iDx = (rkC.m_iVideoWidth - rkC.m_iTrackingWidth) / 2;
    const int iDy = (rkC.m_iVideoHeight - rkC.m_iTrackingHeight) / 2;
    for (size_t k = 0; k < rkSets.size(); k++)
    {
        // Sets 0 and 1 get their own colours; set 2 and every later set share the third.
        const Wm4::ColorRGBA& rkColor = akColors[k < 2 ? k : 2];
        for (const auto& rkP : rkSets[k]->m_kTrackedPoints)
        {
            // Tracked y already counts from the bottom, as the texture rows do, so it only gains
            // dy; the column moves one left, e.g. x 10.2 with dx 160 gives floor(169.7) = 169.
            int iCol = (int)std::floor(rkP.second.X() + iDx + 0.5f - 1.0f);
            int iRow = (int)std::floor(rkP.second.Y() + iDy + 0.5f);
            // A size of 1 draws a 3 x 3 square around the point.
            SetTexel(aucTexels, iTW, iTH, iBpp, iCol, iRow, rkColor, 1);
        }
    }
    rkC.m_pkBackground->UnLockDTexture();
}

void TrackerBase::SetTexel(unsigned char* aucPixels, int iW, int iH, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor, int iSize)
{
    for (int j = iY - iSize; j <= iY + iSize; j++)
    {
        for (int i = iX - iSize; i <= iX + iSize; i++)
        {
            // Texels of the square outside the texture are skipped.
            if (i >= 0 && i < iW && j >= 0 && j < iH)
            {
                SetPixel(aucPixels, iW, iH, iBytesPerPixel, i, j, rkColor);
            }
        }
    }
}

void TrackerBase::SetPixel(unsigned char* aucPixels, int iW, int /*iH*/, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor)
{
    // Fewer than three bytes per pixel draws nothing.
    if (!aucPixels || iBytesPerPixel < 3)
    {
        return;
    }
    unsigned char* pucP = aucPixels + (size_t)iBytesPerPixel * ((size_t)iX + (size_t)iW * iY);
    // Channels are written in R, G, B order; 1.0 becomes 255.
    pucP[0] = (unsigned char)(int)(rkColor.R() * 255.0f);
    pucP[1] = (unsigned char)(int)(rkColor.G() * 255.0f);
    pucP[2] = (unsigned char)(int)(rkColor.B() * 255.0f);
    if (iBytesPerPixel == 4)
    {
        // Alpha is written only for four-byte pixels.
        pucP[3] = (unsigned char)(int)(rkColor.A() * 255.0f);
    }
}

void TrackerBase::ToggleTrackPatch()
{
    ms_kTrackPatchBuilder.Toggle();
    // Only this tracker's patch tracker is rebuilt; other trackers keep theirs until their next
    // MakeTrackPatch.
    MakeTrackPatch();
}

void TrackerBase::ToggleSolver()
{
    // The solver kind cycles to the next one, wrapping to 0 after the last.
    int iKind = ((int)ms_kSolverBuilder.GetType() + 1) % PoseSolverBuilder::TYPE_QUANTITY;
    if (iKind < 0)
    {
        iKind += PoseSolverBuilder::TYPE_QUANTITY;
    }
    ms_kSolverBuilder.SetType((PoseSolverBuilder::eType)iKind);
    KxWm4::LogToCurrent(1, "%s", PoseSolverBuilder::GetName(iKind));
}

bool TrackerBase::ToggleShowPoints()
{
    m_bShowPoints = !m_bShowPoints;
    return m_bShowPoints;
}

void TrackerBase::SetTrackPatchCfg(TrackPatchBuilder::eType eKind)
{
    ms_kTrackPatchBuilder.SetType(eKind);
    MakeTrackPatch();
}

void TrackerBase::SetSolverCfg(PoseSolverBuilder::eType eKind)
{
    ms_kSolverBuilder.SetType(eKind);
}

// ---------------------------------------------------------------------------
// TrackerBuilder
// ---------------------------------------------------------------------------

const char* TrackerBuilder::GetName(int iKind)
{
    static const char* s_aacNames[TYPE_QUANTITY] = {
        "Mixed KeyFrame / iterrative algorithm",
        "KeyFrame algorithm",
        "Iterative algorithm with model",
        "Iterative algorithm without model",
        "Refined algorithm"};
    // An index outside the table gives an empty string.
    return iKind >= 0 && iKind < TYPE_QUANTITY ? s_aacNames[iKind] : "";
}

ITracker* TrackerBuilder::Build(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
{
    PrintConfig();
    // The caller receives a newly allocated tracker, or null for an unknown kind.
    switch (m_iType)
    {
    case TRACKER_MIX:
        return new TrackerMix(pkContext, pkModifier, spkHeadNode);
    case TRACKER_KF:
        return new TrackerKF(pkContext, pkModifier, spkHeadNode);
    case TRACKER_IT_MODEL:
        return new TrackerIt(pkContext, pkModifier, spkHeadNode);
    case TRACKER_IT:
    {
        // Both iterative kinds build TrackerIt; the one without model turns the model off.
        TrackerIt* pkTracker = new TrackerIt(pkContext, pkModifier, spkHeadNode);
        pkTracker->SetWithModel(false);
        return pkTracker;
    }
    case TRACKER_KFR:
        return new TrackerKFR(pkContext, pkModifier, spkHeadNode);
    default:
        return nullptr;
    }
}

void TrackerBuilder::ChangeConfig()
{
    // Kinds cycle, wrapping to 0 after the last; the negative branch keeps the index in range.
    m_iType = (m_iType + 1) % TYPE_QUANTITY;
    if (m_iType < 0)
    {
        m_iType += TYPE_QUANTITY;
    }
    PrintConfig();
}

void TrackerBuilder::PrintConfig()
{
    if (m_iType >= 0 && m_iType < TYPE_QUANTITY)
    {
        KxWm4::LogToCurrent(1, "%s", GetName(m_iType));
    }
}

// ---------------------------------------------------------------------------
// TrackerControler
// ---------------------------------------------------------------------------

void TrackerControler::Set(ITracker* pkTracker)
{
    // A tracker that is not a TrackerBase gives null, and the toggles below then only touch the
    // controller's own flag.
    m_pkTracker = dynamic_cast<TrackerBase*>(pkTracker);
    if (m_pkTracker)
    {
        // The controller's show-points setting carries over to each newly set tracker.
        m_pkTracker->SetShowPoints(m_bShowPoints);
    }
}

void TrackerControler::ToggleShowPoints()
{
    if (m_pkTracker)
    {
        // The flag is taken from the tracker so both stay in step.
        m_bShowPoints = m_pkTracker->ToggleShowPoints();
    }
    else
    {
        m_bShowPoints = !m_bShowPoints;
    }
    KxWm4::LogToCurrent(1, "Points Visibility : %d", m_bShowPoints ? 1 : 0);
}

void TrackerControler::ToggleSolver()
{
    if (m_pkTracker)
    {
        m_pkTracker->ToggleSolver();
    }
}

void TrackerControler::ToggleTrackPatch()
{
    if (m_pkTracker)
    {
        // Without a tracker the shared patch kind does not change.
        TrackerBase::ms_kTrackPatchBuilder.Toggle();
        m_pkTracker->MakeTrackPatch();
    }
}

void TrackerControler::PostPrintPatch(int iCount)
{
    if (m_pkTracker && m_pkTracker->GetPatchTracker())
    {
        m_pkTracker->GetPatchTracker()->PostPrintPatch(iCount);
    }
    // The count is logged even when no patch tracker received it.
    KxWm4::LogToCurrent(1, "PostPrintPatch : %d", iCount);
}

}
