/*
 * Prepares key frames for the bundle adjustment. Execute with a node runs a TrackerMix over each
 * key frame image, recording success, score and pose per frame. It then marks as offline the
 * frames with the largest positive and most negative second pose value among those that scored
 * well enough. The other Execute carries the clicked reference points forward from the first frame
 * and backward from the last by patch tracking, each run stopping at a fraction of the frames.
 * Both read and rewrite the avatar's key frames in place.
 */
#include "KxTrackerForBundle.h"

#include "KxLogHandler.h"
#include "KxTrackerMix.h"

#include "Wm4Math.h"

#include <cmath>
#include <iostream>
#include <map>

using KxWm4::ARAvatar;
using KxWm4::ARBone;
using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

namespace Kx
{

// A tracked point scoring at least this is drawn as good; only the colour depends on it.
const double TrackerForBundle::GOOD_SCORE = 0.85;

// -1 for m_iRight and m_iLeft means no frame chosen.
TrackerForBundle::TrackerForBundle(TrackerContext* pkContext, ARAvatarModifier* pkModifier)
    : m_iForwardStop(0), m_iBackwardStop(0), m_pkContext(pkContext), m_pkModifier(pkModifier),
      m_pkListener(nullptr), m_iRight(-1), m_iLeft(-1)
{
}

TrackerForBundle& TrackerForBundle::operator=(const TrackerForBundle& rkTracker)
{
    m_iForwardStop = rkTracker.m_iForwardStop;
    m_iBackwardStop = rkTracker.m_iBackwardStop;
    m_pkContext = rkTracker.m_pkContext;
    m_pkModifier = rkTracker.m_pkModifier;
    m_pkListener = rkTracker.m_pkListener;
    m_iRight = rkTracker.m_iRight;
    m_iLeft = rkTracker.m_iLeft;
    m_kScores = rkTracker.m_kScores;
    m_kResults = rkTracker.m_kResults;
    return *this;
}

void TrackerForBundle::Execute(Wm4::Pointer<Wm4::Node> spkNode)
{
    // A frame needs a score above 0.9 until the first successful frame that misses it, then above
    // 0.85 unless a frontal crossing changes that.
    SelectRLKF(spkNode, 0.9f, 0.85f);
}

void TrackerForBundle::Execute(float fForwardFraction, float fBackwardFraction)
{
    // Forward runs first, so the backward run reads whatever ref points the forward run left on
    // the frames both reach.
    TrackFromBegin(false, fForwardFraction, m_iForwardStop);
    TrackFromBegin(true, fBackwardFraction, m_iBackwardStop);
}

namespace
{

// The head model and the node at the pose vector.
void PlaceHead(ARAvatarModifier& rkModifier, TrackerContext& rkContext, Wm4::Node* pkNode,
    const float afV[6])
{
    // Starts from the avatar's current pose and overwrites it with the six values.
    KxWm4::ARPose kPose = rkModifier.GetAvatar().GetPose();
    float afCopy[6];
    for (int j = 0; j < 6; j++)
    {
        afCopy[j] = afV[j];
    }
    kPose.Set(afCopy);
    Wm4::Transformation kT;
    rkModifier.SetPose(kPose, kT, rkContext.m_pkCamera3D, false);
    pkNode->Local = kT;
    // With a scene root the whole scene is refreshed; without one only the node's subtree is.
    if (rkContext.m_pkSceneRoot)
    {
        rkContext.m_pkSceneRoot->UpdateGS();
    }
    else
    {
        pkNode->UpdateGS();
    }
}

bool HasImage(const ARKeyFrame& rkFrame, int iWidth, int iHeight, int iBytesPerPixel)
{
    const Wm4::Image* pkImage = rkFrame.GetImage();
    // Usable only when the data exists and matches the given size and bytes per pixel exactly.
    return pkImage && pkImage->GetData() && pkImage->GetWidth() == iWidth
        && pkImage->GetHeight() == iHeight
        && Wm4::Image::ms_aiBytesPerPixel[pkImage->GetFormat()] == iBytesPerPixel;
}

}

void TrackerForBundle::SelectRLKF(Wm4::Pointer<Wm4::Node> spkNode, float fThreshold,
    float fFallbackThreshold)
{
    KxWm4::LogToCurrent(1, "TrackerForBundle::Execute");
    // Reset first, so an early return leaves no stale choice or scores.
    m_iRight = m_iLeft = -1;
    m_kScores.clear();
    m_kResults.clear();
    if (!m_pkContext || !m_pkModifier || !spkNode)
    {
        return;
    }
    m_pkModifier->SetCurrentEffect(ARAvatarModifier::BACK_PROJ_EFFECT);
    TrackerMix* pkTracker = new TrackerMix(m_pkContext, m_pkModifier, spkNode);
    pkTracker->SetMaxRz(Wm4::Math<float>::PI);
    // The builder is static on TrackerBase, so this solver type stays in effect for later trackers
    // too.
    TrackerBase::ms_kSolverBuilder.SetType(PoseSolverBuilder::LM_MINPACK_ROBUST);

    ARAvatar& rkAvatar = m_pkModifier->GetAvatar();
    std::vector<KxWm4::ARKeyFramePtr>& rkFrames = rkAvatar.EditKeyFrames();
    const int iQuantity = (int)rkFrames.size();
    float afV[6];
    // The head starts at the first key frame's stored pose before any tracking.
    if (iQuantity > 0 && rkFrames[0])
    {
        rkFrames[0]->GetPose().Get(afV);
        PlaceHead(*m_pkModifier, *m_pkContext, spkNode, afV);
    }
    if (m_pkListener)
    {
        m_pkListener->Begin(0, iQuantity);
    }
    std::vector<std::vector<float>> kPoses;
    for (int i = 0; i < iQuantity; i++)
    {
        if (m_pkListener)
        {
            m_pkListener->Step(i);
        }
        ARKeyFrame* pkFrame = rkFrames[i];
        bool bResult = false;
        float fScore = 0.0f;
        if (pkFrame && HasImage(*pkFrame, m_pkContext->m_iVideoWidth,
            m_pkContext->m_iVideoHeight, m_pkContext->GetBytesPerPixel()))
        {
            pkTracker->SetData(pkFrame->GetImage()->GetData());
            bResult = pkTracker->Process();
            fScore = (float)pkTracker->GetBestKFScore();
        }
        else
        {
            KxWm4::LogToCurrent(3, "TrackerForBundle: key frame %d has no image of the video's "
                "size and format - skipped", i);
        }
        // Recorded for every frame, tracked, skipped or null, so kPoses, m_kResults and m_kScores
        // keep one entry per frame index.
        rkAvatar.GetPose().Get(afV);
        kPoses.push_back(std::vector<float>(afV, afV + 6));
        m_kResults.push_back(bResult);
        m_kScores.push_back(fScore);
        if (!pkFrame)
        {
            continue;
        }
        if (bResult)
        {
            pkFrame->EditPose().Set(afV);
        }
        else
        {
            // A failed frame gets frame 0's recorded pose, and the head is put back there so the
            // next frame starts from it.
            pkFrame->EditPose().Set(kPoses[0].data());
            PlaceHead(*m_pkModifier, *m_pkContext, spkNode, kPoses[0].data());
        }
    }

    // Where the head turns through the front, the fallback threshold
    // follows the score there.
    float fT1 = fFallbackThreshold;
    // Sign changes of the second pose value between neighbours; the last one wins, setting fT1 to
    // that frame's score minus 0.05, so 0.88 gives 0.83.
    for (int i = 1; i < iQuantity; i++)
    {
        const float fA = kPoses[i - 1][1], fB = kPoses[i][1];
        if ((fA < 0.0f && fB > 0.0f) || (fA > 0.0f && fB < 0.0f))
        {
            fT1 = m_kScores[i] - 0.05f;
        }
    }
    float fT = fThreshold, fMax = 0.0f, fMin = 0.0f;
    for (int i = 0; i < iQuantity; i++)
    {
        if (!m_kResults[i])
        {
            continue;
        }
        // The first successful frame at or below the threshold is skipped and drops the threshold
        // to fT1 for all later frames.
        if (m_kScores[i] <= fT)
        {
            fT = fT1;
            continue;
        }
        // fMax and fMin start at 0, so if every value is on one side the other index stays -1.
        const float fRz = kPoses[i][1];
        if (fRz > fMax)
        {
            fMax = fRz;
            m_iRight = i;
        }
        if (fRz < fMin)
        {
            fMin = fRz;
            m_iLeft = i;
        }
    }
    // Only the chosen frames become offline; the others keep their type.
    for (int i : {m_iRight, m_iLeft})
    {
        if (i >= 0 && rkFrames[i])
        {
            rkFrames[i]->SetFrameType(ARKeyFrame::FT_OFFLINE);
        }
    }
    delete pkTracker;
}

void TrackerForBundle::TrackFromBegin(bool bBackwards, float fFraction, int& riStopIndex)
{
    if (!m_pkContext || !m_pkModifier)
    {
        return;
    }
    const int iW = m_pkContext->m_iTrackingWidth, iH = m_pkContext->m_iTrackingHeight;
    const int iBpp = m_pkContext->GetBytesPerPixel();
    TrackPatch kPatch;
    // 27x27 patches searched over 21x21 windows at tracking resolution, which the frames' images
    // must match.
    kPatch.SetDefaultPatchDim(27, 27);
    kPatch.SetDefaultSearchDim(21, 21);
    kPatch.SetDataDimensions(iW, iH, iBpp);
    kPatch.PrintConfig();

    ARAvatar& rkAvatar = m_pkModifier->GetAvatar();
    std::vector<KxWm4::ARKeyFramePtr>& rkFrames = rkAvatar.EditKeyFrames();
    const int iQuantity = (int)rkFrames.size();
    if (iQuantity < 2)
    {
        std::cout << "error " << std::endl;
        return;
    }
    // Every key frame of the run must hold an image the tracker can read.
    for (int i = 0; i < iQuantity; i++)
    {
        // Every frame is checked up front, including those past the stop index, so a run either
        // starts with all images readable or changes nothing.
        if (!rkFrames[i] || !HasImage(*rkFrames[i], iW, iH, iBpp))
        {
            KxWm4::LogToCurrent(3, "TrackerForBundle: key frame %d has no image of the "
                "tracking size and format - clicks not carried", i);
            return;
        }
    }
    std::map<std::string, ARBone> kByName;
    std::map<int, ARBone> kById;
    ARBone::ComputeMap(rkAvatar.GetHeadBones(), kByName);
    ARBone::ComputeMap(rkAvatar.GetHeadBones(), kById);

    // Forward goes from source 0 to target 1 and upward, backward from the last frame downward;
    // iIndex moves with iTarget and is compared with the stop.
    int iSource = bBackwards ? iQuantity - 1 : 0;
    int iTarget = bBackwards ? iQuantity - 2 : 1;
    int iIndex = iTarget;
    // With 8 frames and fraction 0.25, forward stops at 2 and backward at 6. A stop never reached
    // lets the run go to frame iQuantity−1 forward or to 1 backward.
    const int iStop = bBackwards ? (int)((1.0f - fFraction) * (float)iQuantity)
                                 : (int)(fFraction * (float)iQuantity);
    riStopIndex = iStop;
    std::map<int, Wm4::Vector2f> kReference;
    bool bFirst = true;
    int iLastTarget = -1;
    // Engine images are stored bottom row first: an image point's y is its
    // memory row.
    while (bBackwards ? iTarget >= 1 : iTarget < iQuantity)
    {
        const bool bLast = iIndex == iStop;
        kPatch.ClearStartPoints();
        for (const ARRefPoint& rkPoint : rkFrames[iSource]->GetRefPoints())
        {
            auto kIt = kByName.find(rkPoint.m_kName);
            if (kIt == kByName.end() || !kIt->second.GetNode())
            {
                KxWm4::LogToCurrent(3, "SBone not found");
                continue;
            }
            const int iId = (int)kIt->second.GetNode()->GetID();
            // Rounded to the nearest pixel: 10.5 gives 11, 10.4 gives 10.
            const int iX = (int)std::floor(rkPoint.m_kPoint[0] + 0.5f);
            const int iY = (int)std::floor(rkPoint.m_kPoint[1] + 0.5f);
            kPatch.AddStartPoint(iId, iX, iY);
            if (bBackwards)
            {
                kPatch.SetCustomOffset(iId, 13, 0);
            }
            // The reference positions and image come from the first source only; later steps
            // change just the start points and the work image.
            if (bFirst)
            {
                kReference[iId] = Wm4::Vector2f((float)iX, (float)iY);
            }
        }
        if (bFirst)
        {
            kPatch.SetRefImg(rkFrames[iSource]->GetImage()->GetData());
            bFirst = false;
        }
        ARKeyFrame& rkTarget = *rkFrames[iTarget];
        kPatch.SetWorkImg(rkTarget.GetImage()->GetData());
        kPatch.Execute(kReference);
        // The marks go into the copy that shows the key frame: the image
        // itself stays as the camera took it, for the next pass to track and
        // for the trackers to project onto the head.
        unsigned char* aucShown = rkTarget.EditMarkedImage()->GetData();

        // The target's old ref points are replaced; each tracked id with a bone becomes a point
        // carrying that bone's model position.
        std::vector<ARRefPoint>& rkPoints = rkTarget.EditRefPoints();
        rkPoints.clear();
        const std::map<int, Wm4::Vector2f>* pkTracked = kPatch.GetTrackedPoints();
        const std::map<int, double>& rkScores = kPatch.GetScores();
        if (pkTracked)
        {
            for (const auto& rkEntry : *pkTracked)
            {
                auto kBone = kById.find(rkEntry.first);
                if (kBone == kById.end())
                {
                    KxWm4::LogToCurrent(3, "SBone not found");
                    continue;
                }
                ARRefPoint kPoint(kBone->second.GetName(), rkEntry.second);
                kPoint.SetPosition(kBone->second.GetPosition());
                rkPoints.push_back(kPoint);
                auto kScore = rkScores.find(rkEntry.first);
                // Green when good, blue otherwise; on the stop frame white and light grey instead.
                const bool bGood = kScore != rkScores.end() && kScore->second >= GOOD_SCORE;
                Wm4::ColorRGBA kColor = bGood ? Wm4::ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f)
                                              : Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f);
                if (bLast)
                {
                    kColor = bGood ? Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f)
                                   : Wm4::ColorRGBA(0.8f, 0.8f, 0.8f, 1.0f);
                }
                TrackerBase::SetTexel(aucShown, iW, iH, iBpp, (int)rkEntry.second[0],
                    (int)rkEntry.second[1], kColor, 1);
            }
        }
        iLastTarget = iTarget;
        if (bLast)
        {
            break;
        }
        // The target becomes the next source, so its fresh ref points seed the next step.
        iSource = iTarget;
        iTarget += bBackwards ? -1 : 1;
        iIndex += bBackwards ? -1 : 1;
    }
    // They differ when the run reached the end of the frames before the stop index.
    if (iLastTarget != iStop)
    {
        KxWm4::LogToCurrent(3, "id don't natch");
    }
}

}
