// Bundle adjustment: recovery of pose, scale and landmarks from noisy clicks
// of the synthetic head, the click check, the Jacobians against finite
// differences, and the cases that must fail.
#include "KxBundle.h"
#include "KxSyntheticHead.h"
#include "CalibrationTestSupport.h"

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using Kx::BundleLandmark;
using Kx::BundlePose;
using KxWm4::ARKeyFrame;
using KxWm4::ARRefPoint;

using namespace KxCalibrationTest;

namespace
{

class BundleTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pkHead = new KxSynthetic::SyntheticHead(); }
    static void TearDownTestSuite()
    {
        delete s_pkHead;
        s_pkHead = nullptr;
    }

    static Wm4::Vector3f Model(const std::string& rkName)
    {
        Wm4::Vector3f kP, kN;
        EXPECT_TRUE(s_pkHead->GetBone(rkName, kP, kN)) << rkName;
        return kP;
    }

    // A key frame with one click per landmark (model positions filled as
    // AdjustHeadRefPoints would), the user's landmarks moved by up to
    // fOffset across the face (all but those of the first pass), clicks
    // with Gaussian noise of fNoise px.
    ARKeyFrame* MakeKeyFrame(const Truth& rkT, float fNoise, float fOffset, unsigned int uiSeed,
        const std::vector<std::string>& rkNames, std::map<std::string, Wm4::Vector3f>* pkUser
        = nullptr)
    {
        std::mt19937 kRng(uiSeed);
        std::normal_distribution<float> kNoise(0.0f, fNoise);
        std::uniform_real_distribution<float> kOffset(-fOffset, fOffset);
        ARKeyFrame* pkFrame = new ARKeyFrame();
        for (const std::string& rkName : rkNames)
        {
            const Wm4::Vector3f kModel = Model(rkName);
            Wm4::Vector3f kUser = kModel;
            // The points of the first pass are where the model has them (a
            // user's differences there would be read as pose); the others
            // differ from the model.
            const bool bFirstPass = rkName == "p1" || rkName == "p2" || rkName == "p3"
                || rkName == "p4" || rkName == "p13" || rkName == "p16" || rkName == "s11";
            if (!bFirstPass)
            {
                kUser[0] += kOffset(kRng);
                kUser[2] += kOffset(kRng);
            }
            if (pkUser)
            {
                (*pkUser)[rkName] = kUser;
            }
            Wm4::Vector2f kClick = ProjectTruth(rkT, kUser);
            kClick[0] += kNoise(kRng);
            kClick[1] += kNoise(kRng);
            ARRefPoint kPoint(rkName, kClick);
            kPoint.SetPosition(kModel);
            pkFrame->EditRefPoints().push_back(kPoint);
        }
        return pkFrame;
    }

    static std::vector<std::string> AllNames()
    {
        return KxSynthetic::SyntheticHead::GetLandmarkNames();
    }
    // The 14 landmarks a user clicks on a plain calibration.
    static std::vector<std::string> FourteenNames()
    {
        return {"p1", "p2", "p3", "p4", "p7", "p8", "p13", "p16", "s5", "s11", "p5", "p6",
            "s3", "s8"};
    }

    static KxSynthetic::SyntheticHead* s_pkHead;
};

KxSynthetic::SyntheticHead* BundleTest::s_pkHead = nullptr;

class BundleProbe : public BundlePose
{
public:
    using BundlePose::AssignPointParameters;
    using BundlePose::CreateData;
    using BundlePose::Estimate;
    using BundlePose::FunBundle_df;
    using BundlePose::FunBundle_f;
    using BundlePose::FunBundlePts_df;
    using BundlePose::FunBundlePts_f;
    using BundlePose::PrintData;
    int ParameterCount() const { return m_iParameterCount; }
};

