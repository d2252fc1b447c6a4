// AVI files through the capture graph: size, rate, frame order and rows,
// flips, positions, looping, pacing and the failures of missing or
// unreadable files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include "CaptureTestSupport.h"
#include "KxCaptureFile.h"
#include "KxCaptureGraph.h"
#include "Wm4System.h"

using namespace KxCapture;

namespace
{
// The numbered files put the frame number in blue, the picture row in green and the column in red.
// With a width and height under 256, every value fits in one byte.
const int gs_iWidth = 64;
const int gs_iHeight = 48;
const int gs_iFrames = 10;

// A file source's description: the file and the sample layout asked for.
CaptureDesc FileSourceDesc(const std::string& rkPath, PixelFormat eLayout)
{
    // Builds the description directly, without XML. Callers set bUseReferenceClock themselves
    // where pacing matters.
    CaptureDesc kDesc;
    kDesc.eSource = CaptureDesc::SOURCE_FILE;
    kDesc.kFileName = rkPath;
    kDesc.ePixelFormat = eLayout;
    return kDesc;
}

// Every picture of a file as OpenCV's own reader gives it.
std::vector<cv::Mat> OpenCvPictures(const std::string& rkPath)
{
    std::vector<cv::Mat> kPictures;
    // CAP_FFMPEG makes OpenCV decode through the same FFmpeg backend the file source uses.
    cv::VideoCapture kCapture(rkPath, cv::CAP_FFMPEG);
    cv::Mat kPicture;
    while (kCapture.read(kPicture))
    {
        // The picture is cloned so that each stored Mat owns its pixels instead of sharing the
        // buffer that read fills again.
        kPictures.push_back(kPicture.clone());
    }
    return kPictures;
}

class CaptureFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ms_pkFolder = new CaptureTest::TempFolder();
        // Both files are written once per suite: an FFV1 file at 25 frames per second and an MJPG
        // file at 29.97. Writer failures are kept in flags, and SetUp reports them in each test.
        ms_bLossless = CaptureTest::WriteNumberedAvi(ms_pkFolder->File("lossless.avi"), "FFV1",
            gs_iWidth, gs_iHeight, 25.0, gs_iFrames);
        ms_bMjpg = CaptureTest::WriteNumberedAvi(ms_pkFolder->File("mjpg.avi"), "MJPG",
            gs_iWidth, gs_iHeight, 29.97, gs_iFrames);
    }
    static void TearDownTestSuite()
    {
        delete ms_pkFolder;
        // The pointer is reset so that a later suite run does not delete the folder twice.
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
        // The path is inserted without escaping, so it must hold no quote or ampersand.
        return "<?xml version=\"1.0\"?><kxvid_input><avi_file file_name=\"" + rkFile + "\" "
            + rkOptions + "><pixel_format>" + rkPixel + "</pixel_format></avi_file></kxvid_input>";
    }

    // Borrows frames until the file's last one is lent (bounded).
    static const unsigned char* GrabUntilLast(CaptureHandle* pkHandle)
    {
        // The counter is read before the grab, so WaitForSample waits for a sample newer than the
        // one just seen and a sample filed in between is not missed. The bound is 5000 tries of up
        // to 10 ms each.
        for (int i = 0; i < 5000; ++i)
        {
            int iCounter = pkHandle->pkGraph->GetSampleCounter();
            const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
            // llLentStart is the frame number of the lent frame. The loop ends once frame 9, the
            // file's last, is lent.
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
        // Reads the connected width, height and rate. The rate should match what the file was
        // written with: 25 for FFV1, 29.97 for MJPG.
        CaptureGetFormat(pkHandle->pkGraph, &iWidth, &iHeight, &dRate);
        EXPECT_EQ(gs_iWidth, iWidth);
        EXPECT_EQ(gs_iHeight, iHeight);
        EXPECT_DOUBLE_EQ(rkCase.dRate, dRate);
        int iStop = 0;
        // Before the start the position is 0, and the stop position is the frame count, 10.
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
    // At most 5000 rounds; the loop also stops once the last frame (9) has been seen.
    for (int i = 0; i < 5000 && llPrevious < gs_iFrames - 1; ++i)
    {
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        if (pucFrame)
        {
            int64_t llFrame = pkHandle->llLentStart;
            // A frame may be lent again, but the sequence never goes backwards.
            ASSERT_GE(llFrame, llPrevious);
            llPrevious = llFrame;
            // Every pixel carries its frame (blue), picture row (green) and
            // column (red); memory row r is picture row 47 - r.
            for (int r : {0, 1, 23, 47})
            {
                for (int c : {0, 5, 63})
                {
                    // In RGB24 each pixel takes 3 bytes, and rows follow with no padding, 192
                    // bytes apart. For example, r = 1 and c = 5 start at byte (64 + 5) * 3 = 207.
                    const unsigned char* pucPixel = pucFrame + (r * gs_iWidth + c) * 3;
                    ASSERT_EQ(llFrame, pucPixel[0]) << "row " << r << " col " << c;
                    // The sample is stored bottom-up: memory row 0 holds picture row 47.
                    ASSERT_EQ(47 - r, pucPixel[1]);
                    ASSERT_EQ(c, pucPixel[2]);
                }
            }
            int iStop = 0;
            // The reported position matches the frame just lent.
            EXPECT_EQ(llFrame, CaptureGetPosition(pkHandle->pkGraph, &iStop));
        }
        pkHandle->pkGraph->WaitForSample(iCounter, 10);
    }
    EXPECT_EQ(gs_iFrames - 1, llPrevious);
    // Without looping the file stays at its end.
    int iCounter = pkHandle->pkGraph->GetSampleCounter();
    // After the last frame no sample arrives within 200 ms. The counter of 10 shows exactly one
    // sample per frame.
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
        // The connected layout gives the bytes per pixel: 4 for RGB32 and 3 for RGB24. The same
        // loop covers both.
        int iBytes = GetPixelFormatBytes(pkHandle->pkGraph->GetPixelFormat());
        ASSERT_EQ(0, CaptureStart(pkHandle));
        const unsigned char* pucFrame = GrabUntilLast(pkHandle);
        ASSERT_NE(nullptr, pucFrame);
        // Points at the memory row that holds picture row 0, whose green value is 0.
        const unsigned char* pucTop = pucFrame + rkCase.iRowOfPictureTop * gs_iWidth * iBytes;
        EXPECT_EQ(0, pucTop[1]);
        // Memory column 0 holds picture column 0 (red 0), or picture column 63 when mirrored.
        EXPECT_EQ(rkCase.bMirrored ? 63 : 0, pucTop[2]);
        // Memory column 10 holds red 10, or 63 - 10 = 53 when mirrored.
        EXPECT_EQ(rkCase.bMirrored ? 53 : 10, pucTop[10 * iBytes + 2]);
        // GrabUntilLast returns frame 9, so every blue value is 9.
        EXPECT_EQ(gs_iFrames - 1, pucTop[0]);
        if (iBytes == 4)
        {
            // In RGB32 the fourth byte of each pixel is 255.
            EXPECT_EQ(255, pucTop[3]);
        }
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

// The file source decodes with FFmpeg itself and writes each picture once,
// straight into the sample. Its samples must hold what OpenCV's reader
// decodes, written into the connected layout, for every frame, also after
// a rewind and a seek into the middle.
TEST_F(CaptureFile, SamplesHoldWhatOpenCvDecodesInEveryLayout)
{
    // Besides the two RGB layouts, RGB565 and YUY2 show that the decoded picture is converted into
    // the connected layout, not merely copied.
    const PixelFormat aeLayouts[] = {PIXELFORMAT_RGB24, PIXELFORMAT_RGB32, PIXELFORMAT_RGB565,
        PIXELFORMAT_YUY2};
    // Rows of an odd length start off any alignment when written upwards.
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(ms_pkFolder->File("odd.avi"), "FFV1", 61, 47, 25.0,
        gs_iFrames));
    // odd.avi is 61 x 47, so its rows have an odd length.
    for (const char* acFile : {"lossless.avi", "mjpg.avi", "odd.avi"})
    {
        const std::string kPath = ms_pkFolder->File(acFile);
        const std::vector<cv::Mat> kPictures = OpenCvPictures(kPath);
        ASSERT_EQ(static_cast<size_t>(gs_iFrames), kPictures.size()) << acFile;
        for (PixelFormat eLayout : aeLayouts)
        {
            SCOPED_TRACE(std::string(acFile) + " layout " + std::to_string(eLayout));
            CaptureDesc kDesc = FileSourceDesc(kPath, eLayout);
            kDesc.bUseReferenceClock = false;
            HRESULT hr = E_FAIL;
            // The file source is opened without a graph, so Read can be driven frame by frame.
            std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
            ASSERT_EQ(S_OK, hr);
            const ConnectedFormat& rkFormat = kSource->GetFormat();
            ASSERT_EQ(kPictures[0].cols, rkFormat.iWidth);
            ASSERT_EQ(kPictures[0].rows, rkFormat.iHeight);
            // WriteSample converts OpenCV's picture into the connected layout. The source's sample
            // must match it byte for byte.
            std::vector<unsigned char> kExpected(rkFormat.uiSampleSize);
            // A guard byte past the sample: nothing is written beyond it.
            std::vector<unsigned char> kSample(rkFormat.uiSampleSize + 1, 0xA5);
            struct Pass
            {
                int64_t llSeek; // -1: from the open
                int64_t llFirst;
            };
            // Three passes: the frames right after opening, a second run after a seek to 0, and a
            // run from frame 6 after a seek into the middle.
            for (const Pass& rkPass : {Pass{-1, 0}, Pass{0, 0}, Pass{6, 6}})
            {
                if (rkPass.llSeek >= 0)
                {
                    ASSERT_TRUE(kSource->Seek(rkPass.llSeek));
                }
                for (int64_t llFrame = rkPass.llFirst; llFrame < gs_iFrames; ++llFrame)
                {
                    int64_t llTime = -1;
                    size_t uiLength = 0;
                    // Read is given only uiSampleSize bytes, so the guard byte lies outside the
                    // length passed.
                    ASSERT_EQ(CaptureSource::READ_FRAME, kSource->Read(kSample.data(),
                        rkFormat.uiSampleSize, llTime, uiLength));
                    // llTime is the frame number, so it counts up from the pass's first frame.
                    ASSERT_EQ(llFrame, llTime);
                    ASSERT_EQ(rkFormat.uiSampleSize, uiLength);
                    ASSERT_TRUE(WriteSample(kPictures[static_cast<size_t>(llFrame)], rkFormat,
                        kExpected.data(), kExpected.size()));
                    ASSERT_TRUE(std::equal(kExpected.begin(), kExpected.end(), kSample.begin()))
                        << "frame " << llFrame;
                    ASSERT_EQ(0xA5, kSample.back());
                }
                int64_t llTime = -1;
                size_t uiLength = 0;
                // After the last frame Read reports the end instead of another frame.
                EXPECT_EQ(CaptureSource::READ_END, kSource->Read(kSample.data(),
                    rkFormat.uiSampleSize, llTime, uiLength));
            }
        }
    }
}

// A file whose display matrix turns its pictures is delivered turned, as
// OpenCV's reader delivers it.
TEST_F(CaptureFile, TurnedFileIsDeliveredTurned)
{
    const std::string kPath = ms_pkFolder->File("turned.mov");
    // The copy's display matrix turns the MJPG pictures by 90 degrees.
    ASSERT_TRUE(CaptureTest::WriteTurnedCopy(ms_pkFolder->File("mjpg.avi"), kPath, 90.0));
    const std::vector<cv::Mat> kPictures = OpenCvPictures(kPath);
    ASSERT_EQ(static_cast<size_t>(gs_iFrames), kPictures.size());
    // This check confirms that OpenCV turns the pictures, which makes the comparison below
    // meaningful.
    ASSERT_EQ(gs_iHeight, kPictures[0].cols) << "OpenCV's reader does not turn the pictures";

    CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB24);
    kDesc.bUseReferenceClock = false;
    HRESULT hr = E_FAIL;
    std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
    ASSERT_EQ(S_OK, hr);
    const ConnectedFormat& rkFormat = kSource->GetFormat();
    // A 90-degree turn swaps the sides: the 64 x 48 file connects as 48 x 64.
    EXPECT_EQ(gs_iHeight, rkFormat.iWidth);
    EXPECT_EQ(gs_iWidth, rkFormat.iHeight);
    int64_t llStop = 0;
    // Turning does not change the frame count of 10.
    ASSERT_TRUE(kSource->GetStopPosition(llStop));
    EXPECT_EQ(gs_iFrames, llStop);
    std::vector<unsigned char> kExpected(rkFormat.uiSampleSize);
    std::vector<unsigned char> kSample(rkFormat.uiSampleSize);
    for (int64_t llFrame = 0; llFrame < gs_iFrames; ++llFrame)
    {
        int64_t llTime = -1;
        size_t uiLength = 0;
        ASSERT_EQ(CaptureSource::READ_FRAME, kSource->Read(kSample.data(), kSample.size(),
            llTime, uiLength));
        ASSERT_EQ(llFrame, llTime);
        ASSERT_TRUE(WriteSample(kPictures[static_cast<size_t>(llFrame)], rkFormat,
            kExpected.data(), kExpected.size()));
        ASSERT_EQ(kExpected, kSample) << "frame " << llFrame;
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
        // Waits for the last frame before looking for the rewind.
        ASSERT_NE(nullptr, GrabUntilLast(pkHandle));
        int iStop = 0;
        EXPECT_EQ(gs_iFrames - 1, CaptureGetPosition(pkHandle->pkGraph, &iStop));
        bool bRewound = false;
        for (int i = 0; i < 5000 && !bRewound; ++i)
        {
            int iCounter = pkHandle->pkGraph->GetSampleCounter();
            // A frame below 9 after the last one has been lent means the file started again.
            if (CaptureGrabFrame(pkHandle) && pkHandle->llLentStart < gs_iFrames - 1)
            {
                bRewound = true;
                EXPECT_LT(CaptureGetPosition(pkHandle->pkGraph, &iStop), gs_iFrames - 1);
                // The stop position stays at the frame count while looping.
                EXPECT_EQ(gs_iFrames, iStop);
            }
            pkHandle->pkGraph->WaitForSample(iCounter, 10);
        }
        EXPECT_TRUE(bRewound);
        EXPECT_EQ(0, CaptureClose(pkHandle));
    }
}

