/*
 * Two switch nodes that draw a glasses model from one of many pre-rendered views and blend that
 * view with two neighbouring ones. At creation each group's view mesh is replaced by a prepared
 * copy that has three texture coordinate sets and an "IBR3" effect, and the original meshes are
 * kept in m_kSourceMeshes. Every prepared effect's kBarycenter pixel constant is connected to the
 * node's own m_afWeights array. On each GetVisibleSet, SelectIBR turns the world rotation into a
 * pose and asks BlendFromLattice for three views and their weights. It makes the nearest view the
 * active child, loads the other two into that child's sets 1 and 2, and writes the weights that
 * the shader reads at draw time. After loading, PostLink reconnects the prepared views to the
 * weights, and the destructor disconnects them; GlassesIBRIntpNode uses an arbitrary angle table,
 * SimpleGlassesIBRIntpNode a square grid built from a dimension and an angle step.
 */
#include "KxGlassesIBRIntpNode.h"

#include "KxGlassesIBRBlend.h"
#include "KxGlassesIBRSupport.h"

#include "Wm4Math.h"
#include "Wm4Memory.h"
#include "Wm4PixelProgram.h"
#include "Wm4ShaderEffect.h"
#include "Wm4StringTree.h"

#include <algorithm>
#include <iostream>

