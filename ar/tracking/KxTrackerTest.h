// A tracker that checks and times the pose solvers on the head model
// without video: it replays stored tracking results from text files, or
// projects the head model, disturbs the pose and lets a solver find it
// again. Everything it finds is logged.
#pragma once

#include <string>

#include "KxTracker.h"

namespace Kx
{

class TrackerTest : public TrackerBase
{
public:
    TrackerTest(TrackerContext* pkContext, ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHeadNode);
    virtual ~TrackerTest();

    // Replays "StartPose_32.txt", "Kf_32.txt" and "It_32.txt" of the
    // working directory with the robust GSL, then the robust MINPACK
    // solver. Always true.
    virtual bool Process() override;
    // Frames are not used.
    virtual void SetData(unsigned char* aucPixels) override;

    // Start pose file: the six floats of a pose vector. Data-set files: the
    // set's weight, then records "id x y score" (y from the bottom row).
    // Sets the static solver kind. A missing or short start pose file
    // keeps the head model's pose.
    void TestOptim(bool bVerbose, PoseSolverBuilder::eType eKind,
        const char* acStartPoseFile, const char* acKeyFrameFile, const char* acIterativeFile);
    // Once per object: TestA with Ty displaced by 20, timed.
    bool TestPoses();
    // TestA with Ty displaced by 20 for the robust GSL and MINPACK solvers,
    // each timed.
    void CompareMinPack();
    // The head model projected at its pose is solved again from the pose
    // plus the displacement; the pose is restored afterwards.
    void TestA(const float afDisplacement[6], bool bVerbose, PoseSolverBuilder::eType eKind);
    // The head model's pose vector plus the displacement becomes its pose.
    void TestB(const float afDisplacement[6]);

    bool IsDone() const { return m_bDone; }

    // A data-set file read into a set; false when it cannot be opened.
    static bool ReadDataSet(const char* acPath, TrackerData& rkSet);
    // Six floats; false when the file cannot be opened or holds fewer.
    static bool ReadStartPose(const char* acPath, float afPose[6]);

protected:
    // Milliseconds between two tick counts.
    static double Milliseconds(int64_t iStart, int64_t iEnd);
    // The visible bones recomputed, selected and projected at the current
    // pose; false, after a log, when none projects.
    bool ProjectVisibleBones(std::map<int, Wm4::Vector3f>& rkPositions,
        std::map<int, KxWm4::ARBone>& rkBones, std::map<int, Wm4::Vector2f>& rkProjected);

    bool m_bDone;
};

}
