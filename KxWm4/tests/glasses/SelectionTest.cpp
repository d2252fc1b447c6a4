// The selecting glasses nodes: views built from the generated files, child
// naming, the direction list, clamping, the probe direction and the view
// chosen at every cull.
#include "GlassesTestSupport.h"

#include "KxImageCodec.h"

#include "Wm4AlphaState.h"
#include "Wm4Memory.h"

namespace
{

using namespace KxGlassesTest;

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

struct RotationCase
{
    const char* Label;
    float X, Z, Y;  // degrees, X-Z-Y Euler angles of the node's rotation
    int Expected;   // index row * 5 + col
};

// Rows: x = +20, +10, 0, -10, -20; columns: y = +20 .. -20.
const RotationCase s_akCases[] = {
    {"identity: centre view", 0.0f, 0.0f, 0.0f, 12},
    {"top-left grid direction", 20.0f, 20.0f, 0.0f, 0},
    {"bottom-right grid direction", -20.0f, -20.0f, 0.0f, 24},
    {"between rows, nearer row 1", 14.0f, 0.0f, 0.0f, 7},
    {"between rows, nearer row 0", 16.0f, 0.0f, 0.0f, 2},
    {"between columns, nearer column 3", 0.0f, -13.0f, 0.0f, 13},
    {"mixed cell", 10.0f, -10.0f, 0.0f, 8},
    {"x beyond the table clamps to row 0", 60.0f, 0.0f, 0.0f, 2},
    {"x below the table clamps to row 4", -80.0f, 4.0f, 0.0f, 22},
    {"z beyond both edges clamps to a corner", 45.0f, -70.0f, 0.0f, 4},
    {"upside down clamps, never -1", 170.0f, 0.0f, 0.0f, 2},
    {"z near the pole", 0.0f, 89.0f, 0.0f, 10},
    // The Z Euler angle stands in for the grid's y angle: a turn about the
    // last (y) axis of the decomposition does not change the view.
    {"probe ignores the Y Euler angle", 0.0f, 0.0f, 35.0f, 12},
    {"probe ignores Y with a tilt", -10.0f, 10.0f, -40.0f, 16},
};

TEST(GlassesIBRNode, SelectsTheNearestViewForEveryRotation)
{
    ViewSet kSet(5, 5);
    KxWm4::GlassesIBRNodePtr spkNode =
        new KxWm4::GlassesIBRNode("view", "img", FiveAngles(), 5);
    KxWm4::SimpleGlassesIBRNodePtr spkSimple =
        new KxWm4::SimpleGlassesIBRNode("view", "img", 5, 10.0f);
    KxWm4::DynamicGlassesIBRNodePtr spkDynamic =
        new KxWm4::DynamicGlassesIBRNode("view", "img", FiveAngles(), 5);
    ASSERT_EQ(spkNode->GetQuantity(), 25);
    for (const RotationCase& rkCase : s_akCases)
    {
        SCOPED_TRACE(rkCase.Label);
        const Wm4::Matrix3f kRotate = RotationXZY(rkCase.X, rkCase.Z, rkCase.Y);
        Cull(spkNode, kRotate);
        EXPECT_EQ(spkNode->GetActiveChild(), rkCase.Expected);
        Cull(spkSimple, kRotate);
        EXPECT_EQ(spkSimple->GetActiveChild(), rkCase.Expected);
        Cull(spkDynamic, kRotate);
        EXPECT_EQ(spkDynamic->GetActiveChild(), rkCase.Expected);
    }
    // The pose is the unclamped decomposition.
    Cull(spkNode, RotationXZY(60.0f, -30.0f, 10.0f));
    EXPECT_NEAR(spkNode->GetPose().X(), 60.0f * Wm4::Mathf::DEG_TO_RAD, 1e-5f);
    EXPECT_NEAR(spkNode->GetPose().Y(), -30.0f * Wm4::Mathf::DEG_TO_RAD, 1e-5f);
}

TEST(GlassesIBRNode, BuildsNamedViewsAndTablesFromEveryConstructorForm)
{
    ViewSet kSet(3, 4);
    LogCapture kLog;
    // Ascending lists: row 0 and column 0 get the largest angles.
    const float afX[3] = {-10.0f, 0.0f, 10.0f};
    const float afY[4] = {-15.0f, -5.0f, 5.0f, 15.0f};
    KxWm4::GlassesIBRNodePtr spkLists = new KxWm4::GlassesIBRNode("view", "img", afX, 3, afY, 4);
    ASSERT_EQ(spkLists->GetNbRows(), 3);
    ASSERT_EQ(spkLists->GetNbCols(), 4);
    const float fD = Wm4::Mathf::DEG_TO_RAD;
    EXPECT_FLOAT_EQ(spkLists->GetXMax(), 10.0f * fD);
    EXPECT_FLOAT_EQ(spkLists->GetXMin(), -10.0f * fD);
    EXPECT_FLOAT_EQ(spkLists->GetYMax(), 15.0f * fD);
    EXPECT_FLOAT_EQ(spkLists->GetYMin(), -15.0f * fD);
    EXPECT_FLOAT_EQ(spkLists->GetAngles(1, 2).X(), 0.0f);
    EXPECT_FLOAT_EQ(spkLists->GetAngles(1, 2).Y(), -5.0f * fD);
    // Outside the table: a zero pair, no read.
    EXPECT_FLOAT_EQ(spkLists->GetAngles(3, 0).X(), 0.0f);
    EXPECT_FLOAT_EQ(spkLists->GetAngles(-1, 9).Y(), 0.0f);

    // The same grid as a row-pointer table whose rows are separate blocks.
    std::vector<std::vector<Wm4::Vector2f>> kRows(3);
    std::vector<Wm4::Vector2f*> kPointers;
    for (int r = 0; r < 3; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            kRows[r].push_back(Wm4::Vector2f(afX[2 - r], afY[3 - c]));
        }
        kPointers.push_back(kRows[r].data());
    }
    KxWm4::GlassesIBRNodePtr spkTable =
        new KxWm4::GlassesIBRNode("view", "img", kPointers.data(), 4, 3);
    for (int r = 0; r < 3; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            EXPECT_EQ(spkTable->GetAngles(r, c), spkLists->GetAngles(r, c));
        }
    }

    // Names "IBR-<i>" without leading zeros; each view textured from its
    // own image, blended with the default factors.
    for (int i = 0; i < 12; i++)
    {
        Wm4::Spatial* pkView = spkTable->GetChild(i);
        ASSERT_TRUE(pkView);
        EXPECT_EQ(pkView->GetName(), "IBR-" + std::to_string(i));
        Wm4::Texture* pkTexture = MeshTexture(pkView);
        ASSERT_TRUE(pkTexture);
        EXPECT_EQ(pkTexture->GetName(), "img" + std::to_string(i));
        EXPECT_EQ(pkTexture->GetWrapType(0), Wm4::Texture::CLAMP_EDGE);
        Wm4::AlphaState* pkAlpha = Wm4::DynamicCast<Wm4::AlphaState>(
            pkView->GetGlobalState(Wm4::GlobalState::ALPHA));
        ASSERT_TRUE(pkAlpha);
        EXPECT_TRUE(pkAlpha->BlendEnabled);
        EXPECT_EQ(pkAlpha->SrcBlend, Wm4::AlphaState::SBF_SRC_ALPHA);
    }
    EXPECT_EQ(kLog->Count(3, "Fail to load"), 0) << kLog->Dump();

    // Four prefixes: a group per view, shadow first, drawn early and
    // multiplying what lies behind it.
    KxWm4::GlassesIBRNodePtr spkShadowed =
        new KxWm4::GlassesIBRNode("view", "img", "shadow", "simg", afX, 3, afY, 4);
    Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkShadowed->GetChild(10));
    ASSERT_TRUE(pkGroup);
    EXPECT_EQ(pkGroup->GetName(), "IBR-10");
    ASSERT_EQ(pkGroup->GetQuantity(), 2);
    Wm4::Spatial* pkShadow = pkGroup->GetChild(0);
    EXPECT_EQ(MeshTexture(pkShadow)->GetName(), "simg10");
    EXPECT_EQ(MeshTexture(pkGroup->GetChild(1))->GetName(), "img10");
    EXPECT_EQ(pkShadow->GetDrawLayer(), Wm4::Spatial::DL_EARLY);
    Wm4::AlphaState* pkShadowAlpha = Wm4::DynamicCast<Wm4::AlphaState>(
        pkShadow->GetGlobalState(Wm4::GlobalState::ALPHA));
    ASSERT_TRUE(pkShadowAlpha);
    EXPECT_EQ(pkShadowAlpha->SrcBlend, Wm4::AlphaState::SBF_ZERO);
    EXPECT_EQ(pkShadowAlpha->DstBlend, Wm4::AlphaState::DBF_SRC_COLOR);
}

