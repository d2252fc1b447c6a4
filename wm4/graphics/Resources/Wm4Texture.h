// A texture: an image with its sampling modes.
//
// Textures with a name are entered in a process-wide catalogue that effects
// use to find a texture by name. Entries are weak (the catalogue holds no
// reference); when two textures share a name, the newest wins.
#pragma once

#include "Wm4Bindable.h"
#include "Wm4ColorRGB.h"
#include "Wm4Image.h"
#include "Wm4Object.h"

#include <string>

namespace Wm4
{

class Texture : public Object, public Bindable
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Texture);

public:
    enum FilterType
    {
        NEAREST,          // nearest texel
        LINEAR,           // bilinear
        NEAREST_NEAREST,  // nearest texel, nearest mipmap
        NEAREST_LINEAR,   // nearest texel, linear between mipmaps
        LINEAR_NEAREST,   // bilinear, nearest mipmap
        LINEAR_LINEAR,    // bilinear, linear between mipmaps
        MAX_FILTER_TYPES
    };

    enum WrapType
    {
        CLAMP,
        REPEAT,
        MIRRORED_REPEAT,
        CLAMP_BORDER,
        CLAMP_EDGE,
        MAX_WRAP_TYPES
    };

    static const char* ms_aacFilterType[MAX_FILTER_TYPES];
    static const char* ms_aacWrapType[MAX_WRAP_TYPES];

    // Filter LINEAR, wrap CLAMP_EDGE on every axis, border black, no
    // anisotropy, not an off-screen target. A non-empty name enters the
    // catalogue.
    Texture(const std::string& rkName = std::string(), Image* pkImage = nullptr);
    virtual ~Texture();

    // Renames the texture and moves its catalogue entry.
    void SetName(const std::string& rkName);

    // Replaces the image; the renderer copies are released.
    void SetImage(Image* pkImage);
    Image* GetImage() const { return m_spkImage; }

    // Unknown values are ignored.
    void SetFilterType(FilterType eType);
    FilterType GetFilterType() const { return m_eFilterType; }

    // Per texture axis 0 (s), 1 (t) and 2 (r); other axes are ignored and
    // read as CLAMP_EDGE.
    void SetWrapType(int i, WrapType eType);
    WrapType GetWrapType(int i) const;

    void SetBorderColor(const ColorRGBA& rkColor) { m_kBorderColor = rkColor; }
    const ColorRGBA& GetBorderColor() const { return m_kBorderColor; }

    // 1 means no anisotropic filtering.
    void SetAnisotropyValue(float fValue) { m_fAnisotropy = fValue < 1.0f ? 1.0f : fValue; }
    float GetAnisotropyValue() const { return m_fAnisotropy; }

    // Marks a texture that a frame buffer renders into.
    void SetOffscreenTexture(bool bOffscreen) { m_bOffscreen = bOffscreen; }
    bool IsOffscreenTexture() const { return m_bOffscreen; }

    // The newest live texture of that name; null when none.
    static Texture* Find(const std::string& rkName);
    static int GetCatalogQuantity();

protected:
    void EnterCatalog();
    void LeaveCatalog();

    ImagePtr m_spkImage;
    // The name under which the texture is entered in the catalogue (empty
    // when it is not), kept apart from the object name so that a rename
    // through Object::SetName cannot leave a stale entry behind.
    std::string m_kCatalogName;
    FilterType m_eFilterType;
    WrapType m_aeWrapType[3];
    ColorRGBA m_kBorderColor;
    float m_fAnisotropy;
    bool m_bOffscreen;
};

typedef Pointer<Texture> TexturePtr;

WM4_REGISTER_STREAM(Texture);

}
