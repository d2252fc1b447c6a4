// The renderer base: surface, scene drawing, cameras, render states,
// frame buffers and the list of live renderers.
#include "Wm4Renderer.h"

#include "Wm4AlphaState.h"
#include "Wm4CullState.h"
#include "Wm4Geometry.h"
#include "Wm4MaterialState.h"
#include "Wm4RendererMgr.h"
#include "Wm4VisibleSet.h"
#include "Wm4WireframeState.h"
#include "Wm4ZBufferState.h"

#include <algorithm>

namespace Wm4
{

// Capabilities start as false or zero; nothing in this file sets them.
bool Renderer::ms_bIsTextureRectangleSupported = false;
bool Renderer::ms_bIsPixelBufferObjectSupported = false;
bool Renderer::ms_bIsFrameBufferObjectSupported = false;
int Renderer::ms_iMaxLights = 0;
int Renderer::ms_iMaxColors = 0;
int Renderer::ms_iMaxTCoords = 0;
int Renderer::ms_iMaxVShaderImages = 0;
int Renderer::ms_iMaxPShaderImages = 0;
int Renderer::ms_iMaxStencilIndices = 0;
int Renderer::ms_iMaxUserClipPlanes = 0;
int Renderer::ms_iMaxMultiSampling = 0;
float Renderer::ms_fMaxAnisotropy = 0.0f;
int Renderer::ms_iVertexShaderVersion = 0;
int Renderer::ms_iPixelShaderVersion = 0;
bool Renderer::ms_bIsVertexProgramSupported = false;
bool Renderer::ms_bIsFragmentProgramSupported = false;

// Negative sizes are clamped to 0. The three matrices are built uninitialised and set to identity
// in the body.
Renderer::Renderer(FrameBuffer::FormatType eFormat, FrameBuffer::DepthType eDepth,
    FrameBuffer::StencilType eStencil, FrameBuffer::BufferingType eBuffering,
    FrameBuffer::MultisamplingType eMultisampling, int iWidth, int iHeight)
    : m_eFormat(eFormat), m_eDepth(eDepth), m_eStencil(eStencil), m_eBuffering(eBuffering),
      m_eMultisampling(eMultisampling), m_iWidth(iWidth > 0 ? iWidth : 0),
      m_iHeight(iHeight > 0 ? iHeight : 0), m_kClearColor(ColorRGBA::WHITE),
      m_kWorldMatrix(false), m_kViewMatrix(false), m_kProjectionMatrix(false),
      m_pkGeometry(nullptr), m_pkEffect(nullptr), m_iPass(-1), m_bColorWrite(true),
      m_pkActiveFrameBuffer(nullptr)
{
    m_kWorldMatrix.MakeIdentity();
    m_kViewMatrix.MakeIdentity();
    m_kProjectionMatrix.MakeIdentity();
    // Each slot starts at its GlobalState default, the same value the setters fall back to on
    // null.
    for (int i = 0; i < GlobalState::MAX_STATE_TYPE; i++)
    {
        m_aspkState[i] = GlobalState::GetDefault(i);
    }
    RendererMgr::Get().Insert(this);
}

Renderer::~Renderer()
{
    // Buffers are detached, not deleted. With m_pkRenderer null, a later Enable does nothing and
    // Destroy skips OnDestroyFrameBuffer, so their owners can still call FrameBuffer::Destroy.
    for (FrameBuffer* pkBuffer : m_kFrameBuffers)
    {
        pkBuffer->m_bEnabled = false;
        pkBuffer->m_pkRenderer = nullptr;
    }
    m_kFrameBuffers.clear();
    m_pkActiveFrameBuffer = nullptr;

    // Cameras lose their back pointer, so a later SetCamera on another renderer does not call
    // ForgetCamera on this one.
    for (Camera* pkCamera : m_kCameraUsers)
    {
        pkCamera->m_pkRenderer = nullptr;
    }
    m_kCameraUsers.clear();
    m_spkCamera = nullptr;
    m_spkProjector = nullptr;

    ReleaseAllResourceCopies();
    RendererMgr::Get().Remove(this);
}

void Renderer::Activate()
{
}

// While a frame buffer is active, the viewport and projection keep the target's size. The new
// surface size takes effect when OnDisableFrameBuffer recomputes them.
void Renderer::Resize(int iWidth, int iHeight)
{
    m_iWidth = iWidth > 0 ? iWidth : 0;
    m_iHeight = iHeight > 0 ? iHeight : 0;
    if (!m_pkActiveFrameBuffer)
    {
        OnViewportChange();
        OnFrustumChange();
    }
}

int Renderer::GetTargetWidth() const
{
    // The active frame buffer's texture size wins over the surface: an 800x600 renderer with a
    // 256x128 target enabled reports 256 here and 128 from GetTargetHeight.
    if (m_pkActiveFrameBuffer && m_pkActiveFrameBuffer->GetTarget()
        && m_pkActiveFrameBuffer->GetTarget()->GetImage())
    {
        return m_pkActiveFrameBuffer->GetTarget()->GetImage()->GetWidth();
    }
    return m_iWidth;
}

int Renderer::GetTargetHeight() const
{
    if (m_pkActiveFrameBuffer && m_pkActiveFrameBuffer->GetTarget()
        && m_pkActiveFrameBuffer->GetTarget()->GetImage())
    {
        return m_pkActiveFrameBuffer->GetTarget()->GetImage()->GetHeight();
    }
    return m_iHeight;
}

void Renderer::SetClearColor(const ColorRGBA& rkClearColor)
{
    m_kClearColor = rkClearColor;
}

bool Renderer::BeginScene()
{
    return true;
}

void Renderer::EndScene()
{
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

void Renderer::DrawScene(VisibleSet& rkVisibleSet)
{
    // The set is a flat list: an entry with a GlobalEffect opens a bracket, an entry with a null
    // Object closes one, and any other entry is drawn on its own.
    int iQuantity = rkVisibleSet.GetQuantity();
    VisibleObject* akVisible = rkVisibleSet.GetVisible();
    for (int i = 0; i < iQuantity; i++)
    {
        VisibleObject& rkEntry = akVisible[i];
        if (!rkEntry.Object)
        {
            // The end of a bracket whose start was not seen.
            continue;
        }
        if (!rkEntry.GlobalEffect)
        {
            Geometry* pkGeometry = DynamicCast<Geometry>(rkEntry.Object);
            if (pkGeometry)
            {
                Draw(pkGeometry);
            }
            continue;
        }

        // A bracket: find its end (or the end of the set).
        int iDepth = 1;
        // Depth counting pairs the markers. For [A(E1), g1, B(E2), g2, end, g3, end] with i = 0: j
        // = 2 gives depth 2, j = 4 gives 1, and j = 6 gives 0 and stops, so E1 draws entries 1..5,
        // nested bracket included. Without an end marker, j reaches iQuantity.
        int j = i + 1;
        for (; j < iQuantity; j++)
        {
            if (!akVisible[j].Object)
            {
                if (--iDepth == 0)
                {
                    break;
                }
            }
            else if (akVisible[j].GlobalEffect)
            {
                iDepth++;
            }
        }
        rkEntry.GlobalEffect->Draw(this, rkEntry.Object, i + 1, j - 1, akVisible);
        // i = j lands on the end marker and the loop's increment steps past it; with no end marker
        // the loop stops.
        i = j;
    }
}

void Renderer::Draw(Geometry* pkGeometry)
{
    if (!pkGeometry || !pkGeometry->VBuffer || !pkGeometry->IBuffer)
    {
        return;
    }

    // Effects may draw other geometry while this one is being drawn.
    Geometry* pkSavedGeometry = m_pkGeometry;
    Effect* pkSavedEffect = m_pkEffect;
    int iSavedPass = m_iPass;

    m_pkGeometry = pkGeometry;
    LoadResources(pkGeometry);
    SetGlobalState(pkGeometry->States);
    SetWorldTransformation();

    // With no effects, the geometry is drawn once with m_pkEffect null and pass 0. In the DL_EARLY
    // layer colour writes are off, so it only fills depth, and afterwards colour writing returns
    // to its previous value, not to true.
    int iEffectQuantity = pkGeometry->GetEffectQuantity();
    if (iEffectQuantity == 0)
    {
        bool bDepthOnly = (pkGeometry->GetInheritedDrawLayer() == Spatial::DL_EARLY);
        bool bSavedColorWrite = m_bColorWrite;
        if (bDepthOnly)
        {
            SetColorWrite(false);
        }
        m_pkEffect = nullptr;
        m_iPass = 0;
        DrawElements();
        if (bDepthOnly)
        {
            SetColorWrite(bSavedColorWrite);
        }
    }
    else
    {
        // bPrimaryEffect is true only for the first non-null effect, since ApplyEffect clears it.
        bool bPrimaryEffect = true;
        for (int i = 0; i < iEffectQuantity; i++)
        {
            Effect* pkEffect = pkGeometry->GetEffect(i);
            if (pkEffect)
            {
                ApplyEffect(pkEffect, bPrimaryEffect);
            }
        }
    }

    // The world matrix goes back to identity and every state slot to its default.
    RestoreWorldTransformation();
    RestoreGlobalState(pkGeometry->States);

    m_pkGeometry = pkSavedGeometry;
    m_pkEffect = pkSavedEffect;
    m_iPass = iSavedPass;
}

// Each pass brackets one DrawElements with the effect's own state calls. For example, with effects
// E1 (2 passes) and E2 (1 pass), E1's passes 0 and 1 get true and E2's pass 0 gets false.
void Renderer::ApplyEffect(Effect* pkEffect, bool& rbPrimaryEffect)
{
    m_pkEffect = pkEffect;
    int iPassQuantity = pkEffect->GetPassQuantity();
    for (int iPass = 0; iPass < iPassQuantity; iPass++)
    {
        m_iPass = iPass;
        pkEffect->SetGlobalState(iPass, this, rbPrimaryEffect);
        DrawElements();
        pkEffect->RestoreGlobalState(iPass, this, rbPrimaryEffect);
    }
    // Afterwards no effect is current (pass -1), and every later effect on this geometry is not
    // primary.
    m_pkEffect = nullptr;
    m_iPass = -1;
    rbPrimaryEffect = false;
}

void Renderer::SetWorldTransformation()
{
    if (m_pkGeometry)
    {
        // Takes the homogeneous matrix of the geometry's world transform; with no geometry the
        // matrix is left as it is.
        m_pkGeometry->World.GetHomogeneous(m_kWorldMatrix);
    }
}

void Renderer::RestoreWorldTransformation()
{
    m_kWorldMatrix.MakeIdentity();
}

// ---------------------------------------------------------------------------
// Cameras
// ---------------------------------------------------------------------------

void Renderer::SetCamera(Camera* pkCamera)
{
    // A camera is tracked by one renderer at a time: moving it removes it from the old renderer's
    // set, so that renderer's destructor no longer clears its pointer. Null is allowed and gives
    // identity view and projection.
    if (pkCamera && pkCamera->m_pkRenderer != this)
    {
        if (pkCamera->m_pkRenderer)
        {
            pkCamera->m_pkRenderer->ForgetCamera(pkCamera);
        }
        pkCamera->m_pkRenderer = this;
        m_kCameraUsers.insert(pkCamera);
    }
    m_spkCamera = pkCamera;
    OnFrameChange();
    OnFrustumChange();
    OnViewportChange();
}

void Renderer::SetProjector(Camera* pkProjector)
{
    m_spkProjector = pkProjector;
}

void Renderer::ForgetCamera(Camera* pkCamera)
{
    m_kCameraUsers.erase(pkCamera);
}

void Renderer::OnFrameChange()
{
    if (m_spkCamera)
    {
        m_spkCamera->GetViewMatrix(m_kViewMatrix);
    }
    else
    {
        m_kViewMatrix.MakeIdentity();
    }
}

void Renderer::OnFrustumChange()
{
    if (m_spkCamera)
    {
        // The projection uses the target size, so an enabled frame buffer gets a projection for
        // the texture's aspect.
        m_spkCamera->GetProjectionMatrix(GetTargetWidth(), GetTargetHeight(),
            m_kProjectionMatrix);
    }
    else
    {
        m_kProjectionMatrix.MakeIdentity();
    }
}

void Renderer::OnViewportChange()
{
}

// ---------------------------------------------------------------------------
// Render states
// ---------------------------------------------------------------------------

void Renderer::SetAlphaState(AlphaState* pkState)
{
    // Null selects the default. Since each setter stores only its own type or that default, the
    // getters' StaticCast matches the slot.
    m_aspkState[GlobalState::ALPHA] =
        pkState ? (GlobalState*)pkState : GlobalState::GetDefault(GlobalState::ALPHA);
}

void Renderer::SetCullState(CullState* pkState)
{
    m_aspkState[GlobalState::CULL] =
        pkState ? (GlobalState*)pkState : GlobalState::GetDefault(GlobalState::CULL);
}

void Renderer::SetMaterialState(MaterialState* pkState)
{
    m_aspkState[GlobalState::MATERIAL] =
        pkState ? (GlobalState*)pkState : GlobalState::GetDefault(GlobalState::MATERIAL);
}

void Renderer::SetWireframeState(WireframeState* pkState)
{
    m_aspkState[GlobalState::WIREFRAME] =
        pkState ? (GlobalState*)pkState : GlobalState::GetDefault(GlobalState::WIREFRAME);
}

void Renderer::SetZBufferState(ZBufferState* pkState)
{
    m_aspkState[GlobalState::ZBUFFER] =
        pkState ? (GlobalState*)pkState : GlobalState::GetDefault(GlobalState::ZBUFFER);
}

AlphaState* Renderer::GetAlphaState() const
{
    return StaticCast<AlphaState>(m_aspkState[GlobalState::ALPHA].Get());
}

CullState* Renderer::GetCullState() const
{
    return StaticCast<CullState>(m_aspkState[GlobalState::CULL].Get());
}

MaterialState* Renderer::GetMaterialState() const
{
    return StaticCast<MaterialState>(m_aspkState[GlobalState::MATERIAL].Get());
}

WireframeState* Renderer::GetWireframeState() const
{
    return StaticCast<WireframeState>(m_aspkState[GlobalState::WIREFRAME].Get());
}

ZBufferState* Renderer::GetZBufferState() const
{
    return StaticCast<ZBufferState>(m_aspkState[GlobalState::ZBUFFER].Get());
}

void Renderer::SetGlobalState(GlobalStatePtr* aspkState)
{
    // A null array resets every slot to its default. DynamicCast turns a missing or wrongly typed
    // entry into null, which the setters also map to the default.
    if (!aspkState)
    {
        RestoreGlobalState(nullptr);
        return;
    }
    SetAlphaState(DynamicCast<AlphaState>(aspkState[GlobalState::ALPHA].Get()));
    SetCullState(DynamicCast<CullState>(aspkState[GlobalState::CULL].Get()));
    SetMaterialState(DynamicCast<MaterialState>(aspkState[GlobalState::MATERIAL].Get()));
    SetWireframeState(DynamicCast<WireframeState>(aspkState[GlobalState::WIREFRAME].Get()));
    SetZBufferState(DynamicCast<ZBufferState>(aspkState[GlobalState::ZBUFFER].Get()));
}

// The argument is not used: all five slots go back to their defaults.
void Renderer::RestoreGlobalState(GlobalStatePtr*)
{
    SetAlphaState(nullptr);
    SetCullState(nullptr);
    SetMaterialState(nullptr);
    SetWireframeState(nullptr);
    SetZBufferState(nullptr);
}

void Renderer::SetColorWrite(bool bEnabled)
{
    m_bColorWrite = bEnabled;
}

// ---------------------------------------------------------------------------
// Frame buffers
// ---------------------------------------------------------------------------

FrameBuffer* Renderer::OnCreateFrameBuffer(FrameBuffer::FormatType, FrameBuffer::DepthType,
    FrameBuffer::StencilType, FrameBuffer::BufferingType, FrameBuffer::MultisamplingType,
    Texture*, bool)
{
    // The base renderer makes no buffers, so FrameBuffer::Create returns null for it.
    return nullptr;
}

void Renderer::OnEnableFrameBuffer(FrameBuffer* pkBuffer)
{
    // The viewport and projection are recomputed for the target's size, which GetTargetWidth and
    // GetTargetHeight now report.
    m_pkActiveFrameBuffer = pkBuffer;
    OnViewportChange();
    OnFrustumChange();
}

void Renderer::OnDisableFrameBuffer(FrameBuffer* pkBuffer)
{
    // Only the active buffer is cleared. Disabling another one leaves the active target in place
    // but still recomputes viewport and projection.
    if (m_pkActiveFrameBuffer == pkBuffer)
    {
        m_pkActiveFrameBuffer = nullptr;
    }
    OnViewportChange();
    OnFrustumChange();
}

void Renderer::OnDestroyFrameBuffer(FrameBuffer* pkBuffer)
{
    // A buffer that is still active is disabled first. Erase-remove then drops every copy of the
    // pointer from the list; an unlisted pointer changes nothing.
    if (m_pkActiveFrameBuffer == pkBuffer)
    {
        OnDisableFrameBuffer(pkBuffer);
    }
    m_kFrameBuffers.erase(std::remove(m_kFrameBuffers.begin(), m_kFrameBuffers.end(), pkBuffer),
        m_kFrameBuffers.end());
}

// ---------------------------------------------------------------------------
// RendererMgr
// ---------------------------------------------------------------------------

RendererMgr& RendererMgr::Get()
{
    // Never destroyed, so renderers that outlive static destruction can
    // still unregister.
    static RendererMgr* s_pkManager = new RendererMgr;
    return *s_pkManager;
}

bool RendererMgr::Contains(const Renderer* pkRenderer) const
{
    // Linear search over the registered renderers.
    return std::find(m_kRenderers.begin(), m_kRenderers.end(), pkRenderer) != m_kRenderers.end();
}

void RendererMgr::Insert(Renderer* pkRenderer)
{
    // Null and already-registered renderers are ignored, so each renderer appears once.
    if (pkRenderer && !Contains(pkRenderer))
    {
        m_kRenderers.push_back(pkRenderer);
    }
}

void RendererMgr::Remove(Renderer* pkRenderer)
{
    // Removing a renderer that is not registered does nothing.
    m_kRenderers.erase(std::remove(m_kRenderers.begin(), m_kRenderers.end(), pkRenderer),
        m_kRenderers.end());
}

}
