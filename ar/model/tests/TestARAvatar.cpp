// Head model: bone graphs, key-frame bookkeeping, reference points, scale,
// glasses attach and visibility.
#include "ModelTestSupport.h"

#include "Wm4Camera.h"

#include <gtest/gtest.h>

using namespace KxWm4;
using KxModelTest::BoneSpec;

namespace
{

// MakeHead attaches bones in spec order, so this gives spec order minus any bones that were
// removed.
std::vector<std::string> BoneNames(const ARAvatar& rkAvatar)
{
    std::vector<std::string> kNames;
    for (const ARBone& rkBone : rkAvatar.GetHeadBones())
    {
        kNames.push_back(rkBone.GetName());
    }
    return kNames;
}

// Restores ARPose::DEFAULT after a test that changes it.
struct DefaultPoseGuard
{
    // The copy is taken at construction; the destructor writes it back even when an ASSERT ends
    // the test early.
    ARPose Saved = ARPose::DEFAULT;
    ~DefaultPoseGuard() { ARPose::DEFAULT = Saved; }
};

}

TEST(ARBone, InvalidBoneGraphsAreLoggedAndRemoved)
{
    struct Case
    {
        const char* What;
        std::function<void(Wm4::Node*)> Damage;  // applied to bone "nose"
    };
    // Each case breaks one check in Configure, in turn: zero offset, a single child, the marker's
    // name, a child being present, a non-null child, and the child being a Node.
    const Case akCase[] = {
        {"marker off the origin",
            [](Wm4::Node* pkBone) {
                Wm4::Node* pkMarker = Wm4::StaticCast<Wm4::Node>(pkBone->GetChild(0).Get());
                // 1e-3 is far above Mathf::EPSILON, so the offset check rejects the bone.
                pkMarker->Local.SetTranslate(Wm4::Vector3f(0.0f, 0.0f, 1e-3f));
            }},
        {"two children", [](Wm4::Node* pkBone) { pkBone->AttachChild(new Wm4::Node); }},
        {"marker of another name",
            [](Wm4::Node* pkBone) { pkBone->GetChild(0)->SetName("N_other"); }},
        {"no child", [](Wm4::Node* pkBone) { pkBone->DetachChildAt(0); pkBone->Compress(); }},
        {"an empty slot", [](Wm4::Node* pkBone) { pkBone->DetachChildAt(0); }},
        {"marker is a mesh",
            [](Wm4::Node* pkBone) {
                // DetachChildAt leaves a null slot, so the child count stays 1; the "no child"
                // case calls Compress to drop the slot.
                pkBone->DetachChildAt(0);
                Wm4::TriMesh* pkMesh = KxModelTest::MakeSphere(1.0f, 2, 3);
                pkMesh->SetName("N_nose");
                // The name is right but the child is a mesh, so only the Node cast can reject it.
                pkBone->SetChild(0, pkMesh);
            }},
    };
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.What);
        KxWm4Test::LogCapture kLog;
        Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
        rkCase.Damage(Wm4::StaticCast<Wm4::Node>(spkHead->GetObjectByName("nose")));
        ARAvatar kAvatar;
        kAvatar.SetHead(spkHead);
        kAvatar.BuildCache();
        EXPECT_EQ(BoneNames(kAvatar),
            (std::vector<std::string>{"lEye", "rEye", "chin", "back"}));
        // Count makes sure the removal is logged exactly once; the skin and its controller must
        // still be found.
        EXPECT_TRUE(kLog->Has(2, "Invalid bone <nose> graph - removing")) << kLog->Dump();
        EXPECT_EQ(kLog->Count(2, "Invalid bone"), 1);
        ASSERT_TRUE(kAvatar.GetSkin());
        EXPECT_EQ(kAvatar.GetSkin()->GetName(), "Skin");
        EXPECT_TRUE(kAvatar.GetSkinController());
    }
}

