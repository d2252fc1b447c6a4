/*
 * Checks the QUtils helpers: joining paths, painting square texels onto a pixmap and into raw byte
 * buffers, emptying a stacked widget, and showing a modal message box. The pixel tests give each
 * expected result as a string with one character per pixel, row by row, and compare every pixel
 * against it. The raw-buffer tests run each case at 4, 3 and 1 bytes per pixel and check that
 * nothing is written past the image.
 */
#include "KxQUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <climits>

using namespace KxWm4;

TEST(QUtils, ConcatPath)
{
    struct Case
    {
        const char* acA;
        const char* acB;
        const char* acResult;
    };
    // The cases show that one '/' is added between two non-empty parts even when either part
    // already has a slash. A backslash counts as an ordinary character, and an empty part yields
    // the other part unchanged.
    const Case akCases[] =
    {
        { "a", "", "a" },
        { "", "b", "b" },
        { "", "", "" },
        { "a", "b", "a/b" },
        { "a/", "b", "a//b" },
        { "/", "b", "//b" },
        { "E:/P", "data/kxof", "E:/P/data/kxof" },
        { "C:\\x", "y", "C:\\x/y" },
        { "a", "/b", "a//b" },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(std::string(rkCase.acA) + " + " + rkCase.acB);
        EXPECT_EQ(QUtils::ConcatPath(QString::fromLatin1(rkCase.acA),
            QString::fromLatin1(rkCase.acB)).toStdString(), rkCase.acResult);
    }
}

TEST(QUtils, SetTexelOnPixmapPaintsTheClippedSquare)
{
    struct Case
    {
        int iX, iY, iRadius;
        bool bPoint;             // through the QPoint overload
        const char* acExpected;  // rows top to bottom, 'x' painted
    };
    // A radius r paints the square from x - r to x + r and from y - r to y + r, clipped to the 5 x
    // 4 image. For example, (4, 3) with radius 2 spans columns 2 to 6 and rows 1 to 5, and only
    // columns 2 to 4 and rows 1 to 3 remain. The INT_MAX and INT_MIN cases expect bounds that do
    // not wrap around.
    const Case akCases[] =
    {
        { 2, 1, 0, false, "....." "..x.." "....." "....." },
        { 2, 1, 1, true, ".xxx." ".xxx." ".xxx." "....." },
        { 0, 0, 1, false, "xx..." "xx..." "....." "....." },
        { 4, 3, 2, false, "....." "..xxx" "..xxx" "..xxx" },
        { 9, 9, 1, false, "....." "....." "....." "....." },
        { -1, 1, 1, true, "x...." "x...." "x...." "....." },
        { 2, 1, INT_MAX, false, "xxxxx" "xxxxx" "xxxxx" "xxxxx" },
        { INT_MAX, INT_MIN, 1, false, "....." "....." "....." "....." },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acExpected);
        // A black RGB32 image reads back as 0xFF000000, so any pixel still equal to that was left
        // alone.
        QImage kBlack(5, 4, QImage::Format_RGB32);
        kBlack.fill(Qt::black);
        QPixmap kPixmap = QPixmap::fromImage(kBlack);
        if (rkCase.bPoint)
        {
            QUtils::SetTexel(kPixmap, QPoint(rkCase.iX, rkCase.iY), 0xFFFF0000u, rkCase.iRadius);
        }
        else
        {
            QUtils::SetTexel(kPixmap, rkCase.iX, rkCase.iY, 0xFFFF0000u, rkCase.iRadius);
        }
        const QImage kResult = kPixmap.toImage();
        ASSERT_EQ(kResult.size(), QSize(5, 4));
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 5; ++x)
            {
                const bool bPainted = rkCase.acExpected[y * 5 + x] == 'x';
                EXPECT_EQ(kResult.pixel(x, y), bPainted ? 0xFFFF0000u : 0xFF000000u)
                    << "pixel " << x << "," << y;
            }
        }
    }
}

TEST(QUtils, CleanStackedWidgetRemovesWithoutDeleting)
{
    QStackedWidget kStack;
    QPointer<QLabel> spkFirst = new QLabel(QStringLiteral("1"));
    QPointer<QLabel> spkSecond = new QLabel(QStringLiteral("2"));
    kStack.addWidget(spkFirst);
    kStack.addWidget(spkSecond);
    // QPointer turns null when its widget is deleted, so the checks below show the widgets were
    // only removed from the stack.
    QUtils::CleanStackedWidget(&kStack);
    EXPECT_EQ(kStack.count(), 0);
    ASSERT_FALSE(spkFirst.isNull());
    ASSERT_FALSE(spkSecond.isNull());
    delete spkFirst;
    delete spkSecond;
    // A null stack must be accepted without a crash.
    QUtils::CleanStackedWidget(nullptr);
}

