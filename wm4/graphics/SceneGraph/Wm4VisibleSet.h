// The objects a culling pass found visible, in drawing order.
#pragma once

#include <vector>

namespace Wm4
{

class Effect;
class Spatial;

// A geometry to draw has GlobalEffect null. A node with an effect of its
// own brackets what lies below it: an entry (node, effect) before and an
// entry (null, null) after.
class VisibleObject
{
public:
    Spatial* Object;
    Effect* GlobalEffect;

    bool IsDrawable() const { return Object && !GlobalEffect; }
};

class VisibleSet
{
public:
    // The arguments size the first allocation only (the set grows as
    // needed).
    VisibleSet(int iMaxQuantity = 0, int iGrowBy = 0);
    virtual ~VisibleSet();

    int GetQuantity() const { return (int)m_kVisible.size(); }
    bool IsEmpty() const { return m_kVisible.empty(); }
    // Null when the set is empty.
    VisibleObject* GetVisible() { return m_kVisible.empty() ? nullptr : m_kVisible.data(); }
    // i must be in range.
    VisibleObject& GetVisible(int i) { return m_kVisible[i]; }
    const VisibleObject& GetVisible(int i) const { return m_kVisible[i]; }

    void Insert(Spatial* pkObject, Effect* pkGlobalEffect);
    void Clear() { m_kVisible.clear(); }

    // Moves the entries whose key is iKey ahead of the others, keeping the
    // order within both groups. akKey holds one key per entry.
    void MoveAhead(const std::vector<int>& rkKey, int iKey);

private:
    std::vector<VisibleObject> m_kVisible;
};

}
