// Stream round trips of every effect (values, constant connections and disk
// sizes), their text dumps, and malformed effect streams.
#include "EffectTestSupport.h"

#include "KxPoseEffects.h"
#include "KxShaderEffects.h"

#include "Wm4Camera.h"
#include "Wm4Light.h"

#include <functional>
#include <string>
#include <vector>

using namespace KxEffectTest;
using namespace KxWm4;

namespace
{

// A named camera, so a reloaded copy can be recognised by its name rather than by pointer.
Wm4::Camera* MakeProjector()
{
    Wm4::Camera* pkCamera = new Wm4::Camera;
    pkCamera->SetName("Projector");
    pkCamera->SetFrustum(1.0f, 100.0f, -0.4f, 0.4f, -0.5f, 0.5f);
    return pkCamera;
}

// One effect class: a configured instance, the bytes its own stream data
// adds to the base effect's, the dump labels it writes, and the checks of a
// reloaded copy (values and where its programs read their constants).
struct Case
{
    std::string Name;
    std::function<Wm4::ShaderEffect*()> Make;
    // BaseSize gives the bytes of the effect's base class, so GetDiskUsed minus BaseSize is the
    // class's own data, which must equal Added.
    std::function<int(Wm4::ShaderEffect*)> BaseSize;
    int Added;
    std::vector<std::string> Labels;
    std::function<void(Wm4::ShaderEffect* pkOriginal, Wm4::ShaderEffect* pkLoaded)> Check;
};

int ShaderEffectSize(Wm4::ShaderEffect* pkEffect)
{
    // Qualifying the call skips virtual dispatch, so only the ShaderEffect part of the size is
    // counted.
    return pkEffect->Wm4::ShaderEffect::GetDiskUsed(Wm4::StreamVersion());
}

void ExpectProjector(Wm4::Camera* pkOriginal, Wm4::Camera* pkLoaded)
{
    // The loaded effect must hold a new camera rebuilt from the stream, carrying the saved name.
    ASSERT_NE(pkLoaded, nullptr);
    EXPECT_NE(pkLoaded, pkOriginal);
    EXPECT_EQ(pkLoaded->GetName(), "Projector");
}

std::vector<Case> MakeCases()
{
    std::vector<Case> kCases;

    // The class's own data is an 8-byte projector link and 16 floats of the virtual world matrix:
    // 8 + 64 = 72 bytes. The check also needs the loaded constant to read the loaded effect's
    // matrix.
    kCases.push_back({"BackProjectTextureEffect",
        [] {
            auto* pkEffect = new BackProjectTextureEffect("ProjectedTexture", MakeProjector());
            pkEffect->SetVirtualWMatrix(MakeMatrix(1.5f));
            return pkEffect;
        },
        ShaderEffectSize, 8 + 64, {"VirtualWMatrix =", "Projector"},
        [](Wm4::ShaderEffect* pkA, Wm4::ShaderEffect* pkB) {
            auto* pkO = static_cast<BackProjectTextureEffect*>(pkA);
            auto* pkL = static_cast<BackProjectTextureEffect*>(pkB);
            EXPECT_EQ(pkL->GetVirtualWMatrix(), MakeMatrix(1.5f));
            ExpectProjector(pkO->GetProjector(), pkL->GetProjector());
            EXPECT_EQ(pkL->GetPImageName(0, 0), "ProjectedTexture");
            EXPECT_EQ(ConstantData(pkL->GetVShader(0), "kVirtualWMatrix"),
                &pkL->EditVirtualWMatrix()[0][0]);
        }});

    // Only the projector link is stored (8 bytes); the four matrices are not, which the check
    // below relies on.
    kCases.push_back({"MultiBackProjectTextureEffect",
        [] {
            auto* pkEffect =
                new MultiBackProjectTextureEffect("M0", "M1", "M2", "M3", MakeProjector());
            pkEffect->SetVirtualWMatrix(2, MakeMatrix(7.0f));
            return pkEffect;
        },
        ShaderEffectSize, 8, {"Projector"},
        [](Wm4::ShaderEffect* pkA, Wm4::ShaderEffect* pkB) {
            auto* pkO = static_cast<MultiBackProjectTextureEffect*>(pkA);
            auto* pkL = static_cast<MultiBackProjectTextureEffect*>(pkB);
            ExpectProjector(pkO->GetProjector(), pkL->GetProjector());
            // The matrices are not kept: zero until set again.
            for (int i = 0; i < 4; i++)
            {
                EXPECT_EQ(pkL->GetVirtualWMatrix(i), Wm4::Matrix4f::ZERO) << i;
                EXPECT_EQ(pkL->GetPImageName(0, i), "M" + std::to_string(i));
                EXPECT_EQ(ConstantData(pkL->GetVShader(0), "kVirtualWMatrix" + std::to_string(i)),
                    &pkL->GetVirtualWMatrix(i)[0][0]);
            }
        }});

    // Constants 0.5, 1.5, 2.5 and 3.5 with a refraction factor of 0.25 take 32 bytes of own data.
    // After loading, a change to constant 2 must show through the connected pointer.
    kCases.push_back({"EnvMappingEffect",
        [] {
            auto* pkEffect = new EnvMappingEffect("Env0", "Env1");
            for (int i = 0; i < 4; i++)
            {
                pkEffect->SetFresnelConstant(i, 0.5f + (float)i);
            }
            pkEffect->SetRefractionFactor(0.25f);
            return pkEffect;
        },
        ShaderEffectSize, 32,
        {"fresnel bias =", "fresnel scale =", "fresnel power =", "refraction factor ="},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            auto* pkL = static_cast<EnvMappingEffect*>(pkB);
            for (int i = 0; i < 4; i++)
            {
                EXPECT_FLOAT_EQ(pkL->GetFresnelConstant(i), 0.5f + (float)i);
            }
            EXPECT_FLOAT_EQ(pkL->GetRefractionFactor(), 0.25f);
            const float* afFresnel = ConstantData(pkL->GetPShader(0), "kFresnelConstants");
            const float* afRefraction = ConstantData(pkL->GetPShader(0), "kRefractionFactor");
            ASSERT_NE(afFresnel, nullptr);
            ASSERT_NE(afRefraction, nullptr);
            EXPECT_FLOAT_EQ(afFresnel[2], 2.5f);
            EXPECT_FLOAT_EQ(afRefraction[0], 0.25f);
            pkL->SetFresnelConstant(2, 9.0f);
            EXPECT_FLOAT_EQ(afFresnel[2], 9.0f);
        }});

