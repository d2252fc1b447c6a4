/*
 * Keeps the visible entries in a vector that grows as needed: Insert appends them in the order
 * given, and MoveAhead reorders them with a stable two-way partition by key.
 */
#include "Wm4VisibleSet.h"

#include <cstddef>

namespace Wm4
{

VisibleSet::VisibleSet(int iMaxQuantity, int)
{
    if (iMaxQuantity > 0)
    {
        m_kVisible.reserve((size_t)iMaxQuantity);
    }
}

VisibleSet::~VisibleSet()
{
}

void VisibleSet::Insert(Spatial* pkObject, Effect* pkGlobalEffect)
{
    m_kVisible.push_back(VisibleObject{pkObject, pkGlobalEffect});
}

void VisibleSet::MoveAhead(const std::vector<int>& rkKey, int iKey)
{
    // A key list of another length leaves the order unchanged. Example: keys 1,0,1 with iKey 1
    // turn entries A,B,C into A,C,B.
    if (rkKey.size() != m_kVisible.size())
    {
        return;
    }
    std::vector<VisibleObject> kAhead, kRest;
    for (size_t i = 0; i < m_kVisible.size(); i++)
    {
        (rkKey[i] == iKey ? kAhead : kRest).push_back(m_kVisible[i]);
    }
    kAhead.insert(kAhead.end(), kRest.begin(), kRest.end());
    m_kVisible.swap(kAhead);
}

}
