// The OpenGL renderer's device copies: loading, releasing and locking
// vertex and index buffers, textures and shader programs, and making
// frame buffers.
#include "Wm4OpenGLRenderer.h"

#include "Wm4DynamicTexture.h"
#include "Wm4GLFrameBuffer.h"
#include "Wm4IndexBuffer.h"
#include "Wm4OpenGLRendererDetail.h"
#include "Wm4PixelProgram.h"
#include "Wm4VertexBuffer.h"
#include "Wm4VertexProgram.h"

#include <algorithm>

namespace Wm4
{

namespace
{

// The upload parameters for one image format: the texture's internal storage, plus the layout and
// component type of the source pixels.
struct TextureFormat
{
    GLint Internal;
    GLenum Format;
    GLenum Type;
};

// By Image::FormatMode.
const TextureFormat gs_akTextureFormat[Image::IT_QUANTITY] = {
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},                        // IT_RGB888
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                      // IT_RGBA8888
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},  // IT_DEPTH16
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},    // IT_DEPTH24
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT},    // IT_DEPTH32
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},                        // IT_CUBE_RGB888
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},                      // IT_CUBE_RGBA8888
    {GL_RGB32F_ARB, GL_RGB, GL_FLOAT},                          // IT_RGB32F
    {GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT},                        // IT_RGBA32F
    {GL_RGB16F_ARB, GL_RGB, GL_HALF_FLOAT_ARB},                 // IT_RGB16F
    {GL_RGBA16F_ARB, GL_RGBA, GL_HALF_FLOAT_ARB},               // IT_RGBA16F
    {GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT},                      // IT_RGB16I
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},                    // IT_RGBA16I
    {GL_INTENSITY8, GL_LUMINANCE, GL_UNSIGNED_BYTE},            // IT_INTENSITY8I
    {GL_INTENSITY16, GL_LUMINANCE, GL_UNSIGNED_SHORT},          // IT_INTENSITY16I
    {GL_INTENSITY16F_ARB, GL_LUMINANCE, GL_HALF_FLOAT_ARB},     // IT_INTENSITY16F
    {GL_INTENSITY32F_ARB, GL_LUMINANCE, GL_FLOAT},              // IT_INTENSITY32F
};

// Indexed by the texture's filter type. The first two entries use no mipmaps; the rest sample
// mipmap levels.
const GLenum gs_aeMinFilter[Texture::MAX_FILTER_TYPES] = {
    GL_NEAREST,
    GL_LINEAR,
    GL_NEAREST_MIPMAP_NEAREST,
    GL_NEAREST_MIPMAP_LINEAR,
    GL_LINEAR_MIPMAP_NEAREST,
    GL_LINEAR_MIPMAP_LINEAR,
};

// Magnification never uses mipmaps, so each mipmapped filter magnifies with its base-level part.
// For example, index 4 (GL_LINEAR_MIPMAP_NEAREST when minifying) magnifies with GL_LINEAR.
const GLenum gs_aeMagFilter[Texture::MAX_FILTER_TYPES] = {
    GL_NEAREST, GL_LINEAR, GL_NEAREST, GL_NEAREST, GL_LINEAR, GL_LINEAR};

// Indexed by the texture's wrap type for each coordinate.
const GLenum gs_aeWrap[Texture::MAX_WRAP_TYPES] = {
    GL_CLAMP, GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_EDGE};

// Makes a buffer object and copies the bytes into it for drawing; false
// (and no object left) when OpenGL refuses.
bool CopyToBufferObject(const GLFunctions& rkGL, GLenum eTarget, GLsizeiptr iBytes,
    const void* pvData, GLuint& ruiName)
{
    rkGL.GenBuffers(1, &ruiName);
    rkGL.BindBuffer(eTarget, ruiName);
    rkGL.BufferData(eTarget, iBytes, pvData, GL_STATIC_DRAW);
    // Unbinding leaves the target free for the calls that follow.
    rkGL.BindBuffer(eTarget, 0);
    // Catches an error from any of the calls above, such as a BufferData that runs out of memory.
    // The object is then deleted.
    if (glGetError() != GL_NO_ERROR)
    {
        rkGL.DeleteBuffers(1, &ruiName);
        return false;
    }
    return true;
}

}