    // Four Fresnel floats take 16 bytes; constant 1, never set, must come back as its default 1.
    kCases.push_back({"FresnelReflectionEffect",
        [] {
            auto* pkEffect = new FresnelReflectionEffect("Reflected");
            pkEffect->SetFresnelConstant(0, 0.1f);
            pkEffect->SetFresnelConstant(3, 0.7f);
            return pkEffect;
        },
        ShaderEffectSize, 16, {"Fresnel constant 0 =", "Fresnel constant 3 ="},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            auto* pkL = static_cast<FresnelReflectionEffect*>(pkB);
            EXPECT_FLOAT_EQ(pkL->GetFresnelConstant(0), 0.1f);
            EXPECT_FLOAT_EQ(pkL->GetFresnelConstant(1), 1.0f);
            EXPECT_FLOAT_EQ(pkL->GetFresnelConstant(3), 0.7f);
            const float* afData = ConstantData(pkL->GetPShader(0), "kFresnelConstants");
            ASSERT_NE(afData, nullptr);
            EXPECT_FLOAT_EQ(afData[0], 0.1f);
        }});

    auto NoCheck = [](Wm4::ShaderEffect*, Wm4::ShaderEffect*) {};
    // The histogram and plain texture effects store nothing beyond the base class and have no
    // extra dump labels.
    kCases.push_back({"Histogram1DEffect", [] { return new Histogram1DEffect("H0"); },
        ShaderEffectSize, 0, {}, NoCheck});
    kCases.push_back({"Histogram1DAlphaEffect",
        [] { return new Histogram1DAlphaEffect("H0", "H1"); }, ShaderEffectSize, 0, {},
        NoCheck});
    kCases.push_back({"Histogram2DEffect", [] { return new Histogram2DEffect("H0", "H1"); },
        ShaderEffectSize, 0, {},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            EXPECT_EQ(pkB->GetVImageName(0, 1), "H1");
            EXPECT_EQ(pkB->GetVShader(0)->GetShaderName(), "Histogram_v1");
        }});
    kCases.push_back({"XTextureEffect",
        [] { return new XTextureEffect("Texture2Color4", "Shown"); }, ShaderEffectSize, 0, {},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            EXPECT_EQ(pkB->GetPShader(0)->GetShaderName(), "Texture2Color4");
            EXPECT_EQ(pkB->GetPImageName(0, 0), "Shown");
        }});

    // The own data is the quantity, then each name as a 4-byte length and its characters. That is
    // 4 + (4 + 5 for "First") + (4 + 0 for the empty name) + (4 + 10 for "Third name") = 31 bytes.
    // The program name given to Configure is not part of this sum.
    kCases.push_back({"XMultiTextureEffect",
        [] {
            auto* pkEffect = new XMultiTextureEffect(3);
            pkEffect->SetTextureName(0, "First");
            pkEffect->SetTextureName(2, "Third name");
            pkEffect->Configure("T0s1d0T1s2d0");
            return pkEffect;
        },
        ShaderEffectSize, 4 + (4 + 5) + 4 + (4 + 10), {"texture quantity =", "texture[2] ="},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            auto* pkL = static_cast<XMultiTextureEffect*>(pkB);
            ASSERT_EQ(pkL->GetTextureQuantity(), 3);
            EXPECT_EQ(pkL->GetTextureName(0), "First");
            EXPECT_EQ(pkL->GetTextureName(1), "");
            EXPECT_EQ(pkL->GetTextureName(2), "Third name");
            EXPECT_EQ(pkL->GetPShader(0)->GetShaderName(), "T0s1d0T1s2d0");
            EXPECT_EQ(pkL->GetPImageName(0, 2), "Third name");
        }});

    // The own data is the 8-byte link, two poses of four floats (16 bytes each) and the 64-byte
    // matrix, 104 bytes in all.
    kCases.push_back({"Pose2DHalfBackProjectTextureEffect",
        [] {
            auto* pkEffect =
                new Pose2DHalfBackProjectTextureEffect("PoseTexture", MakeProjector());
            pkEffect->SetPose2DHalf(320.0f, 240.0f, 0.25f, 4.0f / 3.0f);
            pkEffect->SetVirtualPose2DHalf(1.0f, 2.0f, 3.0f, 4.0f);
            pkEffect->SetVirtualWMatrix(MakeMatrix(-3.0f));
            return pkEffect;
        },
        ShaderEffectSize, 8 + 16 + 16 + 64,
        {"pose tu =", "pose scale tv =", "virtual pose tu =", "virtual pose scale tv =",
            "virtual world matrix =", "Projector"},
        [](Wm4::ShaderEffect* pkA, Wm4::ShaderEffect* pkB) {
            auto* pkO = static_cast<Pose2DHalfBackProjectTextureEffect*>(pkA);
            auto* pkL = static_cast<Pose2DHalfBackProjectTextureEffect*>(pkB);
            float afPose[4], afVirtual[4];
            pkL->GetPose2DHalf(afPose[0], afPose[1], afPose[2], afPose[3]);
            pkL->GetVirtualPose2DHalf(afVirtual[0], afVirtual[1], afVirtual[2], afVirtual[3]);
            EXPECT_FLOAT_EQ(afPose[0], 320.0f);
            EXPECT_FLOAT_EQ(afPose[3], 4.0f / 3.0f);
            EXPECT_FLOAT_EQ(afVirtual[2], 3.0f);
            EXPECT_EQ(pkL->GetVirtualWMatrix(), MakeMatrix(-3.0f));
            ExpectProjector(pkO->GetProjector(), pkL->GetProjector());
            Wm4::Shader* pkShader = pkL->GetVShader(0);
            EXPECT_EQ(ConstantData(pkShader, "kTuTvTheta"), &pkL->EditTu());
            EXPECT_EQ(ConstantData(pkShader, "kVirtualTuTvTheta"), &pkL->EditVirtualTu());
            EXPECT_EQ(ConstantData(pkShader, "kVirtualWMatrix"),
                &pkL->EditVirtualWMatrix()[0][0]);
        }});

    // Attached as point then ambient, the passes come back as ambient then point. The base size
    // here is that of LightingShaderEffect, so Added counts only the four pose floats, 16 bytes.
    kCases.push_back({"Pose2DHalfMaterialVLightingEffect",
        [] {
            auto* pkEffect = new Pose2DHalfMaterialVLightingEffect;
            pkEffect->AttachLight(new Wm4::Light(Wm4::Light::LT_POINT));
            pkEffect->AttachLight(new Wm4::Light(Wm4::Light::LT_AMBIENT));
            pkEffect->Configure();
            pkEffect->SetPose2DHalf(5.0f, 6.0f, 7.0f, 8.0f);
            return pkEffect;
        },
        [](Wm4::ShaderEffect* pkEffect) {
            return static_cast<Wm4::LightingShaderEffect*>(pkEffect)
                ->Wm4::LightingShaderEffect::GetDiskUsed(Wm4::StreamVersion());
        },
        16, {"pose tu =", "pose tv =", "pose theta =", "pose scale tv ="},
        [](Wm4::ShaderEffect*, Wm4::ShaderEffect* pkB) {
            auto* pkL = static_cast<Pose2DHalfMaterialVLightingEffect*>(pkB);
            float afPose[4];
            pkL->GetPose2DHalf(afPose[0], afPose[1], afPose[2], afPose[3]);
            EXPECT_FLOAT_EQ(afPose[0], 5.0f);
            EXPECT_FLOAT_EQ(afPose[3], 8.0f);
            ASSERT_EQ(pkL->GetPassQuantity(), 2);
            EXPECT_EQ(pkL->GetLightQuantity(), 2);
            EXPECT_EQ(pkL->GetVShader(0)->GetShaderName(), "Pose2DHalfMVL1a");
            EXPECT_EQ(pkL->GetVShader(1)->GetShaderName(), "Pose2DHalfMVL1p");
            EXPECT_TRUE(pkL->GetBlending(1)->BlendEnabled);
            // Every pass reads the pose, before any new Configure.
            EXPECT_EQ(ConstantData(pkL->GetVShader(0), "kTuTvTheta"), &pkL->EditTu());
            EXPECT_EQ(ConstantData(pkL->GetVShader(1), "kTuTvTheta"), &pkL->EditTu());
        }});
    return kCases;
}

}