namespace KxWm4
{

using namespace IBRSupport;

namespace
{

// Name of both the vertex and the pixel shader of a prepared view; IsPrepared recognises prepared
// views by the pixel shader's name.
const char* const s_acProgram = "IBR3";
// Pixel constant that receives the node's three weights, one per coordinate set and sampler.
const char* const s_acBarycenter = "kBarycenter";

// The effect a view is drawn with: the last one attached.
Wm4::ShaderEffect* LastEffect(Wm4::Spatial* pkSpatial)
{
    // Null when nothing is attached, and also when the last effect is not a shader effect.
    if (!pkSpatial || pkSpatial->GetEffectQuantity() < 1)
    {
        return nullptr;
    }
    return Wm4::DynamicCast<Wm4::ShaderEffect>(
        pkSpatial->GetEffect(pkSpatial->GetEffectQuantity() - 1));
}

// The view mesh of group i: its last child, when that is a triangle mesh.
Wm4::TriMesh* GroupView(Wm4::Node* pkNode, int i)
{
    // Child i must itself be a node; any other child yields null.
    Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(pkNode->GetChild(i));
    if (!pkGroup || pkGroup->GetQuantity() < 1)
    {
        return nullptr;
    }
    return Wm4::DynamicCast<Wm4::TriMesh>(pkGroup->GetChild(pkGroup->GetQuantity() - 1));
}

// Two channels in set 0 are what the TCoord2(0, v) reads in Prepare and LoadNeighbours need.
bool HasSet0(const Wm4::TriMesh* pkMesh)
{
    return pkMesh && pkMesh->VBuffer && pkMesh->VBuffer->GetAttributes().GetTChannels(0) >= 2;
}

// Whether a mesh is a prepared view (three coordinate sets, drawn by IBR3).
bool IsPrepared(Wm4::TriMesh* pkMesh)
{
    Wm4::ShaderEffect* pkEffect = LastEffect(pkMesh);
    if (!pkEffect || !pkMesh->VBuffer || !pkEffect->GetPShader(0))
    {
        return false;
    }
    const Wm4::Attributes& rkAttr = pkMesh->VBuffer->GetAttributes();
    // Three 2D sets alone are not enough: the shader name separates a prepared view from a source
    // mesh that happens to have the same layout.
    return rkAttr.GetTChannels(0) >= 2 && rkAttr.GetTChannels(1) >= 2
        && rkAttr.GetTChannels(2) >= 2
        && pkEffect->GetPShader(0)->GetShaderName() == s_acProgram;
}

// A copy of a textured view mesh with three coordinate sets, drawn by the
// "IBR3" programs over its texture; null when the source is not a textured
// triangle mesh.
Wm4::TriMesh* Prepare(Wm4::TriMesh* pkSource, float* afWeights)
{
    Wm4::ShaderEffect* pkSourceEffect = LastEffect(pkSource);
    // A source needs an index buffer and an effect whose pass 0, sampler 0 names an image; without
    // an image name there is nothing to blend.
    if (!HasSet0(pkSource) || !pkSource->IBuffer || !pkSourceEffect
        || pkSourceEffect->GetPImageName(0, 0).empty())
    {
        return nullptr;
    }
    Wm4::VertexBuffer* pkSourceVB = pkSource->VBuffer;
    // Layout of a prepared view: 3D positions plus three 2D coordinate sets. Only set 0 is filled
    // here, and LoadNeighbours fills sets 1 and 2.
    Wm4::Attributes kAttr;
    kAttr.SetPChannels(3);
    kAttr.SetTChannels(0, 2);
    kAttr.SetTChannels(1, 2);
    kAttr.SetTChannels(2, 2);
    const int iQuantity = pkSourceVB->GetVertexQuantity();
    Wm4::VertexBuffer* pkVBuffer = new Wm4::VertexBuffer(kAttr, iQuantity);
    for (int i = 0; i < iQuantity; i++)
    {
        pkVBuffer->Position3(i) = pkSourceVB->Position3(i);
        pkVBuffer->TCoord2(0, i) = pkSourceVB->TCoord2(0, i);
    }
    Wm4::IndexBuffer* pkIBuffer = new Wm4::IndexBuffer(pkSource->IBuffer);
    Wm4::TriMesh* pkMesh = new Wm4::TriMesh(pkVBuffer, pkIBuffer, false, -2);
    pkMesh->SetName(pkSource->GetName());
    // The local transform is carried over so the prepared mesh sits where its source did once it
    // replaces it in the group.
    pkMesh->Local = pkSource->Local;

    Wm4::ShaderEffect* pkEffect = new Wm4::ShaderEffect(1);
    pkEffect->SetVShader(0, new Wm4::VertexShader(s_acProgram));
    pkEffect->SetPShader(0, new Wm4::PixelShader(s_acProgram));
    Wm4::Texture* pkTexture = pkSourceEffect->GetPTexture(0, 0);
    // All three samplers start on the source's own image, so until LoadNeighbours runs every slot
    // shows this view. The texture object is shared when the source has one; otherwise it is bound
    // by image name.
    for (int k = 0; k < 3; k++)
    {
        if (pkTexture)
        {
            pkEffect->SetPTexture(0, k, pkTexture);
        }
        else
        {
            pkEffect->SetPTexture(0, k, pkSourceEffect->GetPImageName(0, 0));
        }
    }
    // The constant is connected by pointer, so each prepared view of a node reads the same array
    // at draw time. Weight 1 on slot 0 makes a fresh view draw as its source alone, because the
    // constructors start slots 1 and 2 at 0.
    afWeights[0] = 1.0f;
    pkEffect->ConnectPShaderConstant(0, s_acBarycenter, afWeights);
    pkMesh->AttachEffect(pkEffect);
    // Only the source's last global state is carried over.
    if (pkSource->GetGlobalStateQuantity() > 0)
    {
        pkMesh->AttachGlobalState(
            pkSource->GetGlobalState(pkSource->GetGlobalStateQuantity() - 1));
    }
    return pkMesh;
}

// Replaces every group's view by its prepared mesh and records the sources.
void OptimizeViews(Wm4::Node* pkNode, int iSize, std::vector<Wm4::TriMeshPtr>& rkSources,
    float* afWeights)
{
    // rkSources is indexed like the children: entry i holds view i's source, or null when view i
    // could not be prepared. The smart pointers keep the replaced meshes alive after they leave
    // the scene.
    rkSources.clear();
    rkSources.reserve(iSize);
    for (int i = 0; i < iSize; i++)
    {
        Wm4::TriMesh* pkView = GroupView(pkNode, i);
        Wm4::TriMesh* pkPrepared = pkView ? Prepare(pkView, afWeights) : nullptr;
        if (!pkPrepared)
        {
            // Not a textured mesh: it stays as it is and blends nothing.
            rkSources.push_back(Wm4::TriMeshPtr());
            continue;
        }
        rkSources.push_back(pkView);
        // StaticCast holds here because GroupView returned a mesh only when child i is a node.
        Wm4::Node* pkGroup = Wm4::StaticCast<Wm4::Node>(pkNode->GetChild(i).Get());
        // The prepared mesh takes the slot of the view it was built from, the group's last child.
        pkGroup->SetChild(pkGroup->GetQuantity() - 1, pkPrepared);
    }
}

// A loaded node's views are the prepared meshes; their coordinate set 0
// and pixel texture 0 are those of their sources, so they serve as sources.
void RelinkViews(Wm4::Node* pkNode, int iSize, std::vector<Wm4::TriMeshPtr>& rkSources,
    float* afWeights)
{
    // Rebuilds the source list after loading, with the same indexing as OptimizeViews; the
    // prepared views themselves stand in for the original meshes.
    rkSources.clear();
    rkSources.reserve(iSize);
    for (int i = 0; i < iSize; i++)
    {
        Wm4::TriMesh* pkView = GroupView(pkNode, i);
        if (!IsPrepared(pkView))
        {
            rkSources.push_back(Wm4::TriMeshPtr());
            continue;
        }
        rkSources.push_back(pkView);
        afWeights[0] = 1.0f;
        // LastEffect is not null here, since IsPrepared checked it.
        LastEffect(pkView)->ConnectPShaderConstant(0, s_acBarycenter, afWeights);
    }
}

// Views that outlive the node (held elsewhere) must not read its weights
// any more: their connection is removed.
void DisconnectWeights(Wm4::Node* pkNode, const float* afWeights)
{
    // Walks every child, not only the first GetSize() groups, so each view still reading this
    // array is found.
    for (int i = 0; i < pkNode->GetQuantity(); i++)
    {
        Wm4::TriMesh* pkView = GroupView(pkNode, i);
        Wm4::ShaderEffect* pkEffect = LastEffect(pkView);
        Wm4::PixelShader* pkShader = pkEffect ? pkEffect->GetPShader(0) : nullptr;
        // Only connections to this node's array are removed; a view connected to another node's
        // weights is left alone.
        if (pkShader && pkShader->GetConnection(s_acBarycenter) == afWeights)
        {
            pkEffect->ConnectPShaderConstant(0, s_acBarycenter, nullptr);
        }
    }
}

// Loads the views i1 and i2 into sets 1 and 2 of the prepared mesh of i0.
// A missing source stands in for the nearest view; vertices that a source
// lacks keep the active view's own coordinates.
void LoadNeighbours(Wm4::Node* pkNode, const std::vector<Wm4::TriMeshPtr>& rkSources,
    const int aiIndex[3], bool bReleaseProgram)
{
    Wm4::TriMesh* pkActive = GroupView(pkNode, aiIndex[0]);
    // Without a prepared active view nothing changes: the child is drawn as it is.
    if (!IsPrepared(pkActive) || aiIndex[0] >= (int)rkSources.size())
    {
        return;
    }
    Wm4::ShaderEffect* pkEffect = LastEffect(pkActive);
    Wm4::VertexBuffer* pkVBuffer = pkActive->VBuffer;
    const int iQuantity = pkVBuffer->GetVertexQuantity();
    // Blend slots 1 and 2 map to coordinate sets 1 and 2 and to samplers 1 and 2.
    for (int k = 1; k <= 2; k++)
    {
        const int iIndex = aiIndex[k];
        Wm4::TriMesh* pkSource =
            iIndex < (int)rkSources.size() ? rkSources[iIndex].Get() : nullptr;
        // An unusable source is treated as missing, so that slot repeats the active view's own
        // coordinates and image.
        if (!HasSet0(pkSource) || !LastEffect(pkSource))
        {
            pkSource = nullptr;
        }
        const Wm4::VertexBuffer* pkSourceVB = pkSource ? pkSource->VBuffer.Get() : nullptr;
        const int iSourceQuantity = pkSourceVB ? pkSourceVB->GetVertexQuantity() : 0;
        // Vertex v takes the source's vertex v. For example, with 100 active vertices and an
        // 80-vertex source, vertices 80 to 99 copy the active view's own set 0.
        for (int v = 0; v < iQuantity; v++)
        {
            pkVBuffer->TCoord2(k, v) = v < iSourceQuantity ? pkSourceVB->TCoord2(0, v)
                                                           : pkVBuffer->TCoord2(0, v);
        }
        // With no source, the active effect's texture 0 is used again, which is its own image.
        Wm4::ShaderEffect* pkSourceEffect = pkSource ? LastEffect(pkSource) : pkEffect;
        Wm4::Texture* pkTexture = pkSourceEffect->GetPTexture(0, 0);
        if (pkTexture)
        {
            pkEffect->SetPTexture(0, k, pkTexture);
        }
        else
        {
            pkEffect->SetPTexture(0, k, pkSourceEffect->GetPImageName(0, 0));
        }
    }
    // Releasing drops the buffer's renderer copies, so the rewritten sets 1 and 2 are uploaded
    // again at the next draw.
    pkVBuffer->Release();
    // The pixel program is released only when the caller asks; SimpleGlassesIBRIntpNode does,
    // GlassesIBRIntpNode does not.
    if (bReleaseProgram && pkEffect->GetPProgram(0))
    {
        pkEffect->GetPProgram(0)->Release();
    }
}

}

// ===========================================================================
// GlassesIBRIntpNode
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, GlassesIBRIntpNode, Wm4::SwitchNode);
WM4_IMPLEMENT_STREAM(GlassesIBRIntpNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(GlassesIBRIntpNode);

// Used by the stream factory: no table and zero weights until Load and PostLink fill them.
GlassesIBRIntpNode::GlassesIBRIntpNode()
    : m_aakAngles(nullptr), m_iCols(0), m_iRows(0), m_afWeights{0.0f, 0.0f, 0.0f, 0.0f}
{
}

GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : GlassesIBRIntpNode()
{
    // Null shadow prefixes mean that no shadow views are built.
    Create(rkModelPrefix, rkImagePrefix, nullptr, nullptr, aakAngles, iCols, iRows);
}

GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : GlassesIBRIntpNode()
{
    Create(rkModelPrefix, rkImagePrefix, &rkShadowModelPrefix, &rkShadowImagePrefix,
        aakAngles, iCols, iRows);
}

// One angle list serves both axes, giving an iN x iN table.
GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afAngles, int iN)
    : GlassesIBRIntpNode(rkModelPrefix, rkImagePrefix, ListTable(afAngles, iN, afAngles, iN), iN,
        iN)
{
}

GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afAngles, int iN)
    : GlassesIBRIntpNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afAngles, iN, afAngles, iN), iN, iN)
{
}

// iNy is passed as the column count and iNx as the row count of the table that ListTable builds.
GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afXAngles, int iNx, const float* afYAngles,
    int iNy)
    : GlassesIBRIntpNode(rkModelPrefix, rkImagePrefix, ListTable(afXAngles, iNx, afYAngles, iNy),
        iNy, iNx)
{
}

GlassesIBRIntpNode::GlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afXAngles, int iNx,
    const float* afYAngles, int iNy)
    : GlassesIBRIntpNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afXAngles, iNx, afYAngles, iNy), iNy, iNx)
{
}

GlassesIBRIntpNode::~GlassesIBRIntpNode()
{
    // Views held elsewhere would otherwise keep reading this node's array after it is gone.
    DisconnectWeights(this, m_afWeights);
    Wm4::Memory::Deallocate(m_aakAngles);
}

void GlassesIBRIntpNode::Create(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string* pkShadowModelPrefix,
    const std::string* pkShadowImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
{
    // Order matters: the table is set before the views are built, and Optimize then replaces the
    // views that CreateNodeViews attached.
    InitTable(aakAngles, iCols, iRows, m_aakAngles, m_iCols, m_iRows, m_kDirections);
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, pkShadowModelPrefix,
        pkShadowImagePrefix, true, &GlassesIBRIntpNode::BuildModel,
        &GlassesIBRIntpNode::BuildShadowModel);
    Optimize();
}

