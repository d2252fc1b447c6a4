// The trackers' rules with the null renderer: frame intake and the row
// flip, patch settings from the context, which patches lie in the frame,
// the builder and the controller, the point display, the nearest key
// frames and their weights, the mixed tracker's acceptance (of a head
// partly out of the frame too) and what a rejected frame leaves behind,
// the solve step on exact data, and the test bench's files and messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KxPerf.h"
#include "KxPoseRecorder.h"
#include "KxTrackerKF.h"
#include "KxTrackerMix.h"
#include "KxTrackerTest.h"
#include "NullHeadScene.h"

using namespace KxTrackerTest;

namespace
{

// Restores the process-wide builders after a test changed them.
struct StaticKinds
{
    StaticKinds()
        : Patch(Kx::TrackerBase::ms_kTrackPatchBuilder.GetType()),
          Solver(Kx::TrackerBase::ms_kSolverBuilder.GetType())
    {
    }
    ~StaticKinds()
    {
        Kx::TrackerBase::ms_kTrackPatchBuilder.SetType(Patch);
        Kx::TrackerBase::ms_kSolverBuilder.SetType(Solver);
    }
    Kx::TrackPatchBuilder::eType Patch;
    Kx::PoseSolverBuilder::eType Solver;
};

// A patch tracker that records what it is given and answers a shift.
class SpyTrackPatch : public Kx::ITrackPatch
{
public:
    virtual void AddStartPoint(int iId, int iX, int iY) override
    {
        Starts[iId] = Wm4::Vector2f((float)iX, (float)iY);
    }
    virtual void ClearStartPoints() override { Starts.clear(); }
    virtual void SetRefImg(unsigned char* aucPixels) override { Ref = aucPixels; }
    virtual void SetWorkImg(unsigned char* aucPixels) override { Work = aucPixels; }
    virtual void SetDataDimensions(int, int, int) override {}
    virtual bool Execute() override
    {
        Executions++;
        Tracked.clear();
        Scores.clear();
        for (const auto& rkS : Starts)
        {
            Tracked[rkS.first] = rkS.second + Shift;
            Scores[rkS.first] = 0.9;
        }
        return true;
    }
    virtual std::map<int, Wm4::Vector2f>* GetTrackedPoints() override { return &Tracked; }
    virtual const std::map<int, double>& GetScores() override { return Scores; }
    virtual void PostPrintPatch(int) override {}

    std::map<int, Wm4::Vector2f> Starts, Tracked;
    std::map<int, double> Scores;
    Wm4::Vector2f Shift = Wm4::Vector2f(0.0f, 0.0f);
    unsigned char* Ref = nullptr;
    unsigned char* Work = nullptr;
    int Executions = 0;
};

// Key-frame sets given by the test instead of rendered ones.
struct Injection
{
    std::map<int, Wm4::Vector2f> Points;
    double Score = 0.9;
    float Weight = 1.0f;
};

template <class Base>
class Probe : public Base
{
public:
    Probe(Kx::TrackerContext* pkContext, Kx::ARAvatarModifier* pkModifier,
        Wm4::Pointer<Wm4::Node> spkHead)
        : Base(pkContext, pkModifier, spkHead)
    {
    }

    virtual void ProcessKeyFrame() override
    {
        if (!Inject)
        {
            Base::ProcessKeyFrame();
            return;
        }
        for (const Injection& rkI : Sets)
        {
            Kx::TrackerData* pkSet = new Kx::TrackerData;
            pkSet->m_fWeight = rkI.Weight;
            pkSet->m_kTrackedPoints = rkI.Points;
            for (const auto& rkP : rkI.Points)
            {
                pkSet->m_kScores[rkP.first] = rkI.Score;
            }
            this->m_kDataSets.push_back(pkSet);
        }
    }

    void Prepare() { this->PrepareKeyFrames(); }

    void AddSet(double dMean, size_t uiCount = 4)
    {
        Kx::TrackerData* pkSet = new Kx::TrackerData;
        for (size_t i = 0; i < uiCount; i++)
        {
            pkSet->m_kScores[(int)i] = dMean;
        }
        this->m_kDataSets.push_back(pkSet);
    }
    void Clear()
    {
        while (!this->m_kDataSets.empty())
        {
            delete this->m_kDataSets.back();
            this->m_kDataSets.pop_back();
        }
    }
    Kx::TrackerDataList& Sets_() { return this->m_kDataSets; }
    Kx::TrackerData* ItData() { return this->m_pkItData; }
    unsigned char* Current() { return this->m_aucCurrentFrame; }

    using Base::PatchInFrame;
    using Base::Project;
    using Base::Tracking;

    // The patch tracker is replaced by one the test owns.
    void UseTrackPatch(Kx::ITrackPatch* pkTracker)
    {
        delete this->m_pkTrackPatch;
        this->m_pkTrackPatch = pkTracker;
    }
    void ReleaseTrackPatch() { this->m_pkTrackPatch = nullptr; }
    void SetProjectedBones(const std::vector<KxWm4::ARBone>& rkBones)
    {
        this->m_kProjectedBones = rkBones;
    }

    bool Inject = false;
    std::vector<Injection> Sets;
};

// A recorder standing at a frame number.
class FrameRecorder : public Kx::PoseRecorder
{
public:
    explicit FrameRecorder(int iFrame) : Kx::PoseRecorder(nullptr)
    {
        m_iCurrentFrame = iFrame;
        m_iStopFrame = 100;
    }
};

// The six numbers of the n-th message starting with the prefix.
bool LoggedPose(const CaptureLog& rkLog, const std::string& rkPrefix, int iIndex,
    float afPose[6])
{
    for (const auto& rkE : rkLog.Entries)
    {
        if (rkE.Text.rfind(rkPrefix, 0) == 0 && iIndex-- == 0)
        {
            return std::sscanf(rkE.Text.c_str() + rkPrefix.size(), "%f %f %f %f %f %f",
                &afPose[0], &afPose[1], &afPose[2], &afPose[3], &afPose[4], &afPose[5]) == 6;
        }
    }
    return false;
}

bool SamePose(const float afA[6], const float afB[6], float fTolerance)
{
    for (int i = 0; i < 6; i++)
    {
        if (!(std::fabs(afA[i] - afB[i]) <= fTolerance * (i == 2 ? 10.0f : 1.0f)))
        {
            return false;
        }
    }
    return true;
}

}

// ---------------------------------------------------------------------------
// Frame intake, Tracking's rows, projection
// ---------------------------------------------------------------------------

TEST(TrackerFramework, SetDataKeepsTheCentredPartTopRowFirst)
{
    // A 640 x 480 video (bottom row first), tracked at 320 x 240.
    NullHeadScene kScene(640, 480, 1024, 512);
    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    std::vector<unsigned char> kVideo(640 * 480 * 4);
    for (int iR = 0; iR < 480; iR++)
    {
        for (int iC = 0; iC < 640; iC++)
        {
            unsigned char* pucP = &kVideo[(iR * 640 + iC) * 4];
            pucP[0] = (unsigned char)(iC & 255);
            pucP[1] = (unsigned char)(iR & 255);
            pucP[2] = (unsigned char)(iC >> 8);
            pucP[3] = (unsigned char)(iR >> 8);
        }
    }
    kTracker.SetData(kVideo.data());
    const unsigned char* aucFrame = kTracker.GetCurrentFrame();
    ASSERT_NE(aucFrame, nullptr);
    struct { int Col, Row; } akCases[] = {{0, 0}, {319, 0}, {0, 239}, {319, 239}, {100, 37}};
    for (const auto& rkC : akCases)
    {
        // Tracking row r (from the top) is video row 239 - r + 120 from the
        // bottom; column c is video column c + 160.
        const unsigned char* pucP = aucFrame + (rkC.Row * 320 + rkC.Col) * 4;
        int iVideoCol = pucP[0] + 256 * pucP[2];
        int iVideoRow = pucP[1] + 256 * pucP[3];
        EXPECT_EQ(iVideoCol, rkC.Col + 160) << rkC.Col << "," << rkC.Row;
        EXPECT_EQ(iVideoRow, 239 - rkC.Row + 120) << rkC.Col << "," << rkC.Row;
    }
    // Null pixels change nothing.
    kTracker.SetData(nullptr);
    EXPECT_EQ(aucFrame[0] + 256 * aucFrame[2], 160);
}

