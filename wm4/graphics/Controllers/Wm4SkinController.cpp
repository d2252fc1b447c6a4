/*
 * Deforms a geometry's vertex positions. Each new position is a weighted sum of per-bone offsets,
 * carried through the bone's world transformation and back into the skin's model space. Weights
 * and offsets are flat vertex-major arrays of vertexCount*boneCount entries at index
 * v*boneCount+b. The accessors check both indices, so out-of-range setters do nothing and getters
 * return zero. Update records the untouched positions as a bind pose the first time it runs,
 * restores them once when the controller goes inactive, and otherwise overwrites every position.
 * Streaming extends the Controller layout with the bone links, weights, offsets and bind pose.
 */
#include "Wm4SkinController.h"

#include "Wm4Geometry.h"
#include "Wm4Memory.h"
#include "Wm4StringTree.h"

#include <cstddef>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, SkinController, Controller);
WM4_IMPLEMENT_STREAM(SkinController);
WM4_IMPLEMENT_DEFAULT_FACTORY(SkinController);

SkinController::SkinController() : m_iVertexQuantity(0), m_iBoneQuantity(0), m_bDeformed(false)
{
}

// Negative counts become zero. Both arrays get one entry per vertex-bone pair, and every bone
// starts empty.
SkinController::SkinController(int iVertexQuantity, int iBoneQuantity)
    : m_iVertexQuantity(iVertexQuantity > 0 ? iVertexQuantity : 0),
      m_iBoneQuantity(iBoneQuantity > 0 ? iBoneQuantity : 0), m_bDeformed(false)
{
    size_t uiTotal = (size_t)m_iVertexQuantity * (size_t)m_iBoneQuantity;
    m_kBones.resize((size_t)m_iBoneQuantity);
    m_kWeight.assign(uiTotal, 0.0f);
    m_kOffset.assign(uiTotal, Vector3f::ZERO);
}

// Each source array may be null, which keeps the zero defaults. The weight and offset arrays are
// indexed [vertex][bone]. All three are freed at the end: the bones with delete[] and the other
// two with Memory::Deallocate.
SkinController::SkinController(int iVertexQuantity, int iBoneQuantity, Node** apkBones,
    float** aafWeight, Vector3f** aakOffset)
    : SkinController(iVertexQuantity, iBoneQuantity)
{
    for (int b = 0; b < m_iBoneQuantity; b++)
    {
        if (apkBones)
        {
            m_kBones[b] = apkBones[b];
        }
    }
    for (int v = 0; v < m_iVertexQuantity; v++)
    {
        for (int b = 0; b < m_iBoneQuantity; b++)
        {
            // Example: with 4 bones, vertex 2 and bone 1 give index 2*4+1 = 9.
            size_t i = (size_t)v * (size_t)m_iBoneQuantity + (size_t)b;
            if (aafWeight)
            {
                m_kWeight[i] = aafWeight[v][b];
            }
            if (aakOffset)
            {
                m_kOffset[i] = aakOffset[v][b];
            }
        }
    }
    delete[] apkBones;
    Memory::Deallocate(aafWeight);
    Memory::Deallocate(aakOffset);
}

SkinController::~SkinController()
{
}

void SkinController::SetBone(int iBone, Node* pkBone)
{
    // An out-of-range bone index is ignored without any signal.
    if (iBone >= 0 && iBone < m_iBoneQuantity)
    {
        m_kBones[iBone] = pkBone;
    }
}

Node* SkinController::GetBone(int iBone) const
{
    return iBone >= 0 && iBone < m_iBoneQuantity ? m_kBones[iBone].Get() : nullptr;
}

void SkinController::SetWeight(int iVertex, int iBone, float fWeight)
{
    if (iVertex >= 0 && iVertex < m_iVertexQuantity && iBone >= 0 && iBone < m_iBoneQuantity)
    {
        m_kWeight[(size_t)iVertex * (size_t)m_iBoneQuantity + (size_t)iBone] = fWeight;
    }
}

float SkinController::GetWeight(int iVertex, int iBone) const
{
    if (iVertex >= 0 && iVertex < m_iVertexQuantity && iBone >= 0 && iBone < m_iBoneQuantity)
    {
        return m_kWeight[(size_t)iVertex * (size_t)m_iBoneQuantity + (size_t)iBone];
    }
    return 0.0f;
}

void SkinController::SetOffset(int iVertex, int iBone, const Vector3f& rkOffset)
{
    if (iVertex >= 0 && iVertex < m_iVertexQuantity && iBone >= 0 && iBone < m_iBoneQuantity)
    {
        m_kOffset[(size_t)iVertex * (size_t)m_iBoneQuantity + (size_t)iBone] = rkOffset;
    }
}

