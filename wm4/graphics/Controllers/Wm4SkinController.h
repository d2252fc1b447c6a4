// Skinning: deforms the positions of a geometry from bone nodes. Vertex v
// gets p = sum over bones b of Weight(v, b) * SkinWorld^-1 * BoneWorld(b) *
// Offset(v, b), in the skin's model space; the model data are updated and
// the vertex buffer's renderer copies released.
//
// The positions the geometry has at the first update are its bind pose. An
// update while the controller is inactive puts the bind pose back, so a
// skin switched off keeps its rest shape.
#pragma once

#include "Wm4Controller.h"
#include "Wm4Node.h"
#include "Wm4Vector3.h"

#include <vector>

namespace Wm4
{

class SkinController : public Controller
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(SkinController);

public:
    // iVertexQuantity vertices, iBoneQuantity bones; no bones set, weights
    // and offsets zero. Negative quantities count as 0.
    SkinController(int iVertexQuantity, int iBoneQuantity);
    // Takes ownership of apkBones (new[], iBoneQuantity entries), and of the
    // weight and offset tables made with Memory::Allocate (iBoneQuantity
    // columns, iVertexQuantity rows); null arrays leave zeros.
    SkinController(int iVertexQuantity, int iBoneQuantity, Node** apkBones, float** aafWeight,
        Vector3f** aakOffset);
    virtual ~SkinController();

    int GetVertexQuantity() const { return m_iVertexQuantity; }
    int GetBoneQuantity() const { return m_iBoneQuantity; }

    // Out-of-range indices are ignored (null, zero).
    void SetBone(int iBone, Node* pkBone);
    Node* GetBone(int iBone) const;
    void SetWeight(int iVertex, int iBone, float fWeight);
    float GetWeight(int iVertex, int iBone) const;
    void SetOffset(int iVertex, int iBone, const Vector3f& rkOffset);
    Vector3f GetOffset(int iVertex, int iBone) const;

    bool HasBindPose() const { return !m_kBindPose.empty(); }
    // The rest positions (empty before the first update).
    const std::vector<Vector3f>& GetBindPose() const { return m_kBindPose; }

    // Deforms the geometry (or restores its bind pose while inactive); false
    // when nothing changed, or when the controlled object is not a geometry
    // whose vertex count matches.
    virtual bool Update(double dAppTime) override;

protected:
    SkinController();

    int m_iVertexQuantity;
    int m_iBoneQuantity;
    std::vector<NodePtr> m_kBones;
    std::vector<float> m_kWeight;       // vertex-major, iBoneQuantity per vertex
    std::vector<Vector3f> m_kOffset;    // same layout
    std::vector<Vector3f> m_kBindPose;
    bool m_bDeformed;
};

typedef Pointer<SkinController> SkinControllerPtr;

WM4_REGISTER_STREAM(SkinController);

}