void GlassesIBRIntpNode::CreateMatrix()
{
    // Only the directions are rebuilt from the stored table; Load calls this after reading the
    // angles.
    TableDirections(m_aakAngles, m_iCols, m_iRows, m_kDirections);
}

Wm4::SpatialPtr GlassesIBRIntpNode::BuildModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildModel(rkModelName, rkImageName);
}

Wm4::SpatialPtr GlassesIBRIntpNode::BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildShadowModel(rkModelName, rkImageName);
}

void GlassesIBRIntpNode::Optimize()
{
    OptimizeViews(this, GetSize(), m_kSourceMeshes, m_afWeights);
}

Wm4::TriMesh* GlassesIBRIntpNode::PrepareOptimizedMesh(Wm4::TriMesh* pkSource)
{
    return Prepare(pkSource, m_afWeights);
}

float GlassesIBRIntpNode::GetXMin() const
{
    return TableXMin(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRIntpNode::GetXMax() const
{
    return TableXMax(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRIntpNode::GetYMin() const
{
    return TableYMin(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRIntpNode::GetYMax() const
{
    return TableYMax(m_aakAngles, m_iCols, m_iRows);
}

void GlassesIBRIntpNode::SelectIBR()
{
    if (m_kDirections.empty())
    {
        // Without directions no view is drawn.
        SetActiveChild(SN_INVALID_CHILD);
        return;
    }
    // The pose is taken from the world rotation and clamped to the table, as BlendFromLattice
    // expects.
    const Wm4::Vector2f kPose = TablePose(World.GetRotate(), m_aakAngles, m_iCols, m_iRows);
    const Wm4::Vector3f kProbe = AngleDirection(kPose);
    ViewBlend kBlend;
    // The first row pointer serves as the flat row-by-row array of angle pairs that
    // BlendFromLattice reads.
    BlendFromLattice(m_aakAngles ? m_aakAngles[0] : nullptr, m_iCols, m_iRows, kPose,
        m_kDirections, kProbe, kBlend);
    const int* aiIndex = kBlend.Index;
    // The nearest view is the one drawn, and the other two are blended into it.
    SetActiveChild(aiIndex[0]);
    LoadNeighbours(this, m_kSourceMeshes, aiIndex, false);

    const Wm4::Vector3f& rkD0 = m_kDirections[aiIndex[0]];
    const Wm4::Vector2f kP(kProbe.X(), kProbe.Z());
    std::cout << "To sort " << aiIndex[0] << "(" << kBlend.Distance[0] << ") " << aiIndex[1]
              << "(" << kBlend.Distance[1] << ") " << aiIndex[2] << "(" << kBlend.Distance[2]
              << ") " << std::endl;
    std::cout << "P " << kP.X() << " " << kP.Y() << std::endl;
    auto Trace = [&](int k)
    {
        const Wm4::Vector3f& rkDir = m_kDirections[aiIndex[k]];
        std::cout << "kV(" << aiIndex[k] << ") " << rkDir.X() << " " << rkDir.Z() << " mat "
                  << rkDir.X() << " " << rkDir.Y() << " " << rkDir.Z() << std::endl;
    };
    Trace(0);

    // On the nearest view's direction: that view alone. The y components
    // are compared too: in the x-z plane alone the rows above and below the
    // horizon (and a head just beside row 0) look the same.
    if (Wm4::Mathf::FAbs(kProbe.X() - rkD0.X()) <= Wm4::Mathf::EPSILON
        && Wm4::Mathf::FAbs(kProbe.Y() - rkD0.Y()) <= Wm4::Mathf::EPSILON
        && Wm4::Mathf::FAbs(kProbe.Z() - rkD0.Z()) <= Wm4::Mathf::EPSILON)
    {
        m_afWeights[0] = 1.0f;
        m_afWeights[1] = 0.0f;
        m_afWeights[2] = 0.0f;
        std::cout << "* S1" << std::endl;
        return;
    }
    // Otherwise the blend's weights apply: they sum to 1 and none is negative. The shader reads
    // them through the connection when the active view is drawn.
    m_afWeights[0] = kBlend.Weight[0];
    m_afWeights[1] = kBlend.Weight[1];
    m_afWeights[2] = kBlend.Weight[2];

    Trace(1);
    Trace(2);
    std::cout << "* S2" << std::endl;
    std::cout << "a=" << kBlend.Weight[0] << " b=" << kBlend.Weight[1] << " c="
              << kBlend.Weight[2] << std::endl;
    std::cout << "A=" << m_afWeights[0] << " B=" << m_afWeights[1] << " C=" << m_afWeights[2]
              << " S=" << (m_afWeights[0] + m_afWeights[1] + m_afWeights[2]) << std::endl;
}

void GlassesIBRIntpNode::GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull)
{
    // Selection has to come before the base call, which gathers the active child that SelectIBR
    // has just chosen.
    SelectIBR();
    Wm4::SwitchNode::GetVisibleSet(rkCuller, bNoCull);
}

bool GlassesIBRIntpNode::PostLink()
{
    // The base links the children first; only then can RelinkViews find the prepared views and
    // reconnect their weights.
    Wm4::SwitchNode::PostLink();
    RelinkViews(this, GetSize(), m_kSourceMeshes, m_afWeights);
    return true;
}

bool GlassesIBRIntpNode::PostSave()
{
    // Nothing is done after saving.
    return true;
}

void GlassesIBRIntpNode::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    // The base's data comes first and the table after it, in the same order as Save writes them.
    Wm4::SwitchNode::Load(rkStream, pkLink);
    LoadTable(rkStream, m_aakAngles, m_iCols, m_iRows);
    // Directions are not stored on disk; they are rebuilt from the loaded table.
    CreateMatrix();
}

void GlassesIBRIntpNode::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Link(rkStream, pkLink);
}

bool GlassesIBRIntpNode::Register(Wm4::Stream& rkStream) const
{
    return Wm4::SwitchNode::Register(rkStream);
}

void GlassesIBRIntpNode::Save(Wm4::Stream& rkStream) const
{
    Wm4::SwitchNode::Save(rkStream);
    SaveTable(rkStream, m_aakAngles, m_iCols, m_iRows);
}

int GlassesIBRIntpNode::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // Has to match Save: the base's size plus the table's.
    return Wm4::SwitchNode::GetDiskUsed(rkVersion) + GetTableDiskUsed(m_iCols, m_iRows);
}

Wm4::StringTree* GlassesIBRIntpNode::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    AppendTableStrings(pkTree, m_aakAngles, m_iCols, m_iRows);
    // Strings are appended in the order name, table, then the base's tree.
    pkTree->Append(Wm4::SwitchNode::SaveStrings());
    return pkTree;
}

// ===========================================================================
// SimpleGlassesIBRIntpNode
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, SimpleGlassesIBRIntpNode, Wm4::SwitchNode);
WM4_IMPLEMENT_STREAM(SimpleGlassesIBRIntpNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(SimpleGlassesIBRIntpNode);

SimpleGlassesIBRIntpNode::SimpleGlassesIBRIntpNode()
    : m_iDim(0), m_fAngle(0.0f), m_afWeights{0.0f, 0.0f, 0.0f, 0.0f}
{
    // A default grid of dimension 3 and step 12 degrees; Load replaces it with the stored values.
    CreateMatrix(3, 12.0f);
}

SimpleGlassesIBRIntpNode::SimpleGlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, int iDim, float fAngleDeg)
    : m_iDim(0), m_fAngle(0.0f), m_afWeights{0.0f, 0.0f, 0.0f, 0.0f}
{
    // The grid has to exist before the views are built, and Optimize then replaces the views.
    CreateMatrix(iDim, fAngleDeg);
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, nullptr, nullptr, true,
        &SimpleGlassesIBRIntpNode::BuildModel, &SimpleGlassesIBRIntpNode::BuildShadowModel);
    Optimize();
}

