/*
 * Provides the reference-counted base for frame filters and a filter that finds faces in frames in
 * place. ARStream holds its filter through IncrementReferences and DecrementReferences, calls
 * OnOpen and OnClose around capture, and calls Process from GetFrame. ARFilterFaceDetect loads a
 * Haar cascade once when it is made. In Process it wraps the frame bytes without copying, builds a
 * shrunken, equalised grey copy and runs DetectFaces on it. It then scales each hit back to frame
 * pixels, can draw a coloured circle for each face, and keeps the largest face for GetLastInfo.
 */
#include "KxARFilter.h"

#include <cmath>
#include <cstdio>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "KxARStream.h"
#include "Wm4System.h"

namespace KxWm4
{

// The count starts at 0, so the first IncrementReferences, as ARStream::SetFilter makes, brings it
// to 1.
ARFilter::ARFilter()
    : m_iReferences(0)
{
}

ARFilter::~ARFilter()
{
}

void ARFilter::OnRendererSizeChange(const ARStream&)
{
}

void ARFilter::IncrementReferences()
{
    ++m_iReferences;
}

void ARFilter::DecrementReferences()
{
    // The filter must have been made with new. Any call that brings the count to zero or below
    // deletes it, even on a filter whose count is still 0, and the object may not be used
    // afterwards.
    if (--m_iReferences <= 0)
    {
        delete this;
    }
}

int ARFilter::GetReferences() const
{
    return m_iReferences;
}

// Consulted only when Wm4::System::GetPath cannot resolve the cascade name.
const char* ARFilterFaceDetect::ms_acSystemCascadeFolder = "/usr/share/opencv4/haarcascades/";

ARFilterFaceDetect::FaceInfo::FaceInfo()
    : fX(0.0f), fY(0.0f), fWidth(0.0f), fHeight(0.0f),
      fCenterX(0.0f), fCenterY(0.0f), fRadius(0.0f),
      bFound(false)
{
}

namespace
{
const char* const gs_acDefaultCascade = "haarcascade_frontalface_alt2.xml";

// Circle colours, blue, green, red.
const unsigned char gs_aaucColors[8][3] =
{
    {0, 0, 255},
    {0, 128, 255},
    {0, 255, 255},
    {0, 255, 0},
    {255, 128, 0},
    {255, 255, 0},
    {255, 0, 0},
    {255, 0, 255}
};

// Returns a loaded cascade or null. Only when GetPath finds nothing is the bare file name tried in
// the system folder: "cascades/haarcascade_frontalface_alt2.xml" becomes
// "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml".
std::unique_ptr<cv::CascadeClassifier> LoadCascade(const char* acName)
{
    std::vector<std::string> kCandidates;
    const char* acFound = Wm4::System::GetPath(acName, Wm4::System::SM_READ);
    if (acFound)
    {
        kCandidates.push_back(acFound);
    }
    else
    {
        std::string kName(acName);
        std::string::size_type uiSlash = kName.find_last_of('/');
        std::string kBase = uiSlash == std::string::npos ? kName : kName.substr(uiSlash + 1);
        std::string kSystem = std::string(ARFilterFaceDetect::ms_acSystemCascadeFolder) + kBase;
        // Opening the file only tests that it exists and can be read. An empty base name, as for a
        // name ending in a slash, skips the test.
        FILE* pkFile = kBase.empty() ? nullptr : fopen(kSystem.c_str(), "rb");
        if (pkFile)
        {
            fclose(pkFile);
            kCandidates.push_back(kSystem);
        }
    }
    for (const std::string& rkPath : kCandidates)
    {
        std::unique_ptr<cv::CascadeClassifier> pkCascade(new cv::CascadeClassifier());
        bool bLoaded = false;
        try
        {
            // A file that loads but yields an empty classifier counts as a failure, as does a
            // cv::Exception thrown while reading it.
            bLoaded = pkCascade->load(rkPath) && !pkCascade->empty();
        }
        catch (const cv::Exception&)
        {
            bLoaded = false;
        }
        if (bLoaded)
        {
            return pkCascade;
        }
        // The first file found decides, as a search does.
        break;
    }
    // With a null cascade, DetectFaces finds nothing and Process still runs, reporting no face.
    return nullptr;
}
}

ARFilterFaceDetect::ARFilterFaceDetect(const char* acCascade, bool bScaleTo320, bool bDrawFaces)
    : m_bScaleTo320(bScaleTo320),
      m_bDrawFaces(bDrawFaces)
{
    // Loading happens once here, not per frame, and a failed load is not tried again.
    m_pkCascade = LoadCascade(acCascade ? acCascade : gs_acDefaultCascade);
}

ARFilterFaceDetect::~ARFilterFaceDetect()
{
}

bool ARFilterFaceDetect::OnOpen(const ARStream&)
{
    // Process creates the header too, so OnOpen is not needed before the first frame.
    if (!m_pkFrameImage)
    {
        // The header gets the stream's size, depth and channels, and its
        // data pointer, with each frame.
        m_pkFrameImage.reset(new cv::Mat());
    }
    return true;
}

void ARFilterFaceDetect::OnClose(const ARStream&)
{
    // Safe also when OnOpen never ran.
    m_pkFrameImage.reset();
}

const ARFilterFaceDetect::FaceInfo& ARFilterFaceDetect::GetLastInfo() const
{
    return m_kLastFace;
}

void ARFilterFaceDetect::DetectFaces(const cv::Mat& rkSmall, std::vector<cv::Rect>& rkFaces)
{
    // Uses a scale step of 1.1 between passes and at least 2 neighbouring hits per face. Faces
    // must be at least 30 by 30 pixels of the small picture, which is 39 frame pixels at the
    // default scale of 1.3.
    if (m_pkCascade)
    {
        m_pkCascade->detectMultiScale(rkSmall, rkFaces, 1.1, 2, 0, cv::Size(30, 30));
    }
}

unsigned char* ARFilterFaceDetect::Process(const ARStream& rkStream, unsigned char* pucFrame)
{
    int iWidth = rkStream.GetWidth();
    int iHeight = rkStream.GetHeight();
    int iChannels = rkStream.GetNbChannels();
    // This is checked before the frame is validated, so a disabled filter reports no face even for
    // an unusable frame.
    if (!m_bEnabled)
    {
        m_kLastFace.bFound = false;
        return pucFrame;
    }
    // An unusable frame leaves m_kLastFace as the previous frame set it. GetNbChannels returns 0
    // for an unknown format, which ends here.
    if (!pucFrame || iWidth <= 0 || iHeight <= 0 || (iChannels != 3 && iChannels != 4))
    {
        return pucFrame;
    }
    if (!m_pkFrameImage)
    {
        m_pkFrameImage.reset(new cv::Mat());
    }

    // 1. Wrap the frame. The detector sees it top row first; the frame
    // itself is turned over only when circles are drawn on it (otherwise
    // the shrunken grey copy is turned, a tenth of the bytes).
    *m_pkFrameImage = cv::Mat(iHeight, iWidth, CV_8UC(iChannels), pucFrame);
    // The Mat shares the caller's bytes, so the flips and circles below change the frame itself.
    cv::Mat& rkFrame = *m_pkFrameImage;
    if (m_bDrawFaces)
    {
        cv::flip(rkFrame, rkFrame, 0);
    }
    // Cleared before detection so that a frame without hits reports none.
    m_kLastFace.bFound = false;

    // 2. Detection scale.
    double dScale = 1.3;
    // For a 640 by 480 frame with m_bScaleTo320, the scale is 2 * 1.3 = 2.6 and the detector sees
    // 246 by 185. Without the flag, 1.3 gives 492 by 369.
    if (m_bScaleTo320 && iWidth > 320)
    {
        dScale = (iWidth / 320.0) * 1.3;
    }

    // 3. and 4. Grey, shrunken, equalised copy.
    int iSmallW = static_cast<int>(std::lround(iWidth / dScale));
    int iSmallH = static_cast<int>(std::lround(iHeight / dScale));
    cv::Mat kGrey;
    cv::cvtColor(rkFrame, kGrey, iChannels == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    // Cleared on each frame so that rectangles from an earlier frame never reach the loop below.
    m_kStorage.clear();
    if (iSmallW > 0 && iSmallH > 0)
    {
        cv::Mat kSmall;
        cv::resize(kGrey, kSmall, cv::Size(iSmallW, iSmallH), 0.0, 0.0, cv::INTER_LINEAR);
        if (!m_bDrawFaces)
        {
            cv::flip(kSmall, kSmall, 0);
        }
        cv::equalizeHist(kSmall, kSmall);

        // 5. Detect.
        DetectFaces(kSmall, m_kStorage);
    }

    // 6. Circles and the largest face.
    for (size_t i = 0; i < m_kStorage.size(); ++i)
    {
        // At scale 2.6, a rectangle at (50, 40) of 60 by 60 gives centre (208, 182) and radius 120
        // * 0.25 * 2.6 = 78, in frame pixels.
        const cv::Rect& rkFace = m_kStorage[i];
        int iCenterX = static_cast<int>(std::lround((rkFace.x + rkFace.width * 0.5) * dScale));
        int iCenterY = static_cast<int>(std::lround((rkFace.y + rkFace.height * 0.5) * dScale));
        int iRadius = static_cast<int>(std::lround((rkFace.width + rkFace.height) * 0.25 * dScale));
        if (m_bDrawFaces)
        {
            // The colours repeat every eight faces, so the ninth face reuses the first colour.
            const unsigned char* aucColor = gs_aaucColors[i % 8];
            cv::circle(rkFrame, cv::Point(iCenterX, iCenterY), iRadius,
                cv::Scalar(aucColor[0], aucColor[1], aucColor[2], 0), 3, cv::LINE_8, 0);
        }
        // Keeps the face with the largest radius. On equal radii the earlier detection stays,
        // because the test is strict.
        if (!m_kLastFace.bFound || static_cast<float>(iRadius) > m_kLastFace.fRadius)
        {
            m_kLastFace.fX = static_cast<float>(rkFace.x * dScale);
            m_kLastFace.fY = static_cast<float>(rkFace.y * dScale);
            m_kLastFace.fWidth = static_cast<float>(rkFace.width * dScale);
            m_kLastFace.fHeight = static_cast<float>(rkFace.height * dScale);
            m_kLastFace.fCenterX = static_cast<float>(iCenterX);
            m_kLastFace.fCenterY = static_cast<float>(iCenterY);
            m_kLastFace.fRadius = static_cast<float>(iRadius);
            m_kLastFace.bFound = true;
        }
    }

    // 7. Back to the stream's row order.
    if (m_bDrawFaces)
    {
        cv::flip(rkFrame, rkFrame, 0);
    }
    // The same pointer is handed back. Its bytes are changed only when faces are drawn.
    return pucFrame;
}

}
