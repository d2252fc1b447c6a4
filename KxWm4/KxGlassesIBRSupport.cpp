/*
 * Shared helpers for the selecting glasses nodes. They copy or build angle tables, turn angle
 * pairs into unit view directions, clamp a world rotation to a table or grid, and pick the nearest
 * direction. They also load the textured view and shadow models, create one child per direction,
 * and stream tables and grids. Table angles are radians once InitTable has converted them, while
 * TableFromLists keeps the values it is given and the grid helpers take their step in degrees.
 * Directions are indexed row * cols + column, the order CreateViews uses for children, so a
 * nearest-direction index is also a child index.
 */
#include "KxGlassesIBRSupport.h"

#include "KxImageCodec.h"
#include "KxLogHandler.h"
#include "KxModelStream.h"
#include "KxStringUtils.h"

#include "Wm4AlphaState.h"
#include "Wm4Math.h"
#include "Wm4Memory.h"
#include "Wm4Texture.h"
#include "Wm4TextureEffect.h"

#include <cstdio>

namespace KxWm4
{
namespace IBRSupport
{

// Returns a fresh table scaled by fScale, or null for a null source or a non-positive count; a
// null source row gives zero pairs for that row. With DEG_TO_RAD, (30, -15) becomes about (0.524,
// -0.262).
Wm4::Vector2f** CopyTable(Wm4::Vector2f* const* aakSource, int iCols, int iRows, float fScale)
{
    Wm4::Vector2f** aakTable = nullptr;
    if (!aakSource || iCols <= 0 || iRows <= 0)
    {
        return nullptr;
    }
    // Allocate takes the column count first, then the row count.
    Wm4::Memory::Allocate(iCols, iRows, aakTable);
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        // Row by row: a caller's table need not be one block.
        const Wm4::Vector2f* akSourceRow = aakSource[iRow];
        for (int iCol = 0; iCol < iCols; iCol++)
        {
            aakTable[iRow][iCol] = akSourceRow
                ? Wm4::Vector2f(akSourceRow[iCol].X() * fScale, akSourceRow[iCol].Y() * fScale)
                : Wm4::Vector2f::ZERO;
        }
    }
    return aakTable;
}

void InitTable(Wm4::Vector2f* const* aakSource, int iCols, int iRows,
    Wm4::Vector2f**& raakAngles, int& riCols, int& riRows,
    std::vector<Wm4::Vector3f>& rkDirections)
{
    // The table is copied and converted from degrees to radians; the counts are kept only when the
    // copy exists, so a null or empty input leaves 0 x 0 and no directions.
    raakAngles = CopyTable(aakSource, iCols, iRows, Wm4::Mathf::DEG_TO_RAD);
    riCols = raakAngles ? iCols : 0;
    riRows = raakAngles ? iRows : 0;
    TableDirections(raakAngles, riCols, riRows, rkDirections);
}

const Wm4::Vector2f& TableAngle(Wm4::Vector2f* const* aakAngles, int iCols, int iRows,
    int iRow, int iCol)
{
    // A static zero pair gives out-of-range calls a valid reference to return.
    static const Wm4::Vector2f s_kNoAngle(0.0f, 0.0f);
    if (!aakAngles || iRow < 0 || iRow >= iRows || iCol < 0 || iCol >= iCols)
    {
        return s_kNoAngle;
    }
    return aakAngles[iRow][iCol];
}

float TableXMin(Wm4::Vector2f* const* aakAngles, int iCols, int iRows)
{
    // Edges are read from fixed corners, assuming row 0 holds the largest x and column 0 the
    // largest y; on an empty table every edge reads the zero pair.
    return TableAngle(aakAngles, iCols, iRows, iRows - 1, 0).X();
}

float TableXMax(Wm4::Vector2f* const* aakAngles, int iCols, int iRows)
{
    return TableAngle(aakAngles, iCols, iRows, 0, 0).X();
}

float TableYMin(Wm4::Vector2f* const* aakAngles, int iCols, int iRows)
{
    return TableAngle(aakAngles, iCols, iRows, 0, iCols - 1).Y();
}

float TableYMax(Wm4::Vector2f* const* aakAngles, int iCols, int iRows)
{
    return TableAngle(aakAngles, iCols, iRows, 0, 0).Y();
}

Wm4::Vector2f** TableFromLists(const float* afX, int iNx, const float* afY, int iNy)
{
    if (!afX || !afY || iNx <= 0 || iNy <= 0)
    {
        return nullptr;
    }
    Wm4::Vector2f** aakTable = nullptr;
    // Gives iNy columns by iNx rows. The lists are reversed so row 0 and column 0 get their last
    // values: afX = {-10, 0, 10} puts 10 in row 0 and -10 in row 2. Values are not rescaled.
    Wm4::Memory::Allocate(iNy, iNx, aakTable);
    for (int i = 0; i < iNx; i++)
    {
        for (int j = 0; j < iNy; j++)
        {
            aakTable[i][j] = Wm4::Vector2f(afX[iNx - 1 - i], afY[iNy - 1 - j]);
        }
    }
    return aakTable;
}

Wm4::Vector3f AngleDirection(const Wm4::Vector2f& rkAngle)
{
    Wm4::Matrix3f kRotate;
    // Rotates +Z by the X then Y Euler angles with no Z term, so (0, 0) gives (0, 0, 1) and each
    // direction has unit length.
    kRotate.FromEulerAnglesXYZ(rkAngle.X(), rkAngle.Y(), 0.0f);
    return kRotate * Wm4::Vector3f::UNIT_Z;
}

void TableDirections(Wm4::Vector2f* const* aakAngles, int iCols, int iRows,
    std::vector<Wm4::Vector3f>& rkDirections)
{
    rkDirections.clear();
    if (!aakAngles || iCols <= 0 || iRows <= 0)
    {
        return;
    }
    // Sized before filling so each slot can be written at its row * cols + col index.
    rkDirections.resize((size_t)iCols * (size_t)iRows);
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        for (int iCol = 0; iCol < iCols; iCol++)
        {
            rkDirections[(size_t)iRow * iCols + iCol] = AngleDirection(aakAngles[iRow][iCol]);
        }
    }
}

