#include "KxScreenPolygon.h"

#include "KxShaderEffects.h"

#include "Wm4AlphaState.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Renderer.h"
#include "Wm4TextureEffect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_SCREEN_POLYGON_SSSE3 1
#endif

namespace KxWm4
{

const ScreenPolygon::DTDeviceFormat ScreenPolygon::ms_aeDeviceFormats[Wm4::Image::IT_QUANTITY] = {
    DTDF_RGB, DTDF_RGBA, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_NONE, DTDF_RGB,
    DTDF_RGBA, DTDF_RGB, DTDF_RGBA, DTDF_RGB, DTDF_RGBA, DTDF_NONE, DTDF_NONE, DTDF_NONE,
    DTDF_NONE};

// ---------------------------------------------------------------------------
// Row converters. A row of n source pixels (blue, green, red, then an
// optional fourth byte) becomes n texels of SB -> DB bytes: red and blue
// swapped when SWAP is set, the source's fourth byte copied when ALPHA is
// set, otherwise the fourth byte of a 4-byte texel left as it is. With REV
// the row is mirrored (texel i comes from source pixel n - 1 - i).
// ---------------------------------------------------------------------------

namespace
{

typedef void (*RowFunction)(const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity);

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
inline void ConvertPixels(const unsigned char* aucSrc, unsigned char* aucDst, int iBegin,
    int iEnd, int iQuantity)
{
    for (int i = iBegin; i < iEnd; i++)
    {
        const unsigned char* pucS = aucSrc + (std::ptrdiff_t)(REV ? iQuantity - 1 - i : i) * SB;
        unsigned char* pucD = aucDst + (std::ptrdiff_t)i * DB;
        pucD[0] = pucS[SWAP ? 2 : 0];
        pucD[1] = pucS[1];
        pucD[2] = pucS[SWAP ? 0 : 2];
        if (DB == 4 && ALPHA)
        {
            pucD[3] = pucS[3];
        }
    }
}

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
void ConvertRowScalar(const unsigned char* aucSrc, unsigned char* aucDst, int iQuantity)
{
    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, 0, iQuantity, iQuantity);
}

#ifdef KX_SCREEN_POLYGON_SSSE3

// Four texels per step: one 16-byte load holds the four source pixels, one
// shuffle puts their bytes in place, one 16-byte store writes them (a
// 3-byte texel block is 12 bytes; the 4 bytes after it are written again by
// the next step). Loads and stores stay inside the row; the pixels near its
// ends go through the scalar path.
template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
__attribute__((target("ssse3"))) void ConvertRowSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    alignas(16) signed char acMask[16];
    for (int k = 0; k < 16; k++)
    {
        acMask[k] = (signed char)0x80;
    }
    for (int p = 0; p < 4; p++)
    {
        int iSrcPixel = REV ? 3 - p : p;
        for (int c = 0; c < DB; c++)
        {
            int iByte;
            if (c < 3)
            {
                iByte = iSrcPixel * SB + (SWAP ? 2 - c : c);
            }
            else
            {
                iByte = ALPHA ? iSrcPixel * SB + 3 : 0x80;
            }
            acMask[p * DB + c] = (signed char)iByte;
        }
    }
    const __m128i kMask = _mm_load_si128((const __m128i*)acMask);
    const __m128i kKeep = _mm_set1_epi32((int)0xFF000000u);

    const std::ptrdiff_t n = iQuantity;
    // First texel index whose block may be loaded: a mirrored 3-byte row
    // would read past its end for the first texels.
    std::ptrdiff_t iHead = 0;
    if (REV && 4 * SB < 16)
    {
        iHead = (16 - 4 * SB + SB - 1) / SB;
    }
    // Last texel index that may start a block.
    std::ptrdiff_t iLast = n - 4;
    if (!REV)
    {
        iLast = std::min(iLast, (n * SB - 16) >= 0 ? (n * SB - 16) / SB : (std::ptrdiff_t)-1);
    }
    iLast = std::min(iLast, (n * DB - 16) >= 0 ? (n * DB - 16) / DB : (std::ptrdiff_t)-1);
    if (iHead > n)
    {
        iHead = n;
    }

    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, 0, (int)iHead, iQuantity);
    std::ptrdiff_t i = iHead;
    for (; i <= iLast; i += 4)
    {
        const unsigned char* pucS = aucSrc + (REV ? n - 4 - i : i) * SB;
        unsigned char* pucD = aucDst + i * DB;
        __m128i kValue = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)pucS), kMask);
        if (DB == 4 && !ALPHA)
        {
            __m128i kOld = _mm_loadu_si128((const __m128i*)pucD);
            kValue = _mm_or_si128(kValue, _mm_and_si128(kOld, kKeep));
        }
        _mm_storeu_si128((__m128i*)pucD, kValue);
    }
    ConvertPixels<SB, DB, SWAP, ALPHA, REV>(aucSrc, aucDst, (int)i, iQuantity, iQuantity);
}

