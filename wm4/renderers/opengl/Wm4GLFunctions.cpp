/*
 * Fills a table of OpenGL entry points and capability flags for the current context, and answers
 * extension queries against the list it stores. Load first resets every member to its default,
 * then reads the extension names (one string, or the indexed names joined with spaces) and
 * resolves three groups of functions through the caller's resolver. Each group's flag is set only
 * when every name in the group resolved and any extension it depends on is listed. HasExtension
 * only finds names after Load has filled the list, and Load calls OpenGL directly, so a context
 * must be current.
 */
#include "Wm4GLFunctions.h"

#include <cstring>

namespace Wm4
{

// Returns false for a null or empty name. For example, with the list "GL_A2 GL_A" and the name
// "GL_A", the first match at 0 is followed by '2' and is skipped. The search resumes at 4 and
// matches at 6, which starts after a space and ends at the end of the string, so the result is
// true.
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

// Tries the primary name, then the alternative if one is given. The pointer is written even when
// both look-ups fail, so a missing function is left null. The result tells whether either name
// resolved.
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
    // A null resolver leaves every flag false, every pointer null and the extension list empty,
    // because of the reset above.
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
        // Each indexed name is followed by a space, so the joined list has a trailing space;
        // HasExtension's end test accepts a space after the last name.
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

    // Using &= rather than && calls every Resolve, even after a failure, so each pointer is still
    // tried. Core15 is true only if all nine resolved, under either their core names or their
    // suffixed names.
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
    // Both flags need Core15 and all six shared program functions, as well as their own listed
    // extension.
    VertexProgram = Core15 && bOk && HasExtension("GL_ARB_vertex_program");
    FragmentProgram = Core15 && bOk && HasExtension("GL_ARB_fragment_program");

    bool bArb = HasExtension("GL_ARB_framebuffer_object");
    bool bExt = HasExtension("GL_EXT_framebuffer_object");
    bOk = true;
    // When neither extension is listed, the frame-buffer flags and pointers keep their reset
    // values of false and null.
    if (bArb || bExt)
    {
        // The core names, or the extension's: the same entry points with
        // the suffix "EXT".
        const std::string kSuffix = bArb ? "" : "EXT";
        // The name is built as a temporary string whose c_str lives through the call. For example,
        // "glGenFramebuffers" plus "EXT" gives "glGenFramebuffersEXT".
        auto kResolve = [&](auto& rpfFunction, const char* acName) {
            return Resolve(rkResolver, rpfFunction, (acName + kSuffix).c_str());
        };
        bOk &= kResolve(GenFramebuffers, "glGenFramebuffers");
        bOk &= kResolve(DeleteFramebuffers, "glDeleteFramebuffers");
        bOk &= kResolve(BindFramebuffer, "glBindFramebuffer");
        bOk &= kResolve(FramebufferTexture2D, "glFramebufferTexture2D");
        bOk &= kResolve(FramebufferRenderbuffer, "glFramebufferRenderbuffer");
        bOk &= kResolve(CheckFramebufferStatus, "glCheckFramebufferStatus");
        bOk &= kResolve(GenRenderbuffers, "glGenRenderbuffers");
        bOk &= kResolve(DeleteRenderbuffers, "glDeleteRenderbuffers");
        bOk &= kResolve(BindRenderbuffer, "glBindRenderbuffer");
        bOk &= kResolve(RenderbufferStorage, "glRenderbufferStorage");
        bOk &= kResolve(GenerateMipmap, "glGenerateMipmap");
        Framebuffer = Core15 && bOk;
        // The extension brings multisampling and blits in extensions of
        // their own.
        FramebufferMultisample = Framebuffer
            && (bArb
                || (HasExtension("GL_EXT_framebuffer_multisample")
                    && HasExtension("GL_EXT_framebuffer_blit")))
            && kResolve(RenderbufferStorageMultisample, "glRenderbufferStorageMultisample")
            && kResolve(BlitFramebuffer, "glBlitFramebuffer");
    }
}

}
