/*
 * Provides triangle access and derived vertex data for indexed triangle geometry, plus the TriMesh
 * class. Triangle t uses indices 3t, 3t+1 and 3t+2 of IBuffer; the model and world lookups build
 * on that. GenerateNormals swaps in a vertex buffer with three normal channels when needed, then
 * UpdateModelNormals sums area-weighted face normals. UpdateModelTangentSpace derives per-vertex
 * tangents and bitangents from one texture-coordinate unit. PostLink rejects loaded geometry whose
 * index count or indices do not fit its vertices.
 */
#include "Wm4Triangles.h"

#include "Wm4StringTree.h"
#include "Wm4TriMesh.h"

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Triangles, Geometry);

// Triangles is abstract: it has no factory of its own.
bool Triangles::ms_bStreamRegistered = false;

bool Triangles::RegisterFactory()
{
    return false;
}

void Triangles::InitializeFactory()
{
}

Object* Triangles::Factory(Stream&)
{
    return nullptr;
}

Triangles::Triangles()
{
}

Triangles::Triangles(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer)
    : Geometry(pkVBuffer, pkIBuffer)
{
}

Triangles::~Triangles()
{
}

int Triangles::GetTriangleQuantity() const
{
    // Integer division: 10 indices give 3 triangles, and the extra index is ignored.
    return IBuffer ? IBuffer->GetIndexQuantity() / 3 : 0;
}

bool Triangles::GetTriangle(int i, int& riV0, int& riV1, int& riV2) const
{
    // With no index buffer the count is 0, so IBuffer is never dereferenced as null below.
    if (i < 0 || i >= GetTriangleQuantity())
    {
        return false;
    }
    const int* aiIndex = IBuffer->GetData() + 3 * i;
    riV0 = aiIndex[0];
    riV1 = aiIndex[1];
    riV2 = aiIndex[2];
    return true;
}

bool Triangles::GetModelTriangle(int i, Vector3f* akVertex) const
{
    int aiV[3];
    // Three position channels are needed for Position3.
    if (!akVertex || !VBuffer || VBuffer->GetAttributes().GetPChannels() < 3
        || !GetTriangle(i, aiV[0], aiV[1], aiV[2]))
    {
        return false;
    }
    for (int j = 0; j < 3; j++)
    {
        // The indices are checked here because this call does not validate the index buffer.
        if (aiV[j] < 0 || aiV[j] >= VBuffer->GetVertexQuantity())
        {
            return false;
        }
    }
    const VertexBuffer* pkVB = VBuffer;
    for (int j = 0; j < 3; j++)
    {
        akVertex[j] = pkVB->Position3(aiV[j]);
    }
    return true;
}

bool Triangles::GetWorldTriangle(int i, Vector3f* akVertex) const
{
    if (!GetModelTriangle(i, akVertex))
    {
        return false;
    }
    for (int j = 0; j < 3; j++)
    {
        // Uses World as it is now, i.e. as of the last geometric update.
        akVertex[j] = World.ApplyForward(akVertex[j]);
    }
    return true;
}

namespace
{
// Copies the smaller channel count; extra target channels are left as they are, and a null pointer
// on either side copies nothing.
void CopyTuple(const float* afFrom, int iFromChannels, float* afTo, int iToChannels)
{
    if (!afFrom || !afTo)
    {
        return;
    }
    int iQuantity = iFromChannels < iToChannels ? iFromChannels : iToChannels;
    for (int i = 0; i < iQuantity; i++)
    {
        afTo[i] = afFrom[i];
    }
}
}

