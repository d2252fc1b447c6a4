// The camera mirror: the road of one video frame through the libraries,
// as a try-on application walks it. A camera or a video file plays in a
// Kx::ARWindow; the Mirror, the window's decorator, looks for the face with
// the face filter while it does not hold the head, starts the head model
// there, tracks it on every frame with the mixed tracker and draws a pair
// of glasses (a GlassesIBRNode hung under the head) over the picture while
// the head is held. mirror/README.md is the guide: set-up, the steps of a
// frame, resets and reopens, the loss policy and the glasses view format.
#pragma once

#include "KxARAvatar.h"
#include "KxARAvatarModifier.h"
#include "KxARFilter.h"
#include "KxARWindow.h"
#include "KxFaceStart.h"
#include "KxGlassesIBRNode.h"
#include "KxTrackerMix.h"

#include "Wm4Camera.h"
#include "Wm4Culler.h"

#include <memory>
#include <string>
#include <vector>

namespace cv
{
class VideoWriter;
}

namespace KxMirror
{

struct Settings
{
    // The picture size asked of the camera; a file plays at its own size.
    int Width = 640, Height = 480;
    // A video file to play; empty for the camera.
    std::string Video;
    // The folder of the head models and the glasses view set.
    std::string DataFolder;
    // Where the pictures and the video of what the mirror shows go; empty
    // for none. The video of the first VideoFrames frames, and a picture
    // of every PictureEvery-th of them.
    std::string SaveFolder;
    int PictureEvery = 10;
    int VideoFrames = 300;
    // The face filter on every frame, held head or not (for comparison:
    // the mirror's policy runs it only while the head is lost).
    bool FilterEveryFrame = false;
};

// What the mirror made of one frame, and what it took.
struct FrameReport
{
    int Frame = 0;            // the frame's number in a file, or its count
    bool FilterRan = false;   // the face filter looked at this frame
    bool FaceFound = false;   // ... and found a face
    bool Held = false;        // the tracker accepted the pose: glasses shown
    // The head model was started on this frame from the face rectangle
    // (not held before), at that pose vector.
    bool StartedFromFace = false;
    float Start[6] = {0, 0, 0, 0, 0, 0};
    float Pose[6] = {0, 0, 0, 0, 0, 0};  // the head model's pose vector
    // Where the glasses' bridge is drawn, in frame pixels (y from the
    // bottom row, as the trackers count); meaningful while held.
    float GlassesX = 0.0f, GlassesY = 0.0f;
    // Milliseconds from OnIdle to the swap, and its parts: the frame taken
    // and copied into the background texture, the face filter, the
    // tracker, the drawing and the swap.
    double Total = 0.0, Copy = 0.0, Filter = 0.0, Track = 0.0, Draw = 0.0;
};

class Mirror : public Kx::ARWindowDecorator
{
public:
    Mirror(Kx::ARWindow& rkWindow, const Settings& rkSettings);
    ~Mirror() override;

    // Before the window is initialised: the window's camera and stream
    // settings, the head model of the picture size and the glasses. False
    // with a message for a person when something is missing.
    bool Prepare(std::string& rkError);
    // After the window is initialised with its stream open: the tracker's
    // set-up on the window's renderer, camera and background. False with a
    // message when the stream or the renderer is missing.
    bool Begin(std::string& rkError);

    void OnIdle() override;
    void ProcessStream(unsigned char* aucTexels) override;

    // The settings, with a file's picture size once Prepare has read it.
    const Settings& GetSettings() const { return m_kSettings; }
    // Every frame handled so far.
    const std::vector<FrameReport>& GetReports() const { return m_kReports; }
    // A file has no frame left.
    bool IsFinished() const { return m_bFinished; }
    // The pictures and video written.
    const std::vector<std::string>& GetSavedFiles() const { return m_kSaved; }

    // Where a head-model point lands in the picture (y from the bottom row)
    // with the head at a pose vector; the head's pose is put back. For
    // checking the mirror against a known truth.
    bool ProjectAtPose(const float afPose[6], const Wm4::Vector3f& rkPoint, float& rfX,
        float& rfY);
    // The glasses' bridge in head-model coordinates.
    Wm4::Vector3f GetGlassesAnchor() const;

    Kx::TrackerMix* GetTracker() const { return m_pkTracker.get(); }
    KxWm4::ARFilterFaceDetect* GetFilter() const { return m_pkFilter; }

private:
    void BuildTracking();
    // The head model at a pose vector, the scene up to date.
    void PlaceHead(const float afPose[6]);
    // Solves the pose of the frame ProcessStream handed to the tracker.
    void Track(FrameReport& rkReport);
    void Draw(FrameReport& rkReport);
    void Save(int iFrame);

    Settings m_kSettings;
    Wm4::Camera::KParam m_kK;
    KxWm4::ARAvatarPtr m_spkAvatar;
    Wm4::NodePtr m_spkHead;
    Wm4::Pointer<KxWm4::GlassesIBRNode> m_spkGlasses;
    Wm4::Node* m_pkAnchor = nullptr;
    Kx::FaceFrame m_kFaceFrame;
    // Owned by the stream once installed (reference counted).
    KxWm4::ARFilterFaceDetect* m_pkFilter = nullptr;

    // The tracker's set-up, made once on the window's objects.
    std::unique_ptr<Kx::ARAvatarModifier> m_pkModifier;
    std::unique_ptr<Kx::TrackerMix> m_pkTracker;
    Kx::TrackerContext m_kContext;
    Wm4::Culler m_kDrawCuller;

    bool m_bHeld = false;
    bool m_bTrackPending = false;
    bool m_bFinished = false;
    float m_afLastHeld[6] = {0, 0, 0, 0, 0, 0};
    bool m_bEverHeld = false;
    int m_iLostFor = 0;
    int m_iFrame = 0;
    std::vector<FrameReport> m_kReports;
    FrameReport m_kCurrent;

    std::unique_ptr<cv::VideoWriter> m_pkVideo;
    std::vector<unsigned char> m_kReadBack;
    std::vector<std::string> m_kSaved;
};

}