TEST_F(BundleTest, VocabularyAndMirrorPairs)
{
    BundlePose kB;
    EXPECT_EQ(kB.GetLeftNames().size(), 14u);
    EXPECT_EQ(kB.GetRightNames().size(), 14u);
    EXPECT_EQ(kB.GetAxisNames().size(), 11u);
    EXPECT_EQ(kB.GetMirrorPairs().size(), 28u);
    for (const auto& rkPair : kB.GetMirrorPairs())
    {
        EXPECT_EQ(kB.GetMirrorPairs().at(rkPair.second), rkPair.first);
        EXPECT_NE(kB.GetLeftNames().count(rkPair.first),
            kB.GetLeftNames().count(rkPair.second)) << rkPair.first;
    }
    EXPECT_EQ(kB.GetMirrorPairs().at("p2"), "p3");
    EXPECT_EQ(kB.GetParametersPerPose(), -1);
    EXPECT_EQ(kB.GetFx(), -1.0);
    EXPECT_EQ(kB.GetDepth(), -1.0);
    EXPECT_EQ(kB.TestPose(0), 0);
}

// The head scaled by (1.08, 0.95, 1.08) and seen from 45 units cannot be
// told from the head scaled by (1, 0.95/1.08, 1) seen from 45/1.08 units:
// one view fixes the scale only up to the depth. The bundle takes the
// model's eye distance as its unit, so it must find the second form.
TEST_F(BundleTest, RecoversPoseScaleAndLandmarksFromNoisyClicks)
{
    const Truth kT;
    for (const auto& rkNames : {FourteenNames(), AllNames()})
    {
        for (unsigned int uiSeed = 1; uiSeed <= 5; uiSeed++)
        {
            SCOPED_TRACE(testing::Message() << rkNames.size() << " landmarks, seed " << uiSeed);
            std::map<std::string, Wm4::Vector3f> kUser;
            Wm4::Pointer<ARKeyFrame> spkFrame =
                MakeKeyFrame(kT, 0.3f, 0.4f, uiSeed, rkNames, &kUser);
            std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
            BundlePose kB;
            kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
            ASSERT_TRUE(kB.Process(kFrames)) << kB.GetReport().Failure;
            EXPECT_EQ(kB.GetLandmarks().size(), rkNames.size());
            EXPECT_LT(kB.GetReport().FirstIterations, 100);
            const double* adPose = kB.GetPoseParameters(0);
            // Pose: 0.3 px on 10 residuals of points 5 to 20 px apart in
            // depth relief gives a few thousandths of a radian for the nod,
            // less for the in-plane turn; the image offsets follow the noise.
            EXPECT_NEAR(adPose[0], kT.Alpha, 0.02);
            EXPECT_EQ(adPose[1], 0.0);
            EXPECT_NEAR(adPose[2], kT.Gamma, 0.005);
            EXPECT_NEAR(adPose[3], kT.Cu, 1.0);
            // The vertical offset shares the error of the nod (2 px).
            EXPECT_NEAR(adPose[4], kT.Cv, 2.0);
            // Scale relative to the eye distance, and the depth in that unit.
            // The users' eye corners move by up to 0.4 units on an eye
            // distance of about 5.6, hence a few percent.
            EXPECT_NEAR(kB.GetSx(), 1.0, 0.04);
            EXPECT_NEAR(kB.GetSy() / kB.GetSx(), kT.Sy / kT.Sx, 0.02);
            EXPECT_EQ(kB.GetSz(), 1.0);
            EXPECT_NEAR(adPose[5] * kB.GetSx(), kT.T / kT.Sx, 0.04 * kT.T);
            EXPECT_EQ(adPose[5], kB.GetDepth());

            // Every landmark, scaled by the fitted scales, is the user's
            // landmark in the bundle's unit: across the face within 0.15
            // units (0.3 px at 36 units is 0.02 units; the rest is the pose
            // and scale error); along the view unchanged.
            for (const BundleLandmark& rkL : kB.GetLandmarks())
            {
                const Wm4::Vector3f kModel = Model(rkL.Name);
                const Wm4::Vector3f& rkUser = kUser[rkL.Name];
                EXPECT_EQ(rkL.Position[1], kModel[1]) << rkL.Name;
                if (kB.GetFixedNames().count(rkL.Name))
                {
                    EXPECT_EQ(rkL.Position[0], kModel[0]) << rkL.Name;
                    EXPECT_EQ(rkL.Position[2], kModel[2]) << rkL.Name;
                    continue;
                }
                EXPECT_NEAR(kB.GetSx() * rkL.Position[0], kT.Sx * rkUser[0] / kT.Sx, 0.15)
                    << rkL.Name;
                EXPECT_NEAR(kB.GetSy() * rkL.Position[2], kT.Sy * rkUser[2] / kT.Sx, 0.15)
                    << rkL.Name;
            }
        }
    }
}

