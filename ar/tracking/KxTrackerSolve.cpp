// The pose-solving steps of the trackers: the solver seeded from the
// current pose, the observations gathered from the tracked points, the
// agreement check between observation sets and the pose applied to the
// scene.
#include "KxTracker.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "Wm4Camera.h"

namespace Kx
{

// Creates a solver from the static builder and returns null when the builder yields none. The
// solver's pose starts as the head model's pose, and those six values are also copied to afSeed,
// so the caller keeps the start after the solver moves its own copy. Camera intrinsics are copied
// only when a context exists; otherwise the solver keeps whatever the builder set. The caller
// deletes the returned solver, as TestOptim does.
IPoseSolver* TrackerBase::PrepareSolver(float afSeed[6])
{
    IPoseSolver* pkSolver = ms_kSolverBuilder.Create();
    if (!pkSolver)
    {
        return nullptr;
    }
    GetAvatar().GetPose().Get(pkSolver->m_afPose);
    for (int i = 0; i < 6; i++)
    {
        afSeed[i] = pkSolver->m_afPose[i];
    }
    if (m_pkContext)
    {
        pkSolver->m_fFx = m_pkContext->m_fFx;
        pkSolver->m_fFy = m_pkContext->m_fFy;
        pkSolver->m_fCx = m_pkContext->m_fCx;
        pkSolver->m_fCy = m_pkContext->m_fCy;
    }
    // Entry i of the solver's point lists and of this tracker's bone and set lists must describe
    // the same observation, so all five start empty together.
    ClearObservations(pkSolver);
    return pkSolver;
}

// Empties the solver's image, model and weight lists and the two tracker lists that run parallel
// to them; GatherObservations only appends.
void TrackerBase::ClearObservations(IPoseSolver* pkSolver)
{
    pkSolver->m_kModelPoints.clear();
    pkSolver->m_kImagePoints.clear();
    pkSolver->m_kWeights.clear();
    m_kProjectedBones.clear();
    m_kObservationSets.clear();
}

// Adds one observation for each pair of a positioned id that has a bone and a set that tracks that
// id, so an id tracked by both sets gives two entries. The weight is 1 unweighted, or the set's
// weight times the id's score, with a missing score counting as 0 (weight 0). Example: set weight
// 0.5 and score 0.8 give 0.4. Returns the number appended by this call.
int TrackerBase::GatherObservations(IPoseSolver* pkSolver,
    const std::map<int, Wm4::Vector3f>& rkPositions,
    const std::map<int, KxWm4::ARBone>& rkBones, const TrackerDataList& rkSets,
    bool bWeighted)
{
    int iCount = 0;
    for (const auto& rkP : rkPositions)
    {
        auto kBone = rkBones.find(rkP.first);
        if (kBone == rkBones.end())
        {
            continue;
        }
        for (const TrackerData* pkSet : rkSets)
        {
            auto kPoint = pkSet->m_kTrackedPoints.find(rkP.first);
            if (kPoint == pkSet->m_kTrackedPoints.end())
            {
                continue;
            }
            float fWeight = 1.0f;
            if (bWeighted)
            {
                auto kScore = pkSet->m_kScores.find(rkP.first);
                double dScore = kScore != pkSet->m_kScores.end() ? kScore->second : 0.0;
                fWeight = (float)(pkSet->m_fWeight * dScore);
            }
            pkSolver->m_kImagePoints.push_back(kPoint->second);
            pkSolver->m_kModelPoints.push_back(rkP.second);
            pkSolver->m_kWeights.push_back(fWeight);
            m_kProjectedBones.push_back(kBone->second);
            m_kObservationSets.push_back(pkSet);
            iCount++;
        }
    }
    return iCount;
}

// False as soon as any of the six values is NaN or infinite.
bool TrackerBase::IsFinitePose(const float afPose[6])
{
    for (int i = 0; i < 6; i++)
    {
        if (!std::isfinite(afPose[i]))
        {
            return false;
        }
    }
    return true;
}

// The solver projects its trial poses through this tracker. A pose counts as found only when Solve
// reports success and every value is finite.
bool TrackerBase::RunSolver(IPoseSolver* pkSolver)
{
    pkSolver->m_pkProjector = this;
    bool bSolved = pkSolver->Solve();
    return bSolved && IsFinitePose(pkSolver->m_afPose);
}

// Does nothing without a modifier. With a head node and a 3D camera, the pose goes through the
// modifier with the head node's local transform; otherwise it is written straight into the head
// model. The scene is updated either way.
void TrackerBase::ApplyPose(const float afPose[6])
{
    if (!m_pkModifier)
    {
        return;
    }
    KxWm4::ARPose kPose = GetAvatar().GetPose();
    float afV[6];
    for (int i = 0; i < 6; i++)
    {
        afV[i] = afPose[i];
    }
    kPose.Set(afV);
    Wm4::Camera* pkCamera = m_pkContext ? m_pkContext->m_pkCamera3D : nullptr;
    if (m_spkHeadNode && pkCamera)
    {
        m_pkModifier->SetPose(kPose, m_spkHeadNode->Local, pkCamera, false);
    }
    else
    {
        GetAvatar().EditPose() = kPose;
    }
    UpdateScene();
}

namespace
{

// The value below which lies half of the total weight (the lower one at an
// exact half); 0 without weight.
double WeightedMedian(std::vector<std::pair<double, double>> kValues)
{
    // Pairs sort by value first, so the running sum below accumulates weight in order of value.
    std::sort(kValues.begin(), kValues.end());
    double dTotal = 0.0;
    for (const auto& rkV : kValues)
    {
        dTotal += rkV.second;
    }
    double dSum = 0.0;
    for (const auto& rkV : kValues)
    {
        dSum += rkV.second;
        // Example: (1, w1), (2, w2), (5, w1) total 4; the sums 1 and then 3 reach half at the
        // second pair, so the result is 2.
        if (dTotal > 0.0 && dSum >= 0.5 * dTotal)
        {
            return rkV.first;
        }
    }
    // Reached for empty input or a total weight that is not positive.
    return 0.0;
}

}

// A mask over the gathered observations: true where the observation has a set and it is not
// pkSkip. A null pkSkip selects every observation that has a set.
std::vector<bool> TrackerBase::ObservationsNotFrom(const TrackerData* pkSkip) const
{
    std::vector<bool> kChosen(m_kObservationSets.size(), false);
    for (size_t i = 0; i < m_kObservationSets.size(); i++)
    {
        kChosen[i] = m_kObservationSets[i] && m_kObservationSets[i] != pkSkip;
    }
    return kChosen;
}

// Projects all model points at afPose. If the projection, mask or bone list does not match the
// observation count, every entry is false. Otherwise an entry is true only when it is chosen, its
// bone has a node, and PatchInFrame accepts that node's id at the projected point.
std::vector<bool> TrackerBase::ObservationsInFrame(IPoseSolver* pkSolver,
    const float afPose[6], const std::vector<bool>& rkChosen)
{
    const size_t uiK = pkSolver->m_kImagePoints.size();
    std::vector<bool> kInFrame(uiK, false);
    std::vector<Wm4::Vector2f> kProjected;
    float afV[6];
    std::copy(afPose, afPose + 6, afV);
    Project(afV, &kProjected);
    if (kProjected.size() != uiK || rkChosen.size() != uiK || m_kProjectedBones.size() != uiK)
    {
        return kInFrame;
    }
    for (size_t i = 0; i < uiK; i++)
    {
        const Wm4::Node* pkNode = m_kProjectedBones[i].GetNode();
        kInFrame[i] = rkChosen[i] && pkNode && PatchInFrame((int)pkNode->GetID(), kProjected[i]);
    }
    return kInFrame;
}

// Every observation is tested. The node ids of those out of frame are erased from the points and
// scores of every set in rkSets, not only from the observation's own set. The solver's lists are
// left untouched, so they still hold those ids until gathered again. True when any id was dropped.
bool TrackerBase::DropBonesOutOfFrame(IPoseSolver* pkSolver, const float afPose[6],
    const TrackerDataList& rkSets)
{
    const std::vector<bool> kInFrame = ObservationsInFrame(pkSolver, afPose,
        std::vector<bool>(pkSolver->m_kImagePoints.size(), true));
    std::set<int> kOut;
    for (size_t i = 0; i < kInFrame.size() && i < m_kProjectedBones.size(); i++)
    {
        if (!kInFrame[i] && m_kProjectedBones[i].GetNode())
        {
            kOut.insert((int)m_kProjectedBones[i].GetNode()->GetID());
        }
    }
    for (TrackerData* pkSet : rkSets)
    {
        for (int iId : kOut)
        {
            pkSet->m_kTrackedPoints.erase(iId);
            pkSet->m_kScores.erase(iId);
        }
    }
    return !kOut.empty();
}

// Uses only chosen observations with a positive weight; a NaN weight is also skipped. Each weight
// is 1 when the weight list does not match the count. On a size mismatch the default Agreement is
// returned. Example: distances 1, 2 and 5 with weights 1, 2 and 1 and a cutoff of 3 give a Count
// of 3, a Median of 2 and an InsideShare of 3/4.
TrackerBase::Agreement TrackerBase::MeasureAgreement(IPoseSolver* pkSolver,
    const float afPose[6], const std::vector<bool>& rkChosen, float fCutoff)
{
    Agreement kResult;
    const size_t uiK = pkSolver->m_kImagePoints.size();
    std::vector<Wm4::Vector2f> kProjected;
    float afV[6];
    std::copy(afPose, afPose + 6, afV);
    Project(afV, &kProjected);
    if (kProjected.size() != uiK || rkChosen.size() != uiK)
    {
        return kResult;
    }
    const bool bWeights = pkSolver->m_kWeights.size() == uiK;
    std::vector<std::pair<double, double>> kDistances;
    double dTotal = 0.0, dInside = 0.0;
    for (size_t i = 0; i < uiK; i++)
    {
        const double dWeight = bWeights ? (double)pkSolver->m_kWeights[i] : 1.0;
        if (!rkChosen[i] || !(dWeight > 0.0))
        {
            continue;
        }
        const double dDistance = (kProjected[i] - pkSolver->m_kImagePoints[i]).Length();
        kDistances.push_back(std::make_pair(dDistance, dWeight));
        dTotal += dWeight;
        dInside += dDistance < (double)fCutoff ? dWeight : 0.0;
    }
    kResult.Count = (int)kDistances.size();
    if (kResult.Count > 0)
    {
        kResult.Median = WeightedMedian(kDistances);
        kResult.InsideShare = dInside / dTotal;
    }
    return kResult;
}

// Moves only pose entries 3 and 4, by the weighted median of the observed-minus-projected offsets
// of the chosen, positively weighted observations.
void TrackerBase::CentreOnObservations(IPoseSolver* pkSolver, const std::vector<bool>& rkChosen)
{
    const size_t uiK = pkSolver->m_kImagePoints.size();
    std::vector<Wm4::Vector2f> kProjected;
    float afStart[6];
    std::copy(pkSolver->m_afPose, pkSolver->m_afPose + 6, afStart);
    Project(afStart, &kProjected);
    if (kProjected.size() != uiK || rkChosen.size() != uiK)
    {
        return;
    }
    const bool bWeights = pkSolver->m_kWeights.size() == uiK;
    std::vector<std::pair<double, double>> kDx, kDy;
    for (size_t i = 0; i < uiK; i++)
    {
        const double dWeight = bWeights ? (double)pkSolver->m_kWeights[i] : 1.0;
        if (!rkChosen[i] || !(dWeight > 0.0))
        {
            continue;
        }
        const Wm4::Vector2f kD = pkSolver->m_kImagePoints[i] - kProjected[i];
        kDx.push_back(std::make_pair((double)kD.X(), dWeight));
        kDy.push_back(std::make_pair((double)kD.Y(), dWeight));
    }
    if (kDx.empty())
    {
        return;
    }
    // The 2D position moves the head's whole image: every bone's projection
    // shifts by the same amount. Matches are whole pixels: a start already
    // within a quarter of the robust scale keeps its place, so that a
    // still head's pose does not follow their rounding.
    const double dX = WeightedMedian(kDx), dY = WeightedMedian(kDy);
    // Example: a robust scale of 8 gives a threshold of 2; a median offset of (1, 1), length 1.41,
    // leaves the pose, while (3, 0) adds 3 to entry 3.
    if (std::sqrt(dX * dX + dY * dY) > 0.25 * (double)(float)pkSolver->m_dRobustScale)
    {
        pkSolver->m_afPose[3] += (float)dX;
        pkSolver->m_afPose[4] += (float)dY;
    }
}

}
