/*
 * Tests the conversions between Qt pictures and the engine's Wm4::Image through QImageW::ToImage
 * and QPixmapW. ToImage keeps Qt's byte order and stores rows bottom first. QPixmapW::Convert
 * turns them back, and its bgr flag says whether the bytes are already in Qt order. The fixture
 * starts and stops the engine for each case, so the log handler exists and refusals can be checked
 * by their last logged message. A final test without the fixture checks the same refusals when no
 * log handler exists.
 */
#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxQImageW.h"
#include "KxQPixmapW.h"
#include "Wm4Image.h"
#include "Wm4Main.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <cstring>

using namespace KxWm4;

namespace
{
// The engine runs for each case (logger and image codec).
class ImageConversion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Wm4::Main::Initialize();
        ASSERT_NE(LogHandler::Get(), nullptr);
    }

    void TearDown() override
    {
        Wm4::Main::Terminate();
    }

    // A 3 x 2 picture whose pixels all differ: (x, y) -> r = 10x + 1,
    // g = 10y + 2, b = 100 + x + y, a as given (255 for opaque formats).
    static QImage Picture(QImage::Format eFormat, int iAlpha = 255)
    {
        // Built as ARGB32 and then converted, so every format starts from the same colours. For
        // example, pixel (2, 1) is r 21, g 12, b 103.
        QImage kImage(3, 2, QImage::Format_ARGB32);
        for (int y = 0; y < 2; ++y)
        {
            for (int x = 0; x < 3; ++x)
            {
                kImage.setPixel(x, y, qRgba(10 * x + 1, 10 * y + 2, 100 + x + y, iAlpha));
            }
        }
        return kImage.convertToFormat(eFormat);
    }

    // Pixmaps store translucent colours premultiplied, which may round a
    // channel by one.
    static void ExpectNear(QRgb uiSeen, QRgb uiWanted)
    {
        EXPECT_NEAR(qRed(uiSeen), qRed(uiWanted), 1);
        EXPECT_NEAR(qGreen(uiSeen), qGreen(uiWanted), 1);
        EXPECT_NEAR(qBlue(uiSeen), qBlue(uiWanted), 1);
        EXPECT_EQ(qAlpha(uiSeen), qAlpha(uiWanted));
    }

    // The list must hold width × height × bytes-per-pixel bytes for the format, since only the
    // list decides how many bytes are copied in.
    static Wm4::Image* MakeImage(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight,
        std::initializer_list<int> kBytes)
    {
        unsigned char* aucData = new unsigned char[kBytes.size()];
        int i = 0;
        for (int iByte : kBytes)
        {
            aucData[i++] = (unsigned char)iByte;
        }
        return new Wm4::Image(eFormat, iWidth, iHeight, aucData, "test");
    }
};
}

TEST_F(ImageConversion, ToImageTakesThreeFormats)
{
    struct Case
    {
        QImage::Format eFormat;
        Wm4::Image::FormatMode eEngine;
        int iBpp;
        int iAlpha;
    };
    const Case akCases[] =
    {
        { QImage::Format_RGB32, Wm4::Image::IT_RGBA8888, 4, 255 },
        { QImage::Format_ARGB32, Wm4::Image::IT_RGBA8888, 4, 77 },
        { QImage::Format_RGB888, Wm4::Image::IT_RGB888, 3, 255 },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.eFormat);
        const QImage kPicture = Picture(rkCase.eFormat, rkCase.iAlpha);
        Wm4::Pointer<Wm4::Image> spkImage = QImageW::ToImage(kPicture);
        ASSERT_NE(spkImage, nullptr);
        EXPECT_EQ(spkImage->GetFormat(), rkCase.eEngine);
        EXPECT_EQ(spkImage->GetWidth(), 3);
        EXPECT_EQ(spkImage->GetHeight(), 2);
        // rfind from position 0 answers 0 only when the name starts with the text, so this is a
        // prefix check.
        EXPECT_EQ(std::string(spkImage->GetName()).rfind("QImageWtoImage", 0), 0u)
            << spkImage->GetName();
        const unsigned char* aucData = spkImage->GetData();
        for (int iRow = 0; iRow < 2; ++iRow)
        {
            // The engine's first row is the picture's last.
            const int y = 1 - iRow;
            for (int x = 0; x < 3; ++x)
            {
                // Row-major with three pixels a row. For example, engine row 0, x 2, at 4 bytes a
                // pixel starts at byte (0 × 3 + 2) × 4 = 8.
                const unsigned char* aucPixel = aucData + (iRow * 3 + x) * rkCase.iBpp;
                const int r = 10 * x + 1, g = 10 * y + 2, b = 100 + x + y;
                if (rkCase.iBpp == 4)
                {
                    // Qt's memory order: B, G, R, A.
                    EXPECT_EQ(aucPixel[0], b);
                    EXPECT_EQ(aucPixel[1], g);
                    EXPECT_EQ(aucPixel[2], r);
                    // ARGB32 keeps its straight alpha of 77, and RGB32 is stored as opaque 255.
                    EXPECT_EQ(aucPixel[3], rkCase.iAlpha);
                }
                else
                {
                    EXPECT_EQ(aucPixel[0], r);
                    EXPECT_EQ(aucPixel[1], g);
                    EXPECT_EQ(aucPixel[2], b);
                }
            }
        }
    }
}