TEST(ARBone, ValidBoneCarriesScaledPositionAndOutwardNormal)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();
    ASSERT_EQ(kAvatar.GetHeadBones().size(), 5u);
    ARBone* pkNose = kAvatar.EditHeadBonesByName("nose");
    ASSERT_TRUE(pkNose);
    // The marker's rotation carries (0, -1, 0) to the normalized nose position, which is (0, -1,
    // 0) itself.
    EXPECT_NEAR((pkNose->GetNormal() - Wm4::Vector3f(0.0f, -1.0f, 0.0f)).Length(), 0.0f, 1e-6f);
    EXPECT_TRUE(pkNose->Configure(Wm4::Vector3f(2.0f, 3.0f, 4.0f)));
    // The local translate (0, -10, 0) times (2, 3, 4) gives (0, -30, 0).
    EXPECT_EQ(pkNose->GetPosition(), Wm4::Vector3f(0.0f, -30.0f, 0.0f));
    const ARBone* pkChin = kAvatar.GetHeadBonesByName("chin");
    ASSERT_TRUE(pkChin);
    Wm4::Vector3f kExpected(0.0f, -8.0f, -6.0f);
    kExpected.Normalize();
    // The chin at (0, -8, -6) has length 10, so its normal is (0, -0.8, -0.6).
    EXPECT_NEAR((pkChin->GetNormal() - kExpected).Length(), 0.0f, 1e-6f);
    EXPECT_EQ(kAvatar.GetHeadBonesByName("ear"), nullptr);

    // Equality is by node; the maps key by name and by id.
    ARBone kCopy = *pkChin;
    EXPECT_TRUE(kCopy == *pkChin);
    EXPECT_FALSE(kCopy == *pkNose);
    std::map<std::string, ARBone> kByName;
    EXPECT_EQ(ARBone::ComputeMap(kAvatar.GetHeadBones(), kByName), 5);
    // operator[] would default-construct a missing key, and the comparison would then fail; it
    // passes only if "chin" was inserted.
    EXPECT_TRUE(kByName["chin"] == *pkChin);
    std::map<int, ARBone> kById;
    EXPECT_EQ(ARBone::ComputeMap(kAvatar.GetHeadBones(), kById), 5);
    EXPECT_TRUE(kById[(int)pkChin->GetNode()->GetID()] == *pkChin);

    // SetPosition moves the node.
    pkNose->SetPosition(Wm4::Vector3f(1.0f, -11.0f, 0.5f));
    EXPECT_EQ(pkNose->GetNode()->Local.GetTranslate(), Wm4::Vector3f(1.0f, -11.0f, 0.5f));
}

TEST(ARBone, SkinBeforeBonesFindsNoBones)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones(), true);
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();
    // With the skin as child 0, no bones are cached, but the skin itself is still found.
    EXPECT_TRUE(kAvatar.GetHeadBones().empty());
    EXPECT_TRUE(kAvatar.GetSkin());

    // Without a head nothing is built and nothing breaks.
    ARAvatar kEmpty;
    kEmpty.BuildCache();
    EXPECT_FALSE(kEmpty.GetSkin());
    EXPECT_FALSE(kEmpty.FixHeadSkinTree());

    // FixHeadSkinTree moves the skin behind the bones again.
    EXPECT_TRUE(kAvatar.FixHeadSkinTree());
    // The cache is rebuilt after the fix; until then the bone list stays empty.
    kAvatar.BuildCache();
    EXPECT_EQ(kAvatar.GetHeadBones().size(), 5u);
}

TEST(ARBone, BoneNameListSelectsBones)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    const std::vector<std::string> kWanted = {"chin", "lEye", "ear"};
    kAvatar.BuildCache(&kWanted);
    // The result follows the head's order, not the list's, and the unknown "ear" is ignored.
    EXPECT_EQ(BoneNames(kAvatar), (std::vector<std::string>{"lEye", "chin"}));
}

