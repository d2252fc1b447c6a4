// The abstract renderer through the null renderer: texture locks, resource
// copies across renderers, the renderer manager, capabilities, draw order,
// passes and frame buffers.
#include "GraphicsTestSupport.h"

#include "Wm4AlphaState.h"
#include "Wm4Culler.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Node.h"
#include "Wm4NullRenderer.h"
#include "Wm4RendererMgr.h"

#include <cstring>
#include <memory>

using namespace Wm4;
using Wm4Test::EngineTest;

// Empty fixture; all shared setup and teardown come from EngineTest.
class Wm4RendererTest : public EngineTest
{
};
using Wm4Test::MakeQuad;

namespace
{

// Byte i is i mod 256, so GetData()[1] is 1, which the lock test checks later.
Image* MakeImage(Image::FormatMode eFormat, int iWidth, int iHeight)
{
    Image* pkImage = new Image(eFormat, iWidth, iHeight, nullptr, "texels");
    pkImage->AllocateData();
    for (int i = 0; i < pkImage->GetDataSize(); i++)
    {
        pkImage->GetData()[i] = (unsigned char)(i & 0xFF);
    }
    return pkImage;
}

// An effect with a given number of passes that records the renderer's calls
// and, like shader effects, draws every pass but the primary first one with
// its own alpha state.
class PassEffect : public Effect
{
public:
    // Alpha is a default AlphaState, installed for every pass except the primary pass 0.
    PassEffect(int iPasses) : m_iPasses(iPasses), Alpha(new AlphaState) {}

    int GetPassQuantity() const override { return m_iPasses; }
    // Calls records one entry per pass, "P" for primary or "s" otherwise plus the index, for
    // example "P0P1". The renderer's current alpha state is saved before Alpha replaces it.
    void SetGlobalState(int iPass, Renderer* pkRenderer, bool bPrimary) override
    {
        Calls += (bPrimary ? "P" : "s") + std::to_string(iPass);
        if (!(bPrimary && iPass == 0))
        {
            m_spkSaved = pkRenderer->GetAlphaState();
            pkRenderer->SetAlphaState(Alpha);
        }
    }
    // Restores under the same condition as SetGlobalState. With only one saved slot, each Set must
    // be followed by its Restore before the next pass.
    void RestoreGlobalState(int iPass, Renderer* pkRenderer, bool bPrimary) override
    {
        if (!(bPrimary && iPass == 0))
        {
            pkRenderer->SetAlphaState(m_spkSaved);
        }
    }

    std::string Calls;

private:
    int m_iPasses;

public:
    AlphaStatePtr Alpha;

private:
    AlphaStatePtr m_spkSaved;
};

}

TEST_F(Wm4RendererTest, DynamicTextureLocksKeepTheirContents)
{
    NullRenderer kRenderer;
    ImagePtr spkImage = MakeImage(Image::IT_RGBA8888, 8, 4);
    DynamicTexturePtr spkTexture = new DynamicTexture("video", spkImage);

    // The lock returns renderer-side memory of bytes-per-pixel * width * height bytes.
    unsigned char* aucMemory = kRenderer.Lock(spkTexture, Renderer::LOCK_WRITE_ONLY);
    ASSERT_TRUE(aucMemory);
    // bpp * w * h bytes, starting as the image's pixels (bottom row first).
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkTexture), 4 * 8 * 4);
    EXPECT_EQ(std::memcmp(aucMemory, spkImage->GetData(), 4 * 8 * 4), 0);
    // A second lock before the unlock fails.
    EXPECT_EQ(kRenderer.Lock(spkTexture, Renderer::LOCK_WRITE_ONLY), nullptr);
    for (int i = 0; i < 4 * 8 * 4; i++)
    {
        aucMemory[i] = (unsigned char)(255 - i % 256);
    }
    // Unlock clears the locked state; unlocking a texture that is not locked does nothing.
    kRenderer.Unlock(spkTexture);
    EXPECT_FALSE(kRenderer.IsLocked(spkTexture));
    kRenderer.Unlock(spkTexture);  // not locked: nothing

    // Writers that leave bytes untouched rely on the memory persisting.
    unsigned char* aucAgain = kRenderer.Lock(spkTexture, Renderer::LOCK_READ_WRITE);
    ASSERT_TRUE(aucAgain);
    for (int i = 0; i < 4 * 8 * 4; i++)
    {
        ASSERT_EQ(aucAgain[i], (unsigned char)(255 - i % 256)) << i;
    }
    // The image itself is not touched.
    EXPECT_EQ(spkImage->GetData()[1], 1);
    // Releasing the texture drops its lock and its copy.
    spkTexture->Release();
    EXPECT_FALSE(kRenderer.IsLocked(spkTexture));
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkTexture), -1);
}

