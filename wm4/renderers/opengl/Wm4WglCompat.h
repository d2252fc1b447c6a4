// The Windows OpenGL names the render windows use, on Qt: the renderer is
// the Qt OpenGL renderer, and choosing a pixel format from a WGL attribute
// list answers a surface format (its number is the samples per pixel).
#pragma once

#include "Wm4QtGLRenderer.h"

#include <QSurfaceFormat>

namespace Wm4
{
using WglRenderer = QtGLRenderer;
}

// Attribute names and values of WGL_ARB_pixel_format and
// WGL_ARB_multisample.
enum
{
    WGL_DRAW_TO_WINDOW_ARB = 0x2001,
    WGL_ACCELERATION_ARB = 0x2003,
    WGL_SUPPORT_OPENGL_ARB = 0x2010,
    WGL_DOUBLE_BUFFER_ARB = 0x2011,
    WGL_PIXEL_TYPE_ARB = 0x2013,
    WGL_COLOR_BITS_ARB = 0x2014,
    WGL_RED_BITS_ARB = 0x2015,
    WGL_GREEN_BITS_ARB = 0x2017,
    WGL_BLUE_BITS_ARB = 0x2019,
    WGL_ALPHA_BITS_ARB = 0x201B,
    WGL_DEPTH_BITS_ARB = 0x2022,
    WGL_STENCIL_BITS_ARB = 0x2023,
    WGL_NO_ACCELERATION_ARB = 0x2025,
    WGL_GENERIC_ACCELERATION_ARB = 0x2026,
    WGL_FULL_ACCELERATION_ARB = 0x2027,
    WGL_TYPE_RGBA_ARB = 0x202B,
    WGL_SAMPLE_BUFFERS_ARB = 0x2041,
    WGL_SAMPLES_ARB = 0x2042
};

namespace Wm4
{

// The surface format an attribute list (name, value pairs ended by 0) asks
// for. False for a list that no OpenGL surface can meet (no OpenGL or
// window drawing, colour index pixels, more than 8 bits per colour channel,
// more than 32 depth or 8 stencil bits, negative values), an unknown name,
// or a list that is not ended within 64 pairs.
bool SurfaceFormatFromWglAttributes(const int* aiAttributes, QSurfaceFormat& rkFormat);

}

// Chooses a pixel format for the renderer given as the device context
// (a Wm4::QtGLRenderer*): on success writes at most uiMaxFormats formats
// (one here) and their count. A format is the samples per pixel to pass as
// the renderer's pixel format (0: none). A list that asks for more samples
// than the renderer's driver offers finds no format (count 0, true). False
// for missing arguments, an invalid renderer or a list no surface can meet.
bool GTwglChoosePixelFormatARB(void* pvDeviceContext, const int* aiAttributes,
    const float* afAttributes, unsigned int uiMaxFormats, int* aiFormats,
    unsigned int* puiFormatQuantity);