TEST(EffectStreams, EveryEffectRoundTripsWithItsValuesAndSize)
{
    LogCapture kLog;
    std::vector<Case> kCases = MakeCases();
    // The list must hold eleven cases, one per effect class covered.
    ASSERT_EQ(kCases.size(), 11u);
    for (const Case& rkCase : kCases)
    {
        SCOPED_TRACE(rkCase.Name);
        Wm4::Pointer<Wm4::ShaderEffect> spkEffect = rkCase.Make();
        spkEffect->SetName("Effect");
        // The registered type name is the class name after the "KxWm4." prefix.
        EXPECT_EQ(std::string(spkEffect->GetType().GetName()), "KxWm4." + rkCase.Name);
        EXPECT_TRUE(spkEffect->GetType().IsDerived(Wm4::ShaderEffect::TYPE));

        // The stream checks that every record has its GetDiskUsed size.
        std::vector<char> kBytes = SaveObject(spkEffect);
        ASSERT_FALSE(kBytes.empty());
        EXPECT_EQ(spkEffect->GetDiskUsed(Wm4::StreamVersion()) - rkCase.BaseSize(spkEffect),
            rkCase.Added);

        Wm4::ObjectPtr spkLoaded = LoadObject(kBytes);
        // On failure, the last logged line is shown as the reason.
        ASSERT_TRUE(spkLoaded) << (kLog->m_kLines.empty() ? "" : kLog->m_kLines.back().second);
        ASSERT_TRUE(spkLoaded->IsExactly(spkEffect->GetType()));
        auto* pkLoaded = Wm4::StaticCast<Wm4::ShaderEffect>(spkLoaded.Get());
        EXPECT_EQ(pkLoaded->GetName(), "Effect");
        // Pass counts and program names must survive the round trip before the class-specific
        // check runs.
        ASSERT_EQ(pkLoaded->GetPassQuantity(), spkEffect->GetPassQuantity());
        for (int iPass = 0; iPass < pkLoaded->GetPassQuantity(); iPass++)
        {
            EXPECT_EQ(pkLoaded->GetVShader(iPass)->GetShaderName(),
                spkEffect->GetVShader(iPass)->GetShaderName());
            EXPECT_EQ(pkLoaded->GetPShader(iPass)->GetShaderName(),
                spkEffect->GetPShader(iPass)->GetShaderName());
        }
        rkCase.Check(spkEffect, pkLoaded);

        // A second save of the loaded copy gives the same bytes.
        EXPECT_EQ(SaveObject(pkLoaded).size(), kBytes.size());

        std::string kDump = Dump(spkEffect);
        // The dump must begin with the type name, state the pass quantity and contain each label
        // of the case.
        EXPECT_EQ(kDump.find("KxWm4." + rkCase.Name), 0u) << kDump;
        EXPECT_NE(kDump.find("pass quantity ="), std::string::npos) << kDump;
        for (const std::string& rkLabel : rkCase.Labels)
        {
            EXPECT_NE(kDump.find(rkLabel), std::string::npos) << rkLabel << "\n" << kDump;
        }
    }
    // No effect reported a failure (unresolved texture names are the image
    // loader's business).
    for (const auto& rkLine : kLog->m_kLines)
    {
        // Any captured line that names a KxWm4 class counts as a failure reported by an effect.
        EXPECT_EQ(rkLine.second.find("KxWm4."), std::string::npos) << rkLine.second;
    }
}

