/*
 * Holds the process-wide table of named reference-point descriptions behind a raw static pointer.
 * Get and Edit fall back to function-local tables, with a log entry, while the pointer is null.
 * IsValid and GetNames scan the descriptions linearly.
 */
#include "KxRefPointManager.h"

#include "KxLogHandler.h"

namespace Kx
{

RefPointManager* RefPointManager::ms_pkSingletong = nullptr;

RefPointManager::RefPointDesc::RefPointDesc()
    : m_iStateMask(0), m_aiValues4{-1, -1, -1, -1}, m_aiValues2{0, 0}
{
}

RefPointManager::RefPointDesc::RefPointDesc(const std::string& rkName, int iStateMask)
    : m_kName(rkName), m_iStateMask(iStateMask), m_aiValues4{-1, -1, -1, -1}, m_aiValues2{0, 0}
{
}

RefPointManager::RefPointManager()
{
}

const RefPointManager& RefPointManager::Get()
{
    if (!ms_pkSingletong)
    {
        static const RefPointManager s_kEmpty;
        KxWm4::LogToCurrent(3, "Reference points queried before the table exists");
        return s_kEmpty;
    }
    return *ms_pkSingletong;
}

RefPointManager& RefPointManager::Edit()
{
    if (!ms_pkSingletong)
    {
        static RefPointManager s_kScratch;
        KxWm4::LogToCurrent(3, "Reference points edited before the table exists");
        // Emptied on every such call, so edits made before the table exists never reach later
        // callers.
        s_kScratch.m_kDescs.clear();
        return s_kScratch;
    }
    return *ms_pkSingletong;
}

void RefPointManager::Destroy()
{
    delete ms_pkSingletong;
    ms_pkSingletong = nullptr;
}

bool RefPointManager::IsValid(const std::string& rkName, RefPointState eState) const
{
    for (const RefPointDesc& rkDesc : m_kDescs)
    {
        if (rkDesc.m_kName == rkName)
        {
            // The first description with the name decides; later duplicates are never looked at.
            return (rkDesc.m_iStateMask & (int)eState) != 0;
        }
    }
    return false;
}

void RefPointManager::GetNames(std::vector<std::string>& rkNames, RefPointState eState) const
{
    for (const RefPointDesc& rkDesc : m_kDescs)
    {
        if ((rkDesc.m_iStateMask & (int)eState) != 0)
        {
            rkNames.push_back(rkDesc.m_kName);
        }
    }
}

}
