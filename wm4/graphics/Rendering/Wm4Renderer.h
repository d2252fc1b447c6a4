// Abstract renderer. Concrete renderers (OpenGL, the null renderer of the
// tests) supply the device work through the protected hooks.
//
// Drawing one geometry (Draw): its gathered global states are applied, then
// each of its effects in attach order draws it, pass by pass (the effect's
// SetGlobalState / RestoreGlobalState around DrawElements); the first effect
// is the primary one. A geometry without effects is drawn once with the
// current state, or, on draw layer 2, into the depth buffer only.
#pragma once

#include "Wm4Camera.h"
#include "Wm4ColorRGB.h"
#include "Wm4FrameBuffer.h"
#include "Wm4GlobalState.h"
#include "Wm4Matrix4.h"

#include <map>
#include <set>
#include <vector>

namespace Wm4
{

class AlphaState;
class Bindable;
class CullState;
class Effect;
class Geometry;
class IndexBuffer;
class MaterialState;
class ResourceIdentifier;
class Spatial;
class Texture;
class VertexBuffer;
class VisibleSet;
class WireframeState;
class ZBufferState;

class Renderer
{
public:
    // Unregisters from RendererMgr, drops every renderer copy it holds and
    // forgets the cameras and frame buffers that refer to it.
    virtual ~Renderer();

    // Identity. The name selects program files ("ogl"); type 1 means
    // textures hold blue, green, red, alpha bytes.
    virtual const char* GetName() const = 0;
    virtual int GetType() const = 0;
    virtual char GetCommentCharacter() const = 0;

    // The frame-buffer request the renderer was made with.
    FrameBuffer::FormatType GetFormatType() const { return m_eFormat; }
    FrameBuffer::DepthType GetDepthType() const { return m_eDepth; }
    FrameBuffer::StencilType GetStencilType() const { return m_eStencil; }
    FrameBuffer::BufferingType GetBufferingType() const { return m_eBuffering; }
    FrameBuffer::MultisamplingType GetMultisamplingType() const { return m_eMultisampling; }

    // Makes the renderer's context current.
    virtual void Activate();

    // Size of the renderer's own surface.
    virtual void Resize(int iWidth, int iHeight);
    int GetWidth() const { return m_iWidth; }
    int GetHeight() const { return m_iHeight; }
    // Size of what is drawn into now: an enabled frame buffer's texture, or
    // the surface.
    int GetTargetWidth() const;
    int GetTargetHeight() const;
    FrameBuffer* GetActiveFrameBuffer() const { return m_pkActiveFrameBuffer; }

    virtual void SetClearColor(const ColorRGBA& rkClearColor);
    const ColorRGBA& GetClearColor() const { return m_kClearColor; }

    virtual void ClearBackBuffer() = 0;
    virtual void ClearZBuffer() = 0;
    virtual void ClearStencilBuffer() = 0;
    virtual void ClearBuffers() = 0;
    virtual bool BeginScene();
    virtual void EndScene();
    virtual void DisplayBackBuffer() = 0;

    // Draws a visible set in order (brackets of nodes with effects go to
    // that effect's Draw).
    void DrawScene(VisibleSet& rkVisibleSet);
    // Draws one geometry; works outside BeginScene / EndScene too (for
    // instance into a frame buffer).
    void Draw(Geometry* pkGeometry);
    // Text with the built-in bitmap font; (x, y) in pixels from the top left.
    virtual void Draw(int iX, int iY, const ColorRGBA& rkColor, const char* acText) = 0;

    // Cameras. The renderer holds a reference to both.
    void SetCamera(Camera* pkCamera);
    Camera* GetCamera() const { return m_spkCamera; }
    // Source of the projector values of shader programs.
    void SetProjector(Camera* pkProjector);
    Camera* GetProjector() const { return m_spkProjector; }
    // Matrices in the row-vector convention.
    const Matrix4f& GetWorldMatrix() const { return m_kWorldMatrix; }
    const Matrix4f& GetViewMatrix() const { return m_kViewMatrix; }
    const Matrix4f& GetProjectionMatrix() const { return m_kProjectionMatrix; }