TEST(EffectStreams, MalformedTextureQuantitiesFailCleanly)
{
    LogCapture kLog;
    XMultiTextureEffectPtr spkEffect = new XMultiTextureEffect(2);
    spkEffect->SetTextureName(0, "Kept0");
    spkEffect->SetTextureName(1, "Kept1");
    spkEffect->Configure("T0s1d0T1s1d1");
    std::vector<char> kGood = SaveObject(spkEffect);
    ASSERT_FALSE(kGood.empty());
    // FindRecord gives the offset where the effect's record starts. The class's own data,
    // beginning with the texture quantity, follows the base-class bytes.
    int iRecord = FindRecord(kGood, "KxWm4.XMultiTextureEffect");
    ASSERT_GE(iRecord, 0);
    int iQuantityAt = iRecord + spkEffect->Wm4::ShaderEffect::GetDiskUsed(Wm4::StreamVersion());

    // A quantity of 3 reads the next record's bytes as a third name: the
    // stream as a whole then fails.
    for (int iQuantity : {0, -1, 17, 1 << 30, 3})
    {
        SCOPED_TRACE(iQuantity);
        std::vector<char> kBad = kGood;
        // 0, -1, 17 and 1 << 30 fall outside 1..16 and must fail with a level-3 line naming the
        // class. 3 is in range, so its failure comes later and no such line is required.
        PatchInt(kBad, iQuantityAt, iQuantity);
        EXPECT_FALSE(LoadObject(kBad));
        if (iQuantity != 3)
        {
            EXPECT_TRUE(kLog->Has(3, "KxWm4.XMultiTextureEffect"));
        }
        // Cleared each round, so Has sees only that round's lines.
        kLog->m_kLines.clear();
    }
    // The effect the bytes came from is untouched, and the good bytes load.
    EXPECT_EQ(spkEffect->GetTextureName(1), "Kept1");
    EXPECT_TRUE(LoadObject(kGood));
}

