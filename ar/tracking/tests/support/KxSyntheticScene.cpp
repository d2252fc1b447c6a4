/*
 * Renders the synthetic head off screen and turns the renders into key frames. StartEngine makes a
 * Qt GUI application if none exists yet and sets up the engine's renderer type, comment character
 * and search folder; StopEngine clears those settings. The SyntheticScene constructor makes a Qt
 * OpenGL renderer of K's size and a camera at the origin. When that renderer is valid it also
 * makes a frame buffer that draws into a texture. Draw renders the skin into that buffer, copies
 * the texture's image into a Frame, then projects every bone node. MakeKeyFrame keeps the bones
 * that face the camera and land inside the image as reference points, and AddKeyFrames hands such
 * frames to a head model in order.
 */
#include "KxSyntheticHead.h"

#include "Wm4Main.h"
#include "Wm4Program.h"
#include "Wm4QtGLRenderer.h"
#include "Wm4System.h"

#include <QGuiApplication>

#include <cmath>

namespace KxSynthetic
{

// ---------------------------------------------------------------------------
// Engine start-up for off-screen drawing
// ---------------------------------------------------------------------------

void StartEngine()
{
    // These are static because Qt keeps references to argc and argv for as long as the application
    // lives.
    static int s_iArgc = 1;
    static char s_acName[] = "KxSyntheticHead";
    static char* s_aacArgv[] = {s_acName, nullptr};
    // Only one application may exist per process, so a later call reuses the first one. Nothing
    // here deletes it.
    if (!QCoreApplication::instance())
    {
        new QGuiApplication(s_iArgc, s_aacArgv);
    }
    Wm4::Main::Initialize();
    Wm4::System::InsertDirectory(KX_SYNTHETIC_WMSP_DIR);
    Wm4::Program::RendererType = "ogl";
    Wm4::Program::CommentChar = '#';
}

void StopEngine()
{
    Wm4::Program::RendererType = "";
    Wm4::Program::CommentChar = 0;
    Wm4::System::RemoveDirectory(KX_SYNTHETIC_WMSP_DIR);
    Wm4::Main::Terminate();
}

// ---------------------------------------------------------------------------
// SyntheticScene
// ---------------------------------------------------------------------------

struct SyntheticScene::GL
{
    std::unique_ptr<Wm4::QtGLRenderer> Renderer;
};

Wm4::Camera::KParam SyntheticScene::DefaultK(int iWidth, int iHeight)
{
    Wm4::Camera::KParam kK;
    kK.fx = 600.0f;
    kK.fy = 600.0f;
    kK.cx = 0.5f * (float)iWidth;
    kK.cy = 0.5f * (float)iHeight;
    kK.width = iWidth;
    kK.height = iHeight;
    return kK;
}

KxWm4::ARPose SyntheticScene::MakePose(float fRx, float fRz, float fTy, float fX, float fY,
    float fAngle)
{
    KxWm4::ARPose kPose(KxWm4::ARPose::POSE_2DHALF);
    float afV[6] = {fRx, fRz, fTy, fX, fY, fAngle};
    kPose.Set(afV);
    return kPose;
}

std::vector<KxWm4::ARPose> SyntheticScene::MakeRzSweep(int iQuantity, float fFrom, float fTo,
    float fTy)
{
    std::vector<KxWm4::ARPose> kPoses;
    for (int i = 0; i < iQuantity; i++)
    {
        // With a single pose, t is 0.5, so the pose sits midway: MakeRzSweep(1) gives Rz 0. Three
        // poses with the defaults give -0.6, 0 and 0.6.
        float fT = iQuantity > 1 ? (float)i / (float)(iQuantity - 1) : 0.5f;
        kPoses.push_back(MakePose(0.0f, fFrom + (fTo - fFrom) * fT, fTy));
    }
    return kPoses;
}

SyntheticScene::SyntheticScene(SyntheticHead& rkHead, const Wm4::Camera::KParam& rkK)
    : m_rkHead(rkHead),
      m_kK(rkK),
      m_pkGL(new GL),
      m_pkBuffer(nullptr),
      m_kBackground(0.0f, 0.0f, 0.0f, 1.0f)
{
    using Wm4::FrameBuffer;
    m_pkGL->Renderer.reset(new Wm4::QtGLRenderer(nullptr, FrameBuffer::FT_FORMAT_RGBA,
        FrameBuffer::DT_DEPTH_24, FrameBuffer::ST_STENCIL_8, FrameBuffer::BT_BUFFERED_DOUBLE,
        FrameBuffer::MT_SAMPLING_NONE, m_kK.width, m_kK.height));
    m_pkGL->Renderer->Activate();

    m_spkCamera = new Wm4::Camera;
    // The arguments are location, direction, up and right: the camera looks along +Y with +Z up
    // and +X right, matching the head model's axes.
    m_spkCamera->SetFrame(Wm4::Vector3f(0.0f, 0.0f, 0.0f), Wm4::Vector3f(0.0f, 1.0f, 0.0f),
        Wm4::Vector3f(0.0f, 0.0f, 1.0f), Wm4::Vector3f(1.0f, 0.0f, 0.0f));
    // The near plane is 1 and the far plane is 1000, in model units.
    m_spkCamera->SetFrustumFromK(m_kK, 1.0f, 1000.0f, m_kK.width, m_kK.height, false);

    // The frame buffer is made only with a valid renderer. Otherwise m_pkBuffer stays null,
    // IsValid is false and every Draw returns false.
    if (m_pkGL->Renderer->IsValid())
    {
        m_spkTarget = new Wm4::Texture("",
            new Wm4::Image(Wm4::Image::IT_RGBA8888, m_kK.width, m_kK.height, nullptr));
        m_spkTarget->SetFilterType(Wm4::Texture::NEAREST);
        m_pkBuffer = FrameBuffer::Create(FrameBuffer::FT_FORMAT_RGBA, FrameBuffer::DT_DEPTH_24,
            FrameBuffer::ST_STENCIL_NONE, FrameBuffer::BT_BUFFERED_SINGLE,
            FrameBuffer::MT_SAMPLING_NONE, m_pkGL->Renderer.get(), m_spkTarget);
    }
    m_spkEffect = new Wm4::TextureEffect(m_rkHead.GetTexture());
}

SyntheticScene::~SyntheticScene()
{
    // The renderer is activated first so that the frame buffer and the head's resources are
    // released in its own context. The renderer itself is destroyed last.
    if (m_pkGL->Renderer)
    {
        m_pkGL->Renderer->Activate();
    }
    Wm4::FrameBuffer::Destroy(m_pkBuffer);
    m_pkBuffer = nullptr;
    m_spkEffect = nullptr;
    m_spkTarget = nullptr;
    if (m_pkGL->Renderer)
    {
        m_pkGL->Renderer->ReleaseAllResources(m_rkHead.GetHead());
    }
    m_pkGL->Renderer.reset();
}

bool SyntheticScene::IsValid() const
{
    return m_pkGL->Renderer && m_pkGL->Renderer->IsValid() && m_pkBuffer;
}

Wm4::Renderer* SyntheticScene::GetRenderer() const
{
    return m_pkGL->Renderer.get();
}

void SyntheticScene::ApplyPose(const KxWm4::ARPose& rkPose)
{
    Wm4::Transformation kT;
    float fX = 0.0f, fY = 0.0f;
    // fX and fY receive the pose's 2D position. Making it the principal point places the head's
    // centre at that pixel.
    rkPose.GetTransformation2DHalf(kT, fX, fY);
    Wm4::Node* pkHead = m_rkHead.GetHead();
    pkHead->Local = kT;
    pkHead->UpdateGS();
    m_spkCamera->SetKCenter(fX, fY, false);
}

bool SyntheticScene::Draw(Frame& rkFrame, bool bTextured)
{
    if (!IsValid())
    {
        return false;
    }
    Wm4::Renderer* pkRenderer = m_pkGL->Renderer.get();
    pkRenderer->Activate();
    Wm4::TriMesh* pkSkin = m_rkHead.GetSkin();

    // The smart pointers here keep the detached effects alive until they are reattached in their
    // original order after the draw.
    std::vector<Wm4::EffectPtr> kSetAside;
    if (bTextured)
    {
        for (int i = 0; i < pkSkin->GetEffectQuantity(); i++)
        {
            kSetAside.push_back(pkSkin->GetEffect(i));
        }
        pkSkin->DetachAllEffects();
        pkSkin->AttachEffect(m_spkEffect);
    }

    pkRenderer->SetCamera(m_spkCamera);
    m_pkBuffer->Enable();
    pkRenderer->SetClearColor(m_kBackground);
    pkRenderer->ClearBuffers();
    pkRenderer->Draw(pkSkin);
    // The frame buffer's picture reaches m_spkTarget's image only through this copy, which the
    // read below depends on.
    m_pkBuffer->CopyToTexture();
    m_pkBuffer->Disable();

    if (bTextured)
    {
        pkSkin->DetachAllEffects();
        for (Wm4::EffectPtr& rspkEffect : kSetAside)
        {
            pkSkin->AttachEffect(rspkEffect);
        }
    }

    Wm4::Image* pkImage = m_spkTarget->GetImage();
    if (!pkImage || !pkImage->GetData())
    {
        return false;
    }
    rkFrame.Width = pkImage->GetWidth();
    rkFrame.Height = pkImage->GetHeight();
    // The bytes are copied unchanged: RGBA with the bottom row first, matching what PixelAt
    // indexes.
    rkFrame.Pixels.assign(pkImage->GetData(), pkImage->GetData() + pkImage->GetDataSize());
    ComputeBonePixels(rkFrame);
    return true;
}

bool SyntheticScene::Render(const KxWm4::ARPose& rkPose, Frame& rkFrame)
{
    ApplyPose(rkPose);
    return Draw(rkFrame, true);
}

void SyntheticScene::ComputeBonePixels(Frame& rkFrame) const
{
    rkFrame.Bones.clear();
    Wm4::Node* pkHead = m_rkHead.GetHead();
    const Wm4::Vector3f kEye = m_spkCamera->GetLocation();
    for (int i = 0; i < pkHead->GetQuantity(); i++)
    {
        // Children that are not nodes, such as the skin mesh, are skipped. Bones therefore gets
        // one entry per bone node, in child order.
        Wm4::Node* pkBone = Wm4::DynamicCast<Wm4::Node>(pkHead->GetChild(i).Get());
        if (!pkBone)
        {
            continue;
        }
        KxWm4::ARBone kBone(pkBone);
        BonePixel kPixel;
        kPixel.Name = pkBone->GetName();
        // This value stays in place when projection fails, which also leaves Inside false.
        kPixel.Pixel = Wm4::Vector2f(-1.0f, -1.0f);
        bool bProjected = m_spkCamera->Project(kBone.GetWorldPosition(), kPixel.Pixel,
            m_kK.width, m_kK.height, false, false);
        Wm4::Vector3f kToEye = kEye - kBone.GetWorldPosition();
        kToEye.Normalize();
        // The cosine is filled in even for bones that fail to project or face away from the
        // camera.
        kPixel.Cosine = kBone.GetWorldNormal().Dot(kToEye);
        // Facing needs both a successful projection and ARBone::IsVisible from the camera's
        // location.
        kPixel.Facing = bProjected && kBone.IsVisible(kEye);
        kPixel.Inside = bProjected && kPixel.Pixel[0] >= 0.0f
            && kPixel.Pixel[0] < (float)m_kK.width && kPixel.Pixel[1] >= 0.0f
            && kPixel.Pixel[1] < (float)m_kK.height;
        rkFrame.Bones.push_back(kPixel);
    }
}

KxWm4::ARKeyFrame* SyntheticScene::MakeKeyFrame(const KxWm4::ARPose& rkPose, int iFrameType,
    Wm4::Image::FormatMode eFormat)
{
    Frame kFrame;
    if (!Render(rkPose, kFrame))
    {
        return nullptr;
    }
    // The caller owns the returned frame. Its image comes from CreateImage in the requested
    // format.
    KxWm4::ARKeyFrame* pkFrame = new KxWm4::ARKeyFrame(rkPose);
    pkFrame->SetFrameType(iFrameType);
    pkFrame->SetImage(kFrame.CreateImage(eFormat));
    for (const BonePixel& rkBone : kFrame.Bones)
    {
        if (rkBone.Facing && rkBone.Inside)
        {
            pkFrame->EditRefPoints().push_back(KxWm4::ARRefPoint(rkBone.Name, rkBone.Pixel));
        }
    }
    return pkFrame;
}

int SyntheticScene::AddKeyFrames(KxWm4::ARAvatar& rkAvatar,
    const std::vector<KxWm4::ARPose>& rkPoses, int iFrameType)
{
    int iAdded = 0;
    for (const KxWm4::ARPose& rkPose : rkPoses)
    {
        // Frames whose draw fails are skipped, so the count returned can be lower than the number
        // of poses.
        KxWm4::ARKeyFrame* pkFrame = MakeKeyFrame(rkPose, iFrameType);
        if (pkFrame)
        {
            rkAvatar.AddKeyFrame(pkFrame);
            iAdded++;
        }
    }
    return iAdded;
}

}
