// Shaders and shader effects: passes, textures by name and by object,
// constant connections before and after the program loads, the sampler,
// alpha and lighting rules, and streaming.
#include "ShaderTestSupport.h"

#include "Wm4LightingShaderEffect.h"
#include "Wm4Main.h"
#include "Wm4Stream.h"
#include "Wm4TextureEffect.h"
#include "Wm4TexturedVLightingEffect.h"
#include "Wm4TriMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Wm4;
using Wm4Test::MemoryPrograms;
using Wm4Test::RecordingRenderer;

namespace
{

// WVPMatrix is read as a renderer constant, while kFirst at c[4], kMatrix over the four registers
// from c[5] and kUnconnected at c[9] become user constants 0, 1 and 2 in that order, as the
// constants test shows.
const char* const s_acVertexText =
    "!!ARBvp1.0\n"
    "#var float4x4 WVPMatrix :  : c[0], 4 : 1 : 1\n"
    "#var float4 kFirst :  : c[4] : 2 : 1\n"
    "#var float4x4 kMatrix :  : c[5], 4 : 3 : 1\n"
    "#var float4 kUnconnected :  : c[9] : 4 : 1\n"
    "END\n";

// Sampler 0 is BaseSampler on texture unit 2 and sampler 1 is Second on unit 0, the reversed
// mapping the sampler test checks; kColor is the program's one user constant.
const char* const s_acPixelText =
    "!!ARBfp1.0\n"
    "#var sampler2D BaseSampler :  : texunit 2 : 1 : 1\n"
    "#var sampler2D Second :  : texunit 0 : 2 : 1\n"
    "#var float4 kColor :  : c[0] : 3 : 1\n"
    "END\n";

// Images served by name through the image-load hook: names starting with
// "img" load (a 2 x 2 RGBA image), others do not.
int s_iImageLoads = 0;
Image* LoadTestImage(const std::string& rkName, bool)
{
    // The counter is raised before the name check, so failed loads count too and tests can tell
    // whether the loader was consulted at all.
    s_iImageLoads++;
    if (rkName.compare(0, 3, "img") != 0)
    {
        return nullptr;
    }
    // A 2 by 2 RGBA8888 image needs 2 * 2 * 4 = 16 bytes, and the trailing () zero-fills them.
    return new Image(Image::IT_RGBA8888, 2, 2, new unsigned char[16](), rkName);
}

class ShaderEffects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Main::Initialize();
        // The previous loader is kept and put back in TearDown, so this hook is active only during
        // these tests.
        m_oOldImageHook = Image::ms_cbLoadImage;
        Image::ms_cbLoadImage = &LoadTestImage;
        s_iImageLoads = 0;
        // Programs for the shader names Test and Texture are served from memory under the ogl
        // renderer type; p_Texture samples one texture on unit 0.
        m_kPrograms.Add("v_Test.ogl.wmsp", s_acVertexText);
        m_kPrograms.Add("p_Test.ogl.wmsp", s_acPixelText);
        m_kPrograms.Add("v_Texture.ogl.wmsp", "!!ARBvp1.0\nEND\n");
        m_kPrograms.Add("p_Texture.ogl.wmsp",
            "!!ARBfp1.0\n#var sampler2D BaseSampler :  : texunit 0 : 1 : 1\nEND\n");
    }

    void TearDown() override
    {
        Image::ms_cbLoadImage = m_oOldImageHook;
        Main::Terminate();
    }

    // Every pass gets a vertex shader and a pixel shader named Test, matching the programs
    // registered in SetUp.
    static ShaderEffect* NewTestEffect(int iPasses)
    {
        ShaderEffect* pkEffect = new ShaderEffect(iPasses);
        for (int i = 0; i < iPasses; i++)
        {
            pkEffect->SetVShader(i, new VertexShader("Test"));
            pkEffect->SetPShader(i, new PixelShader("Test"));
        }
        return pkEffect;
    }

    // One triangle: three position-only vertices indexed 0, 1 and 2.
    static TriMesh* NewMesh()
    {
        Attributes kAttr;
        kAttr.SetPChannels(3);
        VertexBuffer* pkVBuffer = new VertexBuffer(kAttr, 3);
        IndexBuffer* pkIBuffer = new IndexBuffer(3);
        int* aiIndex = pkIBuffer->GetData();
        aiIndex[0] = 0;
        aiIndex[1] = 1;
        aiIndex[2] = 2;
        return new TriMesh(pkVBuffer, pkIBuffer, false, -2);
    }

    MemoryPrograms m_kPrograms;
    Image::LoadImageCallback m_oOldImageHook = nullptr;
};

