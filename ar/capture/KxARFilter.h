// Frame filters: they see every frame KxWm4::ARStream::GetFrame hands out
// and may change or inspect it in place. ARFilterFaceDetect finds faces
// with OpenCV's Haar cascade detector.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace cv
{
class CascadeClassifier;
}

namespace KxWm4
{

class ARStream;

class ARFilter
{
public:
    ARFilter();
    virtual ~ARFilter();

    // Returns the frame to hand to the caller (usually the one given).
    virtual unsigned char* Process(const ARStream& rkStream, unsigned char* pucFrame) = 0;
    virtual bool OnOpen(const ARStream& rkStream) = 0;
    virtual void OnClose(const ARStream& rkStream) = 0;
    virtual void OnRendererSizeChange(const ARStream& rkStream);

    void IncrementReferences();
    // Deletes the filter when the count reaches 0.
    void DecrementReferences();
    int GetReferences() const;

private:
    // Shared by reference count: never copied.
    ARFilter(const ARFilter&) = delete;
    ARFilter& operator=(const ARFilter&) = delete;

    int m_iReferences;
};

class ARFilterFaceDetect : public ARFilter
{
public:
    struct FaceInfo
    {
        FaceInfo();

        // Face rectangle, circle centre and radius in frame pixels, counted
        // from the top row of the picture as the detector saw it.
        float fX, fY, fWidth, fHeight;
        float fCenterX, fCenterY, fRadius;
        // The last processed frame held at least one face.
        bool bFound;
    };

    // A null cascade name means "haarcascade_frontalface_alt2.xml". The
    // file is looked up in the engine's search folders, then in the
    // system's OpenCV cascade folder. When it cannot be loaded, the filter
    // works without detecting anything.
    ARFilterFaceDetect(const char* acCascade = nullptr, bool bScaleTo320 = false,
        bool bDrawFaces = false);
    virtual ~ARFilterFaceDetect();

    virtual unsigned char* Process(const ARStream& rkStream, unsigned char* pucFrame) override;
    virtual bool OnOpen(const ARStream& rkStream) override;
    virtual void OnClose(const ARStream& rkStream) override;

    const FaceInfo& GetLastInfo() const;

    // A disabled filter hands every frame on untouched without looking for
    // a face (its last info then reports none): an application that tracks
    // the head runs the detector only while it has lost it. Enabled when
    // made.
    void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
    bool IsEnabled() const { return m_bEnabled; }

    // The folder of the cascades installed with OpenCV.
    static const char* ms_acSystemCascadeFolder;

protected:
    // Runs the detector on the shrunken, equalised grey picture. Derived
    // classes may replace it (a test can inject rectangles this way).
    virtual void DetectFaces(const cv::Mat& rkSmall, std::vector<cv::Rect>& rkFaces);

    bool m_bScaleTo320;
    bool m_bDrawFaces;
    bool m_bEnabled = true;
    std::unique_ptr<cv::CascadeClassifier> m_pkCascade;
    // Detections of the last frame (the detector's working memory).
    std::vector<cv::Rect> m_kStorage;
    // Wraps the stream's frame bytes while the stream is open.
    std::unique_ptr<cv::Mat> m_pkFrameImage;
    FaceInfo m_kLastFace;
};

}
