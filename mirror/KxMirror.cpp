#include "KxMirror.h"

#include "MirrorFiles.h"

#include "KxScreenPolygon.h"

#include "Wm4Renderer.h"
#include "Wm4Stream.h"
#include "Wm4System.h"

#include <GL/gl.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace KxMirror
{

namespace
{

typedef std::chrono::steady_clock Clock;

double Ms(Clock::time_point kFrom, Clock::time_point kTo)
{
    return std::chrono::duration<double, std::milli>(kTo - kFrom).count();
}

bool Readable(const std::string& rkPath)
{
    std::ifstream kFile(rkPath, std::ios::binary);
    return kFile.good();
}

// The face filter, timed: the mirror reports what each frame's filter took.
class TimedFaceFilter : public KxWm4::ARFilterFaceDetect
{
public:
    // Scaled to 320 pixels across: a face that fills a tenth of the
    // picture or more is found as well, in a quarter of the time at 640.
    TimedFaceFilter() : KxWm4::ARFilterFaceDetect(nullptr, true, false) {}

    unsigned char* Process(const KxWm4::ARStream& rkStream, unsigned char* pucFrame) override
    {
        const Clock::time_point kStart = Clock::now();
        unsigned char* pucOut = KxWm4::ARFilterFaceDetect::Process(rkStream, pucFrame);
        LastMs = Ms(kStart, Clock::now());
        return pucOut;
    }
    bool HasCascade() const { return m_pkCascade != nullptr; }

    double LastMs = 0.0;
};

// A head that was lost this many frames ago or less is looked for again
// from where it was held when the face filter finds a face there.
const int RECENT_LOSS = 10;

}

Mirror::Mirror(Kx::ARWindow& rkWindow, const Settings& rkSettings)
    : Kx::ARWindowDecorator(rkWindow), m_kSettings(rkSettings)
{
}

Mirror::~Mirror()
{
    if (m_pkVideo)
    {
        m_pkVideo->release();
    }
    m_pkTracker.reset();
    m_pkModifier.reset();
    if (m_spkAvatar)
    {
        m_spkAvatar->DetachGlasses();
    }
    if (HasWindow())
    {
        if (m_rkWindow.GetTrackerContext() == &m_kContext)
        {
            m_rkWindow.SetTrackerContext(nullptr);
        }
        if (m_rkWindow.GetDecorator() == this)
        {
            m_rkWindow.SetDecorator(nullptr);
        }
        if (m_spkHead)
        {
            m_rkWindow.GetScene()->DetachChild(m_spkHead);
        }
    }
}

bool Mirror::Prepare(std::string& rkError)
{
    Settings& rkS = m_kSettings;
    Wm4::System::InsertDirectory(rkS.DataFolder.c_str());

    // 1. The picture size: the camera's as asked, a file's its own.
    if (!rkS.Video.empty())
    {
        if (!Readable(rkS.Video))
        {
            rkError = "cannot read the video file " + rkS.Video;
            return false;
        }
        KxWm4::ARStream kProbe;
        if (!kProbe.Open(KxWm4::ARStream::OContext(rkS.Video, false, false, false,
                KxWm4::ARStream::RGB32)))
        {
            rkError = "cannot play " + rkS.Video + " (not a video file the capture reads)";
            return false;
        }
        rkS.Width = kProbe.GetWidth();
        rkS.Height = kProbe.GetHeight();
        kProbe.Close();
    }
    const int iW = rkS.Width, iH = rkS.Height;

    // 2. The head model calibrated at that picture size.
    const std::string kHeadFile = rkS.DataFolder + "/" + HeadModelFile(iW, iH);
    if (!Readable(kHeadFile))
    {
        rkError = "no head model for " + std::to_string(iW) + " x " + std::to_string(iH)
            + " pictures: " + kHeadFile + " is missing";
        return false;
    }
    {
        Wm4::Stream kStream;
        if (kStream.Load(kHeadFile.c_str()) && kStream.GetObjectCount() > 0)
        {
            m_spkAvatar = Wm4::DynamicCast<KxWm4::ARAvatar>(kStream.GetObjectAt(0));
        }
    }
    if (!m_spkAvatar || !m_spkAvatar->GetHead())
    {
        rkError = "the head model " + kHeadFile + " cannot be read";
        return false;
    }
    // The head bones and the skin (a file holds the head scene only).
    m_spkHead = m_spkAvatar->GetHead();
    m_spkAvatar->BuildCache();
    m_kFaceFrame = Kx::FaceFrame::Of(*m_spkAvatar);
    if (!m_spkAvatar->GetSkin() || m_spkAvatar->GetUsedKeyFrameCacheQuantity() == 0
        || !m_kFaceFrame.IsValid())
    {
        rkError = "the head model " + kHeadFile
            + " has no skin, no key frame or no eye-corner bones (p1, p4)";
        return false;
    }

    // 3. The glasses: one view per direction of the table, hung on the
    // head model's anchor.
    const int iViews = VIEW_ROWS * VIEW_COLS;
    for (int i = 0; i < iViews; i++)
    {
        for (const std::string& rkFile :
            {std::string(VIEW_MODEL_PREFIX) + std::to_string(i) + ".wmof",
                std::string(VIEW_IMAGE_PREFIX) + std::to_string(i) + ".wmif"})
        {
            if (!Readable(rkS.DataFolder + "/" + rkFile))
            {
                rkError = "the glasses view set is incomplete: " + rkS.DataFolder + "/" + rkFile
                    + " is missing";
                return false;
            }
        }
    }
    m_spkGlasses = new KxWm4::GlassesIBRNode(VIEW_MODEL_PREFIX, VIEW_IMAGE_PREFIX,
        VIEW_X_ANGLES, VIEW_ROWS, VIEW_Z_ANGLES, VIEW_COLS);
    for (int i = 0; i < iViews; i++)
    {
        // A view whose picture did not load comes without its texture.
        Wm4::Spatial* pkView = m_spkGlasses->GetChild(i);
        if (!pkView || pkView->GetEffectQuantity() == 0)
        {
            rkError = "the glasses view " + std::to_string(i) + " in " + rkS.DataFolder
                + " cannot be read";
            return false;
        }
    }
    if (!m_spkAvatar->PrepareGlassesAttach(GLASSES_ANCHOR))
    {
        rkError = std::string("the head model has no glasses anchor (") + GLASSES_ANCHOR + ")";
        return false;
    }
    m_pkAnchor = m_spkAvatar->GetGlassesAttach();
    m_spkGlasses->Culling = Wm4::Spatial::CULL_ALWAYS;
    m_spkAvatar->AttachGlasses(Wm4::Pointer<Wm4::Spatial>(m_spkGlasses));

    // 4. The window: the picture fills it one texel per pixel, seen by a
    // camera of the mirror's intrinsics; the stream through the face filter.
    m_kK.fx = m_kK.fy = FocalFor(iW);
    m_kK.cx = 0.5f * iW;
    m_kK.cy = 0.5f * iH;
    m_kK.width = iW;
    m_kK.height = iH;
    m_rkWindow.SetSettings(iW, iH, iW, iH, iW, iH, 1.0f, 1000.0f, m_kK, true);
    if (rkS.Video.empty())
    {
        m_rkWindow.EditOpenContext() = KxWm4::ARStream::OContext(iW, iH, KxWm4::ARStream::RGB32);
    }
    else
    {
        // Every frame of the file in turn, as fast as the mirror takes them.
        m_rkWindow.EditOpenContext() = KxWm4::ARStream::OContext(rkS.Video, false, false,
            false, KxWm4::ARStream::RGB32);
    }
    TimedFaceFilter* pkFilter = new TimedFaceFilter;
    if (!pkFilter->HasCascade())
    {
        delete pkFilter;
        rkError = std::string("the face detector's cascade is missing (looked in ")
            + KxWm4::ARFilterFaceDetect::ms_acSystemCascadeFolder + ")";
        return false;
    }
    m_pkFilter = pkFilter;
    m_rkWindow.GetStream().SetFilter(m_pkFilter);
    m_rkWindow.SetStreamSettleTime(0);
    m_rkWindow.SetAvatar(m_spkAvatar);
    m_rkWindow.GetScene()->AttachChild(m_spkHead);
    m_rkWindow.OnSceneChange(false);
    Start();
    return true;
}

bool Mirror::Begin(std::string& rkError)
{
    KxWm4::ARStream& rkStream = m_rkWindow.GetStream();
    if (!rkStream.IsOpen())
    {
        rkError = m_kSettings.Video.empty() ? "no camera could be opened"
                                             : "cannot play " + m_kSettings.Video;
        return false;
    }
    if (rkStream.GetWidth() != m_kSettings.Width || rkStream.GetHeight() != m_kSettings.Height)
    {
        rkError = "the camera gives " + std::to_string(rkStream.GetWidth()) + " x "
            + std::to_string(rkStream.GetHeight()) + " pictures, not the "
            + std::to_string(m_kSettings.Width) + " x " + std::to_string(m_kSettings.Height)
            + " asked";
        return false;
    }
    BuildTracking();
    if (!m_pkTracker)
    {
        rkError = "the window has no renderer or no video background";
        return false;
    }
    return true;
}

void Mirror::BuildTracking()
{
    Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
    Wm4::Camera* pkCamera = m_rkWindow.GetCamera();
    if (!pkRenderer || !pkCamera || !m_rkWindow.EditBackgroundSP() || !m_spkAvatar)
    {
        return;
    }
    const int iW = m_kSettings.Width, iH = m_kSettings.Height;
    m_rkWindow.MakeContextCurrent();

    // The head model is drawn only by the tracker, with the key frame
    // projected on it by the window's camera; on screen it is never drawn.
    m_pkModifier.reset(new Kx::ARAvatarModifier(*m_spkAvatar));
    m_pkModifier->InitializeBackProjEffect(Wm4::Image::IT_RGBA8888, iW, iH, pkCamera,
        pkRenderer, m_kK, 1.0f, 1000.0f, true);
    m_pkModifier->SetCurrentEffect(Kx::ARAvatarModifier::BACK_PROJ_EFFECT);
    m_pkModifier->SetVisible(false);
    m_pkModifier->AttachGlasses(Wm4::Pointer<Wm4::Spatial>(m_spkGlasses), nullptr);

    // The tracking context: the whole picture tracked, 11 x 11 patches
    // searched over 21 x 21 pixels (twice that at 640 x 480, where a head
    // moves twice as many pixels), the camera's constants. The window fills
    // in its own objects (background, cameras, renderer, culler, scene) and
    // keeps them up to date through stream reopenings and renderer
    // rebuilds: the tracker made once here goes on tracking through them.
    const int iScale = iW >= 640 ? 2 : 1;
    m_kContext.m_iDefaultPatchWidth = 11;
    m_kContext.m_iDefaultPatchHeight = 11;
    m_kContext.m_iDefaultSearchWidth = 21 * iScale;
    m_kContext.m_iDefaultSearchHeight = 21 * iScale;
    m_kContext.m_iTrackingWidth = iW;
    m_kContext.m_iTrackingHeight = iH;
    m_kContext.m_fFx = m_kK.fx;
    m_kContext.m_fFy = m_kK.fy;
    m_kContext.m_fCx = m_kK.cx;
    m_kContext.m_fCy = m_kK.cy;
    m_rkWindow.SetTrackerContext(&m_kContext);
    m_pkTracker.reset(new Kx::TrackerMix(&m_kContext, m_pkModifier.get(), m_spkHead));
    m_bHeld = false;
}

void Mirror::PlaceHead(const float afPose[6])
{
    KxWm4::ARPose kPose = m_spkAvatar->GetPose();
    float afCopy[6];
    std::copy(afPose, afPose + 6, afCopy);
    kPose.Set(afCopy);
    m_pkModifier->SetPose(kPose, m_spkHead->Local, m_rkWindow.GetCamera(), false);
    m_kContext.UpdateScene();
}

void Mirror::OnIdle()
{
    if (!m_pkTracker || !m_pkFilter)
    {
        return;
    }
    const Clock::time_point kStart = Clock::now();
    m_bTrackPending = false;
    m_kCurrent = FrameReport();
    TimedFaceFilter* pkFilter = static_cast<TimedFaceFilter*>(m_pkFilter);
    // 1. The loss policy: the face filter looks for the face only while
    // the head is not held.
    m_pkFilter->SetEnabled(m_kSettings.FilterEveryFrame || !m_bHeld);
    pkFilter->LastMs = 0.0;
    // 2. The newest frame through the filter into the background texture;
    // ProcessStream sees it there and hands it to the tracker.
    if (!m_rkWindow.UpdateStream())
    {
        // No new frame: a file at its end, or a camera between frames.
        int iStop = -1;
        const int iAt = m_rkWindow.GetStream().GetCurrentFrameNumber(&iStop);
        if (!m_kSettings.Video.empty() && iStop >= 0 && iAt >= iStop)
        {
            m_bFinished = true;
        }
        return;
    }
    const Clock::time_point kTaken = Clock::now();
    m_kCurrent.Filter = pkFilter->LastMs;
    m_kCurrent.Copy = Ms(kStart, kTaken) - m_kCurrent.Filter - m_kCurrent.Track;
    // 3. The tracker on the frame ProcessStream gave it, once the texture
    // is back with the renderer: the texture stays locked for the copy
    // only.
    Track(m_kCurrent);
    m_kCurrent.Track += Ms(kTaken, Clock::now());
    // 4. The picture with the glasses, on screen.
    Draw(m_kCurrent);
    m_kCurrent.Total = Ms(kStart, Clock::now());
    m_kReports.push_back(m_kCurrent);
    int iStop = -1;
    const int iAt = m_rkWindow.GetStream().GetCurrentFrameNumber(&iStop);
    if (!m_kSettings.Video.empty() && iStop >= 0 && iAt >= iStop - 1)
    {
        m_bFinished = true;
    }
}

void Mirror::ProcessStream(unsigned char* aucTexels)
{
    if (!m_pkTracker)
    {
        return;
    }
    const Clock::time_point kStart = Clock::now();
    FrameReport& rkR = m_kCurrent;
    // A file's own frame number; a camera's frames counted.
    const int iAt = m_rkWindow.GetStream().GetCurrentFrameNumber(nullptr);
    rkR.Frame = iAt >= 0 ? iAt : m_iFrame;
    m_iFrame++;
    rkR.FilterRan = m_pkFilter->IsEnabled();
    const KxWm4::ARFilterFaceDetect::FaceInfo& rkFace = m_pkFilter->GetLastInfo();
    rkR.FaceFound = rkR.FilterRan && rkFace.bFound;

    bool bTrack = m_bHeld;
    if (!m_bHeld && rkR.FaceFound)
    {
        // The head was held a moment ago where the face is now: start from
        // where it was held (its turn included); otherwise from the face.
        float afStart[6];
        const float fHeldX = m_afLastHeld[3];
        const float fHeldY = (float)m_kSettings.Height - m_afLastHeld[4];
        const bool bSamePlace = m_bEverHeld && m_iLostFor <= RECENT_LOSS
            && fHeldX >= rkFace.fX && fHeldX <= rkFace.fX + rkFace.fWidth
            && fHeldY >= rkFace.fY && fHeldY <= rkFace.fY + rkFace.fHeight;
        if (bSamePlace)
        {
            std::copy(m_afLastHeld, m_afLastHeld + 6, afStart);
            bTrack = true;
        }
        else
        {
            bTrack = Kx::StartPoseFromFace(rkFace.fX, rkFace.fY, rkFace.fWidth, rkFace.fHeight,
                m_kSettings.Height, m_kK.fx, m_kFaceFrame, afStart);
            rkR.StartedFromFace = bTrack;
            std::copy(afStart, afStart + 6, rkR.Start);
        }
        if (bTrack)
        {
            PlaceHead(afStart);
            m_pkTracker->SetHeadHeld(false);
        }
    }
    if (bTrack)
    {
        // The frame is copied: the texture goes back to the renderer when
        // this returns.
        m_pkTracker->SetData(aucTexels);
    }
    m_bTrackPending = bTrack;
    rkR.Track = Ms(kStart, Clock::now());
}

void Mirror::Track(FrameReport& rkR)
{
    const bool bHeld = m_bTrackPending && m_pkTracker->Process();
    m_bHeld = bHeld;
    m_spkAvatar->GetPose().Get(rkR.Pose);
    rkR.Held = bHeld;
    if (bHeld)
    {
        std::copy(rkR.Pose, rkR.Pose + 6, m_afLastHeld);
        m_bEverHeld = true;
        m_iLostFor = 0;
    }
    else
    {
        m_iLostFor++;
    }
    // The glasses follow the head node; they show only while it is held.
    m_spkGlasses->Culling = bHeld ? Wm4::Spatial::CULL_DYNAMIC : Wm4::Spatial::CULL_ALWAYS;
    if (m_pkAnchor)
    {
        Wm4::Vector2f kPixel;
        m_rkWindow.GetCamera()->Project(m_pkAnchor->World.GetTranslate(), kPixel,
            m_kSettings.Width, m_kSettings.Height, true, false);
        rkR.GlassesX = kPixel.X();
        rkR.GlassesY = kPixel.Y();
    }
}

void Mirror::Draw(FrameReport& rkReport)
{
    const Clock::time_point kStart = Clock::now();
    Wm4::Renderer* pkRenderer = m_rkWindow.EditRenderer();
    KxWm4::ScreenPolygon* pkBackground = m_rkWindow.EditBackgroundSP();
    pkRenderer->ClearBuffers();
    if (pkRenderer->BeginScene())
    {
        if (pkBackground && m_kContext.m_pkScreenCamera)
        {
            // The window's screen camera, as the tracker has it.
            pkRenderer->SetCamera(m_kContext.m_pkScreenCamera);
            pkBackground->Draw();
            pkRenderer->ClearZBuffer();
        }
        Wm4::Camera* pkCamera = m_rkWindow.GetCamera();
        pkRenderer->SetCamera(pkCamera);
        m_kDrawCuller.SetCamera(pkCamera);
        m_kDrawCuller.ComputeVisibleSet(m_rkWindow.GetScene());
        pkRenderer->DrawScene(m_kDrawCuller.GetVisibleSet());
        pkRenderer->EndScene();
    }
    if (!m_kSettings.SaveFolder.empty())
    {
        Save(rkReport.Frame);
    }
    pkRenderer->DisplayBackBuffer();
    rkReport.Draw = Ms(kStart, Clock::now());
}

void Mirror::Save(int iFrame)
{
    // The first frames only: a camera runs for as long as it is looked at.
    const bool bVideo = iFrame < m_kSettings.VideoFrames;
    const bool bPicture =
        bVideo && m_kSettings.PictureEvery > 0 && iFrame % m_kSettings.PictureEvery == 0;
    if (!bPicture && !bVideo)
    {
        return;
    }
    const int iW = m_kSettings.Width, iH = m_kSettings.Height;
    m_kReadBack.resize((size_t)iW * iH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, iW, iH, GL_BGRA, GL_UNSIGNED_BYTE, m_kReadBack.data());
    cv::Mat kShown(iH, iW, CV_8UC4, m_kReadBack.data());
    cv::Mat kPicture;
    cv::cvtColor(kShown, kPicture, cv::COLOR_BGRA2BGR);
    // OpenGL reads the bottom row first.
    cv::flip(kPicture, kPicture, 0);
    if (bPicture)
    {
        char acName[64];
        std::snprintf(acName, sizeof(acName), "/mirror-%04d.png", iFrame);
        const std::string kPath = m_kSettings.SaveFolder + acName;
        if (cv::imwrite(kPath, kPicture))
        {
            m_kSaved.push_back(kPath);
        }
    }
    if (bVideo)
    {
        if (!m_pkVideo)
        {
            const std::string kPath = m_kSettings.SaveFolder + "/mirror.avi";
            m_pkVideo.reset(new cv::VideoWriter(kPath, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                25.0, cv::Size(iW, iH), true));
            if (m_pkVideo->isOpened())
            {
                m_kSaved.push_back(kPath);
            }
        }
        if (m_pkVideo->isOpened())
        {
            m_pkVideo->write(kPicture);
        }
    }
}

bool Mirror::ProjectAtPose(const float afPose[6], const Wm4::Vector3f& rkPoint, float& rfX,
    float& rfY)
{
    if (!m_pkModifier || !m_spkHead)
    {
        return false;
    }
    float afNow[6];
    m_spkAvatar->GetPose().Get(afNow);
    PlaceHead(afPose);
    Wm4::Vector2f kPixel;
    const bool bIn = m_rkWindow.GetCamera()->Project(m_spkHead->World.ApplyForward(rkPoint),
        kPixel, m_kSettings.Width, m_kSettings.Height, true, false);
    PlaceHead(afNow);
    rfX = kPixel.X();
    rfY = kPixel.Y();
    return bIn;
}

Wm4::Vector3f Mirror::GetGlassesAnchor() const
{
    return m_pkAnchor ? m_pkAnchor->Local.GetTranslate() : Wm4::Vector3f::ZERO;
}

}