TEST_F(ShaderEffects, PassesAndDefaultAlphaStates)
{
    ShaderEffectPtr spkEffect = new ShaderEffect(3);
    ASSERT_EQ(spkEffect->GetPassQuantity(), 3);
    for (int i = 0; i < 3; i++)
    {
        // Each pass gets its own alpha state, which defaults to blending off with source alpha
        // over one minus source alpha.
        ASSERT_NE(spkEffect->GetBlending(i), nullptr);
        EXPECT_FALSE(spkEffect->GetBlending(i)->BlendEnabled);
        EXPECT_EQ(spkEffect->GetBlending(i)->SrcBlend, AlphaState::SBF_SRC_ALPHA);
        EXPECT_EQ(spkEffect->GetBlending(i)->DstBlend, AlphaState::DBF_ONE_MINUS_SRC_ALPHA);
        EXPECT_EQ(spkEffect->GetVShader(i), nullptr);
        EXPECT_EQ(spkEffect->GetVProgram(i), nullptr);
    }
    // The passes hold distinct objects, so changing one pass's blending leaves the others alone.
    EXPECT_NE(spkEffect->GetBlending(0), spkEffect->GetBlending(1));

    // A new quantity keeps the shaders and gives every pass a new default
    // alpha state.
    ASSERT_TRUE(spkEffect->SetVShader(0, new VertexShader("Test")));
    spkEffect->GetBlending(0)->BlendEnabled = true;
    // Going from 3 passes to 2 keeps the shader in pass 0 but replaces its alpha state, so the
    // BlendEnabled set just above reads false again.
    ASSERT_TRUE(spkEffect->SetPassQuantity(2));
    EXPECT_EQ(spkEffect->GetVShader(0)->GetShaderName(), "Test");
    EXPECT_FALSE(spkEffect->GetBlending(0)->BlendEnabled);
    EXPECT_EQ(spkEffect->GetBlending(2), nullptr);

    // Out of range.
    EXPECT_FALSE(spkEffect->SetPassQuantity(0));
    // Valid quantities run from 1 to MAX_PASSES, and a refused change keeps the quantity at 2.
    EXPECT_FALSE(spkEffect->SetPassQuantity(ShaderEffect::MAX_PASSES + 1));
    EXPECT_EQ(spkEffect->GetPassQuantity(), 2);
    // Refused shaders stay the caller's.
    VertexShaderPtr spkRefusedV = new VertexShader("Test");
    PixelShaderPtr spkRefusedP = new PixelShader("Test");
    EXPECT_FALSE(spkEffect->SetVShader(2, spkRefusedV));
    EXPECT_FALSE(spkEffect->SetPShader(-1, spkRefusedP));
    // A count of 1 means only spkRefusedV holds the shader: the effect kept no reference after
    // refusing it.
    EXPECT_EQ(spkRefusedV->GetReferences(), 1);
    EXPECT_EQ(spkEffect->GetPShader(-1), nullptr);
    EXPECT_EQ(spkEffect->GetBlending(-1), nullptr);
    EXPECT_FALSE(spkEffect->ConnectPShaderConstant(1, "kColor", nullptr));
    // Pass 5 does not exist in a 2-pass effect.
    EXPECT_FALSE(spkEffect->SetPTexture(5, 0, "img"));
    ShaderEffectPtr spkZero = new ShaderEffect(0);
    // A quantity of 0 at construction gives one pass rather than failing.
    EXPECT_EQ(spkZero->GetPassQuantity(), 1);
}

