// Construction, constants, textures, projector handling and pass building
// of the effects.
#include "EffectTestSupport.h"

#include "KxPoseEffects.h"
#include "KxShaderEffects.h"

#include "Wm4Camera.h"
#include "Wm4Light.h"
#include "Wm4NullRenderer.h"
#include "Wm4PixelProgram.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexProgram.h"

#include <string>
#include <vector>

using namespace KxEffectTest;
using namespace KxWm4;

namespace
{

// Gives a 2x2 RGBA image with allocated data. The tests give each texture the same name and keep
// it referenced, so effects built with that name resolve to it.
Wm4::Image* MakeImage(const char* acName)
{
    Wm4::Image* pkImage = new Wm4::Image(Wm4::Image::IT_RGBA8888, 2, 2, nullptr, acName);
    pkImage->AllocateData();
    return pkImage;
}

}

TEST(ShaderEffects, ProgramsAndTexturesOfEachEffect)
{
    // Textures that the names resolve to.
    Wm4::TexturePtr spkEnv0 = new Wm4::Texture("EnvTex0", MakeImage("EnvTex0"));
    Wm4::TexturePtr spkEnv1 = new Wm4::Texture("EnvTex1", MakeImage("EnvTex1"));

    // With no program name, the effect uses "BackProjectTexture" for both shaders, one pass and an
    // identity virtual world matrix. The name "EnvTex0" must bind the texture held by spkEnv0.
    BackProjectTextureEffectPtr spkDefault = new BackProjectTextureEffect("EnvTex0", nullptr);
    EXPECT_EQ(spkDefault->GetVShader(0)->GetShaderName(), "BackProjectTexture");
    EXPECT_EQ(spkDefault->GetPShader(0)->GetShaderName(), "BackProjectTexture");
    EXPECT_EQ(spkDefault->GetPTexture(0, 0), spkEnv0.Get());
    EXPECT_EQ(spkDefault->GetVirtualWMatrix(), Wm4::Matrix4f::IDENTITY);
    EXPECT_EQ(spkDefault->GetPassQuantity(), 1);
    // The third argument names the programs; SetBackProjectTexture later rebinds slot 0 by texture
    // name.
    BackProjectTextureEffectPtr spkNamed = new BackProjectTextureEffect(spkEnv1.Get(), nullptr,
        "BackProjectTexture1024x512to640x480");
    EXPECT_EQ(spkNamed->GetVShader(0)->GetShaderName(), "BackProjectTexture1024x512to640x480");
    EXPECT_EQ(spkNamed->GetPTexture(0, 0), spkEnv1.Get());
    EXPECT_TRUE(spkNamed->SetBackProjectTexture("EnvTex0"));
    EXPECT_EQ(spkNamed->GetPTexture(0, 0), spkEnv0.Get());

    // Environment maps: both textures linear with mirrored repetition.
    spkEnv0->SetFilterType(Wm4::Texture::NEAREST);
    EnvMappingEffectPtr spkEnv = new EnvMappingEffect("EnvTex0", "EnvTex1");
    EXPECT_EQ(spkEnv->GetPShader(0)->GetShaderName(), "EnvMapping");
    for (Wm4::Texture* pkTexture : {spkEnv0.Get(), spkEnv1.Get()})
    {
        EXPECT_EQ(pkTexture->GetFilterType(), Wm4::Texture::LINEAR);
        EXPECT_EQ(pkTexture->GetWrapType(0), Wm4::Texture::MIRRORED_REPEAT);
        EXPECT_EQ(pkTexture->GetWrapType(1), Wm4::Texture::MIRRORED_REPEAT);
    }
    EXPECT_FLOAT_EQ(spkEnv->GetRefractionFactor(), 0.6668667f);
    const float afFresnelDefault[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; i++)
    {
        EXPECT_FLOAT_EQ(spkEnv->GetFresnelConstant(i), afFresnelDefault[i]);
    }
    // Indices outside 0..3 are ignored, and reading index 4 yields 0 rather than any stored value.
    spkEnv->SetFresnelConstant(4, 9.0f);
    spkEnv->SetFresnelConstant(-1, 9.0f);
    EXPECT_FLOAT_EQ(spkEnv->GetFresnelConstant(4), 0.0f);

    // Fresnel reflection: trilinear filtering on the texture it is given.
    Wm4::TexturePtr spkReflected = new Wm4::Texture("", MakeImage("Reflected"));
    // Given a texture pointer, the effect sets trilinear filtering and mirrored wrapping on it.
    // SetTexture by name applies the same filtering to the texture it switches to.
    FresnelReflectionEffectPtr spkFresnel = new FresnelReflectionEffect(spkReflected.Get());
    EXPECT_EQ(spkFresnel->GetTexture(), spkReflected.Get());
    EXPECT_EQ(spkReflected->GetFilterType(), Wm4::Texture::LINEAR_LINEAR);
    EXPECT_EQ(spkReflected->GetWrapType(1), Wm4::Texture::MIRRORED_REPEAT);
    EXPECT_TRUE(spkFresnel->SetTexture("EnvTex1"));
    EXPECT_EQ(spkEnv1->GetFilterType(), Wm4::Texture::LINEAR_LINEAR);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_FLOAT_EQ(spkFresnel->GetFresnelConstant(i), afFresnelDefault[i]);
    }

    // Histograms read their textures in the vertex program.
    Histogram1DAlphaEffectPtr spkHistogram = new Histogram1DAlphaEffect("EnvTex0", "EnvTex1");
    // The histogram effects bind their textures to the vertex shader, so the pixel shader's slot 0
    // stays empty.
    EXPECT_EQ(spkHistogram->GetVShader(0)->GetShaderName(), "Histogram_v1");
    EXPECT_EQ(spkHistogram->GetVTexture(0, 1), spkEnv1.Get());
    EXPECT_EQ(spkHistogram->GetPTexture(0, 0), nullptr);
    Histogram1DEffectPtr spkHistogram1 = new Histogram1DEffect("EnvTex1");
    EXPECT_EQ(spkHistogram1->GetVTexture(0, 0), spkEnv1.Get());

    // A plain textured draw; an empty name sets no texture.
    EXPECT_STREQ(XTextureEffect::ms_acDefaultProgram, "Texture");
    // An empty name leaves the pixel shader with no texture slot at all, rather than one unbound
    // slot.
    XTextureEffectPtr spkEmpty = new XTextureEffect(XTextureEffect::ms_acDefaultProgram, "");
    EXPECT_EQ(spkEmpty->GetPShader(0)->GetShaderName(), "Texture");
    EXPECT_EQ(spkEmpty->GetPShader(0)->GetTextureQuantity(), 0);
    XTextureEffectPtr spkShown = new XTextureEffect("Texture", "EnvTex0");
    EXPECT_EQ(spkShown->GetPTexture(0, 0), spkEnv0.Get());

    // Every program these effects name parses and loads.
    for (Wm4::ShaderEffect* pkEffect : std::vector<Wm4::ShaderEffect*>{spkDefault, spkNamed,
             spkEnv, spkFresnel, spkHistogram, spkEmpty})
    {
        EXPECT_NE(pkEffect->GetVProgram(0), nullptr) << pkEffect->GetType().GetName();
        EXPECT_NE(pkEffect->GetPProgram(0), nullptr) << pkEffect->GetType().GetName();
    }
}

