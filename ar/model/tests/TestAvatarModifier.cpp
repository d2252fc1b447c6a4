// Avatar modifier with the null renderer: effect switching, states, poses,
// texture copies and glasses; and the landmark table.
#include "KxARAvatarModifier.h"
#include "KxRefPointManager.h"
#include "ModelTestSupport.h"

#include "Wm4NullRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace KxWm4;
using Kx::ARAvatarModifier;

namespace
{

// A head model with its cache built, on the hand-made head.
struct Fixture
{
    Wm4::NodePtr Head = KxModelTest::MakeHead(KxModelTest::DefaultBones());
    ARAvatarPtr Avatar = new ARAvatar;
    Wm4::NullRenderer Renderer{640, 480};
    Wm4::CameraPtr Camera = new Wm4::Camera;
    Wm4::Camera::KParam K;

    // The order matters: BuildCache runs after SetHead on the same head. The first test shows that
    // a modifier made from an avatar whose cache was never built reports "no skin" and stays
    // invalid.
    Fixture()
    {
        Avatar->SetHead(Head);
        Avatar->BuildCache();
        // The camera sits at the origin and looks along +y, with up along +z and right along +x. A
        // pose with Ty of 50 (next tests) therefore puts the head 50 units in front of it.
        Camera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
            Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
        // The intrinsics use a 600-pixel focal length, with the principal point at the centre of
        // the 640 x 480 image. The pose tests compare cx and cy against these 320 and 240 to tell
        // which camera a call moved.
        K.fx = K.fy = 600.0f;
        K.cx = 320.0f;
        K.cy = 240.0f;
        K.width = 640;
        K.height = 480;
        Camera->SetFrustumFromK(K, 1.0f, 1000.0f, 640, 480, false);
    }
    Wm4::TriMesh* Skin() const { return Avatar->GetSkin(); }
};

// The caller owns the returned image; the tests hand it to an ImagePtr, a key frame or a texture.
// The byte pattern i * 31 + i / 7, cut to a byte, gives neighbouring bytes different values. For
// example, bytes 0, 1 and 7 hold 0, 31 and 218, so a copy shifted by any offset fails memcmp.
Wm4::Image* MakeImage(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight)
{
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr);
    pkImage->AllocateData();
    unsigned char* aucData = pkImage->GetData();
    for (int i = 0; i < pkImage->GetDataSize(); i++)
    {
        aucData[i] = (unsigned char)(i * 31 + i / 7);
    }
    return pkImage;
}

}

TEST(ARAvatarModifier, MadeBeforeTheCacheDoesNothing)
{
    // The fixture supplies a built head, and kUnbuilt shares that same head without a cache. The
    // checks after the inner scope can then see whether the invalid modifier touched the shared
    // skin.
    Fixture kFix;
    ARAvatar kUnbuilt;
    kUnbuilt.SetHead(kFix.Head);
    KxWm4Test::LogCapture kLog;
    {
        ARAvatarModifier kModifier(kUnbuilt);
        EXPECT_FALSE(kModifier.IsValid());
        EXPECT_TRUE(kLog->Has(3, "no skin")) << kLog->Dump();
        std::string kTexture;
        // Each call below is made on the invalid modifier and must do nothing: no effect becomes
        // current, and hiding and copying fail or are ignored.
        kModifier.InitializeLightingEffect(Wm4::Vector3f(0.0f, 1.0f, 0.0f), kTexture);
        kModifier.InitializeShadowEffect();
        kModifier.InitializeWireframeState();
        EXPECT_FALSE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, 640, 480,
            kFix.Camera, &kFix.Renderer, kFix.K, 1.0f, 1000.0f, true));
        kModifier.EndInitialize(ARAvatarModifier::LIGHTING_EFFECT);
        EXPECT_EQ(kModifier.GetCurrentEffect(), ARAvatarModifier::NONE_EFFECT);
        EXPECT_FALSE(kModifier.HasEffect(ARAvatarModifier::LIGHTING_EFFECT));
        kModifier.SetVisible(false);
        EXPECT_FALSE(kModifier.IsVisible());
        Wm4::ImagePtr spkImage = MakeImage(Wm4::Image::IT_RGBA8888, 4, 4);
        EXPECT_FALSE(kModifier.CopyToDTexture(&kFix.Renderer, spkImage, 4, 4));
    }
    // The head's skin was not touched.
    Wm4::TriMesh* pkSkin = kFix.Skin();
    EXPECT_EQ(pkSkin->GetGlobalStateQuantity(), 0);
    EXPECT_EQ(pkSkin->GetEffectQuantity(), 0);
    EXPECT_EQ(pkSkin->Culling, Wm4::Spatial::CULL_DYNAMIC);
}

