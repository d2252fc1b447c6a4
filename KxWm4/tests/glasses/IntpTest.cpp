// The interpolating glasses nodes: prepared three-texture meshes, the
// neighbours loaded into the active view and the blend weights.
#include "GlassesTestSupport.h"

#include <cmath>
#include <map>

namespace
{

using namespace KxGlassesTest;

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// Per view index, the weight the last selection gave it.
std::map<int, float> BlendOf(Wm4::SwitchNode* pkNode, const float* afWeights,
    const std::string& rkTrace)
{
    // The trace names i0, i1, i2 on its first line: "To sort i0(..) i1(..) i2(..) ".
    std::map<int, float> kBlend;
    int aiIndex[3] = {pkNode->GetActiveChild(), -1, -1};
    if (!rkTrace.empty())
    {
        std::sscanf(rkTrace.c_str(), "To sort %d(%*f) %d(%*f) %d", &aiIndex[0], &aiIndex[1],
            &aiIndex[2]);
    }
    for (int k = 0; k < 3; k++)
    {
        if (aiIndex[k] >= 0)
        {
            kBlend[aiIndex[k]] += afWeights[k];
        }
    }
    return kBlend;
}

std::string CullTraced(Wm4::Spatial* pkNode, const Wm4::Matrix3f& rkRotate)
{
    ::testing::internal::CaptureStdout();
    Cull(pkNode, rkRotate);
    return ::testing::internal::GetCapturedStdout();
}

TEST(GlassesIBRIntpNode, ViewsArePreparedForThreeTextures)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<IntpProbe> spkNode = new IntpProbe("view", "img", FiveAngles(), 5);
    const float* afW = spkNode->Weights();
    EXPECT_EQ(afW[0], 1.0f);
    EXPECT_EQ(afW[1], 0.0f);
    EXPECT_EQ(afW[2], 0.0f);
    EXPECT_EQ(afW[3], 0.0f);
    ASSERT_EQ(spkNode->GetQuantity(), 25);
    for (int i = 0; i < 25; i++)
    {
        Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkNode->GetChild(i));
        ASSERT_TRUE(pkGroup);
        EXPECT_EQ(pkGroup->GetName(), "IBR-" + std::to_string(i));
        Wm4::TriMesh* pkMesh = ViewOf(spkNode, i);
        ASSERT_TRUE(pkMesh);
        const Wm4::Attributes& rkAttr = pkMesh->VBuffer->GetAttributes();
        EXPECT_EQ(rkAttr.GetTChannels(1), 2);
        EXPECT_EQ(rkAttr.GetTChannels(2), 2);
        Wm4::ShaderEffect* pkEffect = Wm4::DynamicCast<Wm4::ShaderEffect>(pkMesh->GetEffect(0));
        ASSERT_TRUE(pkEffect);
        EXPECT_EQ(pkEffect->GetPShader(0)->GetShaderName(), "IBR3");
        EXPECT_EQ(pkEffect->GetVShader(0)->GetShaderName(), "IBR3");
        for (int k = 0; k < 3; k++)
        {
            ASSERT_TRUE(pkEffect->GetPTexture(0, k));
            EXPECT_EQ(pkEffect->GetPTexture(0, k)->GetName(), "img" + std::to_string(i));
        }
        // The program loads and has the weight constant.
        Wm4::PixelProgram* pkProgram = pkEffect->GetPProgram(0);
        ASSERT_TRUE(pkProgram);
        EXPECT_TRUE(pkProgram->GetUserConstant("kBarycenter"));
        // The view's blending state comes along.
        EXPECT_TRUE(pkMesh->GetGlobalState(Wm4::GlobalState::ALPHA));
    }

    // A view kept after its node is gone no longer reads the node's weights.
    Wm4::TriMeshPtr spkKept = ViewOf(spkNode, 3);
    Wm4::ShaderEffectPtr spkEffect = Wm4::DynamicCast<Wm4::ShaderEffect>(spkKept->GetEffect(0));
    EXPECT_EQ(spkEffect->GetPShader(0)->GetConnection("kBarycenter"), afW);
    spkNode = nullptr;
    EXPECT_FALSE(spkEffect->GetPShader(0)->GetConnection("kBarycenter"));
}