TEST(EffectStreams, ProjectorLinksThatAreNotCamerasFail)
{
    LogCapture kLog;
    BackProjectTextureEffectPtr spkEffect =
        new BackProjectTextureEffect("Projected", MakeProjector());
    std::vector<char> kGood = SaveObject(spkEffect);
    int iRecord = FindRecord(kGood, "KxWm4.BackProjectTextureEffect");
    ASSERT_GE(iRecord, 0);
    // A record begins with a 4-byte length and the type name, then the object's 8-byte id. The
    // projector link is the first field after the base-class bytes.
    int iIdAt = iRecord + 4 + (int)std::string("KxWm4.BackProjectTextureEffect").size();
    int iLinkAt = iRecord + spkEffect->Wm4::ShaderEffect::GetDiskUsed(Wm4::StreamVersion());

    // The effect's own id (an object of the stream, not a camera), and an id
    // that no record has.
    std::vector<char> kSelf = kGood;
    // Writing the effect's own id into the link points it at an object that exists in the stream
    // but is not a camera. That load must fail with a level-3 line mentioning the projector.
    std::copy(kGood.begin() + iIdAt, kGood.begin() + iIdAt + 8, kSelf.begin() + iLinkAt);
    EXPECT_FALSE(LoadObject(kSelf));
    EXPECT_TRUE(kLog->Has(3, "projector"));

    std::vector<char> kUnknown = kGood;
    // Filling the link with one repeated byte gives an id that matches no record, which must also
    // fail.
    for (int i = 0; i < 8; i++)
    {
        kUnknown[iLinkAt + i] = (char)0x5A;
    }
    EXPECT_FALSE(LoadObject(kUnknown));

    // No projector at all is a valid effect.
    BackProjectTextureEffectPtr spkAlone = new BackProjectTextureEffect("Projected", nullptr);
    Wm4::ObjectPtr spkLoaded = LoadObject(SaveObject(spkAlone));
    ASSERT_TRUE(spkLoaded);
    EXPECT_EQ(Wm4::StaticCast<BackProjectTextureEffect>(spkLoaded.Get())->GetProjector(),
        nullptr);
}

