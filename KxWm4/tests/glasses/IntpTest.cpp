// The interpolating glasses nodes: prepared three-texture meshes, the
// neighbours loaded into the active view and the blend weights.
#include "GlassesTestSupport.h"

#include <cmath>
#include <iostream>
#include <map>
#include <sstream>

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

// Keeps the angle node's trace (written to std::cout) out of the test's
// output while it lives; the test's own messages still show.
class QuietTrace
{
public:
    QuietTrace() : m_pkOld(std::cout.rdbuf(m_kSink.rdbuf())) {}
    ~QuietTrace() { std::cout.rdbuf(m_pkOld); }
    QuietTrace(const QuietTrace&) = delete;
    QuietTrace& operator=(const QuietTrace&) = delete;

private:
    std::ostringstream m_kSink;
    std::streambuf* m_pkOld;
};

// Per view index, the weight the last selection gave it, read from what the
// active view draws: its three textures (named "img<i>") and the weights.
std::map<int, float> DrawnBlend(Wm4::SwitchNode* pkNode, const float* afWeights)
{
    std::map<int, float> kBlend;
    Wm4::TriMesh* pkActive = ViewOf(pkNode, pkNode->GetActiveChild());
    for (int k = 0; k < 3; k++)
    {
        Wm4::Texture* pkTexture = MeshTexture(pkActive, k);
        if (pkTexture && afWeights[k] != 0.0f)
        {
            kBlend[std::stoi(pkTexture->GetName().substr(3))] += afWeights[k];
        }
    }
    return kBlend;
}

// The two interpolating kinds over the 5 x 5 set, 10 degrees apart: row r
// has the x angle 20 - 10 r, column c the y angle 20 - 10 c, view r * 5 + c.
struct BlendingNodes
{
    BlendingNodes()
        : Angle(new IntpProbe("view", "img", FiveAngles(), 5)),
          Simple(new SimpleIntpProbe("view", "img", 5, 10.0f))
    {
    }

    // The drawn blend of each kind at the head angles (degrees). The angle
    // node's trace goes to standard output (captured by the caller).
    std::vector<std::map<int, float>> At(float fX, float fZ)
    {
        Cull(Angle, RotationXZY(fX, fZ));
        Cull(Simple, RotationXZY(fX, fZ));
        return {DrawnBlend(Angle, Angle->Weights()), DrawnBlend(Simple, Simple->Weights())};
    }

    Wm4::Pointer<IntpProbe> Angle;
    Wm4::Pointer<SimpleIntpProbe> Simple;
};

Wm4::Vector2f GridAngles(int iView)
{
    return Wm4::Vector2f(20.0f - 10.0f * (iView / 5), 20.0f - 10.0f * (iView % 5));
}

TEST(GlassesIBRIntpNode, BlendOnBesideAndBetweenGridDirections)
{
    ViewSet kSet(5, 5);
    BlendingNodes kNodes;
    struct Case
    {
        float X, Z;
        // The view that must dominate, and its least weight; -1: a blend.
        int View;
        float Least;
    };
    std::vector<Case> kCases;
    for (int iView = 0; iView < 25; iView++)
    {
        const Wm4::Vector2f kAt = GridAngles(iView);
        // On the view's own direction: that view alone.
        kCases.push_back({kAt.X(), kAt.Y(), iView, 0.9999f});
        // Beside it, inside the grid: still nearly that view alone (a step
        // of d degrees moves at most 2 d / 10 of the weight).
        for (float fStep : {0.01f, 0.1f})
        {
            for (const float* afDir : {(const float[2]){1, 0}, (const float[2]){0, 1},
                     (const float[2]){-1, 0}, (const float[2]){0, -1}, (const float[2]){1, 1},
                     (const float[2]){-1, 1}})
            {
                const float fX = kAt.X() + fStep * afDir[0];
                const float fZ = kAt.Y() + fStep * afDir[1];
                if (std::fabs(fX) <= 20.0f && std::fabs(fZ) <= 20.0f)
                {
                    kCases.push_back({fX, fZ, iView, 1.0f - 0.2f * fStep - 1e-4f});
                }
            }
        }
    }
    // Between directions: half way along rows, columns and across ties of
    // the rows above and below the horizon, and inside cells.
    for (float fX : {15.0f, 5.0f, -5.0f, 0.0f, -15.0f})
    {
        for (float fZ : {15.0f, 5.0f, 0.0f, -3.0f, -12.5f})
        {
            kCases.push_back({fX, fZ, -1, 0.0f});
        }
    }
    QuietTrace kQuiet;
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(std::to_string(rkCase.X) + ", " + std::to_string(rkCase.Z));
        int iKind = 0;
        for (const std::map<int, float>& rkBlend : kNodes.At(rkCase.X, rkCase.Z))
        {
            SCOPED_TRACE(iKind++ == 0 ? "angle table" : "grid");
            // The blend reproduces the head's angles from the views' angles
            // (barycentric weights), from views of the cell around them.
            float fSum = 0.0f;
            Wm4::Vector2f kMean = Wm4::Vector2f::ZERO;
            for (const auto& rkEntry : rkBlend)
            {
                EXPECT_GT(rkEntry.second, 0.0f);
                const Wm4::Vector2f kAt = GridAngles(rkEntry.first);
                if (rkEntry.second > 1e-4f)  // not a rounding remainder
                {
                    EXPECT_LT(std::fabs(kAt.X() - rkCase.X), 10.0f) << rkEntry.first;
                    EXPECT_LT(std::fabs(kAt.Y() - rkCase.Z), 10.0f) << rkEntry.first;
                }
                fSum += rkEntry.second;
                kMean += rkEntry.second * kAt;
            }
            EXPECT_NEAR(fSum, 1.0f, 1e-5f);
            EXPECT_NEAR(kMean.X(), rkCase.X, 2e-3f);
            EXPECT_NEAR(kMean.Y(), rkCase.Z, 2e-3f);
            if (rkCase.View >= 0)
            {
                EXPECT_GE(rkBlend.count(rkCase.View) ? rkBlend.at(rkCase.View) : 0.0f,
                    rkCase.Least)
                    << "view " << rkCase.View;
            }
        }
        if (rkCase.View >= 0)
        {
            EXPECT_EQ(kNodes.Angle->GetActiveChild(), rkCase.View);
            EXPECT_EQ(kNodes.Simple->GetActiveChild(), rkCase.View);
        }
    }
}

