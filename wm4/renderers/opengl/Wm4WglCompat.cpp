/*
 * Turns a WGL pixel-format attribute list into a Qt surface format and answers pixel-format choice
 * for a renderer with it. SurfaceFormatFromWglAttributes starts from the renderer's default
 * request and changes it pair by pair, rejecting any name or value it cannot meet.
 * GTwglChoosePixelFormatARB runs that conversion, then checks the requested samples against the
 * renderer's maximum. The single format it reports is a sample count, meant to be passed back as
 * the renderer's pixel format.
 */
#include "Wm4WglCompat.h"

namespace Wm4
{

bool SurfaceFormatFromWglAttributes(const int* aiAttributes, QSurfaceFormat& rkFormat)
{
    if (!aiAttributes)
    {
        return false;
    }
    // Base request: 8-bit RGBA colour, no depth, no stencil, single buffering, no samples; pairs
    // only change these.
    QSurfaceFormat kFormat = QtGLRenderer::GetSurfaceFormat(FrameBuffer::FT_FORMAT_RGBA,
        FrameBuffer::DT_DEPTH_NONE, FrameBuffer::ST_STENCIL_NONE,
        FrameBuffer::BT_BUFFERED_SINGLE, 0);
    bool bSampleBuffers = false;
    int iSamples = 0;
    const int iMaxPairs = 64;
    int iPair = 0;
    for (; iPair < iMaxPairs && aiAttributes[2 * iPair] != 0; iPair++)
    {
        int iName = aiAttributes[2 * iPair];
        int iValue = aiAttributes[2 * iPair + 1];
        // Negative values are rejected whatever the name, so the cases below only see zero or
        // more.
        if (iValue < 0)
        {
            return false;
        }
        switch (iName)
        {
        case WGL_SUPPORT_OPENGL_ARB:
        case WGL_DRAW_TO_WINDOW_ARB:
            if (iValue != 1)
            {
                return false;
            }
            break;
        case WGL_ACCELERATION_ARB:
            if (iValue != WGL_FULL_ACCELERATION_ARB && iValue != WGL_GENERIC_ACCELERATION_ARB
                && iValue != WGL_NO_ACCELERATION_ARB)
            {
                return false;
            }
            break;
        case WGL_PIXEL_TYPE_ARB:
            if (iValue != WGL_TYPE_RGBA_ARB)
            {
                return false;
            }
            break;
        case WGL_COLOR_BITS_ARB:
            if (iValue > 32)
            {
                return false;
            }
            break;
        case WGL_RED_BITS_ARB:
        case WGL_GREEN_BITS_ARB:
        case WGL_BLUE_BITS_ARB:
            if (iValue > 8)
            {
                return false;
            }
            break;
        case WGL_ALPHA_BITS_ARB:
            if (iValue > 8)
            {
                return false;
            }
            // Any positive alpha rounds up to 8: WGL_ALPHA_BITS_ARB 1 gives 8, and 0 clears the
            // default alpha.
            kFormat.setAlphaBufferSize(iValue > 0 ? 8 : 0);
            break;
        case WGL_DEPTH_BITS_ARB:
            if (iValue > 32)
            {
                return false;
            }
            kFormat.setDepthBufferSize(iValue);
            break;
        case WGL_STENCIL_BITS_ARB:
            if (iValue > 8)
            {
                return false;
            }
            kFormat.setStencilBufferSize(iValue);
            break;
        case WGL_DOUBLE_BUFFER_ARB:
            kFormat.setSwapBehavior(
                iValue ? QSurfaceFormat::DoubleBuffer : QSurfaceFormat::SingleBuffer);
            break;
        case WGL_SAMPLE_BUFFERS_ARB:
            // Samples count only together with sample buffers, applied after the loop so pair
            // order does not matter: WGL_SAMPLES_ARB 4 alone gives 0 samples.
            bSampleBuffers = (iValue != 0);
            break;
        case WGL_SAMPLES_ARB:
            iSamples = iValue;
            break;
        default:
            return false;
        }
    }
    // Reached only when all 64 pairs were non-zero, meaning the list has no terminating 0.
    if (iPair == iMaxPairs)
    {
        return false;
    }
    kFormat.setSamples(bSampleBuffers ? iSamples : 0);
    rkFormat = kFormat;
    return true;
}

}

bool GTwglChoosePixelFormatARB(void* pvDeviceContext, const int* aiAttributes, const float*,
    unsigned int uiMaxFormats, int* aiFormats, unsigned int* puiFormatQuantity)
{
    Wm4::QtGLRenderer* pkRenderer = static_cast<Wm4::QtGLRenderer*>(pvDeviceContext);
    if (!pkRenderer || !aiAttributes || !aiFormats || !puiFormatQuantity || uiMaxFormats == 0)
    {
        return false;
    }
    *puiFormatQuantity = 0;
    QSurfaceFormat kFormat;
    if (!pkRenderer->IsValid() || !Wm4::SurfaceFormatFromWglAttributes(aiAttributes, kFormat))
    {
        return false;
    }
    int iSamples = kFormat.samples() > 0 ? kFormat.samples() : 0;
    // Asking for 8 samples when the maximum is 4 succeeds with a count of 0.
    if (iSamples > pkRenderer->GetMaxSampleQuantity())
    {
        // The driver offers no such format.
        return true;
    }
    aiFormats[0] = iSamples;
    *puiFormatQuantity = 1;
    return true;
}