TEST(ShaderEffects, MultiBackProjectionIndices)
{
    // Kept referenced so the name "MultiTex" resolves when slot 3 is set.
    Wm4::TexturePtr spkTexture = new Wm4::Texture("MultiTex", MakeImage("MultiTex"));
    MultiBackProjectTextureEffectPtr spkEffect =
        new MultiBackProjectTextureEffect("A", "B", "C", "D", nullptr);
    EXPECT_EQ(spkEffect->GetPShader(0)->GetShaderName(), "MultiBackProjectTexture");
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(spkEffect->GetVirtualWMatrix(i), Wm4::Matrix4f::IDENTITY);
    }
    EXPECT_EQ(spkEffect->GetPShader(0)->GetTextureQuantity(), 4);

    // Only the four textures and matrices exist.
    for (int i : {-1, 4, 5, 7})
    {
        // A refused index must neither bind a texture nor store a matrix. Reading an invalid index
        // is expected to give the identity, and the shader keeps exactly four texture slots.
        EXPECT_FALSE(spkEffect->SetBackProjectTexture(i, "MultiTex")) << i;
        spkEffect->SetVirtualWMatrix(i, MakeMatrix(2.0f));
        EXPECT_EQ(spkEffect->GetVirtualWMatrix(i), Wm4::Matrix4f::IDENTITY) << i;
    }
    EXPECT_EQ(spkEffect->GetPShader(0)->GetTextureQuantity(), 4);
    // Index 3, the last valid one, binds the named texture and stores the matrix.
    EXPECT_TRUE(spkEffect->SetBackProjectTexture(3, "MultiTex"));
    EXPECT_EQ(spkEffect->GetPTexture(0, 3), spkTexture.Get());
    spkEffect->SetVirtualWMatrix(3, MakeMatrix(2.0f));
    EXPECT_EQ(spkEffect->GetVirtualWMatrix(3), MakeMatrix(2.0f));
}

