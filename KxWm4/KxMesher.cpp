/*
 * Welds the corners of indexed triangles into shared vertices and builds an engine triangle mesh
 * from the result. InternalComputeMeshBuffersPNT first checks every index. It then gives each
 * corner its position, an optional flat normal and an optional texture coordinate, and merges
 * equal corners through a hash table keyed on the bits of those values, writing one index per
 * corner. InternalComputeTriMeshPNT copies the welded lists into a vertex buffer and an index
 * buffer. The public operations chain these two steps, and the PN variants ask the engine to
 * generate normals afterwards.
 */
#include "KxMesher.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "KxLogHandler.h"
#include "Wm4Attributes.h"
#include "Wm4IndexBuffer.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexBuffer.h"

namespace KxWm4
{

namespace
{

// Uses memcmp over iCount floats, which makes vertex equality bitwise rather than numeric.
bool SameBits(const float* afA, const float* afB, int iCount)
{
    return std::memcmp(afA, afB, sizeof(float) * (size_t)iCount) == 0;
}

// Hash over the bits of the attributes a vertex carries. Within one welding
// pass every vertex carries the same attributes, so the equality of Vertex
// is an equivalence there and a hash table finds the same vertex as a
// linear search from the first one would.
struct VertexHash
{
    // Hashes exactly the fields that equality compares, given equal flags, so equal vertices
    // always hash equal. Fields behind a false flag are left out because equality ignores them.
    size_t operator()(const Mesher::Vertex& rkVertex) const
    {
        // Starts from a fixed seed and folds each float's 32-bit pattern in by xor and multiply.
        // The hash therefore depends on value order: position first, then normal, then texture
        // coordinate.
        uint64_t uiHash = 1469598103934665603ull;
        auto kMix = [&uiHash](const float* afValues, int iCount)
        {
            for (int i = 0; i < iCount; i++)
            {
                uint32_t uiBits;
                // memcpy reads the float's bit pattern as an integer without breaking aliasing
                // rules. As a result, -0.0f and 0.0f hash differently, matching SameBits.
                std::memcpy(&uiBits, &afValues[i], sizeof(uiBits));
                uiHash ^= uiBits;
                uiHash *= 1099511628211ull;
            }
        };
        kMix((const float*)rkVertex.m_kPosition, 3);
        if (rkVertex.m_bHasNormal)
        {
            kMix((const float*)rkVertex.m_kNormal, 3);
        }
        if (rkVertex.m_bHasTCoord)
        {
            kMix((const float*)rkVertex.m_kTCoord, 2);
        }
        // Folds the high 32 bits into the low ones, so that a 32-bit size_t still gets bits from
        // the whole 64-bit state.
        return (size_t)(uiHash ^ (uiHash >> 32));
    }
};

}

Mesher::Vertex::Vertex()
    : m_bHasNormal(false),
      m_bHasTCoord(false)
{
}

bool Mesher::Vertex::operator==(const Vertex& rkVertex) const
{
    if (!SameBits(m_kPosition, rkVertex.m_kPosition, 3))
    {
        return false;
    }
    if (m_bHasNormal && !SameBits(m_kNormal, rkVertex.m_kNormal, 3))
    {
        return false;
    }
    if (m_bHasTCoord && !SameBits(m_kTCoord, rkVertex.m_kTCoord, 2))
    {
        return false;
    }
    return true;
}

Mesher::Mesher()
    : m_bOrientation(true)
{
}

Mesher::Mesher(bool bOrientation)
    : m_bOrientation(bOrientation)
{
}

bool Mesher::InternalComputeMeshBuffersPNT(const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<int>>& rkTriangles,
    const std::vector<Wm4::Vector2<float>>& rkTCoords,
    const std::vector<Wm4::Vector4<int>>& rkTFaces,
    std::vector<Wm4::Vector3<float>>& rkOutPositions,
    std::vector<Wm4::Vector3<float>>& rkOutNormals,
    std::vector<Wm4::Vector2<float>>& rkOutTCoords,
    std::vector<int>& rkOutIndices,
    GenNormalState eState) const
{
    // Outputs are emptied before any check, so on every false return the caller gets empty lists
    // rather than leftovers from an earlier call.
    rkOutPositions.clear();
    rkOutNormals.clear();
    rkOutTCoords.clear();
    rkOutIndices.clear();

    // This is the only emptiness test. With triangles but no positions, every index fails the
    // range check below.
    const int iTriangleQuantity = (int)rkTriangles.size();
    if (iTriangleQuantity == 0)
    {
        LogToCurrent(3, "Mesher: no triangle to build a mesh from");
        return false;
    }

    // Every index must name an entry of its list.
    const int iPositionQuantity = (int)rkPositions.size();
    // All index checks run before anything is built, so a bad triangle leaves no partial output.
    // For example, with 4 positions, index 4 or -1 is refused.
    for (int t = 0; t < iTriangleQuantity; t++)
    {
        for (int j = 0; j < 3; j++)
        {
            int iIndex = rkTriangles[t][j];
            if (iIndex < 0 || iIndex >= iPositionQuantity)
            {
                LogToCurrent(3, "Mesher: triangle %d names position %d of %d", t, iIndex,
                    iPositionQuantity);
                return false;
            }
        }
    }
    const int iTCoordQuantity = (int)rkTCoords.size();
    // Each texture face is (triangle, t0, t1, t2). Slot 0 is checked against the triangle count,
    // and slots 1 to 3 against the texture-coordinate count.
    for (int i = 0; i < (int)rkTFaces.size(); i++)
    {
        const Wm4::Vector4<int>& rkFace = rkTFaces[i];
        if (rkFace[0] < 0 || rkFace[0] >= iTriangleQuantity)
        {
            LogToCurrent(3, "Mesher: texture face %d names triangle %d of %d", i, rkFace[0],
                iTriangleQuantity);
            return false;
        }
        for (int j = 1; j < 4; j++)
        {
            if (rkFace[j] < 0 || rkFace[j] >= iTCoordQuantity)
            {
                LogToCurrent(3, "Mesher: texture face %d names texture coordinate %d of %d", i,
                    rkFace[j], iTCoordQuantity);
                return false;
            }
        }
    }

    // Texture coordinates are carried whenever at least one texture face exists; normals are
    // carried only in the GNS_FLAT state.
    const bool bHasTexture = !rkTFaces.empty();
    const bool bHasNormal = (eState == GNS_FLAT);
    const int iCornerQuantity = 3 * iTriangleQuantity;

    // Per-corner texture coordinates; corners of triangles that no texture
    // face names keep (0, 0).
    std::vector<Wm4::Vector2<float>> kCornerTCoords;
    if (bHasTexture)
    {
        kCornerTCoords.assign((size_t)iCornerQuantity, Wm4::Vector2<float>(0.0f, 0.0f));
        for (const Wm4::Vector4<int>& rkFace : rkTFaces)
        {
            for (int j = 0; j < 3; j++)
            {
                // Corner j of triangle f lives at 3f + j, so face (2, 5, 6, 7) writes coordinates
                // 5, 6, 7 into corners 6, 7, 8. Faces are applied in list order, so a later face
                // for the same triangle overwrites an earlier one.
                kCornerTCoords[(size_t)(3 * rkFace[0] + j)] = rkTCoords[(size_t)rkFace[j + 1]];
            }
        }
    }

    // Maps each distinct vertex to its index in the output lists. Reserving one slot per corner
    // avoids rehashing, since there cannot be more distinct vertices than corners.
    std::unordered_map<Vertex, int, VertexHash> kWelded;
    kWelded.reserve((size_t)iCornerQuantity);
    rkOutIndices.reserve((size_t)iCornerQuantity);

    for (int t = 0; t < iTriangleQuantity; t++)
    {
        const Wm4::Vector3<int>& rkTriangle = rkTriangles[t];
        Wm4::Vector3<float> kNormal;
        if (bHasNormal)
        {
            const Wm4::Vector3<float>& rkP0 = rkPositions[(size_t)rkTriangle[0]];
            const Wm4::Vector3<float>& rkP1 = rkPositions[(size_t)rkTriangle[1]];
            const Wm4::Vector3<float>& rkP2 = rkPositions[(size_t)rkTriangle[2]];
            // Takes the cross product of the edges from P1, computed once per triangle and shared
            // by its three corners. With P0 = (1, 0, 0), P1 = (0, 0, 0) and P2 = (0, 1, 0), it
            // gives (0, 1, 0) x (1, 0, 0) = (0, 0, -1); a false orientation turns this into (0, 0,
            // 1).
            kNormal = (rkP2 - rkP1).Cross(rkP0 - rkP1);
            kNormal.Normalize();
            if (!m_bOrientation)
            {
                kNormal = -kNormal;
            }
        }

        for (int j = 0; j < 3; j++)
        {
            // A fresh Vertex per corner keeps both flags false unless they are set below, so
            // hashing and equality skip absent attributes.
            Vertex kVertex;
            kVertex.m_kPosition = rkPositions[(size_t)rkTriangle[j]];
            if (bHasNormal)
            {
                kVertex.m_kNormal = kNormal;
                kVertex.m_bHasNormal = true;
            }
            if (bHasTexture)
            {
                kVertex.m_kTCoord = kCornerTCoords[(size_t)(3 * t + j)];
                kVertex.m_bHasTCoord = true;
            }

            // emplace inserts only when no equal vertex exists, storing the next output index as
            // the value; otherwise it returns the earlier entry, so the first corner wins. Without
            // normals, triangles (0, 1, 2) and (2, 1, 3) yield 4 vertices and indices 0, 1, 2, 2,
            // 1, 3. With flat normals, corners of the two faces merge only when their normals have
            // the same bits.
            auto kInserted = kWelded.emplace(kVertex, (int)rkOutPositions.size());
            if (kInserted.second)
            {
                rkOutPositions.push_back(kVertex.m_kPosition);
                if (bHasNormal)
                {
                    rkOutNormals.push_back(kVertex.m_kNormal);
                }
                if (bHasTexture)
                {
                    rkOutTCoords.push_back(kVertex.m_kTCoord);
                }
            }
            // Whether the vertex is new or found, the corner gets the stored index, so the index
            // list holds three entries per triangle.
            rkOutIndices.push_back(kInserted.first->second);
        }
    }
    return true;
}

Wm4::TriMesh* Mesher::InternalComputeTriMeshPNT(
    const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<float>>& rkNormals,
    const std::vector<Wm4::Vector2<float>>& rkTCoords,
    const std::vector<int>& rkIndices) const
{
    const int iVertexQuantity = (int)rkPositions.size();
    // Rejects lists that cannot form one vertex buffer: each attribute list must be either empty
    // (attribute absent) or exactly as long as the position list.
    if (iVertexQuantity == 0 || rkIndices.empty()
        || (!rkNormals.empty() && (int)rkNormals.size() != iVertexQuantity)
        || (!rkTCoords.empty() && (int)rkTCoords.size() != iVertexQuantity))
    {
        LogToCurrent(3, "Mesher: inconsistent vertex lists");
        return nullptr;
    }

    // Channels are set only for attributes that are present, so the buffer layout matches the
    // lists: 3 position channels, 3 normal channels, and 2 channels of texture unit 0.
    Wm4::Attributes kAttributes;
    kAttributes.SetPChannels(3);
    if (!rkNormals.empty())
    {
        kAttributes.SetNChannels(3);
    }
    if (!rkTCoords.empty())
    {
        kAttributes.SetTChannels(0, 2);
    }

    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttributes, iVertexQuantity);
    for (int i = 0; i < iVertexQuantity; i++)
    {
        pkVBuffer->Position3(i) = rkPositions[(size_t)i];
        if (!rkNormals.empty())
        {
            pkVBuffer->Normal3(i) = rkNormals[(size_t)i];
        }
        if (!rkTCoords.empty())
        {
            pkVBuffer->TCoord2(0, i) = rkTCoords[(size_t)i];
        }
    }

    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer((int)rkIndices.size());
    // Copies the indices byte for byte in corner order; this method does not check them against
    // the vertex count.
    std::memcpy(pkIBuffer->GetData(), rkIndices.data(), rkIndices.size() * sizeof(int));

