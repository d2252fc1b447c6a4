// Frame writers of the screen polygon against a per-texel reference, for
// every device layout, source kind and size case, with guard bytes around
// the locked memory to catch any write outside it.
#include "KxScreenPolygon.h"

#include "EveryPath.h"
#include "Wm4NullRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using KxWm4::ScreenPolygon;

namespace
{

// Source pixel kinds: BGR pixels take 3 bytes, BGRS and BGRA pixels take 4. In the reference, only
// a BGRA pixel's fourth byte ever reaches a texel, so a BGRS fourth byte is stepped over and never
// copied.
enum Kind
{
    BGR,
    BGRS,
    BGRA
};

int SourceBytes(Kind eKind)
{
    return eKind == BGR ? 3 : 4;
}

const char* KindName(Kind eKind)
{
    return eKind == BGR ? "BGR" : eKind == BGRS ? "BGRS" : "BGRA";
}

// A polygon whose device layout is the one asked for: 0 (ogl renderer,
// RGB888), 1 (ogl renderer, RGBA8888), 2 ("dx9" renderer, RGBA8888), 3 (no
// renderer, RGB888 or RGBA8888 image).
struct PolygonSetup
{
    // Builds the image before the polygon, since the polygon takes it. For layout 3 no renderer is
    // made, so the polygon gets a null renderer, and bRGBA3 alone picks the image format. The
    // 640x480 renderer size does not depend on the image size.
    PolygonSetup(int iFormat, int iWidth, int iHeight, bool bRGBA3 = false)
    {
        Wm4::NullRenderer::Settings kSettings;
        // Only layout 2 uses the "dx9" name. Layouts 0 and 1 differ only by the image format, and
        // layout 3 never builds the renderer at all.
        kSettings.Name = iFormat == 2 ? "dx9" : "ogl";
        bool bRGBA = iFormat == 1 || iFormat == 2 || (iFormat == 3 && bRGBA3);
        Image = new Wm4::Image(bRGBA ? Wm4::Image::IT_RGBA8888 : Wm4::Image::IT_RGB888, iWidth,
            iHeight, nullptr, "WriterImage");
        Image->AllocateData();
        if (iFormat != 3)
        {
            Renderer.reset(new Wm4::NullRenderer(640, 480, kSettings));
        }
        Polygon = new ScreenPolygon(Renderer.get(), ScreenPolygon::SPT_BACKGROUND, Image,
            "WriterTexture", true, false);
    }

    // Members are destroyed in reverse order, so the polygon and image are released before the
    // renderer they were built on.
    std::unique_ptr<Wm4::NullRenderer> Renderer;
    Wm4::ImagePtr Image;
    KxWm4::ScreenPolygonPtr Polygon;
};

// A polygon over a new image of the given format and size (no pixels), on a
// null renderer of the given name, which decides the texture's device
// layout.
struct RendererPolygon
{
    // The initialiser list relies on member declaration order: Renderer exists before its address
    // goes to the polygon, and Image is set before the polygon takes it. No pixels are allocated,
    // so writes go only to caller buffers.
    RendererPolygon(const char* acRenderer, Wm4::Image::FormatMode eFormat, int iWidth,
        int iHeight, const char* acImage)
        : Renderer(640, 480, Named(acRenderer)),
          Image(new Wm4::Image(eFormat, iWidth, iHeight, nullptr, acImage)),
          Polygon(new ScreenPolygon(&Renderer, ScreenPolygon::SPT_BACKGROUND, Image, nullptr,
              true, false))
    {
    }

    // Static so that it can build the settings in the initialiser list, before any member exists.
    static Wm4::NullRenderer::Settings Named(const char* acRenderer)
    {
        Wm4::NullRenderer::Settings kSettings;
        kSettings.Name = acRenderer;
        return kSettings;
    }