TEST(GlassesIBRIntpNode, OnAGridDirectionTheNearestViewIsDrawnAlone)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<IntpProbe> spkNode = new IntpProbe("view", "img", FiveAngles(), 5);
    Wm4::Pointer<SimpleIntpProbe> spkSimple = new SimpleIntpProbe("view", "img", 5, 10.0f);
    struct Case
    {
        float X, Z;
        int Index;
    };
    // The identity, and corners reached by clamping (exactly on the grid).
    for (const Case& rkCase : {Case{0.0f, 0.0f, 12}, Case{50.0f, 50.0f, 0},
             Case{-50.0f, -50.0f, 24}, Case{0.0f, -60.0f, 14}})
    {
        SCOPED_TRACE(rkCase.Index);
        std::string kTrace = CullTraced(spkNode, RotationXZY(rkCase.X, rkCase.Z));
        EXPECT_EQ(spkNode->GetActiveChild(), rkCase.Index);
        EXPECT_EQ(spkNode->Weights()[0], 1.0f);
        EXPECT_EQ(spkNode->Weights()[1], 0.0f);
        EXPECT_EQ(spkNode->Weights()[2], 0.0f);
        EXPECT_NE(kTrace.find("* S1\n"), std::string::npos) << kTrace;
        EXPECT_EQ(kTrace.find("* S2"), std::string::npos);
        EXPECT_EQ(kTrace.rfind("To sort " + std::to_string(rkCase.Index) + "(0) ", 0), 0u)
            << kTrace;

        std::string kSilent = CullTraced(spkSimple, RotationXZY(rkCase.X, rkCase.Z));
        EXPECT_TRUE(kSilent.empty());
        EXPECT_EQ(spkSimple->GetActiveChild(), rkCase.Index);
        EXPECT_NEAR(spkSimple->Weights()[0], 1.0f, 1e-5f);
        EXPECT_NEAR(spkSimple->Weights()[1], 0.0f, 1e-5f);
        EXPECT_NEAR(spkSimple->Weights()[2], 0.0f, 1e-5f);
    }
}

TEST(GlassesIBRIntpNode, WeightsSumToOneAndVaryContinuously)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<IntpProbe> spkNode = new IntpProbe("view", "img", FiveAngles(), 5);
    Wm4::Pointer<SimpleIntpProbe> spkSimple = new SimpleIntpProbe("view", "img", 5, 10.0f);

    // Sum 1, nothing negative, fourth weight 0, everywhere on a lattice.
    for (float fX = -25.0f; fX <= 25.0f; fX += 2.5f)
    {
        for (float fZ = -25.0f; fZ <= 25.0f; fZ += 2.5f)
        {
            SCOPED_TRACE(std::to_string(fX) + ", " + std::to_string(fZ));
            CullTraced(spkNode, RotationXZY(fX, fZ));
            CullTraced(spkSimple, RotationXZY(fX, fZ));
            for (const float* afW : {spkNode->Weights(), spkSimple->Weights()})
            {
                EXPECT_NEAR(afW[0] + afW[1] + afW[2], 1.0f, 1e-5f);
                EXPECT_GE(afW[0], 0.0f);
                EXPECT_GE(afW[1], 0.0f);
                EXPECT_GE(afW[2], 0.0f);
                EXPECT_EQ(afW[3], 0.0f);
            }
        }
    }

    // A head turning from the grid direction of view 12 to that of view 11:
    // from all of view 12 to all of view 11, half of each half way. While
    // the three nearest views stay the same (in any order, so across the
    // swap of the nearest two half way) the weights change in small steps
    // only. Near a grid direction the blend is steep (the next row's views
    // lie close in the x-z plane); the steps are fine enough to tell steep
    // from a jump. Where another view enters the three nearest, the blend
    // of the three nearest jumps by design; that is not measured here.
    std::map<int, float> kLast;
    float fLargestStep = 0.0f;
    const int iSteps = 2000;
    for (int iStep = 0; iStep <= iSteps; iStep++)
    {
        const float fZ = 10.0f * iStep / iSteps;
        std::string kTrace = CullTraced(spkNode, RotationXZY(0.0f, fZ));
        std::map<int, float> kBlend = BlendOf(spkNode, spkNode->Weights(), kTrace);
        bool bSameViews = kBlend.size() == kLast.size();
        for (const auto& rkEntry : kBlend)
        {
            bSameViews = bSameViews && kLast.count(rkEntry.first) > 0;
        }
        if (iStep > 0 && bSameViews)
        {
            for (const auto& rkEntry : kBlend)
            {
                fLargestStep =
                    std::max(fLargestStep, std::fabs(rkEntry.second - kLast[rkEntry.first]));
            }
        }
        kLast = kBlend;
        if (iStep == 0)
        {
            EXPECT_NEAR(kBlend[12], 1.0f, 1e-5f);
        }
        if (iStep == iSteps)
        {
            EXPECT_NEAR(kBlend[11], 1.0f, 1e-5f);
        }
        if (iStep == iSteps / 2)
        {
            EXPECT_NEAR(kBlend[11], 0.5f, 0.02f);
            EXPECT_NEAR(kBlend[12], 0.5f, 0.02f);
        }
    }
    EXPECT_LT(fLargestStep, 0.03f);
}

