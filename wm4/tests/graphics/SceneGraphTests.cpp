// Scene graph: child slots, geometric and render-state updates, switch nodes,
// culling and draw layers, lookups, skinning.
#include "GraphicsTestSupport.h"

#include "Wm4AlphaState.h"
#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4SkinController.h"
#include "Wm4SwitchNode.h"
#include "Wm4ZBufferState.h"

#include <functional>
#include <map>
#include <sstream>

using namespace Wm4;
using Wm4Test::EngineTest;

class Wm4SceneGraphTest : public EngineTest
{
};
using Wm4Test::MakeQuad;

namespace
{

// Runs a script of child-slot operations on a node and gives the slots as
// "a,-,c" (empty slots as "-"). Operations, separated by ';':
//   A x     attach child x, expect the answer after '='
//   D x     detach child x
//   X i     detach slot i
//   S i x   set slot i to x
//   C       compress
// Each "op=value" checks the operation's answer (an index, or the name of
// the returned child, "null" for none).
std::string RunSlotScript(const std::string& rkScript)
{
    // The node under test, held by a smart pointer so it stays alive for the whole script.
    NodePtr spkNode = new Node;
    std::map<std::string, SpatialPtr> kChildren;
    // Turns a script name into a child node that is created on first use and named after itself,
    // so later ops with the same name reach the same object. The map holds strong pointers, so a
    // detached child survives and can be attached again. "null" and "self" give no child, so with
    // D and S they test refusal of a null argument.
    auto kChild = [&kChildren](const std::string& rkName) -> Spatial*
    {
        if (rkName == "self" || rkName == "null")
        {
            return nullptr;
        }
        // operator[] inserts an empty pointer for a new name, and this check then fills it.
        if (!kChildren[rkName])
        {
            kChildren[rkName] = new Node;
            kChildren[rkName]->SetName(rkName);
        }
        return kChildren[rkName];
    };

    std::stringstream kOps(rkScript);
    std::string kOp;
    // Each ';'-separated piece is one operation. An empty script runs no operation and lists no
    // slots.
    while (std::getline(kOps, kOp, ';'))
    {
        std::string kExpect;
        // For example, "X 0=a" splits into the operation "X 0" and the expected answer "a".
        // Without '=', kExpect stays empty and the answer goes unchecked.
        size_t uiEq = kOp.find('=');
        if (uiEq != std::string::npos)
        {
            kExpect = kOp.substr(uiEq + 1);
            kOp = kOp.substr(0, uiEq);
        }
        std::stringstream kArgs(kOp);
        std::string kCode, kA, kB;
        // Missing arguments leave kA or kB empty. "C", for example, reads only its code.
        kArgs >> kCode >> kA >> kB;
        std::string kAnswer;
        if (kCode == "A")
        {
            // "self" passes the node itself, so the script can check that a node refuses itself as
            // a child.
            Spatial* pkChild = kA == "self" ? (Spatial*)spkNode : kChild(kA);
            // AttachChild answers a slot index. The cases below expect -1 when it refuses.
            kAnswer = std::to_string(spkNode->AttachChild(pkChild));
        }
        else if (kCode == "D")
        {
            kAnswer = std::to_string(spkNode->DetachChild(kChild(kA)));
        }
        else if (kCode == "X")
        {
            // std::stoi also accepts "-1", so negative slots can be tried. The removed child is
            // held here so its name can be read after the node drops it.
            SpatialPtr spkOld = spkNode->DetachChildAt(std::stoi(kA));
            kAnswer = spkOld ? spkOld->GetName() : "null";
            // A detached child must have its parent cleared. A failure returns a message in place
            // of the slot list, so the caller's comparison fails and prints it.
            if (spkOld && spkOld->GetParent())
            {
                return "detached child keeps its parent";
            }
        }
        else if (kCode == "S")
        {
            // SetChild hands back the previous occupant of the slot, or null if it was empty.
            SpatialPtr spkOld = spkNode->SetChild(std::stoi(kA), kChild(kB));
            kAnswer = spkOld ? spkOld->GetName() : "null";
        }
        else if (kCode == "C")
        {
            // Compress produces no answer, so kAnswer stays empty for "C".
            spkNode->Compress();
        }
        if (!kExpect.empty() && kExpect != kAnswer)
        {
            return "'" + kOp + "' answered " + kAnswer + ", expected " + kExpect;
        }
    }

    std::string kSlots;
    // Every slot is listed, empty ones included, so holes left by detaching show as "-" until
    // Compress removes them.
    for (int i = 0; i < spkNode->GetQuantity(); i++)
    {
        SpatialPtr spkChild = spkNode->GetChild(i);
        kSlots += (i ? "," : "") + (spkChild ? spkChild->GetName() : std::string("-"));
        // Each occupied slot must name this node as its parent.
        if (spkChild && spkChild->GetParent() != spkNode)
        {
            return "child " + spkChild->GetName() + " has the wrong parent";
        }
    }
    return kSlots;
}

}

TEST_F(Wm4SceneGraphTest, NodeSlotRules)
{
    struct Case
    {
        const char* Script;
        const char* Slots;
    };
    // Traces: "A a;A b;A c;D b=1;A d=1" leaves a hole at 1, which d then fills, giving "a,d,c". "D
    // a=0;C" turns "-,b,c" into "b,c", so a reattached lands at 2. Attaching a child that is
    // already present answers its existing index, 0. SetChild with a child that already has this
    // node as parent, at a new slot, is refused and does not grow the list. Detaching an absent
    // child answers -1, and an out-of-range slot answers null.
    const Case akCase[] = {
        // Attach fills the first empty slot, else appends.
        {"A a=0;A b=1;A c=2", "a,b,c"},
        {"A a;A b;A c;D b=1;A d=1", "a,d,c"},
        {"A a;A b;X 0=a;X 0=null", "-,b"},
        // A detached child attached again after Compress goes to the end.
        {"A a;A b;A c;D a=0;C;A a=2", "b,c,a"},
        {"A a;X 0;A b;X 0;C", ""},
        // SetChild grows the list and returns the previous child.
        {"S 3 x=null", "-,-,-,x"},
        {"S 1 x;S 1 y=x;A z=0", "z,y"},
        {"A a;S 0 a=a", "a"},
        // Refusals change nothing.
        {"A null=-1;A self=-1;A a;A a=0", "a"},
        {"A a;S 2 a=null", "a"},
        {"S -1 a=null", ""},
        {"D q=-1;X 7=null", ""},
    };
    // The script is streamed into the failure message, so a broken case names itself.
    for (const Case& rkCase : akCase)
    {
        EXPECT_EQ(RunSlotScript(rkCase.Script), rkCase.Slots) << rkCase.Script;
    }
}