TEST_F(CaptureFile, WithoutClockFramesAreReadAsTheConsumerTakesThem)
{
    CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File("lossless.avi"),
        "use_reference_clock=\"false\"", "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    GraphManager* pkGraph = pkHandle->pkGraph;
    ASSERT_EQ(0, CaptureStart(pkHandle));
    // The first sample is waited for before anything is taken.
    ASSERT_TRUE(pkGraph->WaitForSample(0, 5000));

    // Nobody takes the first frame: no other is filed in its place.
    EXPECT_FALSE(pkGraph->WaitForSample(1, 200));
    // The counter stays at 1, so the source waits for the consumer instead of reading ahead.
    EXPECT_EQ(1, pkGraph->GetSampleCounter());

    // Grabs one after the other, nothing in between: each hands out the
    // next frame, none skipped, and the same frame again only when the
    // next one is late (a loaded machine).
    std::vector<int64_t> kFrames;
    int iGrabs = 0;
    // The loop is capped at 100 grabs and stops once frame 9 has been seen.
    while (iGrabs < 10 * gs_iFrames && (kFrames.empty() || kFrames.back() < gs_iFrames - 1))
    {
        ++iGrabs;
        ASSERT_NE(nullptr, CaptureGrabFrame(pkHandle));
        // Back-to-back grabs may lend the same frame again, so only changes are recorded.
        if (kFrames.empty() || kFrames.back() != pkHandle->llLentStart)
        {
            kFrames.push_back(pkHandle->llLentStart);
        }
    }
    std::vector<int64_t> kExpected;
    for (int i = 0; i < gs_iFrames; ++i)
    {
        kExpected.push_back(i);
    }
    EXPECT_EQ(kExpected, kFrames);
    // At most 13 grabs for 10 frames, so three repeats are allowed.
    EXPECT_LE(iGrabs, gs_iFrames + 3);
    // Every frame read was handed out.
    EXPECT_EQ(gs_iFrames, pkGraph->GetSampleCounter());
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, ReferenceClockPacesFramesAtTheFileRate)
{
    // Empty options leave the reference clock on, so frames are paced.
    CaptureHandle* pkHandle = CaptureOpen(FileDesc(ms_pkFolder->File("lossless.avi"), "",
        "<RGB24/>").c_str());
    ASSERT_NE(nullptr, pkHandle);
    auto kStart = std::chrono::steady_clock::now();
    ASSERT_EQ(0, CaptureStart(pkHandle));
    // WaitForSample(9, ...) returns once the counter passes 9, that is, when the tenth sample is
    // filed.
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(gs_iFrames - 1, 10000));
    double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    // Ten frames at 25 per second: the tenth is due 0.36 s after the first.
    EXPECT_GE(dSeconds, 0.9 * (gs_iFrames - 1) / 25.0);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, FileIsFoundThroughTheSearchFolders)
{
    // The folder is added to the search folders, so the bare name "lossless.avi" is resolved
    // there.
    ASSERT_TRUE(Wm4::System::InsertDirectory(ms_pkFolder->Path().c_str()));
    CaptureHandle* pkHandle = CaptureOpen(FileDesc("lossless.avi", "", "<RGB32/>").c_str());
    // The folder is removed before the assertion, so a failure does not leave it in the search
    // list for later tests.
    Wm4::System::RemoveDirectory(ms_pkFolder->Path().c_str());
    ASSERT_NE(nullptr, pkHandle);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(CaptureFile, DescriptionFileIsReadAndFoundThroughTheSearchFolders)
{
    std::string kDesc = FileDesc(ms_pkFolder->File("lossless.avi"), "", "<RGB24/>");
    {
        // The streams are written and closed in this block, which flushes their contents before
        // CaptureOpen reads them.
        std::ofstream kOut(ms_pkFolder->File("source.xml"));
        kOut << kDesc;
        std::ofstream kBad(ms_pkFolder->File("broken.xml"));
        kBad << "<kxvid_input><camera>";
    }
    CaptureHandle* pkHandle = CaptureOpen(ms_pkFolder->File("source.xml").c_str());
    ASSERT_NE(nullptr, pkHandle);
    EXPECT_EQ(0, CaptureClose(pkHandle));

    // Without a search folder, a relative name is not found.
    EXPECT_EQ(nullptr, CaptureOpen("source.xml")) << "not in the current folder";
    ASSERT_TRUE(Wm4::System::InsertDirectory(ms_pkFolder->Path().c_str()));
    pkHandle = CaptureOpen("source.xml");
    EXPECT_NE(nullptr, pkHandle);
    CaptureClose(pkHandle);
    // broken.xml is found but holds an unclosed description, so the open is refused.
    EXPECT_EQ(nullptr, CaptureOpen("broken.xml"));
    Wm4::System::RemoveDirectory(ms_pkFolder->Path().c_str());

    // A folder or a pipe named as the description is no description: no
    // crash, no wait for a writer.
    ASSERT_EQ(0, mkfifo(ms_pkFolder->File("pipe.xml").c_str(), 0600));
    // The watchdog gives the loop a 60-second limit.
    CaptureTest::Watchdog kWatchdog(60, "opening a description that is no file");
    for (const std::string& rkName : {ms_pkFolder->File("broken.xml"),
             ms_pkFolder->File("absent.xml"), ms_pkFolder->Path(), ms_pkFolder->File("pipe.xml")})
    {
        SCOPED_TRACE(rkName);
        GraphManager kGraph;
        // An unclosed, absent, directory or pipe description all give E_INVALIDARG, both directly
        // and through CaptureOpen.
        EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlFile(rkName.c_str()));
        EXPECT_EQ(nullptr, CaptureOpen(rkName.c_str()));
    }
}

