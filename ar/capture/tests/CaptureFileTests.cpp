// AVI files through the capture graph: size, rate, frame order and rows,
// flips, positions, looping, pacing and the failures of missing or
// unreadable files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>

#include "CaptureTestSupport.h"
#include "KxCaptureGraph.h"
#include "Wm4System.h"

using namespace KxCapture;

namespace
{
const int gs_iWidth = 64;
const int gs_iHeight = 48;
const int gs_iFrames = 10;

class CaptureFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ms_pkFolder = new CaptureTest::TempFolder();
        ms_bLossless = CaptureTest::WriteNumberedAvi(ms_pkFolder->File("lossless.avi"), "FFV1",
            gs_iWidth, gs_iHeight, 25.0, gs_iFrames);
        ms_bMjpg = CaptureTest::WriteNumberedAvi(ms_pkFolder->File("mjpg.avi"), "MJPG",
            gs_iWidth, gs_iHeight, 29.97, gs_iFrames);
    }
    static void TearDownTestSuite()
    {
        delete ms_pkFolder;
        ms_pkFolder = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(ms_bLossless) << "FFV1 writer missing";
        ASSERT_TRUE(ms_bMjpg) << "MJPG writer missing";
    }

    static std::string FileDesc(const std::string& rkFile, const std::string& rkOptions,
        const std::string& rkPixel)
    {
        return "<?xml version=\"1.0\"?><kxvid_input><avi_file file_name=\"" + rkFile + "\" "
            + rkOptions + "><pixel_format>" + rkPixel + "</pixel_format></avi_file></kxvid_input>";
    }

    // Borrows frames until the file's last one is lent (bounded).
    static const unsigned char* GrabUntilLast(CaptureHandle* pkHandle)
    {
        for (int i = 0; i < 5000; ++i)
        {
            int iCounter = pkHandle->pkGraph->GetSampleCounter();
            const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
            if (pucFrame && pkHandle->llLentStart == gs_iFrames - 1)
            {
                return pucFrame;
            }
            pkHandle->pkGraph->WaitForSample(iCounter, 10);
        }
        return nullptr;
    }

    static CaptureTest::TempFolder* ms_pkFolder;
    static bool ms_bLossless;
    static bool ms_bMjpg;
};

CaptureTest::TempFolder* CaptureFile::ms_pkFolder = nullptr;
bool CaptureFile::ms_bLossless = false;
bool CaptureFile::ms_bMjpg = false;

