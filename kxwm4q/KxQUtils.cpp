/*
 * Stateless helpers: path joining, a blocking message box, emptying a QStackedWidget, and painting
 * colours into raw byte buffers or QPixmaps. Every raw-buffer painter goes through SetPixel, which
 * does the bounds check and the byte conversion for each pixel. SetTexel and SetRectPixels differ
 * only in how they turn their size into the half side passed to PaintSquare. The QPixmap SetTexel
 * paints into a QImage and then replaces the pixmap.
 */
#include "KxQUtils.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <cmath>

namespace KxWm4
{
namespace QUtils
{

QString ConcatPath(const QString& rkA, const QString& rkB)
{
    if (rkA.isEmpty() || rkB.isEmpty())
    {
        // Example: ("", "b") gives "b" and ("a", "") gives "a", with no stray slash.
        return rkA + rkB;
    }
    return rkA + QLatin1Char('/') + rkB;
}

void ShowMessageBox(const QString& rkText, QMessageBox::Icon eIcon,
    const QString& rkTitle, QIcon* pkWindowIcon, const QString* pkOkText)
{
    QMessageBox kBox;
    kBox.setText(rkText);
    kBox.setIcon(eIcon);
    kBox.setWindowTitle(rkTitle);
    if (pkWindowIcon)
    {
        kBox.setWindowIcon(*pkWindowIcon);
    }
    if (pkOkText)
    {
        // Only the label of the box's own OK button changes; without pkOkText the box shows its
        // default button.
        QPushButton* pkOk = kBox.addButton(QMessageBox::Ok);
        pkOk->setText(*pkOkText);
    }
    kBox.exec();
}

void CleanStackedWidget(QStackedWidget* pkWidget)
{
    if (!pkWidget)
    {
        return;
    }
    // Always index 0: each removal shifts the remaining pages down, so the loop ends once count
    // reaches 0.
    while (pkWidget->count() > 0)
    {
        pkWidget->removeWidget(pkWidget->widget(0));
    }
}

namespace
{
// (int)(c * 255.0) kept to its low 8 bits; values no int can hold give 0.
unsigned char ChannelByte(float fChannel)
{
    // Example: 1.0 gives 255, 0.5 gives 127 after truncation, and 2.0 gives 510, whose low byte is
    // 254.
    const double dValue = (double)fChannel * 255.0;
    // Converting NaN, infinity or a value beyond int range to int is undefined, hence the early 0.
    if (!std::isfinite(dValue) || std::fabs(dValue) >= 2147483647.0)
    {
        return 0;
    }
    // Going through unsigned int keeps negative values defined: -1.0 gives -255, whose low byte is
    // 1.
    return (unsigned char)((unsigned int)(int)dValue & 0xFFu);
}

void PaintSquare(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, int iHalf, const Wm4::ColorRGBA& rkColor)
{
    if (!aucData || iHalf < 0)
    {
        return;
    }
    // 64-bit bounds keep x - half and x + half from overflowing int; a square lying wholly outside
    // gives x0 > x1 or y0 > y1, and the loops then do nothing.
    const long long llX0 = std::max(0LL, (long long)iX - iHalf);
    const long long llX1 = std::min((long long)iWidth - 1, (long long)iX + iHalf);
    const long long llY0 = std::max(0LL, (long long)iY - iHalf);
    const long long llY1 = std::min((long long)iHeight - 1, (long long)iY + iHalf);
    for (long long y = llY0; y <= llY1; ++y)
    {
        for (long long x = llX0; x <= llX1; ++x)
        {
            SetPixel(aucData, iWidth, iHeight, iBytesPerPixel, (int)x, (int)y, rkColor);
        }
    }
}
}

void SetPixel(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor)
{
    if (!aucData || iBytesPerPixel < 1 || iX < 0 || iX >= iWidth || iY < 0 || iY >= iHeight)
    {
        return;
    }
    unsigned char* aucPixel =
        aucData + ((size_t)iY * (size_t)iWidth + (size_t)iX) * (size_t)iBytesPerPixel;
    // A buffer with more than four bytes per pixel keeps its extra bytes untouched, since the
    // colour has only four channels.
    const int iBytes = std::min(iBytesPerPixel, 4);
    for (int i = 0; i < iBytes; ++i)
    {
        aucPixel[i] = ChannelByte(rkColor[i]);
    }
}

void SetTexel(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, const Wm4::ColorRGBA& rkColor, int iRadius)
{
    PaintSquare(aucData, iWidth, iHeight, iBytesPerPixel, iX, iY, iRadius, rkColor);
}

void SetRectPixels(unsigned char* aucData, int iWidth, int iHeight, int iBytesPerPixel,
    int iX, int iY, int iSize, const Wm4::ColorRGBA& rkColor)
{
    // Integer division truncates toward zero, so size -1 gives half 0 and paints one pixel, while
    // size -2 or below gives a negative half that PaintSquare refuses.
    PaintSquare(aucData, iWidth, iHeight, iBytesPerPixel, iX, iY, iSize / 2, rkColor);
}

void SetTexel(QPixmap& rkPixmap, int iX, int iY, unsigned int uiRgb, int iRadius)
{
    QImage kImage = rkPixmap.toImage();
    // setPixelColor premultiplies where the image format asks for it.
    const QColor kColor = QColor::fromRgba(uiRgb);
    // 64-bit bounds: a large radius or position must not wrap around.
    const long long llX0 = std::max(0LL, (long long)iX - iRadius);
    // A negative radius makes x0 exceed x1, so nothing is painted.
    const long long llX1 = std::min((long long)kImage.width() - 1, (long long)iX + iRadius);
    const long long llY0 = std::max(0LL, (long long)iY - iRadius);
    const long long llY1 = std::min((long long)kImage.height() - 1, (long long)iY + iRadius);
    for (long long y = llY0; y <= llY1; ++y)
    {
        for (long long x = llX0; x <= llX1; ++x)
        {
            kImage.setPixelColor((int)x, (int)y, kColor);
        }
    }
    // Runs even when nothing was painted, rebuilding the pixmap from its own image.
    rkPixmap = QPixmap::fromImage(kImage);
}

void SetTexel(QPixmap& rkPixmap, const QPoint& rkPoint, unsigned int uiRgb, int iRadius)
{
    SetTexel(rkPixmap, rkPoint.x(), rkPoint.y(), uiRgb, iRadius);
}

}
}
