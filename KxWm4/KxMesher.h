// Turns indexed mesh data as modelling tools write it (positions indexed by
// triangles, texture coordinates indexed by per-triangle texture faces) into
// an engine triangle mesh whose vertices carry all their attributes together.
#pragma once

#include <vector>

#include "Wm4Vector2.h"
#include "Wm4Vector3.h"
#include "Wm4Vector4.h"

namespace Wm4
{
class TriMesh;
}

namespace KxWm4
{

class Mesher
{
public:
    // The welded vertex record.
    class Vertex
    {
    public:
        Vertex();

        // Positions must be bitwise equal; normals and texture coordinates
        // too, each when this (the left) vertex has one. Bitwise: 0.0 and
        // -0.0 differ, a NaN equals the same NaN.
        bool operator==(const Vertex& rkVertex) const;
        bool operator!=(const Vertex& rkVertex) const { return !operator==(rkVertex); }

        Wm4::Vector3<float> m_kPosition;
        Wm4::Vector3<float> m_kNormal;
        Wm4::Vector2<float> m_kTCoord;
        bool m_bHasNormal;
        bool m_bHasTCoord;
    };

    enum GenNormalState
    {
        GNS_NONE = 0,   // no normals
        GNS_FLAT = 1    // one flat face normal for every corner
    };

    // The orientation decides the side generated face normals point to.
    Mesher();
    explicit Mesher(bool bOrientation);

    // Each operation needs at least one triangle and indices inside their
    // lists; otherwise it logs why and returns null. The caller owns the
    // mesh (reference counted).

    // Welded mesh with positions only.
    Wm4::TriMesh* ComputeTriMeshPtoP(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<int>>& rkTriangles);
    // The same, then normals averaged by the engine.
    Wm4::TriMesh* ComputeTriMeshPtoPN(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<int>>& rkTriangles);
    // Welded mesh with positions and, when there are texture faces, one
    // two-channel texture-coordinate unit. A texture face (f, t0, t1, t2)
    // gives triangle f's corners the coordinates t0, t1, t2; a later face of
    // the same triangle wins; corners of triangles no face names get (0, 0).
    Wm4::TriMesh* ComputeTriMeshPTtoPT(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<int>>& rkTriangles,
        const std::vector<Wm4::Vector2<float>>& rkTCoords,
        const std::vector<Wm4::Vector4<int>>& rkTFaces);
    // The same, then normals averaged by the engine.
    Wm4::TriMesh* ComputeTriMeshPTtoPNT(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<int>>& rkTriangles,
        const std::vector<Wm4::Vector2<float>>& rkTCoords,
        const std::vector<Wm4::Vector4<int>>& rkTFaces);

protected:
    // Welds corners into vertices, in corner order, the first equal vertex
    // winning. Out lists are replaced. False (outputs emptied, reason
    // logged) when there is no triangle or an index is outside its list.
    bool InternalComputeMeshBuffersPNT(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<int>>& rkTriangles,
        const std::vector<Wm4::Vector2<float>>& rkTCoords,
        const std::vector<Wm4::Vector4<int>>& rkTFaces,
        std::vector<Wm4::Vector3<float>>& rkOutPositions,
        std::vector<Wm4::Vector3<float>>& rkOutNormals,
        std::vector<Wm4::Vector2<float>>& rkOutTCoords,
        std::vector<int>& rkOutIndices,
        GenNormalState eState) const;

    // Builds the engine mesh from welded lists: normals and texture
    // coordinates are present when their lists are not empty.
    Wm4::TriMesh* InternalComputeTriMeshPNT(const std::vector<Wm4::Vector3<float>>& rkPositions,
        const std::vector<Wm4::Vector3<float>>& rkNormals,
        const std::vector<Wm4::Vector2<float>>& rkTCoords,
        const std::vector<int>& rkIndices) const;

    bool m_bOrientation;
};

}
