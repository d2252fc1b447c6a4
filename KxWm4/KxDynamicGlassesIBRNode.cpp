/*
 * Builds a switch node with one child per cell of an angle table. At each cull it activates the
 * child whose direction Nearest picks for the node's world rotation, then copies that child's
 * image into a shared dynamic texture. Create fills the table, and BuildModel and BuildShadowModel
 * each append one image and one name per call, which keeps entry i of the lists with child i. The
 * shared effects come from the first image that loads, either while building or in PostLink after
 * a stream load. Register detaches them for saving and PostSave attaches them again; GetVisibleSet
 * also reattaches them while m_bEffectsDetached is set.
 */
#include "KxDynamicGlassesIBRNode.h"

#include "KxGlassesIBRSupport.h"
#include "KxLogHandler.h"
#include "KxStringUtils.h"

#include "Wm4AlphaState.h"
#include "Wm4Culler.h"
#include "Wm4Math.h"
#include "Wm4Memory.h"
#include "Wm4StringTree.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace KxWm4
{

using namespace IBRSupport;

namespace
{

// Pass-0 program names that AdaptPrograms swaps between; any other program name is left alone.
const char* const s_acTexture = "Texture";
const char* const s_acTextureBGRA = "TextureBGRA";

// A mesh counts as a shadow when its alpha state blends with source factor zero and destination
// factor source colour, the state BuildShadowModel attaches. A null mesh, or one without such an
// alpha state, is not a shadow.
bool IsShadowMesh(const Wm4::TriMesh* pkMesh)
{
    const Wm4::AlphaState* pkAlpha = pkMesh ? Wm4::DynamicCast<Wm4::AlphaState>(
        pkMesh->GetGlobalState(Wm4::GlobalState::ALPHA)) : nullptr;
    return pkAlpha && pkAlpha->BlendEnabled && pkAlpha->SrcBlend == Wm4::AlphaState::SBF_ZERO
        && pkAlpha->DstBlend == Wm4::AlphaState::DBF_SRC_COLOR;
}

// Pass 0 of the effect gets the programs that suit the renderer type.
void AdaptPrograms(Wm4::TextureEffect* pkEffect, Wm4::Texture* pkTexture, int iRendererType)
{
    Wm4::PixelShader* pkPShader = pkEffect->GetPShader(0);
    const std::string kCurrent = pkPShader ? pkPShader->GetShaderName() : std::string();
    const char* acWanted = nullptr;
    // Only a swap between the two known names is made: renderer type 1 running "Texture" gets the
    // BGRA program, and any other type running "TextureBGRA" gets the plain one. An empty or
    // unknown name keeps its programs.
    if (iRendererType == 1 && kCurrent == s_acTexture)
    {
        acWanted = s_acTextureBGRA;
    }
    else if (iRendererType != 1 && kCurrent == s_acTextureBGRA)
    {
        acWanted = s_acTexture;
    }
    if (acWanted)
    {
        pkEffect->SetVShader(0, new Wm4::VertexShader(acWanted));
        pkEffect->SetPShader(0, new Wm4::PixelShader(acWanted));
        // The dynamic texture is set on the new pixel shader so the replaced programs still sample
        // it.
        pkEffect->SetPTexture(0, 0, pkTexture);
    }
}

}

// Type information, stream support and the default factory for this node class.
WM4_IMPLEMENT_RTTI(KxWm4, DynamicGlassesIBRNode, Wm4::SwitchNode);
WM4_IMPLEMENT_STREAM(DynamicGlassesIBRNode);
WM4_IMPLEMENT_DEFAULT_FACTORY(DynamicGlassesIBRNode);

// Leaves the table empty, so GetSize is 0 and SelectIBR activates no child until a table is set or
// loaded.
DynamicGlassesIBRNode::DynamicGlassesIBRNode()
    : m_aakAngles(nullptr), m_iCols(0), m_iRows(0), m_bEffectsDetached(false)
{
}

DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : DynamicGlassesIBRNode()
{
    // Null shadow prefixes make the children the view meshes themselves.
    Create(rkModelPrefix, rkImagePrefix, nullptr, nullptr, aakAngles, iCols, iRows);
}

DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
    : DynamicGlassesIBRNode()
{
    // The addresses of the shadow prefixes are only used during this call, while the constructor's
    // arguments are alive.
    Create(rkModelPrefix, rkImagePrefix, &rkShadowModelPrefix, &rkShadowImagePrefix, aakAngles,
        iCols, iRows);
}

// The one angle list serves both axes, so the table is iN columns by iN rows.
DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afAngles, int iN)
    : DynamicGlassesIBRNode(rkModelPrefix, rkImagePrefix, ListTable(afAngles, iN, afAngles, iN), iN,
        iN)
{
}

DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afAngles, int iN)
    : DynamicGlassesIBRNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afAngles, iN, afAngles, iN), iN, iN)
{
}

// The column count passed on is iNy and the row count is iNx.
DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const float* afXAngles, int iNx, const float* afYAngles,
    int iNy)
    : DynamicGlassesIBRNode(rkModelPrefix, rkImagePrefix, ListTable(afXAngles, iNx, afYAngles, iNy),
        iNy, iNx)
{
}

DynamicGlassesIBRNode::DynamicGlassesIBRNode(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string& rkShadowModelPrefix,
    const std::string& rkShadowImagePrefix, const float* afXAngles, int iNx,
    const float* afYAngles, int iNy)
    : DynamicGlassesIBRNode(rkModelPrefix, rkImagePrefix, rkShadowModelPrefix, rkShadowImagePrefix,
        ListTable(afXAngles, iNx, afYAngles, iNy), iNy, iNx)
{
}

DynamicGlassesIBRNode::~DynamicGlassesIBRNode()
{
    // Frees the angle table through Wm4::Memory. Views, images and effects are held by smart
    // pointers.
    Wm4::Memory::Deallocate(m_aakAngles);
}

void DynamicGlassesIBRNode::Create(const std::string& rkModelPrefix,
    const std::string& rkImagePrefix, const std::string* pkShadowModelPrefix,
    const std::string* pkShadowImagePrefix, Wm4::Vector2f** aakAngles, int iCols, int iRows)
{
    // InitTable is given m_kDirections to fill, and GetSize reads its size on the next line, so
    // this call must come first.
    InitTable(aakAngles, iCols, iRows, m_aakAngles, m_iCols, m_iRows, m_kDirections);
    // BuildModel and BuildShadowModel are handed over as callbacks. Each of their calls appends
    // exactly one image entry and one name, even on failure.
    CreateNodeViews(this, GetSize(), rkModelPrefix, rkImagePrefix, pkShadowModelPrefix,
        pkShadowImagePrefix, false, &DynamicGlassesIBRNode::BuildModel,
        &DynamicGlassesIBRNode::BuildShadowModel);
}

void DynamicGlassesIBRNode::CreateMatrix()
{
    // Recomputes the directions from the stored table. Load calls this after reading a table.
    TableDirections(m_aakAngles, m_iCols, m_iRows, m_kDirections);
}

bool DynamicGlassesIBRNode::Fits(const Wm4::Image* pkImage, const Wm4::Texture* pkTexture)
{
    // A null texture, or one without an image, never fits. For example, a 256×256 RGB888 image
    // fits a 256×256 RGBA8888 texture, but RGBA8888 into RGB888 does not.
    const Wm4::Image* pkTarget = pkTexture ? pkTexture->GetImage() : nullptr;
    if (!pkImage || !pkTarget || !pkImage->GetData()
        || pkImage->GetWidth() != pkTarget->GetWidth()
        || pkImage->GetHeight() != pkTarget->GetHeight())
    {
        return false;
    }
    // The same format, or an opaque picture (red, green, blue) copied into
    // red, green, blue, alpha.
    return pkImage->GetFormat() == pkTarget->GetFormat()
        || (pkImage->GetFormat() == Wm4::Image::IT_RGB888
            && pkTarget->GetFormat() == Wm4::Image::IT_RGBA8888);
}

