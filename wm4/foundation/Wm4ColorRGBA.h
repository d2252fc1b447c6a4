// ColorRGBA lives beside ColorRGB.
#pragma once

#include "Wm4ColorRGB.h"