TEST_F(ShaderEffects, ConstantsConnectedBeforeAndAfterTheProgramLoads)
{
    ShaderEffectPtr spkEffect = NewTestEffect(1);
    float afFirst[4] = {1, 2, 3, 4};
    float afMatrix[16] = {5, 6, 7, 8};
    float afColor[4] = {9, 9, 9, 9};
    float afColor2[4] = {7, 7, 7, 7};

    // Before: no renderer type, no program; the connections wait.
    Program::RendererType = "";
    EXPECT_TRUE(spkEffect->ConnectVShaderConstant(0, "kFirst", afFirst));
    EXPECT_TRUE(spkEffect->ConnectPShaderConstant(0, "kColor", afColor));
    EXPECT_TRUE(spkEffect->ConnectVShaderConstant(0, "kNotInProgram", afFirst));
    EXPECT_EQ(spkEffect->GetVProgram(0), nullptr);
    EXPECT_EQ(spkEffect->GetVShader(0)->GetUserConstantData(0), nullptr);

    // With ogl set, the next GetVProgram loads the Test program from memory and applies the
    // pending connections.
    Program::RendererType = "ogl";
    VertexProgram* pkVProgram = spkEffect->GetVProgram(0);
    ASSERT_NE(pkVProgram, nullptr);
    // Three user constants, kFirst, kMatrix and kUnconnected; WVPMatrix is not counted among them.
    ASSERT_EQ(pkVProgram->GetUserConstantQuantity(), 3);
    VertexShader* pkVShader = spkEffect->GetVShader(0);
    EXPECT_EQ(pkVShader->GetUserConstantData(0), afFirst);
    // Unconnected constants read zeros, as many as their registers hold.
    const float* afZeros = pkVShader->GetUserConstantData(1);
    ASSERT_NE(afZeros, nullptr);
    for (int i = 0; i < 16; i++)
    {
        EXPECT_EQ(afZeros[i], 0.0f);
    }
    // Index 3 is past the three user constants.
    EXPECT_EQ(pkVShader->GetUserConstantData(3), nullptr);

    // After: applies at once; a new pointer replaces the old; null drops it.
    EXPECT_TRUE(spkEffect->ConnectVShaderConstant(0, "kMatrix", afMatrix));
    EXPECT_EQ(pkVShader->GetUserConstantData(1), afMatrix);
    // afMatrix[3] is 8 from its initializer, which shows the shader reads the connected array
    // itself.
    EXPECT_EQ(pkVShader->GetUserConstantData(1)[3], 8.0f);
    // Loading the pixel program applies the kColor connection made before any program existed.
    ASSERT_NE(spkEffect->GetPProgram(0), nullptr);
    EXPECT_EQ(spkEffect->GetPShader(0)->GetUserConstantData(0), afColor);
    EXPECT_TRUE(spkEffect->ConnectPShaderConstant(0, "kColor", afColor2));
    EXPECT_EQ(spkEffect->GetPShader(0)->GetUserConstantData(0), afColor2);
    EXPECT_TRUE(spkEffect->ConnectVShaderConstant(0, "kFirst", nullptr));
    // Disconnecting with null falls back to zeros rather than keeping the old pointer.
    EXPECT_EQ(pkVShader->GetUserConstantData(0)[0], 0.0f);
    EXPECT_FALSE(spkEffect->ConnectVShaderConstant(0, "", afFirst));

    // The values are read, not copied.
    afMatrix[0] = 42.0f;
    // The shader holds the caller's pointer, so the caller's array must outlive the connection.
    EXPECT_EQ(pkVShader->GetUserConstantData(1)[0], 42.0f);

    // A reloaded program gets the connections again.
    spkEffect->ReleasePrograms();
    // Released programs take the user constant data with them until the next load.
    EXPECT_EQ(pkVShader->GetUserConstantData(1), nullptr);
    ASSERT_NE(spkEffect->GetVProgram(0), nullptr);
    // The reload applies the stored connection again, pointing at afMatrix.
    EXPECT_EQ(pkVShader->GetUserConstantData(1), afMatrix);
}