// Red and blue swapped in a 3-byte row, sixteen texels per step: three
// 16-byte loads and three 16-byte stores, each output vector gathered from
// the two or three input vectors its bytes come from.
struct SwapMasks
{
    // Output vector v takes byte o = 16 v + b from input byte
    // j = 3 (o / 3) + 2 - o % 3 of input vector j / 16.
    SwapMasks()
    {
        for (int v = 0; v < 3; v++)
        {
            for (int iIn = 0; iIn < 3; iIn++)
            {
                for (int b = 0; b < 16; b++)
                {
                    int o = 16 * v + b;
                    int j = 3 * (o / 3) + 2 - o % 3;
                    Mask[v][iIn][b] = (signed char)(j / 16 == iIn ? j % 16 : 0x80);
                }
            }
        }
    }
    alignas(16) signed char Mask[3][3][16];
};

__attribute__((target("ssse3"))) void SwapRowRGBSsse3(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    static const SwapMasks s_kMasks;
    const __m128i* akMask = (const __m128i*)&s_kMasks.Mask[0][0][0];
    const __m128i kM00 = _mm_load_si128(akMask + 0), kM01 = _mm_load_si128(akMask + 1);
    const __m128i kM10 = _mm_load_si128(akMask + 3), kM11 = _mm_load_si128(akMask + 4);
    const __m128i kM12 = _mm_load_si128(akMask + 5);
    const __m128i kM21 = _mm_load_si128(akMask + 7), kM22 = _mm_load_si128(akMask + 8);
    std::ptrdiff_t i = 0;
    for (; i + 16 <= iQuantity; i += 16)
    {
        const __m128i* pkS = (const __m128i*)(aucSrc + 3 * i);
        __m128i* pkD = (__m128i*)(aucDst + 3 * i);
        __m128i kA = _mm_loadu_si128(pkS);
        __m128i kB = _mm_loadu_si128(pkS + 1);
        __m128i kC = _mm_loadu_si128(pkS + 2);
        _mm_storeu_si128(pkD, _mm_or_si128(_mm_shuffle_epi8(kA, kM00), _mm_shuffle_epi8(kB, kM01)));
        _mm_storeu_si128(pkD + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(kA, kM10),
            _mm_shuffle_epi8(kB, kM11)), _mm_shuffle_epi8(kC, kM12)));
        _mm_storeu_si128(pkD + 2, _mm_or_si128(_mm_shuffle_epi8(kB, kM21), _mm_shuffle_epi8(kC, kM22)));
    }
    ConvertRowSsse3<3, 3, true, false, false>(aucSrc + 3 * i, aucDst + 3 * i,
        iQuantity - (int)i);
}

// 4-byte texels from 4-byte pixels, eight per step (the shuffle stays inside
// each 16-byte half, where whole pixels lie).
template <bool SWAP, bool ALPHA>
__attribute__((target("avx2"))) void ConvertRow44Avx2(const unsigned char* aucSrc,
    unsigned char* aucDst, int iQuantity)
{
    alignas(32) signed char acMask[32];
    for (int k = 0; k < 32; k++)
    {
        int c = k % 4, p = k / 4;
        acMask[k] = (signed char)(c < 3 ? 4 * (p % 4) + (SWAP ? 2 - c : c)
                                         : (ALPHA ? 4 * (p % 4) + 3 : 0x80));
    }
    const __m256i kMask = _mm256_load_si256((const __m256i*)acMask);
    const __m256i kKeep = _mm256_set1_epi32((int)0xFF000000u);
    std::ptrdiff_t i = 0;
    for (; i + 8 <= iQuantity; i += 8)
    {
        __m256i kValue =
            _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(aucSrc + 4 * i)), kMask);
        if (!ALPHA)
        {
            __m256i kOld = _mm256_loadu_si256((const __m256i*)(aucDst + 4 * i));
            kValue = _mm256_or_si256(kValue, _mm256_and_si256(kOld, kKeep));
        }
        _mm256_storeu_si256((__m256i*)(aucDst + 4 * i), kValue);
    }
    // The rest runs as 16-byte code: leave the upper register halves clean
    // (legacy SSE code after 256-bit code is slow otherwise).
    _mm256_zeroupper();
    ConvertRowSsse3<4, 4, SWAP, ALPHA, false>(aucSrc + 4 * i, aucDst + 4 * i,
        iQuantity - (int)i);
}