// ---------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------

ResourceIdentifier* OpenGLRenderer::OnLoadResource(Bindable* pkResource)
{
    // Picks the loader by the resource's type. An unknown kind, or an invalid renderer, gives no
    // device copy (nullptr).
    if (!m_bValid || !pkResource)
    {
        return nullptr;
    }
    // A load may be asked for while another context is current; the scope makes this renderer's
    // context current for it.
    ContextScope kContextScope(this);
    if (VertexBuffer* pkVBuffer = dynamic_cast<VertexBuffer*>(pkResource))
    {
        return LoadVertexBuffer(pkVBuffer);
    }
    if (IndexBuffer* pkIBuffer = dynamic_cast<IndexBuffer*>(pkResource))
    {
        return LoadIndexBuffer(pkIBuffer);
    }
    if (Texture* pkTexture = dynamic_cast<Texture*>(pkResource))
    {
        return LoadTextureImage(pkTexture);
    }
    if (Program* pkProgram = dynamic_cast<Program*>(pkResource))
    {
        return LoadProgram(pkProgram);
    }
    return nullptr;
}

ResourceIdentifier* OpenGLRenderer::LoadVertexBuffer(VertexBuffer* pkVBuffer)
{
    GLBufferID* pkID = new GLBufferID;
    // The layout and vertex count are kept with the copy, as the record's fields describe.
    pkID->Layout = pkVBuffer->GetAttributes();
    pkID->VertexQuantity = pkVBuffer->GetVertexQuantity();
    // The byte size is data quantity times sizeof(float): 100 vertices of 8 floats give 800
    // floats, which is 3200 bytes with 4-byte floats.
    if (!CopyToBufferObject(m_kGL, GL_ARRAY_BUFFER,
            (GLsizeiptr)(pkVBuffer->GetDataQuantity() * sizeof(float)), pkVBuffer->GetData(),
            pkID->Name))
    {
        delete pkID;
        return nullptr;
    }
    return pkID;
}

ResourceIdentifier* OpenGLRenderer::LoadIndexBuffer(IndexBuffer* pkIBuffer)
{
    GLBufferID* pkID = new GLBufferID;
    pkID->IndexQuantity = pkIBuffer->GetIndexQuantity();
    const int* aiIndex = pkIBuffer->GetData();
    // MaxIndex stays -1 for an empty buffer. The first negative index sets it to INT32_MAX and
    // stops the scan, so MaxIndex then exceeds any vertex count.
    for (int i = 0; i < pkID->IndexQuantity; i++)
    {
        if (aiIndex[i] < 0)
        {
            // Unusable: would be read as a huge unsigned index.
            pkID->MaxIndex = INT32_MAX;
            break;
        }
        pkID->MaxIndex = std::max(pkID->MaxIndex, aiIndex[i]);
    }
    // Indices are copied as ints: IndexQuantity * sizeof(int) bytes.
    if (!CopyToBufferObject(m_kGL, GL_ELEMENT_ARRAY_BUFFER,
            (GLsizeiptr)(pkID->IndexQuantity * sizeof(int)), aiIndex, pkID->Name))
    {
        delete pkID;
        return nullptr;
    }
    return pkID;
}