TEST_F(CaptureFile, OversizedDescriptionFilesAreRefusedBeforeParsing)
{
    // A valid description padded with a comment to the given size.
    auto Padded = [](const std::string& rkDesc, size_t uiSize)
    {
        // The 7 bytes are "<!--" plus "-->".
        size_t uiUsed = rkDesc.size() + 7;
        return rkDesc + "<!--" + std::string(uiSize > uiUsed ? uiSize - uiUsed : 0, ' ') + "-->";
    };
    const std::string kDesc = FileDesc(ms_pkFolder->File("lossless.avi"),
        "use_reference_clock=\"false\"", "<RGB24/>");
    {
        std::ofstream kFits(ms_pkFolder->File("fits.xml"));
        // fits.xml is exactly MAX_DESCRIPTION_BYTES long and must open; large.xml is one byte
        // longer.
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
        // The oversized and deeply nested files are refused with E_INVALIDARG, as texts of those
        // sizes are in ParseCaptureDescText.
        EXPECT_EQ(E_INVALIDARG, kGraph.BuildFromXmlFile(ms_pkFolder->File(acName).c_str()));
        EXPECT_EQ(nullptr, CaptureOpen(ms_pkFolder->File(acName).c_str()));
    }
}

TEST_F(CaptureFile, MissingOrUnreadableFilesFailCleanly)
{
    {
        // The block closes both files. empty.avi is left at zero bytes.
        std::ofstream kText(ms_pkFolder->File("notvideo.avi"));
        kText << "this is not a video file\n";
        std::ofstream kEmpty(ms_pkFolder->File("empty.avi"));
    }
    ASSERT_EQ(0, mkfifo(ms_pkFolder->File("pipe.avi").c_str(), 0600));
    CaptureTest::Watchdog kWatchdog(60, "opening video files that cannot be read");
    // Besides the absent, non-video, empty and pipe files, the list holds an empty path and the
    // folder itself.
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
        // Each failure code counts as failure, and a failed build leaves the graph unbuilt.
        EXPECT_TRUE(Failed(kGraph.BuildFromXmlText(FileDesc(rkFile, "", "<RGB24/>").c_str())));
        EXPECT_FALSE(kGraph.IsBuilt());
        EXPECT_EQ(nullptr, CaptureOpen(FileDesc(rkFile, "", "<RGB24/>").c_str()));
    }
}
}

