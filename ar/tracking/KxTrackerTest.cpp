/*
 * Drives the pose solvers of the tracker base without frames and logs what they find. TestOptim
 * seeds a solver from a start-pose file and solves against weighted observations from two data-set
 * files. TestA projects the head model at its pose, offsets the pose and solves again from the
 * offset start with unweighted observations. After each solve, a known pose is applied back to the
 * scene. TestPoses and CompareMinPack time TestA with OpenCV tick counts; m_bDone limits TestPoses
 * to one run.
 */
#include "KxTrackerTest.h"

#include <fstream>
#include <locale>

#include <opencv2/core/utility.hpp>

#include "KxLogHandler.h"

namespace Kx
{

TrackerTest::TrackerTest(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
    Wm4::Pointer<Wm4::Node> spkHeadNode)
    : TrackerBase(pkContext, pkModifier, spkHeadNode), m_bDone(false)
{
}

TrackerTest::~TrackerTest()
{
}

void TrackerTest::SetData(unsigned char* /*aucPixels*/)
{
}

// Ticks divided by ticks per second give seconds. Example: 2,000,000 ticks at 1e9 per second are 2
// ms.
double TrackerTest::Milliseconds(int64_t iStart, int64_t iEnd)
{
    return (double)(iEnd - iStart) * 1000.0 / cv::getTickFrequency();
}

// Recomputes the visible bones, selects their positions and bones into the two maps, and projects
// the visible bones at the current pose into rkProjected.
bool TrackerTest::ProjectVisibleBones(std::map<int, Wm4::Vector3f>& rkPositions,
    std::map<int, KxWm4::ARBone>& rkBones, std::map<int, Wm4::Vector2f>& rkProjected)
{
    ComputeVisibleBones();
    SelectVisibleBones(rkPositions, rkBones);
    Project(GetAvatar().EditVisibleBones(), rkProjected);
    if (rkProjected.empty())
    {
        KxWm4::LogToCurrent(3, "No Pixel To Project");
        return false;
    }
    return true;
}

// The classic locale makes '.' the decimal point whatever the global locale is. Values are read
// into a temporary, so a short file leaves afPose unchanged.
bool TrackerTest::ReadStartPose(const char* acPath, float afPose[6])
{
    if (!acPath)
    {
        return false;
    }
    std::ifstream kIn(acPath);
    if (!kIn)
    {
        return false;
    }
    kIn.imbue(std::locale::classic());
    float afRead[6];
    for (int i = 0; i < 6; i++)
    {
        if (!(kIn >> afRead[i]))
        {
            return false;
        }
    }
    for (int i = 0; i < 6; i++)
    {
        afPose[i] = afRead[i];
    }
    return true;
}

// A file whose weight cannot be read still returns true with the set unchanged. Records are read
// until one fails to parse. For a duplicate id the first record wins, because its score is stored
// only when its point was newly inserted.
bool TrackerTest::ReadDataSet(const char* acPath, TrackerData& rkSet)
{
    if (!acPath)
    {
        return false;
    }
    std::ifstream kIn(acPath);
    if (!kIn)
    {
        return false;
    }
    kIn.imbue(std::locale::classic());
    float fWeight = 0.0f;
    if (!(kIn >> fWeight))
    {
        return true;
    }
    rkSet.m_fWeight = fWeight;
    int iId = 0, iX = 0, iY = 0;
    double dScore = 0.0;
    while (kIn >> iId >> iX >> iY >> dScore)
    {
        if (rkSet.m_kTrackedPoints.insert(
                std::make_pair(iId, Wm4::Vector2f((float)iX, (float)iY))).second)
        {
            rkSet.m_kScores.insert(std::make_pair(iId, dScore));
        }
    }
    return true;
}

void TrackerTest::TestOptim(bool bVerbose, PoseSolverBuilder::eType eKind,
    const char* acStartPoseFile, const char* acKeyFrameFile, const char* acIterativeFile)
{
    // PrepareSolver creates its solver from this static builder, so the kind must be set first.
    ms_kSolverBuilder.SetType(eKind);
    float afSeed[6];
    IPoseSolver* pkSolver = PrepareSolver(afSeed);
    if (!pkSolver)
    {
        return;
    }
    // Without a readable start pose the head model's pose is the start.
    ReadStartPose(acStartPoseFile, pkSolver->m_afPose);
    // Applied before the visible bones are projected below, so they are computed at the start
    // pose.
    ApplyPose(pkSolver->m_afPose);

    TrackerData kKeyFrameSet, kIterativeSet;
    ReadDataSet(acKeyFrameFile, kKeyFrameSet);
    ReadDataSet(acIterativeFile, kIterativeSet);
    TrackerDataList kSets;
    kSets.push_back(&kKeyFrameSet);
    kSets.push_back(&kIterativeSet);

    std::map<int, Wm4::Vector3f> kPositions;
    std::map<int, KxWm4::ARBone> kBones;
    std::map<int, Wm4::Vector2f> kProjected;
    if (!ProjectVisibleBones(kPositions, kBones, kProjected))
    {
        delete pkSolver;
        return;
    }

    float afV[6];
    // The pose as actually applied, which is logged and restored if the solve fails.
    GetAvatar().GetPose().Get(afV);
    if (bVerbose)
    {
        KxWm4::LogToCurrent(1, "Start  Pose: %.3f %.3f %.1f %.1f %.1f %.3f", afV[0], afV[1],
            afV[2], afV[3], afV[4], afV[5]);
    }
    m_kProjectedBones.clear();
    bool bSolved = false;
    // Solves only with at least one observation; otherwise bSolved stays false.
    if (GatherObservations(pkSolver, kPositions, kBones, kSets, true) >= 1)
    {
        bSolved = RunSolver(pkSolver);
    }
    if (bVerbose)
    {
        const float* afP = pkSolver->m_afPose;
        KxWm4::LogToCurrent(1, "Pose Found: %.3f %.3f %.1f %.1f %.1f %.3f", afP[0], afP[1],
            afP[2], afP[3], afP[4], afP[5]);
        KxWm4::LogToCurrent(1, "NIter : %d", pkSolver->m_iIterations);
        KxWm4::LogToCurrent(1, "NCost : %d", pkSolver->m_iResidualEvaluations);
        KxWm4::LogToCurrent(1, "NJacob : %d", pkSolver->m_iJacobianEvaluations);
    }
    // A failed solve leaves the start pose in place (its trial poses went
    // through the scene).
    ApplyPose(bSolved ? pkSolver->m_afPose : afV);
    delete pkSolver;
}

// Uses its own builder instead of the static one and skips PrepareSolver, so no weights are
// gathered. The result of Solve is not checked.
void TrackerTest::TestA(const float afDisplacement[6], bool bVerbose,
    PoseSolverBuilder::eType eKind)
{
    PoseSolverBuilder kBuilder(eKind);
    IPoseSolver* pkSolver = kBuilder.Create();
    if (!pkSolver)
    {
        return;
    }
    std::map<int, Wm4::Vector3f> kPositions;
    std::map<int, KxWm4::ARBone> kBones;
    std::map<int, Wm4::Vector2f> kProjected;
    if (!ProjectVisibleBones(kPositions, kBones, kProjected))
    {
        delete pkSolver;
        return;
    }

    float afRequired[6];
    GetAvatar().GetPose().Get(afRequired);
    if (bVerbose)
    {
        KxWm4::LogToCurrent(1, "*****");
        KxWm4::LogToCurrent(1, "Required Pose: %f %f %f %f %f %f", afRequired[0],
            afRequired[1], afRequired[2], afRequired[3], afRequired[4], afRequired[5]);
    }
    for (int i = 0; i < 6; i++)
    {
        // Example: a displacement of {0, 0, 20, 0, 0, 0} adds 20 only to entry 2.
        pkSolver->m_afPose[i] = afRequired[i] + afDisplacement[i];
    }
    if (bVerbose)
    {
        const float* afP = pkSolver->m_afPose;
        KxWm4::LogToCurrent(1, "Start Pose: %f %f %f %f %f %f", afP[0], afP[1], afP[2], afP[3],
            afP[4], afP[5]);
    }
    if (m_pkContext)
    {
        pkSolver->m_fFx = m_pkContext->m_fFx;
        pkSolver->m_fFy = m_pkContext->m_fFy;
        pkSolver->m_fCx = m_pkContext->m_fCx;
        pkSolver->m_fCy = m_pkContext->m_fCy;
    }
    m_kProjectedBones.clear();
    // Each projected id with a bone becomes one observation: the projection as the image point and
    // the bone's position as the model point.
    for (const auto& rkP : kProjected)
    {
        auto kBone = kBones.find(rkP.first);
        if (kBone == kBones.end())
        {
            continue;
        }
        pkSolver->m_kImagePoints.push_back(rkP.second);
        pkSolver->m_kModelPoints.push_back(kBone->second.GetPosition());
        m_kProjectedBones.push_back(kBone->second);
    }
    // The solver projects its trial poses through this tracker.
    pkSolver->m_pkProjector = this;
    pkSolver->Solve();
    if (bVerbose)
    {
        const float* afP = pkSolver->m_afPose;
        KxWm4::LogToCurrent(1, "Pose Found: %f %f %f %f %f %f", afP[0], afP[1], afP[2], afP[3],
            afP[4], afP[5]);
        KxWm4::LogToCurrent(1, "NIter : %d", pkSolver->m_iIterations);
        KxWm4::LogToCurrent(1, "NCost : %d", pkSolver->m_iResidualEvaluations);
        KxWm4::LogToCurrent(1, "NJacob : %d", pkSolver->m_iJacobianEvaluations);
    }
    // The required pose back, with the head node, principal point and
    // scene that the trial poses moved.
    ApplyPose(afRequired);
    delete pkSolver;
}

// Applies the current pose vector plus the displacement without solving.
void TrackerTest::TestB(const float afDisplacement[6])
{
    float afV[6];
    GetAvatar().GetPose().Get(afV);
    for (int i = 0; i < 6; i++)
    {
        afV[i] += afDisplacement[i];
    }
    ApplyPose(afV);
}

bool TrackerTest::TestPoses()
{
    // m_bDone is set after the first run, so later calls only return true.
    if (!m_bDone)
    {
        const float afDisplacement[6] = {0.0f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f};
        int64_t iStart = cv::getTickCount();
        TestA(afDisplacement, true, PoseSolverBuilder::LM_GSL);
        int64_t iEnd = cv::getTickCount();
        KxWm4::LogToCurrent(1, "Duration %f", Milliseconds(iStart, iEnd));
        m_bDone = true;
    }
    return true;
}

void TrackerTest::CompareMinPack()
{
    const float afDisplacement[6] = {0.0f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f};
    const PoseSolverBuilder::eType aeKinds[2] = {PoseSolverBuilder::LM_GSL_ROBUST,
        PoseSolverBuilder::LM_MINPACK_ROBUST};
    // Each kind runs TestA from the same displacement, and its time includes the logging.
    for (PoseSolverBuilder::eType eKind : aeKinds)
    {
        int64_t iStart = cv::getTickCount();
        TestA(afDisplacement, true, eKind);
        int64_t iEnd = cv::getTickCount();
        KxWm4::LogToCurrent(1, "Duration %f", Milliseconds(iStart, iEnd));
    }
}

bool TrackerTest::Process()
{
    KxWm4::LogToCurrent(1, "GSL_R");
    TestOptim(true, PoseSolverBuilder::LM_GSL_ROBUST, "StartPose_32.txt", "Kf_32.txt",
        "It_32.txt");
    KxWm4::LogToCurrent(1, "MINPACK_R");
    TestOptim(true, PoseSolverBuilder::LM_MINPACK_ROBUST, "StartPose_32.txt", "Kf_32.txt",
        "It_32.txt");
    return true;
}

}