TEST_F(Wm4SceneGraphTest, NodeRefusesCyclesAndSecondParents)
{
    NodePtr spkRoot = new Node, spkMiddle = new Node, spkOther = new Node;
    SpatialPtr spkLeaf = MakeQuad();
    ASSERT_EQ(spkRoot->AttachChild(spkMiddle), 0);
    ASSERT_EQ(spkMiddle->AttachChild(spkLeaf), 0);

    // Middle is root's child, so making root a child of middle would form a cycle. The test
    // expects -1.
    EXPECT_EQ(spkMiddle->AttachChild(spkRoot), -1);           // ancestor
    EXPECT_EQ(spkOther->AttachChild(spkLeaf), -1);            // has a parent
    // SetChild refuses a child that already has a parent, answers null and adds no slot, as the
    // count of zero below confirms.
    EXPECT_FALSE(spkOther->SetChild(0, spkLeaf));
    EXPECT_EQ(spkOther->GetQuantity(), 0);
    EXPECT_EQ(spkLeaf->GetParent(), spkMiddle.Get());

    // Held elsewhere, a detached child survives and can move.
    EXPECT_EQ(spkMiddle->DetachChild(spkLeaf), 0);
    // After DetachChild the leaf's parent is cleared and spkLeaf keeps it alive, so another node
    // may take it.
    EXPECT_EQ(spkOther->AttachChild(spkLeaf), 0);
    EXPECT_EQ(spkLeaf->GetParent(), spkOther.Get());
}

TEST_F(Wm4SceneGraphTest, UpdateGSComposesTransformsAndBounds)
{
    NodePtr spkRoot = new Node;
    NodePtr spkArm = new Node;
    TriMeshPtr spkMesh = MakeQuad();
    spkRoot->AttachChild(spkArm);
    spkArm->AttachChild(spkMesh);

    spkRoot->Local.SetTranslate(Vector3f(1.0f, 0.0f, 0.0f));
    spkRoot->Local.SetUniformScale(2.0f);
    Matrix3f kRotZ;
    kRotZ.FromAxisAngle(Vector3f::UNIT_Z, Mathf::HALF_PI);
    spkArm->Local.SetRotate(kRotZ);
    spkArm->Local.SetTranslate(Vector3f(0.0f, 3.0f, 0.0f));
    spkMesh->Local.SetTranslate(Vector3f(1.0f, 0.0f, 0.0f));
    // One UpdateGS from the root composes world transforms downward and gathers bounds upward.
    spkRoot->UpdateGS();

    // World = root * arm * mesh: (x, y, z) -> 2 * (Rz(90) (x + 1, y, z) + (0, 3, 0)) + (1, 0, 0).
    struct Case
    {
        Vector3f Model, World;
    };
    // The first case traced: (0,0,0) + (1,0,0) = (1,0,0), rotated by 90 degrees about Z gives
    // (0,1,0), plus (0,3,0) gives (0,4,0), doubled gives (0,8,0), plus (1,0,0) gives (1,8,0). The
    // third case: (1,0.5,1) rotates to (-0.5,1,1), then becomes (-0.5,4,1), then (-1,8,2), then
    // (0,8,2).
    const Case akCase[] = {
        {Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 8.0f, 0.0f)},
        {Vector3f(0.5f, 0.0f, 0.0f), Vector3f(1.0f, 9.0f, 0.0f)},
        {Vector3f(0.0f, 0.5f, 1.0f), Vector3f(0.0f, 8.0f, 2.0f)},
    };
    for (const Case& rkCase : akCase)
    {
        // ApplyForward maps a model-space point through the mesh's composed world transformation.
        Vector3f kWorld = spkMesh->World.ApplyForward(rkCase.Model);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(kWorld[i], rkCase.World[i], 1e-5f);
        }
    }

    // The quad's model sphere (radius sqrt(0.5)) scales by 2; the nodes
    // above take their child's bound.
    EXPECT_NEAR(spkMesh->ModelBound.GetRadius(), Mathf::Sqrt(0.5f), 1e-5f);
    // The root's uniform scale of 2 is the only scale in the chain, so the radius doubles.
    EXPECT_NEAR(spkMesh->WorldBound.GetRadius(), 2.0f * Mathf::Sqrt(0.5f), 1e-5f);
    // Only y is checked. It equals 8, the y of the model origin's world image (1,8,0).
    EXPECT_NEAR(spkMesh->WorldBound.GetCenter()[1], 8.0f, 1e-5f);
    // With one leaf below, each node's bound equals that leaf's bound.
    EXPECT_EQ(spkRoot->WorldBound, spkMesh->WorldBound);

    // A leaf updated on its own carries its new bound up to the root.
    TriMeshPtr spkSecond = MakeQuad();
    spkRoot->AttachChild(spkSecond);
    spkSecond->Local.SetTranslate(Vector3f(0.0f, -10.0f, 0.0f));
    // Only the new leaf is updated here, not the root. The test expects the root's bound to grow
    // to cover both leaves anyway.
    spkSecond->UpdateGS();
    EXPECT_TRUE(spkRoot->WorldBound.Contains(spkSecond->WorldBound.GetCenter()));
    EXPECT_TRUE(spkRoot->WorldBound.Contains(spkMesh->WorldBound.GetCenter()));

    // A world transformation given by the application is kept.
    spkArm->WorldIsCurrent = true;
    spkArm->World = Transformation();
    spkRoot->UpdateGS();
    EXPECT_NEAR(spkMesh->World.GetTranslate()[0], 1.0f, 1e-6f);
    EXPECT_NEAR(spkMesh->World.GetTranslate()[1], 0.0f, 1e-6f);
}

