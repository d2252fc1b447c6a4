// The C locale as a locale object (not installed): numbers in logs and model
// files are written and read with a point, whatever the process locale says.
#pragma once

#include <locale.h>

namespace KxWm4
{

// Made once, kept for the life of the process.
locale_t GetCLocale();

}
