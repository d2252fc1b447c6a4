// Fixture of the tests that open capture devices: the cameras of the
// machine stay out (the V4L2 device folder points at an empty folder), so
// only the synthetic devices a test registers are listed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "KxCaptureSynthetic.h"
#include "KxCaptureV4L2.h"

namespace CaptureTest
{

class SyntheticCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_kSavedFolder = KxCapture::GetV4L2DeviceFolder();
        KxCapture::SetV4L2DeviceFolder(m_kEmpty.Path());
        KxCapture::ClearSyntheticDevices();
    }
    void TearDown() override
    {
        KxCapture::ClearSyntheticDevices();
        KxCapture::SetV4L2DeviceFolder(m_kSavedFolder);
    }

    // Registers a synthetic camera (default names) offering the modes.
    static KxCapture::SyntheticDevicePtr AddCamera(std::vector<KxCapture::SyntheticMode> kModes,
        bool bPaced = true)
    {
        KxCapture::SyntheticDevicePtr kDevice = std::make_shared<KxCapture::SyntheticDevice>();
        kDevice->kModes = kModes;
        kDevice->bPaced = bPaced;
        KxCapture::RegisterSyntheticDevice(kDevice);
        return kDevice;
    }

    TempFolder m_kEmpty;
    std::string m_kSavedFolder;
};

}