TEST(ARAvatarModifier, EffectSwitchingAttachesOnlyTheCurrentEffect)
{
    Fixture kFix;
    Wm4::TriMesh* pkSkin = kFix.Skin();
    ASSERT_EQ(pkSkin->GetGlobalStateQuantity(), 0);
    {
        ARAvatarModifier kModifier(*kFix.Avatar);
        ASSERT_TRUE(kModifier.IsValid());
        // Building a valid modifier already changes the skin. It is never culled, it is drawn in
        // the early layer, and it carries the modifier's alpha state with blending off.
        EXPECT_EQ(pkSkin->Culling, Wm4::Spatial::CULL_NEVER);
        EXPECT_EQ(pkSkin->GetDrawLayer(), Wm4::Spatial::DL_EARLY);
        ASSERT_TRUE(kModifier.GetAlphaState());
        EXPECT_EQ(pkSkin->GetGlobalState(Wm4::GlobalState::ALPHA), kModifier.GetAlphaState());
        EXPECT_FALSE(kModifier.GetAlphaState()->BlendEnabled);
        EXPECT_EQ(kModifier.GetCurrentEffect(), ARAvatarModifier::NONE_EFFECT);

        std::string kTexture = "Skin";
        kModifier.InitializeLightingEffect(Wm4::Vector3f(0.0f, 2.0f, 0.0f), kTexture);
        ASSERT_TRUE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, 1024, 512,
            kFix.Camera, &kFix.Renderer, kFix.K, 1.0f, 1000.0f, false));
        kModifier.InitializeShadowEffect();
        EXPECT_TRUE(kModifier.HasEffect(ARAvatarModifier::LIGHTING_EFFECT));
        EXPECT_TRUE(kModifier.HasEffect(ARAvatarModifier::BACK_PROJ_EFFECT));
        EXPECT_TRUE(kModifier.HasEffect(ARAvatarModifier::SHADOW_EFFECT));
        EXPECT_FALSE(kModifier.HasEffect(ARAvatarModifier::NONE_EFFECT));
        // Created, not attached.
        EXPECT_EQ(pkSkin->GetEffectQuantity(), 0);
        EXPECT_EQ(pkSkin->GetLightQuantity(), 0);

        // The lighting parts.
        ASSERT_TRUE(kModifier.EditMaterailState());
        EXPECT_EQ(kModifier.EditMaterailState()->Diffuse, ARAvatarModifier::DefaultDiffuseColor);
        EXPECT_FLOAT_EQ(kModifier.EditMaterailState()->Alpha, 0.7f);
        ASSERT_TRUE(kModifier.GetLight());
        EXPECT_EQ(kModifier.GetLight()->Type, Wm4::Light::LT_DIRECTIONAL);
        EXPECT_EQ(kModifier.GetLight()->DVector, Wm4::Vector3f(0.0f, 1.0f, 0.0f));
        EXPECT_EQ(kModifier.GetLight()->Diffuse, Wm4::ColorRGB(1.0f, 1.0f, 1.0f));
        EXPECT_EQ(kModifier.GetLight()->Ambient, Wm4::ColorRGB(0.0f, 0.0f, 0.0f));
        // The back-projection parts.
        ASSERT_TRUE(kModifier.GetBackProjTexture());
        Wm4::Image* pkTextureImage = kModifier.GetBackProjTexture()->GetImage();
        EXPECT_EQ(pkTextureImage->GetWidth(), 1024);
        // rfind with position 0 only matches at the start, so this checks that the texture image's
        // name begins with "IEffect".
        EXPECT_EQ(pkTextureImage->GetName().rfind("IEffect", 0), 0u);
        EXPECT_TRUE(kModifier.GetBackProjTexture()->IsLoaded(&kFix.Renderer));
        ASSERT_TRUE(kModifier.GetProjector());
        EXPECT_TRUE(kModifier.GetProjector()->IsCalibrated());
        EXPECT_EQ(kModifier.GetProjector()->GetDVector(), kFix.Camera->GetDVector());
        EXPECT_EQ(kModifier.GetBackProjEffect()->GetProjector(), kModifier.GetProjector());

        struct Step
        {
            ARAvatarModifier::EffectType Type;
            Wm4::Effect* Attached;
            bool Blend;
            int Src, Dst;
        };
        Wm4::Effect* pkLighting = kModifier.GetLightingEffect();
        Wm4::Effect* pkBackProj = kModifier.GetBackProjEffect();
        Wm4::Effect* pkShadow = kModifier.GetShadowEffect();
        // Each row names the effect made current, the single effect expected on the skin, and
        // whether alpha blending is on. It also gives the blend factors, compared as their enum
        // values. The repeated lighting row checks that setting the current effect again does not
        // attach it twice. The rows also cover going from each effect to each other one and to
        // none.
        const Step akSteps[] = {
            {ARAvatarModifier::LIGHTING_EFFECT, pkLighting, true, 4, 5},
            {ARAvatarModifier::LIGHTING_EFFECT, pkLighting, true, 4, 5},
            {ARAvatarModifier::SHADOW_EFFECT, pkShadow, true, 0, 2},
            {ARAvatarModifier::NONE_EFFECT, nullptr, false, -1, -1},
            {ARAvatarModifier::BACK_PROJ_EFFECT, pkBackProj, false, -1, -1},
            {ARAvatarModifier::LIGHTING_EFFECT, pkLighting, true, 4, 5},
            {ARAvatarModifier::BACK_PROJ_EFFECT, pkBackProj, false, -1, -1},
            {ARAvatarModifier::NONE_EFFECT, nullptr, false, -1, -1},
        };
        int iStep = 0;
        for (const Step& rkStep : akSteps)
        {
            SCOPED_TRACE(iStep++);
            // NONE_EFFECT is reached through UnsetCurrentEffect, not by passing it to
            // SetCurrentEffect.
            if (rkStep.Type == ARAvatarModifier::NONE_EFFECT)
            {
                kModifier.UnsetCurrentEffect();
            }
            else
            {
                kModifier.SetCurrentEffect(rkStep.Type);
            }
            EXPECT_EQ(kModifier.GetCurrentEffect(), rkStep.Type);
            const bool bLighting = rkStep.Type == ARAvatarModifier::LIGHTING_EFFECT;
            ASSERT_EQ(pkSkin->GetEffectQuantity(), rkStep.Attached ? 1 : 0);
            if (rkStep.Attached)
            {
                EXPECT_EQ(pkSkin->GetEffect(0), rkStep.Attached);
            }
            EXPECT_EQ(pkSkin->GetLightQuantity(), bLighting ? 1 : 0);
            EXPECT_EQ(pkSkin->GetGlobalState(Wm4::GlobalState::MATERIAL),
                bLighting ? kModifier.EditMaterailState() : nullptr);
            // Lighting adds the material state to the alpha state, which gives two global states.
            // Every other step leaves the alpha state alone, which gives one.
            EXPECT_EQ(pkSkin->GetGlobalStateQuantity(), bLighting ? 2 : 1);
            // The render state the renderer reads follows at once.
            EXPECT_EQ(pkSkin->States[Wm4::GlobalState::MATERIAL].Get(),
                bLighting ? kModifier.EditMaterailState()
                          : Wm4::GlobalState::GetDefault(Wm4::GlobalState::MATERIAL));
            EXPECT_EQ(pkSkin->Lights.size(), bLighting ? 1u : 0u);
            EXPECT_EQ(pkSkin->States[Wm4::GlobalState::ALPHA].Get(), kModifier.GetAlphaState());
            EXPECT_EQ(kModifier.GetAlphaState()->BlendEnabled, rkStep.Blend);
            if (rkStep.Blend)
            {
                EXPECT_EQ((int)kModifier.GetAlphaState()->SrcBlend, rkStep.Src);
                EXPECT_EQ((int)kModifier.GetAlphaState()->DstBlend, rkStep.Dst);
            }
            // What the renderer draws.
            kFix.Renderer.ClearRecords();
            kFix.Renderer.Draw(pkSkin);
            ASSERT_FALSE(kFix.Renderer.GetDraws().empty());
            const Wm4::NullRenderer::DrawRecord& rkDraw = kFix.Renderer.GetDraws().front();
            EXPECT_EQ(rkDraw.DrawEffect, rkStep.Attached);
            ASSERT_TRUE(rkDraw.Alpha);
            EXPECT_EQ(rkDraw.Alpha->BlendEnabled, rkStep.Blend);
            // The bare skin only writes depth.
            EXPECT_EQ(rkDraw.ColorWrite, rkStep.Attached != nullptr);
        }

        // Wireframe.
        kModifier.InitializeWireframeState();
        EXPECT_EQ(pkSkin->GetGlobalState(Wm4::GlobalState::WIREFRAME),
            kModifier.GetWireframeState());
        kModifier.SetWireframeStateEnabled(true);
        EXPECT_TRUE(kModifier.IsWireframeStateEnabled());
        // EndTerminate is called here with nothing terminated. After it, the render state read by
        // the renderer holds the wireframe state.
        kModifier.EndTerminate();
        EXPECT_EQ(pkSkin->States[Wm4::GlobalState::WIREFRAME].Get(),
            kModifier.GetWireframeState());
        // Only after TerminateWireframeState followed by EndTerminate does the render state fall
        // back to the default wireframe state.
        kModifier.TerminateWireframeState();
        kModifier.EndTerminate();
        EXPECT_FALSE(kModifier.IsWireframeStateEnabled());
        EXPECT_EQ(pkSkin->States[Wm4::GlobalState::WIREFRAME].Get(),
            Wm4::GlobalState::GetDefault(Wm4::GlobalState::WIREFRAME));

        // Terminating the current effect falls back to none.
        kModifier.SetCurrentEffect(ARAvatarModifier::SHADOW_EFFECT);
        // Terminating the current effect detaches it and turns blending off, leaving the modifier
        // in the same state as UnsetCurrentEffect.
        kModifier.TerminateShadowEffect();
        EXPECT_EQ(kModifier.GetCurrentEffect(), ARAvatarModifier::NONE_EFFECT);
        EXPECT_EQ(pkSkin->GetEffectQuantity(), 0);
        EXPECT_FALSE(kModifier.GetAlphaState()->BlendEnabled);
        kModifier.SetCurrentEffect(ARAvatarModifier::SHADOW_EFFECT);  // not initialised
        EXPECT_EQ(pkSkin->GetEffectQuantity(), 0);

        // Hiding works through culling: the skin becomes CULL_ALWAYS until the modifier shows it
        // again or is destroyed.
        kModifier.SetVisible(false);
        EXPECT_FALSE(kModifier.IsVisible());
        EXPECT_EQ(pkSkin->Culling, Wm4::Spatial::CULL_ALWAYS);
        // The effect is made current while the skin is hidden. The checks after the scope show
        // that the destructor still removes it, along with the light and the material, and
        // restores CULL_NEVER.
        kModifier.SetCurrentEffect(ARAvatarModifier::LIGHTING_EFFECT);
    }
    // Nothing is left behind, and the skin is never culled again.
    EXPECT_EQ(pkSkin->GetGlobalStateQuantity(), 0);
    EXPECT_EQ(pkSkin->GetEffectQuantity(), 0);
    EXPECT_EQ(pkSkin->GetLightQuantity(), 0);
    EXPECT_EQ(pkSkin->States[Wm4::GlobalState::ALPHA].Get(),
        Wm4::GlobalState::GetDefault(Wm4::GlobalState::ALPHA));
    EXPECT_EQ(pkSkin->States[Wm4::GlobalState::MATERIAL].Get(),
        Wm4::GlobalState::GetDefault(Wm4::GlobalState::MATERIAL));
    EXPECT_TRUE(pkSkin->Lights.empty());
    EXPECT_EQ(pkSkin->Culling, Wm4::Spatial::CULL_NEVER);
}

