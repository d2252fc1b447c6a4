// The renderers that exist in the process, in creation order. Renderers
// register in their constructor and unregister in their destructor.
#pragma once

#include <vector>

namespace Wm4
{

class Renderer;

class RendererMgr
{
public:
    static RendererMgr& Get();

    const std::vector<Renderer*>& GetRenderers() const { return m_kRenderers; }
    int GetQuantity() const { return (int)m_kRenderers.size(); }
    bool Contains(const Renderer* pkRenderer) const;

private:
    friend class Renderer;
    RendererMgr() {}
    void Insert(Renderer* pkRenderer);
    void Remove(Renderer* pkRenderer);

    std::vector<Renderer*> m_kRenderers;
};

}