    // The geometry, effect and pass being drawn (null and -1 outside Draw).
    Geometry* GetGeometry() const { return m_pkGeometry; }
    Effect* GetEffect() const { return m_pkEffect; }
    int GetPass() const { return m_iPass; }

    // Render states. Null selects the default state of the type.
    virtual void SetAlphaState(AlphaState* pkState);
    virtual void SetCullState(CullState* pkState);
    virtual void SetMaterialState(MaterialState* pkState);
    virtual void SetWireframeState(WireframeState* pkState);
    virtual void SetZBufferState(ZBufferState* pkState);
    AlphaState* GetAlphaState() const;
    CullState* GetCullState() const;
    MaterialState* GetMaterialState() const;
    WireframeState* GetWireframeState() const;
    ZBufferState* GetZBufferState() const;
    // Applies an array of MAX_STATE_TYPE states (null entries: defaults).
    void SetGlobalState(GlobalStatePtr* aspkState);
    void RestoreGlobalState(GlobalStatePtr* aspkState);
    // Colour writes on or off (depth-only drawing).
    virtual void SetColorWrite(bool bEnabled);
    bool GetColorWrite() const { return m_bColorWrite; }

    // Renderer copies of resources. Loading something already loaded does
    // nothing; false when the resource cannot be loaded (a texture without
    // image, for instance).
    bool LoadResource(Bindable* pkResource);
    void ReleaseResource(Bindable* pkResource);
    bool LoadVBuffer(VertexBuffer* pkVBuffer);
    void ReleaseVBuffer(VertexBuffer* pkVBuffer);
    bool LoadIBuffer(IndexBuffer* pkIBuffer);
    void ReleaseIBuffer(IndexBuffer* pkIBuffer);
    bool LoadTexture(Texture* pkTexture);
    void ReleaseTexture(Texture* pkTexture);
    // Buffers and effect resources of one geometry, or of every geometry
    // below a spatial object.
    void LoadResources(Geometry* pkGeometry);
    void ReleaseResources(Geometry* pkGeometry);
    void LoadAllResources(Spatial* pkScene);
    void ReleaseAllResources(Spatial* pkScene);
    // Number of resources this renderer holds a copy of.
    int GetResourceQuantity() const { return (int)m_kResources.size(); }

    // Texture locks, for dynamic textures only. Modes: 0 read, 1 write,
    // 2 read and write. The memory holds bytes-per-pixel * width * height
    // bytes of the texture's image format, bottom row first, unpadded, and
    // keeps its contents from one lock to the next. Null when the texture
    // is not dynamic, has no image, cannot be loaded, is already locked, or
    // the mode is unknown.
    enum
    {
        LOCK_READ_ONLY,
        LOCK_WRITE_ONLY,
        LOCK_READ_WRITE
    };
    unsigned char* Lock(Texture* pkTexture, int iMode);
    // Nothing for a texture that is not locked.
    void Unlock(Texture* pkTexture);
    bool IsLocked(const Texture* pkTexture) const;

    // Capabilities, recorded when a renderer is created.
    static bool ms_bIsTextureRectangleSupported;
    static bool ms_bIsPixelBufferObjectSupported;
    static bool ms_bIsFrameBufferObjectSupported;
    static int ms_iMaxLights;
    static int ms_iMaxColors;
    static int ms_iMaxTCoords;
    static int ms_iMaxVShaderImages;
    static int ms_iMaxPShaderImages;
    static int ms_iMaxStencilIndices;
    static int ms_iMaxUserClipPlanes;
    static int ms_iMaxMultiSampling;
    static float ms_fMaxAnisotropy;
    static int ms_iVertexShaderVersion;
    static int ms_iPixelShaderVersion;
    static bool ms_bIsVertexProgramSupported;
    static bool ms_bIsFragmentProgramSupported;

