// Screen polygon: construction, placement formulas, drawing and texture
// locks through the null renderer, renderer changes and copies.
#include "KxScreenPolygon.h"
#include "KxShaderEffects.h"

#include "Wm4AlphaState.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Main.h"
#include "Wm4NullRenderer.h"
#include "Wm4TextureEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

using KxWm4::ScreenPolygon;

namespace
{

// Registered below as gtest's global environment: SetUp runs Wm4::Main::Initialize before the
// first test and TearDown runs Wm4::Main::Terminate after the last, so every test here runs
// between the two.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { Wm4::Main::Initialize(); }
    void TearDown() override { Wm4::Main::Terminate(); }
};

// Registration happens during static initialisation, before main starts the tests; gtest owns the
// environment from then on, and the pointer is kept only to force that call, never read.
[[maybe_unused]] ::testing::Environment* const gs_pkEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// AllocateData gives the image pixel storage. The default format is RGBA8888, so a test that
// passes no format gets 4 bytes per texel, as the lock test's 16 * 8 * 4 expects.
Wm4::Image* MakeImage(int iWidth, int iHeight,
    Wm4::Image::FormatMode eFormat = Wm4::Image::IT_RGBA8888)
{
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr, "PolygonImage");
    pkImage->AllocateData();
    return pkImage;
}

Wm4::Vector3f Position(const ScreenPolygon& rkPolygon, int i)
{
    // Vertex i's position in the polygon's mesh, read back after the constructor or Update has
    // written it.
    return rkPolygon.GetMesh()->VBuffer->Position3(i);
}

Wm4::Vector2f TCoord(const ScreenPolygon& rkPolygon, int i)
{
    // Texture coordinate set 0 of vertex i, where the zoom window ends up.
    return rkPolygon.GetMesh()->VBuffer->TCoord2(0, i);
}

// Checks vertices 0 to 3 as bottom-left, bottom-right, top-right, top-left, X and Y only; callers
// that care about depth check Z themselves.
void ExpectCorners(const ScreenPolygon& rkPolygon, float fLeft, float fBottom, float fRight,
    float fTop)
{
    EXPECT_FLOAT_EQ(Position(rkPolygon, 0).X(), fLeft);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 0).Y(), fBottom);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 1).X(), fRight);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 1).Y(), fBottom);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 2).X(), fRight);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 2).Y(), fTop);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 3).X(), fLeft);
    EXPECT_FLOAT_EQ(Position(rkPolygon, 3).Y(), fTop);
}

}