TEST(ShaderEffects, XMultiTextureNamesAndQuantity)
{
    Wm4::TexturePtr spkA = new Wm4::Texture("XA", MakeImage("XA"));
    // The three texture names start empty, and a pass with its blending state exists from
    // construction.
    XMultiTextureEffectPtr spkEffect = new XMultiTextureEffect(3);
    EXPECT_EQ(spkEffect->GetTextureQuantity(), 3);
    EXPECT_NE(spkEffect->GetBlending(0), nullptr);
    // Index 3 and -1 fall outside 0..2 and are dropped. Configure builds the pixel shader from the
    // given program name and binds slots by name, so slot 1 gets "XA" and unnamed slot 0 stays
    // null.
    spkEffect->SetTextureName(1, "XA");
    spkEffect->SetTextureName(3, "Ignored");
    spkEffect->SetTextureName(-1, "Ignored");
    EXPECT_EQ(spkEffect->GetTextureName(3), "");
    spkEffect->Configure("T0s1d0T1s1d1");
    EXPECT_EQ(spkEffect->GetPShader(0)->GetShaderName(), "T0s1d0T1s1d1");
    EXPECT_EQ(spkEffect->GetPTexture(0, 1), spkA.Get());
    EXPECT_EQ(spkEffect->GetPTexture(0, 0), nullptr);

    // A new quantity gives empty names; quantities outside 1..16 are
    // refused.
    EXPECT_TRUE(spkEffect->SetTextureQuantity(2));
    EXPECT_EQ(spkEffect->GetTextureName(1), "");
    EXPECT_FALSE(spkEffect->SetTextureQuantity(0));
    EXPECT_FALSE(spkEffect->SetTextureQuantity(17));
    // After the refused quantities the count stays 2, and there is still one pass.
    EXPECT_EQ(spkEffect->GetTextureQuantity(), 2);
    EXPECT_EQ(spkEffect->GetPassQuantity(), 1);
}

