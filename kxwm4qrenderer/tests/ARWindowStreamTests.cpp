// What the AR window shows of streams that do not match its settings: a
// file whose frames are smaller or larger than the whole-frame texture
// (files keep their own size, cameras may deliver another one than asked),
// a file that ends, and the frames it repeats there.
#include "KxARWindow.h"

#include "ARWindowTestSupport.h"
#include "CaptureTestSupport.h"
#include "KxARFilter.h"
#include "Wm4System.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace ARWindowTesting;

namespace
{

// A photograph (BGR, top row first) at the given size.
cv::Mat Photograph(int iWidth, int iHeight)
{
    QImage kPhoto(QStringLiteral(KX_TEST_DATA_DIR "/coffee-160x120.jpg"));
    if (kPhoto.isNull())
        return cv::Mat();
    kPhoto = kPhoto.convertToFormat(QImage::Format_RGB888);
    cv::Mat kRgb(kPhoto.height(), kPhoto.width(), CV_8UC3, kPhoto.bits(),
        (size_t)kPhoto.bytesPerLine());
    cv::Mat kBgr, kSized;
    cv::cvtColor(kRgb, kBgr, cv::COLOR_RGB2BGR);
    cv::resize(kBgr, kSized, cv::Size(iWidth, iHeight), 0, 0, cv::INTER_LINEAR);
    return kSized;
}

// A clip of the photograph, the same picture in every frame; the picture
// as the decoder gives it back (BGR, top row first), empty on failure.
cv::Mat WritePhotoClip(const std::string& rkPath, int iWidth, int iHeight, int iFrames)
{
    const cv::Mat kPhoto = Photograph(iWidth, iHeight);
    if (kPhoto.empty())
        return cv::Mat();
    {
        cv::VideoWriter kWriter(rkPath, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 25.0,
            cv::Size(iWidth, iHeight), true);
        if (!kWriter.isOpened())
            return cv::Mat();
        for (int i = 0; i < iFrames; i++)
            kWriter.write(kPhoto);
    }
    cv::VideoCapture kReader(rkPath, cv::CAP_FFMPEG);
    cv::Mat kDecoded;
    if (!kReader.read(kDecoded))
        return cv::Mat();
    return kDecoded;
}

// Hands every frame on in a copy whose last byte is followed by an
// unreadable page: reading one byte past the frame ends the process.
class GuardedFrames : public KxWm4::ARFilter
{
public:
    ~GuardedFrames() override { Unmap(); }
    unsigned char* Process(const KxWm4::ARStream& rkStream, unsigned char* pucFrame) override
    {
        const size_t uiBytes = (size_t)rkStream.GetWidth() * (size_t)rkStream.GetHeight()
            * (size_t)rkStream.GetNbChannels();
        if (uiBytes != m_uiFrame)
        {
            Unmap();
            const size_t uiPage = (size_t)sysconf(_SC_PAGESIZE);
            m_uiMapped = (uiBytes + uiPage - 1) / uiPage * uiPage + uiPage;
            void* pvMap = mmap(nullptr, m_uiMapped, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pvMap == MAP_FAILED)
            {
                m_uiMapped = 0;
                return nullptr;
            }
            m_pucMap = (unsigned char*)pvMap;
            mprotect(m_pucMap + m_uiMapped - uiPage, uiPage, PROT_NONE);
            m_uiFrame = uiBytes;
            m_pucCopy = m_pucMap + m_uiMapped - uiPage - uiBytes;
        }
        std::memcpy(m_pucCopy, pucFrame, uiBytes);
        Frames++;
        return m_pucCopy;
    }
    bool OnOpen(const KxWm4::ARStream&) override { return true; }
    void OnClose(const KxWm4::ARStream&) override {}

    int Frames = 0;

private:
    void Unmap()
    {
        if (m_pucMap)
            munmap(m_pucMap, m_uiMapped);
        m_pucMap = m_pucCopy = nullptr;
        m_uiMapped = m_uiFrame = 0;
    }

    unsigned char* m_pucMap = nullptr;
    unsigned char* m_pucCopy = nullptr;
    size_t m_uiMapped = 0;
    size_t m_uiFrame = 0;
};

// Mean difference of the colour channels between the picture on screen and
// the expected one (BGR, top row first), over the rectangle.
double MeanDifference(const QImage& rkScreen, const cv::Mat& rkExpected, const cv::Rect& rkArea)
{
    double dSum = 0.0;
    for (int y = rkArea.y; y < rkArea.y + rkArea.height; y++)
        for (int x = rkArea.x; x < rkArea.x + rkArea.width; x++)
        {
            const QRgb uiPixel = rkScreen.pixel(x, y);
            const cv::Vec3b& rkBgr = rkExpected.at<cv::Vec3b>(y, x);
            dSum += std::abs(qBlue(uiPixel) - rkBgr[0]) + std::abs(qGreen(uiPixel) - rkBgr[1])
                + std::abs(qRed(uiPixel) - rkBgr[2]);
        }
    return dSum / (3.0 * rkArea.area());
}

class ARWindowStream : public ::testing::Test
{
protected:
    void SetUp() override { Wm4::System::InsertDirectory(WM4_TEST_WMSP_DIR); }
    void TearDown() override { Wm4::System::RemoveDirectory(WM4_TEST_WMSP_DIR); }

