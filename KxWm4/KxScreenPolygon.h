// A textured rectangle drawn in screen space: the live video behind the
// scene (background) or an image in front of it (foreground). It places the
// rectangle on the render target from a fit mode, a position, a scale and a
// zoom, and offers writers that copy a camera frame (blue, green, red byte
// order) straight into its locked dynamic texture in the byte layout the
// renderer expects.
//
// Screen positions use the unit square of the screen camera, (0, 0) at the
// bottom left. The polygon is not an engine object: it carries its own
// reference count and is held through Wm4::Pointer.
#pragma once

#include "Wm4Effect.h"
#include "Wm4Image.h"
#include "Wm4Pointer.h"
#include "Wm4Texture.h"
#include "Wm4TriMesh.h"

namespace Wm4
{
class Renderer;
}

namespace KxWm4
{

class ScreenPolygon
{
public:
    enum SPType
    {
        SPT_BACKGROUND = 0,
        SPT_FOREGROUND = 1
    };

    // Byte layout of one texel of the locked dynamic texture.
    enum DTDeviceFormat
    {
        DTDF_RGB = 0,    // 3 bytes: red, green, blue
        DTDF_RGBA = 1,   // 4 bytes: red, green, blue, alpha
        DTDF_BGRA = 2,   // 4 bytes: blue, green, red, alpha ("dx9")
        DTDF_NONE = 3    // no renderer or no device layout; written as DTDF_RGB
    };

    // Device layout of each engine image format (Wm4::Image::FormatMode).
    static const DTDeviceFormat ms_aeDeviceFormats[Wm4::Image::IT_QUANTITY];

    // Builds the rectangle (4 vertices, or 9 when extended), its texture
    // (named textureName, or after the image when null; dynamic or not) and
    // its effect, then takes the renderer (which may be null). Any type
    // other than SPT_FOREGROUND builds a background.
    ScreenPolygon(Wm4::Renderer* pkRenderer, SPType eType, Wm4::Image* pkImage,
        const char* acTextureName, bool bDynamicTexture, bool bExtended);
    ~ScreenPolygon();

    // A copy shares the mesh, effect and texture with its source. It is a
    // new object for reference counting: it starts with no references, and
    // an assignment keeps the target's own count.
    ScreenPolygon(const ScreenPolygon& rkPolygon);
    ScreenPolygon& operator=(const ScreenPolygon& rkPolygon);

    // Reference counting; the polygon deletes itself when the count drops
    // to 0.
    void IncrementReferences() { m_iReferences++; }
    void DecrementReferences();
    int GetReferences() const { return m_iReferences; }

    // Draws the mesh with the renderer when enabled, placing it first when
    // dirty. Nothing without a renderer.
    void Draw();

    // Places the geometry for a target of iWidth x iHeight pixels and
    // clears the dirty flag. A target or texture without pixels leaves the
    // geometry as it is and the polygon dirty.
    void Update(int iWidth, int iHeight);

    // With true, places the geometry now for the renderer's size; with
    // false only marks it dirty.
    void Touch(bool bNow);

    // Depth of every vertex, used from the next Update.
    void SetDepth(float fDepth) { m_fDepth = fDepth; }
    float GetDepth() const { return m_fDepth; }

    Wm4::Image* GetImage() const;
    bool IsDTexture() const;
    DTDeviceFormat GetDTextureDeviceFormat() const { return m_eDeviceFormat; }
    Wm4::TriMesh* GetMesh() const { return m_spkMesh; }
    Wm4::Effect* GetEffect() const { return m_spkEffect; }
    Wm4::Texture* GetTexture() const { return m_spkTexture; }
    Wm4::Renderer* GetRenderer() const { return m_pkRenderer; }

    // Gives the texture a new image (its renderer copies are released) and
    // marks the polygon dirty.
    void SetImage(Wm4::Image* pkImage);

    // Renderer life cycle. Terminate releases the mesh's renderer resources
    // and forgets the renderer; the device format follows the renderer.
    void OnInitializeRenderer(Wm4::Renderer* pkRenderer);
    void OnTerminateRenderer();
    void OnResizeRenderer() { m_bDirty = true; }

    // With a renderer: makes its context current and releases (or loads)
    // every renderer resource of the mesh.
    void ReleaseAllResources();
    void LoadAllResources();