TEST(ShaderEffects, ConstantsConnectBeforeAndAfterTheProgramLoads)
{
    // Connected at construction, before any program exists: the loaded
    // program reads the effect's own storage, and later changes show.
    BackProjectTextureEffectPtr spkEffect = new BackProjectTextureEffect("T", nullptr);
    ASSERT_EQ(spkEffect->GetVShader(0)->GetProgram(), nullptr);
    // ConstantData returns where the shader constant reads its values. Equal to the matrix's first
    // element, it shows the constant reads the effect's storage directly. So element 15 is [3][3]
    // of that 4x4 block, and direct edits appear without any Set call.
    const float* afData = ConstantData(spkEffect->GetVShader(0), "kVirtualWMatrix");
    ASSERT_EQ(afData, &spkEffect->EditVirtualWMatrix()[0][0]);
    spkEffect->SetVirtualWMatrix(MakeMatrix(3.0f));
    EXPECT_FLOAT_EQ(afData[5], 8.0f);
    spkEffect->EditVirtualWMatrix()[3][3] = -1.0f;
    EXPECT_FLOAT_EQ(afData[15], -1.0f);

    // Connected again once the program is loaded.
    EXPECT_TRUE(spkEffect->PostLink());
    EXPECT_EQ(ConstantData(spkEffect->GetVShader(0), "kVirtualWMatrix"),
        &spkEffect->EditVirtualWMatrix()[0][0]);

    // A second effect takes the cached program and still reads its own
    // values.
    Pose2DHalfBackProjectTextureEffectPtr spkFirst =
        new Pose2DHalfBackProjectTextureEffect("T", nullptr);
    Pose2DHalfBackProjectTextureEffectPtr spkSecond =
        new Pose2DHalfBackProjectTextureEffect("T", nullptr);
    ASSERT_NE(spkFirst->GetVProgram(0), nullptr);
    // Both effects share one loaded program object, yet each effect's pose constant must point at
    // its own Tu. Index 2 is theta, and index 3 is the scale, whose default is 1.
    EXPECT_EQ(spkSecond->GetVProgram(0), spkFirst->GetVProgram(0));
    const float* afPose = ConstantData(spkSecond->GetVShader(0), "kTuTvTheta");
    ASSERT_EQ(afPose, &spkSecond->EditTu());
    EXPECT_FLOAT_EQ(afPose[3], 1.0f);
    spkSecond->EditTheta() = 0.5f;
    EXPECT_FLOAT_EQ(afPose[2], 0.5f);
    EXPECT_NE(ConstantData(spkFirst->GetVShader(0), "kTuTvTheta"), afPose);
    EXPECT_TRUE(spkSecond->PostLink());
}

TEST(ShaderEffects, ProjectorIsTheRenderersWhileDrawingAndIsFoundByName)
{
    Wm4::NullRenderer kRenderer(64, 64);
    Wm4::CameraPtr spkProjector = new Wm4::Camera;
    spkProjector->SetName("TheProjector");
    std::vector<Wm4::Pointer<Wm4::ShaderEffect>> kEffects = {
        new BackProjectTextureEffect("T", spkProjector),
        new MultiBackProjectTextureEffect("A", "B", "C", "D", spkProjector),
        new Pose2DHalfBackProjectTextureEffect("T", spkProjector)};
    for (const auto& rspkEffect : kEffects)
    {
        SCOPED_TRACE(rspkEffect->GetType().GetName());
        EXPECT_EQ(kRenderer.GetProjector(), nullptr);
        // SetGlobalState must hand the effect's camera to the renderer and RestoreGlobalState must
        // clear it. Each effect in the loop therefore starts from a null projector.
        rspkEffect->SetGlobalState(0, &kRenderer, true);
        EXPECT_EQ(kRenderer.GetProjector(), spkProjector.Get());
        rspkEffect->RestoreGlobalState(0, &kRenderer, true);
        EXPECT_EQ(kRenderer.GetProjector(), nullptr);

        // Searches by name and by id reach the projector through the effect, and the name search
        // finds it exactly once.
        EXPECT_EQ(rspkEffect->GetObjectByName("TheProjector"), spkProjector.Get());
        EXPECT_EQ(rspkEffect->GetObjectByID(spkProjector->GetID()), spkProjector.Get());
        std::vector<Wm4::Object*> kFound;
        rspkEffect->GetAllObjectsByName("TheProjector", kFound);
        EXPECT_EQ(kFound, std::vector<Wm4::Object*>{spkProjector.Get()});
    }
    // The effects hold the projector.
    EXPECT_EQ(spkProjector->GetReferences(), 4);
    // The four references are the local pointer plus one per effect; clearing the effects leaves
    // only the local one.
    kEffects.clear();
    EXPECT_EQ(spkProjector->GetReferences(), 1);
}

