/*
 * Runs a hidden probe render window whose lifetime is shared by every copy of a
 * QRendererCapabilities through a shared pointer. Begin makes and initialises the window with a
 * fixed frame-buffer set-up, GetCapabilities reads the engine's static capability values and says
 * whether the probe succeeded, and End drops this object's share. The Probe record terminates and
 * deletes the window when its last owner goes, unless a parent widget deleted it first, which its
 * QPointer notices. The file also puts the library's resource folder of shader programs on the
 * codec's search list.
 */
#include "KxQRendererCapabilities.h"

#include "KxQShaderProgramCodec.h"
#include "KxQWindow.h"
#include "Wm4Renderer.h"

#include <QPointer>

namespace KxWm4
{

// The probe window, ended with its last owner (its renderer released
// first). A parent widget may delete the window earlier.
class QRendererCapabilities::Probe
{
public:
    explicit Probe(QWindow* pkWindow) : Window(pkWindow) {}
    ~Probe()
    {
        // The QPointer turns null when a parent widget has already deleted the window; terminating
        // or deleting it then would reach a freed object.
        if (Window)
        {
            // Terminate runs closeEvent without an event, so the renderer is released and
            // OnTerminate runs before the widget is deleted.
            Window->Terminate();
            delete Window.data();
        }
    }
    QPointer<QWindow> Window;
};

QRendererCapabilities::QRendererCapabilities() : m_bProbeOk(false)
{
}

QRendererCapabilities::~QRendererCapabilities()
{
    End();
}

QRendererCapabilities::QRendererCapabilities(const QRendererCapabilities& rkOther)
    : m_spkProbe(rkOther.m_spkProbe), m_bProbeOk(rkOther.m_bProbeOk)
{
}

QRendererCapabilities& QRendererCapabilities::operator=(const QRendererCapabilities& rkOther)
{
    if (this != &rkOther)
    {
        m_spkProbe = rkOther.m_spkProbe;
        m_bProbeOk = rkOther.m_bProbeOk;
    }
    return *this;
}

bool QRendererCapabilities::Begin(QWidget* pkParent, Qt::WindowFlags eFlags)
{
    // A probe whose window a parent took away counts as none here, so a new window is made and the
    // old record is replaced below.
    if (GetProbe())
    {
        return m_bProbeOk;
    }
    QWindow* pkWindow = new QWindow(pkParent, eFlags);
    // The record exists before Initialize, so End or the destructor also closes a window whose
    // initialisation failed.
    m_spkProbe = std::make_shared<Probe>(pkWindow);
    m_bProbeOk = pkWindow->Initialize(QStringLiteral("QRendererCapabilities"), 0, 0, 640, 480,
        Wm4::ColorRGBA::WHITE,
        QWindowContext(Wm4::FrameBuffer::FT_FORMAT_RGBA, Wm4::FrameBuffer::DT_DEPTH_24,
            Wm4::FrameBuffer::ST_STENCIL_8, Wm4::FrameBuffer::BT_BUFFERED_DOUBLE,
            Wm4::FrameBuffer::MT_SAMPLING_NONE));
    return m_bProbeOk;
}

bool QRendererCapabilities::GetCapabilities(Desc& rkDesc) const
{
    rkDesc.bTextureRectangle = Wm4::Renderer::IsTextureRectangleSupported();
    rkDesc.bPixelBufferObject = Wm4::Renderer::IsPixelBufferObjectSupported();
    rkDesc.bFrameBufferObject = Wm4::Renderer::IsFrameBufferObjectSupported();
    rkDesc.iMaxLights = Wm4::Renderer::GetMaxLights();
    rkDesc.iMaxColors = Wm4::Renderer::GetMaxColors();
    rkDesc.iMaxTCoords = Wm4::Renderer::GetMaxTCoords();
    rkDesc.iMaxVShaderImages = Wm4::Renderer::GetMaxVShaderImages();
    rkDesc.iMaxPShaderImages = Wm4::Renderer::GetMaxPShaderImages();
    rkDesc.iMaxStencilIndices = Wm4::Renderer::GetMaxStencilIndices();
    rkDesc.iMaxUserClipPlanes = Wm4::Renderer::GetMaxUserClipPlanes();
    rkDesc.iMaxMultiSampling = Wm4::Renderer::GetMaxMultiSampling();
    rkDesc.fMaxAnisotropy = Wm4::Renderer::GetMaxAnisotropy();
    rkDesc.iVertexShaderVersion = Wm4::Renderer::GetVertexShaderVersion();
    // The static values above are read whatever the probe's state; only the result tells whether
    // they came from a working probe.
    return GetProbe() && m_bProbeOk;
}

QWindow* QRendererCapabilities::GetProbe() const
{
    return m_spkProbe ? m_spkProbe->Window.data() : nullptr;
}

void QRendererCapabilities::End()
{
    // Only this object's share goes; the window closes when no copy still holds the same Probe.
    m_spkProbe.reset();
    m_bProbeOk = false;
}

// ---------------------------------------------------------------------------
// QRendererRC
// ---------------------------------------------------------------------------

namespace QRendererRC
{

const char* const Directory = ":/kxwm4qrenderer/wmsp";

void Initialize()
{
    QShaderProgramCodec::InsertDirectory(Directory);
}

void Terminate()
{
    QShaderProgramCodec::RemoveDirectory(Directory);
}

}

namespace
{

// Like every library that uses the shader-program codec, this one queues
// the codec's start and end with the engine when it is loaded.
const bool gs_bCodecRegistered =
    QShaderProgramCodec::RegisterInitialize() && QShaderProgramCodec::RegisterTerminate();

}

}