// Without noise the only errors left come from the depth, which is held at
// its estimate from the eye distance (blind to the nod): a few thousandths
// of a radian and about one percent of scale; the second pass then puts
// every landmark exactly on its click.
TEST_F(BundleTest, ExactClicksLeaveOnlyTheDepthEstimateError)
{
    Truth kT;
    kT.Sx = kT.Sz = 1.0;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.0f, 0.0f, 1, AllNames());
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    BundlePose kB;
    kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
    ASSERT_TRUE(kB.Process(kFrames)) << kB.GetReport().Failure;
    const double* adPose = kB.GetPoseParameters(0);
    EXPECT_NEAR(adPose[0], kT.Alpha, 5e-3);
    EXPECT_NEAR(adPose[2], kT.Gamma, 1e-3);
    EXPECT_NEAR(adPose[3], kT.Cu, 0.1);
    EXPECT_NEAR(adPose[4], kT.Cv, 0.3);
    EXPECT_NEAR(kB.GetSx(), 1.0, 0.015);
    EXPECT_NEAR(kB.GetSy(), kT.Sy, 0.015);
    EXPECT_NEAR(adPose[5], kT.T, 0.5);
    EXPECT_LT(kB.GetReport().SecondCost, 1e-8);
}

TEST_F(BundleTest, CreateDataSpreadsTheTurnOverSeveralKeyFrames)
{
    const Truth kT;
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames;
    for (unsigned int i = 0; i < 3; i++)
    {
        kFrames.push_back(MakeKeyFrame(kT, 0.0f, 0.0f, i, FourteenNames()));
    }
    // A name outside the vocabulary is ignored.
    kFrames[1]->EditRefPoints().push_back(ARRefPoint("nose", Wm4::Vector2f(1.0f, 2.0f)));
    BundleProbe kB;
    kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
    kB.CreateData(kFrames);
    ASSERT_EQ(kB.GetPoseQuantity(), 3);
    EXPECT_EQ(kB.GetPoseParameters(0)[1], 0.0);
    EXPECT_DOUBLE_EQ(kB.GetPoseParameters(1)[1], M_PI / 4);
    EXPECT_DOUBLE_EQ(kB.GetPoseParameters(2)[1], M_PI / 2);
    for (int k = 1; k < 3; k++)
    {
        EXPECT_EQ(kB.GetPoseParameters(k)[2], 0.0);
        EXPECT_EQ(kB.GetPoseParameters(k)[3], 0.0);
        EXPECT_EQ(kB.GetPoseParameters(k)[4], 0.0);
    }
    EXPECT_EQ(kB.GetLandmarks().size(), FourteenNames().size());
    EXPECT_EQ(kB.FindLandmark("nose"), nullptr);
    const BundleLandmark* pkP1 = kB.FindLandmark("p1");
    ASSERT_TRUE(pkP1);
    EXPECT_EQ(pkP1->Side, BundleLandmark::SIDE_LEFT);
    ASSERT_EQ(pkP1->Observations.size(), 3u);
    EXPECT_EQ(pkP1->Observations[2].Pose, 2);
    EXPECT_EQ(pkP1->Mirror, kB.FindLandmark("p4"));
    EXPECT_EQ(kB.FindLandmark("s5")->Side, BundleLandmark::SIDE_AXIS);
    EXPECT_EQ(kB.FindLandmark("p8")->Side, BundleLandmark::SIDE_RIGHT);
    EXPECT_EQ(kB.FindLandmark("p8")->Mirror, nullptr);
    // Bundle axes: (x, -z, y).
    const Wm4::Vector3f kP1 = Model("p1");
    EXPECT_EQ(pkP1->Position[0], kP1[0]);
    EXPECT_EQ(pkP1->Position[1], -kP1[2]);
    EXPECT_EQ(pkP1->Position[2], kP1[1]);
    // Several key frames are refused by the adjustment itself.
    EXPECT_FALSE(kB.Process(kFrames));
    std::vector<Wm4::Pointer<ARKeyFrame>> kNone;
    EXPECT_FALSE(kB.Process(kNone));
}

