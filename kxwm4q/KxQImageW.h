// Conversions between Qt images and engine images.
#pragma once

#include <QImage>

namespace Wm4
{
class Image;
}

namespace KxWm4
{

class QImageW
{
public:
    // A new engine image (owned by the caller) of a QImage in RGB32, ARGB32
    // or RGB888 format, rows mirrored (engine rows run bottom-up) and bytes
    // kept in Qt's memory order: B, G, R, A for the 32-bit formats (format
    // 1), R, G, B for RGB888 (format 0). Null for a null image; null and an
    // error for other formats.
    static Wm4::Image* ToImage(const QImage& rkImage);
};

}