SimpleGlassesIBRIntpNode::SimpleGlassesIBRIntpNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, int iDim, float fAngleDeg)
    : m_iDim(0), m_fAngle(0.0f), m_afWeights{0.0f, 0.0f, 0.0f, 0.0f}
{
    CreateMatrix(iDim, fAngleDeg);
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, &rkShadowModelPrefix,
        &rkShadowImagePrefix, true, &SimpleGlassesIBRIntpNode::BuildModel,
        &SimpleGlassesIBRIntpNode::BuildShadowModel);
    Optimize();
}

SimpleGlassesIBRIntpNode::~SimpleGlassesIBRIntpNode()
{
    DisconnectWeights(this, m_afWeights);
}

// The directions and the grid angles both come from the same dimension and step, so they stay in
// step with each other.
void SimpleGlassesIBRIntpNode::CreateMatrix(int iDim, float fAngleDeg)
{
    m_iDim = iDim;
    m_fAngle = fAngleDeg;
    GridDirections(iDim, fAngleDeg, m_kDirections);
    GridAngles(iDim, fAngleDeg, m_kGridAngles);
}

Wm4::SpatialPtr SimpleGlassesIBRIntpNode::BuildModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildModel(rkModelName, rkImageName);
}

Wm4::SpatialPtr SimpleGlassesIBRIntpNode::BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildShadowModel(rkModelName, rkImageName);
}