TEST(TrackerFramework, TrackingTurnsImageRowsIntoMemoryRowsAndBack)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    SpyTrackPatch kSpy;
    kSpy.Shift = Wm4::Vector2f(3.0f, -2.0f);
    std::vector<unsigned char> kA(W * H * 4), kB(W * H * 4);
    std::map<int, Wm4::Vector2f> kStart = {{7, Wm4::Vector2f(10.4f, 20.5f)},
        {8, Wm4::Vector2f(0.49f, 239.0f)}};
    Kx::TrackerData kOut;
    kTracker.Tracking(&kSpy, kA.data(), &kStart, kB.data(), &kOut);
    // Row = H - floor(y + 0.5) - 1: y 20.5 rounds up to 21, row 218.
    EXPECT_EQ(kSpy.Starts[7][0], 10.0f);
    EXPECT_EQ(kSpy.Starts[7][1], 218.0f);
    EXPECT_EQ(kSpy.Starts[8][0], 0.0f);
    EXPECT_EQ(kSpy.Starts[8][1], 0.0f);
    EXPECT_EQ(kSpy.Ref, kA.data());
    EXPECT_EQ(kSpy.Work, kB.data());
    // Two memory rows up is two image rows higher.
    EXPECT_EQ(kOut.m_kTrackedPoints[7][0], 13.0f);
    EXPECT_EQ(kOut.m_kTrackedPoints[7][1], 23.0f);
    EXPECT_EQ(kOut.m_kTrackedPoints[8][0], 3.0f);
    EXPECT_EQ(kOut.m_kTrackedPoints[8][1], 241.0f);
    EXPECT_DOUBLE_EQ(kOut.m_kScores[7], 0.9);

    // Missing inputs: nothing is tracked, no message.
    LogCapture kLog;
    std::map<int, Wm4::Vector2f> kEmpty;
    Kx::TrackerData kNone;
    kTracker.Tracking(&kSpy, kA.data(), &kEmpty, kB.data(), &kNone);
    kTracker.Tracking(&kSpy, nullptr, &kStart, kB.data(), &kNone);
    kTracker.Tracking(&kSpy, kA.data(), &kStart, nullptr, &kNone);
    EXPECT_EQ(kSpy.Executions, 1);
    EXPECT_TRUE(kNone.m_kTrackedPoints.empty());
    EXPECT_TRUE(kLog->Entries.empty());
}

TEST(TrackerFramework, PatchInFrameOnlyWhenTheWholeTemplateIs)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    // Default patch 15 x 15: 7 pixels either side of the start point. A
    // bone of its own has 5 x 31.
    kTracker.GetPatchTracker()->SetCustomPatchDim(99, 5, 31);
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int Id;
        float X, Y;  // y from the bottom row; the row is H - 1 - round(y)
        bool Inside;
    } akCases[] = {
        {1, 7.0f, 120.0f, true},
        {1, 6.4f, 120.0f, false},
        {1, 6.5f, 120.0f, true},  // rounds to 7, as Tracking rounds it
        {1, 312.0f, 120.0f, true},
        {1, 313.0f, 120.0f, false},
        {1, 160.0f, 7.0f, true},  // row 232, its patch ends on the last row
        {1, 160.0f, 6.0f, false},
        {1, 160.0f, 232.0f, true},  // row 7
        {1, 160.0f, 233.0f, false},
        {1, -0.1f, 120.0f, false},
        {1, 320.0f, 120.0f, false},
        {1, fNaN, 120.0f, false},
        {1, 160.0f, fNaN, false},
        {99, 2.0f, 120.0f, true},
        {99, 1.0f, 120.0f, false},
        {99, 160.0f, 15.0f, true},
        {99, 160.0f, 14.0f, false},
    };
    for (const Case& rkC : akCases)
    {
        EXPECT_EQ(kTracker.PatchInFrame(rkC.Id, Wm4::Vector2f(rkC.X, rkC.Y)), rkC.Inside)
            << "bone " << rkC.Id << " at (" << rkC.X << ", " << rkC.Y << ")";
    }
}

TEST(TrackerFramework, ProjectorAgreesWithThePinholeOfTheSolvers)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    const float afPose[6] = {0.1f, -0.2f, 650.0f, 171.0f, 113.0f, 0.05f};
    std::vector<KxWm4::ARBone> kBones = kScene.Avatar->GetHeadBones();
    std::map<int, Wm4::Vector2f> kTruth = kScene.Projections(afPose);
    ASSERT_EQ(kTruth.size(), 10u);

    // Independent pinhole: camera at the origin looking along +Y.
    KxWm4::ARPose kPose = kScene.Avatar->GetPose();
    float afV[6] = {afPose[0], afPose[1], afPose[2], afPose[3], afPose[4], afPose[5]};
    kPose.Set(afV);
    Wm4::Transformation kT;
    float fX = 0.0f, fY = 0.0f;
    kPose.GetTransformation2DHalf(kT, fX, fY);
    for (const KxWm4::ARBone& rkBone : kBones)
    {
        Wm4::Vector3f kW = kT.ApplyForward(rkBone.GetNode()->Local.GetTranslate());
        Wm4::Vector2f kExpected(fX + FX * kW[0] / kW[1], fY + FY * kW[2] / kW[1]);
        Wm4::Vector2f kGot = kTruth[(int)rkBone.GetNode()->GetID()];
        EXPECT_NEAR(kGot[0], kExpected[0], 1e-3f);
        EXPECT_NEAR(kGot[1], kExpected[1], 1e-3f);
    }

    // A trial pose that moves the head past the image border still gives
    // one point per bone; a head behind the camera gives fewer, which the
    // solvers take as a failed evaluation.
    kTracker.SetProjectedBones(kBones);
    std::vector<Wm4::Vector2f> kTrial;
    const float afOutside[6] = {0.0f, 0.0f, 600.0f, 330.0f, 120.0f, 0.0f};
    kTracker.Project(afOutside, &kTrial);
    ASSERT_EQ(kTrial.size(), kBones.size());
    EXPECT_GT(std::max_element(kTrial.begin(), kTrial.end(),
        [](const Wm4::Vector2f& a, const Wm4::Vector2f& b) { return a[0] < b[0]; })->X(),
        (float)W);
    kTrial.clear();
    const float afBehind[6] = {0.0f, 0.0f, -600.0f, 160.0f, 120.0f, 0.0f};
    kTracker.Project(afBehind, &kTrial);
    EXPECT_LT(kTrial.size(), kBones.size());

    // Missing context parts: logged, nothing projected.
    LogCapture kLog;
    Kx::TrackerContext kEmpty;
    Probe<Kx::TrackerKFC> kBare(&kEmpty, kScene.Modifier.get(), kScene.Head);
    std::vector<Wm4::Vector2f> kOut;
    kBare.Project(afPose, &kOut);
    EXPECT_TRUE(kOut.empty());
    EXPECT_TRUE(kLog->Has(3, "error in Tracker::Project"));
}

// ---------------------------------------------------------------------------
// Patch settings, builder, controller, toggles
// ---------------------------------------------------------------------------

TEST(TrackerFramework, BoneSettingsBecomeCustomPatchEntries)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    std::vector<Kx::BoneSetting> kSettings(4);
    kSettings[0].m_kName = "b0";  // all 0: no entry
    kSettings[1].m_kName = "b1";
    kSettings[1].m_iPatchWidth = 21;  // (21, default) and (default, default)
    kSettings[2].m_kName = "nose";  // absent: one message even with an offset
    kSettings[2].m_iSearchHeight = 9;
    kSettings[2].m_iOffsetX = 4;
    kSettings[3].m_kName = "b3";
    kSettings[3].m_iOffsetY = -6;  // offset only
    kScene.Context.m_pkBoneSettings = &kSettings;

    LogCapture kLog;
    Kx::TrackerBase::ms_kTrackPatchBuilder.SetType(Kx::TrackPatchBuilder::TRACKPATCH_NORMAL);
    Kx::TrackerTest kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    EXPECT_EQ(kLog->Count("bone not found"), 1);

    testing::internal::CaptureStdout();
    kTracker.GetPatchTracker()->PrintConfig();
    std::string kPrinted = testing::internal::GetCapturedStdout();
    int iB1 = (int)kScene.Avatar->GetHeadBonesByName("b1")->GetNode()->GetID();
    int iB3 = (int)kScene.Avatar->GetHeadBonesByName("b3")->GetNode()->GetID();
    EXPECT_NE(kPrinted.find("WP: 15 HP: 15"), std::string::npos) << kPrinted;
    EXPECT_NE(kPrinted.find("WS: 21 HS: 21"), std::string::npos) << kPrinted;
    EXPECT_NE(kPrinted.find("CUSTOM: 1"), std::string::npos) << kPrinted;
    EXPECT_NE(kPrinted.find("OFFSETS: 1"), std::string::npos) << kPrinted;
    EXPECT_NE(kPrinted.find(std::to_string(iB1) + " WP: 21 HP: 15"), std::string::npos)
        << kPrinted;
    EXPECT_NE(kPrinted.find(std::to_string(iB1) + " WS: 21 HS: 21"), std::string::npos)
        << kPrinted;
    EXPECT_NE(kPrinted.find(std::to_string(iB3) + " X: 0 Y: -6"), std::string::npos)
        << kPrinted;
}

