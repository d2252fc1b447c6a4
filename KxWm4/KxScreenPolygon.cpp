/*
 * Draws an image as a screen-aligned textured rectangle, either a background at depth 1 or a
 * blended foreground at depth 0 with per-vertex alpha, and fills its texture from frames of
 * blue-first pixels. The constructor builds the mesh, texture and effect once. Update recomputes
 * vertex positions and texture coordinates from the target size, fit mode, offset, scale and zoom,
 * and Draw runs it lazily while m_bDirty is set. SetRenderer chooses the device byte layout that
 * the frame writers convert into, so it runs again whenever the renderer or the image changes.
 * Locking, writing and unlocking are separate calls made by the caller in that order.
 */
#include "KxScreenPolygon.h"

#include "KxPixelRows.h"
#include "KxShaderEffects.h"

#include "Wm4AlphaState.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Renderer.h"
#include "Wm4TextureEffect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace KxWm4
{

// Indexed by image format; a DTDF_NONE entry gives no device layout, and the writers then use
// 3-byte texels.
const ScreenPolygon::DTDeviceFormat ScreenPolygon::ms_aeDeviceFormats[Wm4::Image::IT_QUANTITY] = {
    DTDF_RGB, DTDF_RGBA, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_RGB,
    DTDF_RGBA, DTDF_RGB, DTDF_RGBA, DTDF_RGB, DTDF_RGBA, DTDF_NONE, DTDF_NONE, DTDF_NONE,
    DTDF_NONE};

namespace
{

// Blackens n texels: every byte of a 3-byte texel, the three colour bytes
// of a 4-byte texel.
void Blacken(unsigned char* aucDst, int iQuantity, int iDstBytes)
{
    if (iQuantity <= 0)
    {
        return;
    }
    if (iDstBytes == 3)
    {
        std::memset(aucDst, 0, (size_t)iQuantity * 3);
        return;
    }
    // Texels are read and written whole through memcpy, so each margin texel keeps its alpha byte.
    for (int i = 0; i < iQuantity; i++)
    {
        std::uint32_t uiTexel;
        std::memcpy(&uiTexel, aucDst + (std::ptrdiff_t)i * 4, 4);
        // Byte 3 of the texel is the most significant byte of the word.
        uiTexel &= 0xFF000000u;
        std::memcpy(aucDst + (std::ptrdiff_t)i * 4, &uiTexel, 4);
    }
}

}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

ScreenPolygon::ScreenPolygon(Wm4::Renderer* pkRenderer, SPType eType, Wm4::Image* pkImage,
    const char* acTextureName, bool bDynamicTexture, bool bExtended)
    : m_bEnabled(true), m_fAlpha(1.0f), m_iFitMode(0), m_fX(0.0f), m_fY(0.0f), m_fScaleX(1.0f),
      m_fScaleY(1.0f), m_fZoom(1.0f), m_bDirty(true), m_fDepth(1.0f),
      m_eDeviceFormat(DTDF_NONE), m_bExtended(bExtended), m_pkRenderer(nullptr),
      m_iReferences(0)
{
    // The foreground sits at depth 0 and blends by its vertex alpha; the background stays at the
    // default depth 1.
    bool bForeground = eType == SPT_FOREGROUND;
    if (bForeground)
    {
        m_fDepth = 0.0f;
    }

    // The rectangle over the unit square; Update places it.
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetTChannels(0, 2);
    if (bForeground)
    {
        kAttr.SetCChannels(0, 4);
    }
    // The extended mesh adds five vertices and three unit quads: one left of the picture (x -1 to
    // 0), one above it (y 1 to 2) and one in the corner between them, making 8 triangles from 24
    // indices instead of 2 from 6.
    int iVQuantity = bExtended ? 9 : 4;
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, iVQuantity);
    static const float s_aafPosition[9][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f},
        {0.0f, 1.0f}, {-1.0f, 0.0f}, {-1.0f, 1.0f}, {-1.0f, 2.0f}, {0.0f, 2.0f}, {1.0f, 2.0f}};
    // The extra vertices repeat edge coordinates (u 0 on the left, v 1 on top), so the added quads
    // stretch the picture's left column and top row; Update keeps the same pattern with d and c.
    static const float s_aafTCoord[9][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f},
        {0.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    for (int i = 0; i < iVQuantity; i++)
    {
        pkVBuffer->Position3(i) =
            Wm4::Vector3f(s_aafPosition[i][0], s_aafPosition[i][1], m_fDepth);
        pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(s_aafTCoord[i][0], s_aafTCoord[i][1]);
        if (bForeground)
        {
            pkVBuffer->Color4(0, i) = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, m_fAlpha);
        }
    }

    static const int s_aiIndex[24] = {0, 1, 2, 0, 2, 3, 4, 0, 3, 4, 3, 5, 5, 3, 7, 5, 7, 6, 3, 2,
        8, 3, 8, 7};
    int iIQuantity = bExtended ? 24 : 6;
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(iIQuantity);
    // Without the extension only the first 6 indices are copied, and these form exactly the main
    // quad.
    std::memcpy(pkIBuffer->GetData(), s_aiIndex, (size_t)iIQuantity * sizeof(int));
    m_spkMesh = new Wm4::TriMesh(pkVBuffer, pkIBuffer);

    // The name comes from the explicit argument, otherwise from the image, otherwise it stays
    // empty.
    std::string kTextureName;
    if (acTextureName)
    {
        kTextureName = acTextureName;
    }
    else if (pkImage)
    {
        kTextureName = pkImage->GetName();
    }
    if (bDynamicTexture)
    {
        m_spkTexture = new Wm4::DynamicTexture(kTextureName, pkImage);
    }
    else
    {
        m_spkTexture = new Wm4::Texture(kTextureName, pkImage);
    }
    m_spkTexture->SetFilterType(Wm4::Texture::LINEAR);
    // Mirrored repeat fills the coordinates outside 0 to 1 that Update produces when zoom is below
    // 1.
    m_spkTexture->SetWrapType(0, Wm4::Texture::MIRRORED_REPEAT);
    m_spkTexture->SetWrapType(1, Wm4::Texture::MIRRORED_REPEAT);

    if (bForeground)
    {
        // The texture object itself: a lookup by name could find another
        // texture of the same name.
        XTextureEffect* pkEffect = new XTextureEffect("Texture2Color4", std::string());
        pkEffect->SetPTexture(0, 0, m_spkTexture);
        m_spkEffect = pkEffect;
        Wm4::AlphaState* pkAlpha = new Wm4::AlphaState;
        pkAlpha->BlendEnabled = true;
        m_spkMesh->AttachGlobalState(pkAlpha);
    }
    else
    {
        m_spkEffect = new Wm4::TextureEffect(m_spkTexture.Get());
    }
    m_spkMesh->AttachEffect(m_spkEffect);

    m_spkMesh->UpdateGS(-Wm4::Mathd::MAX_REAL);
    m_spkMesh->UpdateRS();
    // This also sets the device layout from the renderer and the new texture's image.
    SetRenderer(pkRenderer);
}