TEST(ARBone, VisibilityFromTwoCameraLocations)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();

    auto kVisible = [&](const Wm4::Vector3f& rkEye)
    {
        std::vector<ARBone> kOut;
        ARBone::ComputeVisibilitySet(kAvatar.GetHeadBones(), rkEye, kOut);
        std::vector<std::string> kNames;
        for (const ARBone& rkBone : kOut)
        {
            kNames.push_back(rkBone.GetName());
        }
        return kNames;
    };
    // In front of the face every face bone faces the eye, the back one not.
    EXPECT_EQ(kVisible(Wm4::Vector3f(0.0f, -60.0f, 0.0f)),
        (std::vector<std::string>{"lEye", "rEye", "nose", "chin"}));
    // Behind the head only the back bone does.
    EXPECT_EQ(kVisible(Wm4::Vector3f(0.0f, 60.0f, 0.0f)), (std::vector<std::string>{"back"}));

    // Turning the head half a turn about Z swaps the two answers.
    spkHead->Local.SetRotate(Wm4::Matrix3f().FromEulerAnglesXYZ(0.0f, 0.0f, Wm4::Mathf::PI));
    spkHead->UpdateGS();
    EXPECT_EQ(kVisible(Wm4::Vector3f(0.0f, 60.0f, 0.0f)),
        (std::vector<std::string>{"lEye", "rEye", "nose", "chin"}));

    // A key frame keeps its own visible set; Intersect keeps a's order.
    ARKeyFrame kFrame;
    // After the turn, the eye at +60 sees the four face bones; the second call replaces the set
    // with the back bone alone.
    EXPECT_EQ(kFrame.ComputeVisibleBones(kAvatar.GetHeadBones(), Wm4::Vector3f(0.0f, 60.0f, 0.0f)),
        4);
    EXPECT_EQ(kFrame.ComputeVisibleBones(kAvatar.GetHeadBones(), Wm4::Vector3f(0.0f, -60.0f, 0.0f)),
        1);
    std::vector<ARBone> kBack = {*kAvatar.GetHeadBonesByName("back"),
        *kAvatar.GetHeadBonesByName("nose")};
    std::vector<ARBone> kBoth;
    // Of back and nose, only back is in the frame's set, so one bone results and it keeps kBack's
    // order.
    EXPECT_EQ(ARBone::Intersect(kBack, kFrame.GetVisibleBones(), kBoth), 1);
    EXPECT_EQ(kBoth[0].GetName(), "back");
}

TEST(ARAvatar, KeyFrameBookkeeping)
{
    ARAvatar kAvatar;
    const int aiTypes[4] = {1, 0, 2, 0};
    std::vector<ARKeyFramePtr> kFrames;
    // Types 1 and 2 count as used and 0 as unused, giving 2 used frames out of 4.
    for (int iType : aiTypes)
    {
        ARKeyFrame* pkFrame = kAvatar.CreateKeyFrame(ARPose::DEFAULT);
        EXPECT_EQ(kAvatar.GetKeyFrameQuantity(), (int)kFrames.size());  // not added
        pkFrame->SetFrameType(iType);
        kFrames.push_back(pkFrame);
        kAvatar.AddKeyFrame(pkFrame);
    }
    // A null frame is ignored, so the count stays 4.
    kAvatar.AddKeyFrame(nullptr);
    EXPECT_EQ(kAvatar.GetKeyFrameQuantity(), 4);
    EXPECT_EQ(kAvatar.GetUsedKeyFrameQuantity(), 2);
    EXPECT_EQ(kAvatar.GetKeyFrameIndex(kFrames[2]), 2);
    EXPECT_EQ(kAvatar.GetKeyFrameIndex(new ARKeyFrame), -1);

    // The cache holds frames 0 and 2, the two of types 1 and 2, and leaves the frame list
    // untouched.
    kAvatar.BuildUsedKeyFrameCache();
    ASSERT_EQ(kAvatar.GetUsedKeyFrameCacheQuantity(), 2);
    EXPECT_EQ(&kAvatar.EditUsedKeyFrameCache(0), kFrames[0].Get());
    EXPECT_EQ(&kAvatar.EditUsedKeyFrameCache(1), kFrames[2].Get());
    EXPECT_EQ(kAvatar.GetKeyFrameQuantity(), 4);

    // An empty slot (as after a load) goes with the unused ones.
    kAvatar.EditKeyFrames().push_back(ARKeyFramePtr());
    // The null slot and both type-0 frames go, and the survivors keep their order.
    kAvatar.RemoveUnusedKeyFrames();
    ASSERT_EQ(kAvatar.GetKeyFrameQuantity(), 2);
    EXPECT_EQ(kAvatar.GetKeyFrames()[0], kFrames[0]);
    EXPECT_EQ(kAvatar.GetKeyFrames()[1], kFrames[2]);

    // 3 is past the last of the three named types, and the type stays 0.
    EXPECT_FALSE(kFrames[1]->SetFrameType(3));
    EXPECT_FALSE(kFrames[1]->SetFrameType(-1));
    EXPECT_EQ(kFrames[1]->GetFrameType(), 0);

    // With true the used cache survives; with false it is cleared as well.
    kAvatar.ClearKeyFrames(true);
    EXPECT_EQ(kAvatar.GetKeyFrameQuantity(), 0);
    EXPECT_EQ(kAvatar.GetUsedKeyFrameCacheQuantity(), 2);
    kAvatar.ClearKeyFrames(false);
    EXPECT_EQ(kAvatar.GetUsedKeyFrameCacheQuantity(), 0);
}