TEST(PoseEffects, BackProjectionPoseValues)
{
    Pose2DHalfBackProjectTextureEffectPtr spkEffect =
        new Pose2DHalfBackProjectTextureEffect("T", nullptr);
    EXPECT_EQ(spkEffect->GetVShader(0)->GetShaderName(), "Pose2DHalfBackProjectTexture");
    EXPECT_EQ(spkEffect->GetPShader(0)->GetShaderName(), "Pose2DHalfBackProjectTexture");
    // Both poses default to 0, 0, 0, 1, read back in the order tu, tv, theta, scale tv.
    float afPose[4], afVirtual[4];
    spkEffect->GetPose2DHalf(afPose[0], afPose[1], afPose[2], afPose[3]);
    spkEffect->GetVirtualPose2DHalf(afVirtual[0], afVirtual[1], afVirtual[2], afVirtual[3]);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_FLOAT_EQ(afPose[i], i == 3 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(afVirtual[i], i == 3 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(spkEffect->GetVirtualWMatrix(), Wm4::Matrix4f::IDENTITY);

    // The Edit accessors return references to the stored values, so these writes show in the
    // getters and in the connected constant kVirtualTuTvTheta.
    spkEffect->EditTu() = 1.0f;
    spkEffect->EditTv() = 2.0f;
    spkEffect->EditScaleTv() = 3.0f;
    spkEffect->EditVirtualTheta() = 4.0f;
    spkEffect->EditVirtualScaleTv() = 5.0f;
    spkEffect->GetPose2DHalf(afPose[0], afPose[1], afPose[2], afPose[3]);
    spkEffect->GetVirtualPose2DHalf(afVirtual[0], afVirtual[1], afVirtual[2], afVirtual[3]);
    EXPECT_FLOAT_EQ(afPose[1], 2.0f);
    EXPECT_FLOAT_EQ(afPose[3], 3.0f);
    EXPECT_FLOAT_EQ(afVirtual[2], 4.0f);
    EXPECT_FLOAT_EQ(afVirtual[3], 5.0f);
    const float* afData = ConstantData(spkEffect->GetVShader(0), "kVirtualTuTvTheta");
    ASSERT_NE(afData, nullptr);
    EXPECT_FLOAT_EQ(afData[2], 4.0f);
}

TEST(PoseEffects, LightingPassesFollowTheLights)
{
    using Wm4::Light;
    // Rows list the attached lights and the vertex program expected for each pass. No light gives
    // one material pass. Spot, ambient and point attached in that order give passes a, p, s, so
    // passes follow the light type rather than the attach order.
    const struct
    {
        std::vector<Light::LightType> Lights;
        std::vector<std::string> Programs;
    } akCases[] = {
        {{}, {"Pose2DHalfMaterial"}},
        {{Light::LT_SPOT, Light::LT_AMBIENT, Light::LT_POINT},
            {"Pose2DHalfMVL1a", "Pose2DHalfMVL1p", "Pose2DHalfMVL1s"}},
        {{Light::LT_DIRECTIONAL, Light::LT_DIRECTIONAL}, {"Pose2DHalfMVL1d", "Pose2DHalfMVL1d"}},
    };
    Wm4::NullRenderer kRenderer(64, 64);
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Programs.size());
        Pose2DHalfMaterialVLightingEffectPtr spkEffect = new Pose2DHalfMaterialVLightingEffect;
        EXPECT_TRUE(spkEffect->ReplaceDefaultLighting());
        std::vector<Light*> kLights;
        for (Light::LightType eType : rkCase.Lights)
        {
            kLights.push_back(new Light(eType));
            spkEffect->AttachLight(kLights.back());
        }
        // A stale configuration is replaced.
        spkEffect->Configure();
        spkEffect->Configure();
        // After two Configure calls the pass count must equal the light count, or 1 with no light,
        // so the second call must replace the first set of passes.
        ASSERT_EQ(spkEffect->GetPassQuantity(), (int)rkCase.Programs.size());
        for (int iPass = 0; iPass < spkEffect->GetPassQuantity(); iPass++)
        {
            EXPECT_EQ(spkEffect->GetVShader(iPass)->GetShaderName(), rkCase.Programs[iPass]);
            EXPECT_EQ(spkEffect->GetPShader(iPass)->GetShaderName(), "Pose2DHalfMVPassThrough4");
            Wm4::AlphaState* pkAlpha = spkEffect->GetBlending(iPass);
            // The first pass draws without blending, and every later pass adds with ONE, ONE, so
            // the lights' contributions sum.
            EXPECT_EQ(pkAlpha->BlendEnabled, iPass > 0);
            if (iPass > 0)
            {
                EXPECT_EQ(pkAlpha->SrcBlend, Wm4::AlphaState::SBF_ONE);
                EXPECT_EQ(pkAlpha->DstBlend, Wm4::AlphaState::DBF_ONE);
            }
            // Every pass reads the pose from the effect's single Tu storage.
            EXPECT_EQ(ConstantData(spkEffect->GetVShader(iPass), "kTuTvTheta"),
                &spkEffect->EditTu());
            EXPECT_NE(spkEffect->GetPProgram(iPass), nullptr);
            if (!kLights.empty())
            {
                // Light0 of each pass is that pass' light.
                Light* pkPassLight = spkEffect->GetPassLight(iPass, 0, nullptr);
                ASSERT_NE(pkPassLight, nullptr);
                // Indexing "adps" by the light type gives the program suffix. A point light, at
                // index 2 of that string, must therefore run in the pass named "Pose2DHalfMVL1p".
                EXPECT_EQ(std::string("Pose2DHalfMVL1") + "adps"[(int)pkPassLight->Type],
                    rkCase.Programs[iPass]);
            }
        }
        // The third value is theta, read at index 2 of the pose constant.
        spkEffect->SetPose2DHalf(1.0f, 2.0f, 3.0f, 4.0f);
        EXPECT_FLOAT_EQ(ConstantData(spkEffect->GetVShader(0), "kTuTvTheta")[2], 3.0f);
    }
}