ScreenPolygon::~ScreenPolygon()
{
}

// Shares the mesh, effect and texture handles with the source, so both polygons draw the same
// mesh; the copy's reference count starts at 0.
ScreenPolygon::ScreenPolygon(const ScreenPolygon& rkPolygon)
    : m_bEnabled(rkPolygon.m_bEnabled), m_fAlpha(rkPolygon.m_fAlpha),
      m_iFitMode(rkPolygon.m_iFitMode), m_fX(rkPolygon.m_fX), m_fY(rkPolygon.m_fY),
      m_fScaleX(rkPolygon.m_fScaleX), m_fScaleY(rkPolygon.m_fScaleY),
      m_fZoom(rkPolygon.m_fZoom), m_bDirty(rkPolygon.m_bDirty), m_fDepth(rkPolygon.m_fDepth),
      m_spkMesh(rkPolygon.m_spkMesh), m_spkEffect(rkPolygon.m_spkEffect),
      m_spkTexture(rkPolygon.m_spkTexture), m_eDeviceFormat(rkPolygon.m_eDeviceFormat),
      m_bExtended(rkPolygon.m_bExtended), m_pkRenderer(rkPolygon.m_pkRenderer),
      m_iReferences(0)
{
}

// Copies every field except m_iReferences, which belongs to each object's own lifetime.
ScreenPolygon& ScreenPolygon::operator=(const ScreenPolygon& rkPolygon)
{
    if (this != &rkPolygon)
    {
        m_bEnabled = rkPolygon.m_bEnabled;
        m_fAlpha = rkPolygon.m_fAlpha;
        m_iFitMode = rkPolygon.m_iFitMode;
        m_fX = rkPolygon.m_fX;
        m_fY = rkPolygon.m_fY;
        m_fScaleX = rkPolygon.m_fScaleX;
        m_fScaleY = rkPolygon.m_fScaleY;
        m_fZoom = rkPolygon.m_fZoom;
        m_bDirty = rkPolygon.m_bDirty;
        m_fDepth = rkPolygon.m_fDepth;
        m_spkMesh = rkPolygon.m_spkMesh;
        m_spkEffect = rkPolygon.m_spkEffect;
        m_spkTexture = rkPolygon.m_spkTexture;
        m_eDeviceFormat = rkPolygon.m_eDeviceFormat;
        m_bExtended = rkPolygon.m_bExtended;
        m_pkRenderer = rkPolygon.m_pkRenderer;
    }
    return *this;
}

