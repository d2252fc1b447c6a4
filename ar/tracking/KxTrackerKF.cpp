/*
 * Tracks the head against renderings of stored key frames and solves its pose from the matches.
 * TrackerKFC picks the used key frames whose Rz lies nearest below and above the head's current Rz
 * and weights them by nearness. It renders each one (video background plus head skin) offscreen
 * and reads the result back top row first. It then tracks the bones visible in both from that
 * rendering into the current frame, and either applies the solved pose or puts the previous one
 * back. TrackerKF keeps the selected bones in members, so the same observations can be gathered
 * again. TrackerKFR adds a refinement against a "magic" key frame made from the previous frame at
 * its solved pose. The data sets therefore live until that check and are freed at the end of every
 * Process.
 */
#include "KxTrackerKF.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KxLogHandler.h"
#include "KxScreenPolygon.h"
#include "Wm4Camera.h"
#include "Wm4FrameBuffer.h"
#include "Wm4Image.h"
#include "Wm4Math.h"
#include "Wm4Renderer.h"
#include "Wm4Texture.h"

namespace Kx
{

namespace
{
// Only the Rz part of the pose orders the key frames; the Rx that GetRxRz also fills is dropped.
float RzOf(const KxWm4::ARPose& rkPose)
{
    float fRx = 0.0f, fRz = 0.0f;
    rkPose.GetRxRz(fRx, fRz);
    return fRz;
}

// Point display colours by data set: set 0 red, set 1 green, any later set blue.
const Wm4::ColorRGBA gs_akRGB[3] = {Wm4::ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f),
    Wm4::ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f)};
// Colours for TrackerKF: set 0 red, every other set blue.
const Wm4::ColorRGBA gs_akRBB[3] = {Wm4::ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f),
    Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f)};
}

const float TrackerKFC::ms_fMaxInfluenceAngle = 0.25f;

// ---------------------------------------------------------------------------
// TrackerKFC
// ---------------------------------------------------------------------------

