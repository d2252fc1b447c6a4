// A small head scene for the trackers' rules without graphics: a null
// renderer, a background polygon with a dynamic texture, a calibrated 3D
// camera at the origin looking along +Y, and a head of ten bones on its
// face (each with its "N_" marker facing the camera) followed by a one
// triangle skin. Poses are applied the way the trackers apply them.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KxARAvatar.h"
#include "KxARAvatarModifier.h"
#include "KxLogHandler.h"
#include "KxScreenPolygon.h"
#include "KxTracker.h"
#include "Wm4Camera.h"
#include "Wm4Culler.h"
#include "Wm4NullRenderer.h"

namespace KxTrackerTest
{

// Keeps every message with its level.
class CaptureLog : public KxWm4::LogHandler
{
public:
    struct Entry
    {
        int Level;
        std::string Text;
    };
    std::vector<Entry> Entries;

    int Count(const std::string& rkText) const
    {
        int iCount = 0;
        for (const Entry& rkE : Entries)
        {
            iCount += rkE.Text.find(rkText) != std::string::npos ? 1 : 0;
        }
        return iCount;
    }
    bool Has(int iLevel, const std::string& rkText) const
    {
        for (const Entry& rkE : Entries)
        {
            if (rkE.Level == iLevel && rkE.Text == rkText)
            {
                return true;
            }
        }
        return false;
    }

protected:
    virtual void ProcessLog(int iLevel, const std::string& rkMessage) override
    {
        Entries.push_back(Entry{iLevel, rkMessage});
    }
};

// Installs a capturing handler for the scope of a test.
class LogCapture
{
public:
    LogCapture() : Log(new CaptureLog)
    {
        KxWm4::LogHandler::Set(Log);
    }
    ~LogCapture()
    {
        KxWm4::LogHandler::Set(nullptr);
    }
    CaptureLog* operator->() { return Log; }
    Wm4::Pointer<CaptureLog> Log;
};

const int W = 320, H = 240;
const float FX = 300.0f, FY = 300.0f;

struct NullHeadScene
{
    explicit NullHeadScene(int iVideoW = W, int iVideoH = H, int iTextureW = W,
        int iTextureH = H, bool bFrameBuffers = true)
    {
        Wm4::NullRenderer::Settings kSettings;
        kSettings.Caps.FrameBufferObject = bFrameBuffers;
        Renderer.reset(new Wm4::NullRenderer(iTextureW, iTextureH, kSettings));

        unsigned char* aucTexels = new unsigned char[(size_t)iTextureW * iTextureH * 4]();
        Background = new KxWm4::ScreenPolygon(Renderer.get(), KxWm4::ScreenPolygon::SPT_BACKGROUND,
            new Wm4::Image(Wm4::Image::IT_RGBA8888, iTextureW, iTextureH, aucTexels, "bg"),
            "TrackerTestBackground", true, false);

        ScreenCamera = new Wm4::Camera;
        ScreenCamera->SetPerspective(false);
        Camera = new Wm4::Camera;
        Camera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
            Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
        Wm4::Camera::KParam kK;
        kK.fx = FX;
        kK.fy = FY;
        kK.cx = iVideoW * 0.5f;
        kK.cy = iVideoH * 0.5f;
        kK.width = iVideoW;
        kK.height = iVideoH;
        Camera->SetFrustumFromK(kK, 1.0f, 10000.0f, W, H, iVideoW != W || iVideoH != H);

        Root = new Wm4::Node;
        Head = new Wm4::Node;
        Head->SetName("Head");
        Root->AttachChild(Head);
        // Ten bones on the face (the face looks along -Y, toward the
        // camera), a 5 x 2 grid over 80 x 40 model units.
        for (int i = 0; i < 10; i++)
        {
            Wm4::Node* pkBone = new Wm4::Node;
            std::string kName = "b" + std::to_string(i);
            pkBone->SetName(kName);
            // Not in one plane: the nose and brow stand out.
            pkBone->Local.SetTranslate(Wm4::Vector3f(-40.0f + 20.0f * (i % 5),
                -50.0f - 25.0f * (float)((i % 5) == 2) - 8.0f * (float)(i / 5),
                (i < 5 ? 20.0f : -20.0f) + 3.0f * (i % 5)));
            Wm4::Node* pkMarker = new Wm4::Node;
            pkMarker->SetName("N_" + kName);
            pkBone->AttachChild(pkMarker);
            Head->AttachChild(pkBone);
        }
        Wm4::Attributes kAttr;
        kAttr.SetPChannels(3);
        Wm4::VertexBuffer* pkVB = new Wm4::VertexBuffer(kAttr, 3);
        pkVB->Position3(0) = Wm4::Vector3f(-50.0f, -40.0f, -50.0f);
        pkVB->Position3(1) = Wm4::Vector3f(50.0f, -40.0f, -50.0f);
        pkVB->Position3(2) = Wm4::Vector3f(0.0f, -40.0f, 50.0f);
        Wm4::IndexBuffer* pkIB = new Wm4::IndexBuffer(3);
        pkIB->GetData()[0] = 0;
        pkIB->GetData()[1] = 1;
        pkIB->GetData()[2] = 2;
        Head->AttachChild(new Wm4::TriMesh(pkVB, pkIB, false, -2));

        Avatar = new KxWm4::ARAvatar;
        Avatar->SetHead(Head);
        Avatar->BuildCache();
        Modifier.reset(new Kx::ARAvatarModifier(*Avatar));

        Context.m_iDefaultPatchWidth = 15;
        Context.m_iDefaultPatchHeight = 15;
        Context.m_iDefaultSearchWidth = 21;
        Context.m_iDefaultSearchHeight = 21;
        Context.m_iTrackingWidth = W;
        Context.m_iTrackingHeight = H;
        Context.m_iVideoWidth = iVideoW;
        Context.m_iVideoHeight = iVideoH;
        Context.m_fFx = FX;
        Context.m_fFy = FY;
        Context.m_fCx = iVideoW * 0.5f;
        Context.m_fCy = iVideoH * 0.5f;
        Context.m_pkBackground = Background;
        Context.m_pkScreenCamera = ScreenCamera;
        Context.m_pkCamera3D = Camera;
        Context.m_pkRenderer = Renderer.get();
        Context.m_pkCuller = &Culler;
        Context.m_pkSceneRoot = Root;

        SetPose(DefaultPose());
    }