TEST(GlassesIBRIntpNode, WeightsChangeInSmallStepsAcrossRowsAndTies)
{
    ViewSet kSet(5, 5);
    BlendingNodes kNodes;
    // Head turns in steps of 0.01 degrees, out past the grid's edge: along
    // a row, along the tie between two rows (X = 5) and two columns
    // (Z = 5, crossing the horizon), and diagonally.
    struct Sweep
    {
        float X0, Z0, X1, Z1;
    };
    for (const Sweep& rkSweep : {Sweep{0.0f, -25.0f, 0.0f, 25.0f}, Sweep{5.0f, -25.0f, 5.0f, 25.0f},
             Sweep{-25.0f, 5.0f, 25.0f, 5.0f}, Sweep{-25.0f, -25.0f, 25.0f, 25.0f},
             Sweep{-15.0f, 12.0f, 15.0f, -3.0f}})
    {
        SCOPED_TRACE(std::to_string(rkSweep.X0) + ", " + std::to_string(rkSweep.Z0) + " to "
            + std::to_string(rkSweep.X1) + ", " + std::to_string(rkSweep.Z1));
        const float fLength = std::hypot(rkSweep.X1 - rkSweep.X0, rkSweep.Z1 - rkSweep.Z0);
        const int iSteps = (int)std::lround(fLength / 0.01f);
        std::vector<std::map<int, float>> kLast;
        float afLargest[2] = {0.0f, 0.0f};
        QuietTrace kQuiet;
        for (int iStep = 0; iStep <= iSteps; iStep++)
        {
            const float fT = (float)iStep / iSteps;
            std::vector<std::map<int, float>> kNow =
                kNodes.At(rkSweep.X0 + fT * (rkSweep.X1 - rkSweep.X0),
                    rkSweep.Z0 + fT * (rkSweep.Z1 - rkSweep.Z0));
            for (int iKind = 0; iKind < 2 && iStep > 0; iKind++)
            {
                // Every view's weight, also of views that enter or leave.
                std::map<int, float> kBoth = kNow[iKind];
                for (const auto& rkEntry : kLast[iKind])
                {
                    kBoth[rkEntry.first] += 0.0f;
                }
                for (const auto& rkEntry : kBoth)
                {
                    const float fBefore =
                        kLast[iKind].count(rkEntry.first) ? kLast[iKind][rkEntry.first] : 0.0f;
                    afLargest[iKind] =
                        std::max(afLargest[iKind], std::fabs(rkEntry.second - fBefore));
                }
            }
            kLast = kNow;
        }
        EXPECT_LE(afLargest[0], 0.05f) << "angle table";
        EXPECT_LE(afLargest[1], 0.05f) << "grid";
    }
}

TEST(GlassesIBRIntpNode, TheTrianglesOtherViewsAreLoadedIntoTheActiveView)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<IntpProbe> spkNode = new IntpProbe("view", "img", FiveAngles(), 5);
    // Between views 12 (y 0) and 11 (y 10), nearer 12: on the edge of two
    // triangles, view 12 weighs 0.7, view 11 0.3 and the third corner 0.
    std::string kTrace = CullTraced(spkNode, RotationXZY(0.0f, 3.0f));
    EXPECT_EQ(kTrace.rfind("To sort 12(", 0), 0u) << kTrace;
    EXPECT_NE(kTrace.find(") 11("), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find("* S2\n"), std::string::npos) << kTrace;
    EXPECT_NE(kTrace.find("kV(11) "), std::string::npos) << kTrace;
    const float* afW = spkNode->Weights();
    EXPECT_NEAR(afW[0], 0.7f, 1e-5f);
    EXPECT_NEAR(afW[1], 0.3f, 1e-5f);
    EXPECT_NEAR(afW[2], 0.0f, 1e-5f);
    EXPECT_NE(kTrace.find("A="), std::string::npos);
    EXPECT_NE(kTrace.find(" S=1\n"), std::string::npos) << kTrace;

    // The active view now carries view 11 in its second set and texture,
    // and a corner of a neighbouring row in its third.
    Wm4::TriMesh* pkActive = ViewOf(spkNode, 12);
    Wm4::Texture* pkSecond = MeshTexture(pkActive, 1);
    Wm4::Texture* pkThird = MeshTexture(pkActive, 2);
    ASSERT_TRUE(pkSecond && pkThird);
    EXPECT_EQ(pkSecond->GetName(), "img11");
    EXPECT_TRUE(pkThird->GetName() == "img6" || pkThird->GetName() == "img17")
        << pkThird->GetName();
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
