// Streams of the five glasses nodes: round trips, dumps, factories, and
// damaged or hostile streams and view files.
#include "GlassesTestSupport.h"

#include "Wm4NullRenderer.h"
#include "Wm4StringTree.h"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace
{

using namespace KxGlassesTest;

// gtest takes ownership of the environment and runs it around all tests; the constant exists only
// so the registration runs during static initialization.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// One node of each class over the 3 x 3 set (every other with shadows).
std::vector<Wm4::SwitchNodePtr> MakeAllNodes()
{
    // Five nodes in a fixed order, three of them also given the "shadow" and "simg" names. Callers
    // loop over the returned temporary in a range-for, which keeps the vector and the smart
    // pointers that own the nodes alive for the whole loop.
    return {
        new KxWm4::GlassesIBRNode("view", "img", ThreeAngles(), 3),
        new KxWm4::SimpleGlassesIBRNode("view", "img", "shadow", "simg", 3, 10.0f),
        new KxWm4::GlassesIBRIntpNode("view", "img", "shadow", "simg", ThreeAngles(), 3),
        new KxWm4::SimpleGlassesIBRIntpNode("view", "img", 3, 10.0f),
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", ThreeAngles(), 3),
    };
}

// Angle pairs passed to RotationXZY. The round trip and the not-a-number checks cull at every
// pair, so a selection difference at any of them shows up.
const float s_aafRotations[][2] = {
    {0.0f, 0.0f}, {10.0f, 10.0f}, {-7.0f, 4.0f}, {40.0f, -3.0f}, {-2.0f, -30.0f}, {6.0f, 6.0f}};

// Flattens the object's string tree into text, depth first: each tree's own strings, then its
// children in order.
std::string Dump(Wm4::Object* pkObject)
{
    // SaveStrings hands over a tree that unique_ptr deletes when Dump returns.
    std::unique_ptr<Wm4::StringTree> spkTree(pkObject->SaveStrings());
    std::string kText;
    // The walk is a std::function captured by reference so the lambda can call itself for the
    // children.
    std::function<void(Wm4::StringTree*)> kWalk = [&](Wm4::StringTree* pkTree)
    {
        for (int i = 0; i < pkTree->GetStringQuantity(); i++)
        {
            // Object ids are fresh after a load, the shared textures of
            // the dynamic node are made again under new unique names.
            const std::string kLine = pkTree->GetString(i);
            // rfind with position 0 is a prefix test, so only lines starting with "id =" are
            // dropped, along with any line naming IBRDTexture.
            if (kLine.rfind("id =", 0) != 0 && kLine.find("IBRDTexture") == std::string::npos)
            {
                kText += kLine + "\n";
            }
        }
        for (int i = 0; i < pkTree->GetChildQuantity(); i++)
        {
            kWalk(pkTree->GetChild(i));
        }
    };
    kWalk(spkTree.get());
    return kText;
}

// For each class: the type name, factory and base are checked, then the node is saved and loaded,
// and the copy must match in child names, view selection, re-saved size and dump.
TEST(GlassesNodeStreams, AllFiveClassesRoundTrip)
{
    // Built before the nodes so the 3 x 3 set they are made from is in place.
    ViewSet kSet(3, 3);
    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    for (Wm4::SwitchNode* pkNode : MakeAllNodes())
    {
        const std::string kType = pkNode->GetType().GetName();
        SCOPED_TRACE(kType);
        // A result of 0 means the type name starts with "KxWm4.".
        EXPECT_EQ(kType.rfind("KxWm4.", 0), 0u);
        // Without a registered factory for this name, LoadObject could not rebuild the class from
        // the stream.
        EXPECT_TRUE(Wm4::Object::FindFactory(kType));
        EXPECT_TRUE(pkNode->GetType().IsDerived(Wm4::SwitchNode::TYPE));
        std::vector<char> kBytes = SaveObject(pkNode);
        ASSERT_FALSE(kBytes.empty());
        // Saving keeps the views drawable.
        for (int i = 0; i < 9; i++)
        {
            ASSERT_TRUE(ViewOf(pkNode, i));
            EXPECT_GE(ViewOf(pkNode, i)->GetEffectQuantity(), 1);
        }
        Wm4::SwitchNodePtr spkLoaded =
            Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBytes).Get());
        ASSERT_TRUE(spkLoaded);
        EXPECT_EQ(spkLoaded->GetType().GetName(), kType);
        ASSERT_EQ(spkLoaded->GetQuantity(), 9);
        for (int i = 0; i < 9; i++)
        {
            // Children keep their names "IBR-0" through "IBR-8" in index order.
            EXPECT_EQ(spkLoaded->GetChild(i)->GetName(), "IBR-" + std::to_string(i));
        }
        // The same directions: the same view for every rotation.
        for (const float* afRotation : s_aafRotations)
        {
            const Wm4::Matrix3f kRotate = RotationXZY(afRotation[0], afRotation[1]);
            ::testing::internal::CaptureStdout();
            // Culling prints traces, so stdout is captured and thrown away; both nodes get the
            // same rotation and camera.
            Cull(pkNode, kRotate, spkCamera);
            Cull(spkLoaded, kRotate, spkCamera);
            ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(spkLoaded->GetActiveChild(), pkNode->GetActiveChild());
        }
        // Saved again, the stream is the same size (nothing lost, nothing
        // added by the rebuilt parts).
        EXPECT_EQ(SaveObject(spkLoaded).size(), kBytes.size());
        // The comparison is blind to object ids and IBRDTexture lines, which Dump drops.
        EXPECT_EQ(Dump(spkLoaded), Dump(pkNode));
    }
}

