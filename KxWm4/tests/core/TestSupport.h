// Helpers shared by the core tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "KxLogHandler.h"

namespace KxTest
{

// A handler that keeps every message it processes and can tell when it is
// deleted.
class RecordingHandler : public KxWm4::LogHandler
{
public:
    explicit RecordingHandler(bool* pbDeleted = nullptr) : m_pbDeleted(pbDeleted)
    {
        if (m_pbDeleted)
        {
            *m_pbDeleted = false;
        }
    }

    ~RecordingHandler() override
    {
        if (m_pbDeleted)
        {
            *m_pbDeleted = true;
        }
    }

    std::vector<std::pair<int, std::string>> m_kLines;

protected:
    void ProcessLog(int iLevel, const std::string& rkMessage) override
    {
        m_kLines.emplace_back(iLevel, rkMessage);
    }

private:
    bool* m_pbDeleted;
};

}
