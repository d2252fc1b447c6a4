// Welding of indexed positions and texture coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KxMesher.h"
#include "KxWm4TestSupport.h"
#include "Wm4IndexBuffer.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexBuffer.h"

namespace
{

using Positions = std::vector<Wm4::Vector3f>;
using Triangles = std::vector<Wm4::Vector3i>;
using TCoords = std::vector<Wm4::Vector2f>;
using TFaces = std::vector<Wm4::Vector4i>;

// Reaches the mesher's buffer-building step directly and gathers its four outputs into one value.
// The orientation flag is passed through to the base.
class Welder : public KxWm4::Mesher
{
public:
    explicit Welder(bool bOrientation = true) : KxWm4::Mesher(bOrientation) {}

    struct Result
    {
        // Stays false unless the call reports success, so a refused weld reads as failed.
        bool m_bOk = false;
        Positions m_kPositions;
        Positions m_kNormals;
        TCoords m_kTCoords;
        std::vector<int> m_kIndices;
    };

    Result Weld(const Positions& rkP, const Triangles& rkT, const TCoords& rkTC,
        const TFaces& rkTF, GenNormalState eState = GNS_NONE) const
    {
        Result kResult;
        // Triangles index into the positions. Texture faces, each a triangle index plus three
        // coordinate indices, attach coordinates per corner. eState selects whether normals are
        // generated.
        kResult.m_bOk = InternalComputeMeshBuffersPNT(rkP, rkT, rkTC, rkTF,
            kResult.m_kPositions, kResult.m_kNormals, kResult.m_kTCoords, kResult.m_kIndices,
            eState);
        return kResult;
    }
};

const Positions gs_kQuad = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
const Triangles gs_kQuadTriangles = {{0, 1, 2}, {2, 1, 3}};

}

TEST(Mesher, SharedCornersWeldIntoOneVertex)
{
    // With no texture data and GNS_NONE, only positions and indices come out.
    Welder::Result kR = Welder().Weld(gs_kQuad, gs_kQuadTriangles, {}, {});
    ASSERT_TRUE(kR.m_bOk);
    // The positions are already distinct and first used in index order, so the output equals the
    // input.
    EXPECT_EQ(gs_kQuad, kR.m_kPositions);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 2, 1, 3}), kR.m_kIndices);
    EXPECT_TRUE(kR.m_kNormals.empty());
    EXPECT_TRUE(kR.m_kTCoords.empty());
}

TEST(Mesher, EqualPositionsGivenTwiceWeldInOrderOfFirstUse)
{
    // Position 3 repeats position 1; output follows the order of first use.
    Positions kPositions = {{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    Welder::Result kR = Welder().Weld(kPositions, {{4, 3, 2}, {2, 1, 0}}, {}, {});
    ASSERT_TRUE(kR.m_bOk);
    // Traced: triangle (4, 3, 2) makes vertices 0, 1 and 2 from (0,0,0), (1,0,0) and (0,1,0). Then
    // position 2 reuses vertex 2, position 1 equals (1,0,0) and welds to vertex 1, and position 0,
    // (5,5,5), becomes vertex 3.
    EXPECT_EQ((Positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}), kR.m_kPositions);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 2, 1, 3}), kR.m_kIndices);
}

TEST(Mesher, TextureCoordinatesSplitAndWeld)
{
    // Coordinate 4, (0.5, 0.5), matches no quad corner, so any corner using it splits off.
    const TCoords kTCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}};
    const struct
    {
        const char* acName;
        TFaces kFaces;
        int iVertices;
        std::vector<int> kIndices;
        TCoords kOut;
    } akCases[] = {
        {"same coordinates at shared corners", {{0, 0, 1, 2}, {1, 2, 1, 3}}, 4,
            {0, 1, 2, 2, 1, 3}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"other coordinates at shared corners", {{0, 0, 1, 2}, {1, 4, 3, 3}}, 6,
            {0, 1, 2, 3, 4, 5}, {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}, {1, 1}, {1, 1}}},
        {"a later face of the same triangle wins", {{0, 4, 4, 4}, {0, 0, 1, 2}}, 6,
            {0, 1, 2, 3, 4, 5}, {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}}},
        {"an unnamed triangle gets (0, 0)", {{1, 2, 1, 3}}, 6,
            {0, 1, 2, 3, 4, 5}, {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}}},
    };
    // Second case: triangle 1 pairs positions 2, 1 and 3 with coordinates 4, 3 and 3. Positions 2
    // and 1 then carry coordinates unlike triangle 0's and split, and position 3 is new, so 3 + 3
    // = 6. Third case: the later face of triangle 0 replaces the earlier one. Triangle 1, named by
    // no face, gets (0, 0), which differs from (0, 1) and (1, 0) at the shared positions 2 and 1.
    for (const auto& rkCase : akCases)
    {
        Welder::Result kR = Welder().Weld(gs_kQuad, gs_kQuadTriangles, kTCoords, rkCase.kFaces);
        ASSERT_TRUE(kR.m_bOk) << rkCase.acName;
        EXPECT_EQ(rkCase.iVertices, (int)kR.m_kPositions.size()) << rkCase.acName;
        EXPECT_EQ(rkCase.kIndices, kR.m_kIndices) << rkCase.acName;
        EXPECT_EQ(rkCase.kOut, kR.m_kTCoords) << rkCase.acName;
    }
}

