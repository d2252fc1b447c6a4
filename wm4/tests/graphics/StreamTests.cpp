// Streaming of the stock graphics classes: round trips, shared objects, and
// malformed input that must fail cleanly.
#include "GraphicsTestSupport.h"

#include "Wm4AlphaState.h"
#include "Wm4Camera.h"
#include "Wm4CullState.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4SkinController.h"
#include "Wm4SwitchNode.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

#include <algorithm>
#include <functional>

using namespace Wm4;
using Wm4Test::DumpWithoutIds;
using Wm4Test::EngineTest;
using Wm4Test::MakeQuad;

class Wm4StreamTest : public EngineTest
{
};

namespace
{

Image* MakeImage()
{
    Image* pkImage = new Image(Image::IT_RGB888, 3, 2, nullptr, "pixels");
    pkImage->AllocateData();
    for (int i = 0; i < pkImage->GetDataSize(); i++)
    {
        pkImage->GetData()[i] = (unsigned char)(3 * i);
    }
    return pkImage;
}

// A scene using every stock class, with non-default values everywhere.
NodePtr MakeScene()
{
    NodePtr spkRoot = new Node;
    spkRoot->SetName("root");
    spkRoot->Local.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    spkRoot->Culling = Spatial::CULL_NEVER;

    AlphaState* pkAlpha = new AlphaState;
    pkAlpha->BlendEnabled = true;
    pkAlpha->SrcBlend = AlphaState::SBF_ZERO;
    pkAlpha->DstBlend = AlphaState::DBF_SRC_COLOR;
    pkAlpha->TestEnabled = true;
    pkAlpha->Test = AlphaState::TF_GREATER;
    pkAlpha->Reference = 0.25f;
    spkRoot->AttachGlobalState(pkAlpha);
    CullState* pkCull = new CullState;
    pkCull->FrontFace = CullState::FT_CW;
    spkRoot->AttachGlobalState(pkCull);
    MaterialState* pkMaterial = new MaterialState;
    pkMaterial->Diffuse = ColorRGB(0.8f, 0.0f, 0.0f);
    pkMaterial->Alpha = 0.7f;
    spkRoot->AttachGlobalState(pkMaterial);
    WireframeState* pkWire = new WireframeState;
    pkWire->Enabled = true;
    spkRoot->AttachGlobalState(pkWire);
    ZBufferState* pkZ = new ZBufferState;
    pkZ->Writable = false;
    pkZ->Compare = ZBufferState::CF_ALWAYS;
    spkRoot->AttachGlobalState(pkZ);

    Light* pkLight = new Light(Light::LT_SPOT);
    pkLight->SetDirection(Vector3f(0.0f, 1.0f, 0.0f));
    pkLight->SetAngle(0.5f);
    pkLight->Diffuse = ColorRGB::WHITE;
    pkLight->Attenuate = true;
    spkRoot->AttachLight(pkLight);

    SwitchNode* pkSwitch = new SwitchNode;
    pkSwitch->SetName("views");
    pkSwitch->SetDrawLayer(Spatial::DL_EARLY);
    TriMesh* pkView0 = MakeQuad(0.0f, "view0");
    TriMesh* pkView1 = MakeQuad(1.0f, "view1");
    // Two meshes sharing one index buffer.
    pkView1->IBuffer = pkView0->IBuffer;
    pkSwitch->SetChild(0, pkView0);
    pkSwitch->SetChild(2, pkView1);
    pkSwitch->SetActiveChild(2);
    spkRoot->AttachChild(pkSwitch);

    Effect* pkEffect = new Effect;
    pkEffect->SetName("look");
    pkView0->AttachEffect(pkEffect);
    pkView1->AttachEffect(pkEffect);

    Node* pkBone = new Node;
    pkBone->SetName("bone");
    spkRoot->SetChild(3, pkBone);
    // The skin after its bone, so the bone is placed before the skin deforms.
    TriMesh* pkSkin = MakeQuad(0.0f, "skin");
    spkRoot->SetChild(4, pkSkin);
    SkinController* pkController = new SkinController(4, 1);
    pkController->SetBone(0, pkBone);
    for (int v = 0; v < 4; v++)
    {
        pkController->SetWeight(v, 0, 1.0f);
        pkController->SetOffset(v, 0, Vector3f((float)v, 0.0f, 0.0f));
    }
    pkController->Repeat = Controller::RT_WRAP;
    pkController->Frequency = 2.0;
    pkSkin->AttachController(pkController);

    spkRoot->UpdateGS();
    spkRoot->UpdateRS();
    return spkRoot;
}

}