TEST_F(BundleTest, CopiesOwnTheirArraysAndLinks)
{
    const Truth kT;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.3f, 0.0f, 3, AllNames());
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    BundlePose* pkB = new BundlePose();
    pkB->Set(FX, FY, 50.0, WIDTH, HEIGHT);
    ASSERT_TRUE(pkB->Process(kFrames));
    BundlePose kCopy(*pkB);
    BundlePose kAssigned;
    kAssigned = *pkB;
    const double dAlpha = pkB->GetPoseParameters(0)[0];
    EXPECT_NE(kCopy.GetPoseParameters(0), pkB->GetPoseParameters(0));
    delete pkB;
    for (const BundlePose* pkC : {&kCopy, &kAssigned})
    {
        EXPECT_EQ(pkC->GetPoseParameters(0)[0], dAlpha);
        const BundleLandmark* pkP1 = pkC->FindLandmark("p1");
        ASSERT_TRUE(pkP1);
        EXPECT_EQ(pkP1->Mirror, pkC->FindLandmark("p4"));
    }
    kAssigned = kAssigned;
    EXPECT_EQ(kAssigned.GetPoseParameters(0)[0], dAlpha);
}

TEST_F(BundleTest, MissingLandmarkFailsCleanly)
{
    const Truth kT;
    for (const char* acMissing : {"p1", "p2", "p3", "p4", "p7", "p8", "p13", "p16", "s11"})
    {
        std::vector<std::string> kNames;
        for (const std::string& rkName : FourteenNames())
        {
            if (rkName != acMissing)
            {
                kNames.push_back(rkName);
            }
        }
        Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.0f, 0.0f, 1, kNames);
        std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
        BundlePose kB;
        kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
        EXPECT_FALSE(kB.Process(kFrames)) << acMissing;
        EXPECT_NE(kB.GetReport().Failure.find(acMissing), std::string::npos)
            << kB.GetReport().Failure;
    }
    // "s5" is a landmark but no estimate needs it.
    std::vector<std::string> kNames = FourteenNames();
    kNames.erase(std::find(kNames.begin(), kNames.end(), "s5"));
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.0f, 0.0f, 1, kNames);
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    BundlePose kB;
    kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
    EXPECT_TRUE(kB.Process(kFrames)) << kB.GetReport().Failure;
}