Wm4::ImagePtr DynamicGlassesIBRNode::LoadViewImage(const std::string& rkImageName,
    std::vector<Wm4::ImagePtr>& rkImages, std::vector<std::string>& rkNames)
{
    // The image pointer is stored even when null, so the list keeps one entry per view slot.
    Wm4::ImagePtr spkImage = LoadImage(rkImageName);
    rkImages.push_back(spkImage);
    // The name asked for, not the file found: a saved node finds its images
    // again through the search folders wherever they were moved.
    rkNames.push_back(spkImage ? rkImageName : std::string());
    return spkImage;
}

Wm4::SpatialPtr DynamicGlassesIBRNode::BuildModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    // One image entry per view slot, empty when the model or image fails,
    // so that entry i always belongs to child i.
    Wm4::SpatialPtr spkModel = LoadModel(rkModelName);
    // A failed model still takes its slot in both lists, with an empty image and an empty name.
    if (!spkModel)
    {
        m_kImages.push_back(Wm4::ImagePtr());
        m_kImageNames.push_back(std::string());
        return spkModel;
    }
    Wm4::ImagePtr spkImage = LoadViewImage(rkImageName, m_kImages, m_kImageNames);
    // Never culled and drawn in the early layer. PostLink sets the same two properties again on
    // loaded views.
    spkModel->Culling = Wm4::Spatial::CULL_NEVER;
    spkModel->SetDrawLayer(Wm4::Spatial::DL_EARLY);
    if (spkImage)
    {
        // The first image that loads sizes the shared texture; later images are only checked
        // against it.
        if (!m_spkEffect)
        {
            CreateDTextureEffect(spkImage);
        }
        // A mismatch is only logged. The effect is still attached, and CopyInto skips that image
        // when it is selected.
        if (!Fits(spkImage, m_spkTexture))
        {
            LogToCurrent(3, "Image %s does not match the view texture and is not drawn",
                rkImageName.c_str());
        }
        spkModel->AttachEffect(m_spkEffect);
        // Blending is turned on with the alpha state's default factors.
        Wm4::AlphaState* pkAlpha = new Wm4::AlphaState;
        pkAlpha->BlendEnabled = true;
        spkModel->AttachGlobalState(pkAlpha);
    }
    return spkModel;
}

Wm4::SpatialPtr DynamicGlassesIBRNode::BuildShadowModel(const std::string& rkModelName,
    const std::string& rkImageName)
{
    Wm4::SpatialPtr spkModel = LoadModel(rkModelName);
    if (!spkModel)
    {
        m_kShadowImages.push_back(Wm4::ImagePtr());
        m_kShadowImageNames.push_back(std::string());
        return spkModel;
    }
    Wm4::ImagePtr spkImage = LoadViewImage(rkImageName, m_kShadowImages, m_kShadowImageNames);
    spkModel->Culling = Wm4::Spatial::CULL_NEVER;
    spkModel->SetDrawLayer(Wm4::Spatial::DL_EARLY);
    if (spkImage)
    {
        if (!m_spkShadowEffect)
        {
            CreateDTextureShadowEffect(spkImage);
        }
        if (!Fits(spkImage, m_spkShadowTexture))
        {
            LogToCurrent(3, "Image %s does not match the shadow texture and is not drawn",
                rkImageName.c_str());
        }
        spkModel->AttachEffect(m_spkShadowEffect);
        Wm4::AlphaState* pkAlpha = new Wm4::AlphaState;
        pkAlpha->BlendEnabled = true;
        // Multiplies the frame buffer by the image colour. IsShadowMesh recognises this state when
        // a lone mesh in a group must be told apart from a view.
        pkAlpha->SrcBlend = Wm4::AlphaState::SBF_ZERO;
        pkAlpha->DstBlend = Wm4::AlphaState::DBF_SRC_COLOR;
        spkModel->AttachGlobalState(pkAlpha);
    }
    return spkModel;
}

