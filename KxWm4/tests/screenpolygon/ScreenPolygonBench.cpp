// Frame writers of the screen polygon against a plain memcpy of the same
// number of texture bytes: plain, mirrored and centred writers at 320 x 240
// and 640 x 480, into 3-byte (RGB888) textures from 3-byte frames (BGR) and
// into 4-byte (RGBA8888) textures from 4-byte (BGRS) and 3-byte frames.
// The centred writer takes a frame 1.25 times the texture's size (cropped).
// The variants ending in _AVX2 and _SSSE3 run the same writers with the
// converters limited to that level. The Floor benchmarks do no conversion:
// the same bytes copied with 32-byte vector loads and stores (memcpy of a
// buffer this large copies by string instructions, which need not read the
// destination's cache lines first; a vector store does), and the 4-byte
// copy that keeps each texel's fourth byte, as the writers into 4-byte
// texels must (an AVX2 store cannot leave bytes out, so they read the
// destination first), from contiguous rows and from the centred frame's;
// and the 3-byte copy from the centred frame's rows.
//
// Every benchmark of one size works on the same two buffers, each starting
// on a page of its own: memcpy copies the texture's bytes from the frame
// buffer into the texture buffer the writers write, so that the copy and
// the writers meet the same cache placement. Compare them in one run with
// --benchmark_enable_random_interleaving=true and repetitions.
#include "KxPixelRows.h"
#include "KxScreenPolygon.h"

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
    W_CENTRED,
    // Floors of the writers (no conversion): the texture's bytes copied with
    // 32-byte loads and stores, from contiguous rows and from the centred
    // frame's; the same keeping each texel's fourth byte (read first), from
    // contiguous rows and from the centred frame's rows.
    W_FLOOR_COPY,
    W_FLOOR_COPY_CENTRED,
    W_FLOOR_KEEP,
    W_FLOOR_KEEP_CENTRED
};

// iRows rows of iRowBytes bytes (a multiple of 32), with 32-byte loads and
// stores; with bKeep, byte 3 of every 4 is left as the destination has it.
__attribute__((target("avx2"))) void CopyRows(const unsigned char* pucSrc,
    std::ptrdiff_t iSrcStride, unsigned char* pucDst, std::ptrdiff_t iRowBytes, int iRows,
    bool bKeep)
{
    const __m256i kKeep = _mm256_set1_epi32((int)0xFF000000u);
    for (int iRow = 0; iRow < iRows; iRow++)
    {
        const unsigned char* pucS = pucSrc + iRow * iSrcStride;
        unsigned char* pucD = pucDst + iRow * iRowBytes;
        for (std::ptrdiff_t i = 0; i < iRowBytes; i += 32)
        {
            __m256i kV = _mm256_loadu_si256((const __m256i*)(pucS + i));
            if (bKeep)
            {
                kV = _mm256_or_si256(_mm256_andnot_si256(kKeep, kV),
                    _mm256_and_si256(kKeep, _mm256_loadu_si256((const __m256i*)(pucD + i))));
            }
            _mm256_storeu_si256((__m256i*)(pucD + i), kV);
        }
    }
}

// Page-aligned bytes, freed at exit.
struct PageBytes
{
    explicit PageBytes(size_t uiBytes)
        : Bytes((unsigned char*)std::aligned_alloc(4096, (uiBytes + 4095) / 4096 * 4096))
    {
    }
    ~PageBytes() { std::free(Bytes); }
    PageBytes(const PageBytes&) = delete;
    PageBytes& operator=(const PageBytes&) = delete;
    unsigned char* Bytes;
};

// The frame and texture buffers of one texture size, large enough for
// every benchmark of that size (a centred 4-byte frame, a 4-byte texture).
struct Buffers
{
    Buffers(int iW, int iH)
        : FrameBytes((size_t)(iW * 5 / 4) * (size_t)(iH * 5 / 4) * 4),
          TextureBytes((size_t)iW * iH * 4), Frame(FrameBytes), Texture(TextureBytes)
    {
    }
    size_t FrameBytes, TextureBytes;
    PageBytes Frame, Texture;
};

Buffers& BuffersFor(int iW, int iH)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Buffers>> s_kBuffers;
    std::unique_ptr<Buffers>& rspkBuffers = s_kBuffers[{iW, iH}];
    if (!rspkBuffers)
    {
        rspkBuffers.reset(new Buffers(iW, iH));
    }
    return *rspkBuffers;
}