TEST_F(BundleTest, DegenerateInputFailsInsteadOfFeedingTheSolver)
{
    const Truth kT;
    struct Case
    {
        const char* Name;
        std::function<void(ARKeyFrame&)> Edit;
        double Fx;
        const char* Reason;  // what the failure names; null: any reason
    };
    auto kClick = [](ARKeyFrame& rkF, const char* acName, float fU, float fV)
    {
        for (ARRefPoint& rkP : rkF.EditRefPoints())
        {
            if (rkP.m_kName == acName)
            {
                rkP.m_kPoint = Wm4::Vector2f(fU, fV);
            }
        }
    };
    auto kMove = [](ARKeyFrame& rkF, const char* acName, int iAxis, float fValue)
    {
        for (ARRefPoint& rkP : rkF.EditRefPoints())
        {
            if (rkP.m_kName == acName)
            {
                rkP.m_afPosition[iAxis] = fValue;
            }
        }
    };
    const Case akCases[] = {
        {"eyes clicked at one place",
            [&](ARKeyFrame& rkF)
            {
                for (const char* acName : {"p1", "p2", "p3", "p4"})
                {
                    kClick(rkF, acName, 300.0f, 250.0f);
                }
            },
            FX, "the two eyes were clicked at the same place"},
        {"outer points 0.5 apart in the model",
            [&](ARKeyFrame& rkF)
            {
                kMove(rkF, "p13", 0, -0.25f);
                kMove(rkF, "p16", 0, 0.25f);
            },
            FX, "face width or height is zero"},
        {"chin at the eye height in the model",
            [&](ARKeyFrame& rkF)
            {
                float fZ = 0.0f;
                for (const ARRefPoint& rkP : rkF.GetRefPoints())
                {
                    if (rkP.m_kName == "p1" || rkP.m_kName == "p2" || rkP.m_kName == "p3"
                        || rkP.m_kName == "p4")
                    {
                        fZ += rkP.m_afPosition[2] / 4.0f;
                    }
                }
                kMove(rkF, "s11", 2, fZ);
            },
            FX, nullptr},
        // Not-a-number clicks and positions are named as such, wherever
        // they are: on an eye (which would pass for eyes clicked at one
        // place), on a point the estimates need and on one only the second
        // pass uses.
        {"a click that is not a number",
            [&](ARKeyFrame& rkF) { kClick(rkF, "p13", std::nanf(""), 100.0f); }, FX,
            "landmark p13 was clicked at a position that is not a finite number"},
        {"an eye click that is not a number",
            [&](ARKeyFrame& rkF) { kClick(rkF, "p1", std::nanf(""), 250.0f); }, FX,
            "landmark p1 was clicked at a position that is not a finite number"},
        {"an infinite click on a point no estimate needs",
            [&](ARKeyFrame& rkF) { kClick(rkF, "p5", 200.0f, INFINITY); }, FX,
            "landmark p5 was clicked at a position that is not a finite number"},
        {"a model position that is not a number",
            [&](ARKeyFrame& rkF) { kMove(rkF, "s11", 2, std::nanf("")); }, FX,
            "landmark s11 has a model position that is not a finite number"},
        {"an eye's model position that is not a number",
            [&](ARKeyFrame& rkF) { kMove(rkF, "p4", 0, std::nanf("")); }, FX,
            "landmark p4 has a model position that is not a finite number"},
        {"eyes so far apart the face lies behind the camera",
            [&](ARKeyFrame& rkF)
            {
                kClick(rkF, "p1", -40000.0f, 250.0f);
                kClick(rkF, "p2", -39000.0f, 250.0f);
                kClick(rkF, "p3", 39000.0f, 250.0f);
                kClick(rkF, "p4", 40000.0f, 250.0f);
            },
            FX, nullptr},
        {"zero focal length", [](ARKeyFrame&) {}, 0.0, "invalid camera constants"},
    };
    for (const Case& rkCase : akCases)
    {
        Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.0f, 0.0f, 1, FourteenNames());
        rkCase.Edit(*spkFrame);
        std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
        BundlePose kB;
        kB.Set(rkCase.Fx, FY, 50.0, WIDTH, HEIGHT);
        EXPECT_FALSE(kB.Process(kFrames)) << rkCase.Name;
        EXPECT_FALSE(kB.GetReport().Failure.empty()) << rkCase.Name;
        if (rkCase.Reason)
        {
            EXPECT_NE(kB.GetReport().Failure.find(rkCase.Reason), std::string::npos)
                << rkCase.Name << ": " << kB.GetReport().Failure;
        }
        for (const BundleLandmark& rkL : kB.GetLandmarks())
        {
            for (float fV : rkL.Position)
            {
                EXPECT_FALSE(std::isinf(fV)) << rkCase.Name;
            }
        }
    }
}