void GridDirections(int iDim, float fAngleDeg, std::vector<Wm4::Vector3f>& rkDirections)
{
    std::vector<Wm4::Vector2f> kAngles;
    // Angles are built first and then mapped one to one, so the direction order is the angle
    // order.
    GridAngles(iDim, fAngleDeg, kAngles);
    rkDirections.clear();
    rkDirections.reserve(kAngles.size());
    for (const Wm4::Vector2f& rkAngle : kAngles)
    {
        rkDirections.push_back(AngleDirection(rkAngle));
    }
}

void GridAngles(int iDim, float fAngleDeg, std::vector<Wm4::Vector2f>& rkAngles)
{
    rkAngles.clear();
    if (iDim <= 0)
    {
        return;
    }
    rkAngles.resize((size_t)iDim * (size_t)iDim);
    // iC is the index of the zero-angle row and column: dim 3 gives iC 1 and x angles of +1, 0 and
    // -1 steps, while dim 4 gives iC 2 and +2, +1, 0 and -1 steps.
    const int iC = (int)Wm4::Mathf::Floor(iDim * 0.5f);
    // The step is converted to radians once; rows run from the largest x angle down, columns from
    // the largest y angle down.
    const float fStep = fAngleDeg * Wm4::Mathf::DEG_TO_RAD;
    for (int iRow = 0; iRow < iDim; iRow++)
    {
        for (int k = 0; k < iDim; k++)
        {
            rkAngles[(size_t)iRow * iDim + k] =
                Wm4::Vector2f((iC - iRow) * fStep, (iC - k) * fStep);
        }
    }
}

Wm4::Vector2f Pose(const Wm4::Matrix3f& rkRotate)
{
    float fX = 0.0f, fZ = 0.0f, fY = 0.0f;
    // Only X and Z of the X-Z-Y decomposition are kept; the Y angle is dropped.
    rkRotate.ToEulerAnglesXZY(fX, fZ, fY);
    return Wm4::Vector2f(fX, fZ);
}

namespace
{

float Clamp(float fValue, float fMin, float fMax)
{
    // Bounds are inclusive; a NaN value fails both tests and is returned unchanged.
    if (fValue <= fMin)
    {
        return fMin;
    }
    if (fValue >= fMax)
    {
        return fMax;
    }
    return fValue;
}

}