TEST(ScreenPolygon, ConstructionOfBackgroundAndForeground)
{
    Wm4::NullRenderer kRenderer(640, 480);
    Wm4::ImagePtr spkImage = MakeImage(64, 32);

    // A background with a dynamic texture and the plain mesh. The checks below give the defaults a
    // new polygon starts with: enabled, fit mode 0, dirty so the first Update or Draw places it,
    // depth 1, linear filtering, mirrored repeat on both axes, and 4 vertices over 6 indices (two
    // triangles) without vertex colours.
    KxWm4::ScreenPolygonPtr spkBack = new ScreenPolygon(&kRenderer,
        ScreenPolygon::SPT_BACKGROUND, spkImage, "BackTexture", true, false);
    EXPECT_TRUE(spkBack->m_bEnabled);
    EXPECT_EQ(spkBack->m_iFitMode, 0);
    EXPECT_TRUE(spkBack->m_bDirty);
    EXPECT_FLOAT_EQ(spkBack->GetDepth(), 1.0f);
    EXPECT_TRUE(spkBack->IsDTexture());
    EXPECT_EQ(spkBack->GetTexture()->GetName(), "BackTexture");
    EXPECT_EQ(spkBack->GetTexture()->GetFilterType(), Wm4::Texture::LINEAR);
    EXPECT_EQ(spkBack->GetTexture()->GetWrapType(0), Wm4::Texture::MIRRORED_REPEAT);
    EXPECT_EQ(spkBack->GetTexture()->GetWrapType(1), Wm4::Texture::MIRRORED_REPEAT);
    EXPECT_EQ(spkBack->GetMesh()->VBuffer->GetVertexQuantity(), 4);
    EXPECT_EQ(spkBack->GetMesh()->IBuffer->GetIndexQuantity(), 6);
    EXPECT_FALSE(spkBack->GetMesh()->VBuffer->GetAttributes().HasColor(0));
    EXPECT_TRUE(spkBack->GetEffect()->IsExactly(Wm4::TextureEffect::TYPE));
    EXPECT_EQ(spkBack->GetImage(), spkImage.Get());

    // A foreground: static texture named after the image, "Texture2Color4"
    // with the texture object, blending, coloured vertices at depth 0.
    KxWm4::ScreenPolygonPtr spkFront = new ScreenPolygon(&kRenderer,
        (ScreenPolygon::SPType)1, spkImage, nullptr, false, false);
    EXPECT_FLOAT_EQ(spkFront->GetDepth(), 0.0f);
    EXPECT_FALSE(spkFront->IsDTexture());
    EXPECT_EQ(spkFront->GetTexture()->GetName(), "PolygonImage");
    auto* pkEffect = Wm4::DynamicCast<KxWm4::XTextureEffect>(spkFront->GetEffect());
    ASSERT_NE(pkEffect, nullptr);
    EXPECT_EQ(pkEffect->GetVShader(0)->GetShaderName(), "Texture2Color4");
    EXPECT_EQ(pkEffect->GetPShader(0)->GetShaderName(), "Texture2Color4");
    // Compared by pointer: the shader effect samples the polygon's own texture object, not a copy
    // of it.
    EXPECT_EQ(pkEffect->GetPTexture(0, 0), spkFront->GetTexture());
    auto* pkAlpha = Wm4::DynamicCast<Wm4::AlphaState>(
        spkFront->GetMesh()->GetGlobalState(Wm4::GlobalState::ALPHA));
    ASSERT_NE(pkAlpha, nullptr);
    EXPECT_TRUE(pkAlpha->BlendEnabled);
    EXPECT_TRUE(spkFront->GetMesh()->VBuffer->GetAttributes().HasColor(0));

    // Any type but 1 is a background.
    KxWm4::ScreenPolygonPtr spkOther = new ScreenPolygon(nullptr, (ScreenPolygon::SPType)7,
        spkImage, "Other", true, false);
    // Type 7 gets the same depth and plain texture effect as SPT_BACKGROUND; only type 1 switches
    // to the foreground setup.
    EXPECT_FLOAT_EQ(spkOther->GetDepth(), 1.0f);
    EXPECT_TRUE(spkOther->GetEffect()->IsExactly(Wm4::TextureEffect::TYPE));
}

TEST(ScreenPolygon, DeviceFormatTableAndRendererChanges)
{
    // One expected layout for each image format, IT_QUANTITY entries in all. Streaming i names the
    // format whose entry differs.
    const int aiExpected[Wm4::Image::IT_QUANTITY] = {0, 1, 3, 3, 3, 3, 3, 0, 1, 0, 1, 0, 1, 3,
        3, 3, 3};
    for (int i = 0; i < Wm4::Image::IT_QUANTITY; i++)
    {
        EXPECT_EQ((int)ScreenPolygon::ms_aeDeviceFormats[i], aiExpected[i]) << i;
    }

    Wm4::ImagePtr spkImage = MakeImage(8, 8, Wm4::Image::IT_RGB888);
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_BACKGROUND, spkImage, "Changes", true, false);
    // Without a renderer there is no layout yet, even for an RGB888 image.
    EXPECT_EQ(spkPolygon->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_NONE);

    Wm4::NullRenderer kRenderer(320, 240);
    // Attaching a renderer stores it and derives the layout from the image, giving DTDF_RGB for
    // this RGB888 image.
    spkPolygon->OnInitializeRenderer(&kRenderer);
    EXPECT_EQ(spkPolygon->GetRenderer(), &kRenderer);
    EXPECT_EQ(spkPolygon->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_RGB);

    // A new image of another format brings its own layout.
    spkPolygon->m_bDirty = false;
    // SetImage marks the polygon dirty again, so it is placed anew on the next Update or Draw, and
    // it changes the layout while a renderer is attached.
    spkPolygon->SetImage(MakeImage(8, 8, Wm4::Image::IT_RGBA8888));
    EXPECT_TRUE(spkPolygon->m_bDirty);
    EXPECT_EQ(spkPolygon->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_RGBA);

    // A lock loads the texture into the renderer, which is why the renderer holds resources
    // afterwards.
    ASSERT_NE(spkPolygon->LockDTexture(), nullptr);
    spkPolygon->UnLockDTexture();
    EXPECT_GT(kRenderer.GetResourceQuantity(), 0);
    // Detaching releases the texture (texel count -1), clears the layout, and makes later locks
    // return null until a renderer is attached again.
    spkPolygon->OnTerminateRenderer();
    EXPECT_EQ(spkPolygon->GetRenderer(), nullptr);
    EXPECT_EQ(spkPolygon->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_NONE);
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkPolygon->GetTexture()), -1);
    EXPECT_EQ(spkPolygon->LockDTexture(), nullptr);

    Wm4::NullRenderer::Settings kSettings;
    kSettings.Name = "dx9";
    // The same RGBA8888 image gets DTDF_BGRA under a renderer named "dx9", so the layout depends
    // on the renderer as well as on the image.
    Wm4::NullRenderer kDx9(320, 240, kSettings);
    spkPolygon->OnInitializeRenderer(&kDx9);
    EXPECT_EQ(spkPolygon->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_BGRA);
    spkPolygon->OnTerminateRenderer();
}