TEST_F(Wm4RendererTest, LocksThatMustFail)
{
    NullRenderer kRenderer;
    TexturePtr spkStatic = new Texture("still", MakeImage(Image::IT_RGB888, 4, 4));
    DynamicTexturePtr spkNoImage = new DynamicTexture("no image");
    DynamicTexturePtr spkNoSize = new DynamicTexture("empty", new Image(Image::IT_RGB888, 0, 0, nullptr));
    DynamicTexturePtr spkGood = new DynamicTexture("good", MakeImage(Image::IT_RGB888, 4, 4));
    struct Case
    {
        const char* Label;
        Texture* TextureToLock;
        int Mode;
    };
    // Only a DynamicTexture with a sized image can lock, and only with a valid mode; -1 and 3 both
    // lie outside the valid modes.
    const Case akCase[] = {
        {"static texture", spkStatic, Renderer::LOCK_WRITE_ONLY},
        {"no image", spkNoImage, Renderer::LOCK_WRITE_ONLY},
        {"image without size", spkNoSize, Renderer::LOCK_WRITE_ONLY},
        {"null", nullptr, Renderer::LOCK_WRITE_ONLY},
        {"mode -1", spkGood, -1},
        {"mode 3", spkGood, 3},
    };
    for (const Case& rkCase : akCase)
    {
        EXPECT_EQ(kRenderer.Lock(rkCase.TextureToLock, rkCase.Mode), nullptr) << rkCase.Label;
    }
    // The failed mode cases leave spkGood unlocked.
    EXPECT_FALSE(kRenderer.IsLocked(spkGood));
    // An RGB image locks as 3 bytes per pixel, unpadded.
    ASSERT_TRUE(kRenderer.Lock(spkGood, Renderer::LOCK_WRITE_ONLY));
    // A 4 x 4 RGB image gives 48 bytes, not padded to 4 bytes per pixel.
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkGood), 3 * 4 * 4);
    kRenderer.Unlock(spkGood);
}

TEST_F(Wm4RendererTest, RendererManagerCountsRenderers)
{
    // RendererMgr is a singleton. Constructing a renderer adds it to the manager and destroying it
    // removes it, with the newest kept at the back.
    int iBase = RendererMgr::Get().GetQuantity();
    std::unique_ptr<NullRenderer> spkFirst(new NullRenderer);
    EXPECT_EQ(RendererMgr::Get().GetQuantity(), iBase + 1);
    {
        NullRenderer kSecond;
        EXPECT_EQ(RendererMgr::Get().GetQuantity(), iBase + 2);
        EXPECT_TRUE(RendererMgr::Get().Contains(&kSecond));
        EXPECT_EQ(RendererMgr::Get().GetRenderers().back(), &kSecond);
    }
    EXPECT_EQ(RendererMgr::Get().GetQuantity(), iBase + 1);
    EXPECT_EQ(RendererMgr::Get().GetRenderers().back(), spkFirst.get());
    spkFirst.reset();
    EXPECT_EQ(RendererMgr::Get().GetQuantity(), iBase);
}

