#include "KxEditions.h"

namespace Kx
{

namespace
{
const char* const gs_acCopyright = "Copyright (C) 2008 Seelora. All rights reserved.";
}

namespace CorvexMirror
{
const char* const cacAppName = "CorvexMirror";
const char* const cacAppDisplayedName = "Corvex Virtual Mirror";
const char* const cacLauncherName = "Launcher";
const char* const cacOrganizationName = "Seelora";
const char* const cacCopyright = gs_acCopyright;
const KxWm4::QDatedVersion ckVersion(QStringLiteral("01.02.0002-20080916174700"));
}

namespace TalvinaMirror
{
const char* const cacAppName = "TalvinaMirror";
const char* const cacAppDisplayedName = "Talvina Eyewear Virtual Mirror";
const char* const cacLauncherName = "Launcher";
const char* const cacOrganizationName = "Seelora";
const char* const cacCopyright = gs_acCopyright;
const KxWm4::QDatedVersion ckVersion(QStringLiteral("01.01.0006-20080828174700"));
}

}