    ~NullHeadScene()
    {
        Modifier.reset();
    }

    static const float* DefaultPose()
    {
        static const float s_afPose[6] = {0.0f, 0.0f, 600.0f, 160.0f, 120.0f, 0.0f};
        return s_afPose;
    }

    // The head model at the pose vector, as a tracker applies it.
    void SetPose(const float afPose[6])
    {
        KxWm4::ARPose kPose = Avatar->GetPose();
        float afV[6];
        for (int i = 0; i < 6; i++)
        {
            afV[i] = afPose[i];
        }
        kPose.Set(afV);
        Modifier->SetPose(kPose, Head->Local, Camera, false);
        Root->UpdateGS();
    }
    void SetRz(float fRz)
    {
        float afV[6];
        Avatar->GetPose().Get(afV);
        afV[1] = fRz;
        SetPose(afV);
    }
    void GetPose(float afPose[6]) const
    {
        Avatar->GetPose().Get(afPose);
    }

    // A key frame at the pose with the head's Rz replaced, all bones
    // visible, added to the used cache.
    KxWm4::ARKeyFrame* AddKeyFrame(float fRz)
    {
        KxWm4::ARPose kPose = Avatar->GetPose();
        float fRx = 0.0f, fOld = 0.0f;
        kPose.GetRxRz(fRx, fOld);
        kPose.SetRxRz(fRx, fRz);
        KxWm4::ARKeyFrame* pkKeyFrame = Avatar->CreateKeyFrame(kPose);
        pkKeyFrame->SetFrameType(KxWm4::ARKeyFrame::FT_ONLINE);
        pkKeyFrame->EditVisibleBones() = Avatar->GetHeadBones();
        Avatar->AddKeyFrame(pkKeyFrame);
        Avatar->BuildUsedKeyFrameCache();
        return pkKeyFrame;
    }

    // Image points (y from the bottom) of the head bones at a pose.
    std::map<int, Wm4::Vector2f> Projections(const float afPose[6])
    {
        float afSaved[6];
        GetPose(afSaved);
        SetPose(afPose);
        std::map<int, Wm4::Vector2f> kOut;
        for (const KxWm4::ARBone& rkBone : Avatar->GetHeadBones())
        {
            Wm4::Vector2f kP;
            if (Camera->Project(rkBone.GetWorldPosition(), kP, W, H, true, false))
            {
                kOut[(int)rkBone.GetNode()->GetID()] = kP;
            }
        }
        SetPose(afSaved);
        return kOut;
    }

    std::unique_ptr<Wm4::NullRenderer> Renderer;
    KxWm4::ScreenPolygonPtr Background;
    Wm4::CameraPtr ScreenCamera;
    Wm4::CameraPtr Camera;
    Wm4::Culler Culler;
    Wm4::NodePtr Root;
    Wm4::NodePtr Head;
    KxWm4::ARAvatarPtr Avatar;
    std::unique_ptr<Kx::ARAvatarModifier> Modifier;
    Kx::TrackerContext Context;
};

}
