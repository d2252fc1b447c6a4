// Video files through FFmpeg. The file's frames are
// numbered from 0; positions and the stop position are in frames.
#pragma once

#include <memory>

#include "KxCaptureSource.h"

namespace KxCapture
{

// Opens the file of the description: the name as given, else the name
// looked up in the engine's search folders. E_FAIL when no file opens or it
// holds no video frame.
std::unique_ptr<CaptureSource> OpenFileSource(const CaptureDesc& rkDesc, HRESULT& rhResult);

}