    CaptureTest::TempFolder m_kFolder;
    CaptureTest::ScopedLog m_kLog;
};

}

TEST_F(ARWindowStream, WholeFrameShowsFramesOfAnotherSizeCentred)
{
    // The window shows the texture one texel per pixel (stretched over a
    // window of its own size). A frame of another size is never read past
    // its end (an unreadable page follows it) and is shown centred: a
    // smaller one in a black frame, a larger one cropped around its centre.
    const struct
    {
        const char* acName;
        int iFrameW, iFrameH;
        int iTextureW, iTextureH;
        KxWm4::ARStream::OutputFormat eFormat;
    } akCases[] = {
        {"smaller, 4 bytes a pixel", 320, 240, 640, 480, KxWm4::ARStream::RGB32},
        {"smaller, 3 bytes a pixel", 320, 240, 640, 480, KxWm4::ARStream::RGB24},
        {"larger, 4 bytes a pixel", 640, 480, 320, 240, KxWm4::ARStream::RGB32},
        {"larger, 3 bytes a pixel", 640, 480, 320, 240, KxWm4::ARStream::RGB24},
    };
    QDir().mkpath(QStringLiteral(KX_ARTEFACT_DIR));
    int iCase = 0;
    for (const auto& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acName);
        const std::string kClip = m_kFolder.File("photo-" + std::to_string(iCase) + ".avi");
        const cv::Mat kFrame = WritePhotoClip(kClip, rkCase.iFrameW, rkCase.iFrameH, 5);
        ASSERT_FALSE(kFrame.empty());
        const int iTW = rkCase.iTextureW, iTH = rkCase.iTextureH;
        // The frame's centre on the texture's centre, black around.
        cv::Mat kExpected(iTH, iTW, CV_8UC3, cv::Scalar(0, 0, 0));
        const int iDX = (rkCase.iFrameW - iTW) / 2, iDY = (rkCase.iFrameH - iTH) / 2;
        const cv::Rect kShown(std::max(0, -iDX), std::max(0, -iDY),
            std::min(iTW, rkCase.iFrameW), std::min(iTH, rkCase.iFrameH));
        kFrame(cv::Rect(kShown.x + iDX, kShown.y + iDY, kShown.width, kShown.height))
            .copyTo(kExpected(kShown));

        TestARWindow kWindow;
        kWindow.SetSettings(iTW, iTH, iTW, iTH, iTW, iTH, 0.01f, 10.0f,
            IntrinsicsFor(iTW, iTH), true);
        kWindow.EditOpenContext() =
            KxWm4::ARStream::OContext(kClip, false, true, false, rkCase.eFormat);
        GuardedFrames* pkGuard = new GuardedFrames;
        kWindow.GetStream().SetFilter(pkGuard);
        ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, iTW, iTH, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        ASSERT_TRUE(kWindow.GetStream().IsOpen());
        ASSERT_EQ(rkCase.iFrameW, kWindow.GetStream().GetWidth());
        kWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
        for (int i = 0; i < 4; i++)
            EXPECT_TRUE(Repaint(kWindow));
        EXPECT_GT(pkGuard->Frames, 0);

        const QImage kImage = GrabUntil(kWindow, [&](const QImage& rkImage)
            { return rkImage.width() == iTW && MeanDifference(rkImage, kExpected, kShown) < 4.0; });
        kImage.save(QString::fromStdString(std::string(KX_ARTEFACT_DIR "/ar-window-whole-frame-")
            + std::to_string(iCase) + ".png"));
        ASSERT_EQ(iTW, kImage.width());
        ASSERT_EQ(iTH, kImage.height());
        EXPECT_LT(MeanDifference(kImage, kExpected, kShown), 4.0);
        if (kShown.width < iTW)
        {
            // The black frame around a smaller picture.
            EXPECT_LT(MeanDifference(kImage, kExpected, cv::Rect(0, 0, iTW, kShown.y)), 2.0);
            EXPECT_LT(MeanDifference(kImage, kExpected, cv::Rect(0, 0, kShown.x, iTH)), 2.0);
        }
        // Said once for the stream, not on every frame.
        EXPECT_EQ(1, m_kLog.Log().CountAtLevel(2)) << "frames of another size";
        EXPECT_TRUE(m_kLog.Log().Contains(2, "shown centred"));
        EXPECT_EQ(0, m_kLog.Log().CountAtLevel(3));
        kWindow.hide();
        kWindow.Terminate();
        m_kLog.Log().kEntries.clear();
        iCase++;
    }
}

