// Geometry made of triangles: three indices per triangle, counter-clockwise
// (seen from the front).
#pragma once

#include "Wm4Geometry.h"

namespace Wm4
{

class Triangles : public Geometry
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Triangles);

public:
    virtual ~Triangles();

    int GetTriangleQuantity() const;
    // False when i is out of range.
    bool GetTriangle(int i, int& riV0, int& riV1, int& riV2) const;
    // Corner positions in model or world space; false when i is out of
    // range or names a missing vertex.
    bool GetModelTriangle(int i, Vector3f* akVertex) const;
    bool GetWorldTriangle(int i, Vector3f* akVertex) const;

    // Gives the vertices three normal channels when they have none, then
    // sets every normal to the normalised, area-weighted average of the
    // normals of the faces around it.
    void GenerateNormals();

    // A loaded mesh must have 3-channel positions, a multiple of three
    // indices, and every index must name a vertex.
    virtual bool PostLink() override;

protected:
    Triangles();
    Triangles(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer);

    virtual void UpdateModelNormals() override;
    virtual void UpdateModelTangentSpace(int iTCoordUnit) override;
};

typedef Pointer<Triangles> TrianglesPtr;

}