TEST(ScreenPolygon, LocksGoThroughTheRenderer)
{
    Wm4::NullRenderer kRenderer(640, 480);
    Wm4::ImagePtr spkImage = MakeImage(16, 8);
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(&kRenderer,
        ScreenPolygon::SPT_BACKGROUND, spkImage, "Locked", true, false);

    // The lock loads the texture at 16 * 8 texels of 4 bytes each, and it activates the renderer
    // at least once.
    unsigned char* aucTexels = spkPolygon->LockDTextureSafe();
    ASSERT_NE(aucTexels, nullptr);
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkPolygon->GetTexture()), 16 * 8 * 4);
    EXPECT_GE(kRenderer.GetActivations(), 1);
    ASSERT_TRUE(spkPolygon->ResetDeviceDataToWhite(aucTexels, 0));
    // A second lock while locked fails.
    EXPECT_EQ(spkPolygon->LockDTexture(), nullptr);
    spkPolygon->UnLockDTexture();

    // The contents survive until the next lock.
    aucTexels = spkPolygon->LockDTexture();
    ASSERT_NE(aucTexels, nullptr);
    EXPECT_EQ(aucTexels[0], 255);
    EXPECT_EQ(aucTexels[3], 0);
    spkPolygon->UnLockDTexture();

    // A static texture cannot be locked.
    KxWm4::ScreenPolygonPtr spkStatic = new ScreenPolygon(&kRenderer,
        ScreenPolygon::SPT_FOREGROUND, spkImage, "Static", false, false);
    // The fourth constructor argument false gives a static texture, which has nothing to lock even
    // with a renderer attached.
    EXPECT_EQ(spkStatic->LockDTexture(), nullptr);

    // Releasing frees the texture in the renderer; loading again puts the mesh's vertex buffer
    // back into it.
    spkPolygon->ReleaseAllResources();
    EXPECT_EQ(kRenderer.GetTexelQuantity(spkPolygon->GetTexture()), -1);
    spkPolygon->LoadAllResources();
    EXPECT_TRUE(spkPolygon->GetMesh()->VBuffer->IsLoaded(&kRenderer));
}

TEST(ScreenPolygon, StretchFillsTheTargetWhateverTheTextureSize)
{
    // The 3 x 7 texture checks that stretching does not depend on the sizes dividing evenly.
    for (auto kSize : {std::make_pair(640, 480), std::make_pair(1024, 512),
             std::make_pair(3, 7)})
    {
        KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
            ScreenPolygon::SPT_BACKGROUND, MakeImage(kSize.first, kSize.second), "Fit0",
            true, false);
        spkPolygon->Update(640, 480);
        EXPECT_FALSE(spkPolygon->m_bDirty);
        ExpectCorners(*spkPolygon, 0.0f, 0.0f, 1.0f, 1.0f);
        // Fit mode 0 spans the whole unit square, and the scales record the stretch: 640 / 3 ≈
        // 213.3 across and 480 / 7 ≈ 68.6 down for the last size.
        EXPECT_FLOAT_EQ(spkPolygon->m_fScaleX, 640.0f / kSize.first);
        EXPECT_FLOAT_EQ(spkPolygon->m_fScaleY, 480.0f / kSize.second);
        for (int i = 0; i < 4; i++)
        {
            // A background sits at depth 1 in every corner.
            EXPECT_FLOAT_EQ(Position(*spkPolygon, i).Z(), 1.0f);
        }
    }
}