bool HasSsse3()
{
    static const bool s_bSupported = __builtin_cpu_supports("ssse3");
    return s_bSupported;
}

bool HasAvx2()
{
    static const bool s_bSupported = __builtin_cpu_supports("avx2");
    return s_bSupported;
}

#endif

template <int SB, int DB, bool SWAP, bool ALPHA, bool REV>
RowFunction Pick()
{
#ifdef KX_SCREEN_POLYGON_SSSE3
    if (HasSsse3())
    {
        return &ConvertRowSsse3<SB, DB, SWAP, ALPHA, REV>;
    }
#endif
    return &ConvertRowScalar<SB, DB, SWAP, ALPHA, REV>;
}

template <bool REV>
RowFunction PickConversion(int iSrcBytes, int iDstBytes, bool bSwap, bool bAlpha)
{
#ifdef KX_SCREEN_POLYGON_SSSE3
    // Wider steps for the forward rows of the common layouts.
    if (!REV && iSrcBytes == 3 && iDstBytes == 3 && HasSsse3())
    {
        return &SwapRowRGBSsse3;
    }
    if (!REV && iSrcBytes == 4 && iDstBytes == 4 && HasAvx2())
    {
        if (bSwap)
        {
            return bAlpha ? &ConvertRow44Avx2<true, true> : &ConvertRow44Avx2<true, false>;
        }
        return bAlpha ? &ConvertRow44Avx2<false, true> : &ConvertRow44Avx2<false, false>;
    }
#endif
    if (iDstBytes == 3)
    {
        return iSrcBytes == 3 ? Pick<3, 3, true, false, REV>() : Pick<4, 3, true, false, REV>();
    }
    if (iSrcBytes == 3)
    {
        return bSwap ? Pick<3, 4, true, false, REV>() : Pick<3, 4, false, false, REV>();
    }
    if (bSwap)
    {
        return bAlpha ? Pick<4, 4, true, true, REV>() : Pick<4, 4, true, false, REV>();
    }
    return bAlpha ? Pick<4, 4, false, true, REV>() : Pick<4, 4, false, false, REV>();
}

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
    int iVQuantity = bExtended ? 9 : 4;
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, iVQuantity);
    static const float s_aafPosition[9][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f},
        {0.0f, 1.0f}, {-1.0f, 0.0f}, {-1.0f, 1.0f}, {-1.0f, 2.0f}, {0.0f, 2.0f}, {1.0f, 2.0f}};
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
    std::memcpy(pkIBuffer->GetData(), s_aiIndex, (size_t)iIQuantity * sizeof(int));
    m_spkMesh = new Wm4::TriMesh(pkVBuffer, pkIBuffer);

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
    SetRenderer(pkRenderer);
}

ScreenPolygon::~ScreenPolygon()
{
}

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

    if (m_iFitMode == 0)
    {
        m_fX = 0.0f;
        m_fY = 0.0f;
        m_fScaleX = fW / fTW;
        m_fScaleY = fH / fTH;
    }
    else if (m_iFitMode == 1)
    {
        m_fX = fW * 0.5f - m_fScaleX * fTW * 0.5f;
        m_fY = fH * 0.5f - m_fScaleY * fTH * 0.5f;
    }

    // Positions divide by the last pixel index, sizes by the pixel count; a
    // one-pixel target uses 1 for the former.
    float fPosW = iWidth > 1 ? fW - 1.0f : 1.0f;
    float fPosH = iHeight > 1 ? fH - 1.0f : 1.0f;
    float fLeft = m_fX / fPosW;
    float fBottom = (fH - m_fScaleY * fTH - m_fY) / fPosH;
    float fRight = fLeft + m_fScaleX * fTW / fW;
    float fTop = fBottom + m_fScaleY * fTH / fH;

    Wm4::VertexBuffer* pkVBuffer = m_spkMesh->VBuffer;
    const float afX[9] = {fLeft, fRight, fRight, fLeft, fLeft - 1.0f, fLeft - 1.0f,
        fLeft - 1.0f, fLeft, fRight};
    const float afY[9] = {fBottom, fBottom, fTop, fTop, fBottom, fTop, fTop + 1.0f,
        fTop + 1.0f, fTop + 1.0f};
    float c = (1.0f / m_fZoom + 1.0f) * 0.5f;
    float d = 1.0f - c;
    const float afU[9] = {d, c, c, d, d, d, d, d, c};
    const float afV[9] = {d, d, c, c, d, c, c, c, c};
    int iVQuantity = pkVBuffer->GetVertexQuantity();
    bool bColored = pkVBuffer->GetAttributes().HasColor(0);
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
        m_pkRenderer->ReleaseAllResources(m_spkMesh);
    }
    m_pkRenderer = nullptr;
    m_eDeviceFormat = DTDF_NONE;
}