TEST(ARAvatarModifier, PosesMoveTheCameraProjectorAndVirtualMatrix)
{
    Fixture kFix;
    ARAvatarModifier kModifier(*kFix.Avatar);
    ASSERT_TRUE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, 640, 480,
        kFix.Camera, &kFix.Renderer, kFix.K, 1.0f, 1000.0f, true));

    ARPose kPose;
    // The six values are read by the checks below. The third becomes the head's Ty (50), and the
    // fourth and fifth become the camera's cx and cy (300, 250).
    float afV[6] = {0.1f, -0.2f, 50.0f, 300.0f, 250.0f, 0.05f};
    kPose.Set(afV);
    Wm4::Transformation kT;
    // The last argument false leaves the projector at the fixture's intrinsics. The out-parameter
    // kT receives the transformation that GetTransformation2DHalf computes for the pose.
    kModifier.SetPose(kPose, kT, kFix.Camera, false);
    EXPECT_EQ(kFix.Avatar->GetPose().GetTranslate(), Wm4::Vector3f(0.0f, 50.0f, 0.0f));
    EXPECT_FLOAT_EQ(kFix.Camera->GetK().cx, 300.0f);
    EXPECT_FLOAT_EQ(kFix.Camera->GetK().cy, 250.0f);
    EXPECT_FLOAT_EQ(kModifier.GetProjector()->GetK().cx, 320.0f);  // left alone
    Wm4::Transformation kExpected;
    float fX = 0.0f, fY = 0.0f;
    // fX and fY are outputs of GetTransformation2DHalf that this test does not check.
    kPose.GetTransformation2DHalf(kExpected, fX, fY);
    EXPECT_TRUE(kT == kExpected);

    // With true, the projector takes the pose's cx as well. The virtual world matrix becomes the
    // homogeneous form of that same transformation.
    kModifier.SetPose(kPose, kT, kFix.Camera, true);
    EXPECT_FLOAT_EQ(kModifier.GetProjector()->GetK().cx, 300.0f);
    Wm4::Matrix4f kH;
    kExpected.GetHomogeneous(kH);
    EXPECT_EQ(kModifier.GetVirtualWMatrix(), kH);

    // A key frame moves only the projector and the virtual matrix.
    ARKeyFramePtr spkFrame = new ARKeyFrame;
    float afW[6] = {0.0f, 0.4f, 60.0f, 310.0f, 230.0f, 0.0f};
    spkFrame->EditPose().Set(afW);
    spkFrame->SetImage(MakeImage(Wm4::Image::IT_RGBA8888, 640, 480));
    // ActivateKeyFrame points the projector and the virtual matrix at the frame's pose (cx 310, cy
    // 230). It also uploads the frame's image. The scene camera keeps cx 300, and the head keeps
    // Ty 50.
    kModifier.ActivateKeyFrame(*spkFrame, kFix.Renderer, 640, 480);
    EXPECT_FLOAT_EQ(kModifier.GetProjector()->GetK().cx, 310.0f);
    EXPECT_FLOAT_EQ(kModifier.GetProjector()->GetK().cy, 230.0f);
    EXPECT_FLOAT_EQ(kFix.Camera->GetK().cx, 300.0f);
    EXPECT_EQ(kFix.Avatar->GetPose().GetTranslate(), Wm4::Vector3f(0.0f, 50.0f, 0.0f));
    Wm4::Transformation kFrameT;
    spkFrame->GetPose().GetTransformation2DHalf(kFrameT, fX, fY);
    kFrameT.GetHomogeneous(kH);
    EXPECT_EQ(kModifier.GetVirtualWMatrix(), kH);
    unsigned char* aucTexels = kFix.Renderer.Lock(kModifier.GetBackProjTexture(), 0);
    ASSERT_TRUE(aucTexels);
    EXPECT_EQ(0, std::memcmp(aucTexels, spkFrame->GetImage()->GetData(), 640 * 480 * 4));
    kFix.Renderer.Unlock(kModifier.GetBackProjTexture());

    // SetKeyFrame also moves the head model and the scene camera.
    kModifier.SetKeyFrame(*spkFrame, kFix.Renderer, kT, kFix.Camera, 640, 480);
    EXPECT_EQ(kFix.Avatar->GetPose().GetTranslate(), Wm4::Vector3f(0.0f, 60.0f, 0.0f));
    EXPECT_FLOAT_EQ(kFix.Camera->GetK().cx, 310.0f);
    EXPECT_TRUE(kT == kFrameT);

    // ActivatePose uses the head model's own pose.
    kFix.Avatar->SetPose(kPose);
    // With false, only the camera and kT follow the head's pose. The camera returns to cx 300, and
    // kT matches the first pose's transformation.
    kModifier.ActivatePose(kT, kFix.Camera, false);
    EXPECT_FLOAT_EQ(kFix.Camera->GetK().cx, 300.0f);
    EXPECT_TRUE(kT == kExpected);
}