void ScreenPolygon::DecrementReferences()
{
    // Deletes itself when the count drops to 0 or below, so the object must be heap-allocated and
    // must not be touched after the call that releases the last reference.
    if (--m_iReferences <= 0)
    {
        delete this;
    }
}

// ---------------------------------------------------------------------------
// Placement and drawing
// ---------------------------------------------------------------------------

void ScreenPolygon::Draw()
{
    if (!m_bEnabled || !m_pkRenderer)
    {
        return;
    }
    // Placement uses the renderer's current size, so a resized target is handled only after
    // something marks the polygon dirty.
    if (m_bDirty)
    {
        Update(m_pkRenderer->GetWidth(), m_pkRenderer->GetHeight());
    }
    m_pkRenderer->Draw(m_spkMesh);
}

void ScreenPolygon::Update(int iWidth, int iHeight)
{
    Wm4::Image* pkImage = GetImage();
    if (!pkImage || iWidth < 1 || iHeight < 1 || pkImage->GetWidth() < 1
        || pkImage->GetHeight() < 1)
    {
        // Nothing to place on: try again at the next draw.
        m_bDirty = true;
        return;
    }
    float fW = (float)iWidth, fH = (float)iHeight;
    float fTW = (float)pkImage->GetWidth(), fTH = (float)pkImage->GetHeight();

    // Fit mode 0 stretches the image over the whole target: a 320x240 image on a 640x480 target
    // gets scale 2 and 2 at offset 0, 0.
    if (m_iFitMode == 0)
    {
        m_fX = 0.0f;
        m_fY = 0.0f;
        m_fScaleX = fW / fTW;
        m_fScaleY = fH / fTH;
    }
    else if (m_iFitMode == 1)
    {
        // Fit mode 1 keeps the current scales and centres the image: at scale 1, 320x240 on
        // 640x480 gives offset 160, 120. Any other mode uses m_fX, m_fY and the scales as they
        // were set.
        m_fX = fW * 0.5f - m_fScaleX * fTW * 0.5f;
        m_fY = fH * 0.5f - m_fScaleY * fTH * 0.5f;
    }

    // Positions divide by the last pixel index, sizes by the pixel count; a
    // one-pixel target uses 1 for the former.
    float fPosW = iWidth > 1 ? fW - 1.0f : 1.0f;
    float fPosH = iHeight > 1 ? fH - 1.0f : 1.0f;
    // m_fY counts pixels down from the top edge while positions rise from the bottom; the centred
    // example gives left 160/639 ≈ 0.25, bottom (480 - 240 - 120)/479 ≈ 0.25, right 0.75 and top
    // 0.75.
    float fLeft = m_fX / fPosW;
    float fBottom = (fH - m_fScaleY * fTH - m_fY) / fPosH;
    float fRight = fLeft + m_fScaleX * fTW / fW;
    float fTop = fBottom + m_fScaleY * fTH / fH;

    Wm4::VertexBuffer* pkVBuffer = m_spkMesh->VBuffer;
    const float afX[9] = {fLeft, fRight, fRight, fLeft, fLeft - 1.0f, fLeft - 1.0f,
        fLeft - 1.0f, fLeft, fRight};
    const float afY[9] = {fBottom, fBottom, fTop, fTop, fBottom, fTop, fTop + 1.0f,
        fTop + 1.0f, fTop + 1.0f};
    // Zoom crops around the centre: zoom 1 gives d 0 and c 1, the full texture; zoom 2 gives 0.25
    // to 0.75; zoom 0.5 gives -0.5 to 1.5, which mirrored repeat fills.
    float c = (1.0f / m_fZoom + 1.0f) * 0.5f;
    float d = 1.0f - c;
    const float afU[9] = {d, c, c, d, d, d, d, d, c};
    const float afV[9] = {d, d, c, c, d, c, c, c, c};
    int iVQuantity = pkVBuffer->GetVertexQuantity();
    // Only the foreground mesh has colours, and its vertex alpha is refreshed from m_fAlpha on
    // each update.
    bool bColored = pkVBuffer->GetAttributes().HasColor(0);
    // Bounded by both counts, so a 4-vertex mesh takes only the first four entries of each table.
    for (int i = 0; i < iVQuantity && i < 9; i++)
    {
        pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i], afY[i], m_fDepth);
        pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(afU[i], afV[i]);
        if (bColored)
        {
            pkVBuffer->Color4(0, i) = Wm4::ColorRGBA(1.0f, 1.0f, 1.0f, m_fAlpha);
        }
    }

    pkVBuffer->Release();
    m_spkMesh->UpdateMS();
    m_spkMesh->UpdateGS(-Wm4::Mathd::MAX_REAL);
    m_spkMesh->UpdateRS();
    m_bDirty = false;
}