ResourceIdentifier* OpenGLRenderer::LoadTextureImage(Texture* pkTexture)
{
    Image* pkImage = pkTexture->GetImage();
    // An image that is missing or has no size gets no device copy.
    if (!pkImage || pkImage->GetWidth() <= 0 || pkImage->GetHeight() <= 0)
    {
        return nullptr;
    }
    GLTextureID* pkID = new GLTextureID;
    pkID->Format = pkImage->GetFormat();
    pkID->Width = pkImage->GetWidth();
    pkID->Height = pkImage->GetHeight();
    pkID->Target = pkImage->IsCubeImage() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    int iFilter = pkTexture->GetFilterType();
    // Mipmaps are made only for the mipmapped filter types (from NEAREST_NEAREST on), only when
    // GenerateMipmap was resolved, and never for depth images.
    pkID->Mipmapped = (iFilter >= Texture::NEAREST_NEAREST && m_kGL.GenerateMipmap != nullptr
        && !pkImage->IsDepthImage());
    // Example: a depth image with a NEAREST_LINEAR filter gets no mipmaps, so it filters with
    // NEAREST.
    if (!pkID->Mipmapped && iFilter >= Texture::NEAREST_NEAREST)
    {
        // Without mipmaps, the base level's filter.
        iFilter = (iFilter == Texture::NEAREST_NEAREST || iFilter == Texture::NEAREST_LINEAR)
            ? Texture::NEAREST
            : Texture::LINEAR;
    }

    glGenTextures(1, &pkID->Name);
    glBindTexture(pkID->Target, pkID->Name);
    // Pick gives GL_LINEAR for a filter type outside the table, and GL_CLAMP_TO_EDGE for an
    // unknown wrap type.
    glTexParameteri(pkID->Target, GL_TEXTURE_MIN_FILTER,
        Pick(gs_aeMinFilter, Texture::MAX_FILTER_TYPES, iFilter, (GLenum)GL_LINEAR));
    glTexParameteri(pkID->Target, GL_TEXTURE_MAG_FILTER,
        Pick(gs_aeMagFilter, Texture::MAX_FILTER_TYPES, iFilter, (GLenum)GL_LINEAR));
    glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_S,
        Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(0),
            (GLenum)GL_CLAMP_TO_EDGE));
    glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_T,
        Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(1),
            (GLenum)GL_CLAMP_TO_EDGE));
    // The third wrap coordinate applies only to cube maps.
    if (pkID->Target == GL_TEXTURE_CUBE_MAP)
    {
        glTexParameteri(pkID->Target, GL_TEXTURE_WRAP_R,
            Pick(gs_aeWrap, Texture::MAX_WRAP_TYPES, pkTexture->GetWrapType(2),
                (GLenum)GL_CLAMP_TO_EDGE));
    }
    // The border colour is passed as four floats.
    glTexParameterfv(pkID->Target, GL_TEXTURE_BORDER_COLOR,
        (const float*)pkTexture->GetBorderColor());
    // The anisotropy is capped at the driver's maximum: 16 asked with a maximum of 8 gives 8. It
    // is skipped when either value is 1 or less.
    if (m_fMaxAnisotropy > 1.0f && pkTexture->GetAnisotropyValue() > 1.0f)
    {
        glTexParameterf(pkID->Target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
            std::min(pkTexture->GetAnisotropyValue(), m_fMaxAnisotropy));
    }
    // Errors from the parameter calls above are discarded here, so only the upload and the unbind
    // decide whether the copy is kept.
    DrainErrors();
    UploadTextureImage(pkTexture, pkID);
    glBindTexture(pkID->Target, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteTextures(1, &pkID->Name);
        delete pkID;
        return nullptr;
    }
    return pkID;
}

void OpenGLRenderer::UploadTextureImage(Texture* pkTexture, ResourceIdentifier* pkResourceID)
{
    GLTextureID* pkID = static_cast<GLTextureID*>(pkResourceID);
    Image* pkImage = pkTexture->GetImage();
    const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
    const unsigned char* aucData = pkImage->GetData();
    // Cube images store their six faces one after another. Face i starts at i times the face size;
    // for example, 4-byte pixels at 64 x 64 give 16384 bytes per face. Null data allocates storage
    // with no contents.
    size_t uiFaceBytes = (size_t)pkImage->GetBytesPerPixel() * pkID->Width * pkID->Height;
    glBindTexture(pkID->Target, pkID->Name);
    if (pkID->Target == GL_TEXTURE_CUBE_MAP)
    {
        for (int iFace = 0; iFace < 6; iFace++)
        {
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + iFace, 0, rkFormat.Internal, pkID->Width,
                pkID->Height, 0, rkFormat.Format, rkFormat.Type,
                aucData ? aucData + iFace * uiFaceBytes : nullptr);
        }
    }
    else
    {
        glTexImage2D(GL_TEXTURE_2D, 0, rkFormat.Internal, pkID->Width, pkID->Height, 0,
            rkFormat.Format, rkFormat.Type, aucData);
    }
    if (pkID->Mipmapped)
    {
        // Mipmap levels are rebuilt from level 0 after every upload.
        m_kGL.GenerateMipmap(pkID->Target);
    }
}