namespace
{

// The texture image is always RGBA8888 of the sample's size, whatever the sample's format, so
// RGB888 images reach it through the three-to-four-byte copy in CopyInto. Both wrap axes clamp to
// the edge and filtering is linear.
void MakeShared(Wm4::Image* pkSample, const char* acImagePrefix, const char* acTexturePrefix,
    Wm4::DynamicTexturePtr& rspkTexture, Wm4::TextureEffectPtr& rspkEffect)
{
    Wm4::Image* pkImage = new Wm4::Image(Wm4::Image::IT_RGBA8888, pkSample->GetWidth(),
        pkSample->GetHeight(), nullptr, GetUniqueStringId(acImagePrefix));
    rspkTexture = new Wm4::DynamicTexture(GetUniqueStringId(acTexturePrefix), pkImage);
    rspkTexture->SetFilterType(Wm4::Texture::LINEAR);
    rspkTexture->SetWrapType(0, Wm4::Texture::CLAMP_EDGE);
    rspkTexture->SetWrapType(1, Wm4::Texture::CLAMP_EDGE);
    rspkEffect = new Wm4::TextureEffect(std::string());
    rspkEffect->SetPTexture(0, 0, rspkTexture);
}

}

void DynamicGlassesIBRNode::CreateDTextureEffect(Wm4::Image* pkSample)
{
    // A null sample changes nothing. Otherwise any earlier texture and effect held by the members
    // are replaced.
    if (pkSample)
    {
        MakeShared(pkSample, "IBRImage", "IBRDTexture", m_spkTexture, m_spkEffect);
    }
}

void DynamicGlassesIBRNode::CreateDTextureShadowEffect(Wm4::Image* pkSample)
{
    if (pkSample)
    {
        MakeShared(pkSample, "IBRImageShadow", "IBRDTextureShadow", m_spkShadowTexture,
            m_spkShadowEffect);
    }
}

void DynamicGlassesIBRNode::GetIBR(int i, Wm4::TriMesh*& rpkView,
    Wm4::TriMesh*& rpkShadow) const
{
    rpkView = nullptr;
    rpkShadow = nullptr;
    // Handles two child layouts: a bare mesh (no shadow prefixes) or a group holding shadow and
    // view.
    Wm4::Spatial* pkChild = GetChild(i);
    if (Wm4::TriMesh* pkMesh = Wm4::DynamicCast<Wm4::TriMesh>(pkChild))
    {
        rpkView = pkMesh;
        return;
    }
    Wm4::Node* pkGroup = Wm4::DynamicCast<Wm4::Node>(pkChild);
    if (!pkGroup)
    {
        return;
    }
    if (pkGroup->GetQuantity() >= 2)
    {
        // With two or more children, child 0 is taken as the shadow and child 1 as the view.
        rpkShadow = Wm4::DynamicCast<Wm4::TriMesh>(pkGroup->GetChild(0));
        rpkView = Wm4::DynamicCast<Wm4::TriMesh>(pkGroup->GetChild(1));
        return;
    }
    // A group holding one mesh: the shadow or the view, whichever loaded.
    Wm4::TriMesh* pkOnly = Wm4::DynamicCast<Wm4::TriMesh>(pkGroup->GetChild(0));
    if (!pkOnly)
    {
        return;
    }
    // The mesh is matched first by the shared shadow effect and then by its blend state, because
    // after a load or a detach the effect may not be attached.
    if ((m_spkShadowEffect && pkOnly->GetEffectQuantity() > 0
            && pkOnly->GetEffect(0) == m_spkShadowEffect.Get())
        || IsShadowMesh(pkOnly))
    {
        rpkShadow = pkOnly;
    }
    else
    {
        rpkView = pkOnly;
    }
}

const Wm4::Vector2f& DynamicGlassesIBRNode::GetAngles(int iRow, int iCol) const
{
    // The table helpers below all read the node's table with its column and row counts.
    return TableAngle(m_aakAngles, m_iCols, m_iRows, iRow, iCol);
}

float DynamicGlassesIBRNode::GetXMin() const
{
    return TableXMin(m_aakAngles, m_iCols, m_iRows);
}

float DynamicGlassesIBRNode::GetXMax() const
{
    return TableXMax(m_aakAngles, m_iCols, m_iRows);
}

float DynamicGlassesIBRNode::GetYMin() const
{
    return TableYMin(m_aakAngles, m_iCols, m_iRows);
}

float DynamicGlassesIBRNode::GetYMax() const
{
    return TableYMax(m_aakAngles, m_iCols, m_iRows);
}