TEST_F(Wm4SceneGraphTest, UpdateRSGathersNearestStatesAndLightsInOrder)
{
    NodePtr spkRoot = new Node;
    NodePtr spkGroup = new Node;
    TriMeshPtr spkMesh = MakeQuad();
    TriMeshPtr spkBare = MakeQuad();
    spkRoot->AttachChild(spkGroup);
    spkRoot->AttachChild(spkBare);
    spkGroup->AttachChild(spkMesh);

    AlphaStatePtr spkRootAlpha = new AlphaState, spkGroupAlpha = new AlphaState;
    ZBufferStatePtr spkZ = new ZBufferState;
    MaterialStatePtr spkMaterial = new MaterialState;
    // Root carries alpha and material, and group carries z-buffer and a second alpha. The mesh
    // should therefore get group's alpha, which is nearer, and root's material.
    spkRoot->AttachGlobalState(spkRootAlpha);
    spkRoot->AttachGlobalState(spkMaterial);
    spkGroup->AttachGlobalState(spkZ);
    spkGroup->AttachGlobalState(spkGroupAlpha);
    LightPtr spkL1 = new Light(Light::LT_DIRECTIONAL), spkL2 = new Light(Light::LT_POINT);
    LightPtr spkL3 = new Light(Light::LT_SPOT);
    spkRoot->AttachLight(spkL1);
    spkGroup->AttachLight(spkL2);
    spkGroup->AttachLight(spkL3);
    // A light already attached is not added again, so group holds two lights, not three.
    spkGroup->AttachLight(spkL2);  // once only

    // Lights are gathered from the root down in attach order: L1 from root, then L2 and L3 from
    // group.
    spkRoot->UpdateRS();
    EXPECT_EQ(spkMesh->States[GlobalState::ALPHA], spkGroupAlpha.Get());
    EXPECT_EQ(spkMesh->States[GlobalState::MATERIAL], spkMaterial.Get());
    EXPECT_EQ(spkMesh->States[GlobalState::ZBUFFER], spkZ.Get());
    // No node sets a cull state, so the mesh gets the default cull state.
    EXPECT_EQ(spkMesh->States[GlobalState::CULL], GlobalState::GetDefault(GlobalState::CULL));
    ASSERT_EQ(spkMesh->Lights.size(), 3u);
    EXPECT_EQ(spkMesh->Lights[0], spkL1.Get());
    EXPECT_EQ(spkMesh->Lights[1], spkL2.Get());
    EXPECT_EQ(spkMesh->Lights[2], spkL3.Get());
    // The sibling sees only what the root hands down.
    EXPECT_EQ(spkBare->States[GlobalState::ALPHA], spkRootAlpha.Get());
    EXPECT_EQ(spkBare->States[GlobalState::ZBUFFER],
        GlobalState::GetDefault(GlobalState::ZBUFFER));
    ASSERT_EQ(spkBare->Lights.size(), 1u);

    // Started below the root, UpdateRS still collects the ancestors' states.
    spkGroup->DetachGlobalState(GlobalState::ALPHA);
    // Started at the mesh, UpdateRS still reaches root's alpha now that group's alpha is gone. The
    // light list stays at three and does not double.
    spkMesh->UpdateRS();
    EXPECT_EQ(spkMesh->States[GlobalState::ALPHA], spkRootAlpha.Get());
    EXPECT_EQ(spkMesh->Lights.size(), 3u);

    // Attaching a state of a present type replaces it in place.
    AlphaStatePtr spkNew = new AlphaState;
    // A state of the same type replaces the old one at its index, 0, so the count stays 2 and
    // material stays at index 1.
    spkRoot->AttachGlobalState(spkNew);
    ASSERT_EQ(spkRoot->GetGlobalStateQuantity(), 2);
    EXPECT_EQ(spkRoot->GetGlobalState(0), spkNew.Get());
    EXPECT_EQ(spkRoot->GetGlobalState(1), spkMaterial.Get());
    EXPECT_EQ(spkRoot->GetGlobalState(GlobalState::ALPHA), spkNew.Get());
    // Looked up by type, a type the node does not carry gives null.
    EXPECT_EQ(spkRoot->GetGlobalState(GlobalState::CULL), nullptr);

    // Default states: blending off with source alpha / one minus source
    // alpha; depth test less-or-equal.
    AlphaState* pkAlpha = StaticCast<AlphaState>(GlobalState::GetDefault(GlobalState::ALPHA));
    EXPECT_FALSE(pkAlpha->BlendEnabled);
    EXPECT_EQ(pkAlpha->SrcBlend, AlphaState::SBF_SRC_ALPHA);
    EXPECT_EQ(pkAlpha->DstBlend, AlphaState::DBF_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(StaticCast<ZBufferState>(GlobalState::GetDefault(GlobalState::ZBUFFER))->Compare,
        ZBufferState::CF_LEQUAL);
}

TEST_F(Wm4SceneGraphTest, LightsStayOnceOnlyThroughDetachingAndStreaming)
{
    // Script of light operations on one node, the lights named a, b, c;
    // after each step the node's lights in order.
    LightPtr aspkLight[3] = {new Light, new Light(Light::LT_POINT), new Light(Light::LT_SPOT)};
    NodePtr spkNode = new Node;
    // Spells the node's lights as letters by object identity. Any light that is not one of the
    // three originals adds nothing to the string.
    auto Order = [&](Spatial* pkSpatial)
    {
        std::string kOrder;
        for (int i = 0; i < pkSpatial->GetLightQuantity(); i++)
        {
            for (int k = 0; k < 3; k++)
            {
                kOrder += pkSpatial->GetLight(i) == aspkLight[k] ? std::string(1, 'a' + k) : "";
            }
        }
        return kOrder;
    };
    struct Step
    {
        char Op;  // 'A' attach, 'D' detach, 'X' detach all
        int Light;
        const char* Expected;
    };
    // Traces: attaching a again leaves "ab". Detaching a light that is absent changes nothing. A
    // light attached again after a detach goes to the end ("ba"). After detaching all, each attach
    // appends in order, giving "bca".
    for (const Step& rkStep : {Step{'A', 0, "a"}, Step{'A', 1, "ab"}, Step{'A', 0, "ab"},
             Step{'D', 0, "b"}, Step{'D', 0, "b"}, Step{'A', 0, "ba"}, Step{'A', 1, "ba"},
             Step{'X', 0, ""}, Step{'A', 1, "b"}, Step{'A', 2, "bc"}, Step{'A', 0, "bca"}})
    {
        if (rkStep.Op == 'A')
        {
            spkNode->AttachLight(aspkLight[rkStep.Light]);
        }
        else if (rkStep.Op == 'D')
        {
            spkNode->DetachLight(aspkLight[rkStep.Light]);
        }
        else
        {
            spkNode->DetachAllLights();
        }
        EXPECT_EQ(Order(spkNode), rkStep.Expected) << rkStep.Op << rkStep.Light;
    }
    // A null light is neither added nor removed, so the count stays at the three from the last
    // step.
    spkNode->AttachLight(nullptr);
    spkNode->DetachLight(nullptr);
    EXPECT_EQ(spkNode->GetLightQuantity(), 3);

    // A loaded node refuses its own lights a second time and takes others.
    NodePtr spkLoaded = DynamicCast<Node>(Wm4Test::RoundTrip(spkNode).Get());
    ASSERT_TRUE(spkLoaded);
    ASSERT_EQ(spkLoaded->GetLightQuantity(), 3);
    LightPtr spkFirst = spkLoaded->GetLight(0);
    // The loaded node's own first light is refused as a duplicate. The original light a is not
    // among its lights and is taken, so the count reaches 4.
    spkLoaded->AttachLight(spkFirst);
    spkLoaded->AttachLight(aspkLight[0]);
    EXPECT_EQ(spkLoaded->GetLightQuantity(), 4);
    spkLoaded->DetachLight(spkFirst);
    // A light detached and attached again moves to the last position, index 3.
    spkLoaded->AttachLight(spkFirst);
    ASSERT_EQ(spkLoaded->GetLightQuantity(), 4);
    EXPECT_EQ(spkLoaded->GetLight(3), spkFirst.Get());
}

TEST_F(Wm4SceneGraphTest, NameTablesFollowEnumerationOrder)
{
    // Each name table is indexed by its enumeration. The quantity checks pin the enumerations'
    // sizes, so adding or reordering an enumerator without updating its table fails here.
    EXPECT_STREQ(Light::ms_aacType[Light::LT_AMBIENT], "LT_AMBIENT");
    EXPECT_STREQ(Light::ms_aacType[Light::LT_SPOT], "LT_SPOT");
    EXPECT_EQ(Light::LT_SPOT, 3);
    EXPECT_STREQ(Controller::ms_aacRepeatType[Controller::RT_CYCLE], "RT_CYCLE");
    EXPECT_EQ(Controller::RT_QUANTITY, 3);
    EXPECT_EQ(AlphaState::SBF_QUANTITY, 13);
    EXPECT_EQ(AlphaState::DBF_QUANTITY, 12);
    // Source and destination tables differ at 2 and 3 and in SATURATE.
    EXPECT_STREQ(AlphaState::ms_aacSrcBlend[2], "SBF_DST_COLOR");
    EXPECT_STREQ(AlphaState::ms_aacDstBlend[2], "DBF_SRC_COLOR");
    EXPECT_STREQ(AlphaState::ms_aacSrcBlend[8], "SBF_SRC_ALPHA_SATURATE");
    EXPECT_STREQ(AlphaState::ms_aacDstBlend[8], "DBF_CONSTANT_COLOR");
    EXPECT_STREQ(AlphaState::ms_aacSrcBlend[12], "SBF_ONE_MINUS_CONSTANT_ALPHA");
    EXPECT_STREQ(AlphaState::ms_aacDstBlend[11], "DBF_ONE_MINUS_CONSTANT_ALPHA");
    EXPECT_EQ(Spatial::CULL_NEVER, 2);
    EXPECT_EQ(SwitchNode::SN_INVALID_CHILD, -1);
}

namespace
{
// Names of the visible objects of a set, in order ("[node" / "]" for a
// bracket of a node with its own effect).
std::string Names(VisibleSet& rkSet)
{
    // Walks the set in order. An entry without an object closes a bracket opened by an entry
    // carrying a global effect.
    std::string kNames;
    for (int i = 0; i < rkSet.GetQuantity(); i++)
    {
        const VisibleObject& rkVisible = rkSet.GetVisible(i);
        // An entry with a null Object prints "]". An entry with a GlobalEffect prints "[" plus the
        // node's name. Any other entry prints its object's name.
        std::string kName = !rkVisible.Object ? "]"
            : rkVisible.GlobalEffect          ? "[" + rkVisible.Object->GetName()
                                              : rkVisible.Object->GetName();
        kNames += (i ? " " : "") + kName;
    }
    return kNames;
}
}

TEST_F(Wm4SceneGraphTest, CullingModesOverlayAndEarlyLayer)
{
    // The default camera looks down -Z from the origin; z = -5 is in view,
    // z = +5 behind it.
    CameraPtr spkCamera = new Camera;
    NodePtr spkScene = new Node;
    struct Entry
    {
        const char* Name;
        float Z;
        int Layer;
        Spatial::CullingMode Culling;
    };
    // m3 is always culled. m4 lies behind the camera but is never culled. m5 lies behind and is
    // culled dynamically. Layers 0, 1 and 2 spread the rest.
    const Entry akEntry[] = {
        {"m0", -5.0f, 0, Spatial::CULL_DYNAMIC},
        {"m1", -5.0f, 2, Spatial::CULL_DYNAMIC},
        {"m2", -5.0f, 1, Spatial::CULL_DYNAMIC},
        {"m3", -5.0f, 0, Spatial::CULL_ALWAYS},
        {"m4", 5.0f, 0, Spatial::CULL_NEVER},
        {"m5", 5.0f, 0, Spatial::CULL_DYNAMIC},
        {"m6", -6.0f, 2, Spatial::CULL_DYNAMIC},
        {"m7", -5.0f, 0, Spatial::CULL_DYNAMIC},
        {"m8", -7.0f, 1, Spatial::CULL_DYNAMIC},
    };
    for (const Entry& rkEntry : akEntry)
    {
        // The quads are not held by smart pointers here. They live on as children of spkScene.
        TriMesh* pkMesh = MakeQuad(rkEntry.Z, rkEntry.Name);
        pkMesh->SetDrawLayer(rkEntry.Layer);
        pkMesh->Culling = rkEntry.Culling;
        spkScene->AttachChild(pkMesh);
    }
    // A layer-2 group: its children inherit the layer.
    NodePtr spkGroup = new Node;
    spkGroup->SetName("g");
    spkGroup->SetDrawLayer(Spatial::DL_EARLY);
    spkGroup->AttachChild(MakeQuad(-5.0f, "g0"));
    spkGroup->AttachChild(MakeQuad(-5.0f, "g1"));
    spkScene->AttachChild(spkGroup);
    // A node carrying an effect brackets its children.
    NodePtr spkLit = new Node;
    spkLit->SetName("lit");
    spkLit->AttachEffect(new Effect);
    spkLit->AttachChild(MakeQuad(-5.0f, "l0"));
    spkScene->AttachChild(spkLit);
    // World bounds must be current before culling, because the frustum test uses them.
    spkScene->UpdateGS();

    // Expected result: layer-2 objects come first in attach order (m1, m6, then the group's
    // children), then layer 0. The effect node is bracketed around its child. Layer-1 objects go
    // to the overlay set, and m3 and m5 are dropped.
    Culler kCuller(0, 0, spkCamera);
    kCuller.ComputeVisibleSet(spkScene);
    EXPECT_EQ(Names(kCuller.GetVisibleSet()), "m1 m6 g0 g1 m0 m4 m7 [lit l0 ]");
    EXPECT_EQ(Names(kCuller.GetOverlayVisibleSet()), "m2 m8");

    // Turned around, the camera sees what lay behind it; a scene root that
    // is always culled hides everything.
    spkCamera->SetAxes(Vector3f::UNIT_Z, Vector3f::UNIT_Y, -Vector3f::UNIT_X);
    kCuller.ComputeVisibleSet(spkScene);
    EXPECT_EQ(Names(kCuller.GetVisibleSet()), "m4 m5");
    EXPECT_EQ(Names(kCuller.GetOverlayVisibleSet()), "");
    // Culling the root always hides the whole scene, including m4, even though m4 is marked
    // never-culled.
    spkScene->Culling = Spatial::CULL_ALWAYS;
    kCuller.ComputeVisibleSet(spkScene);
    EXPECT_EQ(kCuller.GetVisibleSet().GetQuantity(), 0);

    // Without a camera nothing is culled by the frustum.
    spkScene->Culling = Spatial::CULL_DYNAMIC;
    // Without a camera, only m3 (always culled) is missing from the visible set. m5, behind the
    // old view, reappears in its layer-0 place.
    Culler kNoCamera;
    kNoCamera.ComputeVisibleSet(spkScene);
    EXPECT_EQ(Names(kNoCamera.GetVisibleSet()), "m1 m6 g0 g1 m0 m4 m5 m7 [lit l0 ]");
}

TEST_F(Wm4SceneGraphTest, SwitchNodeShowsOnlyTheActiveChild)
{
    SwitchNodePtr spkSwitch = new SwitchNode;
    // Slot 2 stays empty, so the switch node holds four slots with a hole at 2.
    spkSwitch->SetChild(0, MakeQuad(0.0f, "v0"));
    spkSwitch->SetChild(1, MakeQuad(0.0f, "v1"));
    spkSwitch->SetChild(3, MakeQuad(0.0f, "v3"));
    spkSwitch->UpdateGS();
    // A fresh switch node starts with no valid active child.
    EXPECT_EQ(spkSwitch->GetActiveChild(), SwitchNode::SN_INVALID_CHILD);

    struct Case
    {
        int Active;
        const char* Visible;
    };
    // An empty slot (2), a slot past the end (9) and negative indices all give an empty visible
    // set, as does the invalid marker -1.
    const Case akCase[] = {{-1, ""}, {0, "v0"}, {1, "v1"}, {2, ""}, {3, "v3"}, {9, ""}, {-7, ""}};
    Culler kCuller;
    for (const Case& rkCase : akCase)
    {
        spkSwitch->SetActiveChild(rkCase.Active);
        kCuller.ComputeVisibleSet(spkSwitch);
        EXPECT_EQ(Names(kCuller.GetVisibleSet()), rkCase.Visible) << rkCase.Active;
    }

    // The active child is streamed.
    spkSwitch->SetActiveChild(1);
    ObjectPtr spkLoaded = Wm4Test::RoundTrip(spkSwitch);
    SwitchNode* pkLoaded = DynamicCast<SwitchNode>(spkLoaded);
    ASSERT_TRUE(pkLoaded);
    EXPECT_EQ(pkLoaded->GetActiveChild(), 1);
    // The empty slot 2 survives streaming, and the slot count stays at four.
    EXPECT_EQ(pkLoaded->GetQuantity(), 4);
    EXPECT_FALSE(pkLoaded->GetChild(2));
}

TEST_F(Wm4SceneGraphTest, LookupByNameAndId)
{
    NodePtr spkRoot = new Node;
    spkRoot->SetName("root");
    TriMeshPtr spkMesh = MakeQuad(0.0f, "mesh");
    spkMesh->VBuffer->SetName("vertices");
    NodePtr spkGroup = new Node;
    spkGroup->SetName("twin");
    NodePtr spkDeep = new Node;
    spkDeep->SetName("twin");
    AlphaStatePtr spkAlpha = new AlphaState;
    spkAlpha->SetName("blend");
    LightPtr spkLight = new Light;
    spkLight->SetName("sun");
    EffectPtr spkEffect = new Effect;
    spkEffect->SetName("look");
    spkRoot->AttachChild(spkGroup);
    spkGroup->AttachChild(spkDeep);
    spkRoot->AttachChild(spkMesh);
    spkMesh->AttachGlobalState(spkAlpha);
    spkGroup->AttachLight(spkLight);
    spkMesh->AttachEffect(spkEffect);

    struct Case
    {
        const char* Name;
        Object* Expected;
    };
    // The search reaches vertex buffers, global states, lights and effects as well as nodes. For
    // "twin", the expected result is group, which is attached earlier and lies higher than its
    // namesake.
    const Case akCase[] = {
        {"root", spkRoot}, {"mesh", spkMesh}, {"vertices", spkMesh->VBuffer},
        {"twin", spkGroup}, {"blend", spkAlpha}, {"sun", spkLight}, {"look", spkEffect},
        {"missing", nullptr},
    };
    for (const Case& rkCase : akCase)
    {
        EXPECT_EQ(spkRoot->GetObjectByName(rkCase.Name), rkCase.Expected) << rkCase.Name;
        if (rkCase.Expected)
        {
            // Every object found by name must also be found by its ID.
            EXPECT_EQ(spkRoot->GetObjectByID(rkCase.Expected->GetID()), rkCase.Expected);
        }
    }
    std::vector<Object*> kTwins;
    // Both same-named nodes are collected, parent before child.
    spkRoot->GetAllObjectsByName("twin", kTwins);
    ASSERT_EQ(kTwins.size(), 2u);
    EXPECT_EQ(kTwins[0], spkGroup.Get());
    EXPECT_EQ(kTwins[1], spkDeep.Get());
    // The test expects no object to have ID 0.
    EXPECT_EQ(spkRoot->GetObjectByID(0), nullptr);
}

namespace
{
// A skinned strip of three vertices over two bones that are its siblings
// (bones first, then the skin, as in a head model).
struct SkinnedScene
{
    NodePtr Root, Bone0, Bone1;
    TriMeshPtr Skin;
    SkinControllerPtr Controller;

    SkinnedScene()
    {
        Root = new Node;
        Bone0 = new Node;
        Bone1 = new Node;
        // Bone 0 sits at the origin and bone 1 at x = 10, so each vertex's bind position is its
        // offset moved by its bone's translation.
        Bone1->Local.SetTranslate(Vector3f(10.0f, 0.0f, 0.0f));
        Root->AttachChild(Bone0);
        Root->AttachChild(Bone1);

        Attributes kAttr;
        kAttr.SetPChannels(3);
        VertexBuffer* pkVB = new VertexBuffer(kAttr, 3);
        pkVB->Position3(0) = Vector3f(0.0f, 1.0f, 0.0f);
        pkVB->Position3(1) = Vector3f(10.0f, 1.0f, 0.0f);
        pkVB->Position3(2) = Vector3f(5.0f, 0.0f, 0.0f);
        IndexBuffer* pkIB = new IndexBuffer(3);
        for (int i = 0; i < 3; i++)
        {
            pkIB->GetData()[i] = i;
        }
        Skin = new TriMesh(pkVB, pkIB);
        Root->AttachChild(Skin);

        // Sized for three vertices and two bones, matching the vertex and bone indices used below.
        Controller = new SkinController(3, 2);
        Controller->SetBone(0, Bone0);
        Controller->SetBone(1, Bone1);
        // Offsets: the bind positions in each bone's frame.
        Controller->SetWeight(0, 0, 1.0f);
        Controller->SetOffset(0, 0, Vector3f(0.0f, 1.0f, 0.0f));
        Controller->SetWeight(1, 1, 1.0f);
        Controller->SetOffset(1, 1, Vector3f(0.0f, 1.0f, 0.0f));
        Controller->SetWeight(2, 0, 0.5f);
        Controller->SetOffset(2, 0, Vector3f(5.0f, 0.0f, 0.0f));
        Controller->SetWeight(2, 1, 0.5f);
        Controller->SetOffset(2, 1, Vector3f(-5.0f, 0.0f, 0.0f));
        // Attaching sets the controller's object to the skin, which the first skin test checks.
        Skin->AttachController(Controller.Get());
    }

    // Reads the current, possibly deformed, position from the skin's own vertex buffer.
    Vector3f Position(int i) const
    {
        const VertexBuffer* pkVB = Skin->VBuffer;
        return pkVB->Position3(i);
    }
};

void ExpectNear(const Vector3f& rkA, const Vector3f& rkB)
{
    for (int i = 0; i < 3; i++)
    {
        EXPECT_NEAR(rkA[i], rkB[i], 1e-5f) << "component " << i;
    }
}
}

TEST_F(Wm4SceneGraphTest, SkinFollowsBonesAndKeepsRestPoseWhileInactive)
{
    SkinnedScene kScene;
    // The skin was just built, so these positions must equal the bind positions worked out at the
    // weights.
    ASSERT_EQ(kScene.Controller->GetObject(), kScene.Skin.Get());
    // Moving the whole scene does not deform the skin in its model space.
    kScene.Root->Local.SetTranslate(Vector3f(3.0f, 4.0f, 5.0f));
    kScene.Root->UpdateGS();
    ExpectNear(kScene.Position(0), Vector3f(0.0f, 1.0f, 0.0f));
    ExpectNear(kScene.Position(1), Vector3f(10.0f, 1.0f, 0.0f));
    ExpectNear(kScene.Position(2), Vector3f(5.0f, 0.0f, 0.0f));

    // Raise bone 1 by 2: its vertex follows fully, the shared one by half.
    kScene.Bone1->Local.SetTranslate(Vector3f(10.0f, 2.0f, 0.0f));
    // Vertex 1: (0,1,0) + (10,2,0) = (10,3,0). Vertex 2: 0.5 * (5,0,0) + 0.5 * ((-5,0,0) +
    // (10,2,0)) = (5,1,0).
    kScene.Root->UpdateGS();
    ExpectNear(kScene.Position(0), Vector3f(0.0f, 1.0f, 0.0f));
    ExpectNear(kScene.Position(1), Vector3f(10.0f, 3.0f, 0.0f));
    ExpectNear(kScene.Position(2), Vector3f(5.0f, 1.0f, 0.0f));
    // The expected center y is the mean of the three y values, (1 + 3 + 1) / 3 = 5/3.
    EXPECT_NEAR(kScene.Skin->ModelBound.GetCenter()[1], 5.0f / 3.0f, 1e-5f);

    // Turn bone 0 a quarter turn about Z: its vertex (0, 1, 0) goes to
    // (-1, 0, 0).
    Matrix3f kRot;
    kRot.FromAxisAngle(Vector3f::UNIT_Z, Mathf::HALF_PI);
    kScene.Bone0->Local.SetRotate(kRot);
    kScene.Root->UpdateGS();
    // Rotating (0,1,0) by 90 degrees about Z gives (-1,0,0), and bone 0 has no translation.
    ExpectNear(kScene.Position(0), Vector3f(-1.0f, 0.0f, 0.0f));

    // Switched off, an update puts the rest shape back; switched on again
    // the pose returns.
    kScene.Controller->Active = false;
    // Only the skin is updated. With the controller inactive, the stored rest shape replaces the
    // deformed positions.
    kScene.Skin->UpdateGS();
    ExpectNear(kScene.Position(0), Vector3f(0.0f, 1.0f, 0.0f));
    ExpectNear(kScene.Position(1), Vector3f(10.0f, 1.0f, 0.0f));
    ExpectNear(kScene.Position(2), Vector3f(5.0f, 0.0f, 0.0f));
    kScene.Controller->Active = true;
    // Bone 1 is still raised by 2, so once the controller is active again vertex 1 returns to
    // (10,3,0).
    kScene.Root->UpdateGS();
    ExpectNear(kScene.Position(1), Vector3f(10.0f, 3.0f, 0.0f));
}

TEST_F(Wm4SceneGraphTest, SkinSurvivesStreamingWithBonesAndBindPose)
{
    SkinnedScene kScene;
    kScene.Root->UpdateGS();
    kScene.Bone1->Local.SetTranslate(Vector3f(10.0f, 2.0f, 0.0f));
    kScene.Root->UpdateGS();

    ObjectPtr spkLoaded = Wm4Test::RoundTrip(kScene.Root);
    Node* pkRoot = DynamicCast<Node>(spkLoaded);
    ASSERT_TRUE(pkRoot);
    // Children keep their attach order through streaming: bones at 0 and 1, skin at 2.
    TriMesh* pkSkin = DynamicCast<TriMesh>(pkRoot->GetChild(2));
    ASSERT_TRUE(pkSkin);
    SkinController* pkController = pkSkin->GetController<SkinController>(0);
    ASSERT_TRUE(pkController);
    EXPECT_EQ(pkController->GetObject(), pkSkin);
    EXPECT_EQ(pkController->GetBone(0), pkRoot->GetChild(0).Get());
    EXPECT_EQ(pkController->GetBone(1), pkRoot->GetChild(1).Get());
    // An exact comparison works because 0.5 is exactly representable.
    EXPECT_EQ(pkController->GetWeight(2, 1), 0.5f);

    // The loaded skin was saved deformed; switched off it still finds its
    // rest shape.
    pkController->Active = false;
    pkRoot->UpdateGS();
    const VertexBuffer* pkVB = pkSkin->VBuffer;
    // Saved with vertex 1 at (10,3,0), the loaded skin still restores (10,1,0), so its rest shape
    // is streamed with it.
    ExpectNear(pkVB->Position3(1), Vector3f(10.0f, 1.0f, 0.0f));
    ExpectNear(pkVB->Position3(2), Vector3f(5.0f, 0.0f, 0.0f));
}

TEST_F(Wm4SceneGraphTest, ControllerTimeMapping)
{
    ControllerPtr spkController = new SkinController(0, 0);
    // The range [1,3] has a period of 2.
    spkController->MinTime = 1.0;
    spkController->MaxTime = 3.0;
    struct Case
    {
        Controller::RepeatType Repeat;
        double AppTime, ControlTime;
    };
    // Traces with period 2. WRAP 3.5: 1 + (2.5 mod 2) = 1.5. WRAP 0.5: 1 + (-0.5 mod 2) = 2.5.
    // CYCLE 3.5: 2.5 is one full period plus 0.5, and the odd period runs backward, giving 3 - 0.5
    // = 2.5. CYCLE 5.5: two periods plus 0.5 run forward, giving 1.5. CYCLE -0.5: -1.5 is period
    // -1 plus 0.5, which is odd, giving 2.5.
    const Case akCase[] = {
        {Controller::RT_CLAMP, 0.0, 1.0}, {Controller::RT_CLAMP, 2.5, 2.5},
        {Controller::RT_CLAMP, 7.0, 3.0}, {Controller::RT_WRAP, 3.5, 1.5},
        {Controller::RT_WRAP, 0.5, 2.5}, {Controller::RT_CYCLE, 3.5, 2.5},
        {Controller::RT_CYCLE, 5.5, 1.5}, {Controller::RT_CYCLE, -0.5, 2.5},
        // The default update time lies more periods away than any integer
        // counts.
        {Controller::RT_WRAP, -Mathd::MAX_REAL, 1.0},
        {Controller::RT_CYCLE, -Mathd::MAX_REAL, 1.0},
    };
    for (const Case& rkCase : akCase)
    {
        spkController->Repeat = rkCase.Repeat;
        EXPECT_NEAR(spkController->GetControlTime(rkCase.AppTime), rkCase.ControlTime, 1e-12)
            << Controller::ms_aacRepeatType[rkCase.Repeat] << " " << rkCase.AppTime;
    }
}

TEST_F(Wm4SceneGraphTest, ControllerHeldElsewhereForgetsItsDestroyedObject)
{
    ControllerPtr spkController = new SkinController(0, 0);
    ControllerPtr spkOther = new SkinController(0, 0);
    {
        NodePtr spkNode = new Node;
        NodePtr spkKeeper = new Node;
        ASSERT_TRUE(spkNode->AttachController(spkController));
        ASSERT_TRUE(spkKeeper->AttachController(spkOther));
        ASSERT_EQ(spkNode.Get(), spkController->GetObject());
        // Releasing the only reference destroys the node, and its controller's object becomes
        // null.
        spkNode = nullptr;
        EXPECT_EQ(nullptr, spkController->GetObject());
        EXPECT_EQ(spkKeeper.Get(), spkOther->GetObject()) << "other objects' controllers stay";
    }
    // Leaving the scope destroys the keeper, which clears the other controller's object the same
    // way.
    EXPECT_EQ(nullptr, spkOther->GetObject());
    // Updating a controller whose object is gone touches nothing.
    spkController->Update(0.0);
}

TEST_F(Wm4SceneGraphTest, TrianglesGenerateNormalsAndTangents)
{
    // Positions only: GenerateNormals adds the channels and keeps the rest.
    Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetTChannels(0, 2);
    kAttr.SetCChannels(1, 4);
    // A fresh buffer reads as zero, so position 0 is the origin. The triangle's edges (1,0,0) and
    // (0,1,0) cross to +Z.
    VertexBuffer* pkVB = new VertexBuffer(kAttr, 3);
    pkVB->Position3(1) = Vector3f(1.0f, 0.0f, 0.0f);
    pkVB->Position3(2) = Vector3f(0.0f, 1.0f, 0.0f);
    pkVB->TCoord2(0, 2) = Vector2f(0.25f, 0.75f);
    pkVB->Color4(1, 1) = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);
    IndexBuffer* pkIB = new IndexBuffer(3);
    pkIB->GetData()[1] = 1;
    pkIB->GetData()[2] = 2;
    TriMeshPtr spkMesh = new TriMesh(pkVB, pkIB);
    // GenerateNormals puts a new vertex buffer on the mesh, so the old pointer is not used again.
    // The positions, texture coordinates and colours are expected to be copied across.
    spkMesh->GenerateNormals();
    const VertexBuffer* pkNew = spkMesh->VBuffer;
    ASSERT_EQ(pkNew->GetAttributes().GetNChannels(), 3);
    for (int i = 0; i < 3; i++)
    {
        ExpectNear(pkNew->Normal3(i), Vector3f::UNIT_Z);
    }
    EXPECT_EQ(pkNew->TCoord2(0, 2), Vector2f(0.25f, 0.75f));
    EXPECT_EQ(pkNew->Color4(1, 1), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(pkNew->Position3(2), Vector3f(0.0f, 1.0f, 0.0f));

    // Tangents from texture unit 0 of a quad whose u runs along +X.
    Attributes kTangentAttr;
    kTangentAttr.SetPChannels(3);
    kTangentAttr.SetNChannels(3);
    kTangentAttr.SetTChannels(0, 2);
    kTangentAttr.SetTgChannels(3);
    kTangentAttr.SetBtChannels(3);
    TriMeshPtr spkQuad = MakeQuad();
    VertexBuffer* pkTangentVB = new VertexBuffer(kTangentAttr, 4);
    for (int i = 0; i < 4; i++)
    {
        pkTangentVB->Position3(i) = spkQuad->VBuffer->Position3(i);
        pkTangentVB->TCoord2(0, i) = spkQuad->VBuffer->TCoord2(0, i);
    }
    // The buffer already has normal, tangent and bitangent channels, so only texture unit 0's
    // coordinates decide the tangent frame.
    TriMeshPtr spkTangents = new TriMesh(pkTangentVB, spkQuad->IBuffer, true, 0);
    spkTangents->GenerateNormals();
    // The test expects tangents to be filled after this update, along +X for u, with bitangents
    // along +Y.
    spkTangents->UpdateMS(true, 0);
    for (int i = 0; i < 4; i++)
    {
        ExpectNear(pkTangentVB->Tangent3(i), Vector3f::UNIT_X);
        ExpectNear(pkTangentVB->Bitangent3(i), Vector3f::UNIT_Y);
    }
}

TEST_F(Wm4SceneGraphTest, TypedVertexAccessRefusesShortChannelsAndBadIndices)
{
    // Two-float positions, three-float colours and texture coordinates.
    Attributes kAttr;
    kAttr.SetPChannels(2);
    kAttr.SetCChannels(0, 3);
    kAttr.SetTChannels(0, 3);
    VertexBufferPtr spkVB = new VertexBuffer(kAttr, 2);
    // The smart pointer owns the buffer. The raw pointer reaches the non-const accessors, and the
    // const pointer reaches the const ones.
    VertexBuffer* pkVB = spkVB;
    const VertexBuffer* pkConst = pkVB;

    // Requests the layout cannot serve get a scratch value: writing it
    // leaves every float of the buffer at zero.
    struct Case
    {
        const char* acName;
        std::function<void()> oWrite;
    };
    // Each write here asks for more floats than the channel holds, for a unit or channel that is
    // missing, or for a vertex outside 0..1. The buffer must keep all zeros afterwards.
    const Case akRefused[] = {
        {"Position3 of two channels", [&] { pkVB->Position3(0) = Vector3f(1, 2, 3); }},
        {"Normal3 without normals", [&] { pkVB->Normal3(0) = Vector3f(1, 2, 3); }},
        {"Color4 of three channels", [&] { pkVB->Color4(0, 0) = ColorRGBA(1, 2, 3, 4); }},
        {"Color3 of a missing unit", [&] { pkVB->Color3(1, 0) = ColorRGB(1, 2, 3); }},
        {"Color3 past the last vertex", [&] { pkVB->Color3(0, 2) = ColorRGB(1, 2, 3); }},
        {"Color3 of a negative vertex", [&] { pkVB->Color3(0, -1) = ColorRGB(1, 2, 3); }},
        {"TCoord4 of three channels", [&] { pkVB->TCoord4(0, 1) = Vector4f(1, 2, 3, 4); }},
        {"Tangent3 without tangents", [&] { pkVB->Tangent3(0) = Vector3f(1, 2, 3); }},
        {"Bitangent3 without bitangents", [&] { pkVB->Bitangent3(0) = Vector3f(1, 2, 3); }},
    };
    for (const Case& rkCase : akRefused)
    {
        rkCase.oWrite();
        for (int i = 0; i < pkVB->GetDataQuantity(); i++)
        {
            ASSERT_EQ(pkVB->GetData()[i], 0.0f) << rkCase.acName << ", float " << i;
        }
    }
    // Const reads of refused requests give zero values.
    EXPECT_EQ(pkConst->Position3(0), Vector3f::ZERO);
    EXPECT_EQ(pkConst->Normal3(1), Vector3f::ZERO);
    EXPECT_EQ(pkConst->Color4(0, 0), ColorRGBA());

    // A type no wider than the channel reaches the buffer itself.
    pkVB->Color3(0, 1) = ColorRGB(0.1f, 0.2f, 0.3f);
    pkVB->TCoord3(0, 1) = Vector3f(0.4f, 0.5f, 0.6f);
    pkVB->TCoord1(0, 0) = 0.7f;
    EXPECT_EQ(pkVB->ColorTuple(0, 1)[2], 0.3f);
    // A two-float read takes the first two of the three stored coordinates.
    EXPECT_EQ(pkConst->TCoord2(0, 1), Vector2f(0.4f, 0.5f));
    EXPECT_EQ(pkVB->TCoordTuple(0, 0)[0], 0.7f);
    // Vertex 2 lies past the last vertex, so the read gives zero.
    EXPECT_EQ(pkConst->TCoord2(0, 2), Vector2f::ZERO);
}
