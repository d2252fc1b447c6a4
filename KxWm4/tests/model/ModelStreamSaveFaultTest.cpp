// Model saves over an earlier file under a full disk, a read-only folder
// and a kill, in the three formats of the model stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KxMesher.h"
#include "ModelStreamSaveFaults.h"
#include "Wm4Node.h"
#include "Wm4TriMesh.h"

namespace
{
// A node holding a textured grid of n x n quads (most of the object file)
// and named parts (most of the text dump).
Wm4::Node* MakeGridScene(int iCells)
{
    std::vector<Wm4::Vector3f> kPositions;
    std::vector<Wm4::Vector2f> kTCoords;
    for (int y = 0; y <= iCells; y++)
    {
        for (int x = 0; x <= iCells; x++)
        {
            kPositions.push_back(Wm4::Vector3f((float)x, (float)y, 0.01f * (float)(x * y)));
            kTCoords.push_back(Wm4::Vector2f((float)x / iCells, (float)y / iCells));
        }
    }
    std::vector<Wm4::Vector3i> kTriangles;
    std::vector<Wm4::Vector4i> kFaces;
    for (int y = 0; y < iCells; y++)
    {
        for (int x = 0; x < iCells; x++)
        {
            int i = y * (iCells + 1) + x;
            kFaces.push_back(Wm4::Vector4i((int)kTriangles.size(), i, i + 1, i + iCells + 1));
            kTriangles.push_back(Wm4::Vector3i(i, i + 1, i + iCells + 1));
            kFaces.push_back(Wm4::Vector4i((int)kTriangles.size(), i + iCells + 1, i + 1,
                i + iCells + 2));
            kTriangles.push_back(Wm4::Vector3i(i + iCells + 1, i + 1, i + iCells + 2));
        }
    }
    Wm4::TriMesh* pkMesh =
        KxWm4::Mesher(true).ComputeTriMeshPTtoPNT(kPositions, kTriangles, kTCoords, kFaces);
    pkMesh->SetName("grid");
    Wm4::Node* pkRoot = new Wm4::Node;
    pkRoot->SetName("root");
    pkRoot->AttachChild(pkMesh);
    for (int i = 0; i < 40; i++)
    {
        Wm4::Node* pkPart = new Wm4::Node;
        pkPart->SetName("part " + std::to_string(i));
        pkRoot->AttachChild(pkPart);
    }
    return pkRoot;
}
}

TEST(ModelStream, SavesKeepTheEarlierFileUnderFaults)
{
    Wm4::Pointer<Wm4::Node> spkScene = MakeGridScene(24);
    if (!KxWm4Test::CheckModelStreamSaveFaults(spkScene, {"scene.wmof", "scene.kxof", "scene.txt"}))
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}