ResourceIdentifier* OpenGLRenderer::LoadProgram(Program* pkProgram)
{
    GLenum eTarget = 0;
    // The target follows the program's kind. A missing ARB extension gives target 0, and so no
    // copy.
    if (DynamicCast<VertexProgram>(pkProgram))
    {
        eTarget = m_kGL.VertexProgram ? GL_VERTEX_PROGRAM_ARB : 0;
    }
    else if (DynamicCast<PixelProgram>(pkProgram))
    {
        eTarget = m_kGL.FragmentProgram ? GL_FRAGMENT_PROGRAM_ARB : 0;
    }
    const std::string& rkText = pkProgram->GetProgramText();
    if (!eTarget || rkText.empty())
    {
        return nullptr;
    }
    // A program the driver refused once is not compiled again on every
    // draw that asks for it.
    if (m_kFailedPrograms.count(pkProgram->GetID()) > 0)
    {
        return nullptr;
    }
    GLProgramID* pkID = new GLProgramID;
    pkID->Target = eTarget;
    // Clears older errors, so the check below reports only this program's compilation.
    DrainErrors();
    m_kGL.GenProgramsARB(1, &pkID->Name);
    m_kGL.BindProgramARB(eTarget, pkID->Name);
    m_kGL.ProgramStringARB(eTarget, GL_PROGRAM_FORMAT_ASCII_ARB, (GLsizei)rkText.size(),
        rkText.data());
    GLint iErrorPosition = -1;
    // The error position reads -1 when the driver accepts the program. Otherwise it holds the
    // offset of the first error.
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &iErrorPosition);
    bool bOk = (glGetError() == GL_NO_ERROR && iErrorPosition == -1);
    std::string kError;
    if (!bOk)
    {
        const GLubyte* aucError = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
        kError = aucError ? (const char*)aucError : "";
        if (kError.empty())
        {
            // When the driver gives no error text, the position is reported instead, for example
            // "error at position 57".
            kError = "error at position " + std::to_string(iErrorPosition);
        }
    }
    m_kGL.BindProgramARB(eTarget, 0);
    if (!bOk)
    {
        m_kGL.DeleteProgramsARB(1, &pkID->Name);
        delete pkID;
        DrainErrors();
        // Recording the ID makes later loads return before compiling. So the handler hears of each
        // refused program only once.
        m_kFailedPrograms.insert(pkProgram->GetID());
        if (m_kProgramErrorHandler)
        {
            m_kProgramErrorHandler(pkProgram->GetName().empty() ? pkProgram->GetFilename()
                : pkProgram->GetName(), kError);
        }
        return nullptr;
    }
    return pkID;
}

void OpenGLRenderer::OnReleaseResource(ResourceIdentifier* pkID)
{
    // Without the context nothing is deleted, since the objects went with it. The record itself is
    // not freed here.
    if (!m_bValid || !HasContext() || !pkID)
    {
        return;
    }
    ContextScope kContextScope(this);
    if (GLBufferID* pkBuffer = dynamic_cast<GLBufferID*>(pkID))
    {
        m_kGL.DeleteBuffers(1, &pkBuffer->Name);
    }
    else if (GLTextureID* pkTexture = dynamic_cast<GLTextureID*>(pkID))
    {
        glDeleteTextures(1, &pkTexture->Name);
    }
    else if (GLProgramID* pkProgram = dynamic_cast<GLProgramID*>(pkID))
    {
        m_kGL.DeleteProgramsARB(1, &pkProgram->Name);
    }
}

unsigned int OpenGLRenderer::GetTextureName(Texture* pkTexture) const
{
    // GetIdentifier(this) gives this renderer's record for the texture, if it has one.
    GLTextureID* pkID =
        pkTexture ? dynamic_cast<GLTextureID*>(pkTexture->GetIdentifier(this)) : nullptr;
    return pkID ? pkID->Name : 0;
}