TEST(ScreenPolygon, CentredAndFixedPlacement)
{
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_BACKGROUND, MakeImage(640, 480), "Fit1", true, false);
    // Fit mode 1 centres the texture at its own size: (1024 - 640) / 2 = 192 and (768 - 480) / 2 =
    // 144, with y measured from the top.
    spkPolygon->m_iFitMode = 1;
    spkPolygon->Update(1024, 768);
    EXPECT_FLOAT_EQ(spkPolygon->m_fX, 192.0f);
    EXPECT_FLOAT_EQ(spkPolygon->m_fY, 144.0f);
    // Positions divide by the last pixel index, sizes by the pixel count.
    float fLeft = 192.0f / 1023.0f, fBottom = (768.0f - 480.0f - 144.0f) / 767.0f;
    // Left is 192 / 1023 ≈ 0.188, bottom is 144 / 767 ≈ 0.188, and width and height are both 0.625
    // (640 / 1024 and 480 / 768).
    ExpectCorners(*spkPolygon, fLeft, fBottom, fLeft + 640.0f / 1024.0f,
        fBottom + 480.0f / 768.0f);

    // Any other mode keeps the owner's position and scale; y counts from
    // the top.
    spkPolygon->m_iFitMode = 5;
    // Traced for 101 x 201: left is 10 / 100 = 0.1, bottom is (201 - 120 - 20) / 200 = 0.305,
    // width is 320 / 101 ≈ 3.17 and height is 120 / 201 ≈ 0.597.
    spkPolygon->m_fX = 10.0f;
    spkPolygon->m_fY = 20.0f;
    spkPolygon->m_fScaleX = 0.5f;
    spkPolygon->m_fScaleY = 0.25f;
    spkPolygon->SetDepth(0.5f);
    spkPolygon->Update(101, 201);
    EXPECT_FLOAT_EQ(spkPolygon->m_fX, 10.0f);
    EXPECT_FLOAT_EQ(spkPolygon->m_fScaleY, 0.25f);
    fLeft = 10.0f / 100.0f;
    fBottom = (201.0f - 0.25f * 480.0f - 20.0f) / 200.0f;
    ExpectCorners(*spkPolygon, fLeft, fBottom, fLeft + 0.5f * 640.0f / 101.0f,
        fBottom + 0.25f * 480.0f / 201.0f);
    // SetDepth replaces the background's depth of 1 in the vertices' Z.
    EXPECT_FLOAT_EQ(Position(*spkPolygon, 2).Z(), 0.5f);
}

TEST(ScreenPolygon, ZoomSetsTheTextureWindow)
{
    const struct
    {
        float Zoom, Low, High;
    } akCases[] = {{1.0f, 0.0f, 1.0f}, {2.0f, 0.25f, 0.75f}, {4.0f, 0.375f, 0.625f},
        {0.5f, -0.5f, 1.5f}};
    for (const auto& rkCase : akCases)
    {
        KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
            ScreenPolygon::SPT_BACKGROUND, MakeImage(8, 8), "Zoom", true, true);
        spkPolygon->m_fZoom = rkCase.Zoom;
        spkPolygon->Update(640, 480);
        float l = rkCase.Low, h = rkCase.High;
        const float aafExpected[9][2] = {{l, l}, {h, l}, {h, h}, {l, h}, {l, l}, {l, h},
            {l, h}, {l, h}, {h, h}};
        for (int i = 0; i < 9; i++)
        {
            EXPECT_FLOAT_EQ(TCoord(*spkPolygon, i).X(), aafExpected[i][0]) << i;
            EXPECT_FLOAT_EQ(TCoord(*spkPolygon, i).Y(), aafExpected[i][1]) << i;
        }
    }
}