TEST_F(CaptureFile, ReportsSizeRateAndStopFrame)
{
    struct Case
    {
        const char* acFile;
        double dRate;
    };
    const Case akCases[] = {{"lossless.avi", 25.0}, {"mjpg.avi", 29.97}};
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acFile);
        CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File(rkCase.acFile),
            "use_reference_clock=\"false\"", "<RGB24/>").c_str());
        ASSERT_NE(nullptr, pkHandle);
        int iWidth = 0, iHeight = 0;
        double dRate = 0.0;
        CaptureGetFormat(pkHandle->pkGraph, &iWidth, &iHeight, &dRate);
        EXPECT_EQ(gs_iWidth, iWidth);
        EXPECT_EQ(gs_iHeight, iHeight);
        EXPECT_DOUBLE_EQ(rkCase.dRate, dRate);
        int iStop = 0;
        EXPECT_EQ(0, CaptureGetPosition(pkHandle->pkGraph, &iStop));
        EXPECT_EQ(gs_iFrames, iStop);
        // Files have no camera controls.
        EXPECT_EQ(E_FAIL, pkHandle->pkGraph->ResetAllProperties(true));
        EXPECT_FALSE(CaptureSetCameraProperty(pkHandle->pkGraph, 1.0, 7, false));
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureFile, FramesComeInOrderBottomRowFirstWithTheirPosition)
{
    CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File("lossless.avi"),
        "use_reference_clock=\"false\"", "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));

    int64_t llPrevious = -1;
    for (int i = 0; i < 5000 && llPrevious < gs_iFrames - 1; ++i)
    {
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        if (pucFrame)
        {
            int64_t llFrame = pkHandle->llLentStart;
            ASSERT_GE(llFrame, llPrevious);
            llPrevious = llFrame;
            // Every pixel carries its frame (blue), picture row (green) and
            // column (red); memory row r is picture row 47 - r.
            for (int r : {0, 1, 23, 47})
            {
                for (int c : {0, 5, 63})
                {
                    const unsigned char* pucPixel = pucFrame + (r * gs_iWidth + c) * 3;
                    ASSERT_EQ(llFrame, pucPixel[0]) << "row " << r << " col " << c;
                    ASSERT_EQ(47 - r, pucPixel[1]);
                    ASSERT_EQ(c, pucPixel[2]);
                }
            }
            int iStop = 0;
            EXPECT_EQ(llFrame, CaptureGetPosition(pkHandle->pkGraph, &iStop));
        }
        pkHandle->pkGraph->WaitForSample(iCounter, 10);
    }
    EXPECT_EQ(gs_iFrames - 1, llPrevious);
    // Without looping the file stays at its end.
    int iCounter = pkHandle->pkGraph->GetSampleCounter();
    EXPECT_FALSE(pkHandle->pkGraph->WaitForSample(iCounter, 200));
    EXPECT_EQ(gs_iFrames, iCounter);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, Rgb32FlipsOfFileFrames)
{
    struct Case
    {
        const char* acPixel;
        int iRowOfPictureTop; // memory row holding picture row 0
        bool bMirrored;
    };
    const Case akCases[] =
    {
        {"<RGB32/>", 47, false},
        {"<RGB32 flip_v=\"true\"/>", 0, false},
        {"<RGB32 flip_h=\"true\"/>", 47, true},
        {"<RGB32 flip_h=\"true\" flip_v=\"true\"/>", 0, true},
        {"<RGB24 flip_v=\"true\"/>", 47, false},
    };
    for (const Case& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acPixel);
        CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File("lossless.avi"),
            "use_reference_clock=\"false\"", rkCase.acPixel).c_str());
        ASSERT_NE(nullptr, pkHandle);
        int iBytes = GetPixelFormatBytes(pkHandle->pkGraph->GetPixelFormat());
        ASSERT_EQ(0, CaptureStart(pkHandle));
        const unsigned char* pucFrame = GrabUntilLast(pkHandle);
        ASSERT_NE(nullptr, pucFrame);
        const unsigned char* pucTop = pucFrame + rkCase.iRowOfPictureTop * gs_iWidth * iBytes;
        EXPECT_EQ(0, pucTop[1]);
        EXPECT_EQ(rkCase.bMirrored ? 63 : 0, pucTop[2]);
        EXPECT_EQ(rkCase.bMirrored ? 53 : 10, pucTop[10 * iBytes + 2]);
        EXPECT_EQ(gs_iFrames - 1, pucTop[0]);
        if (iBytes == 4)
        {
            EXPECT_EQ(255, pucTop[3]);
        }
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureFile, LoopingFileReturnsToItsStartAfterAGiveBack)
{
    for (const char* acFile : {"lossless.avi", "mjpg.avi"})
    {
        SCOPED_TRACE(acFile);
        CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File(acFile),
            "use_reference_clock=\"false\" loop_avi=\"true\"", "<RGB24/>").c_str());
        ASSERT_NE(nullptr, pkHandle);
        ASSERT_EQ(0, CaptureStart(pkHandle));
        ASSERT_NE(nullptr, GrabUntilLast(pkHandle));
        int iStop = 0;
        EXPECT_EQ(gs_iFrames - 1, CaptureGetPosition(pkHandle->pkGraph, &iStop));
        bool bRewound = false;
        for (int i = 0; i < 5000 && !bRewound; ++i)
        {
            int iCounter = pkHandle->pkGraph->GetSampleCounter();
            if (CaptureGrabFrame(pkHandle) && pkHandle->llLentStart < gs_iFrames - 1)
            {
                bRewound = true;
                EXPECT_LT(CaptureGetPosition(pkHandle->pkGraph, &iStop), gs_iFrames - 1);
                EXPECT_EQ(gs_iFrames, iStop);
            }
            pkHandle->pkGraph->WaitForSample(iCounter, 10);
        }
        EXPECT_TRUE(bRewound);
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureFile, ReferenceClockPacesFramesAtTheFileRate)
{
    CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File("lossless.avi"), "",
        "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    auto kStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, CaptureStart(pkHandle));
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(gs_iFrames - 1, 10000));
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    // Ten frames at 25 per second: the tenth is due 0.36 s after the first.
    EXPECT_GE(dSeconds, 0.9 * (gs_iFrames - 1) / 25.0);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, FileIsFoundThroughTheSearchFolders)
{
    ASSERT_TRUE(Wm4::System::InsertDirectory(ms_pkFolder->Path().c_str()));
    CaptureHandle* pkHandle = CaptureOpen(FileDesc("lossless.avi", "", "<RGB32/>").c_str());
    Wm4::System::RemoveDirectory(ms_pkFolder->Path().c_str());
    ASSERT_NE(nullptr, pkHandle);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, DescriptionFileIsReadAndFoundThroughTheSearchFolders)
{
    std::string kDesc = FileDesc(ms_pkFolder->File("lossless.avi"), "", "<RGB24/>");
    {
        std::ofstream kOut(ms_pkFolder->File("source.xml"));
        kOut << kDesc;
        std::ofstream kBad(ms_pkFolder->File("broken.xml"));
        kBad << "<kxvid_input><camera>";
    }
    CaptureHandle* pkHandle = CaptureOpen(ms_pkFolder->File("source.xml").c_str());
    ASSERT_NE(nullptr, pkHandle);
    EXPECT_EQ(0, CaptureClose(pkHandle));

    EXPECT_EQ(nullptr, CaptureOpen("source.xml")) << "not in the current folder";
    ASSERT_TRUE(Wm4::System::InsertDirectory(ms_pkFolder->Path().c_str()));
    pkHandle = CaptureOpen("source.xml");
    EXPECT_NE(nullptr, pkHandle);
    CaptureClose(pkHandle);
    EXPECT_EQ(nullptr, CaptureOpen("broken.xml"));
    Wm4::System::RemoveDirectory(ms_pkFolder->Path().c_str());

    // A folder or a pipe named as the description is no description: no
    // crash, no wait for a writer.
    ASSERT_EQ(0, mkfifo(ms_pkFolder->File("pipe.xml").c_str(), 0600));
    CaptureTest::Watchdog kWatchdog(60, "opening a description that is no file");
    for (const std::string& rkName : {ms_pkFolder->File("broken.xml"),
             ms_pkFolder->File("absent.xml"), ms_pkFolder->Path(), ms_pkFolder->File("pipe.xml")})
    {
        SCOPED_TRACE(rkName);
        GraphManager kGraph;
        EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlFile(rkName.c_str()));
        EXPECT_EQ(nullptr, CaptureOpen(rkName.c_str()));
    }
}