TEST_F(ARWindowStream, EndOfAFileIsToldOnceAndItsLastPictureStays)
{
    // A short file played without looping: its last picture stays on the
    // screen and its end is logged once however often the window repaints.
    // A looping file has no end to tell.
    ASSERT_TRUE(WriteBlockVideo(m_kFolder.File("short.avi"), 3));
    for (bool bLoop : {false, true})
    {
        SCOPED_TRACE(bLoop ? "looping" : "not looping");
        TestARWindow kWindow;
        ConfigureWindow(kWindow, m_kFolder.File("short.avi"), false, bLoop);
        ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, 320, 240, Wm4::ColorRGBA(0, 0, 0, 1),
            KxWm4::QWindowContext()));
        kWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
        // Until the last frame (number 2) has been shown, then some more.
        int iLast = -1;
        for (int i = 0; i < 200 && iLast != 2; i++)
        {
            EXPECT_TRUE(Repaint(kWindow));
            iLast = kWindow.GetStream().GetCurrentFrameNumber(nullptr);
        }
        ASSERT_EQ(2, iLast);
        for (int i = 0; i < 10; i++)
        {
            QTest::qWait(10);
            EXPECT_TRUE(Repaint(kWindow));
        }
        EXPECT_EQ(bLoop ? 0 : 1, m_kLog.Log().CountAtLevel(2));
        if (!bLoop)
        {
            EXPECT_TRUE(m_kLog.Log().Contains(2, "end of the file"));
            // The last frame's grey patch (level 18) over the blocks.
            const QImage kImage = GrabUntil(kWindow, [](const QImage& rkImage)
                { return Near(MeanAround(rkImage, 160, 11, 2), 18, 18, 18, 3); });
            EXPECT_TRUE(Near(MeanAround(kImage, 160, 11, 2), 18, 18, 18, 3));
            EXPECT_TRUE(Near(MeanAround(kImage, 20, 20), 255, 0, 0));
            EXPECT_TRUE(Near(MeanAround(kImage, 300, 220), 255, 255, 255));
        }
        kWindow.hide();
        kWindow.Terminate();
        m_kLog.Log().kEntries.clear();
    }
}

namespace
{

// Counts the frames the window hands it and the new frames UpdateStream
// reports; draws a clear screen.
class CountingDecorator : public Kx::ARWindowDecorator
{
public:
    using Kx::ARWindowDecorator::ARWindowDecorator;
    int Processed = 0, NewFrames = 0, Idles = 0;
    void ProcessStream(unsigned char*) override { Processed++; }
    void OnIdle() override
    {
        Idles++;
        if (m_rkWindow.UpdateStream())
            NewFrames++;
        Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
        pkRenderer->ClearBuffers();
        pkRenderer->DisplayBackBuffer();
    }
};

}

TEST_F(ARWindowStream, RepeatedFramesAreNotProcessedAgain)
{
    // A short file at its end gives its last frame on every repaint: the
    // decorator gets each frame once, however often the window repaints,
    // also after a renderer rebuilt at the end; the rebuilt background
    // still shows the last picture.
    ASSERT_TRUE(WriteBlockVideo(m_kFolder.File("short.avi"), 3));
    TestARWindow kWindow;
    ConfigureWindow(kWindow, m_kFolder.File("short.avi"), false, false);
    CountingDecorator kDecorator(kWindow);
    kDecorator.Start();
    ASSERT_TRUE(kWindow.Initialize("AR window", 0, 0, 320, 240, Wm4::ColorRGBA(0, 0, 0, 1),
        KxWm4::QWindowContext()));
    kWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kWindow, 5000));
    for (int i = 0; i < 200 && kWindow.GetStream().GetCurrentFrameNumber(nullptr) != 2; i++)
        EXPECT_TRUE(Repaint(kWindow));
    ASSERT_EQ(2, kWindow.GetStream().GetCurrentFrameNumber(nullptr));
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(Repaint(kWindow));
    EXPECT_GE(kDecorator.Idles, 23);
    EXPECT_EQ(3, kDecorator.Processed);
    EXPECT_EQ(3, kDecorator.NewFrames);

    kWindow.SetContext(KxWm4::QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA,
        Wm4::FrameBuffer::DT_DEPTH_16), KxWm4::QWindow::RC_RESET);
    for (int i = 0; i < 5; i++)
        EXPECT_TRUE(Repaint(kWindow));
    EXPECT_EQ(3, kDecorator.Processed);
    EXPECT_EQ(3, kDecorator.NewFrames);
    kDecorator.Stop();
    EXPECT_TRUE(Repaint(kWindow));
    // The last frame's grey patch (level 18) over the blocks.
    const QImage kImage = GrabUntil(kWindow, [](const QImage& rkImage)
        { return Near(MeanAround(rkImage, 160, 11, 2), 18, 18, 18, 3); });
    EXPECT_TRUE(Near(MeanAround(kImage, 160, 11, 2), 18, 18, 18, 3));
    EXPECT_TRUE(Near(MeanAround(kImage, 20, 20), 255, 0, 0));
    kWindow.hide();
    kWindow.Terminate();
}
