// Small scenes for the seed inputs of the stream targets: a node with lights,
// states, a switch node and a textured, skinned triangle mesh.
#pragma once

#include "Wm4AlphaState.h"
#include "Wm4IndexBuffer.h"
#include "Wm4Light.h"
#include "Wm4MaterialState.h"
#include "Wm4Node.h"
#include "Wm4SkinController.h"
#include "Wm4Stream.h"
#include "Wm4SwitchNode.h"
#include "Wm4TextureEffect.h"
#include "Wm4TriMesh.h"
#include "Wm4VertexBuffer.h"
#include "Wm4ZBufferState.h"

#include <cstring>
#include <string>
#include <vector>

namespace KxFuzz
{

// Builds a quad of four vertices in the z = 0 plane, from (-1, -1) to (1, 1), with every normal
// along +z, and two triangles over it. A new vertex and index buffer are made on each call, so no
// two meshes share them.
inline Wm4::TriMesh* MakeSeedQuad(bool bTextured)
{
    Wm4::Attributes kAttr;
    // The attributes must be complete before the vertex buffer is built from them; a texture
    // channel added later would have no storage.
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    if (bTextured)
    {
        kAttr.SetTChannels(0, 2);
    }
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, 4);
    const float afX[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    const float afY[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    for (int i = 0; i < 4; i++)
    {
        pkVBuffer->Position3(i) = Wm4::Vector3f(afX[i], afY[i], 0.0f);
        pkVBuffer->Normal3(i) = Wm4::Vector3f(0.0f, 0.0f, 1.0f);
        if (bTextured)
        {
            // Maps x and y from [-1, 1] onto [0, 1]: vertex 0 at (-1, -1) gets (0, 0) and vertex 2
            // at (1, 1) gets (1, 1).
            pkVBuffer->TCoord2(0, i) = Wm4::Vector2f(0.5f * (afX[i] + 1.0f), 0.5f * (afY[i] + 1.0f));
        }
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(6);
    // Triangles 0-1-2 and 0-2-3 share the diagonal from vertex 0 to vertex 2, with both wound the
    // same way as seen from +z.
    const int aiIndex[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(pkIBuffer->GetData(), aiIndex, sizeof(aiIndex));
    return new Wm4::TriMesh(pkVBuffer, pkIBuffer);
}

// Scene 0: a quad alone. Scene 1: a node with a light, states, a textured
// quad skinned to two bone nodes and a switch node over two quads.
inline Wm4::Object* MakeSeedScene(int iScene)
{
    // Any value other than 0 builds the larger scene.
    if (iScene == 0)
    {
        Wm4::TriMesh* pkQuad = MakeSeedQuad(false);
        pkQuad->SetName("quad");
        return pkQuad;
    }
    Wm4::Node* pkRoot = new Wm4::Node;
    pkRoot->SetName("root");
    Wm4::Light* pkLight = new Wm4::Light(Wm4::Light::LT_DIRECTIONAL);
    pkRoot->AttachLight(pkLight);
    pkRoot->AttachGlobalState(new Wm4::ZBufferState);
    Wm4::AlphaState* pkAlpha = new Wm4::AlphaState;
    pkAlpha->BlendEnabled = true;
    pkRoot->AttachGlobalState(pkAlpha);

    Wm4::Node* pkBone0 = new Wm4::Node;
    pkBone0->SetName("bone0");
    Wm4::Node* pkBone1 = new Wm4::Node;
    pkBone1->SetName("bone1");
    // Moves bone1 one unit up, so the two bones do not sit at the same place.
    pkBone1->Local.SetTranslate(Wm4::Vector3f(0.0f, 1.0f, 0.0f));
    pkRoot->AttachChild(pkBone0);
    pkRoot->AttachChild(pkBone1);

    Wm4::TriMesh* pkMesh = MakeSeedQuad(true);
    pkMesh->SetName("glasses");
    pkMesh->AttachGlobalState(new Wm4::MaterialState);
    // The texture effect refers to its image only by the name "img"; the image itself is not made
    // here.
    pkMesh->AttachEffect(new Wm4::TextureEffect("img"));
    // The loop below fills four vertices against two bones, so the counts given here have to match
    // it.
    Wm4::SkinController* pkSkin = new Wm4::SkinController(4, 2);
    pkSkin->SetBone(0, pkBone0);
    pkSkin->SetBone(1, pkBone1);
    for (int i = 0; i < 4; i++)
    {
        // With i / 2, vertices 0 and 1 follow bone0 and vertices 2 and 3 follow bone1, each with
        // weight 1.
        pkSkin->SetWeight(i, i / 2, 1.0f);
        // The offset is read from the mesh's own vertex positions, so the mesh must be built
        // before this loop runs.
        pkSkin->SetOffset(i, i / 2, pkMesh->VBuffer->Position3(i));
    }
    pkMesh->AttachController(pkSkin);
    pkRoot->AttachChild(pkMesh);

    Wm4::SwitchNode* pkSwitch = new Wm4::SwitchNode;
    pkSwitch->AttachChild(MakeSeedQuad(false));
    pkSwitch->AttachChild(MakeSeedQuad(false));
    // Index 1 makes the second of the two quads the active one.
    pkSwitch->SetActiveChild(1);
    pkRoot->AttachChild(pkSwitch);
    return pkRoot;
}

// Saves one object graph to bytes in the chosen header format; when the save fails the result is
// empty.
inline std::vector<char> SaveSeed(Wm4::Object* pkObject, bool bKXOF)
{
    Wm4::Stream kStream;
    kStream.Insert(pkObject);
    char* acBuffer = nullptr;
    int iSize = 0;
    const bool bSaved = bKXOF ? kStream.SaveKXOFToMemory(acBuffer, iSize)
                              : kStream.SaveToMemory(acBuffer, iSize);
    std::vector<char> kBytes;
    if (bSaved)
    {
        kBytes.assign(acBuffer, acBuffer + iSize);
    }
    // The buffer is freed whether or not the save succeeded; when it is still null, delete[] does
    // nothing.
    delete[] acBuffer;
    return kBytes;
}

}