// Central differences of the residual callbacks against the analytic
// Jacobian callbacks at the start and at random points around it.
void CheckJacobian(BundleProbe& rkB, bool bPoints, const std::vector<double>& rkX0,
    int iResiduals, unsigned int uiSeed)
{
    const int iP = (int)rkX0.size();
    gsl_vector* pkX = gsl_vector_alloc(iP);
    gsl_vector* pkF1 = gsl_vector_alloc(iResiduals);
    gsl_vector* pkF2 = gsl_vector_alloc(iResiduals);
    gsl_matrix* pkJ = gsl_matrix_alloc(iResiduals, iP);
    std::mt19937 kRng(uiSeed);
    std::uniform_real_distribution<double> kU(-1.0, 1.0);
    for (int iTrial = 0; iTrial < 4; iTrial++)
    {
        for (int j = 0; j < iP; j++)
        {
            const double dSpread = bPoints ? 0.5 : (j == 2 || j == 3 ? 10.0 : 0.1);
            gsl_vector_set(pkX, j, rkX0[j] + (iTrial == 0 ? 0.0 : dSpread * kU(kRng)));
        }
        ASSERT_EQ((bPoints ? BundleProbe::FunBundlePts_df : BundleProbe::FunBundle_df)(
            pkX, &rkB, pkJ), 0);
        for (int j = 0; j < iP; j++)
        {
            const double dX = gsl_vector_get(pkX, j);
            const double dH = 1e-5 * std::max(1.0, std::fabs(dX));
            auto kF = bPoints ? BundleProbe::FunBundlePts_f : BundleProbe::FunBundle_f;
            gsl_vector_set(pkX, j, dX + dH);
            ASSERT_EQ(kF(pkX, &rkB, pkF1), 0);
            gsl_vector_set(pkX, j, dX - dH);
            ASSERT_EQ(kF(pkX, &rkB, pkF2), 0);
            gsl_vector_set(pkX, j, dX);
            for (int i = 0; i < iResiduals; i++)
            {
                const double dFD = (gsl_vector_get(pkF1, i) - gsl_vector_get(pkF2, i)) / (2 * dH);
                const double dJ = gsl_matrix_get(pkJ, i, j);
                EXPECT_NEAR(dJ, dFD, 1e-4 * std::max(1.0, std::fabs(dFD)))
                    << (bPoints ? "points" : "pose") << " residual " << i << " parameter " << j
                    << " trial " << iTrial;
            }
        }
        // The analytic call leaves the members at x like the residual call.
        (bPoints ? BundleProbe::FunBundlePts_df : BundleProbe::FunBundle_df)(pkX, &rkB, pkJ);
    }
    gsl_matrix_free(pkJ);
    gsl_vector_free(pkF2);
    gsl_vector_free(pkF1);
    gsl_vector_free(pkX);
}

TEST_F(BundleTest, JacobiansMatchFiniteDifferences)
{
    const Truth kT;
    Wm4::Pointer<ARKeyFrame> spkFrame = MakeKeyFrame(kT, 0.3f, 0.3f, 7, AllNames());
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    BundleProbe kB;
    kB.Set(FX, FY, 50.0, WIDTH, HEIGHT);
    kB.CreateData(kFrames);
    ASSERT_TRUE(kB.Estimate());
    const double* adPose = kB.GetPoseParameters(0);
    const std::vector<double> kX0 = {0.05, adPose[2], adPose[3], adPose[4], adPose[5],
        kB.GetSx(), kB.GetSy()};
    CheckJacobian(kB, false, kX0, 2 * (int)kB.GetDerived().size(), 11);

    const int iP = kB.AssignPointParameters();
    EXPECT_EQ(iP, 2 * ((int)AllNames().size() - 3));
    std::vector<double> kPts((size_t)iP);
    for (const BundleLandmark& rkL : kB.GetLandmarks())
    {
        if (rkL.ParameterIndex[0] >= 0)
        {
            kPts[rkL.ParameterIndex[0]] = rkL.Position[0];
            kPts[rkL.ParameterIndex[1]] = rkL.Position[1];
        }
    }
    CheckJacobian(kB, true, kPts, iP, 12);
}

// A face in image coordinates (y up) that passes every step; each row of
// the table moves one click across one threshold.
std::map<std::string, Wm4::Vector2f> GoodFace()
{
    return {{"p1", {200, 300}}, {"p2", {260, 300}}, {"p3", {340, 300}}, {"p4", {400, 300}},
        {"p7", {250, 180}}, {"p8", {350, 180}}, {"p13", {150, 300}}, {"p16", {450, 300}},
        {"s5", {300, 240}}, {"s11", {300, 100}}};
}