// Device layouts come from the image format without a renderer only for
// RGB888 (no renderer gives the 3-byte layout); the 4-byte case sets the
// layout of an RGBA8888 texture as an "ogl" renderer would.
void Run(benchmark::State& rkState, Writer eWriter, bool bFourBytes, bool bSourceFourBytes,
    PixelRows::Path ePath = PixelRows::PATH_VBMI)
{
    if (!PixelRows::HasPath(ePath) || (eWriter >= W_FLOOR_COPY && !PixelRows::HasPath(PixelRows::PATH_AVX2)))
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

    const bool bCentred = eWriter == W_CENTRED || eWriter == W_FLOOR_COPY_CENTRED
        || eWriter == W_FLOOR_KEEP_CENTRED;
    const int iSW = bCentred ? iW * 5 / 4 : iW;
    const int iSH = bCentred ? iH * 5 / 4 : iH;
    Buffers& rkBuffers = BuffersFor(iW, iH);
    unsigned char* pucSource = rkBuffers.Frame.Bytes;
    unsigned char* pucDst = rkBuffers.Texture.Bytes;
    // Bytes that differ from texel to texel and channel to channel, so that
    // a byte put in the wrong place shows.
    for (size_t i = 0; i < rkBuffers.FrameBytes; i++)
    {
        pucSource[i] = (unsigned char)((i * 7919u) >> 3);
    }
    const size_t uiDstBytes = (size_t)iW * iH * (bFourBytes ? 4 : 3);
    std::fill(pucDst, pucDst + rkBuffers.TextureBytes, (unsigned char)0);

    // Where the centred frame's texels start.
    const size_t uiPixelBytes = bSourceFourBytes ? 4 : 3;
    const size_t kCrop =
        ((size_t)((iSH - iH) / 2) * iSW + (size_t)((iSW - iW) / 2)) * uiPixelBytes;
    auto Write = [&]()
    {
        switch (eWriter)
        {
        case W_MEMCPY:
            std::memcpy(pucDst, pucSource, uiDstBytes);
            break;
        case W_PLAIN:
            bSourceFourBytes ? spkPolygon->SetDeviceDataBGRS(pucSource, pucDst)
                             : spkPolygon->SetDeviceDataBGR(pucSource, pucDst);
            break;
        case W_MIRRORED:
            bSourceFourBytes ? spkPolygon->SetDeviceDataFlipBGRS(pucSource, pucDst)
                             : spkPolygon->SetDeviceDataFlipBGR(pucSource, pucDst);
            break;
        case W_CENTRED:
            bSourceFourBytes
                ? spkPolygon->SetSubCenteredDeviceDataBGRS(pucSource, iSW, iSH, pucDst, false)
                : spkPolygon->SetSubCenteredDeviceDataBGR(pucSource, iSW, iSH, pucDst);
            break;
        case W_FLOOR_COPY:
            CopyRows(pucSource, 0, pucDst, (std::ptrdiff_t)uiDstBytes, 1, false);
            break;
        case W_FLOOR_COPY_CENTRED:
        case W_FLOOR_KEEP:
        case W_FLOOR_KEEP_CENTRED:
            CopyRows(pucSource + kCrop, (std::ptrdiff_t)(iSW * uiPixelBytes), pucDst,
                (std::ptrdiff_t)(iW * uiPixelBytes), iH, eWriter != W_FLOOR_COPY_CENTRED);
            break;
        }
    };

    // What the plain per-pixel code writes; the timed frames must equal it.
    std::vector<unsigned char> kExpected;
    if (eWriter == W_MEMCPY || eWriter == W_FLOOR_COPY)
    {
        kExpected.assign(pucSource, pucSource + uiDstBytes);
    }
    else if (eWriter >= W_FLOOR_COPY_CENTRED)
    {
        // The source rows' bytes; where kept, byte 3 of each texel as it was
        // (0).
        const bool bKeep = eWriter != W_FLOOR_COPY_CENTRED;
        const size_t uiRowBytes = (size_t)iW * uiPixelBytes;
        kExpected.assign(uiDstBytes, 0);
        for (size_t i = 0; i < uiDstBytes; i++)
        {
            const size_t uiRow = i / uiRowBytes, uiAt = i % uiRowBytes;
            if (!bKeep || i % 4 != 3)
            {
                kExpected[i] = pucSource[kCrop + uiRow * (size_t)iSW * uiPixelBytes + uiAt];
            }
        }
    }
    else
    {
        PixelRows::LimitPath(PixelRows::PATH_SCALAR);
        Write();
        PixelRows::LimitPath(ePath);
        kExpected.assign(pucDst, pucDst + uiDstBytes);
        std::fill(pucDst, pucDst + uiDstBytes, (unsigned char)0);
    }

    for (auto _ : rkState)
    {
        Write();
        benchmark::DoNotOptimize(pucDst);
        benchmark::ClobberMemory();
    }
    if (!std::equal(kExpected.begin(), kExpected.end(), pucDst))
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
void MirroredBGRTo4(benchmark::State& s) { Run(s, W_MIRRORED, true, false); }
void CentredBGRTo4(benchmark::State& s) { Run(s, W_CENTRED, true, false); }

// What a writer cannot beat on 32-byte vectors (see the writer list).
void FloorCopyTo3(benchmark::State& s) { Run(s, W_FLOOR_COPY, false, false); }
void FloorCopyTo4(benchmark::State& s) { Run(s, W_FLOOR_COPY, true, true); }
void FloorKeepTo4(benchmark::State& s) { Run(s, W_FLOOR_KEEP, true, true); }
void FloorCentredKeepTo4(benchmark::State& s) { Run(s, W_FLOOR_KEEP_CENTRED, true, true); }
void FloorCentredCopyTo3(benchmark::State& s) { Run(s, W_FLOOR_COPY_CENTRED, false, false); }

// The writers with the converters limited to one level.
template <PixelRows::Path LEVEL>
void PlainBGRTo3At(benchmark::State& s) { Run(s, W_PLAIN, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void MirroredBGRTo3At(benchmark::State& s) { Run(s, W_MIRRORED, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void CentredBGRTo3At(benchmark::State& s) { Run(s, W_CENTRED, false, false, LEVEL); }
template <PixelRows::Path LEVEL>
void PlainBGRSTo4At(benchmark::State& s) { Run(s, W_PLAIN, true, true, LEVEL); }
template <PixelRows::Path LEVEL>
void MirroredBGRSTo4At(benchmark::State& s) { Run(s, W_MIRRORED, true, true, LEVEL); }
template <PixelRows::Path LEVEL>
void CentredBGRSTo4At(benchmark::State& s) { Run(s, W_CENTRED, true, true, LEVEL); }
template <PixelRows::Path LEVEL>
void PlainBGRTo4At(benchmark::State& s) { Run(s, W_PLAIN, true, false, LEVEL); }
template <PixelRows::Path LEVEL>
void MirroredBGRTo4At(benchmark::State& s) { Run(s, W_MIRRORED, true, false, LEVEL); }
template <PixelRows::Path LEVEL>
void CentredBGRTo4At(benchmark::State& s) { Run(s, W_CENTRED, true, false, LEVEL); }

void PlainBGRTo3_AVX2(benchmark::State& s) { PlainBGRTo3At<PixelRows::PATH_AVX2>(s); }
void MirroredBGRTo3_AVX2(benchmark::State& s) { MirroredBGRTo3At<PixelRows::PATH_AVX2>(s); }
void CentredBGRTo3_AVX2(benchmark::State& s) { CentredBGRTo3At<PixelRows::PATH_AVX2>(s); }
void PlainBGRSTo4_AVX2(benchmark::State& s) { PlainBGRSTo4At<PixelRows::PATH_AVX2>(s); }
void MirroredBGRSTo4_AVX2(benchmark::State& s) { MirroredBGRSTo4At<PixelRows::PATH_AVX2>(s); }
void CentredBGRSTo4_AVX2(benchmark::State& s) { CentredBGRSTo4At<PixelRows::PATH_AVX2>(s); }
void PlainBGRTo4_AVX2(benchmark::State& s) { PlainBGRTo4At<PixelRows::PATH_AVX2>(s); }
void MirroredBGRTo4_AVX2(benchmark::State& s) { MirroredBGRTo4At<PixelRows::PATH_AVX2>(s); }
void CentredBGRTo4_AVX2(benchmark::State& s) { CentredBGRTo4At<PixelRows::PATH_AVX2>(s); }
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
BENCHMARK(MirroredBGRTo4)->Apply(Sizes);
BENCHMARK(CentredBGRTo4)->Apply(Sizes);
BENCHMARK(FloorCopyTo3)->Apply(Sizes);
BENCHMARK(FloorCopyTo4)->Apply(Sizes);
BENCHMARK(FloorKeepTo4)->Apply(Sizes);
BENCHMARK(FloorCentredKeepTo4)->Apply(Sizes);
BENCHMARK(FloorCentredCopyTo3)->Apply(Sizes);
BENCHMARK(PlainBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(MirroredBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(CentredBGRTo3_AVX2)->Apply(Sizes);
BENCHMARK(PlainBGRSTo4_AVX2)->Apply(Sizes);
BENCHMARK(MirroredBGRSTo4_AVX2)->Apply(Sizes);
BENCHMARK(CentredBGRSTo4_AVX2)->Apply(Sizes);
BENCHMARK(PlainBGRTo4_AVX2)->Apply(Sizes);
BENCHMARK(MirroredBGRTo4_AVX2)->Apply(Sizes);
BENCHMARK(CentredBGRTo4_AVX2)->Apply(Sizes);
BENCHMARK(PlainBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(MirroredBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(CentredBGRTo3_SSSE3)->Apply(Sizes);
BENCHMARK(PlainBGRTo4_SSSE3)->Apply(Sizes);
BENCHMARK(MirroredBGRTo4_SSSE3)->Apply(Sizes);

BENCHMARK_MAIN();
