// Frame writers of the screen polygon against a plain memcpy of the same
// number of texture bytes: plain, mirrored and centred writers at 320 x 240
// and 640 x 480, into 3-byte (RGB888) and 4-byte (RGBA8888) textures.
// The centred writer takes a frame 1.25 times the texture's size (cropped).
// The variants ending in _AVX2 and _SSSE3 run the same writers with the
// converters limited to that level.
#include "KxPixelRows.h"
#include "KxScreenPolygon.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using KxWm4::ScreenPolygon;
namespace PixelRows = KxWm4::PixelRows;

namespace
{

enum Writer
{
    W_MEMCPY,
    W_PLAIN,
    W_MIRRORED,
    W_CENTRED
};

// Device layouts come from the image format without a renderer only for
// RGB888 (no renderer gives the 3-byte layout); the 4-byte case sets the
// layout of an RGBA8888 texture as an "ogl" renderer would.
void Run(benchmark::State& rkState, Writer eWriter, bool bFourBytes, bool bSourceFourBytes,
    PixelRows::Path ePath = PixelRows::PATH_VBMI)
{
    if (!PixelRows::HasPath(ePath))
    {
        rkState.SkipWithError("converter level not on this processor");
        return;
    }
    struct Limit
    {
        explicit Limit(PixelRows::Path eLevel) { PixelRows::LimitPath(eLevel); }
        ~Limit() { PixelRows::LimitPath(PixelRows::PATH_VBMI); }
    } kLimit(ePath);
    const int iW = (int)rkState.range(0), iH = (int)rkState.range(1);
    Wm4::ImagePtr spkImage = new Wm4::Image(
        bFourBytes ? Wm4::Image::IT_RGBA8888 : Wm4::Image::IT_RGB888, iW, iH, nullptr, "Bench");
    KxWm4::ScreenPolygonPtr spkPolygon = new ScreenPolygon(nullptr,
        ScreenPolygon::SPT_BACKGROUND, spkImage, "BenchTexture", true, false);
    spkPolygon->m_eDeviceFormat = bFourBytes ? ScreenPolygon::DTDF_RGBA : ScreenPolygon::DTDF_RGB;

    const int iSrcBytes = bSourceFourBytes ? 4 : 3;
    const int iSW = eWriter == W_CENTRED ? iW * 5 / 4 : iW;
    const int iSH = eWriter == W_CENTRED ? iH * 5 / 4 : iH;
    // Bytes that differ from texel to texel and channel to channel, so that
    // a byte put in the wrong place shows.
    std::vector<unsigned char> kSource((size_t)iSW * iSH * iSrcBytes);
    for (size_t i = 0; i < kSource.size(); i++)
    {
        kSource[i] = (unsigned char)((i * 7919u) >> 3);
    }
    const size_t uiDstBytes = (size_t)iW * iH * (bFourBytes ? 4 : 3);
    std::vector<unsigned char> kDst(uiDstBytes, 0);

    auto Write = [&]()
    {
        switch (eWriter)
        {
        case W_MEMCPY:
            std::memcpy(kDst.data(), kSource.data(), uiDstBytes);
            break;
        case W_PLAIN:
            bSourceFourBytes ? spkPolygon->SetDeviceDataBGRS(kSource.data(), kDst.data())
                             : spkPolygon->SetDeviceDataBGR(kSource.data(), kDst.data());
            break;
        case W_MIRRORED:
            bSourceFourBytes ? spkPolygon->SetDeviceDataFlipBGRS(kSource.data(), kDst.data())
                             : spkPolygon->SetDeviceDataFlipBGR(kSource.data(), kDst.data());
            break;
        case W_CENTRED:
            bSourceFourBytes
                ? spkPolygon->SetSubCenteredDeviceDataBGRS(kSource.data(), iSW, iSH, kDst.data(),
                      false)
                : spkPolygon->SetSubCenteredDeviceDataBGR(kSource.data(), iSW, iSH, kDst.data());
            break;
        }
    };

    // What the plain per-pixel code writes; the timed frames must equal it.
    std::vector<unsigned char> kExpected;
    if (eWriter == W_MEMCPY)
    {
        kExpected.assign(kSource.begin(), kSource.begin() + uiDstBytes);
    }
    else
    {
        PixelRows::LimitPath(PixelRows::PATH_SCALAR);
        Write();
        PixelRows::LimitPath(ePath);
        kExpected = kDst;
        std::fill(kDst.begin(), kDst.end(), 0);
    }

    for (auto _ : rkState)
    {
        Write();
        benchmark::DoNotOptimize(kDst.data());
        benchmark::ClobberMemory();
    }
    if (kDst != kExpected)
    {
        rkState.SkipWithError("the frame written differs from the per-pixel writer's");
        return;
    }
    rkState.SetBytesProcessed((int64_t)rkState.iterations() * (int64_t)uiDstBytes);
}

void Sizes(benchmark::internal::Benchmark* pkBench)
{
    pkBench->Args({320, 240})->Args({640, 480});
}

// Texture of 3 bytes per texel, fed from 3-byte frames (BGR).
void Memcpy3(benchmark::State& s) { Run(s, W_MEMCPY, false, false); }
void PlainBGRTo3(benchmark::State& s) { Run(s, W_PLAIN, false, false); }
void MirroredBGRTo3(benchmark::State& s) { Run(s, W_MIRRORED, false, false); }
void CentredBGRTo3(benchmark::State& s) { Run(s, W_CENTRED, false, false); }
// Texture of 4 bytes per texel, fed from 4-byte frames (BGRS).
void Memcpy4(benchmark::State& s) { Run(s, W_MEMCPY, true, true); }
void PlainBGRSTo4(benchmark::State& s) { Run(s, W_PLAIN, true, true); }
void MirroredBGRSTo4(benchmark::State& s) { Run(s, W_MIRRORED, true, true); }
void CentredBGRSTo4(benchmark::State& s) { Run(s, W_CENTRED, true, true); }
// Mixed widths: 3-byte frames into 4-byte texels.
void PlainBGRTo4(benchmark::State& s) { Run(s, W_PLAIN, true, false); }

// The 3-byte writers with the converters limited to one level.
template <PixelRows::Path LEVEL>
void PlainBGRTo3At(benchmark::State& s) { Run(s, W_PLAIN, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void MirroredBGRTo3At(benchmark::State& s) { Run(s, W_MIRRORED, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void CentredBGRTo3At(benchmark::State& s) { Run(s, W_CENTRED, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void PlainBGRTo4At(benchmark::State& s) { Run(s, W_PLAIN, true, false, LEVEL); }
template <PixelRows::Path LEVEL>
void MirroredBGRTo4At(benchmark::State& s) { Run(s, W_MIRRORED, true, false, LEVEL); }

void PlainBGRTo3_AVX2(benchmark::State& s) { PlainBGRTo3At<PixelRows::PATH_AVX2>(s); }
void MirroredBGRTo3_AVX2(benchmark::State& s) { MirroredBGRTo3At<PixelRows::PATH_AVX2>(s); }
void CentredBGRTo3_AVX2(benchmark::State& s) { CentredBGRTo3At<PixelRows::PATH_AVX2>(s); }
void PlainBGRTo4_AVX2(benchmark::State& s) { PlainBGRTo4At<PixelRows::PATH_AVX2>(s); }
void MirroredBGRTo4_AVX2(benchmark::State& s) { MirroredBGRTo4At<PixelRows::PATH_AVX2>(s); }
void PlainBGRTo3_SSSE3(benchmark::State& s) { PlainBGRTo3At<PixelRows::PATH_SSSE3>(s); }
void MirroredBGRTo3_SSSE3(benchmark::State& s) { MirroredBGRTo3At<PixelRows::PATH_SSSE3>(s); }
void CentredBGRTo3_SSSE3(benchmark::State& s) { CentredBGRTo3At<PixelRows::PATH_SSSE3>(s); }
void PlainBGRTo4_SSSE3(benchmark::State& s) { PlainBGRTo4At<PixelRows::PATH_SSSE3>(s); }
void MirroredBGRTo4_SSSE3(benchmark::State& s) { MirroredBGRTo4At<PixelRows::PATH_SSSE3>(s); }

}

BENCHMARK(Memcpy3)->Apply(Sizes);
BENCHMARK(PlainBGRTo3)->Apply(Sizes);
BENCHMARK(MirroredBGRTo3)->Apply(Sizes);
BENCHMARK(CentredBGRTo3)->Apply(Sizes);
BENCHMARK(Memcpy4)->Apply(Sizes);
BENCHMARK(PlainBGRSTo4)->Apply(Sizes);
BENCHMARK(MirroredBGRSTo4)->Apply(Sizes);
BENCHMARK(CentredBGRSTo4)->Apply(Sizes);
BENCHMARK(PlainBGRTo4)->Apply(Sizes);
BENCHMARK(PlainBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(MirroredBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(CentredBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(PlainBGRTo4_AVX2)->Apply(Sizes);
BENCHMARK(MirroredBGRTo4_AVX2)->Apply(Sizes);
BENCHMARK(PlainBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(MirroredBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(CentredBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(PlainBGRTo4_SSSE3)->Apply(Sizes);
BENCHMARK(MirroredBGRTo4_SSSE3)->Apply(Sizes);

BENCHMARK_MAIN();