void SimpleGlassesIBRIntpNode::Optimize()
{
    OptimizeViews(this, GetSize(), m_kSourceMeshes, m_afWeights);
}

Wm4::TriMesh* SimpleGlassesIBRIntpNode::PrepareOptimizedMesh(Wm4::TriMesh* pkSource)
{
    return Prepare(pkSource, m_afWeights);
}

void SimpleGlassesIBRIntpNode::SelectIBR()
{
    if (m_kDirections.empty())
    {
        // Without directions no view is drawn.
        SetActiveChild(SN_INVALID_CHILD);
        return;
    }
    Wm4::Vector2f kPose = GridPose(World.GetRotate(), m_iDim, m_fAngle);
    const Wm4::Vector3f kProbe = PoseDirection(kPose);
    // An even grid has one row and column less on its negative side than
    // the clamp allows: the blend stays on the grid's last row and column.
    const Wm4::Vector2f& rkLast = m_kGridAngles.back();
    kPose.X() = std::max(kPose.X(), rkLast.X());
    kPose.Y() = std::max(kPose.Y(), rkLast.Y());
    ViewBlend kBlend;
    // Square lattice: m_iDim columns by m_iDim rows, read from the flat angle list.
    BlendFromLattice(m_kGridAngles.data(), m_iDim, m_iDim, kPose, m_kDirections, kProbe,
        kBlend);
    SetActiveChild(kBlend.Index[0]);
    // Here the pixel program is released along with the vertex buffer.
    LoadNeighbours(this, m_kSourceMeshes, kBlend.Index, true);
    // The blend's weights are copied as they are; no single-view case is singled out.
    m_afWeights[0] = kBlend.Weight[0];
    m_afWeights[1] = kBlend.Weight[1];
    m_afWeights[2] = kBlend.Weight[2];
}