Wm4::Vector2f DynamicGlassesIBRNode::GetPose() const
{
    // The pose is derived from the world rotation, so it reflects the last world update.
    return Pose(World.GetRotate());
}

void DynamicGlassesIBRNode::CopyInto(Wm4::Renderer* pkRenderer, Wm4::TextureEffect* pkEffect,
    Wm4::DynamicTexture* pkTexture, const std::vector<Wm4::ImagePtr>& rkImages, int iIndex)
{
    if (pkEffect)
    {
        // Programs are adapted on every call, before the index check, so they follow the renderer
        // even when no image is copied.
        AdaptPrograms(pkEffect, pkTexture, pkRenderer->GetType());
    }
    // Catches no active child and indices past the image list.
    if (iIndex < 0 || iIndex >= (int)rkImages.size())
    {
        return;
    }
    Wm4::Image* pkImage = rkImages[iIndex];
    // Null entries from failed loads and images that do not fit stop here, leaving the texture's
    // previous contents.
    if (!Fits(pkImage, pkTexture))
    {
        return;
    }
    // The texture is loaded onto the card before Lock, so there is something to lock.
    pkRenderer->LoadTexture(pkTexture);
    unsigned char* aucTexels = pkRenderer->Lock(pkTexture, Wm4::Renderer::LOCK_WRITE_ONLY);
    if (!aucTexels)
    {
        return;
    }
    const unsigned char* aucSource = pkImage->GetData();
    const size_t uiPixels = (size_t)pkImage->GetQuantity();
    if (pkImage->GetFormat() == pkTexture->GetImage()->GetFormat())
    {
        // Same format: one block copy, for example 4 × 65536 bytes for a 256×256 RGBA8888 image.
        std::memcpy(aucTexels, aucSource,
            (size_t)Wm4::Image::ms_aiBytesPerPixel[pkImage->GetFormat()] * uiPixels);
    }
    else
    {
        // Three bytes per pixel into four: the picture is opaque. Four
        // source bytes are read at once (the last pixel alone, so as not to
        // read past the image) and the fourth is replaced by alpha 255.
        // Byte 3 of the texel is the most significant byte of the word.
        const uint32_t uiAlpha = 0xFF000000u;
        // For 3 pixels the loop handles pixels 0 and 1, reading bytes 0–3 and then 3–6. Byte 6 is
        // the last one read, inside the 9-byte image. Pixel 2 is then copied byte by byte below.
        for (size_t i = 0; i + 1 < uiPixels; i++, aucSource += 3, aucTexels += 4)
        {
            uint32_t uiPixel;
            std::memcpy(&uiPixel, aucSource, 4);
            uiPixel |= uiAlpha;
            std::memcpy(aucTexels, &uiPixel, 4);
        }
        // An image of zero pixels writes nothing.
        if (uiPixels > 0)
        {
            aucTexels[0] = aucSource[0];
            aucTexels[1] = aucSource[1];
            aucTexels[2] = aucSource[2];
            aucTexels[3] = 255;
        }
    }
    pkRenderer->Unlock(pkTexture);
}

void DynamicGlassesIBRNode::SelectIBR(Wm4::Renderer* pkRenderer)
{
    // An empty table leaves no child active, so nothing is drawn or copied.
    if (m_kDirections.empty())
    {
        SetActiveChild(SN_INVALID_CHILD);
    }
    else
    {
        Wm4::Vector3f kProbe = TableProbe(World.GetRotate(), m_aakAngles, m_iCols, m_iRows);
        SetActiveChild(Nearest(m_kDirections, kProbe));
    }
    // Without a renderer or a shared texture only the child selection is made.
    if (!pkRenderer || !m_spkTexture)
    {
        return;
    }
    // The renderer is activated before the texture is loaded and locked.
    pkRenderer->Activate();
    CopyInto(pkRenderer, m_spkEffect, m_spkTexture, m_kImages, GetActiveChild());
    if (m_spkShadowTexture)
    {
        // The shadow copy uses the same active child index into its own image list.
        CopyInto(pkRenderer, m_spkShadowEffect, m_spkShadowTexture, m_kShadowImages,
            GetActiveChild());
    }
}