// A video file is read as a file: a playlist among the files the
// description may name must not make the capture fetch what it lists from
// the network.
TEST(HostileFile, PlaylistIsNotFollowedToTheNetwork)
{
    // A non-blocking listener lets accept return at once when no connection is queued, instead of
    // stalling the test.
    int iListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(iListener, 0);
    sockaddr_in kAddress = {};
    kAddress.sin_family = AF_INET;
    kAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    kAddress.sin_port = 0;
    socklen_t uiLength = sizeof(kAddress);
    ASSERT_EQ(0, bind(iListener, reinterpret_cast<sockaddr*>(&kAddress), sizeof(kAddress)));
    ASSERT_EQ(0, listen(iListener, 4));
    ASSERT_EQ(0, getsockname(iListener, reinterpret_cast<sockaddr*>(&kAddress), &uiLength));
    // The segment URL points at the listener, so any fetch the capture made would land in its
    // queue.
    const std::string kSegment = "http://127.0.0.1:" + std::to_string(ntohs(kAddress.sin_port))
        + "/segment.ts";

    CaptureTest::TempFolder kFolder;
    const std::string kPath = kFolder.File("list.m3u8");
    {
        std::ofstream kList(kPath);
        // The playlist has one segment and an end tag, so a reader that follows it would fetch the
        // segment.
        kList << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              << "#EXTINF:1.0,\n" << kSegment << "\n#EXT-X-ENDLIST\n";
    }
    CaptureTest::Watchdog kWatchdog(60, "opening a playlist");
    CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB24);
    HRESULT hr = S_OK;
    // The playlist is refused outright: no source is returned and hr is E_FAIL.
    std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
    EXPECT_EQ(nullptr, kSource);
    EXPECT_EQ(E_FAIL, hr);
    // The listener's queue holds any connection made meanwhile.
    int iPeer = accept(iListener, nullptr, nullptr);
    // A non-negative accept means a connection was queued.
    EXPECT_LT(iPeer, 0) << "the capture connected to " << kSegment;
    if (iPeer >= 0)
    {
        close(iPeer);
    }
    close(iListener);
}