void SimpleGlassesIBRIntpNode::GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull)
{
    SelectIBR();
    Wm4::SwitchNode::GetVisibleSet(rkCuller, bNoCull);
}

bool SimpleGlassesIBRIntpNode::PostLink()
{
    Wm4::SwitchNode::PostLink();
    RelinkViews(this, GetSize(), m_kSourceMeshes, m_afWeights);
    return true;
}

bool SimpleGlassesIBRIntpNode::PostSave()
{
    return true;
}

void SimpleGlassesIBRIntpNode::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Load(rkStream, pkLink);
    // The current values are passed in as the starting values for LoadGrid.
    int iDim = m_iDim;
    float fAngle = m_fAngle;
    LoadGrid(rkStream, iDim, fAngle);
    // After a failed read the grid is built with dimension 0.
    CreateMatrix(rkStream.HasFailed() ? 0 : iDim, fAngle);
}

void SimpleGlassesIBRIntpNode::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Link(rkStream, pkLink);
}

bool SimpleGlassesIBRIntpNode::Register(Wm4::Stream& rkStream) const
{
    return Wm4::SwitchNode::Register(rkStream);
}

void SimpleGlassesIBRIntpNode::Save(Wm4::Stream& rkStream) const
{
    Wm4::SwitchNode::Save(rkStream);
    // Only the dimension and step are written; directions and angles are rebuilt from them on
    // Load.
    SaveGrid(rkStream, m_iDim, m_fAngle);
}

int SimpleGlassesIBRIntpNode::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // Has to match Save: the base's size plus the grid's.
    return Wm4::SwitchNode::GetDiskUsed(rkVersion) + GetGridDiskUsed();
}

Wm4::StringTree* SimpleGlassesIBRIntpNode::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    // Strings are appended in the order name, grid, then the base's tree.
    AppendGridStrings(pkTree, m_iDim, m_fAngle);
    pkTree->Append(Wm4::SwitchNode::SaveStrings());
    return pkTree;
}

}