TEST_F(Wm4RendererTest, WholeSceneLoadAndReleaseReachNestedGeometry)
{
    NullRenderer kRenderer;
    TriMeshPtr spkTop = MakeQuad(), spkNested = MakeQuad();
    NodePtr spkScene = new Node, spkInner = new Node;
    spkInner->AttachChild(spkNested);
    spkScene->AttachChild(spkTop);
    spkScene->AttachChild(spkInner);
    // An empty node on the way must not stop the walk down to later children.
    spkScene->AttachChild(new Node); // an empty branch on the way

    // LoadAllResources walks the whole subtree and loads the buffers of every mesh, including
    // nested ones.
    kRenderer.LoadAllResources(spkScene);
    for (TriMesh* pkMesh : {(TriMesh*)spkTop, (TriMesh*)spkNested})
    {
        EXPECT_TRUE(pkMesh->VBuffer->IsLoaded(&kRenderer));
        EXPECT_TRUE(pkMesh->IBuffer->IsLoaded(&kRenderer));
    }
    kRenderer.ReleaseAllResources(spkScene);
    for (TriMesh* pkMesh : {(TriMesh*)spkTop, (TriMesh*)spkNested})
    {
        EXPECT_FALSE(pkMesh->VBuffer->IsLoaded(&kRenderer));
        EXPECT_FALSE(pkMesh->IBuffer->IsLoaded(&kRenderer));
    }
    // After the release, the renderer holds no resources at all.
    EXPECT_EQ(kRenderer.GetResourceQuantity(), 0);
}

TEST_F(Wm4RendererTest, BindableReleaseAcrossTwoRenderers)
{
    std::unique_ptr<NullRenderer> spkA(new NullRenderer), spkB(new NullRenderer);
    TriMeshPtr spkMesh = MakeQuad();
    DynamicTexturePtr spkTexture = new DynamicTexture("shared", MakeImage(Image::IT_RGBA8888, 2, 2));

    // A loads the whole scene while B loads only this mesh. Both end up with their own copy of the
    // vertex buffer, so the buffer holds two info entries. A's three resources are the vertex
    // buffer, the index buffer and the texture.
    spkA->LoadAllResources(spkMesh);
    spkB->LoadResources(spkMesh);
    ASSERT_TRUE(spkA->LoadTexture(spkTexture));
    ASSERT_TRUE(spkB->LoadTexture(spkTexture));
    EXPECT_EQ(spkMesh->VBuffer->GetInfoQuantity(), 2);
    EXPECT_EQ(spkTexture->GetInfoQuantity(), 2);
    EXPECT_EQ(spkA->GetResourceQuantity(), 3);
    // Loading again makes no second copy.
    spkA->LoadVBuffer(spkMesh->VBuffer);
    EXPECT_EQ(spkA->GetLoadCount(), 3);

    // Release drops the copy in every renderer.
    spkMesh->VBuffer->Release();
    EXPECT_EQ(spkMesh->VBuffer->GetInfoQuantity(), 0);
    EXPECT_FALSE(spkMesh->VBuffer->IsLoaded(spkA.get()));
    EXPECT_FALSE(spkMesh->VBuffer->IsLoaded(spkB.get()));
    EXPECT_EQ(spkA->GetResourceQuantity(), 2);
    EXPECT_EQ(spkB->GetResourceQuantity(), 2);
    EXPECT_EQ(spkA->GetReleaseCount(), 1);
    EXPECT_EQ(spkB->GetReleaseCount(), 1);

    // One renderer's release leaves the other's copy.
    spkA->ReleaseTexture(spkTexture);
    EXPECT_FALSE(spkTexture->IsLoaded(spkA.get()));
    EXPECT_TRUE(spkTexture->IsLoaded(spkB.get()));

    // A renderer that goes forgets its copies in the resources; a resource
    // that goes leaves the renderer.
    unsigned char* aucMemory = spkB->Lock(spkTexture, Renderer::LOCK_WRITE_ONLY);
    ASSERT_TRUE(aucMemory);
    spkB.reset();
    EXPECT_EQ(spkTexture->GetInfoQuantity(), 0);
    EXPECT_EQ(spkMesh->IBuffer->GetInfoQuantity(), 1);
    spkMesh = nullptr;
    EXPECT_EQ(spkA->GetResourceQuantity(), 0);
}