void ScreenPolygon::Touch(bool bNow)
{
    // Without a renderer an immediate update is not possible, so the polygon is only marked dirty.
    if (bNow && m_pkRenderer)
    {
        Update(m_pkRenderer->GetWidth(), m_pkRenderer->GetHeight());
    }
    else
    {
        m_bDirty = true;
    }
}

// ---------------------------------------------------------------------------
// Texture and renderer
// ---------------------------------------------------------------------------

Wm4::Image* ScreenPolygon::GetImage() const
{
    return m_spkTexture ? m_spkTexture->GetImage() : nullptr;
}

bool ScreenPolygon::IsDTexture() const
{
    return m_spkTexture && m_spkTexture->IsDerived(Wm4::DynamicTexture::TYPE);
}

void ScreenPolygon::SetImage(Wm4::Image* pkImage)
{
    // Release runs before the image changes, and the rectangle is placed again at the next draw to
    // fit the new image size.
    m_spkTexture->Release();
    m_bDirty = true;
    m_spkTexture->SetImage(pkImage);
    // The device layout follows the image format.
    SetRenderer(m_pkRenderer);
}

void ScreenPolygon::SetRenderer(Wm4::Renderer* pkRenderer)
{
    m_pkRenderer = pkRenderer;
    Wm4::Image* pkImage = GetImage();
    if (!pkRenderer)
    {
        m_eDeviceFormat = DTDF_NONE;
    }
    else if (std::strcmp(pkRenderer->GetName(), "dx9") == 0)
    {
        // The "dx9" renderer always gets BGRA, whatever the image format; other renderers follow
        // the table, and a missing renderer or image gives DTDF_NONE.
        m_eDeviceFormat = DTDF_BGRA;
    }
    else if (pkImage)
    {
        m_eDeviceFormat = ms_aeDeviceFormats[pkImage->GetFormat()];
    }
    else
    {
        m_eDeviceFormat = DTDF_NONE;
    }
}

void ScreenPolygon::OnInitializeRenderer(Wm4::Renderer* pkRenderer)
{
    SetRenderer(pkRenderer);
}

void ScreenPolygon::OnTerminateRenderer()
{
    if (m_pkRenderer)
    {
        // The mesh's resources are freed while the renderer is still known; after that the polygon
        // forgets the renderer.
        m_pkRenderer->ReleaseAllResources(m_spkMesh);
    }
    m_pkRenderer = nullptr;
    m_eDeviceFormat = DTDF_NONE;
}

void ScreenPolygon::ReleaseAllResources()
{
    if (m_pkRenderer)
    {
        // Activate comes before the release or load so that these act on this renderer.
        m_pkRenderer->Activate();
        m_pkRenderer->ReleaseAllResources(m_spkMesh);
    }
}

