// What the glasses image-based-rendering nodes share (not installed): the
// angle table and its directions, the selection geometry, the building of
// the views and the table's stream form.
#pragma once

#include "Wm4Image.h"
#include "Wm4Matrix3.h"
#include "Wm4Memory.h"
#include "Wm4Node.h"
#include "Wm4Spatial.h"
#include "Wm4Stream.h"
#include "Wm4StringTree.h"
#include "Wm4SwitchNode.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <functional>
#include <string>
#include <vector>

namespace KxWm4
{
namespace IBRSupport
{

// A node's own table made from a constructor's table in degrees: the copy
// in radians (CopyTable), its sizes (0 when there is none) and directions.
void InitTable(Wm4::Vector2f* const* aakSource, int iCols, int iRows,
    Wm4::Vector2f**& raakAngles, int& riCols, int& riRows,
    std::vector<Wm4::Vector3f>& rkDirections);

// Cell (row, col) of the table; a zero pair outside it.
const Wm4::Vector2f& TableAngle(Wm4::Vector2f* const* aakAngles, int iCols, int iRows,
    int iRow, int iCol);
// The table's edge angles (0 for an empty table).
float TableXMin(Wm4::Vector2f* const* aakAngles, int iCols, int iRows);
float TableXMax(Wm4::Vector2f* const* aakAngles, int iCols, int iRows);
float TableYMin(Wm4::Vector2f* const* aakAngles, int iCols, int iRows);
float TableYMax(Wm4::Vector2f* const* aakAngles, int iCols, int iRows);

// A new rows x cols table (engine layout) holding a copy of aakSource read
// row by row, every angle multiplied by fScale. Null when the size is empty
// or the source is missing.
Wm4::Vector2f** CopyTable(Wm4::Vector2f* const* aakSource, int iCols, int iRows,
    float fScale);

// The table of the list constructors (degrees): cell (i, j) =
// (afX[nx-1-i], afY[ny-1-j]); rows = nx, cols = ny. Null for an empty or
// missing list. Free it with Wm4::Memory::Deallocate.
Wm4::Vector2f** TableFromLists(const float* afX, int iNx, const float* afY, int iNy);

// That table for as long as it lives (a list constructor hands it to the
// table constructor), freed when it goes.
class ListTable
{
public:
    ListTable(const float* afX, int iNx, const float* afY, int iNy)
        : m_aakTable(TableFromLists(afX, iNx, afY, iNy))
    {
    }
    ~ListTable() { Wm4::Memory::Deallocate(m_aakTable); }
    ListTable(const ListTable&) = delete;
    ListTable& operator=(const ListTable&) = delete;