Wm4::Vector2f TablePose(const Wm4::Matrix3f& rkRotate, Wm4::Vector2f* const* aakAngles,
    int iCols, int iRows)
{
    Wm4::Vector2f kPose = Pose(rkRotate);
    if (aakAngles && iCols > 0 && iRows > 0)
    {
        // X is clamped between the x of the last row and of row 0 in column 0, and Y between row
        // 0's last and first columns, matching the TableXMin to TableYMax corners. A null or empty
        // table leaves the pose unclamped.
        kPose.X() = Clamp(kPose.X(), aakAngles[iRows - 1][0].X(), aakAngles[0][0].X());
        kPose.Y() = Clamp(kPose.Y(), aakAngles[0][iCols - 1].Y(), aakAngles[0][0].Y());
    }
    return kPose;
}

Wm4::Vector3f TableProbe(const Wm4::Matrix3f& rkRotate, Wm4::Vector2f* const* aakAngles,
    int iCols, int iRows)
{
    return AngleDirection(TablePose(rkRotate, aakAngles, iCols, iRows));
}

Wm4::Vector2f GridPose(const Wm4::Matrix3f& rkRotate, int iDim, float fAngleDeg)
{
    Wm4::Vector2f kPose = Pose(rkRotate);
    // The limit is floor(dim / 2) steps in radians: dim 5 at 10 degrees gives 20 degrees, about
    // 0.349 radians.
    const float fLim = (float)(int)Wm4::Mathf::Floor(iDim * 0.5f) * fAngleDeg
        * Wm4::Mathf::DEG_TO_RAD;
    kPose.X() = Clamp(kPose.X(), -fLim, fLim);
    kPose.Y() = Clamp(kPose.Y(), -fLim, fLim);
    return kPose;
}

Wm4::Vector3f PoseDirection(const Wm4::Vector2f& rkPose)
{
    Wm4::Matrix3f kProbe;
    // Builds the probe in X-Z-Y order with a zero Z angle, putting the pose's second value in the
    // Y slot.
    kProbe.FromEulerAnglesXZY(rkPose.X(), 0.0f, rkPose.Y());
    return kProbe * Wm4::Vector3f::UNIT_Z;
}

Wm4::Vector3f GridProbe(const Wm4::Matrix3f& rkRotate, int iDim, float fAngleDeg)
{
    return PoseDirection(GridPose(rkRotate, iDim, fAngleDeg));
}

int Nearest(const std::vector<Wm4::Vector3f>& rkDirections, const Wm4::Vector3f& rkProbe)
{
    // Starting above any real distance lets the first finite distance win. Strict less-than keeps
    // the lowest index among equal distances, and an empty list returns -1.
    float fBest = Wm4::Mathf::MAX_REAL;
    int iIndex = -1;
    for (int i = 0; i < (int)rkDirections.size(); i++)
    {
        float fDistance = (rkDirections[i] - rkProbe).Length();
        if (fDistance < fBest)
        {
            fBest = fDistance;
            iIndex = i;
        }
    }
    return iIndex;
}

bool IsLoaded(const Wm4::Image* pkImage)
{
    // Null images, the codec's shared ImageCodec::DEFAUT image and images without pixel data all
    // count as not loaded.
    return pkImage && pkImage != ImageCodec::DEFAUT.Get() && pkImage->GetData();
}

Wm4::SpatialPtr LoadModel(const std::string& rkModelName)
{
    ModelStream kStream;
    Wm4::Spatial* pkModel = nullptr;
    // Only the stream's first object is used, and only if it is a Spatial.
    if (kStream.Load(rkModelName.c_str(), false) && kStream.GetObjectCount() > 0)
    {
        pkModel = Wm4::DynamicCast<Wm4::Spatial>(kStream.GetObjectAt(0));
    }
    if (!pkModel)
    {
        // Logs at level 3 and returns an empty pointer, which BuildTextured passes on as a missing
        // view.
        LogToCurrent(3, "Fail to load file %s", rkModelName.c_str());
        return Wm4::SpatialPtr();
    }
    return Wm4::SpatialPtr(pkModel);
}

Wm4::ImagePtr LoadImage(const std::string& rkImageName)
{
    Wm4::ImagePtr spkImage = Wm4::Image::Load(rkImageName);
    // IsLoaded also rejects the codec's default image and images without data, so those are logged
    // as failures too.
    if (!IsLoaded(spkImage))
    {
        LogToCurrent(3, "Fail to load image %s", rkImageName.c_str());
        return Wm4::ImagePtr();
    }
    return spkImage;
}