void Triangles::GenerateNormals()
{
    if (!VBuffer)
    {
        return;
    }
    const Attributes& rkOld = VBuffer->GetAttributes();
    // Rebuilt only when there are fewer than three normal channels; every other channel count
    // stays the same, so each tuple is copied whole.
    if (rkOld.GetNChannels() < 3)
    {
        Attributes kNew = rkOld;
        kNew.SetNChannels(3);
        int iVQuantity = VBuffer->GetVertexQuantity();
        VertexBuffer* pkNew = new VertexBuffer(kNew, iVQuantity);
        VertexBuffer* pkOld = VBuffer;
        for (int i = 0; i < iVQuantity; i++)
        {
            CopyTuple(pkOld->PositionTuple(i), rkOld.GetPChannels(), pkNew->PositionTuple(i),
                kNew.GetPChannels());
            for (int iUnit = 0; iUnit < rkOld.GetMaxColors(); iUnit++)
            {
                CopyTuple(pkOld->ColorTuple(iUnit, i), rkOld.GetCChannels(iUnit),
                    pkNew->ColorTuple(iUnit, i), kNew.GetCChannels(iUnit));
            }
            for (int iUnit = 0; iUnit < rkOld.GetMaxTCoords(); iUnit++)
            {
                CopyTuple(pkOld->TCoordTuple(iUnit, i), rkOld.GetTChannels(iUnit),
                    pkNew->TCoordTuple(iUnit, i), kNew.GetTChannels(iUnit));
            }
            CopyTuple(pkOld->FogTuple(i), rkOld.GetFChannels(), pkNew->FogTuple(i),
                kNew.GetFChannels());
            CopyTuple(pkOld->PointSizeTuple(i), rkOld.GetPsChannels(), pkNew->PointSizeTuple(i),
                kNew.GetPsChannels());
            CopyTuple(pkOld->BlendWeightTuple(i), rkOld.GetBwChannels(),
                pkNew->BlendWeightTuple(i), kNew.GetBwChannels());
            CopyTuple(pkOld->BlendIndicesTuple(i), rkOld.GetBiChannels(),
                pkNew->BlendIndicesTuple(i), kNew.GetBiChannels());
            CopyTuple(pkOld->TangentTuple(i), rkOld.GetTgChannels(), pkNew->TangentTuple(i),
                kNew.GetTgChannels());
            CopyTuple(pkOld->BitangentTuple(i), rkOld.GetBtChannels(), pkNew->BitangentTuple(i),
                kNew.GetBtChannels());
        }
        pkNew->SetName(pkOld->GetName());
        // The mesh's reference to the old buffer is given up only after its data and name are
        // copied.
        pkOld->Release();
        VBuffer = pkNew;
    }
    UpdateModelNormals();
}

void Triangles::UpdateModelNormals()
{
    if (!VBuffer || !IBuffer || VBuffer->GetAttributes().GetNChannels() < 3
        || VBuffer->GetAttributes().GetPChannels() < 3)
    {
        return;
    }

    VertexBuffer* pkVB = VBuffer;
    int iVQuantity = pkVB->GetVertexQuantity();
    for (int i = 0; i < iVQuantity; i++)
    {
        // Zeroed first because the loop below accumulates.
        pkVB->Normal3(i) = Vector3f::ZERO;
    }

    // Face normals of counter-clockwise triangles, weighted by area.
    int iTQuantity = GetTriangleQuantity();
    for (int t = 0; t < iTQuantity; t++)
    {
        int iV0, iV1, iV2;
        GetTriangle(t, iV0, iV1, iV2);
        if (iV0 < 0 || iV0 >= iVQuantity || iV1 < 0 || iV1 >= iVQuantity || iV2 < 0
            || iV2 >= iVQuantity)
        {
            // Triangles with out-of-range indices add nothing.
            continue;
        }
        Vector3f kP0 = pkVB->Position3(iV0);
        // The cross product's length is twice the triangle's area, so larger triangles weigh more.
        // Example: P0=(0,0,0), P1=(1,0,0), P2=(0,1,0) gives (0,0,1), counter-clockwise seen from
        // +z.
        Vector3f kNormal = (pkVB->Position3(iV1) - kP0).Cross(pkVB->Position3(iV2) - kP0);
        pkVB->Normal3(iV0) += kNormal;
        pkVB->Normal3(iV1) += kNormal;
        pkVB->Normal3(iV2) += kNormal;
    }

    for (int i = 0; i < iVQuantity; i++)
    {
        pkVB->Normal3(i).Normalize();
    }
}