void ScreenPolygon::LoadAllResources()
{
    if (m_pkRenderer)
    {
        m_pkRenderer->Activate();
        m_pkRenderer->LoadAllResources(m_spkMesh);
    }
}

unsigned char* ScreenPolygon::LockDTexture()
{
    if (!m_pkRenderer)
    {
        return nullptr;
    }
    // Returns null without a renderer; each successful lock must be followed by UnLockDTexture.
    return m_pkRenderer->Lock(m_spkTexture, Wm4::Renderer::LOCK_WRITE_ONLY);
}

unsigned char* ScreenPolygon::LockDTextureSafe()
{
    if (!m_pkRenderer)
    {
        return nullptr;
    }
    m_pkRenderer->Activate();
    // Differs from LockDTexture by activating the renderer first and, when pixel buffer objects
    // are supported, loading the texture before the lock.
    if (Wm4::Renderer::ms_bIsPixelBufferObjectSupported)
    {
        m_pkRenderer->LoadTexture(m_spkTexture);
    }
    return m_pkRenderer->Lock(m_spkTexture, Wm4::Renderer::LOCK_WRITE_ONLY);
}

void ScreenPolygon::UnLockDTexture()
{
    if (m_pkRenderer)
    {
        m_pkRenderer->Unlock(m_spkTexture);
    }
}

// ---------------------------------------------------------------------------
// Frame writers
// ---------------------------------------------------------------------------

namespace
{

// Bytes of one texel of a device layout (the "no device" layout is
// written as 3-byte red, green, blue).
int GetTexelBytes(ScreenPolygon::DTDeviceFormat eFormat)
{
    return eFormat == ScreenPolygon::DTDF_RGBA || eFormat == ScreenPolygon::DTDF_BGRA ? 4 : 3;
}

}

bool ScreenPolygon::HasTextureSize(int iWidth, int iHeight) const
{
    Wm4::Image* pkImage = GetImage();
    // False without an image, so the sized writers then refuse to write.
    return pkImage && pkImage->GetWidth() == iWidth && pkImage->GetHeight() == iHeight;
}

bool ScreenPolygon::WritePlain(SourceKind eKind, const unsigned char* aucSrc,
    unsigned char* aucDst, bool bMirror) const
{
    Wm4::Image* pkImage = GetImage();
    // Refused when the device texel is wider than the image's texel.
    int iDstBytes = GetTexelBytes(m_eDeviceFormat);
    if (!aucSrc || !aucDst || !pkImage || iDstBytes > pkImage->GetBytesPerPixel())
    {
        return false;
    }
    int iWidth = pkImage->GetWidth(), iHeight = pkImage->GetHeight();
    if (iWidth < 1 || iHeight < 1)
    {
        return false;
    }
    // SK_BGRS and SK_BGRA both read 4 bytes per source pixel, but only SK_BGRA's fourth byte
    // becomes alpha, and only for 4-byte texels; bSwap is set for every layout except BGRA.
    int iSrcBytes = eKind == SK_BGR ? 3 : 4;
    bool bSwap = m_eDeviceFormat != DTDF_BGRA;
    bool bAlpha = eKind == SK_BGRA && iDstBytes == 4;

    // Only an unmirrored BGRA source on a BGRA device skips conversion and is copied whole.
    if (!bMirror && bAlpha && !bSwap)
    {
        // Blue, green, red, alpha into the same layout.
        std::memcpy(aucDst, aucSrc, (size_t)iWidth * (size_t)iHeight * 4);
        return true;
    }
    // The rows are contiguous on both sides (the frame converter takes a
    // forward frame as one long row).
    PixelRows::PickFrameConversion(iSrcBytes, iDstBytes, bSwap, bAlpha, bMirror)(aucSrc,
        (std::ptrdiff_t)iWidth * iSrcBytes, aucDst, (std::ptrdiff_t)iWidth * iDstBytes, iWidth,
        iHeight);
    return true;
}