namespace
{
// Frames of an AVI file as OpenCV alone decodes them, read until its frame
// count and a few failed reads beyond.
int CountDecodableFrames(const std::string& rkPath)
{
    cv::VideoCapture kCapture(rkPath, cv::CAP_FFMPEG);
    // The frame count comes from the container.
    const int iCount = static_cast<int>(kCapture.get(cv::CAP_PROP_FRAME_COUNT));
    int iDecoded = 0;
    cv::Mat kFrame;
    // Reading ten times past the frame count goes on after failed reads, so a damaged frame does
    // not end the count early.
    for (int i = 0; i < iCount + 10; ++i)
    {
        if (kCapture.read(kFrame) && !kFrame.empty())
        {
            ++iDecoded;
        }
    }
    return iDecoded;
}

// Drives a file source by hand until it reports the end (bounded).
struct SourcePass
{
    std::vector<int64_t> kFrames; // media times of the delivered frames
    // Counts READ_MALFORMED results; a damaged frame is reported with it instead of a frame.
    int iMalformed = 0;
    bool bEnded = false;
};

SourcePass ReadToTheEnd(CaptureSource& rkSource)
{
    SourcePass kPass;
    std::vector<unsigned char> kBuffer(rkSource.GetFormat().uiSampleSize);
    // At most 10000 reads, so a source that never reports the end cannot hang the test.
    for (int i = 0; i < 10000 && !kPass.bEnded; ++i)
    {
        int64_t llTime = -1;
        size_t uiLength = 0;
        switch (rkSource.Read(kBuffer.data(), kBuffer.size(), llTime, uiLength))
        {
        case CaptureSource::READ_FRAME:
            kPass.kFrames.push_back(llTime);
            break;
        case CaptureSource::READ_MALFORMED:
            ++kPass.iMalformed;
            break;
        case CaptureSource::READ_END:
            kPass.bEnded = true;
            break;
        // Other results are passed over and counted nowhere.
        default:
            break;
        }
    }
    return kPass;
}

class DamagedFile : public ::testing::Test
{
protected:
    static const int ms_iFrames = 50;