TEST(GlassesNodeStreams, DumpsAndLayouts)
{
    ViewSet kSet(3, 3);
    KxWm4::GlassesIBRNodePtr spkNode = new KxWm4::GlassesIBRNode("view", "img", ThreeAngles(), 3);
    // Dump of the 3 x 3 table node; the checks look for its sizes, an angle line and the active
    // child.
    std::string kDump = Dump(spkNode);
    EXPECT_NE(kDump.find("col = 3"), std::string::npos) << kDump;
    EXPECT_NE(kDump.find("row = 3"), std::string::npos);
    EXPECT_NE(kDump.find("angle 2x1"), std::string::npos);
    EXPECT_NE(kDump.find("active child"), std::string::npos);
    KxWm4::SimpleGlassesIBRNodePtr spkSimple =
        new KxWm4::SimpleGlassesIBRNode("view", "img", 3, 12.5f);
    kDump = Dump(spkSimple);
    EXPECT_NE(kDump.find("dim = 3"), std::string::npos) << kDump;
    EXPECT_NE(kDump.find("angle = 12.5"), std::string::npos) << kDump;

    // The table follows the node's record as int32 cols, int32 rows and the
    // pairs in radians, row by row.
    std::vector<char> kBytes = SaveObject(spkNode);
    // Two int32 sizes (8 bytes) plus nine float pairs of 8 bytes each: 80 bytes.
    std::vector<char> kTable(8 + 9 * 8);
    int aiSize[2] = {3, 3};
    // Sizes and floats are copied in host byte order, so the search matches only a stream written
    // the same way.
    std::memcpy(kTable.data(), aiSize, 8);
    for (int r = 0; r < 3; r++)
    {
        for (int c = 0; c < 3; c++)
        {
            float afPair[2] = {spkNode->GetAngles(r, c).X(), spkNode->GetAngles(r, c).Y()};
            // Pair (r, c) sits at 8 + (r * 3 + c) * 8; for r = 1, c = 2 that is 8 + 5 * 8 = 48.
            std::memcpy(&kTable[8 + (r * 3 + c) * 8], afPair, 8);
        }
    }
    // The whole 80-byte block must appear contiguously somewhere in the stream.
    EXPECT_NE(std::search(kBytes.begin(), kBytes.end(), kTable.begin(), kTable.end()),
        kBytes.end());

    // The dynamic node adds the image names: n, names, m, names.
    KxWm4::DynamicGlassesIBRNodePtr spkDynamic =
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", ThreeAngles(), 3);
    kBytes = SaveObject(spkDynamic);
    std::string kText(kBytes.begin(), kBytes.end());
    // The length is given because the text holds NUL bytes; built from the literal alone, the
    // string would stop at the first one.
    std::string kNames = std::string("\x09\0\0\0\x04\0\0\0img0\x04\0\0\0img1", 20);
    EXPECT_NE(kText.find(kNames), std::string::npos);
    EXPECT_NE(kText.find(std::string("\x09\0\0\0\x05\0\0\0simg0", 13)), std::string::npos);
}

