#include "Wm4GLFunctions.h"

#include <cstring>

namespace Wm4
{

bool GLFunctions::HasExtension(const char* acName) const
{
    if (!acName || !*acName)
    {
        return false;
    }
    // Whole words only: "GL_ARB_vertex_program" must not match
    // "GL_ARB_vertex_program2".
    size_t uiLength = std::strlen(acName);
    size_t uiPos = 0;
    while ((uiPos = m_kExtensions.find(acName, uiPos)) != std::string::npos)
    {
        bool bStart = (uiPos == 0 || m_kExtensions[uiPos - 1] == ' ');
        size_t uiEnd = uiPos + uiLength;
        bool bEnd = (uiEnd == m_kExtensions.size() || m_kExtensions[uiEnd] == ' ');
        if (bStart && bEnd)
        {
            return true;
        }
        uiPos = uiEnd;
    }
    return false;
}

namespace
{

template <class T>
bool Resolve(const GLFunctions::Resolver& rkResolver, T& rpfFunction, const char* acName,
    const char* acAlternative = nullptr)
{
    void* pvAddress = rkResolver(acName);
    if (!pvAddress && acAlternative)
    {
        pvAddress = rkResolver(acAlternative);
    }
    rpfFunction = reinterpret_cast<T>(pvAddress);
    return pvAddress != nullptr;
}

}

void GLFunctions::Load(const Resolver& rkResolver)
{
    *this = GLFunctions();
    if (!rkResolver)
    {
        return;
    }

    // The extension list of a compatibility context: the single string, or
    // the indexed strings of OpenGL 3.0 and later.
    const char* acExtensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (acExtensions)
    {
        m_kExtensions = acExtensions;
    }
    else
    {
        PFNGLGETSTRINGIPROC pfGetStringi = nullptr;
        if (Resolve(rkResolver, pfGetStringi, "glGetStringi"))
        {
            GLint iCount = 0;
            glGetIntegerv(GL_NUM_EXTENSIONS, &iCount);
            for (GLint i = 0; i < iCount; i++)
            {
                const char* acName = reinterpret_cast<const char*>(pfGetStringi(GL_EXTENSIONS, i));
                if (acName)
                {
                    m_kExtensions += acName;
                    m_kExtensions += ' ';
                }
            }
        }
    }

    bool bOk = true;
    bOk &= Resolve(rkResolver, ActiveTexture, "glActiveTexture", "glActiveTextureARB");
    bOk &= Resolve(rkResolver, ClientActiveTexture, "glClientActiveTexture",
        "glClientActiveTextureARB");
    bOk &= Resolve(rkResolver, SecondaryColorPointer, "glSecondaryColorPointer",
        "glSecondaryColorPointerEXT");
    bOk &= Resolve(rkResolver, BlendColor, "glBlendColor", "glBlendColorEXT");
    bOk &= Resolve(rkResolver, GenBuffers, "glGenBuffers", "glGenBuffersARB");
    bOk &= Resolve(rkResolver, DeleteBuffers, "glDeleteBuffers", "glDeleteBuffersARB");
    bOk &= Resolve(rkResolver, BindBuffer, "glBindBuffer", "glBindBufferARB");
    bOk &= Resolve(rkResolver, BufferData, "glBufferData", "glBufferDataARB");
    bOk &= Resolve(rkResolver, BufferSubData, "glBufferSubData", "glBufferSubDataARB");
    Core15 = bOk;

    bOk = true;
    bOk &= Resolve(rkResolver, GenProgramsARB, "glGenProgramsARB");
    bOk &= Resolve(rkResolver, DeleteProgramsARB, "glDeleteProgramsARB");
    bOk &= Resolve(rkResolver, BindProgramARB, "glBindProgramARB");
    bOk &= Resolve(rkResolver, ProgramStringARB, "glProgramStringARB");
    bOk &= Resolve(rkResolver, ProgramLocalParameter4fvARB, "glProgramLocalParameter4fvARB");
    bOk &= Resolve(rkResolver, GetProgramivARB, "glGetProgramivARB");
    VertexProgram = Core15 && bOk && HasExtension("GL_ARB_vertex_program");
    FragmentProgram = Core15 && bOk && HasExtension("GL_ARB_fragment_program");

    bool bArb = HasExtension("GL_ARB_framebuffer_object");
    bool bExt = HasExtension("GL_EXT_framebuffer_object");
    bOk = true;
    if (bArb)
    {
        bOk &= Resolve(rkResolver, GenFramebuffers, "glGenFramebuffers");
        bOk &= Resolve(rkResolver, DeleteFramebuffers, "glDeleteFramebuffers");
        bOk &= Resolve(rkResolver, BindFramebuffer, "glBindFramebuffer");
        bOk &= Resolve(rkResolver, FramebufferTexture2D, "glFramebufferTexture2D");
        bOk &= Resolve(rkResolver, FramebufferRenderbuffer, "glFramebufferRenderbuffer");
        bOk &= Resolve(rkResolver, CheckFramebufferStatus, "glCheckFramebufferStatus");
        bOk &= Resolve(rkResolver, GenRenderbuffers, "glGenRenderbuffers");
        bOk &= Resolve(rkResolver, DeleteRenderbuffers, "glDeleteRenderbuffers");
        bOk &= Resolve(rkResolver, BindRenderbuffer, "glBindRenderbuffer");
        bOk &= Resolve(rkResolver, RenderbufferStorage, "glRenderbufferStorage");
        bOk &= Resolve(rkResolver, GenerateMipmap, "glGenerateMipmap");
        Framebuffer = Core15 && bOk;
        FramebufferMultisample = Framebuffer
            && Resolve(rkResolver, RenderbufferStorageMultisample,
                "glRenderbufferStorageMultisample")
            && Resolve(rkResolver, BlitFramebuffer, "glBlitFramebuffer");
    }
    else if (bExt)
    {
        bOk &= Resolve(rkResolver, GenFramebuffers, "glGenFramebuffersEXT");
        bOk &= Resolve(rkResolver, DeleteFramebuffers, "glDeleteFramebuffersEXT");
        bOk &= Resolve(rkResolver, BindFramebuffer, "glBindFramebufferEXT");
        bOk &= Resolve(rkResolver, FramebufferTexture2D, "glFramebufferTexture2DEXT");
        bOk &= Resolve(rkResolver, FramebufferRenderbuffer, "glFramebufferRenderbufferEXT");
        bOk &= Resolve(rkResolver, CheckFramebufferStatus, "glCheckFramebufferStatusEXT");
        bOk &= Resolve(rkResolver, GenRenderbuffers, "glGenRenderbuffersEXT");
        bOk &= Resolve(rkResolver, DeleteRenderbuffers, "glDeleteRenderbuffersEXT");
        bOk &= Resolve(rkResolver, BindRenderbuffer, "glBindRenderbufferEXT");
        bOk &= Resolve(rkResolver, RenderbufferStorage, "glRenderbufferStorageEXT");
        bOk &= Resolve(rkResolver, GenerateMipmap, "glGenerateMipmapEXT");
        Framebuffer = Core15 && bOk;
        FramebufferMultisample = Framebuffer
            && HasExtension("GL_EXT_framebuffer_multisample")
            && HasExtension("GL_EXT_framebuffer_blit")
            && Resolve(rkResolver, RenderbufferStorageMultisample,
                "glRenderbufferStorageMultisampleEXT")
            && Resolve(rkResolver, BlitFramebuffer, "glBlitFramebufferEXT");
    }
}

}
