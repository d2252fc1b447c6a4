// Process-wide start-up and shut-down queues of the engine layer.
#pragma once

namespace Wm4
{

class Main
{
public:
    typedef void (*Initializer)();
    typedef void (*Terminator)();

    // Safe to call from any library's static initialisation.
    static void AddInitializer(Initializer oInitialize);
    static void AddTerminator(Terminator oTerminate);

    // Runs every queued initialiser, first in first out. The queues are kept,
    // so Initialize may run again after Terminate.
    static void Initialize();
    // Runs every queued terminator, last in first out.
    static void Terminate();

    static bool IsInitialized();
    static int GetInitializerQuantity();
    static int GetTerminatorQuantity();
};

}
