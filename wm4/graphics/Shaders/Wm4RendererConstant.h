// A program constant whose value the renderer computes for every draw
// (transformation matrices, material, camera, projector and light values).
// The program names it in its text; GetType maps the name to the kind.
#pragma once

#include <string>

namespace Wm4
{

class RendererConstant
{
public:
    enum Type
    {
        // Transformation matrices: world, view, projection and their
        // products, each plain, transposed, inverse and inverse-transposed.
        W_MATRIX,
        V_MATRIX,
        P_MATRIX,
        WV_MATRIX,
        VP_MATRIX,
        WVP_MATRIX,
        W_MATRIX_T,
        V_MATRIX_T,
        P_MATRIX_T,
        WV_MATRIX_T,
        VP_MATRIX_T,
        WVP_MATRIX_T,
        W_MATRIX_I,
        V_MATRIX_I,
        P_MATRIX_I,
        WV_MATRIX_I,
        VP_MATRIX_I,
        WVP_MATRIX_I,
        W_MATRIX_IT,
        V_MATRIX_IT,
        P_MATRIX_IT,
        WV_MATRIX_IT,
        VP_MATRIX_IT,
        WVP_MATRIX_IT,

        // Material colours of the geometry being drawn (the specular
        // colour's fourth component is the shininess).
        MATERIAL_EMISSIVE,
        MATERIAL_AMBIENT,
        MATERIAL_DIFFUSE,
        MATERIAL_SPECULAR,

        // The camera's frame in model and in world space.
        CAMERA_MODEL_POSITION,
        CAMERA_MODEL_DIRECTION,
        CAMERA_MODEL_UP,
        CAMERA_MODEL_RIGHT,
        CAMERA_WORLD_POSITION,
        CAMERA_WORLD_DIRECTION,
        CAMERA_WORLD_UP,
        CAMERA_WORLD_RIGHT,

        // The projector camera's frame and its world-to-texture matrix.
        PROJECTOR_MODEL_POSITION,
        PROJECTOR_MODEL_DIRECTION,
        PROJECTOR_MODEL_UP,
        PROJECTOR_MODEL_RIGHT,
        PROJECTOR_WORLD_POSITION,
        PROJECTOR_WORLD_DIRECTION,
        PROJECTOR_WORLD_UP,
        PROJECTOR_WORLD_RIGHT,
        PROJECTOR_MATRIX,

        // Lights 0 to 7, LIGHT_VALUES values each, in this order.
        LIGHT0_MODEL_POSITION,
        LIGHT0_MODEL_DIRECTION,
        LIGHT0_WORLD_POSITION,
        LIGHT0_WORLD_DIRECTION,
        LIGHT0_AMBIENT,
        LIGHT0_DIFFUSE,
        LIGHT0_SPECULAR,
        LIGHT0_SPOTCUTOFF,
        LIGHT0_ATTENUATION,

        // Light 1 to light 7 follow with the same layout.
        LIGHT7_ATTENUATION = LIGHT0_MODEL_POSITION + 8 * 9 - 1,

        QUANTITY
    };

    enum
    {
        LIGHTS = 8,
        LIGHT_VALUES = 9,
        // Most registers (four floats each) one constant takes.
        MAX_REGISTERS = 4
    };

    RendererConstant(Type eType, int iBaseRegister, int iRegisterQuantity);

    Type GetType() const { return m_eType; }
    int GetBaseRegister() const { return m_iBaseRegister; }
    int GetRegisterQuantity() const { return m_iRegisterQuantity; }

    // Storage the renderer fills before a draw: 4 floats per register, at
    // most MAX_REGISTERS registers.
    float* GetData() { return m_afData; }
    const float* GetData() const { return m_afData; }

    // The type of a constant name, QUANTITY when the name is not one of
    // ours. Names are compared exactly.
    static Type GetType(const std::string& rkName);
    // The name of a type; null for QUANTITY or out of range.
    static const char* GetName(Type eType);

    // The light (0..7) a light value belongs to; -1 for other types.
    static int GetLight(Type eType);
    // The value of light iLight that matches a LIGHT0_... type (for
    // instance LIGHT0_DIFFUSE and 2 give LIGHT2_DIFFUSE); QUANTITY when
    // either argument is out of range.
    static Type GetLightType(int iLight, Type eLight0Type);

private:
    Type m_eType;
    int m_iBaseRegister;
    int m_iRegisterQuantity;
    float m_afData[4 * MAX_REGISTERS];

    static const char* const ms_aacName[QUANTITY];
};

}