TEST_F(Wm4RendererTest, CapabilitiesAreRecordedAtCreation)
{
    // The capabilities go into static Renderer members at construction, so static queries reflect
    // the most recently created renderer. Fields not set here, such as VertexProgram, keep their
    // defaults.
    NullRenderer::Settings kSettings;
    kSettings.Caps.PixelBufferObject = true;
    kSettings.Caps.MaxLights = 3;
    kSettings.Caps.MaxAnisotropy = 2.5f;
    kSettings.Caps.FragmentProgram = false;
    kSettings.Name = "dx9";
    kSettings.Type = 1;
    kSettings.CommentCharacter = '/';
    std::unique_ptr<NullRenderer> spkRenderer(new NullRenderer(320, 200, kSettings));
    EXPECT_TRUE(Renderer::IsPixelBufferObjectSupported());
    EXPECT_TRUE(Renderer::ms_bIsPixelBufferObjectSupported);
    EXPECT_EQ(Renderer::GetMaxLights(), 3);
    EXPECT_EQ(Renderer::GetMaxAnisotropy(), 2.5f);
    EXPECT_TRUE(Renderer::IsVertexProgramSupported());
    EXPECT_FALSE(Renderer::IsFragmentProgramSupported());
    EXPECT_STREQ(spkRenderer->GetName(), "dx9");
    EXPECT_EQ(spkRenderer->GetType(), 1);
    EXPECT_EQ(spkRenderer->GetCommentCharacter(), '/');
    EXPECT_EQ(spkRenderer->GetWidth(), 320);
    EXPECT_EQ(spkRenderer->GetFormatType(), FrameBuffer::FT_FORMAT_RGBA);
    EXPECT_EQ(spkRenderer->GetDepthType(), FrameBuffer::DT_DEPTH_24);
    EXPECT_EQ(spkRenderer->GetStencilType(), FrameBuffer::ST_STENCIL_8);
    EXPECT_EQ(spkRenderer->GetBufferingType(), FrameBuffer::BT_BUFFERED_DOUBLE);
    EXPECT_EQ(spkRenderer->GetMultisamplingType(), FrameBuffer::MT_SAMPLING_NONE);

    // The next renderer records its own values.
    NullRenderer kDefault;
    EXPECT_FALSE(Renderer::IsPixelBufferObjectSupported());
    EXPECT_EQ(Renderer::GetMaxLights(), 8);
    EXPECT_STREQ(kDefault.GetName(), "ogl");
    EXPECT_EQ(kDefault.GetType(), 0);
    EXPECT_EQ(kDefault.GetCommentCharacter(), '#');
}