TEST(GlassesIBRIntpNode, TriangleFacingTheOriginFallsBackToTwoViews)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<IntpProbe> spkNode = new IntpProbe("view", "img", FiveAngles(), 5);
    // Between views 12 (y 0) and 11 (y 10), nearer 12: the three nearest are
    // 12, 11 and 7 (7 and 17 tie; the lower index comes first), a triangle
    // whose normal points to the origin.
    std::string kTrace = CullTraced(spkNode, RotationXZY(0.0f, 3.0f));
    EXPECT_NE(kTrace.find("To sort 12("), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find(") 11("), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find(") 7("), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find("* S2\n"), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find("kV(7) "), std::string::npos) << kTrace;
    const float fD = Wm4::Mathf::DEG_TO_RAD;
    // P and the tips in the x-z plane.
    const float fE0 = std::hypot(std::sin(3.0f * fD), std::cos(3.0f * fD) - 1.0f);
    const float fE1 = std::hypot(std::sin(3.0f * fD) - std::sin(10.0f * fD),
        std::cos(3.0f * fD) - std::cos(10.0f * fD));
    const float* afW = spkNode->Weights();
    EXPECT_NEAR(afW[0], fE1 / (fE0 + fE1), 1e-5f);
    EXPECT_NEAR(afW[1], fE0 / (fE0 + fE1), 1e-5f);
    EXPECT_EQ(afW[2], 0.0f);
    EXPECT_NE(kTrace.find("A="), std::string::npos);
    EXPECT_NE(kTrace.find(" S=1\n"), std::string::npos) << kTrace;

    // The active view now carries views 11 and 7 in its extra sets.
    Wm4::TriMesh* pkActive = ViewOf(spkNode, 12);
    Wm4::Texture* pkSecond = MeshTexture(pkActive, 1);
    Wm4::Texture* pkThird = MeshTexture(pkActive, 2);
    ASSERT_TRUE(pkSecond && pkThird);
    EXPECT_EQ(pkSecond->GetName(), "img11");
    EXPECT_EQ(pkThird->GetName(), "img7");
    EXPECT_EQ(MeshTexture(pkActive, 0)->GetName(), "img12");
    for (int v = 0; v < 4; v++)
    {
        EXPECT_EQ(pkActive->VBuffer->TCoord2(1, v), ViewOf(spkNode, 11)->VBuffer->TCoord2(0, v));
    }
}

TEST(GlassesIBRIntpNode, OddViewsAndSmallGridsNeverReadOutside)
{
    ViewSet kSet(3, 3);
    // View 1 has more vertices than the others, view 4 is a plain node, the
    // model of view 5 and the image of view 3 are missing.
    Wm4::TriMeshPtr spkLarge = MakeQuad(0.5f, 5);
    ASSERT_TRUE(SaveModel(spkLarge, kSet.File("view1.wmof")));
    Wm4::NodePtr spkPlain = new Wm4::Node;
    ASSERT_TRUE(SaveModel(spkPlain, kSet.File("view4.wmof")));
    kSet.Remove("view5.wmof");
    kSet.Remove("img3.wmif");
    LogCapture kLog;
    Wm4::Pointer<IntpProbe> spkNode =
        new IntpProbe("view", "img", "shadow", "simg", FiveAngles() + 1, 3);
    EXPECT_TRUE(kLog->Has(3, "Fail to load file view5"));
    EXPECT_TRUE(kLog->Has(3, "Fail to load image img3"));
    ASSERT_EQ(spkNode->GetQuantity(), 9);
    for (float fX = -15.0f; fX <= 15.0f; fX += 3.0f)
    {
        for (float fZ = -15.0f; fZ <= 15.0f; fZ += 3.0f)
        {
            CullTraced(spkNode, RotationXZY(fX, fZ));
            const float* afW = spkNode->Weights();
            EXPECT_NEAR(afW[0] + afW[1] + afW[2], 1.0f, 1e-5f);
        }
    }
    // The larger view copied only the vertices it has into the smaller.
    CullTraced(spkNode, RotationXZY(10.0f, 4.0f));
    EXPECT_EQ(spkNode->GetActiveChild(), 1);

    // Fewer than three directions.
    const float fZero = 0.0f;
    const float afTwo[2] = {-10.0f, 10.0f};
    Wm4::Pointer<IntpProbe> spkOne = new IntpProbe("view", "img", &fZero, 1);
    Wm4::Pointer<IntpProbe> spkTwo = new IntpProbe("view", "img", &fZero, 1, afTwo, 2);
    Wm4::Pointer<SimpleIntpProbe> spkSimpleOne = new SimpleIntpProbe("view", "img", 1, 10.0f);
    for (float fZ : {-20.0f, -3.0f, 0.0f, 4.0f, 30.0f})
    {
        CullTraced(spkOne, RotationXZY(0.0f, fZ));
        EXPECT_EQ(spkOne->GetActiveChild(), 0);
        EXPECT_EQ(spkOne->Weights()[0], 1.0f);
        CullTraced(spkTwo, RotationXZY(0.0f, fZ));
        const float* afW = spkTwo->Weights();
        EXPECT_NEAR(afW[0] + afW[1] + afW[2], 1.0f, 1e-5f);
        EXPECT_GE(afW[0], 0.5f - 1e-5f);
        CullTraced(spkSimpleOne, RotationXZY(0.0f, fZ));
        EXPECT_EQ(spkSimpleOne->Weights()[0], 1.0f);
    }
    // No directions at all.
    Wm4::Pointer<IntpProbe> spkNone = new IntpProbe("view", "img", &fZero, 0);
    CullTraced(spkNone, Wm4::Matrix3f::IDENTITY);
    EXPECT_EQ(spkNone->GetActiveChild(), -1);
}

}
