// Set-up shared by the engine-extension fuzz targets: the engine with the
// image codec and the glasses classes, a silent log, and the scratch folder
// in the engine's search folders.
#pragma once

#include "FuzzScene.h"

#include "KxImageCodec.h"
#include "KxLogHandler.h"

namespace KxFuzz
{

inline void StartExtension()
{
    static const bool s_bStarted = []()
    {
        SceneEnvironment::Get();
        if (KxWm4::LogHandler* pkLog = KxWm4::LogHandler::Get())
        {
            pkLog->SetConsoleOutputEnabled(false);
            pkLog->SetMinLevel(KxWm4::LogHandler::LEVEL_SILENT);
        }
        Wm4::System::InsertDirectory((ScratchFolder::Path() + "/").c_str());
        return true;
    }();
    (void)s_bStarted;
}

}
