/*
 * Implements the two selecting glasses nodes on top of the IBRSupport helpers. Construction builds
 * the direction list first and then one child per direction, so child i and direction i share an
 * index. Loading restores only the table or grid and recomputes the directions, leaving the
 * children to the SwitchNode stream data. At every cull, SelectIBR turns the world rotation into a
 * probe direction clamped to the grid's edges, then activates the child of the nearest direction
 * before the SwitchNode culls. GlassesIBRNode owns a table of angles in radians;
 * SimpleGlassesIBRNode keeps only a dimension and a step in degrees.
 */
#include "KxGlassesIBRNode.h"

#include "KxDynamicGlassesIBRNode.h"
#include "KxGlassesIBRIntpNode.h"
#include "KxGlassesIBRSupport.h"

#include "Wm4Math.h"
#include "Wm4Memory.h"
#include "Wm4StringTree.h"

namespace KxWm4
{

using namespace IBRSupport;

// ===========================================================================
// GlassesIBRNode
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, GlassesIBRNode, Wm4::SwitchNode);
WM4_IMPLEMENT_STREAM(GlassesIBRNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(GlassesIBRNode);

// Factory form used for loading: it has no table and no directions, so until Load fills them
// SelectIBR deactivates every child.
GlassesIBRNode::GlassesIBRNode() : m_aakAngles(nullptr), m_iCols(0), m_iRows(0)
{
}

GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : m_aakAngles(nullptr), m_iCols(0), m_iRows(0)
{
    Create(rkModelPrefix, rkImagePrefix, nullptr, nullptr, aakAngles, iCols, iRows);
}

GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : m_aakAngles(nullptr), m_iCols(0), m_iRows(0)
{
    Create(rkModelPrefix, rkImagePrefix, &rkShadowModelPrefix, &rkShadowImagePrefix, aakAngles,
        iCols, iRows);
}

// A square table built from one list used for both angles; the table ListTable returns is handed
// to the table constructor, whose Create copies it into m_aakAngles through InitTable.
GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afAngles, int iN)
    : GlassesIBRNode(rkModelPrefix, rkImagePrefix, ListTable(afAngles, iN, afAngles, iN), iN, iN)
{
}

GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afAngles, int iN)
    : GlassesIBRNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afAngles, iN, afAngles, iN), iN, iN)
{
}

// ListTable gets the x list first, but the delegated constructor takes columns before rows, so the
// table has iNy columns and iNx rows: 5 x angles and 3 y angles give 3 columns by 5 rows.
GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afXAngles, int iNx, const float* afYAngles,
    int iNy)
    : GlassesIBRNode(rkModelPrefix, rkImagePrefix, ListTable(afXAngles, iNx, afYAngles, iNy), iNy,
        iNx)
{
}

GlassesIBRNode::GlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afXAngles, int iNx,
    const float* afYAngles, int iNy)
    : GlassesIBRNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afXAngles, iNx, afYAngles, iNy), iNy, iNx)
{
}

GlassesIBRNode::~GlassesIBRNode()
{
    Wm4::Memory::Deallocate(m_aakAngles);
}

void GlassesIBRNode::Create(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
    const std::string* pkShadowModelPrefix, const std::string* pkShadowImagePrefix,
    Wm4::Vector2f** aakAngles, int iCols, int iRows)
{
    // InitTable converts the degree table to radians in a fresh copy, sets both counts to zero
    // when the copy is not made (null table or non-positive count), and fills m_kDirections, so
    // GetSize below already counts rows x cols views.
    InitTable(aakAngles, iCols, iRows, m_aakAngles, m_iCols, m_iRows, m_kDirections);
    // The two member builders passed here decide how each view and shadow file pair is turned into
    // a model.
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, pkShadowModelPrefix,
        pkShadowImagePrefix, false, &GlassesIBRNode::BuildModel,
        &GlassesIBRNode::BuildShadowModel);
}

void GlassesIBRNode::CreateMatrix()
{
    // Rebuilds the directions from the stored radian table without copying or rescaling it; Load
    // needs this because directions are not streamed.
    TableDirections(m_aakAngles, m_iCols, m_iRows, m_kDirections);
}

