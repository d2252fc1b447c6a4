// Cost of the capture path against plain OpenCV:
//  - lending the newest frame (acquire, no filter, give back), which must
//    add no copy of the frame;
//  - delivering every frame of a file through the video stream as the AR
//    window takes them, against reading the same file with cv::VideoCapture
//    alone (and the file source alone, without the streaming thread), in
//    wall time and in processor time of the whole process;
//  - the face filter on a 320x240 photograph of a face, against the bare
//    OpenCV calls.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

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

const int gs_iClipFrames = 60;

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
    CaptureTest::WriteNumberedAvi(kPath, "MJPG", iWidth, iHeight, 30.0, gs_iClipFrames);
    s_kMade.push_back(kPath);
    return kPath;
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

// The clip of that width (height 3/4 of it) opened as the AR window opens a
// file, looping, RGB24; bClock plays it at its own rate. False, with the
// benchmark skipped, when it does not open.
bool OpenClip(benchmark::State& rkState, KxWm4::ARStream& rkStream, int iWidth, bool bClock)
{
    if (!rkStream.Open(KxWm4::ARStream::OContext(Clip(iWidth, iWidth * 3 / 4), bClock, true,
            false, KxWm4::ARStream::RGB24)))
    {
        rkState.SkipWithError("cannot open the clip");
        return false;
    }
    return true;
}

// Acquire, no filter, give back; the worker keeps decoding meanwhile. The
// file plays at its own rate (reference clock), so most grabs lend the
// newest frame again at once: a file read without clock would make each
// grab wait for the next frame instead.
void BM_LendNewestFrame(benchmark::State& rkState)
{
    KxWm4::ARStream kStream;
    if (!OpenClip(rkState, kStream, static_cast<int>(rkState.range(0)), true))
    {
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

// Processor time of the whole process (every thread) so far, in seconds:
// the capture graph decodes on its own thread, so the calling thread's time
// alone would leave that out.
double ProcessCpuSeconds()
{
    timespec kTime;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &kTime);
    return static_cast<double>(kTime.tv_sec) + 1e-9 * static_cast<double>(kTime.tv_nsec);
}

// Process processor time per frame as the counter "proc_cpu" (seconds).
void CountProcessCpu(benchmark::State& rkState, double dStart)
{
    rkState.counters["proc_cpu"] = benchmark::Counter(ProcessCpuSeconds() - dStart,
        benchmark::Counter::kAvgIterations);
}

// Blue of a clip's frame is its number; the clip is coded lossy.
bool BlueIs(const unsigned char* pucFrame, int iWidth, int iFrame)
{
    int iDiff = static_cast<int>(pucFrame[(iWidth / 2) * 3]) - iFrame;
    return iDiff >= -6 && iDiff <= 6;
}

// Every frame of the file, in order, as the AR window takes them: GetFrame,
// a 2 ms sleep when it has none, the frame used, CaptureNext. The same
// frames as BM_VideoCaptureRead decodes, each checked: its number follows
// the previous one (none skipped, none handed out twice), its rows come
// bottom row first and its pixels are that frame's.
void BM_StreamDeliveredFrame(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    KxWm4::ARStream kStream;
    if (!OpenClip(rkState, kStream, iWidth, false))
    {
        return;
    }
    int iLast = -1;
    const double dStart = ProcessCpuSeconds();
    for (auto _ : rkState)
    {
        const unsigned char* pucFrame = nullptr;
        int iFrame = iLast;
        for (int iPolls = 0; iFrame == iLast && iPolls < 100000; ++iPolls)
        {
            pucFrame = kStream.GetFrame();
            if (!pucFrame)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            iFrame = kStream.GetCurrentFrameNumber(nullptr);
        }
        const int iExpected = iLast < 0 ? 0 : (iLast + 1) % gs_iClipFrames;
        if (!pucFrame || iFrame != iExpected)
        {
            rkState.SkipWithError(("frame " + std::to_string(iFrame) + " delivered where "
                + std::to_string(iExpected) + " was due").c_str());
            break;
        }
        if (!FirstRowGreenIs(pucFrame, iWidth, (iHeight - 1) % 256)
            || !BlueIs(pucFrame, iWidth, iFrame))
        {
            rkState.SkipWithError("frame not delivered whole, bottom row first");
            break;
        }
        iLast = iFrame;
        kStream.CaptureNext();
    }
    CountProcessCpu(rkState, dStart);
}
BENCHMARK(BM_StreamDeliveredFrame)->Arg(320)->Arg(640)->UseRealTime();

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
    const double dStart = ProcessCpuSeconds();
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
    CountProcessCpu(rkState, dStart);
}
BENCHMARK(BM_FileSourceRead)->Arg(320)->Arg(640)->UseRealTime();