TEST(GlassesIBRNode, GridEdgeCases)
{
    ViewSet kSet(4, 4);
    // dim 4: rows at +2a, +a, 0, -a; the clamp allows +-2a.
    KxWm4::SimpleGlassesIBRNodePtr spkFour =
        new KxWm4::SimpleGlassesIBRNode("view", "img", 4, 10.0f);
    Cull(spkFour, Wm4::Matrix3f::IDENTITY);
    EXPECT_EQ(spkFour->GetActiveChild(), 2 * 4 + 2);
    Cull(spkFour, RotationXZY(35.0f, 35.0f));
    EXPECT_EQ(spkFour->GetActiveChild(), 0);
    Cull(spkFour, RotationXZY(-50.0f, -50.0f));
    EXPECT_EQ(spkFour->GetActiveChild(), 15);

    // A single view is always selected.
    const float fZero = 0.0f;
    KxWm4::GlassesIBRNodePtr spkOne = new KxWm4::GlassesIBRNode("view", "img", &fZero, 1);
    for (float fAngle : {-70.0f, 0.0f, 33.0f})
    {
        Cull(spkOne, RotationXZY(fAngle, -fAngle));
        EXPECT_EQ(spkOne->GetActiveChild(), 0);
    }

    // Two directions at exactly the same distance: the lower index.
    const float afY[2] = {-10.0f, 10.0f};
    KxWm4::GlassesIBRNodePtr spkTie =
        new KxWm4::GlassesIBRNode("view", "img", &fZero, 1, afY, 2);
    Cull(spkTie, Wm4::Matrix3f::IDENTITY);
    EXPECT_EQ(spkTie->GetActiveChild(), 0);
}