TEST(Mesher, PositiveAndNegativeZeroStayApart)
{
    Positions kPositions = {{0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}};
    // 0 and -0 compare equal as floats, yet position 3 stays a vertex of its own, so welding
    // compares bit patterns.
    Welder::Result kR = Welder().Weld(kPositions, {{0, 1, 2}, {3, 1, 2}}, {}, {});
    ASSERT_TRUE(kR.m_bOk);
    EXPECT_EQ(4u, kR.m_kPositions.size());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 1, 2}), kR.m_kIndices);
    EXPECT_TRUE(std::signbit(kR.m_kPositions[3][0]));
}

TEST(Mesher, FlatNormalsFollowTheOrientation)
{
    // Counter-clockwise seen from +z.
    Positions kPositions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (bool bOrientation : {true, false})
    {
        // Every corner of the triangle gets the same face normal. Turning the orientation flag off
        // reverses its sign.
        Welder::Result kR =
            Welder(bOrientation).Weld(kPositions, {{0, 1, 2}}, {}, {}, Welder::GNS_FLAT);
        ASSERT_TRUE(kR.m_bOk);
        ASSERT_EQ(3u, kR.m_kNormals.size());
        // n = (p2 - p1) x (p0 - p1) = (-1, 1, 0) x (-1, 0, 0) = (0, 0, 1)
        float fZ = bOrientation ? 1.0f : -1.0f;
        for (const Wm4::Vector3f& rkNormal : kR.m_kNormals)
        {
            EXPECT_FLOAT_EQ(fZ, rkNormal[2]);
            EXPECT_FLOAT_EQ(0.0f, rkNormal[0]);
        }
    }

    // Corners of one position on two faces split by their normals.
    Welder::Result kR = Welder().Weld({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 2}, {0, 3, 1}}, {}, {}, Welder::GNS_FLAT);
    ASSERT_TRUE(kR.m_bOk);
    EXPECT_EQ(6u, kR.m_kPositions.size());
}

TEST(Mesher, BadIndicesAreRefused)
{
    const TCoords kTCoords = {{0, 0}, {1, 0}};
    const struct
    {
        const char* acName;
        Triangles kTriangles;
        TFaces kFaces;
        const char* acMessage;
    } akCases[] = {
        {"no triangle", {}, {}, "no triangle"},
        {"position past the end", {{0, 1, 4}}, {}, "position 4 of 4"},
        {"negative position", {{-1, 1, 2}}, {}, "position -1"},
        {"face of a missing triangle", {{0, 1, 2}}, {{1, 0, 0, 0}}, "triangle 1 of 1"},
        {"face of a negative triangle", {{0, 1, 2}}, {{-1, 0, 0, 0}}, "triangle -1"},
        {"missing coordinate", {{0, 1, 2}}, {{0, 0, 1, 2}}, "coordinate 2 of 2"},
    };
    for (const auto& rkCase : akCases)
    {
        // A fresh capture for each case keeps an earlier case's message from satisfying the check.
        KxWm4Test::LogCapture kLog;
        Welder::Result kR = Welder().Weld(gs_kQuad, rkCase.kTriangles, kTCoords, rkCase.kFaces);
        EXPECT_FALSE(kR.m_bOk) << rkCase.acName;
        // On refusal the outputs are left empty, not partly filled.
        EXPECT_TRUE(kR.m_kPositions.empty() && kR.m_kIndices.empty()) << rkCase.acName;
        // The logged message names the bad index and the count. Valid positions here run 0 to 3,
        // so index 4 reads "position 4 of 4".
        EXPECT_TRUE(kLog->Has(3, rkCase.acMessage)) << rkCase.acName << "\n" << kLog->Dump();
    }
}

