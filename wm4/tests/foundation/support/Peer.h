// A second module that uses SharedThing.
#pragma once

namespace Wm4Test
{
// True when the peer module sees SharedThing's factory queued.
bool PeerSeesSharedThingRegistered();
}
