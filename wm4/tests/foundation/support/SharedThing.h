// A minimal streamable class living in its own library.
#pragma once

#include "Wm4Object.h"

namespace Wm4Test
{

class SharedThing : public Wm4::Object
{
    WM4_DECLARE_RTTI;
    WM4_DECLARE_STREAM(SharedThing);

public:
    SharedThing() = default;
};

WM4_REGISTER_STREAM(SharedThing);

}