TEST(ARAvatarModifier, CopyToDTextureWholeCentredAndRefused)
{
    Fixture kFix;
    ARAvatarModifier kModifier(*kFix.Avatar);
    Wm4::ImagePtr spkFrame = MakeImage(Wm4::Image::IT_RGBA8888, 640, 480);
    // Without a back-projection texture nothing is copied.
    EXPECT_FALSE(kModifier.CopyToDTexture(&kFix.Renderer, spkFrame, 640, 480));

    ASSERT_TRUE(kModifier.InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, 1024, 512,
        kFix.Camera, &kFix.Renderer, kFix.K, 1.0f, 1000.0f, false));
    Wm4::Texture* pkTexture = kModifier.GetBackProjTexture();
    // Fill and read share one texture of 1024 x 512 texels, 4 bytes each. Filling with a known
    // byte makes every write outside the picture show up.
    auto kFill = [&](unsigned char ucValue)
    {
        unsigned char* aucTexels = kFix.Renderer.Lock(pkTexture, 1);
        ASSERT_TRUE(aucTexels);
        std::memset(aucTexels, ucValue, 1024 * 512 * 4);
        kFix.Renderer.Unlock(pkTexture);
    };
    auto kRead = [&]()
    {
        unsigned char* aucTexels = kFix.Renderer.Lock(pkTexture, 0);
        std::vector<unsigned char> kTexels(aucTexels, aucTexels + 1024 * 512 * 4);
        kFix.Renderer.Unlock(pkTexture);
        return kTexels;
    };

    kFill(0xEE);
    // The requested size equals the texture size while the image is only 640 x 480. This
    // combination is what produces the centred copy.
    ASSERT_TRUE(kModifier.CopyToDTexture(&kFix.Renderer, spkFrame, 1024, 512));
    std::vector<unsigned char> kTexels = kRead();
    const unsigned char* aucImage = spkFrame->GetData();
    // The picture sits at (192, 16); the margins are untouched.
    for (int iRow : {0, 15, 16, 300, 495, 496, 511})
    {
        for (int iColumn : {0, 191, 192, 500, 831, 832, 1023})
        {
            // The offsets follow from centring: (1024 - 640) / 2 = 192 and (512 - 480) / 2 = 16.
            // For example, texel row 300, column 500 holds image pixel row 284, column 308.
            const unsigned char* aucTexel = &kTexels[4 * (iRow * 1024 + iColumn)];
            const bool bInside = iRow >= 16 && iRow < 496 && iColumn >= 192 && iColumn < 832;
            if (bInside)
            {
                const unsigned char* aucPixel =
                    aucImage + 4 * ((iRow - 16) * 640 + (iColumn - 192));
                EXPECT_EQ(0, std::memcmp(aucTexel, aucPixel, 4)) << iRow << ", " << iColumn;
            }
            else
            {
                EXPECT_EQ(aucTexel[0], 0xEE) << iRow << ", " << iColumn;
            }
        }
    }

    // Sizes or pixel formats that do not match the texture: nothing written.
    struct Case
    {
        const char* What;
        Wm4::Image* Image;
        int Width, Height;
    };
    // Each case is refused for a different reason. A request that is not the texture size fails,
    // whether the image fits or not. So do an RGB888 image into an RGBA8888 texture, a negative
    // size, and an image with no data allocated.
    const Case akCase[] = {
        {"request smaller than the texture", MakeImage(Wm4::Image::IT_RGBA8888, 640, 480), 640,
            480},
        {"request larger than the texture", MakeImage(Wm4::Image::IT_RGBA8888, 2048, 1024),
            2048, 1024},
        {"three bytes per pixel into four", MakeImage(Wm4::Image::IT_RGB888, 640, 480), 1024,
            512},
        {"negative request", MakeImage(Wm4::Image::IT_RGBA8888, 640, 480), -1024, -512},
        {"image without data", new Wm4::Image(Wm4::Image::IT_RGBA8888, 1024, 512, nullptr), 1024,
            512},
    };
    kFill(0x11);
    for (const Case& rkCase : akCase)
    {
        SCOPED_TRACE(rkCase.What);
        // The ImagePtr gives the raw image from the table an owner for this iteration of the loop.
        Wm4::ImagePtr spkImage = rkCase.Image;
        KxWm4Test::LogCapture kLog;
        EXPECT_FALSE(kModifier.CopyToDTexture(&kFix.Renderer, spkImage, rkCase.Width,
            rkCase.Height));
        std::vector<unsigned char> kAfter = kRead();
        EXPECT_EQ(std::count(kAfter.begin(), kAfter.end(), 0x11), (long)kAfter.size());
    }

    // An image of the texture's own size is copied whole.
    Wm4::ImagePtr spkWhole = MakeImage(Wm4::Image::IT_RGBA8888, 1024, 512);
    ASSERT_TRUE(kModifier.CopyToDTexture(&kFix.Renderer, spkWhole, 1024, 512));
    kTexels = kRead();
    EXPECT_EQ(0, std::memcmp(kTexels.data(), spkWhole->GetData(), kTexels.size()));
}

