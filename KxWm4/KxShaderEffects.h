// The engine extension's own shader effects. Each names a vertex and pixel
// program pair, attaches its textures by name (or as texture objects) and
// keeps the values of its programs' user constants inside the effect,
// connected by constant name: changing a value changes what the next draw
// uses. Every effect is streamable under "KxWm4.<Class>".
//
// Stream data after the ShaderEffect's (links are 8-byte object ids):
//   BackProjectTextureEffect       projector link, virtual world matrix
//   MultiBackProjectTextureEffect  projector link (the matrices are not kept)
//   EnvMappingEffect               kFresnelConstants, kRefractionFactor
//   FresnelReflectionEffect        kFresnelConstants
//   XMultiTextureEffect            int32 n, n texture names
//   the histogram effects and XTextureEffect add nothing.
#pragma once

#include "KxEffectRegistration.h"
#include "KxProjectorEffect.h"

#include "Wm4Camera.h"
#include "Wm4Matrix4.h"
#include "Wm4ShaderEffect.h"

#include <string>
#include <vector>

namespace KxWm4
{

// Projects a texture from a projector camera onto the geometry. While a pass
// is drawn the projector is the renderer's projector (the source of the
// programs' projector constants).
class BackProjectTextureEffect : public ProjectorShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(BackProjectTextureEffect);

public:
    // Programs named acProgram, "BackProjectTexture" when null.
    BackProjectTextureEffect(const std::string& rkTextureName, Wm4::Camera* pkProjector,
        const char* acProgram = nullptr);
    BackProjectTextureEffect(Wm4::Texture* pkTexture, Wm4::Camera* pkProjector,
        const char* acProgram = nullptr);
    virtual ~BackProjectTextureEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    BackProjectTextureEffect(const BackProjectTextureEffect&) = delete;
    BackProjectTextureEffect& operator=(const BackProjectTextureEffect&) = delete;

    // Pixel texture 0.
    bool SetBackProjectTexture(const std::string& rkTextureName);
    bool SetBackProjectTexture(Wm4::Texture* pkTexture);

    // "kVirtualWMatrix" of the vertex program.
    void SetVirtualWMatrix(const Wm4::Matrix4f& rkMatrix) { m_kVirtualWMatrix = rkMatrix; }
    const Wm4::Matrix4f& GetVirtualWMatrix() const { return m_kVirtualWMatrix; }
    Wm4::Matrix4f& EditVirtualWMatrix() { return m_kVirtualWMatrix; }

    // Connects the constants again; false when pass 0's vertex program has
    // no user constant (or cannot be loaded).
    virtual bool PostLink() override;

protected:
    // Stream construction: no projector, zero matrix.
    BackProjectTextureEffect();
    void Construct(const char* acProgram);
    void ConnectConstants();

    Wm4::Matrix4f m_kVirtualWMatrix;
};

// Back projection of four textures, one virtual world matrix each.
class MultiBackProjectTextureEffect : public ProjectorShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(MultiBackProjectTextureEffect);

public:
    enum
    {
        TEXTURE_QUANTITY = 4
    };

    MultiBackProjectTextureEffect(const std::string& rkName0, const std::string& rkName1,
        const std::string& rkName2, const std::string& rkName3, Wm4::Camera* pkProjector);
    virtual ~MultiBackProjectTextureEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    MultiBackProjectTextureEffect(const MultiBackProjectTextureEffect&) = delete;
    MultiBackProjectTextureEffect& operator=(const MultiBackProjectTextureEffect&) = delete;

    // Pixel texture i for i = 0..3; other indices are ignored (false).
    bool SetBackProjectTexture(int i, const std::string& rkTextureName);

    // "kVirtualWMatrix<i>" for i = 0..3; other indices are ignored, and read
    // as the identity.
    void SetVirtualWMatrix(int i, const Wm4::Matrix4f& rkMatrix);
    const Wm4::Matrix4f& GetVirtualWMatrix(int i) const;

    virtual bool PostLink() override;

protected:
    // Stream construction: no projector, zero matrices.
    MultiBackProjectTextureEffect();
    void ConnectConstants();

    Wm4::Matrix4f m_akVirtualWMatrix[TEXTURE_QUANTITY];
};

// Reflection and refraction from two environment maps, mixed by a Fresnel
// term.
class EnvMappingEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(EnvMappingEffect);

public:
    EnvMappingEffect(const std::string& rkImage0, const std::string& rkImage1);
    virtual ~EnvMappingEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    EnvMappingEffect(const EnvMappingEffect&) = delete;
    EnvMappingEffect& operator=(const EnvMappingEffect&) = delete;

    // Components 0..3 of "kFresnelConstants" (bias, scale, power, unused);
    // other indices are ignored (and read 0).
    void SetFresnelConstant(int i, float fValue);
    float GetFresnelConstant(int i) const;

    // First component of "kRefractionFactor".
    void SetRefractionFactor(float fValue) { m_afRefractionFactor[0] = fValue; }
    float GetRefractionFactor() const { return m_afRefractionFactor[0]; }

    virtual bool PostLink() override;

protected:
    EnvMappingEffect();
    void SetDefaultConstants();
    void ConnectConstants();

    float m_afFresnelConstants[4];
    float m_afRefractionFactor[4];
};

// Fresnel-weighted reflection from one environment map.
class FresnelReflectionEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(FresnelReflectionEffect);