void DynamicGlassesIBRNode::GetVisibleSet(Wm4::Culler& rkCuller, bool bNoCull)
{
    // Covers a draw that comes between Register and PostSave.
    if (m_bEffectsDetached)
    {
        // A save that never finished left the views without their effect.
        SetSharedEffects(true);
    }
    const Wm4::Camera* pkCamera = rkCuller.GetCamera();
    // A culler without a camera selects the child without copying any pixels.
    SelectIBR(pkCamera ? pkCamera->GetRenderer() : nullptr);
    Wm4::SwitchNode::GetVisibleSet(rkCuller, bNoCull);
}

void DynamicGlassesIBRNode::SetSharedEffects(bool bAttached)
{
    for (int i = 0; i < GetQuantity(); i++)
    {
        Wm4::TriMesh* pkView = nullptr;
        Wm4::TriMesh* pkShadow = nullptr;
        GetIBR(i, pkView, pkShadow);
        // Effects are attached only where entry i has an image, so views whose image failed stay
        // without one. Detaching is done for every mesh found.
        const bool bViewImage = i < (int)m_kImages.size() && m_kImages[i];
        const bool bShadowImage = i < (int)m_kShadowImages.size() && m_kShadowImages[i];
        if (pkView && m_spkEffect)
        {
            if (!bAttached)
            {
                pkView->DetachEffect(m_spkEffect);
            }
            else if (bViewImage)
            {
                pkView->AttachEffect(m_spkEffect);
            }
        }
        if (pkShadow && m_spkShadowEffect)
        {
            if (!bAttached)
            {
                pkShadow->DetachEffect(m_spkShadowEffect);
            }
            else if (bShadowImage)
            {
                pkShadow->AttachEffect(m_spkShadowEffect);
            }
        }
    }
    // Records the state for GetVisibleSet to undo a pending detach.
    m_bEffectsDetached = !bAttached;
}

bool DynamicGlassesIBRNode::PostLink()
{
    // The base class links the children first, so GetIBR below sees the loaded meshes.
    Wm4::SwitchNode::PostLink();
    // The first non-null image in each list sizes its shared texture; lists with no image leave
    // that effect unmade.
    for (const Wm4::ImagePtr& rspkImage : m_kImages)
    {
        if (rspkImage)
        {
            CreateDTextureEffect(rspkImage);
            break;
        }
    }
    for (const Wm4::ImagePtr& rspkImage : m_kShadowImages)
    {
        if (rspkImage)
        {
            CreateDTextureShadowEffect(rspkImage);
            break;
        }
    }
    // The culling and draw layer of loaded meshes are set again, as BuildModel does for built
    // ones.
    for (int i = 0; i < GetQuantity(); i++)
    {
        Wm4::TriMesh* pkView = nullptr;
        Wm4::TriMesh* pkShadow = nullptr;
        GetIBR(i, pkView, pkShadow);
        for (Wm4::TriMesh* pkMesh : {pkView, pkShadow})
        {
            if (pkMesh)
            {
                pkMesh->Culling = Wm4::Spatial::CULL_NEVER;
                pkMesh->SetDrawLayer(Wm4::Spatial::DL_EARLY);
            }
        }
    }
    // Now that the effects exist, they are attached to the meshes whose entries have images.
    SetSharedEffects(true);
    return true;
}

bool DynamicGlassesIBRNode::PostSave()
{
    SetSharedEffects(true);
    return true;
}

