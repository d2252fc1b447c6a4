/*
 * Keeps, for each resource, one record per renderer that holds a device copy; Renderer fills and
 * clears these records through OnLoad and OnRelease. Copying a bindable copies no records, and
 * destruction releases every copy through its renderers.
 */
#include "Wm4Bindable.h"

#include "Wm4Renderer.h"

namespace Wm4
{

Bindable::Bindable()
{
}

Bindable::Bindable(const Bindable&)
{
}

Bindable& Bindable::operator=(const Bindable&)
{
    return *this;
}

Bindable::~Bindable()
{
    Release();
}

Renderer* Bindable::GetUser(int i) const
{
    return i >= 0 && i < (int)m_kInfo.size() ? m_kInfo[i].User : nullptr;
}

ResourceIdentifier* Bindable::GetIdentifier(const Renderer* pkUser) const
{
    for (const Info& rkInfo : m_kInfo)
    {
        if (rkInfo.User == pkUser)
        {
            return rkInfo.ID;
        }
    }
    return nullptr;
}

void Bindable::Release()
{
    // Each release removes one record; take the users first.
    std::vector<Renderer*> kUsers;
    // ReleaseResource erases from m_kInfo through OnRelease, so iterating m_kInfo while releasing
    // would invalidate the loop.
    for (const Info& rkInfo : m_kInfo)
    {
        kUsers.push_back(rkInfo.User);
    }
    for (Renderer* pkUser : kUsers)
    {
        pkUser->ReleaseResource(this);
    }
    m_kInfo.clear();
}

void Bindable::OnLoad(Renderer* pkUser, ResourceIdentifier* pkID)
{
    for (Info& rkInfo : m_kInfo)
    {
        if (rkInfo.User == pkUser)
        {
            // A second load by the same renderer replaces its record instead of adding another
            // one.
            rkInfo.ID = pkID;
            return;
        }
    }
    m_kInfo.push_back(Info{pkUser, pkID});
}

void Bindable::OnRelease(Renderer* pkUser)
{
    for (size_t i = 0; i < m_kInfo.size(); i++)
    {
        if (m_kInfo[i].User == pkUser)
        {
            // At most one entry exists per renderer, so the search stops at the first match.
            m_kInfo.erase(m_kInfo.begin() + (long)i);
            return;
        }
    }
}

}