Vector3f SkinController::GetOffset(int iVertex, int iBone) const
{
    if (iVertex >= 0 && iVertex < m_iVertexQuantity && iBone >= 0 && iBone < m_iBoneQuantity)
    {
        return m_kOffset[(size_t)iVertex * (size_t)m_iBoneQuantity + (size_t)iBone];
    }
    return Vector3f::ZERO;
}

bool SkinController::Update(double dAppTime)
{
    Geometry* pkGeometry = DynamicCast<Geometry>(m_pkObject);
    if (!pkGeometry || !pkGeometry->VBuffer)
    {
        return false;
    }
    VertexBuffer* pkVB = pkGeometry->VBuffer;
    // A vertex-count mismatch, or fewer than three position channels, leaves the buffer untouched
    // and reports no change.
    if (pkVB->GetVertexQuantity() != m_iVertexQuantity
        || pkVB->GetAttributes().GetPChannels() < 3)
    {
        return false;
    }

    // The bind pose is captured from the current positions only while its size differs from the
    // vertex count. A pose read by Load is therefore kept.
    if (m_kBindPose.size() != (size_t)m_iVertexQuantity)
    {
        m_kBindPose.resize((size_t)m_iVertexQuantity);
        for (int v = 0; v < m_iVertexQuantity; v++)
        {
            m_kBindPose[v] = pkVB->Position3(v);
        }
    }

    if (!Controller::Update(dAppTime))
    {
        // When inactive, the bind pose is restored once after a deformation and a change is
        // reported. Later inactive updates return false.
        if (!m_bDeformed)
        {
            return false;
        }
        for (int v = 0; v < m_iVertexQuantity; v++)
        {
            pkVB->Position3(v) = m_kBindPose[v];
        }
        m_bDeformed = false;
        pkGeometry->UpdateMS();
        pkVB->Release();
        return true;
    }

    // The skin's world transformation as it is about to be computed (the
    // controllers run before it).
    Transformation kSkinWorld;
    if (pkGeometry->WorldIsCurrent || !pkGeometry->GetParent())
    {
        kSkinWorld = pkGeometry->WorldIsCurrent ? pkGeometry->World : pkGeometry->Local;
    }
    else
    {
        kSkinWorld.Product(pkGeometry->GetParent()->World, pkGeometry->Local);
    }

    // Example: with one bone of weight 1, bone world translation (0,2,0), an identity skin world
    // and offset (1,0,0), the vertex becomes (1,2,0). Weights are used as given, without
    // renormalization.
    for (int v = 0; v < m_iVertexQuantity; v++)
    {
        Vector3f kPosition = Vector3f::ZERO;
        const float* afWeight = &m_kWeight[(size_t)v * (size_t)m_iBoneQuantity];
        const Vector3f* akOffset = &m_kOffset[(size_t)v * (size_t)m_iBoneQuantity];
        for (int b = 0; b < m_iBoneQuantity; b++)
        {
            // Bones with zero weight or no node are skipped, so a vertex with all-zero weights
            // lands at the origin.
            if (afWeight[b] != 0.0f && m_kBones[b])
            {
                Vector3f kWorld = m_kBones[b]->World.ApplyForward(akOffset[b]);
                kPosition += kSkinWorld.ApplyInverse(kWorld) * afWeight[b];
            }
        }
        pkVB->Position3(v) = kPosition;
    }
    // The flag lets a later inactive update know that the bind pose must be put back.
    m_bDeformed = true;
    pkGeometry->UpdateMS();
    pkVB->Release();
    return true;
}

// ---------------------------------------------------------------------------
// Streaming: the Controller part; int32 vertex count; int32 bone count; the
// bone links; the weights (vertex-major float32); the offsets (vertex-major
// 3 x float32); int32 bind-pose count (0 or the vertex count) and the
// bind-pose positions.
// ---------------------------------------------------------------------------

