// The process-wide table of reference-point descriptions: landmark names
// with state flags. The application creates the instance (new, into
// ms_pkSingletong) and fills it; the libraries only query it.
#pragma once

#include <string>
#include <vector>

namespace Kx
{

class RefPointManager
{
public:
    // Bit flags; their values are the application's.
    enum RefPointState : int
    {
    };

    struct RefPointDesc
    {
        RefPointDesc();
        RefPointDesc(const std::string& rkName, int iStateMask);

        std::string m_kName;
        int m_iStateMask;       // bits of RefPointState
        int m_aiValues4[4];     // the application's, -1 by default
        int m_aiValues2[2];     // the application's, 0 by default
    };

    RefPointManager();

    // The instance. Queried before the application made it, Get logs the
    // fault and answers from an empty table; Edit logs it too and gives a
    // scratch table that is emptied on every such call (nothing is kept).
    static const RefPointManager& Get();
    static RefPointManager& Edit();
    // Deletes the instance; the pointer becomes null.
    static void Destroy();

    // The first description with that name shares a bit with the state;
    // false when there is none.
    bool IsValid(const std::string& rkName, RefPointState eState) const;
    // Appends, in table order, the names whose state mask shares a bit with
    // the state.
    void GetNames(std::vector<std::string>& rkNames, RefPointState eState) const;

    const std::vector<RefPointDesc>& GetDescs() const { return m_kDescs; }
    std::vector<RefPointDesc>& EditDescs() { return m_kDescs; }

    static RefPointManager* ms_pkSingletong;

protected:
    std::vector<RefPointDesc> m_kDescs;
};

}