void BM_VideoCaptureRead(benchmark::State& rkState)
{
    int iWidth = static_cast<int>(rkState.range(0));
    int iHeight = iWidth * 3 / 4;
    cv::VideoCapture kCapture(Clip(iWidth, iHeight), cv::CAP_FFMPEG);
    cv::Mat kFrame;
    int iFrame = 0;
    const double dStart = ProcessCpuSeconds();
    for (auto _ : rkState)
    {
        if (!kCapture.read(kFrame))
        {
            kCapture.set(cv::CAP_PROP_POS_FRAMES, 0);
            kCapture.read(kFrame);
        }
        if (kFrame.cols != iWidth || !FirstRowGreenIs(kFrame.data, iWidth, 0)
            || !BlueIs(kFrame.data, iWidth, iFrame))
        {
            rkState.SkipWithError("frame not read whole, top row first");
            break;
        }
        iFrame = (iFrame + 1) % gs_iClipFrames;
    }
    CountProcessCpu(rkState, dStart);
}
BENCHMARK(BM_VideoCaptureRead)->Arg(320)->Arg(640)->UseRealTime();

// A 320x240 photograph of a face (see data/README.md), bottom row first as
// the stream delivers frames; empty when it cannot be read.
std::vector<unsigned char> FacePicture()
{
    cv::Mat kPicture = cv::imread(std::string(KX_CAPTURE_TEST_DATA) + "/face320.jpg");
    if (kPicture.cols != 320 || kPicture.rows != 240 || kPicture.type() != CV_8UC3)
    {
        return {};
    }
    cv::flip(kPicture, kPicture, 0);
    return std::vector<unsigned char>(kPicture.data, kPicture.data + 320 * 240 * 3);
}

// Where the face of the photograph is (frame pixels, top row first): a found
// face must have its centre within 12 pixels of it and a side of 45 to 80.
bool IsThePhotographsFace(float fX, float fY, float fWidth, float fHeight)
{
    const float fCenterX = fX + 0.5f * fWidth, fCenterY = fY + 0.5f * fHeight;
    return std::fabs(fCenterX - 140.0f) <= 12.0f && std::fabs(fCenterY - 71.0f) <= 12.0f
        && fWidth >= 45.0f && fWidth <= 80.0f && fHeight >= 45.0f && fHeight <= 80.0f;
}

// The check both sides make on every frame: the face found where it is
// (bFound), and the frame given back as it was. False, with the benchmark
// stopped, when either fails.
bool FaceFoundFrameUnchanged(benchmark::State& rkState, bool bFound,
    const std::vector<unsigned char>& rkFrame, const std::vector<unsigned char>& rkPicture)
{
    if (!bFound)
    {
        rkState.SkipWithError("the face was not found where it is");
        return false;
    }
    if (rkFrame != rkPicture)
    {
        rkState.SkipWithError("the frame did not come back unchanged");
        return false;
    }
    return true;
}

// Both sides check every frame: the face is found where it is, and the
// frame comes back as it was given. OpenCV's detector works on several
// threads: "proc_cpu" is the processor time of the whole process.
void BM_FaceFilter320(benchmark::State& rkState)
{
    const std::vector<unsigned char> kPicture = FacePicture();
    if (kPicture.empty())
    {
        rkState.SkipWithError("no face photograph");
        return;
    }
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
    std::vector<unsigned char> kFrame = kPicture;
    const double dStart = ProcessCpuSeconds();
    for (auto _ : rkState)
    {
        const unsigned char* pucOut = pkFilter->Process(kStream, kFrame.data());
        const KxWm4::ARFilterFaceDetect::FaceInfo& rkFace = pkFilter->GetLastInfo();
        const bool bFound = pucOut == kFrame.data() && rkFace.bFound
            && IsThePhotographsFace(rkFace.fX, rkFace.fY, rkFace.fWidth, rkFace.fHeight);
        if (!FaceFoundFrameUnchanged(rkState, bFound, kFrame, kPicture))
        {
            break;
        }
    }
    CountProcessCpu(rkState, dStart);
    kStream.Close();
    KxCapture::ClearSyntheticDevices();
    KxCapture::SetV4L2DeviceFolder("/dev");
}
BENCHMARK(BM_FaceFilter320);

// The same steps with OpenCV alone: turn the frame top row first, grey,
// shrink by 1.3, equalise, detect, turn it back.
void BM_BareOpenCvFaceDetect320(benchmark::State& rkState)
{
    const std::vector<unsigned char> kPicture = FacePicture();
    if (kPicture.empty())
    {
        rkState.SkipWithError("no face photograph");
        return;
    }
    cv::CascadeClassifier kCascade(std::string(KxWm4::ARFilterFaceDetect::ms_acSystemCascadeFolder)
        + "haarcascade_frontalface_alt2.xml");
    std::vector<unsigned char> kFrame = kPicture;
    cv::Mat kImage(240, 320, CV_8UC3, kFrame.data());
    std::vector<cv::Rect> kFaces;
    const double dStart = ProcessCpuSeconds();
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
        bool bFound = false;
        for (const cv::Rect& rkFace : kFaces)
        {
            bFound = bFound || IsThePhotographsFace(1.3f * rkFace.x, 1.3f * rkFace.y,
                1.3f * rkFace.width, 1.3f * rkFace.height);
        }
        if (!FaceFoundFrameUnchanged(rkState, bFound, kFrame, kPicture))
        {
            break;
        }
    }
    CountProcessCpu(rkState, dStart);
}
BENCHMARK(BM_BareOpenCvFaceDetect320);
}

BENCHMARK_MAIN();