TEST(ScreenPolygon, ExtendedMeshCoversTheThreeCellsLeftAndAbove)
{
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_FOREGROUND, MakeImage(320, 240), "Extended", false, true);
    // 24 indices make 8 triangles, two for each of four unit cells.
    ASSERT_EQ(spkPolygon->GetMesh()->VBuffer->GetVertexQuantity(), 9);
    ASSERT_EQ(spkPolygon->GetMesh()->IBuffer->GetIndexQuantity(), 24);
    spkPolygon->m_iFitMode = 2;
    spkPolygon->m_fX = 64.0f;
    spkPolygon->m_fY = 48.0f;
    spkPolygon->m_fAlpha = 0.25f;
    spkPolygon->Update(641, 481);
    // fL = 64 / 640. fB = (481 - 240 - 48) / 480 ≈ 0.402, and fT adds 240 / 481. The width is the
    // texture's 320 pixels over 641.
    float fL = 0.1f;
    float fB = (481.0f - 240.0f - 48.0f) / 480.0f, fT = fB + 240.0f / 481.0f;
    const float aafExpected[9][2] = {{fL, fB}, {fL + 320.0f / 641.0f, fB},
        {fL + 320.0f / 641.0f, fT}, {fL, fT}, {fL - 1, fB}, {fL - 1, fT}, {fL - 1, fT + 1},
        {fL, fT + 1}, {fL + 320.0f / 641.0f, fT + 1}};
    for (int i = 0; i < 9; i++)
    {
        EXPECT_FLOAT_EQ(Position(*spkPolygon, i).X(), aafExpected[i][0]) << i;
        EXPECT_FLOAT_EQ(Position(*spkPolygon, i).Y(), aafExpected[i][1]) << i;
        EXPECT_FLOAT_EQ(Position(*spkPolygon, i).Z(), 0.0f);
        // m_fAlpha goes into the alpha of every vertex colour, and the foreground's depth is 0.
        EXPECT_FLOAT_EQ(spkPolygon->GetMesh()->VBuffer->Color4(0, i).A(), 0.25f);
    }

    // Each triangle lies in one of the four unit cells (rectangle, left,
    // above-left, above), two triangles per cell, and no triangle is
    // degenerate.
    const int* aiIndex = spkPolygon->GetMesh()->IBuffer->GetData();
    std::vector<int> kPerCell(4, 0);
    for (int t = 0; t < 8; t++)
    {
        float fMinX = 1e9f, fMinY = 1e9f;
        Wm4::Vector3f akV[3];
        for (int k = 0; k < 3; k++)
        {
            akV[k] = Position(*spkPolygon, aiIndex[3 * t + k]);
            fMinX = std::min(fMinX, akV[k].X());
            fMinY = std::min(fMinY, akV[k].Y());
        }
        // A positive cross product of two edges means the triangle turns counter-clockwise with x
        // to the right and y up.
        float fArea = (akV[1].X() - akV[0].X()) * (akV[2].Y() - akV[0].Y())
            - (akV[2].X() - akV[0].X()) * (akV[1].Y() - akV[0].Y());
        EXPECT_GT(fArea, 0.0f) << "triangle " << t << " is not counter-clockwise";
        // Left cells span fL - 1 to fL, so a minimum below fL - 0.5 marks one. A minimum Y at fT,
        // within 1e-4 for rounding, marks a cell above. Cells 0 to 3 are the rectangle, left,
        // above-left and above.
        bool bLeft = fMinX < fL - 0.5f, bAbove = fMinY > fT - 1e-4f;
        int iCell = bLeft ? (bAbove ? 2 : 1) : (bAbove ? 3 : 0);
        kPerCell[iCell]++;
    }
    EXPECT_EQ(kPerCell, std::vector<int>(4, 2));
}

