// Leaf of the scene graph: vertex and index buffers with a model bound, and
// the render states and lights gathered by UpdateRS.
#pragma once

#include "Wm4IndexBuffer.h"
#include "Wm4Spatial.h"
#include "Wm4VertexBuffer.h"

namespace Wm4
{

class Geometry : public Spatial
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Geometry);

public:
    virtual ~Geometry();

    enum GeometryType
    {
        GT_POLYPOINT,
        GT_POLYLINE_SEGMENTS,
        GT_POLYLINE_OPEN,
        GT_POLYLINE_CLOSED,
        GT_TRIMESH,
        GT_MAX_QUANTITY
    };
    GeometryType Type;

    VertexBufferPtr VBuffer;
    IndexBufferPtr IBuffer;
    BoundingVolume ModelBound;

    // Filled by UpdateRS: the nearest state of each type (or the default)
    // and the lights from the root down.
    GlobalStatePtr States[GlobalState::MAX_STATE_TYPE];
    std::vector<LightPtr> Lights;

    // Model-space update. The bound is always recomputed; normals are
    // recomputed when the vertices have normals and bUpdateNormals is set;
    // tangents (and bitangents) are rebuilt from texture unit
    // iTangentSpaceType when it is 0 or more and the vertices carry
    // tangents. Negative values build no tangents.
    void UpdateMS(bool bUpdateNormals = true, int iTangentSpaceType = -2);

    virtual void GetVisibleSet(Culler& rkCuller, bool bNoCull) override;

    // Lookups also search the buffers.
    virtual Object* GetObjectByName(const std::string& rkName) override;
    virtual void GetAllObjectsByName(const std::string& rkName,
        std::vector<Object*>& rkObjects) override;
    virtual Object* GetObjectByID(unsigned int uiID) override;

protected:
    Geometry();
    Geometry(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer);

    virtual void UpdateModelBound();
    virtual void UpdateModelNormals();
    virtual void UpdateModelTangentSpace(int iTCoordUnit);
    virtual void UpdateWorldBound() override;
    virtual void UpdateState(std::vector<GlobalState*>* akGStack,
        std::vector<Light*>* pkLStack) override;
};

typedef Pointer<Geometry> GeometryPtr;

}
