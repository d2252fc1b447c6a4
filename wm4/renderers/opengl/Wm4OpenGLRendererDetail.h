// What the OpenGL renderer's source files and its frame buffers share: the
// device records of the loaded resources, the context scope and small
// helpers.
#pragma once

#include "Wm4Attributes.h"
#include "Wm4OpenGLRenderer.h"

namespace Wm4
{

// Clears the pending OpenGL errors. Bounded: a lost context can report an
// error on every call.
inline void DrainErrors()
{
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; i++)
    {
    }
}


// Device records of the resources.
class GLBufferID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    // Vertex buffers: the layout and count the copy was made with.
    Attributes Layout;
    int VertexQuantity = 0;
    // Index buffers: the count and the largest index.
    int IndexQuantity = 0;
    int MaxIndex = -1;
};

class GLTextureID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    GLenum Target = GL_TEXTURE_2D;
    bool Mipmapped = false;
    int Format = 0;
    int Width = 0;
    int Height = 0;
    int LockMode = -1;
};

class GLProgramID : public ResourceIdentifier
{
public:
    GLuint Name = 0;
    GLenum Target = 0;
};


template <class T>
T Pick(const T* akTable, int iQuantity, int iIndex, T kDefault)
{
    return (iIndex >= 0 && iIndex < iQuantity) ? akTable[iIndex] : kDefault;
}


// Makes the renderer's context current for the scope (and gives back what
// was current before).
class OpenGLRenderer::ContextScope
{
public:
    explicit ContextScope(OpenGLRenderer* pkRenderer)
        : m_pkRenderer(pkRenderer), m_pvToken(pkRenderer->PushContext())
    {
    }
    ~ContextScope() { m_pkRenderer->PopContext(m_pvToken); }

private:
    OpenGLRenderer* m_pkRenderer;
    void* m_pvToken;
};

}
