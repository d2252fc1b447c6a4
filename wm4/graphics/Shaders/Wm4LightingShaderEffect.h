// A shader effect that lights its geometry with lights of its own: the
// application attaches lights and calls Configure, which builds the passes
// (typically one per light) and records which light each pass draws.
#pragma once

#include "Wm4Light.h"
#include "Wm4ShaderEffect.h"

namespace Wm4
{

class LightingShaderEffect : public ShaderEffect
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(LightingShaderEffect);

public:
    // One pass without shaders.
    LightingShaderEffect();
    virtual ~LightingShaderEffect();

    // Attached lights, in attach order; a light is attached once. Changes
    // take effect at the next Configure.
    bool AttachLight(Light* pkLight);
    bool DetachLight(Light* pkLight);
    void DetachAllLights();
    int GetLightQuantity() const { return (int)m_kLights.size(); }
    // Null when out of range.
    Light* GetLight(int i) const;

    // Builds the passes from the attached lights. The base builds nothing.
    virtual void Configure();

    // The light a pass draws (set by Configure); null when none.
    Light* GetConfiguredLight(int iPass) const;

    // With ReplaceDefaultLighting() true, Light0 of pass k is the pass'
    // own light; otherwise the geometry's lights are used.
    virtual Light* GetPassLight(int iPass, int iLight, const Geometry* pkGeometry) override;

    virtual Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects) override;
    virtual Object* GetObjectByID(unsigned int uiID) override;

protected:
    // Records the light of a pass (grows the list; ignored for a pass out of
    // range).
    void SetConfiguredLight(int iPass, Light* pkLight);

    // Lights grouped by type (ambient, directional, point, spot), keeping
    // their order within a group: the order in which lighting passes are
    // built. Null entries are dropped.
    static std::vector<Light*> GroupByType(const std::vector<Light*>& rkLights);
    std::vector<Light*> GetAttachedLights() const;

    std::vector<LightPtr> m_kLights;
    std::vector<LightPtr> m_kPassLights;
};

typedef Pointer<LightingShaderEffect> LightingShaderEffectPtr;

WM4_REGISTER_STREAM(LightingShaderEffect);

}