TEST(QUtils, ShowMessageBoxIsModalWithTheGivenTexts)
{
    QString kSeenText, kSeenTitle, kSeenButton;
    bool bModal = false;
    int iButtons = -1;
    // The zero-delay timer fires only once an event loop runs, and here that is the loop of the
    // modal box opened by ShowMessageBox, so the lambda finds that box as the active modal widget.
    QTimer::singleShot(0, [&]() {
        QMessageBox* pkBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(pkBox, nullptr);
        kSeenText = pkBox->text();
        kSeenTitle = pkBox->windowTitle();
        bModal = pkBox->isModal();
        iButtons = pkBox->buttons().size();
        if (!pkBox->buttons().isEmpty())
        {
            kSeenButton = pkBox->buttons().first()->text();
        }
        // Accepting closes the box, which lets ShowMessageBox return to the checks below.
        pkBox->accept();
    });
    const QString kOk = QStringLiteral("Continue");
    QUtils::ShowMessageBox(QStringLiteral("Body"), QMessageBox::Warning,
        QStringLiteral("Title"), nullptr, &kOk);
    EXPECT_EQ(kSeenText, QStringLiteral("Body"));
    EXPECT_EQ(kSeenTitle, QStringLiteral("Title"));
    EXPECT_TRUE(bModal);
    EXPECT_EQ(iButtons, 1);
    EXPECT_EQ(kSeenButton, kOk);
}

namespace
{
// A 4 x 3 buffer with a guard zone after it, filled with 0xEE.
struct Buffer
{
    // The 8 guard bytes after the 4 x 3 pixels catch any write past the end.
    explicit Buffer(int iBytesPerPixel)
        : m_iBpp(iBytesPerPixel), m_kBytes(4 * 3 * iBytesPerPixel + 8, (char)0xEE)
    {
    }

    unsigned char* Data() { return reinterpret_cast<unsigned char*>(m_kBytes.data()); }

    // 'x' where the pixel's first byte changed.
    std::string Painted() const
    {
        std::string kMap;
        for (int i = 0; i < 12; ++i)
        {
            // Only the first byte of each pixel is checked. The test colour's red of 1.0 becomes
            // 255, which differs from the 0xEE fill, so a written pixel always shows.
            kMap += (unsigned char)m_kBytes[i * m_iBpp] != 0xEE ? 'x' : '.';
        }
        return kMap;
    }

    bool GuardIntact() const
    {
        for (int i = 4 * 3 * m_iBpp; i < m_kBytes.size(); ++i)
        {
            if ((unsigned char)m_kBytes[i] != 0xEE)
            {
                return false;
            }
        }
        return true;
    }

    int m_iBpp;
    QByteArray m_kBytes;
};
}

