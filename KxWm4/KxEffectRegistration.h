// Every module that includes the effect headers (KxShaderEffects.h,
// KxPoseEffects.h) queues the stream factories of all the effects of the
// library, whichever of the two it includes.
#pragma once

namespace KxWm4
{

// Queues every effect's factory with the engine (once per process).
bool RegisterAllEffects();

}

namespace
{
[[maybe_unused]] const bool gs_bKxAllEffectsRegistered = KxWm4::RegisterAllEffects();
}
