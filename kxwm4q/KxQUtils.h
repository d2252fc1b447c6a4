// Free helpers for paths, message boxes, stacked widgets and pixel painting.
#pragma once

#include "Wm4ColorRGBA.h"

#include <QMessageBox>
#include <QPoint>
#include <QString>

class QIcon;
class QPixmap;
class QStackedWidget;

namespace KxWm4
{
namespace QUtils
{

// a, then "/" only when both a and b are non-empty, then b.
QString ConcatPath(const QString& rkA, const QString& rkB);

// A modal message box without parent; returns when it is closed. The window
// icon and the OK button text are used when given.
void ShowMessageBox(const QString& rkText, QMessageBox::Icon eIcon,
    const QString& rkTitle, QIcon* pkWindowIcon = nullptr,
    const QString* pkOkText = nullptr);

// Removes every page, first to last; the pages are not deleted.
void CleanStackedWidget(QStackedWidget* pkWidget);

// Raw pixel buffers: rows of width pixels without gaps, pixel (x, y) at byte
// (y * width + x) * bytesPerPixel. A pixel is written as R, G, B, A bytes,
// each channel c as (int)(c * 255.0) in 8 bits; a buffer with fewer than
// four bytes per pixel receives only the first bytesPerPixel of them.
// Pixels outside the image, a null buffer or a pixel size below 1 write
// nothing.
void SetPixel(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor);
// The square x - radius .. x + radius by y - radius .. y + radius, clipped
// to the image.
void SetTexel(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor, int iRadius);
// The square of half side size / 2 (rounded toward zero) around (x, y),
// clipped to the image: sizes 4 and 5 both paint 5 by 5 pixels.
void SetRectPixels(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, int iSize, const Wm4::ColorRGBA& rkColor);

// Sets every pixel of the square x - radius .. x + radius by
// y - radius .. y + radius that lies inside the pixmap to the QRgb value
// (0xAARRGGBB).
void SetTexel(QPixmap& rkPixmap, int iX, int iY, unsigned int uiRgb, int iRadius);
void SetTexel(QPixmap& rkPixmap, const QPoint& rkPoint, unsigned int uiRgb, int iRadius);

}
}