    operator Wm4::Vector2f**() const { return m_aakTable; }

private:
    Wm4::Vector2f** m_aakTable;
};

// The direction of an angle pair of a table or grid: Rx(x) * Ry(y) * (0, 0, 1).
Wm4::Vector3f AngleDirection(const Wm4::Vector2f& rkAngle);

// direction[r * cols + c] = Rx(x) * Ry(y) * (0, 0, 1).
void TableDirections(Wm4::Vector2f* const* aakAngles, int iCols, int iRows,
    std::vector<Wm4::Vector3f>& rkDirections);
// direction[r * dim + k] = Rx((c - r) step) * Ry((c - k) step) * (0, 0, 1),
// c = floor(dim / 2).
void GridDirections(int iDim, float fAngleDeg, std::vector<Wm4::Vector3f>& rkDirections);

// The grid's angle pairs in radians, in the order of its directions.
void GridAngles(int iDim, float fAngleDeg, std::vector<Wm4::Vector2f>& rkAngles);

// (X, Z) of R = Rx(X) * Rz(Z) * Ry(Y).
Wm4::Vector2f Pose(const Wm4::Matrix3f& rkRotate);
// The pose of a rotation clamped to the table's edge angles (an empty table
// clamps nothing).
Wm4::Vector2f TablePose(const Wm4::Matrix3f& rkRotate, Wm4::Vector2f* const* aakAngles,
    int iCols, int iRows);
// The probe direction of a rotation: that of its clamped pose.
Wm4::Vector3f TableProbe(const Wm4::Matrix3f& rkRotate, Wm4::Vector2f* const* aakAngles,
    int iCols, int iRows);
// The same for the square grid: the clamp is +-floor(dim / 2) * angle.
Wm4::Vector2f GridPose(const Wm4::Matrix3f& rkRotate, int iDim, float fAngleDeg);
Wm4::Vector3f GridProbe(const Wm4::Matrix3f& rkRotate, int iDim, float fAngleDeg);
// The direction of a pose: Rx(X) * Ry(Z) * (0, 0, 1).
Wm4::Vector3f PoseDirection(const Wm4::Vector2f& rkPose);
// Index of the nearest direction (the first of equal ones); -1 when none.
int Nearest(const std::vector<Wm4::Vector3f>& rkDirections, const Wm4::Vector3f& rkProbe);

// Whether an image from Image::Load is a real image (not null, not the
// codec's fallback picture).
bool IsLoaded(const Wm4::Image* pkImage);

// The views of the textured-model kind: the model (object 0 of the model
// file, through the search path) with a texture named after the image file,
// a texture effect and a blending state. Shadows are drawn early and
// multiply what lies behind them. Null, after a log, when the model does not
// load; a model whose image does not load is returned untextured.
Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName);
// Object 0 of a model file as a Spatial, null after a log otherwise.
Wm4::SpatialPtr LoadModel(const std::string& rkModelName);
// An image (through the search path), null after a log when it does not
// load (IsLoaded).
Wm4::ImagePtr LoadImage(const std::string& rkImageName);

typedef std::function<Wm4::SpatialPtr(const std::string&, const std::string&)> ViewBuilder;

// Child i of every direction i: the view of prefix + i named "IBR-<i>"
// (bGroup false; a view that does not load leaves the slot empty), or a
// plain node "IBR-<i>" holding the shadow (when shadow builder given and it
// loads), then the view (when it loads).
void CreateViews(Wm4::Node* pkNode, int iCount, const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, bool bGroup, const ViewBuilder& rkView,
    const ViewBuilder* pkShadow);

// CreateViews with the node's own builders: the shadow ones are used when
// both shadow prefixes are given (children are then plain nodes).
template <class T>
void CreateNodeViews(T* pkNode, int iCount, const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string* pkShadowModelPrefix,
    const std::string* pkShadowImagePrefix, bool bGroup,
    Wm4::SpatialPtr (T::*pfView)(const std::string&, const std::string&),
    Wm4::SpatialPtr (T::*pfShadow)(const std::string&, const std::string&))
{
    ViewBuilder kView = [pkNode, pfView](const std::string& rkModel, const std::string& rkImage)
    { return (pkNode->*pfView)(rkModel, rkImage); };
    ViewBuilder kShadow = [pkNode, pfShadow](const std::string& rkModel,
                              const std::string& rkImage)
    { return (pkNode->*pfShadow)(rkModel, rkImage); };
    const bool bShadow = pkShadowModelPrefix && pkShadowImagePrefix;
    CreateViews(pkNode, iCount, rkModelPrefix, rkImagePrefix,
        bShadow ? *pkShadowModelPrefix : std::string(),
        bShadow ? *pkShadowImagePrefix : std::string(), bGroup || bShadow, kView,
        bShadow ? &kShadow : nullptr);
}

// Stream form of the angle table: int32 cols, int32 rows, the pairs. Load
// fails the stream (and leaves an empty table) for negative sizes or more
// pairs than the stream holds.
void LoadTable(Wm4::Stream& rkStream, Wm4::Vector2f**& raakAngles, int& riCols, int& riRows);
void SaveTable(Wm4::Stream& rkStream, Wm4::Vector2f* const* aakAngles, int iCols, int iRows);
int GetTableDiskUsed(int iCols, int iRows);
void AppendTableStrings(Wm4::StringTree* pkTree, Wm4::Vector2f* const* aakAngles, int iCols,
    int iRows);

// The simple grid's stream form: int32 dim, float32 angle. A dim that is
// negative or too large for memory fails the stream.
void LoadGrid(Wm4::Stream& rkStream, int& riDim, float& rfAngle);
void SaveGrid(Wm4::Stream& rkStream, int iDim, float fAngle);
int GetGridDiskUsed();
void AppendGridStrings(Wm4::StringTree* pkTree, int iDim, float fAngle);

// The largest number of directions a loaded node accepts.
constexpr int MAX_DIRECTIONS = 1 << 16;

}
}