    return new Wm4::TriMesh(pkVBuffer, pkIBuffer, true, -2);
}

Wm4::TriMesh* Mesher::ComputeTriMeshPtoP(const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<int>>& rkTriangles)
{
    // Passing empty texture lists means there are no texture faces, so the result carries
    // positions only.
    return ComputeTriMeshPTtoPT(rkPositions, rkTriangles, {}, {});
}

Wm4::TriMesh* Mesher::ComputeTriMeshPtoPN(const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<int>>& rkTriangles)
{
    // Goes through PTtoPNT with empty texture lists, so the engine adds normals to a
    // positions-only mesh.
    return ComputeTriMeshPTtoPNT(rkPositions, rkTriangles, {}, {});
}

Wm4::TriMesh* Mesher::ComputeTriMeshPTtoPT(const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<int>>& rkTriangles,
    const std::vector<Wm4::Vector2<float>>& rkTCoords,
    const std::vector<Wm4::Vector4<int>>& rkTFaces)
{
    std::vector<Wm4::Vector3<float>> kPositions, kNormals;
    std::vector<Wm4::Vector2<float>> kTCoords;
    std::vector<int> kIndices;
    // Always uses GNS_NONE here, so no flat normals are made and m_bOrientation has no effect on
    // the public operations.
    if (!InternalComputeMeshBuffersPNT(rkPositions, rkTriangles, rkTCoords, rkTFaces,
            kPositions, kNormals, kTCoords, kIndices, GNS_NONE))
    {
        // The welding step has already logged the reason.
        return nullptr;
    }
    return InternalComputeTriMeshPNT(kPositions, kNormals, kTCoords, kIndices);
}

Wm4::TriMesh* Mesher::ComputeTriMeshPTtoPNT(const std::vector<Wm4::Vector3<float>>& rkPositions,
    const std::vector<Wm4::Vector3<int>>& rkTriangles,
    const std::vector<Wm4::Vector2<float>>& rkTCoords,
    const std::vector<Wm4::Vector4<int>>& rkTFaces)
{
    Wm4::TriMesh* pkMesh = ComputeTriMeshPTtoPT(rkPositions, rkTriangles, rkTCoords, rkTFaces);
    // Normals are generated only on a built mesh, after welding, so they are computed over the
    // welded vertices. A null result is passed through unchanged.
    if (pkMesh)
    {
        pkMesh->GenerateNormals();
    }
    return pkMesh;
}

}
