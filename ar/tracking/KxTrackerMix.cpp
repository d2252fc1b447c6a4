/*
 * Runs two head trackers built on the key-frame base. TrackerMix builds key-frame data sets each
 * frame and, while the head is held, adds a pass from the previous frame. It solves one pose from
 * all their matches and keeps it only when CheckData and MatchesAgree accept it. That result sets
 * m_bHeadHeld, which picks the next frame's threshold and whether the previous-frame pass runs.
 * TrackerIt seeds its points from one key-frame pass and then tracks frame to frame. Both swap the
 * current and previous frame buffers at the end of Process, so each frame's image starts the next
 * frame's frame-to-frame tracking.
 */
#include "KxTrackerMix.h"

#include <cmath>
#include <iostream>
#include <set>
#include <utility>

#include "KxLogHandler.h"
#include "KxPerf.h"
#include "KxPoseRecorder.h"
#include "Wm4Math.h"

namespace Kx
{

const float TrackerMix::ms_fTrackingThreshold = 0.65f;
const float TrackerMix::ms_fInitThreshold = 0.8f;
const float TrackerMix::ms_fMaxAngle = 1.0f;
const float TrackerMix::ms_fNbMinPointsCoeff = 0.75f;
const float TrackerMix::ms_fItWeight = 1.0f;
const float TrackerMix::ms_fMaxMatchDistance = 3.0f;
const float TrackerMix::ms_fMinMatchShare = 2.0f / 3.0f;
const int TrackerMix::ms_iMinBonesJudged = 6;

// ---------------------------------------------------------------------------
// TrackerMix
// ---------------------------------------------------------------------------

TrackerMix::TrackerMix(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerKFC(pkContext, pkModifier, spkHeadNode),
      m_pkItData(nullptr),
      m_aucPreviousFrame(nullptr),
      m_bHeadHeld(false),
      m_dBestKFScore(0.0)
{
    // Null when the frame sizes are not yet known; the two buffers trade places with
    // m_aucCurrentFrame at the end of every Process.
    m_aucPreviousFrame = AllocateFrame();
}

TrackerMix::~TrackerMix()
{
    delete[] m_aucPreviousFrame;
    m_aucPreviousFrame = nullptr;
}

void TrackerMix::ProcessIterative()
{
    std::map<int, Wm4::Vector2f> kStart;
    Project(GetAvatar().EditVisibleBones(), kStart);
    m_pkItData = new TrackerData();
    // Each bone starts at its projection at the head model's pose as it stands and is tracked from
    // the previous image into the current one.
    Tracking(m_pkTrackPatch, m_aucPreviousFrame, &kStart, m_aucCurrentFrame, m_pkItData);
    // Shares the weight with the key-frame sets; alone it weighs 1.
    const size_t uiK = m_kDataSets.size();
    // K counts only key-frame sets, because Process appends this set after the call: with two
    // key-frame sets it weighs 0.5, with none it weighs 1.
    m_pkItData->m_fWeight = uiK > 0 ? 1.0f / (float)uiK : 1.0f;
}

bool TrackerMix::CheckData(float fRx, float fRz)
{
    m_dBestKFScore = 0.0;
    bool bAccepted = false;
    size_t uiExamined = m_kDataSets.size();
    // While the head is held, the last set is the previous-frame pass appended by Process, whose
    // score is left out of the key-frame test.
    if (m_bHeadHeld && uiExamined > 0)
    {
        uiExamined--;
    }
    const double dThreshold =
        m_bHeadHeld ? (double)ms_fTrackingThreshold : (double)ms_fInitThreshold;
    // The loop stops at the first set above the threshold, so m_dBestKFScore is the highest mean
    // seen up to that set. Example: held, key-frame means 0.5 then 0.7; 0.5 fails 0.65, 0.7
    // passes, best is 0.7.
    for (size_t i = 0; i < uiExamined && !bAccepted; i++)
    {
        // A set that tracked nothing has mean 0.
        double dMean = m_kDataSets[i]->GetMeanScore();
        m_dBestKFScore = std::max(m_dBestKFScore, dMean);
        bAccepted = dMean > dThreshold;
    }
    // The angle bound is checked only after a score passed; an angle out of range turns the answer
    // to false but leaves m_dBestKFScore as found.
    if (bAccepted)
    {
        const double dMax = (double)ms_fMaxAngle;
        if (!std::isfinite(fRx) || !std::isfinite(fRz) || fRx < -dMax || fRx > dMax
            || fRz < -dMax || fRz > dMax)
        {
            return false;
        }
    }
    return bAccepted;
}

bool TrackerMix::MatchesAgree(IPoseSolver* pkSolver, const std::vector<bool>& rkKeyFrame)
{
    // Only the bones in the frame at the pose tell of it.
    const std::vector<bool> kJudged =
        ObservationsInFrame(pkSolver, pkSolver->m_afPose, rkKeyFrame);
    const bool bWeights = pkSolver->m_kWeights.size() == kJudged.size();
    // A set of ids, so a bone matched in several key-frame sets counts once toward
    // ms_iMinBonesJudged.
    std::set<int> kBones;
    for (size_t i = 0; i < kJudged.size() && i < m_kProjectedBones.size(); i++)
    {
        // Weights are read only when they line up one to one with the observations; otherwise
        // every judged observation that has a bone counts.
        if (kJudged[i] && (!bWeights || pkSolver->m_kWeights[i] > 0.0f)
            && m_kProjectedBones[i].GetNode())
        {
            kBones.insert((int)m_kProjectedBones[i].GetNode()->GetID());
        }
    }
    if ((int)kBones.size() < ms_iMinBonesJudged)
    {
        return false;
    }
    const Agreement kAgreement = MeasureAgreement(pkSolver, pkSolver->m_afPose, kJudged,
        (float)pkSolver->m_dRobustScale);
    return kAgreement.Count > 0 && kAgreement.Median <= (double)ms_fMaxMatchDistance
        && kAgreement.InsideShare >= (double)ms_fMinMatchShare;
}

bool TrackerMix::Process()
{
    ClearDataSets();
    // Cleared so that, when the head is not held, ObservationsNotFrom gets null rather than the
    // set of an earlier frame.
    m_pkItData = nullptr;
    // Only told: a tracker with nothing to track finds no match below.
    CheckTrackable(true);

    ComputeVisibleBones();
    // The bones a pass from the pose tracked from can match: a bone whose
    // patch lies outside the frame there is never found, so a head partly
    // out of the picture is judged on the bones in it.
    const size_t uiV = CountBonesInFrame(GetAvatar().EditVisibleBones());
    std::map<int, Wm4::Vector3f> kPositions;
    std::map<int, KxWm4::ARBone> kBones;
    SelectBones2Track(kPositions, kBones);
    // Order matters: the key-frame sets come first and the previous-frame set last, which both its
    // weight and CheckData's skipping of the last set rely on.
    ProcessKeyFrame();
    if (m_bHeadHeld)
    {
        ProcessIterative();
        m_kDataSets.push_back(m_pkItData);
    }

    bool bResult = false;
    float afSeed[6];
    IPoseSolver* pkSolver = PrepareSolver(afSeed);
    if (pkSolver)
    {
        if (m_bShowPoints)
        {
            ShowPoints();
        }
        const int iN = GatherObservations(pkSolver, kPositions, kBones, m_kDataSets, true);
        const size_t uiS = m_kDataSets.size();
        // The observations per set must reach 0.75 of the bones in the frame. Example: 2 sets, 30
        // observations, 20 bones gives 15 >= 15, which passes. Below that, nothing is applied or
        // recorded and the frame counts as not held.
        const bool bEnough = uiS > 0
            && (double)iN / (double)uiS >= (double)ms_fNbMinPointsCoeff * (double)uiV;
        if (bEnough)
        {
            // The key-frame matches are the evidence of the head; the
            // frame-to-frame pass only helps the pose.
            CentreOnObservations(pkSolver, ObservationsNotFrom(m_pkItData));
            bool bSolved = RunSolver(pkSolver);
            // A bone that the solved pose puts outside the frame has its
            // place outside the picture: its matches were found at other
            // places. They leave the frame's data sets, and the pose is
            // solved again from the bones in the frame.
            if (IsFinitePose(pkSolver->m_afPose)
                && DropBonesOutOfFrame(pkSolver, pkSolver->m_afPose, m_kDataSets))
            {
                // The observations are rebuilt from the pruned sets before the second solve.
                ClearObservations(pkSolver);
                GatherObservations(pkSolver, kPositions, kBones, m_kDataSets, true);
                bSolved = RunSolver(pkSolver);
            }
            // Built after any re-gather, so the mask indexes the observations the final pose was
            // solved from.
            const std::vector<bool> kKeyFrame = ObservationsNotFrom(m_pkItData);
            // A diverged solve is judged like a rejected one: the score is
            // still taken, the pose never moves to it.
            const bool bChecked = CheckData(pkSolver->m_afPose[0], pkSolver->m_afPose[1]);
            bResult = bSolved && bChecked && MatchesAgree(pkSolver, kKeyFrame);
            // A rejected frame goes back to the seed pose PrepareSolver returned.
            ApplyPose(bResult ? pkSolver->m_afPose : afSeed);
            if (m_pkRecorder)
            {
                m_pkRecorder->Record(GetAvatar().GetPose());
            }
        }
        delete pkSolver;
    }

    // Runs on every path, so the next frame's pass from the previous frame always starts from this
    // image.
    std::swap(m_aucCurrentFrame, m_aucPreviousFrame);
    // Drives the next frame: the threshold used in CheckData and whether ProcessIterative runs.
    m_bHeadHeld = bResult;
    return bResult;
}

// ---------------------------------------------------------------------------
// TrackerIt
// ---------------------------------------------------------------------------

TrackerIt::TrackerIt(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerKFC(pkContext, pkModifier, spkHeadNode),
      m_aucPreviousFrame(nullptr),
      m_bTrackingStarted(false),
      m_bWithModel(true)
{
    m_aucPreviousFrame = AllocateFrame();
}

TrackerIt::~TrackerIt()
{
    delete[] m_aucPreviousFrame;
    m_aucPreviousFrame = nullptr;
    m_kBones.clear();
    m_kBonePositions.clear();
    m_kTrackedPoints.clear();
}

bool TrackerIt::Process()
{
    if (!m_bLogged)
    {
        KxWm4::LogToCurrent(1, "TrackerIT::Process()");
        m_bLogged = true;
    }
    CheckTrackable(false);
    KxWm4::Perf::Edit().SetAutoReport(true, 100, 0.1f);
    KxWm4::Perf::Edit().Start("PROCESS");

    ComputeVisibleBones();
    // On the first frame m_kBonePositions is still empty, so the tracked points are only seeded
    // and no observation or solve follows.
    if (!m_bTrackingStarted)
    {
        ProcessKeyFrame();
        if (!m_kDataSets.empty())
        {
            m_kTrackedPoints = m_kDataSets[0]->m_kTrackedPoints;
        }
        ClearDataSets();
    }
    else
    {
        std::map<int, Wm4::Vector2f> kStart;
        if (!m_bWithModel)
        {
            // Copied before m_kTrackedPoints is cleared below; without the model, each point
            // restarts where it was tracked in the last frame.
            kStart = m_kTrackedPoints;
        }
        m_kTrackedPoints.clear();
        m_kBones.clear();
        m_kBonePositions.clear();
        SelectBones2Track(m_kBonePositions, m_kBones);
        if (m_bWithModel)
        {
            // With the model, the points start at the bones projected at the current pose instead.
            Project(GetAvatar().EditVisibleBones(), kStart);
        }
        Tracking(m_pkTrackPatch, m_aucPreviousFrame, &kStart, m_aucCurrentFrame,
            m_kTrackedPoints);
    }

    std::swap(m_aucCurrentFrame, m_aucPreviousFrame);
    m_bTrackingStarted = true;
    std::map<int, double> kScores;
    if (m_pkTrackPatch)
    {
        kScores = m_pkTrackPatch->GetScores();
    }

    if (!m_kTrackedPoints.empty())
    {
        if (m_bShowPoints)
        {
            TrackerData kShown;
            kShown.m_kTrackedPoints = m_kTrackedPoints;
            const Wm4::ColorRGBA kRed(1.0f, 0.0f, 0.0f, 1.0f);
            const Wm4::ColorRGBA akColors[3] = {kRed, kRed, kRed};
            DisplayPoints(TrackerDataList(1, &kShown), akColors);
        }
        float afSeed[6];
        const KxWm4::ARPose kSaved = GetAvatar().GetPose();
        IPoseSolver* pkSolver = PrepareSolver(afSeed);
        if (pkSolver)
        {
            // PI/36 radians is 5 degrees. Slots 0, 1 and 5 take that angle; slots 2 to 4 take 10,
            // 5 and 5.
            const float fDegree5 = Wm4::Math<float>::PI / 36.0f;
            const float afScales[6] = {fDegree5, fDegree5, 10.0f, 5.0f, 5.0f, fDegree5};
            for (int i = 0; i < 6; i++)
            {
                pkSolver->m_afScales[i] = afScales[i];
            }
            double dSum = 0.0;
            int iCount = 0;
            for (const auto& rkP : m_kBonePositions)
            {
                auto kPoint = m_kTrackedPoints.find(rkP.first);
                auto kBone = m_kBones.find(rkP.first);
                if (kPoint == m_kTrackedPoints.end() || kBone == m_kBones.end())
                {
                    continue;
                }
                // These four arrays grow together, so observation i, its weight and
                // m_kProjectedBones[i] refer to the same bone.
                pkSolver->m_kImagePoints.push_back(kPoint->second);
                pkSolver->m_kModelPoints.push_back(rkP.second);
                pkSolver->m_kWeights.push_back(1.0f);
                m_kProjectedBones.push_back(kBone->second);
                auto kScore = kScores.find(rkP.first);
                if (kScore != kScores.end())
                {
                    // A bone without a score still counts in iCount, so the printed mean divides
                    // by all observations.
                    dSum += kScore->second;
                }
                iCount++;
            }
            // Nothing observed prints a mean of 0.
            std::cout << (iCount > 0 ? dSum / (double)iCount : 0.0) << std::endl;
            if (iCount >= 1)
            {
                if (RunSolver(pkSolver))
                {
                    ApplyPose(pkSolver->m_afPose);
                }
                else
                {
                    // A failed solve returns exactly to the pose saved before PrepareSolver.
                    RestorePose(kSaved);
                }
            }
            delete pkSolver;
        }
    }

    KxWm4::Perf::Edit().End("PROCESS");
    return true;
}

}
