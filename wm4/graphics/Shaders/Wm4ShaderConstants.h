// Values of the renderer constants of a program for the pass being drawn:
// transformation matrices from the renderer (world, view, projection), the
// renderer's camera and projector, the geometry's material state and the
// pass' lights as the lighting rule picks them (ShaderEffect::GetPassLight).
// Renderers call Update for both programs of a pass before drawing it.
//
// Layouts (4 floats per register): matrices row by row, in the row-vector
// convention; positions (x, y, z, 1); directions (x, y, z, 0), unit length;
// colours RGBA with material diffuse alpha = material alpha and material
// specular alpha = shininess; light colours alpha 1; light attenuation
// (constant, linear, quadratic, intensity), (1, 0, 0, intensity) for a light
// that does not attenuate; spot cutoff (angle, cos, sin, exponent). A missing
// or switched-off light gives zeros. ProjectorMatrix maps a world point to
// the projector's homogeneous texture coordinate (s, t, r, q), s/q and t/q
// in [0, 1] across its image, t from the bottom row.
#pragma once

#include "Wm4Matrix4.h"
#include "Wm4RendererConstant.h"

namespace Wm4
{

class Camera;
class Geometry;
class Program;
class Renderer;
class ShaderEffect;

class ShaderConstants
{
public:
    // Fills every renderer constant of the program. Null arguments give
    // the values of an identity world, no camera, no material and no light.
    static void Update(Program* pkProgram, const Renderer* pkRenderer, ShaderEffect* pkEffect,
        int iPass, const Geometry* pkGeometry);

    // One constant's value: 4 * RendererConstant::MAX_REGISTERS floats
    // (unused ones 0).
    static void Compute(RendererConstant::Type eType, const Renderer* pkRenderer,
        ShaderEffect* pkEffect, int iPass, const Geometry* pkGeometry,
        float afData[4 * RendererConstant::MAX_REGISTERS]);

    // World point -> projector texture coordinate (see above). The
    // projection is that of the projector's own K image when it is
    // calibrated, else of a target of the given size.
    static void GetProjectorMatrix(const Camera* pkProjector, int iWidth, int iHeight,
        Matrix4f& rkMatrix);

    // General inverse; false (and the zero matrix) when singular.
    static bool Invert(const Matrix4f& rkMatrix, Matrix4f& rkInverse);
};

}