TEST(GlassesNodeStreams, LoadedNodesDrawAgain)
{
    ViewSet kSet(3, 3);
    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);

    // Dynamic: the images come back by name, the shared effects are rebuilt
    // from the first image of each list and every mesh is never culled.
    KxWm4::DynamicGlassesIBRNodePtr spkDynamic =
        new KxWm4::DynamicGlassesIBRNode("view", "img", "shadow", "simg", ThreeAngles(), 3);
    // Round trip in one expression; the node and the loaded copy share nothing but the files.
    Wm4::SwitchNodePtr spkLoaded =
        Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(SaveObject(spkDynamic)).Get());
    ASSERT_TRUE(spkLoaded);
    // View 0's mesh texture is taken as the shared one the other views are compared against.
    Wm4::Texture* pkShared = MeshTexture(ViewOf(spkLoaded, 0));
    ASSERT_TRUE(Wm4::DynamicCast<Wm4::DynamicTexture>(pkShared));
    for (int i = 0; i < 9; i++)
    {
        Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkLoaded->GetChild(i));
        ASSERT_TRUE(pkGroup);
        // Child 1 of each group must use the very same texture object; child 0 has its own dynamic
        // texture.
        EXPECT_EQ(MeshTexture(pkGroup->GetChild(1)), pkShared);
        Wm4::Texture* pkShadow = MeshTexture(pkGroup->GetChild(0));
        EXPECT_TRUE(Wm4::DynamicCast<Wm4::DynamicTexture>(pkShadow));
        EXPECT_NE(pkShadow, pkShared);
        EXPECT_EQ(pkGroup->GetChild(0)->Culling, Wm4::Spatial::CULL_NEVER);
        EXPECT_EQ(pkGroup->GetChild(1)->Culling, Wm4::Spatial::CULL_NEVER);
    }
    // Here (-10, 0) selects view 7, and that view's image must then be in the shared texture, byte
    // for byte as kSet.Expected(7).
    Cull(spkLoaded, RotationXZY(-10.0f, 0.0f), spkCamera);
    ASSERT_EQ(spkLoaded->GetActiveChild(), 7);
    // A read-only lock; the Unlock below must follow it.
    unsigned char* aucTexels = kRenderer.Lock(pkShared, Wm4::Renderer::LOCK_READ_ONLY);
    ASSERT_TRUE(aucTexels);
    Wm4::ImagePtr spkExpected = kSet.Expected(7);
    EXPECT_EQ(std::memcmp(aucTexels, spkExpected->GetData(), spkExpected->GetDataSize()), 0);
    kRenderer.Unlock(pkShared);

    // Interpolating: the views are the prepared meshes; the first cull blends
    // them again.
    KxWm4::GlassesIBRIntpNodePtr spkIntp =
        new KxWm4::GlassesIBRIntpNode("view", "img", ThreeAngles(), 3);
    spkLoaded = Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(SaveObject(spkIntp)).Get());
    ASSERT_TRUE(spkLoaded);
    ::testing::internal::CaptureStdout();
    // The first cull after loading blends the meshes again, which the trace shows as "* S2".
    Cull(spkLoaded, RotationXZY(0.0f, 3.0f), spkCamera);
    std::string kTrace = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(spkLoaded->GetActiveChild(), 4);
    EXPECT_NE(kTrace.find("* S2"), std::string::npos) << kTrace;
    Wm4::TriMesh* pkActive = ViewOf(spkLoaded, 4);
    ASSERT_TRUE(MeshTexture(pkActive, 1));
    // Texture unit 1 of the active view holds image "img3".
    EXPECT_EQ(MeshTexture(pkActive, 1)->GetName(), "img3");
    Wm4::ShaderEffect* pkEffect = Wm4::DynamicCast<Wm4::ShaderEffect>(pkActive->GetEffect(0));
    ASSERT_TRUE(pkEffect && pkEffect->GetPProgram(0));
}

// Offset of the first occurrence of the bytes; -1 when absent.
int Find(const std::vector<char>& rkBytes, const void* pvPattern, size_t uiSize)
{
    const char* acPattern = (const char*)pvPattern;
    auto kIter = std::search(rkBytes.begin(), rkBytes.end(), acPattern, acPattern + uiSize);
    // Offsets fit in int for these small streams; a match at the very start gives 0, not -1.
    return kIter == rkBytes.end() ? -1 : (int)(kIter - rkBytes.begin());
}