TEST_F(ShaderEffects, TwoEffectsShareTheProgramButNotTheValues)
{
    ShaderEffectPtr spkA = NewTestEffect(1);
    ShaderEffectPtr spkB = NewTestEffect(1);
    float afA[4] = {1, 1, 1, 1};
    float afB[4] = {2, 2, 2, 2};
    spkA->ConnectVShaderConstant(0, "kFirst", afA);
    spkB->ConnectVShaderConstant(0, "kFirst", afB);
    ASSERT_EQ(spkA->GetVProgram(0), spkB->GetVProgram(0));
    // One request to the in-memory store means the second effect reused the program loaded for the
    // first, while each shader below keeps its own data pointer.
    EXPECT_EQ(MemoryPrograms::Requests().size(), 1u);
    EXPECT_EQ(spkA->GetVShader(0)->GetUserConstantData(0), afA);
    EXPECT_EQ(spkB->GetVShader(0)->GetUserConstantData(0), afB);
}

TEST_F(ShaderEffects, TexturesByNameAndByObject)
{
    ShaderEffectPtr spkEffect = NewTestEffect(1);

    // A catalogued texture is used as it is.
    TexturePtr spkCatalogued = new Texture("catalogued", nullptr);
    EXPECT_TRUE(spkEffect->SetPTexture(0, 0, "catalogued"));
    EXPECT_EQ(spkEffect->GetPTexture(0, 0), spkCatalogued);
    EXPECT_EQ(s_iImageLoads, 0);

    // Otherwise the image is loaded and a texture of that name is made
    // (and catalogued: the next user shares it).
    EXPECT_TRUE(spkEffect->SetPTexture(0, 1, "imgSky"));
    Texture* pkSky = spkEffect->GetPTexture(0, 1);
    ASSERT_NE(pkSky, nullptr);
    EXPECT_EQ(pkSky->GetName(), "imgSky");
    ASSERT_NE(pkSky->GetImage(), nullptr);
    EXPECT_EQ(Texture::Find("imgSky"), pkSky);
    EXPECT_TRUE(spkEffect->SetVTexture(0, 0, "imgSky"));
    EXPECT_EQ(spkEffect->GetVTexture(0, 0), pkSky);
    // The vertex slot reused the catalogued texture, so there is still only one load.
    EXPECT_EQ(s_iImageLoads, 1);

    // A name that gives no texture keeps the name, no texture.
    EXPECT_FALSE(spkEffect->SetPTexture(0, 3, "missing"));
    EXPECT_EQ(spkEffect->GetPTexture(0, 3), nullptr);
    EXPECT_EQ(spkEffect->GetPImageName(0, 3), "missing");
    // Setting slot 3 grew the pixel shader to four texture slots, 0 to 3.
    EXPECT_EQ(spkEffect->GetPShader(0)->GetTextureQuantity(), 4);

    // An empty name empties the slot; by object, the texture's name.
    EXPECT_FALSE(spkEffect->SetPTexture(0, 0, ""));
    EXPECT_EQ(spkEffect->GetPTexture(0, 0), nullptr);
    TexturePtr spkOwn = new Texture("", new Image(Image::IT_RGB888, 1, 1, nullptr));
    EXPECT_TRUE(spkEffect->SetPTexture(0, 0, spkOwn));
    EXPECT_EQ(spkEffect->GetPTexture(0, 0), spkOwn);
    // When a texture is set by object, the slot's image name is the texture's own name, which is
    // empty here.
    EXPECT_EQ(spkEffect->GetPImageName(0, 0), "");

    // Slots out of range change nothing.
    EXPECT_FALSE(spkEffect->SetPTexture(0, -1, "imgSky"));
    EXPECT_FALSE(spkEffect->SetPTexture(0, Shader::MAX_TEXTURES, spkOwn));
    // Out-of-range slots leave the texture count at 4.
    EXPECT_EQ(spkEffect->GetPShader(0)->GetTextureQuantity(), 4);
    // Getters out of range return null and an empty name.
    EXPECT_EQ(spkEffect->GetPTexture(0, 99), nullptr);
    EXPECT_EQ(spkEffect->GetPImageName(0, 99), "");
}

