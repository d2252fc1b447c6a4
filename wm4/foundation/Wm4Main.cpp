#include "Wm4Main.h"

#include <vector>

namespace Wm4
{

namespace
{
// Function-local storage so the queues exist before any static initialiser
// of any library touches them.
std::vector<Main::Initializer>& Initializers()
{
    static std::vector<Main::Initializer> s_kQueue;
    return s_kQueue;
}

std::vector<Main::Terminator>& Terminators()
{
    static std::vector<Main::Terminator> s_kQueue;
    return s_kQueue;
}

bool& InitializedFlag()
{
    static bool s_bInitialized = false;
    return s_bInitialized;
}
}

void Main::AddInitializer(Initializer oInitialize)
{
    if (oInitialize)
    {
        Initializers().push_back(oInitialize);
    }
}

void Main::AddTerminator(Terminator oTerminate)
{
    if (oTerminate)
    {
        Terminators().push_back(oTerminate);
    }
}

void Main::Initialize()
{
    // Copy first: an initialiser may queue further work for the next run.
    std::vector<Initializer> kQueue = Initializers();
    for (Initializer oInit : kQueue)
    {
        oInit();
    }
    InitializedFlag() = true;
}

void Main::Terminate()
{
    std::vector<Terminator> kQueue = Terminators();
    for (auto it = kQueue.rbegin(); it != kQueue.rend(); ++it)
    {
        (*it)();
    }
    InitializedFlag() = false;
}

bool Main::IsInitialized()
{
    return InitializedFlag();
}

int Main::GetInitializerQuantity()
{
    return (int)Initializers().size();
}

int Main::GetTerminatorQuantity()
{
    return (int)Terminators().size();
}

}
