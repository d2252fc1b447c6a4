// The product's editions: the names, copyright line and dated version a
// program builds its Kx::App with (in the order of the constructor).
#pragma once

#include "KxQDatedVersion.h"

namespace Kx
{

namespace CorvexMirror
{
extern const char* const cacAppName;
extern const char* const cacAppDisplayedName;
extern const char* const cacLauncherName;
extern const char* const cacOrganizationName;
extern const char* const cacCopyright;
extern const KxWm4::QDatedVersion ckVersion;
}

namespace TalvinaMirror
{
extern const char* const cacAppName;
extern const char* const cacAppDisplayedName;
extern const char* const cacLauncherName;
extern const char* const cacOrganizationName;
extern const char* const cacCopyright;
extern const KxWm4::QDatedVersion ckVersion;
}

}
