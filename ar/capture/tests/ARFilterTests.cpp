// The face filter: the frame turned top row first for the detector and
// back, the detection scale, the face kept, the circles, frames without a
// face, and where the cascade comes from. Faces are injected through the
// detector seam; the real cascade runs on blank pictures only.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "CaptureTestSupport.h"
#include "KxARFilter.h"
#include "KxARStream.h"
#include "KxCaptureGraph.h"
#include "KxCaptureSynthetic.h"
#include "SyntheticCameraTest.h"
#include "Wm4System.h"

using KxWm4::ARFilterFaceDetect;
using KxWm4::ARStream;

namespace
{
// Records what the detector is given and answers with chosen rectangles.
class InjectedFaceDetect : public ARFilterFaceDetect
{
public:
    InjectedFaceDetect(bool bScaleTo320, bool bDrawFaces, const char* acCascade = "none.xml")
        : ARFilterFaceDetect(acCascade, bScaleTo320, bDrawFaces)
    {
    }

    bool HasCascade() const { return m_pkCascade != nullptr; }

    std::vector<cv::Rect> kAnswer;
    cv::Mat kSeen;

protected:
    void DetectFaces(const cv::Mat& rkSmall, std::vector<cv::Rect>& rkFaces) override
    {
        kSeen = rkSmall.clone();
        rkFaces = kAnswer;
    }
};

// Exposes whether the cascade loaded.
class CascadeProbe : public ARFilterFaceDetect
{
public:
    using ARFilterFaceDetect::ARFilterFaceDetect;
    bool HasCascade() const { return m_pkCascade != nullptr; }
};

// A stream of the given size and format, opened on a synthetic camera, so
// the filter sees a real stream.
class FaceFilter : public CaptureTest::SyntheticCameraTest
{
protected:
    void TearDown() override
    {
        m_kStream.Close();
        SyntheticCameraTest::TearDown();
    }

    void OpenStream(int iWidth, int iHeight, ARStream::OutputFormat eFormat)
    {
        AddCamera({{iWidth, iHeight, 30.0}});
        ASSERT_TRUE(m_kStream.Open(ARStream::OContext(iWidth, iHeight, eFormat)));
    }

    // A frame of the stream's layout, bottom row first, filled with a
    // pattern that differs in every byte position of a row.
    std::vector<unsigned char> Frame() const
    {
        int iBytes = m_kStream.GetNbChannels();
        std::vector<unsigned char> kFrame(
            static_cast<size_t>(m_kStream.GetWidth()) * m_kStream.GetHeight() * iBytes);
        for (size_t i = 0; i < kFrame.size(); ++i)
        {
            kFrame[i] = static_cast<unsigned char>((i * 7 + i / 97) & 255);
        }
        return kFrame;
    }