TEST(ShaderEffects, EveryProgramTheEffectsNameLoads)
{
    // Name, vertex program, pixel program.
    const struct
    {
        const char* Name;
        bool Vertex, Pixel;
    } akPrograms[] = {{"BackProjectTexture", true, true}, {"MultiBackProjectTexture", true, true},
        {"EnvMapping", true, true}, {"FresnelReflection", true, true},
        {"Histogram_v1", true, true}, {"Texture", true, true}, {"Texture2Color4", true, true},
        {"Pose2DHalfBackProjectTexture", true, true}, {"Pose2DHalfMaterial", true, false},
        {"Pose2DHalfMVL1a", true, false}, {"Pose2DHalfMVL1d", true, false},
        {"Pose2DHalfMVL1p", true, false}, {"Pose2DHalfMVL1s", true, false},
        {"Pose2DHalfMVPassThrough4", false, true}};
    for (const auto& rkProgram : akPrograms)
    {
        if (rkProgram.Vertex)
        {
            // Wrapping the loaded pointer releases the program after the check; its conversion to
            // bool tests that loading succeeded.
            EXPECT_TRUE(Wm4::VertexProgramPtr(Wm4::VertexProgram::Load(rkProgram.Name)))
                << rkProgram.Name;
        }
        if (rkProgram.Pixel)
        {
            EXPECT_TRUE(Wm4::PixelProgramPtr(Wm4::PixelProgram::Load(rkProgram.Name)))
                << rkProgram.Name;
        }
    }
    // The pose programs read the pose as a user constant of one register.
    Wm4::VertexProgramPtr spkProgram = Wm4::VertexProgram::Load("Pose2DHalfMVL1s");
    ASSERT_TRUE(spkProgram);
    const Wm4::UserConstant* pkPose = spkProgram->GetUserConstant("kTuTvTheta");
    ASSERT_NE(pkPose, nullptr);
    // The pose is one register of four floats and the program's only user constant.
    EXPECT_EQ(pkPose->GetRegisterQuantity(), 1);
    EXPECT_EQ(spkProgram->GetUserConstantQuantity(), 1);
}