void SkinController::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Controller::Load(rkStream, pkLink);

    int iVertexQuantity = 0, iBoneQuantity = 0;
    rkStream.Read(iVertexQuantity);
    rkStream.ReadQuantity(iBoneQuantity, Stream::LINK_SIZE);
    // A failure in either count read stops loading before any member changes.
    if (iVertexQuantity < 0 || rkStream.HasFailed())
    {
        rkStream.SetFailed();
        return;
    }
    // Every vertex needs a weight and an offset per bone in what is left.
    long long llPerVertex = (long long)iBoneQuantity * (Stream::FLOAT_SIZE + 12);
    // Each vertex needs iBoneQuantity*(FLOAT_SIZE+12) bytes: one weight plus a 12-byte offset per
    // bone. A vertex count above the remaining bytes, less the bone links, divided by that size
    // fails. With zero bones nothing per vertex is read, so the check is skipped.
    if (llPerVertex > 0
        && (long long)iVertexQuantity
            > ((long long)rkStream.GetRemaining() - (long long)iBoneQuantity * Stream::LINK_SIZE)
                / llPerVertex)
    {
        rkStream.SetFailed();
        return;
    }

    // Members are assigned only after both count checks pass.
    m_iVertexQuantity = iVertexQuantity;
    m_iBoneQuantity = iBoneQuantity;
    for (int b = 0; b < iBoneQuantity; b++)
    {
        Object* pkBoneID = nullptr;
        rkStream.Read(pkBoneID);
        if (pkLink)
        {
            pkLink->Add(pkBoneID);
        }
    }
    // The bones are reset to empty here, and Link fills them from the IDs queued above.
    m_kBones.assign((size_t)iBoneQuantity, NodePtr());
    size_t uiTotal = (size_t)iVertexQuantity * (size_t)iBoneQuantity;
    m_kWeight.assign(uiTotal, 0.0f);
    m_kOffset.assign(uiTotal, Vector3f::ZERO);
    rkStream.Read((int)uiTotal, m_kWeight.data());
    rkStream.Read((int)uiTotal, m_kOffset.data());

    int iBindQuantity = 0;
    rkStream.ReadQuantity(iBindQuantity, 12);
    // The bind pose must be absent or hold exactly one position per vertex; any other count fails
    // the load.
    if (iBindQuantity != 0 && iBindQuantity != iVertexQuantity)
    {
        rkStream.SetFailed();
        return;
    }
    m_kBindPose.assign((size_t)iBindQuantity, Vector3f::ZERO);
    rkStream.Read(iBindQuantity, m_kBindPose.data());
    // A loaded bind pose means the positions may already be deformed, so the next inactive update
    // restores them.
    m_bDeformed = iBindQuantity > 0;
}

void SkinController::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Controller::Link(rkStream, pkLink);
    // Runs after Controller::Link has taken the controlled object's ID, and takes one ID per bone
    // in saved order.
    for (int b = 0; b < m_iBoneQuantity; b++)
    {
        m_kBones[b] = pkLink ? rkStream.GetFromMap<Node>(pkLink->GetLinkID()) : nullptr;
    }
}

bool SkinController::Register(Stream& rkStream) const
{
    if (!Controller::Register(rkStream))
    {
        return false;
    }
    // Each present bone is registered together with the controller; empty slots are skipped.
    for (const NodePtr& rkBone : m_kBones)
    {
        if (rkBone)
        {
            rkBone->Register(rkStream);
        }
    }
    return true;
}

void SkinController::Save(Stream& rkStream) const
{
    Controller::Save(rkStream);
    rkStream.Write(m_iVertexQuantity);
    rkStream.Write(m_iBoneQuantity);
    for (const NodePtr& rkBone : m_kBones)
    {
        // An empty slot is written through Get(), whatever value that returns.
        rkStream.Write(rkBone.Get());
    }
    rkStream.Write((int)m_kWeight.size(), m_kWeight.data());
    rkStream.Write((int)m_kOffset.size(), m_kOffset.data());
    // The bind-pose count is written before its data, to match the count read that precedes it in
    // Load.
    rkStream.Write((int)m_kBindPose.size());
    rkStream.Write((int)m_kBindPose.size(), m_kBindPose.data());
}

int SkinController::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Two ints for the counts, one link per bone, one float per weight, three floats per offset,
    // then an int and three floats per bind-pose position.
    return Controller::GetDiskUsed(rkVersion) + 2 * Stream::INT_SIZE
        + Stream::LINK_SIZE * m_iBoneQuantity + Stream::FLOAT_SIZE * (int)m_kWeight.size()
        + 3 * Stream::FLOAT_SIZE * (int)m_kOffset.size() + Stream::INT_SIZE
        + 3 * Stream::FLOAT_SIZE * (int)m_kBindPose.size();
}

StringTree* SkinController::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("vertex quantity =", m_iVertexQuantity));
    pkTree->Append(Format("bone quantity =", m_iBoneQuantity));
    for (int b = 0; b < m_iBoneQuantity; b++)
    {
        // A bone slot that is empty prints an empty name.
        pkTree->Append(Format("bone =", m_kBones[b] ? m_kBones[b]->GetName().c_str() : ""));
    }
    pkTree->Append(Format("has bind pose =", !m_kBindPose.empty()));
    pkTree->Append(Controller::SaveStrings());
    return pkTree;
}

}