TEST_F(Wm4RendererTest, DrawOrderLayersAndDepthOnlyOccluders)
{
    NullRenderer kRenderer;
    CameraPtr spkCamera = new Camera;
    // SetCamera also tells the camera which renderer it belongs to.
    kRenderer.SetCamera(spkCamera);
    EXPECT_EQ(spkCamera->GetRenderer(), &kRenderer);

    NodePtr spkScene = new Node;
    // The scene takes these raw pointers when they are attached and keeps them alive.
    TriMesh* pkGlasses = MakeQuad(-5.0f, "glasses");
    pkGlasses->AttachEffect(new Effect);
    TriMesh* pkOccluder = MakeQuad(-5.0f, "occluder");
    // Layer DL_EARLY draws first. Without an effect the occluder writes depth only; the shadow has
    // an effect and writes colour.
    pkOccluder->SetDrawLayer(Spatial::DL_EARLY);
    TriMesh* pkShadow = MakeQuad(-5.0f, "shadow");
    pkShadow->SetDrawLayer(Spatial::DL_EARLY);
    pkShadow->AttachEffect(new Effect);
    TriMesh* pkLabel = MakeQuad(-5.0f, "label");
    pkLabel->SetDrawLayer(Spatial::DL_OVERLAY);
    // A node with an effect of its own: the effect draws what lies below.
    Node* pkLit = new Node;
    pkLit->AttachEffect(new Effect);
    TriMesh* pkInside = MakeQuad(-5.0f, "inside");
    pkLit->AttachChild(pkInside);
    spkScene->AttachChild(pkGlasses);
    spkScene->AttachChild(pkOccluder);
    spkScene->AttachChild(pkShadow);
    spkScene->AttachChild(pkLabel);
    spkScene->AttachChild(pkLit);
    // The geometric and render state must be updated before culling and drawing.
    spkScene->UpdateGS();
    spkScene->UpdateRS();

    Culler kCuller(0, 0, spkCamera);
    kCuller.ComputeVisibleSet(spkScene);
    ASSERT_TRUE(kRenderer.BeginScene());
    // The overlay set is drawn after the depth clear, so overlays are never hidden by the scene.
    // Text drawn after EndScene is recorded as well.
    kRenderer.DrawScene(kCuller.GetVisibleSet());
    kRenderer.ClearZBuffer();
    kRenderer.DrawScene(kCuller.GetOverlayVisibleSet());
    kRenderer.EndScene();
    kRenderer.Draw(8, 12, ColorRGBA::BLACK, "fps: 30.0");

    struct Expected
    {
        Geometry* Object;
        bool ColorWrite;
    };
    // Early layer in attach order, then the normal layer in attach order (including the node's
    // subtree), then the overlay.
    const Expected akExpected[] = {
        {pkOccluder, false},  // layer 2 without effect: depth only
        {pkShadow, true},
        {pkGlasses, true},
        {pkInside, true},
        {pkLabel, true},      // the overlay, after the depth clear
    };
    const std::vector<NullRenderer::DrawRecord>& rkDraws = kRenderer.GetDraws();
    ASSERT_EQ(rkDraws.size(), 5u);
    for (size_t i = 0; i < rkDraws.size(); i++)
    {
        EXPECT_EQ(rkDraws[i].Object, akExpected[i].Object) << i;
        EXPECT_EQ(rkDraws[i].ColorWrite, akExpected[i].ColorWrite) << i;
        EXPECT_TRUE(rkDraws[i].InScene);
    }
    // Colour writing is back on after the depth-only draw.
    EXPECT_TRUE(kRenderer.GetColorWrite());
    EXPECT_EQ(kRenderer.GetZClears(), 1);
    ASSERT_EQ(kRenderer.GetTexts().size(), 1u);
    EXPECT_EQ(kRenderer.GetTexts()[0].Text, "fps: 30.0");
    // Every drawn geometry got its buffers loaded.
    EXPECT_TRUE(pkGlasses->VBuffer->IsLoaded(&kRenderer));
    EXPECT_TRUE(pkLabel->IBuffer->IsLoaded(&kRenderer));

    // Draw works outside a scene too.
    kRenderer.ClearRecords();
    kRenderer.Draw(pkGlasses);
    ASSERT_EQ(kRenderer.GetDraws().size(), 1u);
    EXPECT_FALSE(kRenderer.GetDraws()[0].InScene);
}

TEST_F(Wm4RendererTest, EffectsDrawInPassesWithThePrimaryAlphaRule)
{
    NullRenderer kRenderer;
    TriMeshPtr spkMesh = MakeQuad();
    AlphaStatePtr spkOwn = new AlphaState;
    spkOwn->BlendEnabled = true;
    // The mesh's own blending alpha state, used only by the first effect's primary pass 0.
    spkMesh->AttachGlobalState(spkOwn);
    PassEffect* pkFirst = new PassEffect(2);
    PassEffect* pkSecond = new PassEffect(1);
    spkMesh->AttachEffect(pkFirst);
    spkMesh->AttachEffect(pkSecond);
    // UpdateRS passes the attached global state down to the mesh before drawing.
    spkMesh->UpdateRS();

    kRenderer.Draw(spkMesh);
    // Only the first effect's passes are primary. The second effect gets bPrimary false even for
    // its pass 0, so it draws with its own Alpha.
    EXPECT_EQ(pkFirst->Calls, "P0P1");
    EXPECT_EQ(pkSecond->Calls, "s0");
    struct Expected
    {
        Effect* DrawEffect;
        int Pass;
        AlphaState* Alpha;
    };
    const Expected akExpected[] = {
        {pkFirst, 0, spkOwn},           // the geometry's own alpha state
        {pkFirst, 1, pkFirst->Alpha},
        {pkSecond, 0, pkSecond->Alpha},
    };
    const std::vector<NullRenderer::DrawRecord>& rkDraws = kRenderer.GetDraws();
    ASSERT_EQ(rkDraws.size(), 3u);
    for (size_t i = 0; i < rkDraws.size(); i++)
    {
        EXPECT_EQ(rkDraws[i].DrawEffect, akExpected[i].DrawEffect) << i;
        EXPECT_EQ(rkDraws[i].Pass, akExpected[i].Pass) << i;
        EXPECT_EQ(rkDraws[i].Alpha, akExpected[i].Alpha) << i;
    }
    // After the draw the renderer is back to the default states.
    EXPECT_EQ(kRenderer.GetAlphaState(), GlobalState::GetDefault(GlobalState::ALPHA));
    EXPECT_EQ(kRenderer.GetGeometry(), nullptr);
}