TEST_F(ImageConversion, ToImageRefusals)
{
    // A null picture, an indexed picture and a premultiplied picture all give no image.
    EXPECT_EQ(QImageW::ToImage(QImage()), nullptr);
    LogHandler::Get()->Flush(-1);
    const QImage kIndexed = Picture(QImage::Format_Indexed8);
    EXPECT_EQ(QImageW::ToImage(kIndexed), nullptr);
    EXPECT_EQ(LogHandler::Get()->GetLastLog(3), "QImage to Image: format not yet supported.");
    EXPECT_EQ(QImageW::ToImage(Picture(QImage::Format_ARGB32_Premultiplied)), nullptr);
}

TEST_F(ImageConversion, ConvertByFormatAndByteOrder)
{
    struct Case
    {
        const char* acWhat;
        Wm4::Image::FormatMode eFormat;
        bool bBgr;
        // With a 1 × 2 image the first pixel is the bottom one, so it must come back as the
        // pixmap's row 1.
        std::initializer_list<int> kPixels;  // two pixels, bottom row first
        QRgb auiTop;                        // the pixmap's first row
        QRgb auiBottom;
    };
    const Case akCases[] =
    {
        { "RGBA", Wm4::Image::IT_RGBA8888, false,
            { 10, 20, 30, 255, 40, 50, 60, 255 }, qRgba(40, 50, 60, 255), qRgba(10, 20, 30, 255) },
        { "RGBA already in Qt order", Wm4::Image::IT_RGBA8888, true,
            { 30, 20, 10, 255, 60, 50, 40, 255 }, qRgba(40, 50, 60, 255), qRgba(10, 20, 30, 255) },
        { "RGB made opaque", Wm4::Image::IT_RGB888, false,
            { 10, 20, 30, 40, 50, 60 }, qRgba(40, 50, 60, 255), qRgba(10, 20, 30, 255) },
        { "RGB already in Qt order", Wm4::Image::IT_RGB888, true,
            { 30, 20, 10, 60, 50, 40 }, qRgba(40, 50, 60, 255), qRgba(10, 20, 30, 255) },
        { "straight alpha kept", Wm4::Image::IT_RGBA8888, false,
            { 200, 100, 50, 128, 0, 0, 0, 0 }, qRgba(0, 0, 0, 0), qRgba(200, 100, 50, 128) },
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        Wm4::Pointer<Wm4::Image> spkImage = MakeImage(rkCase.eFormat, 1, 2, rkCase.kPixels);
        const QImage kResult = QPixmapW::Convert(spkImage, rkCase.bBgr).toImage()
            .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(kResult.size(), QSize(1, 2));
        ExpectNear(kResult.pixel(0, 0), rkCase.auiTop);
        ExpectNear(kResult.pixel(0, 1), rkCase.auiBottom);
        // The same through the constructor.
        const QImage kViaPixmap = QPixmapW(spkImage, rkCase.bBgr).toImage()
            .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(kViaPixmap, kResult);
    }

    EXPECT_TRUE(QPixmapW::Convert(Wm4::Pointer<Wm4::Image>(), false).isNull());

    LogHandler::Get()->Flush(-1);
    // A depth format has no colour conversion: the result keeps the 2 × 1 size but every pixel is
    // opaque white, and a level-2 message is logged.
    Wm4::Pointer<Wm4::Image> spkDepth = MakeImage(Wm4::Image::IT_DEPTH16, 2, 1, { 1, 2, 3, 4 });
    const QImage kWhite = QPixmapW::Convert(spkDepth, false).toImage()
        .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(kWhite.size(), QSize(2, 1));
    EXPECT_EQ(kWhite.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(kWhite.pixel(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(LogHandler::Get()->GetLastLog(2),
        "can not convert image into qimage - unsupported image format");
}

TEST_F(ImageConversion, RoundTripThroughTheEngine)
{
    for (QImage::Format eFormat : { QImage::Format_RGB32, QImage::Format_ARGB32 })
    {
        SCOPED_TRACE(eFormat);
        const QImage kPicture = Picture(eFormat, eFormat == QImage::Format_ARGB32 ? 90 : 255)
            .convertToFormat(QImage::Format_ARGB32);
        Wm4::Pointer<Wm4::Image> spkImage = QImageW::ToImage(kPicture);
        ASSERT_NE(spkImage, nullptr);
        // bgr is true because ToImage kept Qt's byte order. Alpha 90 checks that a translucent
        // colour survives both directions within one per channel.
        const QImage kBack = QPixmapW::Convert(spkImage, true).toImage()
            .convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(kBack.size(), kPicture.size());
        for (int y = 0; y < 2; ++y)
        {
            for (int x = 0; x < 3; ++x)
            {
                ExpectNear(kBack.pixel(x, y), kPicture.pixel(x, y));
            }
        }
    }
}

TEST_F(ImageConversion, PixmapLoadsQtAndEngineFilesAndFallsBack)
{
    QTemporaryDir kDir;
    ASSERT_TRUE(kDir.isValid());

    // A file Qt reads itself.
    const QString kPng = kDir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(Picture(QImage::Format_RGB32).save(kPng));
    QPixmapW kFromPng;
    EXPECT_TRUE(kFromPng.Load(kPng));
    // A format Qt reads itself must load with no change to any pixel.
    EXPECT_EQ(kFromPng.toImage().convertToFormat(QImage::Format_RGB32),
        Picture(QImage::Format_RGB32));

    // An engine image file that only the codec reads: R, G, B bytes, so
    // bgr false puts them in order.
    const QString kKxif = kDir.filePath(QStringLiteral("e.kxif"));
    Wm4::Pointer<Wm4::Image> spkImage =
        MakeImage(Wm4::Image::IT_RGB888, 1, 2, { 10, 20, 30, 40, 50, 60 });
    ASSERT_TRUE(spkImage->SaveKXIF(kKxif.toStdString()));
    const QPixmapW kFromKxif(kKxif);
    ASSERT_FALSE(kFromKxif.isNull());
    const QImage kKxifImage = kFromKxif.toImage().convertToFormat(QImage::Format_ARGB32);
    // The top pixel is the file's second pixel, because the engine stores rows bottom first.
    EXPECT_EQ(kKxifImage.pixel(0, 0), qRgba(40, 50, 60, 255));
    EXPECT_EQ(kKxifImage.pixel(0, 1), qRgba(10, 20, 30, 255));

    // Nobody reads it: the codec's fallback image, and Load still answers true.
    const QString kJunk = kDir.filePath(QStringLiteral("junk.png"));
    QFile kFile(kJunk);
    ASSERT_TRUE(kFile.open(QIODevice::WriteOnly));
    kFile.write("not an image");
    kFile.close();
    QPixmapW kFallback;
    EXPECT_TRUE(kFallback.Load(kJunk));
    // The size check expects the fallback to be the codec's DEFAUT image.
    const Wm4::Image* pkDefault = ImageCodec::DEFAUT;
    ASSERT_NE(pkDefault, nullptr);
    EXPECT_EQ(kFallback.size(), QSize(pkDefault->GetWidth(), pkDefault->GetHeight()));
    const QPixmap kPlain = kFallback;  // used as a plain QPixmap
    EXPECT_EQ(kPlain.size(), kFallback.size());
}

TEST(ImageConversionWithoutEngine, RefusalsNeedNoLogger)
{
    // Before the engine starts there is no log handler; the refusals are
    // still plain results.
    ASSERT_EQ(LogHandler::Get(), nullptr);
    QImage kIndexed(2, 2, QImage::Format_Indexed8);
    kIndexed.setColorCount(1);
    kIndexed.fill(0);
    EXPECT_EQ(QImageW::ToImage(kIndexed), nullptr);
    unsigned char* aucData = new unsigned char[4] { 1, 2, 3, 4 };
    Wm4::Pointer<Wm4::Image> spkDepth = new Wm4::Image(Wm4::Image::IT_DEPTH16, 2, 1, aucData,
        "depth");
    // The depth image still gives a pixmap of its own 2 × 1 size.
    EXPECT_EQ(QPixmapW::Convert(spkDepth, false).size(), QSize(2, 1));
}