void DynamicGlassesIBRNode::Load(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    Wm4::SwitchNode::Load(rkStream, pkLink);
    // The table comes right after the SwitchNode's data, in the order Save writes it.
    LoadTable(rkStream, m_aakAngles, m_iCols, m_iRows);
    // Every image is read once, however often the lists name it.
    std::map<std::string, Wm4::ImagePtr> kLoaded;
    // The cap for each list, for example 15 for 5 columns by 3 rows.
    const int iCells = m_iCols * m_iRows;
    std::vector<std::string>* apkNames[2] = {&m_kImageNames, &m_kShadowImageNames};
    std::vector<Wm4::ImagePtr>* apkImages[2] = {&m_kImages, &m_kShadowImages};
    for (int iList = 0; iList < 2; iList++)
    {
        std::vector<Wm4::ImagePtr>& rkImages = *apkImages[iList];
        std::vector<std::string>& rkNames = *apkNames[iList];
        rkImages.clear();
        rkNames.clear();
        int iCount = 0;
        // If a count cannot be read, the loop stops, and the list being read and any after it stay
        // empty.
        if (!rkStream.ReadQuantity(iCount, Wm4::Stream::INT_SIZE))
        {
            break;
        }
        if (iCount > iCells)
        {
            // One image per view at most: a longer list only makes work.
            LogToCurrent(3, "Glasses node: %d image names for a table of %d views", iCount,
                iCells);
            rkStream.SetFailed();
            break;
        }
        // Reading stops at the first stream failure; the entries read so far are kept.
        for (int i = 0; i < iCount && !rkStream.HasFailed(); i++)
        {
            std::string kName;
            rkStream.Read(kName);
            Wm4::ImagePtr spkImage;
            if (!kName.empty())
            {
                // Null results are cached too, so a missing file is looked up only once per load.
                auto kFound = kLoaded.find(kName);
                if (kFound != kLoaded.end())
                {
                    spkImage = kFound->second;
                }
                else
                {
                    spkImage = LoadImage(kName);
                    kLoaded[kName] = spkImage;
                }
            }
            rkImages.push_back(spkImage);
            // As when building, the name is kept only when its image loaded.
            rkNames.push_back(spkImage ? kName : std::string());
        }
    }
    // The directions are rebuilt from the loaded table; the shared effects are made later, in
    // PostLink.
    CreateMatrix();
}

void DynamicGlassesIBRNode::Link(Wm4::Stream& rkStream, Wm4::Stream::Link* pkLink)
{
    // No links of its own: images are loaded by name in Load, not linked.
    Wm4::SwitchNode::Link(rkStream, pkLink);
}

bool DynamicGlassesIBRNode::Register(Wm4::Stream& rkStream) const
{
    // The shared effects and their dynamic textures are not written with the
    // views; PostSave attaches them again.
    const_cast<DynamicGlassesIBRNode*>(this)->SetSharedEffects(false);
    return Wm4::SwitchNode::Register(rkStream);
}

void DynamicGlassesIBRNode::Save(Wm4::Stream& rkStream) const
{
    Wm4::SwitchNode::Save(rkStream);
    // The write order must match Load: table, then view names, then shadow names, each list as a
    // count followed by its strings.
    SaveTable(rkStream, m_aakAngles, m_iCols, m_iRows);
    for (const std::vector<std::string>* pkNames : {&m_kImageNames, &m_kShadowImageNames})
    {
        rkStream.Write((int)pkNames->size());
        for (const std::string& rkName : *pkNames)
        {
            rkStream.Write(rkName);
        }
    }
}

int DynamicGlassesIBRNode::GetDiskUsed(const Wm4::StreamVersion& rkVersion) const
{
    // The two INT_SIZE terms are the two list counts. The sum must match what Save writes.
    int iSize = Wm4::SwitchNode::GetDiskUsed(rkVersion) + GetTableDiskUsed(m_iCols, m_iRows)
        + 2 * Wm4::Stream::INT_SIZE;
    for (const std::vector<std::string>* pkNames : {&m_kImageNames, &m_kShadowImageNames})
    {
        for (const std::string& rkName : *pkNames)
        {
            iSize += Wm4::Stream::GetStringSize(rkName);
        }
    }
    return iSize;
}

Wm4::StringTree* DynamicGlassesIBRNode::SaveStrings(const char*)
{
    // Lists type and name, the table, then the SwitchNode's strings; the image names are not
    // included.
    Wm4::StringTree* pkTree = new Wm4::StringTree;
    pkTree->Append(Wm4::Format(&TYPE, GetName()));
    AppendTableStrings(pkTree, m_aakAngles, m_iCols, m_iRows);
    pkTree->Append(Wm4::SwitchNode::SaveStrings());
    return pkTree;
}

}
