/*
 * Dresses one head model's skin with at most one effect at a time and keeps the render state in
 * step. Each Initialize method builds the pieces of an effect without attaching them, and
 * SetCurrentEffect (also reached through EndInitialize) detaches the pieces of the old effect,
 * attaches those of the new one and sets the blending of the alpha state, which all effects share.
 * Changes that need the skin's render state rebuilt set m_bRSDirty, and SyncRSCache clears it with
 * UpdateRS. Each Terminate method first unsets its effect if that effect is current. The pose and
 * key-frame methods write into the caller's transformation and camera, the projector, the virtual
 * world matrix and the dynamic texture.
 */
#include "KxARAvatarModifier.h"

#include "KxLogHandler.h"
#include "KxStringUtils.h"

#include <cstring>

namespace Kx
{

// Copied into the material state by InitializeLightingEffect; nothing in this file reads
// SmoothGreenColor.
const Wm4::ColorRGB ARAvatarModifier::DefaultDiffuseColor(0.8f, 0.0f, 0.0f);
const Wm4::ColorRGB ARAvatarModifier::SmoothGreenColor(0.7f, 0.9f, 0.5f);

namespace
{

// Handed to BackProjectTextureEffect when bDefaultProgram is false; otherwise null is passed in
// its place.
const char* const BACK_PROJ_PROGRAM = "BackProjectTexture1024x512to640x480";

}

// m_bRSDirty starts true because the alpha state attached below is not yet in the skin's render
// state; the first SyncRSCache picks it up.
ARAvatarModifier::ARAvatarModifier(KxWm4::ARAvatar& rkAvatar)
    : m_rkAvatar(rkAvatar),
      m_eCurrentEffect(NONE_EFFECT),
      m_bRSDirty(true),
      m_spkSkin(rkAvatar.GetSkin()),
      m_kScratchMatrix(false)
{
    // Without a skin every pointer stays null, and each method that tests m_spkSkin returns early.
    if (!m_spkSkin)
    {
        KxWm4::LogToCurrent(3,
            "Avatar modifier: the head model has no skin (cache not built) - nothing done");
        return;
    }
    m_spkSkin->Culling = Wm4::Spatial::CULL_NEVER;
    m_spkSkin->SetDrawLayer(Wm4::Spatial::DL_EARLY);
    // The one alpha state used by every effect; AttachCurrent only changes its blend settings.
    m_spkAlphaState = new Wm4::AlphaState;
    m_spkAlphaState->BlendEnabled = false;
    m_spkSkin->AttachGlobalState(m_spkAlphaState);
}

ARAvatarModifier::~ARAvatarModifier()
{
    // Nothing was attached, so there is nothing to undo.
    if (!m_spkSkin)
    {
        return;
    }
    TerminateAll();
    // Undoes a SetVisible(false), so the skin is drawn again once the modifier is gone.
    m_spkSkin->Culling = Wm4::Spatial::CULL_NEVER;
    m_rkAvatar.DetachGlasses();
}

void ARAvatarModifier::TerminateAll()
{
    if (!m_spkSkin)
    {
        return;
    }
    // Each Terminate call returns the current effect to none if it is that effect, so by the alpha
    // step below nothing of any effect is left attached.
    if (m_spkWireframeState)
    {
        TerminateWireframeState();
    }
    if (m_spkLightingEffect || m_spkLight || m_spkMaterialState)
    {
        TerminateLightingEffect();
    }
    if (m_spkBackProjEffect || m_spkBackProjTexture || m_spkProjector)
    {
        TerminateBackProjEffect();
    }
    if (m_spkShadowEffect)
    {
        TerminateShadowEffect();
    }
    // UpdateRS is called directly rather than through SyncRSCache, so the update also covers any
    // change still pending from the wireframe step.
    if (m_spkAlphaState)
    {
        m_spkSkin->DetachGlobalState(Wm4::GlobalState::ALPHA);
        m_spkAlphaState = nullptr;
        m_spkSkin->UpdateRS();
        m_bRSDirty = false;
    }
}

// ---------------------------------------------------------------------------
// Effect set-up
// ---------------------------------------------------------------------------

void ARAvatarModifier::InitializeLightingEffect(const Wm4::Vector3f& rkDirection,
    std::string& rkTextureName)
{
    if (!m_spkSkin)
    {
        return;
    }
    // If lighting is current, this detaches it, so the new pieces stay unattached until
    // SetCurrentEffect is called again.
    if (m_spkLightingEffect || m_spkLight || m_spkMaterialState)
    {
        TerminateLightingEffect();
    }
    m_spkMaterialState = new Wm4::MaterialState;
    m_spkMaterialState->Diffuse = DefaultDiffuseColor;
    // An alpha below 1 matters because AttachCurrent turns on source-alpha blending for this
    // effect.
    m_spkMaterialState->Alpha = 0.7f;
    m_spkLight = new Wm4::Light(Wm4::Light::LT_DIRECTIONAL);
    m_spkLight->Ambient = Wm4::ColorRGB(0.0f, 0.0f, 0.0f);
    m_spkLight->Diffuse = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    m_spkLight->Specular = Wm4::ColorRGB(1.0f, 1.0f, 1.0f);
    m_spkLight->SetDirection(rkDirection);
    // Only the texture name goes to the effect; nothing is loaded here.
    m_spkLightingEffect = new Wm4::TexturedVLightingEffect(rkTextureName);
}

void ARAvatarModifier::TerminateLightingEffect()
{
    // Detaching first keeps the skin from holding on to pieces that are released below.
    if (m_eCurrentEffect == LIGHTING_EFFECT)
    {
        SetCurrentEffect(NONE_EFFECT);
    }
    m_spkLight = nullptr;
    m_spkMaterialState = nullptr;
    m_spkLightingEffect = nullptr;
}

bool ARAvatarModifier::InitializeBackProjEffect(Wm4::Image::FormatMode eFormat, int iWidth,
    int iHeight, Wm4::Camera* pkCamera, Wm4::Renderer* pkRenderer,
    const Wm4::Camera::KParam& rkK, float fDMin, float fDMax, bool bDefaultProgram)
{
    if (!m_spkSkin)
    {
        return false;
    }
    // Every check runs before anything is released, so a failing call leaves an existing
    // back-projection effect as it was.
    if (!pkCamera || !pkRenderer || iWidth <= 0 || iHeight <= 0 || eFormat < 0
        || eFormat >= Wm4::Image::IT_QUANTITY
        || Wm4::Image::ComputeDataSize(eFormat, iWidth, iHeight) <= 0)
    {
        KxWm4::LogToCurrent(3,
            "Avatar modifier: back projection needs a camera, a renderer and a valid %d x %d "
            "image",
            iWidth, iHeight);
        return false;
    }
    Wm4::CameraPtr spkProjector = new Wm4::Camera;
    // The projector is built and checked before the old effect is terminated, so invalid
    // intrinsics also leave the old effect in place.
    if (!spkProjector->SetFrustumFromK(rkK, fDMin, fDMax, iWidth, iHeight, false))
    {
        KxWm4::LogToCurrent(3, "Avatar modifier: invalid projector intrinsics");
        return false;
    }
    // The frame is copied once; later moves of the camera are not followed, and the pose methods
    // only change the projector's principal point.
    spkProjector->SetFrame(pkCamera->GetLocation(), pkCamera->GetDVector(),
        pkCamera->GetUVector(), pkCamera->GetRVector());

    if (m_spkBackProjEffect || m_spkBackProjTexture || m_spkProjector)
    {
        TerminateBackProjEffect();
    }
    // The image starts without data and gets a unique name; CopyToDTexture fills it through a
    // lock.
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr,
        KxWm4::GetUniqueStringId("IEffect"));
    m_spkBackProjTexture = new Wm4::DynamicTexture(std::string(), pkImage);
    // The texture is loaded into the renderer before the effect is made; CopyToDTexture later
    // locks it through the same renderer.
    pkRenderer->LoadTexture(m_spkBackProjTexture);
    m_spkProjector = spkProjector;
    m_spkBackProjEffect = new KxWm4::BackProjectTextureEffect(
        m_spkBackProjTexture.Get(), m_spkProjector, bDefaultProgram ? nullptr : BACK_PROJ_PROGRAM);
    return true;
}