unsigned char* OpenGLRenderer::OnLockTexture(Texture* pkTexture, ResourceIdentifier* pkResourceID,
    int iMode)
{
    GLTextureID* pkID = dynamic_cast<GLTextureID*>(pkResourceID);
    Image* pkImage = pkTexture->GetImage();
    // The lock is refused when the image's size or format no longer match the device copy.
    if (!m_bValid || !pkID || !pkImage || pkImage->GetWidth() != pkID->Width
        || pkImage->GetHeight() != pkID->Height || pkImage->GetFormat() != pkID->Format)
    {
        return nullptr;
    }
    // The image's own pixels are the lock memory, so they keep what was
    // written from one lock to the next.
    if (!pkImage->GetData() && !pkImage->AllocateData())
    {
        return nullptr;
    }
    // Read and read-write locks of an off-screen 2D texture first fetch what a frame buffer drew
    // into it. Other locks return the image memory as it is.
    if (iMode != LOCK_WRITE_ONLY && pkTexture->IsOffscreenTexture()
        && pkID->Target == GL_TEXTURE_2D)
    {
        // Drawn into by a frame buffer: read what was drawn.
        ContextScope kContextScope(this);
        const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
        glBindTexture(GL_TEXTURE_2D, pkID->Name);
        glGetTexImage(GL_TEXTURE_2D, 0, rkFormat.Format, rkFormat.Type, pkImage->GetData());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The lock mode is stored for OnUnlockTexture.
    pkID->LockMode = iMode;
    return pkImage->GetData();
}

void OpenGLRenderer::OnUnlockTexture(Texture* pkTexture, ResourceIdentifier* pkResourceID)
{
    GLTextureID* pkID = dynamic_cast<GLTextureID*>(pkResourceID);
    if (!pkID)
    {
        return;
    }
    // LockMode is reset to -1 before any early return, so an old mode never carries over to the
    // next unlock.
    int iMode = pkID->LockMode;
    pkID->LockMode = -1;
    // A read-only lock uploads nothing.
    if (!m_bValid || !HasContext() || iMode == LOCK_READ_ONLY || !pkTexture)
    {
        return;
    }
    Image* pkImage = pkTexture->GetImage();
    if (!pkImage || !pkImage->GetData() || pkImage->GetWidth() != pkID->Width
        || pkImage->GetHeight() != pkID->Height || pkImage->GetFormat() != pkID->Format)
    {
        return;
    }
    ContextScope kContextScope(this);
    const TextureFormat& rkFormat = gs_akTextureFormat[pkID->Format];
    glBindTexture(pkID->Target, pkID->Name);
    // A 2D texture has level 0 replaced in place, with mipmaps rebuilt. A cube map has all six
    // faces uploaded again.
    if (pkID->Target == GL_TEXTURE_2D)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pkID->Width, pkID->Height, rkFormat.Format,
            rkFormat.Type, pkImage->GetData());
        if (pkID->Mipmapped)
        {
            m_kGL.GenerateMipmap(GL_TEXTURE_2D);
        }
    }
    else
    {
        UploadTextureImage(pkTexture, pkID);
    }
    glBindTexture(pkID->Target, 0);
}

FrameBuffer* OpenGLRenderer::OnCreateFrameBuffer(FrameBuffer::FormatType eFormat,
    FrameBuffer::DepthType eDepth, FrameBuffer::StencilType eStencil,
    FrameBuffer::BufferingType eBuffering, FrameBuffer::MultisamplingType eMultisampling,
    Texture* pkTarget, bool bCopyOnDisable)
{
    // Frame buffers need framebuffer-object entry points; without them none is made.
    if (!m_bValid || !m_kGL.Framebuffer)
    {
        return nullptr;
    }
    ContextScope kContextScope(this);
    return GLFrameBuffer::Create(this, eFormat, eDepth, eStencil, eBuffering, eMultisampling,
        pkTarget, bCopyOnDisable);
}

}