TEST(QUtils, RawPixelWritesStayInsideTheImage)
{
    const Wm4::ColorRGBA kColor(1.0f, 0.5f, 0.0f, 0.25f);
    struct Case
    {
        const char* acWhat;
        int iKind;  // 0 SetPixel, 1 SetTexel (radius), 2 SetRectPixels (size)
        int iX, iY, iArg;
        const char* acPainted;  // 4 x 3, rows from the first in memory
    };
    // Rect sizes 0 and 1 paint one pixel, and sizes 2 and 3 paint a 3 x 3 block, which matches a
    // half-width of size / 2 around (x, y). Size 4 at (3, 2) spans columns 1 to 5 and rows 0 to 4,
    // clipped to columns 1 to 3 and rows 0 to 2.
    const Case akCases[] =
    {
        { "pixel", 0, 1, 1, 0, "....." "x......" },
        { "pixel past the right edge", 0, 4, 0, 0, "............" },
        { "pixel below the last row", 0, 0, 3, 0, "............" },
        { "negative pixel", 0, -1, 0, 0, "............" },
        { "texel radius 0", 1, 3, 2, 0, "..........." "x" },
        { "texel radius 1 clipped", 1, 0, 0, 1, "xx..xx......" },
        { "texel radius 1 at the last pixel", 1, 3, 2, 1, "......xx..xx" },
        { "texel far outside", 1, 10, 10, 2, "............" },
        { "texel of the largest radius", 1, 1, 1, INT_MAX, "xxxxxxxxxxxx" },
        { "texel at the largest position", 1, INT_MAX, INT_MAX, 1, "............" },
        { "rect size 0", 2, 1, 1, 0, ".....x......" },
        { "rect size 1", 2, 1, 1, 1, ".....x......" },
        { "rect size 2", 2, 1, 1, 2, "xxx.xxx.xxx." },
        { "rect size 3", 2, 1, 1, 3, "xxx.xxx.xxx." },
        { "rect size 4 clipped", 2, 3, 2, 4, ".xxx.xxx.xxx" },
    };
    // Running at 4, 3 and 1 bytes per pixel changes the stride, so the pixel offsets and the guard
    // check are tested at each.
    for (int iBpp : { 4, 3, 1 })
    {
        for (const Case& rkCase : akCases)
        {
            SCOPED_TRACE(std::string(rkCase.acWhat) + ", bytes per pixel " + std::to_string(iBpp));
            Buffer kBuffer(iBpp);
            switch (rkCase.iKind)
            {
            case 0:
                QUtils::SetPixel(kBuffer.Data(), 4, 3, iBpp, rkCase.iX, rkCase.iY, kColor);
                break;
            case 1:
                QUtils::SetTexel(kBuffer.Data(), 4, 3, iBpp, rkCase.iX, rkCase.iY, kColor,
                    rkCase.iArg);
                break;
            default:
                QUtils::SetRectPixels(kBuffer.Data(), 4, 3, iBpp, rkCase.iX, rkCase.iY,
                    rkCase.iArg, kColor);
                break;
            }
            EXPECT_EQ(kBuffer.Painted(), rkCase.acPainted);
            EXPECT_TRUE(kBuffer.GuardIntact());
        }
    }
}

TEST(QUtils, RawPixelBytes)
{
    struct Case
    {
        Wm4::ColorRGBA kColor;
        unsigned char aucBytes[4];
    };
    // Each channel becomes its value times 255, truncated: 0.5 gives 127.5 and so 127, and 0.25
    // gives 63.75 and so 63. In the third case 2.0 gives 510, whose low byte is 254; -0.5 gives
    // -127, whose low byte is 129; and 1.5 gives 382, whose low byte is 126.
    const Case akCases[] =
    {
        { Wm4::ColorRGBA(1.0f, 0.5f, 0.0f, 0.25f), { 255, 127, 0, 63 } },
        { Wm4::ColorRGBA(0.999f, 0.004f, 1.0f, 1.0f), { 254, 1, 255, 255 } },
        // Outside 0 to 1: the low 8 bits of the truncated value.
        { Wm4::ColorRGBA(2.0f, -0.5f, 1.5f, 0.0f), { 254, 129, 126, 0 } },
    };
    for (const Case& rkCase : akCases)
    {
        unsigned char aucPixel[6] = { 9, 9, 9, 9, 9, 9 };
        QUtils::SetPixel(aucPixel, 1, 1, 4, 0, 0, rkCase.kColor);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(aucPixel[i], rkCase.aucBytes[i]) << "byte " << i;
        }
        // The byte after the fourth is still 9, so a 4-byte pixel writes exactly four bytes.
        EXPECT_EQ(aucPixel[4], 9);
        // Three bytes per pixel: R, G, B only.
        unsigned char aucRgb[4] = { 9, 9, 9, 9 };
        QUtils::SetPixel(aucRgb, 1, 1, 3, 0, 0, rkCase.kColor);
        EXPECT_EQ(aucRgb[2], rkCase.aucBytes[2]);
        EXPECT_EQ(aucRgb[3], 9);
    }
    // A null buffer and an empty pixel size write nothing (and do not crash).
    QUtils::SetPixel(nullptr, 4, 3, 4, 0, 0, Wm4::ColorRGBA::WHITE);
    QUtils::SetRectPixels(nullptr, 4, 3, 4, 0, 0, 3, Wm4::ColorRGBA::WHITE);
    unsigned char ucByte = 9;
    QUtils::SetPixel(&ucByte, 1, 1, 0, 0, 0, Wm4::ColorRGBA::WHITE);
    EXPECT_EQ(ucByte, 9);
}
