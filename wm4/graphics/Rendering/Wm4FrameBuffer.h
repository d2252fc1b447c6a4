// Off-screen render target drawing into a texture.
#pragma once

#include "Wm4Texture.h"

namespace Wm4
{

class Renderer;

class FrameBuffer
{
public:
    enum FormatType
    {
        FT_FORMAT_NONE,
        FT_FORMAT_RGB,
        FT_FORMAT_RGBA,
        FT_FORMAT_DEPTH,
        FT_QUANTITY
    };

    enum DepthType
    {
        DT_DEPTH_NONE,
        DT_DEPTH_16,
        DT_DEPTH_24,
        DT_DEPTH_32,
        DT_QUANTITY
    };

    enum StencilType
    {
        ST_STENCIL_NONE,
        ST_STENCIL_8,
        ST_QUANTITY
    };

    enum BufferingType
    {
        BT_BUFFERED_SINGLE,
        BT_BUFFERED_DOUBLE,
        BT_QUANTITY
    };

    enum MultisamplingType
    {
        MT_SAMPLING_NONE,
        MT_SAMPLING_2,
        MT_SAMPLING_4,
        MT_QUANTITY
    };

    // A target for the renderer over the texture (which needs an image that
    // gives its size); null when the renderer cannot make one or an argument
    // is out of range. With bCopyOnDisable, Disable also copies the target
    // into the texture's image.
    static FrameBuffer* Create(FormatType eFormat, DepthType eDepth, StencilType eStencil,
        BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
        Texture* pkTarget, bool bCopyOnDisable = false);
    // Null is ignored; an enabled target is disabled first.
    static void Destroy(FrameBuffer* pkBuffer);

    virtual ~FrameBuffer();

    FormatType GetFormatType() const { return m_eFormat; }
    DepthType GetDepthType() const { return m_eDepth; }
    StencilType GetStencilType() const { return m_eStencil; }
    BufferingType GetBufferingType() const { return m_eBuffering; }
    MultisamplingType GetMultisamplingType() const { return m_eMultisampling; }
    Renderer* GetRenderer() const { return m_pkRenderer; }
    Texture* GetTarget() const { return m_spkTarget; }
    bool GetCopyOnDisable() const { return m_bCopyOnDisable; }
    bool IsEnabled() const { return m_bEnabled; }

    // Makes the renderer draw into the target: the viewport becomes the
    // texture's size and the camera's projection is applied for it.
    virtual void Enable();
    // Draws into the renderer's own surface again.
    virtual void Disable();
    // Copies what was drawn into the texture's image (allocating its pixels
    // when it has none).
    virtual void CopyToTexture() = 0;

protected:
    friend class Renderer;

    FrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
        BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
        Texture* pkTarget, bool bCopyOnDisable);

    FormatType m_eFormat;
    DepthType m_eDepth;
    StencilType m_eStencil;
    BufferingType m_eBuffering;
    MultisamplingType m_eMultisampling;
    Renderer* m_pkRenderer;  // null once the renderer is gone
    TexturePtr m_spkTarget;
    bool m_bCopyOnDisable;
    bool m_bEnabled;
};

}