bool ScreenPolygon::WriteCentered(SourceKind eKind, const unsigned char* aucSrc,
    int iSrcWidth, int iSrcHeight, unsigned char* aucDst, bool bBorder) const
{
    Wm4::Image* pkImage = GetImage();
    int iDstBytes = GetTexelBytes(m_eDeviceFormat);
    if (!aucSrc || !aucDst || !pkImage || iDstBytes > pkImage->GetBytesPerPixel()
        || iSrcWidth < 1 || iSrcHeight < 1)
    {
        return false;
    }
    const int iTW = pkImage->GetWidth(), iTH = pkImage->GetHeight();
    if (iTW < 1 || iTH < 1)
    {
        return false;
    }
    const int iSrcBytes = eKind == SK_BGR ? 3 : 4;
    const bool bSwap = m_eDeviceFormat != DTDF_BGRA;
    const bool bAlpha = eKind == SK_BGRA && iDstBytes == 4;
    // A single-run converter, used only for the border strips.
    PixelRows::RowFunction oRow =
        PixelRows::PickConversion(iSrcBytes, iDstBytes, bSwap, bAlpha, false);

    // Source pixel (c + dx, r + dy) goes to texel (c, r).
    const int iDX = (iSrcWidth - iTW) / 2;
    const int iDY = (iSrcHeight - iTH) / 2;
    const int iC0 = std::max(0, -iDX);
    const int iC1 = std::min(iTW, iSrcWidth - iDX);
    const std::ptrdiff_t iSrcStride = (std::ptrdiff_t)iSrcWidth * iSrcBytes;
    const std::ptrdiff_t iDstStride = (std::ptrdiff_t)iTW * iDstBytes;

    // Texture rows iR0 to iR1 - 1 show the picture; all of them go in one
    // pass (which may run over the ends of the rows), the black margins after.
    const int iR0 = std::max(0, -iDY);
    // When no column overlaps, no row counts as picture, so every row is blackened below.
    const int iR1 = iC1 > iC0 ? std::min(iTH, iSrcHeight - iDY) : iR0;
    if (iR1 > iR0)
    {
        // A single conversion writes all picture rows, starting at source pixel (iC0 + dx, iR0 +
        // dy) and texel (iC0, iR0), each row iC1 - iC0 texels wide.
        PixelRows::PickFrameConversion(iSrcBytes, iDstBytes, bSwap, bAlpha, false)(
            aucSrc + (std::ptrdiff_t)(iR0 + iDY) * iSrcStride
                + (std::ptrdiff_t)(iC0 + iDX) * iSrcBytes,
            iSrcStride, aucDst + iR0 * iDstStride + (std::ptrdiff_t)iC0 * iDstBytes, iDstStride,
            iC1 - iC0, iR1 - iR0);
    }
    // Rows outside the picture are blackened across their full width.
    for (int iRow = 0; iRow < iTH; iRow++)
    {
        if (iRow < iR0 || iRow >= iR1)
        {
            Blacken(aucDst + iRow * iDstStride, iTW, iDstBytes);
        }
    }
    // Side margins exist only when the source is narrower than the texture.
    if (iC0 > 0 || iC1 < iTW)
    {
        for (int iRow = iR0; iRow < iR1; iRow++)
        {
            unsigned char* pucDst = aucDst + iRow * iDstStride;
            Blacken(pucDst, iC0, iDstBytes);
            Blacken(pucDst + (std::ptrdiff_t)iC1 * iDstBytes, iTW - iC1, iDstBytes);
        }
    }

    // The border needs 4-byte texels and a free texel on every side of the
    // picture.
    const int iLeft = -iDX - 1, iRight = iSrcWidth - iDX;
    const int iBelow = -iDY - 1, iAbove = iSrcHeight - iDY;
    if (bBorder && iDstBytes == 4 && iLeft >= 0 && iRight < iTW && iBelow >= 0 && iAbove < iTH)
    {
        // The first and last source rows once more beside them.
        oRow(aucSrc, aucDst + iBelow * iDstStride + (std::ptrdiff_t)(-iDX) * iDstBytes,
            iSrcWidth);
        oRow(aucSrc + (std::ptrdiff_t)(iSrcHeight - 1) * iSrcStride,
            aucDst + iAbove * iDstStride + (std::ptrdiff_t)(-iDX) * iDstBytes, iSrcWidth);
        // The first and last source columns.
        for (int iSrcRow = 0; iSrcRow < iSrcHeight; iSrcRow++)
        {
            // Border rows span only the picture's width, so the four corner texels stay black from
            // the margin pass.
            const unsigned char* pucSrc = aucSrc + iSrcRow * iSrcStride;
            unsigned char* pucDst = aucDst + (std::ptrdiff_t)(iSrcRow - iDY) * iDstStride;
            oRow(pucSrc, pucDst + (std::ptrdiff_t)iLeft * iDstBytes, 1);
            oRow(pucSrc + (std::ptrdiff_t)(iSrcWidth - 1) * iSrcBytes,
                pucDst + (std::ptrdiff_t)iRight * iDstBytes, 1);
        }
    }
    return true;
}