void ARAvatarModifier::TerminateBackProjEffect()
{
    if (m_eCurrentEffect == BACK_PROJ_EFFECT)
    {
        SetCurrentEffect(NONE_EFFECT);
    }
    m_spkBackProjEffect = nullptr;
    m_spkBackProjTexture = nullptr;
    m_spkProjector = nullptr;
}

void ARAvatarModifier::InitializeShadowEffect()
{
    if (!m_spkSkin)
    {
        return;
    }
    if (m_spkShadowEffect)
    {
        TerminateShadowEffect();
    }
    // The effect has no pixel texture yet; SetShadow or AttachGlasses supplies texture 0.
    m_spkShadowEffect =
        new KxWm4::XTextureEffect(KxWm4::XTextureEffect::ms_acDefaultProgram, std::string());
}

void ARAvatarModifier::SetShadow(Wm4::Pointer<Wm4::Texture> spkTexture)
{
    if (m_spkShadowEffect)
    {
        // Without a shadow effect the texture is dropped, so a texture given before
        // InitializeShadowEffect has no effect.
        m_spkShadowEffect->SetPTexture(0, 0, spkTexture.Get());
    }
}

void ARAvatarModifier::UpdateShadowTexCoord(float fOffset, float fStretch, float fPivot)
{
    // Forwarded unchanged; it does not need the shadow effect to exist.
    m_rkAvatar.UpdateShadowTexCoord(fOffset, fStretch, fPivot);
}