TEST_F(CaptureFile, OversizedDescriptionFilesAreRefusedBeforeParsing)
{
    // A valid description padded with a comment to the given size.
    auto Padded = [](const std::string& rkDesc, size_t uiSize)
    {
        size_t uiUsed = rkDesc.size() + 7;
        return rkDesc + "<!--" + std::string(uiSize > uiUsed ? uiSize - uiUsed : 0, ' ') + "-->";
    };
    const std::string kDesc = FileDesc(ms_pkFolder->File("lossless.avi"),
        "use_reference_clock=\"false\"", "<RGB24/>");
    {
        std::ofstream kFits(ms_pkFolder->File("fits.xml"));
        kFits << Padded(kDesc, MAX_DESCRIPTION_BYTES);
        std::ofstream kLarge(ms_pkFolder->File("large.xml"));
        kLarge << Padded(kDesc, MAX_DESCRIPTION_BYTES + 1);
        // 40,000 nested elements: enough to exhaust the parser's stack.
        std::ofstream kDeep(ms_pkFolder->File("deep.xml"));
        kDeep << "<?xml version=\"1.0\"?><kxvid_input>";
        for (int i = 0; i < 40000; ++i)
        {
            kDeep << "<a>";
        }
        for (int i = 0; i < 40000; ++i)
        {
            kDeep << "</a>";
        }
        kDeep << "</kxvid_input>";
    }
    CaptureHandle* pkHandle = CaptureOpen(ms_pkFolder->File("fits.xml").c_str());
    EXPECT_NE(nullptr, pkHandle) << "a description at the limit is read";
    CaptureClose(pkHandle);
    for (const char* acName : {"large.xml", "deep.xml"})
    {
        SCOPED_TRACE(acName);
        GraphManager kGraph;
        EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlFile(ms_pkFolder->File(acName).c_str()));
        EXPECT_EQ(nullptr, CaptureOpen(ms_pkFolder->File(acName).c_str()));
    }
}

TEST_F(CaptureFile, MissingOrUnreadableFilesFailCleanly)
{
    {
        std::ofstream kText(ms_pkFolder->File("notvideo.avi"));
        kText << "this is not a video file\n";
        std::ofstream kEmpty(ms_pkFolder->File("empty.avi"));
    }
    ASSERT_EQ(0, mkfifo(ms_pkFolder->File("pipe.avi").c_str(), 0600));
    CaptureTest::Watchdog kWatchdog(60, "opening video files that cannot be read");
    const std::string akFiles[] =
    {
        ms_pkFolder->File("absent.avi"),
        ms_pkFolder->File("notvideo.avi"),
        ms_pkFolder->File("empty.avi"),
        "",
        ms_pkFolder->Path(),
        ms_pkFolder->File("pipe.avi"),
    };
    for (const std::string& rkFile : akFiles)
    {
        SCOPED_TRACE(rkFile);
        GraphManager kGraph;
        EXPECT_TRUE(Failed(kGraph.BuildFromXmlText(FileDesc(rkFile, "", "<RGB24/>").c_str())));
        EXPECT_FALSE(kGraph.IsBuilt());
        EXPECT_EQ(nullptr, CaptureOpen(FileDesc(rkFile, "", "<RGB24/>").c_str()));
    }
}
}
