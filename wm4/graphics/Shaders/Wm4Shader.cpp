/*
 * Holds one pass stage's program name, its texture slots and its name-keyed connections of
 * application arrays to the program's user constants. Textures are kept as parallel name and
 * pointer vectors indexed by slot, and setting a slot by name resolves through the texture
 * catalogue or by loading an image. The program is loaded lazily through the subclass's
 * LoadNamedProgram. Each load, release or connection change rebuilds the per-constant pointer
 * table in ApplyConnections, so GetUserConstantData only reads that table. Streaming stores the
 * name and slots, and textures are resolved in Link.
 */
#include "Wm4Shader.h"

#include "Wm4StringTree.h"

#include <cstdio>

namespace Wm4
{

WM4_IMPLEMENT_RTTI(Wm4, Shader, Object);
WM4_IMPLEMENT_STREAM(Shader);

// Shader is abstract: the stream creates its vertex and pixel kinds.
Object* Shader::Factory(Stream&)
{
    // A stream record of this exact type therefore yields no object.
    return nullptr;
}

namespace
{
// GetImageName returns this by reference for missing slots, so it must outlive every caller, which
// a namespace-scope object does.
const std::string s_kEmpty;
}

Shader::Shader()
{
}

Shader::Shader(const std::string& rkShaderName) : m_kShaderName(rkShaderName)
{
}

Shader::~Shader()
{
}

bool Shader::SetTexture(int i, const std::string& rkImageName)
{
    if (i < 0 || i >= MAX_TEXTURES)
    {
        return false;
    }
    // Both vectors grow together and so stay the same length; slots skipped over become empty, so
    // setting slot 3 on an empty list leaves slots 0 to 2 with no name and no texture.
    if (i >= (int)m_kTextures.size())
    {
        m_kTextures.resize(i + 1);
        m_kImageNames.resize(i + 1);
    }
    m_kImageNames[i] = rkImageName;
    // The old texture is dropped first so a failed resolve leaves the slot with the name and no
    // texture.
    m_kTextures[i] = nullptr;
    return ResolveName(i);
}

bool Shader::SetTexture(int i, Texture* pkTexture)
{
    if (i < 0 || i >= MAX_TEXTURES)
    {
        return false;
    }
    if (i >= (int)m_kTextures.size())
    {
        m_kTextures.resize(i + 1);
        m_kImageNames.resize(i + 1);
    }
    m_kTextures[i] = pkTexture;
    // Keeps the name in step with the object, so a later Link can resolve the slot by name when
    // the stream holds no texture for it.
    m_kImageNames[i] = pkTexture ? pkTexture->GetName() : std::string();
    return pkTexture != nullptr;
}

bool Shader::ResolveName(int i)
{
    const std::string& rkName = m_kImageNames[i];
    if (rkName.empty())
    {
        return false;
    }
    // The catalogue is tried first so slots naming the same image share one texture; only a miss
    // loads the image and makes a new texture under that name.
    Texture* pkTexture = Texture::Find(rkName);
    if (!pkTexture)
    {
        Image* pkImage = Image::Load(rkName);
        if (pkImage)
        {
            pkTexture = new Texture(rkName, pkImage);
        }
    }
    // When both lookups fail the slot gets null here, which also clears any texture Link left
    // unresolved.
    m_kTextures[i] = pkTexture;
    return pkTexture != nullptr;
}

Texture* Shader::GetTexture(int i) const
{
    return i >= 0 && i < (int)m_kTextures.size() ? m_kTextures[i].Get() : nullptr;
}

const std::string& Shader::GetImageName(int i) const
{
    return i >= 0 && i < (int)m_kImageNames.size() ? m_kImageNames[i] : s_kEmpty;
}

Program* Shader::LoadProgram()
{
    // A held program is reused; a failed load leaves it null, so each later call tries the load
    // again.
    if (!m_spkProgram)
    {
        m_spkProgram = LoadNamedProgram(m_kShaderName);
        // Runs even when the load failed, in which case it just empties the per-constant tables.
        ApplyConnections();
    }
    return m_spkProgram;
}

void Shader::ReleaseProgram()
{
    m_spkProgram = nullptr;
    // With no program ApplyConnections empties both tables, so GetUserConstantData returns null
    // until the next load.
    ApplyConnections();
}

bool Shader::ConnectConstant(const std::string& rkName, float* afData)
{
    if (rkName.empty())
    {
        return false;
    }
    bool bFound = false;
    for (size_t i = 0; i < m_kConnections.size(); i++)
    {
        // Names stay unique in the list: the existing entry is replaced, or removed for null data,
        // and the loop stops at once so the erase cannot disturb the iteration.
        if (m_kConnections[i].first == rkName)
        {
            if (afData)
            {
                m_kConnections[i].second = afData;
            }
            else
            {
                m_kConnections.erase(m_kConnections.begin() + i);
            }
            bFound = true;
            break;
        }
    }
    // Null data for an unknown name adds nothing; the call still returns true.
    if (!bFound && afData)
    {
        m_kConnections.emplace_back(rkName, afData);
    }
    // Rebuilds the pointer table at once so a loaded program reads the new connection on its next
    // draw.
    ApplyConnections();
    return true;
}

float* Shader::GetConnection(const std::string& rkName) const
{
    for (const std::pair<std::string, float*>& rkConnection : m_kConnections)
    {
        if (rkConnection.first == rkName)
        {
            return rkConnection.second;
        }
    }
    return nullptr;
}

void Shader::ApplyConnections()
{
    // Cleared first so a missing program leaves both tables empty.
    m_kUserData.clear();
    m_kDefaultData.clear();
    if (!m_spkProgram)
    {
        return;
    }

    const int iQuantity = m_spkProgram->GetUserConstantQuantity();
    // Sums 4 floats per register over all user constants; a 4-register matrix and a 1-register
    // vector need 16 + 4 = 20 zeros.
    size_t uiZeros = 0;
    for (int i = 0; i < iQuantity; i++)
    {
        uiZeros += 4 * (size_t)m_spkProgram->GetUserConstant(i)->GetRegisterQuantity();
    }
    // Sized fully before any pointer is taken, so the vector never reallocates under the pointers
    // stored below.
    m_kDefaultData.assign(uiZeros, 0.0f);

    size_t uiOffset = 0;
    m_kUserData.resize(iQuantity, nullptr);
    for (int i = 0; i < iQuantity; i++)
    {
        const UserConstant* pkConstant = m_spkProgram->GetUserConstant(i);
        float* afData = GetConnection(pkConstant->GetName());
        // Each unconnected constant gets its own slice of zeros; with the example above, the
        // matrix reads from offset 0 and the vector from offset 16.
        m_kUserData[i] = afData ? afData : m_kDefaultData.data() + uiOffset;
        uiOffset += 4 * (size_t)pkConstant->GetRegisterQuantity();
    }
}

Texture* Shader::GetSamplerTexture(int i, int& riUnit) const
{
    riUnit = -1;
    const SamplerInformation* pkSampler =
        m_spkProgram ? m_spkProgram->GetSamplerInformation(i) : nullptr;
    // Sampler i reads slot i, and the slot is consulted only when the program really has that
    // sampler.
    Texture* pkTexture = pkSampler ? GetTexture(i) : nullptr;
    if (pkTexture)
    {
        // The unit is set only when a texture is returned, so callers can test riUnit against -1.
        riUnit = pkSampler->GetTextureUnit();
    }
    return pkTexture;
}

float* Shader::GetUserConstantData(int i)
{
    return i >= 0 && i < (int)m_kUserData.size() ? m_kUserData[i] : nullptr;
}

// ---------------------------------------------------------------------------
// Streaming: the program name and the texture slots (name and texture).
// The program and the constant connections are not stored.
// ---------------------------------------------------------------------------

void Shader::Load(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Load(rkStream, pkLink);
    rkStream.Read(m_kShaderName);

    int iQuantity = 0;
    rkStream.ReadQuantity(iQuantity, Stream::INT_SIZE + Stream::LINK_SIZE);
    // A count over the slot limit marks the stream failed and loads no slots.
    if (iQuantity > MAX_TEXTURES)
    {
        rkStream.SetFailed();
        iQuantity = 0;
    }
    // Texture pointers stay null here; only the link IDs are passed on, for Link to turn into
    // objects.
    m_kImageNames.assign(iQuantity, std::string());
    m_kTextures.assign(iQuantity, TexturePtr());
    for (int i = 0; i < iQuantity; i++)
    {
        rkStream.Read(m_kImageNames[i]);
        Object* pkTextureID = nullptr;
        rkStream.Read(pkTextureID);
        if (pkLink)
        {
            pkLink->Add(pkTextureID);
        }
    }
}

void Shader::Link(Stream& rkStream, Stream::Link* pkLink)
{
    Object::Link(rkStream, pkLink);
    for (int i = 0; i < (int)m_kTextures.size(); i++)
    {
        // One GetLinkID call per slot, in slot order, which matches the order Load added the IDs.
        Object* pkTextureID = pkLink ? pkLink->GetLinkID() : nullptr;
        m_kTextures[i] = rkStream.GetFromMap<Texture>(pkTextureID);
        if (!m_kTextures[i])
        {
            // A slot whose texture is not in the stream falls back to its saved name.
            ResolveName(i);
        }
    }
}

bool Shader::Register(Stream& rkStream) const
{
    if (!Object::Register(rkStream))
    {
        return false;
    }
    for (const TexturePtr& rkTexture : m_kTextures)
    {
        if (rkTexture)
        {
            // Each held texture is registered so Save can write it as a link.
            rkTexture->Register(rkStream);
        }
    }
    return true;
}

void Shader::Save(Stream& rkStream) const
{
    Object::Save(rkStream);
    rkStream.Write(m_kShaderName);
    // Writes the count, then the name and texture link for each slot, which is the layout Load
    // reads back.
    rkStream.Write((int)m_kTextures.size());
    for (size_t i = 0; i < m_kTextures.size(); i++)
    {
        rkStream.Write(m_kImageNames[i]);
        rkStream.Write(m_kTextures[i].Get());
    }
}

int Shader::GetDiskUsed(const StreamVersion& rkVersion) const
{
    // Must agree with Save: the program name, the int count and, for each slot, a name and one
    // link.
    int iSize = Object::GetDiskUsed(rkVersion) + Stream::GetStringSize(m_kShaderName)
        + Stream::INT_SIZE;
    for (size_t i = 0; i < m_kTextures.size(); i++)
    {
        iSize += Stream::GetStringSize(m_kImageNames[i]) + Stream::LINK_SIZE;
    }
    return iSize;
}

StringTree* Shader::SaveStrings(const char*)
{
    StringTree* pkTree = new StringTree;
    pkTree->Append(Format(&GetType(), GetName()));
    pkTree->Append(Format("shader name =", m_kShaderName));
    pkTree->Append(Format("texture quantity =", (int)m_kTextures.size()));
    for (size_t i = 0; i < m_kTextures.size(); i++)
    {
        char acLabel[32];
        std::snprintf(acLabel, sizeof(acLabel), "texture[%d] =", (int)i);
        pkTree->Append(Format(acLabel, m_kImageNames[i]));
    }
    pkTree->Append(Object::SaveStrings());
    return pkTree;
}

}
