#include "KxQImageW.h"

#include "KxLogHandler.h"
#include "KxStringUtils.h"
#include "Wm4Image.h"

#include <cstring>

namespace KxWm4
{

Wm4::Image* QImageW::ToImage(const QImage& rkImage)
{
    if (rkImage.isNull())
    {
        return nullptr;
    }
    Wm4::Image::FormatMode eFormat;
    int iBytesPerPixel;
    switch (rkImage.format())
    {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        eFormat = Wm4::Image::IT_RGBA8888;
        iBytesPerPixel = 4;
        break;
    case QImage::Format_RGB888:
        eFormat = Wm4::Image::IT_RGB888;
        iBytesPerPixel = 3;
        break;
    default:
        LogToCurrent(3, "QImage to Image: format not yet supported.");
        return nullptr;
    }

    const int iWidth = rkImage.width();
    const int iHeight = rkImage.height();
    const size_t uRowBytes = (size_t)iWidth * (size_t)iBytesPerPixel;
    unsigned char* aucData = new unsigned char[uRowBytes * (size_t)iHeight];
    // Qt pads its rows to four bytes; the engine's rows are packed, and
    // its first row is the picture's bottom row.
    for (int y = 0; y < iHeight; ++y)
    {
        memcpy(aucData + (size_t)(iHeight - 1 - y) * uRowBytes, rkImage.constScanLine(y),
            uRowBytes);
    }
    if (rkImage.format() == QImage::Format_RGB32)
    {
        // The fourth byte of an RGB32 pixel is undefined in Qt; make it opaque.
        for (size_t i = 3; i < uRowBytes * (size_t)iHeight; i += 4)
        {
            aucData[i] = 255;
        }
    }
    const std::string kName = GetUniqueStringId("QImageWtoImage");
    return new Wm4::Image(eFormat, iWidth, iHeight, aucData, kName);
}

}