TEST_F(Wm4RendererTest, FrameBuffersTargetTheirTexture)
{
    NullRenderer kRenderer(640, 480);
    CameraPtr spkCamera = new Camera;
    Camera::KParam kK;
    kK.fx = kK.fy = 500.0f;
    kK.cx = 320.0f;
    kK.cy = 240.0f;
    kK.width = 640;
    kK.height = 480;
    ASSERT_TRUE(spkCamera->SetFrustumFromK(kK, 1.0f, 100.0f, 640, 480, true));
    kRenderer.SetCamera(spkCamera);
    // The projection for the 640 x 480 window, kept to compare with the frame-buffer projection
    // later.
    Matrix4f kWindowProjection = kRenderer.GetProjectionMatrix();

    // The target image has no pixel data yet; CopyToTexture later fills it.
    TexturePtr spkTarget = new Texture("TrackingFrameBufferTexture",
        new Image(Image::IT_RGBA8888, 320, 240, nullptr, "target"));
    spkTarget->SetOffscreenTexture(true);
    struct Case
    {
        const char* Label;
        Texture* Target;
        FrameBuffer::FormatType Format;
        bool Created;
    };
    TexturePtr spkNoImage = new Texture("no image");
    // Create returns null without an image, without a texture, for format 7 (out of range) and for
    // FT_FORMAT_NONE. Destroy is then called with null, so it must accept null.
    const Case akCase[] = {
        {"no image", spkNoImage, FrameBuffer::FT_FORMAT_RGBA, false},
        {"no texture", nullptr, FrameBuffer::FT_FORMAT_RGBA, false},
        {"format out of range", spkTarget, (FrameBuffer::FormatType)7, false},
        {"no format", spkTarget, FrameBuffer::FT_FORMAT_NONE, false},
        {"good", spkTarget, FrameBuffer::FT_FORMAT_RGBA, true},
    };
    for (const Case& rkCase : akCase)
    {
        FrameBuffer* pkBuffer = FrameBuffer::Create(rkCase.Format, kRenderer.GetDepthType(),
            kRenderer.GetStencilType(), kRenderer.GetBufferingType(),
            kRenderer.GetMultisamplingType(), &kRenderer, rkCase.Target);
        EXPECT_EQ(pkBuffer != nullptr, rkCase.Created) << rkCase.Label;
        FrameBuffer::Destroy(pkBuffer);
    }

    FrameBuffer* pkBuffer = FrameBuffer::Create(FrameBuffer::FT_FORMAT_RGBA,
        FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
        FrameBuffer::MT_SAMPLING_NONE, &kRenderer, spkTarget);
    ASSERT_TRUE(pkBuffer);
    // Enable switches the target size to the texture's 320 x 240 and recomputes the camera
    // projection for that size.
    pkBuffer->Enable();
    EXPECT_EQ(kRenderer.GetTargetWidth(), 320);
    EXPECT_EQ(kRenderer.GetTargetHeight(), 240);
    // The calibrated camera's projection follows the target size.
    Matrix4f kExpected;
    spkCamera->GetProjectionMatrix(320, 240, kExpected);
    EXPECT_EQ(kRenderer.GetProjectionMatrix(), kExpected);
    EXPECT_NE(kRenderer.GetProjectionMatrix(), kWindowProjection);
    TriMeshPtr spkMesh = MakeQuad();
    kRenderer.Draw(spkMesh);
    ASSERT_EQ(kRenderer.GetDraws().size(), 1u);
    EXPECT_EQ(kRenderer.GetDraws()[0].Target, pkBuffer);
    EXPECT_EQ(kRenderer.GetDraws()[0].TargetWidth, 320);

    kRenderer.SetClearColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    // The clear colour is red at 1.0, which gives byte 255, while green at 0 gives byte 0. The
    // copy allocates the image's data, which was null before.
    pkBuffer->CopyToTexture();
    Image* pkImage = spkTarget->GetImage();
    ASSERT_TRUE(pkImage->GetData());
    EXPECT_EQ(pkImage->GetData()[0], 255);
    EXPECT_EQ(pkImage->GetData()[1], 0);
    // Disable restores the window size and the window projection.
    pkBuffer->Disable();
    EXPECT_EQ(kRenderer.GetTargetWidth(), 640);
    EXPECT_EQ(kRenderer.GetProjectionMatrix(), kWindowProjection);
    FrameBuffer::Destroy(pkBuffer);

    // A renderer without frame-buffer objects makes none.
    NullRenderer::Settings kSettings;
    // With FrameBufferObject off, Create returns null for a target that works elsewhere.
    kSettings.Caps.FrameBufferObject = false;
    NullRenderer kOld(640, 480, kSettings);
    EXPECT_EQ(FrameBuffer::Create(FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
                  FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
                  FrameBuffer::MT_SAMPLING_NONE, &kOld, spkTarget),
        nullptr);

    // A target that outlives its renderer can still be destroyed.
    std::unique_ptr<NullRenderer> spkShort(new NullRenderer);
    FrameBuffer* pkOrphan = FrameBuffer::Create(FrameBuffer::FT_FORMAT_RGB,
        FrameBuffer::DT_DEPTH_NONE, FrameBuffer::ST_STENCIL_NONE,
        FrameBuffer::BT_BUFFERED_SINGLE, FrameBuffer::MT_SAMPLING_NONE, spkShort.get(),
        spkTarget);
    ASSERT_TRUE(pkOrphan);
    pkOrphan->Enable();
    // Destroying the renderer clears the buffer's renderer pointer. Enable on the orphan is then
    // still callable, and Destroy still works.
    spkShort.reset();
    EXPECT_EQ(pkOrphan->GetRenderer(), nullptr);
    pkOrphan->Enable();
    FrameBuffer::Destroy(pkOrphan);
}