TrackerKFC::TrackerKFC(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerBase(pkContext, pkModifier, spkHeadNode),
      m_aucKeyFrameImage(nullptr),
      m_pkRenderTarget(nullptr)
{
    // Each buffer is tracking width x height x bytes per pixel, zeroed, and is null when the
    // context gives no size or background image format.
    m_aucCurrentFrame = AllocateFrame();
    m_aucKeyFrameImage = AllocateFrame();
    // A failure here is only logged; RenderKeyFrameToTexture makes the target again whenever none
    // exists.
    InitFrameBuffer();
}

TrackerKFC::~TrackerKFC()
{
    delete[] m_aucCurrentFrame;
    m_aucCurrentFrame = nullptr;
    delete[] m_aucKeyFrameImage;
    m_aucKeyFrameImage = nullptr;
    // The frame buffer is destroyed before the pointer to the texture it renders into is dropped.
    Wm4::FrameBuffer::Destroy(m_pkRenderTarget);
    m_pkRenderTarget = nullptr;
    m_spkTargetTexture = nullptr;
    ClearDataSets();
}

size_t TrackerKFC::GetFrameSize() const
{
    // A result of 0 means no frame can be held (a missing context, size or pixel width). For
    // example, 320 x 240 at 3 bytes per pixel gives 230400.
    if (!m_pkContext || m_pkContext->m_iTrackingWidth <= 0
        || m_pkContext->m_iTrackingHeight <= 0 || m_pkContext->GetBytesPerPixel() <= 0)
    {
        return 0;
    }
    // The product is formed in size_t, not int.
    return (size_t)m_pkContext->m_iTrackingWidth * (size_t)m_pkContext->m_iTrackingHeight
        * (size_t)m_pkContext->GetBytesPerPixel();
}

unsigned char* TrackerKFC::AllocateFrame() const
{
    size_t uiSize = GetFrameSize();
    if (uiSize == 0)
    {
        return nullptr;
    }
    unsigned char* aucFrame = new unsigned char[uiSize];
    std::memset(aucFrame, 0, uiSize);
    return aucFrame;
}

void TrackerKFC::ClearDataSets()
{
    // Deletes from the back, since the list owns every TrackerData it holds.
    while (!m_kDataSets.empty())
    {
        delete m_kDataSets.back();
        m_kDataSets.pop_back();
    }
}

bool TrackerKFC::InitFrameBuffer()
{
    Wm4::Renderer* pkRenderer = m_pkContext ? m_pkContext->m_pkRenderer : nullptr;
    Wm4::Image* pkBackground = m_pkContext && m_pkContext->m_pkBackground
        ? m_pkContext->m_pkBackground->GetImage() : nullptr;
    // Without a renderer, a background image or a frame size no target is made, and
    // m_pkRenderTarget stays as it was (null on construction or after a reset).
    if (!pkRenderer || !pkBackground || GetFrameSize() == 0)
    {
        KxWm4::LogToCurrent(3, "tracking frame buffer: no renderer or background");
        return false;
    }
    // The renderer is made current before the texture and the frame buffer are created on it.
    pkRenderer->Activate();
    // The target image takes the background's format at tracking size, so its read-back has the
    // layout of the tracker buffers; it is created without data.
    Wm4::Image* pkImage = new Wm4::Image(pkBackground->GetFormat(),
        m_pkContext->m_iTrackingWidth, m_pkContext->m_iTrackingHeight, nullptr,
        "TrackingFrameBufferTextureImage");
    m_spkTargetTexture = new Wm4::Texture("TrackingFrameBufferTexture", pkImage);
    m_spkTargetTexture->SetFilterType((Wm4::Texture::FilterType)1);
    m_spkTargetTexture->SetWrapType(0, (Wm4::Texture::WrapType)2);
    m_spkTargetTexture->SetWrapType(1, (Wm4::Texture::WrapType)2);
    m_spkTargetTexture->SetOffscreenTexture(true);
    // The frame buffer copies the renderer's own format, depth, stencil, buffering and
    // multisampling types.
    m_pkRenderTarget = Wm4::FrameBuffer::Create(pkRenderer->GetFormatType(),
        pkRenderer->GetDepthType(), pkRenderer->GetStencilType(),
        pkRenderer->GetBufferingType(), pkRenderer->GetMultisamplingType(), pkRenderer,
        m_spkTargetTexture);
    if (!m_pkRenderTarget)
    {
        KxWm4::LogToCurrent(3, "tracking frame buffer: the renderer cannot make it");
        return false;
    }
    return true;
}

void TrackerKFC::DrawBackground()
{
    KxWm4::ScreenPolygon* pkPolygon = m_pkContext->m_pkBackground;
    Wm4::Image* pkImage = pkPolygon ? pkPolygon->GetImage() : nullptr;
    if (!pkImage)
    {
        return;
    }
    // One texel per target pixel, the video's centred crop on the target:
    // the same part of the frame that SetData keeps. The video lies in the
    // texture from its bottom-left texel.
    const int iW = m_pkContext->m_iTrackingWidth, iH = m_pkContext->m_iTrackingHeight;
    // Offsets of the centred crop. For example, a 640 x 480 video tracked at 320 x 240 gives iDx
    // 160 and iDy 120. The polygon is then placed at x -160 and, with a texture image 480 high, at
    // y 240 - 480 + 120 = -120.
    const int iDx = (m_pkContext->m_iVideoWidth - iW) / 2;
    const int iDy = (m_pkContext->m_iVideoHeight - iH) / 2;
    const int iFitMode = pkPolygon->m_iFitMode;
    const float fX = pkPolygon->m_fX, fY = pkPolygon->m_fY;
    const float fScaleX = pkPolygon->m_fScaleX, fScaleY = pkPolygon->m_fScaleY;
    const float fZoom = pkPolygon->m_fZoom;
    // The polygon's fit settings are overridden for this one draw, and every saved value is put
    // back right after it.
    pkPolygon->m_iFitMode = 2;
    pkPolygon->m_fX = (float)-iDx;
    pkPolygon->m_fY = (float)(iH - pkImage->GetHeight() + iDy);
    pkPolygon->m_fScaleX = 1.0f;
    pkPolygon->m_fScaleY = 1.0f;
    pkPolygon->m_fZoom = 1.0f;
    pkPolygon->Update(iW, iH);
    pkPolygon->Draw();
    pkPolygon->m_iFitMode = iFitMode;
    pkPolygon->m_fX = fX;
    pkPolygon->m_fY = fY;
    pkPolygon->m_fScaleX = fScaleX;
    pkPolygon->m_fScaleY = fScaleY;
    pkPolygon->m_fZoom = fZoom;
    // Marked dirty because its last Update ran with the target size and the overridden settings.
    pkPolygon->m_bDirty = true;
}

bool TrackerKFC::RenderKeyFrameToTexture()
{
    Wm4::Renderer* pkRenderer = m_pkContext ? m_pkContext->m_pkRenderer : nullptr;
    if (!pkRenderer || !m_aucKeyFrameImage)
    {
        return false;
    }
    // A target made on another renderer (one replaced by a context reset:
    // the target then draws nowhere and reads back nothing, leaving the
    // rendering of an earlier frame in the image) is made again on this
    // one before anything is drawn.
    if (!m_pkRenderTarget || m_pkRenderTarget->GetRenderer() != pkRenderer)
    {
        Wm4::FrameBuffer::Destroy(m_pkRenderTarget);
        m_pkRenderTarget = nullptr;
        m_spkTargetTexture = nullptr;
        if (!InitFrameBuffer())
        {
            return false;
        }
    }
    // Drawing reaches the offscreen target only while it is enabled; when enabling fails, nothing
    // is drawn and false is returned.
    m_pkRenderTarget->Enable();
    if (!m_pkRenderTarget->IsEnabled())
    {
        return false;
    }
    pkRenderer->ClearBuffers();
    if (m_pkContext->m_pkScreenCamera)
    {
        pkRenderer->SetCamera(m_pkContext->m_pkScreenCamera);
        DrawBackground();
        // The background lies under the head whatever depth the screen
        // camera gave it.
        pkRenderer->ClearZBuffer();
    }
    // The skin is drawn with the 3D camera over the cleared depth buffer, so no background depth
    // can hide any of it.
    pkRenderer->SetCamera(m_pkContext->m_pkCamera3D);
    Wm4::TriMesh* pkSkin = GetAvatar().GetSkin();
    if (pkSkin)
    {
        pkRenderer->Draw(pkSkin);
    }
    m_pkRenderTarget->Disable();
    // The rendered pixels are copied into m_spkTargetTexture's image, which is read back below.
    m_pkRenderTarget->CopyToTexture();

    Wm4::Image* pkImage = m_spkTargetTexture->GetImage();
    const int iW = m_pkContext->m_iTrackingWidth, iH = m_pkContext->m_iTrackingHeight;
    const int iBpp = m_pkContext->GetBytesPerPixel();
    // A read-back whose size or pixel width differs from the tracker buffers is not copied, and
    // false is returned.
    if (!pkImage || !pkImage->GetData() || pkImage->GetWidth() != iW
        || pkImage->GetHeight() != iH || pkImage->GetBytesPerPixel() != iBpp)
    {
        return false;
    }
    // The read-back is bottom row first; the tracker's buffers top row first.
    const size_t uiRow = (size_t)iW * iBpp;
    const unsigned char* aucSrc = pkImage->GetData();
    // Buffer row iR takes image row iH - 1 - iR; for iH 240, buffer row 0 takes image row 239.
    for (int iR = 0; iR < iH; iR++)
    {
        std::memcpy(m_aucKeyFrameImage + (size_t)iR * uiRow,
            aucSrc + (size_t)(iH - 1 - iR) * uiRow, uiRow);
    }
    return true;
}

void TrackerKFC::SelectBones2Track(std::map<int, Wm4::Vector3f>& rkPositions,
    std::map<int, KxWm4::ARBone>& rkBones)
{
    // The bones to track are exactly the visible bones.
    SelectVisibleBones(rkPositions, rkBones);
}

void TrackerKFC::SelectNearestKeyFrames()
{
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    // fC is the head's current Rz; each key frame is compared by fD = fC minus its own Rz.
    const float fC = RzOf(rkAvatar.GetPose());
    KxWm4::ARKeyFrame* pkLower = nullptr;
    KxWm4::ARKeyFrame* pkUpper = nullptr;
    // The bounds start at PI and -PI, so a key frame more than PI away on either side is never
    // chosen.
    float fLower = Wm4::Math<float>::PI;
    float fUpper = -Wm4::Math<float>::PI;
    for (auto& rspkKeyFrame : rkAvatar.EditUsedKeyFramesCache())
    {
        KxWm4::ARKeyFrame* pkKeyFrame = rspkKeyFrame;
        if (!pkKeyFrame)
        {
            continue;
        }
        float fD = fC - RzOf(pkKeyFrame->GetPose());
        // fLower keeps the smallest positive difference, and fUpper the negative one closest to 0.
        // For example, head Rz 0.2 with key frames at 0.1, -0.3 and 0.5 gives lower 0.1 (fD 0.1)
        // and upper 0.5 (fD -0.3).
        if (0.0f < fD && fD < fLower)
        {
            pkLower = pkKeyFrame;
            fLower = fD;
        }
        else if (fUpper < fD && fD < 0.0f)
        {
            pkUpper = pkKeyFrame;
            fUpper = fD;
        }
        else if (fD == 0.0f)
        {
            // A key frame at exactly the head's Rz becomes both neighbours. With both bounds at 0,
            // no strict comparison can displace it afterwards; only a later exact match can.
            pkLower = pkKeyFrame;
            pkUpper = pkKeyFrame;
            fLower = 0.0f;
            fUpper = 0.0f;
        }
    }
    if (pkLower)
    {
        m_kDataSets.push_back(new TrackerData(pkLower));
    }
    // Only one data set is made when both sides found the same key frame or only one side found
    // any.
    if (pkUpper && pkUpper != pkLower)
    {
        m_kDataSets.push_back(new TrackerData(pkUpper));
    }
    // A single set carries the whole weight; with no set, the pass tracks nothing.
    if (m_kDataSets.size() == 1)
    {
        m_kDataSets[0]->m_fWeight = 1.0f;
    }
    else if (m_kDataSets.size() == 2)
    {
        SetKeyFramesWeight(m_kDataSets[0], m_kDataSets[1]);
    }
}

void TrackerKFC::SetKeyFramesWeight(TrackerData* pkA, TrackerData* pkB)
{
    if (!pkA || !pkB || !pkA->m_spkKeyFrame || !pkB->m_spkKeyFrame)
    {
        return;
    }
    const double dC = RzOf(GetAvatar().GetPose());
    const double dRa = RzOf(pkA->m_spkKeyFrame->GetPose());
    const double dRb = RzOf(pkB->m_spkKeyFrame->GetPose());
    // A's weight is the share of the span that lies between the head and B, so the nearer key
    // frame weighs more. For example, A at 0.1, B at 0.4 and head at 0.2 give a span of 0.3, A 0.2
    // / 0.3 = 0.667 and B 0.333.
    const double dSpan = std::fabs(dRa - dRb);
    // Two views at the same turn share the weight.
    double dWa = dSpan > 0.0 ? std::fabs(dC - dRb) / dSpan : 0.5;
    // A non-finite quotient, for example from a NaN Rz, falls back to an even split.
    if (!std::isfinite(dWa))
    {
        dWa = 0.5;
    }
    pkA->m_fWeight = (float)dWa;
    pkB->m_fWeight = (float)(1.0 - dWa);
}

void TrackerKFC::ProcessKeyFrame()
{
    // Appends to m_kDataSets, which each Process empties at its end.
    SelectNearestKeyFrames();
    Wm4::Renderer* pkRenderer = m_pkContext ? m_pkContext->m_pkRenderer : nullptr;
    if (!pkRenderer)
    {
        return;
    }
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    for (TrackerData* pkSet : m_kDataSets)
    {
        KxWm4::ARKeyFrame* pkKeyFrame = pkSet->m_spkKeyFrame;
        if (!pkKeyFrame)
        {
            continue;
        }
        // Key frames are activated one at a time, each before its own rendering, so each set is
        // tracked against the rendering made after its own key frame was activated.
        ActivateKeyFrame(*pkKeyFrame);
        std::vector<KxWm4::ARBone> kBones;
        // Only bones visible both now and in the key frame are tracked; their start points are
        // their image points at the head's current pose.
        KxWm4::ARBone::Intersect(rkAvatar.GetVisibleBones(), pkKeyFrame->GetVisibleBones(),
            kBones);
        std::map<int, Wm4::Vector2f> kStart;
        Project(kBones, kStart);
        // Without a start point or a rendering the set stays empty and adds no observation to the
        // solve.
        if (!kStart.empty() && RenderKeyFrameToTexture())
        {
            Tracking(m_pkTrackPatch, m_aucKeyFrameImage, &kStart, m_aucCurrentFrame, pkSet);
        }
    }
}

void TrackerKFC::ActivateKeyFrame(const KxWm4::ARKeyFrame& rkKeyFrame)
{
    Wm4::Renderer* pkRenderer = m_pkContext ? m_pkContext->m_pkRenderer : nullptr;
    if (pkRenderer && m_pkModifier)
    {
        // The modifier is given the video size, not the tracking size.
        m_pkModifier->ActivateKeyFrame(rkKeyFrame, *pkRenderer, m_pkContext->m_iVideoWidth,
            m_pkContext->m_iVideoHeight);
    }
}

void TrackerKFC::RestorePose(const KxWm4::ARPose& rkPose)
{
    // With a head node and a camera, the pose goes through the modifier, which also receives the
    // head node's transform and the camera. Otherwise only the avatar's stored pose is
    // overwritten. In both cases the scene is updated afterwards.
    Wm4::Camera* pkCamera = m_pkContext ? m_pkContext->m_pkCamera3D : nullptr;
    if (m_spkHeadNode && pkCamera)
    {
        m_pkModifier->SetPose(rkPose, m_spkHeadNode->Local, pkCamera, false);
    }
    else
    {
        GetAvatar().EditPose() = rkPose;
    }
    UpdateScene();
}

void TrackerKFC::ShowPoints()
{
    DisplayPoints(m_kDataSets, gs_akRGB);
}

bool TrackerKFC::SolveKeyFrames(const std::map<int, Wm4::Vector3f>& rkPositions,
    const std::map<int, KxWm4::ARBone>& rkBones)
{
    float afSeed[6];
    // Saved before PrepareSolver, while the head still holds the previous frame's pose.
    const KxWm4::ARPose kSaved = GetAvatar().GetPose();
    IPoseSolver* pkSolver = PrepareSolver(afSeed);
    if (!pkSolver)
    {
        return false;
    }
    // Points are drawn before solving, from the tracked data sets as they stand.
    if (m_bShowPoints)
    {
        ShowPoints();
    }
    bool bApplied = false;
    // Each observation is weighted by its set's weight times its score. At least one observation
    // is needed; otherwise the solve is skipped and the pose is left as it was.
    if (GatherObservations(pkSolver, rkPositions, rkBones, m_kDataSets, true) >= 1)
    {
        // Every gathered observation takes part in centring the start pose.
        CentreOnObservations(pkSolver, ObservationsNotFrom(nullptr));
        if (RunSolver(pkSolver))
        {
            ApplyPose(pkSolver->m_afPose);
            bApplied = true;
        }
        else
        {
            // The solver's trial poses went through the scene: put the
            // pose of the previous frame back.
            RestorePose(kSaved);
        }
    }
    delete pkSolver;
    return bApplied;
}

bool TrackerKFC::Process()
{
    // The entry is logged once per tracker.
    if (!m_bLogged)
    {
        KxWm4::LogToCurrent(1, "TrackerKFC::Process()");
        m_bLogged = true;
    }
    CheckTrackable(true);
    // Visible bones are computed first, since SelectBones2Track and ProcessKeyFrame read them; the
    // data sets live until after the solve and are freed afterwards.
    ComputeVisibleBones();
    std::map<int, Wm4::Vector3f> kPositions;
    std::map<int, KxWm4::ARBone> kBones;
    SelectBones2Track(kPositions, kBones);
    ProcessKeyFrame();
    SolveKeyFrames(kPositions, kBones);
    ClearDataSets();
    return true;
}

// ---------------------------------------------------------------------------
// TrackerKF
// ---------------------------------------------------------------------------

TrackerKF::TrackerKF(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerKFC(pkContext, pkModifier, spkHeadNode)
{
}

TrackerKF::~TrackerKF()
{
}

void TrackerKF::ShowPoints()
{
    for (const TrackerData* pkSet : m_kDataSets)
    {
        m_kPoints = pkSet->m_kTrackedPoints;
    }
    DisplayPoints(m_kDataSets, gs_akRBB);
}

void TrackerKF::TrackKeyFrames()
{
    ComputeVisibleBones();
    // The selected bones are kept in members, cleared first, so TrackerKFR can gather the
    // key-frame pass's observations again after its solve.
    m_kBonePositions.clear();
    m_kBones.clear();
    SelectBones2Track(m_kBonePositions, m_kBones);
    ProcessKeyFrame();
    SolveKeyFrames(m_kBonePositions, m_kBones);
}

bool TrackerKF::Process()
{
    if (!m_bLogged)
    {
        KxWm4::LogToCurrent(1, "TrackerKF::Process()");
        m_bLogged = true;
    }
    CheckTrackable(true);
    TrackKeyFrames();
    ClearDataSets();
    return true;
}

// ---------------------------------------------------------------------------
// TrackerKFR
// ---------------------------------------------------------------------------

TrackerKFR::TrackerKFR(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerKF(pkContext, pkModifier, spkHeadNode)
{
}

TrackerKFR::~TrackerKFR()
{
    m_spkMagicKeyFrame = nullptr;
}

double TrackerKFR::ScoreCurrentPose(TrackerData* pkOut)
{
    std::map<int, Wm4::Vector2f> kStart;
    // m_kBoneList, set by Refine, is projected at the head's pose as the scene now holds it, so
    // the score judges whichever pose is applied at the time.
    Project(m_kBoneList, kStart);
    if (kStart.empty() || !RenderKeyFrameToTexture())
    {
        // The score is 0 when no bone projects or the rendering fails.
        return 0.0;
    }
    Tracking(m_pkTrackPatch, m_aucKeyFrameImage, &kStart, m_aucCurrentFrame, pkOut);
    return pkOut->GetMeanScore();
}

void TrackerKFR::KeyFrameAgreement(const float afPass[6], const float afCandidate[6],
    Agreement& rkPass, Agreement& rkCandidate)
{
    // The key-frame pass's matches, gathered once as its solve gathered
    // them, measured at both poses.
    rkPass = Agreement();
    // Both results start empty (Count 0), which Refine reads as a refusal when gathering fails.
    rkCandidate = Agreement();
    float afSeed[6];
    // This solver serves only for gathering; its seed is not used.
    IPoseSolver* pkSolver = PrepareSolver(afSeed);
    if (!pkSolver)
    {
        return;
    }
    if (GatherObservations(pkSolver, m_kBonePositions, m_kBones, m_kDataSets, true) >= 1)
    {
        const std::vector<bool> kChosen = ObservationsNotFrom(nullptr);
        // The solver's robust scale is the cutoff for the inside share at both poses.
        const float fCutoff = (float)pkSolver->m_dRobustScale;
        rkPass = MeasureAgreement(pkSolver, afPass, kChosen, fCutoff);
        rkCandidate = MeasureAgreement(pkSolver, afCandidate, kChosen, fCutoff);
    }
    delete pkSolver;
}

void TrackerKFR::Refine()
{
    Wm4::Renderer* pkRenderer = m_pkContext ? m_pkContext->m_pkRenderer : nullptr;
    // Before the first Process has stored a magic key frame, there is nothing to refine against.
    if (!pkRenderer || !m_spkMagicKeyFrame)
    {
        return;
    }
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    // The magic key frame is activated before the visible bones are recomputed; its bones shared
    // with the head's visible bones are the ones tracked.
    ActivateKeyFrame(*m_spkMagicKeyFrame);
    ComputeVisibleBones();
    m_kBoneList.clear();
    KxWm4::ARBone::Intersect(rkAvatar.GetVisibleBones(),
        m_spkMagicKeyFrame->GetVisibleBones(), m_kBoneList);
    if (m_kBoneList.empty())
    {
        return;
    }

    // The key-frame pass's pose, kept to be put back when the candidate is refused.
    const KxWm4::ARPose kPassPose = rkAvatar.GetPose();
    TrackerData kAtPass(m_spkMagicKeyFrame);
    // Scores the pass pose against the magic key frame; the same matches then feed the candidate
    // solve.
    const double dPassScore = ScoreCurrentPose(&kAtPass);
    if (kAtPass.m_kTrackedPoints.empty())
    {
        return;
    }

    std::map<int, Wm4::Vector3f> kPositions;
    std::map<int, KxWm4::ARBone> kBones;
    // The maps are keyed by the bone node's ID; with a duplicate ID the first bone stays, since
    // insert does not overwrite.
    for (const KxWm4::ARBone& rkBone : m_kBoneList)
    {
        int iId = (int)rkBone.GetNode()->GetID();
        kPositions.insert(std::make_pair(iId, rkBone.GetPosition()));
        kBones.insert(std::make_pair(iId, rkBone));
    }
    float afSeed[6];
    // afSeed receives the pass pose as six values, which KeyFrameAgreement later measures against
    // the candidate.
    IPoseSolver* pkSolver = PrepareSolver(afSeed);
    if (!pkSolver)
    {
        return;
    }
    // The candidate is solved only from the one set of matches against the magic key frame.
    TrackerDataList kSets(1, &kAtPass);
    bool bCandidate = GatherObservations(pkSolver, kPositions, kBones, kSets, true) >= 1
        && RunSolver(pkSolver);
    float afCandidate[6];
    // Copied before the solver is freed.
    std::copy(pkSolver->m_afPose, pkSolver->m_afPose + 6, afCandidate);
    delete pkSolver;
    if (bCandidate)
    {
        // The previous frame agrees with itself: a candidate that follows
        // it can drift away from the head frame after frame while scoring
        // better on it. The key-frame matches of this frame hold no such
        // memory, so the candidate must fit them at least as well as the
        // key-frame pass's own pose does.
        Agreement kPass, kAtCandidate;
        KeyFrameAgreement(afSeed, afCandidate, kPass, kAtCandidate);
        // For example, pass Count 12, Median 2.1, InsideShare 0.75 against candidate Count 12,
        // Median 1.8, InsideShare 0.8 is accepted; a candidate with Count 11, or with Median 2.2,
        // is refused.
        bCandidate = kPass.Count > 0 && kAtCandidate.Count == kPass.Count
            && kAtCandidate.Median <= kPass.Median
            && kAtCandidate.InsideShare >= kPass.InsideShare;
    }
    if (bCandidate)
    {
        // The candidate is applied before scoring, since ScoreCurrentPose scores the pose the
        // scene holds; it must then score strictly higher than the pass.
        ApplyPose(afCandidate);
        TrackerData kAtCandidate(m_spkMagicKeyFrame);
        double dCandidateScore = ScoreCurrentPose(&kAtCandidate);
        bCandidate = dCandidateScore > dPassScore;
    }
    if (!bCandidate)
    {
        // Also runs after a failed or refused solve, since the solver's trial poses went through
        // the scene.
        RestorePose(kPassPose);
    }
}

bool TrackerKFR::Process()
{
    if (!m_bLogged)
    {
        KxWm4::LogToCurrent(1, "TrackerKFR::Process()");
        m_bLogged = true;
    }
    CheckTrackable(true);
    if (m_pkTrackPatch)
    {
        // The key-frame pass uses a 17 x 17 patch with a 15 x 15 search.
        m_pkTrackPatch->SetDefaultPatchDim(17, 17);
        m_pkTrackPatch->SetDefaultSearchDim(15, 15);
    }
    // The key-frame pass; its data sets stay for the refinement to judge
    // its candidate by.
    TrackKeyFrames();
    if (m_pkTrackPatch)
    {
        // The refinement uses a 31 x 31 patch with a 3 x 3 search; these sizes stay set until the
        // next Process changes them back.
        m_pkTrackPatch->SetDefaultPatchDim(31, 31);
        m_pkTrackPatch->SetDefaultSearchDim(3, 3);
    }
    if (m_spkMagicKeyFrame)
    {
        Refine();
    }
    // The data sets are freed only after Refine, whose agreement check gathers from them again.
    ClearDataSets();

    // The frame just tracked, at the pose found, becomes the next magic key
    // frame (its image an engine image: bottom row first).
    KxWm4::ARAvatar& rkAvatar = GetAvatar();
    Wm4::Image* pkBackground = m_pkContext && m_pkContext->m_pkBackground
        ? m_pkContext->m_pkBackground->GetImage() : nullptr;
    const size_t uiSize = GetFrameSize();
    if (pkBackground && uiSize > 0 && m_aucCurrentFrame)
    {
        const int iW = m_pkContext->m_iTrackingWidth, iH = m_pkContext->m_iTrackingHeight;
        // Row size in bytes; the copy turns the rows back to bottom first, the order engine images
        // are stored in.
        const size_t uiRow = uiSize / (size_t)iH;
        unsigned char* aucCopy = new unsigned char[uiSize];
        for (int iR = 0; iR < iH; iR++)
        {
            std::memcpy(aucCopy + (size_t)iR * uiRow,
                m_aucCurrentFrame + (size_t)(iH - 1 - iR) * uiRow, uiRow);
        }
        // Created at the pose just found, so the next frame's refinement compares against this
        // frame's image at that pose.
        KxWm4::ARKeyFrame* pkKeyFrame = rkAvatar.CreateKeyFrame(rkAvatar.GetPose());
        pkKeyFrame->SetImage(new Wm4::Image(pkBackground->GetFormat(), iW, iH, aucCopy,
            "TheMagicKeyFrameOffline"));
        if (m_pkContext->m_pkCamera3D)
        {
            // Its visible bones are the head bones facing the 3D camera's location; without a
            // camera it has none, and the next Refine returns before tracking.
            pkKeyFrame->ComputeVisibleBones(rkAvatar.GetHeadBones(),
                m_pkContext->m_pkCamera3D->GetLocation());
        }
        // Replaces the previous magic key frame held by this smart pointer.
        m_spkMagicKeyFrame = pkKeyFrame;
    }
    return true;
}

}
