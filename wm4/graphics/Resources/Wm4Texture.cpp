/*
 * Pairs an image with sampling state and keeps named textures in a process-wide map from name to
 * texture. The constructor, SetName and Load enter a texture under its current object name; the
 * destructor, SetName and Load remove it, but only while the entry still points at that texture,
 * and Find drops entries whose texture was renamed since. Streaming writes the image as a link,
 * then the filter, wraps, border, anisotropy and flag; Load records the link and Link turns it
 * back into the image. DynamicTexture passes every stream call to Texture and adds nothing to the
 * layout.
 */
#include "Wm4Texture.h"

#include "Wm4DynamicTexture.h"
#include "Wm4StreamHelpers.h"
#include "Wm4StringTree.h"

#include <map>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Texture, Object);
WM4_IMPLEMENT_STREAM(Texture);
WM4_IMPLEMENT_DEFAULT_FACTORY(Texture);

// SaveStrings indexes this table by FilterType value, so its order must follow the enumeration.
const char* Texture::ms_aacFilterType[MAX_FILTER_TYPES] = {
    "NEAREST",
    "LINEAR",
    "NEAREST_NEAREST",
    "NEAREST_LINEAR",
    "LINEAR_NEAREST",
    "LINEAR_LINEAR"
};

// Indexed by WrapType value, in enumeration order.
const char* Texture::ms_aacWrapType[MAX_WRAP_TYPES] = {
    "CLAMP",
    "REPEAT",
    "MIRRORED_REPEAT",
    "CLAMP_BORDER",
    "CLAMP_EDGE"
};

namespace
{
// Never destroyed, so textures released during the process' static
// destruction still find it.
std::map<std::string, Texture*>& Catalog()
{
    static std::map<std::string, Texture*>* s_pkCatalog = new std::map<std::string, Texture*>;
    return *s_pkCatalog;
}
}

Texture::Texture(const std::string& rkName, Image* pkImage)
    : m_spkImage(pkImage), m_eFilterType(LINEAR), m_aeWrapType{CLAMP_EDGE, CLAMP_EDGE, CLAMP_EDGE},
      m_kBorderColor(0.0f, 0.0f, 0.0f, 0.0f), m_fAnisotropy(1.0f), m_bOffscreen(false)
{
    Object::SetName(rkName);
    EnterCatalog();
}

Texture::~Texture()
{
    LeaveCatalog();
    Release();
}

void Texture::EnterCatalog()
{
    // The name is remembered so that LeaveCatalog finds the entry even after m_kName changes; an
    // empty name enters nothing, and an existing entry of the same name is overwritten.
    m_kCatalogName = m_kName;
    if (!m_kCatalogName.empty())
    {
        Catalog()[m_kCatalogName] = this;
    }
}

void Texture::LeaveCatalog()
{
    std::map<std::string, Texture*>& rkCatalog = Catalog();
    std::map<std::string, Texture*>::iterator kIter = rkCatalog.find(m_kCatalogName);
    // The identity check keeps an older texture from removing a newer one: if A and then B are
    // named "wood", the entry points at B, and destroying A leaves it in place.
    if (kIter != rkCatalog.end() && kIter->second == this)
    {
        rkCatalog.erase(kIter);
    }
    m_kCatalogName.clear();
}

void Texture::SetName(const std::string& rkName)
{
    LeaveCatalog();
    // EnterCatalog reads m_kName, so it must run after the rename.
    Object::SetName(rkName);
    EnterCatalog();
}

Texture* Texture::Find(const std::string& rkName)
{
    if (rkName.empty())
    {
        return nullptr;
    }
    std::map<std::string, Texture*>& rkCatalog = Catalog();
    std::map<std::string, Texture*>::iterator kIter = rkCatalog.find(rkName);
    if (kIter == rkCatalog.end())
    {
        return nullptr;
    }
    // An entry renamed behind the catalogue's back (Object::SetName) is stale.
    if (kIter->second->GetName() != rkName)
    {
        rkCatalog.erase(kIter);
        return nullptr;
    }
    return kIter->second;
}

int Texture::GetCatalogQuantity()
{
    // The count includes entries left by renames through Object::SetName until Find removes them.
    return (int)Catalog().size();
}

void Texture::SetImage(Image* pkImage)
{
    Release();
    m_spkImage = pkImage;
}

void Texture::SetFilterType(FilterType eType)
{
    // The range check catches integers cast to FilterType; SaveStrings uses this value as an index
    // into the name table.
    if (eType >= 0 && eType < MAX_FILTER_TYPES)
    {
        m_eFilterType = eType;
    }
}

void Texture::SetWrapType(int i, WrapType eType)
{
    if (i >= 0 && i < 3 && eType >= 0 && eType < MAX_WRAP_TYPES)
    {
        m_aeWrapType[i] = eType;
    }
}