Wm4::SpatialPtr GlassesIBRNode::BuildModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildModel(rkModelName, rkImageName);
}

Wm4::SpatialPtr GlassesIBRNode::BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildShadowModel(rkModelName, rkImageName);
}

const Wm4::Vector2f& GlassesIBRNode::GetAngles(int iRow, int iCol) const
{
    // Cells outside the table and an empty table all give one shared zero pair rather than an
    // error.
    return TableAngle(m_aakAngles, m_iCols, m_iRows, iRow, iCol);
}

float GlassesIBRNode::GetXMin() const
{
    // No search is made: the minimum x is read from the last row's first cell, which holds only if
    // row 0 has the largest x.
    return TableXMin(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRNode::GetXMax() const
{
    return TableXMax(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRNode::GetYMin() const
{
    return TableYMin(m_aakAngles, m_iCols, m_iRows);
}

float GlassesIBRNode::GetYMax() const
{
    return TableYMax(m_aakAngles, m_iCols, m_iRows);
}

Wm4::Vector2f GlassesIBRNode::GetPose() const
{
    return Pose(World.GetRotate());
}

void GlassesIBRNode::SelectIBR()
{
    // An empty table, from empty input or a refused load, leaves no view active instead of
    // searching an empty list.
    if (m_kDirections.empty())
    {
        SetActiveChild(SN_INVALID_CHILD);
        return;
    }
    // The pose is clamped to the table's edge angles before it becomes a direction, so a head
    // turned past the grid keeps the outermost view: with x angles from -20 to 20 degrees, a pose
    // of 35 degrees probes at 20.
    Wm4::Vector3f kProbe = TableProbe(World.GetRotate(), m_aakAngles, m_iCols, m_iRows);
    // Directions are indexed row * cols + col, the same index as the child, so the nearest index
    // is the child to show; equal distances keep the lower index.
    SetActiveChild(Nearest(m_kDirections, kProbe));
}

void GlassesIBRNode::GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull)
{
    // Selection runs before the base cull so that the active child follows the World rotation
    // current at this cull.
    SelectIBR();
    Wm4::SwitchNode::GetVisibleSet(rkCuller, bNoCull);
}

bool GlassesIBRNode::PostLink()
{
    Wm4::SwitchNode::PostLink();
    return true;
}

bool GlassesIBRNode::PostSave()
{
    return true;
}

void GlassesIBRNode::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Load(rkStream, pkLink);
    // LoadTable empties the table first, so a refused or short table leaves zero counts, and
    // CreateMatrix then yields no directions.
    LoadTable(rkStream, m_aakAngles, m_iCols, m_iRows);
    CreateMatrix();
}

void GlassesIBRNode::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Link(rkStream, pkLink);
}

bool GlassesIBRNode::Register(Wm4::Stream& rkStream) const
{
    return Wm4::SwitchNode::Register(rkStream);
}

void GlassesIBRNode::Save(Wm4::Stream& rkStream) const
{
    Wm4::SwitchNode::Save(rkStream);
    // Written right after the SwitchNode data, in the order Load reads it back.
    SaveTable(rkStream, m_aakAngles, m_iCols, m_iRows);
}

int GlassesIBRNode::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // Must equal what Save writes: two counts plus two floats per cell, with an empty table
    // counted as its two zero counts.
    return Wm4::SwitchNode::GetDiskUsed(rkVersion) + GetTableDiskUsed(m_iCols, m_iRows);
}

Wm4::StringTree* GlassesIBRNode::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    // Type and name first, then the table's counts and cells, then the base node's strings as a
    // subtree.
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    AppendTableStrings(pkTree, m_aakAngles, m_iCols, m_iRows);
    pkTree->Append(Wm4::SwitchNode::SaveStrings());
    return pkTree;
}

// ===========================================================================
// SimpleGlassesIBRNode
// ===========================================================================