public:
    explicit FresnelReflectionEffect(const std::string& rkTextureName);
    explicit FresnelReflectionEffect(Wm4::Texture* pkTexture);
    virtual ~FresnelReflectionEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    FresnelReflectionEffect(const FresnelReflectionEffect&) = delete;
    FresnelReflectionEffect& operator=(const FresnelReflectionEffect&) = delete;

    // Pixel texture 0, sampled with LINEAR_LINEAR filtering and mirrored
    // repetition on both axes.
    bool SetTexture(const std::string& rkTextureName);
    bool SetTexture(Wm4::Texture* pkTexture);
    Wm4::Texture* GetTexture() const;

    // Components 0..3 of "kFresnelConstants" (bias, scale, power, unused);
    // other indices are ignored (and read 0).
    void SetFresnelConstant(int i, float fValue);
    float GetFresnelConstant(int i) const;

    virtual bool PostLink() override;

protected:
    FresnelReflectionEffect();
    void Construct();
    void ConnectConstants();

    float m_afFresnelConstants[4];
};

// Histograms computed in the vertex program, which samples the textures.
class Histogram1DEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Histogram1DEffect);

public:
    explicit Histogram1DEffect(const std::string& rkImage);
    virtual ~Histogram1DEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    Histogram1DEffect(const Histogram1DEffect&) = delete;
    Histogram1DEffect& operator=(const Histogram1DEffect&) = delete;

    // Vertex texture 0.
    bool SetTexture(const std::string& rkImage);

    virtual void SetGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;
    virtual void RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;

protected:
    Histogram1DEffect();
};

class Histogram1DAlphaEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Histogram1DAlphaEffect);

public:
    Histogram1DAlphaEffect(const std::string& rkImage0, const std::string& rkImage1);
    virtual ~Histogram1DAlphaEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    Histogram1DAlphaEffect(const Histogram1DAlphaEffect&) = delete;
    Histogram1DAlphaEffect& operator=(const Histogram1DAlphaEffect&) = delete;

    // Vertex textures 0 and 1.
    bool SetTexture(const std::string& rkImage0, const std::string& rkImage1);

    virtual void SetGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;
    virtual void RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;

protected:
    Histogram1DAlphaEffect();
};

class Histogram2DEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Histogram2DEffect);

public:
    Histogram2DEffect(const std::string& rkImage0, const std::string& rkImage1);
    virtual ~Histogram2DEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    Histogram2DEffect(const Histogram2DEffect&) = delete;
    Histogram2DEffect& operator=(const Histogram2DEffect&) = delete;

    // Vertex textures 0 and 1.
    bool SetTexture(const std::string& rkImage0, const std::string& rkImage1);

    virtual void SetGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;
    virtual void RestoreGlobalState(int iPass, Wm4::Renderer* pkRenderer,
        bool bPrimaryEffect) override;

protected:
    Histogram2DEffect();
};

// One pass with the given programs and, unless the name is empty, pixel
// texture 0.
class XTextureEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(XTextureEffect);

public:
    XTextureEffect(const std::string& rkProgram, const std::string& rkTextureName);
    virtual ~XTextureEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    XTextureEffect(const XTextureEffect&) = delete;
    XTextureEffect& operator=(const XTextureEffect&) = delete;

    // The program of a plain textured draw: "Texture".
    static const char* const ms_acDefaultProgram;

protected:
    XTextureEffect();
};

// One pass with n pixel textures named by its own list; the programs are
// set by Configure.
class XMultiTextureEffect : public Wm4::ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(XMultiTextureEffect);

public:
    enum
    {
        MAX_TEXTURES = Wm4::Shader::MAX_TEXTURES
    };

    explicit XMultiTextureEffect(int iTextureQuantity);
    virtual ~XMultiTextureEffect();

    // Programs read the effect's own members: effects are shared, never copied.
    XMultiTextureEffect(const XMultiTextureEffect&) = delete;
    XMultiTextureEffect& operator=(const XMultiTextureEffect&) = delete;

    // n from 1 to MAX_TEXTURES: n empty names and default alpha states.
    // Other quantities are ignored (false).
    bool SetTextureQuantity(int iTextureQuantity);
    int GetTextureQuantity() const { return (int)m_kTextureNames.size(); }

    // Names 0..n-1; other indices are ignored (and read "").
    void SetTextureName(int i, const std::string& rkName);
    const std::string& GetTextureName(int i) const;

    // Pass 0 gets vertex and pixel programs of that name and pixel texture
    // i = name i.
    void Configure(const std::string& rkProgram);

protected:
    XMultiTextureEffect();

    std::vector<std::string> m_kTextureNames;
};

typedef Wm4::Pointer<BackProjectTextureEffect> BackProjectTextureEffectPtr;
typedef Wm4::Pointer<MultiBackProjectTextureEffect> MultiBackProjectTextureEffectPtr;
typedef Wm4::Pointer<EnvMappingEffect> EnvMappingEffectPtr;
typedef Wm4::Pointer<FresnelReflectionEffect> FresnelReflectionEffectPtr;
typedef Wm4::Pointer<Histogram1DEffect> Histogram1DEffectPtr;
typedef Wm4::Pointer<Histogram1DAlphaEffect> Histogram1DAlphaEffectPtr;
typedef Wm4::Pointer<Histogram2DEffect> Histogram2DEffectPtr;
typedef Wm4::Pointer<XTextureEffect> XTextureEffectPtr;
typedef Wm4::Pointer<XMultiTextureEffect> XMultiTextureEffectPtr;

WM4_REGISTER_STREAM(BackProjectTextureEffect);
WM4_REGISTER_STREAM(MultiBackProjectTextureEffect);
WM4_REGISTER_STREAM(EnvMappingEffect);
WM4_REGISTER_STREAM(FresnelReflectionEffect);
WM4_REGISTER_STREAM(Histogram1DEffect);
WM4_REGISTER_STREAM(Histogram1DAlphaEffect);
WM4_REGISTER_STREAM(Histogram2DEffect);
WM4_REGISTER_STREAM(XTextureEffect);
WM4_REGISTER_STREAM(XMultiTextureEffect);

}