    CaptureTest::ScopedLog m_kLog;
    ARStream m_kStream;
};

TEST_F(FaceFilter, DetectorSeesTheFrameTopRowFirstAndTheFrameComesBackUnchanged)
{
    OpenStream(320, 240, ARStream::RGB32);
    InjectedFaceDetect* pkFilter = new InjectedFaceDetect(false, false);
    m_kStream.SetFilter(pkFilter);

    // Memory row 0 (the picture's bottom) white, the rest black.
    std::vector<unsigned char> kFrame(320 * 240 * 4, 0);
    std::memset(kFrame.data(), 255, 320 * 4 * 12);
    std::vector<unsigned char> kBefore = kFrame;
    EXPECT_EQ(kFrame.data(), pkFilter->Process(m_kStream, kFrame.data()));
    EXPECT_EQ(kBefore, kFrame) << "flipped twice and nothing drawn";
    ASSERT_FALSE(pkFilter->kSeen.empty());
    // In the detector's picture the white band is at the bottom.
    EXPECT_LT(cv::mean(pkFilter->kSeen.row(0))[0], 1.0);
    EXPECT_GT(cv::mean(pkFilter->kSeen.row(pkFilter->kSeen.rows - 1))[0], 100.0);
    EXPECT_FALSE(pkFilter->GetLastInfo().bFound);
}

TEST_F(FaceFilter, DetectionScale)
{
    struct Case
    {
        int iWidth;
        int iHeight;
        bool bScaleTo320;
        int iSmallWidth;
        int iSmallHeight;
    };
    const Case akCases[] =
    {
        {640, 480, true, 246, 185},
        {640, 480, false, 492, 369},
        {320, 240, true, 246, 185},
        {160, 120, true, 123, 92},
        {800, 600, true, 246, 185},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(testing::Message() << rkCase.iWidth << "x" << rkCase.iHeight << " scale "
                                        << rkCase.bScaleTo320);
        m_kStream.Close();
        KxCapture::ClearSyntheticDevices();
        OpenStream(rkCase.iWidth, rkCase.iHeight, ARStream::RGB24);
        InjectedFaceDetect* pkFilter = new InjectedFaceDetect(rkCase.bScaleTo320, false);
        m_kStream.SetFilter(pkFilter);
        std::vector<unsigned char> kFrame = Frame();
        pkFilter->Process(m_kStream, kFrame.data());
        EXPECT_EQ(rkCase.iSmallWidth, pkFilter->kSeen.cols);
        EXPECT_EQ(rkCase.iSmallHeight, pkFilter->kSeen.rows);
        EXPECT_EQ(CV_8UC1, pkFilter->kSeen.type());
        m_kStream.SetFilter(nullptr);
    }
}

TEST_F(FaceFilter, KeepsTheLargestFaceAndTheFirstOfEqualOnes)
{
    OpenStream(640, 480, ARStream::RGB24);
    InjectedFaceDetect* pkFilter = new InjectedFaceDetect(true, false); // s = 2.6
    m_kStream.SetFilter(pkFilter);
    std::vector<unsigned char> kFrame = Frame();

    pkFilter->kAnswer = {cv::Rect(10, 20, 40, 40), cv::Rect(100, 50, 40, 40), cv::Rect(0, 0, 30, 30)};
    pkFilter->Process(m_kStream, kFrame.data());
    const ARFilterFaceDetect::FaceInfo& rkInfo = pkFilter->GetLastInfo();
    ASSERT_TRUE(rkInfo.bFound);
    EXPECT_FLOAT_EQ(26.0f, rkInfo.fX);
    EXPECT_FLOAT_EQ(52.0f, rkInfo.fY);
    EXPECT_FLOAT_EQ(104.0f, rkInfo.fWidth);
    EXPECT_FLOAT_EQ(104.0f, rkInfo.fHeight);
    EXPECT_FLOAT_EQ(78.0f, rkInfo.fCenterX);   // (10 + 20) x 2.6
    EXPECT_FLOAT_EQ(104.0f, rkInfo.fCenterY);  // (20 + 20) x 2.6
    EXPECT_FLOAT_EQ(52.0f, rkInfo.fRadius);    // 80 x 0.25 x 2.6

    // A strictly larger later face wins.
    pkFilter->kAnswer = {cv::Rect(10, 20, 40, 40), cv::Rect(100, 50, 41, 40)};
    pkFilter->Process(m_kStream, kFrame.data());
    EXPECT_FLOAT_EQ(260.0f, rkInfo.fX);
    EXPECT_FLOAT_EQ(53.0f, rkInfo.fRadius); // 81 x 0.65 = 52.65

    // No face: found is cleared, the values stay.
    pkFilter->kAnswer.clear();
    pkFilter->Process(m_kStream, kFrame.data());
    EXPECT_FALSE(rkInfo.bFound);
    EXPECT_FLOAT_EQ(260.0f, rkInfo.fX);
    EXPECT_FLOAT_EQ(53.0f, rkInfo.fRadius);
}

// An application that holds the head switches the detector off: the
// frame passes untouched, nothing is detected, none is reported, even
// with circles asked for; switched on again it detects as before.
TEST_F(FaceFilter, SwitchedOffItLooksAtNothingAndReportsNoFace)
{
    OpenStream(320, 240, ARStream::RGB32);
    InjectedFaceDetect* pkFilter = new InjectedFaceDetect(false, true);
    m_kStream.SetFilter(pkFilter);
    pkFilter->kAnswer = {cv::Rect(50, 40, 40, 40)};
    std::vector<unsigned char> kFrame = Frame();
    const std::vector<unsigned char> kBefore = kFrame;
    EXPECT_TRUE(pkFilter->IsEnabled());
    pkFilter->Process(m_kStream, kFrame.data());
    ASSERT_TRUE(pkFilter->GetLastInfo().bFound);

    pkFilter->SetEnabled(false);
    kFrame = kBefore;
    pkFilter->kSeen = cv::Mat();
    EXPECT_EQ(kFrame.data(), pkFilter->Process(m_kStream, kFrame.data()));
    EXPECT_TRUE(pkFilter->kSeen.empty()) << "the detector ran";
    EXPECT_FALSE(pkFilter->GetLastInfo().bFound);
    EXPECT_EQ(kBefore, kFrame);

    pkFilter->SetEnabled(true);
    pkFilter->Process(m_kStream, kFrame.data());
    EXPECT_FALSE(pkFilter->kSeen.empty());
    EXPECT_TRUE(pkFilter->GetLastInfo().bFound);
}

TEST_F(FaceFilter, DrawsCirclesInTheTableColoursOnlyWhenAsked)
{
    for (ARStream::OutputFormat eFormat : {ARStream::RGB24, ARStream::RGB32})
    {
        SCOPED_TRACE(ARStream::ms_acOutputFormatNames[eFormat]);
        m_kStream.Close();
        KxCapture::ClearSyntheticDevices();
        OpenStream(320, 240, eFormat);
        int iBytes = m_kStream.GetNbChannels();
        // s = 1.3: rectangle (50, 40, 40, 40) gives centre (91, 78), radius 26.
        for (bool bDraw : {false, true})
        {
            InjectedFaceDetect* pkFilter = new InjectedFaceDetect(false, bDraw);
            m_kStream.SetFilter(pkFilter);
            pkFilter->kAnswer = {cv::Rect(50, 40, 40, 40), cv::Rect(150, 100, 40, 40)};
            std::vector<unsigned char> kFrame(320 * 240 * iBytes, 0);
            std::vector<unsigned char> kBefore = kFrame;
            pkFilter->Process(m_kStream, kFrame.data());
            ASSERT_TRUE(pkFilter->GetLastInfo().bFound);
            if (!bDraw)
            {
                EXPECT_EQ(kBefore, kFrame);
                continue;
            }
            // The rightmost point of the first circle, picture row 78, lies
            // in memory row 239 - 78: colour 0 is red.
            const unsigned char* pucPixel = kFrame.data() + ((239 - 78) * 320 + 91 + 26) * iBytes;
            EXPECT_EQ(0, pucPixel[0]);
            EXPECT_EQ(0, pucPixel[1]);
            EXPECT_EQ(255, pucPixel[2]);
            // The second circle (centre (221, 156), radius 26) is orange.
            pucPixel = kFrame.data() + ((239 - 156) * 320 + 221 + 26) * iBytes;
            EXPECT_EQ(0, pucPixel[0]);
            EXPECT_EQ(128, pucPixel[1]);
            EXPECT_EQ(255, pucPixel[2]);
            // The centre stays untouched.
            pucPixel = kFrame.data() + ((239 - 78) * 320 + 91) * iBytes;
            EXPECT_EQ(0, pucPixel[2]);
        }
        m_kStream.SetFilter(nullptr);
    }
}

TEST_F(FaceFilter, RealCascadeFindsNoFaceInABlankOrPatternedFrame)
{
    OpenStream(320, 240, ARStream::RGB32);
    CascadeProbe* pkFilter = new CascadeProbe(nullptr, true, true);
    m_kStream.SetFilter(pkFilter);
    ASSERT_TRUE(pkFilter->HasCascade()) << "Debian's cascade folder is the fallback";

    std::vector<unsigned char> kBlank(320 * 240 * 4, 90);
    std::vector<unsigned char> kBefore = kBlank;
    pkFilter->Process(m_kStream, kBlank.data());
    EXPECT_FALSE(pkFilter->GetLastInfo().bFound);
    EXPECT_EQ(kBefore, kBlank);

    std::vector<unsigned char> kPattern = Frame();
    kBefore = kPattern;
    pkFilter->Process(m_kStream, kPattern.data());
    EXPECT_FALSE(pkFilter->GetLastInfo().bFound);
    EXPECT_EQ(kBefore, kPattern);

    // Through the stream: frames pass the filter and come back whole.
    const unsigned char* pucFrame = nullptr;
    for (int i = 0; i < 2000 && !pucFrame; ++i)
    {
        pucFrame = m_kStream.GetFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(nullptr, pucFrame);
    EXPECT_EQ(23, pucFrame[4 * 23 + 0]) << "synthetic bottom row, column 23";
    EXPECT_EQ(239, pucFrame[1]);
}

TEST_F(FaceFilter, CascadeComesFromTheSearchFoldersFirst)
{
    const char* acName = "haarcascade_frontalface_alt2.xml";
    std::string kSystem = std::string(ARFilterFaceDetect::ms_acSystemCascadeFolder) + acName;
    ASSERT_TRUE(std::filesystem::exists(kSystem)) << "opencv-data provides the cascade";

    CaptureTest::TempFolder kGood;
    std::filesystem::copy_file(kSystem, kGood.File(acName));
    CaptureTest::TempFolder kBroken;
    {
        std::ofstream kOut(kBroken.File(acName));
        kOut << "<opencv_storage><cascade>broken</cascade></opencv_storage>";
    }

    const std::string kGoodPath = kGood.File(acName);
    struct Case
    {
        const char* acFolder;
        const char* acCascade;
        bool bLoaded;
    };
    const Case akCases[] =
    {
        {nullptr, nullptr, true},                       // fallback folder
        {kGood.Path().c_str(), nullptr, true},          // search folder
        {kBroken.Path().c_str(), nullptr, false},       // the search folder decides
        {nullptr, "haarcascade_eye.xml", true},         // another system cascade
        {nullptr, "no_such_cascade.xml", false},
        {nullptr, kGoodPath.c_str(), true},             // a path
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(testing::Message() << (rkCase.acFolder ? rkCase.acFolder : "-") << " "
                                        << (rkCase.acCascade ? rkCase.acCascade : "default"));
        if (rkCase.acFolder)
        {
            ASSERT_TRUE(Wm4::System::InsertDirectory(rkCase.acFolder));
        }
        CascadeProbe kProbe(rkCase.acCascade);
        if (rkCase.acFolder)
        {
            Wm4::System::RemoveDirectory(rkCase.acFolder);
        }
        EXPECT_EQ(rkCase.bLoaded, kProbe.HasCascade());
    }
}

TEST_F(FaceFilter, WithoutCascadeTheFilterStillWorks)
{
    OpenStream(64, 48, ARStream::RGB24);
    CascadeProbe* pkFilter = new CascadeProbe("no_such_cascade.xml");
    ASSERT_FALSE(pkFilter->HasCascade());
    m_kStream.SetFilter(pkFilter);
    std::vector<unsigned char> kFrame = Frame();
    std::vector<unsigned char> kBefore = kFrame;
    EXPECT_EQ(kFrame.data(), pkFilter->Process(m_kStream, kFrame.data()));
    EXPECT_EQ(kBefore, kFrame);
    EXPECT_FALSE(pkFilter->GetLastInfo().bFound);

    // A close without an open, and a second close, are harmless.
    CascadeProbe kLoose("no_such_cascade.xml");
    kLoose.OnClose(m_kStream);
    kLoose.OnClose(m_kStream);
    EXPECT_TRUE(kLoose.OnOpen(m_kStream));
}
}