    void SetUp() override
    {
        // m_kFolder is a member, so each test gets a fresh folder and file.
        m_kPath = m_kFolder.File("damaged.avi");
        ASSERT_TRUE(CaptureTest::WriteNumberedAvi(m_kPath, "MJPG", 64, 48, 25.0, ms_iFrames));
        // Damages the frames listed in m_kDamaged, which is initialized before SetUp runs.
        ASSERT_TRUE(CaptureTest::DamageAviFrames(m_kPath, m_kDamaged));
    }

    std::string Desc(const char* acOptions) const
    {
        return "<?xml version=\"1.0\"?><kxvid_input><avi_file file_name=\"" + m_kPath
            + "\" use_reference_clock=\"false\" " + acOptions
            + "><pixel_format><RGB24/></pixel_format></avi_file></kxvid_input>";
    }

    CaptureTest::TempFolder m_kFolder;
    std::string m_kPath;
    // Two damaged frames early, a run of two, and the last frame.
    const std::vector<int> m_kDamaged = {2, 3, 17, 30, 49};
};

TEST_F(DamagedFile, DamagedFramesArePassedOverAndReportedOnce)
{
    // Precondition: OpenCV alone decodes 50 - 5 = 45 frames, so the damage is real but does not
    // stop a plain reader.
    const int iDecodable = CountDecodableFrames(m_kPath);
    ASSERT_EQ(ms_iFrames - static_cast<int>(m_kDamaged.size()), iDecodable)
        << "the damage does not stop OpenCV alone";

    CaptureDesc kDesc = FileSourceDesc(m_kPath, PIXELFORMAT_RGB24);
    kDesc.bUseReferenceClock = false;
    HRESULT hr = E_FAIL;
    std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(kSource);

    // Every frame that decodes comes, with its own position; the damaged
    // ones are each reported once as malformed.
    std::vector<int64_t> kExpected;
    for (int i = 0; i < ms_iFrames; ++i)
    {
        if (std::find(m_kDamaged.begin(), m_kDamaged.end(), i) == m_kDamaged.end())
        {
            kExpected.push_back(i);
        }
    }
    SourcePass kFirst = ReadToTheEnd(*kSource);
    EXPECT_TRUE(kFirst.bEnded);
    // The expected frames are 0 to 48 without 2, 3, 17, 30 and 49, and each keeps its own
    // position.
    EXPECT_EQ(kExpected, kFirst.kFrames);
    EXPECT_EQ(static_cast<int>(m_kDamaged.size()), kFirst.iMalformed);

    // A second pass after a rewind gives the same frames and no new reports.
    ASSERT_TRUE(kSource->Seek(0));
    SourcePass kSecond = ReadToTheEnd(*kSource);
    EXPECT_TRUE(kSecond.bEnded);
    EXPECT_EQ(kExpected, kSecond.kFrames);
    // A damaged frame is reported only the first time it is met, not on each pass.
    EXPECT_EQ(0, kSecond.iMalformed);
}

TEST(DamagedFirstFrame, FileOpensFromItsFirstGoodFrame)
{
    CaptureTest::TempFolder kFolder;
    const std::string kPath = kFolder.File("first.avi");
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kPath, "MJPG", 64, 48, 25.0, 10));
    ASSERT_TRUE(CaptureTest::DamageAviFrames(kPath, {0}));
    CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB24);
    HRESULT hr = E_FAIL;
    std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(kSource);
    // The format is taken from the first good frame, so the damaged frame 0 does not stop the file
    // from opening.
    EXPECT_EQ(64, kSource->GetFormat().iWidth);
    SourcePass kPass = ReadToTheEnd(*kSource);
    EXPECT_TRUE(kPass.bEnded);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}), kPass.kFrames);
    // Only frame 0 is reported; frames 1 to 9 all come.
    EXPECT_EQ(1, kPass.iMalformed);
}