void ARAvatarModifier::TerminateShadowEffect()
{
    if (m_eCurrentEffect == SHADOW_EFFECT)
    {
        SetCurrentEffect(NONE_EFFECT);
    }
    m_spkShadowEffect = nullptr;
}

void ARAvatarModifier::InitializeWireframeState()
{
    if (!m_spkSkin)
    {
        return;
    }
    m_spkWireframeState = new Wm4::WireframeState;
    // The attach takes effect only at the next SyncRSCache, in EndTerminate or SetCurrentEffect.
    m_spkSkin->AttachGlobalState(m_spkWireframeState);
    m_bRSDirty = true;
}

void ARAvatarModifier::SetWireframeStateEnabled(bool bEnabled)
{
    if (m_spkWireframeState)
    {
        m_spkWireframeState->Enabled = bEnabled;
    }
}

bool ARAvatarModifier::IsWireframeStateEnabled() const
{
    return m_spkWireframeState && m_spkWireframeState->Enabled;
}

void ARAvatarModifier::TerminateWireframeState()
{
    if (!m_spkSkin || !m_spkWireframeState)
    {
        return;
    }
    m_spkSkin->DetachGlobalState(Wm4::GlobalState::WIREFRAME);
    m_spkWireframeState = nullptr;
    // As with the attach, the skin's render state follows at the next SyncRSCache.
    m_bRSDirty = true;
}

void ARAvatarModifier::EndInitialize(EffectType eType)
{
    SetCurrentEffect(eType);
}

void ARAvatarModifier::EndTerminate()
{
    // Flushes changes that no effect switch has yet applied, such as attaching or detaching the
    // wireframe state.
    SyncRSCache();
}

void ARAvatarModifier::SyncRSCache() const
{
    // UpdateRS runs only when something changed since the last sync; the flag is mutable so this
    // const method can clear it.
    if (m_bRSDirty && m_spkSkin)
    {
        m_spkSkin->UpdateRS();
        m_bRSDirty = false;
    }
}

// ---------------------------------------------------------------------------
// Effect switching
// ---------------------------------------------------------------------------

void ARAvatarModifier::DetachCurrent()
{
    // Only the lighting effect adds a global state and a light, so only it marks the render state
    // dirty; attaching or detaching an effect alone does not.
    switch (m_eCurrentEffect)
    {
    case LIGHTING_EFFECT:
        // The material state is detached by its type, whether or not one was made.
        m_spkSkin->DetachGlobalState(Wm4::GlobalState::MATERIAL);
        if (m_spkLightingEffect)
        {
            m_spkSkin->DetachEffect(m_spkLightingEffect);
        }
        if (m_spkLight)
        {
            m_spkSkin->DetachLight(m_spkLight);
        }
        m_bRSDirty = true;
        break;
    case BACK_PROJ_EFFECT:
        if (m_spkBackProjEffect)
        {
            m_spkSkin->DetachEffect(m_spkBackProjEffect);
        }
        break;
    case SHADOW_EFFECT:
        if (m_spkShadowEffect)
        {
            m_spkSkin->DetachEffect(m_spkShadowEffect);
        }
        break;
    default:
        break;
    }
}