TEST(ARAvatar, AdjustHeadRefPointsKeepsBonePointsOnly)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead({{"lEye", Wm4::Vector3f(3.0f, -9.0f, 3.0f)}});
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();
    std::vector<ARRefPoint> kPoints = {ARRefPoint("lEye", Wm4::Vector2f(1.0f, 2.0f)),
        ARRefPoint("rEye", Wm4::Vector2f(3.0f, 4.0f))};
    // "rEye" has no bone and is dropped. "lEye" keeps its 2D point and takes its bone's position
    // (3, -9, 3).
    kAvatar.AdjustHeadRefPoints(kPoints);
    ASSERT_EQ(kPoints.size(), 1u);
    EXPECT_EQ(kPoints[0].m_kName, "lEye");
    EXPECT_EQ(kPoints[0].m_kPoint, Wm4::Vector2f(1.0f, 2.0f));
    EXPECT_EQ(kPoints[0].GetPosition(), Wm4::Vector3f(3.0f, -9.0f, 3.0f));

    // Copies carry the position too.
    ARRefPoint kCopy;
    kCopy = kPoints[0];
    EXPECT_EQ(kCopy.GetPosition(), Wm4::Vector3f(3.0f, -9.0f, 3.0f));
}

TEST(ARAvatar, ScaleReachesBonesKeyFramesAndDefault)
{
    DefaultPoseGuard kGuard;
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    kAvatar.BuildCache();
    kAvatar.AddKeyFrame(new ARKeyFrame);
    const Wm4::Vector3f kScale(1.1f, 0.9f, 1.2f);
    // With true, ARPose::DEFAULT takes the scale as well, so a key frame created afterwards starts
    // with it.
    EXPECT_TRUE(kAvatar.SetScale(kScale, true));
    EXPECT_EQ(kAvatar.GetPose().GetScale(), kScale);
    EXPECT_EQ(kAvatar.EditKeyFrame(0).GetPose().GetScale(), kScale);
    EXPECT_EQ(kAvatar.GetHeadBonesByName("nose")->GetPosition(),
        Wm4::Vector3f(0.0f, -10.0f * 0.9f, 0.0f));
    ARKeyFramePtr spkNew = kAvatar.CreateKeyFrame(ARPose::DEFAULT);
    EXPECT_EQ(spkNew->GetPose().GetScale(), kScale);

    // Scales that are not positive finite numbers change nothing.
    const Wm4::Vector3f akBad[] = {Wm4::Vector3f(0.0f, 1.0f, 1.0f),
        Wm4::Vector3f(1.0f, -1.0f, 1.0f), Wm4::Vector3f(1.0f, 1.0f, std::nanf("")),
        Wm4::Vector3f(INFINITY, 1.0f, 1.0f)};
    for (const Wm4::Vector3f& rkBad : akBad)
    {
        KxWm4Test::LogCapture kLog;
        // A zero, negative, NaN or infinite component is rejected before anything changes, so the
        // nose stays at -9.
        EXPECT_FALSE(kAvatar.SetScale(rkBad, true));
        EXPECT_TRUE(kLog->Has(3, "Invalid head scale"));
        EXPECT_EQ(kAvatar.GetPose().GetScale(), kScale);
        EXPECT_EQ(kAvatar.EditKeyFrame(0).GetPose().GetScale(), kScale);
        EXPECT_EQ(ARPose::DEFAULT.GetScale(), kScale);
        EXPECT_EQ(kAvatar.GetHeadBonesByName("nose")->GetPosition(),
            Wm4::Vector3f(0.0f, -9.0f, 0.0f));
    }

    // With false, only the avatar's pose is reset, and DEFAULT keeps the earlier scale.
    kAvatar.ResetScale(false);
    EXPECT_EQ(kAvatar.GetPose().GetScale(), Wm4::Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(ARPose::DEFAULT.GetScale(), kScale);
}

TEST(ARAvatar, GlassesAttach)
{
    Wm4::NodePtr spkHead = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatar kAvatar;
    kAvatar.SetHead(spkHead);
    Wm4::SpatialPtr spkGlasses = new Wm4::Node;

    // Nothing prepared: nothing happens.
    kAvatar.AttachGlasses(spkGlasses);
    // No attach point has been prepared yet, so attaching and detaching do nothing.
    EXPECT_FALSE(kAvatar.IsGlassesAttached());
    kAvatar.DetachGlasses();
    EXPECT_FALSE(kAvatar.PrepareGlassesAttach("nothing"));
    // "Skin" names a mesh, which cannot serve as the glasses' parent.
    EXPECT_FALSE(kAvatar.PrepareGlassesAttach("Skin"));  // not a node
    EXPECT_FALSE(kAvatar.GetGlassesAttach());

    // A bone with its marker: moved last, its marker becomes the attach.
    ASSERT_TRUE(kAvatar.PrepareGlassesAttach("nose"));
    // The prepared bone is moved to be the head's last child.
    EXPECT_EQ(spkHead->GetChild(spkHead->GetQuantity() - 1)->GetName(), "nose");
    EXPECT_EQ(kAvatar.GetGlassesAttach()->GetName(), "N_nose");
    kAvatar.AttachGlasses(spkGlasses);
    kAvatar.AttachGlasses(spkGlasses);
    EXPECT_TRUE(kAvatar.IsGlassesAttached());
    // Attaching the same glasses twice still leaves one child.
    EXPECT_EQ(kAvatar.GetGlassesAttach()->GetQuantity(), 1);
    EXPECT_EQ(kAvatar.GetGlassesAttach()->GetChild(0), spkGlasses);
    kAvatar.DetachGlasses();
    EXPECT_FALSE(kAvatar.IsGlassesAttached());
    EXPECT_EQ(spkGlasses->GetParent(), nullptr);

    // The head's own name: it has no parent to move in, and its child 0
    // (a node) becomes the attach.
    ASSERT_TRUE(kAvatar.PrepareGlassesAttach("Head"));
    // The head's child 0 at this point is the lEye bone node, since nose was moved to the end.
    EXPECT_EQ(kAvatar.GetGlassesAttach()->GetParent(), spkHead.Get());

    // A node without children gets a new empty attach node.
    Wm4::NodePtr spkBare = new Wm4::Node;
    spkBare->SetName("Bare");
    spkHead->AttachChild(spkBare);
    ASSERT_TRUE(kAvatar.PrepareGlassesAttach("Bare"));
    EXPECT_EQ(kAvatar.GetGlassesAttach()->GetParent(), spkBare.Get());
    // "Bare" had no children, so exactly one new node was added to serve as the attach.
    EXPECT_EQ(spkBare->GetQuantity(), 1);
}