void Triangles::UpdateModelTangentSpace(int iTCoordUnit)
{
    if (!VBuffer || !IBuffer)
    {
        return;
    }
    VertexBuffer* pkVB = VBuffer;
    const Attributes& rkAttr = pkVB->GetAttributes();
    // Positions, tangents and the chosen texture unit must all be present, otherwise nothing
    // changes.
    if (rkAttr.GetPChannels() < 3 || rkAttr.GetTgChannels() < 3
        || rkAttr.GetTChannels(iTCoordUnit) < 2)
    {
        return;
    }

    int iVQuantity = pkVB->GetVertexQuantity();
    std::vector<Vector3f> kTangent((size_t)iVQuantity, Vector3f::ZERO);
    std::vector<Vector3f> kBitangent((size_t)iVQuantity, Vector3f::ZERO);

    int iTQuantity = GetTriangleQuantity();
    for (int t = 0; t < iTQuantity; t++)
    {
        int aiV[3];
        GetTriangle(t, aiV[0], aiV[1], aiV[2]);
        bool bValid = true;
        for (int j = 0; j < 3; j++)
        {
            bValid = bValid && aiV[j] >= 0 && aiV[j] < iVQuantity;
        }
        if (!bValid)
        {
            continue;
        }

        Vector3f kE1 = pkVB->Position3(aiV[1]) - pkVB->Position3(aiV[0]);
        Vector3f kE2 = pkVB->Position3(aiV[2]) - pkVB->Position3(aiV[0]);
        Vector2f kT0 = pkVB->TCoord2(iTCoordUnit, aiV[0]);
        Vector2f kD1 = pkVB->TCoord2(iTCoordUnit, aiV[1]) - kT0;
        Vector2f kD2 = pkVB->TCoord2(iTCoordUnit, aiV[2]) - kT0;
        // Solves E1 = D1.u*T + D1.v*B and E2 = D2.u*T + D2.v*B for T and B; fDet is the
        // determinant of the texture-coordinate differences. Example: unit right triangle with uv
        // (0,0), (1,0), (0,1) gives fDet 1, T=(1,0,0), B=(0,1,0).
        float fDet = kD1[0] * kD2[1] - kD2[0] * kD1[1];
        // Triangles with degenerate texture coordinates are skipped, avoiding division by near
        // zero.
        if (Mathf::FAbs(fDet) <= Mathf::ZERO_TOLERANCE)
        {
            continue;
        }
        float fInv = 1.0f / fDet;
        Vector3f kT = (kE1 * kD2[1] - kE2 * kD1[1]) * fInv;
        Vector3f kB = (kE2 * kD1[0] - kE1 * kD2[0]) * fInv;
        for (int j = 0; j < 3; j++)
        {
            kTangent[aiV[j]] += kT;
            kBitangent[aiV[j]] += kB;
        }
    }

    bool bHasNormals = rkAttr.GetNChannels() >= 3;
    bool bHasBitangents = rkAttr.GetBtChannels() >= 3;
    for (int i = 0; i < iVQuantity; i++)
    {
        Vector3f kT = kTangent[i];
        if (bHasNormals)
        {
            // Gram-Schmidt against the normal.
            Vector3f kN = pkVB->Normal3(i);
            // Removes the tangent's component along the normal; this relies on the normal having
            // unit length, which UpdateModelNormals produces.
            kT -= kN * kN.Dot(kT);
        }
        kT.Normalize();
        pkVB->Tangent3(i) = kT;
        if (bHasBitangents)
        {
            // With normals, the bitangent is N cross T, flipped when it points against the
            // accumulated one so mirrored texture coordinates keep their handedness.
            Vector3f kB = bHasNormals ? pkVB->Normal3(i).Cross(kT) : kBitangent[i];
            if (bHasNormals && kB.Dot(kBitangent[i]) < 0.0f)
            {
                kB = -kB;
            }
            kB.Normalize();
            pkVB->Bitangent3(i) = kB;
        }
    }
}

bool Triangles::PostLink()
{
    if (!Geometry::PostLink())
    {
        return false;
    }
    // Loaded triangles need both buffers and three position channels.
    if (!VBuffer || !IBuffer || VBuffer->GetAttributes().GetPChannels() < 3)
    {
        return false;
    }
    // A leftover index would not form a triangle, so such data is rejected.
    if (IBuffer->GetIndexQuantity() % 3 != 0)
    {
        return false;
    }
    return IBuffer->IsValidFor(VBuffer->GetVertexQuantity());
}

void Triangles::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Geometry::Load(rkStream, pkLink);
}

void Triangles::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Geometry::Link(rkStream, pkLink);
}

bool Triangles::Register(Stream& rkStream) const
{
    return Geometry::Register(rkStream);
}

void Triangles::Save(Stream& rkStream) const
{
    Geometry::Save(rkStream);
}

int Triangles::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Geometry::GetDiskUsed(rkVersion);
}

StringTree* Triangles::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("triangle quantity =", GetTriangleQuantity()));
    pkTree->Append(Geometry::SaveStrings());
    return pkTree;
}

// ---------------------------------------------------------------------------
// TriMesh
// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(Wm4, TriMesh, Triangles);
WM4_IMPLEMENT_STREAM(TriMesh);
WM4_IMPLEMENT_DEFAULT_FACTORY(TriMesh);

TriMesh::TriMesh()
{
    // Only the geometry type is set; the buffers come from the base constructor.
    Type = GT_TRIMESH;
}

TriMesh::TriMesh(VertexBuffer* pkVBuffer, IndexBuffer* pkIBuffer, bool bUpdateNormals,
    int iTangentSpaceType)
    : Triangles(pkVBuffer, pkIBuffer)
{
    Type = GT_TRIMESH;
    // Runs after the base constructor has set VBuffer and IBuffer, which UpdateMS works on.
    UpdateMS(bUpdateNormals, iTangentSpaceType);
}

TriMesh::~TriMesh()
{
}

void TriMesh::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Triangles::Load(rkStream, pkLink);
}

void TriMesh::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Triangles::Link(rkStream, pkLink);
}

bool TriMesh::Register(Stream& rkStream) const
{
    return Triangles::Register(rkStream);
}

void TriMesh::Save(Stream& rkStream) const
{
    Triangles::Save(rkStream);
}

int TriMesh::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Triangles::GetDiskUsed(rkVersion);
}

StringTree* TriMesh::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Triangles::SaveStrings());
    return pkTree;
}

}
