// Interpolating glasses nodes: the views of GlassesIBRNode and
// SimpleGlassesIBRNode drawn as a blend of three views around the head
// orientation. Every view is turned at construction into a mesh with three
// texture-coordinate sets drawn by the program "IBR3". At every cull the
// three corners of the grid triangle that holds the head's angles are
// chosen (see KxGlassesIBRBlend.h), nearest first: the nearest becomes the
// active child, the other two views' coordinates and textures are loaded
// into its extra sets and the triangle's barycentric weights become the
// three blend weights (the program's "kBarycenter"). The weights change
// continuously with the head's direction, and a view's own direction shows
// that view alone.
//
// Child i is always a plain node "IBR-<i>" holding the shadow (if any),
// then the view mesh. The stream forms are those of the selecting nodes;
// the source meshes and the weights are not stored (a loaded node rebuilds
// them from its children when it is linked).
//
// The angle node writes trace lines of its selection to standard output.
#pragma once

#include "Wm4SwitchNode.h"
#include "Wm4TriMesh.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <string>
#include <vector>

namespace KxWm4
{

class GlassesIBRIntpNode : public Wm4::SwitchNode
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(GlassesIBRIntpNode);

public:
    // The constructor forms of GlassesIBRNode (angles in degrees).
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afAngles, int iN);
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afAngles, int iN);
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    GlassesIBRIntpNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    virtual ~GlassesIBRIntpNode();

    GlassesIBRIntpNode(const GlassesIBRIntpNode&) = delete;
    GlassesIBRIntpNode& operator=(const GlassesIBRIntpNode&) = delete;

    int GetNbCols() const { return m_iCols; }
    int GetNbRows() const { return m_iRows; }

    // Rebuilds the source meshes and the weight binding of a loaded node.
    virtual bool PostLink() override;
    virtual bool PostSave() override;
    virtual void GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull) override;

protected:
    GlassesIBRIntpNode();

    float GetXMin() const;
    float GetXMax() const;
    float GetYMin() const;
    float GetYMax() const;
    int GetSize() const { return (int)m_kDirections.size(); }

    void Create(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string* pkShadowModelPrefix, const std::string* pkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    void CreateMatrix();
    Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
    Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
        const std::string& rkImageName);
    void Optimize();
    Wm4::TriMesh* PrepareOptimizedMesh(Wm4::TriMesh* pkSource);
    void SelectIBR();

    Wm4::Vector2f** m_aakAngles;
    int m_iCols;
    int m_iRows;
    std::vector<Wm4::Vector3f> m_kDirections;
    std::vector<Wm4::TriMeshPtr> m_kSourceMeshes;
    float m_afWeights[4];
};

class SimpleGlassesIBRIntpNode : public Wm4::SwitchNode
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(SimpleGlassesIBRIntpNode);

public:
    SimpleGlassesIBRIntpNode(const std::string& rkModelPrefix,
        const std::string& rkImagePrefix, int iDim, float fAngleDeg);
    SimpleGlassesIBRIntpNode(const std::string& rkModelPrefix,
        const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
        const std::string& rkShadowImagePrefix, int iDim, float fAngleDeg);
    virtual ~SimpleGlassesIBRIntpNode();

    SimpleGlassesIBRIntpNode(const SimpleGlassesIBRIntpNode&) = delete;
    SimpleGlassesIBRIntpNode& operator=(const SimpleGlassesIBRIntpNode&) = delete;

    int GetDim() const { return m_iDim; }
    float GetAngle() const { return m_fAngle; }

    virtual bool PostLink() override;
    virtual bool PostSave() override;
    virtual void GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull) override;

protected:
    SimpleGlassesIBRIntpNode();

    int GetSize() const { return (int)m_kDirections.size(); }
    void CreateMatrix(int iDim, float fAngleDeg);
    Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
    Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
        const std::string& rkImageName);
    void Optimize();
    Wm4::TriMesh* PrepareOptimizedMesh(Wm4::TriMesh* pkSource);
    void SelectIBR();

    std::vector<Wm4::Vector3f> m_kDirections;
    int m_iDim;
    float m_fAngle;
    std::vector<Wm4::TriMeshPtr> m_kSourceMeshes;
    float m_afWeights[4];
    // The grid's angle pairs (radians), in the order of the directions.
    std::vector<Wm4::Vector2f> m_kGridAngles;
};

typedef Wm4::Pointer<GlassesIBRIntpNode> GlassesIBRIntpNodePtr;
typedef Wm4::Pointer<SimpleGlassesIBRIntpNode> SimpleGlassesIBRIntpNodePtr;

WM4_REGISTER_STREAM(GlassesIBRIntpNode);
WM4_REGISTER_STREAM(SimpleGlassesIBRIntpNode);

}