TEST(TrackerFramework, BuilderKindsNamesAndCycle)
{
    NullHeadScene kScene;
    LogCapture kLog;
    Kx::TrackerBuilder kBuilder;
    EXPECT_EQ(kBuilder.GetType(), 0);
    struct
    {
        int Kind;
        const char* Name;
    } akKinds[] = {{0, "Mixed KeyFrame / iterrative algorithm"}, {1, "KeyFrame algorithm"},
        {2, "Iterative algorithm with model"}, {3, "Iterative algorithm without model"},
        {4, "Refined algorithm"}};
    for (const auto& rkK : akKinds)
    {
        kBuilder.SetType(rkK.Kind);
        kLog->Entries.clear();
        std::unique_ptr<Kx::ITracker> spkTracker(
            kBuilder.Build(&kScene.Context, kScene.Modifier.get(), kScene.Head));
        ASSERT_TRUE(spkTracker) << rkK.Kind;
        EXPECT_TRUE(kLog->Has(1, rkK.Name)) << rkK.Kind;
        Kx::ITracker* pkT = spkTracker.get();
        switch (rkK.Kind)
        {
        case 0:
            EXPECT_TRUE(dynamic_cast<Kx::TrackerMix*>(pkT));
            break;
        case 1:
            EXPECT_TRUE(dynamic_cast<Kx::TrackerKF*>(pkT));
            EXPECT_FALSE(dynamic_cast<Kx::TrackerKFR*>(pkT));
            break;
        case 2:
            ASSERT_TRUE(dynamic_cast<Kx::TrackerIt*>(pkT));
            EXPECT_TRUE(dynamic_cast<Kx::TrackerIt*>(pkT)->GetWithModel());
            break;
        case 3:
            ASSERT_TRUE(dynamic_cast<Kx::TrackerIt*>(pkT));
            EXPECT_FALSE(dynamic_cast<Kx::TrackerIt*>(pkT)->GetWithModel());
            break;
        case 4:
            EXPECT_TRUE(dynamic_cast<Kx::TrackerKFR*>(pkT));
            break;
        }
    }
    kBuilder.SetType(5);
    kLog->Entries.clear();
    EXPECT_EQ(kBuilder.Build(&kScene.Context, kScene.Modifier.get(), kScene.Head), nullptr);
    EXPECT_TRUE(kLog->Entries.empty());

    kBuilder.SetType(4);
    kLog->Entries.clear();
    kBuilder.ChangeConfig();
    EXPECT_EQ(kBuilder.GetType(), 0);
    EXPECT_TRUE(kLog->Has(1, "Mixed KeyFrame / iterrative algorithm"));
}

TEST(TrackerFramework, ControllerAndToggles)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    LogCapture kLog;
    Kx::TrackerControler kControler;
    Kx::TrackerBase::ms_kSolverBuilder.SetType(Kx::PoseSolverBuilder::LM_ALGLIB_ROBUST);

    // Without a tracker: the solver stays, the flag flips on its own.
    kControler.ToggleSolver();
    EXPECT_EQ(Kx::TrackerBase::ms_kSolverBuilder.GetType(),
        Kx::PoseSolverBuilder::LM_ALGLIB_ROBUST);
    kControler.ToggleShowPoints();
    EXPECT_TRUE(kControler.GetShowPoints());
    EXPECT_TRUE(kLog->Has(1, "Points Visibility : 1"));
    kControler.PostPrintPatch(3);
    EXPECT_TRUE(kLog->Has(1, "PostPrintPatch : 3"));

    Kx::TrackerMix kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    kControler.Set(&kTracker);
    EXPECT_EQ(kControler.GetTracker(), &kTracker);
    EXPECT_TRUE(kTracker.GetShowPoints());
    kControler.ToggleShowPoints();
    EXPECT_FALSE(kTracker.GetShowPoints());
    EXPECT_FALSE(kControler.GetShowPoints());
    EXPECT_TRUE(kLog->Has(1, "Points Visibility : 0"));

    // Kind 5 wraps to 0, logged by name.
    kControler.ToggleSolver();
    EXPECT_EQ(Kx::TrackerBase::ms_kSolverBuilder.GetType(), Kx::PoseSolverBuilder::LM_GSL);
    EXPECT_TRUE(kLog->Has(1, "GSL solver"));

    Kx::TrackerBase::ms_kTrackPatchBuilder.SetType(Kx::TrackPatchBuilder::TRACKPATCH_PYRAMID);
    kControler.ToggleTrackPatch();
    EXPECT_EQ(Kx::TrackerBase::ms_kTrackPatchBuilder.GetType(),
        Kx::TrackPatchBuilder::TRACKPATCH_NORMAL);
    EXPECT_TRUE(dynamic_cast<Kx::TrackPatch*>(kTracker.GetPatchTracker()));

    // Something that is not a tracker base is not kept.
    struct Other : Kx::ITracker
    {
        bool Process() override { return true; }
        void SetData(unsigned char*) override {}
        void InstallRecorder(Kx::PoseRecorder*) override {}
    } kOther;
    kControler.Set(&kOther);
    EXPECT_EQ(kControler.GetTracker(), nullptr);
}

// ---------------------------------------------------------------------------
// Point display
// ---------------------------------------------------------------------------

TEST(TrackerFramework, SetTexelWritesOnlyInsideTheBuffer)
{
    const int iW = 4, iH = 3;
    std::vector<unsigned char> kPixels(iW * iH * 4 + 8, 7);
    Kx::TrackerBase::SetTexel(kPixels.data(), iW, iH, 4, 0, 0,
        Wm4::ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f), 1);
    for (int j = 0; j < iH; j++)
    {
        for (int i = 0; i < iW; i++)
        {
            const unsigned char* pucP = &kPixels[(j * iW + i) * 4];
            bool bInside = i <= 1 && j <= 1;
            EXPECT_EQ(pucP[0], bInside ? 255 : 7) << i << "," << j;
            EXPECT_EQ(pucP[1], bInside ? 127 : 7) << i << "," << j;
            EXPECT_EQ(pucP[3], bInside ? 255 : 7) << i << "," << j;
        }
    }
    for (size_t k = iW * iH * 4; k < kPixels.size(); k++)
    {
        EXPECT_EQ(kPixels[k], 7);
    }
    // The far corner, 3 bytes per pixel.
    std::vector<unsigned char> kRGB(iW * iH * 3 + 3, 0);
    Kx::TrackerBase::SetTexel(kRGB.data(), iW, iH, 3, iW - 1, iH - 1,
        Wm4::ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), 1);
    EXPECT_EQ(kRGB[(iH * iW - 1) * 3 + 2], 255);
    EXPECT_EQ(kRGB[iW * iH * 3], 0);
}

TEST(TrackerFramework, PointDisplayLandsOnTheBoneInTexturesOfAnySize)
{
    // The tracking image is the centred part of a 640 x 480 video that lies
    // in a 1024 x 512 texture from its bottom-left texel.
    NullHeadScene kScene(640, 480, 1024, 512);
    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    kTracker.SetShowPoints(true);
    kTracker.Inject = true;
    Injection kSet;
    kSet.Points = {{1, Wm4::Vector2f(50.2f, 30.0f)}, {2, Wm4::Vector2f(-100.0f, 5000.0f)}};
    kTracker.Sets.push_back(kSet);
    kTracker.Process();

    unsigned char* aucTexels = kScene.Background->LockDTexture();
    ASSERT_NE(aucTexels, nullptr);
    // Video pixel (50.2 + 160, 30 + 120) from the bottom; the column keeps
    // the display's one-pixel shift to the left.
    const int iCol = 209, iRow = 150;
    int iRed = 0;
    for (int j = 0; j < 512; j++)
    {
        for (int i = 0; i < 1024; i++)
        {
            const unsigned char* pucP = aucTexels + (j * 1024 + i) * 4;
            if (pucP[0] == 255 && pucP[1] == 0 && pucP[2] == 0)
            {
                iRed++;
                EXPECT_LE(std::abs(i - iCol), 1) << i << "," << j;
                EXPECT_LE(std::abs(j - iRow), 1) << i << "," << j;
            }
        }
    }
    kScene.Background->UnLockDTexture();
    EXPECT_EQ(iRed, 9);
}

TEST(TrackerFramework, KeyFrameTrackerKeepsTheLastShownSet)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerKF> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    kTracker.Inject = true;
    Injection kA, kB;
    kA.Points = {{1, Wm4::Vector2f(10.0f, 10.0f)}, {2, Wm4::Vector2f(20.0f, 10.0f)}};
    kB.Points = {{3, Wm4::Vector2f(30.0f, 40.0f)}};
    kTracker.Sets = {kA, kB};
    // Without the display the map stays as it was.
    EXPECT_TRUE(kTracker.Process());
    EXPECT_TRUE(kTracker.GetPoints().empty());
    kTracker.SetShowPoints(true);
    EXPECT_TRUE(kTracker.Process());
    EXPECT_EQ(kTracker.GetPoints(), kB.Points);
    // Set 0 red, the others blue: (30, 40) is drawn one column left.
    unsigned char* aucTexels = kScene.Background->LockDTexture();
    ASSERT_NE(aucTexels, nullptr);
    const unsigned char* pucBlue = aucTexels + (40 * W + 29) * 4;
    const unsigned char* pucRed = aucTexels + (10 * W + 9) * 4;
    EXPECT_EQ(pucBlue[0], 0);
    EXPECT_EQ(pucBlue[2], 255);
    EXPECT_EQ(pucRed[0], 255);
    EXPECT_EQ(pucRed[2], 0);
    kScene.Background->UnLockDTexture();
}

