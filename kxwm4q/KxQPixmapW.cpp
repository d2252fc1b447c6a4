/*
 * Builds pixmaps that Qt alone may fail to load. Load tries QPixmap::load first and only on
 * failure asks the engine's image codec, then turns the engine image into a pixmap through
 * Convert. Convert fills a buffer of four bytes per pixel in Qt's ARGB32 memory order from
 * RGBA8888 or RGB888 engine data, wraps it as a QImage and mirrors the rows before making the
 * pixmap. Both constructors end in these same paths.
 */
#include "KxQPixmapW.h"

#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "Wm4Image.h"

#include <QImage>

#include <cstring>
#include <vector>

namespace KxWm4
{

QPixmapW::QPixmapW()
{
}

QPixmapW::QPixmapW(const QString& rkFile, bool bBgr, const char* acFormat,
    Qt::ImageConversionFlags eFlags)
{
    Load(rkFile, bBgr, acFormat, eFlags);
}

QPixmapW::QPixmapW(const Wm4::Pointer<Wm4::Image>& rspkImage, bool bBgr)
    : QPixmap(Convert(rspkImage, bBgr))
{
}

bool QPixmapW::Load(const QString& rkFile, bool bBgr, const char* acFormat,
    Qt::ImageConversionFlags eFlags)
{
    if (QPixmap::load(rkFile, acFormat, eFlags))
    {
        return true;
    }
    const Wm4::Pointer<Wm4::Image> spkImage =
        ImageCodec::Load(rkFile.toLocal8Bit().toStdString(), false);
    // Assigning through the base replaces whatever an earlier load left, even with a null pixmap,
    // and the result is then read back through isNull.
    QPixmap::operator=(Convert(spkImage, bBgr));
    return !isNull();
}

QPixmap QPixmapW::Convert(const Wm4::Pointer<Wm4::Image>& rspkImage, bool bBgr)
{
    if (!rspkImage)
    {
        return QPixmap();
    }
    const int iWidth = rspkImage->GetWidth();
    const int iHeight = rspkImage->GetHeight();
    if (iWidth <= 0 || iHeight <= 0)
    {
        return QPixmap();
    }
    // The product is taken in size_t, so width times height times 4 cannot overflow int.
    const size_t uPixels = (size_t)iWidth * (size_t)iHeight;
    // Filled with 255 so that alpha stays opaque for RGB888 sources, which write only three bytes
    // per pixel, and so that an unsupported format comes out white.
    std::vector<unsigned char> kBuffer(uPixels * 4, 255);
    const unsigned char* aucSrc = rspkImage->GetData();
    const int iFormat = rspkImage->GetFormat();
    if (aucSrc && iFormat == Wm4::Image::IT_RGBA8888)
    {
        if (bBgr)
        {
            memcpy(kBuffer.data(), aucSrc, uPixels * 4);
        }
        else
        {
            // Swaps bytes 0 and 2 of each pixel: engine bytes 10, 20, 30, 40 become 30, 20, 10,
            // 40.
            for (size_t i = 0; i < uPixels; ++i)
            {
                kBuffer[4 * i] = aucSrc[4 * i + 2];
                kBuffer[4 * i + 1] = aucSrc[4 * i + 1];
                kBuffer[4 * i + 2] = aucSrc[4 * i];
                kBuffer[4 * i + 3] = aucSrc[4 * i + 3];
            }
        }
    }
    else if (aucSrc && iFormat == Wm4::Image::IT_RGB888)
    {
        // With bBgr false, source byte 0 goes to byte 2 and source byte 2 to byte 0; with bBgr
        // true the three bytes keep their positions, and byte 3 keeps the 255 fill.
        for (size_t i = 0; i < uPixels; ++i)
        {
            kBuffer[4 * i] = aucSrc[3 * i + (bBgr ? 0 : 2)];
            kBuffer[4 * i + 1] = aucSrc[3 * i + 1];
            kBuffer[4 * i + 2] = aucSrc[3 * i + (bBgr ? 2 : 0)];
        }
    }
    else
    {
        LogToCurrent(2, "can not convert image into qimage - unsupported image format");
    }
    // Engine alpha is straight (not premultiplied); mirrored() makes a copy
    // that no longer refers to the buffer.
    const QImage kImage = QImage(kBuffer.data(), iWidth, iHeight, iWidth * 4,
        QImage::Format_ARGB32).mirrored(false, true);
    return QPixmap::fromImage(kImage);
}

}
