// Whether this machine can run the product's renderer, and what its
// graphics driver offers: a hidden probe render window whose renderer
// records the engine's capability values when it is made.
#pragma once

#include <QWidget>

#include <memory>

namespace KxWm4
{

class QWindow;

class QRendererCapabilities
{
public:
    // The engine's capability values (Wm4::Renderer), in this order. A new
    // record says the three features are there and every number is 0.
    struct Desc
    {
        bool bTextureRectangle = true;
        bool bPixelBufferObject = true;
        bool bFrameBufferObject = true;
        int iMaxLights = 0;
        int iMaxColors = 0;
        int iMaxTCoords = 0;
        int iMaxVShaderImages = 0;
        int iMaxPShaderImages = 0;
        int iMaxStencilIndices = 0;
        int iMaxUserClipPlanes = 0;
        int iMaxMultiSampling = 0;
        float fMaxAnisotropy = 0.0f;
        int iVertexShaderVersion = 0;
    };

    QRendererCapabilities();
    // Ends a probe that is still open (when no copy shares it).
    ~QRendererCapabilities();
    // Both objects then share the same probe; it ends with its last owner
    // (or the first End of each).
    QRendererCapabilities(const QRendererCapabilities& rkOther);
    QRendererCapabilities& operator=(const QRendererCapabilities& rkOther);

    // Opens the hidden probe (title "QRendererCapabilities", 640 x 480 at
    // (0, 0), white, RGBA with 24-bit depth, 8-bit stencil, double
    // buffering, no multisampling); true when its renderer was made with
    // vertex and fragment programs. With a probe open already, that probe's
    // answer again (no new window).
    bool Begin(QWidget* pkParent, Qt::WindowFlags eFlags);
    // Fills every member from the engine's capability values: those of the
    // probe's renderer after a successful Begin. True only then; otherwise
    // the values are still filled (a failed probe leaves them cleared).
    bool GetCapabilities(Desc& rkDesc) const;
    // Closes the probe (its renderer is released) and forgets it; nothing
    // without one.
    void End();

    // Null without a probe (or when its parent widget took it away).
    QWindow* GetProbe() const;

private:
    class Probe;
    std::shared_ptr<Probe> m_spkProbe;
    bool m_bProbeOk;
};

// The library's shader programs, carried as Qt resources under
// ":/kxwm4qrenderer/wmsp", made visible to the engine's program loader.
namespace QRendererRC
{
// Registers the resource folder with the shader-program codec (once).
void Initialize();
// Removes it.
void Terminate();
// ":/kxwm4qrenderer/wmsp"
extern const char* const Directory;
}

}
