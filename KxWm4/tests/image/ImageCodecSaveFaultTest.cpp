// Image saves over an earlier file under a full disk, a read-only folder
// and a kill: every format path of the codec, and the engine's image save
// going through the codec.
#include "ImageTestSupport.h"
#include "SaveFaults.h"

#include <random>

using namespace KxImageTest;
using KxWm4::ImageCodec;

namespace
{
typedef Wm4::Pointer<Wm4::Image> ImagePtr;

// Noise, so that compressed formats stay large too.
Wm4::Image* MakeNoise(Wm4::Image::FormatMode eFormat, int iWidth, int iHeight)
{
    Wm4::Image* pkImage = new Wm4::Image(eFormat, iWidth, iHeight, nullptr, "noise");
    pkImage->AllocateData();
    std::mt19937 kRandom(11);
    for (int i = 0; i < pkImage->GetDataSize(); i++)
    {
        pkImage->GetData()[i] = (unsigned char)(kRandom() & 0xff);
    }
    return pkImage;
}
}

TEST(ImageCodec, SavesKeepTheEarlierFileUnderFaults)
{
    ImagePtr spkRgb = MakeNoise(Wm4::Image::IT_RGB888, 128, 128);
    ImagePtr spkRgba = MakeNoise(Wm4::Image::IT_RGBA8888, 128, 128);
    auto kCodec = [](Wm4::Image* pkImage) {
        return [pkImage](const std::string& rkPath) { return ImageCodec::Save(pkImage, rkPath); };
    };
    std::vector<SaveFaults::SaveCase> kCases = {
        {"picture.png", kCodec(spkRgba)},
        {"picture.tga", kCodec(spkRgb)},
        {"picture.jpg", kCodec(spkRgb)},
        {"picture.bmp", kCodec(spkRgb)},
        {"picture.kxifp", kCodec(spkRgba)},
        {"picture.wmif", kCodec(spkRgb)},
        {"picture.kxif", kCodec(spkRgba)},
        // The engine's own save, through the hook the codec installs.
        {"engine.png", [&](const std::string& rkPath) { return spkRgba->Save(rkPath); }},
    };
    if (!SaveFaults::CheckEveryFault(kCases, &KxWm4Test::LastLoggedError))
    {
        GTEST_SKIP() << "some faults cannot be set up here (see the log above)";
    }
}
