// Pixel editing of an engine image in RGB888 (format 0) or RGBA8888
// (format 1). Rows are stored bottom row first.
#pragma once

#include "Wm4ColorRGB.h"

namespace Wm4
{
class Image;
}

namespace KxWm4
{

class ImageModifier
{
public:
    // The image is not owned; it may be null (every call then does nothing).
    explicit ImageModifier(Wm4::Image* pkImage);

    // A new RGBA8888 image of the same size and no name: the colour of each
    // source pixel with the given alpha (clamped to [0, 1], then
    // trunc(alpha x 255)). Null when the source is not RGB888 or RGBA8888.
    Wm4::Image* CreateImageRGBA8888(float fAlpha) const;

    // The format is not RGB888.
    bool HasAlpha() const;
    // 8 bits per component for RGB888 and RGBA8888, 0 otherwise.
    void GetComponentSize(int& riR, int& riG, int& riB, int& riA) const;

    // Pixel (x, y); y counts from the bottom row when bFromBottom, else from
    // the top. Channels are clamped to [0, 1] and stored as trunc(c x 255);
    // alpha only when the image has one. Pixels outside the image, and
    // images in other formats, are left alone.
    void SetPixel(int iX, int iY, const Wm4::ColorRGBA& rkColor, bool bFromBottom);
    // The same pixel, each byte / 255; alpha 1 without an alpha channel.
    // Transparent black (0, 0, 0, 0) outside the image or in other formats.
    Wm4::ColorRGBA GetPixel(int iX, int iY, bool bFromBottom) const;

protected:
    Wm4::Image* m_pkImage;
};

}