TEST(CutFile, FrameCutShortIsDamagedNotDeliveredWhole)
{
    // A file cut in the middle of its last frame, as an interrupted copy or
    // recording leaves it. The decoder still makes a picture of that frame
    // (its lower part from the frame before, or made up): it is damaged,
    // reported once and never delivered; every frame before it comes whole.
    const int iWidth = 320, iHeight = 240, iFrames = 6;
    // Lossless frames keep their blue level exactly.
    const struct
    {
        const char* acCodec;
        int iTolerance;
    } akCodecs[] = {{"FFV1", 0}, {"MJPG", 6}};
    for (const auto& rkCodec : akCodecs)
    {
        const char* acCodec = rkCodec.acCodec;
        SCOPED_TRACE(acCodec);
        CaptureTest::TempFolder kFolder;
        const std::string kPath = kFolder.File("cut.avi");
        ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kPath, acCodec, iWidth, iHeight, 25.0, iFrames));
        // The file is cut inside frame 5, the last one.
        ASSERT_TRUE(CaptureTest::CutAviWithinFrame(kPath, iFrames - 1));
        CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB24);
        HRESULT hr = E_FAIL;
        std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_TRUE(kSource);

        for (int iPass = 0; iPass < 2; ++iPass)
        {
            // Frame n has blue n in every pixel, the top and bottom rows too.
            std::vector<unsigned char> kBuffer(kSource->GetFormat().uiSampleSize);
            std::vector<int64_t> kDelivered;
            int iMalformed = 0;
            bool bEnded = false;
            for (int i = 0; i < 1000 && !bEnded; ++i)
            {
                int64_t llTime = -1;
                size_t uiLength = 0;
                switch (kSource->Read(kBuffer.data(), kBuffer.size(), llTime, uiLength))
                {
                case CaptureSource::READ_FRAME:
                    kDelivered.push_back(llTime);
                    // Rows 0 and 239 are checked at every seventh column. The byte at 3 * x is
                    // blue in RGB24.
                    for (size_t uiRow : {size_t(0), size_t(iHeight - 1)})
                    {
                        const unsigned char* pucRow = &kBuffer[uiRow * iWidth * 3];
                        for (int x = 0; x < iWidth; x += 7)
                        {
                            ASSERT_NEAR(static_cast<int>(llTime), pucRow[3 * x],
                                rkCodec.iTolerance)
                                << "frame " << llTime << " row " << uiRow << " x " << x;
                        }
                    }
                    break;
                case CaptureSource::READ_MALFORMED:
                    ++iMalformed;
                    break;
                case CaptureSource::READ_END:
                    bEnded = true;
                    break;
                default:
                    break;
                }
            }
            EXPECT_TRUE(bEnded);
            // Frames 0 to 4 come, and the cut frame 5 never does.
            EXPECT_EQ((std::vector<int64_t>{0, 1, 2, 3, 4}), kDelivered) << "pass " << iPass;
            // Reported on the first pass only.
            EXPECT_EQ(iPass == 0 ? 1 : 0, iMalformed);
            // The rewind starts the second pass, which must not report the cut frame again.
            ASSERT_TRUE(kSource->Seek(0));
        }
    }
}

TEST_F(DamagedFile, StreamDeliversEveryDecodableFrameAndLogsTheDamage)
{
    CaptureHandle* pkHandle = CaptureOpen(Desc("").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));
    // A consumer taking frames gets every one that decodes, in order; then
    // the stream stops at the file's end.
    std::vector<int64_t> kExpected;
    for (int i = 0; i < ms_iFrames; ++i)
    {
        if (std::find(m_kDamaged.begin(), m_kDamaged.end(), i) == m_kDamaged.end())
        {
            kExpected.push_back(i);
        }
    }
    // Waits for the first sample before taking frames.
    ASSERT_TRUE(pkHandle->pkGraph->WaitForSample(0, 5000));
    std::vector<int64_t> kTaken;
    // At most 1000 grabs; the loop stops once frame 48, the last good frame, is taken.
    for (int i = 0; i < 20 * ms_iFrames && (kTaken.empty() || kTaken.back() < kExpected.back());
         ++i)
    {
        ASSERT_NE(nullptr, CaptureGrabFrame(pkHandle));
        if (kTaken.empty() || kTaken.back() != pkHandle->llLentStart)
        {
            kTaken.push_back(pkHandle->llLentStart);
        }
    }
    EXPECT_EQ(kExpected, kTaken);
    int iCounter = pkHandle->pkGraph->GetSampleCounter();
    // With no new sample in 5 seconds, the stream has stopped at the end instead of looping.
    EXPECT_FALSE(pkHandle->pkGraph->WaitForSample(iCounter, 5000));
    // One sample for each of the 45 good frames.
    EXPECT_EQ(static_cast<int>(kExpected.size()), iCounter);
    int iLevel = 0;
    std::string kMessage;
    int iReported = 0;
    // Faults are drained until none is left. Each one has level 2 and mentions malformed frames.
    while (pkHandle->pkGraph->TakeFault(iLevel, kMessage))
    {
        EXPECT_EQ(2, iLevel) << kMessage;
        EXPECT_NE(std::string::npos, kMessage.find("malformed video frame")) << kMessage;
        // atoi reads the count that the message starts with. Summing the counts handles messages
        // that report several frames at once.
        iReported += std::atoi(kMessage.c_str());
    }
    EXPECT_EQ(static_cast<int>(m_kDamaged.size()), iReported);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

TEST_F(DamagedFile, LoopingGoesOverTheWholeFile)
{
    CaptureHandle* pkHandle = CaptureOpen(Desc("loop_avi=\"true\"").c_str());
    ASSERT_NE(nullptr, pkHandle);
    ASSERT_EQ(0, CaptureStart(pkHandle));
    // Two passes: each must reach the last frames before starting again.
    int64_t llHighest = -1;
    int iPasses = 0;
    int64_t llPrevious = -1;
    // The loop is capped at 20000 rounds and stops after two rewinds.
    for (int i = 0; i < 20000 && iPasses < 2; ++i)
    {
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        if (CaptureGrabFrame(pkHandle))
        {
            int64_t llFrame = pkHandle->llLentStart;
            if (llFrame < llPrevious)
            {
                // Frame 49 is damaged and 48 is the last good one. A highest frame of at least 45
                // shows the pass reached the end of the file.
                EXPECT_GE(llHighest, 45) << "rewound before the end of the file";
                ++iPasses;
                llHighest = -1;
            }
            llHighest = std::max(llHighest, llFrame);
            llPrevious = llFrame;
        }
        pkHandle->pkGraph->WaitForSample(iCounter, 10);
    }
    EXPECT_EQ(2, iPasses);
    EXPECT_EQ(0, CaptureClose(pkHandle));
}

