/*
 * Runs a mixed tracker over an avatar's key frames one after another, recording per frame whether
 * it was accepted, its best key-frame score and the avatar's pose vector after the step. The head
 * starts at key frame 0's pose, and after a rejected step the key frame and head go back to step
 * 0's recorded pose. The tracker is owned here; the context, modifier and listener are not.
 * Recorded pose vectors are six-float heap arrays freed by ClearResults.
 */
#include "KxOfflineTracker.h"

#include "KxLogHandler.h"

#include "Wm4Math.h"

namespace Kx
{

OfflineTracker::OfflineTracker(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : m_pkListener(nullptr), m_pkTracker(nullptr), m_pkContext(pkContext),
      m_pkModifier(pkModifier), m_spkHeadNode(spkHeadNode)
{
    // Owned here and deleted in the destructor.
    m_pkTracker = new TrackerMix(pkContext, pkModifier, spkHeadNode);
    m_pkTracker->SetMaxRz(Wm4::Math<float>::PI);
}

OfflineTracker::~OfflineTracker()
{
    ClearResults();
    delete m_pkTracker;
}

void OfflineTracker::ClearResults()
{
    m_kBestScores.clear();
    m_kAccepted.clear();
    // Each entry came from new float[6], hence delete[].
    for (float* afPose : m_kPoses)
    {
        delete[] afPose;
    }
    m_kPoses.clear();
}

void OfflineTracker::Execute()
{
    Execute(m_spkHeadNode);
}

bool OfflineTracker::HasUsableImage(const KxWm4::ARKeyFrame& rkFrame) const
{
    const Wm4::Image* pkImage = rkFrame.GetImage();
    if (!pkImage || !pkImage->GetData())
    {
        return false;
    }
    const TrackerContext& rkC = *m_pkContext;
    // Width, height and bytes per pixel must match the context, so the buffer handed to SetData
    // has the layout the context describes.
    return pkImage->GetWidth() == rkC.m_iVideoWidth && pkImage->GetHeight() == rkC.m_iVideoHeight
        && Wm4::Image::ms_aiBytesPerPixel[pkImage->GetFormat()] == rkC.GetBytesPerPixel();
}

void OfflineTracker::PlaceHead(Wm4::Pointer<Wm4::Node> spkNode, const float afV[6])
{
    // The head model's pose, and the scene with it: the tracker sees the
    // head where the pose puts it.
    KxWm4::ARPose kPose = m_pkModifier->GetAvatar().GetPose();
    // Set takes a non-const array, so the const input is copied.
    float afCopy[6];
    for (int j = 0; j < 6; j++)
    {
        afCopy[j] = afV[j];
    }
    kPose.Set(afCopy);
    Wm4::Transformation kT;
    m_pkModifier->SetPose(kPose, kT, m_pkContext->m_pkCamera3D, false);
    spkNode->Local = kT;
    // Updating from the scene root, when there is one, carries the new local transformation into
    // the world transformations.
    if (m_pkContext->m_pkSceneRoot)
    {
        m_pkContext->m_pkSceneRoot->UpdateGS();
    }
    else
    {
        spkNode->UpdateGS();
    }
}

void OfflineTracker::Execute(Wm4::Pointer<Wm4::Node> spkNode)
{
    if (!m_pkContext || !m_pkModifier || !spkNode)
    {
        return;
    }
    KxWm4::LogToCurrent(1, "OfflineTracker::Execute .. BEGIN");
    // Restored at the end of the pass.
    const ARAvatarModifier::EffectType eEffect = m_pkModifier->GetCurrentEffect();
    m_pkModifier->SetCurrentEffect(ARAvatarModifier::BACK_PROJ_EFFECT);
    ClearResults();

    KxWm4::ARAvatar& rkAvatar = m_pkModifier->GetAvatar();
    std::vector<KxWm4::ARKeyFramePtr>& rkFrames = rkAvatar.EditKeyFrames();
    float afV[6];
    if (!rkFrames.empty() && rkFrames[0])
    {
        rkFrames[0]->GetPose().Get(afV);
        PlaceHead(spkNode, afV);
    }
    const int iQuantity = (int)rkFrames.size();
    if (m_pkListener)
    {
        m_pkListener->Begin(0, iQuantity);
    }
    // Every step pushes one entry into each result vector, even for null or skipped frames, so
    // index i always matches key frame i.
    for (int i = 0; i < iQuantity; i++)
    {
        if (m_pkListener)
        {
            m_pkListener->Step(i);
        }
        KxWm4::ARKeyFrame* pkFrame = rkFrames[i];
        bool bResult = false;
        double dScore = 0.0;
        if (pkFrame && HasUsableImage(*pkFrame))
        {
            m_pkTracker->SetData(pkFrame->GetImage()->GetData());
            bResult = m_pkTracker->Process();
            dScore = m_pkTracker->GetBestKFScore();
        }
        else
        {
            KxWm4::LogToCurrent(3, "OfflineTracker: key frame %d has no image of the video's "
                "size and format - skipped", i);
        }
        m_kAccepted.push_back(bResult);
        m_kBestScores.push_back((float)dScore);
        float* afPose = new float[6];
        // For a skipped frame this records whatever pose the avatar already had.
        rkAvatar.GetPose().Get(afPose);
        m_kPoses.push_back(afPose);
        if (!pkFrame)
        {
            continue;
        }
        if (bResult)
        {
            pkFrame->EditPose().Set(afPose);
        }
        else if (HasUsableImage(*pkFrame))
        {
            // A rejected frame with an image, and the head with it, go back to step 0's recorded
            // pose so the next step starts from there; at i = 0 that is the pose just recorded.
            pkFrame->EditPose().Set(m_kPoses[0]);
            PlaceHead(spkNode, m_kPoses[0]);
        }
    }
    KxWm4::LogToCurrent(1, "OfflineTracker::Execute .. END");
    m_pkModifier->SetCurrentEffect(eEffect);
}

void OfflineTracker::Reset()
{
    if (!m_pkModifier)
    {
        return;
    }
    if (m_pkTracker)
    {
        ClearResults();
    }
    KxWm4::ARAvatar& rkAvatar = m_pkModifier->GetAvatar();
    std::vector<KxWm4::ARKeyFramePtr>& rkFrames = rkAvatar.EditKeyFrames();
    if (rkFrames.empty() || !rkFrames[0])
    {
        return;
    }
    float afV[6];
    rkFrames[0]->GetPose().Get(afV);
    // Set leaves the scale, the fourth 2D component and the form of each pose alone.
    rkAvatar.EditPose().Set(afV);
    for (KxWm4::ARKeyFramePtr& rspkFrame : rkFrames)
    {
        if (rspkFrame)
        {
            rspkFrame->EditPose().Set(afV);
        }
    }
}

}