Wm4::Pointer<ARKeyFrame> FaceFrame(const std::map<std::string, Wm4::Vector2f>& rkFace)
{
    Wm4::Pointer<ARKeyFrame> spkFrame = new ARKeyFrame();
    for (const char* acName : BundlePose::CLIC_ORDER)
    {
        auto kIt = rkFace.find(acName);
        if (kIt != rkFace.end())
        {
            spkFrame->EditRefPoints().push_back(ARRefPoint(acName, kIt->second));
        }
    }
    return spkFrame;
}

Wm4::Vector2f Polar(const Wm4::Vector2f& rkFrom, float fLength, float fDegrees)
{
    const float fA = fDegrees * (float)M_PI / 180.0f;
    return rkFrom + Wm4::Vector2f(fLength * std::cos(fA), fLength * std::sin(fA));
}

TEST(BundleValidateClic, EachThresholdMovedAcross)
{
    struct Case
    {
        int Step;
        const char* Name;
        Wm4::Vector2f Click;
        bool Expected;
    };
    const Wm4::Vector2f kP2(260, 300), kP3(340, 300), kP7(250, 180);
    const Case akCases[] = {
        // The third eye corner: distance 0.4..2.1 of the first, same line.
        {3, "p3", {283, 300}, false}, {3, "p3", {285, 300}, true},
        {3, "p3", {385, 300}, true}, {3, "p3", {387, 300}, false},
        {3, "p3", Polar(kP2, 80, 18), true}, {3, "p3", Polar(kP2, 80, 21), false},
        // The fourth: distance 0.5..1.5, same line.
        {4, "p4", {369, 300}, false}, {4, "p4", {371, 300}, true},
        {4, "p4", {429, 300}, true}, {4, "p4", {431, 300}, false},
        {4, "p4", Polar(kP3, 60, -18), true}, {4, "p4", Polar(kP3, 60, -21), false},
        // Below the left eye by 1.5..3.5 eye lengths, between p1 and m.
        {5, "p7", {250, 211}, false}, {5, "p7", {250, 209}, true},
        {5, "p7", {250, 91}, true}, {5, "p7", {250, 89}, false},
        {5, "p7", {188, 180}, true}, {5, "p7", {186, 180}, false},
        {5, "p7", {312, 180}, true}, {5, "p7", {314, 180}, false},
        // Right of m, left of p4, level with p7.
        {6, "p8", {288, 180}, true}, {6, "p8", {286, 180}, false},
        {6, "p8", {412, 180}, true}, {6, "p8", {414, 180}, false},
        {6, "p8", Polar(kP7, 100, 18), true}, {6, "p8", Polar(kP7, 100, 21), false},
        // Outer points: outward, 0.4..2 eye lengths from the eye corner.
        {7, "p13", {200, 260}, true}, {7, "p13", {201, 260}, false},
        {7, "p13", {177, 300}, false}, {7, "p13", {175, 300}, true},
        {7, "p13", {81, 300}, true}, {7, "p13", {79, 300}, false},
        {8, "p16", {400, 260}, true}, {8, "p16", {399, 260}, false},
        {8, "p16", {423, 300}, false}, {8, "p16", {425, 300}, true},
        {8, "p16", {519, 300}, true}, {8, "p16", {521, 300}, false},
        // s5 between the eye line and p7, near the axis.
        {9, "s5", {300, 197}, false}, {9, "s5", {300, 199}, true},
        {9, "s5", {300, 281}, true}, {9, "s5", {300, 283}, false},
        {9, "s5", {341, 240}, true}, {9, "s5", {343, 240}, false},
        // s11 half an eye length below p7, near the axis.
        {10, "s11", {300, 149}, true}, {10, "s11", {300, 151}, false},
        {10, "s11", {341, 100}, true}, {10, "s11", {343, 100}, false},
    };
    for (const Case& rkCase : akCases)
    {
        std::map<std::string, Wm4::Vector2f> kFace = GoodFace();
        kFace[rkCase.Name] = rkCase.Click;
        // Only the clicks up to the step are given.
        std::map<std::string, Wm4::Vector2f> kClicked;
        for (int i = 0; i < rkCase.Step; i++)
        {
            kClicked[BundlePose::CLIC_ORDER[i]] = kFace[BundlePose::CLIC_ORDER[i]];
        }
        EXPECT_EQ(BundlePose::ValidateClic(FaceFrame(kClicked), rkCase.Step), rkCase.Expected)
            << "step " << rkCase.Step << " " << rkCase.Name << " at (" << rkCase.Click[0]
            << ", " << rkCase.Click[1] << ")";
        // A later step checks the earlier ones again.
        if (!rkCase.Expected)
        {
            EXPECT_FALSE(BundlePose::ValidateClic(FaceFrame(kFace), 10)) << rkCase.Name;
        }
    }
}