// A forged frame size, and whether a file announcing it may open.
struct ForgedCase
{
    const char* acWhat;
    int iWidth;
    int iHeight;
    bool bOpens;
};

// A refused size is refused before the streams are probed: probing decodes
// frames, and a frame of 8192 x 8192 alone takes about 100 MB.
TEST(ForgedHeader, RefusedFileIsNotDecodedAtItsAnnouncedSize)
{
    CaptureTest::TempFolder kFolder;
    const std::string kPath = kFolder.File("forged.avi");
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kPath, "FFV1", 64, 48, 25.0, 3));
    // Only the file's header is changed to 8192 x 8192; the frames stay 64 x 48.
    ASSERT_TRUE(CaptureTest::ForgeAviFrameSize(kPath, 8192, 8192));
    CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB32);
    rusage kBefore = {};
    // On Linux, ru_maxrss is the peak resident size in kB. Comparing the value before and after
    // the open shows how much the peak grew.
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &kBefore));
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, OpenFileSource(kDesc, hr));
    EXPECT_EQ(E_FAIL, hr);
    rusage kAfter = {};
    ASSERT_EQ(0, getrusage(RUSAGE_SELF, &kAfter));
    // The peak resident size (kB) of the process; each case of the suite
    // runs in a process of its own.
    EXPECT_LT(kAfter.ru_maxrss - kBefore.ru_maxrss, 48 * 1024);
}

// A frame inside the file whose own header announces a huge size is not
// decoded at that size: it is passed over as damaged, the frames around it
// still come.
TEST(ForgedHeader, HugeFrameInsideTheFileIsPassedOver)
{
    CaptureTest::TempFolder kFolder;
    const std::string kPath = kFolder.File("huge.avi");
    ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kPath, "MJPG", 64, 48, 25.0, 6));
    // Only frame 3's JPEG header announces 12000 x 12000.
    ASSERT_TRUE(CaptureTest::ForgeJpegFrameSize(kPath, 3, 12000, 12000));
    CaptureDesc kDesc = FileSourceDesc(kPath, PIXELFORMAT_RGB24);
    HRESULT hr = E_FAIL;
    std::unique_ptr<CaptureSource> kSource = OpenFileSource(kDesc, hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(64, kSource->GetFormat().iWidth);
    SourcePass kPass = ReadToTheEnd(*kSource);
    EXPECT_TRUE(kPass.bEnded);
    // Frame 3 is left out and reported once; the frames on both sides come.
    EXPECT_EQ((std::vector<int64_t>{0, 1, 2, 4, 5}), kPass.kFrames);
    EXPECT_EQ(1, kPass.iMalformed);
}

TEST(ForgedHeader, AnnouncedFrameSizeIsCappedBeforeDecoding)
{
    CaptureTest::TempFolder kFolder;
    // A side of 8192 is accepted and a side of 16000 is not. 8192 x 8192 is refused even though
    // each side is within the limit.
    const ForgedCase akCases[] =
    {
        {"a side beyond the limit", 16000, 16, false},
        {"a tall side beyond the limit", 16, 16000, false},
        {"a huge frame", 16000, 16000, false},
        {"nine frames beyond the pool budget", 8192, 8192, false},
        {"a side at the limit", 8192, 16, true},
    };
    CaptureTest::Watchdog kWatchdog(60, "opening files with forged headers");
    for (const ForgedCase& rkCase : akCases)
    {
        SCOPED_TRACE(rkCase.acWhat);
        std::string kPath = kFolder.File("forged.avi");
        ASSERT_TRUE(CaptureTest::WriteNumberedAvi(kPath, "FFV1", 64, 48, 25.0, 3));
        ASSERT_TRUE(CaptureTest::ForgeAviFrameSize(kPath, rkCase.iWidth, rkCase.iHeight));
        // No use_reference_clock attribute is given, so the graph keeps the clock on.
        CaptureHandle* pkHandle = CaptureOpen(("<?xml version=\"1.0\"?><kxvid_input><avi_file file_name=\""
            + kPath + "\"><pixel_format><RGB32/></pixel_format></avi_file></kxvid_input>").c_str());
        EXPECT_EQ(rkCase.bOpens, pkHandle != nullptr);
        if (pkHandle)
        {
            int iWidth = 0, iHeight = 0;
            CaptureGetFormat(pkHandle->pkGraph, &iWidth, &iHeight, nullptr);
            // The reported size is the forged header's size, so a case that opens, 8192 x 16,
            // connects at that size.
            EXPECT_EQ(rkCase.iWidth, iWidth);
            EXPECT_EQ(rkCase.iHeight, iHeight);
            EXPECT_EQ(0, CaptureClose(pkHandle));
        }
    }
}
}
