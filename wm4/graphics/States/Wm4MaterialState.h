// Material colours used by lighting.
#pragma once

#include "Wm4ColorRGB.h"
#include "Wm4GlobalState.h"

namespace Wm4
{

class MaterialState : public GlobalState
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(MaterialState);

public:
    virtual StateType GetStateType() const override { return MATERIAL; }

    // Emissive black, ambient (0.2, 0.2, 0.2), diffuse (0.8, 0.8, 0.8),
    // specular black, alpha 1, shininess 1.
    MaterialState();
    virtual ~MaterialState();

    ColorRGB Emissive;
    ColorRGB Ambient;
    ColorRGB Diffuse;
    ColorRGB Specular;
    float Alpha;
    float Shininess;
};

typedef Pointer<MaterialState> MaterialStatePtr;

WM4_REGISTER_STREAM(MaterialState);

}
