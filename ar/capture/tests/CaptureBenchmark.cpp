// Cost of the capture path against plain OpenCV:
//  - lending the newest frame (acquire, no filter, give back), which must
//    add no copy of the frame;
//  - delivering each new frame of a file through the capture graph, against
//    reading the same file with cv::VideoCapture alone (and the file source
//    alone, without the streaming thread);
//  - the face filter on a 320x240 frame, against the bare OpenCV calls.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include "CaptureTestSupport.h"
#include "KxARFilter.h"
#include "KxARStream.h"
#include "KxCaptureFile.h"
#include "KxCaptureGraph.h"

namespace
{
CaptureTest::TempFolder& Folder()
{
    static CaptureTest::TempFolder s_kFolder;
    return s_kFolder;
}

std::string Clip(int iWidth, int iHeight)
{
    std::string kPath = Folder().File("clip" + std::to_string(iWidth) + ".avi");
    static std::vector<std::string> s_kMade;
    for (const std::string& rkMade : s_kMade)
    {
        if (rkMade == kPath)
        {
            return kPath;
        }
    }
    CaptureTest::WriteNumberedAvi(kPath, "MJPG", iWidth, iHeight, 30.0, 60);
    s_kMade.push_back(kPath);
    return kPath;
}

std::string Desc(const std::string& rkFile, const char* acPixel)
{
    return "<?xml version=\"1.0\"?><kxvid_input><avi_file file_name=\"" + rkFile
        + "\" use_reference_clock=\"false\" loop_avi=\"true\"><pixel_format>" + acPixel
        + "</pixel_format></avi_file></kxvid_input>";
}

// Green of the first stored row of a numbered clip's frame: green is the
// row number, so a frame stored bottom row first starts with its last row.
// The clip is coded lossy, hence the tolerance.
bool FirstRowGreenIs(const unsigned char* pucFrame, int iWidth, int iGreen)
{
    if (!pucFrame)
    {
        return false;
    }
    int iDiff = static_cast<int>(pucFrame[(iWidth / 2) * 3 + 1]) - iGreen;
    return iDiff >= -12 && iDiff <= 12;
}

// Acquire, no filter, give back; the worker keeps decoding meanwhile.
void BM_LendNewestFrame(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    KxWm4::ARStream kStream;
    if (!kStream.Open(KxWm4::ARStream::OContext(Clip(iWidth, iHeight), false, true, false,
            KxWm4::ARStream::RGB24)))
    {
        rkState.SkipWithError("cannot open the clip");
        return;
    }
    while (!kStream.GetFrame())
    {
    }
    for (auto _ : rkState)
    {
        const unsigned char* pucFrame = kStream.GetFrame();
        benchmark::DoNotOptimize(pucFrame);
        kStream.CaptureNext();
    }
}
BENCHMARK(BM_LendNewestFrame)->Arg(320)->Arg(640);

// Every new frame of the file through the graph: decode, store, lend, give
// back.
void BM_GraphDeliveredFrame(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    CaptureHandle* pkHandle = CaptureOpen(Desc(Clip(iWidth, iHeight), "<RGB24/>").c_str());
    if (!pkHandle || CaptureStart(pkHandle) != 0)
    {
        rkState.SkipWithError("cannot open the clip");
        CaptureClose(pkHandle);
        return;
    }
    for (auto _ : rkState)
    {
        // A looping file rewinds when a frame is given back at its end, as
        // a consumer polling for frames does.
        int iCounter = pkHandle->pkGraph->GetSampleCounter();
        while (!pkHandle->pkGraph->WaitForSample(iCounter, 1))
        {
            CaptureGrabFrame(pkHandle);
        }
        const unsigned char* pucFrame = CaptureGrabFrame(pkHandle);
        benchmark::DoNotOptimize(pucFrame);
        if (!FirstRowGreenIs(pucFrame, iWidth, (iHeight - 1) % 256))
        {
            rkState.SkipWithError("frame not delivered bottom row first");
            break;
        }
    }
    CaptureClose(pkHandle);
}
BENCHMARK(BM_GraphDeliveredFrame)->Arg(320)->Arg(640)->UseRealTime();

// The file source alone on the calling thread: decode and write each frame
// into one sample buffer, rewinding at the end as the graph does. The part
// of a delivered frame that is not the hand-off between the threads.
void BM_FileSourceRead(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    KxCapture::CaptureDesc kDesc;
    kDesc.eSource = KxCapture::CaptureDesc::SOURCE_FILE;
    kDesc.kFileName = Clip(iWidth, iHeight);
    kDesc.bUseReferenceClock = false;
    kDesc.ePixelFormat = KxCapture::PIXELFORMAT_RGB24;
    KxCapture::HRESULT hr = KxCapture::E_FAIL;
    std::unique_ptr<KxCapture::CaptureSource> kSource = KxCapture::OpenFileSource(kDesc, hr);
    if (!kSource)
    {
        rkState.SkipWithError("cannot open the clip");
        return;
    }
    std::vector<unsigned char> kSample(kSource->GetFormat().uiSampleSize);
    for (auto _ : rkState)
    {
        int64_t llTime = 0;
        size_t uiLength = 0;
        KxCapture::CaptureSource::ReadStatus eStatus;
        while ((eStatus = kSource->Read(kSample.data(), kSample.size(), llTime, uiLength))
            != KxCapture::CaptureSource::READ_FRAME)
        {
            if (eStatus != KxCapture::CaptureSource::READ_END || !kSource->Seek(0))
            {
                break;
            }
        }
        benchmark::DoNotOptimize(kSample.data());
        if (eStatus != KxCapture::CaptureSource::READ_FRAME
            || !FirstRowGreenIs(kSample.data(), iWidth, (iHeight - 1) % 256))
        {
            rkState.SkipWithError("frame not written bottom row first");
            break;
        }
    }
}
BENCHMARK(BM_FileSourceRead)->Arg(320)->Arg(640)->UseRealTime();

void BM_VideoCaptureRead(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    cv::VideoCapture kCapture(Clip(iWidth, iHeight), cv::CAP_FFMPEG);
    cv::Mat kFrame;
    for (auto _ : rkState)
    {
        if (!kCapture.read(kFrame))
        {
            kCapture.set(cv::CAP_PROP_POS_FRAMES, 0);
            kCapture.read(kFrame);
        }
        benchmark::DoNotOptimize(kFrame.data);
        if (kFrame.cols != iWidth || !FirstRowGreenIs(kFrame.data, iWidth, 0))
        {
            rkState.SkipWithError("frame not read top row first");
            break;
        }
    }
}
BENCHMARK(BM_VideoCaptureRead)->Arg(320)->Arg(640)->UseRealTime();

// A 320x240 picture with a bright oval, bottom row first.
std::vector<unsigned char> FacePicture()
{
    cv::Mat kPicture(240, 320, CV_8UC3, cv::Scalar(60, 60, 60));
    cv::ellipse(kPicture, cv::Point(160, 120), cv::Size(50, 65), 0, 0, 360, cv::Scalar(170, 180, 200), -1);
    cv::flip(kPicture, kPicture, 0);
    return std::vector<unsigned char>(kPicture.data, kPicture.data + 320 * 240 * 3);
}

void BM_FaceFilter320(benchmark::State& rkState)
{
    CaptureTest::TempFolder kEmpty;
    KxCapture::SetV4L2DeviceFolder(kEmpty.Path());
    KxCapture::SyntheticDevicePtr kDevice = std::make_shared<KxCapture::SyntheticDevice>();
    kDevice->kModes = {{320, 240, 30.0}};
    KxCapture::RegisterSyntheticDevice(kDevice);
    KxWm4::ARStream kStream;
    if (!kStream.Open(KxWm4::ARStream::OContext(320, 240, KxWm4::ARStream::RGB24)))
    {
        rkState.SkipWithError("no stream");
        return;
    }
    KxWm4::ARFilterFaceDetect* pkFilter = new KxWm4::ARFilterFaceDetect();
    kStream.SetFilter(pkFilter);
    std::vector<unsigned char> kFrame = FacePicture();
    for (auto _ : rkState)
    {
        benchmark::DoNotOptimize(pkFilter->Process(kStream, kFrame.data()));
    }
    kStream.Close();
    KxCapture::ClearSyntheticDevices();
    KxCapture::SetV4L2DeviceFolder("/dev");
}
BENCHMARK(BM_FaceFilter320);

void BM_BareOpenCvFaceDetect320(benchmark::State& rkState)
{
    cv::CascadeClassifier kCascade(std::string(KxWm4::ARFilterFaceDetect::ms_acSystemCascadeFolder)
        + "haarcascade_frontalface_alt2.xml");
    std::vector<unsigned char> kFrame = FacePicture();
    cv::Mat kImage(240, 320, CV_8UC3, kFrame.data());
    std::vector<cv::Rect> kFaces;
    for (auto _ : rkState)
    {
        cv::flip(kImage, kImage, 0);
        cv::Mat kGrey, kSmall;
        cv::cvtColor(kImage, kGrey, cv::COLOR_BGR2GRAY);
        cv::resize(kGrey, kSmall, cv::Size(246, 185), 0, 0, cv::INTER_LINEAR);
        cv::equalizeHist(kSmall, kSmall);
        kFaces.clear();
        kCascade.detectMultiScale(kSmall, kFaces, 1.1, 2, 0, cv::Size(30, 30));
        cv::flip(kImage, kImage, 0);
        benchmark::DoNotOptimize(kFaces.data());
    }
}
BENCHMARK(BM_BareOpenCvFaceDetect320);
}

BENCHMARK_MAIN();
