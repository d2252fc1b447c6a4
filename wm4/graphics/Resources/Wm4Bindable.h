// Resources that renderers copy to the graphics device (vertex and index
// buffers, textures, programs). A bindable keeps one record per renderer
// that holds a copy; Release drops the copy in every renderer.
#pragma once

#include <vector>

namespace Wm4
{

class Renderer;

// What a renderer keeps for one loaded resource; renderers derive from it.
class ResourceIdentifier
{
public:
    virtual ~ResourceIdentifier() {}
};

class Bindable
{
public:
    Bindable();
    // A copy shares no renderer copy with its source.
    Bindable(const Bindable&);
    Bindable& operator=(const Bindable&);
    // Releases the copies in every renderer.
    virtual ~Bindable();

    // Number of renderers that hold a copy.
    int GetInfoQuantity() const { return (int)m_kInfo.size(); }
    Renderer* GetUser(int i) const;
    bool IsLoaded(const Renderer* pkUser) const { return GetIdentifier(pkUser) != nullptr; }
    // The renderer's record, null when it holds no copy.
    ResourceIdentifier* GetIdentifier(const Renderer* pkUser) const;

    // Every renderer drops its copy; the next use loads it again.
    void Release();

private:
    friend class Renderer;
    void OnLoad(Renderer* pkUser, ResourceIdentifier* pkID);
    void OnRelease(Renderer* pkUser);

    struct Info
    {
        Renderer* User;
        ResourceIdentifier* ID;
    };
    std::vector<Info> m_kInfo;
};

}
