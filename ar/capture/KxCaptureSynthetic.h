// A synthetic camera for machines without one (tests, headless checks). It
// is listed among the cameras only once registered, ahead of the V4L2
// devices, and delivers numbered pictures at a chosen size and rate with a
// set of fake controls.
//
// Picture of frame n (n counted from 0), top row first before the capture
// layer stores it: pixel (x, y) is blue = x mod 256, green = y mod 256,
// red = 128, except the top-left pixel, which holds n in blue (low byte),
// green and red (high byte).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KxCaptureSource.h"

namespace KxCapture
{

struct SyntheticMode
{
    int iWidth;
    int iHeight;
    double dRate;
};

struct SyntheticDevice
{
    SyntheticDevice();

    // Display name (what "device_name" matches) and friendly name.
    std::string kDisplayName;
    std::string kFriendlyName;
    // Formats the device offers, in order; the first is its current one.
    std::vector<SyntheticMode> kModes;
    // Pace frames at the mode's rate (true) or deliver them as fast as they
    // are taken (false).
    bool bPaced;
    // The device fails to open (a busy camera), or to start streaming.
    bool bFailOpen;
    bool bFailStart;
    // After this many frames the device stops working (-1: never).
    int iFailAfter;
    // Every frame whose number is a multiple of this (not 0) arrives short
    // (0: never).
    int iShortEvery;
    // Offer the fake controls (all but roll and colour enable).
    bool bControls;

    // Counters the tests read.
    std::atomic<int> iOpenAttempts;
    std::atomic<int> iFramesDelivered;
};

typedef std::shared_ptr<SyntheticDevice> SyntheticDevicePtr;

// Registered devices are listed before the V4L2 ones, in registration
// order.
void RegisterSyntheticDevice(const SyntheticDevicePtr& rkDevice);
void ClearSyntheticDevices();
std::vector<SyntheticDevicePtr> GetSyntheticDevices();

// Opens a source on the device: the first mode matching the request (0 in
// the request matches anything; rates compared at 3 decimals), else the
// first mode. Null when the device fails to open.
std::unique_ptr<CaptureSource> OpenSyntheticSource(const SyntheticDevicePtr& rkDevice,
    const CaptureDesc& rkDesc, HRESULT& rhResult);

// The frame number carried by a synthetic picture's top-left pixel (blue,
// green, red bytes).
int SyntheticFrameNumber(const unsigned char* pucBgr);

}
