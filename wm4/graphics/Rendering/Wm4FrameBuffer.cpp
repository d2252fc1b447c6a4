/*
 * Manages a render target's lifetime. Create checks its arguments, has the renderer build the
 * concrete buffer and registers it with that renderer. Enable and Disable switch the renderer's
 * output through its hooks. Destroy disables, unregisters and deletes. The renderer's destructor
 * nulls m_pkRenderer, after which these calls skip the renderer.
 */
#include "Wm4FrameBuffer.h"

#include "Wm4Renderer.h"

namespace Wm4
{

FrameBuffer::FrameBuffer(FormatType eFormat, DepthType eDepth, StencilType eStencil,
    BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
    Texture* pkTarget, bool bCopyOnDisable)
    : m_eFormat(eFormat), m_eDepth(eDepth), m_eStencil(eStencil), m_eBuffering(eBuffering),
      m_eMultisampling(eMultisampling), m_pkRenderer(pkRenderer), m_spkTarget(pkTarget),
      m_bCopyOnDisable(bCopyOnDisable), m_bEnabled(false)
{
}

FrameBuffer::~FrameBuffer()
{
}

FrameBuffer* FrameBuffer::Create(FormatType eFormat, DepthType eDepth, StencilType eStencil,
    BufferingType eBuffering, MultisamplingType eMultisampling, Renderer* pkRenderer,
    Texture* pkTarget, bool bCopyOnDisable)
{
    // Each enum must lie in [0, its _QUANTITY), and the texture needs an image with a positive
    // quantity. For example, DT_QUANTITY as eDepth returns null before the renderer is asked.
    if (!pkRenderer || !pkTarget || !pkTarget->GetImage()
        || pkTarget->GetImage()->GetQuantity() <= 0 || eFormat < 0 || eFormat >= FT_QUANTITY
        || eDepth < 0 || eDepth >= DT_QUANTITY || eStencil < 0 || eStencil >= ST_QUANTITY
        || eBuffering < 0 || eBuffering >= BT_QUANTITY || eMultisampling < 0
        || eMultisampling >= MT_QUANTITY)
    {
        return nullptr;
    }
    FrameBuffer* pkBuffer = pkRenderer->OnCreateFrameBuffer(eFormat, eDepth, eStencil,
        eBuffering, eMultisampling, pkTarget, bCopyOnDisable);
    if (pkBuffer)
    {
        // Registered so the renderer's destructor can detach the buffer.
        pkRenderer->m_kFrameBuffers.push_back(pkBuffer);
    }
    return pkBuffer;
}

void FrameBuffer::Destroy(FrameBuffer* pkBuffer)
{
    if (!pkBuffer)
    {
        return;
    }
    // Disabling first runs copy-on-disable and clears the renderer's active buffer before the
    // memory is freed.
    pkBuffer->Disable();
    if (pkBuffer->m_pkRenderer)
    {
        pkBuffer->m_pkRenderer->OnDestroyFrameBuffer(pkBuffer);
    }
    delete pkBuffer;
}

void FrameBuffer::Enable()
{
    if (!m_pkRenderer || m_bEnabled)
    {
        return;
    }
    m_bEnabled = true;
    m_pkRenderer->OnEnableFrameBuffer(this);
}

void FrameBuffer::Disable()
{
    if (!m_bEnabled)
    {
        return;
    }
    if (m_bCopyOnDisable)
    {
        // The copy runs while the target still holds the frame, before the renderer switches back
        // to its own surface.
        CopyToTexture();
    }
    m_bEnabled = false;
    if (m_pkRenderer)
    {
        m_pkRenderer->OnDisableFrameBuffer(this);
    }
}

}