// The unsized writers assume the source has the texture's own size; the sized variants return
// false unless the sizes match exactly.
bool ScreenPolygon::SetDeviceDataBGR(const unsigned char* aucSrc, unsigned char* aucDst) const
{
    return WritePlain(SK_BGR, aucSrc, aucDst, false);
}

bool ScreenPolygon::SetDeviceDataBGRS(const unsigned char* aucSrc, unsigned char* aucDst) const
{
    return WritePlain(SK_BGRS, aucSrc, aucDst, false);
}

bool ScreenPolygon::SetDeviceDataBGRA(const unsigned char* aucSrc, unsigned char* aucDst) const
{
    return WritePlain(SK_BGRA, aucSrc, aucDst, false);
}

bool ScreenPolygon::SetDeviceDataBGR(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGR, aucSrc, aucDst, false);
}

bool ScreenPolygon::SetDeviceDataBGRS(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGRS, aucSrc, aucDst, false);
}

bool ScreenPolygon::SetDeviceDataBGRA(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGRA, aucSrc, aucDst, false);
}

// The Flip variants are the same writers with bMirror passed to the frame conversion.
bool ScreenPolygon::SetDeviceDataFlipBGR(const unsigned char* aucSrc,
    unsigned char* aucDst) const
{
    return WritePlain(SK_BGR, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetDeviceDataFlipBGRS(const unsigned char* aucSrc,
    unsigned char* aucDst) const
{
    return WritePlain(SK_BGRS, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetDeviceDataFlipBGRA(const unsigned char* aucSrc,
    unsigned char* aucDst) const
{
    return WritePlain(SK_BGRA, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetDeviceDataFlipBGR(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGR, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetDeviceDataFlipBGRS(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGRS, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetDeviceDataFlipBGRA(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return HasTextureSize(iSrcWidth, iSrcHeight) && WritePlain(SK_BGRA, aucSrc, aucDst, true);
}

bool ScreenPolygon::SetSubCenteredDeviceDataBGR(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst) const
{
    return WriteCentered(SK_BGR, aucSrc, iSrcWidth, iSrcHeight, aucDst, false);
}

bool ScreenPolygon::SetSubCenteredDeviceDataBGRS(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst, bool bBorder) const
{
    return WriteCentered(SK_BGRS, aucSrc, iSrcWidth, iSrcHeight, aucDst, bBorder);
}

bool ScreenPolygon::SetSubCenteredDeviceDataBGRA(const unsigned char* aucSrc, int iSrcWidth,
    int iSrcHeight, unsigned char* aucDst, bool bBorder) const
{
    return WriteCentered(SK_BGRA, aucSrc, iSrcWidth, iSrcHeight, aucDst, bBorder);
}

bool ScreenPolygon::ResetDeviceDataToWhite(unsigned char* aucDst, unsigned char ucAlpha) const
{
    Wm4::Image* pkImage = GetImage();
    if (!aucDst || !pkImage || pkImage->GetQuantity() < 1)
    {
        return false;
    }
    // Every byte of every pixel, alpha included, is first set to 255, sized by the image's bytes
    // per pixel rather than by the device layout.
    size_t uiPixels = (size_t)pkImage->GetQuantity();
    std::memset(aucDst, 255, (size_t)pkImage->GetBytesPerPixel() * uiPixels);
    // Only RGBA8888 images get the requested alpha in byte 3 of each texel; for alpha 255 the fill
    // has already set it.
    if (ucAlpha < 255 && pkImage->GetFormat() == Wm4::Image::IT_RGBA8888)
    {
        for (size_t i = 0; i < uiPixels; i++)
        {
            aucDst[4 * i + 3] = ucAlpha;
        }
    }
    return true;
}

}
