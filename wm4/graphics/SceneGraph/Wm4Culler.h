// Culling pass: collects the visible objects of a scene for a camera.
//
// Objects on draw layer 1 (Spatial::DL_OVERLAY) go to the overlay set;
// the others to the visible set, where layer-2 entries (Spatial::DL_EARLY)
// are moved ahead of the rest, keeping their order.
#pragma once

#include "Wm4BoundingVolume.h"
#include "Wm4VisibleSet.h"

#include <vector>

namespace Wm4
{

class Camera;

class Culler
{
public:
    // The quantities size the first allocation of the sets. Without a
    // camera nothing is culled.
    Culler(int iMaxQuantity = 0, int iGrowBy = 0, const Camera* pkCamera = nullptr);
    virtual ~Culler();

    // The camera is not owned.
    void SetCamera(const Camera* pkCamera) { m_pkCamera = pkCamera; }
    const Camera* GetCamera() const { return m_pkCamera; }

    VisibleSet& GetVisibleSet() { return m_kVisible; }
    VisibleSet& GetOverlayVisibleSet() { return m_kOverlay; }

    // Empties both sets, sets up the planes from the camera, collects the
    // scene and moves the layer-2 entries ahead.
    void ComputeVisibleSet(Spatial* pkScene);

    // Called by the scene graph for every visible object (see VisibleSet);
    // routes it by its inherited draw layer.
    virtual void Insert(Spatial* pkObject, Effect* pkGlobalEffect);

    // Culling planes (normals point inside). The first six come from the
    // camera: near, far, left, right, bottom, top. A plane is tested while
    // its bit is set in the plane state.
    enum
    {
        VS_MAX_PLANE_QUANTITY = 32
    };
    int GetPlaneQuantity() const { return (int)m_kPlane.size(); }
    const Plane3f& GetPlane(int i) const { return m_kPlane[i]; }
    // Extra planes on top of the camera's; false when full.
    bool PushPlane(const Plane3f& rkPlane);
    void PopPlane();
    unsigned int GetPlaneState() const { return m_uiPlaneState; }
    void SetPlaneState(unsigned int uiPlaneState) { m_uiPlaneState = uiPlaneState; }

    // False when the sphere lies outside an active plane; planes the sphere
    // lies wholly inside of are switched off for what lies within it.
    bool IsVisible(const BoundingVolume& rkBound);

protected:
    void ComputeCameraPlanes();

    const Camera* m_pkCamera;
    std::vector<Plane3f> m_kPlane;
    unsigned int m_uiPlaneState;
    int m_iCameraPlanes;

    VisibleSet m_kVisible;
    VisibleSet m_kOverlay;
    std::vector<int> m_kVisibleLayer;
    // Draw layer of each open bracket (node with an effect).
    std::vector<int> m_kBracketLayer;
};

}
