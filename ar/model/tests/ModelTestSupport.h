// Small heads built by hand for the head-model tests: a node with bone
// nodes (each with its "N_" marker child turned to the surface normal) and a
// skinned sphere after them.
#pragma once

#include "KxARAvatar.h"
#include "KxWm4TestSupport.h"

#include "Wm4IndexBuffer.h"
#include "Wm4Math.h"
#include "Wm4VertexBuffer.h"

#include <cmath>
#include <string>
#include <vector>

namespace KxModelTest
{

// A rotation that carries ARBone::NORMAL (0, -1, 0) to the unit vector n.
inline Wm4::Matrix3f NormalRotation(const Wm4::Vector3f& rkNormal)
{
    Wm4::Vector3f kE1 = -rkNormal;
    kE1.Normalize();
    Wm4::Vector3f kT = std::fabs(kE1[2]) < 0.9f ? Wm4::Vector3f(0.0f, 0.0f, 1.0f)
                                                : Wm4::Vector3f(1.0f, 0.0f, 0.0f);
    Wm4::Vector3f kE0 = kE1.Cross(kT);
    kE0.Normalize();
    Wm4::Vector3f kE2 = kE0.Cross(kE1);
    // Columns e0, e1, e2.
    return Wm4::Matrix3f(kE0[0], kE1[0], kE2[0], kE0[1], kE1[1], kE2[1], kE0[2], kE1[2],
        kE2[2]);
}

// A bone node at p with its marker child facing n.
inline Wm4::Node* MakeBone(const std::string& rkName, const Wm4::Vector3f& rkPosition,
    const Wm4::Vector3f& rkNormal)
{
    Wm4::Node* pkBone = new Wm4::Node;
    pkBone->SetName(rkName);
    pkBone->Local.SetTranslate(rkPosition);
    Wm4::Node* pkMarker = new Wm4::Node;
    pkMarker->SetName("N_" + rkName);
    pkMarker->Local.SetRotate(NormalRotation(rkNormal));
    pkBone->AttachChild(pkMarker);
    return pkBone;
}

// A sphere of radius r (iRings x iSegments) with positions, normals and
// texture coordinates of unit 0.
inline Wm4::TriMesh* MakeSphere(float fRadius, int iRings, int iSegments)
{
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetNChannels(3);
    kAttr.SetTChannels(0, 2);
    const int iVertices = (iRings + 1) * (iSegments + 1);
    Wm4::VertexBuffer* pkVB = new Wm4::VertexBuffer(kAttr, iVertices);
    int v = 0;
    for (int r = 0; r <= iRings; r++)
    {
        float fTheta = Wm4::Mathf::PI * (float)r / (float)iRings;
        for (int s = 0; s <= iSegments; s++, v++)
        {
            float fPhi = 2.0f * Wm4::Mathf::PI * (float)s / (float)iSegments;
            Wm4::Vector3f kN(std::sin(fTheta) * std::cos(fPhi), std::sin(fTheta) * std::sin(fPhi),
                std::cos(fTheta));
            pkVB->Position3(v) = kN * fRadius;
            pkVB->Normal3(v) = kN;
            pkVB->TCoord2(0, v) = Wm4::Vector2f((float)s / iSegments, (float)r / iRings);
        }
    }
    Wm4::IndexBuffer* pkIB = new Wm4::IndexBuffer(6 * iRings * iSegments);
    int* aiIndex = pkIB->GetData();
    int i = 0;
    for (int r = 0; r < iRings; r++)
    {
        for (int s = 0; s < iSegments; s++)
        {
            int i0 = r * (iSegments + 1) + s, i1 = i0 + 1, i2 = i0 + iSegments + 1,
                i3 = i2 + 1;
            aiIndex[i++] = i0;
            aiIndex[i++] = i2;
            aiIndex[i++] = i1;
            aiIndex[i++] = i1;
            aiIndex[i++] = i2;
            aiIndex[i++] = i3;
        }
    }
    return new Wm4::TriMesh(pkVB, pkIB, false, -2);
}

struct BoneSpec
{
    const char* Name;
    Wm4::Vector3f Position;
};

// Bones on a sphere of radius 10 around the origin, facing outward, then
// the skinned sphere; every vertex follows its nearest bone.
inline Wm4::Node* MakeHead(const std::vector<BoneSpec>& rkBones, bool bSkinFirst = false)
{
    Wm4::Node* pkHead = new Wm4::Node;
    pkHead->SetName("Head");
    std::vector<Wm4::Node*> kBones;
    for (const BoneSpec& rkSpec : rkBones)
    {
        Wm4::Vector3f kNormal = rkSpec.Position;
        kNormal.Normalize();
        kBones.push_back(MakeBone(rkSpec.Name, rkSpec.Position, kNormal));
    }
    Wm4::TriMesh* pkSkin = MakeSphere(10.0f, 6, 8);
    pkSkin->SetName("Skin");
    const int iVertices = pkSkin->VBuffer->GetVertexQuantity();
    const int iBones = (int)kBones.size();
    Wm4::SkinController* pkController = new Wm4::SkinController(iVertices, iBones);
    for (int b = 0; b < iBones; b++)
    {
        pkController->SetBone(b, kBones[b]);
    }
    for (int v = 0; v < iVertices && iBones > 0; v++)
    {
        Wm4::Vector3f kP = pkSkin->VBuffer->Position3(v);
        int iBest = 0;
        for (int b = 1; b < iBones; b++)
        {
            if ((kP - rkBones[b].Position).Length() < (kP - rkBones[iBest].Position).Length())
            {
                iBest = b;
            }
        }
        pkController->SetWeight(v, iBest, 1.0f);
        pkController->SetOffset(v, iBest, kP - rkBones[iBest].Position);
    }
    pkSkin->AttachController(pkController);
    if (bSkinFirst)
    {
        pkHead->AttachChild(pkSkin);
    }
    for (Wm4::Node* pkBone : kBones)
    {
        pkHead->AttachChild(pkBone);
    }
    if (!bSkinFirst)
    {
        pkHead->AttachChild(pkSkin);
    }
    pkHead->UpdateGS();
    return pkHead;
}

// Four face bones and one at the back of the head.
inline std::vector<BoneSpec> DefaultBones()
{
    return {{"lEye", Wm4::Vector3f(3.0f, -9.0f, 3.0f)},
        {"rEye", Wm4::Vector3f(-3.0f, -9.0f, 3.0f)},
        {"nose", Wm4::Vector3f(0.0f, -10.0f, 0.0f)},
        {"chin", Wm4::Vector3f(0.0f, -8.0f, -6.0f)},
        {"back", Wm4::Vector3f(0.0f, 10.0f, 0.0f)}};
}

}