    static bool IsTextureRectangleSupported() { return ms_bIsTextureRectangleSupported; }
    static bool IsPixelBufferObjectSupported() { return ms_bIsPixelBufferObjectSupported; }
    static bool IsFrameBufferObjectSupported() { return ms_bIsFrameBufferObjectSupported; }
    static int GetMaxLights() { return ms_iMaxLights; }
    static int GetMaxColors() { return ms_iMaxColors; }
    static int GetMaxTCoords() { return ms_iMaxTCoords; }
    static int GetMaxVShaderImages() { return ms_iMaxVShaderImages; }
    static int GetMaxPShaderImages() { return ms_iMaxPShaderImages; }
    static int GetMaxStencilIndices() { return ms_iMaxStencilIndices; }
    static int GetMaxUserClipPlanes() { return ms_iMaxUserClipPlanes; }
    static int GetMaxMultiSampling() { return ms_iMaxMultiSampling; }
    static float GetMaxAnisotropy() { return ms_fMaxAnisotropy; }
    static int GetVertexShaderVersion() { return ms_iVertexShaderVersion; }
    static int GetPixelShaderVersion() { return ms_iPixelShaderVersion; }
    static bool IsVertexProgramSupported() { return ms_bIsVertexProgramSupported; }
    static bool IsFragmentProgramSupported() { return ms_bIsFragmentProgramSupported; }

protected:
    // Registers with RendererMgr.
    Renderer(FrameBuffer::FormatType eFormat, FrameBuffer::DepthType eDepth,
        FrameBuffer::StencilType eStencil, FrameBuffer::BufferingType eBuffering,
        FrameBuffer::MultisamplingType eMultisampling, int iWidth, int iHeight);

    // Camera changes (the renderer's camera, and the target size for
    // calibrated cameras). The base recomputes the matrices.
    friend class Camera;
    virtual void OnFrameChange();
    virtual void OnFrustumChange();
    virtual void OnViewportChange();
    void ForgetCamera(Camera* pkCamera);

    // Drawing hooks.
    virtual void SetWorldTransformation();
    virtual void RestoreWorldTransformation();
    // Runs the effect's passes over the current geometry; the primary flag
    // is cleared afterwards.
    virtual void ApplyEffect(Effect* pkEffect, bool& rbPrimaryEffect);
    // Draws the current geometry with the current state.
    virtual void DrawElements() = 0;

    // Device copies: a new record for the resource, null when it cannot be
    // made. Release frees what the record holds (the base deletes it).
    // Renderers must rely on the record alone when releasing: a resource
    // being destroyed may no longer be its most-derived type.
    virtual ResourceIdentifier* OnLoadResource(Bindable* pkResource) = 0;
    virtual void OnReleaseResource(ResourceIdentifier* pkID);
    virtual unsigned char* OnLockTexture(Texture* pkTexture, ResourceIdentifier* pkID,
        int iMode) = 0;
    virtual void OnUnlockTexture(Texture* pkTexture, ResourceIdentifier* pkID) = 0;

    // Frame buffers: a target of this renderer, null when it cannot make
    // one (the base cannot).
    friend class FrameBuffer;
    virtual FrameBuffer* OnCreateFrameBuffer(FrameBuffer::FormatType eFormat,
        FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
        FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
        Texture* pkTarget, bool bCopyOnDisable);
    void OnEnableFrameBuffer(FrameBuffer* pkBuffer);
    void OnDisableFrameBuffer(FrameBuffer* pkBuffer);
    void OnDestroyFrameBuffer(FrameBuffer* pkBuffer);

    // Drops every renderer copy (concrete renderers call it from their own
    // destructor, while their release hook still runs).
    void ReleaseAllResourceCopies();

    FrameBuffer::FormatType m_eFormat;
    FrameBuffer::DepthType m_eDepth;
    FrameBuffer::StencilType m_eStencil;
    FrameBuffer::BufferingType m_eBuffering;
    FrameBuffer::MultisamplingType m_eMultisampling;
    int m_iWidth, m_iHeight;
    ColorRGBA m_kClearColor;

    CameraPtr m_spkCamera;
    CameraPtr m_spkProjector;
    std::set<Camera*> m_kCameraUsers;
    Matrix4f m_kWorldMatrix, m_kViewMatrix, m_kProjectionMatrix;

    Geometry* m_pkGeometry;
    Effect* m_pkEffect;
    int m_iPass;
    GlobalStatePtr m_aspkState[GlobalState::MAX_STATE_TYPE];
    bool m_bColorWrite;

    std::set<Bindable*> m_kResources;
    std::map<const Bindable*, Texture*> m_kLocked;
    std::vector<FrameBuffer*> m_kFrameBuffers;
    FrameBuffer* m_pkActiveFrameBuffer;
};

}
