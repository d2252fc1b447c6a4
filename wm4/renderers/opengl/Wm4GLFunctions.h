// The OpenGL entry points beyond OpenGL 1.1 that the OpenGL renderer uses,
// resolved through the context's own look-up so that they belong to the
// context in use.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <functional>
#include <string>

namespace Wm4
{

class GLFunctions
{
public:
    // Address of a named entry point of the current context; null when the
    // context has none.
    typedef std::function<void*(const char*)> Resolver;

    GLFunctions() = default;

    // Resolves every entry point and reads the extension string of the
    // current context. The groups below are usable when their flag is set.
    void Load(const Resolver& rkResolver);

    bool HasExtension(const char* acName) const;

    // OpenGL 1.3 to 1.5 (multitexture, secondary colour, blend colour,
    // buffer objects).
    bool Core15 = false;
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC ClientActiveTexture = nullptr;
    PFNGLSECONDARYCOLORPOINTERPROC SecondaryColorPointer = nullptr;
    PFNGLBLENDCOLORPROC BlendColor = nullptr;
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;

    // GL_ARB_vertex_program and GL_ARB_fragment_program (the entry points
    // are shared).
    bool VertexProgram = false;
    bool FragmentProgram = false;
    PFNGLGENPROGRAMSARBPROC GenProgramsARB = nullptr;
    PFNGLDELETEPROGRAMSARBPROC DeleteProgramsARB = nullptr;
    PFNGLBINDPROGRAMARBPROC BindProgramARB = nullptr;
    PFNGLPROGRAMSTRINGARBPROC ProgramStringARB = nullptr;
    PFNGLPROGRAMLOCALPARAMETER4FVARBPROC ProgramLocalParameter4fvARB = nullptr;
    PFNGLGETPROGRAMIVARBPROC GetProgramivARB = nullptr;

    // Frame-buffer objects (GL_ARB_framebuffer_object, or the EXT
    // extensions), with multisampled render buffers and blits when
    // FramebufferMultisample is set.
    bool Framebuffer = false;
    bool FramebufferMultisample = false;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage = nullptr;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC RenderbufferStorageMultisample = nullptr;
    PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer = nullptr;
    PFNGLGENERATEMIPMAPPROC GenerateMipmap = nullptr;

private:
    std::string m_kExtensions;
};

}
