// An effect drawn in passes; each pass has a vertex and a pixel shader
// (program name, textures, constant connections) and an alpha state.
//
// Lighting rule: the "Light<n>..." constants of a pass come from the
// geometry's n-th light; an effect whose ReplaceDefaultLighting() is true
// feeds Light0 of pass k from its own light of that pass instead (see
// GetPassLight). There is no implicit extra pass.
//
// Alpha rule: pass 0 of the geometry's first effect draws with the
// geometry's own alpha state; every other pass (and every pass of a later
// effect) draws with the pass' alpha state. New passes get the default
// alpha state (blending off).
#pragma once

#include "Wm4AlphaState.h"
#include "Wm4Effect.h"
#include "Wm4Light.h"
#include "Wm4PixelShader.h"
#include "Wm4VertexShader.h"

#include <string>
#include <vector>

namespace Wm4
{

class ShaderEffect : public Effect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(ShaderEffect);

public:
    enum
    {
        MAX_PASSES = 64
    };

    // iPassQuantity passes (at least 1, at most MAX_PASSES) without
    // shaders, each with the default alpha state.
    explicit ShaderEffect(int iPassQuantity);
    virtual ~ShaderEffect();

    // Resizes the pass lists (kept passes keep their shaders) and gives
    // every pass the default alpha state. Quantities out of range are
    // ignored (false).
    bool SetPassQuantity(int iPassQuantity);
    virtual int GetPassQuantity() const override { return m_iPassQuantity; }

    // Shaders of a pass. Setters are false (and change nothing) for a pass
    // out of range; getters are null then.
    bool SetVShader(int iPass, VertexShader* pkVShader);
    bool SetPShader(int iPass, PixelShader* pkPShader);
    VertexShader* GetVShader(int iPass) const;
    PixelShader* GetPShader(int iPass) const;

    // The pass' programs, loaded on demand; null when the pass has no such
    // shader or its program cannot be loaded.
    VertexProgram* GetVProgram(int iPass);
    PixelProgram* GetPProgram(int iPass);
    // Forgets the loaded programs (they reload on the next use).
    void ReleasePrograms();

    // Textures of a pass' shaders (see Shader::SetTexture). False when the
    // pass has no such shader, for a slot out of range or when no texture
    // results.
    bool SetVTexture(int iPass, int i, const std::string& rkName);
    bool SetVTexture(int iPass, int i, Texture* pkTexture);
    bool SetPTexture(int iPass, int i, const std::string& rkName);
    bool SetPTexture(int iPass, int i, Texture* pkTexture);
    Texture* GetVTexture(int iPass, int i) const;
    Texture* GetPTexture(int iPass, int i) const;
    // The names the slots were set with ("" when empty).
    const std::string& GetVImageName(int iPass, int i) const;
    const std::string& GetPImageName(int iPass, int i) const;

    // Connects a user constant of the pass' vertex (or pixel) program to
    // application values (4 floats per register), now or whenever the
    // program loads. False when the pass has no such shader.
    bool ConnectVShaderConstant(int iPass, const std::string& rkName, float* afData);
    bool ConnectPShaderConstant(int iPass, const std::string& rkName, float* afData);

    // The alpha state of a pass (never null for a pass in range).
    AlphaState* GetBlending(int iPass) const;

    // The light that feeds the "Light<iLight>..." constants of a pass drawn
    // on pkGeometry (lighting rule); null when there is none.
    virtual Light* GetPassLight(int iPass, int iLight, const Geometry* pkGeometry);

    // Applies the alpha rule around each pass.
    virtual void SetGlobalState(int iPass, Renderer* pkRenderer, bool bPrimaryEffect) override;
    virtual void RestoreGlobalState(int iPass, Renderer* pkRenderer,
        bool bPrimaryEffect) override;

    // Loads every pass' programs (on demand) and gives the renderer its
    // copies of the programs and textures. The renderer calls it before
    // each draw of a geometry; what is loaded already is not loaded again.
    virtual void LoadResources(Renderer* pkRenderer, Geometry* pkGeometry) override;
    // Drops the renderer's copies of the programs and textures.
    virtual void ReleaseResources(Renderer* pkRenderer, Geometry* pkGeometry) override;

    // Lookups also search the shaders, their textures and the alpha states.
    virtual Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects) override;
    virtual Object* GetObjectByID(unsigned int uiID) override;

    // A loaded effect gives passes without alpha state the default one.
    virtual bool PostLink() override;

protected:
    // Stream construction: no passes until loaded.
    ShaderEffect();

    // Every pass gets a new default alpha state.
    void SetDefaultAlphaState();

    bool IsPass(int iPass) const { return iPass >= 0 && iPass < m_iPassQuantity; }

    int m_iPassQuantity;
    std::vector<VertexShaderPtr> m_kVShader;
    std::vector<PixelShaderPtr> m_kPShader;
    std::vector<AlphaStatePtr> m_kAlphaState;

    // The alpha state that SetGlobalState replaced, put back by
    // RestoreGlobalState.
    AlphaStatePtr m_spkSavedAlphaState;
};

typedef Pointer<ShaderEffect> ShaderEffectPtr;

WM4_REGISTER_STREAM(ShaderEffect);

}
