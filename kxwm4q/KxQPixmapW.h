// A pixmap that also loads every image format of the engine's image codec,
// and the conversion of engine images into pixmaps.
#pragma once

#include "Wm4Pointer.h"

#include <QPixmap>
#include <QString>

namespace Wm4
{
class Image;
}

namespace KxWm4
{

// Used as a plain QPixmap wherever one is expected (a copy of the base).
class QPixmapW : public QPixmap
{
public:
    QPixmapW();
    // Qt loads the file; when it cannot, the engine's image codec loads it
    // (through the search folders; its fallback image when that fails too)
    // and the image is converted with Convert.
    explicit QPixmapW(const QString& rkFile, bool bBgr = false, const char* acFormat = nullptr,
        Qt::ImageConversionFlags eFlags = Qt::AutoColor);
    explicit QPixmapW(const Wm4::Pointer<Wm4::Image>& rspkImage, bool bBgr = false);

    // True unless the pixmap is null afterwards.
    bool Load(const QString& rkFile, bool bBgr = false, const char* acFormat = nullptr,
        Qt::ImageConversionFlags eFlags = Qt::AutoColor);

    // The engine image as a pixmap, rows mirrored (engine rows run
    // bottom-up). bBgr says that the image already holds its bytes in Qt's
    // memory order (B, G, R, A), as QImageW::ToImage makes them; otherwise
    // red and blue are swapped. RGB images become opaque; images of other
    // formats come out opaque white with a warning. Null for a null image.
    static QPixmap Convert(const Wm4::Pointer<Wm4::Image>& rspkImage, bool bBgr);
};

}