    Wm4::NullRenderer Renderer;
    Wm4::ImagePtr Image;
    KxWm4::ScreenPolygonPtr Polygon;
};

// Fills the source with a varied but repeatable pattern, so a swapped channel, shifted pixel or
// wrong mirror shows as a mismatch. For example, i = 0 gives 1 and i = 5 gives 35 + 1 + 1 = 37.
// The size is computed in size_t so that the product does not overflow int.
std::vector<unsigned char> MakeSource(int iWidth, int iHeight, int iBytes)
{
    std::vector<unsigned char> kSource((size_t)iWidth * iHeight * iBytes);
    for (size_t i = 0; i < kSource.size(); i++)
    {
        kSource[i] = (unsigned char)(i * 7 + i / 5 + 1);
    }
    return kSource;
}

// Locked memory with guard bytes on both sides, prefilled with a pattern so
// that untouched fourth bytes show.
class GuardedBuffer
{
public:
    // Stores GUARD pattern bytes before and after the uiSize usable bytes. Each byte's value
    // depends only on its absolute index, so two buffers of the same size start out byte-for-byte
    // equal. That lets bytes that neither the writer nor the reference touches compare equal.
    explicit GuardedBuffer(size_t uiSize) : m_kBytes(uiSize + 2 * GUARD), m_uiSize(uiSize)
    {
        for (size_t i = 0; i < m_kBytes.size(); i++)
        {
            m_kBytes[i] = (unsigned char)(0xA0 + i % 13);
        }
    }
    // Points past the leading guard, at the first usable byte.
    unsigned char* Data() { return m_kBytes.data() + GUARD; }
    std::vector<unsigned char> Contents() const
    {
        return std::vector<unsigned char>(m_kBytes.begin() + GUARD,
            m_kBytes.begin() + GUARD + m_uiSize);
    }
    // Recomputes the pattern from each byte's absolute index. It checks index i in the leading
    // guard and GUARD + m_uiSize + i in the trailing guard together.
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < GUARD; i++)
        {
            if (m_kBytes[i] != (unsigned char)(0xA0 + i % 13))
            {
                return false;
            }
            size_t j = GUARD + m_uiSize + i;
            if (m_kBytes[j] != (unsigned char)(0xA0 + j % 13))
            {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t GUARD = 32;
    std::vector<unsigned char> m_kBytes;
    size_t m_uiSize;
};

// The texel a source pixel becomes in a device layout; the fourth byte of a
// 4-byte texel keeps its old value unless the source has alpha.
void ConvertTexel(Kind eKind, int iFormat, const unsigned char* aucPixel, unsigned char* aucTexel)
{
    // Layout 2 keeps the source order blue, green, red; every other layout reverses it to red,
    // green, blue. Only the first three texel bytes are always written.
    if (iFormat == 2)
    {
        aucTexel[0] = aucPixel[0];
        aucTexel[1] = aucPixel[1];
        aucTexel[2] = aucPixel[2];
    }
    else
    {
        aucTexel[0] = aucPixel[2];
        aucTexel[1] = aucPixel[1];
        aucTexel[2] = aucPixel[0];
    }
    // The fourth byte is copied only for a 4-byte layout fed a BGRA source. BGR and BGRS leave the
    // old value, which the prefilled pattern then exposes.
    if ((iFormat == 1 || iFormat == 2) && eKind == BGRA)
    {
        aucTexel[3] = aucPixel[3];
    }
}

// Layouts 1 and 2 use 4-byte texels; layouts 0 and 3 use 3-byte texels, because the tests build
// layout 3 over an RGB888 image.
int TexelBytes(int iFormat)
{
    return iFormat == 1 || iFormat == 2 ? 4 : 3;
}

// Reference of the plain and mirrored writers.
void ReferencePlain(Kind eKind, int iFormat, bool bMirror, const unsigned char* aucSrc, int iW,
    int iH, unsigned char* aucDst)
{
    // The source and texture share the same iW x iH size. Mirroring reverses columns only, never
    // rows; for example, with iW = 5, texel column 0 reads source column 4.
    int iSB = SourceBytes(eKind), iDB = TexelBytes(iFormat);
    for (int r = 0; r < iH; r++)
    {
        for (int c = 0; c < iW; c++)
        {
            int iSrcC = bMirror ? iW - 1 - c : c;
            ConvertTexel(eKind, iFormat, aucSrc + ((size_t)r * iW + iSrcC) * iSB,
                aucDst + ((size_t)r * iW + c) * iDB);
        }
    }
}

// Reference of the centred writers, texel by texel.
void ReferenceCentered(Kind eKind, int iFormat, bool bBorder, const unsigned char* aucSrc,
    int iSW, int iSH, int iTW, int iTH, unsigned char* aucDst)
{
    int iSB = SourceBytes(eKind), iDB = TexelBytes(iFormat);
    // Gives the source position of texel (0, 0): a positive offset crops and a negative offset
    // pads. Integer division truncates toward zero. For example, 8x6 into 4x4 gives (2, 1), and 37
    // wide into 64 gives -27 / 2 = -13, leaving a 13-texel left margin and a 14-texel right
    // margin.
    int iDX = (iSW - iTW) / 2, iDY = (iSH - iTH) / 2;
    auto Texel = [&](int c, int r) { return aucDst + ((size_t)r * iTW + c) * iDB; };
    auto Pixel = [&](int c, int r) { return aucSrc + ((size_t)r * iSW + c) * iSB; };
    for (int r = 0; r < iTH; r++)
    {
        for (int c = 0; c < iTW; c++)
        {
            int iSC = c + iDX, iSR = r + iDY;
            if (iSC >= 0 && iSC < iSW && iSR >= 0 && iSR < iSH)
            {
                ConvertTexel(eKind, iFormat, Pixel(iSC, iSR), Texel(c, r));
            }
            else
            {
                // Padding clears only the colour bytes. The fourth byte of a 4-byte texel keeps
                // its old value, which is why the black-frame test still sees the prefilled alpha.
                std::memset(Texel(c, r), 0, 3);
            }
        }
    }
    // True only if a full one-texel ring around the placed source fits inside the texture. For
    // example, 4x4 into 6x6 gives iDX = -1, so the ring uses columns 0 and 5, which fits. 4x4 into
    // 5x5 gives iDX = 0, so the left column would be -1, which does not fit.
    bool bRoom = -iDX - 1 >= 0 && iSW - iDX < iTW && -iDY - 1 >= 0 && iSH - iDY < iTH;
    // The border is drawn only for 4-byte layouts and only when the whole ring fits; otherwise the
    // padding stays black.
    if (bBorder && iDB == 4 && bRoom)
    {
        // Copies each edge pixel one texel outward. The loops cover only the source's own columns
        // and rows, so the four corner texels of the ring keep the black written by the padding.
        for (int c = 0; c < iSW; c++)
        {
            ConvertTexel(eKind, iFormat, Pixel(c, 0), Texel(c - iDX, -iDY - 1));
            ConvertTexel(eKind, iFormat, Pixel(c, iSH - 1), Texel(c - iDX, iSH - iDY));
        }
        for (int r = 0; r < iSH; r++)
        {
            ConvertTexel(eKind, iFormat, Pixel(0, r), Texel(-iDX - 1, r - iDY));
            ConvertTexel(eKind, iFormat, Pixel(iSW - 1, r), Texel(iSW - iDX, r - iDY));
        }
    }
}

// Maps the kind and mirror flag to one of the six whole-frame writers; each of them reports
// success as a bool.
bool CallPlain(const ScreenPolygon& rkPolygon, Kind eKind, bool bMirror,
    const unsigned char* aucSrc, unsigned char* aucDst)
{
    switch (eKind)
    {
    case BGR:
        return bMirror ? rkPolygon.SetDeviceDataFlipBGR(aucSrc, aucDst)
                       : rkPolygon.SetDeviceDataBGR(aucSrc, aucDst);
    case BGRS:
        return bMirror ? rkPolygon.SetDeviceDataFlipBGRS(aucSrc, aucDst)
                       : rkPolygon.SetDeviceDataBGRS(aucSrc, aucDst);
    default:
        return bMirror ? rkPolygon.SetDeviceDataFlipBGRA(aucSrc, aucDst)
                       : rkPolygon.SetDeviceDataBGRA(aucSrc, aucDst);
    }
}

// The BGR writer takes no border flag, so for BGR the bBorder argument is dropped.
bool CallCentered(const ScreenPolygon& rkPolygon, Kind eKind, bool bBorder,
    const unsigned char* aucSrc, int iW, int iH, unsigned char* aucDst)
{
    switch (eKind)
    {
    case BGR:
        return rkPolygon.SetSubCenteredDeviceDataBGR(aucSrc, iW, iH, aucDst);
    case BGRS:
        return rkPolygon.SetSubCenteredDeviceDataBGRS(aucSrc, iW, iH, aucDst, bBorder);
    default:
        return rkPolygon.SetSubCenteredDeviceDataBGRA(aucSrc, iW, iH, aucDst, bBorder);
    }
}

// Device layouts 0 to 3, compared with GetDTextureDeviceFormat after a cast to int.
const int s_aiFormats[] = {0, 1, 2, 3};
const Kind s_aeKinds[] = {BGR, BGRS, BGRA};

}

TEST(ScreenPolygonWriters, PlainAndMirroredMatchTheReference)
{
    // Every converter level this processor has.
    KxWm4Test::ForEveryPath([&]
    {
        // Sizes around the four-texel blocks of the fast path, and a frame.
        const int aaiSizes[][2] = {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {7, 5}, {16, 2}, {33, 9},
            {64, 48}};
        for (int iFormat : s_aiFormats)
        {
            for (Kind eKind : s_aeKinds)
            {
                for (const auto& aiSize : aaiSizes)
                {
                    for (bool bMirror : {false, true})
                    {
                        SCOPED_TRACE(std::string("format ") + std::to_string(iFormat) + " "
                            + KindName(eKind) + (bMirror ? " mirrored " : " plain ")
                            + std::to_string(aiSize[0]) + "x" + std::to_string(aiSize[1]));
                        int iW = aiSize[0], iH = aiSize[1];
                        PolygonSetup kSetup(iFormat, iW, iH);
                        // Confirms that the setup really produced the requested layout, so the
                        // reference converts with the same layout the writer uses.
                        ASSERT_EQ((int)kSetup.Polygon->GetDTextureDeviceFormat(), iFormat);
                        std::vector<unsigned char> kSource = MakeSource(iW, iH, SourceBytes(eKind));
                        // The destination is sized by the image. The reference writes exactly iW x
                        // iH texels of TexelBytes each into it.
                        size_t uiSize = (size_t)kSetup.Image->GetDataSize();
                        // The expected buffer starts with the same guard pattern, so the fourth
                        // bytes that the writer must leave alone match without special handling.
                        GuardedBuffer kDst(uiSize), kExpected(uiSize);

                        ASSERT_TRUE(CallPlain(*kSetup.Polygon, eKind, bMirror, kSource.data(),
                            kDst.Data()));
                        ReferencePlain(eKind, iFormat, bMirror, kSource.data(), iW, iH,
                            kExpected.Data());
                        // Compares only the usable bytes; writes outside them are caught by the
                        // guard check that follows.
                        EXPECT_EQ(kDst.Contents(), kExpected.Contents());
                        EXPECT_TRUE(kDst.GuardsIntact());
                    }
                }
            }
        }
    });
}

TEST(ScreenPolygonWriters, CenteredMatchTheReference)
{
    // Every converter level this processor has.
    KxWm4Test::ForEveryPath([&]
    {
        // source w, h, texture w, h: crops, pads, mixed, odd margins, exactly
        // one spare texel, none.
        const int aaiCases[][4] = {{8, 6, 4, 4}, {4, 4, 8, 6}, {5, 3, 9, 7}, {9, 7, 5, 3},
            {10, 3, 6, 7}, {3, 10, 7, 6}, {4, 4, 6, 6}, {4, 4, 5, 5}, {4, 4, 4, 4},
            {1, 1, 3, 3}, {37, 11, 64, 16}, {64, 48, 37, 21}};
        for (int iFormat : s_aiFormats)
        {
            for (Kind eKind : s_aeKinds)
            {
                for (const auto& aiCase : aaiCases)
                {
                    for (bool bBorder : {false, true})
                    {
                        // The BGR centred writer has no border flag, so a border run for BGR would
                        // only repeat the plain run.
                        if (eKind == BGR && bBorder)
                        {
                            continue;
                        }
                        int iSW = aiCase[0], iSH = aiCase[1], iTW = aiCase[2], iTH = aiCase[3];
                        SCOPED_TRACE(std::string("format ") + std::to_string(iFormat) + " "
                            + KindName(eKind) + (bBorder ? " border " : " ")
                            + std::to_string(iSW) + "x" + std::to_string(iSH) + " into "
                            + std::to_string(iTW) + "x" + std::to_string(iTH));
                        // Only the texture size goes to the setup; the source size is passed with
                        // each call.
                        PolygonSetup kSetup(iFormat, iTW, iTH);
                        std::vector<unsigned char> kSource =
                            MakeSource(iSW, iSH, SourceBytes(eKind));
                        size_t uiSize = (size_t)kSetup.Image->GetDataSize();
                        GuardedBuffer kDst(uiSize), kExpected(uiSize);

                        ASSERT_TRUE(CallCentered(*kSetup.Polygon, eKind, bBorder, kSource.data(),
                            iSW, iSH, kDst.Data()));
                        ReferenceCentered(eKind, iFormat, bBorder, kSource.data(), iSW, iSH, iTW,
                            iTH, kExpected.Data());
                        EXPECT_EQ(kDst.Contents(), kExpected.Contents());
                        EXPECT_TRUE(kDst.GuardsIntact());
                    }
                }
            }
        }
    });
}

TEST(ScreenPolygonWriters, CenteredFrameInALargerTextureLeavesABlackFrame)
{
    // Layout 1 gives 4-byte texels. Centring 640x480 in 1024x512 gives offsets (640 - 1024) / 2 =
    // -192 and (480 - 512) / 2 = -16. The frame therefore covers columns 192 to 831 and rows 16 to
    // 495.
    PolygonSetup kSetup(1, 1024, 512);
    std::vector<unsigned char> kSource(640 * 480 * 3, 200);
    // Prefilled with 77: the BGR writer never sets the fourth byte, and padding clears only the
    // colour bytes, so every sampled alpha must stay 77.
    std::vector<unsigned char> kDst((size_t)kSetup.Image->GetDataSize(), 77);
    ASSERT_TRUE(kSetup.Polygon->SetSubCenteredDeviceDataBGR(kSource.data(), 640, 480,
        kDst.data()));
    auto Red = [&](int c, int r) { return kDst[((size_t)r * 1024 + c) * 4]; };
    auto Alpha = [&](int c, int r) { return kDst[((size_t)r * 1024 + c) * 4 + 3]; };
    // The sample rows and columns straddle each edge of the frame, as 15/16, 495/496, 191/192 and
    // 831/832.
    for (int r : {0, 15, 16, 255, 495, 496, 511})
    {
        for (int c : {0, 191, 192, 500, 831, 832, 1023})
        {
            bool bInside = c >= 192 && c <= 831 && r >= 16 && r <= 495;
            EXPECT_EQ(Red(c, r), bInside ? 200 : 0) << c << ", " << r;
            EXPECT_EQ(Alpha(c, r), 77) << c << ", " << r;
        }
    }
}

TEST(ScreenPolygonWriters, CenteredFrameInASmallerTextureIsCroppedAroundItsCentre)
{
    // Layout 0 over a 320x240 texture: the offsets are (640 - 320) / 2 = 160 and (480 - 240) / 2 =
    // 120. The red byte is left at zero.
    PolygonSetup kSetup(0, 320, 240);
    // Each source pixel holds its own column and row (blue: column / 2,
    // green: row / 2).
    std::vector<unsigned char> kSource(640 * 480 * 3);
    for (int r = 0; r < 480; r++)
    {
        for (int c = 0; c < 640; c++)
        {
            // c / 2 reaches 319, so the value wraps modulo 256; row / 2 reaches only 239 and needs
            // no wrap.
            kSource[((size_t)r * 640 + c) * 3 + 0] = (unsigned char)(c / 2 % 256);
            kSource[((size_t)r * 640 + c) * 3 + 1] = (unsigned char)(r / 2);
        }
    }
    std::vector<unsigned char> kDst((size_t)kSetup.Image->GetDataSize());
    ASSERT_TRUE(kSetup.Polygon->SetSubCenteredDeviceDataBGR(kSource.data(), 640, 480,
        kDst.data()));
    // Texel (0, 0) is source (160, 120); texel (319, 239) is source (479, 359).
    EXPECT_EQ(kDst[2], 160 / 2);
    EXPECT_EQ(kDst[1], 120 / 2);
    size_t uiLast = ((size_t)239 * 320 + 319) * 3;
    // Layout 0 reverses the channels, so byte 2 holds source blue: 479 / 2 = 239, which stays 239
    // after the modulo. Byte 1 holds green: 359 / 2 = 179.
    EXPECT_EQ(kDst[uiLast + 2], 479 / 2 % 256);
    EXPECT_EQ(kDst[uiLast + 1], 359 / 2);
}

// Each destination is prefilled with 99. For the two 4-byte layouts the fourth byte must survive a
// BGR write. For layout 0, the fourth byte lies past the single 3-byte texel and must not be
// touched.
TEST(ScreenPolygonWriters, DeviceLayoutDecidesTheByteOrderAndKeepsTheFourthByte)
{
    const unsigned char aucPixel[3] = {10, 20, 30};  // blue, green, red
    struct Case
    {
        const char* Renderer;
        Wm4::Image::FormatMode Format;
        int Device;
        unsigned char Expected[4];
    } akCases[] = {
        {"dx9", Wm4::Image::IT_RGBA8888, 2, {10, 20, 30, 99}},
        {"ogl", Wm4::Image::IT_RGBA8888, 1, {30, 20, 10, 99}},
        {"ogl", Wm4::Image::IT_RGB888, 0, {30, 20, 10, 99}},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.Renderer);
        // A 1x1 texture: one source pixel becomes exactly one texel.
        RendererPolygon kSetup(rkCase.Renderer, rkCase.Format, 1, 1, "One");
        const KxWm4::ScreenPolygonPtr& spkPolygon = kSetup.Polygon;
        EXPECT_EQ((int)spkPolygon->GetDTextureDeviceFormat(), rkCase.Device);
        unsigned char aucDst[4] = {99, 99, 99, 99};
        ASSERT_TRUE(spkPolygon->SetDeviceDataBGR(aucPixel, aucDst));
        EXPECT_EQ(std::vector<unsigned char>(aucDst, aucDst + 4),
            std::vector<unsigned char>(rkCase.Expected, rkCase.Expected + 4));
    }
}