TEST(GlassesNodeStreams, DamagedAndHostileStreamsFailCleanly)
{
    ViewSet kSet(3, 3);
    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    // Captures the log for the missing-image message checked further down.
    LogCapture kLog;

    // Every truncation of every class: a failed load or a node that culls.
    for (Wm4::SwitchNode* pkNode : MakeAllNodes())
    {
        SCOPED_TRACE(pkNode->GetType().GetName());
        std::vector<char> kBytes = SaveObject(pkNode);
        // Every fifth length from 0 (an empty stream) up to one short of the whole.
        for (size_t uiSize = 0; uiSize < kBytes.size(); uiSize += 5)
        {
            std::vector<char> kCut(kBytes.begin(), kBytes.begin() + uiSize);
            Wm4::SwitchNodePtr spkLoaded =
                Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kCut).Get());
            // A cut stream may load or not; only a node that loads is culled.
            if (spkLoaded)
            {
                ::testing::internal::CaptureStdout();
                Cull(spkLoaded, RotationXZY(5.0f, 5.0f), spkCamera);
                ::testing::internal::GetCapturedStdout();
            }
        }
    }

    // Hostile table sizes in place of cols and rows.
    KxWm4::GlassesIBRNodePtr spkNode = new KxWm4::GlassesIBRNode("view", "img", ThreeAngles(), 3);
    // Built without shadow names, unlike the dynamic node in MakeAllNodes.
    KxWm4::DynamicGlassesIBRNodePtr spkDynamic =
        new KxWm4::DynamicGlassesIBRNode("view", "img", ThreeAngles(), 3);
    const float fTen = 10.0f * Wm4::Mathf::DEG_TO_RAD;
    // The pattern is the sizes 3 and 3 followed by a first pair of ten degrees, in radians, in
    // both components; where it is found is where cols and rows sit.
    const unsigned char aucHead[16] = {3, 0, 0, 0, 3, 0, 0, 0};
    std::vector<char> kHead(aucHead, aucHead + 8);
    // resize zero-fills the last eight bytes before the two floats are copied over them.
    kHead.resize(16);
    std::memcpy(&kHead[8], &fTen, 4);
    std::memcpy(&kHead[12], &fTen, 4);
    struct SizeCase
    {
        int Cols, Rows;
    };
    for (Wm4::SwitchNode* pkSource : {(Wm4::SwitchNode*)spkNode, (Wm4::SwitchNode*)spkDynamic})
    {
        std::vector<char> kBytes = SaveObject(pkSource);
        const int iAt = Find(kBytes, kHead.data(), kHead.size());
        ASSERT_GE(iAt, 0);
        // A negative size, products that overflow or are huge, a size that disagrees with the nine
        // stored pairs, and zero by zero.
        for (const SizeCase& rkCase : {SizeCase{-1, 3}, SizeCase{3, -1}, SizeCase{0x7fffffff, 2},
                 SizeCase{65536, 65536}, SizeCase{1000, 1000}, SizeCase{4, 3}, SizeCase{0, 0}})
        {
            SCOPED_TRACE(std::to_string(rkCase.Cols) + " x " + std::to_string(rkCase.Rows));
            std::vector<char> kBad = kBytes;
            std::memcpy(&kBad[iAt], &rkCase.Cols, 4);
            std::memcpy(&kBad[iAt + 4], &rkCase.Rows, 4);
            Wm4::SwitchNodePtr spkLoaded =
                Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBad).Get());
            // Every case but 0 x 0 must refuse to load; 0 x 0 may load, and is then culled.
            if (rkCase.Cols != 0 || rkCase.Rows != 0)
            {
                EXPECT_FALSE(spkLoaded);
            }
            if (spkLoaded)
            {
                Cull(spkLoaded, Wm4::Matrix3f::IDENTITY, spkCamera);
            }
        }
    }

    // Angles that are not numbers: the node loads, and every class selects
    // without failing (nothing, or a view of the table).
    for (Wm4::SwitchNode* pkSource : MakeAllNodes())
    {
        // Skipped: their streams hold a dimension and an angle instead of the table kHead looks
        // for.
        if (pkSource->IsDerived(KxWm4::SimpleGlassesIBRNode::TYPE)
            || pkSource->IsDerived(KxWm4::SimpleGlassesIBRIntpNode::TYPE))
        {
            continue;
        }
        SCOPED_TRACE(pkSource->GetType().GetName());
        std::vector<char> kBytes = SaveObject(pkSource);
        const int iAt = Find(kBytes, kHead.data(), kHead.size());
        ASSERT_GE(iAt, 0);
        const float fNaN = std::numeric_limits<float>::quiet_NaN();
        // Pairs 0, 4 and 8, the first, middle and last; only the first float of each is
        // overwritten, e.g. pair 4 at iAt + 40.
        for (int iPair = 0; iPair < 9; iPair += 4)
        {
            std::memcpy(&kBytes[iAt + 8 + iPair * 8], &fNaN, 4);
        }
        Wm4::SwitchNodePtr spkLoaded =
            Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBytes).Get());
        ASSERT_TRUE(spkLoaded);
        for (const float* afRotation : s_aafRotations)
        {
            ::testing::internal::CaptureStdout();
            Cull(spkLoaded, RotationXZY(afRotation[0], afRotation[1]), spkCamera);
            ::testing::internal::GetCapturedStdout();
            // -1 stands for no selection, so the active child must lie in -1 through 8.
            EXPECT_GE(spkLoaded->GetActiveChild(), -1);
            EXPECT_LT(spkLoaded->GetActiveChild(), 9);
        }
    }

    // The dynamic node's name list: a huge count, or a name whose image is
    // gone (logged; that view is not copied).
    std::vector<char> kBytes = SaveObject(spkDynamic);
    // Find is given 12 bytes, leaving out the array's terminating NUL.
    const char acFirst[] = "\x09\0\0\0\x04\0\0\0img0";
    const int iNames = Find(kBytes, acFirst, 12);
    ASSERT_GE(iNames, 0);
    std::vector<char> kBad = kBytes;
    // The name count is replaced by a huge value; the load must fail.
    const int iHuge = 0x40000000;
    std::memcpy(&kBad[iNames], &iHuge, 4);
    EXPECT_FALSE(LoadObject(kBad));
    kBad = kBytes;
    // Offset 11 is the last character of the first name.
    kBad[iNames + 11] = 'X';  // "imgX"
    Wm4::SwitchNodePtr spkLoaded = Wm4::DynamicCast<Wm4::SwitchNode>(LoadObject(kBad).Get());
    ASSERT_TRUE(spkLoaded);
    EXPECT_TRUE(kLog->Has(3, "Fail to load image imgX")) << kLog->Dump();
    Cull(spkLoaded, RotationXZY(10.0f, 10.0f), spkCamera);
    // With one image name broken, this rotation still selects view 0.
    EXPECT_EQ(spkLoaded->GetActiveChild(), 0);

    // The simple grid's dimension.
    KxWm4::SimpleGlassesIBRNodePtr spkSimple =
        new KxWm4::SimpleGlassesIBRNode("view", "img", 3, 10.0f);
    kBytes = SaveObject(spkSimple);
    const float fAngle = 10.0f;
    char acDim[8] = {3, 0, 0, 0};
    // The search pattern is the int32 dimension 3 followed by the float angle 10.
    std::memcpy(acDim + 4, &fAngle, 4);
    const int iDim = Find(kBytes, acDim, 8);
    ASSERT_GE(iDim, 0);
    // A negative dimension, 2^20 and the int maximum must each make the load fail.
    for (int iBadDim : {-3, 1 << 20, 0x7fffffff})
    {
        kBad = kBytes;
        std::memcpy(&kBad[iDim], &iBadDim, 4);
        EXPECT_FALSE(LoadObject(kBad)) << iBadDim;
    }
}

