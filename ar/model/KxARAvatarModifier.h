// Dresses the head model's skin for its current use: a lit material (to
// show the head during calibration), the back projection of a camera image
// onto the head (to draw the head as it looks in a key frame), a shadow
// layer, or nothing (the head is then only an invisible occluder: the skin
// is drawn early and, without an effect, writes depth only). It also pushes
// head poses into the scene (the head transformation and the camera's
// principal point), copies key-frame images into the back-projection
// texture and forwards glasses to the head model.
//
// One modifier works on one head model, whose cache must be built (it
// needs the skin) before the modifier is made; a modifier made on a head
// model without a skin logs the fault and does nothing.
#pragma once

#include "KxARAvatar.h"
#include "KxShaderEffects.h"

#include "Wm4AlphaState.h"
#include "Wm4Camera.h"
#include "Wm4ColorRGB.h"
#include "Wm4DynamicTexture.h"
#include "Wm4Image.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4Matrix4.h"
#include "Wm4Renderer.h"
#include "Wm4TexturedVLightingEffect.h"
#include "Wm4Transformation.h"
#include "Wm4WireframeState.h"

#include <string>

namespace Kx
{

class ARAvatarModifier
{
public:
    enum EffectType
    {
        LIGHTING_EFFECT = 0,   // material, lighting effect and light; blending
                               // source alpha / one minus source alpha
        BACK_PROJ_EFFECT = 1,  // back projection; no blending
        SHADOW_EFFECT = 2,     // shadow layer; blending zero / source colour
        NONE_EFFECT = 3        // nothing; no blending
    };

    // The diffuse colour of the lighting material (0.8, 0, 0).
    static const Wm4::ColorRGB DefaultDiffuseColor;
    // (0.7, 0.9, 0.5), offered to clients.
    static const Wm4::ColorRGB SmoothGreenColor;

    // The skin becomes never culled and drawn early, and gets an alpha state
    // (blending off) for the modifier's whole life.
    explicit ARAvatarModifier(KxWm4::ARAvatar& rkAvatar);
    // TerminateAll; the skin is never culled again; the head model's
    // glasses are detached.
    ~ARAvatarModifier();

    ARAvatarModifier(const ARAvatarModifier&) = delete;
    ARAvatarModifier& operator=(const ARAvatarModifier&) = delete;

    // False when the head model had no skin when the modifier was made.
    bool IsValid() const { return m_spkSkin != nullptr; }
    KxWm4::ARAvatar& GetAvatar() const { return m_rkAvatar; }

    // Releases every state and effect; the alpha state is detached and the
    // skin's render state updated.
    void TerminateAll();

    // Effects: creating one does not attach it (SetCurrentEffect does);
    // initialising an effect that exists replaces it.
    void InitializeLightingEffect(const Wm4::Vector3f& rkDirection, std::string& rkTextureName);
    void TerminateLightingEffect();
    // An image of that format and size (no data) in a dynamic texture
    // loaded into the renderer, a projector camera with the intrinsics for
    // that size and the frame of the given camera, and the back-projection
    // effect (program "BackProjectTexture1024x512to640x480", or the
    // effect's own with bDefaultProgram). False, logged, with nothing made,
    // without a camera or renderer or with a size that is not positive.
    bool InitializeBackProjEffect(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight,
        Wm4::Camera* pkCamera, Wm4::Renderer* pkRenderer, const Wm4::Camera::KParam& rkK,
        float fDMin, float fDMax, bool bDefaultProgram);
    void TerminateBackProjEffect();
    void InitializeShadowEffect();
    // The shadow effect's pixel texture 0.
    void SetShadow(Wm4::Pointer<Wm4::Texture> spkTexture);
    void UpdateShadowTexCoord(float fOffset, float fStretch, float fPivot);
    void TerminateShadowEffect();

    void InitializeWireframeState();
    void SetWireframeStateEnabled(bool bEnabled);
    bool IsWireframeStateEnabled() const;
    void TerminateWireframeState();

    // SetCurrentEffect.
    void EndInitialize(EffectType eType);
    // Applies pending render-state changes.
    void EndTerminate();

    // Detaches what belongs to the current effect, attaches what belongs to
    // the new one (nothing for an effect not initialised) and sets the
    // blending of the alpha state; the skin's render state follows.
    void SetCurrentEffect(EffectType eType);
    void UnsetCurrentEffect() { SetCurrentEffect(NONE_EFFECT); }
    EffectType GetCurrentEffect() const { return m_eCurrentEffect; }
    // Whether the effect of that type was initialised (false for none).
    bool HasEffect(EffectType eType) const;

