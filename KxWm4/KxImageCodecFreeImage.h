// What the image codec's files share about FreeImage: the format and flags
// a file name goes with, the handler of the decoders' messages, and the
// conversions between FreeImage bitmaps and engine images.
#pragma once

#include <FreeImage.h>

#include <string>

#include "Wm4Image.h"

namespace KxWm4
{
namespace CodecFreeImage
{

// JPEG goes with JPEG_QUALITYSUPERB (0x80) both ways; every other format
// with its defaults.
int FreeImageFlags(FREE_IMAGE_FORMAT eFormat);

// "kxifp" files are PNG files whatever their content; others go by name.
FREE_IMAGE_FORMAT FreeImageFormatOf(const std::string& rkFile);

// Collects FreeImage's messages for the load running on the thread (they are
// dropped outside a load).
void DLL_CALLCONV OnFreeImageMessage(FREE_IMAGE_FORMAT, const char* acMessage);

// What the engine image of a FreeImage bitmap needs from it: its size and
// format, where its pixel rows are, and for a palette bitmap copies of the
// palette and transparency table, so that the rows can be moved elsewhere
// and the bitmap freed before the image is made.
struct BitmapPixels
{
    Wm4::Image::FormatMode m_eFormat;
    int m_iWidth;
    int m_iHeight;
    unsigned m_uiBpp;
    unsigned m_uiPitch;
    const BYTE* m_aucBits;
    bool m_bPalette;
    bool m_bTransparent;
    unsigned m_uiColors;
    unsigned m_uiAlphaCount;
    RGBQUAD m_akPalette[256];
    BYTE m_aucAlpha[256];
};

// Checks that the codec converts the bitmap and fills rkPixels; false, with
// the reason logged naming acFile, when it does not.
bool ReadBitmap(FIBITMAP* pkBitmap, const char* acFile, BitmapPixels& rkPixels);

// A new engine image named rkName holding the pixels; its own array (new[],
// owned by the image) is written once, rows in the bitmap's order (bottom
// row first, as the engine keeps them).
Wm4::Image* MakeImage(const BitmapPixels& rkPixels, const std::string& rkName,
    const char* acFile);

// A FreeImage bitmap holding the image's pixels (rows bottom first, colours
// in FreeImage's order; one-byte images get a grey palette); null for
// images of other than 1, 3 or 4 bytes per pixel. The pixels go straight
// into the bitmap's rows, as FreeImage_ConvertFromRawBits would copy them
// from a swapped copy of the image.
FIBITMAP* MakeBitmap(const Wm4::Image* pkImage);

}
}