void ScreenPolygon::ReleaseAllResources()
{
    if (m_pkRenderer)
    {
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
    return m_pkRenderer->Lock(m_spkTexture, Wm4::Renderer::LOCK_WRITE_ONLY);
}

unsigned char* ScreenPolygon::LockDTextureSafe()
{
    if (!m_pkRenderer)
    {
        return nullptr;
    }
    m_pkRenderer->Activate();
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
    return pkImage && pkImage->GetWidth() == iWidth && pkImage->GetHeight() == iHeight;
}

bool ScreenPolygon::WritePlain(SourceKind eKind, const unsigned char* aucSrc,
    unsigned char* aucDst, bool bMirror) const
{
    Wm4::Image* pkImage = GetImage();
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
    int iSrcBytes = eKind == SK_BGR ? 3 : 4;
    bool bSwap = m_eDeviceFormat != DTDF_BGRA;
    bool bAlpha = eKind == SK_BGRA && iDstBytes == 4;

    if (!bMirror)
    {
        if (bAlpha && !bSwap)
        {
            // Blue, green, red, alpha into the same layout.
            std::memcpy(aucDst, aucSrc, (size_t)iWidth * (size_t)iHeight * 4);
            return true;
        }
        // The rows are contiguous on both sides: one pass over the frame.
        RowFunction oRow = PickConversion<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);
        const long long llPixels = (long long)iWidth * iHeight;
        const long long llChunk = 1 << 20;
        for (long long i = 0; i < llPixels; i += llChunk)
        {
            int iCount = (int)std::min(llChunk, llPixels - i);
            oRow(aucSrc + i * iSrcBytes, aucDst + i * iDstBytes, iCount);
        }
        return true;
    }

    RowFunction oRow = PickConversion<true>(iSrcBytes, iDstBytes, bSwap, bAlpha);
    for (int iRow = 0; iRow < iHeight; iRow++)
    {
        oRow(aucSrc + (std::ptrdiff_t)iRow * iWidth * iSrcBytes,
            aucDst + (std::ptrdiff_t)iRow * iWidth * iDstBytes, iWidth);
    }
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
    RowFunction oRow = PickConversion<false>(iSrcBytes, iDstBytes, bSwap, bAlpha);

    // Source pixel (c + dx, r + dy) goes to texel (c, r).
    const int iDX = (iSrcWidth - iTW) / 2;
    const int iDY = (iSrcHeight - iTH) / 2;
    const int iC0 = std::max(0, -iDX);
    const int iC1 = std::min(iTW, iSrcWidth - iDX);
    const std::ptrdiff_t iSrcStride = (std::ptrdiff_t)iSrcWidth * iSrcBytes;
    const std::ptrdiff_t iDstStride = (std::ptrdiff_t)iTW * iDstBytes;

    for (int iRow = 0; iRow < iTH; iRow++)
    {
        unsigned char* pucDst = aucDst + iRow * iDstStride;
        int iSrcRow = iRow + iDY;
        if (iSrcRow < 0 || iSrcRow >= iSrcHeight || iC1 <= iC0)
        {
            Blacken(pucDst, iTW, iDstBytes);
            continue;
        }
        Blacken(pucDst, iC0, iDstBytes);
        oRow(aucSrc + iSrcRow * iSrcStride + (std::ptrdiff_t)(iC0 + iDX) * iSrcBytes,
            pucDst + (std::ptrdiff_t)iC0 * iDstBytes, iC1 - iC0);
        Blacken(pucDst + (std::ptrdiff_t)iC1 * iDstBytes, iTW - iC1, iDstBytes);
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
            const unsigned char* pucSrc = aucSrc + iSrcRow * iSrcStride;
            unsigned char* pucDst = aucDst + (std::ptrdiff_t)(iSrcRow - iDY) * iDstStride;
            oRow(pucSrc, pucDst + (std::ptrdiff_t)iLeft * iDstBytes, 1);
            oRow(pucSrc + (std::ptrdiff_t)(iSrcWidth - 1) * iSrcBytes,
                pucDst + (std::ptrdiff_t)iRight * iDstBytes, 1);
        }
    }
    return true;
}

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
    size_t uiPixels = (size_t)pkImage->GetQuantity();
    std::memset(aucDst, 255, (size_t)pkImage->GetBytesPerPixel() * uiPixels);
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