    // Never culled (true) or always culled (false).
    void SetVisible(bool bVisible);
    bool IsVisible() const;

    // The back-projection effect's virtual world matrix (a scratch matrix
    // while there is no effect).
    Wm4::Matrix4f& GetVirtualWMatrix();
    Wm4::MaterialState* EditMaterailState() { return m_spkMaterialState; }
    Wm4::Light* GetLight() const { return m_spkLight; }
    Wm4::AlphaState* GetAlphaState() const { return m_spkAlphaState; }
    Wm4::WireframeState* GetWireframeState() const { return m_spkWireframeState; }
    Wm4::TexturedVLightingEffect* GetLightingEffect() const { return m_spkLightingEffect; }
    Wm4::DynamicTexture* GetBackProjTexture() const { return m_spkBackProjTexture; }
    KxWm4::BackProjectTextureEffect* GetBackProjEffect() const { return m_spkBackProjEffect; }
    Wm4::Camera* GetProjector() const { return m_spkProjector; }
    KxWm4::XTextureEffect* GetShadowEffect() const { return m_spkShadowEffect; }

    // The head model's pose := pose; t := its 2DHalf transformation (for the
    // caller's head node); the camera's principal point := its 2D position;
    // with bAlsoProjector the projector gets the same principal point and
    // the effect's virtual world matrix t's homogeneous matrix.
    void SetPose(const KxWm4::ARPose& rkPose, Wm4::Transformation& rkT, Wm4::Camera* pkCamera,
        bool bAlsoProjector);
    // SetPose with the head model's own pose.
    void ActivatePose(Wm4::Transformation& rkT, Wm4::Camera* pkCamera, bool bAlsoProjector);
    // The key frame's image into the back-projection texture, and its pose
    // into the projector and the virtual world matrix; the head model's pose
    // and the scene camera are left alone.
    void ActivateKeyFrame(const KxWm4::ARKeyFrame& rkFrame, Wm4::Renderer& rkRenderer,
        int iWidth, int iHeight);
    // The key frame's image into the texture, then SetPose with its pose
    // and the projector.
    void SetKeyFrame(const KxWm4::ARKeyFrame& rkFrame, Wm4::Renderer& rkRenderer,
        Wm4::Transformation& rkT, Wm4::Camera* pkCamera, int iWidth, int iHeight);
    // Copies the image into the back-projection texture, which must be
    // iWidth x iHeight with the image's bytes per pixel: whole when the
    // image has that size, else its centred overlap. False, logged, with the
    // texture unchanged, for sizes or a pixel format that do not match, and
    // false when the lock gives no memory.
    bool CopyToDTexture(Wm4::Renderer* pkRenderer, const Wm4::Image* pkImage, int iWidth,
        int iHeight);

    // Glasses, forwarded to the head model; the shadow texture goes to the
    // shadow effect when there is one.
    void AttachGlasses(Wm4::Pointer<Wm4::Spatial> spkGlasses,
        Wm4::Pointer<Wm4::Texture> spkShadowTexture);
    void DetachGlasses();
    bool IsGlassesAttached() const;

protected:
    void SyncRSCache() const;
    void DetachCurrent();
    void AttachCurrent();

    KxWm4::ARAvatar& m_rkAvatar;
    Wm4::Pointer<Wm4::AlphaState> m_spkAlphaState;
    Wm4::Pointer<Wm4::WireframeState> m_spkWireframeState;
    Wm4::Pointer<Wm4::Light> m_spkLight;
    Wm4::Pointer<Wm4::MaterialState> m_spkMaterialState;
    Wm4::Pointer<Wm4::TexturedVLightingEffect> m_spkLightingEffect;
    Wm4::Pointer<Wm4::DynamicTexture> m_spkBackProjTexture;
    Wm4::Pointer<KxWm4::BackProjectTextureEffect> m_spkBackProjEffect;
    Wm4::CameraPtr m_spkProjector;
    Wm4::Pointer<KxWm4::XTextureEffect> m_spkShadowEffect;
    EffectType m_eCurrentEffect;
    mutable bool m_bRSDirty;

    // The skin the modifier was made on (null when there was none).
    Wm4::TriMeshPtr m_spkSkin;
    Wm4::Matrix4f m_kScratchMatrix;
};

}