TEST(ARAvatarModifier, GlassesAreForwardedAndDetachedAtTheEnd)
{
    Fixture kFix;
    // The glasses attach point is prepared on the avatar before any modifier exists. The
    // modifier's own calls only forward attach and detach to the avatar.
    ASSERT_TRUE(kFix.Avatar->PrepareGlassesAttach("nose"));
    Wm4::SpatialPtr spkGlasses = new Wm4::Node;
    Wm4::TexturePtr spkShadow = new Wm4::Texture("", MakeImage(Wm4::Image::IT_RGBA8888, 4, 4));
    {
        ARAvatarModifier kModifier(*kFix.Avatar);
        kModifier.AttachGlasses(spkGlasses, spkShadow);
        EXPECT_TRUE(kModifier.IsGlassesAttached());
        kModifier.DetachGlasses();
        EXPECT_FALSE(kFix.Avatar->IsGlassesAttached());

        // Once the shadow effect exists, attaching glasses also places the shadow texture in that
        // effect's first texture slot.
        kModifier.InitializeShadowEffect();
        kModifier.AttachGlasses(spkGlasses, spkShadow);
        EXPECT_EQ(kModifier.GetShadowEffect()->GetPTexture(0, 0), spkShadow.Get());
        EXPECT_TRUE(kFix.Avatar->IsGlassesAttached());
    }
    // Destroying the modifier detached the glasses, so the glasses node also has no parent.
    EXPECT_FALSE(kFix.Avatar->IsGlassesAttached());
    EXPECT_EQ(spkGlasses->GetParent(), nullptr);
}