void ARAvatarModifier::AttachCurrent()
{
    // The defaults are blending off, with the source-alpha factors that the lighting effect keeps.
    bool bBlend = false;
    Wm4::AlphaState::SrcBlendMode eSrc = Wm4::AlphaState::SBF_SRC_ALPHA;
    Wm4::AlphaState::DstBlendMode eDst = Wm4::AlphaState::DBF_ONE_MINUS_SRC_ALPHA;
    switch (m_eCurrentEffect)
    {
    case LIGHTING_EFFECT:
        if (m_spkMaterialState)
        {
            m_spkSkin->AttachGlobalState(m_spkMaterialState);
        }
        if (m_spkLightingEffect)
        {
            m_spkSkin->AttachEffect(m_spkLightingEffect);
        }
        if (m_spkLight)
        {
            m_spkSkin->AttachLight(m_spkLight);
        }
        bBlend = true;
        m_bRSDirty = true;
        break;
    case BACK_PROJ_EFFECT:
        if (m_spkBackProjEffect)
        {
            m_spkSkin->AttachEffect(m_spkBackProjEffect);
        }
        break;
    case SHADOW_EFFECT:
        if (m_spkShadowEffect)
        {
            m_spkSkin->AttachEffect(m_spkShadowEffect);
        }
        bBlend = true;
        // The result is destination times source colour: a grey shadow texel of 0.5 halves the
        // colour already drawn under it, and a white texel leaves it unchanged.
        eSrc = Wm4::AlphaState::SBF_ZERO;
        eDst = Wm4::AlphaState::DBF_SRC_COLOR;
        break;
    default:
        break;
    }
    if (m_spkAlphaState)
    {
        // When blending is off, the old factors stay in the state but are not used.
        m_spkAlphaState->BlendEnabled = bBlend;
        if (bBlend)
        {
            m_spkAlphaState->SrcBlend = eSrc;
            m_spkAlphaState->DstBlend = eDst;
        }
    }
}

void ARAvatarModifier::SetCurrentEffect(EffectType eType)
{
    // Choosing the current effect again does nothing, and values outside the enumeration are
    // rejected; NONE_EFFECT is accepted and leaves nothing attached.
    if (!m_spkSkin || eType == m_eCurrentEffect || eType < LIGHTING_EFFECT
        || eType > NONE_EFFECT)
    {
        return;
    }
    // The render state is updated after the old pieces are removed and again after the new ones
    // are attached.
    DetachCurrent();
    SyncRSCache();
    m_eCurrentEffect = eType;
    AttachCurrent();
    SyncRSCache();
}

bool ARAvatarModifier::HasEffect(EffectType eType) const
{
    // Only the effect object is tested; the lighting material and light are not.
    switch (eType)
    {
    case LIGHTING_EFFECT:
        return m_spkLightingEffect != nullptr;
    case BACK_PROJ_EFFECT:
        return m_spkBackProjEffect != nullptr;
    case SHADOW_EFFECT:
        return m_spkShadowEffect != nullptr;
    default:
        return false;
    }
}

void ARAvatarModifier::SetVisible(bool bVisible)
{
    if (m_spkSkin)
    {
        m_spkSkin->Culling = bVisible ? Wm4::Spatial::CULL_NEVER : Wm4::Spatial::CULL_ALWAYS;
    }
}

bool ARAvatarModifier::IsVisible() const
{
    return m_spkSkin && m_spkSkin->Culling != Wm4::Spatial::CULL_ALWAYS;
}

Wm4::Matrix4f& ARAvatarModifier::GetVirtualWMatrix()
{
    // Writes to the scratch matrix are not carried into an effect made later, which has its own
    // matrix.
    return m_spkBackProjEffect ? m_spkBackProjEffect->EditVirtualWMatrix() : m_kScratchMatrix;
}

// ---------------------------------------------------------------------------
// Poses and key frames
// ---------------------------------------------------------------------------

void ARAvatarModifier::SetPose(const KxWm4::ARPose& rkPose, Wm4::Transformation& rkT,
    Wm4::Camera* pkCamera, bool bAlsoProjector)
{
    m_rkAvatar.SetPose(rkPose);
    float fX = 0.0f, fY = 0.0f;
    // Fills rkT and the pose's 2D position, which becomes the principal point below.
    rkPose.GetTransformation2DHalf(rkT, fX, fY);
    if (pkCamera)
    {
        pkCamera->SetKCenter(fX, fY, false);
    }
    // The projector is updated only when both it and the effect exist, even if bAlsoProjector is
    // true.
    if (bAlsoProjector && m_spkBackProjEffect && m_spkProjector)
    {
        m_spkProjector->SetKCenter(fX, fY, false);
        rkT.GetHomogeneous(m_spkBackProjEffect->EditVirtualWMatrix());
    }
}

void ARAvatarModifier::ActivatePose(Wm4::Transformation& rkT, Wm4::Camera* pkCamera,
    bool bAlsoProjector)
{
    // A local copy, so the pose SetPose writes back into the head model is not the object being
    // read.
    const KxWm4::ARPose kPose = m_rkAvatar.GetPose();
    SetPose(kPose, rkT, pkCamera, bAlsoProjector);
}