TEST(BundleValidateClic, StepsAndCounts)
{
    EXPECT_TRUE(BundlePose::ValidateClic(new ARKeyFrame(), 2));
    EXPECT_TRUE(BundlePose::ValidateClic(nullptr, 1));
    EXPECT_FALSE(BundlePose::ValidateClic(new ARKeyFrame(), 3));
    EXPECT_TRUE(BundlePose::ValidateClic(FaceFrame(GoodFace()), 10));
    EXPECT_TRUE(BundlePose::ValidateClic(FaceFrame(GoodFace()), 14));
    // Examples of a user interface checking click by click.
    std::map<std::string, Wm4::Vector2f> kLine = {{"p1", {0, 0}}, {"p2", {10, 0}},
        {"p3", {30, 0}}};
    EXPECT_TRUE(BundlePose::ValidateClic(FaceFrame(kLine), 3));
    kLine["p3"] = Wm4::Vector2f(40, 0);
    EXPECT_FALSE(BundlePose::ValidateClic(FaceFrame(kLine), 3));
    // Too few of the ten names.
    std::map<std::string, Wm4::Vector2f> kTwo = {{"p1", {0, 0}}, {"p2", {10, 0}}};
    EXPECT_FALSE(BundlePose::ValidateClic(FaceFrame(kTwo), 3));
    // Enough clicks, but one the step needs is missing.
    std::map<std::string, Wm4::Vector2f> kFace = GoodFace();
    kFace.erase("p7");
    EXPECT_FALSE(BundlePose::ValidateClic(FaceFrame(kFace), 5));
    EXPECT_TRUE(BundlePose::ValidateClic(FaceFrame(kFace), 4));
    // Two clicks at one place.
    kFace = GoodFace();
    kFace["p2"] = kFace["p1"];
    EXPECT_FALSE(BundlePose::ValidateClic(FaceFrame(kFace), 3));
}

TEST_F(BundleTest, PrintDataWritesPosesThenLandmarks)
{
    BundleProbe kB;
    kB.Set(FX, FY, 45.5, WIDTH, HEIGHT);
    Wm4::Pointer<ARKeyFrame> spkFrame = new ARKeyFrame();
    ARRefPoint kPoint("p1", Wm4::Vector2f(100.0f, 200.0f));
    kPoint.SetPosition(Wm4::Vector3f(1.5f, -2.25f, 3.0f));
    spkFrame->EditRefPoints().push_back(kPoint);
    std::vector<Wm4::Pointer<ARKeyFrame>> kFrames{spkFrame};
    kB.CreateData(kFrames);
    const std::string kPath = testing::TempDir() + "bundle_print.txt";
    ASSERT_TRUE(kB.PrintData(kPath.c_str()));
    std::ifstream kIn(kPath);
    std::stringstream kText;
    kText << kIn.rdbuf();
    EXPECT_EQ(kText.str(),
        "-- pose 0\n\t0.000000\n\t0.000000\n\t0.000000\n\t0.000000\n\t0.000000\n"
        "\t0.000000\n\t45.500000\n\t1.500000 -3.000000 -2.250000\n");
    EXPECT_FALSE(kB.PrintData((testing::TempDir() + "no/such/folder/x.txt").c_str()));
}

}
