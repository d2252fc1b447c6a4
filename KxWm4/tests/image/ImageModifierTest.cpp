// Pixel editing of engine images.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ImageTestSupport.h"
#include "KxImageModifier.h"
#include "Wm4Image.h"

using namespace KxImageTest;
using KxWm4::ImageModifier;

namespace
{
using ImagePtr = Wm4::Pointer<Wm4::Image>;
}

// Both a 3-byte and a 4-byte source must give the same 4-byte layout. Any alpha in the source is
// dropped and replaced by the alpha given.
TEST(ImageModifier, CreatesAnRgbaCopyWithTheGivenAlpha)
{
    for (Wm4::Image::FormatMode eFormat : {Wm4::Image::IT_RGB888, Wm4::Image::IT_RGBA8888})
    {
        ImagePtr spkSource = MakePicture(eFormat, 5, 3);
        // The modifier here is a temporary. The returned copy is held by its own smart pointer and
        // is used after the modifier is gone.
        ImagePtr spkCopy = ImageModifier(spkSource).CreateImageRGBA8888(0.5f);
        ASSERT_NE(nullptr, spkCopy.Get());
        EXPECT_EQ(Wm4::Image::IT_RGBA8888, spkCopy->GetFormat());
        EXPECT_EQ(5, spkCopy->GetWidth());
        EXPECT_EQ(3, spkCopy->GetHeight());
        // The copy gets an empty name, not the source's "picture".
        EXPECT_EQ("", spkCopy->GetName());
        // The source stride is 3 for RGB888 and 4 for RGBA8888, while the copy's format is
        // RGBA8888, so pixel i sits at iBytes * i in the source and at 4 * i in the copy.
        const int iBytes = spkSource->GetBytesPerPixel();
        for (int i = 0; i < 15; i++)
        {
            for (int c = 0; c < 3; c++)
            {
                // The colour of the same pixel, whatever the source's size.
                ASSERT_EQ(spkSource->GetData()[iBytes * i + c], spkCopy->GetData()[4 * i + c])
                    << eFormat << " pixel " << i;
            }
            // 0.5 * 255 = 127.5 becomes 127, so the byte is truncated, not rounded.
            ASSERT_EQ(127, spkCopy->GetData()[4 * i + 3]);
        }
    }

    ImagePtr spkSource = MakePicture(Wm4::Image::IT_RGB888, 2, 2);
    // Traced: 0.999 * 255 = 254.745 gives 254, again truncated. Values below 0 and NaN give 0, and
    // values above 1 give 255.
    const struct
    {
        float fAlpha;
        int iByte;
    } akAlpha[] = {{1.0f, 255}, {0.0f, 0}, {0.999f, 254}, {-2.0f, 0}, {7.0f, 255},
        {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& rkCase : akAlpha)
    {
        ImagePtr spkCopy = ImageModifier(spkSource).CreateImageRGBA8888(rkCase.fAlpha);
        EXPECT_EQ(rkCase.iByte, spkCopy->GetData()[3]) << rkCase.fAlpha;
    }

    // The float image holds allocated pixels, yet the copy is refused with null.
    ImagePtr spkFloat = new Wm4::Image(Wm4::Image::IT_RGB32F, 2, 2, nullptr);
    spkFloat->AllocateData();
    EXPECT_EQ(nullptr, ImageModifier(spkFloat).CreateImageRGBA8888(1.0f));
    // A null source also yields null instead of failing.
    EXPECT_EQ(nullptr, ImageModifier(nullptr).CreateImageRGBA8888(1.0f));
}

TEST(ImageModifier, FormatQueries)
{
    ImagePtr spkRGB = MakePicture(Wm4::Image::IT_RGB888, 1, 1);
    ImagePtr spkRGBA = MakePicture(Wm4::Image::IT_RGBA8888, 1, 1);
    ImagePtr spkDepth = new Wm4::Image(Wm4::Image::IT_DEPTH24, 1, 1, nullptr);
    spkDepth->AllocateData();
    // The format alone decides, pixels or not.
    ImagePtr spkEmptyRGBA = new Wm4::Image(Wm4::Image::IT_RGBA8888, 4, 4, nullptr);
    // Depth24 reports alpha and a size of 0 in every slot. Both 8-bit colour formats report 8 in
    // all four slots, the RGB alpha slot included. The unallocated RGBA image answers like an
    // allocated one.
    const struct
    {
        Wm4::Image* pkImage;
        bool bAlpha;
        int iSize;
    } akCases[] = {{spkRGB, false, 8}, {spkRGBA, true, 8}, {spkDepth, true, 0},
        {spkEmptyRGBA, true, 8}};
    for (const auto& rkCase : akCases)
    {
        ImageModifier kModifier(rkCase.pkImage);
        EXPECT_EQ(rkCase.bAlpha, kModifier.HasAlpha());
        // Each slot starts at -1, which no case expects, so every slot must be written by the
        // call.
        int aiSize[4] = {-1, -1, -1, -1};
        kModifier.GetComponentSize(aiSize[0], aiSize[1], aiSize[2], aiSize[3]);
        for (int iSize : aiSize)
        {
            EXPECT_EQ(rkCase.iSize, iSize);
        }
    }
}

TEST(ImageModifier, SetsAndGetsPixelsFromEitherEdge)
{
    ImagePtr spkImage = MakePicture(Wm4::Image::IT_RGBA8888, 4, 3);
    ImageModifier kModifier(spkImage);

    // From the bottom: row y; from the top: row height - 1 - y.
    kModifier.SetPixel(1, 0, Wm4::ColorRGBA(1.0f, 0.5f, 0.0f, 0.25f), true);
    // With the flag true, row y is data row y: offset 4 * (0 * 4 + 1). 0.5 gives 127 and 0.25 *
    // 255 = 63.75 gives 63, truncated like the copy's alpha.
    const unsigned char* pucBottom = spkImage->GetData() + 4 * (0 * 4 + 1);
    EXPECT_EQ(255, pucBottom[0]);
    EXPECT_EQ(127, pucBottom[1]);
    EXPECT_EQ(0, pucBottom[2]);
    EXPECT_EQ(63, pucBottom[3]);
    kModifier.SetPixel(3, 0, Wm4::ColorRGBA(0.2f, 0.4f, 0.6f, 0.8f), false);
    // With the flag false, y = 0 in a 3-row image lands on data row 2, at offset 4 * (2 * 4 + 3) =
    // 44. 0.2, 0.4, 0.6 and 0.8 times 255 give 51, 102, 153 and 204.
    const unsigned char* pucTop = spkImage->GetData() + 4 * (2 * 4 + 3);
    EXPECT_EQ(51, pucTop[0]);
    EXPECT_EQ(102, pucTop[1]);
    EXPECT_EQ(153, pucTop[2]);
    EXPECT_EQ(204, pucTop[3]);

    // Data row 2 read unmirrored is the pixel just written mirrored. Byte b reads back as b / 255.
    Wm4::ColorRGBA kRead = kModifier.GetPixel(3, 2, true);
    EXPECT_FLOAT_EQ(51 / 255.0f, kRead.R());
    EXPECT_FLOAT_EQ(204 / 255.0f, kRead.A());
    // Mirrored, row 2 is data row 0, the pixel written first.
    kRead = kModifier.GetPixel(1, 2, false);
    EXPECT_FLOAT_EQ(1.0f, kRead.R());
    EXPECT_FLOAT_EQ(63 / 255.0f, kRead.A());

    // Out-of-range channels are clamped.
    kModifier.SetPixel(0, 0, Wm4::ColorRGBA(2.0f, -1.0f, std::nanf(""), 1.5f), true);
    // NaN in blue ends as 0, the same as the negative green.
    EXPECT_EQ(255, spkImage->GetData()[0]);
    EXPECT_EQ(0, spkImage->GetData()[1]);
    EXPECT_EQ(0, spkImage->GetData()[2]);
    EXPECT_EQ(255, spkImage->GetData()[3]);

    // Pixels outside the image are neither written nor read.
    const std::vector<unsigned char> kBefore = Bytes(spkImage);
    // Every x here lies outside 0..3, so no pair touches the image. Each read of an outside pixel
    // gives all zeros, alpha included.
    for (int iX : {-1, 4, 1000})
    {
        for (int iY : {-1, 3, 0})
        {
            kModifier.SetPixel(iX, iY, Wm4::ColorRGBA(1, 1, 1, 1), true);
            EXPECT_EQ(Wm4::ColorRGBA(0, 0, 0, 0), kModifier.GetPixel(iX, iY, false));
        }
    }
    // The mirrored path also refuses rows -1 and 3, for which height - 1 - y would be 3 and -1.
    kModifier.SetPixel(0, -1, Wm4::ColorRGBA(1, 1, 1, 1), false);
    kModifier.SetPixel(0, 3, Wm4::ColorRGBA(1, 1, 1, 1), false);
    EXPECT_EQ(kBefore, Bytes(spkImage));

    // RGB images keep three bytes per pixel and read alpha 1.
    ImagePtr spkRGB = MakePicture(Wm4::Image::IT_RGB888, 2, 2);
    ImageModifier kRGB(spkRGB);
    // Pixel (1, 1) of a 2-wide RGB image starts at byte (1 * 2 + 1) * 3 = 9. Bytes 9 to 11 take
    // the colour, and the given alpha has nowhere to go.
    kRGB.SetPixel(1, 1, Wm4::ColorRGBA(0, 0, 0, 0), true);
    EXPECT_EQ(0, spkRGB->GetData()[9]);
    EXPECT_EQ(0, spkRGB->GetData()[11]);
    // A 3-byte format reads back with alpha 1.
    EXPECT_EQ(1.0f, kRGB.GetPixel(1, 1, true).A());

    // A modifier of nothing does nothing.
    ImageModifier kNothing(nullptr);
    kNothing.SetPixel(0, 0, Wm4::ColorRGBA(1, 1, 1, 1), true);
    // A null image reads as all zeros and reports no alpha, unlike the depth image above.
    EXPECT_EQ(Wm4::ColorRGBA(0, 0, 0, 0), kNothing.GetPixel(0, 0, true));
    EXPECT_FALSE(kNothing.HasAlpha());
}