TEST(GlassesNodeStreams, UnreadableViewFilesAreLogged)
{
    ViewSet kSet(3, 3);
    // View 2's model file and image 6's file are overwritten before the node is built, so its
    // constructor meets both.
    KxWm4Test::WriteFile(kSet.File("view2.wmof"), "not a model at all");
    // The length is given because the content holds NUL bytes.
    KxWm4Test::WriteFile(kSet.File("img6.wmif"), std::string("Wm4 Image File 4.0\n\x01\0\0\0", 23));
    LogCapture kLog;
    Wm4::Pointer<DynamicProbe> spkNode = new DynamicProbe("view", "img", ThreeAngles(), 3);
    EXPECT_TRUE(kLog->Has(3, "Fail to load file view2")) << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, "Fail to load image img6")) << kLog->Dump();
    // The unreadable model leaves child 2 empty; the unreadable image leaves view 6 without
    // effects.
    EXPECT_FALSE(spkNode->GetChild(2));
    EXPECT_EQ(spkNode->GetChild(6)->GetEffectQuantity(), 0);
    KxWm4::GlassesIBRIntpNodePtr spkIntp =
        new KxWm4::GlassesIBRIntpNode("view", "img", ThreeAngles(), 3);
    ::testing::internal::CaptureStdout();
    // The interpolating node is built over the same damaged files and culled at angles on both
    // sides; output is discarded, and the test asks only that these culls complete.
    for (float fZ : {-10.0f, -6.0f, 0.0f, 6.0f})
    {
        Cull(spkIntp, RotationXZY(-10.0f, fZ));
        Cull(spkIntp, RotationXZY(10.0f, fZ));
    }
    ::testing::internal::GetCapturedStdout();
}

}
