// The dynamic glasses node: one shared texture effect, the selected view's
// pixels copied into the dynamic texture at every cull, the programs chosen
// from the renderer type, and images that do not fit the texture.
#include "GlassesTestSupport.h"

#include "Wm4NullRenderer.h"

#include <memory>

namespace
{

using namespace KxGlassesTest;

[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<unsigned char> ImageBytes(Wm4::Image* pkImage)
{
    return std::vector<unsigned char>(pkImage->GetData(),
        pkImage->GetData() + pkImage->GetDataSize());
}

std::string PixelProgramOf(Wm4::TextureEffect* pkEffect)
{
    return pkEffect->GetPShader(0)->GetShaderName();
}

TEST(DynamicGlassesIBRNode, TextureHoldsExactlyTheSelectedViewAfterEveryCull)
{
    ViewSet kSet(5, 5);
    Wm4::Pointer<DynamicProbe> spkNode =
        new DynamicProbe("view", "img", "shadow", "simg", FiveAngles(), 5);
    Wm4::DynamicTexture* pkTexture = spkNode->ViewTexture();
    ASSERT_TRUE(pkTexture);
    ASSERT_TRUE(spkNode->ShadowTexture());
    EXPECT_EQ(pkTexture->GetName().rfind("IBRDTexture", 0), 0u);
    EXPECT_EQ(pkTexture->GetImage()->GetName().rfind("IBRImage", 0), 0u);
    EXPECT_EQ(pkTexture->GetImage()->GetFormat(), Wm4::Image::IT_RGBA8888);
    // Every view and shadow shares its one effect and is never culled.
    for (int i = 0; i < 25; i++)
    {
        Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkNode->GetChild(i));
        ASSERT_TRUE(pkGroup);
        Wm4::Spatial* pkShadow = pkGroup->GetChild(0);
        Wm4::Spatial* pkView = pkGroup->GetChild(1);
        EXPECT_EQ(pkView->GetEffect(0), spkNode->ViewEffect());
        EXPECT_EQ(MeshTexture(pkShadow), spkNode->ShadowTexture());
        EXPECT_EQ(pkView->Culling, Wm4::Spatial::CULL_NEVER);
        EXPECT_EQ(pkShadow->Culling, Wm4::Spatial::CULL_NEVER);
        EXPECT_EQ(pkView->GetDrawLayer(), Wm4::Spatial::DL_EARLY);
    }

    Wm4::NullRenderer kRenderer(64, 64);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    struct Case
    {
        float X, Z;
        int Index;
    };
    for (const Case& rkCase : {Case{0.0f, 0.0f, 12}, Case{20.0f, 20.0f, 0},
             Case{-13.0f, 7.0f, 16}, Case{45.0f, -60.0f, 4}, Case{0.0f, 0.0f, 12}})
    {
        SCOPED_TRACE(rkCase.Index);
        Cull(spkNode, RotationXZY(rkCase.X, rkCase.Z), spkCamera);
        ASSERT_EQ(spkNode->GetActiveChild(), rkCase.Index);
        Wm4::ImagePtr spkExpected = kSet.Expected(rkCase.Index);
        EXPECT_EQ(TextureBytes(&kRenderer, pkTexture), ImageBytes(spkExpected));
        // The shadow texture follows the same index.
        Wm4::ImagePtr spkShadow = Wm4::Image::Load("simg" + std::to_string(rkCase.Index));
        EXPECT_EQ(TextureBytes(&kRenderer, spkNode->ShadowTexture()), ImageBytes(spkShadow));
    }
    EXPECT_FALSE(kRenderer.IsLocked(pkTexture));
}

TEST(DynamicGlassesIBRNode, ProgramsFollowTheRendererType)
{
    ViewSet kSet(3, 3);
    Wm4::Pointer<DynamicProbe> spkNode =
        new DynamicProbe("view", "img", FiveAngles() + 1, 3);
    EXPECT_EQ(PixelProgramOf(spkNode->ViewEffect()), "Texture");

    Wm4::NullRenderer kPlain(32, 32);
    Wm4::NullRenderer::Settings kSettings;
    kSettings.Type = 1;
    Wm4::NullRenderer kBGRA(32, 32, kSettings);
    Wm4::CameraPtr spkPlainCamera = new Wm4::Camera;
    Wm4::CameraPtr spkBGRACamera = new Wm4::Camera;
    kPlain.SetCamera(spkPlainCamera);
    kBGRA.SetCamera(spkBGRACamera);

    Cull(spkNode, Wm4::Matrix3f::IDENTITY, spkPlainCamera);
    EXPECT_EQ(PixelProgramOf(spkNode->ViewEffect()), "Texture");
    Cull(spkNode, Wm4::Matrix3f::IDENTITY, spkBGRACamera);
    EXPECT_EQ(PixelProgramOf(spkNode->ViewEffect()), "TextureBGRA");
    EXPECT_EQ(spkNode->ViewEffect()->GetVShader(0)->GetShaderName(), "TextureBGRA");
    EXPECT_EQ(spkNode->ViewEffect()->GetPTexture(0, 0), spkNode->ViewTexture());
    EXPECT_GE(kBGRA.GetActivations(), 1);
    Cull(spkNode, Wm4::Matrix3f::IDENTITY, spkPlainCamera);
    EXPECT_EQ(PixelProgramOf(spkNode->ViewEffect()), "Texture");

    // Without a renderer only the active child changes.
    std::vector<unsigned char> kBefore = TextureBytes(&kPlain, spkNode->ViewTexture());
    Cull(spkNode, RotationXZY(10.0f, 10.0f));
    EXPECT_EQ(spkNode->GetActiveChild(), 0);
    EXPECT_EQ(TextureBytes(&kPlain, spkNode->ViewTexture()), kBefore);
}

TEST(DynamicGlassesIBRNode, ImagesThatDoNotFitAreNeverCopied)
{
    ViewSet kSet(3, 3);
    // View 1: twice the size; view 2: one byte per pixel less (it fits);
    // view 3: no image; view 4: no model (the entries of later views must
    // not shift).
    kSet.Replace("img1", MakeViewImage(0, 1, 16, true, "img1"));
    kSet.Replace("img2", MakeViewImage(0, 2, 8, true, "img2", Wm4::Image::IT_RGB888));
    kSet.Remove("img3.wmif");
    kSet.Remove("view4.wmof");
    LogCapture kLog;
    Wm4::Pointer<DynamicProbe> spkNode =
        new DynamicProbe("view", "img", FiveAngles() + 1, 3);
    EXPECT_TRUE(kLog->Has(3, "Image img1 does not match")) << kLog->Dump();
    EXPECT_FALSE(kLog->Has(3, "Image img2 does not match")) << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, "Fail to load image img3")) << kLog->Dump();
    EXPECT_TRUE(kLog->Has(3, "Fail to load file view4")) << kLog->Dump();

    Wm4::NullRenderer kRenderer(32, 32);
    Wm4::CameraPtr spkCamera = new Wm4::Camera;
    kRenderer.SetCamera(spkCamera);
    Wm4::DynamicTexture* pkTexture = spkNode->ViewTexture();
    ASSERT_EQ(pkTexture->GetImage()->GetDataSize(), 8 * 8 * 4);

    // Row 0 has x 10: view 0 at y 10, view 1 at 0, view 2 at -10.
    Cull(spkNode, RotationXZY(10.0f, 10.0f), spkCamera);
    ASSERT_EQ(spkNode->GetActiveChild(), 0);
    Wm4::ImagePtr spkView0 = kSet.Expected(0);
    const std::vector<unsigned char> kView0 = ImageBytes(spkView0);
    EXPECT_EQ(TextureBytes(&kRenderer, pkTexture), kView0);
    for (const Wm4::Vector2f& rkAngles :
        {Wm4::Vector2f(10.0f, 0.0f), Wm4::Vector2f(0.0f, 10.0f), Wm4::Vector2f(0.0f, 0.0f)})
    {
        Cull(spkNode, RotationXZY(rkAngles.X(), rkAngles.Y()), spkCamera);
        EXPECT_EQ(TextureBytes(&kRenderer, pkTexture), kView0);
    }
    // View 2 is copied with alpha 255.
    Cull(spkNode, RotationXZY(10.0f, -10.0f), spkCamera);
    ASSERT_EQ(spkNode->GetActiveChild(), 2);
    Wm4::ImagePtr spkView2 = kSet.Expected(2);
    EXPECT_EQ(TextureBytes(&kRenderer, pkTexture), ImageBytes(spkView2));
    // View 5, after the missing model, still shows its own picture.
    Cull(spkNode, RotationXZY(0.0f, -10.0f), spkCamera);
    ASSERT_EQ(spkNode->GetActiveChild(), 5);
    Wm4::ImagePtr spkView5 = kSet.Expected(5);
    EXPECT_EQ(TextureBytes(&kRenderer, pkTexture), ImageBytes(spkView5));

    // A node whose images all failed has no shared effect and draws nothing
    // textured; culling it is harmless.
    Wm4::Pointer<DynamicProbe> spkBare =
        new DynamicProbe("view", "nothing", FiveAngles() + 1, 3);
    EXPECT_FALSE(spkBare->ViewTexture());
    EXPECT_EQ(spkBare->GetChild(0)->GetEffectQuantity(), 0);
    Cull(spkBare, Wm4::Matrix3f::IDENTITY, spkCamera);
    EXPECT_EQ(spkBare->GetActiveChild(), 4);

    // A group holding only its view (the shadow did not load) still draws
    // the view with the view texture.
    kSet.Remove("shadow0.wmof");
    Wm4::Pointer<DynamicProbe> spkShadowed =
        new DynamicProbe("view", "img", "shadow", "simg", FiveAngles() + 1, 3);
    Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(spkShadowed->GetChild(0));
    ASSERT_EQ(pkGroup->GetQuantity(), 1);
    EXPECT_EQ(pkGroup->GetChild(0)->GetEffect(0), spkShadowed->ViewEffect());
    std::vector<char> kBytes = SaveObject(spkShadowed);
    ASSERT_FALSE(kBytes.empty());
    EXPECT_EQ(pkGroup->GetChild(0)->GetEffect(0), spkShadowed->ViewEffect());
}

}