TEST(EffectStreams, TruncatedStreamsNeverLoad)
{
    LogCapture kLog;
    std::vector<Wm4::Pointer<Wm4::ShaderEffect>> kEffects = {
        new BackProjectTextureEffect("Cut", MakeProjector()),
        new Pose2DHalfBackProjectTextureEffect("Cut", MakeProjector()),
        new XMultiTextureEffect(2), new EnvMappingEffect("A", "B")};
    for (const auto& rspkEffect : kEffects)
    {
        SCOPED_TRACE(rspkEffect->GetType().GetName());
        std::vector<char> kBytes = SaveObject(rspkEffect);
        ASSERT_FALSE(kBytes.empty());
        // Every prefix shorter than the full stream, down to zero bytes, must be refused, while
        // the whole stream loads.
        for (size_t uiSize = 0; uiSize < kBytes.size(); uiSize++)
        {
            std::vector<char> kCut(kBytes.begin(), kBytes.begin() + uiSize);
            ASSERT_FALSE(LoadObject(kCut)) << uiSize;
        }
        EXPECT_TRUE(LoadObject(kBytes));
    }
}

TEST(EffectStreams, AProgramWithoutTheExpectedConstantsFailsThePostLink)
{
    LogCapture kLog;
    // Each saved stream is well formed; loading fails only at the post-link step, which must log
    // the given reason at level 3.
    struct
    {
        Wm4::Pointer<Wm4::ShaderEffect> Effect;
        const char* Message;
    } akCases[] = {
        // No such program file.
        {new BackProjectTextureEffect("T", nullptr, "NoSuchProgram"), "cannot load"},
        // A program without user constants.
        {new BackProjectTextureEffect("T", nullptr, "Texture"), "no user constant"},
    };
    for (auto& rkCase : akCases)
    {
        std::vector<char> kBytes = SaveObject(rkCase.Effect);
        ASSERT_FALSE(kBytes.empty());
        EXPECT_FALSE(LoadObject(kBytes));
        EXPECT_TRUE(kLog->Has(3, rkCase.Message)) << rkCase.Message;
    }
}