TEST_F(ShaderEffects, SamplerRuleBindsTextureIToSamplerIOnItsUnit)
{
    ShaderEffectPtr spkEffect = NewTestEffect(1);
    spkEffect->SetPTexture(0, 0, "imgA");
    spkEffect->SetPTexture(0, 1, "imgB");
    PixelShader* pkShader = spkEffect->GetPShader(0);
    // Seeded with 7 to show that the call overwrites the unit even when it finds nothing.
    int iUnit = 7;
    EXPECT_EQ(pkShader->GetSamplerTexture(0, iUnit), nullptr);  // no program yet
    EXPECT_EQ(iUnit, -1);

    // Once the program is loaded, sampler i returns texture slot i and reports that sampler's
    // unit, 2 for BaseSampler and 0 for Second; sampler 2 is undeclared and gives null and -1.
    ASSERT_NE(spkEffect->GetPProgram(0), nullptr);
    EXPECT_EQ(pkShader->GetSamplerTexture(0, iUnit), spkEffect->GetPTexture(0, 0));
    EXPECT_EQ(iUnit, 2);
    EXPECT_EQ(pkShader->GetSamplerTexture(1, iUnit), spkEffect->GetPTexture(0, 1));
    EXPECT_EQ(iUnit, 0);
    EXPECT_EQ(pkShader->GetSamplerTexture(2, iUnit), nullptr);
    EXPECT_EQ(iUnit, -1);
}

TEST_F(ShaderEffects, AlphaRule)
{
    // The geometry's alpha state enables blending, the first effect has two passes and the second
    // has one, so a single draw records 3 passes.
    RecordingRenderer kRenderer;
    TriMeshPtr spkMesh = NewMesh();
    AlphaStatePtr spkGeometryAlpha = new AlphaState;
    spkGeometryAlpha->BlendEnabled = true;
    spkMesh->AttachGlobalState(spkGeometryAlpha);
    ShaderEffectPtr spkFirst = NewTestEffect(2);
    ShaderEffectPtr spkSecond = NewTestEffect(1);
    spkMesh->AttachEffect(spkFirst);
    spkMesh->AttachEffect(spkSecond);
    spkMesh->UpdateGS();
    spkMesh->UpdateRS();

    kRenderer.Draw(spkMesh.Get());
    ASSERT_EQ(kRenderer.Records.size(), 3u);
    EXPECT_EQ(kRenderer.Records[0].Effect, spkFirst.Get());
    // Only the first pass of the first effect uses the geometry's alpha state; each later pass,
    // including the second effect's first, uses that effect's own blending.
    EXPECT_EQ(kRenderer.Records[0].Alpha, spkGeometryAlpha.Get());
    EXPECT_EQ(kRenderer.Records[1].Alpha, spkFirst->GetBlending(1));
    EXPECT_EQ(kRenderer.Records[2].Effect, spkSecond.Get());
    EXPECT_EQ(kRenderer.Records[2].Alpha, spkSecond->GetBlending(0));

    // The draw loaded the programs and gave the renderer its copies.
    EXPECT_NE(spkFirst->GetVShader(1)->GetProgram(), nullptr);
    // Draw loaded each program into the renderer, and ReleaseResources unloads this effect's
    // programs from it.
    EXPECT_TRUE(spkFirst->GetPShader(0)->GetProgram()->IsLoaded(&kRenderer));
    spkFirst->ReleaseResources(&kRenderer, spkMesh);
    EXPECT_FALSE(spkFirst->GetPShader(0)->GetProgram()->IsLoaded(&kRenderer));
}