TEST(RefPointManager, DescriptionsAndQueries)
{
    using Kx::RefPointManager;
    // Destroy is called first so the checks start with no table, whatever earlier tests left
    // behind.
    RefPointManager::Destroy();
    {
        KxWm4Test::LogCapture kLog;
        EXPECT_FALSE(RefPointManager::Get().IsValid("lEye", RefPointManager::RefPointState(1)));
        EXPECT_TRUE(kLog->Has(3, "before the table exists"));
        // Without a table, Edit hands back something whose edits are not kept. The singleton
        // pointer stays null.
        RefPointManager::Edit().EditDescs().push_back(RefPointManager::RefPointDesc("x", 1));
        EXPECT_TRUE(RefPointManager::Edit().GetDescs().empty());  // nothing kept
        EXPECT_EQ(RefPointManager::ms_pkSingletong, nullptr);
    }

    const RefPointManager::RefPointDesc kDefault;
    EXPECT_TRUE(kDefault.m_kName.empty());
    EXPECT_EQ(kDefault.m_iStateMask, 0);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(kDefault.m_aiValues4[i], -1);
    }
    EXPECT_EQ(kDefault.m_aiValues2[0], 0);
    EXPECT_EQ(kDefault.m_aiValues2[1], 0);

    // The table is installed by setting the static pointer directly, then filled through Edit.
    RefPointManager::ms_pkSingletong = new RefPointManager;
    std::vector<RefPointManager::RefPointDesc>& rkDescs = RefPointManager::Edit().EditDescs();
    rkDescs.push_back(RefPointManager::RefPointDesc("lEye", 0x2));
    rkDescs.push_back(RefPointManager::RefPointDesc("rEye", 0x3));
    rkDescs.push_back(RefPointManager::RefPointDesc("lEye", 0x1));  // the first one counts
    rkDescs.push_back(RefPointManager::RefPointDesc("nose", 0x5));
    const RefPointManager& rkTable = RefPointManager::Get();
    const auto eOne = RefPointManager::RefPointState(0x1);
    const auto eTwo = RefPointManager::RefPointState(0x2);
    // IsValid consults the first "lEye" entry, whose mask 0x2 lacks bit 0x1. So the later "lEye"
    // entry with 0x1 does not make it valid. A name not in the table, such as "chin", is never
    // valid.
    EXPECT_FALSE(rkTable.IsValid("lEye", eOne));
    EXPECT_TRUE(rkTable.IsValid("lEye", eTwo));
    EXPECT_FALSE(rkTable.IsValid("chin", eOne));
    std::vector<std::string> kNames = {"kept"};
    // GetNames appends without clearing, so "kept" stays first. It goes entry by entry in table
    // order. Here 0x3, the second "lEye" (0x1) and 0x5 all share bit 0x1, so the duplicate "lEye"
    // is listed even though IsValid rejects it.
    rkTable.GetNames(kNames, eOne);
    EXPECT_EQ(kNames, (std::vector<std::string>{"kept", "rEye", "lEye", "nose"}));

    // The copy keeps all four entries, the duplicate included. Destroy then clears only the
    // singleton pointer.
    RefPointManager kCopy = rkTable;
    EXPECT_EQ(kCopy.GetDescs().size(), 4u);
    RefPointManager::Destroy();
    EXPECT_EQ(RefPointManager::ms_pkSingletong, nullptr);
}
