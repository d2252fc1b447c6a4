// Shader effects driven by the head's 2D-half pose: the four values (tu, tv,
// theta, scale tv) feed the vertex constant "kTuTvTheta", so that geometry
// drawn with these effects follows the tracked head in the image without
// rebuilding its transformation. Both are streamable under "KxWm4.<Class>".
//
// Stream data after the base effect's (links are 8-byte object ids):
//   Pose2DHalfBackProjectTextureEffect  projector link, pose (4 float32),
//                                       virtual pose (4 float32), virtual
//                                       world matrix (16 float32)
//   Pose2DHalfMaterialVLightingEffect   pose (4 float32)
#pragma once

#include "KxEffectRegistration.h"
#include "KxProjectorEffect.h"

#include "Wm4Camera.h"
#include "Wm4LightingShaderEffect.h"
#include "Wm4Matrix4.h"
#include "Wm4ShaderEffect.h"

#include <string>
#include <vector>

namespace KxWm4
{

// Back projection of a texture from a projector camera, with a real and a
// virtual pose ("kTuTvTheta", "kVirtualTuTvTheta") and a virtual world
// matrix ("kVirtualWMatrix"). While a pass is drawn the projector is the
// renderer's projector.
class Pose2DHalfBackProjectTextureEffect : public ProjectorShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Pose2DHalfBackProjectTextureEffect);

public:
    Pose2DHalfBackProjectTextureEffect(const std::string& rkTextureName,
        Wm4::Camera* pkProjector);
    Pose2DHalfBackProjectTextureEffect(Wm4::Texture* pkTexture, Wm4::Camera* pkProjector);
    virtual ~Pose2DHalfBackProjectTextureEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    Pose2DHalfBackProjectTextureEffect(const Pose2DHalfBackProjectTextureEffect&) = delete;
    Pose2DHalfBackProjectTextureEffect& operator=(const Pose2DHalfBackProjectTextureEffect&) = delete;

    void SetPose2DHalf(float fTu, float fTv, float fTheta, float fScaleTv);
    void GetPose2DHalf(float& rfTu, float& rfTv, float& rfTheta, float& rfScaleTv) const;
    float& EditTu() { return m_afPose[0]; }
    float& EditTv() { return m_afPose[1]; }
    float& EditTheta() { return m_afPose[2]; }
    float& EditScaleTv() { return m_afPose[3]; }

    void SetVirtualPose2DHalf(float fTu, float fTv, float fTheta, float fScaleTv);
    void GetVirtualPose2DHalf(float& rfTu, float& rfTv, float& rfTheta,
        float& rfScaleTv) const;
    float& EditVirtualTu() { return m_afVirtualPose[0]; }
    float& EditVirtualTv() { return m_afVirtualPose[1]; }
    float& EditVirtualTheta() { return m_afVirtualPose[2]; }
    float& EditVirtualScaleTv() { return m_afVirtualPose[3]; }

    void SetVirtualWMatrix(const Wm4::Matrix4f& rkMatrix) { m_kVirtualWMatrix = rkMatrix; }
    const Wm4::Matrix4f& GetVirtualWMatrix() const { return m_kVirtualWMatrix; }
    Wm4::Matrix4f& EditVirtualWMatrix() { return m_kVirtualWMatrix; }

    // Pixel texture 0.
    bool SetBackProjectTexture(const std::string& rkTextureName);
    bool SetBackProjectTexture(Wm4::Texture* pkTexture);

    // Connects the three constants again; false when pass 0's vertex program
    // has no user constant (or cannot be loaded).
    virtual bool PostLink() override;

protected:
    // Stream construction: no projector, default values.
    Pose2DHalfBackProjectTextureEffect();
    void Construct();
    void ConnectConstants();
    // Poses (0, 0, 0, 1), identity matrix.
    void SetDefaultConstantValue();

    float m_afPose[4];
    float m_afVirtualPose[4];
    Wm4::Matrix4f m_kVirtualWMatrix;
};

// Material colour with per-vertex lighting by the effect's own lights: one
// pass per attached light, the lights taken by type (ambient, directional,
// point, spot), every pass after the first added to the picture.
class Pose2DHalfMaterialVLightingEffect : public Wm4::LightingShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Pose2DHalfMaterialVLightingEffect);

public:
    // One pass, pose (0, 0, 0, 1); Configure builds the passes.
    Pose2DHalfMaterialVLightingEffect();
    virtual ~Pose2DHalfMaterialVLightingEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    Pose2DHalfMaterialVLightingEffect(const Pose2DHalfMaterialVLightingEffect&) = delete;
    Pose2DHalfMaterialVLightingEffect& operator=(const Pose2DHalfMaterialVLightingEffect&) = delete;

    void SetPose2DHalf(float fTu, float fTv, float fTheta, float fScaleTv);
    void GetPose2DHalf(float& rfTu, float& rfTv, float& rfTheta, float& rfScaleTv) const;
    float& EditTu() { return m_afPose[0]; }
    float& EditTv() { return m_afPose[1]; }
    float& EditTheta() { return m_afPose[2]; }
    float& EditScaleTv() { return m_afPose[3]; }

    // Without lights one pass ("Pose2DHalfMaterial"); with n lights n passes
    // ("Pose2DHalfMVL1a", "...d", "...p", "...s" by light type), all with
    // the pixel program "Pose2DHalfMVPassThrough4" and the pose connected.
    virtual void Configure() override;

    // The effect lights the geometry with its own lights.
    virtual bool ReplaceDefaultLighting() override;

    // Connects the pose to every pass again; false when pass 0's vertex
    // program has no user constant (or cannot be loaded).
    virtual bool PostLink() override;

protected:
    void SetDefaultConstantValue();
    void ConnectConstants();

    float m_afPose[4];
};

typedef Wm4::Pointer<Pose2DHalfBackProjectTextureEffect> Pose2DHalfBackProjectTextureEffectPtr;
typedef Wm4::Pointer<Pose2DHalfMaterialVLightingEffect> Pose2DHalfMaterialVLightingEffectPtr;

WM4_REGISTER_STREAM(Pose2DHalfBackProjectTextureEffect);
WM4_REGISTER_STREAM(Pose2DHalfMaterialVLightingEffect);

}
