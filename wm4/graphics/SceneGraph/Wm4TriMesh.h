// Triangle list mesh.
#pragma once

#include "Wm4Triangles.h"

namespace Wm4
{

class TriMesh : public Triangles
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(TriMesh);

public:
    // The flags are those of UpdateMS, which the constructor runs:
    // recompute existing normals, and build tangents from that texture unit
    // (negative: none).
    TriMesh(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer, bool bUpdateNormals = true,
        int iTangentSpaceType = -2);
    virtual ~TriMesh();

protected:
    TriMesh();
};

typedef Pointer<TriMesh> TriMeshPtr;

WM4_REGISTER_STREAM(TriMesh);

}