TEST_F(Wm4RendererTest, CamerasKnowTheirRenderer)
{
    // A camera records only the latest renderer it was given to. Destroying that renderer leaves
    // the camera with none, even though spkFirst still uses it.
    CameraPtr spkCamera = new Camera;
    std::unique_ptr<NullRenderer> spkFirst(new NullRenderer), spkSecond(new NullRenderer);
    EXPECT_EQ(spkCamera->GetRenderer(), nullptr);
    spkFirst->SetCamera(spkCamera);
    spkSecond->SetCamera(spkCamera);
    EXPECT_EQ(spkCamera->GetRenderer(), spkSecond.get());
    EXPECT_EQ(spkFirst->GetCamera(), spkCamera.Get());
    spkSecond.reset();
    EXPECT_EQ(spkCamera->GetRenderer(), nullptr);

    // The renderer's matrices follow its camera.
    spkFirst->SetCamera(spkCamera);
    spkCamera->SetLocation(Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4f kView;
    spkCamera->GetViewMatrix(kView);
    // The renderer's view matrix follows a change of camera location without another SetCamera.
    EXPECT_EQ(spkFirst->GetViewMatrix(), kView);
    spkCamera->SetFrustum(2.0f, 20.0f, -1.0f, 1.0f, -2.0f, 2.0f);
    Matrix4f kProjection;
    // The comparison uses 640 x 480, so the default NullRenderer size is expected to be 640 x 480.
    spkCamera->GetProjectionMatrix(640, 480, kProjection);
    EXPECT_EQ(spkFirst->GetProjectionMatrix(), kProjection);
    // The projector is set separately from the camera, even when it is the same object.
    spkFirst->SetProjector(spkCamera);
    EXPECT_EQ(spkFirst->GetProjector(), spkCamera.Get());
}
