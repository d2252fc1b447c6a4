// Light source for the lighting of geometry.
#pragma once

#include "Wm4ColorRGB.h"
#include "Wm4Object.h"
#include "Wm4Vector3.h"

namespace Wm4
{

class Light : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Light);

public:
    enum LightType
    {
        LT_AMBIENT,
        LT_DIRECTIONAL,
        LT_POINT,
        LT_SPOT,
        LT_QUANTITY
    };
    // Names in enumeration order.
    static const char* ms_aacType[LT_QUANTITY];

    // Defaults as listed beside the members.
    Light(LightType eType = LT_AMBIENT);
    virtual ~Light();

    LightType Type;

    ColorRGB Ambient;   // default black
    ColorRGB Diffuse;   // default black
    ColorRGB Specular;  // default black
    float Intensity;    // default 1

    // Attenuation 1 / (Constant + Linear * d + Quadratic * d^2), applied
    // only when Attenuate is set (point and spot lights).
    float Constant;     // default 1
    float Linear;       // default 0
    float Quadratic;    // default 0
    bool Attenuate;     // default false
    bool On;            // default true

    // Point and spot lights.
    Vector3f Position;  // default origin
    // Directional and spot lights: the direction of the light; U and R
    // complete a right-handed frame with it.
    Vector3f DVector;   // default -Z
    Vector3f UVector;   // default +Y
    Vector3f RVector;   // default +X

    // Spot lights: cone half-angle in radians, with its cosine and sine, and
    // the falloff exponent.
    float Exponent;     // default 1
    float Angle;        // default pi
    float CosAngle;
    float SinAngle;

    // Sets Angle, CosAngle and SinAngle; the angle is clamped to [0, pi].
    void SetAngle(float fAngle);

    // Sets DVector (normalised) and completes the frame with U and R. A zero
    // direction is ignored.
    void SetDirection(const Vector3f& rkDirection);
};

typedef Pointer<Light> LightPtr;

WM4_REGISTER_STREAM(Light);

}