// ---------------------------------------------------------------------------
// Nearest key frames
// ---------------------------------------------------------------------------

TEST(KeyFrameTracking, NearestKeyFramesAndWeights)
{
    struct Case
    {
        const char* Label;
        std::vector<float> KeyFrames;
        float Head;
        std::vector<int> Chosen;  // indices into KeyFrames
        std::vector<float> Weights;
    } akCases[] = {
        {"between", {-0.4f, 0.1f, 0.5f}, 0.3f, {1, 2}, {0.5f, 0.5f}},
        {"nearer the lower", {-0.4f, 0.1f, 0.5f}, 0.2f, {1, 2}, {0.75f, 0.25f}},
        {"on a key frame", {-0.4f, 0.1f, 0.5f}, 0.1f, {1}, {1.0f}},
        {"beyond all", {-0.4f, 0.1f, 0.5f}, 0.7f, {2}, {1.0f}},
        {"below all", {-0.4f, 0.1f, 0.5f}, -0.6f, {0}, {1.0f}},
        {"cache order", {0.5f, -0.2f, 0.1f, 0.1f}, 0.3f, {2, 0}, {0.5f, 0.5f}},
        {"last on exact", {0.1f, 0.1f}, 0.1f, {1}, {1.0f}},
        {"half a turn away", {-3.0f}, 0.3f, {}, {}},
        {"empty cache", {}, 0.3f, {}, {}},
    };
    for (const Case& rkC : akCases)
    {
        NullHeadScene kScene;
        std::vector<KxWm4::ARKeyFrame*> kFrames;
        for (float fRz : rkC.KeyFrames)
        {
            kFrames.push_back(kScene.AddKeyFrame(fRz));
        }
        kScene.SetRz(rkC.Head);
        Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
        kTracker.SelectNearestKeyFrames();
        const Kx::TrackerDataList& rkSets = kTracker.GetDataSets();
        ASSERT_EQ(rkSets.size(), rkC.Chosen.size()) << rkC.Label;
        float fSum = 0.0f;
        for (size_t i = 0; i < rkSets.size(); i++)
        {
            EXPECT_EQ((KxWm4::ARKeyFrame*)rkSets[i]->m_spkKeyFrame, kFrames[rkC.Chosen[i]])
                << rkC.Label << " " << i;
            EXPECT_NEAR(rkSets[i]->m_fWeight, rkC.Weights[i], 1e-5f) << rkC.Label << " " << i;
            EXPECT_TRUE(std::isfinite(rkSets[i]->m_fWeight));
            fSum += rkSets[i]->m_fWeight;
        }
        if (!rkSets.empty())
        {
            EXPECT_NEAR(fSum, 1.0f, 1e-6f) << rkC.Label;
        }
    }
}

TEST(KeyFrameTracking, WithoutKeyFramesNothingIsSolved)
{
    NullHeadScene kScene;
    float afBefore[6], afAfter[6];
    kScene.GetPose(afBefore);
    for (int iKind : {0, 1, 4})
    {
        Kx::TrackerBuilder kBuilder;
        kBuilder.SetType(iKind);
        std::unique_ptr<Kx::ITracker> spkTracker(
            kBuilder.Build(&kScene.Context, kScene.Modifier.get(), kScene.Head));
        bool bResult = spkTracker->Process();
        EXPECT_EQ(bResult, iKind != 0) << iKind;
        kScene.GetPose(afAfter);
        EXPECT_TRUE(SamePose(afBefore, afAfter, 1e-6f)) << iKind;
    }
}

TEST(KeyFrameTracking, WithoutARenderTargetTheTrackerStillRuns)
{
    // A renderer that cannot make frame buffers: logged, nothing rendered,
    // nothing tracked, no crash.
    NullHeadScene kScene(W, H, W, H, false);
    kScene.AddKeyFrame(0.0f);
    LogCapture kLog;
    Kx::TrackerMix kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    EXPECT_EQ(kTracker.GetRenderTarget(), nullptr);
    EXPECT_GE(kLog->Count("tracking frame buffer"), 1);
    std::vector<unsigned char> kFrame(W * H * 4, 9);
    kTracker.SetData(kFrame.data());
    EXPECT_FALSE(kTracker.Process());
    ASSERT_EQ(kTracker.GetDataSets().size(), 1u);
    EXPECT_TRUE(kTracker.GetDataSets()[0]->m_kTrackedPoints.empty());
}

TEST(KeyFrameTracking, KeyFramesWithoutVisibleBonesGetThoseFacingTheCameraAtTheirPose)
{
    // A head model read from a file: its key frames know no visible bones.
    // The tracker gives each the bones that face the camera with the head
    // at the key frame's pose, once, and puts the head model's pose (and
    // the camera's principal point) back exactly.
    NullHeadScene kScene;
    KxWm4::ARKeyFrame* pkFront = kScene.AddKeyFrame(0.1f);
    KxWm4::ARKeyFrame* pkAway = kScene.AddKeyFrame(Wm4::Math<float>::PI);
    pkFront->EditVisibleBones().clear();
    pkAway->EditVisibleBones().clear();
    float afBefore[6], afAfter[6];
    kScene.GetPose(afBefore);
    const Wm4::Transformation kHeadBefore = kScene.Head->Local;
    Wm4::Vector2f kPrincipalBefore, kPrincipalAfter;
    ASSERT_TRUE(kScene.Camera->Project(kScene.Head->World.GetTranslate(), kPrincipalBefore, W,
        H, true, false));

    Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    kTracker.Prepare();
    EXPECT_EQ(pkFront->GetVisibleBones().size(), kScene.Avatar->GetHeadBones().size());
    EXPECT_TRUE(pkAway->GetVisibleBones().empty()) << "the back of the head shows no bone";
    kScene.GetPose(afAfter);
    EXPECT_TRUE(SamePose(afBefore, afAfter, 0.0f));
    EXPECT_EQ(kScene.Head->Local.GetTranslate(), kHeadBefore.GetTranslate());
    EXPECT_EQ(kScene.Head->Local.GetRotate(), kHeadBefore.GetRotate());
    ASSERT_TRUE(kScene.Camera->Project(kScene.Head->World.GetTranslate(), kPrincipalAfter, W,
        H, true, false));
    EXPECT_EQ(kPrincipalBefore, kPrincipalAfter);

    // Key frames that came with their bones keep them.
    pkFront->EditVisibleBones().resize(3);
    kTracker.Prepare();
    EXPECT_EQ(pkFront->GetVisibleBones().size(), 3u);
}

TEST(KeyFrameTracking, ATrackerWithNothingToTrackSaysWhyOnce)
{
    // Whatever keeps a tracker from tracking is logged once however many
    // frames it is given, for every key-frame tracker kind; a head model
    // read from a file (key frames without visible bones) is not such a
    // case: its key frames get their bones.
    const std::string kPrefix = "The tracker cannot track: ";
    const struct
    {
        const char* acName;
        int iSetUp;  // 0 nothing, 1 a key frame from behind, 2 no renderer, 3 read from a file
        const char* acReason;  // null: nothing logged
    } akCases[] = {
        {"no key frame", 0, "the head model has no key frames in use"},
        {"a key frame that shows no bone", 1,
            "no key frame of the head model shows one of its bones"},
        {"no renderer", 2, "its tracking context has no renderer"},
        {"key frames without visible bones", 3, nullptr},
    };
    for (const auto& rkCase : akCases)
    {
        for (int iKind : {0, 1, 4})
        {
            SCOPED_TRACE(std::string(rkCase.acName) + ", kind " + std::to_string(iKind));
            NullHeadScene kScene;
            if (rkCase.iSetUp == 1)
                kScene.AddKeyFrame(Wm4::Math<float>::PI)->EditVisibleBones().clear();
            if (rkCase.iSetUp == 3)
                kScene.AddKeyFrame(0.0f)->EditVisibleBones().clear();
            if (rkCase.iSetUp == 2)
            {
                kScene.AddKeyFrame(0.0f);
                kScene.Context.m_pkRenderer = nullptr;
            }
            LogCapture kLog;
            Kx::TrackerBuilder kBuilder;
            kBuilder.SetType(iKind);
            std::unique_ptr<Kx::ITracker> spkTracker(
                kBuilder.Build(&kScene.Context, kScene.Modifier.get(), kScene.Head));
            std::vector<unsigned char> kFrame(W * H * 4, 9);
            for (int i = 0; i < 4; i++)
            {
                spkTracker->SetData(kFrame.data());
                const bool bResult = spkTracker->Process();
                if (iKind == 0 && rkCase.acReason)
                {
                    EXPECT_FALSE(bResult);
                }
            }
            if (rkCase.acReason)
            {
                EXPECT_EQ(kLog->Count(kPrefix), 1);
                EXPECT_TRUE(kLog->Has(2, kPrefix + rkCase.acReason));
            }
            else
            {
                EXPECT_EQ(kLog->Count(kPrefix), 0);
                EXPECT_FALSE(kScene.Avatar->EditUsedKeyFrameCache(0).GetVisibleBones().empty());
            }
            if (rkCase.iSetUp == 0)
            {
                // Once it can track, a later fault is told again.
                kScene.AddKeyFrame(0.0f);
                spkTracker->Process();
                kScene.Avatar->ClearKeyFrames(false);
                spkTracker->Process();
                spkTracker->Process();
                EXPECT_EQ(kLog->Count(kPrefix), 2);
            }
        }
    }
}