TEST_F(ShaderEffects, LightingRule)
{
    TriMeshPtr spkMesh = NewMesh();
    LightPtr spkLight0 = new Light(Light::LT_DIRECTIONAL);
    LightPtr spkLight1 = new Light(Light::LT_POINT);
    spkMesh->AttachLight(spkLight0);
    spkMesh->AttachLight(spkLight1);
    spkMesh->UpdateGS();
    spkMesh->UpdateRS();
    ASSERT_EQ(spkMesh->Lights.size(), 2u);

    // Plain effects: Light<n> is the geometry's n-th light in every pass.
    ShaderEffectPtr spkPlain = NewTestEffect(2);
    // Plain effects ignore the pass index: pass 1, light 0 is the mesh's first light.
    EXPECT_EQ(spkPlain->GetPassLight(1, 0, spkMesh), spkLight0.Get());
    EXPECT_EQ(spkPlain->GetPassLight(0, 1, spkMesh), spkLight1.Get());
    // Index 2 is past the mesh's two lights, and pass 2 is past the effect's two passes.
    EXPECT_EQ(spkPlain->GetPassLight(0, 2, spkMesh), nullptr);
    EXPECT_EQ(spkPlain->GetPassLight(2, 0, spkMesh), nullptr);

    // An effect that lights by itself: pass k reads its k-th pass light as
    // Light0, in the order ambient, directional, point, spot.
    TexturedVLightingEffectPtr spkLit = new TexturedVLightingEffect("imgBase");
    LightPtr spkSpot = new Light(Light::LT_SPOT);
    LightPtr spkAmbient = new Light(Light::LT_AMBIENT);
    LightPtr spkPoint = new Light(Light::LT_POINT);
    EXPECT_TRUE(spkLit->AttachLight(spkSpot));
    EXPECT_TRUE(spkLit->AttachLight(spkAmbient));
    EXPECT_TRUE(spkLit->AttachLight(spkPoint));
    // Attaching the same light twice is refused.
    EXPECT_FALSE(spkLit->AttachLight(spkPoint));
    // Configure builds one pass per attached light, sorting the attach order spot, ambient, point
    // into ambient, point, spot.
    spkLit->Configure();
    ASSERT_EQ(spkLit->GetPassQuantity(), 3);
    const char* const aacProgram[3] = {"TVL1a", "TVL1p", "TVL1s"};
    Light* apkLight[3] = {spkAmbient, spkPoint, spkSpot};
    for (int iPass = 0; iPass < 3; iPass++)
    {
        SCOPED_TRACE(iPass);
        EXPECT_EQ(spkLit->GetVShader(iPass)->GetShaderName(), aacProgram[iPass]);
        EXPECT_EQ(spkLit->GetPShader(iPass)->GetShaderName(), "TVPassThrough4");
        EXPECT_EQ(spkLit->GetPassLight(iPass, 0, spkMesh), apkLight[iPass]);
        EXPECT_EQ(spkLit->GetPassLight(iPass, 1, spkMesh), nullptr);
        // Every pass samples the same base texture.
        EXPECT_EQ(spkLit->GetPTexture(iPass, 0), spkLit->GetPTexture(0, 0));
        // Pass 0 draws without blending, and later passes add with ONE, ONE, so each light's
        // contribution sums onto the first.
        EXPECT_EQ(spkLit->GetBlending(iPass)->BlendEnabled, iPass > 0);
        if (iPass > 0)
        {
            EXPECT_EQ(spkLit->GetBlending(iPass)->SrcBlend, AlphaState::SBF_ONE);
            EXPECT_EQ(spkLit->GetBlending(iPass)->DstBlend, AlphaState::DBF_ONE);
        }
    }
    ASSERT_NE(spkLit->GetPTexture(0, 0), nullptr);
    EXPECT_EQ(spkLit->GetPTexture(0, 0)->GetName(), "imgBase");

    // Without lights of its own it follows the geometry's lights.
    TexturedVLightingEffectPtr spkFollow = new TexturedVLightingEffect("imgBase");
    // Before resources load, an effect with no lights of its own has a single plain Texture pass.
    ASSERT_EQ(spkFollow->GetPassQuantity(), 1);
    EXPECT_EQ(spkFollow->GetVShader(0)->GetShaderName(), "Texture");
    // LoadResources with a null renderer rebuilds from the mesh's lights, directional then point,
    // which gives the TVL1d and TVL1p passes.
    spkFollow->LoadResources(nullptr, spkMesh);
    ASSERT_EQ(spkFollow->GetPassQuantity(), 2);
    EXPECT_EQ(spkFollow->GetVShader(0)->GetShaderName(), "TVL1d");
    EXPECT_EQ(spkFollow->GetVShader(1)->GetShaderName(), "TVL1p");
    EXPECT_EQ(spkFollow->GetPassLight(1, 0, spkMesh), spkLight1.Get());
    VertexShader* pkKept = spkFollow->GetVShader(0);
    spkFollow->LoadResources(nullptr, spkMesh);
    EXPECT_EQ(spkFollow->GetVShader(0), pkKept);  // unchanged lights: no rebuild
}