WM4_IMPLEMENT_RTTI(KxWm4, SimpleGlassesIBRNode, Wm4::SwitchNode);
WM4_IMPLEMENT_STREAM(SimpleGlassesIBRNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(SimpleGlassesIBRNode);

SimpleGlassesIBRNode::SimpleGlassesIBRNode() : m_iDim(0), m_fAngle(0.0f)
{
    // Even the factory form builds a 3 x 3 grid at 12 degrees; Load hands these values to
    // LoadGrid, which replaces them on success, while a failed stream sets the dimension to 0.
    CreateMatrix(3, 12.0f);
}

SimpleGlassesIBRNode::SimpleGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, int iDim, float fAngleDeg)
    : m_iDim(0), m_fAngle(0.0f)
{
    // Directions come first so that GetSize gives dim x dim views: dim 3 makes nine.
    CreateMatrix(iDim, fAngleDeg);
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, nullptr, nullptr, false,
        &SimpleGlassesIBRNode::BuildModel, &SimpleGlassesIBRNode::BuildShadowModel);
}

SimpleGlassesIBRNode::SimpleGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, int iDim, float fAngleDeg)
    : m_iDim(0), m_fAngle(0.0f)
{
    CreateMatrix(iDim, fAngleDeg);
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, &rkShadowModelPrefix,
        &rkShadowImagePrefix, false, &SimpleGlassesIBRNode::BuildModel,
        &SimpleGlassesIBRNode::BuildShadowModel);
}

SimpleGlassesIBRNode::~SimpleGlassesIBRNode()
{
}

void SimpleGlassesIBRNode::CreateMatrix(int iDim, float fAngleDeg)
{
    // The step stays in degrees here; GridDirections converts it to radians.
    m_iDim = iDim;
    m_fAngle = fAngleDeg;
    GridDirections(iDim, fAngleDeg, m_kDirections);
}

Wm4::SpatialPtr SimpleGlassesIBRNode::BuildModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildModel(rkModelName, rkImageName);
}

Wm4::SpatialPtr SimpleGlassesIBRNode::BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    return IBRSupport::BuildShadowModel(rkModelName, rkImageName);
}

void SimpleGlassesIBRNode::SelectIBR()
{
    if (m_kDirections.empty())
    {
        SetActiveChild(SN_INVALID_CHILD);
        return;
    }
    // Both angles are clamped to plus or minus floor(dim / 2) steps: dim 3 at 12 degrees limits
    // each to 12 degrees, and dim 0 forces the probe to the zero pose.
    Wm4::Vector3f kProbe = GridProbe(World.GetRotate(), m_iDim, m_fAngle);
    SetActiveChild(Nearest(m_kDirections, kProbe));
}

void SimpleGlassesIBRNode::GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull)
{
    SelectIBR();
    Wm4::SwitchNode::GetVisibleSet(rkCuller, bNoCull);
}

bool SimpleGlassesIBRNode::PostLink()
{
    Wm4::SwitchNode::PostLink();
    return true;
}

bool SimpleGlassesIBRNode::PostSave()
{
    return true;
}

void SimpleGlassesIBRNode::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Load(rkStream, pkLink);
    // LoadGrid writes its outputs only on success, so these locals start from the current values.
    int iDim = m_iDim;
    float fAngle = m_fAngle;
    LoadGrid(rkStream, iDim, fAngle);
    // A failed or refused grid becomes dimension 0, an empty direction list, so SelectIBR then
    // shows nothing.
    CreateMatrix(rkStream.HasFailed() ? 0 : iDim, fAngle);
}

void SimpleGlassesIBRNode::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Link(rkStream, pkLink);
}

bool SimpleGlassesIBRNode::Register(Wm4::Stream& rkStream) const
{
    return Wm4::SwitchNode::Register(rkStream);
}

void SimpleGlassesIBRNode::Save(Wm4::Stream& rkStream) const
{
    Wm4::SwitchNode::Save(rkStream);
    // Dimension, then the degree step, in the order LoadGrid reads them.
    SaveGrid(rkStream, m_iDim, m_fAngle);
}

int SimpleGlassesIBRNode::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // One int and one float whatever the dimension, as SaveGrid writes.
    return Wm4::SwitchNode::GetDiskUsed(rkVersion) + GetGridDiskUsed();
}

Wm4::StringTree* SimpleGlassesIBRNode::SaveStrings(const char*)
{
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    AppendGridStrings(pkTree, m_iDim, m_fAngle);
    pkTree->Append(Wm4::SwitchNode::SaveStrings());
    return pkTree;
}

}