TEST(KeyFrameTracking, SolveStepRecoversThePoseFromExactPoints)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    const float afTruth[6] = {0.08f, -0.15f, 620.0f, 166.0f, 117.0f, 0.03f};
    for (int iKind = 0; iKind < Kx::PoseSolverBuilder::TYPE_QUANTITY; iKind++)
    {
        kScene.SetPose(NullHeadScene::DefaultPose());
        Kx::TrackerBase::ms_kSolverBuilder.SetType((Kx::PoseSolverBuilder::eType)iKind);
        Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
        kTracker.Inject = true;
        Injection kSet;
        kSet.Points = kScene.Projections(afTruth);
        kTracker.Sets.push_back(kSet);
        EXPECT_TRUE(kTracker.Process());
        float afFound[6];
        kScene.GetPose(afFound);
        EXPECT_NEAR(afFound[0], afTruth[0], 1e-3f) << iKind;
        EXPECT_NEAR(afFound[1], afTruth[1], 1e-3f) << iKind;
        EXPECT_NEAR(afFound[2], afTruth[2], 0.5f) << iKind;
        // Where the head lands in the image.
        std::map<int, Wm4::Vector2f> kFound = kScene.Projections(afFound);
        for (const auto& rkP : kSet.Points)
        {
            EXPECT_LT((kFound[rkP.first] - rkP.second).Length(), 0.05f) << iKind;
        }
        // The principal point follows the head's image position.
        EXPECT_NEAR(kScene.Camera->GetK().cx, afFound[3], 1e-3f);
        EXPECT_NEAR(kScene.Camera->GetK().cy, afFound[4], 1e-3f);
    }
}

// ---------------------------------------------------------------------------
// Mixed tracker: acceptance
// ---------------------------------------------------------------------------

TEST(MixedTracker, AcceptanceAtTheExactEdges)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerMix> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    const float fInf = std::numeric_limits<float>::infinity();
    const float fAbove1 = std::nextafter(1.0f, 2.0f);
    struct Case
    {
        const char* Label;
        bool Held;
        std::vector<double> Means;  // key-frame sets; a frame-to-frame set follows when held
        float Rx, Rz;
        bool Accepted;
        double Best;
    } akCases[] = {
        {"held, exactly 0.65", true, {(double)0.65f}, 0.0f, 0.0f, false, (double)0.65f},
        {"held, just above", true, {std::nextafter((double)0.65f, 1.0)}, 0.0f, 0.0f, true,
            std::nextafter((double)0.65f, 1.0)},
        {"acquiring, exactly 0.8", false, {(double)0.8f}, 0.0f, 0.0f, false, (double)0.8f},
        {"acquiring, 0.79 then 0.81", false, {0.79, 0.81}, 0.0f, 0.0f, true, 0.81},
        {"acquiring, 0.7 is not enough", false, {0.7}, 0.0f, 0.0f, false, 0.7},
        {"held, 0.6 then 0.7", true, {0.6, 0.7}, 0.0f, 0.0f, true, 0.7},
        {"scan stops at the first pass", true, {0.9, 0.95}, 0.0f, 0.0f, true, 0.9},
        {"angles at the bounds pass", true, {0.9}, 1.0f, -1.0f, true, 0.9},
        {"Rx past 1", true, {0.9}, fAbove1, 0.0f, false, 0.9},
        {"Rz past -1", true, {0.9}, 0.0f, -fAbove1, false, 0.9},
        {"Rx 1.2", false, {0.9}, 1.2f, 0.0f, false, 0.9},
        {"NaN Rx", true, {0.9}, fNaN, 0.0f, false, 0.9},
        {"NaN Rz", false, {0.9}, 0.0f, fNaN, false, 0.9},
        {"infinite Rz", true, {0.9}, 0.0f, fInf, false, 0.9},
        {"no key-frame set", true, {}, 0.0f, 0.0f, false, 0.0},
    };
    for (const Case& rkC : akCases)
    {
        kTracker.Clear();
        kTracker.SetHeadHeld(rkC.Held);
        for (double dMean : rkC.Means)
        {
            kTracker.AddSet(dMean);
        }
        if (rkC.Held)
        {
            kTracker.AddSet(1.0);  // the frame-to-frame set never decides
        }
        EXPECT_EQ(kTracker.CheckData(rkC.Rx, rkC.Rz), rkC.Accepted) << rkC.Label;
        EXPECT_DOUBLE_EQ(kTracker.GetBestKFScore(), rkC.Best) << rkC.Label;
    }

    // A set that tracked nothing has mean 0, not 0 / 0.
    kTracker.Clear();
    kTracker.SetHeadHeld(false);
    kTracker.AddSet(0.0, 0);
    kTracker.AddSet(0.5);
    EXPECT_FALSE(kTracker.CheckData(0.0f, 0.0f));
    EXPECT_DOUBLE_EQ(kTracker.GetBestKFScore(), 0.5);
    kTracker.Clear();
}

namespace
{

// A mixed tracker on its first frame with one key-frame set tracking
// uTracked of the ten visible bones at the truth, score 0.9.
struct MixFrame
{
    MixFrame(NullHeadScene& rkScene, const float afSeed[6], const float afTruth[6],
        size_t uiTracked, double dScore = 0.9)
        : Tracker(&rkScene.Context, rkScene.Modifier.get(), rkScene.Head), Recorder(12)
    {
        rkScene.SetPose(afSeed);
        Tracker.InstallRecorder(&Recorder);
        Tracker.Inject = true;
        Injection kSet;
        kSet.Score = dScore;
        std::map<int, Wm4::Vector2f> kAll = rkScene.Projections(afTruth);
        for (const auto& rkP : kAll)
        {
            if (kSet.Points.size() < uiTracked)
            {
                kSet.Points.insert(rkP);
            }
        }
        Tracker.Sets.push_back(kSet);
    }
    Probe<Kx::TrackerMix> Tracker;
    FrameRecorder Recorder;
};

}

TEST(MixedTracker, EnoughBonesAreSolvedAndAcceptedTooFewAreNot)
{
    NullHeadScene kScene;
    float afSeed[6], afTruth[6], afPose[6];
    kScene.GetPose(afSeed);
    kScene.GetPose(afTruth);
    afTruth[1] += 0.02f;
    afTruth[3] += 2.0f;

    // 8 of 10: 8 >= 7.5, solved and accepted above 0.8.
    {
        MixFrame kFrame(kScene, afSeed, afTruth, 8);
        EXPECT_TRUE(kFrame.Tracker.Process());
        EXPECT_TRUE(kFrame.Tracker.IsHeadHeld());
        kScene.GetPose(afPose);
        EXPECT_TRUE(SamePose(afPose, afTruth, 1e-3f));
        ASSERT_EQ(kFrame.Recorder.GetPoses().count(12), 1u);
        float afRecorded[6];
        kFrame.Recorder.GetPoses().at(12).Get(afRecorded);
        EXPECT_TRUE(SamePose(afRecorded, afTruth, 1e-3f));
        EXPECT_NEAR(kFrame.Tracker.GetBestKFScore(), 0.9, 1e-12);
        // The data sets stay until the next frame.
        EXPECT_EQ(kFrame.Tracker.GetDataSets().size(), 1u);
    }
    // 7 of 10: no solve, false, pose unchanged, nothing recorded, and the
    // best score of the last checked frame stays.
    {
        MixFrame kFrame(kScene, afSeed, afTruth, 7);
        kFrame.Tracker.Clear();
        kFrame.Tracker.AddSet(0.42);
        kFrame.Tracker.CheckData(0.0f, 0.0f);
        EXPECT_FALSE(kFrame.Tracker.Process());
        kScene.GetPose(afPose);
        EXPECT_TRUE(SamePose(afPose, afSeed, 1e-6f));
        EXPECT_TRUE(kFrame.Recorder.GetPoses().empty());
        EXPECT_DOUBLE_EQ(kFrame.Tracker.GetBestKFScore(), 0.42);
    }
    // Scores of 0.75 on a first frame are below 0.8: the seed stays.
    {
        MixFrame kFrame(kScene, afSeed, afTruth, 10, 0.75);
        EXPECT_FALSE(kFrame.Tracker.Process());
        kScene.GetPose(afPose);
        EXPECT_TRUE(SamePose(afPose, afSeed, 1e-5f));
    }
}