namespace
{

Wm4::SpatialPtr BuildTextured(const std::string& rkModelName, const std::string& rkImageName,
    bool bShadow)
{
    // A missing model ends the build with an empty pointer; a missing image instead keeps the
    // untextured model, with no effect and no alpha state.
    Wm4::SpatialPtr spkModel = LoadModel(rkModelName);
    if (!spkModel)
    {
        return spkModel;
    }
    if (bShadow)
    {
        // The draw layer is set before the image is loaded, so even an untextured shadow keeps
        // DL_EARLY.
        spkModel->SetDrawLayer(Wm4::Spatial::DL_EARLY);
    }
    Wm4::ImagePtr spkImage = LoadImage(rkImageName);
    if (!spkImage)
    {
        return spkModel;
    }
    // Linear filtering with clamped edges on both axes; the effect is created with the image name,
    // the same name the texture carries.
    Wm4::TexturePtr spkTexture = new Wm4::Texture(rkImageName, spkImage);
    spkTexture->SetFilterType(Wm4::Texture::LINEAR);
    spkTexture->SetWrapType(0, Wm4::Texture::CLAMP_EDGE);
    spkTexture->SetWrapType(1, Wm4::Texture::CLAMP_EDGE);
    spkModel->AttachEffect(new Wm4::TextureEffect(rkImageName));
    Wm4::AlphaState* pkAlpha = new Wm4::AlphaState;
    pkAlpha->BlendEnabled = true;
    // For shadows the blend is source times zero plus destination times source colour, which
    // multiplies what is already drawn by the shadow image; views keep AlphaState's default
    // factors.
    if (bShadow)
    {
        pkAlpha->SrcBlend = Wm4::AlphaState::SBF_ZERO;
        pkAlpha->DstBlend = Wm4::AlphaState::DBF_SRC_COLOR;
    }
    spkModel->AttachGlobalState(pkAlpha);
    return spkModel;
}

}

Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName)
{
    return BuildTextured(rkModelName, rkImageName, false);
}

Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName, const std::string& rkImageName)
{
    return BuildTextured(rkModelName, rkImageName, true);
}

void CreateViews(Wm4::Node* pkNode, int iCount, const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, bool bGroup, const ViewBuilder& rkView,
    const ViewBuilder* pkShadow)
{
    for (int i = 0; i < iCount; i++)
    {
        // The same index string names the child and ends all four file names.
        const std::string kIndex = IntToString(i);
        const std::string kName = "IBR-" + kIndex;
        Wm4::SpatialPtr spkView = rkView(rkModelPrefix + kIndex, rkImagePrefix + kIndex);
        // Without grouping or shadows, the view itself is child i; a view that fails to load
        // leaves slot i unset.
        if (!bGroup && !pkShadow)
        {
            if (spkView)
            {
                spkView->SetName(kName);
                pkNode->SetChild(i, spkView);
            }
            continue;
        }
        Wm4::SpatialPtr spkShadow;
        if (pkShadow)
        {
            spkShadow = (*pkShadow)(rkShadowModelPrefix + kIndex, rkShadowImagePrefix + kIndex);
        }
        // Otherwise each slot gets a named group even when both loads fail, with the shadow
        // attached before the view.
        Wm4::Node* pkGroup = new Wm4::Node;
        pkGroup->SetName(kName);
        if (spkShadow)
        {
            pkGroup->AttachChild(spkShadow);
        }
        if (spkView)
        {
            pkGroup->AttachChild(spkView);
        }
        pkNode->SetChild(i, pkGroup);
    }
}