TEST(ScreenPolygon, TinyTargetsStayFiniteOrWait)
{
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_BACKGROUND, MakeImage(4, 4), "Tiny", true, false);
    // A one-pixel target has last pixel index 0, which positions divide by, yet the corners must
    // stay finite and the placement must count as done.
    spkPolygon->Update(1, 1);
    EXPECT_FALSE(spkPolygon->m_bDirty);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_TRUE(std::isfinite(Position(*spkPolygon, i).X()));
        EXPECT_TRUE(std::isfinite(Position(*spkPolygon, i).Y()));
    }
    // A target without pixels (a minimised window) leaves the placement for
    // later.
    spkPolygon->Update(0, 480);
    EXPECT_TRUE(spkPolygon->m_bDirty);
    ExpectCorners(*spkPolygon, 0.0f, 0.0f, 1.0f, 1.0f);
}

TEST(ScreenPolygon, DrawPlacesWhenDirtyAndOnlyWhenEnabled)
{
    Wm4::NullRenderer kRenderer(320, 240);
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(&kRenderer,
        ScreenPolygon::SPT_BACKGROUND, MakeImage(64, 64), "Drawn", true, false);
    spkPolygon->m_iFitMode = 1;
    // Draw places a dirty polygon first: (320 - 64) / 2 = 128, the 160 - 32 expected below. It
    // then hands the mesh to the renderer as one draw.
    spkPolygon->Draw();
    EXPECT_FALSE(spkPolygon->m_bDirty);
    EXPECT_FLOAT_EQ(spkPolygon->m_fX, 160.0f - 32.0f);
    ASSERT_EQ(kRenderer.GetDraws().size(), 1u);
    EXPECT_EQ(kRenderer.GetDraws()[0].Object, spkPolygon->GetMesh());

    spkPolygon->m_bEnabled = false;
    // While disabled, Draw records nothing.
    spkPolygon->Draw();
    EXPECT_EQ(kRenderer.GetDraws().size(), 1u);

    spkPolygon->m_bEnabled = true;
    kRenderer.Resize(640, 480);
    // A resize only marks the polygon dirty. Touch(true) places it at once, at (640 - 64) / 2 =
    // 288, and Touch(false) only marks it dirty again.
    spkPolygon->OnResizeRenderer();
    EXPECT_TRUE(spkPolygon->m_bDirty);
    spkPolygon->Touch(true);
    EXPECT_FALSE(spkPolygon->m_bDirty);
    EXPECT_FLOAT_EQ(spkPolygon->m_fX, 320.0f - 32.0f);
    spkPolygon->Touch(false);
    EXPECT_TRUE(spkPolygon->m_bDirty);
}

TEST(ScreenPolygon, CopiesShareTheMeshButCountTheirOwnReferences)
{
    Wm4::ImagePtr spkImage = MakeImage(8, 8);
    KxWm4::ScreenPolygonPtr spkFirst = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_BACKGROUND, spkImage, "Shared", true, false);
    KxWm4::ScreenPolygonPtr spkExtra = spkFirst;
    // Two smart pointers hold the first polygon, so the copies' counts of 1 below show that they
    // start their own count instead of taking the source's.
    ASSERT_EQ(spkFirst->GetReferences(), 2);
    int iMeshReferences = spkFirst->GetMesh()->GetReferences();

    // The copy shares the mesh and texture objects, and the mesh gains one reference from it.
    KxWm4::ScreenPolygonPtr spkCopy = new ScreenPolygon(*spkFirst);
    EXPECT_EQ(spkCopy->GetReferences(), 1);
    EXPECT_EQ(spkCopy->GetMesh(), spkFirst->GetMesh());
    EXPECT_EQ(spkCopy->GetTexture(), spkFirst->GetTexture());
    EXPECT_EQ(spkFirst->GetMesh()->GetReferences(), iMeshReferences + 1);

    KxWm4::ScreenPolygonPtr spkOther = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_FOREGROUND, MakeImage(4, 4), "Other", false, true);
    *spkOther = *spkFirst;
    EXPECT_EQ(spkOther->GetReferences(), 1);
    EXPECT_EQ(spkOther->GetMesh(), spkFirst->GetMesh());
    EXPECT_FALSE(spkOther->m_bExtended);

    // Dropping the copies leaves the original and its mesh alive.
    spkCopy = nullptr;
    spkOther = nullptr;
    // The copies' release returns the mesh's count to what it was before copying and leaves the
    // first polygon's count at 2.
    EXPECT_EQ(spkFirst->GetReferences(), 2);
    EXPECT_EQ(spkFirst->GetMesh()->GetReferences(), iMeshReferences);
}