    // Locks the dynamic texture for writing; null when the lock fails (the
    // caller then skips the copy and does not unlock). The safe form makes
    // the context current and, when pixel-buffer objects are supported,
    // loads the texture into the renderer first.
    unsigned char* LockDTexture();
    unsigned char* LockDTextureSafe();
    void UnLockDTexture();

    // Frame writers. Each writes the whole locked texture aucDst (texture
    // width x height texels in the device layout) from a source frame whose
    // pixels hold blue, green, red (BGR: 3 bytes; BGRS: 4 bytes, the fourth
    // ignored; BGRA: 4 bytes with alpha). The fourth byte of a 4-byte texel
    // is left unchanged unless the source has alpha. The writers are false,
    // and write nothing, without source, destination or texture image, or
    // when the device layout needs more bytes per texel than the image has.
    //
    // Plain writers: the source has the texture's size, row for row. The
    // forms with the source size write nothing (false) when it differs.
    bool SetDeviceDataBGR(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataBGRS(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataBGRA(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataBGR(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;
    bool SetDeviceDataBGRS(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;
    bool SetDeviceDataBGRA(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;

    // The same with every row mirrored left to right.
    bool SetDeviceDataFlipBGR(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataFlipBGRS(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataFlipBGRA(const unsigned char* aucSrc, unsigned char* aucDst) const;
    bool SetDeviceDataFlipBGR(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;
    bool SetDeviceDataFlipBGRS(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;
    bool SetDeviceDataFlipBGRA(const unsigned char* aucSrc, int iSrcWidth, int iSrcHeight,
        unsigned char* aucDst) const;

    // Centred writers: a source of iSrcWidth x iSrcHeight pixels is cropped
    // around its centre when larger than the texture and centred in a black
    // frame when smaller (the colour bytes of uncovered texels become 0).
    // With bBorder, 4-byte texels and at least one free texel on every side
    // of the picture, the picture's outer rows and columns are repeated
    // once around it so that filtering at its edge does not blend in black.
    bool SetSubCenteredDeviceDataBGR(const unsigned char* aucSrc, int iSrcWidth,
        int iSrcHeight, unsigned char* aucDst) const;
    bool SetSubCenteredDeviceDataBGRS(const unsigned char* aucSrc, int iSrcWidth,
        int iSrcHeight, unsigned char* aucDst, bool bBorder) const;
    bool SetSubCenteredDeviceDataBGRA(const unsigned char* aucSrc, int iSrcWidth,
        int iSrcHeight, unsigned char* aucDst, bool bBorder) const;

    // Sets every byte of the locked texture (bytes per pixel of the image
    // format x pixel count) to 255; with an alpha below 255 and an RGBA8888
    // image, byte 3 of every texel becomes that alpha.
    bool ResetDeviceDataToWhite(unsigned char* aucDst, unsigned char ucAlpha) const;

    // Owner-set state (read at the next Update or Draw).
    bool m_bEnabled;
    float m_fAlpha;      // alpha of the vertex colours (foreground)
    int m_iFitMode;      // 0 stretch, 1 centre at the current scale, else keep
    float m_fX, m_fY;    // top-left corner in target pixels, y from the top
    float m_fScaleX, m_fScaleY;  // target pixels per texel
    float m_fZoom;       // magnification of the texture inside the rectangle
    bool m_bDirty;
    float m_fDepth;      // z of every vertex
    Wm4::TriMeshPtr m_spkMesh;
    Wm4::EffectPtr m_spkEffect;
    Wm4::TexturePtr m_spkTexture;
    DTDeviceFormat m_eDeviceFormat;
    bool m_bExtended;
    Wm4::Renderer* m_pkRenderer;  // not owned
    int m_iReferences;

protected:
    void SetRenderer(Wm4::Renderer* pkRenderer);

private:
    enum SourceKind
    {
        SK_BGR,
        SK_BGRS,
        SK_BGRA
    };

    bool WritePlain(SourceKind eKind, const unsigned char* aucSrc, unsigned char* aucDst,
        bool bMirror) const;
    bool WriteCentered(SourceKind eKind, const unsigned char* aucSrc, int iSrcWidth,
        int iSrcHeight, unsigned char* aucDst, bool bBorder) const;
    bool HasTextureSize(int iWidth, int iHeight) const;
};

typedef Wm4::Pointer<ScreenPolygon> ScreenPolygonPtr;

}