TEST_F(Wm4StreamTest, EveryStockClassRoundTrips)
{
    // Each maker builds one object with non-default values; the loaded copy
    // must dump the same (ids aside).
    CameraPtr spkCamera = new Camera;
    Camera::KParam kK;
    kK.fx = kK.fy = 600.0f;
    kK.cx = 300.0f;
    kK.cy = 200.0f;
    kK.width = 640;
    kK.height = 480;
    spkCamera->SetFrustumFromK(kK, 2.0f, 300.0f, 640, 480, false);
    spkCamera->SetLocation(Vector3f(0.0f, -5.0f, 1.0f));

    struct Case
    {
        const char* Label;
        std::function<Object*()> Make;
    };
    const Case akCase[] = {
        {"scene", []() -> Object* { NodePtr spk = MakeScene(); Object* pk = spk; pk->IncrementReferences(); spk = nullptr; return pk; }},
        {"camera", [&]() -> Object* { spkCamera->IncrementReferences(); return spkCamera; }},
        {"image", []() -> Object* { Image* pk = MakeImage(); pk->IncrementReferences(); return pk; }},
        {"texture", []() -> Object* {
             Texture* pk = new Texture("tex", MakeImage());
             pk->SetWrapType(1, Texture::REPEAT);
             pk->SetBorderColor(ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
             pk->SetAnisotropyValue(4.0f);
             pk->IncrementReferences();
             return pk; }},
        {"dynamic texture", []() -> Object* {
             DynamicTexture* pk = new DynamicTexture("dyn", MakeImage());
             pk->IncrementReferences();
             return pk; }},
        {"light", []() -> Object* {
             Light* pk = new Light(Light::LT_POINT);
             pk->Position = Vector3f(1.0f, 2.0f, 3.0f);
             pk->Quadratic = 0.5f;
             pk->On = false;
             pk->IncrementReferences();
             return pk; }},
        {"vertex buffer", []() -> Object* {
             Attributes kAttr;
             kAttr.SetPChannels(3);
             kAttr.SetCChannels(1, 4);
             kAttr.SetTChannels(2, 3);
             kAttr.SetBwChannels(2);
             kAttr.SetBtChannels(3);
             VertexBuffer* pk = new VertexBuffer(kAttr, 5);
             for (int i = 0; i < pk->GetDataQuantity(); i++)
             {
                 pk->GetData()[i] = 0.5f * (float)i;
             }
             pk->IncrementReferences();
             return pk; }},
        {"effect", []() -> Object* { Effect* pk = new Effect; pk->SetName("fx"); pk->IncrementReferences(); return pk; }},
    };
    for (const Case& rkCase : akCase)
    {
        Object* pkObject = rkCase.Make();
        ObjectPtr spkObject = pkObject;
        pkObject->DecrementReferences();
        ObjectPtr spkLoaded = Wm4Test::RoundTrip(spkObject);
        ASSERT_TRUE(spkLoaded) << rkCase.Label;
        EXPECT_TRUE(spkLoaded->IsExactlyTypeOf(spkObject)) << rkCase.Label;
        EXPECT_NE(spkLoaded.Get(), spkObject.Get());
        EXPECT_EQ(DumpWithoutIds(spkLoaded), DumpWithoutIds(spkObject)) << rkCase.Label;
    }
}

TEST_F(Wm4StreamTest, SceneComesBackWithItsLinks)
{
    NodePtr spkScene = MakeScene();
    ObjectPtr spkLoaded = Wm4Test::RoundTrip(spkScene);
    Node* pkRoot = DynamicCast<Node>(spkLoaded);
    ASSERT_TRUE(pkRoot);

    // Shared objects come back as one object.
    SwitchNode* pkSwitch = DynamicCast<SwitchNode>(pkRoot->GetObjectByName("views"));
    ASSERT_TRUE(pkSwitch);
    TriMesh* pkView0 = DynamicCast<TriMesh>(pkSwitch->GetChild(0));
    TriMesh* pkView1 = DynamicCast<TriMesh>(pkSwitch->GetChild(2));
    ASSERT_TRUE(pkView0 && pkView1);
    EXPECT_EQ(pkView0->IBuffer.Get(), pkView1->IBuffer.Get());
    EXPECT_EQ(pkView0->GetEffect(0), pkView1->GetEffect(0));
    EXPECT_FALSE(pkSwitch->GetChild(1));
    EXPECT_EQ(pkSwitch->GetActiveChild(), 2);
    EXPECT_EQ(pkSwitch->GetDrawLayer(), Spatial::DL_EARLY);
    EXPECT_EQ(pkSwitch->GetParent(), pkRoot);

    // States, light, slots and controller links.
    EXPECT_EQ(pkRoot->GetGlobalStateQuantity(), 5);
    AlphaState* pkAlpha = DynamicCast<AlphaState>(pkRoot->GetGlobalState(GlobalState::ALPHA));
    ASSERT_TRUE(pkAlpha);
    EXPECT_EQ(pkAlpha->DstBlend, AlphaState::DBF_SRC_COLOR);
    ASSERT_EQ(pkRoot->GetLightQuantity(), 1);
    EXPECT_EQ(pkRoot->GetLight(0)->Type, Light::LT_SPOT);
    EXPECT_EQ(pkRoot->GetQuantity(), 5);
    EXPECT_FALSE(pkRoot->GetChild(1));
    TriMesh* pkSkin = DynamicCast<TriMesh>(pkRoot->GetObjectByName("skin"));
    ASSERT_TRUE(pkSkin);
    SkinController* pkController = pkSkin->GetController<SkinController>(0);
    ASSERT_TRUE(pkController);
    EXPECT_EQ(pkController->GetObject(), pkSkin);
    EXPECT_EQ(pkController->GetBone(0), pkRoot->GetObjectByName("bone"));
    EXPECT_EQ(pkController->Repeat, Controller::RT_WRAP);

    // The loaded scene updates like the original.
    pkRoot->UpdateGS();
    pkRoot->UpdateRS();
    EXPECT_EQ(pkSkin->States[GlobalState::ZBUFFER], pkRoot->GetGlobalState(GlobalState::ZBUFFER));
    EXPECT_EQ(DumpWithoutIds(pkRoot), DumpWithoutIds(spkScene));
}

TEST_F(Wm4StreamTest, MalformedStreamsFailCleanly)
{
    NodePtr spkScene = MakeScene();
    spkScene->GetObjectByName("view0")->SetName("MESHMARK");
    DynamicCast<TriMesh>(spkScene->GetObjectByName("MESHMARK"))->VBuffer->SetName("VBMARK");
    DynamicCast<TriMesh>(spkScene->GetObjectByName("MESHMARK"))->IBuffer->SetName("IBMARK");
    spkScene->GetLight(0)->SetName("LIGHTMARK");
    spkScene->GetObjectByName("views")->SetName("SWITCHMARK");
    const std::vector<char> kGood = Wm4Test::SaveToBuffer(spkScene);
    ASSERT_TRUE(Wm4Test::LoadFromBuffer(kGood));

    // Each case writes one int32 at a place found after a marker name (the
    // Object part ends with the int32 controller count).
    struct Case
    {
        const char* Label;
        const char* Marker;
        long Offset;  // bytes after the marker
        int Original;  // what the good file holds there
        int Value;
    };
    const long lVBFields = 4;                      // after the controller count
    const long lIBCount = 4;
    const long lLight = 4;
    const long lSpatialCulling = 4 + 2 * Stream::TRANSFORMATION_SIZE + 1 + 16 + 1;
    const Case akCase[] = {
        {"position channels 9", "VBMARK", lVBFields, 3, 9},
        {"negative normal channels", "VBMARK", lVBFields + 4, 3, -1},
        {"colour units -3", "VBMARK", lVBFields + 8, 0, -3},
        {"colour units 1000", "VBMARK", lVBFields + 8, 0, 1000},
        {"index count beyond the data", "IBMARK", lIBCount, 6, 1 << 28},
        {"negative index count", "IBMARK", lIBCount, 6, -6},
        {"index out of range", "IBMARK", lIBCount + 4 + 8, 2, 4},
        {"negative index", "IBMARK", lIBCount + 4, 0, -1},
        {"light type 9", "LIGHTMARK", lLight, Light::LT_SPOT, 9},
        {"culling mode 3", "SWITCHMARK", lSpatialCulling, Spatial::CULL_DYNAMIC, 3},
        {"state count beyond the data", "SWITCHMARK", lSpatialCulling + 8, 0, 1 << 27},
        {"unknown type name", "Wm4.Node", -4, 0, 0},
    };
    for (const Case& rkCase : akCase)
    {
        long lAt = Wm4Test::FindAfter(kGood, rkCase.Marker);
        ASSERT_GT(lAt, 0) << rkCase.Label;
        std::vector<char> kBad = kGood;
        if (std::string(rkCase.Label) == "unknown type name")
        {
            // Rename the type: same length, unknown to the factory table.
            kBad[(size_t)lAt - 1] = 'X';
        }
        else
        {
            int iOriginal = 0;
            for (int i = 0; i < 4; i++)
            {
                iOriginal |= (int)((unsigned char)kGood[(size_t)(lAt + rkCase.Offset + i)]) << (8 * i);
            }
            ASSERT_EQ(iOriginal, rkCase.Original) << rkCase.Label;
            Wm4Test::PatchInt(kBad, lAt + rkCase.Offset, rkCase.Value);
        }
        EXPECT_FALSE(Wm4Test::LoadFromBuffer(kBad)) << rkCase.Label;
    }

    // Every truncation fails without crashing.
    for (size_t uiSize = 0; uiSize < kGood.size(); uiSize += (uiSize < 200 ? 1 : 7))
    {
        std::vector<char> kCut(kGood.begin(), kGood.begin() + (long)uiSize);
        EXPECT_FALSE(Wm4Test::LoadFromBuffer(kCut)) << uiSize;
    }
}

TEST_F(Wm4StreamTest, MeshWithoutBuffersFailsToLoad)
{
    // A mesh whose buffers are missing or disagree is refused after linking.
    TriMeshPtr spkMesh = MakeQuad();
    spkMesh->IBuffer->GetData()[5] = 4;  // names vertex 4 of 4
    EXPECT_FALSE(Wm4Test::LoadFromBuffer(Wm4Test::SaveToBuffer(spkMesh)));

    TriMeshPtr spkPartial = MakeQuad();
    spkPartial->IBuffer = new IndexBuffer(5);
    EXPECT_FALSE(Wm4Test::LoadFromBuffer(Wm4Test::SaveToBuffer(spkPartial)));

    TriMeshPtr spkNoBuffer = MakeQuad();
    spkNoBuffer->VBuffer = nullptr;
    EXPECT_FALSE(Wm4Test::LoadFromBuffer(Wm4Test::SaveToBuffer(spkNoBuffer)));

    // A node whose child slots form a cycle in a hand-edited file cannot
    // make one: a node never adopts its own ancestor.
    NodePtr spkA = new Node, spkB = new Node;
    spkA->AttachChild(spkB);
    EXPECT_EQ(spkB->AttachChild(spkA), -1);
}

TEST_F(Wm4StreamTest, FilesWhoseLinksLoopAreRefused)
{
    // Each case links objects into a loop the way a hand-made file can (the
    // controller lists take any object), saves it and loads it back. Such a
    // file used to load, after which look-ups, the text dump and updates
    // recursed until the stack ran out.
    struct Case
    {
        const char* Label;
        std::function<NodePtr()> Make;
    };
    const Case akCase[] = {
        {"two nodes naming each other as controllers",
            [] {
                NodePtr spkA = new Node, spkB = new Node;
                spkA->AttachControllerObject(spkB);
                spkB->AttachControllerObject(spkA);
                return spkA;
            }},
        {"a child naming its parent as controller",
            [] {
                NodePtr spkRoot = new Node;
                Node* pkChild = new Node;
                spkRoot->AttachChild(pkChild);
                pkChild->AttachControllerObject(spkRoot);
                return spkRoot;
            }},
        {"a controller whose controller is its object",
            [] {
                NodePtr spkRoot = new Node;
                SkinController* pkSkin = new SkinController(1, 0);
                spkRoot->AttachController(pkSkin);
                pkSkin->AttachControllerObject(spkRoot);
                return spkRoot;
            }},
        {"a three-step loop through a mesh's effect",
            [] {
                NodePtr spkRoot = new Node;
                TriMesh* pkMesh = MakeQuad();
                spkRoot->AttachChild(pkMesh);
                Effect* pkEffect = new Effect;
                pkMesh->AttachEffect(pkEffect);
                pkEffect->AttachControllerObject(spkRoot);
                return spkRoot;
            }},
    };
    for (const Case& rkCase : akCase)
    {
        NodePtr spkScene = rkCase.Make();
        bool bSaved = false;
        const std::vector<char> kFile = Wm4Test::SaveToBuffer(spkScene, &bSaved);
        ASSERT_TRUE(bSaved) << rkCase.Label;

        Stream kStream;
        EXPECT_FALSE(kStream.LoadFromMemory(kFile.data(), (int)kFile.size())) << rkCase.Label;
        EXPECT_EQ(0, kStream.GetObjectCount()) << rkCase.Label;
        // Whatever might have loaded must not loop.
        for (int i = 0; i < kStream.GetObjectCount(); i++)
        {
            EXPECT_EQ(nullptr, kStream.GetObjectAt(i)->GetObjectByName("absent"));
        }

        // Undo the loop made in memory so the scene can go (the list holds
        // every object while the lists are emptied).
        std::vector<ObjectPtr> kAll;
        std::vector<Object*> kPending = {spkScene};
        while (!kPending.empty())
        {
            Object* pkObject = kPending.back();
            kPending.pop_back();
            if (std::find(kAll.begin(), kAll.end(), pkObject) != kAll.end())
            {
                continue;
            }
            kAll.push_back(ObjectPtr(pkObject));
            for (int i = 0; i < pkObject->GetControllerQuantity(); i++)
            {
                kPending.push_back(pkObject->GetControllerObject(i));
            }
            if (Node* pkNode = DynamicCast<Node>(pkObject))
            {
                for (int i = 0; i < pkNode->GetQuantity(); i++)
                {
                    if (pkNode->GetChild(i))
                    {
                        kPending.push_back(pkNode->GetChild(i));
                    }
                }
            }
        }
        for (ObjectPtr& rspkObject : kAll)
        {
            rspkObject->DetachAllControllerObjects();
        }
    }

    // Sharing without a loop still loads: two meshes with one effect, whose
    // controller is shared with the root.
    NodePtr spkShared = new Node;
    TriMesh* pkMesh0 = MakeQuad(0.0f, "m0");
    TriMesh* pkMesh1 = MakeQuad(1.0f, "m1");
    spkShared->AttachChild(pkMesh0);
    spkShared->AttachChild(pkMesh1);
    Effect* pkEffect = new Effect;
    pkMesh0->AttachEffect(pkEffect);
    pkMesh1->AttachEffect(pkEffect);
    SkinController* pkController = new SkinController(1, 0);
    pkController->SetName("shared");
    pkEffect->AttachControllerObject(pkController);
    spkShared->AttachControllerObject(pkController);
    ObjectPtr spkLoaded = Wm4Test::RoundTrip(spkShared);
    ASSERT_TRUE(spkLoaded);
    ASSERT_NE(nullptr, spkLoaded->GetObjectByName("shared"));
    EXPECT_EQ(nullptr, spkLoaded->GetObjectByName("absent"));
}

TEST_F(Wm4StreamTest, ControllerObjectThatDoesNotListTheControllerIsDropped)
{
    // A file may name as a controller's object one that does not list the
    // controller (here the controller is held only as a top-level object);
    // that object would never tell the controller of its end, so after the
    // load the controller controls nothing. A controller listed by its
    // object keeps it.
    for (int iListed = 0; iListed < 2; iListed++)
    {
        NodePtr spkNode = new Node;
        Pointer<SkinController> spkSkin = new SkinController(0, 0);
        if (iListed)
        {
            ASSERT_TRUE(spkNode->AttachController(spkSkin.Get()));
        }
        spkSkin->SetObject(spkNode);
        Stream kStream;
        kStream.Insert(spkSkin);
        kStream.Insert(spkNode);
        char* acBuffer = nullptr;
        int iSize = 0;
        ASSERT_TRUE(kStream.SaveToMemory(acBuffer, iSize));
        Stream kLoaded;
        ASSERT_TRUE(kLoaded.LoadFromMemory(acBuffer, iSize));
        delete[] acBuffer;
        ASSERT_EQ(2, kLoaded.GetObjectCount());
        auto* pkLoaded = DynamicCast<SkinController>(kLoaded.GetObjectAt(0));
        ASSERT_NE(nullptr, pkLoaded);
        EXPECT_EQ(iListed ? kLoaded.GetObjectAt(1) : nullptr, pkLoaded->GetObject()) << iListed;
        // The node goes first; the controller outlives it either way.
        Pointer<SkinController> spkKept = pkLoaded;
        kLoaded.Remove(kLoaded.GetObjectAt(1));
        EXPECT_EQ(nullptr, spkKept->GetObject());
    }
}
