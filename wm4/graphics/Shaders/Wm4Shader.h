// One stage of a shader-effect pass: the name of its program, the textures
// its samplers read (texture i feeds the program's i-th sampler) and the
// application values connected to the program's user constants by name.
//
// Connections are recorded by name and applied whenever the program is
// (re)loaded, so they may be made before any renderer or program exists.
// A user constant without a connection reads zeros. Connected values are
// read, not copied: the renderer uses what they hold at each draw.
#pragma once

#include "Wm4Object.h"
#include "Wm4Program.h"
#include "Wm4Texture.h"

#include <string>
#include <utility>
#include <vector>

namespace Wm4
{

class Shader : public Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(Shader);

public:
    virtual ~Shader();

    enum
    {
        // Texture slots 0 .. MAX_TEXTURES - 1.
        MAX_TEXTURES = Program::MAX_TEXTURE_UNITS
    };

    const std::string& GetShaderName() const { return m_kShaderName; }

    // Textures. The list grows as slots are set.
    int GetTextureQuantity() const { return (int)m_kTextures.size(); }
    // By name: the catalogued texture of that name, else a new texture of
    // that name over Image::Load(name). An empty name empties the slot.
    // True when the slot now holds a texture; false for a slot index out of
    // range (nothing changes) or a name that gives no texture (the slot
    // keeps the name and no texture).
    bool SetTexture(int i, const std::string& rkImageName);
    // By object (null empties the slot); the slot's name becomes the
    // texture's name.
    bool SetTexture(int i, Texture* pkTexture);
    // Null for an empty slot or an index out of range.
    Texture* GetTexture(int i) const;
    // The name the slot was set with ("" for an empty slot or out of range).
    const std::string& GetImageName(int i) const;

    // The loaded program, null until LoadProgram succeeds.
    Program* GetProgram() const { return m_spkProgram; }
    // Loads the program (or takes the cached one) when none is held and
    // applies the connections to it; null when it cannot be loaded.
    Program* LoadProgram();
    // Forgets the program; the next LoadProgram loads it again.
    void ReleaseProgram();

    // Connects the named user constant to application values: 4 floats per
    // register of the constant, read at every draw. Null data removes the
    // connection. False only for an empty name.
    bool ConnectConstant(const std::string& rkName, float* afData);
    // The connected values of a name; null when not connected.
    float* GetConnection(const std::string& rkName) const;
    int GetConnectionQuantity() const { return (int)m_kConnections.size(); }

    // Sampler rule: the program's i-th sampler reads texture slot i on the
    // sampler's texture unit. Null when no program is loaded, the program
    // has no i-th sampler or the slot is empty; riUnit is -1 then.
    Texture* GetSamplerTexture(int i, int& riUnit) const;

    // Values of the program's i-th user constant: the connected values or
    // zeros (never null while the program is loaded). Null when no program
    // is loaded or i is out of range.
    float* GetUserConstantData(int i);

protected:
    // Stream construction.
    Shader();
    explicit Shader(const std::string& rkShaderName);

    // Loads this stage's program of the given name (vertex or pixel).
    virtual Program* LoadNamedProgram(const std::string& rkShaderName) = 0;

    void ApplyConnections();
    bool ResolveName(int i);

    std::string m_kShaderName;
    ProgramPtr m_spkProgram;
    std::vector<std::string> m_kImageNames;
    std::vector<TexturePtr> m_kTextures;

    // Name -> application values, in connection order.
    std::vector<std::pair<std::string, float*>> m_kConnections;
    // Per user constant of the loaded program: where its values are read.
    std::vector<float*> m_kUserData;
    // Zeros for user constants without a connection.
    std::vector<float> m_kDefaultData;
};

typedef Pointer<Shader> ShaderPtr;

}