void ARAvatarModifier::ActivateKeyFrame(const KxWm4::ARKeyFrame& rkFrame,
    Wm4::Renderer& rkRenderer, int iWidth, int iHeight)
{
    // Without an image only the pose is applied; a failed copy is not reported.
    if (rkFrame.GetImage())
    {
        CopyToDTexture(&rkRenderer, rkFrame.GetImage(), iWidth, iHeight);
    }
    // The transformation is local, so the caller's head node is not moved.
    Wm4::Transformation kT;
    float fX = 0.0f, fY = 0.0f;
    rkFrame.GetPose().GetTransformation2DHalf(kT, fX, fY);
    if (m_spkProjector)
    {
        m_spkProjector->SetKCenter(fX, fY, false);
    }
    if (m_spkBackProjEffect)
    {
        kT.GetHomogeneous(m_spkBackProjEffect->EditVirtualWMatrix());
    }
}

void ARAvatarModifier::SetKeyFrame(const KxWm4::ARKeyFrame& rkFrame, Wm4::Renderer& rkRenderer,
    Wm4::Transformation& rkT, Wm4::Camera* pkCamera, int iWidth, int iHeight)
{
    if (rkFrame.GetImage())
    {
        CopyToDTexture(&rkRenderer, rkFrame.GetImage(), iWidth, iHeight);
    }
    SetPose(rkFrame.GetPose(), rkT, pkCamera, true);
}

bool ARAvatarModifier::CopyToDTexture(Wm4::Renderer* pkRenderer, const Wm4::Image* pkImage,
    int iWidth, int iHeight)
{
    if (!pkRenderer || !pkImage || !pkImage->GetData() || !m_spkBackProjTexture)
    {
        return false;
    }
    const Wm4::Image* pkTarget = m_spkBackProjTexture->GetImage();
    const int iBytes = pkImage->GetBytesPerPixel();
    // Sizes are checked against the texture, not the image; the image may differ in size and is
    // then cut or placed by CopyCSF.
    if (!pkTarget || iWidth != pkTarget->GetWidth() || iHeight != pkTarget->GetHeight()
        || iBytes != pkTarget->GetBytesPerPixel() || pkImage->IsCubeImage())
    {
        KxWm4::LogToCurrent(3,
            "Avatar modifier: cannot copy a %d x %d image of %d bytes per pixel into a %d x %d "
            "request on a %d x %d texture of %d bytes per pixel",
            pkImage->GetWidth(), pkImage->GetHeight(), iBytes, iWidth, iHeight,
            pkTarget ? pkTarget->GetWidth() : 0, pkTarget ? pkTarget->GetHeight() : 0,
            pkTarget ? pkTarget->GetBytesPerPixel() : 0);
        return false;
    }
    unsigned char* aucMemory = pkRenderer->Lock(m_spkBackProjTexture, Wm4::Renderer::LOCK_WRITE_ONLY);
    if (!aucMemory)
    {
        return false;
    }
    // With equal sizes one copy fills the texture: a 640 x 480 image at 4 bytes per pixel copies
    // 1,228,800 bytes.
    if (iWidth == pkImage->GetWidth() && iHeight == pkImage->GetHeight())
    {
        std::memcpy(aucMemory, pkImage->GetData(),
            (size_t)iBytes * (size_t)pkImage->GetWidth() * (size_t)pkImage->GetHeight());
    }
    else
    {
        KxWm4::CopyCSF(pkImage->GetData(), pkImage->GetWidth(), pkImage->GetHeight(), aucMemory,
            iWidth, iHeight, iBytes);
    }
    // Reached from both copy paths; when the lock fails, there is no unlock.
    pkRenderer->Unlock(m_spkBackProjTexture);
    return true;
}

// ---------------------------------------------------------------------------
// Glasses
// ---------------------------------------------------------------------------

void ARAvatarModifier::AttachGlasses(Wm4::Pointer<Wm4::Spatial> spkGlasses,
    Wm4::Pointer<Wm4::Texture> spkShadowTexture)
{
    // The glasses are attached even without a shadow effect; the shadow texture is then dropped.
    m_rkAvatar.AttachGlasses(spkGlasses);
    if (m_spkShadowEffect)
    {
        SetShadow(spkShadowTexture);
    }
}

void ARAvatarModifier::DetachGlasses()
{
    m_rkAvatar.DetachGlasses();
}

bool ARAvatarModifier::IsGlassesAttached() const
{
    return m_rkAvatar.IsGlassesAttached();
}

}