void LoadTable(Wm4::Stream& rkStream, Wm4::Vector2f**& raakAngles, int& riCols, int& riRows)
{
    // The old table is freed and the counts zeroed first, so every early return leaves an empty
    // table.
    Wm4::Memory::Deallocate(raakAngles);
    riCols = 0;
    riRows = 0;
    int iCols = 0, iRows = 0;
    rkStream.Read(iCols);
    rkStream.Read(iRows);
    if (rkStream.HasFailed())
    {
        return;
    }
    // 64-bit products keep large counts from overflowing. The cells must also fit MAX_DIRECTIONS
    // and the bytes left in the stream: 10 x 10 needs 100 * 2 * FLOAT_SIZE bytes.
    if (iCols < 0 || iRows < 0 || (long long)iCols * iRows > MAX_DIRECTIONS
        || (long long)iCols * iRows * 2 * Wm4::Stream::FLOAT_SIZE > rkStream.GetRemaining())
    {
        LogToCurrent(3, "Glasses node: a table of %d x %d angles does not fit the stream", iRows,
            iCols);
        rkStream.SetFailed();
        return;
    }
    if (iCols == 0 || iRows == 0)
    {
        // An empty table: nothing to read, nothing to select.
        return;
    }
    Wm4::Memory::Allocate(iCols, iRows, raakAngles);
    // All rows x cols pairs are read through row 0 as one run, which needs the allocated rows to
    // form one contiguous block.
    rkStream.Read(iCols * iRows, raakAngles[0]);
    riCols = iCols;
    riRows = iRows;
}

void SaveTable(Wm4::Stream& rkStream, Wm4::Vector2f* const* aakAngles, int iCols, int iRows)
{
    // A null table or a non-positive count is written as 0 x 0 with no cells, which LoadTable
    // reads back as empty.
    const bool bEmpty = !aakAngles || iCols <= 0 || iRows <= 0;
    rkStream.Write(bEmpty ? 0 : iCols);
    rkStream.Write(bEmpty ? 0 : iRows);
    if (!bEmpty)
    {
        rkStream.Write(iCols * iRows, aakAngles[0]);
    }
}

int GetTableDiskUsed(int iCols, int iRows)
{
    const int iCells = iCols > 0 && iRows > 0 ? iCols * iRows : 0;
    // Matches SaveTable: two counts plus two floats per cell, so a 3 x 3 table takes 2 * INT_SIZE
    // + 18 * FLOAT_SIZE.
    return 2 * Wm4::Stream::INT_SIZE + iCells * 2 * Wm4::Stream::FLOAT_SIZE;
}

void AppendTableStrings(Wm4::StringTree* pkTree, Wm4::Vector2f* const* aakAngles, int iCols,
    int iRows)
{
    pkTree->Append(Wm4::Format("col =", iCols));
    pkTree->Append(Wm4::Format("row =", iRows));
    if (!aakAngles)
    {
        return;
    }
    // 64 characters hold the label for any two int indices; snprintf truncates anything longer.
    char acLabel[64];
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        for (int iCol = 0; iCol < iCols; iCol++)
        {
            std::snprintf(acLabel, sizeof(acLabel), "angle %dx%d", iRow, iCol);
            pkTree->Append(Wm4::Format(acLabel, aakAngles[iRow][iCol]));
        }
    }
}

void LoadGrid(Wm4::Stream& rkStream, int& riDim, float& rfAngle)
{
    int iDim = 0;
    float fAngle = 0.0f;
    // The outputs are written only after both reads succeed and the dimension passes, so on
    // failure the caller's values stay.
    rkStream.Read(iDim);
    rkStream.Read(fAngle);
    if (rkStream.HasFailed())
    {
        return;
    }
    // The angle is not checked; a negative dimension or more than MAX_DIRECTIONS cells marks the
    // stream failed.
    if (iDim < 0 || (long long)iDim * iDim > MAX_DIRECTIONS)
    {
        LogToCurrent(3, "Glasses node: a grid of dimension %d is refused", iDim);
        rkStream.SetFailed();
        return;
    }
    riDim = iDim;
    rfAngle = fAngle;
}

void SaveGrid(Wm4::Stream& rkStream, int iDim, float fAngle)
{
    // Dimension, then the degree step, in the order LoadGrid reads them.
    rkStream.Write(iDim);
    rkStream.Write(fAngle);
}

int GetGridDiskUsed()
{
    // A fixed size, since the grid is stored as its two parameters rather than its cells.
    return Wm4::Stream::INT_SIZE + Wm4::Stream::FLOAT_SIZE;
}

void AppendGridStrings(Wm4::StringTree* pkTree, int iDim, float fAngle)
{
    pkTree->Append(Wm4::Format("dim =", iDim));
    pkTree->Append(Wm4::Format("angle =", fAngle));
}

}
}