TEST(MixedTracker, BonesWhosePatchLeavesTheFrameDoNotCount)
{
    // The head at the left edge of the frame, its ten bones in five
    // columns: those of the columns left of the one placed at x = 5 have
    // their patch (15 x 15) cut by the border. Every bone in the frame is
    // tracked exactly at the truth.
    NullHeadScene kScene;
    struct Case
    {
        const char* Label;
        int EdgeColumn;  // its bones at x = 5, the first column whose patch is cut
        bool Accepted;
    } akCases[] = {
        // 6 of 10 tracked, all there are in the frame: 6 >= 0.75 x 6.
        {"six bones in the frame", 1, true},
        // 4 bones agree with any pose they are solved to.
        {"four bones in the frame", 2, false},
    };
    for (const Case& rkC : akCases)
    {
        float afSeed[6], afTruth[6], afPose[6];
        kScene.GetPose(afSeed);
        const float fCentre = afSeed[3];
        const Wm4::Vector2f kEdge = kScene.Projections(afSeed)
            [(int)kScene.Avatar->GetHeadBones()[rkC.EdgeColumn].GetNode()->GetID()];
        afSeed[3] = 5.0f + (fCentre - kEdge.X());
        std::copy(afSeed, afSeed + 6, afTruth);
        afTruth[1] += 0.01f;
        afTruth[3] += 1.0f;

        MixFrame kFrame(kScene, afSeed, afTruth, 0, 0.95);
        size_t uiInFrame = 0;
        for (const auto& rkP : kScene.Projections(afTruth))
        {
            if (rkP.second.X() >= 15.0f)
            {
                kFrame.Tracker.Sets[0].Points.insert(rkP);
                uiInFrame++;
            }
        }
        ASSERT_EQ(uiInFrame, 2u * (size_t)(4 - rkC.EdgeColumn)) << rkC.Label;
        EXPECT_EQ(kFrame.Tracker.Process(), rkC.Accepted) << rkC.Label;
        kScene.GetPose(afPose);
        EXPECT_TRUE(SamePose(afPose, rkC.Accepted ? afTruth : afSeed, 2e-3f)) << rkC.Label;
    }
}

TEST(MixedTracker, MatchesOfBonesThePoseTakesOutOfTheFrameAreLeftOut)
{
    // The head, in the frame at the seed, moved 18 px left: its two left
    // columns of bones (four bones) have left the frame, and their matches
    // lie at the border where the search window was cut. The six others
    // are matched exactly.
    NullHeadScene kScene;
    float afSeed[6], afTruth[6], afPose[6];
    kScene.GetPose(afSeed);
    const int iFirst = (int)kScene.Avatar->GetHeadBones()[0].GetNode()->GetID();
    afSeed[3] = 12.0f + (afSeed[3] - kScene.Projections(afSeed)[iFirst].X());
    std::copy(afSeed, afSeed + 6, afTruth);
    afTruth[3] -= 18.0f;
    afTruth[1] += 0.01f;

    MixFrame kFrame(kScene, afSeed, afTruth, 0, 0.95);
    std::set<int> kOut;
    for (const auto& rkP : kScene.Projections(afTruth))
    {
        Wm4::Vector2f kMatch = rkP.second;
        if (kMatch.X() < 7.0f)
        {
            kOut.insert(rkP.first);
            kMatch = Wm4::Vector2f(3.0f + (float)(rkP.first % 3), kMatch.Y() + 4.0f);
        }
        kFrame.Tracker.Sets[0].Points.insert(std::make_pair(rkP.first, kMatch));
    }
    ASSERT_EQ(kOut.size(), 4u);
    EXPECT_TRUE(kFrame.Tracker.Process());
    kScene.GetPose(afPose);
    EXPECT_TRUE(SamePose(afPose, afTruth, 2e-3f));
    // The frame's data set keeps the bones in the frame only.
    ASSERT_EQ(kFrame.Tracker.GetDataSets().size(), 1u);
    const Kx::TrackerData& rkSet = *kFrame.Tracker.GetDataSets()[0];
    EXPECT_EQ(rkSet.m_kTrackedPoints.size(), 6u);
    EXPECT_EQ(rkSet.m_kScores.size(), 6u);
    for (int iId : kOut)
    {
        EXPECT_EQ(rkSet.m_kTrackedPoints.count(iId), 0u) << iId;
    }
}

TEST(MixedTracker, RejectedPoseWritesTheSeedBackAndRecordsIt)
{
    NullHeadScene kScene;
    // The head held near the edge; the frame's points say Rx = 1.2.
    float afSeed[6], afTruth[6], afPose[6];
    kScene.GetPose(afSeed);
    afSeed[0] = 1.15f;
    std::copy(afSeed, afSeed + 6, afTruth);
    afTruth[0] = 1.2f;
    MixFrame kFrame(kScene, afSeed, afTruth, 10);
    const float fPrincipalX = kScene.Camera->GetK().cx;
    EXPECT_FALSE(kFrame.Tracker.Process());
    EXPECT_FALSE(kFrame.Tracker.IsHeadHeld());
    kScene.GetPose(afPose);
    EXPECT_TRUE(SamePose(afPose, afSeed, 1e-5f));
    EXPECT_NEAR(kScene.Camera->GetK().cx, fPrincipalX, 1e-4f);
    ASSERT_EQ(kFrame.Recorder.GetPoses().count(12), 1u);
    float afRecorded[6];
    kFrame.Recorder.GetPoses().at(12).Get(afRecorded);
    EXPECT_TRUE(SamePose(afRecorded, afSeed, 1e-5f));
    // The scene was brought back to the seed too: the bones project where
    // the seed puts them.
    std::map<int, Wm4::Vector2f> kSeed = kScene.Projections(afSeed);
    for (const KxWm4::ARBone& rkBone : kScene.Avatar->GetHeadBones())
    {
        Wm4::Vector2f kP;
        ASSERT_TRUE(kScene.Camera->Project(rkBone.GetWorldPosition(), kP, W, H, true, false));
        EXPECT_LT((kP - kSeed[(int)rkBone.GetNode()->GetID()]).Length(), 1e-3f);
    }
}

TEST(MixedTracker, NonFinitePointsNeverBecomeThePose)
{
    NullHeadScene kScene;
    float afSeed[6], afPose[6];
    kScene.GetPose(afSeed);
    MixFrame kFrame(kScene, afSeed, afSeed, 10);
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    kFrame.Tracker.Sets[0].Points.begin()->second = Wm4::Vector2f(fNaN, 10.0f);
    EXPECT_FALSE(kFrame.Tracker.Process());
    kScene.GetPose(afPose);
    EXPECT_TRUE(SamePose(afPose, afSeed, 1e-5f));
    for (const auto& rkR : kFrame.Recorder.GetPoses())
    {
        float afR[6];
        rkR.second.Get(afR);
        for (float f : afR)
        {
            EXPECT_TRUE(std::isfinite(f));
        }
    }
}

TEST(MixedTracker, FrameToFramePassWeightsAndBufferSwap)
{
    NullHeadScene kScene;
    Probe<Kx::TrackerMix> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    std::vector<unsigned char> kFrame(W * H * 4, 5);
    kTracker.SetData(kFrame.data());
    unsigned char* aucFirst = kTracker.Current();
    const unsigned char* aucPrevious = kTracker.GetPreviousFrame();
    kTracker.Process();
    EXPECT_EQ(kTracker.GetPreviousFrame(), aucFirst);
    EXPECT_EQ(kTracker.Current(), aucPrevious);

    // Alone, the frame-to-frame set weighs 1; after two key-frame sets 1/2.
    kTracker.Clear();
    kTracker.ProcessIterative();
    std::unique_ptr<Kx::TrackerData> spkAlone(kTracker.ItData());
    ASSERT_TRUE(spkAlone);
    EXPECT_FLOAT_EQ(spkAlone->m_fWeight, 1.0f);
    EXPECT_EQ(spkAlone->m_spkKeyFrame, nullptr);
    kTracker.AddSet(0.9);
    kTracker.AddSet(0.9);
    kTracker.ProcessIterative();
    std::unique_ptr<Kx::TrackerData> spkShared(kTracker.ItData());
    ASSERT_TRUE(spkShared);
    EXPECT_FLOAT_EQ(spkShared->m_fWeight, 0.5f);
    kTracker.Clear();
}

// ---------------------------------------------------------------------------
// Mixed tracker: the matches must agree with the pose they give
// ---------------------------------------------------------------------------