// Saves the objects and loads them back; the stream itself checks that
// every record is as long as GetDiskUsed says.
std::unique_ptr<Stream> RoundTrip(const std::vector<Object*>& rkObjects)
{
    Stream kOut;
    for (Object* pkObject : rkObjects)
    {
        kOut.Insert(pkObject);
    }
    char* acBuffer = nullptr;
    int iSize = 0;
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(kOut.SaveToMemory(acBuffer, iSize));
    std::unique_ptr<Stream> spkIn(new Stream);
    EXPECT_TRUE(spkIn->LoadFromMemory(acBuffer, iSize));
    // SaveToMemory hands back a buffer that the caller frees with delete[].
    delete[] acBuffer;
    // The returned stream holds the loaded objects, so they stay reachable for as long as the
    // caller keeps it.
    return spkIn;
}

TEST_F(ShaderEffects, StreamRoundTrip)
{
    ShaderEffectPtr spkEffect = NewTestEffect(2);
    spkEffect->SetName("two passes");
    spkEffect->SetPTexture(0, 0, "imgA");
    // Slot 2 keeps a name with no texture and slot 1 stays empty; both must survive the round
    // trip.
    spkEffect->SetPTexture(0, 2, "missing");
    spkEffect->GetPTexture(0, 0)->SetFilterType(Texture::LINEAR_LINEAR);
    spkEffect->GetBlending(1)->BlendEnabled = true;
    // Pass 1 gets non-default blending to show that each pass's alpha state is stored.
    spkEffect->GetBlending(1)->DstBlend = AlphaState::DBF_ONE;
    TextureEffectPtr spkTexture = new TextureEffect("imgB");
    TexturedVLightingEffectPtr spkLit = new TexturedVLightingEffect("imgA");
    spkLit->AttachLight(new Light(Light::LT_POINT));
    spkLit->AttachLight(new Light(Light::LT_AMBIENT));
    // Two lights configure two passes, with the ambient light first.
    spkLit->Configure();

    std::unique_ptr<Stream> spkIn = RoundTrip({spkEffect, spkTexture, spkLit});
    ASSERT_EQ(spkIn->GetObjectCount(), 3);

    ShaderEffect* pkEffect = DynamicCast<ShaderEffect>(spkIn->GetObjectAt(0));
    ASSERT_NE(pkEffect, nullptr);
    EXPECT_EQ(pkEffect->GetName(), "two passes");
    ASSERT_EQ(pkEffect->GetPassQuantity(), 2);
    EXPECT_EQ(pkEffect->GetVShader(1)->GetShaderName(), "Test");
    EXPECT_EQ(pkEffect->GetPShader(0)->GetShaderName(), "Test");
    ASSERT_NE(pkEffect->GetPTexture(0, 0), nullptr);
    EXPECT_EQ(pkEffect->GetPTexture(0, 0)->GetName(), "imgA");
    EXPECT_EQ(pkEffect->GetPTexture(0, 0)->GetFilterType(), Texture::LINEAR_LINEAR);
    EXPECT_EQ(pkEffect->GetPTexture(0, 1), nullptr);
    EXPECT_EQ(pkEffect->GetPImageName(0, 2), "missing");
    EXPECT_FALSE(pkEffect->GetBlending(0)->BlendEnabled);
    EXPECT_TRUE(pkEffect->GetBlending(1)->BlendEnabled);
    EXPECT_EQ(pkEffect->GetBlending(1)->DstBlend, AlphaState::DBF_ONE);
    // Programs are not stored; they load again on demand.
    ASSERT_NE(pkEffect->GetVProgram(0), nullptr);
    // The loaded effect reaches the same program object as the original, as effects with matching
    // shaders share one program.
    EXPECT_EQ(pkEffect->GetVProgram(0), spkEffect->GetVProgram(0));

    TextureEffect* pkTexture = DynamicCast<TextureEffect>(spkIn->GetObjectAt(1));
    ASSERT_NE(pkTexture, nullptr);
    EXPECT_EQ(pkTexture->GetPShader(0)->GetShaderName(), "Texture");
    ASSERT_NE(pkTexture->GetPTexture(0, 0), nullptr);
    EXPECT_EQ(pkTexture->GetPTexture(0, 0)->GetName(), "imgB");

    TexturedVLightingEffect* pkLit = DynamicCast<TexturedVLightingEffect>(spkIn->GetObjectAt(2));
    ASSERT_NE(pkLit, nullptr);
    EXPECT_EQ(pkLit->GetTextureName(), "imgA");
    ASSERT_EQ(pkLit->GetLightQuantity(), 2);
    EXPECT_EQ(pkLit->GetLight(0)->Type, Light::LT_POINT);
    ASSERT_EQ(pkLit->GetPassQuantity(), 2);
    EXPECT_EQ(pkLit->GetVShader(0)->GetShaderName(), "TVL1a");
    // Configured order follows type, not attach order: the ambient light, attached second, drives
    // pass 0.
    EXPECT_EQ(pkLit->GetConfiguredLight(0), pkLit->GetLight(1));
    EXPECT_EQ(pkLit->GetConfiguredLight(1), pkLit->GetLight(0));
    EXPECT_TRUE(pkLit->GetBlending(1)->BlendEnabled);
    // Shared objects come back shared.
    EXPECT_EQ(pkLit->GetPTexture(0, 0), pkLit->GetPTexture(1, 0));
    // imgA comes back as one texture across passes and across the two effects that used it.
    EXPECT_EQ(pkLit->GetPTexture(0, 0), pkEffect->GetPTexture(0, 0));
}

