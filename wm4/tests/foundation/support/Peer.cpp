/*
 * Reports, from a module other than SharedThing's, what SharedThing::RegisterFactory returns.
 */
#include "Peer.h"

#include "SharedThing.h"

namespace Wm4Test
{

bool PeerSeesSharedThingRegistered()
{
    return SharedThing::RegisterFactory();
}

}