namespace
{

// The points moved, from the uFrom-th on (in id order), by fRadius pixels
// each in a direction of its own.
std::map<int, Wm4::Vector2f> Scatter(std::map<int, Wm4::Vector2f> kPoints, size_t uiFrom,
    float fRadius)
{
    size_t i = 0;
    for (auto& rkP : kPoints)
    {
        if (i >= uiFrom)
        {
            const float fAngle = 2.4f * (float)i;
            rkP.second += Wm4::Vector2f(fRadius * std::cos(fAngle), fRadius * std::sin(fAngle));
        }
        i++;
    }
    return kPoints;
}

// The largest distance between the bones' image points at two poses.
float ImageDistance(NullHeadScene& rkScene, const float afA[6], const float afB[6])
{
    std::map<int, Wm4::Vector2f> kA = rkScene.Projections(afA), kB = rkScene.Projections(afB);
    float fMax = kA.size() == kB.size() ? 0.0f : 1e9f;
    for (const auto& rkP : kA)
    {
        fMax = std::max(fMax, (rkP.second - kB[rkP.first]).Length());
    }
    return fMax;
}

}

TEST(MixedTracker, AcceptedOnlyWhenTheKeyFrameMatchesAgreeWithThePose)
{
    // High scores everywhere: what decides is where the matches lie. A
    // covered head's bones each find a good score at a place of their own.
    NullHeadScene kScene;
    float afSeed[6], afTruth[6], afPose[6];
    kScene.GetPose(afSeed);
    std::copy(afSeed, afSeed + 6, afTruth);
    afTruth[1] += 0.03f;
    afTruth[3] += 3.0f;
    struct Case
    {
        const char* Label;
        size_t InPlace;  // the others are moved
        float Radius;
        bool Accepted;
    } akCases[] = {
        {"every match in place", 10, 0.0f, true},
        {"two astray, beyond the robust scale", 8, 15.0f, true},
        {"every match at a place of its own", 0, 8.0f, false},
        {"most astray", 3, 6.0f, false},
    };
    for (const Case& rkC : akCases)
    {
        MixFrame kFrame(kScene, afSeed, afTruth, 10, 0.95);
        kFrame.Tracker.Sets[0].Points = Scatter(kFrame.Tracker.Sets[0].Points, rkC.InPlace,
            rkC.Radius);
        EXPECT_EQ(kFrame.Tracker.Process(), rkC.Accepted) << rkC.Label;
        kScene.GetPose(afPose);
        // Accepted, the pose is the truth; rejected, the seed is written
        // back and recorded, as for any rejected frame.
        EXPECT_TRUE(SamePose(afPose, rkC.Accepted ? afTruth : afSeed, 2e-3f)) << rkC.Label;
        ASSERT_EQ(kFrame.Recorder.GetPoses().count(12), 1u) << rkC.Label;
        float afRecorded[6];
        kFrame.Recorder.GetPoses().at(12).Get(afRecorded);
        EXPECT_TRUE(SamePose(afRecorded, afPose, 1e-5f)) << rkC.Label;
        EXPECT_NEAR(kFrame.Tracker.GetBestKFScore(), 0.95, 1e-9) << rkC.Label;
    }
}

TEST(KeyFrameTracking, AFarSeedDoesNotMakeTheRobustSolveDropTheKeyFrameMatches)
{
    // The head moved 30 px since the last frame; the key-frame matches all
    // found it. The mixed tracker's frame-to-frame pass stayed where the
    // head was (a stuck pass, as after a covered stretch).
    NullHeadScene kScene;
    StaticKinds kKeep;
    float afSeed[6], afTruth[6], afPose[6];
    kScene.GetPose(afSeed);
    std::copy(afSeed, afSeed + 6, afTruth);
    afTruth[1] += 0.06f;
    afTruth[3] += 26.0f;
    afTruth[4] -= 15.0f;
    for (int iKind : {Kx::PoseSolverBuilder::LM_GSL_ROBUST, Kx::PoseSolverBuilder::LM_MINPACK_ROBUST,
             Kx::PoseSolverBuilder::LM_ALGLIB_ROBUST})
    {
        Kx::TrackerBase::ms_kSolverBuilder.SetType((Kx::PoseSolverBuilder::eType)iKind);
        Injection kSet;
        kSet.Score = 0.95;
        kSet.Points = kScene.Projections(afTruth);
        {
            kScene.SetPose(afSeed);
            Probe<Kx::TrackerMix> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
            SpyTrackPatch kSpy;
            kTracker.UseTrackPatch(&kSpy);
            kTracker.Inject = true;
            kTracker.Sets.push_back(kSet);
            kTracker.SetHeadHeld(true);
            EXPECT_TRUE(kTracker.Process()) << iKind;
            ASSERT_EQ(kTracker.GetDataSets().size(), 2u);
            EXPECT_EQ(kTracker.GetDataSets()[1]->m_kTrackedPoints.size(), 10u);
            kScene.GetPose(afPose);
            EXPECT_LT(ImageDistance(kScene, afPose, afTruth), 0.1f) << "mixed, kind " << iKind;
            kTracker.ReleaseTrackPatch();
        }
        {
            kScene.SetPose(afSeed);
            Probe<Kx::TrackerKFC> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
            kTracker.Inject = true;
            kTracker.Sets.push_back(kSet);
            EXPECT_TRUE(kTracker.Process());
            kScene.GetPose(afPose);
            EXPECT_LT(ImageDistance(kScene, afPose, afTruth), 0.1f) << "key frames, kind " << iKind;
        }
    }
}

// ---------------------------------------------------------------------------
// Iterative tracker
// ---------------------------------------------------------------------------

TEST(IterativeTracker, StartsFromTheFirstKeyFrameSetOrFromTheModel)
{
    for (bool bWithModel : {false, true})
    {
        NullHeadScene kScene;
        Probe<Kx::TrackerIt> kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
        kTracker.SetWithModel(bWithModel);
        SpyTrackPatch kSpy;
        kTracker.UseTrackPatch(&kSpy);
        kTracker.Inject = true;
        float afPose[6];
        kScene.GetPose(afPose);
        afPose[3] += 3.0f;
        Injection kFirst;
        kFirst.Points = kScene.Projections(afPose);
        kTracker.Sets.push_back(kFirst);
        Injection kSecond;
        kSecond.Points = {{1, Wm4::Vector2f(5.0f, 5.0f)}};
        kTracker.Sets.push_back(kSecond);

        testing::internal::CaptureStdout();
        EXPECT_TRUE(kTracker.Process());
        EXPECT_TRUE(kTracker.IsTrackingStarted());
        // The first frame has no bone maps yet: nothing observed, mean 0.
        float afAfter[6];
        kScene.GetPose(afAfter);
        EXPECT_FLOAT_EQ(afAfter[3], 160.0f);
        EXPECT_EQ(kTracker.GetTrackedPoints(), kFirst.Points);

        kSpy.Shift = Wm4::Vector2f(0.0f, 0.0f);
        EXPECT_TRUE(kTracker.Process());
        std::string kPrinted = testing::internal::GetCapturedStdout();
        EXPECT_EQ(kPrinted, "0\n0.9\n") << bWithModel;
        ASSERT_EQ(kSpy.Starts.size(), 10u);
        // Without the model the second frame starts where the first key-frame
        // set found the bones; with it, at the bones' projections.
        std::map<int, Wm4::Vector2f> kExpected =
            bWithModel ? kScene.Projections(NullHeadScene::DefaultPose()) : kFirst.Points;
        for (const auto& rkE : kExpected)
        {
            EXPECT_EQ(kSpy.Starts[rkE.first][0], std::floor(rkE.second[0] + 0.5f));
            EXPECT_EQ(kSpy.Starts[rkE.first][1], H - std::floor(rkE.second[1] + 0.5f) - 1);
        }
        // Solved from the tracked (rounded) points without a check.
        kScene.GetPose(afAfter);
        if (!bWithModel)
        {
            EXPECT_NEAR(afAfter[3], 163.0f, 0.6f);
        }
        EXPECT_GT(KxWm4::Perf::Get().GetTime("PROCESS"), 0.0);
        kTracker.ReleaseTrackPatch();
    }
}

// ---------------------------------------------------------------------------
// Test bench
// ---------------------------------------------------------------------------

namespace
{

// Runs a test in a fresh temporary working directory.
struct TemporaryDirectory
{
    TemporaryDirectory()
    {
        char acTemplate[] = "/tmp/kxtrackertestXXXXXX";
        Path = mkdtemp(acTemplate);
        char acOld[4096];
        Old = getcwd(acOld, sizeof(acOld)) ? acOld : "/";
        EXPECT_EQ(chdir(Path.c_str()), 0);
    }
    ~TemporaryDirectory()
    {
        EXPECT_EQ(chdir(Old.c_str()), 0);
        std::string kCommand = "rm -rf '" + Path + "'";
        EXPECT_EQ(std::system(kCommand.c_str()), 0);
    }
    std::string Path, Old;
};

void WriteFile(const std::string& rkName, const std::string& rkText)
{
    std::ofstream kOut(rkName);
    kOut << rkText;
}

}