TEST_F(ShaderEffects, MalformedEffectStreamsFail)
{
    ShaderEffectPtr spkEffect = NewTestEffect(1);
    Stream kOut;
    kOut.Insert(spkEffect);
    char* acBuffer = nullptr;
    int iSize = 0;
    ASSERT_TRUE(kOut.SaveToMemory(acBuffer, iSize));
    std::vector<char> kGood(acBuffer, acBuffer + iSize);
    delete[] acBuffer;

    // Find the pass quantity (int32 1) after the record's type name.
    const char acType[] = "Wm4.ShaderEffect";
    // The record's type name locates the effect in the saved bytes.
    std::vector<char>::iterator pkType =
        std::search(kGood.begin(), kGood.end(), acType, acType + sizeof(acType) - 1);
    ASSERT_NE(pkType, kGood.end());
    // type name, id link, name (""), controller count: then passes.
    size_t uiPasses = (pkType - kGood.begin()) + (sizeof(acType) - 1) + 8 + 4 + 4;
    int iOne = 0;
    std::memcpy(&iOne, &kGood[uiPasses], 4);
    // Guards the offset: a one-pass effect must store 1 at that position.
    ASSERT_EQ(iOne, 1);

    // Zero, a negative count, one past MAX_PASSES and a huge count must each make the whole load
    // fail.
    const int aiBad[] = {0, -1, ShaderEffect::MAX_PASSES + 1, 1000000};
    for (int iBad : aiBad)
    {
        std::vector<char> kBad = kGood;
        std::memcpy(&kBad[uiPasses], &iBad, 4);
        Stream kIn;
        EXPECT_FALSE(kIn.LoadFromMemory(kBad.data(), (int)kBad.size())) << iBad;
    }
    // Cutting 1, 8, 15, 22, 29 or 36 bytes from the end must each make the load fail.
    for (size_t uiCut = 1; uiCut < 40; uiCut += 7)
    {
        Stream kIn;
        EXPECT_FALSE(kIn.LoadFromMemory(kGood.data(), (int)(kGood.size() - uiCut))) << uiCut;
    }
}

}
