// Cameras through Video4Linux2: the capture nodes /dev/video*, their
// formats, sizes and frame intervals, and their controls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KxCaptureSource.h"

namespace KxCapture
{

struct V4L2DeviceInfo
{
    // Display name: the device path. Friendly name: the card name.
    std::string kPath;
    std::string kCard;
};

// The folder searched for "video<N>" nodes; "/dev" unless changed (tests
// point it at an empty folder to get a machine without cameras).
void SetV4L2DeviceFolder(const std::string& rkFolder);
std::string GetV4L2DeviceFolder();

// The video capture nodes that can stream, ordered by their number.
std::vector<V4L2DeviceInfo> EnumerateV4L2Devices();

// Opens the device and sets the format: with a request, the first format,
// size and interval the device lists that matches it (0 matches anything,
// rates compared at 3 decimals); without one, or when nothing matches, the
// device's current format (or the first one this layer can convert).
std::unique_ptr<CaptureSource> OpenV4L2Source(const V4L2DeviceInfo& rkDevice,
    const CaptureDesc& rkDesc, HRESULT& rhResult);

}
