// The glasses image-based-rendering node (see GlassesIBRNode) in a form that
// keeps a single texture on the graphics card: every view mesh draws with
// one shared texture effect over a dynamic texture, and at every cull the
// pixels of the selected view's image are copied into that texture. A
// second dynamic texture does the same for the shadow views. Renderers
// whose textures hold blue, green, red, alpha bytes (type 1) get the
// programs "TextureBGRA", the others "Texture".
//
// Every view image is expected to have the size of the first one; images
// of three bytes per pixel (opaque pictures) are copied with alpha 255. An
// image of another size or format is not copied (logged when it is met).
//
// Stream data after the SwitchNode's (the views are saved without the two
// shared effects): int32 cols, int32 rows, the pairs in radians, int32 n,
// n view image names, int32 m, m shadow image names. The names are those
// the images were asked for (prefix and index), found again through the
// search folders when the stream is loaded, so that a saved node can be
// moved with its images. An empty name stands for a view whose image did
// not load. A list may not name more images than the table has cells; an
// image named more than once is loaded once.
#pragma once

#include "Wm4DynamicTexture.h"
#include "Wm4Image.h"
#include "Wm4Renderer.h"
#include "Wm4SwitchNode.h"
#include "Wm4TextureEffect.h"
#include "Wm4TriMesh.h"
#include "Wm4Vector2.h"
#include "Wm4Vector3.h"

#include <string>
#include <vector>

namespace KxWm4
{

class DynamicGlassesIBRNode : public Wm4::SwitchNode
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(DynamicGlassesIBRNode);

public:
    // The constructor forms of GlassesIBRNode (angles in degrees).
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afAngles, int iN);
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afAngles, int iN);
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    DynamicGlassesIBRNode(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string& rkShadowModelPrefix, const std::string& rkShadowImagePrefix,
        const float* afXAngles, int iNx, const float* afYAngles, int iNy);
    virtual ~DynamicGlassesIBRNode();

    DynamicGlassesIBRNode(const DynamicGlassesIBRNode&) = delete;
    DynamicGlassesIBRNode& operator=(const DynamicGlassesIBRNode&) = delete;

    int GetNbCols() const { return m_iCols; }
    int GetNbRows() const { return m_iRows; }
    const Wm4::Vector2f& GetAngles(int iRow, int iCol) const;
    float GetXMin() const;
    float GetXMax() const;
    float GetYMin() const;
    float GetYMax() const;
    Wm4::Vector2f GetPose() const;

    // Rebuilds the shared effects of a loaded node and attaches them.
    virtual bool PostLink() override;
    // Attaches the shared effects again after a save.
    virtual bool PostSave() override;
    // Selects the view, copies its image with the renderer of the culler's
    // camera, then culls it.
    virtual void GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull) override;

protected:
    DynamicGlassesIBRNode();

    int GetSize() const { return (int)m_kDirections.size(); }
    void CreateMatrix();
    void CreateDTextureEffect(Wm4::Image* pkSample);
    void CreateDTextureShadowEffect(Wm4::Image* pkSample);
    // Child i's view and shadow meshes (null when absent).
    void GetIBR(int i, Wm4::TriMesh*& rpkView, Wm4::TriMesh*& rpkShadow) const;
    void SelectIBR(Wm4::Renderer* pkRenderer);

    // Detaches (false) or attaches (true) the shared effects on every mesh.
    void SetSharedEffects(bool bAttached);
    // Whether an image may be copied into the texture: the size of the
    // texture's image, and its format or three bytes per pixel into four.
    static bool Fits(const Wm4::Image* pkImage, const Wm4::Texture* pkTexture);

    Wm4::Vector2f** m_aakAngles;
    int m_iCols;
    int m_iRows;
    std::vector<Wm4::Vector3f> m_kDirections;
    Wm4::DynamicTexturePtr m_spkTexture;
    std::vector<Wm4::ImagePtr> m_kImages;
    Wm4::DynamicTexturePtr m_spkShadowTexture;
    std::vector<Wm4::ImagePtr> m_kShadowImages;
    // The names the images were asked for, entry by entry (empty where the
    // image did not load).
    std::vector<std::string> m_kImageNames;
    std::vector<std::string> m_kShadowImageNames;
    Wm4::TextureEffectPtr m_spkEffect;
    Wm4::TextureEffectPtr m_spkShadowEffect;
    // Set while a save has the shared effects detached.
    mutable bool m_bEffectsDetached;

private:
    // Without shadow prefixes (null) the children are the views themselves.
    void Create(const std::string& rkModelPrefix, const std::string& rkImagePrefix,
        const std::string* pkShadowModelPrefix, const std::string* pkShadowImagePrefix,
        Wm4::Vector2f** aakAngles, int iCols, int iRows);
    Wm4::SpatialPtr BuildModel(const std::string& rkModelName, const std::string& rkImageName);
    Wm4::SpatialPtr BuildShadowModel(const std::string& rkModelName,
        const std::string& rkImageName);
    // The image of a view (or shadow) model, logged when it does not load;
    // it and the name asked for are appended to the lists.
    Wm4::ImagePtr LoadViewImage(const std::string& rkImageName,
        std::vector<Wm4::ImagePtr>& rkImages, std::vector<std::string>& rkNames);
    void CopyInto(Wm4::Renderer* pkRenderer, Wm4::TextureEffect* pkEffect,
        Wm4::DynamicTexture* pkTexture, const std::vector<Wm4::ImagePtr>& rkImages, int iIndex);
};

typedef Wm4::Pointer<DynamicGlassesIBRNode> DynamicGlassesIBRNodePtr;

WM4_REGISTER_STREAM(DynamicGlassesIBRNode);

}