TEST(TrackerBench, ProcessReplaysTheFilesWithBothSolvers)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    TemporaryDirectory kDir;
    // The start pose is off the truth; the key-frame file holds the
    // truth's rounded projections.
    const float afTruth[6] = {0.05f, 0.1f, 600.0f, 163.0f, 118.0f, 0.0f};
    std::map<int, Wm4::Vector2f> kPoints = kScene.Projections(afTruth);
    WriteFile("StartPose_32.txt", "0.0 0.08 610.0 161.0 119.0 0.0\n");
    std::string kKf = "1.0\n";
    for (const auto& rkP : kPoints)
    {
        kKf += std::to_string(rkP.first) + " " + std::to_string((int)std::lround(rkP.second[0]))
            + " " + std::to_string((int)std::lround(rkP.second[1])) + " 1.0\n";
    }
    // A repeated id keeps its first record; a broken record ends reading.
    kKf += std::to_string(kPoints.begin()->first) + " 0 0 1.0\nx 1 2 3\n";
    WriteFile("Kf_32.txt", kKf);
    WriteFile("It_32.txt", "0.5\n");

    Kx::TrackerTest kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    LogCapture kLog;
    for (int iRun = 0; iRun < 2; iRun++)
    {
        EXPECT_TRUE(kTracker.Process());
    }
    EXPECT_EQ(kLog->Count("GSL_R"), 2);
    EXPECT_EQ(kLog->Count("MINPACK_R"), 2);
    EXPECT_EQ(kLog->Count("Start  Pose: "), 4);
    const float afStart[6] = {0.0f, 0.08f, 610.0f, 161.0f, 119.0f, 0.0f};
    for (int i = 0; i < 4; i++)
    {
        float afLogged[6];
        ASSERT_TRUE(LoggedPose(*kLog.Log, "Start  Pose: ", i, afLogged));
        EXPECT_TRUE(SamePose(afLogged, afStart, 1e-3f)) << i;
    }
    EXPECT_EQ(kLog->Count("Pose Found: "), 4);
    EXPECT_EQ(kLog->Count("NIter : "), 4);
    EXPECT_EQ(kLog->Count("NCost : "), 4);
    EXPECT_EQ(kLog->Count("NJacob : "), 4);
    EXPECT_EQ(Kx::TrackerBase::ms_kSolverBuilder.GetType(),
        Kx::PoseSolverBuilder::LM_MINPACK_ROBUST);
    // Found from points rounded to whole pixels: the head lands within a
    // pixel of the truth.
    float afFound[6];
    kScene.GetPose(afFound);
    std::map<int, Wm4::Vector2f> kFound = kScene.Projections(afFound);
    for (const auto& rkP : kPoints)
    {
        EXPECT_LT((kFound[rkP.first] - rkP.second).Length(), 1.0f) << rkP.first;
    }

    Kx::TrackerData kOnlyWeight;
    EXPECT_TRUE(Kx::TrackerTest::ReadDataSet("It_32.txt", kOnlyWeight));
    EXPECT_FLOAT_EQ(kOnlyWeight.m_fWeight, 0.5f);
    EXPECT_TRUE(kOnlyWeight.m_kTrackedPoints.empty());
    Kx::TrackerData kRepeated;
    EXPECT_TRUE(Kx::TrackerTest::ReadDataSet("Kf_32.txt", kRepeated));
    EXPECT_EQ(kRepeated.m_kTrackedPoints.size(), kPoints.size());
    EXPECT_EQ(kRepeated.m_kTrackedPoints[kPoints.begin()->first][0],
        (float)std::lround(kPoints.begin()->second[0]));
}

TEST(TrackerBench, MissingFilesLeaveThePoseAlone)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    TemporaryDirectory kDir;
    Kx::TrackerTest kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    float afBefore[6], afAfter[6];
    kScene.GetPose(afBefore);
    LogCapture kLog;
    EXPECT_TRUE(kTracker.Process());
    kScene.GetPose(afAfter);
    EXPECT_TRUE(SamePose(afBefore, afAfter, 1e-5f));
    EXPECT_EQ(kLog->Count("Start  Pose: "), 2);
    float afLogged[6];
    ASSERT_TRUE(LoggedPose(*kLog.Log, "Start  Pose: ", 1, afLogged));
    EXPECT_TRUE(SamePose(afLogged, afBefore, 1e-3f));
    // A start pose file too short counts as missing.
    WriteFile("StartPose_32.txt", "0.3 0.2 500\n");
    EXPECT_TRUE(kTracker.Process());
    kScene.GetPose(afAfter);
    EXPECT_TRUE(SamePose(afBefore, afAfter, 1e-5f));
}

TEST(TrackerBench, PosesAreFoundAgainAndRestored)
{
    NullHeadScene kScene;
    StaticKinds kKeep;
    Kx::TrackerTest kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    float afBefore[6], afAfter[6];
    kScene.GetPose(afBefore);
    const float fCx = kScene.Camera->GetK().cx;
    LogCapture kLog;

    EXPECT_TRUE(kTracker.TestPoses());
    EXPECT_TRUE(kTracker.IsDone());
    EXPECT_EQ(kLog->Count("*****"), 1);
    float afRequired[6], afStart[6];
    ASSERT_TRUE(LoggedPose(*kLog.Log, "Required Pose: ", 0, afRequired));
    ASSERT_TRUE(LoggedPose(*kLog.Log, "Start Pose: ", 0, afStart));
    EXPECT_TRUE(SamePose(afRequired, afBefore, 1e-5f));
    EXPECT_FLOAT_EQ(afStart[2], afBefore[2] + 20.0f);
    ASSERT_EQ(kLog->Count("Duration "), 1);
    // The solver got back to the required pose: it had a projector.
    std::string kFound;
    for (const auto& rkE : kLog->Entries)
    {
        if (rkE.Text.rfind("Pose Found: ", 0) == 0)
        {
            kFound = rkE.Text;
        }
        if (rkE.Text.rfind("Duration ", 0) == 0)
        {
            double dMs = std::atof(rkE.Text.c_str() + 9);
            EXPECT_GT(dMs, 0.0);
            EXPECT_LT(dMs, 10000.0);
        }
    }
    float afP[6];
    ASSERT_EQ(std::sscanf(kFound.c_str(), "Pose Found: %f %f %f %f %f %f", &afP[0], &afP[1],
        &afP[2], &afP[3], &afP[4], &afP[5]), 6);
    EXPECT_NEAR(afP[2], 600.0f, 0.5f);
    kScene.GetPose(afAfter);
    EXPECT_TRUE(SamePose(afBefore, afAfter, 1e-5f));
    EXPECT_NEAR(kScene.Camera->GetK().cx, fCx, 1e-4f);

    // Once per object.
    kLog->Entries.clear();
    EXPECT_TRUE(kTracker.TestPoses());
    EXPECT_TRUE(kLog->Entries.empty());

    // A zero displacement starts at the required pose.
    kLog->Entries.clear();
    const float afZero[6] = {0, 0, 0, 0, 0, 0};
    kTracker.TestA(afZero, true, Kx::PoseSolverBuilder::LM_MINPACK);
    ASSERT_TRUE(LoggedPose(*kLog.Log, "Required Pose: ", 0, afRequired));
    ASSERT_TRUE(LoggedPose(*kLog.Log, "Start Pose: ", 0, afStart));
    EXPECT_TRUE(SamePose(afRequired, afStart, 0.0f));

    kLog->Entries.clear();
    kTracker.CompareMinPack();
    EXPECT_EQ(kLog->Count("Duration "), 2);
    EXPECT_EQ(kLog->Count("*****"), 2);

    // TestB moves the head, node, principal point and scene.
    const float afShift[6] = {0.0f, 0.0f, 0.0f, 4.0f, -3.0f, 0.0f};
    kTracker.TestB(afShift);
    kScene.GetPose(afAfter);
    EXPECT_NEAR(afAfter[3], afBefore[3] + 4.0f, 1e-4f);
    EXPECT_NEAR(kScene.Camera->GetK().cy, afBefore[4] - 3.0f, 1e-4f);
}

TEST(TrackerBench, NoBoneToProjectIsReported)
{
    NullHeadScene kScene;
    // The head behind the camera.
    const float afBehind[6] = {0.0f, 0.0f, -600.0f, 160.0f, 120.0f, 0.0f};
    kScene.SetPose(afBehind);
    Kx::TrackerTest kTracker(&kScene.Context, kScene.Modifier.get(), kScene.Head);
    LogCapture kLog;
    const float afShift[6] = {0.0f, 0.0f, 20.0f, 0.0f, 0.0f, 0.0f};
    kTracker.TestA(afShift, true, Kx::PoseSolverBuilder::LM_GSL);
    EXPECT_TRUE(kLog->Has(3, "No Pixel To Project"));
    EXPECT_EQ(kLog->Count("*****"), 0);
}