TEST(GlassesIBRNode, BadInputIsLoggedAndNeverCrashes)
{
    ViewSet kSet(5, 5);
    kSet.Remove("view3.wmof");
    kSet.Remove("img5.wmif");
    kSet.Remove("shadow7.wmof");
    {
        LogCapture kLog;
        KxWm4::GlassesIBRNodePtr spkNode =
            new KxWm4::GlassesIBRNode("view", "img", FiveAngles(), 5);
        EXPECT_TRUE(kLog->Has(3, "Fail to load file view3")) << kLog->Dump();
        EXPECT_TRUE(kLog->Has(3, "Fail to load image img5")) << kLog->Dump();
        // The slot of a missing model stays empty: child i is still view i.
        EXPECT_FALSE(spkNode->GetChild(3));
        EXPECT_EQ(spkNode->GetChild(4)->GetName(), "IBR-4");
        // A missing image: the model untextured, without blending.
        ASSERT_TRUE(spkNode->GetChild(5));
        EXPECT_EQ(spkNode->GetChild(5)->GetEffectQuantity(), 0);
        EXPECT_FALSE(spkNode->GetChild(5)->GetGlobalState(Wm4::GlobalState::ALPHA));
        // The fallback picture of the codec is never used as a view image.
        EXPECT_FALSE(KxWm4::ImageCodec::IsDefaultImageInUsed());
        // Selecting the empty slot draws nothing and does not fail.
        Cull(spkNode, RotationXZY(20.0f, -10.0f));
        EXPECT_EQ(spkNode->GetActiveChild(), 3);

        KxWm4::GlassesIBRNodePtr spkShadowed =
            new KxWm4::GlassesIBRNode("view", "img", "shadow", "simg", FiveAngles(), 5);
        Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkShadowed->GetChild(3));
        ASSERT_TRUE(pkGroup);
        EXPECT_EQ(pkGroup->GetUsed(), 1);  // the shadow alone
        pkGroup = Wm4::DynamicCast<Wm4::Node>(spkShadowed->GetChild(7));
        ASSERT_TRUE(pkGroup);
        EXPECT_EQ(pkGroup->GetUsed(), 1);  // the view alone
    }

    // Empty grids have no directions: nothing is read, -1 is chosen.
    const float fZero = 0.0f;
    std::vector<Wm4::SpatialPtr> kEmpty = {
        new KxWm4::GlassesIBRNode("view", "img", FiveAngles(), 0),
        new KxWm4::GlassesIBRNode("view", "img", &fZero, 1, &fZero, 0),
        new KxWm4::GlassesIBRNode("view", "img", nullptr, 3, 3),
        new KxWm4::GlassesIBRNode("view", "img", (const float*)nullptr, 3),
        new KxWm4::SimpleGlassesIBRNode("view", "img", 0, 10.0f),
        new KxWm4::SimpleGlassesIBRNode("view", "img", -2, 10.0f),
        new KxWm4::DynamicGlassesIBRNode("view", "img", FiveAngles(), 0),
    };
    for (Wm4::Spatial* pkNode : kEmpty)
    {
        SCOPED_TRACE(pkNode->GetType().GetName());
        Cull(pkNode, RotationXZY(5.0f, 5.0f));
        EXPECT_EQ(Wm4::StaticCast<Wm4::SwitchNode>(pkNode)->GetActiveChild(), -1);
        EXPECT_EQ(Wm4::StaticCast<Wm4::Node>(pkNode)->GetQuantity(), 0);
    }
    KxWm4::GlassesIBRNodePtr spkEmpty = new KxWm4::GlassesIBRNode("view", "img", FiveAngles(), 0);
    EXPECT_EQ(spkEmpty->GetXMin(), 0.0f);
    EXPECT_EQ(spkEmpty->GetYMax(), 0.0f);

    // No file at all: every view is logged, the node culls without children.
    LogCapture kLog;
    KxWm4::GlassesIBRNodePtr spkNothing =
        new KxWm4::GlassesIBRNode("missing", "missing", FiveAngles(), 5);
    EXPECT_EQ(kLog->Count(3, "Fail to load file missing"), 25);
    EXPECT_EQ(spkNothing->GetUsed(), 0);
    Cull(spkNothing, Wm4::Matrix3f::IDENTITY);
    EXPECT_EQ(spkNothing->GetActiveChild(), 12);
}

}