TEST(ScreenPolygonWriters, RefusedWritesLeaveTheTextureUntouched)
{
    // A "dx9" renderer asks for 4-byte texels, but an RGB888 image has 3:
    // writing would run past the locked memory.
    RendererPolygon kSetup("dx9", Wm4::Image::IT_RGB888, 4, 2, "Narrow");
    const KxWm4::ScreenPolygonPtr& spkNarrow = kSetup.Polygon;
    ASSERT_EQ(spkNarrow->GetDTextureDeviceFormat(), ScreenPolygon::DTDF_BGRA);

    // Layout 1 at 4x2 gives 4-byte texels, matching the 4 * 2 * 4 = 32-byte guarded buffer.
    PolygonSetup kPlain(1, 4, 2);
    // An 8x8 four-byte source (256 bytes) is larger than any call here could read.
    std::vector<unsigned char> kSource = MakeSource(8, 8, 4);
    GuardedBuffer kDst(4 * 2 * 4);
    std::vector<unsigned char> kBefore = kDst.Contents();

    EXPECT_FALSE(spkNarrow->SetDeviceDataBGRS(kSource.data(), kDst.Data()));
    EXPECT_FALSE(spkNarrow->SetSubCenteredDeviceDataBGRA(kSource.data(), 8, 8, kDst.Data(),
        true));
    // The sized plain writers refuse a frame of another size (it would be
    // over-read or sheared).
    EXPECT_FALSE(kPlain.Polygon->SetDeviceDataBGRS(kSource.data(), 3, 2, kDst.Data()));
    EXPECT_FALSE(kPlain.Polygon->SetDeviceDataFlipBGRA(kSource.data(), 4, 3, kDst.Data()));
    // The matching 4x2 size must be accepted and must change the buffer. The && checks the
    // contents only after the write succeeds.
    EXPECT_TRUE(kPlain.Polygon->SetDeviceDataBGRS(kSource.data(), 4, 2, kDst.Data()) &&
        kDst.Contents() != kBefore);
    // A new baseline, because every call that follows must be refused and leave the buffer as it
    // now is.
    kBefore = kDst.Contents();
    // Missing buffers and empty sources.
    EXPECT_FALSE(kPlain.Polygon->SetDeviceDataBGR(nullptr, kDst.Data()));
    EXPECT_FALSE(kPlain.Polygon->SetDeviceDataBGR(kSource.data(), nullptr));
    // A zero width and, next, a negative height must both be refused.
    EXPECT_FALSE(kPlain.Polygon->SetSubCenteredDeviceDataBGR(kSource.data(), 0, 5, kDst.Data()));
    EXPECT_FALSE(kPlain.Polygon->SetSubCenteredDeviceDataBGRS(kSource.data(), 5, -1,
        kDst.Data(), false));
    EXPECT_EQ(kDst.Contents(), kBefore);
    EXPECT_TRUE(kDst.GuardsIntact());
}