TEST(Mesher, VertexEqualityFollowsTheLeftFlags)
{
    KxWm4::Mesher::Vertex kA, kB;
    kA.m_kPosition = kB.m_kPosition = Wm4::Vector3f(1, 2, 3);
    kB.m_kNormal = Wm4::Vector3f(0, 0, 1);
    kB.m_bHasNormal = true;
    kB.m_kTCoord = Wm4::Vector2f(1, 1);
    kB.m_bHasTCoord = true;
    // kA has neither flag set, so only positions count from its side. With both flags set, kB also
    // compares normal and coordinate, so the result flips.
    EXPECT_TRUE(kA == kB);
    EXPECT_FALSE(kB == kA);
    KxWm4::Mesher::Vertex kC = kB;
    EXPECT_TRUE(kB == kC);
    kC.m_kTCoord = Wm4::Vector2f(-0.0f, 1);
    kB.m_kTCoord = Wm4::Vector2f(0.0f, 1);
    // Coordinates 0 and -0 differ, so coordinates compare bitwise like positions.
    EXPECT_FALSE(kB == kC);
}

TEST(Mesher, BuildsEngineMeshes)
{
    const TCoords kTCoords = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const TFaces kFaces = {{0, 0, 1, 2}, {1, 2, 1, 3}};
    const struct
    {
        const char* acName;
        int iMode;  // 0 P, 1 PN, 2 PT, 3 PNT
        int iNChannels;
        int iTChannels;
    } akCases[] = {{"PtoP", 0, 0, 0}, {"PtoPN", 1, 3, 0}, {"PTtoPT", 2, 0, 2},
        {"PTtoPNT", 3, 3, 2}};
    for (const auto& rkCase : akCases)
    {
        // A default mesher, whose orientation makes the quad's normal point along +z.
        KxWm4::Mesher kMesher;
        Wm4::Pointer<Wm4::TriMesh> spkMesh;
        switch (rkCase.iMode)
        {
        case 0: spkMesh = kMesher.ComputeTriMeshPtoP(gs_kQuad, gs_kQuadTriangles); break;
        case 1: spkMesh = kMesher.ComputeTriMeshPtoPN(gs_kQuad, gs_kQuadTriangles); break;
        case 2:
            spkMesh = kMesher.ComputeTriMeshPTtoPT(gs_kQuad, gs_kQuadTriangles, kTCoords, kFaces);
            break;
        default:
            spkMesh = kMesher.ComputeTriMeshPTtoPNT(gs_kQuad, gs_kQuadTriangles, kTCoords, kFaces);
            break;
        }
        ASSERT_NE(nullptr, spkMesh.Get()) << rkCase.acName;
        const Wm4::VertexBuffer* pkVBuffer = spkMesh->VBuffer;
        // The faces give the same coordinate at each shared corner, so even the textured variants
        // weld to the quad's 4 vertices.
        EXPECT_EQ(4, pkVBuffer->GetVertexQuantity()) << rkCase.acName;
        EXPECT_EQ(3, pkVBuffer->GetAttributes().GetPChannels());
        EXPECT_EQ(rkCase.iNChannels, pkVBuffer->GetAttributes().GetNChannels()) << rkCase.acName;
        EXPECT_EQ(rkCase.iTChannels, pkVBuffer->GetAttributes().GetTChannels(0))
            << rkCase.acName;
        // Vertex 3 is (1,1,0) in every variant, because the vertices come out in order of first
        // use, which here is the input order.
        EXPECT_EQ(Wm4::Vector3f(1, 1, 0), pkVBuffer->Position3(3));
        if (rkCase.iNChannels)
        {
            // The quad lies in z = 0 and turns counter-clockwise.
            EXPECT_FLOAT_EQ(1.0f, pkVBuffer->Normal3(0)[2]) << rkCase.acName;
        }
        ASSERT_EQ(6, spkMesh->IBuffer->GetIndexQuantity());
        const int aiExpected[] = {0, 1, 2, 2, 1, 3};
        EXPECT_TRUE(std::equal(aiExpected, aiExpected + 6, spkMesh->IBuffer->GetData()));
    }

    KxWm4Test::LogCapture kLog;
    KxWm4::Mesher kMesher;
    // Each builder returns null on refusal: no triangles, index 9 past four positions, or a
    // texture face with no coordinates to name.
    EXPECT_EQ(nullptr, kMesher.ComputeTriMeshPtoP(gs_kQuad, {}));
    EXPECT_EQ(nullptr, kMesher.ComputeTriMeshPtoPN(gs_kQuad, {{0, 1, 9}}));
    EXPECT_EQ(nullptr,
        kMesher.ComputeTriMeshPTtoPNT(gs_kQuad, gs_kQuadTriangles, {}, {{0, 0, 0, 0}}));
}
