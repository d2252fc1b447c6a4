// Set-up shared by the Qt bridge's fuzz targets: a headless application
// object, the C locale for numbers, and the engine-extension set-up.
#pragma once

#include "../../../KxWm4/tests/fuzz/KxFuzzEnvironment.h"
#include "FuzzSeedScenes.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>

namespace KxFuzz
{

inline void StartQtExtension()
{
    // Kept to the end of the process: Qt's own clean-up at exit runs after
    // static destructors would have deleted it.
    static QCoreApplication* s_pkApp = nullptr;
    if (!s_pkApp)
    {
        static int s_iArgc = 1;
        static char s_acName[] = "fuzz";
        static char* s_aacArgv[] = {s_acName, nullptr};
        s_pkApp = new QCoreApplication(s_iArgc, s_aacArgv);
        std::setlocale(LC_NUMERIC, "C");
        StartExtension();
    }
}

}