Texture::WrapType Texture::GetWrapType(int i) const
{
    return i >= 0 && i < 3 ? m_aeWrapType[i] : CLAMP_EDGE;
}

// ---------------------------------------------------------------------------
// Streaming: the Object part, image link, int32 filter, 3 int32 wraps,
// border colour (4 float32), anisotropy (float32), off-screen flag.
// ---------------------------------------------------------------------------

void Texture::Load(Stream& rkStream, Stream::Link* pkLink)
{
    // Leave under the old name first, since Object::Load can replace the name; the texture
    // re-enters at the end under the loaded name.
    LeaveCatalog();
    Object::Load(rkStream, pkLink);

    Object* pkImageID = nullptr;
    // The stored pointer is only an ID here; adding it to the link lets Link map it to the loaded
    // image, and without a link the image ends up null.
    rkStream.Read(pkImageID);
    if (pkLink)
    {
        pkLink->Add(pkImageID);
    }
    // ReadEnum gets the table size and a fallback, which keeps the value usable as an index into
    // the name tables.
    m_eFilterType = ReadEnum(rkStream, MAX_FILTER_TYPES, LINEAR);
    for (int i = 0; i < 3; i++)
    {
        m_aeWrapType[i] = ReadEnum(rkStream, MAX_WRAP_TYPES, CLAMP_EDGE);
    }
    rkStream.Read(m_kBorderColor);
    rkStream.Read(m_fAnisotropy);
    rkStream.Read(m_bOffscreen);
    EnterCatalog();
}

void Texture::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
    m_spkImage = pkLink ? rkStream.GetFromMap<Image>(pkLink->GetLinkID()) : nullptr;
}

bool Texture::Register(Stream& rkStream) const
{
    if (!Object::Register(rkStream))
    {
        return false;
    }
    if (m_spkImage)
    {
        m_spkImage->Register(rkStream);
    }
    return true;
}

void Texture::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_spkImage.Get());
    rkStream.Write((int)m_eFilterType);
    for (int i = 0; i < 3; i++)
    {
        rkStream.Write((int)m_aeWrapType[i]);
    }
    rkStream.Write(m_kBorderColor);
    rkStream.Write(m_fAnisotropy);
    rkStream.Write(m_bOffscreen);
}

int Texture::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // A link for the image, 4 ints for the filter and the three wraps, 5 floats for the four
    // border components and the anisotropy, and the flag.
    return Object::GetDiskUsed(rkVersion) + Stream::LINK_SIZE + 4 * Stream::INT_SIZE
        + 5 * Stream::FLOAT_SIZE + Stream::BOOL_SIZE;
}

StringTree* Texture::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Format("filter =", ms_aacFilterType[m_eFilterType]));
    pkTree->Append(Format("wrap s =", ms_aacWrapType[m_aeWrapType[0]]));
    pkTree->Append(Format("wrap t =", ms_aacWrapType[m_aeWrapType[1]]));
    pkTree->Append(Format("wrap r =", ms_aacWrapType[m_aeWrapType[2]]));
    pkTree->Append(Format("border color =", m_kBorderColor));
    pkTree->Append(Format("anisotropy =", m_fAnisotropy));
    pkTree->Append(Format("offscreen =", m_bOffscreen));
    pkTree->Append(Object::SaveStrings());
    if (m_spkImage)
    {
        pkTree->Append(m_spkImage->SaveStrings());
    }
    return pkTree;
}

// ---------------------------------------------------------------------------
// DynamicTexture
// ---------------------------------------------------------------------------

WM4_IMPLEMENT_RTTI(Wm4, DynamicTexture, Texture);
WM4_IMPLEMENT_STREAM(DynamicTexture);
WM4_IMPLEMENT_DEFAULT_FACTORY(DynamicTexture);

DynamicTexture::DynamicTexture(const std::string& rkName, Image* pkImage)
    : Texture(rkName, pkImage)
{
}

DynamicTexture::~DynamicTexture()
{
    Release();
}

// A dynamic texture has the same stored layout as a texture.
void DynamicTexture::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Texture::Load(rkStream, pkLink);
}

void DynamicTexture::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Texture::Link(rkStream, pkLink);
}

bool DynamicTexture::Register(Stream& rkStream) const
{
    return Texture::Register(rkStream);
}

void DynamicTexture::Save(Stream& rkStream) const
{
    Texture::Save(rkStream);
}

int DynamicTexture::GetDiskUsed(const StreamVersion& rkVersion) const
{
    return Texture::GetDiskUsed(rkVersion);
}

StringTree* DynamicTexture::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&TYPE, GetName()));
    pkTree->Append(Texture::SaveStrings());
    return pkTree;
}

}
