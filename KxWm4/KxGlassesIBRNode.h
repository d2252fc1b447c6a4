// Image-based rendering of the glasses. A node holds one pre-rendered view
// (a small textured model loaded from a model file and an image file) per
// direction of a grid of head orientations; at every cull it finds the grid
// direction nearest to its own world rotation and makes that view the only
// active child.
//
// GlassesIBRNode works on a table of rows x cols angle pairs (x: rotation
// about the x axis, y: about the y axis); SimpleGlassesIBRNode on a square
// dim x dim grid spaced by one angle. Row 0 holds the largest x angle and
// column 0 the largest y angle. Child i belongs to direction i (index
// row * cols + column) and is named "IBR-<i>"; its files are the prefixes
// followed by the same decimal index. With shadow prefixes, child i is a
// plain node holding the shadow first, then the view.
//
// Stream data after the SwitchNode's:
//   GlassesIBRNode        int32 cols, int32 rows, rows x cols float32 pairs
//                         (x, y) in radians, row by row
//   SimpleGlassesIBRNode  int32 dim, float32 angle in degrees
#pragma once

#include "Wm4Matrix3.h"
#include "Wm4Spatial.h"
#include "Wm4SwitchNode.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <string>
#include <vector>

namespace KxWm4
{

class GlassesIBRNode : public Wm4::SwitchNode
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(GlassesIBRNode);

public:
    // Angles in degrees. The table is read row by row (rows x cols pairs).
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    // rows = cols = n; cell (i, j) = (afAngles[n-1-i], afAngles[n-1-j]).
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afAngles, int iN);
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afAngles, int iN);
    // rows = nx, cols = ny; cell (i, j) = (afXAngles[nx-1-i], afYAngles[ny-1-j]).
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    GlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    virtual ~GlassesIBRNode();

    GlassesIBRNode(const GlassesIBRNode&) = delete;
    GlassesIBRNode& operator=(const GlassesIBRNode&) = delete;

    int GetNbCols() const { return m_iCols; }
    int GetNbRows() const { return m_iRows; }
    // Radians; a zero pair outside the table.
    const Wm4::Vector2f& GetAngles(int iRow, int iCol) const;
    // The table's edge angles (0 for an empty table).
    float GetXMin() const;
    float GetXMax() const;
    float GetYMin() const;
    float GetYMax() const;
    // (X, Z) of the X-Z-Y Euler decomposition of the world rotation,
    // unclamped, radians.
    Wm4::Vector2f GetPose() const;

    virtual bool PostLink() override;
    virtual bool PostSave() override;
    // Selects the view, then culls it.
    virtual void GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull) override;

protected:
    GlassesIBRNode();

    int GetSize() const { return (int)m_kDirections.size(); }
    // Without shadow prefixes (null) the children are the views themselves.
    void Create(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string* pkShadowModelPrefix, const std::string* pkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    void CreateMatrix();
    Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
    Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
        const std::string& rkImageName);
    void SelectIBR();

    Wm4::Vector2f** m_aakAngles;
    int m_iCols;
    int m_iRows;
    std::vector<Wm4::Vector3f> m_kDirections;
};

class SimpleGlassesIBRNode : public Wm4::SwitchNode
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(SimpleGlassesIBRNode);

public:
    SimpleGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        int iDim, float fAngleDeg);
    SimpleGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        int iDim, float fAngleDeg);
    virtual ~SimpleGlassesIBRNode();

    SimpleGlassesIBRNode(const SimpleGlassesIBRNode&) = delete;
    SimpleGlassesIBRNode& operator=(const SimpleGlassesIBRNode&) = delete;

    int GetDim() const { return m_iDim; }
    float GetAngle() const { return m_fAngle; }

    virtual bool PostLink() override;
    virtual bool PostSave() override;
    virtual void GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull) override;

protected:
    // A 3 x 3 grid of 12 degrees, without views.
    SimpleGlassesIBRNode();

    int GetSize() const { return (int)m_kDirections.size(); }
    void CreateMatrix(int iDim, float fAngleDeg);
    Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
    Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
        const std::string& rkImageName);
    void SelectIBR();

    std::vector<Wm4::Vector3f> m_kDirections;
    int m_iDim;
    float m_fAngle;
};

typedef Wm4::Pointer<GlassesIBRNode> GlassesIBRNodePtr;
typedef Wm4::Pointer<SimpleGlassesIBRNode> SimpleGlassesIBRNodePtr;

WM4_REGISTER_STREAM(GlassesIBRNode);
WM4_REGISTER_STREAM(SimpleGlassesIBRNode);

}