TEST(ScreenPolygonWriters, BGRACopyOfTheBGRALayoutReadsOnlyTheSourceBytes)
{
    // A float RGBA image has 16 bytes per texel; the whole-buffer copy of
    // the "dx9" layout must copy the 4-byte source, not 16 bytes a texel.
    RendererPolygon kSetup("dx9", Wm4::Image::IT_RGBA32F, 3, 2, "Float");
    const Wm4::ImagePtr& spkImage = kSetup.Image;
    const KxWm4::ScreenPolygonPtr& spkPolygon = kSetup.Polygon;
    std::vector<unsigned char> kSource = MakeSource(3, 2, 4);
    GuardedBuffer kDst((size_t)spkImage->GetDataSize());
    std::vector<unsigned char> kExpected = kDst.Contents();
    std::memcpy(kExpected.data(), kSource.data(), kSource.size());
    ASSERT_TRUE(spkPolygon->SetDeviceDataBGRA(kSource.data(), kDst.Data()));
    EXPECT_EQ(kDst.Contents(), kExpected);
}

TEST(ScreenPolygonWriters, ResetToWhite)
{
    struct Case
    {
        Wm4::Image::FormatMode Format;
        unsigned char Alpha;
        unsigned char Expected[4];
    } akCases[] = {
        {Wm4::Image::IT_RGBA8888, 255, {255, 255, 255, 255}},
        {Wm4::Image::IT_RGBA8888, 0, {255, 255, 255, 0}},
        {Wm4::Image::IT_RGBA8888, 128, {255, 255, 255, 128}},
        {Wm4::Image::IT_RGB888, 0, {255, 255, 255, 255}},
    };
    for (const Case& rkCase : akCases)
    {
        Wm4::ImagePtr spkImage = new Wm4::Image(rkCase.Format, 3, 3, nullptr, "White");
        // The polygon has no renderer, and the image has no allocated pixels; the image serves
        // only to give the format and the data size.
        KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
            ScreenPolygon::SPT_BACKGROUND, spkImage, nullptr, true, false);
        GuardedBuffer kDst((size_t)spkImage->GetDataSize());
        // With 4-byte texels the alpha argument becomes the fourth byte. For the RGB888 case only
        // the first three expected bytes are ever compared, so its alpha of 0 has no effect.
        ASSERT_TRUE(spkPolygon->ResetDeviceDataToWhite(kDst.Data(), rkCase.Alpha));
        std::vector<unsigned char> kBytes = kDst.Contents();
        int iBytes = spkImage->GetBytesPerPixel();
        for (size_t i = 0; i < kBytes.size(); i++)
        {
            // i % iBytes picks the channel of byte i; for example, with iBytes = 4, byte 7 is
            // compared against alpha.
            ASSERT_EQ(kBytes[i], rkCase.Expected[i % iBytes]) << i;
        }
        EXPECT_TRUE(kDst.GuardsIntact());
    }
}
